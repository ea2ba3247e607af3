/*
 * Default behaviour for datasets that hold or compute their own values. The three editing calls
 * throw DatasetException, any column gives a null Column, and the text form is empty. A typed cell
 * becomes a double. saveToFile always writes the relation first and then, only for an unlinked
 * dataset, the value dump as text or into HDF5, leaving each dump to the concrete kind.
 * dataTypeName turns the display type, data type and dimension count into a type name.
 */
#include "datasets/datasetbase.h"

#include "utils/uilocale.h"
#include "utils/value.h"
#include "utils/translate.h"


namespace {

constexpr const TrContext& tr = trctx::Datasets;

} // namespace

QString DatasetConcreteBase::dstype() const {
    return tr("Dataset");
}

ColumnValues DatasetConcreteBase::columnValues(const QString&) const {
    return Column();
}

void DatasetConcreteBase::changeValues(const QString&, const ColumnValues&) {
    throw DatasetException(tr("This dataset cannot be edited"));
}

RowData DatasetConcreteBase::deleteRows(int, int) {
    throw DatasetException(tr("This dataset cannot be edited"));
}

void DatasetConcreteBase::insertRows(int, int, const RowData&) {
    throw DatasetException(tr("This dataset cannot be edited"));
}

// A string is parsed with ui_stringtofloat. A parse failure and any value that is neither string
// nor number both become DatasetValueError, so the editor gets one message for either case.
Value DatasetConcreteBase::uiConvertToDataItem(const Value& value) const {
    if (value.isStr()) {
        try {
            return Value(ui_stringtofloat(value.toStr()));
        } catch (const std::invalid_argument&) {
            throw DatasetValueError(tr("Invalid floating point number"));
        }
    }
    if (value.isNumber())
        return Value(value.toDouble());
    throw DatasetValueError(tr("Invalid floating point number"));
}

Value DatasetConcreteBase::uiDataItemToData(const Value& value) const {
    return Value(value.toDouble());
}

QString DatasetConcreteBase::datasetAsText(const QString&, const QString&) const {
    return QString();
}

void DatasetConcreteBase::saveToFile(QTextStream& stream, const QString& name, SaveMode mode,
                                     qint64 hdfgroup) const {
    saveDataRelationToText(stream, name);
    // a linked dataset is brought back by its import; a derived one by its
    // relation, for which the dump is empty
    if (linked)
        return;
    if (mode == SaveMode::Text)
        saveDataDumpToText(stream, name);
    else
        saveDataDumpToHDF5(hdfgroup, name);
}

void DatasetConcreteBase::reportModified() {
    if (owner)
        owner->modifiedData(this);
}

// The checks run in order, so a date display type wins over text and text wins over the dimension
// count. DatasetND reports -1 and gives "nd"; DatasetConcreteBase's default of 0 falls through to
// "1d".
QString DatasetBase::dataTypeName() const {
    if (displaytype() == QLatin1String("date"))
        return QStringLiteral("datetime");
    if (datatype() == QLatin1String("text"))
        return QStringLiteral("text");
    if (dimensions() == 2)
        return QStringLiteral("2d");
    if (dimensions() < 0) // any number of dimensions
        return QStringLiteral("nd");
    return QStringLiteral("1d");
}
