// Tick placement: given the range an axis shows and how many major and minor
// ticks are wanted, choose "nice" tick positions, whether the ends move out
// to the nearest ticks, and the label format that suits them.
#pragma once

#include "utils/dates.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

class AxisTicksBase {
public:
    // Each end is first clamped to -1e100..1e100. A reversed range is placed
    // as the sorted one (with the extension flags following their ends).
    AxisTicksBase(double minval, double maxval, int numticks, int numminorticks, bool logaxis,
                  bool extendmin, bool extendmax);
    virtual ~AxisTicksBase() = default;

    // Computes the results below; call once.
    virtual void getTicks() = 0;

    // Inputs; after getTicks() the range to plot, lower end first.
    double minval;
    double maxval;
    int numticks;
    // Wanted over the whole range, not per major interval.
    int numminorticks;
    bool logaxis;
    bool extendmin;
    bool extendmax;

    // Results. Ticks are in the order computed, not necessarily sorted.
    std::vector<double> tickvals;
    std::vector<double> minorticks;
    // Label format for an axis whose format is "Auto".
    QString autoformat;

protected:
    // Ends made finite and sorted, and wanted counts kept within what can be
    // drawn; shared by both placers before they start.
    void normaliseInputs(double nanReplacement);
};

// Numeric axes, linear or logarithmic.
class AxisTicks : public AxisTicksBase {
public:
    // A major step: multiplier and power of ten (in decades on a log axis).
    using Interval = std::pair<double, int>;

    AxisTicks(double minval, double maxval, int numticks, int numminorticks, bool logaxis,
              bool extendmin, bool extendmax, std::optional<Interval> forceinterval = {});

    void getTicks() override;

    // The step of another placer, for axes that must share one step.
    std::optional<Interval> forceinterval;
    // The step chosen.
    Interval interval{1.0, 0};
};

// One step of the date table: the interval, its nominal length in seconds
// (a month counts 365/12 days, a year 365 days) and its label format.
struct DateTickStep {
    TimeTuple step;
    double seconds;
    QString format;
};

// Axes whose values are date values; calendar steps from 200 years down to
// 10 milliseconds. `logaxis` is ignored.
class DateTicks : public AxisTicksBase {
public:
    using AxisTicksBase::AxisTicksBase;

    void getTicks() override;

    // The steps kept as candidates for the minor ticks.
    std::vector<DateTickStep> interval;

    // The table of steps, longest first.
    static const std::vector<DateTickStep>& steps();
};
