/*
 * Runs Python import plugins through the import frame and turns what they return into datasets and
 * custom definitions. The ImportFilePlugin command splits its keywords into frame fields and
 * plugin parameters, looks the filename up on the import path unless it is "{clipboard}", and
 * applies an OperationDataImportPlugin to the document. That operation's doImport starts the
 * Python runtime, takes the interpreter lock, makes an instance of the registered class and builds
 * an ImportPluginParams from the field defaults overlaid with the given values. It then calls the
 * plugin's doImport and converts every returned object before storing any. The dialog functions
 * read the same registry to describe plugin fields and to fetch a preview, and every Python call
 * passes through translatingErrors.
 */
#include "scripting/importplugins.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "document/loading.h"
#include "python/datasetnumpy.h"
#include "python/pyconvert_p.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterface.h"
#include "utils/translate.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Import messages use the import context; argument errors of the command use the command
// interface's context, so their wording matches its other commands.
constexpr const TrContext& tr = trctx::Import;
constexpr const TrContext& trci = trctx::CommandInterface;

using pyconvert::fromPy;
using pyconvert::strOf;
using pyconvert::toPy;
using pyconvert::toPyStr;

// The keywords of "ImportFilePlugin" that belong to the import frame; every
// other keyword is a plugin parameter.
const QStringList& frameKeywords() {
    // Built once on the first call; `plugin` and `filename` are not listed because
    // importFilePlugin claims them before this check.
    static const QStringList k{QStringLiteral("prefix"),  QStringLiteral("suffix"),
                               QStringLiteral("linked"),  QStringLiteral("encoding"),
                               QStringLiteral("renames"), QStringLiteral("tags")};
    return k;
}

// The plugin package, imported on first use (the caller holds the lock).
py::module_ pluginPackage() {
    // After the first import, Python hands back the module already held in sys.modules, so
    // repeated calls do not reload it.
    return py::module_::import("orlix.plugins");
}

// Runs f with Python's errors turned into the frame's: the plugin's
// exception is a message for the user, file errors stay file errors (so
// that a document being loaded can offer another file), anything else
// carries its traceback. Call with the lock held.
template <class F> auto translatingErrors(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (py::error_already_set& e) {
        // Checks run in a fixed order: the plugin's exception first, then OSError, and anything
        // else last.
        const py::object pluginexc = pluginPackage().attr("ImportPluginException");
        if (e.matches(pluginexc)) {
            // a plugin's message about a file it could not read is still a
            // file error
            const py::object cause = py::getattr(e.value(), "__cause__", py::none());
            // PyObject_IsInstance returns -1 on failure; only a result of 1 counts. For example,
            // `raise ImportPluginException("x") from FileNotFoundError()` has an OSError subclass
            // as its cause and so becomes ImportFileError.
            if (PyObject_IsInstance(cause.ptr(), PyExc_OSError) == 1)
                throw ImportFileError(strOf(e.value()));
            throw ImportPluginError(strOf(e.value()));
        }
        if (e.matches(PyExc_OSError)) throw ImportFileError(strOf(e.value()));
        // The traceback text becomes the what() message of the runtime_error.
        throw std::runtime_error(pyconvert::tracebackText(e).toStdString());
    }
}

QString textOf(py::handle obj) {
    // A str is converted directly; any other object goes through its str(), so an int 3 gives "3".
    return py::isinstance<py::str>(obj) ? pyconvert::fromPyStr(obj) : strOf(obj);
}

QString textAttr(py::handle obj, const char* name) {
    // A missing attribute and one set to None both give a null QString.
    const py::object v = py::getattr(obj, name, py::none());
    return v.is_none() ? QString() : textOf(v);
}

// The registered class of that name; a later registration of the same name
// replaces an earlier one, as a user's plugin file may mean to.
py::object findPluginClass(const QString& name) {
    // The loop does not stop at the first match, so the last class with the name wins: with two
    // classes named "csvx", the later one is used.
    py::object found;
    for (py::handle cls : pluginPackage().attr("importpluginregistry"))
        if (textAttr(cls, "name") == name) found = py::reinterpret_borrow<py::object>(cls);
    if (!found) throw ImportPluginError(tr("Unknown import plugin '%1'").arg(name));
    return found;
}

// A plugin's fields with their row: an element of `fields` that is a list
// or tuple is one row of fields.
std::vector<std::pair<py::object, int>> flatFields(py::handle instance) {
    std::vector<std::pair<py::object, int>> out;
    const py::object fields = py::getattr(instance, "fields", py::list());
    // The row advances once per top-level element, so [a, (b, c), d] yields a→0, b→1, c→1, d→2.
    int row = 0;
    for (py::handle f : fields) {
        if (py::isinstance<py::list>(f) || py::isinstance<py::tuple>(f)) {
            for (py::handle g : f)
                out.emplace_back(py::reinterpret_borrow<py::object>(g), row);
        } else {
            out.emplace_back(py::reinterpret_borrow<py::object>(f), row);
        }
        ++row;
    }
    return out;
}

// Every field at its default, then the values given (also those of no
// field: a plugin may take parameters it shows no control for).
py::dict fieldResults(py::handle instance, const ValueDict& given) {
    py::dict results;
    // Fields whose name is not a str add no default.
    for (const auto& [field, row] : flatFields(instance)) {
        const py::object name = py::getattr(field, "name", py::none());
        if (py::isinstance<py::str>(name))
            results[name] = py::getattr(field, "default", py::none());
    }
    // The given values are written after the defaults, so they override them.
    for (const auto& [key, value] : given)
        results[toPy(key)] = toPy(value);
    return results;
}

py::object pluginParams(const QString& filename, const QString& encoding, const py::dict& results,
                        const std::optional<QString>& clipboardText) {
    py::object clip = py::none();
    // For a real file, clip stays None.
    if (filename == QLatin1String("{clipboard}")) {
        QString text;
        // Text passed in wins. Otherwise the clipboard is read only when the application is a
        // QGuiApplication, so a console-only run gets empty text.
        if (clipboardText)
            text = *clipboardText;
        else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            text = QGuiApplication::clipboard()->text();
        clip = toPyStr(text);
    }
    // The arguments are passed positionally, in the order filename, encoding, results, clipboard.
    return pluginPackage().attr("ImportPluginParams")(toPyStr(filename), toPyStr(encoding), results,
                                                      clip);
}

NDArray arrayAttr(py::handle obj, const char* name) {
    const py::object v = py::getattr(obj, name, py::none());
    // A missing or None attribute gives a default-constructed NDArray.
    if (v.is_none()) return {};
    return datasetnumpy::arrayFromNumpy(v.ptr());
}

std::optional<Dataset2DBase::Range> rangeAttr(py::handle obj, const char* name) {
    const py::object v = py::getattr(obj, name, py::none());
    if (v.is_none()) return std::nullopt;
    const NDArray a = datasetnumpy::arrayFromNumpy(v.ptr());
    // Only a one-dimensional array of exactly two values passes; (0, 10) gives Range{0, 10}, but a
    // 2×1 array fails even though it holds two values.
    if (a.ndim() != 1 || a.size() != 2)
        throw ImportingError(tr("%1 must be two numbers").arg(QLatin1String(name)));
    return Dataset2DBase::Range{a.data()[0], a.data()[1]};
}

// The dataset an output object describes; null for custom definitions.
std::shared_ptr<DatasetBase> datasetOf(py::handle out, const py::module_& pkg) {
    const auto is = [&](const char* cls) {
        const int r = PyObject_IsInstance(out.ptr(), pkg.attr(cls).ptr());
        // A negative result means Python has an error set; error_already_set picks it up.
        if (r < 0) throw py::error_already_set();
        return r == 1;
    };
    // the more special kinds first, should one derive from another
    if (is("DatasetDateTime"))
        return std::make_shared<DatasetDateTime>(
            NDArray(datasetnumpy::columnFromNumpy(py::getattr(out, "data").ptr())));
    if (is("DatasetText")) {
        QStringList texts;
        for (py::handle t : py::getattr(out, "data"))
            texts << textOf(t);
        return std::make_shared<DatasetText>(texts);
    }
    if (is("Dataset2D"))
        return std::make_shared<Dataset2D>(arrayAttr(out, "data"), rangeAttr(out, "rangex"),
                                           rangeAttr(out, "rangey"), arrayAttr(out, "xedge"),
                                           arrayAttr(out, "yedge"), arrayAttr(out, "xcent"),
                                           arrayAttr(out, "ycent"));
    if (is("DatasetND")) return std::make_shared<DatasetND>(arrayAttr(out, "data"));
    if (is("Dataset1D"))
        return std::make_shared<Dataset>(arrayAttr(out, "data"), arrayAttr(out, "serr"),
                                         arrayAttr(out, "nerr"), arrayAttr(out, "perr"));
    // The repr is cut to 200 characters to keep the message short.
    throw ImportingError(
        tr("Import plugin returned an object that is not a dataset or definition: %1")
            .arg(strOf(py::repr(out)).left(200)));
}


Value customsValue(const std::vector<ImportCustom>& customs) {
    ValueList out;
    for (const auto& [kind, name, value] : customs)
        out.push_back(Value::tuple({Value(kind), Value(name), value}));
    return Value::list(std::move(out));
}

// ImportFilePlugin(plugin, filename, prefix=, suffix=, linked=, encoding=,
// renames=, tags=, **plugin parameters)
Value importFilePlugin(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const QString cmd = QStringLiteral("ImportFilePlugin");
    // The argument checks follow Python's call rules, so a script sees the same errors a Python
    // function would raise.
    if (args.size() > 2)
        throw CommandError(trci("%1() takes at most %2 positional arguments (%3 given)")
                               .arg(cmd)
                               .arg(2)
                               .arg(args.size()));
    std::optional<Value> plugin, filename;
    if (args.size() > 0) plugin = args[0];
    if (args.size() > 1) filename = args[1];
    ValueDict given, pluginpars;
    for (const auto& [key, value] : kwargs) {
        // A key that is not a string is named by its repr.
        const QString k = key.isStr() ? key.toStr() : key.repr();
        // The keyword forms fill the same slots as the positional arguments, so giving `plugin`
        // both ways is an error.
        std::optional<Value>* positional = k == QLatin1String("plugin")     ? &plugin
                                           : k == QLatin1String("filename") ? &filename
                                                                            : nullptr;
        if (positional) {
            if (*positional)
                throw CommandError(trci("%1() got multiple values for argument '%2'").arg(cmd, k));
            *positional = value;
        } else if (frameKeywords().contains(k)) {
            given.emplace_back(Value(k), value);
        } else {
            pluginpars.emplace_back(Value(k), value);
        }
    }
    // Both are checked only after every keyword has been read, so the keyword form satisfies the
    // requirement.
    for (const auto& [name, v] : {std::pair{"plugin", &plugin}, std::pair{"filename", &filename}}) {
        if (!*v)
            throw CommandError(
                trci("%1() missing required argument: '%2'").arg(cmd, QLatin1String(name)));
        if (!(*v)->isStr()) throw CommandError(trci("%1 must be text").arg(QLatin1String(name)));
    }
    // The plugin name is stored as a field; the filename is set apart from the other fields.
    given.emplace_back(Value("plugin"), *plugin);
    ImportParamsPlugin params(given, pluginpars);
    const QString fname = filename->toStr();
    // The clipboard placeholder is passed through as is, not searched for on the import path.
    params.setFilename(fname == QLatin1String("{clipboard}") ? fname
                                                             : ci.findFileOnImportPath(fname));
    auto* op = static_cast<OperationDataImportBase*>(
        ci.document->applyOperation(std::make_unique<OperationDataImportPlugin>(params)));
    ci.printVerbose(tr("Imported datasets %1").arg(op->outnames.join(QLatin1Char(' '))));
    // Returns (dataset names, list of (kind, name, value)).
    return Value::tuple({Value::strings(op->outnames), customsValue(op->outcustoms)});
}

} // namespace

// ------------------------------------------------------------ parameters

const ImportFieldDefaults& ImportParamsPlugin::fields() {
    // The one field this parameter kind adds, with a null Value as its default; it is built once.
    static const ImportFieldDefaults f{{QStringLiteral("plugin"), Value()}};
    return f;
}

// The plugin parameters go in separately; doImport reads them back through extras().
ImportParamsPlugin::ImportParamsPlugin(const ValueDict& given, const ValueDict& pluginpars)
    : ImportParamsBase(fields(), given, pluginpars) {}

// ------------------------------------------------------------ operation

OperationDataImportPlugin::OperationDataImportPlugin(const ImportParamsBase& params,
                                                     std::optional<QString> clipboardText)
    : OperationDataImportBase(params), clipboardText_(std::move(clipboardText)) {}

QString OperationDataImportPlugin::descr() const {
    return tr("import using plugin");
}

void OperationDataImportPlugin::doImport() {
    // The runtime is started before the interpreter lock is taken.
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    translatingErrors([&] {
        const py::module_ pkg = pluginPackage();
        // A new instance is made for each import.
        const py::object instance = findPluginClass(params.text(QStringLiteral("plugin")))();
        ValueDict given;
        // The extras become a ValueDict so that fieldResults can lay them over the defaults.
        for (const auto& [name, value] : params.extras())
            given.emplace_back(Value(name), value);
        const py::object pp =
            pluginParams(params.filename(), params.text(QStringLiteral("encoding")),
                         fieldResults(instance, given), clipboardText_);
        const py::object results = instance.attr("doImport")(pp);

        // read everything before storing anything: a bad object fails the
        // whole import
        const auto linked = linkedFile();
        NamedDatasets datasets;
        std::vector<ImportCustom> customs;
        const py::object constant = pkg.attr("Constant"), function = pkg.attr("Function");
        // Constant and Function objects are handled before datasetOf, which would reject them.
        for (py::handle out : results) {
            const QString name = textAttr(out, "name");
            if (py::isinstance(out, constant) || py::isinstance(out, function)) {
                customs.emplace_back(py::isinstance(out, constant) ? QStringLiteral("constant")
                                                                   : QStringLiteral("function"),
                                     name, Value(textAttr(out, "val")));
                continue;
            }
            std::shared_ptr<DatasetBase> ds;
            try {
                ds = datasetOf(out, pkg);
            } catch (const py::error_already_set&) {
                throw;
            } catch (const std::exception& e) {
                throw ImportingError(tr("Cannot use dataset '%1' of the plugin: %2")
                                         .arg(name, QString::fromUtf8(e.what())));
            }
            // Prefix "a_", name "x" and suffix "" give "a_x"; the result is empty only when all
            // three are empty.
            const QString full = params.prefix() + name + params.suffix();
            if (full.isEmpty())
                throw ImportingError(tr("The plugin returned a dataset without a name"));
            ds->linked = linked;
            datasets.emplace_back(full, std::move(ds));
        }
        // The results are stored only after the loop, so a failure partway leaves both outputs
        // unchanged.
        outdatasets = std::move(datasets);
        outcustoms = std::move(customs);
    });
}

std::shared_ptr<LinkedFile> OperationDataImportPlugin::makeLinkedFile() const {
    // The link keeps the same parameters, so a reload runs the plugin again with them.
    return std::make_shared<LinkedFilePlugin>(params);
}

std::unique_ptr<OperationDataImportBase> LinkedFilePlugin::createOperation() const {
    // No clipboard text is passed here, so reloading a "{clipboard}" import reads the
    // application's clipboard.
    return std::make_unique<OperationDataImportPlugin>(params);
}

// ------------------------------------------------------------ for the dialog

namespace importplugins {

std::vector<ImportPluginInfo> plugins() {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    return translatingErrors([] {
        static const QStringList kinds{
            QStringLiteral("FieldText"),      QStringLiteral("FieldTextEdit"),
            QStringLiteral("FieldCombo"),     QStringLiteral("FieldBool"),
            QStringLiteral("FieldInt"),       QStringLiteral("FieldFloat"),
            QStringLiteral("FieldTextMulti"), QStringLiteral("FieldFilename")};
        std::vector<ImportPluginInfo> out;
        for (py::handle cls : pluginPackage().attr("importpluginregistry")) {
            ImportPluginInfo info;
            info.name = textAttr(cls, "name");
            info.author = textAttr(cls, "author");
            info.description = textAttr(cls, "description");
            info.promoteTab = textAttr(cls, "promote_tab");
            for (py::handle e : py::getattr(cls, "file_extensions", py::list()))
                info.extensions << textOf(e);
            // The extensions are sorted, so their order in the plugin does not matter.
            info.extensions.sort();
            py::object instance;
            // Errors in reading the class attributes above still propagate; only a failure to
            // construct the plugin skips it.
            try {
                instance = cls();
            } catch (py::error_already_set&) {
                continue; // a plugin that cannot be made is not offered
            }
            for (const auto& [field, row] : flatFields(instance)) {
                ImportPluginField f;
                // the nearest field class the dialog knows
                for (py::handle base : py::type::of(field).attr("__mro__")) {
                    const QString n = textAttr(base, "__name__");
                    if (kinds.contains(n) || n == QLatin1String("Field")) {
                        f.kind = n;
                        break;
                    }
                }
                f.name = textAttr(field, "name");
                f.descr = textAttr(field, "descr");
                if (f.descr.isEmpty()) f.descr = f.name;
                // A default that cannot be converted becomes a null Value, so the plugin can still
                // be shown.
                try {
                    f.defaultValue = fromPy(py::getattr(field, "default", py::none()));
                } catch (const std::exception&) {
                    f.defaultValue = Value();
                }
                for (py::handle i : py::getattr(field, "items", py::list()))
                    f.items << textOf(i);
                // A missing `editable` attribute counts as true.
                f.editable = py::bool_(py::getattr(field, "editable", py::bool_(true)));
                for (auto [attr, slot] :
                     {std::pair{"minval", &f.minval}, std::pair{"maxval", &f.maxval}}) {
                    const py::object v = py::getattr(field, attr, py::none());
                    // Python's bool is a subclass of int, so True passes this check and is stored
                    // as 1.0.
                    if (py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v))
                        *slot = v.cast<double>();
                }
                f.row = row;
                info.fields.push_back(std::move(f));
            }
            out.push_back(std::move(info));
        }
        return out;
    });
}

Preview preview(const QString& plugin, const QString& filename, const QString& encoding,
                const ValueDict& fields, const QString& clipboardText) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    try {
        return translatingErrors([&] {
            const py::object instance = findPluginClass(plugin)();
            const py::object pp =
                pluginParams(filename, encoding, fieldResults(instance, fields), clipboardText);
            const py::object r = instance.attr("getPreview")(pp);
            // The cast throws py::cast_error if the result is not a tuple; that is caught below.
            const py::tuple t = r.cast<py::tuple>();
            if (t.size() != 2) throw ImportingError(tr("getPreview must return (text, bool)"));
            return Preview{textOf(t[0]), py::bool_(t[1])};
        });
    } catch (const ImportPluginError& e) {
        return Preview{QString::fromUtf8(e.what()), false};
    } catch (const py::cast_error&) {
        return Preview{tr("getPreview must return (text, bool)"), false};
    } catch (const std::exception& e) {
        return Preview{QString::fromUtf8(e.what()), false};
    }
}

void registerCommand() {
    CommandInterface::registerImportCommand(QStringLiteral("ImportFilePlugin"), importFilePlugin,
                                            1);
}

} // namespace importplugins
