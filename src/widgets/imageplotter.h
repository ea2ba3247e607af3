// The image plotter (widget type "image"): a 2D dataset shown cell by cell
// through a colour map.
#pragma once

#include "widgets/plotters.h"
#include "widgets/xyplotter.h"

#include <QImage>

#include <memory>
#include <utility>

class Dataset2DBase;

class ImagePlotter : public GenericPlotter {
public:
    explicit ImagePlotter(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;
    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;

    // The 2D dataset shown, or null.
    std::shared_ptr<Dataset2DBase> dataset() const;
    // The value range of the colour scale: the settings, or where they are
    // "Auto" the finite extremes of the data (0 to 1 without finite data).
    std::pair<double, double> valueRange() const;
    // The cells coloured, last data row at the top; null without data.
    QImage makeImage() const;
    PointPlotter::ColorbarParameters getColorbarParameters() const;
};
