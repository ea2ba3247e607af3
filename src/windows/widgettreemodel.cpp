/*
 * Mirrors the document's widget tree as a two-column Qt item model (name and type) and lets the
 * tree rename widgets and take drags and drops. A private tree of Node objects holds the text each
 * row last showed and map_ finds a widget's node. The tree hangs from the invisible top_, whose
 * one child stands for the base widget. syncTree walks the document and reconciles the nodes by
 * removing, inserting and moving rows with begin/end notifications; syncing_ is set meanwhile and
 * blocks edits and drops. Renames, moves and deletes go to the document as operations, and rows
 * follow only when syncTree or resetToRoot runs.
 */
#include "windows/widgettreemodel.h"

#include "document/document.h"
#include "document/operation.h"
#include "document/operations.h"
#include "qtwidgets/controls.h"
#include "utils/resources.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QIcon>
#include <QMimeData>
#include <QPalette>
#include <QUuid>

#include <algorithm>

// Listed first by mimeTypes, ahead of any hook format.
const QString WidgetTreeModel::internalMimeType =
    QStringLiteral("application/x-orlix-widget-tree-drag");

namespace {

// Keeps one icon per type name in a function-local static hash, so each type's resource, "button_"
// followed by the type, is looked up once.
QIcon typeIcon(const QString& type) {
    static QHash<QString, QIcon> cache;
    auto it = cache.find(type);
    if (it != cache.end()) return *it;
    const QIcon icon = qtwidgets::resourceIcon(QStringLiteral("button_") + type);
    cache.insert(type, icon);
    return icon;
}

// Adds w and every descendant, depth first; syncTree uses the set to tell which nodes still have a
// widget in the document.
void collectWidgets(const Widget* w, QSet<const Widget*>& out) {
    out.insert(w);
    for (int i = 0; i < w->childCount(); ++i)
        collectWidgets(w->child(i), out);
}

// True when ancestor is w itself or lies on w's parent chain; canMoveTo uses it to refuse dropping
// a widget under itself or its own descendant.
bool isInside(const Widget* w, const Widget* ancestor) {
    for (; w; w = w->parent)
        if (w == ancestor) return true;
    return false;
}

} // namespace

// The root's node is built before any view can be attached, so it needs no row notification;
// syncTree then adds its descendants as inserted rows. The token is a fresh UUID per model, so a
// drag can be matched to the model that started it.
WidgetTreeModel::WidgetTreeModel(Document* doc, QObject* parent)
    : QAbstractItemModel(parent), doc_(doc),
      token_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    auto root = std::make_unique<Node>();
    root->parent = &top_;
    root->widget = doc_->basewidget();
    refresh(root.get());
    map_.insert(root->widget, root.get());
    top_.children.push_back(std::move(root));
    syncTree();
}

WidgetTreeModel::~WidgetTreeModel() = default;

// ---------------------------------------------------------------- nodes

WidgetTreeModel::Node* WidgetTreeModel::nodeOf(const QModelIndex& index) const {
    // An invalid index stands for top_, so the view's root level holds exactly the root widget's
    // row.
    if (!index.isValid()) return const_cast<Node*>(&top_);
    return static_cast<Node*>(index.internalPointer());
}

// Linear search among the parent's children; top_ has no parent and counts as row 0, and -1 means
// n is not among them.
int WidgetTreeModel::rowOfNode(const Node* n) const {
    if (!n->parent) return 0;
    const auto& sib = n->parent->children;
    for (std::size_t i = 0; i < sib.size(); ++i)
        if (sib[i].get() == n) return int(i);
    return -1;
}

QModelIndex WidgetTreeModel::indexOfNode(const Node* n, int column) const {
    // Null and top_ both map to the invalid index, which is how the root widget's row gets an
    // invalid parent.
    if (!n || n == &top_) return QModelIndex();
    return createIndex(rowOfNode(n), column, const_cast<Node*>(n));
}

// Returns whether anything differed, so callers emit dataChanged only on real changes. Hidden is
// inherited from the parent node's flag, so a parent must be refreshed before its children, as
// makeNode and syncNode do.
bool WidgetTreeModel::refresh(Node* n) {
    const Widget* w = n->widget;
    const bool hidden = w->isHidden() || (n->parent && n->parent->hidden);
    QString description;
    // If the summary throws, the description stays empty and is compared like any other value.
    try {
        description = w->userdescription();
    } catch (const std::exception&) {
        // a summary that cannot be made leaves the row without a tooltip
    }
    const QString type = w->typeName();
    if (n->name == w->name && n->type == type && n->description == description &&
        n->hidden == hidden)
        return false;
    n->name = w->name;
    n->type = type;
    n->description = description;
    n->hidden = hidden;
    return true;
}

// Searches the subtree below w for any widget that already has a node; a hit means that node must
// be moved rather than rebuilt.
bool WidgetTreeModel::hasKnownDescendant(const Widget* w) const {
    for (int i = 0; i < w->childCount(); ++i)
        if (map_.contains(w->child(i)) || hasKnownDescendant(w->child(i))) return true;
    return false;
}

// Creates, refreshes and registers a node; with withChildren it builds the whole subtree
// recursively with no row notifications, so the caller wraps it in one beginInsertRows for the new
// row.
std::unique_ptr<WidgetTreeModel::Node> WidgetTreeModel::makeNode(Widget* w, Node* parent,
                                                                 bool withChildren) {
    auto made = std::make_unique<Node>();
    made->parent = parent;
    made->widget = w;
    refresh(made.get());
    map_.insert(w, made.get());
    if (withChildren)
        for (int i = 0; i < w->childCount(); ++i)
            made->children.push_back(makeNode(w->child(i), made.get(), true));
    return made;
}

// Only unregisters n and its subtree from map_; the nodes are freed when the owning unique_ptr is
// erased.
void WidgetTreeModel::forget(Node* n) {
    map_.remove(n->widget);
    for (auto& c : n->children)
        forget(c.get());
}

// ---------------------------------------------------------------- following the document

void WidgetTreeModel::syncTree() {
    // With no root node, or a base widget that changed, the tree is rebuilt by resetToRoot, which
    // calls back here once the root matches.
    if (top_.children.empty() || top_.children.front()->widget != doc_->basewidget()) {
        resetToRoot();
        return;
    }
    syncing_ = true;
    QSet<const Widget*> alive;
    collectWidgets(doc_->basewidget(), alive);
    Node* root = top_.children.front().get();
    if (refresh(root)) Q_EMIT dataChanged(indexOfNode(root, 0), indexOfNode(root, 1));
    syncNode(root, alive);
    syncing_ = false;
    // Emitted after syncing_ is cleared, so listeners may already edit or drop.
    Q_EMIT treeSynced();
}

// Two passes: first nodes whose widgets left the document are removed, then row i is made to match
// the widget's child i by inserting or moving, before recursing into it. Since rows 0..i-1 are
// settled before row i, a node still below them belongs to a widget that sits elsewhere now and is
// moved out when that place is reached.
void WidgetTreeModel::syncNode(Node* node, const QSet<const Widget*>& alive) {
    // children whose widgets left the document go, last first; their own
    // rows go bottom-up before them
    for (int i = int(node->children.size()) - 1; i >= 0; --i) {
        Node* c = node->children[std::size_t(i)].get();
        if (alive.contains(c->widget)) continue;
        // Removes every descendant row deepest first, each announced against a parent node that
        // still exists.
        std::function<void(Node*)> removeBelow = [&](Node* n) {
            for (int j = int(n->children.size()) - 1; j >= 0; --j) {
                Node* cc = n->children[std::size_t(j)].get();
                removeBelow(cc);
                const QModelIndex pidx = indexOfNode(n);
                beginRemoveRows(pidx, j, j);
                forget(cc);
                n->children.erase(n->children.begin() + j);
                endRemoveRows();
            }
        };
        removeBelow(c);
        // c's own row goes only once its subtree is empty; walking from the last row down keeps
        // the lower row numbers i valid.
        beginRemoveRows(indexOfNode(node), i, i);
        forget(c);
        node->children.erase(node->children.begin() + i);
        endRemoveRows();
    }

    const Widget* w = node->widget;
    for (int i = 0; i < w->childCount(); ++i) {
        Widget* cw = w->child(i);
        // map_ finds the node wherever it now sits, so a widget moved to another parent keeps its
        // node and the view's state for it.
        Node* cn = map_.value(cw);
        if (!cn) {
            // a new widget whose descendants are all new too comes in as
            // one row with its subtree; otherwise its children are found
            // below, some perhaps moved in from elsewhere
            const bool whole = !hasKnownDescendant(cw);
            beginInsertRows(indexOfNode(node), i, i);
            std::unique_ptr<Node> made = makeNode(cw, node, whole);
            cn = made.get();
            node->children.insert(node->children.begin() + i, std::move(made));
            endInsertRows();
            if (whole) continue;
        } else {
            // Anything but the node at row i of this parent needs a move, including the node
            // sitting at a later row here.
            const bool placed = cn->parent == node && std::size_t(i) < node->children.size() &&
                                node->children[std::size_t(i)].get() == cn;
            if (!placed) {
                Node* from = cn->parent;
                const int fromrow = rowOfNode(cn);
                // rows 0..i-1 here are already right, so within one parent
                // the node always comes from below i
                beginMoveRows(indexOfNode(from), fromrow, fromrow, indexOfNode(node), i);
                // Example: rows A, C, B while the widget order is A, B, C; at i = 1, B comes from
                // row 2 to row 1, giving A, B, C.
                std::unique_ptr<Node> taken = std::move(from->children[std::size_t(fromrow)]);
                from->children.erase(from->children.begin() + fromrow);
                taken->parent = node;
                node->children.insert(node->children.begin() + i, std::move(taken));
                endMoveRows();
            }
            // Refreshed after the move so hidden is computed against the new parent.
            if (refresh(cn)) Q_EMIT dataChanged(indexOfNode(cn, 0), indexOfNode(cn, 1));
        }
        // Whole new subtrees skipped this via continue, since makeNode built them complete.
        syncNode(cn, alive);
    }
}

// Keeps the single root node, and so its row in views, but drops every row below it and rebinds it
// to the current base widget; syncTree then rebuilds the rest as inserted rows.
void WidgetTreeModel::resetToRoot() {
    syncing_ = true;
    Node* root = top_.children.empty() ? nullptr : top_.children.front().get();
    if (root && !root->children.empty()) {
        beginRemoveRows(indexOfNode(root), 0, int(root->children.size()) - 1);
        for (auto& c : root->children)
            forget(c.get());
        root->children.clear();
        endRemoveRows();
    }
    // Clearing drops the root's own entry as well, which is re-added under the new widget.
    map_.clear();
    root->widget = doc_->basewidget();
    map_.insert(root->widget, root);
    if (refresh(root)) Q_EMIT dataChanged(indexOfNode(root, 0), indexOfNode(root, 1));
    syncing_ = false;
    syncTree();
}

// ---------------------------------------------------------------- model

QModelIndex WidgetTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Only columns 0 and 1 exist; the internal pointer is the child node, so parent() and data()
    // need no lookup.
    if (column < 0 || column > 1 || row < 0) return QModelIndex();
    const Node* p = nodeOf(parent);
    if (std::size_t(row) >= p->children.size()) return QModelIndex();
    return createIndex(row, column, p->children[std::size_t(row)].get());
}

QModelIndex WidgetTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return QModelIndex();
    // A parent index always uses column 0, the only column rowCount gives children.
    return indexOfNode(nodeOf(child)->parent);
}

int WidgetTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(nodeOf(parent)->children.size());
}

int WidgetTreeModel::columnCount(const QModelIndex&) const {
    return 2;
}

// Every role reads the node, never the widget: column 0 shows name and icon, column 1 the type,
// both give the description as tooltip, and hidden rows take the disabled text colour.
QVariant WidgetTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    const Node* n = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return index.column() == 0 ? n->name : n->type;
    case Qt::DecorationRole:
        if (index.column() == 0) return typeIcon(n->type);
        break;
    case Qt::ToolTipRole:
        return n->description;
    case Qt::ForegroundRole:
        if (n->hidden) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        break;
    default:
        break;
    }
    return QVariant();
}

// The first failure's message is returned: root, empty, outer spaces, slash, dot names, a sibling
// of that name, then Widget::checkName, whose exception text becomes the message. The current name
// passes, since the sibling found is w itself.
QString WidgetTreeModel::renameProblem(const Widget* w, const QString& name) {
    if (!w->parent) return tr("Cannot rename root widget");
    if (name.isEmpty()) return tr("Names cannot be empty");
    if (name.trimmed() != name) return tr("Names cannot start or end with spaces");
    if (name.contains(QLatin1Char('/'))) return tr("Names cannot contain \"/\"");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return tr("Names cannot be \".\" or \"..\"");
    const Widget* other = w->parent->getChild(name);
    if (other && other != w) return tr("New name \"%1\" already exists").arg(name);
    try {
        Widget::checkName(w->parent, name);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The rename goes to the document as an operation by path; the row's text is not changed here but
// on the next sync.
bool WidgetTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0 || syncing_) return false;
    Widget* w = widgetOf(index);
    if (!w || !w->parent) return false;
    const QString name = value.toString();
    if (name == w->name) return false;
    if (!renameProblem(w, name).isEmpty()) return false;
    try {
        doc_->applyOperation(std::make_unique<OperationWidgetRename>(w->path(), name));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

Qt::ItemFlags WidgetTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    const Node* n = nodeOf(index);
    // Only non-root name cells may be edited or dragged, matching setData and mimeData, which skip
    // the root.
    if (index.column() == 0 && n->parent != &top_) f |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    return f;
}

QVariant WidgetTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    if (section == 0) return tr("Name");
    if (section == 1) return tr("Type");
    return QVariant();
}

QModelIndex WidgetTreeModel::widgetIndex(const Widget* w) const {
    const Node* n = map_.value(w);
    return n ? indexOfNode(n) : QModelIndex();
}

Widget* WidgetTreeModel::widgetOf(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    return nodeOf(index)->widget;
}

// ---------------------------------------------------------------- drag and drop

Qt::DropActions WidgetTreeModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions WidgetTreeModel::supportedDragActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

QStringList WidgetTreeModel::mimeTypes() const {
    QStringList types{internalMimeType};
    for (const QString& f : dropHooks.formats)
        if (!types.contains(f)) types << f;
    return types;
}

// Collects each distinct non-root widget from column 0 only, so a row selected in both columns
// counts once. Hook data is copied in first, then the internal JSON with token and paths;
// draggedpaths_ keeps the same paths.
QMimeData* WidgetTreeModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<Widget*> widgets;
    for (const QModelIndex& i : indexes) {
        if (i.column() != 0) continue;
        Widget* w = widgetOf(i);
        if (w && w->parent && std::find(widgets.begin(), widgets.end(), w) == widgets.end())
            widgets.push_back(w);
    }
    auto* mime = new QMimeData;
    if (dropHooks.mimeFor) {
        std::unique_ptr<QMimeData> clip(dropHooks.mimeFor(widgets));
        if (clip)
            for (const QString& f : clip->formats())
                mime->setData(f, clip->data(f));
    }
    draggedpaths_.clear();
    for (Widget* w : widgets)
        draggedpaths_ << w->path();
    QJsonObject drag;
    drag.insert(QStringLiteral("token"), token_);
    drag.insert(QStringLiteral("paths"), QJsonArray::fromStringList(draggedpaths_));
    mime->setData(internalMimeType, QJsonDocument(drag).toJson(QJsonDocument::Compact));
    return mime;
}

// Another model's token yields an empty list, so such a drag is handled by the hooks as a paste.
// Empty paths, the root, duplicates and paths that no longer resolve are skipped.
std::vector<Widget*> WidgetTreeModel::internalDragWidgets(const QMimeData* data) const {
    std::vector<Widget*> out;
    if (!data || !data->hasFormat(internalMimeType)) return out;
    // the data may come from anywhere: only this model's own drag counts
    const QJsonDocument json = QJsonDocument::fromJson(data->data(internalMimeType));
    if (!json.isObject() || json.object().value(QStringLiteral("token")).toString() != token_)
        return out;
    const QJsonArray paths = json.object().value(QStringLiteral("paths")).toArray();
    for (const QJsonValue& v : paths) {
        const QString p = v.toString();
        if (p.isEmpty()) continue;
        try {
            Widget* w = doc_->resolveWidgetPath(nullptr, p);
            if (w && w->parent && std::find(out.begin(), out.end(), w) == out.end())
                out.push_back(w);
        } catch (const std::exception&) {
            // gone since the drag started
        }
    }
    return out;
}

// Refuses an empty list, a null parent, a parent inside any dragged widget, which would make a
// cycle, and any type that will not accept the parent.
bool WidgetTreeModel::canMoveTo(const std::vector<Widget*>& widgets, Widget* parent) const {
    if (widgets.empty() || !parent) return false;
    for (const Widget* w : widgets)
        if (isInside(parent, w) || !w->type().willAllowParent(parent)) return false;
    return true;
}

Widget* WidgetTreeModel::dropParent(const QModelIndex& parent) const {
    // The drop row may be in column 1, so its column-0 sibling gives the widget; a drop on empty
    // space goes under the base widget.
    Widget* w = widgetOf(parent.sibling(parent.row(), 0));
    return w ? w : doc_->basewidget();
}

bool WidgetTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                      const QModelIndex& parent) const {
    if (syncing_) return false;
    Widget* target = dropParent(parent);
    // Only a move of this model's own widgets is judged by canMoveTo; a copy or foreign data is
    // left to the hooks and refused when none is set.
    if (action == Qt::MoveAction) {
        const auto widgets = internalDragWidgets(data);
        if (!widgets.empty()) return canMoveTo(widgets, target);
    }
    return dropHooks.canDrop && dropHooks.canDrop(data, target);
}

bool WidgetTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
    if (syncing_ || (action != Qt::MoveAction && action != Qt::CopyAction)) return false;
    Widget* target = dropParent(parent);
    if (action == Qt::MoveAction) {
        const auto widgets = internalDragWidgets(data);
        if (!widgets.empty()) {
            if (!canMoveTo(widgets, target)) return false;
            std::vector<std::unique_ptr<Operation>> ops;
            const QString parentpath = target->path();
            // The i-th widget goes to row + i so the group keeps its order: three widgets dropped
            // at row 2 land on rows 2, 3 and 4. Row -1 stays -1 for all, meaning the end. All
            // moves are applied as one operation.
            for (std::size_t i = 0; i < widgets.size(); ++i)
                ops.push_back(std::make_unique<OperationWidgetMove>(
                    widgets[i]->path(), parentpath, row < 0 ? -1 : row + int(i)));
            try {
                doc_->applyOperation(
                    std::make_unique<OperationMultiple>(std::move(ops), tr("move")));
            } catch (const std::exception&) {
                return false;
            }
            // Tells the drag's source, through takeInternalMove, not to delete the widgets it just
            // moved.
            internalmove_ = true;
            return true;
        }
    }
    if (!dropHooks.canDrop || !dropHooks.drop || !dropHooks.canDrop(data, target)) return false;
    try {
        // A paste counts as done when the hook returns a new widget.
        return dropHooks.drop(data, target, row) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

// Reading clears the flag, so one drop answers only one drag.
bool WidgetTreeModel::takeInternalMove() {
    const bool was = internalmove_;
    internalmove_ = false;
    return was;
}

// Only paths that still resolve to a non-root widget are deleted; nothing is applied when none
// remain, and a failing operation is ignored.
void WidgetTreeModel::removeDragged(const QStringList& paths) {
    QStringList still;
    for (const QString& p : paths) {
        try {
            if (Widget* w = doc_->resolveWidgetPath(nullptr, p); w && w->parent) still << p;
        } catch (const std::exception&) {
            // gone already
        }
    }
    if (still.isEmpty()) return;
    std::vector<std::unique_ptr<Operation>> ops;
    ops.push_back(std::make_unique<OperationWidgetsDelete>(still));
    try {
        doc_->applyOperation(std::make_unique<OperationMultiple>(std::move(ops), tr("remove widget(s)")));
    } catch (const std::exception&) {
    }
}
