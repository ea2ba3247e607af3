/*
 * Provides the colour bar widget, an axis drawn over a strip of colour that takes its scale from a
 * chosen image or XY widget. Its settings are every axis setting plus a widget choice, placement,
 * size and border. When drawing, it first places the bar using the label font height. It then asks
 * the shown widget for its colour parameters, renders the strip, and sets its own range and log
 * setting to match. Last, the inherited axis code draws ticks and labels over the strip. range_ is
 * written in draw and read by computePlottedRange, so before the first draw the range is 0 to 1.
 */
#include "widgets/colorbar.h"

#include "document/document.h"
#include "document/evaluate.h"
#include "document/painthelper.h"
#include "utils/colormap.h"
#include "utils/translate.h"
#include "widgets/imageplotter.h"
#include "widgets/widgettypes.h"
#include "widgets/xyplotter.h"

#include <QFontMetricsF>

#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// Starts from every axis setting. It then adds the shown-widget choice (limited to image, xy and
// nonorthpoint widgets), the placement and size settings, and the border line.
void addColorBarSettings(Settings& s) {
    ::Axis::staticType().addSettings(s);
    // the bar sets these itself from the widget it shows
    for (const char* name : {"log", "datascale"})
        s.setting(QLatin1String(name))->readonly = true;
    add<WidgetChoice>(s, QStringLiteral("widgetName"), "",
                      QStringList{QStringLiteral("image"), QStringLiteral("xy"),
                                  QStringLiteral("nonorthpoint")},
                      tr("Corresponding widget"), tr("Widget"));
    // Documents that named the shown widget with an "image" setting have that value carried over
    // to widgetName.
    s.add(std::make_unique<SettingBackwardCompat>(QStringLiteral("image"),
                                                  QStringLiteral("widgetName"), ""));
    add<AlignHorzWManual>(s, QStringLiteral("horzPosn"), "right",
                          tr("Horizontal position"), tr("Horz position"));
    add<AlignVertWManual>(s, QStringLiteral("vertPosn"), "bottom", tr("Vertical position"),
                          tr("Vert position"));
    add<DistanceOrAuto>(s, QStringLiteral("width"), "Auto", tr("Width of colorbar"),
                        tr("Width"));
    add<DistanceOrAuto>(s, QStringLiteral("height"), "Auto", tr("Height of colorbar"),
                        tr("Height"));
    // barBounds multiplies these fractions by the parent box size with no margin, so 0.5 puts the
    // bar's left (or top) edge at the box's middle.
    add<Float>(s, QStringLiteral("horzManual"), 0.0, tr("Manual horizontal fractional position"),
               tr("Horz manual"));
    add<Float>(s, QStringLiteral("vertManual"), 0.0, tr("Manual vertical fractional position"),
               tr("Vert manual"));
    s.add(std::make_unique<setting::Line>(QStringLiteral("Border"), tr("Colorbar border line"),
                                          tr("Border"), QStringLiteral("settings_border")));
}

} // namespace

const WidgetType& ColorBar::staticType() {
    // Built once on first use and shared by every colour bar; it derives from the axis type and
    // creates ColorBar instances.
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType(
            "colorbar", ::Axis::staticType(), true, "Image color bar",
            QStringList{QStringLiteral("graph"), QStringLiteral("grid"),
                        QStringLiteral("nonorthgraph")});
        // not an axis that plotters or graphs look for
        w.isaxis = false;
        w.addSettings = addColorBarSettings;
        // The settings begin as the axis settings, so the axis compatibility level is reused as it
        // is.
        w.addSettingsCompatLevel = ::Axis::staticType().addSettingsCompatLevel;
        w.chooseName = nullptr;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<ColorBar>(p, n);
        };
        return w;
    }();
    return t;
}

ColorBar::ColorBar(Widget* parent_, const QString& name_) : ::Axis(staticType(), parent_, name_) {}

QString ColorBar::userdescription() const {
    return QStringLiteral("widget='%1', label='%2'")
        .arg(settings->value(QStringLiteral("widgetName")).toStr(),
             settings->value(QStringLiteral("label")).toStr());
}

// Uses the range stored by draw, or 0 to 1 when draw has not yet stored one.
void ColorBar::computePlottedRange() {
    ::Axis::computePlottedRange(true, range_.value_or(AxisRange{0.0, 1.0}));
}

// With Auto sizes, a horizontal bar is h tall and spans the box width less h at each side; a
// vertical bar is h wide and spans the height less 2h. Any horizontal position other than right,
// centre or manual gives the left edge box.left() + h, and likewise for the top edge. Example: box
// 200 wide, h = 10, horizontal, right: w = 180 and x = 200 - 10 - 180 = 10.
QRectF ColorBar::barBounds(const QRectF& box, double h, const PaintScale& scale) const {
    const bool horz = !isVertical();
    const auto size = [&](const char* name, double autosize) {
        auto* d = static_cast<DistanceOrAuto*>(settings->setting(QLatin1String(name)));
        return d->isAuto() ? autosize : d->convert(scale);
    };
    const double w = size("width", horz ? box.width() - 2 * h : h);
    const double ht = size("height", horz ? h : box.height() - 2 * h);
    const QString hp = settings->value(QStringLiteral("horzPosn")).toStr();
    const QString vp = settings->value(QStringLiteral("vertPosn")).toStr();
    double x = box.left() + h;
    if (hp == QLatin1String("right"))
        x = box.right() - h - w;
    else if (hp == QLatin1String("centre"))
        x = box.left() + (box.width() - w) / 2;
    else if (hp == QLatin1String("manual"))
        x = box.left() + box.width() * settings->value(QStringLiteral("horzManual")).toDouble();
    double y = box.top() + h;
    if (vp == QLatin1String("bottom"))
        y = box.bottom() - h - ht;
    else if (vp == QLatin1String("centre"))
        y = box.top() + (box.height() - ht) / 2;
    else if (vp == QLatin1String("manual"))
        y = box.top() + box.height() * settings->value(QStringLiteral("vertManual")).toDouble();
    return QRectF(x, y, w, ht);
}

QRectF ColorBar::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    const PaintScale scale = helper.paintScale();
    auto* lab = static_cast<setting::Text*>(settings->group(QStringLiteral("Label")));
    // h is the label font height at the current paint scale; it serves as the margin and as the
    // automatic bar thickness.
    const double h = QFontMetricsF(lab->makeQFont(scale)).height();
    const QRectF bar = barBounds(parentr, h, scale);
    // Both this early return and the normal end return parentr unchanged.
    if (isHidden() || !document) return parentr;

    // the colour scale of the widget shown, else 0 to 1 without colours
    std::optional<PointPlotter::ColorbarParameters> params;
    WidgetNode* w = static_cast<WidgetChoice*>(settings->setting(QStringLiteral("widgetName")))
                        ->findWidget();
    // Only image plotters and point plotters supply parameters; a missing widget or one of another
    // type leaves params empty.
    if (auto* img = dynamic_cast<ImagePlotter*>(w))
        params = img->getColorbarParameters();
    else if (auto* xy = dynamic_cast<PointPlotter*>(w))
        params = xy->getColorbarParameters();
    QImage image;
    double lo = 0, hi = 1;
    QString scaling = QStringLiteral("linear");
    // A non-finite min or max falls back to 0 to 1 as well. A ColorMapError while rendering leaves
    // the image null, so only the border and axis are drawn, still over lo to hi.
    if (params && std::isfinite(params->min) && std::isfinite(params->max)) {
        lo = params->min;
        hi = params->max;
        scaling = params->scaling;
        const ColorMap cmap = document->evaluate()->getColormap(params->colormap, params->invert);
        try {
            image = makeColorbarImage(lo, hi, scaling, cmap, params->transparency,
                                      isVertical() ? QStringLiteral("vertical")
                                                   : QStringLiteral("horizontal"));
        } catch (const ColorMapError&) {
            image = QImage();
        }
    }
    const bool log = scaling == QLatin1String("log");
    // The log setting is written silently, and only when it differs from the shown widget's
    // scaling, so the axis scale follows the colour scale.
    if (settings->value(QStringLiteral("log")).toBool() != log)
        settings->setting(QStringLiteral("log"))->setSilent(Value(log));
    // This order matters: the range must be stored and the axis placed on the bar before
    // computePlottedRange, because graphToPlotter and geometry() below depend on both.
    range_ = AxisRange{lo, hi};
    updateAxisLocation(bar);
    computePlottedRange();

    {
        PainterScope painter(helper.painter(this, bar));
        if (!image.isNull()) {
            // p1 and p2 are the plotter positions of lo and hi along the bar; if either is not
            // finite, the strip is skipped.
            const double p1 = graphToPlotter(lo), p2 = graphToPlotter(hi);
            if (std::isfinite(p1) && std::isfinite(p2)) {
                painter->save();
                const QRectF span = isVertical()
                                        ? QRectF(QPointF(bar.left(), geometry().parr1),
                                                 QPointF(bar.right(), geometry().parr2))
                                        : QRectF(QPointF(geometry().parr1, bar.top()),
                                                 QPointF(geometry().parr2, bar.bottom()));
                // The clip limits the image to the part of the bar between geometry().parr1 and
                // parr2, and to the bar itself.
                painter->setClipRect(span.normalized().intersected(bar), Qt::IntersectClip);
                // the image runs from lo to hi: left to right, or top (hi)
                // to bottom (lo); a reversed axis mirrors it
                if (isVertical()) {
                    // The origin is at hi's position. When lo lies below hi (p1 >= p2, with y
                    // growing downward), the image is drawn downward unflipped; otherwise it is
                    // mirrored. Example: p1 = 300, p2 = 100 gives a translation to y = 100 and a
                    // height of 200.
                    painter->translate(bar.left(), p2);
                    painter->scale(1, p1 >= p2 ? 1 : -1);
                    painter->drawImage(QRectF(0, 0, bar.width(), std::abs(p1 - p2)), image);
                } else {
                    // The origin is at lo's position, mirrored when hi lies left of lo.
                    painter->translate(p1, bar.top());
                    painter->scale(p2 >= p1 ? 1 : -1, 1);
                    painter->drawImage(QRectF(0, 0, std::abs(p2 - p1), bar.height()), image);
                }
                painter->restore();
            }
        }
        // The border is drawn after the strip, in the same painter scope, so it sits on top of it.
        auto* border = static_cast<setting::Line*>(settings->group(QStringLiteral("Border")));
        if (!border->value(QStringLiteral("hide")).toBool()) {
            painter->setPen(border->makeQPen(scale));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(bar);
        }
    }
    ::Axis::draw(bar, helper, outerbounds);
    return parentr;
}
