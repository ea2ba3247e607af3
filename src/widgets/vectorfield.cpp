/*
 * Plots a vector field from two 2D datasets holding per-cell components, either cartesian (dx, dy)
 * or polar (r, theta), placed at the pixel centres of the first dataset. segments turns every cell
 * into a line centred on that cell, scaled by the base length, then rotated and reflected.
 * dataDraw draws those lines as one clipped batch when no arrow is set, or else one arrow at a
 * time. getRange widens the axis ranges from the data ranges of both datasets.
 */
#include "widgets/vectorfield.h"

#include "datasets/dataset2d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/recordingdevice.h"
#include "utils/markers.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"

#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// The base plotter's settings are added first, then the field's own, in the order they are listed.
void addVectorSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    add<setting::Dataset>(s, QStringLiteral("data1"), "", tr("Dataset 1 to plot (dx or r)"),
                          tr("Dataset 1 (dx or r)"), false, false, 2);
    add<setting::Dataset>(s, QStringLiteral("data2"), "",
                          tr("Dataset 2 to plot (dy or theta)"), tr("Dataset 2 (dy or theta)"),
                          false, false, 2);
    add<Choice>(s, QStringLiteral("mode"), QStringList{"cartesian", "polar"}, "cartesian",
                tr("Cartesian (dx,dy) or polar (r,theta)"), tr("Mode"));
    add<FloatChoice>(s, QStringLiteral("rotate"),
                     QStringList{"0", "45", "90", "135", "180", "-135", "-90", "-45"}, 0.0,
                     tr("Rotate vectors clockwise by this many degrees"), tr("Rotate"));
    add<Bool>(s, QStringLiteral("reflectx"), false, tr("Reflect vectors in x"), tr("Reflect X"));
    add<Bool>(s, QStringLiteral("reflecty"), false, tr("Reflect vectors in y"), tr("Reflect Y"));
    add<DistancePt>(s, QStringLiteral("baselength"), "10pt", tr("Base length of unit vector"),
                    tr("Base length"), true);
    add<DistancePt>(s, QStringLiteral("arrowsize"), "2pt", tr("Size of any arrows"),
                    tr("Arrow size"), true);
    add<Bool>(s, QStringLiteral("scalearrow"), true, tr("Scale arrow head by length"),
              tr("Scale arrow"), true);
    add<Arrow>(s, QStringLiteral("arrowfront"), "none", tr("Arrow in front direction"),
               tr("Arrow front"), true);
    add<Arrow>(s, QStringLiteral("arrowback"), "none", tr("Arrow in back direction"),
               tr("Arrow back"), true);
    s.add(std::make_unique<setting::Line>(QStringLiteral("Line"), tr("Line style"), tr("Line"),
                                          QStringLiteral("settings_plotline")));
    s.add(std::make_unique<ArrowFill>(QStringLiteral("Fill"), tr("Arrow fill settings"),
                                      tr("Arrow fill"), QStringLiteral("settings_plotmarkerfill")));
}

// Gives null when there is no document or when the named dataset is not two-dimensional. It
// assumes the named setting is a Dataset setting.
std::shared_ptr<Dataset2DBase> data2d(const Widget& w, const char* name) {
    if (!w.document) return nullptr;
    return std::dynamic_pointer_cast<Dataset2DBase>(
        static_cast<setting::Dataset*>(w.settings->setting(QLatin1String(name)))
            ->getData(*w.document));
}

} // namespace

const WidgetType& VectorField::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("vectorfield", GenericPlotter::staticType(), true,
                                            "Plot a vector field",
                                            QStringList{QStringLiteral("graph")});
        w.addSettings = addVectorSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<VectorField>(p, n);
        };
        return w;
    }();
    return t;
}

VectorField::VectorField(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_) {}

// The dependency names "sx" and "sy" are what getRange later compares against to pick the x or the
// y data range.
std::vector<std::pair<QString, QString>> VectorField::affectsAxisRange() const {
    return {{settings->value(QStringLiteral("xAxis")).toStr(), QStringLiteral("sx")},
            {settings->value(QStringLiteral("yAxis")).toStr(), QStringLiteral("sy")}};
}

// Widens the range in place and skips non-finite ends, so the result covers the union of both
// datasets. For example, x ranges [0,5] and [-1,3] leave the range at least [-1,5].
void VectorField::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    (void)axis;
    for (const char* name : {"data1", "data2"}) {
        const auto ds = data2d(*this, name);
        if (!ds) continue;
        const auto [xr, yr] = ds->getDataRanges();
        const auto r = depname == QLatin1String("sx") ? xr : yr;
        for (double v : {r.first, r.second})
            if (std::isfinite(v)) {
                range[0] = std::min(range[0], v);
                range[1] = std::max(range[1], v);
            }
    }
}

// Gives one entry per cell in each of the four arrays. The arrays stay empty when either dataset
// is missing, not 2D, has no data or lacks pixel centres.
VectorField::Segments VectorField::segments(::Axis* xaxis, ::Axis* yaxis, const QRectF& posn,
                                            double baselength) const {
    Segments out;
    const auto d1 = data2d(*this, "data1"), d2 = data2d(*this, "data2");
    if (!d1 || !d2) return out;
    const NDArray a = d1->data(), b = d2->data();
    if (a.ndim() != 2 || b.ndim() != 2 || !a.data() || !b.data()) return out;
    // Only the overlap of the two arrays is used. For example, 10x20 and 12x15 give 10 rows and 15
    // columns.
    const std::size_t rows = std::min(a.rows(), b.rows()), cols = std::min(a.cols(), b.cols());
    const auto [xc, yc] = d1->getPixelCentres();
    // The centres come from data1 alone, so it must supply one per used column and one per used
    // row.
    if (xc.size() < cols || yc.size() < rows) return out;
    const std::vector<double> px =
        xaxis->dataToPlotterCoords(posn, Array1DView(xc.data(), int(cols)));
    const std::vector<double> py =
        yaxis->dataToPlotterCoords(posn, Array1DView(yc.data(), int(rows)));

    // The floor keeps the base length positive.
    const double base = std::max(baselength, 1e-6);
    const bool polar = settings->value(QStringLiteral("mode")).toStr() == QLatin1String("polar");
    const double rot = settings->value(QStringLiteral("rotate")).toDouble() * M_PI / 180;
    const double cr = std::cos(rot), sr = std::sin(rot);
    const double fx = settings->value(QStringLiteral("reflectx")).toBool() ? -1 : 1;
    const double fy = settings->value(QStringLiteral("reflecty")).toBool() ? -1 : 1;
    const std::size_t n = rows * cols;
    for (auto* v : {&out.x1, &out.y1, &out.x2, &out.y2})
        v->reserve(n);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const double v1 = a.at(r, c), v2 = b.at(r, c);
            double dx, dy;
            // Theta is passed straight to cos and sin, so it is taken in radians.
            if (polar) {
                dx = v1 * base * std::cos(v2);
                dy = v1 * base * std::sin(v2);
            } else {
                dx = v1 * base;
                dy = v2 * base;
            }
            // clockwise on the page, where y points up in the data
            const double rx = dx * cr + dy * sr, ry = -dx * sr + dy * cr;
            // Reflection is applied after rotation.
            dx = rx * fx;
            dy = ry * fy;
            const double x = px[c], y = py[r];
            // The line runs from the centre minus the vector to the centre plus it, so its length
            // is twice the vector. Plotter y grows downward, so dy is subtracted at the far end.
            // For example, r = 1 with base 10 gives a 20-pixel line.
            out.x1.push_back(x - dx);
            out.y1.push_back(y + dy);
            out.x2.push_back(x + dx);
            out.y2.push_back(y - dy);
        }
    return out;
}

void VectorField::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis, const QRectF& posn,
                           const QRectF& clip) {
    // The base length is converted to pixels and floored above zero, which keeps the arrow-head
    // scaling below from dividing by zero.
    const PaintScale scale = painter.paintScale();
    const double base =
        std::max(static_cast<Distance*>(settings->setting(QStringLiteral("baselength")))
                     ->convert(scale),
                 1e-6);
    Segments s = segments(xaxis, yaxis, posn, base);
    if (s.x1.empty()) return;
    auto* line = static_cast<setting::Line*>(settings->group(QStringLiteral("Line")));
    painter.save();
    painter.setPen(line->makeQPenWHide(scale));
    const QString front = settings->value(QStringLiteral("arrowfront")).toStr();
    const QString back = settings->value(QStringLiteral("arrowback")).toStr();
    // With no arrows, every line goes to drawLineArrays in one batch, with the clip passed to it.
    // The arrays are moved out of s, which is not read afterwards.
    if (front == QLatin1String("none") && back == QLatin1String("none")) {
        drawLineArrays(painter, SharedArray::fromVector(std::move(s.x1)),
                       SharedArray::fromVector(std::move(s.y1)),
                       SharedArray::fromVector(std::move(s.x2)),
                       SharedArray::fromVector(std::move(s.y2)), &clip);
    } else {
        // In the arrow path, each arrow is drawn separately, so the painter itself is clipped.
        painter.setClipRect(clip, Qt::IntersectClip);
        painter.setBrush(
            static_cast<setting::Brush*>(settings->group(QStringLiteral("Fill")))->makeQBrushWHide());
        const double asize =
            static_cast<Distance*>(settings->setting(QStringLiteral("arrowsize")))->convert(scale);
        const bool scalearrow = settings->value(QStringLiteral("scalearrow")).toBool();
        // far beyond the page a line only costs the rasteriser time
        const QRectF wide = clip.adjusted(-1e6, -1e6, 1e6, 1e6);
        for (std::size_t i = 0; i < s.x1.size(); ++i) {
            // Recovers the half vector from the stored ends, turning dy back to y-up.
            const double dx = (s.x2[i] - s.x1[i]) / 2, dy = (s.y1[i] - s.y2[i]) / 2;
            const double len = 2 * std::hypot(dx, dy);
            // Zero, NaN and infinite lengths are skipped; NaN fails the len > 0 test.
            if (!(len > 0) || !std::isfinite(len)) continue;
            if (!wide.contains(s.x2[i], s.y2[i])) continue;
            // The arrow is anchored at the x2, y2 end. A vector pointing right (dy 0) gives 180,
            // the same angle the key symbol uses with its anchor at its right end.
            const double angle = 180 - std::atan2(dy, dx) * 180 / M_PI;
            plotLineArrow(painter, s.x2[i], s.y2[i], len, angle,
                          scalearrow ? asize * len / (2 * base) : asize, front, back);
        }
    }
    painter.restore();
}

void VectorField::drawKeySymbol(int number, PainterRoot& painter, double x, double y,
                                double width, double height) {
    (void)number;
    const PaintScale scale = painter.paintScale();
    auto* line = static_cast<setting::Line*>(settings->group(QStringLiteral("Line")));
    painter.save();
    painter.setPen(line->makeQPenWHide(scale));
    painter.setBrush(
        static_cast<setting::Brush*>(settings->group(QStringLiteral("Fill")))->makeQBrushWHide());
    // Draws one horizontal arrow across the key's width, anchored at its right end, with a head a
    // quarter of the key's height.
    plotLineArrow(painter, x + width, y + height / 2, width, 180, 0.25 * height,
                  settings->value(QStringLiteral("arrowfront")).toStr(),
                  settings->value(QStringLiteral("arrowback")).toStr());
    painter.restore();
}
