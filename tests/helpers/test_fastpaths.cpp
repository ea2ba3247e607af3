// The fast polyline and marker loops against the plain QPainter loops they
// replace: the pictures must agree within a small pixel tolerance.
#include "drawtestutil.h"
#include "helpers/qtloops.h"

#include <QPicture>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

const QRectF Plot(0, 0, 800, 600);

// A noisy signal across the plot, as a long time series looks.
void noisySignal(int n, std::vector<double>& x, std::vector<double>& y, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 25);
    x.resize(size_t(n));
    y.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        x[i] = 20 + 760.0 * i / (n - 1);
        y[i] = 300 + 150 * std::sin(i * 12.0 / n) + noise(rng);
    }
}

// A slow curve that wanders in both directions and often doubles back.
void lissajous(int n, std::vector<double>& x, std::vector<double>& y) {
    x.resize(size_t(n));
    y.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        x[i] = 400 + 350 * std::sin(3 * t);
        y[i] = 300 + 250 * std::sin(4 * t + 0.3);
    }
}

QImage naivePolyline(const std::vector<double>& x, const std::vector<double>& y, const QPen& pen) {
    Canvas c(800, 600);
    c.paint([&](QPainter& p) {
        p.setPen(pen);
        for (size_t i = 1; i < x.size(); ++i)
            p.drawLine(QPointF(x[i - 1], y[i - 1]), QPointF(x[i], y[i]));
    });
    return c.img;
}

QImage fastPolyline(const std::vector<double>& x, const std::vector<double>& y, const QPen& pen) {
    Canvas c(800, 600);
    c.paint([&](QPainter& p) {
        p.setPen(pen);
        plotClippedPolyline(p, Plot, x, y);
    });
    return c.img;
}

void report(const char* what, const ImageDiff& d) {
    std::printf("  %s: %.4f%% of pixels differ by more than the threshold, mean %.3f, max %d\n",
                what, 100 * d.fractionOver, d.meanDiff, d.maxDiff);
}

QImage exactPolyline(const std::vector<double>& x, const std::vector<double>& y, const QPen& pen) {
    Canvas c(800, 600);
    c.paint([&](QPainter& p) {
        p.setPen(pen);
        QPolygonF poly;
        for (size_t i = 0; i < x.size(); ++i)
            poly.append(QPointF(x[i], y[i]));
        p.drawPolyline(poly);
    });
    return c.img;
}

struct PolylineCase {
    const char* what;
    int n;
    double width;
    bool wander;
    // The picture to match: the plain drawLine loop, or all points in one
    // drawPolyline call. Where many segments fall inside each pixel along a
    // thin curve, the drawLine loop paints each pixel many times over and its
    // antialiased edges turn solid: the line looks bolder than it is. There
    // the single exact path is the faithful reference.
    bool againstNaive;
};

class PolylineMatches : public ::testing::TestWithParam<PolylineCase> {};

TEST_P(PolylineMatches, WithinTolerance) {
    const PolylineCase& pc = GetParam();
    std::vector<double> x, y;
    if (pc.wander)
        lissajous(pc.n, x, y);
    else
        noisySignal(pc.n, x, y);
    const QPen pen(Qt::black, pc.width);
    const QImage reference = pc.againstNaive ? naivePolyline(x, y, pen) : exactPolyline(x, y, pen);
    const QImage fast = fastPolyline(x, y, pen);
    const ImageDiff d = compareImages(reference, fast, 96);
    report(pc.what, d);
    // What differs is antialiasing at the tips of spikes and joints, where the
    // reduced line stands up to half a pixel away from the original.
    EXPECT_LT(d.fractionOver, 0.01) << pc.what;
    EXPECT_LT(d.meanDiff, 2.5) << pc.what;
    // And the picture is not trivially empty.
    EXPECT_GT(countPixels(fast, isInked), 5000) << pc.what;
}

INSTANTIATE_TEST_SUITE_P(
    Data, PolylineMatches,
    ::testing::Values(PolylineCase{"noisy 200k, width 1, naive", 200000, 1, false, true},
                      PolylineCase{"noisy 20k, width 2, naive", 20000, 2, false, true},
                      PolylineCase{"curve 2k, width 3, naive", 2000, 3, true, true},
                      PolylineCase{"curve 200k, width 1, exact", 200000, 1, true, false},
                      PolylineCase{"noisy 200k, width 1, exact", 200000, 1, false, false}));

TEST(PolylineTransformed, ReductionWorksInDevicePixels) {
    // The same line drawn through a painter that scales by 2 (and shifts)
    // must come out as drawing the device coordinates directly.
    std::vector<double> x, y;
    noisySignal(100000, x, y);
    std::vector<double> hx(x.size()), hy(y.size());
    for (size_t i = 0; i < x.size(); ++i) {
        hx[i] = (x[i] - 10) / 2;
        hy[i] = (y[i] - 6) / 2;
    }
    const QImage direct = fastPolyline(x, y, QPen(Qt::black, 1));
    Canvas c(800, 600);
    c.paint([&](QPainter& p) {
        p.translate(10, 6);
        p.scale(2, 2);
        p.setPen(QPen(Qt::black, 0.5));
        plotClippedPolyline(p, QRectF(-5, -3, 400, 300), hx, hy);
    });
    const ImageDiff d = compareImages(direct, c.img, 32);
    EXPECT_LT(d.fractionOver, 0.001);
    // A rotated painter draws every point, without the reduction.
    Canvas r(800, 600);
    r.paint([&](QPainter& p) {
        p.translate(400, 300);
        p.rotate(90);
        p.translate(-400, -300);
        plotClippedPolyline(p, Plot, x, y);
    });
    EXPECT_GT(countPixels(r.img, isInked), 5000);
}

QPainterPath circleMarker(double diameter) {
    QPainterPath path;
    path.addEllipse(QPointF(0, 0), diameter / 2, diameter / 2);
    return path;
}

void randomPoints(int n, std::vector<double>& x, std::vector<double>& y, double lo, double hiX,
                  double hiY, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(lo, hiX), uy(lo, hiY);
    x.resize(size_t(n));
    y.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        x[i] = ux(rng);
        y[i] = uy(rng);
    }
}

struct MarkerSetup {
    QPen pen = QPen(QColor(0, 0, 120), 0.5);
    QBrush brush = QBrush(QColor(255, 80, 0));
    QTransform transform;
    QRect painterClip;
};

QImage naiveMarkers(const MarkerSetup& s, const QPainterPath& path, const std::vector<double>& x,
                    const std::vector<double>& y, const QImage* colors = nullptr,
                    QImage::Format fmt = QImage::Format_ARGB32_Premultiplied) {
    Canvas c(300, 200, Qt::white, fmt);
    c.paint([&](QPainter& p) {
        p.setTransform(s.transform);
        if (!s.painterClip.isNull()) p.setClipRect(s.painterClip);
        p.setPen(s.pen);
        p.setBrush(s.brush);
        for (size_t i = 0; i < x.size(); ++i) {
            if (colors) p.setBrush(QColor::fromRgba(colors->pixel(int(i), 0)));
            p.drawPath(path.translated(x[i], y[i]));
        }
    });
    return c.img;
}

QImage fastMarkers(const MarkerSetup& s, const QPainterPath& path, const std::vector<double>& x,
                   const std::vector<double>& y, const QImage* colors = nullptr,
                   QImage::Format fmt = QImage::Format_ARGB32_Premultiplied) {
    Canvas c(300, 200, Qt::white, fmt);
    c.paint([&](QPainter& p) {
        p.setTransform(s.transform);
        if (!s.painterClip.isNull()) p.setClipRect(s.painterClip);
        p.setPen(s.pen);
        p.setBrush(s.brush);
        plotPathsToPainter(p, path, x, y, Array1DView(), nullptr, colors);
    });
    return c.img;
}

TEST(MarkersMatchNaive, PlainAndTransformedAndClipped) {
    std::vector<double> x, y;
    randomPoints(3000, x, y, -10, 310, 210); // some on and beyond the border
    const QPainterPath circle = circleMarker(3);
    QPainterPath square;
    square.addRect(-4, -4, 8, 8);

    struct Case {
        const char* what;
        MarkerSetup setup;
        QPainterPath path;
    };
    std::vector<Case> cases;
    cases.push_back({"3 px circles", MarkerSetup(), circle});
    cases.push_back({"8 px squares", MarkerSetup(), square});
    {
        MarkerSetup s;
        s.transform = QTransform::fromScale(0.5, 0.5);
        cases.push_back({"scaled painter", s, square});
    }
    {
        MarkerSetup s;
        s.transform = QTransform().rotate(20);
        cases.push_back({"rotated painter", s, square});
    }
    {
        MarkerSetup s;
        s.painterClip = QRect(40, 30, 200, 120);
        cases.push_back({"clipped painter", s, square});
    }
    {
        MarkerSetup s;
        s.pen = QPen(Qt::NoPen);
        s.brush = QColor(0, 0, 0, 128);
        cases.push_back({"translucent fill", s, circle});
    }
    for (const Case& c : cases) {
        const QImage naive = naiveMarkers(c.setup, c.path, x, y);
        const QImage fast = fastMarkers(c.setup, c.path, x, y);
        const ImageDiff d = compareImages(naive, fast, 32);
        report(c.what, d);
        // Markers land within 1/32 pixel of their place: only faint
        // antialiasing differences remain.
        EXPECT_LT(d.fractionOver, 0.001) << c.what;
        EXPECT_LT(d.meanDiff, 2.0) << c.what;
        EXPECT_GT(countPixels(fast, isInked), 1000) << c.what;
    }
}

TEST(MarkersMatchNaive, PerPointColours) {
    std::vector<double> x, y;
    randomPoints(2000, x, y, 0, 300, 200);
    QImage colors(int(x.size()), 1, QImage::Format_ARGB32);
    for (int i = 0; i < colors.width(); ++i)
        colors.setPixel(i, 0, qRgba(i % 256, (i * 7) % 256, 255 - i % 256, i % 3 ? 255 : 100));
    const QPainterPath path = circleMarker(6);
    const QImage naive = naiveMarkers(MarkerSetup(), path, x, y, &colors);
    const QImage fast = fastMarkers(MarkerSetup(), path, x, y, &colors);
    const ImageDiff d = compareImages(naive, fast, 32);
    report("per-point colours", d);
    EXPECT_LT(d.fractionOver, 0.001);
    EXPECT_LT(d.meanDiff, 2.0);
}

TEST(MarkersMatchNaive, OpaqueTargetImage) {
    std::vector<double> x, y;
    randomPoints(2000, x, y, 0, 300, 200);
    const QPainterPath path = circleMarker(5);
    const QImage naive = naiveMarkers(MarkerSetup(), path, x, y, nullptr, QImage::Format_RGB32);
    const QImage fast = fastMarkers(MarkerSetup(), path, x, y, nullptr, QImage::Format_RGB32);
    const ImageDiff d = compareImages(naive, fast, 32);
    EXPECT_LT(d.fractionOver, 0.001);
    EXPECT_EQ(countPixels(fast, [](QRgb c) { return qAlpha(c) != 255; }), 0);
}

TEST(MarkersMatchNaive, RecordedPaintingDrawsEveryMarkerToo) {
    // Into a recording there is no raster image to copy into: the loop falls
    // back to painting paths, and the replay matches.
    std::vector<double> x, y;
    randomPoints(500, x, y, 0, 300, 200);
    const QPainterPath path = circleMarker(6);
    QPicture pic;
    {
        QPainter p(&pic);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(MarkerSetup().pen);
        p.setBrush(MarkerSetup().brush);
        plotPathsToPainter(p, path, x, y);
    }
    Canvas replay(300, 200);
    replay.paint([&](QPainter& p) { pic.play(&p); });
    const QImage naive = naiveMarkers(MarkerSetup(), path, x, y);
    const ImageDiff d = compareImages(naive, replay.img, 64);
    EXPECT_LT(d.fractionOver, 0.005);
}

} // namespace
