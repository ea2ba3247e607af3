// Listen mode: the reader thread, the listener's plain and pickle modes,
// and the built program driven through its standard input.
#include "common/testsupport.h"
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "scripting/listen.h"
#include "python/pythonruntime.h"
#include "document/widget.h"
#include "widgets/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <unistd.h>

namespace py = pybind11;

namespace {

// The literal of a pickled call, as a client writes it in pickle mode.
QString pickledCall(const char* call) {
    // The GIL is taken because this runs outside any interpreter run. The repr of the pickled
    // bytes is a Python bytes literal, which is the form a client sends as one line in pickle
    // mode.
    py::gil_scoped_acquire gil;
    py::object data = py::eval(QStringLiteral("__import__('pickle').dumps(%1)")
                                   .arg(QString::fromUtf8(call))
                                   .toStdString());
    return QString::fromStdString(py::repr(data).cast<std::string>());
}

// What a reply line of pickle mode decodes to, as "TypeName: text" for an
// error and repr() otherwise.
QString decodeReply(const QString& line) {
    // Undoes a reply: ast.literal_eval turns the line back into bytes, and pickle.loads turns
    // those into the object or exception.
    py::gil_scoped_acquire gil;
    py::dict ns;
    ns["line"] = line.toStdString();
    py::exec("import ast, pickle\n"
             "r = pickle.loads(ast.literal_eval(line))\n"
             "text = type(r).__name__ + ': ' + str(r) if isinstance(r, Exception) else repr(r)\n",
             ns);
    return QString::fromStdString(ns["text"].cast<std::string>());
}

class Listen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
};

// StdinReader reads a file descriptor on its own thread. It emits each line with its newline, then
// inputEnded at end of file; a final line without a newline is still delivered before the end.
TEST_F(Listen, ReaderHandsOverLinesThenTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StdinReader reader(fds[0]);
    // The lambdas run on this thread only while events are processed, which is why the loop below
    // pumps events.
    QObject receiver; // lives on this thread, so the signals arrive queued
    QStringList lines;
    bool ended = false;
    QObject::connect(&reader, &StdinReader::lineRead, &receiver,
                     [&](const QByteArray& l) { lines << QString::fromUtf8(l); });
    QObject::connect(&reader, &StdinReader::inputEnded, &receiver, [&] { ended = true; });
    reader.start();
    // written in pieces that split a line and a character
    const QByteArray input = "one\ntwo \xc3\xa9\n\nlast without newline";
    // The pieces are 0–2, 2–9, 9–20 and 20 to the end. The cut at 2 falls inside "one", and the
    // cut at 9 falls between the two bytes of the accented character, so the reader must join
    // reads before splitting and decoding.
    const int cuts[] = {0, 2, 9, 20, int(input.size())};
    for (int i = 0; i + 1 < int(std::size(cuts)); ++i) {
        const auto n = std::size_t(cuts[i + 1] - cuts[i]);
        ASSERT_EQ(::write(fds[1], input.constData() + cuts[i], n), ssize_t(n));
        // The pause makes each piece likely to arrive as a separate read.
        QThread::msleep(20);
    }
    ::close(fds[1]);
    QElapsedTimer timer;
    timer.start();
    // Pumps events for up to five seconds until inputEnded arrives.
    while (!ended && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ::close(fds[0]);
    EXPECT_TRUE(ended);
    // The empty line arrives as "\n", and the unterminated last line arrives as it was written.
    EXPECT_EQ(lines, (QStringList{"one\n", "two \u00e9\n", "\n", "last without newline"}));
}

// stop ends the reader thread while the write end is still open. No inputEnded follows, so a stop
// can be told apart from real end of input.
TEST_F(Listen, StopEndsTheReaderWhileTheInputStaysOpen) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        StdinReader reader(fds[0]);
        QSignalSpy ended(&reader, &StdinReader::inputEnded);
        reader.start();
        reader.stop();
        EXPECT_TRUE(reader.wait(2000));
        // Lets any queued signal be delivered before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(ended.count(), 0);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// Each line runs through the listener's interpreter. Pickle() switches to pickle mode, where a
// line must be a bytes literal of a pickled call. The reply is then one line, a bytes literal of
// the pickled result or exception. The last case, Pickle(False), switches back to plain mode.
TEST_F(Listen, LinesRunInPlainAndPickleMode) {
    InputListener listener;
    QString out, err;
    listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                    [&](const QString& t) { err += t; });
    listener.processLine("Add('page')\n");
    listener.processLine("GetChildren('/')\n");
    EXPECT_EQ(out, "'page1'\n['page1']\n");
    listener.processLine("Set 'x\n");
    EXPECT_TRUE(err.contains("SyntaxError")) << err.toStdString();

    // the document's log is shown on the error stream
    err.clear();
    // The document's log is written to err with a newline added.
    listener.document()->log("a message");
    EXPECT_EQ(err, "a message\n");

    listener.processLine("Pickle()\n");
    ASSERT_TRUE(listener.pickleMode());
    out.clear();
    // The second case shows that blanks around a request are ignored. A line that is not a
    // literal, or a literal that is a str, gets a ValueError reply instead of a backtrace.
    const struct {
        QString line;
        const char* reply;
    } cases[] = {
        {pickledCall("('Add', ('page',), {'name': 'p'})"), "'p'"},
        {"  " + pickledCall("('GetChildren', (), {'where': '/'})") + "  \n", "['page1', 'p']"},
        {pickledCall("('NoSuchCommand', (), {})"),
         "NameError: name 'NoSuchCommand' is not defined"},
        {pickledCall("('Add', ('nosuchtype',), {})"),
         "KeyError: \"Unknown widget type 'nosuchtype'\""},
        {"not a literal", "ValueError: Cannot read request: "},
        {"'a str, not bytes'",
         "ValueError: Cannot read request: a request must be a bytes literal"},
        {pickledCall("('Pickle', (False,), {})"), "None"},
    };
    for (const auto& c : cases) {
        out.clear();
        listener.processLine(c.line);
        ASSERT_TRUE(out.endsWith('\n')) << c.line.toStdString();
        // Every request, failing or not, gives exactly one reply line.
        EXPECT_EQ(out.count('\n'), 1) << "one reply line for " << c.line.toStdString();
        EXPECT_TRUE(decodeReply(out.trimmed()).startsWith(QString::fromUtf8(c.reply)))
            << c.line.toStdString() << "\n got " << decodeReply(out.trimmed()).toStdString();
    }
    EXPECT_FALSE(listener.pickleMode());
    out.clear();
    listener.processLine("GetChildren('/')\n");
    EXPECT_EQ(out, "['page1', 'p']\n");
}

// Without window hooks, window commands report that they are unavailable. With hooks, MoveToPage
// and Quit call them; Quit also emits quitRequested, and lines after it are ignored.
TEST_F(Listen, QuitDropsLaterLinesAndWindowCommandsNeedAWindow) {
    InputListener listener;
    QString out, err;
    listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                    [&](const QString& t) { err += t; });
    for (const char* line : {"Zoom(2)", "EnableToolbar()", "ResizeWindow(10, 10)",
                             "SetUpdateInterval(0)", "MoveToPage(1)"}) {
        err.clear();
        listener.processLine(QString::fromUtf8(line) + "\n");
        EXPECT_TRUE(err.contains("is not available in this version of Orlix")) << err.toStdString();
    }

    int page = 0;
    bool closed = false;
    InputListener::WindowHooks hooks;
    hooks.moveToPage = [&](int p) { page = p; };
    hooks.close = [&] { closed = true; };
    InputListener windowed(nullptr, hooks);
    windowed.interpreter().setFiles([&](const QString& t) { out += t; },
                                    [&](const QString& t) { err += t; });
    QSignalSpy quit(&windowed, &InputListener::quitRequested);
    // Shorthand works here too: "MoveToPage 2" calls the hook with 2.
    windowed.processLine("MoveToPage 2\n");
    EXPECT_EQ(page, 2);
    windowed.processLine("Quit\n");
    EXPECT_TRUE(closed);
    EXPECT_EQ(quit.count(), 1);
    out.clear();
    windowed.processLine("print('after quit')\n");
    // The print after Quit produced nothing, so the line was dropped.
    EXPECT_EQ(out, "");
}

// ------------------------------------------------------------ the program

struct RunResult {
    // -1 means the program did not start or did not finish, and -2 means it did not exit normally;
    // runListen sets these.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with input on its standard input; with closeInput
// false the input stays open, so only the program itself can end the run.
RunResult runListen(const QStringList& args, const QString& input, bool closeInput = true,
                    const QList<QPair<QString, QString>>& extraEnv = {}) {
    // A home and config directory inside the test's temporary directory keep the program's
    // settings apart from the user's.
    const QString home = QDir(testTempDir()).filePath(QStringLiteral("listenhome"));
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a window be created without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ORLIX_RESOURCE_DIR", ORLIX_RESOURCE_DIR_FOR_TESTS);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home);
    env.insert("XDG_RUNTIME_DIR", home);
    for (const auto& kv : extraEnv)
        env.insert(kv.first, kv.second);

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORLIX_BINARY), args);
    RunResult r;
    if (!p.waitForStarted(10000)) {
        r.err = "did not start";
        return r;
    }
    p.write(input.toUtf8());
    // With the input left open, the program never sees end of input and has to end by itself, for
    // example on Quit().
    if (closeInput) p.closeWriteChannel();
    // On timeout the process is killed and waited for, so that it is not left running.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish";
        return r;
    }
    // A crash counts as -2 instead of its exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(ListenProcess, RunsLinesAndEndsWithTheInput) {
    // With --quiet and the input closed after two lines, the program runs them and exits with 0 at
    // end of input.
    const RunResult r = runListen({"--listen", "--quiet"}, "Add('page')\nGetChildren('/')\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "'page1'\n['page1']\n");
    EXPECT_FALSE(r.err.contains("not available")) << r.err.toStdString();
}

TEST(ListenProcess, BadLinesNeverStopTheProgram) {
    const RunResult r = runListen({"--listen", "--quiet"}, "Set 'x\n"
                                                           "Add('page')\n"
                                                           "no_such_name\n"
                                                           "Zoom('huge')\n"
                                                           "import sys; sys.exit(5)\n"
                                                           "raise KeyboardInterrupt\n"
                                                           "GetChildren('/')\n");
    // Every bad line, even SystemExit and KeyboardInterrupt, is reported on stderr. The program
    // keeps going, so the final GetChildren still prints.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "'page1'\n['page1']\n");
    for (const char* text :
         {"SyntaxError: unterminated string literal",
          "NameError: name 'no_such_name' is not defined",
          "zoomfactor must be 'page', 'width', 'height' or a number above 0",
          "SystemExit: 5", "KeyboardInterrupt"})
        EXPECT_TRUE(r.err.contains(text)) << "missing " << text << " in\n" << r.err.toStdString();
}

TEST(ListenProcess, WithoutQuietTheWindowStaysUntilQuit) {
    const RunResult r =
        runListen({"--listen", "My plot"}, "Add('page')\nGetChildren('/')\nResizeWindow(300, 200)\n"
                                           "Quit()\n", false);
    // Without --quiet a window is created and window commands work; Quit ends the run although the
    // input is still open.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "'page1'\n['page1']\n");
    EXPECT_FALSE(r.err.contains("not available")) << r.err.toStdString();

    // start-up errors have no window to show them either
    const RunResult t = runListen({"--listen", "--quiet", "--translation", "/nonexistent/fr.qm"},
                                  "GetChildren('/')\n");
    // A translation file that cannot be loaded is reported on stderr, and the program still runs
    // its input.
    EXPECT_EQ(t.exitCode, 0) << t.err.toStdString();
    EXPECT_EQ(t.out, "[]\n");
    EXPECT_TRUE(t.err.contains("Error loading translation \"/nonexistent/fr.qm\""))
        << t.err.toStdString();
}

TEST(ListenProcess, QuitEndsTheProgramWhileTheInputIsOpen) {
    // Quit ends the program while the input is open, so the print after it never runs.
    const RunResult r =
        runListen({"--listen", "--quiet"}, "Add('page')\nQuit()\nprint('after')\n", false);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "'page1'\n");
}

class ListenPickle : public Listen {};

TEST_F(ListenPickle, RepliesOneLinePerRequest) {
    const QString input = "Pickle()\n" + pickledCall("('Add', ('page',), {})") + "\n" +
                          pickledCall("('GetChildren', ('/',), {})") + "\n" +
                          pickledCall("('Get', ('/page1/nothing',), {})") + "\n";
    // After Pickle(), each of the three requests gets one reply line; the failing Get gets an
    // error reply, not a backtrace.
    const RunResult r = runListen({"--listen", "--quiet"}, input);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(decodeReply(lines[0]), "'page1'");
    EXPECT_EQ(decodeReply(lines[1]), "['page1']");
    EXPECT_EQ(decodeReply(lines[2]), "ValueError: Widget has no child nothing");
}

// Datasets from expressions, driven from a pipe as a person would.
TEST(ListenProcess, ExpressionDatasetsThroughAPipe) {
    // Worked examples: symerr='x' takes x's own 0.1 errors. `a b` quotes a name containing a
    // space. An error list shorter than the data pads with nan. parametric (0, 1, 3) gives t = 0,
    // 0.5, 1 and so 0, 0.25, 1. In g, x 0,1,3 and y 0,1 fill a 2×4 grid, leaving nan where no
    // point lies.
    const char* input =
        "SetData('x', [1, 2, 3], symerr=[0.1, 0.1, 0.1])\n"
        "SetData('a b', [10, 20, 30])\n"
        "SetDataExpression('d', 'x*2', symerr='x', linked=True)\n"
        "print(list(GetData('d')[0]), list(GetData('d')[1]))\n"
        "SetDataExpression('q', '`a b`+1')\n"
        "print(list(GetData('q')[0]))\n"
        "SetDataExpression('e', 'x', symerr='[1, 2]', linked=True)\n"
        "print(GetData('e')[1])\n"
        "SetDataExpression('p', 't**2', parametric=(0, 1, 3))\n"
        "print(list(GetData('p')[0]))\n"
        "SetDataExpression('p1', 't**2', parametric=(0, 1, 1))\n"
        "print(list(GetData('p1')[0]))\n"
        "SetDataRange('r', 5, (0, 1), negerr=(0.1, 0.2))\n"
        "print(list(GetData('r')[0]), GetData('r')[2][0], GetData('r')[2][-1])\n"
        "SetData2DXYFunc('f', (0, 2, 1), (0, 1, 1), 'x+y')\n"
        "print(GetData('f')[0].tolist(), GetData('f')[1:])\n"
        "SetData2DExpressionXYZ('g', '[0, 1, 3, 0]', '[0, 0, 0, 1]', '[1, 2, 3, 4]', "
        "linked=True)\n"
        "print(GetData('g')[0].tolist())\n"
        "SetData2DExpressionXYZ('h', '[0, 1, 2.5]', '[0, 1, 2]', '[1, 2, 3]', linked=True)\n"
        "print(GetData('h')[0].size)\n"
        "SetData2DExpressionXYZ('k', '[0, 1, 2]', '[5, 5, 5]', '[1, 2, 3]', linked=True)\n"
        "print(GetData('k')[0].size)\n"
        "SetDataExpression('a', 'b+1', linked=True)\n"
        "SetDataExpression('b', 'a+1', linked=True)\n"
        "print(len(GetData('a')[0]))\n"
        "print('done')\n";
    // h has uneven x spacings of 1 and 1.5, k has no y spacing, and a and b are defined through
    // each other. All three give empty datasets, with the reasons on stderr.
    const RunResult r = runListen({"--listen", "--quiet"}, QString::fromUtf8(input));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(),
              "[2.0, 4.0, 6.0] [0.1, 0.1, 0.1]\n"
              "[11.0, 21.0, 31.0]\n"
              "[ 1.  2. nan]\n"
              "[0.0, 0.25, 1.0]\n"
              "[0.0]\n"
              "[0.0, 0.25, 0.5, 0.75, 1.0] -0.1 -0.2\n"
              "[[0.0, 1.0, 2.0], [1.0, 2.0, 3.0]] ((-0.5, 2.5), (-0.5, 1.5))\n"
              "[[1.0, 2.0, nan, 3.0], [4.0, nan, nan, nan]]\n"
              "0\n"
              "0\n"
              "0\n"
              "done\n");
    // why the empty ones are empty reaches standard error
    EXPECT_TRUE(r.err.contains("Variable spacings not yet supported in constructing 2D datasets"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Could not identify delta")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("is defined in terms of itself")) << r.err.toStdString();
}

// The interpreter is the system's, with its numpy, whatever the environment
// of the process says.
TEST(ListenProcess, InterpreterIgnoresPythonEnvironment) {
    // PYTHONHOME, PYTHONPATH and PATH point at directories that do not exist. The embedded
    // interpreter still reports its prefix as /usr and imports numpy.
    const RunResult r = runListen(
        {"--listen", "--quiet"}, "import numpy, sys\nprint(sys.prefix, numpy.ndarray.__name__)\n",
        true,
        {{"PYTHONHOME", "/nonexistent/python"}, {"PYTHONPATH", "/nonexistent/lib"},
         {"PATH", "/nonexistent/bin:" + qEnvironmentVariable("PATH")}});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "/usr ndarray\n") << r.err.toStdString();
}

} // namespace
