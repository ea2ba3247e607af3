// Least-squares fitting by Marquardt's method (after Bevington and
// Robinson): the built-in minimiser used when no better one is installed.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace fitting {

// The model values for a parameter vector at every data point.
using Model = std::function<std::vector<double>(const std::vector<double>& params)>;

// Where progress lines (standard output) and warnings (standard error) go;
// each call gets one line without its newline.
struct Output {
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
    // Both to the process's standard streams.
    static Output standard();
};

struct Result {
    std::vector<double> params;
    double chi2 = 0;
    int dof = 0;
};

struct LMOptions {
    double stopdeltalambda = 1e-5;
    double deltaderiv = 1e-5;
    int maxiters = 20;
    double lambda = 1e-4;
};

// Chi-squared of model values against y with weights 1/error^2.
double chiSquared(const std::vector<double>& model, const std::vector<double>& y,
                  const std::vector<double>& weights);

// Minimises chi-squared of model(params) against yvals with errors; the
// result holds the last accepted parameters.
Result fitLM(const Model& model, std::vector<double> params, const std::vector<double>& yvals,
             const std::vector<double>& errors, const Output& output = Output::standard(),
             const LMOptions& options = LMOptions());

// Solves a x = b for a symmetric system in place of b by elimination with
// partial pivoting; unknowns whose row and column are all zero (parameters
// the model does not depend on) come out as zero. False when singular.
bool solveLinear(std::vector<std::vector<double>> a, std::vector<double>& b);

} // namespace fitting
