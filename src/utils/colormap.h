// Colour maps: the named maps of a document, the maps computed from names
// (stepped versions, cubehelix schemes), the scalings that turn values into
// fractions, and images coloured from 2D arrays.
#pragma once

#include "helpers/arrayview.h"

#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <stdexcept>
#include <vector>

// A bad map name, scaling or argument; the message is for the user.
class ColorMapError : public std::invalid_argument {
public:
    explicit ColorMapError(const QString& msg)
        : std::invalid_argument(msg.toStdString()), msg_(msg) {}
    const QString& message() const { return msg_; }

private:
    QString msg_;
};

// Rows of (blue, green, red, alpha), each 0-255, from the colour of fraction
// 0 to that of fraction 1; colours between rows are interpolated. A first row
// (-1, 0, 0, 0) marks a stepped map whose other rows are equal bands.
class ColorMap {
public:
    using Row = std::array<int, 4>;
    static constexpr Row StepMarker{-1, 0, 0, 0};

    ColorMap() = default;
    ColorMap(std::initializer_list<Row> rows);
    explicit ColorMap(const std::vector<Row>& rows);
    // From colours written as 0xRRGGBBAA.
    static ColorMap fromRGBA(const std::vector<quint32>& colors, bool stepped = false);

    int size() const { return int(values_.size() / 4); }
    bool isEmpty() const { return values_.empty(); }
    Row row(int i) const;
    void append(const Row& r);
    bool isStepped() const { return !values_.empty() && values_[0] == -1; }
    // The rows as an n x 4 int array for the drawing loops.
    IntArray2DView view() const { return IntArray2DView(values_.data(), size(), 4); }

    // Last row first; a stepped map keeps its marker at the front.
    ColorMap reversed() const;
    // Every colour row's alpha times (100 - percent) / 100, integer part.
    ColorMap withTransparency(int percent) const;

    bool operator==(const ColorMap& o) const { return values_ == o.values_; }
    bool operator!=(const ColorMap& o) const { return values_ != o.values_; }

private:
    std::vector<int> values_;
};

// The built-in maps, by name, in their table order.
const QVector<QPair<QString, ColorMap>>& builtinColorMaps();

// Maps a document knows by name: the built-in ones plus those the document
// defines. Names the set does not hold may still resolve: "NAME-stepN" is NAME
// in N flat bands (one band per row without N) and "cubehelix(start, rots,
// hue, gamma)" a computed scheme. Stepped maps are kept under their full name
// once made.
class ColorMaps {
public:
    ColorMaps();

    // The map for `name`, or `def` when the name does not resolve.
    ColorMap get(const QString& name, const ColorMap& def);
    // The map for `name`; throws ColorMapError "Invalid colormap name".
    ColorMap operator[](const QString& name);
    void set(const QString& name, const ColorMap& map);
    bool contains(const QString& name) const { return maps_.contains(name); }
    // Names to offer in choice lists: the set's names in the order they were
    // added, then the suggested computed names that the set lacks.
    QStringList names() const;
    // Back to the built-in maps alone.
    void wipe();

private:
    bool resolve(const QString& name, ColorMap* out);

    QMap<QString, ColorMap> maps_;
    QStringList order_;
};

// Values to fractions. `mode` is "linear", "sqrt", "log" or "squared"; a
// minimum equal to the maximum stands for 0 and 1. Non-finite results (log of
// a non-positive value, NaN input) are NaN; fractions outside 0-1 are kept.
// Throws ColorMapError "Invalid scaling mode "MODE"" for other modes.
std::vector<double> applyScaling(const double* data, qint64 n, const QString& mode, double minval,
                                 double maxval);
inline std::vector<double> applyScaling(Array2DView data, const QString& mode, double minval,
                                        double maxval) {
    return applyScaling(data.data, qint64(data.rows) * data.cols, mode, minval, maxval);
}

// A coloured image of the data, last data row at the top. With minval above
// maxval the two swap and the map runs backwards. `trans` (percent) fades
// every colour; `transimg`, when given, is a per-pixel transparency in 0-1
// laid out like the data.
QImage applyColorMap(const ColorMap& cmap, const QString& scaling, Array2DView data, double minval,
                     double maxval, int trans, Array2DView transimg = Array2DView());

// The image of a colour bar: `barsize` values from minval to maxval in one
// row ("horizontal") or one column ("vertical", maxval at the top). Log
// scaling colours linearly: the bar is drawn along a log axis. Throws
// ColorMapError "Invalid scaling" for unknown scalings.
QImage makeColorbarImage(double minval, double maxval, const QString& scaling, const ColorMap& cmap,
                         int transparency, const QString& direction = QStringLiteral("horizontal"),
                         int barsize = 128);

// `nvals` colours evenly spread over the map, as (red, green, blue, alpha).
std::vector<std::array<int, 4>> getColormapArray(const ColorMap& cmap, int nvals);

// The cubehelix scheme (D. A. Green) with `nlev` rows.
ColorMap cubehelix(double start, double rots, double hue, double gamma, int nlev = 64);

// The map in flat bands: with n = 0 one band per row, else n bands sampled
// evenly from the map (channels interpolated linearly, integer parts).
ColorMap stepCMap(const ColorMap& cmap, int n);
