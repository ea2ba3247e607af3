#include "python/pythonruntime.h"

#include "utils/resources.h"

#include <pybind11/embed.h>

#include <QDir>

#include <memory>

namespace py = pybind11;

namespace {

std::unique_ptr<py::scoped_interpreter>& interpreter() {
    static std::unique_ptr<py::scoped_interpreter> interp;
    return interp;
}

// The main thread's state while it does not hold the interpreter lock.
PyThreadState*& mainThreadState() {
    static PyThreadState* state = nullptr;
    return state;
}

void setConfigString(PyConfig* config, wchar_t** field, const char* text) {
    PyStatus status = PyConfig_SetBytesString(config, field, text);
    if (PyStatus_Exception(status))
        throw std::runtime_error("cannot configure the embedded interpreter");
}

} // namespace

namespace PythonRuntime {

void start() {
    if (interpreter())
        return;
    // Isolated: PYTHONHOME, PYTHONPATH and the user's site directory are
    // ignored, and the prefix comes from the interpreter chosen at build
    // time rather than from whatever python3 is first on PATH.
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    setConfigString(&config, &config.program_name, ORLIX_PYTHON_EXECUTABLE);
    setConfigString(&config, &config.executable, ORLIX_PYTHON_EXECUTABLE);
    interpreter() = std::make_unique<py::scoped_interpreter>(&config, 0, nullptr, false);
    // pybind11 takes the thread that first asks for its internals as the
    // owner of the thread state it records: that must be this thread, while
    // it holds the lock, and not a worker releasing a column later.
    py::detail::get_internals();
    // The program's own Python package (the plugin interface) comes first,
    // so that no module of the working directory can stand in for it.
    const QString own = QDir(resourceDirectory()).filePath(QStringLiteral("python"));
    if (QDir(own).exists()) {
        py::list path = py::module_::import("sys").attr("path");
        path.insert(0, py::str(QDir::toNativeSeparators(own).toStdString()));
    }
    // The lock is taken only while Python runs, so that any thread can
    // release the last reference to an array-backed column.
    mainThreadState() = PyEval_SaveThread();
}

bool isStarted() {
    return bool(interpreter());
}

void stop() {
    if (!interpreter()) return;
    PyEval_RestoreThread(mainThreadState());
    mainThreadState() = nullptr;
    interpreter().reset();
}

void addModulePaths(const QStringList& dirs) {
    start();
    py::gil_scoped_acquire gil;
    py::list path = py::module_::import("sys").attr("path");
    for (const auto& d : dirs)
        path.append(py::str(d.toStdString()));
}

QString pythonVersion() {
    start();
    py::gil_scoped_acquire gil;
    auto sys = py::module_::import("sys");
    return QString::fromStdString(sys.attr("version").cast<std::string>()).split('\n').first();
}

QString pythonPlatform() {
    start();
    py::gil_scoped_acquire gil;
    return QString::fromStdString(py::module_::import("sys").attr("platform").cast<std::string>());
}

QString numpyVersion() {
    start();
    py::gil_scoped_acquire gil;
    try {
        return QString::fromStdString(
            py::module_::import("numpy").attr("__version__").cast<std::string>());
    } catch (const py::error_already_set&) {
        return QStringLiteral("unavailable");
    }
}

} // namespace PythonRuntime
