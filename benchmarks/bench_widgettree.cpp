// The Editing dock's tree model follows the document after every change, so
// its walk runs on the main thread each time a setting changes. Timed on a
// document of 50 graphs with 40 XY plotters each (2,153 widgets):
//  - BM_TreeFollowsSettingChange: one setting change and the walk after it;
//  - BM_TreeFollowsMove: a plotter moved to another graph and back;
//  - BM_TreeBuild: the model made from scratch (a new or reloaded document).
// Target: the walk after one change under 10 ms, so that it never stands out
// beside the 20 ms the window allows the event loop to block.
#include "document/document.h"
#include "document/operations.h"
#include "widgets/registry.h"
#include "windows/widgettreemodel.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

void fill(Document& doc) {
    auto& f = WidgetFactory::instance();
    Widget* page = f.makeWidget(QStringLiteral("page"), doc.basewidget(), &doc);
    for (int g = 0; g < 50; ++g) {
        Widget* graph = f.makeWidget(QStringLiteral("graph"), page, &doc);
        for (int i = 0; i < 40; ++i)
            f.makeWidget(QStringLiteral("xy"), graph, &doc);
    }
    doc.setModified(true);
}

void BM_TreeFollowsSettingChange(benchmark::State& state) {
    Document doc;
    fill(doc);
    WidgetTreeModel model(&doc);
    bool flag = false;
    for (auto _ : state) {
        flag = !flag;
        doc.applyOperation(
            std::make_unique<OperationSettingSet>(QStringLiteral("/page1/graph7/hide"), Value(flag)));
        model.syncTree();
    }
}
BENCHMARK(BM_TreeFollowsSettingChange)->Unit(benchmark::kMillisecond);

void BM_TreeFollowsMove(benchmark::State& state) {
    Document doc;
    fill(doc);
    WidgetTreeModel model(&doc);
    for (auto _ : state) {
        doc.applyOperation(std::make_unique<OperationWidgetMove>(
            QStringLiteral("/page1/graph1/xy3"), QStringLiteral("/page1/graph40"), 0));
        model.syncTree();
        doc.undoOperation();
        model.syncTree();
    }
}
BENCHMARK(BM_TreeFollowsMove)->Unit(benchmark::kMillisecond);

void BM_TreeBuild(benchmark::State& state) {
    Document doc;
    fill(doc);
    for (auto _ : state) {
        WidgetTreeModel model(&doc);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_TreeBuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBuiltinWidgets();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
