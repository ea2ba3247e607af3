/*
 * Declares the page widget type, draws it, and takes back drags of its size box. draw first
 * resolves, across all plotters on the page, which axes their ranges depend on, and stores the
 * resulting maps in the paint helper. Only then are the children drawn, so graphs can use those
 * maps. The background is painted next and the size box is registered. Last come the children,
 * drawn inside the parent's rectangle.
 */
#include "widgets/page.h"

#include "document/painthelper.h"
#include "document/root.h"
#include "utils/extendedfill.h"
#include "utils/translate.h"
#include "widgets/axisdepend.h"
#include "widgets/layoututil.h"
#include "widgets/widgettypes.h"

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Page;

} // namespace

const WidgetType& Page::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("page", Widget::baseType(), true, "Blank page",
                                            QStringList{QStringLiteral("document")});
        w.addSettings = [](Settings& s) {
            Widget::baseType().addSettings(s);
            auto* width = add<DistancePhysical>(s, QStringLiteral("width"), "15cm",
                                                tr("Width of page"), tr("Page width"), true);
            // Page width defaults to a reference to the document-level /width setting rather than
            // a fixed length; height does the same with /height.
            width->newDefault(ReferencePtr(std::make_shared<Reference>(QStringLiteral("/width"))));
            auto* height = add<DistancePhysical>(s, QStringLiteral("height"), "15cm",
                                                 tr("Height of page"), tr("Page height"), true);
            height->newDefault(
                ReferencePtr(std::make_shared<Reference>(QStringLiteral("/height"))));
            add<Notes>(s, QStringLiteral("notes"), "", tr("User-defined notes"), tr("Notes"));
            s.add(std::make_unique<PageBrush>(QStringLiteral("Background"),
                                              tr("Background page fill"), tr("Background"),
                                              QStringLiteral("settings_bgfill")));
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Page>(p, n);
        };
        return w;
    }();
    return t;
}

Page::Page(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {}

QString Page::userdescription() const {
    return wrapNotes(settings->value(QStringLiteral("notes")).toStr());
}

QRectF Page::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    (void)outerbounds;
    // Dependency processing has to come before Widget::draw at the end, or the children would be
    // drawn without the plotter and axis maps.
    AxisDependHelper depends;
    depends.findPlotters(this);
    depends.processDepends();
    helper.plotteraxismap = std::move(depends.plotteraxes);
    helper.axisplottermap = std::move(depends.axisplotters);

    const QRectF bounds = computeBounds(parentr, helper);
    // A hidden page still leaves the maps in the helper, but draws no background or children.
    if (isHidden()) return bounds;

    const double w = layout::distance(*settings, QStringLiteral("width"), helper);
    const double h = layout::distance(*settings, QStringLiteral("height"), helper);
    {
        PainterScope painter(helper.painter(this, parentr));
        const auto* bg =
            static_cast<const BrushExtended*>(settings->find(QStringLiteral("Background")));
        const ExtendedBrush brush = bg->makeExtendedBrush(helper.paintScale());
        if (!brush.hide) {
            QPainterPath path;
            // The background is a w by h rectangle starting at the painter's origin, sized from
            // the page settings rather than from bounds.
            path.addRect(QRectF(0, 0, w, h));
            brushExtFillPath(*painter, brush, path);
        }
    }
    // The size box can be dragged anywhere within ±10000 in each direction. Its result reaches
    // updateControlItem.
    helper.setControlGraph(this, {std::make_shared<ControlMarginBox>(
                                     this, QRectF(0, 0, w, h), layout::controlLimits(), false)});
    // the children in the whole page, last first
    Widget::draw(parentr, helper, parentr);
    return bounds;
}

void Page::updateControlItem(const QRectF& box, const PaintScale& scale) {
    // applyPageSizeBox turns the dragged box into the page's width and height.
    applyPageSizeBox(*this, box, scale);
}
