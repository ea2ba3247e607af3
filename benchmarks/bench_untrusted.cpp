// The whole cost of distrust: x*2 + sin(y) over two 1-million-point datasets
// as a linked expression dataset of an untrusted document (evaluated in the
// sealed helper, where sin is the wrapped, checked function) and of a
// trusted one (in-process), against the same expression run directly in the
// interpreter with numpy's own sin (the peer). The ratio untrusted/numpy is
// the one to watch (target: at most 2).
#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/sealedevaluator.h"
#include "document/evaluate.h"
#include "python/datasetnumpy.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterface.h"
#include "widgets/registry.h"

#include <QApplication>

#include <pybind11/pybind11.h>

#include <benchmark/benchmark.h>

#include "exprpeer.h"

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <vector>
#include <algorithm>
#include <chrono>

namespace py = pybind11;

namespace {

using exprbench::kExpr;
using exprbench::kPoints;
using exprbench::NumpyPeer;

// A document with x, y and the linked expression dataset e.
struct Fixture {
    explicit Fixture(bool trusted) {
        doc.evaluate()->setSecurity(trusted);
        exprbench::addXY(doc);
        CommandInterface ci(&doc);
        ci.SetDataExpression("e", kExpr, {}, {}, {}, true);
        e = dynamic_cast<const Dataset1DBase*>(doc.getData("e").get());
    }
    // Evaluated again after a change that touches nothing it uses.
    const double* evaluate() {
        doc.setModified(true);
        return e->data().data();
    }
    Document doc;
    const Dataset1DBase* e = nullptr;
};

std::unique_ptr<Fixture> g_untrusted, g_trusted;

Fixture& untrusted() {
    if (!g_untrusted) g_untrusted = std::make_unique<Fixture>(false);
    return *g_untrusted;
}

Fixture& trusted() {
    if (!g_trusted) g_trusted = std::make_unique<Fixture>(true);
    return *g_trusted;
}

void BM_UntrustedDataset(benchmark::State& state) {
    Fixture& f = untrusted();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.evaluate());
    if (f.e->data().size() != kPoints) state.SkipWithError("expression failed");
}
BENCHMARK(BM_UntrustedDataset)->Unit(benchmark::kMillisecond);

void BM_TrustedDataset(benchmark::State& state) {
    Fixture& f = trusted();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.evaluate());
    if (f.e->data().size() != kPoints) state.SkipWithError("expression failed");
}
BENCHMARK(BM_TrustedDataset)->Unit(benchmark::kMillisecond);

void BM_NumpyDirect(benchmark::State& state) {
    NumpyPeer peer(untrusted().doc);
    for (auto _ : state) {
        py::object r = peer.run();
        benchmark::DoNotOptimize(r.ptr());
    }
}
BENCHMARK(BM_NumpyDirect)->Unit(benchmark::kMillisecond);

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The three interleaved, so that they share the machine's state; reports
// the ratios of the documents' times to numpy's. Wall time, since the
// untrusted document's work is done in the sealed helper, not this thread;
// the median of the runs, since the machine is shared.
void BM_UntrustedOverNumpy(benchmark::State& state) {
    Fixture& u = untrusted();
    Fixture& t = trusted();
    NumpyPeer peer(untrusted().doc);
    std::vector<double> tu, tt, tn;
    py::object kept; // the previous result, as a dataset keeps its values
    for (auto _ : state) {
        const double t0 = wallSeconds();
        benchmark::DoNotOptimize(u.evaluate());
        const double t1 = wallSeconds();
        benchmark::DoNotOptimize(t.evaluate());
        const double t2 = wallSeconds();
        py::object r = peer.run();
        benchmark::DoNotOptimize(r.ptr());
        kept = std::move(r);
        const double t3 = wallSeconds();
        tu.push_back(t1 - t0);
        tt.push_back(t2 - t1);
        tn.push_back(t3 - t2);
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double mu = median(tu), mt = median(tt), mn = median(tn);
    state.counters["untrusted_ms"] = mu * 1e3;
    state.counters["trusted_ms"] = mt * 1e3;
    state.counters["numpy_ms"] = mn * 1e3;
    state.counters["ratio"] = mu / mn;
    state.counters["ratio_trusted"] = mt / mn;
}
BENCHMARK(BM_UntrustedOverNumpy)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

int main(int argc, char** argv) {
    // Freed 8 MB arrays stay mapped for reuse, so that page faults do not
    // swing the times from run to run (as in bench_exprdatasets).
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
        g_untrusted.reset();
        g_trusted.reset();
    }
    sealed::SealedEvaluator::instance().stop();
    PythonRuntime::stop();
    return 0;
}
