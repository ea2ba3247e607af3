// The expression environment: namespace, custom definitions, trust, caches
// and messages.
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "setting/preferences.h"
#include "setting/settingtypes.h"
#include "testsupport.h"
#include "document/widget.h"

#include <QSignalSpy>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// Every sigLog message is collected into logs so tests can check what evaluation reported. eval
// returns the result as a double via evaluateToFloat.
class EvaluateTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&doc, &Document::sigLog, [this](const QString& m) { logs << m; });
    }
    double eval(const QString& e) { return doc.evaluate()->evaluateToFloat(e); }
    Document doc;
    CommandInterface ci{&doc};
    QStringList logs;
};

TEST_F(EvaluateTest, ArrayFunctionsAndConstants) {
    EXPECT_DOUBLE_EQ(eval("sin(pi/2) + sqrt(16)"), 5.0);
    EXPECT_DOUBLE_EQ(eval("mean(linspace(0, 10, 11))"), 5.0);
    EXPECT_DOUBLE_EQ(eval("where(3 > 1, 2, 0)"), 2.0);
    // An unknown name and a string result both raise InvalidType.
    EXPECT_THROW(eval("nosuchname + 1"), InvalidType);
    EXPECT_THROW(eval("'text'"), InvalidType);
}

TEST_F(EvaluateTest, DefinitionsInOrder) {
    ci.AddCustom("constant", "a", "2");
    ci.AddCustom("constant", "b", "a*3");
    ci.AddCustom("function", "f(x, y)", "x*y + later");
    ci.AddCustom("constant", "early", "later*2"); // later is not defined yet
    ci.AddCustom("constant", "later", "10");
    // b is a*3 = 6, plus 1 gives 7. f(2,3) is 2*3 + later = 16, so a function body sees a constant
    // defined after it. early, by contrast, failed when it was defined and stays unknown.
    EXPECT_DOUBLE_EQ(eval("b + 1"), 7.0);
    EXPECT_DOUBLE_EQ(eval("f(2, 3)"), 16.0);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString& l) {
        return l.startsWith("Error evaluating 'early': '");
    })) << logs.join("\n").toStdString();
    EXPECT_THROW(eval("early"), InvalidType);

    // A parameter named 1x makes the specification invalid; the call logs it and does not throw.
    ci.AddCustom("function", "g(1x)", "1");
    EXPECT_TRUE(logs.contains("Invalid function or constant specification 'g(1x)'"));

    // modes of AddCustom
    ci.AddCustom("constant", "a", "5", "appendalways");
    // After appendalways the constant list holds 7 entries. The replace below then rewrites the
    // first entry, the original a, to "7".
    EXPECT_EQ(doc.evaluate()->customList("constant").size(), 7);
    ci.AddCustom("constant", "a", "7", "replace");
    EXPECT_EQ(doc.evaluate()->customList("constant")[0].value, Value("7"));
    // An unknown mode, an unknown kind and a non-string value for a constant each throw
    // CommandError.
    EXPECT_THROW(ci.AddCustom("constant", "a", "1", "sideways"), CommandError);
    EXPECT_THROW(ci.AddCustom("weird", "a", "1"), CommandError);
    EXPECT_THROW(ci.AddCustom("constant", "a", 1), CommandError);
    ci.RemoveCustom("later");
    // The first removal deletes later, so a second removal finds no such name and throws.
    EXPECT_THROW(ci.RemoveCustom("later"), CommandError);
    // each change is one undo step
    doc.undoOperation();
    EXPECT_DOUBLE_EQ(eval("later"), 10.0);
}

TEST_F(EvaluateTest, UnsafeExpressionsLoggedOncePerChange) {
    // Ten evaluations of the same rejected expression produce one log line. The message is not
    // repeated until the document changes.
    for (int i = 0; i < 10; ++i)
        EXPECT_THROW(eval("open('/etc/passwd')"), InvalidType);
    EXPECT_EQ(logs.count(), 1);
    EXPECT_EQ(logs.first(),
              QStringLiteral("Unsafe expression 'open('/etc/passwd')': Access to special "
                             "functions not allowed: \"open\""));
    ci.Add("page");
    // Adding a page counts as a change, so the same expression is logged again.
    EXPECT_THROW(eval("open('/etc/passwd')"), InvalidType);
    EXPECT_EQ(logs.count(), 2);
    EXPECT_THROW(eval("x.mean()"), InvalidType);
    EXPECT_TRUE(logs.last().contains("Function has no identifier: calling the method \"mean\""))
        << logs.last().toStdString();
    EXPECT_THROW(eval("1 +"), InvalidType);
    EXPECT_TRUE(logs.last().startsWith("Error in expression '1 +': "));
}

TEST_F(EvaluateTest, ImportsNeedTrust) {
    // Without a handler that grants trust, the import request emits sigAllowedImports once, and
    // the import is logged as not done.
    QSignalSpy asked(&doc, &Document::sigAllowedImports);
    ci.AddCustom("import", "math", "sqrt, floor");
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(logs.contains("Did not import 'sqrt, floor' from module 'math'"));
    ci.AddCustom("import", "bad-name", "");
    EXPECT_TRUE(logs.contains("Invalid module name 'bad-name'"));

    // a handler that trusts the document lets the imports run
    QObject::connect(&doc, &Document::sigAllowedImports,
                     [this] { doc.evaluate()->setSecurity(true); });
    ci.AddCustom("import", "colorsys", "");
    // Once trusted, floor from the earlier math entry is available, as is the colorsys module
    // named in the new entry.
    EXPECT_DOUBLE_EQ(eval("floor(2.5)"), 2.0);
    EXPECT_DOUBLE_EQ(eval("colorsys.rgb_to_hsv(1, 0, 0)[2]"), 1.0);
    ci.AddCustom("import", "nosuchmodule_xyz", "");
    EXPECT_TRUE(logs.contains("Failed to import module 'nosuchmodule_xyz'"));
}

TEST_F(EvaluateTest, TrustedDocumentsKeepTheFullLanguage) {
    EXPECT_THROW(eval("len(dir())"), InvalidType);
    doc.evaluate()->setSecurity(true);
    EXPECT_GT(eval("len(dir())"), 0);
    // wipe drops the trust granted above, so dir() is refused again.
    doc.wipe();
    EXPECT_FALSE(doc.evaluate()->secureDocument());
    EXPECT_THROW(eval("len(dir())"), InvalidType);
}

TEST_F(EvaluateTest, DataHelperCopiesColumns) {
    ci.SetData("x", NDArray({1.0, 2.0, 3.0}), NDArray({0.5, 0.5, 0.5}));
    ci.SetDataText("t", {"a", "bc"});
    EXPECT_DOUBLE_EQ(eval("sum(DATA('x'))"), 6.0);
    // DATA takes a column name. The serr values 0.5 x 3 sum to 1.5, and the text dataset yields
    // strings, "bc" having length 2.
    EXPECT_DOUBLE_EQ(eval("sum(DATA('x', 'serr'))"), 1.5);
    EXPECT_DOUBLE_EQ(eval("len(DATA('t')[1])"), 2.0);
    EXPECT_THROW(eval("sum(DATA('x', 'bogus'))"), InvalidType);
    EXPECT_TRUE(logs.last().contains("Invalid dataset part 'bogus'"));
    EXPECT_THROW(eval("sum(DATA('none'))"), InvalidType);
    EXPECT_EQ(logs.last(),
              QStringLiteral("Error evaluating 'sum(DATA('none'))': 'Dataset 'none' does not exist'"));
}

TEST_F(EvaluateTest, ColormapValidation) {
    const struct {
        Value entries;
        const char* msg;
    } bad[] = {
        {Value(3), "Invalid type for colormap"},
        {Value::list({Value::tuple({1, 2, 3})}), "Need at least two entries in colormap"},
        {Value::list({Value::tuple({300, 0, 0}), Value::tuple({0, 0, 0})}),
         "Colormap entries should be between 0 and 255"},
        {Value::list({Value::tuple({"a", 0, 0}), Value::tuple({0, 0, 0})}),
         "Colormap entries should be numerical"},
        {Value::list({Value::tuple({1, 2}), Value::tuple({0, 0, 0})}),
         "Each colormap entry consists of R,G,B and optionally alpha values"},
    };
    // Each malformed colormap must throw invalid_argument with exactly its message.
    for (const auto& b : bad) {
        try {
            Evaluate::validateProcessColormap(b.entries);
            ADD_FAILURE() << b.msg;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), b.msg);
        }
    }
    // A valid map comes back as a tuple with each colour's RGB order reversed and alpha 255 added
    // when absent. So 10,20,30 becomes 30,20,10,255 and 1,2,3,4 becomes 3,2,1,4, while the entry
    // starting with -1 is kept as is.
    EXPECT_EQ(Evaluate::validateProcessColormap(Value::list(
                  {Value::tuple({-1, 0, 0, 0}), Value::tuple({10, 20, 30}),
                   Value::tuple({1, 2, 3, 4})})),
              Value::tuple({Value::tuple({-1, 0, 0, 0}), Value::tuple({30, 20, 10, 255}),
                            Value::tuple({3, 2, 1, 4})}));
}

TEST_F(EvaluateTest, HelpersAndSavedDefinitions) {
    ci.Add("page");
    // The root width is '15cm', four characters, so SETTING returns the text.
    EXPECT_DOUBLE_EQ(eval("len(SETTING('/width'))"), 4.0); // '15cm'
    doc.evaluate()->setSecurity(true);
    EXPECT_DOUBLE_EQ(eval("len(LANG({'default': 'abc'}))"), 3.0);
    EXPECT_DOUBLE_EQ(eval("len(ESCAPE('a_b'))"), 4.0);
    EXPECT_DOUBLE_EQ(eval("len(orlix_markercodes)"), 82.0);

    ci.AddCustom("colormap", "mine", Value::list({Value::tuple({0, 0, 0}), Value::tuple({255, 255, 255})}));
    ci.AddCustom("constant", "k", "1.5");
    ci.AddCustom("import", "math", "");
    ci.AddCustom("color", "special", "#ff0000");
    QString text;
    QTextStream out(&text);
    // The output is grouped as imports, then constants written as 'definition', then colours, then
    // colormaps, even though the colormap was added first.
    doc.evaluate()->saveCustomDefinitions(out);
    out.flush();
    EXPECT_EQ(text.toStdString(),
              "AddCustom('import', 'math', '')\n"
              "AddCustom('definition', 'k', '1.5')\n"
              "AddCustom('color', 'special', '#ff0000')\n"
              "AddCustom('colormap', 'mine', [(0, 0, 0), (255, 255, 255)])\n");
    EXPECT_EQ(doc.lookupColor("special"), QColor(255, 0, 0));

    // custom maps join the built-in ones; unknown names give grey
    const auto mine = ci.GetColormap("mine", false, 2);
    EXPECT_EQ(mine.front(), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(mine.back(), (std::array<int, 4>{255, 255, 255, 255}));
    // With the second argument true the first entry is white, the far end of the map.
    EXPECT_EQ(ci.GetColormap("mine", true, 2).front(), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(ci.GetColormap("no such map", false, 5), ci.GetColormap("grey", false, 5));
    const ColorMap stepped = doc.evaluate()->getColormap("grey-step5", true);
    EXPECT_TRUE(stepped.isStepped());
}

TEST_F(EvaluateTest, FloatSettingsAcceptExpressions) {
    ci.Add("page");
    ci.Add("graph", {{"widget", "/page1"}});
    auto* aspect = static_cast<setting::Float*>(
        doc.resolveSettingPath(nullptr, "/page1/graph1/x/datascale"));
    // The German locale is chosen so that "1,5" reads as 1.5. An expression such as 2*3 is
    // evaluated to 6, and the C locale is restored at the end for the tests that follow.
    setUiLocale(QLocale(QLocale::German));
    EXPECT_EQ(aspect->fromUIText("2*3"), Value(6.0));
    EXPECT_EQ(aspect->fromUIText("1,5"), Value(1.5));
    EXPECT_THROW(aspect->fromUIText("nonsense+"), InvalidType);
    setUiLocale(QLocale::c());
}

} // namespace
