/*
 * Builds a WidgetType for a tag from a base type, copying the base's axis and plotter flags and
 * its settings functions so that a caller can replace them.
 */
#include "widgets/widgettypes.h"

namespace widgetdecl {

WidgetType makeType(const char* tag, const WidgetType& base, bool usercreation,
                    const char* description, QStringList parents) {
    WidgetType w;
    w.typeName = QLatin1String(tag);
    // Only the address of base is kept, so the base type must outlive the new one.
    w.base = &base;
    w.allowusercreation = usercreation;
    // A null description gives an empty description and nothing is translated.
    w.description = description ? trctx::WidgetType(description) : QString();
    w.isaxis = base.isaxis;
    w.isplotter = base.isplotter;
    w.allowedParents = std::move(parents);
    w.addSettings = base.addSettings;
    w.addSettingsCompatLevel = base.addSettingsCompatLevel;
    return w;
}

} // namespace widgetdecl
