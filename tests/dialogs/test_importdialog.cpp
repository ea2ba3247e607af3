// The import dialog and its text tabs: previews, imports that equal those of
// the import commands, the shared controls, and hostile files.
#include "dataimport/importbase.h"
#include "dataimport/importtestutil.h"
#include "dataimport/readcsv.h"
#include "dialogs/importdialog.h"
#include "dialogs/importtab.h"
#include "dialogs/importtabs_text.h"
#include "document/document.h"
#include "setting/preferences.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <functional>

namespace {

using importtest::call;
using importtest::contents;
using importtest::kw;

// Drives the import dialog through a fixture that builds it over a Document, writes test files
// into a per-test directory, and replaces the dialog's static warning handler and its per-dialog
// exception hook with recorders, so warnings_ and exceptions_ hold what a user would be shown.
// Tests find widgets by object name through child(), set a tab's fields and a filename, and
// compare the tab's preview text or CSV table with the bytes written. Each import is checked
// against the matching import command run on a second document, and must be a single undoable
// step. Further tests cover the tab guessed from an extension, encodings, reset, field errors, a
// probe tab added to the tab registry, and files whose preview must stop at their head.
struct Warning {
    QString title, text, details;
};

// Fixture shared by the tests below; it holds at most one dialog at a time in dlg_, and open()
// must run before child() or any helper that uses it.
class ImportDlg : public ::testing::Test {
public:
    // Looks a widget up by object name under the current dialog; a missing one is recorded as a
    // failure naming it, and nullptr is returned to the caller.
    template <class T> T* child(const char* name) {
        T* w = dlg_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }

protected:
    // Each test starts from an emptied directory, and the handler in place before is saved so
    // TearDown can put it back.
    void SetUp() override {
        dir_ = QDir(QDir(testTempDir()).filePath(QStringLiteral("importdialog")));
        dir_.removeRecursively();
        QDir().mkpath(dir_.path());
        // Removing the remembered tab keeps a tab chosen in an earlier test from deciding which
        // tab this test's dialog opens on.
        settingdb().remove(QStringLiteral("import_lasttab"));
        savedHandler_ = ImportDialog::warningHandler();
        ImportDialog::warningHandler() = [this](QWidget*, const QString& title,
                                                const QString& text, const QString& details) {
            warnings_.push_back({title, text, details});
        };
    }
    // The handler is restored before the dialog goes, so the static handler no longer refers to
    // this fixture once the test ends.
    void TearDown() override {
        ImportDialog::warningHandler() = savedHandler_;
        dlg_.reset();
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    // Writes the bytes to a file in the test directory and returns its full path; a failure to
    // open is recorded, but the path is still returned.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }
    // make_unique builds the new dialog before the old one in dlg_ is destroyed, so a reference
    // from an earlier open() is left dangling after this call.
    ImportDialog& open(Document& doc) {
        dlg_ = std::make_unique<ImportDialog>(&doc);
        dlg_->showException = [this](QWidget*, const ExceptHook::ExceptionInfo& info) {
            exceptions_ << info.value;
        };
        return *dlg_;
    }
    void selectTab(int i) { child<QTabWidget>("methodtab")->setCurrentIndex(i); }
    int tabIndex() { return child<QTabWidget>("methodtab")->currentIndex(); }
    QString text(const char* name) { return child<QPlainTextEdit>(name)->toPlainText(); }
    // Flattens the CSV preview table into one string per row, cells joined by '|'; an absent item
    // reads as an empty cell.
    QStringList tableRows() {
        auto* t = child<QTableWidget>("csvpreviewtable");
        QStringList rows;
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < t->columnCount(); ++c)
                cells << (t->item(r, c) ? t->item(r, c)->text() : QString());
            // Trailing empty cells are dropped so rows narrower than the widest one compare
            // without padding, e.g. cells "y", "3", "" become "y|3".
            while (!cells.isEmpty() && cells.back().isEmpty())
                cells.removeLast();
            // Inner empty cells are kept, so a row with a blank first field reads "|3".
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    }

    // Directory importdialog under testTempDir(), emptied and remade by SetUp.
    QDir dir_;
    std::unique_ptr<ImportDialog> dlg_;
    // Every warning passed to the handler, in order; successful imports are expected to leave it
    // empty.
    std::vector<Warning> warnings_;
    // The value of each exception report sent through showException.
    QStringList exceptions_;
    // The handler in place before SetUp, restored by TearDown.
    std::function<void(QWidget*, const QString&, const QString&, const QString&)> savedHandler_;
};

TEST_F(ImportDlg, FormTabsAndFilters) {
    Document doc;
    ImportDialog& d = open(doc);
    for (const char* name : {"filenameedit", "browsebutton", "clipbutton", "encodingcombo",
                             "linkcheckbox", "prefixcombo", "suffixcombo", "tagcombo", "buttonBox"})
        EXPECT_TRUE(d.findChild<QWidget*>(QString::fromLatin1(name))) << name;
    auto* tabs = child<QTabWidget>("methodtab");
    ASSERT_GE(tabs->count(), 4);
    // The ampersands mark each tab's keyboard mnemonic in its text.
    EXPECT_EQ((QStringList{tabs->tabText(0), tabs->tabText(1), tabs->tabText(2), tabs->tabText(3)}),
              (QStringList{"&Standard", "CS&V", "&2D", "&ND"}));
    EXPECT_EQ(d.browseFilters().mid(0, 3),
              (QStringList{"All files (*)", "Text data (*.dat *.txt)", "CSV files (*.csv *.tsv)"}));
    EXPECT_EQ(child<QComboBox>("encodingcombo")->currentText(), "utf_8");
    EXPECT_TRUE(child<QCheckBox>("linkcheckbox")->isChecked());
    EXPECT_EQ(child<QComboBox>("prefixcombo")->itemText(1), "$FILENAME");

    // the help buttons open their forms
    for (auto [tab, button] : {std::pair{0, "helpbutton"}, std::pair{1, "csvhelpbutton"}}) {
        selectTab(tab);
        child<QPushButton>(button)->click();
        QDialog* help = nullptr;
        // The help form is found among the dialog's child dialogs by the helptext widget it holds,
        // as the click gives no handle to it.
        for (QDialog* dl : d.findChildren<QDialog*>())
            if (dl->findChild<QWidget*>("helptext")) help = dl;
        ASSERT_TRUE(help) << button;
        EXPECT_TRUE(help->isVisible());
        help->close();
        // Pending deferred deletions are processed, so a form deleted on close is gone before the
        // next button's search.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // every encoding offered is one the readers take
    const QString f = write("enc.dat", "1 2\n");
    // Reads up to 100 of the file with each offered encoding name; a name the reader did not
    // accept would throw.
    for (const QString& enc : textEncodings())
        EXPECT_NO_THROW(readTextFileHead(f, enc, 100)) << enc.toStdString();

    // the tab chosen last is where the next dialog opens
    selectTab(3);
    // Selecting the tab stores its index in the settings at once, with no import needed.
    EXPECT_EQ(settingdb().get("import_lasttab").toInt(), 3);
    Document doc2;
    // The new dialog replaces d and reads import_lasttab as it is built.
    open(doc2);
    EXPECT_EQ(tabIndex(), 3);
}

// Each tab previews a small file and imports the datasets its command makes.
TEST_F(ImportDlg, EachTabImportsWhatItsCommandImports) {
    // One row of the table: the tab, the file and its bytes, the fields to set, and the command
    // with the arguments and keywords that should give the same datasets.
    struct Case {
        int tab;
        const char* file;
        QByteArray data;
        std::function<void(ImportDlg&)> setup;
        const char* command;
        ValueList extraArgs;
        ValueDict kwargs;
        // Text tabs show these small files verbatim in this widget; for the CSV tab it is null and
        // the table rows are compared instead.
        const char* preview; // widget showing the head of the file, or the CSV table:
        QStringList table;
        // How the preview widget, or the table rows joined by newlines, must begin after the
        // import, with expected the number of datasets made.
        const char* resultStart;
        int expected;
    };
    const Case cases[] = {
        {0, "std.dat", "# header\ntime value\n1 2\n3 4\n5 abc\n",
         [](ImportDlg& t) { t.child<QLineEdit>("descriptoredit")->setText("x y"); }, "ImportFile",
         {Value("x y")}, kw({{"linked", true}, {"ignoretext", true}}), "previewedit", {},
         "1 conversions failed for dataset \"y\"\n\nImported data for datasets:\nx: ", 2},
        {1, "tab.csv", "a,+-,b(text)\n1,0.1,p\n3,0.2,q\n", {}, "ImportFileCSV", {},
         kw({{"linked", true}}), nullptr, {"a|+-|b(text)", "1|0.1|p", "3|0.2|q"},
         "Imported data for datasets:", 2},
        {1, "opts.csv", "x;y\nunit;unit\n1,5;2\n;3\nabc;4\n",
         [](ImportDlg& t) {
             t.child<QComboBox>("csvdelimitercombo")->setEditText(";");
             // European corresponds to numericlocale de_DE and "1st row" to headermode 1st, so
             // "1,5" is read with a decimal comma as the command would.
             t.child<QComboBox>("csvlocalecombo")->setCurrentText("European");
             t.child<QComboBox>("csvheadermodecombo")->setCurrentText("1st row");
             t.child<QSpinBox>("csvignorehdrspin")->setValue(1);
             t.child<QCheckBox>("csvblanksdatacheck")->setChecked(true);
         },
         "ImportFileCSV", {},
         kw({{"linked", true},
             {"delimiter", ";"},
             {"numericlocale", "de_DE"},
             {"headermode", "1st"},
             {"headerignore", 1},
             {"blanksaredata", true}}),
         nullptr, {"x|y", "unit|unit", "1,5|2", "|3", "abc|4"}, "Imported data for datasets:", 2},
        {1, "rows.csv", "skip\nx, 1, 2\ny, 3\n",
         [](ImportDlg& t) {
             // Rows, the top-ignore count and the whitespace box correspond to readrows,
             // rowsignore 1 and skipwhitespace in the command's keywords.
             t.child<QComboBox>("csvdirectioncombo")->setCurrentText("Rows");
             t.child<QSpinBox>("csvignoretopspin")->setValue(1);
             t.child<QCheckBox>("csvskipwhitespacecheck")->setChecked(true);
         },
         "ImportFileCSV", {},
         kw({{"linked", true}, {"readrows", true}, {"rowsignore", 1}, {"skipwhitespace", true}}),
         nullptr, {"skip", "x|1|2", "y|3"}, "Imported data for datasets:", 2},
        {2, "img.txt", "1 2\n3 4\n\n5 6\n7 8\n",
         [](ImportDlg& t) {
             // The comma-separated names become the list p, q passed as the command's second
             // argument; x range 0 to 10 becomes the tuple xrange.
             t.child<QLineEdit>("twod_datasetsedit")->setText("p, q");
             t.child<QLineEdit>("twod_xminedit")->setText("0");
             t.child<QLineEdit>("twod_xmaxedit")->setText("10");
             t.child<QLineEdit>("twod_yminedit")->setText("1"); // no maximum: no y range
             t.child<QCheckBox>("twod_transposecheck")->setChecked(true);
         },
         "ImportFile2D", {Value::list({Value("p"), Value("q")})},
         kw({{"linked", true},
             {"xrange", Value::tuple({Value(0.0), Value(10.0)})},
             {"transpose", true}}),
         "twod_previewedit", {}, "Successfully read datasets:\np: ", 2},
        {2, "img.csv", "1,5;2\n3;4\n",
         [](ImportDlg& t) {
             t.child<QLineEdit>("twod_datasetsedit")->setText("m");
             // Choosing csv mode makes the delimiter and European locale apply, matching mode,
             // csvdelimiter and csvlocale de_DE.
             t.child<QComboBox>("twod_modecombo")->setCurrentText("csv");
             t.child<QComboBox>("twod_csvdelimitercombo")->setEditText(";");
             t.child<QComboBox>("twod_csvlocalecombo")->setCurrentText("European");
         },
         "ImportFile2D", {Value("m")},
         kw({{"linked", true}, {"mode", "csv"}, {"csvdelimiter", ";"}, {"csvlocale", "de_DE"}}),
         "twod_previewedit", {}, "Successfully read datasets:\nm: ", 1},
        {3, "cube.txt", "1 2\n3 4\n\n5 6\n7 8\n",
         [](ImportDlg& t) {
             t.child<QLineEdit>("nd_datasetedit")->setText("cube");
             // The shape text 2x4 becomes the tuple (2, 4), which the eight numbers in the file
             // fill exactly.
             t.child<QComboBox>("nd_shapecombo")->setEditText("2x4");
         },
         "ImportFileND", {Value("cube")},
         kw({{"linked", true}, {"shape", Value::tuple({Value(2), Value(4)})}}), "nd_previewedit",
         {}, "Successfully read:\ncube: ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Each case gets its own file, named by the case.
        const QString file = write(QString::fromLatin1(c.file), c.data);
        Document doc;
        ImportDialog& d = open(doc);
        selectTab(c.tab);
        if (c.setup) c.setup(*this);
        d.setFilename(file);
        // A valid preview is what enables import; the checks below would mean nothing if it were
        // off.
        ASSERT_TRUE(d.importEnabled());
        if (c.preview)
            EXPECT_EQ(text(c.preview), QString::fromUtf8(c.data));
        else
            EXPECT_EQ(tableRows(), c.table);
        d.doImport();
        EXPECT_TRUE(warnings_.empty());

        // A separate document filled by the command gives the expected contents; contents()
        // renders both as text to compare.
        Document cmddoc;
        CommandInterface ci(&cmddoc);
        // The file path is always the first positional argument, followed by the case's extraArgs.
        ValueList args{Value(file)};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        call(ci, c.command, args, c.kwargs);
        EXPECT_EQ(contents(doc), contents(cmddoc));
        ASSERT_EQ(int(doc.datasetNames().size()), c.expected);
        // Each dataset must be linked to the file's absolute path, since the dialog's link box is
        // checked by default.
        for (const QString& name : doc.datasetNames()) {
            auto ds = doc.findData(name);
            ASSERT_TRUE(ds->linked) << name.toStdString();
            EXPECT_EQ(ds->linked->filename(), QFileInfo(file).absoluteFilePath());
        }
        const QString result = c.preview ? text(c.preview) : tableRows().join('\n');
        EXPECT_TRUE(result.startsWith(QString::fromUtf8(c.resultStart))) << result.toStdString();
        // Only the Standard and CSV tabs are expected to end their report with the linked-file
        // note.
        if (c.tab < 2)
            EXPECT_TRUE(result.endsWith(QStringLiteral("Datasets were linked to file \"%1\"")
                                            .arg(QFileInfo(file).absoluteFilePath())))
                << result.toStdString();
        // one undoable step
        ASSERT_EQ(doc.undoHistory().size(), 1u);
        // Undoing that single step must remove every dataset the import made.
        doc.undoOperation();
        EXPECT_TRUE(doc.datasetNames().isEmpty());
    }
}

TEST_F(ImportDlg, ClipboardIsNeverLinkedAndThePreviewFollowsIt) {
    // The text is set before the click, which is when the dialog reads the clipboard.
    QApplication::clipboard()->setText("1 2\n3 4\n");
    Document doc;
    ImportDialog& d = open(doc);
    selectTab(0);
    child<QPushButton>("clipbutton")->click();
    // "{clipboard}" is the filename the dialog reports for data taken from the clipboard.
    EXPECT_EQ(d.filename(), "{clipboard}");
    EXPECT_EQ(text("previewedit"), "1 2\n3 4\n");
    ASSERT_TRUE(d.importEnabled());
    // Linking is still requested, yet the datasets below must come out unlinked and the preview
    // must not mention linking.
    ASSERT_TRUE(child<QCheckBox>("linkcheckbox")->isChecked());
    child<QComboBox>("prefixcombo")->setEditText("c_");
    d.doImport();
    // With prefix c_ and no descriptor the two columns come out as c_1 and c_2, each holding one
    // column's values.
    EXPECT_EQ(contents(doc), "c_1=[1.0, 3.0]\nc_2=[2.0, 4.0]");
    for (const QString& name : doc.datasetNames())
        EXPECT_FALSE(doc.findData(name)->linked) << name.toStdString();
    EXPECT_FALSE(text("previewedit").contains("linked"));

    // Changing the clipboard while it is the source refreshes the preview with no further click.
    QApplication::clipboard()->setText("5 6 7\n");
    EXPECT_EQ(text("previewedit"), "5 6 7\n");
}

TEST_F(ImportDlg, TabGuessedFromTheExtension) {
    // Each path, the extension fileExtension must give, and the tab guessTab must select.
    const struct {
        const char* file;
        const char* ext;
        int tab; // -1: stays where it was
    } cases[] = {
        {"/d/data.csv.gz", ".csv", 1}, {"/d/DATA.CSV", ".csv", 1},  {"x.tsv.bz2.gz", ".tsv", 1},
        {"b.dat", ".dat", 0},          {"c.txt.bz2", ".txt", 0},    {"e.unknown", ".unknown", -1},
        {"noext", "", -1},             {"/d/.hidden", "", -1},       {"archive.gz", "", -1},
    };
    Document doc;
    ImportDialog& d = open(doc);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Extensions are lowercased and a trailing .gz or .bz2 is looked past: x.tsv.bz2.gz gives
        // .tsv, while archive.gz, a name starting with a dot, or one with no dot gives empty.
        EXPECT_EQ(ImportDialog::fileExtension(c.file), c.ext);
        // Each case starts on tab 2, so an extension no tab takes shows as no move.
        selectTab(2);
        d.guessTab(c.file);
        EXPECT_EQ(tabIndex(), c.tab < 0 ? 2 : c.tab);
    }
    // a tab-separated file sets the CSV delimiter
    child<QComboBox>("csvdelimitercombo")->setEditText(",");
    // A .tsv file sets the CSV delimiter to {tab}, replacing the comma typed above.
    d.guessTab("t.tsv");
    EXPECT_EQ(child<QComboBox>("csvdelimitercombo")->currentText(), "{tab}");

    // browsing guesses too, and remembers the filter
    const QString file = write("pick.csv", "a\n1\n");
    selectTab(0);
    QStringList offered;
    // Stands in for the file dialog: it checks the title, keeps the offered filters, chooses the
    // third (the CSV filter) through selected and returns the file.
    d.chooseFile = [&](QWidget*, const QString& title, const QString&, const QStringList& filters,
                       QString* selected) {
        EXPECT_EQ(title, "Browse data file");
        offered = filters;
        *selected = filters[2];
        return file;
    };
    d.browse();
    EXPECT_EQ(d.filename(), file);
    // The chosen file's .csv extension moves the dialog to the CSV tab.
    EXPECT_EQ(tabIndex(), 1);
    EXPECT_TRUE(d.importEnabled());
    // The filter chosen in the browse stub is stored under import_filterbrowse.
    EXPECT_EQ(settingdb().get("import_filterbrowse").toStr(), offered.value(2));
}

TEST_F(ImportDlg, EmptyEncodingStopsThePreview) {
    const QString file = write("enc.dat", "caf\xc3\xa9 1\n");
    Document doc;
    ImportDialog& d = open(doc);
    selectTab(0);
    d.setFilename(file);
    EXPECT_EQ(text("previewedit"), QString::fromUtf8("caf\xc3\xa9 1\n"));
    ASSERT_TRUE(d.importEnabled());

    auto* enc = child<QComboBox>("encodingcombo");
    // With an empty encoding the preview is not refreshed: switching to a missing file keeps the
    // old text and import stays enabled.
    enc->setEditText("");
    d.setFilename(path("missing.dat"));
    EXPECT_EQ(text("previewedit"), QString::fromUtf8("caf\xc3\xa9 1\n"));
    EXPECT_TRUE(d.importEnabled());

    enc->setEditText("utf_8"); // now the missing file is previewed
    // Reading the missing file now gives an empty preview and disables import.
    EXPECT_EQ(text("previewedit"), "");
    EXPECT_FALSE(d.importEnabled());
    d.setFilename(file);
    // latin_1 maps each byte to one character, so the file's multi-byte sequence previews as
    // separate characters.
    enc->setEditText("latin_1");
    EXPECT_EQ(text("previewedit"), QString::fromUtf8("caf\xc3\x83\xc2\xa9 1\n"));
    // An encoding name the readers do not know disables import.
    enc->setEditText("no_such_codec");
    EXPECT_FALSE(d.importEnabled());
}

TEST_F(ImportDlg, FilenameInPrefixAndSuffixTagsAndReset) {
    // The space in the name shows how $FILENAME is cleaned.
    const QString file = write("my data.dat", "1 2\n");
    Document doc;
    ImportDialog& d = open(doc);
    selectTab(0);
    d.setFilename(file);
    child<QLineEdit>("descriptoredit")->setText("x y");
    child<QComboBox>("prefixcombo")->setEditText("$FILENAME_");
    child<QComboBox>("suffixcombo")->setEditText("_$FILENAME");
    // Tags are split on runs of spaces or tabs, so leading and trailing blanks add no empty tag.
    child<QComboBox>("tagcombo")->setEditText(" t1  t2\tt3 ");
    d.doImport();
    // $FILENAME is replaced by the cleaned base name my_data, so descriptor x gives
    // my_data_x_my_data.
    EXPECT_EQ(doc.datasetNames(), (QStringList{"my_data_x_my_data", "my_data_y_my_data"}));
    // Directory and last extension are dropped and '-', ' ' and '.' become '_': /a/b-c d.e.txt
    // gives b_c_d_e.
    EXPECT_EQ(ImportDialog::cleanedBaseName("/a/b-c d.e.txt"), "b_c_d_e");
    const auto tags = doc.findData("my_data_x_my_data")->tags;
    QStringList tagList(tags.begin(), tags.end());
    tagList.sort();
    EXPECT_EQ(tagList, (QStringList{"t1", "t2", "t3"}));
    // the file joins the name history, remembered for the next dialog
    EXPECT_EQ(child<QComboBox>("filenameedit")->itemText(0), file);

    Document doc2;
    ImportDialog& next = open(doc2); // d is gone
    // The new dialog offers the file from the history kept by the last one, while its own filename
    // starts empty.
    EXPECT_EQ(child<QComboBox>("filenameedit")->itemText(0), file);
    EXPECT_EQ(next.filename(), "");

    // Reset
    selectTab(0);
    next.setFilename(file);
    ASSERT_TRUE(next.importEnabled());
    child<QLineEdit>("descriptoredit")->setText("x y");
    child<QComboBox>("prefixcombo")->setEditText("p");
    child<QComboBox>("suffixcombo")->setEditText("s");
    child<QCheckBox>("linkcheckbox")->setChecked(false);
    child<QComboBox>("encodingcombo")->setEditText("latin_1");
    child<QCheckBox>("blockcheckbox")->setChecked(true);
    // doReset clears the filename, descriptor, prefix and suffix, and puts back encoding utf_8,
    // linking on and block reading off.
    next.doReset();
    EXPECT_EQ(next.filename(), "");
    EXPECT_EQ(child<QComboBox>("encodingcombo")->currentText(), "utf_8");
    EXPECT_TRUE(child<QCheckBox>("linkcheckbox")->isChecked());
    EXPECT_EQ(child<QComboBox>("prefixcombo")->currentText(), "");
    EXPECT_EQ(child<QComboBox>("suffixcombo")->currentText(), "");
    EXPECT_EQ(child<QLineEdit>("descriptoredit")->text(), "");
    EXPECT_FALSE(child<QCheckBox>("blockcheckbox")->isChecked());
    // With no filename left, import is disabled.
    EXPECT_FALSE(next.importEnabled());
}

// What each tab says when its own fields cannot be used; the document stays
// as it was.
TEST_F(ImportDlg, FieldErrorsAreShownInTheTab) {
    const QString file = write("grid.txt", "1 2\n3 4\n");
    // Each case sets fields one tab rejects; the message, matched exactly, replaces that tab's
    // preview, with no warning and no change to the document.
    const struct {
        int tab;
        std::function<void(ImportDlg&)> setup;
        const char* widget;
        const char* message;
    } cases[] = {
        {0, [](ImportDlg& t) { t.child<QLineEdit>("descriptoredit")->setText("+- ,"); },
         "previewedit", "Cannot interpret descriptor"},
        {0, [](ImportDlg& t) { t.child<QLineEdit>("descriptoredit")->setText("x `` y"); },
         "previewedit", "Cannot interpret descriptor"},
        {2, [](ImportDlg& t) { t.child<QLineEdit>("twod_datasetsedit")->setText(" , "); },
         "twod_previewedit", "At least one dataset needs to be given"},
        {2,
         [](ImportDlg& t) {
             t.child<QLineEdit>("twod_datasetsedit")->setText("a");
             t.child<QComboBox>("twod_modecombo")->setCurrentText("csv");
             // Two characters as delimiter are refused before any reading.
             t.child<QComboBox>("twod_csvdelimitercombo")->setEditText(";;");
         },
         "twod_previewedit", "Delimiters must be single characters"},
        {2, [](ImportDlg& t) { t.child<QLineEdit>("twod_datasetsedit")->setText("a b"); },
         "twod_previewedit", "Error importing datasets:\n No data could be imported for dataset"},
        {3, [](ImportDlg& t) { t.child<QLineEdit>("nd_datasetedit")->setText("  "); },
         "nd_previewedit", "A dataset name should be given"},
        {3,
         [](ImportDlg& t) {
             t.child<QLineEdit>("nd_datasetedit")->setText("a");
             // A shape entry that is not an integer is refused.
             t.child<QComboBox>("nd_shapecombo")->setEditText("2;two");
         },
         "nd_previewedit", "Shape entries should be integers"},
        {3,
         [](ImportDlg& t) {
             t.child<QLineEdit>("nd_datasetedit")->setText("a");
             t.child<QComboBox>("nd_shapecombo")->setEditText(" x ,");
         },
         "nd_previewedit", "No shape entries given"},
        {3,
         [](ImportDlg& t) {
             t.child<QLineEdit>("nd_datasetedit")->setText("a");
             // A shape of 3 cannot hold the four numbers in grid.txt, so the failure comes from
             // importing itself.
             t.child<QComboBox>("nd_shapecombo")->setEditText("3");
         },
         "nd_previewedit", "Error importing datasets:\n Could not convert data to n-D matrix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Document doc;
        ImportDialog& d = open(doc);
        selectTab(c.tab);
        d.setFilename(file);
        c.setup(*this);
        // An import refused on its fields puts its error in the tab and leaves the document with
        // no undo step.
        d.doImport();
        EXPECT_EQ(text(c.widget), c.message);
        EXPECT_TRUE(doc.datasetNames().isEmpty());
        EXPECT_FALSE(doc.canUndo());
        EXPECT_TRUE(warnings_.empty());
    }
}

TEST_F(ImportDlg, CsvDelimitersMustBeOneCharacter) {
    const QString file = write("semi.csv", "a;b\n1;2\n");
    Document doc;
    ImportDialog& d = open(doc);
    selectTab(1);
    d.setFilename(file);
    // After {tab} and {space} are read as names, delimiter and quote must each be one character;
    // an empty entry or two characters disables import.
    const struct {
        const char* delimiter;
        const char* quote;
        bool ok;
    } cases[] = {
        {";", "\"", true},   {"{tab}", "'", true}, {"{space}", "\"", true}, {";;", "\"", false},
        {"", "\"", false},   {";", "", false},     {";", "''", false},      {"\xc2\xa7", "\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delimiter);
        child<QComboBox>("csvdelimitercombo")->setEditText(QString::fromUtf8(c.delimiter));
        child<QComboBox>("csvtextdelimitercombo")->setEditText(QString::fromUtf8(c.quote));
        EXPECT_EQ(d.importEnabled(), c.ok);
        // A refused combination leaves the preview table empty.
        if (!c.ok) EXPECT_EQ(tableRows(), QStringList());
    }
    child<QComboBox>("csvdelimitercombo")->setEditText(";");
    child<QComboBox>("csvtextdelimitercombo")->setEditText("\"");
    EXPECT_EQ(tableRows(), (QStringList{"a|b", "1|2"}));

    // more than ten rows: ten and a row "..."
    QByteArray rows;
    // Twelve rows, of which the preview shows rows 0 to 9 and then one row of "...", 11 rows in
    // all.
    for (int i = 0; i < 12; ++i)
        rows += QByteArray::number(i) + ";x\n";
    d.setFilename(write("rows.csv", rows));
    const QStringList shown = tableRows();
    ASSERT_EQ(shown.size(), 11);
    EXPECT_EQ(shown[9], "9|x");
    EXPECT_EQ(shown[10], "...");
}

TEST_F(ImportDlg, ReadErrorsAreWarnings) {
    Document doc;
    ImportDialog& d = open(doc);
    selectTab(0);
    const QString file = write("gone.dat", "1 2\n");
    d.setFilename(file);
    ASSERT_TRUE(d.importEnabled());
    // The file is removed after the preview enabled import, so the read fails only in doImport and
    // is reported as a warning naming the file.
    QFile::remove(file);
    d.doImport();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].title, "Orlix");
    EXPECT_EQ(warnings_[0].text, "Could not read file");
    EXPECT_TRUE(warnings_[0].details.contains("gone.dat"));
    EXPECT_TRUE(doc.datasetNames().isEmpty());

    // a CSV field beyond the reader's limit is the reader's error, as a warning
    warnings_.clear();
    selectTab(1);
    // A quoted field of fieldLimit + 10 characters exceeds the CSV reader's limit.
    d.setFilename(write("wide.csv", "a\n\"" + QByteArray(ReadCSV::fieldLimit + 10, 'x') + "\"\n"));
    d.doImport();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].text.contains("field larger than field limit")) << warnings_[0].text.toStdString();
    EXPECT_TRUE(doc.datasetNames().isEmpty());
    // Both failures are warnings; none goes to the exception report.
    EXPECT_TRUE(exceptions_.isEmpty());
}

// A tab of the test's own, registered after the others, to drive the
// dialog's side of the interface.
class ProbeTab : public ImportTab {
public:
    using ImportTab::ImportTab;
    QString formName() const override { return QStringLiteral("probe"); }
    QStringList extensions() const override { return {QStringLiteral(".dat")}; }
    QString filterLabel() const override { return QStringLiteral("Probe files"); }
    void reset() override {}
    // Records the filename it was asked to preview and always reports success.
    bool doPreview(const QString& f, const QString&, const QString&) override {
        previewed = f;
        return true;
    }
    // Records the request, then throws according to fail: an ImportingError for 1, a
    // std::logic_error for 2, nothing otherwise.
    void doImport(const ImportRequest& r) override {
        request = r;
        if (fail == 1) throw ImportingError(QStringLiteral("bad bytes"));
        if (fail == 2) throw std::logic_error("broken");
    }
    // The dialog's import button follows this answer.
    bool okToImport() const override { return agree; }
    // Records the extension guessTab hands to the tab.
    void useFiletype(const QString& ext) override { used = ext; }
    QString previewed, used;
    ImportRequest request;
    // 0 imports without error; 1 and 2 choose the exception doImport throws.
    int fail = 0;
    bool agree = true;

protected:
    // Builds no widgets; the probe has no form of its own.
    void loadUi() override {}
};

TEST_F(ImportDlg, TabsDriveImportThroughTheInterface) {
    // Registered after the built-in tabs, so the dialog built next has the probe as its last tab.
    importTabRegistry().push_back(
        {QStringLiteral("Probe"), [](QWidget* p) -> ImportTab* { return new ProbeTab(p); }});
    // Removes the probe at scope exit, even when an ASSERT returns early, so later dialogs are
    // built without it.
    struct Unregister {
        ~Unregister() { importTabRegistry().pop_back(); }
    } unregister;
    Document doc;
    ImportDialog& d = open(doc);
    auto* probe = dynamic_cast<ProbeTab*>(d.tabs().back());
    ASSERT_TRUE(probe);
    EXPECT_EQ(d.browseFilters().back(), "Probe files (*.dat)");

    // the last tab that takes an extension wins
    d.guessTab("x.DAT.gz");
    EXPECT_EQ(d.currentTab(), probe);
    EXPECT_EQ(probe->used, ".dat");

    const QString file = write("probe.dat", "");
    // Moves into the test directory so the relative name probe.dat resolves, and moves back at
    // scope exit.
    struct InDir {
        QString was = QDir::currentPath();
        explicit InDir(const QString& dir) { QDir::setCurrent(dir); }
        ~InDir() { QDir::setCurrent(was); }
    } indir(dir_.path());
    // The tab is handed the name as given; only the import request gets the absolute path.
    d.setFilename("probe.dat");
    EXPECT_EQ(probe->previewed, "probe.dat");
    EXPECT_TRUE(d.importEnabled());
    probe->agree = false;
    // The signal makes the dialog ask okToImport again, turning the import button off.
    Q_EMIT probe->sigOptionsChanged();
    EXPECT_FALSE(d.importEnabled());

    child<QComboBox>("tagcombo")->setEditText("a b");
    child<QComboBox>("encodingcombo")->setEditText("latin_1");
    d.doImport();
    EXPECT_EQ(probe->request.document, &doc);
    EXPECT_EQ(probe->request.filename, QFileInfo(file).absoluteFilePath()); // made absolute
    EXPECT_TRUE(probe->request.linked);
    EXPECT_EQ(probe->request.encoding, "latin_1");
    // The tag text "a b" reaches the tab split into two tags.
    EXPECT_EQ(probe->request.tags, (QStringList{"a", "b"}));
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(exceptions_.isEmpty());

    // a reader's error is a warning, anything else the exception report
    probe->fail = 1;
    d.doImport();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].text, "Could not read file");
    EXPECT_EQ(warnings_[0].details, "bad bytes");
    probe->fail = 2;
    d.doImport();
    // Still one warning: the logic_error went to the exception report instead.
    EXPECT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(exceptions_, QStringList{"broken"});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr); // the busy cursor went
}

// Previews read only the head of a file, whatever it holds.
TEST_F(ImportDlg, HostileFilesPreviewOnlyTheirHead) {
    // a sparse file of 4 GB: reading it whole would take the memory and time
    const QString huge = path("huge.dat");
    {
        // The file holds 25 lines of "1 2" and is then extended to 4 << 30 = 4294967296 bytes, the
        // rest reading as zero bytes.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("1 2\n").repeated(25));
        ASSERT_TRUE(f.resize(qint64(4) << 30));
    }
    QByteArray binary;
    // Since 37 is odd, i * 37 % 256 takes every byte value over each 256 steps, zero included at i
    // = 0.
    for (int i = 0; i < 4096; ++i)
        binary += char(i * 37 % 256);
    QByteArray longline;
    // One line of 800000 characters, 400000 fields of "1", followed by a short line "2".
    for (int i = 0; i < 400000; ++i)
        longline += "1,";
    longline += "\n2\n";
    const QString bin = write("binary.csv", binary);
    const QString wide = write("long.csv", longline);

    Document doc;
    ImportDialog& d = open(doc);
    for (int tab : {0, 2, 3}) {
        const char* widget = tab == 0 ? "previewedit" : tab == 2 ? "twod_previewedit" : "nd_previewedit";
        selectTab(tab);
        QElapsedTimer t;
        t.start();
        d.setFilename(huge);
        // The preview stops at previewChars characters and adds "..." (3 more).
        EXPECT_EQ(text(widget).size(), importtabs::previewChars + 3);
        EXPECT_TRUE(text(widget).endsWith("..."));
        // Zero bytes from the sparse tail are not shown as NUL characters.
        EXPECT_FALSE(text(widget).contains(QChar(0)));
        d.setFilename(bin);
        EXPECT_FALSE(text(widget).contains(QChar(0)));
        d.setFilename(wide);
        // The long single line is cut the same way.
        EXPECT_EQ(text(widget).size(), importtabs::previewChars + 3);
    }
    // through a codec too (reading such a file whole in one is refused)
    selectTab(0);
    child<QComboBox>("encodingcombo")->setEditText("latin_1");
    d.setFilename(huge);
    EXPECT_TRUE(d.importEnabled());
    EXPECT_EQ(text("previewedit"), QByteArray("1 2\n").repeated(25) + "..."); // NULs dropped
    // utf_8 is put back so the CSV previews below read with the default encoding.
    child<QComboBox>("encodingcombo")->setEditText("utf_8");

    selectTab(1);
    d.setFilename(huge);
    // Only ten rows of the 4 GB file are read, then "...".
    EXPECT_EQ(tableRows().size(), 11); // ten rows and "..."
    d.setFilename(bin);
    EXPECT_TRUE(tableRows().join("").indexOf(QChar(0)) < 0);
    d.setFilename(wide);
    auto* table = child<QTableWidget>("csvpreviewtable");
    // The table is held to at most 512 columns, though the line has 400000 fields.
    EXPECT_LE(table->columnCount(), 512);
    // Two rows in all, the last being "...", although the file has the long line and the line "2".
    EXPECT_EQ(tableRows().size(), 2);
    EXPECT_EQ(tableRows().back(), "...");
    EXPECT_TRUE(doc.datasetNames().isEmpty());
}

} // namespace
