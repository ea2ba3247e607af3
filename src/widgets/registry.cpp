#include "setting/collections.h"
#include "widgets/axis.h"
#include "widgets/graph.h"
#include "widgets/grid.h"
#include "widgets/page.h"
#include "widgets/root.h"

#include <mutex>

void registerBuiltinWidgets() {
    static std::once_flag once;
    std::call_once(once, [] {
        setting::registerStylesheetGroups();
        auto& f = WidgetFactory::instance();
        f.registerType(&Root::staticType());
        f.registerType(&Page::staticType());
        f.registerType(&Graph::staticType());
        f.registerType(&Grid::staticType());
        f.registerType(&Axis::staticType());
    });
}
