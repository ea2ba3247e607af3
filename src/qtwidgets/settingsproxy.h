// Settings proxies: what the property and formatting lists edit. A proxy
// stands for one settings group of one widget, or for the same group of
// several widgets at once, and turns every edit into one undoable operation.
#pragma once

#include "utils/value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Document;
class Operation;
class Setting;
class Settings;
class Widget;
struct WidgetAction;
class QWidget;

namespace qtwidgets {

// Runs a widget action where its output and errors are shown (the console);
// without one the action runs directly and errors are logged.
using ActionRunner = std::function<void(const std::function<void()>&)>;

class SettingsProxy;

// One entry of a proxy: a setting as it is, or a group as a proxy.
struct ProxyEntry {
    Setting* setting = nullptr;
    SettingsProxy* group = nullptr;
};

class SettingsProxy {
public:
    virtual ~SettingsProxy() = default;

    // Entries in order: settings, and groups wrapped as proxies.
    virtual std::vector<ProxyEntry> childProxyList() = 0;
    std::vector<SettingsProxy*> settingsProxyList();
    std::vector<Setting*> settingList();
    virtual std::vector<const WidgetAction*> actionsList() const = 0;
    // The setting of this proxy with that name, or null (the first widget's
    // for several widgets).
    Setting* setting(const QString& name);

    virtual void onSettingChanged(QWidget* control, Setting* setting, const Value& value) = 0;
    virtual void onAction(const WidgetAction* action, const ActionRunner& console) = 0;

    virtual QString name() const = 0;
    virtual QString pixmap() const = 0;
    virtual QString usertext() const = 0;
    virtual QString setnsmode() const = 0;
    virtual bool multivalued(const QString& name) const = 0;
    virtual void resetToDefault(const QString& name) = 0;

    Document* document() const { return doc_; }
    // The widgets the proxy edits, first one first.
    virtual std::vector<Widget*> widgets() const = 0;
    // False once any widget of the document has been removed, moved or
    // renamed since the proxy was made: its pointers may then be stale and
    // the proxy must be rebuilt from the selection.
    bool alive() const;

protected:
    explicit SettingsProxy(Document* doc);
    Document* doc_;
    quint64 departures_;
};

// One settings group of one widget; at the top, also the widget's actions.
class SettingsProxySingle : public SettingsProxy {
public:
    // owner, when given, contributes its actions (the root group of a widget).
    SettingsProxySingle(Document* doc, Settings* group, Widget* owner = nullptr);

    std::vector<ProxyEntry> childProxyList() override;
    std::vector<const WidgetAction*> actionsList() const override;
    void onSettingChanged(QWidget* control, Setting* setting, const Value& value) override;
    void onAction(const WidgetAction* action, const ActionRunner& console) override;
    QString name() const override;
    QString pixmap() const override;
    QString usertext() const override;
    QString setnsmode() const override;
    bool multivalued(const QString&) const override { return false; }
    void resetToDefault(const QString& name) override;
    std::vector<Widget*> widgets() const override;

    Settings* group() const { return group_; }

private:
    Settings* group_;
    Widget* owner_;
    std::map<QString, std::unique_ptr<SettingsProxySingle>> children_;
    std::vector<std::unique_ptr<SettingsProxySingle>> retired_;
};

// The same group (path below the root groups, "" for the root groups) of
// several widgets: the entries they have in common, in the first widget's
// order.
class SettingsProxyMulti : public SettingsProxy {
public:
    SettingsProxyMulti(Document* doc, std::vector<Widget*> widgets,
                       const QString& path = QString());

    std::vector<ProxyEntry> childProxyList() override;
    std::vector<const WidgetAction*> actionsList() const override;
    // One operation "change settings" over every widget whose value differs.
    void onSettingChanged(QWidget* control, Setting* setting, const Value& value) override;
    // Runs the action of that name of every widget.
    void onAction(const WidgetAction* action, const ActionRunner& console) override;
    QString name() const override;
    QString pixmap() const override;
    QString usertext() const override;
    QString setnsmode() const override;
    bool multivalued(const QString& name) const override;
    void resetToDefault(const QString& name) override;
    std::vector<Widget*> widgets() const override { return widgets_; }

    const QString& path() const { return path_; }

private:
    // Each widget's group at the proxy's path (null where one is missing).
    std::vector<Settings*> groups() const;
    std::vector<Widget*> widgets_;
    QString path_;
    std::map<QString, std::unique_ptr<SettingsProxyMulti>> children_;
};

// The value of a setting, or nothing when it cannot be read: a document may
// link a setting to a path that leads nowhere, or in a loop.
std::optional<Value> readSetting(const Setting* setting);

// The proxy for a selection: none when empty, single for one widget, multi
// for several.
std::unique_ptr<SettingsProxy> makeSelectionProxy(Document* doc,
                                                  const std::vector<Widget*>& widgets);

// ------------------------------------------------------------------------
// What the menu of a setting's label does; each is one undoable operation
// and reports failures through the document's log.

// The operation that puts the setting back to its default: the default
// value, or the default link to the stylesheet.
std::unique_ptr<Operation> resetOperation(const Setting* setting);

enum class CopyScope { AllOfType, Siblings, SameName };
// The other widgets of the setting's widget type that a copy reaches: every
// one in the document, those among the children of the widget's parent, or
// those with the widget's name.
std::vector<Widget*> copyTargets(const Setting* setting, CopyScope scope);
// Every other widget of the same type in the document, sorted by path.
std::vector<Widget*> otherWidgetsOfType(const Setting* setting);
// Sets the same setting (by its path below the widget) of each target to
// this setting's value. False when no target has it.
bool copySettingTo(Document* doc, const Setting* setting, const std::vector<Widget*>& targets);

// The stylesheet setting this setting follows by default, or null.
Setting* stylesheetCounterpart(Document* doc, const Setting* setting);
// "make default style": the stylesheet counterpart takes the current value
// and this setting goes back to its default. False without a counterpart.
bool makeStylesheetDefault(Document* doc, Setting* setting);
// Sets the setting to its current value, so that it no longer follows the
// reference it holds.
bool unlinkSetting(Document* doc, Setting* setting);

} // namespace qtwidgets
