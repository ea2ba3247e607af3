// The histogram plotter (widget type "histo"): bins a dataset itself, with
// optional weights and a scaling of the binned variable, and draws the
// result as steps or a line through the bin centres, with fills, posts,
// error bars from counting statistics and markers.
#pragma once

#include "widgets/plotters.h"

#include <QString>

#include <optional>
#include <vector>

class Histo : public GenericPlotter {
public:
    Histo(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();
    QString userdescription() const override;

    struct Params {
        QString calcmode = QStringLiteral("counts");
        QString binning = QStringLiteral("constant");
        QString scaling = QStringLiteral("linear");
        QString errormode = QStringLiteral("gehrels");
        std::optional<double> minval, maxval;
        int numbins = 10;
        std::vector<double> manual;
    };
    // Bins in the untransformed variable: edges (one more than the bins),
    // centres, values and their errors (nerr at most zero; both empty
    // without errors).
    struct Binned {
        std::vector<double> edges, centres, values, nerr, perr;
    };
    // The histogram of data (weighted when weights are given); none when
    // no range or no bins can be made.
    static std::optional<Binned> binData(std::vector<double> data,
                                         const std::optional<std::vector<double>>& weights,
                                         const Params& params);
    // The number of bins of an automatic rule for finite values over
    // [lo, hi].
    static int automaticBins(const QString& rule, const std::vector<double>& values, double lo,
                             double hi);

    // The histogram for the current document, recomputed when it changed.
    const std::optional<Binned>& histogram() const;

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;
    void drawKeySymbol(int number, PainterRoot& painter, double x, double y, double width,
                       double height) override;
    void dataDraw(PainterRoot& painter, Axis* xaxis, Axis* yaxis, const QRectF& posn,
                  const QRectF& clip) override;

private:
    bool vertical() const;

    mutable std::optional<Binned> cache_;
    mutable quint64 changeset_ = quint64(-1);
};
