/*
 * Reads commands from a file descriptor on a worker thread and runs them on the thread that owns
 * the listener. StdinReader::run buffers the bytes, cuts them into lines that keep their newline,
 * and emits lineRead for each, taking one of maxLinesAhead semaphore permits first.
 * InputListener::start connects lineRead to processBytes and returns the permit with lineDone once
 * the line has run. Each line is decoded as strict UTF-8 and then either run by the command
 * interpreter or, in pickle mode, parsed as a bytes-literal request whose reply goes out as a
 * bytes literal. The window commands registered here forward to the WindowHooks functions, and
 * after Quit every later line is dropped.
 */
#include "scripting/listen.h"

#include "scripting/commandinterface.h"
#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "utils/utf8.h"


#include <cerrno>
#include <cmath>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <unistd.h>
#endif

StdinReader::StdinReader(int fd, QObject* parent) : QThread(parent), fd_(fd) {}

// Stopping alone would return while run() may still be inside poll() or waiting for room; wait()
// blocks until the thread has finished, since a QThread must not be destroyed while it runs.
StdinReader::~StdinReader() {
    stop();
    wait();
}

void StdinReader::stop() {
    stop_ = true;
}

// Returns the permit that emitLine took in waitForRoom, so at most maxLinesAhead lines are emitted
// and not yet handled at any time.
void StdinReader::lineDone() {
    room_.release();
}

// Tries in 100 ms slices rather than blocking in acquire(), so a stop() made while all permits are
// taken is seen within a tenth of a second.
bool StdinReader::waitForRoom() {
    while (!stop_)
        if (room_.tryAcquire(1, 100)) return true;
    return false;
}

void StdinReader::run() {
    QByteArray pending;
    // Lines are cut out of `pending` from `start`; `scanned` is how far it
    // has been searched for a newline, so a long line is searched once.
    qsizetype start = 0;
    qsizetype scanned = 0;
    // Takes a permit, then emits the bytes from start up to end, which includes the newline, and
    // moves start past them. Example: with pending "ab\ncd" and start 0, the newline is at 2, so
    // emitLine(3) sends "ab\n" and start becomes 3.
    const auto emitLine = [&](qsizetype end) {
        if (!waitForRoom()) return false;
        Q_EMIT lineRead(pending.mid(start, end - start));
        start = end;
        return true;
    };
#ifdef Q_OS_UNIX
    // Waiting in poll() with a timeout rather than in read() lets stop()
    // end the thread while the writer keeps the input open.
    char chunk[65536];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        // A signal that interrupts poll() is no reason to stop reading.
        if (ready < 0 && errno == EINTR) continue;
        // Any other poll() error ends the loop, and the code after it still sends the last partial
        // line and inputEnded.
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        // EAGAIN covers a descriptor in non-blocking mode that poll() reported ready but had
        // nothing to read.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A return of 0 is end of file; both it and a read error fall through to the final partial
        // line.
        if (n <= 0) break;
        // Drops the consumed prefix only once it is at least half of the buffer, which keeps the
        // copying cost proportional to the data read. Example: size 100, start 60, scanned 90
        // becomes start 0, scanned 30, size 40.
        if (start > 0 && start >= pending.size() / 2) {
            pending.remove(0, start);
            scanned -= start;
            start = 0;
        }
        pending.append(chunk, int(n));
        qsizetype nl;
        // The search starts at scanned, not start, so the bytes of a partial line are not searched
        // again after every read.
        while (!stop_ && (nl = pending.indexOf('\n', scanned)) >= 0) {
            scanned = nl + 1;
            // A stop during the wait ends the thread without inputEnded.
            if (!emitLine(nl + 1)) return;
        }
        // No newline is left in the buffer, so the next search can begin after everything already
        // held.
        scanned = pending.size();
    }
#else
    // Only descriptor 0 is mapped to stdin here. For any other fd, f stays null, the loop does not
    // run, and inputEnded is sent at once.
    std::FILE* f = fd_ == 0 ? stdin : nullptr;
    char chunk[4096];
    // fgets stops after at most 4095 bytes, so a longer line comes in several pieces that pending
    // joins until one ends with a newline.
    while (f && !stop_ && std::fgets(chunk, sizeof chunk, f)) {
        pending.append(chunk);
        if (pending.endsWith('\n')) {
            if (!emitLine(pending.size())) return;
            // emitLine has already moved start to the end, so clearing the buffer also needs start
            // reset to 0.
            pending.clear();
            start = 0;
        }
    }
#endif
    // After stop(), no signal may be sent, not even for a partial line.
    if (stop_) return;
    // a last line without its newline still counts
    if (start < pending.size() && !emitLine(pending.size())) return;
    Q_EMIT inputEnded();
}

// When no document is given, the new one is a child of the listener and is deleted with it.
// interpreter_ is declared after document_, so it is built with a valid document.
InputListener::InputListener(Document* document, WindowHooks hooks, QObject* parent)
    : QObject(parent), document_(document ? document : new Document(this)),
      interpreter_(std::make_unique<CommandInterpreter>(document_)), hooks_(std::move(hooks)) {
    // nobody else would see what the document has to say
    connect(document_, &Document::sigLog, this, [this](const QString& message) {
        interpreter_->writeError(message + QLatin1Char('\n'));
    });
    addListenCommands();
}

// The reader is a child of this object, so the QObject base destructor would delete it only after
// interpreter_ and hooks_ are gone. Stopping it here ends the thread first.
InputListener::~InputListener() {
    if (reader_) {
        reader_->stop();
        reader_->wait();
    }
}

namespace {

// The index i must lie within a. The name only labels intArgument's error message.
int intAt(const ValueList& a, std::size_t i, const char* name) {
    return CommandInterface::intArgument(a[i], QLatin1String(name));
}

// "page", "width", "height", or a zoom factor above 0.
const Value& zoomArgument(const Value& v) {
    // Returns the argument itself. Example: "width", 2 and 1.5 pass, while 0, -1, nan, inf and
    // "fit" raise a CommandError that quotes the value's repr.
    if (v.isStr() && QStringList{"page", "width", "height"}.contains(v.toStr()))
        return v;
    if ((v.isInt() || v.isFloat()) && std::isfinite(v.toDouble()) && v.toDouble() > 0)
        return v;
    throw CommandError(
        QStringLiteral("zoomfactor must be 'page', 'width', 'height' or a number above 0, not %1")
            .arg(v.repr()));
}

} // namespace

void InputListener::addListenCommands() {
    using Param = CommandInterpreter::Param;
    CommandInterpreter& ip = *interpreter_;
    // A window command runs its hook, or says that it cannot.
    auto hooked = [](const auto& hook, const char* name) {
        if (!hook) CommandInterface::notAvailable(QString::fromLatin1(name));
    };

    ip.addCommand(QStringLiteral("Quit"), {}, [this](const ValueList&) {
        // The close hook is optional. quitting_ makes processLine drop every later line and keeps
        // inputEnded from being forwarded.
        if (hooks_.close) hooks_.close();
        quitting_ = true;
        Q_EMIT quitRequested();
        return Value();
    });
    ip.addCommand(QStringLiteral("Zoom"), {Param{QStringLiteral("zoomfactor")}},
                  [this, hooked](const ValueList& a) {
                      // The argument is checked before the hook, so a bad zoom reports the
                      // argument error even when no window exists.
                      const Value& zoom = zoomArgument(a[0]);
                      hooked(hooks_.setZoom, "Zoom");
                      hooks_.setZoom(zoom);
                      return Value();
                  });
    ip.addCommand(QStringLiteral("EnableToolbar"), {Param{QStringLiteral("enable"), Value(true)}},
                  [this, hooked](const ValueList& a) {
                      hooked(hooks_.enableToolbar, "EnableToolbar");
                      hooks_.enableToolbar(a[0].toBool());
                      return Value();
                  });
    ip.addCommand(QStringLiteral("Pickle"), {Param{QStringLiteral("on"), Value(true)}},
                  [this](const ValueList& a) {
                      // The setting takes effect from the next line on. Without an argument, the
                      // default true turns pickle mode on.
                      pickle_ = a[0].toBool();
                      return Value();
                  });
    ip.addCommand(QStringLiteral("ResizeWindow"),
                  {Param{QStringLiteral("width")}, Param{QStringLiteral("height")}},
                  [this, hooked](const ValueList& a) {
                      // Both values are converted before the hook check, so a bad width is
                      // reported first, even without a window.
                      const int width = intAt(a, 0, "width"), height = intAt(a, 1, "height");
                      hooked(hooks_.resize, "ResizeWindow");
                      hooks_.resize(width, height);
                      return Value();
                  });
    ip.addCommand(QStringLiteral("SetUpdateInterval"), {Param{QStringLiteral("interval")}},
                  [this, hooked](const ValueList& a) {
                      const int interval = intAt(a, 0, "interval");
                      hooked(hooks_.setUpdateInterval, "SetUpdateInterval");
                      hooks_.setUpdateInterval(interval);
                      return Value();
                  });
    ip.addCommand(QStringLiteral("MoveToPage"), {Param{QStringLiteral("pagenum")}},
                  [this, hooked](const ValueList& a) {
                      const int page = intAt(a, 0, "pagenum");
                      hooked(hooks_.moveToPage, "MoveToPage");
                      hooks_.moveToPage(page);
                      return Value();
                  });
}

void InputListener::start(int fd) {
    // A second call does nothing, so each listener has at most one reader thread.
    if (reader_) return;
    reader_ = new StdinReader(fd, this);
    // The reader emits from its own thread, so this runs later on the listener's thread. lineDone
    // comes only after the line has run, so the throttle counts lines that are still unhandled.
    connect(reader_, &StdinReader::lineRead, this, [this](const QByteArray& line) {
        processBytes(line);
        if (reader_) reader_->lineDone();
    });
    connect(reader_, &StdinReader::inputEnded, this, [this] {
        // Queued signals from one thread arrive in order, so every line emitted before inputEnded
        // has already run when it is forwarded.
        if (!quitting_) Q_EMIT inputEnded();
    });
    reader_->start();
}

void InputListener::processBytes(const QByteArray& line) {
    QString text;
    try {
        // A line that is not valid UTF-8 is reported and skipped as a whole. It is not run in
        // part.
        text = decodeUtf8Strict(line);
    } catch (const Utf8Error& e) {
        // a line with bad bytes could name the wrong dataset or widget
        interpreter_->writeError(
            QStringLiteral("Error: cannot read line: %1\n").arg(QString::fromUtf8(e.what())));
        return;
    }
    processLine(text);
}

void InputListener::processLine(const QString& line) {
    if (quitting_) return;
    if (pickle_)
        processPickleLine(line);
    else
        interpreter_->run(line);
}

void InputListener::processPickleLine(const QString& line) {
    // Trimming removes the newline and any surrounding spaces, and a blank line gets no reply.
    const QString text = line.trimmed();
    if (text.isEmpty()) return;
    QByteArray reply;
    try {
        const Value request = Value::parseLiteral(text);
        // The request has to be a bytes literal, and its bytes go unchanged to runPickle.
        if (!request.isBytes()) throw LiteralError("a request must be a bytes literal");
        reply = interpreter_->runPickle(request.toBytes());
    } catch (const std::exception& e) {
        reply = CommandInterpreter::pickledError(
            QStringLiteral("Cannot read request: %1").arg(QString::fromUtf8(e.what())));
    }
    // The reply bytes are written as their repr, as one line, which the writer can parse back as a
    // bytes literal.
    interpreter_->writeOutput(Value(reply).repr() + QLatin1Char('\n'));
}
