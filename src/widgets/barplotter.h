// The bar plotter (widget type "bar"): one or more datasets of lengths as
// grouped bars, stacked bars or a stacked area, with error bars, a fill and
// outline per series and labels for a label axis.
#pragma once

#include "utils/extendedfill.h"
#include "widgets/plotters.h"

#include <QString>

#include <vector>

class BarPlotter : public GenericPlotter {
public:
    BarPlotter(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    // One bar: series and point numbers, its extent across (plotter
    // coordinates along the position axis) and along (data values of the
    // length axis).
    struct Bar {
        int series, index;
        double pos1, pos2;
        double start, end;
    };
    enum class Mode { Grouped, Stacked, StackedArea };
    // The bars in drawing order for positions (plotter coordinates) and
    // lengths per series, each already padded to the positions.
    static std::vector<Bar> layoutBars(Mode mode, const std::vector<double>& positions,
                                       const std::vector<std::vector<double>>& lengths,
                                       double spacing, double barfill, double groupfill);
    // The cumulative ends of the stacked modes, per series.
    static std::vector<std::vector<double>>
    stackedEnds(const std::vector<std::vector<double>>& lengths);

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;
    bool getAxisLabels(const QString& direction, QStringList& labels,
                       std::vector<double>& coords) const override;

    int getNumberKeys() const override;
    QString getKeyText(int number) const override;
    void drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                       double height) override;

    // Every bar as (series, rectangle in plotter coordinates), in drawing
    // order (in stacked-area mode those of stacked bars).
    std::vector<std::pair<int, QRectF>> barRects(Axis* xaxis, Axis* yaxis,
                                                 const QRectF& posn) const;

    void setupAutoColor(PaintHelper& helper) override;
    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;

private:
    struct Series {
        std::vector<double> values, lo, hi; // lo/hi empty without errors
    };
    // The series padded or cut to n points (n < 0: their own longest length).
    std::vector<Series> loadSeries(int n = -1) const;
    // Positions in plotter coordinates with the series cut to them, and the
    // spacing of the positions.
    struct Prepared {
        std::vector<double> positions;
        std::vector<Series> series;
        std::vector<std::vector<double>> lengths;
        double spacing = 0;
    };
    Prepared prepare(Axis* posaxis, const QRectF& posn) const;
    // The positions as data values; empty when posn is blank.
    std::vector<double> loadPositions() const;
    bool vertical() const;
    bool posnGiven() const;
    ExtendedBrush seriesBrush(PainterRoot& painter, int series) const;
    QPen seriesPen(PainterRoot& painter, int series) const;

    std::vector<int> autoindices_;
};
