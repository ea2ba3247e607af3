/*
 * Implements the 2D image dataset, placing its grid on each axis by one of three forms: a linear
 * range, explicit pixel edges, or pixel centres. The constructor runs settleAxis on each axis,
 * which turns regular edges or centres into a range and keeps at most one form. It then checks
 * lengths against the grid and supplies a default range where none was given. getPixelEdges and
 * getPixelCentres derive whichever form is asked for from the one stored. Saving writes an
 * ImportString2D block with one line per axis and the grid rows from last to first. setCell and
 * setCells edit a copy of the grid, swap it in, and return the old values.
 */
#include "datasets/dataset2d.h"

#include "datasets/dataset1d.h"
#include "datasets/datasetutils.h"
#include "utils/value.h"
#include "utils/translate.h"

#include <QTextStream>

#include <cmath>
#include <limits>

namespace {

constexpr const TrContext& tr = trctx::Datasets;

using Range = Dataset2DBase::Range;

// Both ends are exact, because the last point is set to b instead of being left to rounding. num 0
// gives an empty vector, and 1 gives just a. Example: linspace(0, 4, 3) is 0, 2, 4.
std::vector<double> linspace(double a, double b, std::size_t num) {
    std::vector<double> out(num);
    if (num == 1) {
        out[0] = a;
    } else if (num > 1) {
        const double step = (b - a) / double(num - 1);
        for (std::size_t i = 0; i < num; ++i)
            out[i] = a + double(i) * step;
        out[num - 1] = b;
    }
    return out;
}

std::vector<double> scaled(const Column& c, const Dataset2DBase::ScaleFn& fn) {
    std::vector<double> out(c.begin(), c.end());
    // A null fn leaves the values unchanged.
    if (fn)
        for (double& v : out)
            v = fn(v);
    return out;
}

std::vector<double> axisEdges(const std::optional<Range>& range, const Column& edge,
                              const Column& cent, std::size_t n, const Dataset2DBase::ScaleFn& fn) {
    // Order of preference: stored edges, then centres, then the range split into n pixels. The
    // last case reads range without a check, because the constructor sets a range when edges and
    // centres are both absent.
    if (edge)
        return scaled(edge, fn);
    if (cent)
        return edgesFromCentres(scaled(cent, fn));
    // The range is split evenly before scaling. Example: range 0..4 with n=2 gives 0, 2, 4, and
    // then fn is applied.
    std::vector<double> out = linspace(range->first, range->second, n + 1);
    if (fn)
        for (double& v : out)
            v = fn(v);
    return out;
}

std::vector<double> axisCentres(const std::optional<Range>& range, const Column& edge,
                                const Column& cent, std::size_t n) {
    if (cent)
        return cent.toVector();
    std::vector<double> out;
    if (edge) {
        // m edges give m-1 midpoints; an empty or single edge gives none.
        for (std::size_t i = 0; i + 1 < edge.size(); ++i)
            out.push_back(0.5 * (edge[i] + edge[i + 1]));
        return out;
    }
    for (std::size_t i = 0; i < n; ++i)
        out.push_back((double(i) + 0.5) * (range->second - range->first) / double(n) +
                      range->first);
    return out;
}

// The range of an axis given no coordinates: its pixel count `n`, or 0 to 1
// when no data was given at all.
Dataset2DBase::Range defaultRange(bool hasdata, std::size_t n) {
    return hasdata ? Range(0.0, double(n)) : Range(0.0, 1.0);
}

// The values separated by spaces, after an optional key word, in the
// shortest form that reads back the same numbers.
void writeRow(QTextStream& stream, const double* v, std::size_t n, const QString& key = {}) {
    QByteArray line = key.toLatin1();
    // The space after the key is added only when numbers follow it.
    if (!line.isEmpty() && n)
        line += ' ';
    appendShortestNumbers(line, v, n);
    line += '\n';
    stream << QLatin1String(line);
}

} // namespace

bool isRegularGrid(const Column& values) {
    if (values.size() < 2)
        return false;
    const double first = values[1] - values[0];
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double d = values[i] - values[i - 1];
        // Every step must match the first within a relative 1e-5. The negated test makes NaN fail.
        // With a zero or negative first step the bound is not positive, so decreasing or flat
        // coordinates are never regular.
        if (!(std::fabs(d - first) < first * 1e-5))
            return false;
    }
    return true;
}

std::vector<double> edgesFromCentres(const std::vector<double>& c) {
    const std::size_t k = c.size();
    if (k == 0)
        return {};
    // One centre c gives edges 0 and 2c, which puts c midway between them. A zero centre gives
    // 0..1 instead.
    if (k == 1)
        return c[0] != 0 ? std::vector<double>{0.0, 2 * c[0]} : std::vector<double>{0.0, 1.0};
    std::vector<double> out;
    out.reserve(k + 1);
    // The outer edges extend by half of the neighbouring step. Example: centres 1, 2, 4 give edges
    // 0.5, 1.5, 3, 5.
    out.push_back(c[0] - (c[1] - c[0]) / 2);
    for (std::size_t i = 0; i + 1 < k; ++i)
        out.push_back((c[i] + c[i + 1]) / 2);
    out.push_back(c[k - 1] + (c[k - 1] - c[k - 2]) / 2);
    return out;
}

// ---------------------------------------------------------------- Dataset2DBase

QString Dataset2DBase::dstype() const {
    return tr("2D");
}

NDArray Dataset2DBase::data() const {
    updateValues();
    return data_;
}

std::optional<Range> Dataset2DBase::xrange() const {
    updateValues();
    return x_.range;
}

std::optional<Range> Dataset2DBase::yrange() const {
    updateValues();
    return y_.range;
}

Column Dataset2DBase::xedge() const {
    updateValues();
    return x_.edge;
}

Column Dataset2DBase::yedge() const {
    updateValues();
    return y_.edge;
}

Column Dataset2DBase::xcent() const {
    updateValues();
    return x_.cent;
}

Column Dataset2DBase::ycent() const {
    updateValues();
    return y_.cent;
}

bool Dataset2DBase::isLinearImage() const {
    updateValues();
    // True only when both axes are described by ranges alone.
    return !x_.edge && !y_.edge && !x_.cent && !y_.cent;
}

std::pair<std::vector<double>, std::vector<double>>
Dataset2DBase::getPixelEdges(const ScaleFn& scalefnx, const ScaleFn& scalefny) const {
    updateValues();
    return {axisEdges(x_.range, x_.edge, x_.cent, data_.cols(), scalefnx),
            axisEdges(y_.range, y_.edge, y_.cent, data_.rows(), scalefny)};
}

std::pair<std::vector<double>, std::vector<double>> Dataset2DBase::getPixelCentres() const {
    updateValues();
    return {axisCentres(x_.range, x_.edge, x_.cent, data_.cols()),
            axisCentres(y_.range, y_.edge, y_.cent, data_.rows())};
}

std::pair<Range, Range> Dataset2DBase::getDataRanges() const {
    // Uses the first and last unscaled edge, so a decreasing axis gives first > second. An axis
    // with no edges reports NaN for both ends.
    const auto [ex, ey] = getPixelEdges();
    const auto ends = [](const std::vector<double>& e) {
        if (e.empty())
            return Range(std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::quiet_NaN());
        return Range(e.front(), e.back());
    };
    return {ends(ex), ends(ey)};
}

QString Dataset2DBase::userSize() const {
    return QStringLiteral("%1\u00d7%2").arg(rows()).arg(cols());
}

QString Dataset2DBase::description() const {
    const auto [xr, yr] = getDataRanges();
    const auto g = [](double v) { return formatNumberC("%.4g", v); };
    return tr("2D (%1\u00d7%2), numeric, x=%3->%4, y=%5->%6")
        .arg(QString::number(rows()), QString::number(cols()), g(xr.first), g(xr.second),
             g(yr.first), g(yr.second));
}

QString Dataset2DBase::userPreview() const {
    const NDArray d = data();
    return numericPreview(d.data(), d.size());
}

QString Dataset2DBase::datasetAsText(const QString& fmt, const QString& join) const {
    const NDArray d = data();
    QString out;
    // Rows are written from the last index down, so the first text line is the highest row.
    for (std::size_t r = d.rows(); r-- > 0;) {
        for (std::size_t c = 0; c < d.cols(); ++c) {
            if (c)
                out += join;
            out += formatNumberUser(fmt, d.at(r, c));
        }
        out += QLatin1Char('\n');
    }
    return out;
}

std::shared_ptr<DatasetBase> Dataset2DBase::returnCopy() const {
    updateValues();
    // The constructor runs settleAxis again, which leaves an axis that is already settled
    // unchanged.
    return std::make_shared<Dataset2D>(data_.copy(), x_.range, y_.range, x_.edge.copy(),
                                       y_.edge.copy(), x_.cent.copy(), y_.cent.copy());
}

std::shared_ptr<DatasetBase> Dataset2DBase::returnPlain() const {
    updateValues();
    return std::make_shared<Dataset2D>(data_, x_.range, y_.range, x_.edge, y_.edge, x_.cent,
                                       y_.cent);
}

// ---------------------------------------------------------------- Dataset2D

namespace {

void settleAxis(std::optional<Range>& range, Column& edge, Column& cent) {
    // A given range wins over edges and centres. A regular edge or centre column is replaced by
    // the range it spans; for example, centres 1, 2, 3 become 0.5..3.5. If both remain, edges win
    // over centres.
    if (edge && isRegularGrid(edge)) {
        if (!range)
            range = Range(edge[0], edge[edge.size() - 1]);
        edge = Column();
    }
    if (cent && isRegularGrid(cent)) {
        const double d = cent[1] - cent[0];
        if (!range)
            range = Range(cent[0] - d / 2, cent[cent.size() - 1] + d / 2);
        cent = Column();
    }
    if (range) {
        edge = Column();
        cent = Column();
    } else if (edge) {
        cent = Column();
    }
}

} // namespace

Dataset2D::Dataset2D(const NDArray& data, std::optional<Range> xrange, std::optional<Range> yrange,
                     const NDArray& xedge, const NDArray& yedge, const NDArray& xcent,
                     const NDArray& ycent) {
    // Records whether data was given at all. This decides the default range and whether lengths
    // are checked.
    const bool hasdata = !data.isNull();
    if (!hasdata)
        data_ = NDArray(Column(std::size_t(0)), {0, 0});
    else if (data.ndim() == 0)
        data_ = NDArray(data.values(), {1, 1});
    else if (data.ndim() == 2)
        data_ = data;
    else
        throw DatasetValueError(tr("Only %1-dimensional arrays or lists allowed").arg(2));

    x_ = Axis{xrange, toOneDimension(xedge), toOneDimension(xcent)};
    y_ = Axis{yrange, toOneDimension(yedge), toOneDimension(ycent)};
    settleAxis(x_.range, x_.edge, x_.cent);
    settleAxis(y_.range, y_.edge, y_.cent);

    // Coordinates of another length than the grid would make every plotter
    // index past the end of them.
    if (hasdata) {
        for (const auto& [axis, n] :
             {std::make_pair(&x_, data_.cols()), std::make_pair(&y_, data_.rows())}) {
            // Edges need one more value than pixels, and centres exactly as many. Example: a
            // 3-column grid needs 4 x edges or 3 x centres.
            if ((axis->edge && axis->edge.size() != n + 1) ||
                (axis->cent && axis->cent.size() != n))
                throw DatasetException(tr("Lengths of coordinate data do not match data"));
        }
    }
    // An axis with no form gets 0..pixel count, or 0..1 when no data was given.
    if (!x_.range && !x_.edge && !x_.cent)
        x_.range = defaultRange(hasdata, data_.cols());
    if (!y_.range && !y_.edge && !y_.cent)
        y_.range = defaultRange(hasdata, data_.rows());
}

void Dataset2D::saveDataDumpToText(QTextStream& stream, const QString& name) const {
    stream << "ImportString2D(" << Value(name).repr() << ", '''\n";
    for (const auto& [axis, letter] :
         {std::make_pair(&x_, QLatin1Char('x')), std::make_pair(&y_, QLatin1Char('y'))}) {
        // Each axis writes the single form it holds. The range branch relies on the constructor
        // having set a range when neither edges nor centres exist.
        if (axis->cent) {
            writeRow(stream, axis->cent.data(), axis->cent.size(), letter + QLatin1String("cent"));
        } else if (axis->edge) {
            writeRow(stream, axis->edge.data(), axis->edge.size(), letter + QLatin1String("edge"));
        } else {
            const double r[2] = {axis->range->first, axis->range->second};
            writeRow(stream, r, 2, letter + QLatin1String("range"));
        }
    }
    // Rows go from last to first, matching datasetAsText.
    for (std::size_t r = data_.rows(); r-- > 0;)
        writeRow(stream, data_.data() + r * data_.cols(), data_.cols());
    stream << "''')\n";
}

std::vector<double> Dataset2D::setCells(const std::vector<Cell>& cells) {
    if (data_.ndim() != 2) throw DatasetException(QStringLiteral("Cell out of range"));
    const std::size_t rows = data_.rows(), cols = data_.cols();
    // Every cell is checked before any is written, so a bad cell leaves the grid untouched.
    for (const Cell& c : cells)
        if (c.row >= rows || c.col >= cols)
            throw DatasetException(QStringLiteral("Cell out of range"));
    // The edits are made on a copy that replaces data_ only after all cells are written.
    NDArray copy = data_.copy();
    double* grid = const_cast<double*>(copy.data());
    std::vector<double> old;
    old.reserve(cells.size());
    for (const Cell& c : cells) {
        // Row-major indexing: with 3 columns, cell (1, 2) is element 5.
        double& cell = grid[c.row * cols + c.col];
        // Old values follow the order of cells. If a cell repeats, the second old value is the
        // first new value written to it.
        old.push_back(cell);
        cell = c.value;
    }
    data_ = copy;
    return old;
}

double Dataset2D::setCell(std::size_t row, std::size_t col, double value) {
    if (data_.ndim() != 2 || row >= data_.rows() || col >= data_.cols())
        throw DatasetException(QStringLiteral("Cell out of range"));
    // Same copy-then-assign step as setCells, for a single cell.
    NDArray copy = data_.copy();
    double* cell = const_cast<double*>(copy.data()) + row * data_.cols() + col;
    const double old = *cell;
    *cell = value;
    data_ = copy;
    return old;
}
