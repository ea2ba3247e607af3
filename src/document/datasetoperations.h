// Operations on datasets: storing, deleting, renaming, copying, tagging and
// editing values. Datasets that an operation replaces or removes live on in
// it until the history drops it.
#pragma once

#include "datasets/datasetbase.h"
#include "document/operation.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Stores a dataset under a name, replacing any dataset there.
class OperationDatasetSet : public Operation {
public:
    OperationDatasetSet(const QString& name, std::shared_ptr<DatasetBase> dataset);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_;
    // dataset_ is what do_ stores each time it runs; old_ is the dataset it replaced, or null when
    // the name was free.
    std::shared_ptr<DatasetBase> dataset_, old_;
};

// Removes a dataset by name; old_ keeps it so undo can store it again.
class OperationDatasetDelete : public Operation {
public:
    explicit OperationDatasetDelete(const QString& name);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_;
    std::shared_ptr<DatasetBase> old_;
};

// Renames a dataset, and for a dataset linked to a file updates the renames map of its link so a
// reload uses the new name.
class OperationDatasetRename : public Operation {
public:
    OperationDatasetRename(const QString& oldname, const QString& newname);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString oldname_, newname_;
    // for a dataset linked to a file: the name in the file, and the entry
    // of the renames map for it before the rename, if any
    QString original_;
    std::optional<QString> savedEntry_;
    // Whether do_ changed a renames map, so that undo only touches one then.
    bool linked_ = false;
};

// Stores a copy of one dataset under a second name.
class OperationDatasetDuplicate : public Operation {
public:
    OperationDatasetDuplicate(const QString& origname, const QString& duplname);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString origname_, duplname_;
    // The dataset replaced under the duplicate's name, or null.
    std::shared_ptr<DatasetBase> old_;
};

// Detaches a dataset from the file it was read from.
class OperationDatasetUnlinkFile : public Operation {
public:
    explicit OperationDatasetUnlinkFile(const QString& name);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_;
    // The link do_ removed, attached again by undo.
    std::shared_ptr<LinkedFileBase> oldlink_;
};

// Adds a tag to several datasets.
class OperationDataTag : public Operation {
public:
    OperationDataTag(const QString& tag, const QStringList& datasetnames);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString tag_;
    // changed_ holds the names do_ actually tagged; undo untags only these.
    QStringList names_, changed_;
};

// Removes a tag from several datasets, all of which must carry it.
class OperationDataUntag : public Operation {
public:
    OperationDataUntag(const QString& tag, const QStringList& datasetnames);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString tag_;
    QStringList names_;
};

// Sets one value in a named column of a dataset, numeric or text.
class OperationDatasetSetVal : public Operation {
public:
    OperationDatasetSetVal(const QString& name, const QString& column, int row, const Value& val);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    void write(Document& doc, const Value& v, Value* old);
    QString name_, column_;
    int row_;
    // oldval_ is filled by do_ with the earlier value and used by undo.
    std::unique_ptr<Value> val_, oldval_;
};

// Removes numrows_ rows from row_ on, keeping their data in removed_ for undo.
class OperationDatasetDeleteRow : public Operation {
public:
    OperationDatasetDeleteRow(const QString& name, int row, int numrows = 1);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_;
    int row_, numrows_;
    RowData removed_;
};

// Inserts numrows_ empty rows at row_.
class OperationDatasetInsertRow : public Operation {
public:
    OperationDatasetInsertRow(const QString& name, int row, int numrows = 1);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_;
    int row_, numrows_;
};

// Sets one cell of a 2D dataset.
class OperationDatasetSetVal2D : public Operation {
public:
    OperationDatasetSetVal2D(const QString& name, int row, int col, double val);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_;
    int row_, col_;
    // old_ is the cell's value before do_, as setCell reported it.
    double val_, old_ = 0;
};

// Adds a zero-filled column to a 1D dataset.
class OperationDatasetAddColumn : public Operation {
public:
    OperationDatasetAddColumn(const QString& name, const QString& column);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_, column_;
};
