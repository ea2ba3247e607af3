/*
 * Plots a 2D dataset as contour lines, as filled bands between levels and as optional sub-contour
 * lines, with labels along the lines and one key entry per level. levels() computes the levels
 * from the range, count and scaling (or from a manual list) and mirrors them into levelsOut, which
 * the key code reads. traced() runs ContourTracer and caches the result, reusing it while the
 * dataset, its data buffer, the levels and the wanted outputs stay the same. dataDraw converts the
 * traced polygons to plotter coordinates, fills the bands, places labels, draws the lines around
 * the labels, and then draws the sub-contours.
 */
#include "widgets/contourplotter.h"

#include "datasets/dataset2d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/contour.h"
#include "helpers/linelabel.h"
#include "helpers/qtloops.h"
#include "utils/numformat.h"
#include "utils/richtext.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/textcontext.h"
#include "widgets/widgettypes.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

std::vector<double> listValues(const Value& v) {
    std::vector<double> out;
    if (!v.isSequence()) return out;
    for (const Value& i : v.items())
        out.push_back(i.toDouble());
    return out;
}

// Starts from the generic plotter settings but drops the key setting.
void addContourSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    s.remove(QStringLiteral("key"));
    add<setting::Dataset>(s, QStringLiteral("data"), "", tr("Dataset to plot"), tr("Dataset"),
                          false, false, 2);
    add<FloatOrAuto>(s, QStringLiteral("min"), "Auto", tr("Minimum value of contour scale"),
                     tr("Min. value"));
    add<FloatOrAuto>(s, QStringLiteral("max"), "Auto", tr("Maximum value of contour scale"),
                     tr("Max. value"));
    add<Int>(s, QStringLiteral("numLevels"), 5, tr("Number of contour levels to plot"),
             tr("Number levels"), false, false, 1);
    add<Choice>(s, QStringLiteral("scaling"),
                QStringList{"linear", "sqrt", "log", "squared", "manual"}, "linear",
                tr("Scaling between contour levels"), tr("Scaling"));
    add<FloatList>(s, QStringLiteral("manualLevels"), Value::list({}),
                   tr("Levels to use if manual scaling is chosen"), tr("Manual levels"));
    add<Bool>(s, QStringLiteral("keyLevels"), false, tr("Show levels in key"),
              tr("Levels in key"));
    // levelsOut is written by levels() and read by getNumberKeys and getKeyText.
    s.add(std::make_unique<FloatList>(QStringLiteral("levelsOut"), Value::list({}),
                                      tr("Levels used in the plot"), tr("Output levels")),
          -1, true);

    auto labels = std::make_unique<Text>(QStringLiteral("ContourLabels"), tr("Contour label settings"),
                                         tr("Contour labels"), QStringLiteral("settings_axisticklabels"));
    labels->add(std::make_unique<Str>(QStringLiteral("format"), "%.3Vg",
                                      tr("Format of contour labels"), tr("Format")));
    labels->add(std::make_unique<Float>(QStringLiteral("scale"), 1.0,
                                        tr("Scale factor for contour labels"), tr("Scale")));
    labels->add(std::make_unique<Bool>(QStringLiteral("rotate"), true,
                                       tr("Rotate labels to follow lines"), tr("Rotate")));
    // Contour labels start hidden.
    labels->setting(QStringLiteral("hide"))->newDefault(Value(true));
    s.add(std::move(labels));

    auto lines = std::make_unique<Settings>(QStringLiteral("Lines"), tr("Contour lines"),
                                            tr("Contour lines"),
                                            QStringLiteral("settings_contourline"));
    lines->add(std::make_unique<LineSet>(
        QStringLiteral("lines"),
        Value::list({Value::tuple({Value("solid"), Value("1pt"), Value("black"), Value(false)})}),
        tr("Line styles to plot the contours using"), tr("Line styles"), true));
    lines->add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide lines"),
                                      tr("Hide")));
    s.add(std::move(lines));

    auto fills = std::make_unique<Settings>(QStringLiteral("Fills"), tr("Fill within contours"),
                                            tr("Contour fills"),
                                            QStringLiteral("settings_contourfill"));
    fills->add(std::make_unique<FillSet>(QStringLiteral("fills"), Value::list({}),
                                         tr("Fill styles to plot between contours"),
                                         tr("Fill styles"), true));
    fills->add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide fills"),
                                      tr("Hide")));
    s.add(std::move(fills));

    auto sub = std::make_unique<Settings>(QStringLiteral("SubLines"), tr("Sub-contour lines"),
                                          tr("Sub-contour lines"),
                                          QStringLiteral("settings_subcontourline"));
    sub->add(std::make_unique<LineSet>(
        QStringLiteral("lines"),
        Value::list({Value::tuple({Value("dot1"), Value("1pt"), Value("black"), Value(false)})}),
        tr("Line styles used for sub-contours"), tr("Line styles"), true));
    sub->add(std::make_unique<Int>(QStringLiteral("numLevels"), 5,
                                   tr("Number of sub-levels to plot between each contour"),
                                   tr("Levels"), false, false, 2));
    sub->add(std::make_unique<Bool>(QStringLiteral("hide"), true, tr("Hide lines"),
                                    tr("Hide")));
    s.add(std::move(sub));
    // the line and fill sets of older documents
    s.add(std::make_unique<SettingBackwardCompat>(QStringLiteral("lines"),
                                                  QStringLiteral("Lines/lines"), Value::list({})));
    s.add(std::make_unique<SettingBackwardCompat>(QStringLiteral("fills"),
                                                  QStringLiteral("Fills/fills"), Value::list({})));
}

// One scaling step: the value at fraction j / n of the range.
double scaledLevel(const QString& scaling, double min, double max, double j, double n) {
    // With sqrt scaling, the spacing between levels grows toward max. Example: min 0, max 100, n 4
    // gives 0, 6.25, 25, 56.25, 100.
    if (scaling == QLatin1String("sqrt")) {
        const double v = j * std::sqrt(max - min) / n;
        return min + v * v;
    }
    // With squared scaling, the spacing shrinks toward max. Example: min 0, max 100, n 4 gives 0,
    // 50, about 70.7, about 86.6, 100.
    if (scaling == QLatin1String("squared"))
        return min + std::sqrt(j * (max - min) * (max - min) / n);
    // With log scaling the levels are geometric. Example: min 1, max 100, n 2 gives 1, 10, 100.
    // Any other scaling name falls through to linear.
    if (scaling == QLatin1String("log")) return min * std::exp(j * std::log(max / min) / n);
    return min + j * (max - min) / n;
}

// The range of the levels after the adjustments of each scaling.
std::pair<double, double> adjustedRange(double min, double max, const QString& scaling) {
    // An empty range becomes 0 to 1. Log scaling then replaces a zero min with 1 and widens an
    // empty range by one. Example: 5 to 5 becomes 0 to 1, then 1 to 1, then 1 to 2.
    if (min == max) {
        min = 0;
        max = 1;
    }
    if (scaling == QLatin1String("log")) {
        if (min == 0) min = 1;
        if (min == max) max = min + 1;
    }
    return {min, max};
}

// Places and draws the labels of one drawing, and remembers where they are
// so that the lines keep clear of them.
class ContourLabeller : public LineLabeller {
public:
    // The text context is made once from the painter and reused for every label.
    ContourLabeller(const QRectF& clip, bool rotate, PainterRoot& painter, const QFont& font,
                    const QPen& pen)
        : LineLabeller(clip, rotate), painter_(painter), font_(font), pen_(pen),
          ctx_(makeTextContext(painter)) {}

    // texts[i] is the label of the i-th line passed to addLine; an index past the end yields an
    // empty string.
    QStringList texts; // per added line
    // Collects the rotated rectangle of each drawn label; dataDraw removes this area from the clip
    // before drawing the lines.
    QPainterPath covered;

    void drawAt(int index, const RotatedRectangle& rect) override {
        painter_.save();
        painter_.setPen(pen_);
        // Each label is centred on the rectangle and turned by labelAngle, so it never reads
        // upside down.
        Renderer r(painter_, font_, rect.cx, rect.cy, texts.value(index), 0, 0,
                   ContourPlotter::labelAngle(rect.angle), false, ctx_);
        r.render();
        painter_.restore();
        QPainterPath p;
        p.addPolygon(rect.makePolygon());
        p.closeSubpath();
        covered.addPath(p);
    }

private:
    PainterRoot& painter_;
    QFont font_;
    QPen pen_;
    TextContext ctx_;
};

// A traced line (data coordinates) in plotter coordinates.
QPolygonF toPlotter(const QPolygonF& line, ::Axis* xaxis, ::Axis* yaxis, const QRectF& posn) {
    // Points are converted through each axis in one batch. Any point whose x or y becomes
    // non-finite is dropped, so the result can be shorter than the input, and the points on either
    // side of a gap are joined.
    std::vector<double> x(std::size_t(line.size())), y(std::size_t(line.size()));
    for (int i = 0; i < line.size(); ++i) {
        x[std::size_t(i)] = line[i].x();
        y[std::size_t(i)] = line[i].y();
    }
    const std::vector<double> px = xaxis->dataToPlotterCoords(posn, Array1DView(x));
    const std::vector<double> py = yaxis->dataToPlotterCoords(posn, Array1DView(y));
    QPolygonF out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < px.size(); ++i)
        if (std::isfinite(px[i]) && std::isfinite(py[i])) out << QPointF(px[i], py[i]);
    return out;
}

} // namespace

// The cache key is ds, values, levels, sublevels, lines and bands; traced holds the result. values
// is only compared, never read, and valid stays false until the first trace.
struct ContourPlotter::Cache {
    std::shared_ptr<Dataset2DBase> ds;
    const double* values = nullptr;
    std::vector<double> levels, sublevels;
    bool lines = false, bands = false;
    bool valid = false;
    Traced traced;
};

const WidgetType& ContourPlotter::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("contour", GenericPlotter::staticType(), true,
                                            "Plot a 2d dataset as contours",
                                            QStringList{QStringLiteral("graph")});
        w.addSettings = addContourSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<ContourPlotter>(p, n);
        };
        return w;
    }();
    return t;
}

// The cache starts invalid, so the first call to traced() always runs the tracer.
ContourPlotter::ContourPlotter(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_), cache_(std::make_unique<Cache>()) {}

ContourPlotter::~ContourPlotter() = default;

// Joins the dataset name, if set, with either the manual level list or the count, scaling and
// min/max settings.
QString ContourPlotter::userdescription() const {
    QStringList parts;
    const QString data = settings->value(QStringLiteral("data")).toStr();
    if (!data.isEmpty()) parts << data;
    const QString scaling = settings->value(QStringLiteral("scaling")).toStr();
    if (scaling == QLatin1String("manual")) {
        QStringList levels;
        const Value manual = settings->value(QStringLiteral("manualLevels"));
        if (manual.isSequence())
            for (const Value& v : manual.items())
                levels << v.str();
        parts << QStringLiteral("manual levels (%1)").arg(levels.join(QStringLiteral(", ")));
    } else {
        parts << QStringLiteral("%1 %2 levels (%3 to %4)")
                     .arg(settings->value(QStringLiteral("numLevels")).toInt())
                     .arg(scaling, settings->value(QStringLiteral("min")).str(),
                          settings->value(QStringLiteral("max")).str());
    }
    return parts.join(QStringLiteral(", "));
}

std::shared_ptr<Dataset2DBase> ContourPlotter::dataset() const {
    return dataset2D(QStringLiteral("data"));
}

std::vector<std::pair<QString, QString>> ContourPlotter::affectsAxisRange() const {
    return axesOf2D();
}

// The axis is not used; the range grows from the dataset along the dimension named by depname.
void ContourPlotter::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    (void)axis;
    extendBy2D(dataset().get(), depname, range);
}

// Folds an angle into -90 to 90 degrees so that text is never upside down. Example: 3π/4 rad is
// 135°, which becomes -45°; 170° becomes -10°.
double ContourPlotter::labelAngle(double radians) {
    double deg = std::remainder(radians * 180 / M_PI, 360.0);
    if (deg > 90) deg -= 180;
    if (deg < -90) deg += 180;
    return deg;
}

std::vector<double> ContourPlotter::calculateLevels(double min, double max, int n,
                                                    const QString& scaling,
                                                    const std::vector<double>& manual) {
    // The manual list is returned as given, with no sorting; it may be empty.
    if (scaling == QLatin1String("manual")) return manual;
    // For n <= 1, only min is returned, without the range adjustment.
    if (n <= 1) return {min};
    std::tie(min, max) = adjustedRange(min, max, scaling);
    std::vector<double> out;
    out.reserve(std::size_t(n));
    // Gives n levels from the adjusted min to max inclusive. Example: linear, 0 to 10, n 5 gives
    // 0, 2.5, 5, 7.5, 10.
    for (int i = 0; i < n; ++i)
        out.push_back(scaledLevel(scaling, min, max, i, n - 1));
    return out;
}

std::vector<double> ContourPlotter::calculateSubLevels(double min, double max,
                                                       const std::vector<double>& levels, int k,
                                                       const QString& scaling) {
    std::vector<double> out;
    // k is the number of steps per interval, so each pair of levels gets k - 1 sub-levels.
    if (levels.size() <= 1 || k < 2) return out;
    if (scaling == QLatin1String("manual")) {
        // Manual levels are interpolated linearly within each interval. Example: levels 0 and 10
        // with k 5 give 2, 4, 6, 8.
        for (std::size_t i = 0; i + 1 < levels.size(); ++i)
            for (int j = 1; j < k; ++j)
                out.push_back(levels[i] + (levels[i + 1] - levels[i]) * j / k);
        return out;
    }
    std::tie(min, max) = adjustedRange(min, max, scaling);
    // The scaled steps use n = (levels - 1) * k. Steps where j is a multiple of k are skipped,
    // because scaledLevel at j = i*k over n equals main level i under every scaling, so only the
    // in-between values remain.
    const int n = int(levels.size() - 1) * k;
    for (int j = 0; j < n; ++j)
        if (j % k != 0) out.push_back(scaledLevel(scaling, min, max, j, n));
    return out;
}

std::pair<double, double> ContourPlotter::levelRange() const {
    return minMaxOrData(dataset().get());
}

// Not const because it writes levelsOut. The write is silent and happens only when the list
// changes, so the key always shows the levels computed last.
std::vector<double> ContourPlotter::levels() {
    const auto [lo, hi] = levelRange();
    std::vector<double> out = calculateLevels(
        lo, hi, int(settings->value(QStringLiteral("numLevels")).toInt()),
        settings->value(QStringLiteral("scaling")).toStr(),
        listValues(settings->value(QStringLiteral("manualLevels"))));
    Setting* lout = settings->setting(QStringLiteral("levelsOut"));
    if (listValues(lout->get()) != out) {
        ValueList vals;
        for (double v : out)
            vals.push_back(Value(v));
        lout->setSilent(Value::list(std::move(vals)));
    }
    return out;
}

// Gives nothing when the sub-lines are hidden or have no line styles, so traced() skips tracing
// them. This also calls levels(), which may update levelsOut.
std::vector<double> ContourPlotter::subLevels() {
    Settings* sub = settings->group(QStringLiteral("SubLines"));
    if (sub->value(QStringLiteral("hide")).toBool() ||
        !sub->value(QStringLiteral("lines")).isSequence() ||
        sub->value(QStringLiteral("lines")).items().empty())
        return {};
    const auto [lo, hi] = levelRange();
    return calculateSubLevels(lo, hi, levels(),
                              int(sub->value(QStringLiteral("numLevels")).toInt()),
                              settings->value(QStringLiteral("scaling")).toStr());
}

const ContourPlotter::Traced& ContourPlotter::traced() {
    Cache& c = *cache_;
    const auto ds = dataset();
    const std::vector<double> lv = levels();
    const std::vector<double> sub = subLevels();
    const Value linestyles = settings->group(QStringLiteral("Lines"))->value(QStringLiteral("lines"));
    Settings* fg = settings->group(QStringLiteral("Fills"));
    const Value fillstyles = fg->value(QStringLiteral("fills"));
    const bool wantlines = linestyles.isSequence() && !linestyles.items().empty();
    // Lines are traced whenever there are line styles, even if the Lines group is hidden, so
    // labels can still be placed. Bands need fill styles, visible fills and at least two levels.
    const bool wantbands = fillstyles.isSequence() && !fillstyles.items().empty() &&
                           !fg->value(QStringLiteral("hide")).toBool() && lv.size() >= 2;
    const NDArray values = ds ? ds->data() : NDArray();
    // A retrace happens only when the dataset object, the address of its data buffer, either level
    // list or the wanted outputs differ.
    if (c.valid && c.ds == ds && c.values == values.data() && c.levels == lv &&
        c.sublevels == sub && c.lines == wantlines && c.bands == wantbands)
        return c.traced;

    // The cache is reset and marked valid before the checks below. An unusable dataset therefore
    // caches an empty result, which is kept until a key changes.
    c = Cache();
    c.ds = ds;
    c.values = values.data();
    c.levels = lv;
    c.sublevels = sub;
    c.lines = wantlines;
    c.bands = wantbands;
    c.valid = true;
    // The tracer needs at least a 2×2 grid whose sizes fit in int, because Array2DView takes int
    // dimensions.
    if (!ds || values.ndim() != 2 || !values.data() || values.rows() < 2 || values.cols() < 2 ||
        values.rows() > std::size_t(std::numeric_limits<int>::max()) ||
        values.cols() > std::size_t(std::numeric_limits<int>::max()))
        return c.traced;
    const auto [xc, yc] = ds->getPixelCentres();
    const ContourTracer tracer(Array1DView(xc), Array1DView(yc),
                               Array2DView(values.data(), int(values.rows()), int(values.cols())));
    if (wantlines) c.traced.lines = tracer.traceLines(lv);
    if (wantbands) c.traced.bands = tracer.traceBands(lv);
    if (!sub.empty()) c.traced.sublines = tracer.traceLines(sub);
    return c.traced;
}

// The level is multiplied by the label scale before formatting; the document's locale is used when
// there is one, otherwise the C locale.
QString ContourPlotter::levelText(double level) const {
    Settings* lab = settings->group(QStringLiteral("ContourLabels"));
    const double scale = lab->value(QStringLiteral("scale")).toDouble();
    const QLocale locale = document ? document->locale : QLocale::c();
    return formatNumber(level * scale, lab->value(QStringLiteral("format")).toStr(), locale);
}

void ContourPlotter::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis,
                              const QRectF& posn, const QRectF& clip) {
    if (!dataset()) return;
    const Traced& tr = traced();
    // The levels come from the cache filled by traced(), so they match the traced lines index by
    // index.
    const std::vector<double> lv = cache_->levels;
    const PaintScale pscale = painter.paintScale();

    // bands
    auto* fills = static_cast<FillSet*>(
        settings->group(QStringLiteral("Fills"))->setting(QStringLiteral("fills")));
    // Band i is filled with fill style i. Polygons are clipped, and those with fewer than three
    // points are dropped; the rest are merged into one path so each band is filled once.
    for (std::size_t i = 0; i < tr.bands.size(); ++i) {
        QPainterPath path;
        for (const QPolygonF& poly : tr.bands[i]) {
            QPolygonF clipped;
            polygonClip(toPlotter(poly, xaxis, yaxis, posn), clip, clipped);
            if (clipped.size() < 3) continue;
            path.addPolygon(clipped);
            path.closeSubpath();
        }
        if (!path.isEmpty())
            brushExtFillPath(painter, fills->returnBrushExtended(pscale, int(i)), path);
    }

    // lines, with their labels
    Settings* lineg = settings->group(QStringLiteral("Lines"));
    auto* lines = static_cast<LineSet*>(lineg->setting(QStringLiteral("lines")));
    auto* lab = static_cast<setting::Text*>(settings->group(QStringLiteral("ContourLabels")));
    const bool showlabels = !lab->value(QStringLiteral("hide")).toBool();
    const QFont font = lab->makeQFont(pscale);
    ContourLabeller labeller(clip, lab->value(QStringLiteral("rotate")).toBool(), painter, font,
                             lab->makeQPen());
    std::vector<int> levelOf;
    for (std::size_t i = 0; i < tr.lines.size(); ++i) {
        QSizeF size(0, 0);
        QString text;
        // Lines beyond the level list, or with labels hidden, get an empty text and a 0×0 size.
        // The label size adds one font descent of margin on each side.
        if (showlabels && i < lv.size()) {
            text = levelText(lv[i]);
            Renderer r(painter, font, 0, 0, text, -1, -1, 0, false, makeTextContext(painter));
            const double descent = QFontMetricsF(font, painter.device()).descent();
            size = QSizeF(r.width() + 2 * descent, r.height() + 2 * descent);
        }
        // Each traced polygon is added separately; texts and levelOf are appended in the same
        // order, so a line index maps back to its level.
        for (const QPolygonF& line : tr.lines[i]) {
            labeller.addLine(toPlotter(line, xaxis, yaxis, posn), size);
            labeller.texts << text;
            levelOf.push_back(int(i));
        }
    }
    // When labels are hidden, process is not run.
    if (showlabels) labeller.process();

    painter.save();
    if (!labeller.covered.isEmpty()) {
        QPainterPath allowed;
        allowed.addRect(clip);
        // The lines are clipped to the plot area minus the label rectangles.
        painter.setClipPath(allowed.subtracted(labeller.covered), Qt::IntersectClip);
    }
    if (!lineg->value(QStringLiteral("hide")).toBool()) {
        painter.setBrush(Qt::NoBrush);
        for (int i = 0; i < labeller.getNumPolySets(); ++i) {
            // The pen is chosen by the level that the i-th added line came from.
            painter.setPen(lines->makePen(pscale, levelOf[std::size_t(i)]));
            for (const QPolygonF& piece : labeller.getPolySet(i))
                plotClippedPolyline(painter, clip, piece);
        }
    }
    painter.restore();

    // sub-contours
    auto* subs = static_cast<LineSet*>(
        settings->group(QStringLiteral("SubLines"))->setting(QStringLiteral("lines")));
    // Sub-contours are drawn after the label clip is removed, so they are not cut around labels.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (std::size_t i = 0; i < tr.sublines.size(); ++i) {
        painter.setPen(subs->makePen(pscale, int(i)));
        for (const QPolygonF& line : tr.sublines[i])
            plotClippedPolyline(painter, clip, toPlotter(line, xaxis, yaxis, posn));
    }
    painter.restore();
}

int ContourPlotter::getNumberKeys() const {
    if (!settings->value(QStringLiteral("keyLevels")).toBool()) return 0;
    // The key has one entry per entry in levelsOut, and none unless keyLevels is set.
    return int(listValues(settings->value(QStringLiteral("levelsOut"))).size());
}

QString ContourPlotter::getKeyText(int number) const {
    const std::vector<double> lv = listValues(settings->value(QStringLiteral("levelsOut")));
    // Numbers outside the level list give an empty key text.
    if (number < 0 || number >= int(lv.size())) return QString();
    return levelText(lv[std::size_t(number)]);
}

void ContourPlotter::drawKeySymbol(int number, PainterRoot& painter, double x, double y,
                                   double width, double height) {
    auto* lines = static_cast<LineSet*>(
        settings->group(QStringLiteral("Lines"))->setting(QStringLiteral("lines")));
    painter.save();
    // Draws a horizontal line across the middle of the key box in the line style of that level.
    painter.setPen(lines->makePen(painter.paintScale(), number));
    painter.drawLine(QLineF(x, y + height / 2, x + width, y + height / 2));
    painter.restore();
}
