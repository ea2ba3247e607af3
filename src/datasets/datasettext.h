// DatasetText: an editable column of text strings.
#pragma once

#include "datasets/datasetbase.h"

#include <vector>

// A text dataset has one column, "data", holding strings; the fixed answers below give it one
// dimension, the type "text" and make it editable.
class DatasetText : public DatasetConcreteBase {
public:
    // The strings start as `data`; `linked` is an optional linked file and may be null.
    explicit DatasetText(const QStringList& data = {},
                         std::shared_ptr<LinkedFileBase> linked = nullptr);

    int dimensions() const override { return 1; }
    QString datatype() const override { return QStringLiteral("text"); }
    QString displaytype() const override { return QStringLiteral("text"); }
    QString dstype() const override;
    QStringList columns() const override { return {QStringLiteral("data")}; }
    QStringList columnDescriptions() const override;
    bool editable() const override { return true; }

    QStringList data() const;
    // The count is taken from the list that data() returns, so it follows whatever data() yields
    // rather than reading data_ directly.
    std::size_t length() const { return std::size_t(data().size()); }

    QString userSize() const override;
    QString description() const override;
    ColumnValues columnValues(const QString& column) const override;

    void changeValues(const QString& column, const ColumnValues& values) override;
    RowData deleteRows(int row, int count) override;
    void insertRows(int row, int count, const RowData& rowdata) override;
    Value uiConvertToDataItem(const Value& value) const override;
    Value uiDataItemToData(const Value& value) const override;
    QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                          const QString& join = QStringLiteral("\t")) const override;

    // ds[key]: the strings at `indices` (which must be in range).
    std::shared_ptr<DatasetBase> subset(const std::vector<std::size_t>& indices) const;
    std::shared_ptr<DatasetBase> returnCopy() const override;
    // Virtual, so a subclass can build its copy of its own type from the row data.
    virtual std::shared_ptr<DatasetBase> returnCopyWithNewData(const RowData& columns) const;

    void saveDataDumpToText(QTextStream& stream, const QString& name) const override;
    void saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const override;

protected:
    // Mutable, so const members may assign the strings.
    mutable QStringList data_;
};
