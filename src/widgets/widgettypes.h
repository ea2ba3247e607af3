// Helpers for declaring widget types and their settings.
#pragma once

#include "setting/collections.h"
#include "setting/settingtypes.h"
#include "utils/translate.h"
#include "document/widget.h"

namespace widgetdecl {

// A type with the usual facts filled in: base, parents, settings.
WidgetType makeType(const char* tag, const WidgetType& base, bool usercreation,
                    const char* description, QStringList parents);

// Add a setting or group to s and return it typed.
template <class T, class... Args> T* add(Settings& s, Args&&... args) {
    return static_cast<T*>(s.add(std::make_unique<T>(std::forward<Args>(args)...)));
}

} // namespace widgetdecl
