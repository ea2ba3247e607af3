// Bar, box and histogram plotters: bar rectangles of the grouped and
// stacked modes, box statistics and histogram binning against numpy, axis
// ranges and labels, and hostile data drawn without errors.
#include "datasets/dataset1d.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "document/saving.h"
#include "scripting/commandinterpreter.h"
#include "testsupport.h"
#include "widgets/axis.h"
#include "widgets/bareplot.h"
#include "widgets/barplotter.h"
#include "widgets/boxplotter.h"
#include "widgets/histoplotter.h"

#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Quiet NaN that stands for a missing value in the test data; the bar, box and histogram code is
// expected to skip or zero it, never to fail on it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

::testing::AssertionResult near(const std::vector<double>& got, const std::vector<double>& want,
                                double tol = 1e-9) {
    // Sizes must match first; the loop then stops at the first element outside the tolerance,
    // because `ok` is part of its condition.
    bool ok = got.size() == want.size();
    for (std::size_t i = 0; ok && i < want.size(); ++i)
        ok = std::fabs(got[i] - want[i]) <= tol * std::max(1.0, std::fabs(want[i]));
    // The tolerance is relative above magnitude 1 and absolute below it: with tol 1e-9, want 1e6
    // allows 1e-3, while want 0.5 allows 1e-9.
    if (ok) return ::testing::AssertionSuccess();
    // On failure both vectors are printed with 15 significant digits, so values that differ only
    // in the last few digits can still be told apart.
    QStringList g, w;
    for (double v : got)
        g << QString::number(v, 'g', 15);
    for (double v : want)
        w << QString::number(v, 'g', 15);
    return ::testing::AssertionFailure() << "(" << g.join(", ").toStdString() << ") instead of ("
                                         << w.join(", ").toStdString() << ")";
}

// The bare graph with its axes fixed at 0 ... 4.
class Plotters : public BarePlotTest {
protected:
    // Both axes are pinned to 0 ... 4, so a data value v always lands at the fraction v / 4 of the
    // page; `px` and `py` rely on this.
    void SetUp() override {
        BarePlotTest::SetUp();
        for (Axis* a : {x, y}) {
            a->settings->setValue("min", 0.0);
            a->settings->setValue("max", 4.0);
        }
    }
    // Asks the widget factory for the named type inside the graph and casts the result to T; a
    // widget of another type gives null, which is recorded as a test failure and still returned.
    template <class T> T* make(const char* type) {
        auto* w = dynamic_cast<T*>(WidgetFactory::instance().makeWidget(type, graph, &doc));
        EXPECT_TRUE(w);
        return w;
    }
    // Stores a one-column dataset under the name, replacing any dataset of that name set by an
    // earlier case.
    void data(const char* name, std::vector<double> v) {
        doc.setData(name, std::make_shared<Dataset>(NDArray(std::move(v))));
    }
    // Plotter coordinate of data value v on the axes (0 ... 4 over the page).
    static double px(double v) { return v / 4 * Side; }
    // Page y grows downward, so value 0 sits at the bottom edge (Side) and 4 at the top (0); for
    // example v = 1 gives 0.75 Side.
    static double py(double v) { return Side - v / 4 * Side; }
};

// ---------------------------------------------------------------- bars

TEST_F(Plotters, BarRectanglesOfEachMode) {
    // The whole page is passed as the plotting box, so the px and py mapping also holds for the
    // rectangles.
    const QRectF box(0, 0, Side, Side);
    auto* bar = make<BarPlotter>("bar");
    data("a", {1, 2, 3});
    data("b", {2, NaN}); // padded with 0, NaN counts as 0
    data("s", {2});
    data("n", {-1});
    // Grouped bars split a group 0.9 spacing wide into equal slots, each bar filling 0.75 of its
    // slot. Two series at position 1 give slots 0.55 ... 1.0 and 1.0 ... 1.45, and bars 0.3375
    // wide inset by 0.05625. Stacked bars are 0.75 spacing wide. Rectangles of later series come
    // first in stacked mode. "b" gives zero-height bars at positions 2 and 3.
    const struct {
        const char* name;
        Value lengths;
        const char* mode;
        const char* direction;
        // (series, left, top, right, bottom) in data values of the axes
        std::vector<std::tuple<int, double, double, double, double>> want;
    } cases[] = {
        {"grouped",
         Value::tuple({Value("a"), Value("b")}),
         "grouped",
         "vertical",
         {{0, 0.55 + 0.05625, 1, 0.55 + 0.05625 + 0.3375, 0},
          {0, 1.55 + 0.05625, 2, 1.55 + 0.05625 + 0.3375, 0},
          {0, 2.55 + 0.05625, 3, 2.55 + 0.05625 + 0.3375, 0},
          {1, 1.0 + 0.05625, 2, 1.0 + 0.05625 + 0.3375, 0},
          {1, 2.0 + 0.05625, 0, 2.0 + 0.05625 + 0.3375, 0},
          {1, 3.0 + 0.05625, 0, 3.0 + 0.05625 + 0.3375, 0}}},
        {"stacked, last series first",
         Value::tuple({Value("s"), Value("n")}),
         "stacked",
         "vertical",
         // a single position: the spacing is the whole box
         {{1, 1 - 1.5, 0, 1 + 1.5, -1}, {0, 1 - 1.5, 2, 1 + 1.5, 0}}},
        {"stacked on each other",
         Value::tuple({Value("a"), Value("a")}),
         "stacked",
         "vertical",
         {{1, 0.625, 2, 1.375, 0},
          {1, 1.625, 4, 2.375, 0},
          {1, 2.625, 6, 3.375, 0},
          {0, 0.625, 1, 1.375, 0},
          {0, 1.625, 2, 2.375, 0},
          {0, 2.625, 3, 3.375, 0}}},
        {"horizontal",
         Value::tuple({Value("s")}),
         "grouped",
         "horizontal",
         // across: 1 -/+ 4 * 0.9 / 2, less the unfilled quarter of the group
         {{0, 0, 2.35, 2, -0.35}}},
    };
    // Each case rewrites all three settings on the same plotter and renders before asking for the
    // rectangles.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->settings->setValue("lengths", c.lengths);
        bar->settings->setValue("mode", c.mode);
        bar->settings->setValue("direction", c.direction);
        render();
        // Each entry pairs a series index with its rectangle in page coordinates.
        const auto rects = bar->barRects(x, y, box);
        ASSERT_EQ(rects.size(), c.want.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const auto& [series, l, t, r, b] = c.want[i];
            EXPECT_EQ(rects[i].first, series) << i;
            // For the horizontal case the tuple holds the length along x and the width across y,
            // so its "bottom" of -0.35 maps below the page.
            EXPECT_TRUE(near({rects[i].second.left(), rects[i].second.top(),
                              rects[i].second.right(), rects[i].second.bottom()},
                             {px(l), py(t), px(r), py(b)}))
                << i;
        }
    }
}

// Both axes go back to automatic ranges so that the plotter decides them.
TEST_F(Plotters, BarRangesLabelsAndKeys) {
    auto* bar = make<BarPlotter>("bar");
    for (Axis* a : {x, y}) {
        a->settings->setValue("min", "Auto");
        a->settings->setValue("max", "Auto");
    }
    // Two values with errors 0.5 and 1; the upper end 5 + 1 = 6 sets the grouped maximum.
    doc.setData("a", std::make_shared<Dataset>(NDArray{1, 5}, NDArray{0.5, 1}));
    data("b", {-2, 3, 1});
    doc.setData("names", std::make_shared<DatasetText>(QStringList{"p", "q", "r"}));
    bar->settings->setValue("lengths", Value::tuple({Value("a"), Value("b")}));
    bar->settings->setValue("labels", "names");
    bar->settings->setValue("keys", Value::tuple({Value(""), Value("second"), Value("third")}));
    render();
    // Three positions 1, 2 and 3 (from "b", the longest series), widened by half a spacing on each
    // side.
    EXPECT_EQ(*x->autoRange(), (AxisRange{0.5, 3.5}));
    EXPECT_EQ(*y->autoRange(), (AxisRange{-2, 6})) << "grouped: values with errors";
    bar->settings->setValue("mode", "stacked");
    render();
    // The stacked top is 8 = 5 + 3 at the second position; the bottom stays at -2 from "b".
    EXPECT_EQ(*y->autoRange(), (AxisRange{-2, 8})) << "stacked: cumulative sums from 0";

    QStringList labels;
    std::vector<double> coords;
    // Vertical bars put their text labels only on the horizontal axis, where the positions are.
    EXPECT_FALSE(bar->getAxisLabels("vertical", labels, coords));
    ASSERT_TRUE(bar->getAxisLabels("horizontal", labels, coords));
    EXPECT_EQ(labels, (QStringList{"p", "q", "r"}));
    EXPECT_EQ(coords, (std::vector<double>{1, 2, 3}));
    // With explicit positions, the asserted x range is exactly 10 ... 40, with no half-spacing
    // margin.
    bar->settings->setValue("posn", Value::list({Value(10.0), Value(20.0), Value(40.0)}));
    render();
    EXPECT_EQ(*x->autoRange(), (AxisRange{10, 40}));
    ASSERT_TRUE(bar->getAxisLabels("horizontal", labels, coords));
    EXPECT_EQ(coords, (std::vector<double>{10, 20, 40}));

    // two of the three texts are not empty, and there are two series
    EXPECT_EQ(bar->getNumberKeys(), 2);
    // The empty first text gives no key entry, so key 0 is the first non-empty text.
    EXPECT_EQ(bar->getKeyText(0), "second");
    EXPECT_EQ(bar->getKeyText(1), "third");
}

// ---------------------------------------------------------------- boxes

TEST(BoxStats, AgainstNumpyPercentile) {
    // Fixed seed for repeatable values; 101 skewed samples give an odd count and uneven quartiles.
    std::mt19937 rng(3);
    std::lognormal_distribution<double> skewed(0, 1);
    std::vector<double> many(101);
    for (double& v : many)
        v = skewed(rng);
    std::vector<double> ten;
    for (int i = 1; i <= 10; ++i)
        ten.push_back(i);
    // The inputs cover a single value, all values equal, one far outlier, NaNs mixed in, and
    // magnitudes of 1e9.
    const std::vector<std::vector<double>> inputs{
        ten, many, {3}, {2, 2, 2, 2}, {1, 2, 3, 4, 100}, {NaN, 5, 1, -3, 7, NaN}, {-1e9, 0, 1e9, 1},
    };
    // The GIL is taken before any Python call through the embedded interpreter.
    py::gil_scoped_acquire gil;
    py::module_ np = py::module_::import("numpy");
    for (const auto& in : inputs) {
        // numpy gets only the finite values, while `computeStats` gets the raw input, so NaNs are
        // expected to be ignored.
        std::vector<double> finite;
        for (double v : in)
            if (std::isfinite(v)) finite.push_back(v);
        SCOPED_TRACE(::testing::PrintToString(finite));
        const py::array_t<double> a(py::ssize_t(finite.size()), finite.data());
        // numpy's default percentile uses linear interpolation between sorted values.
        const auto pct = [&](double p) { return np.attr("percentile")(a, p).cast<double>(); };
        const double lq = pct(25), uq = pct(75), iqr = uq - lq;
        // Splits values into those within [lo, hi] and the rest; the rest are sorted because
        // outliers are expected in ascending order.
        const auto within = [&](double lo, double hi) {
            std::vector<double> kept, out;
            for (double v : finite)
                (v >= lo && v <= hi ? kept : out).push_back(v);
            std::sort(out.begin(), out.end());
            return std::make_pair(kept, out);
        };
        for (const char* mode :
             {"min/max", "1.5IQR", "1 stddev", "9/91 percentile", "2/98 percentile"}) {
            SCOPED_TRACE(mode);
            const BoxPlot::Stats s = BoxPlot::computeStats(in, mode);
            EXPECT_TRUE(near({s.median, s.lower, s.upper, s.mean},
                             {pct(50), lq, uq, np.attr("mean")(a).cast<double>()}));
            double wlo, whi;
            const std::string m = mode;
            if (m == "min/max") {
                wlo = *std::min_element(finite.begin(), finite.end());
                whi = *std::max_element(finite.begin(), finite.end());
            } else if (m == "1.5IQR") {
                // the extreme values inside the limits
                const auto [kept, out] = within(lq - 1.5 * iqr, uq + 1.5 * iqr);
                wlo = *std::min_element(kept.begin(), kept.end());
                // With a zero interquartile range the expected upper whisker is the upper
                // quartile; for {2, 2, 2, 2} both rules give 2.
                whi = iqr > 0 ? *std::max_element(kept.begin(), kept.end()) : uq;
            } else if (m == "1 stddev") {
                // numpy's std divides by N, not N - 1.
                const double sd = np.attr("std")(a).cast<double>();
                const double mean = np.attr("mean")(a).cast<double>();
                wlo = mean - sd;
                whi = mean + sd;
            } else {
                // The mode name's first character picks the pair: 9/91 or 2/98.
                const double p = m[0] == '9' ? 9 : 2;
                wlo = pct(p);
                whi = pct(100 - p);
            }
            EXPECT_TRUE(near({s.whiskerlow, s.whiskerhigh}, {wlo, whi}));
            // Outliers are exactly the finite values outside the whiskers, in ascending order.
            EXPECT_EQ(s.outliers, within(wlo, whi).second);
        }
    }
    // the case from the manual: 1 ... 10
    const BoxPlot::Stats s = BoxPlot::computeStats(ten, "1.5IQR");
    // Quartiles 3.25 and 7.75 give an IQR of 4.5 and limits -3.5 ... 14.5, so the whiskers reach 1
    // and 10.
    EXPECT_TRUE(
        near({s.lower, s.median, s.upper, s.whiskerlow, s.whiskerhigh}, {3.25, 5.5, 7.75, 1, 10}));
    EXPECT_TRUE(s.outliers.empty());
    // All-NaN input yields a NaN median rather than an error.
    EXPECT_TRUE(std::isnan(BoxPlot::computeStats({NaN}, "1.5IQR").median));
}

// Black fill makes the box dark against the white page, so pixel grey levels show where its edges
// lie.
TEST_F(Plotters, SingleBoxIsHalfTheGraphWide) {
    auto* box = make<BoxPlot>("boxplot");
    data("data", {1, 2, 3, 4});
    box->settings->setValue("posn", Value::list({Value(2.0)}));
    box->settings->group("Fill")->setValue("color", "black");
    QImage img = render();
    // the box spans 2 -/+ 4 / 2 / 2 * 0.75 in data values: 1.25 ... 2.75
    const int mid = int(py(2.2));
    EXPECT_LT(qGray(img.pixel(int(px(1.3)), mid)), 50);
    EXPECT_LT(qGray(img.pixel(int(px(2.7)), mid)), 50);
    EXPECT_GT(qGray(img.pixel(int(px(1.2)), mid)), 200);
    EXPECT_GT(qGray(img.pixel(int(px(2.8)), mid)), 200);

    QStringList labels;
    std::vector<double> coords;
    box->settings->setValue("labels", "only");
    // The label coordinates are the box positions, here the single position 2.
    EXPECT_TRUE(box->getAxisLabels("horizontal", labels, coords));
    EXPECT_EQ(coords, std::vector<double>{2});
}

// ---------------------------------------------------------------- histograms

TEST(HistoBinning, AgainstNumpy) {
    // 400 normal values with sigma 3 give enough spread for every binning rule.
    std::mt19937 rng(11);
    std::normal_distribution<double> normal(0, 3);
    std::vector<double> values(400);
    for (double& v : values)
        v = normal(rng);
    py::gil_scoped_acquire gil;
    py::module_ np = py::module_::import("numpy");
    const py::array_t<double> a(py::ssize_t(values.size()), values.data());
    // Each rule name is passed unchanged as numpy's bins argument, so edges and counts must match
    // numpy exactly.
    for (const char* rule : {"auto", "fd", "doane", "scott", "stone", "rice", "sturges", "sqrt"}) {
        SCOPED_TRACE(rule);
        Histo::Params p;
        p.binning = rule;
        p.errormode = "none";
        // `std::nullopt` means no weights, so each value counts 1.
        const auto h = Histo::binData(values, std::nullopt, p);
        ASSERT_TRUE(h);
        // numpy returns (counts, edges), hence r[1] for edges and r[0] for counts.
        const py::tuple r = np.attr("histogram")(a, "bins"_a = rule);
        EXPECT_TRUE(near(h->edges, r[1].cast<std::vector<double>>()));
        EXPECT_TRUE(near(h->values, r[0].cast<std::vector<double>>()));
    }

    // scaled bins are even in the transformed variable
    std::vector<double> positive;
    // exp(v / 3) makes every value positive, as log scaling requires.
    for (double v : values)
        positive.push_back(std::exp(v / 3));
    Histo::Params p;
    p.scaling = "log";
    p.numbins = 7;
    const auto h = Histo::binData(positive, std::nullopt, p);
    ASSERT_TRUE(h);
    const py::array_t<double> pa(py::ssize_t(positive.size()), positive.data());
    // The reference bins the logarithms evenly and maps the edges back with exp.
    const py::tuple r = np.attr("histogram")(np.attr("log")(pa), "bins"_a = 7);
    EXPECT_TRUE(near(h->values, r[0].cast<std::vector<double>>()));
    std::vector<double> edges;
    for (double e : r[1].cast<std::vector<double>>())
        edges.push_back(std::exp(e));
    EXPECT_TRUE(near(h->edges, edges));

    // weights are summed
    const std::vector<double> w(values.size(), 0.5);
    Histo::Params pw;
    const auto hw = Histo::binData(values, w, pw);
    ASSERT_TRUE(hw);
    // Default parameters are compared with 10 numpy bins; 0.5 weights halve each count.
    const py::tuple rw = np.attr("histogram")(a, "bins"_a = 10, "weights"_a = py::cast(w));
    EXPECT_TRUE(near(hw->values, rw[0].cast<std::vector<double>>()));
    EXPECT_TRUE(hw->perr.empty()) << "no counting errors for weights";
}

TEST(HistoBinning, ModesAndErrors) {
    // Gehrels upper error 1 + sqrt(N + 0.75): g0 for an empty bin, 1 + sqrt(2.75) for N = 2; the
    // lower error is sqrt(N - 0.25), and 0 when N = 0.
    const double g0 = 1 + std::sqrt(0.75);
    // Params are filled in order: mode, binning, scaling, errors, minimum, maximum, bin count,
    // manual edges. In the fraction case 10 lies above the maximum 3 but still counts in the
    // total: 1/5 and 3/5.
    const struct {
        const char* name;
        std::vector<double> data;
        Histo::Params p;
        std::vector<double> values, perr, nerr;
    } cases[] = {
        {"upper edge in the last bin",
         {1, 2, 2, 3},
         {"counts", "constant", "linear", "none", {}, {}, 2, {}},
         {1, 3},
         {},
         {}},
        {"fraction counts values outside",
         {1, 2, 2, 3, 10},
         {"fraction", "constant", "linear", "none", {}, 3.0, 2, {}},
         {0.2, 0.6},
         {},
         {}},
        {"gehrels with an empty bin",
         {1, 1, 3},
         {"counts", "constant", "linear", "gehrels", 0.0, 4.0, 4, {}},
         {0, 2, 0, 1},
         {g0, 1 + std::sqrt(2.75), g0, 1 + std::sqrt(1.75)},
         {0, -std::sqrt(1.75), 0, -std::sqrt(0.75)}},
        {"sqrt errors",
         {1, 1, 3, 3, 3, 3},
         {"counts", "constant", "linear", "sqrt", {}, {}, 2, {}},
         {2, 4},
         {std::sqrt(2.0), 2},
         {-std::sqrt(2.0), -2}},
        {"cumulative",
         {1, 2, 2, 3},
         {"counts-cumulative", "constant", "linear", "none", {}, {}, 2, {}},
         {1, 4},
         {},
         {}},
        {"reverse cumulative",
         {1, 2, 2, 3},
         {"fraction-cumulative-reverse", "constant", "linear", "none", {}, {}, 2, {}},
         {1, 0.75},
         {},
         {}},
        {"density",
         {0, 1, 1, 3},
         {"density", "manual", "linear", "none", {}, {}, 10, {0, 1, 3}},
         {0.25, 0.375},
         {},
         {}},
        {"manual edges sorted, duplicates dropped",
         {0.5, 2},
         {"counts", "manual", "linear", "none", {}, {}, 10, {3, 0, 1, 1}},
         {1, 1},
         {},
         {}},
    };
    // Density over edges 0, 1, 3: counts 1 and 3 divided by N times width give 1/4 and 3/8.
    // Reverse cumulative fractions of counts 1 and 3 are 4/4 and 3/4. Manual edges {3, 0, 1, 1}
    // become 0, 1, 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = Histo::binData(c.data, std::nullopt, c.p);
        ASSERT_TRUE(h);
        EXPECT_TRUE(near(h->values, c.values));
        EXPECT_TRUE(near(h->perr, c.perr));
        EXPECT_TRUE(near(h->nerr, c.nerr));
    }
    // no histogram without a range or bins
    Histo::Params p;
    // Empty data, a zero-width range, no finite value, or a single manual edge each give no
    // histogram.
    EXPECT_FALSE(Histo::binData({}, std::nullopt, p));
    EXPECT_FALSE(Histo::binData({2, 2}, std::nullopt, p));
    EXPECT_FALSE(Histo::binData({NaN, INFINITY}, std::nullopt, p));
    p.binning = "manual";
    p.manual = {1};
    EXPECT_FALSE(Histo::binData({1, 2}, std::nullopt, p));
}

// The series "missing" is never set, so the bar plotter also meets a name with no dataset.
TEST_F(Plotters, HostileDataDrawsWithoutErrors) {
    auto* bar = make<BarPlotter>("bar");
    auto* box = make<BoxPlot>("boxplot");
    auto* histo = make<Histo>("histo");
    bar->settings->setValue("lengths", Value::tuple({Value("d"), Value("missing")}));
    bar->settings->setValue("errorstyle", "barends");
    box->settings->setValue("values", Value::tuple({Value("d"), Value("d")}));
    histo->settings->setValue("data", "d");
    histo->settings->setValue("errorStyle", "barends");
    histo->settings->setValue("marker", "circle");
    histo->settings->group("Fill2")->setValue("hide", false);
    histo->settings->group("PostLine")->setValue("hide", false);
    const std::vector<std::vector<double>> inputs{
        {}, {NaN}, {1e308, -1e308, 0}, {INFINITY, 1, 2}, {1, 1, 1}, {-5, 0, 1e-300}};
    for (const auto& in : inputs) {
        for (bool log : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(in) + (log ? " log" : ""));
            // Every value gets a 1e300 error, so error ends can overflow or go far off the axis.
            doc.setData("d", std::make_shared<Dataset>(
                                 NDArray(in), NDArray(std::vector<double>(in.size(), 1e300))));
            y->settings->setValue("log", log);
            // A log axis needs a positive minimum; the linear minimum -4 keeps negative bars in
            // view.
            y->settings->setValue("min", log ? 1e-3 : -4.0);
            // Every bar mode is drawn with every histogram style, on each input and both axis
            // kinds.
            for (const char* mode : {"grouped", "stacked", "stacked-area"}) {
                bar->settings->setValue("mode", mode);
                for (const char* style : {"step", "join"}) {
                    histo->settings->setValue("style", style);
                    EXPECT_NO_THROW(render());
                }
            }
        }
    }
}

} // namespace

namespace {

TEST_F(Plotters, StepHistogramFilledToZero) {
    auto* histo = make<Histo>("histo");
    data("d", {1, 2, 2, 3});
    histo->settings->setValue("data", "d");
    histo->settings->setValue("numbins", 2);
    histo->settings->group("Fill1")->setValue("color", "black");
    // With the line hidden, only the fill can darken a probed pixel.
    histo->settings->group("Line")->setValue("hide", true);
    // counts 1 over 1 ... 2 and 3 over 2 ... 3 (the upper edge counted)
    const struct {
        double x, y;
        bool filled;
    } probes[] = {{1.5, 0.5, true},  {1.5, 1.5, false}, {2.5, 2.5, true},
                  {2.5, 3.5, false}, {0.5, 0.5, false}, {3.5, 0.5, false}};
    for (bool log : {false, true}) {
        SCOPED_TRACE(log ? "log count axis" : "linear count axis");
        // on a log axis the fill reaches down to 1e-99, below the plotted range
        y->settings->setValue("log", log);
        y->settings->setValue("min", log ? 0.01 : 0.0);
        const QImage img = render();
        for (const auto& p : probes) {
            // Log page mapping: y = 0.01 falls at the bottom and 4 at the top; for example y = 0.2
            // gives Side times 1 - log(20) / log(400), about 0.5 Side.
            const double pagey =
                log ? Side - std::log(p.y / 0.01) / std::log(4 / 0.01) * Side : py(p.y);
            const int gray = qGray(img.pixel(int(px(p.x)), int(pagey)));
            EXPECT_EQ(gray < 50, p.filled) << p.x << ", " << p.y << " gray " << gray;
        }
    }
    // Ranges start empty as (inf, -inf), so `getRange` can only widen them.
    AxisRange bins{INFINITY, -INFINITY}, counts{INFINITY, -INFINITY};
    histo->getRange(x, "bins", bins);
    histo->getRange(y, "cts", counts);
    EXPECT_EQ(bins, (AxisRange{1, 3}));
    EXPECT_EQ(counts[1], 3 + 1 + std::sqrt(3.75)) << "the upper Gehrels error widens the range";
}

} // namespace

namespace {

// The saved document without the time of saving.
QString savedText(const Document& d) {
    QString out;
    QTextStream s(&out);
    saveDocumentText(d, s);
    s.flush();
    QStringList lines;
    // Lines are filtered one by one, so a save-time line anywhere is dropped and two saves can be
    // compared as text.
    for (const QString& l : out.split('\n'))
        if (!l.startsWith("# Saved at")) lines << l;
    return lines.join('\n');
}

TEST(BarBoxHistoSaving, SettingsRoundTrip) {
    Document doc;
    CommandInterpreter interp(&doc);
    QString err;
    // Normal output is discarded; error text is collected in err so that a failing command shows
    // in the assertion.
    interp.setFiles([](const QString&) {}, [&](const QString& t) { err += t; });
    interp.run(
        "Add('page')\nTo('page1')\nAdd('graph')\nTo('graph1')\n"
        "Add('bar', lengths=('a', 'b'), mode='stacked', keys=('one', 'two'))\n"
        "Set('bar1/BarFill/fills', [('solid', 'red', False), ('horizontal', 'auto', False)])\n"
        "Set('bar1/BarLine/lines', [('dashed', '1pt', 'auto', True)])\n"
        "Add('boxplot', calculate=False, median='m', whiskermode='1 stddev')\n"
        "Add('histo', data='d', binning='manual', manual=[0, 1, 3], calcmode='density')\n"
        "Set('histo1/Fill2/mode', 'under')\n");
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    const QString text = savedText(doc);
    Document again;
    CommandInterpreter interp2(&again);
    // Replaying the saved text as commands and saving again must give the same text, which checks
    // that every setting survives the round trip.
    interp2.run(text);
    EXPECT_EQ(savedText(again), text);
    // The second fill keeps its 'auto' colour in the saved text.
    EXPECT_TRUE(text.contains("'horizontal', 'auto'")) << text.toStdString();
}

} // namespace

namespace {

TEST_F(Plotters, StackedErrorBarsSitOnTheCumulativeEnds) {
    auto* bar = make<BarPlotter>("bar");
    data("a", {1});
    doc.setData("b", std::make_shared<Dataset>(NDArray{1}, NDArray{0.5}));
    bar->settings->setValue("lengths", Value::tuple({Value("a"), Value("b")}));
    // White fills and lines on the white page leave only the black error bars dark.
    bar->settings->group("BarFill")->setValue(
        "fills", Value::list({Value::tuple({Value("solid"), Value("white"), Value(true)})}));
    bar->settings->group("BarLine")->setValue(
        "lines",
        Value::list({Value::tuple({Value("solid"), Value("1pt"), Value("white"), Value(true)})}));
    bar->settings->group("ErrorBarLine")->setValue("width", "3pt");
    bar->settings->group("ErrorBarLine")->setValue("color", "black");
    const auto dark = [&](const QImage& img, double vx, double vy) {
        return qGray(img.pixel(int(px(vx)), int(py(vy)))) < 100;
    };
    for (const char* mode : {"stacked", "stacked-area"}) {
        SCOPED_TRACE(mode);
        bar->settings->setValue("mode", mode);
        const QImage img = render();
        // Stacked, "b" ends at 1 + 1 = 2 with error 0.5, so its bar spans 1.5 ... 2.5: 1.7 and 2.3
        // are dark, 1.2 and 2.7 are not.
        EXPECT_TRUE(dark(img, 1, 2.3));
        EXPECT_TRUE(dark(img, 1, 1.7));
        EXPECT_FALSE(dark(img, 1, 1.2));
        EXPECT_FALSE(dark(img, 1, 2.7));
    }
    bar->settings->setValue("mode", "grouped");
    const QImage img = render();
    // one position: the group spans 0.9 of the whole axis, the second bar centred at 1.9
    EXPECT_TRUE(dark(img, 1.9, 1.2)) << "on the second bar, around its value";
    // The grouped error bar spans 0.5 ... 1.5 around the value 1, so 2.3 stays light.
    EXPECT_FALSE(dark(img, 1.9, 2.3));
}

} // namespace

namespace {

TEST_F(Plotters, ManualBoxStatistics) {
    auto* box = make<BoxPlot>("boxplot");
    // With calculation off, the statistics come straight from the six settings below.
    box->settings->setValue("calculate", false);
    const std::pair<const char*, std::vector<double>> given[] = {
        {"whiskermin", {0, 1, 2}}, {"whiskermax", {4, 6}}, {"boxmin", {1, 2, 3}},
        {"boxmax", {3, 4, 5}},     {"mean", {2, 3.5, 4}},  {"median", {2, 3, 4}},
    };
    for (const auto& [name, values] : given) {
        ValueList l;
        for (double v : values)
            l.emplace_back(v);
        box->settings->setValue(name, Value::list(std::move(l)));
    }
    // as many boxes as the shortest statistic
    const auto stats = box->boxStats();
    // The shortest list, "whiskermax", has two values, so there are two boxes.
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_TRUE(near({stats[1].median, stats[1].lower, stats[1].upper, stats[1].whiskerlow,
                      stats[1].whiskerhigh, stats[1].mean},
                     {3, 2, 4, 1, 6, 3.5}));
    EXPECT_TRUE(stats[1].outliers.empty());
    // Without explicit positions the boxes sit at 1, 2, ...
    EXPECT_EQ(box->boxPositions(stats.size()), (std::vector<double>{1, 2}));

    AxisRange r{INFINITY, -INFINITY};
    box->getRange(y, "sy", r);
    // The value range runs from the lowest whisker (0) to the highest (6).
    EXPECT_EQ(r, (AxisRange{0, 6}));
    box->getRange(x, "sx", r = {INFINITY, -INFINITY});
    // Positions 1 and 2 widen by half a spacing to 0.5 ... 2.5.
    EXPECT_EQ(r, (AxisRange{0.5, 2.5}));
    // the value range needs all six
    box->settings->setValue("mean", "");
    box->getRange(y, "sy", r = {INFINITY, -INFINITY});
    // With "mean" cleared there are no boxes, so the range stays at its empty start.
    EXPECT_EQ(r[0], INFINITY);
}

} // namespace
