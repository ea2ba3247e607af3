/*
 * Records painting as a list of items and plays it back later into any painter, which may be on
 * another thread. A QPainter on RecordPaintDevice drives RecordPaintEngine, which turns each state
 * change and drawing call into a RecordItem appended to items_. play() runs the items in order
 * through a Player, which places them under the target painter's own transform and clip. The
 * draw*Arrays and drawDeferred functions first check whether the painter records. If it does, they
 * store the shared arrays or the drawing object as one item; otherwise they draw at once with the
 * qtloops routines.
 */
#include "helpers/recordingdevice.h"

#include "helpers/qtloops.h"

#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>

#include <climits>
#include <optional>

namespace recording {

// What playing needs besides the target painter: the painter's own
// transform and clip when playing began, under which everything recorded is
// placed, and the ratio of the recording's resolution to the target's for
// fonts sized in points.
struct Player {
    QPainter& p;
    QTransform base;
    bool baseHasClip = false;
    QPainterPath baseClip;
    double fontScale = 1;
    // The transform last set by the recording, before base is applied; each clip step is stored
    // under the value it had then.
    QTransform current;

    // Recorded transforms are relative to the recording device, so they are composed with base,
    // and in Qt's order t * base maps through t first. With t a translation by (10, 0) and base a
    // scale of 2, the point (1, 0) lands at (22, 0).
    void setTransform(const QTransform& t) {
        current = t;
        p.setWorldTransform(t * base);
    }
    // Back to the clip the painter had when playing began.
    void resetClip() {
        // The base clip was read under the base transform, so it is set back under that transform
        // before the recorded one is restored.
        p.setWorldTransform(base);
        if (baseHasClip)
            p.setClipPath(baseClip, Qt::ReplaceClip);
        else
            p.setClipping(false);
        p.setWorldTransform(current * base);
    }
    // NoClip and ReplaceClip start the step list anew, and every other operation is kept as a step
    // so that enableClip can rebuild it. NoClip falls back to the base clip. ReplaceClip first
    // returns to the base clip and then applies its step. Other operations go on top of what the
    // painter already has.
    void clip(Qt::ClipOperation op, const QPainterPath* path, const QRegion* region) {
        if (op == Qt::NoClip || op == Qt::ReplaceClip) clips.clear();
        // isRegion is set when no path pointer was given, and apply then uses the region.
        if (op != Qt::NoClip)
            clips.push_back(ClipStep{current, op, path ? *path : QPainterPath(),
                                     region ? *region : QRegion(), !path});
        if (op == Qt::NoClip) {
            resetClip();
            return;
        }
        if (op == Qt::ReplaceClip) resetClip();
        apply(clips.back());
    }
    // Switching clipping back on brings back the clip it had, each step
    // under the transform it was given with.
    void enableClip() {
        resetClip();
        for (const ClipStep& c : clips) {
            p.setWorldTransform(c.transform * base);
            apply(c);
        }
        p.setWorldTransform(current * base);
    }

    // One clip operation together with the recorded transform it was given under; isRegion chooses
    // whether path or region is used.
    struct ClipStep {
        QTransform transform;
        Qt::ClipOperation op;
        QPainterPath path;
        QRegion region;
        bool isRegion;
    };
    // the recorded clip operations since the last one that replaced it
    std::vector<ClipStep> clips;

    // With a base clip of the plot area and a recorded replace by a smaller rectangle, the result
    // is their intersection, so playback stays within the target painter's own clip.
    void apply(const ClipStep& c) {
        // a recorded replace lands inside the clip the painter had to begin with
        const Qt::ClipOperation op =
            c.op == Qt::ReplaceClip && baseHasClip ? Qt::IntersectClip : c.op;
        if (c.isRegion)
            p.setClipRegion(c.region, op);
        else
            p.setClipPath(c.path, op);
    }
    // A font of its own for this painter: fonts keep caches that must not be
    // shared between threads playing the same recording, and a size in
    // points must come out as large as it was on the recording.
    QFont font(const QFont& f) const {
        // Point sizes are multiplied by fontScale. A 10 pt font recorded at 96 dpi and played on a
        // 300 dpi target becomes 3.2 pt, which is again about 13.3 device pixels. Pixel sizes keep
        // their value.
        QFont out(f);
        if (out.pointSizeF() > 0)
            out.setPointSizeF(out.pointSizeF() * fontScale);
        else if (out.pixelSize() > 0)
            out.setPixelSize(out.pixelSize());
        return out;
    }
};

namespace {

// A path of its own: paths cache a converted form of themselves on first
// use, which threads playing one recording must not do to shared data.
QPainterPath ownPath(const QPainterPath& path) {
    QPainterPath out;
    out.setFillRule(path.fillRule());
    out.addPath(path);
    return out;
}

// Counts allocated capacity, not size, since that is the memory the vector holds.
template <class T> std::size_t vecBytes(const QVector<T>& v) {
    return std::size_t(v.capacity()) * sizeof(T);
}

} // namespace

// Base of every recorded step: play repeats the step on the Player's painter, and bytes estimates
// the memory the item holds, for ownBytes.
struct RecordItem {
    virtual ~RecordItem() = default;
    virtual void play(Player& pl) const = 0;
    virtual std::size_t bytes() const = 0;
};

} // namespace recording

using recording::ownPath;
using recording::Player;
using recording::RecordItem;
using recording::vecBytes;

namespace {

// One state change from QPainter. Only the fields whose dirty flag is set are read here and
// applied on play; the rest keep their defaults and are not used.
struct StateItem : RecordItem {
    QPaintEngine::DirtyFlags flags;
    QPen pen;
    QBrush brush;
    QPointF brushOrigin;
    QBrush background;
    Qt::BGMode bgMode = Qt::TransparentMode;
    QFont font;
    QTransform transform;
    Qt::ClipOperation clipOp = Qt::NoClip;
    QPainterPath clipPath;
    QRegion clipRegion;
    bool clipEnabled = false;
    QPainter::RenderHints hints;
    QPainter::CompositionMode composition = QPainter::CompositionMode_SourceOver;
    double opacity = 1;

    explicit StateItem(const QPaintEngineState& s) : flags(s.state()) {
        if (flags & QPaintEngine::DirtyPen) pen = s.pen();
        if (flags & QPaintEngine::DirtyBrush) brush = s.brush();
        if (flags & QPaintEngine::DirtyBrushOrigin) brushOrigin = s.brushOrigin();
        if (flags & QPaintEngine::DirtyBackground) background = s.backgroundBrush();
        if (flags & QPaintEngine::DirtyBackgroundMode) bgMode = s.backgroundMode();
        if (flags & QPaintEngine::DirtyFont) font = s.font();
        if (flags & QPaintEngine::DirtyTransform) transform = s.transform();
        // The clip operation belongs to whichever of path or region changed.
        if (flags & (QPaintEngine::DirtyClipPath | QPaintEngine::DirtyClipRegion))
            clipOp = s.clipOperation();
        if (flags & QPaintEngine::DirtyClipPath) clipPath = s.clipPath();
        if (flags & QPaintEngine::DirtyClipRegion) clipRegion = s.clipRegion();
        if (flags & QPaintEngine::DirtyClipEnabled) clipEnabled = s.isClipEnabled();
        if (flags & QPaintEngine::DirtyHints) hints = s.renderHints();
        if (flags & QPaintEngine::DirtyCompositionMode) composition = s.compositionMode();
        if (flags & QPaintEngine::DirtyOpacity) opacity = s.opacity();
    }

    void play(Player& pl) const override {
        QPainter& p = pl.p;
        // the transform first: a clip given with it is in its coordinates
        if (flags & QPaintEngine::DirtyTransform) pl.setTransform(transform);
        if (flags & QPaintEngine::DirtyPen) p.setPen(pen);
        if (flags & QPaintEngine::DirtyBrush) p.setBrush(brush);
        if (flags & QPaintEngine::DirtyBrushOrigin) p.setBrushOrigin(brushOrigin);
        if (flags & QPaintEngine::DirtyBackground) p.setBackground(background);
        if (flags & QPaintEngine::DirtyBackgroundMode) p.setBackgroundMode(bgMode);
        if (flags & QPaintEngine::DirtyFont) p.setFont(pl.font(font));
        if (flags & QPaintEngine::DirtyHints) {
            // setRenderHints with true only adds hints, so all hints are cleared first; otherwise
            // hints missing from the recorded set would stay on.
            p.setRenderHints(~QPainter::RenderHints(), false);
            p.setRenderHints(hints, true);
        }
        if (flags & QPaintEngine::DirtyCompositionMode) p.setCompositionMode(composition);
        if (flags & QPaintEngine::DirtyOpacity) p.setOpacity(opacity);
        // Turning clipping off returns to the base clip but keeps the recorded steps, so that
        // turning it on again replays them through enableClip. When a new clip arrives in the same
        // change, clip() below sets it instead.
        if (flags & QPaintEngine::DirtyClipEnabled) {
            if (!clipEnabled)
                pl.resetClip();
            else if (!(flags & (QPaintEngine::DirtyClipPath | QPaintEngine::DirtyClipRegion)))
                pl.enableClip();
        }
        // When both flags are set the path is used. The path is rebuilt on each play so that
        // threads never share it.
        if (flags & QPaintEngine::DirtyClipPath) {
            const QPainterPath own = ownPath(clipPath);
            pl.clip(clipOp, &own, nullptr);
        } else if (flags & QPaintEngine::DirtyClipRegion) {
            pl.clip(clipOp, nullptr, &clipRegion);
        }
    }
    std::size_t bytes() const override { return sizeof(*this); }
};

struct RectsItem : RecordItem {
    QVector<QRectF> rects;
    void play(Player& pl) const override { pl.p.drawRects(rects); }
    std::size_t bytes() const override { return sizeof(*this) + vecBytes(rects); }
};

struct LinesItem : RecordItem {
    QVector<QLineF> lines;
    void play(Player& pl) const override { pl.p.drawLines(lines); }
    std::size_t bytes() const override { return sizeof(*this) + vecBytes(lines); }
};

struct EllipseItem : RecordItem {
    QRectF rect;
    void play(Player& pl) const override { pl.p.drawEllipse(rect); }
    std::size_t bytes() const override { return sizeof(*this); }
};

struct PathItem : RecordItem {
    QPainterPath path;
    void play(Player& pl) const override { pl.p.drawPath(ownPath(path)); }
    std::size_t bytes() const override {
        // Estimated as the element count times the size of one element.
        return sizeof(*this) + std::size_t(path.elementCount()) * sizeof(QPainterPath::Element);
    }
};

struct PointsItem : RecordItem {
    QVector<QPointF> points;
    void play(Player& pl) const override { pl.p.drawPoints(points.constData(), points.size()); }
    std::size_t bytes() const override { return sizeof(*this) + vecBytes(points); }
};

struct PolygonItem : RecordItem {
    QVector<QPointF> points;
    // The engine's draw mode, mapped on play to the matching QPainter call; PolylineMode draws an
    // open outline with no fill.
    QPaintEngine::PolygonDrawMode mode = QPaintEngine::OddEvenMode;
    void play(Player& pl) const override {
        QPainter& p = pl.p;
        const QPointF* pts = points.constData();
        const int n = points.size();
        switch (mode) {
        case QPaintEngine::PolylineMode:
            p.drawPolyline(pts, n);
            break;
        case QPaintEngine::ConvexMode:
            p.drawConvexPolygon(pts, n);
            break;
        case QPaintEngine::WindingMode:
            p.drawPolygon(pts, n, Qt::WindingFill);
            break;
        case QPaintEngine::OddEvenMode:
            p.drawPolygon(pts, n, Qt::OddEvenFill);
            break;
        }
    }
    std::size_t bytes() const override { return sizeof(*this) + vecBytes(points); }
};

// Pixmaps are kept as images: a pixmap may only be used on the GUI thread.
struct ImageItem : RecordItem {
    QRectF target;
    QImage image;
    QRectF source;
    Qt::ImageConversionFlags flags = Qt::AutoColor;
    void play(Player& pl) const override { pl.p.drawImage(target, image, source, flags); }
    std::size_t bytes() const override { return sizeof(*this); }
};

struct TiledItem : RecordItem {
    QRectF target;
    QImage image;
    QPointF offset;
    void play(Player& pl) const override {
        QBrush b(image);
        // The brush is shifted so that image pixel `offset` falls on the target's top-left corner.
        // A target at (100, 50) with offset (10, 0) gives a brush translation of (90, 50).
        b.setTransform(QTransform::fromTranslate(target.x() - offset.x(), target.y() - offset.y()));
        pl.p.fillRect(target, b);
    }
    std::size_t bytes() const override { return sizeof(*this); }
};

struct TextItem : RecordItem {
    QPointF pos;
    QString text;
    QFont font;
    bool rightToLeft = false;
    void play(Player& pl) const override {
        QPainter& p = pl.p;
        // The text's own font and layout direction are set just for this call and then restored,
        // so the painter state that later items rely on is unchanged.
        const QFont old = p.font();
        const Qt::LayoutDirection olddir = p.layoutDirection();
        p.setFont(pl.font(font));
        if (rightToLeft) p.setLayoutDirection(Qt::RightToLeft);
        p.drawText(pos, text);
        p.setLayoutDirection(olddir);
        p.setFont(old);
    }
    std::size_t bytes() const override {
        return sizeof(*this) + std::size_t(text.capacity()) * sizeof(QChar);
    }
};

// Which qtloops routine an ArrayItem replays: Polyline and Markers use a[0] and a[1], while Lines
// and Boxes use all four arrays.
enum class ArrayKind { Polyline, Markers, Lines, Boxes };

struct ArrayItem : RecordItem {
    ArrayKind kind = ArrayKind::Polyline;
    SharedArray a[4]; // x, y or x1, y1, x2, y2
    SharedArray scaling;
    QPainterPath path;
    std::optional<QRectF> clip;
    QImage colorimg;
    bool hasColors = false;
    bool flag = true; // autoexpand, or scaleline for markers

    // Through the dispatching functions, so that playing into another
    // recording keeps the arrays shared there too.
    void play(Player& pl) const override {
        QPainter& p = pl.p;
        const QRectF* c = clip ? &*clip : nullptr;
        switch (kind) {
        case ArrayKind::Polyline:
            // Polyline items always have a clip, because drawClippedPolylineArrays passes its clip
            // to recordArrays.
            drawClippedPolylineArrays(p, *clip, a[0], a[1], flag);
            break;
        case ArrayKind::Markers:
            // Markers get a fresh path on each play, and the colour image only when one was
            // recorded.
            drawMarkerArrays(p, ownPath(path), a[0], a[1], scaling, c,
                             hasColors ? &colorimg : nullptr, flag);
            break;
        case ArrayKind::Lines:
            drawLineArrays(p, a[0], a[1], a[2], a[3], c, flag);
            break;
        case ArrayKind::Boxes:
            drawBoxArrays(p, a[0], a[1], a[2], a[3], c, flag);
            break;
        }
    }
    std::size_t bytes() const override {
        // Only the item and its marker path are counted; the SharedArray data and the colour image
        // are not added.
        return sizeof(*this) + std::size_t(path.elementCount()) * sizeof(QPainterPath::Element);
    }
};

// Runs a drawing object when played; the object is held through a shared pointer to const.
struct DeferredItem : RecordItem {
    std::shared_ptr<const DeferredDrawing> drawing;
    // its own painter state, so that what it sets does not leak into the
    // items after it
    void play(Player& pl) const override {
        pl.p.save();
        drawing->draw(pl.p);
        pl.p.restore();
    }
    std::size_t bytes() const override { return sizeof(*this); }
};

} // namespace

// Turns each call that QPainter makes on a RecordPaintDevice into an item appended to items_, in
// call order. begin and end have nothing to set up.
class RecordPaintEngine : public QPaintEngine {
public:
    explicit RecordPaintEngine(RecordPaintDevice* dev) : QPaintEngine(AllFeatures), dev_(dev) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    // QPainter passes its pending state at once before a draw; an update with no dirty flags adds
    // nothing.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() != 0) add(std::make_unique<StateItem>(state));
    }
    void drawRects(const QRectF* rects, int n) override {
        // Empty calls add no item.
        if (n <= 0) return;
        auto it = std::make_unique<RectsItem>();
        it->rects = QVector<QRectF>(rects, rects + n);
        add(std::move(it));
    }
    void drawLines(const QLineF* lines, int n) override {
        if (n <= 0) return;
        auto it = std::make_unique<LinesItem>();
        it->lines = QVector<QLineF>(lines, lines + n);
        add(std::move(it));
    }
    void drawEllipse(const QRectF& r) override {
        auto it = std::make_unique<EllipseItem>();
        it->rect = r;
        add(std::move(it));
    }
    void drawPath(const QPainterPath& path) override {
        auto it = std::make_unique<PathItem>();
        it->path = path;
        add(std::move(it));
    }
    // Points are stored like the other primitives, except for the single flushing point drawn by
    // RecordingAccess::engine.
    void drawPoints(const QPointF* pts, int n) override {
        if (swallowNext_) { // only sent to bring the state up to date
            swallowNext_ = false;
            return;
        }
        if (n <= 0) return;
        auto it = std::make_unique<PointsItem>();
        it->points = QVector<QPointF>(pts, pts + n);
        add(std::move(it));
    }
    void drawPolygon(const QPointF* pts, int n, PolygonDrawMode mode) override {
        if (n <= 0) return;
        auto it = std::make_unique<PolygonItem>();
        it->points = QVector<QPointF>(pts, pts + n);
        it->mode = mode;
        add(std::move(it));
    }
    // The source rectangle is kept so that only that part is drawn on play; the conversion flags
    // stay at AutoColor.
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
        auto it = std::make_unique<ImageItem>();
        it->target = r;
        it->image = pm.toImage();
        it->source = sr;
        add(std::move(it));
    }
    // s is the pixmap pixel placed at the target's top-left corner; TiledItem applies it as a
    // brush offset.
    void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& s) override {
        auto it = std::make_unique<TiledItem>();
        it->target = r;
        it->image = pm.toImage();
        it->offset = s;
        add(std::move(it));
    }
    void drawImage(const QRectF& r, const QImage& img, const QRectF& sr,
                   Qt::ImageConversionFlags flags) override {
        auto it = std::make_unique<ImageItem>();
        it->target = r;
        it->image = img;
        it->source = sr;
        it->flags = flags;
        add(std::move(it));
    }
    void drawTextItem(const QPointF& p, const QTextItem& ti) override {
        auto it = std::make_unique<TextItem>();
        it->pos = p;
        it->text = ti.text();
        it->font = ti.font();
        // Of the text item's render flags only right-to-left is kept, and on play it becomes the
        // painter's layout direction.
        it->rightToLeft = ti.renderFlags() & QTextItem::RightToLeft;
        add(std::move(it));
    }

    void add(std::unique_ptr<RecordItem> it) { items_.push_back(std::move(it)); }

    // Items in recording order; play runs them from first to last.
    std::vector<std::unique_ptr<RecordItem>> items_;
    RecordPaintDevice* dev_;
    // True only during the flushing draw in RecordingAccess::engine.
    bool swallowNext_ = false;
};

// Lets the free drawing functions reach the engine behind a painter's recording device. A null
// result means the painter draws elsewhere or is inactive, and the caller then draws directly.
struct RecordingAccess {
    static RecordPaintEngine* engine(QPainter& painter) {
        auto* dev = dynamic_cast<RecordPaintDevice*>(painter.device());
        if (!dev || !painter.isActive()) return nullptr;
        // QPainter hands state changes to its engine only when something is
        // drawn: a point that the engine drops brings them up to date, so
        // the item added next plays under the painter's present pen, brush,
        // transform and clip.
        RecordPaintEngine* eng = dev->engine_.get();
        // The flag is cleared again afterwards even if the point never reached the engine, so the
        // next real point is not dropped.
        eng->swallowNext_ = true;
        const QPointF dummy;
        painter.drawPoints(&dummy, 1);
        eng->swallowNext_ = false;
        return eng;
    }
};

// The view is taken of the vector the shared pointer owns, so its data stays alive as long as the
// returned SharedArray holds that pointer.
SharedArray SharedArray::fromVector(std::vector<double>&& values) {
    auto owned = std::make_shared<std::vector<double>>(std::move(values));
    const Array1DView view(*owned);
    return SharedArray(std::move(owned), view);
}

namespace {

// The arrays are stored in a[] in the order given: two for a polyline, four for lines and boxes.
// They are kept as SharedArray handles rather than expanded into primitives.
void recordArrays(RecordPaintEngine* eng, ArrayKind kind, std::initializer_list<SharedArray> arrays,
                  const QRectF* clip, bool flag) {
    auto it = std::make_unique<ArrayItem>();
    it->kind = kind;
    int i = 0;
    for (const SharedArray& a : arrays)
        it->a[i++] = a;
    if (clip) it->clip = *clip;
    it->flag = flag;
    eng->add(std::move(it));
}

} // namespace

void drawClippedPolylineArrays(QPainter& painter, const QRectF& clip, const SharedArray& x,
                               const SharedArray& y, bool autoexpand) {
    // With fewer than two points or no pen there is nothing to draw, so nothing is recorded
    // either.
    if (std::min(x.size(), y.size()) < 2 || painter.pen().style() == Qt::NoPen) return;
    if (auto* eng = RecordingAccess::engine(painter))
        recordArrays(eng, ArrayKind::Polyline, {x, y}, &clip, autoexpand);
    else
        plotClippedPolyline(painter, clip, x.view, y.view, autoexpand);
}

void drawMarkerArrays(QPainter& painter, const QPainterPath& path, const SharedArray& x,
                      const SharedArray& y, const SharedArray& scaling, const QRectF* clip,
                      const QImage* colorimg, bool scaleline) {
    // Empty arrays or an empty marker path draw nothing.
    if (std::min(x.size(), y.size()) <= 0 || path.isEmpty()) return;
    auto* eng = RecordingAccess::engine(painter);
    if (!eng) {
        plotPathsToPainter(painter, path, x.view, y.view, scaling.view, clip, colorimg, scaleline);
        return;
    }
    // Recorded by hand, because markers also need the path, the scaling array and the colour
    // image.
    auto it = std::make_unique<ArrayItem>();
    it->kind = ArrayKind::Markers;
    it->a[0] = x;
    it->a[1] = y;
    it->scaling = scaling;
    it->path = path;
    if (clip) it->clip = *clip;
    if (colorimg) {
        it->colorimg = *colorimg;
        it->hasColors = true;
    }
    it->flag = scaleline;
    eng->add(std::move(it));
}

void drawLineArrays(QPainter& painter, const SharedArray& x1, const SharedArray& y1,
                    const SharedArray& x2, const SharedArray& y2, const QRectF* clip,
                    bool autoexpand) {
    // A recording painter stores the four arrays as one item; any other painter draws the segments
    // now.
    if (auto* eng = RecordingAccess::engine(painter))
        recordArrays(eng, ArrayKind::Lines, {x1, y1, x2, y2}, clip, autoexpand);
    else
        plotLinesToPainter(painter, x1.view, y1.view, x2.view, y2.view, clip, autoexpand);
}

void drawBoxArrays(QPainter& painter, const SharedArray& x1, const SharedArray& y1,
                   const SharedArray& x2, const SharedArray& y2, const QRectF* clip,
                   bool autoexpand) {
    if (auto* eng = RecordingAccess::engine(painter))
        recordArrays(eng, ArrayKind::Boxes, {x1, y1, x2, y2}, clip, autoexpand);
    else
        plotBoxesToPainter(painter, x1.view, y1.view, x2.view, y2.view, clip, autoexpand);
}

// A null drawing is ignored. Otherwise the drawing is stored whole or drawn now, inside save and
// restore in both cases.
void drawDeferred(QPainter& painter, std::shared_ptr<const DeferredDrawing> drawing) {
    if (!drawing) return;
    if (auto* eng = RecordingAccess::engine(painter)) {
        auto it = std::make_unique<DeferredItem>();
        it->drawing = std::move(drawing);
        eng->add(std::move(it));
        return;
    }
    painter.save();
    drawing->draw(painter);
    painter.restore();
}

// Sizes and resolutions below 1 are raised to 1, so metric never reports zero and the millimetre
// sizes never divide by zero.
RecordPaintDevice::RecordPaintDevice(int width, int height, int dpix, int dpiy)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), dpix_(std::max(dpix, 1)),
      dpiy_(std::max(dpiy, 1)), engine_(std::make_unique<RecordPaintEngine>(this)) {}

RecordPaintDevice::~RecordPaintDevice() = default;

QPaintEngine* RecordPaintDevice::paintEngine() const {
    return engine_.get();
}

// Millimetre sizes follow from pixels and dpi: 960 pixels at 96 dpi give int(960 × 25.4 / 96) =
// 254 mm. The device reports a 32-bit depth and a pixel ratio of 1; any other metric gives 0.
int RecordPaintDevice::metric(PaintDeviceMetric m) const {
    switch (m) {
    case PdmWidth:
        return width_;
    case PdmHeight:
        return height_;
    case PdmWidthMM:
        return int(width_ * 25.4 / dpix_);
    case PdmHeightMM:
        return int(height_ * 25.4 / dpiy_);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmPhysicalDpiX:
        return dpix_;
    case PdmDpiY:
    case PdmPhysicalDpiY:
        return dpiy_;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    return 0;
}

// Does nothing with no items or an inactive painter. The painter's state is saved and restored
// around playback, so recorded pens, transforms and clips do not outlast it. The painter's
// transform and clip at the start become the Player's base.
void RecordPaintDevice::play(QPainter& painter) const {
    if (engine_->items_.empty() || !painter.isActive()) return;
    painter.save();
    QPaintDevice* target = painter.device();
    Player pl{painter, painter.worldTransform()};
    pl.baseHasClip = painter.hasClipping();
    if (pl.baseHasClip) pl.baseClip = painter.clipPath();
    // fontScale is the recording's vertical dpi over the target's, and stays at 1 when the target
    // reports none.
    if (target && target->logicalDpiY() > 0) pl.fontScale = double(dpiy_) / target->logicalDpiY();
    for (const auto& it : engine_->items_)
        it->play(pl);
    painter.restore();
}

int RecordPaintDevice::itemCount() const {
    return int(engine_->items_.size());
}

// An estimate made of the device, its engine, the item pointer array by capacity, and each item's
// own bytes.
std::size_t RecordPaintDevice::ownBytes() const {
    std::size_t n = sizeof(*this) + sizeof(RecordPaintEngine) +
                    engine_->items_.capacity() * sizeof(std::unique_ptr<RecordItem>);
    for (const auto& it : engine_->items_)
        n += it->bytes();
    return n;
}
