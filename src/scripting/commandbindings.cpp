// The command vocabulary as functions of the interpreter's namespace, with
// the parameter names and defaults that scripts and saved documents use as
// keywords.
#include "scripting/commandbindings_p.h"

#include "document/export.h"
#include "document/saving.h"
#include "scripting/importcommands.h"

#include <cmath>
#include <limits>

namespace scripting {

namespace {

using CI = CommandInterface;
using pyconvert::fromPy;

// Gives the name of the object's Python type as the interpreter records it, so a refusal names the
// exact type passed, numpy ones included.
QString typeNameOf(py::handle obj) {
    return QString::fromUtf8(Py_TYPE(obj.ptr())->tp_name);
}

// The repr of an argument for a message, cut short when long.
QString shortRepr(py::handle obj) {
    QString text = pyconvert::strOf(py::repr(obj));
    constexpr int longest = 80;
    // Keeps messages to at most 80 characters: a 100-character repr becomes its first 77
    // characters followed by "...".
    if (text.size() > longest) text = text.left(longest - 3) + QStringLiteral("...");
    return text;
}

// Raises ValueError, whether the argument has the wrong type or the wrong length, with a message
// such as "dpi must be a number, not 'abc'".
[[noreturn]] void refuseForm(py::handle obj, const char* name, const char* form) {
    throw py::value_error(QStringLiteral("%1 must be %2, not %3")
                              .arg(QLatin1String(name), QLatin1String(form), shortRepr(obj))
                              .toStdString());
}

// A real number: int, float, numpy's numbers, anything with __float__ or
// __index__; neither a str (float() would read one) nor a complex number.
bool asNumber(py::handle obj, double& out) {
    // A str is no number to PyNumber_Check and is turned away here, and complex is refused
    // explicitly. So only values with a real-number meaning reach the conversion.
    if (!PyNumber_Check(obj.ptr()) || PyComplex_Check(obj.ptr())) return false;
    out = PyFloat_AsDouble(obj.ptr());
    // -1.0 is also a legal result, so only a pending Python error marks failure. Clearing it keeps
    // that error from surfacing in a later call, since the caller raises its own message instead.
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// Widgets, settings and custom definitions.
void bindChangeCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    // Each entry binds a command name to an interface method, and the py::arg names and defaults
    // become the keywords that scripts and saved documents use.
    CommandTable<>(ns, ref)
        .add("Action", &CI::Action, py::arg("action"), py::arg("widget") = ".")
        .add(
            "Add",
            [](CI& ci, const QString& widgettype, const py::kwargs& kwargs) {
                // The widget type is the only named parameter. Every other keyword is passed to
                // Add as a setting, in the order given.
                return ci.Add(widgettype, keywordsToDict(kwargs));
            },
            py::arg("widgettype"))
        .add("AddCustom", &CI::AddCustom, py::arg("ctype"), py::arg("name"), py::arg("val"),
             py::arg("mode") = "appendalways")
        .add("AddImportPath", &CI::AddImportPath, py::arg("directory"))
        .add(
            "CloneWidget",
            [](CI& ci, const QString& widget, const QString& newparent, const py::object& newname) {
                // A newname of None reaches CloneWidget as an empty string; any other value must
                // convert as a string.
                return ci.CloneWidget(widget, newparent,
                                      newname.is_none() ? QString()
                                                        : pyconvert::fromPyStr(newname));
            },
            py::arg("widget"), py::arg("newparent"), py::arg("newname") = py::none())
        .add("Remove", &CI::Remove, py::arg("name"))
        .add("RemoveCustom", &CI::RemoveCustom, py::arg("name"))
        .add("Rename", &CI::Rename, py::arg("widget"), py::arg("newname"))
        .add("Set", &CI::Set, py::arg("setting_path"), py::arg("val"))
        .add(
            "SetCompatLevel",
            [](CI& ci, const py::object& level) { ci.SetCompatLevel(intArg(level, "level")); },
            py::arg("level"))
        .add("SetToReference", &CI::SetToReference, py::arg("setting_path"), py::arg("val"))
        .add(
            "SetVerbose", [](CI& ci, const py::object& v) { ci.SetVerbose(py::bool_(v)); },
            py::arg("v") = true)
        .add("TagDatasets", &CI::TagDatasets, py::arg("tag"), py::arg("datasets"))
        .add("To", &CI::To, py::arg("where"));
    // writes a file, so untrusted documents ask before it runs
    CommandTable<>(ns, ref).add(
        "Save",
        [](CI& ci, const QString& filename, const QString& mode) {
            // A save failure is reported to the script as a CommandError carrying the save error's
            // message.
            try {
                saveDocument(*ci.document, filename, mode);
            } catch (const SaveError& e) {
                throw CommandError(e.message());
            }
        },
        py::arg("filename"), py::arg("mode") = "orx");
    // writes files too; waits until they are written
    CommandTable<>(ns, ref).add(
        "Export",
        [](CI& ci, const QString& filename, bool color, const py::object& page,
           const py::object& dpi, bool antialias, const py::object& quality,
           const QString& backcolor, const py::object& pdfdpi, const py::object& svgdpi,
           bool svgtextastext) {
            std::vector<int> pages;
            // page may be one number or a sequence of them. str and bytes are sequences in Python
            // but are excluded here, so they reach intArg whole and are refused rather than read
            // per character. For example, page=[0, 2] exports pages {0, 2} and page=1 exports {1}.
            if (PySequence_Check(page.ptr()) && !PyUnicode_Check(page.ptr()) &&
                !PyBytes_Check(page.ptr())) {
                const auto seq = py::reinterpret_borrow<py::sequence>(page);
                for (const auto& item : seq)
                    pages.push_back(intArg(item, "page"));
            } else {
                pages.push_back(intArg(page, "page"));
            }
            // The resolutions accept fractional values, whereas page and quality must be integers
            // through intArg.
            auto number = [](const py::object& obj, const char* name) {
                double v = 0;
                if (!asNumber(obj, v)) refuseForm(obj, name, "a number");
                return v;
            };
            ExportOptions opts;
            opts.color = color;
            opts.bitmapdpi = number(dpi, "dpi");
            opts.antialias = antialias;
            opts.quality = intArg(quality, "quality");
            opts.backcolor = backcolor;
            opts.pdfdpi = number(pdfdpi, "pdfdpi");
            opts.svgdpi = number(svgdpi, "svgdpi");
            opts.svgtextastext = svgtextastext;
            try {
                // The options are complete before the exporter is built. An ExportError raised
                // while adding or finishing is turned into a CommandError.
                AsyncExport exporter(ci.document, opts);
                exporter.add(filename, pages);
                exporter.finish();
            } catch (const ExportError& e) {
                throw CommandError(e.message());
            }
        },
        py::arg("filename"), py::arg("color") = true, py::arg("page") = py::int_(0),
        py::arg("dpi") = py::int_(100), py::arg("antialias") = true,
        py::arg("quality") = py::int_(85), py::arg("backcolor") = "#ffffff00",
        py::arg("pdfdpi") = py::int_(150), py::arg("svgdpi") = py::int_(96),
        py::arg("svgtextastext") = false);
    // Takes no arguments; the work is done by reloadDataCommand.
    CommandTable<>(ns, ref).add("ReloadData", [](CI& ci) { return reloadDataCommand(ci); });
}

// Queries: nothing changes.
void bindQueryCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    // The queries return values from the interface and leave the document untouched.
    CommandTable<>(ns, ref)
        .add("CurrentPath", &CI::CurrentPath)
        .add("Get", &CI::Get, py::arg("var"))
        .add("GetChildren", &CI::GetChildren, py::arg("where") = ".")
        .add("GetDataType", &CI::GetDataType, py::arg("name"))
        .add("GetDatasets", &CI::GetDatasets)
        .add("List", &CI::List, py::arg("where") = ".")
        .add("NodeChildren", &CI::NodeChildren, py::arg("path"), py::arg("types") = "all")
        .add("NodeType", &CI::NodeType, py::arg("path"))
        .add("ResolveReference", &CI::ResolveReference, py::arg("setn"))
        .add("SettingType", &CI::SettingType, py::arg("setting_path"))
        .add("WidgetType", &CI::WidgetType, py::arg("path"));
}

// Import commands registered by the import kinds: any arguments, passed on
// as literal values.
void bindImportCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    // Each import kind's command becomes a function that accepts any positional and keyword
    // arguments. Every argument, keyword names included, is converted to a plain Value before the
    // registered function sees it.
    for (const auto& entry : CommandInterface::importCommands()) {
        const auto fn = entry.function;
        ns.add(entry.name,
               py::cpp_function([ref, fn](py::args args, py::kwargs kwargs) -> py::object {
                   auto ci = ref.lock();
                   ValueList a;
                   for (const auto& x : args)
                       a.push_back(fromPy(x));
                   ValueDict k;
                   for (const auto& kv : kwargs)
                       k.emplace_back(fromPy(kv.first), fromPy(kv.second));
                   // The import function's result is converted back into a Python object for the
                   // caller.
                   return pyconvert::toPy(guarded([&] { return fn(*ci, a, k); }));
               }));
    }
}

} // namespace

// Keys are read as strings and keep the order in which the keywords were passed, since kwargs is a
// Python dict.
ValueDict keywordsToDict(const py::kwargs& kwargs) {
    ValueDict out;
    out.reserve(kwargs.size());
    for (const auto& kv : kwargs)
        out.emplace_back(Value(pyconvert::fromPyStr(kv.first)), fromPy(kv.second));
    return out;
}

int intArg(py::handle obj, const char* name) {
    const QString qname = QLatin1String(name);
    // Floats are handed to intArgument, which applies its own rule to them; only integer-like
    // objects go on below.
    if (PyFloat_Check(obj.ptr()))
        return guarded([&] { return CI::intArgument(fromPy(obj), qname); });
    // int, bool and the integer types of numpy
    if (!PyIndex_Check(obj.ptr()))
        throw py::type_error(QStringLiteral("%1 must be an integer, not %2")
                                 .arg(qname, typeNameOf(obj))
                                 .toStdString());
    // PyNumber_Index returns a new reference, so it is stolen. A null result means Python has set
    // an error, which is rethrown as is.
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    // The overflow flag catches values beyond long long, and the bounds catch those beyond int.
    // For example, 2**31 = 2147483648 exceeds 2147483647 and is refused, while True gives 1.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw py::value_error(CI::intOutOfRange(qname, shortRepr(obj)).toStdString());
    return int(v);
}

// Reads exactly count real numbers from a non-string sequence, such as a point or a range. With
// count 2, (1, 2.5) gives {1.0, 2.5}, while (1, "2") or a three-item list is refused with the
// whole argument quoted.
std::vector<double> numbersArg(py::handle obj, std::size_t count, const char* name,
                               const char* form) {
    if (!PySequence_Check(obj.ptr()) || PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()))
        refuseForm(obj, name, form);
    const auto seq = py::reinterpret_borrow<py::sequence>(obj);
    if (seq.size() != count) refuseForm(obj, name, form);
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Indexing yields an accessor, and binding it to py::object fetches the item so asNumber
        // can check it.
        const py::object item = seq[i];
        if (!asNumber(item, out[i])) refuseForm(obj, name, form);
    }
    return out;
}

// The name stays defined in the namespace, but any call, whatever its arguments, is passed to
// notAvailable, which reports the command as unavailable.
void CommandNamespace::addUnavailable(const char* name) {
    const QString qname = QString::fromLatin1(name);
    add(name, py::cpp_function(
                  [qname](const py::args&, const py::kwargs&) {
                      guarded([&] { CommandInterface::notAvailable(qname); });
                  },
                  py::name(name)));
}

// Change, query, text and import commands are bound into the same namespace in that order,
// followed by the placeholders for the unavailable names.
void registerInterfaceCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    bindChangeCommands(ns, ref);
    bindQueryCommands(ns, ref);
    bindTextStringCommands(ns, ref);
    bindImportCommands(ns, ref);
    // Commands of the vocabulary whose subsystems are not built yet. The
    // dataset commands are registered by registerDataCommands.
    for (const char* name : {"Print"})
        ns.addUnavailable(name);
}

} // namespace scripting
