// The drawing work of the image and contour plotters inside one process,
// apart from start-up, data making and file writing that the whole-process
// comparison (image_peers.py) also times: a page with a 4000x4000 image,
// and one with ten levels of lines and filled bands of a 500x500 grid,
// each drawn into a paint helper and replayed into an 800x600 image; and
// the contour tracer alone on the 500x500 grid.
#include "datasets/dataset2d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/contour.h"
#include "python/pythonruntime.h"
#include "widgets/registry.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

std::vector<double> field(int side) {
    std::vector<double> v(std::size_t(side) * side);
    const double s = side / 12.0;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            v[std::size_t(r) * side + c] = std::sin(c / s) * std::cos(r / s);
    return v;
}

struct Page {
    Document doc;
    Page(const char* type, int side) {
        doc.setData("z", std::make_shared<Dataset2D>(
                             NDArray(Column(field(side)), {std::size_t(side), std::size_t(side)})));
        Widget* page = WidgetFactory::instance().makeWidget("page", doc.basewidget(), &doc);
        Widget* graph = WidgetFactory::instance().makeWidget("graph", page, &doc);
        Widget* w = WidgetFactory::instance().makeWidget(type, graph, &doc, "plot");
        w->settings->setValue("data", "z");
        if (QLatin1String(type) == QLatin1String("contour")) {
            w->settings->setValue("numLevels", 10);
            w->settings->group("Fills")->setValue(
                "fills", Value::list({Value::tuple({Value("solid"), Value("red"), Value(false)}),
                                      Value::tuple({Value("solid"), Value("blue"), Value(false)})}));
        } else {
            w->settings->setValue("colorMap", "viridis");
        }
    }
    void drawAndReplay() {
        doc.setModified(); // no traced lines kept from the last round
        PaintHelper h(&doc, QSizeF(800, 600));
        doc.paintTo(h, 0);
        QImage img(800, 600, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        h.renderToPainter(p);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
};

void BM_Image4000(benchmark::State& state) {
    static Page page("image", 4000);
    for (auto _ : state)
        page.drawAndReplay();
}
BENCHMARK(BM_Image4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Contour500(benchmark::State& state) {
    static Page page("contour", 500);
    for (auto _ : state)
        page.drawAndReplay();
}
BENCHMARK(BM_Contour500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TraceLinesAndBands500(benchmark::State& state) {
    const int side = 500;
    const std::vector<double> z = field(side);
    std::vector<double> x(side);
    for (int i = 0; i < side; ++i)
        x[std::size_t(i)] = i;
    std::vector<double> levels;
    for (int i = 0; i < 10; ++i)
        levels.push_back(-1 + 2.0 * i / 9);
    for (auto _ : state) {
        const ContourTracer t{Array1DView(x), Array1DView(x), Array2DView(z.data(), side, side)};
        benchmark::DoNotOptimize(t.traceLines(levels));
        benchmark::DoNotOptimize(t.traceBands(levels));
    }
}
BENCHMARK(BM_TraceLinesAndBands500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PythonRuntime::start();
    registerBuiltinWidgets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PythonRuntime::stop();
    return 0;
}
