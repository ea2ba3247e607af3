// The standard text importer: columns of values separated by white space,
// described by a descriptor such as "x y+- label(text)" that says which
// columns become which datasets, with which type and error columns. The
// line tokenizer (Stream) is shared with the 2D and N-D text importers.
#pragma once

#include "dataimport/importbase.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// One item of a line, as UTF-8 bytes of the text being read.
using StreamItem = std::string_view;

// The items of logical lines of UTF-8 text: backtick names, quoted strings,
// and runs of characters that are neither white space nor comment
// characters; comments run from "#", "!", "%" or ";" to the end of the
// line, and a line ending in a lone backslash continues on the next.
class Stream {
public:
    // The text must outlive the stream.
    Stream(const char* begin, const char* end) : begin_(begin), next_(begin), end_(end) {}
    explicit Stream(std::string_view text) : Stream(text.data(), text.data() + text.size()) {}

    // Moves to the next logical line; false at the end of the input.
    bool newLine();
    // The next item of the line, or nothing when the line is used up.
    std::optional<StreamItem> nextColumn();
    std::vector<StreamItem> allColumns();
    // The first character of what is left of the line after white space,
    // or 0 at its end; nothing is consumed.
    char peekChar();
    // The next item as a number (parseImportNumber): 0 when the line is used
    // up, 1 with v set, 2 when the item is not a number (v is then NaN).
    int nextNumber(double& v);
    void flushLine() { p_ = lineEnd_ = nullptr; }
    // Bytes of the input up to the end of the current line.
    std::size_t consumed() const { return std::size_t(next_ - begin_); }
    std::size_t total() const { return std::size_t(end_ - begin_); }

private:
    const char* p_ = nullptr;       // scan position in the current line
    const char* lineEnd_ = nullptr; // end of the current physical line
    const char* begin_;
    const char* next_; // start of the next physical line
    const char* end_;
    bool nextPhysical();
};

// A decimal number as the importers read it, exactly as the document
// language's float() reads it: optional sign, digits with an optional point
// and exponent, or inf, infinity and nan in any case.
bool parseImportNumber(std::string_view text, double& out);

enum class ImportType { Unknown, Float, String, Date };

// One column group of a descriptor.
struct DescriptorPart {
    enum Role : unsigned char { Data, SymErr, PosErr, NegErr, Ignore };
    QString name;
    ImportType datatype = ImportType::Unknown;
    bool typegiven = false; // the descriptor named the type
    std::vector<Role> columns;
    bool hasrange = false;
    long long first = 0, last = 0;
    int errorcount = 0;
};

// The parts of a descriptor; never fails (what is not recognised is a name).
std::vector<DescriptorPart> parseDescriptor(const QString& descriptor);

class SimpleRead {
public:
    explicit SimpleRead(const QString& descriptor);
    ~SimpleRead();

    void clearState();
    // Reads every line of the stream. Fails with ImportingError when the
    // text asks for more datasets than any import may make.
    void readData(Stream& stream, bool useblocks = false, bool ignoretext = false);
    // The datasets read, as (name, dataset) in descriptor order, linked to
    // linkedfile when it is given.
    void setOutput(NamedDatasets& out, const std::shared_ptr<LinkedFileBase>& linkedfile = nullptr,
                   const QString& prefix = QString(), const QString& suffix = QString()) const;
    // Part base name to the number of values that were not numbers (parts
    // without errors are left out).
    ImportErrorCounts getInvalidConversions() const;
    // Dataset name to number of data values read so far.
    std::map<QString, int> getDatasetCounts() const;

    std::optional<std::size_t> tail;

    // No import makes more datasets than this: a file of a million columns
    // is far more likely a mistake (or hostile) than data.
    static constexpr std::size_t maxDatasets = 100000;

private:
    void reserveFor(const Stream& stream, std::size_t lines);
    struct Private;
    std::unique_ptr<Private> d;
};

// Descriptor import parameters: descriptor, useblocks, datastr, ignoretext.
class ImportParamsSimple : public ImportParamsBase {
public:
    explicit ImportParamsSimple(const ValueDict& given = {});
    static const ImportFieldDefaults& fields();
};

class OperationDataImport : public OperationDataImportBase {
public:
    explicit OperationDataImport(const ImportParamsBase& params);
    QString descr() const override;
    void doImport() override;

protected:
    std::shared_ptr<LinkedFile> makeLinkedFile() const override;
};

class LinkedFileSimple : public LinkedFile {
public:
    using LinkedFile::LinkedFile;
    std::unique_ptr<OperationDataImportBase> createOperation() const override;
    QString commandName() const override { return QStringLiteral("ImportFile"); }
    QStringList positionalFields() const override {
        return {QStringLiteral("filename"), QStringLiteral("descriptor")};
    }
};
