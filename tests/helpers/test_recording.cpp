// The recording paint device: what is played back matches what was drawn,
// on any device and under any transform and clip, arrays stay shared, and
// several threads may play one recording at once.
#include "drawtestutil.h"
#include "helpers/recordingdevice.h"

#include <QFontMetricsF>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace {

using DrawFn = std::function<void(QPainter&)>;

// Width and height in device pixels of every recording, and of every image it is compared with
// unless a scaled size is passed.
constexpr int W = 160, H = 120;

// Gives n evenly spaced values from `from` to `to`, both ends included; for example ramp(3, 0, 40)
// gives 0, 20, 40. The max(n - 1, 1) divisor keeps n = 1 from dividing by zero, so that case gives
// just `from`.
SharedArray ramp(int n, double from, double to) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = from + (to - from) * i / std::max(n - 1, 1);
    return SharedArray::fromVector(std::move(v));
}

// Gives a sine around mid with peak offset amp, advancing 0.05 radians per sample; 400 samples
// cover about 20 radians, a little over three periods.
SharedArray wave(int n, double mid, double amp) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = mid + amp * std::sin(i * 0.05);
    return SharedArray::fromVector(std::move(v));
}

// A closed square of side 2r centred on the origin, so each marker is centred on its point.
QPainterPath square(double r) {
    QPainterPath p;
    p.addRect(-r, -r, 2 * r, 2 * r);
    return p;
}

// A scene using every kind of drawing call the widgets make.
void scene(QPainter& p) {
    // Set first, so that every later call in both the direct drawing and the replay is antialiased
    // alike.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkBlue, 2));
    p.setBrush(QColor(200, 80, 40));
    p.drawRect(QRectF(10, 10, 40, 30));
    p.drawEllipse(QRectF(60, 10, 30, 20));
    // The save and restore limit the translate, rotate and NoBrush to the one line, so the replay
    // must return to the outer transform and brush for the path after it to match.
    p.save();
    p.translate(100, 50);
    p.rotate(20);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QLineF(0, 0, 40, 0));
    p.restore();
    QPainterPath path;
    path.moveTo(10, 100);
    path.cubicTo(40, 60, 80, 120, 120, 80);
    p.setPen(QPen(Qt::darkGreen, 3));
    p.drawPath(path);
    // This clip applies only to the array polyline; clipping is switched off again before the
    // markers.
    p.setClipRect(QRectF(20, 45, 60, 30));
    p.setPen(QPen(Qt::red, 1.5));
    const SharedArray x = ramp(400, 0, 150), y = wave(400, 60, 20);
    drawClippedPolylineArrays(p, QRectF(0, 0, W, H), x, y);
    p.setClipping(false);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::yellow);
    drawMarkerArrays(p, square(2), ramp(30, 10, 150), ramp(30, 110, 90));
    // A 4x4 single-colour image stretched to 20x20, so that image scaling on replay is compared
    // too.
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(QColor(0, 120, 255));
    p.drawImage(QRectF(130, 10, 20, 20), img);
    // A point size turns into a pixel size through the device resolution, which is why recordings
    // and compared images are all set to 96 dpi.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(9);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QPointF(60, 45), QStringLiteral("Ag1"));
}

// Images at the resolution of the recordings, so that fonts sized in points
// come out alike.
void setDpi(QImage& img, double dpi) {
    // Resolution is stored as dots per metre, dpi / 0.0254; at 96 dpi that is 3779.53, rounded to
    // 3780.
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
}

// The reference drawing: f painted straight onto a w x h canvas at 96 dpi, under the same scale
// that replayed uses, so the two images differ only in what recording and playing change.
QImage direct(const DrawFn& f, double scale = 1, int w = W, int h = H) {
    Canvas c(w, h);
    setDpi(c.img, 96);
    c.paint([&](QPainter& p) {
        p.scale(scale, scale);
        f(p);
    });
    return c.img;
}

// The painter is ended before the device is handed back, so no painting is still active on it when
// it is played or measured.
std::unique_ptr<RecordPaintDevice> record(const DrawFn& f, int dpi = 96) {
    auto dev = std::make_unique<RecordPaintDevice>(W, H, dpi, dpi);
    QPainter p(dev.get());
    f(p);
    p.end();
    return dev;
}

// Plays a finished recording onto a fresh 96 dpi canvas under a scale; the counterpart of direct.
QImage replayed(const RecordPaintDevice& dev, double scale = 1, int w = W, int h = H) {
    Canvas c(w, h);
    setDpi(c.img, 96);
    c.paint([&](QPainter& p) {
        p.scale(scale, scale);
        dev.play(p);
    });
    return c.img;
}

} // namespace

TEST(RecordPaintDevice, ReportsGivenSizeAndResolution) {
    // Different x and y resolutions show that each axis is reported on its own.
    RecordPaintDevice dev(300, 200, 150, 75);
    EXPECT_EQ(dev.width(), 300);
    EXPECT_EQ(dev.height(), 200);
    EXPECT_EQ(dev.logicalDpiX(), 150);
    EXPECT_EQ(dev.logicalDpiY(), 75);
    EXPECT_EQ(dev.physicalDpiY(), 75);
    // Zero and negative sizes are raised to one pixel, while zero resolutions are passed in as
    // given.
    RecordPaintDevice tiny(0, -5, 0, 0);
    EXPECT_EQ(tiny.width(), 1);
    EXPECT_EQ(tiny.height(), 1);

    // Fonts measured on the device follow its resolution, as on an image of
    // the same resolution.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(12);
    QImage img(10, 10, QImage::Format_ARGB32);
    setDpi(img, 150);
    RecordPaintDevice dev150(10, 10, 150, 150);
    // A 12-point font is expected to measure within half a pixel of its height on an image at the
    // same 150 dpi.
    EXPECT_NEAR(QFontMetricsF(f, &dev150).height(), QFontMetricsF(f, &img).height(), 0.5);
    RecordPaintDevice dev300(10, 10, 300, 300);
    // Doubling the resolution roughly doubles the height in pixels; the one-pixel tolerance
    // absorbs hinting.
    EXPECT_NEAR(QFontMetricsF(f, &dev300).height(), 2 * QFontMetricsF(f, &dev150).height(), 1.0);
}

TEST(RecordPaintDevice, ReplayMatchesDirectDrawing) {
    struct Case {
        const char* name;
        DrawFn draw;
    };
    // Each case is recorded once and then compared with direct drawing at two scales.
    const Case cases[] = {
        {"scene", scene},
        {"state set before an array drawing",
         [](QPainter& p) {
             p.setPen(QPen(Qt::magenta, 4));
             p.translate(10, 5);
             // The pen and translation are set before the first array call, so the recording has
             // to apply that earlier state to the array drawing.
             drawClippedPolylineArrays(p, QRectF(0, 0, 100, 100), ramp(50, 0, 120),
                                       wave(50, 50, 30));
             p.setBrush(Qt::green);
             drawMarkerArrays(p, square(3), ramp(20, 0, 120), ramp(20, 10, 90));
             // Three boxes from four coordinate arrays, then five segments from (x, 0) to (x + 20,
             // 60) for x = 0, 25, 50, 75, 100.
             drawBoxArrays(p, ramp(3, 0, 40), ramp(3, 80, 90), ramp(3, 10, 50), ramp(3, 100, 110));
             drawLineArrays(p, ramp(5, 0, 100), ramp(5, 0, 0), ramp(5, 20, 120), ramp(5, 60, 60));
         }},
        {"clip replaced and intersected",
         [](QPainter& p) {
             p.setBrush(Qt::blue);
             p.setClipRect(QRectF(10, 10, 50, 50));
             // The intersected clip leaves (30, 30) to (60, 60); the next setClipRect replaces it
             // entirely rather than intersecting.
             p.setClipRect(QRectF(30, 30, 80, 80), Qt::IntersectClip);
             p.drawRect(0, 0, W, H);
             p.setClipRect(QRectF(100, 0, 20, 20));
             p.setBrush(Qt::red);
             p.drawRect(0, 0, W, H);
         }},
        {"markers without an outline after a brush change",
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::darkMagenta);
             p.scale(1.5, 1.5);
             drawMarkerArrays(p, square(4), ramp(10, 10, 90), ramp(10, 10, 70));
         }},
        {"clipping switched off and on again",
         [](QPainter& p) {
             // The clip is set under translate(10, 0), so it covers device (20, 10) to (60, 50);
             // when clipping comes back after a further translate, it must return to that same
             // device area and not move with the new translation.
             p.translate(10, 0);
             p.setClipRect(QRectF(10, 10, 40, 40));
             p.setClipping(false);
             p.fillRect(QRectF(0, 60, 30, 30), Qt::darkGreen);
             p.translate(50, 0);
             p.setClipping(true);
             p.fillRect(QRectF(-60, 0, W, 40), Qt::darkRed);
         }},
        {"save and restore around a transform and clip",
         [](QPainter& p) {
             p.setBrush(Qt::darkCyan);
             // The restore undoes both the scale and the clip, so the rectangle drawn after it is
             // unclipped and at scale 1.
             p.save();
             p.scale(2, 2);
             p.setClipRect(QRectF(5, 5, 20, 20));
             p.drawEllipse(QRectF(0, 0, 40, 40));
             p.restore();
             p.drawRect(QRectF(80, 60, 30, 30));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dev = record(c.draw);
        for (double scale : {1.0, 2.5}) {
            SCOPED_TRACE(scale);
            // At scale 2.5 the canvas becomes int(160 * 2.5) x int(120 * 2.5) = 400 x 300, so the
            // whole scaled scene stays in view.
            const int w = int(W * scale), h = int(H * scale);
            const QImage a = direct(c.draw, scale, w, h), b = replayed(*dev, scale, w, h);
            const ImageDiff d = compareImages(a, b, 8);
            // A fraction of 0.002 is about 38 of the 19200 pixels at scale 1, and 240 of the
            // 120000 at scale 2.5.
            EXPECT_LT(d.fractionOver, 0.002) << "max diff " << d.maxDiff;
        }
    }
}

TEST(RecordPaintDevice, PlaysInsideTheTargetsClipAndPointFontsKeepTheirSize) {
    // A recorded clip that replaces the clip must stay inside the clip the
    // target painter had when playing began.
    const auto dev = record([](QPainter& p) {
        // The recorded clip covers the whole device; played inside a painter clipped to (20, 20,
        // 10, 10), it may not widen that clip.
        p.setClipRect(QRectF(0, 0, W, H));
        p.fillRect(QRectF(0, 0, W, H), Qt::black);
    });
    Canvas c(W, H);
    c.paint([&](QPainter& p) {
        p.setClipRect(QRect(20, 20, 10, 10));
        dev->play(p);
    });
    // Only (25, 25) lies inside the target's clip; (50, 50) and (5, 5) lie inside the recorded
    // clip but outside the target's clip, so they keep the canvas white.
    EXPECT_EQ(c.img.pixelColor(25, 25), QColor(Qt::black));
    EXPECT_EQ(c.img.pixelColor(50, 50), QColor(Qt::white));
    EXPECT_EQ(c.img.pixelColor(5, 5), QColor(Qt::white));

    // Text recorded at 200 dpi and played onto a 96 dpi image covers the
    // same area as when drawn on a 200 dpi image.
    auto text = [](QPainter& p) {
        QFont f(QStringLiteral("DejaVu Sans"));
        // At 200 dpi 20 points is about 55.6 pixels, and at 96 dpi about 26.7, so the replay must
        // keep the size the text had at the resolution it was recorded at.
        f.setPointSizeF(20);
        p.setFont(f);
        p.drawText(QPointF(5, 80), QStringLiteral("MMM"));
    };
    QImage hi(W, H, QImage::Format_ARGB32_Premultiplied);
    hi.fill(Qt::white);
    setDpi(hi, 200);
    {
        QPainter p(&hi);
        text(p);
    }
    const auto rec = record(text, 200);
    // A colour tolerance of 64 and 1% of pixels leave room for differences in glyph rasterising
    // between the two paths.
    const ImageDiff d = compareImages(hi, replayed(*rec), 64);
    EXPECT_LT(d.fractionOver, 0.01);
}

TEST(RecordPaintDevice, ArraysAreOneItemHoldingSharedValues) {
    // A million doubles per array is 8 MB each, 16 MB for both.
    constexpr int N = 1000000;
    SharedArray x = ramp(N, 0, W), y = wave(N, 60, 40);
    // Watches the owner of the x values without keeping it alive.
    std::weak_ptr<const void> xkeep = x.keeper;
    RecordPaintDevice dev(W, H, 96, 96);
    {
        QPainter p(&dev);
        p.setPen(QPen(Qt::black, 1));
        drawClippedPolylineArrays(p, QRectF(0, 0, W, H), x, y);
        p.setBrush(Qt::red);
        drawMarkerArrays(p, square(1), x, y);
    }
    // a state item or two, then one item per array drawing
    EXPECT_LE(dev.itemCount(), 4);
    // The limit is 1% of the 16 MB the two arrays hold, 160000 bytes, far below the size of one
    // copied array.
    EXPECT_LT(dev.ownBytes(), std::size_t(N) * 2 * sizeof(double) / 100);
    // Dropping the test's own handles leaves the recording as the only possible holder of the
    // values.
    x = SharedArray();
    y = SharedArray();
    EXPECT_FALSE(xkeep.expired()) << "the recording keeps the values alive";

    // Over a million samples the wave swings many times between rows 20 and 100 while x crosses
    // the width, so row 60 is crossed all along it; more than 40 of its 160 pixels must be dark,
    // which the red markers also are.
    const QImage img = replayed(dev);
    int dark = 0;
    for (int i = 0; i < W; ++i)
        dark += qGray(img.pixel(i, 60)) < 128;
    EXPECT_GT(dark, W / 4);
}

TEST(RecordPaintDevice, PlayedIntoAnotherRecordingArraysStayShared) {
    constexpr int N = 200000;
    SharedArray x = ramp(N, 0, W), y = wave(N, 60, 40);
    auto draw = [&](QPainter& p) {
        p.setPen(QPen(Qt::black, 1));
        drawClippedPolylineArrays(p, QRectF(0, 0, W, H), x, y);
        p.setBrush(Qt::red);
        drawMarkerArrays(p, square(1), x, y);
    };
    const auto first = record(draw);
    RecordPaintDevice second(W, H, 96, 96);
    {
        QPainter p(&second);
        // The first recording is played under a translation into a second recording, which is then
        // replayed and compared with drawing under the same translation.
        p.translate(5, 5);
        first->play(p);
    }
    // 1% of one 1.6 MB array is 16000 bytes, so the second recording cannot hold its own copy of
    // the values.
    EXPECT_LT(second.ownBytes(), std::size_t(N) * sizeof(double) / 100);
    Canvas direct(W, H);
    direct.paint(
        [&](QPainter& p) {
            p.translate(5, 5);
            draw(p);
        },
        false);
    Canvas replay(W, H);
    replay.paint([&](QPainter& p) { second.play(p); }, false);
    EXPECT_LT(compareImages(direct.img, replay.img, 8).fractionOver, 0.002);
}

TEST(RecordPaintDevice, PlayingOnSeveralThreadsAtOnceGivesOnePicture) {
    const auto dev = record(scene);
    const QImage expected = replayed(*dev);
    constexpr int Threads = 4;
    std::vector<QImage> out(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int rep = 0; rep < 5; ++rep)
                out[std::size_t(t)] = replayed(*dev);
        });
    for (auto& th : threads)
        th.join();
    for (const QImage& img : out)
        EXPECT_EQ(compareImages(expected, img, 0).maxDiff, 0);
}

TEST(RecordPaintDevice, ImageAndPdfOfOneRecordingAgree) {
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    // The comparison needs the gs program to turn the PDF into pixels, so without it the test is
    // skipped.
    if (gs.isEmpty()) GTEST_SKIP() << "Ghostscript is not installed";
    // Thick shapes only, so that antialiasing and font hinting differences
    // between the two paths stay at the edges.
    auto draw = [](QPainter& p) {
        p.setPen(QPen(Qt::darkBlue, 4));
        p.setBrush(QColor(220, 60, 30));
        p.drawRect(QRectF(15, 15, 50, 40));
        p.setBrush(Qt::NoBrush);
        drawClippedPolylineArrays(p, QRectF(0, 0, W, H), ramp(200, 10, 150), wave(200, 80, 25));
        p.setBrush(Qt::darkGreen);
        p.setPen(Qt::NoPen);
        drawMarkerArrays(p, square(4), ramp(8, 20, 140), ramp(8, 100, 100));
        p.setClipRect(QRectF(90, 10, 30, 30));
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(80, 0, 60, 60));
    };
    const auto dev = record(draw);
    const QImage img = replayed(*dev);

    // The temporary directory and both files are removed when it goes out of scope.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    const QString png = dir.filePath(QStringLiteral("page.png"));
    {
        QPdfWriter writer(pdf);
        writer.setResolution(96);
        // The page is W / 96 by H / 96 inches, about 1.67 by 1.25, so at 96 dpi it is W x H
        // pixels.
        writer.setPageSize(QPageSize(QSizeF(W, H) / 96.0, QPageSize::Inch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        // Maps recording pixels onto the writer's device units; with a 96 dpi writer the factors
        // are close to 1 and absorb any rounding in width() and height().
        p.scale(writer.width() / double(W), writer.height() / double(H));
        dev->play(p);
    }
    QProcess proc;
    // gs renders the PDF at 96 dpi into 24-bit PNG, with 4-bit antialiasing of text and graphics
    // to come near the antialiased replay.
    proc.start(gs, {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                    QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=png16m"),
                    QStringLiteral("-r96"), QStringLiteral("-dTextAlphaBits=4"),
                    QStringLiteral("-dGraphicsAlphaBits=4"), QStringLiteral("-sOutputFile=") + png,
                    pdf});
    // Allows the renderer 60 seconds before the test fails.
    ASSERT_TRUE(proc.waitForFinished(60000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    QImage fromPdf(png);
    ASSERT_FALSE(fromPdf.isNull());
    // At 96 dpi the rendered page must come out exactly 160 x 120, or the pixel comparison would
    // be meaningless.
    ASSERT_EQ(fromPdf.size(), img.size());
    // Tolerance 96 and 2% allow for edge differences; the mean difference limit catches a shift or
    // colour change spread over the whole page.
    const ImageDiff d = compareImages(img, fromPdf, 96);
    EXPECT_LT(d.fractionOver, 0.02) << "mean " << d.meanDiff;
    EXPECT_LT(d.meanDiff, 4.0);
}
