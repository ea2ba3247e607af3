/*
 * Paints extended fills. brushExtFillPath is the entry point: it looks the style name up in a
 * static table of hatch line families, and any name not found there is painted with a plain QBrush
 * (solid or a Qt dense pattern) at the faded colour. For a hatch it may first fill a background
 * colour. It then builds a pen from the line width and line style, and drawHatch clips to the path
 * and lays each family of lines over the clip's bounding box through plotLinesToPainter. If a
 * family would need too many lines, the region is filled with the line colour instead. An optional
 * outline pen is drawn last, and brushExtFillPolygon clips a polygon and forwards it as a path.
 */
#include "utils/extendedfill.h"

#include "helpers/qtloops.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A family of parallel hatch lines: the lines run perpendicular to the step
// (dx, dy), repeated by it, offset by (ox, oy); all in units of the spacing.
struct Family {
    double ox, oy, dx, dy;
};

// Built once, on the first call, as a function-local static; later calls return the same table.
// The keys must match the hatch names in extFillStyles(), or that name falls through to a solid
// fill.
const QHash<QString, std::vector<Family>>& hatchTable() {
    static const QHash<QString, std::vector<Family>> table = [] {
        // Each of these steps has length 1, so the gap between lines equals the spacing. hor steps
        // straight along y, so its lines run along x, and ver is the reverse; 0.7071 is about
        // 1/√2.
        const Family hor{0, 0, 0, 1}, ver{0, 0, 1, 0};
        const Family fwd{0, 0, 0.7071, -0.7071}, bwd{0, 0, 0.7071, 0.7071};
        QHash<QString, std::vector<Family>> t;
        auto add = [&t](const char* name, std::vector<Family> f) {
            t.insert(QString::fromLatin1(name), std::move(f));
        };
        add("horizontal", {hor});
        add("vertical", {ver});
        add("cross", {hor, ver});
        add("forward diagonals", {fwd});
        add("backward diagonals", {bwd});
        add("diagonal cross", {bwd, fwd});
        // These are also unit steps at other angles (0.866² + 0.5² ≈ 1, and 0.2588² + 0.9659² ≈
        // 1), so the gap stays one spacing.
        add("forward 2", {{0, 0, 0.866, -0.5}});
        add("backward 2", {{0, 0, 0.866, 0.5}});
        add("forward 3", {{0, 0, 0.5, -0.866}});
        add("backward 3", {{0, 0, 0.5, 0.866}});
        add("forward 4", {{0, 0, 0.2588, -0.9659}});
        add("backward 4", {{0, 0, 0.2588, 0.9659}});
        add("forward 5", {{0, 0, 0.9659, -0.2588}});
        add("backward 5", {{0, 0, 0.9659, 0.2588}});
        add("diagonal cross 2", {{0, 0, 0.866, -0.5}, {0, 0, 0.866, 0.5}});
        add("diagonal cross 3", {{0, 0, 0.5, -0.866}, {0, 0, 0.5, 0.866}});
        add("diagonal cross 4", {{0, 0, 0.9659, -0.2588}, {0, 0, 0.9659, 0.2588}});
        add("diagonal cross 5", {{0, 0, 0.2588, 0.9659}, {0, 0, 0.2588, -0.9659}});
        add("vertical forward", {ver, fwd});
        add("vertical backward", {ver, bwd});
        add("horizontal forward", {hor, fwd});
        add("horizontal backward", {hor, bwd});
        // The step length sets the gap. {2, 0} and {0, 2} put lines two spacings apart, and {±1,
        // 1} has length √2 ≈ 1.414.
        add("star", {{0, 0, 2, 0}, {0, 0, 0, 2}, {0, 0, -1, 1}, {0, 0, 1, 1}});
        add("triangles 1", {{0, 0, 2, 0}, {0, 0, 0, 2}, {0, 0, -1, 1}});
        add("triangles 2", {{0, 0, 2, 0}, {0, 0, 0, 2}, {0, 0, 1, 1}});
        add("triangles 3", {hor, {0, 0, -1, 1}, {0, 0, 1, 1}});
        add("triangles 4", {ver, {0, 0, -1, 1}, {0, 0, 1, 1}});
        // The second family is offset so the lines come in pairs. For hor the offset (0, 0.2828)
        // lies along the step, giving a 0.2828-spacing pair gap. For the diagonal doubles, the
        // offset (0.4, 0) projects onto the step as 0.4 × 0.7071 ≈ 0.2828, which gives the same
        // gap.
        add("horizontal double", {hor, {0, 0.2828, 0, 1}});
        add("vertical double", {ver, {0.2828, 0, 1, 0}});
        add("forward double", {fwd, {0.4, 0, 0.7071, -0.7071}});
        add("backward double", {bwd, {0.4, 0, 0.7071, 0.7071}});
        add("double cross", {hor, {0, 0.2828, 0, 1}, ver, {0.2828, 0, 1, 0}});
        add("double diagonal cross",
            {fwd, {0.4, 0, 0.7071, -0.7071}, bwd, {0.4, 0, 0.7071, 0.7071}});
        return t;
    }();
    return table;
}

// Only the seven dense names map to Qt patterns. "solid", the hatch names and unknown names all
// give SolidPattern.
Qt::BrushStyle qtBrushStyle(const QString& style) {
    static const QHash<QString, Qt::BrushStyle> dense{
        {QStringLiteral("94% dense"), Qt::Dense1Pattern},
        {QStringLiteral("88% dense"), Qt::Dense2Pattern},
        {QStringLiteral("63% dense"), Qt::Dense3Pattern},
        {QStringLiteral("50% dense"), Qt::Dense4Pattern},
        {QStringLiteral("37% dense"), Qt::Dense5Pattern},
        {QStringLiteral("12% dense"), Qt::Dense6Pattern},
        {QStringLiteral("6% dense"), Qt::Dense7Pattern}};
    return dense.value(style, Qt::SolidPattern);
}

// The colour with its alpha scaled by (100 - percent) / 100.
QColor faded(QColor c, int percent) {
    // Percent ≤ 0 leaves the colour unchanged, and percent ≥ 100 gives alpha 0 through the max.
    // For example, alpha 1.0 with percent 25 gives 0.75.
    if (percent > 0) c.setAlphaF(c.alphaF() * std::max(0, 100 - percent) / 100.0);
    return c;
}

// Above this many lines per family the hatch is finer than any device can
// show; the region is then filled with the line colour instead of drawing
// an unbounded number of lines.
constexpr int MaxHatchLines = 100000;

// Draws one family of hatch lines over the painter's current clip, whose
// bounding rectangle is `b`.
bool drawFamily(QPainter& painter, const QRectF& b, const Family& f, double spacing) {
    // Scales the family from spacing units to pixels; m is the perpendicular distance between
    // neighbouring lines.
    const double ox = f.ox * spacing, oy = f.oy * spacing;
    const double dx = f.dx * spacing, dy = f.dy * spacing;
    const double m = std::hypot(dx, dy);
    // A zero step has no lines to draw. It counts as success, so the caller does not fall back to
    // a solid fill.
    if (m <= 0) return true;

    // Counts the steps across the width plus the steps across the height, each with 4 spare. For a
    // 100×50 box and step (0, 5), that is 50/5 + 4 = 14.
    double nlines = 0;
    if (dx != 0) nlines += std::trunc(b.width() / std::fabs(dx)) + 4;
    if (dy != 0) nlines += std::trunc(b.height() / std::fabs(dy)) + 4;
    // Written as !(<=) so that a NaN count also takes the fallback.
    if (!(nlines <= MaxHatchLines)) return false;
    const int n = int(nlines);

    // Start on a grid common to every region, so that hatches of neighbouring
    // regions line up.
    const double theta = std::atan2(dy, dx);
    const double c = std::cos(theta), s = std::sin(theta);
    // xsp and ysp are the distances between successive lines measured along x and along y. A
    // near-zero component means the lines never cross that axis, so 1 is used to keep the division
    // finite.
    const double xsp = std::fabs(c) <= 0.0001 ? 1.0 : std::fabs(m / c);
    const double ysp = std::fabs(s) <= 0.0001 ? 1.0 : std::fabs(m / s);
    // Snaps the start to a multiple of the line distance. For a horizontal hatch at spacing 5 with
    // b.top() = 13, ysp = 5 and fy = trunc(13/5)·5 = 10, so lines fall at y = 10 + 5k in every
    // region.
    const double fx = std::trunc(b.left() / xsp) * xsp + ox;
    const double fy = std::trunc(b.top() / ysp) * ysp + oy;

    // Unit vector along the lines, perpendicular to the step.
    const double ux = -dy / m, uy = dx / m;
    // Half-length of each segment. It is four times the box's larger side, so every line that
    // crosses the box runs all the way through it.
    const double reach = 4 * std::max(b.width(), b.height());
    std::vector<double> x1, y1, x2, y2;
    x1.reserve(size_t(2 * n));
    y1.reserve(size_t(2 * n));
    x2.reserve(size_t(2 * n));
    y2.reserve(size_t(2 * n));
    // k runs on both sides of the snapped start, because that start may lie outside the box. This
    // gives 2n lines, which matches the reserve.
    for (int k = -n; k < n; ++k) {
        const double px = fx + k * dx, py = fy + k * dy;
        x1.push_back(px - ux * reach);
        y1.push_back(py - uy * reach);
        x2.push_back(px + ux * reach);
        y2.push_back(py + uy * reach);
    }
    // Lines outside the path are cut off by the painter's clip set in drawHatch; b is passed on as
    // well.
    plotLinesToPainter(painter, x1, y1, x2, y2, &b);
    return true;
}

// The save/restore pair keeps the pen and the narrowed clip from reaching the caller's painter.
void drawHatch(QPainter& painter, const QPainterPath& path, const std::vector<Family>& families,
               const QPen& pen, double spacing) {
    painter.save();
    painter.setPen(pen);
    painter.setClipPath(path, Qt::IntersectClip);
    // This is the bounding box of the combined clip, and every family is laid over it.
    const QRectF b = painter.clipBoundingRect();
    // A non-finite or empty box gives nothing to hatch, so no lines are drawn at all.
    const bool finite = std::isfinite(b.left()) && std::isfinite(b.top()) &&
                        std::isfinite(b.width()) && std::isfinite(b.height());
    if (finite && !b.isEmpty()) {
        for (const Family& f : families) {
            // On overflow the whole path is filled with the line colour, and the remaining
            // families are skipped since the fill already covers them.
            if (!drawFamily(painter, b, f, spacing)) {
                painter.fillPath(path, pen.color());
                break;
            }
        }
    }
    painter.restore();
}

} // namespace

// Lists "solid", then the hatch names, then the dense names. Each hatch name must also be a key of
// hatchTable and each dense name a key of qtBrushStyle for it to draw as named.
const QStringList& extFillStyles() {
    static const QStringList names{QStringLiteral("solid"),
                                   QStringLiteral("horizontal"),
                                   QStringLiteral("vertical"),
                                   QStringLiteral("cross"),
                                   QStringLiteral("forward diagonals"),
                                   QStringLiteral("backward diagonals"),
                                   QStringLiteral("diagonal cross"),
                                   QStringLiteral("forward 2"),
                                   QStringLiteral("backward 2"),
                                   QStringLiteral("forward 3"),
                                   QStringLiteral("backward 3"),
                                   QStringLiteral("forward 4"),
                                   QStringLiteral("backward 4"),
                                   QStringLiteral("forward 5"),
                                   QStringLiteral("backward 5"),
                                   QStringLiteral("diagonal cross 2"),
                                   QStringLiteral("diagonal cross 3"),
                                   QStringLiteral("diagonal cross 4"),
                                   QStringLiteral("diagonal cross 5"),
                                   QStringLiteral("vertical forward"),
                                   QStringLiteral("vertical backward"),
                                   QStringLiteral("horizontal forward"),
                                   QStringLiteral("horizontal backward"),
                                   QStringLiteral("star"),
                                   QStringLiteral("triangles 1"),
                                   QStringLiteral("triangles 2"),
                                   QStringLiteral("triangles 3"),
                                   QStringLiteral("triangles 4"),
                                   QStringLiteral("horizontal double"),
                                   QStringLiteral("vertical double"),
                                   QStringLiteral("forward double"),
                                   QStringLiteral("backward double"),
                                   QStringLiteral("double cross"),
                                   QStringLiteral("double diagonal cross"),
                                   QStringLiteral("94% dense"),
                                   QStringLiteral("88% dense"),
                                   QStringLiteral("63% dense"),
                                   QStringLiteral("50% dense"),
                                   QStringLiteral("37% dense"),
                                   QStringLiteral("12% dense"),
                                   QStringLiteral("6% dense")};
    return names;
}

bool isHatchStyle(const QString& style) {
    return hatchTable().contains(style);
}

// Built-in Qt styles are checked first, then the custom dash patterns. Custom patterns are in
// units of the pen width, so {8, 4} on a 2-pixel pen draws 16-pixel dashes with 8-pixel gaps. A
// 0.1 entry makes a mark barely longer than a dot.
bool setPenLineStyle(QPen& pen, const QString& name) {
    static const QHash<QString, Qt::PenStyle> builtin{
        {QStringLiteral("solid"), Qt::SolidLine},
        {QStringLiteral("dashed"), Qt::DashLine},
        {QStringLiteral("dotted"), Qt::DotLine},
        {QStringLiteral("dash-dot"), Qt::DashDotLine},
        {QStringLiteral("dash-dot-dot"), Qt::DashDotDotLine}};
    static const QHash<QString, QVector<qreal>> custom{
        {QStringLiteral("dotted-fine"), {2, 4}},
        {QStringLiteral("dashed-fine"), {8, 4}},
        {QStringLiteral("dash-dot-fine"), {8, 4, 2, 4}},
        {QStringLiteral("dot1"), {0.1, 2}},
        {QStringLiteral("dot2"), {0.1, 4}},
        {QStringLiteral("dot3"), {0.1, 6}},
        {QStringLiteral("dot4"), {0.1, 8}},
        {QStringLiteral("dash1"), {4, 4}},
        {QStringLiteral("dash2"), {4, 8}},
        {QStringLiteral("dash3"), {8, 8}},
        {QStringLiteral("dash4"), {16, 8}},
        {QStringLiteral("dash5"), {16, 16}},
        {QStringLiteral("dashdot1"), {0.1, 4, 4, 4}},
        {QStringLiteral("dashdot2"), {0.1, 4, 8, 4}},
        {QStringLiteral("dashdot3"), {0.1, 2, 4, 2}}};
    if (const auto it = builtin.constFind(name); it != builtin.constEnd()) {
        pen.setStyle(*it);
        return true;
    }
    if (const auto it = custom.constFind(name); it != custom.constEnd()) {
        pen.setDashPattern(*it); // also makes the style CustomDashLine
        return true;
    }
    return false;
}

void brushExtFillPath(QPainter& painter, const ExtendedBrush& brush, const QPainterPath& path,
                      bool ignorehide, const QPen* stroke) {
    // NoBrush makes drawPath draw only the outline, leaving the fill already painted intact.
    auto strokeOutline = [&] {
        if (!stroke) return;
        painter.save();
        painter.setPen(*stroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.restore();
    };

    // A hidden brush still gets its outline when stroke is given.
    if (brush.hide && !ignorehide) {
        strokeOutline();
        return;
    }

    // Looks the name up once; the same iterator is used later as the list of families.
    const auto hatch = hatchTable().constFind(brush.style);
    if (hatch == hatchTable().constEnd()) {
        // Solid or a dense Qt pattern (an unknown name fills solid).
        const QColor c = faded(brush.color, brush.transparency);
        // A fully transparent fill draws nothing but the outline.
        if (brush.transparency >= 100 || c.alpha() == 0) {
            strokeOutline();
            return;
        }
        const QBrush qbrush(c, qtBrushStyle(brush.style));
        // With a stroke, one drawPath paints both the fill and the outline.
        if (stroke) {
            painter.save();
            painter.setPen(*stroke);
            painter.setBrush(qbrush);
            painter.drawPath(path);
            painter.restore();
        } else {
            painter.fillPath(path, qbrush);
        }
        return;
    }

    // The background is drawn only when backhide is cleared; it defaults to true, so hatches have
    // no background by default.
    if (!brush.backhide) {
        const QColor back = faded(brush.backcolor, brush.backtransparency);
        if (back.alpha() > 0) painter.fillPath(path, back);
    }
    // NaN, infinite or negative widths become 0, which Qt treats as a one-pixel cosmetic pen.
    const double width = std::isfinite(brush.linewidth) ? std::max(brush.linewidth, 0.0) : 0.0;
    QPen pen(faded(brush.color, brush.transparency), width);
    // An unknown line style name leaves the pen solid.
    setPenLineStyle(pen, brush.linestyle);
    // A spacing that is zero, negative or non-finite draws no lines, and so does a transparent
    // line colour. The background above is still painted.
    if (brush.patternspacing > 0 && std::isfinite(brush.patternspacing) && pen.color().alpha() > 0)
        drawHatch(painter, path, *hatch, pen, brush.patternspacing);
    // The outline is drawn after the hatch so it sits on top of the lines.
    strokeOutline();
}

void brushExtFillPolygon(QPainter& painter, const ExtendedBrush& brush, const QRectF* cliprect,
                         const QPolygonF& polygon, bool ignorehide) {
    QPolygonF poly;
    if (cliprect)
        polygonClip(polygon, *cliprect, poly);
    else
        poly = polygon;
    // A polygon clipped away entirely, or down to a line, is dropped without drawing anything.
    if (poly.size() < 3) return;
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    brushExtFillPath(painter, brush, path, ignorehide);
}
