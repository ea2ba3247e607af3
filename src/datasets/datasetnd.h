// N-dimensional arrays of numbers of any shape.
#pragma once

#include "datasets/datasetbase.h"

class DatasetNDBase : public DatasetConcreteBase {
public:
    int dimensions() const override { return -1; }
    QString dstype() const override;

    NDArray data() const;
    bool empty() const { return data().size() == 0; }

    QString userSize() const override;
    QString description() const override;
    QString userPreview() const override;
    // The nested text of the saved form with the given format and separator.
    QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                          const QString& join = QStringLiteral("\t")) const override;
    std::shared_ptr<DatasetBase> returnCopy() const override;

protected:
    DatasetNDBase() = default;
    mutable NDArray data_;
};

class DatasetND : public DatasetNDBase {
public:
    explicit DatasetND(const NDArray& data = NDArray(Column(std::size_t(0))));
    // A list or tuple of numbers, nested to any depth; anything else fails
    // with a DatasetValueError.
    static std::shared_ptr<DatasetND> fromValue(const Value& data);

    void saveDataDumpToText(QTextStream& stream, const QString& name) const override;
    void saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const override;
};
