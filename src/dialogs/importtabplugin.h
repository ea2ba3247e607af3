// The import dialog's Plugins tab: a chooser of the registered import
// plugins with the chosen plugin's description and field controls, its
// preview of the file, and the import through the plugin import operation.
// A plugin that asks for promotion also gets a tab of its own, fixed to it.
#pragma once

#include "dialogs/importtab.h"
#include "scripting/importplugins.h"
#include "utils/value.h"

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;

ImportTab* makePluginImportTab(QWidget* parent);
// (title, factory) of a tab for each plugin that asks for one, in registry
// order; empty when the plugin package cannot be read.
std::vector<ImportTabEntry> promotedPluginImportTabs();

class ImportTabPlugin : public ImportTab {
    Q_OBJECT
public:
    // fixedPlugin: the plugin of a promoted tab (the chooser is hidden);
    // empty for the tab that offers every plugin.
    explicit ImportTabPlugin(const QString& fixedPlugin = QString(), QWidget* parent = nullptr);
    ~ImportTabPlugin() override;

    QString formName() const override { return QStringLiteral("import_plugins.ui"); }
    QStringList extensions() const override;
    void reset() override;
    bool doPreview(const QString& filename, const QString& encoding,
                   const QString& clipboardText) override;
    void doImport(const ImportRequest& request) override;
    bool isFiletypeSupported(const QString& ext) const override;
    void useFiletype(const QString& ext) override;

    // the plugin shown, and the values of its field controls
    QString currentPlugin() const;
    void selectPlugin(const QString& name);
    ValueDict fieldValues() const;
    // sets the control of a field (for a plugin dialog's stored values and tests)
    void setFieldValue(const QString& name, const Value& value);
    QString previewText() const;
    QString descriptionText() const;

protected:
    void loadUi() override;

private:
    struct Control;
    const std::vector<ImportPluginInfo>& infos() const;
    const ImportPluginInfo* info(const QString& name) const;
    void buildFields();

    QString fixed_;
    mutable std::optional<std::vector<ImportPluginInfo>> infos_;
    QComboBox* choice_ = nullptr;
    QLabel* description_ = nullptr;
    QWidget* fieldsframe_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    std::vector<Control> controls_;
};
