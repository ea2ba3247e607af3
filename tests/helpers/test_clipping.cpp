/*
 * Checks clipping against one box, Box, spanning x 10..110 and y 20..70. ClipLine runs
 * clipping::clipLine over a table of segments and compares the clipped ends and the moved-end
 * flags. The polyline tests expect clipPolyline to split where the line leaves the box and at
 * non-finite points. The polygon tests compare clipped areas from the shoelace formula. The array
 * tests check how parallel coordinate arrays are interleaved, or turned into clipped closed
 * subpaths.
 */
#include "drawtestutil.h"
#include "helpers/clipping.h"
#include "helpers/qtloops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const QRectF Box(10, 20, 100, 50); // x 10..110, y 20..70

struct LineCase {
    const char* what;
    QPointF a, b;
    bool visible;
    QPointF ca, cb; // expected ends when visible
};

class ClipLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ClipLine, GivesTheVisiblePart) {
    const LineCase& c = GetParam();
    QPointF a = c.a, b = c.b;
    // clipLine moves a and b onto the box in place and returns Outside when nothing is visible;
    // otherwise it returns flags saying which ends moved.
    const int res = clipping::clipLine(clipping::Bounds(Box), a, b);
    ASSERT_EQ(res != clipping::Outside, c.visible) << c.what;
    if (!c.visible) return;
    EXPECT_NEAR(a.x(), c.ca.x(), 1e-9) << c.what;
    EXPECT_NEAR(a.y(), c.ca.y(), 1e-9) << c.what;
    EXPECT_NEAR(b.x(), c.cb.x(), 1e-9) << c.what;
    EXPECT_NEAR(b.y(), c.cb.y(), 1e-9) << c.what;
    // The flags must match exact changes, so an end already on an edge, as in the on-the-edge
    // case, is not reported as moved.
    EXPECT_EQ(bool(res & clipping::StartMoved), a != c.a) << c.what;
    EXPECT_EQ(bool(res & clipping::EndMoved), b != c.b) << c.what;
}

// For the diagonal, the line from (0,10) to (120,80) has slope 7/12, so it meets y = 20 at x =
// 120/7 and y = 70 at x = 720/7, both within 10..110. The corner cases lie on x + y = 30, which
// touches the box only at (10,20), and x + y = 15, which passes outside it.
INSTANTIATE_TEST_SUITE_P(
    Edges, ClipLine,
    ::testing::Values(
        LineCase{"inside", {20, 30}, {100, 60}, true, {20, 30}, {100, 60}},
        LineCase{"through left edge", {0, 40}, {50, 40}, true, {10, 40}, {50, 40}},
        LineCase{"through right edge", {50, 40}, {200, 40}, true, {50, 40}, {110, 40}},
        LineCase{"through top edge", {60, 0}, {60, 50}, true, {60, 20}, {60, 50}},
        LineCase{"through bottom edge", {60, 50}, {60, 90}, true, {60, 50}, {60, 70}},
        LineCase{"across, left to right", {0, 30}, {120, 30}, true, {10, 30}, {110, 30}},
        LineCase{"diagonal through top and bottom",
                 {0, 10},
                 {120, 80},
                 true,
                 {120.0 / 7, 20},
                 {720.0 / 7, 70}},
        LineCase{"through two opposite corners", {0, 15}, {120, 75}, true, {10, 20}, {110, 70}},
        LineCase{"cuts a corner", {0, 30}, {30, 0}, true, {10, 20}, {10, 20}},
        LineCase{"misses past a corner", {0, 15}, {15, 0}, false, {}, {}},
        LineCase{"left of the box", {0, 0}, {5, 100}, false, {}, {}},
        LineCase{"right of the box", {120, 0}, {130, 100}, false, {}, {}},
        LineCase{"above the box", {0, 10}, {200, 5}, false, {}, {}},
        LineCase{"below the box", {0, 80}, {200, 90}, false, {}, {}},
        LineCase{"on the edge", {10, 20}, {110, 20}, true, {10, 20}, {110, 20}},
        LineCase{"NaN end", {20, 30}, {NaN, 40}, false, {}, {}},
        LineCase{"infinite end", {20, 30}, {Inf, 40}, false, {}, {}},
        LineCase{"huge coordinates", {-1e308, 45}, {1e308, 45}, true, {10, 45}, {110, 45}}));

// Far-away ends lose the digits that place the line exactly, but the result
// must still be finite and inside the box.
TEST(ClipLineFar, HugeDiagonalStaysInside) {
    QPointF a(-1e300, -1e300), b(1e300, 1e300);
    ASSERT_NE(clipping::clipLine(clipping::Bounds(Box), a, b), clipping::Outside);
    for (const QPointF& p : {a, b}) {
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        EXPECT_TRUE(Box.contains(p));
    }
}

// The line enters at (10,40), leaves downwards at (50,70), runs wholly below the box to x = 80,
// comes back up through (80,70) and leaves at (110,50); the stretch below gives nothing.
TEST(ClipPolyline, SplitsWhereTheLineLeavesAndComesBack) {
    const QPolygonF line = poly({{0, 40}, {50, 40}, {50, 100}, {80, 100}, {80, 50}, {200, 50}});
    const QVector<QPolygonF> pieces = clipPolyline(Box, line);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], poly({{10, 40}, {50, 40}, {50, 70}}));
    EXPECT_EQ(pieces[1], poly({{80, 70}, {80, 50}, {110, 50}}));
}

// A non-finite point ends the current piece and drops both segments touching it, so (40,30) ends
// the first piece and (60,30) starts the second.
TEST(ClipPolyline, NonFinitePointsBreakTheLine) {
    const QPolygonF line =
        poly({{20, 30}, {40, 30}, {NaN, 30}, {60, 30}, {80, 30}, {90, Inf}, {100, 30}});
    const QVector<QPolygonF> pieces = clipPolyline(Box, line);
    ASSERT_EQ(pieces.size(), 2); // the lone point after the infinity draws nothing
    EXPECT_EQ(pieces[0], poly({{20, 30}, {40, 30}}));
    EXPECT_EQ(pieces[1], poly({{60, 30}, {80, 30}}));
}

// Amplitude 60 around y = 45 crosses both y = 20 and y = 70 again and again, cutting the line into
// many pieces.
TEST(ClipPolyline, EveryPieceStaysInsideTheBox) {
    QPolygonF line;
    for (int i = 0; i < 2000; ++i)
        line.append(QPointF(-50 + i * 0.1, 45 + 60 * std::sin(i * 0.05)));
    const QVector<QPolygonF> pieces = clipPolyline(Box, line);
    EXPECT_GT(pieces.size(), 3);
    for (const QPolygonF& p : pieces)
        for (const QPointF& pt : p) {
            EXPECT_GE(pt.x(), 10);
            EXPECT_LE(pt.x(), 110);
            EXPECT_GE(pt.y(), 20);
            EXPECT_LE(pt.y(), 70);
        }
}

// Shoelace formula, wrapping to the first vertex; the absolute value makes orientation irrelevant,
// and an empty polygon gives 0.
double polygonArea(const QPolygonF& p) {
    double a = 0;
    for (int i = 0; i < p.size(); ++i) {
        const QPointF& u = p[i];
        const QPointF& v = p[(i + 1) % p.size()];
        a += u.x() * v.y() - v.x() * u.y();
    }
    return std::fabs(a) / 2;
}

struct PolyCase {
    const char* what;
    QPolygonF in;
    double area;
};

class PolygonClip : public ::testing::TestWithParam<PolyCase> {};

TEST_P(PolygonClip, KeepsTheAreaInside) {
    const PolyCase& c = GetParam();
    QPolygonF out;
    polygonClip(c.in, Box, out);
    EXPECT_NEAR(polygonArea(out), c.area, 1e-6) << c.what;
    for (const QPointF& p : out)
        EXPECT_TRUE(Box.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(p));
}

// Expected areas are overlaps with the 100 x 50 box: covering it gives 5000, 0..30 x 0..40 keeps
// 20 x 20, and 100..150 x 60..90 keeps 10 x 10.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PolygonClip,
    ::testing::Values(
        PolyCase{"inside", poly({{20, 30}, {40, 30}, {40, 50}}), 200},
        PolyCase{"covers the box", poly({{0, 0}, {200, 0}, {200, 200}, {0, 200}}), 5000},
        PolyCase{"over the top-left corner", poly({{0, 0}, {30, 0}, {30, 40}, {0, 40}}), 20 * 20},
        PolyCase{"over the bottom-right corner", poly({{100, 60}, {150, 60}, {150, 90}, {100, 90}}),
                 10 * 10},
        PolyCase{"outside", poly({{200, 200}, {300, 200}, {300, 300}}), 0},
        PolyCase{"NaN vertex dropped", poly({{20, 30}, {40, 30}, {NaN, 99}, {40, 50}}), 200},
        PolyCase{"huge triangle", poly({{-1e300, -1e300}, {1e300, -1e300}, {0, 1e300}}), 5000}));

// The arrays form two (x, y) pairs; each index appends the first pair's point, then the second's.
// Index 2, with NaN in x1, is skipped whole, including (7,70).
TEST(ArrayPolygons, InterleavesPairsAndSkipsNonFiniteIndices) {
    const std::vector<double> x1{1, 2, NaN, 4}, y1{10, 20, 30, 40}, x2{5, 6, 7, 8},
        y2{50, 60, 70, 80};
    QPolygonF out;
    addArraysToPolygonF(out, {x1, y1, x2, y2});
    EXPECT_EQ(out, poly({{1, 10}, {5, 50}, {2, 20}, {6, 60}, {4, 40}, {8, 80}}));
}

// Index i takes its corners from the i-th entry of each pair, so index 1 spans x 100..120 and is
// cut at 110.
TEST(ArrayPolygons, EachIndexBecomesAClippedClosedSubpath) {
    // Two squares: one inside the box, one half out of it on the right.
    const std::vector<double> xa{20, 100}, ya{30, 30}, xb{30, 120}, yb{30, 30}, xc{30, 120},
        yc{40, 40}, xd{20, 100}, yd{40, 40};
    QPainterPath path;
    addArrayPolygonsToPath(path, &Box, {xa, ya, xb, yb, xc, yc, xd, yd});
    EXPECT_EQ(path.toSubpathPolygons().size(), 2);
    EXPECT_TRUE(path.contains(QPointF(25, 35)));
    EXPECT_TRUE(path.contains(QPointF(105, 35)));
    EXPECT_FALSE(path.contains(QPointF(115, 35)));
    EXPECT_NEAR(path.boundingRect().right(), 110, 1e-9);
}

} // namespace
