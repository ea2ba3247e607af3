/*
 * Implements the one-dimensional numeric dataset, with optional symmetric, negative and positive
 * error columns, and the date-time dataset, which reuses the same storage with only a data column.
 * Most reads call updateValues() before touching the mutable column members: the accessors,
 * ranges, text output and copies all begin there. Editable kinds pass row deletion and insertion
 * to deleteRowsOfColumns and insertRowsOfColumns. These skip absent (null) columns and finish with
 * reportModified(). Saving writes a script line: usually an ImportString block of space-separated
 * numbers, or a SetData call with list literals when the name contains a backtick.
 */
#include "datasets/dataset1d.h"

#include "helpers/qtloops.h"

#include "datasets/datasetutils.h"
#include "utils/dates.h"
#include "utils/value.h"
#include "utils/translate.h"

#include <QLocale>
#include <QIODevice>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr const TrContext& tr = trctx::Datasets;

// Returns null both when the column is missing and when it holds something other than a Column, so
// callers treat the two cases as absent.
const Column* numbersOf(const RowData& rowdata, const QString& column) {
    const auto it = rowdata.find(column);
    return it == rowdata.end() ? nullptr : std::get_if<Column>(&it->second);
}

// Gives a null Column when the column is absent, and returnCopyWithNewData relies on null to leave
// an error column out.
Column columnOf(const RowData& rowdata, const QString& column) {
    const Column* c = numbersOf(rowdata, column);
    return c ? *c : Column();
}

// [row, row + count) clamped to a column of length n.
std::pair<std::size_t, std::size_t> clampRows(int row, int count, std::size_t n) {
    // Example: row=5, count=10, n=8 gives r=5 and c=min(10, 3)=3. A negative row or count counts
    // as 0, and a row past the end gives r=n, c=0, so the range never runs past the column.
    const std::size_t r = std::min<std::size_t>(std::size_t(std::max(row, 0)), n);
    const std::size_t c = std::min<std::size_t>(std::size_t(std::max(count, 0)), n - r);
    return {r, c};
}

// One row per line, the columns in the shortest form that reads back the
// same numbers, separated by spaces. Written in large pieces: a saved
// document may hold millions of rows.
void writeDumpLines(QTextStream& stream, const std::vector<Column>& cols) {
    // Every column is read up to the first column's length; with no columns, nothing is written.
    const std::size_t n = cols.empty() ? 0 : cols.front().size();
    std::vector<const double*> data;
    for (const auto& c : cols)
        data.push_back(c.data());
    // A stream writing UTF-8 to a device takes the bytes straight through:
    // the text is ASCII, the same in both.
    QIODevice* device = stream.device();
    const bool direct = device && stream.codec() && stream.codec()->mibEnum() == 106;
    // Raw device writes bypass the stream's buffer, so the buffer is flushed first to keep text
    // already streamed (the ImportString header) ahead of the numbers.
    if (direct)
        stream.flush();
    const auto put = [&](const char* b, const char* e) {
        if (direct)
            device->write(b, e - b);
        else
            stream << QLatin1String(b, int(e - b));
    };
    // Upper bound on one row's bytes: each number takes at most kShortestNumberChars plus a
    // separator or newline, plus one spare byte.
    const std::size_t rowmax = cols.size() * (kShortestNumberChars + 1) + 1;
    std::vector<char> buf(std::max<std::size_t>(1 << 16, 4 * rowmax));
    char* p = buf.data();
    // The buffer is emptied once less than one full row of room remains, so a row can never
    // overrun it. The buffer is at least 64 KiB and at least four rows.
    char* const flushAt = buf.data() + buf.size() - rowmax;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < data.size(); ++c) {
            if (c)
                *p++ = ' ';
            // writeShortestNumber returns the position just past the characters it wrote, which
            // becomes the next write position.
            p = writeShortestNumber(p, data[c][i]);
        }
        *p++ = '\n';
        if (p >= flushAt) {
            put(buf.data(), p);
            p = buf.data();
        }
    }
    // Writes the last partial buffer; skipped when nothing is pending, as with zero rows.
    if (p != buf.data())
        put(buf.data(), p);
}

} // namespace

Column toOneDimension(const NDArray& array) {
    // Null stays null, so callers can tell an omitted error column from an empty one.
    if (array.isNull())
        return Column();
    if (array.ndim() > 1)
        throw DatasetValueError(tr("Only %1-dimensional arrays or lists allowed").arg(1));
    return array.values();
}

// ---------------------------------------------------------------- Dataset1DBase

QString Dataset1DBase::dstype() const {
    return tr("1D");
}

// This order drives subset, deleteRowsOfColumns and insertRowsOfColumns. It differs from the
// constructor's serr, nerr, perr argument order.
QStringList Dataset1DBase::columns() const {
    return {QStringLiteral("data"), QStringLiteral("serr"), QStringLiteral("nerr"),
            QStringLiteral("perr")};
}

// Matches columns() index by index.
QStringList Dataset1DBase::columnDescriptions() const {
    return {tr("Data"), tr("Sym. errors"), tr("Neg. errors"), tr("Pos. errors")};
}

Column Dataset1DBase::data() const {
    // Each accessor below refreshes through updateValues() before returning its member.
    updateValues();
    return data_;
}

Column Dataset1DBase::serr() const {
    updateValues();
    return serr_;
}

Column Dataset1DBase::perr() const {
    updateValues();
    return perr_;
}

Column Dataset1DBase::nerr() const {
    updateValues();
    return nerr_;
}

bool Dataset1DBase::hasErrors() const {
    updateValues();
    // A Column converts to false when null, so this is true when any error column is present.
    return bool(serr_) || bool(perr_) || bool(nerr_);
}

std::vector<bool> Dataset1DBase::invalidDataPoints() const {
    updateValues();
    const std::size_t n = data_.size();
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        bool bad = !std::isfinite(data_[i]);
        // An error column shorter than the data is checked only over the indices it covers.
        for (const Column* e : {&serr_, &perr_, &nerr_})
            if (*e && i < e->size())
                bad = bad || !std::isfinite((*e)[i]);
        out[i] = bad;
    }
    return out;
}

std::pair<std::vector<double>, std::vector<double>> Dataset1DBase::getPointRanges() const {
    updateValues();
    std::vector<double> lo, hi;
    const std::size_t n = data_.size();
    lo.reserve(n);
    hi.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Example: data 10, serr 1, nerr -2, perr 3 gives mn = 10-1-2 = 7 and mx = 10+1+3 = 14.
        // nerr is added, so it lowers the bound only when stored as a non-positive number.
        double mn = data_[i], mx = data_[i];
        if (serr_) {
            mn -= serr_[i];
            mx += serr_[i];
        }
        if (nerr_)
            mn += nerr_[i];
        if (perr_)
            mx += perr_[i];
        // Non-finite bounds are dropped rather than marked, so lo and hi can differ in length and
        // stop lining up with point indices.
        if (std::isfinite(mn))
            lo.push_back(mn);
        if (std::isfinite(mx))
            hi.push_back(mx);
    }
    return {std::move(lo), std::move(hi)};
}

std::optional<std::pair<double, double>> Dataset1DBase::getRange() const {
    const auto [lo, hi] = getPointRanges();
    // No points, or only non-finite bounds on one side, gives no range.
    if (lo.empty() || hi.empty())
        return std::nullopt;
    return std::make_pair(*std::min_element(lo.begin(), lo.end()),
                          *std::max_element(hi.begin(), hi.end()));
}

void Dataset1DBase::updateRangeAuto(std::array<double, 2>& axrange, bool noneg) const {
    updateValues();
    const std::size_t n = data_.size();
    if (!serr_ && !perr_ && !nerr_) {
        // no bounds but the values: one vectorised pass over a million points
        const auto [lo, hi] = numberMinMax(data_.data(), n, noneg);
        // axrange changes only when the returned pair has lo <= hi.
        if (lo <= hi) {
            axrange[0] = std::min(axrange[0], lo);
            axrange[1] = std::max(axrange[1], hi);
        }
        return;
    }
    // value, upper bound, lower bound
    double mins[3], maxs[3];
    // The min and max slots stay unset until seen[k] marks the first accepted value of that kind.
    bool seen[3] = {false, false, false};
    for (std::size_t i = 0; i < n; ++i) {
        const double d = data_[i];
        double up = d, down = d;
        if (serr_) {
            up += serr_[i];
            down -= serr_[i];
        }
        if (perr_)
            up += perr_[i];
        if (nerr_)
            down += nerr_[i];
        const double vals[3] = {d, up, down};
        for (int k = 0; k < 3; ++k) {
            const double v = vals[k];
            // NaN is always skipped. With noneg, zero and negatives are skipped too. Infinities
            // are not filtered here and can widen the axis.
            if (std::isnan(v) || (noneg && !(v > 0)))
                continue;
            if (!seen[k]) {
                mins[k] = maxs[k] = v;
                seen[k] = true;
            } else {
                mins[k] = std::min(mins[k], v);
                maxs[k] = std::max(maxs[k], v);
            }
        }
    }
    // Each kind widens the axis on its own. If every value was rejected, axrange stays as given.
    for (int k = 0; k < 3; ++k) {
        if (!seen[k])
            continue;
        axrange[0] = std::min(axrange[0], mins[k]);
        axrange[1] = std::max(axrange[1], maxs[k]);
    }
}

void Dataset1DBase::rangeVisit(const std::function<void(const Column&)>& fn) const {
    updateValues();
    // Reads the error at every data index, forming data + sign * error.
    const auto combine = [this](const Column& e, double sign) {
        std::vector<double> out(data_.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = data_[i] + sign * e[i];
        return Column(std::move(out));
    };
    // Each combined column is a temporary that lives only for the duration of its fn call.
    fn(data_);
    if (serr_) {
        fn(combine(serr_, -1));
        fn(combine(serr_, 1));
    }
    if (nerr_)
        fn(combine(nerr_, 1));
    if (perr_)
        fn(combine(perr_, 1));
}

std::shared_ptr<DatasetBase> Dataset1DBase::subset(const std::vector<std::size_t>& indices) const {
    RowData cut;
    // Walks the virtual columns(), so a kind with fewer columns (the date kind has only data)
    // subsets only those.
    for (const auto& col : columns()) {
        // std::get throws std::bad_variant_access if columnValues returns a non-Column
        // alternative.
        const Column c = std::get<Column>(columnValues(col));
        if (c) {
            // Every index is checked against the column before take runs, so a bad index throws
            // before that column is cut. Indices are passed to take in the order given.
            for (std::size_t i : indices)
                if (i >= c.size())
                    throw std::out_of_range("index out of range of the dataset");
            cut[col] = c.take(indices);
        }
    }
    // Builds through the virtual returnCopyWithNewData, so a date dataset yields a date dataset.
    return returnCopyWithNewData(cut);
}

std::shared_ptr<DatasetBase> Dataset1DBase::returnCopyWithNewData(const RowData& columns) const {
    // A missing data column becomes an empty one, which keeps the Dataset constructor's rule that
    // data is never null. Absent error columns stay null.
    const Column d = columnOf(columns, QStringLiteral("data"));
    return std::make_shared<Dataset>(
        d ? d : Column(std::size_t(0)), columnOf(columns, QStringLiteral("serr")),
        columnOf(columns, QStringLiteral("nerr")), columnOf(columns, QStringLiteral("perr")));
}

QString Dataset1DBase::userSize() const {
    return QString::number(length());
}

QString Dataset1DBase::description() const {
    updateValues();
    // Symmetric errors decide the wording: a dataset with both serr and perr is described as
    // symmetric.
    if (serr_)
        return tr("1D (length %1, symmetric errors)").arg(data_.size());
    if (perr_ || nerr_)
        return tr("1D (length %1, asymmetric errors)").arg(data_.size());
    return tr("1D (length %1)").arg(data_.size());
}

QString Dataset1DBase::userPreview() const {
    const Column d = data();
    return numericPreview(d.data(), d.size());
}

ColumnValues Dataset1DBase::columnValues(const QString& column) const {
    // Unknown names give a null Column instead of throwing. Because of this check, the final
    // return is reached only for "nerr".
    if (!columns().contains(column))
        return Column();
    updateValues();
    if (column == QLatin1String("data"))
        return data_;
    if (column == QLatin1String("serr"))
        return serr_;
    if (column == QLatin1String("perr"))
        return perr_;
    return nerr_;
}

QString Dataset1DBase::datasetAsText(const QString& fmt, const QString& join) const {
    updateValues();
    // Text columns come in the order data, serr, perr, nerr, skipping absent ones. With only nerr
    // present, the second text column is nerr.
    std::vector<Column> cols{data_};
    for (const Column* e : {&serr_, &perr_, &nerr_})
        if (*e)
            cols.push_back(*e);
    QString out;
    for (std::size_t i = 0; i < data_.size(); ++i) {
        for (std::size_t c = 0; c < cols.size(); ++c) {
            if (c)
                out += join;
            out += formatNumberUser(fmt, cols[c][i]);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

std::shared_ptr<DatasetBase> Dataset1DBase::returnCopy() const {
    updateValues();
    // Each column gets its own storage through copy(). Note the argument order serr, nerr, perr.
    return std::make_shared<Dataset>(data_.copy(), serr_.copy(), nerr_.copy(), perr_.copy());
}

std::shared_ptr<DatasetBase> Dataset1DBase::returnPlain() const {
    updateValues();
    // Unlike returnCopy, the members are passed without copy().
    return std::make_shared<Dataset>(data_, serr_, nerr_, perr_);
}

RowData Dataset1DBase::deleteRowsOfColumns(int row, int count) {
    RowData removed;
    for (const auto& col : columns()) {
        // Any name other than the first three falls through to nerr_.
        Column* c = col == QLatin1String("data")   ? &data_
                    : col == QLatin1String("serr") ? &serr_
                    : col == QLatin1String("perr") ? &perr_
                                                   : &nerr_;
        // Absent error columns stay absent and are never created here.
        if (c->isNull())
            continue;
        // Each column is clamped on its own length. Example: row=2, count=3 on a 4-long column
        // gives r=2, n=2, so rows 2 and 3 are removed and returned under the column's name.
        const auto [r, n] = clampRows(row, count, c->size());
        removed[col] = c->slice(r, n);
        std::vector<double> kept;
        kept.reserve(c->size() - n);
        kept.insert(kept.end(), c->begin(), c->begin() + r);
        kept.insert(kept.end(), c->begin() + r + n, c->end());
        *c = Column(std::move(kept));
    }
    // Runs even when nothing was removed.
    reportModified();
    return removed;
}

void Dataset1DBase::insertRowsOfColumns(int row, int count, const RowData& rowdata) {
    // A negative count adds nothing, but the columns are still rebuilt and the change is still
    // reported.
    const std::size_t add = std::size_t(std::max(count, 0));
    for (const auto& col : columns()) {
        Column* c = col == QLatin1String("data")   ? &data_
                    : col == QLatin1String("serr") ? &serr_
                    : col == QLatin1String("perr") ? &perr_
                                                   : &nerr_;
        if (c->isNull())
            continue;
        // A row past the end clamps to the column length, so the new rows are appended.
        const std::size_t r = std::min<std::size_t>(std::size_t(std::max(row, 0)), c->size());
        std::vector<double> out;
        out.reserve(c->size() + add);
        out.insert(out.end(), c->begin(), c->begin() + r);
        // New cells default to 0.0, and rowdata fills them from the start. Extra given values are
        // dropped. Example: count 3 with given [7] inserts 7, 0, 0.
        std::vector<double> fresh(add, 0.0);
        if (const Column* given = numbersOf(rowdata, col))
            std::copy_n(given->begin(), std::min(add, given->size()), fresh.begin());
        out.insert(out.end(), fresh.begin(), fresh.end());
        out.insert(out.end(), c->begin() + r, c->end());
        *c = Column(std::move(out));
    }
    reportModified();
}

// ---------------------------------------------------------------- Dataset

Dataset::Dataset(const NDArray& data, const NDArray& serr, const NDArray& nerr, const NDArray& perr,
                 std::shared_ptr<LinkedFileBase> linkedfile) {
    linked = std::move(linkedfile);
    data_ = toOneDimension(data);
    // A null data array becomes an empty column, while null error arrays still mean absent.
    if (data_.isNull())
        data_ = Column(std::size_t(0));
    const Column s = toOneDimension(serr), n = toOneDimension(nerr), p = toOneDimension(perr);
    // All lengths are checked before serr_, perr_ and nerr_ are assigned, so a mismatch throws
    // before any error member is set.
    for (const Column* e : {&s, &n, &p})
        if (*e && e->size() != data_.size())
            throw DatasetException(tr("Lengths of error data do not match data"));
    serr_ = withErrorSign(s, false);
    perr_ = withErrorSign(p, false);
    nerr_ = withErrorSign(n, true);
}

void Dataset::changeValues(const QString& column, const ColumnValues& values) {
    if (!columns().contains(column))
        throw DatasetValueError(tr("thetype does not contain an allowed value"));
    const Column* given = std::get_if<Column>(&values);
    if (!given)
        throw DatasetValueError(tr("Invalid array"));
    if (column == QLatin1String("data")) {
        // Data cannot be removed: null throws. An empty column is accepted if every present error
        // column is also empty.
        if (given->isNull())
            throw DatasetValueError(tr("Invalid array"));
        // A new data length is refused while any present error column has another length.
        for (const Column* e : {&serr_, &perr_, &nerr_})
            if (*e && e->size() != given->size())
                throw DatasetException(tr("Lengths of error data do not match data"));
        data_ = *given;
    } else {
        // A null error column skips the length check and removes that error.
        if (*given && given->size() != data_.size())
            throw DatasetException(tr("Lengths of error data do not match data"));
        if (column == QLatin1String("serr"))
            serr_ = withErrorSign(*given, false);
        else if (column == QLatin1String("perr"))
            perr_ = withErrorSign(*given, false);
        else
            nerr_ = withErrorSign(*given, true);
    }
    reportModified();
}

RowData Dataset::deleteRows(int row, int count) {
    return deleteRowsOfColumns(row, count);
}

void Dataset::insertRows(int row, int count, const RowData& rowdata) {
    insertRowsOfColumns(row, count, rowdata);
}

namespace {

// The values as a list literal of the scripting language.
QString floatListLiteral(const Column& c) {
    QString out = QStringLiteral("[");
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (i)
            out += QLatin1String(", ");
        const double v = c[i];
        // Finite values use floatRepr. NaN and the infinities are written as float() calls.
        out += std::isfinite(v) ? Value::floatRepr(v)
               : std::isnan(v)  ? QStringLiteral("float('nan')")
               : v > 0          ? QStringLiteral("float('inf')")
                                : QStringLiteral("-float('inf')");
    }
    return out + QLatin1Char(']');
}

} // namespace

void Dataset::saveDataDumpToText(QTextStream& stream, const QString& name) const {
    if (name.contains(QLatin1Char('`'))) {
        // a descriptor cannot name it: the values go in as literals
        stream << "SetData(" << Value(name).repr() << ", " << floatListLiteral(data_);
        if (serr_)
            stream << ", symerr=" << floatListLiteral(serr_);
        if (nerr_)
            stream << ", negerr=" << floatListLiteral(nerr_);
        if (perr_)
            stream << ", poserr=" << floatListLiteral(perr_);
        stream << ")\n";
        return;
    }
    // Suffixes are added in the same order the columns are pushed, and writeDumpLines writes them
    // in that order, so the import pairs each number with its column. Example: serr and nerr
    // present gives ",+-,-" and three numbers per line.
    QString descriptor = datasetNameToDescriptorName(name) + QLatin1String("(numeric)");
    std::vector<Column> cols{data_};
    if (serr_) {
        descriptor += QLatin1String(",+-");
        cols.push_back(serr_);
    }
    if (perr_) {
        descriptor += QLatin1String(",+");
        cols.push_back(perr_);
    }
    if (nerr_) {
        descriptor += QLatin1String(",-");
        cols.push_back(nerr_);
    }
    stream << "ImportString(" << Value(descriptor).repr() << ",'''\n";
    writeDumpLines(stream, cols);
    // writeDumpLines ends every row with a newline, so the closing quotes start a line of their
    // own.
    stream << "''')\n";
}

// ---------------------------------------------------------------- dates

QString DatasetDateTimeBase::dstype() const {
    return tr("Date");
}

QStringList DatasetDateTimeBase::columnDescriptions() const {
    return {tr("Data")};
}

QString DatasetDateTimeBase::description() const {
    return tr("Date/time (length %1)").arg(length());
}

// Values that are not text become NaN. If the date parse is not finite, the trimmed text is read
// as a C-locale number. If that also fails, the non-finite date result is returned.
Value DatasetDateTimeBase::uiConvertToDataItem(const Value& value) const {
    if (!value.isStr())
        return Value(std::numeric_limits<double>::quiet_NaN());
    double v = dateStringToDate(value.toStr());
    if (!std::isfinite(v)) {
        bool ok = false;
        const double plain = QLocale::c().toDouble(value.toStr().trimmed(), &ok);
        if (ok)
            v = plain;
    }
    return Value(v);
}

Value DatasetDateTimeBase::uiDataItemToData(const Value& value) const {
    return Value(dateFloatToString(value.toDouble()));
}

// fmt and join are ignored: each value is written as a date string, one per line.
QString DatasetDateTimeBase::datasetAsText(const QString&, const QString&) const {
    QString out;
    for (double v : data())
        out += dateFloatToString(v) + QLatin1Char('\n');
    return out;
}

std::shared_ptr<DatasetBase> DatasetDateTimeBase::returnCopy() const {
    // Only the data column exists, so only it is copied.
    return std::make_shared<DatasetDateTime>(data().copy());
}

std::shared_ptr<DatasetBase>
DatasetDateTimeBase::returnCopyWithNewData(const RowData& columns) const {
    const Column d = columnOf(columns, QStringLiteral("data"));
    return std::make_shared<DatasetDateTime>(d ? d : Column(std::size_t(0)));
}

DatasetDateTime::DatasetDateTime(const NDArray& data, std::shared_ptr<LinkedFileBase> linkedfile) {
    linked = std::move(linkedfile);
    data_ = toOneDimension(data);
    // Same null-to-empty rule as Dataset; there are no error columns to check.
    if (data_.isNull())
        data_ = Column(std::size_t(0));
}

void DatasetDateTime::changeValues(const QString& column, const ColumnValues& values) {
    const Column* given = std::get_if<Column>(&values);
    // The column name is checked before the value, so a bad name is reported even if the value is
    // also bad.
    if (column != QLatin1String("data"))
        throw DatasetValueError(tr("invalid column %1").arg(column));
    // An empty but non-null column is accepted; a null one is refused.
    if (!given || given->isNull())
        throw DatasetValueError(tr("Invalid array"));
    data_ = *given;
    reportModified();
}

RowData DatasetDateTime::deleteRows(int row, int count) {
    return deleteRowsOfColumns(row, count);
}

void DatasetDateTime::insertRows(int row, int count, const RowData& rowdata) {
    insertRowsOfColumns(row, count, rowdata);
}

void DatasetDateTime::saveDataDumpToText(QTextStream& stream, const QString& name) const {
    stream << "ImportString("
           << Value(datasetNameToDescriptorName(name) + QLatin1String("(date)")).repr() << ",'''\n";
    // Each value is written as a date string on its own line inside the quoted block.
    for (double v : data_)
        stream << dateFloatToString(v) << '\n';
    stream << "''')\n";
}
