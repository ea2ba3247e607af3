// Private to the scripting folder: what the binding files share to put the
// command vocabulary into an interpreter's namespace.
#pragma once

#include "scripting/commandinterface.h"
#include "python/pyconvert_p.h"

#include <QSet>

#include <memory>

namespace scripting {

namespace py = pybind11;

// The interface a command or node works on. Functions and nodes may be kept
// by scripts beyond the life of their interpreter, so it is looked up on
// every call and a vanished one is an error rather than a crash.
class InterfaceRef {
public:
    InterfaceRef() = default;
    explicit InterfaceRef(std::weak_ptr<CommandInterface> w) : w_(std::move(w)) {}
    std::shared_ptr<CommandInterface> lock() const {
        auto p = w_.lock();
        if (!p) throw py::value_error("The command interpreter of this object has been closed");
        return p;
    }
    const void* identity() const { return w_.lock().get(); }

private:
    std::weak_ptr<CommandInterface> w_;
};

// Runs the body of a command, giving its C++ errors the interpreter's
// exception types: lookups of unknown names become KeyError, refused
// arguments and values ValueError, both with the message unchanged.
template <class F> auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::out_of_range& e) {
        throw py::key_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    } catch (const LiteralError& e) {
        throw py::value_error(e.what());
    }
}

// The namespace being filled and the names the shorthand syntax knows.
struct ORLIX_PY_HIDDEN CommandNamespace {
    py::dict globals;
    QSet<QString>& names;

    void add(const char* name, const py::cpp_function& fn) {
        globals[name] = fn;
        names.insert(QString::fromLatin1(name));
    }
    void add(const QString& name, const py::object& fn) {
        globals[pyconvert::toPyStr(name)] = fn;
        names.insert(name);
    }
    // A command of the vocabulary that this build cannot run yet: it takes
    // any arguments and raises the interface's "not available" error.
    void addUnavailable(const char* name);
};

// Every command of CommandInterface, plus those of the vocabulary not
// built yet.
void registerInterfaceCommands(CommandNamespace& ns, const InterfaceRef& iface);
// The dataset commands (SetData, GetData, SetDataText ...).
void registerDataCommands(CommandNamespace& ns, const InterfaceRef& iface);

// The node objects: Root and what it leads to.
void defineNodeClasses(py::module_& m);
py::object makeRootNode(const InterfaceRef& iface);

} // namespace scripting
