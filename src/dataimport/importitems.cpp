/*
 * Turns the items an importer has read into named datasets, and handles the slice specifications
 * that cut parts out of their arrays. A slice is parsed from text or from a document value and can
 * be written back to either form. selectSlice turns a slice into flat row-major indices, which
 * applySlice uses on numeric arrays and on text lists. buildImportDatasets first pairs numeric
 * columns with error columns by name suffix, then makes a text, date, one-, two- or
 * many-dimensional dataset for each remaining item. Per-item settings come from parameter fields
 * keyed by item path (paramEntry, paramHas) or from the item's own options.
 */
#include "dataimport/importitems.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "utils/dates.h"
#include "utils/translate.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {

constexpr const TrContext& tr = trctx::Import;
// Stands for values that are missing or did not convert to a date.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An optional integer of slice text: empty is absent.
bool sliceNumber(const QString& text, std::optional<long long>& out) {
    // Whitespace-only text is an absent bound, not a failure: " -2 " gives -2, "  " gives nothing,
    // and "x" returns false.
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        out.reset();
        return true;
    }
    bool ok = false;
    const long long v = t.toLongLong(&ok);
    if (!ok) return false;
    out = v;
    return true;
}

// True when every part is a bare ":"; callers then empty the slice, and an empty slice means the
// whole array.
bool allColons(const ImportSlice& s) {
    return std::all_of(s.begin(), s.end(), [](const SlicePart& p) {
        return !p.isIndex && !p.start && !p.stop && !p.step;
    });
}

// Indices a range part selects along a dimension of length n, as Python
// computes them.
bool rangeIndices(const SlicePart& p, long long n, std::vector<std::size_t>& out) {
    // A step of 0 selects nothing and fails. For a negative step, bounds are clamped to [-1, n-1]
    // so that -1 can mean "before the first element". With n=5, step -2 and no bounds, start is 4
    // and stop is -1, giving 4, 2, 0. A negative bound counts from the end, so start -1 is 4.
    const long long step = p.step.value_or(1);
    if (step == 0) return false;
    const auto clamp = [&](std::optional<long long> v, long long dflt) {
        if (!v) return dflt;
        long long x = *v;
        if (x < 0) x += n;
        if (step > 0) return std::clamp<long long>(x, 0, n);
        return std::clamp<long long>(x, -1, n - 1);
    };
    const long long start = clamp(p.start, step > 0 ? 0 : n - 1);
    const long long stop = clamp(p.stop, step > 0 ? n : -1);
    out.clear();
    for (long long i = start; step > 0 ? i < stop : i > stop; i += step)
        out.push_back(std::size_t(i));
    return true;
}

std::vector<double> numbersOf(const Value& v) {
    // A single number becomes a one-element list, so the callers can check the count the same way
    // for scalars and lists.
    if (v.isNumber()) return {v.toDouble()};
    return v.toDoubles(); // throws for what is not a sequence of numbers
}

std::optional<std::pair<double, double>> pairOf(const Value* v) {
    if (!v) return std::nullopt;
    const std::vector<double> d = numbersOf(*v);
    // This throw, like the count checks in twoDDataset, is caught by buildImportDatasets and skips
    // the item.
    if (d.size() != 2) throw std::invalid_argument("not a pair");
    return std::make_pair(d[0], d[1]);
}

const Value* option(const ImportItem& it, const char* key) {
    auto f = it.options.find(QLatin1String(key));
    // An option set to None counts as not given.
    return f == it.options.end() || f->second.isNone() ? nullptr : &f->second;
}

// The date conversion for an item, when there is one.
std::optional<QString> dateConversion(const ImportItem& it, const ImportParamsBase& params) {
    // An entry in the parameters for this item's path wins over the item's own option. A value
    // that is not a string is used as its repr.
    const Value* v = paramEntry(params, "convert_datetime", it.path);
    if (!v) v = option(it, "convert_datetime");
    if (!v) return std::nullopt;
    return v->isStr() ? v->toStr() : v->repr();
}

std::shared_ptr<DatasetBase> textDataset(const ImportItem& it, const ImportParamsBase& params,
                                         bool dates) {
    const std::optional<QString> conv = dates ? dateConversion(it, params) : std::nullopt;
    // Without a conversion, the texts are kept as text.
    if (!conv) return std::make_shared<DatasetText>(it.texts);
    const QString fmt =
        *conv == QLatin1String("iso") ? QStringLiteral("YYYY-MM-DD|T|hh:mm:ss") : *conv;
    const QRegularExpression re = dateStrToRegularExpression(fmt);
    if (!re.isValid())
        throw ImportingError(tr("Could not interpret date-time syntax '%1'").arg(fmt));
    std::vector<double> vals;
    vals.reserve(std::size_t(it.texts.size()));
    // Each text gives exactly one value, so the dates keep their rows. A text that does not match,
    // or whose match fails to convert, becomes NaN.
    for (const QString& s : it.texts) {
        double v = kNaN;
        const QRegularExpressionMatch m = re.match(s);
        if (m.hasMatch()) {
            try {
                v = dateREMatchToDate(m);
            } catch (const std::exception&) {
                v = kNaN;
            }
        }
        vals.push_back(v);
    }
    return std::make_shared<DatasetDateTime>(NDArray(std::move(vals)));
}

std::shared_ptr<DatasetBase> twoDDataset(const ImportItem& it, const ImportParamsBase& params) {
    const NDArray& a = it.values;
    // Expects a two-dimensional array: shape[0] is rows and shape[1] is columns.
    const std::size_t rows = a.shape()[0], cols = a.shape()[1];
    const Value* asOne = option(it, "twod_as_oned");
    const bool oned = paramHas(params, "twod_as_oned", it.path) || (asOne && asOne->toBool());
    // Reading as one-dimensional applies only to 2 or 3 columns; any other width falls through to
    // a 2D dataset.
    if (oned && (cols == 2 || cols == 3)) {
        std::vector<std::vector<double>> c(cols, std::vector<double>(rows));
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < cols; ++k)
                c[k][r] = a.at(r, k);
        // Two columns become data and a symmetric error. Three become data, no symmetric error,
        // negative error c[2] and positive error c[1], in the constructor order noted in
        // buildImportDatasets.
        if (cols == 2)
            return std::make_shared<Dataset>(NDArray(std::move(c[0])), NDArray(std::move(c[1])));
        return std::make_shared<Dataset>(NDArray(std::move(c[0])), NDArray(),
                                         NDArray(std::move(c[2])), NDArray(std::move(c[1])));
    }
    std::optional<std::pair<double, double>> xr, yr;
    // The "range" option lists x0, y0, x1, y1. For example, [0, 10, 1, 20] gives x (0, 1) and y
    // (10, 20).
    if (const Value* r = option(it, "range")) {
        const std::vector<double> d = numbersOf(*r);
        if (d.size() != 4) throw std::invalid_argument("range");
        xr = std::make_pair(d[0], d[2]);
        yr = std::make_pair(d[1], d[3]);
    }
    // Separate xrange and yrange options override the matching half of "range".
    if (auto x = pairOf(option(it, "xrange"))) xr = x;
    if (auto y = pairOf(option(it, "yrange"))) yr = y;
    const auto arr = [&](const char* key) {
        const Value* v = option(it, key);
        return v ? NDArray(numbersOf(*v)) : NDArray();
    };
    // The twodranges parameter for this path overrides both options.
    if (const Value* r = paramEntry(params, "twodranges", it.path)) {
        const std::vector<double> d = numbersOf(*r);
        if (d.size() != 4) throw std::invalid_argument("twodranges");
        xr = std::make_pair(d[0], d[2]);
        yr = std::make_pair(d[1], d[3]);
    }
    return std::make_shared<Dataset2D>(a, xr, yr, arr("xedge"), arr("yedge"), arr("xcent"),
                                       arr("ycent"));
}

// The order matters: index 0 is symmetric, 1 positive and 2 negative. It is used for the errors
// array in buildImportDatasets and for cols[k + 1] there.
const char* const kErrorSuffixes[3] = {" (+-)", " (+)", " (-)"};

// The index of the error suffix a name ends in, or -1.
int errorSuffix(const QString& name) {
    // " (+-)" is checked first, so a name with that suffix is counted as symmetric.
    for (int i = 0; i < 3; ++i)
        if (name.endsWith(QLatin1String(kErrorSuffixes[i]))) return i;
    return -1;
}

} // namespace

// ------------------------------------------------------------ slices

std::optional<ImportSlice> parseSliceText(const QString& text, int ndim) {
    // Blank text is an empty slice whatever ndim is. Otherwise, when ndim is not negative, there
    // must be one comma-separated part per dimension.
    if (text.trimmed().isEmpty()) return ImportSlice{};
    const QStringList parts = text.split(QLatin1Char(','));
    if (ndim >= 0 && parts.size() != ndim) return std::nullopt;
    ImportSlice out;
    for (const QString& part : parts) {
        SlicePart p;
        const QStringList bits = part.split(QLatin1Char(':'));
        // A part with no colon must hold a number and becomes an index. Two or three
        // colon-separated pieces make a range with optional bounds and step. For example, "1, ::2"
        // gives index 1 and then a range with step 2.
        if (bits.size() == 1) {
            std::optional<long long> idx;
            if (!sliceNumber(bits[0], idx) || !idx) return std::nullopt;
            p.isIndex = true;
            p.index = *idx;
        } else if (bits.size() <= 3) {
            if (!sliceNumber(bits[0], p.start) || !sliceNumber(bits[1], p.stop) ||
                (bits.size() == 3 && !sliceNumber(bits[2], p.step)))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        out.push_back(p);
    }
    if (allColons(out)) out.clear();
    return out;
}

QString sliceToText(const ImportSlice& slice) {
    QStringList parts;
    const auto num = [](const std::optional<long long>& v) {
        return v ? QString::number(*v) : QString();
    };
    for (const SlicePart& p : slice) {
        // The step and its second colon are written only when present, so a range from the start
        // to 5 reads ":5".
        if (p.isIndex)
            parts << QString::number(p.index);
        else if (p.step)
            parts << num(p.start) + QLatin1Char(':') + num(p.stop) + QLatin1Char(':') + num(p.step);
        else
            parts << num(p.start) + QLatin1Char(':') + num(p.stop);
    }
    return parts.join(QStringLiteral(", "));
}

std::optional<ImportSlice> sliceFromValue(const Value& value) {
    if (value.isNone()) return ImportSlice{};
    if (value.isStr()) return parseSliceText(value.toStr());
    // A sequence holds ints for indices and 1–3-element sequences of ints or None for start, stop
    // and step. Anything else fails the whole slice.
    if (!value.isSequence()) return std::nullopt;
    ImportSlice out;
    const auto opt = [](const Value& v, std::optional<long long>& o) {
        if (v.isNone()) return true;
        if (!v.isInt()) return false;
        o = v.toInt();
        return true;
    };
    for (const Value& v : value.items()) {
        SlicePart p;
        if (v.isInt()) {
            p.isIndex = true;
            p.index = v.toInt();
        } else if (v.isSequence() && v.size() >= 1 && v.size() <= 3) {
            const ValueList& t = v.items();
            if (!opt(t[0], p.start) || (t.size() > 1 && !opt(t[1], p.stop)) ||
                (t.size() > 2 && !opt(t[2], p.step)))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        out.push_back(p);
    }
    if (allColons(out)) out.clear();
    return out;
}

Value sliceToValue(const ImportSlice& slice) {
    ValueList out;
    const auto opt = [](const std::optional<long long>& v) {
        return v ? Value(std::int64_t(*v)) : Value();
    };
    for (const SlicePart& p : slice)
        out.push_back(p.isIndex ? Value(std::int64_t(p.index))
                                : Value::tuple({opt(p.start), opt(p.stop), opt(p.step)}));
    return Value::tuple(std::move(out));
}

SliceSelection selectSlice(const std::vector<std::size_t>& shape, const ImportSlice& slice) {
    // A slice whose length differs from the number of dimensions selects nothing and gives shape
    // {0}.
    const SliceSelection empty{{0}, {}};
    if (slice.size() != shape.size()) return empty;
    std::vector<std::vector<std::size_t>> picks(shape.size());
    SliceSelection out;
    double total = 1;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const SlicePart& p = slice[d];
        const long long n = static_cast<long long>(shape[d]);
        // An index must fall inside the dimension after negatives are counted from the end; it
        // removes the dimension from the result shape. A range keeps the dimension with its count.
        if (p.isIndex) {
            const long long i = p.index < 0 ? p.index + n : p.index;
            if (i < 0 || i >= n) return empty;
            picks[d] = {std::size_t(i)};
        } else {
            if (!rangeIndices(p, n, picks[d])) return empty;
            out.shape.push_back(picks[d].size());
        }
        total *= double(picks[d].size());
    }
    out.indices.reserve(std::size_t(total));
    if (total == 0) {
        if (out.shape.empty()) out.shape = {0};
        return out;
    }
    // odometer over the picked indices of every dimension
    std::vector<std::size_t> pos(shape.size(), 0);
    // Counts through the picks with the last dimension fastest. For example, shape {3,4} with
    // slice "1, ::2" picks {1} and {0,2}, which gives flat indices 4 and 6 and shape {2}. The loop
    // ends when dimension 0 wraps around.
    for (;;) {
        std::size_t flat = 0;
        for (std::size_t d = 0; d < shape.size(); ++d)
            flat = flat * shape[d] + picks[d][pos[d]];
        out.indices.push_back(flat);
        std::size_t d = shape.size();
        while (d > 0) {
            --d;
            if (++pos[d] < picks[d].size()) break;
            pos[d] = 0;
            if (d == 0) return out;
        }
        // With no dimensions, the single index 0 (the one value) is taken once.
        if (shape.empty()) return out;
    }
}

bool sliceRemovesAllDimensions(const ImportSlice& slice) {
    // When every part is an index, the result is one value with an empty shape.
    return !slice.empty() &&
           std::all_of(slice.begin(), slice.end(), [](const SlicePart& p) { return p.isIndex; });
}

NDArray applySlice(const NDArray& array, const ImportSlice& slice) {
    if (slice.empty()) return array;
    const SliceSelection sel = selectSlice(array.shape(), slice);
    std::vector<double> v;
    v.reserve(sel.indices.size());
    for (std::size_t i : sel.indices)
        v.push_back(array.data()[i]);
    // An empty slice returns the array unchanged. A slice of the wrong length gives an empty array
    // of shape {0}.
    return NDArray(Column(std::move(v)), sel.shape);
}

QStringList applySlice(const QStringList& texts, const ImportSlice& slice) {
    if (slice.empty()) return texts;
    // Texts are treated as one-dimensional, so the slice must have exactly one part.
    const SliceSelection sel = selectSlice({std::size_t(texts.size())}, slice);
    QStringList out;
    for (std::size_t i : sel.indices)
        out << texts[int(i)];
    return out;
}

void markMissing(NDArray& array, double missing) {
    double* p = array.values().data();
    for (std::size_t i = 0, n = array.size(); i < n; ++i)
        if (p[i] == missing) p[i] = kNaN;
}

// ------------------------------------------------------------ datasets

const Value* paramEntry(const ImportParamsBase& params, const char* field, const QString& path) {
    // The field maps item paths to values. A field that is not a dict, a missing path and a None
    // entry all count as absent.
    const Value& map = params.get(QLatin1String(field));
    if (!map.isDict()) return nullptr;
    const Value* v = map.find(Value(path));
    return v && !v->isNone() ? v : nullptr;
}

bool paramHas(const ImportParamsBase& params, const char* field, const QString& path) {
    const Value& set = params.get(QLatin1String(field));
    // The field may be a set or sequence of path strings, or a dict keyed by path; any other value
    // never contains a path.
    if (set.isSet() || set.isSequence()) {
        for (const Value& v : set.items())
            if (v.isStr() && v.toStr() == path) return true;
    } else if (set.isDict()) {
        return set.find(Value(path)) != nullptr;
    }
    return false;
}

QString chooseItemName(const QString& path, const Value& namemap, const Value* nameoption,
                       std::set<QString>& taken) {
    QString name;
    // The name map entry comes first, then the item's name option, then the last '/'-component of
    // the path. The name is trimmed.
    if (namemap.isDict())
        if (const Value* v = namemap.find(Value(path)); v && v->isStr()) name = v->toStr();
    if (name.isEmpty() && nameoption && nameoption->isStr()) name = nameoption->toStr();
    if (name.isEmpty()) name = path.section(QLatin1Char('/'), -1);
    name = name.trimmed();
    // A name already taken is replaced by the whole trimmed path, which is not checked again. For
    // example, "/a/x" and then "/b/x" become "x" and "/b/x".
    if (taken.count(name)) name = path.trimmed();
    taken.insert(name);
    return name;
}

NamedDatasets buildImportDatasets(std::vector<ImportItem>& items, const ImportParamsBase& params,
                                  bool dates, const std::shared_ptr<LinkedFileBase>& linked) {
    // error columns of the one-dimensional numeric items, by data name
    std::map<QString, std::array<const ImportItem*, 3>> errors;
    std::set<QString> names;
    // Only one-dimensional numeric items can carry error columns, so only their names are valid
    // bases.
    for (const ImportItem& it : items)
        if (!it.isText && it.values.ndim() == 1)
            names.insert(it.name); // what error columns can belong to
    std::vector<bool> isError(items.size(), false);
    // An item named "<base> (+)" and the like is consumed as an error column only when its base
    // exists. Otherwise it is output as a dataset of its own. A later duplicate replaces an
    // earlier one.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ImportItem& it = items[i];
        const int kind = errorSuffix(it.name);
        if (kind < 0 || it.isText || it.values.ndim() != 1) continue;
        const QString base =
            it.name.left(it.name.size() - int(std::strlen(kErrorSuffixes[kind]))).trimmed();
        if (!names.count(base)) continue;
        errors[base][std::size_t(kind)] = &it;
        isError[i] = true;
    }

    NamedDatasets out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (isError[i]) continue;
        ImportItem& it = items[i];
        std::shared_ptr<DatasetBase> ds;
        try {
            if (it.isText) {
                ds = textDataset(it, params, dates);
            } else if (it.values.ndim() == 1) {
                const std::optional<QString> conv =
                    dates ? dateConversion(it, params) : std::nullopt;
                if (conv) {
                    NDArray v = it.values;
                    // "unix" values are changed to the program's own date numbers on v.copy(). Any
                    // other conversion value keeps the numbers and only makes the dataset a date
                    // one.
                    if (*conv == QLatin1String("unix")) {
                        v = v.copy();
                        for (double& x : v.values())
                            x = floatUnixToOrlix(x);
                    }
                    ds = std::make_shared<DatasetDateTime>(v);
                } else {
                    // cols[1], cols[2] and cols[3] hold the symmetric, positive and negative
                    // errors, following kErrorSuffixes.
                    std::array<Column, 4> cols{toOneDimension(it.values), {}, {}, {}};
                    if (auto e = errors.find(it.name); e != errors.end())
                        for (std::size_t k = 0; k < 3; ++k)
                            if (e->second[k]) cols[k + 1] = toOneDimension(e->second[k]->values);
                    // Present columns are cut to the shortest. For example, data of 10 rows with a
                    // (+-) column of 8 keeps 8 of each.
                    std::size_t n = cols[0].size();
                    for (const Column& c : cols)
                        if (c) n = std::min(n, c.size());
                    for (Column& c : cols)
                        if (c && c.size() != n) c = c.slice(0, n);
                    // the constructor takes data, symmetric, negative, positive
                    ds = std::make_shared<Dataset>(NDArray(cols[0]), NDArray(cols[1]),
                                                   NDArray(cols[3]), NDArray(cols[2]));
                }
            } else if (it.values.ndim() == 2) {
                ds = twoDDataset(it, params);
            } else if (it.values.ndim() >= 3) {
                ds = std::make_shared<DatasetND>(it.values);
            }
        } catch (const ImportingError&) {
            throw;
        } catch (const std::exception&) {
            ds.reset(); // options that do not fit the data: the item is skipped
        }
        // Items with no dimensions get no dataset and are left out.
        if (!ds) continue;
        ds->linked = linked;
        // Each output name is the prefix, the item name and the suffix, and each dataset shares
        // the same linked record, which may be null.
        out.emplace_back(params.prefix() + it.name + params.suffix(), std::move(ds));
    }
    return out;
}
