// Grid: arranges graphs and other grids in cells; its axes are shared by the
// graphs inside it.
#pragma once

#include "document/widget.h"

class Grid : public Widget {
public:
    explicit Grid(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;
};
