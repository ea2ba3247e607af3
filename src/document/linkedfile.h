// Linked files: datasets that remember the import that made them, so that
// they can be read again from their file and are saved as that import
// command rather than as values. The records themselves are built by the
// import kinds (dataimport/); the document only needs to save and reload
// them through this interface.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class Document;
class QTextStream;

// Dataset name to number of values that could not be read.
using ImportErrorCounts = std::map<QString, int>;

struct ReloadResult {
    QStringList names; // sorted names read
    ImportErrorCounts errors;
};

class LinkedFileBase : public std::enable_shared_from_this<LinkedFileBase> {
public:
    virtual ~LinkedFileBase() = default;
    // The file the datasets were read from.
    virtual QString filename() const = 0;
    // Writes the import command that reads the file again, its file name
    // made relative to the directory relpath when that is given.
    virtual void saveToFile(QTextStream& out, const QString& relpath = QString()) const = 0;
    // Reads the file again and replaces the datasets linked to this record.
    // A failure is logged to the document, which is then left unchanged,
    // and every dataset of this record counts one error.
    virtual ReloadResult reloadLinks(Document& doc) = 0;
    // The map from a name in the file to the name used in the document,
    // kept in step when a linked dataset is renamed.
    virtual std::map<QString, QString>& renames() = 0;
};

// filename relative to the directory dir (both made absolute): ".." for
// every directory of dir below the part they share, then the rest of
// filename. Kept absolute when their first components differ.
QString relativeFilename(const QString& filename, const QString& dir);

// The distinct records of all linked datasets in name order, limited to
// those whose file name is in filenames when it is given.
std::vector<std::shared_ptr<LinkedFileBase>>
getLinkedFiles(const Document& doc, const std::optional<QSet<QString>>& filenames = std::nullopt);

// Reloads every linked record (or those of the given files) with updates
// suspended, and marks the document modified. Not an undoable operation.
ReloadResult reloadLinkedDatasets(Document& doc,
                                  const std::optional<QSet<QString>>& filenames = std::nullopt);

// The import line of each record once, in the name order of its datasets;
// the lines written before any dataset of a saved document.
void saveLinkedFilesToText(const Document& doc, QTextStream& out, const QString& relpath);
