// An expression dataset over two 1-million-point datasets: the cost of
// computing x*2 + sin(y) through the document's environment against the
// same numpy expression run directly in the interpreter (the peer), the
// cost of a repeat read while the document is unchanged, and the hand-over
// of the values to numpy.
#include "datasets/dataset1d.h"
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "derived/exprdatasets.h"
#include "python/datasetnumpy.h"
#include "python/pythonruntime.h"

#include "widgets/registry.h"

#include <QApplication>

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include "exprpeer.h"

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>

namespace py = pybind11;

namespace {

using exprbench::kExpr;
using exprbench::kPoints;
using exprbench::NumpyPeer;

// One document with x, y and the linked expression dataset e, made once.
struct Fixture {
    Fixture() {
        exprbench::addXY(doc);
        // the program's own evaluation: untrusted documents evaluate in the
        // sealed helper, measured by bench_sealed
        doc.evaluate()->setSecurity(true);
        CommandInterface ci(&doc);
        ci.SetDataExpression("e", kExpr, {}, {}, {}, true);
        e = dynamic_cast<const Dataset1DBase*>(doc.getData("e").get());
    }
    Document doc;
    const Dataset1DBase* e = nullptr;
};

std::unique_ptr<Fixture> g_fixture;

Fixture& fixture() {
    if (!g_fixture) g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// A change of the document that touches nothing the expression uses.
void touch(Document& doc) {
    doc.setModified(true);
}

void BM_ExprEvaluatedAfterChange(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t evaluations = 0;
    // held, so that a new evaluation cannot get the same memory back
    Column last;
    for (auto _ : state) {
        touch(f.doc);
        const Column c = f.e->data();
        benchmark::DoNotOptimize(c.data());
        evaluations += !c.sameBuffer(last);
        last = c;
    }
    if (f.e->data().size() != kPoints) state.SkipWithError("expression failed");
    state.counters["reevaluated_per_change"] = double(evaluations) / double(state.iterations());
}
BENCHMARK(BM_ExprEvaluatedAfterChange)->Unit(benchmark::kMillisecond);

void BM_NumpyDirect(benchmark::State& state) {
    NumpyPeer peer(fixture().doc);
    for (auto _ : state) {
        py::object r = peer.run();
        benchmark::DoNotOptimize(r.ptr());
    }
}
BENCHMARK(BM_NumpyDirect)->Unit(benchmark::kMillisecond);

// CPU time of this thread: the machine may be shared, and wall time then
// measures the neighbours as much as the code.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

long minorFaults() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt;
}

// Both, interleaved so that they share the machine's state; reports the
// ratio of the environment's time to numpy's.
void BM_EnvironmentOverNumpy(benchmark::State& state) {
    Fixture& f = fixture();
    NumpyPeer peer(fixture().doc);
    double env = 0, np = 0;
    long envfaults = 0, npfaults = 0;
    py::object kept; // the previous result, as `e = x*2 + sin(y)` keeps it
    for (auto _ : state) {
        const long f0 = minorFaults();
        const double t0 = threadSeconds();
        touch(f.doc);
        benchmark::DoNotOptimize(f.e->data().data());
        const double t1 = threadSeconds();
        const long f1 = minorFaults();
        py::object r = peer.run();
        benchmark::DoNotOptimize(r.ptr());
        kept = std::move(r);
        const double t2 = threadSeconds();
        const long f2 = minorFaults();
        env += t1 - t0;
        np += t2 - t1;
        envfaults += f1 - f0;
        npfaults += f2 - f1;
    }
    state.counters["env_faults"] = double(envfaults) / double(state.iterations());
    state.counters["numpy_faults"] = double(npfaults) / double(state.iterations());
    const double n = double(state.iterations());
    state.counters["env_cpu_ms"] = env * 1e3 / n;
    state.counters["numpy_cpu_ms"] = np * 1e3 / n;
    state.counters["ratio"] = env / np;
}
BENCHMARK(BM_EnvironmentOverNumpy)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_ExprCachedRepeat(benchmark::State& state) {
    Fixture& f = fixture();
    const Column first = f.e->data();
    std::size_t evaluations = 0;
    for (auto _ : state) {
        const Column c = f.e->data();
        benchmark::DoNotOptimize(c.data());
        evaluations += !c.sameBuffer(first);
    }
    state.counters["reevaluations"] = double(evaluations);
}
BENCHMARK(BM_ExprCachedRepeat);

// The cached values handed to numpy: a view of the column, whatever its size.
void BM_ExprValuesToNumpy(benchmark::State& state) {
    Fixture& f = fixture();
    const double* stored = f.e->data().data();
    std::size_t copies = 0;
    for (auto _ : state) {
        PyObject* view = datasetnumpy::columnToNumpy(f.e->data());
        copies += py::reinterpret_borrow<py::array>(view).data() != stored;
        Py_DECREF(view);
    }
    state.counters["copies"] = double(copies);
}
BENCHMARK(BM_ExprValuesToNumpy);

} // namespace

int main(int argc, char** argv) {
    // Freed 8 MB arrays stay mapped for reuse: glibc otherwise returns some
    // of them to the kernel, depending on the order of frees, and faulting
    // them back in swings either side by half its time from run to run.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBuiltinWidgets();
    PythonRuntime::start();
    {
        // the peers work on Python objects throughout
        py::gil_scoped_acquire gil;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_fixture.reset();
    }
    PythonRuntime::stop();
    return 0;
}
