// The command interpreter: shorthand, echo of single lines, errors that
// never escape, node objects, serialised calls and loading documents.
#include "common/testsupport.h"
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "python/pythonruntime.h"
#include "document/widget.h"
#include "widgets/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pybind11/embed.h>

namespace {

// Each case passes one text through rewriteShorthand with the four names below. A line is
// rewritten only when its first word, after any leading blanks, is exactly one of those names, so
// "Settings 'a'" and the already-parenthesised "Set('x', 1)" stay as typed. Every output ends with
// one newline per input line. So "" gives "\n", and "To 'a'\n" gives a second, blank line.
TEST(Shorthand, RewritesCommandLinesOnly) {
    // Only these words count as commands for the rewrite; any other word, even a real command such
    // as Add, is passed through untouched.
    const QSet<QString> cmds{"Set", "To", "GetDatasets", "SetData"};
    struct Case {
        const char* in;
        const char* out;
    };
    // Worked example: "Set 'it\\'s' 1" splits at the unquoted space into 'it\'s' and 1, which are
    // joined with a comma inside parentheses. The backslash stopped the inner quote from closing
    // the string, and it stays in the output. A doubled space gives an empty argument, hence
    // "Set(,'a')".
    const Case cases[] = {
        {"Set 'x/label' 'Time'", "Set('x/label','Time')\n"},
        {"To '..'", "To('..')\n"},
        {"GetDatasets", "GetDatasets()\n"},
        {"GetDatasets ", "GetDatasets()\n"},
        {"SetData 'x' [1,2,3]", "SetData('x',[1,2,3])\n"},
        {"Set x/label Time", "Set(x/label,Time)\n"},
        {"  To '..'", "  To('..')\n"},
        // spaces inside quotes stay; consecutive spaces give empty arguments
        {"Set 'a b' \"c d\"", "Set('a b',\"c d\")\n"},
        {"Set  'a'", "Set(,'a')\n"},
        // a backslash protects the next character from being a quote or separator
        {"Set 'it\\'s' 1", "Set('it\\'s',1)\n"},
        {"Set a\\ b", "Set(a\\ b)\n"},
        // a quote of the other kind inside quotes is an ordinary character
        {"Set \"it's\" 1", "Set(\"it's\",1)\n"},
        {"Set 'a\"b' 1", "Set('a\"b',1)\n"},
        // an open quote at the end gets no closing parenthesis
        {"Set 'open", "Set('open\n"},
        // not commands: left alone
        {"x = 1", "x = 1\n"},
        {"Set('x', 1)", "Set('x', 1)\n"},
        {"Settings 'a'", "Settings 'a'\n"},
        {"", "\n"},
        // line by line
        {"To '..'\nx = 2\nGetDatasets", "To('..')\nx = 2\nGetDatasets()\n"},
        {"To 'a'\n", "To('a')\n\n"},
        {"GetDatasets\r", "GetDatasets()\n"},
        // blanks at the end separate nothing
        {"GetDatasets   ", "GetDatasets()\n"},
        {"Set 'a' 1  ", "Set('a',1)\n"},
        {"Set 'open  ", "Set('open  \n"},
        // an unquoted # starts a comment, kept after the call
        {"GetDatasets # all of them", "GetDatasets() # all of them\n"},
        {"Set 'a' 1 #'", "Set('a',1) #'\n"},
        {"Set 'a#b' \"#\"", "Set('a#b',\"#\")\n"},
        {"# Set 'a'", "# Set 'a'\n"},
    };
    // The raw input goes into the failure message so that a failing row can be told apart among
    // the many cases.
    for (const Case& c : cases)
        EXPECT_EQ(CommandInterpreter::rewriteShorthand(QString::fromUtf8(c.in), cmds),
                  QString::fromUtf8(c.out))
            << "input: " << c.in;
}

// Gives every test a new document and interpreter, with the interpreter's output and error streams
// gathered into out and err. The Python runtime and the widget types are set up once, before the
// first test of the suite.
class Interp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
    void SetUp() override {
        doc = std::make_unique<Document>();
        // The interpreter keeps the raw document pointer, so it must never outlive doc; TearDown
        // releases it first for that reason.
        interp = std::make_unique<CommandInterpreter>(doc.get());
        // Both callbacks append. Text from earlier runs therefore piles up until a helper or test
        // clears the string.
        interp->setFiles([this](const QString& t) { out += t; },
                         [this](const QString& t) { err += t; });
    }
    void TearDown() override {
        // The order is needed: the interpreter refers to doc, so it is destroyed before the
        // document it points into.
        interp.reset();
        doc.reset();
    }
    // Runs text and returns what it wrote to standard output; errors fail
    // the test.
    QString runOk(const QString& text) {
        // Both streams are cleared so that the returned text and the error check cover only this
        // run. Any error text fails the test, but the output is still returned.
        out.clear();
        err.clear();
        interp->run(text);
        EXPECT_TRUE(err.isEmpty()) << "running " << text.toStdString() << "\n" << err.toStdString();
        return out;
    }
    // Runs text that must fail; returns the last line of its backtrace.
    QString runError(const QString& text) {
        // Only err is cleared here; out keeps whatever earlier runs wrote.
        err.clear();
        interp->run(text);
        // Empty parts are skipped so that a trailing newline does not make the last element empty;
        // the last real line of a backtrace holds the exception type and message.
        const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(lines.isEmpty()) << "no error from " << text.toStdString();
        return lines.isEmpty() ? QString() : lines.last();
    }
    // Leaves /page1/graph1, with the generated names that later tests address directly; the graph
    // comes with its x and y axes.
    void makeGraph() { runOk("Add('page')\nAdd('graph', widget='/page1')"); }

    std::unique_ptr<Document> doc;
    std::unique_ptr<CommandInterpreter> interp;
    QString out, err;
};

TEST_F(Interp, SingleLineEchoesAndBlocksDoNot) {
    // Only a text of one line, with or without one trailing newline, echoes the repr of its value.
    // A two-line block such as "1+1\n2+2" prints nothing, and a None result prints nothing either.
    EXPECT_EQ(runOk("1+1"), "2\n");
    EXPECT_EQ(runOk("1+1\n"), "2\n");
    EXPECT_EQ(runOk("1+1\n2+2"), "");
    EXPECT_EQ(runOk("x = 5"), "");
    // x was set by the run above, so names persist from one run to the next within the session.
    EXPECT_EQ(runOk("x * 2"), "10\n"); // the namespace persists
    EXPECT_EQ(runOk("None"), "");
    // Shorthand applies to echoed lines too: "Add 'page'" becomes Add('page'), and the new
    // widget's name is echoed as a quoted string.
    EXPECT_EQ(runOk("Add 'page'"), "'page1'\n");
    EXPECT_EQ(runOk("GetChildren '/'"), "['page1']\n");
    // print output always reaches out, whether or not the text is a single line.
    EXPECT_EQ(runOk("print('a')\nprint('b')"), "a\nb\n");
    EXPECT_EQ(runOk("for i in range(2): print(i)"), "0\n1\n");
    // A line of blanks is neither echoed nor an error.
    EXPECT_EQ(runOk("   "), "");
    // the array library is at hand without an import
    EXPECT_EQ(runOk("float(sum(arange(4)))"), "6.0\n");
}

// runError yields the last backtrace line, so each check sees only the exception type and message.
// After every failure the interpreter stays usable, as the GetChildren at the end shows.
TEST_F(Interp, ErrorsBecomeBacktracesAndTheNextLineRuns) {
    makeGraph();
    // unquoted shorthand arguments are names of the language
    EXPECT_EQ(runError("Set x/label Time"), "NameError: name 'x' is not defined");
    // err still holds the full backtrace, so its first line is Python's usual header.
    EXPECT_TRUE(err.startsWith("Traceback (most recent call last):")) << err.toStdString();
    // The shorthand rewrite of an open quote gives "Set('x/label" with no closing parenthesis,
    // which Python rejects before anything runs.
    EXPECT_EQ(runError("Set 'x/label"), "SyntaxError: unterminated string literal (detected at "
                                        "line 1)");
    // SystemExit is caught and reported like any other error instead of ending the process.
    EXPECT_EQ(runError("import sys; sys.exit(3)"), "SystemExit: 3");
    EXPECT_EQ(runOk("GetChildren('/page1')"), "['graph1']\n");

    // a script stops at its failing command, keeping what ran before
    runError("Add('page')\nAdd('nosuchtype')\nAdd('page')");
    // The first Add('page') ran and kept page2. The failing Add stopped the script, so the third
    // line never made a page3.
    EXPECT_EQ(interp->interface()->GetChildren("/"), (QStringList{"page1", "page2"}));
}

// Errors raised inside the native commands reach Python with their type and text unchanged. Each
// case only checks that err contains the expected text, because some of the expected texts are
// just a prefix: the bare "ValueError" for a value that is not a bool, and the first sentence of
// pybind11's incompatible-arguments message for To(3).
TEST_F(Interp, NativeErrorsKeepTheirMessages) {
    makeGraph();
    struct Case {
        const char* code;
        const char* lastline;
    };
    const Case cases[] = {
        {"Add('nosuchtype')", "KeyError: \"Unknown widget type 'nosuchtype'\""},
        {"WidgetType('/page1/graph1/x/label')",
         "ValueError: Path '/page1/graph1/x/label' is not a widget"},
        {"Get('/page1/nothing')", "ValueError: Widget has no child nothing"},
        {"Set('/page1/graph1/x/log', 'notabool')", "ValueError"},
        {"Rename('/', 'x')", "ValueError: Cannot rename root widget"},
        {"Set('/page1/graph1/x/label', object())",
         "TypeError: Cannot convert object of type 'object' to a value"},
        {"Set('/page1/graph1/x/label', 2**70)",
         "TypeError: Cannot convert object of type 'int' to a value: integer does not fit in 64 "
         "bits"},
        {"SetData('x', [[1, 2], [3, 4]])",
         "ValueError: Only 1-dimensional arrays or lists allowed"},
        {"Print()", "ValueError: The command Print is not available in this version of Orlix"},
        {"Export('out.unknown')", "ValueError: Unknown export file type"},
        {"To(3)", "TypeError: To(): incompatible function arguments."},
    };
    for (const Case& c : cases) {
        runError(c.code);
        // The whole of err is searched, not only the last line, since some messages run on past
        // the part given here.
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.lastline))) << c.code << "\n got:\n"
                                                                 << err.toStdString();
    }
    // a refused value changes nothing
    EXPECT_EQ(interp->interface()->Get("/page1/graph1/x/log"), Value(false));
}

// Commands take their parameters by the keyword names they declare (where, setting_path, val, var,
// setn, types), as well as by position.
TEST_F(Interp, CommandsTakeTheirKeywordNames) {
    makeGraph();
    // autoadd=False leaves the new graph g with no children, unlike graph1, which makeGraph
    // created with its x and y axes.
    runOk("Add('graph', widget='/page1', name='g', autoadd=False)");
    EXPECT_TRUE(interp->interface()->GetChildren("/page1/g").isEmpty());
    // To moves the current path, so the relative 'x/label' that follows resolves under
    // /page1/graph1.
    runOk("To(where='/page1/graph1')\nSet(setting_path='x/label', val='Time')");
    EXPECT_EQ(runOk("Get(var='x/label')"), "'Time'\n");
    EXPECT_EQ(runOk("CurrentPath()"), "'/page1/graph1'\n");
    EXPECT_EQ(runOk("NodeChildren('x', types='settinggroup')[0]"), "'Line'\n");
    EXPECT_EQ(runOk("NodeType(path='x/Label')"), "'settinggroup'\n");
    // An unknown dataset gives None, which the single-line echo does not print.
    EXPECT_EQ(runOk("GetDataType('nothing')"), "");
    EXPECT_EQ(runOk("GetDatasets()"), "[]\n");
    // The reference is relative to the setting. Traced from /page1/graph1/y/label, '..' is the
    // axis y and '../..' the graph, so it resolves to /page1/graph1/x/label, as the next line
    // shows.
    runOk("SetToReference('y/label', '../../x/label')");
    EXPECT_EQ(runOk("ResolveReference(setn='y/label')"), "'/page1/graph1/x/label'\n");
    // settings as keywords of Add, "__" standing for "/"
    runOk("Add('axis', widget='/page1/graph1', name='x2', Label__italic=True, label='Depth')");
    // "Label__italic" reached the setting italic inside the group Label, since the "__" was read
    // as a "/".
    EXPECT_EQ(interp->interface()->Get("/page1/graph1/x2/Label/italic"), Value(true));
    EXPECT_EQ(interp->interface()->Get("/page1/graph1/x2/label"), Value("Depth"));
    // verbose confirmations and List go to the interpreter's output
    EXPECT_EQ(runOk("SetVerbose()\nSet('x/label', 'T')\nSetVerbose(False)\nSet('x/label', 'U')"),
              "Set setting 'x/label' to 'T'\n");
    // List writes its listing through the interpreter's output, so the child names appear in out.
    EXPECT_TRUE(runOk("List('/page1')").contains("graph1")) << out.toStdString();
}

TEST_F(Interp, ValuesCrossAsLiterals) {
    // interpreter objects to values
    const struct {
        const char* expr;
        const char* literal;
    } in[] = {
        {"None", "None"},
        {"True", "True"},
        {"-3", "-3"},
        {"2.5", "2.5"},
        {"'\\u00e9\\U0001F600'", "'\\u00e9\\U0001F600'"},
        {"'\\ufeffa'", "'\\ufeffa'"},
        {"b'x\\x00'", "b'x\\x00'"},
        {"(1, 'a', [2.0, None])", "(1, 'a', [2.0, None])"},
        {"{'b': 1, 'a': (2,)}", "{'a': (2,), 'b': 1}"},
        {"{3, 1}", "{1, 3}"},
        {"frozenset([2])", "{2}"},
        {"numpy.float64(1.5)", "1.5"},
        {"numpy.int64(7)", "7"},
        {"numpy.bool_(True)", "True"},
        {"numpy.array([[1.0, 2.0], [3.0, 4.0]])", "[[1.0, 2.0], [3.0, 4.0]]"},
        {"__import__('collections').OrderedDict(a=1)", "{'a': 1}"},
    };
    // Checks the conversion from Python objects to Values. Each expression's result is compared
    // with the Value parsed from the literal: numpy scalars and arrays come back as plain numbers
    // and nested lists, a frozenset as a set, and an OrderedDict as a dict. err is cleared for
    // each case so that a conversion error can be traced to its expression.
    for (const auto& c : in) {
        err.clear();
        EXPECT_EQ(interp->evaluate(c.expr), Value::parseLiteral(QString::fromUtf8(c.literal)))
            << c.expr << err.toStdString();
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
    // values to interpreter objects: the interpreter's repr is the literal
    for (const char* literal :
         {"None", "False", "-9223372036854775807", "1e+300", "nan", "'a\\'b'", "b'\\xff'", "(1,)",
          "[[], {}]", "{'k': {1, 2}}", "()", "'\\U0001F600\\ufeff'", "{(1, 2): b''}"}) {
        // Checks the reverse trip: a Value parsed from a literal is placed in the namespace as v
        // and then read back.
        const Value v = Value::parseLiteral(QString::fromUtf8(literal));
        interp->setVariable("v", v);
        // The Python type name of v must match Value::typeName, which ties each kind of Value to
        // one Python type.
        EXPECT_EQ(interp->evaluate("type(v).__name__").toStr(), QString::fromLatin1(v.typeName()));
        // "v != v" lets nan pass: nan equals nothing, itself included, so "v == nan" would be
        // false.
        EXPECT_EQ(interp->evaluate(QStringLiteral("v == %1 or v != v").arg(v.repr())), Value(true))
            << literal;
        // Reading v back out gives the same repr, which closes the round trip.
        EXPECT_EQ(interp->variable("v").repr(), v.repr());
    }
    // objects with no literal form are an error, and evaluate gives None
    err.clear();
    // A builtin function has no literal form. evaluate writes the conversion error to err and
    // returns an empty Value instead of throwing.
    EXPECT_EQ(interp->evaluate("print"), Value());
    EXPECT_TRUE(err.contains("Cannot convert object of type 'builtin_function_or_method'"))
        << err.toStdString();
    err.clear();
    // A Python exception inside evaluate takes the same path: an error on err and an empty Value.
    EXPECT_EQ(interp->evaluate("1/0"), Value());
    EXPECT_TRUE(err.contains("ZeroDivisionError")) << err.toStdString();
}

// Root and everything reached from it are node objects. An attribute or a key steps to a direct
// child by name, val reads or writes a setting, and each node knows its own path, name, type and
// parent.
TEST_F(Interp, NodeObjectsViewTheTree) {
    makeGraph();
    runOk("Set('/page1/graph1/x/label', 'Time')");
    EXPECT_EQ(interp->evaluate("Root.page1.graph1.x.label.val"),
              interp->interface()->Get("/page1/graph1/x/label"));
    EXPECT_EQ(interp->evaluate("Root['page1']['graph1']['x']['label'].val"), Value("Time"));
    // Assigning to val changes the document, just as Set would.
    runOk("Root.page1.graph1.y.label.val = 'Height'");
    EXPECT_EQ(interp->interface()->Get("/page1/graph1/y/label"), Value("Height"));

    // The expected child order is widgets first, then setting groups, then settings. The same
    // holds for childnames, which equals the three typed lists joined together. Two nodes for one
    // path compare equal and hash alike, so a set of Root.page1 and Root['page1'] keeps one.
    const struct {
        const char* expr;
        const char* literal;
    } cases[] = {
        {"repr(Root)", "\"<WidgetNode at '/' (type widget)>\""},
        {"repr(Root.page1.graph1.x.Label)",
         "\"<SettingGroupNode at '/page1/graph1/x/Label' (type settinggroup)>\""},
        {"repr(Root.page1.graph1.x.label)",
         "\"<SettingNode at '/page1/graph1/x/label' (type setting)>\""},
        {"(Root.name, Root.path, Root.page1.name, Root.page1.graph1.x.path)",
         "('/', '/', 'page1', '/page1/graph1/x')"},
        {"Root.page1.graph1.widgettype", "'graph'"},
        {"Root.page1.graph1.childnames_widgets", "['x', 'y']"},
        // widgets first, then setting groups, then settings
        {"[n.name for n in Root.page1.children][:1]", "['graph1']"},
        {"Root.page1.graph1.x.childnames == Root.page1.graph1.x.childnames_widgets + "
         "Root.page1.graph1.x.childnames_settinggroups + Root.page1.graph1.x.childnames_settings",
         "True"},
        {"Root.page1.graph1.x.childnames_settinggroups[0]", "'Line'"},
        {"'label' in Root.page1.graph1.x.childnames_settings", "True"},
        {"[c.type for c in Root.page1.graph1.x.children][:1]", "['settinggroup']"},
        {"len(Root.page1.graph1.x.children) == len(Root.page1.graph1.x.childnames)", "True"},
        {"Root.page1.graph1.x.parent == Root.page1.graph1", "True"},
        {"Root.page1.parent == Root", "True"},
        {"Root.page1.graph1.x.Label.parent.path", "'/page1/graph1/x'"},
        {"Root.page1 != Root.page1.graph1", "True"},
        {"len({Root.page1, Root['page1']})", "1"},
        {"Root.page1.graph1.x.label.settingtype", "'str'"},
        {"[w.path for w in Root.WalkWidgets()]",
         "['/', '/page1', '/page1/graph1', '/page1/graph1/x', '/page1/graph1/y']"},
        {"[w.path for w in Root.WalkWidgets('axis')]", "['/page1/graph1/x', '/page1/graph1/y']"},
        {"hasattr(Root, 'nothing'), hasattr(Root, '__nothing__')", "(False, False)"},
        {"Root.page1.graph1.x.label.isreference", "False"},
    };
    for (const auto& c : cases) {
        err.clear();
        // Every expression is compared as a literal; err is added to the failure message so that a
        // Python error behind an empty Value shows up.
        EXPECT_EQ(interp->evaluate(c.expr), Value::parseLiteral(QString::fromUtf8(c.literal)))
            << c.expr << "\n"
            << err.toStdString();
    }

    // references, adding, renaming and removing through nodes
    runOk("g = Root.page1.graph1\ng.y.label.setToReference(g.x.label)");
    // setToReference made y's label follow x's, so it reads 'Time' although it was never set
    // directly.
    EXPECT_EQ(interp->evaluate("g.y.label.isreference, g.y.label.val"),
              Value::parseLiteral(u"(True, 'Time')"));
    EXPECT_EQ(interp->evaluate("g.y.label.resolveReference().path"),
              Value("/page1/graph1/x/label"));
    // Add on a node returns a node for the new widget, whose path shows that the requested name
    // was used.
    EXPECT_EQ(interp->evaluate("Root.Add('page', name='p2').path"), Value("/p2"));
    // Rename updates the node a itself, so a.path afterwards reports the new name z2.
    runOk("a = g.Add('axis', label='Z')\na.Rename('z2')");
    EXPECT_EQ(interp->evaluate("a.path, a.label.val"),
              Value::parseLiteral(u"('/page1/graph1/z2', 'Z')"));
    runOk("a.Remove()");
    // Remove took z2 out of the tree, leaving only the axes that makeGraph created.
    EXPECT_EQ(interp->interface()->GetChildren("/page1/graph1"), (QStringList{"x", "y"}));
    // nodes hold only a path: they follow the document
    runOk("lab = Root.page1.graph1.x.label\nSet('/page1/graph1/x/label', 'New')");
    // lab was taken before the Set and still reads 'New', because each access looks its path up in
    // the document again.
    EXPECT_EQ(interp->evaluate("lab.val"), Value("New"));
}

// Misused nodes raise errors that name the node class. A key or attribute names one direct child
// only, so '..' and 'page1/graph1' are not followed as paths; fromPath is the call that takes a
// full path.
TEST_F(Interp, NodeErrors) {
    makeGraph();
    const struct {
        const char* code;
        const char* lastline;
    } cases[] = {
        {"Root.nothing", "AttributeError: WidgetNode does not have attribute or child 'nothing'"},
        {"Root['nothing']", "KeyError: \"WidgetNode does not have key or child 'nothing'\""},
        {"Root.page1.graph1.x.Label.nothing",
         "AttributeError: SettingGroupNode does not have attribute or child 'nothing'"},
        {"Root.page1.graph1.x.label['a']",
         "KeyError: \"SettingNode does not have key or child 'a'\""},
        {"Root['..']", "KeyError: \"WidgetNode does not have key or child '..'\""},
        {"Root['page1/graph1']",
         "KeyError: \"WidgetNode does not have key or child 'page1/graph1'\""},
        {"Root.parent", "ValueError: Cannot get parent node of root node"},
        {"Root.page1.val", "ValueError: Cannot get value unless is a setting"},
        {"Root.page1.graph1.x.Label.val = 1", "ValueError: Cannot set value unless is a setting."},
        {"Root.page1.graph1.x.label.setToReference(Root.page1)",
         "ValueError: othernode is not a SettingNode"},
        {"Root.Rename('x')", "ValueError: Cannot rename root widget"},
        {"Root.page1.graph1.x.log.val = 'notabool'", "ValueError"},
        {"Root.page1.Clone(Root.page1.graph1.x.label)",
         "ValueError: newparent is not a WidgetNode"},
        {"Root.fromPath('/page1/nosuch')", "ValueError: Widget has no child nosuch"},
    };
    for (const auto& c : cases) {
        const QString last = runError(c.code);
        // startsWith is used because the bare "ValueError" case matches any message.
        EXPECT_TRUE(last.startsWith(QString::fromUtf8(c.lastline)))
            << c.code << "\n got: " << last.toStdString();
    }
}

// runPickle takes a pickled (name, args, kwargs) tuple and returns pickled bytes. Those bytes hold
// either the result or the exception raised. The call helper pickles inside the interpreter, sends
// the bytes through runPickle, and unpickles the reply there again.
TEST_F(Interp, PickledCalls) {
    makeGraph();
    runOk("import pickle");
    auto call = [&](const char* request,
                    qint64 maxReply = CommandInterpreter::kMaxPickleReply) {
        // pickle.dumps gives a bytes object, which evaluate turns into a bytes Value for
        // runPickle.
        const Value data = interp->evaluate(QStringLiteral("pickle.dumps(%1)").arg(request));
        EXPECT_TRUE(data.isBytes()) << request;
        // The reply is put back into the namespace as bytes, so that Python can unpickle it on the
        // next line.
        interp->setVariable("reply", Value(interp->runPickle(data.toBytes(), maxReply)));
        interp->run("r = pickle.loads(reply)");
        // An exception cannot be compared as a literal, so it is reduced to a (type name, message)
        // tuple.
        return interp->evaluate("(type(r).__name__, str(r)) if isinstance(r, Exception) else r");
    };
    EXPECT_EQ(call("('GetChildren', ('/page1',), {})"), Value::parseLiteral(u"['graph1']"));
    EXPECT_EQ(call("('Add', ('page',), {'name': 'pk'})"), Value("pk"));
    EXPECT_EQ(call("('Nope', (), {})"),
              Value::parseLiteral(u"('NameError', \"name 'Nope' is not defined\")"));
    EXPECT_EQ(call("('WidgetType', ('/page1/graph1/x/label',), {})"),
              Value::parseLiteral(u"('ValueError', \"Path '/page1/graph1/x/label' is not a "
                                  "widget\")"));
    // An unknown keyword gives a TypeError; only its type is checked, since the message comes from
    // argument binding.
    EXPECT_EQ(call("('GetChildren', (), {'nokeyword': 1})").items().at(0), Value("TypeError"));
    // A request that is not a call tuple is rejected with a ValueError.
    EXPECT_EQ(call("'not a call'").items().at(0), Value("ValueError"));
    // a result that cannot be pickled sends the pickling error instead
    const Value unpicklable = call("('globals', (), {})");
    ASSERT_TRUE(unpicklable.isTuple()) << unpicklable.repr().toStdString();
    EXPECT_TRUE(unpicklable[0].toStr().endsWith("Error")) << unpicklable.repr().toStdString();
    // a reply over the limit becomes an error that says so
    runOk("def big(n):\n    return b'x' * n\n");
    // The limit applies to the pickled reply. With a limit of 1000, a 900-byte result still fits
    // after pickling.
    EXPECT_EQ(call("('big', (900,), {})", 1000).toBytes().size(), 900);
    // Here the 1000-byte result pickles to 1018 bytes, over the limit of 1000, and the error names
    // that size.
    EXPECT_EQ(call("('big', (1000,), {})", 1000),
              Value::parseLiteral(u"('ValueError', 'The reply is too large to send (1018 bytes)')"));
    // data that is not a pickle at all
    interp->setVariable("reply", Value(interp->runPickle(QByteArray("garbage"))));
    EXPECT_EQ(interp->evaluate("isinstance(pickle.loads(reply), Exception)"), Value(true));
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

// call invokes a command straight from C++. A result comes back as a Value, and a failure is
// thrown as CommandCallError carrying the Python type name and message. Neither case writes to
// err.
TEST_F(Interp, DirectCallsReturnValuesAndRaiseTypedErrors) {
    makeGraph();
    // opaque returns a plain object, which has no literal form; it is used for the last case
    // below.
    runOk("def opaque():\n    return object()\n");
    EXPECT_EQ(interp->call("GetChildren", {"/page1"}), Value::strings({"graph1"}));
    EXPECT_EQ(interp->call("Add", {"page"}, {{"name", "direct"}}), Value("direct"));
    struct Case {
        const char* name;
        ValueList args;
        ValueDict kwargs;
        const char* type;
        const char* message; // start of the message
    };
    const std::vector<Case> cases = {
        {"Nope", {}, {}, "NameError", "name 'Nope' is not defined"},
        {"WidgetType", {"/page1/graph1/x/label"}, {}, "ValueError",
         "Path '/page1/graph1/x/label' is not a widget"},
        {"GetChildren", {}, {{"nokeyword", 1}}, "TypeError", ""},
        {"GetChildren", {}, {{1, 1}}, "TypeError", "keywords must be strings"},
        // a result with no literal form
        {"opaque", {}, {}, "TypeError", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            interp->call(c.name, c.args, c.kwargs);
            // Reached only when call returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const CommandCallError& e) {
            EXPECT_EQ(e.type, c.type) << e.message.toStdString();
            EXPECT_TRUE(e.message.startsWith(c.message)) << e.message.toStdString();
        }
    }
    // nothing went to the error stream, and the calls were changes like any other
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    // The Add made through call above went into the undo history like a scripted change.
    EXPECT_TRUE(doc->canUndo());
}

TEST_F(Interp, AddedCommandsBindTheirParameters) {
    interp->addCommand("Scale", {{"x"}, {"factor", Value(2)}}, [](const ValueList& a) {
        // A CommandError thrown here reaches Python as a ValueError carrying the same text, as the
        // last check shows.
        if (a[0].toDouble() < 0) throw CommandError("negative");
        return Value(a[0].toDouble() * a[1].toDouble());
    });
    EXPECT_TRUE(interp->commandNames().contains("Scale"));
    EXPECT_EQ(runOk("Scale(3)"), "6.0\n");
    EXPECT_EQ(runOk("Scale(3, factor=3)"), "9.0\n");
    // Added commands take part in shorthand too: "Scale 4 0.5" becomes Scale(4,0.5), giving 2.0.
    EXPECT_EQ(runOk("Scale 4 0.5"), "2.0\n");
    EXPECT_EQ(runError("Scale()"), "TypeError: Scale() missing required argument: 'x'");
    EXPECT_EQ(runError("Scale(1, y=2)"),
              "TypeError: Scale() got an unexpected keyword argument 'y'");
    EXPECT_EQ(runError("Scale(1, x=2)"), "TypeError: Scale() got multiple values for argument 'x'");
    // The count of 2 includes factor, even though it has a default.
    EXPECT_EQ(runError("Scale(1, 2, 3)"),
              "TypeError: Scale() takes 2 positional arguments but 3 were given");
    EXPECT_EQ(runError("Scale(-1)"), "ValueError: negative");
}

// During a run, Python's sys.stdin, stdout and stderr are the interpreter's own. setInput supplies
// what stdin reads, and setFiles receives what is written.
TEST_F(Interp, StreamsStandInForTheProcessOnes) {
    QStringList input{"first line\n", "second\n"};
    // The requested size is ignored. Each read takes one queued piece, and an empty string once
    // the queue is empty marks the end of input.
    interp->setInput([&](qint64) { return input.isEmpty() ? QString() : input.takeFirst(); });
    interp->run(
        "a = input()\nimport sys\nb = sys.stdin.read()\nprint('err', file=sys.stderr, end='')");
    EXPECT_EQ(err, "err");
    // input() drops the trailing newline of "first line\n". sys.stdin.read() then collects the
    // rest up to the empty string, "second\n".
    EXPECT_EQ(interp->variable("a"), Value("first line"));
    EXPECT_EQ(interp->variable("b"), Value("second\n"));
    // the process's streams are back afterwards
    namespace py = pybind11;
    // Python objects are touched directly from C++, so the GIL must be held first.
    py::gil_scoped_acquire gil;
    py::module_ sys = py::module_::import("sys");
    const py::object before = sys.attr("stdout");
    interp->run("print('x')");
    // The same stdout object as before the run shows that the interpreter put the process's stream
    // back.
    EXPECT_TRUE(py::object(sys.attr("stdout")).is(before));
}

TEST_F(Interp, GplWritesTheLicence) {
    // The licence is read from the directory given in this environment variable, so the test
    // points it at the bundled resources.
    qputenv("ORLIX_RESOURCE_DIR", ORLIX_RESOURCE_DIR_FOR_TESTS);
    QFile copying(QDir(ORLIX_RESOURCE_DIR_FOR_TESTS).filePath("COPYING"));
    ASSERT_TRUE(copying.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(copying.readAll());
    EXPECT_EQ(runOk("GPL()"), text);
    // out is cleared so that the second check sees only what the C++ method wrote.
    out.clear();
    interp->GPL();
    EXPECT_EQ(out, text);
}

// Adds a temporary directory for the documents each test writes; it is removed along with the
// fixture.
class Loading : public Interp {
protected:
    // Returns the full path. f closes when it goes out of scope, so the text is on disk before the
    // caller uses the path.
    QString writeDoc(const QString& name, const QString& text) {
        const QString path = QDir(dir.path()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(Loading, ReplacesTheDocumentAndFindsFilesBesideIt) {
    // a command that shows where a relative data file would be read from
    interp->addCommand("Where", {{"name"}}, [this](const ValueList& a) {
        return Value(interp->interface()->findFileOnImportPath(a[0].toStr()));
    });
    writeDoc("data.csv", "1,2\n");
    const QString path = writeDoc(
        "doc.orx", "Add('page')\nAdd('graph', widget='/page1')\nTo('/page1/graph1')\n"
                   "Set('x/label', 'loaded')\nfound = Where('data.csv')\nseen = __file__\n");
    // State from before the load: a page named old, which Load must discard, and the variable
    // stale, which must survive.
    runOk("Add('page', name='old')\nstale = 1");
    const QString cwd = QDir::currentPath();
    // The working directory is moved away from dir, so data.csv can only be found through the
    // document's own directory.
    QDir::setCurrent(QDir::tempPath());
    // Value::repr quotes the path as a Python string literal for the Load call.
    runOk(QStringLiteral("Load(%1)").arg(Value(path).repr()));
    QDir::setCurrent(cwd);

    CommandInterface* ci = interp->interface();
    // Load replaced the whole document, so the page old is gone.
    EXPECT_EQ(ci->GetChildren("/"), QStringList{"page1"});
    EXPECT_EQ(ci->Get("/page1/graph1/x/label"), Value("loaded"));
    // A relative name used inside the document resolved to the file next to it.
    EXPECT_EQ(interp->variable("found"), Value(QDir(dir.path()).filePath("data.csv")));
    // __file__ held the document's absolute path while it ran; the next line shows it is gone
    // again after the load.
    EXPECT_EQ(interp->variable("seen"), Value(QFileInfo(path).absoluteFilePath()));
    EXPECT_EQ(interp->variable("__file__"), Value());
    // The import path is emptied once the load ends.
    EXPECT_TRUE(ci->importpath.isEmpty());
    EXPECT_EQ(doc->filename, QFileInfo(path).absoluteFilePath());
    // A document just loaded counts as unmodified and has no undo history, even though its script
    // ran commands.
    EXPECT_FALSE(doc->isModified());
    EXPECT_FALSE(doc->canUndo());
    // the variables of the session survive a load
    EXPECT_EQ(interp->variable("stale"), Value(1));

    // a change after the load in the same run still counts
    runOk(QStringLiteral("Load(%1)\nAdd('page', widget='/')").arg(Value(path).repr()));
    // An Add after Load within the same run still marks the document as modified.
    EXPECT_TRUE(doc->isModified());
}

TEST_F(Loading, ErrorsInsideKeepWhatRanAndUnreadableFilesChangeNothing) {
    const QString path =
        writeDoc("bad.orx", "Add('page')\nAdd('page')\nAdd('nosuchtype')\nAdd('page')\n");
    // The third line fails. Load returns false, and the two pages made before it stay in the
    // document.
    EXPECT_FALSE(interp->Load(path));
    EXPECT_EQ(interp->interface()->GetChildren("/"), (QStringList{"page1", "page2"}));
    EXPECT_TRUE(err.contains("Unknown widget type 'nosuchtype'")) << err.toStdString();
    // The backtrace names the document's path, so that the failing file can be found.
    EXPECT_TRUE(err.contains(path)) << "the backtrace names the file: " << err.toStdString();

    const QString missing = QDir(dir.path()).filePath("missing.orx");
    // A file that cannot be opened throws CommandError from C++. In Python the next line shows it
    // as a ValueError, and neither case touches the document.
    EXPECT_THROW(interp->Load(missing), CommandError);
    EXPECT_TRUE(runError(QStringLiteral("Load(%1)").arg(Value(missing).repr()))
                    .startsWith("ValueError: Cannot open document"));
    EXPECT_EQ(interp->interface()->GetChildren("/"), (QStringList{"page1", "page2"}));
    // Load still works after both kinds of failure.
    EXPECT_TRUE(interp->Load(writeDoc("good.orx", "Add('page')\n")));
}

// runFile compiles the whole file as Python, with no shorthand rewrite, so "To '..'" is a syntax
// error. Since compiling comes before running, Add('page') never ran and nothing was echoed.
TEST_F(Interp, RunFileRunsAWholeScriptWithoutShorthand) {
    QTemporaryDir tmp;
    QFile f(QDir(tmp.path()).filePath("s.py"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write("Add('page')\n1+1\nTo '..'\n");
    f.seek(0);
    interp->runFile(f, f.fileName());
    EXPECT_EQ(out, "");
    EXPECT_TRUE(err.contains("SyntaxError")) << err.toStdString();
    // the syntax error is found before anything runs
    EXPECT_TRUE(interp->interface()->GetChildren("/").isEmpty());
}

TEST_F(Interp, FunctionsOutlivingTheirInterpreterFailCleanly) {
    // a script may stash a command where another interpreter sees it
    runOk("import builtins\nbuiltins._stashed = (GetChildren, Root)");
    // Only the interpreter is destroyed here; doc stays alive until TearDown.
    interp.reset();
    Document other;
    CommandInterpreter second(&other);
    QString err2;
    second.setError([&](const QString& t) { err2 += t; });
    second.run("import builtins\nbuiltins._stashed[0]('/')");
    // Calling a command whose interpreter is gone raises a ValueError instead of reaching the
    // destroyed interpreter.
    EXPECT_TRUE(err2.contains("ValueError: The command interpreter of this object has been closed"))
        << err2.toStdString();
    err2.clear();
    // The stashed node fails the same way; the del then removes the stash so that nothing is left
    // on builtins.
    second.run("import builtins\nbuiltins._stashed[1].page1\ndel builtins._stashed");
    EXPECT_TRUE(err2.contains("has been closed")) << err2.toStdString();
}

TEST_F(Interp, DataCommandsStoreAndReturnCopies) {
    // symerr is stored as magnitudes: [0.5, -0.5, 0.5] reads back as [0.5, 0.5, 0.5], as the next
    // checks show.
    runOk("SetData('x', [1, 2, 3], symerr=[0.5, -0.5, 0.5])");
    EXPECT_EQ(runOk("GetDatasets()"), QStringLiteral("['x']\n"));
    // GetData returns a tuple of the data, its symerr, and a third item that is None here because
    // it was never given.
    EXPECT_EQ(runOk("d = GetData('x')\nprint(list(d[0]), list(d[1]), d[2])"),
              QStringLiteral("[1.0, 2.0, 3.0] [0.5, 0.5, 0.5] None\n"));
    // what GetData hands out is a copy
    runOk("d[0][0] = 100");
    // The change made through d did not reach the stored dataset.
    EXPECT_EQ(runOk("print(GetData('x')[0][0])"), QStringLiteral("1.0\n"));
    // Three error values do not match two data points.
    EXPECT_EQ(runError("SetData('bad', [1, 2], symerr=[1, 2, 3])"),
              QStringLiteral("ValueError: Lengths of error data do not match data"));

    runOk("SetDataText('t', ['a', 'b'])\n"
          "SetDataND('n', [[1, 2], [3, 4]])\n"
          "SetData2D('z', [[1, 2, 3], [4, 5, 6]], xrange=(0, 3), yrange=(0, 2))\n"
          "import datetime\n"
          "SetDataDateTime('d', [datetime.datetime(2009, 1, 2, 12)])");
    // Each kind of store reports its own type name; an unknown name gives None.
    EXPECT_EQ(runOk("print([GetDataType(n) for n in ('t', 'n', 'z', 'd', 'x', 'none')])"),
              QStringLiteral("['text', 'nd', '2d', 'datetime', '1d', None]\n"));
    // For a 2D dataset, the items after the array are the x and y ranges as pairs.
    EXPECT_EQ(runOk("print(GetData('t'), GetData('n').shape, GetData('z')[1:])"),
              QStringLiteral("['a', 'b'] (2, 2) ((0.0, 3.0), (0.0, 2.0))\n"));
    EXPECT_EQ(runOk("print(GetData('d')[0])"), QStringLiteral("2009-01-02 12:00:00\n"));
    // xedge [0, 2, 1] goes down from 2 to 1, so it is not ascending.
    EXPECT_EQ(runError("SetData2D('z2', [[1, 2]], xedge=[0, 2, 1])"),
              QStringLiteral("ValueError: xedge and yedge must be ascending, if given"));
    // Either error type is accepted. The second runError runs only when the first result did not
    // start with KeyError.
    EXPECT_TRUE(runError("GetData('none')").startsWith("KeyError") ||
                runError("GetData('none')").startsWith("ValueError"));
    // each store is one undo step
    doc->undoOperation();
    // One undo removed only the last store, the datetime dataset 'd', so each command is its own
    // undo step.
    EXPECT_EQ(runOk("print(GetDataType('d'))"), QStringLiteral("None\n"));
    // Two grey levels give two RGBA rows, from black to white.
    EXPECT_EQ(runOk("print(GetColormap('grey', nvals=2).tolist())"),
              QStringLiteral("[[0, 0, 0, 255], [255, 255, 255, 255]]\n"));
}

// A command registered through CommandInterface::registerImportCommand is available in
// interpreters built afterwards. The probe returns what findFileOnImportPath gives for 'data.csv'
// with no document loaded, which is the name unchanged, together with the prefix keyword.
TEST(ImportCommands, RegisteredCommandsReachNewInterpreters) {
    PythonRuntime::start();
    CommandInterface::registerImportCommand(
        "ImportProbe",
        [](CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
            const Value* prefix = nullptr;
            // Keyword keys are Values, so the search compares each key with Value("prefix").
            for (const auto& kv : kwargs)
                if (kv.first == Value("prefix"))
                    prefix = &kv.second;
            return Value::list({Value(ci.findFileOnImportPath(args.at(0).str())),
                                prefix ? *prefix : Value()});
        },
        0);
    Document doc;
    CommandInterpreter interp(&doc);
    QString out;
    // Both streams go to out, so the exact match below also proves that no error text was written.
    interp.setFiles([&](const QString& t) { out += t; }, [&](const QString& t) { out += t; });
    interp.run("ImportProbe('data.csv', prefix='p_')");
    EXPECT_EQ(out, QStringLiteral("['data.csv', 'p_']\n"));
    EXPECT_TRUE(interp.commandNames().contains("ImportProbe"));
}

} // namespace
