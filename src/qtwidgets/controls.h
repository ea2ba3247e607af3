// The controls of the setting value types.
#pragma once

#include "qtwidgets/settingcontrol.h"

#include <QIcon>
#include <QPlainTextEdit>

class QLineEdit;
class QSpinBox;
class QSlider;
class QCheckBox;

namespace qtwidgets {

// A line edit; the text is read as the setting reads it when editing ends.
class EditControl : public SettingControl {
    Q_OBJECT
public:
    EditControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return edit_; }

protected:
    void updateDisplay() override;
    QLineEdit* edit_;
};

// A line edit with a ".." button opening a larger popup text box.
class StringControl : public EditControl {
    Q_OBJECT
public:
    StringControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    DotDotButton* button() const { return button_; }

private:
    DotDotButton* button_;
};

// Popup plain-text editor; emits the text without line breaks on closing.
class EditBox : public QPlainTextEdit {
    Q_OBJECT
public:
    EditBox(const QString& text, bool readonly, QWidget* button);

Q_SIGNALS:
    void closing(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QString original_;
};

class IntControl : public SettingControl {
    Q_OBJECT
public:
    IntControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    QSpinBox* spinBox() const { return spin_; }

protected:
    void updateDisplay() override;

private:
    QSpinBox* spin_;
};

class FloatSliderControl : public SettingControl {
    Q_OBJECT
public:
    FloatSliderControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    QSlider* slider() const { return slider_; }
    QLineEdit* lineEdit() const { return edit_; }

protected:
    void updateDisplay() override;

private:
    QSlider* slider_;
    QLineEdit* edit_;
};

// A check box; the switch form also shows and hides sibling settings.
class BoolControl : public SettingControl {
    Q_OBJECT
public:
    BoolControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    QCheckBox* checkBox() const { return check_; }

protected:
    void updateDisplay() override;
    void showEvent(QShowEvent* e) override;

private:
    void askShowHide();
    QCheckBox* check_;
};

// A combo box of choices, editable or not, with optional icons, tooltips and
// texts shown in place of the values. The switch form shows and hides
// sibling settings.
class ChoiceControl : public SettingControl {
    Q_OBJECT
public:
    ChoiceControl(Setting* setting, Document* doc, bool editable, const QStringList& vallist,
                  const QList<QIcon>& icons = {}, const QStringList& descriptions = {},
                  const QStringList& uilist = {}, QWidget* parent = nullptr);
    QComboBox* combo() const { return combo_; }
    // The value text for the combo's current text.
    QString currentValueText() const;

protected:
    void updateDisplay() override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    // Read the current text and emit it (or mark the error).
    virtual void commit();
    void askShowHide();

    QComboBox* combo_;
    QStringList vallist_, uilist_;
};

// Plain-text editor fitted to its content; read when it loses focus.
class MultiLineControl : public SettingControl {
    Q_OBJECT
public:
    MultiLineControl(Setting* setting, Document* doc, bool wordwrap, QWidget* parent = nullptr);
    QPlainTextEdit* textEdit() const { return edit_; }

protected:
    void updateDisplay() override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void fitHeight();
    QPlainTextEdit* edit_;
};

// Editable combo offering the current number in every unit.
class DistanceControl : public ChoiceControl {
    Q_OBJECT
public:
    DistanceControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    // The offers for a text: its number with each unit.
    static QStringList offers(const QString& text, bool physical, bool allowauto);

protected:
    void updateDisplay() override;
    void commit() override;

private:
    void rebuild();
    bool physical_, allowauto_;
};

// Editable combo of the document's datasets that fit the setting, with a
// button that opens a dataset browser.
class DatasetControl : public ChoiceControl {
    Q_OBJECT
public:
    DatasetControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    DotDotButton* button() const { return button_; }
    // Names of the document's datasets fitting the dimensions and type.
    static QStringList fittingNames(const Document* doc, const Value& dimensions,
                                    const QString& datatype);

protected:
    void updateDisplay() override;

private:
    void openBrowser();
    DotDotButton* button_;
    Value dimensions_;
    QString datatype_;
};

// Editable combo over the document's colours with a button opening the
// colour dialog.
class ColorControl : public ChoiceControl {
    Q_OBJECT
public:
    ColorControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }

protected:
    void updateDisplay() override;

private:
    void chooseColor();
    QPushButton* button_;
};

// Line edit with file-name completion and a button that browses for a file.
class FilenameControl : public EditControl {
    Q_OBJECT
public:
    FilenameControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    DotDotButton* button() const { return button_; }
    // Dialog title and filters for the setting's kind of file.
    static std::pair<QString, QStringList> dialogFilters(const Setting* setting);

private:
    DotDotButton* button_;
};

// Editable combo whose list is computed from the document and rebuilt on
// every change of it: widget names, axis names, font styles.
class ListedChoiceControl : public ChoiceControl {
    Q_OBJECT
public:
    using Lister = std::function<QStringList(const Setting*)>;
    ListedChoiceControl(Setting* setting, Document* doc, Lister lister,
                        QWidget* parent = nullptr);

protected:
    void updateDisplay() override;
    void commit() override;

private:
    Lister lister_;
};

// Font combo of the scalable fonts showing the value's family.
class FontFamilyControl : public SettingControl {
    Q_OBJECT
public:
    FontFamilyControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    QComboBox* combo() const { return combo_; }

protected:
    void updateDisplay() override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void commit();
    QComboBox* combo_;
};

// Editable combo of the document's colour maps with a preview of each.
class ColormapControl : public ListedChoiceControl {
    Q_OBJECT
public:
    ColormapControl(Setting* setting, Document* doc, QWidget* parent = nullptr);
    // 32 x 12 preview of a map of the document; transparent when unknown.
    static QIcon preview(Document* doc, const QString& name);

protected:
    void updateDisplay() override;
};

// Names of the candidate widgets of a widget-choice setting, sorted.
QStringList widgetChoiceNames(const Setting* setting);
// Names of the axes among the children of the owning widget and of its
// ancestors that fit the setting's direction, sorted, without repeats.
QStringList axisNames(const Setting* setting);
// "default" and the styles of the family named by the sibling setting.
QStringList fontStyleNames(const Setting* setting);

// Editable combo offering "Auto" that shows its number again in the new
// form (number or date) when the axis's mode changes.
class AxisBoundControl : public ChoiceControl {
    Q_OBJECT
public:
    AxisBoundControl(Setting* setting, Document* doc, QWidget* parent = nullptr);

private:
    SettingConnection modeConn_;
};

// An icon of the resource directory's icon folder by name: the name as it
// is when it has an extension, else the SVG, else the PNG; a null icon when
// there is none.
QIcon resourceIcon(const QString& name);

// Icons of the pickers.
QIcon fillStyleIcon(const QString& name);
QIcon extFillStyleIcon(const QString& name);
QIcon markerIcon(const QString& name);
QIcon arrowIcon(const QString& name);
QIcon lineStyleIcon(const QString& name);
QIcon errorStyleIcon(const QString& name);

} // namespace qtwidgets
