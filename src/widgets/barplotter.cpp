/*
 * Draws bar charts, one series per 1D dataset in "lengths", either side by side in groups, stacked
 * into one bar, or stacked as filled areas. Data flows from loadPositions and loadSeries into
 * prepare, which drops undrawable positions and measures the bar spacing; layoutBars and
 * stackedEnds then turn that into bar extents, which barRects and dataDraw map through the length
 * axis onto the page. getRange gives the automatic axis ranges for the position and length axes,
 * using the dependency names from affectsAxisRange. setupAutoColor fills the per-series colour
 * indices that seriesBrush and seriesPen read; before it runs they fall back to the series number.
 */
#include "widgets/barplotter.h"

#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/qtloops.h"
#include "utils/extendedfill.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// Coordinates handed to the painter stay within what it can draw.
double limited(double v) {
    // std::clamp returns NaN unchanged, so infinities become ±32767 here but NaN still has to be
    // caught by the isfinite checks after it.
    return std::clamp(v, -32767.0, 32767.0);
}

// Any other text, "grouped" included, gives the grouped mode.
BarPlotter::Mode modeOf(const QString& m) {
    if (m == QLatin1String("stacked")) return BarPlotter::Mode::Stacked;
    if (m == QLatin1String("stacked-area")) return BarPlotter::Mode::StackedArea;
    return BarPlotter::Mode::Grouped;
}

// Values with non-finite entries as 0, padded with 0 or cut to n.
std::vector<double> padded(const Column& c, std::size_t n) {
    // Example: column [1, NaN, 3] with n = 5 gives [1, 0, 3, 0, 0]; with n = 2 it gives [1, 0].
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < std::min(n, c.size()); ++i)
        out[i] = std::isfinite(c[i]) ? c[i] : 0.0;
    return out;
}

// Starts from the generic plotter settings and removes "key", because bars take one key text per
// dataset from "keys" instead.
void addBarSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    s.remove(QStringLiteral("key"));
    add<Datasets>(s, QStringLiteral("lengths"), Value::tuple({Value("y")}),
                  tr("Datasets containing lengths of bars"), tr("Lengths"));
    add<DatasetExtended>(s, QStringLiteral("posn"), "",
                         tr("Position of bars, dataset or expression (optional)"), tr("Positions"));
    add<Choice>(s, QStringLiteral("direction"), QStringList{"horizontal", "vertical"}, "vertical",
                tr("Direction of bars"), tr("Direction"));
    add<Choice>(s, QStringLiteral("mode"), QStringList{"grouped", "stacked", "stacked-area"},
                "grouped", tr("Show datasets grouped together or as a single bar"), tr("Mode"));
    add<Strings>(s, QStringLiteral("keys"), Value::tuple({Value("")}),
                 tr("Key text for each dataset"), tr("Key text"));
    add<DatasetOrStr>(s, QStringLiteral("labels"), "", tr("Dataset or string to label bars"),
                      tr("Labels"));
    add<Float>(s, QStringLiteral("barfill"), 0.75, tr("Filling fraction of bars (between 0 and 1)"),
               tr("Bar fill"), false, false, 0.0, 1.0);
    add<Float>(s, QStringLiteral("groupfill"), 0.9,
               tr("Filling fraction of groups of bars (between 0 and 1)"), tr("Group fill"), false,
               false, 0.0, 1.0);
    add<Choice>(s, QStringLiteral("errorstyle"), QStringList{"none", "bar", "barends"}, "bar",
                tr("Error bar style to show"), tr("Error style"), true);

    // seriesBrush reads the second item of each fill tuple as the colour, and seriesPen reads the
    // third item of each line tuple, so the tuple layouts of these defaults must keep those
    // positions.
    auto* fill =
        s.add(std::make_unique<Settings>(QStringLiteral("BarFill"), tr("Bar fill"), tr("Bar fill"),
                                         QStringLiteral("settings_bgfill")));
    add<FillSet>(*fill, QStringLiteral("fills"),
                 Value::list({Value::tuple({Value("solid"), Value("auto"), Value(false)})}),
                 tr("Fill styles for dataset bars"), tr("Fill styles"));
    auto* line =
        s.add(std::make_unique<Settings>(QStringLiteral("BarLine"), tr("Bar line"), tr("Bar line"),
                                         QStringLiteral("settings_border")));
    add<LineSet>(
        *line, QStringLiteral("lines"),
        Value::list({Value::tuple({Value("solid"), Value("0.5pt"), Value("black"), Value(false)})}),
        tr("Line styles for dataset bars"), tr("Line styles"));
    s.add(std::make_unique<ErrorBarLine>(QStringLiteral("ErrorBarLine"), tr("Error bar line"),
                                         tr("Error bar line"),
                                         QStringLiteral("settings_ploterrorline")));
}

} // namespace

const WidgetType& BarPlotter::staticType() {
    // Built once, on the first call; later calls return the same type.
    static const WidgetType t = [] {
        WidgetType w =
            widgetdecl::makeType("bar", GenericPlotter::staticType(), true, "Plot bar charts",
                                 QStringList{QStringLiteral("graph")});
        w.addSettings = addBarSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<BarPlotter>(p, n);
        };
        return w;
    }();
    return t;
}

BarPlotter::BarPlotter(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_) {}

QString BarPlotter::userdescription() const {
    return QStringLiteral("lengths='%1', position='%2'")
        .arg(settings->value(QStringLiteral("lengths")).toStringList().join(QStringLiteral(", ")),
             settings->value(QStringLiteral("posn")).str());
}

bool BarPlotter::posnGiven() const {
    // An empty "posn" means the bars stand at 1, 2, 3 … along the position axis.
    return !static_cast<DatasetExtended*>(settings->setting(QStringLiteral("posn")))->isEmpty();
}

bool BarPlotter::vertical() const {
    return settings->value(QStringLiteral("direction")).toStr() == QLatin1String("vertical");
}

// ---------------------------------------------------------------- layout

std::vector<std::vector<double>>
BarPlotter::stackedEnds(const std::vector<std::vector<double>>& lengths) {
    std::vector<std::vector<double>> ends;
    if (lengths.empty()) return ends;
    const std::size_t n = lengths.front().size();
    // Positive and negative lengths build separate stacks at each index, so a negative bar grows
    // down from zero instead of eating into the positive stack. Example: series [2], [-1], [3]
    // give ends 2, -1 and 5. Each series must be at least as long as the first; loadSeries pads
    // them all to one length.
    std::vector<double> pos(n, 0.0), neg(n, 0.0);
    for (const auto& series : lengths) {
        std::vector<double> e(n);
        for (std::size_t i = 0; i < n; ++i) {
            double& acc = series[i] >= 0 ? pos[i] : neg[i];
            acc += series[i];
            e[i] = acc;
        }
        ends.push_back(std::move(e));
    }
    return ends;
}

std::vector<BarPlotter::Bar> BarPlotter::layoutBars(Mode mode, const std::vector<double>& positions,
                                                    const std::vector<std::vector<double>>& lengths,
                                                    double spacing, double barfill,
                                                    double groupfill) {
    std::vector<Bar> bars;
    const int nseries = int(lengths.size());
    if (nseries == 0) return bars;
    if (mode == Mode::Grouped) {
        // Example: spacing 1, groupfill 0.9, barfill 0.75, three series: usable 0.9, step 0.3,
        // width 0.225; series 0 at position 5 spans 4.5875 to 4.8125.
        const double usable = spacing * groupfill;
        const double step = usable / nseries;
        const double width = step * barfill;
        for (int s = 0; s < nseries; ++s)
            for (std::size_t i = 0; i < positions.size(); ++i) {
                const double p1 = positions[i] - usable / 2 + step * s + (step - width) / 2;
                // Every bar runs from 0 to its length, and lengths[s] must have an entry for each
                // position.
                bars.push_back({s, int(i), p1, p1 + width, 0.0, lengths[std::size_t(s)][i]});
            }
        return bars;
    }
    // the last series first, so that each shows between the end before it
    // and its own
    const double width = spacing * barfill;
    const auto ends = stackedEnds(lengths);
    // Each stacked bar also starts at 0 and ends at its cumulative end.
    for (int s = nseries - 1; s >= 0; --s)
        for (std::size_t i = 0; i < positions.size(); ++i)
            bars.push_back({s, int(i), positions[i] - width / 2, positions[i] + width / 2, 0.0,
                            ends[std::size_t(s)][i]});
    return bars;
}

// ---------------------------------------------------------------- data

std::vector<double> BarPlotter::loadPositions() const {
    // No document, an empty setting, no value and an evaluation error all give an empty list, so
    // callers use posnGiven to tell a missing setting from an empty result.
    if (!document) return {};
    auto* s = static_cast<DatasetExtended*>(settings->setting(QStringLiteral("posn")));
    if (s->isEmpty()) return {};
    try {
        return s->getFloatArray(*document).value_or(std::vector<double>());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<BarPlotter::Series> BarPlotter::loadSeries(int n) const {
    std::vector<Series> out;
    // Each Series holds values plus lo and hi error limits, which stay empty when the dataset has
    // no errors.
    if (!document) return out;
    std::vector<std::shared_ptr<DatasetBase>> dss;
    try {
        dss = static_cast<Datasets*>(settings->setting(QStringLiteral("lengths")))
                  ->getData(*document);
    } catch (const std::exception&) {
        return out;
    }
    std::vector<const Dataset1DBase*> d1s;
    std::size_t longest = 0;
    // Datasets that are not 1D are left out, so series numbers count only the 1D datasets.
    for (const auto& ds : dss)
        if (const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get())) {
            d1s.push_back(d1);
            longest = std::max(longest, d1->length());
        }
    // A negative n pads every series to the longest dataset; prepare passes the number of given
    // positions so values and positions line up.
    const std::size_t len = n < 0 ? longest : std::size_t(n);
    for (const auto* d1 : d1s) {
        Series s;
        s.values = padded(d1->data(), len);
        const Column serr = d1->serr(), nerr = d1->nerr(), perr = d1->perr();
        // A symmetric error takes precedence. Otherwise nerr and perr are signed offsets added to
        // the value, and a missing side leaves its limit at the value. Example: value 5, nerr -1,
        // no perr gives lo 4 and hi 5.
        if (serr) {
            const auto e = padded(serr, len);
            s.lo.resize(len);
            s.hi.resize(len);
            for (std::size_t i = 0; i < len; ++i) {
                s.lo[i] = s.values[i] - e[i];
                s.hi[i] = s.values[i] + e[i];
            }
        } else if (nerr || perr) {
            const auto ne = padded(nerr, len), pe = padded(perr, len);
            s.lo.resize(len);
            s.hi.resize(len);
            for (std::size_t i = 0; i < len; ++i) {
                s.lo[i] = s.values[i] + (nerr ? ne[i] : 0.0);
                s.hi[i] = s.values[i] + (perr ? pe[i] : 0.0);
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// ---------------------------------------------------------------- axes

std::vector<std::pair<QString, QString>> BarPlotter::affectsAxisRange() const {
    // The names "sx" and "sy" return to getRange as depname, telling it which of the two axes it
    // is widening.
    return {{settings->value(QStringLiteral("xAxis")).toStr(), QStringLiteral("sx")},
            {settings->value(QStringLiteral("yAxis")).toStr(), QStringLiteral("sy")}};
}

void BarPlotter::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    // True when the axis runs along the bars: "sy" for vertical bars or "sx" for horizontal ones.
    const bool lengthaxis = (depname == QLatin1String("sy")) == vertical();
    const bool log = axis && axis->plottedLog();
    const auto widen = [&](double v) {
        // Values that cannot be shown are skipped: non-finite ones, and zero or negative ones on a
        // log axis.
        if (!std::isfinite(v) || (log && v <= 0)) return;
        range[0] = std::min(range[0], v);
        range[1] = std::max(range[1], v);
    };
    if (!lengthaxis) {
        if (posnGiven()) {
            for (double p : loadPositions())
                widen(p);
        } else if (const auto series = loadSeries();
                   !series.empty() && !series.front().values.empty()) {
            // Bars at 1..n get half a step of margin each side; four bars give 0.5 to 4.5.
            widen(0.5);
            widen(double(series.front().values.size()) + 0.5);
        }
        return;
    }
    const auto series = loadSeries();
    if (modeOf(settings->value(QStringLiteral("mode")).toStr()) == Mode::Grouped) {
        // Grouped bars widen the range by each value and error limit only.
        for (const auto& s : series)
            for (const auto* v : {&s.values, &s.lo, &s.hi})
                for (double x : *v)
                    widen(x);
        return;
    }
    std::vector<std::vector<double>> lengths;
    for (const auto& s : series)
        lengths.push_back(s.values);
    // Stacked bars always reach zero, so the range includes it along with every cumulative end;
    // error limits are not counted here.
    widen(0.0);
    for (const auto& e : stackedEnds(lengths))
        for (double x : e)
            widen(x);
}

bool BarPlotter::getAxisLabels(const QString& direction, QStringList& labels,
                               std::vector<double>& coords) const {
    if (!document) return false;
    // the labels sit along the axis across the bars
    if ((direction == QLatin1String("horizontal")) != vertical()) return false;
    std::optional<QStringList> texts;
    try {
        texts = static_cast<DatasetOrStr*>(settings->setting(QStringLiteral("labels")))
                    ->getData(*document, true);
    } catch (const std::exception&) {
        return false;
    }
    if (!texts) return false;
    coords = loadPositions();
    if (coords.empty()) {
        // When a position setting is given but yields nothing, there is nowhere to put labels.
        if (posnGiven()) return false;
        const auto series = loadSeries();
        const std::size_t n = series.empty() ? 0 : series.front().values.size();
        for (std::size_t i = 0; i < n; ++i)
            coords.push_back(double(i + 1));
    }
    labels = *texts;
    return true;
}

// ---------------------------------------------------------------- styles

void BarPlotter::setupAutoColor(PaintHelper& helper) {
    GenericPlotter::setupAutoColor(helper);
    autoindices_.clear();
    // One index per name in "lengths", each keyed by this plotter and the series number.
    const int n = int(settings->value(QStringLiteral("lengths")).toStringList().size());
    for (int i = 0; i < n; ++i)
        autoindices_.push_back(helper.autoColorIndex({this, i}));
}

ExtendedBrush BarPlotter::seriesBrush(PainterRoot& painter, int series) const {
    auto* fs = static_cast<FillSet*>(
        settings->group(QStringLiteral("BarFill"))->setting(QStringLiteral("fills")));
    // Fill entries repeat cyclically over the series; an "auto" colour is replaced by the
    // document's automatic colour for that series.
    ExtendedBrush b = fs->returnBrushExtended(painter.paintScale(), series);
    const auto& entries = fs->get().items();
    if (!entries.empty() &&
        entries[std::size_t(series) % entries.size()].items()[1].str() == QLatin1String("auto")) {
        const int idx =
            series < int(autoindices_.size()) ? autoindices_[std::size_t(series)] : series;
        b.color = painter.docColor(painter.docColorAuto(idx));
    }
    return b;
}

QPen BarPlotter::seriesPen(PainterRoot& painter, int series) const {
    auto* ls = static_cast<LineSet*>(
        settings->group(QStringLiteral("BarLine"))->setting(QStringLiteral("lines")));
    QPen pen = ls->makePen(painter.paintScale(), series);
    const auto& entries = ls->get().items();
    // A hidden pen keeps its style, and only an "auto" line colour is replaced.
    if (!entries.empty() && pen.style() != Qt::NoPen &&
        entries[std::size_t(series) % entries.size()].items()[2].str() == QLatin1String("auto")) {
        const int idx =
            series < int(autoindices_.size()) ? autoindices_[std::size_t(series)] : series;
        pen.setColor(painter.docColor(painter.docColorAuto(idx)));
    }
    return pen;
}

// ---------------------------------------------------------------- keys

int BarPlotter::getNumberKeys() const {
    // Only non-empty key texts count, and never more of them than there are entries in "lengths".
    int texts = 0;
    for (const QString& k : settings->value(QStringLiteral("keys")).toStringList())
        if (!k.isEmpty()) ++texts;
    const int series = int(settings->value(QStringLiteral("lengths")).toStringList().size());
    return std::min(texts, series);
}

QString BarPlotter::getKeyText(int number) const {
    QStringList texts;
    for (const QString& k : settings->value(QStringLiteral("keys")).toStringList())
        if (!k.isEmpty()) texts << k;
    // The number picks among the non-empty texts only; an index past the end gives an empty
    // string.
    return texts.value(number);
}

void BarPlotter::drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                               double height) {
    QPainterPath path;
    // The swatch covers the width and the band from 10% to 80% of the height.
    path.addRect(QRectF(QPointF(x, y + 0.1 * height), QPointF(x + width, y + 0.8 * height)));
    const QPen pen = seriesPen(painter, number);
    brushExtFillPath(painter, seriesBrush(painter, number), path, false, &pen);
}

// ---------------------------------------------------------------- drawing

BarPlotter::Prepared BarPlotter::prepare(::Axis* posaxis, const QRectF& posn) const {
    Prepared p;
    if (!document) return p;
    std::vector<double> datapos = loadPositions();
    const bool given = posnGiven();
    // Given positions fix the series length, padding or cutting values to match; otherwise the
    // longest dataset decides and positions 1..n are made for it.
    p.series = loadSeries(given ? int(datapos.size()) : -1);
    if (p.series.empty()) return p;
    if (!given)
        for (std::size_t i = 0; i < p.series.front().values.size(); ++i)
            datapos.push_back(double(i + 1));

    // positions that cannot be drawn go with their values
    const std::vector<double> plotpos = posaxis->dataToPlotterCoords(posn, datapos);
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < plotpos.size(); ++i)
        if (std::isfinite(plotpos[i])) keep.push_back(i);
    const auto pick = [&keep](const std::vector<double>& v) {
        std::vector<double> out;
        // Empty error vectors stay empty, which later tells dataDraw to skip error bars for that
        // series.
        if (v.empty()) return out;
        for (std::size_t i : keep)
            out.push_back(v[i]);
        return out;
    };
    p.positions = pick(plotpos);
    for (Series& s : p.series) {
        s.values = pick(s.values);
        s.lo = pick(s.lo);
        s.hi = pick(s.hi);
        p.lengths.push_back(s.values);
    }

    // The spacing is the smallest positive gap between sorted plotter positions; positions 100,
    // 130 and 190 give 30. With one bar, or all at one place, it is the plot's full width or
    // height along the positions.
    std::vector<double> sorted = p.positions;
    std::sort(sorted.begin(), sorted.end());
    p.spacing = vertical() ? posn.width() : posn.height();
    bool found = false;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double d = sorted[i] - sorted[i - 1];
        if (d > 0 && (!found || d < p.spacing)) {
            p.spacing = d;
            found = true;
        }
    }
    return p;
}

std::vector<std::pair<int, QRectF>> BarPlotter::barRects(::Axis* xaxis, ::Axis* yaxis,
                                                         const QRectF& posn) const {
    std::vector<std::pair<int, QRectF>> out;
    const bool vert = vertical();
    ::Axis* lenaxis = vert ? yaxis : xaxis;
    const Prepared p = prepare(vert ? xaxis : yaxis, posn);
    // barRects runs prepare itself, so the data are loaded again for each call.
    if (p.positions.empty() || p.series.empty()) return out;
    const auto bars =
        layoutBars(modeOf(settings->value(QStringLiteral("mode")).toStr()), p.positions, p.lengths,
                   p.spacing, settings->value(QStringLiteral("barfill")).toDouble(),
                   settings->value(QStringLiteral("groupfill")).toDouble());
    for (const Bar& b : bars) {
        // Start and end are mapped together; normalized() below orders the corners, since negative
        // bars and reversed axes put the end before the start.
        const auto l = lenaxis->dataToPlotterCoords(posn, std::vector<double>{b.start, b.end});
        const double l1 = limited(l[0]), l2 = limited(l[1]);
        if (!std::isfinite(l1) || !std::isfinite(l2)) continue;
        const QRectF r = vert ? QRectF(QPointF(b.pos1, l1), QPointF(b.pos2, l2))
                              : QRectF(QPointF(l1, b.pos1), QPointF(l2, b.pos2));
        out.emplace_back(b.series, r.normalized());
    }
    return out;
}

void BarPlotter::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis, const QRectF& posn,
                          const QRectF& clip) {
    if (!document) return;
    const bool vert = vertical();
    ::Axis* lenaxis = vert ? yaxis : xaxis;
    Prepared prep = prepare(vert ? xaxis : yaxis, posn);
    if (prep.positions.empty() || prep.series.empty()) return;
    const std::vector<double>& positions = prep.positions;
    const std::vector<Series>& series = prep.series;
    const std::vector<std::vector<double>>& lengths = prep.lengths;
    const double spacing = prep.spacing;

    const Mode mode = modeOf(settings->value(QStringLiteral("mode")).toStr());
    const double barfill = settings->value(QStringLiteral("barfill")).toDouble();
    const double groupfill = settings->value(QStringLiteral("groupfill")).toDouble();
    const auto ends = stackedEnds(lengths);
    const auto toPlot = [&](const std::vector<double>& v) {
        std::vector<double> out = lenaxis->dataToPlotterCoords(posn, v);
        for (double& p : out)
            p = limited(p);
        return out;
    };
    const double zero = limited(lenaxis->dataToPlotterCoords(posn, std::vector<double>{0.0})[0]);
    const auto point = [vert](double p, double l) { return vert ? QPointF(p, l) : QPointF(l, p); };

    // Each area runs from zero at the first position, along the cumulative ends in data order, and
    // back to zero at the last position. The last series is filled first so the earlier, lower
    // ones are painted over it.
    if (mode == Mode::StackedArea) {
        for (int s = int(series.size()) - 1; s >= 0; --s) {
            const std::vector<double> top = toPlot(ends[std::size_t(s)]);
            QPolygonF poly;
            poly << point(positions.front(), zero);
            for (std::size_t i = 0; i < positions.size(); ++i)
                poly << point(positions[i], top[i]);
            poly << point(positions.back(), zero);
            brushExtFillPolygon(painter, seriesBrush(painter, s), &clip, poly);
            const QPen pen = seriesPen(painter, s);
            if (pen.style() == Qt::NoPen) continue;
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // The outline leaves out the two zero points, so the baseline is not stroked.
            plotClippedPolyline(painter, clip, poly.mid(1, poly.size() - 2));
        }
    } else {
        for (const auto& [sn, rect] : barRects(xaxis, yaxis, posn)) {
            const QPen pen = seriesPen(painter, sn);
            const double pw = pen.style() == Qt::NoPen ? 0 : pen.widthF();
            // Rectangles are cut to the clip enlarged by two pen widths, so where the clip cuts a
            // bar its outline falls outside the clip rather than along its edge.
            const QRectF r = rect.intersected(clip.adjusted(-2 * pw, -2 * pw, 2 * pw, 2 * pw));
            if (r.isEmpty()) continue;
            QPainterPath path;
            path.addRect(r);
            brushExtFillPath(painter, seriesBrush(painter, sn), path, false, &pen);
        }
    }

    // error bars, on the cumulative ends in the stacked modes
    const QString errstyle = settings->value(QStringLiteral("errorstyle")).toStr();
    if (errstyle == QLatin1String("none")) return;
    auto* el = static_cast<setting::Line*>(settings->group(QStringLiteral("ErrorBarLine")));
    const QPen epen = el->makeQPenWHide(painter.paintScale());
    if (epen.style() == Qt::NoPen) return;
    // The hide flag matching the bar direction turns error bars off entirely.
    if (el->value(vert ? QStringLiteral("hideVert") : QStringLiteral("hideHorz")).toBool()) return;
    const double endsize = el->value(QStringLiteral("endsize")).toDouble();
    std::vector<Bar> centres;
    // Stacked areas take their error bar centres from the stacked bar layout.
    if (mode == Mode::Grouped)
        centres = layoutBars(mode, positions, lengths, spacing, barfill, groupfill);
    else
        centres = layoutBars(Mode::Stacked, positions, lengths, spacing, barfill, groupfill);
    painter.setPen(epen);
    painter.setBrush(Qt::NoBrush);
    for (const Bar& b : centres) {
        const Series& s = series[std::size_t(b.series)];
        if (s.lo.empty()) continue;
        const std::size_t i = std::size_t(b.index);
        // In the stacked modes, limits move up to the cumulative end. Example: value 3 with end 5
        // and limits 2.5 and 3.5 gives 4.5 and 5.5.
        const double shift =
            mode == Mode::Grouped ? 0.0 : ends[std::size_t(b.series)][i] - s.values[i];
        const auto lim = toPlot({s.lo[i] + shift, s.hi[i] + shift});
        const double c = (b.pos1 + b.pos2) / 2;
        QLineF line(point(c, lim[0]), point(c, lim[1]));
        QPolygonF segs;
        segs << line.p1() << line.p2();
        if (errstyle == QLatin1String("barends")) {
            // The end caps are half of barfill-scaled width times endsize long; a 20-pixel bar
            // with endsize 1 gets 10-pixel caps.
            const double half = (b.pos2 - b.pos1) * 0.25 * endsize;
            for (double l : lim)
                segs << point(c - half, l) << point(c + half, l);
        }
        // Each segment is clipped and drawn on its own, so no line joins the bar to its caps.
        for (int k = 0; k + 1 < segs.size(); k += 2)
            plotClippedPolyline(painter, clip, QPolygonF(QVector<QPointF>{segs[k], segs[k + 1]}));
    }
}
