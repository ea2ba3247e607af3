/*
 * Registers the stylesheet groups and then the built-in widget types listed here with the widget
 * factory, so documents can create widgets of these types by name. The whole body runs at most
 * once however often it is called.
 */
#include "widgets/registry.h"

#include "setting/collections.h"
#include "widgets/axis.h"
#include "widgets/barplotter.h"
#include "widgets/boxplotter.h"
#include "widgets/colorbar.h"
#include "widgets/contourplotter.h"
#include "widgets/covariance.h"
#include "widgets/fit.h"
#include "widgets/functionplotter.h"
#include "widgets/graph.h"
#include "widgets/grid.h"
#include "widgets/histoplotter.h"
#include "widgets/imageplotter.h"
#include "widgets/key.h"
#include "widgets/label.h"
#include "widgets/page.h"
#include "widgets/shapes.h"
#include "widgets/vectorfield.h"
#include "widgets/xyplotter.h"

#include <mutex>

void registerBuiltinWidgets() {
    // std::call_once runs the lambda a single time even when several threads call together. The
    // others wait until it finishes, and later calls return at once. If the body throws, the flag
    // stays unset and the next call runs it again.
    static std::once_flag once;
    std::call_once(once, [] {
        // Groups come before the types because Root::makeStylesheet copies every registered group
        // into each new stylesheet before it adds the per-type groups.
        setting::registerStylesheetGroups();
        auto& f = WidgetFactory::instance();
        f.registerType(&Page::staticType());
        f.registerType(&Graph::staticType());
        f.registerType(&Grid::staticType());
        f.registerType(&Axis::staticType());
        f.registerType(&PointPlotter::staticType());
        f.registerType(&FunctionPlotter::staticType());
        f.registerType(&Fit::staticType());
        f.registerType(&Key::staticType());
        f.registerType(&TextLabel::staticType());
        f.registerType(&Line::staticType());
        f.registerType(&Rectangle::staticType());
        f.registerType(&Ellipse::staticType());
        f.registerType(&ImageFile::staticType());
        f.registerType(&SVGFile::staticType());
        f.registerType(&Polygon::staticType());
        f.registerType(&ImagePlotter::staticType());
        f.registerType(&ContourPlotter::staticType());
        f.registerType(&ColorBar::staticType());
        f.registerType(&VectorField::staticType());
        f.registerType(&CovariancePlotter::staticType());
        f.registerType(&BarPlotter::staticType());
        f.registerType(&BoxPlot::staticType());
        f.registerType(&Histo::staticType());
    });
}
