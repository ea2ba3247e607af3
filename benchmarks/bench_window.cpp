// The main window's responsiveness, timed as a user sees it:
//  1. from main() of a fresh process to a window showing a saved document's
//     page (interpreter start, loading, drawing and rendering included), and
//     the whole run of that process as seen from outside, exit included;
//  2. on a page with 1,000,000 points, from a setting change to the new
//     picture on screen, while a 1 ms timer on the main thread records how
//     late it fires: its worst lateness is the longest the event loop was
//     blocked meanwhile.
// Targets: under 1 s for (1), under 100 ms and no block over 20 ms for (2).
// Runs offscreen unless a display is asked for: bench_window [--display]
// [--change-only] (the second part alone, e.g. under a profiler) [--eager]
// (the plotters' work per point done while the document draws, to compare)
#include "document/document.h"
#include "document/operations.h"
#include "document/saving.h"
#include "document/sealedevaluator.h"
#include "python/pythonruntime.h"
#include "scripting/importcommands.h"
#include "setting/preferences.h"
#include "setting/setting.h"
#include "widgets/registry.h"
#include "windows/consolewindow.h"
#include "windows/mainwindow.h"
#include "windows/plotwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

QElapsedTimer g_clock; // started first thing in main

bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (t.elapsed() > timeoutMs) return false;
    }
    return true;
}

// Fires every millisecond and keeps the worst delay past its due time.
class LatenessProbe : public QObject {
public:
    LatenessProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worst_ = std::max(worst_, now - last_ - 1000000);
            last_ = now;
        });
    }
    void start() {
        worst_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // the worst lateness in ms, counting the time since the last tick too
    double stop() {
        timer_.stop();
        worst_ = std::max(worst_, clock_.nsecsElapsed() - last_ - 1000000);
        return worst_ / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

// processor time of the calling thread
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool pageShown(PlotWindow* plot) {
    return plot->pendingJobs() == 0 && !plot->shownImage().isNull();
}

} // namespace

int main(int argc, char** argv) {
    g_clock.start();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    bool display = false, changeOnly = false;
    QString openOnly; // --open FILE: time start-up with that file and stop
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--display") == 0) display = true;
        if (std::strcmp(argv[i], "--change-only") == 0) changeOnly = true;
        if (std::strcmp(argv[i], "--eager") == 0) PointPlotter::setDeferredDrawing(false);
        if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) openOnly = QString::fromLocal8Bit(argv[++i]);
    }
    if (!display) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ORLIX_RESOURCE_DIR"))
        qputenv("ORLIX_RESOURCE_DIR", ORLIX_SOURCE_RESOURCES);
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path());

    QApplication app(argc, argv);
    auto db = std::make_unique<SettingDB>([&tmp] {
        return std::make_unique<QSettings>(tmp.filePath(QStringLiteral("prefs.ini")),
                                           QSettings::IniFormat);
    });
    db->readSettings();
    setSettingDB(std::move(db));
    // a returning user: the first-run tutorial offer was made long ago
    settingdb().set(QStringLiteral("ask_tutorial"), Value(true));
    registerBuiltinWidgets();
    registerStandardImportCommands();
    sealed::SealedEvaluator::instance().setProgram(QStringLiteral(ORLIX_SEALED_BINARY));

    // 1. start-up, in a process of its own: from its start to the opened
    // document's page on screen
    if (!openOnly.isEmpty()) {
        // a question would wait for a person: say what it was and stop
        MainWindowPrompts::instance().question =
            [](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
               QMessageBox::StandardButtons, QMessageBox::StandardButton) -> QMessageBox::StandardButton {
            std::fprintf(stderr, "unexpected question: %s: %s\n", qPrintable(title), qPrintable(text));
            std::exit(2);
        };
        MainWindow* w = MainWindow::CreateWindow(openOnly);
        w->show();
        if (!waitFor([&] { return pageShown(w->plot()); }, 10000)) {
            std::fprintf(stderr, "page never shown\n");
            return 1;
        }
        std::printf("start to page shown:            %8.1f ms   (target < 1000 ms)\n",
                    g_clock.nsecsElapsed() / 1e6);
        w->document()->setModified(false);
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PythonRuntime::stop();
        return 0;
    }

    // the document to open: one graph of a small dataset
    const QString file = tmp.filePath(QStringLiteral("start.orx"));
    MainWindow* w = MainWindow::CreateWindow();
    for (const char* line :
         {"SetData('x', [1, 2, 3, 4, 5])", "SetData('y', [1, 4, 2, 5, 3])",
          "Add('xy', widget='/page1/graph1', name='xy1', xData='x', yData='y')"})
        w->console()->enterLine(QString::fromUtf8(line));
    saveDocument(*w->document(), file);
    if (!QFileInfo::exists(file)) {
        std::fprintf(stderr, "could not save the start-up document\n");
        return 1;
    }
    for (int run = 0; run < (changeOnly ? 0 : 3); ++run) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("--open"), file};
        if (display) args.prepend(QStringLiteral("--display"));
        QElapsedTimer whole;
        whole.start();
        p.start(QCoreApplication::applicationFilePath(), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::fprintf(stderr, "start-up run failed\n");
            return 1;
        }
        std::printf("%s", p.readAllStandardOutput().constData());
        std::printf("  whole run including exit:     %8.1f ms\n", whole.nsecsElapsed() / 1e6);
    }
    w->show();

    // 2. a million points; then the plot line's colour changes back and forth
    for (const char* line :
         {"import numpy", "SetData('bx', numpy.linspace(0, 100, 1000000))",
          "SetData('by', numpy.sin(numpy.linspace(0, 100, 1000000)) + "
          "numpy.random.default_rng(1).normal(0, 0.1, 1000000))",
          "Add('xy', widget='/page1/graph1', name='big', xData='bx', yData='by', marker='none')"})
        w->console()->enterLine(QString::fromUtf8(line));
    PlotWindow* plot = w->plot();
    plot->checkPlotUpdate();
    if (!waitFor([&] { return plot->pendingJobs() == 0; })) return 1;
    Document* doc = w->document();
    Setting* color = doc->resolveSettingPath(nullptr, QStringLiteral("/page1/graph1/big/PlotLine/color"));
    if (!color) {
        std::fprintf(stderr, "no line colour setting\n");
        return 1;
    }
    LatenessProbe probe;
    std::vector<double> shown, blocked, work;
    const char* colors[] = {"red", "blue"};
    for (int i = 0; i < 10; ++i) {
        probe.start();
        // let the probe settle into its rhythm
        waitFor([] { return false; }, 20);
        QElapsedTimer t;
        t.start();
        // the picture is in place when the render control reports a job done
        bool changed = false, drawn = false;
        const auto conn = QObject::connect(plot, &PlotWindow::sigQueueChange, [&](int delta) {
            if (changed && delta < 0) drawn = true;
        });
        // the change as the property editor makes it, on the next event
        QTimer::singleShot(0, [&] {
            t.restart();
            const double cpu0 = threadCpuMs();
            changed = true;
            doc->applyOperation(std::make_unique<OperationSettingSet>(color, Value(colors[i % 2])));
            plot->checkPlotUpdate();
            work.push_back(threadCpuMs() - cpu0);
        });
        const bool ok = waitFor([&] { return drawn; }, 10000);
        QObject::disconnect(conn);
        if (!ok) {
            std::fprintf(stderr, "the change drew no new picture\n");
            return 1;
        }
        shown.push_back(t.nsecsElapsed() / 1e6);
        // keep probing a little past the picture to see late effects
        waitFor([] { return false; }, 20);
        blocked.push_back(probe.stop());
    }
    std::sort(shown.begin(), shown.end());
    std::sort(blocked.begin(), blocked.end());
    std::printf("setting change to new picture:  median %6.1f ms, worst %6.1f ms   (target < 100 ms)\n",
                shown[shown.size() / 2], shown.back());
    std::printf("main thread blocked meanwhile:  median %6.1f ms, worst %6.1f ms   (target <= 20 ms)\n",
                blocked[blocked.size() / 2], blocked.back());
    // the main thread's own work for the change, in processor time: what the
    // blocking comes to on an idle machine
    std::sort(work.begin(), work.end());
    std::printf("  main-thread work of the change: median %6.1f ms, worst %6.1f ms   (processor time)\n",
                work[work.size() / 2], work.back());

    doc->setModified(false);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PythonRuntime::stop();
    return 0;
}
