/*
 * Sets up the fit widget's settings and type, its contribution to axis ranges, and its "fit"
 * action. actionFit() compiles the function, takes the start values from the "values" setting
 * sorted by name, and gathers the points with pointsToFit(), which picks the errors and applies
 * the range and finiteness filters. It then minimises chi-squared with Minuit when that is allowed
 * and succeeds, and falls back to fitLM otherwise. writeResults() gathers every setting change,
 * including the optional output label text, into one OperationMultiple applied to the document.
 * Warnings and progress go to output_, while compile and evaluation errors go to the document log.
 */
#include "widgets/fit.h"

#include "datasets/dataset1d.h"
#include "derived/functioneval.h"
#include "derived/minuitfit.h"
#include "document/document.h"
#include "document/operations.h"
#include "utils/numformat.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"

#include <algorithm>
#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// Shared by every Fit widget in the process; setMinuitAllowed() changes it for all of them.
bool minuitAllowed = true;

// Errors this small would make a point's weight overflow.
constexpr double kMinError = 1e-8;
// Far more parameters than any model fitted by hand has.
constexpr std::size_t kMaxParameters = 1000;

// Starts from the function plotter's settings and changes the default and description of
// "function". The outputs chi2, dof and redchi2 are read-only and start at -1. writeResults also
// stores -1 as redchi2 when there are no degrees of freedom.
void addFitSettings(Settings& s) {
    FunctionPlotter::staticType().addSettings(s);
    Setting* func = s.setting(QStringLiteral("function"));
    func->newDefault(Value("a + b*x"));
    func->descr = tr("Function to fit");
    add<FloatDict>(s, QStringLiteral("values"),
                   Value::dict({{Value("a"), Value(0.0)}, {Value("b"), Value(1.0)}}),
                   tr("Variables and fit values"), tr("Parameters"));
    add<DatasetExtended>(s, QStringLiteral("xData"), "x",
                         tr("X data to fit (dataset name, list "
                            "of values or expression)"),
                         tr("X data"));
    add<DatasetExtended>(s, QStringLiteral("yData"), "y",
                         tr("Y data to fit (dataset name, list "
                            "of values or expression)"),
                         tr("Y data"));
    add<Choice>(s, QStringLiteral("defErrType"), QStringList{"absolute", "relative"}, "absolute",
                tr("Default error type if there are no errors in the data"),
                tr("Default error type"));
    add<Float>(s, QStringLiteral("defErr"), 0.05,
               tr("Default absolute or relative error if there are no errors in the data"),
               tr("Default error"));
    add<FloatOrAuto>(s, QStringLiteral("fitMin"), "Auto",
                     tr("Minimum value at which to fit function"), tr("Min. fit range"));
    add<FloatOrAuto>(s, QStringLiteral("fitMax"), "Auto",
                     tr("Maximum value at which to fit function"), tr("Max. fit range"));
    add<Bool>(s, QStringLiteral("fitRange"), false,
              tr("Fit only the data between the minimum and maximum of the axis for the "
                 "function variable"),
              tr("Fit only range"));
    add<WidgetChoice>(s, QStringLiteral("outLabel"), "", QStringList{"label"},
                      tr("Write best fit parameters to this text label after fitting"),
                      tr("Output label"));
    add<Str>(s, QStringLiteral("outExpr"), "", tr("Output best fitting expression"),
             tr("Output expression"))
        ->readonly = true;
    add<Float>(s, QStringLiteral("chi2"), -1, tr("Output chi^2 from fitting"),
               tr("Fit &chi;<sup>2</sup>"))
        ->readonly = true;
    add<Int>(s, QStringLiteral("dof"), -1, tr("Output degrees of freedom from fitting"),
             tr("Fit degrees of freedom"))
        ->readonly = true;
    add<Float>(s, QStringLiteral("redchi2"), -1, tr("Output reduced-chi-squared from fitting"),
               tr("Fit reduced &chi;<sup>2</sup>"))
        ->readonly = true;
}

// A number setting as written: its number, or "Auto".
QString asWritten(const Value& v) {
    // Used in the range message, so an unset bound prints as its text (for example "Auto") rather
    // than a number.
    return v.isNumber() ? v.repr() : v.toStr();
}

// Returns null for a blank setting, a widget with no document, a data lookup that throws, or data
// that is not one-dimensional. Callers can therefore cast the result to Dataset1DBase without a
// check.
std::shared_ptr<DatasetBase> fitData(const Fit& w, const char* name) {
    auto* s = static_cast<DatasetExtended*>(w.settings->setting(QLatin1String(name)));
    if (s->isEmpty() || !w.document) return nullptr;
    try {
        auto ds = s->getData(*w.document);
        return dynamic_cast<const Dataset1DBase*>(ds.get()) ? ds : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A column with no data gives an empty vector, which later fails the length checks in pointsToFit.
std::vector<double> values(const Column& c) {
    return c ? std::vector<double>(c.data(), c.data() + c.size()) : std::vector<double>();
}

} // namespace

const WidgetType& Fit::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("fit", FunctionPlotter::staticType(), true,
                                            "Fit a function to data", QStringList{"graph"});
        w.addSettings = addFitSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Fit>(p, n);
        };
        return w;
    }();
    return t;
}

Fit::Fit(Widget* parent_, const QString& name_) : FunctionPlotter(staticType(), parent_, name_) {
    addAction(
        {QStringLiteral("fit"), [this] { actionFit(); }, tr("Fit function"), tr("Fit function")});
}

Fit::~Fit() = default;

// This is static, so it affects every Fit widget, not only this one.
void Fit::setMinuitAllowed(bool allowed) {
    minuitAllowed = allowed;
}

std::vector<std::pair<QString, QString>> Fit::affectsAxisRange() const {
    return {{settings->value(QStringLiteral("xAxis")).toStr(), QStringLiteral("sx")},
            {settings->value(QStringLiteral("yAxis")).toStr(), QStringLiteral("sy")}};
}

// Only "sx" and "sy" are handled. The log flag is passed so the dataset can leave out values a log
// axis cannot show.
void Fit::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    const char* name = depname == QLatin1String("sx")   ? "xData"
                       : depname == QLatin1String("sy") ? "yData"
                                                        : nullptr;
    if (!name) return;
    const auto ds = fitData(*this, name);
    if (ds)
        static_cast<const Dataset1DBase*>(ds.get())->updateRangeAuto(range,
                                                                     axis && axis->plottedLog());
}

// Non-numeric entries are dropped, and the sort orders the pairs by name. actionFit relies on this
// order to line up names, start values and the fitted parameters.
std::vector<std::pair<QString, double>> Fit::parameters() const {
    std::vector<std::pair<QString, double>> out;
    for (const auto& [k, v] : settings->value(QStringLiteral("values")).dictItems())
        if (v.isNumber()) out.emplace_back(k.toStr(), v.toDouble());
    std::sort(out.begin(), out.end());
    return out;
}

// The expression is split into runs of letters, digits and dots. A whole run equal to a parameter
// name becomes that value's repr, a run equal to the variable becomes the text of its data
// setting, and other runs stay as they are. Any other character, such as a space, an operator or
// an underscore, ends a run and is copied. With xData set to d, "a + b*x" becomes a's repr, " + ",
// b's repr, "*d".
QString Fit::generateOutputExpr(const std::vector<std::pair<QString, double>>& vals) const {
    const QString expr = settings->value(QStringLiteral("function")).toStr();
    const QString var = settings->value(QStringLiteral("variable")).toStr();
    const QString data =
        settings
            ->value(var == QLatin1String("x") ? QStringLiteral("xData") : QStringLiteral("yData"))
            .str();
    const auto piece = [&](const QString& p) -> QString {
        for (const auto& [n, v] : vals)
            if (p == n) return Value(v).repr();
        return p == var ? data : p;
    };
    QString out, cur;
    for (const QChar c : expr) {
        if (c.isLetterOrNumber() || c == QLatin1Char('.')) {
            cur += c;
        } else {
            out += piece(cur) + c;
            cur.clear();
        }
    }
    // The last run has no character after it, so it is flushed here.
    return out + piece(cur);
}

std::optional<Fit::FitData> Fit::pointsToFit(std::size_t nparams) {
    const bool isx = variableIsX();
    const QString var = isx ? QStringLiteral("x") : QStringLiteral("y");
    const auto xds = fitData(*this, "xData");
    const auto yds = fitData(*this, "yData");
    if (!xds || !yds) return std::nullopt;
    // The variable setting decides which dataset holds the independent values and which holds the
    // fitted ones.
    const auto* indep = static_cast<const Dataset1DBase*>((isx ? xds : yds).get());
    const auto* dep = static_cast<const Dataset1DBase*>((isx ? yds : xds).get());
    std::vector<double> xvals = values(indep->data());
    std::vector<double> yvals = values(dep->data());

    std::vector<double> errors;
    // Symmetric errors are used first. Otherwise positive and negative errors are combined as
    // sqrt((p² + n²) / 2), so p = 3 and n = 1 give sqrt(5) ≈ 2.24. Otherwise the default error
    // setting is used.
    if (dep->serr()) {
        errors = values(dep->serr());
    } else if (dep->perr() && dep->nerr()) {
        output_.err(tr("Warning: Symmeterising positive and negative errors"));
        const auto p = values(dep->perr()), n = values(dep->nerr());
        // Only the shorter of the two error columns is used; the length check below rejects any
        // mismatch with the values.
        errors.resize(std::min(p.size(), n.size()));
        for (std::size_t i = 0; i < errors.size(); ++i)
            errors[i] = std::sqrt(0.5 * (p[i] * p[i] + n[i] * n[i]));
    } else {
        const double err = settings->value(QStringLiteral("defErr")).toDouble();
        const bool relative =
            settings->value(QStringLiteral("defErrType")).toStr() == QLatin1String("relative");
        output_.err(relative ? tr("Warning: No errors on values. Assuming fractional %1 errors.")
                                   .arg(Value(err).repr())
                             : tr("Warning: No errors on values. Assuming absolute %1 errors.")
                                   .arg(Value(err).repr()));
        errors.resize(yvals.size());
        for (std::size_t i = 0; i < yvals.size(); ++i) {
            const double e = relative ? err * yvals[i] : err;
            // a zero or negative error would give the point an infinite or
            // meaningless weight
            errors[i] = e < kMinError ? kMinError : e;
        }
    }
    // All three arrays must match in length before filtering, because keep() indexes them
    // together.
    if (xvals.size() != yvals.size() || errors.size() != yvals.size()) {
        output_.err(tr("Fit data not equal in length. Not fitting."));
        return std::nullopt;
    }

    // Compacts the three arrays in place and in step, keeping the order of the points that pass.
    const auto keep = [&](auto&& pred) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < xvals.size(); ++i)
            if (pred(i)) {
                xvals[k] = xvals[i];
                yvals[k] = yvals[i];
                errors[k] = errors[i];
                ++k;
            }
        xvals.resize(k);
        yvals.resize(k);
        errors.resize(k);
    };
    // The axis range is put in order first, since a reversed axis has r[0] > r[1]. If the axis is
    // not found, no range filter is applied.
    if (settings->value(QStringLiteral("fitRange")).toBool()) {
        ::Axis* axis = lookupAxis(
            settings->value(isx ? QStringLiteral("xAxis") : QStringLiteral("yAxis")).toStr());
        if (axis) {
            const AxisRange r = axis->getPlottedRange();
            const double lo = std::min(r[0], r[1]), hi = std::max(r[0], r[1]);
            keep([&](std::size_t i) { return xvals[i] >= lo && xvals[i] <= hi; });
            output_.out(QString::asprintf("Fitting %s from %g to %g", qPrintable(var), r[0], r[1]));
        }
    }
    const Value fmin = settings->value(QStringLiteral("fitMin"));
    const Value fmax = settings->value(QStringLiteral("fitMax"));
    // The two bounds are applied one after another, and either one alone is enough to filter.
    if (fmin.isNumber() || fmax.isNumber()) {
        if (fmin.isNumber()) keep([&](std::size_t i) { return xvals[i] >= fmin.toDouble(); });
        if (fmax.isNumber()) keep([&](std::size_t i) { return xvals[i] <= fmax.toDouble(); });
        output_.out(QStringLiteral("Fitting %1 between %2 and %3")
                        .arg(var, asWritten(fmin), asWritten(fmax)));
    }
    // When the points equal the parameters the fit still runs with zero degrees of freedom, which
    // writeResults reports. This count is taken before non-finite points are removed.
    if (nparams > xvals.size()) {
        output_.err(tr("No degrees of freedom for fit. Not fitting"));
        return std::nullopt;
    }
    keep([&](std::size_t i) {
        return std::isfinite(xvals[i]) && std::isfinite(yvals[i]) && std::isfinite(errors[i]);
    });
    if (xvals.empty()) {
        output_.err(tr("No data values. Not fitting."));
        return std::nullopt;
    }
    return FitData{std::move(xvals), std::move(yvals), std::move(errors)};
}

// Names and result.params are matched by position, in the order actionFit built the start values.
void Fit::writeResults(const QStringList& names, const fitting::Result& result) {
    std::vector<std::pair<QString, double>> best;
    ValueDict dict;
    for (int i = 0; i < names.size(); ++i) {
        best.emplace_back(names[i], result.params[std::size_t(i)]);
        dict.emplace_back(Value(names[i]), Value(result.params[std::size_t(i)]));
    }
    // -1 stands for an undefined reduced chi-squared when dof is zero or negative.
    double redchi2 = -1;
    if (result.dof > 0)
        redchi2 = result.chi2 / result.dof;
    else
        output_.out(tr("No degrees of freedom in fit."));

    // Every change is collected first, so the fit reaches the document as a single operation.
    std::vector<std::unique_ptr<Operation>> ops;
    const auto set = [&](const char* name, const Value& v) {
        ops.push_back(
            std::make_unique<OperationSettingSet>(settings->setting(QLatin1String(name)), v));
    };
    set("values", Value::dict(dict));
    set("chi2", result.chi2);
    set("dof", result.dof);
    set("redchi2", redchi2);
    set("outExpr", generateOutputExpr(best));

    auto* outlabel = static_cast<WidgetChoice*>(settings->setting(QStringLiteral("outLabel")));
    // A label is written only when one is named, the named widget is of type "label", and its
    // "label" setting can be looked up. Otherwise the output label is skipped without an error.
    if (!outlabel->get().toStr().isEmpty()) {
        auto* label = dynamic_cast<Widget*>(outlabel->findWidget());
        Setting* text = nullptr;
        if (label && label->typeName() == QLatin1String("label")) {
            try {
                text = label->settings->setting(QStringLiteral("label"));
            } catch (const std::exception&) {
                text = nullptr;
            }
        }
        if (text) {
            const QString fmt = QStringLiteral("%.4Vg");
            QStringList lines;
            for (const auto& [n, v] : best)
                lines << QStringLiteral("%1 = %2").arg(n, formatNumber(v, fmt, document->locale));
            // Lines such as "a = …" are followed by the chi-squared line, and all of them are
            // joined with a double backslash.
            lines << QStringLiteral("\\chi^{2}_{\\nu} = %1/%2 = %3")
                         .arg(formatNumber(result.chi2, fmt, document->locale))
                         .arg(result.dof)
                         .arg(formatNumber(redchi2, fmt, document->locale));
            ops.push_back(std::make_unique<OperationSettingSet>(
                text, Value(lines.join(QStringLiteral("\\\\")))));
        }
    }
    document->applyOperation(std::make_unique<OperationMultiple>(std::move(ops), tr("fit")));
}

void Fit::actionFit() {
    if (!document) return;
    const QString expr = settings->value(QStringLiteral("function")).toStr().trimmed();
    // Compiled once here and reused for every model evaluation the minimiser asks for.
    FunctionEvaluator ev(document, expr);
    if (!ev.usable()) {
        document->log(tr("Error in fit function '%1': %2").arg(expr, ev.compileError()));
        return;
    }
    const auto start = parameters();
    for (const auto& p : start)
        if (!FunctionEvaluator::validName(p.first)) {
            output_.err(tr("Invalid parameter name '%1'. Not fitting.").arg(p.first));
            return;
        }
    // the minimisers keep matrices of the number of parameters squared
    if (start.size() > kMaxParameters) {
        output_.err(tr("Too many parameters (%1) for fit. Not fitting.").arg(start.size()));
        return;
    }
    QStringList names;
    std::vector<double> startvals;
    for (const auto& [n, v] : start) {
        names << n;
        startvals.push_back(v);
    }

    // pointsToFit has already printed the reason when it returns nothing.
    const auto pts = pointsToFit(start.size());
    if (!pts) return;
    const QString var = variableIsX() ? QStringLiteral("x") : QStringLiteral("y");

    // an evaluation error is logged once per fit and gives NaN values
    bool logged = false;
    // Binds parameter values to names by position, so p must follow the order of names.
    const fitting::Model model = [&](const std::vector<double>& p) {
        std::vector<std::pair<QString, double>> bound;
        for (int i = 0; i < names.size(); ++i)
            bound.emplace_back(names[i], p[std::size_t(i)]);
        auto r = ev.evaluate(var, pts->x, bound);
        if (!r.ok) {
            if (!logged)
                document->log(tr("Error evaluating fit function '%1': '%2'").arg(expr, r.error));
            logged = true;
            // A NaN vector of the right length keeps the model's output size matching the data
            // while marking the evaluation as failed.
            return std::vector<double>(pts->x.size(), std::numeric_limits<double>::quiet_NaN());
        }
        return std::move(r.values);
    };

    fitting::Result result;
    bool fitted = false;
    if (minuitAllowed) {
        // Minuit gets weights of 1/σ², so σ = 0.1 gives a weight of 100; fitLM below takes the
        // errors directly.
        std::vector<double> w(pts->errors.size());
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = 1.0 / (pts->errors[i] * pts->errors[i]);
        const auto mr = fitting::fitMinuit(
            names, startvals,
            [&](const std::vector<double>& p) { return fitting::chiSquared(model(p), pts->y, w); },
            int(pts->x.size()), output_);
        // An abandoned fit writes nothing at all. Any status other than Done or Abandoned falls
        // through to the built-in minimiser, and so does a disallowed Minuit.
        if (mr.status == fitting::MinuitResult::Abandoned) return;
        if (mr.status == fitting::MinuitResult::Done) {
            result = mr.result;
            fitted = true;
        }
    }
    if (!fitted) {
        output_.out(tr("Minuit not available, falling back to simple L-M fitting:"));
        result = fitting::fitLM(model, startvals, pts->y, pts->errors, output_);
    }

    writeResults(names, result);
}
