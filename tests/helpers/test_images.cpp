/*
 * Tests the image helpers. arrayToQImage turns a 2D array of values into a QImage through a colour
 * map, and applyImageTransparancy then fades that image by a second array. plotImageAsRects and
 * plotNonlinearImageAsBoxes paint an image into a rectangle or between edge lists, and
 * resampleNonlinearImage builds a new image by picking the cell under each pixel centre. Colour
 * maps are int vectors read four per row as blue, green, red, alpha, and data row 0 always lands
 * on the image's bottom row. Drawn results are checked by reading pixels and by counting inked
 * pixels on a Canvas.
 */
#include "drawtestutil.h"
#include "helpers/qtloops.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Used as a non-finite data value, transparency value and rectangle coordinate.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Rows (blue, green, red, alpha).
const std::vector<int> BlackToWhite{0, 0, 0, 255, 255, 255, 255, 255};
// Three opaque rows: red, then green, then blue.
const std::vector<int> RedGreenBlue{0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255};
// Stepped: marker row, then three bands.
const std::vector<int> ThreeBands{-1, 0, 0, 0, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255};

// Reads v as rows of four entries, so 8 entries give 2 rows and 12 give 3; a partial trailing row
// would be dropped by the integer division.
IntArray2DView cmap(const std::vector<int>& v) {
    return IntArray2DView(v.data(), int(v.size()) / 4, 4);
}

// A 2 by 3 array gives an image 3 wide and 2 high, with the rows flipped so the last data row is
// the top image row.
TEST(ArrayToImage, LastRowOnTopAndInterpolated) {
    const std::vector<double> d{0.0, 0.5,  1.0,  // data row 0: bottom of the image
                                1.0, 0.25, 0.0}; // data row 1: top
    const QImage img = arrayToQImage(Array2DView(d.data(), 2, 3), cmap(BlackToWhite));
    ASSERT_EQ(img.size(), QSize(3, 2));
    // All values are finite and the map is opaque, so the image needs no alpha channel.
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    EXPECT_EQ(img.pixel(0, 1), qRgb(0, 0, 0));
    // 0.5 between black and white is 127.5, expected as 128, so the blend rounds to nearest.
    EXPECT_EQ(img.pixel(1, 1), qRgb(128, 128, 128));
    EXPECT_EQ(img.pixel(2, 1), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
    // 0.25 gives 63.75, expected as 64.
    EXPECT_EQ(img.pixel(1, 0), qRgb(64, 64, 64));
}

// Values below 0 or above 1 take the end rows; 0.25 lies halfway between red and green, so both
// channels are 127.5, expected as 128.
TEST(ArrayToImage, SamplesBothEndsAndClampsBeyond) {
    struct Case {
        double f;
        QRgb expected;
    };
    const Case cases[] = {{-5, qRgb(255, 0, 0)},     {0, qRgb(255, 0, 0)},
                          {0.25, qRgb(128, 128, 0)}, {0.5, qRgb(0, 255, 0)},
                          {0.75, qRgb(0, 128, 128)}, {1, qRgb(0, 0, 255)},
                          {7, qRgb(0, 0, 255)}};
    for (const Case& c : cases) {
        const QImage img = arrayToQImage(Array2DView(&c.f, 1, 1), cmap(RedGreenBlue));
        EXPECT_EQ(img.pixel(0, 0), c.expected) << c.f;
    }
}

// The -1 leading row makes the remaining three rows equal bands of 0..1 with no blending: just
// under 1/3 is still red, just over it is green, and 0.667 is blue. Values outside 0..1 clamp to
// the first or last band.
TEST(ArrayToImage, SteppedMapsGiveEqualBands) {
    struct Case {
        double f;
        QRgb expected;
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
    const Case cases[] = {{-1, red},    {0, red},       {0.333, red},  {1.0 / 3 + 1e-9, green},
                          {0.5, green}, {0.666, green}, {0.667, blue}, {1, blue},
                          {2, blue}};
    for (const Case& c : cases) {
        const QImage img = arrayToQImage(Array2DView(&c.f, 1, 1), cmap(ThreeBands));
        EXPECT_EQ(img.pixel(0, 0), c.expected) << c.f;
    }
}

// NaN and infinity become pixels with alpha 0, which switches the whole image to ARGB32.
TEST(ArrayToImage, NonFiniteIsTransparentAndGivesAlpha) {
    const std::vector<double> d{0.0, NaN, std::numeric_limits<double>::infinity(), 1.0};
    const QImage img = arrayToQImage(Array2DView(d.data(), 1, 4), cmap(BlackToWhite));
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(img.pixel(1, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(2, 0)), 0);
    EXPECT_EQ(img.pixel(3, 0), qRgb(255, 255, 255));
}

// The map's alpha is blended like the colours: halfway from 255 to 0 is 127.5, expected as 128.
// Passing true forces ARGB32 even for the opaque map.
TEST(ArrayToImage, AlphaFromTheMapOrForced) {
    const std::vector<int> fading{0, 0, 0, 255, 0, 0, 0, 0};
    const double half = 0.5;
    const QImage img = arrayToQImage(Array2DView(&half, 1, 1), cmap(fading));
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 128);
    EXPECT_EQ(arrayToQImage(Array2DView(&half, 1, 1), cmap(BlackToWhite), true).format(),
              QImage::Format_ARGB32);
}

// The transparency array is laid out like the data array, with its row 0 at the image bottom. A
// value t gives alpha 255 * (1 - t) here: 0 keeps 255, 1 gives 0, and 0.5 gives 127.5, expected as
// 128.
TEST(ImageTransparency, FadesByTheArrayInDataOrientation) {
    const std::vector<double> d{0, 0, 1, 1};
    QImage img = arrayToQImage(Array2DView(d.data(), 2, 2), cmap(BlackToWhite));
    const std::vector<double> t{0.0, 1.0,  // bottom row
                                0.5, NaN}; // top row
    applyImageTransparancy(img, Array2DView(t.data(), 2, 2));
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(img.pixel(0, 1)), 255);
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 128);
    EXPECT_EQ(qAlpha(img.pixel(1, 0)), 255); // NaN leaves the pixel alone
}

// Top image row red and green; bottom row blue and a fully transparent pixel.
QImage twoByTwo() {
    QImage img(2, 2, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(1, 0, qRgb(0, 255, 0));
    img.setPixel(0, 1, qRgb(0, 0, 255));
    img.setPixel(1, 1, qRgba(0, 0, 0, 0));
    return img;
}

// The 20 by 20 bounds split into one 10 by 10 square per pixel. The three opaque pixels ink 3 *
// 100 = 300 pixels.
TEST(ImageAsRects, EachPixelFillsItsShareOfTheBounds) {
    Canvas c(40, 40);
    c.paint([&](QPainter& p) { plotImageAsRects(p, QRectF(10, 10, 20, 20), twoByTwo()); }, false);
    EXPECT_EQ(c.img.pixel(15, 15), qRgb(255, 0, 0));
    EXPECT_EQ(c.img.pixel(25, 15), qRgb(0, 255, 0));
    EXPECT_EQ(c.img.pixel(15, 25), qRgb(0, 0, 255));
    EXPECT_EQ(c.img.pixel(25, 25), qRgb(255, 255, 255)); // transparent pixel: nothing drawn
    EXPECT_EQ(countPixels(c.img, isInked), 300);
}

// One NaN coordinate in the bounds cancels the whole drawing.
TEST(ImageAsRects, NonFiniteBoundsDrawNothing) {
    Canvas c(40, 40);
    c.paint([&](QPainter& p) { plotImageAsRects(p, QRectF(10, NaN, 20, 20), twoByTwo()); });
    EXPECT_EQ(countPixels(c.img, isInked), 0);
}

TEST(ImageAsBoxes, FollowsTheEdges) {
    // Columns span x 0..5 and 5..35; data row 0 (the image's bottom row)
    // spans y 30..20 and data row 1 spans 20..0.
    const std::vector<double> xe{0, 5, 35}, ye{30, 20, 0};
    Canvas c(40, 40);
    c.paint([&](QPainter& p) { plotNonlinearImageAsBoxes(p, twoByTwo(), xe, ye); }, false);
    EXPECT_EQ(c.img.pixel(2, 10), qRgb(255, 0, 0)); // image top row = data row 1: y 20..0
    EXPECT_EQ(c.img.pixel(20, 10), qRgb(0, 255, 0));
    EXPECT_EQ(c.img.pixel(2, 25), qRgb(0, 0, 255)); // data row 0: y 30..20
    EXPECT_EQ(c.img.pixel(20, 25), qRgb(255, 255, 255));
    // Points beyond the last x edge or below the first y edge are left white.
    EXPECT_EQ(c.img.pixel(37, 10), qRgb(255, 255, 255));
    EXPECT_EQ(c.img.pixel(2, 35), qRgb(255, 255, 255));
}

// Two x edges cannot bound two columns, so nothing is drawn at all.
TEST(ImageAsBoxes, TooFewEdgesDrawNothing) {
    const std::vector<double> xe{0, 5}, ye{30, 20, 0};
    Canvas c(40, 40);
    c.paint([&](QPainter& p) { plotNonlinearImageAsBoxes(p, twoByTwo(), xe, ye); });
    EXPECT_EQ(countPixels(c.img, isInked), 0);
}

TEST(ResampleImage, PicksTheCellUnderEachPixelCentre) {
    struct Case {
        const char* what;
        std::vector<double> xe, ye;
        int x0, y0, x1, y1;
        // Expected colour of output pixel (x, 0) and (x, 2) for x = 0..3.
        std::vector<QRgb> top, bottom;
    };
    const QRgb R = qRgb(255, 0, 0), G = qRgb(0, 255, 0), B = qRgb(0, 0, 255), T = 0;
    // Output pixel x samples at centre x0 + x + 0.5. For the increasing case the centres are 0.5,
    // 1.5, 2.5 and 3.5: 0.5 lies before the first edge (transparent), 1.5 falls in column 0 (red),
    // and 2.5 and 3.5 fall in column 1 (green). With decreasing edges, column 0 spans 4..2, so the
    // colours swap. The offset window shifts both the edges and the centres by 10, giving the
    // first case again.
    const Case cases[] = {
        // x cells 1..2 and 2..4; y: data row 0 spans 3..2, row 1 spans 2..0.
        {"increasing x", {1, 2, 4}, {3, 2, 0}, 0, 0, 4, 3, {T, R, G, G}, {T, B, T, T}},
        {"decreasing x", {4, 2, 1}, {3, 2, 0}, 0, 0, 4, 3, {T, G, R, R}, {T, T, B, B}},
        {"offset window", {11, 12, 14}, {3, 2, 0}, 10, 0, 14, 3, {T, R, G, G}, {T, B, T, T}},
    };
    for (const Case& c : cases) {
        const QImage out = resampleNonlinearImage(twoByTwo(), c.x0, c.y0, c.x1, c.y1, c.xe, c.ye);
        // ASSERT stops the test on a wrong size, so the pixel reads below stay in range.
        ASSERT_EQ(out.size(), QSize(c.x1 - c.x0, c.y1 - c.y0)) << c.what;
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out.pixel(x, 0), c.top[x]) << c.what << " x=" << x;
            EXPECT_EQ(out.pixel(x, 2), c.bottom[x]) << c.what << " x=" << x;
        }
    }
}

// x0 equal to x1 gives width 0 and a null image.
TEST(ResampleImage, EmptyWindowGivesNullImage) {
    EXPECT_TRUE(resampleNonlinearImage(twoByTwo(), 5, 0, 5, 3, std::vector<double>{0, 1, 2},
                                       std::vector<double>{0, 1, 2})
                    .isNull());
}

} // namespace
