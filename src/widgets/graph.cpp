/*
 * Declares the graph widget type and draws it. The box inside the margins can be narrowed to an
 * aspect ratio, and then gets a background and border, its axes' grid lines, its children and
 * finally the axes. Axes are looked up by name from a widget up through its ancestors, so a graph
 * can use axes held by an enclosing widget. The PaintHelper's plotter-to-axes map decides which
 * axes each child uses, and a child on broken axes is drawn once for each combination of segments.
 * Dragging the margin box comes back through applyMarginBox, which turns the new box into margin
 * settings in one document operation.
 */
#include "widgets/graph.h"

#include "document/document.h"
#include "document/operations.h"
#include "document/painthelper.h"
#include "utils/extendedfill.h"
#include "widgets/axis.h"
#include "widgets/layoututil.h"

#include "utils/translate.h"
#include "widgets/widgettypes.h"
#include <algorithm>
#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Graph;

} // namespace

// Built once on the first call and shared after that. The settings lambda adds the base widget
// settings first, then the margins, aspect and notes, and the Background and Border groups that
// draw later finds by name.
const WidgetType& Graph::staticType() {
    static const WidgetType t = [] {
        WidgetType w =
            widgetdecl::makeType("graph", Widget::baseType(), true, "Base graph",
                                 QStringList{QStringLiteral("page"), QStringLiteral("grid")});
        w.addSettings = [](Settings& s) {
            Widget::baseType().addSettings(s);
            add<Distance>(s, QStringLiteral("leftMargin"), "1.7cm",
                          tr("Distance from left of graph to edge"), tr("Left margin"), true);
            add<Distance>(s, QStringLiteral("rightMargin"), "0.2cm",
                          tr("Distance from right of graph to edge"), tr("Right margin"), true);
            add<Distance>(s, QStringLiteral("topMargin"), "0.2cm",
                          tr("Distance from top of graph to edge"), tr("Top margin"), true);
            add<Distance>(s, QStringLiteral("bottomMargin"), "1.7cm",
                          tr("Distance from bottom of graph to edge"), tr("Bottom margin"), true);
            // With Auto the margined box is used as it is; draw applies the value only when it is
            // stored as a number.
            add<FloatOrAuto>(s, QStringLiteral("aspect"), "Auto",
                             tr("Fix aspect ratio of graph to this value"), tr("Aspect ratio"),
                             true, false, 0.01, 100.0);
            add<Notes>(s, QStringLiteral("notes"), "", tr("User-defined notes"), tr("Notes"));
            s.add(std::make_unique<GraphBrush>(QStringLiteral("Background"),
                                               tr("Background plot fill"), tr("Background"),
                                               QStringLiteral("settings_bgfill")));
            s.add(std::make_unique<setting::Line>(QStringLiteral("Border"), tr("Graph border line"),
                                                  tr("Border"), QStringLiteral("settings_border")));
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Graph>(p, n);
        };
        return w;
    }();
    return t;
}

Graph::Graph(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {}

// Gives a new graph its x and y axes, skipping any name the parent already has as a child, so a
// graph placed beside a shared axis does not get a second axis of that name. The axis gets its
// document before it joins the tree and is linked to the stylesheet only once it has been added.
void Graph::addDefaultSubWidgets() {
    for (const char* n : {"x", "y"}) {
        const QString name = QLatin1String(n);
        if (parent && parent->hasChild(name)) continue;
        auto axis = std::make_unique<::Axis>(this, name);
        axis->document = document;
        Widget* raw = addChild(std::move(axis));
        raw->linkToStylesheet();
    }
}

// Searches the children of start, then the children of each ancestor, for axis widgets with the
// wanted names. A found name leaves the remaining list, so the nearest axis of a name wins and the
// walk stops once nothing remains. With names {x, y}, x on the graph and y only on its parent, x
// comes from the graph and y from the parent.
std::map<QString, Widget*> findAxesUpwards(const Widget* start, const QStringList& names,
                                           bool ignoremissing) {
    std::map<QString, Widget*> found;
    QStringList remaining = names;
    for (const Widget* w = start; w && !remaining.isEmpty(); w = w->parent) {
        for (const auto& c : w->childList()) {
            if (c->type().isaxis && remaining.contains(c->name)) {
                found[c->name] = c.get();
                remaining.removeAll(c->name);
            }
        }
    }
    // Names never found map to null, so a caller can look up every name it asked for.
    if (!ignoremissing)
        for (const auto& n : remaining)
            found[n] = nullptr;
    return found;
}

std::map<QString, Widget*> Graph::getAxesDict(const QStringList& names, bool ignoremissing) const {
    return findAxesUpwards(this, names, ignoremissing);
}

// Results come in the order of names; at() finds every name because missing ones are kept as null.
std::vector<Widget*> Graph::getAxes(const QStringList& names) const {
    const auto dict = getAxesDict(names);
    std::vector<Widget*> out;
    for (const auto& n : names)
        out.push_back(dict.at(n));
    return out;
}

QMarginsF Graph::getMargins(PaintHelper& helper) const {
    return layout::margins(*settings, helper);
}

QRectF applyAspect(const QRectF& r, double a) {
    // A ratio that is not positive or not finite, or a box with no area, gives the box back
    // unchanged.
    if (!(a > 0) || !std::isfinite(a)) return r;
    const double w = r.width(), h = r.height();
    if (!(w > 0) || !(h > 0)) return r;
    // For a 200 by 100 box with aspect 4, 4 > 2, so the height shrinks to 50 and the top moves
    // down by 25. With aspect 1 the width shrinks to 100 and the left edge moves right by 50.
    if (a > w / h) {
        const double nh = w / a;
        const double y1 = r.top() + (h - nh) / 2;
        return QRectF(QPointF(r.left(), y1), QPointF(r.right(), y1 + nh));
    }
    const double nw = h * a;
    const double x1 = r.left() + (w - nw) / 2;
    return QRectF(QPointF(x1, r.top()), QPointF(x1 + nw, r.bottom()));
}

namespace {

::Axis* asAxis(Widget* w) {
    // Checks the type flag before the cast; null and non-axis widgets give null.
    return w && w->type().isaxis ? dynamic_cast<::Axis*>(w) : nullptr;
}

// Draws child once for every combination of the segments of the broken
// axes it is plotted against, then puts those axes back whole.
void drawBroken(Widget* child, std::vector<::Axis*> broken, const QRectF& bounds,
                PaintHelper& helper, const QRectF& outerbounds) {
    // The vector is a copy, so sorting by name fixes the combination order here without changing
    // the caller's list.
    std::sort(broken.begin(), broken.end(),
              [](const ::Axis* a, const ::Axis* b) { return a->name < b->name; });
    // seg works like an odometer over segment indices. With axes of 2 and 3 segments the child is
    // drawn for (0,0), (0,1), (0,2), (1,0), (1,1), (1,2): six times.
    std::vector<int> seg(broken.size(), 0);
    for (;;) {
        for (std::size_t i = 0; i < broken.size(); ++i)
            broken[i]->switchBreak(seg[i], bounds);
        child->draw(bounds, helper, outerbounds);
        // the last axis turns fastest, as in nested loops
        std::size_t k = broken.size();
        // An index that reaches its axis's breakvnum resets to 0 and carries to the axis before
        // it. When the carry runs past the first axis, every combination has been drawn.
        while (k > 0 && ++seg[k - 1] >= broken[k - 1]->breakvnum()) {
            seg[k - 1] = 0;
            --k;
        }
        if (k == 0) break;
    }
    for (::Axis* a : broken)
        a->switchBreak(std::nullopt, bounds);
}

} // namespace

QRectF Graph::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    // computeBounds gives the box inside the margins; a hidden graph still reports that box but
    // draws nothing.
    const QRectF margined = computeBounds(parentr, helper);
    if (isHidden()) return margined;

    QRectF bounds = margined;
    const Value aspect = settings->value(QStringLiteral("aspect"));
    if (aspect.isNumber()) bounds = applyAspect(bounds, aspect.toDouble());

    {
        // The background painter scope ends with this block, before any axis or child draws.
        // Background and border cover the aspect-adjusted box.
        PainterScope painter(helper.painter(this, bounds));
        const auto* bg =
            static_cast<const BrushExtended*>(settings->find(QStringLiteral("Background")));
        const auto* border =
            static_cast<const setting::Line*>(settings->find(QStringLiteral("Border")));
        const QPen pen = border->makeQPenWHide(helper.paintScale());
        QPainterPath path;
        path.addRect(bounds);
        brushExtFillPath(*painter, bg->makeExtendedBrush(helper.paintScale()), path, false, &pen);
    }
    // The margin box is registered with the box from before the aspect ratio, so dragging it edits
    // the margins themselves.
    helper.setControlGraph(this, {std::make_shared<ControlMarginBox>(this, margined, parentr)});

    // the axes to draw: those of the children, shared ones from further up
    // included, by name descending
    std::vector<::Axis*> axes;
    auto addAxis = [&axes](Widget* w) {
        ::Axis* a = asAxis(w);
        // An axis used by several plotters is added only once.
        if (a && std::find(axes.begin(), axes.end(), a) == axes.end()) axes.push_back(a);
    };
    for (const auto& c : childList()) {
        auto it = helper.plotteraxismap.find(c.get());
        if (it != helper.plotteraxismap.end()) {
            for (Widget* a : it->second)
                addAxis(a);
        } else if (c->type().isaxis) {
            addAxis(c.get());
        }
    }
    // stable_sort keeps the first-seen order among axes that share a name.
    std::stable_sort(axes.begin(), axes.end(),
                     [](const ::Axis* a, const ::Axis* b) { return a->name > b->name; });

    // Every axis gets its location and plotted range before anything is plotted, so all children
    // see the same ranges. drawGrid is called here with false, and again with true after the
    // children.
    for (::Axis* a : axes) {
        a->updateAxisLocation(bounds);
        a->computePlottedRange();
        a->drawGrid(bounds, helper, outerbounds, false);
    }

    // The auto-colour count restarts at zero on each draw, and colours are handed out in child
    // order before any drawing.
    helper.autoplottercount = 0;
    for (const auto& c : childList())
        c->setupAutoColor(helper);

    std::vector<::Axis*> drawn;
    // Children are drawn from last to first, so earlier children are painted over later ones.
    for (int i = childCount() - 1; i >= 0; --i) {
        Widget* c = child(i);
        std::vector<::Axis*> broken;
        auto it = helper.plotteraxismap.find(c);
        if (it != helper.plotteraxismap.end())
            for (Widget* w : it->second)
                if (::Axis* a = asAxis(w); a && a->breakvnum() > 0) broken.push_back(a);
        // A child on broken axes is drawn once per segment combination and skips the axis
        // bookkeeping below.
        if (!broken.empty()) {
            drawBroken(c, broken, bounds, helper, outerbounds);
            continue;
        }
        c->draw(bounds, helper, outerbounds);
        // An axis child drawn here is recorded so the final loop does not draw it a second time.
        if (::Axis* a = asAxis(c)) {
            drawn.push_back(a);
            a->drawAutoMirror(bounds, helper, outerbounds, axes);
        }
    }

    // The second grid pass and then the axes not drawn as children, such as shared ones from
    // further up, come after every child, so they are painted over the plotted data.
    for (::Axis* a : axes)
        a->drawGrid(bounds, helper, outerbounds, true);
    for (::Axis* a : axes) {
        if (std::find(drawn.begin(), drawn.end(), a) != drawn.end()) continue;
        a->draw(bounds, helper, outerbounds);
        a->drawAutoMirror(bounds, helper, outerbounds, axes);
    }
    // Returns the aspect-adjusted box, not the margined one.
    return bounds;
}

void Graph::updateControlItem(const QRectF& box, const QRectF& maxbox, const PaintScale& scale) {
    layout::applyMarginBox(*this, box, maxbox, scale);
}

// Each margin is the distance from a side of the dragged box to the same side of maxbox. With
// maxbox left at 0 and box left at 50, leftMargin becomes 50 converted back through the paint
// scale. Negative distances become 0. Non-finite distances, settings that are not a Distance and
// unchanged values add no operation. All changes go into one OperationMultiple; with none, nothing
// is applied.
void layout::applyMarginBox(Widget& widget, const QRectF& box, const QRectF& maxbox,
                            const PaintScale& scale) {
    Document* doc = widget.getDocument();
    if (!doc) return;
    const std::pair<const char*, double> margins[] = {
        {"leftMargin", box.left() - maxbox.left()},
        {"rightMargin", maxbox.right() - box.right()},
        {"topMargin", box.top() - maxbox.top()},
        {"bottomMargin", maxbox.bottom() - box.bottom()}};
    std::vector<std::unique_ptr<Operation>> ops;
    for (const auto& [name, pixels] : margins) {
        auto* s = dynamic_cast<setting::Distance*>(widget.settings->find(QLatin1String(name)));
        if (!s || !std::isfinite(pixels)) continue;
        const QString text = s->convertInverse(std::max(0.0, pixels), scale);
        if (s->get() == Value(text)) continue;
        ops.push_back(std::make_unique<OperationSettingSet>(s, Value(text)));
    }
    if (ops.empty()) return;
    doc->applyOperation(std::make_unique<OperationMultiple>(
        std::move(ops), trctx::Operation("resize margins")));
}
