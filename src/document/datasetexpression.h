// Expressions that stand for datasets: references to datasets by name
// become lookups, and the result of evaluating one becomes a dataset.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class DatasetBase;
class Document;

// The expression with every dataset reference replaced by a call of the
// lookup function _DS_('name', 'column'), and the names referred to in order
// of first mention. A name in backticks always refers to a dataset; any
// other word does when `isDataset` knows it, after an optional "_data",
// "_serr", "_perr" or "_nerr" suffix is taken off to pick the column;
// otherwise `part` is the column.
std::pair<QString, QStringList>
substituteDatasets(const std::function<bool(const QString&)>& isDataset, const QString& expression,
                   const QString& part);
// The same against the datasets of a document.
std::pair<QString, QStringList> substituteDatasets(const Document* doc, const QString& expression,
                                                   const QString& part);

// The dataset an expression stands for, or null when it stands for none
// (every problem is logged on the document). `datatype` is "numeric" or
// "text", `dimensions` 1 or 2, `part` the default column of references.
// Not cached: Evaluate::evalDatasetExpression caches per change count.
std::shared_ptr<DatasetBase>
evalDatasetExpression(Document* doc, const QString& expression,
                      const QString& datatype = QStringLiteral("numeric"), int dimensions = 1,
                      const QString& part = QStringLiteral("data"));

