/*
 * Defines the function plotter: its settings and type, evaluation of its expression, its axis
 * range contribution, and its drawing and point picking. The variable setting decides which axis
 * supplies the samples and which takes the computed values. calcFunctionPoints() is the shared
 * path. It spaces positions evenly across the plot box, converts them to data values on the
 * variable axis, drops those outside min/max, evaluates them through evaluateOn(), and maps the
 * results back to plotter coordinates for dataDraw(), pickPoint() and pickIndex(). evaluateOn()
 * remembers the last expression that failed to compile, and logError() stops the same message from
 * being logged twice in a row.
 */
#include "widgets/functionplotter.h"

#include "derived/functioneval.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/painthelper.h"
#include "helpers/qtloops.h"
#include "setting/preferences.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"

#include <algorithm>
#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// A reference to the "color" setting one level up, so line and fill colours follow the widget's
// master colour by default.
ReferencePtr masterColor() {
    return ReferencePtr(std::make_shared<Reference>(QStringLiteral("../color")));
}

// Painters take coordinates up to this size; points beyond end a piece.
constexpr double kMaxCoord = 32767;

// Gives nullopt for "Auto" or anything else that is not a number.
std::optional<double> boundValue(const Settings& s, const char* name) {
    const Value v = s.value(QLatin1String(name));
    if (!v.isNumber()) return std::nullopt;
    return v.toDouble();
}

ExtendedBrush fillBrush(Settings* g, const PaintScale& scale) {
    return static_cast<BrushExtended*>(g)->makeExtendedBrush(scale);
}

} // namespace

// Also the base of the fit widget's settings, which start by calling this through
// FunctionPlotter's type.
void FunctionPlotter::addSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    add<Str>(s, QStringLiteral("function"), "x", tr("Function expression"), tr("Function"));
    add<Choice>(s, QStringLiteral("variable"), QStringList{"x", "y"}, "x",
                tr("Variable the function is a function of"), tr("Variable"));
    add<setting::Color>(s, QStringLiteral("color"), "auto",
                        tr("Master color of the line and fills"), tr("Color"), true);
    // calcFunctionPoints clamps this value to the range 2 to 2^24.
    add<Int>(s, QStringLiteral("steps"), 50, tr("Number of steps to evaluate the function over"),
             tr("Steps"), true, false, 3);
    add<FloatOrAuto>(s, QStringLiteral("min"), "Auto",
                     tr("Minimum value at which to plot function"), tr("Min"));
    add<FloatOrAuto>(s, QStringLiteral("max"), "Auto",
                     tr("Maximum value at which to plot function"), tr("Max"));
    auto* line = static_cast<setting::Line*>(s.add(
        std::make_unique<setting::Line>(QStringLiteral("Line"), tr("Function line settings"),
                                        tr("Plot line"), QStringLiteral("settings_plotline"))));
    line->setting(QStringLiteral("color"))->newDefault(masterColor());
    s.add(std::make_unique<PlotterFill>(QStringLiteral("FillBelow"), tr("Fill below/left function"),
                                        tr("Fill below"),
                                        QStringLiteral("settings_plotfillbelow")));
    s.add(std::make_unique<PlotterFill>(QStringLiteral("FillAbove"),
                                        tr("Fill mode above/right function"), tr("Fill above"),
                                        QStringLiteral("settings_plotfillabove")));
}

// Only at level 1 and above do the fill colours also default to the master colour; below that they
// keep their own defaults.
void FunctionPlotter::addSettingsCompat(Settings& s, int level) {
    if (level < 1) return;
    for (const char* g : {"FillBelow", "FillAbove"})
        s.group(QLatin1String(g))->setting(QStringLiteral("color"))->newDefault(masterColor());
}

const WidgetType& FunctionPlotter::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("function", GenericPlotter::staticType(), true,
                                            "Plot a function", QStringList{"graph"});
        w.addSettings = &FunctionPlotter::addSettings;
        w.addSettingsCompatLevel = &FunctionPlotter::addSettingsCompat;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<FunctionPlotter>(p, n);
        };
        return w;
    }();
    return t;
}

FunctionPlotter::FunctionPlotter(Widget* parent_, const QString& name_)
    : FunctionPlotter(staticType(), parent_, name_) {}

// Lets a derived type such as Fit pass its own widget type while sharing this behaviour.
FunctionPlotter::FunctionPlotter(const WidgetType& type, Widget* parent_, const QString& name_)
    : GenericPlotter(type, parent_, name_) {}

FunctionPlotter::~FunctionPlotter() = default;

QString FunctionPlotter::userdescription() const {
    return QStringLiteral("%1 = %2").arg(settings->value(QStringLiteral("variable")).str(),
                                         settings->value(QStringLiteral("function")).str());
}

// Any value other than "x" counts as y.
bool FunctionPlotter::variableIsX() const {
    return settings->value(QStringLiteral("variable")).toStr() == QLatin1String("x");
}

// The dependent axis is widened by the function's values. requiresAxisRange asks for the variable
// axis's range first, because getRange samples that axis's plotted range.
std::vector<std::pair<QString, QString>> FunctionPlotter::affectsAxisRange() const {
    const QString dep =
        settings->value(variableIsX() ? QStringLiteral("yAxis") : QStringLiteral("xAxis")).toStr();
    return {{dep, QStringLiteral("both")}};
}

std::vector<std::pair<QString, QString>> FunctionPlotter::requiresAxisRange() const {
    const QString var =
        settings->value(variableIsX() ? QStringLiteral("xAxis") : QStringLiteral("yAxis")).toStr();
    return {{QStringLiteral("both"), var}};
}

// The key includes the function text, so the same message from a different expression is still
// logged. calcFunctionPoints clears lastError_ once finite values appear again.
void FunctionPlotter::logError(const QString& error) {
    const QString msg =
        tr("Error evaluating expression in function widget '%1': '%2'").arg(name, error);
    // the same message may come from another expression
    const QString key =
        settings->value(QStringLiteral("function")).toStr() + QLatin1Char('\n') + msg;
    if (key == lastError_) return;
    lastError_ = key;
    if (document) document->log(msg);
}

// Gives nullopt with no document, an empty expression, a compile failure or an evaluation failure,
// and fills error with the reason when one exists.
std::optional<std::vector<double>> FunctionPlotter::evaluateOn(const std::vector<double>& samples,
                                                               QString* error) const {
    const QString expr = settings->value(QStringLiteral("function")).toStr().trimmed();
    if (!document || expr.isEmpty()) return std::nullopt;
    const bool trusted = document->evaluate()->inSecureMode();
    // The failure is remembered together with the secure-mode flag, because a change of mode may
    // let the same expression compile.
    if (expr == badExpr_ && trusted == badTrusted_) {
        if (error) *error = badReason_;
        return std::nullopt;
    }
    FunctionEvaluator ev(document, expr);
    if (!ev.usable()) {
        badExpr_ = expr;
        badTrusted_ = trusted;
        badReason_ = ev.compileError();
        if (error) *error = badReason_;
        return std::nullopt;
    }
    // parameters() is virtual, so a Fit widget binds its fitted values here.
    const auto r = ev.evaluate(variableIsX() ? QStringLiteral("x") : QStringLiteral("y"), samples,
                               parameters());
    if (!r.ok) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return r.values;
}

void FunctionPlotter::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    if (depname != QLatin1String("both") || !axis) return;
    if (settings->value(QStringLiteral("function")).toStr().trimmed().isEmpty()) return;
    const bool isx = variableIsX();
    ::Axis* varaxis = lookupAxis(
        settings->value(isx ? QStringLiteral("xAxis") : QStringLiteral("yAxis")).toStr());
    if (!varaxis) return;
    AxisRange vr = varaxis->getPlottedRange();
    // The sampled span is the plotted range narrowed by min and max; an axis from 0 to 10 with min
    // = 2 gives 2 to 10.
    double lo = std::min(vr[0], vr[1]), hi = std::max(vr[0], vr[1]);
    if (const auto m = boundValue(*settings, "min")) lo = std::max(lo, *m);
    if (const auto m = boundValue(*settings, "max")) hi = std::min(hi, *m);
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return;
    // Log spacing is used only when lo > 0. For lo = 1 and hi = 100 the 21 samples grow by a
    // factor of 10^0.1, and i = 10 gives 10. The range therefore reflects these 21 samples only.
    const bool varlog = varaxis->plottedLog() && lo > 0;
    std::vector<double> samples(21);
    for (int i = 0; i <= 20; ++i)
        samples[std::size_t(i)] =
            varlog ? lo * std::pow(hi / lo, i / 20.0) : lo + (hi - lo) * (i / 20.0);
    const auto vals = evaluateOn(samples, nullptr);
    if (!vals) return;
    const bool deplog = axis->plottedLog();
    for (double v : *vals) {
        // Non-positive values are left out for a log dependent axis, which cannot show them.
        if (!std::isfinite(v) || (deplog && v <= 0)) continue;
        range[0] = std::min(range[0], v);
        range[1] = std::max(range[1], v);
    }
}

std::optional<FunctionPlotter::Points>
FunctionPlotter::calcFunctionPoints(::Axis* xaxis, ::Axis* yaxis, const QRectF& bounds) {
    // Needs a horizontal x axis and a vertical y axis.
    if (!xaxis || !yaxis || xaxis->isVertical() || !yaxis->isVertical()) return std::nullopt;
    const bool isx = variableIsX();
    ::Axis* varaxis = isx ? xaxis : yaxis;
    ::Axis* depaxis = isx ? yaxis : xaxis;
    const int steps = int(std::clamp<std::int64_t>(settings->value(QStringLiteral("steps")).toInt(),
                                                   2, std::int64_t(1) << 24));
    const double a = isx ? bounds.left() : bounds.top();
    const double b = isx ? bounds.right() : bounds.bottom();
    std::vector<double> pos(static_cast<std::size_t>(steps));
    // The ends are included: with steps = 3 between 0 and 100 the positions are 0, 50 and 100.
    // Mapping them through the axis makes the data samples log-spaced on a log axis.
    for (int i = 0; i < steps; ++i)
        pos[std::size_t(i)] = a + (b - a) * (double(i) / (steps - 1));
    std::vector<double> vals = varaxis->plotterToDataCoords(bounds, pos);
    const auto lo = boundValue(*settings, "min");
    const auto hi = boundValue(*settings, "max");
    // Samples outside min or max are removed; no sample is added exactly at a bound.
    if (lo || hi)
        vals.erase(std::remove_if(vals.begin(), vals.end(),
                                  [&](double v) { return (lo && v < *lo) || (hi && v > *hi); }),
                   vals.end());
    Points p;
    // Recomputed from the filtered values so the positions stay aligned with vals.
    std::vector<double> vpos = varaxis->dataToPlotterCoords(bounds, vals);
    QString error;
    // With no samples left, nothing is evaluated and no error is logged. The dependent arrays then
    // stay empty, which dataDraw reports as "Cannot evaluate".
    const auto dep = vals.empty() ? std::nullopt : evaluateOn(vals, &error);
    if (!error.isEmpty()) logError(error);
    std::vector<double> dpos;
    if (dep) {
        dpos = depaxis->dataToPlotterCoords(bounds, *dep);
        // a function undefined everywhere on the graph is most likely a
        // mistake worth telling once
        if (std::none_of(dep->begin(), dep->end(), [](double v) { return std::isfinite(v); }))
            logError(tr("the function has no finite values on the graph"));
        else
            lastError_.clear();
    }
    if (isx) {
        p.x = std::move(vals);
        p.px = std::move(vpos);
        if (dep) p.y = *dep, p.py = std::move(dpos);
    } else {
        p.y = std::move(vals);
        p.py = std::move(vpos);
        if (dep) p.x = *dep, p.px = std::move(dpos);
    }
    return p;
}

// A piece ends at any non-finite point, at a coordinate beyond ±32767, or at a jump of 75% or more
// of the box size, as across an asymptote. In a 400-wide box, a step of 300 or more in x breaks
// the curve. Pieces with fewer than two points are dropped.
std::vector<QPolygonF> FunctionPlotter::curvePieces(const std::vector<double>& px,
                                                    const std::vector<double>& py,
                                                    const QRectF& box) {
    std::vector<QPolygonF> pieces;
    QPolygonF cur;
    const auto flush = [&] {
        if (cur.size() >= 2) pieces.push_back(cur);
        cur.clear();
    };
    const double maxdx = 0.75 * box.width(), maxdy = 0.75 * box.height();
    const std::size_t n = std::min(px.size(), py.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double x = px[i], y = py[i];
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > kMaxCoord ||
            std::abs(y) > kMaxCoord) {
            flush();
            continue;
        }
        if (!cur.isEmpty()) {
            const QPointF& last = cur.back();
            if (std::abs(x - last.x()) >= maxdx || std::abs(y - last.y()) >= maxdy) flush();
        }
        cur << QPointF(x, y);
    }
    flush();
    return pieces;
}

void FunctionPlotter::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis,
                               const QRectF& posn, const QRectF& clip) {
    const QString expr = settings->value(QStringLiteral("function")).toStr();
    if (expr.trimmed().isEmpty()) return;
    const PaintScale pscale = painter.paintScale();
    const auto pts = calcFunctionPoints(xaxis, yaxis, posn);
    // Missing, empty or mismatched coordinates put an error message in the centre of the clip area
    // instead of a curve.
    if (!pts || pts->px.empty() || pts->py.empty() || pts->px.size() != pts->py.size()) {
        QFont font;
        font.setPixelSize(std::max(1, int(std::lround(20 * pscale.pixperpt))));
        painter.setFont(font);
        painter.setPen(settingdb().color(QStringLiteral("error")));
        painter.drawText(clip, Qt::AlignCenter, tr("Cannot evaluate '%1'").arg(expr));
        return;
    }
    const bool isx = variableIsX();

    // fills between the curve and an edge of the box, over its finite points
    QPolygonF curve;
    // The fills use every finite point, so they bridge the gaps where the line is split into
    // pieces.
    for (std::size_t i = 0; i < pts->px.size(); ++i)
        if (std::isfinite(pts->px[i]) && std::isfinite(pts->py[i]))
            curve << QPointF(pts->px[i], pts->py[i]);
    const char* fillnames[2] = {"FillBelow", "FillAbove"};
    for (int k = 0; k < 2; ++k) {
        Settings* fill = settings->group(QLatin1String(fillnames[k]));
        if (fill->value(QStringLiteral("hide")).toBool() || curve.size() < 2) continue;
        QPolygonF poly;
        if (isx) {
            const double edge = k == 0 ? posn.bottom() : posn.top();
            // The polygon drops from the first point to the box edge, follows the curve, and
            // returns to the edge below the last point. "Below" is posn.bottom(), the larger y on
            // the page.
            poly << QPointF(curve.front().x(), edge) << curve << QPointF(curve.back().x(), edge);
        } else {
            const double edge = k == 0 ? posn.left() : posn.right();
            poly << QPointF(edge, curve.front().y()) << curve << QPointF(edge, curve.back().y());
        }
        brushExtFillPolygon(painter, fillBrush(fill, pscale), &clip, poly);
    }

    auto* line = static_cast<setting::Line*>(settings->group(QStringLiteral("Line")));
    if (line->value(QStringLiteral("hide")).toBool()) return;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(line->makeQPenWHide(pscale));
    // The line is drawn after the fills so it sits on top of them.
    for (const QPolygonF& piece : curvePieces(pts->px, pts->py, posn))
        plotClippedPolyline(painter, clip, piece);
}

// The key symbol is a horizontal stroke at mid-height, drawn with the line pen; a hidden line
// draws nothing.
void FunctionPlotter::drawKeySymbol(int number, PainterRoot& painter, double x, double y,
                                    double width, double height) {
    (void)number;
    auto* line = static_cast<setting::Line*>(settings->group(QStringLiteral("Line")));
    if (line->value(QStringLiteral("hide")).toBool()) return;
    painter.setPen(line->makeQPenWHide(painter.paintScale()));
    const double yp = y + height / 2;
    painter.drawLine(QLineF(x, yp, x + width, yp));
}

// ---------------------------------------------------------------- picking

namespace {

// The labels name the dependent axis as a function of the variable axis, for example "y(x)". ivar
// holds the variable's data value at the sample.
PickInfo pickAt(FunctionPlotter& w, const FunctionPlotter::Points& p, std::size_t i, int sign) {
    PickInfo info;
    info.widget = &w;
    info.graphpos = QPointF(p.px[i], p.py[i]);
    const QString xn = w.settings->value(QStringLiteral("xAxis")).toStr();
    const QString yn = w.settings->value(QStringLiteral("yAxis")).toStr();
    const bool isx = w.variableIsX();
    info.labels = isx ? std::make_pair(xn, QStringLiteral("%1(%2)").arg(yn, xn))
                      : std::make_pair(QStringLiteral("%1(%2)").arg(xn, yn), yn);
    info.coords = std::make_pair(p.x[i], p.y[i]);
    info.index.ivar = isx ? p.x[i] : p.y[i];
    info.index.index = int(i);
    info.index.sign = sign;
    info.index.useindex = false;
    return info;
}

bool inside(const FunctionPlotter::Points& p, std::size_t i, const QRectF& b) {
    const double x = p.px[i], y = p.py[i];
    return std::isfinite(x) && std::isfinite(y) && x >= b.left() && x <= b.right() &&
           y >= b.top() && y <= b.bottom();
}

// +1 when the samples run rightwards on the page.
int sampleSign(const FunctionPlotter::Points& p, bool isx) {
    // For a y variable, +1 means the last sample is at or above the first on the page.
    if (p.px.size() < 2) return 1;
    return isx ? (p.px.back() >= p.px.front() ? 1 : -1) : (p.py.back() <= p.py.front() ? 1 : -1);
}

// All four arrays must match in length, so a failed evaluation, which leaves the dependent arrays
// empty, gives nothing to pick.
std::optional<FunctionPlotter::Points> pickPoints(FunctionPlotter& w, const QRectF& bounds) {
    if (w.isHidden()) return std::nullopt;
    const auto axes = w.fetchAxes();
    if (!axes) return std::nullopt;
    auto p = w.calcFunctionPoints(axes->first, axes->second, bounds);
    if (!p || p->px.empty() || p->px.size() != p->py.size() || p->x.size() != p->px.size() ||
        p->y.size() != p->px.size())
        return std::nullopt;
    return p;
}

} // namespace

// Distance is vertical, horizontal or Euclidean, as named by distance. If no sample lies inside
// the bounds, sample 0 is returned with an infinite distance.
std::optional<PickInfo> FunctionPlotter::pickPoint(double x0, double y0, const QRectF& bounds,
                                                   const QString& distance) {
    const auto p = pickPoints(*this, bounds);
    if (!p) return std::nullopt;
    const double inf = std::numeric_limits<double>::infinity();
    std::size_t best = 0;
    double bestdist = inf;
    for (std::size_t i = 0; i < p->px.size(); ++i) {
        if (!inside(*p, i, bounds)) continue;
        const double dx = p->px[i] - x0, dy = p->py[i] - y0;
        const double d = distance == QLatin1String("vertical")     ? std::abs(dy)
                         : distance == QLatin1String("horizontal") ? std::abs(dx)
                                                                   : std::hypot(dx, dy);
        if (d < bestdist) {
            bestdist = d;
            best = i;
        }
    }
    PickInfo info = pickAt(*this, *p, best, sampleSign(*p, variableIsX()));
    info.distance = bestdist;
    return info;
}

// The step is the direction times the stored sign, so "right" follows the page whichever way the
// samples run. Samples outside the bounds are skipped, and walking past either end gives an empty
// PickInfo. The index refers to the points as recomputed now.
PickInfo FunctionPlotter::pickIndex(const PickIndex& oldindex, const QString& direction,
                                    const QRectF& bounds) {
    const auto p = pickPoints(*this, bounds);
    if (!p || !oldindex.index) return PickInfo();
    const int step = (direction == QLatin1String("right") ? 1 : -1) * oldindex.sign;
    long i = long(*oldindex.index) + step;
    const long n = long(p->px.size());
    while (i >= 0 && i < n && !inside(*p, std::size_t(i), bounds))
        i += step;
    if (i < 0 || i >= n) return PickInfo();
    PickInfo info = pickAt(*this, *p, std::size_t(i), oldindex.sign);
    info.distance = 0;
    return info;
}
