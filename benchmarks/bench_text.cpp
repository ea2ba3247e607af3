// Laying out and drawing 10,000 short tick labels with scripts ("10^{-3}")
// onto an antialiased 1200x800 image at 96 dpi, centred on their anchors as
// an axis places them. "Warm" draws labels whose layouts are cached, as on
// every redraw after the first; "Cold" empties the cache first, so each of
// the 41 distinct labels is laid out once per run; "Plain" draws the same
// texts with QPainter::drawText alone, for comparison. Also a page of
// mixed markup (fractions, symbols, accents, several lines).
#include "utils/richtext.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int NLabels = 10000;

struct Labels {
    std::vector<QString> text;
    std::vector<QPointF> at;
    Labels() {
        for (int i = 0; i < NLabels; ++i) {
            text.push_back(QStringLiteral("10^{%1}").arg(i % 41 - 20));
            at.emplace_back(20 + (i * 37) % 1160, 20 + (i * 53) % 760);
        }
    }
};

const Labels& labels() {
    static const Labels l;
    return l;
}

QFont labelFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(10);
    return f;
}

void drawLabels(benchmark::State& state, bool cold) {
    const Labels& L = labels();
    QImage img(1200, 800, QImage::Format_ARGB32_Premultiplied);
    TextContext ctx;
    ctx.pixperpt = 96.0 / 72.0;
    const QFont font = labelFont();
    for (auto _ : state) {
        if (cold) clearTextLayoutCache();
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::black);
        for (int i = 0; i < NLabels; ++i) {
            Renderer r(p, font, L.at[i].x(), L.at[i].y(), L.text[i], 0, 1, 0, false, ctx);
            benchmark::DoNotOptimize(r.render());
        }
    }
    state.SetItemsProcessed(state.iterations() * NLabels);
}

void BM_TickLabels10k_Warm(benchmark::State& state) {
    drawLabels(state, false);
}
void BM_TickLabels10k_Cold(benchmark::State& state) {
    drawLabels(state, true);
}

void BM_TickLabels10k_PlainDrawText(benchmark::State& state) {
    const Labels& L = labels();
    QImage img(1200, 800, QImage::Format_ARGB32_Premultiplied);
    QFont font = labelFont();
    font.setPointSizeF(10 * 96.0 / img.logicalDpiY());
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font);
        for (int i = 0; i < NLabels; ++i)
            p.drawText(L.at[i], L.text[i]);
    }
    state.SetItemsProcessed(state.iterations() * NLabels);
}

void BM_MixedMarkup1k_Cold(benchmark::State& state) {
    std::vector<QString> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(QStringLiteral("\\frac{\\alpha_{%1}}{\\beta^2} \\bar{x}_i \\\\ "
                                       "\\italic{line} \\size{+2}{%2} \\color{red}{\\pm}")
                            .arg(i)
                            .arg(i * 7));
    QImage img(1200, 800, QImage::Format_ARGB32_Premultiplied);
    TextContext ctx;
    ctx.pixperpt = 96.0 / 72.0;
    const QFont font = labelFont();
    for (auto _ : state) {
        clearTextLayoutCache();
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 1000; ++i) {
            Renderer r(p, font, 20 + (i * 37) % 1100, 30 + (i * 53) % 740, texts[i], -1, -1,
                       (i % 4) * 30, false, ctx);
            benchmark::DoNotOptimize(r.render());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

} // namespace

BENCHMARK(BM_TickLabels10k_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickLabels10k_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickLabels10k_PlainDrawText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedMarkup1k_Cold)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
