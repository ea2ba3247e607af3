// The fit widget (type "fit"): a function plotter whose expression has free
// parameters, which its action "fit" adjusts to a pair of datasets by
// minimising chi-squared, writing the results back as one operation.
#pragma once

#include "utils/fitlm.h"
#include "widgets/functionplotter.h"

class Fit : public FunctionPlotter {
public:
    explicit Fit(Widget* parent, const QString& name = QString());
    ~Fit() override;
    static const WidgetType& staticType();

    std::vector<std::pair<QString, QString>> affectsAxisRange() const override;
    void getRange(Axis* axis, const QString& depname, AxisRange& range) const override;

    // Fits the parameters to the data; the action "fit".
    void actionFit();

    // The expression with the parameters' values and the variable's data
    // setting substituted.
    QString generateOutputExpr(const std::vector<std::pair<QString, double>>& vals) const;

    // Where the fit prints; the process's standard streams by default.
    void setOutput(fitting::Output out) { output_ = std::move(out); }
    // Whether Minuit may be used when it is installed (the built-in
    // minimiser is used otherwise).
    static void setMinuitAllowed(bool allowed);

protected:
    std::vector<std::pair<QString, double>> parameters() const override;

private:
    struct FitData {
        std::vector<double> x, y, errors;
    };
    // The independent values, the dependent values and their errors that
    // the fit uses; none, with the reason printed, when it cannot go ahead.
    std::optional<FitData> pointsToFit(std::size_t nparams);
    // The results into the settings (and the output label) as one operation.
    void writeResults(const QStringList& names, const fitting::Result& result);

    fitting::Output output_ = fitting::Output::standard();
};
