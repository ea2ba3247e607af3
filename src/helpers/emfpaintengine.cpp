/*
 * Turns QPainter drawing calls into metafile records through an EmfWriter, which begin creates
 * afresh for each painting session. Coordinates are multiplied by emfScale and clamped before they
 * are written. Pen and brush changes each create a new metafile object, select it and delete the
 * one it replaces, so exactly one of each stays selected. Clip operations are kept as a list of
 * steps, each with the transform it came with, so clipping can be switched off and later rebuilt.
 * EMFPaintDevice cleans up the page size and resolution, owns the engine and reports its metrics
 * in whole pixels at that resolution.
 */
#include "helpers/emfpaintengine.h"

#include "helpers/emfwriter.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QTextItem>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Drawing units are multiplied by this factor to get metafile units, so 2.5 units become 250 and
// hundredths of a unit survive the conversion to integers.
constexpr double emfScale = 100;
// Metafile coordinates stay well inside 32 bits: readers add and scale them.
constexpr double emfLimit = double(1 << 30);

// A NaN fails s == s and gives 0, and infinities clamp to ±2^30; otherwise the value truncates
// toward zero, so 3.14159 becomes 314.
std::int32_t emfUnits(double v) {
    const double s = v * emfScale;
    if (!(s == s)) return 0;
    return std::int32_t(std::clamp(s, -emfLimit, emfLimit));
}

QPoint emfPoint(double x, double y) {
    return QPoint(emfUnits(x), emfUnits(y));
}

QPoint emfPoint(const QPointF& p) {
    return emfPoint(p.x(), p.y());
}

// Corners of the rectangle, each converted; right and bottom are the far
// edges, as the metafile's inclusive rectangles expect.
QRect emfBox(double x1, double y1, double x2, double y2) {
    return QRect(emfPoint(x1, y1), emfPoint(x2, y2));
}

// Widths and dash lengths cannot be negative: NaN, zero and negative values give 0, and +inf
// clamps to 2^30.
std::uint32_t emfLength(double v) {
    const double s = v * emfScale;
    if (!(s > 0)) return 0;
    return std::uint32_t(std::min(s, emfLimit));
}

// Truncates to whole pixels, so 8.5 inches at 75 dpi is 637.5 and gives 637; non-positive or NaN
// products give 0, and huge ones stop at INT_MAX.
int pixels(double inches, double dpi) {
    const double v = inches * dpi;
    if (!(v > 0)) return 0;
    return int(std::min(v, double(INT_MAX)));
}

} // namespace

// Only stores the page size and resolution; nothing is written until begin creates the writer.
EMFPaintEngine::EMFPaintEngine(double widthIn, double heightIn, double dpi)
    : QPaintEngine(QPaintEngine::Antialiasing | QPaintEngine::PainterPaths |
                   QPaintEngine::PrimitiveTransform | QPaintEngine::PaintOutsidePaintEvent |
                   QPaintEngine::PatternBrush |
                   // Without it the painter draws anything translucent as a
                   // bitmap of its own; the metafile has no alpha, so colours
                   // are written opaque instead.
                   QPaintEngine::AlphaBlend),
      widthIn_(widthIn), heightIn_(heightIn), dpi_(dpi) {}

EMFPaintEngine::~EMFPaintEngine() = default;

// Any earlier writer and its records are discarded. Pen and brush start as stock objects so the
// first updatePen or updateBrush has a handle to delete. The density passed on is the dpi times
// emfScale, clamped to 1 through 1e8, so 75 dpi gives 7500.
bool EMFPaintEngine::begin(QPaintDevice*) {
    const double density = std::clamp(dpi_ * emfScale, 1.0, 1e8);
    emf_ = std::make_unique<EmfWriter>(widthIn_, heightIn_, int(density));
    pen_ = EmfWriter::stockBlackPen;
    brush_ = EmfWriter::stockNullBrush;
    pencolor_ = qRgb(0, 0, 0);
    emf_->selectObject(pen_);
    emf_->selectObject(brush_);
    transform_ = QTransform();
    clips_.clear();
    return true;
}

bool EMFPaintEngine::end() {
    return true;
}

// The transform is applied before the clip because updateClip stores transform_ with each step; a
// clip that arrives together with a new transform is then built under that new transform.
void EMFPaintEngine::updateState(const QPaintEngineState& s) {
    const QPaintEngine::DirtyFlags f = s.state();
    if (f & DirtyPen) updatePen(s.pen());
    if (f & DirtyBrush) updateBrush(s.brush());
    if (f & DirtyTransform) updateTransform(s.transform());
    if (f & DirtyClipPath) updateClip(s.clipPath(), s.clipOperation());
    if (f & DirtyClipRegion) {
        QPainterPath path;
        path.addRegion(s.clipRegion());
        updateClip(path, s.clipOperation());
    }
    // a new clip switches clipping on by itself
    if ((f & DirtyClipEnabled) && !(f & (DirtyClipPath | DirtyClipRegion))) {
        // Re-enabling replays the stored steps. Disabling clips to the page but keeps clips_, so a
        // later re-enable brings the old clip back.
        if (s.isClipEnabled())
            restoreClip();
        else
            clipToPage();
    }
}

void EMFPaintEngine::updatePen(const QPen& pen) {
    // A non-finite width is treated as 0.
    const double width = std::isfinite(pen.widthF()) ? pen.widthF() : 0;
    std::uint32_t style = EmfWriter::PsSolid;
    std::vector<std::uint32_t> dashes;
    switch (pen.style()) {
    case Qt::NoPen:
        style = EmfWriter::PsNull;
        break;
    case Qt::SolidLine:
        break;
    case Qt::DashLine:
        style = EmfWriter::PsDash;
        break;
    case Qt::DotLine:
        style = EmfWriter::PsDot;
        break;
    case Qt::DashDotLine:
        style = EmfWriter::PsDashDot;
        break;
    case Qt::DashDotDotLine:
        style = EmfWriter::PsDashDotDot;
        break;
    default: {
        style = EmfWriter::PsUserStyle;
        // dash entries are in pen widths; a zero-width pen dashes as one
        // pixel wide, as on screen, instead of collapsing every dash
        const double unit = width > 0 ? width : 1;
        for (double e : pen.dashPattern())
            dashes.push_back(emfLength(unit * e));
        break;
    }
    }
    if (style != EmfWriter::PsNull) {
        switch (pen.capStyle()) {
        case Qt::FlatCap:
            style |= EmfWriter::PsEndcapFlat;
            break;
        case Qt::RoundCap:
            style |= EmfWriter::PsEndcapRound;
            break;
        default:
            style |= EmfWriter::PsEndcapSquare;
        }
        switch (pen.joinStyle()) {
        case Qt::BevelJoin:
            style |= EmfWriter::PsJoinBevel;
            break;
        case Qt::RoundJoin:
            style |= EmfWriter::PsJoinRound;
            break;
        default: // miter and SVG miter
            style |= EmfWriter::PsJoinMiter;
        }
        style |= EmfWriter::PsGeometric;
    }
    // Setting the top byte makes the colour fully opaque whatever alpha the pen had.
    const QRgb colour = pen.color().rgb() | 0xff000000u; // alpha is not kept
    // The new pen is selected before the old one is deleted, so the deleted object is never the
    // selected one. pencolor_ is kept because drawTextItem fills glyphs in the pen colour.
    const std::uint32_t h = emf_->createPen(style, emfLength(width), colour, dashes);
    emf_->selectObject(h);
    emf_->deleteObject(pen_); // stock objects are never deleted
    pen_ = h;
    pencolor_ = colour;
}

void EMFPaintEngine::updateBrush(const QBrush& brush) {
    const QRgb colour = brush.color().rgb();
    std::uint32_t h;
    switch (brush.style()) {
    case Qt::NoBrush:
        // NoBrush selects the stock null brush rather than creating one; drawEllipse compares
        // brush_ with this handle to decide whether to fill.
        h = EmfWriter::stockNullBrush;
        break;
    case Qt::HorPattern:
        h = emf_->createHatchBrush(EmfWriter::HsHorizontal, colour);
        break;
    case Qt::VerPattern:
        h = emf_->createHatchBrush(EmfWriter::HsVertical, colour);
        break;
    case Qt::CrossPattern:
        h = emf_->createHatchBrush(EmfWriter::HsCross, colour);
        break;
    case Qt::BDiagPattern:
        h = emf_->createHatchBrush(EmfWriter::HsBDiagonal, colour);
        break;
    case Qt::FDiagPattern:
        h = emf_->createHatchBrush(EmfWriter::HsFDiagonal, colour);
        break;
    case Qt::DiagCrossPattern:
        h = emf_->createHatchBrush(EmfWriter::HsDiagCross, colour);
        break;
    default: // solid, and patterns the metafile has no hatch for
        h = emf_->createSolidBrush(colour);
    }
    emf_->selectObject(h);
    emf_->deleteObject(brush_);
    brush_ = h;
}

// Only the translation is scaled: the linear part acts on points that are already scaled, so dx =
// 10 becomes 1000 metafile units.
void EMFPaintEngine::updateTransform(const QTransform& t) {
    transform_ = t;
    emf_->setWorldTransform(t.m11(), t.m12(), t.m21(), t.m22(), t.dx() * emfScale,
                            t.dy() * emfScale);
}

// The world transform is switched only for the time the path is built and then restored, so later
// drawing still uses transform_.
void EMFPaintEngine::selectClip(const QPainterPath& path, const QTransform& under,
                                Qt::ClipOperation op) {
    // the metafile maps a path through the world transform when it is
    // built, so the clip is built under the transform it was given with
    const bool other = under != transform_;
    const QTransform keep = transform_;
    if (other) updateTransform(under);
    buildPath(path);
    emf_->selectClipPath(op == Qt::IntersectClip ? EmfWriter::ClipMode::Intersect
                                                 : EmfWriter::ClipMode::Copy);
    if (other) updateTransform(keep);
}

void EMFPaintEngine::clipToPage() {
    QPainterPath page;
    // The page in device pixels, width and height in inches times dpi, under the identity
    // transform and replacing any clip.
    page.addRect(QRectF(0, 0, widthIn_ * dpi_, heightIn_ * dpi_));
    selectClip(page, QTransform(), Qt::ReplaceClip);
}

// Starts from the page and reapplies every stored step in order, so later intersections shrink the
// earlier clips as they did the first time.
void EMFPaintEngine::restoreClip() {
    clipToPage();
    for (const ClipStep& c : clips_)
        selectClip(c.path, c.transform, c.op);
}

// NoClip drops every stored step. ReplaceClip empties the list first, so it becomes the first
// step. Intersections pile up after it, each with the transform current at that moment.
void EMFPaintEngine::updateClip(const QPainterPath& path, Qt::ClipOperation op) {
    if (op == Qt::NoClip) {
        clips_.clear();
        clipToPage();
        return;
    }
    if (op == Qt::ReplaceClip) clips_.clear();
    clips_.push_back(ClipStep{path, transform_, op});
    selectClip(path, transform_, op);
}

// A figure is closed only when it has at least one segment and ends at its start point; a lone
// moveTo leaves nothing to close. Curves are read as a triple: the CurveTo element holds the first
// control point and the next two hold the second control point and the end.
void EMFPaintEngine::buildPath(const QPainterPath& path) {
    emf_->beginPath();
    QPoint start, last;
    bool figure = false; // a figure with more than its first point
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (figure && last == start) emf_->closeFigure();
            figure = false;
            start = last = emfPoint(e.x, e.y);
            emf_->moveTo(start);
            break;
        case QPainterPath::LineToElement:
            last = emfPoint(e.x, e.y);
            emf_->lineTo(last);
            figure = true;
            break;
        case QPainterPath::CurveToElement:
            // A curve without both following elements is dropped, and i += 2 still skips what is
            // left of it.
            if (i + 2 < n) {
                const QPainterPath::Element& c2 = path.elementAt(i + 1);
                const QPainterPath::Element& end = path.elementAt(i + 2);
                last = emfPoint(end.x, end.y);
                emf_->polyBezierTo(emfPoint(e.x, e.y), emfPoint(c2.x, c2.y), last);
                figure = true;
            }
            i += 2;
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    if (figure && last == start) emf_->closeFigure();
    emf_->endPath();
}

void EMFPaintEngine::drawPath(const QPainterPath& path) {
    // the fill mode belongs to the device context: set it for every path
    emf_->setPolyFillMode(path.fillRule() == Qt::WindingFill);
    buildPath(path);
    emf_->strokeAndFillPath();
}

// PolylineMode draws an open line and leaves the fill mode alone. For filled polygons, OddEvenMode
// passes false, and winding and convex modes pass true, as drawPath does for WindingFill.
void EMFPaintEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) {
    std::vector<QPoint> pts;
    pts.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        pts.push_back(emfPoint(points[i]));
    if (mode == PolylineMode) {
        emf_->polyline(pts);
        return;
    }
    emf_->setPolyFillMode(mode != OddEvenMode);
    emf_->polygon(pts);
}

// Integer points are widened and passed to the QPointF overload, so both take the same path.
void EMFPaintEngine::drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) {
    QVector<QPointF> pts;
    pts.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i)
        pts.append(points[i]);
    drawPolygon(pts.constData(), pts.size(), mode);
}

// Each line becomes its own two-point polyline, so lines that share ends are not joined.
void EMFPaintEngine::drawLines(const QLineF* lines, int count) {
    for (int i = 0; i < count; ++i)
        emf_->polyline({emfPoint(lines[i].p1()), emfPoint(lines[i].p2())});
}

void EMFPaintEngine::drawLines(const QLine* lines, int count) {
    for (int i = 0; i < count; ++i)
        emf_->polyline({emfPoint(lines[i].p1()), emfPoint(lines[i].p2())});
}

void EMFPaintEngine::drawEllipse(const QRectF& r) {
    // right() and bottom() are the far edges, as emfBox expects. Using the top-left corner as both
    // radial points makes the pie and the arc go the whole way round.
    const QRect box = emfBox(r.left(), r.top(), r.right(), r.bottom());
    const QPoint corner = box.topLeft();
    // A whole pie is the filled ellipse, but its outline has a radius to
    // the start point: it is filled without a pen and the arc outlines it.
    if (brush_ != EmfWriter::stockNullBrush) {
        emf_->selectObject(EmfWriter::stockNullPen);
        emf_->pie(box, corner, corner);
        // The engine's own pen is reselected so the arc and later drawing are outlined again.
        emf_->selectObject(pen_);
    }
    emf_->arc(box, corner, corner);
}

void EMFPaintEngine::drawEllipse(const QRect& r) {
    drawEllipse(QRectF(r));
}

// Each point is a full pie in a one-unit box centred on it, so the current pen and brush draw it
// as a dot about one unit across.
void EMFPaintEngine::drawPoints(const QPointF* points, int count) {
    for (int i = 0; i < count; ++i) {
        const QPointF& p = points[i];
        const QRect box = emfBox(p.x() - 0.5, p.y() - 0.5, p.x() + 0.5, p.y() + 0.5);
        emf_->pie(box, box.topLeft(), box.topLeft());
    }
}

void EMFPaintEngine::drawPoints(const QPoint* points, int count) {
    for (int i = 0; i < count; ++i) {
        const QPointF p(points[i]);
        drawPoints(&p, 1);
    }
}

void EMFPaintEngine::drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) {
    imageOut(r, pm.toImage(), sr);
}

void EMFPaintEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                               Qt::ImageConversionFlags) {
    imageOut(r, image, sr);
}

void EMFPaintEngine::imageOut(const QRectF& r, const QImage& image, const QRectF& sr) {
    // Only the source rectangle is stored, so that its position does not
    // depend on which way up the bitmap's rows run.
    const QRect src = sr.toAlignedRect() & image.rect();
    if (src.isEmpty()) return;
    // 24-bit rows: stop before the encoding itself outgrows the file
    if (double(src.width()) * src.height() * 3 > double(1 << 30)) {
        emf_->refuse();
        return;
    }
    // The image is copied only when part of it is used.
    QImage part = src == image.rect() ? image : image.copy(src);
    if (part.hasAlphaChannel()) {
        // Metafile bitmaps have no alpha: transparent pixels would come out
        // black, so they are laid on white paper first.
        QImage flat(part.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, part);
        painter.end();
        part = flat;
    }
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "bmp");
        // If BMP encoding fails, nothing is drawn.
        if (!writer.write(part)) return;
    }
    const QPoint topleft = emfPoint(r.topLeft());
    // The destination size passes through emfPoint only to get the same scaling and clamping as
    // positions.
    const QPoint size = emfPoint(r.width(), r.height());
    emf_->bitmapOut(QRect(topleft, QSize(size.x(), size.y())),
                    QRect(0, 0, src.width(), src.height()), bmp);
}

// Text is drawn as glyph outlines, so the file does not depend on the fonts installed where it is
// read.
void EMFPaintEngine::drawTextItem(const QPointF& p, const QTextItem& textItem) {
    QPainterPath path;
    path.addText(p, textItem.font(), textItem.text());
    if (path.isEmpty()) return;
    // outlines filled in the pen colour, with glyphs' overlapping contours
    // filled as the font means them
    const std::uint32_t brush = emf_->createSolidBrush(pencolor_);
    emf_->selectObject(brush);
    emf_->setPolyFillMode(true);
    buildPath(path);
    emf_->fillPath();
    // The engine's brush is selected again before the temporary brush is deleted, so the deleted
    // object is not the selected one.
    emf_->selectObject(brush_);
    emf_->deleteObject(brush);
}

// Before begin there is no writer, so write, tooLarge and saveFile all return false.
bool EMFPaintEngine::write(QIODevice& out) const {
    return emf_ && emf_->write(out);
}

bool EMFPaintEngine::tooLarge() const {
    return emf_ && emf_->overflowed();
}

bool EMFPaintEngine::saveFile(const QString& filename) const {
    return emf_ && emf_->save(filename);
}

// Sizes that are negative or not finite become 0. A dpi below 1 or not finite falls back to 75.
// The engine is built from these cleaned-up values.
EMFPaintDevice::EMFPaintDevice(double widthIn, double heightIn, double dpi)
    : widthIn_(std::isfinite(widthIn) ? std::max(widthIn, 0.0) : 0),
      heightIn_(std::isfinite(heightIn) ? std::max(heightIn, 0.0) : 0),
      dpi_(std::isfinite(dpi) && dpi >= 1 ? dpi : 75),
      engine_(std::make_unique<EMFPaintEngine>(widthIn_, heightIn_, dpi_)) {}

EMFPaintDevice::~EMFPaintDevice() = default;

QPaintEngine* EMFPaintDevice::paintEngine() const {
    return engine_.get();
}

// Millimetres reuse pixels with 25.4 per inch, so 8.5 inches reports 215. The dpi is truncated, so
// 96.5 reports 96. Metrics not listed here go to QPaintDevice.
int EMFPaintDevice::metric(PaintDeviceMetric m) const {
    switch (m) {
    case PdmWidth:
        return pixels(widthIn_, dpi_);
    case PdmHeight:
        return pixels(heightIn_, dpi_);
    case PdmWidthMM:
        return pixels(widthIn_, 25.4);
    case PdmHeightMM:
        return pixels(heightIn_, 25.4);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 24;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return pixels(1, dpi_);
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    return QPaintDevice::metric(m);
}
