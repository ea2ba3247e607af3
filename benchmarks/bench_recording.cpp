// Recording a page against replaying it: a page whose graph holds a plotter
// of a 1,000,000-point line with markers is drawn into a paint helper (the
// document's part: layout, automatic ranges, the recording), then the
// finished helper is played into a 1000x1000 antialiased image. Prints the
// ratio of the two CPU times and the bytes the recording holds beyond the
// shared coordinate arrays, set against the arrays' own size.
//
// BM_RecordPage hands the recording page coordinates made once, so it times
// the drawing pass itself; BM_RecordPageConverting turns the values into
// page coordinates at every drawing, as a plotter without a cache would, and
// shows what that conversion (two fresh 8 MB arrays) adds.
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/recordingdevice.h"
#include "python/pythonruntime.h"
#include "widgets/graph.h"
#include "widgets/plotterinterface.h"
#include "widgets/registry.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int NPoints = 1000000;
constexpr int Side = 1000;

// The values a plotter would take from its datasets' columns.
struct Data {
    std::shared_ptr<std::vector<double>> x, y;
    Data() {
        x = std::make_shared<std::vector<double>>(NPoints);
        y = std::make_shared<std::vector<double>>(NPoints);
        // A fixed seed of 7 makes every run draw the same noisy curve, so times and byte counts
        // compare between runs.
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 0.05);
        // x runs evenly from 0 to just under 1; y is a sine of amplitude 0.4 around 0.5 with noise
        // of standard deviation 0.05, so a few points can fall outside 0..1 and are left to the
        // clipping in draw.
        for (int i = 0; i < NPoints; ++i) {
            (*x)[std::size_t(i)] = double(i) / NPoints;
            (*y)[std::size_t(i)] = 0.5 + 0.4 * std::sin(i * 20.0 / NPoints) + noise(rng);
        }
    }
};

// Built on first call; main calls it before the benchmarks run, so filling 2,000,000 values is
// never timed.
const Data& data() {
    static const Data d;
    return d;
}

// Declared here because the constructor below needs the type, while its definition follows the
// class.
const WidgetType& linePlotterType();

// A line with markers over the graph's bounds: values from 0 to 1 on both
// axes, turned into page coordinates at each drawing as a plotter does.
class LinePlotter : public Widget, public PlotterInterface {
public:
    LinePlotter(Widget* parent, const QString& name) : Widget(linePlotterType(), parent, name) {}

    QStringList getAxesNames() const override { return {QStringLiteral("x"), QStringLiteral("y")}; }
    Axis* lookupAxis(const QString& n) const override {
        // dynamic_cast gives null if the widget found under that name is not an Axis.
        return dynamic_cast<Axis*>(findAxesUpwards(parent, {n}, false).at(n));
    }
    std::vector<std::pair<QString, QString>> affectsAxisRange() const override {
        return {{QStringLiteral("x"), QStringLiteral("sx")},
                {QStringLiteral("y"), QStringLiteral("sy")}};
    }
    std::vector<std::pair<QString, QString>> requiresAxisRange() const override { return {}; }
    // Only widens the range, never narrows it: an incoming [0.2, 0.8] becomes [0, 1], while [-1,
    // 2] stays. The axis is ignored, so both axes get the 0..1 that convert maps onto the bounds.
    void getRange(Axis*, const QString&, AxisRange& range) const override {
        range[0] = std::min(range[0], 0.0);
        range[1] = std::max(range[1], 1.0);
    }
    void setupAutoColor(PaintHelper& helper) override { helper.autoColorIndex({this, 0}); }

    QRectF draw(const QRectF& bounds, PaintHelper& helper, const QRectF&) override {
        // The first drawing finds sx_ empty and converts; later drawings with equal bounds reuse
        // the arrays; convertEachTime forces two fresh 8 MB arrays every time.
        if (convertEachTime || bounds != convertedFor_ || sx_.empty()) convert(bounds);
        // Local copies keep the arrays alive for this drawing even when the members are cleared on
        // the next line.
        const SharedArray sx = sx_, sy = sy_;
        // In converting mode the plotter drops its own references, so nothing is cached from one
        // drawing to the next.
        if (convertEachTime) sx_ = sy_ = SharedArray();
        PainterScope p(helper.painter(this, bounds, bounds));
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(QColor(0, 0, 120), 1));
        drawClippedPolylineArrays(*p, bounds, sx, sy);
        p->setPen(QPen(QColor(0, 0, 120), 0.5));
        p->setBrush(QColor(255, 80, 0));
        // A single circle of radius 1.5 centred on the origin serves as the marker shape for every
        // point.
        QPainterPath circle;
        circle.addEllipse(QPointF(), 1.5, 1.5);
        drawMarkerArrays(*p, circle, sx, sy, SharedArray(), &bounds);
        return bounds;
    }

    // Set by recordPage for the converting benchmark and reset when it ends.
    bool convertEachTime = false;

private:
    // Maps 0..1 onto the bounds, with y measured up from the bottom edge because page y grows
    // downward. With left 100, width 800, bottom 900 and height 800, the point (0.5, 0.25) lands
    // at (500, 700).
    void convert(const QRectF& bounds) {
        const auto& d = data();
        std::shared_ptr<double[]> px(new double[NPoints]), py(new double[NPoints]);
        const double x0 = bounds.left(), w = bounds.width();
        const double y0 = bounds.bottom(), h = bounds.height();
        for (int i = 0; i < NPoints; ++i) {
            px[i] = x0 + (*d.x)[std::size_t(i)] * w;
            py[i] = y0 - (*d.y)[std::size_t(i)] * h;
        }
        sx_ = SharedArray(px, Array1DView(px.get(), NPoints));
        sy_ = SharedArray(py, Array1DView(py.get(), NPoints));
        // Stored so that the next draw can tell whether the cached arrays still fit its bounds.
        convertedFor_ = bounds;
    }
    SharedArray sx_, sy_;
    QRectF convertedFor_;
};

const WidgetType& linePlotterType() {
    // Built once; a plotter that may sit only under a graph and has no settings beyond the base
    // widget's.
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("benchline");
        w.base = &Widget::baseType();
        w.isplotter = true;
        w.allowedParents = QStringList{QStringLiteral("graph")};
        w.addSettings = Widget::baseType().addSettings;
        return w;
    }();
    return t;
}

struct Page {
    Document doc;
    LinePlotter* plotter = nullptr;
    Page() {
        Widget* page = WidgetFactory::instance().makeWidget("page", doc.basewidget(), &doc);
        Widget* graph = WidgetFactory::instance().makeWidget("graph", page, &doc);
        auto p = std::make_unique<LinePlotter>(graph, QStringLiteral("line1"));
        // The plotter is made directly rather than by the factory, so its document is set by hand
        // before it joins the graph.
        p->document = &doc;
        plotter = static_cast<LinePlotter*>(graph->addChild(std::move(p)));
    }
    // Each call makes a fresh Side x Side helper and paints page 0 into it.
    std::unique_ptr<PaintHelper> record() {
        auto h = std::make_unique<PaintHelper>(&doc, QSizeF(Side, Side));
        doc.paintTo(*h, 0);
        return h;
    }
};

Page& page() {
    static Page p;
    return p;
}

// Walks the tree of draw states with an explicit stack, adding each state's own record bytes plus
// the size of the DrawState itself.
std::size_t recordingBytes(const DrawState* s) {
    std::size_t n = 0;
    std::vector<const DrawState*> todo{s};
    while (!todo.empty()) {
        const DrawState* st = todo.back();
        todo.pop_back();
        n += st->record->ownBytes() + sizeof(DrawState);
        todo.insert(todo.end(), st->children.begin(), st->children.end());
    }
    return n;
}

// Filled in by Reporter and read by main; a value left at zero makes main skip the matching line.
double g_recordCpu = 0, g_convertingCpu = 0, g_replayCpu = 0;
std::size_t g_bytes = 0;

// Only record() is timed; counting the bytes and freeing the helper happen while timing is paused,
// and g_bytes keeps the last iteration's count.
void recordPage(benchmark::State& state, bool convert) {
    page().plotter->convertEachTime = convert;
    for (auto _ : state) {
        auto h = page().record();
        benchmark::DoNotOptimize(h.get());
        state.PauseTiming();
        g_bytes = recordingBytes(h->rootstate());
        h.reset();
        state.ResumeTiming();
    }
    // Restored so that the replay benchmark records with cached page coordinates.
    page().plotter->convertEachTime = false;
}
void BM_RecordPage(benchmark::State& state) {
    recordPage(state, false);
}
BENCHMARK(BM_RecordPage)->Unit(benchmark::kMillisecond);
void BM_RecordPageConverting(benchmark::State& state) {
    recordPage(state, true);
}
BENCHMARK(BM_RecordPageConverting)->Unit(benchmark::kMillisecond);

void BM_ReplayPage(benchmark::State& state) {
    // The recording is made once, outside the loop, so each iteration times only the replay.
    const auto h = page().record();
    for (auto _ : state) {
        QImage img(Side, Side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so it is filled before every replay.
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        h->renderToPainter(p);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_ReplayPage)->Unit(benchmark::kMillisecond);

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Aggregates are skipped so that a mean or median row never overwrites a per-run CPU
            // time.
            if (r.error_occurred || r.run_type == Run::RT_Aggregate) continue;
            const std::string name = r.run_name.str();
            if (name == "BM_RecordPage") g_recordCpu = r.GetAdjustedCPUTime();
            if (name == "BM_RecordPageConverting") g_convertingCpu = r.GetAdjustedCPUTime();
            if (name == "BM_ReplayPage") g_replayCpu = r.GetAdjustedCPUTime();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets Qt paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The runtime and the registered widgets must exist before page() asks the factory for a page
    // and a graph.
    PythonRuntime::start();
    registerBuiltinWidgets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Both are built here so that their construction falls outside every timed loop.
    data();
    page();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // 2 x 1,000,000 x 8 = 16,000,000 bytes.
    const double arrays = 2.0 * NPoints * sizeof(double);
    // Guards the divisions; with recording at 2 ms of CPU and replay at 80 ms the first line
    // prints 2.50%.
    if (g_replayCpu > 0) {
        std::printf("\nrecording / replay CPU time: %.2f%% (target under 5%%)\n",
                    100 * g_recordCpu / g_replayCpu);
        std::printf("with the conversion to page coordinates at every drawing: %.2f%%\n",
                    100 * g_convertingCpu / g_replayCpu);
    }
    if (g_bytes > 0)
        std::printf("recording's own bytes: %zu, %.4f%% of the %.0f bytes of the points "
                    "(target under 10%%)\n",
                    g_bytes, 100 * g_bytes / arrays, arrays);
    benchmark::Shutdown();
    PythonRuntime::stop();
    return 0;
}
