/*
 * Base classes for plotters. GenericPlotter draws against an x and a y axis. It finds both axes up
 * the widget tree and has them compute their plotted ranges. It then clips painting to the
 * rectangle they span, calls dataDraw, and draws its children. FreePlotter places items by xPos
 * and yPos, either as fractions of its bounds or as axis data. calcPosition maps these to plotter
 * coordinates, and calcPositionInverse maps dragged points back. The helpers for 2D datasets widen
 * axis ranges and pick colour ranges from data.
 */
#include "widgets/plotters.h"

#include "helpers/qtloops.h"

#include "datasets/dataset2d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "setting/settingtypes.h"
#include "utils/colors.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/graph.h"
#include "widgets/widgettypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

} // namespace

// ------------------------------------------------------------- generic

void GenericPlotter::addSettings(Settings& s) {
    // Base widget settings go in first, so subclasses that call this get the common settings too.
    Widget::baseType().addSettings(s);
    add<Str>(s, QStringLiteral("key"), "", tr("Description of the plotted data to appear in key"),
             tr("Key text"));
    add<setting::Axis>(s, QStringLiteral("xAxis"), "x", QStringLiteral("horizontal"),
                       tr("Name of X-axis to use"), tr("X axis"));
    add<setting::Axis>(s, QStringLiteral("yAxis"), "y", QStringLiteral("vertical"),
                       tr("Name of Y-axis to use"), tr("Y axis"));
}

const WidgetType& GenericPlotter::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("genericplotter", Widget::baseType(), false,
                                            "Generic plotter", QStringList{"graph"});
        // PlotterInterface::of returns an interface only for types with this flag set.
        w.isplotter = true;
        w.addSettings = &GenericPlotter::addSettings;
        return w;
    }();
    return t;
}

GenericPlotter::GenericPlotter(const WidgetType& type, Widget* parent_, const QString& name_)
    : Widget(type, parent_, name_) {}

QStringList GenericPlotter::getAxesNames() const {
    return {settings->value(QStringLiteral("xAxis")).toStr(),
            settings->value(QStringLiteral("yAxis")).toStr()};
}

::Axis* GenericPlotter::lookupAxis(const QString& axisname) const {
    // A widget without a parent has nowhere to search for axes.
    if (!parent) return nullptr;
    const auto found = findAxesUpwards(parent, {axisname}, true);
    const auto it = found.find(axisname);
    // A found widget that is not an Axis counts as no axis.
    return it == found.end() ? nullptr : dynamic_cast<::Axis*>(it->second);
}

std::optional<std::pair<::Axis*, ::Axis*>> GenericPlotter::fetchAxes() const {
    const QStringList names = getAxesNames();
    ::Axis* x = lookupAxis(names.value(0));
    ::Axis* y = lookupAxis(names.value(1));
    // Orientation is checked as well as existence. If xAxis names a vertical axis, nothing is
    // drawn.
    if (!x || !y || x->isVertical() || !y->isVertical()) return std::nullopt;
    return std::make_pair(x, y);
}

// This updates both axes' locations within bounds as a side effect. min and max keep the rectangle
// positive when an axis runs in reverse.
QRectF GenericPlotter::clipAxesBounds(::Axis* xaxis, ::Axis* yaxis, const QRectF& bounds) {
    xaxis->updateAxisLocation(bounds);
    yaxis->updateAxisLocation(bounds);
    const AxisGeometry& gx = xaxis->geometry();
    const AxisGeometry& gy = yaxis->geometry();
    return QRectF(QPointF(std::min(gx.parr1, gx.parr2), std::min(gy.parr1, gy.parr2)),
                  QPointF(std::max(gx.parr1, gx.parr2), std::max(gy.parr1, gy.parr2)));
}

int GenericPlotter::getNumberKeys() const {
    // A plotter has one key entry when its key text is set, and none when it is empty.
    return settings->value(QStringLiteral("key")).toStr().isEmpty() ? 0 : 1;
}

std::shared_ptr<Dataset2DBase> GenericPlotter::dataset2D(const QString& name) const {
    if (!document) return nullptr;
    // The setting is assumed to be a Dataset setting. A dataset that is not 2D gives null.
    const auto ds = static_cast<setting::Dataset*>(settings->setting(name))->getData(*document);
    return std::dynamic_pointer_cast<Dataset2DBase>(ds);
}

std::vector<std::pair<QString, QString>> GenericPlotter::axesOf2D() const {
    // The dependency names sx and sy tie the x and y axes to the dataset's x and y ranges in
    // extendBy2D.
    return {{settings->value(QStringLiteral("xAxis")).toStr(), QStringLiteral("sx")},
            {settings->value(QStringLiteral("yAxis")).toStr(), QStringLiteral("sy")}};
}

void GenericPlotter::extendBy2D(const Dataset2DBase* ds, const QString& depname,
                                AxisRange& range) {
    if (!ds) return;
    const auto [xr, yr] = ds->getDataRanges();
    // sx picks the x range; any other name picks the y range.
    const auto r = depname == QLatin1String("sx") ? xr : yr;
    // The range only ever widens, and non-finite ends are skipped: range [0,1] with data ends (-2,
    // NaN) becomes [-2,1].
    for (double v : {r.first, r.second})
        if (std::isfinite(v)) {
            range[0] = std::min(range[0], v);
            range[1] = std::max(range[1], v);
        }
}

// Without a dataset, or when no data min at or below the max comes back, auto ends fall back to 0
// and 1. Settings that are not auto always win: with min auto, max 10 and data from 2 to 5, the
// result is (2,10).
std::pair<double, double> GenericPlotter::minMaxOrData(const Dataset2DBase* ds) const {
    auto* mins = static_cast<setting::FloatOrAuto*>(settings->setting(QStringLiteral("min")));
    auto* maxs = static_cast<setting::FloatOrAuto*>(settings->setting(QStringLiteral("max")));
    double lo = 0, hi = 1;
    if ((mins->isAuto() || maxs->isAuto()) && ds) {
        const NDArray d = ds->data();
        const auto [dmin, dmax] = finiteMinMax(d.data(), d.size());
        if (dmin <= dmax) {
            lo = dmin;
            hi = dmax;
        }
    }
    if (!mins->isAuto()) lo = mins->get().toDouble();
    if (!maxs->isAuto()) hi = maxs->get().toDouble();
    return {lo, hi};
}

QString GenericPlotter::getKeyText(int number) const {
    (void)number;
    return settings->value(QStringLiteral("key")).toStr();
}

void GenericPlotter::setupAutoColor(PaintHelper& helper) {
    // The colour index is keyed by this plotter and 0, so one plotter draws in one automatic
    // colour.
    autoindex_ = helper.autoColorIndex({this, 0});
}

QString GenericPlotter::autoColor(int dataindex) const {
    (void)dataindex;
    // Without an assigned index, a document or a colour list, the plain foreground colour is used;
    // otherwise the list is read at index + 1.
    if (autoindex_ < 0 || !document || !document->colors()) return QStringLiteral("foreground");
    return document->colors()->getIndex(autoindex_ + 1);
}

QRectF GenericPlotter::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    // A plotter fills its parent's rectangle and does not shrink it.
    const QRectF bounds = parentr;
    if (isHidden()) return bounds;
    const auto axes = fetchAxes();
    if (!axes) return bounds;
    // Ranges are computed before clipAxesBounds and dataDraw, which need them.
    axes->first->computePlottedRange();
    axes->second->computePlottedRange();
    const QRectF clip = clipAxesBounds(axes->first, axes->second, bounds);
    {
        // The painter's scope ends before the children draw, so they do not inherit this clip.
        PainterScope painter(helper.painter(this, bounds, clip));
        dataDraw(*painter, axes->first, axes->second, bounds, clip);
    }
    for (const auto& c : childList())
        c->draw(bounds, helper, outerbounds);
    return bounds;
}

// ---------------------------------------------------------------- free

void FreePlotter::addSettings(Settings& s) {
    Widget::baseType().addSettings(s);
    // By default there is one position, at the centre (0.5, 0.5).
    add<DatasetExtended>(s, QStringLiteral("xPos"), Value::list({0.5}),
                         tr("List of fractional X coordinates or dataset"), tr("X positions"));
    add<DatasetExtended>(s, QStringLiteral("yPos"), Value::list({0.5}),
                         tr("List of fractional Y coordinates or dataset"), tr("Y positions"));
    add<Choice>(s, QStringLiteral("positioning"), QStringList{"axes", "relative"}, "relative",
                tr("Use axes or fractional position to place label"), tr("Position mode"));
    add<setting::Axis>(s, QStringLiteral("xAxis"), "x", QStringLiteral("horizontal"),
                       tr("Name of X-axis to use"), tr("X axis"));
    add<setting::Axis>(s, QStringLiteral("yAxis"), "y", QStringLiteral("vertical"),
                       tr("Name of Y-axis to use"), tr("Y axis"));
}

const WidgetType& FreePlotter::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("freeplotter", Widget::baseType(), false,
                                            "Free plotter", QStringList{"graph", "page"});
        w.addSettings = &FreePlotter::addSettings;
        return w;
    }();
    return t;
}

FreePlotter::FreePlotter(const WidgetType& type, Widget* parent_, const QString& name_)
    : Widget(type, parent_, name_) {}

std::optional<std::pair<::Axis*, ::Axis*>> FreePlotter::axes() const {
    if (!parent) return std::nullopt;
    const QString xn = settings->value(QStringLiteral("xAxis")).toStr();
    const QString yn = settings->value(QStringLiteral("yAxis")).toStr();
    const auto found = findAxesUpwards(parent, {xn, yn}, true);
    auto get = [&found](const QString& n) -> ::Axis* {
        const auto it = found.find(n);
        return it == found.end() ? nullptr : dynamic_cast<::Axis*>(it->second);
    };
    ::Axis* x = get(xn);
    ::Axis* y = get(yn);
    // If either axis is missing, there is no position in axes mode.
    if (!x || !y) return std::nullopt;
    return std::make_pair(x, y);
}

std::optional<std::pair<std::vector<double>, std::vector<double>>>
FreePlotter::calcPosition(const QRectF& bounds, const QString& xsetting,
                          const QString& ysetting) {
    if (!document) return std::nullopt;
    auto* xs = static_cast<DatasetExtended*>(settings->setting(xsetting));
    auto* ys = static_cast<DatasetExtended*>(settings->setting(ysetting));
    auto xv = xs->getFloatArray(*document);
    auto yv = ys->getFloatArray(*document);
    if (!xv || !yv) return std::nullopt;
    // In axes mode, the values are data coordinates converted by each axis; any other mode treats
    // them as fractions.
    if (settings->value(QStringLiteral("positioning")).toStr() == QLatin1String("axes")) {
        const auto ax = axes();
        if (!ax) return std::nullopt;
        return std::make_pair(ax->first->dataToPlotterCoords(bounds, *xv),
                              ax->second->dataToPlotterCoords(bounds, *yv));
    }
    // A fraction of 0 lands on the left edge and 1 on the right. Bounds with left 100 and width
    // 200 put 0.25 at 150.
    for (double& v : *xv)
        v = bounds.left() + bounds.width() * v;
    // Fractions count up from the bottom edge: 0 lands on the bottom and 1 on the top.
    for (double& v : *yv)
        v = bounds.bottom() - bounds.height() * v;
    return std::make_pair(std::move(*xv), std::move(*yv));
}

std::optional<std::pair<std::vector<double>, std::vector<double>>>
FreePlotter::calcPositionInverse(const QRectF& bounds, const std::vector<double>& x,
                                 const std::vector<double>& y) {
    // Unlike calcPosition, this does not need the document, since it only converts coordinates.
    if (settings->value(QStringLiteral("positioning")).toStr() == QLatin1String("axes")) {
        const auto ax = axes();
        if (!ax) return std::nullopt;
        return std::make_pair(ax->first->plotterToDataCoords(bounds, x),
                              ax->second->plotterToDataCoords(bounds, y));
    }
    // These invert the relative formulas above: x at bounds.left() gives 0, and y at bounds.top()
    // gives 1.
    std::vector<double> fx(x.size()), fy(y.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        fx[i] = (x[i] - bounds.left()) / bounds.width();
    for (std::size_t i = 0; i < y.size(); ++i)
        fy[i] = (y[i] - bounds.bottom()) / (bounds.top() - bounds.bottom());
    return std::make_pair(std::move(fx), std::move(fy));
}
