#include "python/pyobjecthandle.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

struct PyObjectHandle::Holder {
    PyObject* obj;
    explicit Holder(PyObject* o) : obj(o) {}
    ~Holder() {
        // After the interpreter has shut down the object is gone with it.
        // The last handle may go on any thread, which need not hold the lock.
        if (!Py_IsInitialized()) return;
        py::gil_scoped_acquire gil;
        Py_XDECREF(obj);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
};

PyObjectHandle PyObjectHandle::steal(_object* obj) {
    PyObjectHandle h;
    if (obj) h.d_ = std::make_shared<Holder>(obj);
    return h;
}

PyObjectHandle PyObjectHandle::borrow(_object* obj) {
    if (obj) {
        py::gil_scoped_acquire gil;
        Py_INCREF(obj);
    }
    return steal(obj);
}

_object* PyObjectHandle::get() const {
    return d_ ? d_->obj : nullptr;
}
