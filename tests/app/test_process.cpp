// The built program, run as a user would run it.
#include "common/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// Holds the outcome of one run. exitCode stays -1 when the program did not start or finish in
// time, and it is set to -2 when the process did not exit normally.
struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Home folder for every started program, under the test's temporary folder. Each run shares it, so
// the geometry test can search what the program stored there.
QString procHome() {
    return QDir(testTempDir()).filePath(QStringLiteral("prochome"));
}

// Builds the environment for a run. The platform is offscreen, the resource folder is chosen by
// the caller, and HOME and the XDG folders point at procHome(). GLIBC_TUNABLES is removed so a run
// starts without the caller's own value; the launcher test puts one back through extraEnv.
QProcessEnvironment programEnvironment(
    const QString& resourceDir = QStringLiteral(ORLIX_RESOURCE_DIR_FOR_TESTS)) {
    const QString home = procHome();
    // The folder must exist before the program writes preferences into it.
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORLIX_RESOURCE_DIR"), resourceDir);
    // the program's preferences must not be the user's own
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.remove(QStringLiteral("GLIBC_TUNABLES"));
    return env;
}

// Starts program with args and allows 10 s to start and 60 s to finish. On a timeout the process
// is killed and the result keeps exitCode -1 with err "did not finish", which fails any exit-code
// expectation.
RunResult runOrlix(const QStringList& args,
                   const QString& resourceDir = ORLIX_RESOURCE_DIR_FOR_TESTS,
                   const QString& program = QStringLiteral(ORLIX_BINARY),
                   const std::vector<std::pair<QString, QString>>& extraEnv = {}) {
    QProcessEnvironment env = programEnvironment(resourceDir);
    // Applied after the base environment, so these entries replace any value with the same key.
    for (const auto& [key, value] : extraEnv)
        env.insert(key, value);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        // After kill, this waits for the process to end before the QProcess is destroyed.
        p.waitForFinished();
        r.err = QStringLiteral("did not finish");
        return r;
    }
    // A crash or signal gives -2, which cannot be confused with a real exit code or with -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Returns the first line of VERSION in the resource folder, trimmed of its newline. A file that
// cannot be opened is recorded as a test failure.
QString versionFile() {
    QFile f(QDir(ORLIX_RESOURCE_DIR_FOR_TESTS).filePath(QStringLiteral("VERSION")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readLine()).trimmed();
}

struct ProcessCase {
    const char* name;
    QStringList args;
    int exitCode;
    // Every text listed must appear somewhere in standard error.
    QStringList inErr; // texts expected on standard error
};

// The version line must start with "Orlix ", then the text of VERSION and a newline, and the
// output must mention COPYING.
TEST(Process, VersionPrintsTheResourceVersion) {
    const RunResult r = runOrlix({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Orlix ") + versionFile() + "\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("COPYING"));
}

// Usage errors exit with 2 and print the usage text. Documents that cannot be loaded exit with 1.
// The last two cases check that translation and plugin errors made at start-up are still printed
// next to the document error.
TEST(Process, ExitStatusAndMessages) {
    const std::vector<ProcessCase> cases = {
        {"export count mismatch",
         {"--export", "a.png", "x.orx", "y.orx"},
         2,
         {"Usage:", "export option needs same number of documents and output files"}},
        {"unknown option", {"--no-such-option"}, 2, {"Usage:", "no-such-option"}},
        {"export mode reports a document it cannot load",
         {"--export", "out.png", "/nonexistent/doc.orx"},
         1,
         {"Cannot open document 'doc.orx'"}},
        {"start-up errors are not lost",
         {"--export", "out.png", "--translation", "/nonexistent/fr.qm", "/nonexistent/doc.orx"},
         1,
         {"Error loading translation \"/nonexistent/fr.qm\"", "Cannot open document"}},
        {"a session plugin that cannot be loaded is a start-up error",
         {"--export", "out.png", "--orlix-plugin", "/nonexistent/plugin.py", "/nonexistent/doc.orx"},
         1,
         {"Error loading plugin /nonexistent/plugin.py\n\n", "Cannot open document"}},
    };
    // Every case runs a fresh process with the shared environment.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runOrlix(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        for (const QString& text : c.inErr)
            EXPECT_TRUE(r.err.contains(text)) << "missing: " << text.toStdString() << "\nin:\n"
                                              << r.err.toStdString();
    }
}

TEST(Process, WindowModeStaysUpAndCtrlCClosesTheWindows) {
    // A document of one dataset and one page, given without --export, so the program opens a
    // window.
    const QString doc = QDir(testTempDir()).filePath(QStringLiteral("windowmode.orx"));
    {
        QFile f(doc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The braces close the file before the program reads it.
        f.write("SetData('x', [1, 2])\nAdd('page')\n");
    }
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(QStringLiteral(ORLIX_BINARY), {doc});
    // The program must still be running after 4 s, and then SIGINT must end it with a normal exit
    // and code 0.
    ASSERT_TRUE(p.waitForStarted(10000));
    // a window keeps the program running
    EXPECT_FALSE(p.waitForFinished(4000)) << p.readAllStandardError().toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // the window closed as the user closes it: it stored its geometry
    bool stored = false;
    // Every file under procHome is searched for the key, so the check does not depend on which
    // file name the settings store chose.
    QDirIterator it(procHome(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("geometry_mainwindow")) stored = true;
    }
    EXPECT_TRUE(stored);
}

TEST(Process, ExportModeWritesFilesAndFailsWhenAnyDocumentFails) {
    const QDir dir(testTempDir());
    // Writes text into a file in the temporary folder and returns the file's path.
    const auto write = [&](const char* name, const char* text) {
        QFile f(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    // A page of 2 by 1 inches, which makes the expected image size easy to predict.
    const QString safe =
        write("exportsafe.orx", "SetData('x', [1, 2])\nAdd('page', width='2in', height='1in')\n");
    // import os makes this document need unsafe mode.
    const QString unsafe = write("exportunsafe.orx", "import os\nAdd('page')\n");
    // Data but no page, so exporting it fails with a page number out of range.
    const QString empty = write("exportempty.orx", "SetData('x', [1])\n");
    const auto out = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QStringList written;
        QStringList inErr;
    };
    const std::vector<Case> cases = {
        {"every export succeeds",
         {"--export", out("ok.png"), "--export", out("ok.pdf"), "--export-option", "dpi=50",
          safe, safe},
         0,
         {"ok.pdf", "ok.png"},
         {}},
        // the unsafe document is refused with nobody to ask; the safe one is
        // still exported
        {"a document that needs unsafe mode",
         {"--export", out("u.png"), "--export", out("s.png"), unsafe, safe},
         1,
         {"s.png"},
         {"Unsafe command in script"}},
        {"an export that fails",
         {"--export", out("e.png"), empty},
         1,
         {},
         {"Page number 0 out of range"}},
        {"a bad export option",
         {"--export", out("o.png"), "--export-option", "dpi='x'", safe},
         1,
         {},
         {"dpi must be a number"}},
    };
    // Each case checks the exit code, the exact set of files written, and texts in standard error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outputs of earlier cases are removed so the listing shows only what this run wrote.
        for (const QString& f : dir.entryList({"*.png", "*.pdf"}, QDir::Files))
            QFile::remove(dir.filePath(f));
        const RunResult r = runOrlix(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        // Sorted by name, so the expected lists are in alphabetical order: "ok.pdf" before
        // "ok.png".
        EXPECT_EQ(dir.entryList({"*.png", "*.pdf"}, QDir::Files, QDir::Name), c.written);
        for (const QString& text : c.inErr)
            EXPECT_TRUE(r.err.contains(text)) << "missing: " << text.toStdString() << "\nin:\n"
                                              << r.err.toStdString();
        // the option reaches the export: a 2 by 1 inch page at 50 dpi
        if (c.written.contains("ok.png"))
            EXPECT_EQ(QImage(out("ok.png")).size(), QSize(100, 50));
    }
}

// The launcher starts the program with the allocator asked for huge pages,
// and the program hides that from what it starts in turn.
TEST(Process, LauncherAsksForHugePagesAndKeepsTheUsersEnvironment) {
    // Each case records what the document's script sees: the tunables variable, the saved-tunables
    // variable, and the huge-page total after touching 64 MiB.
    const QDir dir(testTempDir());
    const QString report = dir.filePath(QStringLiteral("launchreport.txt"));
    const QString doc = dir.filePath(QStringLiteral("launch.orx"));
    {
        QFile f(doc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script allocates 64 << 20 bytes and reads AnonHugePages, in kB, from
        // /proc/self/smaps_rollup. It writes the repr of both variables and that count, joined by
        // '|'. The report path goes in as a Python string literal through Value::repr.
        f.write(QStringLiteral("import os\n"
                               "b = bytearray(64 << 20)\n"
                               "huge = 0\n"
                               "for line in open('/proc/self/smaps_rollup'):\n"
                               "    if line.startswith('AnonHugePages:'):\n"
                               "        huge = int(line.split()[1])\n"
                               "with open(%1, 'w') as f:\n"
                               "    f.write('%r|%r|%d' % (os.environ.get('GLIBC_TUNABLES'),\n"
                               "            os.environ.get('ORLIX_SAVED_GLIBC_TUNABLES'), huge))\n"
                               "Add('page', width='1in', height='1in')\n")
                    .arg(Value(report).repr())
                    .toUtf8());
    }
    QFile thp(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    // Gives an empty mode when the kernel offers no such file, which turns the huge-page check
    // off.
    const QString thpMode = thp.open(QIODevice::ReadOnly) ? QString::fromLatin1(thp.readAll()) : "";
    bool sanitized = false; // the sanitizers bring their own allocator
#if defined(__SANITIZE_ADDRESS__)
    sanitized = true;
#endif
    // Huge pages are checked only when the kernel grants them on request ("[madvise]" selected)
    // and no sanitizer allocator is in use.
    const bool advisable = !sanitized && thpMode.contains("[madvise]");
    // orlix-main beside the launcher binary, run directly so that no launcher is involved.
    const QString direct =
        QFileInfo(QStringLiteral(ORLIX_BINARY)).dir().filePath(QStringLiteral("orlix-main"));
    struct Case {
        const char* name;
        QString program;
        std::vector<std::pair<QString, QString>> env;
        QString tunables; // as the program's children see them
        bool hugePages;
    };
    // Without user tunables the script sees None. With them, it sees exactly the user's value even
    // though the launcher asked for huge pages. Started directly, it sees None and gets no huge
    // pages.
    const std::vector<Case> cases = {
        {"launcher", ORLIX_BINARY, {}, "None", true},
        {"launcher, user's tunables",
         ORLIX_BINARY,
         {{"GLIBC_TUNABLES", "glibc.malloc.arena_max=8"}},
         "'glibc.malloc.arena_max=8'",
         true},
        {"program started directly", direct, {}, "None", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(report);
        const RunResult r =
            runOrlix({"--unsafe-mode", "--export", dir.filePath(QStringLiteral("launch.png")), doc},
                     ORLIX_RESOURCE_DIR_FOR_TESTS, c.program, c.env);
        // --unsafe-mode is needed because the document imports os.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList parts = QString::fromUtf8(f.readAll()).split('|');
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts[0], c.tunables);
        // The saved copy of the tunables is never visible to the script.
        EXPECT_EQ(parts[1], "None");
        // 64 MiB written: most of it in huge pages when they were asked for
        if (advisable)
            EXPECT_EQ(parts[2].toLongLong() >= 32 * 1024, c.hugePages) << parts[2].toStdString();
    }
}

// A launcher copied away from the program says what it cannot start.
TEST(Process, LauncherWithoutTheProgramSaysSo) {
    // The launcher is copied alone into its own folder, so there is no orlix-main beside it. It
    // must exit with 127 and name the path it tried.
    const QString dir = QDir(testTempDir()).filePath(QStringLiteral("lonelauncher"));
    QDir().mkpath(dir);
    const QString copy = QDir(dir).filePath(QStringLiteral("orlix"));
    // QFile::copy does not overwrite, so a copy left by an earlier run is removed first.
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORLIX_BINARY), copy));
    const RunResult r = runOrlix({"--version"}, ORLIX_RESOURCE_DIR_FOR_TESTS, copy);
    EXPECT_EQ(r.exitCode, 127);
    EXPECT_TRUE(r.err.contains("cannot start " + QDir(dir).filePath("orlix-main")))
        << r.err.toStdString();
}

// A resource folder that does not exist. Both --version and a plain start must exit with 1 and
// name the VERSION file and the ORLIX_RESOURCE_DIR variable.
TEST(Process, MissingResourceDirectoryNamesTheVariable) {
    const QString missing = QDir(testTempDir()).filePath(QStringLiteral("no-resources-here"));
    for (const QStringList& args : {QStringList{"--version"}, QStringList{}}) {
        const RunResult r = runOrlix(args, missing);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("VERSION")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("ORLIX_RESOURCE_DIR")) << r.err.toStdString();
    }
}

} // namespace
