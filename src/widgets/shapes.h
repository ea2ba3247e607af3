// Lines and arrows, boxes (rectangles, ellipses, raster images and SVG
// pictures) and polygons placed by fractions of their container or by axis
// coordinates; each widget draws one copy per position.
#pragma once

#include "widgets/handles.h"
#include "widgets/plotters.h"

#include <QDateTime>
#include <QImage>

#include <memory>

class PainterRoot;
class QIODevice;
class QSvgRenderer;

class Line : public FreePlotter {
public:
    explicit Line(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // Writes the ends of a dragged line back (plotter coordinates).
    void updateControlItem(const ControlLine& item, const QPointF& p1, const QPointF& p2);

    // One line of the widget: start, length in pixels and angle in degrees
    // (clockwise), or none to draw when a list is missing or empty.
    struct Segment {
        int index;
        double x, y, length, angle;
    };
    std::vector<Segment> segments(const QRectF& bounds);
};

// The base of the box shapes: a box of a fraction of the container's size
// centred on each position, turned by its rotation.
class BoxShape : public FreePlotter {
public:
    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    void updateControlItem(const ControlResizableBox& item, const QPointF& centre,
                           const QSizeF& size, double angle);

protected:
    BoxShape(const WidgetType& type, Widget* parent, const QString& name);
    static void addSettings(Settings& s);
    // Called once before the shapes are drawn.
    virtual void prepare(PaintHelper& helper) { (void)helper; }
    // Draws one shape into rect, which is centred on the painter's origin.
    virtual void drawShape(PainterRoot& painter, const QRectF& rect, PaintHelper& helper) = 0;
};

class Rectangle : public BoxShape {
public:
    explicit Rectangle(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

protected:
    void drawShape(PainterRoot& painter, const QRectF& rect, PaintHelper& helper) override;
};

class Ellipse : public BoxShape {
public:
    explicit Ellipse(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

protected:
    void drawShape(PainterRoot& painter, const QRectF& rect, PaintHelper& helper) override;
};

// Limits on a picture named by a document: a file or embedded text larger
// than this, or an image declaring more pixels or a longer side, is refused
// before anything is decoded.
namespace picturelimits {
constexpr qint64 MaxFileBytes = 256LL << 20;
constexpr qint64 MaxPixels = 50LL * 1000 * 1000;
constexpr int MaxSide = 32768;
} // namespace picturelimits

// Reads an image from the device within the limits above; a null image and
// the reason when it cannot.
QImage readImageLimited(QIODevice& device, QString* error = nullptr);
// Why an SVG picture may not be loaded (an image inside it too large, or a
// reference to another file), or empty when it may.
QString svgPictureProblem(const QByteArray& bytes);

// A picture loaded from a file or from embedded base64 text, kept until the
// file (its name, size or modification time) or the text changes.
class PictureFileShape : public BoxShape {
public:
    ~PictureFileShape() override;
    // Reads the named file into the embedded-data setting (one operation).
    void embed();

protected:
    PictureFileShape(const WidgetType& type, Widget* parent, const QString& name,
                     const char* datasetting, const char* icon, const char* embedopdescr);
    static void addPictureSettings(Settings& s, const char* filenamekind, const char* datasetting,
                                   const char* datadescr);
    void prepare(PaintHelper& helper) override;
    void drawShape(PainterRoot& painter, const QRectF& rect, PaintHelper& helper) override;
    // Decodes bytes; false and a reason when they hold no usable picture.
    virtual bool decode(const QByteArray& bytes, QString& error) = 0;
    virtual void forget() = 0;
    // The picture's natural size, or an empty size when there is none.
    virtual QSizeF pictureSize() const = 0;
    virtual void paintPicture(PainterRoot& painter, const QRectF& target) = 0;

private:
    void drawPlaceholder(PainterRoot& painter, const QRectF& rect);

    const char* datasetting_;
    const char* icon_;
    const char* embedop_;
    QString cachedName_;
    QDateTime cachedTime_;
    qint64 cachedSize_ = -1;
    QString cachedText_;
    QString loggedFailure_;
    std::unique_ptr<QSvgRenderer> placeholder_;
};

class ImageFile : public PictureFileShape {
public:
    explicit ImageFile(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    const QImage& image() const { return image_; }

protected:
    bool decode(const QByteArray& bytes, QString& error) override;
    void forget() override { image_ = QImage(); }
    QSizeF pictureSize() const override;
    void paintPicture(PainterRoot& painter, const QRectF& target) override;

private:
    QImage image_;
};

class SVGFile : public PictureFileShape {
public:
    explicit SVGFile(Widget* parent, const QString& name = QString());
    ~SVGFile() override;
    static const WidgetType& staticType();

protected:
    bool decode(const QByteArray& bytes, QString& error) override;
    void forget() override;
    QSizeF pictureSize() const override;
    void paintPicture(PainterRoot& painter, const QRectF& target) override;

private:
    std::unique_ptr<QSvgRenderer> renderer_;
};

class Polygon : public FreePlotter {
public:
    explicit Polygon(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
};
