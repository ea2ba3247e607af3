// The process's one embedded interpreter. It runs Debian's Python with its
// numpy whatever the environment says, and lives on the main thread.
#pragma once

#include <QString>
#include <QStringList>

namespace PythonRuntime {

// Start the interpreter if it is not running yet. Call on the main thread.
void start();
bool isStarted();
// Finalise at process end; nothing may touch Python afterwards.
void stop();

// Append directories to the module search path (sys.path).
void addModulePaths(const QStringList& dirs);

// Version texts for reports and feedback.
QString pythonVersion();
QString pythonPlatform();
QString numpyVersion();

} // namespace PythonRuntime
