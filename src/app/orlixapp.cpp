#include "app/orlixapp.h"

#include "scripting/pythonruntime.h"
#include "setting/preferences.h"
#include "widgets/widget.h"

#include <QFileOpenEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_sigintFd[2] = {-1, -1};

void onSigint(int) {
    const char c = 1;
    // write() is async-signal-safe; the main loop picks the byte up
    [[maybe_unused]] auto n = ::write(g_sigintFd[0], &c, 1);
}

QString tr(const char* s) {
    return QCoreApplication::translate("OrlixApp", s);
}

} // namespace

void ImportThread::run() {
    registerBuiltinWidgets();
}

OrlixApp::OrlixApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("orlix"));
    setOrganizationDomain(QStringLiteral("orlix.org"));
    connect(this, &QGuiApplication::lastWindowClosed, this, &QCoreApplication::quit);
    connect(this, &OrlixApp::signalException, this, &OrlixApp::showException);
    installSigintHandler();
}

OrlixApp::~OrlixApp() = default;

void OrlixApp::installSigintHandler() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_sigintFd) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_sigintFd[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char c;
        [[maybe_unused]] auto n = ::read(g_sigintFd[1], &c, 1);
        // ask each window to close so unsaved documents are asked about
        QApplication::closeAllWindows();
    });
    struct sigaction sa {};
    sa.sa_handler = onSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
}

void OrlixApp::startup() {
    thread = new ImportThread;
    connect(thread, &QThread::finished, this, &OrlixApp::slotStartApplication,
            Qt::QueuedConnection);
    thread->start();
}

void OrlixApp::slotStartApplication() {
    transient_settings().set(QStringLiteral("unsafe_mode"), Value(args.unsafeMode));

    QString transfile = args.translation;
    if (transfile.isEmpty())
        transfile = settingdb().get(QStringLiteral("translation_file"), "").str();
    if (!transfile.isEmpty()) {
        trans = new QTranslator(this);
        if (trans->load(transfile))
            installTranslator(trans);
        else
            startupErrors_ << tr("Error loading translation \"%1\"").arg(transfile);
    }

    const QString pypath = settingdb().get(QStringLiteral("external_pythonpath"), "").str();
    if (!pypath.isEmpty())
        PythonRuntime::addModulePaths(SettingDB::splitSearchPath(pypath));

    if (args.listen) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(tr("Listen mode is not available in this version of Orlix.")));
        exitStatus_ = 1;
        quit();
        return;
    }
    if (!args.exports.isEmpty()) {
        runExportMode();
        return;
    }
    openMainWindow(args.docs);
}

void OrlixApp::runExportMode() {
    std::fprintf(stderr, "%s\n",
                 qPrintable(tr("Export mode is not available in this version of Orlix.")));
    exitStatus_ = 1;
    quit();
}

void OrlixApp::openMainWindow(const QStringList& docs) {
    Q_UNUSED(docs);
    std::fprintf(stderr, "%s\n",
                 qPrintable(tr("The main window is not available in this version of Orlix.")));
    exitStatus_ = 1;
    QTimer::singleShot(0, this, &QCoreApplication::quit);
}

void OrlixApp::openPendingFiles() {
    if (!startupdone) {
        QTimer::singleShot(100, this, &OrlixApp::openPendingFiles);
        return;
    }
    QStringList files{QString()};
    files << openeventfiles;
    openeventfiles.clear();
    openMainWindow(files);
}

bool OrlixApp::event(QEvent* e) {
    if (e->type() == QEvent::FileOpen) {
        openeventfiles << static_cast<QFileOpenEvent*>(e)->file();
        QTimer::singleShot(100, this, &OrlixApp::openPendingFiles);
        return true;
    }
    return QApplication::event(e);
}

void OrlixApp::showException(const QString& type, const QString& value,
                             const QString& traceback) {
    std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(type), qPrintable(value),
                 qPrintable(traceback));
}
