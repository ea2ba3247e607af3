// Raw tables behind the built-in colour maps.
#pragma once

#include <QtGlobal>

#include <vector>

namespace colormaptables {

// Stands for the first row of a stepped map in builtinTable().
constexpr qint64 StepMarker = -1;

struct BuiltinEntry {
    const char* name;
    std::vector<qint64> rgba; // 0xRRGGBBAA, or StepMarker
};

// The small maps, in table order.
const std::vector<BuiltinEntry>& builtinTable();

// The published 256-entry maps as 0xRRGGBB (all opaque).
extern const quint32 inferno[256];
extern const quint32 magma[256];
extern const quint32 plasma[256];
extern const quint32 viridis[256];
extern const quint32 parula[256];
extern const quint32 moreland[256];

} // namespace colormaptables
