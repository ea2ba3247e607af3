// The covariance plotter (widget type "covariance"): error ellipses from
// covariance matrices, or from the scatter of x and y data.
#pragma once

#include "widgets/plotters.h"

#include <QPolygonF>

#include <array>
#include <optional>
#include <vector>

class CovariancePlotter : public GenericPlotter {
public:
    explicit CovariancePlotter(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;
    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;

    struct Ellipse {
        double cx, cy;
        std::array<double, 4> cov; // xx, xy, yx, yy
    };
    // The ellipses of the current data (recomputed when the document
    // changes).
    const std::vector<Ellipse>& ellipses() const;
    // The outline of each ellipse in data coordinates; none at all when a
    // matrix has complex eigenvalues.
    std::vector<QPolygonF> outlines() const;
    // Points centre + sqrt(l1) cos t v1 + sqrt(l2) sin t v2; nothing when the
    // eigenvalues are complex.
    static std::optional<QPolygonF> ellipsePoints(const Ellipse& e, int steps);

private:
    mutable std::vector<Ellipse> cache_;
    mutable std::optional<quint64> cachedAt_;
};
