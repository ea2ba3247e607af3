/*
 * Runs a reader in a forked child and carries its items back through an anonymous memory file. The
 * child serializes the result with Out and writeItems, then leaves with _exit. The parent polls
 * waitpid under a time limit, maps the file, and rebuilds the items with In and readAnswer. The
 * answer starts with a status word, followed by either a message or the item list; every field is
 * a 64-bit word or a length-prefixed block padded to 8 bytes. Numeric arrays are adopted from the
 * mapping in place, and a shared keeper unmaps it when the last holder is gone.
 */
#include "dataimport/readapart.h"

#include "document/loading.h" // ImportFileError
#include "utils/translate.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const TrContext& tr = trctx::Import;

// The first word of the answer. Any other value makes the parent report a damaged file, after
// readAnswer has tried to read it.
enum Status : std::uint64_t { Ok = 0x4f4b, Importing = 1, File = 2 };

// Writes the child's answer into a file descriptor, arrays aligned to 8
// bytes so that the parent can use them where they lie.
class Out {
public:
    explicit Out(int fd) : fd_(fd) {}
    bool ok = true;
    // Loops until all n bytes are written and retries on EINTR. A zero or failed write clears ok,
    // after which every later write does nothing, so the child exits with status 3. pos_ counts
    // the bytes written so that pad() knows the alignment.
    void raw(const void* p, std::size_t n) {
        const char* c = static_cast<const char*>(p);
        while (ok && n > 0) {
            const ssize_t w = ::write(fd_, c, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                return;
            }
            c += w;
            n -= std::size_t(w);
            pos_ += std::size_t(w);
        }
    }
    void u64(std::uint64_t v) { raw(&v, 8); }
    void bytes(const QByteArray& b) {
        u64(std::uint64_t(b.size()));
        raw(b.constData(), std::size_t(b.size()));
        pad();
    }
    void text(const QString& s) { bytes(s.toUtf8()); }
    // Rounds pos_ up to a multiple of 8 with zero bytes. For example, a 5-byte text from offset 0
    // is an 8-byte length plus 5 bytes, so pos_ is 13 and 3 zeros bring it to 16. In::take rounds
    // in the same way, so both sides stay in step.
    void pad() {
        static const char zeros[8] = {0};
        if (pos_ % 8) raw(zeros, 8 - pos_ % 8);
    }

private:
    int fd_;
    std::size_t pos_ = 0;
};

// Per item the fields are: path, name, text flag, then either the text count and the texts, or
// ndim, each dimension, the element count and the raw doubles; then the option count and key/repr
// pairs. readAnswer reads them in exactly this order, so a change here must be matched there. Each
// field before an array is a whole number of 8-byte words, which keeps the doubles 8-aligned in
// the mapping.
void writeItems(Out& out, const std::vector<ImportItem>& items) {
    out.u64(Ok);
    out.u64(items.size());
    for (const ImportItem& it : items) {
        out.text(it.path);
        out.text(it.name);
        out.u64(it.isText);
        if (it.isText) {
            out.u64(std::uint64_t(it.texts.size()));
            for (const QString& t : it.texts)
                out.text(t);
        } else {
            out.u64(it.values.ndim());
            for (std::size_t d : it.values.shape())
                out.u64(d);
            out.u64(it.values.size());
            out.raw(it.values.data(), it.values.size() * sizeof(double));
        }
        out.u64(it.options.size());
        for (const auto& [key, value] : it.options) {
            out.text(key);
            // Options travel as repr text and are parsed back in the parent with
            // Value::parseLiteral.
            out.text(value.repr());
        }
    }
}

// Reads the answer from the mapped memory; the arrays stay where they are,
// kept alive by the mapping.
class In {
public:
    In(const char* p, std::size_t n, std::shared_ptr<void> keeper)
        : p_(p), end_(p + n), keeper_(std::move(keeper)) {}
    bool ok = true;
    // A short read sets ok to false and returns 0, so every loop driven by a count read this way
    // ends at once.
    std::uint64_t u64() {
        if (end_ - p_ < 8) {
            ok = false;
            return 0;
        }
        std::uint64_t v;
        std::memcpy(&v, p_, 8);
        p_ += 8;
        return v;
    }
    // Returns the start of an n-byte block and steps over its padding. The check padded < n
    // catches wrap-around when n is near 2^64, and a block running past the end clears ok and
    // yields null.
    const char* take(std::uint64_t n) {
        const std::uint64_t padded = (n + 7) / 8 * 8;
        if (!ok || padded < n || std::uint64_t(end_ - p_) < padded) {
            ok = false;
            return nullptr;
        }
        const char* at = p_;
        p_ += padded;
        return at;
    }
    QString text() {
        const std::uint64_t n = u64();
        const char* at = take(n);
        return at ? QString::fromUtf8(at, int(n)) : QString();
    }
    // Compares n with the whole doubles left before multiplying, so n * 8 cannot overflow. The
    // column wraps the mapped bytes without a copy and shares keeper_, so the mapping outlives it.
    Column doubles(std::uint64_t n) {
        if (n > std::uint64_t(end_ - p_) / sizeof(double)) {
            ok = false;
            return Column(std::size_t(0));
        }
        const char* at = take(n * sizeof(double));
        if (!at) return Column(std::size_t(0));
        return Column::adopt(const_cast<double*>(reinterpret_cast<const double*>(at)),
                             std::size_t(n), keeper_);
    }

private:
    const char* p_;
    const char* end_;
    std::shared_ptr<void> keeper_;
};

// Rebuilds the items in the order writeItems wrote them and stops at the first short read. The
// caller checks in.ok afterwards. At most 64 dimension words are read per array.
std::vector<ImportItem> readAnswer(In& in) {
    std::vector<ImportItem> items;
    const std::uint64_t count = in.u64();
    for (std::uint64_t i = 0; in.ok && i < count; ++i) {
        ImportItem it;
        it.path = in.text();
        it.name = in.text();
        it.isText = in.u64() != 0;
        if (it.isText) {
            const std::uint64_t n = in.u64();
            for (std::uint64_t k = 0; in.ok && k < n; ++k)
                it.texts << in.text();
        } else {
            const std::uint64_t ndim = in.u64();
            std::vector<std::size_t> shape;
            for (std::uint64_t d = 0; in.ok && d < ndim && d < 64; ++d)
                shape.push_back(std::size_t(in.u64()));
            const std::uint64_t n = in.u64();
            it.values = NDArray(in.doubles(n), std::move(shape));
        }
        const std::uint64_t nopts = in.u64();
        for (std::uint64_t k = 0; in.ok && k < nopts; ++k) {
            const QString key = in.text();
            const QString repr = in.text();
            try {
                it.options[key] = Value::parseLiteral(repr);
            } catch (const std::exception&) {
                // a value that does not come back is an option not given
            }
        }
        items.push_back(std::move(it));
    }
    return items;
}

} // namespace

std::vector<ImportItem> readItemsApart(const std::function<std::vector<ImportItem>()>& read,
                                       const QString& format, const QString& filename,
                                       std::optional<double> allowedSeconds) {
    // MFD_CLOEXEC only closes the descriptor across exec, so the forked child still inherits it
    // and writes its answer there.
    const int fd = memfd_create("orlix-import", MFD_CLOEXEC);
    if (fd < 0) return read();
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fd);
        return read();
    }
    if (pid == 0) {
        // the child: no Python, no Qt event loop, no destructors at exit
        Out out(fd);
        try {
            writeItems(out, read());
        } catch (const ImportFileError& e) {
            out.u64(File);
            out.text(e.message());
        } catch (const std::exception& e) {
            out.u64(Importing);
            out.text(QString::fromUtf8(e.what()));
        }
        // _exit skips atexit handlers and static destructors in the copied process. Status 3 marks
        // a write that failed, which the parent reports as damage.
        _exit(out.ok ? 0 : 3);
    }

    // A damaged file can also send the libraries into an endless loop: the
    // child gets time in proportion to the file, then it is stopped.
    const double allowed =
        allowedSeconds ? *allowedSeconds : 120 + double(QFileInfo(filename).size()) / (4 << 20);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    // The sleep between polls doubles from 200 µs up to 20 ms, so a quick child is collected soon
    // and a slow one costs little CPU. WNOHANG returns 0 while the child runs.
    for (useconds_t nap = 200;; nap = std::min<useconds_t>(nap * 2, 20000)) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        // On timeout the child is killed and then reaped with a blocking wait, so no zombie is
        // left behind.
        if (clock.elapsed() > allowed * 1000) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(fd);
            throw ImportingError(
                tr("Could not read %1 file '%2': reading it did not finish in %3 seconds")
                    .arg(format, QFileInfo(filename).fileName())
                    .arg(int(allowed)));
        }
        usleep(nap);
    }
    const auto damaged = [&]() {
        ::close(fd);
        return ImportingError(tr("Could not read %1 file '%2': the file is damaged")
                                  .arg(format, QFileInfo(filename).fileName()));
    };
    // A child ended by a signal (a crash) or by a nonzero exit code counts as a damaged file.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw damaged();
    struct stat st;
    // Sixteen bytes is the least any answer has: a status word plus a count or a message length.
    if (fstat(fd, &st) != 0 || st.st_size < 16) throw damaged();
    const std::size_t size = std::size_t(st.st_size);
    // MAP_PRIVATE with PROT_WRITE gives a copy-on-write view, so writes through adopted arrays
    // stay in this process. Closing the descriptor afterwards leaves the mapping valid.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw ImportingError(tr("Could not read %1 file '%2': %3")
                                 .arg(format, QFileInfo(filename).fileName(),
                                      QString::fromLocal8Bit(std::strerror(errno))));
    // Shared by the In reader and every adopted Column; the memory is unmapped when the last of
    // them is released.
    std::shared_ptr<void> keeper(map, [size](void* p) { munmap(p, size); });
    In in(static_cast<const char*>(map), size, keeper);
    const std::uint64_t kind = in.u64();
    // The child's error kind is rethrown here, so an ImportFileError stays an ImportFileError in
    // the parent.
    if (kind == File) throw ImportFileError(in.text());
    if (kind == Importing) throw ImportingError(in.text());
    std::vector<ImportItem> items = readAnswer(in);
    // Any short read or an unknown status word ends as the damaged-file error.
    if (!in.ok || kind != Ok)
        throw ImportingError(tr("Could not read %1 file '%2': the file is damaged")
                                 .arg(format, QFileInfo(filename).fileName()));
    return items;
}
