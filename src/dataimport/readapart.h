// Running a reader of binary files in a child process. The HDF5 and FITS
// libraries parse what a file declares with little checking, and a damaged
// or hostile file can crash them; in a child of its own the crash becomes
// an import error and the program and its document are untouched.
#pragma once

#include "dataimport/importitems.h"

#include <functional>
#include <optional>

// Runs read() in a forked child and returns its items, their arrays handed
// over without a copy through shared memory. ImportingError and
// ImportFileError thrown by read() reach the caller with their messages;
// a child that dies fails with "Could not read %1 file '%2': the file is
// damaged". Where no child can be made, read() runs in this process.
// A child still running after allowedSeconds (by default two minutes and
// more for larger files) is stopped and the read fails.
std::vector<ImportItem> readItemsApart(const std::function<std::vector<ImportItem>()>& read,
                                       const QString& format, const QString& filename,
                                       std::optional<double> allowedSeconds = std::nullopt);
