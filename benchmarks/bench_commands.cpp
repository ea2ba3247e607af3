// Cost of a command called from a script: 10,000 Set commands from a loop
// inside one interpreter run (goal: under 20 microseconds each). Beside it,
// the same loop calling an empty function of the language (the cost of the
// loop and the call itself) and the command called straight from C++ (the
// cost of the command's own work), so the binding's share can be read off.
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "python/pythonruntime.h"
#include "widgets/registry.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kCommands = 10000;

struct Setup {
    Setup() : interp(&doc) {
        interp.setFiles([this](const QString& t) { errors += t; },
                        [this](const QString& t) { errors += t; });
        interp.run("Add('page')\nAdd('graph', widget='/page1')");
    }
    Document doc;
    CommandInterpreter interp;
    QString errors;
};

void perCommandCounter(benchmark::State& state) {
    // shown as time per command
    state.counters["per_command"] =
        benchmark::Counter(double(kCommands) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runLoop(benchmark::State& state, const QString& script) {
    Setup s;
    for (auto _ : state)
        s.interp.run(script);
    if (!s.errors.isEmpty()) {
        state.SkipWithError(qPrintable(s.errors));
        return;
    }
    perCommandCounter(state);
}

void BM_SetFromPythonLoop(benchmark::State& state) {
    runLoop(state, QStringLiteral("for i in range(%1):\n"
                                  "    Set('/page1/graph1/x/min', float(i))\n")
                       .arg(kCommands));
}
BENCHMARK(BM_SetFromPythonLoop)->Unit(benchmark::kMillisecond);

void BM_EmptyFunctionFromPythonLoop(benchmark::State& state) {
    runLoop(state, QStringLiteral("def nothing(path, val):\n"
                                  "    pass\n"
                                  "for i in range(%1):\n"
                                  "    nothing('/page1/graph1/x/min', float(i))\n")
                       .arg(kCommands));
}
BENCHMARK(BM_EmptyFunctionFromPythonLoop)->Unit(benchmark::kMillisecond);

void BM_GetFromPythonLoop(benchmark::State& state) {
    runLoop(state, QStringLiteral("for i in range(%1):\n"
                                  "    Get('/page1/graph1/x/min')\n")
                       .arg(kCommands));
}
BENCHMARK(BM_GetFromPythonLoop)->Unit(benchmark::kMillisecond);

void BM_SetFromCpp(benchmark::State& state) {
    Setup s;
    CommandInterface& ci = *s.interp.interface();
    for (auto _ : state) {
        DocSuspend suspend(s.doc);
        for (int i = 0; i < kCommands; ++i)
            ci.Set(QStringLiteral("/page1/graph1/x/min"), Value(double(i)));
    }
    perCommandCounter(state);
}
BENCHMARK(BM_SetFromCpp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PythonRuntime::start();
    registerBuiltinWidgets();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PythonRuntime::stop();
    return 0;
}
