// The safety check that every expression and script from an untrusted
// document passes before it is compiled, and the restricted built-ins that
// untrusted code runs with, so that whatever the check misses still cannot
// open files, import modules or evaluate text.
//
// Python objects are held opaquely here; code that runs them includes
// pybind11 itself and unwraps them through pyObject()/get().
#pragma once

#include "python/pyobjecthandle.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

// CPython's object type, forward-declared so that this header needs neither
// Python.h nor pybind11.
struct _object;

// Code refused by the safety check; the text is the user-facing reason.
class SafeEvalException : public std::runtime_error {
public:
    explicit SafeEvalException(const QString& msg);
    QString message() const { return QString::fromUtf8(what()); }
};

// Code that does not parse or compile ("Unable to parse file: ...").
class CodeParseError : public std::invalid_argument {
public:
    explicit CodeParseError(const QString& msg);
    QString message() const { return QString::fromUtf8(what()); }
};


enum class CompileMode {
    Eval, // one expression
    Exec, // a module: statements, definitions
};

// A compiled code object of the embedded language.
class CompiledCode {
public:
    CompiledCode() = default;
    CompiledCode(PyObjectHandle code, CompileMode mode) : code_(std::move(code)), mode_(mode) {}

    bool isNull() const { return code_.isNull(); }
    CompileMode mode() const { return mode_; }
    // Borrowed reference to the code object, for eval()/exec().
    _object* pyObject() const { return code_.get(); }

private:
    PyObjectHandle code_;
    CompileMode mode_ = CompileMode::Eval;
};

// Parses code, refuses unsafe constructs unless ignoresecurity (trusted
// documents and unsafe mode keep the full language) and compiles it under
// filename, the name shown in tracebacks. Throws SafeEvalException when
// refused and CodeParseError when the code does not parse or compile.
// Starts the interpreter if needed.
CompiledCode compileChecked(const QString& code, CompileMode mode,
                            const QString& filename = QStringLiteral("<string>"),
                            bool ignoresecurity = false);

// A fresh dict holding only the allowed built-ins (plus what a class
// statement needs), to be stored as "__builtins__" in the globals of every
// namespace that runs untrusted code, before any code runs in it: functions
// keep the built-ins of the globals they were defined in. open, eval, exec,
// compile, getattr, globals, vars, type and id are absent, and __import__
// serves only the array library's own loaded internals, so a name the check
// missed fails with NameError instead of reaching them. The table itself is
// safenumpy::builtins().
PyObjectHandle safeBuiltins();

// Names refused as names and as called functions in untrusted code: every
// built-in outside the allowed list, and every function of the array library
// that reads or writes files, reaches the network, imports modules or
// changes the library's global state. A namespace built for untrusted code
// should leave these out, so that they are unreachable even by a way the
// check did not foresee.
bool isForbiddenName(const QString& name);
QStringList forbiddenNames();

// Attributes that untrusted code may read or assign: plain data of arrays
// and numbers, never a method or anything leading to frames, code, modules
// or globals.
QStringList allowedAttributes();
