// Plugin registries, plugin files, fields, and the built-in tools plugins
// run as one undoable step each.
#include "common/testsupport.h"
#include "document/document.h"
#include "document/operation.h"
#include "document/saving.h"
#include "scripting/commandinterface.h"
#include "scripting/pluginregistry.h"
#include "scripting/toolsplugins.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <map>

#include <gtest/gtest.h>

using namespace plugins;

namespace {

// Writes a plugin source file as UTF-8 into the test temp directory and returns its path. A failed
// open is only a non-fatal expectation, so loading the path afterwards then fails inside the test
// itself.
QString writePlugin(const QString& name, const QString& text) {
    const QString path = QDir(testTempDir()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    return path;
}

// Saves the document as text and keeps everything from the third line on. Two saves made at
// different moments can then be compared for equality.
QString saveText(const Document& doc) {
    QString text;
    QTextStream out(&text);
    saveDocumentText(doc, out);
    out.flush();
    // without the line that says when it was saved
    return text.section(QLatin1Char('\n'), 2);
}

// Builds the field dictionary passed to a tools plugin. "currentwidget" is always the first entry,
// set to "/", and the given pairs follow in their written order.
ValueDict fieldValues(std::initializer_list<std::pair<const char*, Value>> items) {
    ValueDict out;
    out.emplace_back(Value("currentwidget"), Value("/"));
    for (const auto& [k, v] : items)
        out.emplace_back(Value(k), v);
    return out;
}

// Collects the names of the registered classes of one family, in registry order.
std::vector<QString> classNames(Family family) {
    std::vector<QString> out;
    for (const auto& info : pluginClasses(family))
        out.push_back(info.name);
    return out;
}

// Does a linear search through classNames. It is false for a name that was never registered or was
// skipped when loading.
bool hasClass(Family family, const QString& name) {
    for (const auto& n : classNames(family))
        if (n == name) return true;
    return false;
}

// A page with a graph holding n xy plotters and one function plotter.
struct PlotDoc {
    Document doc;
    CommandInterface ci{&doc};
    // clearHistory runs after the setup, so a test's history holds only the operations it makes
    // itself.
    explicit PlotDoc(int nxy = 3) {
        ci.Add("page");
        ci.Add("graph", {{Value("widget"), Value("/page1")}});
        for (int i = 0; i < nxy; ++i)
            ci.Add("xy", {{Value("widget"), Value("/page1/graph1")}});
        ci.Add("function", {{Value("widget"), Value("/page1/graph1")}});
        doc.clearHistory();
    }
};

TEST(PluginRegistry, BuiltinToolsInRegistryOrder) {
    // These are the built-in tools in their expected registry position, each with its menu path.
    const std::vector<std::pair<QString, QStringList>> expected = {
        {"Randomize colors", {"Colors", "Randomize"}},
        {"Create color sequence", {"Colors", "Sequence"}},
        {"Create color sequence using color map", {"Colors", "Colormap Sequence"}},
        {"Replace colors", {"Colors", "Replace"}},
        {"Swap colors", {"Colors", "Swap"}},
        {"Replace text", {"General", "Replace text"}},
        {"Clone widgets for datasets", {"Widgets", "Clone for datasets"}},
        {"Increase font sizes", {"General", "Increase font sizes"}},
        {"Decrease font sizes", {"General", "Decrease font sizes"}},
    };
    const auto classes = pluginClasses(Family::Tools);
    // ASSERT_GE rather than equality: plugins loaded by other tests in the same process are
    // appended after the built-ins.
    ASSERT_GE(classes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(classes[i].name, expected[i].first);
        EXPECT_EQ(classes[i].menu, expected[i].second);
        EXPECT_TRUE(classes[i].has_parameters);
        EXPECT_FALSE(classes[i].description_short.isEmpty());
    }
    // the clone tool starts from the selected widget and pairs two lists
    const auto rows = pluginFields(Family::Tools, "Clone widgets for datasets");
    // Six rows for the clone tool. Row 0 picks the widget, with an empty default, row 2 takes
    // several datasets, and row 5 is a boolean defaulting to true.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][0].kind, FieldKind::Widget);
    EXPECT_EQ(rows[0][0].defaultValue, Value(""));
    EXPECT_EQ(rows[2][0].kind, FieldKind::DatasetMulti);
    EXPECT_EQ(rows[5][0].kind, FieldKind::Bool);
    EXPECT_EQ(rows[5][0].defaultValue, Value(true));
}

TEST(PluginRegistry, FieldKindsDefaultsAndOptions) {
    // The plugin declares one field of each kind. The Python list in the fifth position groups
    // three fields into one row.
    const QString path = writePlugin("allfields.py", R"(
from orlix.plugins import *
class AllFields(ToolsPlugin):
    menu = ("Test", "All fields")
    name = "test all fields"
    def __init__(self):
        self.fields = [
            FieldText("text"), FieldTextEdit("textedit"),
            FieldCombo("combo", items=("a", "b"), editable=False),
            FieldWidget("widget", widgettypes={"graph"}),
            [FieldBool("bool"), FieldInt("int"), FieldInt("bounded", minval=1, maxval=10)],
            FieldFloat("float"), FieldFloatOrAuto("floatauto"), FieldColor("color"),
            FieldFillStyle("fill"), FieldLineStyle("line"), FieldMarker("marker"),
            FieldArrow("arrow"), FieldErrorStyle("error"), FieldDistance("distance"),
            FieldFloatList("floats"), FieldDataset("ds", dims="all", datatype="text"),
            FieldTextMulti("texts"), FieldDatasetMulti("dss"), FieldLineMulti("lines"),
            FieldFillMulti("fills"), FieldFontFamily("font"), FieldFilename("file"),
            FieldColormap("cmap"), ImportFieldCheck("oldcheck", descr="Old check"),
        ]
toolspluginregistry.append(AllFields)
)");
    loadPlugins({path});
    const auto rows = pluginFields(Family::Tools, "test all fields");
    std::vector<FieldInfo> fields;
    // Flattens the rows so that index i of fields lines up with cases. That gives 24 rows but 26
    // fields: text is 0, the three row fields are 4 to 6, float is 7, ds is 17 and dss is 19.
    for (const auto& row : rows)
        fields.insert(fields.end(), row.begin(), row.end());
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[4].size(), 3u); // a list is one row of fields side by side

    struct Case {
        const char* name;
        FieldKind kind;
        Value def;
    };
    const std::vector<Case> cases = {
        {"text", FieldKind::Text, ""},
        {"textedit", FieldKind::TextEdit, ""},
        {"combo", FieldKind::Combo, ""},
        {"widget", FieldKind::Widget, "/"},
        {"bool", FieldKind::Bool, false},
        {"int", FieldKind::Int, 0},
        {"bounded", FieldKind::Int, 0},
        {"float", FieldKind::Float, Value()},
        {"floatauto", FieldKind::FloatOrAuto, "Auto"},
        {"color", FieldKind::Color, "black"},
        {"fill", FieldKind::FillStyle, "solid"},
        {"line", FieldKind::LineStyle, "solid"},
        {"marker", FieldKind::Marker, "circle"},
        {"arrow", FieldKind::Arrow, "none"},
        {"error", FieldKind::ErrorStyle, "bar"},
        {"distance", FieldKind::Distance, "1pt"},
        {"floats", FieldKind::FloatList, Value::list()},
        {"ds", FieldKind::Dataset, ""},
        {"texts", FieldKind::TextMulti, ""},
        {"dss", FieldKind::DatasetMulti, ""},
        {"lines", FieldKind::LineMulti,
         Value::list({Value::tuple({"solid", "1pt", "black", false})})},
        {"fills", FieldKind::FillMulti, Value::list()},
        {"font", FieldKind::FontFamily, Value()},
        {"file", FieldKind::Filename, ""},
        {"cmap", FieldKind::Colormap, ""},
        {"oldcheck", FieldKind::Bool, false},
    };
    // Comparing the sizes first keeps the indexed loop below within bounds.
    ASSERT_EQ(fields.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(fields[i].name, QLatin1String(cases[i].name));
        EXPECT_EQ(fields[i].kind, cases[i].kind);
        EXPECT_EQ(fields[i].defaultValue, cases[i].def);
    }
    EXPECT_EQ(fields[0].descr, "text"); // the name when no label is given
    EXPECT_EQ(fields.back().descr, "Old check");
    EXPECT_FALSE(fields[2].editable);
    EXPECT_EQ(fields[2].items, (ValueList{"a", "b"}));
    EXPECT_EQ(fields[3].widgettypes, QStringList{"graph"});
    // An Int without bounds gets the range ±9999999, while "bounded" keeps its own 1 to 10.
    EXPECT_EQ(fields[5].minval, Value(-9999999));
    EXPECT_EQ(fields[5].maxval, Value(9999999));
    EXPECT_EQ(fields[6].minval, Value(1));
    EXPECT_EQ(fields[6].maxval, Value(10));
    // A Float without bounds gets -1e99 as its lower limit.
    EXPECT_EQ(fields[7].minval, Value(-1e99));
    EXPECT_EQ(fields[17].dims, Value("all"));
    EXPECT_EQ(fields[17].datatype, "text");
    // dss was given no dims or datatype, so it shows the defaults 1 and "numeric". ds shows the
    // values it was given.
    EXPECT_EQ(fields[19].dims, Value(1));
    EXPECT_EQ(fields[19].datatype, "numeric");
}

// bad_first.py raises while it is executed, and good_second.py comes after it in the same call.
TEST(PluginRegistry, FirstFailingFileStopsTheLoading) {
    const QString bad = writePlugin("bad_first.py", "from orlix.plugins import *\n"
                                                    "raise RuntimeError('broken plugin')\n");
    const QString good = writePlugin("good_second.py", R"(
from orlix.plugins import *
class Second(ToolsPlugin):
    menu = ("Second",)
    name = "test second file"
toolspluginregistry.append(Second)
)");
    try {
        loadPlugins({bad, good});
        FAIL() << "no error";
    } catch (const PluginError& e) {
        // The message starts with the failing path and a blank line, followed by the Python
        // traceback and the exception text.
        EXPECT_TRUE(e.message().startsWith("Error loading plugin " + bad + "\n\n"))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("Traceback"));
        EXPECT_TRUE(e.message().contains("RuntimeError: broken plugin"));
    }
    // The good file after the failing one was never run, so its class is absent.
    EXPECT_FALSE(hasClass(Family::Tools, "test second file"));

    // a missing file and a file that is not Python fail the same way
    for (const QString& f : {QDir(testTempDir()).filePath("missing.py"), QString("/dev/zero"),
                             testTempDir(),
                             writePlugin("binary.py", QString::fromLatin1("\x01\x02(((\n"))}) {
        try {
            loadPlugins({f});
            FAIL() << "no error for " << f.toStdString();
        } catch (const PluginError& e) {
            EXPECT_TRUE(e.message().startsWith("Error loading plugin " + f + "\n\n"));
        }
    }
    // each file runs in a fresh namespace: a name from the earlier file is unknown
    const QString first = writePlugin("ns_first.py", "shared_name = 1\n");
    const QString second = writePlugin("ns_second.py", "shared_name\n");
    // ns_second.py reads shared_name, which exists only in ns_first.py's namespace, so the load
    // fails.
    EXPECT_THROW(loadPlugins({first, second}), PluginError);
    // Loaded alone, the good file now registers its class.
    loadPlugins({good});
    EXPECT_TRUE(hasClass(Family::Tools, "test second file"));
}

// The registry gets classes with bad menus, names, texts, fields or constructors, plus entries
// that are not classes. Loading the file must still not throw.
TEST(PluginRegistry, HostileAttributesAreSkippedOrRefused) {
    const QString path = writePlugin("hostile.py", R"(
from orlix.plugins import *
class MenuNotTuple(ToolsPlugin):
    menu = "Colors"
    name = "hostile menu text"
class MenuOfNumbers(ToolsPlugin):
    menu = (1, 2)
    name = "hostile menu numbers"
class NoName(ToolsPlugin):
    menu = ("X",)
    name = None
class RaisingName(ToolsPlugin):
    menu = ("X",)
    @property
    def name(self):
        raise RuntimeError
class BadTexts(ToolsPlugin):
    menu = ("Hostile", "texts")
    name = "hostile texts"
    author = 5
    description_short = object()
    has_parameters = "yes"
class FieldsNotList(ToolsPlugin):
    menu = ("Hostile", "fields")
    name = "hostile fields"
    def __init__(self):
        self.fields = FieldText("x")
class FieldNotField(ToolsPlugin):
    menu = ("Hostile", "notfield")
    name = "hostile notfield"
    def __init__(self):
        self.fields = [FieldText("x"), 42]
class FieldNameNumber(ToolsPlugin):
    menu = ("Hostile", "fieldname")
    name = "hostile fieldname"
    def __init__(self):
        self.fields = [FieldText(3)]
class RaisingInit(ToolsPlugin):
    menu = ("Hostile", "init")
    name = "hostile init"
    def __init__(self):
        raise ValueError("no instance")
toolspluginregistry.extend([MenuNotTuple, MenuOfNumbers, NoName, RaisingName, BadTexts,
                            FieldsNotList, FieldNotField, FieldNameNumber, RaisingInit,
                            "not a class", 17, None])
)");
    loadPlugins({path});
    const auto names = classNames(Family::Tools);
    // A menu that is a plain string, or a tuple of numbers, keeps the class out of the registry.
    for (const char* skipped : {"hostile menu text", "hostile menu numbers"})
        EXPECT_FALSE(hasClass(Family::Tools, skipped)) << skipped;
    // Texts of the wrong type read back as empty strings, and a non-bool has_parameters reads back
    // as true.
    const PluginInfo texts = findPlugin(Family::Tools, "hostile texts");
    EXPECT_EQ(texts.author, "");
    EXPECT_EQ(texts.description_short, "");
    EXPECT_TRUE(texts.has_parameters);
    // Fields that are not a list, a list entry that is not a field, a field named by a number, and
    // a constructor that raises are all refused with PluginError. So is a name that was never
    // registered.
    for (const char* refused : {"hostile fields", "hostile notfield", "hostile fieldname",
                                "hostile init", "no such plugin"})
        EXPECT_THROW(pluginFields(Family::Tools, refused), PluginError) << refused;
    Document doc;
    // Applying a plugin whose constructor raises throws and leaves nothing to undo.
    EXPECT_THROW(applyToolsPlugin(doc, "hostile init", fieldValues({})), std::exception);
    EXPECT_FALSE(doc.canUndo());
}

// Every built-in tool, with its own defaults where they do something:
// it changes the document in one step, and undo gives back exactly what
// was there.
TEST(ToolsPlugins, EveryBuiltinIsOneUndoableStep) {
    // The axis label, the yData reference and dataset y1 give the text, dataset and clone tools
    // something to change.
    PlotDoc p(2);
    p.ci.Set("/page1/graph1/x/label", "a label");
    p.ci.Set("/page1/graph1/xy1/yData", "y");
    p.ci.SetDataRange("y1", 2, {1.0, 2.0});
    p.doc.clearHistory();
    const QString before = saveText(p.doc);
    // These are values by field name for fields whose default would change nothing in this
    // document.
    const std::map<QString, Value> overrides = {
        {"widget", "/page1/graph1/xy1"},
        {"ds1", "y"},
        {"ds1repl", Value::strings({"y1"})},
        {"text1", "label"},
        {"text2", "x"},
    };
    for (const PluginInfo& info : pluginClasses(Family::Tools)) {
        // Registry indexes 0 to 8 are the nine built-ins. Any plugin loaded by an earlier test
        // comes later and ends the loop.
        if (info.index >= 9) break; // the built-ins come first
        SCOPED_TRACE(info.name.toStdString());
        ValueDict values{{Value("currentwidget"), Value("/page1/graph1/xy1")}};
        for (const FieldRow& row : pluginFields(Family::Tools, info.name))
            for (const FieldInfo& f : row) {
                Value v = f.defaultValue;
                // The clone tool needs the plotter to copy, while every other tool gets "/" to act
                // on the whole document.
                if (f.kind == FieldKind::Widget)
                    v = info.name.startsWith("Clone") ? Value("/page1/graph1/xy1") : Value("/");
                else if (overrides.count(f.name))
                    v = overrides.at(f.name);
                values.emplace_back(Value(f.name), v);
            }
        applyToolsPlugin(p.doc, info.name, values);
        // Each tool must make exactly one history entry, described by the tool's name.
        ASSERT_EQ(p.doc.undoHistory().size(), 1u);
        EXPECT_EQ(p.doc.undoHistory().back()->descr(), info.name);
        EXPECT_NE(saveText(p.doc), before);
        p.doc.undoOperation();
        // After the undo, the saved text must match the save made before the tool ran.
        // clearHistory then leaves an empty history for the next tool.
        EXPECT_EQ(saveText(p.doc), before);
        p.doc.clearHistory();
    }
}

TEST(ToolsPlugins, ColorSequenceInterpolatesInHsv) {
    PlotDoc p;
    // With randxy on and randfunc off, only the three xy plotters are coloured, from color1 for
    // the first to color2 for the last.
    applyToolsPlugin(p.doc, "Create color sequence",
                     fieldValues({{"widget", "/"},
                                  {"randxy", true},
                                  {"randfunc", false},
                                  {"color1", "#ff0000"},
                                  {"color2", "#4000ff"}}));
    EXPECT_EQ(p.ci.Get("/page1/graph1/xy1/color"), Value("#ff0000"));
    EXPECT_EQ(p.ci.Get("/page1/graph1/xy3/color"), Value("#4000ff"));
    int h1, s1, v1, h2, s2, v2;
    QColor("#ff0000").getHsv(&h1, &s1, &v1);
    QColor("#4000ff").getHsv(&h2, &s2, &v2);
    // The middle plotter is expected at the HSV midpoint, each component averaged with integer
    // division. Red has hue 0 and #4000ff has a hue near 255, so the expected middle hue is near
    // 127. That is the numeric average of the two hues, not the shorter way round the colour
    // wheel.
    const QString mid = QColor::fromHsv((h1 + h2) / 2, (s1 + s2) / 2, (v1 + v2) / 2).name();
    EXPECT_EQ(p.ci.Get("/page1/graph1/xy2/color"), Value(mid));
    // the function plotter was left alone
    EXPECT_EQ(p.ci.Get("/page1/graph1/function1/Line/color"), Value("auto"));
    EXPECT_EQ(p.doc.undoHistory().size(), 1u);
}

TEST(ToolsPlugins, RandomColorsStayInTheRange) {
    // Four xy plotters and the function plotter are all coloured, because randxy and randfunc are
    // both true.
    PlotDoc p(4);
    applyToolsPlugin(p.doc, "Randomize colors",
                     fieldValues({{"widget", "/page1"},
                                  {"randxy", true},
                                  {"randfunc", true},
                                  {"color1", "#2040c0"},
                                  {"color2", "#40ff80"}}));
    int h1, s1, v1, h2, s2, v2;
    QColor("#2040c0").getHsv(&h1, &s1, &v1);
    QColor("#40ff80").getHsv(&h2, &s2, &v2);
    QStringList paths;
    for (int i = 1; i <= 4; ++i)
        paths << QStringLiteral("/page1/graph1/xy%1/color").arg(i);
    paths << "/page1/graph1/function1/Line/color";
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // The function plotter's colour sits under Line/color, unlike the xy plotters' own color
        // setting.
        const QColor c(p.ci.Get(path).toStr());
        ASSERT_TRUE(c.isValid());
        int h, s, v;
        c.getHsv(&h, &s, &v);
        // components come back from an 8-bit colour, so allow a step
        EXPECT_GE(h, std::min(h1, h2) - 1);
        EXPECT_LE(h, std::max(h1, h2) + 1);
        EXPECT_GE(s, std::min(s1, s2) - 1);
        EXPECT_LE(s, std::max(s1, s2) + 1);
        EXPECT_GE(v, std::min(v1, v2) - 1);
        EXPECT_LE(v, std::max(v1, v2) + 1);
    }
    EXPECT_EQ(p.doc.undoHistory().size(), 1u);
}

TEST(ToolsPlugins, SwapChangesASharedDefaultOnce) {
    // The two plotters' colours reference one stylesheet setting, so the swap reaches that setting
    // through two references. Swapping it twice would turn it back to black.
    PlotDoc p(2);
    // both plotters' lines follow their own master colour; make both masters
    // refer to one shared setting so that two references lead to it
    p.ci.Set("/page1/graph1/xy1/color", "black");
    p.ci.Set("/StyleSheet/xy/color", "black");
    p.ci.SetToReference("/page1/graph1/xy1/color", "/StyleSheet/xy/color");
    p.ci.SetToReference("/page1/graph1/xy2/color", "/StyleSheet/xy/color");
    p.ci.Set("/page1/graph1/function1/color", "red");
    p.doc.clearHistory();
    const QString before = saveText(p.doc);

    applyToolsPlugin(
        p.doc, "Swap colors",
        fieldValues({{"widget", "/"}, {"follow", true}, {"color1", "black"}, {"color2", "red"}}));
    // With follow on, the shared setting is changed once to red, and xy1 reads red through its
    // reference. The function plotter's red became black.
    EXPECT_EQ(p.ci.Get("/StyleSheet/xy/color"), Value("red"));
    EXPECT_EQ(p.ci.Get("/page1/graph1/xy1/color"), Value("red"));
    EXPECT_EQ(p.ci.Get("/page1/graph1/function1/color"), Value("black"));
    // xy2 still holds a reference after the swap; it was not replaced by a plain colour.
    EXPECT_FALSE(p.ci.ResolveReference("/page1/graph1/xy2/color").isNone());

    // one step takes it all back
    ASSERT_EQ(p.doc.undoHistory().size(), 1u);
    p.doc.undoOperation();
    EXPECT_EQ(saveText(p.doc), before);
    // a redo repeats what the plugin did
    p.doc.redoOperation();
    EXPECT_EQ(p.ci.Get("/StyleSheet/xy/color"), Value("red"));

    // without following, references are left alone
    p.doc.undoOperation();
    applyToolsPlugin(
        p.doc, "Replace colors",
        fieldValues(
            {{"widget", "/page1"}, {"follow", false}, {"color1", "#000000"}, {"color2", "blue"}}));
    EXPECT_EQ(p.ci.Get("/StyleSheet/xy/color"), Value("black"));
}

TEST(ToolsPlugins, FontSizes) {
    PlotDoc p(1);
    p.ci.Add("label", {{Value("widget"), Value("/page1/graph1")}});
    // The sizes cover the three cases: points, a unit that is not points, and a point size written
    // with spaces.
    p.ci.Set("/page1/graph1/label1/Text/size", "10pt");
    p.ci.Set("/page1/graph1/x/Label/size", "1cm");
    p.ci.Set("/page1/graph1/y/Label/size", " 3 pt");
    p.doc.clearHistory();
    struct Case {
        const char* plugin;
        double delta;
        const char *label, *ylabel;
    };
    // Each case is undone before the next, so all three start from 10pt and " 3 pt". Adding 2
    // gives 12pt and 5pt, and taking 2.5 away gives 7.5pt and 0.5pt. Taking 20 away would go below
    // zero, and the expected result stops at 0.1pt.
    for (const Case& c : {Case{"Increase font sizes", 2, "12pt", "5pt"},
                          Case{"Decrease font sizes", 2.5, "7.5pt", "0.5pt"},
                          Case{"Decrease font sizes", 20, "0.1pt", "0.1pt"}}) {
        SCOPED_TRACE(std::string(c.plugin) + " " + std::to_string(c.delta));
        applyToolsPlugin(
            p.doc, c.plugin,
            fieldValues({{"widget", "/page1"}, {"follow", false}, {"delta", c.delta}}));
        EXPECT_EQ(p.ci.Get("/page1/graph1/label1/Text/size"), Value(c.label));
        EXPECT_EQ(p.ci.Get("/page1/graph1/y/Label/size"), Value(c.ylabel));
        // The size in cm is left as written by both directions.
        EXPECT_EQ(p.ci.Get("/page1/graph1/x/Label/size"), Value("1cm"));
        // a size that is no font size is not touched
        EXPECT_EQ(p.ci.Get("/page1/graph1/xy1/markerSize"), Value("3pt"));
        EXPECT_EQ(p.doc.undoHistory().size(), 1u);
        p.doc.undoOperation();
    }
}

TEST(ToolsPlugins, CloneWidgetCommandCopiesUnderTheNewParent) {
    PlotDoc p(1);
    p.ci.Set("/page1/graph1/xy1/markerSize", "5pt");
    // The copy keeps the source's settings, such as the marker size of 5pt.
    EXPECT_EQ(p.ci.CloneWidget("/page1/graph1/xy1", "/page1/graph1", "copy"), "/page1/graph1/copy");
    EXPECT_EQ(p.ci.Get("/page1/graph1/copy/markerSize"), Value("5pt"));
    // without a name the copy is named automatically
    const QString automatic = p.ci.CloneWidget("/page1/graph1/xy1", "/page1/graph1");
    EXPECT_TRUE(automatic.startsWith("/page1/graph1/xy")) << automatic.toStdString();
    EXPECT_NE(automatic, "/page1/graph1/xy1");
    // One Set and two clones make three entries, since PlotDoc cleared the history before.
    EXPECT_EQ(p.doc.undoHistory().size(), 3u);
    EXPECT_THROW(p.ci.CloneWidget("/page1/nosuch", "/page1/graph1"), std::exception);
    EXPECT_THROW(p.ci.CloneWidget("/page1/graph1/xy1", "/page1/nosuch"), std::exception);
    // The clones with an unknown source or an unknown parent throw and add no history entry.
    EXPECT_EQ(p.doc.undoHistory().size(), 3u);
}

TEST(ToolsPlugins, CloneForDatasetsPairsTheLists) {
    PlotDoc p(1);
    p.ci.Set("/page1/graph1/xy1/yData", "y");
    p.ci.Set("/page1/graph1/xy1/xData", "x");
    // Datasets y1 to y3 must exist so that the "y?" pattern finds them. x1 is the single
    // replacement for "x".
    for (const char* ds : {"x", "y", "x1", "y1", "y2", "y3"})
        p.ci.SetDataRange(ds, 2, {1.0, 2.0});
    p.doc.clearHistory();
    applyToolsPlugin(p.doc, "Clone widgets for datasets",
                     fieldValues({{"widget", "/page1/graph1/xy1"},
                                  {"ds1", "y"},
                                  {"ds1repl", Value::strings({"y?"})},
                                  {"ds2", "x"},
                                  {"ds2repl", Value::strings({"x1"})},
                                  {"names", true}}));
    // The "y?" pattern gives y1, y2 and y3 but not y, and the single x1 is used with each of them.
    // With names on, each copy is named from the source name and its datasets, for example "xy1 y2
    // x1".
    const QStringList expected{"x", "y", "xy1", "function1", "xy1 y1 x1", "xy1 y2 x1", "xy1 y3 x1"};
    EXPECT_EQ(p.ci.GetChildren("/page1/graph1"), expected);
    for (int i = 1; i <= 3; ++i) {
        const QString path = QStringLiteral("/page1/graph1/xy1 y%1 x1/").arg(i);
        EXPECT_EQ(p.ci.Get(path + "yData"), Value(QStringLiteral("y%1").arg(i)));
        EXPECT_EQ(p.ci.Get(path + "xData"), Value("x1"));
    }
    // The source plotter keeps its own dataset.
    EXPECT_EQ(p.ci.Get("/page1/graph1/xy1/yData"), Value("y"));
    ASSERT_EQ(p.doc.undoHistory().size(), 1u);
    // One undo removes all three copies together.
    p.doc.undoOperation();
    EXPECT_EQ(p.ci.GetChildren("/page1/graph1"), (QStringList{"x", "y", "xy1", "function1"}));
}

TEST(ToolsPlugins, ReplaceTextAndColormapSequence) {
    PlotDoc p(2);
    p.ci.Add("label", {{Value("widget"), Value("/page1/graph1")}});
    p.ci.Set("/page1/graph1/label1/label", "alpha beta alpha");
    p.ci.Set("/page1/graph1/x/label", "alpha");
    p.doc.clearHistory();
    const QString before = saveText(p.doc);
    // an empty search text changes nothing at all
    applyToolsPlugin(p.doc, "Replace text",
                     fieldValues({{"widget", "/"},
                                  {"follow", true},
                                  {"onlystr", false},
                                  {"text1", ""},
                                  {"text2", "x"}}));
    EXPECT_EQ(saveText(p.doc), before);
    applyToolsPlugin(p.doc, "Replace text",
                     fieldValues({{"widget", "/"},
                                  {"follow", false},
                                  {"onlystr", true},
                                  {"text1", "alpha"},
                                  {"text2", "gamma"}}));
    // only plain text settings: the label's text-or-dataset setting is not one
    EXPECT_EQ(p.ci.Get("/page1/graph1/x/label"), Value("gamma"));
    EXPECT_EQ(p.ci.Get("/page1/graph1/label1/label"), Value("alpha beta alpha"));
    // Limited to label1 with onlystr off, every "alpha" in its text is replaced.
    applyToolsPlugin(p.doc, "Replace text",
                     fieldValues({{"widget", "/page1/graph1/label1"},
                                  {"follow", false},
                                  {"onlystr", false},
                                  {"text1", "alpha"},
                                  {"text2", "gamma"}}));
    EXPECT_EQ(p.ci.Get("/page1/graph1/label1/label"), Value("gamma beta gamma"));

    // Only plotters matching "xy*" get colours, taken from the inverted grey colour map with no
    // randomizing.
    applyToolsPlugin(p.doc, "Create color sequence using color map",
                     fieldValues({{"widget", "/"},
                                  {"colorxy", true},
                                  {"colorfunc", false},
                                  {"match", "xy*"},
                                  {"invert", true},
                                  {"randomize", false},
                                  {"colormap", "grey"}}));
    // The expected colours are the first two rows of the inverted map, read as red, green and blue
    // and given in order to xy1 and xy2.
    const auto rows = p.ci.GetColormap("grey", true, 2);
    for (int i = 0; i < 2; ++i) {
        const QColor c(rows[i][0], rows[i][1], rows[i][2]);
        EXPECT_EQ(p.ci.Get(QStringLiteral("/page1/graph1/xy%1/color").arg(i + 1)), Value(c.name()));
    }
}

TEST(ToolsPlugins, FailuresLeaveTheDocumentAsItWas) {
    // Both tools change a colour before failing: one raises the plugin's own exception, and the
    // other divides by zero.
    const QString path = writePlugin("failing_tools.py", R"(
from orlix.plugins import *
class Refuses(ToolsPlugin):
    menu = ("Test", "Refuses")
    name = "test refuses"
    def apply(self, interface, fields):
        interface.Set("/page1/graph1/xy1/color", "red")
        raise ToolsPluginException("cannot do " + fields["what"])
class Breaks(ToolsPlugin):
    menu = ("Test", "Breaks")
    name = "test breaks"
    def apply(self, interface, fields):
        interface.Root.page1.graph1.xy1.color.val = "green"
        1 / 0
toolspluginregistry += [Refuses, Breaks]
)");
    loadPlugins({path});
    PlotDoc p(1);
    const QString before = saveText(p.doc);
    try {
        applyToolsPlugin(p.doc, "test refuses", fieldValues({{"what", "that"}}));
        FAIL() << "no error";
    } catch (const ToolsPluginError& e) {
        // The plugin's exception text reaches C++ unchanged as the ToolsPluginError message.
        EXPECT_EQ(e.message(), "cannot do that");
    }
    EXPECT_THROW(applyToolsPlugin(p.doc, "test breaks", fieldValues({})), std::exception);
    // The colour each tool set before failing is gone, and no history entry is left.
    EXPECT_EQ(saveText(p.doc), before);
    EXPECT_FALSE(p.doc.canUndo());
    // A tool name that is not in the registry throws PluginError.
    EXPECT_THROW(applyToolsPlugin(p.doc, "no such tool", fieldValues({})), PluginError);
}

} // namespace
