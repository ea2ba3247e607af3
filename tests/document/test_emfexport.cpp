// Exporting pages as Windows metafiles, Qt pictures and self-test dumps,
// and printing pages: an exported page reads back record by record with the
// page's size, the plot's lines, pens and clipping; a dump is the same for
// the same page and shows what is drawn; a picture replays like the bitmap
// of the same page; printing gives one printer page per visible page asked
// for.
#include "common/testsupport.h"
#include "document/document.h"
#include "document/export.h"
#include "emfreader.h"
#include "helpers/emfwriter.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterpreter.h"
#include "widgets/registry.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>

namespace {

using E = EmfWriter;

class EmfExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
    // Page 1: 4 x 3 inches with a graph and an XY plot drawn with a
    // zero-width line; page 2: 2 x 5 inches, empty; page 3 hidden.
    void SetUp() override {
        doc = std::make_unique<Document>();
        interp = std::make_unique<CommandInterpreter>(doc.get());
        interp->setFiles([](const QString&) {}, [this](const QString& t) { err += t; });
        interp->run("SetData('x', [1, 2, 3])\nSetData('y', [1, 4, 9])\n"
                    "Add('page', name='p1', width='4in', height='3in')\n"
                    "Add('graph', widget='/p1', name='g')\n"
                    "Add('xy', widget='/p1/g', name='xy1', xData='x', yData='y')\n"
                    "Set('/p1/g/xy1/PlotLine/width', '0pt')\n"
                    "Add('page', name='p2', width='2in', height='5in')\n"
                    "Add('page', name='p3', width='2in', height='2in')\n"
                    "Set('/p3/hide', True)\n");
        ASSERT_TRUE(err.isEmpty()) << err.toStdString();
        ASSERT_EQ(doc->getNumberPages(), 3);
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QString exportTo(const std::vector<std::pair<QString, std::vector<int>>>& jobs) {
        try {
            AsyncExport e(doc.get());
            for (const auto& j : jobs)
                e.add(j.first, j.second);
            e.finish();
        } catch (const ExportError& e) {
            return e.message();
        }
        return {};
    }
    static QByteArray readAll(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::unique_ptr<Document> doc;
    std::unique_ptr<CommandInterpreter> interp;
    QString err;
};

TEST_F(EmfExport, PageReadsBackRecordByRecord) {
    // two jobs on the pool at once write the same bytes
    ASSERT_EQ(exportTo({{path("a.emf"), {0}}, {path("b.EMF"), {0}}}), QString());
    const QByteArray bytes = readAll(path("a.emf"));
    EXPECT_EQ(bytes, readAll(path("b.EMF")));
    const EmfFile f = readEmf(bytes);
    ASSERT_EQ(f.error, QString());

    // 4 x 3 inches at 90 dpi, in hundredths of a pixel
    EXPECT_EQ(f.device(), QSize(36000, 27000));
    EXPECT_EQ(f.bounds(), QRect(0, 0, 36000, 27000));

    // the XY line: one polyline through the three points, inside the page,
    // drawn with the zero-width pen selected for it
    std::map<std::uint32_t, std::uint32_t> penWidths;
    std::uint32_t pen = E::stockBlackPen;
    int lines = 0;
    for (const EmfRecord& r : f.records) {
        if (r.type == E::EmrExtCreatePen)
            penWidths[r.u32(8)] = r.u32(28) == E::PsNull ? 999 : r.u32(32);
        else if (r.type == E::EmrSelectObject && penWidths.count(r.u32(8)))
            pen = r.u32(8);
        else if (r.type == E::EmrPolyline) {
            EXPECT_TRUE(QRect(0, 0, 36000, 27000).contains(r.rect(8)));
            if (r.u32(24) == 3) {
                ++lines;
                EXPECT_EQ(penWidths.at(pen), 0u);
            }
        }
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(f.count(E::EmrStretchDIBits), 0);
    // clipped to the page first, then to the graph
    const auto clips = f.ofType(E::EmrSelectClipPath);
    ASSERT_GE(clips.size(), 2u);
    EXPECT_EQ(clips.front()->u32(8), 5u);
    // tick labels as filled outlines
    EXPECT_GT(f.count(E::EmrFillPath), 0);
}

TEST_F(EmfExport, RefusalsAndFormats) {
    struct Case {
        QString file;
        std::vector<int> pages;
        const char* error;
    };
    const Case cases[] = {
        {path("two.emf"), {0, 1}, "Only single page allowed for format"},
        {path("two.pic"), {0, 1}, "Only single page allowed for format"},
        {path("missing/dir/a.emf"), {0}, "Cannot write"},
        {path("missing/dir/a.pic"), {0}, "Cannot write"},
        {path("two.selftest"), {0, 1}, "Only single page allowed for format"},
        {path("missing/dir/a.selftest"), {0}, "Cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_TRUE(exportTo({{c.file, c.pages}}).startsWith(QLatin1String(c.error)));
        EXPECT_FALSE(QFileInfo::exists(c.file));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());

    const auto formats = AsyncExport::getFormats();
    const auto emf = std::find_if(formats.begin(), formats.end(), [](const auto& f) {
        return f.first == QStringList{QStringLiteral("emf")};
    });
    ASSERT_NE(emf, formats.end());
    EXPECT_EQ(emf->second, QStringLiteral("Windows Enhanced Metafile"));
}

TEST_F(EmfExport, SelfTestDumpIsStableAndShowsTheDrawing) {
    ASSERT_EQ(exportTo({{path("a.selftest"), {0}}, {path("b.selftest"), {0}}}), QString());
    ASSERT_EQ(exportTo({{path("c.selftest"), {0}}}), QString());
    const QByteArray dump = readAll(path("a.selftest"));
    EXPECT_EQ(readAll(path("b.selftest")), dump);
    EXPECT_EQ(readAll(path("c.selftest")), dump);
    ASSERT_TRUE(interp->run("SetData('y', [1, 4, 10])"));
    ASSERT_EQ(exportTo({{path("d.selftest"), {0}}}), QString());
    EXPECT_NE(readAll(path("d.selftest")), dump);

    // the page at 90 dpi; the XY line through its three points; tick
    // labels as text with their size and colour
    QXmlStreamReader r(dump);
    int lines = 0, texts = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement()) continue;
        const QXmlStreamAttributes a = r.attributes();
        if (r.name() == QLatin1String("svg")) {
            EXPECT_EQ(a.value("width"), QLatin1String("360px"));
            EXPECT_EQ(a.value("height"), QLatin1String("270px"));
        } else if (r.name() == QLatin1String("polyline")) {
            lines += a.value("points").split(QLatin1Char(' ')).size() == 3;
        } else if (r.name() == QLatin1String("text")) {
            ++texts;
            EXPECT_TRUE(a.value("font-size").endsWith(QLatin1String("pt")));
            EXPECT_TRUE(a.value("fill").startsWith(QLatin1Char('#')));
        }
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    EXPECT_EQ(lines, 1);
    EXPECT_GT(texts, 3);
}

TEST_F(EmfExport, PictureReplaysLikeTheBitmap) {
    const double dpi = QPicture().logicalDpiY();
    ExportOptions opts;
    opts.bitmapdpi = dpi;
    opts.backcolor = QStringLiteral("white");
    opts.antialias = false;
    try {
        AsyncExport e(doc.get(), opts);
        e.add(path("p.pic"), {0});
        e.add(path("p.png"), {0});
        e.finish();
    } catch (const ExportError& e) {
        FAIL() << e.message().toStdString();
    }
    QPicture pic;
    ASSERT_TRUE(pic.load(path("p.pic")));
    EXPECT_EQ(pic.boundingRect(), QRect(0, 0, int(4 * dpi), int(3 * dpi)));

    const QImage png = QImage(path("p.png")).convertToFormat(QImage::Format_RGB32);
    QImage replay(png.size(), QImage::Format_RGB32);
    replay.fill(Qt::white);
    {
        QPainter p(&replay);
        pic.play(&p);
    }
    int differ = 0, drawn = 0;
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x) {
            differ += png.pixel(x, y) != replay.pixel(x, y);
            drawn += replay.pixel(x, y) != qRgb(255, 255, 255);
        }
    EXPECT_GT(drawn, 500);
    // text may be placed a pixel apart: allow a sliver of the page
    EXPECT_LT(differ, png.width() * png.height() / 100);
}

TEST_F(EmfExport, PrintPagesGivesOnePrinterPagePerVisiblePage) {
    struct Case {
        std::vector<int> pages;
        int printed;
        bool plot; // page 1 is among them
    };
    const Case cases[] = {
        {{0, 1, 0}, 3, true}, {{1, 2, 0}, 2, true}, // page 3 is hidden
        {{2}, 0, false},      {{}, 0, false},       {{7, -1, 1}, 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const QString file = dir.filePath(QStringLiteral("print%1.pdf").arg(n++));
        {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(file);
            printPages(doc.get(), printer, c.pages, 1.0, true);
        }
        const QByteArray pdf = readAll(file);
        const QString text = QString::fromLatin1(pdf.constData(), pdf.size());
        EXPECT_EQ(int(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b")))),
                  c.printed);
        // the plot's page is drawn, not only started
        if (c.plot)
            EXPECT_GT(pdf.size(), 3000) << pdf.size();
        else if (c.printed)
            EXPECT_LT(pdf.size(), 2000) << pdf.size();
    }
}

} // namespace
