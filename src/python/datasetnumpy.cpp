#include "python/datasetnumpy.h"

#include "datasets/datasetbase.h"
#include "python/pyconvert_p.h"
#include "utils/translate.h"


#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Names the capsules that keep a column's memory alive under a numpy view,
// so that a view handed back can be recognised and unwrapped.
constexpr const char* kColumnCapsule = "orlix.column";

using BufferPtr = std::shared_ptr<Column::Buffer>;

void releaseCapsule(PyObject* capsule) {
    delete static_cast<BufferPtr*>(PyCapsule_GetPointer(capsule, kColumnCapsule));
}

py::array viewOf(const Column& column, const std::vector<std::size_t>& shape, bool writable) {
    std::vector<py::ssize_t> dims(shape.begin(), shape.end());
    py::capsule keeper(new BufferPtr(column.buffer()), kColumnCapsule, &releaseCapsule);
    py::array view(py::dtype::of<double>(), dims, column.data(), keeper);
    // clearing the flag directly is what numpy's setflags does, without a
    // call into the interpreter
    if (!writable)
        py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

// The column a view made here was taken from, when the view covers all of it.
BufferPtr viewedBuffer(const py::array& a) {
    // numpy stops collapsing a chain of views at our capsule, so views of
    // the view (reshaped, say) have the view as their base
    py::object base = a.base();
    while (base && py::isinstance<py::array>(base))
        base = py::reinterpret_borrow<py::array>(base).base();
    if (!base || !PyCapsule_IsValid(base.ptr(), kColumnCapsule))
        return nullptr;
    BufferPtr buf = *static_cast<BufferPtr*>(PyCapsule_GetPointer(base.ptr(), kColumnCapsule));
    if (a.data() != buf->ptr || std::size_t(a.size()) != buf->size)
        return nullptr;
    return buf;
}

// Holds a reference to a Python object for as long as a column uses its
// memory. The last column may go on any thread, which takes the lock to
// release the object; the interpreter may be gone by then (at exit), and
// then there is nothing left to release.
std::shared_ptr<void> keepAlive(py::object obj) {
    return std::shared_ptr<void>(obj.release().ptr(), [](void* p) {
        if (!Py_IsInitialized())
            return;
        py::gil_scoped_acquire gil;
        Py_DECREF(static_cast<PyObject*>(p));
    });
}

constexpr int kAligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
constexpr int kWriteable = py::detail::npy_api::NPY_ARRAY_WRITEABLE_;

} // namespace

namespace datasetnumpy {

PyObject* columnToNumpy(const Column& column, bool writable) {
    py::gil_scoped_acquire gil;
    const Column c = column ? column : Column(std::size_t(0));
    return viewOf(c, {c.size()}, writable).release().ptr();
}

PyObject* arrayToNumpy(const NDArray& array, bool writable) {
    py::gil_scoped_acquire gil;
    if (array.isNull())
        return columnToNumpy(Column(), writable);
    return viewOf(array.values(), array.shape(), writable).release().ptr();
}

NDArray arrayFromNumpy(PyObject* obj, bool callerKeeps) {
    py::gil_scoped_acquire gil;
    const py::handle h(obj);
    py::object arr;
    // The common case, a float64 array in C order, needs no call into numpy.
    if (py::array_t<double, py::array::c_style>::check_(h) &&
        (py::reinterpret_borrow<py::array>(h).flags() & kAligned))
        arr = py::reinterpret_borrow<py::object>(h);
    try {
        if (!arr) {
            py::module_ np = pyconvert::numpyModule();
            arr = np.attr("asarray")(h, "dtype"_a = np.attr("float64"), "order"_a = "C");
        }
        // Columns are plain writable memory: memory that numpy may not write
        // (frombuffer of bytes) or that is not aligned for doubles is copied.
        const auto view = py::reinterpret_borrow<py::array>(arr);
        const int flags = view.flags();
        const bool column = bool(viewedBuffer(view));
        const bool reachable = arr.is(h) || !view.base().is_none();
        if (!(flags & kAligned) || (!(flags & kWriteable) && !column) ||
            (callerKeeps && reachable && !column)) {
            py::module_ np = pyconvert::numpyModule();
            arr = np.attr("array")(arr, "dtype"_a = np.attr("float64"), "order"_a = "C",
                                   "copy"_a = true);
        }
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))
            throw DatasetValueError(
                trctx::Datasets("Could not convert data to numbers"));
        throw;
    }
    py::array a = py::reinterpret_borrow<py::array>(arr);

    std::vector<std::size_t> shape;
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        shape.push_back(std::size_t(a.shape(i)));

    if (BufferPtr buf = viewedBuffer(a))
        return NDArray(Column(std::move(buf)), std::move(shape));
    auto* ptr = static_cast<double*>(a.mutable_data());
    const auto n = std::size_t(a.size());
    return NDArray(Column::adopt(ptr, n, keepAlive(std::move(a))), std::move(shape));
}

Column columnFromNumpy(PyObject* obj) {
    return arrayFromNumpy(obj).values();
}

} // namespace datasetnumpy
