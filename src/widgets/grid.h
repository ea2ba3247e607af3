// Grid: arranges graphs and other grids in cells; its axes are shared by the
// graphs inside it.
#pragma once

#include "document/widget.h"

#include <map>
#include <vector>

class Grid : public Widget {
public:
    explicit Grid(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;
    // One undoable operation that sets the four margins of every child
    // graph to zero.
    void actionZeroMargins();

    QMarginsF getMargins(PaintHelper& helper) const override;
    // Each child that is no axis in its cell, inside the grid's painter
    // scope; the grid's axes are drawn by the graphs that use them.
    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // The margin box dragged to `box` inside `maxbox`: the four margins.
    void updateControlItem(const QRectF& box, const QRectF& maxbox, const PaintScale& scale);

    struct Cell {
        int column = 0;
        int row = 0;
    };
    // Places the children in cells when the children or the settings that
    // place them changed since the last time.
    void updateCells();
    const std::map<const Widget*, Cell>& cells() const { return cells_; }
    // (columns, rows) in use; (0, 0) when no child has a cell.
    std::pair<int, int> dims() const { return dims_; }
    // Cumulative fractions of the width (or height) from 0 to 1, one more
    // than there are columns (or rows).
    const std::vector<double>& columnEdges() const { return colEdges_; }
    const std::vector<double>& rowEdges() const { return rowEdges_; }

private:
    std::map<const Widget*, Cell> cells_;
    std::pair<int, int> dims_{0, 0};
    std::vector<double> colEdges_, rowEdges_;
    // what the cells were last worked out from
    std::vector<const Widget*> lastChildren_;
    int lastColumns_ = -1, lastRows_ = -1;
    std::vector<double> lastScaleRows_, lastScaleCols_;
    bool placed_ = false;
};
