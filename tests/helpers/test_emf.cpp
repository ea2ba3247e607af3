// The EMF paint device: what a painter does comes out as the metafile
// records a viewer expects, read back record by record: the header's page
// size and density, pens and brushes, drawing calls, paths, clipping and
// transforms, text as filled outlines, images as bitmaps; hostile text and
// coordinates keep the file well formed and the object table small.
#include "emfreader.h"
#include "helpers/emfpaintengine.h"
#include "helpers/emfwriter.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace {

using DrawFn = std::function<void(QPainter&)>;
using E = EmfWriter;

EmfFile drawEmf(const DrawFn& draw, double w = 2, double h = 1, double dpi = 90) {
    EMFPaintDevice dev(w, h, dpi);
    {
        QPainter p(&dev);
        draw(p);
    }
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(dev.engine()->write(buf));
    EmfFile f = readEmf(buf.data());
    EXPECT_EQ(f.error, QString());
    return f;
}

// True when `want` occurs in the record types in this order, gaps allowed.
bool hasSequence(const EmfFile& f, const std::vector<std::uint32_t>& want) {
    // Greedy subsequence match: k moves on only when the next wanted type turns up. For records A
    // B A C, want {A, C} ends with k == 2 and is true, while want {C, A} stops at k == 1 because
    // no A follows the C. An empty want is always true.
    std::size_t k = 0;
    for (const EmfRecord& r : f.records)
        if (k < want.size() && r.type == want[k]) ++k;
    return k == want.size();
}

// Reads the point count at byte 24 and then x, y pairs of 32-bit integers from byte 28, eight
// bytes per point. Point i sits at 28 + 8i and 32 + 8i, so this only suits records laid out that
// way, such as Polyline and PolyBezierTo.
std::vector<QPoint> polyPoints(const EmfRecord& r) {
    std::vector<QPoint> out;
    const int n = int(r.u32(24));
    for (int i = 0; i < n; ++i)
        out.emplace_back(r.i32(28 + 8 * i), r.i32(32 + 8 * i));
    return out;
}

// Returns nullptr when no record of the type exists. Several checks below dereference the result
// directly, so they rely on the sequence test having found the record.
const EmfRecord* last(const EmfFile& f, std::uint32_t type) {
    const auto all = f.ofType(type);
    return all.empty() ? nullptr : all.back();
}

// Each case gives pixels as inches times dpi, e.g. 2 × 90 = 180. Millimetres are truncated: 4 ×
// 25.4 = 101.6 gives 101, and 8.5 × 25.4 = 215.9 gives 215. Density is dpi × 100, because the
// device works in 100 logical units per pixel.
TEST(EmfDevice, PageSizeResolutionAndHeader) {
    struct Case {
        double w, h, dpi;
        QSize pixels, mm;
        int density;
    };
    const Case cases[] = {
        {2, 1, 90, {180, 90}, {50, 25}, 9000},
        {4, 3, 75, {300, 225}, {101, 76}, 7500},
        {8.5, 11, 96, {816, 1056}, {215, 279}, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        EMFPaintDevice dev(c.w, c.h, c.dpi);
        EXPECT_EQ(QSize(dev.width(), dev.height()), c.pixels);
        EXPECT_EQ(QSize(dev.widthMM(), dev.heightMM()), c.mm);
        EXPECT_EQ(dev.logicalDpiX(), int(c.dpi));
        EXPECT_EQ(dev.physicalDpiY(), int(c.dpi));
        EXPECT_EQ(dev.depth(), 24);

        const EmfFile f = drawEmf([](QPainter& p) { p.drawLine(0, 0, 10, 10); }, c.w, c.h, c.dpi);
        ASSERT_FALSE(f.records.empty());
        // For the first case this is 2 × 9000 = 18000 by 1 × 9000 = 9000 units.
        const QSize units(int(c.w * c.density), int(c.h * c.density));
        EXPECT_EQ(f.device(), units);
        EXPECT_EQ(f.bounds(), QRect(QPoint(0, 0), units));
        // The frame is in hundredths of a millimetre: 2 inches is 5080, and QRect's inclusive
        // right edge makes it 5079.
        EXPECT_EQ(f.frame().right(), int(c.w * 2540) - 1);
        // the device maps those units onto the page's millimetres
        const EmfRecord& h = f.header();
        // The header field at 80 holds whole millimetres, within one of w × 25.4. The field at 100
        // holds micrometres exactly, 2 × 25400 = 50800.
        EXPECT_NEAR(h.i32(80), c.w * 25.4, 1);
        EXPECT_EQ(h.u32(100), std::uint32_t(c.w * 25400));
    }
}

// Widths are in logical units, 100 per pixel, so a 0.5 px pen stores 50. Colours are stored as
// 0x00BBGGRR with alpha dropped: QColor(10, 20, 30) becomes 0x1e140a, and translucent blue becomes
// 0xff0000. The dash pattern {4, 2} becomes {400, 200} both at width 1 and at width 0, so a
// zero-width dash is scaled as if one pixel wide.
TEST(EmfDevice, Pens) {
    struct Case {
        const char* name;
        QPen pen;
        std::uint32_t style;
        std::uint32_t width;
        std::vector<std::uint32_t> dashes;
        std::uint32_t colorref;
    };
    QPen custom(Qt::black, 1);
    custom.setDashPattern({4, 2});
    custom.setCapStyle(Qt::FlatCap);
    custom.setJoinStyle(Qt::MiterJoin);
    QPen hairDash(QColor(10, 20, 30), 0);
    hairDash.setDashPattern({4, 2});
    hairDash.setCapStyle(Qt::RoundCap);
    hairDash.setJoinStyle(Qt::RoundJoin);
    QPen dotted(Qt::green, 3, Qt::DotLine, Qt::SquareCap, Qt::SvgMiterJoin);
    // The default QPen cap and join give square and bevel. Round cap and join add no flag bits,
    // which is why the zero-width dash case carries only PsUserStyle and geo.
    const std::uint32_t geo = E::PsGeometric;
    const Case cases[] = {
        {"half pixel", QPen(Qt::red, 0.5), E::PsEndcapSquare | E::PsJoinBevel | geo, 50, {}, 0xff},
        {"custom dash",
         custom,
         E::PsUserStyle | E::PsEndcapFlat | E::PsJoinMiter | geo,
         100,
         {400, 200},
         0},
        {"zero width dash", hairDash, E::PsUserStyle | geo, 0, {400, 200}, 0x1e140a},
        {"translucent",
         QPen(QColor(0, 0, 255, 128), 2),
         E::PsEndcapSquare | E::PsJoinBevel | geo,
         200,
         {},
         0xff0000},
        {"zero width", QPen(Qt::black, 0), E::PsEndcapSquare | E::PsJoinBevel | geo, 0, {}, 0},
        {"dots", dotted, E::PsDot | E::PsEndcapSquare | E::PsJoinMiter | geo, 300, {}, 0xff00},
        {"no pen", QPen(Qt::NoPen), E::PsNull, 100, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmfFile f = drawEmf([&](QPainter& p) {
            p.setPen(c.pen);
            p.drawLine(QPointF(1, 1), QPointF(20, 5));
        });
        const EmfRecord* pen = last(f, E::EmrExtCreatePen);
        ASSERT_TRUE(pen);
        EXPECT_EQ(pen->u32(28), c.style);
        // A null pen's width is not checked.
        if (c.style != E::PsNull) EXPECT_EQ(pen->u32(32), c.width);
        // Style, width, colour and dash count are read at bytes 28, 32, 40 and 48, and the dash
        // entries follow from 52.
        EXPECT_EQ(pen->u32(40), c.colorref);
        std::vector<std::uint32_t> dashes;
        for (std::uint32_t i = 0; i < pen->u32(48); ++i)
            dashes.push_back(pen->u32(52 + 4 * int(i)));
        EXPECT_EQ(dashes, c.dashes);
        // selected before the line; drawing never falls back to a bitmap
        const EmfRecord* sel = last(f, E::EmrSelectObject);
        EXPECT_TRUE(hasSequence(f, {E::EmrExtCreatePen, E::EmrSelectObject, E::EmrPolyline}));
        EXPECT_EQ(f.count(E::EmrStretchDIBits), 0);
        // The object handle sits at byte 8 of both records, so this proves the pen just created is
        // the one selected.
        EXPECT_TRUE(sel && sel->u32(8) == pen->u32(8));
    }
}

// Style 0 is solid and 2 is hatched. Qt's Dense4Pattern has no hatch equivalent and comes out as a
// solid brush in its colour. Style, colour and hatch are at bytes 12, 16 and 20.
TEST(EmfDevice, Brushes) {
    struct Case {
        const char* name;
        QBrush brush;
        std::uint32_t style, colorref, hatch;
    };
    const Case cases[] = {
        {"solid", QBrush(QColor(1, 2, 3)), 0, 0x030201, 0},
        {"translucent", QBrush(QColor(255, 0, 0, 40)), 0, 0xff, 0},
        {"dense pattern", QBrush(Qt::blue, Qt::Dense4Pattern), 0, 0xff0000, 0},
        {"backward diagonal", QBrush(Qt::red, Qt::BDiagPattern), 2, 0xff, E::HsBDiagonal},
        {"diagonal cross", QBrush(Qt::green, Qt::DiagCrossPattern), 2, 0xff00, E::HsDiagCross},
        {"horizontal", QBrush(Qt::black, Qt::HorPattern), 2, 0, E::HsHorizontal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmfFile f = drawEmf([&](QPainter& p) {
            p.setBrush(c.brush);
            p.drawPolygon(QPolygonF({{1, 1}, {20, 1}, {10, 10}}));
        });
        const EmfRecord* b = last(f, E::EmrCreateBrushIndirect);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->u32(12), c.style);
        EXPECT_EQ(b->u32(16), c.colorref);
        EXPECT_EQ(b->u32(20), c.hatch);
        EXPECT_TRUE(hasSequence(f, {E::EmrCreateBrushIndirect, E::EmrSelectObject, E::EmrPolygon}));
        EXPECT_EQ(f.count(E::EmrStretchDIBits), 0);
    }
    // no brush is the stock null brush, never created; the brush it
    // replaces is deleted
    const EmfFile f = drawEmf([](QPainter& p) {
        p.setBrush(Qt::red);
        p.drawRect(QRectF(1, 1, 5, 5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1, 1, 5, 5));
    });
    // Switching to NoBrush creates nothing new. It selects the stock null brush and deletes the
    // red brush's handle, so exactly one brush record appears.
    ASSERT_EQ(f.count(E::EmrCreateBrushIndirect), 1);
    EXPECT_EQ(last(f, E::EmrSelectObject)->u32(8), E::stockNullBrush);
    EXPECT_EQ(last(f, E::EmrDeleteObject)->u32(8), last(f, E::EmrCreateBrushIndirect)->u32(8));
}

// Coordinates are multiplied by 100 and the fraction is dropped: 3.456 becomes 345, not 346. The
// bounds rectangle at byte 8 spans the points.
TEST(EmfDevice, DrawingCalls) {
    struct Case {
        const char* name;
        DrawFn draw;
        std::vector<std::uint32_t> sequence;
        std::function<void(const EmfFile&)> check;
    };
    QImage img(4, 2, QImage::Format_RGB32);
    img.fill(Qt::red);
    const Case cases[] = {
        {"polyline",
         [](QPainter& p) {
             p.drawPolyline(QPolygonF({{1, 2}, {3.456, 4}, {5, 6}}));
         },
         {E::EmrPolyline},
         [](const EmfFile& f) {
             EXPECT_EQ(polyPoints(*last(f, E::EmrPolyline)),
                       (std::vector<QPoint>{{100, 200}, {345, 400}, {500, 600}}));
             EXPECT_EQ(last(f, E::EmrPolyline)->rect(8), QRect(QPoint(100, 200), QPoint(500, 600)));
         }},
        {"lines",
         [](QPainter& p) {
             const QLineF l[] = {{0, 0, 1, 1}, {2, 2, 3, 4}};
             // Each line becomes its own two-point polyline. The last one, (2,2) to (3,4), reads
             // back as (200,200) and (300,400).
             p.drawLines(l, 2);
         },
         {E::EmrPolyline, E::EmrPolyline},
         [](const EmfFile& f) {
             EXPECT_EQ(polyPoints(*last(f, E::EmrPolyline)),
                       (std::vector<QPoint>{{200, 200}, {300, 400}}));
         }},
        {"winding polygon",
         [](QPainter& p) {
             // Winding fill is written as mode 2 and odd-even as mode 1, set just before the
             // polygon.
             p.drawPolygon(QPolygonF({{1, 1}, {5, 1}, {3, 3}}), Qt::WindingFill);
         },
         {E::EmrSetPolyFillMode, E::EmrPolygon},
         [](const EmfFile& f) { EXPECT_EQ(last(f, E::EmrSetPolyFillMode)->u32(8), 2u); }},
        {"odd-even polygon",
         [](QPainter& p) {
             p.drawPolygon(QPolygonF({{1, 1}, {5, 1}, {3, 3}}), Qt::OddEvenFill);
         },
         {E::EmrSetPolyFillMode, E::EmrPolygon},
         [](const EmfFile& f) { EXPECT_EQ(last(f, E::EmrSetPolyFillMode)->u32(8), 1u); }},
        {"filled ellipse",
         [](QPainter& p) {
             p.setBrush(Qt::red);
             // The ellipse is filled as a pie with the null pen selected, then the pen is restored
             // and the outline is drawn as an arc over the same box. Start and end points are both
             // the box corner (100,200), so the pie closes into the whole ellipse. The box (1, 2,
             // 10, 4) reads back as (100,200) to (1100,600).
             p.drawEllipse(QRectF(1, 2, 10, 4));
         },
         {E::EmrSelectObject, E::EmrPie, E::EmrSelectObject, E::EmrArc},
         [](const EmfFile& f) {
             const EmfRecord& pie = *last(f, E::EmrPie);
             EXPECT_EQ(pie.rect(8), QRect(QPoint(100, 200), QPoint(1100, 600)));
             EXPECT_EQ(QPoint(pie.i32(24), pie.i32(28)), QPoint(100, 200));
             EXPECT_EQ(QPoint(pie.i32(32), pie.i32(36)), QPoint(100, 200));
             EXPECT_EQ(last(f, E::EmrArc)->rect(8), pie.rect(8));
             // the pie is filled without its outline's radius
             const auto sel = f.ofType(E::EmrSelectObject);
             EXPECT_EQ(sel[sel.size() - 2]->u32(8), E::stockNullPen);
         }},
        {"points",
         [](QPainter& p) { p.drawPoint(QPointF(3, 4)); },
         {E::EmrPie},
         [](const EmfFile& f) {
             EXPECT_EQ(last(f, E::EmrPie)->rect(8), QRect(QPoint(250, 350), QPoint(350, 450)));
         }},
        {"curved path",
         [](QPainter& p) {
             QPainterPath path;
             path.moveTo(1, 1);
             path.cubicTo(2, 0, 3, 0, 4, 1);
             // Closing the subpath adds a LineTo back to the start before CloseFigure. The Bezier
             // control and end points read back scaled by 100.
             path.closeSubpath();
             p.drawPath(path);
         },
         {E::EmrSetPolyFillMode, E::EmrBeginPath, E::EmrMoveToEx, E::EmrPolyBezierTo, E::EmrLineTo,
          E::EmrCloseFigure, E::EmrEndPath, E::EmrStrokeAndFillPath},
         [](const EmfFile& f) {
             EXPECT_EQ(polyPoints(*last(f, E::EmrPolyBezierTo)),
                       (std::vector<QPoint>{{200, 0}, {300, 0}, {400, 100}}));
         }},
        {"open path",
         [](QPainter& p) {
             QPainterPath path;
             path.moveTo(1, 1);
             path.lineTo(4, 1);
             // An open path still ends in StrokeAndFillPath but gets no CloseFigure.
             p.drawPath(path);
         },
         {E::EmrBeginPath, E::EmrMoveToEx, E::EmrLineTo, E::EmrEndPath, E::EmrStrokeAndFillPath},
         [](const EmfFile& f) { EXPECT_EQ(f.count(E::EmrCloseFigure), 0); }},
        {"transform",
         [](QPainter& p) {
             // The world transform keeps the scale as it is (2 and 3 at bytes 8 and 20). The
             // translation is scaled into units, 5 × 100 = 500 and 7 × 100 = 700 at bytes 24 and
             // 28. The line's own points stay untransformed: (0,0) and (1,1) become (0,0) and
             // (100,100).
             p.translate(5, 7);
             p.scale(2, 3);
             p.drawLine(QPointF(0, 0), QPointF(1, 1));
         },
         {E::EmrSetWorldTransform, E::EmrPolyline},
         [](const EmfFile& f) {
             const EmfRecord& t = *last(f, E::EmrSetWorldTransform);
             EXPECT_EQ(t.f32(8), 2.f);
             EXPECT_EQ(t.f32(20), 3.f);
             EXPECT_EQ(t.f32(24), 500.f);
             EXPECT_EQ(t.f32(28), 700.f);
             EXPECT_EQ(polyPoints(*last(f, E::EmrPolyline)),
                       (std::vector<QPoint>{{0, 0}, {100, 100}}));
         }},
        {"image",
         [&](QPainter& p) { p.drawImage(QRectF(10, 10, 20, 10), img, QRectF(1, 0, 2, 2)); },
         {E::EmrStretchDIBits},
         [](const EmfFile& f) {
             const EmfRecord& r = *last(f, E::EmrStretchDIBits);
             EXPECT_EQ(QPoint(r.i32(24), r.i32(28)), QPoint(1000, 1000)); // destination
             // the painter scales the image to its target's device pixels
             EXPECT_EQ(QSize(r.i32(40), r.i32(44)), QSize(20, 10));     // source size
             EXPECT_EQ(QSize(r.i32(72), r.i32(76)), QSize(2000, 1000)); // destination size
             // Bytes 48 and 56 hold the offsets of the bitmap header and the pixel bytes, byte 60
             // holds the pixel byte count, and byte 68 holds the raster operation. The check at
             // 312 keeps the pixels inside the record.
             const int offBmi = int(r.u32(48)), offBits = int(r.u32(56));
             EXPECT_EQ(r.u32(offBmi), 40u); // BITMAPINFOHEADER
             EXPECT_EQ(QSize(r.i32(offBmi + 4), r.i32(offBmi + 8)), QSize(20, 10));
             EXPECT_LE(offBits + int(r.u32(60)), r.bytes.size());
             EXPECT_EQ(r.u32(68), 0x00CC0020u); // copied as it is
         }},
        {"transparent image",
         [](QPainter& p) {
             QImage clear(2, 2, QImage::Format_ARGB32);
             clear.fill(qRgba(0, 0, 0, 0));
             clear.setPixel(0, 0, qRgba(255, 0, 0, 255));
             p.drawImage(QPointF(1, 1), clear);
         },
         {E::EmrStretchDIBits},
         [](const EmfFile& f) {
             // rows bottom up, blue green red: the transparent pixel below
             // the red one is white, not black
             const EmfRecord& r = *last(f, E::EmrStretchDIBits);
             // Each row is two pixels of three bytes, six bytes padded to eight. The first row
             // stored is image row 1, whose transparent pixel comes out as three 255 bytes. The
             // second row starts at byte 8 and holds the red pixel as blue 0, green 0, red 255.
             // Sixteen bytes covers both rows.
             const QByteArray bits = r.bytes.mid(int(r.u32(56)), int(r.u32(60)));
             ASSERT_GE(bits.size(), 16);
             EXPECT_EQ(bits.left(3), QByteArray(3, char(255)));
             EXPECT_EQ(bits.mid(8, 3), QByteArray("\x00\x00\xff", 3));
         }},
        {"clipping",
         [](QPainter& p) {
             // Setting a clip writes a path and selects it in mode 5 (copy), intersecting uses
             // mode 1, and turning clipping off selects mode 5 again.
             p.setClipRect(QRectF(1, 1, 10, 10));
             p.drawLine(0, 0, 20, 20);
             p.setClipRect(QRectF(5, 5, 10, 10), Qt::IntersectClip);
             p.drawLine(0, 0, 20, 20);
             p.setClipping(false);
             p.drawLine(0, 0, 20, 20);
         },
         {E::EmrBeginPath, E::EmrEndPath, E::EmrSelectClipPath, E::EmrPolyline,
          E::EmrSelectClipPath, E::EmrPolyline, E::EmrSelectClipPath, E::EmrPolyline},
         [](const EmfFile& f) {
             const auto clips = f.ofType(E::EmrSelectClipPath);
             ASSERT_EQ(clips.size(), 3u);
             EXPECT_EQ(clips[0]->u32(8), 5u); // copy
             EXPECT_EQ(clips[1]->u32(8), 1u); // intersect
             EXPECT_EQ(clips[2]->u32(8), 5u); // back to the whole page
             const auto moves = f.ofType(E::EmrMoveToEx);
             // The last MoveToEx in the file is expected at the origin.
             EXPECT_EQ(QPoint(moves.back()->i32(8), moves.back()->i32(12)), QPoint(0, 0));
         }},
        {"clip back on under another transform",
         [](QPainter& p) {
             // The clip is set under a translation of 10 px, stored as 1000. Turning it back on
             // after resetTransform first restores that transform to rebuild the clip, then writes
             // the identity (dx 0) before the line is drawn.
             p.translate(10, 0);
             p.setClipRect(QRectF(0, 0, 5, 5));
             p.setClipping(false);
             p.resetTransform();
             p.setClipping(true);
             p.drawLine(0, 0, 20, 20);
         },
         {E::EmrSelectClipPath, E::EmrSelectClipPath, E::EmrSetWorldTransform, E::EmrBeginPath,
          E::EmrSelectClipPath, E::EmrSetWorldTransform, E::EmrPolyline},
         [](const EmfFile& f) {
             // the clip is rebuilt under the transform it was set with
             const auto xf = f.ofType(E::EmrSetWorldTransform);
             ASSERT_GE(xf.size(), 2u);
             EXPECT_EQ(xf[xf.size() - 2]->f32(24), 1000.f);
             EXPECT_EQ(xf.back()->f32(24), 0.f);
         }},
        {"text",
         [](QPainter& p) {
             // Text takes its colour from the pen as a solid brush: green 128 becomes 0x008000.
             // The glyphs are filled, not stroked, and the brush is deleted afterwards.
             p.setPen(QColor(0, 128, 0));
             p.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
             p.drawText(QPointF(10, 50), QStringLiteral("Hg"));
         },
         {E::EmrCreateBrushIndirect, E::EmrSelectObject, E::EmrSetPolyFillMode, E::EmrBeginPath,
          E::EmrEndPath, E::EmrFillPath, E::EmrSelectObject, E::EmrDeleteObject},
         [](const EmfFile& f) {
             EXPECT_EQ(f.count(E::EmrStrokeAndFillPath), 0);
             const EmfRecord& brush = *last(f, E::EmrCreateBrushIndirect);
             EXPECT_EQ(brush.u32(16), 0x008000u);
             EXPECT_EQ(last(f, E::EmrDeleteObject)->u32(8), brush.u32(8));
             // 12 points at 90 dpi: "Hg" spans about one em of 15 pixels
             const QRect b = last(f, E::EmrFillPath)->rect(8);
             EXPECT_GT(b.height(), 1000);
             EXPECT_LT(b.height(), 2000);
             EXPECT_GE(b.left(), 1000);
             EXPECT_GT(b.bottom(), 5000); // the descender
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmfFile f = drawEmf(c.draw);
        EXPECT_TRUE(hasSequence(f, c.sequence));
        if (c.check) c.check(f);
    }
}

TEST(EmfDevice, HostileTextAndCoordinatesKeepTheFileSound) {
    // The texts are empty, very long, embedded NULs, unpaired surrogates, and right-to-left text
    // with an emoji and format marks. Each must read back with no error.
    const QString texts[] = {
        QString(),
        QString(10000, QLatin1Char('W')),
        QString(QChar(0)) + QStringLiteral("a") + QString(QChar(0)),
        QString(QChar(0xd800)) + QStringLiteral("x") + QString(QChar(0xdfff)),
        QStringLiteral("\u05e9\u05dc\u05d5\u05dd <&\"> \U0001F600\u200f\ufeff"),
    };
    for (const QString& t : texts) {
        SCOPED_TRACE(t.size());
        const EmfFile f = drawEmf([&](QPainter& p) { p.drawText(QPointF(5, 20), t); });
        EXPECT_TRUE(f.error.isEmpty());
    }
    const double inf = INFINITY;
    const EmfFile f = drawEmf([&](QPainter& p) {
        // Points that are huge, NaN or infinite still come out within ±2^30. A pen width of 1e30
        // is stored as exactly 2^30.
        p.drawPolyline(QPolygonF({{1e300, -1e300}, {NAN, 5}, {inf, -inf}}));
        p.drawEllipse(QRectF(-1e20, 0, 1e40, 5));
        p.setPen(QPen(Qt::black, 1e30));
        p.drawLine(QPointF(0, 0), QPointF(1, 1));
    });
    for (const EmfRecord* r : f.ofType(E::EmrPolyline))
        for (const QPoint& p : polyPoints(*r)) {
            EXPECT_LE(std::abs(qint64(p.x())), qint64(1) << 30);
            EXPECT_LE(std::abs(qint64(p.y())), qint64(1) << 30);
        }
    EXPECT_EQ(last(f, E::EmrExtCreatePen)->u32(32), 1u << 30);
}

// 200 rounds alternate pen widths 0, 1 and 2, solid and hatched brushes, and text that brings its
// own brush.
TEST(EmfDevice, ObjectsAreFreedAndHandlesReused) {
    const EmfFile f = drawEmf([](QPainter& p) {
        for (int i = 0; i < 200; ++i) {
            p.setPen(QPen(QColor(i, 0, 0), i % 3));
            p.setBrush(i % 2 ? QBrush(QColor(0, i, 0)) : QBrush(Qt::red, Qt::CrossPattern));
            p.drawRect(QRectF(i % 50, 1, 3, 3));
            p.drawText(QPointF(5, 20), QStringLiteral("x"));
        }
    });
    // one pen, one brush and a text brush at a time: the table stays small
    EXPECT_LE(f.handles(), 4);
    // Every create must use a handle from 1 below the table size that is not live, every delete
    // must free a live handle, and every non-stock select must name a live one.
    std::set<std::uint32_t> live;
    for (const EmfRecord& r : f.records) {
        if (r.type == E::EmrExtCreatePen || r.type == E::EmrCreateBrushIndirect) {
            const std::uint32_t h = r.u32(8);
            EXPECT_GE(h, 1u);
            EXPECT_LT(h, std::uint32_t(f.handles()));
            EXPECT_TRUE(live.insert(h).second) << "handle " << h << " created while in use";
        } else if (r.type == E::EmrDeleteObject) {
            EXPECT_EQ(live.erase(r.u32(8)), 1u) << "deleted a handle not in use";
        } else if (r.type == E::EmrSelectObject && !E::isStock(r.u32(8))) {
            EXPECT_EQ(live.count(r.u32(8)), 1u) << "selected a handle not in use";
        }
    }
}

TEST(EmfWriter, RefusesFilesBeyondItsLimit) {
    // With a 4096-byte limit, 100 points (800 bytes of coordinates) still fits. 1000 points needs
    // over 8000 bytes, sets the overflow flag, and then write fails and leaves the buffer empty.
    EmfWriter small(1, 1, 100, 4096);
    small.polyline(std::vector<QPoint>(100, QPoint(1, 2)));
    EXPECT_FALSE(small.overflowed());
    small.polyline(std::vector<QPoint>(1000, QPoint(1, 2)));
    EXPECT_TRUE(small.overflowed());
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EXPECT_FALSE(small.write(buf));
    EXPECT_EQ(buf.size(), 0);
    // a bitmap that is not a BMP file is not written
    EmfWriter w(1, 1, 100);
    // One hundred 'x' bytes are refused as a bitmap, and no StretchDIBits record is added.
    EXPECT_FALSE(w.bitmapOut(QRect(0, 0, 1, 1), QRect(0, 0, 1, 1), QByteArray(100, 'x')));
    EXPECT_EQ(readEmf(w.data()).count(E::EmrStretchDIBits), 0);
}

} // namespace
