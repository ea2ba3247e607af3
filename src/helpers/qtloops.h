// Fast loops over coordinate arrays that plotters call instead of drawing
// point by point. Coordinates are painter (logical) coordinates. Points with
// a non-finite coordinate are never drawn: they break lines and are skipped
// as markers, boxes and polygon vertices.
#pragma once

#include "helpers/arrayview.h"

#include <QImage>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QVector>

#include <utility>
#include <vector>

class QPainter;

// Appends, for each index i, the point (x_k[i], y_k[i]) of every pair k in
// order; step lines rely on that interleaving. `xy` holds x1, y1, x2, y2, ...
// An index where any coordinate is not finite adds nothing; the shortest
// array sets the count.
void addArraysToPolygonF(QPolygonF& poly, const QVector<Array1DView>& xy);

// For each index the closed polygon through the pairs' points, clipped to
// `clip` when given, is added to `path` as a subpath.
void addArrayPolygonsToPath(QPainterPath& path, const QRectF* clip, const QVector<Array1DView>& xy);

// One segment (x1, y1)-(x2, y2) per index, clipped. With `autoexpand` the clip
// grows by the pen width so that line ends at the edge keep their caps.
void plotLinesToPainter(QPainter& painter, Array1DView x1, Array1DView y1, Array1DView x2,
                        Array1DView y2, const QRectF* clip = nullptr, bool autoexpand = true);

// One rectangle between corners (x1, y1) and (x2, y2) per index, clipped.
void plotBoxesToPainter(QPainter& painter, Array1DView x1, Array1DView y1, Array1DView x2,
                        Array1DView y2, const QRectF* clip = nullptr, bool autoexpand = true);

// A polyline clipped to `clip` (grown by the pen width with `autoexpand`);
// where it leaves the clip it is drawn as separate pieces. Points that fall in
// the same device pixel column (or row) are reduced to the ones that change
// the picture, so a million points cost about as much as the plot is wide.
void plotClippedPolyline(QPainter& painter, QRectF clip, const QPolygonF& poly,
                         bool autoexpand = true);
void plotClippedPolyline(QPainter& painter, QRectF clip, Array1DView x, Array1DView y,
                         bool autoexpand = true);
// The visible pieces of a polyline, without the pixel reduction.
QVector<QPolygonF> clipPolyline(const QRectF& clip, const QPolygonF& poly);

// A closed polygon clipped to `clip` (grown by the pen width with
// `autoexpand`), then drawn with the painter's pen and brush.
void plotClippedPolygon(QPainter& painter, QRectF clip, const QPolygonF& poly,
                        bool autoexpand = true);
// Writes `inpoly` clipped to `clip` into `outpoly`.
void polygonClip(const QPolygonF& inpoly, const QRectF& clip, QPolygonF& outpoly);

// Draws `path` (a marker about the origin) at every point. `scaling`, when
// not empty, scales the path per point (and the pen width with `scaleline`);
// `colorimg`, when given, sets the brush of point i to its pixel (i, 0);
// points outside `clip` are skipped. Into a raster image the marker is drawn
// once per sub-pixel offset and copied to each point.
void plotPathsToPainter(QPainter& painter, const QPainterPath& path, Array1DView x, Array1DView y,
                        Array1DView scaling = Array1DView(), const QRectF* clip = nullptr,
                        const QImage* colorimg = nullptr, bool scaleline = false);
// The path scaled by `scale` about the origin.
QPainterPath scalePath(const QPainterPath& path, double scale);

// Fractions in [0, 1] to an ARGB32 image, one pixel per element, last data row
// at the top. `cmap` rows are (blue, green, red, alpha), interpolated; a first
// row starting with -1 marks a stepped map whose other rows are equal bands.
// Fractions outside [0, 1] take the end colours; non-finite ones give a
// transparent pixel. The image has an alpha channel (Format_ARGB32) when
// `forcetrans` is set or some pixel is not opaque, else it is Format_RGB32.
QImage arrayToQImage(Array2DView fracs, IntArray2DView cmap, bool forcetrans = false);

// Multiplies the alpha of each pixel by 1 - t, with t in [0, 1] laid out like
// the data of arrayToQImage (last row at the top). Converts the image to
// Format_ARGB32 first. Only the overlap of image and array is touched; a
// non-finite t leaves its pixel alone.
void applyImageTransparancy(QImage& img, Array2DView t);

// Each image pixel as a filled rectangle tiling `bounds`; used where an image
// must not be smoothed or resampled by the output device.
void plotImageAsRects(QPainter& painter, const QRectF& bounds, const QImage& img);

// Each image pixel as a box between edge coordinates: column c spans
// xedges[c]..xedges[c+1]; data row r (image row height-1-r) spans
// yedges[r]..yedges[r+1].
void plotNonlinearImageAsBoxes(QPainter& painter, const QImage& img, Array1DView xedges,
                               Array1DView yedges);

// The image resampled onto the integer pixels x0..x1-1, y0..y1-1 (pixel
// centres), with cells placed as for plotNonlinearImageAsBoxes; pixels that no
// cell covers are transparent.
QImage resampleNonlinearImage(const QImage& img, int x0, int y0, int x1, int y1, Array1DView xedges,
                              Array1DView yedges);

// The smallest and largest finite values; (+inf, -inf) when none is finite.
// Branch-free over lanes, so that a grid of millions of values takes a few
// milliseconds.
std::pair<double, double> finiteMinMax(const double* values, std::size_t count);
// The smallest and largest values that are not NaN (infinities included),
// or with `positiveOnly` those above zero; lower > upper when there are none.
std::pair<double, double> numberMinMax(const double* values, std::size_t count,
                                       bool positiveOnly);

// Sums (or means with `average`) of consecutive groups of `binning` values.
// A partial last group is kept. Non-finite values are left out of their
// group; a group with no finite value gives NaN.
std::vector<double> binData(Array1DView data, int binning, bool average);

// Moving average of each value with its `width` neighbours either side,
// weighted by `weights` when that is not empty. Non-finite values and
// weights are left out; where nothing is left the result is NaN.
std::vector<double> rollingAverage(Array1DView data, Array1DView weights, int width);
