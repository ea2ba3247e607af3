// Markers drawn at data points, arrow ends and the arrow line. Each marker is
// one painter path made from unit geometry times the marker size (its
// "radius"); a whole array of points shares that path and goes through the
// fast drawing loop, which stamps a pre-drawn image on bitmaps and reuses the
// one path on vector devices.
#pragma once

#include "helpers/arrayview.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <stdexcept>

class QPainter;
class ColorMap;

// "Invalid marker name NAME".
class MarkerError : public std::invalid_argument {
public:
    explicit MarkerError(const QString& msg)
        : std::invalid_argument(msg.toStdString()), msg_(msg) {}
    const QString& message() const { return msg_; }

private:
    QString msg_;
};

// The 82 marker names offered to users, in the order of choice lists.
const QStringList& markerCodes();
// The 16 arrow-end names.
const QStringList& arrowCodes();
// The marker drawn at an arrow end ("arrow" -> "_arrow", "bar" ->
// "linevert", ...); empty for "none" and unknown names.
QString arrowEndMarker(const QString& arrowEnd);

// Whether `name` is a marker (offered, or one of the arrow-head shapes whose
// names start with an underscore).
bool isMarkerName(const QString& name);

// The factor that gives the marker the filled area of a circle of the same
// size, or 1 when it has none.
double markerAreaScale(const QString& name);

struct MarkerShape {
    QPainterPath path;
    bool fill = true; // false for markers that are only stroked
};

// The marker's path at `size`; `dot` uses `linewidth` (the pen width) as its
// diameter. "none" is an empty, filled path. Throws MarkerError for any
// other unknown name.
MarkerShape getPointPainterPath(const QString& name, double size, double linewidth);

struct MarkerOptions {
    Array1DView scaling;            // per-point size factors, or empty
    const QRectF* clip = nullptr;   // points outside are skipped
    const ColorMap* cmap = nullptr; // with colorvals: the fill of each point
    Array1DView colorvals;          // values in [0, 1], one per point
    bool scaleline = false;         // scale the outline with `scaling` too
    bool equalarea = false;         // apply markerAreaScale
};

// The marker at every point, with the painter's pen (mitred joins) and brush
// (none for stroked-only markers). Throws MarkerError for an unknown name.
void plotMarkers(QPainter& painter, Array1DView x, Array1DView y, const QString& name, double size,
                 const MarkerOptions& options = MarkerOptions());
void plotMarker(QPainter& painter, double x, double y, const QString& name, double size);

// A line of `length` from (x, y) at `angle` degrees (clockwise on the page)
// with the given arrow ends, each of size `arrowsize`. The ends use the
// painter's pen made solid and the painter's brush; the line keeps the pen's
// dashes and has flat caps. Unknown end names draw no end.
void plotLineArrow(QPainter& painter, double x, double y, double length, double angle,
                   double arrowsize = 0, const QString& arrowleft = QStringLiteral("none"),
                   const QString& arrowright = QStringLiteral("none"));
