/*
 * Runs the Editing dock: a tree view over WidgetTreeModel, the Insert and Edit actions kept in the
 * main window's oxactions table, the menus and toolbars that show them, and commands that change
 * the document only through Document operations. A selection in the view goes to selectionChanged,
 * which keeps selwidgets_ in pick order, enables the actions and passes the selection to listeners
 * and to the main window. A document change goes to followDocument, whose syncTree ends in
 * treeSynced, which reruns the selection and action updates. Clipboard and drag work go through
 * the TreeEditClipboard hooks in clip_, some of which are handed to the model's dropHooks.
 */
#include "windows/treeeditdock.h"

#include "document/document.h"
#include "document/operation.h"
#include "document/operations.h"
#include "qtwidgets/controls.h"
#include "setting/preferences.h"
#include "utils/resources.h"
#include "windows/mainwindow.h"
#include "windows/widgettreemodel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

// Each entry gets an action "add.<type>" with the icon "button_<type>"; enableActions looks every
// one of them up again, so a type listed here always has its action once makeActions has run.
const QStringList TreeEditDock::addTypes = {
    QStringLiteral("page"),         QStringLiteral("grid"),        QStringLiteral("graph"),
    QStringLiteral("axis"),         QStringLiteral("axis-broken"), QStringLiteral("axis-function"),
    QStringLiteral("xy"),           QStringLiteral("bar"),         QStringLiteral("histo"),
    QStringLiteral("fit"),          QStringLiteral("function"),    QStringLiteral("boxplot"),
    QStringLiteral("image"),        QStringLiteral("contour"),     QStringLiteral("vectorfield"),
    QStringLiteral("key"),          QStringLiteral("label"),       QStringLiteral("colorbar"),
    QStringLiteral("rect"),         QStringLiteral("ellipse"),     QStringLiteral("imagefile"),
    QStringLiteral("svgfile"),      QStringLiteral("line"),        QStringLiteral("polygon"),
    QStringLiteral("polar"),        QStringLiteral("ternary"),     QStringLiteral("nonorthpoint"),
    QStringLiteral("nonorthfunc"),  QStringLiteral("covariance"),  QStringLiteral("scene3d"),
    QStringLiteral("graph3d"),      QStringLiteral("function3d"),  QStringLiteral("point3d"),
    QStringLiteral("axis3d"),       QStringLiteral("surface3d"),   QStringLiteral("volume3d"),
};

namespace {

// Turns a Latin-1 literal into the QString key that action() looks up.
QString key(const char* k) {
    return QLatin1String(k);
}

// the page that holds w (the child of the root on w's way up), or null
Widget* pageOf(Widget* w) {
    // Climbs until the parent is the root. For root > page > graph > xy, starting at xy, the loop
    // goes on past xy and graph and returns page; for the root itself the loop never runs and null
    // comes back.
    for (; w && w->parent; w = w->parent)
        if (!w->parent->parent) return w;
    return nullptr;
}

// Only widgets whose settings hold a "hide" node that is a setting count as hideable; the
// show/hide actions and slotWidgetHide both skip the others.
bool hasHideSetting(const Widget* w) {
    const Node* n = w->settings ? w->settings->find(QStringLiteral("hide")) : nullptr;
    return n && n->issetting();
}

// All widgets under root in the order of buildFlatWidgetList; the dock uses this order as the
// tree's row order for sorting and for picking a row after a delete.
std::vector<Widget*> flatList(Widget* root) {
    std::vector<Widget*> out;
    root->buildFlatWidgetList(out);
    return out;
}

} // namespace

// ---------------------------------------------------------------- view

WidgetTreeView::WidgetTreeView(QWidget* parent) : QTreeView(parent) {}

// Only a WidgetTreeModel gets this handling; any other model falls back to the plain Qt drag.
void WidgetTreeView::startDrag(Qt::DropActions supportedActions) {
    auto* m = qobject_cast<WidgetTreeModel*>(model());
    if (!m) return QTreeView::startDrag(supportedActions);
    QModelIndexList rows;
    // Rows the model will not let drag are left out; if none remain, no drag starts.
    for (const QModelIndex& i : selectionModel()->selectedRows(0))
        if (m->flags(i) & Qt::ItemIsDragEnabled) rows << i;
    if (rows.isEmpty()) return;
    QMimeData* mime = m->mimeData(rows);
    if (!mime) return;
    // The paths are read before the drag, since the drop may change the tree before removeDragged
    // runs.
    const QStringList paths = m->draggedPaths();
    // Clears any internal-move flag left over, so that the check after exec sees only this drag.
    m->takeInternalMove();
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // exec blocks until the drop ends and reports what the target did, with a move as the default.
    const Qt::DropAction done = drag->exec(supportedActions, Qt::MoveAction);
    // a move within this tree was already made by the drop
    if (m->takeInternalMove() || done != Qt::MoveAction || paths.isEmpty()) return;
    // The widgets were moved into another tree, so the originals are removed here by the paths
    // saved before the drag.
    m->removeDragged(paths);
}

// ---------------------------------------------------------------- dock

TreeEditDock::TreeEditDock(Document* doc, MainWindow* parent)
    : QDockWidget(parent), doc_(doc), mainwindow_(parent) {
    setWindowTitle(tr("Editing - Orlix"));
    // The object name tells the dock apart from others when the main window saves and restores its
    // layout.
    setObjectName(QStringLiteral("orlixeditingwindow"));

    model_ = new WidgetTreeModel(doc_, this);
    view_ = new WidgetTreeView(this);
    view_->setModel(model_);
    // Ctrl- and Shift-clicks pick several rows; selectionChanged then decides their order.
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Renaming starts only from the edit key or from slotWidgetRename, so clicks never open an
    // editor.
    view_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    view_->setDragEnabled(true);
    view_->setAcceptDrops(true);
    view_->setDropIndicatorShown(true);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    // A drag with no modifier moves the widgets rather than copying them.
    view_->setDefaultDropAction(Qt::MoveAction);
    view_->setUniformRowHeights(true);
    // names take the room; the type column is as wide as its longest entry
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    view_->expandAll();
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    setWidget(view_);

    // new rows open, so that a new widget is seen where it went
    connect(model_, &QAbstractItemModel::rowsInserted, view_,
            [this](const QModelIndex& parent, int first, int last) {
                view_->expand(parent);
                // Subtrees of the inserted rows open as well, so the children of a pasted widget
                // are shown too.
                for (int r = first; r <= last; ++r)
                    view_->expandRecursively(model_->index(r, 0, parent));
            });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TreeEditDock::selectionChanged);
    // A sync can swap the rows under the selection without the selection model telling it, so the
    // selection and the actions are worked out again here.
    connect(model_, &WidgetTreeModel::treeSynced, this, [this] {
        selectionChanged();
        enableActions();
    });
    connect(doc_, &Document::signalModified, this, &TreeEditDock::followDocument);
    // After a wipe the root is selected, so the dock never stays without a selection.
    connect(doc_, &Document::sigWiped, this, [this] {
        followDocument();
        selectWidget(doc_->basewidget());
    });
    connect(view_, &QWidget::customContextMenuRequested, this, &TreeEditDock::showContextMenu);
    // The Paste action follows the system clipboard, not only the selection.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
            &TreeEditDock::updatePasteButton);

    // makeMenusAndToolbars looks up the actions by key, so they have to be registered first.
    makeActions();
    makeMenusAndToolbars();
    // An empty clipboard still puts the drop hooks in place; with no members set, Paste stays
    // disabled.
    setClipboard(TreeEditClipboard());
    enableActions();
}

TreeEditDock::~TreeEditDock() {
    // the window's document may be gone already: nothing that the view
    // reports while it is taken down may reach the selection code
    view_->selectionModel()->disconnect(this);
    model_->disconnect(this);
}

QAction* TreeEditDock::action(const QString& k) const {
    // Gives null once the main window is gone, since mainwindow_ is a QPointer, and also for a key
    // that was never registered.
    return mainwindow_ ? mainwindow_->oxactions.value(k) : nullptr;
}

void TreeEditDock::followDocument() {
    model_->syncTree();
}

void TreeEditDock::setClipboard(const TreeEditClipboard& clip) {
    // The drop hook below reads clip_ when it runs rather than the clip passed in, so a later
    // setClipboard changes drops without the hook being made again.
    clip_ = clip;
    model_->dropHooks.mimeFor = clip.mimeFor;
    model_->dropHooks.canDrop = clip.canDrop;
    model_->dropHooks.drop = [this](const QMimeData* data, Widget* parent, int row) {
        Widget* w = clip_.drop ? clip_.drop(data, parent, row) : nullptr;
        // A dropped widget becomes the new selection.
        if (w) selectWidget(w);
        return w;
    };
    model_->dropHooks.formats = clip.mimeFormats;
    updatePasteButton();
}

void TreeEditDock::makeActions() {
    MainWindow* mw = mainwindow_;
    const auto make = [this, mw](const QString& k, const QString& text, const QString& tip,
                                 const QString& icon, const QKeySequence& shortcut = {}) {
        auto* a = new QAction(qtwidgets::resourceIcon(icon), text, this);
        a->setToolTip(tip);
        a->setStatusTip(tip);
        if (!shortcut.isEmpty()) {
            a->setShortcut(shortcut);
            // Adding the action to the main window lets its shortcut work anywhere in that window,
            // not only while the dock has focus.
            static_cast<QWidget*>(mw)->addAction(a);
        }
        mw->oxactions.insert(k, a);
        return a;
    };

    for (const QString& type : addTypes) {
        const WidgetType* wt = WidgetFactory::instance().getWidgetClass(type);
        // A type the factory does not know still gets its action, only with an empty tooltip.
        QAction* a = make(QStringLiteral("add.") + type, tr("Add %1").arg(type),
                          wt ? wt->description : QString(), QStringLiteral("button_") + type);
        connect(a, &QAction::triggered, this, [this, type] { makeWidget(type); });
    }

    // One row of the fixed action table: the texts are marked for translation here and translated
    // when the action is made; an empty shortcut gives no key sequence.
    struct Entry {
        const char* key;
        const char* tip;
        const char* text;
        const char* shortcut;
        const char* icon;
    };
    const Entry entries[] = {
        {"edit.cut", QT_TR_NOOP("Cut the selected widget"), QT_TR_NOOP("Cu&t"), "Ctrl+X",
         "orlix-edit-cut"},
        {"edit.copy", QT_TR_NOOP("Copy the selected widget"), QT_TR_NOOP("&Copy"), "Ctrl+C",
         "kde-edit-copy"},
        {"edit.copy_as_image", QT_TR_NOOP("Copy the current page as svg image"),
         QT_TR_NOOP("&Copy as Image"), "Ctrl+Alt+C", "kde-edit-copy"},
        {"edit.paste", QT_TR_NOOP("Paste widget from the clipboard"), QT_TR_NOOP("&Paste"),
         "Ctrl+V", "kde-edit-paste"},
        {"edit.moveup", QT_TR_NOOP("Move the selected widget up"), QT_TR_NOOP("Move &up"),
         "Ctrl+Shift+PgUp", "kde-go-up"},
        {"edit.movedown", QT_TR_NOOP("Move the selected widget down"), QT_TR_NOOP("Move d&own"),
         "Ctrl+Shift+PgDown", "kde-go-down"},
        {"edit.delete", QT_TR_NOOP("Remove the selected widget"), QT_TR_NOOP("&Delete"), "",
         "kde-edit-delete"},
        {"edit.rename", QT_TR_NOOP("Renames the selected widget"), QT_TR_NOOP("&Rename"), "",
         "kde-edit-rename"},
        {"edit.show", QT_TR_NOOP("Show selected widget(s)"), QT_TR_NOOP("Show"), "Ctrl+]", ""},
        {"edit.hide", QT_TR_NOOP("Hide selected widget(s)"), QT_TR_NOOP("Hide"), "Ctrl+[", ""},
        {"add.shapemenu", QT_TR_NOOP("Add a shape to the plot"), QT_TR_NOOP("Shape"), "",
         "orlix-shape-menu"},
        {"add.axismenu", QT_TR_NOOP("Add an axis to the plot"), QT_TR_NOOP("Axis"), "",
         "button_axis"},
    };
    for (const Entry& e : entries)
        make(QLatin1String(e.key), tr(e.text), tr(e.tip), QLatin1String(e.icon),
             QKeySequence(QLatin1String(e.shortcut)));

    // Connects the action registered under k to fn; the table above has to hold every key used
    // with it.
    const auto on = [this](const char* k, auto fn) {
        connect(action(key(k)), &QAction::triggered, this, fn);
    };
    on("edit.cut", [this] { slotWidgetCut(); });
    on("edit.copy", [this] { slotWidgetCopy(); });
    on("edit.copy_as_image", [this] { slotWidgetCopyAsImage(); });
    on("edit.paste", [this] { slotWidgetPaste(); });
    // Up is -1 and down is +1, the direction that OperationWidgetMoveUpDown is given.
    on("edit.moveup", [this] { slotWidgetMove(-1); });
    on("edit.movedown", [this] { slotWidgetMove(1); });
    on("edit.delete", [this] { slotWidgetDelete(); });
    on("edit.rename", [this] { slotWidgetRename(); });
    on("edit.show", [this] { slotWidgetHide(false); });
    on("edit.hide", [this] { slotWidgetHide(true); });

    shapemenu_ = new QMenu(this);
    for (const char* k : {"add.rect", "add.ellipse", "add.line", "add.imagefile", "add.svgfile",
                          "add.polygon"})
        shapemenu_->addAction(action(key(k)));
    // The shape action has no menu of its own, so its menu pops up at the mouse when it is
    // triggered.
    on("add.shapemenu", [this] { shapemenu_->popup(QCursor::pos()); });

    axismenu_ = new QMenu(this);
    for (const char* k : {"add.axis", "add.axis-broken", "add.axis-function"})
        axismenu_->addAction(action(key(k)));
    // The axis action carries the menu of axis kinds, while triggering the action itself adds a
    // plain axis.
    action(key("add.axismenu"))->setMenu(axismenu_);
    on("add.axismenu", [this] { makeWidget(QStringLiteral("axis")); });
}

void TreeEditDock::makeMenusAndToolbars() {
    MainWindow* mw = mainwindow_;
    // The Insert menu and toolbar order. Axis kinds and shapes appear only through add.axismenu
    // and add.shapemenu, not one by one.
    const char* const insertKeys[] = {
        "add.page",     "add.grid",       "add.graph",     "add.axismenu",   "add.axis3d",
        "add.xy",       "add.nonorthpoint", "add.point3d", "add.bar",        "add.histo",
        "add.fit",      "add.function",   "add.nonorthfunc", "add.function3d", "add.boxplot",
        "add.image",    "add.surface3d",  "add.contour",   "add.volume3d",   "add.vectorfield",
        "add.key",      "add.label",      "add.colorbar",  "add.polar",      "add.ternary",
        "add.scene3d",  "add.graph3d",    "add.covariance", "add.shapemenu",
    };
    // Reads toolbar_size as the icon size. A value that is not a number gives 24, and a number is
    // clamped to 4..256, so 1000 gives 256 and 2 gives 4.
    const Value sizepref = settingdb().get(QStringLiteral("toolbar_size"), 24);
    const int size = sizepref.isNumber() ? int(std::clamp<std::int64_t>(sizepref.toInt(), 4, 256))
                                         : 24;

    addtoolbar_ = new QToolBar(tr("Insert toolbar - Orlix"), mw);
    addtoolbar_->setObjectName(QStringLiteral("orlixeditingtoolbar"));
    addtoolbar_->setIconSize(QSize(size, size));
    edittoolbar_ = new QToolBar(tr("Edit toolbar - Orlix"), mw);
    edittoolbar_->setObjectName(QStringLiteral("orlixedittoolbar"));
    edittoolbar_->setIconSize(QSize(size, size));

    // Without an insert menu the toolbar is still filled.
    QMenu* insert = mw->menus.value(QStringLiteral("insert"));
    for (const char* k : insertKeys) {
        QAction* a = action(key(k));
        if (insert) insert->addAction(a);
        addtoolbar_->addAction(a);
    }
    // the axis button adds a plain axis and offers the others beside it
    if (auto* b = qobject_cast<QToolButton*>(
            addtoolbar_->widgetForAction(action(QStringLiteral("add.axismenu")))))
        b->setPopupMode(QToolButton::MenuButtonPopup);

    if (QMenu* edit = mw->menus.value(QStringLiteral("edit")))
        for (const char* k : {"edit.cut", "edit.copy", "edit.copy_as_image", "edit.paste",
                              "edit.delete", "edit.rename", "edit.moveup", "edit.movedown",
                              "edit.show", "edit.hide"})
            edit->addAction(action(key(k)));
    for (const char* k : {"edit.cut", "edit.copy", "edit.paste", "edit.moveup", "edit.movedown",
                          "edit.delete", "edit.rename"})
        edittoolbar_->addAction(action(key(k)));

    // The break puts the two toolbars on a row of their own at the top.
    mw->addToolBarBreak(Qt::TopToolBarArea);
    mw->addToolBar(Qt::TopToolBarArea, addtoolbar_);
    mw->addToolBar(Qt::TopToolBarArea, edittoolbar_);

    // The Select submenu is filled again each time it opens, so its entries match the first
    // selected widget at that moment.
    QMenu* select = mw->menus.value(QStringLiteral("edit.select"));
    if (select)
        connect(select, &QMenu::aboutToShow, this, [this, select] { buildSelectMenu(select); });

    contextmenu_ = new QMenu(this);
    // The context menu shows the same submenu object, so it gets the same entries.
    if (select) contextmenu_->addMenu(select);
    contextmenu_->addSeparator();
    for (const char* k : {"edit.cut", "edit.copy", "edit.copy_as_image", "edit.paste",
                          "edit.moveup", "edit.movedown", "edit.delete", "edit.rename"})
        contextmenu_->addAction(action(key(k)));
    contextmenu_->addSeparator();
    contextmenu_->addAction(action(key("edit.show")));
    contextmenu_->addAction(action(key("edit.hide")));
}

void TreeEditDock::showContextMenu(const QPoint& pos) {
    // No context menu without a selection, since every entry works on the selection.
    if (selwidgets_.empty()) return;
    contextmenu_->popup(view_->viewport()->mapToGlobal(pos));
}

// ---------------------------------------------------------------- selection

void TreeEditDock::selectWidget(Widget* w, const QString& mode) {
    // A widget with no row in the model is ignored and the selection stays as it was.
    const QModelIndex idx = model_->widgetIndex(w);
    if (!idx.isValid()) return;
    QItemSelectionModel* sm = view_->selectionModel();
    const auto rows = QItemSelectionModel::Rows;
    // Any mode other than "add" and "toggle" acts as "new": the selection is cleared and w becomes
    // the current row.
    if (mode == QLatin1String("add"))
        sm->select(idx, QItemSelectionModel::Select | rows);
    else if (mode == QLatin1String("toggle"))
        sm->select(idx, QItemSelectionModel::Toggle | rows);
    else
        sm->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | rows);
    view_->scrollTo(idx);
}

void TreeEditDock::selectionChanged() {
    // Selection signals sent during a sync are ignored; treeSynced calls this again once the tree
    // is whole.
    if (model_->syncing()) return;
    std::vector<Widget*> now;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows(0))
        if (Widget* w = model_->widgetOf(i)) now.push_back(w);
    // earlier picks keep their place; new ones follow in row order
    std::vector<Widget*> ordered;
    // Widgets picked before and still selected keep their place. With [B] selected and rows A, B,
    // C now selected, ordered is [B] and added is [A, C].
    for (Widget* w : selwidgets_)
        if (std::find(now.begin(), now.end(), w) != now.end()) ordered.push_back(w);
    std::vector<Widget*> added;
    for (Widget* w : now)
        if (std::find(ordered.begin(), ordered.end(), w) == ordered.end()) added.push_back(w);
    // Added widgets are put in tree order because selectedRows need not list them that way; with
    // one added widget there is nothing to sort.
    if (added.size() > 1) {
        const auto flat = flatList(doc_->basewidget());
        std::sort(added.begin(), added.end(), [&flat](Widget* a, Widget* b) {
            // Compares positions in the flat list; a widget missing from it compares as the end
            // and goes last.
            return std::find(flat.begin(), flat.end(), a) < std::find(flat.begin(), flat.end(), b);
        });
    }
    ordered.insert(ordered.end(), added.begin(), added.end());
    // No change in members or order means no signals and no action updates.
    if (ordered == selwidgets_) return;
    selwidgets_ = ordered;

    enableActions();
    // The page index is sent for the first selected widget only when it lies on a page, so
    // selecting the root sends none.
    if (!selwidgets_.empty())
        if (Widget* page = pageOf(selwidgets_.front()))
            Q_EMIT sigPageChanged(doc_->basewidget()->childIndex(page));
    // Listeners get the same ordered list that the main window gets.
    Q_EMIT widgetsSelected(selwidgets_);
    if (mainwindow_) mainwindow_->setSelectedWidgets(selwidgets_);
}

void TreeEditDock::doInitialWidgetSelect() {
    Widget* w = doc_->basewidget();
    // Goes down at most two levels along first children, from the root to its first page and then
    // to that page's first child, and stops sooner where a level is empty.
    for (int level = 0; level < 2 && w->childCount() > 0; ++level)
        w = w->child(0);
    selectWidget(w);
}

void TreeEditDock::checkWidgetSelected() {
    // Falls back to the root when nothing is selected, for instance after the selected rows were
    // cut.
    if (view_->selectionModel()->selectedRows(0).isEmpty()) selectWidget(doc_->basewidget());
}

void TreeEditDock::enableActions() {
    if (!mainwindow_) return;
    Widget* w = selwidgets_.empty() ? nullptr : selwidgets_.front();
    const WidgetFactory& factory = WidgetFactory::instance();
    // A type is allowed when the first selected widget or any of its ancestors would take it, the
    // same climb that makeWidget makes.
    const auto allowed = [&](const QString& type) {
        const WidgetType* wt = factory.getWidgetClass(type);
        if (!wt || !w) return false;
        for (Widget* a = w; a; a = a->parent)
            if (wt->willAllowParent(a)) return true;
        return false;
    };
    for (const QString& type : addTypes)
        action(QStringLiteral("add.") + type)->setEnabled(allowed(type));
    // The axis menu button follows the plain axis action.
    action(key("add.axismenu"))->setEnabled(action(key("add.axis"))->isEnabled());

    // Which point and function actions show depends on whether the selection allows non-orthogonal
    // or 3D types: xy and function hide when either does, the 3D types show only for 3D, and axis
    // menu, image and contour hide for 3D.
    const bool nonorth = action(key("add.nonorthpoint"))->isEnabled();
    const bool in3d = action(key("add.point3d"))->isEnabled();
    action(key("add.nonorthpoint"))->setVisible(nonorth);
    action(key("add.nonorthfunc"))->setVisible(nonorth);
    action(key("add.point3d"))->setVisible(in3d);
    for (const char* k : {"add.xy", "add.function"})
        action(key(k))->setVisible(!nonorth && !in3d);
    for (const char* k : {"add.function3d", "add.axis3d", "add.surface3d", "add.volume3d"})
        action(key(k))->setVisible(in3d);
    for (const char* k : {"add.axismenu", "add.image", "add.contour"})
        action(key(k))->setVisible(!in3d);

    // With the root in the selection, every editing action is off, even if other widgets are
    // selected with it.
    const bool rootsel =
        std::find(selwidgets_.begin(), selwidgets_.end(), doc_->basewidget()) != selwidgets_.end();
    const bool any = !selwidgets_.empty();
    for (const char* k : {"edit.cut", "edit.copy", "edit.copy_as_image", "edit.delete",
                          "edit.moveup", "edit.movedown", "edit.rename"})
        action(key(k))->setEnabled(any && !rootsel);

    // Only hideable widgets count. In a mixed selection both Show and Hide are enabled.
    bool anyhidden = false, anyshown = false;
    for (Widget* s : selwidgets_) {
        if (!hasHideSetting(s)) continue;
        (s->isHidden() ? anyhidden : anyshown) = true;
    }
    action(key("edit.show"))->setEnabled(anyhidden);
    action(key("edit.hide"))->setEnabled(anyshown);
    updatePasteButton();
}

void TreeEditDock::updatePasteButton() {
    QAction* paste = action(key("edit.paste"));
    if (!paste) return;
    bool can = false;
    // The canPaste hook may throw; that counts as not pasteable rather than leaving the action as
    // it was.
    if (!selwidgets_.empty() && clip_.canPaste) {
        try {
            can = clip_.canPaste(selwidgets_.front());
        } catch (const std::exception&) {
            can = false;
        }
    }
    paste->setEnabled(can);
}

void TreeEditDock::buildSelectMenu(QMenu* menu) {
    menu->clear();
    if (selwidgets_.empty()) return;
    Widget* w = selwidgets_.front();
    Widget* root = doc_->basewidget();
    const QString t = w->typeName();
    const QString n = w->name;

    const auto entry = [this, menu](const QString& text, std::function<bool(Widget*)> match,
                                    Widget* within) {
        QAction* a = menu->addAction(text);
        // matches are found when chosen, so the entry sees the tree as it is then
        QPointer<TreeEditDock> self(this);
        const QString withinpath = within->path();
        connect(a, &QAction::triggered, this, [self, match, withinpath] {
            // The menu can outlive the dock, so a deleted dock makes the entry do nothing.
            if (!self) return;
            Widget* from = nullptr;
            try {
                from = self->doc_->resolveWidgetPath(nullptr, withinpath);
            } catch (const std::exception&) {
                // A scope path that no longer resolves, such as a deleted page, leaves the
                // selection unchanged.
                return;
            }
            for (Widget* x : flatList(from))
                if (match(x)) self->selectWidget(x, QStringLiteral("add"));
        });
    };

    entry(tr("All '%1' widgets").arg(t), [t](Widget* x) { return x->typeName() == t; }, root);
    // The root has no siblings, so this entry is offered only for a widget with a parent.
    if (w->parent) {
        Widget* parent = w->parent;
        entry(tr("Siblings of '%1' with type '%2'").arg(n, t),
              [t, parent](Widget* x) { return x->parent == parent && x->typeName() == t; },
              parent);
    }
    entry(tr("All '%1' widgets called '%2'").arg(t, n),
          [t, n](Widget* x) { return x->typeName() == t && x->name == n; }, root);
    entry(tr("All widgets called '%1'").arg(n), [n](Widget* x) { return x->name == n; }, root);
    Widget* page = pageOf(w);
    // The page entry appears only below a page, not for the page itself or for the root.
    if (page && page != w)
        entry(tr("All widgets called '%1' on page '%2'").arg(n, page->name),
              [n](Widget* x) { return x->name == n; }, page);
}

// ---------------------------------------------------------------- commands

Widget* TreeEditDock::makeWidget(const QString& type, bool autoadd, const QString& name) {
    // Needs a selection to start from; an unknown type gives null as well.
    if (selwidgets_.empty()) return nullptr;
    const WidgetType* wt = WidgetFactory::instance().getWidgetClass(type);
    if (!wt) return nullptr;
    Widget* parent = selwidgets_.front();
    // Climbs from the first selected widget to the nearest widget that takes this type; if none
    // does, nothing is added.
    while (parent && !wt->willAllowParent(parent))
        parent = parent->parent;
    if (!parent) return nullptr;
    QString usename = name;
    // A requested name already used by a child of the chosen parent is dropped, and an empty name
    // goes to the operation instead.
    if (!usename.isEmpty() && parent->hasChild(usename)) usename.clear();
    Widget* made = nullptr;
    try {
        auto* op = doc_->apply(
            std::make_unique<OperationWidgetAdd>(parent->path(), type, autoadd, usename));
        // The operation stays with the document; the new widget is read from it once it has been
        // applied.
        made = op->widget();
    } catch (const std::exception&) {
        // A failed add leaves the selection unchanged and gives null.
        return nullptr;
    }
    if (made) selectWidget(made);
    return made;
}

void TreeEditDock::slotWidgetCopy() {
    if (selwidgets_.empty() || !clip_.copy) return;
    // The root can never be copied, even together with other widgets.
    if (std::find(selwidgets_.begin(), selwidgets_.end(), doc_->basewidget()) != selwidgets_.end())
        return;
    clip_.copy(selwidgets_);
}

void TreeEditDock::slotWidgetCut() {
    // Cut also needs the copy hook, since without a cut hook it falls back to copying and
    // deleting.
    if (selwidgets_.empty() || !clip_.copy) return;
    if (std::find(selwidgets_.begin(), selwidgets_.end(), doc_->basewidget()) != selwidgets_.end())
        return;
    if (clip_.cut) {
        // The cut widgets lose their rows, so an empty selection falls back to the root.
        clip_.cut(selwidgets_);
        checkWidgetSelected();
        return;
    }
    // The fallback is two operations, a copy and then a delete, so undo brings back only the
    // delete.
    slotWidgetCopy();
    slotWidgetDelete();
}

void TreeEditDock::slotWidgetCopyAsImage() {
    if (clip_.copyAsImage) clip_.copyAsImage();
}

void TreeEditDock::slotWidgetPaste() {
    if (selwidgets_.empty() || !clip_.paste) return;
    // The same test that enables the action is made again, since the clipboard may have changed
    // since then.
    if (clip_.canPaste && !clip_.canPaste(selwidgets_.front())) return;
    Widget* first = nullptr;
    try {
        first = clip_.paste(selwidgets_.front());
    } catch (const std::exception&) {
        return;
    }
    if (first) selectWidget(first);
}

void TreeEditDock::slotWidgetDelete() {
    if (selwidgets_.empty()) return;
    Widget* root = doc_->basewidget();
    if (std::find(selwidgets_.begin(), selwidgets_.end(), root) != selwidgets_.end()) return;
    // pos ends as the lowest tree position among the selected widgets.
    const auto flat = flatList(root);
    std::size_t pos = flat.size();
    QStringList paths;
    for (Widget* w : selwidgets_) {
        const auto it = std::find(flat.begin(), flat.end(), w);
        pos = std::min(pos, std::size_t(it - flat.begin()));
        paths << w->path();
    }
    try {
        // All selected widgets go in one operation, so one undo brings them back.
        doc_->applyOperation(std::make_unique<OperationWidgetsDelete>(paths));
    } catch (const std::exception&) {
        return;
    }
    const auto after = flatList(doc_->basewidget());
    // Selects the widget that now holds the lowest deleted position, or the last one. For root,
    // page1, graph1, page2 with graph1 deleted, position 2 now holds page2. The root always
    // remains, so after is never empty.
    selectWidget(after[std::min(pos, after.size() - 1)]);
}

void TreeEditDock::slotWidgetRename() {
    // The root cannot be renamed; the editor opens in the name column of the first selected row.
    if (selwidgets_.empty() || !selwidgets_.front()->parent) return;
    const QModelIndex idx = model_->widgetIndex(selwidgets_.front());
    if (!idx.isValid()) return;
    view_->scrollTo(idx);
    view_->setCurrentIndex(idx);
    view_->edit(idx);
}

void TreeEditDock::slotWidgetMove(int direction) {
    if (selwidgets_.empty()) return;
    Widget* w = selwidgets_.front();
    if (!w->parent) return;
    try {
        // Only the first selected widget moves, even when more are selected.
        doc_->applyOperation(std::make_unique<OperationWidgetMoveUpDown>(w->path(), direction));
    } catch (const std::exception&) {
        return;
    }
    // Selects the same widget again at its new row, since the move changes rows.
    selectWidget(w);
}

void TreeEditDock::slotWidgetHide(bool hide) {
    std::vector<std::unique_ptr<Operation>> ops;
    // Each hideable widget gets its own "hide" setting; the others are left as they are.
    for (Widget* w : selwidgets_)
        if (hasHideSetting(w))
            ops.push_back(std::make_unique<OperationSettingSet>(
                w->path() + QStringLiteral("/hide"), Value(hide)));
    if (ops.empty()) return;
    try {
        // The setting changes are bundled into one operation, so one undo step reverses them all.
        doc_->applyOperation(std::make_unique<OperationMultiple>(
            std::move(ops), hide ? tr("hide widget(s)") : tr("show widget(s)")));
    } catch (const std::exception&) {
    }
    // Runs whether or not the operation succeeded, so Show and Hide always reflect the current
    // settings.
    enableActions();
}
