/*
 * Starts and runs the main application. The constructor wires quitting, exception reports and a
 * Ctrl+C handler. startup shows a splash and runs ImportThread, whose end is queued to
 * slotStartApplication on the main thread. That slot installs the exception hook, translation,
 * Python paths and plugin loading, then picks one mode: listen, export, or documents in main
 * windows. Start-up errors collect in startupErrors_ and are printed in the windowless modes or
 * shown as message boxes once windows are open, while file-open events wait until start-up is
 * done.
 */
#include "app/orlixapp.h"

#include "scripting/importcommands.h"

#include "app/backgroundchecks.h"
#include "app/simplewindow.h"
#include "app/windowopener.h"
#include "windows/dbusinterface.h"
#include "windows/mainwindow.h"
#include "dialogs/exceptiondialog.h"
#include "document/document.h"
#include "document/constructionhook.h"
#include "scripting/commandinterpreter.h"
#include "scripting/documentloader.h"
#include "scripting/listen.h"
#include "scripting/pluginregistry.h"
#include "python/pythonruntime.h"
#include "setting/preferences.h"
#include "utils/resources.h"
#include "utils/usagecounts.h"
#include "utils/value.h"
#include "widgets/registry.h"
#include "utils/translate.h"

#include <QFileOpenEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMetaEnum>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplashScreen>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of one socketpair: the signal handler writes to [0] and the notifier reads [1]. Both
// stay -1 if installSigintHandler could not create the pair.
int g_sigintFd[2] = {-1, -1};

void onSigint(int) {
    const char c = 1;
    // write() is async-signal-safe; the main loop picks the byte up
    [[maybe_unused]] auto n = ::write(g_sigintFd[0], &c, 1);
}

constexpr const TrContext& tr = trctx::OrlixApp;

// Gives the enum key for a known event type, or else the bare number, for the exception context
// text.
QString eventName(int type) {
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(type);
}

} // namespace

// Widget and import-command registration runs off the main thread. Any exception is reported
// through ExceptHook with the given context.
void ImportThread::run() {
    ExceptHook::runGuarded(
        [] {
            registerBuiltinWidgets();
            registerStandardImportCommands();
        },
                           QStringLiteral("While initialising at start-up"));
}

OrlixApp::OrlixApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("orlix"));
    setOrganizationDomain(QStringLiteral("orlix.org"));
    connect(this, &QGuiApplication::lastWindowClosed, this, &QCoreApplication::quit);
    connect(this, &OrlixApp::signalException, this, &OrlixApp::showException);
    // counts of this session join the stored ones even when the last window
    // closes without the preferences being written
    connect(this, &QCoreApplication::aboutToQuit, this, [] { UsageCounts::saveSession(); });
    installSigintHandler();
}

OrlixApp::~OrlixApp() {
    // The construction hook captures this, so it is cleared first. The previous exception handler
    // is restored, and the import thread is waited for before it is deleted.
    setDocumentConstructionHook({});
    if (hookInstalled_) {
        ExceptHook::setHandler(std::move(previousHook_));
        if (PythonRuntime::isStarted()) ExceptHook::uninstallPythonHook();
    }
    if (thread) {
        thread->wait();
        delete thread;
    }
    delete splash;
}

void OrlixApp::installSigintHandler() {
    // If socketpair fails, no handler is installed and SIGINT keeps its default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_sigintFd) != 0) return;
    auto* notifier = new QSocketNotifier(g_sigintFd[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char c;
        [[maybe_unused]] auto n = ::read(g_sigintFd[1], &c, 1);
        // ask each window to close so unsaved documents are asked about
        QApplication::closeAllWindows();
        // with no window left (or none ever, as in listen mode) nothing
        // else would end the program
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) return;
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSigint;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by Ctrl+C restart where they can, instead of
    // failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
}

void OrlixApp::installExceptionHook() {
    // Emitting from a worker thread queues the report to the main thread;
    // on the main thread the dialog opens at once.
    previousHook_ = ExceptHook::setHandler([this](const ExceptHook::ExceptionInfo& i) {
        Q_EMIT signalException(i.type, i.value, i.traceback, i.frames);
    });
    // The Python side of the hook needs the runtime, which main starts before startup runs.
    if (PythonRuntime::isStarted()) ExceptHook::installPythonHook();
    hookInstalled_ = true;
}

bool OrlixApp::notify(QObject* receiver, QEvent* e) {
    // taken before dispatch: the handler may delete the receiver
    const char* cls = receiver->metaObject()->className();
    const int type = e->type();
    ExceptHook::ExceptionInfo info;
    try {
        return QApplication::notify(receiver, e);
    } catch (...) {
        // Any exception, C++ or not, becomes a report naming the event and the receiver class. The
        // event then counts as unhandled.
        info = ExceptHook::describeCurrentException(
            QStringLiteral("While handling event %1 for %2")
                .arg(eventName(type), QString::fromLatin1(cls)));
    }
    ExceptHook::report(info);
    return false;
}

QSplashScreen* OrlixApp::makeSplash(const QString& versionText) {
    auto* s = new QSplashScreen;
    s->setAttribute(Qt::WA_StyledBackground);
    s->setStyleSheet(QStringLiteral("background-color:white; color: black;"));

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("splashlogo"));
    logo->setPixmap(QPixmap(iconPath(QStringLiteral("logo.png"))));
    logo->setAlignment(Qt::AlignCenter);

    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("splashtext"));
    text->setTextFormat(Qt::RichText);
    text->setAlignment(Qt::AlignCenter);
    QString legal = legalNotice().toHtmlEscaped();
    legal.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    text->setText(QStringLiteral("<b><font color=\"purple\">Orlix ") + versionText.toHtmlEscaped() +
                  QStringLiteral("</font></b><br>") + legal);
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    text->setFont(font);

    auto* layout = new QVBoxLayout(s);
    // Each margin is one line height of the enlarged font.
    const int margin = QFontMetrics(font).height();
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(logo);
    layout->addWidget(text);

    const QSize hint = layout->sizeHint();
    s->resize(hint);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        // Centred on the primary screen: a 400x300 splash on a 1920x1080 screen at the origin
        // lands at (760, 390).
        s->move(g.x() + (g.width() - hint.width()) / 2, g.y() + (g.height() - hint.height()) / 2);
    }
    // hides even if no window ever appears
    QTimer::singleShot(2000, s, &QWidget::hide);
    return s;
}

void OrlixApp::startup() {
    // No splash in listen or export mode, which open no main window.
    if (!args.listen && args.exports.isEmpty()) {
        splash = makeSplash(applicationVersion());
        splash->show();
    }
    thread = new ImportThread;
    // Queued, so slotStartApplication runs on the main thread after the import thread has ended.
    connect(thread, &QThread::finished, this, &OrlixApp::slotStartApplication,
            Qt::QueuedConnection);
    thread->start();
}

void OrlixApp::slotStartApplication() {
    orlixdbus::setUpSessionBus();
    installExceptionHook();
    transient_settings().set(QStringLiteral("unsafe_mode"), Value(args.unsafeMode));

    QString transfile = args.translation;
    // A translation given on the command line wins over the stored one. A failed load joins the
    // start-up errors.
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
    if (!pypath.isEmpty()) PythonRuntime::addModulePaths(SettingDB::splitSearchPath(pypath));

    installPluginLoading();

    if (args.listen) {
        runListenMode();
        return;
    }
    if (!args.exports.isEmpty()) {
        runExportMode();
        return;
    }
    openMainWindow(args.docs);
    // A failing openMainWindow has set the exit status and queued quit, so start-up is not marked
    // done.
    if (exitStatus_ != 0) return;
    startupdone = true;

    // The splash is closed by the first visible window other than itself; otherwise its 2-second
    // timer hides it.
    if (splash) {
        for (QWidget* w : topLevelWidgets())
            if (w != splash && w->isWindow() && !w->isHidden()) {
                splash->finish(w);
                break;
            }
    }
    showStartupErrors();
}

void OrlixApp::installPluginLoading() {
    // The plugins of the preferences load when the first document is made,
    // once, whether or not that succeeds. Until the start-up is
    // done a failure joins the start-up errors; later it is shown at once,
    // once the document that triggered it is set up.
    setDocumentConstructionHook([this](Document*) {
        if (plugins::preferencePluginsLoaded()) return;
        const QString error = plugins::loadPreferencePlugins();
        if (error.isEmpty()) return;
        if (args.listen || !args.exports.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(error));
        else if (!startupdone)
            startupErrors_ << error;
        else
            QTimer::singleShot(0, this,
                               [error] { QMessageBox::critical(nullptr, tr("Orlix"), error); });
    });
    if (args.plugins.isEmpty()) return;
    // session plugins come after those of the preferences
    const QString error = plugins::loadPreferencePlugins();
    if (!error.isEmpty()) startupErrors_ << error;
    try {
        plugins::loadPlugins(args.plugins);
    } catch (const plugins::PluginError& e) {
        startupErrors_ << e.message();
    }
}

void OrlixApp::showStartupErrors() {
    // The list is copied and cleared first, so errors added while a modal box runs its own event
    // loop are kept for a later call and do not change the list being walked.
    const QStringList errors = startupErrors_;
    startupErrors_.clear();
    for (const QString& e : errors)
        QMessageBox::critical(nullptr, tr("Orlix"), e);
}

void OrlixApp::printStartupErrors() {
    for (const QString& e : startupErrors_)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    startupErrors_.clear();
}

void OrlixApp::modeUnavailable(const QString& message) {
    // no window will show the start-up errors, so they go with the message
    printStartupErrors();
    std::fprintf(stderr, "%s\n", qPrintable(message));
    exitStatus_ = 1;
    QTimer::singleShot(0, this, &QCoreApplication::quit);
}

void OrlixApp::runListenMode() {
    printStartupErrors();
    // The first document name, if any, titles the listen session; any further names are not used
    // here.
    const QString title = args.docs.isEmpty() ? tr("Orlix output") : args.docs.first();
    listen_ = new ListenSession(title, args.quiet, this);
    connect(listen_, &ListenSession::finished, this, &QCoreApplication::quit,
            Qt::QueuedConnection);
    // the interpreter goes while the embedded Python still runs
    connect(this, &QCoreApplication::aboutToQuit, this, [this] {
        delete listen_;
        listen_ = nullptr;
    });
    listen_->start();
}

void OrlixApp::runExportMode() {
    printStartupErrors();
    // Documents and export targets pair by position: two documents and three exports give two
    // exports, and extra entries on either side are skipped.
    for (int i = 0; i < args.docs.size() && i < args.exports.size(); ++i) {
        const QString& file = args.docs[i];
        QString mode = documentModeForFilename(file);
        // A file whose name gives no known mode loads as "orx".
        if (mode.isEmpty())
            mode = QStringLiteral("orx");
        Document doc;
        // nobody to ask: unsafe content is refused unless the session is in
        // unsafe mode or the file lies in a trusted directory
        try {
            loadDocument(doc, file, mode, nullptr);
        } catch (const LoadError& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.message()));
            exitStatus_ = 1;
            continue;
        }
        // The target name is quoted with Value::repr, and each option is appended verbatim as a
        // further argument. An option dpi=100 becomes ", dpi=100" after the quoted name.
        QString command = QStringLiteral("Export(") + Value(args.exports[i]).repr();
        for (const QString& option : args.exportOptions)
            command += QStringLiteral(", ") + option;
        command += QLatin1Char(')');
        CommandInterpreter interp(&doc);
        // the interpreter has written the error
        if (!interp.run(command)) exitStatus_ = 1;
    }
    // One document failing does not stop the others but sets the exit status to 1; quit is queued
    // after all of them.
    QTimer::singleShot(0, this, &QCoreApplication::quit);
}

// Each new main window starts both checks; they do nothing unless the user
// agreed and the build names an endpoint.
static void startBackgroundChecks(MainWindow* window) {
    // Both threads are parented to the window and delete themselves when they finish.
    auto* version = new VersionCheckThread(window);
    QObject::connect(version, &VersionCheckThread::newversion, window, &MainWindow::slotNewVersion);
    QObject::connect(version, &QThread::finished, version, &QObject::deleteLater);
    version->start();
    auto* feedback = new FeedbackCheckThread(window);
    feedback->setSystemInfo(FeedbackSystemInfo::collect());
    QObject::connect(feedback, &QThread::finished, feedback, &QObject::deleteLater);
    feedback->start();
}

static void registerMainWindowHooks() {
    MainWindowHooks hooks;
    // These hooks let openDocumentsInWindows reach main windows through plain QWidget pointers.
    hooks.windows = [] {
        QList<QWidget*> out;
        for (MainWindow* w : MainWindow::windows())
            out << w;
        return out;
    };
    hooks.isBlank = [](QWidget* w) {
        auto* mw = qobject_cast<MainWindow*>(w);
        return mw && mw->document()->isBlank();
    };
    hooks.create = [](const QString& filename) { MainWindow::CreateWindow(filename); };
    hooks.openFile = [](QWidget* w, const QString& filename) {
        if (auto* mw = qobject_cast<MainWindow*>(w)) mw->openFile(filename);
    };
    setMainWindowHooks(std::move(hooks));
    MainWindow::setBackgroundChecks(startBackgroundChecks);
}

void OrlixApp::openMainWindow(const QStringList& docs) {
    // Registered on first use. If they are still not set, the main-window mode is unavailable and
    // the program exits with status 1.
    if (!mainWindowHooks().isSet()) registerMainWindowHooks();
    const MainWindowHooks& hooks = mainWindowHooks();
    if (!hooks.isSet()) {
        modeUnavailable(tr("The main window is not available in this version of Orlix."));
        return;
    }
    openDocumentsInWindows(docs, hooks);
}

void OrlixApp::openPendingFiles() {
    // Until start-up is done, the call retries every 100 ms.
    if (!startupdone) {
        QTimer::singleShot(100, this, &OrlixApp::openPendingFiles);
        return;
    }
    if (openeventfiles.isEmpty()) return;
    // An empty name comes first in the list passed to openMainWindow, followed by the queued
    // files.
    QStringList files{QString()};
    files << openeventfiles;
    openeventfiles.clear();
    openMainWindow(files);
}

bool OrlixApp::event(QEvent* e) {
    // Files are collected and opened from a timer, so several open events arriving close together
    // are handled in one batch.
    if (e->type() == QEvent::FileOpen) {
        openeventfiles << static_cast<QFileOpenEvent*>(e)->file();
        QTimer::singleShot(100, this, &OrlixApp::openPendingFiles);
        return true;
    }
    return QApplication::event(e);
}

void OrlixApp::showException(const QString& type, const QString& value, const QString& traceback,
                             const QString& frames) {
    // Reached through signalException, so it runs on the main thread; the dialog is parented to
    // the active window.
    ExceptionDialog::showException({type, value, traceback, frames}, activeWindow());
}
