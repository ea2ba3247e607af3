// Page: one page of the document, holding graphs, grids and annotations.
#pragma once

#include "document/widget.h"

class Page : public Widget {
public:
    explicit Page(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;
    // Works out the automatic axis ranges of everything on the page, then
    // draws the background and the children.
    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // The page-size box dragged to `box`: the page's width and height.
    void updateControlItem(const QRectF& box, const PaintScale& scale);
};
