/*
 * Builds the histogram plotter widget: it bins a dataset, with optional weights, under a chosen
 * scaling and binning rule, then draws the result as steps or as a line through the bin centres,
 * with fills, posts, error bars and markers. histogram() reads the settings into Params and passes
 * them to binData, which uses transformOf, automaticBins, percentileOf and equalBinCounts to find
 * edges and counts. The result is cached per document changeset, so getRange and dataDraw read the
 * same binned data without binning again. addHistoSettings declares the settings, and most line,
 * fill and marker groups take their default colour from the master "color" setting.
 */
#include "widgets/histoplotter.h"

#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/qtloops.h"
#include "utils/extendedfill.h"
#include "utils/markers.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"
#include "widgets/xyplotter.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <tuple>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;
// Upper limit on the number of bins, whether it comes from the numbins setting, from an automatic
// rule or from the bin counts the "stone" rule tries.
constexpr int kMaxBins = 100000;

// A reference one level up from a settings group to the widget's "color" setting, so a group's
// colour defaults to the histogram's master colour.
ReferencePtr masterColor() {
    return ReferencePtr(std::make_shared<Reference>(QStringLiteral("../color")));
}

// A fill of the histogram: to the bottom or top of the graph, or to zero.
class HistoFill : public BrushExtended {
public:
    // A fill group whose colour defaults to the master colour and which starts hidden when
    // `hidden` is true; `mode` is the default of its "mode" choice, and "hideerror" controls
    // whether this fill also fills the error-bar regions.
    HistoFill(const QString& n, const QString& d, const QString& u, const QString& p,
              const char* mode, bool hidden)
        : BrushExtended(n, d, u, p) {
        setting(QStringLiteral("color"))->newDefault(masterColor());
        setting(QStringLiteral("hide"))->newDefault(Value(hidden));
        add(std::make_unique<Choice>(QStringLiteral("mode"), QStringList{"under", "over", "tozero"},
                                     mode, tr("Fill mode"), tr("Fill mode")),
            0);
        add(std::make_unique<Bool>(QStringLiteral("hideerror"), false,
                                   tr("Hide the filled region inside the error bars"),
                                   tr("Hide error fill")));
    }
};

// Sets the colour default of `group` to the master colour and returns the same pointer, so it can
// wrap the result of Settings::add inline.
template <class T> T* masterColored(T* group) {
    group->setting(QStringLiteral("color"))->newDefault(masterColor());
    return group;
}

// Declares the histogram's settings on top of the generic plotter's settings; the names declared
// here are the ones histogram() and dataDraw look up.
void addHistoSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    add<DatasetExtended>(s, QStringLiteral("data"), "", tr("Dataset, expression or list to bin"),
                         tr("Data"));
    add<DatasetExtended>(s, QStringLiteral("weights"), "",
                         tr("Optional weight for each value (dataset, expression or list)"),
                         tr("Weights"));
    add<Choice>(s, QStringLiteral("calcmode"),
                QStringList{"counts", "fraction", "density", "counts-cumulative",
                            "counts-cumulative-reverse", "fraction-cumulative",
                            "fraction-cumulative-reverse"},
                "counts", tr("What each bin shows"), tr("Calculate"));
    // The switch shows "numbins" only for the "constant" rule and "manual" only for the "manual"
    // rule; every other rule hides both, because they derive the edges from the data.
    add<ChoiceSwitch>(
        s, QStringLiteral("binning"),
        QStringList{"constant", "manual", "auto", "fd", "doane", "scott", "stone", "rice",
                    "sturges", "sqrt"},
        "constant",
        [](const QString& v) -> std::pair<QStringList, QStringList> {
            QStringList show, hide;
            (v == QLatin1String("constant") ? show : hide) << QStringLiteral("numbins");
            (v == QLatin1String("manual") ? show : hide) << QStringLiteral("manual");
            return {show, hide};
        },
        tr("Binning rule"), tr("Binning"));
    add<FloatOrAuto>(s, QStringLiteral("minval"), "Auto", tr("Minimum value of binned range"),
                     tr("Minimum"));
    add<FloatOrAuto>(s, QStringLiteral("maxval"), "Auto", tr("Maximum value of binned range"),
                     tr("Maximum"));
    add<Choice>(s, QStringLiteral("scaling"),
                QStringList{"linear", "log", "sqrt", "arcsinh", "exp", "sqr", "sinh"}, "linear",
                tr("Transform applied to the values before binning"), tr("Scaling"));
    // Limited to 1..kMaxBins; binData clamps to the same range again.
    add<Int>(s, QStringLiteral("numbins"), 10, tr("Number of bins"), tr("Number of bins"), false,
             false, 1, kMaxBins);
    add<FloatList>(s, QStringLiteral("manual"), Value::list(), tr("Bin edges"), tr("Manual bins"));
    add<Choice>(s, QStringLiteral("errormode"), QStringList{"none", "sqrt", "gehrels"}, "gehrels",
                tr("Uncertainties of unweighted counts"), tr("Error mode"));
    add<Choice>(s, QStringLiteral("direction"), QStringList{"horizontal", "vertical"}, "vertical",
                tr("Direction of bars"), tr("Direction"), true);
    add<setting::Color>(s, QStringLiteral("color"), "auto",
                        tr("Master color of line, fills, markers and error bars"), tr("Color"),
                        true);
    add<Choice>(s, QStringLiteral("style"), QStringList{"step", "join"}, "step",
                tr("Steps over the bins or a line through their centres"), tr("Style"), true);
    add<Marker>(s, QStringLiteral("marker"), "none", tr("Marker at each bin centre"), tr("Marker"),
                true);
    add<DistancePt>(s, QStringLiteral("markerSize"), "3pt", tr("Size of marker to plot"),
                    tr("Marker size"), true);
    add<ErrorStyle>(s, QStringLiteral("errorStyle"), "none", tr("Style of error bars to plot"),
                    tr("Error style"), true);
    masterColored(static_cast<Line*>(
        s.add(std::make_unique<Line>(QStringLiteral("Line"), tr("Plot line"), tr("Plot line"),
                                     QStringLiteral("settings_plotline")))));
    // Fill1 is shown and fills to zero by default; Fill2 fills over the curve and starts hidden.
    s.add(std::make_unique<HistoFill>(QStringLiteral("Fill1"), tr("Fill under"), tr("Fill under"),
                                      QStringLiteral("settings_plotfillbelow"), "tozero", false));
    s.add(std::make_unique<HistoFill>(QStringLiteral("Fill2"), tr("Fill over"), tr("Fill over"),
                                      QStringLiteral("settings_plotfillabove"), "over", true));
    auto* post = masterColored(static_cast<Line*>(
        s.add(std::make_unique<Line>(QStringLiteral("PostLine"), tr("Post line"), tr("Post line"),
                                     QStringLiteral("settings_plotline")))));
    // The post line, drawn from each bin's value to zero, is hidden unless the user turns it on.
    post->setting(QStringLiteral("hide"))->newDefault(Value(true));
    s.add(std::make_unique<MarkerLine>(QStringLiteral("MarkerLine"), tr("Marker border"),
                                       tr("Marker border"), QStringLiteral("settings_border")));
    masterColored(static_cast<Brush*>(s.add(
        std::make_unique<Brush>(QStringLiteral("MarkerFill"), tr("Marker fill"), tr("Marker fill"),
                                QStringLiteral("settings_plotmarkerfill")))));
    masterColored(static_cast<ErrorBarLine*>(s.add(std::make_unique<ErrorBarLine>(
        QStringLiteral("ErrorBarLine"), tr("Error bar line"), tr("Error bar line"),
        QStringLiteral("settings_ploterrorline")))));
}

// The scaling of the binned variable and its inverse.
struct Transform {
    std::function<double(double)> to, from;
};

// Returns the forward and inverse functions for a scaling name; any name not listed gives the
// identity pair, which is how "linear" is handled.
Transform transformOf(const QString& name) {
    if (name == QLatin1String("log"))
        return {[](double v) { return std::log(v); }, [](double v) { return std::exp(v); }};
    if (name == QLatin1String("sqrt"))
        return {[](double v) { return std::sqrt(v); }, [](double v) { return v * v; }};
    if (name == QLatin1String("arcsinh"))
        return {[](double v) { return std::asinh(v); }, [](double v) { return std::sinh(v); }};
    if (name == QLatin1String("exp"))
        return {[](double v) { return std::exp(v); }, [](double v) { return std::log(v); }};
    if (name == QLatin1String("sqr"))
        return {[](double v) { return v * v; }, [](double v) { return std::sqrt(v); }};
    if (name == QLatin1String("sinh"))
        return {[](double v) { return std::sinh(v); }, [](double v) { return std::asinh(v); }};
    return {[](double v) { return v; }, [](double v) { return v; }};
}

// Linear interpolation between sorted values: for {1,2,3,4} and p=25, pos=0.75 and i=0, giving
// 1+(2-1)*0.75=1.75. Takes the vector by value because it sorts it.
double percentileOf(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double pos = p / 100 * double(v.size() - 1);
    const std::size_t i = std::size_t(pos);
    if (i + 1 >= v.size()) return v.back();
    return v[i] + (v[i + 1] - v[i]) * (pos - double(i));
}

// Counts of values in equal bins over [lo, hi], the last bin closed.
std::vector<double> equalBinCounts(const std::vector<double>& values, double lo, double hi,
                                   int nbins) {
    std::vector<double> counts(std::size_t(nbins), 0.0);
    const double scale = nbins / (hi - lo);
    for (double v : values) {
        if (v < lo || v > hi) continue;
        // The min puts hi itself into the last bin: lo=0, hi=10, nbins=5 gives scale 0.5, and v=10
        // maps to 5, which is lowered to 4.
        const int i = std::min(int((v - lo) * scale), nbins - 1);
        counts[std::size_t(std::max(i, 0))] += 1;
    }
    return counts;
}

} // namespace

const WidgetType& Histo::staticType() {
    // Built once on the first call; every later call returns the same WidgetType.
    static const WidgetType t = [] {
        WidgetType w =
            widgetdecl::makeType("histo", GenericPlotter::staticType(), true,
                                 "Histogram of a dataset", QStringList{QStringLiteral("graph")});
        w.addSettings = addHistoSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Histo>(p, n);
        };
        return w;
    }();
    return t;
}

Histo::Histo(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_) {}

QString Histo::userdescription() const {
    return QStringLiteral("data='%1'").arg(settings->value(QStringLiteral("data")).str());
}

bool Histo::vertical() const {
    return settings->value(QStringLiteral("direction")).toStr() == QLatin1String("vertical");
}

// ---------------------------------------------------------------- binning

int Histo::automaticBins(const QString& rule, const std::vector<double>& values, double lo,
                         double hi) {
    const double n = double(values.size());
    const double ptp = hi - lo;
    // No values or a zero-width range gives one bin, which also avoids dividing by n or ptp below.
    if (values.empty() || !(ptp > 0)) return 1;
    // Returns (mean, population standard deviation), dividing by n rather than n-1.
    const auto stddev = [&] {
        const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
        double var = 0;
        for (double v : values)
            var += (v - mean) * (v - mean);
        return std::pair(mean, std::sqrt(var / n));
    };
    // Width for ceil(log2 n)+1 bins: n=8 and ptp=8 give width 2, so 4 bins.
    const auto sturges = [&] { return ptp / (std::log2(n) + 1.0); };
    // Freedman–Diaconis width, twice the interquartile range times n^(-1/3); it is zero when the
    // middle half of the values are equal.
    const auto fd = [&] {
        const double iqr = percentileOf(values, 75) - percentileOf(values, 25);
        return 2.0 * iqr * std::pow(n, -1.0 / 3.0);
    };
    double width = 0;
    if (rule == QLatin1String("sqrt")) {
        width = ptp / std::sqrt(n);
    } else if (rule == QLatin1String("sturges")) {
        width = sturges();
    } else if (rule == QLatin1String("rice")) {
        width = ptp / (2.0 * std::cbrt(n));
    } else if (rule == QLatin1String("scott")) {
        width = std::cbrt(24.0 * std::sqrt(M_PI) / n) * stddev().second;
    } else if (rule == QLatin1String("fd")) {
        width = fd();
    } else if (rule == QLatin1String("auto")) {
        const double f = fd();
        // "auto" takes the smaller of the two widths, so more bins, and uses Sturges alone when
        // the interquartile width is zero.
        width = f > 0 ? std::min(f, sturges()) : sturges();
    } else if (rule == QLatin1String("doane")) {
        // Doane's rule needs n>2 and a spread above zero; otherwise width stays 0 and the check
        // below returns a single bin.
        if (n > 2) {
            const double sg1 = std::sqrt(6.0 * (n - 2) / ((n + 1.0) * (n + 3)));
            const auto [mean, sigma] = stddev();
            if (sigma > 0) {
                double g1 = 0;
                for (double v : values)
                    g1 += std::pow((v - mean) / sigma, 3);
                g1 /= n;
                width = ptp / (1.0 + std::log2(n) + std::log2(1.0 + std::fabs(g1) / sg1));
            }
        }
    } else if (rule == QLatin1String("stone")) {
        // the bin count that minimises the estimated integrated squared error
        if (n > 1) {
            // Tries every bin count from 1 to at least 100, or sqrt(n) if larger, never past
            // kMaxBins, binning the values each time.
            const int upper = std::max(100, int(std::sqrt(n)));
            double best = std::numeric_limits<double>::infinity();
            int bestn = 1;
            for (int k = 1; k <= std::min(upper, kMaxBins); ++k) {
                double sum = 0;
                for (double c : equalBinCounts(values, lo, hi, k))
                    sum += (c / n) * (c / n);
                // Estimated risk for k equal bins of width ptp/k; the lowest value wins, and on
                // ties the smaller k stays because the comparison is strict.
                const double j = (2 - (n + 1) * sum) / (ptp / k);
                if (j < best) {
                    best = j;
                    bestn = k;
                }
            }
            width = ptp / bestn;
        }
    }
    // Any rule that produced a zero, negative, NaN or infinite width falls back to one bin.
    if (!(width > 0) || !std::isfinite(width)) return 1;
    // Bin count from width: ptp=10 and width 3 give ceil(3.33)=4 bins, clamped to 1..kMaxBins.
    const double bins = std::ceil(ptp / width);
    return int(std::clamp(bins, 1.0, double(kMaxBins)));
}

// Bins in the transformed variable and returns edges and centres in data units; returns nothing
// when the range is empty or not finite, or when manual binning leaves fewer than two edges.
std::optional<Histo::Binned> Histo::binData(std::vector<double> data,
                                            const std::optional<std::vector<double>>& weights,
                                            const Params& p) {
    std::vector<double> w;
    if (weights) {
        // With weights, data and weights are cut to the shorter length so each value is paired
        // with one weight.
        const std::size_t n = std::min(data.size(), weights->size());
        data.resize(n);
        w.assign(weights->begin(), weights->begin() + std::ptrdiff_t(n));
    }
    const std::size_t ninput = data.size();
    const Transform tf = transformOf(p.scaling);
    for (double& v : data)
        v = tf.to(v);

    double lo, hi;
    // The range defaults to the finite extremes of the transformed data; set minval or maxval
    // replace either end after being transformed too.
    std::tie(lo, hi) = finiteMinMax(data.data(), data.size());
    if (p.minval) lo = tf.to(*p.minval);
    if (p.maxval) hi = tf.to(*p.maxval);
    // For example, a log scaling with minval 0 gives lo=-inf and ends here.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return std::nullopt;

    // values outside the range or without a place in the transformed
    // variable are not binned
    std::vector<double> values, vweights;
    // Weights are copied alongside so vweights[k] stays paired with values[k].
    for (std::size_t i = 0; i < data.size(); ++i)
        if (std::isfinite(data[i]) && data[i] >= lo && data[i] <= hi) {
            values.push_back(data[i]);
            if (weights) vweights.push_back(w[i]);
        }

    std::vector<double> edges;
    // Manual edges are deduplicated in data units first, so two equal entries cannot make an empty
    // bin.
    if (p.binning == QLatin1String("manual")) {
        std::vector<double> m = p.manual;
        std::sort(m.begin(), m.end());
        m.erase(std::unique(m.begin(), m.end()), m.end());
        if (m.size() < 2) return std::nullopt;
        for (double e : m) {
            const double t = tf.to(e);
            if (std::isfinite(t)) edges.push_back(t);
        }
        // a decreasing transform reverses the order, and one that is not
        // monotonic (squares of negative values) can make edges coincide
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        if (edges.size() < 2) return std::nullopt;
    } else {
        // Equal-width edges in the transformed variable; automatic rules see only the values
        // inside [lo, hi].
        const int nbins = p.binning == QLatin1String("constant")
                              ? std::clamp(p.numbins, 1, kMaxBins)
                              : automaticBins(p.binning, values, lo, hi);
        edges.resize(std::size_t(nbins) + 1);
        for (int i = 0; i <= nbins; ++i)
            edges[std::size_t(i)] = lo + double(i) * (hi - lo) / double(nbins);
        // Set exactly to hi so rounding in the sum cannot leave the largest value past the last
        // edge.
        edges.back() = hi;
    }
    const std::size_t nb = edges.size() - 1;

    std::vector<double> counts(nb, 0.0);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double v = values[k];
        if (v < edges.front() || v > edges.back()) continue;
        // upper_bound gives the index of the first edge above v; with edges {0,1,2}, v=1 gives 2,
        // so bin 1. v=2 gives 3, and the min lowers it to 2, so bin 1; every bin is closed on the
        // left and only the last also on the right.
        const std::size_t i =
            std::size_t(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
        counts[std::min(i, nb) - 1] += weights ? vweights[k] : 1.0;
    }
    // Sum of the binned weights before any cumulative sum; used only for density.
    const double total = std::accumulate(counts.begin(), counts.end(), 0.0);

    Binned b;
    // Centres are midpoints in the transformed variable, mapped back: with log scaling, edges 1
    // and 100 give a centre of about 10, not 50.5.
    for (double e : edges)
        b.edges.push_back(tf.from(e));
    for (std::size_t i = 0; i < nb; ++i)
        b.centres.push_back(tf.from(0.5 * (edges[i] + edges[i + 1])));

    const QString& mode = p.calcmode;
    // "-cumulative" sums from the first bin onwards; "-cumulative-reverse" sums from the last bin
    // backwards, so each bin holds the total at or above it.
    if (mode.endsWith(QLatin1String("-cumulative")))
        std::partial_sum(counts.begin(), counts.end(), counts.begin());
    else if (mode.endsWith(QLatin1String("-cumulative-reverse")))
        std::partial_sum(counts.rbegin(), counts.rend(), counts.rbegin());
    b.values = counts;

    // Errors are computed only for unweighted counts and after any cumulative sum. perr is
    // positive and nerr negative, so value+nerr and value+perr are the two ends of each bar;
    // "gehrels" gives asymmetric bounds, and "sqrt" gives ±sqrt(c).
    if (!weights && p.errormode != QLatin1String("none")) {
        const bool gehrels = p.errormode == QLatin1String("gehrels");
        for (double c : counts) {
            b.perr.push_back(gehrels ? 1 + std::sqrt(c + 0.75) : std::sqrt(c));
            b.nerr.push_back(-(gehrels ? std::sqrt(std::max(c - 0.25, 0.0)) : std::sqrt(c)));
        }
    }
    const auto scale = [&b](std::size_t i, double f) {
        b.values[i] *= f;
        if (!b.perr.empty()) {
            b.perr[i] *= f;
            b.nerr[i] *= f;
        }
    };
    // Divides by the total and by each bin's width in data units, so the bars' areas sum to 1 when
    // total is above zero.
    if (mode == QLatin1String("density"))
        for (std::size_t i = 0; i < nb; ++i)
            scale(i, 1 / total / std::fabs(b.edges[i + 1] - b.edges[i]));
    // Fractions divide by the count of input values after pairing with weights, including those
    // that fell outside the range or were not finite.
    if (mode.startsWith(QLatin1String("fraction")))
        for (std::size_t i = 0; i < nb; ++i)
            scale(i, 1 / double(ninput));
    return b;
}

// Bins again only when the document's changeset differs from the one stored with the cache;
// without a document the cache is cleared. The caller gets a reference to the cache, which the
// next rebinning replaces.
const std::optional<Histo::Binned>& Histo::histogram() const {
    if (!document) {
        cache_.reset();
        return cache_;
    }
    if (changeset_ == document->changeset()) return cache_;
    changeset_ = document->changeset();
    cache_.reset();
    const auto floats = [this](const char* name) -> std::optional<std::vector<double>> {
        auto* s = static_cast<DatasetExtended*>(settings->setting(QLatin1String(name)));
        // An empty setting, or one that fails to evaluate, counts as absent: with no data the
        // cache stays empty, and with no weights each value counts once.
        if (s->isEmpty()) return std::nullopt;
        try {
            return s->getFloatArray(*document);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto data = floats("data");
    if (!data) return cache_;
    const auto weights = floats("weights");
    Params p;
    p.calcmode = settings->value(QStringLiteral("calcmode")).toStr();
    p.binning = settings->value(QStringLiteral("binning")).toStr();
    p.scaling = settings->value(QStringLiteral("scaling")).toStr();
    p.errormode = settings->value(QStringLiteral("errormode")).toStr();
    // A value that is not a number, such as the "Auto" default, leaves that end of the range
    // unset.
    for (auto [name, out] : {std::pair("minval", &p.minval), std::pair("maxval", &p.maxval)}) {
        const Value v = settings->value(QLatin1String(name));
        if (v.isNumber()) *out = v.toDouble();
    }
    p.numbins = int(settings->value(QStringLiteral("numbins")).toInt());
    p.manual = settings->value(QStringLiteral("manual")).toDoubles();
    cache_ = binData(*data, weights, p);
    return cache_;
}

// ---------------------------------------------------------------- axes

std::vector<std::pair<QString, QString>> Histo::affectsAxisRange() const {
    // Pairs each axis name with the dependency name that getRange later receives: "bins" for the
    // axis along the bars, "cts" for the one showing their heights.
    const QString x = settings->value(QStringLiteral("xAxis")).toStr();
    const QString y = settings->value(QStringLiteral("yAxis")).toStr();
    if (vertical()) return {{x, QStringLiteral("bins")}, {y, QStringLiteral("cts")}};
    return {{y, QStringLiteral("bins")}, {x, QStringLiteral("cts")}};
}

void Histo::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    const auto& h = histogram();
    if (!h) return;
    // On a log axis, values of zero or below are left out of the range, as are non-finite values
    // on any axis.
    const bool log = axis && axis->plottedLog();
    const auto widen = [&](double v) {
        if (!std::isfinite(v) || (log && v <= 0)) return;
        range[0] = std::min(range[0], v);
        range[1] = std::max(range[1], v);
    };
    // The bin axis spans all edges, from the first to the last.
    if (depname == QLatin1String("bins")) {
        for (double e : h->edges)
            widen(e);
        return;
    }
    // The count axis covers each value and, when errors exist, both ends of its error bar.
    for (std::size_t i = 0; i < h->values.size(); ++i) {
        widen(h->values[i]);
        if (!h->perr.empty()) {
            widen(h->values[i] + h->perr[i]);
            widen(h->values[i] + h->nerr[i]);
        }
    }
}

// ---------------------------------------------------------------- drawing

void Histo::drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                          double height) {
    (void)number;
    // Draws the legend symbol: each visible fill covers 45% of the box height above the middle for
    // "over" fills or below it otherwise, and the plot line goes across the middle.
    const PaintScale pscale = painter.paintScale();
    const double mid = y + height / 2;
    for (const char* name : {"Fill1", "Fill2"}) {
        auto* g = static_cast<BrushExtended*>(settings->group(QLatin1String(name)));
        if (g->value(QStringLiteral("hide")).toBool()) continue;
        const bool over = g->value(QStringLiteral("mode")).toStr() == QLatin1String("over");
        QPainterPath path;
        path.addRect(over ? QRectF(QPointF(x, mid - 0.45 * height), QPointF(x + width, mid))
                          : QRectF(QPointF(x, mid), QPointF(x + width, mid + 0.45 * height)));
        brushExtFillPath(painter, g->makeExtendedBrush(pscale), path);
    }
    const QPen pen =
        static_cast<setting::Line*>(settings->group(QStringLiteral("Line")))->makeQPenWHide(pscale);
    // A hidden or empty plot line leaves just the fills in the key.
    if (pen.style() == Qt::NoPen) return;
    painter.setPen(pen);
    painter.drawLine(QPointF(x, mid), QPointF(x + width, mid));
}

void Histo::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis, const QRectF& posn,
                     const QRectF& clip) {
    const auto& h = histogram();
    if (!h || h->values.empty()) return;
    const bool vert = vertical();
    ::Axis* binaxis = vert ? xaxis : yaxis;
    ::Axis* ctsaxis = vert ? yaxis : xaxis;
    const PaintScale pscale = painter.paintScale();
    // Keeps plotter coordinates within ±32767, so values far off the graph still give bounded
    // points to the painter.
    const auto clamp = [](std::vector<double> v) {
        for (double& x : v)
            x = std::clamp(x, -32767.0, 32767.0);
        return v;
    };
    const std::vector<double> pedges = clamp(binaxis->dataToPlotterCoords(posn, h->edges));
    const std::vector<double> pcent = clamp(binaxis->dataToPlotterCoords(posn, h->centres));
    const std::vector<double> pvals = clamp(ctsaxis->dataToPlotterCoords(posn, h->values));
    // Pixel position of the zero level; on a log axis, where zero has no position, 1e-99 stands
    // for it.
    const double zero =
        std::clamp(ctsaxis->dataToPlotterCoords(
                       posn, std::vector<double>{ctsaxis->plottedLog() ? 1e-99 : 0.0})[0],
                   -32767.0, 32767.0);
    const auto point = [vert](double b, double c) { return vert ? QPointF(b, c) : QPointF(c, b); };
    const bool step = settings->value(QStringLiteral("style")).toStr() == QLatin1String("step");

    // The step style adds two points per bin, at its left and right edges; the join style adds one
    // point per bin centre.
    QPolygonF outline;
    for (std::size_t i = 0; i < pvals.size(); ++i) {
        if (step) {
            outline << point(pedges[i], pvals[i]) << point(pedges[i + 1], pvals[i]);
        } else {
            outline << point(pcent[i], pvals[i]);
        }
    }
    // bin coordinate of an outline point
    const auto bincoord = [vert](const QPointF& p) { return vert ? p.x() : p.y(); };

    for (const char* name : {"Fill1", "Fill2"}) {
        auto* g = static_cast<BrushExtended*>(settings->group(QLatin1String(name)));
        if (g->value(QStringLiteral("hide")).toBool()) continue;
        const QString mode = g->value(QStringLiteral("mode")).toStr();
        // "tozero" keeps the zero level; "under" uses the bottom of the graph for vertical bars
        // and its left side for horizontal ones, and "over" uses the opposite side.
        double level = zero;
        if (mode == QLatin1String("under"))
            level = vert ? posn.bottom() : posn.left();
        else if (mode == QLatin1String("over"))
            level = vert ? posn.top() : posn.right();
        QPolygonF poly = outline;
        // Closes the outline down to the fill level at the bin positions of its last and first
        // points.
        poly << point(bincoord(outline.back()), level) << point(bincoord(outline.front()), level);
        brushExtFillPolygon(painter, g->makeExtendedBrush(pscale), &clip, poly);
    }

    const QPen postpen = static_cast<setting::Line*>(settings->group(QStringLiteral("PostLine")))
                             ->makeQPenWHide(pscale);
    // Posts are drawn at each bin's left edge in step style or at its centre in join style,
    // running from the value to the zero level.
    if (postpen.style() != Qt::NoPen) {
        painter.setPen(postpen);
        for (std::size_t i = 0; i < pvals.size(); ++i) {
            const double b = step ? pedges[i] : pcent[i];
            plotClippedPolyline(painter, clip,
                                QPolygonF(QVector<QPointF>{point(b, pvals[i]), point(b, zero)}));
        }
    }

    const QPen linepen =
        static_cast<setting::Line*>(settings->group(QStringLiteral("Line")))->makeQPenWHide(pscale);
    // The outline is drawn after the fills and posts so it lies on top of them.
    if (linepen.style() != Qt::NoPen) {
        painter.setPen(linepen);
        painter.setBrush(Qt::NoBrush);
        plotClippedPolyline(painter, clip, outline);
    }

    const QString errstyle = settings->value(QStringLiteral("errorStyle")).toStr();
    // Error bars need both an error style and computed errors; weighted data or error mode "none"
    // leave perr empty, so no bars are drawn.
    if (errstyle != QLatin1String("none") && !h->perr.empty()) {
        std::vector<double> lo(h->values.size()), hi(h->values.size());
        for (std::size_t i = 0; i < lo.size(); ++i) {
            lo[i] = h->values[i] + h->nerr[i];
            hi[i] = h->values[i] + h->perr[i];
        }
        ErrorBarData d;
        // Bin and count coordinates are routed to x or y by direction, so one ErrorBarDraw call
        // serves both orientations.
        std::vector<double>& bins = vert ? d.x : d.y;
        std::vector<double>& cts = vert ? d.y : d.x;
        bins = pcent;
        cts = pvals;
        (vert ? d.ymin : d.xmin) = clamp(ctsaxis->dataToPlotterCoords(posn, lo));
        (vert ? d.ymax : d.xmax) = clamp(ctsaxis->dataToPlotterCoords(posn, hi));
        auto* el = static_cast<setting::Line*>(settings->group(QStringLiteral("ErrorBarLine")));
        const double msize = static_cast<Distance*>(settings->setting(QStringLiteral("markerSize")))
                                 ->convert(pscale);
        ErrorBarDraw eb(errstyle, msize * el->value(QStringLiteral("endsize")).toDouble(),
                        el->value(QStringLiteral("hideHorz")).toBool(),
                        el->value(QStringLiteral("hideVert")).toBool());
        auto* f1 = static_cast<BrushExtended*>(settings->group(QStringLiteral("Fill1")));
        auto* f2 = static_cast<BrushExtended*>(settings->group(QStringLiteral("Fill2")));
        std::optional<ExtendedBrush> below, above;
        // the error regions are filled even when the fills themselves are hidden
        if (!f1->value(QStringLiteral("hideerror")).toBool()) {
            below = f1->makeExtendedBrush(pscale);
            below->hide = false;
        }
        if (!f2->value(QStringLiteral("hideerror")).toBool()) {
            above = f2->makeExtendedBrush(pscale);
            above->hide = false;
        }
        eb.plot(painter, d, clip, el->makeQPenWHide(pscale), below ? &*below : nullptr,
                above ? &*above : nullptr);
    }

    const QString marker = settings->value(QStringLiteral("marker")).toStr();
    const QPen mpen = static_cast<setting::Line*>(settings->group(QStringLiteral("MarkerLine")))
                          ->makeQPenWHide(pscale);
    const QBrush mbrush =
        static_cast<setting::Brush*>(settings->group(QStringLiteral("MarkerFill")))
            ->makeQBrushWHide();
    // Markers are drawn only when a marker is chosen and at least one of their border or fill is
    // visible.
    if (marker != QLatin1String("none") &&
        (mpen.style() != Qt::NoPen || mbrush.style() != Qt::NoBrush)) {
        std::vector<double> xs, ys;
        for (std::size_t i = 0; i < pvals.size(); ++i) {
            const QPointF p = point(pcent[i], pvals[i]);
            // Centres outside the clip rectangle get no marker.
            if (!clip.contains(p)) continue;
            xs.push_back(p.x());
            ys.push_back(p.y());
        }
        painter.setPen(mpen);
        painter.setBrush(mbrush);
        const double msize = static_cast<Distance*>(settings->setting(QStringLiteral("markerSize")))
                                 ->convert(pscale);
        if (!xs.empty()) plotMarkers(painter, xs, ys, marker, msize);
    }
}
