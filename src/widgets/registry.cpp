#include "widgets/registry.h"

#include "setting/collections.h"
#include "widgets/axis.h"
#include "widgets/barplotter.h"
#include "widgets/boxplotter.h"
#include "widgets/histoplotter.h"
#include "widgets/graph.h"
#include "widgets/grid.h"
#include "widgets/page.h"
#include "widgets/xyplotter.h"

#include <mutex>

void registerBuiltinWidgets() {
    static std::once_flag once;
    std::call_once(once, [] {
        setting::registerStylesheetGroups();
        auto& f = WidgetFactory::instance();
        f.registerType(&Page::staticType());
        f.registerType(&Graph::staticType());
        f.registerType(&Grid::staticType());
        f.registerType(&Axis::staticType());
        f.registerType(&PointPlotter::staticType());
        f.registerType(&BarPlotter::staticType());
        f.registerType(&BoxPlot::staticType());
        f.registerType(&Histo::staticType());
    });
}
