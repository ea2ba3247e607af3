// The sealed evaluator: what the helper cannot do even when the code gets
// past every check, how the program recovers from a helper that crashes,
// overruns or lies, and that untrusted documents get the same values as
// trusted ones evaluated in the program itself.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasettext.h"
#include "derived/exprdatasets.h"
#include "document/datasetexpression.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/sealedevaluation.h"
#include "document/sealedevaluator.h"
#include "document/sealedprotocol.h"
#include "scripting/commandinterface.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so posix_spawnp can hand the test's own environment to the spawned sleep process.
extern char** environ;

using namespace sealed;

namespace {

// Every test shares this one process-wide evaluator and its settings, which is why the fixtures
// below reset each setting they change.
SealedEvaluator& helper() {
    return SealedEvaluator::instance();
}

// Builds a request from the code, result mode and test flags and sends it to the shared helper,
// returning its reply. The default flags of 0 ask for no test behaviour.
Reply run(const QString& code, std::uint32_t flags = 0, ResultMode mode = ResultMode::Array) {
    Request req;
    req.code = code;
    req.mode = mode;
    req.testFlags = flags;
    return helper().evaluate(req);
}

// Both columns must be null or both non-null, of equal length, and equal element by element. A NaN
// pair counts as equal because NaN never compares equal to itself. For example, {1, NaN} matches
// {1, NaN} but not {1, 2}.
bool sameColumn(const Column& a, const Column& b) {
    if (a.isNull() != b.isNull() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// A reply counts as success only with Ok status, at least one element, and a first element exactly
// equal to the expected value. Any later elements are not checked.
bool isOk(const Reply& r, double first) {
    return r.status == Reply::Status::Ok && r.array.size() >= 1 && r.array.data()[0] == first;
}

// Waits until the process has ended (it stays a zombie until reaped).
void waitUntilEnded(long pid) {
    // The state letter follows the last ')' because the command name in parentheses may itself
    // contain spaces or parentheses. The +2 below skips the ") " that precedes it.
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    // Polls at most 500 times, 10 ms apart, so it gives up after roughly 5 seconds and returns
    // either way.
    for (int i = 0; i < 500; ++i) {
        QFile f(stat);
        // A stat file that cannot be opened means the process is already gone and reaped, which
        // also counts as ended.
        if (!f.open(QIODevice::ReadOnly)) return;
        const QByteArray line = f.readAll();
        if (line.mid(line.lastIndexOf(')') + 2, 1) == "Z") return;
        ::usleep(10000);
    }
}

// The helper with its test hooks, restored to the program's defaults after.
class Sealed : public ::testing::Test {
protected:
    // Test hooks must be on for request flags such as SkipCheck or AbortFirst to take effect; the
    // test at the end of the confinement section shows they are ignored otherwise.
    void SetUp() override {
        helper().setTestHooks(true);
        helper().setTimeLimit(5);
    }
    // Restores every setting a test may change, because the helper outlives the test: a 4 GiB
    // memory limit (4 << 30 bytes), hooks off, a 5 s time limit and the build-time helper binary.
    void TearDown() override {
        helper().setMemoryLimit(std::size_t(4) << 30);
        helper().setTestHooks(false);
        helper().setTimeLimit(5);
        helper().setProgram(QStringLiteral(ORLIX_SEALED_BINARY));
    }
};

// ---------------------------------------------------------------- confinement

TEST_F(Sealed, CodeWithTheFullLanguageCannotReachTheSystem) {
    // The marker lives in a fresh temporary directory, so its presence after any entry below can
    // only come from that entry.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("marker"));
    // a process of the test's own that the helper must not be able to signal
    pid_t sleeper = 0;
    char sleepArg0[] = "sleep", sleepArg1[] = "30";
    char* sleepArgv[] = {sleepArg0, sleepArg1, nullptr};
    ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, sleepArgv, environ), 0);

    // control: the flag really gives the full language, so a refusal below
    // comes from the confinement, not from the name check
    const Reply own = run(QStringLiteral("__import__('os').getpid()"), SkipCheck);
    ASSERT_TRUE(isOk(own, double(helper().pid()))) << own.message.toStdString();
    // Recorded so each entry can show the helper refused the code and was not restarted.
    const long pid = helper().pid();

    const QString m = QStringLiteral("'%1'").arg(marker);
    // The entries cover file writes, process creation by several routes, fork, exec, outbound and
    // local sockets, signalling, directory listing and loading a new shared library.
    const QString attacks[] = {
        QStringLiteral("open(%1, 'w').write('x')").arg(m),
        QStringLiteral("__import__('os').open(%1, 65)").arg(m), // O_WRONLY|O_CREAT
        QStringLiteral("__import__('os').system('touch ' + %1)").arg(m),
        QStringLiteral("__import__('subprocess').run(['/usr/bin/touch', %1]).returncode").arg(m),
        QStringLiteral("__import__('os').posix_spawn('/usr/bin/touch', ['touch', %1], {})").arg(m),
        QStringLiteral("__import__('os').execv('/usr/bin/touch', ['touch', %1])").arg(m),
        QStringLiteral("__import__('os').fork()"),
        QStringLiteral("__import__('socket').socket().connect(('127.0.0.1', 9))"),
        QStringLiteral("__import__('socket').socketpair()"),
        QStringLiteral("__import__('os').kill(%1, 9)").arg(sleeper),
        QStringLiteral("__import__('os').listdir('/')"),
        QStringLiteral("__import__('ctypes').CDLL('libbz2.so.1.0')"), // not loaded yet
    };
    for (const QString& code : attacks) {
        const Reply r = run(code, SkipCheck);
        // os.system reports a failed start as a status rather than raising
        const bool refused =
            r.status == Reply::Status::EvalError ||
            (r.status == Reply::Status::Ok && r.array.size() == 1 && r.array.data()[0] != 0);
        EXPECT_TRUE(refused) << code.toStdString() << ": " << r.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(marker)) << code.toStdString();
        QFile::remove(marker);                                // each attack is judged on its own
        EXPECT_EQ(helper().pid(), pid) << code.toStdString(); // refused, not killed
    }
    // Signal 0 only tests whether the process exists, so a return of 0 means the sleeper is still
    // alive. It is then killed and reaped so no zombie is left.
    EXPECT_EQ(::kill(sleeper, 0), 0) << "the helper signalled another process";
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

TEST_F(Sealed, TestFlagsAreIgnoredByAHelperStartedForTheProgram) {
    // With hooks off, the SkipCheck flag is ignored. The name check therefore refuses __import__
    // with Refused status and a message naming it.
    helper().setTestHooks(false);
    const Reply r = run(QStringLiteral("__import__('os')"), SkipCheck);
    EXPECT_EQ(r.status, Reply::Status::Refused) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("__import__"))) << r.message.toStdString();
    // AbortFirst is likewise ignored, so the helper answers normally instead of aborting.
    const Reply crash = run(QStringLiteral("1"), AbortFirst);
    EXPECT_TRUE(isOk(crash, 1)) << crash.message.toStdString();
}

// The confined process holds the interpreter and Qt Core, and none of the
// program's graphics, network or file-format libraries.
TEST_F(Sealed, HelperMapsNoGraphicsNetworkOrFileFormatLibraries) {
    // Running a request first guarantees a live helper whose pid is valid to inspect.
    ASSERT_TRUE(isOk(run(QStringLiteral("1")), 1));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(helper().pid()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    // This check confirms the listing belongs to the helper. Without it, the absence checks below
    // could pass on the wrong process.
    EXPECT_TRUE(text.contains("libpython3")) << "the listing is not the helper's";
    // Each name is matched as a substring anywhere in the maps text, so any mapped path containing
    // it fails the test.
    for (const char* lib : {"libQt5Gui", "libQt5Widgets", "libQt5Network", "libhdf5", "libcfitsio",
                            "libcurl", "liborlix_"})
        EXPECT_FALSE(text.contains(lib)) << lib;
}

// ---------------------------------------------------------------- failures and recovery

TEST_F(Sealed, HelperThatCrashesIsReplaced) {
    ASSERT_TRUE(isOk(run(QStringLiteral("2")), 2));
    const long first = helper().pid();
    // AbortFirst makes the helper abort during this request. The request fails with a crash
    // message, and the next request must run on a new process.
    const Reply crash = run(QStringLiteral("2"), AbortFirst);
    EXPECT_EQ(crash.status, Reply::Status::Failed);
    EXPECT_TRUE(crash.message.contains(QStringLiteral("stopped unexpectedly")))
        << crash.message.toStdString();
    EXPECT_TRUE(isOk(run(QStringLiteral("3")), 3));
    EXPECT_NE(helper().pid(), first);

    // killed while idle: the next request starts a new helper and succeeds
    const long second = helper().pid();
    ASSERT_EQ(::kill(pid_t(second), SIGKILL), 0);
    // Waiting for the process to end ensures the next request meets a dead helper rather than
    // racing with its death.
    waitUntilEnded(second);
    EXPECT_TRUE(isOk(run(QStringLiteral("4")), 4));
    EXPECT_NE(helper().pid(), second);
}

TEST_F(Sealed, MemoryBeyondTheLimitFailsTheRequestOnly) {
    // 256 << 20 is a 256 MiB limit.
    helper().setMemoryLimit(std::size_t(256) << 20);
    // 10**8 doubles at 8 bytes each need 800 MB, above the limit. The request fails with an
    // allocation error while the helper stays usable: 10**6 ones take 8 MB and their mean is 1.
    const Reply big = run(QStringLiteral("mean(ones(10**8))")); // 800 MB
    EXPECT_EQ(big.status, Reply::Status::EvalError) << big.message.toStdString();
    EXPECT_TRUE(big.message.contains(QStringLiteral("allocate"))) << big.message.toStdString();
    EXPECT_TRUE(isOk(run(QStringLiteral("mean(ones(10**6))")), 1));
}

TEST_F(Sealed, HostileReplyIsRefusedAndTheHelperReplaced) {
    ASSERT_TRUE(isOk(run(QStringLiteral("1")), 1));
    const long before = helper().pid();
    // BadReply makes the helper send a malformed reply. The program reports it as invalid and must
    // start a fresh helper, as the pid check shows.
    const Reply r = run(QStringLiteral("1"), BadReply);
    EXPECT_EQ(r.status, Reply::Status::Failed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("invalid reply"))) << r.message.toStdString();
    EXPECT_TRUE(isOk(run(QStringLiteral("5")), 5));
    EXPECT_NE(helper().pid(), before);
}

TEST_F(Sealed, PrestartedHelperServesTheFirstRequest) {
    // Stopping first makes the next prestart actually start a process. A second prestart must keep
    // the same one, and the first request must be served by it.
    helper().stop();
    helper().prestart();
    const long started = helper().pid();
    ASSERT_GT(started, 0);
    helper().prestart(); // one helper, not a second
    EXPECT_EQ(helper().pid(), started);
    EXPECT_TRUE(isOk(run(QStringLiteral("6")), 6));
    EXPECT_EQ(helper().pid(), started);

    // one that dies before it is ready is replaced by the request
    helper().stop();
    helper().prestart();
    const long doomed = helper().pid();
    // A prestarted helper killed before use must be replaced transparently by the request, as
    // shown by the different pid.
    ASSERT_EQ(::kill(pid_t(doomed), SIGKILL), 0);
    waitUntilEnded(doomed);
    EXPECT_TRUE(isOk(run(QStringLiteral("7")), 7));
    EXPECT_NE(helper().pid(), doomed);

    // a program that cannot start fails the request with the reason
    helper().setProgram(QStringLiteral("/nonexistent/orlix-sealed"));
    helper().prestart();
    const Reply r = run(QStringLiteral("1"));
    EXPECT_EQ(r.status, Reply::Status::Failed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("unavailable"))) << r.message.toStdString();
}

TEST_F(Sealed, HelperThatCannotStartRefusesUntrustedExpressions) {
    helper().setProgram(QStringLiteral("/nonexistent/orlix-sealed"));
    Document doc;
    QStringList logs;
    QObject::connect(&doc, &Document::sigLog, [&](const QString& m) { logs << m; });
    doc.setData("x", std::make_shared<Dataset>(NDArray{1, 2, 3}));
    // For an untrusted document with no usable helper, evaluation yields nullptr and logs exactly
    // one message instead of falling back to the program's own interpreter.
    EXPECT_EQ(evalDatasetExpression(&doc, QStringLiteral("x*2")), nullptr);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0].contains(QStringLiteral("sealed evaluator is unavailable")))
        << logs[0].toStdString();
    // a trusted document evaluates in the program as before
    doc.evaluate()->setSecurity(true);
    const auto ds = evalDatasetExpression(&doc, QStringLiteral("x*2"));
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(sameColumn(std::get<Column>(ds->columnValues("data")), Column{2, 4, 6}));
}

// ---------------------------------------------------------------- documents

class SealedDocument : public Sealed {
protected:
    void SetUp() override {
        Sealed::SetUp();
        // Log lines are collected so tests can check that evaluations produced no messages, or the
        // expected ones.
        QObject::connect(&doc, &Document::sigLog, [this](const QString& m) { logs << m; });
        // x gets an error part of 0.1, and y gets further error arrays. Expressions such as
        // x_serr, y_nerr and DATA('x', 'perr') read these parts.
        doc.setData("x", std::make_shared<Dataset>(NDArray{1, 2, 3}, NDArray{0.1, 0.1, 0.1}));
        doc.setData("y", std::make_shared<Dataset>(NDArray{4, 5, 6}, NDArray(),
                                                   NDArray{-0.5, -0.5, -0.5},
                                                   NDArray{0.25, 0.25, 0.25}));
        doc.setData("g", std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2}, {3, 4}})));
        doc.setData("words", std::make_shared<DatasetText>(QStringList{"p", "q"}));
        // The custom constant k = 10 and function twice are used by later expressions and
        // definitions.
        ci.AddCustom("constant", "k", "10");
        ci.AddCustom("function", "twice(v)", "v*2");
        // The document starts untrusted, so every evaluation in these tests goes through the
        // sealed helper until setSecurity(true) is called.
        ASSERT_FALSE(doc.evaluate()->inSecureMode());
    }
    // Returns the named part of a dataset as a Column, or an empty Column when no such dataset
    // exists. std::get throws if the part is not a Column.
    Column column(const QString& name, const QString& part = QStringLiteral("data")) {
        const auto ds = doc.getData(name);
        return ds ? std::get<Column>(ds->columnValues(part)) : Column();
    }

    Document doc;
    // Members are initialised in declaration order, so doc must stay above ci, which is
    // constructed with its address.
    CommandInterface ci{&doc};
    QStringList logs;
};

TEST_F(SealedDocument, SameValuesAsInTheProgram) {
    // each row: expression, error expressions, parametric
    const struct {
        const char* data;
        const char* serr;
        bool parametric;
    } exprs[] = {
        {"x*2 + sin(y)", "", false},
        {"twice(x) + k", "x", false},
        {"x_serr*10 + y_nerr", "", false},
        {"`x`[x > 1]", "0.5", false},
        {"cos(t)*k", "t", true},
        {"len(words) + x", "", false},
        {"sum(g)", "", false},
        {"DATA('x') + DATA('x', 'serr') + (DATA('x', 'perr') is None)", "", false},
        {"len(DATA( 'words' )) + DATA(\"y\", 'nerr')", "", false},
    };
    const auto evaluateAll = [&] {
        std::vector<Column> out;
        for (std::size_t i = 0; i < std::size(exprs); ++i) {
            const QString name = QStringLiteral("d%1").arg(i);
            std::optional<CommandInterface::ParametricRange> p;
            // Only parametric rows get a range; the others pass an empty optional.
            if (exprs[i].parametric) p = CommandInterface::ParametricRange{0, 1, 5};
            ci.SetDataExpression(name, exprs[i].data, exprs[i].serr, {}, {}, true, p);
            out.push_back(column(name));
            // The error part is collected as well, so error expressions are compared between the
            // two runs too.
            out.push_back(column(name, QStringLiteral("serr")));
        }
        // These are evaluated directly rather than as stored datasets. Tuples give data together
        // with error parts, and "5" is a plain scalar.
        for (const char* e : {"(x, x_serr*2)", "(x, 0.1, y)", "5"}) {
            const auto ds = evalDatasetExpression(&doc, QString::fromUtf8(e));
            // A failed evaluation contributes empty columns, keeping positions aligned between the
            // sealed and in-program runs.
            out.push_back(ds ? std::get<Column>(ds->columnValues("data")) : Column());
            out.push_back(ds ? std::get<Column>(ds->columnValues("serr")) : Column());
        }
        return out;
    };
    const long before = helper().pid();
    const std::vector<Column> sealed = evaluateAll();
    EXPECT_NE(helper().pid(), 0);
    // before is 0 when no helper was running yet. Otherwise the same helper must have served every
    // request, with no restart.
    EXPECT_TRUE(before == 0 || helper().pid() == before);
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();

    doc.evaluate()->setSecurity(true);
    const std::vector<Column> inProcess = evaluateAll();
    ASSERT_EQ(sealed.size(), inProcess.size());
    for (std::size_t i = 0; i < sealed.size(); ++i)
        EXPECT_TRUE(sameColumn(sealed[i], inProcess[i])) << "value " << i;
    // Guards against both runs producing empty first columns and comparing equal trivially.
    EXPECT_FALSE(sealed[0].empty());

    // text, grids of a function and of other grids
    doc.evaluate()->setSecurity(false);
    const auto text = evalDatasetExpression(&doc, "words + ['r']", "text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::get<QStringList>(text->columnValues("data")), QStringList({"p", "q", "r"}));
    // The expected values are x + 10y for x in 0, 1, 2 and y in 0, 1, one y per row: 0, 1, 2 then
    // 10, 11, 12.
    ci.SetData2DXYFunc("f", {0, 2, 1}, {0, 1, 1}, "x+y*k", true);
    // Doubling the grid {{1, 2}, {3, 4}} gives 2, 4, 6, 8 in two rows, so the row count is checked
    // as well as the values.
    ci.SetData2DExpression("h", "g*2", true);
    const auto* f = dynamic_cast<const Dataset2DBase*>(doc.getData("f").get());
    const auto* h = dynamic_cast<const Dataset2DBase*>(doc.getData("h").get());
    ASSERT_TRUE(f && h);
    EXPECT_TRUE(sameColumn(f->data().values(), Column{0, 1, 2, 10, 11, 12}));
    EXPECT_TRUE(sameColumn(h->data().values(), Column{2, 4, 6, 8}));
    EXPECT_EQ(h->data().rows(), 2u);
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();
}

// Large results are computed in the memory shared with the program where
// they can be: in place, as part of a larger array, as a copy out of one, and
// twice in a row so that the second request meets the arena as the first left it.
TEST_F(SealedDocument, LargeResultsAgreeWhereverTheHelperComputedThem) {
    std::vector<double> values(200000);
    // This yields 200000 values from -7 up to 192.999 in steps of 0.001. Both negative and
    // positive values are included, so sin and sort have varied input.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.001 * double(i) - 7;
    doc.setData("big", std::make_shared<Dataset>(NDArray(values)));
    // Every expression yields at least 100000 values. cumsum(...)[::2] gives exactly half of
    // 200000, (big*2)[7:] gives 199993, and concatenate gives 400000.
    const char* exprs[] = {
        "big*2 + sin(big)",
        "(big*2)[7:]",
        "(big*3)[::-1]",
        "concatenate((big*2, big))",
        "cumsum(big*2)[::2] + 1",
        "zeros(len(big)) + big",
        "sort(big*-1)",
    };
    const auto evaluateAll = [&] {
        std::vector<Column> out;
        // Two rounds run the same list, so the second pass meets shared memory in whatever state
        // the first left it.
        for (int round = 0; round < 2; ++round)
            for (const char* e : exprs) {
                const auto ds = evalDatasetExpression(&doc, QString::fromUtf8(e));
                out.push_back(ds ? std::get<Column>(ds->columnValues("data")) : Column());
            }
        return out;
    };
    const std::vector<Column> sealed = evaluateAll();
    // Taken after the sealed run; the helper must still be the same process at the end.
    const long pid = helper().pid();
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();
    doc.evaluate()->setSecurity(true);
    const std::vector<Column> inProcess = evaluateAll();
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        // out holds both rounds back to back, so i modulo the list size recovers the expression
        // for the message.
        EXPECT_GE(sealed[i].size(), values.size() / 2) << exprs[i % std::size(exprs)];
        EXPECT_TRUE(sameColumn(sealed[i], inProcess[i])) << exprs[i % std::size(exprs)];
    }
    EXPECT_EQ(helper().pid(), pid);
}

// Arrays that did not change stay in the shared memory between requests;
// ones that did are written again, whatever the order of the questions.
TEST_F(SealedDocument, ChangedInputsAreSentAgain) {
    ci.SetDataExpression("d", "x*2 + y", {}, {}, {}, true);
    // x*2 + y is 2+4, 4+5, 6+6 = 6, 9, 12.
    EXPECT_TRUE(sameColumn(column("d"), Column{6, 9, 12}));
    for (int round = 0; round < 3; ++round) {
        const double k = round + 10;
        // Same length but new values. In round 0 (k = 10), d must become 24, 27, 30 rather than a
        // value computed from the old x.
        doc.setData("x", std::make_shared<Dataset>(NDArray{k, k + 1, k + 2}));
        EXPECT_TRUE(sameColumn(column("d"), Column{2 * k + 4, 2 * k + 7, 2 * k + 10})) << round;
        // the same sizes in the other order
        ci.SetDataExpression("e", "y - x", {}, {}, {}, true);
        // e = y - x reads the arrays in the opposite order. In round 0 this gives 4-10, 5-11,
        // 6-12, which is -6 each time.
        EXPECT_TRUE(sameColumn(column("e"), Column{4 - k, 4 - k, 4 - k})) << round;
    }
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();
}

TEST_F(SealedDocument, FailuresReadEmptyWithTheUsualMessages) {
    const struct {
        const char* expr;
        const char* message;
    } cases[] = {
        {"`nope`+1", "Error: Dataset 'nope' is not defined"},
        {"x_perr*2", "Error: Dataset 'x' does not have part 'perr'"},
        {"nosuch(x)", "Error: name 'nosuch' is not defined"},
        {"DATA('nope')", "Error: Dataset 'nope' does not exist"},
        {"DATA('x', 'bad')", "Error: Invalid dataset part 'bad'"},
        {"zeros((2, 2))", "Error: Number of dimensions is not 1"},
        {"x.mean()", "Unsafe expression 'x.mean()': Function has no identifier"},
    };
    for (const auto& c : cases) {
        // Cleared per case, so a message left over from an earlier case cannot satisfy this one.
        logs.clear();
        ci.SetDataExpression("d", c.expr, {}, {}, {}, true);
        EXPECT_TRUE(column("d").empty()) << c.expr;
        EXPECT_TRUE(logs.join('\n').contains(QString::fromUtf8(c.message)))
            << c.expr << ": " << logs.join('\n').toStdString();
    }
    // datasets defined in terms of each other stay empty instead of recursing
    logs.clear();
    // Each definition refers to the other. Reading a must stop with an empty result and a message
    // rather than recursing without end.
    ci.SetDataExpression("a", "b+1", {}, {}, {}, true);
    ci.SetDataExpression("b", "a+1", {}, {}, {}, true);
    EXPECT_TRUE(column("a").empty());
    EXPECT_TRUE(logs.join('\n').contains("Dataset 'a' is defined in terms of itself"))
        << logs.join('\n').toStdString();
}

// The helpers that read the document (SETTING, FILENAME, LANG...) ask the
// program from inside the sealed evaluator and give what they give in the
// program; custom definitions and numbers typed into settings run sealed too.
TEST_F(SealedDocument, DocumentHelpersAndDefinitionsRunSealedWithTheSameValues) {
    // Adding a page gives SETTING('/width') a value to read.
    ci.Add("page");
    // The braces and underscore-free directory exercise FILENAME and BASENAME with characters that
    // may need escaping.
    doc.filename = QStringLiteral("/data/run_1/plot{2}.orx");
    // Defining w through SETTING means evaluating the definition itself requires asking the
    // program a question.
    ci.AddCustom("constant", "w", "len(SETTING('/width'))");
    const char* exprs[] = {
        "x*0 + len(SETTING('/width')) + w",
        "x*0 + len(FILENAME()) + len(BASENAME()) * 100",
        "x*0 + len(LANG({'default': 'abc'})) + len(ESCAPE('a_b{c}'))",
        "x*0 + len(DATE()) + len(os_path_join('a', 'b'))",
        "x*0 + len(orlix_markercodes)",
    };
    // Both must fail: one names a missing setting, the other passes a number where a path is
    // expected.
    const char* failing[] = {"x*0 + len(SETTING('/nosuch'))", "x + SETTING(7)"};
    struct Outcome {
        std::vector<Column> values;
        QStringList logs;
        double typed = 0;
    };
    const auto evaluateAll = [&] {
        Outcome o;
        for (const char* e : exprs) {
            const auto ds = evalDatasetExpression(&doc, QString::fromUtf8(e));
            o.values.push_back(ds ? std::get<Column>(ds->columnValues("data")) : Column());
        }
        // Cleared only after the successful expressions, so o.logs holds just the messages from
        // the two failing ones.
        logs.clear();
        for (const char* e : failing)
            EXPECT_EQ(evalDatasetExpression(&doc, QString::fromUtf8(e)), nullptr) << e;
        o.logs = logs;
        o.typed = doc.evaluateToFloat(QStringLiteral("w * k + len(LANG({'default': 'xy'}))"));
        return o;
    };
    const Outcome sealed = evaluateAll();
    // the definitions never ran in the program's own interpreter
    EXPECT_TRUE(doc.evaluate()->evalExpression(QStringLiteral("w")).isNull());
    EXPECT_TRUE(doc.evaluate()->evalExpression(QStringLiteral("k")).isNull());
    doc.evaluate()->setSecurity(true);
    // Switching to trusted makes the definitions run in the program, so w now exists there.
    EXPECT_FALSE(doc.evaluate()->evalExpression(QStringLiteral("w")).isNull());
    const Outcome inProcess = evaluateAll();
    for (std::size_t i = 0; i < std::size(exprs); ++i) {
        ASSERT_EQ(sealed.values[i].size(), 3u) << exprs[i];
        EXPECT_TRUE(sameColumn(sealed.values[i], inProcess.values[i])) << exprs[i];
    }
    EXPECT_EQ(sealed.values[0][0], 8.0); // '15cm' twice
    EXPECT_EQ(sealed.logs, inProcess.logs);
    // One message each for the two failing expressions.
    EXPECT_EQ(sealed.logs.size(), 2);
    EXPECT_EQ(sealed.typed, inProcess.typed);
    // w is len('15cm') = 4 and k is 10, so 4 * 10 plus the length 2 of 'xy' gives 42.
    EXPECT_EQ(sealed.typed, 42.0);
}

// A definition that fails is reported once, by name, as in the program.
TEST_F(SealedDocument, FailingDefinitionsAreReportedByName) {
    // Indexed by the bool: 0 holds the untrusted report and 1 the trusted one.
    QStringList reports[2];
    for (const bool trusted : {false, true}) {
        doc.evaluate()->setSecurity(trusted);
        logs.clear();
        // Adding the definition evaluates it at once and logs the error. Removing it afterwards
        // lets the second pass add it fresh.
        ci.AddCustom("constant", "bad", "1/0");
        reports[trusted] = logs;
        ci.RemoveCustom("bad");
    }
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_TRUE(reports[0].join('\n').contains("Error evaluating 'bad': 'division by zero'"))
        << reports[0].join('\n').toStdString();
}

// Questions the helper asks still count against the request's time.
TEST_F(SealedDocument, EndlessQuestionsAreStoppedByTheTimeLimit) {
    // With a 1 s limit, the many setting questions the comprehension asks must not extend the
    // request; the elapsed bound allows wide slack.
    helper().setTimeLimit(1);
    ci.Add("page");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(evalDatasetExpression(&doc, "x*0 + len([SETTING('/width') for i in range(10**9)])"),
              nullptr);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(logs.join('\n').contains("took too long")) << logs.join('\n').toStdString();
    // The helper still works afterwards: len('15cm') is 4, so x + 4 gives 5, 6, 7.
    const auto ds = evalDatasetExpression(&doc, "x + len(SETTING('/width'))");
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(sameColumn(std::get<Column>(ds->columnValues("data")), Column{5, 6, 7}));
}

TEST_F(SealedDocument, ExpressionOverItsTimeIsStoppedAndTheNextOneRuns) {
    helper().setTimeLimit(1);
    QElapsedTimer clock;
    clock.start();
    // Summing 10**12 numbers is far beyond the 1 s limit, so the dataset ends up empty with a
    // time-limit message.
    ci.SetDataExpression("slow", "sum(range(10**12))", {}, {}, {}, true);
    EXPECT_TRUE(column("slow").empty());
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(logs.join('\n').contains("took too long")) << logs.join('\n').toStdString();
    logs.clear();
    ci.SetDataExpression("quick", "x*2", {}, {}, {}, true);
    EXPECT_TRUE(sameColumn(column("quick"), Column{2, 4, 6})) << logs.join('\n').toStdString();
}

// ---------------------------------------------------------------- hostile replies

// Sends what a hostile helper might: a datagram with the given body and
// files, through the framing or around it.
class HostileReply : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries, as the framing expects. The child end plays the
        // helper and the parent end plays the program.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        child.reset(sv[0]);
        parent.reset(sv[1]);
    }
    // The reply the parent decodes from this frame, or the reason it refused it.
    std::string refusal(const QByteArray& body, const std::vector<int>& fds) {
        sendFrame(child.get(), body, fds);
        return refusalOfNextFrame();
    }
    // Returns "accepted" when the next frame decodes as a reply, otherwise the text of the
    // ProtocolError that refused it.
    std::string refusalOfNextFrame() {
        try {
            Frame f = receiveFrame(parent.get());
            decodeReply(f, arena.map);
            return "accepted";
        } catch (const ProtocolError& e) {
            return e.what();
        }
    }
    // A valid reply holding four values, with its memory file.
    QByteArray validBody(UniqueFd& data) {
        Reply r;
        r.status = Reply::Status::Ok;
        r.array = NDArray{1, 2, 3, 4};
        return encodeReply(r, Mapping(), data);
    }
    // memcpy writes the value in native byte order at any offset without needing the buffer to be
    // aligned.
    static void put32(QByteArray& b, int at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
    static void put64(QByteArray& b, int at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

    UniqueFd child, parent;
    // Replies placed in the arena are checked against its 4096-byte size.
    Arena arena = makeArena(4096, false); // the program's reply arena
};

// offsets in a reply: magic 0, version 4, status 8, text flag 12, place 16
// (0 reply arena, 1 own file), element type 20, dimensions 24, first size
// 28, offset 36
TEST_F(HostileReply, BadHeadersAreRefused) {
    const struct {
        const char* what;
        int at;
        int width;
        std::uint64_t value;
        const char* reason;
    } cases[] = {
        {"magic", 0, 4, 0x12345678, "unexpected message kind"},
        {"status", 8, 4, 9, "unknown reply status"},
        {"text flag", 12, 4, 7, "unknown result kind"},
        {"place", 16, 4, 9, "unknown result place"},
        {"element type", 20, 4, 2, "unsupported element type"},
        {"dimensions", 24, 4, 33, "too many dimensions"},
        {"size", 28, 8, 5, "beyond its memory file"},
        {"huge size", 28, 8, std::uint64_t(1) << 62, "array too large"},
        {"odd offset", 36, 8, 3, "misaligned"},
        {"far offset", 36, 8, std::uint64_t(1) << 40, "beyond its memory file"},
    };
    for (const auto& c : cases) {
        UniqueFd data;
        // A fresh body and memory file for each case, so exactly one field differs from a valid
        // reply.
        QByteArray body = validBody(data);
        if (c.width == 4)
            put32(body, c.at, std::uint32_t(c.value));
        else
            put64(body, c.at, c.value);
        EXPECT_NE(refusal(body, {data.get()}).find(c.reason), std::string::npos) << c.what;
    }
    // in the reply arena, the same bounds hold against the arena's size
    {
        UniqueFd data;
        QByteArray body = validBody(data);
        // Place 0 says the values are in the reply arena, so attaching a file is itself refused.
        put32(body, 16, 0);
        EXPECT_NE(refusal(body, {data.get()}).find("unexpected files"), std::string::npos);
        // 513 doubles need 4104 bytes, 8 more than the 4096-byte arena.
        put64(body, 28, 4096 / 8 + 1);
        EXPECT_NE(refusal(body, {}).find("beyond its memory file"), std::string::npos);
        put64(body, 28, 4);
        // Four doubles (32 bytes) starting at 4080 would end at 4112, past the arena's end.
        put64(body, 36, 4096 - 16);
        EXPECT_NE(refusal(body, {}).find("beyond its memory file"), std::string::npos);
    }
    // the unchanged reply is accepted, and its values are those sent
    UniqueFd data;
    const QByteArray body = validBody(data);
    sendFrame(child.get(), body, {data.get()});
    Frame f = receiveFrame(parent.get());
    const Reply r = decodeReply(f, arena.map);
    EXPECT_TRUE(sameColumn(r.array.values(), Column{1, 2, 3, 4}));
}

TEST_F(HostileReply, BadBodiesAndFilesAreRefused) {
    UniqueFd data;
    const QByteArray body = validBody(data);
    // Cutting 4 bytes gives a too-short body, and adding 4 gives trailing bytes. Sending no file
    // leaves the array with no memory behind it.
    EXPECT_NE(refusal(body.left(body.size() - 4), {data.get()}).find("too short"),
              std::string::npos);
    EXPECT_NE(refusal(body + QByteArray(4, '\0'), {data.get()}).find("trailing"),
              std::string::npos);
    EXPECT_NE(refusal(body, {}).find("beyond its memory file"), std::string::npos);

    // a memory file that could still shrink under the mapping
    UniqueFd loose(::memfd_create("loose", MFD_CLOEXEC));
    // The memfd has the right size but no seals, so it is refused.
    ASSERT_EQ(::ftruncate(loose.get(), 32), 0);
    EXPECT_NE(refusal(body, {loose.get()}).find("not sealed"), std::string::npos);
    // something that is no memory file at all
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    UniqueFd rd(p[0]), wr(p[1]);
    EXPECT_NE(refusal(body, {rd.get()}).find("not a memory file"), std::string::npos);
    // one file too many
    EXPECT_NE(refusal(body, {data.get(), data.get()}).find("unexpected files"), std::string::npos);

    // a text reply claiming more texts or longer texts than it holds
    Reply text;
    text.status = Reply::Status::Ok;
    text.isText = true;
    text.texts = QStringList{"a"};
    UniqueFd none;
    QByteArray tb = encodeReply(text, Mapping(), none);
    // The first write claims 2^30 texts where one is held; the second claims a text of 2^30 bytes.
    put64(tb, 16, 1u << 30);
    EXPECT_NE(refusal(tb, {}).find("count beyond"), std::string::npos);
    tb = encodeReply(text, Mapping(), none);
    put64(tb, 24, 1u << 30);
    EXPECT_NE(refusal(tb, {}).find("text longer"), std::string::npos);
}

// Questions are read as strictly as replies.
TEST_F(HostileReply, BadQuestionsAreRefused) {
    const auto refusalOfQuestion = [&](const QByteArray& body, const std::vector<int>& fds) {
        sendFrame(child.get(), body, fds);
        try {
            Frame f = receiveFrame(parent.get());
            // A frame that is not a question is reported apart from decoding errors, so the cases
            // below really test question decoding.
            if (!isQuestion(f)) return std::string("not a question");
            decodeQuestion(f);
            return std::string("accepted");
        } catch (const ProtocolError& e) {
            return std::string(e.what());
        }
    };
    const QByteArray valid = encodeQuestion({Question::Kind::Setting, QStringLiteral("/width")});
    EXPECT_EQ(refusalOfQuestion(valid, {}), "accepted");
    QByteArray kind = valid;
    put32(kind, 8, 9);
    EXPECT_NE(refusalOfQuestion(kind, {}).find("unknown question"), std::string::npos);
    QByteArray longText = valid;
    // Claims a text of 2^40 bytes, far beyond the datagram.
    put64(longText, 12, std::uint64_t(1) << 40);
    EXPECT_NE(refusalOfQuestion(longText, {}).find("longer than the message"), std::string::npos);
    EXPECT_NE(refusalOfQuestion(valid + "x", {}).find("trailing bytes"), std::string::npos);
    UniqueFd data;
    // Called only to obtain a memory file; a question carrying any file must be refused.
    validBody(data);
    EXPECT_NE(refusalOfQuestion(valid, {data.get()}).find("unexpected files"), std::string::npos);
}

TEST_F(HostileReply, BadFramingIsRefused) {
    // Sends a datagram directly, bypassing sendFrame, so malformed headers and descriptor counts
    // can be produced. The control buffer has room for up to 8 descriptors.
    const auto raw = [&](const QByteArray& datagram, const std::vector<int>& fds) {
        iovec iov{const_cast<char*>(datagram.constData()), std::size_t(datagram.size())};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // The alignment is needed because the CMSG macros read the buffer as cmsghdr structures.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
        if (!fds.empty()) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        ASSERT_GE(::sendmsg(child.get(), &msg, 0), 0);
    };
    UniqueFd data;
    const QByteArray body = validBody(data);
    // A 16-byte header that sendFrame would normally build, with the body length stored at offset
    // 8.
    QByteArray head(16, '\0');
    put32(head, 0, 0x4f525846);
    put64(head, 8, std::uint64_t(body.size()));

    QByteArray wrongMagic = head + body;
    put32(wrongMagic, 0, 1);
    raw(wrongMagic, {});
    EXPECT_NE(refusalOfNextFrame().find("not a message"), std::string::npos);

    QByteArray wrongLength = head + body;
    // The length field claims 8 more bytes than the datagram carries.
    put64(wrongLength, 8, std::uint64_t(body.size()) + 8);
    raw(wrongLength, {});
    EXPECT_NE(refusalOfNextFrame().find("wrong length"), std::string::npos);

    // The header alone is sent, with a length of 2^40 bytes.
    QByteArray tooLarge = head;
    put32(tooLarge, 4, 1);
    put64(tooLarge, 8, std::uint64_t(1) << 40);
    raw(tooLarge, {data.get()});
    EXPECT_NE(refusalOfNextFrame().find("too large"), std::string::npos);

    // none of the files of a refused message stays open
    const auto openFiles = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    // The descriptor count is taken before and after the refused message. Every descriptor it
    // carried must have been closed by the receiver.
    const uint before = openFiles();
    // Each of the six copies arrives as a separate new descriptor, exceeding the permitted number
    // of files.
    raw(head + body, std::vector<int>(6, data.get()));
    EXPECT_NE(refusalOfNextFrame().find("too many files"), std::string::npos);
    EXPECT_EQ(openFiles(), before);
}

TEST(SealedReferences, LookupsAreFoundInSubstitutedCode) {
    // The predicate treats x, a'b and c\d as datasets, including names with a quote and a
    // backslash, and nerr is the default part. The _DS_(q) and my_DS_(...) text already present
    // yields no references, so only substituted lookups count.
    const auto [subst, names] = substituteDatasets(
        [](const QString& n) { return n == "x" || n == "a'b" || n == "c\\d"; },
        QStringLiteral("x + x_serr + `a'b` * `c\\d` + _DS_(q) + my_DS_('z', 'data')"),
        QStringLiteral("nerr"));
    const auto refs = datasetReferences(subst);
    const std::vector<std::pair<QString, QString>> want{
        {"x", "nerr"}, {"x", "serr"}, {"a'b", "nerr"}, {"c\\d", "nerr"}};
    EXPECT_EQ(refs, want) << subst.toStdString();
}

} // namespace
