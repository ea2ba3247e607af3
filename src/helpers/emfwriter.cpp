/*
 * Encodes an Enhanced Metafile in memory. Each public call builds one Record (type, size and
 * little-endian fields, padded to four bytes), and add appends it to body_ unless the running size
 * plus room for the header and end record would pass maxBytes_. When that happens overflowed_
 * latches and all later records are dropped. Object handles come from a bit table whose slot 0
 * stays taken. data() builds the header only at the end, because it needs the record count, the
 * highest handle and the total size, and it wraps body_ between that header and an end record.
 */
#include "helpers/emfwriter.h"

#include <QFile>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t emfSignature = 0x464D4520; // " EMF"
constexpr std::uint32_t emfVersion = 0x10000;
// header with both extensions, before the description
constexpr int headerFixedSize = 108;
// The end record: type, size, palette count, palette offset and the size repeated.
constexpr int eofSize = 20;
// GDI's SRCCOPY raster operation, which copies the source bitmap unchanged onto the destination.
constexpr std::uint32_t srcCopy = 0x00CC0020;
// BITMAPFILEHEADER length; in a BMP file the 40-byte BITMAPINFOHEADER follows it.
constexpr int bmpFileHeaderSize = 14;

// Sizes on the page, clamped into what the header's 32-bit fields hold.
std::int32_t clampInt(double v) {
    // NaN fails v == v and becomes 0; infinities and huge values clamp to the int range, so 1e12
    // gives INT_MAX.
    if (!(v == v)) return 0;
    return std::int32_t(std::clamp(v, double(INT_MIN), double(INT_MAX)));
}

// COLORREF: red, green, blue, zero
std::uint32_t colorRef(QRgb c) {
    return std::uint32_t(qRed(c)) | std::uint32_t(qGreen(c)) << 8 | std::uint32_t(qBlue(c)) << 16;
}

// Little-endian read of b[at..at+3]; the caller keeps at + 3 inside b. It is built from the
// highest byte down, so bytes 01 02 03 04 give 0x04030201.
std::uint32_t readLE32(const QByteArray& b, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}

} // namespace

// One record being built: type and size first, then its fields, padded to
// a multiple of four bytes when finished.
class EmfWriter::Record {
public:
    // Reserves the field bytes plus eight for type and size; the size word starts as 0 and
    // finish() fills it in.
    explicit Record(std::uint32_t type, std::size_t reserve = 0) {
        b_.reserve(int(std::min<std::size_t>(reserve + 8, INT_MAX / 2)));
        u32(type);
        u32(0);
    }
    Record& u32(std::uint32_t v) {
        char c[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        b_.append(c, 4);
        return *this;
    }
    Record& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Record& u16(std::uint16_t v) {
        char c[2] = {char(v), char(v >> 8)};
        b_.append(c, 2);
        return *this;
    }
    // Stored as an IEEE single, as the world-transform record's XFORM needs, so precision beyond
    // float is lost.
    Record& f32(double v) {
        float f = float(v);
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u32(u);
    }
    Record& point(QPoint p) { return i32(p.x()).i32(p.y()); }
    // inclusive bounds: left, top, right, bottom
    Record& rect(const QRect& r) {
        // QRect's right() and bottom() are inclusive, so QRect(0, 0, 100, 50) is written as 0, 0,
        // 99, 49.
        return i32(r.left()).i32(r.top()).i32(r.right()).i32(r.bottom());
    }
    Record& bytes(const QByteArray& data) {
        b_.append(data);
        return *this;
    }
    int size() const { return b_.size(); }
    void setU32(int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b_[at + i] = char(v >> (8 * i));
    }
    // Padding before patching makes the size field count the padding; a second call changes
    // nothing.
    const QByteArray& finish() {
        while (b_.size() % 4)
            b_.append('\0');
        setU32(4, std::uint32_t(b_.size()));
        return b_;
    }

private:
    QByteArray b_;
};

// Non-finite or negative page sizes become 0 and density is at least 1. maxBytes is capped at
// INT_MAX/2 so that QByteArray's int sizes and the sums in add stay in range.
EmfWriter::EmfWriter(double widthIn, double heightIn, int density, std::size_t maxBytes)
    : widthIn_(std::isfinite(widthIn) ? std::max(0.0, widthIn) : 0),
      heightIn_(std::isfinite(heightIn) ? std::max(0.0, heightIn) : 0),
      density_(std::max(1, density)), maxBytes_(std::min<std::size_t>(maxBytes, INT_MAX / 2)) {}

void EmfWriter::add(Record&& r) {
    add(r);
}

void EmfWriter::add(Record& r) {
    const QByteArray& bytes = r.finish();
    // Room for the fixed header, 64 spare bytes and the end record is counted in advance, so the
    // limit applies to the finished file. Once the flag is set it stays set, every later record is
    // dropped and write() refuses the file.
    if (overflowed_ ||
        std::size_t(body_.size()) + std::size_t(bytes.size()) + headerFixedSize + 64 + eofSize >
            maxBytes_) {
        overflowed_ = true;
        return;
    }
    body_.append(bytes);
    ++records_;
}

std::uint32_t EmfWriter::allocHandle() {
    // Slot 0 is never handed out, and the lowest free slot from 1 is reused. With the table
    // {taken, taken, free, taken} the result is 2; with no free slot the table grows by one.
    auto free = std::find(handles_.begin() + 1, handles_.end(), false);
    const auto index = std::uint32_t(free - handles_.begin());
    if (free == handles_.end())
        handles_.push_back(true);
    else
        *free = true;
    // Deletes never lower maxHandle_, because the header must size the player's table for the
    // highest handle ever used.
    maxHandle_ = std::max(maxHandle_, index);
    return index;
}

std::uint32_t EmfWriter::createPen(std::uint32_t style, std::uint32_t width, QRgb colour,
                                   const std::vector<std::uint32_t>& dashes) {
    const std::uint32_t h = allocHandle();
    // the dash list is only meaningful for a user style
    const bool user = (style & 0xf) == PsUserStyle;
    const std::size_t ndash = user ? std::min<std::size_t>(dashes.size(), 1024) : 0;
    // EMR_EXTCREATEPEN layout: handle, four offset/size words for a brush bitmap, then style,
    // width, brush style, colour, hatch, entry count and entries. At most 1024 dash entries are
    // written, and the count matches what is written.
    Record r(EmrExtCreatePen, 44 + 4 * ndash);
    r.u32(h);
    r.u32(0).u32(0).u32(0).u32(0); // no brush bitmap
    r.u32(style).u32(width).u32(0 /* BS_SOLID */).u32(colorRef(colour)).u32(0);
    r.u32(std::uint32_t(ndash));
    for (std::size_t i = 0; i < ndash; ++i)
        r.u32(dashes[i]);
    add(r);
    return h;
}

std::uint32_t EmfWriter::createSolidBrush(QRgb colour) {
    const std::uint32_t h = allocHandle();
    add(Record(EmrCreateBrushIndirect).u32(h).u32(0 /* BS_SOLID */).u32(colorRef(colour)).u32(0));
    return h;
}

std::uint32_t EmfWriter::createHatchBrush(Hatch hatch, QRgb colour) {
    const std::uint32_t h = allocHandle();
    add(Record(EmrCreateBrushIndirect)
            .u32(h)
            .u32(2 /* BS_HATCHED */)
            .u32(colorRef(colour))
            .u32(hatch));
    return h;
}

void EmfWriter::selectObject(std::uint32_t handle) {
    add(Record(EmrSelectObject).u32(handle));
}

void EmfWriter::deleteObject(std::uint32_t handle) {
    // Stock objects are never created, so there is no record to write and no slot to free.
    if (isStock(handle)) return;
    add(Record(EmrDeleteObject).u32(handle));
    // A handle outside the table still gets its delete record but frees no slot.
    if (handle < handles_.size()) handles_[handle] = false;
}

QRect EmfWriter::boundsOf(const std::vector<QPoint>& points) const {
    // An empty list gives a zero rectangle; otherwise the inclusive extremes, so (3,5) and (9,1)
    // give left 3, top 1, right 9, bottom 5.
    if (points.empty()) return QRect(0, 0, 0, 0);
    int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
    for (const QPoint& p : points) {
        l = std::min(l, p.x());
        r = std::max(r, p.x());
        t = std::min(t, p.y());
        b = std::max(b, p.y());
    }
    return QRect(QPoint(l, t), QPoint(r, b));
}

void EmfWriter::addPoly(RecordType type, const std::vector<QPoint>& points) {
    if (points.empty()) return;
    // Each point costs 8 bytes, so a list this long could never fit; refusing here avoids building
    // a record of that size first.
    if (points.size() > maxBytes_ / 8) {
        overflowed_ = true;
        return;
    }
    // Layout: bounds, point count, then each point as a pair of 32-bit values.
    Record r(type, 20 + 8 * points.size());
    r.rect(boundsOf(points)).u32(std::uint32_t(points.size()));
    for (const QPoint& p : points)
        r.point(p);
    add(r);
}

void EmfWriter::polyline(const std::vector<QPoint>& points) {
    addPoly(EmrPolyline, points);
}

void EmfWriter::polygon(const std::vector<QPoint>& points) {
    addPoly(EmrPolygon, points);
}

void EmfWriter::setPolyFillMode(bool winding) {
    // The record's fill modes: 1 is alternate (even-odd) and 2 is winding.
    add(Record(EmrSetPolyFillMode).u32(winding ? 2 : 1));
}

void EmfWriter::pie(const QRect& box, QPoint start, QPoint end) {
    add(Record(EmrPie).rect(box).point(start).point(end));
}

void EmfWriter::arc(const QRect& box, QPoint start, QPoint end) {
    add(Record(EmrArc).rect(box).point(start).point(end));
}

bool EmfWriter::bitmapOut(const QRect& dest, const QRect& source, const QByteArray& bmp) {
    // BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the
    // pixels; the info header and colour table follow it
    if (bmp.size() < bmpFileHeaderSize + 40 || bmp[0] != 'B' || bmp[1] != 'M') return false;
    const std::uint32_t bitsOffset = readLE32(bmp, 10);
    // The pixels must start after both headers and no later than the end of the data.
    if (bitsOffset < std::uint32_t(bmpFileHeaderSize + 40) ||
        bitsOffset > std::uint32_t(bmp.size()))
        return false;
    // A bitmap above the limit marks the whole writer overflowed, not just this call.
    if (std::size_t(bmp.size()) > maxBytes_) {
        overflowed_ = true;
        return false;
    }
    const QByteArray info = bmp.mid(bmpFileHeaderSize, int(bitsOffset) - bmpFileHeaderSize);
    const QByteArray bits = bmp.mid(int(bitsOffset));
    // The fixed part of EMR_STRETCHDIBITS is type, size, bounds, destination origin, source
    // rectangle, the four offset/size words, usage, raster operation and destination size, 80
    // bytes in all. The BITMAPINFO copied from the BMP starts at that offset, and the pixels
    // follow it.
    constexpr std::uint32_t fixed = 80;
    Record r(EmrStretchDIBits, fixed + std::size_t(bmp.size()));
    r.rect(dest);
    r.i32(dest.x()).i32(dest.y());
    r.i32(source.x()).i32(source.y()).i32(source.width()).i32(source.height());
    r.u32(fixed).u32(std::uint32_t(info.size()));
    r.u32(fixed + std::uint32_t(info.size())).u32(std::uint32_t(bits.size()));
    r.u32(0 /* DIB_RGB_COLORS */).u32(srcCopy);
    r.i32(dest.width()).i32(dest.height());
    r.bytes(info).bytes(bits);
    add(r);
    return true;
}

void EmfWriter::beginPath() {
    // A null rectangle, so the first point's 1x1 rectangle becomes the whole bounds.
    pathBounds_ = QRect();
    add(Record(EmrBeginPath));
}

void EmfWriter::moveTo(QPoint p) {
    // Each point is widened to a 1x1 rectangle so that QRect's union keeps it; the bounds collect
    // every point from beginPath to the next fill or stroke record.
    pathBounds_ |= QRect(p, QSize(1, 1));
    add(Record(EmrMoveToEx).point(p));
}

void EmfWriter::lineTo(QPoint p) {
    pathBounds_ |= QRect(p, QSize(1, 1));
    add(Record(EmrLineTo).point(p));
}

void EmfWriter::polyBezierTo(QPoint c1, QPoint c2, QPoint end) {
    const std::vector<QPoint> pts{c1, c2, end};
    for (const QPoint& p : pts)
        pathBounds_ |= QRect(p, QSize(1, 1));
    addPoly(EmrPolyBezierTo, pts);
}

void EmfWriter::closeFigure() {
    add(Record(EmrCloseFigure));
}

void EmfWriter::endPath() {
    add(Record(EmrEndPath));
}

void EmfWriter::strokeAndFillPath() {
    // Writes the bounds gathered since beginPath; the path's points were already recorded one by
    // one.
    add(Record(EmrStrokeAndFillPath).rect(pathBounds_));
}

void EmfWriter::fillPath() {
    add(Record(EmrFillPath).rect(pathBounds_));
}

void EmfWriter::selectClipPath(ClipMode mode) {
    add(Record(EmrSelectClipPath).u32(std::uint32_t(mode)));
}

void EmfWriter::setWorldTransform(double m11, double m12, double m21, double m22, double dx,
                                  double dy) {
    add(Record(EmrSetWorldTransform).f32(m11).f32(m12).f32(m21).f32(m22).f32(dx).f32(dy));
}

QByteArray EmfWriter::data() const {
    // application and title, each ended by a NUL, and a final NUL
    static const char16_t description[] = u"Orlix\0Orlix output document\0";
    // Count in UTF-16 units, including the NUL the literal adds after the explicit ones.
    const int ndesc = int(sizeof(description) / sizeof(char16_t));

    Record h(EmrHeader);
    // Device size in logical units: 8.5 in at density 7500 gives 63750, written as bounds
    // 0..63749. A zero size becomes 1 so the rectangle is never empty.
    const std::int32_t w = clampInt(widthIn_ * density_);
    const std::int32_t ht = clampInt(heightIn_ * density_);
    h.rect(QRect(0, 0, std::max(w, 1), std::max(ht, 1))); // bounds, device units
    // Frame in hundredths of a millimetre, 2540 per inch.
    h.rect(QRect(0, 0, std::max(clampInt(widthIn_ * 2540), 1),
                 std::max(clampInt(heightIn_ * 2540), 1))); // frame, 0.01 mm
    h.u32(emfSignature).u32(emfVersion);
    // Remembers where the file-size field sits so it can be patched once the body and end record
    // are joined.
    const int bytesAt = h.size();
    h.u32(0); // file size, below
    // The count includes the header and the end record.
    h.u32(std::uint32_t(records_ + 2));
    // The highest handle plus one, since slot 0 is counted; the value is capped to fit 16 bits.
    h.u16(std::uint16_t(std::min<std::uint32_t>(maxHandle_ + 1, 0xffff))).u16(0);
    // The description starts right after the 108 fixed bytes.
    h.u32(std::uint32_t(ndesc)).u32(headerFixedSize);
    h.u32(0); // no palette
    // the reference device: one pixel per logical unit, so logical units
    // are 1/density inch
    h.i32(std::max(w, 1)).i32(std::max(ht, 1));
    // Reference size in millimetres, and in micrometres further on, each clamped like the device
    // size.
    h.i32(std::max(clampInt(widthIn_ * 25.4), 1)).i32(std::max(clampInt(heightIn_ * 25.4), 1));
    h.u32(0).u32(0).u32(0); // no pixel format, no OpenGL
    h.u32(std::uint32_t(clampInt(widthIn_ * 25400)))
        .u32(std::uint32_t(clampInt(heightIn_ * 25400)));
    for (int i = 0; i < ndesc; ++i)
        h.u16(std::uint16_t(description[i]));
    QByteArray head = h.finish();

    // The end record holds no palette entries and a palette offset of 16, then repeats its own
    // 20-byte size last.
    Record eof(EmrEof);
    eof.u32(0).u32(16).u32(eofSize); // no palette entries; offset; size again
    const QByteArray tail = eof.finish();

    // The header's size is known only after finish(), so the total is computed here and patched
    // into the copy of the header inside out.
    const std::uint32_t total = std::uint32_t(head.size() + body_.size() + tail.size());
    QByteArray out;
    out.reserve(int(total));
    out.append(head).append(body_).append(tail);
    for (int i = 0; i < 4; ++i)
        out[bytesAt + i] = char(total >> (8 * i));
    return out;
}

bool EmfWriter::write(QIODevice& out) const {
    // An overflowed file lacks records, so it is never written.
    if (overflowed_) return false;
    const QByteArray bytes = data();
    // Succeeds only when the device accepted every byte.
    return out.write(bytes) == bytes.size();
}

bool EmfWriter::save(const QString& filename) const {
    QFile f(filename);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Flushing surfaces write errors that the buffered write may not yet have reported.
    return write(f) && f.flush();
}
