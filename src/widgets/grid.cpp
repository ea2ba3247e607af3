/*
 * Declares the grid widget type, which lays out its non-axis children in cells and draws each
 * child in its cell. updateCells places children row by row, wrapping after the column count, and
 * turns the row and column scalings into fractional edges. It caches that result and recomputes it
 * only when the children or those settings change. draw divides the box inside the margins by
 * those edges, takes out the internal gaps, and gives each child its cell plus an outer box that
 * reaches into the gaps and, at the grid's edge, into the grid's margins. A depth counter stops
 * runaway nesting, and the zero-margins action and margin dragging change settings through single
 * document operations.
 */
#include "widgets/grid.h"

#include "document/document.h"
#include "document/operations.h"
#include "document/painthelper.h"
#include "widgets/layoututil.h"
#include "widgets/widgettypes.h"

#include "utils/translate.h"
#include <algorithm>
#include <cmath>
#include <set>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Grid;

} // namespace

const WidgetType& Grid::staticType() {
    static const WidgetType t = [] {
        WidgetType w =
            widgetdecl::makeType("grid", Widget::baseType(), true, "Arrange graphs in a grid",
                                 QStringList{QStringLiteral("page"), QStringLiteral("grid")});
        // Empty scaling lists give equally sized rows and columns.
        w.addSettings = [](Settings& s) {
            Widget::baseType().addSettings(s);
            add<Int>(s, QStringLiteral("rows"), 2, tr("Number of rows in grid"),
                     tr("Number of rows"));
            add<Int>(s, QStringLiteral("columns"), 2, tr("Number of columns in grid"),
                     tr("Number of columns"));
            add<FloatList>(s, QStringLiteral("scaleRows"), Value::list(),
                           tr("Row scaling factors. A sequence of values\nby which to scale "
                              "rows relative to each other."),
                           tr("Row scalings"));
            add<FloatList>(s, QStringLiteral("scaleCols"), Value::list(),
                           tr("Column scaling factors. A sequence of values\nby which to scale "
                              "columns relative to each other."),
                           tr("Column scalings"));
            add<Distance>(s, QStringLiteral("leftMargin"), "1.7cm",
                          tr("Distance from left of grid to edge of page"), tr("Left margin"),
                          true);
            add<Distance>(s, QStringLiteral("rightMargin"), "0.2cm",
                          tr("Distance from right of grid to edge of page"), tr("Right margin"),
                          true);
            add<Distance>(s, QStringLiteral("topMargin"), "0.2cm",
                          tr("Distance from top of grid to edge of page"), tr("Top margin"), true);
            add<Distance>(s, QStringLiteral("bottomMargin"), "1.7cm",
                          tr("Distance from bottom of grid to edge of page"), tr("Bottom margin"),
                          true);
            add<Distance>(s, QStringLiteral("internalMargin"), "0cm",
                          tr("Gap between grid members"), tr("Internal margin"), true);
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Grid>(p, n);
        };
        return w;
    }();
    return t;
}

Grid::Grid(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {
    // The zeroMargins action is bound to this grid through the captured this.
    addAction(WidgetAction{QStringLiteral("zeroMargins"), [this] { actionZeroMargins(); },
                           tr("Zero margins of graphs in grid"), tr("Zero margins")});
}

// Sets all four margins of every graph child to 0cm in one operation; children that are not graphs
// are left alone, and without a document nothing happens.
void Grid::actionZeroMargins() {
    if (!document) return;
    std::vector<std::unique_ptr<Operation>> ops;
    for (const auto& c : childList()) {
        if (!c->isInstance(QStringLiteral("graph"))) continue;
        for (const char* m : {"leftMargin", "topMargin", "rightMargin", "bottomMargin"})
            ops.push_back(std::make_unique<OperationSettingSet>(
                c->settings->setting(QLatin1String(m)), Value("0cm")));
    }
    document->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), tr("zero margins")));
}

QString Grid::userdescription() const {
    return QStringLiteral("%1 rows, %2 columns")
        .arg(settings->value(QStringLiteral("rows")).toInt())
        .arg(settings->value(QStringLiteral("columns")).toInt());
}

QMarginsF Grid::getMargins(PaintHelper& helper) const {
    return layout::margins(*settings, helper);
}

namespace {

// Fractions 0 = e0 < e1 < ... < en = 1 from the first n scalings, padded
// with 1; scalings that sum to 0 count as summing to 1.
std::vector<double> edgesFrom(std::vector<double> scale, int n) {
    // The resize drops scalings beyond n and pads with 1. For example, {2, 1} with n = 3 becomes
    // {2, 1, 1}, sums to 4 and gives edges {0, 0.5, 0.75, 1}.
    scale.resize(std::size_t(n), 1.0);
    // a factor that is no number would put every later cell nowhere
    for (double& v : scale)
        if (!std::isfinite(v)) v = 1.0;
    double sum = 0;
    for (double v : scale)
        sum += v;
    // Treating a zero or non-finite sum as 1 avoids dividing by zero or by infinity.
    if (sum == 0 || !std::isfinite(sum)) sum = 1;
    std::vector<double> edges{0.0};
    double acc = 0;
    for (double v : scale) {
        acc += v / sum;
        edges.push_back(acc);
    }
    return edges;
}

// A scaling value that cannot be read as numbers counts as an empty list, so every factor falls
// back to 1.
std::vector<double> doublesOf(const Value& v) {
    try {
        return v.toDoubles();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

void Grid::updateCells() {
    std::vector<const Widget*> kids;
    // Only non-axis children take cells.
    for (const auto& c : childList())
        if (!c->type().isaxis) kids.push_back(c.get());
    const int columns = int(settings->value(QStringLiteral("columns")).toInt());
    const int rows = int(settings->value(QStringLiteral("rows")).toInt());
    const auto scaleRows = doublesOf(settings->value(QStringLiteral("scaleRows")));
    const auto scaleCols = doublesOf(settings->value(QStringLiteral("scaleCols")));
    // Placement is cached. The child list is compared by pointer and order, so adding, removing or
    // reordering children recomputes it, as does any change to rows, columns or either scaling.
    if (placed_ && kids == lastChildren_ && columns == lastColumns_ && rows == lastRows_ &&
        scaleRows == lastScaleRows_ && scaleCols == lastScaleCols_)
        return;
    placed_ = true;
    lastChildren_ = kids;
    lastColumns_ = columns;
    lastRows_ = rows;
    lastScaleRows_ = scaleRows;
    lastScaleCols_ = scaleCols;

    cells_.clear();
    std::set<std::pair<int, int>> taken; // (row, column)
    int col = 0, row = 0, ncols = 0, nrows = 0;
    // wrap moves to the next row once col passes the last column; a column count below 1 never
    // wraps and puts every child in one row.
    auto wrap = [&] {
        if (columns >= 1 && col + 1 > columns) {
            col = 0;
            ++row;
        }
    };
    // Cells fill row by row: with 2 columns and five children they are (0,0), (1,0), (0,1), (1,1),
    // (0,2) as (column, row), and dims_ becomes 2 columns by 3 rows.
    for (const Widget* w : kids) {
        wrap();
        while (taken.count({row, col})) {
            ++col;
            wrap();
        }
        taken.insert({row, col});
        cells_[w] = Cell{col, row};
        ncols = std::max(ncols, col + 1);
        nrows = std::max(nrows, row + 1);
        ++col;
    }
    dims_ = {ncols, nrows};
    // An empty grid keeps empty edge lists; draw returns before reading them.
    colEdges_ = ncols ? edgesFrom(scaleCols, ncols) : std::vector<double>();
    rowEdges_ = nrows ? edgesFrom(scaleRows, nrows) : std::vector<double>();
}

namespace {

// Grids inside grids are drawn by recursion; a document nesting them deeper
// than this would exhaust the stack, so the grids below are not drawn.
constexpr int MaxGridNesting = 1000;
// One counter per thread is shared by every Grid::draw on it; NestingScope undoes its increment on
// every return path.
thread_local int gridNesting = 0;

struct NestingScope {
    NestingScope() { ++gridNesting; }
    ~NestingScope() { --gridNesting; }
};

} // namespace

QRectF Grid::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    (void)outerbounds;
    const QRectF bounds = computeBounds(parentr, helper);
    if (isHidden()) return bounds;
    NestingScope nesting;
    if (gridNesting > MaxGridNesting) {
        // Only the first level past the limit logs, and it returns without drawing its children,
        // so each too-deep branch reports once.
        if (gridNesting == MaxGridNesting + 1 && document)
            document->log(tr("Grids nested more than %1 deep are not drawn").arg(MaxGridNesting));
        return bounds;
    }
    // The cells must be current before dims_ and the edge lists are read below.
    updateCells();

    PainterScope painter(helper.painter(this, bounds));
    // The margin box is registered even when the grid has no cells to fill.
    helper.setControlGraph(this, {std::make_shared<ControlMarginBox>(this, bounds, parentr)});
    const int ncols = dims_.first, nrows = dims_.second;
    if (ncols == 0 || nrows == 0) return bounds;

    // Internal gaps come out of the space first. With a width of 300, 3 columns and a margin of
    // 10, dx = 280 and column 1 starts at x1 + 280/3 + 10. If the gaps do not fit in either
    // direction, m becomes 0 and no gaps are left in either direction.
    double dx = bounds.width(), dy = bounds.height();
    double m = layout::distance(*settings, QStringLiteral("internalMargin"), helper);
    const double mx = std::max(m * (ncols - 1), 0.0);
    const double my = std::max(m * (nrows - 1), 0.0);
    if (dx > mx && dy > my) {
        dx -= mx;
        dy -= my;
    } else {
        m = 0;
    }
    const double x1 = bounds.left(), y1 = bounds.top();
    for (const auto& c : childList()) {
        auto it = cells_.find(c.get());
        // Children are drawn in child order; a child with no cell, such as an axis, is skipped.
        if (it == cells_.end() || c->type().isaxis) continue;
        const int col = it->second.column, row = it->second.row;
        const QRectF r(QPointF(x1 + dx * colEdges_[std::size_t(col)] + m * col,
                               y1 + dy * rowEdges_[std::size_t(row)] + m * row),
                       QPointF(x1 + dx * colEdges_[std::size_t(col) + 1] + m * col,
                               y1 + dy * rowEdges_[std::size_t(row) + 1] + m * row));
        // the gap to a neighbour is shared; at the grid's edge the child may
        // use the grid's margins too
        const QRectF outer(QPointF(col == 0 ? parentr.left() : r.left() - m / 2,
                                   row == 0 ? parentr.top() : r.top() - m / 2),
                           QPointF(col == ncols - 1 ? parentr.right() : r.right() + m / 2,
                                   row == nrows - 1 ? parentr.bottom() : r.bottom() + m / 2));
        // The child lays out in r and gets outer as its outer bounds, the wider area it may reach
        // into.
        c->draw(r, helper, outer);
    }
    return bounds;
}

// Dragging the grid's margin box sets its four margins the same way as for a graph.
void Grid::updateControlItem(const QRectF& box, const QRectF& maxbox, const PaintScale& scale) {
    layout::applyMarginBox(*this, box, maxbox, scale);
}
