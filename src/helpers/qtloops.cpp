#include "helpers/qtloops.h"

#include "helpers/clipping.h"
#include "helpers/colorimage.h"
#include "helpers/markerstamp.h"
#include "helpers/svgpaintengine.h"
#include "helpers/vectorstate.h"

#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using clipping::Bounds;
using clipping::isFinite;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Points handed to one drawPolyline call. Small enough that the stroker's
// work per call stays cheap, large enough that the joints (where two calls
// meet without a join) are rare.
constexpr int PolylineChunk = 1024;
constexpr int LineChunk = 4096;

// The clip grown by the pen's reach so that caps and joins at the edge are
// not cut off by our own clipping.
QRectF expandedClip(const QPainter& painter, const QRectF& clip) {
    const QPen pen = painter.pen();
    if (pen.style() == Qt::NoPen) return clip;
    double w = pen.widthF();
    if (pen.isCosmetic() || w == 0) {
        // A cosmetic width is in device pixels: take it back to logical units.
        const QTransform t = painter.deviceTransform();
        const double scale = std::sqrt(std::fabs(t.determinant()));
        w = std::max(w, 1.0) / (scale > 0 ? scale : 1.0);
    }
    return clip.normalized().adjusted(-w, -w, w, w);
}

// floor() without the library call, which costs more than the rest of the
// per-point work of a polyline; exact wherever a double holds whole numbers.
inline double fastFloor(double v) {
    if (!(std::fabs(v) < 4.5e15)) return std::floor(v);
    const double t = double(qint64(v));
    return t > v ? t - 1 : t;
}

int minSize(const QVector<Array1DView>& arrays) {
    if (arrays.isEmpty()) return 0;
    int n = std::numeric_limits<int>::max();
    for (const Array1DView& a : arrays)
        n = std::min(n, a.size);
    return n;
}

// Receives the visible pieces of a clipped polyline and draws them, reducing
// each run of points that stay inside one device pixel column (or row) to its
// first point, its extremes across the run in the order they occur, and its
// last point. Every segment of the run lies inside the column between the
// extremes, so the reduced line reaches the same pixels. Where the run zigzags
// (it travels to and fro across its extent several times, as noisy data
// does) its many segments cover the whole column, so the stroke from one
// extreme to the other runs down the column's centre line: it then covers the
// column as the zigzag did, instead of straddling two columns at half
// strength. A smooth steep run keeps its own position. The result is drawn in
// chunks of PolylineChunk points.
class PolylineDrawer {
public:
    explicit PolylineDrawer(QPainter& painter) : painter_(painter) {
        const QTransform t = painter.deviceTransform();
        sx_ = t.m11();
        tx_ = t.dx();
        sy_ = t.m22();
        ty_ = t.dy();
        reduce_ = t.type() <= QTransform::TxScale && sx_ != 0 && sy_ != 0 &&
                  std::isfinite(sx_ + tx_ + sy_ + ty_);
        buf_.reserve(PolylineChunk + 8);
        clearUpperVectorState();
    }

    void begin(const QPointF& p) {
        buf_.clear();
        count_ = 0;
        add(p);
    }

    // Called for every point: kept small enough to inline, and without a
    // floor() while the run stays in its column.
    Q_ALWAYS_INLINE void add(const QPointF& p) {
        if (!reduce_) {
            emitPoint(p);
            return;
        }
        const double dx = p.x() * sx_ + tx_;
        const double dy = p.y() * sy_ + ty_;
        if (count_ > 0) {
            const bool inCol = dx >= col_ && dx < col_ + 1;
            const bool inRow = dy >= row_ && dy < row_ + 1;
            if (kind_ == Undecided) kind_ = inCol ? Column : inRow ? Row : Undecided;
            if ((kind_ == Column && inCol) || (kind_ == Row && inRow)) {
                extend(p);
                return;
            }
            flush();
        }
        start(p, fastFloor(dx), fastFloor(dy));
    }

    void end() {
        if (reduce_) flush();
        if (buf_.size() >= 2) painter_.drawPolyline(buf_.constData(), buf_.size());
        buf_.clear();
    }

private:
    enum Kind { Undecided, Column, Row };
    // A run zigzags when it has at least this many points and has travelled
    // this many times its extent.
    static constexpr int ZigzagPoints = 4;
    static constexpr double ZigzagTravel = 3;

    void start(const QPointF& p, double col, double row) {
        first_ = last_ = lo_ = hi_ = p;
        loIdx_ = hiIdx_ = lastIdx_ = 0;
        count_ = 1;
        travel_ = 0;
        col_ = col;
        row_ = row;
        kind_ = Undecided;
    }

    Q_ALWAYS_INLINE void extend(const QPointF& p) {
        const int idx = count_++;
        // A column run spreads in y, a row run in x.
        const double v = kind_ == Column ? p.y() : p.x();
        travel_ += std::fabs(v - (kind_ == Column ? last_.y() : last_.x()));
        const double lov = kind_ == Column ? lo_.y() : lo_.x();
        const double hiv = kind_ == Column ? hi_.y() : hi_.x();
        if (v < lov) {
            lo_ = p;
            loIdx_ = idx;
        } else if (v > hiv) {
            hi_ = p;
            hiIdx_ = idx;
        }
        last_ = p;
        lastIdx_ = idx;
    }

    void flush() {
        if (count_ == 0) return;
        emitPoint(first_);
        if (count_ > 1) {
            const bool loFirst = loIdx_ < hiIdx_;
            const int ia = loFirst ? loIdx_ : hiIdx_, ib = loFirst ? hiIdx_ : loIdx_;
            const QPointF a = loFirst ? lo_ : hi_;
            const QPointF b = loFirst ? hi_ : lo_;
            const double extent = kind_ == Column ? hi_.y() - lo_.y() : hi_.x() - lo_.x();
            const bool zigzag = count_ >= ZigzagPoints && travel_ >= ZigzagTravel * extent;
            if (ia != 0 && ia != lastIdx_) emitPoint(a);
            if (zigzag) {
                emitPoint(centred(a));
                emitPoint(centred(b));
            }
            if (ib != 0 && ib != lastIdx_ && ib != ia) emitPoint(b);
            emitPoint(last_);
        }
        count_ = 0;
    }

    // The point moved across the run onto its column's (or row's) centre.
    QPointF centred(QPointF p) const {
        if (kind_ == Column)
            p.setX((col_ + 0.5 - tx_) / sx_);
        else
            p.setY((row_ + 0.5 - ty_) / sy_);
        return p;
    }

    void emitPoint(const QPointF& p) {
        if (!buf_.isEmpty() && buf_.last() == p) return;
        buf_.append(p);
        if (buf_.size() >= PolylineChunk) {
            painter_.drawPolyline(buf_.constData(), buf_.size());
            clearUpperVectorState();
            const QPointF lastp = buf_.last();
            buf_.clear();
            buf_.append(lastp);
        }
    }

    QPainter& painter_;
    bool reduce_ = false;
    double sx_ = 1, tx_ = 0, sy_ = 1, ty_ = 0;
    QVector<QPointF> buf_;

    Kind kind_ = Undecided;
    int count_ = 0;
    double travel_ = 0; // distance covered along the run's spread
    double col_ = 0, row_ = 0;
    QPointF first_, last_, lo_, hi_;
    int loIdx_ = 0, hiIdx_ = 0, lastIdx_ = 0;
};

// Collects the visible pieces of a polyline.
struct PieceCollector {
    QVector<QPolygonF> pieces;
    QPolygonF current;
    void begin(const QPointF& p) {
        current.clear();
        current.append(p);
    }
    void add(const QPointF& p) { current.append(p); }
    void end() {
        if (current.size() >= 2) pieces.append(current);
        current.clear();
    }
};

} // namespace

void addArraysToPolygonF(QPolygonF& poly, const QVector<Array1DView>& xy) {
    const int npairs = xy.size() / 2;
    if (npairs == 0) return;
    const int n = minSize(xy);
    poly.reserve(poly.size() + n * npairs);
    for (int i = 0; i < n; ++i) {
        bool ok = true;
        for (int k = 0; k < npairs * 2 && ok; ++k)
            ok = std::isfinite(xy[k][i]);
        if (!ok) continue;
        for (int k = 0; k < npairs; ++k)
            poly.append(QPointF(xy[2 * k][i], xy[2 * k + 1][i]));
    }
}

void addArrayPolygonsToPath(QPainterPath& path, const QRectF* clip,
                            const QVector<Array1DView>& xy) {
    const int npairs = xy.size() / 2;
    if (npairs == 0) return;
    const int n = minSize(xy);
    QPolygonF poly, clipped;
    for (int i = 0; i < n; ++i) {
        poly.clear();
        bool ok = true;
        for (int k = 0; k < npairs && ok; ++k) {
            const QPointF p(xy[2 * k][i], xy[2 * k + 1][i]);
            ok = isFinite(p);
            poly.append(p);
        }
        if (!ok) continue; // a shape with a missing corner is not that shape
        if (clip) {
            clipping::clipPolygon(poly, Bounds(*clip), clipped);
            if (clipped.size() < 2) continue;
            path.addPolygon(clipped);
        } else {
            path.addPolygon(poly);
        }
        path.closeSubpath();
    }
}

void plotLinesToPainter(QPainter& painter, Array1DView x1, Array1DView y1, Array1DView x2,
                        Array1DView y2, const QRectF* clip, bool autoexpand) {
    const int n = std::min({x1.size, y1.size, x2.size, y2.size});
    if (n <= 0) return;
    const Bounds b(clip ? (autoexpand ? expandedClip(painter, *clip) : *clip) : QRectF());
    QVector<QLineF> lines;
    lines.reserve(std::min(n, LineChunk));
    for (int i = 0; i < n; ++i) {
        QPointF p1(x1[i], y1[i]), p2(x2[i], y2[i]);
        if (clip) {
            if (clipping::clipLine(b, p1, p2) == clipping::Outside) continue;
        } else if (!isFinite(p1) || !isFinite(p2)) {
            continue;
        }
        lines.append(QLineF(p1, p2));
        if (lines.size() >= LineChunk) {
            painter.drawLines(lines);
            lines.clear();
        }
    }
    if (!lines.isEmpty()) painter.drawLines(lines);
}

void plotBoxesToPainter(QPainter& painter, Array1DView x1, Array1DView y1, Array1DView x2,
                        Array1DView y2, const QRectF* clip, bool autoexpand) {
    const int n = std::min({x1.size, y1.size, x2.size, y2.size});
    if (n <= 0) return;
    const Bounds b(clip ? (autoexpand ? expandedClip(painter, *clip) : *clip) : QRectF());
    QVector<QRectF> rects;
    rects.reserve(std::min(n, LineChunk));
    for (int i = 0; i < n; ++i) {
        double l = std::min(x1[i], x2[i]), r = std::max(x1[i], x2[i]);
        double t = std::min(y1[i], y2[i]), bo = std::max(y1[i], y2[i]);
        if (!std::isfinite(l) || !std::isfinite(r) || !std::isfinite(t) || !std::isfinite(bo))
            continue;
        if (clip) {
            l = std::max(l, b.xmin);
            r = std::min(r, b.xmax);
            t = std::max(t, b.ymin);
            bo = std::min(bo, b.ymax);
            if (l > r || t > bo) continue;
        }
        rects.append(QRectF(l, t, r - l, bo - t));
        if (rects.size() >= LineChunk) {
            painter.drawRects(rects);
            rects.clear();
        }
    }
    if (!rects.isEmpty()) painter.drawRects(rects);
}

void plotClippedPolyline(QPainter& painter, QRectF clip, const QPolygonF& poly, bool autoexpand) {
    if (poly.size() < 2 || painter.pen().style() == Qt::NoPen) return;
    const Bounds b(autoexpand ? expandedClip(painter, clip) : clip);
    PolylineDrawer drawer(painter);
    const QPointF* pts = poly.constData();
    clipping::clipPolylineTo(
        b, poly.size(), [pts](int i) { return pts[i]; }, drawer);
}

void plotClippedPolyline(QPainter& painter, QRectF clip, Array1DView x, Array1DView y,
                         bool autoexpand) {
    const int n = std::min(x.size, y.size);
    if (n < 2 || painter.pen().style() == Qt::NoPen) return;
    const Bounds b(autoexpand ? expandedClip(painter, clip) : clip);
    PolylineDrawer drawer(painter);
    const double* xs = x.data;
    const double* ys = y.data;
    clipping::clipPolylineTo(
        b, n, [xs, ys](int i) { return QPointF(xs[i], ys[i]); }, drawer);
}

QVector<QPolygonF> clipPolyline(const QRectF& clip, const QPolygonF& poly) {
    PieceCollector c;
    const QPointF* pts = poly.constData();
    clipping::clipPolylineTo(
        Bounds(clip), poly.size(), [pts](int i) { return pts[i]; }, c);
    return c.pieces;
}

void plotClippedPolygon(QPainter& painter, QRectF clip, const QPolygonF& poly, bool autoexpand) {
    QPolygonF out;
    clipping::clipPolygon(poly, Bounds(autoexpand ? expandedClip(painter, clip) : clip), out);
    if (out.size() >= 2) painter.drawPolygon(out);
}

void polygonClip(const QPolygonF& inpoly, const QRectF& clip, QPolygonF& outpoly) {
    clipping::clipPolygon(inpoly, Bounds(clip), outpoly);
}

QPainterPath scalePath(const QPainterPath& path, double scale) {
    return QTransform::fromScale(scale, scale).map(path);
}

namespace {

// Below this many markers every one is drawn.
constexpr int ReduceMarkersFrom = 4096;
// Largest grid of output positions kept for one call (bits).
constexpr qint64 MaxSeenCells = qint64(1) << 26;

// Output positions, half an output pixel apart, that already hold the
// marker: of many identical markers falling on one position only the first
// is drawn, on bitmaps and in vector output alike. Works within the clip on
// an unrotated transform; elsewhere every marker counts as new.
class SeenPositions {
public:
    SeenPositions(const QPainter& painter, const QRectF* clip, int n) {
        if (!clip || n < ReduceMarkersFrom) return;
        // SVG is drawn finer than its user units, the pixels it is seen in
        if (auto* svg = dynamic_cast<const SVGPaintDevice*>(painter.device()))
            perCell_ = 2 * svg->scale();
        t_ = painter.combinedTransform();
        if (t_.type() > QTransform::TxScale) return;
        const QRectF d = t_.mapRect(clip->normalized());
        if (!(d.width() >= 0 && d.height() >= 0) || !std::isfinite(d.width()) ||
            !std::isfinite(d.height()))
            return;
        x0_ = d.left();
        y0_ = d.top();
        w_ = qint64(d.width() * perCell_) + 2;
        h_ = qint64(d.height() * perCell_) + 2;
        if (w_ * h_ > MaxSeenCells) return;
        bits_.assign(std::size_t((w_ * h_ + 63) / 64), 0);
        active_ = true;
    }
    // False when the marker at logical (x, y) lands where one was drawn.
    bool first(double x, double y) {
        if (!active_) return true;
        const double dx = (t_.m11() * x + t_.dx() - x0_) * perCell_;
        const double dy = (t_.m22() * y + t_.dy() - y0_) * perCell_;
        if (!(dx >= 0 && dy >= 0 && dx < double(w_) && dy < double(h_))) return true;
        const qint64 cell = qint64(dy) * w_ + qint64(dx);
        quint64& word = bits_[std::size_t(cell >> 6)];
        const quint64 bit = quint64(1) << (cell & 63);
        if (word & bit) return false;
        word |= bit;
        return true;
    }

private:
    bool active_ = false;
    double perCell_ = 2; // cells per device pixel
    QTransform t_;
    double x0_ = 0, y0_ = 0;
    qint64 w_ = 0, h_ = 0;
    std::vector<quint64> bits_;
};

// On a PDF device a round or square marker whose fill and outline are one
// opaque colour is a dot: stroking a very short segment with a round or
// square cap as wide as the marker draws that shape, and the
// printer writes it in a few dozen bytes, where an outline costs a
// transform, the pen and brush state and the curves, ~400 bytes per marker.
// Returns that pen, or none when the marker would look different.
std::optional<QPen> dotPen(QPainter& painter, const QPainterPath& path) {
    const QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Pdf) return std::nullopt;
    // overlapping markers of one stroke do not darken each other
    if (painter.opacity() < 1 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    const QBrush brush = painter.brush();
    if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) return std::nullopt;
    const QPen pen = painter.pen();
    double width = 0;
    if (pen.style() != Qt::NoPen) {
        if (pen.style() != Qt::SolidLine || pen.isCosmetic() ||
            pen.brush().style() != Qt::SolidPattern || pen.color() != brush.color())
            return std::nullopt;
        width = pen.widthF();
    }
    const QRectF box = path.boundingRect();
    const double half = box.width() / 2;
    if (!(half > 0) || !std::isfinite(half)) return std::nullopt;
    QPainterPath round;
    round.addEllipse(QPointF(0, 0), half, half);
    QPainterPath square;
    square.addRect(-half, -half, 2 * half, 2 * half);
    Qt::PenCapStyle cap;
    if (path == round)
        cap = Qt::RoundCap;
    else if (path == square && (pen.style() == Qt::NoPen || pen.joinStyle() == Qt::MiterJoin))
        cap = Qt::SquareCap; // a mitred outline keeps the corners square
    else
        return std::nullopt;
    return QPen(brush.color(), 2 * half + width, Qt::SolidLine, cap);
}

// Draws the markers that `each` passes to its callback as dots (see dotPen),
// if they are dots; false when they must be drawn as outlines. Positions go
// on a grid of 1/16 of an output unit under a scale, so that the printer
// writes whole numbers, and each dot is a segment one grid step long, which
// every viewer paints with its cap (a segment of length zero is painted
// only with round caps).
template <class Each>
bool drawDots(QPainter& painter, const QPainterPath& path, const QRectF& clip, Each each) {
    const std::optional<QPen> dot = dotPen(painter, path);
    if (!dot) return false;
    const QTransform t = painter.combinedTransform();
    const double g = 16 * std::max(std::abs(t.m11()), std::abs(t.m22()));
    const QRectF grid = QRectF(clip.topLeft() * g, clip.bottomRight() * g).normalized();
    constexpr double kLargest = 1e9; // whole numbers the printer writes exactly
    if (t.type() > QTransform::TxScale || !(g > 0) || !std::isfinite(g) ||
        !(std::max({std::abs(grid.left()), std::abs(grid.right()), std::abs(grid.top()),
                    std::abs(grid.bottom())}) < kLargest))
        return false;
    painter.save();
    QPen pen = *dot;
    pen.setWidthF(pen.widthF() * g);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.scale(1 / g, 1 / g);
    constexpr std::size_t kChunk = 8192;
    std::vector<QLineF> dots;
    dots.reserve(kChunk);
    each([&](double px, double py) {
        // the segment's middle on the marker's position
        const double gx = std::round(px * g), gy = std::round(py * g - 0.5);
        dots.emplace_back(gx, gy, gx, gy + 1);
        if (dots.size() == kChunk) {
            painter.drawLines(dots.data(), int(dots.size()));
            dots.clear();
        }
    });
    if (!dots.empty()) painter.drawLines(dots.data(), int(dots.size()));
    painter.restore();
    return true;
}

} // namespace

void plotPathsToPainter(QPainter& painter, const QPainterPath& path, Array1DView x, Array1DView y,
                        Array1DView scaling, const QRectF* clip, const QImage* colorimg,
                        bool scaleline) {
    const int n = std::min(x.size, y.size);
    if (n <= 0 || path.isEmpty()) return;
    const Bounds b(clip ? *clip : QRectF());
    auto visible = [&](double px, double py) {
        return std::isfinite(px) && std::isfinite(py) && (!clip || b.contains(px, py));
    };
    const bool scaled = !scaling.empty();
    const int ncolors = colorimg ? colorimg->width() : 0;
    auto colorOf = [&](int i) { return colorimg->pixel(std::min(i, ncolors - 1), 0); };

    // markers of one size and colour are drawn once per output position
    SeenPositions seen(painter, clip, !scaled && ncolors == 0 ? n : 0);

    // Copying pre-drawn markers pays off after a few dozen points.
    if (!scaled && n >= 64) {
        if (auto stamper = MarkerStamper::create(painter, path, ncolors > 0)) {
            for (int i = 0; i < n; ++i)
                if (visible(x[i], y[i]) && seen.first(x[i], y[i]))
                    stamper->stamp(x[i], y[i], ncolors > 0 ? colorOf(i) : 0);
            return;
        }
    }

    if (clip && !scaled && ncolors == 0 && drawDots(painter, path, *clip, [&](auto&& emit) {
            for (int i = 0; i < n; ++i)
                if (visible(x[i], y[i]) && seen.first(x[i], y[i])) emit(x[i], y[i]);
        }))
        return;

    painter.save();
    const QTransform base = painter.worldTransform();
    const QPen basePen = painter.pen();
    double lastx = NaN, lasty = NaN, lasts = NaN;
    QRgb lastc = 0;
    bool brushSet = false;
    QPainterPath scaledPath;
    for (int i = 0; i < n; ++i) {
        const double px = x[i], py = y[i];
        if (!visible(px, py) || !seen.first(px, py)) continue;
        double s = 1;
        if (scaled) {
            if (i >= scaling.size || !std::isfinite(scaling[i])) continue;
            s = scaling[i];
        }
        const QRgb c = ncolors > 0 ? colorOf(i) : 0;
        // An identical marker on top of the previous one adds nothing worth
        // a vector device's bytes.
        if (px == lastx && py == lasty && s == lasts && c == lastc) continue;
        if (ncolors > 0 && (c != lastc || !brushSet)) {
            painter.setBrush(QColor::fromRgba(c));
            brushSet = true;
        }
        if (scaled && s != lasts) {
            scaledPath = scalePath(path, s);
            if (scaleline) {
                QPen pen = basePen;
                pen.setWidthF(basePen.widthF() * s);
                painter.setPen(pen);
            }
        }
        lastx = px;
        lasty = py;
        lasts = s;
        lastc = c;
        painter.setWorldTransform(QTransform::fromTranslate(px, py) * base);
        painter.drawPath(scaled ? scaledPath : path);
    }
    painter.restore();
}

QImage arrayToQImage(Array2DView fracs, IntArray2DView cmap, bool forcetrans) {
    return colorMappedImage(fracs, ColorMapper(cmap), forcetrans, [](double f) { return f; });
}

void applyImageTransparancy(QImage& img, Array2DView t) {
    if (img.isNull() || t.empty()) return;
    if (img.format() != QImage::Format_ARGB32) img = img.convertToFormat(QImage::Format_ARGB32);
    const int h = std::min(img.height(), t.rows);
    const int w = std::min(img.width(), t.cols);
    for (int r = 0; r < h; ++r) {
        const double* in = t.row(r);
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(img.height() - 1 - r));
        for (int c = 0; c < w; ++c) {
            const double v = in[c];
            if (!std::isfinite(v)) continue;
            const double keep = 1 - std::clamp(v, 0.0, 1.0);
            const QRgb p = line[c];
            line[c] = qRgba(qRed(p), qGreen(p), qBlue(p), int(qAlpha(p) * keep + 0.5));
        }
    }
}

namespace {

QImage asARGB32(const QImage& img) {
    return img.format() == QImage::Format_ARGB32 || img.format() == QImage::Format_RGB32
               ? img
               : img.convertToFormat(QImage::Format_ARGB32);
}

// Fills runs of equal colour in one image row, from cell edges given by
// `edgeX(c)` (column c spans edgeX(c)..edgeX(c+1)).
template <class EdgeX>
void fillRowRuns(QPainter& painter, const QRgb* line, int w, double top, double bottom,
                 EdgeX edgeX) {
    int c = 0;
    while (c < w) {
        const QRgb p = line[c];
        int e = c + 1;
        while (e < w && line[e] == p)
            ++e;
        const double l = edgeX(c), r = edgeX(e);
        if (qAlpha(p) != 0 && std::isfinite(l) && std::isfinite(r))
            painter.fillRect(QRectF(QPointF(l, top), QPointF(r, bottom)).normalized(),
                             QColor::fromRgba(p));
        c = e;
    }
}

// For each pixel centre p0 + 0.5 + i, i in [0, n), the cell (edge interval
// index) that holds it, or -1.
std::vector<int> cellsOfPixels(Array1DView edges, int ncells, int p0, int n) {
    std::vector<int> out(size_t(std::max(n, 0)), -1);
    if (ncells <= 0 || edges.size < ncells + 1) return out;
    const bool increasing = edges[ncells] >= edges[0];
    for (int i = 0; i < n; ++i) {
        const double v = p0 + i + 0.5;
        // Binary search over monotonic edges, in whichever direction they run.
        int lo = 0, hi = ncells; // answer in [lo, hi)
        auto before = [&](int k) { return increasing ? edges[k] <= v : edges[k] >= v; };
        if (!before(0) || before(ncells)) {
            // Outside, unless it sits exactly on the far edge.
            if (edges[ncells] == v) out[i] = ncells - 1;
            continue;
        }
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (before(mid))
                lo = mid;
            else
                hi = mid;
        }
        out[i] = lo;
    }
    return out;
}

} // namespace

void plotImageAsRects(QPainter& painter, const QRectF& bounds, const QImage& img) {
    if (img.isNull() || !std::isfinite(bounds.left()) || !std::isfinite(bounds.top()) ||
        !std::isfinite(bounds.width()) || !std::isfinite(bounds.height()))
        return;
    const QImage im = asARGB32(img);
    const int w = im.width(), h = im.height();
    const double dx = bounds.width() / w, dy = bounds.height() / h;
    for (int r = 0; r < h; ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(im.constScanLine(r));
        const double top = bounds.top() + r * dy;
        fillRowRuns(painter, line, w, top, top + dy, [&](int c) { return bounds.left() + c * dx; });
    }
}

void plotNonlinearImageAsBoxes(QPainter& painter, const QImage& img, Array1DView xedges,
                               Array1DView yedges) {
    if (img.isNull()) return;
    const QImage im = asARGB32(img);
    const int w = im.width(), h = im.height();
    if (xedges.size < w + 1 || yedges.size < h + 1) return;
    for (int r = 0; r < h; ++r) {
        const int datarow = h - 1 - r;
        const double y0 = yedges[datarow], y1 = yedges[datarow + 1];
        if (!std::isfinite(y0) || !std::isfinite(y1)) continue;
        const auto* line = reinterpret_cast<const QRgb*>(im.constScanLine(r));
        fillRowRuns(painter, line, w, y0, y1, [&](int c) { return xedges[c]; });
    }
}

QImage resampleNonlinearImage(const QImage& img, int x0, int y0, int x1, int y1, Array1DView xedges,
                              Array1DView yedges) {
    const int ow = x1 - x0, oh = y1 - y0;
    if (img.isNull() || ow <= 0 || oh <= 0) return QImage();
    const QImage im = asARGB32(img);
    const int w = im.width(), h = im.height();
    QImage out(ow, oh, QImage::Format_ARGB32);
    out.fill(0);
    const std::vector<int> cols = cellsOfPixels(xedges, w, x0, ow);
    const std::vector<int> rows = cellsOfPixels(yedges, h, y0, oh);
    const bool opaque = im.format() == QImage::Format_RGB32;
    for (int oy = 0; oy < oh; ++oy) {
        if (rows[oy] < 0) continue;
        const auto* in = reinterpret_cast<const QRgb*>(im.constScanLine(h - 1 - rows[oy]));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(oy));
        for (int ox = 0; ox < ow; ++ox)
            if (cols[ox] >= 0) line[ox] = opaque ? (in[cols[ox]] | 0xff000000u) : in[cols[ox]];
    }
    return out;
}

namespace {

// The smallest and largest of the values `keep` accepts, in independent lanes
// that the compiler turns into vector compares and blends.
template <class Keep>
std::pair<double, double> keptMinMax(const double* v, std::size_t n, Keep keep) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int kLanes = 8;
    double lo[kLanes], hi[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        lo[k] = inf;
        hi[k] = -inf;
    }
    if (!v) n = 0;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k) {
            const double x = v[i + std::size_t(k)];
            const bool kept = keep(x);
            const double a = kept ? x : inf;
            const double b = kept ? x : -inf;
            lo[k] = a < lo[k] ? a : lo[k];
            hi[k] = b > hi[k] ? b : hi[k];
        }
    for (; i < n; ++i) {
        const double x = v[i];
        if (!keep(x)) continue;
        lo[0] = std::min(lo[0], x);
        hi[0] = std::max(hi[0], x);
    }
    for (int k = 1; k < kLanes; ++k) {
        lo[0] = std::min(lo[0], lo[k]);
        hi[0] = std::max(hi[0], hi[k]);
    }
    return {lo[0], hi[0]};
}

} // namespace

std::pair<double, double> finiteMinMax(const double* v, std::size_t n) {
    // x - x is 0 for finite x, NaN for NaN and the infinities
    return keptMinMax(v, n, [](double x) { return x - x == 0.0; });
}

std::pair<double, double> numberMinMax(const double* v, std::size_t n, bool positiveOnly) {
    if (positiveOnly) return keptMinMax(v, n, [](double x) { return x > 0; });
    return keptMinMax(v, n, [](double x) { return x == x; });
}

std::vector<double> binData(Array1DView data, int binning, bool average) {
    std::vector<double> out;
    if (binning <= 0 || data.empty()) return out;
    const int n = data.size;
    out.reserve(size_t((n + binning - 1) / binning));
    for (int start = 0; start < n; start += binning) {
        const int stop = std::min(n, start + binning);
        double sum = 0;
        int count = 0;
        for (int i = start; i < stop; ++i) {
            if (std::isfinite(data[i])) {
                sum += data[i];
                ++count;
            }
        }
        out.push_back(count == 0 ? NaN : (average ? sum / count : sum));
    }
    return out;
}

std::vector<double> rollingAverage(Array1DView data, Array1DView weights, int width) {
    const int n = data.size;
    std::vector<double> out(size_t(std::max(n, 0)), NaN);
    if (n <= 0) return out;
    width = std::max(width, 0);
    const bool weighted = !weights.empty();
    // Prefix sums of weight * value and of weight over the usable points, in
    // long double so that differences of large sums keep their precision.
    std::vector<long double> sw(size_t(n) + 1, 0), swv(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        long double wt = 0, wv = 0;
        const double v = data[i];
        const double wi = !weighted ? 1.0 : (i < weights.size ? weights[i] : NaN);
        if (std::isfinite(v) && std::isfinite(wi)) {
            wt = wi;
            wv = static_cast<long double>(wi) * v;
        }
        sw[i + 1] = sw[i] + wt;
        swv[i + 1] = swv[i] + wv;
    }
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - width);
        const int hi = std::min(n, i + width + 1);
        const long double wsum = sw[hi] - sw[lo];
        if (wsum != 0) out[i] = double((swv[hi] - swv[lo]) / wsum);
    }
    return out;
}
