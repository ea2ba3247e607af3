/*
 * Fits a model's parameters to data with error bars by Levenberg–Marquardt least squares. Each
 * pass estimates the derivatives by forward differences and builds the gradient beta and the
 * curvature matrix alpha, with the diagonal damped by (1 + lambda). It then solves for a step with
 * solveLinear and tries the step. A step that does not raise chi² is accepted and lambda shrinks
 * tenfold, while a worse step is rejected and lambda grows tenfold. Progress and warnings go
 * through the Output callbacks, and Output::standard writes them to stdout and stderr.
 */
#include "utils/fitlm.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace fitting {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Rejected steps raise lambda without counting as iterations; a model that
// never improves (or a system that stays singular) would otherwise loop for
// ever.
constexpr int kMaxPasses = 2000;

// Lists the iteration number, chi², then each parameter in %8g columns.
QString progressLine(int number, double chi2, const std::vector<double>& params) {
    QString line = QString::asprintf("%5i ", number) + QString::asprintf("%8g ", chi2);
    for (double p : params)
        line += QString::asprintf("%8g ", p);
    return line;
}

} // namespace

// Each line gets a newline and is flushed immediately, so progress shows while a long fit runs.
Output Output::standard() {
    const auto to = [](FILE* f) {
        return [f](const QString& line) {
            std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), f);
            std::fflush(f);
        };
    };
    return {to(stdout), to(stderr)};
}

// The weighted sum of squared residuals; for example, a residual of 2 with weight 0.25 adds 1. Any
// size mismatch gives NaN, and empty vectors give 0.
double chiSquared(const std::vector<double>& model, const std::vector<double>& y,
                  const std::vector<double>& weights) {
    if (model.size() != y.size() || weights.size() != y.size()) return NaN;
    double sum = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double d = model[i] - y[i];
        sum += d * d * weights[i];
    }
    return sum;
}

// Gaussian elimination with partial pivoting. a is taken by value, so the caller's matrix is
// untouched. On success b holds the solution. On false, b may be partly overwritten, since
// inactive entries are already zeroed.
bool solveLinear(std::vector<std::vector<double>> a, std::vector<double>& b) {
    const std::size_t n = b.size();
    // unknowns the system says nothing about stay at zero
    std::vector<char> active(n, 0);
    // An unknown is inactive only when both its row and its column are all zero; such unknowns are
    // left out of the reduced system.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (a[i][j] != 0 || a[j][i] != 0) active[i] = 1;
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < n; ++i)
        if (active[i])
            idx.push_back(i);
        else
            b[i] = 0;
    const std::size_t m = idx.size();
    std::vector<std::vector<double>> s(m, std::vector<double>(m + 1));
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c < m; ++c)
            s[r][c] = a[idx[r]][idx[c]];
        s[r][m] = b[idx[r]];
    }
    for (std::size_t col = 0; col < m; ++col) {
        std::size_t piv = col;
        for (std::size_t r = col + 1; r < m; ++r)
            if (std::abs(s[r][col]) > std::abs(s[piv][col])) piv = r;
        // Written as !(> 0) so that a zero or NaN pivot fails, as does an infinite one.
        if (!(std::abs(s[piv][col]) > 0) || !std::isfinite(s[piv][col])) return false;
        std::swap(s[piv], s[col]);
        for (std::size_t r = col + 1; r < m; ++r) {
            const double f = s[r][col] / s[col][col];
            if (f == 0) continue;
            for (std::size_t c = col; c <= m; ++c)
                s[r][c] -= f * s[col][c];
        }
    }
    // Counts down over unsigned indices. Each row reads only the unknowns solved after it, which
    // are already stored in b.
    for (std::size_t r = m; r-- > 0;) {
        double v = s[r][m];
        for (std::size_t c = r + 1; c < m; ++c)
            v -= s[r][c] * b[idx[c]];
        b[idx[r]] = v / s[r][r];
    }
    return true;
}

// errors.at(i) throws std::out_of_range when errors is shorter than yvals. A zero error gives an
// infinite weight.
Result fitLM(const Model& model, std::vector<double> params, const std::vector<double>& yvals,
             const std::vector<double>& errors, const Output& output, const LMOptions& options) {
    const std::size_t npts = yvals.size(), npar = params.size();
    std::vector<double> w(npts);
    for (std::size_t i = 0; i < npts; ++i)
        w[i] = 1.0 / (errors.at(i) * errors[i]);
    std::vector<double> f = model(params);
    double chi2 = chiSquared(f, yvals, w);
    const double d = options.deltaderiv;
    double lambda = options.lambda;

    int iters = 0, passes = 0;
    bool done = false, aborted = false;
    std::vector<std::vector<double>> deriv(npar);
    std::vector<std::vector<double>> alpha(npar, std::vector<double>(npar));
    // passes also counts rejected steps, which do not raise iters. The loop ends after maxiters
    // accepted steps, on convergence, after an abort, or after kMaxPasses passes.
    while (iters < options.maxiters && !done && passes++ < kMaxPasses) {
        std::vector<double> beta(npar);
        for (std::size_t i = 0; i < npar; ++i) {
            std::vector<double> p2 = params;
            p2[i] += d;
            const std::vector<double> fi = model(p2);
            // beta is −½ ∂χ²/∂p by forward difference.
            beta[i] = (chiSquared(fi, yvals, w) - chi2) * (-0.5 / d);
            // If the model returns the wrong number of points, its derivatives stay NaN, which
            // makes alpha NaN and solveLinear then fails.
            deriv[i].assign(npts, NaN);
            if (fi.size() == npts && f.size() == npts)
                for (std::size_t k = 0; k < npts; ++k)
                    deriv[i][k] = (fi[k] - f[k]) / d;
        }
        for (std::size_t j = 0; j < npar; ++j)
            for (std::size_t k = 0; k <= j; ++k) {
                double sum = 0;
                for (std::size_t m = 0; m < npts; ++m)
                    sum += deriv[j][m] * deriv[k][m] * w[m];
                alpha[j][k] = alpha[k][j] = sum;
            }
        // A larger lambda shrinks the step toward a short gradient step.
        for (std::size_t j = 0; j < npar; ++j)
            alpha[j][j] *= 1 + lambda;

        std::vector<double> delta = beta;
        const bool solved = solveLinear(alpha, delta);
        std::vector<double> trial = params;
        for (std::size_t i = 0; i < npar; ++i)
            trial[i] += solved ? delta[i] : NaN;
        const std::vector<double> tf = model(trial);
        const double tchi2 = chiSquared(tf, yvals, w);
        if (std::isnan(tchi2)) {
            output.err(QStringLiteral("Chi2 is NaN. Aborting fit."));
            aborted = true;
            break;
        }
        // A rejected step keeps the old parameters and does not count as an iteration.
        if (tchi2 > chi2) {
            lambda *= 10;
        } else {
            // An equal chi² is accepted. Convergence means the improvement fell below
            // stopdeltalambda, and the accepted step is still kept.
            done = chi2 - tchi2 < options.stopdeltalambda;
            params = trial;
            f = tf;
            chi2 = tchi2;
            lambda *= 0.1;
            ++iters;
            output.out(progressLine(iters, chi2, params));
        }
    }
    // The warning is also given when the pass limit, rather than maxiters, ends the loop.
    if (!done && !aborted)
        output.err(QStringLiteral("Warning: maximum number of iterations reached"));

    Result r;
    r.params = params;
    r.chi2 = chi2;
    // When there are no more points than parameters, dof is 0 or less and the reduced chi² is
    // printed as −1.
    r.dof = int(npts) - int(npar);
    output.out(QString::asprintf("chi^2 = %g, dof = %i, reduced-chi^2 = %g", chi2, r.dof,
                                 r.dof > 0 ? chi2 / r.dof : -1.0));
    return r;
}

} // namespace fitting
