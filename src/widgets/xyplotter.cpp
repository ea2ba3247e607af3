/*
 * Draws the "xy" plotter, which shows points with an optional line, fills to the graph's edges,
 * error bars, markers and labels; it also reports axis ranges and picks points. dataDraw loads the
 * x and y series, numbering an empty one 1 to n. It then reads every setting into the plain values
 * XYLook and XYInput, and either records them in a DeferredXY that is played later or calls drawXY
 * at once. drawXY converts the data to plotter coordinates, finds the points that cannot be drawn,
 * and then splits or compacts the rest into parts. Each part goes to drawPart, which draws the
 * error bars, the line and fills, the markers and the labels. ErrorBarDraw turns an error style
 * into ErrorBarStep records that its plot method paints. getRange keeps each dataset's extent in a
 * RangeMemo tied to the column blocks.
 */
#include "widgets/xyplotter.h"

#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/painthelper.h"
#include "helpers/beziers.h"
#include "helpers/qtloops.h"
#include "helpers/recordingdevice.h"
#include "utils/colormap.h"
#include "utils/markers.h"
#include "utils/richtext.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/textcontext.h"
#include "widgets/widgettypes.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <stdexcept>

using namespace setting;
using widgetdecl::add;

namespace {

// Translation context for the descriptions and names of the settings added below.
constexpr const TrContext& tr = trctx::Widget;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Handle length of a cubic Bézier quarter ellipse.
constexpr double Kappa = 0.5522847498;

// A new reference to the path ../color, used as a default so that a group's colour follows the
// plotter's master "color" setting until the user sets it.
ReferencePtr masterColor() {
    return ReferencePtr(std::make_shared<Reference>(QStringLiteral("../color")));
}

// The marker fill group: a Brush whose colour defaults to the master colour, plus the colour map
// settings and the area-scaling switch that readLook reads.
class MarkerFillBrush : public setting::Brush {
public:
    MarkerFillBrush(const QString& n, const QString& d, const QString& u, const QString& p)
        : Brush(n, d, u, p) {
        // The Brush constructor has already created "color", so only its default is replaced here.
        setting(QStringLiteral("color"))->newDefault(masterColor());
        // The map is used only when the Color group's "points" dataset loads; see readLook's
        // wantcolors test.
        add(std::make_unique<Colormap>(QStringLiteral("colorMap"), "grey",
                                       tr("If color markers dataset is given, use this colormap "
                                          "instead of the fill color"),
                                       tr("Color map"), true));
        add(std::make_unique<Bool>(QStringLiteral("colorMapInvert"), false, tr("Invert color map"),
                                   tr("Invert map"), true));
        add(std::make_unique<Bool>(QStringLiteral("newMarkerSizes"), false,
                                   tr("Use new marker sizes, where filled markers are scaled to "
                                      "equal area"),
                                   tr("Area scale")));
    }
};

// Error bar line settings whose colour defaults to the master colour instead of the ErrorBarLine
// default.
class PlotterErrorBarLine : public ErrorBarLine {
public:
    using ErrorBarLine::ErrorBarLine;
    PlotterErrorBarLine(const QString& n, const QString& d, const QString& u, const QString& p)
        : ErrorBarLine(n, d, u, p) {
        setting(QStringLiteral("color"))->newDefault(masterColor());
    }
};

// Builds the plotter's settings tree. The generic plotter's settings come first, and everything
// after them is specific to this type and is read by getRange, readLook, drawLabels and
// drawKeySymbol.
void addPointSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    // An empty xData or yData is replaced by point indices 1 to n in loadXY and getRange.
    add<DatasetExtended>(s, QStringLiteral("xData"), "x",
                         tr("X data to plot (optional). Blank uses point indices"), tr("X data"));
    add<DatasetExtended>(s, QStringLiteral("yData"), "y",
                         tr("Y data to plot (optional). Blank uses point indices"), tr("Y data"));
    add<DatasetOrStr>(s, QStringLiteral("labels"), "", tr("Dataset or string to label points"),
                      tr("Labels"));
    add<DatasetExtended>(s, QStringLiteral("scalePoints"), "",
                         tr("Scale size of markers given by dataset, expression or list"),
                         tr("Scale markers"));
    // The group holding the dataset that colours the markers ("points") and its scaling, min and
    // max; readLook and getColorbarParameters read it.
    s.add(std::make_unique<DataColor>(QStringLiteral("Color"), 1, tr("Use dataset to give color"),
                                      tr("Color"), QStringLiteral("settings_colorsettings")));
    // "ignore" makes drawXY drop bad points and join the rest; "break-on" splits the line into
    // parts at them.
    add<Choice>(s, QStringLiteral("nanHandling"), QStringList{"break-on", "ignore"}, "break-on",
                tr("How to handle NaN values"), tr("NaN handling"));
    // readLook clamps this to at least 1 as well, so thin never steps by zero.
    add<Int>(s, QStringLiteral("errorthin"), 1, tr("Thin the error bars by this factor"),
             tr("Error thinning"), true, false, 1);
    // Every thinfactor-th marker is drawn, counted from the first point of each part.
    add<Int>(s, QStringLiteral("thinfactor"), 1, tr("Thin number of markers plotted by factor"),
             tr("Thin markers"), true, false, 1);
    add<setting::Color>(s, QStringLiteral("color"), "auto",
                        tr("Master color of plot line, marker fill and error bars"), tr("Color"),
                        true);
    add<DistancePt>(s, QStringLiteral("markerSize"), "3pt", tr("Size of marker to plot"),
                    tr("Marker size"), true);
    add<Marker>(s, QStringLiteral("marker"), "circle", tr("Type of marker to plot"), tr("Marker"),
                true);
    add<ErrorStyle>(s, QStringLiteral("errorStyle"), "bar", tr("Style of error bars to plot"),
                    tr("Error style"), true);
    // The plot line group supplies "steps", "interpType" and "hide", which readLook reads.
    s.add(std::make_unique<XYPlotLine>(QStringLiteral("PlotLine"), tr("Plot line settings"),
                                       tr("Plot line"), QStringLiteral("settings_plotline")));
    s.add(std::make_unique<MarkerLine>(QStringLiteral("MarkerLine"),
                                       tr("Line around the marker settings"), tr("Marker border"),
                                       QStringLiteral("settings_border")));
    s.add(std::make_unique<MarkerFillBrush>(QStringLiteral("MarkerFill"),
                                            tr("Marker fill settings"), tr("Marker fill"),
                                            QStringLiteral("settings_plotmarkerfill")));
    s.add(std::make_unique<PlotterErrorBarLine>(QStringLiteral("ErrorBarLine"),
                                                tr("Error bar line settings"), tr("Error bar line"),
                                                QStringLiteral("settings_ploterrorline")));
    // s.add returns the added setting, which is cast back to reach its "fillto" child.
    auto* below = static_cast<PointFill*>(s.add(
        std::make_unique<PointFill>(QStringLiteral("FillBelow"), tr("Fill below/left plot line"),
                                    tr("Fill 1"), QStringLiteral("settings_plotfillbelow"))));
    // Only the lower fill defaults to the graph's bottom; FillAbove keeps PointFill's own default.
    below->setting(QStringLiteral("fillto"))->newDefault(Value("bottom"));
    s.add(std::make_unique<PointFill>(QStringLiteral("FillAbove"), tr("Fill above/right plot line"),
                                      tr("Fill 2"), QStringLiteral("settings_plotfillabove")));
    s.add(std::make_unique<PointLabel>(QStringLiteral("Label"), tr("Label settings"), tr("Label"),
                                       QStringLiteral("settings_axislabel")));
}

// Applied after addPointSettings for documents with a compatibility level. Levels below 1 change
// nothing; from 1 on, both line fills follow the master colour and markers default to equal-area
// sizes.
void addPointSettingsCompat(Settings& s, int level) {
    if (level < 1) return;
    for (const char* g : {"FillBelow", "FillAbove"})
        s.group(QLatin1String(g))->setting(QStringLiteral("color"))->newDefault(masterColor());
    s.group(QStringLiteral("MarkerFill"))
        ->setting(QStringLiteral("newMarkerSizes"))
        ->newDefault(Value(true));
}

// One dataset setting read as numbers with its error columns.
struct Series {
    // Keeps the dataset alive while the Series exists; DeferredXY drops it and relies on hold
    // alone.
    std::shared_ptr<DatasetBase> keep;
    // the column blocks the pointers below point into, held on their own
    // so that the values outlive any edit of the dataset
    std::vector<Column> hold;
    // Storage for the values indexSeries makes; the vector's data does not move when the Series is
    // moved, so v stays valid.
    std::shared_ptr<std::vector<double>> owned;
    // Points to n values, in a block held by hold or owned.
    const double* v = nullptr;
    // Each error pointer is null when the column is absent or shorter than n, so lo, hi and valid
    // may index it up to n.
    const double *serr = nullptr, *perr = nullptr, *nerr = nullptr;
    // Length in points, clamped to int by clampLen and set to 0 when there is no data pointer.
    int n = 0;
    // Copied into PickInfo for the picked coordinates.
    QString displaytype = QStringLiteral("numeric");

    bool hasErr() const { return serr || perr || nerr; }
    // Adding nerr means a negative nerr lowers the end: v = 5, serr = 1 and nerr = -2 give 5 - 1 -
    // 2 = 2.
    double lo(int i) const { return v[i] - (serr ? serr[i] : 0) + (nerr ? nerr[i] : 0); }
    // v = 5, serr = 1 and perr = 2 give an upper end of 8.
    double hi(int i) const { return v[i] + (serr ? serr[i] : 0) + (perr ? perr[i] : 0); }
    // A point is usable only if its value and every error column present at it are finite; absent
    // columns count as fine.
    bool valid(int i) const {
        return std::isfinite(v[i]) && (!serr || std::isfinite(serr[i])) &&
               (!perr || std::isfinite(perr[i])) && (!nerr || std::isfinite(nerr[i]));
    }
};

// Sizes above INT_MAX are cut to INT_MAX so that int indexing of the columns stays in range.
int clampLen(std::size_t n) {
    return int(std::min<std::size_t>(n, std::size_t(std::numeric_limits<int>::max())));
}

// Reads the dataset named by setting name in group as a 1D numeric series. It returns nullopt when
// there is no document, the setting is empty, evaluation throws, or the dataset is not 1D.
std::optional<Series> loadSeries(const Widget& w, Settings* group, const QString& name) {
    if (!w.document) return std::nullopt;
    auto* s = static_cast<DatasetExtended*>(group->setting(name));
    if (s->isEmpty()) return std::nullopt;
    std::shared_ptr<DatasetBase> ds;
    try {
        ds = s->getData(*w.document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Datasets that are not 1D, such as 2D or text datasets, cannot be plotted as a series.
    auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
    if (!d1) return std::nullopt;
    Series out;
    out.keep = ds;
    // The Column is copied, so the pointer taken from it points into a block this copy keeps
    // alive.
    const Column data = d1->data();
    out.v = data.data();
    out.n = clampLen(data.size());
    // An error column counts only if it is present and at least as long as the data, so a short
    // column is ignored, not read past its end.
    const auto err = [&out](const Column& c) -> const double* {
        return c && c.size() >= std::size_t(out.n) ? c.data() : nullptr;
    };
    const Column serr = d1->serr(), perr = d1->perr(), nerr = d1->nerr();
    out.serr = err(serr);
    out.perr = err(perr);
    out.nerr = err(nerr);
    // Kept in the order data, serr, perr, nerr; DeferredXY later moves these blocks into its
    // keeper.
    out.hold = {data, serr, perr, nerr};
    out.displaytype = d1->displaytype();
    // Without a data pointer the length is forced to 0, so no caller reads through v.
    if (!out.v) out.n = 0;
    return out;
}

// A series of point numbers starting at 1: n = 3 gives 1, 2, 3. It has no error columns and the
// default numeric display type.
Series indexSeries(int n) {
    Series s;
    s.owned = std::make_shared<std::vector<double>>(std::size_t(n));
    for (int i = 0; i < n; ++i)
        (*s.owned)[std::size_t(i)] = i + 1;
    s.v = s.owned->data();
    s.n = n;
    return s;
}

// True when the named dataset setting has no text, unlike a set name whose data fails to load.
bool settingEmpty(Settings* s, const char* name) {
    return static_cast<DatasetExtended*>(s->setting(QLatin1String(name)))->isEmpty();
}

// The two series to plot, the missing one numbered 1 ... n when its setting
// is empty.
bool loadXY(const Widget& w, std::optional<Series>& xs, std::optional<Series>& ys) {
    // Loads both series from the plotter's own settings.
    Settings* s = w.settings.get();
    xs = loadSeries(w, s, QStringLiteral("xData"));
    ys = loadSeries(w, s, QStringLiteral("yData"));
    // Only an empty setting is replaced by indices. A named dataset that fails to load stays
    // empty, so the function returns false and nothing is drawn or picked.
    if (!xs && ys && settingEmpty(s, "xData")) xs = indexSeries(ys->n);
    if (!ys && xs && settingEmpty(s, "yData")) ys = indexSeries(xs->n);
    return xs && ys;
}

// Buffers of converted coordinates kept between drawings. A recording still
// holding a buffer keeps it; a free one is reused.
class CoordBuffers {
public:
    // Hands out a buffer that only the pool holds, so a recording that still uses an earlier
    // buffer keeps its values. Empty slots are filled on the way.
    std::shared_ptr<std::vector<double>> take() {
        for (auto& p : pool_) {
            if (!p) p = std::make_shared<std::vector<double>>();
            // A use count of 1 means only the pool holds this buffer, so it is free; the copy
            // returned raises the count until the caller lets it go.
            if (p.use_count() == 1) return p;
        }
        // When both buffers are still held, slot next_ gets a fresh vector and the old one lives
        // on with its holders. Starting from 0, the first such case replaces slot 0 and the next
        // replaces slot 1.
        pool_[next_] = std::make_shared<std::vector<double>>();
        auto p = pool_[next_];
        next_ = (next_ + 1) % pool_.size();
        return p;
    }

private:
    // Two slots: one per drawing kept for reuse, plus its successor while a recording still holds
    // the first.
    std::array<std::shared_ptr<std::vector<double>>, 2> pool_;
    std::size_t next_ = 0;
};

// Pairs a view of len values starting at start with keep, which owns those values.
SharedArray shared(const std::shared_ptr<std::vector<double>>& keep, int start, int len) {
    return SharedArray(keep, Array1DView(keep->data() + start, len));
}

// Moves a vector into a SharedArray that owns it.
SharedArray shared(std::vector<double>&& v) {
    return SharedArray::fromVector(std::move(v));
}

// Copies the values in [s, e). An empty vector stays empty, so absent error arrays are passed on
// empty instead of being indexed.
std::vector<double> slice(const std::vector<double>& v, int s, int e) {
    if (v.empty()) return {};
    return std::vector<double>(v.begin() + s, v.begin() + e);
}

// The quarter-ellipse has a vertical tangent at start and a horizontal one at end. For centre (0,
// 0), start (2, 0) and end (0, 3), the control points are (2, 1.657) and (1.105, 3). The end point
// is returned so calls can follow one another.
QPointF quarterFromX(double x, double y, const QPointF& start, const QPointF& end,
                     QPainterPath& path) {
    // from a point level with the centre to one above or below it
    path.cubicTo(QPointF(start.x(), y + Kappa * (end.y() - y)),
                 QPointF(x + Kappa * (start.x() - x), end.y()), end);
    return end;
}

// Runs from a point above or below the centre to one level with it, with a horizontal tangent at
// start and a vertical one at end. For centre (0, 0), start (0, 3) and end (-2, 0), the control
// points are (-1.105, 3) and (-2, 1.657).
QPointF quarterFromY(double x, double y, const QPointF& start, const QPointF& end,
                     QPainterPath& path) {
    path.cubicTo(QPointF(x + Kappa * (end.x() - x), start.y()),
                 QPointF(end.x(), y + Kappa * (start.y() - y)), end);
    return end;
}

} // namespace

// ------------------------------------------------------------ error bars

ErrorBarDraw::ErrorBarDraw(const QString& style, double endsize, bool hidehorz, bool hidevert)
    : style_(style), endsize_(endsize), hidehorz_(hidehorz), hidevert_(hidevert) {}

// Maps an error style to the routines steps runs, in the order their results are painted; for
// "boxfill" the fills come before the box outline. An unknown style gives an empty list, so
// nothing is drawn.
QStringList ErrorBarDraw::routines(const QString& style) {
    static const std::map<QString, QStringList> table{
        {"none", {}},
        {"bar", {"bar"}},
        {"barends", {"bar", "ends"}},
        {"box", {"box"}},
        {"diamond", {"diamond"}},
        {"curve", {"curve"}},
        {"barbox", {"bar", "box"}},
        {"bardiamond", {"bar", "diamond"}},
        {"barcurve", {"bar", "curve"}},
        {"boxfill", {"boxfill", "box"}},
        {"diamondfill", {"diamond", "diamondfill"}},
        {"curvefill", {"curvefill", "curve"}},
        {"fillvert", {"line"}},
        {"fillhorz", {"line"}},
        {"linevert", {"line"}},
        {"linehorz", {"line"}},
        {"linevertbar", {"bar", "line"}},
        {"linehorzbar", {"bar", "line"}},
        {"barhi", {"barhigh"}},
        {"barlo", {"barlow"}},
        {"barendshi", {"barhigh", "endshigh"}},
        {"barendslo", {"barlow", "endslow"}},
        {"linehorzlo", {"line"}},
        {"linehorzhi", {"line"}},
        {"linevertlo", {"line"}},
        {"lineverthi", {"line"}},
    };
    // The table is built once and shared by every call.
    const auto it = table.find(style);
    return it == table.end() ? QStringList() : it->second;
}

// Turns the style into paint steps for the points in d. n is the shorter of x and y. A direction
// counts only if both its min and max arrays cover n points. The hide flags remove that direction
// from bars, ends and lines. Boxes, diamonds and curves need both directions whatever the hide
// flags say.
std::vector<ErrorBarStep> ErrorBarDraw::steps(const ErrorBarData& d, const QRectF& clip) const {
    std::vector<ErrorBarStep> out;
    const int n = int(std::min(d.x.size(), d.y.size()));
    const bool hx = d.hasX() && int(d.xmin.size()) >= n && int(d.xmax.size()) >= n;
    const bool hy = d.hasY() && int(d.ymin.size()) >= n && int(d.ymax.size()) >= n;
    const bool vx = hx && !hidehorz_, vy = hy && !hidevert_;
    // Half the length of an end cap: a cap at x runs from x - h to x + h.
    const double h = endsize_;

    // Gathers the segments every point pushes into one Segments step; a routine that pushes none
    // adds no step.
    const auto segments = [&](auto&& each) {
        ErrorBarStep st;
        st.kind = ErrorBarStep::Segments;
        for (int i = 0; i < n; ++i)
            each(i, [&st](double a, double b, double c, double e) {
                st.x1.push_back(a);
                st.y1.push_back(b);
                st.x2.push_back(c);
                st.y2.push_back(e);
            });
        if (!st.x1.empty()) out.push_back(std::move(st));
    };
    // Clips each point's polygon to clip and keeps only results with at least 3 vertices. which
    // picks the fill below (0) or above (1) in plot.
    const auto fillPolys = [&](int which, auto&& make) {
        ErrorBarStep st;
        st.kind = ErrorBarStep::Fill;
        st.fill = which;
        for (int i = 0; i < n; ++i) {
            QPolygonF clipped;
            polygonClip(make(i), clip, clipped);
            if (clipped.size() >= 3) st.polygons.push_back(clipped);
        }
        if (!st.polygons.empty()) out.push_back(std::move(st));
    };

    for (const QString& r : routines(style_)) {
        if (r == "bar" || r == "barhigh" || r == "barlow") {
            // For "barhigh", high is true and low false, so each bar runs from the point to its
            // ymax or xmax; "bar" sets both and spans min to max.
            const bool high = r != "barlow", low = r != "barhigh";
            segments([&](int i, auto push) {
                const double x = d.x[std::size_t(i)], y = d.y[std::size_t(i)];
                // a whole bar runs from minimum to maximum, half a bar from
                // the point outwards
                if (vy) {
                    if (high && low)
                        push(x, d.ymin[std::size_t(i)], x, d.ymax[std::size_t(i)]);
                    else
                        push(x, y, x, high ? d.ymax[std::size_t(i)] : d.ymin[std::size_t(i)]);
                }
                if (vx) {
                    if (high && low)
                        push(d.xmin[std::size_t(i)], y, d.xmax[std::size_t(i)], y);
                    else
                        push(x, y, high ? d.xmax[std::size_t(i)] : d.xmin[std::size_t(i)], y);
                }
            });
        } else if (r == "ends" || r == "endshigh" || r == "endslow") {
            // For "endslow" only the caps at ymin and xmin are drawn; "ends" draws both caps.
            const bool high = r != "endslow", low = r != "endshigh";
            segments([&](int i, auto push) {
                const double x = d.x[std::size_t(i)], y = d.y[std::size_t(i)];
                if (vy) {
                    if (low) push(x - h, d.ymin[std::size_t(i)], x + h, d.ymin[std::size_t(i)]);
                    if (high) push(x - h, d.ymax[std::size_t(i)], x + h, d.ymax[std::size_t(i)]);
                }
                if (vx) {
                    if (low) push(d.xmin[std::size_t(i)], y - h, d.xmin[std::size_t(i)], y + h);
                    if (high) push(d.xmax[std::size_t(i)], y - h, d.xmax[std::size_t(i)], y + h);
                }
            });
        } else if (!(hx && hy) && (r == "box" || r == "boxfill" || r == "diamond" ||
                                   r == "diamondfill" || r == "curve" || r == "curvefill")) {
            continue; // these need both directions
        } else if (r == "box") {
            // One Boxes step holds the corners of every point; plot clips them through
            // drawBoxArrays.
            ErrorBarStep st;
            st.kind = ErrorBarStep::Boxes;
            for (int i = 0; i < n; ++i) {
                st.x1.push_back(d.xmin[std::size_t(i)]);
                st.y1.push_back(d.ymin[std::size_t(i)]);
                st.x2.push_back(d.xmax[std::size_t(i)]);
                st.y2.push_back(d.ymax[std::size_t(i)]);
            }
            out.push_back(std::move(st));
        } else if (r == "boxfill") {
            // The lower half of each box, from ymin up to the point, is filled with the below
            // brush.
            fillPolys(0, [&](int i) {
                const auto k = std::size_t(i);
                return QPolygonF({{d.xmin[k], d.ymin[k]},
                                  {d.xmin[k], d.y[k]},
                                  {d.xmax[k], d.y[k]},
                                  {d.xmax[k], d.ymin[k]}});
            });
            // The upper half, from the point to ymax, uses the above brush.
            fillPolys(1, [&](int i) {
                const auto k = std::size_t(i);
                return QPolygonF({{d.xmin[k], d.y[k]},
                                  {d.xmax[k], d.y[k]},
                                  {d.xmax[k], d.ymax[k]},
                                  {d.xmin[k], d.ymax[k]}});
            });
        } else if (r == "diamond") {
            // The outline's vertices are (xmin, y), (x, ymax), (xmax, y) and (x, ymin); plot clips
            // them at its widened rectangle.
            ErrorBarStep st;
            st.kind = ErrorBarStep::Outlines;
            for (int i = 0; i < n; ++i) {
                const auto k = std::size_t(i);
                st.polygons.push_back(QPolygonF({{d.xmin[k], d.y[k]},
                                                 {d.x[k], d.ymax[k]},
                                                 {d.xmax[k], d.y[k]},
                                                 {d.x[k], d.ymin[k]}}));
            }
            out.push_back(std::move(st));
        } else if (r == "diamondfill") {
            // The triangle towards ymin is filled with the below brush, and the one towards ymax
            // below with the above brush.
            fillPolys(0, [&](int i) {
                const auto k = std::size_t(i);
                return QPolygonF({{d.xmin[k], d.y[k]}, {d.x[k], d.ymin[k]}, {d.xmax[k], d.y[k]}});
            });
            fillPolys(1, [&](int i) {
                const auto k = std::size_t(i);
                return QPolygonF({{d.xmin[k], d.y[k]}, {d.x[k], d.ymax[k]}, {d.xmax[k], d.y[k]}});
            });
        } else if (r == "curve" || r == "curvefill") {
            ErrorBarStep outline;
            outline.kind = ErrorBarStep::Outlines;
            ErrorBarStep upper, lower;
            upper.kind = lower.kind = ErrorBarStep::Fill;
            upper.fill = 1;
            lower.fill = 0;
            for (int i = 0; i < n; ++i) {
                const auto k = std::size_t(i);
                const double x = d.x[k], y = d.y[k];
                const QPointF right(d.xmax[k], y), top(x, d.ymax[k]), left(d.xmin[k], y),
                    bottom(x, d.ymin[k]);
                // Only the centre is checked; a point with a non-finite centre adds nothing to the
                // path.
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                if (r == "curve") {
                    outline.path.moveTo(right);
                    quarterFromX(x, y, right, top, outline.path);
                    quarterFromY(x, y, top, left, outline.path);
                    quarterFromX(x, y, left, bottom, outline.path);
                    quarterFromY(x, y, bottom, right, outline.path);
                    outline.path.closeSubpath();
                } else {
                    upper.path.moveTo(right);
                    quarterFromX(x, y, right, top, upper.path);
                    quarterFromY(x, y, top, left, upper.path);
                    upper.path.closeSubpath();
                    lower.path.moveTo(left);
                    quarterFromX(x, y, left, bottom, lower.path);
                    quarterFromY(x, y, bottom, right, lower.path);
                    lower.path.closeSubpath();
                }
            }
            if (r == "curve") {
                out.push_back(std::move(outline));
            } else {
                out.push_back(std::move(upper));
                out.push_back(std::move(lower));
            }
        } else if (r == "line") {
            // The direction comes from the style name: a name with "vert" uses the y extents and
            // one without it the x extents. A trailing "hi" drops the lower line and a trailing
            // "lo" drops the upper one, so "linehorzlo" draws only the xmin line.
            const bool vert = style_.contains(QLatin1String("vert"));
            const bool use = vert ? vy : vx;
            // A hidden or missing direction gives no step for this routine.
            if (!use) continue;
            const bool withlow = !style_.endsWith(QLatin1String("hi"));
            const bool withhigh = !style_.endsWith(QLatin1String("lo"));
            QPolygonF lowline, highline, pts;
            for (int i = 0; i < n; ++i) {
                const auto k = std::size_t(i);
                if (vert) {
                    lowline << QPointF(d.x[k], d.ymin[k]);
                    highline << QPointF(d.x[k], d.ymax[k]);
                } else {
                    lowline << QPointF(d.xmin[k], d.y[k]);
                    highline << QPointF(d.xmax[k], d.y[k]);
                }
                pts << QPointF(d.x[k], d.y[k]);
            }
            // Reversed so that an error line followed by the points makes one closed outline. The
            // lower line L0 to Ln-1 is followed by Pn-1 back to P0, which encloses the band
            // between the error line and the data.
            std::reverse(pts.begin(), pts.end());
            // Only "fillvert" and "fillhorz" contain "fill"; the band is clipped to clip before it
            // is filled.
            if (style_.contains(QLatin1String("fill"))) {
                const auto fill = [&](const QPolygonF& line, int which) {
                    ErrorBarStep st;
                    st.kind = ErrorBarStep::Fill;
                    st.fill = which;
                    QPolygonF clipped;
                    polygonClip(line + pts, clip, clipped);
                    if (clipped.size() >= 3) st.polygons.push_back(clipped);
                    if (!st.polygons.empty()) out.push_back(std::move(st));
                };
                if (withlow) fill(lowline, 0);
                if (withhigh) fill(highline, 1);
            }
            // The error lines themselves are added for every line style, the fill styles included.
            ErrorBarStep lines;
            lines.kind = ErrorBarStep::Polylines;
            if (withlow) lines.polygons.push_back(lowline);
            if (withhigh) lines.polygons.push_back(highline);
            out.push_back(std::move(lines));
        }
    }
    return out;
}

// Paints the steps in order with a pen of flat caps and no brush, switching to the below or above
// brush only for Fill steps; the painter state is restored at the end.
void ErrorBarDraw::plot(QPainter& painter, const ErrorBarData& d, const QRectF& clip,
                        const QPen& pen, const ExtendedBrush* fillbelow,
                        const ExtendedBrush* fillabove) const {
    const std::vector<ErrorBarStep> all = steps(d, clip);
    if (all.empty()) return;
    painter.save();
    QPen p = pen;
    // Flat caps end each bar exactly at its error value instead of half a pen width beyond it.
    p.setCapStyle(Qt::FlatCap);
    painter.setPen(p);
    painter.setBrush(Qt::NoBrush);
    // Polygon outlines are cut at a rectangle twice the pen width outside clip, 2 units for a
    // 1-unit pen, so any edge the cut adds lies outside the clip area. With no pen, the rectangle
    // is clip itself.
    const double w = p.style() == Qt::NoPen ? 0 : p.widthF();
    const QRectF wide = clip.adjusted(-2 * w, -2 * w, 2 * w, 2 * w);
    for (const ErrorBarStep& st : all) {
        switch (st.kind) {
        case ErrorBarStep::Segments:
            // The step is const, so its vectors are copied into the arrays the drawing takes over.
            drawLineArrays(painter, shared(std::vector<double>(st.x1)),
                           shared(std::vector<double>(st.y1)), shared(std::vector<double>(st.x2)),
                           shared(std::vector<double>(st.y2)), &clip);
            break;
        case ErrorBarStep::Boxes:
            drawBoxArrays(painter, shared(std::vector<double>(st.x1)),
                          shared(std::vector<double>(st.y1)), shared(std::vector<double>(st.x2)),
                          shared(std::vector<double>(st.y2)), &clip);
            break;
        case ErrorBarStep::Outlines:
            // Curve outlines are paths, clipped by the painter's clip rectangle instead of being
            // cut.
            if (!st.path.isEmpty()) {
                painter.save();
                painter.setClipRect(clip, Qt::IntersectClip);
                painter.drawPath(st.path);
                painter.restore();
            }
            for (const QPolygonF& poly : st.polygons)
                plotClippedPolygon(painter, wide, poly, false);
            break;
        case ErrorBarStep::Polylines:
            for (const QPolygonF& poly : st.polygons)
                plotClippedPolyline(painter, clip, poly);
            break;
        case ErrorBarStep::Fill: {
            // errorLook leaves a brush unset when that fill's "hideerror" is on, and the step is
            // then skipped.
            const ExtendedBrush* b = st.fill == 0 ? fillbelow : fillabove;
            if (!b) break;
            if (!st.path.isEmpty()) {
                painter.save();
                painter.setClipRect(clip, Qt::IntersectClip);
                brushExtFillPath(painter, *b, st.path, true);
                painter.restore();
            }
            for (const QPolygonF& poly : st.polygons)
                brushExtFillPolygon(painter, *b, nullptr, poly, true);
            // The pen and brush are set again so that later steps draw outlines unfilled with the
            // error pen.
            painter.setPen(p);
            painter.setBrush(Qt::NoBrush);
            break;
        }
        }
    }
    painter.restore();
}

// ------------------------------------------------------------ the plotter

// The extent of one dataset's values and error ends, kept with the column
// blocks it was found in: columns are replaced, never written, when a
// dataset changes, so the same blocks hold the same values. Saves a pass
// over every point for each redraw that leaves the data alone.
struct RangeMemo {
    // Weak pointers to the four blocks the range came from, so the memo never keeps old data
    // alive.
    std::weak_ptr<Column::Buffer> cols[4];
    // Whether each column existed when the range was found; an absent column must still be absent
    // to match.
    bool had[4] = {false, false, false, false};
    // Whether the range was found for a log axis, part of the key.
    bool noneg = false;
    // False until a range has been stored.
    bool valid = false;
    AxisRange range{};

    // The four columns in a fixed order: data, serr, perr, nerr.
    static std::array<Column, 4> columnsOf(const Dataset1DBase& d) {
        return {d.data(), d.serr(), d.perr(), d.nerr()};
    }
    // Matches only a stored range found for the same axis kind from the very same blocks. A
    // replaced column, or one that appeared or went away, forces a new pass.
    bool matches(const std::array<Column, 4>& c, bool nn) const {
        if (!valid || nn != noneg) return false;
        for (int i = 0; i < 4; ++i) {
            const auto& now = c[std::size_t(i)].buffer();
            // a block that went away matches nothing, not even an absent column
            if (had[i] != bool(now) || (now && cols[i].lock() != now)) return false;
        }
        return true;
    }
};

struct PointPlotter::Impl {
    // Kept per plotter and used only when drawXY runs while the document draws; deferred drawings
    // take buffers from playBuffer.
    CoordBuffers bufs[2]; // x, y
    // One memo for the x axis and one for the y axis, filled by getRange.
    RangeMemo xrange, yrange;
};

// Built once, on the first call. The type is "xy", users may create it, and it may only be placed
// in a "graph". makeType copies the base's settings functions, which are then replaced by this
// plotter's own.
const WidgetType& PointPlotter::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("xy", GenericPlotter::staticType(), true,
                                            "Plot points with lines and errorbars",
                                            QStringList{QStringLiteral("graph")});
        w.addSettings = addPointSettings;
        w.addSettingsCompatLevel = addPointSettingsCompat;
        // The factory the document uses to make a plotter of this type.
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<PointPlotter>(p, n);
        };
        return w;
    }();
    return t;
}

PointPlotter::PointPlotter(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_), d_(std::make_unique<Impl>()) {}

PointPlotter::~PointPlotter() = default;

// A summary of the x, y and marker settings as the user wrote them.
QString PointPlotter::userdescription() const {
    return QStringLiteral("x='%1', y='%2', marker='%3'")
        .arg(settings->value(QStringLiteral("xData")).str(),
             settings->value(QStringLiteral("yData")).str(),
             settings->value(QStringLiteral("marker")).str());
}

// Names the two axes this plotter widens; "sx" and "sy" come back to getRange as depname.
std::vector<std::pair<QString, QString>> PointPlotter::affectsAxisRange() const {
    return {{settings->value(QStringLiteral("xAxis")).toStr(), QStringLiteral("sx")},
            {settings->value(QStringLiteral("yAxis")).toStr(), QStringLiteral("sy")}};
}

// Widens range with this plotter's data on one axis. If the plotter's own setting is empty, it
// uses the index range of the other series instead: with yData of 50 points and xData empty, the x
// range grows to include 1 to 50.
void PointPlotter::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    const bool isx = depname == QLatin1String("sx");
    const QString mine = isx ? QStringLiteral("xData") : QStringLiteral("yData");
    const QString other = isx ? QStringLiteral("yData") : QStringLiteral("xData");
    if (!document) return;
    auto* s = static_cast<DatasetExtended*>(settings->setting(mine));
    if (!s->isEmpty()) {
        std::shared_ptr<DatasetBase> ds;
        try {
            ds = s->getData(*document);
        } catch (const std::exception&) {
            return;
        }
        if (auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get())) {
            // A log axis gets a different extent from the same data, so the axis kind is part of
            // the memo's key.
            const bool noneg = axis && axis->plottedLog();
            RangeMemo& memo = isx ? d_->xrange : d_->yrange;
            const auto cols = RangeMemo::columnsOf(*d1);
            // Starts from the empty range (+inf, -inf), so only the dataset's own extent ends up
            // in the memo.
            if (!memo.matches(cols, noneg)) {
                AxisRange own{std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
                d1->updateRangeAuto(own, noneg);
                memo.range = own;
                memo.noneg = noneg;
                for (int i = 0; i < 4; ++i) {
                    memo.cols[i] = cols[std::size_t(i)].buffer();
                    memo.had[i] = bool(cols[std::size_t(i)].buffer());
                }
                memo.valid = true;
            }
            // min and max keep what other plotters put in range; a memo still holding (+inf, -inf)
            // leaves range as it was.
            range[0] = std::min(range[0], memo.range[0]);
            range[1] = std::max(range[1], memo.range[1]);
        }
        // A set dataset that fails to load or is not 1D adds nothing, and no index range is used
        // instead.
        return;
    }
    const auto os = loadSeries(*this, settings.get(), other);
    if (!os || os->n == 0) return;
    // The indices run from 1 to the other series' length n.
    range[0] = std::min(range[0], 1.0);
    range[1] = std::max(range[1], double(os->n));
}

// Builds the line's vertices for a step mode from points in plotter coordinates. "left" goes
// across then up: (0,0) and (1,2) give (0,0), (1,0), (1,2). "right" goes up then across: (0,0),
// (0,2), (1,2). "left" and "right" give nothing for a single point, and an unknown mode throws.
QPolygonF PointPlotter::linePoints(const QString& steps, const std::vector<double>& x,
                                   const std::vector<double>& y, const std::vector<double>& xmin,
                                   const std::vector<double>& xmax, const std::vector<double>& ymin,
                                   const std::vector<double>& ymax) {
    // Only the points both x and y cover are used.
    const int n = int(std::min(x.size(), y.size()));
    QPolygonF p;
    if (n == 0) return p;
    const auto at = [](const std::vector<double>& v, int i) { return v[std::size_t(i)]; };
    if (steps == QLatin1String("off")) {
        p.reserve(n);
        for (int i = 0; i < n; ++i)
            p << QPointF(at(x, i), at(y, i));
    } else if (steps == QLatin1String("left") || steps == QLatin1String("left-shift-points")) {
        for (int i = 0; i < n - 1; ++i)
            p << QPointF(at(x, i), at(y, i)) << QPointF(at(x, i + 1), at(y, i))
              << QPointF(at(x, i + 1), at(y, i + 1));
    } else if (steps == QLatin1String("right") || steps == QLatin1String("right-shift-points")) {
        for (int i = 0; i < n - 1; ++i)
            p << QPointF(at(x, i), at(y, i)) << QPointF(at(x, i), at(y, i + 1))
              << QPointF(at(x, i + 1), at(y, i + 1));
    } else if (steps == QLatin1String("centre")) {
        if (int(xmin.size()) >= n && int(xmax.size()) >= n) {
            for (int i = 0; i < n; ++i)
                p << QPointF(at(xmin, i), at(y, i)) << QPointF(at(xmax, i), at(y, i));
        } else {
            for (int i = 0; i < n - 1; ++i) {
                const double c = (at(x, i) + at(x, i + 1)) / 2;
                p << QPointF(at(x, i), at(y, i)) << QPointF(c, at(y, i))
                  << QPointF(c, at(y, i + 1));
            }
            p << QPointF(at(x, n - 1), at(y, n - 1));
        }
    } else if (steps == QLatin1String("vcentre")) {
        if (int(ymin.size()) >= n && int(ymax.size()) >= n) {
            for (int i = 0; i < n; ++i)
                p << QPointF(at(x, i), at(ymin, i)) << QPointF(at(x, i), at(ymax, i));
        } else {
            for (int i = 0; i < n - 1; ++i) {
                const double c = (at(y, i) + at(y, i + 1)) / 2;
                p << QPointF(at(x, i), at(y, i)) << QPointF(at(x, i), c)
                  << QPointF(at(x, i + 1), c);
            }
            p << QPointF(at(x, n - 1), at(y, n - 1));
        }
    } else {
        throw std::invalid_argument("Invalid line mode");
    }
    return p;
}

namespace {

// The arrays of one drawing, indexed alike: converted positions, error
// extents in plotter coordinates (empty when there are none), per-point
// scale and colour values, and labels.
struct PlotArrays {
    // Shared so that views handed to drawing, and a recording holding them, keep the converted
    // positions alive.
    std::shared_ptr<std::vector<double>> px, py;
    // Error extents in plotter coordinates; each pair is empty when the series has no errors or
    // nothing needs them.
    std::vector<double> xmin, xmax, ymin, ymax;
    // Per-point marker scales and colour values; either may be shorter than n when its dataset is
    // shorter.
    std::vector<double> scale, color;
    // One label per point, repeated from the labels given; empty when there are none.
    QStringList labels;
    int n = 0;
};

// Picks the entries at idx in order, skipping indices past v's end, so a short array stays short.
// v = {a, b, c} and idx = {0, 2, 5} give {a, c}; an empty v gives an empty result.
template <class T> T gather(const T& v, const std::vector<int>& idx) {
    T out;
    if (v.empty()) return out;
    out.reserve(int(idx.size()));
    for (int i : idx)
        if (i < int(v.size())) out.push_back(v[std::size_t(i)]);
    return out;
}

// QStringList::value yields a default string for an index out of range, so unlike gather the
// result has one entry per index.
QStringList gatherLabels(const QStringList& v, const std::vector<int>& idx) {
    QStringList out;
    if (v.isEmpty()) return out;
    for (int i : idx)
        out << v.value(i);
    return out;
}

// Every every-th value from the first: n = 7 and every = 3 take indices 0, 3 and 6. Callers pass
// values clamped to at least 1.
std::vector<double> thin(const double* v, int n, int every) {
    std::vector<double> out;
    out.reserve(std::size_t(n / std::max(every, 1) + 1));
    for (int i = 0; i < n; i += every)
        out.push_back(v[i]);
    return out;
}

// Thins the values in [s, e), with e cut to v's length so a short array gives fewer values. For 5
// scales, part [3, 8) and every 2, only index 3 is taken.
std::vector<double> thinVec(const std::vector<double>& v, int s, int e, int every) {
    if (v.empty()) return {};
    e = std::min(e, int(v.size()));
    if (s >= e) return {};
    return thin(v.data() + s, e - s, every);
}

// g must be a BrushExtended group, such as FillBelow or FillAbove.
ExtendedBrush fillBrush(Settings* g, const PaintScale& scale) {
    return static_cast<BrushExtended*>(g)->makeExtendedBrush(scale);
}

} // namespace

namespace {

// How error bars are drawn, read from the settings: plain values only.
struct ErrorLook {
    // The "none" style has no routines, so a look that is never filled by errorLook draws no error
    // bars.
    ErrorBarDraw draw{QStringLiteral("none"), 0, false, false};
    QPen pen;
    // Each brush is absent when that fill's "hideerror" is set, and plot then skips its Fill
    // steps.
    std::optional<ExtendedBrush> below, above;
};

// Reads the error bar settings into plain values. The cap half-length is the marker size times
// "endsize": a 3-unit marker with endsize 1.5 gives caps 9 units across.
ErrorLook errorLook(Widget& w, const QString& style, double markersize, const PaintScale& pscale) {
    Settings* s = w.settings.get();
    auto* el = static_cast<setting::Line*>(s->group(QStringLiteral("ErrorBarLine")));
    ErrorLook e;
    e.draw = ErrorBarDraw(style, markersize * el->value(QStringLiteral("endsize")).toDouble(),
                          el->value(QStringLiteral("hideHorz")).toBool(),
                          el->value(QStringLiteral("hideVert")).toBool());
    // the fills of the error regions are drawn even when the line fills
    // are hidden
    Settings* fb = s->group(QStringLiteral("FillBelow"));
    Settings* fa = s->group(QStringLiteral("FillAbove"));
    if (!fb->value(QStringLiteral("hideerror")).toBool()) {
        e.below = fillBrush(fb, pscale);
        // Only "hideerror" decides here; the brush's own hide flag is cleared so the region is
        // filled.
        e.below->hide = false;
    }
    if (!fa->value(QStringLiteral("hideerror")).toBool()) {
        e.above = fillBrush(fa, pscale);
        e.above->hide = false;
    }
    e.pen = el->makeQPenWHide(pscale);
    return e;
}

// Draws error bars from a look already read, as drawPart does for each part.
void drawErrors(QPainter& painter, const ErrorLook& e, const ErrorBarData& d, const QRectF& clip) {
    e.draw.plot(painter, d, clip, e.pen, e.below ? &*e.below : nullptr,
                e.above ? &*e.above : nullptr);
}

// Reads the look and draws at once, for the key symbol.
void drawErrors(Widget& w, QPainter& painter, const ErrorBarData& d, const QRectF& clip,
                const QString& style, double markersize, const PaintScale& pscale) {
    drawErrors(painter, errorLook(w, style, markersize, pscale), d, clip);
}

// Moves p to the chosen side of box along one axis: for "bottom", (10, 20) in a box whose bottom
// is 100 becomes (10, 100). Any other mode throws.
QPointF edgePoint(const QString& fillto, const QRectF& box, const QPointF& p) {
    if (fillto == QLatin1String("top")) return QPointF(p.x(), box.top());
    if (fillto == QLatin1String("bottom")) return QPointF(p.x(), box.bottom());
    if (fillto == QLatin1String("left")) return QPointF(box.left(), p.y());
    if (fillto == QLatin1String("right")) return QPointF(box.right(), p.y());
    throw std::invalid_argument("Invalid fillto mode");
}

// Everything one drawing of the plotter takes from its settings, read on
// the document's thread. Only plain values: the drawing itself may run
// later, on the thread that plays the recording.
struct XYLook {
    // The graph box, which the line fills close against, and the clip rectangle of every drawing.
    QRectF posn, clip;
    QString steps, interp, errstyle;
    // True when "nanHandling" is "ignore", so bad points are dropped instead of breaking the line.
    bool ignorenan = false;
    // Marker size in painter units, used for error caps and label offsets.
    double msize = 0;
    // plot line and the fills to the graph's edges
    QPen linepen;
    // Starts hidden so that a look read only in part draws no line.
    bool linehide = true;
    bool fillhide[2] = {true, true};
    // Set only for fills that are shown; fillto holds each fill's edge mode for edgePoint.
    ExtendedBrush fill[2];
    QString fillto[2];
    // error bars
    ErrorLook errors;
    // At least 1, read only when the error style is not "none".
    int errorthin = 1;
    // markers, coloured by a dataset through cmap when one is given
    bool markers = false;
    QPainterPath markerpath;
    QPen markerpen;
    QBrush markerbrush;
    int thinfactor = 1;
    // Passed on to drawMarkerArrays with the marker arrays.
    bool scaleline = false;
    // Empty when colours are not wanted or the map cannot be had; markers then use the plain
    // brush.
    std::optional<ColorMap> cmap;
    QString cscaling;
    // Used with cscaling to bring the colour values into 0 to 1 before the map.
    double cmin = 0, cmax = 1;
    // Transparency percent from the fill alpha: an alpha of 0.75 gives 25.
    int ctrans = 0;
};

// Reads everything a drawing needs into plain values. wantcolors is true when a colour dataset
// loaded. An early return leaves markers off when both marker line and fill are hidden, when the
// marker name raises MarkerError, or when its path is empty.
XYLook readLook(Widget& w, const QRectF& posn, const QRectF& clip, const PaintScale& pscale,
                bool wantcolors) {
    Settings* st = w.settings.get();
    XYLook L;
    L.posn = posn;
    L.clip = clip;
    auto* pl = static_cast<setting::Line*>(st->group(QStringLiteral("PlotLine")));
    L.steps = pl->value(QStringLiteral("steps")).toStr();
    L.interp = pl->value(QStringLiteral("interpType")).toStr();
    L.errstyle = st->value(QStringLiteral("errorStyle")).toStr();
    // Any value other than "ignore" breaks the line at bad points.
    L.ignorenan = st->value(QStringLiteral("nanHandling")).toStr() == QLatin1String("ignore");
    L.msize = static_cast<Distance*>(st->setting(QStringLiteral("markerSize")))->convert(pscale);
    L.linehide = pl->value(QStringLiteral("hide")).toBool();
    L.linepen = pl->makeQPenWHide(pscale);
    Settings* fills[2] = {st->group(QStringLiteral("FillBelow")),
                          st->group(QStringLiteral("FillAbove"))};
    for (int k = 0; k < 2; ++k) {
        L.fillhide[k] = fills[k]->value(QStringLiteral("hide")).toBool();
        if (L.fillhide[k]) continue;
        L.fill[k] = fillBrush(fills[k], pscale);
        L.fillto[k] = fills[k]->value(QStringLiteral("fillto")).toStr();
    }
    if (L.errstyle != QLatin1String("none")) {
        L.errors = errorLook(w, L.errstyle, L.msize, pscale);
        // Values of 0 or below become 1.
        L.errorthin = int(std::max<qint64>(1, st->value(QStringLiteral("errorthin")).toInt()));
    }

    auto* ml = static_cast<setting::Line*>(st->group(QStringLiteral("MarkerLine")));
    auto* mf = static_cast<setting::Brush*>(st->group(QStringLiteral("MarkerFill")));
    const bool mlhide = ml->value(QStringLiteral("hide")).toBool();
    const bool mfhide = mf->value(QStringLiteral("hide")).toBool();
    if (mlhide && mfhide) return L;
    QPen pen = ml->makeQPenWHide(pscale);
    // Mitred joins keep the corners of the marker outlines sharp.
    pen.setJoinStyle(Qt::MiterJoin);
    QBrush brush = mf->makeQBrushWHide();
    const QString marker = st->value(QStringLiteral("marker")).toStr();
    MarkerShape shape;
    try {
        // The path is built for the pen width in use.
        shape = getPointPainterPath(marker, L.msize, pen.widthF());
    } catch (const MarkerError&) {
        return L;
    }
    if (shape.path.isEmpty()) return L;
    // With equal-area sizes, each marker's path is scaled by its own factor; a factor of 1 leaves
    // the path untouched.
    if (mf->value(QStringLiteral("newMarkerSizes")).toBool()) {
        const double f = markerAreaScale(marker);
        if (f != 1.0) shape.path = scalePath(shape.path, f);
    }
    // A shape that cannot be filled is drawn with no brush.
    if (!shape.fill) brush = Qt::NoBrush;
    L.markers = true;
    L.markerpath = shape.path;
    L.markerpen = pen;
    L.markerbrush = brush;
    L.thinfactor = int(std::max<qint64>(1, st->value(QStringLiteral("thinfactor")).toInt()));
    L.scaleline = ml->value(QStringLiteral("scaleLine")).toBool();
    const QString cmapname = mf->value(QStringLiteral("colorMap")).toStr();
    // Colours are used only when a colour dataset loaded, the fill is shown, a map other than
    // "none" is named and the shape can be filled.
    if (wantcolors && !mfhide && cmapname != QLatin1String("none") && shape.fill) {
        Settings* colg = st->group(QStringLiteral("Color"));
        try {
            L.cmap = w.document->evaluate()->getColormap(
                cmapname, mf->value(QStringLiteral("colorMapInvert")).toBool());
        } catch (const std::exception&) {
            L.cmap.reset();
        }
        L.cscaling = colg->value(QStringLiteral("scaling")).toStr();
        L.cmin = colg->value(QStringLiteral("min")).toDouble();
        L.cmax = colg->value(QStringLiteral("max")).toDouble();
        L.ctrans = int((1.0 - brush.color().alphaF()) * 100);
    }
    return L;
}

// Draws the line and its fills for the part [s, e), or nothing when the line and both fills are
// hidden.
void drawLine(QPainter& painter, const XYLook& L, const PlotArrays& a, int s, int e) {
    if (L.linehide && L.fillhide[0] && L.fillhide[1]) return;
    const QString& steps = L.steps;
    const QString& interp = L.interp;
    const QRectF& clip = L.clip;

    // A plain unstepped linear line without fills goes straight to the array drawing on views of
    // the shared buffers.
    if (steps == QLatin1String("off") && interp == QLatin1String("linear") && L.fillhide[0] &&
        L.fillhide[1]) {
        // the common case goes through the fast loop on the shared buffers
        painter.setPen(L.linepen);
        drawClippedPolylineArrays(painter, clip, shared(a.px, s, e - s), shared(a.py, s, e - s));
        return;
    }
    // Other cases copy the part's slices into vectors, since linePoints builds a polygon.
    const QPolygonF poly =
        PointPlotter::linePoints(steps, slice(*a.px, s, e), slice(*a.py, s, e), slice(a.xmin, s, e),
                                 slice(a.xmax, s, e), slice(a.ymin, s, e), slice(a.ymax, s, e));
    // A polygon of fewer than 2 vertices has no line to draw, as with "left" steps for a single
    // point.
    if (poly.size() < 2) return;

    if (interp == QLatin1String("linear")) {
        for (int k = 0; k < 2; ++k) {
            if (L.fillhide[k]) continue;
            QPolygonF fp;
            // The fill area runs from the box edge below the first vertex, along the line, to the
            // box edge below the last vertex: for "bottom", down to the box's bottom at both ends.
            fp << edgePoint(L.fillto[k], L.posn, poly.front()) << poly
               << edgePoint(L.fillto[k], L.posn, poly.back());
            brushExtFillPolygon(painter, L.fill[k], &clip, fp);
        }
        if (!L.linehide) {
            painter.setPen(L.linepen);
            painter.setBrush(Qt::NoBrush);
            plotClippedPolyline(painter, clip, poly);
        }
        return;
    }

    // Pieces are cut at a rectangle twice the clip's size centred on it, so a 100 by 50 clip gives
    // 200 by 100 and the curve fit sees points beyond the visible edge.
    const QRectF wide =
        clip.adjusted(-clip.width() / 2, -clip.height() / 2, clip.width() / 2, clip.height() / 2);
    QPainterPath path;
    for (const QPolygonF& piece : clipPolyline(wide, poly)) {
        if (piece.size() < 2) continue;
        // "tight-Bezier" uses the tight fit; any other curved mode uses the multi-segment fit.
        const QPolygonF cubics = interp == QLatin1String("tight-Bezier")
                                     ? bezier_fit_cubic_tight(piece, 0.5)
                                     : bezier_fit_cubic_multi(piece, 0.1, piece.size() + 1);
        addCubicsToPainterPath(path, cubics);
    }
    if (path.isEmpty()) return;
    for (int k = 0; k < 2; ++k) {
        if (L.fillhide[k]) continue;
        QPainterPath fp = path;
        // The fill runs along the fitted curves, then out to the edge at the last vertex and back
        // at the first, and closes on the path's start.
        fp.lineTo(edgePoint(L.fillto[k], L.posn, poly.back()));
        fp.lineTo(edgePoint(L.fillto[k], L.posn, poly.front()));
        brushExtFillPath(painter, L.fill[k], fp);
    }
    if (!L.linehide) {
        painter.setPen(L.linepen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

// Labels at the points of one part; needs the widget and the page's
// painter, so only drawn while the document draws.
void drawLabels(Widget& w, PainterRoot& painter, const XYLook& L, const PlotArrays& a, int s,
                int e, const SharedArray& mx, const SharedArray& my, const PaintScale& pscale) {
    // Draws nothing when there are no labels or the Label group is hidden.
    auto* lab = static_cast<setting::Text*>(w.settings->group(QStringLiteral("Label")));
    if (a.labels.isEmpty() || lab->value(QStringLiteral("hide")).toBool()) return;
    const QString ph = lab->value(QStringLiteral("posnHorz")).toStr();
    const QString pv = lab->value(QStringLiteral("posnVert")).toStr();
    // Labels are offset 1.5 marker sizes towards the chosen side: a 4-unit marker with "right"
    // gives dx = 6.
    const double off = 1.5 * L.msize;
    const double dx = ph == QLatin1String("left")    ? -off
                      : ph == QLatin1String("right") ? off
                                                     : 0;
    const double dy = pv == QLatin1String("top")      ? -off
                      : pv == QLatin1String("bottom") ? off
                                                      : 0;
    const int ha = ph == QLatin1String("left") ? 1 : ph == QLatin1String("right") ? -1 : 0;
    const int va = pv == QLatin1String("top") ? -1 : pv == QLatin1String("bottom") ? 1 : 0;
    const double angle = lab->value(QStringLiteral("angle")).toDouble();
    const QFont font = lab->makeQFont(pscale);
    painter.setPen(lab->makeQPen());
    const TextContext ctx = makeTextContext(painter);
    // Labels are indexed with i across the whole plot and positions with i - s within the part;
    // the loop stops at the last label.
    for (int i = s; i < e && i < a.labels.size(); ++i) {
        const double x = mx.view[i - s], y = my.view[i - s];
        // Each label is laid out and drawn on its own at its offset position.
        Renderer r(painter, font, x + dx, y + dy, a.labels[i], ha, va, angle, false, ctx);
        r.render();
    }
}

// Where the labels come from in a drawing made while the document draws.
struct LabelSource {
    // The plotter, the page's painter and its paint scale, needed by drawLabels, which runs only
    // while the document draws.
    Widget& widget;
    PainterRoot& painter;
    PaintScale pscale;
};

// Draws the points [s, e) of a: error bars, line and fills, markers, then labels when labels is
// given. Fill-type error styles are drawn before the line so the line lies over them.
void drawPart(QPainter& painter, const XYLook& L, const PlotArrays& a, int s, int e,
              const LabelSource* labels) {
    const int len = e - s;
    const QString& steps = L.steps;
    const QRectF& clip = L.clip;

    // marker positions, shifted half-way for the shifted step modes
    SharedArray mx = shared(a.px, s, len);
    const SharedArray my = shared(a.py, s, len);
    // In the shifted modes markers sit between points. "right-shift-points" moves each marker
    // after the first half-way back, so x of 0, 2, 4 becomes 0, 1, 3. "left-shift-points" moves
    // each one before the last half-way on, giving 1, 3, 4.
    if (len > 1 && (steps == QLatin1String("right-shift-points") ||
                    steps == QLatin1String("left-shift-points"))) {
        std::vector<double> v = slice(*a.px, s, e);
        if (steps == QLatin1String("right-shift-points")) {
            // The loop runs down, so v[i - 1] still holds its original value when it is read.
            for (int i = len - 1; i > 0; --i)
                v[std::size_t(i)] = (v[std::size_t(i)] + v[std::size_t(i - 1)]) / 2;
        } else {
            // The loop runs up, so v[i + 1] is still original when it is read.
            for (int i = 0; i < len - 1; ++i)
                v[std::size_t(i)] = (v[std::size_t(i)] + v[std::size_t(i + 1)]) / 2;
        }
        mx = shared(std::move(v));
    }

    // Error bars need a style and at least one direction of extents.
    const bool haveerr =
        L.errstyle != QLatin1String("none") && (!a.xmin.empty() || !a.ymin.empty());
    ErrorBarData ed;
    if (haveerr) {
        const int every = L.errorthin;
        // The bars are placed at the marker positions, shifted ones included, and thinned by
        // errorthin.
        ed.x = thin(mx.view.data, len, every);
        ed.y = thin(my.view.data, len, every);
        ed.xmin = thinVec(a.xmin, s, e, every);
        ed.xmax = thinVec(a.xmax, s, e, every);
        ed.ymin = thinVec(a.ymin, s, e, every);
        ed.ymax = thinVec(a.ymax, s, e, every);
    }
    const bool filled =
        L.errstyle == QLatin1String("fillvert") || L.errstyle == QLatin1String("fillhorz");
    if (haveerr && filled) drawErrors(painter, L.errors, ed, clip);
    drawLine(painter, L, a, s, e);
    if (haveerr && !filled) drawErrors(painter, L.errors, ed, clip);

    if (L.markers) {
        const int every = L.thinfactor;
        SharedArray tx = mx, ty = my, tscale;
        // With a thinfactor of 1, the views are used without copying.
        if (every > 1) {
            tx = shared(thin(mx.view.data, len, every));
            ty = shared(thin(my.view.data, len, every));
        }
        if (!a.scale.empty()) tscale = shared(thinVec(a.scale, s, e, every));
        QImage colorimg;
        // Colour values are thinned like the markers, brought to 0 to 1 by applyScaling, and
        // turned into a one-row image of colours. Any exception leaves the image null, so the
        // markers use the plain brush.
        if (!a.color.empty() && L.cmap) {
            try {
                const std::vector<double> cv = thinVec(a.color, s, e, every);
                const std::vector<double> fr =
                    applyScaling(cv.data(), qint64(cv.size()), L.cscaling, L.cmin, L.cmax);
                colorimg = applyColorMap(*L.cmap, QStringLiteral("linear"),
                                         Array2DView(fr.data(), 1, int(fr.size())), 0, 1,
                                         L.ctrans);
            } catch (const std::exception&) {
                colorimg = QImage();
            }
        }
        painter.setPen(L.markerpen);
        painter.setBrush(L.markerbrush);
        drawMarkerArrays(painter, L.markerpath, tx, ty, tscale, &clip,
                         colorimg.isNull() ? nullptr : &colorimg, L.scaleline);
    }

    // Labels come only from drawings made while the document draws.
    if (labels)
        drawLabels(labels->widget, labels->painter, L, a, s, e, mx, my, labels->pscale);
}

// The per-point input of one drawing: the series as loaded, the maps of
// the two axes, and the labels (drawn only while the document draws).
struct XYInput {
    // The series as loaded; in a deferred drawing their dataset references have been dropped.
    Series xs, ys;
    // The optional marker scale and colour series.
    std::optional<Series> scale, color;
    // Labels as given, repeated across the points in drawXY.
    QStringList labels;
    // the axes' maps; an axis without one converts itself, while the
    // document draws
    std::optional<::Axis::DataMap> xmap, ymap;
    ::Axis* xaxis = nullptr;
    ::Axis* yaxis = nullptr;
    // The shorter of the x and y lengths; every array is read up to n.
    int n = 0;
};

// Converts vals for one axis, through the map when there is one and otherwise through the axis
// itself, which is set only when drawing happens at once.
void convert(const XYInput& in, bool isx, const QRectF& posn, Array1DView vals,
             std::vector<double>& out) {
    const auto& map = isx ? in.xmap : in.ymap;
    if (map)
        ::Axis::applyDataMap(*map, vals, out);
    else
        (isx ? in.xaxis : in.yaxis)->dataToPlotterCoords(posn, vals, out);
}

// Buffers for converted points shared by every thread that plays a page:
// a buffer comes back when its last holder lets it go (a recording played
// into may keep it), so the next play, on whichever thread, reuses its
// pages instead of faulting in new ones.
struct PlayBuffers {
    // Guards free, since buffers are taken and given back on any thread.
    std::mutex mutex;
    // Buffers waiting for reuse, at most 4 of them.
    std::vector<std::vector<double>*> free;
};

// never destroyed: a page may be let go while the program ends
PlayBuffers& playBuffers() {
    static auto* pool = new PlayBuffers;
    return *pool;
}

// Takes a free buffer under the lock, or allocates a new one. The deleter returns the buffer to
// the pool when the pool holds fewer than 4, and deletes it otherwise.
std::shared_ptr<std::vector<double>> playBuffer() {
    PlayBuffers& pool = playBuffers();
    std::vector<double>* v = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.free.empty()) {
            v = pool.free.back();
            pool.free.pop_back();
        }
    }
    if (!v) v = new std::vector<double>();
    return std::shared_ptr<std::vector<double>>(v, [](std::vector<double>* b) {
        PlayBuffers& p = playBuffers();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.free.size() < 4)
            p.free.push_back(b);
        else
            delete b;
    });
}

// Converts, checks and draws the points: the work per point, wherever it
// runs. bufs (x, y) are buffers of the plotter for the converted
// positions, or none for the buffers shared by the playing threads.
void drawXY(QPainter& painter, const XYLook& L, const XYInput& in, CoordBuffers* bufs,
            const LabelSource* labels) {
    // Converts both series, works out error extents, copies the per-point scales, colours and
    // labels, marks bad points, splits or compacts the points into parts, and draws each part.
    const int n = in.n;
    const Series& xs = in.xs;
    const Series& ys = in.ys;
    PlotArrays a;
    a.n = n;
    a.px = bufs ? bufs[0].take() : playBuffer();
    a.py = bufs ? bufs[1].take() : playBuffer();
    convert(in, true, L.posn, Array1DView(xs.v, n), *a.px);
    convert(in, false, L.posn, Array1DView(ys.v, n), *a.py);
    // Error extents are converted only when error bars or the "centre" and "vcentre" steps use
    // them.
    const bool wanterr = L.errstyle != QLatin1String("none") ||
                         L.steps == QLatin1String("centre") || L.steps == QLatin1String("vcentre");
    const auto extents = [&](const Series& s, bool isx, std::vector<double>& lo,
                             std::vector<double>& hi) {
        // Ends are found in data units and then converted: v = 5 and serr = 1 give 4 and 6 before
        // mapping.
        if (!wanterr || !s.hasErr()) return;
        std::vector<double> l(static_cast<std::size_t>(n)), h(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            l[std::size_t(i)] = s.lo(i);
            h[std::size_t(i)] = s.hi(i);
        }
        convert(in, isx, L.posn, l, lo);
        convert(in, isx, L.posn, h, hi);
    };
    extents(xs, true, a.xmin, a.xmax);
    extents(ys, false, a.ymin, a.ymax);
    // Copies at most n values; a shorter dataset gives a shorter array, which later checks bound
    // by its size.
    if (in.scale) a.scale.assign(in.scale->v, in.scale->v + std::min(in.scale->n, n));
    if (in.color) a.color.assign(in.color->v, in.color->v + std::min(in.color->n, n));
    // Labels repeat across the points: 2 labels over 5 points give a, b, a, b, a.
    if (!in.labels.isEmpty())
        for (int i = 0; i < n; ++i)
            a.labels << in.labels[i % in.labels.size()];

    // points that cannot be drawn: non-finite values or errors, and values a
    // log axis has no place for
    std::vector<char> ok(static_cast<std::size_t>(n));
    bool allok = true;
    const double* pxd = a.px->data();
    const double* pyd = a.py->data();
    for (int i = 0; i < n; ++i) {
        // The conversion can give non-finite positions, for example for values a log axis cannot
        // place.
        bool good = xs.valid(i) && ys.valid(i) && std::isfinite(pxd[i]) && std::isfinite(pyd[i]);
        if (good && i < int(a.scale.size())) good = std::isfinite(a.scale[std::size_t(i)]);
        if (good && i < int(a.color.size())) good = std::isfinite(a.color[std::size_t(i)]);
        ok[std::size_t(i)] = good;
        allok = allok && good;
    }

    std::vector<std::pair<int, int>> parts;
    // With every point good there is one part. "ignore" drops the bad points into new arrays.
    // Otherwise the good runs become parts: ok of 1, 1, 0, 1 gives parts (0, 2) and (3, 4).
    if (allok) {
        parts.emplace_back(0, n);
    } else if (L.ignorenan) {
        std::vector<int> idx;
        for (int i = 0; i < n; ++i)
            if (ok[std::size_t(i)]) idx.push_back(i);
        PlotArrays c;
        c.n = int(idx.size());
        // The compacted positions get new vectors of their own, not pooled buffers.
        c.px = std::make_shared<std::vector<double>>(gather(*a.px, idx));
        c.py = std::make_shared<std::vector<double>>(gather(*a.py, idx));
        c.xmin = gather(a.xmin, idx);
        c.xmax = gather(a.xmax, idx);
        c.ymin = gather(a.ymin, idx);
        c.ymax = gather(a.ymax, idx);
        c.scale = gather(a.scale, idx);
        c.color = gather(a.color, idx);
        c.labels = gatherLabels(a.labels, idx);
        a = std::move(c);
        // If every point was bad, nothing is drawn.
        if (a.n > 0) parts.emplace_back(0, a.n);
    } else {
        int start = -1;
        // The loop runs one past the end so that a run reaching the last point is closed.
        for (int i = 0; i <= n; ++i) {
            const bool good = i < n && ok[std::size_t(i)];
            if (good && start < 0) start = i;
            if (!good && start >= 0) {
                parts.emplace_back(start, i);
                start = -1;
            }
        }
    }

    for (const auto& [s, e] : parts)
        drawPart(painter, L, a, s, e, labels);
}

// Holds column blocks for a drawing that may be played on another thread.
// The last holder may be a render thread; a block can belong to the
// interpreter, so it is handed back to the main thread to be let go.
std::shared_ptr<const void> holdOnMainThread(std::vector<Column> columns) {
    // The deleter frees the blocks at once when there is no application or it runs on the
    // application's thread; otherwise it queues the delete to that thread.
    return std::shared_ptr<const void>(
        new std::vector<Column>(std::move(columns)), [](const std::vector<Column>* p) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app || QThread::currentThread() == app->thread()) {
                delete p;
                return;
            }
            QMetaObject::invokeMethod(app, [p] { delete p; }, Qt::QueuedConnection);
        });
}

// The plotter's points drawn when the recording is played: the look and
// the input were read while the document drew; the conversion, checks,
// line reduction and markers happen on the playing thread.
class DeferredXY : public DeferredDrawing {
public:
    // Drops each series' dataset reference and moves its column blocks into one keeper that is let
    // go on the main thread. The value pointers in the series still point into those blocks.
    DeferredXY(XYLook look, XYInput in) : look_(std::move(look)), in_(std::move(in)) {
        std::vector<Column> cols;
        for (Series* s : {&in_.xs, &in_.ys, in_.scale ? &*in_.scale : nullptr,
                          in_.color ? &*in_.color : nullptr}) {
            if (!s) continue;
            // the dataset itself stays with the document
            s->keep.reset();
            for (Column& c : s->hold)
                cols.push_back(std::move(c));
            s->hold.clear();
        }
        keeper_ = holdOnMainThread(std::move(cols));
    }
    void draw(QPainter& painter) const override {
        // a path caches a converted form of itself when first drawn: each
        // play draws a copy of its own, as threads may play at once
        XYLook look = look_;
        // A new empty path keeps the fill rule, and the stored path is added to it.
        look.markerpath = QPainterPath();
        look.markerpath.setFillRule(look_.markerpath.fillRule());
        look.markerpath.addPath(look_.markerpath);
        // Deferred plays use the shared play buffers and draw no labels.
        drawXY(painter, look, in_, nullptr, nullptr);
    }

private:
    // Read on the document's thread; draw only copies it.
    XYLook look_;
    XYInput in_;
    // Holds the column blocks the series point into for as long as the recording exists.
    std::shared_ptr<const void> keeper_;
};

} // namespace

namespace {
// Atomic because it may be read while drawing and set elsewhere; it starts on.
std::atomic<bool> g_deferdrawing{true};
}

void PointPlotter::setDeferredDrawing(bool on) {
    g_deferdrawing = on;
}

bool PointPlotter::deferredDrawing() {
    return g_deferdrawing;
}

// Draws nothing without a document, without both series, or with no points. Settings are read
// here; the per-point work is either recorded for later or done at once.
void PointPlotter::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis, const QRectF& posn,
                            const QRectF& clip) {
    std::optional<Series> xs, ys;
    if (!document || !loadXY(*this, xs, ys)) return;
    // Only the points both series cover are drawn.
    const int n = std::min(xs->n, ys->n);
    if (n <= 0) return;
    const PaintScale pscale = painter.paintScale();

    XYInput in;
    in.n = n;
    in.scale = loadSeries(*this, settings.get(), QStringLiteral("scalePoints"));
    // The colour dataset is read from the Color group's "points" setting.
    in.color = loadSeries(*this, settings->group(QStringLiteral("Color")), QStringLiteral("points"));
    std::optional<QStringList> labels;
    try {
        labels = static_cast<DatasetOrStr*>(settings->setting(QStringLiteral("labels")))
                     ->getData(*document, true);
    } catch (const std::exception&) {
        // Labels that fail to load are left out, and the points are still drawn.
        labels.reset();
    }
    if (labels) in.labels = *labels;
    const bool drawlabels =
        !in.labels.isEmpty() &&
        !settings->group(QStringLiteral("Label"))->value(QStringLiteral("hide")).toBool();

    // Colour settings are read only when a colour dataset loaded.
    const XYLook look = readLook(*this, posn, clip, pscale, bool(in.color));
    // Either map may be absent; without both maps the axes must convert the points here.
    const auto xmap = xaxis->plainDataMap(posn);
    const auto ymap = yaxis->plainDataMap(posn);
    in.xs = std::move(*xs);
    in.ys = std::move(*ys);

    // Deferred only when both axes give maps, no labels are drawn and deferral is on.
    if (xmap && ymap && !drawlabels && deferredDrawing()) {
        // the usual case: the per-point work waits for the recording to be
        // played, so the document's thread only reads settings here
        in.xmap = xmap;
        in.ymap = ymap;
        in.labels.clear(); // not drawn
        drawDeferred(painter, std::make_shared<DeferredXY>(look, std::move(in)));
        return;
    }
    // labels need the page's painter, and an axis whose conversion is more
    // than a map converts on this thread: both draw here
    in.xmap = xmap;
    in.ymap = ymap;
    in.xaxis = xaxis;
    in.yaxis = yaxis;
    // Labels need the page's painter, so they come from this call.
    const LabelSource src{*this, painter, pscale};
    drawXY(painter, look, in, d_->bufs, drawlabels ? &src : nullptr);
}

// Draws the plotter's entry in a key box: fill halves, error bars, line and marker, all clipped to
// the box. The number argument is not used.
void PointPlotter::drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                                 double height) {
    (void)number;
    const PaintScale pscale = painter.paintScale();
    Settings* st = settings.get();
    const QRectF box(x, y, width, height);
    const double yp = y + height / 2;
    const double msize =
        static_cast<Distance*>(st->setting(QStringLiteral("markerSize")))->convert(pscale);

    painter.save();
    painter.setClipRect(box);
    Settings* fb = st->group(QStringLiteral("FillBelow"));
    Settings* fa = st->group(QStringLiteral("FillAbove"));
    if (!fb->value(QStringLiteral("hide")).toBool()) {
        QPainterPath p;
        // The lower fill covers from the middle down 0.45 of the height, and the upper fill the
        // same distance up.
        p.addRect(QRectF(QPointF(x, yp), QPointF(x + width, yp + 0.45 * height)));
        brushExtFillPath(painter, fillBrush(fb, pscale), p);
    }
    if (!fa->value(QStringLiteral("hide")).toBool()) {
        QPainterPath p;
        p.addRect(QRectF(QPointF(x, yp - 0.45 * height), QPointF(x + width, yp)));
        brushExtFillPath(painter, fillBrush(fa, pscale), p);
    }

    // errors: horizontal line styles are shown as their vertical kin
    QString style = st->value(QStringLiteral("errorStyle")).toStr();
    // The vertical style is drawn in place of its horizontal kin.
    if (style == QLatin1String("linehorz"))
        style = QStringLiteral("linevert");
    else if (style == QLatin1String("fillhorz"))
        style = QStringLiteral("fillvert");
    else if (style == QLatin1String("linehorzbar"))
        style = QStringLiteral("linevertbar");
    std::optional<Series> xs, ys;
    if (loadXY(*this, xs, ys) && style != QLatin1String("none")) {
        // When a style was swapped, the x and y error flags swap too: a "linehorz" plot with x
        // errors then shows vertical lines.
        const bool swapped = style != st->value(QStringLiteral("errorStyle")).toStr();
        bool hasx = xs->hasErr(), hasy = ys->hasErr();
        if (swapped) std::swap(hasx, hasy);
        // Error extents reach 0.4 of the height from the middle line.
        const double e = 0.4 * height;
        ErrorBarData d;
        // Three points, one in the middle and one a width beyond each side, so that error lines
        // run right across the box.
        d.x = {x - width, x + width / 2, x + 2 * width};
        d.y = {yp, yp, yp};
        if (hasx) {
            // Only the middle point gets a real x extent; the outer ones have zero width.
            d.xmin = {d.x[0], x + width / 2 - e, d.x[2]};
            d.xmax = {d.x[0], x + width / 2 + e, d.x[2]};
        }
        if (hasy) {
            d.ymin = {yp - e, yp - e, yp - e};
            d.ymax = {yp + e, yp + e, yp + e};
        }
        drawErrors(*this, painter, d, box, style, msize, pscale);
    }

    auto* pl = static_cast<setting::Line*>(st->group(QStringLiteral("PlotLine")));
    if (!pl->value(QStringLiteral("hide")).toBool()) {
        painter.setPen(pl->makeQPenWHide(pscale));
        painter.drawLine(QLineF(x, yp, x + width, yp));
    }
    auto* ml = static_cast<setting::Line*>(st->group(QStringLiteral("MarkerLine")));
    auto* mf = static_cast<setting::Brush*>(st->group(QStringLiteral("MarkerFill")));
    const bool mlhide = ml->value(QStringLiteral("hide")).toBool();
    const bool mfhide = mf->value(QStringLiteral("hide")).toBool();
    // The marker is drawn at the middle when its line or fill is shown; an unknown marker draws
    // nothing.
    if (!mlhide || !mfhide) {
        painter.setPen(ml->makeQPenWHide(pscale));
        painter.setBrush(mf->makeQBrushWHide());
        try {
            plotMarker(painter, x + width / 2, yp, st->value(QStringLiteral("marker")).toStr(),
                       msize);
        } catch (const MarkerError&) {
        }
    }
    painter.restore();
}

// ---------------------------------------------------------------- picking

namespace {

// The data and positions picking works on, cut to the shorter length.
struct PickData {
    // The loaded series and their plotter positions, cut to the shorter length n.
    std::optional<Series> xs, ys;
    std::vector<double> px, py;
    int n = 0;
};

// Returns nullopt when the plotter has no axes or its series do not load.
std::optional<PickData> pickData(PointPlotter& p, const QRectF& bounds) {
    const auto axes = p.fetchAxes();
    if (!axes) return std::nullopt;
    PickData d;
    if (!loadXY(p, d.xs, d.ys)) return std::nullopt;
    d.n = std::min(d.xs->n, d.ys->n);
    d.px = axes->first->dataToPlotterCoords(bounds, Array1DView(d.xs->v, d.n));
    d.py = axes->second->dataToPlotterCoords(bounds, Array1DView(d.ys->v, d.n));
    return d;
}

// A point can be picked only if its position is finite and lies within bounds, edges included.
bool usable(const PickData& d, int i, const QRectF& b) {
    const double x = d.px[std::size_t(i)], y = d.py[std::size_t(i)];
    return std::isfinite(x) && std::isfinite(y) && x >= b.left() && x <= b.right() &&
           y >= b.top() && y <= b.bottom();
}

// +1 when increasing the index moves right on the page.
int orderSign(const PickData& d, int i) {
    if (d.n < 2) return 1;
    const auto finite = [&d](int k) {
        return std::isfinite(d.px[std::size_t(k)]) && std::isfinite(d.py[std::size_t(k)]);
    };
    int m = i - 1, p = i + 1;
    while (m >= 0 && !finite(m))
        --m;
    while (p < d.n && !finite(p))
        ++p;
    const bool hm = m >= 0, hp = p < d.n;
    const auto X = [&d](int k) { return d.px[std::size_t(k)]; };
    const auto Y = [&d](int k) { return d.py[std::size_t(k)]; };
    if (hm && hp) return (X(p) > X(m) || (X(p) == X(m) && Y(p) < Y(m))) ? 1 : -1;
    if (hp) return X(p) > X(i) ? 1 : -1;
    if (hm) return X(m) < X(i) ? 1 : -1;
    return 1;
}

// Fills a PickInfo for point i. ivar keeps its x value so that pickIndex can find the point again
// by value when it has no index.
PickInfo makeInfo(PointPlotter& p, const PickData& d, int i) {
    PickInfo info;
    info.widget = &p;
    info.graphpos = QPointF(d.px[std::size_t(i)], d.py[std::size_t(i)]);
    info.labels = std::make_pair(p.settings->value(QStringLiteral("xData")).str(),
                                 p.settings->value(QStringLiteral("yData")).str());
    info.coords = std::make_pair(d.xs->v[i], d.ys->v[i]);
    info.index.ivar = d.xs->v[i];
    info.index.index = i;
    info.index.sign = orderSign(d, i);
    info.index.useindex = true;
    info.displaytype = {d.xs->displaytype, d.ys->displaytype};
    return info;
}

} // namespace

// Returns the point nearest (x0, y0) by vertical, horizontal or straight-line distance. Points
// that cannot be used count as infinitely far. The first point is kept if none is nearer, so when
// none can be used it comes back with an infinite distance.
std::optional<PickInfo> PointPlotter::pickPoint(double x0, double y0, const QRectF& bounds,
                                                const QString& distance) {
    if (isHidden()) return std::nullopt;
    const auto d = pickData(*this, bounds);
    if (!d || d->n == 0) return std::nullopt;
    const double inf = std::numeric_limits<double>::infinity();
    int best = -1;
    double bestdist = inf;
    for (int i = 0; i < d->n; ++i) {
        double dist = inf;
        if (usable(*d, i, bounds)) {
            const double dx = d->px[std::size_t(i)] - x0, dy = d->py[std::size_t(i)] - y0;
            if (distance == QLatin1String("vertical"))
                dist = std::abs(dy);
            else if (distance == QLatin1String("horizontal"))
                dist = std::abs(dx);
            else
                dist = std::hypot(dx, dy);
        }
        if (best < 0 || dist < bestdist) {
            best = i;
            bestdist = dist;
        }
    }
    PickInfo info = makeInfo(*this, *d, best);
    info.distance = bestdist;
    return info;
}

PickInfo PointPlotter::pickIndex(const PickIndex& oldindex, const QString& direction,
                                 const QRectF& bounds) {
    PickInfo empty;
    const auto d = pickData(*this, bounds);
    if (!d || d->n == 0) return empty;
    // "right" steps by +sign and anything else by -sign, so when higher indices lie to the left
    // (sign -1), "right" moves to a lower index.
    const int step = (direction == QLatin1String("right") ? 1 : -1) * oldindex.sign;
    int i;
    if (oldindex.index) {
        i = *oldindex.index + step;
    } else {
        // start from the point at the old x value
        int found = -1;
        // A sign of 1 keeps the last point with the old x value; any other sign stops at the
        // first.
        for (int k = 0; k < d->n; ++k)
            if (d->xs->v[k] == oldindex.ivar) {
                found = k;
                if (oldindex.sign != 1) break;
            }
        if (found < 0) return empty;
        // A point found by value is itself the start, without a step.
        i = found;
    }
    // Steps past points that cannot be used; running off either end gives an empty PickInfo.
    while (i >= 0 && i < d->n && !usable(*d, i, bounds))
        i += step;
    if (i < 0 || i >= d->n) return empty;
    PickInfo info = makeInfo(*this, *d, i);
    // The old sign is kept, so repeated steps go the same way on the page.
    info.index.sign = oldindex.sign;
    info.distance = 0;
    return info;
}

// The colour bar settings for markers coloured by a dataset: range and scaling from the Color
// group, map and invert flag from MarkerFill.
PointPlotter::ColorbarParameters PointPlotter::getColorbarParameters() const {
    Settings* c = settings->group(QStringLiteral("Color"));
    Settings* mf = settings->group(QStringLiteral("MarkerFill"));
    return {c->value(QStringLiteral("min")).toDouble(),
            c->value(QStringLiteral("max")).toDouble(),
            c->value(QStringLiteral("scaling")).toStr(),
            mf->value(QStringLiteral("colorMap")).toStr(),
            0,
            mf->value(QStringLiteral("colorMapInvert")).toBool()};
}
