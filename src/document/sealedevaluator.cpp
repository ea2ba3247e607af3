#include "document/sealedevaluator.h"

#include "utils/translate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sealed {

namespace {

constexpr const TrContext& tr = trctx::Evaluate;

// Python and numpy load in well under a second; a loaded machine gets slack.
constexpr int kStartTimeoutMs = 30000;
// After a failed start, requests fail at once for this long instead of
// paying for another start on every redraw.
constexpr qint64 kRetryAfterMs = 30000;
// Headroom of the wall-clock timer over the helper's own CPU limit.
constexpr int kWallSlackMs = 2000;

QString defaultProgram() {
    const QString dir =
        QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
                  .absolutePath();
    return dir + QStringLiteral("/orlix-sealed");
}

// Waits up to timeoutMs for the socket to become readable; false on timeout.
bool waitReadable(int fd, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        const int left = timeoutMs - int(t.elapsed());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true; // let the read report it
    }
}

QString describeStatus(int status) {
    if (WIFSIGNALED(status))
        return tr("signal %1").arg(QString::fromUtf8(strsignal(WTERMSIG(status))));
    if (WIFEXITED(status)) return tr("exit code %1").arg(WEXITSTATUS(status));
    return tr("unknown state");
}

} // namespace

struct SealedEvaluator::Private {
    QString program;
    int timeLimit = 5;
    std::size_t memoryLimit = std::size_t(4) << 30;
    bool testHooks = false;

    pid_t pid = 0;
    UniqueFd sock;
    // kept across helpers; a new helper is sent them with its first request
    Arena requestArena, replyArena;
    // what the request arena holds; only trusted while the helper can map
    // it for reading only
    ResidentArrays resident;
    std::uint32_t helperHas = 0; // ArenaFlags the running helper has mapped
    std::size_t lastResultBytes = 0;
    bool busy = false; // in an exchange
    bool helloPending = false; // spawned, greeting not read yet
    QString unavailable; // why the last start failed
    QElapsedTimer sinceFailure;

    QString tooLong() const {
        return tr("Evaluation took too long (more than %1 s) and was stopped").arg(timeLimit);
    }

    // Stops the helper and returns how it ended. With `grace`, a helper that
    // is already ending gets that long to report its own end (a CPU limit).
    int reap(int graceMs) {
        if (pid <= 0) return 0;
        sock.reset();
        helloPending = false;
        int status = 0;
        QElapsedTimer t;
        t.start();
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) break;
            if (t.elapsed() >= graceMs) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            ::usleep(2000);
        }
        pid = 0;
        return status;
    }

    // Starts the helper and waits until it is ready; on failure sets
    // `unavailable` and returns false.
    bool start() { return spawn() && awaitHello(); }

    // Starts the helper process without waiting for it to get ready.
    bool spawn() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
            return startFailed(QString::fromUtf8(std::strerror(errno)));
        UniqueFd mine(sv[0]), theirs(sv[1]);
        if (theirs.get() == 3) // dup2 onto itself would keep close-on-exec
            theirs.reset(::fcntl(sv[1], F_DUPFD_CLOEXEC, 10));

        const std::string prog = (program.isEmpty() ? defaultProgram() : program).toStdString();
        std::vector<std::string> args{prog,
                                      "--parent",
                                      std::to_string(::getpid()),
                                      "--cpu-seconds",
                                      std::to_string(timeLimit),
                                      "--memory",
                                      std::to_string(memoryLimit)};
        if (testHooks) args.emplace_back("--test-hooks");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, theirs.get(), 3);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGXCPU, SIGCHLD, SIGTERM, SIGINT})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t child = 0;
        const int rc = ::posix_spawn(&child, prog.c_str(), &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
            return startFailed(QStringLiteral("%1: %2").arg(QString::fromStdString(prog),
                                                            QString::fromUtf8(std::strerror(rc))));
        pid = child;
        sock = std::move(mine);
        helperHas = 0;
        helloPending = true;
        return true;
    }

    // Waits for the greeting of a helper that spawn() started; on failure
    // stops it, sets `unavailable` and returns false.
    bool awaitHello() {
        helloPending = false;
        QString why;
        try {
            if (!waitReadable(sock.get(), kStartTimeoutMs)) throw ProtocolError("no answer");
            Frame hello = receiveFrame(sock.get(), 4096);
            if (decodeHello(hello, why)) {
                unavailable.clear();
                return true;
            }
        } catch (const PeerClosed&) {
            why = tr("it ended at start (%1)").arg(describeStatus(reap(500)));
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        reap(0);
        return startFailed(why);
    }

    bool startFailed(const QString& why) {
        unavailable = why;
        sinceFailure.start();
        return false;
    }

    static Reply failure(const QString& message) {
        Reply r;
        r.status = Reply::Status::Failed;
        r.message = message;
        return r;
    }

    Reply unavailableReply() const {
        return failure(
            tr("Expressions of untrusted documents cannot be evaluated: the sealed evaluator is "
               "unavailable (%1)")
                .arg(unavailable));
    }

    // Arenas large enough for the request and, most likely, its result:
    // results are mostly as large as the largest array going in.
    void fitArenas(const Request& req) {
        constexpr std::size_t kMinArena = std::size_t(1) << 20;
        const auto grow = [&](Arena& a, std::size_t need, bool writable, std::uint32_t flag) {
            if (a.fd.valid() && a.map.size >= need) return;
            a = makeArena(std::max({need, kMinArena, 2 * a.map.size}), writable);
            helperHas &= ~flag;
            if (flag == RequestArena) resident.slots.clear();
        };
        grow(requestArena, requestArrayBytes(req), true, RequestArena);
        std::size_t largest = lastResultBytes;
        for (const Input& in : req.inputs)
            largest = std::max(largest, in.array.size() * sizeof(double));
        grow(replyArena, largest, false, ReplyArena);
    }

    // One exchange with a running helper. Throws PeerClosed when the helper
    // is gone before the request was sent.
    Reply exchange(const Request& req, const Answerer& answer) {
        fitArenas(req);
        const std::uint32_t attach = (RequestArena | ReplyArena) & ~helperHas;
        std::vector<int> fds;
        const bool readOnly = requestArena.readOnly.valid();
        if (attach & RequestArena)
            fds.push_back(readOnly ? requestArena.readOnly.get() : requestArena.fd.get());
        if (attach & ReplyArena) fds.push_back(replyArena.fd.get());
        sendFrame(sock.get(),
                  encodeRequest(req, requestArena.map, attach, readOnly ? &resident : nullptr),
                  fds);
        helperHas |= attach;
        try {
            // the time answering questions counts as well
            QElapsedTimer waited;
            waited.start();
            const int budgetMs = timeLimit * 1000 + kWallSlackMs;
            Frame frame;
            for (std::size_t asked = 0;; ++asked) {
                const int left = budgetMs - int(waited.elapsed());
                if (left <= 0 || !waitReadable(sock.get(), left)) {
                    reap(0);
                    return failure(tooLong());
                }
                frame = receiveFrame(sock.get());
                if (!isQuestion(frame)) break;
                if (asked >= kMaxItems) throw ProtocolError("too many questions");
                const Question q = decodeQuestion(frame);
                const Answer a = answer ? answer(q) : Answer{false, tr("Not available here")};
                sendFrame(sock.get(), encodeAnswer(a));
            }
            const bool ownFile = !frame.fds.empty();
            Reply reply = decodeReply(frame, replyArena.map);
            if (ownFile) lastResultBytes = reply.array.size() * sizeof(double);
            return reply;
        } catch (const PeerClosed&) {
            const int status = reap(500);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return failure(tooLong());
            return failure(
                tr("The sealed evaluator stopped unexpectedly (%1)").arg(describeStatus(status)));
        } catch (const ProtocolError& e) {
            reap(0);
            return failure(tr("The sealed evaluator sent an invalid reply (%1)")
                               .arg(QString::fromUtf8(e.what())));
        }
    }
};

SealedEvaluator& SealedEvaluator::instance() {
    static SealedEvaluator e;
    return e;
}

SealedEvaluator::SealedEvaluator() : d_(std::make_unique<Private>()) {}

SealedEvaluator::~SealedEvaluator() {
    stop();
}

void SealedEvaluator::setProgram(const QString& path) {
    d_->program = path;
    stop();
}

QString SealedEvaluator::program() const {
    return d_->program.isEmpty() ? defaultProgram() : d_->program;
}

void SealedEvaluator::setTimeLimit(int seconds) {
    d_->timeLimit = std::max(1, seconds);
    stop();
}

int SealedEvaluator::timeLimit() const {
    return d_->timeLimit;
}

void SealedEvaluator::setMemoryLimit(std::size_t bytes) {
    d_->memoryLimit = bytes;
    stop();
}

void SealedEvaluator::setTestHooks(bool on) {
    d_->testHooks = on;
    stop();
}

void SealedEvaluator::stop() {
    d_->reap(0);
    d_->unavailable.clear();
}

void SealedEvaluator::prestart() {
    Private& d = *d_;
    if (d.pid || d.busy) return;
    if (!d.unavailable.isEmpty() && d.sinceFailure.elapsed() < kRetryAfterMs) return;
    d.spawn();
}

long SealedEvaluator::pid() const {
    return d_->pid;
}

Reply SealedEvaluator::evaluate(const Request& req, const Answerer& answer) {
    Private& d = *d_;
    // answering a question must not start another exchange on the same socket
    if (d.busy) return Private::failure(tr("The sealed evaluator is busy with another request"));
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(d.busy);
    // a helper that ended while idle (killed, or it exited) is replaced once
    for (int attempt = 0; attempt < 2; ++attempt) {
        int status = 0;
        if (d.pid && ::waitpid(d.pid, &status, WNOHANG) == d.pid) {
            d.pid = 0;
            d.sock.reset();
        }
        if (!d.pid) {
            if (!d.unavailable.isEmpty() && d.sinceFailure.elapsed() < kRetryAfterMs)
                return d.unavailableReply();
            if (!d.start()) return d.unavailableReply();
        } else if (d.helloPending && !d.awaitHello())
            return d.unavailableReply();
        try {
            return d.exchange(req, answer);
        } catch (const PeerClosed&) {
            d.reap(0);
        } catch (const std::exception& e) {
            d.reap(0);
            return Private::failure(QString::fromUtf8(e.what()));
        }
    }
    return Private::failure(tr("The sealed evaluator stopped unexpectedly (%1)")
                                .arg(tr("it ended before the request")));
}

} // namespace sealed
