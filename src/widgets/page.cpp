#include "widgets/page.h"

#include "document/root.h"
#include "widgets/widgettypes.h"
#include "utils/translate.h"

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
