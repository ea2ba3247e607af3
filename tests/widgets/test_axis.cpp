// Axes: conversions both ways, plotted ranges under each automatic rule,
// tick labels, and what an axis draws (grid lines, the mirrored copy).
#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/operation.h"
#include "document/painthelper.h"
#include "document/root.h"
#include "testsupport.h"
#include "widgets/axis.h"
#include "widgets/graph.h"
#include "widgets/plotterinterface.h"
#include "widgets/textcontext.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the axis widget inside a fresh document holding one page and one graph, whose own x and y
// axes the fixture looks up. Most tests create an extra axis under the graph for each table row,
// set its values, force a range with computePlottedRange or setAutoRange, and read back
// coordinates, ranges, labels or geometry. The row's axis is then removed so the next row can
// reuse the same name. Drawing tests render the whole document to an image and judge it only by
// how dark pixels are in chosen strips. Separate tests cover text-context evaluation and
// round2delt.
class AxisTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = WidgetFactory::instance().makeWidget("page", doc.basewidget(), &doc);
        graph = WidgetFactory::instance().makeWidget("graph", page, &doc);
        x = dynamic_cast<Axis*>(graph->getChild("x"));
        y = dynamic_cast<Axis*>(graph->getChild("y"));
        // A graph without both child axes stops the test here, so no later test dereferences a
        // null x or y.
        ASSERT_TRUE(x && y);
    }
    static void set(Widget* w, const char* path, const Value& v) {
        Settings* group = w->settings.get();
        // The path is split on slashes. Every part but the last names a nested settings group, and
        // the last names the setting, so "GridLines/style" sets style inside the GridLines group.
        QStringList parts = QString::fromUtf8(path).split(QLatin1Char('/'));
        const QString last = parts.takeLast();
        for (const QString& part : parts)
            group = group->group(part);
        group->setting(last)->set(v);
    }
    QImage render(int w = 400, int h = 400) {
        // The document paints page 0 into the helper at the requested size. The helper is then
        // replayed onto an image filled with white, so anything not drawn reads as brightness 255.
        PaintHelper helper(&doc, QSizeF(w, h));
        doc.paintTo(helper, 0);
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        helper.renderToPainter(p);
        p.end();
        return img;
    }

    Document doc;
    Widget* page = nullptr;
    Widget* graph = nullptr;
    Axis* x = nullptr;
    Axis* y = nullptr;
};

// The plot area runs from 100 to 300 across and from 50 to 250 down, so it is 200 pixels in each
// direction.
const QRectF Bounds(QPointF(100, 50), QPointF(300, 250));

TEST_F(AxisTest, ConversionsBothWays) {
    struct Case {
        const char* name;
        WidgetFactory::SettingValues values;
        bool vertical;
        std::vector<double> data, positions;
    };
    const Case cases[] = {
        {"linear", {{"min", 0.0}, {"max", 10.0}}, false, {0, 2.5, 10, 12}, {100, 150, 300, 340}},
        {"reversed", {{"min", 10.0}, {"max", 0.0}}, false, {10, 7.5, 0}, {100, 150, 300}},
        {"log",
         {{"min", 1.0}, {"max", 100.0}, {"log", true}},
         false,
         {1, 10, 100},
         {100, 200, 300}},
        {"vertical", {{"min", 0.0}, {"max", 10.0}}, true, {0, 5, 10}, {250, 150, 50}},
        {"positions along the graph",
         {{"min", 0.0}, {"max", 10.0}, {"lowerPosition", 0.25}, {"upperPosition", 0.75}},
         false,
         {0, 10},
         {150, 250}},
        {"data scale", {{"min", 0.0}, {"max", 10.0}, {"datascale", 2.0}}, false, {2.5}, {200}},
        {"dates",
         {{"min", 0.0}, {"max", 86400.0}, {"mode", "datetime"}},
         false,
         {0, 21600},
         {100, 150}},
        {"date axes are never log",
         {{"min", 0.0}, {"max", 86400.0}, {"mode", "datetime"}, {"log", true}},
         false,
         {43200},
         {200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Widget* w =
            WidgetFactory::instance().makeWidget("axis", graph, &doc, "conv", true, -1, c.values);
        auto* a = dynamic_cast<Axis*>(w);
        // Direction is set after creation, so every row starts from the same construction path and
        // only the orientation differs.
        a->settings->setValue("direction", c.vertical ? "vertical" : "horizontal");
        a->computePlottedRange(true);
        // On the linear row, 2.5 of 0..10 is a quarter of the way, giving 100 + 0.25 * 200 = 150.
        // The value 12 lies outside the range and still maps, to 340. With datascale 2, the value
        // 2.5 lands at 200, the middle. On the vertical row, 0 maps to the bottom (250).
        const auto pos = a->dataToPlotterCoords(Bounds, c.data);
        ASSERT_EQ(pos.size(), c.positions.size());
        for (std::size_t i = 0; i < pos.size(); ++i)
            EXPECT_NEAR(pos[i], c.positions[i], 1e-9) << i;
        const auto back = a->plotterToDataCoords(Bounds, pos);
        for (std::size_t i = 0; i < back.size(); ++i)
            EXPECT_NEAR(back[i], c.data[i], 1e-9 * std::max(1.0, std::abs(c.data[i]))) << i;
        graph->removeChild("conv");
    }
}

TEST_F(AxisTest, LogAxisHasNoPlaceForValuesThatAreNotPositive) {
    set(x, "min", 1.0);
    set(x, "max", 100.0);
    set(x, "log", true);
    x->computePlottedRange(true);
    // Zero, a negative value and NaN have no place on a log axis. The value 1e300 must still give
    // a finite position, and 10 sits halfway in decades between 1 and 100, at 200.
    const auto pos = x->dataToPlotterCoords(Bounds, std::vector<double>{0, -5, NAN, 1e300, 10});
    EXPECT_TRUE(std::isnan(pos[0]));
    EXPECT_TRUE(std::isnan(pos[1]));
    EXPECT_TRUE(std::isnan(pos[2]));
    EXPECT_TRUE(std::isfinite(pos[3])) << "huge values stay drawable";
    EXPECT_NEAR(pos[4], 200, 1e-9);
}

TEST_F(AxisTest, PlottedRangeUnderEachRule) {
    struct Case {
        const char* name;
        WidgetFactory::SettingValues values;
        std::optional<AxisRange> data;
        AxisRange want;
        double tol;
        bool logged;
    };
    // On "+10% on a log axis" the margin is taken in decades: 1..100 spans two, so ten percent is
    // 0.2 of a decade at each end, 10^-0.2 ≈ 0.631 and 10^2.2 ≈ 158.5. On "-60%", 0..10 would
    // shrink to 6..4, which is inverted, so the data range stands and a message is logged.
    const Case cases[] = {
        {"equal ends", {{"min", 5.0}, {"max", 5.0}}, {}, {5, 6}, 1e-12, false},
        {"both zero", {{"min", 0.0}, {"max", 0.0}}, {}, {0, 1}, 1e-12, false},
        {"equal huge ends stay apart",
         {{"min", -1e20}, {"max", -1e20}},
         {},
         {-1e20, -9e19},
         1e6,
         false},
        {"inverted", {{"min", 10.0}, {"max", 0.0}}, {}, {10, 0}, 1e-12, false},
        {"no data", {}, {}, {0, 1}, 1e-12, false},
        {"no data, log", {{"log", true}}, {}, {0.01, 1}, 1e-12, false},
        {"exact", {{"autoRange", "exact"}}, AxisRange{0.3, 7.1}, {0.3, 7.1}, 1e-12, false},
        {"next tick", {}, AxisRange{0.3, 7.1}, {0, 8}, 1e-12, false},
        {"next tick, fixed max", {{"max", 7.3}}, AxisRange{0.3, 7.1}, {0, 7.3}, 1e-12, false},
        {"20-80%", {{"autoRange", "20-80%"}}, AxisRange{0, 100}, {20, 80}, 1e-9, false},
        {"+10%", {{"autoRange", "+10%"}}, AxisRange{0, 100}, {-10, 110}, 1e-9, false},
        {"-5%", {{"autoRange", "-5%"}}, AxisRange{0, 100}, {5, 95}, 1e-9, false},
        {"<20%", {{"autoRange", "<20%"}}, AxisRange{0, 100}, {0, 20}, 1e-9, false},
        {">80%", {{"autoRange", " > 80 % "}}, AxisRange{0, 100}, {80, 100}, 1e-9, false},
        {"+10% on a log axis",
         {{"autoRange", "+10%"}, {"log", true}},
         AxisRange{1, 100},
         {0.630957, 158.489},
         1e-3,
         false},
        {"rule only moves automatic ends",
         {{"autoRange", "+10%"}, {"min", 0.0}},
         AxisRange{0, 100},
         {0, 110},
         1e-9,
         false},
        {"unknown text", {{"autoRange", "lots"}}, AxisRange{1, 2}, {1, 2}, 1e-12, true},
        {"a rule that inverts is undone",
         {{"autoRange", "-60%"}},
         AxisRange{0, 10},
         {0, 10},
         1e-12,
         true},
        {"data scale",
         {{"autoRange", "exact"}, {"datascale", 3.0}},
         AxisRange{1, 2},
         {3, 6},
         1e-12,
         false},
    };
    QStringList logged;
    // Every log message the document emits during a row is collected, so the row can check both
    // whether one appeared and how it begins.
    QObject::connect(&doc, &Document::sigLog, [&logged](const QString& m) { logged << m; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        Widget* w =
            WidgetFactory::instance().makeWidget("axis", graph, &doc, "r", true, -1, c.values);
        auto* a = dynamic_cast<Axis*>(w);
        // An empty optional stands for an axis with no data. The plotted range is then read back
        // after the rule, any fixed min or max, and datascale have been applied; with datascale 3,
        // the range 1..2 becomes 3..6.
        a->setAutoRange(c.data);
        const AxisRange got = a->getPlottedRange();
        EXPECT_NEAR(got[0], c.want[0], c.tol);
        EXPECT_NEAR(got[1], c.want[1], c.tol);
        EXPECT_EQ(!logged.isEmpty(), c.logged) << logged.join("; ").toStdString();
        if (c.logged && !logged.isEmpty())
            EXPECT_TRUE(logged[0].startsWith("Invalid axis range '"));
        graph->removeChild("r");
    }
}

TEST_F(AxisTest, MatchedAxisCopiesTheOtherRange) {
    set(x, "min", 2.0);
    set(x, "max", 8.0);
    set(y, "match", "x");
    EXPECT_EQ(y->getPlottedRange(), (AxisRange{2, 8}));
    // a path that names the axis itself, or one that is matched, is ignored
    set(x, "match", "y");
    // The document is marked modified before each read so the next range query works from the new
    // match settings rather than from what was computed before.
    doc.setModified();
    y->setAutoRange(AxisRange{0, 1});
    EXPECT_EQ(y->getPlottedRange(), (AxisRange{0, 1}));
    set(x, "match", "");
    set(y, "match", "nothing/here");
    doc.setModified();
    EXPECT_EQ(y->getPlottedRange(), (AxisRange{0, 1}));
}

TEST_F(AxisTest, TickLabelsOnATableOfRanges) {
    struct Case {
        const char* name;
        WidgetFactory::SettingValues values;
        QStringList want;
    };
    // The negative row expects the Unicode minus sign rather than a hyphen. On the manual ticks
    // row, -1 and 20 fall outside 0..10, so only 3 is labelled.
    const Case cases[] = {
        {"linear", {{"min", 0.0}, {"max", 10.0}}, {"0", "2", "4", "6", "8", "10"}},
        {"negative", {{"min", -1.0}, {"max", 1.0}}, {"\u22121", "\u22120.5", "0", "0.5", "1"}},
        {"log", {{"min", 1.0}, {"max", 1000.0}, {"log", true}}, {"1", "10", "100", "1000"}},
        {"fixed format",
         {{"min", 0.0}, {"max", 1.0}, {"TickLabels/format", "%.2f"}},
         {"0.00", "0.20", "0.40", "0.60", "0.80", "1.00"}},
        {"label scale",
         {{"min", 0.0}, {"max", 1.0}, {"TickLabels/scale", 100.0}},
         {"0", "20", "40", "60", "80", "100"}},
        {"manual ticks within the range",
         {{"min", 0.0}, {"max", 10.0}, {"MajorTicks/manualTicks", Value::list({-1.0, 3.0, 20.0})}},
         {"3"}},
        {"dates",
         {{"min", 0.0}, {"max", 8 * 86400.0}, {"mode", "datetime"}, {"MajorTicks/number", 4}},
         {"2009-01-01", "2009-01-03", "2009-01-05", "2009-01-07", "2009-01-09"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Widget* w = WidgetFactory::instance().makeWidget("axis", graph, &doc, "t");
        for (const auto& [k, v] : c.values)
            set(w, k.toUtf8().constData(), v);
        auto* a = dynamic_cast<Axis*>(w);
        a->computePlottedRange(true);
        // Labels need the axis placed on the bounds as well as a computed range. A null helper is
        // passed because these rows take no texts from plotters.
        a->updateAxisLocation(Bounds);
        QStringList got;
        // Starting below every position on these axes lets the first label pass the strictly
        // increasing check.
        double last = -1;
        for (const auto& [pos, text] : a->tickLabels(nullptr)) {
            got << text;
            EXPECT_GT(pos, last) << "labels run along the axis";
            last = pos;
        }
        EXPECT_EQ(got, c.want);
        graph->removeChild("t");
    }
}

// Darkest channel value along a run of pixels.
int darkest(const QImage& img, int x0, int y0, int x1, int y1) {
    // The minimum starts at white, so a run that meets no drawn pixel returns 255. Both end
    // coordinates are included in the scan.
    int best = 255;
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx)
            best = std::min(best, qGray(img.pixel(xx, yy)));
    return best;
}

TEST_F(AxisTest, GridLinesAndMirror) {
    for (const char* m : {"leftMargin", "rightMargin", "topMargin", "bottomMargin"})
        set(graph, m, "12.5%");
    set(graph, "Border/hide", true);
    set(x, "min", 0.0);
    set(x, "max", 10.0);
    set(y, "hide", true);
    // graph 50..350 in both directions; ticks every 2 at x = 50, 110, ...
    QImage img = render();
    // Below 100 counts as drawn and above 200 as empty paper. The bottom strip of rows 349..350
    // must hold the axis line.
    EXPECT_LT(darkest(img, 50, 349, 350, 350), 100) << "axis line at the bottom";
    EXPECT_LT(darkest(img, 50, 50, 350, 51), 100) << "mirrored at the top";
    // The strip at x 108..112, just inside the top edge, surrounds the tick at x = 110. It is dark
    // only if the mirrored ticks point down into the plot.
    EXPECT_LT(darkest(img, 108, 53, 112, 56), 100) << "mirrored ticks point into the graph";
    EXPECT_GT(darkest(img, 108, 150, 112, 250), 200) << "no grid lines by default";

    set(x, "GridLines/hide", false);
    set(x, "GridLines/style", "solid");
    doc.setModified();
    img = render();
    EXPECT_LT(darkest(img, 108, 150, 112, 250), 200) << "grid lines across the graph";

    // a second visible horizontal axis removes the mirror
    Widget* x2 = WidgetFactory::instance().makeWidget("axis", graph, &doc, "x2", true, -1,
                                                      {{"otherPosition", 0.5}});
    (void)x2;
    set(x, "GridLines/hide", true);
    img = render();
    // The columns 60..100 of the top edge lie between the ticks at 50 and 110. Darkness there
    // could come only from a mirrored axis line.
    EXPECT_GT(darkest(img, 60, 50, 100, 51), 200) << "no mirror with two horizontal axes";
}

TEST_F(AxisTest, ZeroWidthBoundsAndHostileScalesStillDraw) {
    set(x, "datascale", 1e90);
    // Data 1e10..1e20 scaled by 1e90 reaches 1e110, which a double still holds, so the range must
    // stay finite and increasing.
    x->setAutoRange(AxisRange{1e10, 1e20});
    const AxisRange r = x->getPlottedRange();
    EXPECT_TRUE(std::isfinite(r[0]) && std::isfinite(r[1]));
    EXPECT_LT(r[0], r[1]);
    // A zero-size rectangle must still give one position per data value.
    const auto pos = x->dataToPlotterCoords(QRectF(10, 10, 0, 0), std::vector<double>{1, 2});
    EXPECT_EQ(pos.size(), 2u);
    render(50, 50);
}

} // namespace

namespace {

TEST(TextContext, ExpressionsEvaluateAsDocumentDatasetExpressions) {
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        Document doc;
        doc.evaluate()->setSecurity(trusted);
        doc.setData("x", std::make_shared<Dataset>(NDArray(std::vector<double>{1, 2, 3})));
        const TextContext ctx = makeTextContext(&doc, 1.0);
        ASSERT_TRUE(ctx.evaluate);
        EXPECT_EQ(ctx.evaluate("x*2"), "2, 4, 6");
        // only a trusted document may reach beyond the array functions
        if (!trusted)
            EXPECT_TRUE(ctx.evaluate("__import__('os').getpid()").startsWith("* Evaluation error"));
        EXPECT_TRUE(ctx.evaluate("").startsWith("* Evaluation error"));
        // long results are cut short
        EXPECT_TRUE(ctx.evaluate("arange(100000)").endsWith("..."));
    }
    const TextContext none = makeTextContext(nullptr, 1.0);
    EXPECT_TRUE(none.evaluate("1").startsWith("* Evaluation error"));
}

} // namespace

namespace {

TEST(Round2Delt, KeepsTheDigitsThatDifferFromTheNeighbour) {
    struct Case {
        double v, w, want;
    };
    // Digits are kept up to the first place where v and w differ. For 3.14159 and 3.15159 that is
    // the hundredths, giving 3.14; for 1234.5 and 1334.5 it is the hundreds, giving 1200. Equal
    // values come back unchanged.
    const Case cases[] = {
        {3.14159, 3.15159, 3.14},
        {123.456, 123.556, 123.4},
        {-2.71828, -2.71928, -2.718},
        {1234.5, 1334.5, 1200},
        {0.000123456, 0.000123556, 0.0001234},
        {5, 5, 5},
        // a carry between the two: never further from v than w is
        {0.6995, 0.7016, 0.699},
        {1.98, 2.01, 1.98},
        {7.535, 7.485, 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_NEAR(Axis::round2delt(c.v, c.w), c.want, 1e-12 * std::max(1.0, std::abs(c.want)));
    }
    EXPECT_TRUE(std::isnan(Axis::round2delt(NAN, 1)));
    // An infinite neighbour leaves v as it is.
    EXPECT_EQ(Axis::round2delt(2.5, INFINITY), 2.5);
}

TEST_F(AxisTest, InteractiveZoomResetAndMoveAreUndoable) {
    set(x, "min", 0.0);
    set(x, "max", 10.0);
    x->computePlottedRange(true);
    // bounds 100..300: one pixel is 0.05
    x->controlZoom(Bounds, 150.3, 250.7);
    // 2.515 next to 2.565 and 7.535 next to 7.485
    EXPECT_NEAR(x->settings->value("min").toDouble(), 2.51, 1e-12);
    EXPECT_NEAR(x->settings->value("max").toDouble(), 7.5, 1e-12);
    ASSERT_FALSE(doc.undoHistory().empty());
    EXPECT_EQ(doc.undoHistory().back()->descr(), "zoom axis");
    doc.undoOperation();
    // Undoing the zoom restores the minimum that was set before it.
    EXPECT_EQ(x->settings->value("min").toDouble(), 0.0);

    x->computePlottedRange(true);
    x->controlReset(1);
    // After a reset the maximum holds text instead of a number, so the axis is back to automatic.
    EXPECT_TRUE(x->settings->value("max").isStr());
    EXPECT_EQ(doc.undoHistory().back()->descr(), "reset axis");

    // Across, 120 and 280.0004 map to 0.1 and 0.900002 of the 200-pixel width. The value 150 maps
    // to (150 - 50) / 200 = 0.5 vertically. The exact comparisons show the stored fractions are
    // rounded.
    x->controlMove(Bounds, 120, 280.0004, 150);
    EXPECT_EQ(x->settings->value("lowerPosition").toDouble(), 0.1);
    EXPECT_EQ(x->settings->value("upperPosition").toDouble(), 0.9);
    EXPECT_EQ(x->settings->value("otherPosition").toDouble(), 0.5);
    EXPECT_EQ(doc.undoHistory().back()->descr(), "adjust axis");
}

} // namespace

namespace {

TEST_F(AxisTest, HostileSettingsStillDraw) {
    struct Case {
        const char* name;
        WidgetFactory::SettingValues values;
    };
    const Case cases[] = {
        {"dates over the widest range", {{"mode", "datetime"}, {"min", -1e99}, {"max", 1e99}}},
        {"dates a microsecond wide", {{"mode", "datetime"}, {"min", 0.0}, {"max", 1e-6}}},
        {"a million ticks wanted",
         {{"min", 0.0},
          {"max", 1.0},
          {"MajorTicks/number", 1000000},
          {"MinorTicks/number", 1000000}}},
        {"log over every decade", {{"log", true}, {"min", 1e-99}, {"max", 1e99}}},
        {"log below zero", {{"log", true}, {"min", -5.0}, {"max", -1.0}}},
        {"tiny range at huge values", {{"min", 1e15}, {"max", 1e15 + 0.1}}},
        {"labels mode without plotters", {{"mode", "labels"}}},
        {"deeply nested label",
         {{"label", Value(QString(5000, QChar(0x7b)) + "x" + QString(5000, QChar(0x7d)))}}},
        {"rotated texts",
         {{"TickLabels/rotate", "45"},
          {"Label/rotate", "-90"},
          {"label", "Label"},
          {"reflect", true},
          {"outerticks", true},
          {"otherPosition", 1.0}}},
        {"manual ticks far outside", {{"MajorTicks/manualTicks", Value::list({1e300, -1e300})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Widget* w = WidgetFactory::instance().makeWidget("axis", graph, &doc, "h");
        for (const auto& [k, v] : c.values)
            set(w, k.toUtf8().constData(), v);
        // Each row must render without stopping the test. Afterwards its range must still be
        // finite and its two ends distinct.
        render(200, 200);
        const AxisRange r = dynamic_cast<Axis*>(w)->getPlottedRange();
        EXPECT_TRUE(std::isfinite(r[0]) && std::isfinite(r[1]));
        EXPECT_NE(r[0], r[1]);
        graph->removeChild("h");
    }
}

} // namespace

namespace {

// A plotter that names its x positions, as bar charts do.
class LabelPlotter : public Widget, public PlotterInterface {
public:
    static const WidgetType& staticType() {
        // The type description is built once, on first use. It marks the widget as a plotter that
        // may only sit under a graph, with the base widget's settings.
        static const WidgetType t = [] {
            WidgetType w;
            w.typeName = QStringLiteral("labelplotter");
            w.base = &Widget::baseType();
            w.isplotter = true;
            w.allowedParents = QStringList{QStringLiteral("graph")};
            w.addSettings = Widget::baseType().addSettings;
            return w;
        }();
        return t;
    }
    LabelPlotter(Widget* parent, const QString& name) : Widget(staticType(), parent, name) {}
    QStringList getAxesNames() const override { return {"x", "y"}; }
    Axis* lookupAxis(const QString& n) const override {
        // Axes are found by name among the siblings under the same parent graph.
        return dynamic_cast<Axis*>(parent->getChild(n));
    }
    // Both lists are empty, so this plotter neither feeds nor needs an axis range, and getRange
    // leaves the range untouched.
    std::vector<std::pair<QString, QString>> affectsAxisRange() const override { return {}; }
    std::vector<std::pair<QString, QString>> requiresAxisRange() const override { return {}; }
    void getRange(Axis*, const QString&, AxisRange&) const override {}
    bool getAxisLabels(const QString& direction, QStringList& labels,
                       std::vector<double>& coords) const override {
        if (direction != "horizontal") return false;
        labels = QStringList{"first", "second", "far", "none"};
        // Of these positions, 30 lies outside the 0..10 range used by the test and NaN is not
        // finite, so only the first two labels should appear.
        coords = {1, 2, 30, NAN};
        return true;
    }
};

TEST_F(AxisTest, LabelsModeTakesTheTextsOfThePlotters) {
    auto p = std::make_unique<LabelPlotter>(graph, "labels1");
    // The document is set before the plotter is handed over, and the graph takes ownership of it
    // through the unique pointer.
    p->document = &doc;
    graph->addChild(std::move(p));
    set(x, "mode", "labels");
    set(x, "min", 0.0);
    set(x, "max", 10.0);
    PaintHelper helper(&doc, QSizeF(400, 400));
    // Painting fills the helper, which tickLabels then uses to gather texts from the plotters.
    doc.paintTo(helper, 0);
    QStringList got;
    for (const auto& [pos, text] : x->tickLabels(&helper))
        got << text;
    EXPECT_EQ(got, (QStringList{"first", "second"})) << "only finite positions within the range";
}

} // namespace

namespace {

TEST_F(AxisTest, GeometryAndEdges) {
    struct Case {
        const char* direction;
        double other;
        bool reflect;
        double perp;
        bool reflected;
        std::optional<int> edge;
    };
    const Case cases[] = {
        {"horizontal", 0, false, 250, false, 3}, {"horizontal", 1, false, 50, true, 1},
        {"horizontal", 1, true, 50, false, 1},   {"horizontal", 0.5, false, 150, false, {}},
        {"vertical", 0, false, 100, false, 0},   {"vertical", 1, false, 300, true, 2},
        {"vertical", 0, true, 100, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " " + std::to_string(c.other));
        set(x, "direction", c.direction);
        set(x, "otherPosition", c.other);
        set(x, "reflect", c.reflect);
        x->updateAxisLocation(Bounds);
        EXPECT_EQ(x->geometry().perp, c.perp);
        EXPECT_EQ(x->geometry().reflected, c.reflected);
        EXPECT_EQ(x->againstWhichEdge(), c.edge);
    }
}

} // namespace
