/*
 * Tests plotPathsToPainter, which draws one QPainterPath at each (x, y) point. It can size the
 * path per point, skip points outside a clip, and take each fill from a colour image; scalePath is
 * tested too. Results are compared with drawing each translated path directly, or with the same
 * call given only the points that should count. Point counts are chosen on both sides of the
 * threshold where drawing switches to copying, so both ways are exercised.
 */
#include "drawtestutil.h"
#include "helpers/qtloops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Used to mark points that must be skipped.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Square of the given side centred on the origin, so square(6) at (x, y) covers x-3..x+3.
QPainterPath square(double size) {
    QPainterPath p;
    p.addRect(-size / 2, -size / 2, size, size);
    return p;
}

// Fill only, with no outline, so inked pixels equal the filled area.
void setup(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
}

// Enough points that the copying path is taken (it starts at a few dozen).
void borderPoints(int w, int h, std::vector<double>& x, std::vector<double>& y) {
    // Each column position gets points beyond, on, and at the last row of each horizontal border,
    // and the same is done for the vertical borders. For 40 by 30 that is 16 * 4 + 13 * 4 = 116
    // points.
    for (int i = -3; i <= w + 3; i += 3) {
        for (double yy : {-2.0, 0.0, double(h - 1), double(h) + 2}) {
            x.push_back(i);
            y.push_back(yy);
        }
    }
    for (int j = -3; j <= h + 3; j += 3) {
        for (double xx : {-2.0, 0.0, double(w - 1), double(w) + 2}) {
            x.push_back(xx);
            y.push_back(j);
        }
    }
}

// The fraction of pixels that differ beyond the tolerance of 8 must be effectively zero.
TEST(Markers, AtAndBeyondTheImageBorderMatchPaintedPaths) {
    std::vector<double> x, y;
    borderPoints(40, 30, x, y);
    ASSERT_GT(x.size(), 64u);
    const QPainterPath path = square(6);
    Canvas fast(40, 30), naive(40, 30);
    fast.paint([&](QPainter& p) {
        setup(p);
        plotPathsToPainter(p, path, x, y);
    });
    naive.paint([&](QPainter& p) {
        setup(p);
        for (size_t i = 0; i < x.size(); ++i)
            p.drawPath(path.translated(x[i], y[i]));
    });
    EXPECT_LT(compareImages(fast.img, naive.img, 8).fractionOver, 1e-9);
    // The frame is inked, the middle untouched.
    EXPECT_TRUE(isInked(fast.img.pixel(0, 0)));
    EXPECT_TRUE(isInked(fast.img.pixel(39, 29)));
    // Border markers reach at most 3 pixels inward, to x 3 and 36 and y 3 and 26, so x 6..33 by y
    // 6..23 stays blank.
    EXPECT_EQ(countPixels(fast.img, isInked, QRect(6, 6, 28, 18)), 0);
}

// Every third point has a NaN or infinite x. Point 1 gets y = -Inf below, so it is removed from
// the finite copy too.
TEST(Markers, NonFinitePointsAreSkipped) {
    std::vector<double> x, y, xf, yf;
    for (int i = 0; i < 200; ++i) {
        const bool bad = i % 3 == 0;
        x.push_back(bad ? (i % 2 ? NaN : Inf) : 5 + i % 50);
        y.push_back(bad ? 10 : 5 + (i / 50) * 10);
        if (!bad) {
            xf.push_back(x.back());
            yf.push_back(y.back());
        }
    }
    y[1] = -Inf;
    xf.erase(xf.begin());
    yf.erase(yf.begin());
    Canvas all(60, 50), finite(60, 50);
    all.paint([&](QPainter& p) {
        setup(p);
        plotPathsToPainter(p, square(3), x, y);
    });
    finite.paint([&](QPainter& p) {
        setup(p);
        plotPathsToPainter(p, square(3), xf, yf);
    });
    EXPECT_EQ(all.img, finite.img);
    EXPECT_GT(countPixels(all.img, isInked), 100);
}

// The 10-point run is drawn by painting and the 100-point run by copying. A square of 8 at x = 19
// would cover 15..23 and reach into the clip at 21, but the point is outside the clip and skipped.
// Pixel 17 lies outside the clip, so it tests the skip alone.
TEST(Markers, PointsOutsideTheClipAreSkippedEvenWhenTheyWouldShow) {
    // Points just outside the clip would reach into it with a large marker.
    for (int n : {10, 100}) { // painted and copied
        std::vector<double> x, y;
        for (int i = 0; i < n; ++i) {
            x.push_back(i % 2 ? 19.0 : 30.0); // 19 is outside [20, 40]
            y.push_back(30);
        }
        const QRectF clip(20, 20, 20, 20);
        Canvas c(60, 60);
        c.paint([&](QPainter& p) {
            setup(p);
            plotPathsToPainter(p, square(8), x, y, Array1DView(), &clip);
        });
        EXPECT_TRUE(isInked(c.img.pixel(30, 30))) << n;
        EXPECT_FALSE(isInked(c.img.pixel(21, 30))) << n;
        EXPECT_FALSE(isInked(c.img.pixel(17, 30))) << n;
    }
}

TEST(Markers, ScalingSizesEachMarkerAndOptionallyItsPen) {
    const std::vector<double> x{15, 45}, y{15, 15}, scale{1, 3};
    Canvas c(60, 30);
    c.paint(
        [&](QPainter& p) {
            setup(p);
            plotPathsToPainter(p, square(4), x, y, scale);
        },
        false);
    // Scale 1 gives 4 * 4 = 16 pixels; scale 3 gives 12 * 12 = 144.
    EXPECT_EQ(countPixels(c.img, isInked, QRect(0, 0, 30, 30)), 16);
    EXPECT_EQ(countPixels(c.img, isInked, QRect(30, 0, 30, 30)), 144);

    // An outline only: with scaleline the pen grows with the marker.
    auto outlineInk = [&](bool scaleline) {
        Canvas o(60, 30);
        o.paint(
            [&](QPainter& p) {
                p.setPen(QPen(Qt::black, 1));
                p.setBrush(Qt::NoBrush);
                const std::vector<double> s{3, 3};
                plotPathsToPainter(p, square(4), x, y, s, nullptr, nullptr, scaleline);
            },
            false);
        return countPixels(o.img, isInked);
    };
    // At scale 3, scaleline widens the 1-pixel pen to 3, adding well over 40 inked pixels to the
    // two outlines.
    EXPECT_GT(outlineInk(true), outlineInk(false) + 40);
}

// Point i takes colour i: even points are blue and odd points red. Points 50 to 99 all take colour
// 49, which is red.
TEST(Markers, ColourImageSetsEachFill) {
    std::vector<double> x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(5 + (i % 10) * 10);
        y.push_back(5 + (i / 10) * 10);
    }
    // Fewer colours than points: the last colour carries on.
    QImage colors(50, 1, QImage::Format_ARGB32);
    for (int i = 0; i < 50; ++i)
        colors.setPixel(i, 0, i % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    Canvas c(100, 100);
    c.paint([&](QPainter& p) {
        setup(p);
        plotPathsToPainter(p, square(6), x, y, Array1DView(), nullptr, &colors);
    });
    EXPECT_EQ(c.img.pixel(5, 5), qRgb(0, 0, 255));   // point 0
    EXPECT_EQ(c.img.pixel(15, 5), qRgb(255, 0, 0));  // point 1
    EXPECT_EQ(c.img.pixel(95, 95), qRgb(255, 0, 0)); // point 99 takes colour 49
}

// The first point at x -50 lies outside the clip. The second point's transparent colour must
// replace the black brush from setup, so (10, 10) stays white.
TEST(Markers, ColourImageWithFewPointsAndASkippedFirstPoint) {
    // Few points take the painted path; the first point is skipped, and the
    // second's colour (transparent) must still replace the painter's brush.
    const std::vector<double> x{-50, 10, 30}, y{10, 10, 10};
    QImage colors(3, 1, QImage::Format_ARGB32);
    colors.setPixel(0, 0, qRgb(255, 0, 0));
    colors.setPixel(1, 0, qRgba(0, 0, 0, 0));
    colors.setPixel(2, 0, qRgb(0, 255, 0));
    const QRectF clip(0, 0, 40, 20);
    Canvas c(40, 20);
    c.paint([&](QPainter& p) {
        setup(p);
        plotPathsToPainter(p, square(6), x, y, Array1DView(), &clip, &colors);
    });
    EXPECT_EQ(c.img.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(c.img.pixel(30, 10), qRgb(0, 255, 0));
}

// Every coordinate is multiplied by 2.5, so the square's corners at plus and minus 1 move to plus
// and minus 2.5.
TEST(Markers, ScalePathScalesAboutTheOrigin) {
    const QPainterPath p = scalePath(square(2), 2.5);
    EXPECT_EQ(p.boundingRect(), QRectF(-2.5, -2.5, 5, 5));
}

} // namespace
