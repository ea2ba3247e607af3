#include "widgets/graph.h"

#include "widgets/axis.h"
#include "widgets/widgettypes.h"
#include "utils/translate.h"

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Graph;

} // namespace

const WidgetType& Graph::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType(
            "graph", Widget::baseType(), true, "Base graph",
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
            add<FloatOrAuto>(s, QStringLiteral("aspect"), "Auto",
                             tr("Fix aspect ratio of graph to this value"), tr("Aspect ratio"),
                             true, false, 0.01, 100.0);
            add<Notes>(s, QStringLiteral("notes"), "", tr("User-defined notes"), tr("Notes"));
            s.add(std::make_unique<GraphBrush>(QStringLiteral("Background"),
                                               tr("Background plot fill"), tr("Background"),
                                               QStringLiteral("settings_bgfill")));
            s.add(std::make_unique<setting::Line>(QStringLiteral("Border"),
                                                  tr("Graph border line"), tr("Border"),
                                                  QStringLiteral("settings_border")));
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Graph>(p, n);
        };
        return w;
    }();
    return t;
}

Graph::Graph(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {}

void Graph::addDefaultSubWidgets() {
    for (const char* n : {"x", "y"}) {
        const QString name = QLatin1String(n);
        if (parent && parent->hasChild(name))
            continue;
        auto axis = std::make_unique<::Axis>(this, name);
        axis->document = document;
        Widget* raw = addChild(std::move(axis));
        raw->linkToStylesheet();
    }
}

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
    if (!ignoremissing)
        for (const auto& n : remaining)
            found[n] = nullptr;
    return found;
}

std::map<QString, Widget*> Graph::getAxesDict(const QStringList& names, bool ignoremissing) const {
    return findAxesUpwards(this, names, ignoremissing);
}

std::vector<Widget*> Graph::getAxes(const QStringList& names) const {
    const auto dict = getAxesDict(names);
    std::vector<Widget*> out;
    for (const auto& n : names)
        out.push_back(dict.at(n));
    return out;
}
