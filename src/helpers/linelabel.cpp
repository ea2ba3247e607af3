/*
 * Places labels along clipped polylines. RotatedRectangle gives a label's corner polygon,
 * quadsOverlap compares two such polygons by separating axes, and RectangleOverlapTester keeps the
 * labels placed so far. process() walks the lines in the order they were added and tries each
 * line's pieces from longest to shortest. For each piece, findPlace probes halves, quarters,
 * eighths and so on of its arc length until a spot lies inside the clip and clear of earlier
 * labels. Because one tester is shared across lines, earlier lines claim space first.
 */
#include "helpers/linelabel.h"

#include "helpers/qtloops.h"

#include <algorithm>
#include <cmath>
#include <numeric>

void RotatedRectangle::rotateAboutOrigin(double dtheta) {
    const double c = std::cos(dtheta), s = std::sin(dtheta);
    // Rotates the centre by dtheta: (1, 0) turned by π/2 becomes (0, 1), and the rectangle's own
    // angle grows by the same amount.
    const double x = cx * c - cy * s, y = cx * s + cy * c;
    cx = x;
    cy = y;
    angle += dtheta;
}

QPolygonF RotatedRectangle::makePolygon() const {
    const double c = std::cos(angle), s = std::sin(angle);
    const double hx = xw / 2, hy = yw / 2;
    QPolygonF poly;
    // Corner offsets from the centre, taken in order around, are rotated by angle and moved to the
    // centre.
    for (const QPointF& d :
         {QPointF(-hx, -hy), QPointF(hx, -hy), QPointF(hx, hy), QPointF(-hx, hy)})
        poly.append(QPointF(cx + d.x() * c - d.y() * s, cy + d.x() * s + d.y() * c));
    return poly;
}

namespace {

// Separating-axis test for two convex quadrilaterals; touching is not
// overlapping.
bool quadsOverlap(const QPolygonF& a, const QPolygonF& b) {
    // Each edge normal of either quadrilateral is a candidate axis, four per shape, so eight axes.
    for (const QPolygonF* poly : {&a, &b}) {
        for (int i = 0; i < 4; ++i) {
            const QPointF e = (*poly)[(i + 1) % 4] - (*poly)[i];
            const QPointF axis(-e.y(), e.x());
            auto project = [&](const QPolygonF& p, double* lo, double* hi) {
                *lo = *hi = QPointF::dotProduct(p[0], axis);
                for (int k = 1; k < 4; ++k) {
                    const double v = QPointF::dotProduct(p[k], axis);
                    *lo = std::min(*lo, v);
                    *hi = std::max(*hi, v);
                }
            };
            double alo, ahi, blo, bhi;
            project(a, &alo, &ahi);
            project(b, &blo, &bhi);
            // Projections that only meet count as apart: a spanning [0, 1] and b spanning [1, 2]
            // gives ahi <= blo, so no overlap.
            if (ahi <= blo || bhi <= alo) return false;
        }
    }
    // No axis separates the two convex shapes, so they overlap.
    return true;
}

double polylineLength(const QPolygonF& p) {
    double l = 0;
    for (int i = 1; i < p.size(); ++i)
        l += QLineF(p[i - 1], p[i]).length();
    return l;
}

// The point at arc length s along p (cumulative lengths in cum).
QPointF pointAt(const QPolygonF& p, const std::vector<double>& cum, double s) {
    // cum is ascending, so the first entry above s ends s's segment. With cum {0, 3, 7} and s = 5,
    // i is 2 and t is 0.5, halfway along the second segment.
    const auto it = std::upper_bound(cum.begin(), cum.end(), s);
    // Clamping keeps s = 0 on the first segment and s at or past the total on the last one.
    const int i = std::clamp(int(it - cum.begin()), 1, p.size() - 1);
    const double seg = cum[i] - cum[i - 1];
    // A zero-length segment yields its start point instead of dividing by zero.
    const double t = seg > 0 ? (s - cum[i - 1]) / seg : 0;
    return p[i - 1] + (p[i] - p[i - 1]) * std::clamp(t, 0.0, 1.0);
}

} // namespace

bool RectangleOverlapTester::willOverlap(const RotatedRectangle& rect) const {
    const QPolygonF poly = rect.makePolygon();
    return std::any_of(rects_.begin(), rects_.end(), [&](const RotatedRectangle& r) {
        return quadsOverlap(poly, r.makePolygon());
    });
}

LineLabeller::LineLabeller(const QRectF& cliprect, bool rotatelabels)
    : cliprect_(cliprect.normalized()), rotate_(rotatelabels) {}

LineLabeller::~LineLabeller() = default;

void LineLabeller::addLine(const QPolygonF& poly, const QSizeF& textsize) {
    // Pieces are stored by line index, parallel to textsizes_, so drawAt's index names the added
    // line.
    polysets_.append(clipPolyline(cliprect_, poly));
    textsizes_.append(textsize);
}

QVector<QPolygonF> LineLabeller::getPolySet(int i) const {
    // An index out of range gives an empty set.
    return i >= 0 && i < polysets_.size() ? polysets_[i] : QVector<QPolygonF>();
}

// Does nothing here; a subclass does the drawing.
void LineLabeller::drawAt(int, const RotatedRectangle&) {}

bool LineLabeller::findPlace(const QPolygonF& piece, const QSizeF& size,
                             RotatedRectangle* out) const {
    std::vector<double> cum(size_t(piece.size()), 0.0);
    for (int i = 1; i < piece.size(); ++i)
        cum[i] = cum[i - 1] + QLineF(piece[i - 1], piece[i]).length();
    const double total = cum.back();
    const double w = size.width(), h = size.height();
    // A rotated label needs a piece at least as long as its width.
    if (total <= 0 || (rotate_ && total < w)) return false;

    // Depths 1 to 5 visit only the odd fractions: 1/2, then 1/4 and 3/4, then 1/8, 3/8 and so on.
    // That makes 31 spots with none repeated.
    for (int depth = 1; depth <= 5; ++depth) {
        const int parts = 1 << depth;
        for (int k = 1; k < parts; k += 2) {
            const double s = total * k / parts;
            const QPointF centre = pointAt(piece, cum, s);
            double angle = 0;
            if (rotate_) {
                // The direction comes from the chord spanning the label's width around s, clamped
                // at the piece's ends, so a wiggly line gives a smoothed angle.
                const QPointF d = pointAt(piece, cum, std::min(total, s + w / 2)) -
                                  pointAt(piece, cum, std::max(0.0, s - w / 2));
                angle = std::atan2(d.y(), d.x());
                // Keep the text the right way up.
                if (angle > M_PI / 2) angle -= M_PI;
                if (angle <= -M_PI / 2) angle += M_PI;
            }
            const RotatedRectangle r(centre.x(), centre.y(), w, h, angle);
            const QPolygonF corners = r.makePolygon();
            // Checking corners suffices because the clip is a rectangle and the label is convex.
            const bool inside = std::all_of(corners.begin(), corners.end(), [&](const QPointF& c) {
                return c.x() >= cliprect_.left() && c.x() <= cliprect_.right() &&
                       c.y() >= cliprect_.top() && c.y() <= cliprect_.bottom();
            });
            if (inside && !tester_.willOverlap(r)) {
                *out = r;
                return true;
            }
        }
    }
    return false;
}

void LineLabeller::process() {
    // Labels from an earlier process() are forgotten, so each call places every label afresh.
    tester_.reset();
    for (int i = 0; i < polysets_.size(); ++i) {
        const QVector<QPolygonF>& set = polysets_[i];
        std::vector<int> order(size_t(set.size()));
        std::iota(order.begin(), order.end(), 0);
        std::vector<double> lengths;
        for (const QPolygonF& p : set)
            lengths.push_back(polylineLength(p));
        // Longest piece first; stable_sort keeps the original order among pieces of equal length.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return lengths[a] > lengths[b]; });
        for (int k : order) {
            RotatedRectangle r;
            if (findPlace(set[k], textsizes_[i], &r)) {
                tester_.addRect(r);
                drawAt(i, r);
                // One label per line: the first piece with a free spot wins.
                break;
            }
        }
    }
}
