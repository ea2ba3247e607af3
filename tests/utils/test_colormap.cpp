/*
 * Tests the colour-map layer: the built-in map table, name lookup through ColorMaps, the scaling
 * modes that turn values into fractions, and the builders that turn a map into images or sample
 * lists. Rows are stored blue first, so rgba() reorders them before they are compared with hex()
 * values written as 0xRRGGBBAA. Stepped maps start with ColorMap::StepMarker, so a map of n bands
 * has n + 1 rows. Names resolve through ColorMaps::operator[], which throws ColorMapError on an
 * unknown name, while get() falls back to a given map instead. Each test builds its own ColorMaps,
 * so maps a test adds stay local to it.
 */
#include "utils/colormap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// (red, green, blue, alpha) of a map row, which is stored blue first.
std::array<int, 4> rgba(const ColorMap::Row& r) {
    // A stored row holds (blue, green, red, alpha), so indices 2, 1, 0, 3 give RGBA order.
    return {r[2], r[1], r[0], r[3]};
}

// Splits 0xRRGGBBAA into four bytes; for example, 0xff0000ff gives {255, 0, 0, 255}.
std::array<int, 4> hex(quint32 rgba) {
    return {int(rgba >> 24), int((rgba >> 16) & 0xff), int((rgba >> 8) & 0xff), int(rgba & 0xff)};
}

TEST(BuiltinMaps, TableRowsAndPublishedMaps) {
    struct Case {
        const char* name;
        int rows;
        quint32 first, last;
    };
    // Each built-in map gives its row count and its first and last rows in 0xRRGGBBAA form.
    const Case cases[] = {
        {"blank", 2, 0x00000000, 0x00000000},
        {"heat", 5, 0x000000ff, 0xffffffff},
        {"spectrum2", 5, 0xff0000ff, 0x0000ffff},
        {"spectrum", 7, 0x000000ff, 0xffffffff},
        {"grey", 2, 0x000000ff, 0xffffffff},
        {"transblack", 2, 0x000000ff, 0x00000000},
        {"cool-warm", 33, 0xc04c3bff, 0x2604b4ff},
        {"green-magenta", 16, 0x005000ff, 0x500050ff},
        {"blue-darkred", 18, 0x2400d8ff, 0xa50021ff},
        {"seq", 25, 0x990f0fff, 0xbfb2ffff},
        {"hot_desaturated", 8, 0x4747dbff, 0xe04c4cff},
        {"yellow-orange-red", 9, 0xffffccff, 0x800026ff},
        {"none", 1, 0xffffffff, 0xffffffff},
        // The published maps: 256 rows, first rows as published (times 255,
        // integer part); moreland runs from blue to red.
        {"inferno", 256, 0x000003ff, 0xfcfea4ff},
        {"magma", 256, 0x000003ff, 0xfbfcbfff},
        {"plasma", 256, 0x0c0786ff, 0xeff821ff},
        {"viridis", 256, 0x440154ff, 0xfde724ff},
        {"parula", 256, 0x352a86ff, 0xf8fa0dff},
        {"moreland", 256, 0x3a4cc0ff, 0xb30326ff},
    };
    ColorMaps maps;
    for (const Case& c : cases) {
        // operator[] throws on an unknown name, so a missing built-in map fails the test here.
        const ColorMap m = maps[QString::fromLatin1(c.name)];
        ASSERT_EQ(m.size(), c.rows) << c.name;
        EXPECT_EQ(rgba(m.row(0)), hex(c.first)) << c.name;
        EXPECT_EQ(rgba(m.row(c.rows - 1)), hex(c.last)) << c.name;
    }
    // A bare "-step" makes one band per row of the base map: spectrum2's 5 rows plus the marker
    // give 6.
    EXPECT_TRUE(maps[QStringLiteral("spectrum2-step")].isStepped());
    EXPECT_EQ(maps[QStringLiteral("spectrum2-step")].size(), 6);
    EXPECT_EQ(builtinColorMaps().size(), 32);
}

// Checks that adjacent rows differ by at most 8 in each colour channel; alpha is skipped because c
// only covers indices 0..2.
TEST(BuiltinMaps, PublishedMapsAreSmooth) {
    // A mistyped entry in a 256-row table shows up as a jump. (Moreland's
    // green falls by 7 in its last step, as published.)
    ColorMaps maps;
    for (const char* name : {"inferno", "magma", "plasma", "viridis", "parula", "moreland"}) {
        const ColorMap m = maps[QString::fromLatin1(name)];
        for (int i = 1; i < m.size(); ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(std::abs(m.row(i)[c] - m.row(i - 1)[c]), 8) << name << " row " << i;
    }
}

TEST(ColorMapsLookup, StepsCubehelixAndUnknownNames) {
    ColorMaps maps;
    // grey-step5 gives five bands plus the marker row.
    const ColorMap five = maps[QStringLiteral("grey-step5")];
    ASSERT_TRUE(five.isStepped());
    ASSERT_EQ(five.size(), 6);
    // The band levels are the integer parts of k/4 × 255: 63.75, 127.5 and 191.25 give 63, 127 and
    // 191.
    const int levels[] = {0, 63, 127, 191, 255};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(five.row(i + 1), (ColorMap::Row{levels[i], levels[i], levels[i], 255})) << i;
    // A derived name is stored once it has been built, so contains() then reports it.
    EXPECT_TRUE(maps.contains(QStringLiteral("grey-step5"))); // kept once made

    const ColorMap two = maps[QStringLiteral("grey-step")];
    EXPECT_EQ(two, (ColorMap{ColorMap::StepMarker, {0, 0, 0, 255}, {255, 255, 255, 255}}));

    // A cubehelix spec with no row count gives 64 rows.
    EXPECT_EQ(maps[QStringLiteral("cubehelix(0.5,-1.5,1,1)")].size(), 64);
    EXPECT_EQ(maps[QStringLiteral("cubehelix(0.5,-1.5,1,1)")], cubehelix(0.5, -1.5, 1, 1));
    // Missing arguments take the defaults (0, 1, 1, 1), and spaces inside the parentheses are
    // allowed.
    EXPECT_EQ(maps[QStringLiteral("cubehelix()")], cubehelix(0, 1, 1, 1));
    EXPECT_EQ(maps[QStringLiteral("cubehelix( 0.5 , -1.5 )")], cubehelix(0.5, -1.5, 1, 1));
    // Arguments that can't be read fall back to the defaults instead of throwing.
    EXPECT_EQ(maps[QStringLiteral("cubehelix(1.2.3)")], cubehelix(0, 1, 1, 1)); // unreadable
    EXPECT_EQ(maps[QStringLiteral("cubehelix(0.5,-1.5,1,1)-step4")].size(), 5);
    // Names are trimmed before lookup.
    EXPECT_EQ(maps[QStringLiteral("  heat ")], maps[QStringLiteral("heat")]);

    const ColorMap grey = maps[QStringLiteral("grey")];
    // get() returns the fallback both for an unknown name and for a step suffix on an unknown
    // base.
    EXPECT_EQ(maps.get(QStringLiteral("no such map"), grey), grey);
    EXPECT_EQ(maps.get(QStringLiteral("nosuch-step3"), grey), grey);
    try {
        maps[QStringLiteral("no such map")];
        FAIL() << "unknown name accepted";
    } catch (const ColorMapError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid colormap name"));
    }
}

// Maps set by the document take part in step suffixes and in names(), and wipe() removes them
// along with any maps derived from them.
TEST(ColorMapsLookup, DocumentMapsNamesAndWipe) {
    ColorMaps maps;
    const ColorMap mine{{0, 0, 255, 255}, {255, 0, 0, 255}};
    maps.set(QStringLiteral("mine"), mine);
    // A two-row document map with "-step2" gives two bands plus the marker.
    EXPECT_EQ(maps[QStringLiteral("mine-step2")].size(), 3);
    const QStringList names = maps.names();
    EXPECT_TRUE(names.contains(QStringLiteral("mine")));
    EXPECT_TRUE(names.contains(QStringLiteral("viridis")));
    EXPECT_TRUE(names.contains(QStringLiteral("cubehelix(0.5,-1.5,1,1)")));
    EXPECT_TRUE(names.contains(QStringLiteral("seq-step25")));
    // grey-step5 was not requested in this test, yet it is listed once.
    EXPECT_EQ(names.count(QStringLiteral("grey-step5")), 1);
    maps.wipe();
    EXPECT_FALSE(maps.contains(QStringLiteral("mine")));
    EXPECT_FALSE(maps.contains(QStringLiteral("mine-step2")));
    // Built-in maps survive wipe().
    EXPECT_TRUE(maps.contains(QStringLiteral("heat")));
}

TEST(Cubehelix, FollowsTheFormula) {
    // The fifth argument is the row count; row 0 is black and row 4 white.
    const ColorMap m = cubehelix(0.5, -1.5, 1, 1, 5);
    ASSERT_EQ(m.size(), 5);
    EXPECT_EQ(m.row(0), (ColorMap::Row{0, 0, 0, 255}));
    EXPECT_EQ(m.row(4), (ColorMap::Row{255, 255, 255, 255}));
    // f = 0.5: angle = 2 pi (1/6 + 1 - 0.75), amplitude 0.125.
    const double a = 2 * M_PI * (0.5 / 3 + 1 - 1.5 * 0.5), c = std::cos(a), s = std::sin(a);
    const int r = int((0.5 + 0.125 * (-0.14861 * c + 1.78277 * s)) * 255);
    const int g = int((0.5 + 0.125 * (-0.29227 * c - 0.90649 * s)) * 255);
    const int b = int((0.5 + 0.125 * 1.97294 * c) * 255);
    // The expected row is written blue first to match the storage order.
    EXPECT_EQ(m.row(2), (ColorMap::Row{b, g, r, 255}));
}

// Each case maps one value onto a fraction of [min, max]; for example, sqrt of 2.5 in 0..10 is
// sqrt(0.25) = 0.5, and log of 10 in 1..100 is 0.5.
TEST(Scaling, EachModeAndItsEdges) {
    struct Case {
        const char* mode;
        double v, min, max, want;
    };
    // Reversed limits (10, 0) still give 0.5 for 5; values below the range go to 0 for sqrt and
    // squared, while linear passes them through; log gives NaN for a value or minimum at or below
    // 0.
    const Case cases[] = {
        {"linear", 5, 0, 10, 0.5},  {"linear", -5, 0, 10, -0.5}, {"linear", 15, 0, 10, 1.5},
        {"linear", 0.5, 3, 3, 0.5}, // equal limits mean 0 and 1
        {"linear", 5, 10, 0, 0.5},  {"sqrt", 2.5, 0, 10, 0.5},   {"sqrt", -5, 0, 10, 0},
        {"log", 10, 1, 100, 0.5},   {"log", 0, 1, 100, NaN},     {"log", -1, 1, 100, NaN},
        {"log", 5, 0, 100, NaN},    {"squared", 5, 0, 10, 0.25}, {"squared", -5, 0, 10, 0},
        {"squared", 20, 0, 10, 4},  {"linear", NaN, 0, 1, NaN},  {"sqrt", NaN, 0, 1, NaN},
    };
    for (const Case& c : cases) {
        const std::vector<double> out =
            applyScaling(&c.v, 1, QString::fromLatin1(c.mode), c.min, c.max);
        ASSERT_EQ(out.size(), 1u);
        // A NaN can't equal anything, so NaN cases are checked with isnan.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(out[0])) << c.mode << " " << c.v;
        else
            EXPECT_DOUBLE_EQ(out[0], c.want) << c.mode << " " << c.v;
    }
    const double v = 1;
    try {
        // An unknown mode throws ColorMapError, and its message names the mode.
        applyScaling(&v, 1, QStringLiteral("cubic"), 0, 1);
        FAIL() << "unknown mode accepted";
    } catch (const ColorMapError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid scaling mode \"cubic\""));
    }
}

// With the limits swapped, the lowest value takes the top colour; the same holds for a stepped
// map.
TEST(ApplyColorMap, ReversedLimitsFlipTheMap) {
    const std::vector<double> d{0, 10};
    ColorMaps maps;
    const ColorMap heat = maps[QStringLiteral("heat")];
    const QImage normal =
        applyColorMap(heat, QStringLiteral("linear"), Array2DView(d.data(), 1, 2), 0, 10, 0);
    const QImage flipped =
        applyColorMap(heat, QStringLiteral("linear"), Array2DView(d.data(), 1, 2), 10, 0, 0);
    EXPECT_EQ(normal.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(normal.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(flipped.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(flipped.pixel(1, 0), qRgb(0, 0, 0));

    // A stepped map keeps its marker when reversed.
    const ColorMap steps = maps[QStringLiteral("grey-step3")];
    // Reversing keeps the marker in row 0, so the map still counts as stepped.
    EXPECT_EQ(steps.reversed().row(0), ColorMap::StepMarker);
    const QImage sflip =
        applyColorMap(steps, QStringLiteral("linear"), Array2DView(d.data(), 1, 2), 10, 0, 0);
    EXPECT_EQ(sflip.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(sflip.pixel(1, 0), qRgb(0, 0, 0));
}

TEST(ApplyColorMap, TransparencyAndTransparencyImage) {
    const std::vector<double> d{0, 1, 2, 3};
    ColorMaps maps;
    const ColorMap grey = maps[QStringLiteral("grey")];
    const QImage faded =
        applyColorMap(grey, QStringLiteral("linear"), Array2DView(d.data(), 2, 2), 0, 3, 30);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(qAlpha(faded.pixel(x, y)), 178); // 255 * 70 / 100

    const std::vector<double> t{1, 0, 0, 0.5};
    // The extra array holds per-pixel transparency from 0 (opaque) to 1 (clear); 0.5 gives alpha
    // 128.
    const QImage masked = applyColorMap(grey, QStringLiteral("linear"), Array2DView(d.data(), 2, 2),
                                        0, 3, 0, Array2DView(t.data(), 2, 2));
    // Data row 0 lands in image row 1, so the image is flipped vertically relative to the array.
    EXPECT_EQ(qAlpha(masked.pixel(0, 1)), 0); // data (0, 0) sits at the bottom left
    EXPECT_EQ(qAlpha(masked.pixel(1, 1)), 255);
    EXPECT_EQ(qAlpha(masked.pixel(1, 0)), 128);
    // Log of zero is a NaN fraction: a transparent pixel, no exception.
    const QImage logimg =
        applyColorMap(grey, QStringLiteral("log"), Array2DView(d.data(), 2, 2), 1, 3, 0);
    // With minimum 1, the value 0 has log NaN, which gives alpha 0; the value 3 reaches the top of
    // the map, which is white.
    EXPECT_EQ(qAlpha(logimg.pixel(0, 1)), 0);
    EXPECT_EQ(logimg.pixel(1, 0), qRgb(255, 255, 255));
}

TEST(ColorbarImage, DirectionsAndScalings) {
    ColorMaps maps;
    const ColorMap grey = maps[QStringLiteral("grey")];
    // The default bar is 128 pixels wide and 1 high, running from the minimum on the left.
    const QImage h = makeColorbarImage(0, 1, QStringLiteral("linear"), grey, 0);
    ASSERT_EQ(h.size(), QSize(128, 1));
    EXPECT_EQ(h.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(h.pixel(127, 0), qRgb(255, 255, 255));

    const QImage v =
        makeColorbarImage(0, 1, QStringLiteral("linear"), grey, 0, QStringLiteral("vertical"), 16);
    ASSERT_EQ(v.size(), QSize(1, 16));
    // A vertical bar puts the maximum in row 0.
    EXPECT_EQ(v.pixel(0, 0), qRgb(255, 255, 255)); // the maximum at the top
    EXPECT_EQ(v.pixel(0, 15), qRgb(0, 0, 0));

    // Log bars are coloured linearly (the axis beside them is logarithmic).
    EXPECT_EQ(makeColorbarImage(1, 100, QStringLiteral("log"), grey, 0),
              makeColorbarImage(1, 100, QStringLiteral("linear"), grey, 0));
    const QImage sq = makeColorbarImage(0, 1, QStringLiteral("squared"), grey, 0,
                                        QStringLiteral("horizontal"), 3);
    // Across 3 pixels, the middle one is 0.5, and squared it is 0.25 of 255, which the test
    // expects to be 64.
    EXPECT_EQ(sq.pixel(1, 0), qRgb(64, 64, 64));
    EXPECT_THROW(makeColorbarImage(0, 1, QStringLiteral("cubic"), grey, 0), ColorMapError);
}

TEST(ColormapArray, SamplesBothEndsAndSteppedBands) {
    ColorMaps maps;
    // Nine samples of heat's five rows: sample k sits at k/8, so samples 0, 2, 4 and 8 hit rows 0,
    // 1, 2 and 4 exactly.
    const auto heat = getColormapArray(maps[QStringLiteral("heat")], 9);
    ASSERT_EQ(heat.size(), 9u);
    EXPECT_EQ(heat.front(), hex(0x000000ff));
    EXPECT_EQ(heat[2], hex(0xba0000ff)); // 2/8 = the second row exactly
    EXPECT_EQ(heat[4], hex(0xff8b32ff));
    EXPECT_EQ(heat.back(), hex(0xffffffff));

    // Ten samples over five bands give two samples per band, so samples 0 and 1 share the first
    // band.
    const auto bands = getColormapArray(maps[QStringLiteral("spectrum2-step")], 10);
    EXPECT_EQ(bands[0], hex(0xff0000ff));
    EXPECT_EQ(bands[1], hex(0xff0000ff));
    EXPECT_EQ(bands[2], hex(0xffff00ff));
    EXPECT_EQ(bands[9], hex(0x0000ffff));

    const auto blank = getColormapArray(maps[QStringLiteral("blank")], 3);
    // The alpha of a blank map is 0; a request for zero samples gives an empty result.
    EXPECT_EQ(blank[1][3], 0);
    EXPECT_TRUE(getColormapArray(maps[QStringLiteral("grey")], 0).empty());
}

TEST(StepCMap, InterpolatesIntegerParts) {
    const ColorMap base{{0, 0, 0, 255}, {100, 200, 255, 255}};
    // Three bands across two rows: the middle band is half of (100, 200, 255), and 127.5 truncates
    // to 127.
    EXPECT_EQ(
        stepCMap(base, 3),
        (ColorMap{
            ColorMap::StepMarker, {0, 0, 0, 255}, {50, 100, 127, 255}, {100, 200, 255, 255}}));
    // A single band keeps only the marker and the first row.
    EXPECT_EQ(stepCMap(base, 1), (ColorMap{ColorMap::StepMarker, {0, 0, 0, 255}}));
    // Stepping a stepped map works on its bands.
    EXPECT_EQ(stepCMap(stepCMap(base, 0), 0), stepCMap(base, 0));
}

} // namespace
