// Saving and loading whole documents beside numpy doing the same with the
// same arrays:
// - text: a 1,000,000-row dataset with symmetric errors, saved and loaded as
//   a text document, beside numpy's savetxt(fmt='%.17g') plus loadtxt of the
//   same two columns (the target: at least 3 times faster);
// - HDF5: 10,000,000 points saved and loaded as an HDF5 document, beside
//   numpy's save plus load of the same array (the target: within twice its
//   time).
// Each benchmark is one save followed by one load; files go to a temporary
// folder.
#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/saving.h"
#include "python/datasetnumpy.h"
#include "python/pythonruntime.h"
#include "scripting/documentloader.h"
#include "widgets/registry.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <random>

namespace py = pybind11;

namespace {

constexpr std::size_t kTextRows = 1'000'000;
constexpr std::size_t kHDF5Points = 10'000'000;

QTemporaryDir& tempDir() {
    static QTemporaryDir dir;
    return dir;
}

QString tempFile(const char* name) {
    return tempDir().filePath(QLatin1String(name));
}

// Normal values with all their digits, as measurements have.
Column randomColumn(std::size_t n, unsigned seed, bool positive) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> dist;
    std::vector<double> v(n);
    for (double& x : v)
        x = positive ? std::fabs(dist(rng)) : dist(rng);
    return Column(std::move(v));
}

std::unique_ptr<Document> documentWith(std::shared_ptr<DatasetBase> ds) {
    auto doc = std::make_unique<Document>();
    doc->makeDefaultDoc();
    doc->setData("x", std::move(ds));
    return doc;
}

void saveAndLoad(benchmark::State& state, Document& doc, const QString& file, const char* mode) {
    for (auto _ : state) {
        saveDocument(doc, file, mode);
        Document back;
        loadDocument(back, file, mode);
        benchmark::DoNotOptimize(back.getData("x").get());
    }
}

void BM_TextDocument1MRowsWithErrors(benchmark::State& state) {
    auto doc = documentWith(std::make_shared<Dataset>(randomColumn(kTextRows, 1, false),
                                                      randomColumn(kTextRows, 2, true)));
    saveAndLoad(state, *doc, tempFile("text.orx"), "orx");
}
BENCHMARK(BM_TextDocument1MRowsWithErrors)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of the above, to see where the time goes.
void BM_TextSaveOnly(benchmark::State& state) {
    auto doc = documentWith(std::make_shared<Dataset>(randomColumn(kTextRows, 1, false),
                                                      randomColumn(kTextRows, 2, true)));
    for (auto _ : state)
        saveDocument(*doc, tempFile("save.orx"), "orx");
}
BENCHMARK(BM_TextSaveOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextLoadOnly(benchmark::State& state) {
    auto doc = documentWith(std::make_shared<Dataset>(randomColumn(kTextRows, 1, false),
                                                      randomColumn(kTextRows, 2, true)));
    saveDocument(*doc, tempFile("load.orx"), "orx");
    for (auto _ : state) {
        Document back;
        loadDocument(back, tempFile("load.orx"), "orx");
        benchmark::DoNotOptimize(back.getData("x").get());
    }
}
BENCHMARK(BM_TextLoadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NumpySavetxtLoadtxt1MRows(benchmark::State& state) {
    const Column a = randomColumn(kTextRows, 1, false), b = randomColumn(kTextRows, 2, true);
    py::module_ np = py::module_::import("numpy");
    py::object cols = np.attr("column_stack")(py::make_tuple(
        py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(a)),
        py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(b))));
    const std::string file = tempFile("numpy.txt").toStdString();
    for (auto _ : state) {
        np.attr("savetxt")(file, cols, py::arg("fmt") = "%.17g");
        benchmark::DoNotOptimize(np.attr("loadtxt")(file).ptr());
    }
}
BENCHMARK(BM_NumpySavetxtLoadtxt1MRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HDF5Document10MPoints(benchmark::State& state) {
    auto doc = documentWith(std::make_shared<Dataset>(randomColumn(kHDF5Points, 3, false)));
    saveAndLoad(state, *doc, tempFile("data.orxh5"), "hdf5");
}
BENCHMARK(BM_HDF5Document10MPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NumpySaveLoad10MPoints(benchmark::State& state) {
    const Column a = randomColumn(kHDF5Points, 3, false);
    py::module_ np = py::module_::import("numpy");
    py::object arr = py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(a));
    const std::string file = tempFile("numpy.npy").toStdString();
    for (auto _ : state) {
        np.attr("save")(file, arr);
        benchmark::DoNotOptimize(np.attr("load")(file).ptr());
    }
}
BENCHMARK(BM_NumpySaveLoad10MPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    PythonRuntime::start();
    registerBuiltinWidgets();
    {
        py::gil_scoped_acquire gil;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    PythonRuntime::stop();
    return 0;
}
