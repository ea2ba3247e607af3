// The handles that annotation widgets register while they draw, so that the
// plot window can let the user move, resize and turn them; and the piece
// their updates share.
#pragma once

#include "document/painthelper.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class Operation;
class Setting;

// A point that can be dragged within a container: one text label.
class ControlMovableBox : public ControlItem {
public:
    ControlMovableBox(Widget* widget, int index, const QPointF& anchor, const QRectF& container)
        : widget(widget), index(index), anchor(anchor), container(container) {}
    Widget* widget;
    int index;
    QPointF anchor;
    QRectF container;
};

// A line whose ends can be dragged.
class ControlLine : public ControlItem {
public:
    ControlLine(Widget* widget, int index, const QPointF& p1, const QPointF& p2,
                const QRectF& container)
        : widget(widget), index(index), p1(p1), p2(p2), container(container) {}
    Widget* widget;
    int index;
    QPointF p1, p2;
    QRectF container;
};

// A box that can be moved, resized and turned about its centre.
class ControlResizableBox : public ControlItem {
public:
    ControlResizableBox(Widget* widget, int index, const QPointF& centre, const QSizeF& size,
                        double angle, const QRectF& container)
        : widget(widget), index(index), centre(centre), size(size), angle(angle),
          container(container) {}
    Widget* widget;
    int index;
    QPointF centre;
    QSizeF size;  // pixels
    double angle; // degrees, clockwise
    QRectF container;
};

// An operation that sets element `index` (clamped to the last) of the number
// list held by `setting` to `value`, or none when the setting holds no list
// or the element already has that value (within `tolerance`).
std::unique_ptr<Operation> setListElement(const Setting* setting, int index, double value,
                                          double tolerance = 1e-8);
