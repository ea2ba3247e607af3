// Clipping of segments, polylines and polygons to an axis-aligned rectangle.
// Done here rather than by the painter's clip so that coordinates far outside
// the page (1e200 from a log axis, say) never reach the rasteriser, and so
// that a polyline that leaves the plot is drawn as separate pieces.
#pragma once

#include <QPolygonF>
#include <QRectF>
#include <QVector>

#include <cmath>

namespace clipping {

inline bool isFinite(const QPointF& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// The rectangle as closed interval bounds, whatever the sign of its size.
struct Bounds {
    double xmin, xmax, ymin, ymax;
    explicit Bounds(const QRectF& r) {
        const QRectF n = r.normalized();
        xmin = n.left();
        xmax = n.right();
        ymin = n.top();
        ymax = n.bottom();
    }
    bool contains(double x, double y) const {
        return x >= xmin && x <= xmax && y >= ymin && y <= ymax;
    }
    bool contains(const QPointF& p) const { return contains(p.x(), p.y()); }
};

// What clipLine did to a segment.
enum ClipResult {
    Outside = 0, // nothing of the segment is inside
    Inside = 1,  // visible; bit 2 and 4 tell which ends moved
    StartMoved = 2,
    EndMoved = 4,
};

// Clips the segment p1-p2 to the bounds in place (Liang-Barsky). Returns a
// combination of ClipResult flags; Outside for a non-finite end.
int clipLine(const Bounds& b, QPointF& p1, QPointF& p2);

// Sutherland-Hodgman clipping of a closed polygon; non-finite vertices are
// dropped first. The result replaces `out`.
void clipPolygon(const QPolygonF& in, const Bounds& b, QPolygonF& out);

// Walks a polyline given by an accessor `pt(i)` for i in [0, n), clipping each
// segment and telling `sink` about the visible pieces through begin(point),
// add(point) and end(). A non-finite point breaks the line.
template <class PointAt, class Sink>
void clipPolylineTo(const Bounds& b, int n, PointAt pt, Sink& sink) {
    bool open = false;
    bool havePrev = false;
    QPointF prev;
    for (int i = 0; i < n; ++i) {
        const QPointF p = pt(i);
        if (!isFinite(p)) {
            if (open) sink.end();
            open = havePrev = false;
            continue;
        }
        if (!havePrev) {
            prev = p;
            havePrev = true;
            if (b.contains(p)) {
                sink.begin(p);
                open = true;
            }
            continue;
        }
        if (open && b.contains(p)) { // the common case: both ends inside
            sink.add(p);
            prev = p;
            continue;
        }
        QPointF a = prev, e = p;
        const int res = clipLine(b, a, e);
        if (res != Outside) {
            if (!open) {
                sink.begin(a);
                open = true;
            }
            sink.add(e);
            if (res & EndMoved) {
                sink.end();
                open = false;
            }
        } else if (open) {
            sink.end();
            open = false;
        }
        prev = p;
    }
    if (open) sink.end();
}

} // namespace clipping
