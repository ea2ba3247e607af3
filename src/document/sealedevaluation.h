// Dataset expressions of untrusted documents, evaluated in the sealed
// evaluator (sealedevaluator.h) instead of the program's own interpreter.
// The program resolves every dataset column the expression refers to and
// sends it along with the document's custom definitions; the evaluator has
// no access to the document.
#pragma once

#include "document/sealedprotocol.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class DatasetBase;
class Document;

namespace sealed {

// Whether the document's expressions must run sealed: it is not trusted
// and the session is not in unsafe mode.
bool mustSeal(const Document* doc);

// The (name, column) pairs of the lookups _DS_('name', 'column') in code,
// each once, in order of first mention.
std::vector<std::pair<QString, QString>> datasetReferences(const QString& code);

// The (name, part) of every call DATA('name') or DATA('name', 'part') in
// code whose arguments are text literals, in order, without repeats. The
// helper answers exactly these; a name computed at run time is unknown there.
std::vector<std::pair<QString, QString>> dataCalls(const QString& code);

// The column key under which the helper finds the answer to DATA(name, part).
QString dataCallColumn(const QString& part);

// Evaluates `code`, an expression whose dataset references are substituted
// and which passed the safety check, for the document, with `variables`
// bound by name. Failures of every kind come back in the reply.
Reply evaluateForDocument(Document* doc, const QString& code, ResultMode mode,
                          const std::vector<std::pair<QString, NDArray>>& variables = {});

// The dataset that `expr` (substituted as `subst`, referring to `names`)
// stands for, evaluated sealed; null on failure, which is logged as the
// program's own evaluation logs it.
std::shared_ptr<DatasetBase> datasetFromExpression(Document* doc, const QString& expr,
                                                   const QString& subst, const QString& datatype,
                                                   int dimensions, const QStringList& names);

} // namespace sealed
