/*
 * Works out the automatic ranges of axes in an order that respects which plotters feed an axis
 * range and which plotters need a finished axis range first. findPlotters walks the widget tree,
 * records each plotter's axes and ordering pairs of Nodes (plotter before axis, or axis before
 * plotter), and gives each unlinked axis an empty range to collect into. processDepends then cuts
 * cycles among those pairs, sorts them topologically and visits the nodes in order. Visiting an
 * axis widens its range from its plotters and those of axes linked to it; visiting a plotter first
 * hands each axis it needs its final range. Each axis's range is handed over once through finish,
 * after which further widening of it is ignored.
 */
#include "widgets/axisdepend.h"

#include "widgets/plotterinterface.h"

#include <algorithm>
#include <cmath>

namespace {

// The type flag is checked before the dynamic_cast; null for a null widget or any widget whose
// type is not an axis.
Axis* asAxis(Widget* w) {
    return w && w->type().isaxis ? dynamic_cast<Axis*>(w) : nullptr;
}

// Exact comparison against the emptyAxisRange sentinel, meaning no plotter widened the range.
bool isEmptyRange(const AxisRange& r) {
    return r[0] == 1e99 && r[1] == -1e99;
}

// Beyond this many trial sorts, cycles are cut without searching for the
// best place: a document cannot make drawing take cubic time.
constexpr std::size_t MaxTrialWork = 200000;

} // namespace

// Follows the link chain to the axis that owns a range; null when the chain revisits an axis (A
// linked to B linked to A) or ends in a null link.
Axis* resolveLinkedAxis(Axis* axis) {
    std::set<Axis*> seen;
    while (axis && axis->isLinked()) {
        if (!seen.insert(axis).second) return nullptr;
        axis = axis->getLinkedAxis();
    }
    return axis;
}

// Children are pushed last-first so they pop in their own order, as a recursive pre-order walk
// would; a plotter is never also registered as an axis.
void AxisDependHelper::findPlotters(Widget* root) {
    // pre-order without recursion: documents may nest grids deeply
    std::vector<Widget*> todo{root};
    while (!todo.empty()) {
        Widget* w = todo.back();
        todo.pop_back();
        if (!w) continue;
        if (PlotterInterface::of(w))
            addPlotter(w);
        else if (Axis* a = asAxis(w))
            addAxis(a);
        for (int i = w->childCount() - 1; i >= 0; --i)
            todo.push_back(w->child(i));
    }
}

void AxisDependHelper::addPlotter(Widget* w) {
    PlotterInterface* p = PlotterInterface::of(w);
    // Each axis a plotter draws against is recorded once, in both directions (axis to plotters,
    // plotter to axes).
    auto& mine = plotteraxes[w];
    for (const QString& name : p->getAxesNames()) {
        Axis* a = p->lookupAxis(name);
        if (!a || std::find(mine.begin(), mine.end(), a) != mine.end()) continue;
        axisplotters[a].push_back(w);
        mine.push_back(a);
    }

    // affectsAxisRange gives (axis name, dependency). The pair uses the resolved axis, but deps_
    // is keyed by the named axis so widen can map values back through its links. Axes with fixed
    // ends need no ordering and are skipped.
    for (const auto& ad : p->affectsAxisRange()) {
        Axis* named = p->lookupAxis(ad.first);
        Axis* real = resolveLinkedAxis(named);
        if (!real || !real->usesAutoRange()) continue;
        const Node pnode{w, ad.second};
        deps_[Node{named, QString()}].push_back(pnode);
        pairs.emplace_back(pnode, Node{real, QString()});
    }
    // requiresAxisRange gives (dependency, axis name), the reverse order: the axis must be
    // finished before this plotter dependency.
    for (const auto& da : p->requiresAxisRange()) {
        Axis* real = resolveLinkedAxis(p->lookupAxis(da.second));
        if (!real || !real->usesAutoRange()) continue;
        const Node pnode{w, da.first};
        deps_[pnode].push_back(Node{real, QString()});
        pairs.emplace_back(Node{real, QString()}, pnode);
    }
}

void AxisDependHelper::addAxis(Axis* axis) {
    // Linked axes collect no range of their own; linkedTo_ keeps one linked axis per target, a
    // later one replacing an earlier.
    if (axis->isLinked()) {
        if (Axis* to = axis->getLinkedAxis()) linkedTo_[to] = axis;
        return;
    }
    // A repeated axis keeps its first place in axisOrder_.
    if (!ranges_.count(axis)) {
        ranges_[axis] = emptyAxisRange();
        axisOrder_.push_back(axis);
    }
}

// Kahn-style topological sort of (before, after) pairs, placing nodes in first-seen order and
// rescanning until nothing more can be placed. Nodes never placed go to cyclic. Example:
// (P,A),(A,Q) gives P, A, Q; adding (Q,P) places nothing and lists P, A, Q as cyclic.
std::vector<AxisDependHelper::Node>
AxisDependHelper::sortNodes(const std::vector<std::pair<Node, Node>>& pairs,
                            std::vector<Node>* cyclic) {
    std::map<Node, std::set<Node>> prereqs;
    std::map<Node, std::vector<Node>> dependants;
    std::vector<Node> seenOrder;
    std::set<Node> seen;
    for (const auto& pr : pairs) {
        for (const Node& n : {pr.first, pr.second})
            if (seen.insert(n).second) seenOrder.push_back(n);
        // A duplicate pair counts once, so each distinct prerequisite is decremented exactly once.
        if (prereqs[pr.second].insert(pr.first).second) dependants[pr.first].push_back(pr.second);
    }
    std::map<Node, int> waiting;
    for (const auto& kv : prereqs)
        waiting[kv.first] = int(kv.second.size());

    std::vector<Node> order;
    std::set<Node> placed;
    auto place = [&](const Node& n) {
        placed.insert(n);
        order.push_back(n);
        for (const Node& d : dependants[n])
            --waiting[d];
    };
    for (const Node& n : seenOrder)
        if (!prereqs.count(n)) place(n);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& pr : pairs) {
            const Node& d = pr.second;
            if (!placed.count(d) && waiting[d] == 0) {
                place(d);
                changed = true;
            }
        }
    }
    if (cyclic) {
        cyclic->clear();
        for (const Node& n : seenOrder)
            if (!placed.count(n)) cyclic->push_back(n);
    }
    return order;
}

void AxisDependHelper::breakCycles() {
    std::vector<Node> cyclic;
    sortNodes(pairs, &cyclic);
    // Each pass removes one pair, so the loop ends. Only plotter-before-axis pairs are candidates;
    // with none, the last pair goes.
    while (!cyclic.empty() && !pairs.empty()) {
        // candidates: a plotter before an axis
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (!asAxis(pairs[i].first.widget)) candidates.push_back(i);

        std::size_t remove = pairs.size() - 1;
        if (!candidates.empty()) {
            remove = candidates.back();
            // Trying every candidate costs about candidates × pairs work; over the bound the last
            // candidate is taken, otherwise the one leaving the fewest unplaced nodes.
            if (candidates.size() * pairs.size() <= MaxTrialWork) {
                std::size_t best = SIZE_MAX;
                for (std::size_t i : candidates) {
                    auto trial = pairs;
                    trial.erase(trial.begin() + std::ptrdiff_t(i));
                    std::vector<Node> left;
                    sortNodes(trial, &left);
                    if (left.size() <= best) { // a tie goes to the later pair
                        best = left.size();
                        remove = i;
                    }
                }
            }
        }
        const auto pr = pairs[remove];
        pairs.erase(pairs.begin() + std::ptrdiff_t(remove));
        // drop the dependency the pair stood for
        if (Axis* a = asAxis(pr.second.widget); a && !asAxis(pr.first.widget)) {
            for (auto& kv : deps_) {
                Axis* keyAxis = asAxis(kv.first.widget);
                if (keyAxis && resolveLinkedAxis(keyAxis) == a) {
                    auto& v = kv.second;
                    v.erase(std::remove(v.begin(), v.end(), pr.first), v.end());
                }
            }
        } else {
            auto it = deps_.find(pr.second);
            if (it != deps_.end()) {
                auto& v = it->second;
                v.erase(std::remove(v.begin(), v.end(), pr.first), v.end());
            }
        }
        sortNodes(pairs, &cyclic);
    }
}

void AxisDependHelper::processDepends() {
    breakCycles();
    // Once cycles are cut, every node is placed.
    const std::vector<Node> order = sortNodes(pairs, nullptr);
    for (const Node& node : order) {
        processNode(node);
        // Linked axes are visited right after the axis they resolve to, so their plotters widen
        // its range before later nodes finish it; seen stops a looped chain.
        if (Axis* a = asAxis(node.widget)) {
            std::set<Axis*> seen{a};
            for (auto it = linkedTo_.find(a); it != linkedTo_.end();
                 it = linkedTo_.find(it->second)) {
                if (!seen.insert(it->second).second) break;
                processNode(Node{it->second, QString()});
            }
        }
    }
    // Axes not yet finished, including ones in no pair, get their range here in the order found.
    for (Axis* a : axisOrder_)
        if (ranges_.count(a)) finish(a);
}

// For a plotter node, the axes it requires are finished first so it sees their final range; for an
// axis node, each visible plotter widens it.
void AxisDependHelper::processNode(const Node& node) {
    auto it = deps_.find(node);
    if (it == deps_.end()) return;
    const std::vector<Node> on = it->second;
    for (const Node& d : on) {
        if (Axis* a = asAxis(d.widget)) {
            Axis* real = resolveLinkedAxis(a);
            if (real && ranges_.count(real)) finish(real);
        } else if (Axis* axis = asAxis(node.widget)) {
            if (!d.widget->isHidden()) widen(axis, d.widget, d.dep);
        }
    }
}

// An unlinked axis is widened in place, only until it is finished. A linked axis's values are
// taken back through each link and merged into the final axis; a loop, a missing inverse or an
// empty range changes nothing.
void AxisDependHelper::widen(Axis* axis, Widget* plotter, const QString& dep) {
    PlotterInterface* p = PlotterInterface::of(plotter);
    if (!p) return;
    if (!axis->isLinked()) {
        auto it = ranges_.find(axis);
        if (it != ranges_.end()) p->getRange(axis, dep, it->second);
        return;
    }
    AxisRange r = emptyAxisRange();
    p->getRange(axis, dep, r);
    if (isEmptyRange(r)) return;
    std::set<Axis*> seen;
    Axis* cur = axis;
    std::optional<AxisRange> vals = r;
    while (cur && cur->isLinked()) {
        if (!seen.insert(cur).second) return; // a loop
        vals = cur->invertFunctionVals(*vals);
        if (!vals) return;
        cur = cur->getLinkedAxis();
    }
    auto it = cur ? ranges_.find(cur) : ranges_.end();
    if (it == ranges_.end()) return;
    AxisRange& into = it->second;
    // Each value is merged separately, so an inverse that swaps the order still covers both: vals
    // {5, -2} into {0, 1} gives {-2, 5}. NaN values are skipped.
    for (double v : *vals) {
        if (std::isnan(v)) continue;
        into[0] = std::min(into[0], v);
        into[1] = std::max(into[1], v);
    }
}

// The range is removed before it is handed on, so each axis is finished once; an untouched range
// becomes no auto range.
void AxisDependHelper::finish(Axis* axis) {
    auto it = ranges_.find(axis);
    if (it == ranges_.end()) return;
    const AxisRange r = it->second;
    ranges_.erase(it);
    axis->setAutoRange(isEmptyRange(r) ? std::nullopt : std::optional<AxisRange>(r));
}
