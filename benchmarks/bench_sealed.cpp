// The sealed evaluator's cost: x*2 + sin(y) over two 1-million-point
// datasets of an untrusted document, evaluated in the helper process (the
// columns go there and the result comes back through shared memory),
// against the same numpy expression run directly in the program (the peer)
// and against the program's own evaluation for a trusted document. Wall
// time, since the work happens in another process; the target is a ratio
// of at most 2 to the peer.
#include "datasets/dataset1d.h"
#include "document/datasetexpression.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/sealedevaluator.h"
#include "python/datasetnumpy.h"
#include "python/pythonruntime.h"
#include "widgets/registry.h"

#include <QApplication>

#include <pybind11/pybind11.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include "exprpeer.h"

#include <malloc.h>
#include <memory>

namespace py = pybind11;

namespace {

using exprbench::kExpr;
using exprbench::kPoints;
using exprbench::NumpyPeer;

struct Fixture {
    Fixture() {
        exprbench::addXY(untrusted);
        exprbench::addXY(trusted);
        trusted.evaluate()->setSecurity(true);
    }
    Document untrusted, trusted;
};

std::unique_ptr<Fixture> g_fixture;

Fixture& fixture() {
    if (!g_fixture) g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// Uncached: the free function evaluates on every call.
Column evaluate(Document& doc) {
    const auto ds = evalDatasetExpression(&doc, QString::fromUtf8(kExpr));
    return ds ? std::get<Column>(ds->columnValues(QStringLiteral("data"))) : Column();
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_Sealed(benchmark::State& state) {
    Fixture& f = fixture();
    evaluate(f.untrusted); // the helper's start is not part of an evaluation
    for (auto _ : state) {
        const Column c = evaluate(f.untrusted);
        benchmark::DoNotOptimize(c.data());
        if (c.size() != kPoints) state.SkipWithError("sealed evaluation failed");
    }
}
BENCHMARK(BM_Sealed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NumpyDirect(benchmark::State& state) {
    NumpyPeer peer(fixture().trusted);
    for (auto _ : state) {
        py::object r = peer.run();
        benchmark::DoNotOptimize(r.ptr());
    }
}
BENCHMARK(BM_NumpyDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// All three interleaved so that they share the machine's state; reports the
// sealed time over numpy's and over the program's own evaluation.
void BM_SealedOverNumpy(benchmark::State& state) {
    Fixture& f = fixture();
    NumpyPeer peer(f.trusted);
    double sealedT = 0, numpyT = 0, inProcessT = 0;
    py::object kept; // the previous result, as a stored dataset keeps it
    Column keptSealed, keptInProcess;
    for (auto _ : state) {
        const double t0 = now();
        keptSealed = evaluate(f.untrusted);
        const double t1 = now();
        kept = peer.run();
        const double t2 = now();
        keptInProcess = evaluate(f.trusted);
        const double t3 = now();
        sealedT += t1 - t0;
        numpyT += t2 - t1;
        inProcessT += t3 - t2;
        if (keptSealed.size() != kPoints) state.SkipWithError("sealed evaluation failed");
    }
    const double n = double(state.iterations());
    state.counters["sealed_ms"] = sealedT * 1e3 / n;
    state.counters["numpy_ms"] = numpyT * 1e3 / n;
    state.counters["in_process_ms"] = inProcessT * 1e3 / n;
    state.counters["ratio"] = sealedT / numpyT;
    state.counters["ratio_in_process"] = sealedT / inProcessT;
}
BENCHMARK(BM_SealedOverNumpy)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // as in bench_exprdatasets: freed 8 MB arrays stay mapped for reuse
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBuiltinWidgets();
    sealed::SealedEvaluator::instance().setProgram(QStringLiteral(ORLIX_SEALED_BINARY));
    PythonRuntime::start();
    {
        py::gil_scoped_acquire gil;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_fixture.reset();
    }
    sealed::SealedEvaluator::instance().stop();
    PythonRuntime::stop();
    return 0;
}
