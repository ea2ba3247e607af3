// Controls for settings that hold lists: line and fill sets (a grid of rows
// with "Add" and "Delete") and lists of texts or dataset names (one row per
// item with "+" and "-").
#pragma once

#include "qtwidgets/settingcontrol.h"

#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace qtwidgets {

// Grid of one row of controls per entry of a line or fill set.
class ListSetControl : public SettingControl {
    Q_OBJECT
public:
    QPushButton* addButton() const { return add_; }
    QPushButton* deleteButton() const { return delete_; }
    int rowCount() const { return int(rows_.size()); }
    // The controls of a row, in column order.
    const std::vector<QWidget*>& rowWidgets(int row) const { return rows_.at(size_t(row)); }
    // What the colour dialog hands back for a row's colour field.
    void chooseRowColor(int row, const QColor& color);
    // "#rrggbb" when opaque, else "#rrggbbaa".
    static QString colorText(const QColor& color);

protected:
    ListSetControl(Setting* setting, Document* doc, Value newentry, int colorfield,
                   QWidget* parent);
    void updateDisplay() override;
    // The controls of a new row, connected to emitField.
    virtual std::vector<QWidget*> makeRow(int row) = 0;
    virtual void showRow(int row, const ValueList& entry) = 0;
    // Emit the list with one field of one row replaced.
    void emitField(int row, int field, const Value& v);
    void emitList(const ValueList& list);
    ValueList entries() const;
    QPushButton* makeColorButton(int row, const QString& tooltip);
    void showColor(QWidget* button, const QString& name);

    std::vector<std::vector<QWidget*>> rows_;

private:
    QGridLayout* grid_;
    QPushButton* add_;
    QPushButton* delete_;
    Value newentry_;
    int colorfield_;
    bool built_ = false;
};

class LineSetControl : public ListSetControl {
    Q_OBJECT
public:
    LineSetControl(Setting* setting, Document* doc, QWidget* parent = nullptr);

protected:
    std::vector<QWidget*> makeRow(int row) override;
    void showRow(int row, const ValueList& entry) override;
};

class FillBox;

class FillSetControl : public ListSetControl {
    Q_OBJECT
public:
    FillSetControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    // Open the "More options" box of a row (as its button does).
    FillBox* openFillBox(int row);

protected:
    std::vector<QWidget*> makeRow(int row) override;
    void showRow(int row, const ValueList& entry) override;
};

// Popup with every extended-fill setting of one fill-set row. Edits go to a
// temporary group; the row is rebuilt from it after each one.
class FillBox : public QWidget {
    Q_OBJECT
public:
    FillBox(const ValueList& entry, Document* doc, QWidget* button);
    ~FillBox() override;
    Settings* group() const { return group_.get(); }
    // Store a value in the temporary group as an edit of its control does.
    void applyEdit(Setting* setting, const Value& value);
    // (style, colour, hide), or all ten fields for hatches or transparency.
    ValueList entry() const;

Q_SIGNALS:
    void entryChanged(const ValueList& entry);
    void closing();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    std::unique_ptr<Settings> group_;
    QMap<QString, QWidget*> rows_;
};

// One row per item: the item's editor, "+" and "-".
class RowEditorControl : public SettingControl {
    Q_OBJECT
public:
    int rowCount() const { return int(rows_.size()); }
    QWidget* rowEditor(int row) const { return rows_.at(size_t(row)).editor; }
    QPushButton* rowAdd(int row) const { return rows_.at(size_t(row)).add; }
    QPushButton* rowSub(int row) const { return rows_.at(size_t(row)).sub; }

protected:
    RowEditorControl(Setting* setting, Document* doc, QWidget* parent);
    void updateDisplay() override;
    virtual QWidget* makeEditor(int row) = 0;
    virtual void showItem(QWidget* editor, const QString& text) = 0;
    // Store the text of row's editor.
    void storeRow(int row, const QString& text);
    QStringList items() const;

private:
    struct Row {
        QWidget* holder;
        QWidget* editor;
        QPushButton* add;
        QPushButton* sub;
    };
    std::vector<Row> rows_;
    QVBoxLayout* rowsLayout_;
};

class StringsControl : public RowEditorControl {
    Q_OBJECT
public:
    StringsControl(Setting* setting, Document* doc, QWidget* parent = nullptr);

protected:
    QWidget* makeEditor(int row) override;
    void showItem(QWidget* editor, const QString& text) override;
};

class DatasetsControl : public RowEditorControl {
    Q_OBJECT
public:
    DatasetsControl(Setting* setting, Document* doc, QWidget* parent = nullptr);

protected:
    void updateDisplay() override;
    QWidget* makeEditor(int row) override;
    void showItem(QWidget* editor, const QString& text) override;

private:
    QStringList names_;
};

} // namespace qtwidgets
