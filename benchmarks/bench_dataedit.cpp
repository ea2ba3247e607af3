// Opening the data editor's table on a 10,000,000-row dataset with errors and
// scrolling to its end: the model is made, its size asked and the last
// screenful of cells and row headers read (goal: under 100 ms). The model
// reads the dataset's columns in place, so the cost must not grow with the
// number of rows. Peer: one pass over the column (summing it), the least
// any model that copied or converted the values would pay.
#include "datasets/dataset1d.h"
#include "dialogs/dataeditmodels.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "python/pythonruntime.h"
#include "widgets/registry.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <numeric>

namespace {

constexpr std::size_t kRows = 10'000'000;
constexpr int kScreen = 50; // rows visible at once

Document& bigDocument() {
    static Document* doc = [] {
        auto* d = new Document;
        std::vector<double> v(kRows), e(kRows, 0.5);
        std::iota(v.begin(), v.end(), 0.0);
        d->applyOperation(std::make_unique<OperationDatasetSet>(
            "big", std::make_shared<Dataset>(NDArray(Column(std::move(v))),
                                             NDArray(Column(std::move(e))))));
        d->clearHistory();
        return d;
    }();
    return *doc;
}

void BM_OpenAndScrollToEnd(benchmark::State& state) {
    Document& doc = bigDocument();
    for (auto _ : state) {
        DataEditModel1D model(&doc, "big");
        const int rows = model.rowCount();
        const int cols = model.columnCount();
        qsizetype chars = 0;
        for (int r = rows - kScreen; r < rows; ++r) {
            chars += model.headerData(r, Qt::Vertical).toString().size();
            for (int c = 0; c < cols; ++c)
                chars += model.data(model.index(r, c)).toString().size();
        }
        benchmark::DoNotOptimize(chars);
    }
    state.counters["rows"] = double(kRows);
}
BENCHMARK(BM_OpenAndScrollToEnd)->Unit(benchmark::kMillisecond);

void BM_PeerOnePassOverColumn(benchmark::State& state) {
    auto ds = std::dynamic_pointer_cast<Dataset>(bigDocument().getData("big"));
    for (auto _ : state) {
        const Column c = ds->data();
        benchmark::DoNotOptimize(std::accumulate(c.begin(), c.end(), 0.0));
    }
}
BENCHMARK(BM_PeerOnePassOverColumn)->Unit(benchmark::kMillisecond);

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
