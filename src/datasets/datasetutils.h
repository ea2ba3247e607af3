// Helpers of the dataset module: number text in the scripting language's
// %-format style, names in descriptors and HDF5 files, literal values made
// into datasets, the drawable parts of parallel datasets and tag lines.
#pragma once

#include "datasets/column.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <variant>
#include <vector>

class DatasetBase;
class QTextStream;
class Value;

// Errors are kept as absolute values, negative errors as minus them; a
// column already in that form comes back as it is, without a copy.
Column withErrorSign(const Column& c, bool negative);

// One number under a fixed C format such as "%e" or "%.3g"; non-finite
// values come out as "nan", "inf" and "-inf", as the interpreter writes them.
QString formatNumberC(const char* fmt, double value);
// The shortest text that reads back as exactly the same double, as saved
// documents write their values: "0.1", "1e+300", "-0", "inf", "-inf" and
// "nan" (every NaN). writeShortestNumber writes it at `out`, which has room
// for kShortestNumberChars characters, and returns the end.
constexpr std::size_t kShortestNumberChars = 32;
char* writeShortestNumber(char* out, double value);
QString formatNumberShortest(double value);
// The values separated by single spaces, in the form above, appended to out.
void appendShortestNumbers(QByteArray& out, const double* values, std::size_t n);
// One number under a format given by the user ("%g", "%.3f", "x=%8.2e;"):
// one directive of type e, E, f, F, g, G, d, i, u, s or r, and any literal
// text with "%%" for a percent sign. Throws DatasetValueError otherwise.
QString formatNumberUser(const QString& fmt, double value);

// "%.3g" of the values: all of them when at most six, else the first three,
// "..." and the last three; then a line with mean, minimum and maximum of the
// finite values (left out when there are no values).
QString numericPreview(const double* values, std::size_t n);

// The name as written in a descriptor: itself when it is made only of ASCII
// letters, digits and "_", else enclosed in backticks.
QString datasetNameToDescriptorName(const QString& name);

// Dataset names as HDF5 member names: "`" becomes "`BT", then "/" becomes
// "`SL", encoded as UTF-8; the names "", "." and "..", which HDF5 refuses,
// are preceded by "`NM". Unescaping undoes this.
QByteArray escapeDatasetNameForHDF5(const QString& name);
QString unescapeDatasetNameFromHDF5(const QByteArray& name);

// A dataset from literal values held by a setting: "numeric" values become a
// Dataset (one dimension, `dimensions` 1) or a Dataset2D (two, `dimensions`
// 2), "text" values a DatasetText; anything else fails with "Invalid array".
std::shared_ptr<DatasetBase> valsToDataset(const Value& values, const QString& datatype,
                                           int dimensions);

// An item handed to generateValidDatasetParts: absent, a dataset, or a plain
// sequence such as label texts or per-point sizes.
using DatasetPartItem =
    std::variant<std::monostate, std::shared_ptr<DatasetBase>, QStringList, std::vector<double>>;
using DatasetPart = std::vector<DatasetPartItem>;

// The pieces of parallel datasets that can be drawn: points that are invalid
// in any dataset split the data into pieces (`breakds`) or are dropped. The
// first item must be a non-empty one-dimensional dataset.
std::vector<DatasetPart> generateValidDatasetParts(const DatasetPart& items, bool breakds = true);

// One "TagDatasets(tag, [names])" line per tag, tags and names sorted.
void saveDatasetTagsToText(QTextStream& stream,
                           const std::map<QString, std::shared_ptr<DatasetBase>>& datasets);
