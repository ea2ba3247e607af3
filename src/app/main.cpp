#include "app/embedremote.h"
#include "app/launchenv.h"
#include "app/orlixapp.h"
#include "scripting/excepthook.h"
#include "document/sealedevaluator.h"
#include "python/pythonruntime.h"
#include "utils/resources.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // started through the `orlix` launcher: what we start sees the user's environment
    launchenv::restoreEnvironment();

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    if (argc == 2 && std::strcmp(argv[1], "--embed-remote") == 0) {
        const int rc = runEmbedRemote(argc, argv);
        PythonRuntime::stop();
        return rc;
    }

    // Modes that never show a window run without a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        for (int i = 1; i < argc; ++i) {
            const char* a = argv[i];
            if (!std::strcmp(a, "--version") || !std::strcmp(a, "--help") ||
                !std::strcmp(a, "-h") || !std::strncmp(a, "--export", 8) ||
                !std::strcmp(a, "--quiet")) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
                break;
            }
        }
    }

    OrlixApp app(argc, argv);

    QString ver;
    try {
        ver = version();
    } catch (const ResourceError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    OrlixApp::setApplicationVersion(ver);

    const CommandLineResult parsed = parseCommandLine(OrlixApp::arguments(), ver);
    if (parsed.exitCode >= 0) {
        std::fputs(qPrintable(parsed.out), stdout);
        std::fputs(qPrintable(parsed.err), stderr);
        return parsed.exitCode;
    }
    app.args = parsed.args;

    // Documents from the command line are untrusted unless unsafe mode, a
    // question or a trusted folder says otherwise; their expressions then
    // run in the sealed helper, whose start-up (mostly the array library's
    // import) can overlap the program's own instead of following it.
    if (!app.args.docs.isEmpty() && !app.args.unsafeMode)
        sealed::SealedEvaluator::instance().prestart();

    PythonRuntime::start();
    app.startup();
    const int rc = app.exec();
    ExceptHook::uninstallPythonHook();
    PythonRuntime::stop();
    return rc != 0 ? rc : app.exitStatus();
}
