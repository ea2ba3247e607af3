// The colour bar (widget type "colorbar"): an axis beside a strip of colour
// that shows the colour scale of an image or of colour-mapped XY markers.
#pragma once

#include "widgets/axis.h"

#include <optional>

class ColorBar : public Axis {
public:
    explicit ColorBar(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    // The plotted range is always the value range of the widget shown.
    void computePlottedRange() override;
    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // Grid lines and mirrors belong to graph axes only.
    void drawGrid(const QRectF&, PaintHelper&, const QRectF&, bool) override {}
    void drawAutoMirror(const QRectF&, PaintHelper&, const QRectF&,
                        const std::vector<Axis*>&) override {}

    // The bar's rectangle in its parent's box for a label font height h.
    QRectF barBounds(const QRectF& box, double h, const PaintScale& scale) const;

private:
    std::optional<AxisRange> range_;
};
