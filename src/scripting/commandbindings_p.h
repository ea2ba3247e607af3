// Private to the scripting folder: what the binding files share to put the
// command vocabulary into an interpreter's namespace.
#pragma once

#include "scripting/commandinterface.h"
#include "python/pyconvert_p.h"

#include <QSet>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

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

// guarded as the policy of a CommandTable.
struct Guarded {
    template <class F> static auto run(F&& f) -> decltype(f()) {
        return guarded(std::forward<F>(f));
    }
};

// ------------------------------------------------------------ arguments
// Conversions of arguments that the type of a parameter cannot do alone:
// each refusal names the argument and says what it should be.

// Keyword arguments as values, keyed by name.
ValueDict keywordsToDict(const py::kwargs& kwargs);
// A whole number within the range of int; never cut to fit.
int intArg(py::handle obj, const char* name);
// A sequence of exactly count numbers; form says what they stand for, as
// "(start, stop)".
std::vector<double> numbersArg(py::handle obj, std::size_t count, const char* name,
                               const char* form);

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

// ------------------------------------------------------------ commands

// The parameters of a command body, which is a member function of the
// interface or a function object taking the interface first.
template <class T> struct CommandSignature;
template <class R, class... A> struct CommandSignature<R (CommandInterface::*)(A...)> {
    using type = R(A...);
};
template <class R, class... A> struct CommandSignature<R (CommandInterface::*)(A...) const> {
    using type = R(A...);
};
template <class F, class R, class... A>
struct CommandSignature<R (F::*)(CommandInterface&, A...) const> {
    using type = R(A...);
};
template <class Body, class = void>
struct BodySignature : CommandSignature<decltype(&Body::operator())> {};
template <class Body>
struct BodySignature<Body, std::enable_if_t<std::is_member_function_pointer_v<Body>>>
    : CommandSignature<Body> {};

// Adds commands that run a body on the interface, one line each: the
// name, the body and pybind11's argument names and defaults. Guard gives
// the body's C++ errors their Python types.
template <class Guard = Guarded> class ORLIX_PY_HIDDEN CommandTable {
public:
    CommandTable(CommandNamespace& ns, InterfaceRef ref) : ns_(ns), ref_(std::move(ref)) {}

    template <class Body, class... Extra>
    CommandTable& add(const char* name, Body body, const Extra&... extra) {
        using Sig = typename BodySignature<Body>::type;
        ns_.add(name, make(body, static_cast<Sig*>(nullptr), py::name(name), extra...));
        return *this;
    }

private:
    template <class Body, class R, class... A, class... Extra>
    py::cpp_function make(Body body, R (*)(A...), const Extra&... extra) const {
        return py::cpp_function(
            [ref = ref_, body](A... a) -> R {
                // the interface is held for the length of the call
                auto ci = ref.lock();
                return Guard::run(
                    [&]() -> R { return std::invoke(body, *ci, std::forward<A>(a)...); });
            },
            extra...);
    }

    CommandNamespace& ns_;
    InterfaceRef ref_;
};

// Every command of CommandInterface, plus those of the vocabulary not
// built yet.
void registerInterfaceCommands(CommandNamespace& ns, const InterfaceRef& iface);
// ImportString, ImportString2D and ImportStringND, which read values given
// as text; import commands registered under the same names replace them.
void bindTextStringCommands(CommandNamespace& ns, const InterfaceRef& iface);
// The dataset commands (SetData, GetData, SetDataText ...).
void registerDataCommands(CommandNamespace& ns, const InterfaceRef& iface);

// The node objects: Root and what it leads to.
void defineNodeClasses(py::module_& m);
py::object makeRootNode(const InterfaceRef& iface);

} // namespace scripting
