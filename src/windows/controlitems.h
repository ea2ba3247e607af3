// Scene items through which the mouse moves and resizes widgets: the plot
// window makes them from the control items a widget recorded while drawing.
// Positions are kept in graph coordinates and placed at position x cgscale,
// so handles keep their size on screen at any zoom.
#pragma once

#include <QGraphicsRectItem>
#include <QRectF>

#include <array>
#include <functional>

class QGraphicsLineItem;

// Four corner handles and four dotted edges round a box. Dragging a corner
// moves that corner (corners that cross exchange roles); the box stays inside
// its largest box. On release, `released` gets the new box.
class MarginBoxItem : public QGraphicsRectItem {
public:
    MarginBoxItem(QGraphicsItem* parent, const QRectF& box, const QRectF& maxbox, double cgscale,
                  bool resizable);

    std::function<void(const QRectF& box)> released;
    const QRectF& box() const { return box_; }
    // the handle of corner i: 0 top left, 1 top right, 2 bottom left, 3 bottom right
    QGraphicsRectItem* handle(int i) const { return handles_[std::size_t(i)]; }

    void handleMoved(int index, const QPointF& scenepos);
    void handleReleased();

private:
    void place();

    QRectF box_;
    QRectF maxbox_;
    double cgscale_;
    std::array<QGraphicsRectItem*, 4> handles_{};
    std::array<QGraphicsLineItem*, 4> edges_{};
};
