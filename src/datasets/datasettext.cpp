/*
 * A dataset of text values held in one QStringList exposed as the column "data". Reads go through
 * data(), which calls updateValues() first so a derived subclass can refresh data_. Edits replace
 * or splice data_ and then call reportModified, so the owner hears of each change. Saving writes a
 * SetDataText call with each string's repr on its own line.
 */
#include "datasets/datasettext.h"

#include "utils/value.h"
#include "utils/translate.h"

#include <QTextStream>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const TrContext& tr = trctx::Datasets;

} // namespace

DatasetText::DatasetText(const QStringList& data, std::shared_ptr<LinkedFileBase> linkedfile)
    : data_(data) {
    linked = std::move(linkedfile);
}

QString DatasetText::dstype() const {
    return tr("Text");
}

QStringList DatasetText::columnDescriptions() const {
    return {tr("Data")};
}

QStringList DatasetText::data() const {
    updateValues();
    return data_;
}

QString DatasetText::userSize() const {
    return QString::number(length());
}

QString DatasetText::description() const {
    return tr("Text (length %1)").arg(length());
}

ColumnValues DatasetText::columnValues(const QString& column) const {
    if (column == QLatin1String("data"))
        return data();
    return Column();
}

// Only the "data" column is accepted, and only as texts. A numeric Column is rejected with
// "Invalid array", while a QStringList replaces data_ wholesale.
void DatasetText::changeValues(const QString& column, const ColumnValues& values) {
    if (column != QLatin1String("data"))
        throw DatasetValueError(tr("type does not contain an allowed value"));
    const QStringList* texts = std::get_if<QStringList>(&values);
    if (!texts)
        throw DatasetValueError(tr("Invalid array"));
    data_ = *texts;
    reportModified();
}

RowData DatasetText::deleteRows(int row, int count) {
    // The row is clamped into 0..size and the count to what remains, so out-of-range requests
    // delete less or nothing instead of throwing. With 5 strings, row 3 and count 10, r is 3 and n
    // is 2. The removed strings come back under "data" so insertRows can restore them.
    const int r = std::clamp(row, 0, int(data_.size()));
    const int n = std::clamp(count, 0, int(data_.size()) - r);
    RowData removed;
    removed[QStringLiteral("data")] = data_.mid(r, n);
    data_.erase(data_.begin() + r, data_.begin() + r + n);
    reportModified();
    return removed;
}

void DatasetText::insertRows(int row, int count, const RowData& rowdata) {
    // Inserts count strings at the clamped row, taken from rowdata["data"] when it holds texts and
    // padded with empty strings. Count 3 with ["a"] inserts "a", "", "". A negative count inserts
    // nothing but still reports a change.
    const int r = std::clamp(row, 0, int(data_.size()));
    const int add = std::max(count, 0);
    QStringList fresh;
    const QStringList* given = nullptr;
    const auto it = rowdata.find(QStringLiteral("data"));
    if (it != rowdata.end())
        given = std::get_if<QStringList>(&it->second);
    for (int i = 0; i < add; ++i)
        fresh << (given && i < given->size() ? given->at(i) : QString());
    QStringList out = data_.mid(0, r);
    out << fresh << data_.mid(r);
    data_ = out;
    reportModified();
}

Value DatasetText::uiConvertToDataItem(const Value& value) const {
    return Value(value.str());
}

Value DatasetText::uiDataItemToData(const Value& value) const {
    return value;
}

QString DatasetText::datasetAsText(const QString&, const QString&) const {
    QString out;
    for (const auto& s : data())
        out += s + QLatin1Char('\n');
    return out;
}

std::shared_ptr<DatasetBase> DatasetText::subset(const std::vector<std::size_t>& indices) const {
    const QStringList d = data();
    QStringList out;
    // Duplicate indices are allowed and the order follows indices. Any index past the end throws
    // before a dataset is made.
    for (std::size_t i : indices) {
        if (i >= std::size_t(d.size()))
            throw std::out_of_range("index out of range of the dataset");
        out << d.at(int(i));
    }
    return std::make_shared<DatasetText>(out);
}

std::shared_ptr<DatasetBase> DatasetText::returnCopy() const {
    return std::make_shared<DatasetText>(data());
}

// Only the "data" column is used; if it is missing or not text, the result is an empty text
// dataset.
std::shared_ptr<DatasetBase> DatasetText::returnCopyWithNewData(const RowData& columns) const {
    const auto it = columns.find(QStringLiteral("data"));
    const QStringList* texts =
        it == columns.end() ? nullptr : std::get_if<QStringList>(&it->second);
    return std::make_shared<DatasetText>(texts ? *texts : QStringList());
}

void DatasetText::saveDataDumpToText(QTextStream& stream, const QString& name) const {
    stream << "SetDataText(" << Value(name).repr() << ", [\n";
    for (const auto& s : data_)
        stream << "    " << Value(s).repr() << ",\n";
    stream << "])\n";
}
