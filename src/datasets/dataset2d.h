// Two-dimensional grids: values in rows (along y, row 0 lowest) and columns
// (along x), with pixel coordinates given per axis as a range of equal
// pixels, as the edges of unequal pixels, or as pixel centres.
#pragma once

#include "datasets/datasetbase.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Dataset2DBase : public DatasetConcreteBase {
public:
    using Range = std::pair<double, double>;
    using ScaleFn = std::function<double(double)>;

    int dimensions() const override { return 2; }
    QString dstype() const override;

    NDArray data() const; // shape (rows, columns)
    std::size_t rows() const { return data().rows(); }
    std::size_t cols() const { return data().cols(); }
    // Exactly one description per axis is present.
    std::optional<Range> xrange() const;
    std::optional<Range> yrange() const;
    Column xedge() const;
    Column yedge() const;
    Column xcent() const;
    Column ycent() const;

    bool isLinearImage() const;
    // x and y pixel edges; the scale functions map coordinates to plotted
    // ones before edges are worked out from centres, so that the edges of
    // unequal pixels fall midway on screen.
    std::pair<std::vector<double>, std::vector<double>>
    getPixelEdges(const ScaleFn& scalefnx = {}, const ScaleFn& scalefny = {}) const;
    std::pair<std::vector<double>, std::vector<double>> getPixelCentres() const;
    // ((first x edge, last x edge), (first y edge, last y edge)); NaN for an
    // axis without edges.
    std::pair<Range, Range> getDataRanges() const;

    QString userSize() const override;
    QString description() const override;
    QString userPreview() const override;
    // One line per row, the highest y first.
    QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                          const QString& join = QStringLiteral("\t")) const override;
    std::shared_ptr<DatasetBase> returnCopy() const override;
    std::shared_ptr<DatasetBase> returnPlain() const override;

protected:
    Dataset2DBase() = default;
    struct Axis {
        std::optional<Range> range;
        Column edge, cent;
    };
    mutable NDArray data_;
    mutable Axis x_, y_;
};

class Dataset2D : public Dataset2DBase {
public:
    // Regular edges or centres are turned into a range; the description kept
    // is the range, else the edges, else the centres, else the pixel count
    // (0.0 to 1.0 without data). Data must have two dimensions (a single
    // number is a 1x1 grid).
    explicit Dataset2D(const NDArray& data = {}, std::optional<Range> xrange = std::nullopt,
                       std::optional<Range> yrange = std::nullopt, const NDArray& xedge = {},
                       const NDArray& yedge = {}, const NDArray& xcent = {},
                       const NDArray& ycent = {});

    bool editable() const override { return true; }
    // Writes one cell into a fresh copy of the grid, so arrays already handed
    // out keep their values; returns the old value.
    double setCell(std::size_t row, std::size_t col, double value);
    // Writes several cells (row, column, value) into one fresh copy of the
    // grid; returns their old values in the same order. Nothing changes
    // when a cell is out of range.
    struct Cell {
        std::size_t row, col;
        double value;
    };
    std::vector<double> setCells(const std::vector<Cell>& cells);

    void saveDataDumpToText(QTextStream& stream, const QString& name) const override;
    void saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const override;
};

// At least two values with every spacing within 1e-5 of the first spacing
// (relative), so only increasing sequences qualify.
bool isRegularGrid(const Column& values);
// Pixel edges around centres: one more than there are centres, midway
// between them and as far out at the ends.
std::vector<double> edgesFromCentres(const std::vector<double>& centres);
