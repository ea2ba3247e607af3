/*
 * Checks ContourTracer's level lines (trace, traceLines) and its filled bands between two levels
 * (traceBand, traceBands). Grid samples a function on a square grid into x, y and row-major z.
 * bandArea sums signed areas, so a hole counts against its outline. The tests check that lines lie
 * on the exact curves, how saddle cells are resolved, that NaNs and masks cut holes, that bands of
 * consecutive levels tile every valid cell, and that unusable grids give nothing.
 */
#include "helpers/contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A field sampled on n x n nodes evenly over [lo, hi] in both directions.
struct Grid {
    std::vector<double> x, y, z;
    int n = 0;
    // Node i sits at lo + (hi - lo) i / (n - 1), and z holds row r, column c as f(x[c], y[r]), so
    // rows run along y.
    Grid(int n_, double lo, double hi, const std::function<double(double, double)>& f) : n(n_) {
        for (int i = 0; i < n; ++i)
            x.push_back(lo + (hi - lo) * i / (n - 1));
        y = x;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                z.push_back(f(x[std::size_t(c)], y[std::size_t(r)]));
    }
    double& at(int r, int c) { return z[std::size_t(r) * n + c]; }
    ContourTracer tracer() const {
        return ContourTracer(Array1DView(x), Array1DView(y), Array2DView(z.data(), n, n));
    }
};

// Outlines and holes have opposite orientation, so the sum is the filled area.
double bandArea(const QVector<QPolygonF>& polys) {
    double a = 0;
    for (const QPolygonF& p : polys)
        a += ContourTracer::signedArea(p);
    return a;
}

TEST(ContourTracer, LinesLieOnTheExactCurves) {
    struct Case {
        const char* what;
        std::function<double(double, double)> f;
        double level;
        int lines;
        bool closed;
        double tol;
    };
    const auto radius = [](double x, double y) { return std::hypot(x, y); };
    const auto plane = [](double x, double y) { return 2 * x - 0.5 * y; };
    // Radii 0.5 and 1.7 fit inside [-2, 2]², giving one closed loop. Radius 2.5 is under the
    // corner distance 2√2 and so cuts four corner arcs. The plane ranges over -5..5, with -5 at
    // (-2, 2), so -4.7 crosses near that corner and 100 crosses nowhere. Linear interpolation is
    // exact on a plane, which allows a 1e-12 tolerance.
    const Case cases[] = {
        {"small circle", radius, 0.5, 1, true, 2e-3},
        {"large circle", radius, 1.7, 1, true, 2e-3},
        {"circle cut by the grid edge", radius, 2.5, 4, false, 2e-3},
        {"plane through the middle", plane, 0.3, 1, false, 1e-12},
        {"plane near a corner", plane, -4.7, 1, false, 1e-12},
        {"level above everything", plane, 100, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 81 nodes over [-2, 2] give a spacing of 0.05; interpolating along cell edges leaves
        // circles off by up to 2e-3.
        const Grid g(81, -2, 2, c.f);
        const QVector<QPolygonF> lines = g.tracer().trace(c.level);
        ASSERT_EQ(lines.size(), c.lines);
        for (const QPolygonF& line : lines) {
            ASSERT_GE(line.size(), 2);
            EXPECT_EQ(line.front() == line.back(), c.closed);
            for (const QPointF& p : line)
                ASSERT_NEAR(c.f(p.x(), p.y()), c.level, c.tol) << p.x() << "," << p.y();
            // open lines start and end on the grid's edge
            if (!c.closed)
                for (const QPointF& e : {line.front(), line.back()})
                    EXPECT_NEAR(std::max(std::abs(e.x()), std::abs(e.y())), 2, 1e-12);
        }
    }
    // higher values on the left: a circle of a rising radius runs clockwise
    const Grid g(81, -2, 2, radius);
    EXPECT_NEAR(ContourTracer::signedArea(g.tracer().trace(1).front()), -M_PI, 0.01);
}

TEST(ContourTracer, SaddleChoiceFollowsTheCentreAndBandsAgree) {
    // one cell, high corners bottom left and top right; the centre is 0
    const std::vector<double> x{0, 1}, y{0, 1}, z{1, -1, -1, 1};
    // Row 0 (y = 0) holds 1, -1 and row 1 holds -1, 1, so (0,0) and (1,1) are high. Level 0.5
    // crosses the edge from 1 to -1 a quarter of the way along, at (0.25, 0) and (0, 0.25).
    const ContourTracer t{Array1DView(x), Array1DView(y), Array2DView(z.data(), 2, 2)};
    struct Case {
        double level;
        QVector<QPolygonF> expect; // which corners each piece cuts off
    };
    // above the centre the high corners are cut off apart, below it the low
    const Case cases[] = {
        {0.5, {QPolygonF(QVector<QPointF>{{0.25, 0}, {0, 0.25}}), QPolygonF(QVector<QPointF>{{0.75, 1}, {1, 0.75}})}},
        {-0.5, {QPolygonF(QVector<QPointF>{{0.75, 0}, {1, 0.25}}), QPolygonF(QVector<QPointF>{{0.25, 1}, {0, 0.75}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        QVector<QPolygonF> lines = t.trace(c.level);
        ASSERT_EQ(lines.size(), 2);
        // Sorting by x + y of the first point puts the piece near (0,0) first; comparing points in
        // order also fixes each piece's direction.
        std::sort(lines.begin(), lines.end(), [](const QPolygonF& a, const QPolygonF& b) {
            return a.front().y() + a.front().x() < b.front().y() + b.front().x();
        });
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(lines[i].size(), 2);
            for (int k = 0; k < 2; ++k) {
                EXPECT_NEAR(lines[i][k].x(), c.expect[i][k].x(), 1e-12);
                EXPECT_NEAR(lines[i][k].y(), c.expect[i][k].y(), 1e-12);
            }
        }
    }
    // corner triangles of legs 1/4 are 1/32 each: the bands split the cell
    EXPECT_NEAR(bandArea(t.traceBand(-0.5, 0.5)), 1 - 4.0 / 32, 1e-12);
    // The middle band is one piece, joined through the centre; the top band is the two separate
    // high-corner triangles.
    EXPECT_EQ(t.traceBand(-0.5, 0.5).size(), 1);
    EXPECT_NEAR(bandArea(t.traceBand(0.5, 2)), 2.0 / 32, 1e-12);
    EXPECT_EQ(t.traceBand(0.5, 2).size(), 2);
    EXPECT_NEAR(bandArea(t.traceBand(-2, -0.5)), 2.0 / 32, 1e-12);
}

TEST(ContourTracer, NonFiniteValuesCutHoles) {
    // The field is x on an 11-node grid; the NaN node at (0.5, 0.5) removes the cells spanning
    // 0.4..0.6 in both directions.
    Grid g(11, 0, 1, [](double x, double) { return x; });
    g.at(5, 5) = NaN; // the four cells round (0.5, 0.5) drop out
    const ContourTracer t = g.tracer();
    struct Case {
        double level;
        int pieces;
    };
    for (const Case& c : {Case{0.45, 2}, Case{0.55, 2}, Case{0.75, 1}}) {
        SCOPED_TRACE(c.level);
        const QVector<QPolygonF> lines = t.trace(c.level);
        // Levels 0.45 and 0.55 cross the hole and split above and below it, while 0.75 misses it;
        // on a linear field every point lies exactly on x = level.
        ASSERT_EQ(lines.size(), c.pieces);
        for (const QPolygonF& line : lines)
            for (const QPointF& p : line) {
                EXPECT_NEAR(p.x(), c.level, 1e-12);
                if (c.pieces == 2) EXPECT_FALSE(p.y() > 0.4 + 1e-12 && p.y() < 0.6 - 1e-12);
            }
    }
    // bands go round the hole: [0.3, 0.7) loses the hole's 0.2 x 0.2
    const QVector<QPolygonF> band = t.traceBand(0.3, 0.7);
    EXPECT_NEAR(bandArea(band), 0.4 - 0.04, 1e-12);
    EXPECT_EQ(band.size(), 2); // outline and hole
    EXPECT_NEAR(bandArea(t.traceBand(0, 0.3)), 0.3, 1e-12);
}

TEST(ContourTracer, BandsCoverTheAreaBetweenTheirLevels) {
    const auto radius = [](double x, double y) { return std::hypot(x, y); };
    const auto plane = [](double x, double y) { return x + 2 * y; };
    struct Case {
        const char* what;
        std::function<double(double, double)> f;
        double l1, l2, area, tol;
        int polys;
    };
    // Radius is never negative, so -1..1 is the unit disc. Giving the levels high first must give
    // the same ring. Radius 1..100 keeps the 4 x 4 square outside the unit disc, as an outline
    // plus a hole. The plane peaks at 6, below 50.
    const Case cases[] = {
        {"disc", radius, -1, 1, M_PI, 2e-3, 1},
        {"ring with its hole", radius, 0.5, 1.5, M_PI * (1.5 * 1.5 - 0.25), 4e-3, 2},
        {"levels given high first", radius, 1.5, 0.5, M_PI * (1.5 * 1.5 - 0.25), 4e-3, 2},
        {"square less a disc", radius, 1, 100, 16 - M_PI, 2e-3, 2},
        // x + 2y in [0, 2) over [-2, 2]^2: a strip of parallelogram shape
        {"plane strip", plane, 0, 2, 4 * 1, 1e-12, 1},
        {"equal levels", plane, 1, 1, 0, 0, 0},
        {"nothing in range", plane, 50, 60, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Grid g(161, -2, 2, c.f);
        const QVector<QPolygonF> band = g.tracer().traceBand(c.l1, c.l2);
        EXPECT_EQ(band.size(), c.polys);
        EXPECT_NEAR(bandArea(band), c.area, c.tol);
    }
}

TEST(ContourTracer, BandsTileTheGridWhateverTheData) {
    // integer values hit the levels exactly at many nodes; NaNs and masked
    // nodes cut holes and islands; the bands must still fill every valid
    // cell exactly once, and every line must close or end at an edge
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> val(0, 6);
    std::uniform_real_distribution<double> u(0, 1);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // nx runs 3..33 and ny 2..30. With spacing 0.5 in x and 2.0 in y, each cell has area 1,
        // which is the 0.5 * 2.0 in the total below.
        const int nx = 3 + round % 7 * 5, ny = 2 + round % 5 * 7;
        std::vector<double> x, y, z;
        for (int c = 0; c < nx; ++c)
            x.push_back(c * 0.5);
        for (int r = 0; r < ny; ++r)
            y.push_back(r * 2.0);
        std::vector<unsigned char> mask(std::size_t(nx) * ny, 0);
        for (int i = 0; i < nx * ny; ++i) {
            const double p = u(rng);
            // About 5% NaN and 3% infinite nodes, else integers 0..6, plus a fraction on odd
            // rounds to avoid exact level hits.
            z.push_back(p < 0.05 ? NaN : p < 0.08 ? std::numeric_limits<double>::infinity()
                                                  : val(rng) + (round % 2 ? u(rng) : 0));
            mask[std::size_t(i)] = u(rng) < 0.03;
        }
        const ContourTracer t(Array1DView(x), Array1DView(y), Array2DView(z.data(), ny, nx),
                              mask);
        double validcells = 0;
        for (int r = 0; r + 1 < ny; ++r)
            for (int c = 0; c + 1 < nx; ++c) {
                bool ok = true;
                // A cell counts only if all four corners are finite and unmasked.
                for (int i : {r * nx + c, r * nx + c + 1, (r + 1) * nx + c, (r + 1) * nx + c + 1})
                    ok = ok && std::isfinite(z[std::size_t(i)]) && !mask[std::size_t(i)];
                validcells += ok;
            }
        const std::vector<double> levels{-1, 1, 2, 2.5, 4, 7};
        double total = 0;
        for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
            const QVector<QPolygonF> band = t.traceBand(levels[i], levels[i + 1]);
            const double a = bandArea(band);
            EXPECT_GE(a, -1e-9);
            total += a;
            for (const QPolygonF& p : band)
                EXPECT_GE(p.size(), 3);
        }
        // Levels -1..7 span every finite value, so the five bands together must cover the valid
        // cells exactly once.
        EXPECT_NEAR(total, validcells * 0.5 * 2.0, 1e-9);
        // all levels at once, rising or falling, give the bands and lines of
        // one level pair at a time
        const auto bands = t.traceBands(levels);
        // Falling levels give the bands in reverse order, so fallingbands[n - 2 - i] pairs with
        // levels i and i + 1.
        const std::vector<double> falling(levels.rbegin(), levels.rend());
        const auto fallingbands = t.traceBands(falling);
        const auto lines = t.traceLines(levels);
        const std::size_t n = levels.size();
        ASSERT_EQ(bands.size(), n - 1);
        ASSERT_EQ(lines.size(), n);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const double a = bandArea(t.traceBand(levels[i], levels[i + 1]));
            EXPECT_NEAR(bandArea(bands[i]), a, 1e-9);
            EXPECT_NEAR(bandArea(fallingbands[n - 2 - i]), a, 1e-9);
        }
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(lines[i], t.trace(levels[i]));
        for (double level : levels)
            for (const QPolygonF& line : t.trace(level)) {
                const bool closed = line.front() == line.back();
                for (const QPointF& e : {line.front(), line.back()})
                    if (!closed) EXPECT_TRUE(std::isfinite(e.x()) && std::isfinite(e.y()));
            }
    }
}

TEST(ContourTracer, UnusableGridsTraceNothing) {
    const std::vector<double> v{1, 2, 3, 4}, two{0, 1}, three{0, 1, 2};
    struct Case {
        const char* what;
        Array1DView x, y;
        Array2DView z;
    };
    // One row gives no cells; x with three entries does not match z's two columns; a default
    // Array2DView has no values.
    const Case cases[] = {
        {"one row", Array1DView(v), Array1DView(v.data(), 1), Array2DView(v.data(), 1, 4)},
        {"x too short", Array1DView(three), Array1DView(two), Array2DView(v.data(), 2, 2)},
        {"no values", Array1DView(two), Array1DView(two), Array2DView()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ContourTracer t(c.x, c.y, c.z);
        EXPECT_TRUE(t.trace(2.5).isEmpty());
        EXPECT_TRUE(t.traceBand(0, 10).isEmpty());
    }
    const ContourTracer t{Array1DView(two), Array1DView(two), Array2DView(v.data(), 2, 2)};
    // A NaN level crosses nothing, while 2.5 on the 2 x 2 grid 1, 2 / 3, 4 crosses the single cell
    // once.
    EXPECT_TRUE(t.trace(NaN).isEmpty());
    EXPECT_EQ(t.trace(2.5).size(), 1);
}

} // namespace
