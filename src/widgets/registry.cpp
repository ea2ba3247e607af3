#include "setting/collections.h"
#include "widgets/root.h"

#include <mutex>

namespace {

std::unique_ptr<Widget> makeSimple(const WidgetType& t, Widget* parent, const QString& name) {
    return std::make_unique<Widget>(t, parent, name);
}

const WidgetType& pageType() {
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("page");
        w.base = &Widget::baseType();
        w.allowusercreation = true;
        w.description = QStringLiteral("Blank page");
        w.allowedParents = QStringList{QStringLiteral("document")};
        w.addSettings = Widget::baseType().addSettings;
        w.addSettingsCompatLevel = [](Settings&, int) {};
        w.create = [](Widget* p, const QString& n) { return makeSimple(pageType(), p, n); };
        return w;
    }();
    return t;
}

} // namespace

void registerBuiltinWidgets() {
    static std::once_flag once;
    std::call_once(once, [] {
        setting::registerStylesheetGroups();
        auto& f = WidgetFactory::instance();
        f.registerType(&Root::staticType());
        f.registerType(&pageType());
    });
}
