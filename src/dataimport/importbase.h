// The frame every import kind shares: a parameter record saying what to
// read and how to name the results, the undoable operation that reads into
// new datasets and stores them, and the linked-file record that lets the
// datasets be read again from their file (on reload and when a saved
// document is loaded).
#pragma once

#include "dataimport/importerror.h"
#include "document/evaluate.h"     // CustomList
#include "document/linkedfile.h"
#include "document/operation.h"
#include "utils/value.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

class DatasetBase;
namespace importbuffers {
class Block;
}

// Field names and their defaults, in the order of the kind's table.
using ImportFieldDefaults = std::vector<std::pair<QString, Value>>;

// A record of named fields with defaults. Each kind adds its own fields to
// the common ones; fields outside the table (a plugin's parameters) are
// carried as extras, which have no defaults.
class ImportParamsBase {
public:
    // Every field at its default, then the values given; a name that is not
    // a field fails with "Invalid parameter %s".
    ImportParamsBase(const ImportFieldDefaults& kindfields, const ValueDict& given = {},
                     const ValueDict& extras = {});
    virtual ~ImportParamsBase() = default;

    static const ImportFieldDefaults& commonFields();

    const Value& get(const QString& name) const; // field or extra; None when unknown
    void set(const QString& name, const Value& value);
    QString text(const QString& name) const;
    bool flag(const QString& name) const;
    int integer(const QString& name) const;

    QString filename() const { return text(QStringLiteral("filename")); }
    void setFilename(const QString& f) { set(QStringLiteral("filename"), Value(f)); }
    bool linked() const { return flag(QStringLiteral("linked")); }
    QString prefix() const { return text(QStringLiteral("prefix")); }
    QString suffix() const { return text(QStringLiteral("suffix")); }
    QStringList tags() const;

    // Output name (after prefix and suffix) to the name actually used; kept
    // apart from the other fields because renaming a linked dataset edits it.
    std::map<QString, QString> renames;

    const ImportFieldDefaults& defaults() const { return defaults_; }
    const std::map<QString, Value>& extras() const { return extras_; }

private:
    ImportFieldDefaults defaults_;
    std::map<QString, Value> values_;
    std::map<QString, Value> extras_;
};

// Text to import as UTF-8 bytes, held in one block.
class ImportText {
public:
    ImportText() = default;
    explicit ImportText(const QByteArray& utf8);
    // Takes a block holding size bytes.
    ImportText(importbuffers::Block&& block, std::size_t size);
    std::string_view view() const { return {data_, size_}; }
    char* data() { return data_; }
    void truncate(std::size_t size) { size_ = std::min(size, size_); }
    void dropFront(std::size_t n);

private:
    std::shared_ptr<char> block_;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The text of a file as UTF-8, read in the given encoding (a name of the
// language's codecs such as "utf_8" or "latin_1"); bytes that do not decode
// are dropped, and a byte-order mark. "{clipboard}" reads the clipboard
// instead. A file that cannot be opened or is not a regular file fails with
// ImportFileError, an unknown encoding with ImportingError.
ImportText readTextFile(const QString& filename, const QString& encoding);

// At most maxbytes bytes from the start of a file (or the clipboard's text),
// decoded as readTextFile does; truncated tells whether more follows. Only
// the head is read, however large the file.
ImportText readTextFileHead(const QString& filename, const QString& encoding,
                            std::size_t maxbytes, bool* truncated = nullptr);

// The text encodings offered to the user, by the names the importers take.
const QStringList& textEncodings();

// Drops the byte sequences of [p, p + n) that are not UTF-8, moving the
// rest together; returns the length left.
std::size_t keepValidUtf8(char* p, std::size_t n);

class OperationDataImportBase;

// The record kept with the datasets of one linked import.
class LinkedFile : public LinkedFileBase {
public:
    explicit LinkedFile(const ImportParamsBase& params) : params(params) {}

    QString filename() const override { return params.filename(); }
    void saveToFile(QTextStream& out, const QString& relpath = QString()) const override;
    ReloadResult reloadLinks(Document& doc) override;
    std::map<QString, QString>& renames() override { return params.renames; }

    // The operation that reads this record's file again.
    virtual std::unique_ptr<OperationDataImportBase> createOperation() const = 0;
    // The command line the record is saved as: the command, its positional
    // fields, and the keyword names written differently from the fields.
    virtual QString commandName() const = 0;
    virtual QStringList positionalFields() const = 0;
    virtual std::map<QString, QString> keywordNames() const { return {}; }

    ImportParamsBase params;
};

// (kind, name, value) of a custom definition an import brings along.
using ImportCustom = std::tuple<QString, QString, Value>;

class OperationDataImportBase : public Operation {
public:
    explicit OperationDataImportBase(const ImportParamsBase& params) : params(params) {}

    void do_(Document& doc) override;
    void undo(Document& doc) override;

    // Reads the data: fills outdatasets (and outinvalids, outcustoms where
    // the kind has them) without touching any document.
    virtual void doImport() = 0;
    // doImport, then tags and renames: the datasets under the names they
    // will be stored as, in the reader's order.
    void readDatasets();

    ImportParamsBase params;
    NamedDatasets outdatasets;
    QStringList outnames;
    ImportErrorCounts outinvalids;
    std::vector<ImportCustom> outcustoms;

protected:
    // A new record for this operation's datasets when the import is linked,
    // else null.
    virtual std::shared_ptr<LinkedFile> makeLinkedFile() const = 0;
    std::shared_ptr<LinkedFile> linkedFile() const {
        return params.linked() ? makeLinkedFile() : nullptr;
    }

private:
    std::vector<std::pair<QString, std::shared_ptr<DatasetBase>>> old_;
    bool customsChanged_ = false;
    std::map<QString, CustomList> oldcustoms_;
};

// Writes a command line of the document language: name(a, b, key=value).
QString importCommandLine(const QString& command, const ValueList& positional,
                          const std::vector<std::pair<QString, Value>>& keywords);
