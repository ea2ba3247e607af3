#include "scripting/documentloader.h"

#include "datasets/datasetbase.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/hdf5document.h"
#include "document/safety.h"
#include "document/sealedevaluator.h"
#include "python/pythonruntime.h"
#include "scripting/commandbindings_p.h"
#include "utils/translate.h"

#include <QFileInfo>

#include <cstring>
#include <mutex>
#include <optional>

namespace py = pybind11;
using namespace scripting;

namespace {

constexpr const TrContext& tr = trctx::Document;

// ---------------------------------------------------------------- running

// What the command wrappers of one script run share: a load error raised
// inside a command is kept here and passed on unchanged once the script
// has stopped.
struct ScriptState {
    Document* doc = nullptr;
    LoadQuestions* questions = nullptr;
    std::optional<LoadError> failure;

    [[noreturn]] void fail(const LoadError& e) {
        failure = e;
        throw py::value_error(e.message().toStdString());
    }
    // Asks before an unsafe command of an untrusted document runs.
    void allowUnsafe() {
        if (doc->evaluate()->inSecureMode())
            return;
        if (!questions || !questions->allowUnsafe())
            fail(LoadError(tr("Unsafe command in script")));
        doc->evaluate()->setSecurity(true);
    }
};

QString errorText(py::error_already_set& e) {
    QString text;
    try {
        text = pyconvert::strOf(py::str(e.value()));
    } catch (const std::exception&) {
        PyErr_Clear();
    }
    if (text.isEmpty() && e.type())
        text = QString::fromUtf8(py::handle(e.type()).attr("__name__").cast<std::string>().c_str());
    return text;
}

CompiledCode compileScript(Document& doc, const QString& filename, const QString& script,
                           LoadQuestions* questions) {
    Evaluate* ev = doc.evaluate();
    const QString fname = filename.isEmpty() ? QStringLiteral("<string>") : filename;
    try {
        try {
            return compileChecked(script, CompileMode::Exec, fname, ev->inSecureMode());
        } catch (const SafeEvalException&) {
            if (!questions || !questions->allowUnsafe())
                throw LoadError(tr("Unsafe command in script"));
            ev->setSecurity(true);
            return compileChecked(script, CompileMode::Exec, fname, true);
        }
    } catch (const CodeParseError& e) {
        throw LoadError(e.message(), e.message());
    }
}

// ---------------------------------------------------------------- value blocks

// A saved document's values are long string literals in ImportString,
// ImportString2D and ImportStringND calls. Compiling millions of lines of
// literal through the language's parser costs far more than reading them,
// so each such literal is taken out of the code and given to the script as
// a variable holding the same text. Only literals whose meaning is plain
// are taken: a block in three single quotes without backslashes or carriage
// returns, as the second argument of one of those calls at the start of a
// line outside any other literal, followed by "," or ")".
struct ValueBlocks {
    QByteArray code;
    std::vector<std::pair<QByteArray, std::pair<qsizetype, qsizetype>>> blocks; // name, text
};

// The end of the string literal whose quote is at i, or n.
qsizetype skipLiteral(const char* s, qsizetype n, qsizetype i) {
    const char q = s[i];
    const bool triple = i + 2 < n && s[i + 1] == q && s[i + 2] == q;
    i += triple ? 3 : 1;
    while (i < n) {
        const char c = s[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (!triple && (c == q || c == '\n'))
            return c == q ? i + 1 : i;
        if (triple && c == q && i + 2 < n && s[i + 1] == q && s[i + 2] == q)
            return i + 3;
        ++i;
    }
    return n;
}

// The literal (quotes included) of the value block of a text-string import
// call starting at i, or nothing.
std::optional<std::pair<qsizetype, qsizetype>> blockAt(const char* s, qsizetype n, qsizetype i) {
    static const char* const heads[] = {"ImportString(", "ImportString2D(", "ImportStringND("};
    qsizetype p = -1;
    for (const char* h : heads) {
        const qsizetype len = qsizetype(std::strlen(h));
        if (n - i > len && std::memcmp(s + i, h, std::size_t(len)) == 0) {
            p = i + len;
            break;
        }
    }
    if (p < 0 || (s[p] != '\'' && s[p] != '"'))
        return std::nullopt;
    const char q = s[p];
    for (++p; p < n && s[p] != q; ++p)
        if (s[p] == '\\' || s[p] == '\n')
            return std::nullopt;
    if (p >= n || ++p >= n || s[p] != ',')
        return std::nullopt;
    ++p;
    if (p < n && s[p] == ' ')
        ++p;
    static const char open[] = {'\'', '\'', '\'', '\n'};
    if (n - p < 4 || std::memcmp(s + p, open, 4) != 0)
        return std::nullopt;
    const qsizetype begin = p + 3;
    const void* close = memmem(s + begin, std::size_t(n - begin), "\'\'\'", 3);
    if (!close)
        return std::nullopt;
    const qsizetype end = static_cast<const char*>(close) - s;
    const std::size_t len = std::size_t(end - begin);
    if (std::memchr(s + begin, '\\', len) || std::memchr(s + begin, '\r', len))
        return std::nullopt;
    qsizetype after = end + 3;
    while (after < n && (s[after] == ' ' || s[after] == '\t'))
        ++after;
    if (after >= n || (s[after] != ')' && s[after] != ','))
        return std::nullopt;
    return std::make_pair(p, end + 3);
}

ValueBlocks extractValueBlocks(const QByteArray& src) {
    ValueBlocks out;
    const char* s = src.constData();
    const qsizetype n = src.size();
    if (memmem(s, std::size_t(n), "orx_values_", 11)) { // the names the variables would take
        out.code = src;
        return out;
    }
    qsizetype copied = 0;
    qsizetype i = 0;
    bool lineStart = true;
    while (i < n) {
        const char c = s[i];
        if (lineStart && c == 'I') {
            if (const auto lit = blockAt(s, n, i)) {
                const QByteArray name =
                    "orx_values_" + QByteArray::number(qulonglong(out.blocks.size()));
                out.code.append(s + copied, int(lit->first - copied));
                out.code += name;
                out.blocks.push_back({name, {lit->first + 3, lit->second - 3}});
                i = copied = lit->second;
                lineStart = false;
                continue;
            }
        }
        lineStart = false;
        if (c == '\n') {
            lineStart = true;
            ++i;
        } else if (c == '#') {
            const void* nl = std::memchr(s + i, '\n', std::size_t(n - i));
            i = nl ? static_cast<const char*>(nl) - s : n;
        } else if (c == '\'' || c == '"') {
            i = skipLiteral(s, n, i);
        } else {
            ++i;
        }
    }
    out.code.append(s + copied, int(n - copied));
    return out;
}

} // namespace

void executeScript(Document& doc, const QString& filename, const QString& script,
                   LoadQuestions* questions) {
    executeScriptUtf8(doc, filename, script.toUtf8(), questions);
}

void executeScriptUtf8(Document& doc, const QString& filename, const QByteArray& script,
                       LoadQuestions* questions) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;

    const ValueBlocks split = extractValueBlocks(script);
    const CompiledCode code =
        compileScript(doc, filename, QString::fromUtf8(split.code), questions);

    auto state = std::make_shared<ScriptState>();
    state->doc = &doc;
    state->questions = questions;

    // the document's expression namespace, as it is now that the trust is
    // settled, with the commands on top
    py::dict ns = py::reinterpret_steal<py::dict>(PyDict_Copy(doc.evaluate()->context().get()));
    if (!ns)
        throw py::error_already_set();
    auto iface = std::make_shared<CommandInterface>(&doc);
    const InterfaceRef ref(iface);
    QSet<QString> names;
    CommandNamespace cmds{ns, names};
    registerInterfaceCommands(cmds, ref);
    registerDataCommands(cmds, ref);
    py::module_::import("_orlixscript"); // defines the node classes
    ns["Root"] = makeRootNode(ref);

    for (const QString& name : CommandInterface::unsafe_commands()) {
        const py::str key = pyconvert::toPyStr(name);
        if (!ns.contains(key))
            continue;
        py::object command = ns[key];
        ns[key] = py::cpp_function([state, command](py::args args, py::kwargs kwargs) {
            state->allowUnsafe();
            return command(*args, **kwargs);
        });
    }
    for (const auto& entry : CommandInterface::importCommands()) {
        ns[pyconvert::toPyStr(entry.name)] = py::cpp_function(
            [state, ref, entry](py::args args, py::kwargs kwargs) -> py::object {
                auto ci = ref.lock();
                ValueList a;
                for (const auto& x : args)
                    a.push_back(pyconvert::fromPy(x));
                ValueDict k;
                for (const auto& kv : kwargs)
                    k.emplace_back(pyconvert::fromPy(kv.first), pyconvert::fromPy(kv.second));
                for (;;) {
                    try {
                        return pyconvert::toPy(guarded([&] { return entry.function(*ci, a, k); }));
                    } catch (const ImportFileError& e) {
                        const int pos = entry.filenamearg;
                        if (pos < 0 || std::size_t(pos) >= a.size() || !a[std::size_t(pos)].isStr())
                            state->fail(LoadError(e.message()));
                        const QString fname = a[std::size_t(pos)].toStr();
                        const std::optional<QString> other =
                            state->questions ? state->questions->replacementFile(fname, e.message())
                                             : std::nullopt;
                        if (!other || other->isEmpty())
                            state->fail(LoadError(
                                tr("Error reading file '%1':\n\n%2").arg(fname, e.message())));
                        a[std::size_t(pos)] = Value(*other);
                    }
                }
            });
    }
    // Commands are C++ code that may import modules, which looks up
    // __import__ in the builtins of the calling frame's globals, and in an
    // untrusted document those are the restricted ones. While a command
    // runs, the namespace offers the real builtins; functions the script
    // defines keep the builtins they were made with.
    const py::object realBuiltins = py::module_::import("builtins");
    for (const QString& name : names) {
        const py::str key = pyconvert::toPyStr(name);
        py::object command = ns[key];
        // held, not borrowed: a script may keep a command beyond the load
        // (the cycle through the namespace is broken by clearing it)
        py::object globals = ns;
        ns[key] = py::cpp_function([globals, command, realBuiltins](py::args args,
                                                                   py::kwargs kwargs) {
            const py::str bkey("__builtins__");
            py::object saved = py::reinterpret_borrow<py::dict>(globals)[bkey];
            PyDict_SetItem(globals.ptr(), bkey.ptr(), realBuiltins.ptr());
            struct Restore {
                py::handle g;
                py::object saved;
                ~Restore() { PyDict_SetItemString(g.ptr(), "__builtins__", saved.ptr()); }
            } restore{globals, saved};
            return command(*args, **kwargs);
        });
    }
    for (const auto& [name, range] : split.blocks) {
        PyObject* text = PyUnicode_DecodeUTF8(script.constData() + range.first,
                                              range.second - range.first, "strict");
        if (!text)
            throw py::error_already_set();
        PyDict_SetItemString(ns.ptr(), name.constData(), text);
        Py_DECREF(text);
    }
    ns["__file__"] = pyconvert::toPyStr(filename);
    if (!filename.isEmpty())
        iface->importpath << QFileInfo(QFileInfo(filename).absoluteFilePath()).absolutePath();

    DocSuspend suspend(doc);
    PyObject* result = PyEval_EvalCode(code.pyObject(), ns.ptr(), ns.ptr());
    if (result) {
        Py_DECREF(result);
        ns.clear(); // functions defined by the script refer to it
        return;
    }
    py::error_already_set err;
    ns.clear();
    if (state->failure)
        throw LoadError(*state->failure);
    throw LoadError(errorText(err), pyconvert::tracebackText(err));
}

void loadDocument(Document& doc, const QString& filename, const QString& mode,
                  LoadQuestions* questions) {
    const QString absname = QFileInfo(filename).absoluteFilePath();
    const auto start = [&] {
        doc.wipe();
        doc.filename = absname;
        doc.evaluate()->updateSecurityFromPath();
        // an untrusted document evaluates in the sealed helper: let it start
        // while the script runs rather than at the first expression drawn
        if (!doc.evaluate()->inSecureMode())
            sealed::SealedEvaluator::instance().prestart();
    };
    if (mode == QLatin1String("orx")) {
        const QByteArray script = readDocumentBytes(filename);
        start();
        executeScriptUtf8(doc, absname, script, questions);
    } else if (mode == QLatin1String("hdf5")) {
        HDF5DocumentContents contents = readHDF5Document(filename);
        DocSuspend suspend(doc);
        start();
        executeScript(doc, absname, contents.script, questions);
        for (auto& [name, ds] : contents.datasets)
            doc.setData(name, std::move(ds));
        for (const auto& [tag, names] : contents.tags)
            for (const QString& name : names)
                if (auto ds = doc.findData(name))
                    ds->tags.insert(tag);
    } else {
        throw LoadError(tr("Invalid load mode"));
    }
    doc.setModified(false);
    doc.clearHistory();
}
