// Small helpers for tests that look at drawn pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <functional>

// A white ARGB32_Premultiplied canvas and a painter on it, antialiased.
struct Canvas {
    QImage img;
    explicit Canvas(int w, int h, QColor bg = Qt::white,
                    QImage::Format fmt = QImage::Format_ARGB32_Premultiplied)
        : img(w, h, fmt) {
        img.fill(bg);
    }
    void paint(const std::function<void(QPainter&)>& f, bool antialias = true) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, antialias);
        f(p);
    }
};

// Largest difference of any channel between two pixels.
inline int pixelDiff(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

struct ImageDiff {
    double fractionOver = 0; // pixels differing by more than the threshold
    double meanDiff = 0;     // mean of pixelDiff over all pixels
    int maxDiff = 0;
};

inline ImageDiff compareImages(const QImage& a0, const QImage& b0, int threshold) {
    const QImage a = a0.convertToFormat(QImage::Format_ARGB32);
    const QImage b = b0.convertToFormat(QImage::Format_ARGB32);
    ImageDiff d;
    if (a.size() != b.size()) {
        d.fractionOver = 1;
        d.maxDiff = 255;
        return d;
    }
    qint64 over = 0, sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int v = pixelDiff(a.pixel(x, y), b.pixel(x, y));
            sum += v;
            over += v > threshold;
            d.maxDiff = std::max(d.maxDiff, v);
        }
    const double n = double(a.width()) * a.height();
    d.fractionOver = over / n;
    d.meanDiff = sum / n;
    return d;
}

// Pixels (x, y) for which pred(colour) holds.
inline int countPixels(const QImage& img0, const std::function<bool(QRgb)>& pred,
                       QRect area = QRect()) {
    const QImage img = img0.convertToFormat(QImage::Format_ARGB32);
    if (area.isNull()) area = img.rect();
    area &= img.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += pred(img.pixel(x, y));
    return n;
}

// Not (near) white.
inline bool isInked(QRgb c) {
    return qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200;
}

inline QPolygonF poly(std::initializer_list<QPointF> pts) {
    return QPolygonF(QVector<QPointF>(pts));
}
