// Many markers of one size and colour on few output positions are drawn once
// per position, in vector output and on bitmaps; markers that differ in
// colour or size, or positions apart, are all kept.
#include "helpers/qtloops.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPicture>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

QPainterPath circle() {
    QPainterPath p;
    p.addEllipse(QPointF(), 2, 2);
    return p;
}

// Bytes of the vector recording of the markers.
int pictureBytes(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<double>& scale = {}) {
    QPicture pic;
    QPainter p(&pic);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    const QRectF clip(0, 0, 100, 100);
    plotPathsToPainter(p, circle(), x, y, scale, &clip);
    p.end();
    return int(pic.size());
}

TEST(MarkerReduction, SamePositionWrittenOnceInVectorOutput) {
    constexpr int N = 20000;
    std::vector<double> x, y, apart, scale;
    // three positions in turn, so that neighbours never repeat
    for (int i = 0; i < N; ++i) {
        x.push_back(10 + 30 * (i % 3) + 0.01 * (i % 7));
        y.push_back(50);
        apart.push_back(i * 100.0 / N);
        scale.push_back(1 + (i % 2));
    }
    const int three = pictureBytes({10, 40, 70}, {50, 50, 50});
    const int many = pictureBytes(x, y);
    EXPECT_LT(many, 2 * three) << "20,000 markers on three positions";
    // positions a device pixel or more apart all stay
    const int spread = pictureBytes(apart, std::vector<double>(N, 50));
    EXPECT_GT(spread, 50 * three);
    // markers of different sizes are not merged
    EXPECT_GT(pictureBytes(x, y, scale), 50 * three);
}

TEST(MarkerReduction, BitmapOfACloudMatchesTheFullDrawing) {
    // a dense cloud of markers with a sparse rim: the reduction drops most of
    // the markers inside without changing the picture beyond the shading
    // of a few edge pixels
    constexpr int N = 50000, Side = 128;
    std::mt19937 rng(5);
    std::normal_distribution<double> dist(Side / 2.0, Side / 10.0);
    std::vector<double> x, y;
    for (int i = 0; i < N; ++i) {
        x.push_back(dist(rng));
        y.push_back(dist(rng));
    }
    QImage reduced(Side, Side, QImage::Format_ARGB32_Premultiplied), full = reduced;
    const auto setup = [](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 0.5));
        p.setBrush(Qt::red);
    };
    reduced.fill(Qt::white);
    full.fill(Qt::white);
    {
        QPainter p(&reduced);
        setup(p);
        const QRectF clip(0, 0, Side, Side);
        plotPathsToPainter(p, circle(), x, y, {}, &clip);
    }
    {
        QPainter p(&full);
        setup(p);
        for (int i = 0; i < N; ++i)
            p.drawPath(circle().translated(x[std::size_t(i)], y[std::size_t(i)]));
    }
    // inside the cloud which outline lies on top depends on which markers
    // are drawn, so pictures are compared as the eye sees them: averaged
    // over blocks of 8 x 8 pixels, about two markers across
    int inked = 0, differ = 0, blocks = 0;
    for (int by = 0; by < Side; by += 8)
        for (int bx = 0; bx < Side; bx += 8) {
            int sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
            for (int yy = by; yy < by + 8; ++yy)
                for (int xx = bx; xx < bx + 8; ++xx) {
                    const QRgb a = reduced.pixel(xx, yy), b = full.pixel(xx, yy);
                    sa[0] += qRed(a), sa[1] += qGreen(a), sa[2] += qBlue(a);
                    sb[0] += qRed(b), sb[1] += qGreen(b), sb[2] += qBlue(b);
                    if (qGray(b) < 200) ++inked;
                }
            ++blocks;
            for (int c = 0; c < 3; ++c)
                if (std::abs(sa[c] - sb[c]) / 64 > 32) {
                    ++differ;
                    break;
                }
        }
    EXPECT_GT(inked, Side * Side / 10);
    EXPECT_LE(differ, blocks / 100);
}

} // namespace
