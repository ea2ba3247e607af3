/*
 * Lays out and draws a graph's key. Each plotter of the parent graph that has key entries gives
 * one entry per key number, taken in the order setting's sequence or else in child order. Entries
 * are measured in text lines, poured into columns by layoutKeyEntries, and drawn in a box placed
 * by the position settings, under an optional larger title. draw registers a ControlKey. When that
 * control is moved, updateControlItem either snaps the new top-left corner to one of nine
 * placements or stores manual fractions, and sets all four position settings in one combined
 * operation.
 */
#include "widgets/key.h"

#include "document/document.h"
#include "document/operations.h"
#include "setting/collections.h"
#include "utils/extendedfill.h"
#include "utils/richtext.h"
#include "widgets/layoututil.h"
#include "widgets/plotters.h"
#include "widgets/textcontext.h"
#include "widgets/widgettypes.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// A drop this close to a snap point (pixels) takes that placement.
constexpr double SnapDistance = 10;

// Places entries from `start` on, beginning at the top of column `col`.
// False when they run out of columns or one is taller than numrows; then
// `needrows` is the row count to try next.
bool pour(const std::vector<int>& lines, std::size_t start, int col, int numcols, int numrows,
          std::vector<std::pair<int, int>>& posn, int& needrows) {
    // Row within the current column, measured in lines.
    int row = 0;
    for (std::size_t i = start; i < lines.size(); ++i) {
        const int n = lines[i];
        // An entry taller than a column can never fit, so its own height is asked for.
        if (n > numrows) {
            needrows = n;
            return false;
        }
        // Entries are never split; one that overflows starts the next column.
        if (row + n > numrows) {
            ++col;
            row = 0;
        }
        // Out of columns, so one more row is asked for. Example: lines {1, 2, 1} in 2 columns of 2
        // rows fails here, and 3 rows then fit as (0,0), (0,1), (1,0).
        if (col >= numcols) {
            needrows = numrows + 1;
            return false;
        }
        posn[i] = {col, row};
        row += n;
    }
    return true;
}

} // namespace

KeyLayout layoutKeyEntries(const std::vector<int>& linesIn, int columns) {
    std::vector<int> lines(linesIn);
    // Every entry takes at least one line.
    for (int& n : lines)
        n = std::max(1, n);
    const int count = int(lines.size());
    KeyLayout out;
    // The column count lies between 1 and both the setting and the entry count; e.g. 3 columns for
    // 2 entries gives 2, and no entries gives 1.
    out.numcols = std::max(1, std::min(columns, std::max(count, 1)));
    long long total = 0;
    for (int n : lines)
        total += n;
    // total / numcols is a lower bound on the rows. Each failed pour raises numrows strictly, so
    // the loop ends; with no entries the first pour succeeds.
    out.numrows = int(total / out.numcols);
    out.posn.assign(lines.size(), {0, 0});
    int need = 0;
    while (!pour(lines, 0, 0, out.numcols, out.numrows, out.posn, need))
        out.numrows = need;
    if (count == 0) return out;

    // Pouring fills from the left, so spare rows can leave the last column empty. Example: four
    // one-line entries and 3 columns settle on 2 rows as (0,0), (0,1), (1,0), (1,1).
    auto lastColumnEmpty = [&out] {
        return std::none_of(out.posn.begin(), out.posn.end(),
                            [&out](const auto& p) { return p.first == out.numcols - 1; });
    };
    // Each successful move shifts entries rightwards, so this ends.
    while (lastColumnEmpty()) {
        // Columns holding more than the mean entry count may give their last entry away.
        const int mean = std::max(1, count / out.numcols);
        std::vector<int> percol(std::size_t(out.numcols), 0);
        for (const auto& p : out.posn)
            ++percol[std::size_t(p.first)];
        bool moved = false;
        // Scanning from the right, the last entry of a crowded column and all after it are
        // re-poured into the next column. In the example, entry 3 moves to (2,0).
        for (int c = out.numcols - 1; c >= 0 && !moved; --c) {
            if (percol[std::size_t(c)] <= mean) continue;
            std::size_t last = 0;
            for (std::size_t i = 0; i < out.posn.size(); ++i)
                if (out.posn[i].first == c) last = i;
            auto trial = out.posn;
            if (pour(lines, last, c + 1, out.numcols, out.numrows, trial, need)) {
                out.posn = std::move(trial);
                moved = true;
            }
        }
        // When no column can give an entry up, the last column is left empty.
        if (!moved) break;
    }
    return out;
}

const WidgetType& Key::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("key", Widget::baseType(), true, "Plot key",
                                            QStringList{QStringLiteral("graph")});
        // "order" and "exclude" are comma lists parsed by nameList; columns is limited to 1 to
        // 100.
        w.addSettings = [](Settings& s) {
            Widget::baseType().addSettings(s);
            add<Str>(s, QStringLiteral("title"), "", tr("Key title text"), tr("Title"));
            s.add(std::make_unique<setting::Text>(QStringLiteral("Text"), tr("Text"), tr("Text"),
                                                  QStringLiteral("settings_axislabel")));
            add<Str>(s, QStringLiteral("order"), "",
                     tr("Comma-separated names of widgets in the order shown, replacing the "
                        "default order"),
                     tr("Order"));
            add<Str>(s, QStringLiteral("exclude"), "",
                     tr("Comma-separated names of widgets left out of the key"), tr("Exclude"));
            s.add(std::make_unique<KeyBrush>(QStringLiteral("Background"),
                                             tr("Key background fill"), tr("Background"),
                                             QStringLiteral("settings_bgfill")));
            s.add(std::make_unique<setting::Line>(QStringLiteral("Border"), tr("Key border line"),
                                                  tr("Border"), QStringLiteral("settings_border")));
            add<AlignHorzWManual>(s, QStringLiteral("horzPosn"), "right",
                                  tr("Horizontal key position"), tr("Horizontal position"), true);
            add<AlignVertWManual>(s, QStringLiteral("vertPosn"), "bottom",
                                  tr("Vertical key position"), tr("Vertical position"), true);
            add<Distance>(s, QStringLiteral("keyLength"), "1cm",
                          tr("Length of line to show in key"), tr("Key length"), true);
            add<AlignVert>(s, QStringLiteral("keyAlign"), "top",
                           tr("Alignment of key symbols relative to text"), tr("Key alignment"),
                           true);
            add<Float>(s, QStringLiteral("horzManual"), 0.0,
                       tr("Manual horizontal fractional position"), tr("Horz manual"), true);
            add<Float>(s, QStringLiteral("vertManual"), 0.0,
                       tr("Manual vertical fractional position"), tr("Vert manual"), true);
            add<Float>(s, QStringLiteral("marginSize"), 1.0, tr("Width of margin in characters"),
                       tr("Margin size"), true, false, 0.0);
            add<Int>(s, QStringLiteral("columns"), 1, tr("Maximum number of columns in the key"),
                     tr("Columns"), true, false, 1, 100);
            add<Bool>(s, QStringLiteral("symbolswap"), false,
                      tr("Put key symbol on right and text on left"), tr("Swap symbol"), true);
            add<Bool>(s, QStringLiteral("orderswap"), false, tr("Reverse the order of the entries"),
                      tr("Reverse order"), true);
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Key>(p, n);
        };
        return w;
    }();
    return t;
}

Key::Key(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {}

namespace {

// One key line: the plotter, its key number and text. lines is the text height in font line
// heights and is set in draw.
struct KeyEntry {
    GenericPlotter* plotter;
    int number;
    QString text;
    int lines = 1;
};

// Parts are trimmed and empty ones dropped; " a, ,b" gives {"a", "b"}.
QStringList nameList(const QString& text) {
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString t = part.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

// The plotters of the key's graph that have entries, in key order.
std::vector<GenericPlotter*> keyPlotters(const Widget& key) {
    // Names in the order setting that match no child are skipped, and a name listed twice
    // contributes its entries twice. The reversal applies to either order. Non-plotters, excluded
    // names, hidden widgets and plotters without keys are dropped.
    std::vector<Widget*> candidates;
    const Widget* graph = key.parent;
    if (!graph) return {};
    const QStringList order = nameList(key.settings->value(QStringLiteral("order")).toStr());
    if (!order.isEmpty()) {
        for (const QString& n : order)
            if (Widget* w = graph->getChild(n)) candidates.push_back(w);
    } else {
        for (const auto& c : graph->childList())
            candidates.push_back(c.get());
    }
    if (key.settings->value(QStringLiteral("orderswap")).toBool())
        std::reverse(candidates.begin(), candidates.end());
    const QStringList exclude = nameList(key.settings->value(QStringLiteral("exclude")).toStr());
    std::vector<GenericPlotter*> out;
    for (Widget* w : candidates) {
        auto* p = dynamic_cast<GenericPlotter*>(w);
        if (!p || exclude.contains(w->name) || w->isHidden() || p->getNumberKeys() <= 0) continue;
        out.push_back(p);
    }
    return out;
}

double fontPointSize(const QFont& f) {
    // A font sized in pixels reports no point size and counts as 10 points.
    return f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
}

} // namespace

QRectF Key::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    (void)outerbounds;
    // The bounds are returned even when the key is hidden or empty.
    const QRectF bounds = computeBounds(parentr, helper);
    if (isHidden()) return bounds;

    const PaintScale scale = helper.paintScale();
    auto* textset = static_cast<setting::Text*>(settings->group(QStringLiteral("Text")));
    const bool showtext = !textset->value(QStringLiteral("hide")).toBool();
    const QFont font = textset->makeQFont(scale);
    const QString title = settings->value(QStringLiteral("title")).toStr();

    std::vector<KeyEntry> entries;
    for (GenericPlotter* p : keyPlotters(*this)) {
        // At most 100000 entries are taken from one plotter.
        const int n = std::min(p->getNumberKeys(), 100000);
        for (int i = 0; i < n; ++i)
            entries.push_back({p, i, p->getKeyText(i)});
    }
    if (entries.empty() && title.isEmpty()) return bounds;

    PainterScope painter(helper.painter(this, bounds));
    const TextContext ctx = makeTextContext(*painter);
    // One text line height is the unit for rows, gaps, margins and placement offsets.
    const double h = QFontMetricsF(font, painter->device()).height();
    const double margin = settings->value(QStringLiteral("marginSize")).toDouble() * h;

    double maxwidth = 1;
    std::vector<int> lines;
    for (KeyEntry& e : entries) {
        if (showtext) {
            Renderer r(*painter, font, 0, 0, e.text, -1, 1, 0, false, ctx);
            maxwidth = std::max(maxwidth, r.width());
            // The small tolerance keeps exact multiples from rounding up; a text 2.3 lines high
            // takes 3. With text hidden, every entry keeps one line and maxwidth stays 1.
            if (h > 0) e.lines = std::max(1, int(std::ceil(r.height() / h - 1e-9)));
        }
        lines.push_back(e.lines);
    }
    const int columns = int(settings->value(QStringLiteral("columns")).toInt());
    const KeyLayout layout = layoutKeyEntries(lines, columns);

    QFont titlefont = font;
    double titlewidth = 0, titleheight = 0;
    if (!title.isEmpty()) {
        const double pts = fontPointSize(font);
        // The title font is the larger of 1.2 times and 2 points over the key font: 10 pt gives
        // 12, and 20 pt gives 24.
        titlefont.setPointSizeF(std::max(1.2 * pts, pts + 2));
        Renderer r(*painter, titlefont, 0, 0, title, 0, 1, 0, false, ctx);
        titlewidth = r.width();
        // Half a margin separates the title from the entries.
        titleheight = r.height() + 0.5 * margin;
    }

    const double s = layout::distance(*settings, QStringLiteral("keyLength"), helper);
    const int nc = layout.numcols;
    // A column holds symbol length, one line of gap and text; columns are one line apart. Example:
    // maxwidth 50, h 10, s 20, 2 columns give 80·2 + 10 = 170.
    const double entrieswidth = entries.empty() ? 0 : (maxwidth + h + s) * nc + h * (nc - 1);
    double width = std::max(entrieswidth, titlewidth);
    double height = layout.numrows * h + titleheight;
    const auto* border =
        static_cast<const setting::Line*>(settings->group(QStringLiteral("Border")));
    const bool showborder = !border->value(QStringLiteral("hide")).toBool();
    // A border adds a margin on each side and half a margin above and below, where ypos starts.
    if (showborder) {
        width += 2 * margin;
        height += margin;
    }

    const QString horz = settings->value(QStringLiteral("horzPosn")).toStr();
    const QString vert = settings->value(QStringLiteral("vertPosn")).toStr();
    // Left and top place the box one line inside the bounds.
    double x = bounds.left() + h;
    if (horz == QLatin1String("right"))
        x = bounds.right() - h - width;
    else if (horz == QLatin1String("centre"))
        x = bounds.left() + 0.5 * (bounds.width() - width);
    else if (horz == QLatin1String("manual"))
        x = bounds.left() +
            bounds.width() * settings->value(QStringLiteral("horzManual")).toDouble();
    double y = bounds.top() + h;
    if (vert == QLatin1String("bottom"))
        y = bounds.bottom() - height - h;
    else if (vert == QLatin1String("centre"))
        y = bounds.top() + 0.5 * (bounds.height() - height);
    else if (vert == QLatin1String("manual"))
        y = bounds.bottom() -
            bounds.height() * settings->value(QStringLiteral("vertManual")).toDouble() - height;
    const QRectF box(x, y, width, height);

    {
        const auto* bg =
            static_cast<const BrushExtended*>(settings->group(QStringLiteral("Background")));
        QPainterPath path;
        path.addRect(box);
        const QPen pen = border->makeQPenWHide(scale);
        // The fill and the border outline are drawn together along the same rectangle; without a
        // border only the fill is drawn.
        brushExtFillPath(*painter, bg->makeExtendedBrush(scale), path, false,
                         showborder ? &pen : nullptr);
    }
    double ypos = y + (showborder ? 0.5 * margin : 0);

    const QPen textpen = textset->makeQPen();
    if (!title.isEmpty()) {
        painter->setPen(textpen);
        Renderer r(*painter, titlefont, box.center().x(), ypos, title, 0, 1, 0, false, ctx);
        r.render();
        ypos += titleheight;
    }

    const bool swap = settings->value(QStringLiteral("symbolswap")).toBool();
    const QString keyalign = settings->value(QStringLiteral("keyAlign")).toStr();
    // The entries are centred in the box when the title is wider than they are.
    const double x0 = box.left() + 0.5 * (box.width() - entrieswidth);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const KeyEntry& e = entries[i];
        // Columns step by their width plus one line of gap, matching entrieswidth.
        const double ex = x0 + layout.posn[i].first * (maxwidth + 2 * h + s);
        const double ey = ypos + layout.posn[i].second * h;
        double dy = 0;
        // A multi-line entry's symbol moves down by half its extra lines for centre, or all of
        // them for bottom; three lines at h 10 give 10 or 20.
        if (keyalign == QLatin1String("centre"))
            dy = (e.lines - 1) * h / 2;
        else if (keyalign == QLatin1String("bottom"))
            dy = (e.lines - 1) * h;
        // Saving and restoring keeps a plotter's pen and brush changes out of the rest of the key.
        painter->save();
        // With symbolswap the symbol is drawn after the text column instead of before it.
        e.plotter->drawKeySymbol(e.number, *painter, swap ? ex + maxwidth + h : ex, ey + dy, s, h);
        painter->restore();
        if (showtext) {
            painter->setPen(textpen);
            // The text starts after the symbol, or ends before it when swapped, with the alignment
            // flag flipped to match.
            Renderer r(*painter, font, swap ? ex + maxwidth : ex + h + s, ey, e.text, swap ? 1 : -1,
                       1, 0, false, ctx);
            r.render();
        }
    }

    // The control keeps the box, the bounds and the line height that snapPoints needs.
    helper.setControlGraph(this, {std::make_shared<ControlKey>(this, box, bounds, h)});
    return bounds;
}

// The nine snap corners use the same formulas draw uses for the non-manual placements, from the
// graph rectangle and the key box size.
std::vector<Key::SnapPoint> Key::snapPoints(const ControlKey& item) {
    const QRectF& g = item.graph;
    const double w = item.box.width(), ht = item.box.height(), h = item.lineheight;
    const std::pair<QString, double> xs[] = {
        {QStringLiteral("left"), g.left() + h},
        {QStringLiteral("centre"), g.left() + 0.5 * (g.width() - w)},
        {QStringLiteral("right"), g.right() - h - w}};
    const std::pair<QString, double> ys[] = {
        {QStringLiteral("top"), g.top() + h},
        {QStringLiteral("centre"), g.top() + 0.5 * (g.height() - ht)},
        {QStringLiteral("bottom"), g.bottom() - ht - h}};
    std::vector<SnapPoint> out;
    for (const auto& xp : xs)
        for (const auto& yp : ys)
            out.push_back({QPointF(xp.second, yp.second), xp.first, yp.first});
    return out;
}

// The first point within SnapDistance wins, in left-to-right, then top-to-bottom order, which
// matters when a small graph makes points overlap.
const Key::SnapPoint* Key::snapAt(const std::vector<SnapPoint>& points, const QPointF& topleft) {
    for (const SnapPoint& p : points)
        if (std::hypot(p.topleft.x() - topleft.x(), p.topleft.y() - topleft.y()) <= SnapDistance)
            return &p;
    return nullptr;
}

void Key::updateControlItem(const ControlKey& item, const QPointF& topleft) {
    if (!document) return;
    const auto points = snapPoints(item);
    Value horz, vert, hm(0.0), vm(0.0);
    // A snapped placement resets both manual fractions to zero.
    if (const SnapPoint* p = snapAt(points, topleft)) {
        horz = Value(p->horz);
        vert = Value(p->vert);
    } else {
        const QRectF& g = item.graph;
        horz = Value(QStringLiteral("manual"));
        vert = Value(QStringLiteral("manual"));
        if (g.width() > 0) hm = Value((topleft.x() - g.left()) / g.width());
        // These fractions invert draw's manual formulas. Example: graph top 0, height 400, box 50
        // high at top 250 has its bottom at 300, so the fraction is 0.25. A graph of zero size
        // leaves them at zero.
        if (g.height() > 0)
            vm = Value((g.bottom() - (topleft.y() + item.box.height())) / g.height());
    }
    // All four settings go into one combined operation, so they are applied together.
    std::vector<std::unique_ptr<Operation>> ops;
    ops.push_back(
        std::make_unique<OperationSettingSet>(settings->setting(QStringLiteral("horzPosn")), horz));
    ops.push_back(
        std::make_unique<OperationSettingSet>(settings->setting(QStringLiteral("vertPosn")), vert));
    ops.push_back(
        std::make_unique<OperationSettingSet>(settings->setting(QStringLiteral("horzManual")), hm));
    ops.push_back(
        std::make_unique<OperationSettingSet>(settings->setting(QStringLiteral("vertManual")), vm));
    document->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), trctx::Operation("move key")));
}
