// The box plotter (widget type "boxplot"): box-and-whisker plots with
// statistics computed from datasets (median, quartiles, whiskers, outliers
// and mean) or taken from datasets given by the user.
#pragma once

#include "widgets/plotters.h"

#include <QString>

#include <vector>

class BoxPlot : public GenericPlotter {
public:
    BoxPlot(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    struct Stats {
        double median, lower, upper; // quartiles
        double whiskerlow, whiskerhigh, mean;
        std::vector<double> outliers;
    };
    // The statistics of the finite values; all NaN when there are none.
    // whiskermode is one of the whisker rules of the `whiskermode` setting.
    static Stats computeStats(std::vector<double> values, const QString& whiskermode);
    // Percentile p of sorted values, interpolated linearly between
    // neighbours.
    static double percentile(const std::vector<double>& sorted, double p);

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;
    bool getAxisLabels(const QString& direction, QStringList& labels,
                       std::vector<double>& coords) const override;
    int getNumberKeys() const override { return 0; }

    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;

    // The statistics of every box (computed or manual) and their positions
    // as data values.
    std::vector<Stats> boxStats() const;
    std::vector<double> boxPositions(std::size_t nboxes) const;

private:
    bool vertical() const;
};
