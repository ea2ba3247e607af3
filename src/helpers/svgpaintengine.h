// The program's own SVG writer: a paint device whose engine turns painter
// operations into an element tree and writes it out when painting ends.
// Compared with Qt's generator it keeps clipping exactly (clip paths are
// shared definitions), writes text as outlines unless asked otherwise,
// writes a path drawn again under another translation (a plot's markers)
// as one short <use> of the first, and groups drawing by clip, style and
// transform so that a style is written once for a run of drawing.
//
// The device reports a resolution of dpi / scale to painters and writes
// every coordinate multiplied by scale, so that SVG user units are pixels
// at dpi while drawing happens at a finer resolution.
#pragma once

#include <QBrush>
#include <QByteArray>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <QTransform>

#include <memory>

class QIODevice;
class SVGPaintEngine;

// v rounded to prec + 2 decimals, then cut (not rounded) to prec decimals,
// without trailing zeros or point; "-0" is written "0". Non-finite values
// are written "0".
QByteArray fltStr(double v, int prec = 2);
// Text made safe for an XML attribute value or element content: markup
// characters become entities, tabs and line ends character references so
// that readers keep them; characters XML cannot hold (controls other
// than tab and line ends, unpaired surrogates, U+FFFE, U+FFFF) become
// U+FFFD. UTF-8.
QByteArray escapeXML(const QString& text);
// SVG path data for path, each coordinate multiplied by scale, written as
// relative moves, lines and cubic curves. Steps are taken between the
// written (quantised) positions, so long paths do not drift.
QByteArray createPath(const QPainterPath& path, double scale);

class SVGPaintDevice : public QPaintDevice {
public:
    // out must be open for writing and outlive the painting; width and
    // height in inches.
    SVGPaintDevice(QIODevice* out, double widthIn, double heightIn, bool writeTextAsText = false,
                   double dpi = 90, double scale = 0.1);
    ~SVGPaintDevice() override;
    SVGPaintDevice(const SVGPaintDevice&) = delete;
    SVGPaintDevice& operator=(const SVGPaintDevice&) = delete;

    QPaintEngine* paintEngine() const override;

    QIODevice* output() const { return out_; }
    double widthInches() const { return widthIn_; }
    double heightInches() const { return heightIn_; }
    double scale() const { return scale_; }
    // The resolution painters see: dpi / scale.
    double sdpi() const { return dpi_ / scale_; }

protected:
    // For variants with their own engine (which the device then owns).
    SVGPaintDevice(QIODevice* out, double widthIn, double heightIn, double dpi, double scale,
                   std::unique_ptr<SVGPaintEngine> engine);
    int metric(PaintDeviceMetric metric) const override;

private:
    QIODevice* out_;
    double widthIn_, heightIn_, dpi_, scale_;
    std::unique_ptr<SVGPaintEngine> engine_;
};

class SVGPaintEngine : public QPaintEngine {
public:
    explicit SVGPaintEngine(bool writeTextAsText = false);
    ~SVGPaintEngine() override;

    bool begin(QPaintDevice* pdev) override;
    // Writes the document; false when the output fails.
    bool end() override;
    Type type() const override { return Type(User + 11); }

    void updateState(const QPaintEngineState& state) override;
    void drawPath(const QPainterPath& path) override;
    void drawLines(const QLineF* lines, int lineCount) override;
    void drawPolygon(const QPointF* points, int pointCount, PolygonDrawMode mode) override;
    void drawEllipse(const QRectF& rect) override;
    void drawPoints(const QPointF* points, int pointCount) override;
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override;
    void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& s) override;
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                   Qt::ImageConversionFlags flags = Qt::AutoColor) override;
    void drawTextItem(const QPointF& p, const QTextItem& textItem) override;

    // Present so that the overloads taking integers stay visible.
    using QPaintEngine::drawEllipse;
    using QPaintEngine::drawLines;
    using QPaintEngine::drawPoints;
    using QPaintEngine::drawPolygon;

    struct Element;

protected:
    // Variants (such as a self-test dump) change how images and text are
    // written; both add to the element where drawing goes.
    // Image data as written after "data:image/<format>;base64,".
    virtual QByteArray imageFormat() const { return QByteArrayLiteral("png"); }
    virtual QByteArray encodeImage(const QImage& image) const;
    virtual void writeText(const QPointF& p, const QTextItem& textItem);

    // The element drawing goes into, creating the groups of the current
    // state on first use.
    Element* current();
    Element* addChild(Element* parent, const char* type, QByteArray attrs,
                      QByteArray text = QByteArray());
    double scale() const { return scale_; }
    const QPen& pen() const { return pen_; }
    const QBrush& brush() const { return brush_; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    double scale_ = 0.1;
    QPen pen_;
    QBrush brush_;
    bool textAsText_;
};
