// The image plotter (widget type "image"): a 2D dataset shown cell by cell
// through a colour map.
#pragma once

#include "widgets/plotters.h"
#include "widgets/xyplotter.h"

#include <QImage>

#include <memory>
#include <utility>
#include <vector>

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
    // Only the cells at these columns and image rows (row 0 the last data
    // row), in that order; null for none given means all.
    QImage makeImage(const std::vector<int>* cols, const std::vector<int>* imagerows) const;
    PointPlotter::ColorbarParameters getColorbarParameters() const;
};
