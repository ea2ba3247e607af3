// Binning and rolling averages of data series.
#include "helpers/qtloops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The quiet NaN used both as input and as an expected result.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Expected NaN matches any NaN, since NaN never equals itself; other values must agree within the
// few ULPs EXPECT_DOUBLE_EQ allows.
void expectSeries(const std::vector<double>& got, const std::vector<double>& want,
                  const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << " [" << i << "]";
        else
            EXPECT_DOUBLE_EQ(got[i], want[i]) << what << " [" << i << "]";
    }
}

TEST(FiniteMinMax, LeavesOutNaNAndInfinitiesInEveryLane) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> data;
        double lo, hi;
    };
    // 37 values from -10 to 26.
    std::vector<double> ramp(37);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = double(i) - 10;
    std::vector<double> tail = ramp;
    tail.back() = -1e300; // the extreme in the values after the last full group
    // A NaN inside the data that must be skipped.
    tail[16] = NaN;
    std::vector<double> lanes(64, 0.0);
    lanes[7] = 9; // extremes in different lanes
    lanes[58] = -9;
    // Empty input or input with nothing finite yields (inf, -inf), so any finite value later
    // compared falls inside.
    const Case cases[] = {
        {"empty", {}, inf, -inf},
        {"nothing finite", {NaN, inf, -inf, NaN, NaN, NaN, NaN, NaN, NaN}, inf, -inf},
        {"one value", {2.5}, 2.5, 2.5},
        {"infinities and NaN left out", {1, inf, -inf, NaN, 3, -2, NaN, inf, 0.5}, -2, 3},
        {"ramp", ramp, -10, 26},
        {"extreme in the tail", tail, -1e300, 25},
        {"extremes in different lanes", lanes, -9, 9},
    };
    for (const Case& c : cases) {
        const auto [lo, hi] = finiteMinMax(c.data.data(), c.data.size());
        EXPECT_EQ(lo, c.lo) << c.what;
        EXPECT_EQ(hi, c.hi) << c.what;
    }
}

TEST(NumberMinMax, KeepsInfinitiesAndOnlyPositivesWhenAsked) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> many(29);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = double(i) - 7; // -7 ... 21, zero at 7
    many[3] = NaN;
    many[20] = -inf; // a lane of its own
    struct Case {
        const char* what;
        std::vector<double> data;
        bool positive;
        double lo, hi;
    };
    // Without the positives flag, -inf counts as the minimum; with it, zero and negatives are left
    // out, so the minimum is 1.
    const Case cases[] = {
        {"infinities count", many, false, -inf, 21},
        {"positives only", many, true, 1, 21},
        {"positive infinity", {NaN, 2, inf, -1, 0, 3, 4, 5, 6, 7}, true, 2, inf},
        {"nothing above zero", {0, -1, NaN, -inf, 0, 0, 0, 0, -3}, true, inf, -inf},
        {"only NaN", {NaN, NaN}, false, inf, -inf},
    };
    for (const Case& c : cases) {
        const auto [lo, hi] = numberMinMax(c.data.data(), c.data.size(), c.positive);
        EXPECT_EQ(lo, c.lo) << c.what;
        EXPECT_EQ(hi, c.hi) << c.what;
    }
}

// Groups of n are summed or averaged, and a shorter last group is kept. NaNs are skipped, so {1,
// NaN, 3, 4} in pairs averages to 1 and 3.5. A group of NaN only gives NaN even when summing, and
// n = 0 gives nothing.
TEST(BinData, SumsAndMeansOfGroups) {
    struct Case {
        const char* what;
        std::vector<double> data;
        int n;
        bool average;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"sums", {1, 2, 3, 4, 5, 6}, 2, false, {3, 7, 11}},
        {"means", {1, 2, 3, 4, 5, 6}, 3, true, {2, 5}},
        {"partial last group kept", {1, 2, 3, 4, 5}, 2, true, {1.5, 3.5, 5}},
        {"partial last sum", {1, 2, 3, 4, 5}, 2, false, {3, 7, 5}},
        {"NaN left out", {1, NaN, 3, 4}, 2, true, {1, 3.5}},
        {"all-NaN group", {NaN, NaN, 3, 4}, 2, false, {NaN, 7}},
        {"binning of one", {1, 2}, 1, false, {1, 2}},
        {"bad binning", {1, 2}, 0, false, {}},
        {"empty", {}, 3, true, {}},
    };
    for (const Case& c : cases)
        expectSeries(binData(c.data, c.n, c.average), c.want, c.what);
}

// Each output averages the values within width on both sides, cut off at the ends: at width 1,
// index 0 averages 1 and 2 to 1.5. With weights {1, 0, 3}, index 1 gives (1 + 0 + 9) / 4 = 2.5. A
// NaN value or weight drops only that point, and a value with no weight at all gives NaN.
TEST(RollingAverage, PlainWeightedAndWithGaps) {
    struct Case {
        const char* what;
        std::vector<double> data, weights;
        int width;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"width 1", {1, 2, 3, 4, 5}, {}, 1, {1.5, 2, 3, 4, 4.5}},
        {"width 0 is the data", {1, 5, 2}, {}, 0, {1, 5, 2}},
        {"wider than the data", {1, 2, 3}, {}, 10, {2, 2, 2}},
        {"weighted", {1, 2, 3}, {1, 0, 3}, 1, {1, 2.5, 3}},
        {"NaN left out", {1, NaN, 3, 4}, {}, 1, {1, 2, 3.5, 3.5}},
        {"nothing left", {NaN, NaN, 5}, {}, 0, {NaN, NaN, 5}},
        {"NaN weight", {1, 2, 3}, {1, NaN, 1}, 1, {1, 2, 3}},
        {"short weights", {1, 2, 3}, {1, 1}, 0, {1, 2, NaN}},
    };
    for (const Case& c : cases)
        expectSeries(rollingAverage(c.data, c.weights, c.width), c.want, c.what);
}

// Each value is 1e9 plus i mod 7, and a width of 3 spans seven values, one of each remainder, so
// every full window averages to 1e9 + 3.
TEST(RollingAverage, LongSeriesKeepsPrecision) {
    // Prefix sums over a long series with a big offset must not drift.
    std::vector<double> d(200000);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = 1e9 + double(i % 7);
    const std::vector<double> r = rollingAverage(d, Array1DView(), 3);
    // The checks start at 3 and stop 3 before the end, so every window checked is full.
    for (size_t i = 3; i + 3 < d.size(); i += 9973)
        EXPECT_NEAR(r[i], 1e9 + 3, 1e-6) << i;
}

} // namespace
