// The SVG paint device: page size and user units, numbers, styles grouped
// once per run of drawing, shared clip paths, repeated paths written once,
// text and names from documents always giving well-formed XML.
#include "helpers/recordingdevice.h"
#include "helpers/svgpaintengine.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// A parsed XML element tree; parent pointers are left null by parse and filled by linkParents only
// once the tree is complete, because adding children moves nodes within the vectors.
struct Node {
    QString name;
    QXmlStreamAttributes attrs;
    QString text;
    std::vector<Node> children;
    Node* parent = nullptr;

    // An absent attribute reads as an empty string.
    QString attr(const char* n) const { return attrs.value(QLatin1String(n)).toString(); }
    // Every node below this one (depth first) whose name is n.
    void findAll(const QString& n, std::vector<const Node*>& out) const {
        for (const Node& c : children) {
            if (c.name == n) out.push_back(&c);
            c.findAll(n, out);
        }
    }
    std::vector<const Node*> all(const char* n) const {
        std::vector<const Node*> out;
        findAll(QLatin1String(n), out);
        return out;
    }
};

// Parses XML; fails the test (and returns an empty node) when it is not
// well formed.
Node parse(const QByteArray& xml) {
    // The stack holds the elements still open. A pointer to children.back() stays valid while that
    // element is open, because its parent gains no further children until it is closed.
    QXmlStreamReader r(xml);
    Node doc;
    std::vector<Node*> stack{&doc};
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            Node n;
            n.name = r.name().toString();
            n.attrs = r.attributes();
            // A copy is stored in the parent, and the stack then points at the stored copy, not at
            // the local.
            stack.back()->children.push_back(n);
            stack.push_back(&stack.back()->children.back());
            break;
        }
        case QXmlStreamReader::EndElement:
            stack.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Whitespace-only runs are dropped so indentation does not become text; other runs of
            // one element are concatenated.
            if (!r.isWhitespace()) stack.back()->text += r.text();
            break;
        default:
            break;
        }
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString() << " at " << r.lineNumber();
    // On error an empty node is returned, so the checks that follow fail instead of reading a
    // partial tree.
    return r.hasError() ? Node() : doc;
}

using DrawFn = std::function<void(QPainter&)>;

// Defaults to a 2 x 1 inch page at 96 dpi with scale 0.1, so painter coordinates come out a tenth
// as large: a line of length 100 is written as 10.
QByteArray render(const DrawFn& draw, bool textAsText = false, double widthIn = 2,
                  double heightIn = 1, double dpi = 96, double scale = 0.1) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    SVGPaintDevice dev(&buf, widthIn, heightIn, textAsText, dpi, scale);
    QPainter p;
    EXPECT_TRUE(p.begin(&dev));
    draw(p);
    EXPECT_TRUE(p.end());
    return bytes;
}

// The stroke and fill attributes in force for a node: the nearest group
// (or the node itself) naming them.
QString inherited(const Node* n, const char* name) {
    // Walks up the parent chain, so it needs linkParents; an empty result means no element on the
    // way names the attribute.
    for (; n; n = n->parent)
        if (n->attrs.hasAttribute(QLatin1String(name))) return n->attr(name);
    return {};
}

// Recursion sets each child's parent to the stored node, whose address is fixed once parsing is
// over.
void linkParents(Node& n) {
    for (Node& c : n.children) {
        c.parent = &n;
        linkParents(c);
    }
}

Node parseLinked(const QByteArray& xml) {
    Node n = parse(xml);
    linkParents(n);
    return n;
}

TEST(SvgNumbers, FormattingCutsAfterRounding) {
    struct Case {
        double v;
        int prec;
        const char* want;
    };
    // The expected strings drop trailing zeros and a trailing point, write -0.004 as "0" with no
    // minus sign, write NaN as "0", and write 1e20 in full, without an exponent.
    const Case cases[] = {
        {12.3456, 2, "12.34"},  {10.0, 2, "10"},   {-0.004, 2, "0"},
        {0.29, 2, "0.29"},      {-3.5, 2, "-3.5"}, {1.99999, 2, "2"},
        {0.12345, 4, "0.1234"}, {-0.7, 4, "-0.7"}, {1e20, 2, "100000000000000000000"},
        {std::nan(""), 2, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fltStr(c.v, c.prec), QByteArray(c.want)) << c.v;
}

// Sums the relative steps of path data: the end point it reaches.
QPointF pathEnd(const QByteArray& d) {
    // Adds up the last number pair of each relative m, l and c command, which is the segment's
    // end; the control points of c are skipped.
    static const QRegularExpression cmd(QStringLiteral("([mlc])([-0-9.,]+)"));
    QPointF pos;
    for (auto it = cmd.globalMatch(QString::fromLatin1(d)); it.hasNext();) {
        const auto m = it.next();
        const QStringList v = m.captured(2).split(QLatin1Char(','));
        const int last = v.size() - 2;
        pos += QPointF(v[last].toDouble(), v[last + 1].toDouble());
    }
    return pos;
}

TEST(SvgNumbers, PathDataIsRelativeAndDoesNotDrift) {
    QPainterPath p;
    p.moveTo(10, 20);
    p.lineTo(30, 20);
    p.cubicTo(40, 30, 50, 30, 60, 20);
    // At scale 0.1, (10, 20) gives m1,2 and the line of 20 gives l2,0. The cubic's points are
    // relative to (30, 20): (40, 30) gives 1,1, (50, 30) gives 2,1 and (60, 20) gives 3,0.
    EXPECT_EQ(createPath(p, 0.1), QByteArray("m1,2l2,0c1,1,2,1,3,0"));
    // many steps that each fall between two hundredths still end where the
    // path ends
    QPainterPath stairs;
    stairs.moveTo(0, 0);
    // Each step is 0.0479 by -0.0333; if each were rounded on its own to two places, 5000 steps of
    // 0.05 would end at 250, not 239.5, so the end must come within 0.006 of the exact sum.
    for (int i = 1; i <= 5000; ++i)
        stairs.lineTo(i * 0.0479, i * -0.0333);
    const QPointF end = pathEnd(createPath(stairs, 1));
    EXPECT_NEAR(end.x(), 5000 * 0.0479, 0.006);
    EXPECT_NEAR(end.y(), 5000 * -0.0333, 0.006);
}

TEST(SvgDevice, SizeAndUserUnits) {
    struct Case {
        double w, h, dpi, scale;
        const char* width;
        const char* height;
        int devWidth, devDpi;
    };
    const Case cases[] = {
        {4, 3, 96, 0.1, "384px", "288px", 3840, 960},
        {10 / 2.54, 1, 96, 0.1, "377.95px", "96px", 3779, 960},
        {2, 1, 90, 1, "180px", "90px", 180, 90},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        SVGPaintDevice dev(&buf, c.w, c.h, false, c.dpi, c.scale);
        EXPECT_EQ(dev.width(), c.devWidth);
        EXPECT_EQ(dev.logicalDpiY(), c.devDpi);
        EXPECT_EQ(dev.physicalDpiX(), c.devDpi);
        {
            QPainter p(&dev);
            // An inch in device units is dpi / scale, 960 at 96 dpi and scale 0.1, and it must be
            // written as dpi user units.
            p.drawLine(QLineF(0, 0, c.dpi / c.scale, 0)); // one inch
        }
        const Node doc = parseLinked(bytes);
        ASSERT_EQ(doc.children.size(), 1u);
        const Node& svg = doc.children[0];
        EXPECT_EQ(svg.name, "svg");
        EXPECT_EQ(svg.attr("width"), c.width);
        EXPECT_EQ(svg.attr("height"), c.height);
        EXPECT_EQ(svg.all("desc").at(0)->text, "Orlix output document");
        // an inch is dpi user units long
        const auto paths = svg.all("path");
        ASSERT_EQ(paths.size(), 1u);
        // The path starts with an absolute move; the rest is relative.
        EXPECT_EQ(paths[0]->attr("d"), QStringLiteral("M0,0l%1,0").arg(c.dpi));
    }
}

TEST(SvgStyles, PenAndBrushAttributes) {
    struct Case {
        const char* name;
        QPen pen;
        QBrush brush;
        std::vector<std::pair<const char*, const char*>> want; // "" = absent
    };
    QPen dashed(Qt::red, 2, Qt::DashLine, Qt::FlatCap, Qt::RoundJoin);
    QPen cosmetic(QColor(0, 0, 0), 0);
    QPen translucent(QColor(0, 0, 255, 128), 5);
    translucent.setJoinStyle(Qt::MiterJoin);
    // A zero-width pen is written as width 1 with no dashes. The dashed pen of width 2 has dashes
    // of 4 and 2 widths, 8 and 4, scaled by 0.1 to 0.8 and 0.4. Alpha 128 / 255 is written 0.502,
    // and 51 / 255 as 0.2; an opaque fill has no fill-opacity. When the cap is left at its default
    // it is written square.
    const Case cases[] = {
        {"zero width",
         cosmetic,
         Qt::NoBrush,
         {{"stroke-width", "1"},
          {"stroke", "#000000"},
          {"fill", "none"},
          {"stroke-dasharray", ""}}},
        {"dashed",
         dashed,
         QColor(1, 2, 3),
         {{"stroke", "#ff0000"},
          {"stroke-width", "0.2"},
          {"stroke-dasharray", "0.8,0.4"},
          {"stroke-linecap", "butt"},
          {"stroke-linejoin", "round"},
          {"fill", "#010203"},
          {"fill-opacity", ""}}},
        {"translucent",
         translucent,
         QColor(0, 255, 0, 51),
         {{"stroke-opacity", "0.502"},
          {"stroke-linejoin", "miter"},
          {"stroke-linecap", "square"},
          {"fill-opacity", "0.2"},
          {"stroke-width", "0.5"}}},
        {"no pen", Qt::NoPen, QColor(9, 9, 9), {{"stroke", "none"}, {"stroke-width", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Node doc = parseLinked(render([&](QPainter& p) {
            p.setPen(c.pen);
            p.setBrush(c.brush);
            p.drawEllipse(QRectF(10, 10, 100, 50));
        }));
        const auto ellipses = doc.all("ellipse");
        ASSERT_EQ(ellipses.size(), 1u);
        const Node* e = ellipses[0];
        // The rectangle (10, 10, 100, 50) has its centre at (60, 35) and a half height of 25,
        // giving cx 6 and ry 2.5 at scale 0.1.
        EXPECT_EQ(e->attr("cx"), "6");
        EXPECT_EQ(e->attr("ry"), "2.5");
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(inherited(e, name), QLatin1String(value)) << name;
    }
}

TEST(SvgStyles, GroupsFollowStateChangesOnly) {
    const Node doc = parseLinked(render([](QPainter& p) {
        p.setPen(QPen(Qt::blue, 3));
        p.drawLine(QLineF(0, 0, 10, 10));
        p.drawLine(QLineF(0, 10, 10, 0));
        p.drawPolyline(QPolygonF({{0, 0}, {5, 5}, {10, 0}}));
        p.setPen(QPen(Qt::green, 3));
        p.drawLine(QLineF(0, 0, 10, 10));
        p.setPen(QPen(Qt::blue, 3)); // back again: a new group after the green one
        p.drawLine(QLineF(0, 0, 10, 10));
    }));
    std::vector<const Node*> styled;
    // Only groups naming a stroke width count as style groups; any other group is not counted.
    for (const Node* g : doc.all("g"))
        if (g->attrs.hasAttribute("stroke-width")) styled.push_back(g);
    ASSERT_EQ(styled.size(), 3u);
    EXPECT_EQ(styled[0]->children.size(), 3u); // two lines and the polyline
    EXPECT_EQ(styled[0]->attr("stroke"), "#0000ff");
    EXPECT_EQ(styled[1]->attr("stroke"), "#00ff00");
    EXPECT_EQ(styled[2]->attr("stroke"), "#0000ff");
    EXPECT_EQ(styled[0]->children[2].name, "polyline");
    // The polyline's points are written as absolute coordinates at scale 0.1, unlike path data,
    // and it carries fill none of its own.
    EXPECT_EQ(styled[0]->children[2].attr("points"), "0,0 0.5,0.5 1,0");
    EXPECT_EQ(styled[0]->children[2].attr("fill"), "none");
    // no empty groups are left
    for (const Node* g : doc.all("g"))
        EXPECT_FALSE(g->children.empty());
}

TEST(SvgClip, EqualClipsShareOneDefinition) {
    const Node doc = parseLinked(render([](QPainter& p) {
        p.setClipRect(QRectF(10, 10, 100, 100));
        p.drawLine(QLineF(0, 0, 200, 200));
        p.setClipRect(QRectF(50, 50, 10, 10));
        p.drawLine(QLineF(0, 0, 200, 200));
        p.setClipRect(QRectF(10, 10, 100, 100)); // the first one again
        p.drawLine(QLineF(0, 200, 200, 0));
        // the same clip set under a translation is the same device area
        p.translate(5, 5);
        // translate(5, 5) plus a clip at (5, 5) covers device (10, 10, 100, 100), the same area as
        // the first clip.
        p.setClipRect(QRectF(5, 5, 100, 100));
        p.drawLine(QLineF(0, 0, 20, 20));
        p.setClipping(false);
        p.drawLine(QLineF(1, 1, 2, 2));
    }));
    const auto clips = doc.all("clipPath");
    // Two distinct device areas give two definitions, with ids numbered in order of first use.
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->attr("id"), "c0");
    EXPECT_EQ(clips[1]->attr("id"), "c1");
    ASSERT_EQ(clips[0]->children.size(), 1u);
    // (10, 10, 100, 100) at scale 0.1 is a move to 1,1 followed by four relative sides of 10.
    EXPECT_EQ(clips[0]->children[0].attr("d"), "m1,1l10,0l0,10l-10,0l0,-10");
    QStringList used;
    for (const Node* path : doc.all("path")) {
        // Paths inside a clip definition are skipped; for each drawn line the clip in force is
        // found through its enclosing groups, and the line after clipping was switched off has
        // none.
        if (path->parent->name == "clipPath") continue;
        used << inherited(path, "clip-path");
    }
    EXPECT_EQ(used, (QStringList{"url(#c0)", "url(#c1)", "url(#c0)", "url(#c0)", ""}));
}

TEST(SvgReuse, MarkersAreWrittenOnceAndUsed) {
    QPainterPath marker;
    marker.addEllipse(QPointF(0, 0), 20, 20);
    const int n = 2000;
    std::vector<double> xs, ys;
    for (int i = 0; i < n; ++i) {
        // 2000 markers of radius 20 on a 100 by 20 grid, 15 and 30 device units apart.
        xs.push_back(10 + (i % 100) * 15.0);
        ys.push_back(10 + (i / 100) * 30.0);
    }
    const QByteArray bytes = render(
        [&](QPainter& p) {
            p.setPen(QPen(Qt::black, 0));
            p.setBrush(Qt::red);
            drawMarkerArrays(p, marker, SharedArray::fromVector(std::vector<double>(xs)),
                             SharedArray::fromVector(std::vector<double>(ys)));
        },
        false, 2, 1, 96, 0.1);
    const Node doc = parseLinked(bytes);
    const auto paths = doc.all("path");
    // The outline is written once, with id p0, and each marker after the first is a use of it,
    // 1999 in all.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0]->attr("id"), "p0");
    const auto uses = doc.all("use");
    ASSERT_EQ(uses.size(), std::size_t(n - 1));
    // Every 397th use is checked: its position must be the marker's point times the scale 0.1, and
    // its fill must come from an enclosing group.
    for (int i = 1; i < n; i += 397) {
        const Node* u = uses[std::size_t(i - 1)];
        EXPECT_EQ(u->attrs.value("http://www.w3.org/1999/xlink", "href"), "#p0");
        EXPECT_DOUBLE_EQ(u->attr("x").toDouble(), xs[std::size_t(i)] * 0.1);
        EXPECT_DOUBLE_EQ(u->attr("y").toDouble(), ys[std::size_t(i)] * 0.1);
        EXPECT_EQ(inherited(u, "fill"), "#ff0000");
    }
    // a use costs a few dozen bytes
    EXPECT_LT(bytes.size(), n * 50);
}

TEST(SvgReuse, CoincidingMarkersAreDrawnOncePerHalfUserUnit) {
    QPainterPath marker;
    marker.addRect(-5, -5, 10, 10);
    // 20000 markers over 10 x 10 device pixels: one user unit at scale 0.1
    std::vector<double> xs, ys;
    for (int i = 0; i < 20000; ++i) {
        // x steps 0.1 over 10 device units and y steps 0.05 over 200 rows, also 10 units, so all
        // 20000 markers fall within one user unit square; half-unit cells split each axis into two
        // or three, giving 4 to 9 drawn.
        xs.push_back(100 + (i % 100) * 0.1);
        ys.push_back(100 + (i / 100) * 0.05);
    }
    // Passed as the clip rectangle argument; every marker lies inside it.
    const QRectF clip(0, 0, 1000, 1000);
    const Node doc = parseLinked(render([&](QPainter& p) {
        drawMarkerArrays(p, marker, SharedArray::fromVector(std::vector<double>(xs)),
                         SharedArray::fromVector(std::vector<double>(ys)), SharedArray(), &clip);
    }));
    const std::size_t drawn = doc.all("path").size() + doc.all("use").size();
    EXPECT_GE(drawn, 4u);
    EXPECT_LE(drawn, 9u);
}

TEST(SvgText, HostileTextGivesWellFormedXml) {
    // tabs and line ends kept through attribute value normalisation
    EXPECT_EQ(escapeXML(QStringLiteral("a\tb\n\"&'")), QByteArray("a&#9;b&#10;&quot;&amp;&apos;"));

    // Strings holding quotes and markup, the CDATA end and comment sequences, NUL and other
    // control characters with U+FFFE, lone surrogates before a proper pair, and leading and
    // doubled spaces.
    const QString hostile[] = {
        QStringLiteral("a \"quoted\" & 'single' <tag>"),
        QStringLiteral("]]> <!-- --> &amp;"),
        QString(QChar(0)) + QChar(1) + QChar(0x1b) + QStringLiteral("x\r\n") + QChar(0xfffe),
        QString(QChar(0xd800)) + QStringLiteral("lone") + QChar(0xdc00) + QChar(0xdfff) +
            QChar(0xd83d) + QChar(0xde00), // two lone surrogates, then a proper pair
        QStringLiteral("  two  blanks "),
    };
    for (const QString& s : hostile) {
        SCOPED_TRACE(s.toStdString());
        // The expected text replaces each character XML cannot hold (controls other than tab, LF
        // and CR, unpaired surrogates and U+FFFE) with U+FFFD, while a valid surrogate pair is
        // skipped over whole.
        QString expect = s;
        for (int i = 0; i < expect.size(); ++i) {
            const ushort c = expect[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < expect.size() &&
                QChar::isLowSurrogate(expect[i + 1].unicode())) {
                ++i;
                continue;
            }
            if ((c < 0x20 && c != 9 && c != 10 && c != 13) || QChar::isSurrogate(c) || c == 0xfffe)
                expect[i] = QChar(0xfffd);
        }
        for (bool asText : {true, false}) {
            // A family name with quotes and markup characters; the expected font-family shows the
            // bracketed foundry part dropped and the rest kept, escaped.
            QFont font(QStringLiteral("Sans \"<&'> [foundry]"));
            // 100 pixels at scale 0.1 gives a font-size of 10.
            font.setPixelSize(100);
            const Node doc = parseLinked(render(
                [&](QPainter& p) {
                    p.setFont(font);
                    // (10, 20, 30) is #0a141e, and alpha 128 gives 0.502.
                    p.setPen(QColor(10, 20, 30, 128));
                    p.drawText(QPointF(20, 500), s);
                },
                asText));
            if (!asText) {
                // outlines only: a path filled with the pen colour
                for (const Node* path : doc.all("path")) {
                    // When text is drawn as outlines, each glyph path is filled with the pen
                    // colour and opacity.
                    EXPECT_EQ(path->attr("fill"), "#0a141e");
                    EXPECT_EQ(path->attr("fill-opacity"), "0.502");
                }
                continue;
            }
            // text needing fallback fonts comes in several pieces
            const auto texts = doc.all("text");
            ASSERT_FALSE(texts.empty());
            QString got;
            for (const Node* t : texts) {
                got += t->text;
                EXPECT_EQ(t->parent->attr("font-family"), "Sans \"<&'>");
                EXPECT_EQ(t->parent->attr("font-size"), "10");
                EXPECT_EQ(t->parent->attr("fill"), "#0a141e");
            }
            // (20, 500) at scale 0.1.
            EXPECT_EQ(texts[0]->attr("x"), "2");
            EXPECT_EQ(texts[0]->attr("y"), "50");
            // xml:space is expected exactly when the text starts with a space, which among these
            // strings is only the last.
            EXPECT_EQ(texts[0]->attrs.hasAttribute("http://www.w3.org/XML/1998/namespace", "space"),
                      s.startsWith(' '));
            EXPECT_EQ(got, expect);
        }
    }
}

TEST(SvgImages, EmbeddedAsPngOfTheSourcePart) {
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    // The right half becomes red, so embedding only the source part can be checked.
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x)
            img.setPixel(x, y, qRgb(255, 0, 0));
    const Node doc = parseLinked(render([&](QPainter& p) {
        p.drawImage(QRectF(100, 200, 400, 200), img);
        p.drawImage(QRectF(0, 0, 50, 50), img, QRectF(20, 0, 20, 20)); // red half only
    }));
    const auto images = doc.all("image");
    ASSERT_EQ(images.size(), 2u);
    // 100 x 0.1 = 10 and 400 x 0.1 = 40; the aspect ratio is not preserved because the 40 x 20
    // image is stretched into 40 x 20 user units freely.
    EXPECT_EQ(images[0]->attr("x"), "10");
    EXPECT_EQ(images[0]->attr("width"), "40");
    EXPECT_EQ(images[0]->attr("preserveAspectRatio"), "none");
    const QString prefix = QStringLiteral("data:image/png;base64,");
    // The second image must decode to just the 20x20 red part cut from the source, not to the
    // whole image.
    const QImage sizes[] = {img, img.copy(20, 0, 20, 20)};
    for (int i = 0; i < 2; ++i) {
        const QString href =
            images[std::size_t(i)]->attrs.value("http://www.w3.org/1999/xlink", "href").toString();
        ASSERT_TRUE(href.startsWith(prefix));
        const QImage back =
            QImage::fromData(QByteArray::fromBase64(href.mid(prefix.size()).toLatin1()), "PNG");
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), sizes[i]);
    }
}

TEST(SvgImages, TiledPixmapIsOneImage) {
    QPixmap tile(4, 4);
    tile.fill(Qt::green);
    const Node doc = parseLinked(
        render([&](QPainter& p) { p.drawTiledPixmap(QRectF(0, 0, 4000, 2000), tile); }));
    const auto images = doc.all("image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->attr("width"), "400");
    EXPECT_EQ(images[0]->attr("height"), "200");
}

TEST(SvgDevice, FailedOutputIsReported) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    // The buffer is opened read-only, so the device cannot write and begin must fail.
    buf.open(QIODevice::ReadOnly);
    SVGPaintDevice dev(&buf, 1, 1);
    QPainter p;
    EXPECT_FALSE(p.begin(&dev));
}

} // namespace
