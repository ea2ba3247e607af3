// TreeEditDock: the Editing dock. It shows the document's widget tree and
// holds the Insert and Edit actions, menus and toolbars: adding, deleting,
// renaming, moving, showing and hiding widgets, each one undoable operation,
// and the selection that the plot view and the property docks follow.
#pragma once

#include <QDockWidget>
#include <QPointer>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <vector>

class Document;
class MainWindow;
class QAction;
class QMenu;
class QMimeData;
class QToolBar;
class Widget;
class WidgetTreeModel;

// How the dock reaches the clipboard. Unset members leave the action doing
// nothing (and paste disabled).
struct TreeEditClipboard {
    // puts the widgets on the clipboard as widget data
    std::function<void(const std::vector<Widget*>&)> copy;
    // whether the clipboard holds widget data that can be pasted at w
    std::function<bool(Widget* at)> canPaste;
    // pastes the clipboard's widget data at w in one operation; returns the
    // first pasted widget, or null
    std::function<Widget*(Widget* at)> paste;
    // copies the widgets and removes them, as one operation
    std::function<void(const std::vector<Widget*>&)> cut;
    // puts the plot view's current page on the clipboard as images
    std::function<void()> copyAsImage;

    // dragging: widget data of widgets, whether such data may be dropped
    // under a parent, the paste of dropped data at a row (-1: the end)
    std::function<QMimeData*(const std::vector<Widget*>&)> mimeFor;
    std::function<bool(const QMimeData*, Widget* parent)> canDrop;
    std::function<Widget*(const QMimeData*, Widget* parent, int row)> drop;
    QStringList mimeFormats;
};

// The tree view: drags carry the selected rows, and a drag that moved the
// widgets into another tree removes them here in one operation.
class WidgetTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit WidgetTreeView(QWidget* parent = nullptr);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

class TreeEditDock : public QDockWidget {
    Q_OBJECT
public:
    // The types with add actions, in the order of the action table.
    static const QStringList addTypes;

    TreeEditDock(Document* doc, MainWindow* parent);
    ~TreeEditDock() override;

    WidgetTreeModel* model() const { return model_; }
    QTreeView* view() const { return view_; }
    QToolBar* insertToolbar() const { return addtoolbar_; }
    QToolBar* editToolbar() const { return edittoolbar_; }
    QMenu* contextMenu() const { return contextmenu_; }

    // The selected widgets in selection order.
    const std::vector<Widget*>& selectedWidgets() const { return selwidgets_; }

    void setClipboard(const TreeEditClipboard& clip);
    const TreeEditClipboard& clipboard() const { return clip_; }

    // mode: "new" clears the selection and makes w current, "add" adds it,
    // "toggle" flips it; the tree scrolls to w.
    void selectWidget(Widget* w, const QString& mode = QStringLiteral("new"));
    // Adds a widget of the type under the first selected widget or its
    // nearest ancestor that takes it; returns it, or null.
    Widget* makeWidget(const QString& type, bool autoadd = true, const QString& name = QString());
    void doInitialWidgetSelect();
    void checkWidgetSelected();
    void updatePasteButton();

    // Fills a menu with the entries that add widgets like the first selected
    // one to the selection (the Select submenu).
    void buildSelectMenu(QMenu* menu);

    void slotWidgetCut();
    void slotWidgetCopy();
    void slotWidgetCopyAsImage();
    void slotWidgetPaste();
    void slotWidgetDelete();
    void slotWidgetRename();
    void slotWidgetMove(int direction);
    void slotWidgetHide(bool hide);

Q_SIGNALS:
    void widgetsSelected(const std::vector<Widget*>& widgets);
    void sigPageChanged(int page);

private:
    void makeActions();
    void makeMenusAndToolbars();
    void selectionChanged();
    void enableActions();
    void followDocument();
    void showContextMenu(const QPoint& pos);
    QAction* action(const QString& key) const;

    Document* doc_;
    QPointer<MainWindow> mainwindow_;
    WidgetTreeModel* model_;
    WidgetTreeView* view_;
    QToolBar* addtoolbar_ = nullptr;
    QToolBar* edittoolbar_ = nullptr;
    QMenu* contextmenu_ = nullptr;
    QMenu* shapemenu_ = nullptr;
    QMenu* axismenu_ = nullptr;
    TreeEditClipboard clip_;
    std::vector<Widget*> selwidgets_;
};
