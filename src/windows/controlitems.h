// Scene items through which the mouse moves and resizes widgets: the plot
// window makes them from the control items a widget recorded while drawing.
// Positions are kept in graph coordinates and placed at position x cgscale,
// so handles keep their size on screen at any zoom.
#pragma once

#include "widgets/axis.h"
#include "widgets/key.h"

#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <functional>
#include <memory>

class ControlItem;
class PaintHelper;
class Widget;

// A square handle: the 10 x 10 corner style in "cntrlcorner" or the 6 x 6
// small style in "cntrlline", no outline, z value 3. It reports where its
// centre is dragged (scene coordinates) and when it is let go.
class ControlHandle : public QGraphicsRectItem {
public:
    enum Style { Corner, Small };
    ControlHandle(QGraphicsItem* parent, Style style, Qt::CursorShape cursor);

    std::function<void()> pressed;
    std::function<void(const QPointF& scenepos, Qt::KeyboardModifiers modifiers)> moved;
    std::function<void()> released;
    std::function<void()> doubleClicked;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) override;

private:
    QPointF offset_; // from the mouse to the centre, at the press
};

// A dotted 2-pixel line in "cntrlline" (z value 2) that, when movable, can be
// dragged as a whole: it reports the scene displacement since the press.
class ControlEdge : public QGraphicsLineItem {
public:
    ControlEdge(QGraphicsItem* parent, bool movable);

    std::function<void()> pressed;
    std::function<void(const QPointF& delta)> moved;
    std::function<void()> released;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

private:
    QPointF press_;
};

// Four corner handles and four dotted edges round a box. Dragging a corner
// moves that corner (corners that cross exchange roles); dragging an edge
// moves the whole box (when movable). The box stays inside its largest box.
// On release, `released` gets the new box.
class MarginBoxItem : public QGraphicsRectItem {
public:
    MarginBoxItem(QGraphicsItem* parent, const QRectF& box, const QRectF& maxbox, double cgscale,
                  bool resizable, bool movable = true);

    std::function<void(const QRectF& box)> released;
    const QRectF& box() const { return box_; }
    // the handle of corner i: 0 top left, 1 top right, 2 bottom left, 3 bottom right
    QGraphicsRectItem* handle(int i) const { return handles_[std::size_t(i)]; }
    // edge i: 0 top, 1 right, 2 bottom, 3 left
    ControlEdge* edge(int i) const { return edges_[std::size_t(i)]; }

    void handleMoved(int index, const QPointF& scenepos);
    void edgeMoved(const QPointF& delta);
    void handleReleased();

private:
    void place();

    QRectF box_;
    QRectF start_; // the box when the drag began
    QRectF maxbox_;
    double cgscale_;
    std::array<ControlHandle*, 4> handles_{};
    std::array<ControlEdge*, 4> edges_{};
};

// A box that moves but does not resize, inside +-10000 in every direction,
// with a handle at a cross position kept at the same offset from the box.
// On release, `released` gets the new box and cross position.
class MovableBoxItem : public QGraphicsRectItem {
public:
    MovableBoxItem(QGraphicsItem* parent, const QRectF& box, const QPointF& cross, double cgscale);

    std::function<void(const QRectF& box, const QPointF& cross)> released;
    ControlHandle* crossHandle() const { return cross_; }
    const QPointF& crossPos() const { return crosspos_; }
    void moveBy(const QPointF& scenedelta);

private:
    void place();

    QRectF box_, startbox_;
    QPointF crosspos_, startcross_;
    double cgscale_;
    ControlHandle* cross_;
    std::array<ControlEdge*, 4> edges_{};
};

// A key's box, dragged whole. Near one of its snap points (the top-left
// corner within 10 pixels) it is outlined red; `released` gets the top-left
// corner in graph coordinates.
class KeyBoxItem : public QGraphicsRectItem {
public:
    KeyBoxItem(QGraphicsItem* parent, const ControlKey& item, double cgscale);

    std::function<void(const QPointF& topleft)> released;
    QPointF topLeft() const { return (rect().topLeft() + pos()) / cgscale_; }
    bool snapped() const { return snapped_; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

private:
    void updateSnap();

    std::vector<Key::SnapPoint> snaps_;
    double cgscale_;
    QPointF press_, startpos_;
    bool snapped_ = false;
};

// A movable dotted line (z value 1) with a small handle at each end; the end
// handles move their end, the line moves both. `released` gets both ends.
class LineItem : public QGraphicsRectItem {
public:
    LineItem(QGraphicsItem* parent, const QPointF& p1, const QPointF& p2, double cgscale);

    std::function<void(const QPointF& p1, const QPointF& p2)> released;
    ControlHandle* endHandle(int i) const { return ends_[std::size_t(i)]; }
    ControlEdge* line() const { return line_; }
    QPointF end(int i) const { return pts_[std::size_t(i)]; }

private:
    void place();

    std::array<QPointF, 2> pts_, start_;
    double cgscale_;
    ControlEdge* line_;
    std::array<ControlHandle*, 2> ends_{};
};

// A box turned by an angle about its centre: corner handles (Shift resizes
// about the centre, otherwise the opposite corner stays), movable edges and,
// when rotation is allowed, a small handle in the middle of the top edge.
// `released` gets the centre, size and angle (degrees, clockwise).
class ResizableBoxItem : public QGraphicsRectItem {
public:
    ResizableBoxItem(QGraphicsItem* parent, const QPointF& centre, const QSizeF& size,
                     double angle, bool rotatable, double cgscale);

    std::function<void(const QPointF& centre, const QSizeF& size, double angle)> released;
    // corners: 0 top left, 1 top right, 2 bottom right, 3 bottom left, in the
    // box's own frame
    ControlHandle* corner(int i) const { return corners_[std::size_t(i)]; }
    ControlHandle* rotator() const { return rotator_; }
    ControlEdge* edge(int i) const { return edges_[std::size_t(i)]; }
    const QPointF& centre() const { return centre_; }
    const QSizeF& size() const { return size_; }
    double angle() const { return angle_; }

    void cornerMoved(int index, const QPointF& scenepos, bool symmetric);
    void rotatorMoved(const QPointF& scenepos);

private:
    void place();
    void begin();
    QPointF toScene(double fx, double fy) const; // box frame -> graph coords

    QPointF centre_, startcentre_;
    QSizeF size_, startsize_;
    double angle_, startangle_;
    double cgscale_;
    std::array<ControlHandle*, 4> corners_{};
    std::array<ControlEdge*, 4> edges_{};
    ControlHandle* rotator_ = nullptr;
};

// An axis: its line moves the axis across (and along) its graph, the end
// handles move its ends, and the two range handles 15 pixels off the line
// change its scale (a double click resets that end to automatic). Ends and
// line stay inside the graph's bounds. `released` gets what changed.
class AxisLineItem : public QGraphicsRectItem {
public:
    AxisLineItem(QGraphicsItem* parent, const ControlAxisLineInfo& info, double cgscale);

    std::function<void(const AxisControlChange& change)> released;
    ControlEdge* line() const { return line_; }
    ControlHandle* endHandle(int i) const { return ends_[std::size_t(i)]; }
    ControlHandle* rangeHandle(int i) const { return ranges_[std::size_t(i)]; }

private:
    void place();
    void begin();
    void finish();
    double along(const QPointF& scenepos) const;
    double clampAlong(double v) const;
    double clampAcross(double v) const;

    ControlAxisLineInfo info_;
    double cgscale_;
    double parr1_, parr2_, perp_, range1_, range2_;
    double start1_, start2_, startperp_;
    bool zoomed_ = false, moved_ = false;
    ControlEdge* line_;
    std::array<ControlHandle*, 2> ends_{};
    std::array<ControlHandle*, 2> ranges_{};
};

// Runs a widget's update after the mouse event that asked for it is over,
// and only while the widget is still in the document.
using ControlCommit = std::function<void(Widget* widget, std::function<void()> update)>;

// The scene items of one recorded control item, under root; a release hands
// the widget's updateControlItem to `commit`. Null for an unknown kind.
QGraphicsItem* makeControlSceneItem(QGraphicsItem* root, const std::shared_ptr<ControlItem>& item,
                                    const PaintHelper& helper, const ControlCommit& commit);
