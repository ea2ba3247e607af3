// Translation with a cache, for texts made many times over (the labels and
// descriptions of every setting of every widget). Cached texts share their
// storage, so a thousand widgets do not hold a thousand copies.
#pragma once

#include <QString>

QString trCached(const char* context, const char* source);

// A translation context of the program's texts. Each context is one object
// below, and every file translating in it uses that object (usually through
// a local alias `tr`), so no file keeps a translation helper of its own.
struct TrContext {
    const char* name;
    QString operator()(const char* source) const { return trCached(name, source); }
};

namespace trctx {
inline constexpr TrContext Axis{"Axis"};
inline constexpr TrContext ColorMaps{"ColorMaps"};
inline constexpr TrContext Colors{"Colors"};
inline constexpr TrContext CommandInterface{"CommandInterface"};
inline constexpr TrContext CommandInterpreter{"CommandInterpreter"};
inline constexpr TrContext Datasets{"Datasets"};
inline constexpr TrContext Document{"Document"};
inline constexpr TrContext Evaluate{"Evaluate"};
inline constexpr TrContext ExceptionDialog{"ExceptionDialog"};
inline constexpr TrContext Graph{"Graph"};
inline constexpr TrContext Import{"Import"};
inline constexpr TrContext Grid{"Grid"};
inline constexpr TrContext MainSettings{"MainSettings"};
inline constexpr TrContext Operation{"Operation"};
inline constexpr TrContext OrlixApp{"OrlixApp"};
inline constexpr TrContext Page{"Page"};
inline constexpr TrContext Root{"Root"};
inline constexpr TrContext Setting{"Setting"};
inline constexpr TrContext Widget{"Widget"};
inline constexpr TrContext WidgetType{"WidgetType"};
} // namespace trctx
// Forget cached texts after the translator changes.
void clearTranslationCache();
