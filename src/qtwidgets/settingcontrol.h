// Editor controls for settings: the common behaviour of every control, the
// small shared buttons, and the factory that picks the control for a
// setting's type.
#pragma once

#include "setting/setting.h"

#include <QComboBox>
#include <QPushButton>
#include <QWidget>

class Document;
class QHBoxLayout;

namespace qtwidgets {

// The control of one setting. It shows the setting's value, follows every
// change of it (undo, commands, other views), and reports what the user
// chose through sigSettingChanged; it never sets the setting itself.
class SettingControl : public QWidget {
    Q_OBJECT
public:
    SettingControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    ~SettingControl() override;

    Setting* setting() const { return setting_; }
    Document* document() const { return doc_; }
    // The widget the user types into or picks from; it carries the error
    // colour.
    QWidget* editor() const { return editor_; }
    bool inError() const { return error_; }
    bool readOnly() const { return setting_->readonly; }

    // Show the setting's current value without emitting anything.
    void refresh();

Q_SIGNALS:
    void sigSettingChanged(QWidget* control, Setting* setting, const Value& value);
    // Switch controls ask the property list to show and hide sibling
    // settings by name.
    void sigShowHide(const QStringList& show, const QStringList& hide);

protected:
    // Put the setting's value on display; signals of the inner widgets are
    // ignored meanwhile.
    virtual void updateDisplay() = 0;
    // Read text as the setting would; emit the value or mark the error.
    bool checkAndEmit(const QString& text);
    // Emit a value the user chose, unless refreshing or unchanged.
    void emitValue(const Value& v);
    void setError(bool error);
    void setEditor(QWidget* w);
    void addWidget(QWidget* w);
    bool refreshing() const { return refreshing_; }

    QHBoxLayout* layout_;

private:
    Setting* setting_;
    Document* doc_;
    QWidget* editor_ = nullptr;
    SettingConnection conn_;
    bool refreshing_ = false;
    bool error_ = false;
};

// Flat ".." button, checkable unless asked otherwise, at most 16 x 16.
class DotDotButton : public QPushButton {
    Q_OBJECT
public:
    explicit DotDotButton(const QString& tooltip = QString(), bool checkable = true,
                          QWidget* parent = nullptr);
};

// Flat "+" button of row editors.
class AddButton : public QPushButton {
    Q_OBJECT
public:
    explicit AddButton(QWidget* parent = nullptr);
};

// Flat "-" button of row editors.
class SubButton : public QPushButton {
    Q_OBJECT
public:
    explicit SubButton(QWidget* parent = nullptr);
};

// Replace the items of a combo by items (plus its current text when that is
// not among them), inserting and removing only where they differ, and keep
// the current text selected.
void populateCombo(QComboBox* combo, const QStringList& items);

// The style sheet that marks refused text: the interface error colour.
QString errorStyleSheet();

// Where a popup of the given size goes beside a button: below-right when
// there is room, otherwise above and/or to the left.
QPoint popupPosition(const QWidget* button, const QSize& popupsize);

// The control for a setting, chosen by its type. doc may be null for
// settings outside a document (lists of datasets and colours are then empty).
SettingControl* makeSettingControl(Setting* setting, Document* doc, QWidget* parent = nullptr);

// Apply the changes a control reports to the document as undoable
// operations (what the property list does with its controls).
void applyChangesToDocument(SettingControl* control, Document* doc);

} // namespace qtwidgets
