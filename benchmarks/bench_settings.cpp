// Cost of creating settings in groups and linking them to the stylesheet,
// which is what loading a large document spends its time on.
#include "document/document.h"
#include "setting/collections.h"
#include "setting/settingtypes.h"

using namespace setting;
#include "document/root.h"

#include "widgets/registry.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

// 20 settings per widget: 8 of its own plus a Line (5) and a Text (8) minus
// nothing; three groups deep at most.
const WidgetType& benchType() {
    // Built once; addSettings gives each widget the base settings, seven scalars and two groups,
    // and create makes a plain Widget of this type.
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("benchwidget");
        w.base = &Widget::baseType();
        w.allowusercreation = true;
        w.allowedParents = QStringList{QStringLiteral("page")};
        w.addSettings = [](Settings& s) {
            Widget::baseType().addSettings(s);
            s.add(std::make_unique<Str>("label", ""));
            s.add(std::make_unique<Float>("min", 0.0));
            s.add(std::make_unique<FloatOrAuto>("max", "Auto"));
            s.add(std::make_unique<Int>("count", 3));
            s.add(std::make_unique<Distance>("size", "1cm"));
            s.add(std::make_unique<Choice>("mode", QStringList{"a", "b"}, "a"));
            s.add(std::make_unique<Color>("color", "auto"));
            s.add(std::make_unique<Line>("Line"));
            s.add(std::make_unique<Text>("Label"));
        };
        w.addSettingsCompatLevel = [](Settings&, int) {};
        // benchType() is called again only when a widget is made, by which time the static is
        // already built.
        w.create = [](Widget* p, const QString& n) {
            return std::make_unique<Widget>(benchType(), p, n);
        };
        return w;
    }();
    return t;
}

constexpr int kWidgets = 500;
constexpr int kSettingsPerWidget = 21; // hide + 7 + Line 5 + Label 8

// Only the loop of makeWidget calls is timed; the document and page are made and destroyed while
// timing is paused.
void BM_CreateAndLinkSettings(benchmark::State& state) {
    WidgetFactory::instance().registerType(&benchType());
    double bytesPerSetting = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<Document>();
        Widget* page = WidgetFactory::instance().makeWidget("page", doc->basewidget(), doc.get());
        // glibc's count of bytes in allocated blocks; the growth over the loop is split across 500
        // x 21 = 10,500 settings, so 4,200,000 bytes gives 400 per setting. It includes the
        // widgets' own memory, and only the last iteration's figure is kept.
        const auto before = mallinfo2().uordblks;
        state.ResumeTiming();
        for (int i = 0; i < kWidgets; ++i)
            WidgetFactory::instance().makeWidget("benchwidget", page, doc.get());
        state.PauseTiming();
        bytesPerSetting = double(mallinfo2().uordblks - before) / (kWidgets * kSettingsPerWidget);
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["settings"] = kWidgets * kSettingsPerWidget;
    // kIsRate divides the settings made over all iterations by the elapsed time, and kInvert turns
    // that rate into time per setting.
    state.counters["ns_per_setting"] = benchmark::Counter(
        double(kWidgets * kSettingsPerWidget) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_setting"] = bytesPerSetting;
}
BENCHMARK(BM_CreateAndLinkSettings)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the QApplication start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBuiltinWidgets();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
