// Gridded text: the 2D importer reads one or more matrices of numbers
// (images) with key-word lines for pixel coordinates and orientation; the
// N-D importer reads an array whose higher dimensions are marked by runs of
// empty lines. Both read plain text (items separated by white space,
// comments from "#", "!", "%" or ";") or CSV rows, from a file or a string,
// and restore the values blocks that saved documents carry.
#pragma once

#include "dataimport/importbase.h"

#include <QByteArray>

#include <optional>
#include <utility>
#include <vector>

// datasetnames, datastr, xrange, yrange, invertrows, invertcols,
// transpose, gridatedge, mode, csvdelimiter, csvtextdelimiter, csvlocale.
class ImportParams2D : public ImportParamsBase {
public:
    explicit ImportParams2D(const ValueDict& given = {});
    static const ImportFieldDefaults& fields();
};

// dataset, datastr, shape, transpose, mode, csvdelimiter,
// csvtextdelimiter, csvlocale.
class ImportParamsND : public ImportParamsBase {
public:
    explicit ImportParamsND(const ValueDict& given = {});
    static const ImportFieldDefaults& fields();
};

// Options of the 2D reader that the text can also switch on by key words.
struct Read2DOptions {
    std::optional<std::pair<double, double>> xrange, yrange;
    bool invertrows = false, invertcols = false, transpose = false, gridatedge = false;
};

// One 2D dataset per name from consecutive blocks of UTF-8 text
// (separated by empty lines). Rows are given from the top: the last row of
// a block is row 0.
NamedDatasets read2DText(const QStringList& names, const QByteArray& utf8,
                         const Read2DOptions& options = {});

// An N-dimensional array from rows of numbers, higher dimensions marked by
// runs of empty lines (k empty lines close k levels), or reshaped to the
// dimensions of a "shape" line or the given shape.
std::shared_ptr<DatasetBase> readNDText(const QByteArray& utf8,
                                        const std::optional<std::vector<std::size_t>>& shape,
                                        bool transpose = false);

class OperationDataImport2D : public OperationDataImportBase {
public:
    // text: UTF-8 to read instead of the parameters' file or string.
    explicit OperationDataImport2D(const ImportParamsBase& params,
                                   std::optional<QByteArray> text = std::nullopt);
    QString descr() const override;
    void doImport() override;

protected:
    std::shared_ptr<LinkedFile> makeLinkedFile() const override;

private:
    std::optional<QByteArray> text_;
};

class OperationDataImportND : public OperationDataImportBase {
public:
    explicit OperationDataImportND(const ImportParamsBase& params,
                                   std::optional<QByteArray> text = std::nullopt);
    QString descr() const override;
    void doImport() override;

protected:
    std::shared_ptr<LinkedFile> makeLinkedFile() const override;

private:
    std::optional<QByteArray> text_;
};

class LinkedFile2D : public LinkedFile {
public:
    using LinkedFile::LinkedFile;
    std::unique_ptr<OperationDataImportBase> createOperation() const override;
    QString commandName() const override { return QStringLiteral("ImportFile2D"); }
    QStringList positionalFields() const override {
        return {QStringLiteral("filename"), QStringLiteral("datasetnames")};
    }
};

class LinkedFileND : public LinkedFile {
public:
    using LinkedFile::LinkedFile;
    std::unique_ptr<OperationDataImportBase> createOperation() const override;
    QString commandName() const override { return QStringLiteral("ImportFileND"); }
    QStringList positionalFields() const override {
        return {QStringLiteral("filename"), QStringLiteral("dataset")};
    }
};
