// The import dialog's Plugins tab: the chooser, the description and field
// controls, previews that can block the import, the choice of plugin by
// file extension, and an import with its custom definitions.
#include "dataimport/importtestutil.h"
#include "dialogs/importdialog.h"
#include "dialogs/importtabplugin.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "python/pyconvert_p.h"
#include "python/pythonruntime.h"
#include "setting/preferences.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <pybind11/eval.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QTabWidget>

namespace {

// A dialog on a fresh document with the Plugins tab selected, collecting warnings and exceptions
// in warnings_ instead of showing them.
class ImportPluginTab : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = QDir(QDir(testTempDir()).filePath(QStringLiteral("importtabplugin")));
        QDir().mkpath(dir_.path());
        // Clearing the remembered tab and plugin keeps choices from earlier tests or runs from
        // deciding what the dialog opens with.
        settingdb().remove(QStringLiteral("import_lasttab"));
        settingdb().remove(QStringLiteral("import_plugin"));
        // warningHandler() is reached through the class, not a dialog, so it is shared; the old
        // handler is kept and restored in TearDown.
        saved_ = ImportDialog::warningHandler();
        ImportDialog::warningHandler() = [this](QWidget*, const QString&, const QString& text,
                                                const QString& details) {
            warnings_ << text + QLatin1Char(' ') + details;
        };
        // The dialog is made after the handler is replaced, so warnings raised while it is built
        // are collected too.
        dlg_ = std::make_unique<ImportDialog>(&doc_);
        // Only the exception's value text is recorded.
        dlg_->showException = [this](QWidget*, const ExceptHook::ExceptionInfo& info) {
            warnings_ << info.value;
        };
        auto* tabs = dlg_->findChild<QTabWidget*>(QStringLiteral("methodtab"));
        // The tab is found by its label, not a fixed position; tabs() is indexed in the same order
        // as the tab widget.
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QLatin1String("Plugins")) index_ = i;
        ASSERT_GE(index_, 0);
        tabs->setCurrentIndex(index_);
        tab_ = dynamic_cast<ImportTabPlugin*>(dlg_->tabs()[std::size_t(index_)]);
        ASSERT_TRUE(tab_);
    }
    void TearDown() override {
        // The dialog goes first, while the handler that captures this fixture is still installed.
        dlg_.reset();
        ImportDialog::warningHandler() = saved_;
    }
    // Truncates any earlier content and returns the full path of the written file.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return dir_.filePath(name);
    }
    int currentTab() const {
        return dlg_->findChild<QTabWidget*>(QStringLiteral("methodtab"))->currentIndex();
    }

    QDir dir_;
    Document doc_;
    std::unique_ptr<ImportDialog> dlg_;
    ImportTabPlugin* tab_ = nullptr;
    int index_ = -1;
    QStringList warnings_;
    std::function<void(QWidget*, const QString&, const QString&, const QString&)> saved_;
};

TEST_F(ImportPluginTab, ChooserDescriptionAndFields) {
    auto* choice = tab_->findChild<QComboBox*>(QStringLiteral("pluginchoice"));
    ASSERT_TRUE(choice);
    QStringList names;
    for (int i = 0; i < choice->count(); ++i)
        if (choice->itemText(i) != QLatin1String("VO table import")) // only with a VOTable reader
            names << choice->itemText(i);
    EXPECT_EQ(names,
              (QStringList{"Binary import", "Example plugin", "Gnuplot 2D data import plugin",
                           "NPY import", "NPZ import", "QDP import"}));

    // the choice is remembered for the next dialog
    tab_->selectPlugin("QDP import");
    EXPECT_EQ(settingdb().get("import_plugin").toStr(), "QDP import");
    {
        // A second dialog must start with the saved choice; ensureLoaded is called before its
        // current plugin is read.
        Document doc;
        ImportDialog again(&doc);
        for (ImportTab* t : again.tabs())
            if (auto* p = dynamic_cast<ImportTabPlugin*>(t)) {
                p->ensureLoaded();
                EXPECT_EQ(p->currentPlugin(), "QDP import");
            }
    }
    tab_->selectPlugin("Binary import");
    // The name with the author in parentheses, then the description on the next line.
    EXPECT_EQ(tab_->descriptionText(), "Binary import (Orlix)\nReads numbers from a binary file");
    EXPECT_EQ(importtest::kw({{"name", ""},
                              {"datatype", "float64"},
                              {"endian", "little"},
                              {"offset", 0},
                              {"length", -1}}),
              tab_->fieldValues());
    // the field controls keep to their bounds and choices
    tab_->setFieldValue("offset", Value(-5));
    tab_->setFieldValue("datatype", Value("complex256"));
    tab_->setFieldValue("endian", Value("big"));
    EXPECT_EQ(importtest::kw({{"name", ""},
                              {"datatype", "float64"},
                              {"endian", "big"},
                              {"offset", 0},
                              {"length", -1}}),
              tab_->fieldValues());

    // a file's extension selects the tab and the plugin that lists it
    dlg_->findChild<QTabWidget*>(QStringLiteral("methodtab"))->setCurrentIndex(0);
    // The extension is matched without regard to case: .NPZ selects NPZ import.
    dlg_->guessTab(QStringLiteral("/d/a.NPZ"));
    EXPECT_EQ(currentTab(), index_);
    EXPECT_EQ(tab_->currentPlugin(), "NPZ import");
    dlg_->guessTab(QStringLiteral("/d/grid.elbow"));
    EXPECT_EQ(tab_->currentPlugin(), "Gnuplot 2D data import plugin");
}

TEST_F(ImportPluginTab, PreviewBlocksAndImportSetsDefinitions) {
    // the plugin's preview decides whether Import is possible
    tab_->selectPlugin("NPY import");
    // Setting the filename runs the selected plugin's preview; its refusal text is shown and
    // Import is disabled.
    dlg_->setFilename(write("bad.npy", "not an array"));
    EXPECT_EQ(tab_->previewText(), "Not an NPY file");
    EXPECT_FALSE(dlg_->importEnabled());

    tab_->selectPlugin("Example plugin");
    const QString f = write("numbers.txt", "1 2\n3\n");
    dlg_->setFilename(f);
    EXPECT_EQ(tab_->previewText(), "1 2\n3\n");
    EXPECT_TRUE(dlg_->importEnabled());
    // mult scales each number read, so 1, 2, 3 become 10, 20, 30.
    tab_->setFieldValue("mult", Value(10.0));
    dlg_->doImport();
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join('\n').toStdString();
    // All three numbers, across both lines, go into one dataset called name.
    EXPECT_EQ(importtest::contents(doc_), "name=[10.0, 20.0, 30.0]");
    EXPECT_TRUE(doc_.getData("name")->linked);
    const QString result = tab_->previewText();
    EXPECT_TRUE(result.startsWith("Imported data for datasets:\nname: ")) << result.toStdString();
    // After an import the preview area lists the datasets and then the custom definitions the
    // plugin set.
    EXPECT_TRUE(result.endsWith("\n\nSet custom definitions:\nconstant testconst=42\n"
                                "function testfunc(x)=testconst*x**2"))
        << result.toStdString();
    // Two definitions were added: the constant and the function.
    EXPECT_EQ(doc_.evaluate()->customList("definition").size(), 2);

    // the plugin's refusal is shown in the tab and changes nothing
    tab_->selectPlugin("Binary import");
    // Eight zero bytes; the name field is still empty, which the plugin refuses only at import
    // time, since Import is enabled.
    dlg_->setFilename(write("b.bin", QByteArray(8, '\0')));
    ASSERT_TRUE(dlg_->importEnabled());
    // An unchanged undo history shows the refused import added nothing.
    const int history = int(doc_.undoHistory().size());
    dlg_->doImport();
    EXPECT_EQ(tab_->previewText(), "Please provide a name for the dataset");
    EXPECT_EQ(int(doc_.undoHistory().size()), history);
}

// A plugin that asks for a tab of its own gets one after the others, fixed
// to it, and files with its extension go there.
TEST_F(ImportPluginTab, PromotedPluginsGetTheirOwnTab) {
    // Starts the Python runtime and runs code under the GIL in a fresh globals dict; used to add a
    // plugin class to the registry and later remove it.
    const auto registry = [](const char* code) {
        PythonRuntime::start();
        py::gil_scoped_acquire gil;
        py::dict g;
        g["__builtins__"] = py::module_::import("builtins");
        py::exec(code, g);
    };
    registry(
        "from orlix.plugins import *\n"
        "class Promoted(ImportPlugin):\n"
        "    name = 'Promoted reader'\n"
        "    author = 'me'\n"
        "    promote_tab = 'My &Format'\n"
        "    file_extensions = {'.myf'}\n"
        "    def __init__(self):\n"
        "        ImportPlugin.__init__(self)\n"
        "        self.fields = [[FieldText('a', default='x'), FieldBool('b')], FieldInt('c')]\n"
        "    def getPreview(self, params):\n"
        "        raise ImportPluginException('cannot preview ' + params.field_results['a'])\n"
        "importpluginregistry.append(Promoted)\n");
    Document doc;
    {
        ImportDialog d(&doc);
        auto* tabs = d.findChild<QTabWidget*>(QStringLiteral("methodtab"));
        // Every page of the tab widget has a tab object, the promoted one included.
        ASSERT_EQ(int(d.tabs().size()), tabs->count());
        // The promoted tab takes the promote_tab text and comes last, right after Plugins.
        EXPECT_EQ(tabs->tabText(tabs->count() - 1), "My &Format");
        EXPECT_EQ(tabs->tabText(tabs->count() - 2), "Plugins");
        auto* own = dynamic_cast<ImportTabPlugin*>(d.tabs().back());
        ASSERT_TRUE(own);
        d.guessTab(QStringLiteral("data.MYF"));
        EXPECT_EQ(tabs->currentIndex(), tabs->count() - 1);
        EXPECT_EQ(own->currentPlugin(), "Promoted reader");
        // A promoted tab is fixed to its plugin, so the plugin chooser is hidden.
        EXPECT_TRUE(own->findChild<QComboBox*>(QStringLiteral("pluginchoice"))->isHidden());
        // No description is given, so the line after the name and author is empty.
        EXPECT_EQ(own->descriptionText(), "Promoted reader (me)\n");
        EXPECT_EQ(own->fieldValues(), importtest::kw({{"a", "x"}, {"b", false}, {"c", 0}}));
        // a list in the fields is one row of controls side by side
        auto* grid = qobject_cast<QGridLayout*>(
            own->findChild<QWidget*>(QStringLiteral("fieldsframe"))->layout());
        ASSERT_TRUE(grid);
        // Fields [[a, b], c]: a and b share row 0, with b's label at column 2 after a's label and
        // control, and c goes to row 1.
        const auto labelAt = [&](int row, int col) {
            QLayoutItem* item = grid->itemAtPosition(row, col);
            auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
            return label ? label->text() : QString();
        };
        EXPECT_EQ((QStringList{labelAt(0, 0), labelAt(0, 2), labelAt(1, 0)}),
                  (QStringList{"a", "b", "c"}));

        // the plugin's exception in its preview is shown and blocks the import
        d.setFilename(write("f.myf", "1"));
        // The exception message is the preview text, built from field a's default 'x'.
        EXPECT_EQ(own->previewText(), "cannot preview x");
        EXPECT_FALSE(d.importEnabled());
    }
    // Removes the class again so later tests see the registry as it was.
    registry("from orlix.plugins import importpluginregistry\n"
             "importpluginregistry[:] = [c for c in importpluginregistry\n"
             "                           if c.name != 'Promoted reader']\n");
}

} // namespace
