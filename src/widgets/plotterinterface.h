// What pages and graphs need from a plotter besides its drawing: the axes it
// is drawn against and the data ranges it supplies to them or takes from
// them. Plotter widgets implement it alongside Widget.
#pragma once

#include "widgets/axis.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class PlotterInterface {
public:
    virtual ~PlotterInterface() = default;

    // Names of the axes the plotter is drawn against.
    virtual QStringList getAxesNames() const = 0;
    // The axis of that name seen from the plotter (its graph, then up the
    // tree), or null.
    virtual Axis* lookupAxis(const QString& name) const = 0;
    // (axis name, dependency name) pairs whose ranges the plotter supplies.
    virtual std::vector<std::pair<QString, QString>> affectsAxisRange() const = 0;
    // (dependency name, axis name) pairs whose ranges it needs first.
    virtual std::vector<std::pair<QString, QString>> requiresAxisRange() const = 0;
    // Widens range in place with the data of dependency depname on axis.
    virtual void getRange(Axis* axis, const QString& depname, AxisRange& range) const = 0;
    // Texts and their data coordinates for an axis in "labels" mode of that
    // direction ("horizontal", "vertical"); false when the plotter has none.
    virtual bool getAxisLabels(const QString& direction, QStringList& labels,
                               std::vector<double>& coords) const {
        (void)direction, (void)labels, (void)coords;
        return false;
    }

    // The interface of a widget, or null when it is no plotter.
    static PlotterInterface* of(Widget* w) {
        return w && w->type().isplotter ? dynamic_cast<PlotterInterface*>(w) : nullptr;
    }
};
