// The Properties and Formatting docks of the main window: both show the
// selected widgets through one settings proxy and are rebuilt whenever the
// selection changes.
#pragma once

#include "qtwidgets/settingsproxy.h"

#include <QDockWidget>

#include <memory>
#include <vector>

class Document;
class QScrollArea;
class Widget;

namespace qtwidgets {
class PropertyList;
class TabbedFormatting;
} // namespace qtwidgets

// What both docks share: the selection they show. When widgets of the
// document go away or move, the selection is checked against the document
// before anything shown looks at it again.
class SelectionDock : public QDockWidget {
    Q_OBJECT
public:
    SelectionDock(Document* doc, const QString& title, const QString& objectname,
                  QWidget* parent = nullptr);

    // Show these widgets (in selection order); empty shows nothing.
    void setWidgets(const std::vector<Widget*>& widgets);
    void setActionRunner(const qtwidgets::ActionRunner& runner) { runner_ = runner; }
    const std::vector<Widget*>& widgets() const { return widgets_; }
    qtwidgets::SettingsProxy* proxy() const { return proxy_.get(); }

protected:
    virtual void rebuild() = 0;
    Document* doc_;
    std::shared_ptr<qtwidgets::SettingsProxy> proxy_;
    qtwidgets::ActionRunner runner_;

private:
    void documentChanged();
    std::vector<Widget*> widgets_;
};

class PropertiesDock : public SelectionDock {
    Q_OBJECT
public:
    explicit PropertiesDock(Document* doc, QWidget* parent = nullptr);
    qtwidgets::PropertyList* list() const { return list_; }

protected:
    void rebuild() override;

private:
    QScrollArea* scroll_;
    qtwidgets::PropertyList* list_;
};

class FormatDock : public SelectionDock {
    Q_OBJECT
public:
    explicit FormatDock(Document* doc, QWidget* parent = nullptr);
    // The tabbed view of the current selection, or null.
    qtwidgets::TabbedFormatting* tabs() const { return tabs_; }

protected:
    void rebuild() override;

private:
    qtwidgets::TabbedFormatting* tabs_ = nullptr;
    int tabindex_ = 0;
};
