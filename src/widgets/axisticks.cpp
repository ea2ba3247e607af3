#include "widgets/axisticks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double rangeLimit = 1e100;
// Wanted counts beyond this are taken as this: more ticks than pixels is
// never useful, and the counts bound the work and memory of a placement.
constexpr int maxWantedTicks = 10000;
// A hard stop for any tick list, whatever the inputs.
constexpr std::size_t maxTickCount = 200000;
// Ends may move out to a tick by at most this fraction of the range.
constexpr double extensionLimit = 0.15;
// Quotients this close to a whole number count as that number, so that
// 0.3 is a multiple of 0.1 although 0.3 / 0.1 is 2.9999999999999996.
constexpr double multipleTolerance = 1e-9;

double powerOfTen(int power) {
    return std::pow(10.0, double(power));
}

// A step m × 10^p. Multiples and quotients scale by the exact integer
// power of ten instead of by 10^p for negative p, which has no exact
// double (so the ticks are 0.3, not 0.30000000000000004).
struct Step {
    double mult;
    int power;

    double value(double index) const {
        const double x = index * mult;
        return power >= 0 ? x * powerOfTen(power) : x / powerOfTen(-power);
    }
    double quotient(double v) const {
        const double x = power >= 0 ? v / powerOfTen(power) : v * powerOfTen(-power);
        return x / mult;
    }
    double size() const { return value(1.0); }
    double firstIndex(double lo) const { return std::ceil(quotient(lo) - multipleTolerance); }
    double lastIndex(double hi) const { return std::floor(quotient(hi) + multipleTolerance); }
    // Multiples of the step within lo..hi (may be zero).
    double count(double lo, double hi) const {
        return std::max(0.0, lastIndex(hi) - firstIndex(lo) + 1);
    }
    std::vector<double> multiples(double lo, double hi) const {
        std::vector<double> out;
        const double first = firstIndex(lo);
        const auto n = std::size_t(std::min(count(lo, hi), double(maxTickCount)));
        out.reserve(n);
        // counting with an integer: first + k may not change when first is
        // beyond 2^53, and a loop on it would never end
        for (std::size_t k = 0; k < n; ++k)
            out.push_back(value(first + double(k)));
        return out;
    }
};

// A step tried for the major ticks, with the range it gives.
struct Candidate {
    Step step;
    double lo;
    double hi;
    double count;
};

// The candidate for step d: each end that may move goes out to the
// multiple of d beyond it, when that is at most 0.15 of the range away.
Candidate makeCandidate(const Step& step, double lo, double hi, bool extendmin, bool extendmax) {
    Candidate c{step, lo, hi, 0};
    const double range = hi - lo;
    const double qlo = step.quotient(lo);
    if (extendmin && std::fabs(qlo - std::trunc(qlo)) > 1e-8) {
        const double below = step.value(std::floor(qlo));
        if (lo - below <= extensionLimit * range) c.lo = below;
    }
    const double qhi = step.quotient(hi);
    if (extendmax && std::fabs(qhi - std::trunc(qhi)) > 1e-8) {
        const double above = step.value(std::ceil(qhi));
        if (above - hi <= extensionLimit * range) c.hi = above;
    }
    c.count = step.count(c.lo, c.hi);
    return c;
}

// The count closest to the wanted one wins; on a tie the larger count.
bool betterCount(double count, double bestCount, int wanted) {
    const double diff = std::fabs(count - wanted);
    const double bestDiff = std::fabs(bestCount - wanted);
    return diff < bestDiff || (diff == bestDiff && count > bestCount);
}

// Of several steps, the one whose multiples in lo..hi number closest to
// the wanted count.
Step chooseMinorStep(const std::vector<Step>& steps, double lo, double hi, int wanted) {
    Step best = steps.front();
    double bestCount = best.count(lo, hi);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const double count = steps[i].count(lo, hi);
        if (betterCount(count, bestCount, wanted)) {
            best = steps[i];
            bestCount = count;
        }
    }
    return best;
}

const std::vector<double> linearMultipliers{1.0, 2.0, 2.5, 5.0};
const std::vector<double> logMultipliers{1, 3, 6, 9, 12, 15, 19};

// Minor steps of a linear major multiplier, as (multiplier, power offset):
// 0.1 × 10^p is written 1 × 10^(p−1) to keep the arithmetic exact.
std::vector<Step> linearMinorSteps(const Step& major) {
    const int p = major.power;
    if (major.mult == 1.0) return {{1, p - 1}, {2, p - 1}, {5, p - 1}};
    if (major.mult == 2.0) return {{2, p - 1}, {5, p - 1}, {1, p}};
    if (major.mult == 2.5) return {{5, p - 1}};
    if (major.mult == 5.0) return {{5, p - 1}, {1, p}, {2.5, p}};
    // a forced step outside the table
    return {{major.mult, p - 1}, major};
}

bool validForcedInterval(const AxisTicks::Interval& iv) {
    return std::isfinite(iv.first) && iv.first > 0 && iv.second >= -300 && iv.second <= 300;
}

} // namespace

AxisTicksBase::AxisTicksBase(double minval_, double maxval_, int numticks_, int numminorticks_,
                             bool logaxis_, bool extendmin_, bool extendmax_)
    : minval(std::clamp(minval_, -rangeLimit, rangeLimit)),
      maxval(std::clamp(maxval_, -rangeLimit, rangeLimit)), numticks(numticks_),
      numminorticks(numminorticks_), logaxis(logaxis_), extendmin(extendmin_),
      extendmax(extendmax_) {}

void AxisTicksBase::normaliseInputs(double nanReplacement) {
    // std::clamp passes NaN through
    if (std::isnan(minval)) minval = nanReplacement;
    if (std::isnan(maxval)) maxval = nanReplacement;
    if (minval > maxval) {
        std::swap(minval, maxval);
        std::swap(extendmin, extendmax);
    }
    numticks = std::clamp(numticks, 0, maxWantedTicks);
    numminorticks = std::clamp(numminorticks, 0, maxWantedTicks);
}

AxisTicks::AxisTicks(double minval_, double maxval_, int numticks_, int numminorticks_,
                     bool logaxis_, bool extendmin_, bool extendmax_,
                     std::optional<Interval> forceinterval_)
    : AxisTicksBase(minval_, maxval_, numticks_, numminorticks_, logaxis_, extendmin_, extendmax_),
      forceinterval(forceinterval_) {}

namespace {

// The ends of the range in tick space (decades on a log axis), widened to
// one unit when they coincide.
std::pair<double, double> tickSpaceRange(double minval, double maxval, bool logaxis) {
    double lo = minval;
    double hi = maxval;
    if (logaxis) {
        // both ends must be positive; the axis raises them to 1e-99 as well
        lo = std::log10(std::max(lo, 1e-99));
        hi = std::log10(std::max(hi, 1e-99));
    }
    if (std::fabs(hi - lo) < 1e-99) {
        hi = lo + 1;
        if (hi == lo) {
            lo = 0;
            hi = 1;
        }
    }
    return {lo, hi};
}

// The major step whose tick count is closest to the wanted one.
Candidate searchMajorStep(double lo, double hi, int numticks, bool logaxis, bool extendmin,
                          bool extendmax) {
    std::optional<Candidate> best;
    int power = int(std::trunc(std::log10(hi - lo))) + 1;
    // log steps are whole decades
    if (logaxis) power = std::max(power, 0);
    const auto& multipliers = logaxis ? logMultipliers : linearMultipliers;
    bool tooMany = false;
    // Counts grow tenfold per power, so the search ends within a few powers
    // of the range; the bound on the power only guards against inputs no
    // range reaches.
    for (; !tooMany && power >= -320; --power) {
        if (logaxis && power < 0) break;
        for (double m : multipliers) {
            const Candidate c = makeCandidate({m, power}, lo, hi, extendmin, extendmax);
            tooMany = tooMany || c.count > 2.0 * numticks;
            if (!best || betterCount(c.count, best->count, numticks)) best = c;
        }
    }
    return *best;
}

// Log axes with one-decade steps, and ranges with no decade inside (where
// every candidate step gives no tick): minor ticks at 2..9 of each decade,
// and a short axis gets labels at 2, 5, 20 and 50 of its first decade.
void decadeTicks(double lo, double hi, std::vector<double>& majors, std::vector<double>& minors) {
    const double vlo = std::pow(10.0, lo) * (1 - 1e-6);
    const double vhi = std::pow(10.0, hi) * (1 + 1e-6);
    const double firstDecade = std::floor(lo);
    for (double dec = firstDecade; dec <= std::floor(hi); ++dec) {
        const double base = std::pow(10.0, dec);
        for (int k = 2; k <= 9; ++k) {
            const double v = k * base;
            if (v >= vlo && v <= vhi) minors.push_back(std::log10(v));
        }
    }
    if (majors.size() < 2) {
        const double base = std::pow(10.0, firstDecade);
        for (double k : {2.0, 5.0, 20.0, 50.0}) {
            const double v = k * base;
            if (v >= vlo && v <= vhi) majors.push_back(std::log10(v));
        }
    }
}

void fromDecades(std::vector<double>& v) {
    for (double& x : v)
        x = std::pow(10.0, x);
}

} // namespace

void AxisTicks::getTicks() {
    normaliseInputs(logaxis ? 1.0 : 0.0);
    auto [lo, hi] = tickSpaceRange(minval, maxval, logaxis);

    std::optional<Candidate> best;
    if (forceinterval && validForcedInterval(*forceinterval)) {
        const Candidate c = makeCandidate({forceinterval->first, forceinterval->second}, lo, hi,
                                          extendmin, extendmax);
        // a step far too fine for this range would mean millions of ticks
        if (c.count <= double(maxTickCount)) best = c;
    }
    if (!best) best = searchMajorStep(lo, hi, numticks, logaxis, extendmin, extendmax);

    const Step major = best->step;
    interval = {major.mult, major.power};
    lo = best->lo;
    hi = best->hi;
    std::vector<double> majors = major.multiples(lo, hi);
    std::vector<double> minors;

    if (!logaxis) {
        minors = chooseMinorStep(linearMinorSteps(major), lo, hi, numminorticks).multiples(lo, hi);
    } else if ((major.mult == 1.0 && major.power == 0) || majors.empty()) {
        decadeTicks(lo, hi, majors, minors);
    } else {
        std::vector<Step> steps;
        for (double m : logMultipliers)
            steps.push_back({m, major.power});
        minors = chooseMinorStep(steps, lo, hi, numminorticks).multiples(lo, hi);
    }

    if (logaxis) {
        fromDecades(majors);
        fromDecades(minors);
        lo = std::pow(10.0, lo);
        hi = std::pow(10.0, hi);
    }

    minval = lo;
    maxval = hi;
    tickvals = std::move(majors);
    minorticks = std::move(minors);
    autoformat = QStringLiteral("%Vg");
}

// ---------------------------------------------------------------- dates

namespace {

DateTickStep dateStep(TimeTuple t, const char* format) {
    const double seconds = t[6] * 1e-6 + t[5] + 60.0 * t[4] + 3600.0 * t[3] + 86400.0 * t[2] +
                           t[1] * 30.416666666666668 * 86400 + t[0] * 365.0 * 86400;
    return {t, seconds, QString::fromLatin1(format)};
}

TimeTuple negated(const TimeTuple& t) {
    TimeTuple out;
    for (std::size_t i = 0; i < t.size(); ++i)
        out[i] = -t[i];
    return out;
}

struct StepResult {
    double lo;
    double hi;
    std::size_t index;
    std::vector<double> ticks;
};

// The first and last instants that tick placement may use; years beyond
// 1..9999 have no date-time.
DateTime firstInstant() {
    DateTime dt;
    dt.year = 1;
    return dt;
}

DateTime lastInstant() {
    DateTime dt;
    dt.year = 9999;
    dt.month = 12;
    dt.day = 31;
    dt.hour = 23;
    dt.minute = 59;
    dt.second = 59;
    return dt;
}

bool inCalendar(const DateTime& dt) {
    return firstInstant() <= dt && dt <= lastInstant();
}

StepResult findStep(double lo, double hi, int wanted, bool extendmin, bool extendmax,
                    const std::vector<DateTickStep>& steps) {
    const double range = hi - lo;
    const std::size_t nsteps = steps.size();
    // estimates grow along the list, longest step first
    std::size_t first = nsteps;
    for (std::size_t k = 0; k < nsteps; ++k) {
        if (range / steps[k].seconds >= wanted) {
            first = k;
            break;
        }
    }
    const std::size_t i = first > 0 ? first - 1 : 0;
    const std::size_t j = std::min(i + 1, nsteps - 1);
    const double ei = range / steps[i].seconds;
    const double ej = range / steps[j].seconds;
    const std::size_t chosen = std::fabs(ei - wanted) < std::fabs(ej - wanted) ? i : j;
    const TimeTuple& step = steps[chosen].step;

    const DateTime dtmin = floatToDateTime(lo);
    const DateTime dtmax = floatToDateTime(hi);
    const DateTime rmin = tupleToDateTime(roundDownToTimeTuple(dtmin, step));
    DateTime firstTick = rmin == dtmin ? rmin : addTimeTupleToDateTime(rmin, step);

    StepResult res{lo, hi, chosen, {}};
    if (extendmin && rmin != dtmin) {
        const DateTime below = addTimeTupleToDateTime(rmin, negated(step));
        if (inCalendar(below)) {
            firstTick = below;
            res.lo = datetimeToFloat(below);
        }
    }

    // The ticks run from the first one in whole steps. The last tick is the
    // last of them within the range: for steps of days that is not always
    // the maximum rounded down (days round within their month, and 7-day
    // steps do not divide months), and a last tick off the sequence would
    // drop ticks and move an extended end off the ticks.
    DateTime lastTick = addTimeTupleToDateTime(firstTick, negated(step));
    // every addition moves forward by at least 10 ms, so this ends
    for (DateTime t = firstTick; t <= dtmax && res.ticks.size() < maxTickCount;
         t = addTimeTupleToDateTime(t, step)) {
        res.ticks.push_back(datetimeToFloat(t));
        lastTick = t;
    }

    const double gap = hi - datetimeToFloat(lastTick);
    if (extendmax && gap != 0 && gap < extensionLimit * range) {
        const DateTime above = addTimeTupleToDateTime(lastTick, step);
        if (inCalendar(above)) {
            res.ticks.push_back(datetimeToFloat(above));
            res.hi = datetimeToFloat(above);
        }
    }
    return res;
}

} // namespace

const std::vector<DateTickStep>& DateTicks::steps() {
    static const std::vector<DateTickStep> table = [] {
        const char* const years = "%VDY";
        const char* const months = "%VDY-%VDm";
        const char* const days = "%VDY-%VDm-%VDd";
        const char* const daysHours = "%VDY-%VDm-%VDd\\\\%VDH:%VDM";
        const char* const hours = "%VDH:%VDM";
        const char* const seconds = "%VDH:%VDM:%VDS";
        std::vector<DateTickStep> t;
        for (int y : {200, 100, 50, 20, 10, 5, 2, 1})
            t.push_back(dateStep({y, 0, 0, 0, 0, 0, 0}, years));
        for (int m : {6, 4, 3, 2, 1})
            t.push_back(dateStep({0, m, 0, 0, 0, 0, 0}, months));
        for (int d : {28, 14, 7, 2, 1})
            t.push_back(dateStep({0, 0, d, 0, 0, 0, 0}, days));
        for (int h : {12, 6, 4, 3})
            t.push_back(dateStep({0, 0, 0, h, 0, 0, 0}, daysHours));
        for (int h : {2, 1})
            t.push_back(dateStep({0, 0, 0, h, 0, 0, 0}, hours));
        for (int m : {30, 15, 10, 5, 2, 1})
            t.push_back(dateStep({0, 0, 0, 0, m, 0, 0}, hours));
        for (int s : {30, 15, 10, 5, 2, 1})
            t.push_back(dateStep({0, 0, 0, 0, 0, s, 0}, seconds));
        t.push_back(dateStep({0, 0, 0, 0, 0, 0, 500000}, "%VDH:%VDM:%VDVS"));
        for (int us : {200000, 100000, 50000, 10000})
            t.push_back(dateStep({0, 0, 0, 0, 0, 0, us}, "%VDVS"));
        return t;
    }();
    return table;
}

void DateTicks::getTicks() {
    normaliseInputs(0.0);
    const double first = datetimeToFloat(firstInstant());
    const double last = datetimeToFloat(lastInstant());
    minval = std::clamp(minval, first, last);
    maxval = std::clamp(maxval, first, last);

    const std::vector<DateTickStep>& table = steps();
    const StepResult major = findStep(minval, maxval, numticks, extendmin, extendmax, table);
    const DateTickStep& chosen = table[major.index];

    interval.clear();
    for (const DateTickStep& s : table) {
        const double ratio = chosen.seconds / s.seconds;
        if (std::fabs(ratio - std::round(ratio)) < 0.01 * ratio) interval.push_back(s);
    }

    const StepResult minor = findStep(major.lo, major.hi, numminorticks, false, false, interval);

    minval = major.lo;
    maxval = major.hi;
    tickvals = major.ticks;
    minorticks = minor.ticks;
    autoformat = chosen.format;
}
