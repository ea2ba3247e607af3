// Dataset columns and numpy arrays: views share memory with the column and
// keep it alive; arrays handed back are adopted or converted once.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "python/datasetnumpy.h"
#include "python/pythonruntime.h"

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <gtest/gtest.h>

#include <optional>

namespace py = pybind11;

namespace {

// Starts the interpreter and holds the GIL for the whole test body. Expressions run in a namespace
// dict that has numpy bound as np. TearDown drops the namespace before releasing the GIL, because
// dropping a Python reference needs the GIL.
class DatasetNumpy : public ::testing::Test {
protected:
    void SetUp() override {
        PythonRuntime::start();
        // The optional defers taking the GIL until the runtime has started.
        gil.emplace();
        ns = py::dict();
        ns["np"] = py::module_::import("numpy");
    }
    void TearDown() override {
        // The dict is released while the GIL is still held.
        ns = py::object();
        gil.reset();
    }

    py::object eval(const char* expr) { return py::eval(expr, ns); }
    void exec(const char* code) { py::exec(code, ns); }

    // columnToNumpy returns a new reference. reinterpret_steal takes it over, so no extra
    // reference is left behind.
    static py::array view(const Column& c, bool writable = false) {
        return py::reinterpret_steal<py::array>(datasetnumpy::columnToNumpy(c, writable));
    }

    // the test bodies work on Python objects throughout
    std::optional<py::gil_scoped_acquire> gil;
    // a dict made in SetUp: the fixture is built before the interpreter runs
    py::object ns;
};

// The view's data pointer equals the column's. Once the dataset is gone, the view alone keeps the
// buffer alive, and deleting the view frees it.
TEST_F(DatasetNumpy, ViewSharesMemoryAndOutlivesTheDataset) {
    auto ds = std::make_shared<Dataset>(NDArray{1, 2, 3}, NDArray{0.5, 0.5, 0.5});
    // The weak pointer observes the buffer's lifetime without keeping it alive.
    const std::weak_ptr<Column::Buffer> storage = ds->data().buffer();
    const double* address = ds->data().data();

    ns["v"] = view(ds->data());
    EXPECT_EQ(eval("v.ctypes.data").cast<std::uintptr_t>(),
              reinterpret_cast<std::uintptr_t>(address));
    EXPECT_EQ(eval("v.dtype.name").cast<std::string>(), "float64");

    ds.reset();
    ASSERT_FALSE(storage.expired()); // the view holds the column
    EXPECT_EQ(eval("v.tolist()").cast<std::vector<double>>(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(eval("float(v.sum())").cast<double>(), 6.0);

    exec("del v");
    // The view was the last owner, so the buffer is gone once Python drops it.
    EXPECT_TRUE(storage.expired());
}

TEST_F(DatasetNumpy, ReadOnlyAndWritableViews) {
    Column c{1, 2, 3};
    ns["ro"] = view(c, false);
    // numpy refuses to write into a read-only array, and the Python error reaches C++ as
    // error_already_set.
    EXPECT_THROW(exec("ro[0] = 5"), py::error_already_set);
    EXPECT_EQ(c[0], 1.0);

    ns["rw"] = view(c, true);
    // The writes go straight into the column: {1, 2, 3} becomes {1, 20, 3} and then, doubled, {2,
    // 40, 6}.
    exec("rw[1] = 20; rw *= 2");
    EXPECT_EQ(c.toVector(), (std::vector<double>{2, 40, 6}));
    // the read-only view sees the same memory
    EXPECT_EQ(eval("ro.tolist()").cast<std::vector<double>>(), (std::vector<double>{2, 40, 6}));
}

TEST_F(DatasetNumpy, GridViewHasItsShape) {
    const Dataset2D grid(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}));
    // arrayToNumpy returns a new reference that the py::array takes over.
    const py::array a = py::reinterpret_steal<py::array>(datasetnumpy::arrayToNumpy(grid.data()));
    ASSERT_EQ(a.ndim(), 2);
    EXPECT_EQ(a.shape(0), 2);
    EXPECT_EQ(a.shape(1), 3);
    EXPECT_EQ(a.data(), grid.data().data());
    ns["g"] = a;
    // Index [1, 0] is row 1, column 0 of the 2x3 grid, which holds 4.
    EXPECT_EQ(eval("float(g[1, 0])").cast<double>(), 4.0);
    EXPECT_EQ(eval("g.flags.c_contiguous").cast<bool>(), true);
}

TEST_F(DatasetNumpy, EditingLeavesViewsOfOldValuesAlone) {
    Dataset ds({1, 2, 3, 4});
    ns["v"] = view(ds.data());
    // The column gets new values after the deletion, while the earlier view still shows all four
    // old ones.
    const RowData removed = ds.deleteRows(0, 2);
    EXPECT_EQ(ds.data().toVector(), (std::vector<double>{3, 4}));
    EXPECT_EQ(eval("v.tolist()").cast<std::vector<double>>(), (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(DatasetNumpy, ContiguousFloatArraysAreAdoptedWithoutCopy) {
    // linspace gives a contiguous float64 array, the kind the column takes over without a copy.
    exec("a = np.linspace(0, 1, 5)");
    const py::object a = ns["a"];
    const auto address = eval("a.ctypes.data").cast<std::uintptr_t>();
    const auto refs = eval("__import__('sys').getrefcount(a)").cast<long>();

    Column c = datasetnumpy::columnFromNumpy(a.ptr());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.data()), address);
    // A higher reference count shows that the column holds the array.
    EXPECT_GT(eval("__import__('sys').getrefcount(a)").cast<long>(), refs);

    exec("del a");
    // After the Python name is deleted, the column's reference still keeps the values alive.
    EXPECT_EQ(c.toVector(), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    // a dataset made from it keeps the same memory
    const Dataset ds(c);
    // Building a dataset from the column shares its buffer rather than copying it.
    EXPECT_TRUE(ds.data().sameBuffer(c));
}

TEST_F(DatasetNumpy, ColumnAdoptionReleasesTheArray) {
    exec("a = np.arange(3.0)");
    const auto refs = eval("__import__('sys').getrefcount(a)").cast<long>();
    {
        // The column lives only inside this block.
        const Column c = datasetnumpy::columnFromNumpy(py::object(ns["a"]).ptr());
        EXPECT_EQ(c.size(), 3u);
    }
    // With the column destroyed, the count is back where it was, so the column's reference was
    // released.
    EXPECT_EQ(eval("__import__('sys').getrefcount(a)").cast<long>(), refs);
}

TEST_F(DatasetNumpy, OwnViewsComeBackAsTheSameColumn) {
    const Column c{1, 2, 3, 4};
    const py::array v = view(c, false);
    // A view of our own column converts back to that very buffer.
    EXPECT_TRUE(datasetnumpy::columnFromNumpy(v.ptr()).sameBuffer(c));
    ns["v"] = view(c, true);
    // the whole column reshaped is still that column; a part is not
    const NDArray reshaped = datasetnumpy::arrayFromNumpy(eval("v.reshape(2, 2)").ptr());
    EXPECT_TRUE(reshaped.values().sameBuffer(c));
    EXPECT_EQ(reshaped.shape(), (std::vector<std::size_t>{2, 2}));
    const Column part = datasetnumpy::columnFromNumpy(eval("v[1:]").ptr());
    EXPECT_FALSE(part.sameBuffer(c));
    // The slice points one double into the same memory but counts as a separate buffer.
    EXPECT_EQ(part.data(), c.data() + 1); // still no copy
    EXPECT_EQ(part.toVector(), (std::vector<double>{2, 3, 4}));
}

TEST_F(DatasetNumpy, OtherInputsAreConvertedOnce) {
    struct Case {
        const char* expr;
        std::vector<std::size_t> shape;
        std::vector<double> values;
    };
    // Every case must be converted into new memory. The cases cover integer dtype, a strided
    // slice, a transposed (non-C-order) array, big-endian bytes, a read-only frombuffer array, an
    // array offset by one byte, plain lists, and scalars with an empty shape. Transposing [[0, 1,
    // 2], [3, 4, 5]] gives rows {0, 3}, {1, 4}, {2, 5}, stored as 0, 3, 1, 4, 2, 5.
    const Case cases[] = {
        {"np.arange(4)", {4}, {0, 1, 2, 3}},
        {"np.arange(6.0)[::2]", {3}, {0, 2, 4}},
        {"np.arange(6.0).reshape(2, 3).T", {3, 2}, {0, 3, 1, 4, 2, 5}},
        {"np.array([1.5, -2], dtype='>f8')", {2}, {1.5, -2}},
        {"np.frombuffer(np.array([7.0, 8.0]).tobytes())", {2}, {7, 8}},
        {"np.frombuffer(b'x' + np.array([7.0, 8.0]).tobytes(), offset=1)", {2}, {7, 8}},
        {"[1, 2.5, True]", {3}, {1, 2.5, 1}},
        {"[[1, 2], [3, 4]]", {2, 2}, {1, 2, 3, 4}},
        {"3.5", {}, {3.5}},
        {"np.float32(0.5)", {}, {0.5}},
    };
    for (const auto& c : cases) {
        // The trace labels any failure inside the loop with the expression that caused it.
        SCOPED_TRACE(c.expr);
        const py::object obj = eval(c.expr);
        const NDArray arr = datasetnumpy::arrayFromNumpy(obj.ptr());
        EXPECT_EQ(arr.shape(), c.shape);
        EXPECT_EQ(arr.values().toVector(), c.values);
        // converted data lives apart from the input
        if (py::isinstance<py::array>(obj))
            EXPECT_NE(static_cast<const void*>(arr.data()), py::array(obj).data());
        // and is aligned, writable memory of our own to read from C++
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(arr.data()) % alignof(double), 0u);
    }
}

TEST_F(DatasetNumpy, NonNumbersAreValueErrors) {
    // Texts, a dict and a ragged list all fail with the same message.
    for (const char* expr : {"['a', 'b']", "{'a': 1}", "[[1, 2], [3]]"}) {
        SCOPED_TRACE(expr);
        try {
            datasetnumpy::arrayFromNumpy(eval(expr).ptr());
            ADD_FAILURE() << "converted";
        } catch (const DatasetValueError& e) {
            EXPECT_EQ(e.message(), "Could not convert data to numbers");
        }
    }
    // the dataset's own rule applies to what numpy hands over
    const NDArray grid = datasetnumpy::arrayFromNumpy(eval("np.ones((2, 2))").ptr());
    // The 2x2 array converts fine, but a 1D dataset rejects two dimensions.
    EXPECT_THROW(Dataset{grid}, DatasetValueError);
}

} // namespace
