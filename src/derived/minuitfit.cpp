/*
 * Runs a chi-squared minimisation through Python's iminuit module under the GIL, logging every
 * function evaluation and then the results to output. MIGRAD runs first, then HESSE, and MINOS
 * only when HESSE succeeds. MINOS finding a better minimum abandons the fit, while a failing error
 * analysis only limits which errors are printed. Fitted values and chi-squared are checked for
 * count and finiteness before the degrees of freedom are set and the status becomes Done. If the
 * module cannot be imported, the result is returned with its default status and nothing is
 * printed.
 */
#include "derived/minuitfit.h"

#include "document/datasetexpression_p.h"

#include <pybind11/pybind11.h>

#include <cmath>
#include <memory>

using namespace pybind11::literals;

namespace fitting {

namespace {

// %g gives six significant digits, for example 0.000123456 as 0.000123456 and 1234567 as
// 1.23457e+06.
QString g(double v) {
    return QString::asprintf("%g", v);
}

} // namespace

MinuitResult fitMinuit(const QStringList& names, const std::vector<double>& start,
                       const std::function<double(const std::vector<double>&)>& chi2, int npoints,
                       const Output& output) {
    MinuitResult res;
    // The GIL must be held for every Python call here, including those made from the callback
    // during migrad.
    py::gil_scoped_acquire gil;
    py::module_ iminuit;
    try {
        iminuit = py::module_::import("iminuit");
    } catch (const py::error_already_set&) {
        return res;
    }
    output.out(QStringLiteral("Fitting via Minuit:"));

    struct Calls {
        int count = 0;
    };
    // The counter sits in a shared_ptr so that every copy of the callback increments the same
    // count.
    auto calls = std::make_shared<Calls>();
    // iminuit calls this with one positional argument per parameter; each evaluation is printed as
    // the call number, chi2 and the parameter values.
    const py::cpp_function fcn([calls, chi2, output](const py::args& args) {
        std::vector<double> p;
        p.reserve(args.size());
        for (const py::handle a : args)
            p.push_back(a.cast<double>());
        const double c = chi2(p);
        QString line = QString::asprintf("%5i ", ++calls->count) + QString::asprintf("%8g ", c);
        for (double v : p)
            line += QString::asprintf("%8g ", v);
        output.out(line);
        return c;
    });

    py::tuple pynames(names.size());
    py::tuple pystart(start.size());
    for (int i = 0; i < names.size(); ++i)
        pynames[std::size_t(i)] = py::str(names[i].toStdString());
    for (std::size_t i = 0; i < start.size(); ++i)
        pystart[i] = py::float_(start[i]);

    py::object m;
    try {
        // Unpacking pystart passes the start values positionally, one per parameter, and name=
        // gives them their names. An errordef of 1 suits a chi-squared function.
        m = iminuit.attr("Minuit")(fcn, *pystart, "name"_a = pynames);
        m.attr("errordef") = 1.0;
        m.attr("migrad")();
    } catch (const py::error_already_set& e) {
        output.err(datasetexpr::pyErrorMessage(e));
        res.status = MinuitResult::Abandoned;
        return res;
    }

    // the error analysis: a failure ends it, a better minimum ends the fit
    bool haveErrors = false, haveMinos = false;
    try {
        m.attr("hesse")();
        // The hesse_failed flag is read from the function minimum; a Python error here is only
        // reported, and haveErrors stays false.
        haveErrors = !m.attr("fmin").attr("hesse_failed").cast<bool>();
        if (!haveErrors) output.out(QStringLiteral("HESSE error analysis failed"));
    } catch (const py::error_already_set& e) {
        output.out(datasetexpr::pyErrorMessage(e));
    }
    if (haveErrors) {
        try {
            m.attr("minos")();
            haveMinos = true;
            const py::object merrors = m.attr("merrors");
            for (const QString& n : names) {
                // MINOS errors are looked up by parameter name.
                const py::object me = merrors[py::str(n.toStdString())];
                if (me.attr("lower_new_min").cast<bool>() ||
                    me.attr("upper_new_min").cast<bool>()) {
                    output.err(
                        QStringLiteral("MINOS found a new minimum for %1: fit abandoned").arg(n));
                    res.status = MinuitResult::Abandoned;
                    return res;
                }
                // One invalid MINOS interval turns off the asymmetric errors for every parameter,
                // and the output falls back to HESSE errors.
                if (!me.attr("is_valid").cast<bool>()) haveMinos = false;
            }
        } catch (const py::error_already_set& e) {
            output.out(datasetexpr::pyErrorMessage(e));
            haveMinos = false;
        }
    }

    Result& r = res.result;
    try {
        for (const py::handle v : m.attr("values"))
            r.params.push_back(v.cast<double>());
        r.chi2 = m.attr("fval").cast<double>();
    } catch (const py::error_already_set& e) {
        output.err(datasetexpr::pyErrorMessage(e));
        res.status = MinuitResult::Abandoned;
        return res;
    }
    // A missing parameter or an infinite or NaN chi2 abandons the fit, as does any non-finite
    // parameter below.
    if (int(r.params.size()) != names.size() || !std::isfinite(r.chi2)) {
        output.err(QStringLiteral("Minuit found no finite minimum: fit abandoned"));
        res.status = MinuitResult::Abandoned;
        return res;
    }
    for (double v : r.params)
        if (!std::isfinite(v)) {
            output.err(QStringLiteral("Minuit found no finite minimum: fit abandoned"));
            res.status = MinuitResult::Abandoned;
            return res;
        }

    output.out(QStringLiteral("Fit results:"));
    const py::object errors = m.attr("errors");
    for (int i = 0; i < names.size(); ++i) {
        const QString& n = names[i];
        const double v = r.params[std::size_t(i)];
        const py::str key(n.toStdString());
        // Each parameter is printed with the richest error analysis available: MINOS bounds, HESSE
        // error alone, or no error at all.
        if (haveMinos) {
            const py::object me = m.attr("merrors")[key];
            output.out(QStringLiteral("    %1 = %2 \u00b1 %3 (+%4 / %5)")
                           .arg(n, g(v), g(errors[key].cast<double>()),
                                g(me.attr("upper").cast<double>()),
                                g(me.attr("lower").cast<double>())));
        } else if (haveErrors) {
            output.out(QStringLiteral("    %1 = %2 \u00b1 %3")
                           .arg(n, g(v), g(errors[key].cast<double>())));
            output.out(QStringLiteral("MINOS error estimate not available."));
        } else {
            output.out(QStringLiteral("    %1 = %2").arg(n, g(v)));
            output.out(QStringLiteral("No error analysis available: fit quality uncertain"));
        }
    }
    // For example, 10 points and 3 parameters give a dof of 7, and chi2 14 gives a reduced chi2 of
    // 2; a dof of 0 or less prints -1.
    r.dof = npoints - int(names.size());
    output.out(QString::asprintf("chi^2 = %g, dof = %i, reduced-chi^2 = %g", r.chi2, r.dof,
                                 r.dof > 0 ? r.chi2 / r.dof : -1.0));
    res.status = MinuitResult::Done;
    return res;
}

} // namespace fitting
