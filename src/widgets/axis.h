// Axis: maps data values to positions along a line of its graph.
#pragma once

#include "document/widget.h"

class Axis : public Widget {
public:
    explicit Axis(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    // Either end is "Auto".
    bool usesAutoRange() const;
    virtual bool isLinked() const { return false; }
    virtual Axis* getLinkedAxis() const { return nullptr; }

protected:
    Axis(const WidgetType& type, Widget* parent, const QString& name);
};
