// The XY point plotter (widget type "xy"): a pair of datasets drawn as
// markers, connecting lines (straight, stepped or curved), fills to an edge
// of the graph, error bars and labels at the points; and picking the point
// under the mouse. Error-bar drawing and picking are shared with other
// plotters.
#pragma once

#include "utils/extendedfill.h"
#include "widgets/plotters.h"

#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class PainterRoot;

// Per-point coordinates of error bars in plotter coordinates: the point and
// the ends of its error range in each direction (empty when that direction
// has no errors).
struct ErrorBarData {
    std::vector<double> x, y;
    std::vector<double> xmin, xmax, ymin, ymax;
    bool hasX() const { return !xmin.empty() && !xmax.empty(); }
    bool hasY() const { return !ymin.empty() && !ymax.empty(); }
};

// What one error style draws, in drawing order: each step is either lines
// (segments), boxes, closed outlines, open polylines or filled areas. The
// geometry is kept so that it can be checked and drawn the same way.
struct ErrorBarStep {
    enum Kind { Segments, Boxes, Outlines, Polylines, Fill };
    Kind kind = Segments;
    // Segments and Boxes: one entry per item, (x1, y1, x2, y2)
    std::vector<double> x1, y1, x2, y2;
    // Outlines, Polylines and Fill
    QPainterPath path;
    std::vector<QPolygonF> polygons;
    int fill = 0; // Fill: 0 below, 1 above
};

class ErrorBarDraw {
public:
    // style: one of the error styles; endsize: half-length of the caps in
    // pixels; hidehorz/hidevert: leave out that direction's bars, ends and
    // lines; fillbelow/fillabove: null when that fill is not drawn in the
    // error region.
    ErrorBarDraw(const QString& style, double endsize, bool hidehorz, bool hidevert);

    // The steps for the data, clipped where the routine clips.
    std::vector<ErrorBarStep> steps(const ErrorBarData& d, const QRectF& clip) const;
    // Draws them: lines with pen, fills with the brushes given (none skips).
    void plot(QPainter& painter, const ErrorBarData& d, const QRectF& clip, const QPen& pen,
              const ExtendedBrush* fillbelow, const ExtendedBrush* fillabove) const;

    // The routines of a style, in drawing order.
    static QStringList routines(const QString& style);

private:
    QString style_;
    double endsize_;
    bool hidehorz_, hidevert_;
};

// An index into a plotter's data: the x value, the point number, whether
// increasing the number moves right on the page, and whether it is shown.
struct PickIndex {
    double ivar = 0;
    std::optional<int> index;
    int sign = 1;
    bool useindex = true;
};

struct PickInfo {
    Widget* widget = nullptr;
    std::optional<QPointF> graphpos;
    std::optional<std::pair<QString, QString>> labels;
    std::optional<std::pair<double, double>> coords;
    PickIndex index;
    double distance = std::numeric_limits<double>::infinity();
    std::pair<QString, QString> displaytype{QStringLiteral("numeric"), QStringLiteral("numeric")};
    bool found() const { return widget && graphpos && labels && coords; }
};

class PointPlotter : public GenericPlotter {
public:
    PointPlotter(Widget* parent, const QString& name = QString());
    ~PointPlotter() override;
    static const WidgetType& staticType();
    QString userdescription() const override;

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;

    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;
    void drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                       double height) override;

    // distance: "radial", "vertical" or "horizontal".
    std::optional<PickInfo> pickPoint(double x0, double y0, const QRectF& bounds,
                                      const QString& distance = QStringLiteral("radial"));
    // direction: "left" or "right".
    PickInfo pickIndex(const PickIndex& oldindex, const QString& direction, const QRectF& bounds);

    // Whether the work per point (conversion, checks, line reduction,
    // markers) waits until the page's recording is played, on the thread
    // that plays it (the default); off, it is all done while the document
    // draws. Both give the same picture.
    static void setDeferredDrawing(bool on);
    static bool deferredDrawing();

    // (min, max, scaling, colour map, transparency, inverted) for colour
    // bars.
    struct ColorbarParameters {
        double min, max;
        QString scaling, colormap;
        int transparency;
        bool invert;
    };
    ColorbarParameters getColorbarParameters() const;

    // The polyline joining points for a step mode (plotter coordinates);
    // the error ranges are used by "centre" and "vcentre".
    static QPolygonF linePoints(const QString& steps, const std::vector<double>& x,
                                const std::vector<double>& y, const std::vector<double>& xmin,
                                const std::vector<double>& xmax, const std::vector<double>& ymin,
                                const std::vector<double>& ymax);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
