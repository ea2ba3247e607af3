#include "document/datasetexpression.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "datasets/datasetutils.h"
#include "document/datasetexpression_p.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/sealedevaluation.h"
#include "python/datasetnumpy.h"
#include "python/pyconvert_p.h"
#include "utils/value.h"
#include "utils/translate.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace pybind11::literals;

namespace datasetexpr {

constexpr const TrContext& tr = trctx::Datasets;

const QStringList& columnSuffixes() {
    static const QStringList s{QStringLiteral("data"), QStringLiteral("serr"),
                               QStringLiteral("perr"), QStringLiteral("nerr")};
    return s;
}

const QStringList& errorColumns() {
    static const QStringList s{QStringLiteral("serr"), QStringLiteral("nerr"),
                               QStringLiteral("perr")};
    return s;
}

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

std::vector<InProgress>& inProgress() {
    static std::vector<InProgress> stack;
    return stack;
}

// Every nested dataset costs interpreter and C stack frames: a long chain of
// datasets each defined by the next must fail cleanly rather than overflow.
constexpr std::size_t kMaxNesting = 100;

bool isInProgress(const DatasetBase* ds, const QString& part) {
    for (const auto& e : inProgress())
        if (e.ds == ds && (e.part.isEmpty() || e.part == part)) return true;
    return false;
}

static quint64 nestingFailureCount = 0;

quint64 nestingFailures() {
    return nestingFailureCount;
}

std::size_t evaluationDepth() {
    return inProgress().size();
}

EvaluationScope::EvaluationScope(const DatasetBase* ds, const QString& part) {
    if (inProgress().size() >= kMaxNesting) {
        ++nestingFailureCount;
        throw DatasetExpressionException(tr("Dataset expressions are nested too deeply"));
    }
    inProgress().push_back({ds, part});
}

EvaluationScope::~EvaluationScope() {
    inProgress().pop_back();
}

// ---------------------------------------------------------------- interpreter

// numpy comes through pyconvert::numpyModule: imports made while an
// expression runs (a nested dataset computed from inside _DS_) see the
// expression's restricted built-ins, which have no __import__.

// The column of a dataset that an expression refers to, as numpy sees it:
// a read-only view of the stored values (text as a list of strings).
py::object lookupColumn(Document* doc, const QString& name, const QString& part) {
    const std::shared_ptr<DatasetBase> ds = doc->findData(name);
    if (!ds) throw py::value_error(tr("Dataset '%1' is not defined").arg(name).toStdString());
    if (isInProgress(ds.get(), part))
        throw py::value_error(
            tr("Dataset '%1' is defined in terms of itself").arg(name).toStdString());
    const auto missing = [&] {
        return py::value_error(
            tr("Dataset '%1' does not have part '%2'").arg(name, part).toStdString());
    };
    const auto arrayOf = [&](const NDArray& a) {
        if (part != QLatin1String("data")) throw missing();
        return py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(a));
    };
    if (const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get())) return arrayOf(d2->data());
    if (const auto* nd = dynamic_cast<const DatasetNDBase*>(ds.get())) return arrayOf(nd->data());
    if (!ds->columns().contains(part)) throw missing();
    const ColumnValues values = ds->columnValues(part);
    if (const auto* texts = std::get_if<QStringList>(&values))
        return pyconvert::toPyList(*texts);
    const Column& c = std::get<Column>(values);
    if (c.isNull()) throw missing();
    return py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(c));
}

// A copy of the document's namespace with the dataset lookup bound in it,
// for one evaluation.
py::dict evaluationNamespace(Document* doc) {
    // pybind11 imports numpy's C API on first use; that must happen here,
    // before any expression runs, for the reason given at the numpy import above
    py::detail::npy_api::get();
    const PyObjectHandle ctx = doc->evaluate()->context();
    auto ns = py::reinterpret_steal<py::dict>(PyDict_Copy(ctx.get()));
    if (!ns) throw py::error_already_set();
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

// Row r of a two-dimensional array, sharing its memory.
Column rowOf(const NDArray& a, std::size_t r) {
    const Column& all = a.values();
    return Column::adopt(const_cast<double*>(all.data()) + r * a.cols(), a.cols(), all.buffer());
}

// The coordinates of the first two-dimensional dataset among `names`.
const Dataset2DBase* firstGrid(const Document* doc, const QStringList& names) {
    for (const QString& n : names) {
        const auto ds = doc->findData(n);
        if (const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get())) return d2;
    }
    return nullptr;
}

std::shared_ptr<DatasetBase> datasetFromArray(const Document* doc, const NDArray& a,
                                              int dimensions, const QStringList& names) {
    const QString wrongdims = tr("Expression has wrong dimensions");
    if (dimensions == 1) {
        if (a.ndim() <= 1) return std::make_shared<Dataset>(NDArray(a.values()));
        if (a.ndim() == 2 && a.rows() == 2)
            return std::make_shared<Dataset>(rowOf(a, 0), rowOf(a, 1));
        if (a.ndim() == 2 && a.rows() == 3)
            return std::make_shared<Dataset>(rowOf(a, 0), NDArray(), rowOf(a, 2), rowOf(a, 1));
        throw DatasetExpressionException(wrongdims);
    }
    if (a.ndim() != 2) throw DatasetExpressionException(wrongdims);
    if (const Dataset2DBase* like = firstGrid(doc, names))
        return std::make_shared<Dataset2D>(a, like->xrange(), like->yrange(), like->xedge(),
                                           like->yedge(), like->xcent(), like->ycent());
    return std::make_shared<Dataset2D>(a);
}

// A numeric result made into a dataset; throws DatasetException with the
// reason.
std::shared_ptr<DatasetBase> numericDataset(const Document* doc, const py::object& result,
                                            int dimensions, const QStringList& names) {
    return datasetFromArray(doc, numericArray(result, dimensions), dimensions, names);
}

std::shared_ptr<DatasetBase> textDataset(const py::object& result) {
    QStringList out;
    if (py::isinstance<py::str>(result)) {
        out << pyconvert::strOf(result);
    } else {
        for (auto item : py::iter(result))
            out << pyconvert::strOf(item);
    }
    return std::make_shared<DatasetText>(out);
}

// The dataset `expr` names itself, if it has the kind wanted; N-D arrays of
// the wanted number of dimensions are given as plain datasets.
std::shared_ptr<DatasetBase> namedDataset(const Document* doc, const QString& expr,
                                          const QString& datatype, int dimensions) {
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

} // namespace datasetexpr

using namespace datasetexpr;

// ---------------------------------------------------------------- free functions

namespace {

// Python's reserved words: a piece that is one of them is never a reference.
bool isKeyword(const QString& w) {
    static const QSet<QString> kw = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
        "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
        "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise",
        "return", "try", "while", "with", "yield"};
    return kw.contains(w);
}

// The letters that may stand before a string literal's opening quote.
bool isStringPrefix(const QString& w) {
    static const QSet<QString> prefixes = {"r", "u", "b", "f", "br", "rb", "fr", "rf"};
    return !w.isEmpty() && w.size() <= 2 && prefixes.contains(w.toLower());
}

// The end (one past the closing quote) of the string literal whose opening
// quote is at `start`; the text's end when it is not closed.
int stringLiteralEnd(const QString& s, int start) {
    const QChar q = s[start];
    const bool triple = start + 2 < s.size() && s[start + 1] == q && s[start + 2] == q;
    int i = start + (triple ? 3 : 1);
    while (i < s.size()) {
        if (s[i] == QLatin1Char('\\')) {
            i += 2;
        } else if (s[i] == q) {
            if (!triple) return i + 1;
            if (i + 2 < s.size() && s[i + 1] == q && s[i + 2] == q) return i + 3;
            ++i;
        } else {
            ++i;
        }
    }
    return int(s.size());
}

bool isSeparator(QChar c) {
    static const QString seps = QStringLiteral(".+-*/()[],<>=!|%^~& ");
    return seps.contains(c);
}

} // namespace

std::pair<QString, QStringList>
substituteDatasets(const std::function<bool(const QString&)>& isDataset, const QString& expression,
                   const QString& part) {
    QString out;
    QStringList names;
    const auto reference = [&](const QString& name, const QString& column) {
        if (!names.contains(name)) names << name;
        out += QStringLiteral("_DS_(") + Value::strRepr(name) + QStringLiteral(", ") +
               Value::strRepr(column) + QLatin1Char(')');
    };
    // Only a whole word that could be a name in the language refers to a
    // dataset: never a number or a part of one, a reserved word or the
    // attribute after a dot.
    QChar lastSep;
    const auto word = [&](const QString& piece) {
        if (piece.isEmpty()) return;
        if (piece[0].isDigit() || isKeyword(piece) || lastSep == QLatin1Char('.')) {
            out += piece;
            return;
        }
        QString name = piece;
        QString column = part;
        const int us = piece.lastIndexOf(QLatin1Char('_'));
        if (us >= 0 && columnSuffixes().contains(piece.mid(us + 1))) {
            name = piece.left(us);
            column = piece.mid(us + 1);
        }
        if (isDataset(name))
            reference(name, column);
        else
            out += piece;
    };
    const int n = int(expression.size());
    int wordStart = 0;
    int i = 0;
    while (i < n) {
        const QChar c = expression[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // String literals are copied as they stand, with any prefix.
            const QString before = expression.mid(wordStart, i - wordStart);
            if (isStringPrefix(before))
                out += before;
            else
                word(before);
            const int end = stringLiteralEnd(expression, i);
            out += expression.mid(i, end - i);
            lastSep = QChar();
            i = wordStart = end;
        } else if (c == QLatin1Char('`')) {
            const int close = expression.indexOf(QLatin1Char('`'), i + 1);
            if (close < 0) { // an unpaired backtick stays part of the word
                ++i;
                continue;
            }
            word(expression.mid(wordStart, i - wordStart));
            reference(expression.mid(i + 1, close - i - 1), part);
            lastSep = QChar();
            i = wordStart = close + 1;
        } else if (isSeparator(c)) {
            word(expression.mid(wordStart, i - wordStart));
            out += c;
            if (c != QLatin1Char(' ')) lastSep = c;
            i = wordStart = i + 1;
        } else {
            ++i;
        }
    }
    word(expression.mid(wordStart));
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
    const QString expr = expression.trimmed();
    if (expr.isEmpty()) return nullptr;
    if (doc->hasData(expr)) return namedDataset(doc, expr, datatype, dimensions);
    static const QRegularExpression identRe(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (identRe.match(expr).hasMatch()) return nullptr;

    const auto [subst, names] = substituteDatasets(doc, expr, part);
    const CompiledCode cc = doc->evaluate()->compileCheckedExpression(subst, expr);
    if (cc.isNull()) return nullptr;
    if (sealed::mustSeal(doc))
        return sealed::datasetFromExpression(doc, expr, subst, datatype, dimensions, names);

    py::gil_scoped_acquire gil;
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
    if (auto hit = cachedDataset(key)) return std::static_pointer_cast<DatasetBase>(*hit);
    const quint64 failuresBefore = nestingFailures();
    std::shared_ptr<DatasetBase> ds =
        ::evalDatasetExpression(doc, expr, datatype, dimensions, part);
    if (ds || nestingFailures() == failuresBefore) cacheDataset(key, ds);
    return ds;
}

