// Turning values into colour-mapped pixels, shared by arrayToQImage and the
// colour-map code, which scales values on the way in rather than through an
// intermediate array of fractions (for a 2000x2000 image that array alone
// costs more than the colouring).
#pragma once

#include "helpers/arrayview.h"
#include "helpers/vectorstate.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

// A colour map prepared for per-pixel lookups.
class ColorMapper {
public:
    // Rows (blue, green, red, alpha); a first row starting -1 marks a
    // stepped map.
    explicit ColorMapper(IntArray2DView cmap) {
        stepped_ = cmap.rows > 0 && cmap.cols >= 4 && cmap.at(0, 0) == -1;
        const int first = stepped_ ? 1 : 0;
        n_ = cmap.cols >= 4 ? std::max(cmap.rows - first, 0) : 0;
        ch_.resize(size_t(n_) * 4);
        colors_.resize(size_t(n_));
        for (int i = 0; i < n_; ++i) {
            auto c = [&](int k) { return std::clamp(cmap.at(i + first, k), 0, 255); };
            ch_[i * 4 + 0] = float(c(3));
            ch_[i * 4 + 1] = float(c(2));
            ch_[i * 4 + 2] = float(c(1));
            ch_[i * 4 + 3] = float(c(0));
            colors_[i] = qRgba(c(2), c(1), c(0), c(3));
        }
    }

    // The colour of fraction f: ends beyond 0 and 1, transparent for a
    // non-finite f (or an empty map).
    Q_ALWAYS_INLINE QRgb operator()(double f) const {
        if (!std::isfinite(f) || n_ == 0) return 0;
        if (stepped_) {
            // Equal bands; a fraction of exactly 1 belongs to the last.
            const double pos = std::clamp(f, 0.0, 1.0) * n_;
            return colors_[std::min(int(pos), n_ - 1)];
        }
        if (f <= 0 || n_ == 1) return colors_[0];
        if (f >= 1) return colors_[n_ - 1];
        const double pos = f * (n_ - 1);
        const int i = std::min(int(pos), n_ - 2);
        const float t = float(pos - i);
        const float* a = &ch_[i * 4];
        const float* b = a + 4;
        // Signed conversions: the unsigned ones cost a branch each.
        auto mix = [&](int k) { return quint32(int(a[k] + (b[k] - a[k]) * t + 0.5f)); };
        return (mix(0) << 24) | (mix(1) << 16) | (mix(2) << 8) | mix(3);
    }

private:
    bool stepped_ = false;
    int n_ = 0;
    std::vector<float> ch_; // alpha, red, green, blue per row
    std::vector<QRgb> colors_;
};

// An image of the data, last row at the top, each value turned into a
// fraction by `frac` and coloured by `mapper`. Format_ARGB32 when `forcetrans`
// is set or a pixel is not opaque, else Format_RGB32.
template <class Frac>
QImage colorMappedImage(Array2DView data, const ColorMapper& mapper, bool forcetrans, Frac frac) {
    if (data.empty()) return QImage();
    const int w = data.cols, h = data.rows;
    QImage img(w, h, QImage::Format_ARGB32);
    if (img.isNull()) return img;
    clearUpperVectorState();
    quint32 alphaAnd = 0xff000000u;
    for (int r = 0; r < h; ++r) {
        const double* in = data.row(r);
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(h - 1 - r));
        for (int c = 0; c < w; ++c) {
            const QRgb px = mapper(frac(in[c]));
            alphaAnd &= px;
            out[c] = px;
        }
    }
    if (!forcetrans && alphaAnd == 0xff000000u) img.reinterpretAsFormat(QImage::Format_RGB32);
    return img;
}
