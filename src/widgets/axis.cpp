#include "widgets/axis.h"

#include "widgets/widgettypes.h"
#include "utils/translate.h"

using setting::AxisBound;
using setting::Bool;
using setting::Choice;
using setting::ChoiceOrMore;
using setting::DistancePt;
using setting::Float;
using setting::FloatList;
using setting::Int;
using setting::RotateInterval;
using setting::Str;
using setting::WidgetPath;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Axis;

QStringList trList(std::initializer_list<const char*> l) {
    QStringList out;
    for (const char* s : l)
        out << tr(s);
    return out;
}

class MajorTick : public setting::Line {
public:
    MajorTick(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        widgetdecl::add<DistancePt>(*this, QStringLiteral("length"), "6pt", tr("Length of major ticks"),
                        tr("Length"));
        widgetdecl::add<Int>(*this, QStringLiteral("number"), 6, tr("Number of major ticks to aim for"),
                 tr("Number"));
        widgetdecl::add<FloatList>(*this, QStringLiteral("manualTicks"), Value::list(),
                       tr("List of tick values overriding defaults"), tr("Manual ticks"));
    }
};

class MinorTick : public setting::Line {
public:
    MinorTick(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        widgetdecl::add<DistancePt>(*this, QStringLiteral("length"), "3pt", tr("Length of minor ticks"),
                        tr("Length"));
        widgetdecl::add<Int>(*this, QStringLiteral("number"), 20, tr("Number of minor ticks to aim for"),
                 tr("Number"));
        widgetdecl::add<FloatList>(*this, QStringLiteral("manualTicks"), Value::list(),
                       tr("List of tick values overriding defaults"), tr("Manual ticks"));
    }
};

class GridLine : public setting::Line {
public:
    GridLine(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        setting(QStringLiteral("color"))->newDefault(Value("grey"));
        setting(QStringLiteral("hide"))->newDefault(Value(true));
        setting(QStringLiteral("style"))->newDefault(Value("dotted"));
        widgetdecl::add<Bool>(*this, QStringLiteral("onTop"), false, tr("Put grid lines on top of graph"),
                  tr("On top"));
    }
};

class MinorGridLine : public setting::Line {
public:
    MinorGridLine(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        setting(QStringLiteral("color"))->newDefault(Value("lightgrey"));
        setting(QStringLiteral("hide"))->newDefault(Value(true));
        setting(QStringLiteral("style"))->newDefault(Value("dotted"));
    }
};

class AxisLabel : public setting::Text {
public:
    AxisLabel(const QString& n, const QString& d, const QString& u, const QString& p)
        : Text(n, d, u, p) {
        widgetdecl::add<Bool>(*this, QStringLiteral("atEdge"), false,
                  tr("Place axis label close to edge of graph"), tr("At edge"));
        widgetdecl::add<RotateInterval>(*this, QStringLiteral("rotate"), "0",
                            tr("Angle by which to rotate label by"), tr("Rotate"));
        widgetdecl::add<DistancePt>(*this, QStringLiteral("offset"), "0pt",
                        tr("Additional offset of axis label from axis tick labels"),
                        tr("Label offset"));
        widgetdecl::add<Choice>(*this, QStringLiteral("position"),
                    QStringList{"at-minimum", "centre", "at-maximum"}, "centre",
                    tr("Position of axis label"), tr("Position"));
    }
};

class TickLabel : public setting::Text {
public:
    TickLabel(const QString& n, const QString& d, const QString& u, const QString& p)
        : Text(n, d, u, p) {
        widgetdecl::add<RotateInterval>(*this, QStringLiteral("rotate"), "0",
                            tr("Angle by which to rotate label by"), tr("Rotate"));
        widgetdecl::add<ChoiceOrMore>(*this, QStringLiteral("format"),
                          QStringList{"Auto", "%Vg", "%Ve", "%VE", "%g", "%e", "%.2f"}, "Auto",
                          tr("Format of the tick labels"), tr("Format"), false, false,
                          trList({"Automatic", "General numerical format", "Scientific notation",
                                  "Engineering suffix notation", "C-style general format",
                                  "C-style scientific notation", "2 decimal places always shown"}));
        widgetdecl::add<Float>(*this, QStringLiteral("scale"), 1.0,
                   tr("A scale factor to apply to the values of the tick labels"), tr("Scale"));
        widgetdecl::add<DistancePt>(*this, QStringLiteral("offset"), "0pt",
                        tr("Additional offset of axis tick labels from axis"), tr("Tick offset"));
    }
};

void addAxisSettings(Settings& s) {
    Widget::baseType().addSettings(s);
    widgetdecl::add<Str>(s, QStringLiteral("label"), "", tr("Axis label text"), tr("Label"));
    widgetdecl::add<AxisBound>(s, QStringLiteral("min"), "Auto", tr("Minimum value of axis"), tr("Min"));
    widgetdecl::add<AxisBound>(s, QStringLiteral("max"), "Auto", tr("Maximum value of axis"), tr("Max"));
    widgetdecl::add<Bool>(s, QStringLiteral("log"), false, tr("Whether axis is logarithmic"), tr("Log"));
    widgetdecl::add<ChoiceOrMore>(
        s, QStringLiteral("autoRange"),
        QStringList{"exact", "next-tick", "+2%", "+5%", "+10%", "+15%", "-2%", "-5%", "-10%",
                    "-15%", "20-80%", "<20%", ">80%"},
        "next-tick", tr("If axis range not specified, use range of data and this setting"),
        tr("Auto range"), true, false,
        trList({"Use exact data range", "Round up to tick marks from data range",
                "Expand 2% beyond data range", "Expand 5% beyond data range",
                "Expand 10% beyond data range", "Expand 15% beyond data range",
                "Shrink 2% inside data range", "Shrink 5% inside data range",
                "Shrink 10% inside data range", "Shrink 15% inside data range",
                "20 to 80% of the data range", "Up to 20% of the data range",
                "Above 80% of the data range"}));
    widgetdecl::add<Choice>(s, QStringLiteral("mode"), QStringList{"numeric", "datetime", "labels"},
                "numeric", tr("Type of ticks to show on on axis"), tr("Mode"));
    s.add(std::make_unique<SettingBackwardCompat>(
        QStringLiteral("autoExtend"), QStringLiteral("autoRange"), true,
        [](const Value& v) { return Value(v.toBool() ? "next-tick" : "exact"); }));
    widgetdecl::add<Bool>(s, QStringLiteral("autoExtendZero"), true,
              tr("Extend axis to zero if close (UNUSED)"), tr("Zero extend"), false, true);
    widgetdecl::add<Bool>(s, QStringLiteral("autoMirror"), true,
              tr("Place axis on opposite side of graph if none"), tr("Auto mirror"), true);
    widgetdecl::add<Bool>(s, QStringLiteral("reflect"), false,
              tr("Place axis text and ticks on other side of axis"), tr("Reflect"), true);
    widgetdecl::add<Bool>(s, QStringLiteral("outerticks"), false, tr("Place ticks on outside of graph"),
              tr("Outer ticks"), true);
    widgetdecl::add<Float>(s, QStringLiteral("datascale"), 1.0, tr("Scale data plotted by this factor"),
               tr("Scale"));
    widgetdecl::add<Choice>(s, QStringLiteral("direction"), QStringList{"horizontal", "vertical"},
                "horizontal", tr("Direction of axis"), tr("Direction"));
    widgetdecl::add<Float>(s, QStringLiteral("lowerPosition"), 0.0,
               tr("Fractional position of lower end of axis on graph"), tr("Min position"));
    widgetdecl::add<Float>(s, QStringLiteral("upperPosition"), 1.0,
               tr("Fractional position of upper end of axis on graph"), tr("Max position"));
    widgetdecl::add<Float>(s, QStringLiteral("otherPosition"), 0.0,
               tr("Fractional position of axis in its perpendicular direction"),
               tr("Axis position"));
    widgetdecl::add<WidgetPath>(s, QStringLiteral("match"), "",
                    tr("Match the scale of this axis to the axis specified"), tr("Match"), false,
                    false, true, QStringList{QStringLiteral("axis")});
    s.add(std::make_unique<setting::Line>(QStringLiteral("Line"), tr("Axis line settings"),
                                          tr("Axis line"), QStringLiteral("settings_axisline")));
    s.add(std::make_unique<AxisLabel>(QStringLiteral("Label"), tr("Axis label settings"),
                                      tr("Axis label"), QStringLiteral("settings_axislabel")));
    s.add(std::make_unique<TickLabel>(QStringLiteral("TickLabels"), tr("Tick label settings"),
                                      tr("Tick labels"),
                                      QStringLiteral("settings_axisticklabels")));
    s.add(std::make_unique<MajorTick>(QStringLiteral("MajorTicks"), tr("Major tick line settings"),
                                      tr("Major ticks"),
                                      QStringLiteral("settings_axismajorticks")));
    s.add(std::make_unique<MinorTick>(QStringLiteral("MinorTicks"), tr("Minor tick line settings"),
                                      tr("Minor ticks"),
                                      QStringLiteral("settings_axisminorticks")));
    s.add(std::make_unique<GridLine>(QStringLiteral("GridLines"), tr("Grid line settings"),
                                     tr("Grid lines"), QStringLiteral("settings_axisgridlines")));
    s.add(std::make_unique<MinorGridLine>(QStringLiteral("MinorGridLines"),
                                          tr("Minor grid line settings"),
                                          tr("Grid lines for minor ticks"),
                                          QStringLiteral("settings_axisminorgridlines")));
}

} // namespace

const WidgetType& Axis::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType(
            "axis", Widget::baseType(), true, "Axis to a plot or shared in a grid",
            QStringList{QStringLiteral("graph"), QStringLiteral("grid")});
        w.isaxis = true;
        w.addSettings = addAxisSettings;
        w.chooseName = [](const Widget* parent) {
            if (!parent->hasChild(QStringLiteral("x")))
                return QStringLiteral("x");
            if (!parent->hasChild(QStringLiteral("y")))
                return QStringLiteral("y");
            return parent->createUniqueName(QStringLiteral("axis"));
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Axis>(p, n);
        };
        return w;
    }();
    return t;
}

Axis::Axis(Widget* parent_, const QString& name_) : Axis(staticType(), parent_, name_) {}

Axis::Axis(const WidgetType& type, Widget* parent_, const QString& name_)
    : Widget(type, parent_, name_) {
    Setting* dir = settings->setting(QStringLiteral("direction"));
    if (name == QLatin1String("y") && dir->get() != Value("vertical"))
        dir->set(Value("vertical"));
    else if (name == QLatin1String("x") && dir->get() != Value("horizontal"))
        dir->set(Value("horizontal"));
}

bool Axis::usesAutoRange() const {
    return settings->value(QStringLiteral("min")).isStr() ||
           settings->value(QStringLiteral("max")).isStr();
}

QString Axis::userdescription() const {
    const bool plottedlog = settings->value(QStringLiteral("log")).toBool() &&
                            settings->value(QStringLiteral("mode")) != Value("datetime");
    return QStringLiteral("range %1 to %2%3")
        .arg(settings->value(QStringLiteral("min")).str(),
             settings->value(QStringLiteral("max")).str(),
             plottedlog ? QStringLiteral(" (log)") : QString());
}
