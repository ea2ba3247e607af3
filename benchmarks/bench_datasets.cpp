// Memory of a large 1D dataset with symmetric errors, and the cost of handing
// columns to numpy and back, which must not grow with the number of points.
// Peer: numpy's own view of an array (a[:]) for the hand-over.
#include "datasets/dataset1d.h"
#include "python/datasetnumpy.h"
#include "python/pythonruntime.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>

namespace py = pybind11;

namespace {

constexpr std::size_t kBig = 10'000'000;

// Heap in use, including the large blocks malloc maps on its own.
double heapBytes() {
    const struct mallinfo2 mi = mallinfo2();
    return double(mi.uordblks) + double(mi.hblkhd);
}

// Resident set size from /proc/self/statm.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * 4096.0;
}

void BM_Dataset10MSymmetricErrorsMemory(benchmark::State& state) {
    const double arrays = 2.0 * kBig * sizeof(double);
    for (auto _ : state) {
        const double heap0 = heapBytes(), rss0 = residentBytes();
        std::vector<double> data(kBig), serr(kBig);
        for (std::size_t i = 0; i < kBig; ++i) {
            data[i] = double(i);
            serr[i] = 0.5;
        }
        auto ds = std::make_shared<Dataset>(Column(std::move(data)), Column(std::move(serr)));
        benchmark::DoNotOptimize(ds->description());
        state.counters["MB_in_use"] = (heapBytes() - heap0) / 1e6;
        state.counters["bytes_beyond_arrays"] = heapBytes() - heap0 - arrays;
        state.counters["MB_resident"] = (residentBytes() - rss0) / 1e6;
    }
    state.counters["MB_two_arrays"] = arrays / 1e6;
}
BENCHMARK(BM_Dataset10MSymmetricErrorsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Datasets made from numpy results adopt the arrays rather than copy them.
void BM_Dataset10MFromNumpyMemory(benchmark::State& state) {
    py::module_ np = py::module_::import("numpy");
    for (auto _ : state) {
        py::object data = np.attr("arange")(double(kBig));
        py::object serr = np.attr("full")(kBig, 0.5);
        const double heap0 = heapBytes();
        auto ds = std::make_shared<Dataset>(datasetnumpy::arrayFromNumpy(data.ptr()),
                                            datasetnumpy::arrayFromNumpy(serr.ptr()));
        state.counters["bytes_added"] = heapBytes() - heap0;
        ds.reset();
    }
}
BENCHMARK(BM_Dataset10MFromNumpyMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ColumnToNumpy(benchmark::State& state) {
    const Dataset ds(Column(std::size_t(state.range(0)), 1.0),
                     Column(std::size_t(state.range(0)), 0.1));
    for (auto _ : state) {
        PyObject* view = datasetnumpy::columnToNumpy(ds.data(), false);
        benchmark::DoNotOptimize(view);
        Py_DECREF(view);
    }
}
BENCHMARK(BM_ColumnToNumpy)->Arg(1000)->Arg(int(kBig));

void BM_ColumnFromNumpy(benchmark::State& state) {
    py::object arr = py::module_::import("numpy").attr("ones")(state.range(0));
    for (auto _ : state) {
        Column c = datasetnumpy::columnFromNumpy(arr.ptr());
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_ColumnFromNumpy)->Arg(1000)->Arg(int(kBig));

// The peer: numpy making a view of one of its own arrays.
void BM_NumpyOwnView(benchmark::State& state) {
    py::object arr = py::module_::import("numpy").attr("ones")(state.range(0));
    py::object all = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
    for (auto _ : state) {
        PyObject* view = PyObject_GetItem(arr.ptr(), all.ptr());
        benchmark::DoNotOptimize(view);
        Py_DECREF(view);
    }
}
BENCHMARK(BM_NumpyOwnView)->Arg(1000)->Arg(int(kBig));

} // namespace

int main(int argc, char** argv) {
    PythonRuntime::start();
    {
        // the benchmarks work on Python objects throughout
        py::gil_scoped_acquire gil;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    PythonRuntime::stop();
    return 0;
}
