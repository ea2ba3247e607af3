// Text label: a text drawn at each of a list of positions, aligned and
// turned about its anchor, optionally in a filled, bordered box.
#pragma once

#include "widgets/handles.h"
#include "widgets/plotters.h"

class TextLabel : public FreePlotter {
public:
    explicit TextLabel(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // Moves the label of the handle to `anchor` (plotter coordinates).
    void updateControlItem(const ControlMovableBox& item, const QPointF& anchor);
};
