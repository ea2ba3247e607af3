/*
 * Implements the self-test variant of the SVG engine. Text is written as a text element carrying
 * position, point size and pen colour, in ASCII-only markup. Images are written as PPM bytes. The
 * device constructor hands a SelfTestPaintEngine to the SVG device at scale 1, so coordinates come
 * out in plain user units.
 */
#include "helpers/selftestpaintengine.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTextItem>

QByteArray asciiXML(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    const QVector<uint> points = text.toUcs4(); // unpaired surrogates come out as U+FFFD
    for (uint c : points) {
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\'':
            out += "&apos;";
            continue;
        default:
            break;
        }
        // Markup characters were already turned into entities above, so what reaches here and is
        // printable ASCII can go out as it is.
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
            continue;
        }
        // These are the characters XML 1.0 allows. For example, a tab becomes "&#9;" and é (233)
        // becomes "&#233;", while a C0 control such as 1 becomes "&#65533;".
        const bool allowed = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c < 0xd800) ||
                             (c >= 0xe000 && c < 0xfffe) || (c >= 0x10000 && c <= 0x10ffff);
        out += "&#" + QByteArray::number(allowed ? c : 0xfffd) + ';';
    }
    return out;
}

QByteArray SelfTestPaintEngine::encodeImage(const QImage& image) const {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // PPM is uncompressed, so the bytes depend only on the pixels and not on an encoder's choices.
    QImageWriter writer(&buf, "ppm");
    writer.write(image);
    return bytes;
}

void SelfTestPaintEngine::writeText(const QPointF& p, const QTextItem& textItem) {
    const QString text = textItem.text();
    if (text.isEmpty()) return;
    const QFont font = textItem.font();
    int points = font.pointSize();
    // pointSize() is negative for pixel-sized fonts, so it is converted through the device's
    // logical DPI: 15 px at 90 dpi gives 15 × 72 / 90 = 12 pt.
    if (points < 0 && paintDevice()) // sized in pixels
        points = qRound(font.pixelSize() * 72.0 / paintDevice()->logicalDpiY());
    QByteArray a = "x=\"" + fltStr(p.x() * scale()) + "\" y=\"" + fltStr(p.y() * scale()) +
                   "\" font-size=\"" + QByteArray::number(points) + "pt\" fill=\"" +
                   pen().color().name().toLatin1() + '"';
    // Added under current(), so the text sits inside the transform, style and clip groups in
    // force.
    addChild(current(), "text", a, asciiXML(text));
}

SelfTestPaintDevice::SelfTestPaintDevice(QIODevice* out, double widthIn, double heightIn,
                                         double dpi)
    : SVGPaintDevice(out, widthIn, heightIn, dpi, 1, std::make_unique<SelfTestPaintEngine>()) {}
