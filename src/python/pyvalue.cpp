/*
 * Converts between the program's Value type and Python objects, and reads Python str objects into
 * QString. fromPython recurses through containers, with a per-thread depth counter that bounds
 * nesting, and turns numpy objects into plain ones through tolist(). toPython builds a new
 * reference for each value, also recursively. fromPyStr reads a str's internal storage by its kind
 * and refuses lone surrogates. fromPy translates this file's own errors into Python's ValueError
 * and TypeError for the bindings.
 */
#include "python/pyconvert_p.h"

#include <algorithm>
#include <cstring>

namespace py = pybind11;

namespace {

// The message names the Python type, with the reason after a colon: an int too large for 64 bits
// gives "Cannot convert object of type 'int' to a value: integer does not fit in 64 bits".
[[noreturn]] void cannotConvert(PyObject* obj, const char* why = nullptr) {
    QString msg = QStringLiteral("Cannot convert object of type '%1' to a value")
                      .arg(QString::fromUtf8(Py_TYPE(obj)->tp_name));
    if (why) msg += QStringLiteral(": ") + QString::fromUtf8(why);
    throw ValueConversionError(msg.toStdString());
}

// Values nest at most this deep. A list that contains itself, or a nest
// tens of thousands deep, would otherwise exhaust the C stack here.
constexpr int kMaxNesting = 500;
// Per thread, so conversions running on different threads do not add to one another's depth.
thread_local int t_depth = 0;

class NestingGuard {
public:
    NestingGuard() {
        // The decrement comes before the throw because a constructor that throws never runs its
        // destructor, and the count would otherwise stay raised for the rest of the thread.
        if (++t_depth > kMaxNesting) {
            --t_depth;
            throw ValueNestingError("recursive or too deeply nested value");
        }
    }
    ~NestingGuard() { --t_depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

ValueList itemsOf(PyObject* seq) {
    // fast keeps its items alive while the loop converts them; each item goes back through
    // fromPython, so every level of nesting takes its own guard.
    py::object fast = py::reinterpret_steal<py::object>(PySequence_Fast(seq, ""));
    if (!fast) throw py::error_already_set();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
    PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
    ValueList out;
    out.reserve(std::size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        out.push_back(PyValue::fromPython(items[i]));
    return out;
}

// numpy scalars and arrays are values through their tolist(), which gives
// the interpreter's own numbers and nested lists.
bool isNumpyObject(PyObject* obj) {
    // Base classes are walked too, so a type derived from a numpy type is also treated as numpy.
    for (PyTypeObject* t = Py_TYPE(obj); t; t = t->tp_base) {
        const char* name = t->tp_name;
        if (std::strncmp(name, "numpy.", 6) == 0) return true;
    }
    return false;
}

} // namespace

namespace PyValue {

PyObject* toPython(const Value& v) {
    switch (v.type()) {
    case Value::Type::None:
        // Every case returns a new reference that the caller owns.
        Py_RETURN_NONE;
    case Value::Type::Bool:
        return py::bool_(v.toBool()).release().ptr();
    case Value::Type::Int:
        return PyLong_FromLongLong(v.toInt());
    case Value::Type::Float:
        return PyFloat_FromDouble(v.toDouble());
    case Value::Type::Str:
        return pyconvert::toPyStr(v.toStr()).release().ptr();
    case Value::Type::Bytes: {
        const QByteArray& b = v.toBytes();
        return PyBytes_FromStringAndSize(b.constData(), b.size());
    }
    case Value::Type::Tuple: {
        const ValueList& items = v.items();
        py::tuple t(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), toPython(items[i]));
        return t.release().ptr();
    }
    case Value::Type::List: {
        const ValueList& items = v.items();
        py::list l(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            PyList_SET_ITEM(l.ptr(), Py_ssize_t(i), toPython(items[i]));
        return l.release().ptr();
    }
    case Value::Type::Set: {
        py::set s;
        for (const Value& item : v.items())
            s.add(py::reinterpret_steal<py::object>(toPython(item)));
        return s.release().ptr();
    }
    case Value::Type::Dict: {
        py::dict d;
        for (const auto& kv : v.dictItems())
            d[py::reinterpret_steal<py::object>(toPython(kv.first))] =
                py::reinterpret_steal<py::object>(toPython(kv.second));
        return d.release().ptr();
    }
    }
    // Reached only for a type value that none of the cases cover.
    Py_RETURN_NONE;
}

Value fromPython(PyObject* obj) {
    // Taken before any check, so dict keys and values count as well; a list nested 501 deep
    // throws.
    const NestingGuard guard;
    if (obj == Py_None) return Value();
    // bool comes before int because Python's bool is a subclass of int; in the other order True
    // would become Value(1).
    if (PyBool_Check(obj)) return Value(obj == Py_True);
    if (PyLong_Check(obj)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow) cannotConvert(obj, "integer does not fit in 64 bits");
        // -1 is also a valid result, so only a pending error marks a failure.
        if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
        return Value(i);
    }
    if (PyFloat_Check(obj)) return Value(PyFloat_AS_DOUBLE(obj));
    if (PyUnicode_Check(obj)) return Value(pyconvert::fromPyStr(obj));
    if (PyBytes_Check(obj))
        return Value(QByteArray(PyBytes_AS_STRING(obj), int(PyBytes_GET_SIZE(obj))));
    if (PyTuple_Check(obj)) return Value::tuple(itemsOf(obj));
    if (PyList_Check(obj)) return Value::list(itemsOf(obj));
    if (PyAnySet_Check(obj)) {
        py::list members(py::reinterpret_borrow<py::object>(obj));
        return Value::set(itemsOf(members.ptr()));
    }
    if (PyDict_Check(obj)) {
        ValueDict items;
        items.reserve(std::size_t(PyDict_Size(obj)));
        PyObject *key, *val;
        Py_ssize_t pos = 0;
        // PyDict_Next hands out borrowed references in insertion order, and ValueDict keeps that
        // order.
        while (PyDict_Next(obj, &pos, &key, &val))
            items.emplace_back(fromPython(key), fromPython(val));
        return Value::dict(std::move(items));
    }
    if (isNumpyObject(obj) && PyObject_HasAttrString(obj, "tolist")) {
        py::object plain = py::reinterpret_borrow<py::object>(obj).attr("tolist")();
        // When tolist() gives back another numpy object, the conversion falls through to
        // cannotConvert instead of calling itself again on it.
        if (!isNumpyObject(plain.ptr())) return fromPython(plain.ptr());
    }
    cannotConvert(obj);
}

} // namespace PyValue

namespace {

// A str may hold lone surrogates, which are no text: written out they
// would become "?", and two different names could then read as one.
bool isSurrogate(Py_UCS4 c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Raises the interpreter's own UnicodeEncodeError for such a str.
[[noreturn]] void refuseSurrogates(PyObject* obj) {
    PyObject* encoded = PyUnicode_AsUTF8String(obj);
    Py_XDECREF(encoded);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_UnicodeError, "surrogates not allowed");
    throw py::error_already_set();
}

} // namespace

namespace pyconvert {

QString fromPyStr(py::handle h) {
    PyObject* obj = h.ptr();
    if (!PyUnicode_Check(obj))
        throw py::type_error(QStringLiteral("expected str, not %1")
                                 .arg(QString::fromUtf8(Py_TYPE(obj)->tp_name))
                                 .toStdString());
    if (PyUnicode_READY(obj) != 0) throw py::error_already_set();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(obj);
    const void* data = PyUnicode_DATA(obj);
    switch (PyUnicode_KIND(obj)) {
    case PyUnicode_1BYTE_KIND:
        // The 1-byte kind holds only code points 0 to 255, which Latin-1 maps one to one.
        return QString::fromLatin1(static_cast<const char*>(data), int(n));
    case PyUnicode_2BYTE_KIND: {
        const auto* ucs2 = static_cast<const Py_UCS2*>(data);
        if (std::any_of(ucs2, ucs2 + n, isSurrogate)) refuseSurrogates(obj);
        // Once no surrogates are present, 2-byte storage is valid UTF-16 and can be copied as
        // QChars unchanged.
        return QString(reinterpret_cast<const QChar*>(data), int(n));
    }
    default: {
        // not fromUcs4, which drops a leading byte-order mark
        const auto* ucs4 = static_cast<const Py_UCS4*>(data);
        if (std::any_of(ucs4, ucs4 + n, isSurrogate)) refuseSurrogates(obj);
        QString out;
        // Each code point above U+FFFF takes two QChars, so "a" followed by U+1F600 (n = 2) needs
        // 3.
        out.reserve(int(n) + 8);
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Py_UCS4 c = ucs4[i];
            if (c > 0xffff) {
                // U+1F600 becomes the pair D83D DE00.
                out += QChar(QChar::highSurrogate(c));
                out += QChar(QChar::lowSurrogate(c));
            } else {
                out += QChar(char16_t(c));
            }
        }
        return out;
    }
    }
}

Value fromPy(py::handle obj) {
    try {
        return PyValue::fromPython(obj.ptr());
    } catch (const ValueNestingError& e) {
        // Python callers see ordinary exceptions: too deep a nest raises ValueError, and an object
        // with no literal form raises TypeError.
        throw py::value_error(e.what());
    } catch (const ValueConversionError& e) {
        throw py::type_error(e.what());
    }
}

py::list toPyList(const QStringList& l) {
    py::list out(std::size_t(l.size()));
    // The list was made with l.size() empty slots, and PyList_SET_ITEM steals each new str into
    // one of them.
    for (int i = 0; i < l.size(); ++i)
        PyList_SET_ITEM(out.ptr(), i, toPyStr(l[i]).release().ptr());
    return out;
}

py::module_ numpyModule() {
    // Level 0 makes this an absolute import, and no globals are needed.
    PyObject* m = PyImport_ImportModuleLevel("numpy", nullptr, nullptr, nullptr, 0);
    if (!m)
        throw py::error_already_set();
    return py::reinterpret_steal<py::module_>(m);
}

QString tracebackText(py::error_already_set& e) {
    QString text;
    try {
        py::object format = py::module_::import("traceback").attr("format_exception");
        // format_exception takes None, not a null handle, for parts of the error that are missing.
        auto orNone = [](const py::object& o) { return o ? o : py::none(); };
        py::list lines = format(orNone(e.type()), orNone(e.value()), orNone(e.trace()));
        for (const auto& l : lines)
            text += fromPyStr(l);
    } catch (const std::exception&) {
        // Clears the error left by the failed formatting so that it is not seen by the next call
        // into the interpreter.
        PyErr_Clear();
        text = QString::fromUtf8(e.what()) + QLatin1Char('\n');
    }
    return text;
}

} // namespace pyconvert
