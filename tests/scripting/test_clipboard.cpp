// Copying, cutting, pasting, cloning and dropping widgets and datasets as
// text, and refusing clipboard text that is not what this program writes.
#include "common/testsupport.h"
#include "datasets/datasetbase.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/saving.h"
#include "python/pythonruntime.h"
#include "scripting/clipboard.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "setting/preferences.h"
#include "widgets/registry.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>

namespace {

using clipboard::WidgetMime;

// Starts the Python runtime and registers the widget types once per suite. TearDown clears the
// system clipboard so one test's contents cannot reach the next, since several tests read it back.
class Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }
};

// The whole document as saved, without the time stamp.
QString docText(const Document& doc) {
    // Saves the document as text and drops lines starting with "# Saved at", so two saves of equal
    // documents compare equal.
    QString text;
    QTextStream out(&text);
    saveDocumentText(doc, out);
    out.flush();
    QStringList lines = text.split('\n');
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString& l) { return l.startsWith("# Saved at"); }),
                lines.end());
    return lines.join('\n');
}

// Runs a script through the command interpreter and fails the calling helper if any error text was
// reported.
void run(Document& doc, const QString& script) {
    CommandInterpreter interp(&doc);
    QString errors;
    interp.setError([&](const QString& t) { errors += t; });
    interp.runSource(script, QString());
    ASSERT_TRUE(errors.isEmpty()) << errors.toStdString();
}

// A graph with changed settings, an extra axis setting and a plotter.
void buildGraph(Document& doc) {
    // The script puts single and double quotes, an escaped newline and a reference into the graph,
    // so round trips also check quoting and escaping.
    doc.makeDefaultDoc();
    run(doc, "To('/page1/graph1')\n"
             "Set('leftMargin', '2.5cm')\n"
             "Set('Border/width', '2pt')\n"
             "Set('x/label', 'time \"t\" \\'s\\'')\n"
             "Add('xy', name='curve', marker='square')\n"
             "Add('label', name='lbl', label='hello\\nworld')\n"
             "SetToReference('curve/MarkerFill/color', '../../x/Line/color')\n");
}

// Wraps the widgets' list text with the trust flag, which defaults to true.
WidgetMime listOf(const std::vector<Widget*>& widgets, bool trusted = true) {
    return {clipboard::widgetListText(widgets), trusted};
}

TEST_F(Clipboard, GraphCopiedIntoAnotherDocumentKeepsItsSaveText) {
    Document a;
    buildGraph(a);
    Widget* graph = a.resolveWidgetPath(nullptr, "/page1/graph1");
    const QString original = graph->getSaveText();
    ASSERT_TRUE(original.contains("Add('xy', name='curve'"));

    // through the system clipboard, as the tree's copy and paste go
    QGuiApplication::clipboard()->setMimeData(clipboard::generateWidgetsMime({graph}));
    const auto list = clipboard::getClipboardWidgetMime();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->trusted);
    EXPECT_EQ(clipboard::getMimeWidgetTypes(list->text), QStringList{"graph"});
    EXPECT_EQ(clipboard::getMimeWidgetPaths(list->text), QStringList{"/page1/graph1"});
    EXPECT_EQ(clipboard::getMimeWidgetCount(list->text), 1);

    Document b;
    b.makeDefaultDoc();
    // b has no graph1 left, so the pasted graph keeps its name without a clash.
    CommandInterface(&b).Remove("/page1/graph1");
    b.clearHistory();
    const QString before = docText(b);
    Widget* page = b.resolveWidgetPath(nullptr, "/page1");
    ASSERT_TRUE(clipboard::canPaste(QGuiApplication::clipboard()->mimeData(), page));
    const auto made = clipboard::pasteInto(b, page, QGuiApplication::clipboard()->mimeData());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->path(), "/page1/graph1");
    // Both the graph's save text and the whole document match the source, and the paste is one
    // "paste widget" step after which secureDocument still holds.
    EXPECT_EQ(made[0]->getSaveText(), original);
    EXPECT_EQ(docText(b), docText(a));
    ASSERT_EQ(b.undoHistory().size(), 1u);
    EXPECT_EQ(b.undoHistory().back()->descr(), "paste widget");
    EXPECT_TRUE(b.evaluate()->secureDocument());

    // one undo step takes all of it back; redo replays it the same
    b.undoOperation();
    EXPECT_EQ(docText(b), before);
    b.redoOperation();
    EXPECT_EQ(docText(b), docText(a));
}

TEST_F(Clipboard, PasteFindsTheNearestHomeAndRenamesOnClashes) {
    struct Case {
        const char* copied;   // widget copied from the built graph document
        const char* target;   // where the paste is asked for
        int index;
        const char* expected; // path of the pasted widget
        int position;         // its place among its siblings
    };
    const Case cases[] = {
        // same page: a clash gives an automatic name
        {"/page1/graph1", "/page1", -1, "/page1/graph2", 1},
        // a plotter selected: the graph goes to the nearest widget that holds graphs
        {"/page1/graph1", "/page1/graph1/curve", -1, "/page1/graph2", 1},
        {"/page1/graph1/curve", "/page1/graph1/x", -1, "/page1/graph1/xy1", 4},
        {"/page1/graph1/curve", "/page1/graph1", 0, "/page1/graph1/xy1", 0},
        // a page pasted anywhere lands on the root
        {"/page1", "/page1/graph1/curve", -1, "/page2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.copied) + " at " + c.target);
        Document doc;
        buildGraph(doc);
        Widget* copied = doc.resolveWidgetPath(nullptr, c.copied);
        const QString text = copied->getSaveText();
        // apply returns the applied operation, whose new widgets and errors are then inspected.
        auto* op = doc.apply(
            std::make_unique<OperationWidgetPaste>(c.target, listOf({copied}), c.index));
        ASSERT_EQ(op->newWidgets().size(), 1u);
        Widget* made = op->newWidgets()[0];
        EXPECT_EQ(made->path(), c.expected);
        EXPECT_EQ(made->widgetSiblingIndex(), c.position);
        // The save text matches even after a rename, so the widget's own name is not part of it.
        EXPECT_EQ(made->getSaveText(), text);
        EXPECT_TRUE(op->errors().isEmpty()) << op->errors().toStdString();
    }

    // names given by the caller, and a clone under another graph
    Document doc;
    buildGraph(doc);
    CommandInterface ci(&doc);
    ci.Add("graph", {{Value("widget"), Value("/page1")}, {Value("name"), Value("other")}});
    Widget* curve = doc.resolveWidgetPath(nullptr, "/page1/graph1/curve");
    // Cloning into another graph with a name gives /page1/other/copy as one "clone widget" step,
    // keeping the curve's square marker.
    auto* clone = doc.apply(std::make_unique<OperationWidgetClone>(curve, "/page1/other", "copy"));
    ASSERT_TRUE(clone->newWidget());
    EXPECT_EQ(clone->newWidget()->path(), "/page1/other/copy");
    EXPECT_EQ(clone->descr(), "clone widget");
    EXPECT_EQ(ci.Get("/page1/other/copy/marker"), Value("square"));
    // a name given with a path separator is not taken
    auto* slash = doc.apply(std::make_unique<OperationWidgetClone>(curve, "/page1/other", "a/b"));
    EXPECT_EQ(slash->newWidget()->path(), "/page1/other/xy1");

    // a drop lands on the parent itself, at the row given
    std::unique_ptr<QMimeData> dragged(clipboard::generateWidgetsMime({curve}));
    Widget* other = doc.resolveWidgetPath(nullptr, "/page1/other");
    // A drop does not climb: the first child of other cannot take a plotter, so nothing is made.
    // Dropped on other at row 1, it keeps the name curve, which is free there.
    EXPECT_TRUE(clipboard::dropInto(doc, other->child(0), dragged.get()).empty());
    const auto dropped = clipboard::dropInto(doc, other, dragged.get(), 1);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0]->parent, other);
    EXPECT_EQ(dropped[0]->widgetSiblingIndex(), 1);
    EXPECT_EQ(dropped[0]->name, "curve");

    // nothing from the root upwards holds a graph
    Widget* page = doc.resolveWidgetPath(nullptr, "/page1");
    // A graph pasted at the root finds no holder, throws CommandError and leaves the history
    // unchanged.
    const size_t history = doc.undoHistory().size();
    EXPECT_THROW(doc.apply(std::make_unique<OperationWidgetPaste>("/", listOf({page->child(0)}))),
                 CommandError);
    EXPECT_EQ(doc.undoHistory().size(), history);
    // dropping needs the parent itself to take the widgets
    const QString graphList = clipboard::widgetListText({page->child(0)});
    // isMimeDropable asks only the given widget, while isWidgetMimePastable climbs from curve to
    // the page; from the root nothing can take a graph.
    EXPECT_TRUE(clipboard::isMimeDropable(page, graphList));
    EXPECT_FALSE(clipboard::isMimeDropable(curve, graphList));
    EXPECT_TRUE(clipboard::isWidgetMimePastable(curve, graphList));
    EXPECT_FALSE(clipboard::isWidgetMimePastable(doc.basewidget(), graphList));
}

TEST_F(Clipboard, CutIsCopyAndDeleteInOneUndoStep) {
    Document doc;
    buildGraph(doc);
    doc.clearHistory();
    const QString before = docText(doc);
    Widget* graph = doc.resolveWidgetPath(nullptr, "/page1/graph1");
    const QString text = graph->getSaveText();
    // The cut empties page1 in one undo step and leaves a clipboard list ending with the graph's
    // save text.
    clipboard::cutWidgets(doc, {graph});
    EXPECT_EQ(doc.resolveWidgetPath(nullptr, "/page1")->childCount(), 0);
    EXPECT_EQ(doc.undoHistory().size(), 1u);
    const auto list = clipboard::getClipboardWidgetMime();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->text.endsWith(text));

    doc.undoOperation();
    EXPECT_EQ(docText(doc), before);
    // The history was cleared before the cut, so after one undo nothing is left to undo.
    EXPECT_FALSE(doc.canUndo());

    // pasting the cut widget back after a redo of the cut restores it
    doc.redoOperation();
    const auto made = clipboard::pasteInto(doc, doc.resolveWidgetPath(nullptr, "/page1"),
                                           QGuiApplication::clipboard()->mimeData());
    ASSERT_EQ(made.size(), 1u);
    // page1 is empty again after the redo, so the paste takes back the name graph1 and the
    // document matches the first save.
    EXPECT_EQ(docText(doc), before);
}

TEST_F(Clipboard, DatasetsRoundTripWithFreshNames) {
    Document a;
    a.makeDefaultDoc();
    // Covers symmetric and asymmetric errors with extreme numbers, text with quotes, a newline and
    // an empty entry, dates, a 2D set with ranges, and a linked expression.
    run(a, "SetData('x', [1, 2.5, -3e10], symerr=[0.1, 0.2, 0.3])\n"
           "SetData('y', [1, 2], negerr=[-0.5, -0.25], poserr=[0.125, 1e-300])\n"
           "SetDataText('t', ['a', 'b \"q\" \\'r\\'', 'two\\nlines', ''])\n"
           "ImportString('d(date)', '''2020-01-01\n2021-06-30T12:30:00\n''')\n"
           "SetData2D('z', [[1, 2, 3], [4, 5, 6]], xrange=(0, 3), yrange=(-1, 1))\n"
           "SetDataExpression('e', 'x*2', linked=True)\n");
    const QStringList names{"d", "e", "t", "x", "y", "z"};
    std::unique_ptr<QMimeData> mime(clipboard::generateDatasetsMime(names, a));

    QStringList blocks;
    for (const QString& n : names)
        blocks << a.getData(n)->datasetAsText();
    // The mime text is each dataset's datasetAsText in the order given, joined by newlines.
    EXPECT_EQ(mime->text(), blocks.join('\n'));

    Document b;
    b.makeDefaultDoc();
    // b already holds x and x_2, so the pasted x must become x_3, while the other names are free.
    run(b, "SetData('x', [7])\nSetData('x_2', [8])\n");
    const QString oldx = b.getData("x")->datasetAsText();
    b.clearHistory();
    const QString before = docText(b);
    auto* op = b.apply(std::make_unique<OperationDataPaste>(mime.get()));
    EXPECT_EQ(op->descr(), "paste data");
    const QStringList expected{"d", "e", "t", "x_3", "y", "z"};
    EXPECT_EQ(op->newNames(), expected);
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const auto src = a.getData(names[i]);
        const auto got = b.getData(expected[i]);
        // Pasted sets are never linked, e is included. Data is compared through a dump of the
        // source's returnCopy under the same name "n", so only values and type can differ.
        EXPECT_FALSE(got->linked);
        EXPECT_EQ(got->dataTypeName(), src->dataTypeName());
        QString want, have;
        QTextStream ws(&want), hs(&have);
        src->returnCopy()->saveDataDumpToText(ws, "n");
        got->saveDataDumpToText(hs, "n");
        ws.flush();
        hs.flush();
        EXPECT_EQ(have, want);
        EXPECT_FALSE(have.isEmpty());
    }
    // The paste does not touch b's own x.
    EXPECT_EQ(b.getData("x")->datasetAsText(), oldx);

    b.undoOperation();
    EXPECT_EQ(docText(b), before);
    b.redoOperation();
    EXPECT_TRUE(b.hasData("x_3"));

    // the clipboard path of the dataset browser
    clipboard::copyDatasets(a, {"x", "t"});
    EXPECT_TRUE(clipboard::isClipboardDataMime());
    // b now holds t, x, x_2 and x_3, so pasting x and t from the clipboard gives t_2 and x_4, in
    // the order asserted.
    EXPECT_EQ(clipboard::pasteDatasets(b), (QStringList{"t_2", "x_4"}));
}

// Pasting a widget list that breaks the rules changes nothing at all.
TEST_F(Clipboard, HostileWidgetListsAreRefusedWhole) {
    // Builds a list header of count, type, quoted name, path and the number of save lines, then
    // the lines. For example, list({"To('/page1')"}) gives
    // "1\ngraph\n'g'\n'/page1/g'\n1\nTo('/page1')\n".
    const auto list = [](const QStringList& save, const QString& name = "'g'",
                         const QString& type = "graph", const QString& count = "1") -> QString {
        return QStringList{count, type, name, "'/page1/g'", QString::number(save.size())}
                   .join('\n') +
               '\n' + (save.isEmpty() ? QString() : save.join('\n') + '\n');
    };
    // 70 nested graphs entered by 70 To calls, to check how deep nesting is handled.
    QStringList deep;
    for (int i = 0; i < 70; ++i)
        deep << "Add('graph', name='g', autoadd=False)";
    for (int i = 0; i < 70; ++i)
        deep << "To('g')";
    // The cases cover a missing, negative, zero, huge or wrong count, a line count that does not
    // match, bad types and names, settings reached outside the widget, navigation out of it,
    // removal, several statements on one line, plain Python, file and export calls, and deeply
    // nested brackets.
    const QString cases[] = {
        "graph\n'g'\n'/p'\n0\n",
        "-1\ngraph\n'g'\n'/p'\n0\n",
        "0\n",
        "99999999999\ngraph\n'g'\n'/p'\n0\n",
        list({}, "'g'", "graph", "2"),
        "1\ngraph\n'g'\n'/p'\n5\nSet('leftMargin', '1cm')\n",
        "1\ngraph\n'g'\n'/p'\n0\nSet('leftMargin', '1cm')\n",
        list({}, "'g'", "nosuchtype"),
        list({}, "'g'", "document"),
        list({}, "'a/b'"),
        list({}, "'a\\nb'"),
        list({}, "g"),
        list({}, "'g' + 'h'"),
        list({"Set('../../page1/graph1/leftMargin', '9cm')"}),
        list({"Set('/StyleSheet/Font/size', '90pt')"}),
        list({"Set('x/../leftMargin', '1cm')"}),
        list({"SetToReference('leftMargin', 3)"}),
        list({"To('/page1')"}),
        list({"To('..')", "Set('leftMargin', '1cm')"}),
        list({"Add('xy', name='a/b', autoadd=False)"}),
        list({"Add('xy', name='p')", "To('p')", "To('..')"}),
        list(deep),
        list({"Remove('/page1')"}),
        list({"Set('leftMargin', '1cm'); Remove('/page1')"}),
        list({"__import__('os').system('touch /tmp/orlix-pwned')"}),
        list({"Set('notes', __import__('os').getcwd())"}),
        list({"Set('notes', open('/etc/passwd').read())"}),
        list({"Export('/tmp/orlix-pwned.pdf')"}),
        list({"import os"}),
        list({"Set('notes', " + QString(600, '[') + QString(600, ']') + ")"}),
    };
    // Each text goes to a fresh document through every entry point. All must refuse, and
    // afterwards the document text is unchanged, nothing can be undone and secureDocument still
    // holds.
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(300).toStdString());
        Document doc;
        buildGraph(doc);
        doc.clearHistory();
        const QString before = docText(doc);
        Widget* page = doc.resolveWidgetPath(nullptr, "/page1");
        EXPECT_FALSE(clipboard::isWidgetMimePastable(page, text));
        EXPECT_TRUE(clipboard::getMimeWidgetTypes(text).isEmpty());
        EXPECT_THROW(doc.apply(std::make_unique<OperationWidgetPaste>(
                         "/page1", WidgetMime{text, true})),
                     CommandError);
        auto mime = std::make_unique<QMimeData>();
        mime->setData(clipboard::widgetMimeType, text.toUtf8());
        EXPECT_TRUE(clipboard::pasteInto(doc, page, mime.get()).empty());
        EXPECT_TRUE(clipboard::dropInto(doc, page, mime.get()).empty());
        EXPECT_EQ(docText(doc), before);
        EXPECT_FALSE(doc.canUndo());
        EXPECT_TRUE(doc.evaluate()->secureDocument());
    }
    // The files that the script lines would have made do not exist, so none of those lines ran.
    EXPECT_FALSE(QFile::exists("/tmp/orlix-pwned"));
    EXPECT_FALSE(QFile::exists("/tmp/orlix-pwned.pdf"));
}

TEST_F(Clipboard, FailingLinesAreReportedAndWhatBelongsToThemSkipped) {
    Document doc;
    doc.makeDefaultDoc();
    // The header announces eight lines. Add page fails inside a graph, and the lines that follow
    // it up to To('..') are skipped with it. Later lines still run, so rightMargin and the ok
    // plotter are kept, while leftMargin stays at its default 1.7cm.
    const QString text = "1\ngraph\n'g'\n'/page1/g'\n8\n"
                         "Set('nosuchsetting', 1)\n"
                         "Add('page', name='p', autoadd=False)\n"
                         "To('p')\n"
                         "Set('leftMargin', '9cm')\n"
                         "To('..')\n"
                         "Set('rightMargin', '1cm')\n"
                         "Add('xy', name='ok', autoadd=False)\n"
                         "Set('leftMargin', 'not a distance')\n";
    auto* op = doc.apply(std::make_unique<OperationWidgetPaste>("/page1", WidgetMime{text, true}));
    ASSERT_EQ(op->newWidgets().size(), 1u);
    CommandInterface ci(&doc);
    EXPECT_EQ(op->newWidgets()[0]->path(), "/page1/g");
    EXPECT_EQ(ci.Get("/page1/g/leftMargin"), Value("1.7cm"));
    EXPECT_EQ(ci.Get("/page1/g/rightMargin"), Value("1cm"));
    EXPECT_EQ(ci.GetChildren("/page1/g"), QStringList{"ok"});
    // Four newline-ended reports, and the whole paste is still one undo step.
    EXPECT_EQ(op->errors().count('\n'), 4) << op->errors().toStdString();
    EXPECT_EQ(doc.undoHistory().size(), 1u);

    // references that lead round in a circle are refused or harmless
    const QString loop = "1\ngraph\n'g'\n'/page1/g'\n2\n"
                         "SetToReference('leftMargin', 'rightMargin')\n"
                         "SetToReference('rightMargin', 'leftMargin')\n";
    // The looping references may be refused or set; either way the document can still be saved as
    // text.
    doc.apply(std::make_unique<OperationWidgetPaste>("/page1", WidgetMime{loop, true}));
    EXPECT_FALSE(docText(doc).isEmpty());
    doc.undoOperation();
}

TEST_F(Clipboard, ListsFromOutsideTakeTheTrustAwayFromTheDocument) {
    Document src;
    buildGraph(src);
    Widget* graph = src.resolveWidgetPath(nullptr, "/page1/graph1");
    std::unique_ptr<QMimeData> mine(clipboard::generateWidgetsMime({graph}));

    // the same text without this program's mark, or with the mark of other text
    auto foreign = std::make_unique<QMimeData>();
    // Copies only the widget format, so the program's other formats are missing.
    foreign->setData(clipboard::widgetMimeType, mine->data(clipboard::widgetMimeType));
    auto altered = std::make_unique<QMimeData>();
    // Keeps every format but changes the widget text, so it no longer matches the other data.
    for (const QString& f : mine->formats())
        altered->setData(f, mine->data(f));
    altered->setData(clipboard::widgetMimeType,
                     mine->data(clipboard::widgetMimeType).replace("2.5cm", "3.5cm"));
    // made from a document that is not trusted
    Document untrusted;
    buildGraph(untrusted);
    // Turns security off on this document, so the list made from it carries that state.
    untrusted.evaluate()->setSecurity(false);
    std::unique_ptr<QMimeData> fromUntrusted(clipboard::generateWidgetsMime(
        {untrusted.resolveWidgetPath(nullptr, "/page1/graph1")}));

    const std::pair<const QMimeData*, bool> cases[] = {
        {mine.get(), true}, {foreign.get(), false}, {altered.get(), false},
        {fromUntrusted.get(), false}};
    for (const auto& [mime, keepsTrust] : cases) {
        Document doc;
        doc.makeDefaultDoc();
        ASSERT_TRUE(doc.evaluate()->secureDocument());
        const auto made = clipboard::pasteInto(doc, doc.resolveWidgetPath(nullptr, "/page1"), mime);
        ASSERT_EQ(made.size(), 1u);
        // Only the unchanged list from a secure document keeps secureDocument true after the
        // paste; each other case makes the receiving document insecure.
        EXPECT_EQ(doc.evaluate()->secureDocument(), keepsTrust);
    }
}

TEST_F(Clipboard, HostileDatasetTextIsRefusedWhole) {
    // Cases: imports, file reads, expressions, non-literal arguments, extra statements,
    // assignment, argument unpacking, calls on a literal, very deep brackets, an unterminated list
    // and bytes that are not valid text.
    const QString cases[] = {
        "import os\n",
        "ImportFile('/etc/passwd', 'x')\n",
        "SetDataExpression('x', '1+1')\n",
        "ImportString('x', y)\n",
        "ImportString('x', '''1\n''')\nRemove('/page1')\n",
        "ImportString('x', '''1\n'''); __import__('os')\n",
        "x = 1\n",
        "ImportString(**{'x': 1})\n",
        "ImportString('x', '''1\n'''.upper())\n",
        "SetData('x', " + QString(100000, '[') + "1" + QString(100000, ']') + ")\n",
        "SetData('x', [1, 2\n",
        QString::fromUtf8("SetData('x', [1])\n\xff\n"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(200).toStdString());
        Document doc;
        doc.makeDefaultDoc();
        run(doc, "SetData('x', [7])\n");
        doc.clearHistory();
        const QString before = docText(doc);
        // Raw bytes go straight to OperationDataPaste. Each case must throw and leave the document
        // and its history unchanged.
        EXPECT_THROW(doc.apply(std::make_unique<OperationDataPaste>(text.toUtf8())), CommandError);
        EXPECT_EQ(docText(doc), before);
        EXPECT_FALSE(doc.canUndo());
    }
}

TEST_F(Clipboard, ImagesOnTheClipboardBecomeImageWidgets) {
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                           "<rect width='5' height='5'/></svg>";
    // A 4 by 3 red image; one pixel is compared after its PNG round trip.
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    struct Case {
        std::function<QMimeData*()> make;
        const char* path;
        const char* datasetting;
    };
    // With both SVG and image data present, the SVG wins, giving an svgfile widget; image data
    // alone gives an imagefile widget.
    const Case cases[] = {
        {[&] {
             auto* m = new QMimeData;
             m->setData(clipboard::svgMimeType, svg);
             m->setImageData(img); // the SVG form comes first
             return m;
         },
         "/page1/svgfile1", "embeddedSVGData"},
        {[&] {
             auto* m = new QMimeData;
             m->setImageData(img);
             return m;
         },
         "/page1/imagefile1", "embeddedImageData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // QClipboard::setMimeData takes ownership of the object, which is why the factories return
        // raw new pointers.
        QGuiApplication::clipboard()->setMimeData(c.make());
        Document doc;
        doc.makeDefaultDoc();
        CommandInterface ci(&doc);
        const auto made = clipboard::pasteInto(doc, doc.resolveWidgetPath(nullptr, "/page1"),
                                               QGuiApplication::clipboard()->mimeData());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->path(), c.path);
        // The file name is "{embedded}" and the data setting holds base64. SVG bytes must match
        // exactly, while the image is checked by one pixel after decoding as PNG.
        EXPECT_EQ(ci.Get(QString(c.path) + "/filename"), Value("{embedded}"));
        const QByteArray data =
            QByteArray::fromBase64(ci.Get(QString(c.path) + "/" + c.datasetting).toStr().toLatin1());
        if (QString(c.datasetting) == "embeddedSVGData")
            EXPECT_EQ(data, svg);
        else
            EXPECT_EQ(QImage::fromData(data, "PNG").pixel(1, 1), img.pixel(1, 1));
        EXPECT_TRUE(doc.evaluate()->secureDocument());
    }
}

} // namespace
