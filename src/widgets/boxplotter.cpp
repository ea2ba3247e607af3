/*
 * Builds box plots: each box's statistics come either from one-dimensional datasets (when
 * "calculate" is on) or from six manual statistic datasets. boxStats yields one Stats per box, and
 * boxPositions places them at the "posn" values or at 1, 2, 3…. getRange, getAxisLabels and
 * dataDraw all go through these two calls, so the box count stays consistent between axis ranges,
 * labels and drawing. dataDraw turns positions and values into plotter coordinates and draws each
 * box's whiskers, filled box, median line, outliers and mean marker.
 */
#include "widgets/boxplotter.h"

#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/qtloops.h"
#include "utils/extendedfill.h"
#include "utils/markers.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The order matters: boxStats indexes the columns by position, so 0 is whiskermin, 1 whiskermax, 2
// boxmin, 3 boxmax, 4 mean and 5 median.
const char* const kManual[] = {"whiskermin", "whiskermax", "boxmin", "boxmax", "mean", "median"};

// Starts from the generic plotter settings and drops "key", so this widget has no key entry; the
// "calculate" switch ties the visibility of the two groups of statistic settings to its state.
void addBoxSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    s.remove(QStringLiteral("key"));
    const QStringList calcshown{"whiskermode", "values"};
    const QStringList manualshown{"mean", "median", "boxmin", "boxmax", "whiskermin", "whiskermax"};
    add<BoolSwitch>(s, QStringLiteral("calculate"), true, manualshown, calcshown,
                    tr("Calculate statistics from datasets rather than given manually"),
                    tr("Calculate"));
    add<Datasets>(s, QStringLiteral("values"), Value::tuple({Value("data")}),
                  tr("Datasets containing values to plot"), tr("Values"));
    add<Choice>(s, QStringLiteral("whiskermode"),
                QStringList{"min/max", "1.5IQR", "1 stddev", "9/91 percentile", "2/98 percentile"},
                "1.5IQR", tr("Whisker mode"), tr("Whisker mode"));
    for (const char* name : {"mean", "median", "boxmin", "boxmax", "whiskermin", "whiskermax"})
        add<DatasetExtended>(s, QString::fromLatin1(name), "",
                             tr("Dataset with manual statistic values"), QString::fromLatin1(name));
    add<DatasetExtended>(s, QStringLiteral("posn"), "",
                         tr("Dataset or list of values giving positions of boxes (optional)"),
                         tr("Positions"));
    add<DatasetOrStr>(s, QStringLiteral("labels"), "", tr("Dataset or string to label boxes"),
                      tr("Labels"));
    add<Choice>(s, QStringLiteral("direction"), QStringList{"horizontal", "vertical"}, "vertical",
                tr("Direction of box"), tr("Direction"));
    // The fraction of the spacing between neighbouring boxes that a box's width takes, limited to
    // 0–1.
    add<Float>(s, QStringLiteral("fillfraction"), 0.75,
               tr("Fraction of the space given to box to fill"), tr("Fill fraction"), true, false,
               0.0, 1.0);
    add<Marker>(s, QStringLiteral("outliersmarker"), "circle", tr("Marker for outliers"),
                tr("Outliers"), true);
    add<Marker>(s, QStringLiteral("meanmarker"), "linecross", tr("Marker for mean"), tr("Mean"),
                true);
    add<DistancePt>(s, QStringLiteral("markerSize"), "3pt", tr("Size of markers to plot"),
                    tr("Markers size"), true);
    auto* fill = static_cast<BrushExtended*>(
        s.add(std::make_unique<BrushExtended>(QStringLiteral("Fill"), tr("Box fill"),
                                              tr("Box fill"), QStringLiteral("settings_bgfill"))));
    fill->setting(QStringLiteral("color"))->newDefault(Value("background"));
    s.add(std::make_unique<Line>(QStringLiteral("Border"), tr("Box border"), tr("Box border"),
                                 QStringLiteral("settings_border")));
    s.add(std::make_unique<Line>(QStringLiteral("Whisker"), tr("Whisker line"), tr("Whisker line"),
                                 QStringLiteral("settings_whisker")));
    s.add(std::make_unique<Line>(QStringLiteral("MarkersLine"), tr("Markers border"),
                                 tr("Markers border"), QStringLiteral("settings_border")));
    s.add(std::make_unique<BoxPlotMarkerFillBrush>(QStringLiteral("MarkersFill"),
                                                   tr("Markers fill"), tr("Markers fill"),
                                                   QStringLiteral("settings_plotmarkerfill")));
}

// Collapses every failure into an empty vector: no document, an empty setting, getFloatArray
// returning nothing, or throwing. Callers use the length as the number of usable values, so any
// such failure yields zero boxes in manual mode.
std::vector<double> floatsOf(const Widget& w, const QString& name) {
    auto* s = static_cast<DatasetExtended*>(w.settings->setting(name));
    if (!w.document || s->isEmpty()) return {};
    try {
        return s->getFloatArray(*w.document).value_or(std::vector<double>());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

const WidgetType& BoxPlot::staticType() {
    // Built once, on first call; the lambda fills in the settings hook and the factory that
    // creates a BoxPlot.
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("boxplot", GenericPlotter::staticType(), true,
                                            "Plot box plots", QStringList{QStringLiteral("graph")});
        w.addSettings = addBoxSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<BoxPlot>(p, n);
        };
        return w;
    }();
    return t;
}

BoxPlot::BoxPlot(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_) {}

QString BoxPlot::userdescription() const {
    return QStringLiteral("values='%1', position='%2'")
        .arg(settings->value(QStringLiteral("values")).toStringList().join(QStringLiteral(", ")),
             settings->value(QStringLiteral("posn")).str());
}

bool BoxPlot::vertical() const {
    return settings->value(QStringLiteral("direction")).toStr() == QLatin1String("vertical");
}

// ---------------------------------------------------------------- statistics

double BoxPlot::percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return NaN;
    const double pos = p / 100 * double(sorted.size() - 1);
    const std::size_t i = std::min(std::size_t(pos), sorted.size() - 1);
    if (i + 1 >= sorted.size()) return sorted.back();
    const double frac = pos - double(i);
    return sorted[i] + (sorted[i + 1] - sorted[i]) * frac;
}

// Takes the values by copy, so it can filter and sort them without touching the dataset.
BoxPlot::Stats BoxPlot::computeStats(std::vector<double> values, const QString& whiskermode) {
    // Drops NaN and infinities before anything else, so they never affect the quartiles, mean or
    // outliers.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
        values.end());
    // With no finite values every statistic is NaN; dataDraw skips any box whose median is NaN.
    if (values.empty()) return {NaN, NaN, NaN, NaN, NaN, NaN, {}};
    std::sort(values.begin(), values.end());
    Stats s;
    s.median = percentile(values, 50);
    s.lower = percentile(values, 25);
    s.upper = percentile(values, 75);
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    if (whiskermode == QLatin1String("min/max")) {
        s.whiskerlow = values.front();
        s.whiskerhigh = values.back();
    } else if (whiskermode == QLatin1String("1 stddev")) {
        double var = 0;
        for (double v : values)
            var += (v - s.mean) * (v - s.mean);
        // Divides by n, not n-1 (population standard deviation). Example: {1,3} has mean 2 and
        // variance 2/2, giving sd 1 and whiskers at 1 and 3.
        const double sd = std::sqrt(var / double(values.size()));
        s.whiskerlow = s.mean - sd;
        s.whiskerhigh = s.mean + sd;
    } else if (whiskermode == QLatin1String("9/91 percentile")) {
        s.whiskerlow = percentile(values, 9);
        s.whiskerhigh = percentile(values, 91);
    } else if (whiskermode == QLatin1String("2/98 percentile")) {
        s.whiskerlow = percentile(values, 2);
        s.whiskerhigh = percentile(values, 98);
    } else {
        const double iqr = s.upper - s.lower;
        const double top = s.upper + 1.5 * iqr, bottom = s.lower - 1.5 * iqr;
        // with no spread no value lies below the top limit: the whisker
        // then stays at the quartile
        const auto hi = std::lower_bound(values.begin(), values.end(), top);
        s.whiskerhigh = hi == values.begin() ? s.upper : *(hi - 1);
        const auto lo = std::lower_bound(values.begin(), values.end(), bottom);
        s.whiskerlow = lo == values.end() ? s.lower : *lo;
    }
    // The values are sorted, so outliers come out in ascending order.
    for (double v : values)
        if (v < s.whiskerlow || v > s.whiskerhigh) s.outliers.push_back(v);
    return s;
}

std::vector<BoxPlot::Stats> BoxPlot::boxStats() const {
    std::vector<Stats> out;
    if (!document) return out;
    // In calculate mode a dataset that is not one-dimensional is skipped, so there can be fewer
    // boxes than listed datasets. If fetching the data throws, there are no boxes at all.
    if (settings->value(QStringLiteral("calculate")).toBool()) {
        std::vector<std::shared_ptr<DatasetBase>> dss;
        try {
            dss = static_cast<Datasets*>(settings->setting(QStringLiteral("values")))
                      ->getData(*document);
        } catch (const std::exception&) {
            return out;
        }
        const QString mode = settings->value(QStringLiteral("whiskermode")).toStr();
        for (const auto& ds : dss)
            if (const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get()))
                out.push_back(computeStats(d1->data().toVector(), mode));
        return out;
    }
    std::vector<std::vector<double>> cols;
    // Starts at the largest size_t so the first min() takes the first column's length.
    std::size_t n = std::numeric_limits<std::size_t>::max();
    for (const char* name : kManual) {
        cols.push_back(floatsOf(*this, QString::fromLatin1(name)));
        n = std::min(n, cols.back().size());
    }
    // A given position list also caps the box count, so every manual box has a position.
    if (!static_cast<DatasetExtended*>(settings->setting(QStringLiteral("posn")))->isEmpty())
        n = std::min(n, floatsOf(*this, QStringLiteral("posn")).size());
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({cols[5][i], cols[2][i], cols[3][i], cols[0][i], cols[1][i], cols[4][i], {}});
    return out;
}

// Given positions are returned in full, whatever nboxes is, so they may be longer or shorter than
// the box list. Otherwise three boxes sit at 1, 2 and 3.
std::vector<double> BoxPlot::boxPositions(std::size_t nboxes) const {
    if (!static_cast<DatasetExtended*>(settings->setting(QStringLiteral("posn")))->isEmpty())
        return floatsOf(*this, QStringLiteral("posn"));
    std::vector<double> p;
    for (std::size_t i = 0; i < nboxes; ++i)
        p.push_back(double(i + 1));
    return p;
}

// ---------------------------------------------------------------- axes

std::vector<std::pair<QString, QString>> BoxPlot::affectsAxisRange() const {
    // The sx and sy dependency names let getRange tell which axis it is widening.
    return {{settings->value(QStringLiteral("xAxis")).toStr(), QStringLiteral("sx")},
            {settings->value(QStringLiteral("yAxis")).toStr(), QStringLiteral("sy")}};
}

void BoxPlot::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    if (!document) return;
    // widen ignores non-finite values, and also non-positive ones when the axis is plotted
    // logarithmically.
    const bool log = axis && axis->plottedLog();
    const auto widen = [&](double v) {
        if (!std::isfinite(v) || (log && v <= 0)) return;
        range[0] = std::min(range[0], v);
        range[1] = std::max(range[1], v);
    };
    // With vertical boxes the sy axis holds values; with horizontal boxes the sx axis does.
    const bool valueaxis = (depname == QLatin1String("sy")) == vertical();
    if (!valueaxis) {
        // Each position gets half a unit of room either side, so default positions 1…3 span 0.5 to
        // 3.5.
        for (double p : boxPositions(boxStats().size())) {
            widen(p - 0.5);
            widen(p + 0.5);
        }
        return;
    }
    // In calculate mode the range covers every raw data value, outliers included, not just the
    // whiskers.
    if (settings->value(QStringLiteral("calculate")).toBool()) {
        for (const auto& ds : static_cast<Datasets*>(settings->setting(QStringLiteral("values")))
                                  ->getData(*document))
            if (const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get()))
                for (double v : d1->data())
                    widen(v);
        return;
    }
    std::vector<std::vector<double>> cols;
    for (const char* name : kManual) {
        // As in boxStats, one empty manual dataset means no boxes, so the range is left alone.
        if (static_cast<DatasetExtended*>(settings->setting(QString::fromLatin1(name)))->isEmpty())
            return;
        cols.push_back(floatsOf(*this, QString::fromLatin1(name)));
    }
    for (const auto& c : cols)
        for (double v : c)
            widen(v);
}

bool BoxPlot::getAxisLabels(const QString& direction, QStringList& labels,
                            std::vector<double>& coords) const {
    (void)direction;
    if (!document) return false;
    std::optional<QStringList> texts;
    try {
        texts = static_cast<DatasetOrStr*>(settings->setting(QStringLiteral("labels")))
                    ->getData(*document, true);
    } catch (const std::exception&) {
        return false;
    }
    const auto stats = boxStats();
    // No labels setting, or no boxes, means no labels; the coordinates are the box positions.
    if (!texts || stats.empty()) return false;
    labels = *texts;
    coords = boxPositions(stats.size());
    return true;
}

// ---------------------------------------------------------------- drawing

void BoxPlot::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis, const QRectF& posn,
                       const QRectF& clip) {
    const std::vector<Stats> stats = boxStats();
    if (stats.empty()) return;
    const bool vert = vertical();
    ::Axis* posaxis = vert ? xaxis : yaxis;
    ::Axis* valaxis = vert ? yaxis : xaxis;
    const std::vector<double> datapos = boxPositions(stats.size());
    const std::vector<double> plotpos = posaxis->dataToPlotterCoords(posn, datapos);

    // the spacing of the boxes that are shown decides their width
    const double lo = vert ? posn.left() : posn.top();
    const double hi = vert ? posn.right() : posn.bottom();
    std::vector<double> inside;
    for (double p : plotpos)
        if (std::isfinite(p) && p > lo && p < hi) inside.push_back(p);
    std::sort(inside.begin(), inside.end());
    // With fewer than two boxes shown, the spacing is half that extent. Otherwise it is the
    // smallest gap between sorted neighbours. Example: 100, 160 and 200 px give gaps 60 and 40, so
    // spacing 40 and, with fill fraction 0.75, width 30. Two boxes at the same position give width
    // 0.
    double spacing = (hi - lo) / 2;
    if (inside.size() >= 2) {
        spacing = std::numeric_limits<double>::infinity();
        for (std::size_t i = 1; i < inside.size(); ++i)
            spacing = std::min(spacing, inside[i] - inside[i - 1]);
    }
    const double width = spacing * settings->value(QStringLiteral("fillfraction")).toDouble();

    const PaintScale pscale = painter.paintScale();
    QPen whisker = static_cast<setting::Line*>(settings->group(QStringLiteral("Whisker")))
                       ->makeQPenWHide(pscale);
    // Flat caps end the whisker lines exactly at their end points, so the caps below are width/2
    // across.
    whisker.setCapStyle(Qt::FlatCap);
    const QPen border = static_cast<setting::Line*>(settings->group(QStringLiteral("Border")))
                            ->makeQPenWHide(pscale);
    const ExtendedBrush fill = static_cast<BrushExtended*>(settings->group(QStringLiteral("Fill")))
                                   ->makeExtendedBrush(pscale);
    const QPen markerpen =
        static_cast<setting::Line*>(settings->group(QStringLiteral("MarkersLine")))
            ->makeQPenWHide(pscale);
    const QBrush markerbrush =
        static_cast<setting::Brush*>(settings->group(QStringLiteral("MarkersFill")))
            ->makeQBrushWHide();
    const double msize =
        static_cast<Distance*>(settings->setting(QStringLiteral("markerSize")))->convert(pscale);
    const QString outliermarker = settings->value(QStringLiteral("outliersmarker")).toStr();
    const QString meanmarker = settings->value(QStringLiteral("meanmarker")).toStr();

    // Maps (position, value) to a point, swapping the coordinates for horizontal boxes.
    const auto point = [vert](double p, double v) { return vert ? QPointF(p, v) : QPointF(v, p); };
    const auto segment = [&](QPointF a, QPointF b) {
        plotClippedPolyline(painter, clip, QPolygonF(QVector<QPointF>{a, b}));
    };

    // Stops at the shorter of the statistics and positions, since a given position list can have
    // another length.
    for (std::size_t i = 0; i < std::min(stats.size(), plotpos.size()); ++i) {
        const Stats& s = stats[i];
        const double c = plotpos[i];
        if (!std::isfinite(s.median) || !std::isfinite(c)) continue;
        // Converts all six values in one call; afterwards pv[0..5] are the low whisker, high
        // whisker, lower and upper quartile, median and mean.
        const auto v = valaxis->dataToPlotterCoords(
            posn,
            std::vector<double>{s.whiskerlow, s.whiskerhigh, s.lower, s.upper, s.median, s.mean});
        std::vector<double> pv(v.size());
        // Clamps coordinates to ±32767 px so values far off the plot still give bounded geometry.
        // std::clamp returns NaN unchanged, so the isfinite checks below still see missing values.
        std::transform(v.begin(), v.end(), pv.begin(),
                       [](double x) { return std::clamp(x, -32767.0, 32767.0); });

        painter.setPen(whisker);
        painter.setBrush(Qt::NoBrush);
        // The stem and both caps are drawn only when both whisker ends are finite; each cap
        // reaches width/4 either side of the centre.
        if (std::isfinite(pv[0]) && std::isfinite(pv[1])) {
            segment(point(c, pv[0]), point(c, pv[1]));
            for (int k = 0; k < 2; ++k)
                segment(point(c - width / 4, pv[std::size_t(k)]),
                        point(c + width / 4, pv[std::size_t(k)]));
        }

        const QRectF box =
            QRectF(point(c - width / 2, pv[2]), point(c + width / 2, pv[3])).normalized();
        QPolygonF boxpoly(box);
        // The fill goes first, then the median line, and the border last so it lies on top of
        // both.
        brushExtFillPolygon(painter, fill, &clip, boxpoly);
        painter.setPen(whisker);
        segment(point(c - width / 2, pv[4]), point(c + width / 2, pv[4]));
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        plotClippedPolygon(painter, clip, boxpoly);

        painter.setPen(markerpen);
        painter.setBrush(markerbrush);
        // Only outliers whose point lies inside the clip rectangle are passed to plotMarkers.
        if (!s.outliers.empty()) {
            const auto ov = valaxis->dataToPlotterCoords(posn, s.outliers);
            std::vector<double> xs, ys;
            for (double o : ov) {
                const QPointF p = point(c, o);
                if (!clip.contains(p)) continue;
                xs.push_back(p.x());
                ys.push_back(p.y());
            }
            if (!xs.empty())
                plotMarkers(painter, Array1DView(xs.data(), int(xs.size())),
                            Array1DView(ys.data(), int(ys.size())), outliermarker, msize);
        }
        // The mean marker is drawn whenever the mean is finite; it is not checked against the clip
        // rectangle.
        if (std::isfinite(pv[5])) {
            const QPointF m = point(c, pv[5]);
            plotMarker(painter, m.x(), m.y(), meanmarker, msize);
        }
    }
}
