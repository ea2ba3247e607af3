/*
 * Table models that show datasets in the data editor and turn edits into document operations.
 * makeDataEditModel picks one by the selection: several names give one column per column of each
 * 1D or text dataset, and one name gives a 1D, 2D or N-D model by the dataset's kind. Each model
 * caches its dataset pointer and sizes in refresh, which the base runs inside a layout change on
 * every document modification, so edits and undo both reach the view. setData, pasting and row
 * changes build Operations, grouped by OperationMultiple or a paste-block operation, and apply
 * them through the document; a thrown error becomes false. Pasted text is split and size-checked
 * by splitPasted, then converted column by column.
 */
#include "dialogs/dataeditmodels.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "utils/uilocale.h"
#include "utils/value.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <optional>

namespace {

// The same translation context as the dialog.
QString tr(const char* text) {
    return QCoreApplication::translate("DataEditDialog", text);
}

// Views address rows with int; longer datasets show their first INT_MAX - 1.
int clampedLength(std::size_t n) {
    // INT_MAX - 1 rather than INT_MAX, so that the 1D models' rowCount, the length plus one
    // appending row, still fits in an int.
    return int(std::min<std::size_t>(n, std::size_t(INT_MAX - 1)));
}

int lengthOf1D(const DatasetBase& ds) {
    // Zero for any dataset that is neither a 1D nor a text dataset.
    if (auto* d1 = dynamic_cast<const Dataset1DBase*>(&ds)) return clampedLength(d1->length());
    if (auto* t = dynamic_cast<const DatasetText*>(&ds)) return clampedLength(t->length());
    return 0;
}

bool isOneDimensional(const DatasetBase& ds) {
    // Text datasets count as one-dimensional and are shown by the same 1D models.
    return dynamic_cast<const Dataset1DBase*>(&ds) || dynamic_cast<const DatasetText*>(&ds);
}

// The text shown for row `row` of one column, empty when the column is
// absent or shorter.
QString cellText(const DatasetBase& ds, const QString& column, int row) {
    // columnValues gives either a numeric Column or a QStringList; numeric items pass through
    // uiDataItemToData and show as text when that yields a string, otherwise as a number formatted
    // by ui_floattostring.
    const ColumnValues vals = ds.columnValues(column);
    if (const Column* col = std::get_if<Column>(&vals)) {
        if (std::size_t(row) >= col->size()) return QString();
        const Value shown = ds.uiDataItemToData(Value((*col)[std::size_t(row)]));
        return shown.isStr() ? shown.toStr() : ui_floattostring(shown.toDouble());
    }
    const QStringList& texts = std::get<QStringList>(vals);
    return row < texts.size() ? texts[row] : QString();
}

bool columnExists(const DatasetBase& ds, const QString& column) {
    // A numeric column counts as present only when it is not null; a text column always counts.
    // setData uses this to add a missing column first, and the multi model to leave absent columns
    // out.
    const ColumnValues vals = ds.columnValues(column);
    if (const Column* col = std::get_if<Column>(&vals)) return !col->isNull();
    return true;
}

// What the user typed, as the dataset stores it; nullopt when the dataset
// cannot convert it. A date that parses to nothing counts as not converted.
std::optional<Value> convertTyped(const DatasetBase& ds, const QString& text) {
    // Any exception from the dataset's conversion gives nullopt, so a bad entry makes the caller
    // return false instead of throwing into the view.
    try {
        Value v = ds.uiConvertToDataItem(Value(text));
        // Text that is not blank but converts to a non-finite number in a date column is refused;
        // blank text passes with whatever it converts to.
        if (ds.displaytype() == QLatin1String("date") && !std::isfinite(v.toDouble()) &&
            !text.trimmed().isEmpty())
            return std::nullopt;
        return v;
    } catch (const DatasetException&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool applyOp(Document* doc, std::unique_ptr<Operation> op) {
    // Exceptions from applying the operation become false; callers turn that into their own error
    // text or a refused edit.
    try {
        doc->applyOperation(std::move(op));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Pasted values for one column of a 1D dataset, from a start row; rows
// without a value keep theirs.
struct PastedColumn {
    // Name of the dataset column that receives the values.
    QString column;
    // Used by numeric columns only: one entry per block row, 0.0 where no value was given.
    std::vector<double> numbers;
    // Used by text columns only: one entry per block row, empty where no value was given.
    QStringList texts;
    // present[i] tells whether block row i, dataset row start + i, gets a new value.
    std::vector<bool> present;
};

// Writes a block of pasted values into a 1D dataset in one go, adding the
// rows and error columns it needs. Each column is copied once, however many
// cells the block holds.
class OperationDatasetPasteBlock : public Operation {
public:
    OperationDatasetPasteBlock(const QString& name, int row, std::vector<PastedColumn> cols)
        : name_(name), row_(row), cols_(std::move(cols)) {}

    QString descr() const override { return tr("paste values"); }

    // rows is the tallest pasted column. With length 10, start row 8 and 5 pasted rows, end is 13,
    // so 3 rows are appended at row 10 before writing. The old columns are saved before rows are
    // added, so undo can restore them after removing those rows; a failed write restores at once
    // and rethrows, so applyOp reports false.
    void do_(Document& doc) override {
        auto ds = doc.getData(name_);
        std::size_t rows = 0;
        for (const auto& c : cols_)
            rows = std::max(rows, c.present.size());
        const std::size_t len = std::size_t(lengthOf1D(*ds));
        const std::size_t end = std::size_t(row_) + rows;
        added_ = end > len ? int(end - len) : 0;
        old_.clear();
        for (const auto& c : cols_)
            old_[c.column] = ds->columnValues(c.column);
        if (added_ > 0) ds->insertRows(int(len), added_, RowData());
        try {
            const std::size_t newlen = len + std::size_t(added_);
            for (const auto& c : cols_)
                write(*ds, c, newlen);
        } catch (...) {
            restore(*ds);
            throw;
        }
        doc.modifiedData(ds.get());
    }

    void undo(Document& doc) override {
        auto ds = doc.getData(name_);
        restore(*ds);
        doc.modifiedData(ds.get());
    }

private:
    // Relies on the rows added in do_, so that row_ + i is below newlen. A null numeric column is
    // created zero-filled at newlen, so pasting into an error column that did not exist makes it;
    // otherwise a copy of the column is changed and set back whole.
    void write(DatasetBase& ds, const PastedColumn& c, std::size_t newlen) {
        ColumnValues vals = ds.columnValues(c.column);
        if (Column* col = std::get_if<Column>(&vals)) {
            Column out = col->isNull() ? Column(newlen, 0.0) : col->copy();
            for (std::size_t i = 0; i < c.present.size(); ++i)
                if (c.present[i]) out[std::size_t(row_) + i] = c.numbers[i];
            ds.changeValues(c.column, out);
        } else {
            QStringList out = std::get<QStringList>(vals);
            for (std::size_t i = 0; i < c.present.size(); ++i)
                if (c.present[i]) out[row_ + int(i)] = c.texts[int(i)];
            ds.changeValues(c.column, out);
        }
    }

    // Rows added are removed first, so the saved columns fit again; then the
    // saved column handles go back ("data" last, as error columns must
    // match its length when it is set).
    void restore(DatasetBase& ds) {
        if (added_ > 0) {
            // The added rows are the last added_ ones: at length 13 with added_ 3, rows 10 to 12
            // go. added_ is reset so that a later restore removes nothing more.
            ds.deleteRows(lengthOf1D(ds) - added_, added_);
            added_ = 0;
        }
        for (const auto& [column, vals] : old_)
            if (column != QLatin1String("data")) ds.changeValues(column, vals);
        auto data = old_.find(QStringLiteral("data"));
        if (data != old_.end()) ds.changeValues(data->first, data->second);
    }

    QString name_;
    int row_;
    std::vector<PastedColumn> cols_;
    // Keyed by column name, so columns come back in name order, apart from "data", which restore
    // handles last.
    std::map<QString, ColumnValues> old_;
    // Rows this operation appended, 0 when the paste fitted inside the dataset.
    int added_ = 0;
};

// Pasted text split into rows of cells, or an error when it is too large.
struct PastedBlock {
    // Cells are views into the pasted QString, so that string must outlive the block; rows may
    // have different numbers of cells.
    std::vector<std::vector<QStringView>> rows;
    // Cell count of the widest row.
    int width = 0;
};

std::optional<PastedBlock> splitPasted(const QString& text, QString& error) {
    QStringView all(text);
    // One trailing newline, "\n" or "\r\n", is dropped, so text from cellsAsText, which ends in
    // "\n", does not make an empty last row: "1\t2\n3\t4\n" gives two rows of two cells.
    if (all.endsWith(QLatin1Char('\n'))) all.chop(1);
    if (all.endsWith(QLatin1Char('\r'))) all.chop(1);
    if (all.isEmpty()) {
        error = tr("Nothing to paste");
        return std::nullopt;
    }
    if (all.size() > DataEditModel::pasteCharLimit) {
        error = tr("Too much text to paste");
        return std::nullopt;
    }
    // count first, so that a huge block is refused before any cell is made
    qsizetype cells = 1;
    // Each tab or newline starts another cell, so "1\t2\n3" counts 3 cells.
    for (QChar c : all)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n'))
            if (++cells > DataEditModel::pasteCellLimit) {
                error = tr("Too many cells to paste");
                return std::nullopt;
            }
    PastedBlock block;
    for (QStringView line : all.split(QLatin1Char('\n'))) {
        // A "\r" left by a "\r\n" line end is removed from each line.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        auto cellsOfLine = line.split(QLatin1Char('\t'));
        block.width = std::max(block.width, int(cellsOfLine.size()));
        block.rows.emplace_back(cellsOfLine.begin(), cellsOfLine.end());
    }
    return block;
}

// Column c of a pasted block converted for one column of a dataset; an
// error names the first cell that does not convert.
std::optional<PastedColumn> convertPasted(const DatasetBase& ds, const QString& column,
                                          const PastedBlock& block, int c, QString& error) {
    // Cells of text columns are kept as typed, with no conversion. In numeric columns an empty or
    // missing cell keeps the old value, and any other cell must pass convertTyped. The first
    // failure stops the whole paste, naming the cell by its 1-based row and column inside the
    // block, not the table, and showing at most 40 characters of it.
    const bool isText = ds.datatype() == QLatin1String("text");
    PastedColumn pc;
    pc.column = column;
    pc.present.assign(block.rows.size(), false);
    if (isText)
        pc.texts.reserve(int(block.rows.size()));
    else
        pc.numbers.assign(block.rows.size(), 0.0);
    for (std::size_t r = 0; r < block.rows.size(); ++r) {
        const auto& cells = block.rows[r];
        // Missing when the row has fewer than c + 1 cells or the cell is empty.
        const bool has = c < int(cells.size()) && !cells[std::size_t(c)].isEmpty();
        if (isText) {
            pc.texts.append(has ? cells[std::size_t(c)].toString() : QString());
            pc.present[r] = has;
            continue;
        }
        if (!has) continue;
        const QString cellText = cells[std::size_t(c)].toString();
        const std::optional<Value> v = convertTyped(ds, cellText);
        if (!v) {
            error = tr("Cannot convert '%1' in row %2, column %3")
                        .arg(cellText.left(40))
                        .arg(r + 1)
                        .arg(c + 1);
            return std::nullopt;
        }
        pc.numbers[r] = v->toDouble();
        pc.present[r] = true;
    }
    return pc;
}

} // namespace

DataEditModel::DataEditModel(Document* doc, QObject* parent)
    : QAbstractTableModel(parent), doc_(doc) {
    // Every document change reaches documentModified; subclasses load their first state by calling
    // refresh in their own constructors.
    connect(doc_, &Document::signalModified, this, &DataEditModel::documentModified);
}

void DataEditModel::documentModified() {
    // a layout change rather than a reset keeps the view's current cell and
    // selection where they still exist
    Q_EMIT layoutAboutToBeChanged();
    refresh();
    const int rows = rowCount(), cols = columnCount();
    // Persistent indexes now outside the table are cleared: a current cell in row 12 becomes
    // invalid when the table shrinks to 10 rows.
    for (const QModelIndex& i : persistentIndexList())
        if (i.row() >= rows || i.column() >= cols) changePersistentIndex(i, QModelIndex());
    Q_EMIT layoutChanged();
    // Every cell is reported changed, because any value may have changed; with no rows or columns
    // the header ranges become 0 to 0.
    if (rows > 0 && cols > 0) Q_EMIT dataChanged(index(0, 0), index(rows - 1, cols - 1));
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, std::max(cols - 1, 0));
    Q_EMIT headerDataChanged(Qt::Vertical, 0, std::max(rows - 1, 0));
}

bool DataEditModel::pasteText(int, int, const QString&) {
    // Models without their own paste refuse every block.
    error_ = tr("Values cannot be pasted here");
    return false;
}

QString cellsAsText(const QModelIndexList& indexes) {
    // Cells are ordered by row and then column, whatever order the selection gives; cells on one
    // row are joined by tabs, rows by newlines, and the text ends in a newline. Selecting (0,0),
    // (0,1) and (1,0) gives "a\tb\nc\n". Gaps are not padded, so (0,0) and (1,1) give "a\nd\n".
    QModelIndexList sorted = indexes;
    std::sort(sorted.begin(), sorted.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString out;
    for (int i = 0; i < sorted.size(); ++i) {
        if (i > 0)
            out += sorted[i].row() == sorted[i - 1].row() ? QLatin1Char('\t') : QLatin1Char('\n');
        out += sorted[i].data(Qt::DisplayRole).toString();
    }
    if (!sorted.isEmpty()) out += QLatin1Char('\n');
    return out;
}

std::unique_ptr<DataEditModel> makeDataEditModel(Document* doc, const QStringList& names,
                                                 QObject* parent) {
    // Null for no names, an unknown dataset or an unsupported kind; several names always give the
    // multi model, which then skips datasets that are not 1D or text.
    if (names.isEmpty()) return nullptr;
    if (names.size() > 1) return std::make_unique<DataEditModelMulti>(doc, names, parent);
    auto ds = doc->findData(names.front());
    if (!ds) return nullptr;
    if (isOneDimensional(*ds)) return std::make_unique<DataEditModel1D>(doc, names.front(), parent);
    if (dynamic_cast<Dataset2DBase*>(ds.get()))
        return std::make_unique<DataEditModel2D>(doc, names.front(), parent);
    if (dynamic_cast<DatasetNDBase*>(ds.get()))
        return std::make_unique<DataEditModelND>(doc, names.front(), parent);
    return nullptr;
}

// ---------------------------------------------------------------- 1D

DataEditModel1D::DataEditModel1D(Document* doc, const QString& name, QObject* parent)
    : DataEditModel(doc, parent), name_(name) {
    refresh();
}

void DataEditModel1D::refresh() {
    // The dataset may have been deleted or replaced by another kind; the model then shows no rows
    // until it is replaced.
    ds_ = doc_->findData(name_);
    if (!ds_ || !isOneDimensional(*ds_)) {
        ds_.reset();
        columns_.clear();
        descriptions_.clear();
        length_ = 0;
        return;
    }
    columns_ = ds_->columns();
    descriptions_ = ds_->columnDescriptions();
    length_ = lengthOf1D(*ds_);
}

int DataEditModel1D::rowCount(const QModelIndex& parent) const {
    // One row more than the data: the last row is labelled "+", and typing into it appends a row.
    // An empty dataset still shows that row.
    return parent.isValid() || !ds_ ? 0 : length_ + 1;
}

int DataEditModel1D::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataEditModel1D::data(const QModelIndex& index, int role) const {
    if (!ds_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    // The appending row shows empty cells.
    if (index.row() >= length_) return QString();
    return cellText(*ds_, columns_[index.column()], index.row());
}

QVariant DataEditModel1D::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section < descriptions_.size() ? descriptions_[section] : QVariant();
    // Rows are numbered from 1; a dataset of length 3 shows "1", "2", "3" and "+".
    return section == length_ ? QStringLiteral("+") : QString::number(section + 1);
}

Qt::ItemFlags DataEditModel1D::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (ds_ && ds_->editable()) f |= Qt::ItemIsEditable;
    return f;
}

bool DataEditModel1D::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Row may equal length_, the appending row. The steps go into one OperationMultiple, so a
    // single undo removes all: add the column if it is absent, append a row when on the "+" row,
    // then set the value. SetVal comes last because it needs both column and row to exist.
    if (!ds_ || !ds_->editable() || role != Qt::EditRole || !index.isValid() ||
        index.row() > length_)
        return false;
    const std::optional<Value> converted = convertTyped(*ds_, value.toString());
    if (!converted) return false;
    const QString& column = columns_[index.column()];
    std::vector<std::unique_ptr<Operation>> ops;
    if (!columnExists(*ds_, column))
        ops.push_back(std::make_unique<OperationDatasetAddColumn>(name_, column));
    if (index.row() == length_)
        ops.push_back(std::make_unique<OperationDatasetInsertRow>(name_, index.row()));
    ops.push_back(std::make_unique<OperationDatasetSetVal>(name_, column, index.row(), *converted));
    return applyOp(doc_, std::make_unique<OperationMultiple>(std::move(ops), tr("set value")));
}

bool DataEditModel1D::insertRowAt(int row) {
    // row may equal length_ to append at the end; deleteRowAt needs an existing row.
    if (!ds_ || !ds_->editable() || row < 0 || row > length_) return false;
    return applyOp(doc_, std::make_unique<OperationDatasetInsertRow>(name_, row));
}

bool DataEditModel1D::deleteRowAt(int row) {
    if (!ds_ || !ds_->editable() || row < 0 || row >= length_) return false;
    return applyOp(doc_, std::make_unique<OperationDatasetDeleteRow>(name_, row));
}

bool DataEditModel1D::pasteText(int row, int col, const QString& text) {
    error_.clear();
    // A paste may start on the "+" row and may run past the end, since the paste operation appends
    // rows, but it must fit within the existing columns.
    if (!ds_ || !ds_->editable() || row < 0 || row > length_ || col < 0 || col >= columns_.size()) {
        error_ = tr("Values cannot be pasted here");
        return false;
    }
    const std::optional<PastedBlock> block = splitPasted(text, error_);
    if (!block) return false;
    if (col + block->width > columns_.size()) {
        error_ = tr("The pasted block is wider than the table");
        return false;
    }
    // Keeps the new length below INT_MAX - 1, the largest length clampedLength shows.
    if (qint64(row) + qint64(block->rows.size()) >= INT_MAX - 1) {
        error_ = tr("Too many cells to paste");
        return false;
    }
    std::vector<PastedColumn> cols;
    // Every column is converted before anything is applied, so a bad cell anywhere leaves the
    // dataset untouched; the whole block is one operation and one undo.
    for (int c = 0; c < block->width; ++c) {
        auto pc = convertPasted(*ds_, columns_[col + c], *block, c, error_);
        if (!pc) return false;
        cols.push_back(std::move(*pc));
    }
    if (!applyOp(doc_, std::make_unique<OperationDatasetPasteBlock>(name_, row, std::move(cols)))) {
        error_ = tr("The values could not be pasted");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- several

DataEditModelMulti::DataEditModelMulti(Document* doc, const QStringList& names, QObject* parent)
    : DataEditModel(doc, parent), names_(names) {
    refresh();
}

int DataEditModelMulti::lengthOf(const DatasetBase& ds) const {
    return lengthOf1D(ds);
}

// Each present column of each 1D or text dataset becomes a column, grouped by dataset in the order
// of names_; absent numeric columns are left out, and a column without a description is headed by
// its name. rows_ is the longest dataset's length.
void DataEditModelMulti::refresh() {
    cols_.clear();
    rows_ = 0;
    for (const QString& name : names_) {
        auto ds = doc_->findData(name);
        if (!ds || !isOneDimensional(*ds)) continue;
        const QStringList columns = ds->columns();
        const QStringList descrs = ds->columnDescriptions();
        for (int i = 0; i < columns.size(); ++i)
            if (columnExists(*ds, columns[i]))
                cols_.push_back({name, columns[i], i < descrs.size() ? descrs[i] : columns[i], ds});
        rows_ = std::max(rows_, lengthOf(*ds));
    }
}

int DataEditModelMulti::rowCount(const QModelIndex& parent) const {
    // One extra "+" row for appending, and no rows at all when no dataset supplied a column.
    return parent.isValid() || cols_.empty() ? 0 : rows_ + 1;
}

int DataEditModelMulti::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(cols_.size());
}

QVariant DataEditModelMulti::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const Col& c = cols_[std::size_t(index.column())];
    // cellText gives empty text past a dataset's own length, so shorter datasets show blank cells
    // below their end.
    return cellText(*c.ds, c.column, index.row());
}

QVariant DataEditModelMulti::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || std::size_t(section) >= cols_.size()) return {};
        const Col& c = cols_[std::size_t(section)];
        // Dataset name above the column description, on two lines.
        return QString(c.name + QLatin1Char('\n') + c.descr);
    }
    return section == rows_ ? QStringLiteral("+") : QString::number(section + 1);
}

Qt::ItemFlags DataEditModelMulti::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && cols_[std::size_t(index.column())].ds->editable())
        f |= Qt::ItemIsEditable;
    return f;
}

bool DataEditModelMulti::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    const Col& c = cols_[std::size_t(index.column())];
    if (!c.ds->editable()) return false;
    const std::optional<Value> converted = convertTyped(*c.ds, value.toString());
    if (!converted) return false;
    std::vector<std::unique_ptr<Operation>> ops;
    // Typing below a dataset's end first appends the missing rows in one insert: length 3 and row
    // 5 insert 3 rows at row 3, giving length 6, before row 5 is set.
    const int len = lengthOf(*c.ds);
    if (index.row() >= len)
        ops.push_back(
            std::make_unique<OperationDatasetInsertRow>(c.name, len, index.row() - len + 1));
    ops.push_back(
        std::make_unique<OperationDatasetSetVal>(c.name, c.column, index.row(), *converted));
    return applyOp(doc_, std::make_unique<OperationMultiple>(std::move(ops), tr("set value")));
}

// Every target column must belong to an editable dataset.
bool DataEditModelMulti::pasteText(int row, int col, const QString& text) {
    error_.clear();
    if (row < 0 || row > rows_ || col < 0 || std::size_t(col) >= cols_.size()) {
        error_ = tr("Values cannot be pasted here");
        return false;
    }
    const std::optional<PastedBlock> block = splitPasted(text, error_);
    if (!block) return false;
    if (std::size_t(col + block->width) > cols_.size()) {
        error_ = tr("The pasted block is wider than the table");
        return false;
    }
    if (qint64(row) + qint64(block->rows.size()) >= INT_MAX - 1) {
        error_ = tr("Too many cells to paste");
        return false;
    }
    // the block's columns grouped by dataset, in the order they appear
    std::vector<std::pair<QString, std::vector<PastedColumn>>> bydataset;
    for (int c = 0; c < block->width; ++c) {
        const Col& target = cols_[std::size_t(col + c)];
        if (!target.ds->editable()) {
            error_ = tr("Dataset '%1' cannot be edited").arg(target.name);
            return false;
        }
        auto pc = convertPasted(*target.ds, target.column, *block, c, error_);
        if (!pc) return false;
        if (bydataset.empty() || bydataset.back().first != target.name)
            bydataset.emplace_back(target.name, std::vector<PastedColumn>{});
        bydataset.back().second.push_back(std::move(*pc));
    }
    // One paste-block operation per group, all inside one OperationMultiple, so a single undo
    // restores every dataset.
    std::vector<std::unique_ptr<Operation>> ops;
    for (auto& [name, pcs] : bydataset)
        ops.push_back(std::make_unique<OperationDatasetPasteBlock>(name, row, std::move(pcs)));
    if (!applyOp(doc_, std::make_unique<OperationMultiple>(std::move(ops), tr("paste values")))) {
        error_ = tr("The values could not be pasted");
        return false;
    }
    return true;
}

// One insert per dataset, however many of its columns are shown, and only where the dataset is
// editable and row is one of its existing rows; shorter datasets are left as they are. False when
// no dataset qualifies.
bool DataEditModelMulti::insertRowAt(int row) {
    std::vector<std::unique_ptr<Operation>> ops;
    QStringList done;
    for (const Col& c : cols_)
        if (!done.contains(c.name) && c.ds->editable() && row >= 0 && row < lengthOf(*c.ds)) {
            done.append(c.name);
            ops.push_back(std::make_unique<OperationDatasetInsertRow>(c.name, row));
        }
    if (ops.empty()) return false;
    return applyOp(doc_, std::make_unique<OperationMultiple>(std::move(ops), tr("insert row(s)")));
}

// Same rules as insertRowAt: each editable dataset long enough to have the row loses it once.
bool DataEditModelMulti::deleteRowAt(int row) {
    std::vector<std::unique_ptr<Operation>> ops;
    QStringList done;
    for (const Col& c : cols_)
        if (!done.contains(c.name) && c.ds->editable() && row >= 0 && row < lengthOf(*c.ds)) {
            done.append(c.name);
            ops.push_back(std::make_unique<OperationDatasetDeleteRow>(c.name, row));
        }
    if (ops.empty()) return false;
    return applyOp(doc_, std::make_unique<OperationMultiple>(std::move(ops), tr("delete row(s)")));
}

// ---------------------------------------------------------------- 2D

DataEditModel2D::DataEditModel2D(Document* doc, const QString& name, QObject* parent)
    : DataEditModel(doc, parent), name_(name) {
    refresh();
}

// Size and the pixel edges and centres are cached for the header labels and tooltips.
void DataEditModel2D::refresh() {
    ds_ = doc_->findData(name_);
    auto* d2 = dynamic_cast<Dataset2DBase*>(ds_.get());
    if (!d2) {
        ds_.reset();
        rows_ = cols_ = 0;
        return;
    }
    rows_ = clampedLength(d2->rows());
    cols_ = clampedLength(d2->cols());
    std::tie(xedge_, yedge_) = d2->getPixelEdges();
    std::tie(xcent_, ycent_) = d2->getPixelCentres();
}

int DataEditModel2D::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int DataEditModel2D::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant DataEditModel2D::data(const QModelIndex& index, int role) const {
    if (!ds_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const NDArray grid = static_cast<const Dataset2DBase&>(*ds_).data();
    // Shown row 0 is the grid's last row, so with 4 rows shown row 0 reads grid row 3.
    const std::size_t r = std::size_t(rows_ - 1 - index.row());
    if (r >= grid.rows() || std::size_t(index.column()) >= grid.cols()) return {};
    return ui_floattostring(grid.at(r, std::size_t(index.column())));
}

QVariant DataEditModel2D::headerData(int section, Qt::Orientation orientation, int role) const {
    const bool horiz = orientation == Qt::Horizontal;
    // a vertical section counts from the top of the shown grid, whose first
    // row is the grid's last
    const int pixel = horiz ? section : rows_ - 1 - section;
    const std::vector<double>& cent = horiz ? xcent_ : ycent_;
    const std::vector<double>& edge = horiz ? xedge_ : yedge_;
    if (pixel < 0) return {};
    if (role == Qt::DisplayRole) {
        const QString c = std::size_t(pixel) < cent.size()
                              ? ui_floattostring(cent[std::size_t(pixel)], 4)
                              : QString();
        return QStringLiteral("%1 (%2)").arg(horiz ? section + 1 : rows_ - section).arg(c);
    }
    if (role == Qt::ToolTipRole && std::size_t(pixel) + 1 < edge.size())
        return QStringLiteral("%1–%2").arg(ui_floattostring(edge[std::size_t(pixel)]),
                                           ui_floattostring(edge[std::size_t(pixel) + 1]));
    return {};
}

Qt::ItemFlags DataEditModel2D::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (ds_ && ds_->editable()) f |= Qt::ItemIsEditable;
    return f;
}

bool DataEditModel2D::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!ds_ || !ds_->editable() || role != Qt::EditRole || !index.isValid()) return false;
    const std::optional<Value> v = convertTyped(*ds_, value.toString());
    if (!v) return false;
    // The shown row is mapped back to the grid row the same way as in data().
    return applyOp(doc_, std::make_unique<OperationDatasetSetVal2D>(name_, rows_ - 1 - index.row(),
                                                                    index.column(), v->toDouble()));
}

namespace {

// Writes pasted cells into a 2D grid in one copy of it.
class OperationDataset2DPasteBlock : public Operation {
public:
    OperationDataset2DPasteBlock(const QString& name, std::vector<Dataset2D::Cell> cells)
        : name_(name), cells_(std::move(cells)) {}

    QString descr() const override { return tr("paste values"); }

    // Only a Dataset2D can be written; any other kind throws, which applyOp reports as false. undo
    // pairs old_[k] with cells_[k], so setCells must return the old values in the order of the
    // cells given.
    void do_(Document& doc) override {
        auto ds = std::dynamic_pointer_cast<Dataset2D>(doc.getData(name_));
        if (!ds) throw DatasetException(tr("Not an editable 2D dataset"));
        old_ = ds->setCells(cells_);
        doc.modifiedData(ds.get());
    }

    void undo(Document& doc) override {
        auto ds = std::dynamic_pointer_cast<Dataset2D>(doc.getData(name_));
        std::vector<Dataset2D::Cell> back = cells_;
        // in reverse, so that a cell listed twice gets its first value back
        std::reverse(back.begin(), back.end());
        // A cell (0,0) listed with 1 then 2 over an original 5 gives old_ = [5, 1]; the reversed
        // list writes 1 and then 5, leaving 5.
        for (std::size_t i = 0; i < back.size(); ++i)
            back[i].value = old_[old_.size() - 1 - i];
        ds->setCells(back);
        doc.modifiedData(ds.get());
    }

private:
    QString name_;
    std::vector<Dataset2D::Cell> cells_;
    std::vector<double> old_;
};

} // namespace

bool DataEditModel2D::pasteText(int row, int col, const QString& text) {
    error_.clear();
    // The start must be an existing cell and, unlike the 1D models, the block cannot grow the
    // grid.
    if (!ds_ || !ds_->editable() || row < 0 || row >= rows_ || col < 0 || col >= cols_) {
        error_ = tr("Values cannot be pasted here");
        return false;
    }
    const std::optional<PastedBlock> block = splitPasted(text, error_);
    if (!block) return false;
    if (col + block->width > cols_ || row + int(block->rows.size()) > rows_) {
        error_ = tr("The pasted block is larger than the table");
        return false;
    }
    std::vector<Dataset2D::Cell> cells;
    for (std::size_t r = 0; r < block->rows.size(); ++r) {
        const auto& line = block->rows[r];
        for (std::size_t c = 0; c < line.size(); ++c) {
            // Cells past the end of a short line are left alone as well.
            if (line[c].isEmpty()) continue; // leaves the value under it
            const QString cellText = line[c].toString();
            const std::optional<Value> v = convertTyped(*ds_, cellText);
            if (!v) {
                error_ = tr("Cannot convert '%1' in row %2, column %3")
                             .arg(cellText.left(40))
                             .arg(r + 1)
                             .arg(c + 1);
                return false;
            }
            // shown rows run from the grid's last row down
            cells.push_back(
                {std::size_t(rows_ - 1 - (row + int(r))), std::size_t(col) + c, v->toDouble()});
        }
    }
    // A block of nothing but empty cells, such as "\t", is refused here.
    if (cells.empty()) {
        error_ = tr("Nothing to paste");
        return false;
    }
    if (!applyOp(doc_, std::make_unique<OperationDataset2DPasteBlock>(name_, std::move(cells)))) {
        error_ = tr("The values could not be pasted");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- N-D

DataEditModelND::DataEditModelND(Document* doc, const QString& name, QObject* parent)
    : DataEditModel(doc, parent), name_(name) {
    refresh();
}

// The table shows the flattened values, one per row; shape_ is kept for the row labels.
void DataEditModelND::refresh() {
    ds_ = doc_->findData(name_);
    auto* nd = dynamic_cast<DatasetNDBase*>(ds_.get());
    if (!nd) {
        ds_.reset();
        shape_.clear();
        rows_ = 0;
        return;
    }
    const NDArray arr = nd->data();
    shape_ = arr.shape();
    rows_ = clampedLength(arr.size());
}

int DataEditModelND::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int DataEditModelND::columnCount(const QModelIndex& parent) const {
    // A single "Value" column, or none when the dataset is gone.
    return parent.isValid() || !ds_ ? 0 : 1;
}

QVariant DataEditModelND::data(const QModelIndex& index, int role) const {
    if (!ds_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const NDArray arr = static_cast<const DatasetNDBase&>(*ds_).data();
    if (std::size_t(index.row()) >= arr.size()) return {};
    // Rows follow the order of arr.values().
    return ui_floattostring(arr.values()[std::size_t(index.row())]);
}

QVariant DataEditModelND::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) return {};
    if (orientation == Qt::Horizontal) return tr("Value");
    // row-major: the last index moves fastest
    std::vector<std::size_t> idx(shape_.size());
    // With shape (2, 3), section 4 gives 4 % 3 + 1 = 2 for the last index, then 1 % 2 + 1 = 2 for
    // the first, so the label is "2,2".
    std::size_t rest = std::size_t(section);
    for (std::size_t d = shape_.size(); d-- > 0;) {
        // A zero-length dimension counts as 1, which keeps the division and modulo off zero.
        const std::size_t n = std::max<std::size_t>(shape_[d], 1);
        idx[d] = rest % n + 1;
        rest /= n;
    }
    QStringList parts;
    for (std::size_t i : idx)
        parts.append(QString::number(i));
    return parts.join(QLatin1Char(','));
}
