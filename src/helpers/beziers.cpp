/*
 * Fits chains of cubic Bézier curves through a polyline and adds such chains to painter paths. A
 * Fitter keeps the finite points, skipping repeats, then works through spans on a stack. Each span
 * gets chord-length parameters, least-squares handle lengths along fixed end tangents and, when
 * the fit is close, a few Newton rounds. A span that still misses is split at its worst point.
 * Curves are appended in order along the data, four control points each, until the curve limit
 * stops the fit.
 */
#include "helpers/beziers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Pt = QPointF;

double dot(const Pt& a, const Pt& b) {
    return a.x() * b.x() + a.y() * b.y();
}
double len(const Pt& a) {
    return std::hypot(a.x(), a.y());
}
Pt unit(const Pt& a) {
    const double l = len(a);
    return l > 0 ? a / l : Pt(0, 0);
}

struct Cubic {
    Pt p[4];
    Pt at(double t) const {
        const double s = 1 - t;
        return p[0] * (s * s * s) + p[1] * (3 * s * s * t) + p[2] * (3 * s * t * t) +
               p[3] * (t * t * t);
    }
    Pt d1(double t) const {
        const double s = 1 - t;
        return (p[1] - p[0]) * (3 * s * s) + (p[2] - p[1]) * (6 * s * t) +
               (p[3] - p[2]) * (3 * t * t);
    }
    Pt d2(double t) const {
        return (p[2] - p[1] * 2 + p[0]) * (6 * (1 - t)) + (p[3] - p[2] * 2 + p[1]) * (6 * t);
    }
};

class Fitter {
public:
    // Dropping repeats keeps neighbouring points apart, so the tangents and chord lengths built
    // from them are not zero.
    Fitter(const QPolygonF& data, double error, int maxcurves) : error_(error), max_(maxcurves) {
        pts_.reserve(data.size());
        for (const Pt& p : data) {
            if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
            if (!pts_.empty() && pts_.back() == p) continue;
            pts_.push_back(p);
        }
    }

    // False when the curve limit was reached.
    bool run(QPolygonF& out) {
        const int n = int(pts_.size());
        if (n < 2) return true;
        const Pt t1 = unit(pts_[1] - pts_[0]);
        // Both end tangents point into the curve, so both handle lengths come out positive. t1
        // runs from the first point to the second, and t2 from the last point back to the one
        // before it.
        const Pt t2 = unit(pts_[n - 2] - pts_[n - 1]);
        return fit(0, n - 1, t1, t2, out);
    }

private:
    bool emitCurve(const Cubic& c, QPolygonF& out) {
        // A negative max_ means no limit. Once the limit is reached nothing is appended and the
        // fit gives up.
        if (max_ >= 0 && ncurves_ >= max_) return false;
        ++ncurves_;
        for (const Pt& p : c.p)
            out.append(p);
        return true;
    }

    // Handles of a third of the chord along the tangents: the curve for two
    // points, and the fallback when the least-squares handles degenerate.
    Cubic heuristic(int first, int last, const Pt& t1, const Pt& t2) const {
        const double d = len(pts_[last] - pts_[first]) / 3;
        return Cubic{{pts_[first], pts_[first] + t1 * d, pts_[last] + t2 * d, pts_[last]}};
    }

    std::vector<double> chordParams(int first, int last) const {
        // Cumulative chord lengths scaled to [0, 1]. For example, (0,0), (3,0), (3,4) has chords 3
        // and 4, giving 0, 3/7 and 1. A span of zero length gives all zeros.
        std::vector<double> u(size_t(last - first + 1), 0.0);
        for (int i = first + 1; i <= last; ++i)
            u[i - first] = u[i - first - 1] + len(pts_[i] - pts_[i - 1]);
        const double total = u.back();
        for (double& v : u)
            v = total > 0 ? v / total : 0;
        return u;
    }

    Cubic generate(int first, int last, const std::vector<double>& u, const Pt& t1,
                   const Pt& t2) const {
        const Pt p0 = pts_[first], p3 = pts_[last];
        // These are the normal equations for the two handle lengths, with both ends and tangent
        // directions fixed, solved by Cramer's rule below. A zero determinant leaves both lengths
        // at 0.
        double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
        for (int i = first; i <= last; ++i) {
            const double t = u[i - first], s = 1 - t;
            const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
            const Pt a0 = t1 * b1, a1 = t2 * b2;
            c00 += dot(a0, a0);
            c01 += dot(a0, a1);
            c11 += dot(a1, a1);
            const Pt tmp = pts_[i] - (p0 * (b0 + b1) + p3 * (b2 + b3));
            x0 += dot(a0, tmp);
            x1 += dot(a1, tmp);
        }
        const double det = c00 * c11 - c01 * c01;
        double al = 0, ar = 0;
        if (det != 0) {
            al = (x0 * c11 - x1 * c01) / det;
            ar = (c00 * x1 - c01 * x0) / det;
        }
        const double seg = len(p3 - p0);
        const double eps = 1e-6 * seg;
        // Handle lengths that are below a millionth of the chord, negative or not finite are
        // replaced by the thirds heuristic.
        if (!(al >= eps && ar >= eps) || !std::isfinite(al) || !std::isfinite(ar))
            return heuristic(first, last, t1, t2);
        return Cubic{{p0, p0 + t1 * al, p3 + t2 * ar, p3}};
    }

    // Largest squared distance of an interior point and where it is.
    double maxError(int first, int last, const Cubic& c, const std::vector<double>& u,
                    int* split) const {
        // The >= below moves the split to the worst interior point, the later one on ties. The
        // middle stays only when no error compares, as with NaN.
        double worst = 0;
        *split = (first + last + 1) / 2;
        for (int i = first + 1; i < last; ++i) {
            const Pt d = c.at(u[i - first]) - pts_[i];
            const double e = dot(d, d);
            if (e >= worst) {
                worst = e;
                *split = i;
            }
        }
        return worst;
    }

    void reparameterise(int first, int last, const Cubic& c, std::vector<double>& u) const {
        for (int i = first; i <= last; ++i) {
            double& t = u[i - first];
            const Pt q = c.at(t) - pts_[i];
            const Pt q1 = c.d1(t), q2 = c.d2(t);
            // Each pass makes one Newton step towards the t where (c - p)·c' is zero; that
            // expression's derivative is c'·c' + (c - p)·c''. A zero or non-finite denominator
            // skips the step, and t is kept in [0, 1].
            const double den = dot(q1, q1) + dot(q, q2);
            if (den != 0 && std::isfinite(den)) t = std::clamp(t - dot(q, q1) / den, 0.0, 1.0);
        }
    }

    struct Span {
        int first, last;
        Pt t1, t2;
    };

    // Spans wait on an explicit stack (left part on top) rather than in
    // recursion: a million noisy points may split many thousand levels deep.
    bool fit(int first, int last, const Pt& t1, const Pt& t2, QPolygonF& out) {
        // The right part is pushed first so the left is fitted first, which keeps the emitted
        // curves in order along the data.
        std::vector<Span> todo{{first, last, t1, t2}};
        while (!todo.empty()) {
            const Span s = todo.back();
            todo.pop_back();
            int split = 0;
            if (fitSpan(s, out, &split)) continue;
            if (split < 0) return false;
            // The joint tangent runs from the next point to the previous one, and the right part
            // gets its negation, so the two curves meet with collinear handles. If the neighbours
            // coincide, the direction to the previous point is used instead, which is never zero.
            Pt centre = unit(pts_[split - 1] - pts_[split + 1]);
            if (centre == Pt(0, 0)) centre = unit(pts_[split - 1] - pts_[split]);
            todo.push_back({split, s.last, -centre, s.t2});
            todo.push_back({s.first, split, s.t1, centre});
        }
        return true;
    }

    // True when one curve fits the span (and was emitted); otherwise *split
    // is where to divide it, or -1 when the curve limit was reached.
    bool fitSpan(const Span& s, QPolygonF& out, int* split) {
        const int first = s.first, last = s.last;
        auto accept = [&](const Cubic& c) {
            if (emitCurve(c, out)) return true;
            *split = -1;
            return false;
        };
        // Two points need no fitting, because the thirds heuristic passes through both.
        if (last - first == 1) return accept(heuristic(first, last, s.t1, s.t2));

        std::vector<double> u = chordParams(first, last);
        Cubic c = generate(first, last, u, s.t1, s.t2);
        double err = maxError(first, last, c, u, split);
        if (err <= error_) return accept(c);

        // Close enough that better parameters may make it fit.
        if (err <= error_ * 4) {
            // Reparameterisation is tried, up to four rounds, only within four times the allowed
            // error. Worse fits are split straight away.
            for (int iter = 0; iter < 4; ++iter) {
                reparameterise(first, last, c, u);
                c = generate(first, last, u, s.t1, s.t2);
                err = maxError(first, last, c, u, split);
                if (err <= error_) return accept(c);
            }
        }
        *split = std::clamp(*split, first + 1, last - 1);
        // The clamp keeps the split strictly inside the span, so both parts shrink and splitting
        // ends at two-point spans.
        return false;
    }

    std::vector<Pt> pts_;
    double error_;
    int max_;
    int ncurves_ = 0;
};

} // namespace

QPolygonF bezier_fit_cubic_tight(const QPolygonF& data, double error) {
    QPolygonF out;
    // With no limit, emitCurve never refuses, so run's result can be ignored.
    Fitter(data, error, -1).run(out);
    return out;
}

QPolygonF bezier_fit_cubic_multi(const QPolygonF& data, double error, int maxcurves) {
    QPolygonF out;
    // A negative limit becomes the input size plus one, counted before non-finite points and
    // repeats are dropped.
    if (maxcurves < 0) maxcurves = data.size() + 1;
    // A fit that reached the limit is thrown away whole rather than returned half done.
    if (!Fitter(data, error, maxcurves).run(out)) out.clear();
    return out;
}

void addCubicsToPainterPath(QPainterPath& path, const QPolygonF& cubics) {
    // Only complete groups of four are used. A new subpath starts on an empty path or where a
    // curve does not begin at the current position.
    for (int i = 0; i + 3 < cubics.size(); i += 4) {
        if (path.elementCount() == 0 || path.currentPosition() != cubics[i]) path.moveTo(cubics[i]);
        path.cubicTo(cubics[i + 1], cubics[i + 2], cubics[i + 3]);
    }
}
