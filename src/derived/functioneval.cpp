/*
 * Compiles a one-variable expression once against a document and then evaluates it for arrays of
 * sample values with named numeric parameters. The constructor decides from the document whether
 * evaluation is sealed and records a readable reason when compiling fails. Each evaluate call
 * either passes the parameters and samples to the sealed evaluator, or binds them in a namespace
 * made on the first call and kept for later calls. The result is shaped into one number per
 * sample. Every failure becomes an error in Result rather than an exception.
 */
#include "derived/functioneval.h"

#include "document/datasetexpression_p.h"
#include "python/pyconvert_p.h"

#include "datasets/datasetbase.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/sealedevaluation.h"
#include "python/datasetnumpy.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <QRegularExpression>
#include <QSet>

#include <optional>

using namespace pybind11::literals;
using namespace datasetexpr;

struct FunctionEvaluator::Impl {
    Document* doc = nullptr;
    QString expr;
    CompiledCode code;
    QString compileError;
    bool sealed = false;
    // the trusted namespace, made on first use (a plain reference: pybind11's
    // types are hidden, and this type is not)
    PyObject* ns = nullptr;
};

FunctionEvaluator::FunctionEvaluator(Document* doc, const QString& expr)
    : d_(std::make_unique<Impl>()) {
    d_->doc = doc;
    d_->expr = expr;
    // With no document or a blank expression, code stays null: the evaluator is unusable and
    // compileError() is empty.
    if (!doc || expr.trimmed().isEmpty()) return;
    d_->code = doc->evaluate()->compileCheckedExpression(expr, QString(), false);
    // Whether to seal is decided once here, not at each evaluation.
    d_->sealed = sealed::mustSeal(doc);
    if (!d_->code.isNull()) return;
    // the environment caches compiled code, not the reasons for refusals:
    // ask again for the reason
    try {
        compileChecked(expr, CompileMode::Eval, QStringLiteral("<expression>"),
                       doc->evaluate()->inSecureMode());
        // Reached only if the second compile succeeds where the cached one did not.
        d_->compileError = QStringLiteral("the expression could not be compiled");
    } catch (const SafeEvalException& e) {
        d_->compileError = QStringLiteral("Unsafe expression: %1").arg(e.message());
    } catch (const CodeParseError& e) {
        d_->compileError = e.message();
    } catch (const std::exception& e) {
        d_->compileError = QString::fromUtf8(e.what());
    }
}

QString FunctionEvaluator::compileError() const {
    return d_->compileError;
}

FunctionEvaluator::~FunctionEvaluator() {
    // ns holds a strong reference taken in evaluate; releasing it needs the interpreter lock.
    if (d_->ns) {
        py::gil_scoped_acquire gil;
        Py_DECREF(d_->ns);
    }
}

bool FunctionEvaluator::usable() const {
    return !d_->code.isNull();
}

bool FunctionEvaluator::validName(const QString& name) {
    // The pattern rules out a leading underscore or digit; the set adds the language keywords and
    // the names DATA and SETTING. For example, "a1" passes, while "_x", "1a" and "lambda" fail.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    if (!re.match(name).hasMatch() || isForbiddenName(name)) return false;
    static const QSet<QString> reserved{
        "False",   "None",     "True",     "and",    "as",     "assert", "async",  "await",
        "break",   "class",    "continue", "def",    "del",    "elif",   "else",   "except",
        "finally", "for",      "from",     "global", "if",     "import", "in",     "is",
        "lambda",  "nonlocal", "not",      "or",     "pass",   "raise",  "return", "try",
        "while",   "with",     "yield",    "DATA",   "SETTING"};
    return !reserved.contains(name);
}

namespace {

// The result spread or checked against n samples.
FunctionEvaluator::Result shaped(const NDArray& a, std::size_t n) {
    FunctionEvaluator::Result r;
    const Column& v = a.values();
    // With n = 4: a scalar or one-element array of 2.5 gives [2.5, 2.5, 2.5, 2.5]; shape (4) is
    // copied; shape (2, 2) gives the error "the result has shape (2, 2) for 4 values".
    if (a.size() == 1 && a.ndim() <= 1) {
        r.values.assign(n, v[0]);
    } else if (a.ndim() == 1 && a.size() == n) {
        r.values.assign(v.data(), v.data() + n);
    } else {
        r.error = QStringLiteral("the result has shape (%1) for %2 values")
                      .arg([&a] {
                          QStringList dims;
                          for (std::size_t s : a.shape())
                              dims << QString::number(s);
                          return dims.join(QStringLiteral(", "));
                      }())
                      .arg(n);
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace

FunctionEvaluator::Result
FunctionEvaluator::evaluate(const QString& variable, const std::vector<double>& samples,
                            const std::vector<std::pair<QString, double>>& params) {
    Result r;
    if (!usable()) {
        r.error = d_->compileError;
        return r;
    }
    // Names are checked before the interpreter lock is taken; the first invalid name ends the
    // call.
    for (const auto& p : params)
        if (!validName(p.first)) {
            r.error = QStringLiteral("invalid parameter name '%1'").arg(p.first);
            return r;
        }
    py::gil_scoped_acquire gil;
    try {
        NDArray values;
        if (d_->sealed) {
            std::vector<std::pair<QString, NDArray>> vars;
            for (const auto& [name, value] : params)
                vars.emplace_back(name, NDArray(value));
            vars.emplace_back(variable, NDArray(samples));
            values = floatArray(evalSealed(d_->doc, d_->expr, vars));
        } else {
            // The namespace is kept between calls, so a parameter bound in an earlier call stays
            // visible in later ones.
            if (!d_->ns) d_->ns = evaluationNamespace(d_->doc).release().ptr();
            const auto ns = py::reinterpret_borrow<py::dict>(d_->ns);
            for (const auto& [name, value] : params)
                ns[py::str(name.toStdString())] = py::float_(value);
            // Bound after the parameters, so samples replace a parameter of the same name.
            // reinterpret_steal takes over the reference that columnToNumpy returns.
            ns[py::str(variable.toStdString())] =
                py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(Column(samples)));
            // warnings about invalid values would be printed at every
            // redraw; the values themselves say enough
            py::object errstate = pyconvert::numpyModule().attr("errstate")("all"_a = "ignore");
            errstate.attr("__enter__")();
            py::object value;
            try {
                value = evalCode(d_->code, ns);
            } catch (...) {
                errstate.attr("__exit__")(py::none(), py::none(), py::none());
                throw;
            }
            errstate.attr("__exit__")(py::none(), py::none(), py::none());
            values = floatArray(value);
        }
        // Shaped against the number of samples; an empty samples vector spreads a constant into no
        // values.
        return shaped(values, samples.size());
    } catch (const py::error_already_set& e) {
        r.error = pyErrorMessage(e);
    } catch (const DatasetException& e) {
        r.error = e.message();
    } catch (const std::exception& e) {
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}
