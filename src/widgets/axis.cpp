/*
 * Declares the axis widget's settings, registers its widget type, and turns its settings into a
 * plotted range, tick positions and drawing. updateAxisLocation turns the widget bounds into page
 * geometry in geom_. computePlottedRange then builds the range from min/max, the stored autorange,
 * an override or a matched axis, and computeTicks lets a tick placer round that range and list the
 * ticks. plotterMap needs both geom_ and the range to be current; the conversion and drawing entry
 * points call both steps themselves before mapping. Interactive drags on the axis come back
 * through updateControlItem and become undoable setting operations on the document.
 */
#include "widgets/axis.h"

#include "document/document.h"
#include "document/operations.h"
#include "document/painthelper.h"
#include "helpers/linelabel.h"
#include "utils/numformat.h"
#include "utils/richtext.h"
#include "utils/translate.h"
#include "widgets/axisticks.h"
#include "widgets/plotterinterface.h"
#include "widgets/textcontext.h"
#include "widgets/widgettypes.h"

#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using setting::AxisBound;
using setting::Bool;
using setting::Choice;
using setting::ChoiceOrMore;
using setting::DistancePt;
using setting::Float;
using setting::FloatList;
using setting::Int;
using setting::RotateInterval;
using setting::Str;
using setting::WidgetPath;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Axis;

// Translates each string in turn and keeps the order, so each description still lines up by index
// with its entry in the choice list it is passed with.
QStringList trList(std::initializer_list<const char*> l) {
    QStringList out;
    for (const char* s : l)
        out << tr(s);
    return out;
}

// Line settings for major ticks. "number" becomes nmajor in computeTicks, and a non-empty
// "manualTicks" list takes the place of the automatic ticks there.
class MajorTick : public setting::Line {
public:
    MajorTick(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        widgetdecl::add<DistancePt>(*this, QStringLiteral("length"), "6pt",
                                    tr("Length of major ticks"), tr("Length"));
        widgetdecl::add<Int>(*this, QStringLiteral("number"), 6,
                             tr("Number of major ticks to aim for"), tr("Number"));
        widgetdecl::add<FloatList>(*this, QStringLiteral("manualTicks"), Value::list(),
                                   tr("List of tick values overriding defaults"),
                                   tr("Manual ticks"));
    }
};

// Same layout as MajorTick, with shorter default ticks and more of them. The values feed nminor
// and the minor manual tick list in computeTicks.
class MinorTick : public setting::Line {
public:
    MinorTick(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        widgetdecl::add<DistancePt>(*this, QStringLiteral("length"), "3pt",
                                    tr("Length of minor ticks"), tr("Length"));
        widgetdecl::add<Int>(*this, QStringLiteral("number"), 20,
                             tr("Number of minor ticks to aim for"), tr("Number"));
        widgetdecl::add<FloatList>(*this, QStringLiteral("manualTicks"), Value::list(),
                                   tr("List of tick values overriding defaults"),
                                   tr("Manual ticks"));
    }
};

// Changes the defaults of the inherited line settings, so grid lines start hidden, grey and
// dotted. drawGrid compares "onTop" with the pass it is called for, so the grid is drawn in only
// one of the two passes.
class GridLine : public setting::Line {
public:
    GridLine(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        setting(QStringLiteral("color"))->newDefault(Value("grey"));
        setting(QStringLiteral("hide"))->newDefault(Value(true));
        setting(QStringLiteral("style"))->newDefault(Value("dotted"));
        widgetdecl::add<Bool>(*this, QStringLiteral("onTop"), false,
                              tr("Put grid lines on top of graph"), tr("On top"));
    }
};

// Has no "onTop" of its own. drawGrid reads that flag only from the major GridLines group, so
// minor grid lines are drawn in whichever pass the major setting picks.
class MinorGridLine : public setting::Line {
public:
    MinorGridLine(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        setting(QStringLiteral("color"))->newDefault(Value("lightgrey"));
        setting(QStringLiteral("hide"))->newDefault(Value(true));
        setting(QStringLiteral("style"))->newDefault(Value("dotted"));
    }
};

// Text settings read by drawAxisLabel, which uses all four of the fields added here.
class AxisLabel : public setting::Text {
public:
    AxisLabel(const QString& n, const QString& d, const QString& u, const QString& p)
        : Text(n, d, u, p) {
        widgetdecl::add<Bool>(*this, QStringLiteral("atEdge"), false,
                              tr("Place axis label close to edge of graph"), tr("At edge"));
        widgetdecl::add<RotateInterval>(*this, QStringLiteral("rotate"), "0",
                                        tr("Angle by which to rotate label by"), tr("Rotate"));
        widgetdecl::add<DistancePt>(*this, QStringLiteral("offset"), "0pt",
                                    tr("Additional offset of axis label from axis tick labels"),
                                    tr("Label offset"));
        // drawAxisLabel maps these three entries to an along-axis alignment of -1, 0 and 1.
        widgetdecl::add<Choice>(*this, QStringLiteral("position"),
                                QStringList{"at-minimum", "centre", "at-maximum"}, "centre",
                                tr("Position of axis label"), tr("Position"));
    }
};

class TickLabel : public setting::Text {
public:
    TickLabel(const QString& n, const QString& d, const QString& u, const QString& p)
        : Text(n, d, u, p) {
        widgetdecl::add<RotateInterval>(*this, QStringLiteral("rotate"), "0",
                                        tr("Angle by which to rotate label by"), tr("Rotate"));
        // "Auto" is matched without regard to case in tickLabels and replaced by the format that
        // the tick placer suggests.
        widgetdecl::add<ChoiceOrMore>(
            *this, QStringLiteral("format"),
            QStringList{"Auto", "%Vg", "%Ve", "%VE", "%g", "%e", "%.2f"}, "Auto",
            tr("Format of the tick labels"), tr("Format"), false, false,
            trList({"Automatic", "General numerical format", "Scientific notation",
                    "Engineering suffix notation", "C-style general format",
                    "C-style scientific notation", "2 decimal places always shown"}));
        // Multiplies only the number written in each label. The tick positions still come from the
        // unscaled values.
        widgetdecl::add<Float>(*this, QStringLiteral("scale"), 1.0,
                               tr("A scale factor to apply to the values of the tick labels"),
                               tr("Scale"));
        widgetdecl::add<DistancePt>(*this, QStringLiteral("offset"), "0pt",
                                    tr("Additional offset of axis tick labels from axis"),
                                    tr("Tick offset"));
    }
};

// Installed as the type's addSettings hook by staticType. The group names added at the end are the
// keys later used by group().
void addAxisSettings(Settings& s) {
    Widget::baseType().addSettings(s);
    widgetdecl::add<Str>(s, QStringLiteral("label"), "", tr("Axis label text"), tr("Label"));
    // Any value that is not a number, such as the default "Auto", makes computePlottedRange treat
    // this end as automatic.
    widgetdecl::add<AxisBound>(s, QStringLiteral("min"), "Auto", tr("Minimum value of axis"),
                               tr("Min"));
    widgetdecl::add<AxisBound>(s, QStringLiteral("max"), "Auto", tr("Maximum value of axis"),
                               tr("Max"));
    widgetdecl::add<Bool>(s, QStringLiteral("log"), false, tr("Whether axis is logarithmic"),
                          tr("Log"));
    // parseAutoRange reads these entries as fractions. Because the choice accepts other text, any
    // string in the same patterns also works. "next-tick" is handled separately in computeTicks.
    widgetdecl::add<ChoiceOrMore>(
        s, QStringLiteral("autoRange"),
        QStringList{"exact", "next-tick", "+2%", "+5%", "+10%", "+15%", "-2%", "-5%", "-10%",
                    "-15%", "20-80%", "<20%", ">80%"},
        "next-tick", tr("If axis range not specified, use range of data and this setting"),
        tr("Auto range"), true, false,
        trList({"Use exact data range", "Round up to tick marks from data range",
                "Expand 2% beyond data range", "Expand 5% beyond data range",
                "Expand 10% beyond data range", "Expand 15% beyond data range",
                "Shrink 2% inside data range", "Shrink 5% inside data range",
                "Shrink 10% inside data range", "Shrink 15% inside data range",
                "20 to 80% of the data range", "Up to 20% of the data range",
                "Above 80% of the data range"}));
    widgetdecl::add<Choice>(s, QStringLiteral("mode"), QStringList{"numeric", "datetime", "labels"},
                            "numeric", tr("Type of ticks to show on on axis"), tr("Mode"));
    // Maps the old boolean "autoExtend" onto "autoRange": true becomes "next-tick" and false
    // becomes "exact".
    s.add(std::make_unique<SettingBackwardCompat>(
        QStringLiteral("autoExtend"), QStringLiteral("autoRange"), true,
        [](const Value& v) { return Value(v.toBool() ? "next-tick" : "exact"); }));
    widgetdecl::add<Bool>(s, QStringLiteral("autoExtendZero"), true,
                          tr("Extend axis to zero if close (UNUSED)"), tr("Zero extend"), false,
                          true);
    widgetdecl::add<Bool>(s, QStringLiteral("autoMirror"), true,
                          tr("Place axis on opposite side of graph if none"), tr("Auto mirror"),
                          true);
    // updateAxisLocation combines this flag with otherPosition to decide geom_.reflected.
    widgetdecl::add<Bool>(s, QStringLiteral("reflect"), false,
                          tr("Place axis text and ticks on other side of axis"), tr("Reflect"),
                          true);
    widgetdecl::add<Bool>(s, QStringLiteral("outerticks"), false,
                          tr("Place ticks on outside of graph"), tr("Outer ticks"), true);
    // Data are multiplied by this factor before mapping (see setAutoRange and applyDataMap), and
    // plotterToDataCoords divides by it again.
    widgetdecl::add<Float>(s, QStringLiteral("datascale"), 1.0,
                           tr("Scale data plotted by this factor"), tr("Scale"));
    widgetdecl::add<Choice>(s, QStringLiteral("direction"), QStringList{"horizontal", "vertical"},
                            "horizontal", tr("Direction of axis"), tr("Direction"));
    // The lower, upper and other positions are fractions of the bounds. updateAxisLocation
    // measures them from the bottom edge (vertical axis) or the left edge (horizontal axis) along
    // the axis, and from the left or bottom edge across it.
    widgetdecl::add<Float>(s, QStringLiteral("lowerPosition"), 0.0,
                           tr("Fractional position of lower end of axis on graph"),
                           tr("Min position"));
    widgetdecl::add<Float>(s, QStringLiteral("upperPosition"), 1.0,
                           tr("Fractional position of upper end of axis on graph"),
                           tr("Max position"));
    widgetdecl::add<Float>(s, QStringLiteral("otherPosition"), 0.0,
                           tr("Fractional position of axis in its perpendicular direction"),
                           tr("Axis position"));
    // computePlottedRange copies the plotted range of the axis named here. The path is limited to
    // "axis" widgets.
    widgetdecl::add<WidgetPath>(
        s, QStringLiteral("match"), "", tr("Match the scale of this axis to the axis specified"),
        tr("Match"), false, false, true, QStringList{QStringLiteral("axis")});
    s.add(std::make_unique<setting::Line>(QStringLiteral("Line"), tr("Axis line settings"),
                                          tr("Axis line"), QStringLiteral("settings_axisline")));
    s.add(std::make_unique<AxisLabel>(QStringLiteral("Label"), tr("Axis label settings"),
                                      tr("Axis label"), QStringLiteral("settings_axislabel")));
    s.add(std::make_unique<TickLabel>(QStringLiteral("TickLabels"), tr("Tick label settings"),
                                      tr("Tick labels"),
                                      QStringLiteral("settings_axisticklabels")));
    s.add(std::make_unique<MajorTick>(QStringLiteral("MajorTicks"), tr("Major tick line settings"),
                                      tr("Major ticks"),
                                      QStringLiteral("settings_axismajorticks")));
    s.add(std::make_unique<MinorTick>(QStringLiteral("MinorTicks"), tr("Minor tick line settings"),
                                      tr("Minor ticks"),
                                      QStringLiteral("settings_axisminorticks")));
    s.add(std::make_unique<GridLine>(QStringLiteral("GridLines"), tr("Grid line settings"),
                                     tr("Grid lines"), QStringLiteral("settings_axisgridlines")));
    s.add(std::make_unique<MinorGridLine>(
        QStringLiteral("MinorGridLines"), tr("Minor grid line settings"),
        tr("Grid lines for minor ticks"), QStringLiteral("settings_axisminorgridlines")));
}

} // namespace

// Builds the type once, on the first call, in a function-local static, and returns that same
// object afterwards.
const WidgetType& Axis::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType(
            "axis", Widget::baseType(), true, "Axis to a plot or shared in a grid",
            QStringList{QStringLiteral("graph"), QStringLiteral("grid")});
        w.isaxis = true;
        w.addSettings = addAxisSettings;
        // A new axis under a parent is named "x" first, then "y", then a unique name based on
        // "axis".
        w.chooseName = [](const Widget* parent) {
            if (!parent->hasChild(QStringLiteral("x"))) return QStringLiteral("x");
            if (!parent->hasChild(QStringLiteral("y"))) return QStringLiteral("y");
            return parent->createUniqueName(QStringLiteral("axis"));
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Axis>(p, n);
        };
        return w;
    }();
    return t;
}

Axis::Axis(Widget* parent_, const QString& name_) : Axis(staticType(), parent_, name_) {}

// An axis named "x" or "y" always gets the matching direction. The setting is written only when it
// differs, so an axis already set the right way is left untouched.
Axis::Axis(const WidgetType& type, Widget* parent_, const QString& name_)
    : Widget(type, parent_, name_) {
    Setting* dir = settings->setting(QStringLiteral("direction"));
    if (name == QLatin1String("y") && dir->get() != Value("vertical"))
        dir->set(Value("vertical"));
    else if (name == QLatin1String("x") && dir->get() != Value("horizontal"))
        dir->set(Value("horizontal"));
}

// True when either bound holds a string such as "Auto" instead of a number.
bool Axis::usesAutoRange() const {
    return settings->value(QStringLiteral("min")).isStr() ||
           settings->value(QStringLiteral("max")).isStr();
}

// Shows min and max as they are written in the settings, not as plotted. "(log)" is added under
// the same rule as plottedLog, so a datetime axis never shows it.
QString Axis::userdescription() const {
    const bool plottedlog = settings->value(QStringLiteral("log")).toBool() &&
                            settings->value(QStringLiteral("mode")) != Value("datetime");
    return QStringLiteral("range %1 to %2%3")
        .arg(settings->value(QStringLiteral("min")).str(),
             settings->value(QStringLiteral("max")).str(),
             plottedlog ? QStringLiteral(" (log)") : QString());
}

// ---------------------------------------------------------------- ranges

namespace {

// Lower clamp for log axes, so that std::log of either end of the range stays finite.
constexpr double LogFloor = 1e-99;

// Used when no autorange is stored and when the range is not finite. A log axis gets 0.01 to 1
// because 0 cannot appear on it.
AxisRange defaultAutoRange(bool log) {
    return log ? AxisRange{0.01, 1.0} : AxisRange{0.0, 1.0};
}

bool finiteRange(const AxisRange& r) {
    return std::isfinite(r[0]) && std::isfinite(r[1]);
}

} // namespace

Settings* Axis::group(const char* n) const {
    return settings->group(QLatin1String(n));
}

bool Axis::isVertical() const {
    return settings->value(QStringLiteral("direction")).toStr() == QLatin1String("vertical");
}

// The log setting is ignored in datetime mode.
bool Axis::plottedLog() const {
    return settings->value(QStringLiteral("log")).toBool() &&
           settings->value(QStringLiteral("mode")).toStr() != QLatin1String("datetime");
}

// Looks only at the log flag, unlike plottedLog, so a datetime axis with log set counts as not
// linear.
bool Axis::isLinear() const {
    return !settings->value(QStringLiteral("log")).toBool();
}

double Axis::dataScale() const {
    return settings->value(QStringLiteral("datascale")).toDouble();
}

// Stores the data range multiplied by datascale, and nullopt clears it. For example, {2, 5} with
// datascale 10 is stored as {20, 50}. On a log axis, {-3, 5} becomes {1e-99, 5}.
void Axis::setAutoRange(const std::optional<AxisRange>& range) {
    if (!range) {
        autorange_.reset();
        return;
    }
    const double scale = dataScale();
    AxisRange r{(*range)[0] * scale, (*range)[1] * scale};
    if (plottedLog()) r[0] = std::max(r[0], LogFloor);
    autorange_ = r;
}

// Returns how far to move each end, as a fraction of the span; positive values grow the range and
// negative ones shrink it. "+5%" gives (0.05, 0.05), "-10%" gives (-0.1, -0.1), "20-80%" gives
// (-0.2, -0.2), "<20%" gives (0, -0.8) and ">80%" gives (-0.8, 0). "exact" and "next-tick" give
// (0, 0), and any other text gives nullopt.
std::optional<std::pair<double, double>> Axis::parseAutoRange(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("exact") || t == QLatin1String("next-tick"))
        return std::make_pair(0.0, 0.0);
    // An unsigned decimal number: "5", "5." and ".5" are all accepted.
    static const QString num = QStringLiteral("([0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)");
    static const QRegularExpression pm(QStringLiteral("^([+-])\\s*") + num +
                                       QStringLiteral("\\s*%$"));
    static const QRegularExpression span(QStringLiteral("^(-?\\s*") + num +
                                         QStringLiteral(")\\s*-\\s*") + num +
                                         QStringLiteral("\\s*%$"));
    static const QRegularExpression below(QStringLiteral("^<\\s*") + num +
                                          QStringLiteral("\\s*%$"));
    static const QRegularExpression above(QStringLiteral("^>\\s*") + num +
                                          QStringLiteral("\\s*%$"));
    // pm is tried before span, so "-5%" is read as a shrink, not as the start of a span.
    QRegularExpressionMatch m = pm.match(t);
    if (m.hasMatch()) {
        double f = m.captured(2).toDouble() / 100;
        if (m.captured(1) == QLatin1String("-")) f = -f;
        return std::make_pair(f, f);
    }
    m = span.match(t);
    if (m.hasMatch()) {
        QString a = m.captured(1);
        a.remove(QLatin1Char(' '));
        return std::make_pair(-a.toDouble() / 100, -(1 - m.captured(3).toDouble() / 100));
    }
    m = below.match(t);
    if (m.hasMatch()) return std::make_pair(0.0, -(1 - m.captured(1).toDouble() / 100));
    m = above.match(t);
    if (m.hasMatch()) return std::make_pair(-m.captured(1).toDouble() / 100, 0.0);
    return std::nullopt;
}

// Moves only the ends that are automatic; the fraction for a fixed end is forced to 0. Linear
// example: 0..10 with "+10%" becomes -1..11. Log example: 1..100 with "+10%" uses a span of ln 100
// = 4.605 and a factor of exp(0.4605) = 1.585, giving 0.631..158.5.
void Axis::applyAutoRangeRule(AxisRange& r, bool loauto, bool hiauto) {
    if (!loauto && !hiauto) return;
    const QString text = settings->value(QStringLiteral("autoRange")).toStr();
    const auto fr = parseAutoRange(text);
    const auto logInvalid = [this, &text] {
        if (document) document->log(QStringLiteral("Invalid axis range '%1'").arg(text));
    };
    if (!fr) {
        logInvalid();
        return;
    }
    const AxisRange before = r;
    const double f1 = loauto ? fr->first : 0.0, f2 = hiauto ? fr->second : 0.0;
    // "exact", "next-tick", or a rule that only touches fixed ends, leaves the range alone.
    if (f1 == 0 && f2 == 0) return;
    if (plottedLog()) {
        const double span = std::abs(std::log(r[1]) - std::log(r[0]));
        r[0] /= std::exp(span * f1);
        r[1] *= std::exp(span * f2);
    } else {
        const double span = r[1] - r[0];
        r[0] -= span * f1;
        r[1] += span * f2;
    }
    // If the result is not increasing or not finite, for example when "<20%" is applied to a range
    // that has been shrunk too far, the range is put back and the invalid text is logged.
    if (!(r[1] > r[0]) || !finiteRange(r)) {
        logInvalid();
        r = before;
    }
}

// Recomputes only when forced, when an override is given, when the document's changeset has moved,
// or when the stored autorange differs from the one last used. The steps run in a fixed order:
// start range, match, finiteness guard, widening of an empty range, ascending order, log clamp,
// autorange rule, restored orientation, and then ticks.
void Axis::computePlottedRange(bool force, const std::optional<AxisRange>& overriderange) {
    // Without a document the changeset is always 0, so the cache then depends only on the
    // autorange.
    const quint64 cs = document ? document->changeset() : 0;
    if (!force && !overriderange && rangechangeset_ == cs && rangeautofor_ == autorange_) return;

    const Value vmin = settings->value(QStringLiteral("min"));
    const Value vmax = settings->value(QStringLiteral("max"));
    bool minauto = !vmin.isNumber(), maxauto = !vmax.isNumber();
    const bool log = plottedLog();
    const AxisRange autor = autorange_ ? *autorange_ : defaultAutoRange(log);

    AxisRange r;
    if (overriderange) {
        r = *overriderange;
    } else {
        r = {minauto ? autor[0] : vmin.toDouble(), maxauto ? autor[1] : vmax.toDouble()};
    }

    bool matched = false;
    const QString matchpath = settings->value(QStringLiteral("match")).toStr();
    // The other axis is followed only when it has no match of its own. Its own computePlottedRange
    // then follows no further path, so a chain or loop such as A to B to A stops after one step. A
    // lookup that throws counts as no match.
    if (!matchpath.isEmpty()) {
        Axis* other = nullptr;
        try {
            auto* ws =
                static_cast<setting::WidgetPath*>(settings->setting(QStringLiteral("match")));
            other = dynamic_cast<Axis*>(static_cast<Widget*>(ws->getReferredWidget()));
        } catch (...) {
            other = nullptr;
        }
        if (other && other != this &&
            other->settings->value(QStringLiteral("match")).toStr().isEmpty()) {
            other->computePlottedRange();
            r = other->plottedrange_;
            matched = true;
        }
    }
    // A copied or overridden range is taken as fixed, so neither the autorange rule nor tick
    // extension changes it.
    if (matched || overriderange) minauto = maxauto = false;

    // hostile scales and bounds: keep the axis drawable
    if (!finiteRange(r)) r = defaultAutoRange(log);

    // Widens a range whose ends are equal, or nearly so. {5, 5} becomes {5, 6}, {0, 0} becomes {0,
    // 1}, and {100, 100} becomes {100, 110}.
    if (std::abs(r[0] - r[1]) < (std::abs(r[0]) + std::abs(r[1])) * 1e-12)
        r[1] = r[0] + std::max(1.0, std::abs(r[0]) * 0.1);

    // The work below assumes min is below max, so an inverted range is sorted first. The auto
    // flags are swapped with the values so each flag stays with its own end.
    const bool inverted = r[0] > r[1];
    if (inverted) {
        std::swap(r[0], r[1]);
        std::swap(minauto, maxauto);
    }
    if (log) {
        r[0] = std::max(r[0], LogFloor);
        r[1] = std::max(r[1], LogFloor);
        // If both ends were clamped to LogFloor they are equal, and the upper one is doubled to
        // keep a span.
        if (r[0] == r[1]) r[1] = r[0] * 2;
    }
    applyAutoRangeRule(r, minauto, maxauto);

    plottedrange_ = inverted ? AxisRange{r[1], r[0]} : r;
    // the matched range is copied as it is
    computeTicks(!matched && !overriderange);

    // The cache keys are stored only once the whole computation has finished.
    rangechangeset_ = cs;
    rangeautofor_ = autorange_;
}

AxisRange Axis::getPlottedRange() {
    computePlottedRange();
    return plottedrange_;
}

// An end is extended to the next tick only when allowauto is set, autoRange is "next-tick", and
// that end's setting is not a number. extlo refers to the lower value, so on an inverted axis the
// min and max flags trade places.
void Axis::computeTicks(bool allowauto) {
    const bool inverted = plottedrange_[0] > plottedrange_[1];
    const double lo = std::min(plottedrange_[0], plottedrange_[1]);
    const double hi = std::max(plottedrange_[0], plottedrange_[1]);

    const bool nexttick = settings->value(QStringLiteral("autoRange")).toStr().trimmed() ==
                          QLatin1String("next-tick");
    bool extlo = allowauto && nexttick && !settings->value(QStringLiteral("min")).isNumber();
    bool exthi = allowauto && nexttick && !settings->value(QStringLiteral("max")).isNumber();
    if (inverted) std::swap(extlo, exthi);

    const int nmajor = int(group("MajorTicks")->value(QStringLiteral("number")).toInt());
    const int nminor = int(group("MinorTicks")->value(QStringLiteral("number")).toInt());
    std::unique_ptr<AxisTicksBase> placer;
    // Datetime mode uses DateTicks and never asks for log placement. Every other mode uses
    // AxisTicks with plottedLog.
    if (settings->value(QStringLiteral("mode")).toStr() == QLatin1String("datetime"))
        placer = std::make_unique<DateTicks>(lo, hi, nmajor, nminor, false, extlo, exthi);
    else
        placer = std::make_unique<AxisTicks>(lo, hi, nmajor, nminor, plottedLog(), extlo, exthi);
    placer->getTicks();

    // The placer's ends, which may have been pushed out to a tick, become the plotted range, in
    // the original orientation.
    plottedrange_ = inverted ? AxisRange{placer->maxval, placer->minval}
                             : AxisRange{placer->minval, placer->maxval};
    majorticks_ = std::move(placer->tickvals);
    minorticks_ = std::move(placer->minorticks);
    autoformat_ = placer->autoformat;

    const double plo = std::min(placer->minval, placer->maxval);
    const double phi = std::max(placer->minval, placer->maxval);
    // A non-empty manual list replaces the automatic ticks, keeping only values inside the placed
    // range; for example, [0, 5, 50] on 0..10 leaves [0, 5]. An empty list keeps the automatic
    // ticks.
    const auto manual = [plo, phi](const Value& v, std::vector<double>& into) {
        const std::vector<double> vals = v.toDoubles();
        if (vals.empty()) return;
        into.clear();
        for (double t : vals)
            if (t >= plo && t <= phi) into.push_back(t);
    };
    manual(group("MajorTicks")->value(QStringLiteral("manualTicks")), majorticks_);
    manual(group("MinorTicks")->value(QStringLiteral("manualTicks")), minorticks_);
}

// ------------------------------------------------------------- geometry

void Axis::updateAxisLocation(const QRectF& bounds) {
    updateAxisLocation(bounds, std::nullopt);
}

// Works in page coordinates, where y grows downward. For a vertical axis with top 100, bottom 300,
// lowerPosition 0 and upperPosition 1, parr1 is 300 and parr2 is 100. otherPosition 0 puts a
// horizontal axis on the bottom edge and a vertical one on the left edge. perp1 and perp2 span the
// whole bounds and are used by drawGrid.
void Axis::updateAxisLocation(const QRectF& bounds, std::optional<double> otherposition,
                              std::optional<std::pair<double, double>> endpositions) {
    location_ = bounds;
    const double p1 = endpositions ? endpositions->first
                                   : settings->value(QStringLiteral("lowerPosition")).toDouble();
    const double p2 = endpositions ? endpositions->second
                                   : settings->value(QStringLiteral("upperPosition")).toDouble();
    const double o = otherposition ? *otherposition
                                   : settings->value(QStringLiteral("otherPosition")).toDouble();
    const double x1 = bounds.left(), y1 = bounds.top(), x2 = bounds.right(), y2 = bounds.bottom();
    const double dx = x2 - x1, dy = y2 - y1;
    if (isVertical()) {
        geom_.parr1 = y2 - dy * p1;
        geom_.parr2 = y2 - dy * p2;
        geom_.perp = x1 + dx * o;
        geom_.perp1 = x1;
        geom_.perp2 = x2;
    } else {
        geom_.parr1 = x1 + dx * p1;
        geom_.parr2 = x1 + dx * p2;
        geom_.perp = y2 - dy * o;
        geom_.perp1 = y1;
        geom_.perp2 = y2;
    }
    const bool reflect = settings->value(QStringLiteral("reflect")).toBool();
    // An axis in the upper or right half has the reflect flag inverted, which moves its ticks and
    // text to the other side.
    geom_.reflected = o > 0.5 ? !reflect : reflect;
}

// Uses the absolute value of otherPosition, and anything at or beyond 0.999 counts as the far
// edge. A vertical axis gives 0 (near) or 2 (far), a horizontal one gives 3 (near) or 1 (far), and
// any position in between gives nullopt.
std::optional<int> Axis::againstWhichEdge() const {
    const double o = std::abs(settings->value(QStringLiteral("otherPosition")).toDouble());
    if (o > 0.001 && o < 0.999) return std::nullopt;
    if (isVertical()) return o <= 0.001 ? 0 : 2;
    return o <= 0.001 ? 3 : 1;
}

// ----------------------------------------------------------- conversions

// The linear map of one conversion: position = a + b * f(value) with f the
// identity or the natural logarithm.
struct Axis::PlotterMap {
    // Offset and slope in page units, and whether the value goes through the logarithm first.
    double a, b;
    bool log;
    double operator()(double v) const {
        if (log) {
            // values that are not positive have no place on a log axis
            if (!(v > 0)) return std::numeric_limits<double>::quiet_NaN();
            return a + b * std::log(std::min(v, 1e99));
        }
        return a + b * v;
    }
};

// The map of the plotted range onto the axis's length, for the current
// geometry.
Axis::PlotterMap Axis::plotterMap() const {
    const double lo = plottedrange_[0], hi = plottedrange_[1];
    const double len = geom_.parr2 - geom_.parr1;
    PlotterMap m{};
    m.log = plottedLog();
    if (m.log) {
        const double llo = std::log(lo), lhi = std::log(hi);
        m.b = len / (lhi - llo);
        m.a = geom_.parr1 - llo * m.b;
    } else {
        m.b = len / (hi - lo);
        m.a = geom_.parr1 - lo * m.b;
    }
    return m;
}

double Axis::graphToPlotter(double v) const {
    return plotterMap()(v);
}

double Axis::plotterToGraph(double p) const {
    const double frac = (p - geom_.parr1) / (geom_.parr2 - geom_.parr1);
    const double lo = plottedrange_[0], hi = plottedrange_[1];
    if (plottedLog()) return lo * std::pow(hi / lo, frac);
    return lo + frac * (hi - lo);
}

// Brings location and range up to date, then packs the map with datascale so that applyDataMap can
// be used many times without the axis. It always returns a value.
std::optional<Axis::DataMap> Axis::plainDataMap(const QRectF& bounds) {
    updateAxisLocation(bounds);
    computePlottedRange();
    const PlotterMap m = plotterMap();
    DataMap d;
    d.a = m.a;
    d.b = m.b;
    d.log = m.log;
    d.scale = dataScale();
    return d;
}

// The fast path equals m(v) for a linear map with scale 1; it just skips the per-value branch. A
// negative size gives an empty output.
void Axis::applyDataMap(const DataMap& d, Array1DView vals, std::vector<double>& out) {
    const PlotterMap m{d.a, d.b, d.log};
    const double scale = d.scale;
    out.resize(std::size_t(std::max(0, vals.size)));
    double* o = out.data();
    const double* in = vals.data;
    const int n = vals.size;
    if (!m.log && scale == 1.0) {
        for (int i = 0; i < n; ++i)
            o[i] = m.a + m.b * in[i];
    } else {
        for (int i = 0; i < n; ++i)
            o[i] = m(in[i] * scale);
    }
}

void Axis::dataToPlotterCoords(const QRectF& bounds, Array1DView vals, std::vector<double>& out) {
    applyDataMap(*Axis::plainDataMap(bounds), vals, out);
}

std::vector<double> Axis::dataToPlotterCoords(const QRectF& bounds, Array1DView vals) {
    std::vector<double> out;
    dataToPlotterCoords(bounds, vals, out);
    return out;
}

namespace {

// Each value through `convert`, once the axis knows where it lies.
template <class F> std::vector<double> convertEach(Array1DView vals, F convert) {
    std::vector<double> out(std::size_t(std::max(0, vals.size)));
    for (int i = 0; i < vals.size; ++i)
        out[std::size_t(i)] = convert(vals[i]);
    return out;
}

} // namespace

// Unlike dataToPlotterCoords, datascale is not applied here.
std::vector<double> Axis::graphToPlotterCoords(const QRectF& bounds, Array1DView vals) {
    updateAxisLocation(bounds);
    computePlottedRange();
    return convertEach(vals, plotterMap());
}

std::vector<double> Axis::plotterToGraphCoords(const QRectF& bounds, Array1DView vals) {
    updateAxisLocation(bounds);
    computePlottedRange();
    return convertEach(vals, [this](double v) { return plotterToGraph(v); });
}

// A datascale of 0 makes every value 0.
std::vector<double> Axis::plotterToDataCoords(const QRectF& bounds, Array1DView vals) {
    std::vector<double> out = plotterToGraphCoords(bounds, vals);
    const double scale = dataScale();
    for (double& v : out)
        v = scale == 0 ? 0.0 : v / scale;
    return out;
}

// --------------------------------------------------------------- drawing

namespace {

// The named setting must be a Distance; the cast is not checked.
double distancePt(Settings* g, const char* name, const PaintScale& scale) {
    return static_cast<setting::Distance*>(g->setting(QLatin1String(name)))->convert(scale);
}

// The rotation is stored as text, and QString::toInt gives 0 for text that is not a number.
int rotateAngle(Settings* g) {
    return g->value(QStringLiteral("rotate")).toStr().toInt();
}

} // namespace

// Returns how far the major ticks stick out beyond the axis. This is non-zero only with outer
// ticks, and tick labels start beyond it. With no flips a horizontal tick runs from perp to perp -
// length, which is upward on the page. Each of vertical, reflected and outer reverses that
// direction.
double Axis::drawLineAndTicks(QPainter& painter, const PaintScale& scale) {
    const bool vertical = isVertical();
    const auto line = [&painter, vertical](double parr1, double perp1, double parr2, double perp2) {
        if (vertical)
            painter.drawLine(QLineF(perp1, parr1, perp2, parr2));
        else
            painter.drawLine(QLineF(parr1, perp1, parr2, perp2));
    };
    auto* axisline = static_cast<setting::Line*>(group("Line"));
    if (!axisline->value(QStringLiteral("hide")).toBool()) {
        QPen pen = axisline->makeQPen(scale);
        // A flat cap ends each line exactly at its end points and does not overshoot them.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        line(geom_.parr1, geom_.perp, geom_.parr2, geom_.perp);
    }
    const bool outer = settings->value(QStringLiteral("outerticks")).toBool();
    double offset = 0;
    const auto ticks = [&](const char* groupname, const std::vector<double>& vals, bool major) {
        auto* g = static_cast<setting::Line*>(group(groupname));
        if (g->value(QStringLiteral("hide")).toBool()) return;
        const double len = distancePt(g, "length", scale);
        double d = len;
        if (vertical) d = -d;
        if (geom_.reflected) d = -d;
        if (outer) d = -d;
        QPen pen = g->makeQPen(scale);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        QVector<QLineF> lines;
        lines.reserve(int(vals.size()));
        for (double v : vals) {
            const double p = graphToPlotter(v);
            if (!std::isfinite(p)) continue;
            lines.push_back(vertical ? QLineF(geom_.perp, p, geom_.perp - d, p)
                                     : QLineF(p, geom_.perp, p, geom_.perp - d));
        }
        painter.drawLines(lines);
        if (major && outer) offset += len;
    };
    // Minor ticks go first, so major ticks are drawn over them.
    ticks("MinorTicks", minorticks_, false);
    ticks("MajorTicks", majorticks_, true);
    return offset;
}

// In "labels" mode the labels come from the plotters that the helper lists for this axis. Each
// pair is limited to the shorter of its text and coordinate lists, and only coordinates inside the
// range are kept. In other modes each major tick is formatted after multiplying by the tick-label
// scale, in the document's locale or else the C locale.
std::vector<std::pair<double, QString>> Axis::tickLabels(const PaintHelper* helper) const {
    auto* tl = group("TickLabels");
    const bool vertical = isVertical();
    std::vector<std::pair<double, QString>> labels;
    if (settings->value(QStringLiteral("mode")).toStr() == QLatin1String("labels")) {
        const double lo = std::min(plottedrange_[0], plottedrange_[1]);
        const double hi = std::max(plottedrange_[0], plottedrange_[1]);
        // const_cast is needed because the map is keyed by non-const Widget pointers.
        const auto it = helper ? helper->axisplottermap.find(const_cast<Axis*>(this))
                               : std::map<Widget*, std::vector<Widget*>>::const_iterator();
        if (helper && it != helper->axisplottermap.cend()) {
            for (Widget* w : it->second) {
                PlotterInterface* p = PlotterInterface::of(w);
                if (!p) continue;
                QStringList texts_;
                std::vector<double> coords;
                if (!p->getAxisLabels(vertical ? QStringLiteral("vertical")
                                               : QStringLiteral("horizontal"),
                                      texts_, coords))
                    continue;
                const int n = std::min(texts_.size(), int(coords.size()));
                for (int i = 0; i < n; ++i) {
                    const double c = coords[std::size_t(i)];
                    if (std::isfinite(c) && c >= lo && c <= hi)
                        labels.emplace_back(graphToPlotter(c), texts_[i]);
                }
            }
        }
    } else {
        QString fmt = tl->value(QStringLiteral("format")).toStr();
        if (fmt.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) fmt = autoformat_;
        const double tscale = tl->value(QStringLiteral("scale")).toDouble();
        const QLocale locale = document ? document->locale : QLocale::c();
        for (double v : majorticks_)
            labels.emplace_back(graphToPlotter(v), formatNumber(v * tscale, fmt, locale));
    }

    return labels;
}

// Only builds renderers and pens; draw() decides later which ones are painted. offset comes in as
// the distance already taken by ticks and leaves grown by the labels, so the axis label starts
// beyond them.
void Axis::drawTickLabels(PainterRoot& painter, PaintHelper& helper, const QRectF& outerbounds,
                          double& offset, std::vector<std::unique_ptr<Renderer>>& texts,
                          std::vector<QPen>& pens) {
    auto* tl = static_cast<setting::Text*>(group("TickLabels"));
    const PaintScale scale = painter.paintScale();
    const QFont font = tl->makeQFont(scale);
    const QFontMetricsF fm(font, painter.device());
    const double s = fm.leading() + fm.descent();
    const bool vertical = isVertical();

    int angle = rotateAngle(tl);
    // Without reflection a non-zero angle is turned the other way: rotate 45 becomes 315.
    if (!geom_.reflected && angle != 0) angle = 360 - angle;
    int halign = vertical ? 1 : 0, valign = vertical ? 0 : 1;
    if (geom_.reflected) {
        halign = -halign;
        valign = -valign;
    }
    double sign = vertical ? -1 : 1;
    if (geom_.reflected) sign = -sign;

    offset += distancePt(tl, "offset", scale);
    // sign is +1 for an unreflected horizontal axis, which moves down the page, and -1 for a
    // vertical one, which moves left. s adds a small gap made of the font's leading and descent.
    const double across = geom_.perp + sign * (offset + s);

    const auto labels = tickLabels(&helper);

    const bool haveouter = outerbounds.isValid();
    const TextContext ctx = makeTextContext(painter);
    const QPen pen = tl->makeQPen();
    double maxextent = 0;
    for (const auto& [pos, text] : labels) {
        if (!std::isfinite(pos)) continue;
        const double x = vertical ? across : pos, y = vertical ? pos : across;
        auto r = std::make_unique<Renderer>(painter, font, x, y, text, halign, valign, angle, false,
                                            ctx);
        // Only the along-axis direction is kept inside outerbounds; ±32767 leaves the other
        // direction free.
        if (haveouter) {
            if (vertical)
                r->ensureInBox(-32767, 32767, outerbounds.top(), outerbounds.bottom(), true);
            else
                r->ensureInBox(outerbounds.left(), outerbounds.right(), -32767, 32767, true);
        }
        const QRectF b = r->getBounds();
        maxextent = std::max(maxextent, vertical ? b.width() : b.height());
        texts.push_back(std::move(r));
        pens.push_back(pen);
    }
    // The axis label is placed past the widest label across the axis, plus two gaps.
    offset += 2 * s + maxextent;
}

// The label offset is added to offset even when there is no label text.
void Axis::drawAxisLabel(PainterRoot& painter, const QRectF& outerbounds, double& offset,
                         std::vector<std::unique_ptr<Renderer>>& texts, std::vector<QPen>& pens) {
    auto* lab = static_cast<setting::Text*>(group("Label"));
    const PaintScale scale = painter.paintScale();
    offset += distancePt(lab, "offset", scale);
    const QString text = settings->value(QStringLiteral("label")).toStr();
    if (text.isEmpty()) return;

    const QFont font = lab->makeQFont(scale);
    const QFontMetricsF fm(font, painter.device());
    const double s = fm.leading() + fm.descent();
    const bool vertical = isVertical();

    const QString position = lab->value(QStringLiteral("position")).toStr();
    const int along = position == QLatin1String("at-minimum")   ? -1
                      : position == QLatin1String("at-maximum") ? 1
                                                                : 0;
    int acrossalign = geom_.reflected ? -1 : 1;

    const int rotate = rotateAngle(lab);
    int angle;
    // Vertical: rotate 0 gives 270, or 90 when reflected. Horizontal: rotate 30 gives 330, or 30
    // when reflected.
    if (vertical) {
        angle = rotate + 270;
        if (geom_.reflected) angle = 360 - angle;
    } else {
        angle = geom_.reflected ? rotate : 360 - rotate;
    }
    // Brings the angle into 0..359. For example, vertical, reflected, rotate 180: 450, then 360 -
    // 450 = -90, which becomes 270.
    angle = ((angle % 360) + 360) % 360;

    double sign = vertical ? -1 : 1;
    if (geom_.reflected) sign = -sign;
    const double alongpos = along == 0    ? (geom_.parr1 + geom_.parr2) / 2
                            : along == -1 ? geom_.parr1
                                          : geom_.parr2;
    double acrosspos = geom_.perp + sign * (offset + s);

    const bool haveouter = outerbounds.isValid();
    // Applies only when the axis sits on its near edge unreflected, or on its far edge reflected.
    // The label then moves to that edge of outerbounds, and its alignment is flipped so that it
    // lies inside.
    if (haveouter && lab->value(QStringLiteral("atEdge")).toBool()) {
        const double o = settings->value(QStringLiteral("otherPosition")).toDouble();
        if (std::abs(o) < 0.0001 && !geom_.reflected) {
            acrosspos = vertical ? outerbounds.left() : outerbounds.bottom();
            acrossalign = -acrossalign;
        } else if (std::abs(o - 1) < 0.0001 && geom_.reflected) {
            acrosspos = vertical ? outerbounds.right() : outerbounds.top();
            acrossalign = -acrossalign;
        }
    }
    const int halign = vertical ? acrossalign : along;
    const int valign = vertical ? along : acrossalign;
    const double x = vertical ? acrosspos : alongpos, y = vertical ? alongpos : acrosspos;
    auto r = std::make_unique<Renderer>(painter, font, x, y, text, halign, valign, angle, true,
                                        makeTextContext(painter));
    if (haveouter)
        r->ensureInBox(outerbounds.left(), outerbounds.right(), outerbounds.top(),
                       outerbounds.bottom());
    // Put first, so in draw()'s overlap pass the axis label is placed before any tick label.
    texts.insert(texts.begin(), std::move(r));
    pens.insert(pens.begin(), lab->makeQPen());
}

// Location is updated even when the axis is hidden. parentr is always returned unchanged.
QRectF Axis::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    updateAxisLocation(parentr);
    if (isHidden()) return parentr;
    computePlottedRange();

    PainterScope painter(helper.painter(this, parentr));
    ControlAxisLineInfo info{this, !isVertical(), geom_.parr1, geom_.parr2, geom_.perp, parentr};
    // Registers the line so that drags on it come back through updateControlItem.
    helper.setControlGraph(this, {std::make_shared<ControlAxisLine>(info)});

    const PaintScale scale = painter->paintScale();
    double offset = drawLineAndTicks(*painter, scale);

    // text is left out at an edge packed against its neighbour
    bool suppress = false;
    // An axis at either edge (otherPosition below 0.01 or above 0.99) whose bounds come within one
    // label-font height of the same edge of outerbounds gets no tick labels and no axis label.
    if (outerbounds.isValid()) {
        auto* lab = static_cast<setting::Text*>(group("Label"));
        const double height = QFontMetricsF(lab->makeQFont(scale), painter->device()).height();
        const double o = settings->value(QStringLiteral("otherPosition")).toDouble();
        const QRectF& b = parentr;
        if (isVertical())
            suppress = (o < 0.01 && std::abs(b.left() - outerbounds.left()) < height) ||
                       (o > 0.99 && std::abs(b.right() - outerbounds.right()) < height);
        else
            suppress = (o < 0.01 && std::abs(b.bottom() - outerbounds.bottom()) < height) ||
                       (o > 0.99 && std::abs(b.top() - outerbounds.top()) < height);
    }

    std::vector<std::unique_ptr<Renderer>> texts;
    std::vector<QPen> pens;
    if (!suppress) {
        if (!group("TickLabels")->value(QStringLiteral("hide")).toBool())
            drawTickLabels(*painter, helper, outerbounds, offset, texts, pens);
        if (!group("Label")->value(QStringLiteral("hide")).toBool())
            drawAxisLabel(*painter, outerbounds, offset, texts, pens);
    }

    // Texts are painted in order, and any whose tight bounds overlap one already painted is
    // skipped.
    RectangleOverlapTester placed;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const RotatedRectangle rr = texts[i]->getTightBounds();
        if (placed.willOverlap(rr)) continue;
        painter->setPen(pens[i]);
        texts[i]->render();
        placed.addRect(rr);
    }
    return parentr;
}

// Called for both passes and draws only in the pass chosen by the major grid's onTop. The layer
// passed to helper.painter is -1 on top and -2 underneath. Drawing is clipped to bounds.
void Axis::drawGrid(const QRectF& bounds, PaintHelper& helper, const QRectF& outerbounds,
                    bool ontop) {
    (void)outerbounds;
    if (isHidden()) return;
    auto* major = static_cast<setting::Line*>(group("GridLines"));
    auto* minor = static_cast<setting::Line*>(group("MinorGridLines"));
    const bool majorhide = major->value(QStringLiteral("hide")).toBool();
    const bool minorhide = minor->value(QStringLiteral("hide")).toBool();
    if (majorhide && minorhide) return;
    if (major->value(QStringLiteral("onTop")).toBool() != ontop) return;

    PainterScope painter(helper.painter(this, bounds, bounds, ontop ? -1 : -2));
    updateAxisLocation(bounds);
    computePlottedRange();
    painter->setClipRect(bounds);

    // lines on the border of a graph that draws its border are left to it
    bool skipedges = false;
    // If the parent is a graph with a visible Border, lines within 0.001 of the first or last edge
    // along the axis are left out.
    if (parent && parent->type().isSubtypeOf(QStringLiteral("graph"))) {
        if (auto* border = parent->settings->find(QStringLiteral("Border")))
            skipedges = !static_cast<Settings*>(border)->value(QStringLiteral("hide")).toBool();
    }
    const bool vertical = isVertical();
    const double e1 = vertical ? bounds.top() : bounds.left();
    const double e2 = vertical ? bounds.bottom() : bounds.right();
    const PaintScale scale = painter->paintScale();
    const auto grid = [&](setting::Line* g, const std::vector<double>& vals) {
        painter->setPen(g->makeQPen(scale));
        QVector<QLineF> lines;
        for (double v : vals) {
            const double p = graphToPlotter(v);
            if (!std::isfinite(p)) continue;
            if (skipedges && (std::abs(p - e1) < 0.001 || std::abs(p - e2) < 0.001)) continue;
            lines.push_back(vertical ? QLineF(geom_.perp1, p, geom_.perp2, p)
                                     : QLineF(p, geom_.perp1, p, geom_.perp2));
        }
        painter->drawLines(lines);
    };
    // Minor lines go first, so major lines are drawn over them.
    if (!minorhide) grid(minor, minorticks_);
    if (!majorhide) grid(major, majorticks_);
}

// Draws only when at most one visible axis in allaxes has this direction; this axis counts if it
// is in the list. Only the line and ticks are drawn, at the opposite edge.
void Axis::drawAutoMirror(const QRectF& bounds, PaintHelper& helper, const QRectF& outerbounds,
                          const std::vector<Axis*>& allaxes) {
    (void)outerbounds;
    if (isHidden() || !settings->value(QStringLiteral("autoMirror")).toBool()) return;
    const bool vertical = isVertical();
    int same = 0;
    for (Axis* a : allaxes)
        if (a && a->isVertical() == vertical && !a->isHidden()) ++same;
    if (same > 1) return;

    computePlottedRange();
    PainterScope painter(helper.painter(this, bounds, std::nullopt, -1));
    const double o = settings->value(QStringLiteral("otherPosition")).toDouble();
    updateAxisLocation(bounds, o < 0.5 ? 1.0 : 0.0);
    drawLineAndTicks(*painter, painter->paintScale());
    // Restores the real location, so later conversions and drawing use it instead of the mirror's.
    updateAxisLocation(bounds);
}

// ------------------------------------------------------ interactive edits

double Axis::round2delt(double v, double w) {
    if (!std::isfinite(v) || !std::isfinite(w)) return v;
    // The nudge upward makes a value stored just below a short decimal, such as 0.3, print as
    // 0.3000… and not 0.2999….
    const double a = std::nextafter(std::abs(v), HUGE_VAL);
    const double b = std::nextafter(std::abs(w), HUGE_VAL);
    const double top = std::max(a, b);
    const int p = top > 0 ? int(std::floor(std::log10(top))) : 0;
    // both written with the same places, from 10^p down
    const int decimals = std::clamp(17 - p, 0, 340);
    QString sa = QString::number(a, 'f', decimals), sb = QString::number(b, 'f', decimals);
    const auto intDigits = [](const QString& t) {
        const int dot = t.indexOf(QLatin1Char('.'));
        return dot < 0 ? t.size() : dot;
    };
    // Zero-padding the shorter integer part lines the digits up, so index i has the same power of
    // ten in both strings.
    const int width = std::max(intDigits(sa), intDigits(sb));
    sa = QString(width - intDigits(sa), QLatin1Char('0')) + sa;
    sb = QString(width - intDigits(sb), QLatin1Char('0')) + sb;
    int place = width - 1; // power of ten of the current digit
    bool differs = false;
    const double pixel = std::abs(a - b);
    for (int i = 0; i < std::min(sa.size(), sb.size()); ++i) {
        if (sa[i] == QLatin1Char('.')) continue;
        // Once a difference is found it stays set, so every later digit is tried as a cut point. A
        // difference is counted only at a place value smaller than |v|.
        differs = differs || (sa[i] != sb[i] && std::pow(10.0, place) < std::abs(v));
        if (differs) {
            QString cut = sa.left(i + 1);
            if (place > 0) cut += QString(place, QLatin1Char('0'));
            const double r = cut.toDouble();
            // where a carry makes the digits differ early (0.6995 next to
            // 0.7016), cutting there would move v by more than the pixel
            // it stands for: cut further down
            if (std::abs(r - std::abs(v)) <= pixel) return v < 0 ? -r : r;
        }
        --place;
    }
    return v;
}

// Checked in priority order: a reset of end 0 or 1 first, then a zoom, then a move.
void Axis::updateControlItem(const ControlAxisLine& item, const AxisControlChange& change) {
    if (change.reset == 0 || change.reset == 1)
        controlReset(change.reset);
    else if (change.zoomed)
        controlZoom(item.info.bounds, change.range1, change.range2);
    else if (change.moved)
        controlMove(item.info.bounds, change.parr1, change.parr2, change.perp);
}

// index 0 means the end at the low value as drawn. On an inverted range that is the "max" setting,
// so the index is flipped. The end is set back to "Auto" through an operation, which can be
// undone.
void Axis::controlReset(int index) {
    if (!document) return;
    const bool inverted = plottedrange_[0] > plottedrange_[1];
    if (inverted) index = 1 - index;
    const QString name = index == 0 ? QStringLiteral("min") : QStringLiteral("max");
    auto op = std::make_unique<OperationMultiple>(std::vector<std::unique_ptr<Operation>>{},
                                                  QStringLiteral("reset axis"));
    op->addOperation(std::make_unique<OperationSettingSet>(settings->setting(name), Value("Auto")));
    document->applyOperation(std::move(op));
}

void Axis::controlZoom(const QRectF& bounds, double newparr1, double newparr2) {
    if (!document) return;
    updateAxisLocation(bounds);
    computePlottedRange();
    const double step = newparr2 > newparr1 ? 1 : -1;
    // Each end is also converted one pixel inward, toward the other end, and that neighbour sets
    // the tolerance that round2delt may use.
    const double v1 = plotterToGraph(newparr1), w1 = plotterToGraph(newparr1 + step);
    const double v2 = plotterToGraph(newparr2), w2 = plotterToGraph(newparr2 - step);
    const double ends[2] = {round2delt(v1, w1), round2delt(v2, w2)};
    auto op = std::make_unique<OperationMultiple>(std::vector<std::unique_ptr<Operation>>{},
                                                  QStringLiteral("zoom axis"));
    const QString names[2] = {QStringLiteral("min"), QStringLiteral("max")};
    for (int i = 0; i < 2; ++i) {
        if (!std::isfinite(ends[i])) continue;
        Setting* s = settings->setting(names[i]);
        const Value old = s->get();
        // An end whose numeric value is already within a relative 1e-8 is skipped, and so is a
        // non-finite one. No operation is applied if nothing changed.
        if (old.isNumber() &&
            std::abs(old.toDouble() - ends[i]) <= 1e-8 * std::max(std::abs(ends[i]), 1e-300))
            continue;
        op->addOperation(std::make_unique<OperationSettingSet>(s, Value(ends[i])));
    }
    if (!op->operations().empty()) document->applyOperation(std::move(op));
}

// Reverses the formulas in updateAxisLocation. For example, a horizontal axis whose bounds start
// at x = 100 and are 400 wide, dragged so parr1 is at 200, gets lowerPosition 0.25.
void Axis::controlMove(const QRectF& bounds, double newparr1, double newparr2, double newperp) {
    if (!document) return;
    const bool vertical = isVertical();
    const double x1 = bounds.left(), y1 = bounds.top(), x2 = bounds.right(), y2 = bounds.bottom();
    const double dx = x2 - x1, dy = y2 - y1;
    double f1, f2, o;
    if (vertical) {
        f1 = (y2 - newparr1) / dy;
        f2 = (y2 - newparr2) / dy;
        o = (newperp - x1) / dx;
    } else {
        f1 = (newparr1 - x1) / dx;
        f2 = (newparr2 - x1) / dx;
        o = (y2 - newperp) / dy;
    }
    // Rounds to 0.001 of the absolute value, so a negative fraction becomes positive. Zero-width
    // bounds give values that are not finite, and the loop below skips them.
    const auto round3 = [](double f) { return std::round(std::abs(f) * 1000) / 1000; };
    f1 = round3(f1);
    f2 = round3(f2);
    if (f1 > f2) std::swap(f1, f2);
    o = round3(o);
    auto op = std::make_unique<OperationMultiple>(std::vector<std::unique_ptr<Operation>>{},
                                                  QStringLiteral("adjust axis"));
    const std::pair<const char*, double> vals[3] = {
        {"lowerPosition", f1}, {"upperPosition", f2}, {"otherPosition", o}};
    for (const auto& [n, v] : vals) {
        if (!std::isfinite(v)) continue;
        Setting* s = settings->setting(QLatin1String(n));
        // Only settings whose value would change are written, so a drag that ends where it started
        // produces no operation.
        if (s->get().toDouble() == v) continue;
        op->addOperation(std::make_unique<OperationSettingSet>(s, Value(v)));
    }
    if (!op->operations().empty()) document->applyOperation(std::move(op));
}
