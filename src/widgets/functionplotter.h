// The function plotter (widget type "function"): y = f(x) or x = f(y) for
// an expression, sampled evenly across the graph, with fills to either side
// of the curve.
#pragma once

#include "widgets/plotters.h"
#include "widgets/xyplotter.h"

#include <QPolygonF>

#include <optional>
#include <utility>
#include <vector>

class FunctionPlotter : public GenericPlotter {
public:
    explicit FunctionPlotter(Widget* parent, const QString& name = QString());
    ~FunctionPlotter() override;
    static const WidgetType& staticType();
    QString userdescription() const override;

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    std::vector<std::pair<QString, QString>> requiresAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;

    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;
    void drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                       double height) override;

    // The sampled curve: data values and plotter coordinates.
    struct Points {
        std::vector<double> x, y, px, py;
    };
    // Only the independent values when the function cannot be evaluated;
    // none when the axes give no samples.
    std::optional<Points> calcFunctionPoints(Axis* xaxis, Axis* yaxis, const QRectF& bounds);

    // The curve broken into the pieces drawn: at non-finite points, at
    // points beyond the range painters take, and at jumps of 3/4 of the box
    // (poles).
    static std::vector<QPolygonF> curvePieces(const std::vector<double>& px,
                                              const std::vector<double>& py, const QRectF& box);

    std::optional<PickInfo> pickPoint(double x0, double y0, const QRectF& bounds,
                                      const QString& distance = QStringLiteral("radial"));
    PickInfo pickIndex(const PickIndex& oldindex, const QString& direction, const QRectF& bounds);

    bool variableIsX() const;

protected:
    FunctionPlotter(const WidgetType& type, Widget* parent, const QString& name);
    static void addSettings(Settings& s);
    static void addSettingsCompat(Settings& s, int level);

    // Names and values bound beside the variable (the fit's parameters).
    virtual std::vector<std::pair<QString, double>> parameters() const { return {}; }
    // Logs an evaluation problem unless it is the one logged last.
    void logError(const QString& error);

private:
    std::optional<std::vector<double>> evaluateOn(const std::vector<double>& samples,
                                                  QString* error) const;
    QString lastError_;
    // The last expression that failed to compile, under which trust, and
    // why: a large broken expression is not compiled again at every redraw.
    mutable QString badExpr_, badReason_;
    mutable bool badTrusted_ = false;
};
