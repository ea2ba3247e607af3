#include "python/pythonruntime.h"

#include <pybind11/embed.h>

#include <memory>

namespace py = pybind11;

namespace {

std::unique_ptr<py::scoped_interpreter>& interpreter() {
    static std::unique_ptr<py::scoped_interpreter> interp;
    return interp;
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
}

bool isStarted() {
    return bool(interpreter());
}

void stop() {
    interpreter().reset();
}

void addModulePaths(const QStringList& dirs) {
    start();
    py::list path = py::module_::import("sys").attr("path");
    for (const auto& d : dirs)
        path.append(py::str(d.toStdString()));
}

QString pythonVersion() {
    start();
    auto sys = py::module_::import("sys");
    return QString::fromStdString(sys.attr("version").cast<std::string>()).split('\n').first();
}

QString pythonPlatform() {
    start();
    return QString::fromStdString(py::module_::import("sys").attr("platform").cast<std::string>());
}

QString numpyVersion() {
    start();
    try {
        return QString::fromStdString(
            py::module_::import("numpy").attr("__version__").cast<std::string>());
    } catch (const py::error_already_set&) {
        return QStringLiteral("unavailable");
    }
}

} // namespace PythonRuntime
