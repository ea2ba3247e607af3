/*
 * Tests RotatedRectangle geometry, the overlap test between rotated rectangles, and LineLabeller.
 * addLine registers a polyline with the size of its label, and process clips the lines to the
 * rectangle and places labels, reporting each one through the virtual drawAt. A recording subclass
 * captures those placements, and the tests check that they lie inside the clip, do not overlap and
 * follow their lines.
 */
#include "drawtestutil.h"
#include "helpers/linelabel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Arguments are centre x, centre y, width, height and angle. At angle 0, a 4 by 2 rectangle
// centred on (10, 20) spans x 8..12 and y 19..21.
TEST(RotatedRectangle, CornersAndMoves) {
    RotatedRectangle r(10, 20, 4, 2, 0);
    EXPECT_EQ(r.makePolygon(), poly({{8, 19}, {12, 19}, {12, 21}, {8, 21}}));
    r.translate(1, -1);
    EXPECT_EQ(r.cx, 11);
    EXPECT_EQ(r.cy, 19);
    RotatedRectangle q(10, 0, 4, 2, 0);
    // A quarter turn about the origin moves the centre from (10, 0) to (0, 10), adds to the angle,
    // and swaps the bounding box to 2 wide and 4 high.
    q.rotateAboutOrigin(M_PI / 2);
    EXPECT_NEAR(q.cx, 0, 1e-12);
    EXPECT_NEAR(q.cy, 10, 1e-12);
    EXPECT_NEAR(q.angle, M_PI / 2, 1e-12);
    const QRectF b = q.makePolygon().boundingRect();
    EXPECT_NEAR(b.width(), 2, 1e-9);
    EXPECT_NEAR(b.height(), 4, 1e-9);
    EXPECT_FALSE(RotatedRectangle().isValid());
}

TEST(OverlapTester, RotatedRectanglesOverlapOnlyWhenTheyDo) {
    RectangleOverlapTester t;
    t.addRect(RotatedRectangle(0, 0, 10, 2, 0));
    struct Case {
        const char* what;
        RotatedRectangle r;
        bool overlaps;
    };
    // The fixed rectangle spans x -5..5. Edge to edge meets it only at x = 5, which does not count
    // as overlap; a centre of 9.9 overlaps it by 0.1.
    const Case cases[] = {
        {"same place", {0, 0, 10, 2, 0}, true},
        {"well apart", {30, 0, 10, 2, 0}, false},
        {"edge to edge", {10, 0, 10, 2, 0}, false},
        {"just overlapping", {9.9, 0, 10, 2, 0}, true},
        {"crossing at right angles", {0, 0, 10, 2, M_PI / 2}, true},
        // The bounding boxes meet, but the turned rectangle misses the corner.
        {"diagonal near a corner", {6.5, 2.5, 6, 1, -M_PI / 4}, false},
        {"diagonal into the corner", {5, 1.5, 6, 1, -M_PI / 4}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.willOverlap(c.r), c.overlaps) << c.what;
    // reset clears the stored rectangles, so a rectangle that matched before no longer overlaps.
    t.reset();
    EXPECT_FALSE(t.willOverlap(RotatedRectangle(0, 0, 10, 2, 0)));
}

// Keeps each placement with the index of its line instead of drawing it.
class RecordingLabeller : public LineLabeller {
public:
    using LineLabeller::LineLabeller;
    struct Placed {
        int index;
        RotatedRectangle rect;
    };
    std::vector<Placed> placed;
    void drawAt(int index, const RotatedRectangle& r) override { placed.push_back({index, r}); }
};

TEST(LineLabeller, PlacesLabelsOnTheirLinesInsideTheClipWithoutOverlap) {
    const QRectF clip(0, 0, 200, 100);
    RecordingLabeller l(clip, true);
    // Two crossing diagonals, a horizontal line half outside the clip, and a
    // line too short for its label.
    l.addLine(poly({{0, 0}, {200, 100}}), QSizeF(30, 10));
    l.addLine(poly({{0, 100}, {200, 0}}), QSizeF(30, 10));
    l.addLine(poly({{-100, 80}, {150, 80}}), QSizeF(40, 8));
    l.addLine(poly({{50, 20}, {55, 20}}), QSizeF(40, 8));
    l.process();
    // All four lines are kept. The horizontal line clipped to x 0..200 leaves one piece starting
    // at the clip edge.
    ASSERT_EQ(l.getNumPolySets(), 4);
    EXPECT_EQ(l.getPolySet(2).size(), 1);
    EXPECT_EQ(l.getPolySet(2)[0].first(), QPointF(0, 80));

    ASSERT_EQ(l.placed.size(), 3u);
    RectangleOverlapTester t;
    for (const auto& p : l.placed) {
        EXPECT_NE(p.index, 3);
        for (const QPointF& c : p.rect.makePolygon())
            EXPECT_TRUE(clip.contains(c));
        EXPECT_FALSE(t.willOverlap(p.rect));
        t.addRect(p.rect);
    }
    // The first label sits in the middle of its line, turned along it; the
    // second could not take the crossing point and moved along its line.
    EXPECT_NEAR(l.placed[0].rect.cx, 100, 1e-9);
    // Angles follow the slope of each line: 100 over 200, negative for the rising diagonal.
    EXPECT_NEAR(l.placed[0].rect.angle, std::atan2(100, 200), 1e-9);
    EXPECT_NEAR(l.placed[1].rect.angle, -std::atan2(100, 200), 1e-9);
    EXPECT_GT(std::fabs(l.placed[1].rect.cx - 100), 10);
    EXPECT_NEAR(l.placed[2].rect.cy, 80, 1e-9);
    EXPECT_NEAR(l.placed[2].rect.angle, 0, 1e-12);
}

// With false, a 45 degree line still gets angle 0. With true, a line drawn right to left gets
// angle 0 rather than pi.
TEST(LineLabeller, UnrotatedLabelsStayLevelAndNeverUpsideDown) {
    RecordingLabeller level(QRectF(0, 0, 100, 100), false);
    level.addLine(poly({{10, 10}, {90, 90}}), QSizeF(20, 6));
    level.process();
    ASSERT_EQ(level.placed.size(), 1u);
    EXPECT_EQ(level.placed[0].rect.angle, 0);

    RecordingLabeller turned(QRectF(0, 0, 100, 100), true);
    turned.addLine(poly({{90, 50}, {10, 50}}), QSizeF(20, 6)); // drawn right to left
    turned.process();
    ASSERT_EQ(turned.placed.size(), 1u);
    EXPECT_NEAR(turned.placed[0].rect.angle, 0, 1e-12);
}

} // namespace
