#include "scripting/toolsplugins.h"

#include "document/document.h"
#include "python/pythonruntime.h"
#include "scripting/commandbindings_p.h"
#include "scripting/importcommands.h"
#include "scripting/pluginregistry_p.h"

#include <QColor>

#include <pybind11/embed.h>

namespace {

// Closes the batch however the plugin ends.
struct BatchScope {
    BatchScope(Document& d, OperationMultiple* op) : doc(d) { doc.batchHistory(op); }
    ~BatchScope() { doc.batchHistory(nullptr); }
    Document& doc;
};

// Colours as the document reads them, for the tools that compare and
// interpolate colours: (red, green, blue, alpha) and Qt's (hue, saturation,
// value, alpha) of a colour text, None for one that is no colour; and the
// "#rrggbb" text of a hue, saturation and value.
void addColorHelpers(py::dict& globals, const scripting::InterfaceRef& ref) {
    auto lookup = [ref](const QString& text) {
        auto ci = ref.lock();
        return ci->document->lookupColor(text);
    };
    globals["_colorRGBA"] = py::cpp_function([lookup](const QString& text) -> py::object {
        const QColor c = lookup(text);
        if (!c.isValid()) return py::none();
        return py::make_tuple(c.red(), c.green(), c.blue(), c.alpha());
    });
    globals["_colorHSV"] = py::cpp_function([lookup](const QString& text) -> py::object {
        const QColor c = lookup(text);
        if (!c.isValid()) return py::make_tuple(py::none(), py::none(), py::none(), py::none());
        int h = 0, s = 0, v = 0, a = 0;
        c.getHsv(&h, &s, &v, &a);
        return py::make_tuple(h, s, v, a);
    });
    globals["_colorFromHSV"] = py::cpp_function([](int h, int s, int v) {
        return QColor::fromHsv(qBound(-1, h, 359), qBound(0, s, 255), qBound(0, v, 255)).name();
    });
}

// The object a plugin's apply receives: the commands as methods, and Root,
// the node tree. It holds the interface for as long as the plugin keeps it;
// the commands find it through weak references, so one kept beyond the
// run fails cleanly once the interface has gone.
py::object makeInterfaceObject(const std::shared_ptr<CommandInterface>& iface) {
    using namespace scripting;
    registerStandardImportCommands();
    // the module defines the node classes
    py::module_::import("_orlixscript");
    py::dict globals;
    QSet<QString> names;
    CommandNamespace ns{globals, names};
    const InterfaceRef ref(iface);
    registerInterfaceCommands(ns, ref);
    registerDataCommands(ns, ref);
    globals["Root"] = makeRootNode(ref);
    addColorHelpers(globals, ref);
    return py::module_::import("types").attr("SimpleNamespace")(**globals);
}

} // namespace

OperationToolsPlugin::OperationToolsPlugin(const QString& plugin, const ValueDict& fields)
    : OperationMultiple({}, plugin), plugin_(plugin), fields_(fields) {}

void OperationToolsPlugin::do_(Document& doc) {
    if (ran_) {
        OperationMultiple::do_(doc);
        return;
    }
    operations_.clear();
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    try {
        const py::object cls = plugins::pluginClass(plugins::Family::Tools, plugin_);
        const py::object exctype = plugins::pluginPackage().attr("ToolsPluginException");
        auto iface = std::make_shared<CommandInterface>(&doc);
        try {
            BatchScope batch(doc, this);
            const py::object instance = plugins::makeInstance(cls);
            instance.attr("apply")(makeInterfaceObject(iface),
                                   pyconvert::toPy(Value::dict(fields_)));
        } catch (py::error_already_set& e) {
            if (e.matches(exctype)) throw ToolsPluginError(pyconvert::strOf(e.value()));
            throw;
        }
    } catch (...) {
        // whatever the plugin managed before it failed is taken back
        undoFirst(doc, operations_.size());
        operations_.clear();
        throw;
    }
    ran_ = true;
}

void applyToolsPlugin(Document& doc, const QString& plugin, const ValueDict& fields) {
    doc.applyOperation(std::make_unique<OperationToolsPlugin>(plugin, fields));
}
