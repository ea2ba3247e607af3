// On a PDF device, round and square markers filled and outlined in one
// opaque colour are written as dots (one stroked path of short segments with
// round or square caps) instead of an outline and its state per marker; every
// other marker keeps its outline. Both look the same once rendered.
#include "drawtestutil.h"
#include "testsupport.h"
#include "helpers/qtloops.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int W = 300, H = 200;

// Scattered positions, none repeated, inside the page.
void positions(int n, std::vector<double>& x, std::vector<double>& y) {
    x.clear();
    y.clear();
    for (int i = 0; i < n; ++i) {
        x.push_back(20 + std::fmod(i * 37.77, W - 40));
        y.push_back(20 + std::fmod(i * 23.31 + 0.37 * i * i, H - 40));
    }
}

// A one-page PDF of W x H points at 72 dpi drawn by `draw`.
void writePdf(const QString& file, const std::function<void(QPainter&)>& draw) {
    QPdfWriter writer(file);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(W, H), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
}

// Whether the page draws its markers as dots: one short segment per
// marker and no curves, where a circle's outline has curves and a square's
// three sides drawn as lines.
bool isDots(const QByteArray& content, int markers) {
    const int moves = content.count(" m\n"), lines = content.count(" l\n");
    return content.count(" c\n") == 0 && moves >= markers && lines == moves;
}

struct Style {
    QPainterPath path;
    QPen pen;
    QBrush brush;
    double opacity = 1;
};

QPainterPath circle(double r) {
    QPainterPath p;
    p.addEllipse(QPointF(0, 0), r, r);
    return p;
}

QPainterPath square(double half) {
    QPainterPath p;
    p.addRect(-half, -half, 2 * half, 2 * half);
    return p;
}

QPen pen(const QColor& c, double w, Qt::PenStyle s = Qt::SolidLine,
         Qt::PenJoinStyle j = Qt::MiterJoin) {
    QPen p(QBrush(c), w, s, Qt::SquareCap, j);
    return p;
}

void drawMarkers(QPainter& p, const Style& st, const std::vector<double>& x,
                 const std::vector<double>& y) {
    p.setPen(st.pen);
    p.setBrush(st.brush);
    p.setOpacity(st.opacity);
    const QRectF clip(0, 0, W, H);
    plotPathsToPainter(p, st.path, x, y, {}, &clip);
}

TEST(PdfMarkers, DotsOnlyWhereTheyLookTheSame) {
    QTemporaryDir dir;
    std::vector<double> x, y;
    positions(300, x, y);
    QPainterPath ellipse;
    ellipse.addEllipse(QPointF(0, 0), 4, 2);
    QPainterPath ring = circle(4);
    ring.addEllipse(QPointF(0, 0), 2, 2);
    const QColor red(200, 30, 30), black(Qt::black);
    struct Case {
        const char* what;
        Style style;
        bool dots;
    };
    const Case cases[] = {
        {"circle, fill and outline alike", {circle(4), pen(black, 1), black}, true},
        {"circle without outline", {circle(4), QPen(Qt::NoPen), red}, true},
        {"square, mitred outline", {square(3), pen(red, 1.5), red}, true},
        {"square, round joins", {square(3), pen(red, 1.5, Qt::SolidLine, Qt::RoundJoin), red},
         false},
        {"outline of another colour", {circle(4), pen(black, 1), red}, false},
        {"translucent fill", {circle(4), QPen(Qt::NoPen), QColor(200, 30, 30, 128)}, false},
        {"dashed outline", {circle(4), pen(red, 1, Qt::DashLine), red}, false},
        {"not round", {ellipse, pen(red, 1), red}, false},
        {"with a hole", {ring, pen(red, 1), red}, false},
        {"outline only", {circle(4), pen(red, 1), QBrush()}, false},
        {"painter opacity", {circle(4), pen(red, 1), red, 0.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("m.pdf"));
        writePdf(file, [&](QPainter& p) { drawMarkers(p, c.style, x, y); });
        const QByteArray content = pdfStreams(file);
        ASSERT_FALSE(content.isEmpty());
        EXPECT_EQ(isDots(content, int(x.size())), c.dots) << content.left(400).toStdString();
    }
}

TEST(PdfMarkers, DotsRenderLikeTheirOutlines) {
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty()) GTEST_SKIP() << "no Ghostscript";
    QTemporaryDir dir;
    std::vector<double> x, y;
    positions(400, x, y);
    const QColor blue(20, 60, 200);
    const Style styles[] = {
        {circle(4), pen(blue, 1.2), blue},
        {square(3), pen(blue, 1.2), blue},
        {circle(1.5), QPen(Qt::NoPen), blue},
    };
    auto render = [&](const QString& pdf) {
        const QString png = pdf + QStringLiteral(".png");
        QProcess proc;
        proc.start(gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r288",
                        "-dGraphicsAlphaBits=4", "-sOutputFile=" + png, pdf});
        EXPECT_TRUE(proc.waitForFinished(60000));
        return QImage(png);
    };
    for (const Style& st : styles) {
        const QString dots = dir.filePath(QStringLiteral("dots.pdf"));
        const QString outlines = dir.filePath(QStringLiteral("outlines.pdf"));
        writePdf(dots, [&](QPainter& p) { drawMarkers(p, st, x, y); });
        // the same markers as outlines, one transform each
        writePdf(outlines, [&](QPainter& p) {
            p.setPen(st.pen);
            p.setBrush(st.brush);
            for (std::size_t i = 0; i < x.size(); ++i) {
                p.save();
                p.translate(x[i], y[i]);
                p.drawPath(st.path);
                p.restore();
            }
        });
        EXPECT_TRUE(isDots(pdfStreams(dots), int(x.size())));
        const QImage a = render(dots), b = render(outlines);
        ASSERT_FALSE(a.isNull());
        ASSERT_EQ(a.size(), b.size());
        const ImageDiff d = compareImages(a, b, 96);
        // they differ only in the anti-aliasing of their edges
        EXPECT_LT(d.fractionOver, 0.002) << "mean " << d.meanDiff;
        EXPECT_LT(d.meanDiff, 1.5);
    }
}

} // namespace
