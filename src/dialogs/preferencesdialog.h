// The modal Preferences dialog: shows the user's preferences in the controls
// of the form "preferences.ui" and, on OK, assigns them all to the store and
// writes it. Cancel leaves the store as it was.
#pragma once

#include <QColor>
#include <QDialog>
#include <QMap>

#include <functional>

class QCheckBox;
class QPushButton;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    // Chooses a file or (with an empty filter) a directory; empty when
    // cancelled. Tests replace it.
    std::function<QString(QWidget* parent, const QString& title, const QString& filter)> chooseFile;
    std::function<QColor(QWidget* parent, const QColor& initial)> chooseColor;

    // The colour row of an interface colour: its default check box and its
    // swatch button, and the colour chosen for it.
    QCheckBox* colorDefaultCheck(const QString& name) const;
    QPushButton* colorButton(const QString& name) const;
    void setChosenColor(const QString& name, const QColor& c);

public Q_SLOTS:
    void accept() override;
    void reject() override;

Q_SIGNALS:
    // The toolbar icon size shown; the window resizes its toolbars at once
    // (and back, when the dialog is cancelled).
    void toolbarSizeChanged(int size);

private:
    void setupView();
    void setupFiles();
    void setupColors();
    void setupPlugins();
    void setupExternal();
    void setupSecurity();
    void browseInto(const char* edit, const QString& title, const QString& filter);
    void writePreferences();
    void updateSwatch(const QString& name);

    QWidget* form_ = nullptr;
    int initialToolbarSize_ = 24;
    struct ColorRow {
        QCheckBox* useDefault = nullptr;
        QPushButton* button = nullptr;
        QColor color;
    };
    QMap<QString, ColorRow> colors_;
};
