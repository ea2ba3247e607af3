#include "widgets/grid.h"

#include "widgets/widgettypes.h"
#include "utils/translate.h"

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Grid;

} // namespace

const WidgetType& Grid::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType(
            "grid", Widget::baseType(), true, "Arrange graphs in a grid",
            QStringList{QStringLiteral("page"), QStringLiteral("grid")});
        w.addSettings = [](Settings& s) {
            Widget::baseType().addSettings(s);
            add<Int>(s, QStringLiteral("rows"), 2, tr("Number of rows in grid"),
                     tr("Number of rows"));
            add<Int>(s, QStringLiteral("columns"), 2, tr("Number of columns in grid"),
                     tr("Number of columns"));
            add<FloatList>(s, QStringLiteral("scaleRows"), Value::list(),
                           tr("Row scaling factors. A sequence of values\nby which to scale "
                              "rows relative to each other."),
                           tr("Row scalings"));
            add<FloatList>(s, QStringLiteral("scaleCols"), Value::list(),
                           tr("Column scaling factors. A sequence of values\nby which to scale "
                              "columns relative to each other."),
                           tr("Column scalings"));
            add<Distance>(s, QStringLiteral("leftMargin"), "1.7cm",
                          tr("Distance from left of grid to edge of page"), tr("Left margin"),
                          true);
            add<Distance>(s, QStringLiteral("rightMargin"), "0.2cm",
                          tr("Distance from right of grid to edge of page"), tr("Right margin"),
                          true);
            add<Distance>(s, QStringLiteral("topMargin"), "0.2cm",
                          tr("Distance from top of grid to edge of page"), tr("Top margin"),
                          true);
            add<Distance>(s, QStringLiteral("bottomMargin"), "1.7cm",
                          tr("Distance from bottom of grid to edge of page"),
                          tr("Bottom margin"), true);
            add<Distance>(s, QStringLiteral("internalMargin"), "0cm",
                          tr("Gap between grid members"), tr("Internal margin"), true);
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Grid>(p, n);
        };
        return w;
    }();
    return t;
}

Grid::Grid(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {}

QString Grid::userdescription() const {
    return QStringLiteral("%1 rows, %2 columns")
        .arg(settings->value(QStringLiteral("rows")).toInt())
        .arg(settings->value(QStringLiteral("columns")).toInt());
}
