// Import through plugins: readers written in Python, listed in the plugin
// package's import registry, run through the import frame like every other
// reader. The plugin package is imported on first use, never at start-up.
//
// Everything here takes the interpreter lock itself and runs on the main
// thread.
#pragma once

#include "dataimport/importbase.h"
#include "utils/value.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The plugin's own exception (ImportPluginException), or an unknown plugin:
// a message for the user. A plugin's exception raised from a file error
// (`raise ImportPluginException(...) from err`) and the file errors a plugin
// lets through become ImportFileError instead, so that a document being
// loaded can offer another file.
class ImportPluginError : public ImportingError {
public:
    using ImportingError::ImportingError;
};

// Parameters of a plugin import: the common fields and `plugin`; every
// other keyword is a plugin parameter, kept as an extra field.
class ImportParamsPlugin : public ImportParamsBase {
public:
    explicit ImportParamsPlugin(const ValueDict& given = {}, const ValueDict& pluginpars = {});
    static const ImportFieldDefaults& fields();
    QString plugin() const { return text(QStringLiteral("plugin")); }
};

class OperationDataImportPlugin : public OperationDataImportBase {
public:
    // clipboardText: the text that "{clipboard}" stands for; without it the
    // application's clipboard is read.
    explicit OperationDataImportPlugin(const ImportParamsBase& params,
                                       std::optional<QString> clipboardText = std::nullopt);
    QString descr() const override;
    // Makes the plugin, fills in the defaults of the fields not given, and
    // turns what it returns into datasets and custom definitions.
    void doImport() override;

protected:
    std::shared_ptr<LinkedFile> makeLinkedFile() const override;

private:
    std::optional<QString> clipboardText_;
};

class LinkedFilePlugin : public LinkedFile {
public:
    using LinkedFile::LinkedFile;
    std::unique_ptr<OperationDataImportBase> createOperation() const override;
    QString commandName() const override { return QStringLiteral("ImportFilePlugin"); }
    QStringList positionalFields() const override {
        return {QStringLiteral("plugin"), QStringLiteral("filename")};
    }
};

// One input field of a plugin as the dialog shows it.
struct ImportPluginField {
    QString kind; // the field class, e.g. "FieldText", "FieldBool", "FieldCombo"
    QString name;
    QString descr;
    Value defaultValue;
    QStringList items; // FieldCombo
    bool editable = true;
    std::optional<double> minval, maxval;
    int row = 0; // fields of one row are shown side by side
};

struct ImportPluginInfo {
    QString name;
    QString author;
    QString description;
    QString promoteTab; // empty unless the plugin wants a tab of its own
    QStringList extensions;
    std::vector<ImportPluginField> fields;
};

namespace importplugins {

// The registered import plugins in registry order.
std::vector<ImportPluginInfo> plugins();

struct Preview {
    QString text;
    bool ok = false;
};
// The plugin's preview of a file (the plugin's exception gives its message
// and no import); fields not given take their defaults.
Preview preview(const QString& plugin, const QString& filename, const QString& encoding,
                const ValueDict& fields, const QString& clipboardText = QString());

// Registers "ImportFilePlugin" with the command interface.
void registerCommand();

} // namespace importplugins
