// Axis: maps data values to positions along a line of its graph.
#pragma once

#include "document/widget.h"

#include <array>
#include <optional>
#include <vector>

// A data range (minimum, maximum); [1e99, -1e99] is the empty range that
// ranges are collected from.
using AxisRange = std::array<double, 2>;
constexpr AxisRange emptyAxisRange() {
    return {1e99, -1e99};
}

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
    // The range gathered from the plotters for an automatic end, or none
    // when they supplied nothing.
    virtual void setAutoRange(const std::optional<AxisRange>& range) { autorange_ = range; }
    const std::optional<AxisRange>& autoRange() const { return autorange_; }
    // Places the axis along the graph's bounds.
    virtual void updateAxisLocation(const QRectF& bounds) { location_ = bounds; }
    const QRectF& axisLocation() const { return location_; }
    virtual void computePlottedRange() {}
    // Grid lines behind (ontop false) or over the data.
    virtual void drawGrid(const QRectF& bounds, PaintHelper& helper, const QRectF& outerbounds,
                          bool ontop) {
        (void)bounds, (void)helper, (void)outerbounds, (void)ontop;
    }
    // The mirrored copy on the opposite side of the graph, where wanted.
    virtual void drawAutoMirror(const QRectF& bounds, PaintHelper& helper,
                                const QRectF& outerbounds, const std::vector<Axis*>& allaxes) {
        (void)bounds, (void)helper, (void)outerbounds, (void)allaxes;
    }
    // Broken axes: the number of segments (0 for an unbroken axis), and
    // switching to segment num, or back to the whole axis with none.
    virtual int breakvnum() const { return 0; }
    virtual void switchBreak(std::optional<int> num, const QRectF& bounds) {
        (void)num, (void)bounds;
    }

protected:
    Axis(const WidgetType& type, Widget* parent, const QString& name);

private:
    std::optional<AxisRange> autorange_;
    QRectF location_;
};
