// Exporting pages to files: bitmap size, resolution and background, PDF
// pages with their own sizes, PostScript through Ghostscript, refused
// requests and failures that must leave the target alone.
#include "common/testsupport.h"
#include "document/document.h"
#include "document/export.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterpreter.h"
#include "widgets/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class Export : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any fixture is built: SetUp runs a script that needs
    // the Python runtime and the built-in widget types.
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
    // Page 1: 4 x 3 inches with a graph and an XY plot; page 2: 2 x 5 inches.
    void SetUp() override {
        doc = std::make_unique<Document>();
        interp = std::make_unique<CommandInterpreter>(doc.get());
        // The first callback drops normal output. The second appends error text to err, which
        // SetUp and the tests read to see whether a script failed.
        interp->setFiles([](const QString&) {}, [this](const QString& t) { err += t; });
        run("SetData('x', [1, 2, 3])\nSetData('y', [1, 4, 9])\n"
            "Add('page', name='p1', width='4in', height='3in')\n"
            "Add('graph', widget='/p1', name='g')\n"
            "Add('xy', widget='/p1/g', name='xy1', xData='x', yData='y')\n"
            "Add('page', name='p2', width='2in', height='5in')\n");
        // Stops here if the script reported an error, so no test runs on a half-built document.
        ASSERT_TRUE(err.isEmpty()) << err.toStdString();
        ASSERT_EQ(doc->getNumberPages(), 2);
    }
    void TearDown() override {
        // The interpreter was given a raw pointer to the document, so it is released first.
        interp.reset();
        doc.reset();
    }
    bool run(const QString& text) { return interp->run(text); }
    // Every file lives in the fixture's temporary directory, so each test starts from an empty
    // directory that is removed afterwards.
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // Exports and returns the error text, empty on success.
    QString exportTo(const QString& file, const std::vector<int>& pages,
                     const ExportOptions& opts = {}) {
        // Only ExportError becomes a message. Any other exception leaves this helper and fails the
        // test.
        try {
            AsyncExport e(doc.get(), opts);
            e.add(file, pages);
            e.finish();
        } catch (const ExportError& e) {
            return e.message();
        }
        return {};
    }

    QTemporaryDir dir;
    std::unique_ptr<Document> doc;
    std::unique_ptr<CommandInterpreter> interp;
    QString err;
};

// (width, height) in points of each page of a PDF file, in order.
std::vector<QSizeF> pdfPageSizes(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll(); // binary: NULs must not end the text
    // Latin-1 maps each byte to exactly one character, so the regular expression runs over the raw
    // bytes of the file.
    const QString text = QString::fromLatin1(bytes.constData(), bytes.size());
    std::vector<QSizeF> out;
    // Matches each MediaBox whose origin is 0 0 and captures its width and height in points, in
    // the order they appear in the file.
    const QRegularExpression box(
        QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]"));
    for (auto it = box.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return out;
}

TEST_F(Export, BitmapSizeResolutionAndBackground) {
    struct Case {
        const char* file;
        int page;
        double dpi;
        const char* backcolor;
        QSize size;
        QRgb corner; // the page corner, outside the graph
    };
    // Sizes are page inches times dpi. Page 0 is 4 x 3 in, so 100 dpi gives 400 x 300 and 72 dpi
    // gives 288 x 216. Page 1 is 2 x 5 in, so 50 dpi gives 100 x 250. The PNG keeps a transparent
    // corner, but the JPEG with the same colour has no alpha channel and comes out opaque white.
    const Case cases[] = {
        {"a.png", 0, 100, "#ffffff00", {400, 300}, qRgba(0, 0, 0, 0)},
        {"a.jpg", 0, 100, "#ffffff00", {400, 300}, qRgb(255, 255, 255)},
        {"b.png", 1, 50, "#ff000080", {100, 250}, qRgb(255, 0, 0)},
        {"a.bmp", 0, 72, "#00ff0000", {288, 216}, qRgb(0, 255, 0)},
        {"A.TIFF", 1, 100, "blue", {200, 500}, qRgb(0, 0, 255)},
        {"a.xpm", 1, 20, "#ffffff00", {40, 100}, qRgb(255, 255, 255)},
    };
    const auto writable = QImageWriter::supportedImageFormats();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Compares the lower-cased suffix with what QImageWriter can write, so "A.TIFF" is looked
        // up as "tiff".
        if (!writable.contains(QFileInfo(c.file).suffix().toLower().toLatin1())) {
            // the format's plugin is missing: refused with the writer's reason
            EXPECT_TRUE(exportTo(path(c.file), {c.page}).contains("Unsupported image format"));
            EXPECT_FALSE(QFileInfo::exists(path(c.file)));
            continue;
        }
        ExportOptions opts;
        opts.bitmapdpi = c.dpi;
        opts.backcolor = QLatin1String(c.backcolor);
        // An empty message means success. A failed export ends the whole test here, not just this
        // case.
        ASSERT_EQ(exportTo(path(c.file), {c.page}, opts), QString());
        const QImage img(path(c.file));
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), c.size);
        if (QByteArray(c.file) != "a.xpm") // XPM keeps no resolution
            EXPECT_EQ(img.dotsPerMeterX(), int(c.dpi * 39.370079));
        const QColor corner = img.pixelColor(0, 0);
        const QColor want = QColor::fromRgba(c.corner);
        EXPECT_EQ(corner.alpha(), want.alpha());
        // A fully transparent pixel carries no meaningful colour, so the channels are compared
        // only when alpha is non-zero.
        if (want.alpha() != 0)
            for (auto [got, exp] : {std::pair{corner.red(), want.red()},
                                    {corner.green(), want.green()},
                                    {corner.blue(), want.blue()}})
                EXPECT_NEAR(got, exp, 3); // JPEG is lossy
    }
    // the plot itself is drawn: the PNG is not blank
    const QImage png(path("a.png"));
    // The PNG's corner is transparent, so any pixel with non-zero alpha must come from the graph
    // or its plot. The scan stops at the first such pixel.
    bool drawn = false;
    for (int y = 0; y < png.height() && !drawn; ++y)
        for (int x = 0; x < png.width() && !drawn; ++x)
            drawn = qAlpha(png.pixel(x, y)) != 0;
    EXPECT_TRUE(drawn);
}

TEST_F(Export, SeveralJobsRunTogetherAndFinishReportsTheFailure) {
    AsyncExport e(doc.get());
    // haveDone holds while no job is pending, and that includes a fresh exporter.
    EXPECT_TRUE(e.haveDone());
    // One job targets a directory that does not exist. The other four files must still be written.
    for (const char* name : {"j1.png", "j2.jpg", "j3.pdf", "missing/j4.png", "j5.bmp"})
        e.add(path(name), {0});
    // The failure comes out of finish, after all jobs have run, and not out of add.
    EXPECT_THROW(e.finish(), ExportError);
    EXPECT_TRUE(e.haveDone());
    EXPECT_NO_THROW(e.finish()); // the error was cleared
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{"j1.png", "j2.jpg", "j3.pdf", "j5.bmp"}));
}

TEST_F(Export, PdfAndPostscriptHoldEveryPageAtItsSize) {
    ASSERT_EQ(exportTo(path("two.pdf"), {0, 1}), QString());
    const auto sizes = pdfPageSizes(path("two.pdf"));
    // At 72 points per inch, page 0 (4 x 3 in) is 288 x 216 and page 1 (2 x 5 in) is 144 x 360.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_NEAR(sizes[0].width(), 288, 1);
    EXPECT_NEAR(sizes[0].height(), 216, 1);
    EXPECT_NEAR(sizes[1].width(), 144, 1);
    EXPECT_NEAR(sizes[1].height(), 360, 1);

    // The PDF checks above do not need Ghostscript. Without it, the PostScript and EPS checks
    // below are skipped.
    if (AsyncExport::ghostscript().isEmpty()) GTEST_SKIP() << "no Ghostscript";
    // The pages are in reverse order; below, only the page count is checked.
    ASSERT_EQ(exportTo(path("two.ps"), {1, 0}), QString());
    ASSERT_EQ(exportTo(path("one.eps"), {1}), QString());
    QFile ps(path("two.ps")), eps(path("one.eps"));
    ASSERT_TRUE(ps.open(QIODevice::ReadOnly));
    ASSERT_TRUE(eps.open(QIODevice::ReadOnly));
    const QByteArray pstext = ps.readAll();
    EXPECT_TRUE(pstext.startsWith("%!PS"));
    // %%Pages is the document-structuring comment that gives the page count.
    EXPECT_TRUE(pstext.contains("%%Pages: 2"));
    EXPECT_TRUE(eps.readLine().contains("EPSF"));
    // no temporary files are left beside the targets
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{"one.eps", "two.pdf", "two.ps"}));
}

// Whether a page rendered by Ghostscript from a PDF has a coloured pixel.
bool pdfHasColour(const QString& pdf) {
    // The PPM is written beside the PDF. -r30 renders at 30 dpi and -dSAFER limits Ghostscript's
    // file access.
    const QString ppm = pdf + ".ppm";
    QProcess gs;
    gs.start(AsyncExport::ghostscript(), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r30",
                                          "-sDEVICE=ppmraw", "-sOutputFile=" + ppm, pdf});
    // Waits for Ghostscript for up to 60 seconds.
    EXPECT_TRUE(gs.waitForFinished(60000));
    const QImage img(ppm);
    EXPECT_FALSE(img.isNull());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // A pixel counts as coloured when red differs from green or from blue by more than 40.
            // Grey pixels have equal channels, while a red line at (255, 0, 0) differs by 255.
            if (std::abs(c.red() - c.green()) > 40 || std::abs(c.red() - c.blue()) > 40)
                return true;
        }
    return false;
}

TEST_F(Export, PdfInGreyscaleWhenColourIsOff) {
    if (AsyncExport::ghostscript().isEmpty()) GTEST_SKIP() << "no Ghostscript";
    // At the 30 dpi render, a 4pt line is about 1.7 pixels wide, so the red line still covers
    // whole pixels.
    ASSERT_TRUE(run("Set('/p1/g/xy1/PlotLine/color', 'red')\n"
                    "Set('/p1/g/xy1/PlotLine/width', '4pt')"))
        << err.toStdString();
    ExportOptions grey;
    grey.color = false;
    // The same page is exported twice, once with the default options and once with colour off.
    ASSERT_EQ(exportTo(path("colour.pdf"), {0}), QString());
    ASSERT_EQ(exportTo(path("grey.pdf"), {0}, grey), QString());
    EXPECT_TRUE(pdfHasColour(path("colour.pdf")));
    EXPECT_FALSE(pdfHasColour(path("grey.pdf")));
}

// Markers of a large plot in one colour go into the PDF as dots: no
// transform and outline per marker.
TEST_F(Export, LargePlotMarkersAreDotsInPdf) {
    // 20000 x values spread over 0 to 100, with y computed per point. They go on a new third page,
    // page index 2.
    ASSERT_TRUE(run("SetDataRange('bx', 20000, (0, 100))\n"
                    "SetDataExpression('by', 'sin(bx/5) + 0.3*sin(bx*37.3)')\n"
                    "Add('page', name='p3', width='4in', height='3in')\n"
                    "Add('graph', widget='/p3', name='g')\n"
                    "Add('xy', widget='/p3/g', name='big', xData='bx', yData='by', "
                    "marker='circle')\n"))
        << err.toStdString();
    ASSERT_EQ(exportTo(path("big.pdf"), {2}), QString());
    const QByteArray content = pdfStreams(path("big.pdf"));
    // Counts PDF content operators: cm sets a transform, m starts a path and c draws a Bézier
    // curve. Few transforms means the markers are not placed one by one.
    EXPECT_LT(content.count(" cm\n"), 20);
    EXPECT_GT(content.count(" m\n"), 5000); // the dots, one short segment each
    EXPECT_EQ(content.count(" c\n"), 0);    // and no outline curves
}

TEST_F(Export, RefusedRequestsAndFailuresLeaveTheTargetAlone) {
    // keep.png holds three bytes that must survive the failed huge-resolution export below.
    QFile keep(path("keep.png"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("old");
    keep.close();
    // targets that are directories cannot be replaced by files
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken.pdf"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken.png"));
    ExportOptions huge;
    // At 90000 dpi, page 0 would be 360000 x 270000 pixels.
    huge.bitmapdpi = 90000;
    ExportOptions zero;
    zero.bitmapdpi = 0;
    struct Case {
        QString file;
        std::vector<int> pages;
        ExportOptions opts;
        const char* error;
    };
    // The document has only pages 0 and 1, so 2 and -1 are out of range. PNG and EPS take one page
    // each. missing/ does not exist, and the taken.* names are directories.
    const Case cases[] = {
        {path("a.svgz"), {0}, {}, "Unknown export file type"},
        {path("noext"), {0}, {}, "Unknown export file type"},
        {path("a.png"), {0, 1}, {}, "Only single page allowed for format"},
        {path("a.eps"), {0, 1}, {}, "Only single page allowed for format"},
        {path("a.png"), {2}, {}, "Page number 2 out of range"},
        {path("a.pdf"), {0, -1}, {}, "Page number -1 out of range"},
        {path("a.png"), {}, {}, "No pages to export"},
        {path("a.png"), {0}, zero, "Export resolution 0 is out of range"},
        {path("keep.png"), {0}, huge, "is too large to export"},
        {path("missing/a.png"), {0}, {}, "Cannot write"},
        {path("missing/a.pdf"), {0, 1}, {}, "Cannot write"},
        {path("taken.pdf"), {0, 1}, {}, "Cannot write"},
        {path("taken.png"), {0}, {}, "Cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString e = exportTo(c.file, c.pages, c.opts);
        EXPECT_TRUE(e.contains(QLatin1String(c.error))) << e.toStdString();
    }
    // nothing was written, not even a temporary file; the old file is as it was
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"keep.png", "taken.pdf", "taken.png"}));
    // The directory named like a PDF received nothing either.
    EXPECT_TRUE(QDir(path("taken.pdf")).isEmpty());
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), QByteArray("old"));
}

TEST_F(Export, CommandTakesAPageNumberOrListAndReportsErrors) {
    const QString one = path("one.pdf"), both = path("both.pdf"), png = path("c.png");
    // repr writes the path as a script string literal. page=1 exports only the 2 x 5 in page,
    // which is 144 points wide.
    EXPECT_TRUE(run(QStringLiteral("Export(%1, page=1)").arg(Value(one).repr())));
    // A list keeps its order: page 1 comes first (360 points high), then page 0 (216).
    EXPECT_TRUE(run(QStringLiteral("Export(%1, page=[1, 0], pdfdpi=72)").arg(Value(both).repr())));
    // With no page given, page 0 is exported: 4 x 3 in at 50 dpi gives 200 x 150 pixels, with
    // opaque white from backcolor.
    EXPECT_TRUE(run(QStringLiteral("Export(%1, dpi=50, backcolor='white')").arg(Value(png).repr())));
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    ASSERT_EQ(pdfPageSizes(one).size(), 1u);
    EXPECT_NEAR(pdfPageSizes(one)[0].width(), 144, 1);
    const auto sizes = pdfPageSizes(both);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_NEAR(sizes[0].height(), 360, 1);
    EXPECT_NEAR(sizes[1].height(), 216, 1);
    const QImage img(png);
    EXPECT_EQ(img.size(), QSize(200, 150));
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));

    // run returns false when the command fails, and the error text is appended to err.
    EXPECT_FALSE(run(QStringLiteral("Export(%1, page=[0, 1])").arg(Value(png).repr())));
    EXPECT_TRUE(err.contains("Only single page allowed for format")) << err.toStdString();
    err.clear();
    // A page number given as a string is refused as well, with some error text.
    EXPECT_FALSE(run(QStringLiteral("Export(%1, page='0')").arg(Value(png).repr())));
    EXPECT_FALSE(err.isEmpty());
}

TEST_F(Export, FormatsOfferedAreWritable) {
    QStringList exts;
    // Takes the first extension of each offered format.
    for (const auto& f : AsyncExport::getFormats())
        exts << f.first.front();
    QStringList sorted = exts;
    sorted.sort();
    // Formats must be offered sorted by their first extension.
    EXPECT_EQ(exts, sorted);
    for (const char* always : {"pdf", "png", "jpg", "bmp"})
        EXPECT_TRUE(exts.contains(always)) << always;
    // TIFF is offered exactly when Qt's image writer supports it, and EPS exactly when Ghostscript
    // was found.
    EXPECT_EQ(exts.contains("tiff"), QImageWriter::supportedImageFormats().contains("tiff"));
    EXPECT_EQ(exts.contains("eps"), !AsyncExport::ghostscript().isEmpty());
    // every offered format writes a page
    for (const QString& ext : exts)
        EXPECT_EQ(exportTo(dir.filePath("f." + ext), {1}), QString()) << ext.toStdString();
}

} // namespace
