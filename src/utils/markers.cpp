/*
 * Turns marker names into QPainterPaths and draws them at points and on arrow lines. Three lookup
 * tables keyed by name hold the unit geometry: closed polygons (filled and stroked), groups of
 * open polylines (stroked only) and small functions that assemble circles, squares and lines.
 * getPointPainterPath searches the tables in that order and multiplies the unit coordinates by the
 * size. plotMarkers builds the path once per call, optionally rescales it with the area table,
 * turns colour values into an image through a colormap, and passes path, points and colours to
 * plotPathsToPainter. plotLineArrow rotates the painter so that the same shapes can serve as arrow
 * ends.
 */
#include "utils/markers.h"

#include "helpers/qtloops.h"
#include "utils/colormap.h"

#include <QHash>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <vector>

namespace {

using Pt = QPointF;
using Polyline = std::vector<Pt>;

// Closed polygons, filled and stroked.
const QHash<QString, Polyline>& polygons() {
    // Coordinates are in units of the marker size and use the page's y axis, which points down, so
    // "triangle" with its tip at y = -1.2 points up on screen. Each list is one outline;
    // addPolygon closes it. Some outlines cross themselves: "tievert" joins (1,-1) to (-1,1) and
    // (1,1) back to (-1,-1), and the two edges meet at the origin, giving two triangles.
    static const QHash<QString, Polyline> table{
        {QStringLiteral("diamond"), {{0, 1.414}, {1.414, 0}, {0, -1.414}, {-1.414, 0}}},
        {QStringLiteral("cross"),
         {{-0.594, 1.1028},
          {0, 0.5088},
          {0.594, 1.1028},
          {1.1028, 0.594},
          {0.5088, 0},
          {1.1028, -0.594},
          {0.594, -1.1028},
          {0, -0.5088},
          {-0.594, -1.1028},
          {-1.1028, -0.594},
          {-0.5088, 0},
          {-1.1028, 0.594}}},
        {QStringLiteral("plus"),
         {{0.4, 1},
          {0.4, 0.4},
          {1, 0.4},
          {1, -0.4},
          {0.4, -0.4},
          {0.4, -1},
          {-0.4, -1},
          {-0.4, -0.4},
          {-1, -0.4},
          {-1, 0.4},
          {-0.4, 0.4},
          {-0.4, 1}}},
        {QStringLiteral("star"),
         {{0, -1.2},
          {-0.27, -0.3708},
          {-1.1412, -0.3708},
          {-0.4356, 0.1416},
          {-0.7056, 0.9708},
          {0, 0.4584},
          {0.7056, 0.9708},
          {0.4356, 0.1416},
          {1.1412, -0.3708},
          {0.27, -0.3708}}},
        {QStringLiteral("barhorz"), {{-1, -0.5}, {1, -0.5}, {1, 0.5}, {-1, 0.5}}},
        {QStringLiteral("barvert"), {{-0.5, -1}, {0.5, -1}, {0.5, 1}, {-0.5, 1}}},
        {QStringLiteral("pentagon"),
         {{0, -1.2}, {1.1412, -0.3708}, {0.6936, 0.9708}, {-0.6936, 0.9708}, {-1.1412, -0.3708}}},
        {QStringLiteral("hexagon"),
         {{0, 1}, {0.866, 0.5}, {0.866, -0.5}, {0, -1}, {-0.866, -0.5}, {-0.866, 0.5}}},
        {QStringLiteral("octogon"),
         {{0.414, 1},
          {1, 0.414},
          {1, -0.414},
          {0.414, -1},
          {-0.414, -1},
          {-1, -0.414},
          {-1, 0.414},
          {-0.414, 1}}},
        {QStringLiteral("tievert"), {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}},
        {QStringLiteral("tiehorz"), {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}},
        {QStringLiteral("triangle"), {{0, -1.2}, {1.0392, 0.6}, {-1.0392, 0.6}}},
        {QStringLiteral("triangledown"), {{0, 1.2}, {1.0392, -0.6}, {-1.0392, -0.6}}},
        {QStringLiteral("triangleleft"), {{-1.2, 0}, {0.6, 1.0392}, {0.6, -1.0392}}},
        {QStringLiteral("triangleright"), {{1.2, 0}, {-0.6, 1.0392}, {-0.6, -1.0392}}},
        {QStringLiteral("squashbox"),
         {{-1, 1}, {0, 0.5}, {1, 1}, {0.5, 0}, {1, -1}, {0, -0.5}, {-1, -1}, {-0.5, 0}}},
        {QStringLiteral("lozengehorz"), {{0, 0.707}, {1.414, 0}, {0, -0.707}, {-1.414, 0}}},
        {QStringLiteral("lozengevert"), {{0, 1.414}, {0.707, 0}, {0, -1.414}, {-0.707, 0}}},
        {QStringLiteral("plusnarrow"),
         {{0.2, 1},
          {0.2, 0.2},
          {1, 0.2},
          {1, -0.2},
          {0.2, -0.2},
          {0.2, -1},
          {-0.2, -1},
          {-0.2, -0.2},
          {-1, -0.2},
          {-1, 0.2},
          {-0.2, 0.2},
          {-0.2, 1}}},
        {QStringLiteral("crossnarrow"),
         {{-0.566, 0.849},
          {0, 0.283},
          {0.566, 0.849},
          {0.849, 0.566},
          {0.283, 0},
          {0.849, -0.566},
          {0.566, -0.849},
          {0, -0.283},
          {-0.566, -0.849},
          {-0.849, -0.566},
          {-0.283, 0},
          {-0.849, 0.566}}},
        {QStringLiteral("star3"),
         {{0, -1}, {0.173, -0.1}, {0.866, 0.5}, {0, 0.2}, {-0.866, 0.5}, {-0.173, -0.1}}},
        {QStringLiteral("star4"),
         {{0, 1},
          {-0.354, 0.354},
          {-1, 0},
          {-0.354, -0.354},
          {0, -1},
          {0.354, -0.354},
          {1, 0},
          {0.354, 0.354}}},
        {QStringLiteral("star6"),
         {{0, 1},
          {-0.25, 0.433},
          {-0.866, 0.5},
          {-0.5, 0},
          {-0.866, -0.5},
          {-0.25, -0.433},
          {0, -1},
          {0.25, -0.433},
          {0.866, -0.5},
          {0.5, 0},
          {0.866, 0.5},
          {0.25, 0.433}}},
        {QStringLiteral("star8"),
         {{0, 1},
          {-0.191, 0.462},
          {-0.707, 0.707},
          {-0.462, 0.191},
          {-1, 0},
          {-0.462, -0.191},
          {-0.707, -0.707},
          {-0.191, -0.462},
          {0, -1},
          {0.191, -0.462},
          {0.707, -0.707},
          {0.462, -0.191},
          {1, 0},
          {0.462, 0.191},
          {0.707, 0.707},
          {0.191, 0.462}}},
        {QStringLiteral("starinvert"),
         {{0, 1.2},
          {-0.27, 0.3708},
          {-1.1412, 0.3708},
          {-0.4356, -0.1416},
          {-0.7056, -0.9708},
          {0, -0.4584},
          {0.7056, -0.9708},
          {0.4356, -0.1416},
          {1.1412, 0.3708},
          {0.27, 0.3708}}},
        {QStringLiteral("limitupperaway2"),
         {{-1, 0}, {0, 0}, {0, -1}, {-1, -1}, {0, -2}, {1, -1}, {0, -1}, {0, 0}, {1, 0}}},
        {QStringLiteral("limitloweraway2"),
         {{-1, 0}, {0, 0}, {0, 1}, {-1, 1}, {0, 2}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {QStringLiteral("limitleftaway2"),
         {{0, -1}, {0, 0}, {-1, 0}, {-1, -1}, {-2, 0}, {-1, 1}, {-1, 0}, {0, 0}, {0, 1}}},
        {QStringLiteral("limitrightaway2"),
         {{0, -1}, {0, 0}, {1, 0}, {1, -1}, {2, 0}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}},
        // arrow heads: tip at the origin, pointing along +x
        {QStringLiteral("_arrow"), {{0, 0}, {-1.8, 1}, {-1.4, 0}, {-1.8, -1}}},
        {QStringLiteral("_arrowtriangle"), {{0, 0}, {-1.8, 1}, {-1.8, -1}}},
        {QStringLiteral("_arrownarrow"), {{0, 0}, {-1.8, 0.5}, {-1.8, -0.5}}},
        {QStringLiteral("_arrowreverse"), {{0, 0}, {1.8, 1}, {1.4, 0}, {1.8, -1}}},
    };
    // The table is a function-local static, so it is built once, on first use.
    return table;
}

// Open polylines, only stroked.
const QHash<QString, std::vector<Polyline>>& linesymbols() {
    // Each entry is a list of separate polylines; getPointPainterPath starts each with moveTo, so
    // pieces such as the two strokes of "lineplus" are never joined. Arrow shapes have their tip
    // at the origin and a shaft two units long, e.g. "arrowright" runs from (-2,0) to the tip.
    static const QHash<QString, std::vector<Polyline>> table{
        {QStringLiteral("asterisk"),
         {{{-0.707, -0.707}, {0.707, 0.707}},
          {{-0.707, 0.707}, {0.707, -0.707}},
          {{-1, 0}, {1, 0}},
          {{0, -1}, {0, 1}}}},
        {QStringLiteral("lineplus"), {{{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}}},
        {QStringLiteral("linecross"),
         {{{-0.707, -0.707}, {0.707, 0.707}}, {{-0.707, 0.707}, {0.707, -0.707}}}},
        {QStringLiteral("plushair"),
         {{{-1, 0}, {-0.5, 0}}, {{1, 0}, {0.5, 0}}, {{0, -1}, {0, -0.5}}, {{0, 1}, {0, 0.5}}}},
        {QStringLiteral("crosshair"),
         {{{-0.707, -0.707}, {-0.354, -0.354}},
          {{0.707, 0.707}, {0.354, 0.354}},
          {{0.707, -0.707}, {0.354, -0.354}},
          {{-0.707, 0.707}, {-0.354, 0.354}}}},
        {QStringLiteral("asteriskhair"),
         {{{-1, 0}, {-0.5, 0}},
          {{1, 0}, {0.5, 0}},
          {{0, -1}, {0, -0.5}},
          {{0, 1}, {0, 0.5}},
          {{-0.707, -0.707}, {-0.354, -0.354}},
          {{0.707, 0.707}, {0.354, 0.354}},
          {{0.707, -0.707}, {0.354, -0.354}},
          {{-0.707, 0.707}, {-0.354, 0.354}}}},
        {QStringLiteral("linevert"), {{{0, -1}, {0, 1}}}},
        {QStringLiteral("linehorz"), {{{-1, 0}, {1, 0}}}},
        {QStringLiteral("linevertgap"), {{{0, -1}, {0, -0.5}}, {{0, 1}, {0, 0.5}}}},
        {QStringLiteral("linehorzgap"), {{{-1, 0}, {-0.5, 0}}, {{1, 0}, {0.5, 0}}}},
        {QStringLiteral("arrowleft"), {{{1, -0.8}, {0, 0}, {1, 0.8}}, {{2, 0}, {0, 0}}}},
        {QStringLiteral("arrowright"), {{{-1, -0.8}, {0, 0}, {-1, 0.8}}, {{-2, 0}, {0, 0}}}},
        {QStringLiteral("arrowup"), {{{-0.8, 1}, {0, 0}, {0.8, 1}}, {{0, 2}, {0, 0}}}},
        {QStringLiteral("arrowdown"), {{{-0.8, -1}, {0, 0}, {0.8, -1}}, {{0, -2}, {0, 0}}}},
        {QStringLiteral("arrowleftaway"), {{{-1, -0.8}, {-2, 0}, {-1, 0.8}}, {{-2, 0}, {0, 0}}}},
        {QStringLiteral("arrowrightaway"), {{{1, -0.8}, {2, 0}, {1, 0.8}}, {{2, 0}, {0, 0}}}},
        {QStringLiteral("arrowupaway"), {{{-0.8, -1}, {0, -2}, {0.8, -1}}, {{0, 0}, {0, -2}}}},
        {QStringLiteral("arrowdownaway"), {{{-0.8, 1}, {0, 2}, {0.8, 1}}, {{0, 0}, {0, 2}}}},
        {QStringLiteral("limitupper"),
         {{{-0.8, 1}, {0, 0}, {0.8, 1}}, {{0, 2}, {0, 0}}, {{-1, 0}, {1, 0}}}},
        {QStringLiteral("limitlower"),
         {{{-0.8, -1}, {0, 0}, {0.8, -1}}, {{0, -2}, {0, 0}}, {{-1, 0}, {1, 0}}}},
        {QStringLiteral("limitleft"),
         {{{1, -0.8}, {0, 0}, {1, 0.8}}, {{2, 0}, {0, 0}}, {{0, -1}, {0, 1}}}},
        {QStringLiteral("limitright"),
         {{{-1, -0.8}, {0, 0}, {-1, 0.8}}, {{-2, 0}, {0, 0}}, {{0, -1}, {0, 1}}}},
        {QStringLiteral("limitupperaway"),
         {{{-0.8, -1}, {0, -2}, {0.8, -1}}, {{0, 0}, {0, -2}}, {{-1, 0}, {1, 0}}}},
        {QStringLiteral("limitloweraway"),
         {{{-0.8, 1}, {0, 2}, {0.8, 1}}, {{0, 0}, {0, 2}}, {{-1, 0}, {1, 0}}}},
        {QStringLiteral("limitleftaway"),
         {{{-1, -0.8}, {-2, 0}, {-1, 0.8}}, {{-2, 0}, {0, 0}}, {{0, -1}, {0, 1}}}},
        {QStringLiteral("limitrightaway"),
         {{{1, -0.8}, {2, 0}, {1, 0.8}}, {{2, 0}, {0, 0}}, {{0, -1}, {0, 1}}}},
        {QStringLiteral("arrowupperleftaway"),
         {{{-0.8, -1}, {0, -2}, {0.8, -1}},
          {{0, -2}, {0, 0}, {-2, 0}},
          {{-1, -0.8}, {-2, 0}, {-1, 0.8}}}},
        {QStringLiteral("arrowupperrightaway"),
         {{{-0.8, -1}, {0, -2}, {0.8, -1}},
          {{2, 0}, {0, 0}, {0, -2}},
          {{1, -0.8}, {2, 0}, {1, 0.8}}}},
        {QStringLiteral("arrowlowerrightaway"),
         {{{1, -0.8}, {2, 0}, {1, 0.8}}, {{2, 0}, {0, 0}, {0, 2}}, {{-0.8, 1}, {0, 2}, {0.8, 1}}}},
        {QStringLiteral("arrowlowerleftaway"),
         {{{-0.8, 1}, {0, 2}, {0.8, 1}},
          {{0, 2}, {0, 0}, {-2, 0}},
          {{-1, -0.8}, {-2, 0}, {-1, 0.8}}}},
        {QStringLiteral("lineup"), {{{0, 0}, {0, -1}}}},
        {QStringLiteral("linedown"), {{{0, 0}, {0, 1}}}},
        {QStringLiteral("lineleft"), {{{0, 0}, {-1, 0}}}},
        {QStringLiteral("lineright"), {{{0, 0}, {1, 0}}}},
        {QStringLiteral("_linearrow"), {{{-1.8, -1}, {0, 0}, {-1.8, 1}}}},
        {QStringLiteral("_linearrowreverse"), {{{1.8, -1}, {0, 0}, {1.8, 1}}}},
    };
    return table;
}

// Factors that make a marker's filled area match a circle of radius size. For "square", the half
// side is s and the area 4s^2; times 0.886 squared (about 0.785) it becomes about 3.14 s^2, the
// circle's area. "diamond" has vertices at 1.414, so its area is 2 * 1.414^2 = 4 as well, and it
// takes the same factor.
const QHash<QString, double>& area_scales() {
    static const QHash<QString, double> table{
        {QStringLiteral("diamond"), 0.886},
        {QStringLiteral("square"), 0.886},
        {QStringLiteral("cross"), 1.034},
        {QStringLiteral("plus"), 1.108},
        {QStringLiteral("star"), 1.395},
        {QStringLiteral("barhorz"), 1.253},
        {QStringLiteral("barvert"), 1.253},
        {QStringLiteral("pentagon"), 0.96},
        {QStringLiteral("hexagon"), 1.099},
        {QStringLiteral("octogon"), 0.974},
        {QStringLiteral("tievert"), 1.253},
        {QStringLiteral("tiehorz"), 1.253},
        {QStringLiteral("triangle"), 1.296},
        {QStringLiteral("triangledown"), 1.296},
        {QStringLiteral("triangleleft"), 1.296},
        {QStringLiteral("triangleright"), 1.296},
        {QStringLiteral("circlehole"), 1.155},
        {QStringLiteral("squarehole"), 1.023},
        {QStringLiteral("diamondhole"), 1.024},
        {QStringLiteral("pentagonhole"), 1.109},
        {QStringLiteral("squarerounded"), 0.911},
        {QStringLiteral("squashbox"), 1.253},
        {QStringLiteral("ellipsehorz"), 1.414},
        {QStringLiteral("ellipsevert"), 1.414},
        {QStringLiteral("lozengehorz"), 1.254},
        {QStringLiteral("lozengevert"), 1.254},
        {QStringLiteral("plusnarrow"), 1.477},
        {QStringLiteral("crossnarrow"), 1.477},
        {QStringLiteral("squareplus"), 0.886},
        {QStringLiteral("squarecross"), 0.886},
        {QStringLiteral("star3"), 2.46},
        {QStringLiteral("star4"), 1.489},
        {QStringLiteral("star6"), 1.447},
        {QStringLiteral("star8"), 1.433},
        {QStringLiteral("starinvert"), 1.395},
        {QStringLiteral("circlepairhorz"), 1.414},
        {QStringLiteral("circlepairvert"), 1.414},
        {QStringLiteral("limitupperaway2"), 1.772},
        {QStringLiteral("limitloweraway2"), 1.772},
        {QStringLiteral("limitleftaway2"), 1.774},
        {QStringLiteral("limitrightaway2"), 1.771},
    };
    return table;
}

// Requires a non-empty list, because front() is read to close the outline.
void addPolygon(QPainterPath& path, const Polyline& pts, double scale) {
    QPolygonF poly;
    poly.reserve(int(pts.size()) + 1);
    for (const Pt& p : pts)
        poly << p * scale;
    // The first point is appended again, so the last edge back to the start is part of the polygon
    // itself.
    poly << pts.front() * scale;
    path.addPolygon(poly);
    // closeSubpath ends this outline, so anything added to the path afterwards starts a separate
    // subpath.
    path.closeSubpath();
}

void addLine(QPainterPath& path, double x1, double y1, double x2, double y2) {
    // moveTo starts a fresh subpath, so a line is not joined to the circle or square added before
    // it.
    path.moveTo(x1, y1);
    path.lineTo(x2, y2);
}

void addCircle(QPainterPath& path, double cx, double cy, double r) {
    path.addEllipse(QPointF(cx, cy), r, r);
}

// The side is 2 * half, so "square" at size s spans -s to s, like a circle of radius s.
void addSquare(QPainterPath& path, double half) {
    path.addRect(-half, -half, 2 * half, 2 * half);
}

using ShapeFn = void (*)(QPainterPath&, double s, double lw);

// Shapes built from circles, rectangles and open lines; filled and stroked.
const QHash<QString, ShapeFn>& pathsymbols() {
    // Each function gets the size s and the pen width lw; only "dot" and "circledot" use lw.
    static const QHash<QString, ShapeFn> table{
        {QStringLiteral("circle"),
         [](QPainterPath& p, double s, double) { addCircle(p, 0, 0, s); }},
        {QStringLiteral("square"), [](QPainterPath& p, double s, double) { addSquare(p, s); }},
        {QStringLiteral("dot"),
         [](QPainterPath& p, double, double lw) { addCircle(p, 0, 0, lw / 2); }},
        {QStringLiteral("circledot"),
         [](QPainterPath& p, double s, double lw) {
             addCircle(p, 0, 0, s);
             addCircle(p, 0, 0, lw / 2);
             // Both circles have the same winding, so under the winding rule the small centre disc
             // is filled rather than cut out of the big one.
             p.setFillRule(Qt::WindingFill);
         }},
        {QStringLiteral("bullseye"),
         [](QPainterPath& p, double s, double) {
             // Without the winding rule, the even-odd default would leave the inner circle as a
             // hole; with it both discs fill and the inner ring shows only through the stroke.
             addCircle(p, 0, 0, s);
             addCircle(p, 0, 0, s / 2);
             p.setFillRule(Qt::WindingFill);
         }},
        {QStringLiteral("circlehole"),
         [](QPainterPath& p, double s, double) {
             // The fill rule is left at the even-odd default, so the inner circle is cut out and
             // only the ring between radius s and s/2 is filled.
             addCircle(p, 0, 0, s);
             addCircle(p, 0, 0, s / 2);
         }},
        {QStringLiteral("squarehole"),
         [](QPainterPath& p, double s, double) {
             // Same even-odd hole as "circlehole": a square frame whose opening is half the size.
             addSquare(p, s);
             addSquare(p, s / 2);
         }},
        {QStringLiteral("diamondhole"),
         [](QPainterPath& p, double s, double) {
             // The hole variants reuse the polygon table's geometry, drawn at full and half scale.
             const Polyline& d = polygons()[QStringLiteral("diamond")];
             addPolygon(p, d, s);
             addPolygon(p, d, s / 2);
         }},
        {QStringLiteral("pentagonhole"),
         [](QPainterPath& p, double s, double) {
             const Polyline& d = polygons()[QStringLiteral("pentagon")];
             addPolygon(p, d, s);
             addPolygon(p, d, s / 2);
         }},
        {QStringLiteral("squarerounded"),
         [](QPainterPath& p, double s, double) {
             // With Qt::RelativeSize, 50 means half of half the width, so at size s each corner is
             // rounded with radius s/2.
             p.addRoundedRect(-s, -s, 2 * s, 2 * s, 50, 50, Qt::RelativeSize);
         }},
        {QStringLiteral("ellipsehorz"),
         [](QPainterPath& p, double s, double) { p.addEllipse(QPointF(0, 0), s, s / 2); }},
        {QStringLiteral("ellipsevert"),
         [](QPainterPath& p, double s, double) { p.addEllipse(QPointF(0, 0), s / 2, s); }},
        {QStringLiteral("circleplus"),
         [](QPainterPath& p, double s, double) {
             // The two lines are open subpaths: they are stroked across the circle but add no area
             // to the fill.
             addCircle(p, 0, 0, s);
             addLine(p, 0, -s, 0, s);
             addLine(p, -s, 0, s, 0);
         }},
        {QStringLiteral("circlecross"),
         [](QPainterPath& p, double s, double) {
             addCircle(p, 0, 0, s);
             // Putting the ends at s * sqrt(0.5) places them on the circle at 45 degrees: for s =
             // 2, m is about 1.414 and m^2 + m^2 = 4 = s^2.
             const double m = s * std::sqrt(0.5);
             addLine(p, -m, -m, m, m);
             addLine(p, -m, m, m, -m);
         }},
        {QStringLiteral("squareplus"),
         [](QPainterPath& p, double s, double) {
             addSquare(p, s);
             addLine(p, 0, -s, 0, s);
             addLine(p, -s, 0, s, 0);
         }},
        {QStringLiteral("squarecross"),
         [](QPainterPath& p, double s, double) {
             // The diagonals run corner to corner of the square, unlike "circlecross", whose lines
             // stop at the circle.
             addSquare(p, s);
             addLine(p, -s, -s, s, s);
             addLine(p, -s, s, s, -s);
         }},
        {QStringLiteral("circlepairhorz"),
         [](QPainterPath& p, double s, double) {
             // Two circles of radius s/2 centred at -s/2 and s/2 touch at the origin, so the pair
             // still spans -s to s horizontally.
             addCircle(p, -s / 2, 0, s / 2);
             addCircle(p, s / 2, 0, s / 2);
             p.setFillRule(Qt::WindingFill);
         }},
        {QStringLiteral("circlepairvert"),
         [](QPainterPath& p, double s, double) {
             // The vertical counterpart: the circles touch at the origin and together span -s to s
             // vertically.
             addCircle(p, 0, -s / 2, s / 2);
             addCircle(p, 0, s / 2, s / 2);
             p.setFillRule(Qt::WindingFill);
         }},
    };
    return table;
}

} // namespace

// These names are what callers pass as arrowleft and arrowright; arrowEndMarker maps each one to a
// marker name.
const QStringList& arrowCodes() {
    static const QStringList names{QStringLiteral("none"),
                                   QStringLiteral("arrow"),
                                   QStringLiteral("arrownarrow"),
                                   QStringLiteral("arrowtriangle"),
                                   QStringLiteral("arrowreverse"),
                                   QStringLiteral("linearrow"),
                                   QStringLiteral("linearrowreverse"),
                                   QStringLiteral("bar"),
                                   QStringLiteral("linecross"),
                                   QStringLiteral("asterisk"),
                                   QStringLiteral("circle"),
                                   QStringLiteral("square"),
                                   QStringLiteral("diamond"),
                                   QStringLiteral("lineup"),
                                   QStringLiteral("linedown"),
                                   QStringLiteral("lineextend")};
    return names;
}

QString arrowEndMarker(const QString& arrowEnd) {
    // "none" has no entry, so value() returns an empty string for it, and plotLineArrow skips
    // empty names. Most names map to themselves; the rest map to the underscore arrow heads, to
    // "linevert" or to "lineright".
    static const QHash<QString, QString> arrow_translate{
        {QStringLiteral("arrow"), QStringLiteral("_arrow")},
        {QStringLiteral("arrownarrow"), QStringLiteral("_arrownarrow")},
        {QStringLiteral("arrowtriangle"), QStringLiteral("_arrowtriangle")},
        {QStringLiteral("arrowreverse"), QStringLiteral("_arrowreverse")},
        {QStringLiteral("linearrow"), QStringLiteral("_linearrow")},
        {QStringLiteral("linearrowreverse"), QStringLiteral("_linearrowreverse")},
        {QStringLiteral("bar"), QStringLiteral("linevert")},
        {QStringLiteral("linecross"), QStringLiteral("linecross")},
        {QStringLiteral("asterisk"), QStringLiteral("asterisk")},
        {QStringLiteral("circle"), QStringLiteral("circle")},
        {QStringLiteral("square"), QStringLiteral("square")},
        {QStringLiteral("diamond"), QStringLiteral("diamond")},
        {QStringLiteral("lineup"), QStringLiteral("lineup")},
        {QStringLiteral("linedown"), QStringLiteral("linedown")},
        {QStringLiteral("lineextend"), QStringLiteral("lineright")}};
    return arrow_translate.value(arrowEnd);
}

// "none" counts as a marker although it is in none of the tables.
bool isMarkerName(const QString& name) {
    return name == QLatin1String("none") || polygons().contains(name) ||
           linesymbols().contains(name) || pathsymbols().contains(name);
}

double markerAreaScale(const QString& name) {
    // Names without an entry, such as "circle" and every line symbol, get 1.0, i.e. no change.
    return area_scales().value(name, 1.0);
}

// The tables are searched in order and the first one that holds the name decides both the geometry
// and whether the shape is filled.
MarkerShape getPointPainterPath(const QString& name, double size, double linewidth) {
    MarkerShape out;
    // "none" returns before any lookup, so it never throws.
    if (name == QLatin1String("none")) return out;
    if (const auto it = polygons().constFind(name); it != polygons().constEnd()) {
        addPolygon(out.path, *it, size);
        return out;
    }
    // Line symbols are built here rather than with addPolygon, so they are never closed.
    if (const auto it = linesymbols().constFind(name); it != linesymbols().constEnd()) {
        for (const Polyline& line : *it) {
            // Each polyline begins with moveTo at its first point scaled by size, which is why
            // every polyline in the table must be non-empty.
            out.path.moveTo(line.front() * size);
            for (size_t i = 1; i < line.size(); ++i)
                out.path.lineTo(line[i] * size);
        }
        // plotMarkers reads this flag to drop the brush and to skip per-point colours.
        out.fill = false;
        return out;
    }
    if (const auto it = pathsymbols().constFind(name); it != pathsymbols().constEnd()) {
        (*it)(out.path, size, linewidth);
        return out;
    }
    // The message text is also kept as a QString, which MarkerError::message returns.
    throw MarkerError(QStringLiteral("Invalid marker name %1").arg(name));
}

void plotMarkers(QPainter& painter, Array1DView x, Array1DView y, const QString& name, double size,
                 const MarkerOptions& options) {
    // Returning before save() means "none" leaves the painter untouched and draws nothing.
    if (name == QLatin1String("none")) return;
    // The current pen's width is read before any pen change, so "dot" takes the caller's line
    // width as its diameter.
    MarkerShape shape = getPointPainterPath(name, size, painter.pen().widthF());

    // save() and restore() bracket the pen and brush changes below, so the caller's painter state
    // comes back unchanged.
    painter.save();
    QPen pen = painter.pen();
    // Mitred joins keep polygon corners such as the star points sharp rather than rounded.
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    if (!shape.fill) painter.setBrush(Qt::NoBrush);
    if (options.equalarea) {
        const double f = markerAreaScale(name);
        // The factor is skipped when it is exactly 1.0, which saves replacing the path for circles
        // and line symbols.
        if (f != 1.0) shape.path = scalePath(shape.path, f);
    }

    QImage colors;
    // Only as many points are drawn as both coordinate arrays hold.
    const int n = std::min(x.size, y.size);
    if (options.cmap && !options.colorvals.empty() && n > 0) {
        // Transparency in percent comes from the brush alpha: alpha 0.75 gives int(0.25 * 100) =
        // 25.
        const int trans = int((1.0 - painter.brush().color().alphaF()) * 100);
        // When there are fewer colour values than points, only the first nc points have a colour
        // in the image.
        const int nc = std::min(n, options.colorvals.size);
        // The values form a one-row image mapped linearly over the range 0 to 1.
        colors = applyColorMap(*options.cmap, QStringLiteral("linear"),
                               Array2DView(options.colorvals.data, 1, nc), 0, 1, trans);
    }
    // The colour image is passed only for filled markers; stroked-only markers, an empty colour
    // array or no colormap give a null pointer.
    plotPathsToPainter(painter, shape.path, x, y, options.scaling, options.clip,
                       colors.isNull() || !shape.fill ? nullptr : &colors, options.scaleline);
    painter.restore();
}

void plotMarker(QPainter& painter, double x, double y, const QString& name, double size) {
    // One-element views point at the local copies of x and y, and the default options apply, so
    // there is no scaling, clipping or colormap.
    plotMarkers(painter, Array1DView(&x, 1), Array1DView(&y, 1), name, size);
}

void plotLineArrow(QPainter& painter, double x, double y, double length, double angle,
                   double arrowsize, const QString& arrowleft, const QString& arrowright) {
    painter.save();
    // After translate and rotate the line runs along local +x from the origin to (length, 0), so
    // both ends can be placed with plain coordinates.
    painter.translate(x, y);
    painter.rotate(angle);

    const QPen linePen = painter.pen();
    QPen endPen = linePen;
    // The ends get a solid copy of the pen, so a dashed line does not break up its arrow heads.
    endPen.setStyle(Qt::SolidLine);
    painter.setPen(endPen);

    const QString right = arrowEndMarker(arrowright);
    // The arrow-head shapes point along +x with their tip at the origin, so at (length, 0) they
    // point away from the line. With the default arrowsize of 0 the end marker has zero size.
    if (!right.isEmpty()) plotMarker(painter, length, 0, right, arrowsize);
    const QString left = arrowEndMarker(arrowleft);
    if (!left.isEmpty()) {
        // Mirroring x makes the same +x shapes point toward -x at the start of the line; the
        // second scale(-1, 1) cancels the first before the line is drawn.
        painter.scale(-1, 1);
        plotMarker(painter, 0, 0, left, arrowsize);
        painter.scale(-1, 1);
    }

    QPen pen = linePen;
    // Flat caps stop the line exactly at 0 and length instead of extending half a pen width past
    // each end.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // The line is drawn after the ends with the caller's original pen, so it keeps its dashes and
    // lies on top of the end markers.
    painter.drawLine(QPointF(0, 0), QPointF(length, 0));
    painter.restore();
}
