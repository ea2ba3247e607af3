/*
 * Checks the cubic Bézier fitters. Their output is a flat list of control points, four per curve,
 * where each curve starts on the previous one's end. expectWellFormed checks that layout, the
 * exact end points and smooth joints. distanceToCurves, built on cubicAt, samples every curve at
 * 401 parameter values to find how far each input point lies from the fit. Other tests cover curve
 * counts, the multi fitter's curve cap, degenerate and non-finite input, a million-point input,
 * and appending cubics to a QPainterPath.
 */
#include "drawtestutil.h"
#include "helpers/beziers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Bernstein form of curve k, whose control points are c[4k]..c[4k+3]; at t = 0.5 the weights are
// 1/8, 3/8, 3/8 and 1/8.
QPointF cubicAt(const QPolygonF& c, int k, double t) {
    const double s = 1 - t;
    return c[4 * k] * (s * s * s) + c[4 * k + 1] * (3 * s * s * t) +
           c[4 * k + 2] * (3 * s * t * t) + c[4 * k + 3] * (t * t * t);
}

// Squared distance from p to the nearest of many points along the curves.
double distanceToCurves(const QPolygonF& cubics, const QPointF& p) {
    // With fewer than four points no curve is sampled, and the largest double comes back, which
    // fails any bound.
    double best = std::numeric_limits<double>::max();
    for (int k = 0; k < cubics.size() / 4; ++k)
        for (int i = 0; i <= 400; ++i) {
            const QPointF d = cubicAt(cubics, k, i / 400.0) - p;
            best = std::min(best, d.x() * d.x() + d.y() * d.y());
        }
    return best;
}

QPolygonF sineSamples(int n, double step) {
    QPolygonF p;
    for (int i = 0; i < n; ++i)
        p.append(QPointF(i * step, 50 + 40 * std::sin(i * step / 30)));
    return p;
}

void expectWellFormed(const QPolygonF& cubics, const QPolygonF& data, const char* what) {
    ASSERT_EQ(cubics.size() % 4, 0) << what;
    ASSERT_FALSE(cubics.isEmpty()) << what;
    EXPECT_EQ(cubics.first(), data.first()) << what;
    EXPECT_EQ(cubics.last(), data.last()) << what;
    for (int k = 1; k < cubics.size() / 4; ++k) {
        // Joints are shared, and the tangent runs straight through them.
        const QPointF joint = cubics[4 * k];
        EXPECT_EQ(cubics[4 * k - 1], joint) << what;
        // Cross product over the product of lengths is the sine of the angle between incoming and
        // outgoing tangents, so near 0 means collinear; the 1e-12 keeps it finite when a control
        // point sits on the joint.
        const QPointF in = joint - cubics[4 * k - 2], out = cubics[4 * k + 1] - joint;
        const double cross = in.x() * out.y() - in.y() * out.x();
        EXPECT_NEAR(cross / (std::hypot(in.x(), in.y()) * std::hypot(out.x(), out.y()) + 1e-12), 0,
                    1e-6)
            << what << " joint " << k;
    }
}

TEST(Bezier, FitsPassCloseToEveryPoint) {
    struct Case {
        const char* what;
        QPolygonF data;
        bool tight;
        double error;
    };
    // Fixed seed, so the noisy data is the same on every run.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 2);
    QPolygonF noisy;
    for (int i = 0; i < 300; ++i)
        noisy.append(QPointF(i, 50 + 20 * std::sin(i / 20.0) + noise(rng)));
    const Case cases[] = {
        {"dense sine, tight", sineSamples(200, 1), true, 0.5},
        {"dense sine, multi", sineSamples(200, 1), false, 0.1},
        {"sparse sine, tight", sineSamples(12, 25), true, 0.5},
        {"noisy, multi", noisy, false, 0.1},
        {"noisy, tight", noisy, true, 0.5},
    };
    for (const Case& c : cases) {
        const QPolygonF cubics = c.tight ? bezier_fit_cubic_tight(c.data, c.error)
                                         : bezier_fit_cubic_multi(c.data, c.error);
        expectWellFormed(cubics, c.data, c.what);
        double worst = 0;
        for (const QPointF& p : c.data)
            worst = std::max(worst, distanceToCurves(cubics, p));
        // The sampled curve is a touch coarser than the fit's own parameters.
        EXPECT_LE(worst, c.error * 1.2 + 1e-3) << c.what;
    }
}

TEST(Bezier, SmoothDataNeedsFewCurves) {
    const QPolygonF data = sineSamples(400, 0.5);
    const QPolygonF cubics = bezier_fit_cubic_tight(data, 0.5);
    EXPECT_LE(cubics.size() / 4, 12);
}

TEST(Bezier, CurveLimitGivesNothingWhenTooSmall) {
    const QPolygonF data = sineSamples(200, 1);
    // The third argument caps the number of curves: one curve cannot meet 0.1 on this sine, and
    // the result is then empty rather than a looser fit.
    EXPECT_TRUE(bezier_fit_cubic_multi(data, 0.1, 1).isEmpty());
    EXPECT_FALSE(bezier_fit_cubic_multi(data, 0.1, 50).isEmpty());
}

TEST(Bezier, DegenerateInputs) {
    EXPECT_TRUE(bezier_fit_cubic_tight(QPolygonF()).isEmpty());
    EXPECT_TRUE(bezier_fit_cubic_tight(poly({{1, 1}})).isEmpty());
    EXPECT_TRUE(bezier_fit_cubic_tight(poly({{1, 1}, {1, 1}, {1, 1}})).isEmpty());
    // Two points: one straight curve between them.
    const QPolygonF two = bezier_fit_cubic_multi(poly({{0, 0}, {9, 0}}));
    // A straight cubic puts its inner control points at the thirds: (0,0) to (9,0) gives (3,0) and
    // (6,0).
    ASSERT_EQ(two.size(), 4);
    EXPECT_EQ(two[0], QPointF(0, 0));
    EXPECT_EQ(two[1], QPointF(3, 0));
    EXPECT_EQ(two[2], QPointF(6, 0));
    EXPECT_EQ(two[3], QPointF(9, 0));
    // Non-finite points and repeats are ignored.
    const QPolygonF withGaps =
        bezier_fit_cubic_tight(poly({{0, 0}, {NaN, 5}, {9, 0}, {9, 0}, {9, NaN}}));
    // Dropping the NaN points and the repeated (9,0) leaves exactly the two-point case.
    EXPECT_EQ(withGaps, two);
}

TEST(Bezier, MillionNoisyPointsDoNotExhaustTheStack) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 100);
    QPolygonF data;
    for (int i = 0; i < 1000000; ++i)
        data.append(QPointF(i * 0.001, u(rng)));
    const QPolygonF cubics = bezier_fit_cubic_tight(data, 0.5);
    EXPECT_GT(cubics.size(), 1000);
    EXPECT_EQ(cubics.last(), data.last());
}

TEST(Bezier, CubicsAppendToAPath) {
    QPainterPath path;
    const QPolygonF cubics = poly({{0, 0},
                                   {1, 1},
                                   {2, 1},
                                   {3, 0},
                                   {3, 0},
                                   {4, -1},
                                   {5, -1},
                                   {6, 0},
                                   {10, 10},
                                   {11, 11},
                                   {12, 11},
                                   {13, 10}});
    // QPainterPath stores each cubicTo as three elements, so two moveTo plus three curves give 2 +
    // 3*3; the third curve starts at (10,10), not (6,0), which forces the second moveTo.
    addCubicsToPainterPath(path, cubics);
    // Two subpaths: the third curve does not start where the second ends.
    EXPECT_EQ(path.toSubpathPolygons().size(), 2);
    EXPECT_EQ(path.currentPosition(), QPointF(13, 10));
    EXPECT_EQ(path.elementCount(), 2 + 3 * 3);
}

} // namespace
