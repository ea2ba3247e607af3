/*
 * Renders fills into white 80x60 antialiased images and counts or samples pixels to check
 * brushExtFillPath and brushExtFillPolygon. The cases check that every named style stays inside
 * the path and that hatch lines sit on a grid shared by neighbouring shapes. They also check that
 * background, hide and transparency settings behave, and that dashes open gaps. Sub-pixel spacing
 * and non-finite sizes must neither hang nor spill. The last case maps line style names to Qt pen
 * styles and dash patterns.
 */
#include "utils/extendedfill.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

namespace {

// Area covers x 10 to 69 and y 10 to 49, so a white margin remains on every side where spilled ink
// would show.
const QRect Area(10, 10, 60, 40);

// The painter ends before the conversion, and plain ARGB32 lets pixel() results compare directly
// with qRgb values.
QImage paint(const std::function<void(QPainter&)>& f, QSize size = QSize(80, 60)) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    f(p);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

QPainterPath rectPath(const QRectF& r) {
    QPainterPath p;
    p.addRect(r);
    return p;
}

// A null rect means the whole image; QRect's right and bottom are inclusive, hence the <= bounds.
int count(const QImage& img, const std::function<bool(QRgb)>& pred, QRect area = QRect()) {
    if (area.isNull()) area = img.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += pred(img.pixel(x, y));
    return n;
}

bool isWhite(QRgb c) {
    return c == qRgb(255, 255, 255);
}
bool reddish(QRgb c) {
    // Red antialiased over white keeps green equal to blue. Half coverage gives about
    // (255,127,127), which passes, while faint edges below about 22% coverage and any blue-tinted
    // pixel fail.
    return qRed(c) > 150 && qGreen(c) < 200 && qBlue(c) < 200 && qGreen(c) == qBlue(c);
}

ExtendedBrush hatchBrush(const QString& style) {
    ExtendedBrush b;
    b.color = Qt::red;
    b.style = style;
    b.linewidth = 1;
    b.patternspacing = 6;
    return b;
}

TEST(ExtendedFill, StyleListHasEveryName) {
    const QStringList& s = extFillStyles();
    // 41 names, of which 33 are hatch styles; the rest are solid and the dense patterns.
    ASSERT_EQ(s.size(), 41);
    EXPECT_EQ(s.first(), QStringLiteral("solid"));
    EXPECT_EQ(s[33], QStringLiteral("double diagonal cross"));
    EXPECT_EQ(s.last(), QStringLiteral("6% dense"));
    int hatches = 0;
    for (const QString& n : s)
        hatches += isHatchStyle(n);
    EXPECT_EQ(hatches, 33);
}

TEST(ExtendedFill, EveryStyleFillsInsideThePathOnly) {
    for (const QString& style : extFillStyles()) {
        const QImage img =
            paint([&](QPainter& p) { brushExtFillPath(p, hatchBrush(style), rectPath(Area)); });
        const int inside = count(
            img, [](QRgb c) { return !isWhite(c); }, Area);
        const int total = count(img, [](QRgb c) { return !isWhite(c); });
        // Area holds 2400 pixels, so a style must ink more than 120 of them, a hatch fewer than
        // 2160, and solid all 2400.
        const int area = Area.width() * Area.height();
        EXPECT_EQ(total, inside) << style.toStdString();
        // Every pattern inks part of the area; hatches leave gaps.
        EXPECT_GT(inside, area / 20) << style.toStdString();
        if (isHatchStyle(style)) {
            EXPECT_LT(inside, area * 9 / 10) << style.toStdString();
        }
        if (style == QLatin1String("solid")) {
            EXPECT_EQ(inside, area);
        }
    }
}

TEST(ExtendedFill, HorizontalHatchSpacing) {
    ExtendedBrush b = hatchBrush(QStringLiteral("horizontal"));
    b.patternspacing = 5;
    const QImage img = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    // Lines lie on multiples of 5 (the common grid): with a 1 pixel pen on
    // y = 5k they cover rows 5k-1 and 5k half each.
    for (int y = Area.top(); y <= Area.bottom(); ++y) {
        const bool onLine = y % 5 == 0 || y % 5 == 4;
        EXPECT_EQ(reddish(img.pixel(30, y)), onLine) << "row " << y;
    }
}

TEST(ExtendedFill, NeighbouringRegionsShareTheHatchGrid) {
    for (const char* style : {"forward diagonals", "star", "backward 3", "double cross"}) {
        ExtendedBrush b = hatchBrush(QString::fromLatin1(style));
        // Qt walks one-pixel lines with a stepper whose rounding depends on
        // where a line starts, which can put a diagonal one pixel over; wider
        // lines are filled as shapes and land the same whatever their ends.
        b.linewidth = 1.5;
        const QImage whole =
            paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); }, QSize(80, 60));
        // The halves meet at x = 37, with widths 27 and 33, and their union is exactly Area.
        const QImage halves = paint(
            [&](QPainter& p) {
                brushExtFillPath(p, b, rectPath(QRectF(10, 10, 27, 40)));
                brushExtFillPath(p, b, rectPath(QRectF(37, 10, 33, 40)));
            },
            QSize(80, 60));
        int differ = 0, inked = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                // Columns 36 and 37 carry the two antialiased edges of the halves, which are
                // expected to differ.
                if (x == 36 || x == 37) continue; // the joint
                const QRgb a = whole.pixel(x, y), c = halves.pixel(x, y);
                differ += std::abs(qGreen(a) - qGreen(c)) > 8 || std::abs(qRed(a) - qRed(c)) > 8;
                inked += !isWhite(a);
            }
        EXPECT_EQ(differ, 0) << style;
        // More than 300 inked pixels ensures the comparison is not between two blank images.
        EXPECT_GT(inked, 300) << style;
    }
}

TEST(ExtendedFill, BackgroundUnderHatchUnlessHidden) {
    ExtendedBrush b = hatchBrush(QStringLiteral("cross"));
    b.linewidth = 2; // lines on x = 6k cover whole pixels 6k-1 and 6k
    b.backcolor = QColor(0, 0, 255);
    b.backhide = false;
    const QImage shown = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    // x = 32 lies between the lines at 30 and 36, so only the background shows there.
    EXPECT_EQ(shown.pixel(32, 32), qRgb(0, 0, 255)); // between lines
    EXPECT_TRUE(reddish(shown.pixel(36, 32)));       // on a line
    b.backhide = true;
    const QImage hidden = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    EXPECT_TRUE(isWhite(hidden.pixel(32, 32)));
    b.backhide = false;
    b.backtransparency = 50;
    const QImage half = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    // Blue at half opacity over white gives about (127,127,255).
    EXPECT_NEAR(qRed(half.pixel(32, 32)), 127, 2);
    EXPECT_EQ(qBlue(half.pixel(32, 32)), 255);
}

TEST(ExtendedFill, HiddenAndTransparentFillsStillStrokeTheOutline) {
    const QPen outline(Qt::black, 2);
    struct Case {
        const char* what;
        bool hide;
        int transparency;
        const char* style;
    };
    const Case cases[] = {
        {"hidden solid", true, 0, "solid"},
        {"fully transparent solid", false, 100, "solid"},
        {"hidden hatch", true, 0, "cross"},
        {"fully transparent hatch", false, 100, "cross"},
    };
    for (const Case& c : cases) {
        ExtendedBrush b = hatchBrush(QString::fromLatin1(c.style));
        b.hide = c.hide;
        b.transparency = c.transparency;
        const QImage img =
            paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area), false, &outline); });
        // The 2-pixel black pen centred on x = 10 fully covers that column.
        EXPECT_EQ(img.pixel(Area.left(), 30), qRgb(0, 0, 0)) << c.what;
        // Shrinking Area by 2 keeps the outline out of the count, so any ink found would come from
        // the fill.
        EXPECT_EQ(count(
                      img, [](QRgb x) { return !isWhite(x); }, Area.adjusted(2, 2, -2, -2)),
                  0)
            << c.what;
    }
    // ignorehide fills all the same.
    ExtendedBrush b;
    b.hide = true;
    b.color = Qt::green;
    // The fourth argument true fills even though hide is set.
    const QImage img = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area), true); });
    EXPECT_EQ(img.pixel(30, 30), qRgb(0, 255, 0));
}

TEST(ExtendedFill, SolidTransparencyAndDensePatterns) {
    ExtendedBrush b;
    b.color = Qt::black;
    b.transparency = 50;
    const QImage half = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    EXPECT_NEAR(qRed(half.pixel(30, 30)), 127, 2);

    b.transparency = 0;
    b.style = QStringLiteral("50% dense");
    const QImage dense = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    const int black = count(
        dense, [](QRgb c) { return c == qRgb(0, 0, 0); }, Area);
    // About 1200 of the 2400 pixels should be pure black, give or take 60.
    EXPECT_NEAR(black, Area.width() * Area.height() / 2, 60);
}

TEST(ExtendedFill, DashedHatchLinesHaveGaps) {
    ExtendedBrush b = hatchBrush(QStringLiteral("horizontal"));
    b.patternspacing = 10;
    b.linewidth = 2;
    const QImage solid = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    b.linestyle = QStringLiteral("dash3"); // 8 on, 8 off, in pen widths
    const QImage dashed = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    const int solidInk = count(solid, reddish, Area);
    const int dashedInk = count(dashed, reddish, Area);
    // Dashes must remove a clear share of the ink, keeping between a quarter and three quarters of
    // the solid hatch.
    EXPECT_GT(dashedInk, solidInk / 4);
    EXPECT_LT(dashedInk, solidInk * 3 / 4);
}

TEST(ExtendedFill, HatchFinerThanAnyDeviceFillsInsteadOfHanging) {
    ExtendedBrush b = hatchBrush(QStringLiteral("diagonal cross"));
    // At spacing far below a pixel, the expectations below require a solid fill of the hatch
    // colour inside the path and nothing outside it.
    b.patternspacing = 1e-9;
    const QImage img = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    EXPECT_EQ(img.pixel(30, 30), qRgb(255, 0, 0));
    EXPECT_TRUE(isWhite(img.pixel(5, 5)));
}

TEST(ExtendedFill, NonFiniteSizesNeitherCrashNorSpill) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExtendedBrush b = hatchBrush(QStringLiteral("cross"));
    b.linewidth = nan;
    const QImage w = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    // With a NaN width, any ink must still lie inside Area.
    EXPECT_EQ(count(w, [](QRgb c) { return !isWhite(c); }),
              count(
                  w, [](QRgb c) { return !isWhite(c); }, Area));
    b.linewidth = 1;
    b.patternspacing = nan;
    const QImage s = paint([&](QPainter& p) { brushExtFillPath(p, b, rectPath(Area)); });
    // A NaN spacing draws nothing at all.
    EXPECT_EQ(count(s, [](QRgb c) { return !isWhite(c); }), 0);
    QPainterPath bad;
    bad.moveTo(10, 10);
    bad.lineTo(nan, 40);
    bad.lineTo(60, 40);
    // A vertex at NaN only has to be painted without crashing; nothing is checked in the image.
    paint([&](QPainter& p) { brushExtFillPath(p, hatchBrush(QStringLiteral("star")), bad); });
}

TEST(ExtendedFill, PolygonIsClippedFirst) {
    ExtendedBrush b;
    b.color = Qt::black;
    const QRectF clip(20, 20, 20, 20);
    QPolygonF poly;
    poly << QPointF(0, 0) << QPointF(80, 0) << QPointF(80, 60) << QPointF(0, 60);
    const QImage img = paint([&](QPainter& p) { brushExtFillPolygon(p, b, &clip, poly); });
    // The polygon covers the whole canvas, but the 20x20 clip on whole pixels leaves exactly 400
    // pixels inked.
    EXPECT_EQ(count(img, [](QRgb c) { return !isWhite(c); }), 400);
}

TEST(LineStyles, NamesGivePenStylesAndDashes) {
    struct Case {
        const char* name;
        Qt::PenStyle style;
        QVector<qreal> dashes;
    };
    // Custom dashes are in pen widths, and a 0.1 on-length draws dots.
    const Case cases[] = {
        {"solid", Qt::SolidLine, {}},
        {"dashed", Qt::DashLine, {}},
        {"dash-dot-dot", Qt::DashDotDotLine, {}},
        {"dotted-fine", Qt::CustomDashLine, {2, 4}},
        {"dot3", Qt::CustomDashLine, {0.1, 6}},
        {"dashdot3", Qt::CustomDashLine, {0.1, 2, 4, 2}},
    };
    for (const Case& c : cases) {
        QPen pen;
        ASSERT_TRUE(setPenLineStyle(pen, QString::fromLatin1(c.name))) << c.name;
        EXPECT_EQ(pen.style(), c.style) << c.name;
        if (!c.dashes.isEmpty()) {
            EXPECT_EQ(pen.dashPattern(), c.dashes) << c.name;
        }
    }
    QPen pen(Qt::DotLine);
    EXPECT_FALSE(setPenLineStyle(pen, QStringLiteral("wavy")));
    // An unknown name returns false and leaves the pen's style as it was.
    EXPECT_EQ(pen.style(), Qt::DotLine);
}

} // namespace
