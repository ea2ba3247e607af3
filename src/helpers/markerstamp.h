// Drawing one marker at many points of a raster image by copying it, pre-drawn
// once per sub-pixel offset (1/16 pixel for small markers), instead of
// filling and stroking a path at every point.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QTransform>

#include <memory>
#include <vector>

class MarkerStamper {
public:
    // A stamper for the painter's current state, or nothing when the painter
    // does not draw straight into a 32-bit raster image (vector devices,
    // recordings), uses a perspective transform, a non-rectangular clip, a
    // composition mode other than source-over, or brushes that are not solid
    // colours. With `perPointBrush` the fill colour is given to each stamp()
    // call instead of being taken from the painter's brush.
    static std::unique_ptr<MarkerStamper> create(QPainter& painter, const QPainterPath& path,
                                                 bool perPointBrush);

    // The marker centred at (x, y) in the painter's logical coordinates.
    // `brush` (non-premultiplied ARGB) is used only with perPointBrush.
    void stamp(double x, double y, QRgb brush = 0);

private:
    MarkerStamper() = default;

    struct Stamp {
        bool ready = false;
        // Premultiplied ARGB of the whole marker, or of the outline alone
        // when the fill comes per point.
        std::vector<quint32> pixels;
        // Fill coverage (0-255) when the fill comes per point.
        std::vector<quint8> fillMask;
        // The part of the stamp that is not fully transparent.
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    const Stamp& stampFor(int phasex, int phasey);
    void blit(const Stamp& st, qint64 ox, qint64 oy, int x0, int x1, int y0, int y1, QRgb brush);

    QImage* target_ = nullptr;
    bool opaqueTarget_ = false; // RGB32: alpha stays 0xff
    QRect clip_;                // device pixels that may be touched
    QTransform device_;         // logical to device
    QTransform linear_;         // device_ without its translation
    QPainterPath path_;
    QPen pen_;
    QBrush brush_;
    QPainter::RenderHints hints_;
    double opacity_ = 1.0;
    bool perPointBrush_ = false;
    int width_ = 0, height_ = 0;    // stamp size
    int originX_ = 0, originY_ = 0; // stamp pixel of the marker's centre
    int phases_ = 4;                // sub-pixel positions per axis
    std::vector<Stamp> stamps_;
};
