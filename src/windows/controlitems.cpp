#include "windows/controlitems.h"

#include "setting/preferences.h"

#include <QBrush>
#include <QCursor>
#include <QGraphicsLineItem>
#include <QGraphicsSceneMouseEvent>
#include <QPen>

#include <algorithm>

namespace {

class CornerHandle : public QGraphicsRectItem {
public:
    CornerHandle(MarginBoxItem* owner, int index)
        : QGraphicsRectItem(-5, -5, 10, 10, owner), owner_(owner), index_(index) {
        setPen(Qt::NoPen);
        setBrush(settingdb().color(QStringLiteral("cntrlcorner")));
        setZValue(3);
        setCursor(index == 0 || index == 3 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        setAcceptedMouseButtons(Qt::LeftButton);
    }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override {
        owner_->handleMoved(index_, e->scenePos());
    }
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override {
        owner_->handleMoved(index_, e->scenePos());
        owner_->handleReleased();
    }

private:
    MarginBoxItem* owner_;
    int index_;
};

} // namespace

MarginBoxItem::MarginBoxItem(QGraphicsItem* parent, const QRectF& box, const QRectF& maxbox,
                             double cgscale, bool resizable)
    : QGraphicsRectItem(parent), box_(box.normalized()), maxbox_(maxbox.normalized()),
      cgscale_(cgscale > 0 ? cgscale : 1) {
    setPen(Qt::NoPen);
    QPen edgepen(settingdb().color(QStringLiteral("cntrlline")), 2, Qt::DotLine);
    for (auto& e : edges_) {
        e = new QGraphicsLineItem(this);
        e->setPen(edgepen);
        e->setZValue(2);
    }
    for (int i = 0; i < 4; ++i) {
        handles_[std::size_t(i)] = new CornerHandle(this, i);
        handles_[std::size_t(i)]->setVisible(resizable);
    }
    place();
}

void MarginBoxItem::place() {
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
    QPointF g = scenepos / cgscale_;
    g.setX(std::clamp(g.x(), maxbox_.left(), maxbox_.right()));
    g.setY(std::clamp(g.y(), maxbox_.top(), maxbox_.bottom()));
    double x1 = box_.left(), y1 = box_.top(), x2 = box_.right(), y2 = box_.bottom();
    (index == 0 || index == 2 ? x1 : x2) = g.x();
    (index == 0 || index == 1 ? y1 : y2) = g.y();
    // corners that cross exchange roles
    box_ = QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)),
                  QPointF(std::max(x1, x2), std::max(y1, y2)));
    place();
}

void MarginBoxItem::handleReleased() {
    if (released) released(box_);
}
