/*
 * Evaluates dataset expressions through SealedEvaluator, outside this process, and resolves in
 * this process the document data that the expressions ask for. Before a request goes out, the code
 * text is scanned for _DS_('name', 'column') references and DATA('name', 'part') calls. Each
 * distinct pair found is resolved against the document into an Input that holds an array, texts or
 * an error message. The request also carries the custom definitions and any caller variables.
 * While it evaluates, the evaluator can ask for settings, the file name or the locale, and
 * answerQuestion answers from the document. datasetFromExpression turns the reply into a dataset,
 * and evalSealed turns it into a numpy array for Python callers.
 */
#include "document/sealedevaluation.h"

#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/datasetexpression_p.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/sealedevaluator.h"
#include "python/datasetnumpy.h"
#include "utils/translate.h"
#include "utils/uilocale.h"
#include "utils/value.h"

namespace sealed {

namespace {

constexpr const TrContext& tr = trctx::Datasets;

// The end of the string literal that starts at `pos`, just past its closing
// quote, or -1.
int literalEnd(const QString& code, int pos) {
    // A backslash skips the character after it, so an escaped quote does not end the literal. For
    // 'ab' at pos 0, i reaches the closing quote at 3 and 4 is returned. An unterminated literal
    // gives -1.
    if (pos >= code.size()) return -1;
    const QChar quote = code[pos];
    if (quote != QLatin1Char('\'') && quote != QLatin1Char('"')) return -1;
    for (int i = pos + 1; i < code.size(); ++i) {
        if (code[i] == QLatin1Char('\\'))
            ++i;
        else if (code[i] == quote)
            return i + 1;
    }
    return -1;
}

// The text of the string literal at `pos`; advances pos past it.
std::optional<QString> readLiteral(const QString& code, int& pos) {
    const int end = literalEnd(code, pos);
    if (end < 0) return std::nullopt;
    try {
        // The quoted span is decoded by the value parser, so escapes are resolved. On a non-string
        // or a parse failure pos is left unchanged and nullopt is returned.
        const Value v = Value::parseLiteral(QStringView(code).mid(pos, end - pos));
        if (v.type() != Value::Type::Str) return std::nullopt;
        pos = end;
        return v.str();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

Input errorInput(const QString& message) {
    Input in;
    in.kind = Input::Kind::Error;
    in.error = message;
    return in;
}

// A column's values as an input; a column the dataset lacks is an error
// input with `absent` as its message.
Input columnInput(const ColumnValues& values, const QString& absent) {
    Input in;
    // A text column becomes a Text input and a null Column becomes an error. Otherwise the column
    // is wrapped as a numeric array.
    if (const auto* texts = std::get_if<QStringList>(&values)) {
        in.kind = Input::Kind::Text;
        in.texts = *texts;
    } else if (std::get<Column>(values).isNull()) {
        in = errorInput(absent);
    } else {
        in.array = NDArray(std::get<Column>(values));
    }
    return in;
}

// The column an expression refers to, as the in-process lookup gives it,
// with its failure as a message to raise when the expression looks it up.
Input resolveReference(Document* doc, const QString& name, const QString& part) {
    Input in;
    try {
        const std::shared_ptr<DatasetBase> ds = doc->findData(name);
        // The checks run in order: the dataset is undefined, the part is already being computed (a
        // self-reference), a 2D or N-dimensional dataset only has "data", and otherwise the part
        // must be among the dataset's columns.
        if (!ds)
            in = errorInput(tr("Dataset '%1' is not defined").arg(name));
        else if (datasetexpr::isInProgress(ds.get(), part))
            in = errorInput(tr("Dataset '%1' is defined in terms of itself").arg(name));
        else {
            const QString missing = tr("Dataset '%1' does not have part '%2'").arg(name, part);
            const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get());
            const auto* nd = dynamic_cast<const DatasetNDBase*>(ds.get());
            if (d2 || nd) {
                if (part != QLatin1String("data"))
                    in = errorInput(missing);
                else
                    in.array = d2 ? d2->data() : nd->data();
            } else if (!ds->columns().contains(part)) {
                in = errorInput(missing);
            } else {
                in = columnInput(ds->columnValues(part), missing);
            }
        }
    } catch (const DatasetException& e) {
        in = errorInput(e.message());
    }
    // Name and column are set even on error inputs, so the evaluator can match each input to the
    // reference that asked for it.
    in.name = name;
    in.column = part;
    return in;
}

// What DATA(name, part) gives in-process, as an input: a copy of the column,
// its failure as the message to raise, or an error input with no message
// for a column the dataset lacks (None).
Input resolveDataCall(Document* doc, const QString& name, const QString& part) {
    // Only these four parts are accepted. The part is checked before the dataset is looked up, so
    // DATA('missing', 'bad') reports the invalid part.
    static const QStringList parts{"data", "perr", "serr", "nerr"};
    Input in;
    try {
        const std::shared_ptr<DatasetBase> ds = doc->findData(name);
        if (!parts.contains(part)) {
            in = errorInput(tr("Invalid dataset part '%1'").arg(part));
        } else if (!ds) {
            in = errorInput(tr("Dataset '%1' does not exist").arg(name));
        } else {
            in = columnInput(ds->columnValues(part), QString());
        }
    } catch (const DatasetException& e) {
        in = errorInput(e.message());
    }
    in.name = name;
    // The column field takes dataCallColumn(part), not part itself.
    in.column = dataCallColumn(part);
    return in;
}

} // namespace

// Only calls whose arguments are string literals are found, with blanks allowed around them. DATA(
// 'x' , "perr") gives ('x', 'perr') and DATA('x') gives ('x', 'data'). DATA(name) and myDATA('x')
// are skipped. Each pair is kept once, in order of first appearance.
std::vector<std::pair<QString, QString>> dataCalls(const QString& code) {
    static const QString call = QStringLiteral("DATA(");
    std::vector<std::pair<QString, QString>> calls;
    const auto skipBlanks = [&](int& pos) {
        while (pos < code.size() && code[pos].isSpace()) ++pos;
    };
    for (int at = code.indexOf(call); at >= 0; at = code.indexOf(call, at + 1)) {
        // A preceding letter, digit or underscore means DATA is the tail of a longer name.
        if (at > 0 && isIdentChar(code[at - 1])) continue;
        int pos = at + call.size();
        skipBlanks(pos);
        const auto name = readLiteral(code, pos);
        if (!name) continue;
        skipBlanks(pos);
        QString part = QStringLiteral("data");
        if (pos < code.size() && code[pos] == QLatin1Char(',')) {
            ++pos;
            skipBlanks(pos);
            const auto given = readLiteral(code, pos);
            if (!given) continue;
            part = *given;
            skipBlanks(pos);
        }
        if (pos >= code.size() || code[pos] != QLatin1Char(')')) continue;
        const std::pair<QString, QString> c{*name, part};
        if (std::find(calls.begin(), calls.end(), c) == calls.end()) calls.push_back(c);
    }
    return calls;
}

// Sealing is required whenever the document's evaluator is not in secure mode.
bool mustSeal(const Document* doc) {
    return !doc->evaluate()->inSecureMode();
}

// This match is stricter than dataCalls: no blanks, and exactly ", " between the two literals.
// _DS_('a', 'data') matches, but _DS_('a','data') and _DS_( 'a', 'data') do not.
std::vector<std::pair<QString, QString>> datasetReferences(const QString& code) {
    static const QString call = QStringLiteral("_DS_(");
    static const QString comma = QStringLiteral(", ");
    std::vector<std::pair<QString, QString>> refs;
    for (int at = code.indexOf(call); at >= 0; at = code.indexOf(call, at + 1)) {
        if (at > 0 && isIdentChar(code[at - 1])) continue;
        int pos = at + call.size();
        const auto name = readLiteral(code, pos);
        if (!name || !QStringView(code).mid(pos).startsWith(comma)) continue;
        pos += comma.size();
        const auto column = readLiteral(code, pos);
        if (!column || pos >= code.size() || code[pos] != QLatin1Char(')')) continue;
        const std::pair<QString, QString> ref{*name, *column};
        if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    }
    return refs;
}

// The document's state that the helpers of expressions read, as literals.
static Answer answerQuestion(Document* doc, const Question& q) {
    switch (q.kind) {
    case Question::Kind::Setting:
        try {
            // The setting path is resolved from the document root. The value goes back as a
            // literal, and a failed lookup sends the exception text with false.
            return {true, doc->resolveSettingPath(nullptr, q.argument)->get().repr()};
        } catch (const std::exception& e) {
            return {false, QString::fromUtf8(e.what())};
        }
    case Question::Kind::FileName:
        return {true, Value(doc->filename).repr()};
    case Question::Kind::LocaleName:
        return {true, Value(uilocale().name()).repr()};
    }
    // Reached only for a kind not handled above; it answers with failure.
    return {false, QString()};
}

Reply evaluateForDocument(Document* doc, const QString& code, ResultMode mode,
                          const std::vector<std::pair<QString, NDArray>>& variables) {
    Request req;
    req.code = code;
    req.mode = mode;
    // Only definitions for which customDefinitionCode yields a name and code are sent; the rest
    // are dropped.
    for (const CustomEntry& def : doc->evaluate()->customList(QStringLiteral("definition"))) {
        if (const auto namecode = customDefinitionCode(def.name, def.value.str()))
            req.definitions.push_back({namecode->first, namecode->second});
    }
    // nested relation datasets are computed here, before the request goes out
    for (const auto& [name, column] : datasetReferences(code))
        req.inputs.push_back(resolveReference(doc, name, column));
    // Inputs are sent in order: _DS_ references, then DATA calls, then caller variables.
    for (const auto& [name, part] : dataCalls(code))
        req.inputs.push_back(resolveDataCall(doc, name, part));
    for (const auto& [name, value] : variables) {
        Input in;
        in.name = name;
        in.array = value;
        req.inputs.push_back(std::move(in));
    }
    // Each question from the evaluator is answered from doc by answerQuestion.
    return SealedEvaluator::instance().evaluate(req, [doc](const Question& q) {
        return answerQuestion(doc, q);
    });
}

std::shared_ptr<DatasetBase> datasetFromExpression(Document* doc, const QString& expr,
                                                   const QString& subst, const QString& datatype,
                                                   int dimensions, const QStringList& names) {
    // A text datatype gives Text mode whatever the dimensions. Otherwise dimensions 1 gives Parts
    // and any other value gives Grid, so numeric with 2 dimensions is evaluated as a grid.
    const bool text = datatype == QLatin1String("text");
    const ResultMode mode = text              ? ResultMode::Text
                            : dimensions == 1 ? ResultMode::Parts
                                              : ResultMode::Grid;
    // The substituted code is evaluated, but messages quote expr as the user wrote it.
    const Reply reply = evaluateForDocument(doc, subst, mode);
    const auto conversionFailed = [&](const QString& why) {
        doc->log(tr("Error evaluating '%1': %2").arg(expr, why) + QLatin1Char('\n'));
        return nullptr;
    };
    // A conversion failure is logged through conversionFailed with a trailing newline. Any other
    // failure is logged with its message in quotes and no newline.
    switch (reply.status) {
    case Reply::Status::Ok:
        break;
    case Reply::Status::ConvertError:
        return conversionFailed(reply.message);
    default:
        doc->log(tr("Error evaluating '%1': '%2'").arg(expr, reply.message));
        return nullptr;
    }
    // A text reply for a numeric dataset, or the reverse, is refused before any dataset is built.
    if (reply.isText != text) return conversionFailed(tr("Result of the wrong kind"));
    if (text) return std::make_shared<DatasetText>(reply.texts);
    try {
        return datasetexpr::datasetFromArray(doc, reply.array, dimensions, names);
    } catch (const DatasetException& e) {
        return conversionFailed(e.message());
    }
}

} // namespace sealed

namespace datasetexpr {

py::object evalSealed(Document* doc, const QString& code,
                      const std::vector<std::pair<QString, NDArray>>& variables) {
    // The reply is declared outside the block so it outlives the GIL release and is read after the
    // GIL is held again.
    sealed::Reply reply;
    {
        // The GIL is released only while waiting on the evaluator. It is reacquired at the end of
        // the block, before any Python object is built.
        py::gil_scoped_release unlocked;
        reply = sealed::evaluateForDocument(doc, code, sealed::ResultMode::Array, variables);
    }
    // reinterpret_steal takes over the reference returned by arrayToNumpy without adding another.
    if (reply.status == sealed::Reply::Status::Ok && !reply.isText)
        return py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(reply.array));
    // a value that is no array: its stand-in fails the caller's own
    // conversion as the value itself would, with the caller's own message
    if (reply.status == sealed::Reply::Status::ConvertError) return py::str("not an array");
    // A successful reply that is text fails with "Result of the wrong kind", and any other failure
    // carries the evaluator's message. Either is raised as a Python ValueError.
    const QString why = reply.status == sealed::Reply::Status::Ok
                            ? trctx::Datasets("Result of the wrong kind")
                            : reply.message;
    PyErr_SetString(PyExc_ValueError, why.toUtf8().constData());
    throw py::error_already_set();
}

} // namespace datasetexpr
