// EmfWriter: builds a Windows Enhanced Metafile in memory, one record per
// call, and gives back the finished file. Each writer keeps its own object
// handle table, so metafiles can be written on several threads at once.
// Coordinates are 32-bit logical units; the caller chooses their scale
// through the density given at creation (units per inch).
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QRgb>

#include <cstdint>
#include <vector>

class QIODevice;
class QString;

class EmfWriter {
public:
    // record types written here
    enum RecordType : std::uint32_t {
        EmrHeader = 1,
        EmrPolygon = 3,
        EmrPolyline = 4,
        EmrPolyBezierTo = 5,
        EmrEof = 14,
        EmrSetPolyFillMode = 19,
        EmrMoveToEx = 27,
        EmrSetWorldTransform = 35,
        EmrSelectObject = 37,
        EmrCreateBrushIndirect = 39,
        EmrDeleteObject = 40,
        EmrArc = 45,
        EmrPie = 47,
        EmrLineTo = 54,
        EmrBeginPath = 59,
        EmrEndPath = 60,
        EmrCloseFigure = 61,
        EmrFillPath = 62,
        EmrStrokeAndFillPath = 63,
        EmrSelectClipPath = 67,
        EmrStretchDIBits = 81,
        EmrExtCreatePen = 95,
    };
    // pen style bits
    enum : std::uint32_t {
        PsSolid = 0,
        PsDash = 1,
        PsDot = 2,
        PsDashDot = 3,
        PsDashDotDot = 4,
        PsNull = 5,
        PsUserStyle = 7,
        PsEndcapRound = 0x0000,
        PsEndcapSquare = 0x0100,
        PsEndcapFlat = 0x0200,
        PsJoinRound = 0x0000,
        PsJoinBevel = 0x1000,
        PsJoinMiter = 0x2000,
        PsGeometric = 0x10000,
    };
    enum Hatch : std::uint32_t {
        HsHorizontal = 0,
        HsVertical = 1,
        HsFDiagonal = 2,
        HsBDiagonal = 3,
        HsCross = 4,
        HsDiagCross = 5,
    };
    // stock objects, selected without being created
    static constexpr std::uint32_t stockBit = 0x80000000u;
    static constexpr std::uint32_t stockNullBrush = stockBit | 5;
    static constexpr std::uint32_t stockBlackPen = stockBit | 7;
    static constexpr std::uint32_t stockNullPen = stockBit | 8;
    static bool isStock(std::uint32_t handle) { return (handle & stockBit) != 0; }

    enum class ClipMode : std::uint32_t { Intersect = 1, Copy = 5 };

    // The page is widthIn x heightIn inches; `density` logical units make an
    // inch. Files larger than maxBytes are refused (see overflowed()).
    EmfWriter(double widthIn, double heightIn, int density,
              std::size_t maxBytes = std::size_t(1) << 30);

    // Objects: each create returns a handle from the table (lowest free
    // index from 1); deleting frees it for reuse.
    std::uint32_t createPen(std::uint32_t style, std::uint32_t width, QRgb colour,
                            const std::vector<std::uint32_t>& dashes = {});
    std::uint32_t createSolidBrush(QRgb colour);
    std::uint32_t createHatchBrush(Hatch hatch, QRgb colour);
    void selectObject(std::uint32_t handle);
    void deleteObject(std::uint32_t handle);

    void polyline(const std::vector<QPoint>& points);
    void polygon(const std::vector<QPoint>& points);
    void setPolyFillMode(bool winding);
    void pie(const QRect& box, QPoint start, QPoint end);
    void arc(const QRect& box, QPoint start, QPoint end);
    // A device-independent bitmap stretched from the source rectangle onto
    // the destination. `bmpFile` is a whole BMP file (header included).
    // Returns false, writing nothing, when the data is not a BMP file.
    bool bitmapOut(const QRect& dest, const QRect& source, const QByteArray& bmpFile);

    void beginPath();
    void moveTo(QPoint p);
    void lineTo(QPoint p);
    void polyBezierTo(QPoint c1, QPoint c2, QPoint end);
    void closeFigure();
    void endPath();
    void strokeAndFillPath();
    void fillPath();
    void selectClipPath(ClipMode mode);
    void setWorldTransform(double m11, double m12, double m21, double m22, double dx, double dy);

    // True when a record was dropped because the file grew beyond its limit;
    // the file is then incomplete and must not be written.
    bool overflowed() const { return overflowed_; }
    // Marks the file as too large, for content refused before it is encoded.
    void refuse() { overflowed_ = true; }
    // The whole file: header, the records so far and the end record.
    QByteArray data() const;
    bool write(QIODevice& out) const;
    bool save(const QString& filename) const;

    int recordCount() const { return records_ + 2; }

private:
    class Record;
    void add(Record& r);
    void add(Record&& r);
    std::uint32_t allocHandle();
    QRect boundsOf(const std::vector<QPoint>& points) const;
    void addPoly(RecordType type, const std::vector<QPoint>& points);

    double widthIn_, heightIn_;
    int density_;
    std::size_t maxBytes_;
    QByteArray body_;
    int records_ = 0;
    bool overflowed_ = false;
    std::vector<bool> handles_{true}; // index 0 is the metafile itself
    std::uint32_t maxHandle_ = 0;
    QRect pathBounds_;
};
