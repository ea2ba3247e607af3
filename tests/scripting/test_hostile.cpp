// Hostile input at the command boundary: every line below once crashed,
// hung or silently changed data. Each must now give a clear error, leave the
// document as it was, and let the next line run.
#include "common/testsupport.h"
#include "document/document.h"
#include "document/widget.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterpreter.h"
#include "scripting/listen.h"
#include "utils/utf8.h"
#include "widgets/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
};

QByteArray repeat(const char* piece, int n) {
    return QByteArray(piece).repeated(n);
}

TEST_F(Hostile, BadLinesGiveClearErrorsAndTheNextLineRuns) {
    const QString fifo = QDir(testTempDir()).filePath(QStringLiteral("hostile.fifo"));
    ::unlink(fifo.toUtf8().constData());
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);

    const struct {
        QByteArray line;
        const char* error; // expected on the error stream
    } cases[] = {
        // values that contain themselves or nest without end
        {"a = []; a.append(a); Set('/width', a)\n", "recursive or too deeply nested value"},
        {"d = {}; d['k'] = d; Set('/width', d)\n", "recursive or too deeply nested value"},
        {"x = []\nfor i in range(100000): x = [x]\nSet('/width', x)\n",
         "recursive or too deeply nested value"},
        // names that paths cannot tell apart from themselves or a setting
        {"Rename('/keep', '')\n", "Widget names cannot be empty"},
        {"Add('page', name='.')\n", "\".\" is not a valid widget name"},
        {"Add('page', name='..')\n", "\"..\" is not a valid widget name"},
        {"Add('page', name='width')\n", "Name \"width\" is already used by a setting of /"},
        {"Add('page', name='StyleSheet')\n", "Name \"StyleSheet\" is already used by a setting"},
        {"Rename('/keep', '..')\n", "\"..\" is not a valid widget name"},
        {"Rename('/keep', 'height')\n", "Name \"height\" is already used by a setting"},
        // files that are not documents, refused before the document goes
        {"Load('/dev/zero')\n", "not a regular file"},
        {"Load(" + QByteArray("'") + testTempDir().toUtf8() + "')\n", "not a regular file"},
        {"Load('" + fifo.toUtf8() + "')\n", "not a regular file"},
        // bytes that are not text
        {QByteArray("x = 1\0y = 2\n", 12), "source code string cannot contain null bytes"},
        {"SetData('a\xff', [1])\n", "cannot read line: invalid UTF-8 at byte 11"},
        {"SetData('a\xed\xa0\x80', [1])\n", "invalid UTF-8"},
        {"SetData('a\\ud800', [1])\n", "surrogates not allowed"},
        // integers beyond int are refused, naming the argument, never cut
        {"Add('page', index=2**40)\n",
         "index must be an integer from -2147483648 to 2147483647, not 1099511627776"},
        {"Add('page', index=1.5)\n", "index must be an integer from"},
        {"Add('page', index='1')\n", "index must be an integer, not '1'"},
        {"SetDataRange('r', 2**40, (0, 1))\n", "numsteps must be an integer from"},
        {"SetDataRange('r', 'ten', (0, 1))\n", "TypeError: numsteps must be an integer, not str"},
        {"GetColormap('grey', nvals=2**70)\n", "nvals must be an integer from"},
        {"SetCompatLevel(-2**63 - 1)\n", "level must be an integer from"},
        {"SetDataExpression('p', 't', parametric=(0, 1, 2**40))\n",
         "parametric count must be an integer from"},
        {"ResizeWindow(2**40, 10)\n", "width must be an integer from"},
        {"MoveToPage(2**70)\n", "MoveToPage() argument 'pagenum': Cannot convert object of type "
                                 "'int' to a value: integer does not fit in 64 bits"},
        // an empty name is a name, and refused; None asks for an automatic one
        {"Add('page', name='')\n", "Widget names cannot be empty"},
        {"Root.Add('page', name='')\n", "Widget names cannot be empty"},
        // refused setting values and names say which setting and what it takes
        {"Set('/width', 'abc')\n",
         "ValueError: Invalid value 'abc' for setting /width: expected a value of type 'distance'"},
        {"Root.width.val = [1]\n", "Invalid value [1] for setting /width"},
        {"Set('/colorTheme', 'purple')\n",
         "Invalid value 'purple' for setting /colorTheme: expected one of 'black'"},
        {"Add('page', width='abc')\n", "Invalid value 'abc' for setting /page1/width"},
        {"Add('page', nosuchsetting=1)\n",
         "ValueError: Widget type 'page' has no setting 'nosuchsetting'"},
        {"Add('page', width__x=1)\n", "Widget type 'page' has no setting 'width__x'"},
        // ranges and steps of the wrong form say what they should be
        {"SetData2D('z', [[1, 2]], xrange='ab')\n",
         "ValueError: xrange must be a pair of numbers (minimum, maximum), not 'ab'"},
        {"SetData2D('z', [[1, 2]], yrange=(0, 1, 2))\n", "yrange must be a pair of numbers"},
        {"SetDataRange('r', 5, (0, 'x'))\n",
         "val must be a pair of numbers (start, stop), not (0, 'x')"},
        {"SetData2DXYFunc('f', (0, 1), (0, 1, 1), 'x')\n",
         "xstep must be three numbers (minimum, maximum, step), not (0, 1)"},
        {"SetDataExpression('p', 't', parametric='abc')\n",
         "parametric must be three numbers (minimum, maximum, count), not 'abc'"},
        {"Zoom('abc')\n",
         "zoomfactor must be 'page', 'width', 'height' or a number above 0, not 'abc'"},
        {"Zoom(0)\n", "zoomfactor must be"},
    };

    InputListener listener;
    QString out, err;
    listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                    [&](const QString& t) { err += t; });
    listener.processLine("Add('page', name='keep')\n");
    const QString before = listener.document()->basewidget()->getSaveText();
    for (const auto& c : cases) {
        out.clear();
        err.clear();
        listener.processBytes(c.line);
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.error)))
            << c.line.left(60).toStdString() << "\n got: " << err.left(400).toStdString();
        EXPECT_EQ(listener.document()->basewidget()->getSaveText(), before)
            << c.line.left(60).toStdString();
        EXPECT_TRUE(listener.document()->datasetNames().isEmpty())
            << c.line.left(60).toStdString();
        out.clear();
        listener.processLine("print('next')\n");
        EXPECT_EQ(out, "next\n") << "after " << c.line.left(60).toStdString();
    }
    ::unlink(fifo.toUtf8().constData());
}

// Lines that once gave wrong values or changed the wrong thing without a word.
TEST_F(Hostile, AwkwardInputGivesTheRightValueOrAClearError) {
    const struct {
        QByteArray lines; // run first, each line on its own
        QByteArray query; // then this one
        const char* out;  // expected on the output stream ("" for none)
        const char* error; // expected on the error stream (null for none)
    } cases[] = {
        // the caller's array changed afterwards does not change the dataset
        {"import numpy\na = numpy.array([1., 2., 3.])\nSetData('v', a)\na[0] = 99\n",
         "print(GetData('v')[0][0])\n", "1.0\n", nullptr},
        {"import numpy\na = numpy.zeros((2, 2))\nSetData2D('g', a)\na[0, 0] = 5\n",
         "print(GetData('g')[0][0, 0])\n", "0.0\n", nullptr},
        {"import numpy\na = numpy.arange(12.).reshape(3, 4)\nSetData('w', a[1])\na[1, 0] = -1\n",
         "print(GetData('w')[0][0])\n", "4.0\n", nullptr},
        // dataset names that look like numbers, keywords or text in literals
        {"SetData('x', [3])\nSetData('2', [7])\nSetData('e', [5])\n"
         "SetDataExpression('y', \"x**2 + 1e1 + len('x') + `2`\")\n",
         "print(GetData('y')[0][0])\n", "27.0\n", nullptr},
        // N-dimensional datasets say so
        {"SetDataND('n', [[[1, 2], [3, 4]]])\n", "print(GetDataType('n'))\n", "nd\n", nullptr},
        // colour maps of absurd size are refused at once
        {"", "GetColormap('grey', nvals=10**7)\n", "", "nvals must be at most 1048576"},
        {"", "print(len(GetColormap('grey', nvals=3)))\n", "3\n", nullptr},
        // a relative path after the current widget has gone is an error
        {"Add('page', name='p')\nTo('p')\nRemove('/p')\n", "Set('width', '3cm')\n", "",
         "The current widget '/p' no longer exists"},
        {"Add('page', name='p')\nTo('p')\nRemove('/p')\n", "print(Get('/width'))\n", "15cm\n",
         nullptr},
    };
    for (const auto& c : cases) {
        InputListener listener;
        QString out, err;
        listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                        [&](const QString& t) { err += t; });
        for (const QByteArray& line : c.lines.split('\n'))
            if (!line.isEmpty()) listener.processBytes(line + "\n");
        ASSERT_TRUE(err.isEmpty()) << c.lines.toStdString() << "\n got: " << err.toStdString();
        out.clear();
        listener.processBytes(c.query);
        EXPECT_EQ(out, QString::fromUtf8(c.out)) << c.query.toStdString() << err.toStdString();
        if (c.error)
            EXPECT_TRUE(err.contains(QString::fromUtf8(c.error)))
                << c.query.toStdString() << "\n got: " << err.toStdString();
        else
            EXPECT_TRUE(err.isEmpty()) << c.query.toStdString() << "\n got: " << err.toStdString();
    }
}

// Lines near those refused above that must still run as meant. The rows
// run in order on one document.
TEST_F(Hostile, OrdinaryLinesNearTheRefusedOnesStillRun) {
    const struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"# hello\n", ""},
        {"   # an indented comment\n", ""},
        {"GetDatasets   \n", "[]\n"},
        {"GetDatasets # every name\n", "[]\n"},
        {"print(Add('page', name=None))\n", "page1\n"},
        {"n = Add('page', name='first', index=0); print(GetChildren())\n",
         "['first', 'keep', 'page1']\n"},
        {"n = Add('page', name='second', index=1.0); print(GetChildren()[1])\n", "second\n"},
        {"Set('/width', '12cm'); print(Get('/width'))\n", "12cm\n"},
        {"n = Add('page', width='10cm', name='w'); print(Get('/w/width'))\n", "10cm\n"},
        {"print(GetColormap('grey', nvals=numpy.int64(2)).shape)\n", "(2, 4)\n"},
        {"SetData2D('z', [[1, 2]], xrange=numpy.array([0, 2])); print(GetData('z')[1])\n",
         "(0.0, 2.0)\n"},
        {"SetDataRange('r', 3, [0, 1]); print(list(GetData('r')[0]))\n", "[0.0, 0.5, 1.0]\n"},
    };
    InputListener listener;
    QString out, err;
    listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                    [&](const QString& t) { err += t; });
    listener.processLine("Add('page', name='keep')\n");
    for (const auto& c : cases) {
        out.clear();
        err.clear();
        listener.processLine(QString::fromUtf8(c.line));
        EXPECT_EQ(err, "") << c.line;
        EXPECT_EQ(out, QString::fromUtf8(c.out)) << c.line;
    }
}

// The whole document stays walkable: every widget is found again by its own
// path, sibling names are distinct and usable, and every dataset listed is
// there. Returns what is wrong, or nothing.
QString brokenInvariant(Document* doc) {
    std::vector<Widget*> todo{doc->basewidget()};
    while (!todo.empty()) {
        Widget* w = todo.back();
        todo.pop_back();
        QStringList names;
        for (const auto& c : w->childList()) {
            const QString& n = c->name;
            if (n.isEmpty() || n == "." || n == ".." || n.contains('/') || names.contains(n))
                return QStringLiteral("bad child name '%1' under %2").arg(n, w->path());
            names << n;
            todo.push_back(c.get());
        }
        try {
            if (doc->resolveWidgetPath(nullptr, w->path()) != w)
                return QStringLiteral("%1 resolves to another widget").arg(w->path());
        } catch (const std::exception& e) {
            return QStringLiteral("%1 does not resolve: %2").arg(w->path(), e.what());
        }
    }
    for (const QString& n : doc->datasetNames())
        if (!doc->findData(n)) return QStringLiteral("dataset '%1' listed but missing").arg(n);
    return {};
}

// Random sequences over the command vocabulary with awkward names, values,
// nesting, removals, renames, expressions and undo. Whatever a line does, it
// must leave the document whole, and undoing everything must give back the
// start. The seed is printed on failure; ORLIX_FUZZ_SEED repeats a run.
TEST_F(Hostile, RandomCommandSequencesLeaveTheDocumentWhole) {
    const QByteArray given = qgetenv("ORLIX_FUZZ_SEED");
    const unsigned seed =
        given.isEmpty() ? unsigned(std::random_device{}()) : given.toUInt();
    SCOPED_TRACE("ORLIX_FUZZ_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const bool trace = qEnvironmentVariableIsSet("ORLIX_FUZZ_TRACE");
    const auto pick = [&](const QStringList& from) -> QString { return from[int(rng() % from.size())]; };

    const QStringList names{"a", "b", "x", "y", "2", "if", "e", "a b", "\u00fc", "", ".", "..",
                            "width", "StyleSheet", "x_data", "`", "it's", "a\\\\b",
                            QString(300, 'n')};
    const QStringList types{"page", "graph", "grid", "axis", "nosuch"};
    const QStringList settings{"width", "height", "leftMargin", "rows", "columns", "min",
                               "max", "log", "label", "hide", "nosuch", "Border/width"};
    const QStringList values{"1", "-1", "1e308", "float('nan')", "'abc'", "'3cm'", "[1, 2]",
                             "True", "None", "[[[[1]]]]", "'x' * 10000", "2**70", "'\u00fc'"};
    const QStringList arrays{"[]", "[1, 2, 3]", "[float('nan'), float('inf')]",
                             "numpy.arange(1000.)", "[[1, 2], [3, 4]]", "'abc'", "[1, 'a']"};
    const QStringList exprs{"x*2", "a+1", "`a b`*2", "'x'", "x[::-1]", "sum(range(10))", "1/0",
                            "__import__('os')", "y if x else 2", "x**2 + `2`", "b", "e+1",
                            "sqrt(abs(x))", "len('if')"};
    const auto quoted = [](const QString& s) -> QString {
        QString q = s;
        q.replace('\\', "\\\\").replace('\'', "\\'");
        return '\'' + q + '\'';
    };

    InputListener listener;
    QString out, err;
    listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                    [&](const QString& t) { err += t; });
    listener.processLine("import numpy\n");
    Document* doc = listener.document();
    // what undo must give back: the widgets and the datasets
    const auto state = [&]() -> QString {
        QString text = doc->basewidget()->getSaveText();
        QString data;
        QTextStream stream(&data);
        for (const QString& n : doc->datasetNames())
            doc->findData(n)->saveToFile(stream, n);
        return text + data;
    };
    QString roundStart = state();
    int roundSteps = 0;

    // existing widget paths, and some that are not
    const auto somePath = [&]() -> QString {
        std::vector<Widget*> all{doc->basewidget()};
        for (std::size_t i = 0; i < all.size(); ++i)
            for (const auto& c : all[i]->childList())
                all.push_back(c.get());
        if (rng() % 8 == 0) return pick({"/nowhere", "..", "", "//", "/./.", "/" + QString(50, 'a')});
        return all[rng() % all.size()]->path();
    };

    for (int step = 0; step < 2500; ++step) {
        // every few steps, undo all since the last check: the history holds
        // only the last few operations
        if (++roundSteps > Document::historyLimit) {
            while (doc->canUndo())
                doc->undoOperation();
            ASSERT_EQ(state(), roundStart) << "undo after step " << step;
            roundStart = state();
            doc->clearHistory();
            roundSteps = 0;
            // keep some of what was built: redo it
            for (int i = int(rng() % 6); i > 0; --i)
                listener.processLine("Add('page'); Add('graph'); SetData('x', [1, 2])\n");
            roundStart = state();
            doc->clearHistory();
        }
        QString line;
        switch (rng() % 16) {
        case 0:
        case 1:
            line = QStringLiteral("Add(%1, name=%2, widget=%3)")
                       .arg(quoted(pick(types)),
                            rng() % 3 ? quoted(pick(names)) : QStringLiteral("None"),
                            quoted(somePath()));
            break;
        case 2: line = "Rename(" + quoted(somePath()) + ", " + quoted(pick(names)) + ")"; break;
        case 3: line = "Remove(" + quoted(somePath()) + ")"; break;
        case 4: line = "To(" + quoted(somePath()) + ")"; break;
        case 5:
            line = "Set(" + quoted(somePath() + "/" + pick(settings)) + ", " + pick(values) + ")";
            break;
        case 6: line = "Set(" + quoted(pick(settings)) + ", " + pick(values) + ")"; break;
        case 7: line = "SetData(" + quoted(pick(names)) + ", " + pick(arrays) + ")"; break;
        case 8:
            line = "SetDataExpression(" + quoted(pick(names)) + ", " + quoted(pick(exprs)) +
                   ", linked=" + (rng() % 2 ? "True" : "False") + ")";
            break;
        case 9:
            line = pick({"SetData2D", "SetDataND", "SetDataText"}) + "(" + quoted(pick(names)) +
                   ", " + pick(arrays) + ")";
            break;
        case 10:
            line = pick({"GetData", "GetDataType"}) + "(" + quoted(pick(names)) + ")";
            break;
        case 11:
            line = pick({"GetChildren", "Get", "NodeType", "WidgetType"}) + "(" +
                   quoted(somePath()) + ")";
            break;
        case 12:
            line = "AddCustom(" + pick({"'constant'", "'function'", "'colormap'"}) + ", " +
                   quoted(pick(names) + pick({"", "(x)"})) + ", " + quoted(pick(exprs)) + ")";
            break;
        case 13: line = "RemoveCustom(" + quoted(pick(names)) + ")"; break;
        case 14:
            line = "SetData2DExpression(" + quoted(pick(names)) + ", " + quoted(pick(exprs)) + ")";
            break;
        default:
            // undo a few steps straight on the document
            for (int i = int(rng() % 3); i >= 0 && doc->canUndo(); --i)
                doc->undoOperation();
            line = "GetDatasets()";
            break;
        }
        if (trace) std::fprintf(stderr, "%d: %s\n", step, qPrintable(line));
        out.clear();
        err.clear();
        listener.processLine(line + "\n");
        if (trace)
            std::fprintf(stderr, "   -> %s%s\n", qPrintable(out.left(80)), qPrintable(err.left(160)));
        const QString broken = brokenInvariant(doc);
        ASSERT_TRUE(broken.isEmpty()) << "after step " << step << ": " << line.toStdString()
                                      << "\n" << broken.toStdString();
        // touch every dataset's values: expressions evaluate here
        for (const QString& n : doc->datasetNames())
            doc->findData(n)->userPreview();
    }
    out.clear();
    listener.processLine("print('still here')\n");
    EXPECT_EQ(out, "still here\n");
}

TEST_F(Hostile, PickledRequestsNestedWithoutEndAreRefused) {
    InputListener listener;
    QString out;
    listener.interpreter().setFiles([&](const QString& t) { out += t; }, [](const QString&) {});
    listener.processLine("Pickle()\n");
    const QByteArray lines[] = {QByteArray(repeat("[", 50000) + repeat("]", 50000)),
                                QByteArray(repeat("(", 50000) + "1" + repeat(")", 50000)),
                                QByteArray(repeat("-", 100000) + "1")};
    for (const QByteArray& line : lines) {
        out.clear();
        listener.processBytes(line + "\n");
        EXPECT_EQ(out.count('\n'), 1);
        // the reply is a pickled ValueError that names the reason
        EXPECT_TRUE(out.contains("nested too deeply")) << out.left(200).toStdString();
    }
}

TEST(StrictUtf8, RefusesWhatIsNotWellFormed) {
    const struct {
        QByteArray bytes;
        qsizetype bad;
    } cases[] = {
        {"plain", -1},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", -1},
        {QByteArray("nul\0inside", 10), -1},
        {"\xff", 0},
        {"ab\xc3", 2},                 // cut short
        {"\xc0\xaf", 0},               // overlong "/"
        {"\xe0\x80\xaf", 0},           // overlong, three bytes
        {"x\xed\xa0\x80", 1},          // a surrogate
        {"\xf4\x90\x80\x80", 0},       // above U+10FFFF
        {"\xe2\x82", 0},               // cut short
        {"ok\xe2\x28\xa1", 2},         // bad continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(invalidUtf8At(c.bytes.constData(), c.bytes.size()), c.bad)
            << c.bytes.toHex().toStdString();
    EXPECT_EQ(decodeUtf8Strict(QByteArray("a\0b", 3)).size(), 3);
    EXPECT_THROW(decodeUtf8Strict("\xff"), Utf8Error);
}

// Waits up to five seconds for cond, handling events meanwhile.
template <class F> bool waitFor(F cond) {
    QElapsedTimer timer;
    timer.start();
    while (!cond() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

TEST(StdinReaderLimits, ReadsAheadOnlyABoundedNumberOfLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StdinReader reader(fds[0]);
    QObject receiver;
    int received = 0;
    QObject::connect(&reader, &StdinReader::lineRead, &receiver, [&] { ++received; });
    reader.start();
    const QByteArray lines = QByteArray("GetDatasets()\n").repeated(1000);
    ASSERT_EQ(::write(fds[1], lines.constData(), std::size_t(lines.size())),
              ssize_t(lines.size()));
    // nobody says the lines are done: the reader stops at its bound
    ASSERT_TRUE(waitFor([&] { return received >= StdinReader::maxLinesAhead; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(received, StdinReader::maxLinesAhead);
    // each line done lets one more through
    for (int i = 0; i < 10; ++i)
        reader.lineDone();
    EXPECT_TRUE(waitFor([&] { return received == StdinReader::maxLinesAhead + 10; }));
    reader.stop();
    reader.wait();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(StdinReaderLimits, HandsOverALongLineWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StdinReader reader(fds[0]);
    QObject receiver;
    QList<QByteArray> lines;
    bool ended = false;
    QObject::connect(&reader, &StdinReader::lineRead, &receiver, [&](const QByteArray& l) {
        lines << l;
        reader.lineDone();
    });
    QObject::connect(&reader, &StdinReader::inputEnded, &receiver, [&] { ended = true; });
    reader.start();
    QByteArray longline(8 << 20, 'x');
    longline += "\nshort\n";
    // written from another thread: the pipe holds far less than the line
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < longline.size()) {
            const ssize_t n = ::write(fds[1], longline.constData() + done,
                                      std::size_t(longline.size() - done));
            if (n <= 0) break;
            done += n;
        }
        ::close(fds[1]);
    });
    EXPECT_TRUE(waitFor([&] { return ended; }));
    writer.join();
    reader.wait();
    ::close(fds[0]);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), (8 << 20) + 1);
    EXPECT_EQ(lines[1], "short\n");
}

} // namespace
