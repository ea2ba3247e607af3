// The self-test dump: the SVG writer at scale 1 with text written as text
// elements that carry position, size and colour, and images as PPM. A dump
// then changes when what is drawn changes, not when a font's outlines or an
// image compressor's output do, so dumps of a page can be compared over
// time.
#pragma once

#include "helpers/svgpaintengine.h"

class SelfTestPaintEngine : public SVGPaintEngine {
public:
    SelfTestPaintEngine() : SVGPaintEngine(true) {}

protected:
    QByteArray imageFormat() const override { return QByteArrayLiteral("ppm"); }
    QByteArray encodeImage(const QImage& image) const override;
    void writeText(const QPointF& p, const QTextItem& textItem) override;
};

class SelfTestPaintDevice : public SVGPaintDevice {
public:
    // out must be open for writing; width and height in inches, dpi the
    // resolution painters see and user units are written at.
    SelfTestPaintDevice(QIODevice* out, double widthIn, double heightIn, double dpi = 90);
};

// text as ASCII: markup characters as entities, everything else outside
// printable ASCII as a character reference (U+FFFD for what XML cannot hold)
QByteArray asciiXML(const QString& text);
