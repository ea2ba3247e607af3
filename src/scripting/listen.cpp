#include "scripting/listen.h"

#include "scripting/commandinterface.h"
#include "document/document.h"
#include "scripting/commandinterpreter.h"


#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <unistd.h>
#endif

StdinReader::StdinReader(int fd, QObject* parent) : QThread(parent), fd_(fd) {}

StdinReader::~StdinReader() {
    stop();
    wait();
}

void StdinReader::stop() {
    stop_ = true;
}

void StdinReader::run() {
    QByteArray pending;
#ifdef Q_OS_UNIX
    // Waiting in poll() with a timeout rather than in read() lets stop()
    // end the thread while the writer keeps the input open.
    char chunk[4096];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        pending.append(chunk, int(n));
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0 && !stop_) {
            Q_EMIT lineRead(pending.left(nl + 1));
            pending.remove(0, nl + 1);
        }
    }
#else
    std::FILE* f = fd_ == 0 ? stdin : nullptr;
    char chunk[4096];
    while (f && !stop_ && std::fgets(chunk, sizeof chunk, f)) {
        pending.append(chunk);
        if (pending.endsWith('\n')) {
            Q_EMIT lineRead(pending);
            pending.clear();
        }
    }
#endif
    if (stop_) return;
    // a last line without its newline still counts
    if (!pending.isEmpty()) Q_EMIT lineRead(pending);
    Q_EMIT inputEnded();
}

InputListener::InputListener(Document* document, WindowHooks hooks, QObject* parent)
    : QObject(parent), document_(document ? document : new Document(this)),
      interpreter_(std::make_unique<CommandInterpreter>(document_)), hooks_(std::move(hooks)) {
    // nobody else would see what the document has to say
    connect(document_, &Document::sigLog, this, [this](const QString& message) {
        interpreter_->writeError(message + QLatin1Char('\n'));
    });
    addListenCommands();
}

InputListener::~InputListener() {
    if (reader_) {
        reader_->stop();
        reader_->wait();
    }
}

void InputListener::addListenCommands() {
    using Param = CommandInterpreter::Param;
    CommandInterpreter& ip = *interpreter_;
    // A window command runs its hook, or says that it cannot.
    auto hooked = [](const auto& hook, const char* name) {
        if (!hook) CommandInterface::notAvailable(QString::fromLatin1(name));
    };

    ip.addCommand(QStringLiteral("Quit"), {}, [this](const ValueList&) {
        if (hooks_.close) hooks_.close();
        quitting_ = true;
        Q_EMIT quitRequested();
        return Value();
    });
    ip.addCommand(QStringLiteral("Zoom"), {Param{QStringLiteral("zoomfactor")}},
                  [this, hooked](const ValueList& a) {
                      hooked(hooks_.setZoom, "Zoom");
                      hooks_.setZoom(a[0]);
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
                      pickle_ = a[0].toBool();
                      return Value();
                  });
    ip.addCommand(QStringLiteral("ResizeWindow"),
                  {Param{QStringLiteral("width")}, Param{QStringLiteral("height")}},
                  [this, hooked](const ValueList& a) {
                      hooked(hooks_.resize, "ResizeWindow");
                      hooks_.resize(int(a[0].toInt()), int(a[1].toInt()));
                      return Value();
                  });
    ip.addCommand(QStringLiteral("SetUpdateInterval"), {Param{QStringLiteral("interval")}},
                  [this, hooked](const ValueList& a) {
                      hooked(hooks_.setUpdateInterval, "SetUpdateInterval");
                      hooks_.setUpdateInterval(int(a[0].toInt()));
                      return Value();
                  });
    ip.addCommand(QStringLiteral("MoveToPage"), {Param{QStringLiteral("pagenum")}},
                  [this, hooked](const ValueList& a) {
                      hooked(hooks_.moveToPage, "MoveToPage");
                      hooks_.moveToPage(int(a[0].toInt()));
                      return Value();
                  });
}

void InputListener::start(int fd) {
    if (reader_) return;
    reader_ = new StdinReader(fd, this);
    connect(reader_, &StdinReader::lineRead, this,
            [this](const QByteArray& line) { processLine(QString::fromUtf8(line)); });
    connect(reader_, &StdinReader::inputEnded, this, [this] {
        if (!quitting_) Q_EMIT inputEnded();
    });
    reader_->start();
}

void InputListener::processLine(const QString& line) {
    if (quitting_) return;
    if (pickle_)
        processPickleLine(line);
    else
        interpreter_->run(line);
}

void InputListener::processPickleLine(const QString& line) {
    const QString text = line.trimmed();
    if (text.isEmpty()) return;
    QByteArray reply;
    try {
        const Value request = Value::parseLiteral(text);
        if (!request.isBytes()) throw LiteralError("a request must be a bytes literal");
        reply = interpreter_->runPickle(request.toBytes());
    } catch (const std::exception& e) {
        reply = CommandInterpreter::pickledError(
            QStringLiteral("Cannot read request: %1").arg(QString::fromUtf8(e.what())));
    }
    interpreter_->writeOutput(Value(reply).repr() + QLatin1Char('\n'));
}
