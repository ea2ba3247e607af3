// The contour plotter (widget type "contour"): lines where a 2D dataset
// crosses chosen levels, filled bands between consecutive levels, finer
// sub-contours between them, and labels along the lines.
#pragma once

#include "widgets/plotters.h"

#include <QPolygonF>
#include <QVector>

#include <memory>
#include <vector>

class Dataset2DBase;

class ContourPlotter : public GenericPlotter {
public:
    explicit ContourPlotter(Widget* parent, const QString& name = QString());
    ~ContourPlotter() override;
    static const WidgetType& staticType();
    QString userdescription() const override;

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;
    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;

    int getNumberKeys() const override;
    QString getKeyText(int number) const override;
    void drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                       double height) override;

    std::shared_ptr<Dataset2DBase> dataset() const;

    // The levels for a scaling ("linear", "sqrt", "log", "squared" or
    // "manual", which returns `manual`) of n levels from min to max.
    static std::vector<double> calculateLevels(double min, double max, int n,
                                               const QString& scaling,
                                               const std::vector<double>& manual = {});
    // The sub-contour levels: k - 1 between each pair of levels, spaced by
    // the same scaling.
    static std::vector<double> calculateSubLevels(double min, double max,
                                                  const std::vector<double>& levels, int k,
                                                  const QString& scaling);

    // The text angle in degrees (clockwise) for a line direction in radians:
    // never upside down, so directions beyond a right angle turn round.
    static double labelAngle(double radians);

    // What the current settings and data give; also written to `levelsOut`.
    std::vector<double> levels();
    std::vector<double> subLevels();

    // The traced geometry in data coordinates, kept until the levels, the
    // data or what is to be traced change.
    struct Traced {
        std::vector<QVector<QPolygonF>> lines;    // per level
        std::vector<QVector<QPolygonF>> bands;    // per pair of levels
        std::vector<QVector<QPolygonF>> sublines; // per sub-level
    };
    const Traced& traced();

private:
    std::pair<double, double> levelRange() const;
    QString levelText(double level) const;

    struct Cache;
    std::unique_ptr<Cache> cache_;
};
