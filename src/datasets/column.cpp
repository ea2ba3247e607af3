/*
 * Builds the shared storage behind columns and arrays. Each Column constructor that takes values
 * copies or moves them into a Buffer held through a shared_ptr, so copies of a handle share one
 * block. adopt instead wraps memory owned elsewhere and keeps it alive through the keeper. NDArray
 * pairs a column with a row-major shape and checks that the product of the shape equals the number
 * of values. Its Value constructor uses flattenValue to find both the values and the shape in a
 * nest of sequences.
 */
#include "datasets/column.h"

#include "datasets/datasetbase.h"
#include "utils/value.h"
#include "utils/translate.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <stdexcept>

namespace {

// ptr is taken after the vector has moved into the buffer, so it points at the storage the buffer
// owns.
std::shared_ptr<Column::Buffer> ownedBuffer(std::vector<double>&& v) {
    auto b = std::make_shared<Column::Buffer>();
    b->owned = std::move(v);
    b->ptr = b->owned.data();
    b->size = b->owned.size();
    return b;
}

// An empty shape gives 1, so a zero-dimensional array holds exactly one value.
std::size_t product(const std::vector<std::size_t>& shape) {
    return std::accumulate(shape.begin(), shape.end(), std::size_t(1), std::multiplies<>());
}

// Walks a nest of sequences, recording the shape at the first visit of
// each depth and requiring every later sibling to agree with it.
void flattenValue(const Value& v, std::size_t depth, std::vector<std::size_t>& shape,
                  bool& shapeknown, std::vector<double>& out) {
    // Example: [[1, 2], [3, 4]] records 2 at depth 0 and 2 at depth 1, and the first number fixes
    // the shape at {2, 2}. [[1, 2], [3]] fails the size check, and [1, [2]] fails because a list
    // appears at depth 1, where a number was already found.
    const auto fail = [] {
        throw DatasetValueError(
            trctx::Datasets("Could not convert data to numbers"));
    };
    if (v.isNumber()) {
        if (!shapeknown) {
            shape.resize(depth);
            shapeknown = true;
        } else if (shape.size() != depth) {
            fail();
        }
        out.push_back(v.toDouble());
        return;
    }
    if (!v.isSequence())
        fail();
    // The first path down the nest records each list's length, and later siblings must have the
    // same length.
    if (!shapeknown && shape.size() == depth)
        shape.push_back(v.size());
    if (depth >= shape.size() || shape[depth] != v.size())
        fail();
    for (const auto& item : v.items())
        flattenValue(item, depth + 1, shape, shapeknown, out);
    // an empty innermost list fixes the depth without any number in it
    if (v.size() == 0 && !shapeknown)
        shapeknown = true;
}

} // namespace

Column::Column(std::size_t n, double fill) : buf_(ownedBuffer(std::vector<double>(n, fill))) {}

Column::Column(std::vector<double>&& values) : buf_(ownedBuffer(std::move(values))) {}

Column::Column(const std::vector<double>& values)
    : buf_(ownedBuffer(std::vector<double>(values))) {}

Column::Column(std::initializer_list<double> values)
    : buf_(ownedBuffer(std::vector<double>(values))) {}

Column::Column(const double* values, std::size_t n)
    : buf_(ownedBuffer(std::vector<double>(values, values + n))) {}

// The buffer owns nothing itself; data stays valid while keeper holds its owner, and the last
// handle to go releases keeper.
Column Column::adopt(double* data, std::size_t n, std::shared_ptr<void> keeper) {
    auto b = std::make_shared<Buffer>();
    b->ptr = data;
    b->size = n;
    b->keeper = std::move(keeper);
    return Column(std::move(b));
}

// Copying the handle shares values, but this makes a separate owned block, so writes to one no
// longer show in the other.
Column Column::copy() const {
    if (!buf_)
        return Column();
    return Column(data(), size());
}

// Both ends are clamped: on 5 values, slice(3, 10) gives 2 values, and slice(7, 1) gives an empty
// column that is not absent.
Column Column::slice(std::size_t start, std::size_t count) const {
    if (!buf_)
        return Column();
    start = std::min(start, size());
    count = std::min(count, size() - start);
    return Column(data() + start, count);
}

Column Column::take(const std::vector<std::size_t>& indices) const {
    if (!buf_)
        return Column();
    std::vector<double> out;
    out.reserve(indices.size());
    for (std::size_t i : indices)
        out.push_back(buf_->ptr[i]);
    return Column(std::move(out));
}

// Two absent columns compare equal, but an absent column and an empty one do not.
bool sameValues(const Column& a, const Column& b) {
    if (a.isNull() != b.isNull() || a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i], y = b[i];
        if (!(x == y || (std::isnan(x) && std::isnan(y))))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- NDArray

NDArray::NDArray(const Column& values) : values_(values) {
    // An absent column keeps an empty shape.
    if (!values_.isNull())
        shape_ = {values_.size()};
}

NDArray::NDArray(Column values, std::vector<std::size_t> shape)
    : values_(std::move(values)), shape_(std::move(shape)) {
    // The check is skipped for an absent column, so any shape may go with it.
    if (!values_.isNull() && product(shape_) != values_.size())
        throw std::invalid_argument("array shape does not match its number of values");
}

NDArray::NDArray(std::vector<double>&& values) : NDArray(Column(std::move(values))) {}

NDArray::NDArray(const std::vector<double>& values) : NDArray(Column(values)) {}

NDArray::NDArray(std::initializer_list<double> values) : NDArray(Column(values)) {}

// The shape stays empty; its product of 1 matches the single value.
NDArray::NDArray(double value) : values_(Column{value}) {}

NDArray::NDArray(const Value& value) {
    std::vector<double> flat;
    bool shapeknown = false;
    flattenValue(value, 0, shape_, shapeknown, flat);
    values_ = Column(std::move(flat));
}

// The first row sets the column count, and an empty list of rows gives shape {0, 0}.
NDArray NDArray::fromRows(std::initializer_list<std::initializer_list<double>> rows) {
    std::vector<double> flat;
    const std::size_t ncols = rows.size() ? rows.begin()->size() : 0;
    for (const auto& r : rows) {
        if (r.size() != ncols)
            throw std::invalid_argument("rows of unequal length");
        flat.insert(flat.end(), r.begin(), r.end());
    }
    return NDArray(Column(std::move(flat)), {rows.size(), ncols});
}
