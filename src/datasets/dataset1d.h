// One-dimensional numeric datasets with errors (Dataset and the bases that
// derived datasets share) and date-time datasets, whose values are seconds
// since 2009-01-01T00:00:00.
#pragma once

#include "datasets/datasetbase.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Dataset1DBase : public DatasetConcreteBase {
public:
    int dimensions() const override { return 1; }
    QString dstype() const override;
    QStringList columns() const override;
    QStringList columnDescriptions() const override;

    // Symmetric and positive errors are absolute values, negative errors are
    // at most zero; absent columns are null.
    Column data() const;
    Column serr() const;
    Column perr() const;
    Column nerr() const;
    std::size_t length() const { return data().size(); }

    bool hasErrors() const;
    bool empty() const { return length() == 0; }
    // True where the value or any of its errors is not finite.
    std::vector<bool> invalidDataPoints() const;
    // Per point lowest (data - serr + nerr) and highest (data + serr + perr)
    // coordinate, each with its non-finite entries removed.
    std::pair<std::vector<double>, std::vector<double>> getPointRanges() const;
    std::optional<std::pair<double, double>> getRange() const;
    // Widens [min, max] by the data and its upper and lower error bounds;
    // `noneg` (a log axis) considers only positive values.
    void updateRangeAuto(std::array<double, 2>& axrange, bool noneg) const;
    // Calls fn with data, data - serr, data + serr, data + nerr, data + perr
    // (those that exist).
    void rangeVisit(const std::function<void(const Column&)>& fn) const;

    // ds[key]: a plain dataset of the same kind from the rows at `indices`
    // (which must be in range).
    std::shared_ptr<DatasetBase> subset(const std::vector<std::size_t>& indices) const;
    // A plain dataset of the same kind from the columns given.
    virtual std::shared_ptr<DatasetBase> returnCopyWithNewData(const RowData& columns) const;

    QString userSize() const override;
    QString description() const override;
    QString userPreview() const override;
    ColumnValues columnValues(const QString& column) const override;
    QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                          const QString& join = QStringLiteral("\t")) const override;
    std::shared_ptr<DatasetBase> returnCopy() const override;
    std::shared_ptr<DatasetBase> returnPlain() const override;

protected:
    Dataset1DBase() = default;
    // Shared by the editable kinds: columns not present stay absent.
    RowData deleteRowsOfColumns(int row, int count);
    void insertRowsOfColumns(int row, int count, const RowData& rowdata);

    mutable Column data_, serr_, perr_, nerr_;
};

class Dataset : public Dataset1DBase {
public:
    // Each array is one-dimensional (a single number becomes one value);
    // errors must have the length of the data.
    explicit Dataset(const NDArray& data = NDArray(Column(std::size_t(0))),
                     const NDArray& serr = {}, const NDArray& nerr = {}, const NDArray& perr = {},
                     std::shared_ptr<LinkedFileBase> linked = nullptr);
    // Dataset({1, 2, 3}) would otherwise also read as a copy of Dataset{1, 2, 3}.
    explicit Dataset(std::initializer_list<double> data) : Dataset(NDArray(data)) {}

    bool editable() const override { return true; }
    // Replacing an error column with a null one removes it.
    void changeValues(const QString& column, const ColumnValues& values) override;
    RowData deleteRows(int row, int count) override;
    void insertRows(int row, int count, const RowData& rowdata) override;

    void saveDataDumpToText(QTextStream& stream, const QString& name) const override;
    void saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const override;
};

class DatasetDateTimeBase : public Dataset1DBase {
public:
    QString displaytype() const override { return QStringLiteral("date"); }
    QString dstype() const override;
    QStringList columns() const override { return {QStringLiteral("data")}; }
    QStringList columnDescriptions() const override;

    QString description() const override;
    // Text is read as a date, else as a plain number; other values are NaN.
    Value uiConvertToDataItem(const Value& value) const override;
    Value uiDataItemToData(const Value& value) const override;
    QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                          const QString& join = QStringLiteral("\t")) const override;
    std::shared_ptr<DatasetBase> returnCopy() const override;
    std::shared_ptr<DatasetBase> returnCopyWithNewData(const RowData& columns) const override;

protected:
    DatasetDateTimeBase() = default;
};

class DatasetDateTime : public DatasetDateTimeBase {
public:
    explicit DatasetDateTime(const NDArray& data = NDArray(Column(std::size_t(0))),
                             std::shared_ptr<LinkedFileBase> linked = nullptr);
    explicit DatasetDateTime(std::initializer_list<double> data) : DatasetDateTime(NDArray(data)) {}

    bool editable() const override { return true; }
    void changeValues(const QString& column, const ColumnValues& values) override;
    RowData deleteRows(int row, int count) override;
    void insertRows(int row, int count, const RowData& rowdata) override;

    void saveDataDumpToText(QTextStream& stream, const QString& name) const override;
    void saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const override;
};

// An array given to a dataset as one dimension: a single number becomes one
// value, more dimensions fail with "Only 1-dimensional arrays or lists
// allowed". Null stays null.
Column toOneDimension(const NDArray& array);
