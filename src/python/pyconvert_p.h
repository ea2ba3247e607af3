// For .cpp files of the layers that speak Python: conversions between Qt and value types
// and pybind11 objects, and the type casters that let bindings take and
// return QString, QStringList and Value directly.
#pragma once

#include "python/pyvalue.h"

#include <QString>
#include <QStringList>

#include <pybind11/pybind11.h>

// pybind11 keeps its types out of the library's symbol table; classes that
// hold them must do the same or the compiler warns about every field.
#if defined(__GNUC__)
#define ORLIX_PY_HIDDEN __attribute__((visibility("hidden")))
#else
#define ORLIX_PY_HIDDEN
#endif

namespace py = pybind11;

// Used from the layers above, so exported although pybind11's types, and
// with them every function that takes one, are hidden by default.
namespace pyconvert __attribute__((visibility("default"))) {

inline py::str toPyStr(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return py::str(utf8.constData(), std::size_t(utf8.size()));
}

// Throws py::type_error when obj is not a str.
QString fromPyStr(py::handle obj);

inline py::object toPy(const Value& v) {
    return py::reinterpret_steal<py::object>(PyValue::toPython(v));
}

// Throws py::type_error for objects with no literal form.
Value fromPy(py::handle obj);

py::list toPyList(const QStringList& l);

// The str() of any object.
inline QString strOf(py::handle obj) {
    return fromPyStr(py::str(obj));
}

// numpy, imported without going through __import__: expressions of
// untrusted documents run with built-ins that have none, and conversions
// may be reached from inside one of them. PyImport_ImportModuleLevel is the
// import machinery itself and does not look at the running frame.
py::module_ numpyModule();

// The error with its traceback, as Python prints it; the error's own text
// when the traceback cannot be formatted.
QString tracebackText(py::error_already_set& e);

} // namespace pyconvert

namespace pybind11 {
namespace detail {

template <> struct type_caster<QString> {
public:
    PYBIND11_TYPE_CASTER(QString, const_name("str"));
    bool load(handle src, bool) {
        if (!src || !PyUnicode_Check(src.ptr())) return false;
        value = pyconvert::fromPyStr(src);
        return true;
    }
    static handle cast(const QString& s, return_value_policy, handle) {
        return pyconvert::toPyStr(s).release();
    }
};

template <> struct type_caster<QStringList> {
public:
    PYBIND11_TYPE_CASTER(QStringList, const_name("list[str]"));
    bool load(handle src, bool) {
        // a str is a sequence too, but never a list of names
        if (!src || PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) ||
            !PySequence_Check(src.ptr()))
            return false;
        const auto seq = reinterpret_borrow<sequence>(src);
        QStringList out;
        out.reserve(int(seq.size()));
        for (const auto& item : seq) {
            if (!PyUnicode_Check(item.ptr())) return false;
            out << pyconvert::fromPyStr(item);
        }
        value = std::move(out);
        return true;
    }
    static handle cast(const QStringList& l, return_value_policy, handle) {
        return pyconvert::toPyList(l).release();
    }
};

template <> struct type_caster<Value> {
public:
    PYBIND11_TYPE_CASTER(Value, const_name("object"));
    bool load(handle src, bool) {
        if (!src) return false;
        // an argument without a literal form is the caller's mistake: say
        // so rather than pybind11's generic "incompatible arguments"
        value = pyconvert::fromPy(src);
        return true;
    }
    static handle cast(const Value& v, return_value_policy, handle) { return PyValue::toPython(v); }
};

} // namespace detail
} // namespace pybind11
