#include "python/safenumpy.h"

#include "python/pythonruntime.h"
#include "utils/translate.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const TrContext& tr = trctx::Evaluate;

// Built-ins that untrusted code may use. Names the interpreter lacks (older
// language versions had them) are simply never met.
const char* const allowedBuiltins[] = {
    // exceptions and constants
    "ArithmeticError", "AttributeError", "BaseException", "Exception", "False",
    "FloatingPointError", "IndexError", "KeyError", "NameError", "None", "OverflowError",
    "RuntimeError", "StandardError", "StopIteration", "True", "TypeError", "ValueError",
    "ZeroDivisionError",
    // functions and types
    "abs", "all", "any", "apply", "basestring", "bin", "bool", "bytes", "callable", "chr", "cmp",
    "complex", "dict", "divmod", "enumerate", "filter", "float", "format", "frozenset", "hash",
    "hex", "int", "isinstance", "issubclass", "iter", "len", "list", "long", "map", "max", "min",
    "next", "object", "oct", "ord", "pow", "print", "property", "range", "reduce", "repr",
    "reversed", "round", "set", "slice", "sorted", "str", "sum", "tuple", "unichr", "unicode",
    "xrange", "zip"};

// The array library's functions that compute on numbers: arithmetic and
// mathematical functions, statistics and reductions, creation from numbers
// and ranges, reshaping and joining, sorting and searching, polynomials,
// windows and business-day dates. Left out on purpose: anything
// that places an array over other memory or reinterprets it (ndarray,
// frombuffer, recarray, chararray, stride tricks), writes into existing
// arrays (copyto, put, place, fill_diagonal), hands out uninitialised memory
// (empty), calls back into code of its own choosing (vectorize, frompyfunc,
// piecewise, apply_along_axis), reaches files, text or global state, or
// reports addresses (byte_bounds). Names that are also built-ins (sum, max,
// abs, round...) stay the built-ins, as in trusted documents.
const char* const allowedFunctions[] = {
    // elementwise arithmetic and mathematics
    "absolute", "add", "arccos", "arccosh", "arcsin", "arcsinh", "arctan", "arctan2", "arctanh",
    "bitwise_and", "bitwise_not", "bitwise_or", "bitwise_xor", "cbrt", "ceil", "conj", "conjugate",
    "copysign", "cos", "cosh", "deg2rad", "degrees", "divide", "equal", "exp", "exp2", "expm1",
    "fabs", "fix", "float_power", "floor", "floor_divide", "fmax", "fmin", "fmod", "frexp", "gcd",
    "greater", "greater_equal", "heaviside", "hypot", "i0", "invert", "isfinite", "isinf", "isnan",
    "isnat", "lcm", "ldexp", "left_shift", "less", "less_equal", "log", "log10", "log1p", "log2",
    "logaddexp", "logaddexp2", "logical_and", "logical_not", "logical_or", "logical_xor", "matmul",
    "maximum", "minimum", "mod", "modf", "multiply", "negative", "nextafter", "not_equal",
    "positive", "power", "rad2deg", "radians", "reciprocal", "remainder", "right_shift", "rint",
    "sign", "signbit", "sin", "sinc", "sinh", "spacing", "sqrt", "square", "subtract", "tan",
    "tanh", "true_divide", "trunc", "around", "clip", "nan_to_num", "real", "imag", "angle",
    "real_if_close", "unwrap",
    // reductions and statistics
    "prod", "product", "cumsum", "cumprod", "cumproduct", "mean", "median", "average", "std", "var",
    "nanmean", "nanmedian", "nanstd", "nanvar", "nansum", "nanprod", "nancumsum", "nancumprod",
    "nanmin", "nanmax", "nanargmin", "nanargmax", "amin", "amax", "ptp", "percentile",
    "nanpercentile", "quantile", "nanquantile", "histogram", "histogram2d", "histogramdd",
    "histogram_bin_edges", "bincount", "digitize", "corrcoef", "cov", "correlate", "convolve",
    "diff", "ediff1d", "gradient", "trapz", "interp", "count_nonzero", "alltrue", "sometrue",
    "isclose", "allclose", "array_equal", "array_equiv", "isreal", "iscomplex", "isrealobj",
    "iscomplexobj", "isscalar", "isneginf", "isposinf",
    // linear algebra on arrays
    "cross", "dot", "vdot", "inner", "outer", "tensordot", "kron", "trace", "diagonal", "diag",
    "diagflat", "tri", "tril", "triu", "vander",
    // creation from numbers and ranges
    "arange", "linspace", "logspace", "geomspace", "zeros", "ones", "full", "zeros_like",
    "ones_like", "full_like", "identity", "eye", "array", "asarray", "ascontiguousarray",
    "asfarray", "copy", "meshgrid", "fromiter", "indices",
    // shape, joining and splitting
    "tile", "repeat", "concatenate", "stack", "vstack", "hstack", "dstack", "column_stack",
    "row_stack", "append", "insert", "delete", "reshape", "ravel", "transpose", "swapaxes",
    "moveaxis", "rollaxis", "flip", "fliplr", "flipud", "roll", "rot90", "squeeze", "expand_dims",
    "atleast_1d", "atleast_2d", "atleast_3d", "broadcast_to", "broadcast_arrays", "pad", "resize",
    "split", "array_split", "hsplit", "vsplit", "dsplit", "trim_zeros", "shape", "ndim", "size",
    // selection, sorting and searching, sets
    "take", "take_along_axis", "choose", "compress", "extract", "select", "where", "sort",
    "argsort", "lexsort", "msort", "sort_complex", "partition", "argpartition", "argmax", "argmin",
    "argwhere", "nonzero", "flatnonzero", "searchsorted", "isin", "in1d", "intersect1d", "union1d",
    "setdiff1d", "setxor1d", "unique",
    // polynomials and windows
    "polyfit", "polyval", "poly", "roots", "polyadd", "polysub", "polymul", "polydiv", "polyder",
    "polyint", "kaiser", "hamming", "hanning", "bartlett", "blackman",
    // dates and time spans
    "busday_count", "busday_offset", "is_busday"};

// Scalar types of numbers, dates and time spans, offered as they are so
// that they also name data types (zeros(3, dtype=int32)); whatever they are
// called with, they make values of their own kind.
const char* const allowedTypes[] = {
    "float16", "float32",     "float64",    "double",    "single",    "longdouble", "half",
    "int8",    "int16",       "int32",      "int64",     "uint8",     "uint16",     "uint32",
    "uint64",  "intc",        "intp",       "uint",      "complex64", "complex128", "cdouble",
    "csingle", "clongdouble", "longlong",   "ulonglong", "short",     "ushort",     "byte",
    "ubyte",   "datetime64",  "timedelta64"};

// Keywords that place an array over memory of the caller's choosing, or hand
// the call to another object's implementation.
const char* const refusedKeywords[] = {"buffer", "buf", "strides", "offset", "like"};

// Internal modules that the array library's compiled code imports while it
// runs (its exception types, method helpers, printing): the only imports
// served to it from inside an untrusted expression.
const char* const libraryInternalModules[] = {
    "numpy.core._exceptions", "numpy.core._internal",     "numpy.core._methods",
    "numpy.core._dtype",      "numpy.core._ufunc_config", "numpy.core.arrayprint",
    "numpy.core.numeric",     "numpy.core.multiarray",    "numpy.core.umath"};

// Data type kinds of numbers, booleans, dates and time spans.
bool allowedKind(char kind) {
    return std::strchr("biufcmM", kind) != nullptr && kind != '\0';
}

QString kindDescription(char kind) {
    switch (kind) {
    case 'O':
        return tr("an array of Python objects");
    case 'U':
        return tr("an array of text");
    case 'S':
        return tr("an array of bytes");
    case 'V':
        return tr("an array of raw or structured records");
    default:
        return tr("an array of a type that is not numeric");
    }
}

[[noreturn]] void refuse(const std::string& fname, const QString& what) {
    throw py::type_error(tr("%1() refused %2: expressions of untrusted documents compute only on "
                            "numbers, booleans and dates")
                             .arg(QString::fromStdString(fname), what)
                             .toStdString());
}

// Everything the wrappers need, built once in the full interpreter and kept
// for the life of the process (never released: the interpreter outlives it).
struct Tables {
    py::dict functions; // name to wrapper, or to a numeric scalar type
    py::dict constants; // floating-point constants
    py::object sysModules;
    py::object dtypeOf;  // numpy.dtype
    py::object importer; // the restricted built-ins' __import__
    PyTypeObject* generic = nullptr;
    std::vector<PyObject*> numericTypes; // numpy.number, bool_, datetime64, timedelta64
    std::unordered_set<std::string> keywords{std::begin(refusedKeywords),
                                             std::end(refusedKeywords)};
    std::unordered_set<std::string> internals{std::begin(libraryInternalModules),
                                              std::end(libraryInternalModules)};

    Tables();
    char kindOfScalar(PyObject* obj) const;
    bool isNumericType(PyObject* type) const;
    void checkArgument(py::handle value, const std::string& fname) const;
    void checkKeyword(const std::string& key, py::handle value, const std::string& fname) const;
    void checkResult(py::handle value, const std::string& fname) const;
    py::object wrap(py::object fn, const std::string& name) const;
};

Tables& tables();
py::object libraryImport(py::args args, py::kwargs kwargs);

char Tables::kindOfScalar(PyObject* obj) const {
    PyObject* descr = py::detail::npy_api::get().PyArray_DescrFromScalar_(obj);
    if (!descr) throw py::error_already_set();
    const char kind = py::detail::array_descriptor_proxy(descr)->kind;
    Py_DECREF(descr);
    return kind;
}

bool Tables::isNumericType(PyObject* type) const {
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    if (t == &PyLong_Type || t == &PyFloat_Type || t == &PyComplex_Type || t == &PyBool_Type)
        return true;
    return std::any_of(numericTypes.begin(), numericTypes.end(), [t](PyObject* base) {
        return PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(base));
    });
}

// An argument: arrays, array scalars, data types and types must be of an
// allowed kind, also inside lists and tuples. Anything else is left to the
// library, whose result is checked in turn.
void Tables::checkArgument(py::handle value, const std::string& fname) const {
    const auto& api = py::detail::npy_api::get();
    // lists and tuples are walked without recursion, each once: their depth
    // is the caller's choice, and a list may hold itself
    std::vector<PyObject*> stack{value.ptr()};
    std::unordered_set<PyObject*> seen;
    while (!stack.empty()) {
        PyObject* obj = stack.back();
        stack.pop_back();
        if (PyFloat_CheckExact(obj) || PyLong_CheckExact(obj)) continue;
        if (api.PyArray_Check_(obj)) {
            const char kind =
                py::detail::array_descriptor_proxy(py::detail::array_proxy(obj)->descr)->kind;
            if (!allowedKind(kind)) refuse(fname, kindDescription(kind));
        } else if (PyObject_TypeCheck(obj, generic)) {
            const char kind = kindOfScalar(obj);
            if (!allowedKind(kind)) refuse(fname, kindDescription(kind));
        } else if (api.PyArrayDescr_Check_(obj)) {
            const char kind = py::detail::array_descriptor_proxy(obj)->kind;
            if (!allowedKind(kind))
                refuse(fname, tr("the data type of %1").arg(kindDescription(kind)));
        } else if (PyType_Check(obj)) {
            if (!isNumericType(obj))
                refuse(fname,
                       tr("the type '%1'")
                           .arg(QString::fromUtf8(reinterpret_cast<PyTypeObject*>(obj)->tp_name)));
        } else if ((PyList_Check(obj) || PyTuple_Check(obj)) && seen.insert(obj).second) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
            PyObject** items = PySequence_Fast_ITEMS(obj);
            for (Py_ssize_t i = n; i-- > 0;)
                stack.push_back(items[i]);
        }
    }
}

void Tables::checkKeyword(const std::string& key, py::handle value,
                          const std::string& fname) const {
    if (keywords.count(key)) refuse(fname, tr("the keyword '%1'").arg(QString::fromStdString(key)));
    if (key == "dtype" && !value.is_none()) {
        py::object dt;
        try {
            dt = dtypeOf(value);
        } catch (py::error_already_set&) {
            refuse(fname, tr("a data type it does not know"));
        }
        const char kind = py::detail::array_descriptor_proxy(dt.ptr())->kind;
        if (!allowedKind(kind)) refuse(fname, tr("the data type of %1").arg(kindDescription(kind)));
    }
    checkArgument(value, fname);
}

// A result: plain arrays of an allowed kind whose memory is their own, a
// dataset column's or another array's, numbers, and lists or tuples of them.
void Tables::checkResult(py::handle value, const std::string& fname) const {
    const auto& api = py::detail::npy_api::get();
    std::vector<std::pair<PyObject*, int>> stack{{value.ptr(), 0}};
    while (!stack.empty()) {
        auto [obj, depth] = stack.back();
        stack.pop_back();
        if (PyFloat_CheckExact(obj) || PyLong_CheckExact(obj) || PyBool_Check(obj) ||
            PyComplex_CheckExact(obj) || obj == Py_None)
            continue;
        if (Py_TYPE(obj) == api.PyArray_Type_) {
            const auto* arr = py::detail::array_proxy(obj);
            const char kind = py::detail::array_descriptor_proxy(arr->descr)->kind;
            if (!allowedKind(kind)) refuse(fname, tr("to give %1").arg(kindDescription(kind)));
            PyObject* base = arr->base;
            while (base && Py_TYPE(base) == api.PyArray_Type_)
                base = py::detail::array_proxy(base)->base;
            if (base && !PyCapsule_CheckExact(base))
                refuse(fname, tr("to give an array over memory that belongs to no array"));
        } else if (PyObject_TypeCheck(obj, generic)) {
            const char kind = kindOfScalar(obj);
            if (!allowedKind(kind)) refuse(fname, tr("to give %1").arg(kindDescription(kind)));
        } else if ((PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) && depth < 4) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
            PyObject** items = PySequence_Fast_ITEMS(obj);
            for (Py_ssize_t i = 0; i < n; ++i)
                stack.emplace_back(items[i], depth + 1);
        } else {
            refuse(
                fname,
                tr("to give an object of type '%1'").arg(QString::fromUtf8(Py_TYPE(obj)->tp_name)));
        }
    }
}

py::object Tables::wrap(py::object fn, const std::string& name) const {
    return py::cpp_function(
        [fn = std::move(fn), name](py::args args, py::kwargs kwargs) -> py::object {
            const Tables& t = tables();
            for (py::handle a : args)
                t.checkArgument(a, name);
            for (auto [key, value] : kwargs)
                t.checkKeyword(py::str(key), value, name);
            PyObject* result = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
            if (!result) throw py::error_already_set();
            auto r = py::reinterpret_steal<py::object>(result);
            t.checkResult(r, name);
            return r;
        },
        py::name(name.c_str()));
}

Tables::Tables() {
    // loads the library's C interface now, with the full built-ins
    py::detail::npy_api::get();
    auto numpy = py::module_::import("numpy");
    sysModules = py::module_::import("sys").attr("modules");
    dtypeOf = numpy.attr("dtype");
    generic = reinterpret_cast<PyTypeObject*>(numpy.attr("generic").ptr());
    for (const char* t : {"number", "bool_", "datetime64", "timedelta64"})
        numericTypes.push_back(numpy.attr(t).ptr());

    importer = py::cpp_function(&libraryImport, py::name("__import__"));

    py::dict npdict = numpy.attr("__dict__");
    for (const char* name : allowedFunctions) {
        if (!npdict.contains(name)) continue; // other library versions
        functions[name] = wrap(npdict[name], name);
    }
    for (const char* name : allowedTypes) {
        if (!npdict.contains(name)) continue;
        py::object type = npdict[name];
        if (!PyType_Check(type.ptr()) || !isNumericType(type.ptr()))
            throw std::logic_error(std::string("not a numeric scalar type: ") + name);
        functions[name] = type;
    }
    py::dict builtinsDict = py::module_::import("builtins").attr("__dict__");
    for (auto [key, value] : npdict) {
        if (!PyFloat_CheckExact(value.ptr())) continue;
        const std::string name = py::str(key);
        if (name.empty() || name.front() == '_' || name.back() == '_' || builtinsDict.contains(key))
            continue;
        constants[key] = value;
    }
}

Tables& tables() {
    // Never destroyed: its objects must not be released after the
    // interpreter has gone at process exit.
    static Tables* t = new Tables();
    return *t;
}

// The "__import__" of the restricted built-ins (see builtins()).
py::object libraryImport(py::args args, py::kwargs kwargs) {
    const Tables& t = tables();
    std::string name;
    if (args.size() > 0 && PyUnicode_Check(args[0].ptr())) name = args[0].cast<std::string>();
    py::object level = args.size() > 4            ? py::object(args[4])
                       : kwargs.contains("level") ? py::object(kwargs["level"])
                                                  : py::object(py::int_(0));
    // The compiled code imports for the side effect and then takes the
    // module from sys.modules, so the module itself is returned whatever
    // the from-list says: the top-level package is never handed out.
    if (t.internals.count(name) && PyLong_Check(level.ptr()) && level.cast<long>() == 0) {
        PyObject* mod = PyDict_GetItemString(t.sysModules.ptr(), name.c_str());
        if (mod) return py::reinterpret_borrow<py::object>(mod);
    }
    throw py::import_error(tr("Importing '%1' is not allowed in expressions of untrusted documents")
                               .arg(QString::fromStdString(name))
                               .toStdString());
}

// The sealed evaluator may have started the interpreter on its own.
void ensureInterpreter() {
    if (!Py_IsInitialized()) PythonRuntime::start();
}

} // namespace

namespace safenumpy {

const QStringList& builtinNames() {
    static const QStringList names = [] {
        QStringList out;
        for (const char* n : allowedBuiltins)
            out << QString::fromLatin1(n);
        return out;
    }();
    return names;
}

QStringList arrayFunctionNames() {
    ensureInterpreter();
    py::gil_scoped_acquire gil;
    QStringList out;
    for (auto item : tables().functions)
        out << QString::fromStdString(py::str(item.first));
    out.sort();
    return out;
}

PyObjectHandle builtins() {
    ensureInterpreter();
    py::gil_scoped_acquire gil;
    auto mod = py::module_::import("builtins");
    py::dict table;
    for (const char* name : allowedBuiltins)
        if (py::hasattr(mod, name)) table[name] = mod.attr(name);
    // A class statement calls __build_class__ and reads __name__ for the
    // class's module; both are looked up in the built-ins.
    table["__build_class__"] = mod.attr("__build_class__");
    table["__name__"] = mod.attr("__name__");
    table["__import__"] = tables().importer;
    return PyObjectHandle::steal(table.release().ptr());
}

PyObjectHandle untrustedNamespace() {
    ensureInterpreter();
    py::gil_scoped_acquire gil;
    const Tables& t = tables();
    py::dict ns;
    PyDict_Update(ns.ptr(), t.constants.ptr());
    PyDict_Update(ns.ptr(), t.functions.ptr());
    const PyObjectHandle table = builtins();
    ns["__builtins__"] = py::reinterpret_borrow<py::object>(table.get());
    return PyObjectHandle::steal(ns.release().ptr());
}

} // namespace safenumpy
