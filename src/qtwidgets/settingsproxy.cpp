/*
 * Backs the property and formatting editors with proxies that turn each edit into an operation
 * applied to the document. An edit can target one widget's settings group, or the same group
 * across several widgets. A single proxy wraps one Settings group directly and caches one child
 * proxy per subgroup name. A multi proxy stores only the widgets and a slash-joined path,
 * re-resolves each widget's group at that path on every call, and lists only the entries all
 * widgets share with the same kind. The free functions at the end serve a setting label's menu:
 * reset, copy to other widgets, push to the stylesheet and unlink.
 */
#include "qtwidgets/settingsproxy.h"

#include "document/document.h"
#include "document/operation.h"
#include "document/operations.h"
#include "document/widget.h"
#include "setting/setting.h"
#include "setting/settings.h"

#include <QCoreApplication>

#include <algorithm>

namespace qtwidgets {

namespace {

// Translates under the "SettingsProxy" context; the undo descriptions built below get their text
// from it.
QString tr(const char* text) {
    return QCoreApplication::translate("SettingsProxy", text);
}

// The names of the groups between the widget's root group and the setting,
// then the setting's name: its path below the widget.
QStringList pathBelowWidget(const Node* node) {
    QStringList parts;
    // Walks up until the parent is a widget, prepending each name. Example: setting "width" in
    // group "Line" in a widget's root group gives "width", then "Line", then stops at the root, so
    // the result is ["Line", "width"].
    for (const Node* n = node; n && !n->iswidget(); n = n->parentNode()) {
        const Node* up = n->parentNode();
        if (up && up->iswidget())
            break; // the root group itself has no part in the path
        parts.prepend(n->nodeName());
    }
    return parts;
}

// Takes one path child per part. It stops with null as soon as a step is missing or lands on a
// widget, so a path never crosses into a child widget. Empty parts return n unchanged.
Node* followParts(Node* n, const QStringList& parts) {
    for (const QString& p : parts) {
        if (!n || n->iswidget())
            return nullptr;
        n = n->pathChild(p);
    }
    return n;
}

// Finds, in another widget, the setting at the same path below its root group as produced by
// pathBelowWidget. The result is null when that widget lacks it or holds a group there.
Setting* sameSettingOf(const Widget* w, const QStringList& parts) {
    Node* n = followParts(w->settings.get(), parts);
    return n && n->issetting() ? static_cast<Setting*>(n) : nullptr;
}

// Applies op; failures are logged, not thrown, since they come from the
// user's clicks.
bool applyLogged(Document* doc, std::unique_ptr<Operation> op) {
    try {
        doc->applyOperation(std::move(op));
        return true;
    } catch (const std::exception& e) {
        // The exception text goes to the document log and the caller gets false; nothing
        // propagates further.
        doc->log(QString::fromUtf8(e.what()));
        return false;
    }
}

// Null actions and actions without a function are ignored. With a console runner the function is
// handed over and its errors are the runner's to handle. Otherwise the function runs under a
// DocSuspend guard that ends with the try block, even on throw, and any std::exception is logged.
void runAction(const WidgetAction* action, const ActionRunner& console, Document* doc) {
    if (!action || !action->function)
        return;
    if (console) {
        console(action->function);
        return;
    }
    try {
        DocSuspend suspend(*doc);
        action->function();
    } catch (const std::exception& e) {
        doc->log(QString::fromUtf8(e.what()));
    }
}

// Builds the operation from the setting's path string, not from its pointer.
std::unique_ptr<Operation> setOperation(const Setting* s, const Value& v) {
    return std::make_unique<OperationSettingSet>(s->path(), v);
}

} // namespace

// ---------------------------------------------------------------- base

std::optional<Value> readSetting(const Setting* setting) {
    // Any std::exception from get() becomes nullopt, so callers compare optionals and an
    // unreadable setting never equals a readable value.
    try {
        return setting->get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Stamps the proxy with the departures count at construction, which alive() compares against the
// live count. Child proxies copy their parent's stamp instead of reading a fresh one, so a whole
// tree goes stale together.
SettingsProxy::SettingsProxy(Document* doc)
    : doc_(doc), departures_(Widget::departuresAnywhere()) {}

bool SettingsProxy::alive() const {
    return departures_ == Widget::departuresAnywhere();
}

std::vector<SettingsProxy*> SettingsProxy::settingsProxyList() {
    std::vector<SettingsProxy*> out;
    // Both list helpers filter childProxyList, so on a single proxy each call may also replace
    // stale child proxies as a side effect.
    for (const ProxyEntry& e : childProxyList())
        if (e.group)
            out.push_back(e.group);
    return out;
}

std::vector<Setting*> SettingsProxy::settingList() {
    std::vector<Setting*> out;
    for (const ProxyEntry& e : childProxyList())
        if (e.setting)
            out.push_back(e.setting);
    return out;
}

// A linear scan that returns the first match on a duplicate name. On a multi proxy the settings
// come from the first widget's group, so the pointer belongs to that widget.
Setting* SettingsProxy::setting(const QString& name) {
    for (Setting* s : settingList())
        if (s->name == name)
            return s;
    return nullptr;
}

// ---------------------------------------------------------------- single

SettingsProxySingle::SettingsProxySingle(Document* doc, Settings* group, Widget* owner)
    : SettingsProxy(doc), group_(group), owner_(owner) {}

std::vector<ProxyEntry> SettingsProxySingle::childProxyList() {
    std::vector<ProxyEntry> out;
    // Walks the group's nodes in order; any node that is not a setting is treated as a subgroup.
    for (Node* n : group_->getList()) {
        if (n->issetting()) {
            out.push_back({static_cast<Setting*>(n), nullptr});
            continue;
        }
        auto* g = static_cast<Settings*>(n);
        auto& child = children_[g->name];
        // A cached child is reused only while it still wraps the same Settings object; a group
        // replaced under the same name gets a new proxy.
        if (!child || child->group() != g) {
            // views may still hold the old one: it lives as long as this proxy
            if (child)
                retired_.push_back(std::move(child));
            // Child proxies get no owner, so only the top proxy lists actions.
            child = std::make_unique<SettingsProxySingle>(doc_, g);
            child->departures_ = departures_; // as stale as the proxy it came from
        }
        out.push_back({nullptr, child.get()});
    }
    return out;
}

std::vector<const WidgetAction*> SettingsProxySingle::actionsList() const {
    std::vector<const WidgetAction*> out;
    // Actions are listed only when an owner was given, and the pointers point into
    // owner_->actions.
    if (owner_)
        for (const WidgetAction& a : owner_->actions)
            out.push_back(&a);
    return out;
}

void SettingsProxySingle::onSettingChanged(QWidget*, Setting* setting, const Value& value) {
    // Skips values equal to the current one, so re-emitting an unchanged value adds no undo step.
    // An unreadable current value never equals value, so it is always written.
    if (readSetting(setting) == value)
        return;
    applyLogged(doc_, setOperation(setting, value));
}

void SettingsProxySingle::onAction(const WidgetAction* action, const ActionRunner& console) {
    runAction(action, console, doc_);
}

QString SettingsProxySingle::name() const {
    return group_->name;
}
QString SettingsProxySingle::pixmap() const {
    return group_->pixmap;
}
QString SettingsProxySingle::usertext() const {
    return group_->usertext;
}
QString SettingsProxySingle::setnsmode() const {
    return group_->setnsmode;
}

void SettingsProxySingle::resetToDefault(const QString& name) {
    // Looks the name up in this group only; a missing name, or one naming a subgroup, is ignored.
    Node* n = group_->find(name);
    if (n && n->issetting())
        applyLogged(doc_, resetOperation(static_cast<Setting*>(n)));
}

std::vector<Widget*> SettingsProxySingle::widgets() const {
    // Derives the widget from the group via Widget::of rather than owner_, so child proxies
    // without an owner still report it. The result is empty when no widget is found.
    Widget* w = Widget::of(group_);
    return w ? std::vector<Widget*>{w} : std::vector<Widget*>{};
}

// ---------------------------------------------------------------- multi

SettingsProxyMulti::SettingsProxyMulti(Document* doc, std::vector<Widget*> widgets,
                                       const QString& path)
    : SettingsProxy(doc), widgets_(std::move(widgets)), path_(path) {}

std::vector<Settings*> SettingsProxyMulti::groups() const {
    // Re-resolves the path on every call, so the result follows the current tree; an empty path_
    // gives no parts and thus each root group. Example: "Border/Line" gives ["Border", "Line"].
    const QStringList parts = path_.isEmpty() ? QStringList() : path_.split(QLatin1Char('/'));
    std::vector<Settings*> out;
    for (Widget* w : widgets_) {
        Node* n = followParts(w->settings.get(), parts);
        // One slot per widget, null where the path fails, so indexes line up with widgets_.
        out.push_back(n && n->issettings() ? static_cast<Settings*>(n) : nullptr);
    }
    return out;
}

std::vector<ProxyEntry> SettingsProxyMulti::childProxyList() {
    std::vector<ProxyEntry> out;
    const std::vector<Settings*> gs = groups();
    // The first widget's group sets the candidates and their order; if it is missing, the list is
    // empty even when other widgets have the group.
    if (gs.empty() || !gs.front())
        return out;
    for (Node* n : gs.front()->getList()) {
        const QString name = n->nodeName();
        // An entry is common when every other widget's group holds a node of that name and kind; a
        // null group anywhere makes nothing common. all_of over an empty range is true, so with
        // one widget every entry counts.
        const bool common = std::all_of(gs.begin() + 1, gs.end(), [&](Settings* g) {
            Node* other = g ? g->find(name) : nullptr;
            return other && other->nodeKind() == n->nodeKind();
        });
        if (!common)
            continue;
        if (n->issetting()) {
            out.push_back({static_cast<Setting*>(n), nullptr});
            continue;
        }
        auto& child = children_[name];
        // A cached child is reused by name alone; it holds only a path and re-resolves on each
        // call.
        if (!child) {
            // Joins paths with '/': path "" and name "Line" give "Line", while path "Border" gives
            // "Border/Line".
            child = std::make_unique<SettingsProxyMulti>(
                doc_, widgets_, path_.isEmpty() ? name : path_ + QLatin1Char('/') + name);
            child->departures_ = departures_;
        }
        out.push_back({nullptr, child.get()});
    }
    return out;
}

std::vector<const WidgetAction*> SettingsProxyMulti::actionsList() const {
    std::vector<const WidgetAction*> out;
    // Only the root proxy (empty path) lists actions. An action is listed when every other widget
    // has one of that name, and the pointer is the first widget's.
    if (!path_.isEmpty() || widgets_.empty())
        return out;
    for (const WidgetAction& a : widgets_.front()->actions) {
        const bool common = std::all_of(widgets_.begin() + 1, widgets_.end(),
                                        [&](Widget* w) { return w->getAction(a.name); });
        if (common)
            out.push_back(&a);
    }
    return out;
}

void SettingsProxyMulti::onSettingChanged(QWidget*, Setting* setting, const Value& value) {
    std::vector<std::unique_ptr<Operation>> ops;
    for (Settings* g : groups()) {
        // Matches by setting name in each widget's group at this path, since the setting passed in
        // belongs to the first widget. Widgets already holding value get no operation.
        Node* n = g ? g->find(setting->name) : nullptr;
        if (!n || !n->issetting())
            continue;
        auto* s = static_cast<Setting*>(n);
        if (readSetting(s) != value)
            ops.push_back(setOperation(s, value));
    }
    if (!ops.empty())
        applyLogged(doc_, std::make_unique<OperationMultiple>(std::move(ops), tr("change settings")));
}

void SettingsProxyMulti::onAction(const WidgetAction* action, const ActionRunner& console) {
    if (!action)
        return;
    const QString name = action->name;
    // Each widget's action of that name runs separately. Widgets without it yield null, which
    // runAction ignores. Without a console, a failure in one is logged and the rest still run.
    for (Widget* w : widgets_)
        runAction(w->getAction(name), console, doc_);
}

QString SettingsProxyMulti::name() const {
    // These four getters read the first widget's group at this path, giving an empty string when
    // it is missing.
    const auto gs = groups();
    return gs.empty() || !gs.front() ? QString() : gs.front()->name;
}
QString SettingsProxyMulti::pixmap() const {
    const auto gs = groups();
    return gs.empty() || !gs.front() ? QString() : gs.front()->pixmap;
}
QString SettingsProxyMulti::usertext() const {
    const auto gs = groups();
    return gs.empty() || !gs.front() ? QString() : gs.front()->usertext;
}
QString SettingsProxyMulti::setnsmode() const {
    const auto gs = groups();
    return gs.empty() || !gs.front() ? QString() : gs.front()->setnsmode;
}

bool SettingsProxyMulti::multivalued(const QString& name) const {
    bool first = true;
    std::optional<Value> v;
    // Compares each value found with the first one found, and skips widgets missing the setting.
    // Example: 1, missing, 1 gives false; 1 and unreadable give true, since nullopt differs from
    // any value.
    for (Settings* g : groups()) {
        Node* n = g ? g->find(name) : nullptr;
        if (!n || !n->issetting())
            continue;
        // an unreadable value counts as a value of its own
        const std::optional<Value> here = readSetting(static_cast<Setting*>(n));
        if (first) {
            v = here;
            first = false;
        } else if (here != v) {
            return true;
        }
    }
    return false;
}

void SettingsProxyMulti::resetToDefault(const QString& name) {
    std::vector<std::unique_ptr<Operation>> ops;
    // Resets the setting in every widget that has it, without comparing with the default first, as
    // one undoable step.
    for (Settings* g : groups()) {
        Node* n = g ? g->find(name) : nullptr;
        if (n && n->issetting())
            ops.push_back(resetOperation(static_cast<Setting*>(n)));
    }
    if (!ops.empty())
        applyLogged(doc_,
                    std::make_unique<OperationMultiple>(std::move(ops), tr("reset to default")));
}

std::unique_ptr<SettingsProxy> makeSelectionProxy(Document* doc,
                                                  const std::vector<Widget*>& widgets) {
    if (widgets.empty())
        return nullptr;
    // The single case passes the widget as owner, which gives the root proxy that widget's
    // actions.
    if (widgets.size() == 1)
        return std::make_unique<SettingsProxySingle>(doc, widgets.front()->settings.get(),
                                                     widgets.front());
    return std::make_unique<SettingsProxyMulti>(doc, widgets);
}

// ---------------------------------------------------------------- label menu

std::unique_ptr<Operation> resetOperation(const Setting* setting) {
    // With a reference default, a clone of that reference is stored, so the setting goes back to
    // following the link rather than taking the value the link yields now.
    if (setting->defaultIsReference())
        return std::make_unique<OperationSettingSet>(setting->path(),
                                                     setting->defaultReference()->clone());
    return std::make_unique<OperationSettingSet>(setting->path(), setting->defaultValue());
}

std::vector<Widget*> copyTargets(const Setting* setting, CopyScope scope) {
    std::vector<Widget*> out;
    Widget* self = Widget::of(setting);
    // Returns empty when the setting has no widget or that widget has no document.
    if (!self || !self->document)
        return out;
    // Excludes the widget itself and any widget with another type name; the name test applies only
    // to SameName.
    const auto matches = [&](const Widget* w) {
        return w != self && w->typeName() == self->typeName() &&
               (scope != CopyScope::SameName || w->name == self->name);
    };
    // Siblings scans only the parent's direct children; AllOfType and SameName both scan the
    // flattened document tree.
    if (scope == CopyScope::Siblings) {
        if (self->parent)
            for (const auto& c : self->parent->childList())
                if (matches(c.get()))
                    out.push_back(c.get());
        return out;
    }
    std::vector<Widget*> all;
    self->document->basewidget()->buildFlatWidgetList(all);
    for (Widget* w : all)
        if (matches(w))
            out.push_back(w);
    return out;
}

std::vector<Widget*> otherWidgetsOfType(const Setting* setting) {
    // each path once: a document may hold thousands of widgets of a type
    std::vector<std::pair<QString, Widget*>> keyed;
    for (Widget* w : copyTargets(setting, CopyScope::AllOfType))
        keyed.emplace_back(w->path(), w);
    // Order is plain QString comparison of full paths, so "/page1/graph10" sorts before
    // "/page1/graph2".
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Widget*> out;
    for (const auto& k : keyed)
        out.push_back(k.second);
    return out;
}

bool copySettingTo(Document* doc, const Setting* setting, const std::vector<Widget*>& targets) {
    const QStringList parts = pathBelowWidget(setting);
    // The value is read once from the source; an unreadable source returns false without touching
    // any target.
    const std::optional<Value> value = readSetting(setting);
    if (!value)
        return false;
    std::vector<std::unique_ptr<Operation>> ops;
    // Targets are matched by the path below their root group, so a setting inside a subgroup
    // reaches the same subgroup in each target; targets lacking it are skipped.
    for (const Widget* w : targets)
        if (Setting* s = sameSettingOf(w, parts))
            ops.push_back(setOperation(s, *value));
    if (ops.empty())
        return false;
    return applyLogged(doc,
                       std::make_unique<OperationMultiple>(std::move(ops), tr("propagate setting")));
}

Setting* stylesheetCounterpart(Document* doc, const Setting* setting) {
    const QString link = setting->getStylesheetLink();
    // Only links into /StyleSheet/ qualify, and a setting already under /StyleSheet/ gets no
    // counterpart.
    if (link.isEmpty() || link.startsWith(QLatin1String("/StyleSheet/")) == false)
        return nullptr;
    if (setting->path().startsWith(QLatin1String("/StyleSheet/")))
        return nullptr;
    try {
        // A link that fails to resolve, or resolves back to the setting itself, yields null.
        Setting* s = doc->resolveSettingPath(nullptr, link);
        return s == setting ? nullptr : s;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool makeStylesheetDefault(Document* doc, Setting* setting) {
    Setting* style = stylesheetCounterpart(doc, setting);
    const std::optional<Value> value = readSetting(setting);
    if (!style || !value)
        return false;
    // Both steps share one undo step: the stylesheet takes the value first, then the setting is
    // reset through resetOperation. The result is also false when the current value cannot be
    // read.
    std::vector<std::unique_ptr<Operation>> ops;
    ops.push_back(setOperation(style, *value));
    ops.push_back(resetOperation(setting));
    return applyLogged(doc,
                       std::make_unique<OperationMultiple>(std::move(ops), tr("make default style")));
}

bool unlinkSetting(Document* doc, Setting* setting) {
    const std::optional<Value> value = readSetting(setting);
    // Only a setting that currently holds a reference changes; writing its read value replaces the
    // reference with a plain value. The result is false when the value cannot be read.
    if (!setting->isReference() || !value)
        return false;
    return applyLogged(doc, setOperation(setting, *value));
}

} // namespace qtwidgets
