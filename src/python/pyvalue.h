// Conversion between literal values and objects of the embedded interpreter.
// The interpreter's own types stay out of this header: code outside the
// scripting folder passes PyObject pointers, which need no Python headers.
#pragma once

#include "utils/value.h"

#include <stdexcept>

struct _object;
using PyObject = _object;

// An object with no literal form (a function, a module, an open file ...).
class ValueConversionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A value that contains itself or nests deeper than any document needs.
class ValueNestingError : public ValueConversionError {
public:
    using ValueConversionError::ValueConversionError;
};

namespace PyValue {

// A new reference to the interpreter's form of v. The interpreter must be
// running and the calling thread must hold its lock.
PyObject* toPython(const Value& v);

// The literal value of obj: None, bool, int, float, str, bytes, tuple, list,
// dict, set and frozenset, also subclasses of them; numpy scalars and arrays
// become numbers and (nested) lists. Throws ValueConversionError for
// anything else and for integers outside 64 bits, ValueNestingError for a
// value that contains itself or nests more than 500 deep.
Value fromPython(PyObject* obj);

} // namespace PyValue
