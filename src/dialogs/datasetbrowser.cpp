/*
 * Builds the tree model behind the dataset browser and the document actions the browser offers.
 * DatasetBrowserModel keeps a tree of Node objects that is rebuilt from the document's datasets on
 * every document modification and on each change of grouping, filter, restriction, checkability or
 * checked set. The view's indexes point straight into that tree, so each rebuild invalidates them.
 * Each rebuild also picks the visible columns, leaving out the column whose value the grouping
 * already shows. The free functions batch their changes into document operations, several under
 * one description, and report failure as false or an empty string instead of throwing.
 */
#include "dialogs/datasetbrowser.h"

#include "helpers/qtloops.h"

#include "datasets/dataset1d.h"
#include "datasets/datasettext.h"
#include "derived/exproperations.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/linkedfile.h"
#include "document/operations.h"
#include "document/widget.h"
#include "setting/settingtypes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Gives the free functions and helpers in this file one translation context, "DatasetBrowser".
QString tr(const char* text) {
    return QCoreApplication::translate("DatasetBrowser", text);
}

// Empty for a dataset without a linked file; it is also the Filename group key, so unlinked
// datasets share the empty key, which is shown as "/".
QString linkedFileName(const DatasetBase& ds) {
    return ds.linked ? ds.linked->filename() : QString();
}

// Breaks each paragraph into lines of at most width characters at spaces
// (a longer word stays whole).
QString wrapParagraphs(const QStringList& paragraphs, int width = 40) {
    QStringList out;
    for (const QString& para : paragraphs) {
        QString line;
        for (const QString& word : para.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word starts a new line only when the current line is non-empty, so a word longer
            // than width sits alone on its line. Example with width 10 and "aaa bbbb cc": "aaa
            // bbbb" is 8 characters, and adding " cc" would make 11, so "cc" starts the next line.
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                out.append(line);
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // An empty paragraph still appends an empty line, which keeps the blank line between
        // paragraphs.
        out.append(line);
    }
    return out.join(QLatin1Char('\n'));
}

// Turns an exception from the operation into false, so callers can report failure without try
// blocks of their own.
bool applyOp(Document& doc, std::unique_ptr<Operation> op) {
    try {
        doc.applyOperation(std::move(op));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Wraps the operations in one OperationMultiple so they apply as a single change under descr; an
// empty list fails without touching the document.
bool applyAll(Document& doc, std::vector<std::unique_ptr<Operation>> ops, const QString& descr) {
    if (ops.empty()) return false;
    return applyOp(doc, std::make_unique<OperationMultiple>(std::move(ops), descr));
}

// Matches on the exact linked file name, in the order of doc.data().
QStringList datasetsOfFiles(const Document& doc, const QStringList& filenames) {
    QStringList out;
    for (const auto& [name, ds] : doc.data())
        if (ds->linked && filenames.contains(ds->linked->filename())) out.append(name);
    return out;
}

} // namespace

// Text form of a grouping; a value outside the enum falls back to "filename".
QString browserGroupingText(BrowserGrouping g) {
    switch (g) {
    case BrowserGrouping::None:
        return QStringLiteral("none");
    case BrowserGrouping::Filename:
        return QStringLiteral("filename");
    case BrowserGrouping::Type:
        return QStringLiteral("type");
    case BrowserGrouping::Size:
        return QStringLiteral("size");
    case BrowserGrouping::Tags:
        return QStringLiteral("tags");
    }
    return QStringLiteral("filename");
}

// Inverse of browserGroupingText; unknown or empty text gives Filename, the same default as the
// reverse direction.
BrowserGrouping browserGroupingFromText(const QString& text) {
    for (auto g : {BrowserGrouping::None, BrowserGrouping::Filename, BrowserGrouping::Type,
                   BrowserGrouping::Size, BrowserGrouping::Tags})
        if (browserGroupingText(g) == text) return g;
    return BrowserGrouping::Filename;
}

// One tree entry, either a group or a dataset leaf. row must equal the node's position in
// parent->children, because index(), parent() and indexOfDataset build indexes from it. The root
// has no parent, and its children are the top-level rows.
struct DatasetBrowserModel::Node {
    QString text;   // group label or dataset name
    QString dsname; // empty for a group
    QString file;   // for a file group: the full file name ("" for "/")
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    int row = 0;
};

DatasetBrowserModel::DatasetBrowserModel(Document* doc, BrowserGrouping grouping, QObject* parent)
    : QAbstractItemModel(parent), doc_(doc), grouping_(grouping) {
    // The connection uses this model as its context, so it ends when the model is destroyed; until
    // then the tree follows each document change.
    connect(doc_, &Document::signalModified, this, [this] { rebuild(); });
    rebuild();
}

DatasetBrowserModel::~DatasetBrowserModel() = default;

void DatasetBrowserModel::setGrouping(BrowserGrouping grouping) {
    grouping_ = grouping;
    rebuild();
}

void DatasetBrowserModel::setFilterText(const QString& text) {
    filter_ = text;
    rebuild();
}

// dimensions 0 and datatype "all" mean no restriction, as tested in accepted().
void DatasetBrowserModel::setRestriction(int dimensions, const QString& datatype) {
    dimensions_ = dimensions;
    datatype_ = datatype;
    rebuild();
}

// The text shown in a column, which is also what the filter searches; Select has no text because
// its content is the check state.
QString DatasetBrowserModel::cellText(const QString& name, const DatasetBase& ds,
                                      ColumnKind kind) const {
    switch (kind) {
    case ColumnKind::Name:
        return name;
    case ColumnKind::Size:
        return ds.userSize();
    case ColumnKind::Type:
        return ds.dstype();
    case ColumnKind::File:
        return linkedFileName(ds);
    case ColumnKind::Select:
        break;
    }
    return QString();
}

// The dimension and datatype restrictions apply first. With a filter, a dataset then needs a
// case-insensitive match in a tag or in a visible column's text. Only shown columns are searched,
// so under Filename grouping the file name is not matched.
bool DatasetBrowserModel::accepted(const QString& name, const DatasetBase& ds) const {
    if (dimensions_ != 0 && ds.dimensions() != dimensions_) return false;
    if (datatype_ != QLatin1String("all") && ds.datatype() != datatype_) return false;
    if (filter_.isEmpty()) return true;
    for (const QString& tag : ds.tags)
        if (tag.contains(filter_, Qt::CaseInsensitive)) return true;
    for (ColumnKind k : columns_)
        if (cellText(name, ds, k).contains(filter_, Qt::CaseInsensitive)) return true;
    return false;
}

void DatasetBrowserModel::rebuild() {
    // The whole tree is replaced inside a model reset, so every index and internal pointer handed
    // out before is void afterwards.
    beginResetModel();
    using K = ColumnKind;
    // columns_ must be set before the datasets are filtered, because accepted() searches only
    // these columns; each grouping drops the column its labels already show.
    switch (grouping_) {
    case BrowserGrouping::None:
        columns_ = {K::Name, K::Size, K::Type, K::File};
        break;
    case BrowserGrouping::Filename:
        columns_ = {K::Name, K::Size, K::Type};
        break;
    case BrowserGrouping::Size:
        columns_ = {K::Name, K::Type, K::File};
        break;
    case BrowserGrouping::Type:
        columns_ = {K::Name, K::Size, K::File};
        break;
    case BrowserGrouping::Tags:
        columns_ = {K::Name, K::Size, K::Type, K::File};
        break;
    }
    // Select always comes last and exists only while checkable_ is set.
    if (checkable_) columns_.push_back(K::Select);
    root_ = std::make_unique<Node>();

    // group key -> (label, file, dataset names); std::map keeps groups and
    // the document's map keeps names sorted
    std::map<QString, std::pair<QString, QStringList>> groups;
    for (const auto& [name, ds] : doc_->data()) {
        if (!accepted(name, *ds)) continue;
        QStringList keys;
        switch (grouping_) {
        case BrowserGrouping::None:
            keys = QStringList{QString()};
            break;
        case BrowserGrouping::Filename:
            keys = QStringList{linkedFileName(*ds)};
            break;
        case BrowserGrouping::Size:
            keys = QStringList{ds->userSize()};
            break;
        case BrowserGrouping::Type:
            keys = QStringList{ds->dstype()};
            break;
        case BrowserGrouping::Tags:
            // A dataset with several tags joins each tag's group, so it can appear more than once
            // in the tree; untagged datasets go under a translated "None".
            keys = QStringList(ds->tags.begin(), ds->tags.end());
            if (keys.isEmpty()) keys = QStringList{tr("None")};
            break;
        }
        for (const QString& key : keys)
            groups[key].second.append(name);
    }

    // Sets parent and row from the child's position, then returns a raw pointer that stays valid
    // because the tree's unique_ptr owns the node.
    auto addChild = [](Node* parent, std::unique_ptr<Node> child) {
        child->parent = parent;
        child->row = int(parent->children.size());
        parent->children.push_back(std::move(child));
        return parent->children.back().get();
    };
    // std::map iterates keys in sorted order; under None every dataset shares the empty key and
    // hangs directly off the root.
    for (auto& [key, group] : groups) {
        Node* parent = root_.get();
        if (grouping_ != BrowserGrouping::None) {
            auto g = std::make_unique<Node>();
            if (grouping_ == BrowserGrouping::Filename) {
                g->file = key;
                // Example: the key "/data/run1.csv" is labelled "run1.csv", while the full path
                // stays in file for fileName().
                g->text = key.isEmpty() ? QStringLiteral("/") : QFileInfo(key).fileName();
            } else {
                g->text = key;
            }
            parent = addChild(root_.get(), std::move(g));
        }
        for (const QString& name : group.second) {
            auto n = std::make_unique<Node>();
            n->text = n->dsname = name;
            addChild(parent, std::move(n));
        }
    }
    // file groups by their shown base name
    if (grouping_ == BrowserGrouping::Filename) {
        // Groups arrive ordered by full path, which can differ from base-name order: "/b/a.csv"
        // comes after "/a/z.csv" by path but before it by name. The stable sort keeps equal base
        // names in path order, and the rows are renumbered so that row matches position again.
        std::stable_sort(root_->children.begin(), root_->children.end(),
                         [](const auto& a, const auto& b) { return a->text < b->text; });
        for (std::size_t i = 0; i < root_->children.size(); ++i)
            root_->children[i]->row = int(i);
    }
    endResetModel();
}

// An invalid index stands for the root; every valid index carries its Node as its internal
// pointer.
DatasetBrowserModel::Node* DatasetBrowserModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QString DatasetBrowserModel::datasetName(const QModelIndex& index) const {
    return index.isValid() ? nodeOf(index)->dsname : QString();
}

// Only group rows under Filename grouping yield a name. The group of unlinked datasets yields
// empty, since its file is "".
QString DatasetBrowserModel::fileName(const QModelIndex& index) const {
    if (!index.isValid() || grouping_ != BrowserGrouping::Filename) return QString();
    const Node* n = nodeOf(index);
    return n->dsname.isEmpty() ? n->file : QString();
}

// Depth-first search that returns the first leaf found, in column 0. Under Tags grouping a dataset
// can sit in several groups, and only one of those places is returned.
QModelIndex DatasetBrowserModel::indexOfDataset(const QString& name) const {
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        for (const auto& c : n->children) {
            if (c->dsname == name) return createIndex(c->row, 0, c.get());
            stack.push_back(c.get());
        }
    }
    return {};
}

// A row or column outside the parent's children or the current columns gives an invalid index.
QModelIndex DatasetBrowserModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* p = nodeOf(parent);
    if (row < 0 || column < 0 || std::size_t(row) >= p->children.size() ||
        std::size_t(column) >= columns_.size())
        return {};
    return createIndex(row, column, p->children[std::size_t(row)].get());
}

QModelIndex DatasetBrowserModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    Node* p = nodeOf(child)->parent;
    // Top-level rows have the root as parent, which is represented by the invalid index.
    if (!p || p == root_.get()) return {};
    return createIndex(p->row, 0, p);
}

int DatasetBrowserModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children.
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(nodeOf(parent)->children.size());
}

int DatasetBrowserModel::columnCount(const QModelIndex&) const {
    return int(columns_.size());
}

QVariant DatasetBrowserModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* n = nodeOf(index);
    const ColumnKind kind = columns_[std::size_t(index.column())];
    // Group rows show only their label, and only in column 0.
    if (n->dsname.isEmpty())
        return role == Qt::DisplayRole && index.column() == 0 ? QVariant(n->text) : QVariant();
    // The dataset is looked up by name on each call, so a name that has disappeared before the
    // next rebuild gives no data.
    auto ds = doc_->findData(n->dsname);
    if (!ds) return {};
    if (kind == ColumnKind::Select)
        return role == Qt::CheckStateRole
                   ? QVariant(checked_.contains(n->dsname) ? Qt::Checked : Qt::Unchecked)
                   : QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole) return cellText(n->dsname, *ds, kind);
    if (role != Qt::ToolTipRole) return {};
    // The Name tooltip holds the description, the linked file and the sorted tags, each paragraph
    // wrapped to 40 characters.
    if (kind == ColumnKind::Name) {
        QStringList paras{QStringLiteral("%1: %2").arg(n->dsname, ds->description())};
        if (ds->linked) paras.append(tr("Linked to %1").arg(ds->linked->filename()));
        if (!ds->tags.isEmpty()) {
            QStringList tags(ds->tags.begin(), ds->tags.end());
            tags.sort();
            paras.append(tr("Tags: %1").arg(tags.join(QLatin1Char(' '))));
        }
        return wrapParagraphs(paras);
    }
    const bool hasSize =
        std::find(columns_.begin(), columns_.end(), ColumnKind::Size) != columns_.end();
    // The preview tooltip goes on Size, or on Type when Size is hidden (Size grouping).
    if (kind == ColumnKind::Size || (kind == ColumnKind::Type && !hasSize)) {
        auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
        // Only numeric 1D datasets get an image; all others show the text preview.
        if (!d1 || ds->displaytype() != QLatin1String("numeric")) return ds->userPreview();
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        datasetPreviewImage(d1->data()).save(&buf, "PNG");
        // The PNG is embedded as a base64 data URI in rich text, and the preview text is
        // HTML-escaped with its newlines turned into <br> so its lines survive.
        return QStringLiteral("<p>%1</p><img src=\"data:image/png;base64,%2\">")
            .arg(
                ds->userPreview().toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")),
                QString::fromLatin1(png.toBase64()));
    }
    // The remaining columns (Type while Size is shown, and File) show the linked information, or
    // nothing.
    const QString info = linkedInformationText(*ds);
    if (info.isEmpty()) return {};
    return wrapParagraphs(info.split(QLatin1Char('\n')));
}

QVariant DatasetBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        std::size_t(section) >= columns_.size())
        return {};
    switch (columns_[std::size_t(section)]) {
    case ColumnKind::Name:
        return tr("Dataset");
    case ColumnKind::Size:
        return tr("Size");
    case ColumnKind::Type:
        return tr("Type");
    case ColumnKind::File:
        return grouping_ == BrowserGrouping::None ? tr("File") : tr("Filename");
    case ColumnKind::Select:
        return tr("Select");
    }
    return {};
}

Qt::ItemFlags DatasetBrowserModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    // Group rows keep the default flags; dataset rows are renamable in column 0 and checkable in
    // the Select column.
    if (!index.isValid() || nodeOf(index)->dsname.isEmpty()) return f;
    if (index.column() == 0) f |= Qt::ItemIsEditable;
    if (columns_[std::size_t(index.column())] == ColumnKind::Select) f |= Qt::ItemIsUserCheckable;
    return f;
}

void DatasetBrowserModel::setCheckable(bool checkable) {
    checkable_ = checkable;
    rebuild();
}

QStringList DatasetBrowserModel::checkedDatasets() const {
    QStringList out(checked_.begin(), checked_.end());
    // Sorted so that the result does not depend on the set's iteration order.
    out.sort();
    return out;
}

void DatasetBrowserModel::setCheckedDatasets(const QStringList& names) {
    // Names are kept as given, including names not in the document; such a dataset shows as
    // checked once it appears.
    checked_ = QSet<QString>(names.begin(), names.end());
    rebuild();
}

bool DatasetBrowserModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role == Qt::CheckStateRole && index.isValid() &&
        columns_[std::size_t(index.column())] == ColumnKind::Select) {
        const QString name = nodeOf(index)->dsname;
        if (name.isEmpty()) return false;
        // Any value other than Checked, including partially checked, unchecks the dataset.
        if (value.toInt() == Qt::Checked)
            checked_.insert(name);
        else
            checked_.remove(name);
        // a dataset listed under several tags shows its check in each place
        rebuild();
        return true;
    }
    // Column 0 edits rename the dataset; group rows have no dsname and are refused.
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0) return false;
    const QString old = nodeOf(index)->dsname;
    return !old.isEmpty() && renameDataset(*doc_, old, value.toString());
}

// The dataset's own relation text takes priority over the linked file name; the result is empty
// when neither applies.
QString linkedInformationText(const DatasetBase& ds) {
    const QString relation = ds.linkedInformation();
    if (!relation.isEmpty()) return relation;
    return ds.linked ? tr("Linked file: %1").arg(ds.linked->filename()) : QString();
}

QImage datasetPreviewImage(const Column& values) {
    constexpr int w = 140, h = 70;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    const std::size_t n = values.size();
    // For n = 700 the step is 700/70 + 1 = 11, giving 64 samples (indexes 0, 11, ..., 693); with
    // fewer than 70 values every value is used.
    const std::size_t step = n >= 70 ? n / 70 + 1 : 1;
    std::vector<double> pts;
    for (std::size_t i = 0; i < n; i += step)
        pts.push_back(values[i]);
    const std::pair<double, double> range = finiteMinMax(pts.data(), pts.size());
    const double lo = range.first, hi = range.second;
    const bool any = lo <= hi;
    auto ypos = [&](double v) {
        // Maps lo to the bottom row (69) and hi to the top row (0); when lo equals hi, every point
        // sits at mid-height, 34.5.
        return hi > lo ? (h - 1) - (v - lo) / (hi - lo) * (h - 1) : (h - 1) / 2.0;
    };
    QPainter p(&img);
    p.setPen(Qt::black);
    // The horizontal axis marks zero when zero lies within the range, and lies on the bottom row
    // otherwise.
    const double zero = any && lo <= 0 && hi >= 0 ? ypos(0) : h - 1;
    p.drawLine(QPointF(0, zero), QPointF(w - 1, zero));
    p.drawLine(QPointF(0, 0), QPointF(0, h - 1));
    if (any && pts.size() > 1) {
        QPolygonF line;
        for (std::size_t i = 0; i < pts.size(); ++i)
            if (std::isfinite(pts[i]))
                line << QPointF(double(i) / double(pts.size() - 1) * (w - 1), ypos(pts[i]));
        p.setPen(Qt::blue);
        p.drawPolyline(line);
    }
    return img;
}

bool isValidDatasetName(const QString& name) {
    // Rejects empty names, surrounding whitespace, and control, format, line-separator or
    // paragraph-separator characters; inner spaces and every other character are allowed.
    if (name.isEmpty() || name.trimmed() != name) return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
               c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    });
}

QStringList datasetSettingsFitting(const Document& doc, const QString& name) {
    QStringList out;
    auto ds = doc.findData(name);
    if (!ds) return out;
    const QString sheet = QStringLiteral("/StyleSheet/");
    doc.walkNodes(
        [&](const QString& path, Node* node) {
            auto* s = dynamic_cast<setting::Dataset*>(node);
            // Style sheet settings are left out; a path qualifies when the setting's dimensions
            // and datatype fit the dataset.
            if (s && !path.startsWith(sheet) &&
                setting::Dataset::fits(*ds, s->dimensions, s->datatype))
                out.append(path);
        },
        nullptr, {QStringLiteral("setting")});
    return out;
}

bool useDatasetAs(Document& doc, const QString& settingpath, const QString& name) {
    // Fails before any operation is made when name is not a dataset.
    if (!doc.findData(name)) return false;
    return applyOp(doc, std::make_unique<OperationSettingSet>(settingpath, Value(name)));
}

bool deleteDatasets(Document& doc, const QStringList& names) {
    std::vector<std::unique_ptr<Operation>> ops;
    // Unknown names are skipped; the deletions form one change and fail when none of the names
    // exist.
    for (const QString& name : names)
        if (doc.findData(name)) ops.push_back(std::make_unique<OperationDatasetDelete>(name));
    return applyAll(doc, std::move(ops), tr("delete dataset(s)"));
}

bool unlinkDatasets(Document& doc, const QStringList& names) {
    std::vector<std::unique_ptr<Operation>> ops;
    for (const QString& name : names) {
        auto ds = doc.findData(name);
        if (!ds) continue;
        // A file link is removed in preference to a relation; a dataset with neither is skipped.
        if (ds->linked)
            ops.push_back(std::make_unique<OperationDatasetUnlinkFile>(name));
        else if (ds->canUnlink())
            ops.push_back(std::make_unique<OperationDatasetUnlinkRelation>(name));
    }
    return applyAll(doc, std::move(ops), tr("unlink dataset(s)"));
}

QString duplicateName(const Document& doc, const QString& name, const QStringList& taken) {
    // Returns the first free name among name_copy, name_copy_2, name_copy_3, and so on, checking
    // both the document and taken. Example: with "x_copy" existing, "x" gives "x_copy_2".
    auto free = [&](const QString& n) { return !doc.findData(n) && !taken.contains(n); };
    QString cand = name + QStringLiteral("_copy");
    for (int i = 2; !free(cand); ++i)
        cand = QStringLiteral("%1_copy_%2").arg(name).arg(i);
    return cand;
}

bool duplicateDatasets(Document& doc, const QStringList& names) {
    std::vector<std::unique_ptr<Operation>> ops;
    QStringList taken;
    for (const QString& name : names) {
        if (!doc.findData(name)) continue;
        const QString dup = duplicateName(doc, name, taken);
        // The duplicates exist only once the batch is applied, so without taken two copies in one
        // call would pick the same new name.
        taken.append(dup);
        ops.push_back(std::make_unique<OperationDatasetDuplicate>(name, dup));
    }
    return applyAll(doc, std::move(ops), tr("duplicate dataset(s)"));
}

bool renameDataset(Document& doc, const QString& oldname, const QString& newname) {
    // Refuses an unchanged, invalid or already used new name, and a missing old name.
    if (newname == oldname || !isValidDatasetName(newname) || doc.findData(newname) ||
        !doc.findData(oldname))
        return false;
    return applyOp(doc, std::make_unique<OperationDatasetRename>(oldname, newname));
}

bool toggleTag(Document& doc, const QString& tag, const QStringList& names) {
    QStringList present;
    bool all = true;
    // Unknown names are ignored. If every existing dataset already has the tag, it is removed from
    // all of them; otherwise it is added to all, which makes the selection uniform.
    for (const QString& name : names)
        if (auto ds = doc.findData(name)) {
            present.append(name);
            all = all && ds->tags.contains(tag);
        }
    if (present.isEmpty() || tag.isEmpty()) return false;
    if (all) return applyOp(doc, std::make_unique<OperationDataUntag>(tag, present));
    return applyOp(doc, std::make_unique<OperationDataTag>(tag, present));
}

bool addTag(Document& doc, const QString& text, const QStringList& names) {
    QString tag = text;
    // Spaces are removed, so "my tag" becomes "mytag"; text made only of spaces gives an empty tag
    // and fails.
    tag.remove(QLatin1Char(' '));
    QStringList present;
    for (const QString& name : names)
        if (doc.findData(name)) present.append(name);
    if (tag.isEmpty() || present.isEmpty()) return false;
    return applyOp(doc, std::make_unique<OperationDataTag>(tag, present));
}

bool unlinkByFile(Document& doc, const QStringList& filenames) {
    std::vector<std::unique_ptr<Operation>> ops;
    // Every dataset linked to one of the files is unlinked as one change.
    for (const QString& name : datasetsOfFiles(doc, filenames))
        ops.push_back(std::make_unique<OperationDatasetUnlinkFile>(name));
    return applyAll(doc, std::move(ops), tr("unlink by file"));
}

bool deleteByFile(Document& doc, const QStringList& filenames) {
    std::vector<std::unique_ptr<Operation>> ops;
    // Every dataset linked to one of the files is deleted as one change.
    for (const QString& name : datasetsOfFiles(doc, filenames))
        ops.push_back(std::make_unique<OperationDatasetDelete>(name));
    return applyAll(doc, std::move(ops), tr("delete by file"));
}

QString newDataset(Document& doc, NewDatasetKind kind) {
    QString name = tr("new dataset");
    // Picks the first unused name among "new dataset", "new dataset 1", and so on (translated).
    // Numeric and text datasets start with one value, and date datasets start empty.
    for (int i = 1; doc.findData(name); ++i)
        name = tr("new dataset %1").arg(i);
    std::shared_ptr<DatasetBase> ds;
    switch (kind) {
    case NewDatasetKind::Numerical:
        ds = std::make_shared<Dataset>(std::initializer_list<double>{0.0});
        break;
    case NewDatasetKind::Text:
        ds = std::make_shared<DatasetText>(QStringList{QString()});
        break;
    case NewDatasetKind::DateTime:
        ds = std::make_shared<DatasetDateTime>();
        break;
    }
    // Returns the new name, or empty when the operation threw.
    return applyOp(doc, std::make_unique<OperationDatasetSet>(name, ds)) ? name : QString();
}

QString reloadWithSummary(Document& doc, const std::optional<QSet<QString>>& filenames) {
    // An exception becomes a "Could not reload" message instead of propagating.
    try {
        const ReloadResult r = reloadLinkedDatasets(doc, filenames);
        if (r.names.isEmpty()) return tr("Nothing was reloaded");
        QStringList lines;
        for (const QString& name : r.names) {
            auto e = r.errors.find(name);
            // A name without a recorded count, or with a count of zero, is listed plain; otherwise
            // its number of failed conversions is appended.
            lines << (e == r.errors.end() || e->second == 0
                          ? name
                          : tr("%1 (%2 conversions failed)").arg(name).arg(e->second));
        }
        return tr("Reloaded datasets:\n%1").arg(lines.join(QLatin1Char('\n')));
    } catch (const std::exception& e) {
        return tr("Could not reload: %1").arg(QString::fromUtf8(e.what()));
    }
}
