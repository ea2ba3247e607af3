// PyObjectHandle: an object of the embedded interpreter held from code
// that must not include Python.h or pybind11.
#pragma once

#include <memory>

// CPython's object type, forward-declared so that this header needs neither
// Python.h nor pybind11.
struct _object;

// Shared owning reference to an object of the embedded interpreter. Copies
// share the object; the last one releases it, on whatever thread, taking the
// interpreter lock to do so (or leaks it on purpose when the interpreter has
// already been shut down). Using the object itself needs the lock.
class PyObjectHandle {
public:
    PyObjectHandle() = default;
    // Takes over a new reference.
    static PyObjectHandle steal(_object* obj);
    // Adds a reference of its own; takes the lock for it.
    static PyObjectHandle borrow(_object* obj);

    bool isNull() const { return !d_; }
    // Borrowed reference, valid while this handle lives.
    _object* get() const;

private:
    struct Holder;
    std::shared_ptr<Holder> d_;
};
