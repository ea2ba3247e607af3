// OrlixApp: the application object. It parses the command line, initialises
// the slow subsystems on a background thread and then starts the chosen mode.
#pragma once

#include "app/commandline.h"
#include "scripting/excepthook.h"

#include <QApplication>
#include <QStringList>
#include <QThread>

class ListenSession;
class QSplashScreen;
class QTranslator;

// Initialises setting types, widget classes and import kinds off the main thread.
class ImportThread : public QThread {
    Q_OBJECT
protected:
    void run() override;
};

class OrlixApp : public QApplication {
    Q_OBJECT
public:
    OrlixApp(int& argc, char** argv);
    ~OrlixApp() override;

    CommandLineArgs args;
    QStringList openeventfiles;
    bool startupdone = false;
    QSplashScreen* splash = nullptr;
    QTranslator* trans = nullptr;
    ImportThread* thread = nullptr;

    void startup();
    void openMainWindow(const QStringList& docs);
    void openPendingFiles();
    bool event(QEvent* e) override;
    // Exceptions escaping an event handler end here rather than in std::terminate.
    bool notify(QObject* receiver, QEvent* e) override;

    // The exit status the event loop should end with.
    int exitStatus() const { return exitStatus_; }

    // The splash: logo above the name, version and legal notice.
    static QSplashScreen* makeSplash(const QString& versionText);

Q_SIGNALS:
    // Carries an exception raised on another thread to the main thread. The
    // frames text holds per-frame details where the exception had them.
    void signalException(const QString& type, const QString& value, const QString& traceback,
                         const QString& frames = QString());

public Q_SLOTS:
    void slotStartApplication();
    void showException(const QString& type, const QString& value, const QString& traceback,
                       const QString& frames = QString());

private:
    void installSigintHandler();
    void installExceptionHook();
    void runExportMode();
    void runListenMode();
    void modeUnavailable(const QString& message);
    void printStartupErrors();
    void showStartupErrors();
    void installPluginLoading();
    QStringList startupErrors_;
    ExceptHook::Handler previousHook_;
    bool hookInstalled_ = false;
    int exitStatus_ = 0;
    ListenSession* listen_ = nullptr;
};
