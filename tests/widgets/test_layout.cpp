// Page, graph and grid layout: rectangles, automatic axis ranges gathered
// from plotters, automatic colours and picking on a drawn page.
#include "document/document.h"
#include "document/painthelper.h"
#include "document/root.h"
#include "testsupport.h"
#include "widgets/axis.h"
#include "widgets/axisdepend.h"
#include "widgets/graph.h"
#include "widgets/grid.h"
#include "widgets/plotterinterface.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Page size in pixels for every paint in these tests. The expected rectangles below are worked out
// from it, so changing it changes all of them.
constexpr double PageW = 500, PageH = 400;

// A plotter with fixed data: it supplies (lo, hi) to its axes, or, when
// told to, derives its range on one axis from the finished range of another
// (as a function plotted over x does for y). It fills its graph's bounds so
// that it can be picked.
class TestPlotter : public Widget, public PlotterInterface {
public:
    // The type is built once, by a lambda run when the function-local static is first initialised.
    // It is marked as a plotter, may only sit under a graph, and takes the base widget's settings,
    // which is where the "hide" setting used by the tests comes from.
    static const WidgetType& staticType() {
        static const WidgetType t = [] {
            WidgetType w;
            w.typeName = QStringLiteral("testplotter");
            w.base = &Widget::baseType();
            w.isplotter = true;
            w.allowedParents = QStringList{QStringLiteral("graph")};
            w.addSettings = Widget::baseType().addSettings;
            return w;
        }();
        return t;
    }
    TestPlotter(Widget* parent, const QString& name) : Widget(staticType(), parent, name) {}

    QStringList getAxesNames() const override { return {xname, yname}; }
    // Searches upwards from the parent for an axis called n. A widget found under that name that
    // is not an Axis comes back as null from the dynamic_cast.
    Axis* lookupAxis(const QString& n) const override {
        return dynamic_cast<Axis*>(findAxesUpwards(parent, {n}, false).at(n));
    }
    // Reports one range contribution per supplied axis, labelled "d" plus the axis name. For
    // example, the default supplies {x, y} give (x, dx) and (y, dy), and that label is the dep
    // later passed to getRange.
    std::vector<std::pair<QString, QString>> affectsAxisRange() const override {
        std::vector<std::pair<QString, QString>> out;
        for (const QString& a : supplies)
            out.emplace_back(a, QStringLiteral("d") + a);
        return out;
    }
    // Each need (supplied axis, needed axis) becomes ("d" + supplied, needed). For example, ("y",
    // "x") gives ("dy", "x"), saying the dy contribution can only be computed once axis x has its
    // finished range.
    std::vector<std::pair<QString, QString>> requiresAxisRange() const override {
        std::vector<std::pair<QString, QString>> out;
        for (const auto& r : needs)
            out.emplace_back(QStringLiteral("d") + r.first, r.second);
        return out;
    }
    // Starts from the fixed (lo, hi). If dep names a need, it replaces that with twice the
    // finished range of the needed axis. The result is then merged into range by min/max, so
    // several plotters on one axis give the union. For example, a finished x of {1, 3} yields {2,
    // 6}.
    void getRange(Axis* axis, const QString& dep, AxisRange& range) const override {
        AxisRange mine{lo, hi};
        for (const auto& r : needs) {
            // a range made from the finished range of the axis it needs
            if (dep != QStringLiteral("d") + r.first) continue;
            const auto& from = lookupAxis(r.second)->autoRange();
            // The needed axis has no automatic range (fixed ends, or nothing supplied it). The
            // plotter then adds nothing at all, leaving range as it was.
            if (!from) return;
            mine = {(*from)[0] * 2, (*from)[1] * 2};
        }
        (void)axis;
        range[0] = std::min(range[0], mine[0]);
        range[1] = std::max(range[1], mine[1]);
    }
    // The key (this, 0) identifies this plotter's first colour request. The returned index is kept
    // so that tests can compare the numbering across graphs.
    void setupAutoColor(PaintHelper& helper) override {
        autoIndex = helper.autoColorIndex({this, 0});
    }
    // A hidden plotter returns without painting, so it leaves nothing to pick. Otherwise it fills
    // its whole rectangle red through a painter obtained for this widget, which is what makes its
    // bounds findable afterwards.
    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outer) override {
        if (isHidden()) return parentr;
        PainterScope p(helper.painter(this, parentr));
        p->fillRect(parentr, Qt::red);
        (void)outer;
        return parentr;
    }

    QString xname = QStringLiteral("x"), yname = QStringLiteral("y");
    // The axes this plotter contributes a range to. Tests narrow this to one axis when another
    // plotter, or a need, covers the other.
    QStringList supplies{QStringLiteral("x"), QStringLiteral("y")};
    // Each entry makes the supplied axis's range depend on the needed axis, as read by
    // requiresAxisRange and getRange.
    std::vector<std::pair<QString, QString>> needs; // (supplied axis, needed axis)
    // The fixed range supplied when no need applies. It defaults to 0..1.
    double lo = 0, hi = 1;
    // Stays -1 until setupAutoColor runs during a paint.
    int autoIndex = -1;
};

class Layout : public ::testing::Test {
protected:
    // Creates a widget of the named type through the factory in this fixture's document. It passes
    // an empty name, the autoadd flag and index -1 through unchanged, along with any initial
    // setting values.
    Widget* make(const char* type, Widget* parent, const WidgetFactory::SettingValues& values = {},
                 bool autoadd = true) {
        return WidgetFactory::instance().makeWidget(QLatin1String(type), parent, &doc, QString(),
                                                    autoadd, -1, values);
    }
    // TestPlotter is not registered with the factory, so it is built directly, given the document
    // by hand and a name unique among the graph's children. addChild takes the owning pointer, and
    // the returned Widget* is cast back to TestPlotter*.
    TestPlotter* plotter(Widget* graph, double lo, double hi) {
        auto p = std::make_unique<TestPlotter>(graph, graph->createUniqueName("plot"));
        p->document = &doc;
        p->lo = lo;
        p->hi = hi;
        return static_cast<TestPlotter*>(graph->addChild(std::move(p)));
    }
    // The path is split on '/', and every part but the last descends into a nested settings group.
    // For example, "Background/color" finds group Background, then sets its color. Each
    // intermediate part is assumed to be a Settings group.
    static void set(Widget* w, const char* path, const Value& v) {
        Settings* group = w->settings.get();
        QStringList parts = QString::fromUtf8(path).split(QLatin1Char('/'));
        const QString last = parts.takeLast();
        for (const QString& part : parts)
            group = static_cast<Settings*>(group->find(part));
        group->setting(last)->set(v);
    }
    // Each call makes a fresh PaintHelper at the page size and paints only page pagenum. The
    // returned helper holds that paint's bounds, draw states, control graphs and axis maps.
    std::unique_ptr<PaintHelper> paint(int pagenum = 0) {
        auto h = std::make_unique<PaintHelper>(&doc, QSizeF(PageW, PageH));
        doc.paintTo(*h, pagenum);
        return h;
    }
    // Creates the page lazily under the root. Tests that wipe the document also null page_ first,
    // so that a new page is made in the fresh document.
    Widget* page() {
        if (!page_) page_ = make("page", doc.basewidget());
        return page_;
    }
    // Looks only at direct children of parent. The result is null if the child is missing or is
    // not an Axis.
    static Axis* axis(Widget* parent, const char* name) {
        return dynamic_cast<Axis*>(parent->getChild(QLatin1String(name)));
    }

    Document doc;
    Widget* page_ = nullptr;
};

// Edges are compared within 1e-6 rather than by exact QRectF equality, because centimetre and
// percentage conversions leave rounding error.
void expectRect(const QRectF& got, const QRectF& want) {
    EXPECT_NEAR(got.left(), want.left(), 1e-6);
    EXPECT_NEAR(got.top(), want.top(), 1e-6);
    EXPECT_NEAR(got.right(), want.right(), 1e-6);
    EXPECT_NEAR(got.bottom(), want.bottom(), 1e-6);
}

// Built from two corners and not normalised. A right edge left of the left edge therefore stays as
// given, as one of the grid cases expects.
QRectF rect(double x1, double y1, double x2, double y2) {
    return QRectF(QPointF(x1, y1), QPointF(x2, y2));
}

} // namespace

// Worked numbers for the "margins" case: 10% of 500 = 50 on the left, 4% = 20 at the top, 500 - 2%
// = 490 on the right and 400 - 6% = 370 at the bottom. Inside the margins that leaves 440 x 350.
// Aspect 1 fits a 350 square centred in the width, since (440 - 350) / 2 = 45 gives 95..445.
// Aspect 4 fits 440 x 110 centred in the height, since (350 - 110) / 2 = 120 gives 140..250.
TEST_F(Layout, GraphRectanglesFollowMarginsAndAspect) {
    // the page is 500 x 400 pixels; percentages are of the larger side
    const double cm = 100 / 2.54;
    struct Case {
        const char* name;
        WidgetFactory::SettingValues values;
        QRectF bounds;
    };
    const Case cases[] = {
        {"default margins", {}, rect(1.7 * cm, 0.2 * cm, PageW - 0.2 * cm, PageH - 1.7 * cm)},
        {"margins",
         {{"leftMargin", "10%"},
          {"topMargin", "4%"},
          {"rightMargin", "2%"},
          {"bottomMargin", "6%"}},
         rect(50, 20, 490, 370)},
        {"aspect 1 in a wide area: a centred square",
         {{"leftMargin", "10%"},
          {"topMargin", "4%"},
          {"rightMargin", "2%"},
          {"bottomMargin", "6%"},
          {"aspect", 1.0}},
         rect(95, 20, 445, 370)},
        {"aspect 4: a centred strip",
         {{"leftMargin", "10%"},
          {"topMargin", "4%"},
          {"rightMargin", "2%"},
          {"bottomMargin", "6%"},
          {"aspect", 4.0}},
         rect(50, 140, 490, 250)},
        {"no margins",
         {{"leftMargin", "0cm"},
          {"topMargin", "0cm"},
          {"rightMargin", "0cm"},
          {"bottomMargin", "0cm"}},
         rect(0, 0, PageW, PageH)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.wipe();
        page_ = nullptr;
        Widget* g = make("graph", page(), c.values);
        const auto h = paint();
        ASSERT_TRUE(h->widgetBounds(g));
        expectRect(*h->widgetBounds(g), c.bounds);
        // the margin box covers the area inside the margins, whatever the aspect
        const auto* cgis = h->getControlGraph(g);
        ASSERT_TRUE(cgis && cgis->size() == 1);
        const auto* box = dynamic_cast<const ControlMarginBox*>(cgis->front().get());
        ASSERT_TRUE(box);
        // The margin box may move within the whole page.
        expectRect(box->maxposn, rect(0, 0, PageW, PageH));
        // With an aspect set, the drawn bounds shrink, but the margin box keeps at least their
        // width.
        EXPECT_GE(box->posn.width(), c.bounds.width() - 1e-6);
    }
}

// Worked numbers: five graphs in two columns need ceil(5/2) = 3 rows of 400/3. Column factors {2,
// 1} give 500 * 2/3 to the first column. Row factors {1, 3} give 400 * 1/4 = 100 to the first row.
// Factors {1, -1} sum to zero and are divided by one, so the first column spans 0..500 and the
// second 500..0. A 4% internal margin of 20 leaves cells (500 - 20)/2 = 240 wide and (400 - 20)/2
// = 190 high. A 200% margin of 1000 exceeds the grid and is dropped.
TEST_F(Layout, GridCellsFollowColumnsFactorsAndGaps) {
    struct Case {
        const char* name;
        WidgetFactory::SettingValues values;
        int graphs;
        std::pair<int, int> dims;
        std::vector<QRectF> cells; // the graphs' rectangles, in child order
    };
    const double third = PageH / 3;
    const Case cases[] = {
        {"five graphs in two columns make three rows whatever rows says",
         {{"columns", 2}, {"rows", 1}},
         5,
         {2, 3},
         {rect(0, 0, 250, third), rect(250, 0, 500, third), rect(0, third, 250, 2 * third),
          rect(250, third, 500, 2 * third), rect(0, 2 * third, 250, PageH)}},
        {"a column factor of 2 gives the first column two thirds",
         {{"columns", 2}, {"scaleCols", Value::floats({2})}},
         2,
         {2, 1},
         {rect(0, 0, PageW * 2 / 3, PageH), rect(PageW * 2 / 3, 0, PageW, PageH)}},
        {"factors beyond the columns used are ignored",
         {{"columns", 2}, {"scaleCols", Value::floats({2, 1, 5})}},
         2,
         {2, 1},
         {rect(0, 0, PageW * 2 / 3, PageH), rect(PageW * 2 / 3, 0, PageW, PageH)}},
        {"row factors",
         {{"columns", 1}, {"scaleRows", Value::floats({1, 3})}},
         2,
         {1, 2},
         {rect(0, 0, PageW, 100), rect(0, 100, PageW, PageH)}},
        {"factors summing to zero count as summing to one",
         {{"columns", 2}, {"scaleCols", Value::floats({1, -1})}},
         2,
         {2, 1},
         {rect(0, 0, PageW, PageH), rect(PageW, 0, 0, PageH)}},
        {"an internal margin between cells",
         {{"columns", 2}, {"internalMargin", "4%"}},
         4,
         {2, 2},
         {rect(0, 0, 240, 190), rect(260, 0, 500, 190), rect(0, 210, 240, 400),
          rect(260, 210, 500, 400)}},
        {"an internal margin larger than the grid is ignored",
         {{"columns", 2}, {"internalMargin", "200%"}},
         2,
         {2, 1},
         {rect(0, 0, 250, PageH), rect(250, 0, 500, PageH)}},
        {"columns below one put every child in one row",
         {{"columns", 0}},
         4,
         {4, 1},
         {rect(0, 0, 125, PageH), rect(125, 0, 250, PageH), rect(250, 0, 375, PageH),
          rect(375, 0, 500, PageH)}},
    };
    const WidgetFactory::SettingValues nomargin{{"leftMargin", "0cm"},
                                                {"topMargin", "0cm"},
                                                {"rightMargin", "0cm"},
                                                {"bottomMargin", "0cm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.wipe();
        page_ = nullptr;
        auto values = c.values;
        // The grid gets zero margins too, so its cells span the whole page and the graphs, also
        // with zero margins, fill their cells exactly.
        values.insert(values.end(), nomargin.begin(), nomargin.end());
        auto* grid = static_cast<Grid*>(make("grid", page(), values));
        std::vector<Widget*> graphs;
        for (int i = 0; i < c.graphs; ++i)
            graphs.push_back(make("graph", grid, nomargin));
        const auto h = paint();
        EXPECT_EQ(grid->dims(), c.dims);
        for (std::size_t i = 0; i < graphs.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(h->widgetBounds(graphs[i]));
            expectRect(*h->widgetBounds(graphs[i]), c.cells[i]);
        }
        // the graphs' recordings nest under the grid's
        const DrawState* gs = h->state(grid, 0);
        ASSERT_TRUE(gs);
        std::size_t graphstates = 0;
        for (const DrawState* cs : gs->children)
            if (cs->widget->type().typeName == QLatin1String("graph")) ++graphstates;
        EXPECT_EQ(graphstates, graphs.size());
    }
}

// The grid's dimensions are recomputed on each paint. Four graphs in 3 columns need 2 rows, while
// 4 columns need 1. After one graph is removed, the three left fit in three columns and one row.
TEST_F(Layout, GridPlacementFollowsChangesToChildrenAndColumns) {
    auto* grid = static_cast<Grid*>(make("grid", page(), {{"columns", 3}}));
    for (int i = 0; i < 4; ++i)
        make("graph", grid);
    paint();
    EXPECT_EQ(grid->dims(), std::make_pair(3, 2));
    set(grid, "columns", 4);
    paint();
    EXPECT_EQ(grid->dims(), std::make_pair(4, 1));
    grid->removeChild(QStringLiteral("graph1"));
    paint();
    EXPECT_EQ(grid->dims(), std::make_pair(3, 1));
}

// The zeroMargins action must set all four margins of every graph in the grid, and must do so as a
// single undo entry. A single undo then restores the saved text exactly, including g1's 1cm left
// margin.
TEST_F(Layout, ZeroMarginsIsOneUndoableOperation) {
    Widget* grid = make("grid", page());
    Widget* g1 = make("graph", grid, {{"leftMargin", "1cm"}});
    Widget* g2 = make("graph", grid);
    const QString before = doc.basewidget()->getSaveText();
    const std::size_t history = doc.undoHistory().size();
    grid->getAction(QStringLiteral("zeroMargins"))->function();
    EXPECT_EQ(doc.undoHistory().size(), history + 1);
    for (Widget* g : {g1, g2})
        for (const char* m : {"leftMargin", "topMargin", "rightMargin", "bottomMargin"})
            EXPECT_EQ(g->settings->value(QLatin1String(m)), Value("0cm")) << m;
    doc.undoOperation();
    EXPECT_EQ(doc.basewidget()->getSaveText(), before);
}

// Worked numbers: x covers p1's 1..5 and p2's -3..2, giving -3..5, with the hidden plotter's
// -100..100 left out. fn doubles the finished x into -6..10. g2's y is the union of that with p2's
// -3..2, giving -6..10. g1's y has fixed ends and so gets no automatic range at all.
TEST_F(Layout, AutomaticRangesComeFromThePlottersOfThePage) {
    // a grid holds the shared axis x; each graph has its own y
    auto* grid = make("grid", page(), {{"columns", 2}}, false);
    make("axis", grid, {}, false);
    Axis* x = axis(grid, "x");
    ASSERT_TRUE(x);
    Widget* g1 = make("graph", grid);
    Widget* g2 = make("graph", grid);
    ASSERT_FALSE(g1->hasChild("x"));
    TestPlotter* p1 = plotter(g1, 1, 5);
    TestPlotter* p2 = plotter(g2, -3, 2);
    TestPlotter* hidden = plotter(g2, -100, 100);
    set(hidden, "hide", true);
    // a plotter whose y range is made from the finished range of x
    TestPlotter* fn = plotter(g2, 0, 0);
    fn->supplies = QStringList{QStringLiteral("y")};
    fn->needs = {{QStringLiteral("y"), QStringLiteral("x")}};
    // an axis with fixed ends is left alone
    set(g1->getChild("y"), "min", 0.0);
    set(g1->getChild("y"), "max", 10.0);

    const auto h = paint();
    ASSERT_TRUE(x->autoRange());
    EXPECT_EQ(*x->autoRange(), (AxisRange{-3, 5})) << "covers both graphs, not the hidden plotter";
    EXPECT_FALSE(axis(g1, "y")->autoRange());
    ASSERT_TRUE(axis(g2, "y")->autoRange());
    EXPECT_EQ(*axis(g2, "y")->autoRange(), (AxisRange{-6, 10}));

    // both graphs draw the shared axis along their own bounds: the map
    // tells each graph which axes its plotters use
    EXPECT_EQ(h->axisplottermap.at(x), (std::vector<Widget*>{p1, p2, hidden, fn}));
    EXPECT_EQ(h->plotteraxismap.at(p1), (std::vector<Widget*>{x, g1->getChild("y")}));
    // graphs draw in child order, so the shared axis was last placed along
    // the second graph
    EXPECT_EQ(x->axisLocation(), *h->widgetBounds(g2));
    EXPECT_EQ(axis(g1, "y")->axisLocation(), *h->widgetBounds(g1));

    // an axis no plotter supplies gets no range
    Widget* g3 = make("graph", grid);
    paint();
    EXPECT_FALSE(axis(g3, "y")->autoRange());
}

// a's y waits for x while b's x waits for y, which forms a cycle. With b's supply of x cut, x is
// c's 1..3 alone and y is 2 * (1..3) = 2..6. b draws anyway.
TEST_F(Layout, CyclicDependenciesAreBrokenAndDrawingGoesOn) {
    Widget* g = make("graph", page());
    TestPlotter* a = plotter(g, 0, 1);
    a->supplies = QStringList{QStringLiteral("y")};
    a->needs = {{QStringLiteral("y"), QStringLiteral("x")}};
    TestPlotter* b = plotter(g, 0, 1);
    b->supplies = QStringList{QStringLiteral("x")};
    b->needs = {{QStringLiteral("x"), QStringLiteral("y")}};
    TestPlotter* c = plotter(g, 1, 3);
    c->supplies = QStringList{QStringLiteral("x")};
    const auto h = paint();
    EXPECT_TRUE(h->widgetBounds(a));
    EXPECT_TRUE(h->widgetBounds(b));
    // Cutting either a's supply of y or b's supply of x ends the cycle; of
    // equally good cuts the later is taken, so x has c's range alone and y
    // is made from it.
    ASSERT_TRUE(axis(g, "x")->autoRange());
    EXPECT_EQ(*axis(g, "x")->autoRange(), (AxisRange{1, 3}));
    ASSERT_TRUE(axis(g, "y")->autoRange());
    EXPECT_EQ(*axis(g, "y")->autoRange(), (AxisRange{2, 6}));

    // the order of a dependency chain, and the nodes left in a cycle
    using N = AxisDependHelper::Node;
    Widget* ax = g->getChild("x");
    Widget* ay = g->getChild("y");
    std::vector<N> cyclic;
    // Each pair is an edge whose first node must come before its second. Here that gives b.dx
    // before x, x before a.dy and a.dy before y. When no order exists, the nodes left unsorted are
    // written to cyclic.
    auto order = AxisDependHelper::sortNodes(
        {{N{ax, {}}, N{a, "dy"}}, {N{a, "dy"}, N{ay, {}}}, {N{b, "dx"}, N{ax, {}}}}, &cyclic);
    EXPECT_TRUE(cyclic.empty());
    EXPECT_EQ(order, (std::vector<N>{N{b, "dx"}, N{ax, {}}, N{a, "dy"}, N{ay, {}}}));
    AxisDependHelper::sortNodes({{N{ax, {}}, N{a, "dy"}}, {N{a, "dy"}, N{ax, {}}}}, &cyclic);
    EXPECT_EQ(cyclic.size(), 2u);
}

// Each graph numbers its plotters' colours from 0 in drawing order. An index is tied to its
// (widget, n) key, so asking again for (b, 0) returns 1, while the new key (b, 1) takes the next
// free index in g1, which is 2.
TEST_F(Layout, AutomaticColoursRestartInEachGraph) {
    Widget* g1 = make("graph", page());
    Widget* g2 = make("graph", page());
    TestPlotter* a = plotter(g1, 0, 1);
    TestPlotter* b = plotter(g1, 0, 1);
    TestPlotter* c = plotter(g2, 0, 1);
    TestPlotter* d = plotter(g2, 0, 1);
    const auto h = paint();
    EXPECT_EQ(a->autoIndex, 0);
    EXPECT_EQ(b->autoIndex, 1);
    EXPECT_EQ(c->autoIndex, 0);
    EXPECT_EQ(d->autoIndex, 1);
    // asking again keeps the index
    EXPECT_EQ(h->autoColorIndex({b, 0}), 1);
    EXPECT_EQ(h->autoColorIndex({b, 1}), 2);
}

// Worked numbers: 40% of 500 is 200, so g1 spans x 0..300 and g2 spans x 200..500. The probe at
// 250 falls in the overlap and must give g1, the one on top. The probe at 600 lies off the page
// and gives null.
TEST_F(Layout, PickingOnAPageWithOverlappingGraphs) {
    auto margins = [](const char* l, const char* t, const char* r, const char* b) {
        return WidgetFactory::SettingValues{
            {"leftMargin", l}, {"topMargin", t}, {"rightMargin", r}, {"bottomMargin", b}};
    };
    // graph1 covers x 0..300, graph2 x 200..500; children are drawn last
    // first, so graph1 lies above graph2
    Widget* g1 = make("graph", page(), margins("0cm", "0cm", "40%", "0cm"));
    Widget* g2 = make("graph", page(), margins("40%", "0cm", "0cm", "0cm"));
    set(g1, "Background/color", "#00ff00");
    set(g2, "Background/color", "#0000ff");
    // a hidden graph draws nothing and cannot be picked
    Widget* hidden = make("graph", page(), margins("0cm", "0cm", "0cm", "0cm"));
    set(hidden, "hide", true);
    const auto h = paint();

    struct Probe {
        double x, y;
        Widget* want;
    };
    for (const Probe& p : {Probe{100, 200, g1}, Probe{250, 200, g1}, Probe{450, 100, g2},
                           Probe{600, 200, nullptr}}) {
        SCOPED_TRACE(p.x);
        EXPECT_EQ(h->identifyWidgetAtPoint(p.x, p.y), p.want);
        EXPECT_EQ(h->identifyWidgetAtPoint(p.x, p.y, false), p.want);
    }
    // by bounds: the last graph whose bounds hold the point
    EXPECT_EQ(h->pointInWidgetBounds(250, 10, "graph"), g1);
    EXPECT_EQ(h->pointInWidgetBounds(450, 10, "graph"), g2);
    // pointInWidgetBounds matches on type name, and no grid exists on this page.
    EXPECT_EQ(h->pointInWidgetBounds(50, 10, "grid"), nullptr);
    // A hidden graph records no control graph at all.
    EXPECT_EQ(h->getControlGraph(hidden), nullptr);

    // the replayed page shows the upper graph in the overlap
    QImage img(int(PageW), int(PageH), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        h->renderToPainter(p);
    }
    // Replaying the recording must reproduce the stacking: g1's green background covers g2's blue
    // in the overlap.
    EXPECT_EQ(img.pixelColor(250, 200), QColor(0, 255, 0));
    EXPECT_EQ(img.pixelColor(450, 200), QColor(0, 0, 255));
}

// Widths are in pixels at 100 per inch: 10 cm is 1000/2.54. p1 has no width of its own and follows
// the document's width, including the later change to 12 cm. p2 keeps its own 5 cm throughout.
TEST_F(Layout, PagesFollowTheDocumentSizeUntilTheirOwnIsSet) {
    Widget* p1 = page();
    Widget* p2 = make("page", doc.basewidget());
    set(p2, "width", "5cm");
    set(doc.basewidget(), "width", "10cm");
    auto pageBox = [&](int n) {
        const auto h = paint(n);
        const auto* cgis = h->getControlGraph(n == 0 ? p1 : p2);
        EXPECT_TRUE(cgis && !cgis->empty());
        return dynamic_cast<const ControlMarginBox*>(cgis->front().get())->posn;
    };
    EXPECT_NEAR(pageBox(0).width(), 1000 / 2.54, 1e-6);
    EXPECT_NEAR(pageBox(1).width(), 500 / 2.54, 1e-6);
    set(doc.basewidget(), "width", "12cm");
    EXPECT_NEAR(pageBox(0).width(), 1200 / 2.54, 1e-6);

    // a page that does not exist draws nothing
    auto h = paint(5);
    // Painting a page number beyond the pages present records no root state.
    EXPECT_EQ(h->rootstate(), nullptr);
}

// These sizes only check that painting, replay onto a small image and picking all complete. The
// one result checked is that the grid still has recorded bounds.
TEST_F(Layout, HostileSizesDrawAndReplayWithoutHarm) {
    // Sizes far beyond any page must neither hang nor crash the drawing or
    // its replay; the picture is whatever the rasteriser makes of them.
    const char* sizes[] = {"10000000000000000000000cm", "99999999999999999999999999%", "0cm"};
    for (const char* m : sizes) {
        SCOPED_TRACE(m);
        doc.wipe();
        page_ = nullptr;
        Widget* grid = make("grid", page(), {{"internalMargin", m}, {"columns", 3}});
        for (int i = 0; i < 4; ++i)
            make("graph", grid, {{"leftMargin", m}, {"topMargin", m}, {"aspect", 0.01}});
        set(page(), "width", m);
        const auto h = paint();
        QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        h->renderToPainter(p);
        p.end();
        h->identifyWidgetAtPoint(50, 50);
        EXPECT_TRUE(h->widgetBounds(grid));
    }
}

// 5000 nested grids are built with autoadd off. The first 1000 grids (indices 0..999) are drawn
// and every deeper one is skipped, along with the graph at the bottom. The message must be logged
// exactly once, not once per skipped grid.
TEST_F(Layout, GridsNestedTooDeepStopDrawingInsteadOfExhaustingTheStack) {
    Widget* w = page();
    std::vector<Widget*> grids;
    for (int i = 0; i < 5000; ++i)
        grids.push_back(w = make("grid", w, {}, false));
    Widget* graph = make("graph", w);
    QStringList logged;
    // Collects every log message emitted during the paint, so the test can require exactly one.
    QObject::connect(&doc, &Document::sigLog, [&](const QString& m) { logged << m; });
    const auto h = paint();
    EXPECT_TRUE(h->widgetBounds(grids[999]));
    EXPECT_FALSE(h->widgetBounds(grids[1000]));
    EXPECT_FALSE(h->widgetBounds(graph));
    EXPECT_EQ(logged, QStringList{"Grids nested more than 1000 deep are not drawn"});
}
