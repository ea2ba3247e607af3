/*
 * Formats numbers for display and saved files, prepares dataset names for descriptors and HDF5,
 * builds datasets from literal values, finds the drawable parts of parallel datasets, and writes
 * tag lines. A user format goes through parseUserFormat, which yields one Directive, and then
 * through padded or printfDouble, depending on its type. generateValidDatasetParts ORs the
 * invalid-point masks that itemMask gives for each item, cut to the shortest length, and then
 * reduces every item with cutItem to the kept row indices. The HDF5 escape and unescape functions
 * are exact inverses only because they apply their replacements in opposite orders.
 */
#include "datasets/datasetutils.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasettext.h"
#include "utils/value.h"
#include "utils/translate.h"

#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

namespace {

constexpr const TrContext& tr = trctx::Datasets;

// printfDouble first tries a 64-byte stack buffer, and only when the text is longer does it format
// a second time into a heap string.
QString printfDouble(const char* fmt, double value) {
    char buf[64];
    // snprintf returns the length the full text needs, not counting the terminator; a negative
    // result is a format error and gives an empty string.
    const int n = std::snprintf(buf, sizeof buf, fmt, value);
    if (n < 0)
        return QString();
    if (std::size_t(n) < sizeof buf)
        return QString::fromLatin1(buf, n);
    // For example, "%f" of 1e300 needs more than 300 digits, so it takes this path, with one extra
    // byte for the terminator.
    std::string big(std::size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, value);
    return QString::fromLatin1(big.data(), n);
}

// The sign of a NaN is not shown by the interpreter, but is by printf.
double plainNaN(double v) {
    // Every NaN becomes the positive quiet NaN, so printf writes "nan" rather than "-nan".
    return std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v;
}

// The literal text before and after the single directive, and the pieces needed to rebuild a C
// format for it; type stays 0 until a directive is found.
struct Directive {
    QString prefix, suffix;
    QByteArray flags, width, precision;
    char type = 0;
};

// Literal characters go into the prefix until the directive, then into the suffix. For example,
// "x=%8.2e;" gives prefix "x=", width "8", precision ".2", type 'e' and suffix ";".
Directive parseUserFormat(const QString& fmt) {
    Directive d;
    QString* literal = &d.prefix;
    bool found = false;
    for (int i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt[i];
        if (c != QLatin1Char('%')) {
            *literal += c;
            continue;
        }
        // "%%" adds one percent sign to the literal and skips the second one.
        if (i + 1 < fmt.size() && fmt[i + 1] == QLatin1Char('%')) {
            *literal += c;
            ++i;
            continue;
        }
        // A second directive is refused.
        if (found)
            throw DatasetValueError(tr("Invalid format"));
        found = true;
        ++i;
        // Each loop takes its characters one by one, and each part is optional.
        while (i < fmt.size() && QByteArrayLiteral("-+ #0").contains(char(fmt[i].unicode())))
            d.flags += char(fmt[i++].unicode());
        // isDigit also accepts digits of other scripts, which the char cast could not carry, so
        // only ASCII digits are taken.
        while (i < fmt.size() && fmt[i].isDigit() && fmt[i].unicode() < 128)
            d.width += char(fmt[i++].unicode());
        if (i < fmt.size() && fmt[i] == QLatin1Char('.')) {
            d.precision = ".";
            ++i;
            while (i < fmt.size() && fmt[i].isDigit() && fmt[i].unicode() < 128)
                d.precision += char(fmt[i++].unicode());
        }
        // length modifiers mean nothing for a float, as in the interpreter
        while (i < fmt.size() && QByteArrayLiteral("hlL").contains(char(fmt[i].unicode())))
            ++i;
        // A directive must end in one of the listed type letters; a missing or unknown letter
        // throws.
        if (i >= fmt.size() || !QByteArrayLiteral("eEfFgGdiusr").contains(char(fmt[i].unicode())))
            throw DatasetValueError(tr("Invalid format"));
        d.type = char(fmt[i].unicode());
        literal = &d.suffix;
    }
    if (!found)
        throw DatasetValueError(tr("Invalid format"));
    return d;
}

// Spaces are added up to the width, on the right when the '-' flag is given and otherwise on the
// left; other flags have no effect here, and longer text is not cut. For example, width "8" and
// "1.5" give five spaces and then "1.5".
QString padded(const Directive& d, const QString& text) {
    const int width = d.width.isEmpty() ? 0 : d.width.toInt();
    if (text.size() >= width)
        return text;
    const QString fill(width - text.size(), QLatin1Char(' '));
    return d.flags.contains('-') ? text + fill : fill + text;
}

} // namespace

QString formatNumberC(const char* fmt, double value) {
    return printfDouble(fmt, plainNaN(value));
}

// NaN is written by hand so that every NaN comes out as "nan", whatever its sign. No terminator is
// written; the caller uses the returned end.
char* writeShortestNumber(char* out, double value) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    return std::to_chars(out, out + kShortestNumberChars, value).ptr;
}

QString formatNumberShortest(double value) {
    char buf[kShortestNumberChars];
    return QString::fromLatin1(buf, int(writeShortestNumber(buf, value) - buf));
}

// appendShortestNumbers separates values with single spaces and puts no space before the first;
// for example, {1, 0.5} appends "1 0.5".
void appendShortestNumbers(QByteArray& out, const double* values, std::size_t n) {
    // One byte more than one number needs, to hold the separating space.
    char buf[kShortestNumberChars + 1];
    for (std::size_t i = 0; i < n; ++i) {
        char* p = buf;
        if (i)
            *p++ = ' ';
        p = writeShortestNumber(p, values[i]);
        out.append(buf, int(p - buf));
    }
}

// formatNumberUser uses the repr text for s and r, an integer-like fixed format for d, i and u,
// and the C format itself for the rest; the literal prefix and suffix are added around the result.
QString formatNumberUser(const QString& fmt, double value) {
    const Directive d = parseUserFormat(fmt);
    QString body;
    switch (d.type) {
    case 's':
    case 'r':
        body = padded(d, Value::floatRepr(value));
        break;
    // Integer types are printed as a truncated value with "%f" and zero decimals unless a
    // precision is given. For example, "%5d" of -2.7 truncates to -2 and prints with "%5.0f" as "
    // -2".
    case 'd':
    case 'i':
    case 'u': {
        // Infinities and NaN have no integer form and fall back to their repr, padded to the
        // width.
        if (!std::isfinite(value)) {
            body = padded(d, Value::floatRepr(value));
            break;
        }
        const double t = std::trunc(value);
        const QByteArray spec = '%' + d.flags + d.width +
                                (d.precision.isEmpty() ? QByteArray(".0") : d.precision) + 'f';
        // A truncated -0.4 is -0.0, which would print as "-0"; it is replaced by 0.0 so it prints
        // as "0".
        body = printfDouble(spec.constData(), t == 0 ? 0.0 : t);
        break;
    }
    default: {
        // The spec is rebuilt from its parts, so any length modifiers the user wrote are left out.
        const QByteArray spec = '%' + d.flags + d.width + d.precision + d.type;
        body = printfDouble(spec.constData(), plainNaN(value));
    }
    }
    return d.prefix + body + d.suffix;
}

// For example, eight values 0 to 7 are shown as "0, 1, 2, ..., 5, 6, 7".
QString numericPreview(const double* values, std::size_t n) {
    QStringList shown;
    const auto fmt = [](double v) { return formatNumberC("%.3g", v); };
    if (n <= 6) {
        for (std::size_t i = 0; i < n; ++i)
            shown << fmt(values[i]);
    } else {
        shown << fmt(values[0]) << fmt(values[1]) << fmt(values[2]) << QStringLiteral("...")
              << fmt(values[n - 3]) << fmt(values[n - 2]) << fmt(values[n - 1]);
    }
    QString out = shown.join(QLatin1String(", "));
    if (n == 0)
        return out;

    // The mean counts only finite values, while the minimum and maximum skip only NaN, so
    // infinities can appear as the minimum or maximum; with no finite values the mean is NaN and
    // prints as "nan".
    double sum = 0;
    std::size_t count = 0;
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = lo;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (std::isfinite(v)) {
            sum += v;
            ++count;
        }
        if (!std::isnan(v)) {
            lo = std::isnan(lo) ? v : std::min(lo, v);
            hi = std::isnan(hi) ? v : std::max(hi, v);
        }
    }
    const double mean = count ? sum / double(count) : std::numeric_limits<double>::quiet_NaN();
    out += QLatin1Char('\n') + tr("mean: %1, min: %2, max: %3").arg(fmt(mean), fmt(lo), fmt(hi));
    return out;
}

QString datasetNameToDescriptorName(const QString& name) {
    // The empty name is written as two backticks.
    if (name.isEmpty()) // an empty name is only seen between backticks
        return QStringLiteral("``");
    // Any character outside ASCII letters, digits and "_" makes the whole name enclosed in
    // backticks.
    for (QChar c : name) {
        const ushort u = c.unicode();
        const bool ok =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok)
            return QLatin1Char('`') + name + QLatin1Char('`');
    }
    return name;
}

QByteArray escapeDatasetNameForHDF5(const QString& name) {
    QString s = name;
    // Backticks are escaped first, so the "`SL" added for slashes is not escaped again. For
    // example, "a/`b" becomes "a/`BTb" and then "a`SL`BTb".
    s.replace(QLatin1String("`"), QLatin1String("`BT"));
    s.replace(QLatin1String("/"), QLatin1String("`SL"));
    // names HDF5 cannot have as members: marked with a sequence no escaped
    // name can begin with
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
        s.prepend(QLatin1String("`NM"));
    // After escaping, a name that starts with a backtick starts with "`BT" or "`SL", so a leading
    // "`NM" can only be the marker.
    return s.toUtf8();
}

QString unescapeDatasetNameFromHDF5(const QByteArray& name) {
    QString s = QString::fromUtf8(name);
    // The steps run in reverse order of escaping: marker, then slashes, then backticks.
    if (s.startsWith(QLatin1String("`NM")))
        s.remove(0, 3);
    s.replace(QLatin1String("`SL"), QLatin1String("/"));
    s.replace(QLatin1String("`BT"), QLatin1String("`"));
    return s;
}

std::shared_ptr<DatasetBase> valsToDataset(const Value& values, const QString& datatype,
                                           int dimensions) {
    if (datatype == QLatin1String("numeric")) {
        NDArray arr;
        try {
            arr = NDArray(values);
        } catch (const DatasetException&) {
            // A conversion failure is reported as "Invalid array", the same as a wrong number of
            // dimensions.
            throw DatasetException(tr("Invalid array"));
        }
        // An array whose dimension count differs from `dimensions`, or a dimension count other
        // than 1 or 2, reaches the throw at the end.
        if (int(arr.ndim()) == dimensions) {
            if (dimensions == 1)
                return std::make_shared<Dataset>(arr);
            if (dimensions == 2)
                return std::make_shared<Dataset2D>(arr);
        }
    } else if (datatype == QLatin1String("text") && values.isSequence()) {
        // Text values must be a sequence; each item's str() becomes one string.
        QStringList texts;
        for (const auto& v : values.items())
            texts << v.str();
        return std::make_shared<DatasetText>(texts);
    }
    throw DatasetException(tr("Invalid array"));
}

// ---------------------------------------------------------------- valid parts

namespace {

// Invalid points of an item that takes part in the common length, or
// nothing for items that do not.
bool itemMask(const DatasetPartItem& item, std::vector<bool>& mask) {
    // Only a non-empty 1D or text dataset reports a mask; absent items, plain lists and other
    // dataset kinds return false and do not limit the length.
    const auto* ds = std::get_if<std::shared_ptr<DatasetBase>>(&item);
    if (!ds || !*ds)
        return false;
    if (auto d1 = std::dynamic_pointer_cast<Dataset1DBase>(*ds)) {
        if (d1->empty())
            return false;
        mask = d1->invalidDataPoints();
        return true;
    }
    if (auto dt = std::dynamic_pointer_cast<DatasetText>(*ds)) {
        if (dt->length() == 0)
            return false;
        // Text has no invalid entries, but its length still shortens the common length.
        mask.assign(dt->length(), false);
        return true;
    }
    return false;
}

// The rows at `idx` that a column dataset has.
std::vector<std::size_t> rowsWithin(const std::vector<std::size_t>& idx, std::size_t len) {
    // Indices past the end of a shorter column are dropped.
    std::vector<std::size_t> in;
    for (std::size_t i : idx)
        if (i < len)
            in.push_back(i);
    return in;
}

// The item reduced to the given positions (in increasing order).
DatasetPartItem cutItem(const DatasetPartItem& item, const std::vector<std::size_t>& idx) {
    // A null or empty dataset becomes absent. Plain string and number lists are filtered the same
    // way as datasets, skipping indices they do not reach.
    if (const auto* ds = std::get_if<std::shared_ptr<DatasetBase>>(&item)) {
        if (!*ds)
            return std::monostate();
        if (auto d1 = std::dynamic_pointer_cast<Dataset1DBase>(*ds)) {
            if (d1->empty())
                return std::monostate();
            return d1->subset(rowsWithin(idx, d1->length()));
        }
        if (auto dt = std::dynamic_pointer_cast<DatasetText>(*ds)) {
            if (dt->length() == 0)
                return std::monostate();
            return dt->subset(rowsWithin(idx, dt->length()));
        }
        // Datasets that are neither 1D nor text pass through unchanged.
        return item; // other kinds have no rows to cut
    }
    if (const auto* texts = std::get_if<QStringList>(&item)) {
        QStringList out;
        for (std::size_t i : idx)
            if (int(i) < texts->size())
                out << texts->at(int(i));
        return out;
    }
    if (const auto* nums = std::get_if<std::vector<double>>(&item)) {
        std::vector<double> out;
        for (std::size_t i : idx)
            if (i < nums->size())
                out.push_back((*nums)[i]);
        return out;
    }
    return item;
}

} // namespace

// generateValidDatasetParts throws std::invalid_argument when the first item has no mask, and
// returns nothing for an empty list.
std::vector<DatasetPart> generateValidDatasetParts(const DatasetPart& items, bool breakds) {
    if (items.empty())
        return {};
    std::vector<bool> mask;
    if (!itemMask(items[0], mask))
        throw std::invalid_argument("the first item must be a non-empty 1D dataset");
    // The common length is the shortest of the masked items, and a point is invalid if it is
    // invalid in any of them.
    std::size_t minlen = mask.size();
    for (std::size_t i = 1; i < items.size(); ++i) {
        std::vector<bool> m;
        if (!itemMask(items[i], m))
            continue;
        minlen = std::min(minlen, m.size());
        mask.resize(minlen);
        for (std::size_t j = 0; j < minlen; ++j)
            mask[j] = mask[j] || m[j];
    }
    // With no invalid point, the items are returned unchanged as a single part, even where their
    // lengths differ.
    if (std::find(mask.begin(), mask.end(), true) == mask.end())
        return {items};

    const auto cutAll = [&items](const std::vector<std::size_t>& idx) {
        DatasetPart part;
        part.reserve(items.size());
        for (const auto& item : items)
            part.push_back(cutItem(item, idx));
        return part;
    };

    std::vector<DatasetPart> out;
    if (breakds) {
        std::size_t start = 0;
        // cut == minlen works as a final cut, so the last run of valid points is closed. For
        // example, mask [F,T,F,F] gives parts {0} and {2,3}; without breakds it gives one part
        // {0,2,3}.
        for (std::size_t cut = 0; cut <= minlen; ++cut) {
            if (cut < minlen && !mask[cut])
                continue;
            if (cut > start) {
                std::vector<std::size_t> idx;
                for (std::size_t i = start; i < cut; ++i)
                    idx.push_back(i);
                out.push_back(cutAll(idx));
            }
            // Consecutive invalid points produce no empty parts, because a part is pushed only
            // when cut > start.
            start = cut + 1;
        }
    } else {
        std::vector<std::size_t> idx;
        for (std::size_t i = 0; i < minlen; ++i)
            if (!mask[i])
                idx.push_back(i);
        out.push_back(cutAll(idx));
    }
    return out;
}

void saveDatasetTagsToText(QTextStream& stream,
                           const std::map<QString, std::shared_ptr<DatasetBase>>& datasets) {
    // std::map keeps tags in sorted order.
    std::map<QString, QStringList> bytag;
    for (const auto& kv : datasets)
        for (const auto& tag : kv.second->tags)
            bytag[tag] << kv.first; // names arrive sorted from the map
    for (const auto& kv : bytag)
        stream << "TagDatasets(" << Value(kv.first).repr() << ", "
               << Value::strings(kv.second).repr() << ")\n";
}

// Errors are kept as absolute values (negative errors as minus them). A
// column already in that form is kept as it is, so adopting a caller's
// column costs no copy; the sign of zero follows the rule too.
Column withErrorSign(const Column& c, bool negative) {
    // A null column is returned as it is.
    if (c.isNull())
        return c;
    // A value is of the wrong form when its sign bit differs from the wanted one; NaN is never
    // wrong, and for negative errors a +0.0 counts as wrong.
    const auto wrong = [negative](double v) {
        return !std::isnan(v) && std::signbit(v) != negative;
    };
    // Only when some value has the wrong sign is a copy made. For example, negative with {1, -2,
    // 0.0} gives {-1, -2, -0.0}.
    if (std::none_of(c.begin(), c.end(), wrong))
        return c;
    std::vector<double> out(c.begin(), c.end());
    for (double& v : out)
        v = negative ? -std::fabs(v) : std::fabs(v);
    return Column(std::move(out));
}
