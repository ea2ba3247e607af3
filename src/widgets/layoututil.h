// Small pieces shared by the layout widgets.
#pragma once

#include "document/painthelper.h"
#include "setting/settings.h"
#include "setting/settingtypes.h"

#include <QMarginsF>

namespace layout {

// A distance setting of the group in the helper's pixels; 0 for a text that
// is no distance.
inline double distance(const Settings& s, const QString& name, const PaintHelper& helper) {
    try {
        return static_cast<const setting::Distance*>(s.setting(name))->convert(helper.paintScale());
    } catch (const std::exception&) {
        return 0;
    }
}

// leftMargin, topMargin, rightMargin and bottomMargin.
inline QMarginsF margins(const Settings& s, const PaintHelper& helper) {
    return QMarginsF(distance(s, QStringLiteral("leftMargin"), helper),
                     distance(s, QStringLiteral("topMargin"), helper),
                     distance(s, QStringLiteral("rightMargin"), helper),
                     distance(s, QStringLiteral("bottomMargin"), helper));
}

// How far a margin box may be dragged.
inline QRectF controlLimits() {
    constexpr double Limit = 10000;
    return QRectF(QPointF(-Limit, -Limit), QPointF(Limit, Limit));
}

// Sets the four margins of a graph or grid to the distances between a
// dragged box and the box it lies in, each in the units it had: one
// operation "resize margins".
void applyMarginBox(Widget& widget, const QRectF& box, const QRectF& maxbox,
                    const PaintScale& scale);

} // namespace layout
