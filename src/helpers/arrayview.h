// Non-owning views of numeric arrays. The drawing loops read dataset columns
// and numpy buffers in place through these, so a million points are never
// copied just to be drawn.
#pragma once

#include <QVector>

#include <vector>

// A run of doubles. A default-constructed view is empty and means "absent"
// wherever an argument is optional.
struct Array1DView {
    const double* data = nullptr;
    int size = 0;

    Array1DView() = default;
    Array1DView(const double* d, int n) : data(d), size(d ? n : 0) {}
    Array1DView(const std::vector<double>& v) : data(v.data()), size(int(v.size())) {}
    Array1DView(const QVector<double>& v) : data(v.constData()), size(v.size()) {}

    bool empty() const { return size <= 0; }
    double operator[](int i) const { return data[i]; }
};

// A row-major grid of doubles: `rows` rows of `cols` values. Row 0 is the
// first data row, which images show at the bottom.
struct Array2DView {
    const double* data = nullptr;
    int rows = 0;
    int cols = 0;

    Array2DView() = default;
    Array2DView(const double* d, int nrows, int ncols)
        : data(d), rows(d ? nrows : 0), cols(d ? ncols : 0) {}

    bool empty() const { return rows <= 0 || cols <= 0; }
    double at(int row, int col) const { return data[qint64(row) * cols + col]; }
    const double* row(int r) const { return data + qint64(r) * cols; }
};

// A row-major grid of ints; colour maps are n rows of (blue, green, red,
// alpha).
struct IntArray2DView {
    const int* data = nullptr;
    int rows = 0;
    int cols = 0;

    IntArray2DView() = default;
    IntArray2DView(const int* d, int nrows, int ncols)
        : data(d), rows(d ? nrows : 0), cols(d ? ncols : 0) {}

    bool empty() const { return rows <= 0 || cols <= 0; }
    int at(int row, int col) const { return data[qint64(row) * cols + col]; }
};
