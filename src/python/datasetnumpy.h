// Dataset storage and numpy arrays, without copying where it can be helped.
// A column handed to numpy becomes an array over the column's own memory
// that keeps the column alive; an array handed back becomes a column that
// keeps the array alive (a float64 contiguous array is adopted as it is,
// anything else is converted once).
//
// Objects are passed as PyObject pointers so that this header stays free of
// pybind11; every function needs the interpreter started, runs on the main
// thread and takes the interpreter lock itself (the caller needs it to use
// the objects). Columns made here may be released on any thread. Errors come
// back as pybind11's error_already_set for Python errors and
// DatasetValueError for data that are not numbers.
#pragma once

#include "datasets/column.h"

struct _object;
typedef struct _object PyObject;

namespace datasetnumpy {

// A new reference to a one-dimensional float64 array viewing the column.
// A read-only view refuses writes; a writable one writes into the column.
PyObject* columnToNumpy(const Column& column, bool writable = false);
// The same for an array of any shape (row-major).
PyObject* arrayToNumpy(const NDArray& array, bool writable = false);

// The values of a numpy array or of anything numpy can make into a float64
// array (lists, numbers, integer arrays). `obj` is borrowed. An array made
// by columnToNumpy/arrayToNumpy over a whole column gives that column back.
// With `callerKeeps`, memory that the caller can still reach (the array
// itself, or a view of another) is copied, so that changing it afterwards
// cannot change the values behind the owner's back; only memory made by
// the conversion is adopted.
NDArray arrayFromNumpy(PyObject* obj, bool callerKeeps = false);
// As arrayFromNumpy, flattened to one dimension.
Column columnFromNumpy(PyObject* obj);

} // namespace datasetnumpy
