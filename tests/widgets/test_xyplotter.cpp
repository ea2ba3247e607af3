// The XY point plotter: error-bar geometry of every style, line points for
// the step modes, awkward data (NaN, empty, one point, unequal lengths, log
// axes), automatic ranges, picking, and a large line drawn with and without
// the reduction to the output's resolution.
#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/painthelper.h"
#include "helpers/qtloops.h"
#include "helpers/recordingdevice.h"
#include "testsupport.h"
#include "utils/colors.h"
#include "widgets/axis.h"
#include "widgets/xyplotter.h"

#include <QImage>
#include <QPainter>

#include "widgets/bareplot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace {

// QString::arg of a double uses its default 'g' formatting, so whole numbers come out without a
// decimal point, as in "10,20".
QString pt(double x, double y) {
    return QStringLiteral("%1,%2").arg(x).arg(y);
}

QString poly(const QPolygonF& p) {
    QStringList s;
    for (const QPointF& q : p)
        s << pt(q.x(), q.y());
    return s.join(' ');
}

// A rectangle is written as its top-left corner followed by its bottom-right corner.
QString rect(const QRectF& r) {
    return pt(r.left(), r.top()) + " " + pt(r.right(), r.bottom());
}

// Each step as text: "s" segments, "b" boxes, "o" outlines, "l" polylines,
// "f0"/"f1" fills below/above; curves by their bounding rectangles.
QStringList describe(const std::vector<ErrorBarStep>& steps) {
    QStringList out;
    for (const ErrorBarStep& st : steps) {
        // Steps that are none of the four line or box kinds are fills, told apart by which side
        // st.fill names.
        const char* k = st.kind == ErrorBarStep::Segments    ? "s"
                        : st.kind == ErrorBarStep::Boxes     ? "b"
                        : st.kind == ErrorBarStep::Outlines  ? "o"
                        : st.kind == ErrorBarStep::Polylines ? "l"
                        : st.fill == 0                       ? "f0"
                                                             : "f1";
        QStringList items;
        // Segments are held in four parallel arrays; index i gives one item "x1,y1 x2,y2".
        for (std::size_t i = 0; i < st.x1.size(); ++i)
            items << pt(st.x1[i], st.y1[i]) + " " + pt(st.x2[i], st.y2[i]);
        for (const QPolygonF& p : st.polygons)
            items << poly(p);
        // A curve's path becomes a single item, prefixed with "~", given by its bounding
        // rectangle.
        if (!st.path.isEmpty()) items << "~" + rect(st.path.boundingRect());
        out << QString::fromLatin1(k) + ": " + items.join(" | ");
    }
    return out;
}

// Two points, (10, 20) and (30, 20); y minima lie lower on the page (larger
// y), as on an ordinary axis.
ErrorBarData fixture() {
    // First point: x 10 with errors 5..15, y 20 with minimum 30 and maximum 12; second point: x 30
    // with 25..35, y 20 with 28 and 14.
    ErrorBarData d;
    d.x = {10, 30};
    d.y = {20, 20};
    d.xmin = {5, 25};
    d.xmax = {15, 35};
    d.ymin = {30, 28};
    d.ymax = {12, 14};
    return d;
}

// Expected text is built from parts: routine gives the output of each drawing routine on the
// fixture, styles lists which routines each style runs in which order, and the expected list is
// their outputs joined; the "ends" caps are 10±2 wide, giving 8,30 12,30 for the first point.
TEST(ErrorBars, EveryStyleAgainstItsGeometry) {
    // what each routine draws on the fixture with caps of half-length 2
    const std::map<QString, QStringList> routine{
        {"bar", {"s: 10,30 10,12 | 5,20 15,20 | 30,28 30,14 | 25,20 35,20"}},
        {"barhigh", {"s: 10,20 10,12 | 10,20 15,20 | 30,20 30,14 | 30,20 35,20"}},
        {"barlow", {"s: 10,20 10,30 | 10,20 5,20 | 30,20 30,28 | 30,20 25,20"}},
        {"ends",
         {"s: 8,30 12,30 | 8,12 12,12 | 5,18 5,22 | 15,18 15,22 | 28,28 32,28 | 28,14 32,14 | "
          "25,18 25,22 | 35,18 35,22"}},
        {"endshigh", {"s: 8,12 12,12 | 15,18 15,22 | 28,14 32,14 | 35,18 35,22"}},
        {"endslow", {"s: 8,30 12,30 | 5,18 5,22 | 28,28 32,28 | 25,18 25,22"}},
        {"box", {"b: 5,30 15,12 | 25,28 35,14"}},
        {"boxfill",
         {"f0: 5,30 5,20 15,20 15,30 | 25,28 25,20 35,20 35,28",
          "f1: 5,20 15,20 15,12 5,12 | 25,20 35,20 35,14 25,14"}},
        {"diamond", {"o: 5,20 10,12 15,20 10,30 | 25,20 30,14 35,20 30,28"}},
        {"diamondfill",
         {"f0: 5,20 10,30 15,20 | 25,20 30,28 35,20", "f1: 5,20 10,12 15,20 | 25,20 30,14 35,20"}},
        {"curve", {"o: ~5,12 35,30"}},
        {"curvefill", {"f1: ~5,12 35,20", "f0: ~5,20 35,30"}},
    };
    // Line styles join the ends of the errors: "vert" styles use the y ends, others the x ends, as
    // in low "10,30 30,28"; a "hi" suffix drops the low line and "lo" drops the high one; "fill"
    // styles first add each fill polygon, the error line and then back along the points 30,20 and
    // 10,20.
    const auto lines = [](const QString& style) -> QStringList {
        const bool vert = style.contains("vert");
        const QString low = vert ? "10,30 30,28" : "5,20 25,20";
        const QString high = vert ? "10,12 30,14" : "15,20 35,20";
        const bool withlow = !style.endsWith("hi"), withhigh = !style.endsWith("lo");
        QStringList out;
        if (style.contains("fill")) {
            out << "f0: " + low + " 30,20 10,20";
            out << "f1: " + high + " 30,20 10,20";
        }
        QStringList ls;
        if (withlow) ls << low;
        if (withhigh) ls << high;
        out << "l: " + ls.join(" | ");
        return out;
    };
    // the routines of each style in drawing order
    const std::vector<std::pair<QString, QStringList>> styles{
        {"none", {}},
        {"bar", {"bar"}},
        {"barends", {"bar", "ends"}},
        {"box", {"box"}},
        {"diamond", {"diamond"}},
        {"curve", {"curve"}},
        {"barbox", {"bar", "box"}},
        {"bardiamond", {"bar", "diamond"}},
        {"barcurve", {"bar", "curve"}},
        {"boxfill", {"boxfill", "box"}},
        {"diamondfill", {"diamond", "diamondfill"}},
        {"curvefill", {"curvefill", "curve"}},
        {"fillvert", {"line"}},
        {"fillhorz", {"line"}},
        {"linevert", {"line"}},
        {"linehorz", {"line"}},
        {"linevertbar", {"bar", "line"}},
        {"linehorzbar", {"bar", "line"}},
        {"barhi", {"barhigh"}},
        {"barlo", {"barlow"}},
        {"barendshi", {"barhigh", "endshigh"}},
        {"barendslo", {"barlow", "endslow"}},
        {"linehorzlo", {"line"}},
        {"linehorzhi", {"line"}},
        {"linevertlo", {"line"}},
        {"lineverthi", {"line"}},
    };
    // Guards the table against an entry being dropped unnoticed.
    ASSERT_EQ(int(styles.size()), 26);
    const QRectF clip(0, 0, 100, 100);
    for (const auto& [style, routines] : styles) {
        SCOPED_TRACE(style.toStdString());
        QStringList want;
        for (const QString& r : routines)
            want << (r == "line" ? lines(style) : routine.at(r));
        // The second argument is the cap half-length of 2 that the routine table was worked out
        // with.
        const QStringList got =
            describe(ErrorBarDraw(style, 2, false, false).steps(fixture(), clip));
        EXPECT_EQ(got, want);
    }
}

TEST(ErrorBars, HiddenDirectionsAndMissingErrors) {
    const QRectF clip(0, 0, 100, 100);
    // With the fourth argument true only the horizontal x segments are left, and a style that
    // draws only y errors, such as linevert, draws nothing.
    EXPECT_EQ(describe(ErrorBarDraw("bar", 2, false, true).steps(fixture(), clip)),
              QStringList{"s: 5,20 15,20 | 25,20 35,20"});
    EXPECT_EQ(describe(ErrorBarDraw("linevert", 2, false, true).steps(fixture(), clip)),
              QStringList{});
    ErrorBarData onlyy = fixture();
    onlyy.xmin.clear();
    onlyy.xmax.clear();
    // Without x errors the bar style keeps its vertical segments only.
    EXPECT_EQ(describe(ErrorBarDraw("bar", 2, false, false).steps(onlyy, clip)),
              QStringList{"s: 10,30 10,12 | 30,28 30,14"});
    // Boxes need both directions, so the style gives no steps at all.
    EXPECT_TRUE(ErrorBarDraw("boxfill", 2, false, false).steps(onlyy, clip).empty())
        << "boxes need both directions";
    // fills are clipped
    const auto st =
        ErrorBarDraw("boxfill", 2, false, false).steps(fixture(), QRectF(0, 0, 12, 100));
    ASSERT_FALSE(st.empty());
    for (const QPolygonF& p : st[0].polygons)
        for (const QPointF& q : p)
            EXPECT_LE(q.x(), 12);
}

TEST(XYLinePoints, StepModes) {
    const std::vector<double> x{0, 1, 2}, y{1, 3, 2}, none;
    const std::vector<double> xmin{-0.5, 0.5, 1.5}, xmax{0.5, 1.5, 2.5};
    struct Case {
        const char* steps;
        bool witherrors;
        QString want;
    };
    // Points (0,1), (1,3), (2,2): "left" holds each y until the next x and then jumps, "right"
    // jumps first, "centre" jumps half-way between x values (0.5, 1.5) or at the x error ends when
    // given, and "vcentre" moves vertically half-way first, so 1 to 3 passes y = 2.
    const Case cases[] = {
        {"off", false, "0,1 1,3 2,2"},
        {"left", false, "0,1 1,1 1,3 1,3 2,3 2,2"},
        {"right", false, "0,1 0,3 1,3 1,3 1,2 2,2"},
        {"centre", false, "0,1 0.5,1 0.5,3 1,3 1.5,3 1.5,2 2,2"},
        {"centre", true, "-0.5,1 0.5,1 0.5,3 1.5,3 1.5,2 2.5,2"},
        {"vcentre", false, "0,1 0,2 1,2 1,3 1,2.5 2,2.5 2,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const QPolygonF p = PointPlotter::linePoints(c.steps, x, y, c.witherrors ? xmin : none,
                                                     c.witherrors ? xmax : none, none, none);
        EXPECT_EQ(poly(p), c.want);
    }
    // An unknown step mode throws, while empty data gives an empty polygon.
    EXPECT_THROW(PointPlotter::linePoints("sideways", x, y, none, none, none, none),
                 std::invalid_argument);
    EXPECT_TRUE(PointPlotter::linePoints("left", {}, {}, none, none, none, none).isEmpty());
}

class XYTest : public BarePlotTest {
protected:
    // Each test gets a plotter named xy1 in the graph with error bars off, so only the parts a
    // test switches on are drawn.
    void SetUp() override {
        BarePlotTest::SetUp();
        xy = dynamic_cast<PointPlotter*>(
            WidgetFactory::instance().makeWidget("xy", graph, &doc, "xy1"));
        ASSERT_TRUE(xy);
        xy->settings->setValue("errorStyle", "none");
    }
    void data(const char* name, std::vector<double> v) {
        // Replaces any dataset of that name with a one-column dataset of the given values.
        doc.setData(name, std::make_shared<Dataset>(NDArray(std::move(v))));
    }
    // Fixed axis ranges let at() map data values to exact pixels.
    void fixAxes(double lo, double hi) {
        for (Axis* a : {x, y}) {
            a->settings->setValue("min", lo);
            a->settings->setValue("max", hi);
        }
    }
    // Page position of data (vx, vy) on axes fixed at 0..4.
    static QPoint at(double vx, double vy) {
        // Maps 0..4 across the image, with y flipped because page y grows downwards; data (2, 1)
        // lands at (Side/2, 3·Side/4).
        return QPoint(int(vx / 4 * Side), int(Side - vy / 4 * Side));
    }
    // Takes the darkest of the five pixels in a vertical run around p, with y clamped to the
    // image, so a line drawn a pixel or two away from the rounded position still counts.
    static int gray(const QImage& img, QPoint p) {
        int best = 255;
        for (int dy = -2; dy <= 2; ++dy)
            best = std::min(best, qGray(img.pixel(p.x(), std::clamp(p.y() + dy, 0, Side - 1))));
        return best;
    }

    PointPlotter* xy = nullptr;
};

TEST_F(XYTest, NaNBreaksOrIsIgnored) {
    fixAxes(0, 4);
    data("x", {0.5, 1, 2, 3, 3.5});
    data("y", {1, 1, NAN, 1, 1});
    xy->settings->setValue("marker", "none");
    xy->settings->group("PlotLine")->setValue("width", "3pt");
    xy->settings->group("PlotLine")->setValue("color", "black");
    QImage img = render();
    EXPECT_LT(gray(img, at(0.75, 1)), 100) << "line within the first part";
    // By default a NaN breaks the line, so nothing is drawn at x = 2; with nanHandling "ignore"
    // the points at x = 1 and x = 3 are joined across it.
    EXPECT_GT(gray(img, at(2, 1)), 200) << "broken at the NaN";
    xy->settings->setValue("nanHandling", "ignore");
    img = render();
    EXPECT_LT(gray(img, at(2, 1)), 100) << "neighbours of the NaN joined";
}

TEST_F(XYTest, AwkwardDataDrawsWithoutErrors) {
    fixAxes(0, 4);
    xy->settings->group("PlotLine")->setValue("width", "3pt");
    xy->settings->group("PlotLine")->setValue("color", "black");
    xy->settings->group("MarkerFill")->setValue("color", "black");
    xy->settings->setValue("markerSize", "6pt");

    data("x", {});
    data("y", {});
    // Empty data must simply render; nothing is checked but that it completes.
    render();

    // one point: its marker, no line
    data("x", {2});
    data("y", {2});
    QImage img = render();
    EXPECT_LT(gray(img, at(2, 2)), 100);

    // unequal lengths use the shorter
    data("x", {1, 3, 3.5, 3.9});
    data("y", {1, 3});
    img = render();
    EXPECT_LT(gray(img, at(2, 2)), 100);
    EXPECT_GT(gray(img, at(3.7, 2.5)), 200);
    // The unpaired x values 3.5 and 3.9 cannot be picked, so the nearest point is index 1 at
    // (3,3).
    const auto pick = xy->pickPoint(at(3.9, 3).x(), at(3.9, 3).y(), QRectF(0, 0, Side, Side));
    ASSERT_TRUE(pick);
    EXPECT_EQ(*pick->index.index, 1);

    // a log axis skips what is not positive, and breaks the line there
    y->settings->setValue("log", true);
    y->settings->setValue("min", 0.1);
    y->settings->setValue("max", 10.0);
    data("x", {1, 2, 3});
    data("y", {1, -1, 1});
    img = render();
    const QPoint mid(at(1.5, 0).x(), Side / 2);
    EXPECT_GT(gray(img, mid), 200);
    EXPECT_LT(gray(img, QPoint(at(1, 0).x(), Side / 2)), 100) << "the marker at y = 1";

    // infinities and a zero-width range
    y->settings->setValue("log", false);
    y->settings->setValue("min", 2.0);
    y->settings->setValue("max", 2.0);
    data("y", {INFINITY, -INFINITY, 2});
    render();
    const AxisRange r = y->getPlottedRange();
    EXPECT_LT(r[0], r[1]);
}

TEST_F(XYTest, AutomaticRangesFromTheData) {
    data("x", {1, 2, 4});
    data("y", {-1, 5, 2});
    render();
    ASSERT_TRUE(x->autoRange() && y->autoRange());
    // The automatic range is the smallest and largest of the data: x 1..4, y -1..5.
    EXPECT_EQ(*x->autoRange(), (AxisRange{1, 4}));
    EXPECT_EQ(*y->autoRange(), (AxisRange{-1, 5}));

    // only y: points numbered 1 ... n
    xy->settings->setValue("xData", "");
    data("y", {3, 4, 5, 6, 7});
    render();
    EXPECT_EQ(*x->autoRange(), (AxisRange{1, 5}));

    // errors widen the range; a log axis counts only positive values
    doc.setData("y", std::make_shared<Dataset>(NDArray(std::vector<double>{1, 10}),
                                               NDArray(std::vector<double>{0.5, 20})));
    y->settings->setValue("log", true);
    render();
    EXPECT_EQ(*y->autoRange(), (AxisRange{0.5, 30}));
}

// The range found for a dataset is kept between drawings: it must follow
// every edit of the dataset's columns and the switch to a log axis.
TEST_F(XYTest, AutomaticRangeFollowsEveryChangeOfTheData) {
    data("x", {1, 2, 3});
    auto ds = std::make_shared<Dataset>(NDArray(std::vector<double>{1, 2, 3}));
    doc.setData("y", ds);
    struct Step {
        const char* what;
        std::function<void()> change;
        AxisRange want;
    };
    // Each change must reach the kept range: data -2, 0.5, 8 with errors of 1 spans -3..9, and the
    // log axis keeps only the positive values 0.5 and 8.
    const Step steps[] = {
        {"as set", [] {}, {1, 3}},
        {"drawn again unchanged", [] {}, {1, 3}},
        {"new values", [&] { ds->changeValues("data", Column{-2, 0.5, 8}); }, {-2, 8}},
        {"error column added", [&] { ds->changeValues("serr", Column{1, 1, 1}); }, {-3, 9}},
        {"error column removed", [&] { ds->changeValues("serr", Column()); }, {-2, 8}},
        {"log axis", [&] { y->settings->setValue("log", true); }, {0.5, 8}},
        {"linear again", [&] { y->settings->setValue("log", false); }, {-2, 8}},
        {"dataset replaced", [&] { data("y", {4, 5}); }, {4, 5}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        render();
        ASSERT_TRUE(y->autoRange());
        EXPECT_EQ(*y->autoRange(), st.want);
    }
}

TEST_F(XYTest, Picking) {
    fixAxes(0, 4);
    data("x", {1, 2, 3, 2});
    data("y", {1, 2, 1, 3});
    const QRectF all(0, 0, Side, Side);
    struct Case {
        const char* name;
        QPoint from;
        const char* distance;
        int want;
    };
    // Points are (1,1), (2,2), (3,1), (2,3): (2.9,1.2) is nearest index 2; vertical distance to y
    // 2.9 picks index 3; x = 2 matches indices 1 and 3 equally and the lower one wins.
    const Case cases[] = {
        {"nearest", at(2.9, 1.2), "radial", 2},
        {"vertical ignores x", at(0, 2.9), "vertical", 3},
        {"horizontal: a tie goes to the lower index", at(2, 0), "horizontal", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = xy->pickPoint(c.from.x(), c.from.y(), all, c.distance);
        ASSERT_TRUE(p && p->found());
        EXPECT_EQ(*p->index.index, c.want);
        // coords->first is the picked point's x value.
        EXPECT_EQ(p->coords->first, (std::vector<double>{1, 2, 3, 2})[std::size_t(c.want)]);
    }
    // stepping along the points, and past the end
    const auto first = xy->pickPoint(at(1, 1).x(), at(1, 1).y(), all);
    EXPECT_EQ(first->index.sign, 1);
    // Stepping right from index 0 gives index 1, while stepping left from the first point finds
    // nothing.
    PickInfo next = xy->pickIndex(first->index, "right", all);
    ASSERT_TRUE(next.found());
    EXPECT_EQ(*next.index.index, 1);
    EXPECT_FALSE(xy->pickIndex(first->index, "left", all).found());

    // nothing inside the bounds: the first point, infinitely far
    data("x", {10, 20, 30, 40});
    // With every point outside the bounds, the first point is still returned, at infinite
    // distance.
    const auto far = xy->pickPoint(0, 0, all);
    ASSERT_TRUE(far);
    EXPECT_EQ(*far->index.index, 0);
    EXPECT_TRUE(std::isinf(far->distance));

    xy->settings->setValue("hide", true);
    // A hidden plotter gives no pick result at all.
    EXPECT_FALSE(xy->pickPoint(10, 10, all));
}

TEST_F(XYTest, MarkersThinnedShiftedAndLabelled) {
    fixAxes(0, 4);
    data("x", {0.5, 1, 1.5, 2, 2.5, 3, 3.5});
    data("y", {2, 2, 2, 2, 2, 2, 2});
    xy->settings->group("PlotLine")->setValue("hide", true);
    xy->settings->group("MarkerFill")->setValue("color", "black");
    xy->settings->setValue("markerSize", "4pt");
    // Thin factor 3 keeps markers at every third point only, indices 0, 3 and 6.
    xy->settings->setValue("thinfactor", 3);
    QImage img = render();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const int g = gray(img, at(0.5 + 0.5 * i, 2));
        if (i % 3 == 0)
            EXPECT_LT(g, 100);
        else
            EXPECT_GT(g, 200);
    }

    // shifted half-way back to the previous point, all but the first
    xy->settings->setValue("thinfactor", 1);
    // Each marker but the first moves half-way back towards the previous point, so the one at x =
    // 1 is drawn at 0.75 and x = 1 stays white.
    xy->settings->group("PlotLine")->setValue("steps", "right-shift-points");
    img = render();
    EXPECT_LT(gray(img, at(0.5, 2)), 100);
    EXPECT_LT(gray(img, at(0.75, 2)), 100);
    EXPECT_GT(gray(img, at(1, 2)), 200);

    // one text labels every point, to the right by default
    xy->settings->group("PlotLine")->setValue("steps", "off");
    xy->settings->setValue("marker", "none");
    xy->settings->setValue("labels", "W");
    xy->settings->group("Label")->setValue("size", "14pt");
    img = render();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const QPoint p = at(0.5 + 0.5 * i, 2);
        // Counts dark pixels in a band from 4 to 40 pixels right of each point and 10 pixels above
        // and below it, where the label text should be.
        int dark = 0;
        for (int xx = p.x() + 4; xx < p.x() + 40 && xx < Side; ++xx)
            for (int yy = p.y() - 10; yy <= p.y() + 10; ++yy)
                if (qGray(img.pixel(xx, yy)) < 128) ++dark;
        EXPECT_GT(dark, 10);
    }
}

TEST_F(XYTest, KeySymbol) {
    // The x dataset carries errors of 0.1, so the horizontal error line style has something to
    // show in the key.
    doc.setData("x", std::make_shared<Dataset>(NDArray(std::vector<double>{1, 2}),
                                               NDArray(std::vector<double>{0.1, 0.1})));
    data("y", {1, 2});
    xy->settings->setValue("errorStyle", "linehorz");
    xy->settings->group("PlotLine")->setValue("hide", true);
    xy->settings->group("ErrorBarLine")->setValue("color", "black");
    xy->settings->group("ErrorBarLine")->setValue("width", "2pt");
    xy->settings->group("MarkerFill")->setValue("hide", true);
    xy->settings->group("MarkerLine")->setValue("color", "black");
    xy->settings->setValue("markerSize", "12pt");
    // The key symbol is drawn straight into a 100×60 image; the painter is given the helper's
    // metadata before xy draws into the box at (10,10) of size 80×40.
    const auto draw = [this] {
        QImage img(100, 60, QImage::Format_ARGB32);
        img.fill(Qt::white);
        PaintHelper helper(&doc, QSizeF(100, 60));
        PainterRoot p(&img);
        p.updateMetaData(helper);
        xy->drawKeySymbol(0, p, 10, 10, 80, 40);
        p.end();
        return img;
    };
    const QImage img = draw();
    // x errors of a horizontal line style show as the lines above and below
    // the middle, across the whole box (yp = 30, e = 16)
    int upper = 0, lower = 0;
    for (int xx = 12; xx < 88; ++xx) {
        upper += qGray(img.pixel(xx, 14)) < 128;
        lower += qGray(img.pixel(xx, 46)) < 128;
    }
    EXPECT_GT(upper, 60);
    EXPECT_GT(lower, 60);
    EXPECT_GT(qGray(img.pixel(50, 30)), 200) << "the marker is not filled";
    // A 12pt marker at the 100/72 pixels-per-point used here is about 16 pixels, where the
    // marker's border is expected.
    EXPECT_LT(qGray(img.pixel(50 + int(12 * 100 / 72.0), 30)), 200) << "but has its border";
}

TEST_F(XYTest, LargeLineReducedDrawsTheSamePicture) {
    constexpr int N = 100000;
    std::vector<double> vx(N), vy(N);
    // A fixed seed keeps the noisy data, and so the pixel counts, the same on every run.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.15);
    for (int i = 0; i < N; ++i) {
        vx[std::size_t(i)] = 4.0 * i / N;
        vy[std::size_t(i)] = 2 + std::sin(vx[std::size_t(i)] * 3) + noise(rng);
    }
    data("x", vx);
    data("y", vy);
    fixAxes(0, 4);
    xy->settings->group("PlotLine")->setValue("color", "black");
    xy->settings->group("PlotLine")->setValue("width", "0.5pt");
    xy->settings->group("MarkerFill")->setValue("color", "red");
    xy->settings->group("MarkerLine")->setValue("hide", true);
    xy->settings->setValue("markerSize", "1pt");
    const QImage reduced = render();

    // the same drawn point by point, without any reduction
    QImage full(Side, Side, QImage::Format_ARGB32);
    full.fill(Qt::white);
    {
        QPainter p(&full);
        const QRectF b(0, 0, Side, Side);
        const auto px = x->dataToPlotterCoords(b, vx);
        const auto py = y->dataToPlotterCoords(b, vy);
        QPolygonF line;
        for (int i = 0; i < N; ++i)
            line << QPointF(px[std::size_t(i)], py[std::size_t(i)]);
        p.setClipRect(b);
        p.setPen(QPen(Qt::black, 0.5 * 100 / 72.0));
        p.drawPolyline(line);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        const double r = 100 / 72.0;
        for (int i = 0; i < N; ++i)
            p.drawEllipse(QPointF(px[std::size_t(i)], py[std::size_t(i)]), r, r);
    }
    int differ = 0;
    for (int yy = 0; yy < Side; ++yy)
        for (int xx = 0; xx < Side; ++xx) {
            const QRgb a = reduced.pixel(xx, yy), b = full.pixel(xx, yy);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            // A pixel counts as different when any colour channel is off by more than 64 out of
            // 255.
            if (d > 64) ++differ;
        }
    EXPECT_LT(differ, Side * Side / 100) << "more than 1% of the pixels differ";
    // and something was drawn at all
    int red = 0;
    for (int yy = 0; yy < Side; ++yy)
        for (int xx = 0; xx < Side; ++xx)
            if (qRed(reduced.pixel(xx, yy)) > 200 && qGreen(reduced.pixel(xx, yy)) < 100) ++red;
    EXPECT_GT(red, Side * 10);
}

// The work per point put off until the page is played draws what doing it
// while the document draws does: line, markers and error bars (with a gap
// at a missing value), on linear and log axes; and the deferred page may be
// played on several threads at once.
TEST_F(XYTest, DeferredDrawingMatchesDrawingAtOnce) {
    // Values run from about 1 to 100 (10 to the power 1±1), errors are 5% to 30% of each value,
    // and one NaN makes a gap.
    constexpr int N = 3000;
    std::vector<double> vx(N), vy(N), ey(N), ex(N);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(0.05, 0.3);
    for (int i = 0; i < N; ++i) {
        const std::size_t k = std::size_t(i);
        vx[k] = 0.2 + 3.6 * i / N;
        vy[k] = std::pow(10.0, 1 + std::sin(vx[k] * 2));
        ey[k] = vy[k] * noise(rng);
        ex[k] = 0.01;
    }
    vy[N / 3] = NAN;
    doc.setData("x", std::make_shared<Dataset>(NDArray(vx), NDArray(ex)));
    doc.setData("y", std::make_shared<Dataset>(NDArray(vy), NDArray(ey)));
    x->settings->setValue("min", 0.0);
    x->settings->setValue("max", 4.0);
    xy->settings->group("PlotLine")->setValue("color", "blue");
    xy->settings->group("MarkerFill")->setValue("color", "red");
    xy->settings->group("ErrorBarLine")->setValue("color", "green");
    xy->settings->setValue("thinfactor", 7);
    xy->settings->setValue("errorthin", 5);

    struct Case {
        const char* name;
        bool log;
        const char* errors;
        const char* marker;
        const char* steps;
    };
    const Case cases[] = {
        {"linear", false, "bar", "circle", "off"},
        {"log", true, "barends", "square", "off"},
        {"log steps", true, "box", "cross", "centre"},
        {"linear filled errors", false, "fillvert", "triangle", "left"},
    };
    struct Drawn {
        QImage image;
        int items = 0;
        std::shared_ptr<PaintHelper> helper;
    };
    // PointPlotter::setDeferredDrawing is static, so it picks the mode for the whole paint that
    // follows; the document is marked modified, painted into a new helper, finished, and then
    // played back into a white image.
    const auto draw = [&](bool deferred) {
        PointPlotter::setDeferredDrawing(deferred);
        doc.setModified();
        Drawn d;
        d.helper = std::make_shared<PaintHelper>(&doc, QSizeF(Side, Side));
        doc.paintTo(*d.helper, 0);
        d.helper->finishDrawing();
        // Counts the items recorded for xy on page 0, which shows which way was taken.
        d.items = d.helper->state(xy, 0)->record->itemCount();
        d.image = QImage(Side, Side, QImage::Format_ARGB32_Premultiplied);
        d.image.fill(Qt::white);
        QPainter p(&d.image);
        p.setRenderHint(QPainter::Antialiasing);
        d.helper->renderToPainter(p);
        return d;
    };
    const auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int yy = 0; yy < a.height(); ++yy)
            for (int xx = 0; xx < a.width(); ++xx)
                if (a.pixel(xx, yy) != b.pixel(xx, yy)) ++n;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        y->settings->setValue("log", c.log);
        // The ranges cover the data of about 1 to 100 together with its errors on each kind of
        // axis.
        y->settings->setValue("min", c.log ? 0.5 : -5.0);
        y->settings->setValue("max", c.log ? 200.0 : 150.0);
        xy->settings->setValue("errorStyle", c.errors);
        xy->settings->setValue("marker", c.marker);
        xy->settings->group("PlotLine")->setValue("steps", c.steps);

        const Drawn eager = draw(false);
        const Drawn deferred = draw(true);
        // the two ways were both taken: the deferred recording holds the
        // points as one item
        EXPECT_LT(deferred.items, eager.items);
        // The images must match pixel for pixel, not within a tolerance.
        EXPECT_EQ(differing(eager.image, deferred.image), 0);
        int red = 0, green = 0;
        for (int yy = 0; yy < Side; ++yy)
            for (int xx = 0; xx < Side; ++xx) {
                const QRgb p = eager.image.pixel(xx, yy);
                red += qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
                green += qGreen(p) > 100 && qRed(p) < 80 && qBlue(p) < 80;
            }
        // Checks that the markers and error bars really appear in the picture being compared.
        EXPECT_GT(red, 300);   // markers
        EXPECT_GT(green, 300); // error bars

        // two threads playing the deferred page at once draw it alike
        QImage threaded[2];
        std::vector<std::thread> threads;
        for (QImage& img : threaded)
            threads.emplace_back([&img, &deferred] {
                img = QImage(Side, Side, QImage::Format_ARGB32_Premultiplied);
                img.fill(Qt::white);
                QPainter p(&img);
                p.setRenderHint(QPainter::Antialiasing);
                deferred.helper->renderToPainter(p);
            });
        for (auto& t : threads)
            t.join();
        for (const QImage& img : threaded)
            EXPECT_EQ(differing(img, deferred.image), 0);
    }
    // The switch is static and outlives this test, so it is left on for the tests that follow.
    PointPlotter::setDeferredDrawing(true);
}

} // namespace

namespace {

// A widget placed by positions, as labels and shapes are.
class TestFree : public FreePlotter {
public:
    static const WidgetType& staticType() {
        // Built once in a function-local static: a copy of FreePlotter's type with its own name,
        // whose base points to FreePlotter's type.
        static const WidgetType t = [] {
            WidgetType w = FreePlotter::staticType();
            w.typeName = QStringLiteral("testfree");
            w.base = &FreePlotter::staticType();
            return w;
        }();
        return t;
    }
    TestFree(Widget* parent, const QString& name) : FreePlotter(staticType(), parent, name) {}
};

TEST_F(XYTest, FreePlotterPositionsBothWays) {
    fixAxes(0, 4);
    auto w = std::make_unique<TestFree>(graph, "free");
    // The document is set before addChild, which takes ownership and returns the widget's raw
    // pointer.
    w->document = &doc;
    auto* f = static_cast<TestFree*>(graph->addChild(std::move(w)));
    const QRectF b(100, 50, 200, 100);
    f->settings->setValue("xPos", Value::list({0.0, 0.25}));
    f->settings->setValue("yPos", Value::list({0.0, 1.0}));
    auto pos = f->calcPosition(b);
    ASSERT_TRUE(pos);
    // Relative positions in b = (100, 50, 200, 100): x 0.25 gives 100 + 0.25·200 = 150, and y runs
    // up from the bottom, so 0 gives 150 and 1 gives 50.
    EXPECT_EQ(pos->first, (std::vector<double>{100, 150}));
    EXPECT_EQ(pos->second, (std::vector<double>{150, 50}));
    auto back = f->calcPositionInverse(b, pos->first, pos->second);
    EXPECT_EQ(back->first, (std::vector<double>{0, 0.25}));
    EXPECT_EQ(back->second, (std::vector<double>{0, 1}));

    f->settings->setValue("positioning", "axes");
    f->settings->setValue("xPos", Value::list({1.0}));
    f->settings->setValue("yPos", Value::list({3.0}));
    // The axes' plotted ranges are computed first, since positions in axis units are mapped
    // through them.
    x->computePlottedRange(true);
    y->computePlottedRange(true);
    pos = f->calcPosition(b);
    ASSERT_TRUE(pos);
    // On axes from 0 to 4, x = 1 gives 100 + 200/4 = 150 and y = 3 gives 150 − 100·3/4 = 75.
    EXPECT_DOUBLE_EQ(pos->first[0], 150);
    EXPECT_DOUBLE_EQ(pos->second[0], 75);
    back = f->calcPositionInverse(b, pos->first, pos->second);
    EXPECT_DOUBLE_EQ(back->first[0], 1);
    EXPECT_DOUBLE_EQ(back->second[0], 3);

    f->settings->setValue("xAxis", "nosuchaxis");
    // An axis name that is not found gives no position.
    EXPECT_FALSE(f->calcPosition(b));
}

TEST_F(XYTest, AutomaticColoursDifferBetweenPlotters) {
    auto* xy2 =
        dynamic_cast<PointPlotter*>(WidgetFactory::instance().makeWidget("xy", graph, &doc, "xy2"));
    data("x", {1, 2});
    data("y", {1, 2});
    doc.colors()->setColorTheme("default1");
    render();
    // Two plotters in one graph draw different automatic colours from the theme, neither of them
    // "foreground".
    EXPECT_NE(xy->autoColor(), xy2->autoColor());
    EXPECT_NE(xy->autoColor(), "foreground");
}

} // namespace

namespace {

TEST_F(XYTest, HostileSettingsAndDataStillDraw) {
    fixAxes(0, 4);
    // The data mix huge, infinite, negative and NaN values in both the values and their error
    // columns.
    doc.setData("x",
                std::make_shared<Dataset>(NDArray(std::vector<double>{1, 2, 3, 1e300}),
                                          NDArray(std::vector<double>{0.1, INFINITY, 0.2, 1})));
    doc.setData("y",
                std::make_shared<Dataset>(NDArray(std::vector<double>{1, 2, -1e300, 3}), NDArray(),
                                          NDArray(std::vector<double>{-1, -2, -3, -4}),
                                          NDArray(std::vector<double>{1, 2, 3, 4})));
    data("s", {1e6, -1, NAN, 0});
    data("c", {NAN, 1e300, -1e300, 0.5});
    struct Case {
        const char* name;
        WidgetFactory::SettingValues values;
    };
    const Case cases[] = {
        {"huge markers", {{"markerSize", "50cm"}}},
        {"scaled markers", {{"scalePoints", "s"}}},
        {"coloured markers", {{"Color/points", "c"}, {"Color/scaling", "log"}}},
        {"unknown colour map", {{"Color/points", "c"}, {"MarkerFill/colorMap", "nosuchmap"}}},
        {"curved with fills",
         {{"PlotLine/interpType", "tight-Bezier"},
          {"FillBelow/hide", false},
          {"FillAbove/hide", false},
          {"errorStyle", "curvefill"}}},
        {"loose curve", {{"PlotLine/interpType", "loose-Bezier"}, {"errorStyle", "diamondfill"}}},
        {"steps with errors", {{"PlotLine/steps", "centre"}, {"errorStyle", "fillvert"}}},
        {"thinned", {{"thinfactor", 1000000}, {"errorthin", 1000000}, {"errorStyle", "barends"}}},
        {"expression labels", {{"labels", "%{{__import__('os').getpid()}}%"}}},
        {"fills to the sides",
         {{"FillBelow/hide", false},
          {"FillBelow/fillto", "left"},
          {"FillAbove/hide", false},
          {"FillAbove/fillto", "right"}}},
    };
    doc.evaluate()->setSecurity(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Widget* w = WidgetFactory::instance().makeWidget("xy", graph, &doc, "h", true, -1, {});
        // A key such as "PlotLine/interpType" is followed through its groups, and the last part is
        // set in the innermost group.
        for (const auto& [k, v] : c.values) {
            QStringList parts = k.split('/');
            Settings* g = w->settings.get();
            while (parts.size() > 1)
                g = g->group(parts.takeFirst());
            g->setValue(parts.front(), v);
        }
        // Passing means only that rendering completes for each case.
        render();
        // Removing h frees its name, so the next case can create a plotter called h again.
        graph->removeChild("h");
    }
}

} // namespace
