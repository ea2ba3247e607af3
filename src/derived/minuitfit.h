// Least-squares minimisation through Minuit2's MIGRAD, with HESSE and
// MINOS error analysis, by way of the iminuit module when it is installed.
#pragma once

#include "utils/fitlm.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace fitting {

struct MinuitResult {
    enum Status {
        Unavailable, // no iminuit: nothing was done or printed
        Done,
        Abandoned, // the error analysis found a better minimum, or no usable values
    };
    Status status = Unavailable;
    Result result;
};

// Minimises chi2 (a function of the parameter vector, in the order of
// names) from the start values with error definition 1; npoints gives the
// degrees of freedom. Progress and results are printed to output.
MinuitResult fitMinuit(const QStringList& names, const std::vector<double>& start,
                       const std::function<double(const std::vector<double>&)>& chi2, int npoints,
                       const Output& output = Output::standard());

} // namespace fitting
