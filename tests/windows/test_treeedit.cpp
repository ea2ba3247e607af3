// The Editing dock: the widget tree model against the document, and the
// dock's selection, add, rename, move, show/hide, delete and drag commands.
#include "testsupport.h"
#include "windowtesting.h"

#include "document/document.h"
#include "document/operations.h"
#include "document/widget.h"
#include "windows/consolewindow.h"
#include "windows/mainwindow.h"
#include "windows/plotwindow.h"
#include "windows/treeeditdock.h"
#include "windows/widgettreemodel.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include <gtest/gtest.h>

// Lets std::vector<Widget*> travel inside a QVariant, so QSignalSpy can record widgetsSelected
// arguments and value<>() can read them back; SetUp also registers the type at run time.
Q_DECLARE_METATYPE(std::vector<Widget*>)

namespace {

// The model tester reports broken model invariants as warnings of its
// category; each one fails the running test.
QtMessageHandler previousHandler = nullptr;
// Only messages in the qt.modeltest category at a level other than debug become failures; every
// message, matching or not, is still passed on to the handler that was installed before.
void failOnModelWarnings(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (ctx.category && QByteArray(ctx.category) == "qt.modeltest" && type != QtDebugMsg)
        ADD_FAILURE() << msg.toStdString();
    if (previousHandler) previousHandler(type, ctx, msg);
}

// Each test gets a new main window and watches its editing dock's model with a
// QAbstractItemModelTester in Warning mode, whose reports the message handler turns into test
// failures.
class TreeEdit : public ::testing::Test {
protected:
    void SetUp() override {
        qRegisterMetaType<std::vector<Widget*>>();
        // The handler goes in before the tester is built, so warnings from the tester's first
        // checks of the model are caught too.
        previousHandler = qInstallMessageHandler(failOnModelWarnings);
        win = MainWindow::CreateWindow();
        doc = win->document();
        dock = win->treeedit();
        model = dock->model();
        tester = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    void TearDown() override {
        // The tester is released while the model still exists; then the previous handler is
        // restored so later tests and shutdown are not judged by it.
        tester.reset();
        qInstallMessageHandler(previousHandler);
        closeAllWindows();
    }

    // Resolves from the root; children() dereferences the result, so any path passed to it must
    // exist.
    Widget* at(const QString& path) const { return doc->resolveWidgetPath(nullptr, path); }
    QAction* act(const char* k) const { return win->oxactions.value(QLatin1String(k)); }
    void command(const QString& line) { win->console()->enterLine(line); }
    // Paths come in the dock's selection order, which several tests compare exactly.
    QStringList selectedPaths() const {
        QStringList out;
        for (Widget* w : dock->selectedWidgets())
            out << w->path();
        return out;
    }
    QStringList children(const QString& path) const { return at(path)->childnames(); }

    // The model's rows, column by column, must be the document's tree.
    void expectModelMatches() const {
        ASSERT_EQ(model->rowCount(), 1);
        // A std::function is used so the lambda can call itself; an ASSERT inside it only returns
        // from that call, so a row-count mismatch stops descent below that node while siblings are
        // still checked.
        std::function<void(const QModelIndex&, Widget*)> check = [&](const QModelIndex& idx,
                                                                   Widget* w) {
            SCOPED_TRACE(w->path().toStdString());
            EXPECT_EQ(model->widgetOf(idx), w);
            EXPECT_EQ(idx.data().toString(), w->name);
            EXPECT_EQ(idx.sibling(idx.row(), 1).data().toString(), w->typeName());
            EXPECT_EQ(idx.data(Qt::ToolTipRole).toString(), w->userdescription());
            ASSERT_EQ(model->rowCount(idx), w->childCount());
            for (int i = 0; i < w->childCount(); ++i)
                check(model->index(i, 0, idx), w->child(i));
        };
        check(model->index(0, 0), doc->basewidget());
    }

    MainWindow* win = nullptr;
    Document* doc = nullptr;
    TreeEditDock* dock = nullptr;
    WidgetTreeModel* model = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TreeEdit, DockToolbarsAndActions) {
    EXPECT_EQ(dock->windowTitle(), "Editing - Orlix");
    EXPECT_EQ(dock->objectName(), "orlixeditingwindow");
    EXPECT_EQ(dock->insertToolbar()->windowTitle(), "Insert toolbar - Orlix");
    EXPECT_EQ(dock->insertToolbar()->objectName(), "orlixeditingtoolbar");
    EXPECT_EQ(dock->editToolbar()->objectName(), "orlixedittoolbar");
    // Every type in addTypes must have an action keyed add.<type> whose text is "Add <type>".
    for (const QString& t : TreeEditDock::addTypes) {
        QAction* a = win->oxactions.value("add." + t);
        ASSERT_NE(a, nullptr) << t.toStdString();
        EXPECT_EQ(a->text(), "Add " + t);
    }
    EXPECT_EQ(act("add.xy")->toolTip(), "Plot points with lines and errorbars");
    EXPECT_EQ(act("edit.moveup")->shortcut(), QKeySequence("Ctrl+Shift+PgUp"));
    EXPECT_EQ(act("edit.hide")->shortcut(), QKeySequence("Ctrl+["));
    QStringList toolbar;
    for (QAction* a : dock->editToolbar()->actions())
        toolbar << win->oxactions.key(a);
    EXPECT_EQ(toolbar, QStringList({"edit.cut", "edit.copy", "edit.paste", "edit.moveup",
                                    "edit.movedown", "edit.delete", "edit.rename"}));
    QStringList insert;
    for (QAction* a : win->menus.value("insert")->actions())
        insert << win->oxactions.key(a);
    // Only the first six entries, the last one and the total of 29 are pinned down.
    EXPECT_EQ(insert.mid(0, 6), QStringList({"add.page", "add.grid", "add.graph", "add.axismenu",
                                             "add.axis3d", "add.xy"}));
    EXPECT_EQ(insert.size(), 29);
    EXPECT_EQ(insert.last(), "add.shapemenu");
    QStringList axes;
    for (QAction* a : act("add.axismenu")->menu()->actions())
        axes << win->oxactions.key(a);
    EXPECT_EQ(axes, QStringList({"add.axis", "add.axis-broken", "add.axis-function"}));

    QStringList context;
    for (QAction* a : dock->contextMenu()->actions())
        context << (a->menu() ? a->menu()->title()
                              : a->isSeparator() ? QStringLiteral("-") : win->oxactions.key(a));
    EXPECT_EQ(context, QStringList({"&Select", "-", "edit.cut", "edit.copy", "edit.copy_as_image",
                                    "edit.paste", "edit.moveup", "edit.movedown", "edit.delete",
                                    "edit.rename", "-", "edit.show", "edit.hide"}));

    // the Windows submenu shows and hides the dock
    QMenu* windows = win->menus.value("view.viewwindows");
    // aboutToShow is emitted by hand, as it would be before the menu opens, and the check state of
    // view.edit is read after that.
    Q_EMIT windows->aboutToShow();
    EXPECT_TRUE(act("view.edit")->isChecked());
    act("view.edit")->trigger();
    EXPECT_FALSE(dock->isVisible());

    // the new window starts on the first graph
    EXPECT_EQ(selectedPaths(), QStringList{"/page1/graph1"});
}

TEST_F(TreeEdit, ModelShowsTheTreeAndGreysHiddenRows) {
    expectModelMatches();
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(root.data().toString(), "/");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Type");
    // The root row can be neither renamed nor dragged, and on other rows only the name column is
    // editable, not the type column.
    EXPECT_FALSE(model->flags(root) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(root) & Qt::ItemIsDragEnabled);
    const QModelIndex graph = model->widgetIndex(at("/page1/graph1"));
    EXPECT_TRUE(model->flags(graph) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(graph.sibling(graph.row(), 1)) & Qt::ItemIsEditable);

    // Hidden rows and every row under them take the palette's disabled text colour as
    // ForegroundRole; x below the hidden graph is greyed though its own hide is not set, and the
    // page above is not.
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const auto greyed = [&](const char* path) {
        return model->widgetIndex(at(path)).data(Qt::ForegroundRole) == QVariant(grey);
    };
    command("Set('/page1/graph1/hide', True)");
    EXPECT_FALSE(greyed("/page1"));
    EXPECT_TRUE(greyed("/page1/graph1"));
    EXPECT_TRUE(greyed("/page1/graph1/x")); // below a hidden row
    command("Set('/page1/graph1/hide', False)");
    EXPECT_FALSE(greyed("/page1/graph1/x"));
}

TEST_F(TreeEdit, RenameAcceptsGoodNamesOnlyAndUndoes) {
    Widget* graph = at("/page1/graph1");
    dock->selectWidget(at("/page1"));
    // A label named lab is added to page1 so that "lab" is a name already taken by a sibling of
    // graph1.
    ASSERT_NE(dock->makeWidget("label", true, "lab"), nullptr);
    const QModelIndex idx = model->widgetIndex(graph);
    // "width" would be hidden behind the page's setting of that name in paths
    for (const char* bad : {"", " g", "g ", "a/b", ".", "..", "lab", "width"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(model->setData(idx, QString::fromUtf8(bad)));
        EXPECT_EQ(graph->name, "graph1");
    }
    EXPECT_TRUE(model->setData(idx, QStringLiteral("main")));
    EXPECT_EQ(graph->name, "main");
    EXPECT_EQ(idx.data().toString(), "main");
    // After undo the row, read through a fresh widgetIndex, shows the old name again.
    win->slotEditUndo();
    EXPECT_EQ(graph->name, "graph1");
    EXPECT_EQ(model->widgetIndex(graph).data().toString(), "graph1");

    // the Rename action edits the name cell in place
    dock->selectWidget(graph);
    act("edit.rename")->trigger();
    auto* editor = dock->view()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "graph1");
    editor->setText(QStringLiteral("edited"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits from a queued call
    EXPECT_EQ(graph->name, "edited");
    // Two steps remain, the added label and this rename; the rename undone earlier no longer
    // counts.
    ASSERT_EQ(doc->undoHistory().size(), 2u);
    EXPECT_EQ(doc->undoHistory().back()->descr(), "rename");
}

TEST_F(TreeEdit, AddActionsPickTheParentAndFollowTheSelection) {
    struct Case {
        const char* selected;
        const char* type;
        const char* parent; // empty: nothing can be added
    };
    // Each case selects a widget and triggers add.<type>: an xy added while an axis is selected
    // goes to the axis's graph, a page goes to the root, and a type with no allowed parent at or
    // above the selection leaves its action disabled.
    const Case cases[] = {
        {"/page1/graph1/x", "xy", "/page1/graph1"},
        {"/page1/graph1/x", "page", "/"},
        {"/page1/graph1", "label", "/page1/graph1"},
        {"/page1", "label", "/page1"},
        {"/page1", "graph", "/page1"},
        {"/", "graph", ""},
        {"/page1", "axis", ""},
        {"/page1/graph1", "nonorthpoint", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selected) + " " + c.type);
        dock->selectWidget(at(c.selected));
        QAction* a = win->oxactions.value(QStringLiteral("add.") + c.type);
        // An empty parent string marks a case where nothing can be added.
        const bool possible = *c.parent != '\0';
        EXPECT_EQ(a->isEnabled(), possible);
        // The earlier child list is only read when a parent exists, since children() needs an
        // existing widget.
        const QStringList before = possible ? children(c.parent) : QStringList();
        a->trigger();
        // Triggering a disabled QAction does nothing, so impossible cases simply move on.
        if (!possible) continue;
        ASSERT_EQ(dock->selectedWidgets().size(), 1u);
        Widget* made = dock->selectedWidgets().front();
        EXPECT_EQ(made->typeName(), c.type);
        EXPECT_EQ(made->parent, at(c.parent));
        EXPECT_EQ(children(c.parent).size(), before.size() + 1);
        expectModelMatches();
        // Undo removes the added widget, so each case starts from the same tree.
        win->slotEditUndo();
        EXPECT_EQ(children(c.parent), before);
    }
    // a graph comes with its axes; a clashing name gives way to an automatic one
    dock->selectWidget(at("/page1"));
    // Asking for graph1 on a page that already has one yields graph2; with true as second argument
    // the graph gets its x and y axes, with false it has no children.
    Widget* g = dock->makeWidget("graph", true, "graph1");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->name, "graph2");
    EXPECT_EQ(g->childnames(), QStringList({"x", "y"}));
    EXPECT_EQ(dock->makeWidget("graph", false)->childCount(), 0);
    // the axis drop-down follows the plain axis action
    dock->selectWidget(at("/page1"));
    // The axis drop-down is disabled on a page and enabled on a graph, like the plain axis action.
    EXPECT_FALSE(act("add.axismenu")->isEnabled());
    dock->selectWidget(at("/page1/graph1"));
    EXPECT_TRUE(act("add.axismenu")->isEnabled());
    EXPECT_TRUE(act("add.xy")->isVisible());
    EXPECT_FALSE(act("add.nonorthpoint")->isVisible());
}

TEST_F(TreeEdit, MoveHideShowAndDeleteAreUndoable) {
    dock->selectWidget(at("/page1"));
    // The new graph is appended after graph1 and selected, which the move below relies on.
    Widget* g2 = dock->makeWidget("graph");
    ASSERT_EQ(children("/page1"), QStringList({"graph1", "graph2"}));

    // Move up swaps the selected graph2 with graph1 and the selection stays on the moved widget.
    act("edit.moveup")->trigger();
    EXPECT_EQ(children("/page1"), QStringList({"graph2", "graph1"}));
    EXPECT_EQ(dock->selectedWidgets(), std::vector<Widget*>{g2});
    expectModelMatches();
    win->slotEditUndo();
    EXPECT_EQ(children("/page1"), QStringList({"graph1", "graph2"}));
    dock->selectWidget(at("/page1/graph1"));
    // graph1 moves down past graph2, giving the same order as the move up did.
    act("edit.movedown")->trigger();
    EXPECT_EQ(children("/page1"), QStringList({"graph2", "graph1"}));
    win->slotEditUndo();
    expectModelMatches();

    // hide and show act on every selected widget that can hide
    dock->selectWidget(at("/page1/graph1"));
    // The "add" mode extends the selection, so both graphs are hidden together in one step.
    dock->selectWidget(g2, "add");
    EXPECT_TRUE(act("edit.hide")->isEnabled());
    EXPECT_FALSE(act("edit.show")->isEnabled());
    act("edit.hide")->trigger();
    EXPECT_TRUE(at("/page1/graph1")->isHidden());
    EXPECT_TRUE(g2->isHidden());
    // Once both are hidden, show becomes enabled and hide disabled.
    EXPECT_TRUE(act("edit.show")->isEnabled());
    EXPECT_FALSE(act("edit.hide")->isEnabled());
    EXPECT_EQ(doc->undoHistory().back()->descr(), "hide widget(s)");
    act("edit.show")->trigger();
    EXPECT_FALSE(g2->isHidden());
    // Two undos revert the show and then the hide, leaving graph1 visible again.
    win->slotEditUndo();
    win->slotEditUndo();
    EXPECT_FALSE(at("/page1/graph1")->isHidden());

    // deleting selects what now stands where the first deleted widget stood
    dock->selectWidget(at("/page1/graph1/y"));
    dock->selectWidget(at("/page1/graph1/x"), "add");
    act("edit.delete")->trigger();
    // With both axes gone graph1 is empty, and the selection moves on to graph2, the row that now
    // follows it.
    EXPECT_EQ(children("/page1/graph1"), QStringList());
    EXPECT_EQ(selectedPaths(), QStringList{"/page1/graph2"});
    expectModelMatches();
    win->slotEditUndo();
    EXPECT_EQ(children("/page1/graph1"), QStringList({"x", "y"}));
    expectModelMatches();
    // the last widget of the tree: its predecessor takes the selection
    dock->selectWidget(at("/page1/graph2/y"));
    act("edit.delete")->trigger();
    // x is the predecessor of y, the last row of the tree.
    EXPECT_EQ(selectedPaths(), QStringList{"/page1/graph2/x"});

    // the root cannot be cut, copied, deleted, moved or renamed
    dock->selectWidget(doc->basewidget());
    for (const char* k : {"edit.cut", "edit.copy", "edit.delete", "edit.moveup", "edit.movedown",
                          "edit.rename"})
        EXPECT_FALSE(act(k)->isEnabled()) << k;
    // The disabled delete does nothing: the root still has its one page.
    act("edit.delete")->trigger();
    EXPECT_EQ(doc->basewidget()->childCount(), 1);
}

TEST_F(TreeEdit, SelectionIsAnnouncedInOrderAndTurnsThePage) {
    dock->selectWidget(at("/page1"));
    Widget* g2 = dock->makeWidget("graph");
    Widget* g1 = at("/page1/graph1");
    ASSERT_EQ(dock->selectedWidgets(), std::vector<Widget*>{g2}); // the new graph
    // The spy records each widgetsSelected announcement from here on.
    QSignalSpy spy(dock, &TreeEditDock::widgetsSelected);
    // The "add" mode appends g1 after g2, so the announced list follows selection order, not tree
    // order.
    dock->selectWidget(g1, "add");
    ASSERT_EQ(spy.count(), 1);
    const auto last = spy.last().at(0).value<std::vector<Widget*>>();
    EXPECT_EQ(last, (std::vector<Widget*>{g2, g1}));
    EXPECT_EQ(win->selectedWidgets(), (std::vector<Widget*>{g2, g1}));
    // The "toggle" mode removes g2, which was already selected.
    dock->selectWidget(g2, "toggle");
    EXPECT_EQ(win->selectedWidgets(), std::vector<Widget*>{g1});

    // a click on the page selects through the tree
    Q_EMIT win->plot()->sigWidgetClicked(g2, QStringLiteral("add"));
    // The click's "add" puts g2 after g1, the reverse of the tree's order.
    EXPECT_EQ(win->selectedWidgets(), (std::vector<Widget*>{g1, g2}));

    dock->selectWidget(doc->basewidget());
    QSignalSpy pages(dock, &TreeEditDock::sigPageChanged);
    // The new page is selected, so sigPageChanged fires once with its zero-based index 1 and the
    // plot shows that page; selecting x on the first page sends 0.
    Widget* page2 = dock->makeWidget("page"); // and selects it
    ASSERT_EQ(dock->selectedWidgets(), std::vector<Widget*>{page2});
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.at(0).at(0).toInt(), 1);
    EXPECT_EQ(win->plot()->getPageNumber(), 1);
    dock->selectWidget(at("/page1/graph1/x"));
    EXPECT_EQ(pages.last().at(0).toInt(), 0);

    // with nothing selected, the root is
    dock->view()->selectionModel()->clearSelection();
    EXPECT_TRUE(win->selectedWidgets().empty());
    // With the selection empty, this call selects the root.
    dock->checkWidgetSelected();
    EXPECT_EQ(selectedPaths(), QStringList{"/"});
    // as after undoing the addition of the selected widget
    dock->makeWidget("page");
    // The page is named page3 because page2 already exists; undoing its addition leaves nothing
    // selected and the root takes the selection.
    EXPECT_EQ(selectedPaths(), QStringList{"/page3"});
    act("edit.undo")->trigger();
    EXPECT_EQ(selectedPaths(), QStringList{"/"});
}

TEST_F(TreeEdit, SelectSubmenuAddsMatchingWidgets) {
    dock->selectWidget(at("/page1"));
    dock->makeWidget("graph");
    dock->selectWidget(at("/page1/graph1/x"));
    QMenu menu;
    // Entries are built for the selected axis x: all of its type, its siblings of that type, that
    // type and name, that name anywhere, and that name on its page.
    dock->buildSelectMenu(&menu);
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << a->text();
    EXPECT_EQ(texts, QStringList({"All 'axis' widgets", "Siblings of 'x' with type 'axis'",
                                  "All 'axis' widgets called 'x'", "All widgets called 'x'",
                                  "All widgets called 'x' on page 'page1'"}));
    struct Case {
        int entry;
        QStringList selected;
    };
    // With the second graph there are four axes; each entry, triggered with x selected, adds its
    // matches while x stays first, and the rest is compared after sorting.
    const Case cases[] = {
        {0, {"/page1/graph1/x", "/page1/graph1/y", "/page1/graph2/x", "/page1/graph2/y"}},
        {1, {"/page1/graph1/x", "/page1/graph1/y"}},
        {2, {"/page1/graph1/x", "/page1/graph2/x"}},
        {3, {"/page1/graph1/x", "/page1/graph2/x"}},
        {4, {"/page1/graph1/x", "/page1/graph2/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        dock->selectWidget(at("/page1/graph1/x"));
        menu.actions().at(c.entry)->trigger();
        QStringList got = selectedPaths();
        EXPECT_EQ(got.first(), "/page1/graph1/x");
        got.sort();
        EXPECT_EQ(got, c.selected);
    }
    // a page has no page entry of its own
    dock->selectWidget(at("/page1"));
    // The same menu is filled again; a count of 4 rather than 9 shows the earlier entries were
    // replaced, not appended to.
    dock->buildSelectMenu(&menu);
    EXPECT_EQ(menu.actions().size(), 4);
}

TEST_F(TreeEdit, ModelFollowsCommandsKeepingExpansionAndSelection) {
    QTreeView* view = dock->view();
    dock->selectWidget(at("/page1/graph1/x"));
    const QModelIndex graphidx = model->widgetIndex(at("/page1/graph1"));
    // Collapsing and expanding gives graph1 an explicit expanded state, which must survive the
    // rename below.
    view->collapse(graphidx);
    view->expand(graphidx);
    Widget* x = at("/page1/graph1/x");

    // Each step changes the tree through the console; after each, the model must match the
    // document and the selection must stay on x, even when x's graph is renamed.
    const QStringList steps = {
        "Add('graph', name='g2', autoadd=True)",
        "Rename('/page1/graph1', 'first')",
        "Add('xy', name='pts', widget='/page1/g2')",
        "Set('/page1/g2/hide', True)",
        "Remove('/page1/g2/y')",
    };
    // Makes page1 the current widget, so the Add without widget= in the steps lands there.
    command("To('/page1')");
    for (const QString& s : steps) {
        SCOPED_TRACE(s.toStdString());
        command(s);
        expectModelMatches();
        EXPECT_EQ(dock->selectedWidgets(), std::vector<Widget*>{x});
    }
    EXPECT_TRUE(view->isExpanded(model->widgetIndex(at("/page1/first"))));
    // Undoing everything back to the start checks the model after each reverse step.
    while (doc->canUndo()) {
        doc->undoOperation();
        expectModelMatches();
    }
    EXPECT_EQ(children("/page1"), QStringList{"graph1"});

    // moves between parents and across levels, several in one operation
    command("Add('graph', name='g2')");
    // Moves between parents and a deletion are wrapped in one OperationMultiple, so the model must
    // handle several structural changes in one apply and in one undo.
    std::vector<std::unique_ptr<Operation>> ops;
    ops.push_back(std::make_unique<OperationWidgetMove>("/page1/graph1/x", "/page1/g2", 0));
    ops.push_back(std::make_unique<OperationWidgetMove>("/page1/g2/y", "/page1/graph1", -1));
    ops.push_back(std::make_unique<OperationWidgetsDelete>(QStringList{"/page1/g2/x"}));
    doc->applyOperation(std::make_unique<OperationMultiple>(std::move(ops), "mix"));
    expectModelMatches();
    doc->undoOperation();
    expectModelMatches();

    // a wiped document starts the tree again and selects the root
    doc->wipe();
    expectModelMatches();
    EXPECT_EQ(selectedPaths(), QStringList{"/"});
    doc->makeDefaultDoc();
    expectModelMatches();
}

TEST_F(TreeEdit, DragWithinTheTreeMovesAndRefusesBadParents) {
    command("To('/page1')");
    command("Add('graph', name='g2')");
    command("Add('xy', name='pts', widget='/page1/graph1')");
    Widget* pts = at("/page1/graph1/pts");
    // Builds drag data from model rows; mimeData hands back a new object owned by the caller,
    // hence the unique_ptr.
    const auto drag = [&](const std::vector<const char*>& paths) {
        QModelIndexList rows;
        for (const char* p : paths)
            rows << model->widgetIndex(at(p));
        return std::unique_ptr<QMimeData>(model->mimeData(rows));
    };
    // onto a page: an XY plotter may not go there
    auto mime = drag({"/page1/graph1/pts"});
    const QModelIndex page = model->widgetIndex(at("/page1"));
    // Both the check and the drop itself refuse to put a plotter onto a page.
    EXPECT_FALSE(model->canDropMimeData(mime.get(), Qt::MoveAction, -1, 0, page));
    EXPECT_FALSE(model->dropMimeData(mime.get(), Qt::MoveAction, -1, 0, page));
    // a graph into its own axis's place is refused too
    auto gmime = drag({"/page1/graph1"});
    EXPECT_FALSE(model->dropMimeData(gmime.get(), Qt::MoveAction, -1, 0,
                                     model->widgetIndex(at("/page1/graph1"))));
    // onto another graph, at row 1
    const QModelIndex g2 = model->widgetIndex(at("/page1/g2"));
    // Row 1 puts pts between g2's x and y, and the model reports the drop as an internal move.
    EXPECT_TRUE(model->dropMimeData(mime.get(), Qt::MoveAction, 1, 0, g2));
    EXPECT_TRUE(model->takeInternalMove());
    EXPECT_EQ(children("/page1/g2"), QStringList({"x", "pts", "y"}));
    EXPECT_EQ(pts->parent, at("/page1/g2"));
    expectModelMatches();
    doc->undoOperation();
    EXPECT_EQ(pts->parent, at("/page1/graph1"));
    // two axes to the end of the other graph: clashing names are renamed
    auto axes = drag({"/page1/graph1/x", "/page1/graph1/y"});
    // g2 already has x and y, so the dragged axes are renamed and g2 ends with four children.
    EXPECT_TRUE(model->dropMimeData(axes.get(), Qt::MoveAction, -1, 0, g2));
    EXPECT_EQ(children("/page1/g2").size(), 4);
    EXPECT_EQ(children("/page1/graph1"), QStringList{"pts"});
    expectModelMatches();
    // a copy goes through the clipboard code: one operation, undone as one
    EXPECT_TRUE(model->dropMimeData(mime.get(), Qt::CopyAction, -1, 0, g2));
    EXPECT_EQ(children("/page1/g2").size(), 5);
    EXPECT_EQ(children("/page1/graph1"), QStringList{"pts"});
    doc->undoOperation();
    EXPECT_EQ(children("/page1/g2").size(), 4);
    QMimeData foreign;
    // Malformed data under the internal MIME type is refused without changing the tree.
    foreign.setData(WidgetTreeModel::internalMimeType, "garbage\xff\x00\x01");
    EXPECT_FALSE(model->dropMimeData(&foreign, Qt::MoveAction, -1, 0, g2));
    // a drag from another window's tree names paths there, not here
    QMimeData other;
    // A token that does not belong to this model makes the drop fail, though the path exists here.
    other.setData(WidgetTreeModel::internalMimeType,
                  R"({"token": "another tree", "paths": ["/page1/graph1/pts"]})");
    EXPECT_FALSE(model->dropMimeData(&other, Qt::MoveAction, -1, 0, g2));
    EXPECT_EQ(children("/page1/graph1"), QStringList{"pts"});

    // widgets dragged out into another window leave in one undoable step
    model->removeDragged({"/page1/graph1", "/page1/g2/x", "/page1/gone"});
    EXPECT_EQ(children("/page1"), QStringList{"g2"});
    EXPECT_FALSE(at("/page1/g2")->hasChild("x"));
    EXPECT_EQ(doc->undoHistory().back()->descr(), "remove widget(s)");
    doc->undoOperation();
    EXPECT_EQ(children("/page1"), QStringList({"graph1", "g2"}));
    expectModelMatches();
}

TEST_F(TreeEdit, ClipboardActionsCallTheHooks) {
    std::vector<Widget*> copied;
    int pastes = 0;
    // The dock calls these hooks: copy records the widgets, canPaste allows only the document
    // root, and paste adds a page and returns it, which the dock then selects.
    TreeEditClipboard clip;
    clip.copy = [&](const std::vector<Widget*>& w) { copied = w; };
    clip.canPaste = [](Widget* at) { return at->typeName() == "document"; };
    clip.paste = [&](Widget* at) -> Widget* {
        ++pastes;
        doc->applyOperation(std::make_unique<OperationWidgetAdd>(at->path(), "page"));
        return at->child(at->childCount() - 1);
    };
    dock->setClipboard(clip);

    dock->selectWidget(at("/page1/graph1"));
    // Paste is disabled because canPaste refuses a graph.
    EXPECT_FALSE(act("edit.paste")->isEnabled());
    act("edit.copy")->trigger();
    EXPECT_EQ(copied, std::vector<Widget*>{at("/page1/graph1")});
    // Cut runs the copy hook and removes the graph; one undo brings it back.
    act("edit.cut")->trigger();
    EXPECT_EQ(children("/page1"), QStringList());
    win->slotEditUndo();
    EXPECT_EQ(children("/page1"), QStringList{"graph1"});

    // the root takes a pasted page
    dock->selectWidget(doc->basewidget());
    EXPECT_TRUE(act("edit.paste")->isEnabled());
    act("edit.paste")->trigger();
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(selectedPaths(), QStringList{"/page2"});
}

} // namespace

namespace {

// Through the Edit actions of two windows: a graph copied in one and pasted
// onto the page of the other arrives with the same save text; a cut is one
// undo step; a refused paste leaves the document and its history alone.
TEST_F(TreeEdit, CopyCutAndPasteBetweenWindowsThroughTheEditActions) {
    command("Set('/page1/graph1/x/label', 'time')");
    command("Add('xy', widget='/page1/graph1', name='pts', marker='square')");
    Widget* graph = at("/page1/graph1");
    // The save text is read before copying, so the pasted widget can be compared with it.
    const QString text = graph->getSaveText();
    dock->selectWidget(graph, QStringLiteral("new"));
    act("edit.copy")->trigger();

    // A second window with its own document, edited through its own actions.
    MainWindow* other = MainWindow::CreateWindow();
    Document* odoc = other->document();
    command("Add('page', name='other')");  // keeps this window's tree busy meanwhile
    Widget* opage = odoc->resolveWidgetPath(nullptr, QStringLiteral("/page1"));
    other->treeedit()->selectWidget(opage, QStringLiteral("new"));
    const auto before = odoc->undoHistory().size();
    other->oxactions.value(QStringLiteral("edit.paste"))->trigger();
    // The paste adds exactly one undo step to the other document.
    ASSERT_EQ(odoc->undoHistory().size(), before + 1);
    // the page already has a graph1: the copy is renamed, its content equal
    const QStringList kids = opage->childnames();
    ASSERT_EQ(kids.size(), 2);
    // The pasted graph is appended after the existing graph1, so it is the last child.
    Widget* pasted = odoc->resolveWidgetPath(nullptr, QStringLiteral("/page1/") + kids.last());
    EXPECT_EQ(pasted->getSaveText(), text);

    // cut: copy and removal in one step, undone as one
    dock->selectWidget(graph, QStringLiteral("new"));
    // The copy and removal of the cut must add just one history entry.
    const auto steps = doc->undoHistory().size();
    act("edit.cut")->trigger();
    EXPECT_FALSE(at("/page1")->hasChild("graph1"));
    EXPECT_EQ(doc->undoHistory().size(), steps + 1);
    doc->undoOperation();
    EXPECT_TRUE(at("/page1")->hasChild("graph1"));

    // text from elsewhere that is not a widget list pastes nothing
    auto* hostile = new QMimeData;
    hostile->setData(QStringLiteral("text/x-vnd.orlix-widget-3"),
                     "1\ngraph\n'g'\n'/g'\n1\n__import__('os').system('touch /tmp/pwned')\n");
    QApplication::clipboard()->setMimeData(hostile);
    const QString saved = odoc->basewidget()->getSaveText();
    const auto ohist = odoc->undoHistory().size();
    other->oxactions.value(QStringLiteral("edit.paste"))->trigger();
    // The refused paste leaves both the save text and the undo history of the other document as
    // they were.
    EXPECT_EQ(odoc->basewidget()->getSaveText(), saved);
    EXPECT_EQ(odoc->undoHistory().size(), ohist);
}

} // namespace

namespace {

// Copy as Image puts the shown page on the clipboard as SVG and as a bitmap
// of the page's size at 96 dpi, with the plot drawn in it.
TEST_F(TreeEdit, CopyAsImagePutsThePageAsSvgAndBitmap) {
    command("SetData('ix', [0, 1, 2, 3])");
    command("Add('xy', widget='/page1/graph1', name='pts', xData='ix', yData='ix')");
    // The clipboard is cleared first, so the checks only see what the action put there.
    QApplication::clipboard()->clear();
    act("edit.copy_as_image")->trigger();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    const QByteArray svg = mime->data(QStringLiteral("image/svg+xml"));
    EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
    EXPECT_TRUE(svg.contains("<path")) << "the page's drawing is missing";
    const QImage img = qvariant_cast<QImage>(mime->imageData());
    ASSERT_FALSE(img.isNull());
    // The bitmap must match page 0's size at 96 dpi, rounded by toSize.
    const QSizeF page = doc->pageSize(0, 96, 1.0, false);
    EXPECT_EQ(img.size(), page.toSize());
    // something besides the white background was drawn
    int ink = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            ink += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(ink, 50);
}

} // namespace
