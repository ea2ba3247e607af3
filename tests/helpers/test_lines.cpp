// Lines, boxes and polylines drawn into small images.
#include "drawtestutil.h"
#include "helpers/qtloops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

QPen thinPen() {
    QPen p(Qt::black, 1);
    p.setCapStyle(Qt::FlatCap);
    return p;
}

TEST(Polyline, DrawsNothingOutsideTheClip) {
    Canvas c(60, 60);
    const QRectF clip(10, 10, 40, 40);
    std::vector<double> x, y;
    for (int i = 0; i <= 200; ++i) {
        x.push_back(-20 + i * 0.5);
        y.push_back(30 + 45 * std::sin(i * 0.1));
    }
    c.paint([&](QPainter& p) {
        p.setPen(thinPen());
        plotClippedPolyline(p, clip, x, y, false);
    });
    // Antialiasing may tint the pixels next to the clip edge, no further.
    const int inside = countPixels(c.img, isInked, QRect(9, 9, 42, 42));
    const int all = countPixels(c.img, isInked);
    EXPECT_GT(inside, 40);
    EXPECT_EQ(all, inside);
}

TEST(Polyline, AutoexpandCarriesTheLineBeyondTheClipByThePenWidth) {
    // A thick vertical line through the clip: cut at the clip edges without
    // autoexpand, continued one pen width beyond them with it, so that no
    // line end shows at the edge of the plot.
    auto draw = [](bool autoexpand) {
        Canvas c(40, 40);
        c.paint([&](QPainter& p) {
            p.setPen(QPen(Qt::black, 6, Qt::SolidLine, Qt::FlatCap));
            plotClippedPolyline(p, QRectF(10, 10, 20, 20), poly({{20, 0}, {20, 40}}), autoexpand);
        });
        return c.img;
    };
    const QImage cut = draw(false), expanded = draw(true);
    EXPECT_EQ(countPixels(cut, isInked, QRect(0, 0, 40, 10)), 0);
    EXPECT_EQ(countPixels(cut, isInked, QRect(0, 30, 40, 10)), 0);
    EXPECT_EQ(countPixels(expanded, isInked, QRect(17, 4, 6, 6)), 36);
    EXPECT_EQ(countPixels(expanded, isInked, QRect(17, 30, 6, 6)), 36);
    EXPECT_EQ(countPixels(expanded, isInked, QRect(0, 0, 40, 4)), 0);
}

TEST(Polyline, NonFinitePointsLeaveAGap) {
    Canvas c(100, 20);
    const std::vector<double> x{5, 30, 50, 70, 95}, y{10, 10, NaN, 10, 10};
    c.paint([&](QPainter& p) {
        p.setPen(thinPen());
        plotClippedPolyline(p, QRectF(0, 0, 100, 20), x, y);
    });
    EXPECT_GT(countPixels(c.img, isInked, QRect(10, 8, 15, 4)), 10);
    EXPECT_GT(countPixels(c.img, isInked, QRect(75, 8, 15, 4)), 10);
    EXPECT_EQ(countPixels(c.img, isInked, QRect(35, 0, 30, 20)), 0);
}

TEST(Polyline, ThinSpikeInDenseDataIsKept) {
    // 100000 points along a flat line with one spike; the reduction of points
    // in the same pixel column must keep the spike's tip.
    const int n = 100000;
    std::vector<double> x(n), y(n, 80);
    for (int i = 0; i < n; ++i)
        x[i] = 10 + 180.0 * i / (n - 1);
    y[n / 2] = 15;
    Canvas c(200, 100);
    c.paint([&](QPainter& p) {
        p.setPen(thinPen());
        plotClippedPolyline(p, QRectF(0, 0, 200, 100), x, y);
    });
    EXPECT_GT(countPixels(c.img, isInked, QRect(95, 14, 10, 4)), 0);
    EXPECT_GT(countPixels(c.img, isInked, QRect(95, 40, 10, 3)), 0); // the spike's flank
    EXPECT_GT(countPixels(c.img, isInked, QRect(10, 79, 180, 2)), 170);
}

TEST(Polyline, SmoothSteepRunKeepsItsPlace) {
    // A thousand points along a straight line down one pixel column, off its
    // centre: only a zigzag run is moved onto the column's centre, a smooth
    // one must come out as the straight line it is. (One drawLine is the
    // reference: Qt's own thin polyline of 0.08 pixel steps comes out paler.)
    std::vector<double> x, y;
    for (int i = 0; i <= 1000; ++i) {
        x.push_back(20.2 + 0.0001 * i);
        y.push_back(10 + 0.08 * i);
    }
    Canvas fast(40, 100), exact(40, 100);
    fast.paint([&](QPainter& p) {
        p.setPen(thinPen());
        plotClippedPolyline(p, QRectF(0, 0, 40, 100), x, y);
    });
    exact.paint([&](QPainter& p) {
        p.setPen(thinPen());
        p.drawLine(QPointF(x.front(), y.front()), QPointF(x.back(), y.back()));
    });
    EXPECT_LE(compareImages(fast.img, exact.img, 0).maxDiff, 2);
    EXPECT_GT(countPixels(fast.img, isInked, QRect(20, 10, 1, 80)), 75);
}

TEST(Polyline, PolygonAndArrayFormsDrawTheSame) {
    std::vector<double> x, y;
    QPolygonF poly;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-20, 120);
    for (int i = 0; i < 300; ++i) {
        x.push_back(u(rng));
        y.push_back(u(rng));
        poly.append(QPointF(x.back(), y.back()));
    }
    Canvas a(100, 100), b(100, 100);
    a.paint([&](QPainter& p) { plotClippedPolyline(p, QRectF(5, 5, 90, 90), x, y); });
    b.paint([&](QPainter& p) { plotClippedPolyline(p, QRectF(5, 5, 90, 90), poly); });
    EXPECT_EQ(a.img, b.img);
}

TEST(Lines, EachSegmentIsClipped) {
    Canvas c(50, 50);
    const std::vector<double> x1{-10, 25, 5}, y1{25, -10, 5}, x2{60, 25, NaN}, y2{25, 60, 45};
    const QRectF clip(10, 10, 30, 30);
    c.paint(
        [&](QPainter& p) {
            p.setPen(thinPen());
            plotLinesToPainter(p, x1, y1, x2, y2, &clip, false);
        },
        false);
    // A cross inside the clip and nothing else; the NaN segment is skipped.
    EXPECT_EQ(countPixels(c.img, isInked), countPixels(c.img, isInked, QRect(10, 10, 30, 30)));
    EXPECT_TRUE(isInked(c.img.pixel(12, 25)));
    EXPECT_TRUE(isInked(c.img.pixel(25, 12)));
    EXPECT_FALSE(isInked(c.img.pixel(5, 25)));
    EXPECT_FALSE(isInked(c.img.pixel(5, 5)));
}

TEST(Boxes, AreClippedAndSkipNonFinite) {
    Canvas c(50, 50);
    const std::vector<double> x1{0, 30, 1}, y1{0, 30, 1}, x2{20, 60, NaN}, y2{20, 60, 3};
    const QRectF clip(10, 10, 35, 35);
    c.paint(
        [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            plotBoxesToPainter(p, x1, y1, x2, y2, &clip, false);
        },
        false);
    EXPECT_EQ(countPixels(c.img, isInked, QRect(10, 10, 10, 10)), 100);
    EXPECT_EQ(countPixels(c.img, isInked, QRect(30, 30, 15, 15)), 225);
    EXPECT_EQ(countPixels(c.img, isInked), 325);
}

TEST(Polygon, ClippedPolygonIsFilledInsideOnly) {
    Canvas c(50, 50);
    c.paint(
        [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            plotClippedPolygon(p, QRectF(10, 10, 20, 20),
                               poly({{0, 0}, {1e6, 0}, {1e6, 1e6}, {0, 1e6}}), false);
        },
        false);
    EXPECT_EQ(countPixels(c.img, isInked), 400);
}

} // namespace
