// Automatic axis ranges for the widgets of one page. Plotters supply the
// ranges of the axes they are plotted against, and some need the finished
// range of another axis first (a function plotted over the range of x that
// sets the range of y), so the axes and plotters are put in dependency order
// and cycles are broken before anything is computed.
#pragma once

#include "widgets/axis.h"

#include <map>
#include <set>
#include <vector>

class AxisDependHelper {
public:
    // Gathers the plotters and axes of the subtree under root.
    void findPlotters(Widget* root);
    // Computes the ranges and hands them to the axes.
    void processDepends();

    // axis -> plotters that use it, in tree order
    std::map<Widget*, std::vector<Widget*>> axisplotters;
    // plotter -> its axes, in the order the plotter names them
    std::map<Widget*, std::vector<Widget*>> plotteraxes;

    // (widget, dependency name); axes have no dependency name
    struct Node {
        Widget* widget = nullptr;
        QString dep;
        bool operator<(const Node& o) const {
            return widget != o.widget ? widget < o.widget : dep < o.dep;
        }
        bool operator==(const Node& o) const { return widget == o.widget && dep == o.dep; }
    };
    // Pairs (prerequisite, dependant), in the order found.
    std::vector<std::pair<Node, Node>> pairs;

    // Nodes in processing order, the nodes left in cycles set aside.
    static std::vector<Node> sortNodes(const std::vector<std::pair<Node, Node>>& pairs,
                                       std::vector<Node>* cyclic);

private:
    void addPlotter(Widget* w);
    void addAxis(Axis* axis);
    void breakCycles();
    void processNode(const Node& node);
    void widen(Axis* axis, Widget* plotter, const QString& dep);
    void finish(Axis* axis);

    std::map<Node, std::vector<Node>> deps_; // node -> nodes it depends on
    std::map<Axis*, Axis*> linkedTo_;        // axis -> an axis linked to it
    std::vector<Axis*> axisOrder_;
    std::map<Axis*, AxisRange> ranges_; // axes still collecting
};

// The axis a chain of linked axes ends at, or null for a loop.
Axis* resolveLinkedAxis(Axis* axis);
