// The stylesheet dialog: the document's default styles, one page per
// stylesheet group (the default line and font, then one per widget type and
// its subgroups). Each control change is one undoable operation; a
// stylesheet file loads as one operation too.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class Document;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QScrollArea;
class Settings;

namespace qtwidgets {
class SettingControl;
}

class StylesheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit StylesheetDialog(Document* doc, QWidget* parent = nullptr);

    QTreeWidget* groupTree() const { return tree_; }
    // Shows the group at this path below the stylesheet ("Line", "xy/PlotLine").
    bool selectGroup(const QString& path);
    QString selectedGroup() const { return current_; }
    // The controls of the group on show, in setting order.
    QList<qtwidgets::SettingControl*> controls() const;

    bool loadFile(const QString& filename);
    bool saveFile(const QString& filename);
    QString errorText() const;

    std::function<QString(QWidget* parent, bool save)> chooseFile;

private:
    Settings* styleSheet() const;
    void rebuildTree();
    void showGroup(const QString& path);
    void documentChanged();
    void setError(const QString& text);
    void rememberFile(const QString& filename);

    Document* doc_;
    QTreeWidget* tree_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* error_ = nullptr;
    QString current_;
    // the stylesheet the tree was built from; a new compatibility level or
    // a loaded document replaces it
    const Settings* builtFrom_ = nullptr;
};
