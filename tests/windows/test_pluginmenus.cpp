// Plugins in the main window: a plugin file named in the preferences fills
// the Tools and Data > Operations menus, and its dialog builds one control
// per field and runs the plugin as one undoable step.
#include "testsupport.h"
#include "windowtesting.h"

#include "dialogs/plugindialog.h"
#include "dialogs/recreateregistry.h"
#include "document/document.h"
#include "scripting/commandinterface.h"
#include "scripting/datasetplugins.h"
#include "scripting/pluginregistry.h"
#include "setting/preferences.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

// Writes the text as UTF-8 into the test temporary directory, replacing any earlier file of that
// name. A failed open only records a test failure, so the path is returned either way.
QString writeFile(const QString& name, const QString& text) {
    const QString path = QDir(testTempDir()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    return path;
}

// Python plugin module. Each class covers one case: a nested menu with one field of each kind, no
// parameters, fields that are not a list, dataset, widget and text fields, option values of the
// wrong type, a dataset plugin, and a menu that is a plain string. The registry also gets the
// non-class entry 3. Recolour's apply raises the plugin's own exception when count is above 9,
// divides by zero when mode is "one", and otherwise sets both axis line colours.
const char* const pluginSource = R"(
from orlix.plugins import *

class Recolour(ToolsPlugin):
    menu = ("Test menus", "Sub", "Recolour")
    name = "test recolour"
    author = "A. Tester"
    description_short = "Recolour the axes of a graph"
    description_full = "Sets the colour of both axis lines of the graph chosen."
    def __init__(self):
        self.fields = [
            FieldWidget("graph", descr="Graph", widgettypes={"graph"}),
            [FieldInt("count", minval=1, maxval=10, default=3),
             FieldColor("colour", default="red")],
            FieldCombo("mode", items=("one", "two"), editable=False, default="two"),
        ]
    def apply(self, interface, fields):
        if fields["count"] > 9:
            raise ToolsPluginException("count too large: %i" % fields["count"])
        if fields["mode"] == "one":
            1 / 0
        g = interface.Root.fromPath(fields["graph"])
        g.x.Line.color.val = fields["colour"]
        g.y.Line.color.val = fields["colour"]

class AtOnce(ToolsPlugin):
    menu = ("Test menus", "At once")
    name = "test at once"
    has_parameters = False
    def apply(self, interface, fields):
        interface.Root.fromPath(fields["currentwidget"]).Rename("chosen")

class BrokenFields(ToolsPlugin):
    menu = ("Test menus", "Broken")
    name = "test broken fields"
    def __init__(self):
        self.fields = "not a list"

class Attach(ToolsPlugin):
    menu = ("Test menus", "Attach")
    name = "test attach"
    def __init__(self):
        self.fields = [FieldDataset("ds"), FieldWidget("w", default=""),
                       FieldTextEdit("notes", default="a\tb")]

class OddOptions(ToolsPlugin):
    menu = ("Test menus", "Odd")
    name = "test odd options"
    def __init__(self):
        # options changed after construction, past the constructors' checks
        combo, widget, ds = FieldCombo("c"), FieldWidget("w"), FieldDataset("d")
        combo.items, widget.widgettypes, ds.dims, ds.datatype = 5, 7, "weird", 3
        self.fields = [FieldInt("n", minval=-1e300, maxval=float("nan")), combo, widget, ds]

class Sum(DatasetPlugin):
    menu = ("Add", "Sum")
    name = "test sum"
    description_short = "Add datasets"

class BadMenu(ToolsPlugin):
    menu = "Test menus"
    name = "test bad menu"

toolspluginregistry.extend([Recolour, AtOnce, Attach, OddOptions, BrokenFields, BadMenu, 3])
datasetpluginregistry.append(Sum)
)";

// Linear search through the ordered key/value pairs, comparing keys as Value. A missing key gives
// a default Value instead of failing, so the caller's EXPECT_EQ reports the mismatch.
Value fieldValue(const ValueDict& values, const char* key) {
    for (const auto& [k, v] : values)
        if (k == Value(key)) return v;
    return Value();
}

// Replaces PluginDialog's reporter hooks so that warnings are collected as "title: text" and
// exceptions are only counted, with nothing shown on screen.
struct Reports {
    QStringList warnings;
    int exceptions = 0;
    // Members are initialised before the constructor body runs, so this copy holds the hooks as
    // they were before the lambdas below replace them.
    PluginDialog::Reporter saved = PluginDialog::reporter();
    Reports() {
        // The lambdas capture this, so a Reports must outlive every dialog call made while it is
        // in scope.
        PluginDialog::reporter().warning = [this](QWidget*, const QString& title,
                                                  const QString& text) {
            warnings << title + ": " + text;
        };
        PluginDialog::reporter().exception = [this](QWidget*) { ++exceptions; };
    }
    // Puts the original hooks back, so later tests see the normal reporter.
    ~Reports() { PluginDialog::reporter() = saved; }
};

// The plugin files of the preferences are loaded once, up to the first
// failure, whose message is returned; later calls neither retry the failed
// file nor run the good one again (its classes would be registered twice).
void loadTestPlugins() {
    // Static, because SetUp runs for every test in the process while the plugin classes may be
    // registered only once.
    static bool done = false;
    if (done) return;
    done = true;
    // The good file is listed before the bad one: loading stops at the first failure, so the good
    // module still gets run.
    const QString good = writeFile("prefplugin.py", QString::fromUtf8(pluginSource));
    const QString bad = writeFile("prefplugin_bad.py", "raise ImportError('not yet')\n");
    settingdb().set(QStringLiteral("plugins"), Value::strings({good, bad}));
    const QString error = plugins::loadPreferencePlugins();
    // The message starts with the failing file's path followed by a blank line.
    EXPECT_TRUE(error.startsWith("Error loading plugin " + bad + "\n\n")) << error.toStdString();
    EXPECT_TRUE(plugins::preferencePluginsLoaded());
    // A second call neither retries the failed file nor reports its error again.
    EXPECT_EQ(plugins::loadPreferencePlugins(), QString());
    // Exactly one "test recolour" entry shows that the good file was not run twice.
    int recolours = 0;
    for (const auto& info : plugins::pluginClasses(plugins::Family::Tools))
        recolours += info.name == QLatin1String("test recolour");
    EXPECT_EQ(recolours, 1);
    // Empties the preference list, so windows created later do not try to load these files.
    settingdb().set(QStringLiteral("plugins"), Value::list());
}

class PluginMenus : public ::testing::Test {
protected:
    // Plugins are loaded before the window exists. populatePluginMenus is then called explicitly
    // so the menus include the test classes.
    void SetUp() override {
        loadTestPlugins();
        win = MainWindow::CreateWindow();
        win->populatePluginMenus();
        ci = std::make_unique<CommandInterface>(win->document());
    }
    void TearDown() override {
        // The command interface was built on the window's document, so it is released before the
        // windows are closed.
        ci.reset();
        closeAllWindows();
    }
    // qobject_cast yields nullptr both when the menu run returns nothing and when it returns a
    // widget that is not a PluginDialog.
    PluginDialog* openDialog(const QString& name) {
        return qobject_cast<PluginDialog*>(win->runPluginFromMenu(plugins::Family::Tools, name));
    }
    MainWindow* win = nullptr;
    std::unique_ptr<CommandInterface> ci;
};

// Action keys are the family prefix followed by the menu tuple joined with dots. Menu keys drop
// the last element. Only entries whose plugin has parameters get the "..." suffix.
TEST_F(PluginMenus, EntriesNestedByMenuPath) {
    struct Case {
        const char* key;
        const char* menu;
        const char* text;
    };
    for (const Case& c :
         {Case{"tools.Test menus.Sub.Recolour", "tools.Test menus.Sub", "Recolour..."},
          Case{"tools.Test menus.At once", "tools.Test menus", "At once"},
          Case{"tools.Colors.Sequence", "tools.Colors", "Sequence..."},
          Case{"data.ops.Add.Sum", "data.ops.Add", "Sum..."}}) {
        SCOPED_TRACE(c.key);
        QAction* a = win->oxactions.value(QLatin1String(c.key));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QLatin1String(c.text));
        QMenu* menu = win->menus.value(QLatin1String(c.menu));
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->actions().contains(a));
    }
    // The status tip is the plugin's description_short.
    EXPECT_EQ(win->oxactions.value("tools.Test menus.Sub.Recolour")->statusTip(),
              "Recolour the axes of a graph");
    // submenus are made once and sit in their parent menu, in registry order
    QMenu* tools = win->menus.value("tools");
    QStringList top;
    for (QAction* a : tools->actions())
        top << a->text();
    // Test menus comes after the three groups already in the Tools menu, following registry order.
    EXPECT_EQ(top.mid(0, 4), (QStringList{"Colors", "General", "Widgets", "Test menus"}));
    EXPECT_EQ(win->menus.value("tools.Test menus.Sub")->menuAction()->text(), "Sub");
    EXPECT_TRUE(win->menus.value("data.ops")
                    ->actions()
                    .contains(win->menus.value("data.ops.Add")->menuAction()));
    // a class with a menu that is no tuple has no entry, and nothing broke
    for (const QString& key : win->oxactions.keys())
        EXPECT_FALSE(key.startsWith("tools.T.e")) << key.toStdString();
    // building again adds nothing twice
    const int count = win->oxactions.size();
    // A second build finds every action already present and adds none.
    win->populatePluginMenus();
    EXPECT_EQ(win->oxactions.size(), count);
}

TEST_F(PluginMenus, DialogFieldsAndApply) {
    // The new window's page already holds graph1, so this adds graph2.
    ci->Add("graph", {{Value("widget"), Value("/page1")}});
    Reports reports;
    win->oxactions.value("tools.Test menus.Sub.Recolour")->trigger();
    auto* dialog = win->findChild<PluginDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The title is the menu tuple joined with ": ".
    EXPECT_EQ(dialog->windowTitle(), "Test menus: Sub: Recolour");
    auto* descr = dialog->findChild<QLabel*>("descriptionLabel");
    EXPECT_EQ(descr->text(), "Sets the colour of both axis lines of the graph chosen.\n Author: "
                             "A. Tester");

    // only graphs, indented by depth, with their paths as tool tips
    auto* combo = qobject_cast<QComboBox*>(dialog->control("graph"));
    ASSERT_NE(combo, nullptr);
    // The combo lists only graphs, because the field restricts widgettypes to "graph".
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "    graph1");
    EXPECT_EQ(combo->itemData(1, Qt::ToolTipRole).toString(), "/page1/graph2");
    // the list follows the document
    ci->Add("graph", {{Value("widget"), Value("/page1")}});
    // Adding graph3 updates the open combo without reopening the dialog.
    EXPECT_EQ(combo->count(), 3);
    combo->setCurrentIndex(1);

    // the bounds of the integer field hold in its control
    auto* spin = dialog->control("count")->findChild<QSpinBox*>();
    ASSERT_NE(spin, nullptr);
    // 11 is above the field's maxval of 10, so the spin box clamps it to 10.
    spin->setValue(11);
    EXPECT_EQ(spin->value(), 10);
    ValueDict values = dialog->fieldValues();
    // fieldValues always begins with the currentwidget entry, ahead of the plugin's own fields.
    EXPECT_EQ(values.front().first, Value("currentwidget"));
    EXPECT_EQ(fieldValue(values, "graph"), Value("/page1/graph2"));
    EXPECT_EQ(fieldValue(values, "count"), Value(10));

    // the plugin's own exception is a warning; the document is unchanged
    const int history = int(win->document()->undoHistory().size());
    // With count 10 the plugin raises its own exception. That becomes a warning titled "Error in"
    // plus the plugin name, and no undo step is recorded.
    EXPECT_FALSE(dialog->apply());
    EXPECT_EQ(reports.warnings, QStringList{"Error in test recolour: count too large: 10"});
    EXPECT_EQ(int(win->document()->undoHistory().size()), history);

    // Count 4 passes the check, but mode "one" reaches the division by zero. That is reported
    // through the exception hook, not as a warning, and the colour stays unchanged.
    spin->setValue(4);
    dialog->setFieldValues({{Value("colour"), Value("blue")}, {Value("mode"), Value("one")}});
    EXPECT_FALSE(dialog->apply());
    EXPECT_EQ(reports.exceptions, 1);
    EXPECT_EQ(ci->Get("/page1/graph2/x/Line/color"), Value("foreground"));

    dialog->setFieldValues(
        {{Value("mode"), Value("two")}, {Value("graph"), Value("/page1/graph2")}});
    // The successful run changes both axes as one undoable operation, so a single undo restores
    // both.
    EXPECT_TRUE(dialog->apply());
    EXPECT_EQ(dialog->statusText(), "Done");
    EXPECT_EQ(ci->Get("/page1/graph2/x/Line/color"), Value("blue"));
    EXPECT_EQ(ci->Get("/page1/graph2/y/Line/color"), Value("blue"));
    EXPECT_EQ(int(win->document()->undoHistory().size()), history + 1);
    win->document()->undoOperation();
    EXPECT_EQ(ci->Get("/page1/graph2/x/Line/color"), Value("foreground"));
    // The "Done" status clears itself some time after the run; the wait allows up to five seconds.
    EXPECT_TRUE(waitFor([&] { return dialog->statusText().isEmpty(); }, 5000));

    // reset brings back the defaults
    dialog->reset();
    values = dialog->fieldValues();
    EXPECT_EQ(fieldValue(values, "count"), Value(3));
    EXPECT_EQ(fieldValue(values, "colour"), Value("red"));
    EXPECT_EQ(fieldValue(values, "mode"), Value("two"));
}

TEST_F(PluginMenus, WithoutParametersRunsAtOnceAndBrokenPluginsWarn) {
    Reports reports;
    win->setSelectedWidgets({});
    ci->Add("graph", {{Value("widget"), Value("/page1")}});
    win->setSelectedWidgets({static_cast<Widget*>(ci->resolveWidget("/page1/graph2"))});
    // AtOnce has no parameters, so triggering runs it immediately with the selected graph2 as
    // currentwidget, renaming it "chosen", and no dialog is made.
    win->oxactions.value("tools.Test menus.At once")->trigger();
    EXPECT_EQ(ci->GetChildren("/page1"), (QStringList{"graph1", "chosen"}));
    EXPECT_EQ(win->findChild<PluginDialog*>(), nullptr);

    // A fields attribute that is not a list gives no dialog and exactly one warning.
    EXPECT_EQ(openDialog("test broken fields"), nullptr);
    ASSERT_EQ(reports.warnings.size(), 1);
    EXPECT_TRUE(reports.warnings[0].startsWith("Error in test broken fields: "));

    // options of the wrong type fall back to the kind's own
    PluginDialog* odd = openDialog("test odd options");
    ASSERT_NE(odd, nullptr) << reports.warnings.join("\n").toStdString();
    auto* spin = odd->control("n")->findChild<QSpinBox*>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->maximum(), 9999999);
    EXPECT_EQ(qobject_cast<QComboBox*>(odd->control("c"))->count(), 0);
    EXPECT_GE(qobject_cast<QComboBox*>(odd->control("w"))->count(), 3);
    EXPECT_EQ(reports.warnings.size(), 1);
}

TEST_F(PluginMenus, FieldsSeeTheDocument) {
    // Three numeric values from 0 to 1, next to a text dataset that the dataset field must leave
    // out.
    ci->SetDataRange("alpha", 3, {0.0, 1.0});
    ci->SetDataText("words", {"a", "b"});
    ci->Add("graph", {{Value("widget"), Value("/page1")}});
    win->setSelectedWidgets({ci->resolveWidget("/page1/graph2")});
    PluginDialog* dialog = openDialog("test attach");
    ASSERT_NE(dialog, nullptr);
    // the dataset field's setting hangs off the document: its list holds the
    // numeric one-dimensional datasets only
    auto* dscombo = dialog->control("ds")->findChild<QComboBox*>();
    ASSERT_NE(dscombo, nullptr);
    EXPECT_GE(dscombo->findText("alpha"), 0);
    EXPECT_LT(dscombo->findText("words"), 0);
    // a widget field without a default starts at the selected widget
    EXPECT_EQ(fieldValue(dialog->fieldValues(), "w"), Value("/page1/graph2"));
    EXPECT_EQ(fieldValue(dialog->fieldValues(), "currentwidget"), Value("/page1/graph2"));
    auto* notes = qobject_cast<QPlainTextEdit*>(dialog->control("notes"));
    ASSERT_NE(notes, nullptr);
    // The text field's tab stop distance is 20.
    EXPECT_EQ(notes->tabStopDistance(), 20.0);
    EXPECT_EQ(fieldValue(dialog->fieldValues(), "notes"), Value("a\tb"));

    // a new document content: the settings follow the new root
    dialog->setFieldValues({{Value("ds"), Value("alpha")}});
    win->setSelectedWidgets({});
    // After wipe the previously chosen value is kept until reset. reset then gives the empty
    // default, since the settings now hang off the new root.
    win->document()->wipe();
    EXPECT_EQ(fieldValue(dialog->fieldValues(), "ds"), Value("alpha"));
    dialog->reset();
    EXPECT_EQ(fieldValue(dialog->fieldValues(), "ds"), Value(""));
}

TEST_F(PluginMenus, DialogOutlivesItsDocument) {
    // The raw document is deleted while the dialog lives on, to test the dialog without its
    // document.
    auto* doc = new Document;
    CommandInterface(doc).Add("page");
    auto dialog = std::make_unique<PluginDialog>(doc, plugins::Family::Tools, "test recolour", "/");
    dialog->setFieldValues({{Value("count"), Value(5)}});
    delete doc;
    // With its document gone, the dialog disables itself and apply fails. Setting and reading
    // values and reset still work without touching the document.
    EXPECT_FALSE(dialog->isEnabled());
    EXPECT_FALSE(dialog->apply());
    dialog->setFieldValues({{Value("graph"), Value("/page1")}, {Value("count"), Value(6)}});
    EXPECT_EQ(fieldValue(dialog->fieldValues(), "count"), Value(6));
    dialog->reset();
}

TEST_F(PluginMenus, PluginDatasetReopensItsDialog) {
    ci->SetDataRange("x", 3, {1.0, 3.0});
    ValueDict fields{{Value("ds_in"), Value("x")}, {Value("value"), Value(2.5)},
                     {Value("ds_out"), Value("y")}};
    // The "Add" dataset plugin adds the constant 2.5 to x and stores the result as y, returning
    // the names it created.
    EXPECT_EQ(applyDatasetPlugin(*win->document(), "Add", fields), QStringList{"y"});
    auto ds = win->document()->findData("y");
    ASSERT_TRUE(ds);
    ASSERT_TRUE(canRecreate(*ds));
    // Recreating y opens the plugin's dialog again, filled with the fields that made it. The
    // return value counts the datasets handled.
    EXPECT_EQ(recreateDatasets(*win->document(), {"y"}, win), 1);
    auto* dialog = win->findChild<PluginDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Add: Constant");
    const ValueDict values = dialog->fieldValues();
    EXPECT_EQ(fieldValue(values, "ds_in"), Value("x"));
    EXPECT_EQ(fieldValue(values, "value"), Value(2.5));
    EXPECT_EQ(fieldValue(values, "ds_out"), Value("y"));
    // applying again from the dialog reports what it made
    EXPECT_TRUE(dialog->apply());
    // Applying from the dialog lists the created dataset names in its status.
    EXPECT_EQ(dialog->statusText(), "Created datasets: y");
}

TEST(PluginDialogText, DescriptionWrapsAtEightyCharacters) {
    // Each word is eight letters plus a space, 9 characters in all. Nine of them make 81
    // characters, or exactly 80 once the trailing space is trimmed.
    const QString word9 = "abcdefgh ";
    struct Case {
        QString text;
        QString wrapped;
    };
    const std::vector<Case> cases = {
        {"short text", "short text"},
        // nine words of eight letters and a space fill 80 characters
        {word9.repeated(9).trimmed(), word9.repeated(9).trimmed()},
        {word9.repeated(9) + "x", word9.repeated(9).trimmed() + "\nx"},
        // a newline inside a word starts the count again
        {"a\n" + word9.repeated(9) + "x", "a\n" + word9.repeated(9).trimmed() + "\nx"},
        {"text\n Author: me", "text\n Author: me"},
        {QString(100, 'z') + " y", QString(100, 'z') + "\ny"},
    };
    // Wrapping breaks at the last space before the 81st character of a line, and a newline starts
    // the count again. A word longer than 80 characters stays whole, with the break placed after
    // it.
    for (const Case& c : cases)
        EXPECT_EQ(PluginDialog::wrapText(c.text), c.wrapped) << c.text.toStdString();
}

} // namespace
