// Graph: a rectangle of the page with axes and plotters drawn inside it.
#pragma once

#include "document/widget.h"

#include <map>

class Graph : public Widget {
public:
    explicit Graph(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

    void addDefaultSubWidgets() override;

    // Axes by name, looked for among the children and then up the tree;
    // missing names map to null unless ignoremissing leaves them out.
    std::map<QString, Widget*> getAxesDict(const QStringList& names,
                                           bool ignoremissing = false) const;
    std::vector<Widget*> getAxes(const QStringList& names) const;

    QMarginsF getMargins(PaintHelper& helper) const override;
    // Background and border, grid lines, children and axes, in that order.
    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // The margin box dragged to `box` inside `maxbox`: the four margins.
    void updateControlItem(const QRectF& box, const QRectF& maxbox, const PaintScale& scale);
};

// The rectangle shrunk to the aspect ratio (width / height), centred.
QRectF applyAspect(const QRectF& bounds, double aspect);

// Find axes by name from a widget upwards, as graphs and plotters do.
std::map<QString, Widget*> findAxesUpwards(const Widget* start, const QStringList& names,
                                           bool ignoremissing);
