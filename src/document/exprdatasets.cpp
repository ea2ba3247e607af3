/*
 * Turns expressions into datasets. substituteDatasets rewrites dataset names in an expression into
 * calls of _DS_(name, column). The result is compiled through Evaluate and run in a copy of the
 * document namespace, where _DS_ hands back read-only numpy views of stored columns, and
 * floatArray turns the outcome into an NDArray. evalDatasetExpression makes one-off datasets,
 * cached per change count by Evaluate. The linked expression classes recompute when RelationCache
 * sees a new change count or trust state, and every linked class saves itself as a Set... call. A
 * process-wide stack pushed by EvaluationScope makes self-reference an error and limits nesting
 * depth.
 */
#include "document/exprdatasets.h"

#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "datasets/datasetutils.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "scripting/datasetnumpy.h"
#include "utils/value.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextStream>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Messages in this file are translated under the "Datasets" context.
QString tr(const char* s) {
    return QCoreApplication::translate("Datasets", s);
}

// Suffixes recognised after the last underscore of a word: "x_serr" refers to column serr of
// dataset x.
const QStringList& columnSuffixes() {
    static const QStringList s{QStringLiteral("data"), QStringLiteral("serr"),
                               QStringLiteral("perr"), QStringLiteral("nerr")};
    return s;
}

// Error columns are evaluated in this order after the data, and only those with an expression.
const QStringList& errorColumns() {
    static const QStringList s{QStringLiteral("serr"), QStringLiteral("nerr"),
                               QStringLiteral("perr")};
    return s;
}

// A 0 x 0 grid, the contents of a 2D dataset that has no valid result.
NDArray emptyGrid() {
    return NDArray(Column(std::size_t(0)), {0, 0});
}

// ---------------------------------------------------------------- recursion guard

// The relation datasets being computed right now, innermost last, with the
// column being computed (empty: the whole dataset). A lookup of one of them
// is a dataset defined in terms of itself, directly or through others; it
// fails instead of computing again without end.
struct InProgress {
    const DatasetBase* ds;
    QString part;
};

// A single stack for the whole process, shared by every document and dataset.
std::vector<InProgress>& inProgress() {
    static std::vector<InProgress> stack;
    return stack;
}

// Every nested dataset costs interpreter and C stack frames: a long chain of
// datasets each defined by the next must fail cleanly rather than overflow.
constexpr std::size_t kMaxNesting = 100;

// An entry with an empty part, a whole 2D dataset, matches any column. Otherwise only the same
// column matches, so a data expression of x may read x_serr without counting as self-reference.
bool isInProgress(const DatasetBase* ds, const QString& part) {
    for (const auto& e : inProgress())
        if (e.ds == ds && (e.part.isEmpty() || e.part == part)) return true;
    return false;
}

class EvaluationScope {
public:
    // The depth is checked before pushing; a throwing constructor pushes nothing and its
    // destructor never runs, so the stack stays balanced.
    EvaluationScope(const DatasetBase* ds, const QString& part) {
        if (inProgress().size() >= kMaxNesting)
            throw DatasetExpressionException(tr("Dataset expressions are nested too deeply"));
        inProgress().push_back({ds, part});
    }
    // Popping in the destructor removes the entry on every way out, including exceptions from the
    // evaluation.
    ~EvaluationScope() { inProgress().pop_back(); }
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;
};

// ---------------------------------------------------------------- interpreter

// Imports made while an expression runs (a nested dataset computed from
// inside _DS_) see the expression's restricted built-ins, which have no
// __import__: PyImport_Import would fail there. PyImport_ImportModuleLevel
// is the import machinery itself and does not look at the running frame.
py::module_ numpyModule() {
    PyObject* m = PyImport_ImportModuleLevel("numpy", nullptr, nullptr, nullptr, 0);
    if (!m) throw py::error_already_set();
    // PyImport_ImportModuleLevel returns a new reference, which the module object takes over.
    return py::reinterpret_steal<py::module_>(m);
}

// A result as an array of doubles. Made C-ordered, aligned and writable
// here, the numpy bridge takes it as it is, without importing anything. The
// one read-only kind passed on is a view of a whole column (its base is the
// capsule holding the column), which the bridge gives back as that column;
// a part of such a view (x[1:]) has the view as its base and is copied here.
NDArray floatArray(const py::handle& obj) {
    constexpr int kAligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    constexpr int kWriteable = py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    py::module_ np = numpyModule();
    py::object a;
    try {
        // asarray copies nothing when the object already is a C-ordered float64 array.
        a = np.attr("asarray")(obj, "dtype"_a = "float64", "order"_a = "C");
    } catch (py::error_already_set& e) {
        // Values that cannot be numbers become a DatasetValueError; any other Python error passes
        // on unchanged.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))
            throw DatasetValueError(tr("Could not convert data to numbers"));
        throw;
    }
    const auto arr = py::reinterpret_borrow<py::array>(a);
    const int flags = arr.flags();
    // An array that is misaligned or read-only is copied, unless it is an aligned read-only view
    // whose base is a capsule, that is a whole stored column.
    if (!(flags & kAligned) || !(flags & kWriteable)) {
        const py::object base = arr.base();
        const bool columnView = (flags & kAligned) && base && PyCapsule_CheckExact(base.ptr());
        if (!columnView)
            a = np.attr("array")(a, "dtype"_a = "float64", "order"_a = "C", "copy"_a = true);
    }
    return datasetnumpy::arrayFromNumpy(a.ptr());
}

// Converts any Python object through str() to UTF-8 and then to a QString.
QString qstr(const py::handle& h) {
    return QString::fromStdString(py::str(h).cast<std::string>());
}

// The message of a Python error, without type name or traceback; errors
// without a message (MemoryError) give their type name.
QString pyErrorMessage(const py::error_already_set& e) {
    try {
        // The exception may have no value object; the type name is used when the message is empty.
        QString msg = e.value() ? qstr(e.value()) : QString();
        if (msg.isEmpty() && e.type()) msg = qstr(e.type().attr("__name__"));
        return msg;
    } catch (...) {
        // If formatting the message itself raises, what() of the error is used instead.
        return QString::fromUtf8(e.what());
    }
}

// The column of a dataset that an expression refers to, as numpy sees it:
// a read-only view of the stored values (text as a list of strings).
py::object lookupColumn(Document* doc, const QString& name, const QString& part) {
    // The checks run in order: the dataset exists, it is not being computed for this column, then
    // its kind decides which parts it has.
    const std::shared_ptr<DatasetBase> ds = doc->findData(name);
    if (!ds) throw py::value_error(tr("Dataset '%1' is not defined").arg(name).toStdString());
    if (isInProgress(ds.get(), part))
        throw py::value_error(
            tr("Dataset '%1' is defined in terms of itself").arg(name).toStdString());
    const auto missing = [&] {
        return py::value_error(
            tr("Dataset '%1' does not have part '%2'").arg(name, part).toStdString());
    };
    // 2D and N-D datasets offer only a "data" part; asking for any other part raises the
    // missing-part error.
    const auto arrayOf = [&](const NDArray& a) {
        if (part != QLatin1String("data")) throw missing();
        return py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(a));
    };
    if (const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get())) return arrayOf(d2->data());
    if (const auto* nd = dynamic_cast<const DatasetNDBase*>(ds.get())) return arrayOf(nd->data());
    if (!ds->columns().contains(part)) throw missing();
    // Text columns come back as a Python list of strings; numeric columns as read-only numpy
    // views.
    const ColumnValues values = ds->columnValues(part);
    if (const auto* texts = std::get_if<QStringList>(&values)) {
        py::list out;
        for (const QString& t : *texts)
            out.append(py::str(t.toStdString()));
        return std::move(out);
    }
    const Column& c = std::get<Column>(values);
    // A declared numeric column that holds no values, such as an error column never set, counts as
    // missing.
    if (c.isNull()) throw missing();
    return py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(c));
}

// A copy of the document's namespace with the dataset lookup bound in it,
// for one evaluation.
py::dict evaluationNamespace(Document* doc) {
    // pybind11 imports numpy's C API on first use; that must happen here,
    // before any expression runs, for the reason given at numpyModule
    py::detail::npy_api::get();
    // The document's namespace is copied at the next line, so names added for one evaluation
    // (_DS_, t, x, y) never reach the namespace or other evaluations.
    const PyObjectHandle ctx = doc->evaluate()->context();
    auto ns = py::reinterpret_steal<py::dict>(PyDict_Copy(ctx.get()));
    if (!ns) throw py::error_already_set();
    // _DS_ holds the document by raw pointer and is used only during this evaluation. Dataset
    // errors from a nested evaluation become a Python ValueError, so the running expression raises
    // it like any other error.
    ns["_DS_"] = py::cpp_function([doc](const std::string& name, const std::string& part) {
        try {
            return lookupColumn(doc, QString::fromStdString(name), QString::fromStdString(part));
        } catch (const py::error_already_set&) {
            throw;
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const DatasetException& e) {
            throw py::value_error(e.message().toStdString());
        }
    });
    return ns;
}

py::object evalCode(const CompiledCode& cc, const py::dict& ns) {
    // The same dictionary serves as globals and locals, so names bound by the expression stay
    // inside this copy.
    PyObject* r = PyEval_EvalCode(cc.pyObject(), ns.ptr(), ns.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Errors are kept as absolute values, negative errors as minus them; a
// column already in that form is kept without a copy.
Column withErrorSign(const Column& c, bool negative) {
    // A value is wrong when its sign bit differs from the sign wanted; NaN is never wrong.
    // Negative errors [-1, 2] become [-1, -2], while positive errors [1, 2] are returned without a
    // copy.
    const auto wrong = [negative](double v) {
        return !std::isnan(v) && std::signbit(v) != negative;
    };
    if (c.isNull() || std::none_of(c.begin(), c.end(), wrong)) return c;
    std::vector<double> out(c.begin(), c.end());
    for (double& v : out)
        v = negative ? -std::fabs(v) : std::fabs(v);
    return Column(std::move(out));
}

// Row r of a two-dimensional array, sharing its memory.
Column rowOf(const NDArray& a, std::size_t r) {
    // Row r begins r times the column count into the flat values; adopt shares the buffer, so the
    // row keeps the whole array alive.
    const Column& all = a.values();
    return Column::adopt(const_cast<double*>(all.data()) + r * a.cols(), a.cols(), all.buffer());
}

// (data, error, ...) given as a list whose parts do not make one array:
// numbers are repeated along the data, sequences cut to the shortest.
NDArray combineParts(const py::object& result) {
    // [[1, 2, 3], 0.5] gives rows [1, 2, 3] and [0.5, 0.5, 0.5]; [[1, 2, 3], [4, 5]] cuts both to
    // two values. An empty list or more than three parts raises, as does a part with more than one
    // dimension.
    py::module_ np = numpyModule();
    py::list parts(result);
    if (parts.empty() || parts.size() > 3) throw py::value_error("parts");
    // atleast_1d lets a single number as the data become a one-value column.
    py::object first = np.attr("atleast_1d")(np.attr("asarray")(parts[0], "dtype"_a = "float64"));
    if (first.attr("ndim").cast<int>() != 1) throw py::value_error("parts");
    py::list arrays;
    arrays.append(first);
    const auto n0 = py::len(first);
    std::size_t n = n0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        py::object a = np.attr("asarray")(parts[i], "dtype"_a = "float64");
        const int ndim = a.attr("ndim").cast<int>();
        if (ndim == 0)
            a = np.attr("full")(n0, a);
        else if (ndim != 1)
            throw py::value_error("parts");
        n = std::min<std::size_t>(n, py::len(a));
        arrays.append(a);
    }
    py::list cut;
    for (auto a : arrays)
        cut.append(a[py::slice(0, py::ssize_t(n), 1)]);
    // vstack puts each part on its own row, which numericDataset then reads as data and error
    // rows.
    py::object stacked = np.attr("vstack")(cut);
    return floatArray(stacked);
}

// The coordinates of the first two-dimensional dataset among `names`.
const Dataset2DBase* firstGrid(const Document* doc, const QStringList& names) {
    // names come in order of first appearance in the expression, so the first 2D dataset mentioned
    // supplies the axes.
    for (const QString& n : names) {
        const auto ds = doc->findData(n);
        if (const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get())) return d2;
    }
    return nullptr;
}

// A numeric result made into a dataset; throws DatasetException with the
// reason.
std::shared_ptr<DatasetBase> numericDataset(const Document* doc, const py::object& result,
                                            int dimensions, const QStringList& names) {
    // A failed conversion is retried as a list of parts only for one-dimensional results; any
    // failure of the retry gives the same "Could not convert to array" message.
    const QString noarray = tr("Could not convert to array");
    NDArray a;
    try {
        a = floatArray(result);
    } catch (const std::exception&) {
        // The pending Python error is cleared so it cannot surface in a later unrelated call.
        if (PyErr_Occurred()) PyErr_Clear();
        if (dimensions != 1) throw DatasetExpressionException(noarray);
        try {
            a = combineParts(result);
        } catch (const py::error_already_set&) {
            throw DatasetExpressionException(noarray);
        } catch (const std::exception&) {
            throw DatasetExpressionException(noarray);
        }
    }
    const QString wrongdims = tr("Expression has wrong dimensions");
    if (dimensions == 1) {
        // Arrays with at most one dimension give a dataset with data only.
        if (a.ndim() <= 1) return std::make_shared<Dataset>(NDArray(a.values()));
        // Two rows give data and a symmetric error; three rows give data and two further error
        // columns built from rows 2 and 1, with no symmetric error.
        if (a.ndim() == 2 && a.rows() == 2)
            return std::make_shared<Dataset>(rowOf(a, 0), rowOf(a, 1));
        if (a.ndim() == 2 && a.rows() == 3)
            return std::make_shared<Dataset>(rowOf(a, 0), NDArray(), rowOf(a, 2), rowOf(a, 1));
        throw DatasetExpressionException(wrongdims);
    }
    // For two dimensions the result must be a 2D array; lists of parts are never tried.
    if (a.ndim() != 2) throw DatasetExpressionException(wrongdims);
    // The result takes the ranges, edges and centres of the first 2D dataset it mentions, so "z*2"
    // keeps the axes of z; otherwise Dataset2D gets only the array.
    if (const Dataset2DBase* like = firstGrid(doc, names))
        return std::make_shared<Dataset2D>(a, like->xrange(), like->yrange(), like->xedge(),
                                           like->yedge(), like->xcent(), like->ycent());
    return std::make_shared<Dataset2D>(a);
}

std::shared_ptr<DatasetBase> textDataset(const py::object& result) {
    QStringList out;
    // A single string gives one entry; any other result is iterated and each item turned into
    // text, and a non-iterable result raises a Python error that the caller logs.
    if (py::isinstance<py::str>(result)) {
        out << qstr(result);
    } else {
        for (auto item : py::iter(result))
            out << qstr(item);
    }
    return std::make_shared<DatasetText>(out);
}

// The dataset `expr` names itself, if it has the kind wanted; N-D arrays of
// the wanted number of dimensions are given as plain datasets.
std::shared_ptr<DatasetBase> namedDataset(const Document* doc, const QString& expr,
                                          const QString& datatype, int dimensions) {
    // A dataset already of the wanted kind is returned itself, not copied. An N-D dataset is
    // turned into a plain one when numeric data is wanted and its number of dimensions matches;
    // anything else gives null.
    const auto ds = doc->findData(expr);
    if (!ds) return nullptr;
    if (ds->datatype() == datatype && ds->dimensions() == dimensions) return ds;
    if (const auto* nd = dynamic_cast<const DatasetNDBase*>(ds.get())) {
        const NDArray a = nd->data();
        if (datatype == QLatin1String("numeric") && int(a.ndim()) == dimensions)
            return dimensions == 1 ? std::shared_ptr<DatasetBase>(std::make_shared<Dataset>(a))
                                   : std::make_shared<Dataset2D>(a);
    }
    return nullptr;
}

// Linearly spaced values as numpy's linspace gives them.
Column linspace(double a, double b, int n) {
    // linspace(0, 1, 5) gives 0, 0.25, 0.5, 0.75, 1; n of 0 or less gives an empty column. The
    // last value is set to b exactly, so rounding in i times step never moves the endpoint.
    std::vector<double> out(std::size_t(std::max(n, 0)));
    if (n == 1) {
        out[0] = a;
    } else if (n > 1) {
        const double step = (b - a) / double(n - 1);
        for (int i = 0; i < n; ++i)
            out[std::size_t(i)] = a + double(i) * step;
        out.back() = b;
    }
    return Column(std::move(out));
}

QString g(double v) {
    // Formats in the C locale with "%g", so saved text and messages use a dot as the decimal
    // separator whatever the locale.
    return formatNumberC("%g", v);
}

QString tripleRepr(const GridStep& s) {
    // Gives the step as a Python tuple literal, for example (0, 1, 0.1), through Value's repr.
    return Value::tuple({std::get<0>(s), std::get<1>(s), std::get<2>(s)}).repr();
}

} // namespace

// ---------------------------------------------------------------- free functions

std::pair<QString, QStringList>
substituteDatasets(const std::function<bool(const QString&)>& isDataset, const QString& expression,
                   const QString& part) {
    // A separator is either a backquoted name or one operator, bracket, comma or space character;
    // the text between separators is a word. "." is a separator, so in "x.mean()" the word x can
    // be rewritten and the attribute call kept.
    static const QRegularExpression sepRe(QStringLiteral("(`[^`]*`|[.+\\-*/()\\[\\],<>=!|%^~& ])"));
    QString out;
    QStringList names;
    // Each dataset is listed in names once, in order of first appearance, while every occurrence
    // is rewritten into a _DS_ call with name and column quoted by Value::strRepr.
    const auto reference = [&](const QString& name, const QString& column) {
        if (!names.contains(name)) names << name;
        out += QStringLiteral("_DS_(") + Value::strRepr(name) + QStringLiteral(", ") +
               Value::strRepr(column) + QLatin1Char(')');
    };
    const auto word = [&](const QString& piece) {
        if (piece.isEmpty()) return;
        QString name = piece;
        QString column = part;
        // Only the last underscore counts, so "a_b_serr" refers to dataset a_b, column serr; a
        // word with no known suffix uses the column asked for.
        const int us = piece.lastIndexOf(QLatin1Char('_'));
        if (us >= 0 && columnSuffixes().contains(piece.mid(us + 1))) {
            name = piece.left(us);
            column = piece.mid(us + 1);
        }
        // A word whose name is not a dataset is copied unchanged, so function names and numbers
        // pass through.
        if (isDataset(name))
            reference(name, column);
        else
            out += piece;
    };
    int pos = 0;
    auto it = sepRe.globalMatch(expression);
    while (it.hasNext()) {
        const auto m = it.next();
        word(expression.mid(pos, m.capturedStart() - pos));
        const QString sep = m.captured(1);
        // A backquoted name is always rewritten, without asking isDataset, so names holding spaces
        // or operators can be used: "`my data`+1" reads column part of "my data".
        if (sep.startsWith(QLatin1Char('`')))
            reference(sep.mid(1, sep.size() - 2), part);
        else
            out += sep;
        pos = m.capturedEnd();
    }
    // The text after the last separator is a word too.
    word(expression.mid(pos));
    return {out, names};
}

std::pair<QString, QStringList> substituteDatasets(const Document* doc, const QString& expression,
                                                   const QString& part) {
    return substituteDatasets([doc](const QString& n) { return doc->hasData(n); }, expression,
                              part);
}

std::shared_ptr<DatasetBase> evalDatasetExpression(Document* doc, const QString& expression,
                                                   const QString& datatype, int dimensions,
                                                   const QString& part) {
    // Surrounding spaces are ignored, and an empty expression gives null without logging.
    const QString expr = expression.trimmed();
    if (expr.isEmpty()) return nullptr;
    // An expression that is a dataset name returns that dataset, or null when its kind is wrong,
    // without running anything.
    if (doc->hasData(expr)) return namedDataset(doc, expr, datatype, dimensions);
    static const QRegularExpression identRe(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // Any other plain identifier gives null without running: a name such as "sin" or a constant is
    // never taken for data.
    if (identRe.match(expr).hasMatch()) return nullptr;

    const auto [subst, names] = substituteDatasets(doc, expr, part);
    // The original text is passed along, so problems are logged against what the user wrote rather
    // than the rewritten code; a compile failure has already been logged there.
    const CompiledCode cc = doc->evaluate()->compileCheckedExpression(subst, expr);
    if (cc.isNull()) return nullptr;

    py::object result;
    try {
        result = evalCode(cc, evaluationNamespace(doc));
    } catch (const py::error_already_set& e) {
        doc->log(tr("Error evaluating '%1': '%2'").arg(expr, pyErrorMessage(e)));
        return nullptr;
    }
    try {
        if (datatype == QLatin1String("text")) return textDataset(result);
        return numericDataset(doc, result, dimensions, names);
    } catch (const py::error_already_set& e) {
        doc->log(tr("Error evaluating '%1': %2").arg(expr, pyErrorMessage(e)) + QLatin1Char('\n'));
    } catch (const DatasetException& e) {
        doc->log(tr("Error evaluating '%1': %2").arg(expr, e.message()) + QLatin1Char('\n'));
    }
    return nullptr;
}

std::shared_ptr<DatasetBase> Evaluate::evalDatasetExpression(const QString& expr,
                                                             const QString& part,
                                                             const QString& datatype,
                                                             int dimensions) {
    const DatasetCacheKey key{expr, part, datatype, dimensions};
    // Null results are cached as well, so a failing expression is neither rerun nor logged again
    // until the change count changes. This method stores DatasetBase pointers under these keys, so
    // the cast back is to the stored type.
    if (auto hit = cachedDataset(key)) return std::static_pointer_cast<DatasetBase>(*hit);
    std::shared_ptr<DatasetBase> ds =
        ::evalDatasetExpression(doc, expr, datatype, dimensions, part);
    cacheDataset(key, ds);
    return ds;
}

GridSpacing getSpacing(const NDArray& values) {
    // The input is a column of coordinates; the result describes a regular grid through them as
    // min, max, step and number of lines.
    if (values.ndim() != 1) throw DatasetExpressionException(tr("Array is not 1D"));
    if (values.size() < 2)
        throw DatasetExpressionException(tr("Two values required to convert to 2D"));
    std::vector<double> v;
    v.reserve(values.size());
    // Non-finite coordinates are dropped, then the rest sorted and made unique.
    for (double x : values.values())
        if (std::isfinite(x)) v.push_back(x);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    const QString nodelta = tr("Could not identify delta");
    if (v.empty()) throw DatasetExpressionException(nodelta);
    const double mn = v.front(), mx = v.back();
    // Differences no larger than this tolerance, proportional to the span, count as the same value
    // rather than as a step.
    const double sig = (mx - mn) * 1e-13;

    std::vector<double> diffs;
    for (std::size_t i = 1; i < v.size(); ++i)
        diffs.push_back(v[i] - v[i - 1]);
    std::sort(diffs.begin(), diffs.end());
    diffs.erase(std::unique(diffs.begin(), diffs.end()), diffs.end());
    // The step is the smallest difference above the tolerance. For [0, 0.1, 0.3] the differences
    // are 0.1 and 0.2, so the step is 0.1.
    const auto stepit =
        std::find_if(diffs.begin(), diffs.end(), [sig](double d) { return d > sig; });
    if (stepit == diffs.end()) throw DatasetExpressionException(nodelta);
    const double step = *stepit;
    // Every other difference must be close to a whole number of steps: 0.2 over 0.1 is about 2 and
    // passes, while 0.15 over 0.1 is 1.5 and is refused.
    for (double d : diffs) {
        if (!(d > sig) || std::fabs(d - step) <= sig) continue;
        // nearest whole multiple: a gap of two steps of 0.1 comes out as
        // 1.9999999999999998 steps
        const double ratio = d / step;
        if (std::fabs(ratio - std::round(ratio)) > 0.001)
            throw DatasetExpressionException(
                tr("Variable spacings not yet supported in constructing 2D datasets"));
    }
    // [0, 0.1, 0.3] gives round(0.3 / 0.1) + 1 = 4 lines, one for each grid position including the
    // missing 0.2.
    const double lines = std::round((mx - mn) / step) + 1;
    // Counts that do not fit an int are refused before the cast below.
    if (!(lines < double(std::numeric_limits<int>::max())))
        throw DatasetExpressionException(tr("Grid of %1 lines is too large").arg(g(lines)));
    return {mn, mx, step, int(lines)};
}

// ---------------------------------------------------------------- RelationCache

bool RelationCache::isCurrent(const Document* doc) const {
    // trusting a document rebuilds its namespace without a change of the
    // document: what was refused may run now
    const bool secure = doc->evaluate()->secureDocument();
    // A call that finds the cache stale records the current state and returns false, so the caller
    // must recompute at once. Nested calls made during that recomputation see it as current and
    // use the values as they are.
    if (doc_ == doc && changeset_ == doc->changeset() && secure_ == secure) return true;
    doc_ = doc;
    changeset_ = doc->changeset();
    secure_ = secure;
    return false;
}

// ---------------------------------------------------------------- DatasetExpression

DatasetExpression::DatasetExpression(const std::map<QString, QString>& exprs,
                                     std::optional<Parametric> parametric)
    : parametric_(parametric) {
    for (const auto& [col, e] : exprs) {
        // Every key must be one of this dataset's columns, or nothing is built.
        if (!columns().contains(col))
            throw DatasetValueError(tr("Invalid column name for dataset"));
        // Blank expressions are dropped, so expr gives an empty string for them just as for absent
        // columns.
        if (!e.trimmed().isEmpty()) exprs_[col] = e;
    }
    data_ = Column(std::size_t(0));
}

QString DatasetExpression::expr(const QString& column) const {
    const auto it = exprs_.find(column);
    return it == exprs_.end() ? QString() : it->second;
}

QString DatasetExpression::dstype() const {
    return tr("Expression");
}

bool DatasetExpression::evaluateColumn(const QString& column, Column& out) const {
    const QString e = expr(column);
    QString msg;
    try {
        // The scope marks this column as being computed, so an expression referring to its own
        // column fails; other columns of this dataset stay readable.
        EvaluationScope scope(this, column);
        const auto [subst, names] = substituteDatasets(document, e, column);
        const CompiledCode cc = document->evaluate()->compileCheckedExpression(subst, e);
        // A compile failure has already been logged by compileCheckedExpression, so it returns
        // without a second message.
        if (cc.isNull()) return false;
        py::dict ns = evaluationNamespace(document);
        if (parametric_) {
            const auto& p = *parametric_;
            // t gets n values from t0 to t1, with fewer than 2 steps giving just t0: t0 = 0, t1 =
            // 1, n = 3 gives [0, 0.5, 1].
            const Column t = p.n < 2 ? Column{p.t0} : linspace(p.t0, p.t1, p.n);
            ns["t"] = py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(t));
        }
        const py::object result = evalCode(cc, ns);
        const NDArray a = floatArray(result);
        if (a.ndim() > 1) throw DatasetExpressionException(tr("Number of dimensions is not 1"));
        // n is the length of the data already computed; updateEvaluation evaluates data before any
        // error column, so error columns are fitted to it.
        const std::size_t n = data_.size();
        if (column == QLatin1String("data") || a.ndim() == 1) {
            out = a.values();
            // error columns follow the length of the data
            if (column != QLatin1String("data") && out.size() != n) {
                std::vector<double> fit(n, std::numeric_limits<double>::quiet_NaN());
                std::copy_n(out.begin(), std::min(n, out.size()), fit.begin());
                out = Column(std::move(fit));
            }
        } else {
            // A single number for an error column is repeated for every data value: "0.5" with 4
            // data points gives four 0.5 values.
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
    // Every failure except a compile failure is logged with both the expression and the message.
    document->log(tr("Error evaluating expression: %1").arg(e) + QLatin1Char('\n') +
                  tr("Error: %1").arg(msg));
    return false;
}

bool DatasetExpression::updateEvaluation() const {
    // Without a document the values are cleared and the cache invalidated, so adding the dataset
    // to a document later forces a fresh evaluation.
    if (!document) {
        cache_.invalidate();
        data_ = Column(std::size_t(0));
        serr_ = perr_ = nerr_ = Column();
        return false;
    }
    // The stored outcome of the last evaluation is returned while the document is unchanged.
    if (cache_.isCurrent(document)) return ok_;
    // Values are cleared before evaluating, so a failure leaves no stale error columns behind.
    data_ = Column(std::size_t(0));
    serr_ = perr_ = nerr_ = Column();
    ok_ = false;
    // With no data expression the dataset is valid and empty.
    if (expr(QStringLiteral("data")).isEmpty()) {
        ok_ = true;
        return ok_;
    }
    Column c;
    if (!evaluateColumn(QStringLiteral("data"), c)) return false;
    data_ = c;
    for (const QString& col : errorColumns()) {
        if (expr(col).isEmpty()) continue;
        // A failing error column fails the whole dataset: ok_ stays false, though the data already
        // computed is kept.
        if (!evaluateColumn(col, c)) return false;
        // Errors are stored in sign form: symmetric and positive errors as absolute values,
        // negative errors as minus their absolute values.
        if (col == QLatin1String("serr"))
            serr_ = withErrorSign(c, false);
        else if (col == QLatin1String("perr"))
            perr_ = withErrorSign(c, false);
        else
            nerr_ = withErrorSign(c, true);
    }
    ok_ = true;
    return ok_;
}

QString DatasetExpression::linkedInformation() const {
    // The first line names the kind; one line follows for each column with an expression, with its
    // description taken from the list parallel to columns().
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
    // Writes a line of the form SetDataExpression(name, data, symerr=..., linked=True), with each
    // text quoted through Value's repr and only columns that have an expression included.
    QString line = QStringLiteral("SetDataExpression(") + Value(name).repr() +
                   QStringLiteral(", ") + Value(expr(QStringLiteral("data"))).repr();
    for (const auto& [col, kw] :
         {std::make_pair("serr", "symerr"), std::make_pair("nerr", "negerr"),
          std::make_pair("perr", "poserr")}) {
        const QString e = expr(QLatin1String(col));
        if (!e.isEmpty())
            line += QStringLiteral(", ") + QLatin1String(kw) + QLatin1Char('=') + Value(e).repr();
    }
    // The parametric range is saved as a (t0, t1, n) tuple.
    if (parametric_)
        line += QStringLiteral(", parametric=") +
                Value::tuple({parametric_->t0, parametric_->t1, parametric_->n}).repr();
    line += QStringLiteral(", linked=True)\n");
    stream << line;
}

// ---------------------------------------------------------------- DatasetRange

DatasetRange::DatasetRange(int numsteps, const std::map<QString, Pair>& ranges)
    : numsteps_(numsteps), ranges_(ranges) {
    // A negative count is refused; zero steps give empty columns.
    if (numsteps < 0) throw DatasetValueError(tr("Number of steps must not be negative"));
    for (const auto& kv : ranges)
        if (!columns().contains(kv.first))
            throw DatasetValueError(tr("Invalid column name for dataset"));
    const auto dataIt = ranges.find(QStringLiteral("data"));
    // A data range is required, which saveDataRelationToText relies on when it reads it with at.
    if (dataIt == ranges.end()) throw DatasetValueError(tr("A range for the data is required"));
    // Each column gets numsteps values evenly spaced over its range: 5 steps over (0, 1) give 0,
    // 0.25, 0.5, 0.75, 1.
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
    // One line per column that has a range, written as "description: start:end" in C-locale %g
    // format.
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
    // Only columns with a range are written, each under its keyword as a (start, end) tuple.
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
    // Ranges reach half a step beyond the outer points so each cell is centred on a grid point: x
    // from 0 to 1 in steps of 0.5 gives a range of -0.25 to 1.25.
    x_.range = Range(xmin - xs / 2, xmax + xs / 2);
    y_.range = Range(ymin - ys / 2, ymax + ys / 2);
    // The grid starts empty and is filled by updateValues.
    data_ = emptyGrid();
}

QString Dataset2DXYFunc::dstype() const {
    return tr("2D f(x,y)");
}

NDArray Dataset2DXYFunc::evaluateGrid() const {
    if (!document) return NDArray();
    // The expression is compiled as it stands: dataset names in it are not rewritten into _DS_
    // calls.
    const CompiledCode cc = document->evaluate()->compileCheckedExpression(expr_);
    if (cc.isNull()) return NDArray();
    try {
        py::module_ np = numpyModule();
        const auto [xmin, xmax, xs] = xstep_;
        const auto [ymin, ymax, ys] = ystep_;
        // The stop is max plus one step because arange excludes its stop: 0 to 1 in steps of 0.5
        // gives 0, 0.5, 1. meshgrid gives arrays with one row per y value and one column per x
        // value.
        py::tuple grids = np.attr("meshgrid")(np.attr("arange")(xmin, xmax + xs, xs),
                                              np.attr("arange")(ymin, ymax + ys, ys));
        py::dict ns = evaluationNamespace(document);
        ns["x"] = grids[0];
        ns["y"] = grids[1];
        py::object result = np.attr("asarray")(evalCode(cc, ns), "dtype"_a = "float64");
        const py::object shape = grids[0].attr("shape");
        const py::object rshape = result.attr("shape");
        // a constant fills the grid
        if (!rshape.equal(shape)) result = np.attr("broadcast_to")(result, shape);
        return floatArray(result);
    } catch (const py::error_already_set& e) {
        throw DatasetExpressionException(tr("Error evaluating expression: %1").arg(expr_) +
                                         QLatin1Char('\n') +
                                         tr("Error: %1").arg(pyErrorMessage(e)));
    } catch (const DatasetValueError& e) {
        throw DatasetExpressionException(tr("Error evaluating expression: %1").arg(expr_) +
                                         QLatin1Char('\n') + tr("Error: %1").arg(e.message()));
    }
}

void Dataset2DXYFunc::updateValues() const {
    // Without a document the grid is emptied and the cache invalidated, so attaching the dataset
    // later forces a fresh evaluation.
    if (!document) {
        cache_.invalidate();
        data_ = emptyGrid();
        return;
    }
    if (cache_.isCurrent(document)) return;
    // The grid is cleared first, so a compile failure, which evaluateGrid signals with a null
    // array, leaves it empty.
    data_ = emptyGrid();
    try {
        const NDArray grid = evaluateGrid();
        if (!grid.isNull()) data_ = grid;
    } catch (const DatasetException& e) {
        document->log(e.message());
    }
}

QString Dataset2DXYFunc::linkedInformation() const {
    const auto [xmin, xmax, xs] = xstep_;
    const auto [ymin, ymax, ys] = ystep_;
    // Writes both axis steps as min:max:step in C-locale %g format, followed by the expression.
    return tr("Linked 2D function: x=%1:%2:%3, y=%4:%5:%6, z=%7")
        .arg(g(xmin), g(xmax), g(xs), g(ymin), g(ymax), g(ys), expr_);
}

void Dataset2DXYFunc::saveDataRelationToText(QTextStream& stream, const QString& name) const {
    // Writes the two steps as tuples and the expression quoted through Value's repr.
    stream << QStringLiteral("SetData2DXYFunc(") + Value(name).repr() + QStringLiteral(", ") +
                  tripleRepr(xstep_) + QStringLiteral(", ") + tripleRepr(ystep_) +
                  QStringLiteral(", ") + Value(expr_).repr() + QStringLiteral(", linked=True)\n");
}

// ---------------------------------------------------------------- Dataset2DExpression

namespace {

void setFailedGrid(NDArray& data, std::optional<Dataset2DBase::Range>& xr,
                   std::optional<Dataset2DBase::Range>& yr, Column& xe, Column& ye, Column& xc,
                   Column& yc) {
    // The failed state is an empty grid with unit ranges on both axes and no edges or centres.
    data = emptyGrid();
    xr = yr = Dataset2DBase::Range(0.0, 1.0);
    xe = ye = xc = yc = Column();
}

} // namespace

Dataset2DExpression::Dataset2DExpression(const QString& expr) : expr_(expr) {
    setFailedGrid(data_, x_.range, y_.range, x_.edge, y_.edge, x_.cent, y_.cent);
}

QString Dataset2DExpression::dstype() const {
    return tr("2D Expr");
}

void Dataset2DExpression::updateValues() const {
    // A cached result is kept only while the document is unchanged; in every other case the failed
    // state is set first, so every early return below leaves it.
    if (document && cache_.isCurrent(document)) return;
    setFailedGrid(data_, x_.range, y_.range, x_.edge, y_.edge, x_.cent, y_.cent);
    if (!document) {
        cache_.invalidate();
        return;
    }
    std::shared_ptr<DatasetBase> ds;
    try {
        // The scope has an empty part, so any reference to this dataset from within its own
        // expression fails.
        EvaluationScope scope(this, QString());
        // Going through Evaluate caches the result under this expression text until the change
        // count changes.
        ds = document->evaluate()->evalDatasetExpression(expr_, QStringLiteral("data"),
                                                         QStringLiteral("numeric"), 2);
    } catch (const DatasetException& e) {
        document->log(tr("Error evaluating '%1': %2").arg(expr_, e.message()) + QLatin1Char('\n'));
        return;
    }
    // An expression that is just this dataset's own name returns the dataset itself through
    // namedDataset without any lookup, so the self-reference is caught here.
    if (ds.get() == this) {
        document->log(tr("Error evaluating '%1': %2")
                          .arg(expr_, tr("Dataset '%1' is defined in terms of itself")
                                          .arg(document->datasetName(this))) +
                      QLatin1Char('\n'));
        return;
    }
    const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get());
    // A null or non-2D result leaves the failed state; the reason was already logged during
    // evaluation.
    if (!d2) return;
    data_ = d2->data();
    // The axes are copied together with the data, so the result keeps the ranges, edges and
    // centres of what the expression produced.
    x_ = Axis{d2->xrange(), d2->xedge(), d2->xcent()};
    y_ = Axis{d2->yrange(), d2->yedge(), d2->ycent()};
}

QString Dataset2DExpression::linkedInformation() const {
    return tr("Linked 2D expression: %1").arg(expr_);
}

void Dataset2DExpression::saveDataRelationToText(QTextStream& stream, const QString& name) const {
    // Writes the name and expression, each quoted through Value's repr.
    stream << QStringLiteral("SetData2DExpression(") + Value(name).repr() + QStringLiteral(", ") +
                  Value(expr_).repr() + QStringLiteral(", linked=True)\n");
}

// ---------------------------------------------------------------- Dataset2DXYZExpression

Dataset2DXYZExpression::Dataset2DXYZExpression(const QString& exprx, const QString& expry,
                                               const QString& exprz)
    : exprx_(exprx), expry_(expry), exprz_(exprz) {
    setFailedGrid(data_, x_.range, y_.range, x_.edge, y_.edge, x_.cent, y_.cent);
}

QString Dataset2DXYZExpression::dstype() const {
    return tr("2D XYZ");
}

void Dataset2DXYZExpression::updateValues() const {
    // A cached result is kept only while the document is unchanged; otherwise the failed state is
    // set first, so any failure in evaluateGrid leaves it.
    if (document && cache_.isCurrent(document)) return;
    setFailedGrid(data_, x_.range, y_.range, x_.edge, y_.edge, x_.cent, y_.cent);
    if (!document) {
        cache_.invalidate();
        return;
    }
    try {
        // The scope has an empty part, so any of the three expressions referring to this dataset
        // fails.
        EvaluationScope scope(this, QString());
        // Failures are logged inside evaluateGrid, so its result is not needed here.
        evaluateGrid();
    } catch (const DatasetException& e) {
        document->log(e.message());
    }
}

bool Dataset2DXYZExpression::evaluateGrid() const {
    Document* doc = document;
    py::object results[3];
    const QString exprs[3] = {exprx_, expry_, exprz_};
    // Each expression is evaluated independently in its own copy of the namespace, with dataset
    // names read from the data column; the first failure stops the whole evaluation.
    for (int i = 0; i < 3; ++i) {
        try {
            const auto [subst, names] = substituteDatasets(doc, exprs[i], QStringLiteral("data"));
            const CompiledCode cc = doc->evaluate()->compileCheckedExpression(subst, exprs[i]);
            if (cc.isNull()) return false;
            results[i] = evalCode(cc, evaluationNamespace(doc));
        } catch (const py::error_already_set& e) {
            doc->log(tr("Error evaluating expression: %1").arg(exprs[i]) + QLatin1Char('\n') +
                     tr("Error: %1").arg(pyErrorMessage(e)));
            return false;
        }
    }

    NDArray coords[2];
    GridSpacing spacing[2];
    // x and y must each be arrays of coordinates on a regular grid; getSpacing gives each axis its
    // min, step and line count.
    for (int i = 0; i < 2; ++i) {
        try {
            coords[i] = floatArray(results[i]);
        } catch (const std::exception&) {
            if (PyErr_Occurred()) PyErr_Clear();
            doc->log(tr("Expression is not an array"));
            return false;
        }
        try {
            spacing[i] = getSpacing(coords[i]);
        } catch (const DatasetException& e) {
            doc->log(e.message());
            return false;
        }
    }
    const GridSpacing& sx = spacing[0];
    const GridSpacing& sy = spacing[1];
    const std::size_t npoints = coords[0].size();

    const QString mismatch = tr("Shape mismatch when constructing dataset");
    Column z;
    try {
        // z may be one value for every point or one value per point.
        z = floatArray(results[2]).values();
    } catch (const std::exception& e) {
        if (PyErr_Occurred()) PyErr_Clear();
        doc->log(mismatch + QLatin1Char('\n') + tr("Error: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    // x and y must have the same length, and z either that length or a single value.
    if (coords[1].size() != npoints || (z.size() != npoints && z.size() != 1)) {
        doc->log(mismatch + QLatin1Char('\n') +
                 tr("Error: %1")
                     .arg(tr("%1 x values, %2 y values and %3 z values")
                              .arg(npoints)
                              .arg(coords[1].size())
                              .arg(z.size())));
        return false;
    }
    // A few points far apart on a fine grid would ask for more memory than
    // there is.
    constexpr double kMaxCells = double(1 << 28);
    // The cell count is checked before allocating: steps of 0.001 over 0 to 1000 on both axes
    // would give over a million lines each.
    if (double(sx.count) * double(sy.count) > kMaxCells) {
        doc->log(tr("Grid of %1 x %2 points is too large").arg(sy.count).arg(sx.count));
        return false;
    }

    const std::size_t rows = std::size_t(sy.count), cols = std::size_t(sx.count);
    // Cells without a point stay NaN.
    std::vector<double> grid(rows * cols, std::numeric_limits<double>::quiet_NaN());
    const Column& xs = coords[0].values();
    const Column& ys = coords[1].values();
    for (std::size_t i = 0; i < npoints; ++i) {
        // points on no grid line (not finite) have no cell
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        // Each point goes to the nearest grid line: with x min 0 and step 0.5, x = 1.5 goes to
        // column 3. A negative index wraps to a huge size_t and fails the range check, and a later
        // point in the same cell overwrites an earlier one.
        const auto c = std::size_t(std::llround((xs[i] - sx.min) / sx.step));
        const auto r = std::size_t(std::llround((ys[i] - sy.min) / sy.step));
        if (c < cols && r < rows) grid[r * cols + c] = z.size() == 1 ? z[0] : z[i];
    }
    data_ = NDArray(Column(std::move(grid)), {rows, cols});
    // Ranges reach half a step beyond the outer lines so each cell is centred on its grid point;
    // no edges or centres are stored.
    x_ = Axis{Range(sx.min - sx.step / 2, sx.max + sx.step / 2), Column(), Column()};
    y_ = Axis{Range(sy.min - sy.step / 2, sy.max + sy.step / 2), Column(), Column()};
    return true;
}

QString Dataset2DXYZExpression::linkedInformation() const {
    return tr("Linked 2D function: x=%1, y=%2, z=%3").arg(exprx_, expry_, exprz_);
}

void Dataset2DXYZExpression::saveDataRelationToText(QTextStream& stream,
                                                    const QString& name) const {
    // Writes the name and the three expressions, each quoted through Value's repr.
    stream << QStringLiteral("SetData2DExpressionXYZ(") + Value(name).repr() +
                  QStringLiteral(", ") + Value(exprx_).repr() + QStringLiteral(", ") +
                  Value(expry_).repr() + QStringLiteral(", ") + Value(exprz_).repr() +
                  QStringLiteral(", linked=True)\n");
}
