// The contents of a self-describing binary file (HDF5, FITS) as the import
// dialogs show them: groups, datasets, columns and HDUs with their element
// kind and shape. Listed in a child process like the imports themselves,
// since a hostile file can crash or hang the libraries while it is walked.
#pragma once

#include "dataimport/importitems.h"

#include <QString>

#include <vector>

struct ContentsNode {
    enum class Kind { Group, Dataset, Column };
    enum class Type { None, Numeric, Text, Unsupported };

    QString path; // "/group/dataset", "/dataset/column", "/hduname", "/hduname/column"
    Kind kind = Kind::Dataset;
    Type type = Type::None; // None for groups, compound datasets and tables
    std::vector<qint64> shape;
    QString storedName; // the name the file asks for (orx_name, an ORLIX card)

    QString name() const { return path.section(QLatin1Char('/'), -1); }
    QString parentPath() const;
};

// Nodes in walk order, every parent before its children.
struct FileContents {
    std::vector<ContentsNode> nodes;
    bool truncated = false; // more than the limit were found
};

// A listing reads the structure only, and runs while the user waits: a
// file that keeps the child busy longer than this is given up.
constexpr double kListingSeconds = 20;

// Both fail as the imports do (ImportFileError, ImportingError).
FileContents listHDF5Contents(const QString& filename, std::size_t limit);
FileContents listFITSContents(const QString& filename, std::size_t limit);

// The nodes as the child process hands items over, and back.
ImportItem contentsNodeToItem(const ContentsNode& node);
ContentsNode contentsNodeFromItem(const ImportItem& item);
// The first limit nodes of the child's answer, truncated when there were more.
FileContents contentsFromItems(const std::vector<ImportItem>& items, std::size_t limit);
