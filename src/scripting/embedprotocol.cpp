/*
 * Turns request bytes from an embedding client into a Request, and replies into bytes, using the
 * embedded interpreter's pickle module. Every entry point first starts the runtime and takes the
 * GIL, because all three work on Python objects. decodeRequest checks the shape of the tuple
 * before it converts anything. Application requests (window -1) become plain values. Window
 * requests are pickled again whole, for the interpreter that runs that window. pickleValue and
 * pickleError build the reply bodies, using pickle protocol 2.
 */
#include "scripting/embedprotocol.h"

#include "python/pyconvert_p.h"
#include "python/pythonruntime.h"

#include <pybind11/pybind11.h>

namespace embedproto {

namespace {

// Copies the contents of a Python bytes object into a QByteArray; the length is narrowed to int,
// as QByteArray expects.
QByteArray toBytes(const py::object& b) {
    const std::string s = py::bytes(b);
    return QByteArray(s.data(), int(s.size()));
}

py::object dumps(const py::object& obj) {
    return py::module_::import("pickle").attr("dumps")(obj, 2);
}

} // namespace

Request decodeRequest(const QByteArray& data) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    Request r;
    try {
        // The whole buffer is one pickled object; anything else fails in loads and is turned into
        // a ProtocolError below.
        py::object req = py::module_::import("pickle").attr("loads")(
            py::bytes(data.constData(), std::size_t(data.size())));
        if (!py::isinstance<py::tuple>(req) || py::len(req) != 4)
            throw ProtocolError("a request must be a tuple (window, command, args, kwargs)");
        const py::tuple t = req;
        // The exact check refuses bool and other int subclasses, so True is not read as window 1.
        if (!PyLong_CheckExact(t[0].ptr()))
            throw ProtocolError("the window number of a request must be an integer");
        const long long win = PyLong_AsLongLong(t[0].ptr());
        // -1 together with a pending error means the integer does not fit in 64 bits; the error is
        // cleared so no Python exception is left pending behind the C++ one.
        if (win == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            throw ProtocolError("window number out of range");
        }
        r.window = win;
        if (!py::isinstance<py::str>(t[1]))
            throw ProtocolError("the command name of a request must be a string");
        r.name = pyconvert::fromPyStr(t[1]);
        if (!py::isinstance<py::tuple>(t[2]) && !py::isinstance<py::list>(t[2]))
            throw ProtocolError("the arguments of a request must be a tuple");
        if (!py::isinstance<py::dict>(t[3]))
            throw ProtocolError("the keyword arguments of a request must be a dict");
        // A list is accepted as well as a tuple; it is turned into a tuple here, so both forms are
        // pickled the same way below.
        const py::tuple args = py::tuple(t[2]);
        const py::dict kwargs = t[3];
        for (const auto& kv : kwargs)
            if (!py::isinstance<py::str>(kv.first))
                throw ProtocolError("keyword argument names must be strings");
        // Only application requests convert their arguments, so a value with no plain form fails
        // here and not for a window command.
        if (r.window == -1) {
            for (const py::handle a : args)
                r.args.push_back(pyconvert::fromPy(a));
            for (const auto& kv : kwargs)
                r.kwargs.emplace_back(pyconvert::fromPy(kv.first), pyconvert::fromPy(kv.second));
        } else {
            // The original name object t[1] is used, not r.name; protocol -1 picks the
            // interpreter's highest protocol.
            r.call = toBytes(py::module_::import("pickle").attr("dumps")(
                py::make_tuple(t[1], args, kwargs), -1));
        }
    } catch (py::error_already_set& e) {
        throw ProtocolError("cannot read request: " + std::string(e.what()));
    } catch (const py::builtin_exception& e) {
        throw ProtocolError(std::string("cannot read request: ") + e.what());
    }
    return r;
}

QByteArray pickleValue(const Value& value) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    try {
        return toBytes(dumps(pyconvert::toPy(value)));
    } catch (py::error_already_set& e) {
        // When the value cannot be converted or pickled, the pending Python exception object is
        // pickled in its place, so the client still gets a reply, and it is that error.
        return toBytes(dumps(e.value()));
    }
}

QByteArray pickleError(const QString& type, const QString& message) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    py::module_ builtins = py::module_::import("builtins");
    // The fallback type, used when the requested name is unknown or is not a usable exception
    // class.
    py::object cls = builtins.attr("ValueError");
    const QByteArray t = type.toLatin1();
    if (py::hasattr(builtins, t.constData())) {
        py::object c = builtins.attr(t.constData());
        // The name is looked up in builtins and accepted only if it is a class derived from
        // Exception: "KeyError" is used as given, while "KeyboardInterrupt" (derived only from
        // BaseException) or a function such as "print" falls back to ValueError.
        if (PyType_Check(c.ptr()) &&
            PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(c.ptr()),
                             reinterpret_cast<PyTypeObject*>(PyExc_Exception)))
            cls = c;
    }
    // Builds an instance of the class with the message as its only argument, then pickles that
    // instance.
    return toBytes(dumps(cls(pyconvert::toPyStr(message))));
}

} // namespace embedproto
