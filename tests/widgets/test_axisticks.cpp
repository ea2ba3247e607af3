#include "widgets/axisticks.h"

#include "utils/dates.h"
#include "utils/numformat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

AxisTicks placed(double lo, double hi, int n, int nminor, bool log = false, bool exmin = false,
                 bool exmax = false) {
    AxisTicks t(lo, hi, n, nminor, log, exmin, exmax);
    t.getTicks();
    return t;
}

DateTicks placedDates(double lo, double hi, int n, int nminor, bool exmin = false,
                      bool exmax = false) {
    DateTicks t(lo, hi, n, nminor, false, exmin, exmax);
    t.getTicks();
    return t;
}

double date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return datetimeToFloat(tupleToDateTime({y, mo, d, h, mi, s, 0}));
}

std::vector<double> sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}

void expectValues(const std::vector<double>& got, const std::vector<double>& want,
                  const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << what << " #" << i;
}

std::vector<double> range(double first, double step, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i)
        v.push_back(first + i * step);
    return v;
}

} // namespace

TEST(AxisTicks, LinearCases) {
    struct Case {
        double lo, hi;
        int n;
        bool exmin, exmax;
        double wantLo, wantHi;
        std::vector<double> ticks;
        AxisTicks::Interval interval;
    };
    const std::vector<Case> cases = {
        {0, 10, 5, false, false, 0, 10, {0, 2.5, 5, 7.5, 10}, {2.5, 0}},
        {0, 10, 6, false, false, 0, 10, {0, 2, 4, 6, 8, 10}, {2, 0}},
        {0, 9.3, 5, false, true, 0, 10, {0, 2.5, 5, 7.5, 10}, {2.5, 0}},
        {0, 8.1, 2, false, true, 0, 8.1, {0, 5}, {5, 0}},
        {3, 3, 5, false, false, 3, 4, {3, 3.25, 3.5, 3.75, 4}, {2.5, -1}},
        {-7, -1, 4, false, false, -7, -1, {-6, -4, -2}, {2, 0}},
        // each end moves only when its own gap is small enough
        {-0.7, 0.3, 5, true, true, -0.75, 0.3, {-0.75, -0.5, -0.25, 0, 0.25}, {2.5, -1}},
        // steps of a tenth land on exact decimals
        {0, 0.3, 3, false, false, 0, 0.3, {0, 0.1, 0.2, 0.3}, {1, -1}},
        {-1e100, 1e100, 5, false, false, -1e100, 1e100, {-1e100, -5e99, 0, 5e99, 1e100}, {5, 99}},
        // out-of-range ends are clamped first
        {-kInf, 1e300, 3, false, false, -1e100, 1e100, {-1e100, 0, 1e100}, {1, 100}},
    };
    for (const Case& c : cases) {
        const AxisTicks t = placed(c.lo, c.hi, c.n, 20, false, c.exmin, c.exmax);
        EXPECT_DOUBLE_EQ(t.minval, c.wantLo) << c.lo << ".." << c.hi;
        EXPECT_DOUBLE_EQ(t.maxval, c.wantHi) << c.lo << ".." << c.hi;
        expectValues(t.tickvals, c.ticks, "major");
        EXPECT_EQ(t.interval, c.interval) << c.lo << ".." << c.hi;
        EXPECT_EQ(t.autoformat, QStringLiteral("%Vg"));
    }
    // labels of the tenths read exactly
    const AxisTicks tenths = placed(0, 0.3, 3, 0);
    EXPECT_EQ(formatNumber(tenths.tickvals[3], tenths.autoformat), QStringLiteral("0.3"));
}

TEST(AxisTicks, LinearMinorTicks) {
    // 0..10 in steps of 2.5: the only minor step is 0.5 (21 ticks)
    expectValues(placed(0, 10, 5, 20).minorticks, range(0, 0.5, 21), "minor 2.5");
    // major step 2: minor 0.2 (51), 0.5 (21) or 1 (11)
    expectValues(placed(0, 10, 6, 20).minorticks, range(0, 0.5, 21), "minor 20");
    expectValues(placed(0, 10, 6, 60).minorticks, range(0, 0.2, 51), "minor 60");
    expectValues(placed(0, 10, 6, 1).minorticks, range(0, 1, 11), "minor 1");
    // a tie between 11 and 21 ticks (both 5 away from 16) goes to the larger
    expectValues(placed(0, 10, 6, 16).minorticks, range(0, 0.5, 21), "minor tie");
}

TEST(AxisTicks, LogCases) {
    const AxisTicks decades = placed(1, 1000, 5, 20, true);
    expectValues(decades.tickvals, {1, 10, 100, 1000}, "log majors");
    std::vector<double> minors;
    for (double base : {1.0, 10.0, 100.0})
        for (int k = 2; k <= 9; ++k)
            minors.push_back(k * base);
    expectValues(decades.minorticks, minors, "log minors");
    EXPECT_DOUBLE_EQ(decades.minval, 1);
    EXPECT_DOUBLE_EQ(decades.maxval, 1000);

    // no decade inside: labels at 2 and 5 of the decade below
    const AxisTicks short_ = placed(2, 8, 5, 20, true);
    expectValues(short_.tickvals, {2, 5}, "short log majors");
    expectValues(short_.minorticks, {2, 3, 4, 5, 6, 7, 8}, "short log minors");

    // one decade inside: the appended labels follow it
    const AxisTicks one = placed(1.5, 15, 5, 20, true);
    expectValues(one.tickvals, {10, 2, 5}, "one-decade majors");

    // a wide range steps by several decades; both ends move out to the
    // 30-decade ticks, each within 0.15 of the range
    const AxisTicks wide = placed(3e-50, 2e49, 5, 20, true, true, true);
    EXPECT_EQ(wide.interval, (AxisTicks::Interval{3, 1}));
    expectValues(wide.tickvals, {1e-60, 1e-30, 1, 1e30, 1e60}, "wide log");
    EXPECT_DOUBLE_EQ(wide.minval, 1e-60);
    EXPECT_DOUBLE_EQ(wide.maxval, 1e60);
    // minor steps are multiples of the major step's power of ten: 10 decades
    expectValues(wide.minorticks,
                 {1e-60, 1e-50, 1e-40, 1e-30, 1e-20, 1e-10, 1, 1e10, 1e20, 1e30, 1e40, 1e50, 1e60},
                 "wide log minor");
}

TEST(AxisTicks, ForcedInterval) {
    AxisTicks t(0, 10, 5, 20, false, false, false, AxisTicks::Interval{2, 0});
    t.getTicks();
    expectValues(t.tickvals, range(0, 2, 6), "forced");
    EXPECT_EQ(t.interval, (AxisTicks::Interval{2, 0}));

    // a step that would give millions of ticks is not taken
    AxisTicks fine(0, 1e10, 5, 20, false, false, false, AxisTicks::Interval{1, -5});
    fine.getTicks();
    EXPECT_LE(fine.tickvals.size(), 11u);
}

// The chosen step gives a count as close to the wanted one as any step
// m × 10^p does (found here by trying them all).
TEST(AxisTicks, LinearChoiceIsBestOfAllNiceSteps) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> scale(-20, 20), wanted(2, 15);
    for (int i = 0; i < 2000; ++i) {
        const double s = std::pow(10.0, scale(rng));
        double lo = unit(rng) * s, hi = unit(rng) * s;
        if (lo > hi) std::swap(lo, hi);
        const int n = wanted(rng);
        const AxisTicks t = placed(lo, hi, n, 20);

        double bestDiff = kInf;
        const int top = int(std::log10(hi - lo)) + 2;
        for (int p = top; p > top - 8; --p)
            for (double m : {1.0, 2.0, 2.5, 5.0}) {
                const double d = m * std::pow(10.0, p);
                const double count = std::floor(hi / d) - std::ceil(lo / d) + 1;
                bestDiff = std::min(bestDiff, std::fabs(count - n));
            }
        ASSERT_EQ(std::fabs(double(t.tickvals.size()) - n), bestDiff)
            << lo << ".." << hi << " wanted " << n;

        // evenly spaced multiples of the step, inside the range
        const double d = t.interval.first * std::pow(10.0, t.interval.second);
        for (std::size_t k = 0; k < t.tickvals.size(); ++k) {
            const double v = t.tickvals[k];
            ASSERT_NEAR(v / d, std::round(v / d), 1e-6);
            ASSERT_GE(v, lo - 1e-9 * d);
            ASSERT_LE(v, hi + 1e-9 * d);
            if (k > 0) ASSERT_NEAR(v - t.tickvals[k - 1], d, 1e-6 * d);
        }
        // every major tick is also a minor tick
        for (double v : t.tickvals) {
            const bool found = std::any_of(t.minorticks.begin(), t.minorticks.end(),
                                           [&](double m) { return std::fabs(m - v) < 1e-6 * d; });
            ASSERT_TRUE(found) << v;
        }
    }
}

// Awkward inputs must give a finite, sorted range and finite ticks inside it,
// quickly, on both kinds of axis and whatever the wanted counts.
TEST(AxisTicks, AwkwardRangesAreSafe) {
    const double ranges[][2] = {
        {0, 0},
        {3, 3},
        {-5, -5},
        {10, 0},
        {-1, -1e-300},
        {1, 1 + 1e-15},
        {0, 1e-300},
        {1e-300, 2e-300},
        {-1e100, 1e100},
        {1e300, 1e308},
        {-kInf, kInf},
        {kNaN, 1},
        {1, kNaN},
        {kNaN, kNaN},
        {0, 5e-324},
        {-5, -1},
        {1e15, 1e15 + 2},
        {1e17, 1e17 + 16},
        {0.1, 0.1000000001},
        {-1e-200, 1e-200},
    };
    const int counts[] = {-3, 0, 1, 5, 100, 1000000};
    for (const auto& r : ranges) {
        for (bool log : {false, true}) {
            for (int n : counts) {
                for (int ext = 0; ext < 4; ++ext) {
                    AxisTicks t(r[0], r[1], n, n * 4, log, ext & 1, ext & 2);
                    t.getTicks();
                    SCOPED_TRACE(testing::Message() << r[0] << ".." << r[1] << " log " << log
                                                    << " n " << n << " ext " << ext);
                    ASSERT_TRUE(std::isfinite(t.minval));
                    ASSERT_TRUE(std::isfinite(t.maxval));
                    ASSERT_LT(t.minval, t.maxval);
                    if (log) ASSERT_GT(t.minval, 0);
                    ASSERT_LE(t.tickvals.size() + t.minorticks.size(), 300000u);
                    // ticks may sit a rounding error outside a range that
                    // has run out of precision
                    const double slack = (t.maxval - t.minval) * 1e-6 +
                                         1e-15 * std::max(std::fabs(t.minval), std::fabs(t.maxval));
                    for (const auto* list : {&t.tickvals, &t.minorticks})
                        for (double v : *list) {
                            ASSERT_TRUE(std::isfinite(v));
                            ASSERT_GE(v, t.minval - slack);
                            ASSERT_LE(v, t.maxval + slack);
                        }
                    if (!log) ASSERT_TRUE(std::is_sorted(t.tickvals.begin(), t.tickvals.end()));
                }
            }
        }
    }
    // a reversed range is placed as the sorted one
    const AxisTicks rev = placed(10, 0, 5, 20);
    expectValues(rev.tickvals, {0, 2.5, 5, 7.5, 10}, "reversed");
}

TEST(DateTicks, StepTable) {
    const auto& steps = DateTicks::steps();
    ASSERT_EQ(steps.size(), 41u);
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_GT(steps[i - 1].seconds, steps[i].seconds) << i;
    EXPECT_DOUBLE_EQ(steps.front().seconds, 200 * 365 * 86400.0);
    EXPECT_DOUBLE_EQ(steps[8].seconds, 6 * 30.416666666666668 * 86400);
    EXPECT_DOUBLE_EQ(steps.back().seconds, 0.01);
    EXPECT_EQ(steps[18].format, QStringLiteral("%VDY-%VDm-%VDd\\\\%VDH:%VDM"));
    EXPECT_EQ(steps[36].format, QStringLiteral("%VDH:%VDM:%VDVS"));
}

TEST(DateTicks, Cases) {
    // a year: the 3- and 2-month steps both miss 5 by 1, the shorter wins
    const DateTicks year = placedDates(date(2019, 1, 1), date(2020, 1, 1), 5, 20);
    std::vector<double> want;
    for (int m = 1; m <= 13; m += 2)
        want.push_back(date(2019 + (m - 1) / 12, (m - 1) % 12 + 1, 1));
    expectValues(year.tickvals, want, "year");
    EXPECT_EQ(year.autoformat, QStringLiteral("%VDY-%VDm"));
    EXPECT_EQ(formatNumber(year.tickvals[1], year.autoformat), QStringLiteral("2019-03"));

    const DateTicks tenSeconds =
        placedDates(date(2020, 5, 5, 10, 0, 0), date(2020, 5, 5, 10, 0, 10), 5, 20);
    EXPECT_EQ(tenSeconds.autoformat, QStringLiteral("%VDH:%VDM:%VDS"));
    expectValues(tenSeconds.tickvals, range(date(2020, 5, 5, 10, 0, 0), 2, 6), "10 s");
    // minor ticks: a step dividing 2 s with about 20 ticks
    expectValues(tenSeconds.minorticks, range(date(2020, 5, 5, 10, 0, 0), 0.5, 21), "10 s minor");

    // both ends extended: one step below the rounded start, and up to the
    // next tick when the end is within 0.15 of the range
    const DateTicks ext = placedDates(date(2020, 1, 3), date(2020, 12, 20), 5, 20, true, true);
    EXPECT_EQ(dateFloatToString(ext.minval), QStringLiteral("2019-11-01T00:00:00"));
    EXPECT_EQ(dateFloatToString(ext.maxval), QStringLiteral("2021-01-01T00:00:00"));
    EXPECT_EQ(ext.tickvals.front(), date(2019, 11, 1));
    EXPECT_EQ(ext.tickvals.back(), date(2021, 1, 1));
    EXPECT_EQ(ext.tickvals.size(), 8u);

    // without extension the ends stay and the ticks fall inside
    const DateTicks noext = placedDates(date(2020, 1, 3), date(2020, 12, 20), 5, 20);
    EXPECT_EQ(noext.minval, date(2020, 1, 3));
    EXPECT_EQ(noext.tickvals.front(), date(2020, 3, 1));
    EXPECT_EQ(noext.tickvals.back(), date(2020, 11, 1));

    // 7-day steps run on across the month end, evenly spaced; the end moves
    // out to the next of them
    const DateTicks week = placedDates(date(2020, 10, 30), date(2020, 11, 14), 4, 20, false, true);
    expectValues(week.tickvals, {date(2020, 11, 5), date(2020, 11, 12), date(2020, 11, 19)},
                 "7 days");
    EXPECT_EQ(week.maxval, date(2020, 11, 19));

    // hours over several days carry the date with a line break
    const DateTicks days = placedDates(date(2020, 1, 1), date(2020, 1, 3), 5, 20);
    EXPECT_EQ(days.autoformat, QStringLiteral("%VDY-%VDm-%VDd\\\\%VDH:%VDM"));

    // a second cut into 10 ms steps
    const DateTicks split = placedDates(0.0, 0.05, 5, 20);
    EXPECT_EQ(split.autoformat, QStringLiteral("%VDVS"));
    expectValues(split.tickvals, range(0, 0.01, 6), "10 ms");
}

TEST(DateTicks, MinorCandidatesDivideTheMajorStep) {
    const DateTicks t = placedDates(date(2000, 1, 1), date(2020, 1, 1), 5, 20);
    ASSERT_FALSE(t.interval.empty());
    const double major = t.interval.front().seconds;
    EXPECT_EQ(t.autoformat, QStringLiteral("%VDY"));
    for (const DateTickStep& s : t.interval) {
        const double ratio = major / s.seconds;
        EXPECT_LT(std::fabs(ratio - std::round(ratio)), 0.01 * ratio);
    }
    // years dividing 5: 5 and 1 years, not 2
    EXPECT_TRUE(std::none_of(t.interval.begin(), t.interval.end(),
                             [](const DateTickStep& s) { return s.step[0] == 2; }));
}

// Random and awkward date ranges: ticks strictly increase, lie within the
// range, and come close to the number wanted.
TEST(DateTicks, RangesAreSafe) {
    std::mt19937_64 rng(9);
    const double first = date(1, 1, 1), last = date(9999, 12, 31);
    std::uniform_real_distribution<double> anyDate(first, last);
    std::uniform_real_distribution<double> logSpan(-2, 11);
    std::uniform_int_distribution<int> wanted(2, 12);
    std::vector<std::array<double, 2>> ranges = {
        {0, 0},           {5, 5},        {10, 0},     {first, last},
        {-1e100, 1e100},  {kNaN, kNaN},  {kNaN, 100}, {first, first + 1},
        {last - 1, last}, {-kInf, kInf}, {0, 1e-9}};
    for (int i = 0; i < 3000; ++i) {
        const double lo = anyDate(rng);
        ranges.push_back({lo, std::min(last, lo + std::pow(10.0, logSpan(rng)))});
    }
    for (const auto& r : ranges) {
        for (int ext = 0; ext < 4; ++ext) {
            const int n = wanted(rng);
            const DateTicks t = placedDates(r[0], r[1], n, 4 * n, ext & 1, ext & 2);
            SCOPED_TRACE(testing::Message() << dateFloatToString(r[0]).toStdString() << " .. "
                                            << dateFloatToString(r[1]).toStdString() << " n " << n);
            ASSERT_LE(t.minval, t.maxval);
            ASSERT_GE(t.minval, first);
            ASSERT_LE(t.maxval, last + 86400);
            for (const auto* list : {&t.tickvals, &t.minorticks}) {
                for (std::size_t k = 0; k < list->size(); ++k) {
                    ASSERT_GE((*list)[k], t.minval);
                    ASSERT_LE((*list)[k], t.maxval);
                    if (k > 0) ASSERT_LT((*list)[k - 1], (*list)[k]);
                }
            }
            const bool formatKnown =
                std::any_of(DateTicks::steps().begin(), DateTicks::steps().end(),
                            [&](const DateTickStep& s) { return s.format == t.autoformat; });
            ASSERT_TRUE(formatKnown);
            // ranges of more than a few seconds and less than a few
            // thousand years get at least two labels when asked for four
            const double span = t.maxval - t.minval;
            if (n >= 4 && span > 100 && span < 1e11) ASSERT_GE(t.tickvals.size(), 2u);
            const double longest = DateTicks::steps().front().seconds;
            ASSERT_LE(double(t.tickvals.size()), std::max(4.0 * n + 2, span / longest + 2));
        }
    }
}
