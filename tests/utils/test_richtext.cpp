/*
 * Checks the rich-text Renderer: how markup and MathML lay out, how measured bounds follow
 * alignment, angle and resolution, and that hostile input neither throws nor runs away. A Draw
 * holds every setting a test may vary. withRenderer opens a painter on a Page, builds a Renderer
 * from the Draw and returns whatever the callback returns; widthOf uses it only to measure.
 * pixelMetrics and exactMetrics rebuild the font measures at pixperpt 1, so expected widths and
 * heights can be computed independently. inkedRect reads drawn pixels back for comparison with the
 * measured bounds.
 */
#include "utils/richtext.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

// A fixed family, shared with pixelMetrics, so the measures taken there describe the same font the
// renderer uses.
QFont testFont(double pt = 10) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(pt);
    return f;
}

struct Page {
    QImage img;
    // 400 by 400 by default, so the default anchor of Draw sits at its centre.
    explicit Page(int w = 400, int h = 400) : img(w, h, QImage::Format_ARGB32_Premultiplied) {
        img.fill(Qt::white);
    }
    // Straight ARGB, so pixel() returns channel values without premultiplication.
    QImage argb() const { return img.convertToFormat(QImage::Format_ARGB32); }
};

// At least a quarter covered.
bool inked(QRgb c) {
    return qRed(c) < 192 || qGreen(c) < 192 || qBlue(c) < 192;
}

// Metrics of the test font as the renderer sizes it: pixperpt 1 makes 10 pt
// 10 pixels.
QFontMetricsF pixelMetrics(double px = 10) {
    // One static device, so its logical DPI is the same on every call.
    static QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    QFont f = testFont();
    // Without hinting, advances stay fractional rather than snapped to pixels.
    f.setHintingPreference(QFont::PreferNoHinting);
    // A point size of px·72/DPI gives a font px pixels tall on this device; at 96 DPI, for
    // example, 10 pixels become 7.5 points.
    f.setPointSizeF(px * 72.0 / device.logicalDpiY());
    return QFontMetricsF(f, &device);
}

// Vertical metrics at 10 pixels without rounding to whole pixels.
struct Exact {
    double ascent, descent, height;
};
Exact exactMetrics() {
    // Measuring at 1000 pixels and dividing by 100 gives the 10-pixel values with a hundredth of
    // the rounding error.
    const QFontMetricsF big = pixelMetrics(1000);
    return {big.ascent() / 100, big.descent() / 100, big.height() / 100};
}

QRect inkedRect(const QImage& img0) {
    const QImage img = img0.convertToFormat(QImage::Format_ARGB32);
    // Starts empty: x1 stays −1 until an inked pixel is seen, which marks a blank image.
    int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y) {
        // The conversion above makes each scan-line entry an ARGB32 value that inked can test
        // directly.
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (inked(line[x])) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
    // A QRect built from two corners includes both, so right and bottom are the indices of the
    // last inked pixel.
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// A renderer on a painter of the page, with everything the caller may vary.
struct Draw {
    QString text;
    // −1 on both axes puts the left edge at x and the bottom at y, as
    // BoundsFollowAlignmentAndAngle checks.
    int alignhorz = -1, alignvert = -1;
    double angle = 0;
    double x = 200, y = 200;
    double pixperpt = 1;
    bool usefullheight = false;
    // withRenderer copies this context and replaces its pixperpt with the field above.
    TextContext ctx;
};

template <class F> auto withRenderer(Page& page, const Draw& d, F f) {
    // The painter lives only for this call, and the Renderer is built on it, so the callback must
    // finish its work with r before returning.
    QPainter p(&page.img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);
    TextContext ctx = d.ctx;
    ctx.pixperpt = d.pixperpt;
    Renderer r(p, testFont(), d.x, d.y, d.text, d.alignhorz, d.alignvert, d.angle, d.usefullheight,
               ctx);
    // Returns the callback's result, letting a test take out a width, a bounds rectangle or just
    // 0.
    return f(r);
}

double widthOf(const QString& text, double pixperpt = 1) {
    // Only measured, so a 10 by 10 page is enough.
    Page page(10, 10);
    Draw d;
    d.text = text;
    d.pixperpt = pixperpt;
    return withRenderer(page, d, [](Renderer& r) { return r.width(); });
}

// What the drawing covers lies inside the measured ink bounds and fills
// them to within a pixel, for nested scripts, fractions, symbols, accents
// and mixed fonts, at several angles and alignments.
TEST(RichText, DrawnPixelsFillTheMeasuredBounds) {
    const QStringList texts{
        QStringLiteral("10^{-3}"),
        QStringLiteral("x_1^2 + y_{i_{j}}"),
        QStringLiteral("e^{x^{y^{z}}}"),
        QStringLiteral("\\frac{a+b}{c} = \\frac{1}{\\frac{2}{3}}"),
        QStringLiteral("\\alpha\\beta\\gamma \\int \\sum \\infty \\pm"),
        QStringLiteral("\\bold{B} \\italic{it} \\font{DejaVu Serif}{serif} \\size{16}{big}"),
        QStringLiteral("\\bar{x} \\hat{y} \\dot{z} \\ddot{u} \\wtilde{w}"),
        QStringLiteral("first\\\\second line\\\\3"),
        QStringLiteral("gy\\marker{circle}\\color{red}{q}"),
    };
    for (const QString& text : texts)
        for (double angle : {0.0, 45.0, 90.0})
            for (int align : {-1, 0, 1}) {
                // A fresh page for each combination, so inkedRect sees only this drawing.
                Page page;
                Draw d;
                d.text = text;
                d.angle = angle;
                d.alignhorz = align;
                // Vertical alignment runs opposite to horizontal, giving left-bottom,
                // centre-centre and right-top.
                d.alignvert = -align;
                // pixperpt 2 doubles the glyphs, which makes the one-pixel tolerance small
                // relative to their size.
                d.pixperpt = 2;
                const QRectF ink = withRenderer(page, d, [](Renderer& r) {
                    r.render();
                    return r.inkBounds();
                });
                const QRect drawn = inkedRect(page.img);
                const auto where = text.toStdString() + " at " + std::to_string(int(angle));
                ASSERT_FALSE(drawn.isNull()) << where;
                EXPECT_NEAR(drawn.left(), ink.left(), 1.0) << where;
                // inkedRect's right and bottom are indices of the last inked pixel, so 1 is added
                // before comparing with the measured edges.
                EXPECT_NEAR(drawn.right() + 1, ink.right(), 1.0) << where;
                EXPECT_NEAR(drawn.top(), ink.top(), 1.0) << where;
                EXPECT_NEAR(drawn.bottom() + 1, ink.bottom(), 1.0) << where;
            }
}

TEST(RichText, BoundsFollowAlignmentAndAngle) {
    struct Case {
        int ah, av;
        double angle;
        std::function<void(const QRectF&, double w, double h)> check;
    } cases[] = {
        {-1, -1, 0,
         [](const QRectF& b, double w, double h) {
             // Left at x, bottom at y, and the box has the renderer's own width and height.
             EXPECT_DOUBLE_EQ(b.left(), 200);
             EXPECT_DOUBLE_EQ(b.bottom(), 200);
             EXPECT_NEAR(b.width(), w, 1e-9);
             EXPECT_NEAR(b.height(), h, 1e-9);
         }},
        {1, 1, 0,
         [](const QRectF& b, double, double) {
             EXPECT_DOUBLE_EQ(b.right(), 200);
             EXPECT_DOUBLE_EQ(b.top(), 200);
         }},
        {0, 0, 0,
         [](const QRectF& b, double, double) {
             EXPECT_NEAR(b.center().x(), 200, 1e-9);
             EXPECT_NEAR(b.center().y(), 200, 1e-9);
         }},
        // turned a quarter: the upright box swaps width and height; left and
        // top alignment put its left edge at x and its top at y
        {-1, 1, 90,
         [](const QRectF& b, double w, double h) {
             EXPECT_NEAR(b.left(), 200, 1e-9);
             EXPECT_NEAR(b.top(), 200, 1e-9);
             EXPECT_NEAR(b.width(), h, 1e-9);
             EXPECT_NEAR(b.height(), w, 1e-9);
         }},
        {-1, -1, 45,
         [](const QRectF& b, double w, double h) {
             // A w by h box turned 45 degrees spans w·cos45 + h·sin45 = (w + h)·√½ on each axis.
             const double c = std::sqrt(0.5);
             EXPECT_NEAR(b.width(), (w + h) * c, 1e-9);
             EXPECT_NEAR(b.height(), (w + h) * c, 1e-9);
         }},
    };
    for (const Case& c : cases) {
        Page page;
        Draw d;
        d.text = QStringLiteral("Wide^{2} text");
        d.alignhorz = c.ah;
        d.alignvert = c.av;
        d.angle = c.angle;
        withRenderer(page, d, [&](Renderer& r) {
            const QRectF b = r.getBounds();
            c.check(b, r.width(), r.height());
            // A second call must return the stored bounds unchanged.
            EXPECT_EQ(r.getBounds(), b); // cached
            // The tight bounds keep the unrotated box with its angle in radians: the centre x
            // equals the axis-aligned box's, and xw is the plain text width.
            const RotatedRectangle t = r.getTightBounds();
            EXPECT_NEAR(t.cx, b.center().x(), 1e-9);
            EXPECT_NEAR(t.xw, r.width(), 1e-9);
            EXPECT_NEAR(t.angle, c.angle * M_PI / 180, 1e-12);
            return 0;
        });
    }
}

// The layout rules of the markup, compared through widths and heights.
TEST(RichText, MarkupRules) {
    const QFontMetricsF fm = pixelMetrics();
    // Two markups must lay out to the same width within 1e-6 pixels.
    auto eq = [](const char* a, const char* b) {
        EXPECT_NEAR(widthOf(QString::fromUtf8(a)), widthOf(QString::fromUtf8(b)), 1e-6)
            << a << " vs " << b;
    };
    // an argument that is a plain run is taken whole
    eq("x^2y", "x^{2y}");
    eq("10^-3 m", "10^{-3 m}");
    // With braces only 2 is raised and y stays full size: wider than x^{2y}, whose y is shrunk,
    // but by under 3 pixels.
    EXPECT_LT(widthOf(QStringLiteral("x^{2}y")), widthOf(QStringLiteral("x^{2y}")) + 3);
    EXPECT_GT(widthOf(QStringLiteral("x^{2}y")), widthOf(QStringLiteral("x^{2y}")));
    // symbols keep the space after them; unknown names print without it
    eq("\\alpha x", "α x");
    // The space after an unknown name is dropped, so "\foo x" is as wide as "\foox".
    eq("\\foo x", "\\foox");
    // Escaped braces, underscore, caret and brackets and the \backslash command print as the plain
    // characters, at their plain advance.
    EXPECT_NEAR(widthOf(QStringLiteral("\\{\\}\\_\\^\\[\\]{\\backslash}")),
                fm.horizontalAdvance(QStringLiteral("{}_^[]\\")), 0.01);
    // A stray closing brace and unclosed opening braces print nothing.
    eq("a}b", "ab");
    eq("{{a", "a");
    // scripts at one place: the pen goes on after the wider
    eq("x_1^2", "x_{1}");
    eq("x_{12}^2", "x_{12}");
    // a fraction is as wide as its wider part at half size
    eq("\\frac{1}{22}", "\\size{5}{22}");
    // A \frac missing its second argument draws nothing.
    eq("\\frac{1}", "");
    // sizes: changes, absolute values, limits, unreadable arguments
    eq("\\size{+2}{a}", "\\size{12}{a}");
    eq("\\size{12pt}{a}", "\\size{12}{a}");
    // 10 − 20 falls below zero and comes out as 0.1.
    eq("\\size{-20}{a}", "\\size{0.1}{a}");
    // 0, a word, nan and nested markup are not usable sizes and leave the font as it was.
    eq("\\size{0}{a}", "a");
    eq("\\size{x}{a}", "a");
    eq("\\size{nan}{a}", "a");
    eq("\\size{\\bold{9}}{a}", "a");
    // a marker advances by the ascent, known or not
    EXPECT_NEAR(widthOf(QStringLiteral("\\marker{circle}")), exactMetrics().ascent, 0.01);
    eq("\\marker{circle}", "\\marker{nonsense}");
    // expressions: the caller's value, or the fixed text without a document
    eq("%{{1+1}}%", "* Evaluation not supported here *");
    Draw d;
    d.text = QStringLiteral("v=%{{1+1}}% and %{{x}}%");
    // Only "1+1" evaluates; anything else gives the error text built from its message.
    d.ctx.evaluate = [](const QString& e) {
        return e == QLatin1String("1+1") ? QStringLiteral("2") : evaluationErrorText("bad_x");
    };
    Page page(10, 10);
    const double w = withRenderer(page, d, [](Renderer& r) { return r.width(); });
    // This equals the markup with \_, so the underscore in the error text prints as itself rather
    // than starting a subscript.
    EXPECT_NEAR(w, widthOf(QStringLiteral("v=2 and * Evaluation error: bad\\_x *")), 1e-6);
    EXPECT_EQ(evaluationErrorText(), QStringLiteral("* Evaluation error *"));
    // latexEscape escapes underscore and turns a backslash into {\backslash}; the escaped text
    // then measures like the raw characters.
    EXPECT_EQ(latexEscape(QStringLiteral("a_b\\c")), QStringLiteral("a\\_b{\\backslash}c"));
    EXPECT_NEAR(widthOf(latexEscape(QStringLiteral("{x^2_[y]}\\"))),
                fm.horizontalAdvance(QStringLiteral("{x^2_[y]}\\")), 0.01);
}

TEST(RichText, LinesHeightsAndFullHeight) {
    const QFontMetricsF fm = pixelMetrics();
    const Exact ex = exactMetrics();
    Page page;
    Draw d;
    // In C++, "\\\\" is two backslashes, the markup's line break: "a" above "bbbbb", centred.
    d.text = QStringLiteral("a\\\\bbbbb");
    d.alignhorz = 0;
    withRenderer(page, d, [&](Renderer& r) {
        // The height is the first line's ascent plus a full line height for the second.
        EXPECT_NEAR(r.height(), ex.ascent + ex.height, 0.01);
        EXPECT_NEAR(r.width(), fm.horizontalAdvance(QStringLiteral("bbbbb")), 1e-3);
        // Bottom alignment keeps the last line's bottom at y = 200.
        EXPECT_DOUBLE_EQ(r.getBounds().bottom(), 200);
        r.render();
        return 0;
    });
    // the short line is centred over the long one
    const QImage img = page.argb();
    // Crops away the second line, leaving only "a", whose centre must lie within 1.5 pixels of the
    // whole picture's.
    const QRect top = inkedRect(img.copy(0, 0, 400, int(200 - ex.height)));
    const QRect all = inkedRect(img);
    EXPECT_NEAR(top.center().x(), all.center().x(), 1.5);

    d.text = QStringLiteral("gy");
    // Full height counts the descent as well, so "gy" measures ascent plus descent in both kinds
    // of bounds.
    d.usefullheight = true;
    Page p2;
    withRenderer(p2, d, [&](Renderer& r) {
        EXPECT_NEAR(r.getBounds().height(), ex.ascent + ex.descent, 0.01);
        EXPECT_NEAR(r.getTightBounds().yw, ex.ascent + ex.descent, 0.01);
        return 0;
    });
}

TEST(RichText, EnsureInBox) {
    Page page;
    Draw d;
    d.text = QStringLiteral("a rather long label that will not fit");
    withRenderer(page, d, [&](Renderer& r) {
        // The label is wider than the span from 150 to 250, so it cannot fit; the left limit is
        // kept and the right side overflows.
        r.ensureInBox(150, 250, 0, 400);
        EXPECT_DOUBLE_EQ(r.getBounds().left(), 150); // the left limit wins
        return 0;
    });
    d.text = QStringLiteral("x");
    // Anchored at (390, 5) with bottom alignment, "x" sits past 380 and above 10, so ensureInBox
    // must move it left and down.
    d.x = 390;
    d.y = 5;
    d.alignvert = -1;
    withRenderer(page, d, [&](Renderer& r) {
        r.ensureInBox(0, 380, 10, 400);
        EXPECT_DOUBLE_EQ(r.getBounds().right(), 380);
        EXPECT_DOUBLE_EQ(r.getBounds().top(), 10);
        r.render();
        return 0;
    });
    const QRect drawn = inkedRect(page.img);
    // The drawn ink follows the moved bounds, allowing a pixel for antialiasing.
    EXPECT_LE(drawn.right(), 381);
    EXPECT_GE(drawn.top(), 9);
}

// Text is sized in pixels through pixperpt: doubling the resolution doubles
// every length exactly, and the drawing follows.
TEST(RichText, ScalesWithResolution) {
    for (const char* t : {"10^{-3}", "\\frac{a}{b}\\\\x_1", "\\italic{Q}\\marker{square}"}) {
        const QString text = QString::fromUtf8(t);
        // At three times the resolution the width is three times as large, within 0.05 pixels.
        EXPECT_NEAR(widthOf(text, 3), 3 * widthOf(text, 1), 0.05) << t;
    }
    QSize sizes[2];
    for (int k = 0; k < 2; ++k) {
        Page page(600, 300);
        Draw d;
        d.text = QStringLiteral("Hg^{2}_{x}");
        // pixperpt is 2, then 4; the anchor at x = 10 keeps the larger text on the page.
        d.pixperpt = 2 + 2 * k;
        d.x = 10;
        withRenderer(page, d, [](Renderer& r) { return r.render(); });
        sizes[k] = inkedRect(page.img).size();
    }
    // Drawn sizes double to within 2 pixels of rounding.
    EXPECT_NEAR(sizes[1].width(), 2 * sizes[0].width(), 2);
    EXPECT_NEAR(sizes[1].height(), 2 * sizes[0].height(), 2);
}

TEST(RichText, MeasuringLeavesNoMarksAndColoursApply) {
    Page page;
    Draw d;
    d.text =
        QStringLiteral("\\bar{x}\\hat{y}\\dot{z}\\ddot{u}\\wtilde{w}\\frac{1}{2}\\marker{circle}");
    // Only measuring calls are made here; none may paint, so the page stays blank.
    withRenderer(page, d, [](Renderer& r) {
        r.getBounds();
        r.getTightBounds();
        r.getDimensions();
        r.inkBounds();
        return 0;
    });
    EXPECT_TRUE(inkedRect(page.img).isNull());

    d.text = QStringLiteral("k\\color{red}{RRR}k\\color{theme1}{B}");
    // The colour callback maps "theme1" to blue and passes other names to QColor, so red comes
    // from the name itself.
    d.ctx.color = [](const QString& name) {
        return name == QLatin1String("theme1") ? QColor(0, 0, 255) : QColor(name);
    };
    withRenderer(page, d, [](Renderer& r) { return r.render(); });
    const QImage img = page.argb();
    int red = 0, blue = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            red += qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
            blue += qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
        }
    // Three red glyphs and one blue, so fewer blue pixels are required.
    EXPECT_GT(red, 10);
    EXPECT_GT(blue, 3);
}

// Layouts are cached and drawn from shaped glyphs after the first time; the
// pixels must not change.
TEST(RichText, CachedLayoutsDrawTheSame) {
    // Emptied first, so the first render builds each layout and the later ones find it cached.
    clearTextLayoutCache();
    for (const char* t : {"10^{-3}", "\\underline{ab} \\color{red}{c}\\\\ffi \\alpha_2",
                          "\\bold{x}\\italic{y}\\frac{1}{2}"}) {
        QImage first, again;
        // The first pass fills first; the second and third both write again, so again ends up
        // holding the third, cached, drawing.
        for (QImage* out : {&first, &again, &again}) {
            Page page(200, 100);
            Draw d;
            d.text = QString::fromUtf8(t);
            // A fractional anchor and pixperpt put glyphs at sub-pixel positions, where any
            // difference between drawing routes would show.
            d.x = 20.3;
            d.y = 60.6;
            d.pixperpt = 1.7;
            withRenderer(page, d, [](Renderer& r) { return r.render(); });
            *out = page.argb();
        }
        EXPECT_EQ(first, again) << t;
    }
}

TEST(RichText, MathML) {
    // Whitespace around the element is allowed, as is a space before the closing bracket; text
    // before <math> or an unclosed element means not MathML.
    EXPECT_TRUE(isMathMLText(QStringLiteral("  <math><mi>x</mi></math>\n")));
    EXPECT_TRUE(isMathMLText(QStringLiteral("<math>\n<mi>x</mi>\n</math >")));
    EXPECT_FALSE(isMathMLText(QStringLiteral("<math> x")));
    EXPECT_FALSE(isMathMLText(QStringLiteral("a <math></math>")));
    // An mi is drawn italic, so the MathML and the equivalent markup measure the same.
    EXPECT_NEAR(widthOf(QStringLiteral("<math><msup><mi>x</mi><mn>2</mn></msup></math>")),
                widthOf(QStringLiteral("\\italic{x}^{2}")), 1e-6);
    EXPECT_NEAR(widthOf(QStringLiteral(
                    "<math><mfrac><mn>1</mn><mrow><mn>2</mn><mo>+</mo></mrow></mfrac></math>")),
                widthOf(QStringLiteral("\\frac{1}{2+}")), 1e-6);

    // Each pair is MathML and the markup it must lay out as: accents over italic letters, a bold
    // variant, fenced arguments as parentheses with a comma, and a square root over its contents
    // with the entity decoded.
    const std::pair<const char*, const char*> same[] = {
        {"<math><mover><mi>x</mi><mo>^</mo></mover><mover><mi>v</mi><mo>&#x2DC;</mo></mover></"
         "math>",
         "\\hat{\\italic{x}}\\wtilde{\\italic{v}}"},
        {"<math><mi "
         "mathvariant='bold'>F</mi><mi>sin</mi><mfenced><mi>a</mi><mn>2</mn></mfenced></math>",
         "\\bold{F}sin(\\italic{a},2)"},
        {"<math><msqrt><mi>y</mi></msqrt><mtext>if &lt;</mtext></math>",
         "\\sqrt\\overline{\\italic{y}}if <"},
    };
    for (const auto& [mml, markup] : same)
        EXPECT_NEAR(widthOf(QString::fromUtf8(mml)), widthOf(QString::fromUtf8(markup)), 1e-6)
            << mml;

    for (const char* bad :
         {"<math><mi>x</mo></math>", "<math><mi>x</math>", "<math><mi>&undefined;</mi></math>"}) {
        Page page;
        Draw d;
        d.text = QString::fromUtf8(bad);
        withRenderer(page, d, [&](Renderer& r) {
            // Broken MathML sets an error text with this prefix and measures as a fixed 2 by 2.
            EXPECT_TRUE(r.errorText().startsWith(QStringLiteral("Error interpreting MathML: ")))
                << bad;
            EXPECT_EQ(r.getDimensions(), QSizeF(2, 2));
            r.render();
            return 0;
        });
        const QImage img = page.argb();
        bool red = false;
        // Searches the quarter of the page right of and below the anchor for a red pixel, which
        // shows that the error was drawn.
        for (int y = 200; y < 400 && !red; ++y)
            for (int x = 200; x < 400 && !red; ++x)
                red = qRed(img.pixel(x, y)) > 150 && qGreen(img.pixel(x, y)) < 100;
        EXPECT_TRUE(red) << bad;
    }
}

// Hostile markup draws, or draws as plain text, without raising and without
// running away.
TEST(RichText, HostileMarkup) {
    // Repeats a piece n times to build large inputs.
    auto rep = [](const char* s, int n) { return QString::fromUtf8(s).repeated(n); };
    // Inputs far beyond normal use: 100k-deep nesting, long repetitions, extreme and empty sizes,
    // truncated commands, unusual code units, many fonts, deep MathML, and nested XML entity
    // definitions that expand tenfold per level.
    const std::vector<std::pair<const char*, QString>> cases{
        {"100k nested braces", rep("{", 100000) + QStringLiteral("x") + rep("}", 100000)},
        {"100k open braces", rep("{", 100000)},
        {"100k close braces", rep("}", 100000)},
        {"100k nested superscripts", rep("x^{", 100000) + rep("}", 100000)},
        {"100k nested subscripts", rep("_{", 100000)},
        {"100k carets", rep("^", 100000)},
        {"100k scripts", rep("x^a_b", 20000)},
        {"nested fractions", rep("\\frac{", 30000) + rep("1}{2}", 30000)},
        {"deep but followed", rep("x^{", 40) + rep("}", 40)},
        {"many lines", rep("a\\\\", 20000)},
        {"long plain text", rep("abc ", 500000)},
        {"long markup", rep("\\alpha^{2}_{i}\\frac{1}{2}", 5000)},
        {"huge sizes", QStringLiteral("\\size{1e308}{x}\\size{+1e308}{y}\\size{inf}{z}"
                                      "\\size{-1e308}{w}") +
                           rep("\\size{+4000}{", 40) + QStringLiteral("q")},
        {"empty arguments", QStringLiteral("\\color{}{x}\\font{}{y}\\marker{}\\size{}{z}"
                                           "\\frac{}{}\\bar{}\\hat{}\\dot{}\\ddot{}\\wtilde{}")},
        {"commands at the end", QStringLiteral("x\\frac{1}\\color\\font\\size\\marker^")},
        {"lone backslashes", QStringLiteral("\\ \\1 \\\\\\ \\")},
        {"many expressions", rep("%{{", 30000) + rep("}}%", 10)},
        {"odd characters",
         [] {
             const char16_t units[] = {0x0000, 0xD800, u'x', 0x202E, 0x0301, 0xFFFF, 0xDC00};
             return QString::fromUtf16(units, 7);
         }()},
        {"markers in bulk", rep("\\marker{star}", 3000)},
        {"many fonts and sizes",
         [] {
             QString t;
             // 1500 distinct font names, each with a different fractional size.
             for (int i = 0; i < 1500; ++i)
                 t += QStringLiteral("\\font{f%1}{\\size{%2}{x}}").arg(i).arg(1 + i * 0.37);
             return t;
         }()},
        {"mathml deep", QStringLiteral("<math>") + rep("<mrow>", 100000) + rep("</mrow>", 100000) +
                            QStringLiteral("</math>")},
        {"mathml entity", QStringLiteral("<!DOCTYPE math [<!ENTITY a \"aaaaaaaaaa\">"
                                         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                                         "<math><mi>&e;&e;&e;&e;&e;&e;</mi></math>")},
    };
    for (const auto& [name, text] : cases) {
        // A NaN angle is tried as well.
        for (double angle : {0.0, 30.0, std::nan("")}) {
            QElapsedTimer timer;
            timer.start();
            Page page(300, 300);
            Draw d;
            d.text = text;
            d.angle = angle;
            d.x = d.y = 150;
            d.alignhorz = 0;
            d.alignvert = 0;
            // Evaluation echoes its expression, so every result re-enters the layout as markup.
            d.ctx.evaluate = [](const QString& e) { return e; };
            // Rendering, fitting into the box and taking the tight bounds must all complete
            // without throwing, with a finite size.
            EXPECT_NO_THROW(withRenderer(page, d, [](Renderer& r) {
                const QRectF b = r.render();
                EXPECT_TRUE(std::isfinite(b.width()) && std::isfinite(b.height()));
                r.ensureInBox(0, 300, 0, 300);
                return r.getTightBounds();
            })) << name;
            // a guard against running away, far above what any case needs
            EXPECT_LT(timer.elapsed(), 20000) << name;
        }
    }
}

TEST(RichText, FarAwayAnchorsDrawNothing) {
    // An anchor at a huge, negative, infinite or NaN x must raise nothing and leave the 100 by 100
    // page blank.
    for (double at : {1e12, -1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        Page page(100, 100);
        Draw d;
        d.text = QStringLiteral("x^{2}");
        d.x = at;
        d.y = 50;
        EXPECT_NO_THROW(withRenderer(page, d, [](Renderer& r) { return r.render(); }));
        EXPECT_TRUE(inkedRect(page.img).isNull());
    }
}

// Random strings over the markup's alphabet neither raise nor loop.
TEST(RichText, Fuzz) {
    const QStringList alphabet{
        "\\",      "{",       "}",      "^",     "_",           "a",       " ",        "1",
        "\\frac",  "\\alpha", "\\size", "+2",    "-30",         "\\color", "red",      "\\marker",
        "circle",  "\\\\",    "%{{",    "}}%",   "\\bar",       "\\hat",   "\\wtilde", "\\italic",
        "\\bold",  "\\font",  "\\ddot", "\\dot", "\\underline", "g",       "\\foo",    "<math>",
        "</math>", "<mi>",    "</mi>",  "\\{",   "\\backslash", "\n",      "\\[",      "~"};
    // Fixed seed, and one painter shared by every Renderer in the loop.
    std::mt19937 rng(1234);
    Page page(200, 200);
    QPainter p(&page.img);
    TextContext ctx;
    ctx.pixperpt = 1.5;
    // Each evaluated expression returns itself plus an unclosed superscript, feeding unbalanced
    // markup back in.
    ctx.evaluate = [](const QString& e) { return e + QStringLiteral("^{"); };
    for (int i = 0; i < 3000; ++i) {
        QString text;
        const int len = int(rng() % 30);
        for (int k = 0; k < len; ++k)
            text += alphabet[int(rng() % alphabet.size())];
        const double angle = double(rng() % 360);
        // Alignments from −1 to 1, a whole-degree angle and a random full-height flag.
        Renderer r(p, testFont(), 100, 100, text, int(rng() % 3) - 1, int(rng() % 3) - 1, angle,
                   rng() % 2, ctx);
        QRectF b, ink;
        ASSERT_NO_THROW({
            b = r.render();
            ink = r.inkBounds();
        }) << text.toStdString();
        // Adding the four edges gives one value that is finite only if all four are.
        ASSERT_TRUE(std::isfinite(b.left() + b.right() + b.top() + b.bottom()))
            << text.toStdString();
        ASSERT_TRUE(std::isfinite(ink.left() + ink.right() + ink.top() + ink.bottom()))
            << text.toStdString();
    }
}

} // namespace
