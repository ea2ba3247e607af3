// The dialog that asks for a dataset or tools plugin's fields and runs it.
// Each field is a label and a control: plain Qt controls for text, choices
// and widgets, the setting editor controls for every field that owns a
// setting (attached to the document's root so that dataset, colour-map and
// font lists come from the document).
#pragma once

#include "scripting/pluginregistry.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Document;
class QComboBox;
class QGridLayout;
class QLabel;
class QTimer;

class PluginDialog : public QDialog {
    Q_OBJECT
public:
    // family is Dataset or Tools; currentwidget is the path of the widget
    // selected in the tree ("/" when none). Throws plugins::PluginError when
    // the plugin or one of its fields cannot be made.
    PluginDialog(Document* doc, plugins::Family family, const QString& plugin,
                 const QString& currentwidget, QWidget* parent = nullptr);
    ~PluginDialog() override;

    // The description as shown: text word-wrapped so that no line grows
    // beyond width characters; a word holding a newline starts the count
    // again after it.
    static QString wrapText(const QString& text, int width = 80);

    const plugins::PluginInfo& info() const { return info_; }
    // "currentwidget" and every field's value, in field order.
    ValueDict fieldValues() const;
    // Sets the controls of the fields named in values.
    void setFieldValues(const ValueDict& values);
    // What the status line says ("Done", "Created datasets: ..." or nothing).
    QString statusText() const;
    // The label and control of a field, or null.
    QWidget* control(const QString& field) const;
    QLabel* label(const QString& field) const;

    // Builds the value map and runs a new instance of the plugin as one
    // operation. False, after telling the user, when it failed.
    bool apply();
    // Rebuilds the controls with the defaults.
    void reset();

    // Runs a new instance of the plugin with the values as one operation
    // and returns what the status line says about it; on failure, tells
    // the user (through the reporter) and returns nothing. Dataset plugins
    // get the values without "currentwidget".
    static std::optional<QString> runPlugin(QWidget* parent, Document& doc, plugins::Family family,
                                            const QString& plugin, ValueDict values);

    // How failures reach the user; tests replace these.
    struct Reporter {
        // the plugin's own exception: a warning titled "Error in %s"
        std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
        // any other failure: the exception report (call inside a catch block)
        std::function<void(QWidget* parent)> exception;
    };
    static Reporter& reporter();

    // Lets the data editor and the dataset browser re-open the dialog of
    // the plugin that made a dataset, with the values it was made with.
    static void registerRecreate();

    struct Field;

private:
    void buildControls();
    void makeFieldControl(Field& f);
    void clearControls();
    void reattachSettings();
    void showStatus(const QString& text);

    Document* doc_;
    plugins::Family family_;
    plugins::PluginInfo info_;
    QString currentwidget_;
    std::vector<plugins::FieldRow> rows_;
    std::vector<std::unique_ptr<Field>> fields_;
    QWidget* fieldArea_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* statusTimer_ = nullptr;
};
