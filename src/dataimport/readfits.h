// FITS import: images and columns of binary and ASCII tables, selected by
// HDU name and column, with options from "ORLIX" header cards and image
// coordinates from the WCS keywords.
#pragma once

#include "dataimport/importbase.h"
#include "dataimport/importitems.h"

// items, namemap, slices, twodranges, twod_as_oned, wcsmodes.
class ImportParamsFITS : public ImportParamsBase {
public:
    explicit ImportParamsFITS(const ValueDict& given = {});
    static const ImportFieldDefaults& fields();
};

// The import name of every HDU of the file, in file order: "hdu" + number
// for an unnamed one ("~" added while taken), else the lower-case EXTNAME
// with EXTVER appended when given, and 2, 3, ... while taken. Fails as
// readFITSItems does.
QStringList fitsHduNames(const QString& filename);

// A table column format (TFORM): repeat count and type letter.
struct FitsColumnFormat {
    bool valid = false;
    bool text = false;
    int count = 1;
    char code = 0;
};
FitsColumnFormat classifyFitsFormat(const QString& tform);

// The items the parameters select. Fails with ImportFileError when the file
// cannot be opened, with ImportingError when it is not FITS or is damaged,
// names an unknown HDU ("Cannot find HDU '%s' in FITS file") or has too many
// parts ("Too many parts in FITS dataset name").
std::vector<ImportItem> readFITSItems(const ImportParamsBase& params);

class OperationDataImportFITS : public OperationDataImportBase {
public:
    explicit OperationDataImportFITS(const ImportParamsBase& params);
    QString descr() const override;
    void doImport() override;

protected:
    std::shared_ptr<LinkedFile> makeLinkedFile() const override;
};

class LinkedFileFITS : public LinkedFile {
public:
    using LinkedFile::LinkedFile;
    std::unique_ptr<OperationDataImportBase> createOperation() const override;
    QString commandName() const override { return QStringLiteral("ImportFileFITS"); }
    QStringList positionalFields() const override {
        return {QStringLiteral("filename"), QStringLiteral("items")};
    }
};
