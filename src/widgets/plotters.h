// Plotter bases: GenericPlotter draws data against a pair of axes of its
// graph, clipped to their span, and takes part in automatic axis ranges and
// the key; FreePlotter places widgets by fractions of their parent's box or
// by axis coordinates.
#pragma once

#include "document/widget.h"
#include "widgets/plotterinterface.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Dataset2DBase;
class PainterRoot;

class GenericPlotter : public Widget, public PlotterInterface {
public:
    static const WidgetType& staticType();

    QStringList getAxesNames() const override;
    Axis* lookupAxis(const QString& name) const override;
    std::vector<std::pair<QString, QString>> affectsAxisRange() const override { return {}; }
    std::vector<std::pair<QString, QString>> requiresAxisRange() const override { return {}; }
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override {
        (void)axis, (void)depname, (void)range;
    }

    // The x and y axes, or none when either is missing or points the wrong
    // way.
    std::optional<std::pair<Axis*, Axis*>> fetchAxes() const;
    // The rectangle spanned by the axes' plotted ends.
    static QRectF clipAxesBounds(Axis* xaxis, Axis* yaxis, const QRectF& bounds);

    // Key entries: one with the text of `key` unless it is empty.
    virtual int getNumberKeys() const;
    virtual QString getKeyText(int number) const;
    virtual void drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                               double height) {
        (void)number, (void)painter, (void)x, (void)y, (void)width, (void)height;
    }

    QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) override;
    // Draws the data within the clip.
    virtual void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                          const QRectF& clip) {
        (void)painter, (void)xaxis, (void)yaxis, (void)posn, (void)clip;
    }

    void setupAutoColor(PaintHelper& helper) override;
    QString autoColor(int dataindex = 0) const override;

protected:
    GenericPlotter(const WidgetType& type, Widget* parent, const QString& name);
    static void addSettings(Settings& s);

    // For plotters of a 2D dataset: the one the dataset setting `name`
    // names, or null; and the axes it spans ("sx" along x, "sy" along y)
    // with their extents.
    std::shared_ptr<Dataset2DBase> dataset2D(const QString& name) const;
    std::vector<std::pair<QString, QString>> axesOf2D() const;
    static void extendBy2D(const Dataset2DBase* ds, const QString& depname, AxisRange& range);
    // The settings "min" and "max", each from the finite values of `ds` when
    // it is "Auto" (0 to 1 without any).
    std::pair<double, double> minMaxOrData(const Dataset2DBase* ds) const;

    int autoindex_ = -1;
};

class FreePlotter : public Widget {
public:
    static const WidgetType& staticType();

    // Plotter coordinates of the positions (or of another pair of position
    // settings), or none when a position list or an axis is missing.
    std::optional<std::pair<std::vector<double>, std::vector<double>>>
    calcPosition(const QRectF& bounds, const QString& xsetting = QStringLiteral("xPos"),
                 const QString& ysetting = QStringLiteral("yPos"));
    // The positions (fractions or axis values) of plotter coordinates.
    std::optional<std::pair<std::vector<double>, std::vector<double>>>
    calcPositionInverse(const QRectF& bounds, const std::vector<double>& x,
                        const std::vector<double>& y);

protected:
    FreePlotter(const WidgetType& type, Widget* parent, const QString& name);
    static void addSettings(Settings& s);

private:
    std::optional<std::pair<Axis*, Axis*>> axes() const;
};
