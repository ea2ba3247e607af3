/*
 * Reads the plugin classes that Python plugin files leave in registry lists on the plugin package,
 * and turns them into PluginInfo and FieldInfo records. loadPlugins imports the package, then
 * compiles each file and runs it in fresh globals. registryEntries copies a family's list,
 * describeClass turns each class into a record or skips it, and pluginFields makes an instance and
 * maps its fields to rows of FieldInfo. Plain class attributes fall back to defaults when
 * unreadable, while a malformed field raises PluginError. loadPreferencePlugins runs the files
 * named in the "plugins" preference at most once per process, with preferencePluginsDone recording
 * that.
 */
#include "scripting/pluginregistry_p.h"

#include "python/pythonruntime.h"
#include "setting/preferences.h"
#include "utils/translate.h"

#include <QFile>
#include <QFileInfo>

#include <pybind11/embed.h>

#include <array>

namespace plugins {

namespace {

constexpr const TrContext& tr = trctx::Document;

// This is the name of the list attribute on the plugin package that holds each family's classes.
const char* registryName(Family family) {
    switch (family) {
    case Family::Dataset:
        return "datasetpluginregistry";
    case Family::Import:
        return "importpluginregistry";
    case Family::Tools:
        return "toolspluginregistry";
    }
    return "";
}

// The position of each name is its FieldKind value. describeField converts an index with
// FieldKind(k) and fieldKindName indexes back, so this order has to match the enum.
constexpr std::array<const char*, 24> kindNames = {
    "FieldText",      "FieldTextEdit",   "FieldCombo",       "FieldWidget",       "FieldBool",
    "FieldInt",       "FieldFloat",      "FieldFloatOrAuto", "FieldColor",        "FieldFillStyle",
    "FieldLineStyle", "FieldMarker",     "FieldArrow",       "FieldErrorStyle",   "FieldDistance",
    "FieldFloatList", "FieldDataset",    "FieldTextMulti",   "FieldDatasetMulti", "FieldLineMulti",
    "FieldFillMulti", "FieldFontFamily", "FieldFilename",    "FieldColormap"};

// The plugin's classes are whatever plugin files put in the registry, so
// every attribute is read defensively: a property may raise, a value may be
// of any type. fallback is returned when the attribute is absent, raises or
// is not a str.
QString textAttr(const py::handle obj, const char* name, const QString& fallback = QString()) {
    try {
        const py::object v = py::getattr(obj, name, py::none());
        // A missing attribute, one that raises, or one that is not a str all give the fallback.
        if (PyUnicode_Check(v.ptr())) return pyconvert::fromPyStr(v);
    } catch (py::error_already_set&) {
    }
    return fallback;
}

// A tuple or list of texts, else nothing.
std::optional<QStringList> textsAttr(const py::handle obj, const char* name) {
    try {
        const py::object v = py::getattr(obj, name, py::none());
        // Each item has to be a str. Example: ("Fit", 3) gives nothing at all, not a partial list.
        if (!PyTuple_Check(v.ptr()) && !PyList_Check(v.ptr())) return std::nullopt;
        QStringList out;
        for (const auto& item : py::reinterpret_borrow<py::sequence>(v)) {
            if (!PyUnicode_Check(item.ptr())) return std::nullopt;
            out << pyconvert::fromPyStr(item);
        }
        return out;
    } catch (py::error_already_set&) {
        return std::nullopt;
    }
}

// Uses Python truth, so has_parameters = 0 gives false, while None, a missing attribute, or a
// raising __bool__ give the fallback.
bool boolAttr(const py::handle obj, const char* name, bool fallback) {
    try {
        const py::object v = py::getattr(obj, name, py::none());
        if (v.is_none()) return fallback;
        const int t = PyObject_IsTrue(v.ptr());
        if (t < 0) throw py::error_already_set();
        return t != 0;
    } catch (py::error_already_set&) {
        return fallback;
    }
}

// The registry's entries, copied so that a plugin appending while we walk
// cannot upset the walk. A registry that is no list reads as empty.
std::vector<py::object> registryEntries(Family family) {
    const py::object reg = py::getattr(pluginPackage(), registryName(family), py::none());
    std::vector<py::object> out;
    // A missing attribute reads as None, which is no list, so that family has no plugins.
    if (!PyList_Check(reg.ptr())) return out;
    for (const auto& item : py::reinterpret_borrow<py::list>(reg))
        out.push_back(py::reinterpret_borrow<py::object>(item));
    return out;
}

// index is the position in the registry list, skipped entries included, so it still identifies the
// class in that list.
std::optional<PluginInfo> describeClass(Family family, const py::object& cls, int index) {
    if (!PyType_Check(cls.ptr())) return std::nullopt;
    PluginInfo info;
    info.index = index;
    try {
        const py::object name = py::getattr(cls, "name", py::none());
        // A class without a str name is skipped, not reported.
        if (!PyUnicode_Check(name.ptr())) return std::nullopt;
        info.name = pyconvert::fromPyStr(name);
    } catch (py::error_already_set&) {
        return std::nullopt;
    }
    info.author = textAttr(cls, "author");
    // Import plugins need no menu. The short description is the first line of description, and
    // parameters are assumed.
    if (family == Family::Import) {
        info.description_full = textAttr(cls, "description");
        info.description_short = info.description_full.section(QLatin1Char('\n'), 0, 0);
        info.has_parameters = true;
        return info;
    }
    const auto menu = textsAttr(cls, "menu");
    // Other families need a non-empty tuple or list of texts as their menu path, or the class is
    // skipped.
    if (!menu || menu->isEmpty()) return std::nullopt;
    info.menu = *menu;
    info.description_short = textAttr(cls, "description_short");
    info.description_full = textAttr(cls, "description_full");
    info.has_parameters = boolAttr(cls, "has_parameters", true);
    return info;
}

[[noreturn]] void fieldError(const QString& plugin, const QString& what) {
    throw PluginError(tr("Plugin '%1' has an invalid field: %2").arg(plugin, what));
}

// Only a TypeError from the conversion becomes a field error. A missing attribute reads as None
// and is converted as such.
Value literalAttr(const py::handle field, const char* name, const QString& plugin) {
    const py::object v = py::getattr(field, name, py::none());
    try {
        return pyconvert::fromPy(v);
    } catch (py::type_error&) {
        fieldError(plugin, tr("%1 is not a literal value").arg(QLatin1String(name)));
    }
}

FieldInfo describeField(const py::handle field, const py::object& fieldmodule,
                        const QString& plugin) {
    const py::object base = fieldmodule.attr("Field");
    // A non-Field entry is reported by at most 80 characters of its repr.
    if (!py::isinstance(field, base))
        fieldError(plugin, pyconvert::strOf(py::repr(field)).left(80));
    FieldInfo info;
    // the kind is the nearest of the known field classes among the bases,
    // so that plugins may subclass fields
    bool found = false;
    // The MRO is walked from the class itself outward, so the first known field class wins.
    // Example: a subclass of FieldInt is reported as Int.
    for (const auto& klass : py::reinterpret_borrow<py::tuple>(field.get_type().attr("__mro__"))) {
        for (std::size_t k = 0; k < kindNames.size() && !found; ++k)
            if (klass.is(fieldmodule.attr(kindNames[k]))) {
                info.kind = FieldKind(k);
                found = true;
            }
        if (found) break;
    }
    // A direct subclass of Field matches no known class and is treated as text.
    if (!found) info.kind = FieldKind::Text;

    const py::object name = py::getattr(field, "name", py::none());
    if (!PyUnicode_Check(name.ptr())) fieldError(plugin, tr("a field name is not a text"));
    info.name = pyconvert::fromPyStr(name);
    // The description defaults to the field name.
    info.descr = textAttr(field, "descr", info.name);
    info.defaultValue = literalAttr(field, "default", plugin);

    switch (info.kind) {
    case FieldKind::Combo: {
        const Value items = literalAttr(field, "items", plugin);
        // items is kept only when it is a sequence; otherwise the list stays empty, while editable
        // defaults to true.
        if (items.isSequence()) info.items = items.items();
        info.editable = boolAttr(field, "editable", true);
        break;
    }
    case FieldKind::Widget: {
        const Value types = literalAttr(field, "widgettypes", plugin);
        // Entries that are not texts are dropped without error.
        if (types.isSequence() || types.isSet())
            for (const Value& t : types.items())
                if (t.isStr()) info.widgettypes << t.toStr();
        break;
    }
    case FieldKind::Int:
    case FieldKind::Float:
        info.minval = literalAttr(field, "minval", plugin);
        info.maxval = literalAttr(field, "maxval", plugin);
        // Each bound may be None for "no bound"; any other value that is not a number is an error.
        if ((!info.minval.isNone() && !info.minval.isNumber()) ||
            (!info.maxval.isNone() && !info.maxval.isNumber()))
            fieldError(plugin, tr("the bounds of %1 are not numbers").arg(info.name));
        break;
    case FieldKind::Dataset:
    case FieldKind::DatasetMulti:
        info.dims = literalAttr(field, "dims", plugin);
        // When no datatype text is given, a dataset field defaults to "numeric".
        info.datatype = textAttr(field, "datatype", QStringLiteral("numeric"));
        break;
    default:
        break;
    }
    return info;
}

// This is set by loadPreferencePlugins before it runs any file, and read by
// preferencePluginsLoaded.
bool preferencePluginsDone = false;

// Plugin files are scripts; anything near this size is no plugin.
constexpr qint64 maxPluginFileSize = 64 * 1024 * 1024;

} // namespace

QString fieldKindName(FieldKind kind) {
    // at() throws std::out_of_range for a kind outside the table.
    return QLatin1String(kindNames.at(std::size_t(kind)));
}

py::module_ pluginPackage() {
    // The runtime is started before the import, so callers need not start it themselves.
    PythonRuntime::start();
    return py::module_::import("orlix.plugins");
}

// Uses the same filter as pluginClasses, so only classes listed there can be found, and the first
// with that name wins. pluginFields calls it with the GIL held.
py::object pluginClass(Family family, const QString& name) {
    int index = 0;
    for (const py::object& cls : registryEntries(family)) {
        const auto info = describeClass(family, cls, index++);
        if (info && info->name == name) return cls;
    }
    throw PluginError(tr("Cannot find plugin '%1'").arg(name));
}

py::object makeInstance(const py::object& cls) {
    return cls();
}

std::vector<PluginInfo> pluginClasses(Family family) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    std::vector<PluginInfo> out;
    int index = 0;
    for (const py::object& cls : registryEntries(family))
        if (auto info = describeClass(family, cls, index++)) out.push_back(std::move(*info));
    return out;
}

PluginInfo findPlugin(Family family, const QString& name) {
    for (const PluginInfo& info : pluginClasses(family))
        if (info.name == name) return info;
    throw PluginError(tr("Cannot find plugin '%1'").arg(name));
}

std::vector<FieldRow> pluginFields(Family family, const QString& name) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    // A PluginError from fieldError passes through unchanged; only Python errors are wrapped with
    // their traceback.
    try {
        const py::object instance = makeInstance(pluginClass(family, name));
        const py::object fields = py::getattr(instance, "fields", py::none());
        if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr()))
            throw PluginError(tr("The fields of plugin '%1' are not a list").arg(name));
        const py::object fieldmodule = py::module_::import("orlix.plugins.field");
        std::vector<FieldRow> rows;
        for (const auto& element : py::reinterpret_borrow<py::sequence>(fields)) {
            FieldRow row;
            // An element is either a row of several fields or a single field. An empty list or
            // tuple adds no row.
            if (PyList_Check(element.ptr()) || PyTuple_Check(element.ptr())) {
                for (const auto& f : py::reinterpret_borrow<py::sequence>(element))
                    row.push_back(describeField(f, fieldmodule, name));
            } else {
                row.push_back(describeField(element, fieldmodule, name));
            }
            if (!row.empty()) rows.push_back(std::move(row));
        }
        return rows;
    } catch (py::error_already_set& e) {
        throw PluginError(tr("Error in plugin '%1'\n\n%2").arg(name, pyconvert::tracebackText(e)));
    }
}

void loadPlugins(const QStringList& files) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    // the package first: plugin files import from it, and its built-ins
    // come before what they add
    pluginPackage();
    // The first failure ends the loop, and files that ran before it stay loaded.
    for (const QString& filename : files) {
        auto fail = [&](const QString& detail) {
            throw PluginError(tr("Error loading plugin %1\n\n%2").arg(filename, detail));
        };
        // a device or a directory would be read forever or not at all
        const QFileInfo fileinfo(filename);
        // A path that does not exist passes this check and fails at open() with the file error.
        if (fileinfo.exists() && !fileinfo.isFile()) fail(tr("Not a regular file"));
        if (fileinfo.size() > maxPluginFileSize) fail(tr("The file is too large"));
        QFile file(filename);
        if (!file.open(QIODevice::ReadOnly)) fail(file.errorString());
        // Reading one byte past the limit catches a file that grew after its size was checked.
        const QByteArray source = file.read(maxPluginFileSize + 1);
        if (source.size() > maxPluginFileSize) fail(tr("The file is too large"));
        try {
            // Each file gets its own globals, so names defined in one file are not seen by the
            // next.
            py::dict globals;
            globals["__builtins__"] = py::module_::import("builtins");
            // Compiling from bytes lets Python use the file's own encoding declaration, and the
            // filename shows up in tracebacks.
            const py::object code =
                py::module_::import("builtins")
                    .attr("compile")(py::bytes(source.constData(), std::size_t(source.size())),
                                     pyconvert::toPyStr(filename), "exec");
            // The result is a new reference, or null with a Python error set, which
            // error_already_set then picks up.
            PyObject* r = PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr());
            if (!r) throw py::error_already_set();
            Py_DECREF(r);
        } catch (py::error_already_set& e) {
            fail(pyconvert::tracebackText(e));
        }
    }
}

QString loadPreferencePlugins() {
    if (preferencePluginsDone) return QString();
    // A missing preference reads as an empty list. Entries that are not texts are skipped.
    const Value pref = settingdb().get(QStringLiteral("plugins"), Value::list());
    QStringList files;
    if (pref.isSequence())
        for (const Value& v : pref.items())
            if (v.isStr()) files << v.toStr();
    // once per process, failure or not: trying again would run the files
    // before the failing one a second time and register their classes twice
    preferencePluginsDone = true;
    if (!files.isEmpty()) {
        try {
            loadPlugins(files);
        } catch (const PluginError& e) {
            // The failure is returned as text rather than thrown, and later calls return an empty
            // string.
            return e.message();
        }
    }
    return QString();
}

bool preferencePluginsLoaded() {
    return preferencePluginsDone;
}

} // namespace plugins
