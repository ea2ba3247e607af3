// The key (legend) of a graph: one entry per key text of the graph's
// plotters, each with the plotter's sample symbol, poured into columns.
#pragma once

#include "document/painthelper.h"
#include "document/widget.h"

#include <QPointF>
#include <QRectF>

#include <utility>
#include <vector>

// Where the entries of a key go: the columns and rows used and the (column,
// row) of each entry's first line.
struct KeyLayout {
    int numcols = 1;
    int numrows = 0;
    std::vector<std::pair<int, int>> posn;
};

// Pours entries of the given line counts into at most `columns` columns,
// column by column from the top, then evens out the columns so that the
// last one is not left empty where entries can move into it.
KeyLayout layoutKeyEntries(const std::vector<int>& lines, int columns);

// The dragged box of a key: its rectangle, the graph's, and the text line
// height that keeps the key off the graph's edges.
class ControlKey : public ControlItem {
public:
    ControlKey(Widget* widget, const QRectF& box, const QRectF& graph, double lineheight)
        : widget(widget), box(box), graph(graph), lineheight(lineheight) {}
    Widget* widget;
    QRectF box;
    QRectF graph;
    double lineheight;
};

class Key : public Widget {
public:
    explicit Key(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;

    // The nine top-left corners the key snaps to, with their horizontal and
    // vertical placement names.
    struct SnapPoint {
        QPointF topleft;
        QString horz, vert;
    };
    static std::vector<SnapPoint> snapPoints(const ControlKey& item);
    // The snap point within reach of a top-left corner, if any.
    static const SnapPoint* snapAt(const std::vector<SnapPoint>& points, const QPointF& topleft);
    // Writes the position of the box dropped with its top-left corner at
    // `topleft`: a snap point's placement, or manual fractions; one
    // operation.
    void updateControlItem(const ControlKey& item, const QPointF& topleft);
};
