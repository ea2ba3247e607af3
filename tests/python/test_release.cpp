// Python objects released on other threads: export and drawing threads drop
// the last references to columns over numpy memory and to handles while the
// main thread waits for events, and must not wait for the interpreter lock
// for ever.
#include "python/datasetnumpy.h"
#include "python/pyobjecthandle.h"
#include "python/pythonruntime.h"

#include <QEventLoop>
#include <QTimer>

#include <pybind11/pybind11.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// The last references to what a worker releases.
struct Batch {
    std::vector<Column> columns;
    std::vector<PyObjectHandle> handles;
};

// Adds one of each kind of column that keeps Python objects alive, and weak
// references to those objects to `watched`. Needs the lock.
void addPythonBacked(Batch& batch, py::list& watched) {
    const py::module_ np = py::module_::import("numpy");
    const py::object weakref = py::module_::import("weakref").attr("ref");

    // a float array, adopted as it is
    const py::object adopted = np.attr("arange")(100.0);
    watched.append(weakref(adopted));
    batch.columns.push_back(datasetnumpy::columnFromNumpy(adopted.ptr()));

    // integers, converted into an array that only the column holds
    batch.columns.push_back(datasetnumpy::columnFromNumpy(np.attr("arange")(100).ptr()));

    // part of a writable view of an adopted column, handed back: the new
    // column keeps the part, which keeps the view, whose capsule keeps the
    // first column, which keeps its array
    const py::object base = np.attr("linspace")(0.0, 1.0, 100);
    watched.append(weakref(base));
    const py::object view = py::reinterpret_steal<py::object>(
        datasetnumpy::columnToNumpy(datasetnumpy::columnFromNumpy(base.ptr()), true));
    const py::object part = view[py::slice(1, 100, 1)];
    watched.append(weakref(part));
    batch.columns.push_back(datasetnumpy::columnFromNumpy(part.ptr()));

    // a view of an adopted column, held as a handle
    const py::object held = np.attr("ones")(100);
    watched.append(weakref(held));
    batch.handles.push_back(PyObjectHandle::steal(
        datasetnumpy::columnToNumpy(datasetnumpy::columnFromNumpy(held.ptr()))));
}

int countAlive(const py::handle& watched) {
    int alive = 0;
    for (py::handle ref : watched)
        alive += !ref().is_none();
    return alive;
}

TEST(PythonRelease, WorkerThreadsReleaseTheLastReferences) {
    constexpr int kWorkers = 4;
    constexpr int kRounds = 50;
    // far beyond what releasing takes; only a lock never given up reaches it
    constexpr int kLimitMs = 120000;

    PythonRuntime::start();
    std::vector<Batch> batches(kWorkers);
    py::object watched; // empty: no Python object outside the lock
    int made = 0;
    {
        py::gil_scoped_acquire gil;
        py::list refs;
        for (Batch& b : batches)
            for (int i = 0; i < kRounds; ++i)
                addPythonBacked(b, refs);
        made = countAlive(refs);
        watched = refs;
    }
    // only the batches keep the objects
    EXPECT_EQ(made, kWorkers * kRounds * 4);

    QEventLoop loop;
    QObject receiver;
    int finished = 0;
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> workers;
    for (Batch& b : batches)
        workers.emplace_back(
            [batch = std::move(b), started, &receiver, &loop, &finished]() mutable {
                started.wait();
                batch = Batch();
                QMetaObject::invokeMethod(
                    &receiver,
                    [&] {
                        if (++finished == kWorkers) loop.quit();
                    },
                    Qt::QueuedConnection);
            });
    batches.clear();

    // The workers start once the loop waits for events. The main thread runs
    // no Python meanwhile: running it would hand the lock over now and then
    // even to waiters on a lock that is otherwise never given up.
    bool heldBetweenEvents = false;
    QTimer::singleShot(0, &receiver, [&] {
        heldBetweenEvents = PyGILState_Check();
        go.set_value();
    });
    QTimer::singleShot(kLimitMs, &loop, [&] { loop.exit(1); });
    const int rc = loop.exec();

    EXPECT_FALSE(heldBetweenEvents) << "the main thread holds the lock while it waits for events";
    EXPECT_EQ(rc, 0) << "only " << finished << " of " << kWorkers << " workers finished";
    if (rc != 0 && PyGILState_Check()) {
        // let the stuck workers through, so that the program can go on
        PyThreadState* state = PyEval_SaveThread();
        for (std::thread& t : workers)
            t.join();
        PyEval_RestoreThread(state);
    }
    for (std::thread& t : workers)
        if (t.joinable()) t.join();

    py::gil_scoped_acquire gil;
    EXPECT_EQ(countAlive(watched), 0) << "of " << made << " objects are still alive";
    watched = py::object();
}

} // namespace
