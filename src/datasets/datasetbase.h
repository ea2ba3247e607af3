// DatasetBase: what every dataset kind offers the document, the plotters,
// the data editor and the saved document. DatasetConcreteBase holds the
// behaviour shared by datasets that keep or compute their own values;
// proxies that forward to another dataset derive from DatasetBase directly.
#pragma once

#include "datasets/column.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <stdexcept>
#include <variant>

class DatasetBase;
class LinkedFileBase;
class QTextStream;
class Value;

// The collection that stores datasets (a document): told whenever the values
// of one of its datasets change.
class DatasetOwner {
public:
    virtual void modifiedData(const DatasetBase* ds) = 0;

protected:
    ~DatasetOwner() = default;
};

// Bad construction or use of a dataset; carries the message for the user.
class DatasetException : public std::runtime_error {
public:
    explicit DatasetException(const QString& msg)
        : std::runtime_error(msg.toStdString()), msg_(msg) {}
    const QString& message() const { return msg_; }

private:
    QString msg_;
};

// Values that cannot be made into a dataset (wrong dimensions, not numbers,
// unknown column); the scripting layer raises these as ValueError.
class DatasetValueError : public DatasetException {
public:
    using DatasetException::DatasetException;
};

// An expression of a derived dataset could not be evaluated.
class DatasetExpressionException : public DatasetException {
public:
    using DatasetException::DatasetException;
};

// The values of one column: numbers, or texts for text datasets.
using ColumnValues = std::variant<Column, QStringList>;
// Columns by name, as removed by deleteRows and given back to insertRows.
using RowData = std::map<QString, ColumnValues>;

enum class SaveMode { Text, HDF5 };

class DatasetBase {
public:
    virtual ~DatasetBase() = default;
    // "text", "datetime", "2d" or "1d", as GetDataType reports it.
    QString dataTypeName() const;

    // Set by the owner whenever it stores the dataset.
    DatasetOwner* owner = nullptr;
    // The import record this dataset is re-read from, shared by every dataset
    // of one import; null when not linked.
    std::shared_ptr<LinkedFileBase> linked;
    QSet<QString> tags;

    // class properties
    virtual int dimensions() const = 0;      // 1, 2, or -1 for any
    virtual QString datatype() const = 0;    // "numeric" or "text"
    virtual QString displaytype() const = 0; // "numeric", "text" or "date"
    virtual QString dstype() const = 0;      // type name shown to the user
    virtual QStringList columns() const = 0;
    virtual QStringList columnDescriptions() const = 0;
    virtual bool editable() const = 0;

    // for the user
    virtual QString userSize() const = 0;
    virtual QString description() const = 0;
    virtual QString userPreview() const = 0; // empty when there is none
    virtual bool canUnlink() const = 0;
    // How a derived dataset is made, as lines for the user; empty for a
    // dataset that holds its own values (the user interface then names the
    // linked file, if any).
    virtual QString linkedInformation() const { return {}; }
    virtual bool renameable() const = 0;

    // One of `columns()`; an absent column gives a null Column.
    virtual ColumnValues columnValues(const QString& column) const = 0;

    // editing; each reports the change to the document
    virtual void changeValues(const QString& column, const ColumnValues& values) = 0;
    virtual RowData deleteRows(int row, int count) = 0;
    virtual void insertRows(int row, int count, const RowData& rowdata) = 0;
    // What the user typed into a cell, as the value to store.
    virtual Value uiConvertToDataItem(const Value& value) const = 0;
    // The value shown for a stored cell value.
    virtual Value uiDataItemToData(const Value& value) const = 0;
    virtual QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                                  const QString& join = QStringLiteral("\t")) const = 0;

    // Unlinked plain dataset of the same kind holding copies of the values.
    virtual std::shared_ptr<DatasetBase> returnCopy() const = 0;
    // The same, sharing this dataset's columns instead of copying them: for
    // a dataset made only to be turned into a plain one and then dropped
    // (columns are replaced, never written in place, so the two cannot
    // disturb each other; the saving is a copy of every value).
    virtual std::shared_ptr<DatasetBase> returnPlain() const { return returnCopy(); }

    // saving into a document
    // Relation, then (unless linked to a file) the values, as text or into
    // the HDF5 group `hdfgroup` (an hid_t).
    virtual void saveToFile(QTextStream& stream, const QString& name,
                            SaveMode mode = SaveMode::Text, qint64 hdfgroup = -1) const = 0;
    virtual void saveDataRelationToText(QTextStream& stream, const QString& name) const = 0;
    virtual void saveDataDumpToText(QTextStream& stream, const QString& name) const = 0;
    virtual void saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const = 0;
};

class DatasetConcreteBase : public DatasetBase {
public:
    int dimensions() const override { return 0; }
    QString datatype() const override { return QStringLiteral("numeric"); }
    QString displaytype() const override { return QStringLiteral("numeric"); }
    QString dstype() const override;
    QStringList columns() const override { return {}; }
    QStringList columnDescriptions() const override { return {}; }
    bool editable() const override { return false; }

    QString userSize() const override { return QString(); }
    QString description() const override { return QString(); }
    QString userPreview() const override { return QString(); }
    bool canUnlink() const override { return bool(linked); }
    bool renameable() const override { return !linked; }

    ColumnValues columnValues(const QString& column) const override;

    void changeValues(const QString& column, const ColumnValues& values) override;
    RowData deleteRows(int row, int count) override;
    void insertRows(int row, int count, const RowData& rowdata) override;
    Value uiConvertToDataItem(const Value& value) const override;
    Value uiDataItemToData(const Value& value) const override;
    QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                          const QString& join = QStringLiteral("\t")) const override;

    void saveToFile(QTextStream& stream, const QString& name, SaveMode mode = SaveMode::Text,
                    qint64 hdfgroup = -1) const override;
    void saveDataRelationToText(QTextStream&, const QString&) const override {}
    void saveDataDumpToText(QTextStream&, const QString&) const override {}
    void saveDataDumpToHDF5(qint64, const QString&) const override {}

protected:
    // Tells the owner (if any) that the values changed.
    void reportModified();
    // Derived datasets recompute their values here when they are stale;
    // every value accessor calls it first.
    virtual void updateValues() const {}
};
