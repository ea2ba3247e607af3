// The main window's dialogs and questions: the loading-error form, the
// preferences, custom definitions and stylesheet dialogs, and the first-run
// questions.
#include "testsupport.h"
#include "windowtesting.h"

#include "dialogs/customdialog.h"
#include "dialogs/errorloadingdialog.h"
#include "dialogs/preferencesdialog.h"
#include "dialogs/stylesheetdialog.h"
#include "dialogs/tutorialdock.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/operation.h"
#include "qtwidgets/settingcontrol.h"
#include "setting/preferences.h"
#include "setting/settings.h"
#include "utils/colors.h"
#include "windows/mainwindow.h"
#include "scripting/commandinterpreter.h"
#include "windows/plotwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>

namespace {

// Answers the windows' questions from a queue and runs modal dialogs
// through a function the test sets; an unexpected question or dialog fails
// the test instead of blocking.
struct Prompts {
    // Each question takes the next answer from the front. With the queue empty the question fails
    // the test and gets Cancel.
    std::deque<QMessageBox::StandardButton> answers;
    // Records question titles, and "unsafe: " plus the document name for each unsafe-content
    // question, in the order asked.
    QStringList asked;
    // When unset, any modal dialog fails the test and counts as rejected, so nothing blocks
    // waiting for a user.
    std::function<int(QDialog*)> onDialog;

    // The hooks capture this, so they must not outlive the object. As a fixture member it is built
    // before each test and destroyed after TearDown, so the windows closed there still meet these
    // hooks.
    Prompts() {
        auto& p = MainWindowPrompts::instance();
        p.question = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString&,
                            QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            asked << title;
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected question: " << title.toStdString();
                return QMessageBox::Cancel;
            }
            const auto a = answers.front();
            answers.pop_front();
            return a;
        };
        // the unsafe-content question is skipped, as its default button does
        p.unsafe = [this](QWidget*, const QString& name, const QString&, bool) {
            asked << QStringLiteral("unsafe: ") + name;
            return MainWindowPrompts::UnsafeAnswer::Skip;
        };
        p.execDialog = [this](QDialog* d) {
            if (!onDialog) {
                ADD_FAILURE() << "unexpected dialog " << d->metaObject()->className();
                return int(QDialog::Rejected);
            }
            return onDialog(d);
        };
    }
    // Puts back the default prompt functions so no later code calls into a destroyed Prompts.
    ~Prompts() { MainWindowPrompts::instance() = MainWindowPrompts::defaults(); }
};

class EditDialogs : public ::testing::Test {
protected:
    // setBackgroundChecks({}) drops the hook that VersionAndFeedbackQuestionsWaitForDaysOfUse
    // installs, whose lambda captures a local of that test.
    void TearDown() override {
        closeAllWindows();
        MainWindow::setBackgroundChecks({});
        // what the tests changed goes back to the defaults
        SettingDB& db = settingdb();
        // Each listed key goes back to its SettingDB::defaults() value, plugins is removed, and
        // ask_tutorial is set to true, whatever the test did to them.
        for (const char* k : {"plot_updatepolicy", "picker_sig_figs", "dirname_export_location",
                              "secure_dirs", "color_error", "color_page", "export_template_single",
                              "plot_antialias", "toolbar_size", "vercheck_asked_user",
                              "vercheck_disabled", "feedback_asked_user", "feedback_disabled"})
            db.set(QLatin1String(k), SettingDB::defaults().value(QLatin1String(k)));
        db.remove(QStringLiteral("plugins"));
        db.set(QStringLiteral("ask_tutorial"), Value(true));
    }
    static QString path(const QString& name) { return QDir(testTempDir()).filePath(name); }
    // An ASSERT here returns from this helper only; the calling test carries on with the file
    // possibly not written.
    static void writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // An empty history gives an empty string, otherwise the description of the newest operation.
    static QString lastDescr(Document* doc) {
        return doc->undoHistory().empty() ? QString() : doc->undoHistory().back()->descr();
    }
    Prompts prompts_;
};

// ---------------------------------------------------------------------------
// loading errors

TEST_F(EditDialogs, LoadErrorWithBacktraceShowsTheErrorForm) {
    // markup and a "%s" in the name are shown as they are
    const QString file = path("bad <b>%s.orx");
    writeFile(file, "SetData('a', [1])\nx = 1/0\n");
    MainWindow* w = MainWindow::CreateWindow();
    QString shownFile, shownMessage, shownDetails;
    // The form is read and accepted from inside the hook, because it runs modally while
    // openFileInWindow is on the stack.
    prompts_.onDialog = [&](QDialog* d) {
        auto* form = qobject_cast<ErrorLoadingDialog*>(d);
        EXPECT_NE(form, nullptr);
        if (!form) return int(QDialog::Rejected);
        shownFile = form->fileText();
        shownMessage = form->messageText();
        shownDetails = form->detailsText();
        return int(QDialog::Accepted);
    };
    EXPECT_FALSE(w->openFileInWindow(file));
    EXPECT_TRUE(shownFile.contains(file)) << shownFile.toStdString();
    EXPECT_TRUE(shownMessage.contains("ZeroDivisionError") || shownMessage.contains("division"))
        << shownMessage.toStdString();
    EXPECT_TRUE(shownDetails.contains("line 2")) << shownDetails.toStdString();
    // the failed load keeps the window's old title
    EXPECT_EQ(w->windowTitle(), "Untitled - Orlix");
    // The failure goes to the error form only; no message-box question is asked.
    EXPECT_TRUE(prompts_.asked.isEmpty()) << prompts_.asked.join(", ").toStdString();
}

TEST(ErrorLoadingForm, ShowsMessageAndDetailsAsPlainText) {
    ErrorLoadingDialog d("/tmp/a%sb.orx", "<i>bad</i> thing", "Traceback\n  line 3");
    // The "%s" in the path is kept as typed, not treated as a format.
    EXPECT_EQ(d.fileText(), "There was an error loading the document '/tmp/a%sb.orx'.");
    EXPECT_EQ(d.messageText(), "<i>bad</i> thing");
    EXPECT_EQ(d.detailsText(), "Traceback\n  line 3");
    // Both labels use plain text, so "<i>bad</i>" shows as written rather than as italics.
    for (const char* name : {"errorlabel", "errormessagelabel"})
        EXPECT_EQ(d.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
}

// ---------------------------------------------------------------------------
// preferences

template <class T> T* child(QWidget* d, const char* name) {
    // A missing widget is recorded as a failure naming it, and null is returned.
    T* w = d->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

TEST_F(EditDialogs, PreferencesShowStoredValuesAndOkWritesThem) {
    SettingDB& db = settingdb();
    // 250 is shown as "Every 0.25s" in the interval combo, so the stored value is in milliseconds.
    db.set("plot_updatepolicy", 250);
    db.set("picker_sig_figs", 7);
    db.set("dirname_export_location", "prev");
    db.set("secure_dirs", Value::strings({"/trusted/one"}));
    // The tuple's first element is the default flag: false keeps the error colour's default box
    // unchecked, while page, never set, shows checked.
    db.set("color_error", Value::tuple({false, "#123456"}));
    db.set("export_template_single", "%DOCNAME%");

    MainWindow* w = MainWindow::CreateWindow();
    prompts_.onDialog = [&](QDialog* d) {
        // what is stored shows
        EXPECT_EQ(child<QComboBox>(d, "intervalCombo")->currentText(), "Every 0.25s");
        EXPECT_EQ(child<QSpinBox>(d, "pickerSigFigs")->value(), 7);
        EXPECT_TRUE(child<QRadioButton>(d, "dirExportPrevRadio")->isChecked());
        EXPECT_EQ(child<QListWidget>(d, "securityDirList")->count(), 1);
        auto* prefs = qobject_cast<PreferencesDialog*>(d);
        EXPECT_FALSE(prefs->colorDefaultCheck("error")->isChecked());
        EXPECT_TRUE(prefs->colorDefaultCheck("page")->isChecked());

        // the user changes every kind of control
        child<QComboBox>(d, "intervalCombo")->setCurrentIndex(0);
        child<QSpinBox>(d, "pickerSigFigs")->setValue(3);
        child<QRadioButton>(d, "dirExportCWDRadio")->setChecked(true);
        child<QCheckBox>(d, "antialiasCheck")->setChecked(false);
        // The surrounding spaces are trimmed on store, giving "plot_%DOCNAME%".
        child<QLineEdit>(d, "exportTemplSingleEdit")->setText("  plot_%DOCNAME%  ");
        child<QListWidget>(d, "securityDirList")->addItem("/trusted/two");
        child<QListWidget>(d, "pluginList")->addItem("/plugins/p.py");
        child<QComboBox>(d, "iconSizeCombo")->setCurrentText("32");
        // Choosing a page colour stores it with the default flag false: (false, "#abcdef").
        prefs->setChosenColor("page", QColor("#abcdef"));
        // Returning d->result() hands the acceptance back to slotEditPreferences, which then
        // writes the values.
        d->accept();
        return d->result();
    };
    w->slotEditPreferences();

    struct Expect {
        const char* key;
        Value value;
    };
    const Expect expected[] = {
        {"plot_updatepolicy", 0},
        {"picker_sig_figs", 3},
        {"dirname_export_location", "cwd"},
        {"plot_antialias", false},
        {"export_template_single", "plot_%DOCNAME%"},
        {"secure_dirs", Value::strings({"/trusted/one", "/trusted/two"})},
        {"plugins", Value::strings({"/plugins/p.py"})},
        {"toolbar_size", 32},
        {"color_page", Value::tuple({false, "#abcdef"})},
        {"color_error", Value::tuple({false, "#123456"})},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(db.get(QLatin1String(e.key)), e.value);
    }
    // the toolbars took the new size at once, the view its new policy
    EXPECT_EQ(w->findChild<QToolBar*>("orlixmaintoolbar")->iconSize(), QSize(32, 32));
    EXPECT_EQ(w->plot()->updatePolicy(), 0);
    EXPECT_FALSE(w->plot()->antialias());
    // and the store was written to disk
    QFile ini(path("prefs.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("/trusted/two"));
}

TEST_F(EditDialogs, PreferencesCancelChangesNothing) {
    SettingDB& db = settingdb();
    db.set("picker_sig_figs", 5);
    db.set("toolbar_size", 24);
    MainWindow* w = MainWindow::CreateWindow();
    prompts_.onDialog = [&](QDialog* d) {
        child<QSpinBox>(d, "pickerSigFigs")->setValue(9);
        child<QComboBox>(d, "iconSizeCombo")->setCurrentText("48");
        // the size shows at once while the dialog is open
        EXPECT_EQ(w->findChild<QToolBar*>("orlixmaintoolbar")->iconSize(), QSize(48, 48));
        d->reject();
        return d->result();
    };
    w->slotEditPreferences();
    EXPECT_EQ(db.get("picker_sig_figs"), Value(5));
    EXPECT_EQ(db.get("toolbar_size"), Value(24));
    EXPECT_EQ(w->findChild<QToolBar*>("orlixmaintoolbar")->iconSize(), QSize(24, 24));
}

TEST_F(EditDialogs, PreferencesOfTheWrongTypeShowDefaults) {
    SettingDB& db = settingdb();
    // Each key gets a value of the wrong type or an extreme size. The checks below expect the
    // dialog to show defaults instead, for example "24" for the toolbar size of 1e300.
    const std::pair<const char*, Value> hostile[] = {
        {"plot_updatepolicy", "often"},      {"picker_sig_figs", Value::list()},
        {"secure_dirs", 5},                  {"color_page", Value::tuple({"x"})},
        {"toolbar_size", 1e300},             {"plugins", Value::strings({QString(5000, 'x')})},
        {"colortheme_default", Value()},
    };
    for (const auto& [key, v] : hostile)
        db.set(QLatin1String(key), v);
    PreferencesDialog d;
    EXPECT_EQ(child<QComboBox>(&d, "intervalCombo")->currentText(), "On document change");
    EXPECT_EQ(child<QSpinBox>(&d, "pickerSigFigs")->value(), 5);
    EXPECT_EQ(child<QListWidget>(&d, "securityDirList")->count(), 0);
    EXPECT_TRUE(d.colorDefaultCheck("page")->isChecked());
    EXPECT_EQ(child<QComboBox>(&d, "iconSizeCombo")->currentText(), "24");
    // OK stores sound values again
    d.accept();
    // "On document change" is stored as -1, and the unreadable secure_dirs becomes an empty list.
    EXPECT_EQ(db.get("plot_updatepolicy"), Value(-1));
    EXPECT_EQ(db.get("secure_dirs"), Value::list());
    EXPECT_EQ(db.get("toolbar_size"), Value(24));
}

TEST_F(EditDialogs, PreferenceListsAddAndRemoveThroughTheirButtons) {
    PreferencesDialog d;
    QStringList chosen{"/plugins/first.py", "/plugins/second.py", "/secure/dir"};
    // Each use of the hook takes the next path from the front: the two plugin clicks take the
    // first two paths, and the directory click takes "/secure/dir".
    d.chooseFile = [&](QWidget*, const QString&, const QString&) { return chosen.takeFirst(); };
    auto* plugins = child<QListWidget>(&d, "pluginList");
    child<QPushButton>(&d, "pluginAddButton")->click();
    child<QPushButton>(&d, "pluginAddButton")->click();
    // new plugin files go to the top
    ASSERT_EQ(plugins->count(), 2);
    // The second file added is at row 0: new entries go in at the top.
    EXPECT_EQ(plugins->item(0)->text(), "/plugins/second.py");

    auto* dirs = child<QListWidget>(&d, "securityDirList");
    auto* remove = child<QPushButton>(&d, "securityDirRemove");
    // Remove is enabled only while a row is selected, and turns off again once the list is empty.
    EXPECT_FALSE(remove->isEnabled());
    child<QPushButton>(&d, "securityDirAdd")->click();
    ASSERT_EQ(dirs->count(), 1);
    dirs->item(0)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(dirs->count(), 0);
    EXPECT_FALSE(remove->isEnabled());

    // a colour chosen from the swatch clears the default flag
    d.chooseColor = [](QWidget*, const QColor&) { return QColor("#102030"); };
    d.colorButton("command")->click();
    EXPECT_FALSE(d.colorDefaultCheck("command")->isChecked());
    d.reject();
}

// ---------------------------------------------------------------------------
// custom definitions

void setRow(QTableWidget* t, int row, const QString& name, const QString& value) {
    // Grows the table when the row does not exist yet. The table owns the items passed to setItem.
    if (t->rowCount() <= row) t->setRowCount(row + 1);
    // the value first: the row counts once it has a name
    t->setItem(row, 1, new QTableWidgetItem(value));
    t->setItem(row, 0, new QTableWidgetItem(name));
}

TEST_F(EditDialogs, CustomDefinitionsAreOneUndoableOperationEach) {
    MainWindow* w = MainWindow::CreateWindow();
    Document* doc = w->document();
    // The spy counts dialogShown signals. A second slotEditCustom call returns the same dialog,
    // since there is one per window.
    QSignalSpy shown(w, &MainWindow::dialogShown);
    auto* d = qobject_cast<CustomDialog*>(w->slotEditCustom());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(w->slotEditCustom(), d); // one per window

    struct Case {
        const char* kind;
        const char* name;
        const char* value;
        std::function<void()> check;
    };
    Evaluate* ev = doc->evaluate();
    // The cases build on each other: f(3) = 3**2 + k = 9 + 6 = 15 needs k from the first case,
    // which is why each case ends with a redo.
    const Case cases[] = {
        {"definition", "k", "2*3", [&] { EXPECT_DOUBLE_EQ(ev->evaluateToFloat("k"), 6.0); }},
        {"definition", "f(x)", "x**2 + k",
         [&] { EXPECT_DOUBLE_EQ(ev->evaluateToFloat("f(3)"), 15.0); }},
        {"import", "math", "floor", [&] { EXPECT_DOUBLE_EQ(ev->evaluateToFloat("floor(2.5)"), 2.0); }},
        {"color", "mycolor", "#ff0000",
         [&] { EXPECT_EQ(ev->colors()->get("mycolor"), QColor("#ff0000")); }},
        {"colormap", "mymap", "((0, 0, 0), (255, 255, 255, 128))",
         [&] {
             EXPECT_EQ(ev->customList("colormap").value(0).value,
                       Value::parseLiteral(u"((0, 0, 0), (255, 255, 255, 128))"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTableWidget* t = d->table(c.kind);
        const auto before = ev->customList(c.kind);
        const std::size_t hist = doc->undoHistory().size();
        // Each case appends one new row, whose name being set is the single edit that must make
        // one operation.
        setRow(t, t->rowCount(), c.name, c.value);
        EXPECT_EQ(d->errorText(), "");
        EXPECT_EQ(doc->undoHistory().size(), hist + 1);
        EXPECT_EQ(lastDescr(doc), "set a custom definition");
        c.check();
        // undo takes the list back and the table follows
        w->slotEditUndo();
        EXPECT_EQ(ev->customList(c.kind), before);
        EXPECT_EQ(t->rowCount(), before.size());
        w->slotEditRedo();
        EXPECT_EQ(t->rowCount(), before.size() + 1);
    }
    // removing a row is one operation too
    QTableWidget* t = d->table("definition");
    // Row 0 of the definition table is k. Removing it leaves f(x) as the only definition.
    d->tabs()->setCurrentWidget(t);
    t->setCurrentCell(0, 0);
    t->selectRow(0);
    const std::size_t hist = doc->undoHistory().size();
    d->findChild<QPushButton*>("removeButton")->click();
    // The expected length is capped at 10, so a history already at that cap keeps the same size.
    EXPECT_EQ(doc->undoHistory().size(), std::min<std::size_t>(hist + 1, 10));
    ASSERT_EQ(ev->customList("definition").size(), 1);
    EXPECT_EQ(ev->customList("definition")[0].name, "f(x)");
}

TEST_F(EditDialogs, CustomDefinitionsRefuseBadInputWithoutAnOperation) {
    MainWindow* w = MainWindow::CreateWindow();
    Document* doc = w->document();
    auto* d = qobject_cast<CustomDialog*>(w->slotEditCustom());
    struct Case {
        const char* kind;
        const char* name;
        QString value;
        const char* error;
    };
    // The last case expects any error text at all, since every string contains "".
    const Case cases[] = {
        {"colormap", "m1", "((300, 0, 0), (0, 0, 0))", "between 0 and 255"},
        {"colormap", "m2", "((0, 0, 0),)", "at least two"},
        {"colormap", "m3", "__import__('os').system('true')", "Colormap 'm3'"},
        {"colormap", "m4", QString(20000, '[') + QString(20000, ']'), "Colormap 'm4'"},
        {"definition", "__class__", "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t hist = doc->undoHistory().size();
        QTableWidget* t = d->table(c.kind);
        // Emptying the table first makes each case the table's only row, so a refused row leaves
        // the stored list empty.
        t->setRowCount(0);
        setRow(t, 0, c.name, c.value);
        EXPECT_TRUE(d->errorText().contains(c.error)) << d->errorText().toStdString();
        EXPECT_EQ(doc->undoHistory().size(), hist);
        EXPECT_TRUE(doc->evaluate()->customList(c.kind).isEmpty());
    }
    // a name given twice is refused too
    QTableWidget* t = d->table("color");
    // The second row reuses the name c. It is refused and the list keeps the single entry from the
    // first row.
    setRow(t, 0, "c", "red");
    setRow(t, 1, "c", "blue");
    EXPECT_TRUE(d->errorText().contains("more than once"));
    ASSERT_EQ(doc->evaluate()->customList("color").size(), 1);
}

TEST_F(EditDialogs, DefinitionsTypedIntoAnUntrustedDocumentRunNoCode) {
    const QString doc = path("untrusted.orx");
    writeFile(doc, "SetData('a', [1, 2])\n");
    MainWindow* w = MainWindow::CreateWindow();
    ASSERT_TRUE(w->openFileInWindow(doc));
    // The opened file is not in secure mode, which the custom dialog must respect.
    ASSERT_FALSE(w->document()->evaluate()->inSecureMode());
    auto* d = qobject_cast<CustomDialog*>(w->slotEditCustom());

    const QString marker = path("pwned");
    const QString quoted = Value(marker).repr();
    // If any of these expressions ran, the marker file would be created or the subclass list
    // built. The check after processEvents expects no marker.
    const QStringList attacks = {
        "open(" + quoted + ", 'w')",
        "__import__('os').system('touch ' + " + quoted + ")",
        "[c for c in ().__class__.__base__.__subclasses__()]",
    };
    QTableWidget* t = d->table("definition");
    for (int i = 0; i < attacks.size(); ++i)
        setRow(t, i, QStringLiteral("c%1").arg(i), attacks[i]);
    // a plain definition still works, in the sealed evaluator
    setRow(t, attacks.size(), "ok", "1 + 1");
    // Lets any queued work run before the marker is checked.
    QApplication::processEvents();
    EXPECT_FALSE(QFile::exists(marker));
    // All four definitions are stored even though the first three are not run.
    EXPECT_EQ(w->document()->evaluate()->customList("definition").size(), attacks.size() + 1);
    // an import is stored but not run in an untrusted document
    QSignalSpy log(w->document(), &Document::sigLog);
    // Storing the import triggers one unsafe-content question, answered Skip by Prompts. The log
    // then says the import was not done.
    setRow(d->table("import"), 0, "os", "system");
    EXPECT_EQ(w->document()->evaluate()->customList("import").size(), 1);
    EXPECT_EQ(prompts_.asked.filter("unsafe: ").size(), 1);
    QStringList messages;
    for (const auto& args : log)
        messages << args.at(0).toString();
    EXPECT_TRUE(messages.join('\n').contains("Did not import 'system' from module 'os'"))
        << messages.join('\n').toStdString();
    EXPECT_FALSE(w->document()->evaluate()->inSecureMode());
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(EditDialogs, ImportsOfAnUntrustedDocumentAskOnceAndAllowTrusts) {
    const QString doc = path("imports.orx");
    writeFile(doc, "SetData('a', [1, 2])\n");
    struct Case {
        MainWindowPrompts::UnsafeAnswer answer;
        bool trusted;
    };
    // One pass per answer: Skip leaves the document out of secure mode, while Allow switches it
    // into secure mode so floor can be called.
    for (const Case& c : {Case{MainWindowPrompts::UnsafeAnswer::Skip, false},
                          Case{MainWindowPrompts::UnsafeAnswer::Allow, true}}) {
        SCOPED_TRACE(c.trusted);
        MainWindow* w = MainWindow::CreateWindow();
        ASSERT_TRUE(w->openFileInWindow(doc));
        int asked = 0;
        // Replaces the hook Prompts installed for this window only. Prompts' destructor puts the
        // defaults back.
        MainWindowPrompts::instance().unsafe = [&](QWidget*, const QString& name,
                                                   const QString&, bool) {
            EXPECT_EQ(name, "imports.orx");
            ++asked;
            return c.answer;
        };
        auto* d = qobject_cast<CustomDialog*>(w->slotEditCustom());
        setRow(d->table("import"), 0, "math", "floor");
        setRow(d->table("import"), 1, "math", "ceil");
        QApplication::processEvents();
        // Two imports give one question: the answer covers the rest of the document's imports.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(w->document()->evaluate()->inSecureMode(), c.trusted);
        if (c.trusted) EXPECT_DOUBLE_EQ(w->document()->evaluate()->evaluateToFloat("floor(2.5)"), 2.0);
    }
}

TEST_F(EditDialogs, CustomDefinitionFilesLoadAsOneOperationAndSave) {
    MainWindow* w = MainWindow::CreateWindow();
    Document* doc = w->document();
    auto* d = qobject_cast<CustomDialog*>(w->slotEditCustom());
    const QString file = path("defs.orx");
    writeFile(file, "AddCustom('definition', 'a', '1')\nAddCustom('definition', 'b', '2')\n"
                    "AddCustom('color', 'ink', '#010203')\n");
    const std::size_t hist = doc->undoHistory().size();
    // Three AddCustom lines make a single undoable operation, and the tables show two definitions
    // and one colour.
    ASSERT_TRUE(d->loadFile(file)) << d->errorText().toStdString();
    EXPECT_EQ(doc->undoHistory().size(), hist + 1);
    EXPECT_EQ(d->table("definition")->rowCount(), 2);
    EXPECT_EQ(d->table("color")->rowCount(), 1);
    w->slotEditUndo();
    EXPECT_EQ(d->table("definition")->rowCount(), 0);
    // The redo restores the loaded definitions so the save below writes them.
    w->slotEditRedo();

    const QString out = path("saved-defs.orx");
    ASSERT_TRUE(d->saveFile(out));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("AddCustom('definition', 'b', '2')")) << text.toStdString();
    // The saved path goes to the front of the recent-files list.
    EXPECT_EQ(settingdb().get("customdialog_recent").toStringList().value(0), out);

    EXPECT_FALSE(d->loadFile(path("no-such-file.orx")));
    EXPECT_TRUE(d->errorText().contains("Unable to load custom definitions"));
}

// ---------------------------------------------------------------------------
// stylesheet

TEST_F(EditDialogs, StylesheetControlsMakeUndoableOperations) {
    MainWindow* w = MainWindow::CreateWindow();
    Document* doc = w->document();
    auto* d = qobject_cast<StylesheetDialog*>(w->slotEditStylesheet());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(w->slotEditStylesheet(), d);
    // The dialog opens on the Line group. Subgroups such as "xy/PlotLine" are selected by slash
    // paths.
    EXPECT_EQ(d->selectedGroup(), "Line");
    // the default line, the font and a group per widget type with subgroups
    for (const char* g : {"Line", "Font", "xy", "xy/PlotLine", "axis"})
        EXPECT_TRUE(d->selectGroup(QLatin1String(g))) << g;

    ASSERT_TRUE(d->selectGroup("Line"));
    qtwidgets::SettingControl* width = nullptr;
    for (auto* c : d->controls())
        if (c->setting()->name == QLatin1String("width")) width = c;
    ASSERT_NE(width, nullptr);
    const QString widthPath = width->setting()->path();
    EXPECT_EQ(widthPath, "/StyleSheet/Line/width");
    const Value before = width->setting()->get();

    const std::size_t hist = doc->undoHistory().size();
    // Emits the change signal as the control itself would when edited. The dialog turns it into
    // one operation.
    Q_EMIT width->sigSettingChanged(width, width->setting(), Value("2pt"));
    EXPECT_EQ(doc->undoHistory().size(), hist + 1);
    EXPECT_EQ(width->setting()->get(), Value("2pt"));
    // widgets that follow the stylesheet follow the change
    const QString axisWidth = QStringLiteral("Get('/page1/graph1/x/Line/width')");
    // The axis has no width of its own, so it reads the stylesheet value, before and after the
    // undo.
    EXPECT_EQ(w->interpreter()->evaluate(axisWidth), Value("2pt"));
    w->slotEditUndo();
    EXPECT_EQ(width->setting()->get(), before);
    EXPECT_EQ(w->interpreter()->evaluate(axisWidth), before);
}

TEST_F(EditDialogs, StylesheetFilesLoadAsOneOperationAndSave) {
    MainWindow* w = MainWindow::CreateWindow();
    Document* doc = w->document();
    auto* d = qobject_cast<StylesheetDialog*>(w->slotEditStylesheet());
    const QString file = path("style.ost");
    writeFile(file, "Set('StyleSheet/Line/width', '3pt')\nSet('StyleSheet/Font/size', '20pt')\n");
    Settings* sheet = doc->basewidget()->settings->group("StyleSheet");
    const std::size_t hist = doc->undoHistory().size();
    ASSERT_TRUE(d->loadFile(file)) << d->errorText().toStdString();
    EXPECT_EQ(doc->undoHistory().size(), hist + 1);
    EXPECT_EQ(sheet->group("Line")->value("width"), Value("3pt"));
    EXPECT_EQ(sheet->group("Font")->value("size"), Value("20pt"));
    w->slotEditUndo();
    // 0.5pt is the width this new document had before the file was loaded.
    EXPECT_EQ(sheet->group("Line")->value("width"), Value("0.5pt"));
    // The redo restores 3pt so the saved file contains it.
    w->slotEditRedo();

    const QString out = path("saved.ost");
    ASSERT_TRUE(d->saveFile(out));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Set('StyleSheet/Line/width', '3pt')"));
    EXPECT_FALSE(d->loadFile(path("missing.ost")));
    EXPECT_TRUE(d->errorText().contains("Unable to load stylesheet"));
}

TEST_F(EditDialogs, NewDocumentsTakeTheDefaultStylesheetAndDefinitions) {
    const QString style = path("default.ost");
    const QString defs = path("default-defs.orx");
    writeFile(style, "Set('StyleSheet/Line/width', '4pt')\n");
    writeFile(defs, "AddCustom('definition', 'answer', '42')\n");
    settingdb().set("stylesheet_default", style);
    settingdb().set("custom_default", defs);
    MainWindow* w = MainWindow::CreateWindow();
    // The default stylesheet and definitions apply to a new window's document, yet it stays blank
    // and unmodified, so a file opened next can load into it.
    EXPECT_EQ(w->interpreter()->evaluate("Get('/StyleSheet/Line/width')"), Value("4pt"));
    EXPECT_DOUBLE_EQ(w->document()->evaluate()->evaluateToFloat("answer"), 42.0);
    // still a blank document that a file opens into
    EXPECT_TRUE(w->document()->isBlank());
    EXPECT_FALSE(w->document()->isModified());

    // a file that cannot be read is reported; the document is still made
    settingdb().set("stylesheet_default", path("missing.ost"));
    // An empty custom_default means no definitions file is read.
    settingdb().set("custom_default", "");
    prompts_.answers.push_back(QMessageBox::Ok);
    MainWindow* w2 = MainWindow::CreateWindow();
    // The missing stylesheet is reported by one error question, answered from the queue, and the
    // window still gets a document with one page.
    EXPECT_EQ(prompts_.asked, QStringList{"Error - Orlix"});
    EXPECT_EQ(w2->document()->getNumberPages(), 1);
    settingdb().set("stylesheet_default", "");
}

TEST_F(EditDialogs, HostileStylesheetAndDefinitionFilesDoNotRun) {
    MainWindow* w = MainWindow::CreateWindow();
    Document* doc = w->document();
    auto* custom = qobject_cast<CustomDialog*>(w->slotEditCustom());
    auto* style = qobject_cast<StylesheetDialog*>(w->slotEditStylesheet());
    const QString marker = path("ran");
    const QByteArray q = Value(marker).repr().toUtf8();
    // The third script begins with a valid Set, and the fourth lacks a closing parenthesis. A file
    // is refused as a whole, which the final width check of 0.5pt confirms.
    const QByteArray scripts[] = {
        "import os\nos.system('touch ' + " + q + ")\n",
        "open(" + q + ", 'w')\n",
        "Set('StyleSheet/Line/width', '3pt')\n().__class__.__base__\n",
        "Set('StyleSheet/Line/width', '3pt'\n",
    };
    int i = 0;
    for (const QByteArray& text : scripts) {
        SCOPED_TRACE(text.toStdString());
        const QString file = path(QStringLiteral("hostile%1.ost").arg(i++));
        writeFile(file, text);
        const std::size_t hist = doc->undoHistory().size();
        // Each file is refused by both dialogs with no new operation, and the marker is not
        // created.
        EXPECT_FALSE(style->loadFile(file));
        EXPECT_TRUE(style->errorText().contains("Unable to load stylesheet"));
        EXPECT_FALSE(custom->loadFile(file));
        EXPECT_EQ(doc->undoHistory().size(), hist);
        EXPECT_FALSE(QFile::exists(marker));
    }
    EXPECT_EQ(w->interpreter()->evaluate("Get('/StyleSheet/Line/width')"), Value("0.5pt"));

    // nor as the defaults of new documents
    settingdb().set("stylesheet_default", path("hostile0.ost"));
    prompts_.answers.push_back(QMessageBox::Ok);
    MainWindow::CreateWindow();
    settingdb().set("stylesheet_default", "");
    EXPECT_EQ(prompts_.asked.value(0), "Error - Orlix");
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(EditDialogs, ExamplesMenuListsTheExampleDocuments) {
    const QString res = path("resources-with-examples");
    QDir().mkpath(res + "/examples");
    writeFile(res + "/examples/bars.orx", "SetData('b', [1])\n");
    writeFile(res + "/examples/axes.orx", "SetData('a', [1])\n");
    writeFile(res + "/examples/notes.txt", "not a document");
    const QByteArray old = qgetenv("ORLIX_RESOURCE_DIR");
    // The menu is built when the window is created, so the variable is set only around
    // CreateWindow and then restored.
    qputenv("ORLIX_RESOURCE_DIR", res.toLocal8Bit());
    MainWindow* w = MainWindow::CreateWindow();
    qputenv("ORLIX_RESOURCE_DIR", old);

    QMenu* menu = w->menus.value("help.examples");
    ASSERT_NE(menu, nullptr);
    QStringList texts, tips;
    for (QAction* a : menu->actions()) {
        texts << a->text();
        tips << a->statusTip();
    }
    // Only .orx files are listed, by name without the extension and sorted; notes.txt is left out.
    EXPECT_EQ(texts, (QStringList{"axes", "bars"}));
    EXPECT_EQ(tips.value(0), "Open axes example document");
    // Item 1 is "bars". Triggering it opens the example in a new window, not in w.
    menu->actions().value(1)->trigger();
    MainWindow* opened = MainWindow::windows().last();
    ASSERT_NE(opened, w);
    EXPECT_TRUE(opened->filename().endsWith("bars.orx"));
    EXPECT_TRUE(opened->document()->hasData("b"));
}

// ---------------------------------------------------------------------------
// first-run questions

TEST_F(EditDialogs, TutorialIsOfferedOnceToTheFirstGraphWindow) {
    MainWindow* first = MainWindow::CreateWindow();
    // Setting ask_tutorial to false is what lets the offer be made. After it is made the key reads
    // true, so a third window is not asked.
    settingdb().set("ask_tutorial", false);
    // other kinds of window do not offer it
    first->askStartupQuestions("polar");
    EXPECT_TRUE(prompts_.asked.isEmpty());

    prompts_.answers.push_back(QMessageBox::Yes);
    MainWindow* w = MainWindow::CreateWindow();
    EXPECT_EQ(prompts_.asked, QStringList{"Orlix Tutorial"});
    EXPECT_EQ(settingdb().get("ask_tutorial"), Value(true));
    auto* dock = w->findChild<TutorialDock*>();
    ASSERT_NE(dock, nullptr);
    EXPECT_FALSE(dock->isHidden());
    // Answering Yes shows the tutorial dock in the right dock area of the window that asked.
    EXPECT_EQ(w->dockWidgetArea(dock), Qt::RightDockWidgetArea);

    MainWindow::CreateWindow();
    EXPECT_EQ(prompts_.asked.size(), 1);

    // from a window with content the tutorial starts in a new one
    w->interpreter()->evaluate("SetData('x', [1])");
    const int before = MainWindow::windows().size();
    // w holds data, so the tutorial opens in a new window carrying its own dock.
    w->oxactions.value("help.tutorial")->trigger();
    ASSERT_EQ(MainWindow::windows().size(), before + 1);
    EXPECT_NE(MainWindow::windows().last()->findChild<TutorialDock*>(), nullptr);
}

TEST_F(EditDialogs, VersionAndFeedbackQuestionsWaitForDaysOfUse) {
    int started = 0;
    MainWindow::setBackgroundChecks([&](MainWindow*) { ++started; });
    struct Case {
        int daysAgo;
        std::vector<QMessageBox::StandardButton> answers;
        QStringList asked;
        Value verDisabled, feedbackDisabled;
    };
    // With 0 days nothing is asked. With 2 days only the version question comes, and No disables
    // version checks. From 3 days both questions come. Closing the feedback box, NoButton,
    // disables feedback.
    const Case cases[] = {
        {0, {}, {}, false, false},
        {2, {QMessageBox::No}, {"Version check"}, true, false},
        {3, {QMessageBox::Yes, QMessageBox::Yes},
         {"Version check", "Send automatic anonymous feedback"}, false, false},
        // closing the box is no consent
        {30, {QMessageBox::Yes, QMessageBox::NoButton},
         {"Version check", "Send automatic anonymous feedback"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.daysAgo);
        SettingDB& db = settingdb();
        const QDate d = QDate::currentDate().addDays(-c.daysAgo);
        db.set("install_date", Value::tuple({d.year(), d.month(), d.day()}));
        // Resetting the four flags lets each case start as if never asked.
        for (const char* k : {"vercheck_asked_user", "vercheck_disabled", "feedback_asked_user",
                              "feedback_disabled"})
            db.set(QLatin1String(k), false);
        prompts_.asked.clear();
        prompts_.answers.assign(c.answers.begin(), c.answers.end());
        const int before = started;
        MainWindow::CreateWindow();
        EXPECT_EQ(prompts_.asked, c.asked);
        EXPECT_EQ(db.get("vercheck_disabled"), c.verDisabled);
        EXPECT_EQ(db.get("feedback_disabled"), c.feedbackDisabled);
        // The background checks start once for each new window, whatever was asked.
        EXPECT_EQ(started, before + 1);
        // asked once only
        prompts_.asked.clear();
        MainWindow::CreateWindow();
        // Questions asked once are not asked again by a later window.
        if (c.daysAgo >= 2) EXPECT_TRUE(prompts_.asked.isEmpty());
    }
    // Puts install_date back to today so later tests do not get the questions.
    settingdb().set("install_date", Value::tuple({QDate::currentDate().year(),
                                                  QDate::currentDate().month(),
                                                  QDate::currentDate().day()}));
}

TEST_F(EditDialogs, NewVersionShowsTheDownloadAction) {
    MainWindow* w = MainWindow::CreateWindow();
    QAction* update = w->oxactions.value("help.update");
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->isVisible());
    // The download action stays hidden until a new version is reported, then shows with that
    // version in its text.
    w->slotNewVersion("99.1");
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->text(), "Download new Orlix 99.1");
}

} // namespace
