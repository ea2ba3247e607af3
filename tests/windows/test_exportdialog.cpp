/*
 * Google Test suite that drives a main window's export dialog through its named child widgets and
 * static helpers. The fixture clears stored export choices, sets the export location setting and
 * opens a fresh window. Each dialog it builds swaps the error, overwrite and colour hooks so no
 * modal box appears, and records their texts instead. Tests set radio buttons and line edits, call
 * doExport, wait until exporting() is false, then read status() and the files written to a
 * per-test temporary directory. The last test calls the static file-name helper with no fixture.
 */
#include "testsupport.h"

#include "dialogs/exportdialog.h"
#include "document/document.h"
#include "setting/preferences.h"
#include "windows/consolewindow.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QThread>
#include <QValidator>

#include <gtest/gtest.h>

namespace {

class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The output directory is deleted and recreated so file listings only see what this test
        // writes.
        dir_ = QDir(testTempDir()).filePath(QStringLiteral("exportdialog"));
        QDir(dir_).removeRecursively();
        QDir().mkpath(dir_);
        // Removing these keys makes each dialog start from its first-use defaults, which the
        // format test checks as PDF, a single page and the document's name.
        for (const char* key : {"export_format", "export_page", "export_multipage", "export_overwrite"})
            settingdb().remove(QString::fromLatin1(key));
        settingdb().set(QStringLiteral("dirname_export_location"), QStringLiteral("doc"));
        window_ = MainWindow::CreateWindow();
    }
    void TearDown() override {
        // Tests change the document through console commands, so it is marked unmodified before
        // closing; posting DeferredDelete then destroys the window before the next test.
        window_->document()->setModified(false);
        window_->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Feeds a line to the window's console as if the user typed it.
    void run(const QString& line) { window_->console()->enterLine(line); }
    // a dialog for the window's document as if saved as plot.orx in dir_
    std::unique_ptr<ExportDialog> dialog(int currentPage = 0) {
        // The .orx path only supplies the base name and directory for default file names; the
        // lambda fixes which page counts as the one shown.
        auto d = std::make_unique<ExportDialog>(window_->document(), QDir(dir_).filePath("plot.orx"),
                                                [currentPage] { return currentPage; });
        d->showError = [this](QWidget*, const QString& text) { errors_ << text; };
        // Returning Cancel skips a file that already exists, which the page-list test relies on to
        // see only the new files written.
        d->askOverwrite = [this](QWidget*, const QString& base) {
            asked_ << base;
            return QMessageBox::Cancel;
        };
        return d;
    }
    // Finds a descendant by object name and records the name as a failure when it is absent.
    template <class T> static T* child(ExportDialog& d, const char* name) {
        T* w = d.findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // isHidden is used instead of isVisible because the dialog is never shown, so isVisible would
    // be false for every control.
    static bool shown(ExportDialog& d, const char* name) { return !child<QWidget>(d, name)->isHidden(); }
    static QStringList files(const QString& dir) {
        return QDir(dir).entryList(QDir::Files, QDir::Name);
    }
    // runs an export and waits for it; the status afterwards
    static QString exportNow(ExportDialog& d) {
        d.doExport();
        EXPECT_TRUE(waitFor([&] { return !d.exporting(); }));
        return d.status();
    }

    QString dir_;
    MainWindow* window_ = nullptr;
    QStringList errors_;
    QStringList asked_;
};

} // namespace

TEST_F(ExportDialogTest, FormatChoiceShowsItsControlsAndSetsTheExtension) {
    struct Case {
        const char* button;
        const char* format;
        bool bitmap, pdflike, quality, svg, multipage;
    };
    // Each row lists which control groups its format should make visible; only PDF enables the
    // multi-page box.
    const Case cases[] = {
        {"radioFormatPNG", "png", true, false, false, false, false},
        {"radioFormatJPG", "jpg", true, false, true, false, false},
        {"radioFormatSVG", "svg", false, false, false, true, false},
        {"radioFormatPDF", "pdf", false, true, false, false, true},
        {"radioFormatTIFF", "tiff", true, false, false, false, false},
    };
    auto d = dialog();
    // first use: PDF, a single page, the document's name in its directory
    EXPECT_EQ(d->format(), "pdf");
    EXPECT_EQ(child<QLineEdit>(*d, "editFileName")->text(), QDir(dir_).filePath("plot.pdf"));
    EXPECT_EQ(child<QLineEdit>(*d, "editPagePages")->text(), "1-1");
    // Choosing a format must also store it in the settings and swap the file name's extension,
    // e.g. plot.pdf becomes plot.png.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        child<QRadioButton>(*d, c.button)->setChecked(true);
        EXPECT_EQ(d->format(), c.format);
        EXPECT_EQ(settingdb().get("export_format").toStr(), c.format);
        EXPECT_EQ(child<QLineEdit>(*d, "editFileName")->text(),
                  QDir(dir_).filePath(QStringLiteral("plot.") + c.format));
        EXPECT_EQ(shown(*d, "exportDPI"), c.bitmap);
        EXPECT_EQ(shown(*d, "labelDPI"), c.bitmap);
        EXPECT_EQ(shown(*d, "exportAntialias"), c.bitmap);
        EXPECT_EQ(shown(*d, "exportBackgroundButton"), c.bitmap);
        EXPECT_EQ(shown(*d, "exportDPIPDF"), c.pdflike);
        EXPECT_EQ(shown(*d, "exportColor"), c.pdflike);
        EXPECT_EQ(shown(*d, "exportQuality"), c.quality);
        EXPECT_EQ(shown(*d, "exportDPISVG"), c.svg);
        EXPECT_EQ(shown(*d, "labelSVGTextAsText"), c.svg);
        EXPECT_EQ(child<QCheckBox>(*d, "checkMultiPage")->isEnabled(), c.multipage);
    }
    // the background chooser stores opaque colours by name, others with alpha
    for (const auto& [chosen, stored] : std::vector<std::pair<QColor, QString>>{
             {QColor(255, 0, 0), "#ff0000"}, {QColor(16, 32, 48, 128), "#10203080"}}) {
        // The stored name carries alpha last only when it is not opaque: (16,32,48,128) becomes
        // #10203080, while opaque red is #ff0000.
        d->chooseColor = [c = chosen](QWidget*, const QColor&) { return c; };
        child<QPushButton>(*d, "exportBackgroundButton")->click();
        EXPECT_EQ(settingdb().get("export_background").toStr(), stored);
    }
    // the choice is where the next dialog starts
    auto again = dialog();
    EXPECT_EQ(again->format(), "tiff");
}

TEST_F(ExportDialogTest, PageListIsValidatedAndParsed) {
    auto d = dialog();
    const QValidator* v = child<QLineEdit>(*d, "editPagePages")->validator();
    ASSERT_TRUE(v);
    struct Typed {
        const char* text;
        bool acceptable;
    };
    // The validator only checks syntax: single-dash ranges separated by commas, with spaces
    // allowed; empty text, a dangling dash, a doubled comma or a chained range are rejected.
    for (const Typed& t : {Typed{"1", true}, Typed{"1-3", true}, Typed{"1 - 2, 4", true},
                           Typed{"2,5-7,9", true}, Typed{"", false}, Typed{"a", false},
                           Typed{"1-", false}, Typed{"1,,2", false}, Typed{"-3", false},
                           Typed{"1-2-3", false}}) {
        QString s = QString::fromLatin1(t.text);
        int pos = 0;
        EXPECT_EQ(v->validate(s, pos) == QValidator::Acceptable, t.acceptable) << t.text;
    }

    struct Parsed {
        const char* text;
        int npages;
        std::vector<int> pages; // 0-based
        const char* error;
    };
    // Text is 1-based and the result is 0-based in typed order, so "1-2, 4" with 4 pages gives
    // 0,1,3. Page 0, an oversized number and a reversed range all fail instead of being clamped.
    const Parsed cases[] = {
        {"1-2, 4", 4, {0, 1, 3}, ""},
        {" 3 ,1", 3, {2, 0}, ""},
        {"2-2", 2, {1}, ""},
        {"0", 3, {}, "Error: pages out of range"},
        {"2-5", 4, {}, "Error: pages out of range"},
        {"99999999999999999999", 4, {}, "Error: pages out of range"},
        {"3-1", 4, {}, "Error: invalid list of pages"},
        {"1;2", 4, {}, "Error: invalid list of pages"},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto got = ExportDialog::parsePageList(QString::fromLatin1(c.text), c.npages, &error);
        EXPECT_EQ(error, c.error);
        // An empty expected error marks a case that must parse.
        if (*c.error == 0) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, c.pages);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

TEST_F(ExportDialogTest, TemplatesNameOneFilePerPageOrOneForAll) {
    // The document already has one page, so three additions make four; page 3 is then hidden.
    run(QStringLiteral("To('/'); Add('page'); Add('page'); Add('page')"));
    run(QStringLiteral("Set('/page3/hide', True)"));
    ASSERT_EQ(window_->document()->getNumberPages(), 4);
    auto d = dialog();
    child<QRadioButton>(*d, "radioFormatPNG")->setChecked(true);

    // all pages to PNG: one file a page from the multi-page template
    child<QRadioButton>(*d, "radioPageAll")->setChecked(true);
    // Exporting all pages to a bitmap switches to the two-digit marker template; hidden page 3 is
    // skipped, giving 01, 02 and 04.
    EXPECT_EQ(child<QLineEdit>(*d, "editFileName")->text(), QDir(dir_).filePath("plot_%PAGE00%.png"));
    EXPECT_EQ(exportNow(*d), "Exported 3 page(s)");
    EXPECT_EQ(files(dir_), QStringList({"plot_01.png", "plot_02.png", "plot_04.png"}));
    // The directory of a successful export is remembered in the settings.
    EXPECT_EQ(settingdb().get("dirname_export").toStr(), dir_);

    // a page list keeps only visible pages; existing files are asked about
    // (Cancel skips them)
    child<QRadioButton>(*d, "radioPagePages")->setChecked(true);
    // "1-3, 4" selects pages 1 to 4 and the hidden page 3 is dropped; the name has no extension,
    // so .png is added.
    child<QLineEdit>(*d, "editPagePages")->setText("1-3, 4");
    child<QLineEdit>(*d, "editFileName")->setText(QDir(dir_).filePath("list_%PAGE%_%PAGENAME%"));
    // Pre-creating page 1's file makes the overwrite hook fire, and its Cancel leaves 2 of the 3
    // pages exported.
    QFile::copy(QDir(dir_).filePath("plot_01.png"), QDir(dir_).filePath("list_1_page1.png"));
    EXPECT_EQ(exportNow(*d), "Exported 2 page(s)");
    EXPECT_EQ(asked_, QStringList{"list_1_page1.png"});
    EXPECT_TRUE(QFile::exists(QDir(dir_).filePath("list_2_page2.png")));
    EXPECT_TRUE(QFile::exists(QDir(dir_).filePath("list_4_page4.png")));
    EXPECT_FALSE(QFile::exists(QDir(dir_).filePath("list_3_page3.png")));

    // several files need a page marker; a bad list is reported, not exported
    child<QLineEdit>(*d, "editFileName")->setText(QDir(dir_).filePath("nomarker.png"));
    // These errors appear in status() right after doExport, and exporting() stays false, so no
    // export starts.
    d->doExport();
    EXPECT_EQ(d->status(), "Error: page name or number must be in filename");
    child<QLineEdit>(*d, "editFileName")->setText(QDir(dir_).filePath("x_%PAGE%.png"));
    child<QLineEdit>(*d, "editPagePages")->setText("2-9");
    d->doExport();
    EXPECT_EQ(d->status(), "Error: pages out of range");
    EXPECT_FALSE(d->exporting());

    // PDF with multiple pages in one file: the markers become "none"
    child<QRadioButton>(*d, "radioPageAll")->setChecked(true);
    // A multi-page PDF writes one file, so page markers are replaced by "none"; one /MediaBox per
    // page means 3 pages for the visible ones.
    child<QRadioButton>(*d, "radioFormatPDF")->setChecked(true);
    child<QCheckBox>(*d, "checkMultiPage")->setChecked(true);
    child<QLineEdit>(*d, "editFileName")->setText(QDir(dir_).filePath("book_%PAGE%.pdf"));
    EXPECT_EQ(exportNow(*d), "Exported 3 page(s)");
    QFile pdf(QDir(dir_).filePath("book_none.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll(); // binary: NULs must not end the text
    // fromLatin1 with an explicit size maps every byte, including NULs, so the whole file is
    // searched.
    EXPECT_EQ(QString::fromLatin1(bytes.constData(), bytes.size()).count(QStringLiteral("/MediaBox")), 3);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

TEST_F(ExportDialogTest, SinglePageIsTheShownOneAndFailuresAreReported) {
    run(QStringLiteral("To('/'); Add('page')"));
    // Page index 1 is the second page, and the single-page choice exports the page the dialog is
    // told is current.
    auto d = dialog(1);
    child<QRadioButton>(*d, "radioFormatSVG")->setChecked(true);
    child<QRadioButton>(*d, "radioPageSingle")->setChecked(true);
    // no extension: the format's is added
    child<QLineEdit>(*d, "editFileName")->setText(QDir(dir_).filePath("shown"));
    EXPECT_EQ(exportNow(*d), "Exported 1 page(s)");
    EXPECT_EQ(files(dir_), QStringList{"shown.svg"});

    // a directory that cannot be written to: the error box names the file
    const QString bad = QDir(dir_).filePath("no/such/dir/out.svg");
    child<QLineEdit>(*d, "editFileName")->setText(bad);
    exportNow(*d);
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].startsWith(QStringLiteral("Error exporting to file '%1'\n\n").arg(bad)))
        << errors_[0].toStdString();
}

TEST(ExportDialogNames, PageMarkersAreReplacedAndPageNamesStayInTheDirectory) {
    struct Case {
        const char* name;
        int page;
        const char* pagename;
        const char* expected;
    };
    // %PAGE% is the plain number and %PAGE00% and %PAGE000% pad to 2 and 3 digits. Slashes in a
    // page name become underscores, a name of ".." becomes "_", and a page name that contains a
    // marker is inserted literally.
    const Case cases[] = {
        {"/d/a_%PAGE%_%PAGE00%_%PAGE000%.png", 7, "p", "/d/a_7_07_007.png"},
        {"/d/%PAGENAME%.png", 1, "cover", "/d/cover.png"},
        {"/d/%PAGENAME%.png", 1, "../../etc/x", "/d/.._.._etc_x.png"},
        {"/d/%PAGENAME%/f.png", 1, "..", "/d/_/f.png"},
        {"/d/%PAGENAME%.png", 12, "%PAGE%", "/d/%PAGE%.png"}, // not substituted again
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportDialog::pageFileName(QString::fromUtf8(c.name), c.page, QString::fromUtf8(c.pagename)),
                  QString::fromUtf8(c.expected))
            << c.name << " " << c.pagename;
}
