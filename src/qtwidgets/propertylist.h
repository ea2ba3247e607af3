// The property list: a grid of rows, each a setting's label with its menu
// and the setting's control, for the settings and actions of a proxy; the
// tabbed formatting view that holds one list per formatting group.
#pragma once

#include "qtwidgets/settingsproxy.h"

#include <QFrame>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <map>
#include <memory>

class Document;
class Setting;
class QGridLayout;
class QLabel;
class QMenu;

namespace qtwidgets {

class PropertyList;
class SettingControl;

// The label of a setting's row: bold when the setting is not at its
// default (or differs between the selected widgets), italic when it
// differs; its menu resets, copies, makes the stylesheet default or unlinks.
class SettingLabel : public QWidget {
    Q_OBJECT
public:
    SettingLabel(Setting* setting, SettingsProxy* proxy, QWidget* parent = nullptr);

    Setting* setting() const { return setting_; }
    QLabel* textLabel() const { return text_; }
    // Recompute the look from the setting (after a document change).
    void updateLook();
    bool isBold() const;
    bool isItalic() const;
    // Which icon shows: "downarrow", "link" or "blank".
    QString iconState() const { return iconstate_; }
    // The menu the label opens, filled for the setting as it is now.
    std::unique_ptr<QMenu> makeMenu();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void popupMenu();
    void updateIcon();
    Setting* setting_;
    SettingsProxy* proxy_;
    QLabel* text_;
    QLabel* icon_;
    QString iconstate_;
    bool hover_ = false;
    bool menuopen_ = false;
};

// The eye that shows and sets a group's "hide" setting.
class VisibilityButton : public QPushButton {
    Q_OBJECT
public:
    VisibilityButton(Setting* hide, SettingsProxy* proxy, QWidget* parent = nullptr);
    void updateLook();

private:
    Setting* hide_;
    SettingsProxy* proxy_;
};

// One tab per formatting group of a proxy (and "Main" for its own
// formatting settings); a tab's list is made when the tab is first shown.
class TabbedFormatting : public QTabWidget {
    Q_OBJECT
public:
    TabbedFormatting(std::shared_ptr<SettingsProxy> proxy, const ActionRunner& runner,
                     QWidget* parent = nullptr);
    // The list of tab i, made now if it was not yet.
    PropertyList* tabList(int i);
    // The proxy each tab shows.
    SettingsProxy* tabProxy(int i) const { return tabs_.at(std::size_t(i)).proxy; }
    // Grey the icons of tabs whose group is hidden.
    void updateIcons();
    void detach();

private:
    struct Tab {
        SettingsProxy* proxy;
        bool main;
        QIcon icon;
        PropertyList* list = nullptr;
    };
    void fill(int i);
    std::shared_ptr<SettingsProxy> proxy_;
    ActionRunner runner_;
    std::vector<Tab> tabs_;
};

class PropertyList : public QWidget {
    Q_OBJECT
public:
    PropertyList(Document* doc, bool showformatting = false, bool onlyformatting = false,
                 QWidget* parent = nullptr);
    ~PropertyList() override;

    // Rebuild the rows for proxy (none clears the list); the list keeps the
    // proxy alive as long as it shows it.
    void updateProperties(std::shared_ptr<SettingsProxy> proxy, const QString& title = QString(),
                          const QString& tooltip = QString());
    void setActionRunner(const ActionRunner& runner) { runner_ = runner; }
    // Show and hide the rows of the named settings (asked by switches).
    void showHideSettings(const QStringList& show, const QStringList& hide);
    // Stop following the document and the controls: the proxy's widgets
    // may be gone. The rows stay until the list is deleted.
    void detach();

    SettingsProxy* proxy() const { return proxy_.get(); }
    SettingLabel* label(const QString& name) const;
    SettingControl* control(const QString& name) const;
    // Whether the row of the setting is shown (as far as the list decides).
    bool rowShown(const QString& name) const;
    QPushButton* actionButton(const QString& name) const;
    // The "+" button of a grouped row, by the group's name.
    QPushButton* groupButton(const QString& name) const;
    TabbedFormatting* tabs() const { return tabs_; }
    VisibilityButton* visibilityButton() const { return visibility_; }

private:
    struct Row {
        SettingLabel* label = nullptr;
        SettingControl* control = nullptr;
        bool hidden = false;
    };
    void clear();
    void addSettingRow(QGridLayout* grid, int row, Setting* s, SettingsProxy* proxy,
                       const QString& prefix);
    void addGroupedRow(QGridLayout* grid, int& row, SettingsProxy* group);
    void documentChanged();

    Document* doc_;
    bool showformatting_, onlyformatting_;
    std::shared_ptr<SettingsProxy> proxy_;
    ActionRunner runner_;
    QWidget* body_ = nullptr;
    std::map<QString, Row> rows_; // by name; grouped rows as "group/name"
    std::map<QString, QPushButton*> actions_;
    std::map<QString, QPushButton*> groupbuttons_;
    TabbedFormatting* tabs_ = nullptr;
    VisibilityButton* visibility_ = nullptr;
    bool detached_ = false;
};

} // namespace qtwidgets
