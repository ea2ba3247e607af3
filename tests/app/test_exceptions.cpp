/*
 * Tests the exception reporting chain. ExceptHook turns native C++ and Python exceptions into
 * ExceptionInfo records holding type, value, traceback and frames with local values, and passes
 * them to the installed handler. ExceptionDialog shows those records, drops ones the user chose to
 * ignore, and defers reports that arrive while a dialog is open. It also asks a version endpoint
 * for the latest release and sends reports by HTTP POST. ReportSink swaps in a collecting handler
 * for one test and restores the previous handler afterwards, while dialog tests answer modal
 * dialogs from a polling QTimer and use a local HttpTestServer as both endpoints.
 */
#include "common/testsupport.h"
#include "httptestserver.h"

#include "dialogs/exceptiondialog.h"
#include "scripting/excepthook.h"
#include "python/pythonruntime.h"
#include "utils/resources.h"

#include <pybind11/embed.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

namespace {

// Collects reports for the lifetime of a test, from any thread.
class ReportSink {
public:
    // Installs the collecting handler and keeps the one it replaced; the mutex is needed because
    // the handler runs on whichever thread raised the exception, as the worker-thread test shows.
    ReportSink() {
        previous_ = ExceptHook::setHandler([this](const ExceptHook::ExceptionInfo& i) {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(i);
        });
    }
    // Restores the earlier handler so later code does not report into a destroyed sink.
    ~ReportSink() { ExceptHook::setHandler(std::move(previous_)); }
    // Returns a copy taken under the lock, so it can be read while other threads still append.
    std::vector<ExceptHook::ExceptionInfo> reports() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<ExceptHook::ExceptionInfo> reports_;
    ExceptHook::Handler previous_;
};

// Points resource lookup at the test resource directory unless the environment already names one.
void useTestResources() {
    if (qEnvironmentVariableIsEmpty("ORLIX_RESOURCE_DIR"))
        qputenv("ORLIX_RESOURCE_DIR", ORLIX_RESOURCE_DIR_FOR_TESTS);
}

TEST(ExceptHook, NativeExceptionsFromWorkerThreadsReachTheHandler) {
    ReportSink sink;
    bool result = true;
    // runGuarded returns false when the callable throws; the report is made on the worker thread
    // and is in the sink once join returns.
    std::thread worker([&] {
        result = ExceptHook::runGuarded([] { throw std::invalid_argument("bad column 7"); },
                                        QStringLiteral("While importing"));
    });
    worker.join();
    EXPECT_FALSE(result);
    // the marker unwinds without a report
    EXPECT_FALSE(ExceptHook::runGuarded([] { throw IgnoreException(); }));
    EXPECT_TRUE(ExceptHook::runGuarded([] {}));
    // A thrown int is still reported, under the type name "int", giving the second report; the
    // ignored marker and the normal return add none.
    EXPECT_FALSE(ExceptHook::runGuarded([] { throw 42; }));

    const auto reports = sink.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, "std::invalid_argument");
    EXPECT_EQ(reports[0].value, "bad column 7");
    // A native exception's traceback is the context string given to runGuarded, then "type:
    // message", each ending in a newline.
    EXPECT_EQ(reports[0].traceback, "While importing\nstd::invalid_argument: bad column 7\n");
    EXPECT_EQ(reports[1].type, "int");
}

TEST(ExceptHook, LocalValuesAreCutAfter120Characters) {
    // Pairs of input and output length: up to 128 characters pass unchanged, and anything longer
    // becomes 120 characters plus "...", 123 in all.
    const std::vector<std::pair<int, int>> cases = {{0, 0}, {128, 128}, {129, 123}, {500, 123}};
    for (const auto& c : cases) {
        const QString out = ExceptHook::truncateLocal(QString(c.first, QLatin1Char('a')));
        EXPECT_EQ(out.size(), c.second) << c.first;
        EXPECT_EQ(out.endsWith("..."), c.first > 128);
    }
}

// big is longer than the local-value limit so its shown value is cut, while count and small are
// short locals printed in full.
const char* kFailingScript = R"(
def inner(count):
    big = 'x' * 300
    small = [1, 2]
    raise ValueError('bad value %d' % count)

def outer():
    inner(3)
)";

TEST(ExceptHook, PythonExceptionsCarryBacktraceAndFrames) {
    // The embedded interpreter must be running and the GIL held before any pybind11 call.
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    ReportSink sink;
    // Python errors reach the sink only while this hook is installed; it is removed before the
    // checks below.
    ExceptHook::installPythonHook();
    py::object ns = py::globals();
    py::exec(kFailingScript, ns);
    // an uncaught error: the interpreter prints it through sys.excepthook
    ASSERT_EQ(PyRun_SimpleString("outer()"), -1);
    // an error crossing into C++ and caught there
    ExceptHook::ExceptionInfo fromCpp;
    try {
        py::exec("outer()", ns);
    } catch (...) {
        // Read inside the catch block, where the Python error is the active C++ exception as
        // pybind11's error_already_set.
        fromCpp = ExceptHook::describeCurrentException();
    }
    // a Python thread dying of an exception
    py::exec(R"(
import threading
t = threading.Thread(target=outer)
t.start()
t.join()
)",
             ns);
    // Uninstalling puts back sys.__excepthook__, the interpreter's default.
    ExceptHook::uninstallPythonHook();
    EXPECT_TRUE(py::module_::import("sys")
                    .attr("excepthook")
                    .is(py::module_::import("sys").attr("__excepthook__")));

    auto reports = sink.reports();
    // The handler receives two reports, from the uncaught error and from the thread; the one
    // caught in C++ is added so all three face the same checks.
    ASSERT_EQ(reports.size(), 2u);
    reports.push_back(fromCpp);
    for (const auto& r : reports) {
        EXPECT_EQ(r.type, "ValueError");
        EXPECT_EQ(r.value, "bad value 3");
        EXPECT_TRUE(r.traceback.contains("Traceback (most recent call last)"));
        EXPECT_TRUE(r.traceback.endsWith("ValueError: bad value 3\n")) << r.traceback.toStdString();
        EXPECT_TRUE(r.frames.contains(
            QRegularExpression(QStringLiteral("Frame inner \\(File <string>, line 6\\)"))))
            << r.frames.toStdString();
        EXPECT_TRUE(r.frames.contains("Frame outer (File <string>, line 9)"));
        EXPECT_TRUE(r.frames.contains("    small = [1, 2]"));
        EXPECT_TRUE(r.frames.contains("    count = 3"));
        // The 300-character string is cut after 120 characters of its repr: the opening quote plus
        // 119 x's, then "...".
        EXPECT_TRUE(r.frames.contains("    big = '" + QString(119, 'x') + "..."))
            << r.frames.toStdString();
    }
    // the failing frames are not kept alive for post-mortem debugging
    EXPECT_FALSE(py::hasattr(py::module_::import("sys"), "last_traceback"));
}

// ---------------------------------------------------------------------------

class ExceptionDialogTest : public ::testing::Test {
protected:
    // Each test starts with nothing ignored and both endpoints empty, so no version or send URL is
    // set unless the test sets one.
    void SetUp() override {
        useTestResources();
        ExceptionDialog::clearIgnored();
        ExceptionDialog::setEndpoints(QString(), QString());
    }
    void TearDown() override { ExceptionDialog::clearIgnored(); }

    // Builds a report whose traceback ends in "RuntimeError: msg"; reports with different messages
    // are treated as different reports when ignoring.
    static ExceptHook::ExceptionInfo info(const QString& msg) {
        return {"RuntimeError", msg, "Traceback:\n  f()\nRuntimeError: " + msg + "\n",
                "Frame f (File x.py, line 1)"};
    }
};

TEST_F(ExceptionDialogTest, IgnoreForSessionSuppressesTheSameReport) {
    // Answers each dialog as it opens: the first with "ignore in this
    // session", later ones by closing.
    int opened = 0;
    QTimer watcher;
    // showException runs the dialog modally and returns only once it closes, so this timer, firing
    // inside the dialog's event loop every 20 ms, is what answers it.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* d = qobject_cast<ExceptionDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        ++opened;
        if (opened == 1)
            d->findChild<QPushButton*>("ignoreSessionButton")->click();
        else
            d->reject();
    });
    watcher.start(20);

    // showException returns true when it showed a dialog; after "ignore in this session", the same
    // report returns false without opening one.
    EXPECT_TRUE(ExceptionDialog::showException(info("first")));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(ExceptionDialog::showException(info("first")));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(ExceptionDialog::showException(info("second")));
    EXPECT_EQ(opened, 2);
    // closing without ignoring lets it come back
    EXPECT_TRUE(ExceptionDialog::showException(info("second")));
    EXPECT_EQ(opened, 3);
    ExceptHook::ExceptionInfo marker;
    marker.type = "IgnoreException";
    // A report typed IgnoreException is not shown and returns false.
    EXPECT_FALSE(ExceptionDialog::showException(marker));
    EXPECT_EQ(opened, 3);
}

TEST_F(ExceptionDialogTest, ReportsArrivingDuringADialogFollowIt) {
    QStringList seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* d = qobject_cast<ExceptionDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        // Records which report each dialog shows by taking the word after "RuntimeError:" in its
        // text.
        seen << QRegularExpression("RuntimeError: (\\w+)").match(d->reportText()).captured(1);
        if (seen.size() == 1) {
            // a worker failing twice the same way while the first report is open
            EXPECT_FALSE(ExceptionDialog::showException(info("later")));
            EXPECT_FALSE(ExceptionDialog::showException(info("later")));
        }
        d->reject();
    });
    watcher.start(20);
    EXPECT_TRUE(ExceptionDialog::showException(info("first")));
    EXPECT_EQ(seen, (QStringList{"first", "later"}));
}

TEST_F(ExceptionDialogTest, ReportTextAndSendButton) {
    ExceptionDialog d(info("boom"));
    // Header lines in order: program, Python, platform, numpy and Qt versions, then the date in
    // RFC 2822 form at +0000, then a blank line before the traceback and frames.
    const QStringList lines = d.reportText().split('\n');
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], "Orlix version: " + version());
    EXPECT_TRUE(lines[1].startsWith("Python version: "));
    EXPECT_TRUE(lines[2].startsWith("Python platform: "));
    EXPECT_TRUE(lines[3].startsWith("Numpy version: "));
    EXPECT_EQ(lines[4], QStringLiteral("Qt version: ") + qVersion());
    EXPECT_TRUE(lines[5].contains(QRegularExpression(
        "^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d \\+0000$")))
        << lines[5].toStdString();
    EXPECT_EQ(lines[6], "");
    EXPECT_TRUE(d.reportText().endsWith("RuntimeError: boom\n\nFrame f (File x.py, line 1)\n"));
    // With an empty send endpoint the button named okButton is hidden; setting one shows it.
    EXPECT_TRUE(d.findChild<QPushButton*>("okButton")->isHidden());

    ExceptionDialog::setEndpoints(QString(), "http://127.0.0.1:9/report");
    ExceptionDialog withSend(info("boom"));
    EXPECT_FALSE(withSend.findChild<QPushButton*>("okButton")->isHidden());

    const QString file = QDir(testTempDir()).filePath("report.txt");
    // The saved file holds the report text exactly, as UTF-8.
    ASSERT_TRUE(d.saveReport(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), d.reportText());
}

TEST_F(ExceptionDialogTest, VersionLineAsksTheServerAtOnce) {
    const QString running = version();
    const QVector<int> t = versionToTuple(running);
    // One major number above the running version, e.g. 3.4 gives 4.0, so it compares as newer.
    const QString newer = QString::number(t.value(0) + 1) + ".0";
    struct Case {
        QByteArray reply;
        int status;
        bool reachable;
        QString expected;
    };
    // The running version still matches with a trailing newline, and an older reply reads as an
    // unreleased running version; unparsable text, a 404 and an unreachable server all give the
    // same fallback.
    const std::vector<Case> cases = {
        {newer.toLatin1(), 200, true,
         "<b>Your current version of Orlix is old. Orlix " + newer + " is available.</b>"},
        {running.toLatin1() + "\n", 200, true, "You are running the latest released Orlix version"},
        {"0.0.1", 200, true, "You are running an unreleased Orlix version"},
        {"not a version", 200, true, "Could not check the latest Orlix version"},
        {newer.toLatin1(), 404, true, "Could not check the latest Orlix version"},
        {"", 200, false, "Could not check the latest Orlix version"},
    };
    // the preferences say nothing here: the dialog always asks
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        HttpTestServer server;
        server.setReply(c.status, c.reply);
        ExceptionDialog::setEndpoints(c.reachable ? server.url("/v") : HttpTestServer::deadUrl(),
                                      QString());
        ExceptionDialog d(info("x"));
        // The check starts when the dialog is built and finishes later, so wait before reading the
        // label; the server must see exactly one request, or none when unreachable.
        ASSERT_TRUE(waitUntil([&] { return d.versionChecked(); }));
        EXPECT_EQ(d.findChild<QLabel*>("orlixversionlabel")->text(), c.expected);
        EXPECT_EQ(server.requests().size(), c.reachable ? 1 : 0);
    }
}

TEST_F(ExceptionDialogTest, SendPostsTheReportInBase64) {
    // The user's text holds non-ASCII letters, '+' and '/', which the Base64 form field must carry
    // intact.
    const QString message = ExceptionSendDialog::composeMessage(
        "me@example.org", "Orlix version: 1.0\n\nTraceback", "Plotting Grüße + more/less");
    EXPECT_TRUE(message.startsWith("Email: me@example.org\n"));
    EXPECT_TRUE(message.contains("Error report\n"));
    EXPECT_TRUE(message.contains("What the user was doing before the crash\n"));

    HttpTestServer server;
    server.setReply(200, "thanks");
    // the request's own event loop lets the server on this thread answer
    EXPECT_TRUE(ExceptionSendDialog::sendMessage(server.url("/report"), message));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_TRUE(req.body.startsWith("message="));
    // The body is form-encoded with the Base64 message in a "message" field, and decoding it back
    // to UTF-8 must give the composed message exactly.
    const QString b64 = HttpTestServer::formFields(req.body).value("message");
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(b64.toLatin1())), message);

    // sendMessage returns false on a 500 reply and when the server cannot be reached.
    server.setReply(500, "no");
    EXPECT_FALSE(ExceptionSendDialog::sendMessage(server.url("/report"), message));
    EXPECT_FALSE(ExceptionSendDialog::sendMessage(HttpTestServer::deadUrl(), message));
}

} // namespace
