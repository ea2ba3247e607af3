// Dataset plugins: Python classes that make new datasets from existing ones.
// The datasets a plugin makes recompute from their inputs whenever the
// document changes, and are saved as the plugin call that made them.
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

#include "utils/value.h"

class Document;

// A dataset plugin refused its fields or inputs; what() is the plugin's own
// message for the user.
class DatasetPluginError : public std::runtime_error
{
public:
    explicit DatasetPluginError(const QString& message)
        : std::runtime_error(message.toStdString())
    {}
    QString message() const { return QString::fromStdString(what()); }
};

// Applies the plugin as one undoable operation; returns the names of the datasets made.
// Throws DatasetPluginError (message for the user) for the plugin's own exception, and
// std::exception for anything else.
QStringList applyDatasetPlugin(Document& doc, const QString& plugin, const ValueDict& fields);
