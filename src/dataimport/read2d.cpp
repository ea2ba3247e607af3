/*
 * Reads numeric text into 2D and n-dimensional datasets. Lines arrive as items from a LineSource,
 * either split by the text stream or parsed up front as CSV rows with locale-aware number
 * conversion. For 2D, readBlock reads one block per dataset name, including keyword lines such as
 * xrange, xedge and gridatedge. make2D then checks the block, orients it and builds a Dataset2D.
 * For n-D, readND collects rows and counts the empty lines between them, which gives the
 * dimensions unless a shape is stated. The operations turn parameters into options, open the
 * source with openSource, add prefix and suffix to the names, and link the results to a linked
 * file whose createOperation rebuilds the import from the same parameters.
 */
#include "dataimport/read2d.h"

#include "dataimport/readcsv.h"
#include "dataimport/simpleread.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "utils/translate.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

constexpr const TrContext& tr = trctx::Import;
// Arrays of more dimensions are refused: each level of empty lines adds one.
constexpr std::size_t kMaxDimensions = 32;

using Items = std::vector<std::string_view>;

QString itemText(std::string_view it) {
    return QString::fromUtf8(it.data(), int(it.size()));
}

// The logical lines of the input as items: the text stream's, or the CSV
// rows' cells without their leading empty cells. An empty line has no
// items.
class LineSource {
public:
    // text_ is declared before stream_, so it is initialised first; stream_ then views the text
    // this object owns.
    explicit LineSource(ImportText text) : text_(std::move(text)), stream_(text_.view()) {}
    // The whole CSV input is split here, eagerly, into owned strings in rows_. The cells splitCSV
    // passes are only views, so they are copied before being kept.
    LineSource(ImportText text, const ImportParamsBase& params) : text_(std::move(text)) {
        const QString delim = params.text(QStringLiteral("csvdelimiter"));
        const QString quote = params.text(QStringLiteral("csvtextdelimiter"));
        const QString locname = params.text(QStringLiteral("csvlocale"));
        // Conversion runs only for locales other than en_US. In those, any cell the locale reads
        // as a number is rewritten in C notation, so parseImportNumber reads it later. For
        // example, under a German locale the cell "1,5" becomes "1.5000000000000000e+00".
        const bool convert = locname != QLatin1String("en_US");
        const QLocale locale(locname);
        // Only the first character of the delimiter and quote parameters is used; an empty
        // parameter falls back to ',' and '"'.
        splitCSV(text_.view(), delim.isEmpty() ? ',' : char(delim.at(0).toLatin1()),
                 quote.isEmpty() ? '"' : char(quote.at(0).toLatin1()), false,
                 [&](const std::vector<std::string_view>& cells, int, std::size_t) {
                     std::vector<std::string> row;
                     std::size_t first = 0;
                     // Dropping leading empty cells means a row of only empty cells becomes an
                     // empty line, which ends a 2D block or counts as a gap in n-D data.
                     while (first < cells.size() && cells[first].empty())
                         ++first;
                     for (std::size_t i = first; i < cells.size(); ++i) {
                         std::string cell(cells[i]);
                         if (convert) {
                             bool ok = false;
                             const double v = locale.toDouble(itemText(cells[i]).trimmed(), &ok);
                             if (ok) {
                                 // every digit kept: the number must read back the same
                                 char buf[40];
                                 std::snprintf(buf, sizeof buf, "%.16e", v);
                                 cell = buf;
                             }
                         }
                         row.push_back(std::move(cell));
                     }
                     rows_.push_back(std::move(row));
                 });
        // Set after splitting, so next() serves rows_ from now on; stream_ keeps its empty default
        // view.
        csv_ = true;
    }

    // Fills items with the next line's cells and returns false at the end of the input. In CSV
    // mode the items view strings in rows_, which do not change after construction.
    bool next(Items& items) {
        items.clear();
        if (csv_) {
            if (row_ >= rows_.size()) return false;
            for (const std::string& c : rows_[row_])
                items.push_back(c);
            ++row_;
            return true;
        }
        if (!stream_.newLine()) return false;
        items = stream_.allColumns();
        return true;
    }

private:
    ImportText text_;
    Stream stream_{std::string_view()};
    bool csv_ = false;
    std::vector<std::vector<std::string>> rows_;
    std::size_t row_ = 0;
};

bool number(std::string_view it, double& v) {
    return parseImportNumber(it, v);
}

// Strict test: equal neighbours break both directions. Lists of zero or one value count as
// ascending (true, decreasing false). For example, [3, 2, 1] gives true with decreasing set; [1,
// 1] gives false.
bool monotonic(const std::vector<double>& v, bool& decreasing) {
    bool inc = true, dec = true;
    for (std::size_t i = 1; i < v.size(); ++i) {
        inc = inc && v[i] > v[i - 1];
        dec = dec && v[i] < v[i - 1];
    }
    decreasing = dec && !inc;
    return inc || dec;
}

// Converts items from index from onward. The error names the keyword (what), not the bad item,
// unlike rowOf.
std::vector<double> numbersOf(const Items& items, std::size_t from, const QString& what) {
    std::vector<double> out;
    for (std::size_t i = from; i < items.size(); ++i) {
        double v;
        if (!number(items[i], v))
            throw ImportingError(tr("%1 is not a list of numerical values").arg(what));
        out.push_back(v);
    }
    return out;
}

std::vector<double> rowOf(const Items& items, std::size_t from) {
    std::vector<double> row;
    row.reserve(items.size());
    for (std::size_t i = from; i < items.size(); ++i) {
        double v;
        if (!number(items[i], v))
            throw ImportingError(tr("Could not interpret number '%1'").arg(itemText(items[i])));
        row.push_back(v);
    }
    return row;
}

// Axis 0 is x (columns), 1 is y (rows).
struct Block2D {
    // Rows in file order until make2D reverses them; each row holds one value per column.
    std::vector<std::vector<double>> rows;
    // Indexed by axis, as are edge and cent below; an empty range means none was given.
    std::optional<std::pair<double, double>> range[2];
    std::optional<std::vector<double>> edge[2], cent[2];
    bool invertrows = false, invertcols = false, transpose = false, gridatedge = false;
    bool gridSeen = false;    // the first line of a gridatedge block was read
    bool coordsGiven = false; // by xedge, yedge, xcent or ycent lines
};

// Axis 0 reverses the order within each row (the columns); axis 1 reverses the order of the rows.
void reverseAxis(std::vector<std::vector<double>>& rows, int axis) {
    if (axis == 0)
        for (auto& r : rows)
            std::reverse(r.begin(), r.end());
    else
        std::reverse(rows.begin(), rows.end());
}

std::shared_ptr<DatasetBase> make2D(Block2D b) {
    // Takes the block by value and reorders it in place. Steps run in this order: validate, put
    // the bottom row first, apply the inversions, transpose, flip descending coordinates, check
    // lengths, flatten.
    if (b.rows.empty()) throw ImportingError(tr("No data could be imported for dataset"));
    if (b.gridatedge && b.coordsGiven)
        throw ImportingError(tr("x|y grid|cent are incompatible with gridatedge"));
    // Every row must match the first row's length. cols can be zero when, for example, gridatedge
    // rows hold only their y value.
    const std::size_t cols = b.rows.front().size();
    for (const auto& r : b.rows)
        if (r.size() != cols) throw ImportingError(tr("Could not convert data to 2D matrix"));
    if (cols == 0) throw ImportingError(tr("Dataset was not 2D"));
    // rows come from the top: the last one is row 0 (and so are the y
    // centres given at the start of each row)
    std::reverse(b.rows.begin(), b.rows.end());
    // Only gridatedge centres are reversed here. ycent lines are refused together with gridatedge,
    // both above and while reading.
    if (b.gridatedge && b.cent[1]) std::reverse(b.cent[1]->begin(), b.cent[1]->end());
    if (b.invertcols) reverseAxis(b.rows, 0);
    if (b.invertrows) reverseAxis(b.rows, 1);
    // Transposition follows the inversions, so invertrows and invertcols refer to the rows and
    // columns as they appear in the file.
    if (b.transpose) {
        std::vector<std::vector<double>> t(cols, std::vector<double>(b.rows.size()));
        for (std::size_t r = 0; r < b.rows.size(); ++r)
            for (std::size_t c = 0; c < cols; ++c)
                t[c][r] = b.rows[r][c];
        b.rows.swap(t);
        // the centres follow the axes they belong to, as the edges do
        std::swap(b.edge[0], b.edge[1]);
        std::swap(b.cent[0], b.cent[1]);
    }
    // Recomputed because transposing swaps the row and column counts.
    const std::size_t nrows = b.rows.size(), ncols = b.rows.front().size();
    // Each coordinate list, including gridatedge centres that were never checked while reading,
    // must be strictly monotonic. A descending list is flipped together with the data along its
    // axis, so Dataset2D always receives ascending coordinates. For example, an xedge of 3 2 1 0
    // becomes 0 1 2 3, and every row is reversed.
    for (int axis = 0; axis < 2; ++axis) {
        for (int kind = 0; kind < 2; ++kind) {
            auto& list = kind ? b.cent[axis] : b.edge[axis];
            if (!list) continue;
            const QString what =
                QLatin1String(axis ? "y" : "x") + QLatin1String(kind ? "cent" : "edge");
            bool decreasing = false;
            if (!monotonic(*list, decreasing))
                throw ImportingError(tr("%1 must be ascending or descending").arg(what));
            if (decreasing) {
                std::reverse(list->begin(), list->end());
                reverseAxis(b.rows, axis);
            }
        }
    }
    // Edges bound the cells, so 3 columns need 4 xedge values; centres need exactly one per cell.
    if ((b.edge[0] && b.edge[0]->size() != ncols + 1) ||
        (b.edge[1] && b.edge[1]->size() != nrows + 1))
        throw ImportingError(tr("xedge and yedge lengths must be data shape+1"));
    if ((b.cent[0] && b.cent[0]->size() != ncols) || (b.cent[1] && b.cent[1]->size() != nrows))
        throw ImportingError(tr("xcent and ycent lengths must be data shape"));
    // Flattened in row-major order to match the shape {nrows, ncols}.
    std::vector<double> flat;
    flat.reserve(nrows * ncols);
    for (const auto& r : b.rows)
        flat.insert(flat.end(), r.begin(), r.end());
    // An absent list becomes an empty NDArray.
    const auto arr = [](const std::optional<std::vector<double>>& v) {
        return v ? NDArray(*v) : NDArray();
    };
    // Errors from Dataset2D's own checks are reported as import errors carrying the same message.
    try {
        return std::make_shared<Dataset2D>(NDArray(Column(std::move(flat)), {nrows, ncols}),
                                           b.range[0], b.range[1], arr(b.edge[0]), arr(b.edge[1]),
                                           arr(b.cent[0]), arr(b.cent[1]));
    } catch (const DatasetException& e) {
        throw ImportingError(e.message());
    }
}

// Reads one block: stops after the empty line that ends it, or at the end.
Block2D readBlock(LineSource& src, const Read2DOptions& options) {
    // Keyword lines inside the block can only switch these flags on, never off.
    Block2D blk;
    blk.range[0] = options.xrange;
    blk.range[1] = options.yrange;
    blk.invertrows = options.invertrows;
    blk.invertcols = options.invertcols;
    blk.transpose = options.transpose;
    blk.gridatedge = options.gridatedge;
    Items items;
    while (src.next(items)) {
        // Empty lines before any data row are skipped. The first empty line after data ends the
        // block and is consumed.
        if (items.empty()) {
            if (!blk.rows.empty()) break;
            continue;
        }
        // Lower-cased, so keywords match in any case. A first item that is no keyword makes the
        // line a data row.
        const QString key = itemText(items[0]).toLower();
        bool keyword = true;
        if (key == QLatin1String("xrange") || key == QLatin1String("yrange")) {
            double lo, hi;
            if (items.size() != 3 || !number(items[1], lo) || !number(items[2], hi))
                throw ImportingError(tr("%1 is not two numerical values").arg(key));
            // A bool index: 1 for yrange, 0 for xrange. A later line for the same axis replaces
            // the earlier one.
            blk.range[key[0] == QLatin1Char('y')] = std::make_pair(lo, hi);
        } else if (key == QLatin1String("xedge") || key == QLatin1String("yedge") ||
                   key == QLatin1String("xcent") || key == QLatin1String("ycent")) {
            std::vector<double> v = numbersOf(items, 1, key);
            bool decreasing;
            if (!monotonic(v, decreasing))
                throw ImportingError(tr("%1 are not ascending or descending").arg(key));
            const int axis = key[0] == QLatin1Char('y');
            (key.endsWith(QLatin1String("edge")) ? blk.edge[axis] : blk.cent[axis]) = std::move(v);
            // Set even when gridatedge has not yet appeared. Data rows check the conflict below,
            // and make2D checks it again for keyword lines that follow the data.
            blk.coordsGiven = true;
        } else if (key == QLatin1String("invertrows")) {
            blk.invertrows = true;
        } else if (key == QLatin1String("invertcols")) {
            blk.invertcols = true;
        } else if (key == QLatin1String("transpose")) {
            blk.transpose = true;
        } else if (key == QLatin1String("gridatedge")) {
            blk.gridatedge = true;
        } else {
            keyword = false;
        }
        // Keyword lines may appear anywhere in the block, including between data rows.
        if (keyword) continue;
        if (blk.gridatedge && blk.coordsGiven)
            throw ImportingError(tr("x|y grid|cent are incompatible with gridatedge"));
        // In gridatedge mode the first data line is all x centres, and each later line is a y
        // centre followed by its row. For example, "1 2 3" then "5 0.1 0.2 0.3" gives x centres
        // [1, 2, 3], y centre 5 and row [0.1, 0.2, 0.3].
        if (blk.gridatedge && !blk.gridSeen) {
            blk.cent[0] = rowOf(items, 0);
            blk.cent[1].emplace();
            blk.gridSeen = true;
            continue;
        }
        if (blk.gridatedge) {
            double y;
            if (!number(items[0], y))
                throw ImportingError(tr("Could not interpret number '%1'").arg(itemText(items[0])));
            blk.cent[1]->push_back(y);
            blk.rows.push_back(rowOf(items, 1));
        } else {
            blk.rows.push_back(rowOf(items, 0));
        }
    }
    return blk;
}

// Blocks are read one after another, one per name. A name with no block left gets an empty block,
// which make2D refuses. Blocks beyond the last name are never read.
NamedDatasets read2D(LineSource& src, const QStringList& names, const Read2DOptions& options) {
    NamedDatasets out;
    for (const QString& name : names)
        out.emplace_back(name, make2D(readBlock(src, options)));
    return out;
}

// Reverses the order of all axes of a C-ordered array.
NDArray transposed(const NDArray& a) {
    // Walks the input in C order while idx holds the multi-index, with the last dimension fastest.
    // Each element's output offset uses the reversed dimensions. For shape {2, 3}, element (1, 2)
    // at flat 5 goes to offset 2*2+1 = 5, which is (2, 1) of shape {3, 2}.
    const auto& shape = a.shape();
    const std::size_t nd = shape.size();
    if (nd < 2) return a;
    std::vector<std::size_t> rshape(shape.rbegin(), shape.rend());
    std::vector<double> out(a.size());
    std::vector<std::size_t> idx(nd, 0);
    const double* in = a.data();
    for (std::size_t flat = 0; flat < a.size(); ++flat) {
        std::size_t o = 0;
        for (std::size_t d = nd; d-- > 0;)
            o = o * shape[d] + idx[d];
        out[o] = in[flat];
        // Odometer step: advance the last index and carry into earlier ones when a dimension
        // wraps.
        for (std::size_t d = nd; d-- > 0;) {
            if (++idx[d] < shape[d]) break;
            idx[d] = 0;
        }
    }
    return NDArray(Column(std::move(out)), std::move(rshape));
}

std::shared_ptr<DatasetBase>
readND(LineSource& src, const std::optional<std::vector<std::size_t>>& shapeIn, bool transposeIn) {
    std::optional<std::vector<std::size_t>> shape = shapeIn;
    bool transpose = transposeIn;
    std::vector<double> values;
    std::vector<std::size_t> rowlen;   // length of each row
    std::vector<std::size_t> gapAfter; // empty lines after each row
    Items items;
    while (src.next(items)) {
        // Empty lines before the first row are ignored; the others are counted against the row
        // they follow.
        if (items.empty()) {
            if (!rowlen.empty()) ++gapAfter.back();
            continue;
        }
        const QString key = itemText(items[0]).toLower();
        if (key == QLatin1String("transpose")) {
            transpose = true;
            continue;
        }
        if (key == QLatin1String("shape")) {
            std::vector<std::size_t> dims;
            for (std::size_t i = 1; i < items.size(); ++i) {
                std::size_t d = 0;
                // from_chars with size_t accepts only unsigned digits, and the check requires the
                // whole item to be consumed, so "-2" or "3x" is refused.
                const auto res =
                    std::from_chars(items[i].data(), items[i].data() + items[i].size(), d);
                if (res.ec != std::errc() || res.ptr != items[i].data() + items[i].size())
                    throw ImportingError(
                        tr("Could not interpret number '%1'").arg(itemText(items[i])));
                dims.push_back(d);
            }
            if (dims.size() > kMaxDimensions)
                throw ImportingError(tr("Could not convert data to n-D matrix"));
            shape = std::move(dims);
            continue;
        }
        const std::vector<double> row = rowOf(items, 0);
        values.insert(values.end(), row.begin(), row.end());
        rowlen.push_back(row.size());
        gapAfter.push_back(0);
    }

    NDArray arr;
    if (shape) {
        // With a stated shape only the total must match, so row lengths and empty lines do not
        // matter. The product is taken in double so a huge shape cannot wrap around size_t. For
        // example, shape 2 3 needs 6 values.
        double count = 1;
        for (std::size_t d : *shape)
            count *= double(d);
        if (count != double(values.size()))
            throw ImportingError(tr("Could not convert data to n-D matrix"));
        arr = NDArray(Column(std::move(values)), *shape);
    } else {
        if (rowlen.empty()) throw ImportingError(tr("Needs at least a 1D dataset"));
        // Dimensions number levels + 2: the row length plus one per level j from 1 to levels + 1.
        gapAfter.back() = 0; // empty lines at the end close nothing
        std::size_t levels = 0;
        for (std::size_t g : gapAfter)
            levels = std::max(levels, g);
        if (levels + 2 > kMaxDimensions)
            throw ImportingError(tr("Could not convert data to n-D matrix"));
        for (std::size_t l : rowlen)
            if (l != rowlen.front())
                throw ImportingError(tr("Could not convert data to n-D matrix"));
        // A unit of level j (a row at 0, a block of rows at 1, ...) ends
        // after a row followed by at least j empty lines, or at the end.
        // Each unit of level j must hold the same number of units of level
        // j - 1; those numbers are the dimensions, outermost first.
        std::vector<std::size_t> dims{rowlen.front()};
        const std::size_t nrows = rowlen.size();
        // Trace: rows r0 r1, one empty line, r2 r3 gives gapAfter [0, 1, 0, 0] and levels 1. At j
        // = 1, units close after r1 and r3 with 2 rows each. At j = 2, a single unit holds 2
        // blocks. The dimensions become {2, 2, row length}.
        for (std::size_t j = 1; j <= levels + 1; ++j) {
            std::size_t per = 0, count = 0;
            bool first = true;
            for (std::size_t i = 0; i < nrows; ++i) {
                const bool last = i + 1 == nrows;
                if (last || gapAfter[i] >= j - 1) ++count;
                if (last || gapAfter[i] >= j) {
                    if (first)
                        per = count;
                    else if (count != per)
                        throw ImportingError(tr("Could not convert data to n-D matrix"));
                    first = false;
                    count = 0;
                }
            }
            dims.insert(dims.begin(), per);
        }
        // a single row is one-dimensional
        if (dims.size() == 2 && dims.front() == 1) dims.erase(dims.begin());
        arr = NDArray(Column(std::move(values)), dims);
    }
    // Reverses the order of all axes, not just the last two.
    if (transpose) arr = transposed(arr);
    return std::make_shared<DatasetND>(arr);
}

// The lines an operation reads: CSV rows of the file in "csv" mode, else
// the given text, the file or the parameters' string.
LineSource openSource(const ImportParamsBase& params, const std::optional<QByteArray>& text) {
    const QString mode = params.text(QStringLiteral("mode"));
    const QString filename = params.filename();
    const Value& datastr = params.get(QStringLiteral("datastr"));
    if (mode == QLatin1String("csv")) {
        if (filename.isEmpty()) throw ImportingError(tr("Invalid combination of parameters"));
        return LineSource(readTextFile(filename, params.text(QStringLiteral("encoding"))), params);
    }
    if (text) return LineSource(ImportText(*text));
    if (!filename.isEmpty())
        return LineSource(readTextFile(filename, params.text(QStringLiteral("encoding"))));
    if (datastr.isStr()) return LineSource(ImportText(datastr.toStr().toUtf8()));
    throw ImportingError(tr("Invalid combination of parameters"));
}

// None means no range; anything else must be a two-number sequence, converted to doubles.
std::optional<std::pair<double, double>> rangeParam(const ImportParamsBase& params,
                                                    const char* name) {
    const Value& v = params.get(QLatin1String(name));
    if (v.isNone()) return std::nullopt;
    if (!v.isSequence() || v.size() != 2 || !v[0].isNumber() || !v[1].isNumber())
        throw ImportingError(tr("%1 is not two numerical values").arg(QLatin1String(name)));
    return std::make_pair(v[0].toDouble(), v[1].toDouble());
}

} // namespace

// ------------------------------------------------------------ parameters

const ImportFieldDefaults& ImportParams2D::fields() {
    // Built once on first call and shared by every ImportParams2D.
    static const ImportFieldDefaults f{
        {QStringLiteral("datasetnames"), Value()},
        {QStringLiteral("datastr"), Value()},
        {QStringLiteral("xrange"), Value()},
        {QStringLiteral("yrange"), Value()},
        {QStringLiteral("invertrows"), Value(false)},
        {QStringLiteral("invertcols"), Value(false)},
        {QStringLiteral("transpose"), Value(false)},
        {QStringLiteral("gridatedge"), Value(false)},
        {QStringLiteral("mode"), Value("text")},
        {QStringLiteral("csvdelimiter"), Value(",")},
        {QStringLiteral("csvtextdelimiter"), Value("\"")},
        {QStringLiteral("csvlocale"), Value("en_US")},
    };
    return f;
}

ImportParams2D::ImportParams2D(const ValueDict& given) : ImportParamsBase(fields(), given) {}

const ImportFieldDefaults& ImportParamsND::fields() {
    static const ImportFieldDefaults f{
        {QStringLiteral("dataset"), Value()},
        {QStringLiteral("datastr"), Value()},
        {QStringLiteral("shape"), Value()},
        {QStringLiteral("transpose"), Value(false)},
        {QStringLiteral("mode"), Value("text")},
        {QStringLiteral("csvdelimiter"), Value(",")},
        {QStringLiteral("csvtextdelimiter"), Value("\"")},
        {QStringLiteral("csvlocale"), Value("en_US")},
    };
    return f;
}

ImportParamsND::ImportParamsND(const ValueDict& given) : ImportParamsBase(fields(), given) {}

// ------------------------------------------------------------ readers

NamedDatasets read2DText(const QStringList& names, const QByteArray& utf8,
                         const Read2DOptions& options) {
    LineSource src{ImportText(utf8)};
    return read2D(src, names, options);
}

std::shared_ptr<DatasetBase> readNDText(const QByteArray& utf8,
                                        const std::optional<std::vector<std::size_t>>& shape,
                                        bool transpose) {
    LineSource src{ImportText(utf8)};
    return readND(src, shape, transpose);
}

// ------------------------------------------------------------ operations

OperationDataImport2D::OperationDataImport2D(const ImportParamsBase& params,
                                             std::optional<QByteArray> text)
    : OperationDataImportBase(params), text_(std::move(text)) {}

QString OperationDataImport2D::descr() const {
    return tr("import 2D data");
}

void OperationDataImport2D::doImport() {
    Read2DOptions opt;
    opt.xrange = rangeParam(params, "xrange");
    opt.yrange = rangeParam(params, "yrange");
    opt.invertrows = params.flag(QStringLiteral("invertrows"));
    opt.invertcols = params.flag(QStringLiteral("invertcols"));
    opt.transpose = params.flag(QStringLiteral("transpose"));
    opt.gridatedge = params.flag(QStringLiteral("gridatedge"));
    const Value& dn = params.get(QStringLiteral("datasetnames"));
    // datasetnames may be a single string or a list; each name takes one block in order.
    const QStringList names = dn.isStr() ? QStringList{dn.toStr()} : dn.toStringList();
    LineSource src = openSource(params, text_);
    const auto linked = linkedFile();
    // Every dataset gets the same linked file and is stored as prefix + name + suffix.
    for (auto& [name, ds] : read2D(src, names, opt)) {
        ds->linked = linked;
        outdatasets.emplace_back(params.prefix() + name + params.suffix(), std::move(ds));
    }
}

std::shared_ptr<LinkedFile> OperationDataImport2D::makeLinkedFile() const {
    return std::make_shared<LinkedFile2D>(params);
}

OperationDataImportND::OperationDataImportND(const ImportParamsBase& params,
                                             std::optional<QByteArray> text)
    : OperationDataImportBase(params), text_(std::move(text)) {}

QString OperationDataImportND::descr() const {
    return tr("import nD data");
}

void OperationDataImportND::doImport() {
    std::optional<std::vector<std::size_t>> shape;
    const Value& s = params.get(QStringLiteral("shape"));
    if (!s.isNone()) {
        // A stated shape must be a sequence of at most kMaxDimensions non-negative integers, the
        // same limit that shape lines in the text get.
        if (!s.isSequence() || s.size() > kMaxDimensions)
            throw ImportingError(tr("Could not convert data to n-D matrix"));
        shape.emplace();
        for (const Value& d : s.items()) {
            if (!d.isInt() || d.toInt() < 0)
                throw ImportingError(tr("Could not convert data to n-D matrix"));
            shape->push_back(std::size_t(d.toInt()));
        }
    }
    LineSource src = openSource(params, text_);
    auto ds = readND(src, shape, params.flag(QStringLiteral("transpose")));
    ds->linked = linkedFile();
    outdatasets.emplace_back(
        params.prefix() + params.text(QStringLiteral("dataset")) + params.suffix(), std::move(ds));
}

std::shared_ptr<LinkedFile> OperationDataImportND::makeLinkedFile() const {
    return std::make_shared<LinkedFileND>(params);
}

// Rebuilt from the stored parameters alone, so a re-read gets no passed text and takes its lines
// from the file or datastr.
std::unique_ptr<OperationDataImportBase> LinkedFile2D::createOperation() const {
    return std::make_unique<OperationDataImport2D>(params);
}

std::unique_ptr<OperationDataImportBase> LinkedFileND::createOperation() const {
    return std::make_unique<OperationDataImportND>(params);
}
