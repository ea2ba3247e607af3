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
    // "text", "datetime", "2d" or "1d", as GetDataType reports it.
    virtual QString dataTypeName() const { return QStringLiteral("1d"); }

    Document* document = nullptr;
    std::shared_ptr<LinkedFileBase> linked;
    QSet<QString> tags;
};
