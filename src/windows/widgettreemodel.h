// WidgetTreeModel: the document's widget tree as a Qt item model, for the
// Editing dock. The model keeps its own tree of nodes with the data it last
// showed, and brings it in step with the document after each change by
// inserting, removing and moving rows, so that views keep their expansion
// and selection. The model never reads a widget while answering the view:
// names, types, summaries and visibility come from the nodes.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class Document;
class QMimeData;
class Widget;

class WidgetTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // What a drop needs from the clipboard code: the widget data of a drag,
    // whether such data may be pasted under a widget, and the paste itself
    // (at a row, -1 for the end) returning the first new widget.
    struct DropHooks {
        std::function<QMimeData*(const std::vector<Widget*>&)> mimeFor;
        std::function<bool(const QMimeData*, Widget* parent)> canDrop;
        std::function<Widget*(const QMimeData*, Widget* parent, int row)> drop;
        QStringList formats; // the formats mimeFor writes
    };

    // The format that marks a drag started in a tree of this program; it
    // carries the dragging model's token and the widgets' paths.
    static const QString internalMimeType;

    explicit WidgetTreeModel(Document* doc, QObject* parent = nullptr);
    ~WidgetTreeModel() override;

    Document* document() const { return doc_; }
    DropHooks dropHooks;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The row of a widget (column 0), invalid when it is not shown.
    QModelIndex widgetIndex(const Widget* w) const;
    // The widget of a row, or null.
    Widget* widgetOf(const QModelIndex& index) const;

    // Why name may not be given to w, or empty when it may.
    static QString renameProblem(const Widget* w, const QString& name);

    // Brings the nodes in step with the document.
    void syncTree();
    // Drops every row and rebinds the top row to the document's new root.
    void resetToRoot();
    // True while rows are being changed: views must not ask for widgets.
    bool syncing() const { return syncing_; }

    // Set by a drop that moved widgets within this tree, so the drag that
    // started it removes nothing; reading clears it.
    bool takeInternalMove();
    // The widgets of the drag started last by this model, by path.
    const QStringList& draggedPaths() const { return draggedpaths_; }
    // Removes the widgets of a drag that moved them into another window, in
    // one operation; paths no longer found are passed over.
    void removeDragged(const QStringList& paths);

Q_SIGNALS:
    // after rows changed to follow the document
    void treeSynced();

private:
    struct Node {
        Node* parent = nullptr;
        Widget* widget = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        QString name, type, description;
        bool hidden = false;
    };

    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(const Node* n, int column = 0) const;
    int rowOfNode(const Node* n) const;
    // fills the node's shown data; true when it changed
    bool refresh(Node* n);
    void syncNode(Node* node, const QSet<const Widget*>& alive);
    void forget(Node* n);
    bool hasKnownDescendant(const Widget* w) const;
    std::unique_ptr<Node> makeNode(Widget* w, Node* parent, bool withChildren);
    // the widget a drop lands under: the row's, else the root
    Widget* dropParent(const QModelIndex& parent) const;
    // the widgets of an internal drag of this model, or empty
    std::vector<Widget*> internalDragWidgets(const QMimeData* data) const;
    bool canMoveTo(const std::vector<Widget*>& widgets, Widget* parent) const;

    Document* doc_;
    Node top_; // invisible; its one child is the root widget's node
    QHash<const Widget*, Node*> map_;
    bool syncing_ = false;
    bool internalmove_ = false;
    mutable QStringList draggedpaths_;
    QString token_;
};
