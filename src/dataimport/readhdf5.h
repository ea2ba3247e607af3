// HDF5 import: datasets, groups of them and columns of compound datasets,
// selected by path, with the per-dataset attributes that the program's own
// HDF5 documents carry (name, slice, 2D coordinates, dates).
#pragma once

#include "dataimport/importbase.h"
#include "dataimport/importitems.h"

// items, namemap, slices, twodranges, twod_as_oned, convert_datetime.
class ImportParamsHDF5 : public ImportParamsBase {
public:
    explicit ImportParamsHDF5(const ValueDict& given = {});
    static const ImportFieldDefaults& fields();
};

// The items of the file that the parameters select, named, with their
// options. Fails with ImportFileError when the file cannot be opened and
// with ImportingError when it is not HDF5, is damaged or names a path
// that it does not hold.
//
// Links into other files are followed to regular files beside the linking
// file or under absolute names; datasets whose raw data is stored in other
// files and virtual datasets are skipped.
// Runs in this process; the import operation runs it in a child
// (readItemsApart).
std::vector<ImportItem> readHDF5Items(const ImportParamsBase& params);

class OperationDataImportHDF5 : public OperationDataImportBase {
public:
    explicit OperationDataImportHDF5(const ImportParamsBase& params);
    QString descr() const override;
    void doImport() override;

protected:
    std::shared_ptr<LinkedFile> makeLinkedFile() const override;
};

class LinkedFileHDF5 : public LinkedFile {
public:
    using LinkedFile::LinkedFile;
    std::unique_ptr<OperationDataImportBase> createOperation() const override;
    QString commandName() const override { return QStringLiteral("ImportFileHDF5"); }
    QStringList positionalFields() const override {
        return {QStringLiteral("filename"), QStringLiteral("items")};
    }
};
