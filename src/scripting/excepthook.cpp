/*
 * Gathers exceptions that escape from C++ code and from the embedded interpreter into
 * ExceptionInfo records, and sends every one to a single replaceable handler. The handler lives in
 * a function-local static guarded by a mutex. report copies it under the lock and calls it after
 * releasing the lock, so a handler may call setHandler itself. Interpreter errors are described
 * with the formatted traceback and each frame's locals; native exceptions get only their demangled
 * type and what(). installPythonHook points sys.excepthook and threading.excepthook here, and
 * uninstallPythonHook restores the hooks it kept.
 */
#include "scripting/excepthook.h"

#include <pybind11/embed.h>

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace py = pybind11;

namespace {

// Function-local statics are built on first use, so the handler can be set or used from other
// static initialisers without depending on their order.
std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

ExceptHook::Handler& handlerSlot() {
    static ExceptHook::Handler h;
    return h;
}

QString demangle(const char* name) {
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so unique_ptr frees it with std::free; when
    // it fails, the mangled name is returned unchanged, and a name such as "St13runtime_error"
    // becomes "std::runtime_error" when it succeeds.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    if (status == 0 && out) return QString::fromLatin1(out.get());
#endif
    return QString::fromLatin1(name);
}

QString pyText(const py::handle& obj) {
    try {
        // str() on the object may raise, for example when a user class has a broken __str__; the
        // report then shows a fixed placeholder instead of failing.
        return QString::fromStdString(py::str(obj).cast<std::string>());
    } catch (const std::exception&) {
        return QStringLiteral("<unprintable object>");
    }
}

QString pyRepr(const py::handle& obj) {
    try {
        return QString::fromStdString(py::repr(obj).cast<std::string>());
    } catch (const std::exception&) {
        // Clears the interpreter error raised by repr, so it does not leak into the next call made
        // while building the report.
        PyErr_Clear();
        return QStringLiteral("<error in repr>");
    }
}

// The backtrace as the interpreter prints it, followed by every frame of the
// traceback with its local values: what the user saw and what they had.
ExceptHook::ExceptionInfo describePython(const py::handle& type, const py::handle& value,
                                         const py::handle& tb) {
    ExceptHook::ExceptionInfo info;
    // A null type happens when the caller had no exception type; the generic name keeps the
    // traceback line readable.
    info.type = type ? pyText(type.attr("__name__")) : QStringLiteral("Exception");
    info.value = value ? pyText(value) : QString();
    try {
        // format_exception returns a list of text lines, each ending in a newline, so joining them
        // with nothing between gives the usual printed form.
        py::list lines = py::module_::import("traceback")
                             .attr("format_exception")(py::reinterpret_borrow<py::object>(type),
                                                       py::reinterpret_borrow<py::object>(value),
                                                       py::reinterpret_borrow<py::object>(tb));
        for (const auto& l : lines)
            info.traceback += pyText(l);
    } catch (const std::exception&) {
        // When formatting fails, the report still ends with the "type: value" line that the header
        // promises.
        info.traceback = info.type + QStringLiteral(": ") + info.value + QLatin1Char('\n');
    }

    QStringList frames;
    py::handle t = tb;
    // Walks the chain of tracebacks through tb_next until None. Each frame gives a header line
    // followed by its locals, each local shortened by truncateLocal.
    while (t && !t.is_none()) {
        try {
            py::object frame = t.attr("tb_frame");
            py::object code = frame.attr("f_code");
            frames << QStringLiteral("Frame %1 (File %2, line %3)")
                          .arg(pyText(code.attr("co_name")), pyText(code.attr("co_filename")),
                               pyText(t.attr("tb_lineno")));
            py::dict locals = frame.attr("f_locals");
            for (const auto& item : locals)
                frames << QStringLiteral("    %1 = %2")
                              .arg(pyText(item.first),
                                   ExceptHook::truncateLocal(pyRepr(item.second)));
            t = t.attr("tb_next");
        } catch (const std::exception&) {
            // An error in the middle of the walk stops it but keeps the frames collected so far.
            PyErr_Clear();
            break;
        }
    }
    info.frames = frames.join(QLatin1Char('\n'));
    return info;
}

// Drops the exception the interpreter keeps for post-mortem debugging, so
// that the failing frames and their locals are released.
void forgetLastException(py::module_& sys) {
    // last_exc exists only in newer interpreters, and any of these names may be unset, hence the
    // hasattr check before each delete.
    for (const char* name : {"last_type", "last_value", "last_traceback", "last_exc"})
        if (py::hasattr(sys, name)) py::delattr(sys, name);
}

void pythonExcepthook(py::object type, py::object value, py::object tb) {
    // The exception is described before sys.last_* is cleared; clearing releases the frames, and
    // describing needs them.
    ExceptHook::ExceptionInfo info = describePython(type, value, tb);
    py::module_ sys = py::module_::import("sys");
    try {
        forgetLastException(sys);
    } catch (const std::exception&) {
        PyErr_Clear();
    }
    ExceptHook::report(info);
}

void pythonThreadingHook(py::object args) {
    py::object type = args.attr("exc_type");
    // SystemExit ends a thread without a report, as the threading module does by default.
    if (type.is(py::module_::import("builtins").attr("SystemExit"))) return;
    ExceptHook::ExceptionInfo info =
        describePython(type, args.attr("exc_value"), args.attr("exc_traceback"));
    ExceptHook::report(info);
}

// Previous hooks, kept as raw handles: a py::object in static storage would be
// released after the interpreter has gone.
PyObject* g_prevExcepthook = nullptr;
PyObject* g_prevThreadingHook = nullptr;

} // namespace

namespace ExceptHook {

bool ExceptionInfo::isIgnoreMarker() const {
    return type == QLatin1String("IgnoreException");
}

Handler setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    // The old handler is moved out before the new one is moved in, so the caller gets back exactly
    // what was replaced.
    Handler old = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return old;
}

void report(const ExceptionInfo& info) {
    Handler h;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        // A copy is taken under the lock and called outside it; calling inside the lock would
        // deadlock a handler that calls setHandler.
        h = handlerSlot();
    }
    if (h) {
        h(info);
        return;
    }
    // Only the fallback path drops the ignore marker; an installed handler receives it and must
    // check for it.
    if (info.isIgnoreMarker()) return;
    std::fprintf(stderr, "%s\n", info.traceback.toUtf8().constData());
}

ExceptionInfo describeCurrentException(const QString& context) {
    ExceptionInfo info;
    try {
        // Rethrows the exception currently being handled so the catch clauses can sort it; outside
        // a catch block, throw with no operand calls std::terminate.
        throw;
    } catch (const IgnoreException&) {
        info.type = QStringLiteral("IgnoreException");
        return info;
    } catch (py::error_already_set& e) {
        // The GIL is needed to read the error's type, value and traceback and to format them.
        py::gil_scoped_acquire gil;
        info = describePython(e.type(), e.value(), e.trace());
        if (!context.isEmpty()) info.traceback = context + QLatin1Char('\n') + info.traceback;
        return info;
    } catch (const std::exception& e) {
        // typeid on a reference to a polymorphic type gives the dynamic type, so a derived
        // exception shows its own name and not std::exception.
        info.type = demangle(typeid(e).name());
        info.value = QString::fromUtf8(e.what());
    } catch (...) {
#if defined(__GNUG__)
        // For a thrown non-class value such as an int this still recovers the type, and "int" is
        // shown.
        const std::type_info* t = abi::__cxa_current_exception_type();
        info.type = t ? demangle(t->name()) : QStringLiteral("unknown");
#else
        info.type = QStringLiteral("unknown");
#endif
        info.value = QStringLiteral("unknown exception");
    }
    // A native exception has unwound its stack by the time it is caught, so
    // the context is all the backtrace there is.
    if (!context.isEmpty()) info.traceback = context + QLatin1Char('\n');
    // Gives for example "std::runtime_error: disk full" as the last line, after the context if
    // there is one.
    info.traceback += info.type + QStringLiteral(": ") + info.value + QLatin1Char('\n');
    return info;
}

bool runGuarded(const std::function<void()>& work, const QString& context) {
    ExceptionInfo info;
    try {
        work();
        return true;
    } catch (...) {
        // The description is made inside the catch, because describeCurrentException rethrows the
        // exception being handled.
        info = describeCurrentException(context);
    }
    // An IgnoreException unwinds without a report but still counts as a failure, so the result is
    // false.
    if (!info.isIgnoreMarker()) report(info);
    return false;
}

void installPythonHook() {
    py::gil_scoped_acquire gil;
    py::module_ sys = py::module_::import("sys");
    py::module_ threading = py::module_::import("threading");
    // The previous hooks are saved only on the first install, so installing twice does not store
    // our own hooks as the ones to restore.
    if (!g_prevExcepthook) {
        // release() hands the new reference to the raw pointer, which keeps the old hook alive
        // until it is restored.
        g_prevExcepthook = py::object(sys.attr("excepthook")).release().ptr();
        g_prevThreadingHook = py::object(threading.attr("excepthook")).release().ptr();
    }
    sys.attr("excepthook") = py::cpp_function(&pythonExcepthook);
    threading.attr("excepthook") = py::cpp_function(&pythonThreadingHook);
}

void uninstallPythonHook() {
    if (!g_prevExcepthook) return;
    // The hooks are restored only while the interpreter is alive; reinterpret_steal gives the held
    // reference back to the attribute. Otherwise the pointers are only cleared.
    if (Py_IsInitialized()) {
        py::gil_scoped_acquire gil;
        py::module_::import("sys").attr("excepthook") =
            py::reinterpret_steal<py::object>(g_prevExcepthook);
        py::module_::import("threading").attr("excepthook") =
            py::reinterpret_steal<py::object>(g_prevThreadingHook);
    }
    g_prevExcepthook = g_prevThreadingHook = nullptr;
}

QString truncateLocal(const QString& text) {
    // Text longer than 128 characters is cut to 120 plus "...": a 200-character repr becomes 123
    // characters, while one of exactly 128 is kept whole.
    if (text.size() > 128) return text.left(120) + QStringLiteral("...");
    return text;
}

} // namespace ExceptHook
