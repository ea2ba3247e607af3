// What the readers of self-describing binary files (HDF5, FITS) share:
// slices of arrays, the items a file walk finds with their per-item
// options, and the step that turns those items into datasets (error
// columns paired by name, 2D coordinates, dates, text).
#pragma once

#include "dataimport/importbase.h"
#include "datasets/column.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <vector>

// One dimension of a slice: an index, which removes the dimension, or a
// range start:stop:step whose absent parts take Python's defaults.
struct SlicePart {
    bool isIndex = false;
    long long index = 0;
    std::optional<long long> start, stop, step;
    bool operator==(const SlicePart& o) const {
        return isIndex == o.isIndex && index == o.index && start == o.start && stop == o.stop &&
               step == o.step;
    }
};
// No parts: no slice.
using ImportSlice = std::vector<SlicePart>;

// Slice text "start:stop:step, ..." as the dialogs and file attributes give
// it; nothing when malformed or (with ndim) of the wrong number of parts.
// Empty text, or parts that are all ":", is the empty slice.
std::optional<ImportSlice> parseSliceText(const QString& text, int ndim = -1);
// The parts joined by ", ": an index, or "start:stop" with ":step" when a
// step is given, absent parts empty.
QString sliceToText(const ImportSlice& slice);
// The parameters' form: a sequence with an integer index or a
// (start, stop, step) triple of integers or None per dimension.
std::optional<ImportSlice> sliceFromValue(const Value& value);
Value sliceToValue(const ImportSlice& slice);

// The elements of a C-ordered array of the given shape that a slice
// selects, as flat indices, and the shape of the result. A slice that does
// not fit (wrong number of parts, an index out of range, a zero step)
// selects an empty one-dimensional array.
struct SliceSelection {
    std::vector<std::size_t> shape;
    std::vector<std::size_t> indices;
};
SliceSelection selectSlice(const std::vector<std::size_t>& shape, const ImportSlice& slice);

// Whether every part is an index, leaving a single element.
bool sliceRemovesAllDimensions(const ImportSlice& slice);
NDArray applySlice(const NDArray& array, const ImportSlice& slice);
QStringList applySlice(const QStringList& texts, const ImportSlice& slice);

// Replaces the values equal to missing by NaN.
void markMissing(NDArray& array, double missing);

// One array a file walk found.
struct ImportItem {
    QString path; // in the file, such as "/group/dataset/column"
    QString name; // the dataset name chosen (before prefix and suffix)
    bool isText = false;
    NDArray values;    // numeric items
    QStringList texts; // text items, one-dimensional
    // Options from the file (lower-case keys: range, xrange, yrange, xcent,
    // ycent, xedge, yedge, twod_as_oned, convert_datetime), as literals.
    std::map<QString, Value> options;
};

// The name of an item: the name map's entry for its path, else the name
// option, else the last path component; the full path when the name is
// taken already. Both trimmed.
QString chooseItemName(const QString& path, const Value& namemap, const Value* nameoption,
                       std::set<QString>& taken);

// The datasets for the items, in their order, named prefix + name + suffix
// and linked to linked when it is given. dates: whether date conversion
// applies (HDF5). Items that do not convert are skipped.
NamedDatasets buildImportDatasets(std::vector<ImportItem>& items, const ImportParamsBase& params,
                                  bool dates, const std::shared_ptr<LinkedFileBase>& linked);

// The entry of a map parameter (a dict keyed by file path), or null.
const Value* paramEntry(const ImportParamsBase& params, const char* field, const QString& path);
// Whether a set (or list) parameter holds the path.
bool paramHas(const ImportParamsBase& params, const char* field, const QString& path);

// Most items one import makes: a file of more is a mistake or hostile.
constexpr std::size_t kMaxImportItems = 100000;
