// The function plotter and the fit widget: sampling and the pieces drawn
// for awkward functions, errors logged once, hostile expressions of
// untrusted documents, fits of noisy fixtures by both minimisers, the
// refusals of the fit and its undo.
#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/painthelper.h"
#include "testsupport.h"
#include "utils/fitlm.h"
#include "widgets/axis.h"
#include "widgets/fit.h"
#include "widgets/functionplotter.h"
#include "widgets/widgettypes.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include "widgets/bareplot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

// Test fixture over BarePlotTest that adds function widgets to the graph, sets axis ranges and
// counts dark pixels; every message the document logs is appended to logged, so a test can count
// how many messages its redraws produced.
class FunctionTest : public BarePlotTest {
protected:
    FunctionTest() {
        // Nothing else appends to logged and nothing empties it but the tests themselves, so each
        // test clears it before the renders it checks.
        QObject::connect(&doc, &Document::sigLog, [this](const QString& m) { logged << m; });
    }
    // Widgets are named type + "1", so the first plotter is "function1", the name the logged
    // errors below quote, and a fit is "fit1". The cast yields null when the factory's widget is
    // not a FunctionPlotter, which callers check with ASSERT_TRUE.
    FunctionPlotter* addFunction(const QString& type = "function") {
        return dynamic_cast<FunctionPlotter*>(
            WidgetFactory::instance().makeWidget(type, graph, &doc, type + "1"));
    }
    // Sets all three of min, max and log on each call, so a log axis left by an earlier case turns
    // back to linear unless log is asked for again.
    void range(Axis* a, double lo, double hi, bool log = false) {
        a->settings->setValue("min", lo);
        a->settings->setValue("max", hi);
        a->settings->setValue("log", log);
    }
    // Counts pixels whose grey level is below 128, darker than mid-grey; used to tell a drawn
    // curve or fill from an empty page.
    static int darkPixels(const QImage& img) {
        int n = 0;
        for (int j = 0; j < img.height(); ++j)
            for (int i = 0; i < img.width(); ++i)
                n += qGray(img.pixel(i, j)) < 128;
        return n;
    }
    // The whole Side-by-Side page as the plot rectangle; calcFunctionPoints, curvePieces,
    // pickPoint and dataToPlotterCoords all take it, so page coordinates here run from 0 to Side
    // on both axes.
    const QRectF box{0, 0, Side, Side};

    QStringList logged;
};

// ------------------------------------------------------------ sampling

TEST_F(FunctionTest, SamplingAndPiecesOnATableOfFunctions) {
    // One row of the sampling table; min left invalid means the plotter's min setting becomes
    // "Auto", and a null check is skipped.
    struct Case {
        const char* name;
        QString function, variable;
        double lo, hi;
        bool log;
        int steps;
        QVariant min;
        std::vector<double> poles; // data values the curve must not cross in one piece
        int pieces;                // at least this many pieces drawn; exactly, when one
        // checks on the samples (data values of the variable and the function)
        std::function<void(const std::vector<double>& v, const std::vector<double>& f)> check;
    };
    // Worked samplings: 3 steps over -1..1 give -1, 0, 1; 51 steps give a spacing of 0.04, so
    // sample 25 lands on the pole of 1/x at 0, while 50 steps give 2/49 and no sample hits it. tan
    // has poles at ±π/2 and ±3π/2 inside -7..7 (5π/2 ≈ 7.85 is outside), so four poles need at
    // least five pieces. Five steps over 0.01..100 on a log axis are 0.01, 0.1, 1, 10, 100. The
    // jump from -1.9 to 1.9 spans 3.8 of the dependent axis's 4.
    const std::vector<Case> cases{
        {"steps 3: left edge, middle, right edge",
         "x",
         "x",
         -1,
         1,
         false,
         3,
         {},
         {},
         1,
         [](const auto& v, const auto&) {
             // With three steps the samples are exactly the two edges and the midpoint.
             ASSERT_EQ(v.size(), 3u);
             EXPECT_NEAR(v[0], -1, 1e-12);
             EXPECT_NEAR(v[1], 0, 1e-12);
             EXPECT_NEAR(v[2], 1, 1e-12);
         }},
        {"1/x, pole on the middle sample", "1/x", "x", -1, 1, false, 51, {}, {0}, 2, nullptr},
        {"1/x, pole between samples", "1/x", "x", -1, 1, false, 50, {}, {0}, 2, nullptr},
        {"tan over several periods",
         "tan(x)",
         "x",
         -7,
         7,
         false,
         400,
         {},
         {-1.5 * M_PI, -0.5 * M_PI, 0.5 * M_PI, 1.5 * M_PI},
         5,
         nullptr},
        {"a jump of most of the graph",
         "where(x < 0, -1.9, 1.9)",
         "x",
         -1,
         1,
         false,
         50,
         {},
         {0},
         2,
         nullptr},
        {"sqrt: undefined on the left half",
         "sqrt(x)",
         "x",
         -1,
         1,
         false,
         50,
         {},
         {},
         1,
         [](const auto& v, const auto& f) {
             // sqrt of a negative value gives NaN, so a sample is finite exactly when its variable
             // is non-negative; with 50 steps no sample sits on 0 itself.
             for (std::size_t i = 0; i < v.size(); ++i)
                 EXPECT_EQ(std::isfinite(f[i]), v[i] >= 0) << v[i];
         }},
        {"log axis sampled evenly in the logarithm",
         "log10(x)",
         "x",
         0.01,
         100,
         true,
         5,
         {},
         {},
         1,
         [](const auto& v, const auto& f) {
             // Even spacing in the logarithm means log10 of the samples climbs by exactly one per
             // step from -2 to 2.
             ASSERT_EQ(v.size(), 5u);
             for (std::size_t i = 0; i < 5; ++i)
                 EXPECT_NEAR(f[i], -2.0 + double(i), 1e-9);
         }},
        {"constant: a horizontal line",
         "3",
         "x",
         -1,
         1,
         false,
         20,
         {},
         {},
         1,
         [](const auto& v, const auto& f) {
             // The value 3 lies outside the dependent range -2..2, yet every sample still carries
             // it and the case still expects exactly one piece.
             ASSERT_EQ(f.size(), v.size());
             for (double d : f)
                 EXPECT_EQ(d, 3);
         }},
        {"min 0 keeps the right half",
         "x",
         "x",
         -1,
         1,
         false,
         20,
         0.0,
         {},
         1,
         [](const auto& v, const auto&) {
             // Of the twenty steps over -1..1 only ten, all at or above min 0, remain; the 1e-12
             // allows for rounding at zero.
             ASSERT_EQ(v.size(), 10u);
             for (double d : v)
                 EXPECT_GE(d, -1e-12);
         }},
        {"x of y with a pole", "1/y", "y", -1, 1, false, 50, {}, {0}, 2, nullptr},
    };
    // One plotter serves every case; each case sets function, variable, steps and min again, so
    // nothing carries over from the case before.
    FunctionPlotter* f = addFunction();
    ASSERT_TRUE(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f->settings->setValue("function", c.function);
        f->settings->setValue("variable", c.variable);
        f->settings->setValue("steps", c.steps);
        // An invalid QVariant stands for no minimum, written as the string "Auto".
        if (c.min.isValid())
            f->settings->setValue("min", c.min.toDouble());
        else
            f->settings->setValue("min", "Auto");
        // va is the axis of the variable, da that of the function's value; the dependent axis is
        // always -2..2, against which the jump and the poles are judged. For variable y the roles
        // swap and the curve is x as a function of y.
        Axis* va = c.variable == "x" ? x : y;
        Axis* da = c.variable == "x" ? y : x;
        range(va, c.lo, c.hi, c.log);
        range(da, -2, 2);
        render();
        // pts holds the samples both as data values (x, y) and as page coordinates (px, py); for
        // variable y the variable's values are in y and the function's in x.
        const auto pts = f->calcFunctionPoints(x, y, box);
        ASSERT_TRUE(pts);
        const auto& v = c.variable == "x" ? pts->x : pts->y;
        const auto& fv = c.variable == "x" ? pts->y : pts->x;
        ASSERT_EQ(v.size(), fv.size());
        if (c.check) c.check(v, fv);
        // The pieces are cut from the page coordinates alone, within the plot rectangle.
        const auto pieces = FunctionPlotter::curvePieces(pts->px, pts->py, box);
        EXPECT_GE(int(pieces.size()), c.pieces);
        // At least one piece more than there are poles; a case expecting one piece must get
        // exactly one, so a stray split is caught too.
        if (c.pieces == 1) EXPECT_EQ(pieces.size(), 1u);
        for (const QPolygonF& piece : pieces) {
            // No point of any piece is NaN or infinite, so undefined samples such as sqrt's left
            // half are dropped rather than drawn.
            for (const QPointF& p : piece)
                EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
            // no piece joins the two sides of a pole
            for (double pole : c.poles) {
                // The pole is mapped to a page coordinate on the variable's axis; every point of a
                // piece must lie on the same side of it as the piece's first point.
                const double pp = va->dataToPlotterCoords(box, std::vector<double>{pole})[0];
                const auto side = [&](const QPointF& p) {
                    return (c.variable == "x" ? p.x() : p.y()) < pp;
                };
                for (const QPointF& p : piece)
                    EXPECT_EQ(side(p), side(piece.front())) << "pole at " << pole;
            }
        }
    }
}

TEST_F(FunctionTest, PolesAreNotJoinedOnThePage) {
    FunctionPlotter* f = addFunction();
    // Joining the two branches of 1/x across the pole would draw a vertical black 2pt line down
    // the centre of the page.
    f->settings->setValue("function", "1/x");
    // samples either side of the pole, none on it
    f->settings->setValue("steps", 50);
    f->settings->group("Line")->setValue("color", "black");
    f->settings->group("Line")->setValue("width", "2pt");
    // With 50 steps the samples nearest 0 are about ±0.02, where 1/x is about ±49, far outside
    // -5..5 on opposite sides, so a joined curve would cross the whole page height at the centre
    // column.
    range(x, -1, 1);
    range(y, -5, 5);
    const QImage img = render();
    // the curve is drawn near both ends, but no vertical line at x = 0
    EXPECT_GT(darkPixels(img), 100);
    // Only the centre column is scanned, skipping 40 pixels at top and bottom, and at most two
    // dark pixels are allowed there.
    int dark = 0;
    for (int j = 40; j < Side - 40; ++j)
        dark += qGray(img.pixel(Side / 2, j)) < 128;
    EXPECT_LT(dark, 3);
}

// x² - 1 on -2..3 has its least value -1 at x = 0 and its greatest 8 at x = 3; after one draw the
// automatic range of the dependent axis must match both to 1e-9.
TEST_F(FunctionTest, AutomaticRangeOfTheDependentAxis) {
    FunctionPlotter* f = addFunction();
    f->settings->setValue("function", "x**2 - 1");
    range(x, -2, 3);
    render();
    ASSERT_TRUE(y->autoRange());
    EXPECT_NEAR((*y->autoRange())[0], -1, 1e-9);
    EXPECT_NEAR((*y->autoRange())[1], 8, 1e-9);
}

TEST_F(FunctionTest, PickingOnTheSampledCurve) {
    struct Case {
        const char* variable;
        QPointF at;   // where the mouse is, in data values
        QPointF want; // the sample picked, in data values
        const char *xlabel, *ylabel;
    };
    // samples at every fifth of the range from 0 to 4
    const Case cases[] = {
        {"x", {1.67, 0.5}, {1.6, 0.8}, "x", "y(x)"},
        {"y", {0.5, 2.33}, {1.2, 2.4}, "x(y)", "y"},
    };
    FunctionPlotter* f = addFunction();
    f->settings->setValue("steps", 21);
    range(x, 0, 4);
    range(y, 0, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        f->settings->setValue("variable", c.variable);
        f->settings->setValue("function", QString(QString(c.variable) + "/2"));
        render();
        // Data values become pixels as value/4·Side across and Side - value/4·Side down, since
        // page y grows downwards and both axes run 0..4.
        const auto pick = f->pickPoint(c.at.x() / 4 * Side, Side - c.at.y() / 4 * Side, box,
                                       c.variable == QString("x") ? "horizontal" : "vertical");
        ASSERT_TRUE(pick && pick->found());
        EXPECT_NEAR(pick->coords->first, c.want.x(), 1e-9);
        EXPECT_NEAR(pick->coords->second, c.want.y(), 1e-9);
        EXPECT_EQ(pick->labels->first, c.xlabel);
        EXPECT_EQ(pick->labels->second, c.ylabel);
        EXPECT_FALSE(pick->index.useindex);
        // one step right (or up) moves to the next larger sample, past the end
        // there is nothing
        const PickInfo next = f->pickIndex(pick->index, "right", box);
        ASSERT_TRUE(next.found());
        EXPECT_NEAR(c.variable == QString("x") ? next.coords->first - c.want.x()
                                               : next.coords->second - c.want.y(),
                    0.2, 1e-9);
        // Index 20 is the last of the 21 samples, so a step in the direction of the index's sign
        // runs off the end and finds nothing.
        PickIndex last = pick->index;
        last.index = 20;
        EXPECT_FALSE(f->pickIndex(last, last.sign > 0 ? "right" : "left", box).found());
    }
}

// The function equals its variable on -1..1 by -1..1, so the curve is the page diagonal; pixel
// (300, 350) lies to its lower right and (100, 50) to its upper left. For variable x FillBelow
// covers the lower right; for variable y the curve is x of y and FillBelow covers smaller x, the
// upper left.
TEST_F(FunctionTest, FillsToTheirSideOfTheCurve) {
    struct Case {
        const char *variable, *fill;
        QPoint dark, light; // page pixels either side of the line y = x
    };
    // the line runs from the bottom left to the top right corner
    const Case cases[] = {
        {"x", "FillBelow", {300, 350}, {100, 50}},
        {"x", "FillAbove", {100, 50}, {300, 350}},
        {"y", "FillBelow", {100, 50}, {300, 350}}, // to the left
        {"y", "FillAbove", {300, 350}, {100, 50}}, // to the right
    };
    FunctionPlotter* f = addFunction();
    range(x, -1, 1);
    range(y, -1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.fill);
        f->settings->setValue("variable", c.variable);
        f->settings->setValue("function", c.variable);
        // Both fills are set to black and all but the tested one hidden; dark means grey below 64,
        // light above 192.
        for (const char* g : {"FillBelow", "FillAbove"}) {
            f->settings->group(g)->setValue("hide", QString(g) != c.fill);
            f->settings->group(g)->setValue("color", "black");
        }
        const QImage img = render();
        EXPECT_LT(qGray(img.pixel(c.dark)), 64);
        EXPECT_GT(qGray(img.pixel(c.light)), 192);
    }
}

// fitLM takes a model giving a prediction for each point from the parameters, start values, data,
// errors and output callbacks, and returns params, chi2 and dof; the exact data 1, 3, 5, 7, 9 on
// 0..4 give a = 1, b = 2.
TEST(FitLM, UnusedParametersAndIterationLimit) {
    QStringList out, err;
    // The first callback receives ordinary output lines and the second warnings, as the
    // expectations below rely on.
    const fitting::Output to{[&](const QString& l) { out << l; },
                             [&](const QString& l) { err << l; }};
    const std::vector<double> xs{0, 1, 2, 3, 4}, ys{1, 3, 5, 7, 9}, errs(5, 0.1);
    // c does not enter the model: it keeps its value while a and b fit
    const fitting::Model line = [&](const std::vector<double>& p) {
        std::vector<double> m;
        for (double xv : xs)
            m.push_back(p[0] + p[1] * xv);
        return m;
    };
    const auto r = fitting::fitLM(line, {0, 0, 7}, ys, errs, to);
    EXPECT_NEAR(r.params[0], 1, 1e-4);
    EXPECT_NEAR(r.params[1], 2, 1e-4);
    // c never enters the model, so its start value 7 comes back exactly.
    EXPECT_EQ(r.params[2], 7);
    // dof = 5 points - 3 parameters = 2: the unused parameter is still counted.
    EXPECT_EQ(r.dof, 2);
    EXPECT_TRUE(err.isEmpty()) << err.join("\n").toStdString();
    // The last ordinary line reports chi² with %g, the dof, and the reduced value chi²/dof.
    EXPECT_EQ(out.back(),
              QString::asprintf("chi^2 = %g, dof = 2, reduced-chi^2 = %g", r.chi2, r.chi2 / 2));

    // a curved model from far away needs more than one step
    const fitting::Model expo = [&](const std::vector<double>& p) {
        std::vector<double> m;
        for (double xv : xs)
            m.push_back(p[0] * std::exp(p[1] * xv));
        return m;
    };
    fitting::LMOptions one;
    // From a = b = 1 the model e^x is about 54.6 at x = 4 against data 9, so a single iteration
    // cannot converge and the iteration-limit warning goes to the error callback.
    one.maxiters = 1;
    err.clear();
    fitting::fitLM(expo, {1, 1}, ys, errs, to, one);
    EXPECT_TRUE(err.contains("Warning: maximum number of iterations reached"));
}

// ------------------------------------------------------------ errors

TEST_F(FunctionTest, EvaluationErrorsAreLoggedOnceOverRedraws) {
    struct Case {
        QString function;
        const char* logstart;
        bool cannotEvaluate; // the refusal text is drawn
    };
    // Three sizes and depths of hostile input, 200000 "x+" terms (400001 characters), 10000 nested
    // parentheses and 100000 unary minus signs, besides an undefined name, a division by zero, a
    // 2-by-2 array, a string and a syntax error. x*nan does evaluate, but to NaN at every sample:
    // it is logged yet draws neither refusal text nor anything dark.
    const Case cases[] = {
        // hostile sizes and nesting
        {QString("x+").repeated(200000) + "x",
         "Error evaluating expression in function widget 'function1'", true},
        {QString("(").repeated(10000) + "x" + QString(")").repeated(10000),
         "Error evaluating expression in function widget 'function1'", true},
        {QString("-").repeated(100000) + "x",
         "Error evaluating expression in function widget 'function1'", true},
        {"x + undefined_name", "Error evaluating expression in function widget 'function1'", true},
        {"1/0", "Error evaluating expression in function widget 'function1'", true},
        {"zeros((2, 2))", "Error evaluating expression in function widget 'function1'", true},
        {"'text'", "Error evaluating expression in function widget 'function1'", true},
        {"x*nan", "Error evaluating expression in function widget 'function1'", false},
        {"x +", "Error evaluating expression in function widget 'function1'", true},
    };
    FunctionPlotter* f = addFunction();
    range(x, -1, 1);
    range(y, -1, 1);
    for (const Case& c : cases) {
        // Only the first 40 characters of each function go into the trace, keeping failure
        // messages short for the huge inputs.
        SCOPED_TRACE(c.function.left(40).toStdString());
        f->settings->setValue("function", c.function);
        logged.clear();
        QImage img;
        // Three redraws of the same function must give exactly one log message, so an error is
        // reported once rather than on every paint.
        for (int i = 0; i < 3; ++i)
            img = render();
        EXPECT_EQ(logged.size(), 1) << logged.join("\n").left(500).toStdString();
        if (!logged.isEmpty())
            EXPECT_TRUE(logged[0].startsWith(c.logstart)) << logged[0].left(500).toStdString();
        // the refusal text is red; otherwise nothing at all is drawn
        int red = 0;
        // Red means a red channel above 200 with green below 100, the colour of the refusal text.
        for (int j = 0; j < Side; ++j)
            for (int i = 0; i < Side; ++i) {
                const QColor p = img.pixelColor(i, j);
                red += p.red() > 200 && p.green() < 100;
            }
        EXPECT_EQ(red > 0, c.cannotEvaluate);
        if (!c.cannotEvaluate) EXPECT_EQ(darkPixels(img), 0);
    }
    // a good function again draws and logs nothing
    f->settings->setValue("function", "x");
    // Switching back to a valid function must draw without logging anything on its redraw.
    logged.clear();
    render();
    EXPECT_TRUE(logged.isEmpty());
}

// Runs twice, trusted then untrusted. A benign function evaluates alike in both modes; in the
// untrusted pass each hostile expression must evaluate to no samples and log a message, and a fit
// with one must leave no undo step and chi2 at -1. The marker file, which the first and last
// hostile expressions would create, must not exist at the end.
TEST_F(FunctionTest, UntrustedDocumentsEvaluateSealedAndRefuseHostileFunctions) {
    const QString marker = testTempDir() + "/function-was-here";
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        doc.evaluate()->setSecurity(trusted);
        FunctionPlotter* f = addFunction();
        range(x, -1, 1);
        range(y, -2, 2);
        f->settings->setValue("function", "x**2 + sin(x)");
        render();
        auto pts = f->calcFunctionPoints(x, y, box);
        ASSERT_TRUE(pts);
        // With steps never set, the plotter is expected to give 50 samples, each equal to x² +
        // sin(x) at its own x.
        ASSERT_EQ(pts->y.size(), 50u);
        for (std::size_t i = 0; i < 50; ++i)
            EXPECT_NEAR(pts->y[i], pts->x[i] * pts->x[i] + std::sin(pts->x[i]), 1e-12);

        if (!trusted) {
            const QString hostile[] = {
                "__import__('os').system('touch " + marker + "')",
                "x.__class__.__mro__[-1].__subclasses__()",
                "[c for c in ().__class__.__base__.__subclasses__()]",
                "open('" + marker + "', 'w')",
            };
            for (const QString& h : hostile) {
                f->settings->setValue("function", h);
                logged.clear();
                render();
                pts = f->calcFunctionPoints(x, y, box);
                ASSERT_TRUE(pts);
                // calcFunctionPoints still returns a result for a refused function, but with no
                // samples in it.
                EXPECT_TRUE(pts->y.empty()) << h.toStdString();
                EXPECT_FALSE(logged.isEmpty()) << h.toStdString();
            }
            // a fit with a hostile function changes nothing
            auto* fit = dynamic_cast<Fit*>(addFunction("fit"));
            // Four points on y = 2x + 1, used by both fits below.
            doc.setData("x", std::make_shared<Dataset>(NDArray({1.0, 2, 3, 4})));
            doc.setData("y", std::make_shared<Dataset>(NDArray({3.0, 5, 7, 9})));
            fit->settings->setValue("function", "a + b*x + __import__('os').getpid()");
            // Both output callbacks discard their lines; only the settings and the undo state are
            // checked.
            fit->setOutput({[](const QString&) {}, [](const QString&) {}});
            fit->actionFit();
            // Nothing was added to the undo stack, and chi2 keeps -1, the value that marks no
            // completed fit.
            EXPECT_FALSE(doc.canUndo());
            EXPECT_EQ(fit->settings->value("chi2").toDouble(), -1);
            // a benign fit runs sealed too
            fit->settings->setValue("function", "a + b*x");
            fit->actionFit();
            // dictItems()[1] is b; on y = 2x + 1 the sealed fit still finds 2.
            EXPECT_NEAR(fit->settings->value("values").dictItems()[1].second.toDouble(), 2, 1e-4);
        }
        // The page is removed by name and SetUp run again before the next pass.
        doc.basewidget()->removeChild(page->name);
        SetUp();
    }
    // Checked once after both passes, so a file written in either mode fails the test.
    EXPECT_FALSE(QFile::exists(marker));
}

// ------------------------------------------------------------ fitting

struct Fixture {
    const char* name;
    QString function;
    std::vector<std::pair<QString, double>> truth, start;
    std::function<double(double x, const std::vector<double>& p)> model;
    double lo, hi, sigma;
    int n;
};

// The line starts a, b at 0, 1 against truth 1.5, -0.7; the Gaussian starts h, m, s at 4, 1.6, 1
// against 5, 2, 0.8.
std::vector<Fixture> fixtures() {
    return {
        {"straight line",
         "a + b*x",
         {{"a", 1.5}, {"b", -0.7}},
         {{"a", 0}, {"b", 1}},
         [](double x, const std::vector<double>& p) { return p[0] + p[1] * x; },
         0,
         10,
         0.3,
         40},
        {"gaussian",
         "h*exp(-(x - m)**2/(2*s**2))",
         {{"h", 5}, {"m", 2}, {"s", 0.8}},
         {{"h", 4}, {"m", 1.6}, {"s", 1}},
         [](double x, const std::vector<double>& p) {
             return p[0] * std::exp(-(x - p[1]) * (x - p[1]) / (2 * p[2] * p[2]));
         },
         -2,
         6,
         0.2,
         60},
    };
}

// Noisy points of the fixture with a fixed seed.
void makeData(const Fixture& f, std::vector<double>& xs, std::vector<double>& ys) {
    // The fixed seed gives the same noisy data, and so the same fit results, on every run with the
    // same standard library.
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0, f.sigma);
    std::vector<double> truth;
    for (const auto& p : f.truth)
        truth.push_back(p.second);
    xs.clear();
    ys.clear();
    for (int i = 0; i < f.n; ++i) {
        // i = 0 gives lo and i = n - 1 gives hi; for the line's 40 points over 0..10 the spacing
        // is 10/39. n must be at least two.
        const double xv = f.lo + (f.hi - f.lo) * i / (f.n - 1);
        xs.push_back(xv);
        ys.push_back(f.model(xv, truth) + noise(rng));
    }
}

// Parameter errors from the curvature of chi-squared at p: the diagonal of
// the inverse of J^T W J.
std::vector<double> parameterErrors(const Fixture& f, const std::vector<double>& xs,
                                    const std::vector<double>& p) {
    // With the same sigma at every point W is the identity divided by sigma², so the matrix is Jᵀ
    // J / sigma², J being the model's derivatives by each parameter at each point.
    const std::size_t np = p.size();
    std::vector<std::vector<double>> a(np, std::vector<double>(np));
    std::vector<std::vector<double>> jac(np, std::vector<double>(xs.size()));
    for (std::size_t k = 0; k < np; ++k) {
        auto up = p, dn = p;
        // Central differences with a step of 1e-6 of the parameter's size, but never below 1e-6,
        // so a parameter at zero still gets a usable step.
        const double h = 1e-6 * std::max(1.0, std::abs(p[k]));
        up[k] += h;
        dn[k] -= h;
        for (std::size_t i = 0; i < xs.size(); ++i)
            jac[k][i] = (f.model(xs[i], up) - f.model(xs[i], dn)) / (2 * h);
    }
    // a[j][k] sums J_j(x_i)·J_k(x_i)/sigma² over all points.
    for (std::size_t j = 0; j < np; ++j)
        for (std::size_t k = 0; k < np; ++k)
            for (std::size_t i = 0; i < xs.size(); ++i)
                a[j][k] += jac[j][i] * jac[k][i] / (f.sigma * f.sigma);
    std::vector<double> errs(np);
    // Solving a·e = the k-th unit vector gives column k of the inverse; its k-th entry is the
    // variance of parameter k and its square root the standard error.
    for (std::size_t k = 0; k < np; ++k) {
        std::vector<double> e(np, 0.0);
        e[k] = 1;
        EXPECT_TRUE(fitting::solveLinear(a, e));
        errs[k] = std::sqrt(e[k]);
    }
    return errs;
}

// Fixture with one fit widget whose output and warnings are collected in out and err.
class FitTest : public FunctionTest {
protected:
    void SetUp() override {
        FunctionTest::SetUp();
        fit = dynamic_cast<Fit*>(addFunction("fit"));
        ASSERT_TRUE(fit);
        fit->setOutput(
            {[this](const QString& l) { out << l; }, [this](const QString& l) { err << l; }});
    }
    // The Minuit switch is static state on Fit, so it is turned back on after every test, whatever
    // the test set it to.
    void TearDown() override { Fit::setMinuitAllowed(true); }
    // Reads the "values" dict into a map by parameter name.
    std::map<QString, double> values() const {
        std::map<QString, double> m;
        for (const auto& [k, v] : fit->settings->value("values").dictItems())
            m[k.toStr()] = v.toDouble();
        return m;
    }
    // Writes parameters as a dict in the order given; the fit takes its parameter names and start
    // values from it.
    void setValues(const std::vector<std::pair<QString, double>>& vals) {
        ValueDict d;
        for (const auto& [k, v] : vals)
            d.emplace_back(Value(k), Value(v));
        fit->settings->setValue("values", Value::dict(d));
    }
    Fit* fit = nullptr;
    QStringList out, err;
};

TEST_F(FitTest, NoisyFixturesRecoveredByBothMinimisersAlike) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        std::vector<double> xs, ys;
        makeData(f, xs, ys);
        doc.setData("x", std::make_shared<Dataset>(NDArray(xs)));
        doc.setData("y", std::make_shared<Dataset>(
                             NDArray(ys), NDArray(std::vector<double>(ys.size(), f.sigma))));
        fit->settings->setValue("function", f.function);

        std::map<bool, std::map<QString, double>> found;
        std::map<bool, double> chi2;
        // Each fixture is fitted by Minuit first, then with Minuit disallowed, when the fit
        // announces that it falls back.
        for (const bool minuit : {true, false}) {
            SCOPED_TRACE(minuit ? "Minuit" : "L-M");
            Fit::setMinuitAllowed(minuit);
            // Start values are reset before each minimiser so the second does not begin at the
            // first's answer.
            setValues(f.start);
            out.clear();
            err.clear();
            fit->actionFit();
            EXPECT_TRUE(out.join("\n").contains(minuit ? "Fitting via Minuit:"
                                                       : "Minuit not available, falling back"))
                << out.join("\n").toStdString();
            found[minuit] = values();
            chi2[minuit] = fit->settings->value("chi2").toDouble();
            // dof is points minus parameters: 40 - 2 = 38 for the line, 60 - 3 = 57 for the
            // Gaussian.
            EXPECT_EQ(fit->settings->value("dof").toInt(), f.n - int(f.truth.size()));
            EXPECT_NEAR(fit->settings->value("redchi2").toDouble(),
                        chi2[minuit] / (f.n - int(f.truth.size())), 1e-12);
            // a good fit of correct errors: reduced chi-squared near one
            EXPECT_GT(chi2[minuit] / (f.n - int(f.truth.size())), 0.5);
            EXPECT_LT(chi2[minuit] / (f.n - int(f.truth.size())), 1.6);

            std::vector<double> best;
            for (const auto& p : f.truth)
                best.push_back(found[minuit][p.first]);
            // Each fitted parameter must lie within three standard errors of its true value, the
            // errors taken from the curvature at the fitted values.
            const auto errs = parameterErrors(f, xs, best);
            for (std::size_t k = 0; k < f.truth.size(); ++k)
                EXPECT_LT(std::abs(best[k] - f.truth[k].second), 3 * errs[k])
                    << f.truth[k].first.toStdString() << " = " << best[k] << " +- " << errs[k];
        }
        // both minimisers find the same minimum
        EXPECT_NEAR(chi2[true], chi2[false], 1e-3 * chi2[true]);
        // The minimisers must agree on chi² to one part in a thousand and on each parameter to
        // 1e-3 of its true size, or 1e-3 absolute for true values below one.
        for (const auto& p : f.truth)
            EXPECT_NEAR(found[true][p.first], found[false][p.first],
                        1e-3 * std::max(1.0, std::abs(p.second)))
                << p.first.toStdString();

        // With equal errors the weighted fit is ordinary least squares: b = (n·Σxy - Σx·Σy)/(n·Σx²
        // - (Σx)²) and a = (Σy - b·Σx)/n; both fits must come within a hundredth of a standard
        // error of them.
        if (QString(f.name) == "straight line") {
            // against the direct least-squares solution
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            const double n = xs.size();
            for (std::size_t i = 0; i < xs.size(); ++i) {
                sx += xs[i];
                sy += ys[i];
                sxx += xs[i] * xs[i];
                sxy += xs[i] * ys[i];
            }
            const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            const double a = (sy - b * sx) / n;
            const auto errs = parameterErrors(f, xs, {a, b});
            for (const bool minuit : {true, false}) {
                EXPECT_NEAR(found[minuit]["a"], a, 0.01 * errs[0]);
                EXPECT_NEAR(found[minuit]["b"], b, 0.01 * errs[1]);
            }
        }
    }
}

// Five exact points on y = 2x + 1 without errors: the fit warns and assumes 0.05, recovers a = 1
// and b = 2 with chi² 0 on 5 - 2 = 3 dof, and writes an output expression.
TEST_F(FitTest, DefaultAndSymmetrisedErrorsAndTheOutput) {
    // points on y = 2x + 1 without errors
    doc.setData("x", std::make_shared<Dataset>(NDArray({0.0, 1, 2, 3, 4})));
    doc.setData("y", std::make_shared<Dataset>(NDArray({1.0, 3, 5, 7, 9})));
    // xData names the dataset the variable x is read from.
    fit->settings->setValue("xData", "x");
    fit->actionFit();
    EXPECT_TRUE(err.contains("Warning: No errors on values. Assuming absolute 0.05 errors."));
    EXPECT_NEAR(values()["a"], 1, 1e-4);
    EXPECT_NEAR(values()["b"], 2, 1e-4);
    EXPECT_NEAR(fit->settings->value("chi2").toDouble(), 0, 1e-6);
    EXPECT_EQ(fit->settings->value("dof").toInt(), 3);
    // outExpr holds the function with the fitted values put in; only its shape is checked, since
    // the printed numbers need not be exact.
    const QString expr = fit->settings->value("outExpr").toStr();
    EXPECT_TRUE(expr.contains(" + ") && expr.endsWith("*x")) << expr.toStdString();
    // the curve drawn is the fitted one
    range(x, 0, 4);
    range(y, 0, 10);
    render();
    // The drawn samples follow the fitted line to 1e-3.
    const auto curve = fit->calcFunctionPoints(x, y, box);
    ASSERT_TRUE(curve && curve->y.size() == curve->x.size() && !curve->x.empty());
    for (std::size_t i = 0; i < curve->x.size(); ++i)
        EXPECT_NEAR(curve->y[i], 1 + 2 * curve->x[i], 1e-3);

    // positive and negative errors only: symmetrised
    err.clear();
    // Only negative and positive errors of ±0.1, which the fit symmetrises; the last point 9.5
    // sits 0.5 off the line, about five errors, so chi² must exceed 1.
    doc.setData("y", std::make_shared<Dataset>(NDArray({1.0, 3, 5, 7, 9.5}), NDArray(),
                                               NDArray({-0.1, -0.1, -0.1, -0.1, -0.1}),
                                               NDArray({0.1, 0.1, 0.1, 0.1, 0.1})));
    fit->actionFit();
    EXPECT_TRUE(err.contains("Warning: Symmeterising positive and negative errors"));
    EXPECT_GT(fit->settings->value("chi2").toDouble(), 1);

    // fit range limits: only the points with x between 1 and 3
    err.clear();
    out.clear();
    // fitMin and fitMax keep x = 1, 2, 3, whose y values 3, 5, 7 lie exactly on the line: dof 3 -
    // 2 = 1 and chi² 0.
    fit->settings->setValue("fitMin", 1.0);
    fit->settings->setValue("fitMax", 3.0);
    fit->actionFit();
    EXPECT_TRUE(out.contains("Fitting x between 1.0 and 3.0")) << out.join("\n").toStdString();
    EXPECT_EQ(fit->settings->value("dof").toInt(), 1);
    EXPECT_NEAR(fit->settings->value("chi2").toDouble(), 0, 1e-6);

    // as many parameters as points after non-finite points go: dof 0
    doc.setData("y", std::make_shared<Dataset>(NDArray({1.0, 3, NAN, 7, 9})));
    // fitMin and fitMax still hold, so with y at x = 2 now NaN only x = 1 and 3 remain: two points
    // for two parameters give dof 0, and redchi2 is left at -1.
    fit->actionFit();
    EXPECT_EQ(fit->settings->value("dof").toInt(), 0);
    EXPECT_EQ(fit->settings->value("redchi2").toDouble(), -1);
}

TEST_F(FitTest, FitRangeKeepsThePointsOnTheVariablesAxis) {
    // y = 2x + 1 except far outside the axes, where a fit would be pulled off
    doc.setData("x", std::make_shared<Dataset>(NDArray({0.0, 1, 2, 3, 50, 60})));
    doc.setData("y", std::make_shared<Dataset>(NDArray({1.0, 3, 5, 7, 0, 0})));
    // With fitRange on, the fit keeps the points within the variable's axis range: for x,
    // -0.5..3.5 drops the points at 50 and 60, leaving four on y = 2x + 1; for y, 0.5..7.5 drops
    // the two points at y = 0, and x = (y - 1)/2 gives a = -0.5, b = 0.5. Four points and two
    // parameters leave dof 2 both times.
    range(x, -0.5, 3.5);
    range(y, 0.5, 7.5);
    fit->settings->setValue("fitRange", true);
    struct Case {
        const char *variable, *function, *printed;
        double a, b;
    };
    const Case cases[] = {
        {"x", "a + b*x", "Fitting x from -0.5 to 3.5", 1, 2},
        {"y", "a + b*y", "Fitting y from 0.5 to 7.5", -0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        fit->settings->setValue("variable", c.variable);
        fit->settings->setValue("function", c.function);
        // Start values are reset each case so the y fit does not begin at the x fit's answer.
        setValues({{"a", 0}, {"b", 1}});
        render();
        out.clear();
        fit->actionFit();
        EXPECT_TRUE(out.contains(c.printed)) << out.join("\n").toStdString();
        EXPECT_NEAR(values()["a"], c.a, 1e-4);
        EXPECT_NEAR(values()["b"], c.b, 1e-4);
        EXPECT_EQ(fit->settings->value("dof").toInt(), 2);
    }
}

// generateOutputExpr puts each value in place of its parameter and the data name in place of the
// variable: integral values print as "2.0", tiny and huge ones in exponent form, with a negative
// value kept after " + ". Only whole names are replaced, so "ab" and the "a" after "np." stay as
// written.
TEST(FitOutput, OutputExpression) {
    Document doc;
    Widget* page = WidgetFactory::instance().makeWidget("page", doc.basewidget(), &doc);
    Widget* graph = WidgetFactory::instance().makeWidget("graph", page, &doc);
    auto* fit = dynamic_cast<Fit*>(WidgetFactory::instance().makeWidget("fit", graph, &doc));
    struct Case {
        const char* function;
        const char* variable;
        const char* data;
        std::vector<std::pair<QString, double>> vals;
        const char* want;
    };
    const Case cases[] = {
        {"a + b*x", "x", "t", {{"a", 1.5}, {"b", 2}}, "1.5 + 2.0*t"},
        {"ab*exp(-a*x) + b", "x", "x", {{"a", 0.1}, {"b", -3e-20}}, "ab*exp(-0.1*x) + -3e-20"},
        {"a*y**2", "y", "yy", {{"a", 1e22}}, "1e+22*yy**2"},
        {"np.a + a", "x", "x", {{"a", 4}}, "np.a + 4.0"},
    };
    for (const Case& c : cases) {
        fit->settings->setValue("function", c.function);
        fit->settings->setValue("variable", c.variable);
        // The variable's dataset name comes from xData or yData, chosen by the variable.
        fit->settings->setValue(QString(c.variable) == "x" ? "xData" : "yData", c.data);
        EXPECT_EQ(fit->generateOutputExpr(c.vals), c.want) << c.function;
    }
}

// Parameters named p0 to p(n-1), all starting at 0.
std::vector<std::pair<QString, double>> manyParameters(int n) {
    std::vector<std::pair<QString, double>> p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(QStringLiteral("p%1").arg(i), 0.0);
    return p;
}

// Each refusal must log its message and leave values, chi2 at -1 and the undo state as they were.
// Two points for three parameters have no degrees of freedom; in the third case no index has both
// coordinates finite; 2000 parameters are refused by their count even though 3000 points would
// leave 1000 dof.
TEST_F(FitTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::vector<double> xs, ys;
        std::vector<std::pair<QString, double>> params;
        const char* message;
    };
    const Case cases[] = {
        {"unequal lengths",
         {1, 2, 3, 4},
         {1, 2, 3},
         {{"a", 0}, {"b", 1}},
         "Fit data not equal in length. Not fitting."},
        {"too few points",
         {1, 2},
         {1, 2},
         {{"a", 0}, {"b", 1}, {"c", 2}},
         "No degrees of freedom for fit. Not fitting"},
        {"no finite points",
         {NAN, 2, INFINITY},
         {1, NAN, 3},
         {{"a", 0}, {"b", 1}},
         "No data values. Not fitting."},
        {"hostile parameter name",
         {1, 2, 3},
         {1, 2, 3},
         {{"__builtins__", 0}, {"b", 1}},
         "Invalid parameter name '__builtins__'. Not fitting."},
        {"hostile number of parameters", std::vector<double>(3000, 1.0),
         std::vector<double>(3000, 1.0), manyParameters(2000),
         "Too many parameters (2000) for fit. Not fitting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.setData("x", std::make_shared<Dataset>(NDArray(c.xs)));
        doc.setData("y", std::make_shared<Dataset>(NDArray(c.ys)));
        setValues(c.params);
        err.clear();
        // Undo availability and the values are captured first, so each case is compared with the
        // state it began in.
        const bool couldUndo = doc.canUndo();
        const Value before = fit->settings->value("values");
        fit->actionFit();
        EXPECT_TRUE(err.contains(c.message)) << err.join("\n").toStdString();
        EXPECT_EQ(fit->settings->value("values"), before);
        EXPECT_EQ(fit->settings->value("chi2").toDouble(), -1);
        EXPECT_EQ(doc.canUndo(), couldUndo);
    }
}

// A text label: the program's own when it has one, else the least that
// receives a fit's results.
void ensureLabelType() {
    auto& f = WidgetFactory::instance();
    if (f.getWidgetClass("label")) return;
    // The type is a function-local static, so it is built once and the pointer handed to
    // registerType stays valid for the rest of the program; its create lambda reaches that same
    // static without capturing it. A label type already registered is left alone.
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("label", Widget::baseType(), true, "Text label",
                                            QStringList{"graph", "page"});
        // Settings are the base widget's plus a string "label" that starts empty.
        w.addSettings = [](Settings& s) {
            Widget::baseType().addSettings(s);
            widgetdecl::add<setting::Str>(s, QStringLiteral("label"), "");
        };
        w.create = [](Widget* p, const QString& n) { return std::make_unique<Widget>(t, p, n); };
        return w;
    }();
    f.registerType(&t);
}

// The fit writes its results into the label named by outLabel, one line per parameter and one for
// reduced chi², separated by a double backslash, the same for both minimisers.
TEST_F(FitTest, ResultsWrittenToTheOutputLabel) {
    ensureLabelType();
    Widget* label = WidgetFactory::instance().makeWidget("label", graph, &doc, "label1");
    ASSERT_TRUE(label);
    // Direct solution: Σx = 6, Σy = 16.4, Σx² = 14, Σxy = 35.2 over four points give b = (140.8 -
    // 98.4)/20 = 2.12 and a = (16.4 - 12.72)/4 = 0.92; residuals 0.08, -0.04, -0.16, 0.12 over
    // errors 0.1 sum to chi² 4.8, and 4.8/2 = 2.4.
    doc.setData("x", std::make_shared<Dataset>(NDArray({0.0, 1, 2, 3})));
    doc.setData(
        "y", std::make_shared<Dataset>(NDArray({1.0, 3, 5, 7.4}), NDArray({0.1, 0.1, 0.1, 0.1})));
    fit->settings->setValue("outLabel", "label1");
    for (const bool minuit : {true, false}) {
        Fit::setMinuitAllowed(minuit);
        setValues({{"a", 0}, {"b", 1}});
        fit->actionFit();
        // the direct solution: a = 0.92, b = 2.12, chi-squared 4.8 on 2 dof
        EXPECT_EQ(label->settings->value("label").toStr(),
                  "a = 0.92\\\\b = 2.12\\\\\\chi^{2}_{\\nu} = 4.8/2 = 2.4");
        EXPECT_NEAR(fit->settings->value("redchi2").toDouble(), 2.4, 1e-6);
    }
    // one undo takes the label's text back too
    doc.undoOperation();
    EXPECT_NE(label->settings->value("label").toStr(), "");
    doc.undoOperation();
    EXPECT_EQ(label->settings->value("label").toStr(), "");
}

// From the default start a = 0, b = 1, a single undo after the fit restores values, chi2 and the
// whole saved document text, and no further undo remains.
TEST_F(FitTest, OneUndoRestoresTheParameters) {
    doc.setData("x", std::make_shared<Dataset>(NDArray({0.0, 1, 2, 3})));
    doc.setData("y", std::make_shared<Dataset>(NDArray({1.0, 3.1, 4.9, 7})));
    const QString before = doc.basewidget()->getSaveText();
    fit->actionFit();
    EXPECT_NE(values()["b"], 1);
    EXPECT_NE(fit->settings->value("outExpr").toStr(), "");
    ASSERT_TRUE(doc.canUndo());
    doc.undoOperation();
    EXPECT_FALSE(doc.canUndo());
    EXPECT_EQ(values(), (std::map<QString, double>{{"a", 0.0}, {"b", 1.0}}));
    EXPECT_EQ(fit->settings->value("chi2").toDouble(), -1);
    EXPECT_EQ(doc.basewidget()->getSaveText(), before);
}

// The fit action's function runs the same fit as actionFit. The model turns NaN once b exceeds
// 1.5; starting at b = 1 on data y = 2x, the built-in minimiser must stop with its NaN message and
// leave every stored value finite.
TEST_F(FitTest, FitActionAndNaNModelStopsWithLastValues) {
    const WidgetAction* a = fit->getAction("fit");
    ASSERT_TRUE(a);
    doc.setData("x", std::make_shared<Dataset>(NDArray({1.0, 2, 3, 4, 5})));
    doc.setData("y", std::make_shared<Dataset>(NDArray({2.0, 4, 6, 8, 10})));
    // NaN once b moves away from its start: the built-in minimiser stops
    fit->settings->setValue("function", "a + b*x + where(b > 1.5, nan, 0)");
    Fit::setMinuitAllowed(false);
    a->function();
    EXPECT_TRUE(err.contains("Chi2 is NaN. Aborting fit.")) << err.join("\n").toStdString();
    for (const auto& [k, v] : values())
        EXPECT_TRUE(std::isfinite(v)) << k.toStdString();
}

} // namespace
