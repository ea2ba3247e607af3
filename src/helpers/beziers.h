// Smooth curves through data points: piecewise cubic Bézier fits by the
// least-squares method with Newton-Raphson reparameterisation, splitting at
// the worst-fitting point until every point is close enough.
//
// `error` is the largest allowed squared distance, in squared painter units,
// between a data point and the curve. Results hold 4 control points per curve
// (start, two handles, end); neighbouring curves share their joint and the
// tangent through it. Non-finite points and repeats of the previous point are
// ignored.
#pragma once

#include <QPainterPath>
#include <QPolygonF>

// A fit that always succeeds: it splits as often as needed (down to one curve
// between two neighbouring points).
QPolygonF bezier_fit_cubic_tight(const QPolygonF& data, double error = 0.5);

// A fit with at most `maxcurves` curves (points + 1 when negative); empty
// when that is not enough to meet `error`.
QPolygonF bezier_fit_cubic_multi(const QPolygonF& data, double error = 0.1, int maxcurves = -1);

// Appends the curves (groups of 4 control points) to `path`, starting a new
// subpath wherever a curve does not begin at the current position.
void addCubicsToPainterPath(QPainterPath& path, const QPolygonF& cubics);
