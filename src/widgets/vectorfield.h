// The vector field plotter (widget type "vectorfield"): a line or arrow at
// every cell of two 2D datasets, the components (or length and angle) of
// the vectors.
#pragma once

#include "widgets/plotters.h"

#include <vector>

class VectorField : public GenericPlotter {
public:
    explicit VectorField(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;
    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;
    void drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                       double height) override;

    // The segments in plotter coordinates, from tail (x1, y1) to head
    // (x2, y2), one per cell; empty without both datasets.
    struct Segments {
        std::vector<double> x1, y1, x2, y2;
    };
    Segments segments(Axis* xaxis, Axis* yaxis, const QRectF& posn, double baselength) const;
};
