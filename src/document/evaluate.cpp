/*
 * Builds and maintains the Python namespace in which a document's expressions run, and evaluates
 * expressions in it. update() clears the shared dict and refills it in a fixed order: numpy names,
 * text helpers, the DATA lookup, the custom imports, the custom definitions and then the custom
 * colours and colormaps. Trusted documents run code in that namespace directly; untrusted ones
 * only compile-check text here and send evaluation to the sealed evaluator. Compiled code and
 * dataset results are cached; the cache of failed compiles and the dataset cache are dropped
 * whenever the document's change counter moves. Changing the security mode or a custom list clears
 * the caches and rebuilds the namespace.
 */
#include "document/evaluate.h"

#include "datasets/datasetbase.h"
#include "utils/colors.h"
#include "document/document.h"
#include "document/exprhelpers_p.h"
#include "document/sealedevaluation.h"
#include "python/datasetnumpy.h"
#include "python/pyconvert_p.h"
#include "python/pythonruntime.h"
#include "python/safenumpy.h"
#include "setting/preferences.h"
#include "setting/setting.h"
#include "setting/settingtypes.h"
#include "utils/resources.h"
#include "utils/translate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <pybind11/embed.h>

#include <cmath>
#include <optional>

namespace py = pybind11;

namespace {

constexpr const TrContext& tr = trctx::Evaluate;


// Makes text safe inside LaTeX markup: a backslash becomes {\backslash} and each of _^[]{} gets a
// backslash before it, so "a_b" gives "a\_b".
QString latexEscape(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("{\\backslash}");
        else if (QStringLiteral("_^[]{}").contains(c))
            out += QLatin1Char('\\') + QString(c);
        else
            out += c;
    }
    return out;
}

const QRegularExpression& identRe() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re;
}

// Matches a function head such as "f(a, b, *rest, **kw)": group 1 is the name and group 2 is the
// whole argument text. Empty parentheses are allowed, and each star form may appear at most once,
// after the plain arguments.
const QRegularExpression& functionHeadRe() {
    static const QRegularExpression re(QStringLiteral(
        "^([A-Za-z_][A-Za-z0-9_]*)\\s*\\(\\s*("
        "(?:[A-Za-z_][A-Za-z0-9_]*(?:\\s*,\\s*[A-Za-z_][A-Za-z0-9_]*)*)?"
        "(?:\\s*,?\\s*\\*[A-Za-z_][A-Za-z0-9_]*)?"
        "(?:\\s*,?\\s*\\*\\*[A-Za-z_][A-Za-z0-9_]*)?"
        ")\\s*\\)$"));
    return re;
}

// Keywords of the language, which cannot be names.
bool isKeyword(const QString& name) {
    static const QSet<QString> keywords{
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    return keywords.contains(name);
}

// What is wrong with the names a definition binds (the constant or function
// and its arguments), or empty. They become names of the namespace, so they
// follow the rule for names in expressions: a leading underscore would let a
// document replace "__builtins__" or the dataset lookup. Specifications of
// no recognisable form are left to the namespace build, which logs them.
QString definitionNameProblem(const QString& spec) {
    // For "f(x, _y)" the head matches, the names are f, x and _y, and _y is reported.
    static const QRegularExpression argRe(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    const QString trimmed = spec.trimmed();
    QStringList names;
    if (identRe().match(trimmed).hasMatch()) {
        names << trimmed;
    } else if (const auto m = functionHeadRe().match(trimmed); m.hasMatch()) {
        names << m.captured(1);
        auto it = argRe.globalMatch(m.captured(2));
        while (it.hasNext())
            names << it.next().captured(0);
    }
    for (const QString& n : names) {
        if (n.startsWith(QLatin1Char('_')) || isKeyword(n))
            return tr("Invalid name '%1' in custom definition '%2': names begin with a letter "
                      "and are not keywords")
                .arg(n, trimmed);
    }
    return QString();
}

} // namespace

// Holds Python objects, whose types pybind11 keeps hidden.
struct __attribute__((visibility("hidden"))) Evaluate::Private {
    py::dict context;
    LruCache<DatasetCacheKey, std::shared_ptr<void>> dscache{kDatasetCacheSize};
};

// Starts the interpreter before taking the GIL, because every Python object below needs it.
Evaluate::Evaluate(Document* document)
    : QObject(document), doc(document), colors_(new Colors(this)) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    d_ = std::make_unique<Private>();
    // The first numpy view made loads numpy's C interface through an import.
    // Make it here: inside an untrusted expression the restricted built-ins
    // import nothing but the library's own internals, so helpers such as
    // DATA could not rely on it there.
    static const bool warmed = [] {
        // A one-element column is converted and dropped at once; the static lambda runs once per
        // process, for the first Evaluate only.
        py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(Column(1), false));
        return true;
    }();
    Q_UNUSED(warmed);
}

// Freeing Python objects needs the interpreter, so after shutdown the namespace is given up
// without being destroyed.
Evaluate::~Evaluate() {
    // the namespace holds Python objects: let them go while the interpreter runs
    if (PythonRuntime::isStarted()) {
        py::gil_scoped_acquire gil;
        d_.reset();
    } else {
        d_.release();
    }
}

// A borrowed handle. update() clears and refills this same dict, so the handle keeps pointing at
// the current namespace.
PyObjectHandle Evaluate::context() const {
    return PyObjectHandle::borrow(d_->context.ptr());
}

void Evaluate::log(const QString& msg) const {
    doc->log(msg);
}

// Resets to an empty, untrusted state. secure_document_ is set directly, so setSecurity's cache
// logic is skipped; the caches are cleared here anyway, before update() rebuilds the namespace.
void Evaluate::wipe() {
    def_imports_.clear();
    def_definitions_.clear();
    def_colors_.clear();
    def_colormaps_.clear();
    compiled_.clear();
    compfailed_.clear();
    d_->dscache.clear();
    secure_document_ = false;
    colors_->setColorTheme(QStringLiteral("black"));
    update();
    Q_EMIT doc->sigSecuritySet(false);
}

// Trusted when the document was marked secure, or when the transient "unsafe_mode" setting is on
// for the session.
bool Evaluate::inSecureMode() const {
    return secure_document_ || transient_settings().get(QStringLiteral("unsafe_mode")).toBool();
}

// The compile check depends on the mode, so compiled and refused results are only dropped when the
// mode really changes. The signal is sent on every call, before the namespace is rebuilt.
void Evaluate::setSecurity(bool secure) {
    const bool wasSecure = secure_document_;
    secure_document_ = secure;
    if (secure != wasSecure) {
        // what was refused may now run, and what ran unchecked must be checked again
        compiled_.clear();
        compfailed_.clear();
    }
    Q_EMIT doc->sigSecuritySet(secure);
    if (secure != wasSecure) {
        d_->dscache.clear();
        update();
    }
}

// Only ever raises trust: a file outside every listed directory keeps its current mode.
void Evaluate::updateSecurityFromPath() {
    if (doc->filename.isEmpty())
        return;
    const QString absfile = QFileInfo(doc->filename).absoluteFilePath();
    QStringList dirs = settingdb().get(QStringLiteral("secure_dirs"), Value::list()).toStringList();
    dirs << examplesDirectory();
    for (const QString& d : dirs) {
        QString absdir = QFileInfo(d).absoluteFilePath();
        // A trailing separator stops the directory "/d/x" from matching the file "/d/xy/plot".
        if (!absdir.endsWith(QDir::separator()))
            absdir += QDir::separator();
        if (absfile.startsWith(absdir)) {
            setSecurity(true);
            return;
        }
    }
}

namespace {

// The array library's functions and floating-point constants. Trusted
// documents get all of them over the full built-ins; untrusted ones the
// allowlist of functions that compute on numbers, each checked as it runs.
void addNumpyNames(py::dict& ctx, bool secure) {
    // Untrusted documents get only the checked allowlist namespace; nothing else from numpy and no
    // full built-ins.
    if (!secure) {
        const PyObjectHandle ns = safenumpy::untrustedNamespace();
        PyDict_Update(ctx.ptr(), ns.get());
        return;
    }
    py::module_ numpy = py::module_::import("numpy");
    py::dict builtins = py::module_::import("builtins").attr("__dict__");
    py::dict npdict = numpy.attr("__dict__");
    for (auto item : npdict) {
        const std::string name = py::str(item.first);
        // Names that begin or end with an underscore are skipped. So are names the built-ins
        // already have, such as sum, abs, min and max, so the built-in versions stay in use.
        if (name.empty() || name.front() == '_' || name.back() == '_' ||
            builtins.contains(item.first))
            continue;
        const bool isfloat = py::isinstance<py::float_>(item.second);
        // Floats such as numpy's pi stay; other non-callables, such as modules or None, are
        // skipped.
        if (!isfloat && !PyCallable_Check(item.second.ptr()))
            continue;
        ctx[item.first] = item.second;
    }
    ctx["__builtins__"] = builtins;
}

} // namespace

namespace {

// The program's own sources: the document and the interface.
exprhelpers::Sources documentSources(Document* document) {
    exprhelpers::Sources s;
    s.fileName = [document] { return document->filename; };
    s.localeName = [] { return uilocale().name(); };
    // Errors from the setting lookup become Python ValueError, so a bad path fails inside the
    // expression instead of escaping into C++.
    s.setting = [document](const QString& path) -> py::object {
        try {
            return pyconvert::toPy(document->resolveSettingPath(nullptr, path)->get());
        } catch (const std::exception& e) {
            throw py::value_error(e.what());
        }
    };
    return s;
}

// A copy of a dataset column, so the expression cannot change the dataset.
py::object datasetPartCopy(const Document* document, const QString& name, const QString& part) {
    static const QStringList parts{"data", "perr", "serr", "nerr"};
    if (!parts.contains(part))
        throw py::value_error(tr("Invalid dataset part '%1'").arg(part).toStdString());
    auto ds = document->findData(name);
    if (!ds)
        throw py::value_error(tr("Dataset '%1' does not exist").arg(name).toStdString());
    const ColumnValues vals = ds->columnValues(part);
    // Text datasets come back as a Python list of strings. A missing numeric column becomes None.
    if (const auto* texts = std::get_if<QStringList>(&vals))
        return pyconvert::toPyList(*texts);
    const Column& col = std::get<Column>(vals);
    if (!col)
        return py::none();
    py::object view =
        py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(col, false));
    // The numpy view shares the column's memory, so only a copy is returned.
    return view.attr("copy")();
}

// Values of the document's datasets.
void addDocumentLookups(py::dict& ctx, Document* document) {
    // Exposed to expressions as DATA(name, part="data").
    ctx["DATA"] = py::cpp_function(
        [document](const std::string& name, const std::string& part) {
            return datasetPartCopy(document, QString::fromStdString(name),
                                   QString::fromStdString(part));
        },
        py::arg("name"), py::arg("part") = "data");
}

} // namespace

// The order matters: imports and definitions are evaluated in the namespace built before them, and
// each definition's result is stored there, so later definitions can use earlier ones.
void Evaluate::update() {
    py::gil_scoped_acquire gil;
    py::dict& ctx = d_->context;
    ctx.clear();
    const bool secure = inSecureMode();
    addNumpyNames(ctx, secure);
    exprhelpers::addTextHelpers(ctx, documentSources(doc), secure);
    addDocumentLookups(ctx, doc);
    runImports();
    runDefinitions();
    applyCustomColors();
}

// Colours and colormaps are rebuilt from scratch. An invalid colormap is logged and left out; the
// others are still added.
void Evaluate::applyCustomColors() {
    colors_->wipe();
    for (const auto& c : def_colors_)
        colors_->addColor(c.name, c.value.str());
    colors_->updateModel();

    colormaps_.wipe();
    for (const auto& cm : def_colormaps_) {
        try {
            const Value rows = validateProcessColormap(cm.value);
            std::vector<ColorMap::Row> out;
            for (const auto& r : rows.items())
                out.push_back({int(r[0].toInt()), int(r[1].toInt()), int(r[2].toInt()),
                               int(r[3].toInt())});
            colormaps_.set(cm.name, ColorMap(out));
        } catch (const std::invalid_argument& e) {
            log(QString::fromUtf8(e.what()));
        }
    }
}

// An unknown name falls back to "grey", and then to an empty ColorMap if that is missing too.
ColorMap Evaluate::getColormap(const QString& name, bool invert) {
    ColorMap map = colormaps_.get(name, colormaps_.get(QStringLiteral("grey"), ColorMap()));
    return invert ? map.reversed() : map;
}

void Evaluate::runImports() {
    // Module names allow letters, underscores and dots only, so "os.path" passes and a name with
    // digits does not. Symbols are every identifier in the value text, so "sin, cos" gives [sin,
    // cos].
    static const QRegularExpression moduleRe(QStringLiteral("^[A-Za-z_.]+$"));
    static const QRegularExpression symbolRe(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    for (const auto& imp : def_imports_) {
        const QString module = imp.name;
        if (!moduleRe.match(module).hasMatch()) {
            log(tr("Invalid module name '%1'").arg(module));
            continue;
        }
        QStringList symbols;
        auto it = symbolRe.globalMatch(imp.value.str());
        while (it.hasNext())
            symbols << it.next().captured(0);
        bool permitted = inSecureMode();
        // A handler of sigAllowedImports may change the mode, so the mode is read again after the
        // signal.
        if (!permitted) {
            Q_EMIT doc->sigAllowedImports();
            permitted = inSecureMode();
        }
        if (!permitted) {
            if (symbols.isEmpty())
                log(tr("Did not import module '%1'").arg(module));
            else
                log(tr("Did not import '%1' from module '%2'")
                        .arg(symbols.join(QStringLiteral(", ")), module));
            continue;
        }
        try {
            py::module_ mod = py::module_::import(module.toStdString().c_str());
            // A bare "a.b" import binds only the top-level name "a", as Python's own import
            // statement does.
            if (symbols.isEmpty()) {
                d_->context[py::str(module.section(QLatin1Char('.'), 0, 0).toStdString())] =
                    py::module_::import(module.section(QLatin1Char('.'), 0, 0).toStdString().c_str());
            } else {
                for (const QString& s : symbols)
                    d_->context[py::str(s.toStdString())] = mod.attr(s.toStdString().c_str());
            }
        } catch (const py::error_already_set&) {
            if (symbols.isEmpty())
                log(tr("Failed to import module '%1'").arg(module));
            else
                log(tr("Failed to import '%1' from module '%2'")
                        .arg(symbols.join(QStringLiteral(", ")), module));
        }
    }
}

// Each definition is name-checked and compile-checked in both modes, so unsafe text is logged
// either way. Only trusted documents then evaluate it here.
void Evaluate::runDefinitions() {
    // an untrusted document's definitions run only in the sealed evaluator,
    // which reports what fails
    const bool sealedOnly = !inSecureMode();
    bool toSeal = false;
    for (const auto& def : def_definitions_) {
        const QString spec = def.name.trimmed();
        if (const QString problem = definitionNameProblem(spec); !problem.isEmpty()) {
            log(problem);
            continue;
        }
        const auto namecode = customDefinitionCode(spec, def.value.str());
        if (!namecode) {
            log(tr("Invalid function or constant specification '%1'").arg(spec));
            continue;
        }
        const auto& [name, code] = *namecode;
        CompiledCode cc = compileCheckedExpression(code, def.value.str());
        if (cc.isNull())
            continue;
        if (sealedOnly) {
            toSeal = true;
            continue;
        }
        try {
            // The namespace serves as both globals and locals, so a definition sees everything
            // bound before it.
            py::object result = py::reinterpret_steal<py::object>(
                PyEval_EvalCode(cc.pyObject(), d_->context.ptr(), d_->context.ptr()));
            if (!result)
                throw py::error_already_set();
            d_->context[py::str(name.toStdString())] = result;
        } catch (const py::error_already_set& e) {
            log(tr("Error evaluating '%1': '%2'").arg(name, pyconvert::strOf(e.value())));
        }
    }
    // The sealed evaluator is asked once, after the loop, however many definitions were deferred.
    if (toSeal) reportSealedDefinitionErrors();
}

// The GIL is released while the sealed evaluator runs.
void Evaluate::reportSealedDefinitionErrors() {
    sealed::Reply reply;
    {
        py::gil_scoped_release unlocked;
        reply = sealed::evaluateForDocument(doc, QStringLiteral("None"),
                                            sealed::ResultMode::DefinitionErrors);
    }
    if (reply.status != sealed::Reply::Status::Ok) {
        log(reply.message);
        return;
    }
    // Texts come in pairs of name and message. Four texts give two log lines; with three, the
    // unpaired last one is ignored.
    for (int i = 0; i + 1 < reply.texts.size(); i += 2)
        log(tr("Error evaluating '%1': '%2'").arg(reply.texts[i], reply.texts[i + 1]));
}

// "c" with text "2*pi" gives ("c", "2*pi"); "f(x, y)" with "x+y" gives ("f", "lambda x, y: x+y").
// Any other head gives nullopt.
std::optional<std::pair<QString, QString>> customDefinitionCode(const QString& spec,
                                                                const QString& text) {
    const QString head = spec.trimmed();
    if (identRe().match(head).hasMatch()) return std::make_pair(head, text);
    const auto m = functionHeadRe().match(head);
    if (!m.hasMatch()) return std::nullopt;
    return std::make_pair(m.captured(1),
                          QStringLiteral("lambda ") + m.captured(2) + QStringLiteral(": ") + text);
}

// Compiled code is reused for as long as compiled_ holds it. Refused expressions are remembered
// only until the document's change counter moves: at stamp 5 a refused text returns null at once,
// and at stamp 6 the record is cleared and the text is checked again.
CompiledCode Evaluate::compileCheckedExpression(const QString& expr, const QString& origexpr,
                                                bool dolog) {
    if (const CompiledCode* hit = compiled_.find(expr))
        return *hit;
    if (doc->changeset() != compfailedchangeset_) {
        compfailed_.clear();
        compfailedchangeset_ = doc->changeset();
    } else if (compfailed_.contains(expr)) {
        return CompiledCode();
    }
    const QString shown = origexpr.isEmpty() ? expr : origexpr;
    try {
        CompiledCode cc = compileChecked(expr, CompileMode::Eval, QStringLiteral("<expression>"),
                                         inSecureMode());
        compiled_.insert(expr, cc);
        return cc;
    } catch (const SafeEvalException& e) {
        if (dolog)
            log(tr("Unsafe expression '%1': %2").arg(shown, e.message()));
        // Only refusals by the safety check are remembered; other compile errors are checked and
        // logged again on each call.
        compfailed_.insert(expr, true);
    } catch (const std::exception& e) {
        if (dolog)
            log(tr("Error in expression '%1': %2").arg(shown, QString::fromUtf8(e.what())));
    }
    return CompiledCode();
}

PyObjectHandle Evaluate::evalExpression(const QString& expr, const QString& origexpr,
                                        const QHash<QString, PyObjectHandle>& extra) {
    CompiledCode cc = compileCheckedExpression(expr, origexpr);
    if (cc.isNull())
        return PyObjectHandle();
    py::gil_scoped_acquire gil;
    py::dict ns = d_->context;
    // With extra names the namespace is copied, so the extras never stay in the shared namespace.
    // Without them, the shared dict is used as it is.
    if (!extra.isEmpty()) {
        ns = py::dict(d_->context); // a copy for this evaluation only
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            ns[py::str(it.key().toStdString())] =
                py::reinterpret_borrow<py::object>(it.value().get());
    }
    PyObject* result = PyEval_EvalCode(cc.pyObject(), ns.ptr(), ns.ptr());
    // A Python failure is logged and turned into a null handle; the error does not propagate.
    if (!result) {
        py::error_already_set err;
        log(tr("Error evaluating '%1': '%2'")
                .arg(origexpr.isEmpty() ? expr : origexpr, pyconvert::strOf(err.value())));
        return PyObjectHandle();
    }
    return PyObjectHandle::steal(result);
}

double Evaluate::evaluateToFloat(const QString& text) {
    // Untrusted documents never run code in this namespace.
    if (!inSecureMode()) return evaluateToFloatSealed(text);
    py::gil_scoped_acquire gil;
    PyObjectHandle h = evalExpression(text);
    if (h.isNull())
        throw InvalidType();
    try {
        const double d = py::reinterpret_borrow<py::object>(h.get()).cast<double>();
        return d;
    } catch (const py::cast_error&) {
        throw InvalidType();
    } catch (const py::error_already_set&) {
        throw InvalidType();
    }
}

// The same for an untrusted document, whose code runs only in the sealed
// evaluator: the text passes the program's own check first, and the value
// must be a single number.
double Evaluate::evaluateToFloatSealed(const QString& text) {
    // Text the program's own check refuses is never sent to the sealed evaluator.
    if (compileCheckedExpression(text).isNull()) throw InvalidType();
    sealed::Reply reply;
    {
        // settings ask with or without the lock held
        std::optional<py::gil_scoped_release> unlocked;
        // The GIL is released only when this thread holds it.
        if (PyGILState_Check()) unlocked.emplace();
        reply = sealed::evaluateForDocument(doc, text, sealed::ResultMode::Array);
    }
    // Only a zero-dimensional, one-element numeric result is accepted: a scalar 3 passes, while
    // [3] (ndim 1) or a text result throws.
    if (reply.status == sealed::Reply::Status::Ok && !reply.isText && reply.array.size() == 1 &&
        reply.array.ndim() == 0)
        return reply.array.data()[0];
    // Only evaluation errors and refusals are logged; other failed statuses throw without a
    // message.
    if (reply.status == sealed::Reply::Status::EvalError ||
        reply.status == sealed::Reply::Status::Refused)
        log(tr("Error evaluating '%1': '%2'").arg(text, reply.message));
    throw InvalidType();
}

// "function" and "constant" are aliases of "definition". Unknown kinds give an empty string, which
// customList turns into an exception.
QString Evaluate::listKind(const QString& kind) {
    if (kind == QLatin1String("definition") || kind == QLatin1String("function") ||
        kind == QLatin1String("constant"))
        return QStringLiteral("definition");
    if (kind == QLatin1String("import") || kind == QLatin1String("color") ||
        kind == QLatin1String("colormap"))
        return kind;
    return QString();
}

const CustomList& Evaluate::customList(const QString& kind) const {
    const QString k = listKind(kind);
    if (k == QLatin1String("definition"))
        return def_definitions_;
    if (k == QLatin1String("import"))
        return def_imports_;
    if (k == QLatin1String("color"))
        return def_colors_;
    if (k == QLatin1String("colormap"))
        return def_colormaps_;
    throw std::invalid_argument("Invalid type");
}

void Evaluate::setCustomList(const QString& kind, const CustomList& list) {
    // Every name is checked before anything is assigned, so a list with one bad name leaves the
    // stored list unchanged.
    if (listKind(kind) == QLatin1String("definition")) {
        for (const auto& def : list)
            if (const QString problem = definitionNameProblem(def.name); !problem.isEmpty())
                throw std::invalid_argument(problem.toStdString());
    }
    // customList picks the member list for the kind, or throws for an unknown kind before anything
    // changes.
    const_cast<CustomList&>(customList(kind)) = list;
    compiled_.clear();
    update();
}

Value Evaluate::validateProcessColormap(const Value& entries) {
    if (!entries.isSequence())
        throw std::invalid_argument(tr("Invalid type for colormap").toStdString());
    // A colormap needs at least two entries. The range check runs before the length check, so
    // (300, 0) reports the range first.
    if (entries.size() < 2)
        throw std::invalid_argument(tr("Need at least two entries in colormap").toStdString());
    ValueList out;
    for (const auto& e : entries.items()) {
        // The entry (-1, 0, 0, 0) is kept exactly as given and skips the other checks.
        if (e.isSequence() && e.size() == 4 && e == Value::tuple({-1, 0, 0, 0})) {
            out.push_back(Value::tuple({-1, 0, 0, 0}));
            continue;
        }
        if (!e.isSequence())
            throw std::invalid_argument(
                tr("Each colormap entry consists of R,G,B and optionally alpha values")
                    .toStdString());
        for (const auto& c : e.items()) {
            if (!c.isNumber())
                throw std::invalid_argument(
                    tr("Colormap entries should be numerical").toStdString());
            if (c.toDouble() < 0 || c.toDouble() > 255)
                throw std::invalid_argument(
                    tr("Colormap entries should be between 0 and 255").toStdString());
        }
        if (e.size() != 3 && e.size() != 4)
            throw std::invalid_argument(
                tr("Each colormap entry consists of R,G,B and optionally alpha values")
                    .toStdString());
        const auto& c = e.items();
        const int alpha = e.size() == 4 ? int(c[3].toInt()) : 255;
        // The first three values are stored in reverse order, with alpha 255 when none was given:
        // (255, 0, 0) becomes (0, 0, 255, 255).
        out.push_back(
            Value::tuple({int(c[2].toInt()), int(c[1].toInt()), int(c[0].toInt()), alpha}));
    }
    return Value::tuple(std::move(out));
}

// A changed counter empties the cache and counts as a miss: counter 7 against stamp 5 clears the
// cache, sets the stamp to 7 and returns nullopt.
std::optional<std::shared_ptr<void>> Evaluate::cachedDataset(const DatasetCacheKey& key) {
    if (doc->changeset() != exprdscachechangeset_) {
        d_->dscache.clear();
        exprdscachechangeset_ = doc->changeset();
        return std::nullopt;
    }
    if (const auto* hit = d_->dscache.find(key))
        return *hit;
    return std::nullopt;
}

// The same stamp check as cachedDataset, so an entry stored here is never read under a later
// counter.
void Evaluate::cacheDataset(const DatasetCacheKey& key, std::shared_ptr<void> value) {
    if (doc->changeset() != exprdscachechangeset_) {
        d_->dscache.clear();
        exprdscachechangeset_ = doc->changeset();
    }
    d_->dscache.insert(key, std::move(value));
}

// Writes one AddCustom line per entry, in the fixed order imports, definitions, colours,
// colormaps, each with the kind, the name and the value repr.
void Evaluate::saveCustomDefinitions(QTextStream& out) const {
    auto write = [&](const char* kind, const CustomList& list) {
        for (const auto& e : list)
            out << "AddCustom(" << Value(kind).repr() << ", " << Value(e.name).repr() << ", "
                << e.value.repr() << ")\n";
    };
    write("import", def_imports_);
    write("definition", def_definitions_);
    write("color", def_colors_);
    write("colormap", def_colormaps_);
}

void Evaluate::saveCustomFile(QTextStream& out) const {
    writeFileHeader(out, QStringLiteral("custom definitions"));
    saveCustomDefinitions(out);
}

void writeFileHeader(QTextStream& out, const QString& kind) {
    out << "# Orlix " << kind << " (version " << version() << ")\n";
    // The UTC time has milliseconds followed by three zeros, which gives six fraction digits.
    out << "# Saved at "
        << QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        << "000\n\n";
}
