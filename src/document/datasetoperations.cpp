/*
 * Implements undoable operations on a document's datasets. Each do_ changes the document through
 * Document's setData, deleteData, renameDataset or modifiedData, and first keeps in its own
 * members whatever undo needs to reverse that change: the replaced dataset, the removed link, the
 * earlier value or the removed rows. Undo reads only that saved state, so it is valid only after a
 * do_ that succeeded. Failures are reported as DocumentError or DatasetException, and most checks
 * run before anything is changed, so a failed do_ leaves the datasets as they were.
 */
#include "document/datasetoperations.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "document/document.h"
#include "document/linkedfile.h"
#include "utils/translate.h"
#include "utils/value.h"

namespace {

// Descriptions are translated in the Operation context shared by all operations.
constexpr const TrContext& tr = trctx::Operation;

// Put a dataset back under a name, or clear the name when there was none.
void restore(Document& doc, const QString& name, const std::shared_ptr<DatasetBase>& old) {
    // A null old dataset means the name was free before do_, so undo frees it again; hasData is
    // checked first because deleteData throws on a missing name.
    if (old)
        doc.setData(name, old);
    else if (doc.hasData(name))
        doc.deleteData(name);
}

} // namespace

OperationDatasetSet::OperationDatasetSet(const QString& name, std::shared_ptr<DatasetBase> ds)
    : name_(name), dataset_(std::move(ds)) {}

QString OperationDatasetSet::descr() const {
    return tr("set dataset");
}

void OperationDatasetSet::do_(Document& doc) {
    // findData rather than getData, because storing under a new name is allowed; old_ then stays
    // null and undo deletes the name.
    old_ = doc.findData(name_);
    doc.setData(name_, dataset_);
}

void OperationDatasetSet::undo(Document& doc) {
    restore(doc, name_, old_);
}

OperationDatasetDelete::OperationDatasetDelete(const QString& name) : name_(name) {}

QString OperationDatasetDelete::descr() const {
    return tr("delete dataset");
}

void OperationDatasetDelete::do_(Document& doc) {
    // getData throws for an unknown name, so deleting a missing dataset fails before anything is
    // removed.
    old_ = doc.getData(name_);
    doc.deleteData(name_);
}

void OperationDatasetDelete::undo(Document& doc) {
    // Undo puts the very object do_ removed back under the same name.
    doc.setData(name_, old_);
}

OperationDatasetRename::OperationDatasetRename(const QString& oldname, const QString& newname)
    : oldname_(oldname), newname_(newname) {}

QString OperationDatasetRename::descr() const {
    return tr("rename dataset");
}

void OperationDatasetRename::do_(Document& doc) {
    // renameDataset would silently replace a dataset already under the new name, so that case is
    // refused here.
    if (doc.hasData(newname_))
        throw DocumentError(QString("Dataset '" + newname_ + "' already exists").toStdString());
    // a reload of the file must bring the dataset back under its new name:
    // the import's renames map follows
    const auto ds = doc.getData(oldname_);
    // getData throws when oldname_ is missing, so ds is never null past this line.
    linked_ = ds && ds->linked;
    if (linked_) {
        auto& renames = ds->linked->renames();
        // The renames map goes from the name in the file to the document name; if some entry
        // already leads to oldname_, its key is the file's name. Example: file name "x" earlier
        // renamed to "y" gives {x: y}; renaming "y" to "z" finds "x" and stores {x: z}.
        original_ = oldname_;
        for (const auto& [from, to] : renames)
            if (to == oldname_) {
                original_ = from;
                break;
            }
        const auto it = renames.find(original_);
        // The earlier entry is kept so undo can put it back, or erase the key when there was none.
        savedEntry_ = it == renames.end() ? std::nullopt : std::optional<QString>(it->second);
        renames[original_] = newname_;
    }
    doc.renameDataset(oldname_, newname_);
}

void OperationDatasetRename::undo(Document& doc) {
    if (linked_) {
        // The link object is looked up through the dataset now under the new name, because do_ has
        // moved it there.
        if (const auto ds = doc.getData(newname_); ds && ds->linked) {
            auto& renames = ds->linked->renames();
            if (savedEntry_)
                renames[original_] = *savedEntry_;
            else
                renames.erase(original_);
        }
    }
    // The map is restored before the dataset moves back, while it can still be found under
    // newname_.
    doc.renameDataset(newname_, oldname_);
}

OperationDatasetDuplicate::OperationDatasetDuplicate(const QString& origname,
                                                     const QString& duplname)
    : origname_(origname), duplname_(duplname) {}

QString OperationDatasetDuplicate::descr() const {
    return tr("duplicate dataset");
}

void OperationDatasetDuplicate::do_(Document& doc) {
    // getData throws for a missing original before anything is stored.
    auto copy = doc.getData(origname_)->returnCopy();
    // A dataset already under the duplicate's name is replaced, and kept so that undo can put it
    // back.
    old_ = doc.findData(duplname_);
    doc.setData(duplname_, copy);
}

void OperationDatasetDuplicate::undo(Document& doc) {
    restore(doc, duplname_, old_);
}

OperationDatasetUnlinkFile::OperationDatasetUnlinkFile(const QString& name) : name_(name) {}

QString OperationDatasetUnlinkFile::descr() const {
    return tr("unlink dataset");
}

void OperationDatasetUnlinkFile::do_(Document& doc) {
    auto ds = doc.getData(name_);
    // The link object itself is kept, so undo attaches the same object again rather than a new
    // one.
    oldlink_ = ds->linked;
    ds->linked.reset();
    doc.modifiedData(ds.get());
}

void OperationDatasetUnlinkFile::undo(Document& doc) {
    auto ds = doc.getData(name_);
    ds->linked = oldlink_;
    doc.modifiedData(ds.get());
}

OperationDataTag::OperationDataTag(const QString& tag, const QStringList& names)
    : tag_(tag), names_(names) {}

QString OperationDataTag::descr() const {
    return tr("add dataset tags");
}

void OperationDataTag::do_(Document& doc) {
    // every name must be a dataset before any is tagged
    std::vector<std::shared_ptr<DatasetBase>> datasets;
    for (const QString& n : names_)
        datasets.push_back(doc.getData(n));
    // changed_ records only the datasets that lacked the tag, so undo removes only tags this
    // operation added. Example: names a and b with b already tagged give changed_ = [a]. A name
    // listed twice is recorded once, since its second turn finds the tag already there.
    changed_.clear();
    for (int i = 0; i < names_.size(); ++i) {
        const QString& n = names_[i];
        const auto& ds = datasets[std::size_t(i)];
        if (!ds->tags.contains(tag_)) {
            ds->tags.insert(tag_);
            changed_ << n;
        }
    }
    doc.setModified();
}

void OperationDataTag::undo(Document& doc) {
    for (const QString& n : changed_)
        doc.getData(n)->tags.remove(tag_);
    doc.setModified();
}

OperationDataUntag::OperationDataUntag(const QString& tag, const QStringList& names)
    : tag_(tag), names_(names) {}

QString OperationDataUntag::descr() const {
    return tr("remove dataset tags");
}

void OperationDataUntag::do_(Document& doc) {
    // Every dataset is checked before any tag is removed, so a missing tag or dataset leaves all
    // tags as they were.
    for (const QString& n : names_)
        if (!doc.getData(n)->tags.contains(tag_))
            throw DocumentError(
                QString("Dataset '" + n + "' does not have tag '" + tag_ + "'").toStdString());
    for (const QString& n : names_)
        doc.getData(n)->tags.remove(tag_);
    doc.setModified();
}

void OperationDataUntag::undo(Document& doc) {
    // Undo may add the tag to every name, because do_ only succeeds when each of them had it.
    for (const QString& n : names_)
        doc.getData(n)->tags.insert(tag_);
    doc.setModified();
}

OperationDatasetSetVal::OperationDatasetSetVal(const QString& name, const QString& column,
                                               int row, const Value& val)
    : name_(name), column_(column), row_(row), val_(std::make_unique<Value>(val)) {}

QString OperationDatasetSetVal::descr() const {
    return tr("change dataset value");
}

// Shared by do_ and undo; when old is given it receives the value the cell held before. The column
// is changed in a copy and handed back whole through changeValues, for numeric and text columns
// alike.
void OperationDatasetSetVal::write(Document& doc, const Value& v, Value* old) {
    auto ds = doc.getData(name_);
    ColumnValues vals = ds->columnValues(column_);
    if (auto* col = std::get_if<Column>(&vals)) {
        // The row is checked before the old value is read or anything changed; negative rows are
        // rejected here before the size_t cast.
        if (row_ < 0 || std::size_t(row_) >= col->size())
            throw DocumentError("Row out of range");
        Column copy = col->copy();
        if (old)
            *old = Value(copy[std::size_t(row_)]);
        // A numeric column takes the value as a double, a text column (below) as its text.
        copy.data()[row_] = v.toDouble();
        ds->changeValues(column_, copy);
    } else {
        QStringList texts = std::get<QStringList>(vals);
        if (row_ < 0 || row_ >= texts.size())
            throw DocumentError("Row out of range");
        if (old)
            *old = Value(texts[row_]);
        texts[row_] = v.str();
        ds->changeValues(column_, texts);
    }
    doc.modifiedData(ds.get());
}

void OperationDatasetSetVal::do_(Document& doc) {
    // A fresh oldval_ on each do_, so that a redo records the value as it stands then.
    oldval_ = std::make_unique<Value>();
    write(doc, *val_, oldval_.get());
}

void OperationDatasetSetVal::undo(Document& doc) {
    write(doc, *oldval_, nullptr);
}

OperationDatasetDeleteRow::OperationDatasetDeleteRow(const QString& name, int row, int numrows)
    : name_(name), row_(row), numrows_(numrows) {}

QString OperationDatasetDeleteRow::descr() const {
    return tr("delete dataset row");
}

void OperationDatasetDeleteRow::do_(Document& doc) {
    auto ds = doc.getData(name_);
    // The rows removed are kept so that undo can insert the same data at the same place.
    removed_ = ds->deleteRows(row_, numrows_);
    doc.modifiedData(ds.get());
}

void OperationDatasetDeleteRow::undo(Document& doc) {
    auto ds = doc.getData(name_);
    ds->insertRows(row_, numrows_, removed_);
    doc.modifiedData(ds.get());
}

OperationDatasetInsertRow::OperationDatasetInsertRow(const QString& name, int row, int numrows)
    : name_(name), row_(row), numrows_(numrows) {}

QString OperationDatasetInsertRow::descr() const {
    return tr("insert dataset row");
}

void OperationDatasetInsertRow::do_(Document& doc) {
    auto ds = doc.getData(name_);
    // Inserted rows get an empty RowData; undo deletes the same range again.
    ds->insertRows(row_, numrows_, RowData());
    doc.modifiedData(ds.get());
}

void OperationDatasetInsertRow::undo(Document& doc) {
    auto ds = doc.getData(name_);
    ds->deleteRows(row_, numrows_);
    doc.modifiedData(ds.get());
}

OperationDatasetSetVal2D::OperationDatasetSetVal2D(const QString& name, int row, int col,
                                                   double val)
    : name_(name), row_(row), col_(col), val_(val) {}

QString OperationDatasetSetVal2D::descr() const {
    return tr("change 2D dataset value");
}

void OperationDatasetSetVal2D::do_(Document& doc) {
    auto ds = std::dynamic_pointer_cast<Dataset2D>(doc.getData(name_));
    // The cast fails for anything but a 2D dataset; negative indices are refused here because the
    // size_t casts below would turn them into huge values.
    if (!ds || row_ < 0 || col_ < 0)
        throw DocumentError("Not an editable 2D dataset cell");
    // setCell returns the value the cell held, which undo writes back.
    old_ = ds->setCell(std::size_t(row_), std::size_t(col_), val_);
    doc.modifiedData(ds.get());
}

void OperationDatasetSetVal2D::undo(Document& doc) {
    auto ds = std::dynamic_pointer_cast<Dataset2D>(doc.getData(name_));
    ds->setCell(std::size_t(row_), std::size_t(col_), old_);
    doc.modifiedData(ds.get());
}

OperationDatasetAddColumn::OperationDatasetAddColumn(const QString& name, const QString& column)
    : name_(name), column_(column) {}

QString OperationDatasetAddColumn::descr() const {
    return tr("add dataset column");
}

void OperationDatasetAddColumn::do_(Document& doc) {
    auto ds = doc.getData(name_);
    auto* d1 = dynamic_cast<Dataset*>(ds.get());
    static const QStringList columns{"data", "serr", "perr", "nerr"};
    // Only a 1D Dataset takes a new column, and only one of its four column names.
    if (!d1 || !columns.contains(column_))
        throw DatasetException(tr("Invalid column name for dataset"));
    // The new column is filled with zeros, one per row of the dataset.
    d1->changeValues(column_, Column(d1->length(), 0.0));
    // The same object is stored again under its own name, which sets its owner and marks the
    // document modified.
    doc.setData(name_, ds);
}

void OperationDatasetAddColumn::undo(Document& doc) {
    auto ds = doc.getData(name_);
    // Undo replaces the column with an empty Column.
    ds->changeValues(column_, Column());
    doc.setData(name_, ds);
}
