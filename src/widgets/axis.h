// Axis: maps data values to positions along a line of its graph.
#pragma once

#include "document/painthelper.h"
#include "document/widget.h"
#include "helpers/arrayview.h"

#include <QPen>
#include <QString>

class PainterRoot;
class QPainter;
class Renderer;

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A data range (minimum, maximum); [1e99, -1e99] is the empty range that
// ranges are collected from.
using AxisRange = std::array<double, 2>;
constexpr AxisRange emptyAxisRange() {
    return {1e99, -1e99};
}

// Where an axis lies on its graph, set from the graph's bounds at every
// drawing call: the two ends along the axis, the line's position across it,
// the bounds' extent across (for grid lines), and whether ticks and text go
// to the other side.
struct AxisGeometry {
    double parr1 = 0, parr2 = 1;
    double perp = 0;
    double perp1 = 0, perp2 = 1;
    bool reflected = false;
};

class Axis;

// The axis line handle for zooming and moving an axis in the plot window.
struct ControlAxisLineInfo {
    Axis* axis = nullptr;
    bool horizontal = true;
    double parr1 = 0, parr2 = 0, perp = 0;
    QRectF bounds;
};

class ControlAxisLine : public ControlItem {
public:
    explicit ControlAxisLine(const ControlAxisLineInfo& i) : info(i) {}
    ControlAxisLineInfo info;
};

// What the user did to an axis line handle: reset an end (0 lower, 1 upper,
// as drawn), dragged the range handles to (range1, range2), or moved the
// ends and line to (parr1, parr2, perp); graph coordinates.
struct AxisControlChange {
    int reset = -1;
    bool zoomed = false;
    bool moved = false;
    double range1 = 0, range2 = 0;
    double parr1 = 0, parr2 = 0, perp = 0;
};

class Axis : public Widget {
public:
    explicit Axis(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    // Either end is "Auto".
    bool usesAutoRange() const;
    virtual bool isLinked() const { return false; }
    virtual Axis* getLinkedAxis() const { return nullptr; }

    // What pages and graphs ask of an axis while they draw.
    // Values of a linked axis taken back to the axis it is linked to; none
    // where they have no inverse.
    virtual std::optional<AxisRange> invertFunctionVals(const AxisRange& vals) const {
        return vals;
    }
    // The range gathered from the plotters for an automatic end (times
    // `datascale`; the lower end of a log axis raised to 1e-99), or none when
    // they supplied nothing.
    virtual void setAutoRange(const std::optional<AxisRange>& range);
    const std::optional<AxisRange>& autoRange() const { return autorange_; }
    // Places the axis along the graph's bounds; the other position and the
    // (lower, upper) end positions override the settings when given.
    virtual void updateAxisLocation(const QRectF& bounds);
    void updateAxisLocation(const QRectF& bounds, std::optional<double> otherposition,
                            std::optional<std::pair<double, double>> endpositions = {});
    const QRectF& axisLocation() const { return location_; }
    const AxisGeometry& geometry() const { return geom_; }

    // The plotted range, once per document change unless forced; an
    // override range replaces min and max and the automatic range.
    virtual void computePlottedRange() { computePlottedRange(false); }
    void computePlottedRange(bool force, const std::optional<AxisRange>& overriderange = {});
    // Computes, then gives the two plotted ends (the upper first when the
    // axis is inverted).
    AxisRange getPlottedRange();
    const AxisRange& plottedRange() const { return plottedrange_; }
    // Ticks for the plotted ends (which they may move).
    void computeTicks(bool allowauto = true);
    const std::vector<double>& majorTicks() const { return majorticks_; }
    const std::vector<double>& minorTicks() const { return minorticks_; }
    const QString& autoFormat() const { return autoformat_; }

    bool isVertical() const;
    // log set on a numeric or labels axis; a date-time axis is never log.
    bool plottedLog() const;
    bool isLinear() const;
    double dataScale() const;

    // Conversions. Each updates the geometry from bounds first; the data
    // forms multiply by (or divide by) `datascale`.
    std::vector<double> graphToPlotterCoords(const QRectF& bounds, Array1DView vals);
    std::vector<double> dataToPlotterCoords(const QRectF& bounds, Array1DView vals);
    // Into a buffer the caller keeps between drawings.
    void dataToPlotterCoords(const QRectF& bounds, Array1DView vals, std::vector<double>& out);
    std::vector<double> plotterToGraphCoords(const QRectF& bounds, Array1DView vals);
    std::vector<double> plotterToDataCoords(const QRectF& bounds, Array1DView vals);
    // The conversion of dataToPlotterCoords for these bounds as plain
    // numbers, position = a + b * f(value * scale) with f the identity or
    // (log) the natural logarithm, so that it can be applied later on any
    // thread; none for an axis whose conversion is not of that form.
    struct DataMap {
        double a = 0, b = 1, scale = 1;
        bool log = false;
    };
    virtual std::optional<DataMap> plainDataMap(const QRectF& bounds);
    // Applies a map exactly as dataToPlotterCoords does.
    static void applyDataMap(const DataMap& m, Array1DView vals, std::vector<double>& out);
    // One value, against the current geometry and range.
    double graphToPlotter(double v) const;
    double plotterToGraph(double p) const;

    // The positions and texts of the tick labels for the current geometry:
    // in "labels" mode those of the plotters drawn against the axis (given
    // the helper of the page), otherwise the major ticks formatted.
    std::vector<std::pair<double, QString>> tickLabels(const PaintHelper* helper) const;

    // 0 left, 1 top, 2 right, 3 bottom; none away from the edges.
    std::optional<int> againstWhichEdge() const;

    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // Grid lines behind (ontop false) or over the data.
    virtual void drawGrid(const QRectF& bounds, PaintHelper& helper, const QRectF& outerbounds,
                          bool ontop);
    // The mirrored copy on the opposite side of the graph, where wanted.
    virtual void drawAutoMirror(const QRectF& bounds, PaintHelper& helper,
                                const QRectF& outerbounds, const std::vector<Axis*>& allaxes);
    // Broken axes: the number of segments (0 for an unbroken axis), and
    // switching to segment num, or back to the whole axis with none.
    virtual int breakvnum() const { return 0; }
    virtual void switchBreak(std::optional<int> num, const QRectF& bounds) {
        (void)num, (void)bounds;
    }

    // Interactive changes from the plot window, each one undoable operation:
    // an end (0 lower, 1 upper, as drawn) back to "Auto"; new positions of
    // the two ends along the axis; new ends and line position after moving.
    void controlReset(int index);
    void controlZoom(const QRectF& bounds, double newparr1, double newparr2);
    void controlMove(const QRectF& bounds, double newparr1, double newparr2, double newperp);
    // v rounded to the decimal digits that differ from w (its neighbour one
    // pixel away); v itself when either is not finite.
    static double round2delt(double v, double w);
    // The change made through the axis line handle, as one of the above.
    void updateControlItem(const ControlAxisLine& item, const AxisControlChange& change);

    // The extension fractions (lower, upper) an auto-range text stands for,
    // or none for text of no known form ("exact" and "next-tick" give 0, 0).
    static std::optional<std::pair<double, double>> parseAutoRange(const QString& text);

protected:
    Axis(const WidgetType& type, Widget* parent, const QString& name);

private:
    struct PlotterMap;
    PlotterMap plotterMap() const;
    Settings* group(const char* name) const;
    void applyAutoRangeRule(AxisRange& r, bool minauto, bool maxauto);
    // Line, minor and major ticks; returns the text offset the major ticks
    // leave.
    double drawLineAndTicks(QPainter& painter, const PaintScale& scale);
    void drawTickLabels(PainterRoot& painter, PaintHelper& helper, const QRectF& outerbounds,
                        double& offset, std::vector<std::unique_ptr<Renderer>>& texts,
                        std::vector<QPen>& pens);
    void drawAxisLabel(PainterRoot& painter, const QRectF& outerbounds, double& offset,
                       std::vector<std::unique_ptr<Renderer>>& texts, std::vector<QPen>& pens);

    std::optional<AxisRange> autorange_;
    AxisRange plottedrange_{0.0, 1.0};
    std::optional<quint64> rangechangeset_;
    std::optional<AxisRange> rangeautofor_;
    std::vector<double> majorticks_, minorticks_;
    QString autoformat_ = QStringLiteral("%Vg");
    QRectF location_;
    AxisGeometry geom_;
};
