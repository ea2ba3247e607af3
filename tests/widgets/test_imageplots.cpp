// Image, contour, colour-bar, vector-field and covariance plotters drawn
// onto a page: the colour of each cell for every scaling, mirrored and
// non-linear axes, contour levels and where lines and bands land, the colour
// bar's range, vector geometry and covariance ellipses.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/recordingdevice.h"
#include "testsupport.h"
#include "widgets/axis.h"
#include "widgets/colorbar.h"
#include "widgets/contourplotter.h"
#include "widgets/covariance.h"
#include "widgets/imageplotter.h"
#include "widgets/vectorfield.h"

#include <QImage>
#include <QPainter>

#include "widgets/bareplot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fixture helpers for the image-style widgets: they build gridded 2D datasets in the fixture's
// document, pin the x and y axis limits, turn data positions into page pixels and create widgets
// inside the fixture's graph.
class ImagePlotTest : public BarePlotTest {
protected:
    // rows of values, row 0 lowest, over x and y from 0 to cols and rows
    void grid(const char* name, int rows, int cols, std::vector<double> v,
              std::pair<double, double> xr = {0, 0}, std::pair<double, double> yr = {0, 0}) {
        // The pair (0, 0) stands for "not given", so a range of exactly 0..0 cannot be requested;
        // a 2 x 3 grid given no ranges spans x 0..3 and y 0..2, one unit per cell.
        if (xr == std::make_pair(0.0, 0.0)) xr = {0, double(cols)};
        if (yr == std::make_pair(0.0, 0.0)) yr = {0, double(rows)};
        // Values are laid out row by row in a rows x cols array, so element r * cols + c is row r,
        // column c.
        doc.setData(name, std::make_shared<Dataset2D>(
                              NDArray(Column(std::move(v)), {std::size_t(rows), std::size_t(cols)}),
                              xr, yr));
    }
    void fixAxes(double xlo, double xhi, double ylo, double yhi) {
        x->settings->setValue("min", xlo);
        x->settings->setValue("max", xhi);
        y->settings->setValue("min", ylo);
        y->settings->setValue("max", yhi);
    }
    // the page pixel of a point on axes running from 0 to `span`
    static QPoint at(double vx, double vy, double span) {
        // The y pixel is flipped because page rows grow downwards, and the min keeps vy = 0 on the
        // last row rather than one past it; with span 2, point (0.5, 1.5) lands at (Side / 4, Side
        // / 4).
        return QPoint(int(vx / span * Side), std::min(Side - 1, int(Side - vy / span * Side)));
    }
    Widget* make(const char* type, const char* name) {
        return WidgetFactory::instance().makeWidget(type, graph, &doc, name);
    }
};

TEST_F(ImagePlotTest, CellColoursForEachScaling) {
    struct Case {
        const char* scaling;
        std::vector<double> values; // 2 x 2, row 0 at the bottom
        double min, max;
        std::vector<double> fractions;
    };
    // Each fraction is the cell's place in the scaled range; e.g. sqrt maps 1 to sqrt(1) / sqrt(9)
    // = 1/3, squared maps 3 to 9 / 81 = 1/9, and log maps 3 to log 3 / log 27 = 1/3.
    const Case cases[] = {
        {"linear", {0, 3, 6, 9}, 0, 9, {0, 1 / 3., 2 / 3., 1}},
        {"sqrt", {0, 1, 4, 9}, 0, 9, {0, 1 / 3., 2 / 3., 1}},
        {"squared", {0, 3, 6, 9}, 0, 9, {0, 1 / 9., 4 / 9., 1}},
        {"log", {1, 3, 9, 27}, 1, 27, {0, 1 / 3., 2 / 3., 1}},
        // below the range takes the first colour, above it the last
        {"linear", {-5, 4.5, 9, 20}, 0, 9, {0, 0.5, 1, 1}},
    };
    // With both axes 0..2 each of the four cells covers one unit, so the centres are at 0.5 and
    // 1.5.
    fixAxes(0, 2, 0, 2);
    auto* img = make("image", "img");
    img->settings->setValue("data", "d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaling);
        // Re-setting "d" replaces the dataset, so every case redraws the same image widget with
        // new values.
        grid("d", 2, 2, c.values);
        img->settings->setValue("colorScaling", c.scaling);
        img->settings->setValue("min", c.min);
        img->settings->setValue("max", c.max);
        const QImage out = render();
        for (int i = 0; i < 4; ++i) {
            // i % 2 picks the column and i / 2 the row, matching the row-major values; i = 1 is
            // the bottom-right cell. The grey level is the fraction times 255, and the 1.5
            // tolerance allows for rounding.
            const QPoint p = at(0.5 + i % 2, 0.5 + i / 2, 2);
            EXPECT_NEAR(qGray(out.pixel(p)), c.fractions[std::size_t(i)] * 255, 1.5) << i;
        }
    }
    // automatic range: the finite extremes
    grid("d", 2, 2, {2, NAN, 4, 6});
    img->settings->setValue("colorScaling", "linear");
    img->settings->setValue("min", "Auto");
    img->settings->setValue("max", "Auto");
    // The NaN is skipped when the automatic range is found, so the limits are 2 and 6 rather than
    // NaN.
    EXPECT_EQ(static_cast<ImagePlotter*>(img)->valueRange(), std::make_pair(2.0, 6.0));
    const QImage out = render();
    // This is row 1, column 0, value 4, halfway between 2 and 6, hence mid grey.
    EXPECT_EQ(qGray(out.pixel(at(0.5, 1.5, 2))), 128);
    // Row 0, column 1 holds the NaN; nothing is painted there, so the white page shows through.
    EXPECT_EQ(out.pixel(at(1.5, 0.5, 2)), qRgb(255, 255, 255)) << "NaN cells are see-through";
}

TEST_F(ImagePlotTest, MirroredNonLinearAndCroppedImages) {
    auto* img = make("image", "img");
    img->settings->setValue("data", "d");
    img->settings->setValue("min", 0.0);
    img->settings->setValue("max", 1.0);
    struct Case {
        const char* what;
        int cols;
        std::pair<double, double> xrange, axis;
        bool log;
        const char* mode;
        // value of the cell expected at these x data positions (y = 0.5)
        std::vector<std::pair<double, double>> expect;
    };
    // The boundary fraction log10(50.5) / 2 is about 0.85, so x = 40 (fraction 0.80) falls in the
    // black cell and x = 60 (0.89) in the white one.
    const Case cases[] = {
        // 10 cells (drawn as rectangles) and 100 cells (one scaled image)
        {"small", 10, {0, 10}, {0, 10}, false, "default", {{0.5, 0}, {9.5, 1}}},
        {"large", 100, {0, 10}, {0, 10}, false, "default", {{0.05, 0}, {9.95, 1}}},
        // 2000 cells in 400 pixels: coloured from two samples a pixel
        {"sampled", 2000, {0, 10}, {0, 10}, false, "default", {{0.05, 0}, {5, 0.5}, {9.99, 1}}},
        {"reversed axis", 10, {0, 10}, {10, 0}, false, "default", {{0.5, 0}, {9.5, 1}}},
        {"cropped by a zoom", 100, {0, 10}, {4, 6}, false, "default", {{4.05, 0.4}, {5.95, 0.6}}},
        {"resampled", 100, {0, 10}, {0, 10}, false, "resample-pixels", {{0.05, 0}, {9.95, 1}}},
        {"smoothed", 100, {0, 10}, {0, 10}, false, "resample-smooth", {{0.3, 0}, {9.7, 1}}},
        // two cells with edges 1, 50.5, 100 on a log axis: the boundary
        // falls at log10(50.5) / 2 of the width
        {"log axis", 2, {1, 100}, {1, 100}, true, "default", {{40, 0}, {60, 1}}},
        {"log axis resampled", 2, {1, 100}, {1, 100}, true, "resample-pixels", {{40, 0}, {60, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> v;
        for (int i = 0; i < c.cols; ++i)
            v.push_back(c.cols == 2 ? i : std::round(double(i) / (c.cols - 1) * 10) / 10);
        grid("d", 1, c.cols, v, c.xrange, {0, 1});
        x->settings->setValue("log", c.log);
        x->settings->setValue("min", c.axis.first);
        x->settings->setValue("max", c.axis.second);
        y->settings->setValue("min", 0.0);
        y->settings->setValue("max", 1.0);
        img->settings->setValue("drawMode", c.mode);
        const QImage out = render();
        for (const auto& [xv, value] : c.expect) {
            // The expected pixel repeats the axis mapping: linear or log10 position as a fraction
            // from the axis's first limit to its second. On the reversed axis 10..0, x = 0.5 gives
            // (0.5 - 10) / -10 = 0.95, near the right edge.
            const double a = c.log ? std::log10(c.axis.first) : c.axis.first;
            const double b = c.log ? std::log10(c.axis.second) : c.axis.second;
            const double f = ((c.log ? std::log10(xv) : xv) - a) / (b - a);
            // The clamp keeps a fraction of exactly 1 on the last pixel column; y is mid-page
            // because the single row fills y 0..1.
            const QPoint p(std::clamp(int(f * Side), 0, Side - 1), Side / 2);
            // An 8-level tolerance leaves room for smoothing and resampling blending neighbouring
            // cells.
            EXPECT_NEAR(qGray(out.pixel(p)), value * 255, 8) << xv;
        }
    }
}

TEST_F(ImagePlotTest, IrregularEdgesAndHostileImages) {
    auto* img = make("image", "img");
    img->settings->setValue("data", "d");
    img->settings->setValue("min", 0.0);
    img->settings->setValue("max", 1.0);
    // unequal pixels from their edges: 0..1 black, 1..4 white
    doc.setData("d", std::make_shared<Dataset2D>(NDArray(Column(std::vector<double>{0, 1}), {1, 2}),
                                                 std::nullopt, std::nullopt,
                                                 NDArray(std::vector<double>{0, 1, 4}),
                                                 NDArray(std::vector<double>{0, 4})));
    fixAxes(0, 4, 0, 4);
    for (const char* mode : {"default", "rectangles", "resample-pixels", "resample-smooth"}) {
        SCOPED_TRACE(mode);
        img->settings->setValue("drawMode", mode);
        const QImage out = render();
        // Every draw mode must honour the unequal edges: black left of x = 1 and white from 1 all
        // the way to 4.
        EXPECT_LT(qGray(out.pixel(at(0.5, 2, 4))), 40);
        EXPECT_GT(qGray(out.pixel(at(1.5, 2, 4))), 215);
        EXPECT_GT(qGray(out.pixel(at(3.5, 2, 4))), 215);
    }
    // hostile sizes, zooms and values draw without errors
    struct Case {
        const char* what;
        int rows, cols;
        double value;
        std::pair<double, double> axis;
        const char* mode;
    };
    // These cases only need render to finish; they cover a range far narrower than one cell, axes
    // far from the data, no finite values, infinite values and a single row of 100000 cells.
    const Case cases[] = {
        {"one cell zoomed a trillion times", 2, 2, 0.5, {1, 1 + 1e-12}, "resample-pixels"},
        {"deep zoom smoothed", 40, 40, 0.5, {1, 1 + 1e-9}, "resample-smooth"},
        {"deep zoom in rectangles", 40, 40, 0.5, {1, 1 + 1e-9}, "rectangles"},
        {"far outside", 40, 40, 0.5, {1e150, 1e151}, "default"},
        {"all NaN", 50, 50, NAN, {0, 4}, "default"},
        {"infinite values", 50, 50, INFINITY, {0, 4}, "resample-pixels"},
        {"one long row", 1, 100000, 0.25, {0, 4}, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sizes are multiplied as size_t so rows * cols is computed without int arithmetic.
        grid("d", c.rows, c.cols,
             std::vector<double>(std::size_t(c.rows) * std::size_t(c.cols), c.value), {0, 4},
             {0, 4});
        img->settings->setValue("drawMode", c.mode);
        fixAxes(c.axis.first, c.axis.second, 0, 4);
        render();
    }
    // a transparency grid of another shape fades only where it overlaps
    fixAxes(0, 4, 0, 4);
    img->settings->setValue("drawMode", "default");
    // The image is all zeros, drawn black; the transparency grid has 20 columns against the
    // image's 40.
    grid("d", 40, 40, std::vector<double>(1600, 0.0), {0, 4}, {0, 4});
    grid("t", 40, 20, std::vector<double>(800, 1.0), {0, 4}, {0, 4});
    img->settings->setValue("transparencyData", "t");
    const QImage out = render();
    // A transparency of 1.0 leaves the left part white, while the test expects image cells beyond
    // the transparency grid's 20 columns to stay fully black.
    EXPECT_EQ(out.pixel(at(1, 2, 4)), qRgb(255, 255, 255)) << "faded out";
    EXPECT_EQ(out.pixel(at(3, 2, 4)), qRgb(0, 0, 0)) << "beyond the transparency grid";
}

TEST(ContourLevels, ScalingsAndSubLevels) {
    struct Case {
        const char* scaling;
        double min, max;
        int n;
        std::vector<double> levels;
    };
    // Non-linear scalings space the levels evenly in scaled space: sqrt 0..4 with 3 levels puts
    // the middle at (0.5 * 2)^2 = 1, squared at sqrt(0.5 * 16) = sqrt(8). Log turns a minimum of 0
    // into 1, equal linear limits become 0..1, and one level gives only the minimum.
    const Case cases[] = {
        {"linear", 0, 4, 5, {0, 1, 2, 3, 4}},
        {"sqrt", 0, 4, 3, {0, 1, 4}},
        {"squared", 0, 4, 3, {0, std::sqrt(8.0), 4}},
        {"log", 0, 100, 3, {1, 10, 100}},
        {"log", 5, 5, 2, {1, 2}}, // equal limits become 0 and 1, then 1 and 2
        {"linear", 3, 3, 3, {0, 0.5, 1}},
        {"linear", 7, 9, 1, {7}},
        {"manual", 0, 1, 9, {5, -1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaling);
        // The manual list is passed to every case but only the "manual" scaling returns it,
        // unsorted and with its negative entry kept.
        const auto got = ContourPlotter::calculateLevels(c.min, c.max, c.n, c.scaling, {5, -1, 2});
        ASSERT_EQ(got.size(), c.levels.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.levels[i], 1e-12);
    }
    // Five sub-levels split each gap into five parts and keep the four inside points, e.g. 0.2,
    // 0.4, 0.6, 0.8 in the gap 0..1; four gaps give 16.
    const auto sub = ContourPlotter::calculateSubLevels(0, 4, {0, 1, 2, 3, 4}, 5, "linear");
    ASSERT_EQ(sub.size(), 16u);
    EXPECT_NEAR(sub[0], 0.2, 1e-12);
    EXPECT_NEAR(sub[3], 0.8, 1e-12);
    EXPECT_NEAR(sub[4], 1.2, 1e-12);
    EXPECT_NEAR(sub[15], 3.8, 1e-12);
    // With manual scaling and two sub-levels each gap gets only its midpoint: (0 + 1) / 2 and (1 +
    // 3) / 2.
    const auto manual = ContourPlotter::calculateSubLevels(0, 0, {0, 1, 3}, 2, "manual");
    EXPECT_EQ(manual, (std::vector<double>{0.5, 2}));
    // A single level leaves no gaps, hence no sub-levels.
    EXPECT_TRUE(ContourPlotter::calculateSubLevels(0, 4, {2}, 5, "linear").empty());
}

TEST(ContourLevels, LabelsAreNeverUpsideDown) {
    // Angles come back folded into -90..90 degrees by whole half turns: 135 becomes -45, -300
    // becomes 60, 719 becomes -1, and both 90 and -90 stay as they are.
    const std::pair<double, double> cases[] = {{0, 0},      {45, 45},   {90, 90},  {135, -45},
                                               {180, 0},    {-135, 45}, {-90, -90}, {270, -90},
                                               {-300, 60}, {719, -1}};
    for (const auto& [in, out] : cases)
        EXPECT_NEAR(ContourPlotter::labelAngle(in * M_PI / 180), out, 1e-9) << in;
}

TEST_F(ImagePlotTest, ContourLinesAndBandsLandWhereTheValuesSay) {
    // z = x over 0..4 (41 columns of centres 0..4 need edges -0.05..4.05)
    std::vector<double> v;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 41; ++c)
            v.push_back(c / 10.0);
    // Each row holds the same 0..4 ramp, so the contours are vertical lines at x equal to their
    // level.
    grid("z", 5, 41, v, {-0.05, 4.05}, {0, 4});
    fixAxes(0, 4, 0, 4);
    auto* con = static_cast<ContourPlotter*>(make("contour", "c"));
    con->settings->setValue("data", "z");
    con->settings->group("Lines")->setValue(
        "lines", Value::list({Value::tuple({Value("solid"), Value("3pt"), Value("black"),
                                            Value(false)})}));
    QImage out = render();
    // Automatic limits over the 0..4 data give the default five levels 0, 1, 2, 3, 4.
    EXPECT_EQ(con->settings->value("levelsOut"), Value::list({0.0, 1.0, 2.0, 3.0, 4.0}));
    for (double level : {1.0, 2.0, 3.0})
        EXPECT_LT(qGray(out.pixel(at(level, 2, 4))), 60) << level;
    // Halfway between two lines no line is drawn and the page stays light.
    EXPECT_GT(qGray(out.pixel(at(1.5, 2, 4))), 200);

    // bands between the levels in cycling fills; lines hidden
    con->settings->group("Lines")->setValue("hide", true);
    con->settings->group("Fills")->setValue(
        "fills", Value::list({Value::tuple({Value("solid"), Value("red"), Value(false)}),
                              Value::tuple({Value("solid"), Value("blue"), Value(false)})}));
    out = render();
    struct Probe {
        double x;
        QRgb colour;
    };
    // The two fills alternate band by band: red for 0..1, blue for 1..2, then red and blue again.
    for (const Probe& p : {Probe{0.5, qRgb(255, 0, 0)}, Probe{1.5, qRgb(0, 0, 255)},
                           Probe{2.5, qRgb(255, 0, 0)}, Probe{3.5, qRgb(0, 0, 255)}})
        EXPECT_EQ(out.pixel(at(p.x, 2, 4)), p.colour) << p.x;

    // manual levels, sub-contours and key entries
    con->settings->setValue("scaling", "manual");
    con->settings->setValue("manualLevels", Value::list({1.0, 3.0}));
    con->settings->group("SubLines")->setValue("hide", false);
    con->settings->group("SubLines")->setValue("numLevels", 2);
    con->settings->setValue("keyLevels", true);
    con->settings->group("ContourLabels")->setValue("scale", 10.0);
    out = render();
    // Manual levels 1 and 3 with two sub-levels leave one sub-contour at their midpoint, 2.
    EXPECT_EQ(con->subLevels(), std::vector<double>{2.0});
    ASSERT_EQ(con->getNumberKeys(), 2);
    // Key text is the level times the label scale, so level 3 reads 30.
    EXPECT_EQ(con->getKeyText(1), "30");
    EXPECT_EQ(con->traced().sublines.size(), 1u);
    // Two manual levels bound only a single band.
    EXPECT_EQ(con->traced().bands.size(), 1u);
}

TEST_F(ImagePlotTest, ContourLabelsAndHostileData) {
    fixAxes(-2, 2, -2, 2);
    std::vector<double> v;
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 60; ++c) {
            const double px = -2 + 4 * (c + 0.5) / 60, py = -2 + 4 * (r + 0.5) / 60;
            // The cells hold the distance from the centre, giving circular contours, with NaN
            // holes sprinkled wherever row plus column is a multiple of 17.
            v.push_back((r + c) % 17 == 0 ? NAN : std::hypot(px, py));
        }
    grid("z", 60, 60, v, {-2, 2}, {-2, 2});
    auto* con = static_cast<ContourPlotter*>(make("contour", "c"));
    con->settings->setValue("data", "z");
    con->settings->group("ContourLabels")->setValue("hide", false);
    con->settings->group("Fills")->setValue(
        "fills", Value::list({Value::tuple({Value("solid"), Value("grey"), Value(false)})}));
    render();
    // Five traced lines, the same count as the default five levels, even with NaN holes in the
    // data.
    EXPECT_EQ(con->traced().lines.size(), 5u);
    // hostile settings draw without throwing
    struct Case {
        const char* name;
        Value value;
    };
    // Settings build on one another: the min of 1e199 above the max of -1e199 stays while log
    // scaling is switched on, then a negative min under log, one level, automatic limits, 1000
    // levels, and finally manual levels that are not finite and repeat.
    const Case cases[] = {{"min", 1e199},     {"max", -1e199}, {"scaling", "log"},
                          {"min", -5.0},      {"numLevels", 1}, {"scaling", "linear"},
                          {"min", "Auto"},    {"max", "Auto"}, {"numLevels", 1000},
                          {"numLevels", 5},   {"scaling", "manual"},
                          {"manualLevels", Value::list({NAN, INFINITY, 1.0, 1.0})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        con->settings->setValue(c.name, c.value);
        render();
    }
}

TEST_F(ImagePlotTest, ColourBarFollowsItsImage) {
    grid("d", 2, 2, {1, 10, 100, 1000});
    auto* img = make("image", "img");
    img->settings->setValue("data", "d");
    auto* bar = static_cast<ColorBar*>(make("colorbar", "bar"));
    EXPECT_EQ(bar->name, "bar");
    // a colour bar is not one of the graph's axes
    EXPECT_FALSE(bar->type().isaxis);

    render();
    // A bar not linked to any image shows 0..1.
    EXPECT_EQ(bar->plottedRange(), (AxisRange{0, 1})) << "linked to nothing";

    bar->settings->setValue("widgetName", "img");
    img->settings->setValue("colorScaling", "log");
    render();
    // Once linked, the bar takes the image's automatic range from the data extremes 1 and 1000,
    // and log scaling on the image forces the bar's log setting on and makes it read-only.
    EXPECT_EQ(bar->plottedRange(), (AxisRange{1, 1000}));
    EXPECT_TRUE(bar->settings->value("log").toBool());
    EXPECT_TRUE(bar->settings->setting("log")->readonly);

    img->settings->setValue("colorScaling", "linear");
    img->settings->setValue("min", 0.0);
    img->settings->setValue("max", 50.0);
    bar->settings->setValue("direction", "vertical");
    bar->settings->setValue("horzPosn", "left");
    bar->settings->setValue("vertPosn", "centre");
    // The image is hidden, yet the bar still follows its 0..50 limits.
    img->settings->setValue("hide", true);
    doc.setModified();
    // Painting goes through a PaintHelper directly so the bar's page bounds can be read back with
    // widgetBounds.
    PaintHelper helper(&doc, QSizeF(Side, Side));
    doc.paintTo(helper, 0);
    QImage out(Side, Side, QImage::Format_ARGB32);
    out.fill(Qt::white);
    {
        QPainter p(&out);
        helper.renderToPainter(p);
    }
    EXPECT_EQ(bar->plottedRange(), (AxisRange{0, 50}));
    EXPECT_FALSE(bar->settings->value("log").toBool());
    // the bar at the left, centred up and down, white (50) at the top and
    // black (0) at the bottom
    const auto b = helper.widgetBounds(bar);
    ASSERT_TRUE(b);
    EXPECT_LT(b->center().x(), Side / 4);
    EXPECT_NEAR(b->center().y(), Side / 2, 1);
    EXPECT_GT(b->height(), b->width());
    const int cx = int(b->center().x());
    // Probing 3 pixels inside the bar's ends avoids its outline; the middle pixel stands for 25 of
    // 0..50, hence grey near 128.
    EXPECT_GT(qGray(out.pixel(cx, int(b->top()) + 3)), 240);
    EXPECT_LT(qGray(out.pixel(cx, int(b->bottom()) - 3)), 15);
    EXPECT_NEAR(qGray(out.pixel(cx, int(b->center().y()))), 128, 8);
}

TEST_F(ImagePlotTest, VectorGeometry) {
    fixAxes(0, 2, 0, 2);
    auto* vf = static_cast<VectorField*>(make("vectorfield", "v"));
    vf->settings->setValue("data1", "a");
    vf->settings->setValue("data2", "b");
    struct Case {
        const char* what;
        const char* mode;
        double v1, v2, rotate;
        bool reflectx;
        // Page y grows downwards, so a vector pointing up has a negative y offset.
        QPointF head; // relative to the centre, in base lengths, y down
    };
    // Rotation turns clockwise on the page: (1, 0) turned by 90 degrees heads to (0, 1) in y-down
    // terms. Polar takes length and angle, so 3 at pi / 2 points straight up. reflectx flips the x
    // part, sending (1, 1) to (-1, -1).
    const Case cases[] = {
        {"along x", "cartesian", 1, 0, 0, false, {1, 0}},
        {"up", "cartesian", 0, 2, 0, false, {0, -2}},
        {"turned clockwise", "cartesian", 1, 0, 90, false, {0, 1}},
        {"turned back", "cartesian", 1, 0, -45, false, {M_SQRT1_2, -M_SQRT1_2}},
        {"polar", "polar", 3, M_PI / 2, 0, false, {0, -3}},
        {"reflected", "cartesian", 1, 1, 0, true, {-1, -1}},
    };
    const QRectF posn(0, 0, Side, Side);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One cell spanning the whole 0..2 range puts its centre at the middle of the page.
        grid("a", 1, 1, {c.v1}, {0, 2}, {0, 2});
        grid("b", 1, 1, {c.v2}, {0, 2}, {0, 2});
        vf->settings->setValue("mode", c.mode);
        vf->settings->setValue("rotate", c.rotate);
        vf->settings->setValue("reflectx", c.reflectx);
        render();
        // With a base length of 10 page units the head sits 10 times the vector's components from
        // the centre, and the tail mirrors it.
        const auto s = vf->segments(x, y, posn, 10);
        ASSERT_EQ(s.x1.size(), 1u);
        // centred on the cell
        EXPECT_NEAR((s.x1[0] + s.x2[0]) / 2, Side / 2, 1e-9);
        EXPECT_NEAR((s.y1[0] + s.y2[0]) / 2, Side / 2, 1e-9);
        EXPECT_NEAR(s.x2[0] - Side / 2, 10 * c.head.x(), 1e-9);
        EXPECT_NEAR(s.y2[0] - Side / 2, 10 * c.head.y(), 1e-9);
    }
    // drawn: a thick horizontal line across the centre, with arrows too
    grid("a", 1, 1, {1}, {0, 2}, {0, 2});
    grid("b", 1, 1, {0}, {0, 2}, {0, 2});
    vf->settings->setValue("mode", "cartesian");
    vf->settings->setValue("rotate", 0.0);
    vf->settings->setValue("reflectx", false);
    vf->settings->setValue("baselength", "40pt");
    vf->settings->group("Line")->setValue("width", "4pt");
    for (const char* arrow : {"none", "arrow"}) {
        vf->settings->setValue("arrowfront", arrow);
        const QImage out = render();
        // A 40pt arrow with 4pt lines covers the point 20 pixels right of the centre, while the
        // point 30 pixels below stays white.
        EXPECT_LT(qGray(out.pixel(Side / 2 + 20, Side / 2)), 60) << arrow;
        EXPECT_GT(qGray(out.pixel(Side / 2, Side / 2 + 30)), 200) << arrow;
    }
    // without both datasets nothing
    vf->settings->setValue("data2", "");
    // With data2 empty no segments are produced at all.
    EXPECT_TRUE(vf->segments(x, y, posn, 10).x1.empty());
}

TEST_F(ImagePlotTest, CovarianceEllipses) {
    const auto set = [&](const char* name, std::vector<double> v) {
        doc.setData(name, std::make_shared<Dataset>(NDArray(std::move(v))));
    };
    auto* cov = static_cast<CovariancePlotter*>(make("covariance", "c"));
    set("x", {1, 2, 3, NAN});
    set("y", {1, 3, 2, 5, 7});
    doc.setModified();
    ASSERT_EQ(cov->ellipses().size(), 1u);
    const auto& e = cov->ellipses()[0];
    EXPECT_NEAR(e.cx, 2, 1e-12);
    EXPECT_NEAR(e.cy, 2, 1e-12);
    // Covariance divides by n - 1: xx = (1 + 0 + 1) / 2 = 1, xy = (1 + 0 + 0) / 2 = 0.5, yy = (1 +
    // 1 + 0) / 2 = 1.
    EXPECT_NEAR(e.cov[0], 1, 1e-12);
    EXPECT_NEAR(e.cov[1], 0.5, 1e-12);
    EXPECT_NEAR(e.cov[3], 1, 1e-12);
    // eigenvalues 1.5 along (1, 1) and 0.5 along (1, -1)
    const auto outline = cov->outlines();
    ASSERT_EQ(outline.size(), 1u);
    // The outline is sampled at 25 points, so the nearest sample can miss the minor axis slightly,
    // hence the 0.02 slack below sqrt(0.5).
    ASSERT_EQ(outline[0].size(), 25);
    double far = 0, near = 1e9;
    for (const QPointF& p : outline[0]) {
        const double r = std::hypot(p.x() - 2, p.y() - 2);
        far = std::max(far, r);
        near = std::min(near, r);
    }
    // The farthest point is sqrt(1.5) from the centre, so the outline is the
    // one-standard-deviation ellipse.
    EXPECT_NEAR(far, std::sqrt(1.5), 1e-9);
    EXPECT_GT(near, std::sqrt(0.5) - 0.02);
    render();
    ASSERT_TRUE(x->autoRange());
    // The ellipse reaches sqrt(covxx) from its centre in x, which sets the top of the automatic x
    // range.
    EXPECT_NEAR((*x->autoRange())[1], 3, 0.01); // 2 + sqrt(covxx)

    // explicit matrices: entries with a non-finite value drop out
    set("cxx", {1, NAN, 4});
    set("cxy", {0, 0, 0});
    set("cyy", {1, 1, 1});
    // covxx reads "cxx", covyy reads "cyy", and both off-diagonal settings read "cxy".
    for (const char* n : {"covxx", "covxy", "covyx", "covyy"})
        cov->settings->setValue(n, QString::fromLatin1(n) == "covxx"   ? "cxx"
                                   : QString::fromLatin1(n) == "covyy" ? "cyy"
                                                                       : "cxy");
    set("x", {0, 1, 2});
    set("y", {0, 1, 2});
    doc.setModified();
    // The middle matrix has a NaN in cxx, so three points give two ellipses.
    EXPECT_EQ(cov->ellipses().size(), 2u);
    EXPECT_EQ(cov->outlines().size(), 2u);
    // a matrix with complex eigenvalues draws no ellipses at all
    set("cxy", {0, 0, 5});
    set("cyx", {0, 0, -5});
    cov->settings->setValue("covyx", "cyx");
    doc.setModified();
    EXPECT_TRUE(cov->outlines().empty());
    render();
}

TEST_F(ImagePlotTest, OlderSettingNamesStillRead) {
    Widget* img = make("image", "img");
    Widget* con = make("contour", "c");
    Widget* bar = make("colorbar", "bar");
    const Value lines = Value::list(
        {Value::tuple({Value("dashed"), Value("2pt"), Value("red"), Value(false)})});
    struct Case {
        Widget* w;
        const char* old;
        Value value;
        const char* now;
        Value expect;
    };
    // Old names are translated when set: "smooth" picks a draw mode, "lines" and "fills" move into
    // their groups, and a bar's "image" becomes "widgetName".
    const Case cases[] = {
        {img, "smooth", true, "drawMode", "resample-smooth"},
        {img, "smooth", false, "drawMode", "default"},
        {con, "lines", lines, "Lines/lines", lines},
        {con, "fills", Value::list({Value::tuple({Value("solid"), Value("red"), Value(false)})}),
         "Fills/fills", Value::list({Value::tuple({Value("solid"), Value("red"), Value(false)})})},
        {bar, "image", "img", "widgetName", "img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        c.w->settings->setValue(c.old, c.value);
        // A "/" in the new name walks down through groups to the final setting.
        const QStringList path = QString::fromLatin1(c.now).split('/');
        Settings* g = c.w->settings.get();
        for (int i = 0; i + 1 < path.size(); ++i)
            g = g->group(path[i]);
        EXPECT_EQ(g->value(path.last()), c.expect);
    }
    // The old name is not written back out when the settings are saved.
    EXPECT_FALSE(img->settings->saveText(false).contains("smooth"));
}

TEST_F(ImagePlotTest, TreeDescriptions) {
    Widget* img = make("image", "img");
    Widget* con = make("contour", "c");
    Widget* bar = make("colorbar", "bar");
    // An image with no data lists only its scaling and colour map; the dataset name is put in
    // front once set.
    EXPECT_EQ(img->userdescription(), "linear, grey");
    img->settings->setValue("data", "d");
    img->settings->setValue("colorScaling", "log");
    EXPECT_EQ(img->userdescription(), "d, log, grey");
    // Unset limits read "Auto" and set ones print with one decimal; manual scaling lists its
    // levels instead.
    EXPECT_EQ(con->userdescription(), "5 linear levels (Auto to Auto)");
    con->settings->setValue("data", "z");
    con->settings->setValue("min", 1.0);
    EXPECT_EQ(con->userdescription(), "z, 5 linear levels (1.0 to Auto)");
    con->settings->setValue("scaling", "manual");
    con->settings->setValue("manualLevels", Value::list({1.0, 2.5}));
    EXPECT_EQ(con->userdescription(), "z, manual levels (1.0, 2.5)");
    bar->settings->setValue("widgetName", "img");
    EXPECT_EQ(bar->userdescription(), "widget='img', label=''");
    // named like ordinary widgets, not like axes
    EXPECT_EQ(WidgetFactory::instance().makeWidget("colorbar", graph, &doc)->name, "colorbar1");
}

TEST_F(ImagePlotTest, LargeImagesAreOneScaledImage) {
    auto* img = make("image", "img");
    img->settings->setValue("data", "d");
    // recorded items of the image's drawing: small images cell by cell,
    // large ones as one image whatever their size
    const auto items = [&](int side) {
        std::vector<double> v(std::size_t(side) * side);
        // Cycling values 0..6 keep neighbouring cells different so the image cannot collapse into
        // a few blocks.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = double(i % 7);
        grid("d", side, side, v);
        doc.setModified();
        PaintHelper helper(&doc, QSizeF(Side, Side));
        doc.paintTo(helper, 0);
        helper.finishDrawing();
        const DrawState* st = helper.state(img, 0);
        // A missing draw state or recording yields -1, which fails the checks below.
        return st && st->record ? st->record->itemCount() : -1;
    };
    const int small = items(10), mid = items(100), large = items(2000);
    EXPECT_GT(small, 50) << "ten by ten: rows of rectangles";
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 12);
    // Above the size where a single scaled image is drawn, the count no longer depends on the
    // number of cells: 100 and 2000 per side record the same number of items.
    EXPECT_EQ(large, mid);
}

} // namespace
