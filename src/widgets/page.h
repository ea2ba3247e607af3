// Page: one page of the document, holding graphs, grids and annotations.
#pragma once

#include "document/widget.h"

class Page : public Widget {
public:
    explicit Page(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;
};
