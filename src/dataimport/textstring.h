// Readers of data given as text: the values blocks that saved documents
// carry in "ImportString2D" and "ImportStringND" commands, and any text of
// the same forms. The text is given as UTF-8. They read the lines the way
// the text importers read files (items separated by white space, comments from "#",
// "!", "%" or ";" to the end of the line).
#pragma once

#include "dataimport/importerror.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class DatasetBase;

// Options of the 2D reader that the text can also switch on by key words.
struct Read2DOptions {
    std::optional<std::pair<double, double>> xrange, yrange;
    bool invertrows = false, invertcols = false, transpose = false;
};

// One 2D dataset per name from consecutive blocks of the text (separated
// by empty lines); key-word lines "xrange", "yrange", "xedge", "yedge",
// "xcent", "ycent", "invertrows", "invertcols" and "transpose" apply to
// their block. Rows are given from the top: the last row of a block is
// row 0.
NamedDatasets read2DString(const QStringList& names, const QByteArray& utf8,
                           const Read2DOptions& options = {});

// An N-dimensional array from rows of numbers, higher dimensions marked by
// runs of empty lines (k empty lines close k levels), or reshaped to the
// dimensions of a "shape" line or the given shape.
std::shared_ptr<DatasetBase> readNDString(const QByteArray& utf8,
                                          const std::optional<std::vector<std::size_t>>& shape,
                                          bool transpose = false);
