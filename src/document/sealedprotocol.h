// The messages between the program and its sealed evaluator, a separate
// confined process that runs the expressions of untrusted documents.
//
// Messages travel as datagrams over a SOCK_SEQPACKET socket pair. Array
// values never go through the socket: they lie in memory files (memfd),
// mostly in the two arenas below, which the program makes and the helper
// maps. The program trusts nothing the evaluator sends: every length,
// count, shape, offset and file is checked against fixed bounds before use,
// and a memory file from the helper is accepted only when it is sealed
// against shrinking, growing and writing, so that its size cannot change
// under a mapping.
#pragma once

#include "datasets/column.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sealed {

// A message that breaks the protocol; the text says how.
class ProtocolError : public std::runtime_error {
public:
    explicit ProtocolError(const std::string& what) : std::runtime_error(what) {}
};
// The other side closed its end.
class PeerClosed : public std::runtime_error {
public:
    PeerClosed() : std::runtime_error("connection closed") {}
};

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Bounds of what either side accepts.
constexpr std::size_t kMaxInlineBody = 96 * 1024;            // larger bodies go in a memory file
constexpr std::size_t kMaxBody = 64u * 1024 * 1024;          // code, texts, messages
constexpr std::size_t kMaxArrayBytes = std::size_t(1) << 36; // 64 GiB of doubles
constexpr std::size_t kMaxDims = 32;
constexpr std::size_t kMaxFdsPerFrame = 2;
constexpr std::size_t kMaxItems = 1u << 20; // inputs, definitions, text items

// How the evaluator turns the value of an expression into the result.
enum class ResultMode : std::uint32_t {
    Array = 1, // an array of doubles
    Parts = 2, // as Array, else a list of up to three parts (data, errors)
    Text = 3,  // a list of texts (one text when the value is a text)
    Grid = 4,  // an array of doubles for a two-dimensional dataset
    // The value is ignored: the reply is texts, the name and the error of
    // each custom definition that failed, in pairs.
    DefinitionErrors = 5,
};

enum class DType : std::uint32_t { Float64 = 1 };

// Flags of a request that a helper honours only when started for tests.
enum TestFlag : std::uint32_t {
    SkipCheck = 1,  // full built-ins and no safety check: code acts like an attacker
    AbortFirst = 2, // abort() on receiving the request
    BadReply = 4,   // answer with an array larger than its memory file
};

// A value the expression can use: a dataset column behind the lookup
// function _DS_(name, column), or a variable bound by name (empty column).
struct Input {
    enum class Kind : std::uint32_t { Array = 1, Text = 2, Error = 3 };
    QString name, column;
    Kind kind = Kind::Array;
    NDArray array;     // Array
    QStringList texts; // Text
    QString error;     // Error: raised as ValueError when the column is looked up
};

// A custom definition as code: a constant's expression or a lambda.
struct Definition {
    QString name, code;
};

struct Request {
    QString code;
    std::vector<Definition> definitions;
    std::vector<Input> inputs;
    ResultMode mode = ResultMode::Array;
    std::uint32_t testFlags = 0;
};

struct Reply {
    enum class Status : std::uint32_t {
        Ok = 0,
        EvalError = 1,    // the expression failed
        ConvertError = 2, // its value did not convert to the result wanted
        Refused = 3,      // the safety check refused it
        Failed = 4,       // never sent: the evaluator crashed, timed out or misbehaved
    };
    Status status = Status::Failed;
    QString message;
    bool isText = false;
    NDArray array;
    QStringList texts;
};

// What the evaluator asks the program while an expression runs: the
// document's state that helpers such as SETTING read. Answers are Python
// literals (Value's repr) or the message of the error to raise.
struct Question {
    enum class Kind : std::uint32_t {
        Setting = 1,    // the value of the setting at the path in `argument`
        FileName = 2,   // the document's file name
        LocaleName = 3, // the user interface's locale name
    };
    Kind kind = Kind::Setting;
    QString argument;
};
struct Answer {
    bool ok = false;
    QString text;
};
using Answerer = std::function<Answer(const Question&)>;

// One datagram: its body and the memory files sent with it.
struct Frame {
    QByteArray body;
    std::vector<UniqueFd> fds;
};

// Sends body and fds; a body above kMaxInlineBody travels in a sealed
// memory file. Throws PeerClosed or ProtocolError (system errors).
void sendFrame(int sock, const QByteArray& body, const std::vector<int>& fds = {});
// Receives one datagram (blocking). Throws PeerClosed at end of stream and
// ProtocolError for a datagram that breaks the framing rules.
Frame receiveFrame(int sock, std::size_t maxBody = kMaxBody);

// A new memory file of `bytes` bytes filled by `fill`, then sealed.
UniqueFd sealedMemoryFile(std::size_t bytes, const std::function<void(char*)>& fill);
// Maps a received memory file privately (writes stay local), after
// checking that it is sealed and exactly `bytes` long; the mapping lives as
// long as the columns adopting it.
struct Mapping {
    char* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<void> keeper;
};
Mapping mapSealedFile(int fd, std::size_t bytes);

// Memory shared with a helper for its whole life: the program writes the
// arrays of each request into the request arena and the helper writes each
// result into the reply arena, so that their pages stay mapped and warm
// between requests instead of being faulted in anew. The program makes
// both, sealed against any change of size, and so knows their sizes without
// asking; a result too large for the reply arena comes in a memory file of
// its own.
struct Arena {
    UniqueFd fd;
    Mapping map;
    // The same memory opened for reading only, for a helper that must not
    // be able to change what the program wrote (invalid if unavailable).
    UniqueFd readOnly;
};
// A new arena of `bytes` bytes, mapped writable or read-only.
Arena makeArena(std::size_t bytes, bool writable);
// The helper's mapping of an arena it was sent.
Mapping mapArena(int fd, bool writable);

// Which arenas travel with a request (the helper keeps them until replaced).
enum ArenaFlag : std::uint32_t { RequestArena = 1, ReplyArena = 2 };
// The bytes of array values a request puts into the request arena.
std::size_t requestArrayBytes(const Request& req);

// Encoding and decoding; decoding validates everything and throws
// ProtocolError. encodeRequest writes the arrays into `arena`, which must
// hold requestArrayBytes; `attached` names the arenas sent along, in the
// order request arena, reply arena, which decodeRequest maps in place of
// the helper's current ones. encodeReply puts the result into the reply
// arena when it fits, else into a memory file returned in `data`.
// decodeReply copies a result out of the reply arena once.
// The arrays a request arena holds since the last request, by offset: the
// columns are kept alive here, so an unchanged one (same memory, same
// place) is not written again.
struct ResidentArrays {
    std::vector<std::pair<std::size_t, Column>> slots;
};
QByteArray encodeRequest(const Request& req, const Mapping& arena, std::uint32_t attached,
                         ResidentArrays* resident = nullptr);
Request decodeRequest(Frame& frame, Mapping& requestArena, Mapping& replyArena);
QByteArray encodeReply(const Reply& reply, const Mapping& replyArena, UniqueFd& data);
Reply decodeReply(Frame& frame, const Mapping& replyArena);

// Questions go from the helper to the program in the middle of a request;
// the program tells them from the reply by isQuestion.
QByteArray encodeQuestion(const Question& q);
bool isQuestion(const Frame& frame);
Question decodeQuestion(const Frame& frame);
QByteArray encodeAnswer(const Answer& a);
Answer decodeAnswer(const Frame& frame);

// The first message of a helper: ready, or the reason it cannot run.
QByteArray encodeHello(bool ready, const QString& message);
// True when ready; otherwise false with the reason in `message`.
bool decodeHello(const Frame& frame, QString& message);

} // namespace sealed
