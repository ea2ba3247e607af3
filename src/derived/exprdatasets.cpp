/*
 * Defines linked datasets that are computed from a document: 1D datasets from per-column
 * expressions (optionally parametric in t), ranges from linear spacing, and 2D grids from f(x,y),
 * from a 2D dataset expression, or from scattered x, y and z points. The expression kinds keep a
 * RelationCache keyed on document, changeset and trust; updateEvaluation and updateValues check
 * upToDate, run computeReferencesFirst, then call isCurrent, which records the key, before
 * recomputing. Evaluation holds the GIL and runs either sealed or in the document's namespace.
 * Each kind also describes itself and saves itself as one Set... line with linked=True.
 */
#include "derived/exprdatasets.h"

#include "document/datasetexpression_p.h"
#include "python/pyconvert_p.h"

#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "datasets/datasetutils.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/sealedevaluation.h"
#include "python/datasetnumpy.h"
#include "utils/value.h"
#include "utils/translate.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

using namespace datasetexpr;

namespace {
constexpr const TrContext& tr = trctx::Datasets;
}

namespace {

// The most cells a made grid may have (2 GiB of values): a fine step over a
// wide range would otherwise ask for more memory than there is.
constexpr double kMaxGridCells = double(1 << 28);

// Linearly spaced values as numpy's linspace gives them.
Column linspace(double a, double b, int n) {
    // For example, linspace(0, 1, 5) gives 0, 0.25, 0.5, 0.75, 1. A count of zero or less gives an
    // empty column, and a count of one gives only a.
    std::vector<double> out(std::size_t(std::max(n, 0)));
    if (n == 1) {
        out[0] = a;
    } else if (n > 1) {
        const double step = (b - a) / double(n - 1);
        for (int i = 0; i < n; ++i)
            out[std::size_t(i)] = a + double(i) * step;
        // The last value is set to b exactly, so rounding in the steps cannot miss it.
        out.back() = b;
    }
    return Column(std::move(out));
}

QString g(double v) {
    return formatNumberC("%g", v);
}

QString tripleRepr(const GridStep& s) {
    return Value::tuple({std::get<0>(s), std::get<1>(s), std::get<2>(s)}).repr();
}

} // namespace

// getSpacing turns the points into a grid description: minimum, maximum, step and line count. Only
// finite, distinct values count, and the tolerance is 1e-13 of their range.
GridSpacing getSpacing(const NDArray& values) {
    if (values.ndim() != 1) throw DatasetExpressionException(tr("Array is not 1D"));
    if (values.size() < 2)
        throw DatasetExpressionException(tr("Two values required to convert to 2D"));
    std::vector<double> v;
    v.reserve(values.size());
    for (double x : values.values())
        if (std::isfinite(x)) v.push_back(x);
    // For example, {0, 0.1, 0.3} has gaps {0.1, 0.2}, a step of 0.1 and a ratio of about 2, which
    // gives round(0.3 / 0.1) + 1 = 4 lines.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    const QString nodelta = tr("Could not identify delta");
    if (v.empty()) throw DatasetExpressionException(nodelta);
    const double mn = v.front(), mx = v.back();
    const double sig = (mx - mn) * 1e-13;

    std::vector<double> diffs;
    for (std::size_t i = 1; i < v.size(); ++i)
        diffs.push_back(v[i] - v[i - 1]);
    std::sort(diffs.begin(), diffs.end());
    diffs.erase(std::unique(diffs.begin(), diffs.end()), diffs.end());
    // The step is the smallest gap above the tolerance; a single distinct value leaves no gap and
    // throws.
    const auto stepit =
        std::find_if(diffs.begin(), diffs.end(), [sig](double d) { return d > sig; });
    if (stepit == diffs.end()) throw DatasetExpressionException(nodelta);
    const double step = *stepit;
    for (double d : diffs) {
        if (!(d > sig) || std::fabs(d - step) <= sig) continue;
        // nearest whole multiple: a gap of two steps of 0.1 comes out as
        // 1.9999999999999998 steps
        const double ratio = d / step;
        // Each other gap must lie within 0.001 of a whole multiple of the step.
        if (std::fabs(ratio - std::round(ratio)) > 0.001)
            throw DatasetExpressionException(
                tr("Variable spacings not yet supported in constructing 2D datasets"));
    }
    const double lines = std::round((mx - mn) / step) + 1;
    // Written as a negated comparison, so a NaN count is refused too.
    if (!(lines < double(std::numeric_limits<int>::max())))
        throw DatasetExpressionException(tr("Grid of %1 lines is too large").arg(g(lines)));
    return {mn, mx, step, int(lines)};
}

// ---------------------------------------------------------------- RelationCache

bool RelationCache::isCurrent(const Document* doc) const {
    // trusting a document rebuilds its namespace without a change of the
    // document: what was refused may run now
    const bool secure = doc->evaluate()->secureDocument();
    // isCurrent records the new key when it differs, so the first caller after a change gets false
    // and recomputes, and later callers get true. upToDate below only compares the key.
    if (doc_ == doc && changeset_ == doc->changeset() && secure_ == secure) return true;
    doc_ = doc;
    changeset_ = doc->changeset();
    secure_ = secure;
    return false;
}

bool RelationCache::upToDate(const Document* doc) const {
    return doc_ == doc && changeset_ == doc->changeset() &&
           secure_ == doc->evaluate()->secureDocument();
}

// ---------------------------------------------------------------- chains

namespace {

// Beyond this many datasets computed one inside the other, the datasets
// still to compute below are computed first, one at a time.
constexpr std::size_t kFlattenDepth = 16;

// An empty Relation (null cache) marks a dataset that is not computed from references.
struct Relation {
    const RelationCache* cache = nullptr;
    QStringList texts;
    std::function<void()> compute;
};

Relation relationOf(const DatasetBase* ds) {
    if (const auto* e = dynamic_cast<const DatasetExpression*>(ds))
        return {&e->relationCache(), e->referenceTexts(), [e] { e->updateEvaluation(); }};
    if (const auto* r = dynamic_cast<const Dataset2DRelation*>(ds))
        return {&r->relationCache(), r->referenceTexts(), [r] { r->refresh(); }};
    return {};
}

// The datasets whose references are being gathered right now.
std::vector<const DatasetBase*>& gathering() {
    // A shared list of datasets whose references are being gathered; it keeps a reference cycle
    // from starting a second gathering of the same dataset.
    static std::vector<const DatasetBase*> list;
    return list;
}

// A long chain of datasets, each defined by the next, would be computed one
// inside the other until the stack runs out. Deep in such a chain, this
// gathers the out-of-date datasets that `ds` refers to, directly or through
// others, without recursion, and computes them deepest first: each then
// finds what it refers to already computed.
void computeReferencesFirst(Document* doc, const DatasetBase* ds) {
    // Shallow evaluations keep the ordinary nested computation.
    if (evaluationDepth() < kFlattenDepth) return;
    auto& busy = gathering();
    if (std::find(busy.begin(), busy.end(), ds) != busy.end()) return;
    busy.push_back(ds);
    struct Pending {
        std::shared_ptr<DatasetBase> ds;
        bool expanded;
    };
    // The stack holds each dataset twice: once to expand its references and again, marked
    // expanded, beneath them, so it is put in `order` only after them. For example, ds→A→B gives B
    // and then A.
    std::vector<Pending> stack;
    std::vector<std::shared_ptr<DatasetBase>> order;
    QSet<const DatasetBase*> seen{ds};
    const auto pushReferences = [&](const DatasetBase* from) {
        for (const QString& text : relationOf(from).texts) {
            for (const QString& name : substituteDatasets(doc, text, QStringLiteral("data")).second) {
                std::shared_ptr<DatasetBase> dep = doc->findData(name);
                // Datasets already queued, being gathered, not computed from references, or
                // already up to date are skipped.
                if (!dep || seen.contains(dep.get())) continue;
                if (std::find(busy.begin(), busy.end(), dep.get()) != busy.end()) continue;
                const Relation rel = relationOf(dep.get());
                if (!rel.cache || rel.cache->upToDate(doc)) continue;
                seen.insert(dep.get());
                stack.push_back({std::move(dep), false});
            }
        }
    };
    pushReferences(ds);
    while (!stack.empty()) {
        Pending top = std::move(stack.back());
        stack.pop_back();
        if (top.expanded) {
            order.push_back(std::move(top.ds));
            continue;
        }
        const DatasetBase* raw = top.ds.get();
        stack.push_back({std::move(top.ds), true});
        pushReferences(raw);
    }
    for (const auto& dep : order)
        relationOf(dep.get()).compute();
    busy.pop_back();
}

} // namespace

// ---------------------------------------------------------------- DatasetExpression

DatasetExpression::DatasetExpression(const std::map<QString, QString>& exprs,
                                     std::optional<Parametric> parametric)
    : parametric_(parametric) {
    // An unknown column name throws, and blank expressions are dropped, so expr() returns an empty
    // string for them.
    for (const auto& [col, e] : exprs) {
        if (!columns().contains(col))
            throw DatasetValueError(tr("Invalid column name for dataset"));
        if (!e.trimmed().isEmpty()) exprs_[col] = e;
    }
    data_ = Column(std::size_t(0));
}

QStringList DatasetExpression::referenceTexts() const {
    QStringList texts;
    for (const auto& [col, e] : exprs_)
        texts << e;
    return texts;
}

QString DatasetExpression::expr(const QString& column) const {
    const auto it = exprs_.find(column);
    return it == exprs_.end() ? QString() : it->second;
}

QString DatasetExpression::dstype() const {
    return tr("Expression");
}

// Returns false without logging when the compiled code is null; evaluation errors are logged with
// the expression and give false.
bool DatasetExpression::evaluateColumn(const QString& column, Column& out) const {
    Document* doc = Document::owning(this);
    const QString e = expr(column);
    py::gil_scoped_acquire gil;
    QString msg;
    try {
        EvaluationScope scope(this, column);
        const auto [subst, names] = substituteDatasets(doc, e, column);
        const CompiledCode cc = doc->evaluate()->compileCheckedExpression(subst, e);
        if (cc.isNull()) return false;
        Column t;
        if (parametric_) {
            const auto& p = *parametric_;
            // A parametric t of fewer than two steps is the single value t0.
            t = p.n < 2 ? Column{p.t0} : linspace(p.t0, p.t1, p.n);
        }
        py::object result;
        if (sealed::mustSeal(doc)) {
            std::vector<std::pair<QString, NDArray>> vars;
            if (parametric_) vars.emplace_back(QStringLiteral("t"), NDArray(t));
            result = evalSealed(doc, subst, vars);
        } else {
            py::dict ns = evaluationNamespace(doc);
            if (parametric_)
                ns["t"] = py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(t));
            result = evalCode(cc, ns);
        }
        const NDArray a = floatArray(result);
        if (a.ndim() > 1) throw DatasetExpressionException(tr("Number of dimensions is not 1"));
        // For error columns, n is the length of the data column, which updateEvaluation has
        // already assigned to data_.
        const std::size_t n = data_.size();
        // A 1D result is used as it is. A single value for the data column gives a one-value
        // column, while for an error column it fills all n points.
        if (column == QLatin1String("data") || a.ndim() == 1) {
            out = a.values();
            // error columns follow the length of the data
            if (column != QLatin1String("data") && out.size() != n) {
                // For example, with 4 data points an error result [1, 2] becomes [1, 2, nan, nan];
                // a longer one is cut to 4.
                std::vector<double> fit(n, std::numeric_limits<double>::quiet_NaN());
                std::copy_n(out.begin(), std::min(n, out.size()), fit.begin());
                out = Column(std::move(fit));
            }
        } else {
            out = Column(n, a.values()[0]);
        }
        return true;
    } catch (const py::error_already_set& err) {
        msg = pyErrorMessage(err);
    } catch (const DatasetException& err) {
        msg = err.message();
    } catch (const std::exception& err) {
        msg = QString::fromUtf8(err.what());
    }
    doc->log(tr("Error evaluating expression: %1").arg(e) + QLatin1Char('\n') +
                  tr("Error: %1").arg(msg));
    return false;
}

bool DatasetExpression::updateEvaluation() const {
    // A dataset without an owner is cleared and its cache invalidated, so it is evaluated afresh
    // once it is added to a document.
    if (!owner) {
        cache_.invalidate();
        data_ = Column(std::size_t(0));
        serr_ = perr_ = nerr_ = Column();
        return false;
    }
    Document* doc = Document::owning(this);
    if (cache_.upToDate(doc)) return ok_;
    computeReferencesFirst(doc, this);
    // isCurrent is checked after computeReferencesFirst, because computing references may itself
    // compute this dataset.
    if (cache_.isCurrent(doc)) return ok_;
    data_ = Column(std::size_t(0));
    serr_ = perr_ = nerr_ = Column();
    ok_ = false;
    // An empty data expression is a success with no points.
    if (expr(QStringLiteral("data")).isEmpty()) {
        ok_ = true;
        return ok_;
    }
    const quint64 failuresBefore = nestingFailures();
    // Otherwise a failure stays cached under the current key, and ok_ stays false until the
    // document changes.
    const auto failed = [&] {
        // a failure for want of stack is no value of this dataset
        if (nestingFailures() != failuresBefore) cache_.invalidate();
        return false;
    };
    Column c;
    if (!evaluateColumn(QStringLiteral("data"), c)) return failed();
    data_ = c;
    // The data column is kept even when an error column then fails.
    for (const QString& col : errorColumns()) {
        if (expr(col).isEmpty()) continue;
        if (!evaluateColumn(col, c)) return failed();
        if (col == QLatin1String("serr"))
            serr_ = withErrorSign(c, false);
        else if (col == QLatin1String("perr"))
            perr_ = withErrorSign(c, false);
        else
            nerr_ = withErrorSign(c, true);
    }
    // values computed from a dataset that ran out of stack are not kept either
    if (nestingFailures() != failuresBefore) cache_.invalidate();
    // ok_ is set only after every present column evaluated.
    ok_ = true;
    return ok_;
}

QString DatasetExpression::linkedInformation() const {
    QStringList lines;
    lines << (parametric_ ? tr("Linked parametric dataset") : tr("Linked expression dataset"));
    const QStringList cols = columns();
    const QStringList descrs = columnDescriptions();
    for (int i = 0; i < cols.size(); ++i) {
        const QString e = expr(cols[i]);
        if (!e.isEmpty()) lines << descrs[i] + QStringLiteral(": ") + e;
    }
    if (parametric_)
        lines << tr("where t goes from %1:%2 in %3 steps")
                     .arg(g(parametric_->t0), g(parametric_->t1), QString::number(parametric_->n));
    return lines.join(QLatin1Char('\n'));
}

void DatasetExpression::saveDataRelationToText(QTextStream& stream, const QString& name) const {
    QString line = QStringLiteral("SetDataExpression(") + Value(name).repr() +
                   QStringLiteral(", ") + Value(expr(QStringLiteral("data"))).repr();
    // Keywords are written in the order symerr, negerr, poserr, and only for columns that have an
    // expression.
    for (const auto& [col, kw] :
         {std::make_pair("serr", "symerr"), std::make_pair("nerr", "negerr"),
          std::make_pair("perr", "poserr")}) {
        const QString e = expr(QLatin1String(col));
        if (!e.isEmpty())
            line += QStringLiteral(", ") + QLatin1String(kw) + QLatin1Char('=') + Value(e).repr();
    }
    if (parametric_)
        line += QStringLiteral(", parametric=") +
                Value::tuple({parametric_->t0, parametric_->t1, parametric_->n}).repr();
    line += QStringLiteral(", linked=True)\n");
    stream << line;
}

// ---------------------------------------------------------------- DatasetRange

DatasetRange::DatasetRange(int numsteps, const std::map<QString, Pair>& ranges)
    : numsteps_(numsteps), ranges_(ranges) {
    // Negative step counts and unknown column names throw, and a range for "data" must be given.
    if (numsteps < 0) throw DatasetValueError(tr("Number of steps must not be negative"));
    for (const auto& kv : ranges)
        if (!columns().contains(kv.first))
            throw DatasetValueError(tr("Invalid column name for dataset"));
    const auto dataIt = ranges.find(QStringLiteral("data"));
    if (dataIt == ranges.end()) throw DatasetValueError(tr("A range for the data is required"));
    data_ = linspace(dataIt->second.first, dataIt->second.second, numsteps);
    for (const auto& [col, r] : ranges) {
        if (col == QLatin1String("serr"))
            serr_ = withErrorSign(linspace(r.first, r.second, numsteps), false);
        else if (col == QLatin1String("perr"))
            perr_ = withErrorSign(linspace(r.first, r.second, numsteps), false);
        else if (col == QLatin1String("nerr"))
            nerr_ = withErrorSign(linspace(r.first, r.second, numsteps), true);
    }
}

QString DatasetRange::dstype() const {
    return tr("Range");
}

QString DatasetRange::linkedInformation() const {
    QStringList lines{tr("Linked range dataset")};
    const QStringList cols = columns();
    const QStringList descrs = columnDescriptions();
    for (int i = 0; i < cols.size(); ++i) {
        const auto it = ranges_.find(cols[i]);
        if (it != ranges_.end())
            lines << QStringLiteral("%1: %2:%3")
                         .arg(descrs[i], g(it->second.first), g(it->second.second));
    }
    return lines.join(QLatin1Char('\n'));
}

void DatasetRange::saveDataRelationToText(QTextStream& stream, const QString& name) const {
    const auto pair = [](const Pair& p) { return Value::tuple({p.first, p.second}).repr(); };
    QString line = QStringLiteral("SetDataRange(") + Value(name).repr() + QStringLiteral(", ") +
                   QString::number(numsteps_) + QStringLiteral(", ") +
                   pair(ranges_.at(QStringLiteral("data")));
    // This order (symerr, poserr, negerr) differs from the one SetDataExpression uses above.
    for (const auto& [col, kw] :
         {std::make_pair("serr", "symerr"), std::make_pair("perr", "poserr"),
          std::make_pair("nerr", "negerr")}) {
        const auto it = ranges_.find(QLatin1String(col));
        if (it != ranges_.end())
            line += QStringLiteral(", ") + QLatin1String(kw) + QLatin1Char('=') + pair(it->second);
    }
    line += QStringLiteral(", linked=True)\n");
    stream << line;
}

// ---------------------------------------------------------------- Dataset2DXYFunc

Dataset2DXYFunc::Dataset2DXYFunc(const GridStep& xstep, const GridStep& ystep, const QString& expr)
    : xstep_(xstep), ystep_(ystep), expr_(expr) {
    const auto [xmin, xmax, xs] = xstep_;
    const auto [ymin, ymax, ys] = ystep_;
    // The ranges reach half a step past the first and last values, so each cell is centred on a
    // grid value; for example, x from 0 to 1 with step 0.5 gives the range -0.25 to 1.25.
    x_.range = Range(xmin - xs / 2, xmax + xs / 2);
    y_.range = Range(ymin - ys / 2, ymax + ys / 2);
    data_ = emptyGrid();
}

QString Dataset2DXYFunc::dstype() const {
    return tr("2D f(x,y)");
}

NDArray Dataset2DXYFunc::evaluateGrid() const {
    Document* doc = Document::owning(this);
    // With no document or no compiled code the result is a null array, which compute leaves
    // unused.
    if (!doc) return NDArray();
    const CompiledCode cc = doc->evaluate()->compileCheckedExpression(expr_);
    if (cc.isNull()) return NDArray();
    py::gil_scoped_acquire gil;
    try {
        py::module_ np = pyconvert::numpyModule();
        const auto [xmin, xmax, xs] = xstep_;
        const auto [ymin, ymax, ys] = ystep_;
        // what numpy's arange below gives, counted before it allocates
        const double nx = std::ceil((xmax + xs - xmin) / xs);
        // For example, x from 0 to 1 with step 0.5 gives ceil(1.5 / 0.5) = 3 values: 0, 0.5, 1.
        // Only finite, positive counts are checked.
        const double ny = std::ceil((ymax + ys - ymin) / ys);
        if (std::isfinite(nx) && std::isfinite(ny) && nx > 0 && ny > 0 &&
            nx * ny > kMaxGridCells)
            throw DatasetExpressionException(
                tr("Error evaluating expression: %1").arg(expr_) + QLatin1Char('\n') +
                tr("Error: %1").arg(tr("Grid of %1 x %2 points is too large").arg(ny).arg(nx)));
        // meshgrid gives x and y arrays with one row per y value and one column per x value.
        py::tuple grids = np.attr("meshgrid")(np.attr("arange")(xmin, xmax + xs, xs),
                                              np.attr("arange")(ymin, ymax + ys, ys));
        py::object value;
        if (sealed::mustSeal(doc)) {
            value = evalSealed(doc, expr_, {{QStringLiteral("x"), floatArray(grids[0])},
                                            {QStringLiteral("y"), floatArray(grids[1])}});
        } else {
            py::dict ns = evaluationNamespace(doc);
            ns["x"] = grids[0];
            ns["y"] = grids[1];
            value = evalCode(cc, ns);
        }
        py::object result = np.attr("asarray")(value, "dtype"_a = "float64");
        const py::object shape = grids[0].attr("shape");
        const py::object rshape = result.attr("shape");
        // a constant fills the grid
        if (!rshape.equal(shape)) result = np.attr("broadcast_to")(result, shape);
        // A result whose shape differs from the grid is broadcast to it.
        return floatArray(result);
    } catch (const py::error_already_set& e) {
        // Python and value errors become expression exceptions carrying the expression text, which
        // updateValues logs.
        throw DatasetExpressionException(tr("Error evaluating expression: %1").arg(expr_) +
                                         QLatin1Char('\n') +
                                         tr("Error: %1").arg(pyErrorMessage(e)));
    } catch (const DatasetValueError& e) {
        throw DatasetExpressionException(tr("Error evaluating expression: %1").arg(expr_) +
                                         QLatin1Char('\n') + tr("Error: %1").arg(e.message()));
    }
}

void Dataset2DXYFunc::setFailed() const {
    data_ = emptyGrid();
}

void Dataset2DXYFunc::compute(Document&) const {
    const NDArray grid = evaluateGrid();
    // A null grid leaves the empty grid that updateValues set before compute.
    if (!grid.isNull()) data_ = grid;
}

QString Dataset2DXYFunc::linkedInformation() const {
    const auto [xmin, xmax, xs] = xstep_;
    const auto [ymin, ymax, ys] = ystep_;
    return tr("Linked 2D function: x=%1:%2:%3, y=%4:%5:%6, z=%7")
        .arg(g(xmin), g(xmax), g(xs), g(ymin), g(ymax), g(ys), expr_);
}

void Dataset2DXYFunc::saveDataRelationToText(QTextStream& stream, const QString& name) const {
    stream << QStringLiteral("SetData2DXYFunc(") + Value(name).repr() + QStringLiteral(", ") +
                  tripleRepr(xstep_) + QStringLiteral(", ") + tripleRepr(ystep_) +
                  QStringLiteral(", ") + Value(expr_).repr() + QStringLiteral(", linked=True)\n");
}

// ---------------------------------------------------------------- Dataset2DExpression

// ---------------------------------------------------------------- Dataset2DRelation

void Dataset2DRelation::setFailed() const {
    // The failed state is an empty grid on unit ranges with no edges or centres.
    data_ = emptyGrid();
    x_ = Axis{Range(0.0, 1.0), Column(), Column()};
    y_ = Axis{Range(0.0, 1.0), Column(), Column()};
}

void Dataset2DRelation::updateValues() const {
    Document* doc = Document::owning(this);
    // The cache is invalidated so that the dataset is evaluated afresh once it has a document.
    if (!doc) {
        setFailed();
        cache_.invalidate();
        return;
    }
    if (cache_.upToDate(doc)) return;
    computeReferencesFirst(doc, this);
    if (cache_.isCurrent(doc)) return;
    // The failed state is set before compute, so an exception leaves the empty grid in place. The
    // exception is logged, not passed on.
    setFailed();
    const quint64 failuresBefore = nestingFailures();
    try {
        compute(*doc);
    } catch (const DatasetException& e) {
        doc->log(e.message());
    }
    // a failure for want of stack is no value of this dataset
    if (nestingFailures() != failuresBefore) cache_.invalidate();
}

// ---------------------------------------------------------------- Dataset2DExpression

Dataset2DExpression::Dataset2DExpression(const QString& expr) : expr_(expr) {
    // The qualified call runs Dataset2DRelation's setFailed, not an override.
    Dataset2DRelation::setFailed();
}

QString Dataset2DExpression::dstype() const {
    return tr("2D Expr");
}

void Dataset2DExpression::compute(Document& doc) const {
    const auto failure = [&](const QString& why) {
        return DatasetExpressionException(tr("Error evaluating '%1': %2").arg(expr_, why) +
                                          QLatin1Char('\n'));
    };
    std::shared_ptr<DatasetBase> ds;
    try {
        EvaluationScope scope(this, QString());
        ds = doc.evaluate()->evalDatasetExpression(expr_, QStringLiteral("data"),
                                                   QStringLiteral("numeric"), 2);
    } catch (const DatasetException& e) {
        throw failure(e.message());
    }
    // An expression that evaluates to this very dataset is reported as defined in terms of itself.
    if (ds.get() == this)
        throw failure(tr("Dataset '%1' is defined in terms of itself").arg(doc.datasetName(this)));
    const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get());
    // A result that is not a 2D dataset leaves the failed state without a message.
    if (!d2) return;
    data_ = d2->data();
    x_ = Axis{d2->xrange(), d2->xedge(), d2->xcent()};
    y_ = Axis{d2->yrange(), d2->yedge(), d2->ycent()};
}

QString Dataset2DExpression::linkedInformation() const {
    return tr("Linked 2D expression: %1").arg(expr_);
}

void Dataset2DExpression::saveDataRelationToText(QTextStream& stream, const QString& name) const {
    stream << QStringLiteral("SetData2DExpression(") + Value(name).repr() + QStringLiteral(", ") +
                  Value(expr_).repr() + QStringLiteral(", linked=True)\n");
}

// ---------------------------------------------------------------- Dataset2DXYZExpression

Dataset2DXYZExpression::Dataset2DXYZExpression(const QString& exprx, const QString& expry,
                                               const QString& exprz)
    : exprx_(exprx), expry_(expry), exprz_(exprz) {
    Dataset2DRelation::setFailed();
}

QString Dataset2DXYZExpression::dstype() const {
    return tr("2D XYZ");
}

void Dataset2DXYZExpression::compute(Document& doc) const {
    EvaluationScope scope(this, QString());
    evaluateGrid(doc);
}

bool Dataset2DXYZExpression::evaluateGrid(Document& doc) const {
    py::gil_scoped_acquire gil;
    py::object results[3];
    const QString exprs[3] = {exprx_, expry_, exprz_};
    for (int i = 0; i < 3; ++i) {
        try {
            const auto [subst, names] = substituteDatasets(&doc, exprs[i], QStringLiteral("data"));
            const CompiledCode cc = doc.evaluate()->compileCheckedExpression(subst, exprs[i]);
            // A null compiled expression returns false without logging here.
            if (cc.isNull()) return false;
            results[i] = sealed::mustSeal(&doc) ? evalSealed(&doc, subst)
                                                : evalCode(cc, evaluationNamespace(&doc));
        } catch (const py::error_already_set& e) {
            doc.log(tr("Error evaluating expression: %1").arg(exprs[i]) + QLatin1Char('\n') +
                     tr("Error: %1").arg(pyErrorMessage(e)));
            return false;
        }
    }

    NDArray coords[2];
    GridSpacing spacing[2];
    for (int i = 0; i < 2; ++i) {
        try {
            coords[i] = floatArray(results[i]);
        } catch (const std::exception&) {
            // The pending Python error is cleared so it cannot surface in a later call.
            if (PyErr_Occurred()) PyErr_Clear();
            doc.log(tr("Expression is not an array"));
            return false;
        }
        try {
            spacing[i] = getSpacing(coords[i]);
        } catch (const DatasetException& e) {
            doc.log(e.message());
            return false;
        }
    }
    const GridSpacing& sx = spacing[0];
    const GridSpacing& sy = spacing[1];
    const std::size_t npoints = coords[0].size();

    const QString mismatch = tr("Shape mismatch when constructing dataset");
    Column z;
    try {
        z = floatArray(results[2]).values();
    } catch (const std::exception& e) {
        if (PyErr_Occurred()) PyErr_Clear();
        doc.log(mismatch + QLatin1Char('\n') + tr("Error: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    // x and y must have the same number of points, and z either as many or a single value, which
    // then fills every point.
    if (coords[1].size() != npoints || (z.size() != npoints && z.size() != 1)) {
        doc.log(mismatch + QLatin1Char('\n') +
                 tr("Error: %1")
                     .arg(tr("%1 x values, %2 y values and %3 z values")
                              .arg(npoints)
                              .arg(coords[1].size())
                              .arg(z.size())));
        return false;
    }
    // a few points far apart on a fine grid make a huge grid
    if (double(sx.count) * double(sy.count) > kMaxGridCells) {
        doc.log(tr("Grid of %1 x %2 points is too large").arg(sy.count).arg(sx.count));
        return false;
    }

    const std::size_t rows = std::size_t(sy.count), cols = std::size_t(sx.count);
    // Cells that no point reaches stay NaN.
    std::vector<double> grid(rows * cols, std::numeric_limits<double>::quiet_NaN());
    const Column& xs = coords[0].values();
    const Column& ys = coords[1].values();
    for (std::size_t i = 0; i < npoints; ++i) {
        // points on no grid line (not finite) have no cell
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        // Each point goes to the nearest grid line; when two points share a cell, the later one
        // wins. For example, x {0, 1, 2} and y {0, 0, 1} give a 2 × 3 grid, and the third point
        // goes to row 1, column 2.
        const auto c = std::size_t(std::llround((xs[i] - sx.min) / sx.step));
        const auto r = std::size_t(std::llround((ys[i] - sy.min) / sy.step));
        if (c < cols && r < rows) grid[r * cols + c] = z.size() == 1 ? z[0] : z[i];
    }
    data_ = NDArray(Column(std::move(grid)), {rows, cols});
    // As for Dataset2DXYFunc, the ranges reach half a step past the outer grid lines.
    x_ = Axis{Range(sx.min - sx.step / 2, sx.max + sx.step / 2), Column(), Column()};
    y_ = Axis{Range(sy.min - sy.step / 2, sy.max + sy.step / 2), Column(), Column()};
    return true;
}

QString Dataset2DXYZExpression::linkedInformation() const {
    return tr("Linked 2D function: x=%1, y=%2, z=%3").arg(exprx_, expry_, exprz_);
}

void Dataset2DXYZExpression::saveDataRelationToText(QTextStream& stream,
                                                    const QString& name) const {
    stream << QStringLiteral("SetData2DExpressionXYZ(") + Value(name).repr() +
                  QStringLiteral(", ") + Value(exprx_).repr() + QStringLiteral(", ") +
                  Value(expry_).repr() + QStringLiteral(", ") + Value(exprz_).repr() +
                  QStringLiteral(", linked=True)\n");
}
