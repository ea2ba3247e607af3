// Tools plugins: bulk changes that a plugin makes to a document through the
// command interface. Everything one run changes is one undoable step.
#pragma once

#include "document/operation.h"
#include "utils/value.h"

#include <QString>

#include <stdexcept>

class Document;

// The plugin raised its family's exception; the message is the plugin's own.
class ToolsPluginError : public std::runtime_error {
public:
    explicit ToolsPluginError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Runs the named tools plugin with the field values (and "currentwidget").
// Every operation the plugin applies is collected into this one; a plugin
// that fails leaves the document as it was. A redo repeats the collected
// operations without running the plugin again.
class OperationToolsPlugin : public OperationMultiple {
public:
    OperationToolsPlugin(const QString& plugin, const ValueDict& fields);
    void do_(Document& doc) override;

private:
    QString plugin_;
    ValueDict fields_;
    bool ran_ = false;
};

// Applies the plugin as one undoable operation. Throws ToolsPluginError for
// the plugin's own exception, plugins::PluginError for an unknown plugin,
// and any other error of the plugin as it came.
void applyToolsPlugin(Document& doc, const QString& plugin, const ValueDict& fields);
