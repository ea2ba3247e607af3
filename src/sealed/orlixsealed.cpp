// orlix-sealed: the helper process that evaluates the expressions of
// untrusted documents for the program (document/sealedevaluator.h).
//
// It starts the interpreter and numpy, then confines itself for good: a
// seccomp filter refuses every system call that evaluation does not need
// (opening files, sockets, starting processes, signalling others, mapping
// executable memory), and resource limits bound its CPU time per request
// and its memory. Only then does it greet the program and serve requests on
// file descriptor 3, one at a time. Everything it knows comes in the
// request: the code, the custom definitions and the values of the dataset
// columns the code refers to.
#include "datasets/datasetbase.h"
#include "arenaallocator.h"
#include "document/datasetexpression_p.h"
#include "document/exprhelpers_p.h"
#include "document/safety.h"
#include "document/sealedevaluation.h"
#include "document/sealedprotocol.h"
#include "python/datasetnumpy.h"
#include "python/pyconvert_p.h"
#include "python/pythonruntime.h"
#include "python/safenumpy.h"

#include <pybind11/embed.h>

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;
using namespace sealed;

namespace {

constexpr int kSocket = 3;
// CPU seconds a helper may use over its whole life; it then ends after a
// reply and the program starts a fresh one. The per-request limit is the
// soft limit, raised before each request.
constexpr rlim_t kLifetimeCpuSeconds = 3600;

struct Options {
    pid_t parent = 0;
    int cpuSeconds = 5;
    std::size_t memory = std::size_t(4) << 30;
    bool testHooks = false;
};

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--parent" && hasValue)
            o.parent = pid_t(std::atol(argv[++i]));
        else if (a == "--cpu-seconds" && hasValue)
            o.cpuSeconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--memory" && hasValue)
            o.memory = std::size_t(std::strtoull(argv[++i], nullptr, 10));
        else if (a == "--test-hooks")
            o.testHooks = true;
        else
            return false;
    }
    return o.parent > 0;
}

// The names expressions may use: the same allowlist of wrapped array
// functions that untrusted documents get in the program, built before the
// process confines itself.
py::dict allowedNumpyNamespace() {
    const PyObjectHandle ns = safenumpy::untrustedNamespace();
    return py::reinterpret_borrow<py::dict>(ns.get());
}

Reply failure(Reply::Status status, const QString& message) {
    Reply r;
    r.status = status;
    r.message = message;
    return r;
}

class Evaluator {
public:
    explicit Evaluator(bool testHooks)
        : testHooks_(testHooks), base_(allowedNumpyNamespace()),
          full_(py::module_::import("builtins").attr("__dict__")),
          literal_(py::module_::import("ast").attr("literal_eval")) {
        // the numpy bridge loads its C interface through an import
        py::detail::npy_api::get();
        // the document's state comes from the program, asked while the code runs
        exprhelpers::Sources sources;
        sources.fileName = [this] { return pyconvert::strOf(ask(Question::Kind::FileName)); };
        sources.localeName = [this] {
            return pyconvert::strOf(ask(Question::Kind::LocaleName));
        };
        sources.setting = [this](const QString& path) {
            return ask(Question::Kind::Setting, path);
        };
        exprhelpers::addTextHelpers(base_, sources, false);
    }

    Reply run(const Request& req) {
        if (testHooks_ && (req.testFlags & AbortFirst)) std::abort();
        const bool unchecked = testHooks_ && (req.testFlags & SkipCheck);
        py::dict ns;
        // definitions refer back to the namespace: clear it so that the
        // mapped inputs go now, not at the next garbage collection
        struct Clear {
            py::dict& ns;
            ~Clear() { ns.clear(); }
        } clear{ns};
        try {
            QStringList definitionErrors;
            ns = namespaceFor(req, unchecked, definitionErrors);
            if (req.mode == ResultMode::DefinitionErrors) {
                Reply r;
                r.status = Reply::Status::Ok;
                r.isText = true;
                r.texts = definitionErrors;
                return r;
            }
            CompiledCode cc;
            try {
                cc = compileChecked(req.code, CompileMode::Eval, QStringLiteral("<expression>"),
                                    unchecked);
            } catch (const SafeEvalException& e) {
                return failure(Reply::Status::Refused, e.message());
            } catch (const CodeParseError& e) {
                return failure(Reply::Status::EvalError, e.message());
            }
            py::object value;
            try {
                value = datasetexpr::evalCode(cc, ns);
            } catch (const py::error_already_set& e) {
                return failure(Reply::Status::EvalError, datasetexpr::pyErrorMessage(e));
            }
            return convert(value, req.mode);
        } catch (const py::error_already_set& e) {
            return failure(Reply::Status::EvalError, datasetexpr::pyErrorMessage(e));
        } catch (const std::exception& e) {
            return failure(Reply::Status::EvalError, QString::fromUtf8(e.what()));
        }
    }

private:
    // A fresh namespace: the allowed names, the definitions, the variables
    // and the lookup of dataset columns.
    py::dict namespaceFor(const Request& req, bool unchecked, QStringList& definitionErrors) {
        auto ns = py::reinterpret_steal<py::dict>(PyDict_Copy(base_.ptr()));
        // fresh for each request, so that no document's code leaves
        // anything behind for the next
        ns["__builtins__"] =
            unchecked ? full_ : py::reinterpret_borrow<py::object>(safeBuiltins().get());
        using Key = std::pair<std::string, std::string>;
        auto columns = std::make_shared<std::map<Key, py::object>>();
        auto errors = std::make_shared<std::map<Key, std::string>>();
        for (const Input& in : req.inputs) {
            const Key key{in.name.toStdString(), in.column.toStdString()};
            py::object value;
            switch (in.kind) {
            case Input::Kind::Array:
                value = py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(in.array));
                break;
            case Input::Kind::Text:
                value = pyconvert::toPyList(in.texts);
                break;
            case Input::Kind::Error:
                (*errors)[key] = in.error.toStdString();
                continue;
            }
            if (in.column.isEmpty())
                ns[py::str(key.first)] = value;
            else
                (*columns)[key] = value;
        }
        ns["_DS_"] = py::cpp_function(
            [columns, errors](const std::string& name, const std::string& part) -> py::object {
                const Key key{name, part};
                const auto it = columns->find(key);
                if (it != columns->end()) return it->second;
                const auto err = errors->find(key);
                if (err != errors->end()) throw py::value_error(err->second);
                throw py::value_error("Dataset '" + name + "' is not defined");
            });
        // DATA answers the calls the program found in the code, with a copy
        ns["DATA"] = py::cpp_function(
            [columns, errors](const std::string& name, const std::string& part) -> py::object {
                const Key key{name, sealed::dataCallColumn(QString::fromStdString(part))
                                        .toStdString()};
                const auto it = columns->find(key);
                if (it != columns->end())
                    return py::isinstance<py::list>(it->second) ? py::list(it->second)
                                                                : it->second.attr("copy")();
                const auto err = errors->find(key);
                if (err != errors->end()) {
                    if (err->second.empty()) return py::none(); // no such column
                    throw py::value_error(err->second);
                }
                throw py::value_error("Dataset '" + name + "' does not exist");
            },
            py::arg("name"), py::arg("part") = "data");
        // in order, each seeing those before it; the program has already
        // reported those that its own check refuses, and asks for the others'
        // errors when the definitions change
        for (const Definition& def : req.definitions) {
            CompiledCode cc;
            try {
                cc = compileChecked(def.code, CompileMode::Eval, QStringLiteral("<definition>"),
                                    unchecked);
            } catch (const std::exception&) {
                continue;
            }
            try {
                ns[py::str(def.name.toStdString())] = datasetexpr::evalCode(cc, ns);
            } catch (const py::error_already_set& e) {
                definitionErrors << def.name << pyconvert::strOf(e.value());
            }
        }
        return ns;
    }

    static Reply convert(const py::object& value, ResultMode mode) {
        Reply r;
        r.status = Reply::Status::Ok;
        try {
            switch (mode) {
            case ResultMode::Text:
                r.isText = true;
                if (py::isinstance<py::str>(value))
                    r.texts << pyconvert::strOf(value);
                else
                    for (auto item : py::iter(value))
                        r.texts << pyconvert::strOf(item);
                break;
            case ResultMode::Array:
                r.array = datasetexpr::floatArray(value);
                break;
            case ResultMode::Parts:
                r.array = datasetexpr::numericArray(value, 1);
                break;
            case ResultMode::Grid:
                r.array = datasetexpr::numericArray(value, 2);
                break;
            case ResultMode::DefinitionErrors:
                break;
            }
        } catch (const py::error_already_set& e) {
            return failure(Reply::Status::ConvertError, datasetexpr::pyErrorMessage(e));
        } catch (const DatasetException& e) {
            return failure(Reply::Status::ConvertError, e.message());
        }
        return r;
    }

public:
    void warmUpAnswers() { literal_("[1, 'a', {'b': (2.5, None, True)}]"); }

private:
    // One question to the program; its answer is a literal, or the message
    // of the error to raise.
    py::object ask(Question::Kind kind, const QString& argument = QString()) {
        sendFrame(kSocket, encodeQuestion({kind, argument}));
        const Answer a = decodeAnswer(receiveFrame(kSocket));
        if (!a.ok) throw py::value_error(a.text.toStdString());
        return literal_(a.text.toStdString());
    }

    bool testHooks_;
    py::dict base_;
    py::object full_, literal_;
};

// Runs what evaluation needs once, so that modules and caches the first
// evaluation would load lazily are in place before the filter forbids
// loading them.
void warmUp(Evaluator& ev) {
    Request req;
    Input x;
    x.name = QStringLiteral("x");
    x.column = QStringLiteral("data");
    x.array = NDArray{1, 2, 3};
    Input t;
    t.name = QStringLiteral("t");
    t.kind = Input::Kind::Text;
    t.texts = QStringList{QStringLiteral("a")};
    Input bad;
    bad.name = QStringLiteral("bad");
    bad.column = QStringLiteral("data");
    bad.kind = Input::Kind::Error;
    bad.error = QStringLiteral("missing");
    req.inputs = {x, t, bad};
    req.definitions = {{QStringLiteral("f"), QStringLiteral("lambda a: a*2")},
                       {QStringLiteral("c"), QStringLiteral("2.5")}};
    const struct {
        const char* code;
        ResultMode mode;
    } cases[] = {
        {"f(_DS_('x', 'data'))*c + sin(_DS_('x', 'data'))", ResultMode::Array},
        {"(_DS_('x', 'data'), 0.1)", ResultMode::Parts},
        {"[[1, 2], [3, 4]]", ResultMode::Grid},
        {"_DS_('x', 'data')[_DS_('x', 'data') > 1]", ResultMode::Array},
        {"t + [str(1.5), repr(2)]", ResultMode::Text},
        {"_DS_('bad', 'data')", ResultMode::Array},
        {"nosuch(1)", ResultMode::Array},
        {"'text'", ResultMode::Array},
        {"1/0", ResultMode::Array},
        {"x.mean()", ResultMode::Array},
        {"x +", ResultMode::Array},
        {"sum(range(10))", ResultMode::Parts},
        // the clock reads the time zone once, before the filter forbids files
        {"len(DATE()) + len(TIME('%Z')) + len(ESCAPE('a_b'))", ResultMode::Array},
        {"None", ResultMode::DefinitionErrors},
    };
    for (const auto& c : cases) {
        req.code = QString::fromUtf8(c.code);
        req.mode = c.mode;
        UniqueFd data;
        const Reply r = ev.run(req);
        encodeReply(r, Mapping(), data);
    }
    ev.warmUpAnswers();
}

std::size_t addressSpaceInUse() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
}

// The seccomp filter: everything not listed fails with EPERM.
bool installFilter(QString& why) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) {
        why = QStringLiteral("seccomp is not available");
        return false;
    }
    int rc = 0;
    const auto allow = [&](int nr, auto... args) {
        if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, sizeof...(args), args...);
    };
    for (int nr : {SCMP_SYS(read),
                   SCMP_SYS(write),
                   SCMP_SYS(readv),
                   SCMP_SYS(writev),
                   SCMP_SYS(recvmsg),
                   SCMP_SYS(sendmsg),
                   SCMP_SYS(close),
                   SCMP_SYS(fstat),
                   SCMP_SYS(lseek),
                   SCMP_SYS(fcntl),
                   SCMP_SYS(munmap),
                   SCMP_SYS(mremap),
                   SCMP_SYS(brk),
                   SCMP_SYS(madvise),
                   SCMP_SYS(futex),
                   SCMP_SYS(sched_yield),
                   SCMP_SYS(exit),
                   SCMP_SYS(exit_group),
                   SCMP_SYS(rt_sigreturn),
                   SCMP_SYS(rt_sigaction),
                   SCMP_SYS(rt_sigprocmask),
                   SCMP_SYS(sigaltstack),
                   SCMP_SYS(restart_syscall),
                   SCMP_SYS(clock_gettime),
                   SCMP_SYS(clock_getres),
                   SCMP_SYS(gettimeofday),
                   SCMP_SYS(nanosleep),
                   SCMP_SYS(clock_nanosleep),
                   SCMP_SYS(getrusage),
                   SCMP_SYS(times),
                   SCMP_SYS(getrandom),
                   SCMP_SYS(memfd_create),
                   SCMP_SYS(ftruncate),
                   SCMP_SYS(getpid),
                   SCMP_SYS(gettid),
                   SCMP_SYS(getppid)})
        allow(nr);
    // memory, but never executable memory
    allow(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allow(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // fstat of an open file, never a look-up by path
    allow(SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    // signals to itself only (abort, the CPU limit)
    const scmp_datum_t self = scmp_datum_t(getpid());
    allow(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_EQ, self));
    allow(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, self));
    // its own limits: reading any, changing only the CPU limit
    allow(SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
    allow(SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_CPU));
    if (rc == 0) rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    if (rc == 0) rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) {
        why = QStringLiteral("cannot install the seccomp filter: %1")
                  .arg(QString::fromUtf8(std::strerror(-rc)));
        return false;
    }
    return true;
}

bool confine(const Options& opt, QString& why) {
    const rlim_t as = addressSpaceInUse() + opt.memory;
    const struct {
        int resource;
        rlimit value;
    } limits[] = {
        {RLIMIT_AS, {as, as}},
        {RLIMIT_CPU, {rlim_t(opt.cpuSeconds), kLifetimeCpuSeconds}},
        {RLIMIT_NOFILE, {32, 32}},
        {RLIMIT_CORE, {0, 0}},
    };
    for (const auto& l : limits) {
        if (setrlimit(l.resource, &l.value) != 0) {
            why = QStringLiteral("cannot set resource limit %1: %2")
                      .arg(l.resource)
                      .arg(QString::fromUtf8(std::strerror(errno)));
            return false;
        }
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = QStringLiteral("cannot set no_new_privs: %1")
                  .arg(QString::fromUtf8(std::strerror(errno)));
        return false;
    }
    return installFilter(why);
}

rlim_t cpuSecondsUsed() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return rlim_t(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1);
}

int serve(Evaluator& ev, const Options& opt) {
    Mapping requestArena, replyArena;
    for (;;) {
        Frame frame;
        try {
            frame = receiveFrame(kSocket);
        } catch (const PeerClosed&) {
            return 0;
        }
        const rlim_t used = cpuSecondsUsed();
        const rlimit cpu{std::min(used + rlim_t(opt.cpuSeconds), kLifetimeCpuSeconds),
                         kLifetimeCpuSeconds};
        setrlimit(RLIMIT_CPU, &cpu);
        Reply reply;
        try {
            const Request req = decodeRequest(frame, requestArena, replyArena);
            arenaallocator::setArena(replyArena);
            reply = ev.run(req);
            if (opt.testHooks && (req.testFlags & BadReply)) {
                // an array that claims more values than its memory file holds
                reply = Reply();
                reply.status = Reply::Status::Ok;
                reply.array = NDArray{1, 2, 3, 4};
                UniqueFd honest;
                const QByteArray body = encodeReply(reply, Mapping(), honest);
                UniqueFd shortFile = sealedMemoryFile(8, [](char* p) { std::memset(p, 0, 8); });
                sendFrame(kSocket, body, {shortFile.get()});
                continue;
            }
        } catch (const ProtocolError& e) {
            reply = failure(Reply::Status::EvalError, QString::fromUtf8(e.what()));
        }
        UniqueFd data;
        QByteArray body;
        try {
            body = encodeReply(reply, replyArena, data);
        } catch (const std::exception& e) {
            body = encodeReply(failure(Reply::Status::ConvertError, QString::fromUtf8(e.what())),
                               replyArena, data);
        }
        sendFrame(kSocket, body, data.valid() ? std::vector<int>{data.get()} : std::vector<int>{});
        reply = Reply();
        // an array that outlived its request in the arena would share it with
        // the next result
        if (arenaallocator::busy()) return 0;
        // near the end of its CPU life: a fresh helper takes over
        if (cpuSecondsUsed() + rlim_t(2 * opt.cpuSeconds) > kLifetimeCpuSeconds) return 0;
    }
}

// The helper never finalises the interpreter: it ends with _exit, which
// the filter allows and which runs nothing that could need more.
int run(int argc, char** argv) {
    // nothing of the program's but the socket
    ::close_range(kSocket + 1, ~0U, 0);
    Options opt;
    if (!parseOptions(argc, argv, opt)) {
        std::fprintf(stderr, "orlix-sealed: started by the program only\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != opt.parent) return 1;
    // freed arrays stay mapped for the next request instead of being
    // faulted in page by page again
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // numpy's libraries start no threads of their own later
    for (const char* var : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"})
        setenv(var, "1", 1);

    try {
        PythonRuntime::start();
        py::gil_scoped_acquire gil;
        Evaluator ev(opt.testHooks);
        if (opt.testHooks) {
            // so that tests can reach these as an attacker would, without an import
            for (const char* m : {"os", "socket", "subprocess"})
                py::module_::import(m);
        }
        // large arrays go to the reply arena first (and a result computed
        // there needs no copy); without the handler interface they stay on
        // the heap and the result is copied
        arenaallocator::install();
        warmUp(ev);
        QString why;
        if (!confine(opt, why)) {
            sendFrame(kSocket, encodeHello(false, why));
            return 1;
        }
        sendFrame(kSocket, encodeHello(true, QString()));
        return serve(ev, opt);
    } catch (const PeerClosed&) {
        return 0;
    } catch (const std::exception& e) {
        try {
            sendFrame(kSocket, encodeHello(false, QString::fromUtf8(e.what())));
        } catch (...) {
        }
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rc = run(argc, argv);
    std::fflush(nullptr);
    ::_exit(rc);
}
