// A whole page with an XY plotter of 1,000,000 points, line and markers:
// drawn into a paint helper (layout, automatic axis ranges, axes, the
// plotter's conversion and recording) and replayed into a 1000x1000
// antialiased image. Target: under 150 ms for both together.
#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "python/pythonruntime.h"
#include "widgets/registry.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// NPoints sets the length of both datasets. Side is the page size given to the paint helper and
// the pixel size of the replay image.
constexpr int NPoints = 1000000;
constexpr int Side = 1000;

struct Page {
    Document doc;
    Page() {
        std::vector<double> x(NPoints), y(NPoints);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 0.05);
        for (int i = 0; i < NPoints; ++i) {
            x[std::size_t(i)] = double(i) / NPoints;
            y[std::size_t(i)] = 0.5 + 0.4 * std::sin(i * 20.0 / NPoints) + noise(rng);
        }
        doc.setData("x", std::make_shared<Dataset>(NDArray(std::move(x))));
        doc.setData("y", std::make_shared<Dataset>(NDArray(std::move(y))));
        Widget* page = WidgetFactory::instance().makeWidget("page", doc.basewidget(), &doc);
        Widget* graph = WidgetFactory::instance().makeWidget("graph", page, &doc);
        // Adds the plotter "xy1" to the graph with a 1.5pt marker size. Its data is the "x" and
        // "y" datasets set above.
        WidgetFactory::instance().makeWidget("xy", graph, &doc, "xy1", true, -1,
                                             {{"markerSize", "1.5pt"}});
    }
    // Paints page 0 into a new helper sized Side by Side. The caller owns the returned recording.
    std::unique_ptr<PaintHelper> record() {
        auto h = std::make_unique<PaintHelper>(&doc, QSizeF(Side, Side));
        doc.paintTo(*h, 0);
        return h;
    }
};

// A function-local static, so all three benchmarks share one document. main builds it before any
// timing starts.
Page& page() {
    static Page p;
    return p;
}

// Each call renders into a fresh white antialiased image. DoNotOptimize on the pixels keeps the
// render from being dropped.
void replay(const PaintHelper& h) {
    QImage img(Side, Side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    h.renderToPainter(p);
    p.end();
    benchmark::DoNotOptimize(img.constBits());
}

// Times drawing and replay together. The two benchmarks below split that cost into its parts.
void BM_DrawAndReplayPage(benchmark::State& state) {
    for (auto _ : state) {
        auto h = page().record();
        replay(*h);
    }
}
// UseRealTime reports wall-clock time rather than the benchmark thread's processor time.
BENCHMARK(BM_DrawAndReplayPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawPage(benchmark::State& state) {
    for (auto _ : state) {
        auto h = page().record();
        benchmark::DoNotOptimize(h.get());
    }
}
BENCHMARK(BM_DrawPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayPage(benchmark::State& state) {
    // One recording is made outside the loop, so only replay is timed.
    const auto h = page().record();
    for (auto _ : state)
        replay(*h);
}
BENCHMARK(BM_ReplayPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PythonRuntime::start();
    registerBuiltinWidgets();
    benchmark::Initialize(&argc, argv);
    // Unknown arguments stop the run with exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    page();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PythonRuntime::stop();
    return 0;
}
