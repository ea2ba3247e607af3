#include "helpers/clipping.h"

#include <algorithm>

namespace clipping {

namespace {

// Liang-Barsky in the given float type: long double is used when the
// differences of the coordinates overflow a double.
template <typename T> int clipLineT(const Bounds& b, QPointF& p1, QPointF& p2) {
    const T x1 = p1.x(), y1 = p1.y(), x2 = p2.x(), y2 = p2.y();
    const T dx = x2 - x1, dy = y2 - y1;
    T t0 = 0, t1 = 1;
    // Which edge set each end: a moved end lies exactly on that edge, which
    // keeps long axis-aligned lines from far away exact.
    int edge0 = -1, edge1 = -1;
    auto edge = [&](int id, T p, T q) {
        if (p == 0) return q >= 0;
        const T t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            if (t > t0) {
                t0 = t;
                edge0 = id;
            }
        } else {
            if (t < t0) return false;
            if (t < t1) {
                t1 = t;
                edge1 = id;
            }
        }
        return true;
    };
    if (!edge(0, -dx, x1 - T(b.xmin)) || !edge(1, dx, T(b.xmax) - x1) ||
        !edge(2, -dy, y1 - T(b.ymin)) || !edge(3, dy, T(b.ymax) - y1))
        return Outside;

    // Rounding can put a computed end a hair outside; the clamp keeps every
    // emitted point inside the bounds.
    const double edgeValue[4] = {b.xmin, b.xmax, b.ymin, b.ymax};
    auto place = [&](T t, int id) {
        double x = std::clamp(double(x1 + t * dx), b.xmin, b.xmax);
        double y = std::clamp(double(y1 + t * dy), b.ymin, b.ymax);
        if (dy == 0) y = double(y1);
        if (dx == 0) x = double(x1);
        if (id == 0 || id == 1) x = edgeValue[id];
        if (id == 2 || id == 3) y = edgeValue[id];
        return QPointF(x, y);
    };
    int res = Inside;
    if (t0 > 0) {
        p1 = place(t0, edge0);
        res |= StartMoved;
    }
    if (t1 < 1) {
        p2 = place(t1, edge1);
        res |= EndMoved;
    }
    return res;
}

} // namespace

int clipLine(const Bounds& b, QPointF& p1, QPointF& p2) {
    if (!isFinite(p1) || !isFinite(p2)) return Outside;
    if (b.contains(p1) && b.contains(p2)) return Inside;
    // Both ends beyond the same edge: nothing to see.
    if ((p1.x() < b.xmin && p2.x() < b.xmin) || (p1.x() > b.xmax && p2.x() > b.xmax) ||
        (p1.y() < b.ymin && p2.y() < b.ymin) || (p1.y() > b.ymax && p2.y() > b.ymax))
        return Outside;
    if (std::isfinite(p2.x() - p1.x()) && std::isfinite(p2.y() - p1.y()))
        return clipLineT<double>(b, p1, p2);
    return clipLineT<long double>(b, p1, p2);
}

namespace {

// One edge of the Sutherland-Hodgman pass: keeps the side where inside(p).
template <class Inside, class Cross>
void clipEdge(const QPolygonF& in, QPolygonF& out, Inside inside, Cross cross) {
    out.clear();
    const int n = in.size();
    if (n == 0) return;
    QPointF s = in[n - 1];
    bool sin = inside(s);
    for (int i = 0; i < n; ++i) {
        const QPointF e = in[i];
        const bool ein = inside(e);
        if (ein) {
            if (!sin) out.append(cross(s, e));
            out.append(e);
        } else if (sin) {
            out.append(cross(s, e));
        }
        s = e;
        sin = ein;
    }
}

// The point of s-e at coordinate v along x (or y with swapped roles).
QPointF atX(const QPointF& s, const QPointF& e, double x) {
    const long double t =
        (static_cast<long double>(x) - s.x()) / (static_cast<long double>(e.x()) - s.x());
    return QPointF(x, double(s.y() + t * (static_cast<long double>(e.y()) - s.y())));
}

QPointF atY(const QPointF& s, const QPointF& e, double y) {
    const long double t =
        (static_cast<long double>(y) - s.y()) / (static_cast<long double>(e.y()) - s.y());
    return QPointF(double(s.x() + t * (static_cast<long double>(e.x()) - s.x())), y);
}

} // namespace

void clipPolygon(const QPolygonF& in, const Bounds& b, QPolygonF& out) {
    QPolygonF a;
    a.reserve(in.size());
    bool allInside = true;
    for (const QPointF& p : in) {
        if (!isFinite(p)) continue;
        a.append(p);
        allInside = allInside && b.contains(p);
    }
    if (allInside) {
        out = a;
        return;
    }
    QPolygonF t;
    t.reserve(a.size() + 8);
    clipEdge(
        a, t, [&](const QPointF& p) { return p.x() >= b.xmin; },
        [&](const QPointF& s, const QPointF& e) { return atX(s, e, b.xmin); });
    clipEdge(
        t, a, [&](const QPointF& p) { return p.x() <= b.xmax; },
        [&](const QPointF& s, const QPointF& e) { return atX(s, e, b.xmax); });
    clipEdge(
        a, t, [&](const QPointF& p) { return p.y() >= b.ymin; },
        [&](const QPointF& s, const QPointF& e) { return atY(s, e, b.ymin); });
    clipEdge(
        t, a, [&](const QPointF& p) { return p.y() <= b.ymax; },
        [&](const QPointF& s, const QPointF& e) { return atY(s, e, b.ymax); });
    out = a;
}

} // namespace clipping
