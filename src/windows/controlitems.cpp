/*
 * Builds the overlay items drawn over a page to edit widgets with the mouse: margin boxes, key
 * boxes, movable anchors, lines, rotatable boxes and axis lines. Each item keeps its geometry in
 * document units and multiplies by cgscale_ when placing its child handles and edges in the scene;
 * handles and edges report presses, moves and releases through callbacks their owning item sets.
 * On press an item copies its geometry to a start state, each move recomputes the geometry from
 * that start or from the pointer's position rather than adding to the last move, and on release
 * the result goes to the item's released callback. makeControlSceneItem picks the item for a
 * ControlItem subtype and wires that callback to commit an update of the matching widget.
 */
#include "windows/controlitems.h"

#include "document/painthelper.h"
#include "document/root.h"
#include "setting/preferences.h"
#include "widgets/graph.h"
#include "widgets/grid.h"
#include "widgets/handles.h"
#include "widgets/label.h"
#include "widgets/layoututil.h"
#include "widgets/page.h"
#include "widgets/shapes.h"

#include <QBrush>
#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// Half-width, in document units, of the square that movable boxes, lines and resizable boxes are
// kept inside (see limits()).
constexpr double Limit = 10000;

// Dotted 2-unit pen in the "cntrlline" settings colour, shared by edges and the unsnapped key box.
QPen edgePen() {
    return QPen(settingdb().color(QStringLiteral("cntrlline")), 2, Qt::DotLine);
}

// v limited to [lo, hi]; lo when the range is empty or v is no number
double clampTo(double v, double lo, double hi) {
    // !(v >= lo) also catches NaN; when hi < lo the max gives lo, e.g. clampTo(5, 3, 1) returns 3.
    if (!(v >= lo)) return lo;
    return v > hi ? std::max(lo, hi) : v;
}

QPointF clampPoint(const QPointF& p, const QRectF& r) {
    return QPointF(clampTo(p.x(), r.left(), r.right()), clampTo(p.y(), r.top(), r.bottom()));
}

// The shift that keeps [lo, hi] + shift inside [min, max] as far as it can.
double limitShift(double shift, double lo, double hi, double min, double max) {
    // The upper bound wins when both fail: shift 8 for [0, 4] in [-10, 10] becomes 6, while shift
    // 5 for [0, 20] becomes 10 - 20 = -10, pinning a range wider than the limits by its top end.
    if (lo + shift < min) shift = min - lo;
    if (hi + shift > max) shift = max - hi;
    return shift;
}

const QRectF limits() {
    return QRectF(QPointF(-Limit, -Limit), QPointF(Limit, Limit));
}

} // namespace

// ------------------------------------------------------------------ pieces

ControlHandle::ControlHandle(QGraphicsItem* parent, Style style, Qt::CursorShape cursor)
    : QGraphicsRectItem(parent) {
    // Corner handles are 10 units square and Small ones 6, centred on the item's origin so setPos
    // puts the handle's middle on the point.
    const double s = style == Corner ? 10 : 6;
    setRect(-s / 2, -s / 2, s, s);
    setPen(Qt::NoPen);
    setBrush(settingdb().color(style == Corner ? QStringLiteral("cntrlcorner")
                                               : QStringLiteral("cntrlline")));
    setZValue(3);
    setCursor(cursor);
    // The overrides below never call the base handlers, so a handle moves only when its owner's
    // place() sets its position.
    setFlag(QGraphicsItem::ItemIsMovable);
    setAcceptedMouseButtons(Qt::LeftButton);
}

void ControlHandle::mousePressEvent(QGraphicsSceneMouseEvent* e) {
    // Offset from the pointer to the handle's centre, so moved() reports where the handle should
    // be rather than where the pointer is.
    offset_ = scenePos() - e->scenePos();
    if (pressed) pressed();
    e->accept();
}

void ControlHandle::mouseMoveEvent(QGraphicsSceneMouseEvent* e) {
    if (moved) moved(e->scenePos() + offset_, e->modifiers());
}

void ControlHandle::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) {
    // a click without a move leaves the handle where it was
    if (moved && e->scenePos() != e->buttonDownScenePos(Qt::LeftButton))
        moved(e->scenePos() + offset_, e->modifiers());
    // released fires on every release, even after a plain click.
    if (released) released();
}

void ControlHandle::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) {
    if (doubleClicked) doubleClicked();
    e->accept();
}

ControlEdge::ControlEdge(QGraphicsItem* parent, bool movable) : QGraphicsLineItem(parent) {
    setPen(edgePen());
    setZValue(2);
    if (movable) {
        setCursor(Qt::SizeAllCursor);
        setFlag(QGraphicsItem::ItemIsMovable);
        setAcceptedMouseButtons(Qt::LeftButton);
    } else {
        setAcceptedMouseButtons(Qt::NoButton);
    }
}

void ControlEdge::mousePressEvent(QGraphicsSceneMouseEvent* e) {
    // Edges report the total drag from the press point, not a position; owners add it to the
    // geometry saved on press.
    press_ = e->scenePos();
    if (pressed) pressed();
    e->accept();
}

void ControlEdge::mouseMoveEvent(QGraphicsSceneMouseEvent* e) {
    if (moved) moved(e->scenePos() - press_);
}

void ControlEdge::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) {
    // The final delta is sent again on release unless the pointer is back at the press point.
    if (moved && e->scenePos() != press_) moved(e->scenePos() - press_);
    if (released) released();
}

// -------------------------------------------------------------- margin box

MarginBoxItem::MarginBoxItem(QGraphicsItem* parent, const QRectF& box, const QRectF& maxbox,
                             double cgscale, bool resizable, bool movable)
    : QGraphicsRectItem(parent), box_(box.normalized()), start_(box_),
      maxbox_(maxbox.normalized()), cgscale_(cgscale > 0 ? cgscale : 1) {
    setPen(Qt::NoPen);
    for (auto& e : edges_) {
        e = new ControlEdge(this, movable);
        e->pressed = [this] { start_ = box_; };
        e->moved = [this](const QPointF& d) { edgeMoved(d); };
        e->released = [this] { handleReleased(); };
    }
    // Corner i matches the corners array in place(): 0 top-left, 1 top-right, 2 bottom-left, 3
    // bottom-right; 0 and 3 share a diagonal and so a cursor.
    for (int i = 0; i < 4; ++i) {
        auto* h = new ControlHandle(this, ControlHandle::Corner,
                                    i == 0 || i == 3 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        h->setVisible(resizable);
        h->pressed = [this] { start_ = box_; };
        h->moved = [this, i](const QPointF& p, Qt::KeyboardModifiers) { handleMoved(i, p); };
        h->released = [this] { handleReleased(); };
        handles_[std::size_t(i)] = h;
    }
    place();
}

void MarginBoxItem::place() {
    // box_ is in document units; the scene rectangle is its corners times cgscale_.
    const QRectF s(box_.topLeft() * cgscale_, box_.bottomRight() * cgscale_);
    const QPointF corners[4] = {s.topLeft(), s.topRight(), s.bottomLeft(), s.bottomRight()};
    for (int i = 0; i < 4; ++i)
        handles_[std::size_t(i)]->setPos(corners[i]);
    edges_[0]->setLine(QLineF(s.topLeft(), s.topRight()));
    edges_[1]->setLine(QLineF(s.topRight(), s.bottomRight()));
    edges_[2]->setLine(QLineF(s.bottomRight(), s.bottomLeft()));
    edges_[3]->setLine(QLineF(s.bottomLeft(), s.topLeft()));
}

void MarginBoxItem::handleMoved(int index, const QPointF& scenepos) {
    // The pointer, in document units, is kept inside maxbox_, so the box can never grow past it.
    const QPointF g = clampPoint(scenepos / cgscale_, maxbox_);
    // from the box the drag began with: a corner that crossed its opposite
    // one swaps roles with it, and back again
    double x1 = start_.left(), y1 = start_.top(), x2 = start_.right(), y2 = start_.bottom();
    (index == 0 || index == 2 ? x1 : x2) = g.x();
    (index == 0 || index == 1 ? y1 : y2) = g.y();
    // Normalising flips a box dragged past its opposite side; e.g. start (0,0)-(10,10) with corner
    // 0 dragged to (15,5) gives x1 = 15, x2 = 10 and the box (10,5)-(15,10).
    box_ = QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)),
                  QPointF(std::max(x1, x2), std::max(y1, y2)));
    place();
}

void MarginBoxItem::edgeMoved(const QPointF& delta) {
    // The whole box shifts by the drag, limited on each axis to stay inside maxbox_; its size
    // never changes.
    const QPointF d = delta / cgscale_;
    const double dx = limitShift(d.x(), start_.left(), start_.right(), maxbox_.left(),
                                 maxbox_.right());
    const double dy = limitShift(d.y(), start_.top(), start_.bottom(), maxbox_.top(),
                                 maxbox_.bottom());
    box_ = start_.translated(dx, dy);
    place();
}

void MarginBoxItem::handleReleased() {
    // released receives the normalised box in document units, which also becomes the start state.
    start_ = box_;
    if (released) released(box_);
}

// ------------------------------------------------------------- movable box

MovableBoxItem::MovableBoxItem(QGraphicsItem* parent, const QRectF& box, const QPointF& cross,
                               double cgscale)
    : QGraphicsRectItem(parent), box_(box.normalized()), startbox_(box_), crosspos_(cross),
      startcross_(cross), cgscale_(cgscale > 0 ? cgscale : 1) {
    setPen(Qt::NoPen);
    // Any edge or the cross saves both the box and the cross on press, so they always move as one.
    auto begin = [this] {
        startbox_ = box_;
        startcross_ = crosspos_;
    };
    auto finish = [this] {
        if (released) released(box_, crosspos_);
    };
    for (auto& e : edges_) {
        e = new ControlEdge(this, true);
        // Edges are hidden for an empty box; makeControlSceneItem builds one with zero size,
        // leaving only the cross.
        e->setVisible(!box_.isEmpty());
        e->pressed = begin;
        e->moved = [this](const QPointF& d) { moveBy(d); };
        e->released = finish;
    }
    cross_ = new ControlHandle(this, ControlHandle::Corner, Qt::SizeAllCursor);
    cross_->pressed = begin;
    cross_->moved = [this](const QPointF& p, Qt::KeyboardModifiers) {
        // The cross reports an absolute position; subtracting its scaled start turns it into the
        // same scene delta the edges report.
        moveBy(p - startcross_ * cgscale_);
    };
    cross_->released = finish;
    place();
}

void MovableBoxItem::moveBy(const QPointF& scenedelta) {
    const QPointF d = scenedelta / cgscale_;
    const QRectF lim = limits();
    // the box and the cross move together and stay inside the limits
    const double dx = limitShift(d.x(), std::min(startbox_.left(), startcross_.x()),
                                 std::max(startbox_.right(), startcross_.x()), lim.left(),
                                 lim.right());
    const double dy = limitShift(d.y(), std::min(startbox_.top(), startcross_.y()),
                                 std::max(startbox_.bottom(), startcross_.y()), lim.top(),
                                 lim.bottom());
    // The limit uses the span of box and cross together; e.g. box x 0..10 with the cross at x = 20
    // cannot shift right by more than Limit - 20.
    box_ = startbox_.translated(dx, dy);
    crosspos_ = startcross_ + QPointF(dx, dy);
    place();
}

void MovableBoxItem::place() {
    const QRectF s(box_.topLeft() * cgscale_, box_.bottomRight() * cgscale_);
    edges_[0]->setLine(QLineF(s.topLeft(), s.topRight()));
    edges_[1]->setLine(QLineF(s.topRight(), s.bottomRight()));
    edges_[2]->setLine(QLineF(s.bottomRight(), s.bottomLeft()));
    edges_[3]->setLine(QLineF(s.bottomLeft(), s.topLeft()));
    cross_->setPos(crosspos_ * cgscale_);
}

// ----------------------------------------------------------------- key box

KeyBoxItem::KeyBoxItem(QGraphicsItem* parent, const ControlKey& item, double cgscale)
    : QGraphicsRectItem(parent), snaps_(Key::snapPoints(item)),
      cgscale_(cgscale > 0 ? cgscale : 1) {
    // The rectangle carries the key's box in scene units; dragging changes pos(), not the
    // rectangle.
    setRect(QRectF(item.box.topLeft() * cgscale_, item.box.size() * cgscale_));
    setPen(edgePen());
    setBrush(Qt::NoBrush);
    setZValue(2);
    setCursor(Qt::SizeAllCursor);
    setFlag(QGraphicsItem::ItemIsMovable);
    setAcceptedMouseButtons(Qt::LeftButton);
    updateSnap();
}

void KeyBoxItem::updateSnap() {
    // Key::snapAt gives null when no snap point matches; a snapped box is drawn with a red pen.
    snapped_ = Key::snapAt(snaps_, topLeft()) != nullptr;
    QPen pen = snapped_ ? QPen(Qt::red, 2, Qt::DotLine) : edgePen();
    setPen(pen);
}

void KeyBoxItem::mousePressEvent(QGraphicsSceneMouseEvent* e) {
    press_ = e->scenePos();
    // Position at press; each move sets pos to it plus the pointer's total travel, so the box
    // follows the pointer exactly.
    startpos_ = pos();
    e->accept();
}

void KeyBoxItem::mouseMoveEvent(QGraphicsSceneMouseEvent* e) {
    setPos(startpos_ + e->scenePos() - press_);
    updateSnap();
}

void KeyBoxItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) {
    setPos(startpos_ + e->scenePos() - press_);
    updateSnap();
    // released gets the top left even when the box did not move.
    if (released) released(topLeft());
}

// -------------------------------------------------------------------- line

LineItem::LineItem(QGraphicsItem* parent, const QPointF& p1, const QPointF& p2, double cgscale)
    : QGraphicsRectItem(parent), pts_{p1, p2}, start_{p1, p2},
      cgscale_(cgscale > 0 ? cgscale : 1) {
    setPen(Qt::NoPen);
    // Any press saves both ends; dragging the line shifts both from these copies.
    auto begin = [this] { start_ = pts_; };
    auto finish = [this] {
        if (released) released(pts_[0], pts_[1]);
    };
    line_ = new ControlEdge(this, true);
    // Z value 1 keeps the line below its end handles, which sit at 3.
    line_->setZValue(1);
    line_->pressed = begin;
    line_->moved = [this](const QPointF& d) {
        const QRectF lim = limits();
        const QPointF g = d / cgscale_;
        // Both ends move by the same amount, limited by the span of the two points so neither
        // leaves limits().
        const double dx = limitShift(g.x(), std::min(start_[0].x(), start_[1].x()),
                                     std::max(start_[0].x(), start_[1].x()), lim.left(),
                                     lim.right());
        const double dy = limitShift(g.y(), std::min(start_[0].y(), start_[1].y()),
                                     std::max(start_[0].y(), start_[1].y()), lim.top(),
                                     lim.bottom());
        for (std::size_t i = 0; i < 2; ++i)
            pts_[i] = start_[i] + QPointF(dx, dy);
        place();
    };
    line_->released = finish;
    for (std::size_t i = 0; i < 2; ++i) {
        auto* h = new ControlHandle(this, ControlHandle::Small, Qt::CrossCursor);
        h->pressed = begin;
        h->moved = [this, i](const QPointF& p, Qt::KeyboardModifiers) {
            // An end follows its handle's position directly, clamped to limits(); the other end
            // stays.
            pts_[i] = clampPoint(p / cgscale_, limits());
            place();
        };
        h->released = finish;
        ends_[i] = h;
    }
    place();
}

void LineItem::place() {
    line_->setLine(QLineF(pts_[0] * cgscale_, pts_[1] * cgscale_));
    for (std::size_t i = 0; i < 2; ++i)
        ends_[i]->setPos(pts_[i] * cgscale_);
}

// ---------------------------------------------------------- resizable box

namespace {
// corner signs in the box's own frame
constexpr int cornerSign[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
} // namespace

// A box given by centre, size and angle in degrees: corners resize it, edges move it, and an
// optional handle at the top edge rotates it.
ResizableBoxItem::ResizableBoxItem(QGraphicsItem* parent, const QPointF& centre,
                                   const QSizeF& size, double angle, bool rotatable,
                                   double cgscale)
    : QGraphicsRectItem(parent), centre_(centre), startcentre_(centre), size_(size),
      startsize_(size), angle_(angle), startangle_(angle), cgscale_(cgscale > 0 ? cgscale : 1) {
    setPen(Qt::NoPen);
    auto finish = [this] {
        if (released) released(centre_, size_, angle_);
    };
    // Corner i uses cornerSign[i]: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left in the
    // unrotated frame, in order round the box so place() can join neighbours into edges.
    for (int i = 0; i < 4; ++i) {
        auto* h = new ControlHandle(this, ControlHandle::Corner,
                                    i % 2 == 0 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        h->setToolTip(QObject::tr("Hold shift to resize symmetrically"));
        h->pressed = [this] { begin(); };
        h->moved = [this, i](const QPointF& p, Qt::KeyboardModifiers m) {
            cornerMoved(i, p, m & Qt::ShiftModifier);
        };
        h->released = finish;
        corners_[std::size_t(i)] = h;
    }
    for (auto& e : edges_) {
        e = new ControlEdge(this, true);
        e->pressed = [this] { begin(); };
        e->moved = [this](const QPointF& d) {
            // Edges only translate the centre; size and angle stay.
            centre_ = clampPoint(startcentre_ + d / cgscale_, limits());
            place();
        };
        e->released = finish;
    }
    if (rotatable) {
        rotator_ = new ControlHandle(this, ControlHandle::Small, Qt::CrossCursor);
        rotator_->pressed = [this] { begin(); };
        rotator_->moved = [this](const QPointF& p, Qt::KeyboardModifiers) { rotatorMoved(p); };
        rotator_->released = finish;
    }
    place();
}

void ResizableBoxItem::begin() {
    startcentre_ = centre_;
    startsize_ = size_;
    startangle_ = angle_;
}

QPointF ResizableBoxItem::toScene(double fx, double fy) const {
    // fx and fy in [-1, 1] scale the half-size, then the point is rotated by angle_ about the
    // centre; e.g. size 4x2, angle 90, (1, -1) gives centre + (1, 2).
    const double a = angle_ * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double x = fx * size_.width() / 2, y = fy * size_.height() / 2;
    return centre_ + QPointF(x * c - y * s, x * s + y * c);
}

void ResizableBoxItem::place() {
    std::array<QPointF, 4> pts;
    for (int i = 0; i < 4; ++i) {
        pts[std::size_t(i)] = toScene(cornerSign[i][0], cornerSign[i][1]) * cgscale_;
        corners_[std::size_t(i)]->setPos(pts[std::size_t(i)]);
    }
    for (std::size_t i = 0; i < 4; ++i)
        edges_[i]->setLine(QLineF(pts[i], pts[(i + 1) % 4]));
    // The rotator sits at the middle of the top edge.
    if (rotator_) rotator_->setPos(toScene(0, -1) * cgscale_);
}

void ResizableBoxItem::cornerMoved(int index, const QPointF& scenepos, bool symmetric) {
    const QPointF g = clampPoint(scenepos / cgscale_, limits());
    const double a = startangle_ * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // the point in the box's own frame, from the centre the drag began with
    const QPointF r = g - startcentre_;
    // The pointer is rotated back by the start angle into the box's own frame.
    const double dx = r.x() * c + r.y() * s, dy = -r.x() * s + r.y() * c;
    const double sx = cornerSign[index][0], sy = cornerSign[index][1];
    if (symmetric) {
        // The centre stays and the pointer sets half the size; e.g. corner 2 at (3, 2) in the
        // frame gives size 6x4.
        size_ = QSizeF(2 * dx * sx, 2 * dy * sy);
        centre_ = startcentre_;
    } else {
        // the opposite corner stays where it is
        const double ox = -sx * startsize_.width() / 2, oy = -sy * startsize_.height() / 2;
        // E.g. start size 4x2 with corner 2 dragged to (3, 1) in the frame: the opposite corner is
        // (-2, -1), the size becomes 5x2 and the centre moves 0.5 along the box's x axis.
        size_ = QSizeF(sx * (dx - ox), sy * (dy - oy));
        const double mx = (ox + dx) / 2, my = (oy + dy) / 2;
        centre_ = startcentre_ + QPointF(mx * c - my * s, mx * s + my * c);
    }
    place();
}

void ResizableBoxItem::rotatorMoved(const QPointF& scenepos) {
    // Measured from the current centre; a pointer on the centre leaves the angle as it is.
    const QPointF r = scenepos / cgscale_ - centre_;
    if (r.isNull()) return;
    // atan2 is 0 pointing right; adding 90 makes straight up 0 degrees since y grows down, e.g. a
    // pointer straight right gives 90.
    double deg = std::fmod(std::atan2(r.y(), r.x()) * 180 / M_PI + 90, 360.0);
    if (deg < 0) deg += 360;
    // Rounded to hundredths of a degree; 359.999 rounds to 360, which is folded back to 0.
    angle_ = std::round(deg * 100) / 100;
    if (angle_ >= 360) angle_ -= 360;
    place();
}

// --------------------------------------------------------------- axis line

AxisLineItem::AxisLineItem(QGraphicsItem* parent, const ControlAxisLineInfo& info, double cgscale)
    : QGraphicsRectItem(parent), info_(info), cgscale_(cgscale > 0 ? cgscale : 1),
      parr1_(info.parr1), parr2_(info.parr2), perp_(info.perp), range1_(info.parr1),
      range2_(info.parr2) {
    setPen(Qt::NoPen);
    begin();
    // Dragging the line shifts both ends along the axis within info_.bounds and moves it across
    // within the bounds.
    line_ = new ControlEdge(this, true);
    line_->setToolTip(QObject::tr("Move axis position"));
    line_->pressed = [this] { begin(); };
    line_->moved = [this](const QPointF& d) {
        const QPointF g = d / cgscale_;
        const double dalong = info_.horizontal ? g.x() : g.y();
        const double dacross = info_.horizontal ? g.y() : g.x();
        const double lo = info_.horizontal ? info_.bounds.left() : info_.bounds.top();
        const double hi = info_.horizontal ? info_.bounds.right() : info_.bounds.bottom();
        // E.g. a horizontal axis 100..300 in bounds 0..350 dragged right by 80 shifts by only 50.
        const double shift = limitShift(dalong, std::min(start1_, start2_),
                                        std::max(start1_, start2_), lo, hi);
        parr1_ = start1_ + shift;
        parr2_ = start2_ + shift;
        perp_ = clampAcross(startperp_ + dacross);
        // Moving the axis puts the scale handles back on its new ends.
        range1_ = parr1_;
        range2_ = parr2_;
        moved_ = true;
        place();
    };
    line_->released = [this] { finish(); };
    for (std::size_t i = 0; i < 2; ++i) {
        auto* h = new ControlHandle(this, ControlHandle::Small, Qt::CrossCursor);
        h->setToolTip(QObject::tr("Move axis ends"));
        h->pressed = [this] { begin(); };
        // An end handle moves one end and carries the matching scale handle with it.
        h->moved = [this, i](const QPointF& p, Qt::KeyboardModifiers) {
            (i == 0 ? parr1_ : parr2_) = clampAlong(along(p));
            (i == 0 ? range1_ : range2_) = i == 0 ? parr1_ : parr2_;
            moved_ = true;
            place();
        };
        h->released = [this] { finish(); };
        ends_[i] = h;

        auto* r = new ControlHandle(this, ControlHandle::Small, Qt::SizeAllCursor);
        r->setToolTip(QObject::tr("Change axis scale. Double click to reset end."));
        r->pressed = [this] { begin(); };
        // Scale handles change only range1_ or range2_, leaving the line in place; zoomed_ tells
        // finish() to report them.
        r->moved = [this, i](const QPointF& p, Qt::KeyboardModifiers) {
            (i == 0 ? range1_ : range2_) = clampAlong(along(p));
            zoomed_ = true;
            place();
        };
        r->released = [this] { finish(); };
        // A double click sends a change with only reset set to the handle's index, bypassing
        // finish().
        r->doubleClicked = [this, i] {
            AxisControlChange change;
            change.reset = int(i);
            if (released) released(change);
        };
        ranges_[i] = r;
    }
    place();
}

void AxisLineItem::begin() {
    start1_ = parr1_;
    start2_ = parr2_;
    startperp_ = perp_;
    // Both flags are cleared on each press; only moves set them again.
    zoomed_ = moved_ = false;
}

// Takes the coordinate along the axis and converts scene units to document units.
double AxisLineItem::along(const QPointF& scenepos) const {
    return (info_.horizontal ? scenepos.x() : scenepos.y()) / cgscale_;
}

double AxisLineItem::clampAlong(double v) const {
    return info_.horizontal ? clampTo(v, info_.bounds.left(), info_.bounds.right())
                            : clampTo(v, info_.bounds.top(), info_.bounds.bottom());
}

double AxisLineItem::clampAcross(double v) const {
    return info_.horizontal ? clampTo(v, info_.bounds.top(), info_.bounds.bottom())
                            : clampTo(v, info_.bounds.left(), info_.bounds.right());
}

void AxisLineItem::place() {
    auto at = [this](double a, double p) {
        return (info_.horizontal ? QPointF(a, p) : QPointF(p, a)) * cgscale_;
    };
    line_->setLine(QLineF(at(parr1_, perp_), at(parr2_, perp_)));
    ends_[0]->setPos(at(parr1_, perp_));
    ends_[1]->setPos(at(parr2_, perp_));
    // 15 screen pixels off the line: above a horizontal axis, right of a
    // vertical one
    const QPointF off = info_.horizontal ? QPointF(0, -15) : QPointF(15, 0);
    // The scale handles sit at range1_ and range2_, which differ from the ends after a zoom.
    ranges_[0]->setPos(at(range1_, perp_) + off);
    ranges_[1]->setPos(at(range2_, perp_) + off);
}

void AxisLineItem::finish() {
    // A press and release without a move reports nothing.
    if (!zoomed_ && !moved_) return;
    AxisControlChange change;
    change.zoomed = zoomed_;
    change.moved = moved_;
    change.range1 = range1_;
    change.range2 = range2_;
    change.parr1 = parr1_;
    change.parr2 = parr2_;
    change.perp = perp_;
    if (released) released(change);
}

// ------------------------------------------------------------------ making

QGraphicsItem* makeControlSceneItem(QGraphicsItem* root, const std::shared_ptr<ControlItem>& item,
                                    const PaintHelper& helper, const ControlCommit& commit) {
    // Each branch tests one ControlItem subtype in turn; an unrecognised type gives null and no
    // scene item.
    const double cg = helper.cgscale;
    const PaintScale scale = helper.paintScale();

    // Margin boxes are always resizable; movability comes from the control item. The update is
    // deferred through commit, which gets the widget and a function capturing the box, maxbox and
    // scale.
    if (auto* box = dynamic_cast<ControlMarginBox*>(item.get())) {
        Widget* w = box->widget;
        auto* scenebox =
            new MarginBoxItem(root, box->posn, box->maxposn, cg, true, box->ismovable);
        const QRectF maxbox = box->maxposn;
        scenebox->released = [w, maxbox, scale, commit](const QRectF& b) {
            commit(w, [w, b, maxbox, scale] {
                // Only Graph, Grid, Page and Root are updated; any other widget type does nothing.
                if (auto* g = dynamic_cast<Graph*>(w))
                    g->updateControlItem(b, maxbox, scale);
                else if (auto* grid = dynamic_cast<Grid*>(w))
                    grid->updateControlItem(b, maxbox, scale);
                else if (auto* p = dynamic_cast<Page*>(w))
                    p->updateControlItem(b, scale);
                else if (auto* r = dynamic_cast<Root*>(w))
                    r->updateControlItem(b, scale);
            });
        };
        return scenebox;
    }
    if (auto* key = dynamic_cast<ControlKey*>(item.get())) {
        auto* scenebox = new KeyBoxItem(root, *key, cg);
        // The captured shared_ptr keeps the control item alive as long as the callback, and its
        // fields are read when commit runs the update.
        scenebox->released = [item, commit](const QPointF& topleft) {
            const auto& k = static_cast<const ControlKey&>(*item);
            commit(k.widget, [item, topleft] {
                const auto& k = static_cast<const ControlKey&>(*item);
                if (auto* w = dynamic_cast<Key*>(k.widget)) w->updateControlItem(k, topleft);
            });
        };
        return scenebox;
    }
    if (auto* mb = dynamic_cast<ControlMovableBox*>(item.get())) {
        // Built empty at the anchor, so only the cross shows and only its position is committed.
        auto* scenebox = new MovableBoxItem(root, QRectF(mb->anchor, QSizeF()), mb->anchor, cg);
        scenebox->released = [item, commit](const QRectF&, const QPointF& cross) {
            const auto& m = static_cast<const ControlMovableBox&>(*item);
            commit(m.widget, [item, cross] {
                const auto& m = static_cast<const ControlMovableBox&>(*item);
                if (auto* w = dynamic_cast<TextLabel*>(m.widget)) w->updateControlItem(m, cross);
            });
        };
        return scenebox;
    }
    if (auto* line = dynamic_cast<ControlLine*>(item.get())) {
        auto* sceneline = new LineItem(root, line->p1, line->p2, cg);
        sceneline->released = [item, commit](const QPointF& p1, const QPointF& p2) {
            const auto& l = static_cast<const ControlLine&>(*item);
            commit(l.widget, [item, p1, p2] {
                const auto& l = static_cast<const ControlLine&>(*item);
                if (auto* w = dynamic_cast<Line*>(l.widget)) w->updateControlItem(l, p1, p2);
            });
        };
        return sceneline;
    }
    if (auto* rb = dynamic_cast<ControlResizableBox*>(item.get())) {
        // Resizable boxes are always given a rotation handle.
        auto* scenebox = new ResizableBoxItem(root, rb->centre, rb->size, rb->angle, true, cg);
        scenebox->released = [item, commit](const QPointF& c, const QSizeF& s, double a) {
            const auto& r = static_cast<const ControlResizableBox&>(*item);
            commit(r.widget, [item, c, s, a] {
                const auto& r = static_cast<const ControlResizableBox&>(*item);
                if (auto* w = dynamic_cast<BoxShape*>(r.widget)) w->updateControlItem(r, c, s, a);
            });
        };
        return scenebox;
    }
    if (auto* al = dynamic_cast<ControlAxisLine*>(item.get())) {
        auto* sceneaxis = new AxisLineItem(root, al->info, cg);
        sceneaxis->released = [item, commit](const AxisControlChange& change) {
            const auto& a = static_cast<const ControlAxisLine&>(*item);
            // The axis stored in info is both passed to commit and updated.
            commit(a.info.axis, [item, change] {
                const auto& a = static_cast<const ControlAxisLine&>(*item);
                a.info.axis->updateControlItem(a, change);
            });
        };
        return sceneaxis;
    }
    return nullptr;
}
