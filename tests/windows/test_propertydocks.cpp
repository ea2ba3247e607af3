// The Properties and Formatting docks follow the main window's selection,
// keep the formatting tab across selections, and edit the document.
#include "testsupport.h"

#include "document/document.h"
#include "document/widget.h"
#include "qtwidgets/propertylist.h"
#include "qtwidgets/settingcontrol.h"
#include "windows/consolewindow.h"
#include "windows/mainwindow.h"
#include "windows/propertydocks.h"

#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace qtwidgets;

namespace {

// Each test gets a fresh main window whose default document is extended through the console with
// two XY plotters a and b in graph1, a grid grid1 on page1 and a graph g inside that grid; the
// tests rely on these paths.
class PropertyDocks : public ::testing::Test {
protected:
    void SetUp() override {
        w = MainWindow::CreateWindow();
        for (const char* line : {"Add('xy', widget='/page1/graph1', name='a')",
                                 "Add('xy', widget='/page1/graph1', name='b')",
                                 "Add('grid', widget='/page1', name='grid1')",
                                 "Add('graph', widget='/page1/grid1', name='g')"})
            w->console()->enterLine(QString::fromUtf8(line));
    }
    // The document is marked unmodified before close() so the close sees no unsaved changes;
    // processing events and then DeferredDelete destroys objects scheduled with deleteLater before
    // the next test builds a window.
    void TearDown() override {
        w->document()->setModified(false);
        w->close();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Both lookups start from the document root; get dereferences the resolved setting, so its
    // path must name an existing setting such as /page1/graph1/a/marker.
    Widget* widget(const QString& path) {
        return w->document()->resolveWidgetPath(nullptr, path);
    }
    Value get(const QString& path) {
        return w->document()->resolveSettingPath(nullptr, path)->get();
    }
    // The same flush as in TearDown, run at the end of tests whose selection changes have rebuilt
    // the docks' views.
    void settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    MainWindow* w = nullptr;
};

} // namespace

TEST_F(PropertyDocks, DocksFollowTheSelectionAndKeepTheTab) {
    PropertiesDock* props = w->findChild<PropertiesDock*>(QStringLiteral("orlixpropertiesdock"));
    FormatDock* format = w->findChild<FormatDock*>(QStringLiteral("orlixformattingdock"));
    ASSERT_TRUE(props && format);
    EXPECT_EQ(props->windowTitle(), QStringLiteral("Properties - Orlix"));
    EXPECT_EQ(format->windowTitle(), QStringLiteral("Formatting - Orlix"));

    Widget* a = widget("/page1/graph1/a");
    // One selected plotter gives a proxy over exactly that widget and a property list with an
    // xData row.
    w->setSelectedWidgets({a});
    ASSERT_NE(props->proxy(), nullptr);
    EXPECT_EQ(props->proxy()->widgets(), std::vector<Widget*>{a});
    EXPECT_NE(props->list()->label(QStringLiteral("xData")), nullptr);
    ASSERT_NE(format->tabs(), nullptr);
    const int xytabs = format->tabs()->count();
    // At least four tabs are needed so that index 3 exists for the carry-over check below.
    ASSERT_GT(xytabs, 3);

    // the tab index survives a new selection, clamped to the tabs there are
    format->tabs()->setCurrentIndex(3);
    w->setSelectedWidgets({widget("/page1/graph1/b")});
    ASSERT_NE(format->tabs(), nullptr);
    EXPECT_EQ(format->tabs()->currentIndex(), 3);
    // The last XY tab index is beyond what a page has, so selecting the page must clamp it to
    // pagetabs - 1.
    format->tabs()->setCurrentIndex(xytabs - 1);
    Widget* page = widget("/page1");
    w->setSelectedWidgets({page});
    const int pagetabs = format->tabs()->count();
    ASSERT_LT(pagetabs, xytabs);
    EXPECT_EQ(format->tabs()->currentIndex(), pagetabs - 1);

    // View > Windows shows and hides them
    for (QDockWidget* dock : {static_cast<QDockWidget*>(props), static_cast<QDockWidget*>(format)}) {
        // Each toggle is looked up by key in the window's action map and triggered twice, so both
        // docks end visible as they started.
        QAction* toggle = w->oxactions.value(dock == props ? QStringLiteral("view.props")
                                                           : QStringLiteral("view.format"));
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(w->menus.value(QStringLiteral("view.viewwindows"))->actions().contains(toggle));
        EXPECT_TRUE(dock->isVisible());
        toggle->trigger();
        EXPECT_FALSE(dock->isVisible());
        toggle->trigger();
        EXPECT_TRUE(dock->isVisible());
    }

    // several widgets: a multi proxy; none: empty docks
    w->setSelectedWidgets({a, widget("/page1/graph1/b")});
    EXPECT_EQ(props->proxy()->widgets().size(), 2u);
    w->setSelectedWidgets({});
    // With nothing selected the docks drop their proxy, property rows and tab widget rather than
    // keeping those of the last selection.
    EXPECT_EQ(props->proxy(), nullptr);
    EXPECT_EQ(props->list()->label(QStringLiteral("xData")), nullptr);
    EXPECT_EQ(format->tabs(), nullptr);
    settle();
}

TEST_F(PropertyDocks, EditsActionsAndWidgetsThatGoAway) {
    PropertiesDock* props = w->propertiesDock();
    FormatDock* format = w->formatDock();
    Document* doc = w->document();

    // a formatting control edits the selected plotters in one step
    w->setSelectedWidgets({widget("/page1/graph1/a"), widget("/page1/graph1/b")});
    format->tabs()->setCurrentIndex(0);
    SettingControl* marker = format->tabs()->tabList(0)->control(QStringLiteral("marker"));
    ASSERT_NE(marker, nullptr);
    auto* combo = qobject_cast<QComboBox*>(marker->editor());
    const int i = combo->findText(QStringLiteral("square"));
    ASSERT_GE(i, 0);
    combo->setCurrentIndex(i);
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to make the
    // control apply the choice as a user pick would.
    Q_EMIT combo->activated(i);
    EXPECT_EQ(get("/page1/graph1/a/marker"), Value("square"));
    EXPECT_EQ(get("/page1/graph1/b/marker"), Value("square"));
    // One undo restores both markers to circle, showing that the edit of the two plotters formed a
    // single undo step.
    w->slotEditUndo();
    EXPECT_EQ(get("/page1/graph1/a/marker"), Value("circle"));
    EXPECT_EQ(get("/page1/graph1/b/marker"), Value("circle"));

    // an action runs through the console as one step
    w->setSelectedWidgets({widget("/page1/grid1")});
    QPushButton* zero = props->list()->actionButton(QStringLiteral("zeroMargins"));
    ASSERT_NE(zero, nullptr);
    zero->click();
    // The action is offered on the grid, yet its effect is read from graph g inside it.
    EXPECT_EQ(get("/page1/grid1/g/leftMargin"), Value("0cm"));

    // a renamed widget stays shown; a deleted one leaves the docks
    Widget* b = widget("/page1/graph1/b");
    w->setSelectedWidgets({widget("/page1/graph1/a"), b});
    // A rename keeps the same widget object, so the proxy still holds two widgets.
    w->console()->enterLine(QStringLiteral("Rename('/page1/graph1/b', 'bb')"));
    ASSERT_NE(props->proxy(), nullptr);
    EXPECT_EQ(props->proxy()->widgets().size(), 2u);
    // After the removal both docks keep b alone and the formatting tabs are rebuilt rather than
    // cleared.
    w->console()->enterLine(QStringLiteral("Remove('/page1/graph1/a')"));
    ASSERT_NE(props->proxy(), nullptr);
    EXPECT_EQ(props->proxy()->widgets(), std::vector<Widget*>{b});
    EXPECT_EQ(format->proxy()->widgets(), std::vector<Widget*>{b});
    EXPECT_NE(format->tabs(), nullptr);
    // the rebuilt views work on what is left
    SettingControl* bmarker = format->tabs()->tabList(0)->control(QStringLiteral("marker"));
    ASSERT_NE(bmarker, nullptr);
    // Undoing the removal brings a back into the document, but the selection stays on b alone.
    doc->undoOperation(); // the removal
    settle();
    EXPECT_EQ(props->proxy()->widgets(), std::vector<Widget*>{b});

    // the eye in the title of the main formatting tab hides the widget
    w->setSelectedWidgets({b});
    VisibilityButton* eye = format->tabs()->tabList(0)->visibilityButton();
    ASSERT_NE(eye, nullptr);
    // The tooltip follows the widget's hide value: it changes after the click and changes back
    // after undo.
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Visible (click to hide; set hide to True)"));
    eye->click();
    EXPECT_EQ(get(b->path() + QStringLiteral("/hide")), Value(true));
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Hidden (click to show; set hide to False)"));
    w->slotEditUndo();
    EXPECT_EQ(get(b->path() + QStringLiteral("/hide")), Value(false));
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Visible (click to hide; set hide to True)"));

    // a wiped document leaves nothing to show
    doc->wipe();
    EXPECT_EQ(props->proxy(), nullptr);
    EXPECT_EQ(format->tabs(), nullptr);
    settle();
}
