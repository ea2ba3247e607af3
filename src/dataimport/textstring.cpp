/*
 * Turns UTF-8 text into 2D and N-dimensional datasets. Each reader walks the text line by line
 * with forEachLine, splits each line into items with splitItems and converts numbers with
 * parseNumber; key-word lines change settings instead of adding data. read2DString gathers rows
 * into one Block2D per name, and make2D then orders, checks and packs each block into a Dataset2D.
 * readNDString gathers all values along with each row's length and the count of empty lines after
 * it, then derives or checks the shape, and transposed can reverse the axes. Failures are raised
 * as ImportingError with a translated message.
 */
#include "dataimport/textstring.h"

#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "utils/translate.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr const TrContext& tr = trctx::Datasets;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Arrays of more dimensions are refused: each level of empty lines adds one.
constexpr std::size_t kMaxDimensions = 32;

// The six ASCII white-space characters; '\r' is among them, so lines ending in CRLF split cleanly
// after forEachLine cuts at '\n'.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool isComment(char c) {
    return c == '#' || c == '!' || c == '%' || c == ';';
}

using Item = std::pair<const char*, const char*>; // [begin, end) of UTF-8 bytes

// The items of one line: runs of characters that are neither white space
// nor comment characters; a comment character ends the line.
void splitItems(const char* p, const char* end, std::vector<Item>& items) {
    // Callers reuse one vector for every line, so it is cleared here instead of being allocated
    // again.
    items.clear();
    while (p < end) {
        while (p < end && isSpace(*p))
            ++p;
        // A comment character ends the whole line, also inside an item: "a#b c" yields only "a",
        // because the inner loop stops at '#' and this check then returns.
        if (p >= end || isComment(*p))
            return;
        const char* start = p;
        // Inside backticks, white space and comment characters are kept: "`a b`c d" gives the
        // items "`a b`c" and "d". A backtick with no closing one takes the rest of the line.
        if (*p == '`') { // a quoted name with what follows it
            const char* close = std::find(p + 1, end, '`');
            p = close < end ? close + 1 : end;
        }
        while (p < end && !isSpace(*p) && !isComment(*p))
            ++p;
        items.emplace_back(start, p);
    }
}

// A decimal number as the importers read it: optional sign, digits with an
// optional point and exponent, or inf, infinity and nan in any case.
bool parseNumber(const char* b, const char* e, double& out) {
    // std::from_chars accepts no leading '+', so a single one is skipped; "+-1", "++1" and a lone
    // "+" keep it and fail.
    if (b < e && *b == '+' && e - b > 1 && b[1] != '-' && b[1] != '+')
        ++b;
    // Only a parse that uses up the whole item counts, so "1.5x" fails instead of reading 1.5.
    const auto res = std::from_chars(b, e, out, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == e) {
        if (std::isnan(out))
            out = kNaN; // one NaN, whatever sign or payload the text gave
        return true;
    }
    // Out-of-range results are set by sign and by whether any exponent is negative: "1e400" gives
    // +inf, "-1e400" gives -inf and "1e-400" gives 0.0.
    if (res.ec == std::errc::result_out_of_range && res.ptr == e) {
        // beyond the range of doubles: what the language's float() gives
        const bool neg = *b == '-';
        bool tiny = false;
        for (const char* p = b; p < e; ++p)
            if ((*p == 'e' || *p == 'E') && p + 1 < e && p[1] == '-')
                tiny = true;
        out = tiny ? (neg ? -0.0 : 0.0)
                   : (neg ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
        return true;
    }
    return false;
}

QString itemText(const Item& it) {
    return QString::fromUtf8(it.first, int(it.second - it.first));
}

// Calls fn(begin, end) for each line of the UTF-8 text.
template <class F> void forEachLine(const QByteArray& text, F&& fn) {
    const char* p = text.constData();
    const char* const end = p + text.size();
    // Lines are cut only at '\n'. A trailing newline adds no empty line, and empty text never
    // calls fn.
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        fn(p, lineEnd);
        p = nl ? nl + 1 : end;
    }
}

// ---------------------------------------------------------------- 2D / ND helpers

bool monotonic(const std::vector<double>& v, bool& decreasing) {
    // The comparisons are strict, so equal neighbours make a list neither ascending nor
    // descending. Lists of zero or one value pass as ascending, and decreasing is then false.
    bool inc = true, dec = true;
    for (std::size_t i = 1; i < v.size(); ++i) {
        inc = inc && v[i] > v[i - 1];
        dec = dec && v[i] < v[i - 1];
    }
    decreasing = dec && !inc;
    return inc || dec;
}

// Parses the items from index `from` onward (1 skips the key word). Any item that is not a number
// fails the whole line, and `what` is named in the message.
std::vector<double> numbersOf(const std::vector<Item>& items, std::size_t from,
                              const QString& what) {
    std::vector<double> out;
    for (std::size_t i = from; i < items.size(); ++i) {
        double v;
        if (!parseNumber(items[i].first, items[i].second, v))
            throw ImportingError(tr("%1 is not a list of numerical values").arg(what));
        out.push_back(v);
    }
    return out;
}

// One 2D dataset in the making: rows as read, top row first. Per axis (0 is x along the columns, 1
// is y along the rows) it holds the range, the edge and centre lists, and flags that say whether
// the text gave them.
struct Block2D {
    std::vector<std::vector<double>> rows;
    std::optional<std::pair<double, double>> range[2];
    std::vector<double> edge[2], cent[2];
    bool hasEdge[2] = {false, false}, hasCent[2] = {false, false};
    bool invertrows = false, invertcols = false, transpose = false;
};

// The block is taken by value, so its rows and lists can be reversed and swapped in place before
// the dataset is built.
std::shared_ptr<DatasetBase> make2D(Block2D b) {
    if (b.rows.empty())
        throw ImportingError(tr("No data could be imported for dataset"));
    // Every row must hold as many values as the first one.
    const std::size_t cols = b.rows.front().size();
    for (const auto& r : b.rows)
        if (r.size() != cols)
            throw ImportingError(tr("Could not convert data to 2D matrix"));
    // rows come from the top: the last one is row 0
    std::reverse(b.rows.begin(), b.rows.end());
    // Both inversions act on the array in its read orientation, before transpose swaps the axes.
    if (b.invertcols)
        for (auto& r : b.rows)
            std::reverse(r.begin(), r.end());
    if (b.invertrows)
        std::reverse(b.rows.begin(), b.rows.end());
    // Transposing swaps the data's axes, and the edge lists are swapped along with them.
    if (b.transpose) {
        std::vector<std::vector<double>> t(cols, std::vector<double>(b.rows.size()));
        for (std::size_t r = 0; r < b.rows.size(); ++r)
            for (std::size_t c = 0; c < cols; ++c)
                t[c][r] = b.rows[r][c];
        b.rows.swap(t);
        std::swap(b.edge[0], b.edge[1]);
        std::swap(b.hasEdge[0], b.hasEdge[1]);
    }
    const std::size_t nrows = b.rows.size(), ncols = b.rows.empty() ? 0 : b.rows.front().size();
    for (int axis = 0; axis < 2; ++axis) {
        for (auto* list : {&b.edge[axis], &b.cent[axis]}) {
            if ((list == &b.edge[axis] && !b.hasEdge[axis]) ||
                (list == &b.cent[axis] && !b.hasCent[axis]))
                continue;
            bool decreasing = false;
            const char* what = list == &b.edge[axis] ? (axis ? "yedge" : "xedge")
                                                     : (axis ? "ycent" : "xcent");
            if (!monotonic(*list, decreasing))
                throw ImportingError(tr("%1 must be ascending or descending")
                                         .arg(QLatin1String(what)));
            // A descending list is reversed to ascending, and the data is flipped along the same
            // axis so values stay with their coordinates: for x each row is reversed, for y the
            // row order is.
            if (decreasing) {
                std::reverse(list->begin(), list->end());
                if (axis == 0)
                    for (auto& r : b.rows)
                        std::reverse(r.begin(), r.end());
                else
                    std::reverse(b.rows.begin(), b.rows.end());
            }
        }
    }
    // Lengths are checked after the flips and the transpose. For a block of 3 rows and 4 columns,
    // xedge needs 5 values, yedge 4, xcent 4 and ycent 3.
    if ((b.hasEdge[0] && b.edge[0].size() != ncols + 1) ||
        (b.hasEdge[1] && b.edge[1].size() != nrows + 1))
        throw ImportingError(tr("xedge and yedge lengths must be data shape+1"));
    if ((b.hasCent[0] && b.cent[0].size() != ncols) || (b.hasCent[1] && b.cent[1].size() != nrows))
        throw ImportingError(tr("xcent and ycent lengths must be data shape"));
    // The rows are packed in row-major order into one column of nrows*ncols values.
    std::vector<double> flat;
    flat.reserve(nrows * ncols);
    for (const auto& r : b.rows)
        flat.insert(flat.end(), r.begin(), r.end());
    const auto arr = [](bool has, const std::vector<double>& v) {
        return has ? NDArray(v) : NDArray();
    };
    // Errors from the dataset constructor are raised again as import errors with the same message.
    try {
        return std::make_shared<Dataset2D>(NDArray(Column(std::move(flat)), {nrows, ncols}),
                                           b.range[0], b.range[1], arr(b.hasEdge[0], b.edge[0]),
                                           arr(b.hasEdge[1], b.edge[1]),
                                           arr(b.hasCent[0], b.cent[0]),
                                           arr(b.hasCent[1], b.cent[1]));
    } catch (const DatasetException& e) {
        throw ImportingError(e.message());
    }
}

// Reverses the order of all axes of a C-ordered array.
NDArray transposed(const NDArray& a) {
    // Element (i0, ..., in) moves to (in, ..., i0) within the reversed shape. Arrays of zero or
    // one dimension are returned as given.
    const auto& shape = a.shape();
    const std::size_t nd = shape.size();
    if (nd < 2)
        return a;
    std::vector<std::size_t> rshape(shape.rbegin(), shape.rend());
    std::vector<double> out(a.size());
    std::vector<std::size_t> idx(nd, 0);
    const double* in = a.data();
    for (std::size_t flat = 0; flat < a.size(); ++flat) {
        // idx is the index of element `flat` in the input
        std::size_t o = 0;
        // The output offset reads the reversed index in C order. For shape {2, 3}, idx (1, 2) at
        // flat 5 gives o = 2*2 + 1 = 5, and idx (0, 1) at flat 1 gives o = 1*2 + 0 = 2 in the {3,
        // 2} output.
        for (std::size_t d = nd; d-- > 0;)
            o = o * shape[d] + idx[d];
        out[o] = in[flat];
        // idx advances like an odometer with the last axis fastest, which follows the C order of
        // the input.
        for (std::size_t d = nd; d-- > 0;) {
            if (++idx[d] < shape[d])
                break;
            idx[d] = 0;
        }
    }
    return NDArray(Column(std::move(out)), std::move(rshape));
}

} // namespace

// ---------------------------------------------------------------- 2D

NamedDatasets read2DString(const QStringList& names, const QByteArray& utf8,
                           const Read2DOptions& options) {
    // blocks.back() is always the block being filled. A new one starts at an empty line that
    // follows rows.
    std::vector<Block2D> blocks(1);
    std::vector<Item> items;
    // Every block starts from the caller's options; key words in the text only add to them for
    // that block.
    const auto fresh = [&]() {
        Block2D b;
        b.range[0] = options.xrange;
        b.range[1] = options.yrange;
        b.invertrows = options.invertrows;
        b.invertcols = options.invertcols;
        b.transpose = options.transpose;
        return b;
    };
    blocks.back() = fresh();
    forEachLine(utf8, [&](const char* b, const char* e) {
        // Once the block after the last name has begun, all remaining lines are skipped, so the
        // text may hold more blocks than there are names.
        if (int(blocks.size()) > names.size())
            return; // every name has its block
        splitItems(b, e, items);
        Block2D& blk = blocks.back();
        // Runs of empty lines, and empty lines before any rows, start no extra block because the
        // current block is still empty.
        if (items.empty()) {
            if (!blk.rows.empty())
                blocks.push_back(fresh());
            return;
        }
        // Only the first item is compared with the key words, ignoring case; a line that matches
        // none of them is a data row.
        const QString key = itemText(items[0]).toLower();
        for (int axis = 0; axis < 2; ++axis) {
            const QString a = axis ? QStringLiteral("y") : QStringLiteral("x");
            if (key == a + QLatin1String("range")) {
                double lo, hi;
                // A range line needs exactly two numbers after its key word, giving the low and
                // high ends.
                if (items.size() != 3 || !parseNumber(items[1].first, items[1].second, lo) ||
                    !parseNumber(items[2].first, items[2].second, hi))
                    throw ImportingError(tr("%1 is not two numerical values").arg(key));
                blk.range[axis] = std::make_pair(lo, hi);
                return;
            }
            if (key == a + QLatin1String("edge") || key == a + QLatin1String("cent")) {
                // The order of the list is checked here already; make2D checks it again after the
                // inversions and reverses lists that descend.
                std::vector<double> v = numbersOf(items, 1, key);
                bool decreasing;
                if (!monotonic(v, decreasing))
                    throw ImportingError(tr("%1 are not ascending or descending").arg(key));
                if (key.endsWith(QLatin1String("edge"))) {
                    blk.edge[axis] = std::move(v);
                    blk.hasEdge[axis] = true;
                } else {
                    blk.cent[axis] = std::move(v);
                    blk.hasCent[axis] = true;
                }
                return;
            }
        }
        if (key == QLatin1String("invertrows")) { blk.invertrows = true; return; }
        if (key == QLatin1String("invertcols")) { blk.invertcols = true; return; }
        if (key == QLatin1String("transpose")) { blk.transpose = true; return; }
        // Every item of a data row must be a number; a single bad item fails the whole import.
        std::vector<double> row;
        row.reserve(items.size());
        for (const Item& it : items) {
            double v;
            if (!parseNumber(it.first, it.second, v))
                throw ImportingError(tr("Could not interpret number '%1'").arg(itemText(it)));
            row.push_back(v);
        }
        blk.rows.push_back(std::move(row));
    });
    NamedDatasets out;
    // Blocks beyond the names are dropped. A missing block fails here, and an empty one fails in
    // make2D.
    for (int i = 0; i < names.size(); ++i) {
        if (std::size_t(i) >= blocks.size())
            throw ImportingError(tr("No data could be imported for dataset"));
        out.emplace_back(names[i], make2D(std::move(blocks[std::size_t(i)])));
    }
    return out;
}

// ---------------------------------------------------------------- ND

std::shared_ptr<DatasetBase> readNDString(const QByteArray& utf8,
                                          const std::optional<std::vector<std::size_t>>& shapeIn,
                                          bool transposeIn) {
    // Shape and transpose lines in the text override the arguments, and a later shape line
    // replaces an earlier one.
    std::optional<std::vector<std::size_t>> shape = shapeIn;
    bool transpose = transposeIn;
    std::vector<double> values;
    std::vector<std::size_t> rowlen;   // length of each row
    std::vector<std::size_t> gapAfter; // empty lines after each row
    std::vector<Item> items;
    forEachLine(utf8, [&](const char* b, const char* e) {
        splitItems(b, e, items);
        // Empty lines before the first row are not counted; each empty line after a row adds one
        // to that row's gap.
        if (items.empty()) {
            if (!rowlen.empty())
                ++gapAfter.back();
            return;
        }
        const QString key = itemText(items[0]).toLower();
        if (key == QLatin1String("transpose")) {
            transpose = true;
            return;
        }
        // Shape entries must be plain non-negative decimal integers; a sign, a point or an
        // exponent fails.
        if (key == QLatin1String("shape")) {
            std::vector<std::size_t> dims;
            for (std::size_t i = 1; i < items.size(); ++i) {
                std::size_t d = 0;
                const auto res = std::from_chars(items[i].first, items[i].second, d);
                if (res.ec != std::errc() || res.ptr != items[i].second)
                    throw ImportingError(tr("Could not interpret number '%1'").arg(itemText(items[i])));
                dims.push_back(d);
            }
            if (dims.size() > kMaxDimensions)
                throw ImportingError(tr("Could not convert data to n-D matrix"));
            shape = std::move(dims);
            return;
        }
        for (const Item& it : items) {
            double v;
            if (!parseNumber(it.first, it.second, v))
                throw ImportingError(tr("Could not interpret number '%1'").arg(itemText(it)));
            values.push_back(v);
        }
        // Row lengths and gaps are recorded even when a shape is given, but they are only used
        // when no shape is given.
        rowlen.push_back(items.size());
        gapAfter.push_back(0);
    });

    NDArray arr;
    if (shape) {
        // The product is taken in doubles, so it cannot wrap around the way a size_t product can.
        double count = 1;
        for (std::size_t d : *shape)
            count *= double(d);
        if (count != double(values.size()))
            throw ImportingError(tr("Could not convert data to n-D matrix"));
        // With a shape, the values fill it in reading order, and row lengths and empty lines play
        // no part.
        arr = NDArray(Column(std::move(values)), *shape);
    } else {
        if (rowlen.empty())
            throw ImportingError(tr("Needs at least a 1D dataset"));
        if (!gapAfter.empty())
            gapAfter.back() = 0; // empty lines at the end close nothing
        std::size_t levels = 0;
        for (std::size_t g : gapAfter)
            levels = std::max(levels, g);
        // A row axis plus levels + 1 grouping axes make at most levels + 2 dimensions.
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
        // Example: four rows of 3 values with one empty line after the second give gapAfter = {0,
        // 1, 0, 0} and levels = 1. Pass j = 1 finds 2 rows in each block, giving {2, 3}; pass j =
        // 2 finds 2 blocks in all, giving {2, 2, 3}. With no empty lines only j = 1 runs, giving
        // {rows, 3}.
        for (std::size_t j = 1; j <= levels + 1; ++j) {
            std::size_t per = 0, count = 0;
            bool first = true;
            for (std::size_t i = 0; i < nrows; ++i) {
                const bool last = i + 1 == nrows;
                // A row ends a unit of level j - 1 when at least j - 1 empty lines follow it, and
                // the last row ends a unit of every level.
                if (last || gapAfter[i] >= j - 1)
                    ++count;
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
        if (dims.size() == 2 && dims.front() == 1)
            dims.erase(dims.begin());
        arr = NDArray(Column(std::move(values)), dims);
    }
    // Transposing comes after shaping, so a given shape describes the values in the order the text
    // lists them.
    if (transpose)
        arr = transposed(arr);
    return std::make_shared<DatasetND>(arr);
}
