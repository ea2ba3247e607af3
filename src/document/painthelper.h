// PaintHelper: the drawing context of one page at one size, resolution and
// zoom. Widgets draw into recordings it hands out, one per painter request,
// arranged in a tree that follows whose painter scope was open at the time;
// the finished helper is then only read: replayed onto any device (on any
// thread), asked which widget lies under a point, where each widget was
// drawn and which control items it made.
#pragma once

#include "helpers/linelabel.h"
#include "setting/setting.h"

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Colors;
class Document;
class PaintHelper;
class RecordPaintDevice;
class RectangleOverlapTester;
class Widget;

// A handle for interactive editing made by a widget while it draws; the
// plot window turns it into something the mouse can drag.
class ControlItem {
public:
    virtual ~ControlItem() = default;
};

// A box with handles for moving and resizing a widget (or only showing a
// page's size): its rectangle, the rectangle it may not leave, and whether
// it moves.
class ControlMarginBox : public ControlItem {
public:
    ControlMarginBox(Widget* widget, const QRectF& posn, const QRectF& maxposn,
                     bool ismovable = true)
        : widget(widget), posn(posn), maxposn(maxposn), ismovable(ismovable) {}
    Widget* widget;
    QRectF posn;
    QRectF maxposn;
    bool ismovable;
};

using ControlItems = std::vector<std::shared_ptr<ControlItem>>;

// A painter that knows the page it draws on: every conversion of a distance,
// font size or line width reads its scale from here.
class PainterRoot : public QPainter {
public:
    PainterRoot() = default;
    explicit PainterRoot(QPaintDevice* device) : QPainter(device) {}

    // Copies the page's facts from the helper.
    void updateMetaData(PaintHelper& helper);

    QColor docColor(const QString& name) const;
    // The theme colour name for automatic index `index` (theme entry
    // index + 1, wrapping round the theme).
    QString docColorAuto(int index) const;
    PaintScale paintScale() const { return PaintScale{pixperpt, maxdim}; }

    PaintHelper* helper = nullptr;
    Document* document = nullptr;
    Colors* colors = nullptr;
    double scaling = 1;
    double pixperpt = 1;
    double dpi = 100; // vertical
    QSizeF pagesize;
    double maxdim = 1;
    RectangleOverlapTester* textrects = nullptr;
};

// Drawn straight onto a real device (a printer, a style icon), without
// recording.
class DirectPainter : public PainterRoot {
public:
    using PainterRoot::PainterRoot;
};

// The painter on one recording of the helper.
class RecordPainter : public PainterRoot {
public:
    RecordPainter(Widget* widget, RecordPaintDevice* device);
    Widget* widget() const { return widget_; }

private:
    Widget* widget_;
};

// One painter request: the widget, its recording, its bounds and clip, its
// control items and the requests made while its painter scope was open.
struct DrawState {
    Widget* widget = nullptr;
    std::unique_ptr<RecordPaintDevice> record;
    std::unique_ptr<RecordPainter> painter; // until the drawing is finished
    QRectF bounds;                          // x1, y1 to x2, y2, graph coordinates
    std::optional<QRectF> clip;
    ControlItems cgis;
    std::vector<DrawState*> children;

    DrawState();
    ~DrawState();
};

// Opens a painter scope: while it lives, painters requested by other
// widgets nest under this one. Ends the painter when it closes.
class PainterScope {
public:
    explicit PainterScope(RecordPainter* painter);
    ~PainterScope();
    PainterScope(const PainterScope&) = delete;
    PainterScope& operator=(const PainterScope&) = delete;
    RecordPainter* operator->() const { return painter_; }
    RecordPainter& operator*() const { return *painter_; }
    RecordPainter* get() const { return painter_; }

private:
    RecordPainter* painter_;
};

class PaintHelper {
public:
    // pagesize in native pixels of the output (fractions allowed, each side
    // at least 1); dpi of graph coordinates.
    PaintHelper(Document* document, QSizeF pagesize, double scaling = 1,
                double devicepixelratio = 1, QPointF dpi = QPointF(100, 100));
    ~PaintHelper();
    PaintHelper(const PaintHelper&) = delete;
    PaintHelper& operator=(const PaintHelper&) = delete;

    // A painter recording for widget on `layer` (the first free layer from 0
    // when none is given); bounds and clip in graph coordinates. The helper
    // owns the painter; open a PainterScope on it around the drawing.
    RecordPainter* painter(Widget* widget, const QRectF& bounds,
                           const std::optional<QRectF>& clip = std::nullopt,
                           std::optional<int> layer = std::nullopt);

    // Ends every painter still open; drawing into this helper is over and
    // from now on it is only read.
    void finishDrawing();

    void setControlGraph(Widget* widget, ControlItems items);
    // Null when the widget drew nothing on this page.
    const ControlItems* getControlGraph(Widget* widget) const;

    // Replays every recording onto painter, in stacking order.
    void renderToPainter(QPainter& painter) const;

    // The widget that drew last at (x, y), logical pixels of the shown page.
    Widget* identifyWidgetAtPoint(double x, double y, bool antialias = true);
    // The last widget of that type tag (or a subtype) whose bounds hold the
    // point, graph coordinates.
    Widget* pointInWidgetBounds(double x, double y, const QString& widgettype) const;
    std::optional<QRectF> widgetBounds(Widget* widget) const;
    // (widget, bounds) of every state in tree order, or only those of the
    // type tag given.
    std::vector<std::pair<Widget*, QRectF>>
    widgetBoundsList(const QString& widgettype = QString()) const;

    int autoColorIndex(const std::pair<const Widget*, int>& key);
    QSize sizeAtDpi(double dpi) const;

    // the page's facts
    Document* document;
    QPointF dpi;
    double scaling;
    double devicepixelratio;
    double cgscale;
    double pixperpt;
    QSizeF rawpagesize;
    QSizeF pagesize;
    double maxdim() const { return std::max(pagesize.width(), pagesize.height()); }
    PaintScale paintScale() const { return PaintScale{pixperpt, maxdim()}; }

    // filled by the page before it draws, read by graphs and axes
    std::map<Widget*, std::vector<Widget*>> axisplottermap;
    std::map<Widget*, std::vector<Widget*>> plotteraxismap;

    int autoplottercount = 0;
    std::map<std::pair<const Widget*, int>, int> autoplottermap;

    std::unique_ptr<RectangleOverlapTester> textrects;

    const DrawState* rootstate() const { return rootstate_; }
    const DrawState* state(Widget* widget, int layer) const;

private:
    friend class PainterScope;
    template <class F> void walkStates(F f) const;

    std::map<std::pair<Widget*, int>, std::unique_ptr<DrawState>> states_;
    // states replaced by a later request under the same key stay alive:
    // their parents still list them
    std::vector<std::unique_ptr<DrawState>> replaced_;
    DrawState* rootstate_ = nullptr;
    std::vector<Widget*> widgetstack_;
};
