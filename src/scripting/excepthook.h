// The process-wide route for uncaught exceptions. C++ has no global hook like
// the scripting language's excepthook, so every place where an exception can
// escape (the event dispatch of the application, worker threads, the embedded
// interpreter) describes it as text and hands it to one handler, which the
// application points at its exception dialog.
#pragma once

#include <QString>

#include <exception>
#include <functional>

// Raised to unwind without a report; the handler never shows it.
class IgnoreException : public std::exception {
public:
    const char* what() const noexcept override { return "IgnoreException"; }
};

namespace ExceptHook {

struct ExceptionInfo {
    QString type;      // the exception's class name
    QString value;     // its message
    QString traceback; // the formatted backtrace, ending with "type: value"
    QString frames;    // per-frame lines and local values where known

    bool isIgnoreMarker() const;
};

using Handler = std::function<void(const ExceptionInfo&)>;

// Installs the handler (may be called from any thread) and returns the one it
// replaces. Without a handler, reports are written to standard error.
Handler setHandler(Handler handler);
void report(const ExceptionInfo& info);

// Describes the exception being handled; call only inside a catch block.
// Errors of the embedded interpreter keep their own backtrace and frames.
ExceptionInfo describeCurrentException(const QString& context = QString());

// Runs work and reports whatever escapes it: worker threads wrap their body in
// this so that their failures reach the main thread. Returns false on failure.
bool runGuarded(const std::function<void()>& work, const QString& context = QString());

// Points the embedded interpreter's sys.excepthook and threading.excepthook at
// report(), remembering the previous hooks; the interpreter must be running.
void installPythonHook();
void uninstallPythonHook();

// A local value as shown in a report: its text cut to 120 characters plus
// "..." when longer than 128.
QString truncateLocal(const QString& text);

} // namespace ExceptHook
