// What every reader of data reports: the error for data that cannot be
// read, and the named datasets it made.
#pragma once

#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class DatasetBase;

// Data that cannot be read; the message is for the user.
class ImportingError : public std::invalid_argument {
public:
    explicit ImportingError(const QString& msg) : std::invalid_argument(msg.toStdString()) {}
};

using NamedDatasets = std::vector<std::pair<QString, std::shared_ptr<DatasetBase>>>;
