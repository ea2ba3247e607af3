// Dragging the handles of selected widgets on the plot window, the picker's
// keys, waiting for a click, and the zoom drop-down.
#include "testsupport.h"
#include "windowtesting.h"

#include "document/document.h"
#include "document/painthelper.h"
#include "document/widget.h"
#include "scripting/commandinterpreter.h"
#include "setting/preferences.h"
#include "widgets/key.h"
#include "windows/consolewindow.h"
#include "windows/controlitems.h"
#include "windows/mainwindow.h"
#include "windows/plotwindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Each test gets a fresh main window and its plot view, and the helpers drive them the way a user
// would: commands typed into the console, mouse events sent through the view, and settings read
// back through the interpreter.
class ControlItemsTest : public ::testing::Test {
protected:
    // The assertion means every test begins with a page drawn for the current document, so its
    // geometry and control items can be trusted from the first step.
    void SetUp() override {
        w = MainWindow::CreateWindow();
        plot = w->plot();
        ASSERT_TRUE(settled());
    }
    void TearDown() override {
        closeAllWindows();
    }

    // the page drawn for the document as it is now, and shown
    bool settled() {
        // waitFor polls the lambda, and each poll calls checkPlotUpdate so the plot can pick up
        // document changes. The page counts as settled only when a paint helper exists, no render
        // jobs are pending and that helper was drawn from the window's own document.
        return waitFor([&] {
            plot->checkPlotUpdate();
            return plot->painthelper() && plot->pendingJobs() == 0 &&
                   plot->painthelper()->document == w->document();
        });
    }
    // Used mainly with Get(...) to read a setting back as a Value, bypassing the console.
    Value run(const QString& expr) { return w->interpreter()->evaluate(expr); }
    // Commands go through the console as if typed, so they follow the same path as user input.
    void enter(const QString& line) { w->console()->enterLine(line); }
    Widget* widget(const QString& path) {
        // A null base makes the path resolve from the document root. An unknown path gives
        // whatever resolveWidgetPath returns for it.
        return w->document()->resolveWidgetPath(nullptr, path);
    }
    // the scene items of the widget's control items, once it is selected
    QList<QGraphicsItem*> select(const QString& path) {
        // EXPECT rather than ASSERT keeps the test going with the path in the message; callers
        // then check that the item list is not empty.
        Widget* wd = widget(path);
        EXPECT_TRUE(wd) << path.toStdString();
        // Selecting replaces the current selection, and controlItems then holds the handles built
        // for this one widget.
        plot->selectedWidgets({wd});
        return plot->controlItems();
    }
    // a drag with the mouse through the view, as the user makes it
    void drag(const QPointF& from, const QPointF& to) {
        // Two moves, one halfway and one at the end, so the item sees a drag in progress before
        // the release. The release carries no held buttons because the button has just been let
        // go.
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    void send(QEvent::Type type, const QPointF& scenepos, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = {}) {
        // mapFromScene rounds to whole view pixels, so a press can land up to half a pixel from
        // the scene point asked for; some checks below allow for that.
        const QPoint local = plot->mapFromScene(scenepos);
        const QPointF global = plot->viewport()->mapToGlobal(local);
        // The acting button is always the left one; only the set of held buttons changes between
        // press, move and release.
        QMouseEvent ev(type, local, local, global, Qt::LeftButton, buttons, mods);
        // Sent synchronously to the viewport, where QGraphicsView receives mouse input, so the
        // scene has handled the event before send returns.
        QCoreApplication::sendEvent(plot->viewport(), &ev);
    }
    QString undoText() {
        // The undo action's text is refreshed first; otherwise it could still name an earlier
        // operation.
        w->updateEditMenu();
        return w->oxactions["edit.undo"]->text();
    }
    // centimetres in a distance text such as "2.5cm"
    static double cm(const Value& v) {
        // For "2.5cm", chopped(2) leaves "2.5" and the result is 2.5.
        const QString s = v.toStr();
        EXPECT_TRUE(s.endsWith("cm")) << s.toStdString();
        return s.chopped(2).toDouble();
    }
    // The vertical dpi is used for both directions; at 96 dpi this gives 96 / 2.54 ≈ 37.8 pixels
    // per centimetre.
    double pixelsPerCm() const { return plot->painthelper()->dpi.y() / 2.54; }

    MainWindow* w = nullptr;
    PlotWindow* plot = nullptr;
};

// Returns the first item whose dynamic type is T, or null if there is none; callers either assert
// on it or rely on the widget type always giving one.
template <class T> T* firstOf(const QList<QGraphicsItem*>& items) {
    for (QGraphicsItem* i : items)
        if (auto* t = dynamic_cast<T*>(i)) return t;
    return nullptr;
}

// Each drag ends in one operation with the expected settings, and one undo
// brings all of them back.
TEST_F(ControlItemsTest, DragsBecomeOneUndoableOperation) {
    // A key needs a plotter with key text to show anything. The line runs from (0.2, 0.3) to (0.6,
    // 0.7) in graph fractions, and the label sits at the graph's centre.
    enter("To('/page1/graph1'); Add('xy', key='points'); Add('key'); Add('line', name='ln', mode='point-to-point', "
          "xPos=[0.2], yPos=[0.3], xPos2=[0.6], yPos2=[0.7]); Add('rect', name='box'); "
          "Add('label', name='lab', label='here', xPos=[0.5], yPos=[0.5])");
    // Margins of left 2, right 1, top 1 and bottom 2 cm are the starting values the margin cases
    // compute from.
    enter("Set('/page1/graph1/leftMargin', '2cm'); Set('/page1/graph1/rightMargin', '1cm')");
    enter("Set('/page1/graph1/topMargin', '1cm'); Set('/page1/graph1/bottomMargin', '2cm')");
    ASSERT_TRUE(settled());

    // One case per kind of handle: which widget to select, which settings the single undo must
    // restore, how to place the drag, the undo text expected, and how to check the new values.
    struct Case {
        const char* name;
        QString widget;
        QStringList settings; // snapshot for the undo check
        // the drag: from and to in scene coordinates, given the items
        // from and to in scene coordinates, given the items and the graph's
        // box on screen
        std::function<std::pair<QPointF, QPointF>(const QList<QGraphicsItem*>&, const QRectF&)>
            where;
        QString undo;
        // given cgscale and the page drawn before the drag
        std::function<void(double cg, const PaintHelper& before)> check;
    };
    // g ends in a slash, so g.chopped(1) is the graph's own path.
    const QString g = "/page1/graph1/";
    const std::vector<Case> cases{
        {"margin edge moves the box",
         g.chopped(1),
         {g + "leftMargin", g + "rightMargin", g + "topMargin", g + "bottomMargin"},
         [](const QList<QGraphicsItem*>& items, const QRectF&) {
             auto* box = firstOf<MarginBoxItem>(items);
             // An edge of the margin box moves the whole box. A drag of (-20, 30) scene pixels
             // shifts the box 20 pixels left and 30 down, so left and right change by opposite
             // amounts, and so do top and bottom.
             const QLineF top = box->edge(0)->line();
             const QPointF from = top.pointAt(0.3);
             return std::make_pair(from, from + QPointF(-20, 30));
         },
         "Undo resize margins",
         [&](double cg, const PaintHelper&) {
             // d is one scene pixel in centimetres: scene pixels divided by cgscale give page
             // pixels, and those divided by pixelsPerCm give cm.
             const double d = 1 / cg / pixelsPerCm();
             EXPECT_NEAR(cm(run("Get('" + g + "leftMargin')")), 2 - 20 * d, 0.01);
             EXPECT_NEAR(cm(run("Get('" + g + "rightMargin')")), 1 + 20 * d, 0.01);
             EXPECT_NEAR(cm(run("Get('" + g + "topMargin')")), 1 + 30 * d, 0.01);
             EXPECT_NEAR(cm(run("Get('" + g + "bottomMargin')")), 2 - 30 * d, 0.01);
         }},
        {"corner past its opposite swaps corners",
         g.chopped(1),
         {g + "leftMargin", g + "rightMargin", g + "topMargin", g + "bottomMargin"},
         [](const QList<QGraphicsItem*>& items, const QRectF&) {
             auto* box = firstOf<MarginBoxItem>(items);
             // Dragging handle 3 to 20 pixels beyond handle 0 in both directions crosses the
             // opposite corner, so the box flips and the corners change roles.
             const QPointF from = box->handle(3)->scenePos();
             // 20 pixels beyond the top-left corner in both directions
             return std::make_pair(from, box->handle(0)->scenePos() - QPointF(20, 20));
         },
         "Undo resize margins",
         [&](double cg, const PaintHelper&) {
             const double d = 1 / cg / pixelsPerCm();
             // the old top-left corner is now the bottom-right one
             const double pagew = 15, pageh = 15;
             // to the pixel: the press lands on a whole pixel
             EXPECT_NEAR(cm(run("Get('" + g + "leftMargin')")), 2 - 20 * d, 1.5 * d);
             EXPECT_NEAR(cm(run("Get('" + g + "topMargin')")), 1 - 20 * d, 1.5 * d);
             EXPECT_NEAR(cm(run("Get('" + g + "rightMargin')")), pagew - 2, 0.01);
             EXPECT_NEAR(cm(run("Get('" + g + "bottomMargin')")), pageh - 1, 0.01);
         }},
        {"page-size handle",
         "/page1",
         {"/page1/width", "/page1/height"},
         [](const QList<QGraphicsItem*>& items, const QRectF&) {
             auto* box = firstOf<MarginBoxItem>(items);
             // The page's edges do not take the left button, so only its handles can change it.
             EXPECT_FALSE(box->edge(0)->acceptedMouseButtons() & Qt::LeftButton)
                 << "a page does not move";
             const QPointF from = box->handle(3)->scenePos();
             return std::make_pair(from, from + QPointF(-50, 25));
         },
         "Undo change page size",
         [&](double cg, const PaintHelper&) {
             const double d = 1 / cg / pixelsPerCm();
             // A drag of (-50, 25) on handle 3 narrows the page by 50 pixels' worth of cm and
             // makes it 25 pixels' worth taller.
             EXPECT_NEAR(cm(run("Get('/page1/width')")), 15 - 50 * d, 0.01);
             EXPECT_NEAR(cm(run("Get('/page1/height')")), 15 + 25 * d, 0.01);
             // Only /page1's own size changes; the document-wide width stays as it was.
             EXPECT_EQ(run("Get('/width')"), Value("15cm")) << "the document's size stays";
         }},
        {"key box dropped away from the snap points",
         g + "key1",
         {g + "key1/horzPosn", g + "key1/vertPosn", g + "key1/horzManual",
          g + "key1/vertManual"},
         [](const QList<QGraphicsItem*>& items, const QRectF&) {
             // The drag starts at the box's centre and moves 60 left and 70 down, away from any
             // snap point, so the key ends up at a manual position.
             auto* box = firstOf<KeyBoxItem>(items);
             const QPointF from = box->sceneBoundingRect().center();
             return std::make_pair(from, from + QPointF(-60, 70));
         },
         "Undo move key",
         [&](double cg, const PaintHelper& before) {
             // The key's box and graph rectangles are read from the page as drawn before the drag,
             // in page coordinates.
             const auto* k = dynamic_cast<const ControlKey*>(
                 before.getControlGraph(widget(g + "key1"))->front().get());
             ASSERT_TRUE(k);
             // Dividing the scene offset by cg turns it into a page offset.
             const QRectF moved = k->box.translated(-60 / cg, 70 / cg);
             EXPECT_EQ(run("Get('" + g + "key1/horzPosn')"), Value("manual"));
             EXPECT_EQ(run("Get('" + g + "key1/vertPosn')"), Value("manual"));
             // horzManual is the box's left edge as a fraction of the graph's width from its left.
             // vertManual is measured upward, from the graph's bottom to the box's bottom, as a
             // fraction of its height.
             EXPECT_NEAR(run("Get('" + g + "key1/horzManual')").toDouble(),
                         (moved.left() - k->graph.left()) / k->graph.width(), 1e-9);
             EXPECT_NEAR(run("Get('" + g + "key1/vertManual')").toDouble(),
                         (k->graph.bottom() - moved.bottom()) / k->graph.height(), 1e-9);
         }},
        {"line end",
         g + "ln",
         {g + "ln/xPos", g + "ln/yPos", g + "ln/xPos2", g + "ln/yPos2"},
         [](const QList<QGraphicsItem*>& items, const QRectF& gb) {
             // Only the second end moves. A tenth of the graph's width to the right takes xPos2
             // from 0.6 to about 0.7, and the other three coordinates stay as they were.
             auto* line = firstOf<LineItem>(items);
             const QPointF from = line->endHandle(1)->scenePos();
             // right by a tenth of the graph
             return std::make_pair(from, from + QPointF(gb.width() * 0.1, 0));
         },
         "Undo adjust lines",
         [&](double, const PaintHelper&) {
             EXPECT_EQ(run("Get('" + g + "ln/xPos')"), Value::list({0.2}));
             EXPECT_EQ(run("Get('" + g + "ln/yPos2')"), Value::list({0.7}));
             const Value x2 = run("Get('" + g + "ln/xPos2')");
             ASSERT_TRUE(x2.isList());
             EXPECT_NEAR(x2.items().at(0).toDouble(), 0.7, 0.01);
         }},
        {"shape rotated by its handle",
         g + "box",
         {g + "box/xPos", g + "box/yPos", g + "box/width", g + "box/height", g + "box/rotate"},
         [](const QList<QGraphicsItem*>& items, const QRectF&) {
             auto* box = firstOf<ResizableBoxItem>(items);
             // Corners 0 and 2 are diagonal, so their midpoint is the box's centre whether or not
             // it is turned.
             const QPointF centre = (box->corner(0)->scenePos() + box->corner(2)->scenePos()) / 2;
             // The rotator is dropped 80 pixels straight right of the centre, which the check
             // reads as 90 degrees; rotating must leave the width alone.
             return std::make_pair(box->rotator()->scenePos(), centre + QPointF(80, 0));
         },
         "Undo adjust shape",
         [&](double, const PaintHelper&) {
             // straight right of the centre, to the pixel
             const Value r = run("Get('" + g + "box/rotate')");
             ASSERT_TRUE(r.isList());
             EXPECT_NEAR(r.items().at(0).toDouble(), 90, 1.0);
             EXPECT_EQ(run("Get('" + g + "box/width')"), Value::list({0.1}));
         }},
        {"label moved by its cross",
         g + "lab",
         {g + "lab/xPos", g + "lab/yPos"},
         [](const QList<QGraphicsItem*>& items, const QRectF& gb) {
             auto* box = firstOf<MovableBoxItem>(items);
             // The cross moves the label by -0.2 of the graph's width and +0.1 of its height down
             // the screen. The position goes from (0.5, 0.5) to (0.3, 0.4), because y fractions
             // count upward.
             const QPointF from = box->crossHandle()->scenePos();
             return std::make_pair(from, from + QPointF(-gb.width() * 0.2, gb.height() * 0.1));
         },
         "Undo move label",
         [&](double, const PaintHelper&) {
             const Value x = run("Get('" + g + "lab/xPos')"), y = run("Get('" + g + "lab/yPos')");
             ASSERT_TRUE(x.isList() && y.isList());
             EXPECT_NEAR(x.items().at(0).toDouble(), 0.3, 0.01);
             EXPECT_NEAR(y.items().at(0).toDouble(), 0.4, 0.01);
         }},
    };

    // All cases share one document. Each undoes its own change at the end, so every case starts
    // from the same settings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settled());
        std::vector<Value> values;
        for (const QString& s : c.settings)
            values.push_back(run("Get('" + s + "')"));
        const QList<QGraphicsItem*> items = select(c.widget);
        ASSERT_FALSE(items.isEmpty());
        // The helper from before the drag is kept because the checks need the geometry as drawn
        // when the drag was made, not the redrawn page.
        const HelperPtr before = plot->painthelper();
        const double cg = before->cgscale;
        // The graph's bounds are in page coordinates; scaling by cg gives the scene rectangle the
        // where functions expect.
        const QRectF gb = *before->widgetBounds(widget(g.chopped(1)));
        const auto [from, to] = c.where(items, QRectF(gb.topLeft() * cg, gb.size() * cg));
        // The changeset taken before the drag shows when the drag's operation has reached the
        // document.
        const auto changes = w->document()->changeset();
        drag(from, to);
        ASSERT_TRUE(waitFor([&] { return w->document()->changeset() != changes; }));
        EXPECT_EQ(undoText(), c.undo);
        c.check(cg, *before);
        // one step back restores every setting
        w->slotEditUndo();
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(run("Get('" + c.settings[int(i)] + "')"), values[i])
                << c.settings[int(i)].toStdString();
    }
}

// A turned box's corner: the opposite corner stays put, or with Shift the
// centre does; sizes are measured in the box's own frame.
TEST(ResizableBoxItem, CornersResizeInTheBoxFrame) {
    struct Case {
        double angle;
        bool symmetric;
        QPointF to;        // where corner 2 (bottom right, unturned) goes
        QPointF centre;    // afterwards
        QSizeF size;
    };
    // centre (100, 100), 40 x 20; cgscale 2, so scene positions are doubled
    const Case cases[] = {
        {0, false, QPointF(130, 120), QPointF(105, 105), QSizeF(50, 30)},
        {0, true, QPointF(130, 120), QPointF(100, 100), QSizeF(60, 40)},
        // turned a quarter clockwise: the box's right points down the page
        {90, false, QPointF(80, 130), QPointF(95, 105), QSizeF(50, 30)},
        {90, true, QPointF(80, 130), QPointF(100, 100), QSizeF(60, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + (c.symmetric ? " shift" : ""));
        ResizableBoxItem box(nullptr, QPointF(100, 100), QSizeF(40, 20), c.angle, true, 2);
        const QPointF opposite = box.corner(0)->pos();
        box.cornerMoved(2, c.to * 2, c.symmetric);
        EXPECT_NEAR(box.centre().x(), c.centre.x(), 1e-9);
        EXPECT_NEAR(box.centre().y(), c.centre.y(), 1e-9);
        EXPECT_NEAR(box.size().width(), c.size.width(), 1e-9);
        EXPECT_NEAR(box.size().height(), c.size.height(), 1e-9);
        // The dragged corner must land exactly where it was dropped, in scene units.
        EXPECT_NEAR(QLineF(box.corner(2)->pos(), c.to * 2).length(), 0, 1e-9);
        // Only without Shift must the opposite corner stay fixed; with Shift it moves out
        // symmetrically.
        if (!c.symmetric) EXPECT_NEAR(QLineF(box.corner(0)->pos(), opposite).length(), 0, 1e-9);
    }
}

// Dropped on a snap point the key takes that placement; the handle is
// outlined red while it is there.
TEST_F(ControlItemsTest, KeySnapsToPlacements) {
    enter("To('/page1/graph1'); Add('xy', key='points'); Add('key')");
    ASSERT_TRUE(settled());
    Widget* key = widget("/page1/graph1/key1");
    // The snap points are computed from the ControlKey recorded when the page was drawn, so they
    // match the box the handle shows.
    const auto* recorded = plot->painthelper()->getControlGraph(key);
    ASSERT_TRUE(recorded && !recorded->empty());
    const auto* ck = dynamic_cast<const ControlKey*>(recorded->front().get());
    ASSERT_TRUE(ck);
    const double cg = plot->painthelper()->cgscale;
    // the bottom-left placement's corner, 3 pixels off
    QPointF target;
    for (const Key::SnapPoint& p : Key::snapPoints(*ck))
        if (p.horz == "left" && p.vert == "bottom") target = p.topleft;
    auto* box = firstOf<KeyBoxItem>(select("/page1/graph1/key1"));
    ASSERT_TRUE(box);
    const QPointF from = box->sceneBoundingRect().center();
    // The drag moves the box's top-left corner onto the placement's corner in scene units, then
    // misses by (3, -2) pixels; snapping must still catch it.
    const QPointF to = from + (target - ck->box.topLeft()) * cg + QPointF(3, -2);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    // The snapped state and the red outline are checked after the move and before the release,
    // while the drag is still in progress.
    EXPECT_TRUE(box->snapped());
    EXPECT_EQ(box->pen().color(), QColor(Qt::red));
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    // The release starts an operation, and canUndo turning true shows it has arrived.
    ASSERT_TRUE(waitFor([&] { return w->document()->canUndo(); }));
    EXPECT_EQ(run("Get('/page1/graph1/key1/horzPosn')"), Value("left"));
    EXPECT_EQ(run("Get('/page1/graph1/key1/vertPosn')"), Value("bottom"));
}

// Moving the axis line changes its position; a range handle zooms it and a
// double click on one resets that end.
TEST_F(ControlItemsTest, AxisLineMovesZoomsAndResets) {
    // With the x range fixed at 0 to 10, a quarter of the graph's width corresponds to 2.5 along
    // the axis.
    enter("Set('/page1/graph1/x/min', 0.); Set('/page1/graph1/x/max', 10.)");
    ASSERT_TRUE(settled());
    auto* axis = firstOf<AxisLineItem>(select("/page1/graph1/x"));
    ASSERT_TRUE(axis);
    const double cg = plot->painthelper()->cgscale;
    const QRectF gb = *plot->painthelper()->widgetBounds(widget("/page1/graph1"));

    // the lower range handle dragged a quarter of the way in: min 2.5 to
    // the digits a pixel tells apart
    const QPointF r0 = axis->rangeHandle(0)->scenePos();
    drag(r0, r0 + QPointF(gb.width() * 0.25 * cg, 0));
    ASSERT_TRUE(waitFor([&] { return w->document()->canUndo(); }));
    EXPECT_EQ(undoText(), "Undo zoom axis");
    // The 0.06 tolerance covers press positions rounded to a whole pixel; the other end of the
    // range must stay at exactly 10.
    EXPECT_NEAR(run("Get('/page1/graph1/x/min')").toDouble(), 2.5, 0.06);
    EXPECT_EQ(run("Get('/page1/graph1/x/max')"), Value(10.0));

    ASSERT_TRUE(settled());
    // The page has been redrawn, so the control items are fetched again from the new selection.
    axis = firstOf<AxisLineItem>(select("/page1/graph1/x"));
    const QPointF r1 = axis->rangeHandle(1)->scenePos();
    // Press, release, double click, release: the order of events Qt delivers for a real double
    // click.
    send(QEvent::MouseButtonPress, r1, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, r1, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, r1, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, r1, Qt::NoButton);
    // A double click on the upper handle resets max to Auto.
    ASSERT_TRUE(waitFor([&] { return run("Get('/page1/graph1/x/max')") == Value("Auto"); }));
    EXPECT_EQ(undoText(), "Undo reset axis");

    // the line moved up by half the graph: the axis sits in the middle
    ASSERT_TRUE(settled());
    axis = firstOf<AxisLineItem>(select("/page1/graph1/x"));
    // Dragging the middle of the axis line up by half the graph's height puts the axis at 0.5 of
    // the way across; lowerPosition stays at 0.
    const QPointF mid = axis->line()->line().pointAt(0.5);
    drag(mid, mid - QPointF(0, gb.height() * 0.5 * cg));
    ASSERT_TRUE(waitFor([&] { return undoText() == "Undo adjust axis"; }));
    EXPECT_NEAR(run("Get('/page1/graph1/x/otherPosition')").toDouble(), 0.5, 0.01);
    EXPECT_EQ(run("Get('/page1/graph1/x/lowerPosition')"), Value(0.0));
    // Undo is checked right away, without waiting.
    w->slotEditUndo();
    EXPECT_EQ(run("Get('/page1/graph1/x/otherPosition')"), Value(0.0));
}

// Handles are placed at graph position x cgscale and keep their size on
// screen at any zoom.
TEST_F(ControlItemsTest, HandlesKeepTheirScreenSizeWhenZoomed) {
    Widget* graph = widget("/page1/graph1");
    // Each measurement selects the graph again, because the control items are rebuilt for each
    // zoom. It returns handle 3's scene size and position together with the graph's page bounds
    // and cgscale.
    auto measure = [&] {
        plot->selectedWidgets({graph});
        auto* box = firstOf<MarginBoxItem>(plot->controlItems());
        EXPECT_TRUE(box);
        const QRectF b = *plot->painthelper()->widgetBounds(graph);
        return std::make_tuple(box->handle(3)->sceneBoundingRect().size(),
                               box->handle(3)->scenePos(), b, plot->painthelper()->cgscale);
    };
    plot->setZoomFactor(1);
    ASSERT_TRUE(settled());
    const auto [size1, pos1, bounds1, cg1] = measure();
    plot->setZoomFactor(2);
    ASSERT_TRUE(settled());
    const auto [size2, pos2, bounds2, cg2] = measure();
    EXPECT_NEAR(cg2 / cg1, 2, 1e-9);
    // Handles are 10 x 10 scene units at any zoom, and since the view draws scene units at screen
    // size they keep their size on screen. Their positions double with cgscale, to within a pixel,
    // and handle 3 sits on the graph's right edge times cg.
    EXPECT_EQ(size1, QSizeF(10, 10));
    EXPECT_EQ(size2, size1);
    EXPECT_NEAR(pos2.x(), 2 * pos1.x(), 1.0);
    EXPECT_NEAR(pos2.y(), 2 * pos1.y(), 1.0);
    EXPECT_NEAR(pos2.x(), bounds2.right() * cg2, 1e-6);
}

// Up and Down jump between the plotters that answered the pick, to the
// nearest point above or below, keeping the x they started from.
TEST_F(ControlItemsTest, PickerUpAndDownJumpBetweenPlotters) {
    // Plotter a lies along y = 1, b along y = 3, and c around y = 2 with x at 0, 1.1 and 2, so at
    // each x, c lies between a and b.
    enter("SetData('xs', [0, 1, 2, 3]); SetData('ya', [1, 1, 1, 1]); "
          "SetData('yb', [3, 3, 3, 3]); SetData('yc', [2, 2.2, 2.1, 2])");
    enter("Set('/page1/graph1/x/min', -1.); Set('/page1/graph1/x/max', 4.); "
          "Set('/page1/graph1/y/min', 0.); Set('/page1/graph1/y/max', 4.)");
    enter("To('/page1/graph1'); Add('xy', name='a', xData='xs', yData='ya'); "
          "Add('xy', name='b', xData='xs', yData='yb'); Add('xy', name='c', xData=[0, 1.1, 2], "
          "yData='yc')");
    ASSERT_TRUE(settled());
    plot->setClickMode("pick");
    // the scene point of data (1, 1)
    const HelperPtr h = plot->painthelper();
    const QRectF gb = *h->widgetBounds(widget("/page1/graph1"));
    // With x from -1 to 4 and y from 0 to 4, 2/5 of the width gives x = -1 + 5 × 0.4 = 1, and a
    // quarter of the height up from the bottom gives y = 1. That is a's point at index 1.
    const QPointF at(gb.left() + gb.width() * 2 / 5, gb.bottom() - gb.height() / 4);
    plot->doPick(at * h->cgscale);
    ASSERT_TRUE(plot->pickerInfo());
    ASSERT_EQ(plot->pickerInfo()->widget->name, "a");
    // All three plotters answered the pick, so Up and Down have three to move between.
    EXPECT_EQ(plot->pickerWidgets().size(), 3u);

    struct Step {
        Qt::Key key;
        const char* plotter;
        int index;
    };
    // Starting at x = 1, Up goes to c's point at x = 1.1 (index 1) and then to b. A third Up finds
    // nothing above and stays on b. Down retraces the path, and a further Down stays on a.
    for (const Step& s : std::vector<Step>{{Qt::Key_Up, "c", 1},
                                           {Qt::Key_Up, "b", 1},
                                           {Qt::Key_Up, "b", 1}, // nothing above
                                           {Qt::Key_Down, "c", 1},
                                           {Qt::Key_Down, "a", 1},
                                           {Qt::Key_Down, "a", 1}}) {
        SCOPED_TRACE(std::string(s.plotter) + " " + std::to_string(s.key));
        QTest::keyClick(plot, s.key);
        ASSERT_TRUE(plot->pickerInfo());
        EXPECT_EQ(plot->pickerInfo()->widget->name, s.plotter);
        EXPECT_EQ(plot->pickerInfo()->index.index, s.index);
    }
}

// getClick waits for a click and reads the axes of the graph under it.
TEST_F(ControlItemsTest, GetClickReadsTheAxesUnderTheClick) {
    // Axes from 0 to 10 make the expected values easy to read: 0.3 of the width gives x = 3, and a
    // quarter of the height down from the top gives y = 7.5.
    enter("Set('/page1/graph1/x/min', 0.); Set('/page1/graph1/x/max', 10.); "
          "Set('/page1/graph1/y/min', 0.); Set('/page1/graph1/y/max', 10.)");
    enter("To('/page1/graph1'); Add('xy', name='p', xData=[1, 2], yData=[1, 2])");
    ASSERT_TRUE(settled());
    const HelperPtr h = plot->painthelper();
    const QRectF gb = *h->widgetBounds(widget("/page1/graph1"));
    int clicked = 0;
    // Counts clicks that select a widget; a click answered by getClick must not count.
    QObject::connect(plot, &PlotWindow::sigWidgetClicked, plot, [&] { ++clicked; });
    const QPointF inside = QPointF(gb.left() + gb.width() * 0.3, gb.top() + gb.height() * 0.25);

    // The second point, (2, 2) on the page, lies outside the graph, so getClick returns no axis
    // values.
    for (const auto& [where, expected] : std::vector<std::pair<QPointF, std::vector<double>>>{
             {inside, {3.0, 7.5}}, {QPointF(2, 2), {}}}) {
        // The zero-delay timer fires once getClick is waiting and processing events, which lets it
        // send the click. The init-capture copies the point because structured bindings cannot be
        // captured directly before C++20.
        QTimer::singleShot(0, plot, [&, where = where] {
            EXPECT_TRUE(plot->waitingForClick());
            EXPECT_EQ(plot->viewport()->cursor().shape(), Qt::CrossCursor);
            send(QEvent::MouseButtonPress, where * h->cgscale, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, where * h->cgscale, Qt::NoButton);
        });
        const auto got = plot->getClick();
        EXPECT_FALSE(plot->waitingForClick());
        // Once the click is read, the plot leaves the waiting state and returns to select mode.
        EXPECT_EQ(plot->clickMode(), "select");
        ASSERT_EQ(got.size(), expected.size());
        if (expected.empty()) continue;
        EXPECT_EQ(got[0].first, "/page1/graph1/x");
        EXPECT_EQ(got[1].first, "/page1/graph1/y");
        EXPECT_NEAR(got[0].second, expected[0], 0.05);
        EXPECT_NEAR(got[1].second, expected[1], 0.05);
    }
    // the clicks selected nothing
    EXPECT_EQ(clicked, 0);
}

// The zoom drop-down remembers the zoom chosen in it and its button repeats
// it; a new toolbar starts with the remembered one.
TEST_F(ControlItemsTest, ZoomDropDownRemembersTheLastChoice) {
    // The stored choice starts at zoom in, so choosing zoom out shows whether the remembered
    // choice follows the menu.
    settingdb().set("menugrp_view.zoommenu", "view.zoomin");
    ASSERT_TRUE(plot->zoomButton());
    QMenu* menu = plot->zoomMenu();
    auto entry = [&](const QString& key) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->data().toString() == key) return a;
        return nullptr;
    };
    ASSERT_TRUE(entry("view.zoomout"));
    plot->setZoomFactor(1);
    entry("view.zoomout")->trigger();
    // Zoom out from 1 gives 1/√2. Clicking the button repeats the remembered action and halves the
    // zoom to 0.5.
    EXPECT_NEAR(plot->zoomFactor(), 1 / std::sqrt(2.0), 1e-9);
    EXPECT_EQ(settingdb().get("menugrp_view.zoommenu", QString()), Value("view.zoomout"));
    EXPECT_EQ(plot->zoomButton()->defaultAction(), entry("view.zoomout"));
    plot->zoomButton()->click();
    EXPECT_NEAR(plot->zoomFactor(), 0.5, 1e-9);
    // the same action from elsewhere is no choice in the drop-down
    plot->actions["view.zoom11"]->trigger();
    EXPECT_EQ(settingdb().get("menugrp_view.zoommenu", QString()), Value("view.zoomout"));

    // A stored choice that names a menu entry is shown on a new toolbar's button; a value that
    // names none falls back to zoom in.
    for (const auto& [stored, shown] : std::vector<std::pair<QString, QString>>{
             {"view.zoompage", "view.zoompage"}, {"nonsense", "view.zoomin"}}) {
        settingdb().set("menugrp_view.zoommenu", stored);
        // The toolbar is declared after the window, so it is deleted first, while the window that
        // built it still exists.
        PlotWindow other(w->document());
        std::unique_ptr<QToolBar> bar(other.createToolbar(nullptr));
        EXPECT_EQ(other.zoomButton()->defaultAction()->data().toString(), shown);
    }
    EXPECT_TRUE(plot->actions.contains("view.zoommenu"));
    EXPECT_EQ(plot->actions["view.zoommenu"]->text(), "Zoom");
}

} // namespace
