/*
 * Draws the same marker path at many points onto a raster QImage by copying prerendered stamps
 * instead of running the painter each time. create() accepts only cases the copies reproduce and
 * returns null otherwise, leaving the caller to paint normally. Those cases are the raster engine
 * on a 32-bit image at pixel ratio 1, no perspective, source-over, a solid or absent pen and a
 * rectangular clip. stampFor renders stamps lazily, one per sub-pixel phase pair, and caches them.
 * stamp() maps a point to device pixels, picks the nearest phase and passes the clipped ink box to
 * blit, which composites source-over straight into the image bits.
 */
#include "helpers/markerstamp.h"

#include "helpers/vectorstate.h"

#include <QPaintEngine>

#include <algorithm>
#include <cmath>

namespace {

// x * a / 255 for the four channels of a premultiplied pixel at once, with
// the rounding the raster engine uses.
inline quint32 byteMul(quint32 x, quint32 a) {
    // Spreads the channels into 16-bit lanes, with bytes 0 and 2 kept low and bytes 1 and 3 moved
    // up 24 bits, so one multiply by a ≤ 255 scales all four without carries between lanes.
    quint64 t = ((quint64(x) | (quint64(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
    // (t + t/256 + 128) / 256 is t / 255 rounded: channel 255 with a = 128 gives 32640, then
    // (32640 + 127 + 128) >> 8 = 128.
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    // Folds the high lanes back into bytes 1 and 3.
    return quint32(t) | quint32(t >> 24);
}

inline void blendOver(quint32& d, quint32 s) {
    // Premultiplied source-over, d = s + d × (255 − a) / 255; an opaque source replaces d, and an
    // all-zero source leaves d unchanged.
    const quint32 a = s >> 24;
    if (a == 255)
        d = s;
    else if (s)
        d = s + byteMul(d, 255 - a);
}

// The painter's clip in device pixels, when it is an axis-aligned rectangle.
bool deviceClipRect(const QPainter& painter, QRect* out) {
    const QPainterPath cp = painter.deviceTransform().map(painter.clipPath());
    // An empty clip path gives a null rectangle, and create() intersects with it, so nothing is
    // stamped.
    if (cp.isEmpty()) {
        *out = QRect();
        return true;
    }
    const int n = cp.elementCount();
    // A rectangle is one move and three or four lines, the last one closing back to the start.
    if (n < 4 || n > 5) return false;
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = cp.elementAt(i);
        if (i == 0 ? !e.isMoveTo() : !e.isLineTo()) return false;
        const QPainterPath::Element f = cp.elementAt((i + 1) % n);
        // Adding 1 lets qFuzzyCompare judge coordinates near zero, where a purely relative test
        // would fail.
        const bool sameX = qFuzzyCompare(1 + e.x, 1 + f.x);
        const bool sameY = qFuzzyCompare(1 + e.y, 1 + f.y);
        if (!sameX && !sameY) return false; // a slanted edge
    }
    // Edges are rounded to pixel boundaries and right/bottom made inclusive, so x from 10.0 to
    // 50.0 gives columns 10 to 49.
    const QRectF b = cp.boundingRect();
    *out = QRect(QPoint(qRound(b.left()), qRound(b.top())),
                 QPoint(qRound(b.right()) - 1, qRound(b.bottom()) - 1));
    return true;
}

bool solidOrNone(const QBrush& b) {
    return b.style() == Qt::NoBrush || b.style() == Qt::SolidPattern;
}

} // namespace

std::unique_ptr<MarkerStamper> MarkerStamper::create(QPainter& painter, const QPainterPath& path,
                                                     bool perPointBrush) {
    if (!painter.isActive() || path.isEmpty()) return nullptr;
    const QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* dev = painter.device();
    if (!engine || engine->type() != QPaintEngine::Raster || !dev ||
        dev->devType() != QInternal::Image)
        return nullptr;
    // The Image device type makes the device a QImage.
    auto* img = static_cast<QImage*>(dev);
    // Only the two 32-bit formats that blit handles as whole words are accepted; pixel ratio 1
    // keeps device pixels equal to image pixels.
    if ((img->format() != QImage::Format_ARGB32_Premultiplied &&
         img->format() != QImage::Format_RGB32) ||
        img->devicePixelRatio() != 1.0)
        return nullptr;
    const QTransform dt = painter.deviceTransform();
    if (dt.type() == QTransform::TxProject) return nullptr;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver) return nullptr;
    const QPen pen = painter.pen();
    // The pen may be absent, but a drawn pen must be one solid colour.
    if (pen.style() != Qt::NoPen && pen.brush().style() != Qt::SolidPattern) return nullptr;
    // With a per-point brush the painter's brush plays no part in the fill.
    if (!perPointBrush && !solidOrNone(painter.brush())) return nullptr;

    QRect clip(0, 0, img->width(), img->height());
    // blit cannot apply a clip that is not an axis-aligned rectangle, so such a clip refuses the
    // fast path.
    if (painter.hasClipping()) {
        QRect r;
        if (!deviceClipRect(painter, &r)) return nullptr;
        clip &= r;
    }

    std::unique_ptr<MarkerStamper> s(new MarkerStamper);
    s->target_ = img;
    s->opaqueTarget_ = img->format() == QImage::Format_RGB32;
    s->clip_ = clip;
    s->device_ = dt;
    // The device transform without translation; each stamped point supplies the translation.
    s->linear_ = QTransform(dt.m11(), dt.m12(), dt.m21(), dt.m22(), 0, 0);
    s->path_ = path;
    s->pen_ = pen;
    s->brush_ = painter.brush();
    s->hints_ = painter.renderHints();
    s->opacity_ = painter.opacity();
    s->perPointBrush_ = perPointBrush;

    // How far the drawn marker can reach beyond the path's control points:
    // half the pen (more with mitred joins), plus room for antialiasing and
    // the sub-pixel offsets.
    const QRectF bounds = s->linear_.map(path).controlPointRect();
    double reach = 0;
    if (pen.style() != Qt::NoPen) {
        const double w = pen.widthF();
        // Cosmetic and zero-width pens are at least one device pixel wide whatever the transform;
        // other pens scale by the longer transformed axis. Width 2 at scale 3 gives reach 3, a
        // miter limit of 2 makes it 6, and √2 brings it to about 8.5, for a margin of about 10.5.
        if (pen.isCosmetic() || w == 0) {
            reach = std::max(w, 1.0) / 2;
        } else {
            const double scale =
                std::max(std::hypot(dt.m11(), dt.m12()), std::hypot(dt.m21(), dt.m22()));
            reach = w / 2 * scale;
        }
        if (pen.joinStyle() == Qt::MiterJoin || pen.joinStyle() == Qt::SvgMiterJoin)
            reach *= std::max(1.0, pen.miterLimit());
        reach *= M_SQRT2; // square caps reach out diagonally
    }
    const double margin = reach + 2;
    const double left = std::floor(bounds.left() - margin);
    const double top = std::floor(bounds.top() - margin);
    const double right = std::ceil(bounds.right() + margin);
    const double bottom = std::ceil(bounds.bottom() + margin);
    if (!std::isfinite(left + top + right + bottom) || right - left > 512 || bottom - top > 512)
        return nullptr; // huge markers are few; the painter copes with them
    // Offset of the path's origin within the stamp, so the ink starts at or after the margin.
    s->originX_ = int(-left);
    s->originY_ = int(-top);
    // Pixel count from left to right, both ends included.
    s->width_ = int(right - left) + 1;
    s->height_ = int(bottom - top) + 1;
    // Finer offsets for small markers, where the copies are cheap: the
    // position error is at most half a step.
    const int area = s->width_ * s->height_;
    // Stamps up to 32×32 pixels get 16 steps per pixel, up to 128×128 get 8, and larger ones get
    // 4. The cache holds phases² stamps, each filled on first use.
    s->phases_ = area <= 32 * 32 ? 16 : area <= 128 * 128 ? 8 : 4;
    s->stamps_.resize(size_t(s->phases_) * s->phases_);
    clearUpperVectorState();
    return s;
}

const MarkerStamper::Stamp& MarkerStamper::stampFor(int phasex, int phasey) {
    // stamp() computes phasex and phasey below phases_.
    Stamp& st = stamps_[size_t(phasey) * phases_ + phasex];
    if (st.ready) return st;
    const double step = 1.0 / phases_;
    // Origin plus this phase's fraction of a pixel: with 4 phases, phase 3 shifts the marker by
    // 0.75 pixel.
    const QTransform placed(linear_.m11(), linear_.m12(), linear_.m21(), linear_.m22(),
                            originX_ + phasex * step, originY_ + phasey * step);

    auto render = [&](const QPen& pen, const QBrush& brush, double opacity) {
        QImage im(width_, height_, QImage::Format_ARGB32_Premultiplied);
        // Starts transparent, so untouched pixels stay zero and count as no ink.
        im.fill(0);
        QPainter p(&im);
        p.setRenderHints(hints_);
        p.setOpacity(opacity);
        p.setTransform(placed);
        p.setPen(pen);
        p.setBrush(brush);
        p.drawPath(path_);
        p.end();
        return im;
    };
    auto copyPixels = [&](const QImage& im) {
        st.pixels.resize(size_t(width_) * height_);
        for (int y = 0; y < height_; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(im.constScanLine(y));
            std::copy(line, line + width_, st.pixels.begin() + size_t(y) * width_);
        }
    };

    if (!perPointBrush_) {
        copyPixels(render(pen_, brush_, opacity_));
    } else {
        // Pen only, at the painter's opacity; the fill is composed under it per point.
        copyPixels(render(pen_, Qt::NoBrush, opacity_));
        // A white fill at full opacity leaves its coverage in the alpha channel; blit applies
        // opacity to the fill colour instead.
        const QImage mask = render(Qt::NoPen, QBrush(Qt::white), 1.0);
        st.fillMask.resize(size_t(width_) * height_);
        for (int y = 0; y < height_; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(mask.constScanLine(y));
            for (int x = 0; x < width_; ++x)
                st.fillMask[size_t(y) * width_ + x] = quint8(line[x] >> 24);
        }
    }
    // Copying only the inked part saves most of the work for small markers,
    // whose stamps are mostly margin.
    st.x0 = width_;
    st.y0 = height_;
    st.x1 = st.y1 = 0;
    // The ink box is half-open, [x0, x1) × [y0, y1). A stamp with no ink keeps x0 = width_ > x1 =
    // 0, which stamp() treats as nothing to draw.
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const size_t i = size_t(y) * width_ + x;
            if (st.pixels[i] == 0 && (st.fillMask.empty() || st.fillMask[i] == 0)) continue;
            st.x0 = std::min(st.x0, x);
            st.y0 = std::min(st.y0, y);
            st.x1 = std::max(st.x1, x + 1);
            st.y1 = std::max(st.y1, y + 1);
        }
    st.ready = true;
    clearUpperVectorState(); // after the painter's work, before our loops
    return st;
}

void MarkerStamper::stamp(double x, double y, QRgb brush) {
    // Applies the affine device transform by hand; create() refused projection.
    const double dx = device_.m11() * x + device_.m21() * y + device_.dx();
    const double dy = device_.m12() * x + device_.m22() * y + device_.dy();
    // Position in sub-pixel steps; anything this far out is off the image.
    const double qx = dx * phases_ + 0.5, qy = dy * phases_ + 0.5;
    // Also rejects NaN, whose comparisons fail, and keeps the qint64 conversions in range.
    if (!(std::fabs(qx) < 1e9 && std::fabs(qy) < 1e9)) return;
    // Floor without the library call.
    const qint64 ix = qint64(qx) - (qx < 0 && double(qint64(qx)) != qx);
    const qint64 iy = qint64(qy) - (qy < 0 && double(qint64(qy)) != qy);
    auto floorDiv = [this](qint64 v) {
        // Division rounding down for negatives: with 4 phases, −3 gives −1, leaving phase 1.
        return v >= 0 ? v / phases_ : -((-v + phases_ - 1) / phases_);
    };
    // px is the device pixel and ix − px·phases_ the sub-pixel phase. With 4 phases and x = 10.3,
    // qx = 41.7, ix = 41, px = 10 and the phase is 1, so the marker lands at 10.25.
    const qint64 px = floorDiv(ix), py = floorDiv(iy);

    // Device position of the stamp's pixel (0, 0); nothing to do when the
    // whole stamp misses the clip.
    const qint64 ox = px - originX_, oy = py - originY_;
    // Rejecting here, before stampFor, avoids rendering stamps for points that miss the clip.
    if (ox + width_ <= clip_.left() || ox > clip_.right() || oy + height_ <= clip_.top() ||
        oy > clip_.bottom())
        return;
    const Stamp& st = stampFor(int(ix - px * phases_), int(iy - py * phases_));
    // The stamp's ink box is moved into the device and cut to the clip; the clip's right and
    // bottom are inclusive, hence the + 1.
    const int x0 = int(std::max<qint64>(ox + st.x0, clip_.left()));
    const int x1 = int(std::min<qint64>(ox + st.x1, qint64(clip_.right()) + 1));
    const int y0 = int(std::max<qint64>(oy + st.y0, clip_.top()));
    const int y1 = int(std::min<qint64>(oy + st.y1, qint64(clip_.bottom()) + 1));
    if (x0 >= x1 || y0 >= y1) return;
    blit(st, ox, oy, x0, x1, y0, y1, brush);
}

void MarkerStamper::blit(const Stamp& st, qint64 ox, qint64 oy, int x0, int x1, int y0, int y1,
                         QRgb brush) {
    // RGB32 pixels must keep alpha 255 after blending.
    const quint32 alphaFix = opaqueTarget_ ? 0xff000000u : 0u;
    quint32 fill = 0;
    if (perPointBrush_) {
        fill = qPremultiply(brush);
        // The fill colour carries the painter's opacity; pen pixels already have it from
        // rendering.
        if (opacity_ < 1) fill = byteMul(fill, quint32(opacity_ * 255 + 0.5));
    }
    // The raster engine writes into this same buffer; constBits avoids a
    // detach that would separate the two.
    uchar* base = const_cast<uchar*>(target_->constBits());
    const qsizetype bpl = target_->bytesPerLine();
    for (int yy = y0; yy < y1; ++yy) {
        auto* d = reinterpret_cast<quint32*>(base + bpl * yy);
        // Stamp row for this device row; columns map by xx − ox.
        const size_t srow = size_t(yy - oy) * width_;
        const quint32* s = st.pixels.data() + srow;
        if (perPointBrush_) {
            const quint8* m = st.fillMask.data() + srow;
            for (int xx = x0; xx < x1; ++xx) {
                const int sx = int(xx - ox);
                if (const quint8 cov = m[sx])
                    blendOver(d[xx], cov == 255 ? fill : byteMul(fill, cov));
                blendOver(d[xx], s[sx]);
                d[xx] |= alphaFix;
            }
        } else {
            for (int xx = x0; xx < x1; ++xx) {
                blendOver(d[xx], s[xx - ox]);
                d[xx] |= alphaFix;
            }
        }
    }
}
