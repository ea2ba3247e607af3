// A paint device whose painter writes a Windows Enhanced Metafile: every
// state change and drawing call becomes metafile records (text as filled
// outlines). Coordinates and pen widths are kept at a hundredth of a device
// pixel, so the metafile's density is the device resolution times 100.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTransform>

#include <memory>
#include <vector>

class EmfWriter;
class QIODevice;

class EMFPaintEngine : public QPaintEngine {
public:
    EMFPaintEngine(double widthIn, double heightIn, double dpi);
    ~EMFPaintEngine() override;

    bool begin(QPaintDevice* device) override;
    bool end() override;
    Type type() const override { return QPaintEngine::PostScript; }
    void updateState(const QPaintEngineState& state) override;

    void drawPath(const QPainterPath& path) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawLines(const QLine* lines, int count) override;
    void drawEllipse(const QRectF& rect) override;
    void drawEllipse(const QRect& rect) override;
    void drawPoints(const QPointF* points, int count) override;
    void drawPoints(const QPoint* points, int count) override;
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override;
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                   Qt::ImageConversionFlags flags = Qt::AutoColor) override;
    void drawTextItem(const QPointF& p, const QTextItem& textItem) override;

    // The metafile drawn so far. False when it cannot be written: nothing
    // was drawn yet, it grew too large, or the output failed.
    bool write(QIODevice& out) const;
    bool saveFile(const QString& filename) const;
    // True when drawing stopped because the metafile outgrew its limit.
    bool tooLarge() const;

private:
    void updatePen(const QPen& pen);
    void updateBrush(const QBrush& brush);
    void updateTransform(const QTransform& t);
    void updateClip(const QPainterPath& path, Qt::ClipOperation op);
    void clipToPage();
    void restoreClip();
    void selectClip(const QPainterPath& path, const QTransform& under, Qt::ClipOperation op);
    void buildPath(const QPainterPath& path);
    void imageOut(const QRectF& r, const QImage& image, const QRectF& sr);

    double widthIn_, heightIn_, dpi_;
    std::unique_ptr<EmfWriter> emf_;
    std::uint32_t pen_ = 0, brush_ = 0;
    QRgb pencolor_ = 0;
    QTransform transform_; // the painter's, as the metafile has it
    // the clip steps since the last replacing one, each with the transform
    // it was given under, so that switching clipping back on restores it
    struct ClipStep {
        QPainterPath path;
        QTransform transform;
        Qt::ClipOperation op;
    };
    std::vector<ClipStep> clips_;
    bool clipped_ = false;
};

class EMFPaintDevice : public QPaintDevice {
public:
    // A page of widthIn x heightIn inches at dpi device pixels per inch.
    EMFPaintDevice(double widthIn, double heightIn, double dpi = 75);
    ~EMFPaintDevice() override;
    EMFPaintDevice(const EMFPaintDevice&) = delete;
    EMFPaintDevice& operator=(const EMFPaintDevice&) = delete;

    QPaintEngine* paintEngine() const override;
    EMFPaintEngine* engine() const { return engine_.get(); }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    double widthIn_, heightIn_, dpi_;
    std::unique_ptr<EMFPaintEngine> engine_;
};
