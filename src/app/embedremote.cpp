/*
 * Runs the remote end of the embedding interface. connectionFromStdin reads one line naming either
 * a Unix socket descriptor or a TCP host and port, and runEmbedRemote echoes the token line back
 * on that socket. EmbedApplication::serve then watches the socket with a QSocketNotifier. On each
 * readable event the socket is switched to blocking mode, one length-prefixed frame is read,
 * handleRequest answers it, and one framed reply is written before the socket returns to
 * non-blocking, notifier-driven waiting. Requests for window -1 create windows or quit; any other
 * window number goes to that EmbeddedClient's interpreter in clients_. A failed read or write, or
 * _Quit, calls finish, which shuts the socket, drops every window and queues quit.
 */
#include "app/embedremote.h"

#include "app/simplewindow.h"
#include "document/document.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "scripting/embedprotocol.h"
#include "scripting/importcommands.h"
#include "setting/preferences.h"
#include "utils/value.h"
#include "widgets/registry.h"
#include "windows/plotwindow.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Only O_NONBLOCK is flipped and the other status flags are kept; if the flags cannot be read, the
// descriptor is left as it is.
void setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return;
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Reads exactly n bytes; false at end of input or on an error.
bool readExact(int fd, char* buf, std::size_t n) {
    // recv may return fewer bytes than asked, so buf advances and n shrinks until all n bytes have
    // arrived. EINTR retries, while 0 (peer closed) or any other error gives false.
    while (n > 0) {
        const ssize_t got = ::recv(fd, buf, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buf += got;
        n -= std::size_t(got);
    }
    return true;
}

bool writeAll(int fd, const char* buf, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, so a vanished client ends the session through the false return rather than
        // killing the process. Partial sends resume as in readExact.
        const ssize_t sent = ::send(fd, buf, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        buf += sent;
        n -= std::size_t(sent);
    }
    return true;
}

// One frame's body, or an error message. The body grows as bytes arrive,
// so a length that the peer never sends costs nothing.
bool readFrame(int fd, QByteArray& out, QString& error) {
    unsigned char head[4];
    if (!readExact(fd, reinterpret_cast<char*>(head), 4)) {
        error = QStringLiteral("connection closed");
        return false;
    }
    // The length is little-endian, so head bytes 0x10 0x00 0x01 0x00 give 16 + 65536 = 65552.
    const quint32 len =
        quint32(head[0]) | quint32(head[1]) << 8 | quint32(head[2]) << 16 | quint32(head[3]) << 24;
    // Checked before any allocation, so an oversized header is refused without reading its body.
    if (len > embedproto::maxFrameLength) {
        error = QStringLiteral("request of %1 bytes is longer than allowed").arg(len);
        return false;
    }
    out.clear();
    // The body is read in steps of at most 1 MiB, resizing out before each step. A header claiming
    // 3 MiB on a connection that closes after 100 bytes therefore allocates only the first 1 MiB
    // step.
    constexpr quint32 chunk = 1u << 20;
    while (quint32(out.size()) < len) {
        const quint32 step = std::min(chunk, len - quint32(out.size()));
        const int at = out.size();
        out.resize(at + int(step));
        if (!readExact(fd, out.data() + at, step)) {
            error = QStringLiteral("connection closed within a request");
            return false;
        }
    }
    return true;
}

// Writes the same little-endian four-byte length that readFrame expects, followed by the body.
// onReadable keeps reply sizes within maxFrameLength before calling this.
bool writeFrame(int fd, const QByteArray& body) {
    const quint32 len = quint32(body.size());
    const unsigned char head[4] = {static_cast<unsigned char>(len & 0xff),
                                   static_cast<unsigned char>((len >> 8) & 0xff),
                                   static_cast<unsigned char>((len >> 16) & 0xff),
                                   static_cast<unsigned char>((len >> 24) & 0xff)};
    return writeAll(fd, reinterpret_cast<const char*>(head), 4) &&
           writeAll(fd, body.constData(), std::size_t(body.size()));
}

// One line from fd, read a byte at a time so nothing after it is taken;
// at most limit bytes. A client that has started the process writes the
// line at once: a silent input ends the wait after a while.
std::string readLine(int fd, std::size_t limit) {
    std::string line;
    char c;
    constexpr int waitMs = 30000;
    while (line.size() < limit) {
        pollfd p{fd, POLLIN, 0};
        // Each byte waits at most 30 seconds. A timeout or poll error ends the line with whatever
        // has arrived, which may be empty.
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // One byte per read, so the token line that follows on standard input stays unread for the
        // next readLine call.
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line += c;
        // The newline is kept in the result, so the token that runEmbedRemote echoes includes it.
        if (c == '\n') break;
    }
    return line;
}

// True only for an open socket of stream type, so a number naming a plain file or a datagram
// socket is refused.
bool isStreamSocket(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

int connectTcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    // Tries each address getaddrinfo returns (AF_UNSPEC allows IPv4 or IPv6) in order and keeps
    // the first that connects. SOCK_CLOEXEC keeps the socket out of programs this process starts.
    // The result is -1 when lookup fails or no address connects.
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    return fd;
}

// The socket named by the first line of standard input, or -1 after
// saying why not.
int connectionFromStdin() {
    // The line, at most 1024 bytes, has the form "unix FD" or "internet HOST PORT". Words split on
    // spaces are trimmed, so a trailing newline does not spoil the last word.
    const std::string line = readLine(0, 1024);
    const QStringList parts =
        QString::fromLatin1(line.c_str()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList p;
    for (const QString& s : parts)
        p << s.trimmed();
    bool ok = false;
    if (p.size() == 2 && p[0] == QLatin1String("unix")) {
        const int fd = p[1].toInt(&ok);
        // Descriptors 0 to 2 are refused because they are the standard streams. FD_CLOEXEC is then
        // set so the socket is not inherited by programs this process starts.
        if (ok && fd > 2 && isStreamSocket(fd)) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            return fd;
        }
    } else if (p.size() == 3 && p[0] == QLatin1String("internet")) {
        const int fd = connectTcp(p[1].toStdString(), p[2].toStdString());
        if (fd >= 0) return fd;
    }
    // Any other shape, such as "unix abc" or a four-word line, ends here; an empty line prints
    // "(nothing)".
    std::fprintf(stderr, "Orlix remote: cannot connect to %s\n",
                 line.empty()
                     ? "(nothing)"
                     : QString::fromLatin1(line.c_str()).trimmed().toLocal8Bit().constData());
    return -1;
}

// A string argument of an application request.
QString stringArg(const Value& v, const char* what) {
    // Throws instead of converting, so handleRequest turns a non-string title into a ValueError
    // reply.
    if (!v.isStr()) throw std::invalid_argument(std::string(what) + " must be a string");
    return v.toStr();
}

} // namespace

// ---------------------------------------------------------------------------

EmbeddedClient::EmbeddedClient(const QString& title, std::shared_ptr<Document> document,
                               bool hidden)
    : document_(std::move(document)) {
    // Only a freshly made document gets the stderr logger. A copy window shares a document that
    // already has one.
    if (!document_) {
        document_ = std::make_shared<Document>();
        // the process has no other place to show what the document says
        QObject::connect(document_.get(), &Document::sigLog, [](const QString& message) {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
            std::fflush(stderr);
        });
    }
    window_ = std::make_unique<SimpleWindow>(title, document_.get());
    window_->plot()->setUpdatePolicy(250);
    // Built after the window and before addWindowCommands, whose commands capture the window
    // pointer and this.
    interpreter_ = std::make_unique<CommandInterpreter>(document_.get());
    addWindowCommands();
    if (!hidden) window_->show();
}

EmbeddedClient::~EmbeddedClient() {
    // interpreter and view both use the document
    interpreter_.reset();
    window_.reset();
}

void EmbeddedClient::addWindowCommands() {
    using Param = CommandInterpreter::Param;
    CommandInterpreter& ip = *interpreter_;
    SimpleWindow* w = window_.get();
    const auto intArg = [](const Value& v, const char* name) {
        return CommandInterface::intArgument(v, QLatin1String(name));
    };

    // Close only hides the window and marks the client. onReadable erases the client after the
    // reply is written, so the interpreter running this command is not destroyed during it.
    ip.addCommand(QStringLiteral("Close"), {}, [this, w](const ValueList&) {
        w->hide();
        closeRequested_ = true;
        return Value();
    });
    ip.addCommand(QStringLiteral("IsClosed"), {},
                  [w](const ValueList&) { return Value(!w->isVisible()); });
    ip.addCommand(QStringLiteral("Zoom"), {Param{QStringLiteral("zoom")}}, [w](const ValueList& a) {
        w->setZoom(a[0]);
        return Value();
    });
    ip.addCommand(QStringLiteral("SetAntiAliasing"), {Param{QStringLiteral("ison")}},
                  [w](const ValueList& a) {
                      w->setAntiAliasing(a[0].toBool());
                      return Value();
                  });
    // The enable parameter defaults to true, so EnableToolbar() with no argument passes true.
    ip.addCommand(QStringLiteral("EnableToolbar"), {Param{QStringLiteral("enable"), Value(true)}},
                  [w](const ValueList& a) {
                      w->enableToolbar(a[0].toBool());
                      return Value();
                  });
    ip.addCommand(QStringLiteral("ForceUpdate"), {}, [w](const ValueList&) {
        w->plot()->actionForceUpdate();
        return Value();
    });
    ip.addCommand(QStringLiteral("GetClick"), {}, [w](const ValueList&) {
        ValueList out;
        for (const auto& [path, value] : w->plot()->getClick())
            out.push_back(Value::tuple({Value(path), Value(value)}));
        return Value::list(std::move(out));
    });
    ip.addCommand(QStringLiteral("ResizeWindow"),
                  {Param{QStringLiteral("width")}, Param{QStringLiteral("height")}},
                  [w, intArg](const ValueList& a) {
                      const int width = intArg(a[0], "width"), height = intArg(a[1], "height");
                      // intArg rejects non-integers first; both sides must then lie in 1..100000.
                      if (width <= 0 || height <= 0 || width > 100000 || height > 100000)
                          throw std::invalid_argument("Invalid window size");
                      w->resize(width, height);
                      return Value();
                  });
    ip.addCommand(QStringLiteral("SetUpdateInterval"), {Param{QStringLiteral("interval")}},
                  [w, intArg](const ValueList& a) {
                      const int interval = intArg(a[0], "interval");
                      // Any value of -1 or above is passed to setUpdatePolicy; anything lower is
                      // refused.
                      if (interval < -1)
                          throw std::invalid_argument("Update interval must be -1, 0 or above");
                      w->plot()->setUpdatePolicy(interval);
                      return Value();
                  });
    ip.addCommand(QStringLiteral("MoveToPage"), {Param{QStringLiteral("pagenum")}},
                  [w, intArg](const ValueList& a) {
                      // The client counts pages from 1 and the plot from 0, so MoveToPage(1) sets
                      // page index 0.
                      w->plot()->setPageNumber(intArg(a[0], "pagenum") - 1);
                      return Value();
                  });
    ip.addCommand(QStringLiteral("Wipe"), {}, [this](const ValueList&) {
        document_->wipe();
        return Value();
    });
    // Lets the client read apiVersion (2) through the same command path as any other call.
    ip.addCommand(QStringLiteral("_apiVersion"), {},
                  [](const ValueList&) { return Value(apiVersion); });
}

// ---------------------------------------------------------------------------

EmbedApplication::EmbedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("orlix"));
    setOrganizationDomain(QStringLiteral("orlix.org"));
    // windows closed by hand leave the client in charge
    setQuitOnLastWindowClosed(false);
}

// Clients go before the socket closes. Closing is skipped when serve never ran and socket_ is
// still -1.
EmbedApplication::~EmbedApplication() {
    clients_.clear();
    if (socket_ >= 0) ::close(socket_);
}

// Takes ownership of fd. The socket stays non-blocking while idle, so the notifier only signals
// readiness; onReadable makes it blocking for each whole request.
void EmbedApplication::serve(int fd) {
    socket_ = fd;
    setBlocking(fd, false);
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EmbedApplication::onReadable);
}

// An exception escaping any event handler is printed and the event reported as unhandled, so one
// failing request does not end the process.
bool EmbedApplication::notify(QObject* receiver, QEvent* e) {
    try {
        return QApplication::notify(receiver, e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "Orlix remote: %s\n", ex.what());
    } catch (...) {
        std::fprintf(stderr, "Orlix remote: unknown error\n");
    }
    return false;
}

void EmbedApplication::onReadable() {
    if (finished_) return;
    // The notifier stays off while a request is read and run, so no second activation arrives for
    // the same socket. Blocking mode lets readFrame wait for the whole frame.
    notifier_->setEnabled(false);
    setBlocking(socket_, true);
    QByteArray request;
    QString error;
    if (!readFrame(socket_, request, error)) {
        // A clean close between requests is the normal end and prints nothing; other read errors
        // are reported.
        if (error != QLatin1String("connection closed"))
            std::fprintf(stderr, "Orlix remote: %s\n", qPrintable(error));
        finish();
        return;
    }
    bool quit = false;
    QByteArray reply = handleRequest(request, quit);
    // An over-long reply is replaced by a short ValueError, so every frame sent stays within the
    // protocol limit.
    if (quint32(reply.size()) > embedproto::maxFrameLength || reply.size() < 0)
        reply = embedproto::pickleError(QStringLiteral("ValueError"),
                                        QStringLiteral("The reply is too large to send"));
    // a window whose Close ran goes after answering
    for (auto it = clients_.begin(); it != clients_.end();) {
        // Runs after handleRequest has returned, so a client erased here is never in the middle of
        // its own command.
        if (it->second->closeRequested())
            it = clients_.erase(it);
        else
            ++it;
    }
    // writeFrame runs before quit is tested, so the reply to _Quit is sent before the session
    // ends. A failed write also ends the session.
    if (!writeFrame(socket_, reply) || quit) {
        finish();
        return;
    }
    // Back to the idle state: non-blocking, with the notifier waiting for the next request.
    setBlocking(socket_, false);
    notifier_->setEnabled(true);
}

void EmbedApplication::finish() {
    // Repeated calls do nothing. The socket is shut in both directions but stays open until the
    // destructor closes it, and quit is queued so the current handler returns first.
    if (finished_) return;
    finished_ = true;
    if (notifier_) notifier_->setEnabled(false);
    ::shutdown(socket_, SHUT_RDWR);
    clients_.clear();
    QTimer::singleShot(0, this, &QCoreApplication::quit);
}

QByteArray EmbedApplication::newWindow(const QString& title, std::shared_ptr<Document> document,
                                       bool hidden) {
    // The counter only grows, so a closed window's number is never reused within a session.
    const qint64 number = clientcounter_++;
    auto client = std::make_unique<EmbeddedClient>(title, std::move(document), hidden);
    CommandInterpreter& ip = client->interpreter();
    QStringList names = ip.commandNames().values();
    names.sort();
    // the help of each command is its doc string in the interpreter
    QString expr = QStringLiteral("[(n, getattr(globals().get(n), '__doc__', None) or '') "
                                  "for n in ") +
                   Value::strings(names).repr() + QLatin1Char(']');
    // The interpreter builds (name, doc) pairs for each command; for names Close and Zoom it gives
    // a two-item list of tuples. If the result is not a list of the same length, each command gets
    // an empty help string instead.
    Value helps = ip.evaluate(expr);
    ValueList commands;
    if (helps.isList() && helps.items().size() == std::size_t(names.size())) {
        commands = helps.items();
    } else {
        for (const QString& n : names)
            commands.push_back(Value::tuple({Value(n), Value(QString())}));
    }
    // Stored only after every step that can throw, so a failed evaluation leaves no half-made
    // window in clients_. The reply is the pickled tuple (number, [(name, help), ...]).
    clients_[number] = std::move(client);
    return embedproto::pickleValue(Value::tuple({Value(number), Value::list(std::move(commands))}));
}

QByteArray EmbedApplication::handleRequest(const QByteArray& data, bool& quit) {
    quit = false;
    try {
        const embedproto::Request r = embedproto::decodeRequest(data);
        // Window -1 addresses the application itself. Only the keyword hidden is accepted there,
        // and any other keyword raises.
        if (r.window == -1) {
            bool hidden = false;
            for (const auto& [k, v] : r.kwargs) {
                if (k.isStr() && k.toStr() == QLatin1String("hidden"))
                    hidden = v.toBool();
                else
                    throw std::invalid_argument("unexpected keyword argument " +
                                                k.repr().toStdString());
            }
            if (r.name == QLatin1String("_NewWindow")) {
                if (r.args.size() != 1) throw std::invalid_argument("_NewWindow takes a title");
                return newWindow(stringArg(r.args[0], "title"), nullptr, hidden);
            }
            if (r.name == QLatin1String("_NewWindowCopy")) {
                // Opens a second view on an existing window's document, shared through its
                // shared_ptr, so both windows show the same data.
                if (r.args.size() != 2 || !r.args[1].isInt())
                    throw std::invalid_argument("_NewWindowCopy takes a title and a window number");
                const auto it = clients_.find(r.args[1].toInt());
                if (it == clients_.end())
                    throw std::invalid_argument("Unknown window number " +
                                                std::to_string(r.args[1].toInt()));
                return newWindow(stringArg(r.args[0], "title"), it->second->document(), hidden);
            }
            if (r.name == QLatin1String("_Quit")) {
                quit = true;
                return embedproto::pickleValue(Value());
            }
            return embedproto::pickleError(QStringLiteral("ValueError"),
                                           QStringLiteral("No Orlix command %1").arg(r.name));
        }
        const auto it = clients_.find(r.window);
        if (it == clients_.end())
            return embedproto::pickleError(
                QStringLiteral("ValueError"),
                QStringLiteral("Unknown window number %1").arg(r.window));
        CommandInterpreter& ip = it->second->interpreter();
        // Unknown names are refused before anything runs, so only registered commands reach
        // runPickle.
        if (!ip.commandNames().contains(r.name))
            return embedproto::pickleError(QStringLiteral("ValueError"),
                                           QStringLiteral("No Orlix command %1").arg(r.name));
        return ip.runPickle(r.call, embedproto::maxFrameLength);
    } catch (const std::exception& e) {
        return embedproto::pickleError(QStringLiteral("ValueError"), QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------

int runEmbedRemote(int& argc, char** argv) {
    EmbedApplication app(argc, argv);
    const int fd = connectionFromStdin();
    if (fd < 0) return 1;
    // the token proves to the client that this is the process it started
    const std::string token = readLine(0, 64);
    if (!writeAll(fd, token.data(), token.size())) {
        ::close(fd);
        return 1;
    }

    // Python and the registries start only after the handshake, so a failed connection exits with
    // status 1 without starting them.
    PythonRuntime::start();
    registerBuiltinWidgets();
    registerStandardImportCommands();
    // the calling program has full control already
    transient_settings().set(QStringLiteral("unsafe_mode"), Value(true));

    app.serve(fd);
    // From here the event loop drives everything; exec returns once finish has queued quit.
    const int rc = app.exec();
    return rc;
}
