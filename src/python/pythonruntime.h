// The process's one embedded interpreter. It runs Debian's Python with its
// numpy whatever the environment says, and lives on the main thread.
//
// No thread holds the interpreter lock while it is not running Python: C++
// code that calls into the interpreter takes the lock for the duration
// (py::gil_scoped_acquire, which nests), while code called from Python
// already has it. Objects of the interpreter may thus be released on any
// thread, as array-backed columns dropped by export and drawing threads are.
#pragma once

#include <QString>
#include <QStringList>

namespace PythonRuntime {

// Start the interpreter if it is not running yet. Call on the main thread.
void start();
bool isStarted();
// Finalise at process end, on the main thread without the lock; nothing may
// touch Python afterwards (objects released later are leaked).
void stop();

// Append directories to the module search path (sys.path).
void addModulePaths(const QStringList& dirs);

// Version texts for reports and feedback.
QString pythonVersion();
QString pythonPlatform();
QString numpyVersion();

} // namespace PythonRuntime
