#include "scripting/documentloader.h"

#include "dataimport/textstring.h"
#include "datasets/datasetbase.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/hdf5document.h"
#include "document/safety.h"
#include "python/pythonruntime.h"
#include "scripting/commandbindings_p.h"
#include "utils/translate.h"

#include <QFileInfo>

#include <mutex>

namespace py = pybind11;
using namespace scripting;

namespace {

constexpr const TrContext& tr = trctx::Document;

// ---------------------------------------------------------------- import commands

// The argument at position pos or under keyword name, or none.
const Value* argument(const ValueList& args, const ValueDict& kwargs, std::size_t pos,
                      const char* name) {
    if (pos < args.size())
        return &args[pos];
    for (const auto& [k, v] : kwargs)
        if (k.isStr() && k.toStr() == QLatin1String(name))
            return &v;
    return nullptr;
}

QString textArgument(const ValueList& args, const ValueDict& kwargs, std::size_t pos,
                     const char* name) {
    const Value* v = argument(args, kwargs, pos, name);
    if (!v || !v->isStr())
        throw CommandError(QStringLiteral("%1 must be text").arg(QLatin1String(name)));
    return v->toStr();
}

void refuseUnknownKeywords(const ValueDict& kwargs, std::initializer_list<const char*> known) {
    for (const auto& kv : kwargs) {
        const QString key = kv.first.isStr() ? kv.first.toStr() : kv.first.repr();
        if (std::none_of(known.begin(), known.end(),
                         [&](const char* k) { return key == QLatin1String(k); }))
            throw CommandError(QStringLiteral("unexpected keyword argument '%1'").arg(key));
    }
}

std::optional<std::pair<double, double>> rangeArgument(const Value* v, const char* name) {
    if (!v || v->isNone())
        return std::nullopt;
    std::vector<double> r;
    try {
        r = v->toDoubles();
    } catch (const std::exception&) {
    }
    if (r.size() != 2)
        throw CommandError(QStringLiteral("%1 is not two numerical values").arg(QLatin1String(name)));
    return std::make_pair(r[0], r[1]);
}

// Stores the datasets read as one undoable step.
QStringList store(CommandInterface& ci, NamedDatasets datasets) {
    auto op = std::make_unique<OperationMultiple>(std::vector<std::unique_ptr<Operation>>{},
                                                  tr("import data"));
    QStringList names;
    for (auto& [name, ds] : datasets) {
        names << name;
        op->addOperation(std::make_unique<OperationDatasetSet>(name, std::move(ds)));
    }
    ci.document->applyOperation(std::move(op));
    return names;
}

Value importString(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    refuseUnknownKeywords(kwargs, {"descriptor", "dstring", "useblocks"});
    std::vector<std::pair<QString, int>> errors;
    const QStringList names =
        store(ci, readStringDescriptor(textArgument(args, kwargs, 0, "descriptor"),
                                       textArgument(args, kwargs, 1, "dstring"), &errors));
    ValueDict errdict;
    for (const auto& [part, count] : errors)
        errdict.emplace_back(Value(part), Value(std::int64_t(count)));
    return Value::tuple({Value::strings(names), Value::dict(errdict)});
}

Value importString2D(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    refuseUnknownKeywords(kwargs, {"datasetnames", "dstring", "xrange", "yrange", "invertrows",
                                   "invertcols", "transpose"});
    const Value* namesArg = argument(args, kwargs, 0, "datasetnames");
    QStringList names;
    if (namesArg && namesArg->isStr())
        names << namesArg->toStr();
    else if (namesArg && namesArg->isSequence())
        names = namesArg->toStringList();
    else
        throw CommandError(QStringLiteral("datasetnames must be text or a list of text"));
    Read2DOptions opt;
    opt.xrange = rangeArgument(argument({}, kwargs, 9, "xrange"), "xrange");
    opt.yrange = rangeArgument(argument({}, kwargs, 9, "yrange"), "yrange");
    const auto flag = [&](const char* n) {
        const Value* v = argument({}, kwargs, 9, n);
        return v && v->toBool();
    };
    opt.invertrows = flag("invertrows");
    opt.invertcols = flag("invertcols");
    opt.transpose = flag("transpose");
    const QStringList stored =
        store(ci, read2DString(names, textArgument(args, kwargs, 1, "dstring"), opt));
    return Value::strings(stored);
}

Value importStringND(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    refuseUnknownKeywords(kwargs, {"dataset", "dstring", "shape", "transpose"});
    const QString name = textArgument(args, kwargs, 0, "dataset");
    std::optional<std::vector<std::size_t>> shape;
    if (const Value* s = argument({}, kwargs, 9, "shape"); s && !s->isNone()) {
        if (!s->isSequence())
            throw CommandError(QStringLiteral("shape must be a sequence of integers"));
        shape.emplace();
        for (const auto& d : s->items()) {
            if (!d.isInt() || d.toInt() < 0)
                throw CommandError(QStringLiteral("shape must be a sequence of integers"));
            shape->push_back(std::size_t(d.toInt()));
        }
    }
    const Value* t = argument({}, kwargs, 9, "transpose");
    auto ds = readNDString(textArgument(args, kwargs, 1, "dstring"), shape, t && t->toBool());
    store(ci, {{name, std::move(ds)}});
    return Value();
}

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

QString formatBacktrace(py::error_already_set& e) {
    QString text;
    try {
        py::object format = py::module_::import("traceback").attr("format_exception");
        auto orNone = [](const py::object& o) { return o ? o : py::none(); };
        py::list lines = format(orNone(e.type()), orNone(e.value()), orNone(e.trace()));
        for (const auto& l : lines)
            text += pyconvert::fromPyStr(l);
    } catch (const std::exception&) {
        PyErr_Clear();
        text = QString::fromUtf8(e.what());
    }
    return text;
}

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

} // namespace

void registerTextStringImportCommands() {
    static std::once_flag once;
    std::call_once(once, [] {
        QStringList present;
        for (const auto& e : CommandInterface::importCommands())
            present << e.name;
        const std::pair<const char*, CommandInterface::ImportCommand> commands[] = {
            {"ImportString", importString},
            {"ImportString2D", importString2D},
            {"ImportStringND", importStringND},
        };
        for (const auto& [name, fn] : commands)
            if (!present.contains(QLatin1String(name)))
                CommandInterface::registerImportCommand(QLatin1String(name), fn, -1);
    });
}

void executeScript(Document& doc, const QString& filename, const QString& script,
                   LoadQuestions* questions) {
    registerTextStringImportCommands();
    PythonRuntime::start();
    py::gil_scoped_acquire gil;

    const CompiledCode code = compileScript(doc, filename, script, questions);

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
        py::handle globals = ns;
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
    throw LoadError(errorText(err), formatBacktrace(err));
}

void loadDocument(Document& doc, const QString& filename, const QString& mode,
                  LoadQuestions* questions) {
    const QString absname = QFileInfo(filename).absoluteFilePath();
    const auto start = [&] {
        doc.wipe();
        doc.filename = absname;
        doc.evaluate()->updateSecurityFromPath();
    };
    if (mode == QLatin1String("orx")) {
        const QString script = readDocumentText(filename);
        start();
        executeScript(doc, absname, script, questions);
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
