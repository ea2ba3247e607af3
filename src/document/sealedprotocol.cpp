/*
 * Turns the requests, replies, greetings, questions and answers that pass between the program and
 * the sealed helper into bytes and back, and makes the sealed memory files that carry array
 * values. Every datagram starts with a 16-byte head (frame magic, flags, body length); a body
 * larger than kMaxInlineBody travels in a sealed memory file sent as the first descriptor. Array
 * values never travel in a body: they lie in shared arenas or a file of their own, and the body
 * names them by byte offset. Writer builds bodies and Reader reads them, throwing ProtocolError at
 * any overrun, while each decoder also checks kind, version, trailing bytes and attached
 * descriptors.
 */
#include "document/sealedprotocol.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sealed {

// Self-move is skipped; otherwise reset closes the descriptor held so far before taking over o's.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

// A negative value means no descriptor, so nothing is closed then.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Each body starts with the magic of its kind and then kVersion, so a body of one kind is refused
// where another is expected.
constexpr std::uint32_t kFrameMagic = 0x4f525846;   // framing of every datagram
constexpr std::uint32_t kRequestMagic = 0x4f525852; // bodies, by kind
constexpr std::uint32_t kReplyMagic = 0x4f525859;
constexpr std::uint32_t kHelloMagic = 0x4f525848;
constexpr std::uint32_t kQuestionMagic = 0x4f525851;
constexpr std::uint32_t kAnswerMagic = 0x4f525841;
constexpr std::uint32_t kVersion = 1;
// Frame flag: the body is in a sealed memory file instead of the datagram.
constexpr std::uint32_t kBodyInFile = 1;
// A file carrying these three seals cannot change size or content; mapSealedFile demands all of
// them.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

[[noreturn]] void fail(const std::string& what) {
    throw ProtocolError(what);
}

[[noreturn]] void failErrno(const char* what) {
    throw ProtocolError(std::string(what) + ": " + std::strerror(errno));
}

// ---------------------------------------------------------------- body encoding

class Writer {
public:
    // Values are copied in host byte order, so both ends must share it.
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void u64(std::uint64_t v) { raw(&v, sizeof v); }
    // Text is a u64 byte count and then the UTF-8 bytes, unterminated; "ab" takes 8 + 2 = 10
    // bytes.
    void str(const QString& s) {
        const QByteArray b = s.toUtf8();
        u64(std::uint64_t(b.size()));
        out_.append(b);
    }
    void raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), int(n)); }
    QByteArray take() { return std::move(out_); }

private:
    QByteArray out_;
};

// Reads a body, refusing to step past its end.
class Reader {
public:
    // The reader points into b without copying it, so b must outlive it.
    explicit Reader(const QByteArray& b) : p_(b.constData()), left_(std::size_t(b.size())) {}
    std::uint32_t u32() {
        std::uint32_t v;
        raw(&v, sizeof v);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t v;
        raw(&v, sizeof v);
        return v;
    }
    QString str() {
        const std::uint64_t n = u64();
        // The length is checked against what is left before any text is built.
        if (n > left_) fail("text longer than the message");
        const QString s = QString::fromUtf8(p_, int(n));
        p_ += n;
        left_ -= n;
        return s;
    }
    // A count of items each at least `minItemBytes` long, bounded by what is left.
    std::size_t count(std::size_t minItemBytes) {
        // minItemBytes is the least encoded size of one item, so a forged count cannot outrun the
        // message: with 100 bytes left and 16 per item, at most 6 items pass.
        const std::uint64_t n = u64();
        if (n > kMaxItems || n * minItemBytes > left_) fail("count beyond the message");
        return std::size_t(n);
    }
    void expectEnd() const {
        // Decoders call this last, so a body with extra bytes is refused.
        if (left_ != 0) fail("trailing bytes in message");
    }

private:
    void raw(void* out, std::size_t n) {
        // memcpy reads values that may sit unaligned in the body.
        if (n > left_) fail("message too short");
        std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
    }
    const char* p_;
    std::size_t left_;
};

// ---------------------------------------------------------------- arrays

void writeArrayHeader(Writer& w, const NDArray& a, std::uint64_t offset) {
    // Only the header goes in the body: type, dimension count, one u64 per dimension, then the
    // byte offset of the values in their memory file.
    w.u32(std::uint32_t(DType::Float64));
    w.u32(std::uint32_t(a.ndim()));
    for (std::size_t d : a.shape())
        w.u64(d);
    w.u64(offset);
}

// An array described by the reader, over the mapping (which may be empty
// when there is no memory file).
NDArray readArray(Reader& r, const Mapping& map) {
    // Only float64 elements are accepted.
    if (r.u32() != std::uint32_t(DType::Float64)) fail("unsupported element type");
    const std::uint32_t ndim = r.u32();
    if (ndim > kMaxDims) fail("too many dimensions");
    std::vector<std::size_t> shape(ndim);
    std::uint64_t count = 1;
    for (auto& d : shape) {
        const std::uint64_t n = r.u64();
        // Before each multiplication, count must not exceed (kMaxArrayBytes / 8) / n, so count * 8
        // stays within kMaxArrayBytes; shape {3, 4} gives 12 values, 96 bytes. After a zero extent
        // count stays 0 and every later check passes.
        if (n != 0 && count > (kMaxArrayBytes / sizeof(double)) / n) fail("array too large");
        count *= n;
        d = std::size_t(n);
    }
    const std::uint64_t offset = r.u64();
    const std::uint64_t bytes = count * sizeof(double);
    // An offset that is a multiple of 8 lets the doubles be used in place.
    if (offset % alignof(double) != 0) fail("misaligned array");
    // Two comparisons, so offset + bytes cannot overflow; with a 96-byte map and offset 64, four
    // values (32 bytes) fit and five (40) are refused.
    if (offset > map.size || bytes > map.size - offset) fail("array beyond its memory file");
    // The values stay in the mapping and the Column is handed map.keeper, whose deleter unmaps; an
    // empty array never touches the mapping.
    Column values = count == 0 ? Column(std::size_t(0))
                               : Column::adopt(reinterpret_cast<double*>(map.data + offset),
                                               std::size_t(count), map.keeper);
    return NDArray(std::move(values), std::move(shape));
}

// The memory file holding every array, one after the other.
UniqueFd arraysFile(const std::vector<const NDArray*>& arrays,
                    std::vector<std::uint64_t>& offsets) {
    // Offsets are running byte totals: arrays of 3 and 2 values get offsets 0 and 24, total 40. A
    // zero total yields an empty descriptor and no file.
    std::size_t total = 0;
    offsets.clear();
    for (const NDArray* a : arrays) {
        offsets.push_back(total);
        total += a->size() * sizeof(double);
    }
    if (total == 0) return UniqueFd();
    return sealedMemoryFile(total, [&](char* p) {
        for (std::size_t i = 0; i < arrays.size(); ++i)
            if (arrays[i]->size())
                std::memcpy(p + offsets[i], arrays[i]->data(), arrays[i]->size() * sizeof(double));
    });
}

Mapping mappingOf(Frame& frame, std::size_t index) {
    // With no descriptor at index, an empty Mapping lets readArray accept only zero-element arrays
    // at offset 0.
    if (frame.fds.size() <= index) return Mapping();
    struct stat st;
    if (::fstat(frame.fds[index].get(), &st) != 0) failErrno("fstat");
    // The size comes from the file; mapSealedFile then checks its seals.
    if (!S_ISREG(st.st_mode) || st.st_size < 0) fail("array file is not a memory file");
    return mapSealedFile(frame.fds[index].get(), std::size_t(st.st_size));
}

void writeHeader(Writer& w, std::uint32_t magic) {
    w.u32(magic);
    w.u32(kVersion);
}

void readHeader(Reader& r, std::uint32_t magic) {
    if (r.u32() != magic) fail("unexpected message kind");
    if (r.u32() != kVersion) fail("unexpected protocol version");
}

} // namespace

// ---------------------------------------------------------------- memory files

UniqueFd sealedMemoryFile(std::size_t bytes, const std::function<void(char*)>& fill) {
    // MFD_ALLOW_SEALING is needed to add the seals later; MFD_CLOEXEC keeps the file out of
    // spawned processes.
    UniqueFd fd(::memfd_create("orlix-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid()) failErrno("memfd_create");
    if (::ftruncate(fd.get(), off_t(bytes)) != 0) failErrno("ftruncate");
    // With zero bytes nothing is mapped and fill is not called.
    if (bytes) {
        // populated in one go: page by page faults cost more than the copy
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
        if (p == MAP_FAILED) failErrno("mmap");
        fill(static_cast<char*>(p));
        ::munmap(p, bytes);
    }
    // The writable mapping is already gone here, because F_SEAL_WRITE cannot be added while one
    // exists; F_SEAL_SEAL then fixes the set of seals.
    if (::fcntl(fd.get(), F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) failErrno("seal");
    return fd;
}

Mapping mapSealedFile(int fd, std::size_t bytes) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // A file its sender could still change after these checks is refused.
    if (seals < 0 || (seals & kSeals) != kSeals) fail("memory file is not sealed");
    struct stat st;
    if (::fstat(fd, &st) != 0) failErrno("fstat");
    // bytes is the size the caller expects, such as the body length from a frame head.
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != bytes)
        fail("memory file has the wrong size");
    if (bytes > kMaxArrayBytes) fail("memory file too large");
    Mapping m;
    m.size = bytes;
    if (bytes == 0) return m;
    // A private writable mapping lets the receiver change its own copy while the sealed file stays
    // as sent.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) failErrno("mmap");
    m.data = static_cast<char*>(p);
    m.keeper = std::shared_ptr<void>(p, [bytes](void* q) { ::munmap(q, bytes); });
    return m;
}

// ---------------------------------------------------------------- framing

void sendFrame(int sock, const QByteArray& body, const std::vector<int>& fdsIn) {
    // The head is 16 bytes: frame magic, flags and body length.
    std::vector<int> fds;
    UniqueFd bodyFile;
    Writer head;
    head.u32(kFrameMagic);
    // A body file goes first among the descriptors, before the caller's; receiveFrame takes it off
    // the front.
    const bool inFile = std::size_t(body.size()) > kMaxInlineBody;
    head.u32(inFile ? kBodyInFile : 0);
    head.u64(std::uint64_t(body.size()));
    QByteArray datagram = head.take();
    if (inFile) {
        bodyFile = sealedMemoryFile(std::size_t(body.size()), [&](char* p) {
            std::memcpy(p, body.constData(), body.size());
        });
        fds.push_back(bodyFile.get());
    } else {
        datagram.append(body);
    }
    fds.insert(fds.end(), fdsIn.begin(), fdsIn.end());
    // The + 1 leaves room for the body file; the receiver's control buffer has the same room.
    if (fds.size() > kMaxFdsPerFrame + 1) fail("too many files for one message");

    iovec iov{datagram.data(), std::size_t(datagram.size())};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMaxFdsPerFrame + 1))] = {};
    if (!fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE, reported as PeerClosed, instead of SIGPIPE.
        const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n >= 0) return;
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) throw PeerClosed();
        failErrno("sendmsg");
    }
}

Frame receiveFrame(int sock, std::size_t maxBody) {
    // One head larger than the largest inline body, so every valid datagram fits and a longer one
    // sets MSG_TRUNC.
    QByteArray buf(int(kMaxInlineBody + 16), Qt::Uninitialized);
    iovec iov{buf.data(), std::size_t(buf.size())};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMaxFdsPerFrame + 1))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC keeps received descriptors out of processes started later.
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == ECONNRESET) throw PeerClosed();
        failErrno("recvmsg");
    }
    // take ownership of whatever arrived first, so that nothing leaks on refusal
    Frame frame;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The descriptors are the bytes after the control header, one int each.
        const std::size_t nfds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < nfds; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            frame.fds.emplace_back(fd);
        }
    }
    // A zero-length datagram without descriptors is the peer's orderly close.
    if (n == 0 && frame.fds.empty()) throw PeerClosed();
    if (msg.msg_flags & MSG_TRUNC) fail("message too long");
    if (msg.msg_flags & MSG_CTRUNC) fail("too many files with a message");
    buf.truncate(int(n));
    Reader r(buf);
    if (r.u32() != kFrameMagic) fail("not a message of this protocol");
    const std::uint32_t flags = r.u32();
    const std::uint64_t size = r.u64();
    if (size > maxBody) fail("message body too large");
    if (flags == 0) {
        // Inline body: the datagram minus its 16-byte head must be exactly the declared size.
        if (std::uint64_t(n) - 16 != size) fail("message body has the wrong length");
        frame.body = buf.mid(16);
    } else if (flags == kBodyInFile) {
        // A file body comes with a datagram that is only the head; the file's size must equal the
        // declared one.
        if (n != 16 || frame.fds.empty()) fail("message body file missing");
        const Mapping m = mapSealedFile(frame.fds.front().get(), std::size_t(size));
        // The body is copied out; the mapping m is unmapped when it goes out of scope.
        frame.body = QByteArray(m.data, int(size));
        // Only the sender's own descriptors are left in fds.
        frame.fds.erase(frame.fds.begin());
    } else {
        fail("unknown message flags");
    }
    // With the body file removed, the limit matches the sender's.
    if (frame.fds.size() > kMaxFdsPerFrame) fail("too many files with a message");
    return frame;
}

// ---------------------------------------------------------------- arenas

Arena makeArena(std::size_t bytes, bool writable) {
    // Arenas are sealed against resizing but not writing, since one side writes each of them;
    // F_SEAL_SEAL keeps F_SEAL_WRITE from ever being added.
    if (bytes == 0 || bytes > kMaxArrayBytes) fail("arena size out of bounds");
    Arena a;
    a.fd.reset(::memfd_create("orlix-sealed-arena", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!a.fd.valid()) failErrno("memfd_create");
    if (::ftruncate(a.fd.get(), off_t(bytes)) != 0) failErrno("ftruncate");
    if (::fcntl(a.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        failErrno("seal");
    a.map = mapArena(a.fd.get(), writable);
    if (writable) {
        // A fresh read-only open of the same file gives a descriptor the receiver cannot map for
        // writing; it is made only for writable arenas.
        const std::string self = "/proc/self/fd/" + std::to_string(a.fd.get());
        a.readOnly.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    }
    return a;
}

Mapping mapArena(int fd, bool writable) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // Unlike mapSealedFile, only shrink and grow seals are required, and the size is taken from
    // the file itself; an empty file is refused.
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW))
        fail("arena is not sealed");
    struct stat st;
    if (::fstat(fd, &st) != 0) failErrno("fstat");
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || std::uint64_t(st.st_size) > kMaxArrayBytes)
        fail("arena has a wrong size");
    const std::size_t bytes = std::size_t(st.st_size);
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    // A shared mapping, so each side sees what the other writes.
    void* p = ::mmap(nullptr, bytes, prot, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) failErrno("mmap");
    Mapping m;
    m.data = static_cast<char*>(p);
    m.size = bytes;
    m.keeper = std::shared_ptr<void>(p, [bytes](void* q) { ::munmap(q, bytes); });
    return m;
}

// The request arena must hold at least this much, as encodeRequest lays Array inputs back to back
// from offset 0.
std::size_t requestArrayBytes(const Request& req) {
    std::size_t total = 0;
    for (const Input& in : req.inputs)
        if (in.kind == Input::Kind::Array) total += in.array.size() * sizeof(double);
    return total;
}

// ---------------------------------------------------------------- requests

QByteArray encodeRequest(const Request& req, const Mapping& arena, std::uint32_t attached,
                         ResidentArrays* resident) {
    // Checked first, so no copy can run past the arena.
    if (requestArrayBytes(req) > arena.size) fail("request arena too small");
    Writer w;
    writeHeader(w, kRequestMagic);
    // These flags tell the receiver how many arena descriptors come with the frame.
    w.u32(attached);
    w.u32(std::uint32_t(req.mode));
    w.u32(req.testFlags);
    w.str(req.code);
    w.u64(req.definitions.size());
    for (const Definition& d : req.definitions) {
        w.str(d.name);
        w.str(d.code);
    }
    w.u64(req.inputs.size());
    std::size_t offset = 0;
    std::vector<std::pair<std::size_t, Column>> now;
    for (const Input& in : req.inputs) {
        w.str(in.name);
        w.str(in.column);
        w.u32(std::uint32_t(in.kind));
        switch (in.kind) {
        case Input::Kind::Array: {
            const std::size_t bytes = in.array.size() * sizeof(double);
            // An array that resident records at the same offset with the same data pointer and
            // length is not copied again; now becomes the new record, and zero-byte arrays are not
            // recorded.
            bool there = false;
            if (resident) {
                for (const auto& [at, column] : resident->slots)
                    there = there || (at == offset && column.data() == in.array.data() &&
                                      column.size() == in.array.size());
            }
            if (bytes && !there) std::memcpy(arena.data + offset, in.array.data(), bytes);
            if (bytes) now.emplace_back(offset, in.array.values());
            writeArrayHeader(w, in.array, offset);
            offset += bytes;
            break;
        }
        case Input::Kind::Text:
            w.u64(std::uint64_t(in.texts.size()));
            for (const QString& t : in.texts)
                w.str(t);
            break;
        case Input::Kind::Error:
            w.str(in.error);
            break;
        }
    }
    if (resident) resident->slots = std::move(now);
    return w.take();
}

// New arenas are mapped first, request arena read-only and reply arena writable; an arena not
// attached keeps the mapping passed in.
Request decodeRequest(Frame& frame, Mapping& requestArena, Mapping& replyArena) {
    Reader r(frame.body);
    readHeader(r, kRequestMagic);
    const std::uint32_t attached = r.u32();
    if (attached > (RequestArena | ReplyArena)) fail("unknown arena flags");
    const std::size_t nfds =
        std::size_t((attached & RequestArena) != 0) + std::size_t((attached & ReplyArena) != 0);
    // The descriptors must match the attached flags exactly.
    if (frame.fds.size() != nfds) fail("arenas missing");
    std::size_t next = 0;
    if (attached & RequestArena) requestArena = mapArena(frame.fds[next++].get(), false);
    if (attached & ReplyArena) replyArena = mapArena(frame.fds[next++].get(), true);
    Request req;
    const std::uint32_t mode = r.u32();
    // Modes run from 1 to DefinitionErrors; 0 is refused.
    if (mode < 1 || mode > std::uint32_t(ResultMode::DefinitionErrors)) fail("unknown result mode");
    req.mode = ResultMode(mode);
    req.testFlags = r.u32();
    req.code = r.str();
    // 16 bytes: the length prefixes of two empty strings.
    const std::size_t ndefs = r.count(16);
    for (std::size_t i = 0; i < ndefs; ++i) {
        Definition d;
        d.name = r.str();
        d.code = r.str();
        req.definitions.push_back(std::move(d));
    }
    // 20 bytes: two string prefixes and the kind.
    const std::size_t ninputs = r.count(20);
    for (std::size_t i = 0; i < ninputs; ++i) {
        Input in;
        in.name = r.str();
        in.column = r.str();
        const std::uint32_t kind = r.u32();
        if (kind == std::uint32_t(Input::Kind::Array)) {
            in.array = readArray(r, requestArena);
        } else if (kind == std::uint32_t(Input::Kind::Text)) {
            const std::size_t n = r.count(8);
            for (std::size_t k = 0; k < n; ++k)
                in.texts << r.str();
        } else if (kind == std::uint32_t(Input::Kind::Error)) {
            in.error = r.str();
        } else {
            fail("unknown input kind");
        }
        // The kind is stored only after it was recognised.
        in.kind = Input::Kind(kind);
        req.inputs.push_back(std::move(in));
    }
    r.expectEnd();
    return req;
}

// ---------------------------------------------------------------- replies

namespace {
enum class Place : std::uint32_t { ReplyArena = 0, OwnFile = 1 };
}

// A non-Ok reply carries only its message and text results go inline; an array goes to the start
// of the reply arena when it fits, else into a file of its own left in data for the caller to
// send.
QByteArray encodeReply(const Reply& reply, const Mapping& replyArena, UniqueFd& data) {
    Writer w;
    writeHeader(w, kReplyMagic);
    w.u32(std::uint32_t(reply.status));
    if (reply.status != Reply::Status::Ok) {
        w.str(reply.message);
        return w.take();
    }
    w.u32(reply.isText ? 1 : 0);
    if (reply.isText) {
        w.u64(std::uint64_t(reply.texts.size()));
        for (const QString& t : reply.texts)
            w.str(t);
        return w.take();
    }
    const std::size_t bytes = reply.array.size() * sizeof(double);
    // memmove, since the result may lie in the arena itself and overlap its start.
    if (replyArena.data && bytes <= replyArena.size) {
        // a result that the helper computed in the arena, or a part of one,
        // moves to the start at most
        if (bytes && static_cast<const void*>(reply.array.data()) != replyArena.data)
            std::memmove(replyArena.data, reply.array.data(), bytes);
        w.u32(std::uint32_t(Place::ReplyArena));
    } else {
        std::vector<std::uint64_t> offsets;
        data = arraysFile({&reply.array}, offsets);
        w.u32(std::uint32_t(Place::OwnFile));
    }
    // The values start at offset 0 in either place.
    writeArrayHeader(w, reply.array, 0);
    return w.take();
}

Reply decodeReply(Frame& frame, const Mapping& replyArena) {
    Reader r(frame.body);
    readHeader(r, kReplyMagic);
    Reply reply;
    const std::uint32_t status = r.u32();
    // Status values above Refused are refused.
    if (status > std::uint32_t(Reply::Status::Refused)) fail("unknown reply status");
    reply.status = Reply::Status(status);
    if (reply.status != Reply::Status::Ok) {
        reply.message = r.str();
        r.expectEnd();
        if (!frame.fds.empty()) fail("unexpected files with a reply");
        return reply;
    }
    const std::uint32_t isText = r.u32();
    if (isText > 1) fail("unknown result kind");
    reply.isText = isText == 1;
    if (reply.isText) {
        const std::size_t n = r.count(8);
        for (std::size_t i = 0; i < n; ++i)
            reply.texts << r.str();
        if (!frame.fds.empty()) fail("unexpected files with a reply");
    } else {
        const std::uint32_t place = r.u32();
        if (place == std::uint32_t(Place::ReplyArena)) {
            if (!frame.fds.empty()) fail("unexpected files with a reply");
            // the helper may still write there: the values are taken now
            reply.array = readArray(r, replyArena).copy();
        } else if (place == std::uint32_t(Place::OwnFile)) {
            // No descriptor means a zero-element array, via the empty Mapping of mappingOf.
            if (frame.fds.size() > 1) fail("unexpected files with a reply");
            // Not copied: a private mapping of a sealed file cannot be changed by the sender.
            reply.array = readArray(r, mappingOf(frame, 0));
        } else {
            fail("unknown result place");
        }
    }
    r.expectEnd();
    return reply;
}

QByteArray encodeHello(bool ready, const QString& message) {
    Writer w;
    writeHeader(w, kHelloMagic);
    w.u32(ready ? 1 : 0);
    w.str(message);
    return w.take();
}

QByteArray encodeQuestion(const Question& q) {
    Writer w;
    writeHeader(w, kQuestionMagic);
    w.u32(std::uint32_t(q.kind));
    w.str(q.argument);
    return w.take();
}

bool isQuestion(const Frame& frame) {
    // Only the first four bytes are looked at; decodeQuestion does the full check.
    std::uint32_t magic = 0;
    if (frame.body.size() < int(sizeof magic)) return false;
    std::memcpy(&magic, frame.body.constData(), sizeof magic);
    return magic == kQuestionMagic;
}

Question decodeQuestion(const Frame& frame) {
    Reader r(frame.body);
    readHeader(r, kQuestionMagic);
    const std::uint32_t kind = r.u32();
    // Kinds run from 1 to LocaleName.
    if (kind < 1 || kind > std::uint32_t(Question::Kind::LocaleName)) fail("unknown question");
    Question q;
    q.kind = Question::Kind(kind);
    q.argument = r.str();
    r.expectEnd();
    if (!frame.fds.empty()) fail("unexpected files with a question");
    return q;
}

QByteArray encodeAnswer(const Answer& a) {
    Writer w;
    writeHeader(w, kAnswerMagic);
    w.u32(a.ok ? 1 : 0);
    w.str(a.text);
    return w.take();
}

Answer decodeAnswer(const Frame& frame) {
    Reader r(frame.body);
    readHeader(r, kAnswerMagic);
    Answer a;
    // Only 1 counts as ok; any other value reads as not ok.
    a.ok = r.u32() == 1;
    a.text = r.str();
    r.expectEnd();
    if (!frame.fds.empty()) fail("unexpected files with an answer");
    return a;
}

bool decodeHello(const Frame& frame, QString& message) {
    Reader r(frame.body);
    readHeader(r, kHelloMagic);
    const std::uint32_t ready = r.u32();
    // The message is read whether or not the helper is ready, so a refusal carries its reason.
    message = r.str();
    r.expectEnd();
    if (!frame.fds.empty()) fail("unexpected files with a greeting");
    return ready == 1;
}

} // namespace sealed
