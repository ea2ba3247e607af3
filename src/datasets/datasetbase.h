// DatasetBase: what every dataset kind shares: its document, tags and the
// record of the file it was imported from.
#pragma once

#include <QSet>
#include <QString>

#include <memory>

class Document;
class LinkedFileBase;

class DatasetBase {
public:
    virtual ~DatasetBase() = default;

    Document* document = nullptr;
    std::shared_ptr<LinkedFileBase> linked;
    QSet<QString> tags;
};
