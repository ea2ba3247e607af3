/*
 * Turns painting into an SVG document. While drawing, the engine builds a tree of Element nodes in
 * memory and writes it out only in end(). State changes only set attribute strings for three
 * nested group levels (clip outermost, then style, then transform). groupsDownTo creates a group
 * the first time something is drawn into it, so state changes with no drawing between them leave
 * nothing behind. Coordinates are multiplied by the device scale and written with few decimals,
 * and paths use relative steps in exact hundredths. Clip paths are shared through defs, and a
 * repeated path becomes a use reference. At end() empty groups are pruned, equal neighbouring
 * groups merged, and the tree written in chunks.
 */
#include "helpers/svgpaintengine.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QTextItem>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Indexed up to prec + 2 with prec at most 6, so nine entries are enough.
constexpr long long Pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
// Scaled values beyond this go through printf instead of integer arithmetic.
constexpr double MaxExact = 9e15;

// q / 10^prec written without trailing zeros.
void appendFixed(QByteArray& out, long long q, int prec) {
    // Zero is handled first, so "-0" is never produced.
    if (q == 0) {
        out += '0';
        return;
    }
    char buf[32];
    char* end = buf + sizeof(buf);
    char* p = end;
    // Negating in unsigned arithmetic keeps the smallest long long from overflowing.
    unsigned long long u = q < 0 ? 0ull - static_cast<unsigned long long>(q) : q;
    // prec must lie in 0..8, since it indexes Pow10.
    const unsigned long long div = Pow10[prec];
    unsigned long long ip = u / div, fp = u % div;
    int digits = prec;
    // Trailing zeros of the fraction are dropped. For q = 150, prec 2: ip = 1, fp = 50, which
    // becomes fp = 5 with one digit, giving "1.5".
    while (fp != 0 && fp % 10 == 0) {
        fp /= 10;
        --digits;
    }
    // The digit count keeps leading zeros of the fraction: q = 105, prec 2 gives ip 1 and fp 5
    // over two digits, so "1.05". The buffer is filled right to left.
    if (fp != 0) {
        for (int i = 0; i < digits; ++i) {
            *--p = char('0' + fp % 10);
            fp /= 10;
        }
        *--p = '.';
    }
    // do/while so an integer part of zero still writes "0": q = -5, prec 2 gives "-0.05".
    do {
        *--p = char('0' + ip % 10);
        ip /= 10;
    } while (ip != 0);
    if (q < 0) *--p = '-';
    out.append(p, int(end - p));
}

void appendFlt(QByteArray& out, double v, int prec = 2) {
    // The clamp keeps prec + 2 a valid Pow10 index.
    prec = std::max(0, std::min(prec, 6));
    // NaN and infinities are written as 0 rather than as text an SVG reader would reject.
    if (!std::isfinite(v)) {
        out += '0';
        return;
    }
    // Two guard decimals are rounded and then cut off by integer division, which truncates toward
    // zero. v = 1.23456, prec 2: s = 12345.6, llround gives 12346, /100 gives 123, written "1.23".
    // For v = -0.004, s = -40 and /100 gives 0.
    const double s = v * double(Pow10[prec + 2]);
    // Below 9e15 every integer is exactly representable as a double, so the llround result is
    // exact.
    if (std::fabs(s) < MaxExact) {
        // rounded to prec + 2 decimals, then cut towards zero to prec
        appendFixed(out, std::llround(s) / 100, prec);
        return;
    }
    char buf[400];
    // Large values are truncated to prec decimals the same way, then printed. The 400-byte buffer
    // holds even the largest double in %f form. Trailing zeros and a bare point are stripped below
    // so the output matches appendFixed's.
    std::snprintf(buf, sizeof(buf), "%.*f", prec, std::trunc(v * Pow10[prec]) / Pow10[prec]);
    QByteArray t(buf);
    if (t.contains('.')) {
        while (t.endsWith('0'))
            t.chop(1);
        if (t.endsWith('.')) t.chop(1);
    }
    out += t;
}

// A coordinate in hundredths of an output unit, kept in a range where
// differences stay exact.
long long quantise(double v, double scale) {
    // Non-finite input gives 0. The clamp to a quarter of MaxExact keeps the difference of two
    // quantised values below MaxExact, so createPath's deltas stay exact.
    const double s = v * scale * 100;
    if (!std::isfinite(s)) return 0;
    return std::llround(std::max(-MaxExact / 4, std::min(MaxExact / 4, s)));
}

// Encodes one code point as UTF-8. The caller must pass a scalar value no higher than 0x10FFFF,
// which escapeXML ensures.
void appendUtf8(QByteArray& out, uint c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// Three significant digits: 0.5 gives "0.5", and 128/255 gives "0.502".
QByteArray opacityStr(double alpha) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.3g", alpha);
    return buf;
}

// name="value" with a leading blank when attrs already holds something.
void attr(QByteArray& attrs, const char* name, const QByteArray& value) {
    if (!attrs.isEmpty()) attrs += ' ';
    attrs += name;
    attrs += "=\"";
    attrs += value;
    attrs += '"';
}

// Same as attr but formats the number straight into attrs, with no temporary string.
void numAttr(QByteArray& attrs, const char* name, double v, int prec = 2) {
    if (!attrs.isEmpty()) attrs += ' ';
    attrs += name;
    attrs += "=\"";
    appendFlt(attrs, v, prec);
    attrs += '"';
}

// HexRgb drops alpha, so callers write opacity as a separate attribute.
QByteArray colorName(const QColor& c) {
    return c.name(QColor::HexRgb).toLatin1();
}

// Writes "x,y x,y …" in output units. The reserve is an estimate of about 14 bytes per point.
QByteArray pointList(const QPointF* points, int n, double scale) {
    QByteArray out;
    out.reserve(n * 14);
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        appendFlt(out, points[i].x() * scale);
        out += ',';
        appendFlt(out, points[i].y() * scale);
    }
    return out;
}

} // namespace

// prec is clamped to 0..6 by appendFlt.
QByteArray fltStr(double v, int prec) {
    QByteArray out;
    appendFlt(out, v, prec);
    return out;
}

// Unlike asciiXML, this writes non-ASCII characters as UTF-8 bytes rather than references.
QByteArray escapeXML(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        uint c = text.at(i).unicode();
        // A valid surrogate pair becomes one code point and consumes both UTF-16 units.
        if (QChar::isHighSurrogate(c) && i + 1 < n &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(ushort(c), text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(c) || (c < 0x20 && c != 0x9 && c != 0xa && c != 0xd) ||
                   c == 0xfffe || c == 0xffff) {
            // Lone surrogates, C0 controls other than tab, LF and CR, and U+FFFE/U+FFFF are not
            // XML characters, so each becomes U+FFFD.
            c = 0xfffd;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        // as references, so that readers keep them as they are
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            appendUtf8(out, c);
        }
    }
    return out;
}

// Each coordinate is written as the difference from the last written end point, in exact
// hundredths. At scale 1, a move to (1,2) then a line to (1.5,2) gives "m1,2l0.5,0".
QByteArray createPath(const QPainterPath& path, double scale) {
    QByteArray out;
    const int n = path.elementCount();
    out.reserve(n * 12);
    long long px = 0, py = 0; // the written position, hundredths
    auto step = [&](const QPainterPath::Element& e, bool advance) {
        // Absolute positions are quantised before subtracting, so rounding errors never accumulate
        // along a long path.
        const long long x = quantise(e.x, scale), y = quantise(e.y, scale);
        appendFixed(out, x - px, 2);
        out += ',';
        appendFixed(out, y - py, 2);
        // Control points do not advance the position, because every point of an SVG relative curve
        // is measured from the segment's start.
        if (advance) {
            px = x;
            py = y;
        }
    };
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out += 'm';
            step(e, true);
            break;
        case QPainterPath::LineToElement:
            out += 'l';
            step(e, true);
            break;
        case QPainterPath::CurveToElement:
            // A curve needs two following data elements. Without them the point is written as a
            // line so the output stays valid.
            if (i + 2 >= n) { // malformed: treat as a line
                out += 'l';
                step(e, true);
                break;
            }
            out += 'c';
            step(e, false);
            out += ',';
            step(path.elementAt(i + 1), false);
            out += ',';
            step(path.elementAt(i + 2), true);
            // Skips the two data elements just written.
            i += 2;
            break;
        case QPainterPath::CurveToDataElement: // stray data point
            out += 'l';
            step(e, true);
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

struct SVGPaintEngine::Element {
    // Points at string literals and is compared with qstrcmp, never freed.
    const char* type;
    QByteArray attrs;
    QByteArray text;
    // Owns the subtree. parent is kept pointing at the owner when mergeGroups moves children.
    std::vector<std::unique_ptr<Element>> children;
    Element* parent = nullptr;
};

namespace {

using Element = SVGPaintEngine::Element;

// Groups with nothing in them go, depth first.
void removeEmptyGroups(Element* e) {
    // Children are pruned first, so a group holding only empty groups becomes empty and goes too.
    // Only "g" elements are removed; defs and the rest stay.
    auto& ch = e->children;
    for (auto& c : ch)
        removeEmptyGroups(c.get());
    ch.erase(std::remove_if(ch.begin(), ch.end(),
                            [](const std::unique_ptr<Element>& c) {
                                return qstrcmp(c->type, "g") == 0 && c->children.empty();
                            }),
             ch.end());
}

// Adjacent groups with the same attributes become one.
void mergeGroups(Element* e) {
    auto& ch = e->children;
    std::vector<std::unique_ptr<Element>> kept;
    kept.reserve(ch.size());
    // When a group matches the previously kept one in attributes and text, its children move into
    // that one and it is dropped.
    for (auto& c : ch) {
        if (!kept.empty()) {
            Element* last = kept.back().get();
            if (qstrcmp(last->type, "g") == 0 && qstrcmp(c->type, "g") == 0 &&
                last->attrs == c->attrs && last->text == c->text) {
                for (auto& gc : c->children) {
                    gc->parent = last;
                    last->children.push_back(std::move(gc));
                }
                continue;
            }
        }
        kept.push_back(std::move(c));
    }
    // After the swap, the emptied merged groups sit in kept and are freed with it.
    ch.swap(kept);
    // Recursing after merging lets children gathered from several groups merge with each other
    // too.
    for (auto& c : ch)
        mergeGroups(c.get());
}

// Buffers output and writes it once the buffer reaches Chunk (1 MiB). A short write latches ok_ to
// false, and later writes keep going.
class Writer {
public:
    explicit Writer(QIODevice* out) : out_(out) { buf_.reserve(Chunk + 4096); }
    void write(const Element* e) {
        buf_ += '<';
        buf_ += e->type;
        if (!e->attrs.isEmpty()) {
            buf_ += ' ';
            buf_ += e->attrs;
        }
        // An element with text writes its text only; text and child elements are never mixed. The
        // text must already be escaped.
        if (!e->text.isEmpty()) {
            buf_ += '>';
            buf_ += e->text;
            closeTag(e);
        } else if (!e->children.empty()) {
            buf_ += ">\n";
            for (const auto& c : e->children)
                write(c.get());
            closeTag(e);
        } else {
            buf_ += "/>\n";
        }
        // Checked after each element, so one large element (an inline image) can push the buffer
        // well past Chunk.
        if (buf_.size() >= Chunk) flush();
    }
    void raw(const char* text) { buf_ += text; }
    bool flush() {
        if (!buf_.isEmpty() && out_->write(buf_) != buf_.size()) ok_ = false;
        buf_.clear();
        return ok_;
    }

private:
    static constexpr int Chunk = 1 << 20;
    void closeTag(const Element* e) {
        buf_ += "</";
        buf_ += e->type;
        buf_ += ">\n";
    }
    QIODevice* out_;
    QByteArray buf_;
    bool ok_ = true;
};

} // namespace

// Per-document state; begin() replaces it whole.
struct SVGPaintEngine::Private {
    SVGPaintDevice* device = nullptr;
    QTransform transform;
    // Stored in device coordinates because the clip group sits outside the transform group.
    std::optional<QPainterPath> clip; // device coordinates
    bool clipEnabled = false;
    // Maps clip path text to its id, so identical clips share one clipPath in defs.
    QHash<QByteArray, int> clipIds;
    std::unique_ptr<Element> root;
    Element* defs = nullptr;
    Element* base = nullptr;

    // The groups of the current state, outermost last: transform, style,
    // clip. A group is made when something is drawn into it.
    enum { Transform, Style, Clip, Levels };
    struct Level {
        QByteArray attrs;
        Element* elem = nullptr;
    };
    // Empty attrs means the level is absent. elem stays null until something is drawn at that
    // level.
    Level levels[Levels];
    // Lets drawPath place a use with x and y instead of inside a translate group.
    bool translateOnly = false;
    QPointF translation; // output units

    struct Cached {
        Element* elem;
        int id;
    };
    // Maps path attribute text to the element that first drew it. The id stays -1 until the path
    // is drawn again.
    QHash<QByteArray, Cached> paths;
    int nextPathId = 0;
    // markers draw the same path many times over
    QPainterPath lastPath;
    // The key of lastPath, reused when the same QPainterPath is drawn again, so the path text is
    // not rebuilt for each marker.
    QByteArray lastPathKey;
    bool haveLastPath = false;

    // The element holding level `upto` and everything outside it.
    Element* groupsDownTo(int upto, SVGPaintEngine* eng) {
        // Walks from the outermost level inward, skipping empty levels and creating any missing
        // group under the one outside it. With only a style set, the result is a style group
        // directly under base.
        Element* cur = base;
        for (int l = Clip; l >= upto; --l) {
            Level& lv = levels[l];
            if (lv.attrs.isEmpty()) continue;
            // updateState nulls elem when a level changes, so a new group is started while the old
            // one keeps what was already drawn in it.
            if (!lv.elem) lv.elem = eng->addChild(cur, "g", lv.attrs);
            cur = lv.elem;
        }
        return cur;
    }
};

// textAsText_ chooses text elements over filled glyph outlines.
SVGPaintEngine::SVGPaintEngine(bool writeTextAsText)
    : QPaintEngine(Antialiasing | PainterPaths | PrimitiveTransform | PaintOutsidePaintEvent |
                   PixmapTransform | AlphaBlend),
      d(std::make_unique<Private>()), textAsText_(writeTextAsText) {}

SVGPaintEngine::~SVGPaintEngine() = default;

// The returned pointer stays valid until end() frees the tree: pruning happens only there, and
// moving the unique_ptr in mergeGroups does not move the object.
SVGPaintEngine::Element* SVGPaintEngine::addChild(Element* parent, const char* type,
                                                  QByteArray attrs, QByteArray text) {
    auto e = std::make_unique<Element>();
    e->type = type;
    e->attrs = std::move(attrs);
    e->text = std::move(text);
    e->parent = parent;
    Element* raw = e.get();
    parent->children.push_back(std::move(e));
    return raw;
}

// The innermost group of the current state, creating groups as needed.
SVGPaintEngine::Element* SVGPaintEngine::current() {
    return d->groupsDownTo(Private::Transform, this);
}

bool SVGPaintEngine::begin(QPaintDevice* pdev) {
    // Only an SVGPaintDevice whose output is open for writing is accepted.
    auto* dev = dynamic_cast<SVGPaintDevice*>(pdev);
    if (!dev || !dev->output() || !dev->output()->isWritable()) return false;
    // A fresh Private means levels, caches and clip ids from a previous document do not carry
    // over.
    d = std::make_unique<Private>();
    d->device = dev;
    scale_ = dev->scale();
    pen_ = QPen();
    brush_ = QBrush();

    QByteArray rootAttrs;
    // Page size in px is inches × sdpi() × scale, matching the scaled coordinates written inside.
    rootAttrs += "width=\"" + fltStr(dev->widthInches() * dev->sdpi() * scale_) + "px\"";
    rootAttrs += " height=\"" + fltStr(dev->heightInches() * dev->sdpi() * scale_) + "px\"";
    rootAttrs += " version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\""
                 " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    d->root = std::make_unique<Element>();
    d->root->type = "svg";
    d->root->attrs = rootAttrs;
    addChild(d->root.get(), "desc", {}, QByteArrayLiteral("Orlix output document"));
    d->defs = addChild(d->root.get(), "defs", {});
    // These defaults let style groups leave out a black stroke, bevel joins, square caps and
    // even-odd filling.
    d->base = addChild(d->root.get(), "g",
                       QByteArrayLiteral("stroke-linejoin=\"bevel\" stroke-linecap=\"square\" "
                                         "stroke=\"#000000\" fill-rule=\"evenodd\""));
    setActive(true);
    return true;
}

bool SVGPaintEngine::end() {
    setActive(false);
    // With no tree (begin failed or end already ran) nothing is written.
    if (!d->root) return false;
    // Pruning before merging lets groups separated only by empty groups merge.
    removeEmptyGroups(d->root.get());
    mergeGroups(d->root.get());
    Writer w(d->device->output());
    w.raw("<?xml version=\"1.0\" standalone=\"no\"?>\n"
          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n");
    w.write(d->root.get());
    const bool ok = w.flush();
    // paths holds pointers into the tree, so it is cleared with it.
    d->root.reset();
    d->paths.clear();
    return ok;
}

void SVGPaintEngine::updateState(const QPaintEngineState& state) {
    const DirtyFlags flags = state.state();
    // Starts from the current attributes; only the dirty parts are recomputed.
    QByteArray next[Private::Levels];
    for (int l = 0; l < Private::Levels; ++l)
        next[l] = d->levels[l].attrs;

    if (flags & DirtyTransform) {
        const QTransform t = state.transform();
        d->transform = t;
        QByteArray a;
        d->translateOnly = false;
        // Identity leaves the transform level empty, so no group is made for it.
        if (t.type() == QTransform::TxNone) {
        } else if (t.type() == QTransform::TxTranslate) {
            d->translateOnly = true;
            d->translation = QPointF(t.dx() * scale_, t.dy() * scale_);
            a = "transform=\"translate(" + fltStr(d->translation.x()) + ',' +
                fltStr(d->translation.y()) + ")\"";
        } else {
            // The linear part is written unscaled with four decimals. The translation is scaled,
            // because the coordinates inside are already multiplied by scale_: M(s·p) + s·t =
            // s(M·p + t).
            a = "transform=\"matrix(" + fltStr(t.m11(), 4) + ' ' + fltStr(t.m12(), 4) + ' ' +
                fltStr(t.m21(), 4) + ' ' + fltStr(t.m22(), 4) + ' ' + fltStr(t.dx() * scale_) +
                ' ' + fltStr(t.dy() * scale_) + ")\"";
        }
        next[Private::Transform] = a;
    }

    if (flags & (DirtyPen | DirtyBrush)) {
        if (flags & DirtyPen) pen_ = state.pen();
        if (flags & DirtyBrush) brush_ = state.brush();
        QByteArray a;
        // The fill is written from the brush's flat colour.
        if (brush_.style() == Qt::NoBrush) {
            attr(a, "fill", "none");
        } else {
            attr(a, "fill", colorName(brush_.color()));
            if (brush_.color().alpha() != 255)
                attr(a, "fill-opacity", opacityStr(brush_.color().alphaF()));
        }
        if (pen_.style() == Qt::NoPen) {
            attr(a, "stroke", "none");
        } else {
            const QColor c = pen_.color();
            // a zero-width pen is one output unit wide
            const double width = pen_.widthF() > 0 ? pen_.widthF() : 1 / scale_;
            const QByteArray name = colorName(c);
            // Black is left out because the base group already sets it.
            if (name != "#000000") attr(a, "stroke", name);
            if (pen_.style() != Qt::SolidLine) {
                QByteArray dashes;
                const QVector<qreal> pattern = pen_.dashPattern();
                for (int i = 0; i < pattern.size(); ++i) {
                    if (i) dashes += ',';
                    // Qt dash patterns are in pen widths. A width of 2 and pattern 4,2 at scale 1
                    // give "8,4".
                    appendFlt(dashes, pattern[i] * width * scale_);
                }
                if (!dashes.isEmpty()) attr(a, "stroke-dasharray", dashes);
                if (pen_.dashOffset() != 0)
                    numAttr(a, "stroke-dashoffset", pen_.dashOffset() * width * scale_);
            }
            // Square caps and bevel joins are the base defaults, so only the other styles are
            // written.
            if (pen_.capStyle() == Qt::FlatCap)
                attr(a, "stroke-linecap", "butt");
            else if (pen_.capStyle() == Qt::RoundCap)
                attr(a, "stroke-linecap", "round");
            const Qt::PenJoinStyle join = pen_.joinStyle();
            if (join == Qt::MiterJoin || join == Qt::SvgMiterJoin)
                attr(a, "stroke-linejoin", "miter");
            else if (join == Qt::RoundJoin)
                attr(a, "stroke-linejoin", "round");
            // 4 is the SVG default miter limit, so it is not written.
            if ((join == Qt::MiterJoin || join == Qt::SvgMiterJoin) && pen_.miterLimit() >= 1 &&
                pen_.miterLimit() != 4)
                numAttr(a, "stroke-miterlimit", pen_.miterLimit());
            if (c.alpha() != 255) attr(a, "stroke-opacity", opacityStr(c.alphaF()));
            // A stroked pen always gets an explicit width.
            numAttr(a, "stroke-width", width * scale_);
        }
        next[Private::Style] = a;
    }

    if (flags & (DirtyClipPath | DirtyClipRegion | DirtyClipEnabled)) {
        // The transform block runs first, so a clip set together with a new transform is mapped
        // through the new one.
        auto apply = [&](Qt::ClipOperation op, const QPainterPath& logical) {
            const QPainterPath mapped = d->transform.map(logical);
            switch (op) {
            case Qt::NoClip:
                d->clip.reset();
                break;
            case Qt::ReplaceClip:
                d->clip = mapped;
                break;
            case Qt::IntersectClip:
                d->clip = d->clip ? d->clip->intersected(mapped) : mapped;
                break;
            }
        };
        if (flags & DirtyClipPath) apply(state.clipOperation(), state.clipPath());
        if (flags & DirtyClipRegion) {
            QPainterPath p;
            p.addRegion(state.clipRegion());
            apply(state.clipOperation(), p);
        }
        // Setting a clip path or region enables clipping unless the same update says otherwise.
        if (flags & DirtyClipEnabled)
            d->clipEnabled = state.isClipEnabled();
        else if (flags & (DirtyClipPath | DirtyClipRegion))
            d->clipEnabled = true;
        QByteArray a;
        if (d->clipEnabled && d->clip) {
            const QByteArray text = createPath(*d->clip, scale_);
            auto it = d->clipIds.find(text);
            if (it == d->clipIds.end()) {
                // Ids follow insertion order: c0, c1, ….
                const int id = d->clipIds.size();
                it = d->clipIds.insert(text, id);
                Element* cp =
                    addChild(d->defs, "clipPath", "id=\"c" + QByteArray::number(id) + '"');
                addChild(cp, "path", "d=\"" + text + '"');
            }
            a = "clip-path=\"url(#c" + QByteArray::number(it.value()) + ")\"";
        }
        next[Private::Clip] = a;
    }

    // Finds the outermost changed level. Every level inside it loses its group too, so those
    // groups are rebuilt inside the new outer one. If the clip changes, style and transform groups
    // are recreated under the new clip group even though their attributes did not change.
    int changed = -1;
    for (int l = Private::Levels - 1; l >= 0; --l)
        if (next[l] != d->levels[l].attrs) {
            changed = l;
            break;
        }
    for (int l = 0; l <= changed; ++l) {
        d->levels[l].attrs = next[l];
        d->levels[l].elem = nullptr;
    }
}

void SVGPaintEngine::drawPath(const QPainterPath& path) {
    QByteArray key;
    // QPainterPath comparison is cheaper than building the path text again.
    if (d->haveLastPath && path == d->lastPath) {
        key = d->lastPathKey;
    } else {
        key = "d=\"" + createPath(path, scale_) + '"';
        // Even-odd is the base default, so only winding fill is written.
        if (path.fillRule() == Qt::WindingFill) key += " fill-rule=\"nonzero\"";
        d->lastPath = path;
        d->lastPathKey = key;
        d->haveLastPath = true;
    }
    auto it = d->paths.find(key);
    if (it == d->paths.end()) {
        // The first drawing is written in full. An id is given only when the path is drawn a
        // second time.
        d->paths.insert(key, {addChild(current(), "path", key), -1});
        return;
    }
    Private::Cached& c = it.value();
    // The id is added to the earlier element after the fact, which works because nothing is
    // written until end().
    if (c.id < 0) {
        c.id = d->nextPathId++;
        c.elem->attrs += " id=\"p" + QByteArray::number(c.id) + '"';
    }
    QByteArray a = "xlink:href=\"#p" + QByteArray::number(c.id) + '"';
    // For a pure translation, the use carries x and y and goes into the style group, bypassing the
    // transform group. Markers then do not each need a translate group.
    if (d->translateOnly && !d->levels[Private::Transform].attrs.isEmpty()) {
        numAttr(a, "x", d->translation.x());
        numAttr(a, "y", d->translation.y());
        addChild(d->groupsDownTo(Private::Style, this), "use", a);
    } else {
        addChild(current(), "use", a);
    }
}

void SVGPaintEngine::drawLines(const QLineF* lines, int lineCount) {
    if (lineCount <= 0) return;
    QByteArray dd;
    dd.reserve(lineCount * 24);
    // Each line is an absolute move followed by a relative line, all in one path element.
    for (int i = 0; i < lineCount; ++i) {
        const QLineF& l = lines[i];
        dd += 'M';
        appendFlt(dd, l.x1() * scale_);
        dd += ',';
        appendFlt(dd, l.y1() * scale_);
        dd += 'l';
        appendFlt(dd, (l.x2() - l.x1()) * scale_);
        dd += ',';
        appendFlt(dd, (l.y2() - l.y1()) * scale_);
    }
    addChild(current(), "path", "d=\"" + dd + '"');
}

void SVGPaintEngine::drawPolygon(const QPointF* points, int pointCount, PolygonDrawMode mode) {
    if (pointCount <= 0) return;
    const QByteArray pts = pointList(points, pointCount, scale_);
    // A polyline is never filled, whatever the brush.
    if (mode == PolylineMode) {
        addChild(current(), "polyline", "fill=\"none\" points=\"" + pts + '"');
        return;
    }
    QByteArray a = "points=\"" + pts + '"';
    if (mode == WindingMode) a += " fill-rule=\"nonzero\"";
    addChild(current(), "polygon", a);
}

void SVGPaintEngine::drawEllipse(const QRectF& rect) {
    // Normalising keeps the radii non-negative for rectangles with negative size.
    const QRectF r = rect.normalized();
    QByteArray a;
    numAttr(a, "cx", r.center().x() * scale_);
    numAttr(a, "cy", r.center().y() * scale_);
    numAttr(a, "rx", r.width() * 0.5 * scale_);
    numAttr(a, "ry", r.height() * 0.5 * scale_);
    addChild(current(), "ellipse", a);
}

void SVGPaintEngine::drawPoints(const QPointF* points, int pointCount) {
    // Each point is a zero-length line with a round cap, which renders as a dot the width of the
    // pen.
    for (int i = 0; i < pointCount; ++i) {
        QByteArray a;
        numAttr(a, "x1", points[i].x() * scale_);
        numAttr(a, "y1", points[i].y() * scale_);
        numAttr(a, "x2", points[i].x() * scale_);
        numAttr(a, "y2", points[i].y() * scale_);
        a += " stroke-linecap=\"round\"";
        addChild(current(), "line", a);
    }
}

QByteArray SVGPaintEngine::encodeImage(const QImage& image) const {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "png");
    // PNG is lossless, so the quality setting changes only compression, never pixels.
    writer.setQuality(0);
    writer.write(image);
    return bytes;
}

void SVGPaintEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                               Qt::ImageConversionFlags) {
    if (image.isNull()) return;
    // only the source part is shown in the target rectangle
    const QRect src = sr.toAlignedRect().intersected(image.rect());
    if (src.isEmpty()) return;
    // A copy is made only when part of the image is shown.
    const QImage part = src == image.rect() ? image : image.copy(src);
    QByteArray a;
    numAttr(a, "x", r.x() * scale_);
    numAttr(a, "y", r.y() * scale_);
    numAttr(a, "width", r.width() * scale_);
    numAttr(a, "height", r.height() * scale_);
    // The image is embedded as a data URI; subclasses choose the format and encoder.
    a += " xlink:href=\"data:image/" + imageFormat() + ";base64," + encodeImage(part).toBase64() +
         "\" preserveAspectRatio=\"none\"";
    addChild(current(), "image", a);
}

void SVGPaintEngine::drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& s) {
    // one image of the whole area rather than an image per tile
    if (pm.isNull() || r.isEmpty()) return;
    // Caps the image at 16 million pixels. Larger areas shrink both sides by the square root of
    // the ratio: 8000 × 8000 is 64e6, giving a shrink of 0.5 and an image of 4000 × 4000.
    constexpr double MaxPixels = 16e6;
    const double area = r.width() * r.height();
    const double shrink = area > MaxPixels ? std::sqrt(MaxPixels / area) : 1;
    const QSize size(std::max(1, int(std::ceil(r.width() * shrink))),
                     std::max(1, int(std::ceil(r.height() * shrink))));
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return;
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.scale(shrink, shrink);
        // Tiles are painted at full size into the shrunk image, which drawImage then stretches
        // back over r.
        p.drawTiledPixmap(QRectF(QPointF(0, 0), r.size()), pm, s);
    }
    drawImage(r, img, QRectF(img.rect()));
}

void SVGPaintEngine::drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) {
    drawImage(r, pm.toImage(), sr);
}

void SVGPaintEngine::drawTextItem(const QPointF& p, const QTextItem& textItem) {
    writeText(p, textItem);
}

void SVGPaintEngine::writeText(const QPointF& p, const QTextItem& ti) {
    const QString text = ti.text();
    if (text.isEmpty()) return;
    const QColor c = pen_.color();
    const QFont font = ti.font();
    if (!textAsText_) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        // addText places the baseline at p.
        path.addText(p, font, text);
        if (path.isEmpty()) return;
        // glyph outlines are meant to be filled by winding
        QByteArray a = "d=\"" + createPath(path, scale_) + "\" fill=\"" + colorName(c) +
                       "\" stroke=\"none\" fill-opacity=\"" + opacityStr(c.alphaF()) +
                       "\" fill-rule=\"nonzero\"";
        addChild(current(), "path", a);
        return;
    }

    // a trailing foundry, "Family [Foundry]", is not part of the family
    QString family = font.family();
    // "Times [Adobe]" becomes "Times". A '[' at the start, or one not preceded by whitespace, is
    // kept.
    const QString trimmed = family.trimmed();
    const int open = trimmed.lastIndexOf(QLatin1Char('['));
    if (trimmed.endsWith(QLatin1Char(']')) && open > 0 && trimmed.at(open - 1).isSpace())
        family = trimmed.left(open).trimmed();
    // Pixel-sized fonts are scaled directly. Point sizes become points × sdpi() / 72 × scale.
    const double size = font.pixelSize() > 0 ? font.pixelSize() * scale_
                                             : font.pointSizeF() * scale_ * d->device->sdpi() / 72;
    QByteArray g = "stroke=\"none\" fill=\"" + colorName(c) + "\" fill-opacity=\"" +
                   opacityStr(c.alphaF()) + "\" font-family=\"" + escapeXML(family) +
                   "\" font-size=\"" +
                   QByteArray::number(size, 'g', QLocale::FloatingPointShortest) + '"';
    if (font.italic()) g += " font-style=\"italic\"";
    if (font.bold()) g += " font-weight=\"bold\"";
    // Each text gets its own font group; mergeGroups later joins neighbouring texts with identical
    // font groups.
    Element* group = addChild(current(), "g", g);
    QByteArray a;
    numAttr(a, "x", p.x() * scale_);
    numAttr(a, "y", p.y() * scale_);
    // textLength pins the rendered width to Qt's measured width, so a substituted font does not
    // change the layout.
    numAttr(a, "textLength", ti.width() * scale_);
    // Spaces are preserved only where they would otherwise collapse: at the start, at the end or
    // doubled.
    if (text.contains(QLatin1String("  ")) || text.startsWith(QLatin1Char(' ')) ||
        text.endsWith(QLatin1Char(' ')))
        a += " xml:space=\"preserve\"";
    addChild(group, "text", a, escapeXML(text));
}

// ---------------------------------------------------------------------------

SVGPaintDevice::SVGPaintDevice(QIODevice* out, double widthIn, double heightIn,
                               bool writeTextAsText, double dpi, double scale)
    : SVGPaintDevice(out, widthIn, heightIn, dpi, scale,
                     std::make_unique<SVGPaintEngine>(writeTextAsText)) {}

// Bad input is sanitised: negative or non-finite sizes become 0, a bad dpi becomes 90 and a bad
// scale becomes 0.1.
SVGPaintDevice::SVGPaintDevice(QIODevice* out, double widthIn, double heightIn, double dpi,
                               double scale, std::unique_ptr<SVGPaintEngine> engine)
    : out_(out), widthIn_(std::isfinite(widthIn) ? std::max(0.0, widthIn) : 0),
      heightIn_(std::isfinite(heightIn) ? std::max(0.0, heightIn) : 0),
      dpi_(std::isfinite(dpi) && dpi > 0 ? dpi : 90),
      scale_(std::isfinite(scale) && scale > 0 ? scale : 0.1), engine_(std::move(engine)) {}

SVGPaintDevice::~SVGPaintDevice() = default;

QPaintEngine* SVGPaintDevice::paintEngine() const {
    return engine_.get();
}

int SVGPaintDevice::metric(PaintDeviceMetric m) const {
    // Clamps into int range and truncates.
    auto clampInt = [](double v) { return int(std::max(0.0, std::min(v, 2147483647.0))); };
    switch (m) {
    case PdmWidth:
        return clampInt(widthIn_ * sdpi());
    case PdmHeight:
        return clampInt(heightIn_ * sdpi());
    case PdmWidthMM:
        return clampInt(widthIn_ * 25.4);
    case PdmHeightMM:
        return clampInt(heightIn_ * 25.4);
    case PdmNumColors:
        return 2147483647;
    case PdmDepth:
        return 24;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        // At least 1 dpi, so callers dividing by the resolution never divide by zero.
        return std::max(1, clampInt(sdpi()));
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    // Metrics not handled above report 0.
    return 0;
}
