// The drawing loops against the plain QPainter loops a naive implementation
// would use, drawing into an 800x600 antialiased image: a polyline of a million
// points, a million 3 pixel markers, and a 2000x2000 array through a colour
// map. Each pair runs in the same process; the ratios are printed at the end.
// The test program's fast-path comparisons check that the pictures agree.
#include "helpers/qtloops.h"
#include "utils/colormap.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// A single Data object is built on the first call to data(), which main makes before any timing,
// so the inputs cost no benchmark anything. Each benchmark iteration makes a fresh white canvas,
// sets the same pen and brush for the fast and naive loop of a kind, draws, ends the painter and
// hands the pixels to DoNotOptimize. RatioReporter passes every result on to the console and
// records CPU times by run name. After all runs, printRatios pairs each name ending in _Fast with
// the _Naive names of the same kind.
constexpr int Width = 800, Height = 600;
constexpr int NPoints = 1000000;
constexpr int ImageSide = 2000;

struct Data {
    std::vector<double> sigx, sigy;     // a noisy signal across the plot
    std::vector<double> curvex, curvey; // a slow curve that doubles back
    std::vector<double> markx, marky;   // points scattered over the plot
    std::vector<double> grid;           // ImageSide x ImageSide values
    Data() {
        // A fixed seed gives the same noise and scatter on every run, so times stay comparable
        // from run to run.
        std::mt19937 rng(42);
        std::normal_distribution<double> noise(0, 25);
        std::uniform_real_distribution<double> ux(0, Width), uy(0, Height);
        sigx.resize(NPoints);
        sigy.resize(NPoints);
        curvex.resize(NPoints);
        curvey.resize(NPoints);
        markx.resize(NPoints);
        marky.resize(NPoints);
        for (int i = 0; i < NPoints; ++i) {
            // The x values step evenly from 20 at i = 0 to 780 at i = NPoints - 1, keeping the
            // signal 20 pixels inside both side edges.
            sigx[i] = 20 + 760.0 * i / (NPoints - 1);
            sigy[i] = 300 + 150 * std::sin(i * 12.0 / NPoints) + noise(rng);
            // t runs from 0 to just under 2π, so sin(3t) and sin(4t + 0.3) trace a closed figure
            // that crosses itself, with x within 50..750 and y within 50..550.
            const double t = 2 * M_PI * i / NPoints;
            curvex[i] = 400 + 350 * std::sin(3 * t);
            curvey[i] = 300 + 250 * std::sin(4 * t + 0.3);
            markx[i] = ux(rng);
            marky[i] = uy(rng);
        }
        // Row-major at r * ImageSide + c; a sine times a cosine stays within -1..1, the range both
        // colour-map loops map from.
        grid.resize(size_t(ImageSide) * ImageSide);
        for (int r = 0; r < ImageSide; ++r)
            for (int c = 0; c < ImageSide; ++c)
                grid[size_t(r) * ImageSide + c] = std::sin(r * 0.01) * std::cos(c * 0.013);
    }
};

const Data& data() {
    // A function-local static is built once on first use; later calls return the same inputs.
    static const Data d;
    return d;
}

QImage canvas() {
    // A fresh canvas each iteration means no loop draws over an earlier picture, and both loops of
    // a pair fill the same image format.
    QImage img(Width, Height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    return img;
}

void setupPainter(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
}

// Polylines

void polylineFast(benchmark::State& state, const std::vector<double>& x,
                  const std::vector<double>& y) {
    for (auto _ : state) {
        QImage img = canvas();
        QPainter p(&img);
        setupPainter(p);
        // The clip rectangle is the whole canvas.
        plotClippedPolyline(p, QRectF(0, 0, Width, Height), x, y);
        // Ending the painter before reading the bits makes sure all drawing has been done into the
        // image.
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void polylineNaive(benchmark::State& state, const std::vector<double>& x,
                   const std::vector<double>& y) {
    for (auto _ : state) {
        QImage img = canvas();
        QPainter p(&img);
        setupPainter(p);
        // One drawLine per neighbouring pair, so a million points give 999,999 calls; with fewer
        // than two points nothing is drawn.
        for (size_t i = 1; i < x.size(); ++i)
            p.drawLine(QPointF(x[i - 1], y[i - 1]), QPointF(x[i], y[i]));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_Polyline1M_Fast(benchmark::State& s) {
    polylineFast(s, data().sigx, data().sigy);
}
void BM_Polyline1M_Naive(benchmark::State& s) {
    polylineNaive(s, data().sigx, data().sigy);
}
void BM_PolylineCurve1M_Fast(benchmark::State& s) {
    polylineFast(s, data().curvex, data().curvey);
}
void BM_PolylineCurve1M_Naive(benchmark::State& s) {
    polylineNaive(s, data().curvex, data().curvey);
}

// Markers: 3 pixel circles with an outline.

void setupMarkers(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 120), 0.5));
    p.setBrush(QColor(255, 80, 0));
}

void BM_Markers1M_Fast(benchmark::State& state) {
    QPainterPath circle;
    // Radius 1.5 gives the 3 pixel circle that the naive loop draws with drawEllipse; the path is
    // built once, outside the timed loop.
    circle.addEllipse(QPointF(0, 0), 1.5, 1.5);
    for (auto _ : state) {
        QImage img = canvas();
        QPainter p(&img);
        setupMarkers(p);
        plotPathsToPainter(p, circle, data().markx, data().marky);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_Markers1M_Naive(benchmark::State& state) {
    for (auto _ : state) {
        QImage img = canvas();
        QPainter p(&img);
        setupMarkers(p);
        for (int i = 0; i < NPoints; ++i)
            p.drawEllipse(QPointF(data().markx[i], data().marky[i]), 1.5, 1.5);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_MarkersPath1M_Naive(benchmark::State& state) {
    QPainterPath circle;
    circle.addEllipse(QPointF(0, 0), 1.5, 1.5);
    for (auto _ : state) {
        QImage img = canvas();
        QPainter p(&img);
        setupMarkers(p);
        for (int i = 0; i < NPoints; ++i) {
            // Translating out and back cancels the offset, so every marker is drawn about the
            // untranslated origin.
            p.translate(data().markx[i], data().marky[i]);
            p.drawPath(circle);
            p.translate(-data().markx[i], -data().marky[i]);
        }
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

// A 2000x2000 array through a colour map, drawn over the plot.

void BM_ColorImage2000_Fast(benchmark::State& state) {
    ColorMaps maps;
    const ColorMap viridis = maps[QStringLiteral("viridis")];
    for (auto _ : state) {
        const QImage colored =
            applyColorMap(viridis, QStringLiteral("linear"),
                          Array2DView(data().grid.data(), ImageSide, ImageSide), -1, 1, 0);
        QImage img = canvas();
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawImage(QRectF(0, 0, Width, Height), colored);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_ColorImage2000_Naive(benchmark::State& state) {
    ColorMaps maps;
    const ColorMap viridis = maps[QStringLiteral("viridis")];
    // Index of the map's last row; the colour is blended between row i and row i + 1.
    const int last = viridis.size() - 1;
    for (auto _ : state) {
        QImage colored(ImageSide, ImageSide, QImage::Format_ARGB32);
        for (int r = 0; r < ImageSide; ++r)
            for (int c = 0; c < ImageSide; ++c) {
                const double v = data().grid[size_t(r) * ImageSide + c];
                // Maps -1..1 onto 0..last; for example, with 5 rows, last is 4 and v = 0 gives f =
                // 2, i = 2, t = 0, so row 2 is used unblended.
                const double f = std::clamp((v + 1) / 2, 0.0, 1.0) * last;
                // The cap keeps i + 1 within the map: v = 1 gives f = last, so i = last - 1 and t
                // = 1, which picks the last row.
                const int i = std::min(int(f), last - 1);
                const double t = f - i;
                const ColorMap::Row a = viridis.row(i), b = viridis.row(i + 1);
                auto mix = [&](int k) { return int(a[k] + (b[k] - a[k]) * t + 0.5); };
                // Grid row r goes to image row ImageSide - 1 - r, so row 0 ends up at the bottom;
                // entries 2, 1, 0 and 3 of each map row become red, green, blue and alpha, and the
                // + 0.5 in mix rounds.
                colored.setPixelColor(c, ImageSide - 1 - r, QColor(mix(2), mix(1), mix(0), mix(3)));
            }
        QImage img = canvas();
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawImage(QRectF(0, 0, Width, Height), colored);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

BENCHMARK(BM_Polyline1M_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Polyline1M_Naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolylineCurve1M_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolylineCurve1M_Naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markers1M_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markers1M_Naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkersPath1M_Naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorImage2000_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorImage2000_Naive)->Unit(benchmark::kMillisecond);

// Passes results on to the console and keeps each benchmark's CPU time (the
// median when repeated), so that each fast loop can be set against the naive
// loops of the same kind. CPU time, because on a machine shared with other
// work the wall-clock time mostly measures the neighbours.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Forwarded first, so the console output is the same as without this reporter.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            // Once a median is stored for a name, later single runs of that name are ignored, so
            // repeated benchmarks are compared by their median.
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    times_[name] = r.GetAdjustedCPUTime();
                    medians_.insert(name);
                }
            } else if (!medians_.count(name)) {
                times_[name] = r.GetAdjustedCPUTime();
            }
        }
    }

    void printRatios() const {
        std::printf("\nspeed-up of each fast loop over the naive loop (CPU time, same run):\n");
        for (const auto& [name, fast] : times_) {
            const auto pos = name.rfind("_Fast");
            // A time of zero or less is skipped, which would otherwise divide by zero.
            if (pos == std::string::npos || fast <= 0) continue;
            // For BM_Markers1M_Fast, pos is 12, so kind is the 9 characters from index 3:
            // Markers1M.
            const std::string kind = name.substr(3, pos - 3); // after "BM_"
            for (const auto& [other, naive] : times_) {
                const auto npos = other.rfind("_Naive");
                if (npos == std::string::npos) continue;
                const std::string okind = other.substr(3, npos - 3);
                // BM_MarkersPath1M_Naive is a second naive loop for markers.
                if (okind == kind || (kind == "Markers1M" && okind == "MarkersPath1M"))
                    std::printf("  %-20s vs %-24s %8.1fx\n", kind.c_str(), other.c_str(),
                                naive / fast);
            }
        }
    }

private:
    // Kept in name order, so the ratios print alphabetically by fast loop.
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // An unknown argument ends the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    data(); // build the inputs before anything is timed
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
