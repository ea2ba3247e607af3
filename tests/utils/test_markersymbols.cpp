/*
 * Checks the point-marker, arrow-end and line-style drawing routines by painting them into small
 * raster images and reading the pixels back. Each test paints through paint, which runs a drawing
 * callback on a white image and returns straight ARGB. The picture is then reduced with inked,
 * countInked, inkedRect or reddish to ink counts, boxes and fill colours. Most expectations
 * compare two drawing routes, or one shape with another, rather than fixed pictures. Small
 * rasterisation changes therefore pass, while wrong geometry, scaling, clipping or colouring
 * fails.
 */
#include "utils/colormap.h"
#include "utils/extendedfill.h"
#include "utils/markers.h"

#include "helpers/qtloops.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace {

// Draws on a premultiplied image and converts to straight ARGB at the end, so qRed and the other
// channel readers see true values; the default canvas is 40 by 40, and antialiasing can be turned
// off for whole-pixel edges.
QImage paint(const std::function<void(QPainter&)>& f, QSize size = QSize(40, 40),
             bool antialias = true) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, antialias);
    f(p);
    // Ending the painter first makes sure every stroke is in the image before it is converted.
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// A pixel counts as ink when any channel is below 250, so faint antialiased edges count while the
// white paper (255) never does.
bool inked(QRgb c) {
    return qRed(c) < 250 || qGreen(c) < 250 || qBlue(c) < 250;
}

// Unions one-pixel rectangles, giving the tight box of all matching pixels; with no match it stays
// a null QRect, which the tests read as nothing drawn.
QRect inkedRect(const QImage& img, const std::function<bool(QRgb)>& pred = inked) {
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (pred(img.pixel(x, y))) r = r.united(QRect(x, y, 1, 1));
    return r;
}

// Counts matching pixels, each bool adding 0 or 1.
int countInked(const QImage& img, const std::function<bool(QRgb)>& pred = inked) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += pred(img.pixel(x, y));
    return n;
}

// Picks out the red brush (255, 0, 0), while black outline, white paper and grey antialiased edges
// each fail at least one bound.
bool reddish(QRgb c) {
    return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80;
}

// A black outline over a red fill lets reddish tell filled interiors from strokes.
void markerPen(QPainter& p, double width = 1) {
    p.setPen(QPen(Qt::black, width));
    p.setBrush(Qt::red);
}

TEST(MarkerSymbols, VocabularyIsComplete) {
    // The vocabulary has 82 names in a fixed order, and a set built from them also has 82, so none
    // repeats.
    EXPECT_EQ(markerCodes().size(), 82);
    EXPECT_EQ(markerCodes().front(), QStringLiteral("none"));
    EXPECT_EQ(markerCodes().back(), QStringLiteral("lineright"));
    EXPECT_EQ(QSet<QString>(markerCodes().begin(), markerCodes().end()).size(), 82);
    EXPECT_EQ(arrowCodes().size(), 16);
    for (const QString& name : markerCodes())
        EXPECT_NO_THROW(getPointPainterPath(name, 3, 1)) << name.toStdString();
    for (const QString& end : arrowCodes()) {
        const QString m = arrowEndMarker(end);
        // Only the "none" arrow end maps to no marker; every other end maps to a real marker name.
        EXPECT_EQ(m.isEmpty(), end == QLatin1String("none")) << end.toStdString();
        if (!m.isEmpty()) EXPECT_TRUE(isMarkerName(m)) << m.toStdString();
    }
    // An unknown name throws MarkerError whose message quotes the name; reaching FAIL means
    // nothing was thrown.
    try {
        getPointPainterPath(QStringLiteral("blob"), 3, 1);
        FAIL() << "no error for an unknown marker";
    } catch (const MarkerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid marker name blob"));
    }
}

// Every marker draws, and no two draw the same pixels: a mistyped or
// duplicated geometry shows up here.
TEST(MarkerSymbols, EveryMarkerDrawsItsOwnShape) {
    // Keyed by the raw bytes of each picture: when a later marker paints exactly the same pixels,
    // emplace finds the key, fresh is false, and it->second names the marker that drew it first.
    std::map<QByteArray, QString> seen;
    for (const QString& name : markerCodes()) {
        if (name == QLatin1String("none")) continue;
        const QImage img = paint([&](QPainter& p) {
            markerPen(p);
            plotMarker(p, 20, 20, name, 7);
        });
        EXPECT_GT(countInked(img), 0) << name.toStdString();
        // All images share size and format, so equal byte arrays mean equal pictures.
        const QByteArray bytes(reinterpret_cast<const char*>(img.constBits()),
                               int(img.sizeInBytes()));
        const auto [it, fresh] = seen.emplace(bytes, name);
        EXPECT_TRUE(fresh) << name.toStdString() << " draws like " << it->second.toStdString();
    }
    // "none" is skipped in the loop above and here must paint nothing at all.
    const QImage none = paint([](QPainter& p) {
        markerPen(p);
        plotMarker(p, 20, 20, QStringLiteral("none"), 7);
    });
    EXPECT_EQ(countInked(none), 0);
}

// The equal-area factors agree with the drawn geometry: the filled area of
// each marker, scaled by its factor, is that of a circle of the same size.
TEST(MarkerSymbols, EqualAreaFactorsMatchFilledAreas) {
    // At size 40 a circle has radius 40, so each shape is drawn at the centre of a 200 by 200
    // canvas to keep it whole.
    const double s = 40;
    for (const QString& name : markerCodes()) {
        const MarkerShape shape = getPointPainterPath(name, s, 1);
        // Unfilled and empty shapes have no area to measure, and "dot" keeps a fixed 2 by 2 box at
        // any size (see the cases below), so its area does not follow s.
        if (!shape.fill || shape.path.isEmpty() || name == QLatin1String("dot")) continue;
        const QImage img = paint(
            [&](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                p.drawPath(shape.path.translated(100, 100));
            },
            QSize(200, 200));
        double area = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                area += (255 - qRed(img.pixel(x, y))) / 255.0;
        const double f = markerAreaScale(name);
        // A circle of size s has radius s and area πs², so its factor is 1; a square of size 3 has
        // a 6 by 6 box, area 4s², so f²·4s² = πs² gives f = √π/2 ≈ 0.886, and the ratio must be
        // within 2% of 1.
        EXPECT_NEAR(area * f * f / (M_PI * s * s), 1.0, 0.02) << name.toStdString();
    }
}

TEST(MarkerSymbols, SizesHolesAndFills) {
    // Expected path boxes: circles and squares are twice their size across, a dot stays 2 by 2 at
    // sizes 3 and 30, and lineright spans its size with zero height.
    struct Case {
        const char* name;
        double size, width;
        QSizeF box;
    } cases[] = {{"circle", 3, 1, {6, 6}},      {"square", 3, 1, {6, 6}},
                 {"dot", 3, 2, {2, 2}},         {"dot", 30, 2, {2, 2}},
                 {"ellipsehorz", 4, 1, {8, 4}}, {"_arrow", 2, 1, {3.6, 4}},
                 {"lineright", 5, 1, {5, 0}}};
    for (const Case& c : cases) {
        const QRectF b =
            getPointPainterPath(QString::fromLatin1(c.name), c.size, c.width).path.boundingRect();
        EXPECT_NEAR(b.width(), c.box.width(), 1e-9) << c.name;
        EXPECT_NEAR(b.height(), c.box.height(), 1e-9) << c.name;
    }

    // Drawing at 20.5 puts the marker's centre in the middle of pixel (20, 20), which is then read
    // back.
    auto centreOf = [](const char* name) {
        const QImage img = paint([&](QPainter& p) {
            markerPen(p);
            plotMarker(p, 20.5, 20.5, QString::fromLatin1(name), 12);
        });
        return img.pixel(20, 20);
    };
    // circlehole leaves its middle unpainted, while bullseye and circle fill theirs with the
    // brush.
    EXPECT_EQ(centreOf("circlehole"), qRgb(255, 255, 255));
    EXPECT_TRUE(reddish(centreOf("bullseye")));
    EXPECT_TRUE(reddish(centreOf("circle")));

    // Line symbols are never filled, whatever the brush.
    for (const char* name : {"linehorz", "asterisk", "arrowup", "limitleft", "lineup"}) {
        // A 2-wide pen makes the strokes clearly visible: they must ink pixels, yet none may carry
        // the red brush colour.
        const QImage img = paint([&](QPainter& p) {
            markerPen(p, 2);
            plotMarker(p, 20, 20, QString::fromLatin1(name), 10);
        });
        EXPECT_GT(countInked(img), 0) << name;
        EXPECT_EQ(countInked(img, reddish), 0) << name;
    }
}

TEST(MarkerSymbols, ArraysScalingClipColoursAndEqualArea) {
    // many points go through the stamping loop, a few through paths; both
    // must agree with the one-point drawing
    std::vector<double> xs, ys;
    // A 10 by 10 grid of points 20 pixels apart, from 10 to 190 on each axis.
    for (int i = 0; i < 100; ++i) {
        xs.push_back(10 + (i % 10) * 20);
        ys.push_back(10 + (i / 10) * 20);
    }
    const QImage many = paint(
        [&](QPainter& p) {
            markerPen(p);
            plotMarkers(p, xs, ys, QStringLiteral("diamond"), 5);
        },
        QSize(200, 200));
    const QImage single = paint(
        [&](QPainter& p) {
            markerPen(p);
            for (size_t i = 0; i < xs.size(); ++i)
                plotMarker(p, xs[i], ys[i], QStringLiteral("diamond"), 5);
        },
        QSize(200, 200));
    // Both routes must ink the same number of pixels to within 2%.
    EXPECT_NEAR(countInked(many), countInked(single), countInked(single) * 0.02);

    // clip: only points inside the rectangle draw
    const QRectF clip(0, 0, 100, 100);
    MarkerOptions clipped;
    // The options hold a pointer, so clip must outlive the plotMarkers call.
    clipped.clip = &clip;
    const QImage c = paint(
        [&](QPainter& p) {
            markerPen(p);
            plotMarkers(p, xs, ys, QStringLiteral("square"), 3, clipped);
        },
        QSize(200, 200));
    // A size-3 square reaches 3 pixels from its centre, so the last column inside the clip, at x =
    // 90, ends near 93 plus the pen, while a square at x = 110 would start near 107; 105 lies
    // between the two.
    EXPECT_LE(inkedRect(c).right(), 105);
    EXPECT_GT(countInked(c), 0);

    // per-point size factors
    const std::vector<double> x2{10, 30}, y2{10, 10}, scale{1, 3};
    MarkerOptions scaled;
    // Each point's size is multiplied by its factor, so the size-2 square at factor 3 becomes size
    // 6, a 12-pixel box from y = 4 to 16, which sets the ink height.
    scaled.scaling = scale;
    const QImage s = paint(
        [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            plotMarkers(p, x2, y2, QStringLiteral("square"), 2, scaled);
        },
        QSize(40, 20));
    EXPECT_EQ(inkedRect(s, inked).height(), 12);

    // colour values pick each marker's fill from the map
    const ColorMap map{{0, 0, 255, 255}, {255, 0, 0, 255}}; // red to blue (b, g, r, a)
    const std::vector<double> vals{0, 1};
    MarkerOptions coloured;
    coloured.cmap = &map;
    coloured.colorvals = vals;
    const QImage col = paint(
        [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            plotMarkers(p, x2, y2, QStringLiteral("circle"), 6, coloured);
        },
        QSize(40, 20));
    // The brush is black, so pure red and pure blue at the two centres show that each fill came
    // from the colour map at the point's value.
    EXPECT_EQ(col.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(col.pixel(30, 10), qRgb(0, 0, 255));

    // equal-area sizing shrinks the square by 0.886 and leaves circles alone
    MarkerOptions equal;
    equal.equalarea = true;
    // Draws one size-40 marker in the middle of a 100 by 100 canvas without antialiasing, so edges
    // fall on whole pixels and the ink width is exact.
    auto widthOf = [&](const char* name, const MarkerOptions& o) {
        const QImage img = paint(
            [&](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                plotMarkers(p, std::vector<double>{50}, std::vector<double>{50},
                            QString::fromLatin1(name), 40, o);
            },
            QSize(100, 100), false);
        return inkedRect(img).width();
    };
    // A size-40 square is 80 wide, and equal area scales it by √π/2 ≈ 0.886 to about 71.
    EXPECT_NEAR(widthOf("square", equal), 80 * 0.886, 1.0);
    EXPECT_EQ(widthOf("circle", equal), widthOf("circle", MarkerOptions()));
}

// The horizontal arrow runs from (30, 30) to (90, 30); any other angle starts at (60, 20). The
// length is 60 and the head size 6.
QImage arrow(const QString& left, const QString& right, Qt::PenStyle style = Qt::SolidLine,
             double angle = 0) {
    return paint(
        [&](QPainter& p) {
            p.setPen(QPen(Qt::black, 2, style));
            p.setBrush(Qt::black);
            plotLineArrow(p, angle == 0 ? 30 : 60, angle == 0 ? 30 : 20, 60, angle, 6, left, right);
        },
        QSize(120, 120));
}

TEST(MarkerSymbols, ArrowEnds) {
    // The bare line is the baseline that every end style must add ink to.
    const QImage bare = arrow(QStringLiteral("none"), QStringLiteral("none"));
    // every end adds to the bare line, at either end
    for (const QString& end : arrowCodes()) {
        if (end == QLatin1String("none")) continue;
        EXPECT_GT(countInked(arrow(QStringLiteral("none"), end)), countInked(bare))
            << end.toStdString();
        EXPECT_GT(countInked(arrow(end, QStringLiteral("none"))), countInked(bare))
            << end.toStdString();
    }
    // two heads point outwards: the picture is its own mirror image
    const QImage both = arrow(QStringLiteral("arrow"), QStringLiteral("arrow"));
    // The line runs from x = 30 to 90, so the ink box must start and end within a few pixels of
    // those.
    const QRect r = inkedRect(both);
    // tips at the ends, heads inside the line (mitred points reach a little further)
    EXPECT_GE(r.left(), 24);
    EXPECT_LE(r.left(), 29);
    EXPECT_GE(r.right(), 90);
    EXPECT_LE(r.right(), 96);
    // Flips the cropped picture left to right; with both heads pointing outwards, it should match
    // itself.
    const QImage mirrored = both.copy(r).mirrored(true, false);
    EXPECT_LT(std::abs(countInked(mirrored) - countInked(both.copy(r))), 3);
    int diff = 0;
    for (int y = 0; y < mirrored.height(); ++y)
        for (int x = 0; x < mirrored.width(); ++x)
            diff += inked(mirrored.pixel(x, y)) != inked(both.copy(r).pixel(x, y));
    // Fewer differing pixels than one row's width leaves room only for antialiased edges.
    EXPECT_LT(diff, mirrored.width()); // only edge pixels

    // heads of a dashed line are solid: the same pixels near the tip
    const QImage dashed =
        arrow(QStringLiteral("arrowtriangle"), QStringLiteral("arrowtriangle"), Qt::DashLine);
    const QImage solid = arrow(QStringLiteral("arrowtriangle"), QStringLiteral("arrowtriangle"));
    // A box around the right end at (90, 30), holding the head and a little of the shaft before
    // it.
    const QRect head(81, 20, 12, 20);
    // The head box has the same ink whether the line is dashed or solid, so the dash pattern does
    // not reach the head.
    EXPECT_EQ(countInked(dashed.copy(head)), countInked(solid.copy(head)));
    EXPECT_LT(countInked(dashed), countInked(solid));

    // lineextend goes arrowsize beyond the end; a vertical arrow turns with the angle
    EXPECT_NEAR(inkedRect(arrow(QStringLiteral("none"), QStringLiteral("lineextend"))).right(), 96,
                1);
    // At 90 degrees the arrow starts at (60, 20) and runs 60 pixels down, so the top stays at 20,
    // the head ends near 80, and the picture stays narrow.
    const QRect down =
        inkedRect(arrow(QStringLiteral("none"), QStringLiteral("arrow"), Qt::SolidLine, 90));
    EXPECT_GE(down.bottom(), 80);
    EXPECT_LE(down.bottom(), 86);
    EXPECT_EQ(down.top(), 20);
    EXPECT_LT(down.width(), 20);
}

// Runs of ink along row y.
int inkRuns(const QImage& img, int y) {
    // Counts changes from paper to ink along one row, a pixel being ink when its red is under 128;
    // a solid line gives one run, and each dash adds one.
    int runs = 0;
    bool on = false;
    for (int x = 0; x < img.width(); ++x) {
        const bool i = qRed(img.pixel(x, y)) < 128;
        runs += i && !on;
        on = i;
    }
    return runs;
}

// Dash patterns are in units of the pen width: twice the width, half the
// dashes along the same length.
TEST(MarkerSymbols, DashPatternsScaleWithLineWidth) {
    // Every style here must be accepted; "solid" must give one unbroken run at both widths.
    const QStringList styles{"solid",        "dashed",      "dotted",      "dash-dot",
                             "dash-dot-dot", "dotted-fine", "dashed-fine", "dash-dot-fine",
                             "dot1",         "dot2",        "dot3",        "dot4",
                             "dash1",        "dash2",       "dash3",       "dash4",
                             "dash5",        "dashdot1",    "dashdot2",    "dashdot3"};
    for (const QString& style : styles) {
        std::vector<int> counts;
        for (double w : {2.0, 4.0}) {
            const QImage img = paint(
                [&](QPainter& p) {
                    QPen pen(Qt::black, w);
                    ASSERT_TRUE(setPenLineStyle(pen, style));
                    p.setPen(pen);
                    // A 1200-pixel horizontal line along row 20, drawn without antialiasing so
                    // runs have clean ends.
                    const std::vector<double> x{5, 1205}, y{20, 20};
                    plotClippedPolyline(p, QRectF(0, 0, 1210, 40), x, y);
                },
                QSize(1210, 40), false);
            counts.push_back(inkRuns(img, 20));
        }
        if (style == QLatin1String("solid")) {
            EXPECT_EQ(counts[0], 1);
            EXPECT_EQ(counts[1], 1);
        } else {
            // More than 10 runs at width 2 shows the pattern really dashes; at width 4 the dashes
            // are twice as long, so there are about half as many runs, give or take 2 for partial
            // dashes at the ends.
            EXPECT_GT(counts[0], 10) << style.toStdString();
            EXPECT_NEAR(counts[0], 2 * counts[1], 2) << style.toStdString();
        }
    }
    QPen pen;
    EXPECT_FALSE(setPenLineStyle(pen, QStringLiteral("wiggly")));
}

} // namespace
