// Exporting a page as SVG: page size in user units at the SVG resolution,
// one page per file, markers of a plot written once, and the picture an
// independent SVG renderer makes of it agreeing with the bitmap export.
#include "common/testsupport.h"
#include "document/document.h"
#include "document/export.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterpreter.h"
#include "widgets/registry.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class SvgExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
    // Page 1: 4 x 3 inches with a graph, an XY plot with a line and
    // markers, and axis labels; page 2: 10 cm wide.
    void SetUp() override {
        doc = std::make_unique<Document>();
        interp = std::make_unique<CommandInterpreter>(doc.get());
        interp->setFiles([](const QString&) {}, [this](const QString& t) { err += t; });
        run("import numpy\n"
            "SetData('x', numpy.linspace(0, 10, 400))\n"
            "SetData('y', numpy.sin(numpy.linspace(0, 10, 400)))\n"
            "Add('page', name='p1', width='4in', height='3in')\n"
            "Add('graph', widget='/p1', name='g')\n"
            "Add('xy', widget='/p1/g', name='xy1', xData='x', yData='y', marker='circle')\n"
            "Set('/p1/g/x/label', 'Time <s> & \"more\"')\n"
            "Add('page', name='p2', width='10cm', height='5cm')\n");
        ASSERT_TRUE(err.isEmpty()) << err.toStdString();
    }
    bool run(const QString& text) { return interp->run(text); }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QString exportTo(const QString& file, const std::vector<int>& pages,
                     const ExportOptions& opts = {}) {
        try {
            AsyncExport e(doc.get(), opts);
            e.add(file, pages);
            e.finish();
        } catch (const ExportError& e) {
            return e.message();
        }
        return {};
    }
    QByteArray read(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }

    QTemporaryDir dir;
    std::unique_ptr<Document> doc;
    std::unique_ptr<CommandInterpreter> interp;
    QString err;
};

// The root's width and height, and the number of each element kind; fails
// the test on XML that is not well formed.
struct SvgSummary {
    QString width, height;
    std::map<QString, int> counts;
    QString text; // all character data
};

SvgSummary summarise(const QByteArray& xml) {
    SvgSummary s;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            ++s.counts[r.name().toString()];
            if (r.name() == QLatin1String("svg")) {
                s.width = r.attributes().value("width").toString();
                s.height = r.attributes().value("height").toString();
            }
        } else if (t == QXmlStreamReader::Characters) {
            s.text += r.text();
        }
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return s;
}

TEST_F(SvgExport, PageSizeInUserUnitsAtTheSvgResolution) {
    struct Case {
        int page;
        double svgdpi;
        const char* width;
        const char* height;
    };
    const Case cases[] = {
        {0, 96, "384px", "288px"},
        {0, 72, "288px", "216px"},
        {1, 96, "377.95px", "188.97px"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svgdpi);
        ExportOptions opts;
        opts.svgdpi = c.svgdpi;
        ASSERT_EQ(exportTo(path("a.svg"), {c.page}, opts), QString());
        const SvgSummary s = summarise(read(path("a.svg")));
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
    EXPECT_EQ(exportTo(path("b.svg"), {0, 1}), "Only single page allowed for format");
    EXPECT_FALSE(QFileInfo::exists(path("b.svg")));
}

TEST_F(SvgExport, TextModesAndMarkersReused) {
    for (bool asText : {false, true}) {
        SCOPED_TRACE(asText);
        ExportOptions opts;
        opts.svgtextastext = asText;
        ASSERT_EQ(exportTo(path("t.svg"), {0}, opts), QString());
        SvgSummary s = summarise(read(path("t.svg")));
        // the 400 markers: one path, the others used
        EXPECT_GE(s.counts["use"], 390);
        EXPECT_EQ(s.counts.count("text") != 0, asText);
        EXPECT_EQ(s.text.contains("Time <s> & \"more\""), asText);
        EXPECT_GE(s.counts["clipPath"], 1);
    }
}

// Rasterised by rsvg-convert, the SVG must look like the bitmap export of
// the same page. Text in a bitmap is laid out with hinted advances at the
// bitmap's resolution, so the bitmap is exported at the resolution the SVG
// is drawn at (ten times its own) and reduced by averaging 10 x 10 blocks.
// Measure: both images on white, each box-blurred over 3 x 3 pixels to
// absorb antialiasing differences; a pixel differs when a channel differs by
// more than 64 of 255. A misplaced or missing line, marker or label moves
// far more pixels than the 0.5 % allowed.
TEST_F(SvgExport, RasterisedByAnotherRendererLikeTheBitmap) {
    const QString rsvg = QStringLiteral("/usr/bin/rsvg-convert");
    if (!QFileInfo(rsvg).isExecutable()) GTEST_SKIP() << "rsvg-convert is not installed";
    ExportOptions opts;
    opts.bitmapdpi = 960;
    opts.svgdpi = 96;
    opts.backcolor = QStringLiteral("white");
    ASSERT_EQ(exportTo(path("page.bmp"), {0}, opts), QString());
    ASSERT_EQ(exportTo(path("page.svg"), {0}, opts), QString());
    QProcess p;
    p.start(rsvg, {QStringLiteral("--background-color=white"), QStringLiteral("-o"),
                   path("rsvg.png"), path("page.svg")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const QImage fine = QImage(path("page.bmp")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(fine.size(), QSize(3840, 2880));
    QImage ours(fine.width() / 10, fine.height() / 10, QImage::Format_RGB32);
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            int r = 0, g = 0, b = 0;
            for (int yy = 0; yy < 10; ++yy) {
                const QRgb* line = reinterpret_cast<const QRgb*>(fine.constScanLine(y * 10 + yy));
                for (int xx = 0; xx < 10; ++xx) {
                    const QRgb c = line[x * 10 + xx];
                    r += qRed(c);
                    g += qGreen(c);
                    b += qBlue(c);
                }
            }
            ours.setPixel(x, y, qRgb(r / 100, g / 100, b / 100));
        }
    const QImage theirs = QImage(path("rsvg.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ours.size(), QSize(384, 288));
    ASSERT_EQ(theirs.size(), ours.size());
    auto blurred = [](const QImage& img, int x, int y, int channel) {
        int sum = 0, n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= img.width() || yy >= img.height()) continue;
                const QRgb c = img.pixel(xx, yy);
                sum += channel == 0 ? qRed(c) : channel == 1 ? qGreen(c) : qBlue(c);
                ++n;
            }
        return sum / n;
    };
    int differ = 0, inked = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            inked += qGray(ours.pixel(x, y)) < 128;
            for (int ch = 0; ch < 3; ++ch)
                if (std::abs(blurred(ours, x, y, ch) - blurred(theirs, x, y, ch)) > 64) {
                    ++differ;
                    break;
                }
        }
    const double total = double(ours.width()) * ours.height();
    EXPECT_GT(inked, 2000); // the page really has a plot on it
    EXPECT_LT(differ / total, 0.005) << differ << " pixels differ";
}

} // namespace
