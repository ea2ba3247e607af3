// Settings: a named, ordered group of settings and subgroups.
#pragma once

#include "setting/setting.h"

#include <QStringList>

#include <memory>
#include <vector>

class Settings;

// The stylesheet path that mirrors a group of a widget, ending in "/":
// "/StyleSheet/<widget type>/<groups below the root group>/". Empty when
// the group belongs to no widget.
QString stylesheetPathOf(const Settings* group);

class Settings : public Node {
public:
    explicit Settings(const QString& name, const QString& descr = QString(),
                      const QString& usertext = QString(), const QString& pixmap = QString(),
                      const QString& setnsmode = QStringLiteral("formatting"));
    ~Settings() override;

    Kind nodeKind() const override { return Kind::Settings; }
    QString nodeName() const override { return name; }
    Node* parentNode() const override { return parent; }
    Node* pathChild(const QString& n) const override { return find(n); }

    // Takes ownership. Duplicate names raise "Name already in settings dictionary".
    Setting* add(std::unique_ptr<Setting> s, int posn = -1, bool readonly = false,
                 const QString& pixmap = QString());
    Settings* add(std::unique_ptr<Settings> g, int posn = -1, bool readonly = false,
                  const QString& pixmap = QString());
    template <class T, class... Args> T* addNew(Args&&... args) {
        return static_cast<T*>(add(std::make_unique<T>(std::forward<Args>(args)...)));
    }
    // Removes and returns the entry (null when absent).
    std::unique_ptr<Node> remove(const QString& name);

    // Entry by name; throws std::out_of_range "'%s' is not a setting".
    Node* get(const QString& name) const;
    Node* find(const QString& name) const; // null when absent
    Setting* setting(const QString& name) const; // throws unless a setting
    Settings* group(const QString& name) const;  // throws unless a group
    // Value of a setting entry; throws for groups and unknown names.
    Value value(const QString& name) const;
    void setValue(const QString& name, const Value& v);

    bool contains(const QString& name) const { return find(name) != nullptr; }
    bool isSetting(const QString& name) const { return contains(name); }

    std::vector<Node*> getList() const;
    std::vector<Setting*> getSettingList() const;
    QStringList getSettingNames() const;
    std::vector<Settings*> getSettingsList() const;
    QStringList getSettingsNames() const;
    QStringList getNames() const { return setnames_; }

    // A deep copy of the group and its entries.
    std::unique_ptr<Settings> copy() const;

    // Save lines of all entries. A widget's root group passes no rootname.
    QString saveText(bool saveall, const QString* rootname = nullptr) const;

    // Link the settings to the stylesheet of the owning widget's type.
    void linkToStylesheet(const QString& root = QString());

    // The widget owning this group, or null.
    WidgetNode* getWidget() const { return owningWidget(parent); }

    Node* parent = nullptr; // enclosing group or owning widget
    QString name;
    QString descr;
    QString usertext;
    QString pixmap;
    QString setnsmode;

protected:
    // Style collections copy their own fields here.
    virtual std::unique_ptr<Settings> cloneEmpty() const;

private:
    Node* addEntry(std::unique_ptr<Node> n, const QString& name, int posn);
    std::vector<std::unique_ptr<Node>> entries_; // in setnames order
    QStringList setnames_;
};
