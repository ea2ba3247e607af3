#include "document/safety.h"

#include "python/pythonruntime.h"
#include "python/safenumpy.h"
#include "utils/translate.h"

#include <QSet>

#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const TrContext& trDoc = trctx::Document;

// Array-library names refused in untrusted code. The array library's own
// functions run with the full interpreter behind them, so any that touches
// files, the network, the module system or the library's global state is a
// way out. Found by inspecting the library's top-level namespace; names of
// other library versions are listed too, and anything else whose signature
// takes a file or path is added when the rules are built.
const char* const forbiddenArrayNames[] = {
    // file access and global error state
    "frombuffer",
    "fromfile",
    "getbuffer",
    "getbufsize",
    "load",
    "loads",
    "loadtxt",
    "ndfromtxt",
    "newbuffer",
    "pkgload",
    "recfromcsv",
    "recfromtxt",
    "save",
    "savetxt",
    "savez",
    "savez_compressed",
    "setbufsize",
    "seterr",
    "seterrcall",
    "seterrobj",
    // more file and network access
    "DataSource",
    "fromregex",
    "genfromtxt",
    "mafromtxt",
    "memmap",
    "open_memmap",
    "tofile",
    "dump",
    "dumps",
    // imports modules by name, reads source files or runs the test suite
    "lookfor",
    "info",
    "source",
    "who",
    "test",
    "Tester",
    "show_config",
    "show_runtime",
    "add_newdoc",
    "add_docstring",
    "add_newdoc_ufunc",
    "deprecate_with_doc",
    // change the library for every document in the process
    "set_numeric_ops",
    "set_string_function",
    "set_printoptions",
    "printoptions",
};

// Parameter names that mark a function as reading or writing files.
const char* const fileParameterNames[] = {
    "file", "fname", "filename", "destpath", "fid", "url", "path",
};

// Data attributes: reading them yields numbers, tuples, dtypes or arrays,
// never a callable or anything reaching frames, code or globals.
const char* const allowedAttributeNames[] = {
    "T", "dtype", "imag", "itemsize", "nbytes", "ndim", "real", "shape", "size",
};

// Attribute prefixes of interpreter internals (functions, methods,
// tracebacks, generators, coroutines, frames, code objects).
const char* const specialAttributePrefixes[] = {"__", "func_", "im_", "tb_"};
const char* const internalAttributePrefixes[] = {"__",  "func_", "im_", "tb_", "gi_",
                                                 "cr_", "ag_",   "f_",  "co_"};

bool startsWithAny(const std::string& s, const char* const* begin, const char* const* end) {
    return std::any_of(begin, end, [&s](const char* p) { return s.rfind(p, 0) == 0; });
}

bool isIdentChar(unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c >= 0x80;
}

bool isIdentStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// First word in text that looks like a special name ("__" then a letter, not
// inside a longer word), or empty. Such strings are what getattr, keyword
// expansion and format fields would need to name internals.
std::string findSpecialToken(const std::string& text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i + 2 < n; ++i) {
        if (text[i] != '_' || text[i + 1] != '_' || !isIdentStart(text[i + 2])) continue;
        if (i > 0 && isIdentChar(text[i - 1])) continue;
        std::size_t j = i + 2;
        while (j < n && isIdentChar(text[j]))
            ++j;
        return text.substr(i, j - i);
    }
    return {};
}

QString quoted(const char* fmt, const std::string& name) {
    return trDoc(fmt).arg(QString::fromStdString(name));
}

[[noreturn]] void refuse(const QString& msg) {
    throw SafeEvalException(msg);
}

// Everything the check needs from the interpreter, built once. The objects
// are kept for the life of the process (the interpreter is stopped only at
// exit), so they are never released.
struct Rules {
    std::unordered_set<std::string> forbidden;
    std::unordered_set<std::string> attributes;

    py::object parse, compile, formatterParser, fieldNameSplit;
    py::object strValue, strId, strFunc, strAttr, strName, strArg, strNames, strDecorators, strRest,
        strKwdAttrs;
    PyTypeObject* astBase = nullptr;
    PyTypeObject *tName, *tCall, *tAttribute, *tConstant, *tGlobal, *tNonlocal, *tImport,
        *tImportFrom, *tFunctionDef, *tAsyncFunctionDef, *tClassDef, *tArg, *tKeyword,
        *tExceptHandler, *tMatchAs, *tMatchStar, *tMatchMapping, *tMatchClass;

    // child fields of each node type, without the context markers
    std::unordered_map<PyTypeObject*, std::vector<py::object>> fields;

    Rules();
    const std::vector<py::object>& fieldsOf(PyTypeObject* type);

    void checkName(const std::string& name) const;
    void checkBinding(py::handle name) const;
    void checkCalled(py::handle func) const;
    QString calledDescription(py::handle func) const;
    void checkAttribute(const std::string& attr) const;
    void checkString(py::handle value) const;
    void checkFormatFields(py::handle text, int depth) const;
    void checkTree(py::handle tree);
};

PyTypeObject* astType(const py::module_& ast, const char* name) {
    py::object t = ast.attr(name);
    return reinterpret_cast<PyTypeObject*>(t.release().ptr());
}

Rules::Rules() {
    auto builtins = py::module_::import("builtins");
    auto ast = py::module_::import("ast");
    auto stringmod = py::module_::import("_string");

    parse = ast.attr("parse");
    compile = builtins.attr("compile");
    formatterParser = stringmod.attr("formatter_parser");
    fieldNameSplit = stringmod.attr("formatter_field_name_split");
    strValue = py::str("value");
    strId = py::str("id");
    strFunc = py::str("func");
    strAttr = py::str("attr");
    strName = py::str("name");
    strArg = py::str("arg");
    strNames = py::str("names");
    strDecorators = py::str("decorator_list");
    strRest = py::str("rest");
    strKwdAttrs = py::str("kwd_attrs");

    astBase = astType(ast, "AST");
    tName = astType(ast, "Name");
    tCall = astType(ast, "Call");
    tAttribute = astType(ast, "Attribute");
    tConstant = astType(ast, "Constant");
    tGlobal = astType(ast, "Global");
    tNonlocal = astType(ast, "Nonlocal");
    tImport = astType(ast, "Import");
    tImportFrom = astType(ast, "ImportFrom");
    tFunctionDef = astType(ast, "FunctionDef");
    tAsyncFunctionDef = astType(ast, "AsyncFunctionDef");
    tClassDef = astType(ast, "ClassDef");
    tArg = astType(ast, "arg");
    tKeyword = astType(ast, "keyword");
    tExceptHandler = astType(ast, "ExceptHandler");
    tMatchAs = astType(ast, "MatchAs");
    tMatchStar = astType(ast, "MatchStar");
    tMatchMapping = astType(ast, "MatchMapping");
    tMatchClass = astType(ast, "MatchClass");

    std::unordered_set<std::string> allowed;
    for (const QString& n : safenumpy::builtinNames())
        allowed.insert(n.toStdString());
    for (py::handle name : builtins.attr("__dict__")) {
        auto s = name.cast<std::string>();
        if (!allowed.count(s)) forbidden.insert(s);
    }
    forbidden.insert(std::begin(forbiddenArrayNames), std::end(forbiddenArrayNames));
    attributes.insert(std::begin(allowedAttributeNames), std::end(allowedAttributeNames));

    // Whatever else the installed array library offers that takes a file.
    try {
        auto numpy = py::module_::import("numpy");
        auto signature = py::module_::import("inspect").attr("signature");
        std::unordered_set<std::string> fileparams(std::begin(fileParameterNames),
                                                   std::end(fileParameterNames));
        // The module's own dict, not dir(): looking up some names through
        // the module would import whole sub-packages (the test runner).
        py::dict members = numpy.attr("__dict__").attr("copy")();
        for (auto [nameobj, value] : members) {
            if (!PyUnicode_Check(nameobj.ptr())) continue;
            auto name = nameobj.cast<std::string>();
            if (name.empty() || name.front() == '_' || name.back() == '_' ||
                !PyCallable_Check(value.ptr()))
                continue;
            try {
                // kept in a variable: an accessor on a temporary dangles
                py::object params =
                    signature(py::reinterpret_borrow<py::object>(value)).attr("parameters");
                for (py::handle param : params)
                    if (fileparams.count(param.cast<std::string>())) forbidden.insert(name);
            } catch (const py::error_already_set&) {
                // functions of the compiled core have no signature; those
                // that touch files are listed by hand
            }
        }
    } catch (const py::error_already_set&) {
        // no array library: nothing of it can be reached either
    }
}

const std::vector<py::object>& Rules::fieldsOf(PyTypeObject* type) {
    auto it = fields.find(type);
    if (it != fields.end()) return it->second;
    std::vector<py::object> names;
    py::object f =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)).attr("_fields");
    for (py::handle name : f)
        if (name.cast<std::string>() != "ctx")
            names.push_back(py::reinterpret_borrow<py::object>(name));
    return fields.emplace(type, std::move(names)).first->second;
}

void Rules::checkName(const std::string& name) const {
    if (name.rfind("__", 0) == 0 || forbidden.count(name))
        refuse(quoted("Access to special names not allowed: \"%1\"", name));
}

// A name bound by a definition, argument, exception handler or pattern:
// special names arrive there as plain strings, not name nodes.
void Rules::checkBinding(py::handle name) const {
    if (!name.is_none()) checkName(name.cast<std::string>());
}

// Anything called implicitly or explicitly must be a plain, harmless name.
// What a call that names no function calls, in words: expressions are
// rewritten before they are checked (dataset names become lookups), so the
// text of the node would not be what the user wrote.
QString Rules::calledDescription(py::handle func) const {
    std::string kind = Py_TYPE(func.ptr())->tp_name;
    kind = kind.substr(kind.rfind('.') + 1);
    if (kind == "Subscript") return trDoc("an item of a list, tuple or dictionary");
    if (kind == "Call") return trDoc("the result of another call");
    if (kind == "Lambda") return trDoc("a lambda expression");
    if (kind == "NamedExpr") return trDoc("an assignment expression");
    return trDoc("the value of an expression");
}

void Rules::checkCalled(py::handle func) const {
    if (Py_TYPE(func.ptr()) == tAttribute) {
        // the established reason first, then what was refused in words
        const auto method = func.attr(strAttr).cast<std::string>();
        refuse(quoted("Function has no identifier: calling the method \"%1\" is not allowed, "
                      "only functions by name, as in %1(a) rather than a.%1()",
                      method));
    }
    if (Py_TYPE(func.ptr()) != tName)
        refuse(trDoc("Function has no identifier: only functions named directly may be called, "
                     "not %1")
                   .arg(calledDescription(func)));
    auto name = func.attr(strId).cast<std::string>();
    if (name.rfind("__", 0) == 0 || forbidden.count(name))
        refuse(quoted("Access to special functions not allowed: \"%1\"", name));
}

void Rules::checkAttribute(const std::string& attr) const {
    if (startsWithAny(attr, std::begin(specialAttributePrefixes),
                      std::end(specialAttributePrefixes)))
        refuse(quoted("Access to special attributes not allowed: \"%1\"", attr));
    // Any other attribute may be a bound method, which a plain name can then
    // call (through a comprehension, default argument, walrus or decorator).
    if (!attributes.count(attr)) refuse(quoted("Access to attribute not allowed: \"%1\"", attr));
}

void Rules::checkString(py::handle value) const {
    if (!PyUnicode_Check(value.ptr())) return;
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &len);
    if (!utf8) {
        // lone surrogates: not valid as a name anywhere
        PyErr_Clear();
        return;
    }
    const std::string text(utf8, std::size_t(len));
    const std::string token = findSpecialToken(text);
    if (!token.empty()) refuse(quoted("Access to special names not allowed: \"%1\"", token));
    if (text.find('{') != std::string::npos && text.find('.') != std::string::npos)
        checkFormatFields(value, 0);
}

// A format string reads attributes when str.format runs it: "{0.gi_frame}".
void Rules::checkFormatFields(py::handle text, int depth) const {
    if (depth > 2) return; // str.format itself refuses deeper nesting
    try {
        for (py::handle item : formatterParser(text)) {
            auto tup = py::reinterpret_borrow<py::tuple>(item);
            if (!tup[1].is_none()) {
                py::tuple split = fieldNameSplit(tup[1]);
                for (py::handle part : split[1]) {
                    auto p = py::reinterpret_borrow<py::tuple>(part);
                    if (!p[0].cast<bool>() || !PyUnicode_Check(p[1].ptr())) continue;
                    auto attr = p[1].cast<std::string>();
                    if (startsWithAny(attr, std::begin(internalAttributePrefixes),
                                      std::end(internalAttributePrefixes)))
                        refuse(quoted("Access to special attributes not allowed: \"%1\"", attr));
                }
            }
            if (!tup[2].is_none()) checkFormatFields(tup[2], depth + 1);
        }
    } catch (const py::error_already_set&) {
        // not a valid format string: str.format would refuse it as well
    }
}

void Rules::checkTree(py::handle tree) {
    // Depth first, parents before children, without recursion: a deep tree
    // must not overflow the C++ stack. Handles are borrowed: the tree keeps
    // every node alive.
    std::vector<PyObject*> stack{tree.ptr()};
    while (!stack.empty()) {
        py::handle node(stack.back());
        stack.pop_back();
        PyTypeObject* type = Py_TYPE(node.ptr());

        if (type == tConstant) {
            checkString(node.attr(strValue));
            continue;
        }
        if (type == tName) {
            checkName(node.attr(strId).cast<std::string>());
            continue;
        }
        if (type == tCall) {
            checkCalled(node.attr(strFunc));
        } else if (type == tAttribute) {
            checkAttribute(node.attr(strAttr).cast<std::string>());
        } else if (type == tGlobal) {
            refuse(trDoc("Global declaration not safe"));
        } else if (type == tImport) {
            refuse(trDoc("Import statement not safe"));
        } else if (type == tImportFrom) {
            refuse(trDoc("From-import statement not safe"));
        } else if (type == tFunctionDef || type == tAsyncFunctionDef || type == tClassDef) {
            checkBinding(node.attr(strName));
            // A decorator is called without a call node, so it must be what a
            // call may name: a decorator factory's result is refused like any
            // call of a call.
            for (py::handle dec : node.attr(strDecorators))
                checkCalled(dec);
        } else if (type == tArg) {
            checkBinding(node.attr(strArg));
        } else if (type == tKeyword) {
            py::object arg = node.attr(strArg);
            if (!arg.is_none() && arg.cast<std::string>().rfind("__", 0) == 0)
                refuse(
                    quoted("Access to special names not allowed: \"%1\"", arg.cast<std::string>()));
        } else if (type == tExceptHandler || type == tMatchAs || type == tMatchStar) {
            checkBinding(node.attr(strName));
        } else if (type == tMatchMapping) {
            checkBinding(node.attr(strRest));
        } else if (type == tMatchClass) {
            // class patterns read these attributes of the subject
            for (py::handle attr : node.attr(strKwdAttrs))
                checkAttribute(attr.cast<std::string>());
        } else if (type == tNonlocal) {
            for (py::handle name : node.attr(strNames))
                checkName(name.cast<std::string>());
        }

        const auto& names = fieldsOf(type);
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            py::object value = node.attr(*it);
            if (PyList_Check(value.ptr())) {
                for (Py_ssize_t i = PyList_GET_SIZE(value.ptr()); i-- > 0;) {
                    PyObject* child = PyList_GET_ITEM(value.ptr(), i);
                    if (PyType_IsSubtype(Py_TYPE(child), astBase)) stack.push_back(child);
                }
            } else if (PyType_IsSubtype(Py_TYPE(value.ptr()), astBase)) {
                stack.push_back(value.ptr());
            }
        }
    }
}

Rules& rules() {
    // Never destroyed: its objects must not be released after the
    // interpreter has gone at process exit.
    static Rules* r = new Rules();
    return *r;
}

Rules& startedRules() {
    PythonRuntime::start();
    // the first call builds the rules in the interpreter
    py::gil_scoped_acquire gil;
    return rules();
}

QString pythonErrorText(const py::error_already_set& e) {
    try {
        return QString::fromStdString(py::str(e.value()).cast<std::string>());
    } catch (...) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

SafeEvalException::SafeEvalException(const QString& msg) : std::runtime_error(msg.toStdString()) {}

CodeParseError::CodeParseError(const QString& msg) : std::invalid_argument(msg.toStdString()) {}

CompiledCode compileChecked(const QString& code, CompileMode mode, const QString& filename,
                            bool ignoresecurity) {
    Rules& r = startedRules();
    py::gil_scoped_acquire gil;
    const char* modename = mode == CompileMode::Eval ? "eval" : "exec";
    const py::str pyfilename(filename.toStdString());

    py::object tree;
    try {
        tree = r.parse(py::str(code.toStdString()), pyfilename, modename);
    } catch (const py::error_already_set& e) {
        throw CodeParseError(trDoc("Unable to parse file: %1").arg(pythonErrorText(e)));
    }

    if (!ignoresecurity) r.checkTree(tree);

    try {
        py::object compiled = r.compile(tree, pyfilename, modename, 0, true);
        return CompiledCode(PyObjectHandle::steal(compiled.release().ptr()), mode);
    } catch (const py::error_already_set& e) {
        // errors found only by the compiler, such as return outside a function
        throw CodeParseError(trDoc("Unable to parse file: %1").arg(pythonErrorText(e)));
    }
}

PyObjectHandle safeBuiltins() {
    return safenumpy::builtins();
}

bool isForbiddenName(const QString& name) {
    return startedRules().forbidden.count(name.toStdString()) > 0;
}

QStringList forbiddenNames() {
    QStringList out;
    for (const auto& n : startedRules().forbidden)
        out << QString::fromStdString(n);
    out.sort();
    return out;
}

QStringList allowedAttributes() {
    QStringList out;
    for (const char* a : allowedAttributeNames)
        out << QString::fromLatin1(a);
    return out;
}
