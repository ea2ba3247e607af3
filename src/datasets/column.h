// Column and NDArray: the storage of numeric datasets. A column is a shared
// handle to one contiguous block of doubles, like a numpy array reference:
// copies of the handle see the same values, so a column can be handed to
// the interpreter as a view and outlive the dataset it came from. Editing a
// dataset replaces its columns rather than writing into them, so views that
// are already out keep the values they were given.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

class Value;

class Column {
public:
    // The block behind a column: either a vector owned here, or memory owned
    // by someone else (a numpy array) that `keeper` holds alive.
    struct Buffer {
        double* ptr = nullptr;
        std::size_t size = 0;
        std::vector<double> owned;
        std::shared_ptr<void> keeper;
    };

    Column() = default; // absent
    explicit Column(std::size_t n, double fill = 0.0);
    Column(std::vector<double>&& values);
    Column(const std::vector<double>& values);
    Column(std::initializer_list<double> values);
    Column(const double* values, std::size_t n);
    // Memory owned elsewhere; `keeper` is released when the last handle goes.
    static Column adopt(double* data, std::size_t n, std::shared_ptr<void> keeper);

    bool isNull() const { return !buf_; }
    explicit operator bool() const { return bool(buf_); }
    std::size_t size() const { return buf_ ? buf_->size : 0; }
    bool empty() const { return size() == 0; }

    const double* data() const { return buf_ ? buf_->ptr : nullptr; }
    double* data() { return buf_ ? buf_->ptr : nullptr; }
    const double* begin() const { return data(); }
    const double* end() const { return data() + size(); }
    double* begin() { return data(); }
    double* end() { return data() + size(); }
    double operator[](std::size_t i) const { return buf_->ptr[i]; }
    double& operator[](std::size_t i) { return buf_->ptr[i]; }

    // A new block with the same values (absent stays absent).
    Column copy() const;
    std::vector<double> toVector() const { return std::vector<double>(begin(), end()); }
    // Values [start, start + count), clamped to the column.
    Column slice(std::size_t start, std::size_t count) const;
    // Values at the given positions, which must be in range.
    Column take(const std::vector<std::size_t>& indices) const;

    bool sameBuffer(const Column& o) const { return buf_ == o.buf_; }
    const std::shared_ptr<Buffer>& buffer() const { return buf_; }
    explicit Column(std::shared_ptr<Buffer> buf) : buf_(std::move(buf)) {}

private:
    std::shared_ptr<Buffer> buf_;
};

// Element-wise equality of values, NaN equal to NaN (for tests and undo).
bool sameValues(const Column& a, const Column& b);

// An array of doubles of any number of dimensions: a shape over one
// contiguous column in row-major order. Constructors accept what callers of
// datasets pass as "an array or a list of numbers".
class NDArray {
public:
    NDArray() = default;           // absent
    NDArray(const Column& values); // one dimension (absent stays absent)
    NDArray(Column values, std::vector<std::size_t> shape);
    NDArray(std::vector<double>&& values);
    NDArray(const std::vector<double>& values);
    NDArray(std::initializer_list<double> values);
    NDArray(double value); // zero dimensions
    // Nested sequences of numbers; throws DatasetValueError when the value is
    // not a number or a rectangular nest of numbers.
    explicit NDArray(const Value& value);
    static NDArray fromRows(std::initializer_list<std::initializer_list<double>> rows);

    bool isNull() const { return values_.isNull(); }
    explicit operator bool() const { return !isNull(); }
    std::size_t ndim() const { return shape_.size(); }
    const std::vector<std::size_t>& shape() const { return shape_; }
    std::size_t size() const { return values_.size(); }
    const Column& values() const { return values_; }
    Column& values() { return values_; }
    const double* data() const { return values_.data(); }

    // two-dimensional access
    std::size_t rows() const { return shape_.size() > 0 ? shape_[0] : 0; }
    std::size_t cols() const { return shape_.size() > 1 ? shape_[1] : 0; }
    double at(std::size_t r, std::size_t c) const { return values_[r * cols() + c]; }

    NDArray copy() const { return NDArray(values_.copy(), shape_); }

private:
    Column values_;
    std::vector<std::size_t> shape_;
};
