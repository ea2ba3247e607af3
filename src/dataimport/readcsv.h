// CSV import: delimiter-separated files as spreadsheets write them. Each
// column (or, on request, each row) becomes a dataset; names and types come
// from header cells anywhere in a column, error-bar columns from headers
// "+", "-" and "+-".
#pragma once

#include "dataimport/importbase.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// Splits CSV text in the manner of the language's csv module (quoted
// fields, doubled quotes, line breaks inside quotes, optional spaces after
// delimiters) and calls online(cells, line number, bytes read) for every
// record; a
// blank line is a record without cells. A field of more than 131072
// characters fails with "Error in line %i: field larger than field limit
// (131072)".
void splitCSV(
    std::string_view text, char delimiter, char quote, bool skipwhitespace,
    const std::function<void(const std::vector<std::string_view>&, int, std::size_t)>& online);

class ImportParamsCSV : public ImportParamsBase {
public:
    explicit ImportParamsCSV(const ValueDict& given = {});
    static const ImportFieldDefaults& fields();
};

class ReadCSV {
public:
    // Fails with "Invalid headermode" or "Invalid date regular expression".
    explicit ReadCSV(const ImportParamsBase& params);
    ~ReadCSV();
    // Reads the file (or params' text) named by the parameters.
    void readData();
    void readText(std::string_view text);
    // The datasets in name order, linked to linkedfile when given; returns
    // their sorted names.
    QStringList setData(NamedDatasets& out,
                        const std::shared_ptr<LinkedFileBase>& linkedfile = nullptr);

    static constexpr int fieldLimit = 131072;
    // Reading rows keeps every cell of the file until it is transposed.
    static constexpr std::size_t maxRowCells = std::size_t(1) << 24;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class OperationDataImportCSV : public OperationDataImportBase {
public:
    explicit OperationDataImportCSV(const ImportParamsBase& params);
    QString descr() const override;
    void doImport() override;

protected:
    std::shared_ptr<LinkedFile> makeLinkedFile() const override;
};

class LinkedFileCSV : public LinkedFile {
public:
    using LinkedFile::LinkedFile;
    std::unique_ptr<OperationDataImportBase> createOperation() const override;
    QString commandName() const override { return QStringLiteral("ImportFileCSV"); }
    QStringList positionalFields() const override { return {QStringLiteral("filename")}; }
    std::map<QString, QString> keywordNames() const override {
        return {{QStringLiteral("prefix"), QStringLiteral("dsprefix")},
                {QStringLiteral("suffix"), QStringLiteral("dssuffix")}};
    }
};
