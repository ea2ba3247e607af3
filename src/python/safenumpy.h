// What expressions of untrusted documents may call at run time: an
// allowlist of the array library's functions that compute on numbers, and
// the built-ins that go with them.
//
// A check of names at compile time cannot see what a function does with its
// arguments: the library's constructors build arrays over any buffer or
// over the pointers of an object array, and such a view writes to memory by
// address. So every function offered here is wrapped: before the call each
// array argument (also inside lists, tuples and keywords) must hold numbers,
// booleans, dates or time spans, keywords that place an array over other
// memory (buffer, strides, offset...) and data types of other kinds are
// refused, and after the call the result must again be such an array (a
// plain array that owns its memory or views another array or a dataset
// column), a number of those kinds or a list or tuple of them. The checks
// look at types, never at elements, so the library keeps its speed.
//
// This layer knows nothing of documents: the sealed evaluator process calls
// the same functions to build its namespace.
#pragma once

#include "python/pyobjecthandle.h"

#include <QStringList>

namespace safenumpy {

// A new dict for expressions of an untrusted document: every allowed
// function (wrapped), numeric scalar type and floating-point constant of the
// array library, and
// "__builtins__" set to a table of the allowed built-ins (builtins()). The
// wrapped functions are built once per process; each call returns a fresh
// dict, so a document may add its own names without touching another's.
// Starts the interpreter (PythonRuntime) unless one runs already; takes the
// interpreter lock itself.
PyObjectHandle untrustedNamespace();

// A new dict of the allowed built-ins, for "__builtins__" of any namespace
// that runs untrusted code: functions keep the built-ins of the globals they
// were defined in. Besides builtinNames() it holds what a class statement
// needs and an "__import__" that only hands the array library's own
// internal modules, already loaded, back to the library's compiled code
// (which fetches its error types and helpers that way while an expression
// runs; without it their errors turned into failed imports); every other
// import fails, and the package itself is never returned.
PyObjectHandle builtins();

// Names of the built-ins untrusted code may use. "id" is not among them: an
// address is the first step of any attack through memory.
const QStringList& builtinNames();

// Names of the array library's functions offered (wrapped) to untrusted
// code, and of its numeric scalar types (offered as they are), sorted.
QStringList arrayFunctionNames();

} // namespace safenumpy
