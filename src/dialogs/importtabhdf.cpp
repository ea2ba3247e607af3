/*
 * Implements the import tab shared by HDF5 and FITS files; the Format given at construction picks
 * the form, extensions, content lister and import operation. A preview lists the file into a
 * six-column QStandardItemModel, one row per node, nested by parent path, with byPath_ mapping
 * each path to its name item. Checks, names and slices are edited in the model and validated in
 * itemChanged. Per-item range, 1D and date options live in options_ and are edited through widgets
 * that follow the current row. itemParameters turns model and options into a dictionary that
 * doImport completes and applies to the document as an operation.
 */
#include "dialogs/importtabhdf.h"

#include "dataimport/filecontents.h"
#include "dataimport/readfits.h"
#include "dataimport/readhdf5.h"
#include "dialogs/formloader.h"
#include "document/document.h"
#include "document/loading.h" // ImportFileError

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <cmath>

namespace {

QString trText(const char* text) {
    return QCoreApplication::translate("ImportTabHDF", text);
}

// Roles stored on the name item (path, kind, type, dimension count) and on the Import as and Slice
// items. They start above Qt::UserRole so they cannot clash with Qt's own roles.
enum Role {
    PathRole = Qt::UserRole + 1,
    KindRole,
    TypeRole,
    NdimRole,
    CommittedRole, // the slice text last accepted
    ChoicesRole,   // names offered for "Import as"
};

using Kind = ContentsNode::Kind;
using Type = ContentsNode::Type;

QString typeText(Type t) {
    switch (t) {
    case Type::Numeric:
        return trText("Numeric");
    case Type::Text:
        return trText("Text");
    case Type::Unsupported:
        return trText("Unsupported");
    case Type::None:
        break;
    }
    return QString();
}

// "Import as" is edited in a combo that offers the names the file suggests
// and takes any other.
class NameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // An editable combo, so names the file does not suggest can still be typed; setModelData
    // stores the trimmed text.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* c = new QComboBox(parent);
        c->setEditable(true);
        return c;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* c = static_cast<QComboBox*>(editor);
        c->clear();
        c->addItems(index.data(ChoicesRole).toStringList());
        c->setEditText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText().trimmed(),
                       Qt::EditRole);
    }
};

// A node with child rows counts as a group whatever its kind says, so checking it imports it as a
// whole.
bool isGroupish(QStandardItem* name) {
    return name->hasChildren() || Kind(name->data(KindRole).toInt()) == Kind::Group;
}

// A number typed into a range field, or nothing.
std::optional<double> number(const QString& text) {
    // Rejects unparsable text as well as NaN and infinity, so a range only ever holds finite
    // numbers.
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace

ImportTab* makeHDF5ImportTab(QWidget* parent) {
    return new ImportTabHDF(ImportTabHDF::Format::HDF5, parent);
}

ImportTab* makeFITSImportTab(QWidget* parent) {
    return new ImportTabHDF(ImportTabHDF::Format::FITS, parent);
}

// The model and timer exist before the form, whose widgets are found only in loadUi; code that can
// run earlier checks them for null. The single-shot timer clears the status label 4 seconds after
// each setStatus.
ImportTabHDF::ImportTabHDF(Format format, QWidget* parent)
    : ImportTab(parent), format_(format), model_(new QStandardItemModel(this)) {
    model_->setHorizontalHeaderLabels(
        {tr("Name"), tr("Type"), tr("Size"), tr("Import"), tr("Import as"), tr("Slice")});
    connect(model_, &QStandardItemModel::itemChanged, this, &ImportTabHDF::itemChanged);
    statusTimer_ = new QTimer(this);
    statusTimer_->setSingleShot(true);
    statusTimer_->setInterval(4000);
    connect(statusTimer_, &QTimer::timeout, this, [this] {
        if (status_) status_->clear();
    });
}

ImportTabHDF::~ImportTabHDF() = default;

QString ImportTabHDF::formName() const {
    return format_ == Format::HDF5 ? QStringLiteral("import_hdf5.ui")
                                   : QStringLiteral("import_fits.ui");
}

// The upper-case FITS spellings add extra patterns to the dialog's browse and completion filters;
// isFiletypeSupported matches case-insensitively in either case.
QStringList ImportTabHDF::extensions() const {
    if (format_ == Format::HDF5)
        return {QStringLiteral(".hdf"), QStringLiteral(".hdf5"), QStringLiteral(".h5"),
                QStringLiteral(".he5")};
    return {QStringLiteral(".fits"), QStringLiteral(".fit"), QStringLiteral(".FITS"),
            QStringLiteral(".FIT")};
}

QString ImportTabHDF::filterLabel() const {
    return format_ == Format::HDF5 ? tr("HDF5 files") : tr("FITS files");
}

// Runs once, through ensureLoaded. The range edits and the 1D check write into options_ through
// optionEdited. The date widgets exist only for HDF5, so for FITS dateBox_ and dateCombo_ stay
// null and later code tests them. The final call with an invalid index shows only the no-options
// label.
void ImportTabHDF::loadUi() {
    QWidget* form = loadForm(formName(), this);
    tree_ = formChild<QTreeView>(form, "contentstree");
    optionsBox_ = formChild<QWidget>(form, "optionsgroup");
    twodBox_ = formChild<QWidget>(form, "twodbox");
    noOptions_ = formChild<QLabel>(form, "nooptionslabel");
    status_ = formChild<QLabel>(form, "statuslabel");
    // This order, min x, min y, max x, max y, is the index order of ItemOptions::range and of the
    // tuple built in itemParameters.
    const char* const edits[4] = {"twodminx", "twodminy", "twodmaxx", "twodmaxy"};
    for (int i = 0; i < 4; ++i) {
        rangeEdits_[i] = formChild<QLineEdit>(form, edits[i]);
        connect(rangeEdits_[i], &QLineEdit::textChanged, this, &ImportTabHDF::optionEdited);
    }
    twodAsOned_ = formChild<QCheckBox>(form, "twodas1dcheck");
    connect(twodAsOned_, &QCheckBox::toggled, this, &ImportTabHDF::optionEdited);
    if (format_ == Format::HDF5) { // FITS has no date conversion
        dateBox_ = formChild<QWidget>(form, "datebox");
        dateCombo_ = formChild<QComboBox>(form, "datecombo");
        connect(dateCombo_, &QComboBox::currentTextChanged, this, &ImportTabHDF::optionEdited);
    }
    tree_->setModel(model_);
    tree_->setItemDelegateForColumn(ImportAsCol, new NameDelegate(tree_));
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::SelectedClicked);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { currentChanged(current); });
    currentChanged(QModelIndex());
}

// filling_ keeps itemChanged from reacting to the removed rows. Clearing previewStamp_ makes the
// next doPreview read the file again, even if the file is unchanged.
void ImportTabHDF::reset() {
    previewStamp_.clear();
    filling_ = true;
    model_->removeRows(0, model_->rowCount());
    filling_ = false;
    byPath_.clear();
    options_.clear();
    currentPath_.clear();
    if (status_) status_->clear();
    if (tree_) currentChanged(QModelIndex());
}

bool ImportTabHDF::doPreview(const QString& filename, const QString&, const QString&) {
    ensureLoaded();
    // the same unchanged file keeps its tree, with what the user checked
    // and typed in it
    const QFileInfo info(filename);
    // The stamp joins absolute path, size and modification time in milliseconds. If it matches the
    // last one, the tree with its checks and typed values stays and the earlier result is
    // returned. A missing file gets an empty stamp, which never matches, so it is listed again
    // each time.
    const QString stamp = info.exists() ? QStringLiteral("%1 %2 %3")
                                              .arg(info.absoluteFilePath())
                                              .arg(info.size())
                                              .arg(info.lastModified().toMSecsSinceEpoch())
                                        : QString();
    if (!stamp.isEmpty() && stamp == previewStamp_) return previewOk_;
    reset();
    previewStamp_ = stamp;
    previewOk_ = false;
    // Encoding and clipboard text are not used by this tab; the clipboard name and an empty name
    // get only an error row.
    if (filename.isEmpty() || filename == QLatin1String("{clipboard}")) {
        showError(tr("Cannot open file"));
        return false;
    }
    try {
        // listLimit caps the number of nodes listed; when it is reached, contents.truncated adds a
        // note row below the tree.
        const FileContents contents = format_ == Format::HDF5
                                          ? listHDF5Contents(filename, listLimit)
                                          : listFITSContents(filename, listLimit);
        fillTree(contents);
        previewOk_ = true;
    } catch (const std::exception&) {
        // whatever the reason (missing, not this format, damaged), the
        // listing says only this; an import attempt gives the details
        reset();
        showError(tr("Cannot open file"));
        return false;
    }
    return true;
}

// Enabled but neither selectable, editable nor checkable. It has no path, so itemParameters skips
// it.
void ImportTabHDF::showError(const QString& row) {
    auto* item = new QStandardItem(row);
    item->setFlags(Qt::ItemIsEnabled);
    model_->appendRow(item);
}

// Parents must come before their children: a node whose parent path is not yet in byPath_ is
// placed at the top level.
void ImportTabHDF::fillTree(const FileContents& contents) {
    filling_ = true;
    for (const ContentsNode& n : contents.nodes) {
        auto* name = new QStandardItem(n.name());
        name->setEditable(false);
        name->setData(n.path, PathRole);
        name->setData(int(n.kind), KindRole);
        name->setData(int(n.type), TypeRole);
        name->setData(int(n.shape.size()), NdimRole);
        name->setToolTip(n.path);
        auto* type = new QStandardItem(typeText(n.type));
        type->setEditable(false);
        QStringList dims;
        for (qint64 d : n.shape)
            dims << QString::number(d);
        auto* size = new QStandardItem(dims.join(QChar(0x00d7)));
        size->setEditable(false);
        auto* import = new QStandardItem();
        import->setEditable(false);
        auto* as = new QStandardItem();
        auto* slice = new QStandardItem();
        // Only numeric and text datasets get an editable name and slice. The default name is the
        // stored name if there is one, else the node name; the choices also offer the node name
        // and full path, with duplicates removed.
        const bool data = n.type == Type::Numeric || n.type == Type::Text;
        if (data) {
            const QString dflt = n.storedName.isEmpty() ? n.name() : n.storedName;
            as->setText(dflt);
            QStringList choices{dflt, n.name(), n.path};
            choices.removeDuplicates();
            as->setData(choices, ChoicesRole);
            slice->setData(QString(), CommittedRole);
        } else {
            as->setEditable(false);
            slice->setEditable(false);
        }
        // Groups and nodes of Type::None are checkable too; unsupported datasets get no check box
        // at all.
        const bool importable = data || n.kind == Kind::Group || n.type == Type::None;
        if (importable) {
            import->setCheckable(true);
            import->setCheckState(Qt::Unchecked);
        }
        QList<QStandardItem*> row{name, type, size, import, as, slice};
        auto parent = byPath_.find(n.parentPath());
        if (parent != byPath_.end())
            parent->second->appendRow(row);
        else
            model_->appendRow(row);
        byPath_[n.path] = name;
    }
    if (contents.truncated) {
        auto* more =
            new QStandardItem(tr("Only the first %1 items are listed").arg(contents.nodes.size()));
        more->setFlags(Qt::ItemIsEnabled);
        model_->appendRow(more);
    }
    filling_ = false;
    if (tree_) {
        // Opens the top two levels, then fits every column to its contents.
        tree_->expandToDepth(1);
        for (int c = 0; c < model_->columnCount(); ++c)
            tree_->resizeColumnToContents(c);
    }
}

// Returns an invalid index for an unknown path; otherwise the index in the requested column of
// that path's row.
QModelIndex ImportTabHDF::indexOfPath(const QString& path, int col) const {
    auto f = byPath_.find(path);
    if (f == byPath_.end()) return {};
    const QModelIndex name = f->second->index();
    return name.sibling(name.row(), col);
}

// The item of the same row in another column.
static QStandardItem* cell(QStandardItem* name, int col) {
    // Top-level rows have no parent item, so their siblings come from the model directly.
    QStandardItem* parent = name->parent();
    return parent ? parent->child(name->row(), col) : name->model()->item(name->row(), col);
}

// Works from the committed slice, not the visible text. Each index part removes a dimension and
// each other part keeps one, so three parts with one index leave 2. With no slice, or an empty
// one, every dimension is kept.
int ImportTabHDF::dimensionsAfterSlice(QStandardItem* name) const {
    const int ndim = name->data(NdimRole).toInt();
    const std::optional<ImportSlice> slice =
        parseSliceText(cell(name, SliceCol)->data(CommittedRole).toString(), ndim);
    if (!slice || slice->empty()) return ndim;
    int kept = 0;
    for (const SlicePart& p : *slice)
        kept += p.isIndex ? 0 : 1;
    return kept;
}

// A dataset sliced down to no dimensions, a single value, is not importable.
bool ImportTabHDF::isImportable(QStandardItem* name) const {
    if (isGroupish(name)) return true;
    const Type t = Type(name->data(TypeRole).toInt());
    return (t == Type::Numeric || t == Type::Text) && dimensionsAfterSlice(name) > 0;
}

bool ImportTabHDF::underCheckedGroup(QStandardItem* name) const {
    for (QStandardItem* p = name->parent(); p; p = p->parent())
        if (cell(p, ImportCol)->checkState() == Qt::Checked) return true;
    return false;
}

// Recurses through all descendants. A member group that is itself checked passes false down, so
// its members stay disabled even when the outer group is unchecked.
void ImportTabHDF::setMembersEnabled(QStandardItem* node, bool enabled) {
    for (int r = 0; r < node->rowCount(); ++r) {
        for (int c = 0; c < model_->columnCount(); ++c)
            if (QStandardItem* it = node->child(r, c)) it->setEnabled(enabled);
        QStandardItem* child = node->child(r, NameCol);
        // a checked group inside keeps its own members disabled
        const bool childChecked = node->child(r, ImportCol)->checkState() == Qt::Checked;
        setMembersEnabled(child, enabled && !childChecked);
    }
}

void ImportTabHDF::itemChanged(QStandardItem* item) {
    // Ignored while filling_ is set, which covers building the tree and this method's own edits
    // below.
    if (filling_) return;
    QStandardItem* name = cell(item, NameCol);
    if (item->column() == ImportCol) {
        // A check change on a group enables or disables its members. Every check change announces
        // new options.
        if (isGroupish(name)) setMembersEnabled(name, item->checkState() != Qt::Checked);
        Q_EMIT sigOptionsChanged();
        return;
    }
    if (item->column() != SliceCol) return;
    // The slice is parsed against the dataset's dimension count. Invalid text is replaced by the
    // last accepted text, and valid text is rewritten in its normal form.
    const int ndim = name->data(NdimRole).toInt();
    const std::optional<ImportSlice> slice = parseSliceText(item->text(), ndim);
    filling_ = true;
    // a slice that does not parse is not taken; an accepted one is shown
    // in its normal form
    if (slice) item->setData(sliceToText(*slice), CommittedRole);
    item->setText(item->data(CommittedRole).toString());
    QStandardItem* import = cell(name, ImportCol);
    // A dataset left with no dimensions loses its check box entirely. One that has dimensions
    // again gets an unchecked box, unless a check state is already set.
    if (isImportable(name)) {
        import->setCheckable(true);
        if (!import->data(Qt::CheckStateRole).isValid()) import->setCheckState(Qt::Unchecked);
    } else {
        import->setCheckState(Qt::Unchecked);
        import->setData(QVariant(), Qt::CheckStateRole);
        import->setCheckable(false);
    }
    filling_ = false;
    // Refreshes the option boxes when this row is current, since the dimension count that chooses
    // them may have changed.
    if (name->data(PathRole).toString() == currentPath_) currentChanged(name->index());
    Q_EMIT sigOptionsChanged();
}

// Always works from the name column, whatever column is current. Numeric data with 2 dimensions
// after slicing shows the 2D box. Numeric 1D data or text shows the date box (HDF5 only); anything
// else shows the no-options label.
void ImportTabHDF::currentChanged(const QModelIndex& current) {
    QStandardItem* name = current.isValid()
                              ? model_->itemFromIndex(current.sibling(current.row(), NameCol))
                              : nullptr;
    currentPath_ = name ? name->data(PathRole).toString() : QString();
    const Type t = name ? Type(name->data(TypeRole).toInt()) : Type::None;
    const int dims = name && !isGroupish(name) ? dimensionsAfterSlice(name) : 0;
    const bool twod = t == Type::Numeric && dims == 2;
    const bool dates = dateBox_ && ((t == Type::Numeric && dims == 1) || t == Type::Text);
    twodBox_->setVisible(twod);
    if (dateBox_) dateBox_->setVisible(dates);
    noOptions_->setVisible(!twod && !dates);
    // Stored options for the path, or defaults, fill the widgets with signals blocked, so
    // optionEdited does not write them straight back.
    const ItemOptions o = options_.count(currentPath_) ? options_.at(currentPath_) : ItemOptions();
    const QSignalBlocker b0(twodAsOned_);
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker b(rangeEdits_[i]);
        rangeEdits_[i]->setText(o.range[i]);
    }
    twodAsOned_->setChecked(o.twodAsOned);
    if (dateCombo_) {
        const QSignalBlocker b1(dateCombo_);
        dateCombo_->clear();
        // The choices depend on whether the data are numeric or text; the empty first entry means
        // no conversion.
        if (t == Type::Numeric)
            dateCombo_->addItems({QString(), QStringLiteral("unix"), QStringLiteral("date")});
        else
            dateCombo_->addItems(
                {QString(), QStringLiteral("iso"), QStringLiteral("YYYY-MM-DD|T|hh:mm:ss"),
                 QStringLiteral("DD/MM/YY| |hh:mm:ss"), QStringLiteral("M/D/YY| |hh:mm:ss")});
        dateCombo_->setEditText(o.dateConversion);
    }
}

// Copies every widget's value for the current path at once, creating its entry on the first edit;
// with no current row nothing is stored.
void ImportTabHDF::optionEdited() {
    if (currentPath_.isEmpty()) return;
    ItemOptions& o = options_[currentPath_];
    for (int i = 0; i < 4; ++i)
        o.range[i] = rangeEdits_[i]->text();
    o.twodAsOned = twodAsOned_->isChecked();
    if (dateCombo_) o.dateConversion = dateCombo_->currentText().trimmed();
}

// An explicit stack, filled in reverse, visits rows in display order. A checked, importable row is
// listed and its subtree skipped, so checking group /g and dataset /g/x lists only /g. Names and
// slices are recorded only for datasets.
ValueDict ImportTabHDF::itemParameters() const {
    ValueList items;
    ValueDict namemap, slices, ranges, dates;
    ValueList oned;
    // depth first in tree order; a checked group stands for its members
    std::vector<QStandardItem*> stack;
    for (int r = model_->rowCount(); r-- > 0;)
        stack.push_back(model_->item(r, NameCol));
    while (!stack.empty()) {
        QStandardItem* name = stack.back();
        stack.pop_back();
        const QString path = name->data(PathRole).toString();
        if (path.isEmpty()) continue; // the error and "more" rows
        if (cell(name, ImportCol)->checkState() == Qt::Checked && isImportable(name)) {
            items.push_back(Value(path));
            if (!isGroupish(name)) {
                const QString as = cell(name, ImportAsCol)->text().trimmed();
                if (!as.isEmpty()) namemap.emplace_back(Value(path), Value(as));
                const auto slice =
                    parseSliceText(cell(name, SliceCol)->data(CommittedRole).toString(),
                                   name->data(NdimRole).toInt());
                if (slice && !slice->empty())
                    slices.emplace_back(Value(path), sliceToValue(*slice));
            }
            continue;
        }
        for (int r = name->rowCount(); r-- > 0;)
            stack.push_back(name->child(r, NameCol));
    }
    // Options count only for rows that are checked or lie under a checked group. A range is
    // emitted only when all four fields hold finite numbers, so one blank field drops the whole
    // range.
    for (const auto& [path, o] : options_) {
        auto f = byPath_.find(path);
        if (f == byPath_.end()) continue;
        QStandardItem* name = f->second;
        if (cell(name, ImportCol)->checkState() != Qt::Checked && !underCheckedGroup(name))
            continue;
        std::optional<double> r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = number(o.range[i]);
        if (r[0] && r[1] && r[2] && r[3])
            ranges.emplace_back(Value(path), Value::tuple({Value(*r[0]), Value(*r[1]), Value(*r[2]),
                                                           Value(*r[3])}));
        if (o.twodAsOned) oned.push_back(Value(path));
        if (format_ == Format::HDF5 && !o.dateConversion.isEmpty())
            dates.emplace_back(Value(path), Value(o.dateConversion));
    }
    // "items" always comes first, even when empty, and okToImport relies on that; the other keys
    // appear only when non-empty.
    ValueDict out;
    out.emplace_back(Value("items"), Value::list(std::move(items)));
    const auto add = [&](const char* key, ValueDict d) {
        if (!d.empty()) out.emplace_back(Value(key), Value::dict(std::move(d)));
    };
    add("namemap", std::move(namemap));
    add("slices", std::move(slices));
    add("twodranges", std::move(ranges));
    if (!oned.empty()) out.emplace_back(Value("twod_as_oned"), Value::set(std::move(oned)));
    add("convert_datetime", std::move(dates));
    return out;
}

bool ImportTabHDF::okToImport() const {
    // Import is offered only when at least one item would be imported.
    const ValueDict p = itemParameters();
    return !p.front().second.items().empty();
}

void ImportTabHDF::doImport(const ImportRequest& request) {
    ensureLoaded();
    // The dialog's shared values are appended after the item parameters.
    ValueDict given = itemParameters();
    given.emplace_back(Value("filename"), Value(request.filename));
    given.emplace_back(Value("linked"), Value(request.linked));
    given.emplace_back(Value("prefix"), Value(request.prefix));
    given.emplace_back(Value("suffix"), Value(request.suffix));
    if (!request.tags.isEmpty()) given.emplace_back(Value("tags"), Value::strings(request.tags));
    // Importing and file errors go to the status label instead of propagating; any other exception
    // reaches the dialog's doImport. The applied operation is cast back to the base type to count
    // its output datasets.
    try {
        std::unique_ptr<OperationDataImportBase> op;
        if (format_ == Format::HDF5)
            op = std::make_unique<OperationDataImportHDF5>(ImportParamsHDF5(given));
        else
            op = std::make_unique<OperationDataImportFITS>(ImportParamsFITS(given));
        auto* done =
            static_cast<OperationDataImportBase*>(request.document->applyOperation(std::move(op)));
        setStatus(tr("Import complete (%1 datasets)").arg(done->outnames.size()));
    } catch (const ImportingError& e) {
        setStatus(tr("Error: %1").arg(QString::fromUtf8(e.what())));
    } catch (const ImportFileError& e) {
        setStatus(tr("Error: %1").arg(e.message()));
    }
}

void ImportTabHDF::setStatus(const QString& text) {
    if (!status_) return;
    status_->setText(text);
    // Restarting the timer gives each message its own full 4 seconds before it is cleared.
    statusTimer_->start();
}

QString ImportTabHDF::statusText() const {
    return status_ ? status_->text() : QString();
}
