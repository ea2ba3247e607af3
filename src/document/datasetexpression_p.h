// Pieces of dataset-expression evaluation shared with the datasets that are
// defined by expressions. Includes pybind11: for .cpp files only.
#pragma once

#include "datasets/column.h"
#include "document/safety.h"

#include <QString>
#include <QStringList>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

class DatasetBase;
class Document;

namespace py = pybind11;

// pybind11 gives its types hidden visibility, and with them every function
// that takes one; these are called from the layer above, so they are
// exported explicitly. Those that work on Python objects need the
// interpreter lock held by the caller.
namespace datasetexpr __attribute__((visibility("default"))) {

// "data", "serr", "perr", "nerr"
const QStringList& columnSuffixes();
// "serr", "nerr", "perr"
const QStringList& errorColumns();
// A 0 by 0 grid.
NDArray emptyGrid();

// Marks a relation dataset (or one column of it) as being computed for its
// lifetime. A lookup of a dataset that is being computed is a dataset
// defined in terms of itself, directly or through others: it fails instead
// of computing again without end. Throws DatasetExpressionException when
// datasets nest too deeply.
class EvaluationScope {
public:
    EvaluationScope(const DatasetBase* ds, const QString& part);
    ~EvaluationScope();
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;
};

// How often datasets have nested too deeply so far. A computation that
// fails while this count moves failed for want of stack, not because of its
// own expression: its failure must not be kept as its value.
quint64 nestingFailures();
// How many datasets are being computed right now, one inside the other.
std::size_t evaluationDepth();
// Whether the column `part` of `ds` (any column for a whole dataset) is
// being computed right now, so that looking it up would recurse.
bool isInProgress(const DatasetBase* ds, const QString& part);

// The values of anything numpy makes into a float64 array.
NDArray floatArray(const py::handle& obj);
// The values of an expression's numeric result: an array, or for one
// dimension a list of up to three parts (data and errors) combined.
// Throws DatasetExpressionException "Could not convert to array".
NDArray numericArray(const py::object& result, int dimensions);
// The dataset of those values: 1D with errors by rows, or a grid with the
// pixel coordinates of the first grid among `names`. Throws
// DatasetExpressionException when the dimensions do not fit.
std::shared_ptr<DatasetBase> datasetFromArray(const Document* doc, const NDArray& a,
                                              int dimensions, const QStringList& names);
// The message of a Python error, without type name or traceback.
QString pyErrorMessage(const py::error_already_set& e);
// A copy of the document's namespace with the dataset lookup bound in it.
py::dict evaluationNamespace(Document* doc);
py::object evalCode(const CompiledCode& cc, const py::dict& ns);
// The value of `code` (references substituted, safety check passed) as the
// sealed evaluator computes it for an untrusted document, with `variables`
// bound by name: an array of doubles. A failure raises ValueError with the
// reason, like an error of the expression itself; a value that does not
// convert to an array comes back as a text, so that the caller's own
// conversion reports it. The lock is released while the evaluator runs.
py::object evalSealed(Document* doc, const QString& code,
                      const std::vector<std::pair<QString, NDArray>>& variables = {});

} // namespace datasetexpr
