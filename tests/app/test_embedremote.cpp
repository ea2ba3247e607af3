// The windows of the embedding remote process: the window commands added to
// each window's interpreter, second views on one document, and GetClick.
#include "testsupport.h"

#include "app/embedremote.h"
#include "app/simplewindow.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "document/widget.h"
#include "scripting/commandinterpreter.h"
#include "windows/plotwindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// Runs one command by name through the client's interpreter and returns its Value;
// CommandCallError passes through to the caller, which the rejected-argument checks rely on.
Value call(EmbeddedClient& c, const QString& name, const ValueList& args = {}) {
    return c.interpreter().call(name, args);
}

TEST(EmbeddedClient, WindowCommandsActOnTheirWindow) {
    // A null document makes the client create its own, and false as the last argument leaves the
    // window shown.
    EmbeddedClient c(QStringLiteral("Plot"), nullptr, false);
    SimpleWindow* w = c.window();
    EXPECT_EQ(w->windowTitle(), "Plot");
    EXPECT_TRUE(w->isVisible());
    // A new window starts with update policy 250 until SetUpdateInterval replaces it.
    EXPECT_EQ(w->plot()->updatePolicy(), 250);
    EXPECT_EQ(call(c, "_apiVersion"), Value(2));
    EXPECT_EQ(call(c, "IsClosed"), Value(false));

    // Two pages are added so MoveToPage(2) has a target; getPageNumber then reads 1, so the
    // command's argument and the view's page number count from different bases.
    call(c, "Add", {Value("page")});
    call(c, "Add", {Value("page")});
    call(c, "ResizeWindow", {Value(320), Value(240)});
    call(c, "EnableToolbar");
    call(c, "Zoom", {Value(2)});
    call(c, "MoveToPage", {Value(2)});
    call(c, "SetUpdateInterval", {Value(-1)});
    call(c, "SetAntiAliasing", {Value(false)});
    call(c, "ForceUpdate");
    EXPECT_EQ(w->size(), QSize(320, 240));
    ASSERT_NE(w->toolbar(), nullptr);
    EXPECT_DOUBLE_EQ(w->plot()->zoomFactor(), 2.0);
    EXPECT_EQ(w->plot()->getPageNumber(), 1);
    EXPECT_EQ(w->plot()->updatePolicy(), -1);
    EXPECT_FALSE(w->plot()->antialias());
    // EnableToolbar(false) removes the toolbar rather than hiding it, so toolbar() becomes null.
    call(c, "EnableToolbar", {Value(false)});
    EXPECT_EQ(w->toolbar(), nullptr);

    call(c, "Wipe");
    EXPECT_EQ(c.document()->getNumberPages(), 0);

    // hostile arguments fail with the window as it was
    for (const ValueList& args : std::vector<ValueList>{
             {Value(-5), Value(10)}, {Value(10), Value(0)}, {Value(1000000), Value(10)}})
        EXPECT_THROW(call(c, "ResizeWindow", args), CommandCallError);
    // Each of these throws CommandCallError: a negative or zero size, a very large width, an
    // interval of -7 where -1 is accepted, and a non-numeric zoom; the size check after them shows
    // a rejected call leaves the window unchanged.
    EXPECT_THROW(call(c, "SetUpdateInterval", {Value(-7)}), CommandCallError);
    EXPECT_THROW(call(c, "Zoom", {Value("huge")}), CommandCallError);
    EXPECT_EQ(w->size(), QSize(320, 240));

    // Close only marks the client as asking to close, after which IsClosed reports true.
    EXPECT_FALSE(c.closeRequested());
    call(c, "Close");
    EXPECT_TRUE(c.closeRequested());
    EXPECT_EQ(call(c, "IsClosed"), Value(true));
}

TEST(EmbeddedClient, HiddenWindowAndSecondViewShareTheDocument) {
    // Held in a unique_ptr so it can be destroyed mid-test while the second client still uses the
    // shared document.
    auto first = std::make_unique<EmbeddedClient>(QStringLiteral("a"), nullptr, true);
    EXPECT_FALSE(first->window()->isVisible());
    // A hidden window counts as closed.
    EXPECT_EQ(call(*first, "IsClosed"), Value(true));
    EmbeddedClient second(QStringLiteral("b"), first->document(), false);
    // Data set through one client is seen through the other, since both use the same Document.
    call(*first, "SetData", {Value("x"), Value::list({Value(1), Value(2)})});
    EXPECT_EQ(call(second, "GetDatasets"), Value::list({Value("x")}));
    // the second view keeps the document when the first goes
    const Document* doc = first->document().get();
    // Destroying the first client keeps the document alive, because the second holds its own
    // reference to it.
    first.reset();
    EXPECT_EQ(second.document().get(), doc);
    EXPECT_EQ(call(second, "GetDatasets"), Value::list({Value("x")}));
    call(second, "Add", {Value("page")});
    EXPECT_EQ(second.document()->getNumberPages(), 1);
}

// GetClick waits for a click in the view and answers with the value of
// every axis of the graph under it, by full path.
TEST(EmbeddedClient, GetClickGivesTheAxesUnderTheClick) {
    EmbeddedClient c(QStringLiteral("click"), nullptr, false);
    PlotWindow* plot = c.window()->plot();
    // The second callback gets error text and fails the test with it, so a broken setup script
    // shows its message.
    c.interpreter().setFiles([](const QString&) {},
                             [](const QString& e) { ADD_FAILURE() << e.toStdString(); });
    ASSERT_TRUE(
        c.interpreter().run("Add('page'); Add('graph', autoadd=True, widget='/page1')\n"
                            "Set('/page1/graph1/x/min', 0.); Set('/page1/graph1/x/max', 10.)\n"
                            "Set('/page1/graph1/y/min', 0.); Set('/page1/graph1/y/max', 10.)\n"
                            "Add('xy', widget='/page1/graph1', xData=[1, 2], yData=[1, 2])\n"));
    Document* doc = c.document().get();
    // Drawing happens asynchronously, so poll until the view has a paint helper for this document
    // and no pending jobs; only then are widget bounds known.
    ASSERT_TRUE(waitFor([&] {
        plot->checkPlotUpdate();
        return plot->painthelper() && plot->pendingJobs() == 0 &&
               plot->painthelper()->document == doc;
    }));
    const HelperPtr h = plot->painthelper();
    Widget* graph = doc->resolveWidgetPath(nullptr, QStringLiteral("/page1/graph1"));
    ASSERT_TRUE(graph);
    // Graph bounds in the helper's coordinates; click points are built from them and multiplied by
    // cgscale to reach scene coordinates.
    const QRectF gb = *h->widgetBounds(graph);
    // Delivers a left press and release directly to the viewport, with the scene point mapped to
    // local and global positions.
    const auto click = [&](const QPointF& scenepos) {
        const QPoint local = plot->mapFromScene(scenepos);
        const QPointF global = plot->viewport()->mapToGlobal(local);
        for (auto [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                     std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
            QMouseEvent ev(type, local, local, global, Qt::LeftButton, buttons, {});
            QCoreApplication::sendEvent(plot->viewport(), &ev);
        }
    };

    struct Case {
        QPointF at; // graph coordinates
        std::vector<double> expected;
    };
    // With both axes spanning 0..10 and y growing upward, a point 30% across and 25% down reads x
    // = 3 and y = 10 - 2.5 = 7.5, and 90%/90% reads 9 and 1; (2, 2) lies off the graph and gives
    // an empty list.
    for (const Case& k : std::vector<Case>{
             {QPointF(gb.left() + gb.width() * 0.3, gb.top() + gb.height() * 0.25), {3.0, 7.5}},
             {QPointF(gb.left() + gb.width() * 0.9, gb.top() + gb.height() * 0.9), {9.0, 1.0}},
             {QPointF(2, 2), {}}}) {
        // GetClick blocks in its own wait, so the click is queued first on a zero timer and fires
        // inside that wait, when the view must already be waiting for a click.
        QTimer::singleShot(0, plot, [&, at = k.at] {
            EXPECT_TRUE(plot->waitingForClick());
            click(at * h->cgscale);
        });
        const Value got = call(c, "GetClick");
        ASSERT_TRUE(got.isList());
        ASSERT_EQ(got.items().size(), k.expected.size());
        for (std::size_t i = 0; i < k.expected.size(); ++i) {
            const Value& pair = got.items()[i];
            ASSERT_TRUE(pair.isTuple());
            ASSERT_EQ(pair.items().size(), 2u);
            EXPECT_EQ(pair.items()[0], Value(i == 0 ? "/page1/graph1/x" : "/page1/graph1/y"));
            EXPECT_NEAR(pair.items()[1].toDouble(), k.expected[i], 0.05);
        }
    }
    // closing the window by hand ends the wait with no axes
    QTimer::singleShot(0, plot, [&] { c.window()->close(); });
    EXPECT_EQ(call(c, "GetClick"), Value::list(ValueList{}));
    EXPECT_EQ(call(c, "IsClosed"), Value(true));
}

} // namespace
