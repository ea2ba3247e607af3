// The HDF5 document (format 1): the document script, the values of every
// dataset that holds its own, and the tags, in one container that other
// HDF5 tools can read:
//
//   /Orlix                      attributes orx_version, orx_saved_at, orx_format
//   /Orlix/Data/<name>          one member per dataset (escaped name)
//   /Orlix/Document/document    the script as UTF-8 text
//   /Orlix/Document/Tags/<tag>  the names of the datasets carrying the tag
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class DatasetBase;
class Document;

constexpr int kHDF5DocumentFormat = 1;

// Writes the container for doc with its script to filename, replacing any
// file there only once the container is complete; throws SaveError.
void writeHDF5Document(const Document& doc, const QString& filename, const QString& script);

struct HDF5DocumentContents {
    QString script;
    std::vector<std::pair<QString, std::shared_ptr<DatasetBase>>> datasets;
    std::map<QString, QStringList> tags; // tag to dataset names
};

// Reads a container written by writeHDF5Document. Anything that is not one
// (not HDF5, another program's file, missing or malformed members, sizes
// beyond what the file can hold) fails with a LoadError; a format newer than
// this program's fails with the version message.
HDF5DocumentContents readHDF5Document(const QString& filename);
