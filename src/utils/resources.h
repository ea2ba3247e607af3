// Where the program's resources live, and its version.
#pragma once

#include <QString>
#include <QVector>

#include <stdexcept>

class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ORLIX_RESOURCE_DIR, else the executable's directory (or its "resources"
// sub-directory where that exists).
QString resourceDirectory();
QString examplesDirectory();
// Path of a file in the resource directory's "icons" or "ui" folder.
QString iconPath(const QString& name);
QString uiFormPath(const QString& name);

// First line of VERSION, read once; throws ResourceError when unreadable.
QString version();
// "2.1.1" -> (2, 1, 1); non-numeric parts count as 0.
QVector<int> versionToTuple(const QString& text);
// Compare dotted versions as tuples.
bool versionLess(const QString& a, const QString& b);
