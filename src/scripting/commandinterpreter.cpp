/*
 * Embeds a Python interpreter that runs console lines, scripts, expressions and remote calls
 * against a document, all sharing one globals dictionary that holds numpy, Root and the registered
 * commands. Console text first passes through rewriteShorthand, which turns a line beginning with
 * a known command word and space-separated arguments into an ordinary call. It is then compiled
 * with builtins.compile and evaluated in the globals. Every entry point takes the GIL and uses a
 * Redirect to point sys.stdout, sys.stderr and sys.stdin at stream objects that forward to host
 * callbacks through a shared Streams record. Evaluation also runs under a document Suspension, and
 * errors become tracebacks, CommandCallError exceptions or pickled exceptions depending on the
 * entry point.
 */
#include "scripting/commandinterpreter.h"

#include "scripting/importcommands.h"

#include "scripting/commandinterface.h"
#include "document/document.h"
#include "scripting/commandbindings_p.h"
#include "scripting/documentloader.h"
#include "python/pythonruntime.h"
#include "utils/resources.h"
#include "utils/translate.h"
#include "utils/utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <pybind11/embed.h>

#include <cstdio>

namespace py = pybind11;
using namespace scripting;

namespace {

// Messages in this file use the CommandInterpreter translation context.
constexpr const TrContext& tr = trctx::CommandInterpreter;

// The host's stream functions, shared with the stream objects that scripts
// see as sys.stdout, sys.stderr and sys.stdin (which may outlive the
// interpreter if a script keeps them).
struct Streams {
    // An empty out or err function sends text to the process stdout or stderr instead. An empty in
    // function makes reads return an empty string, which scripts see as end of input.
    CommandInterpreter::OutputFunction out;
    CommandInterpreter::OutputFunction err;
    CommandInterpreter::ReadlineFunction in;
};

// The text is written as UTF-8 bytes straight to the C stream, bypassing Python's own
// sys.__stdout__.
void writeProcessStream(std::FILE* f, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), f);
    // a program driving listen mode waits for each reply
    std::fflush(f);
}

// The Streams record is shared, not copied, so a setOutput or setError call made after Python
// already holds this object still takes effect. The error flag picks the err function over out.
struct OutputStream {
    std::shared_ptr<Streams> streams;
    bool error = false;

    void write(const QString& text) const {
        const auto& fn = error ? streams->err : streams->out;
        if (fn)
            fn(text);
        else
            writeProcessStream(error ? stderr : stdout, text);
    }
};

struct InputStream {
    std::shared_ptr<Streams> streams;

    // With no host read function, readline returns an empty string at once, which Python treats as
    // end of file.
    QString readline(qint64 size) const { return streams->in ? streams->in(size) : QString(); }
    // A negative size reads lines until an empty one comes back. Otherwise each call asks only for
    // what is still missing: with size 10, after a 4-character line the next request is for 6.
    QString read(qint64 size) const {
        QString out;
        while (size < 0 || out.size() < size) {
            const QString part = readline(size < 0 ? -1 : size - out.size());
            if (part.isEmpty()) break;
            out += part;
        }
        return out;
    }
};

// The same dict serves as globals and locals, so top-level assignments land in the shared
// namespace. A null result means a Python exception is pending. A non-null one is a new reference,
// hence reinterpret_steal.
py::object evalCode(const py::object& code, const py::dict& globals) {
    PyObject* r = PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// "1+1" as typed in the console or read in listen mode: echoed. Anything
// of more lines is a block and runs silently.
bool isSingleLine(const QString& src) {
    // Trailing newlines are ignored, because rewriteShorthand ends every line with one: "1+1\n"
    // still counts as a single line.
    int end = src.size();
    while (end > 0 && src.at(end - 1) == QLatin1Char('\n'))
        --end;
    return !QStringView(src).left(end).contains(QLatin1Char('\n'));
}

// A line that Python would find nothing to run in: blank, or a comment.
bool isBlankOrComment(QStringView line) {
    const QStringView t = line.trimmed();
    return t.isEmpty() || t.startsWith(QLatin1Char('#'));
}

// Each piece split on \n is tested. A trailing \r is removed by trimmed(), so Windows line endings
// count as blank.
bool hasCode(const QString& src) {
    for (QStringView line : QStringView(src).split(QLatin1Char('\n')))
        if (!isBlankOrComment(line)) return true;
    return false;
}

// Rewrites a line only when its first word is a registered command. Unquoted spaces become "(" the
// first time and "," after that. For example, "Set 'x' 1" becomes "Set('x',1)", a lone "GPL"
// becomes "GPL()", and "Set x # c" becomes "Set(x) # c". A word like "Set(1)" does not match, so
// normal calls pass through untouched.
QString rewriteLine(QStringView line, const QSet<QString>& cmds) {
    const int n = int(line.size());
    int start = 0;
    while (start < n && line.at(start).isSpace())
        ++start;
    int wordEnd = start;
    while (wordEnd < n && !line.at(wordEnd).isSpace())
        ++wordEnd;
    if (wordEnd == start || !cmds.contains(line.mid(start, wordEnd - start).toString()))
        return line.toString();
    // a carriage return from a Windows line ending would end the call early
    if (n > 0 && line.at(n - 1) == QLatin1Char('\r')) line = line.left(n - 1);

    QString out;
    out.reserve(int(line.size()) + 2);
    out += line.left(start);
    bool insingle = false, indouble = false, opened = false;
    // Spaces at the end separate nothing: out is cut back to what it was
    // after the last character that was not a separating space.
    int kept = int(out.size());
    bool keptOpened = false;
    int comment = -1;
    for (int i = start; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // A backslash and the character after it are copied as a pair, so an escaped quote does
        // not toggle the quote state.
        if (c == QLatin1Char('\\')) {
            out += c;
            if (i + 1 < line.size()) out += line.at(++i);
        } else if (c == QLatin1Char('\'') && !indouble) {
            // a quote inside the other kind of quotes is only a character
            insingle = !insingle;
            out += c;
        } else if (c == QLatin1Char('"') && !insingle) {
            indouble = !indouble;
            out += c;
        } else if (c == QLatin1Char(' ') && !insingle && !indouble) {
            out += opened ? QLatin1Char(',') : QLatin1Char('(');
            opened = true;
            continue;
        } else if (c == QLatin1Char('#') && !insingle && !indouble) {
            // the rest of the line is a comment, left after the call
            comment = i;
            break;
        } else {
            out += c;
        }
        kept = int(out.size());
        keptOpened = opened;
    }
    // When a quote is left open, nothing is cut and no ")" is added, so the text reaches the
    // compiler as it was typed.
    if (!insingle && !indouble) {
        out.truncate(kept);
        opened = keptOpened;
    }
    if (!opened) out += QLatin1Char('(');
    if (!insingle && !indouble) out += QLatin1Char(')');
    if (comment >= 0) out += QLatin1Char(' ') + line.mid(comment);
    return out;
}

} // namespace

// Defines the _orlixscript module, holding the node classes and the stream classes. Its stream
// objects offer the file-like methods and attributes that Python code such as print and input
// uses.
PYBIND11_EMBEDDED_MODULE(_orlixscript, m) {
    defineNodeClasses(m);
    py::class_<OutputStream>(m, "OutputStream")
        .def("write",
             [](const OutputStream& s, const py::object& text) {
                 // Like Python's own text streams, write refuses anything that is not a str. It
                 // returns the size of the converted text.
                 if (!PyUnicode_Check(text.ptr()))
                     throw py::type_error(QStringLiteral("write() argument must be str, not %1")
                                              .arg(QString::fromUtf8(Py_TYPE(text.ptr())->tp_name))
                                              .toStdString());
                 const QString t = pyconvert::fromPyStr(text);
                 s.write(t);
                 return t.size();
             })
        .def("writelines",
             [](const OutputStream& s, const py::iterable& lines) {
                 for (const auto& l : lines)
                     s.write(pyconvert::fromPyStr(l));
             })
        .def("flush", [](const OutputStream&) {})
        .def("isatty", [](const OutputStream&) { return false; })
        .def("writable", [](const OutputStream&) { return true; })
        .def("readable", [](const OutputStream&) { return false; })
        .def_property_readonly("closed", [](const OutputStream&) { return false; })
        .def_property_readonly("encoding", [](const OutputStream&) { return "utf-8"; })
        .def_property_readonly("errors", [](const OutputStream&) { return "strict"; });
    // readline and read default size to -1, matching Python's file signatures, so input() and
    // sys.stdin.read() work without arguments.
    py::class_<InputStream>(m, "InputStream")
        .def("readline", &InputStream::readline, py::arg("size") = -1)
        .def("read", &InputStream::read, py::arg("size") = -1)
        .def("isatty", [](const InputStream&) { return false; })
        .def("writable", [](const InputStream&) { return false; })
        .def("readable", [](const InputStream&) { return true; })
        .def_property_readonly("closed", [](const InputStream&) { return false; })
        .def_property_readonly("encoding", [](const InputStream&) { return "utf-8"; });
}

struct ORLIX_PY_HIDDEN CommandInterpreter::Private {
    explicit Private(CommandInterpreter* q_) : q(q_) {}

    CommandInterpreter* q;
    std::shared_ptr<CommandInterface> iface;
    // The interpreter creates this record once and hands it to all three stream objects, so the
    // set* methods reach them.
    std::shared_ptr<Streams> streams = std::make_shared<Streams>();
    // Commands that need the interpreter itself (Load, GPL) find it
    // through this, cleared when the interpreter goes.
    std::shared_ptr<CommandInterpreter*> self;
    py::dict globals;
    py::object outStream, errStream, inStream;
    py::module_ sys;
    py::object compile;
    // While depth is above zero, writeOutput and writeError route through whatever sys.stdout and
    // sys.stderr currently are.
    int depth = 0; // nesting of runs, during which sys.std* are ours
    // Counts the Suspension objects that are alive, so that only the outermost one handles
    // loadedInSuspension.
    int suspensions = 0;
    bool loadedInSuspension = false;

    // One document suspension per run. A document loaded by a command
    // inside it counts as saved: the notification at the end of the
    // suspension must not mark it modified unless something changed it
    // after the load.
    class ORLIX_PY_HIDDEN Suspension {
    public:
        // The DocSuspend held in the optional suspends the document for as long as this object
        // lives.
        explicit Suspension(Private& d) : d_(d) {
            ++d.suspensions;
            suspend_.emplace(*d.q->document);
        }
        // suspend_ is reset first, so the document's end-of-suspension notification happens before
        // the flag is examined. If a load happened, only the outermost suspension acts. With
        // nothing to undo, the remaining modified flag can only come from the load, so it is
        // cleared.
        ~Suspension() {
            suspend_.reset();
            if (--d_.suspensions > 0 || !d_.loadedInSuspension) return;
            d_.loadedInSuspension = false;
            Document* doc = d_.q->document;
            if (!doc->canUndo() && doc->isModified()) doc->setModified(false);
        }
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;

    private:
        Private& d_;
        std::optional<DocSuspend> suspend_;
    };

    // Points sys.stdout, sys.stderr and sys.stdin at the interpreter's
    // streams for its lifetime.
    class ORLIX_PY_HIDDEN Redirect {
    public:
        // The current sys streams are saved before ours are installed. stdin is replaced only when
        // a host read function exists; otherwise scripts keep the existing sys.stdin.
        explicit Redirect(Private& d) : d_(d) {
            out_ = d.sys.attr("stdout");
            err_ = d.sys.attr("stderr");
            in_ = d.sys.attr("stdin");
            d.sys.attr("stdout") = d.outStream;
            d.sys.attr("stderr") = d.errStream;
            if (d.streams->in) d.sys.attr("stdin") = d.inStream;
            ++d.depth;
        }
        // The saved objects are restored through the C API, which reports failure by return value
        // instead of throwing, so nothing escapes the destructor. Nested Redirects restore in
        // reverse order.
        ~Redirect() {
            --d_.depth;
            PyObject* sys = d_.sys.ptr();
            PyObject_SetAttrString(sys, "stdout", out_.ptr());
            PyObject_SetAttrString(sys, "stderr", err_.ptr());
            PyObject_SetAttrString(sys, "stdin", in_.ptr());
        }
        Redirect(const Redirect&) = delete;
        Redirect& operator=(const Redirect&) = delete;

    private:
        Private& d_;
        py::object out_, err_, in_;
    };

    // compile is called with flags 0 and dont_inherit set to true, so compiler flags from the
    // calling frame do not leak into the script.
    py::object compileSource(const QString& src, const QString& filename, const char* mode) {
        return compile(pyconvert::toPyStr(src), pyconvert::toPyStr(filename), mode, 0, true);
    }

    void writeTraceback(py::error_already_set& e) {
        q->writeError(pyconvert::tracebackText(e));
    }
    void writeTraceback(const std::exception& e) {
        q->writeError(QStringLiteral("Error: %1\n").arg(QString::fromUtf8(e.what())));
    }

    // Runs body with errors written as backtraces; false if one was.
    template <class F> bool trapped(F&& body) {
        try {
            body();
            return true;
        } catch (py::error_already_set& e) {
            writeTraceback(e);
        } catch (const std::exception& e) {
            writeTraceback(e);
        }
        return false;
    }
};

// The module is imported before py::cast runs, because pybind11 can only cast objects of classes
// that are already registered.
CommandInterpreter::CommandInterpreter(Document* doc) : document(doc) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    d.reset(new Private(this));
    d->iface = std::make_shared<CommandInterface>(doc);
    // Command output goes through writeOutput, so it follows any redirection of sys.stdout made
    // during a run.
    d->iface->output = [this](const QString& text) { writeOutput(text); };
    d->self = std::make_shared<CommandInterpreter*>(this);
    d->sys = py::module_::import("sys");
    d->compile = py::module_::import("builtins").attr("compile");

    // importing the module defines the stream and node classes
    py::module_::import("_orlixscript");
    d->outStream = py::cast(OutputStream{d->streams, false});
    d->errStream = py::cast(OutputStream{d->streams, true});
    d->inStream = py::cast(InputStream{d->streams});

    py::dict& g = d->globals;
    g["__builtins__"] = py::module_::import("builtins");
    g["__name__"] = "__main__";
    // The star import makes numpy names available unqualified, and numpy is also bound under its
    // own name.
    py::exec("from numpy import *", g);
    g["numpy"] = py::module_::import("numpy");

    const InterfaceRef ref(d->iface);
    g["Root"] = makeRootNode(ref);
    registerStandardImportCommands();
    // ns is given both the globals and cmds_, the set that rewriteShorthand consults to recognise
    // command words.
    CommandNamespace ns{g, cmds_};
    registerInterfaceCommands(ns, ref);
    registerDataCommands(ns, ref);

    std::weak_ptr<CommandInterpreter*> self = d->self;
    // Python may keep Load or GPL after the interpreter is gone. The lambda then finds the
    // weak_ptr expired or the pointer nulled, and raises ValueError instead of touching a freed
    // object.
    auto interp = [self] {
        auto p = self.lock();
        if (!p || !*p) throw py::value_error("The command interpreter has been closed");
        return *p;
    };
    ns.add("Load", py::cpp_function(
                       [interp](const QString& filename) {
                           CommandInterpreter* ip = interp();
                           guarded([&] { ip->Load(filename); });
                       },
                       py::name("Load"), py::arg("filename")));
    ns.add("GPL", py::cpp_function([interp] { interp()->GPL(); }, py::name("GPL")));
}

// *self is nulled first, so surviving bindings refuse to run. Output is detached so the interface
// no longer calls back into this object.
CommandInterpreter::~CommandInterpreter() {
    *d->self = nullptr;
    d->iface->output = nullptr;
    // While Python is alive, the globals are cleared to break cycles between user functions and
    // the namespace. Private is then destroyed with the GIL held, since that drops Python
    // references.
    if (Py_IsInitialized()) {
        py::gil_scoped_acquire gil;
        // user functions refer to the namespace and it to them
        d->globals.clear();
        // the namespace and the streams go while the lock is held
        d.reset();
    } else {
        // nothing may be released once the interpreter has gone
        d->globals.release();
        d->outStream.release();
        d->errStream.release();
        d->inStream.release();
        d->sys.release();
        d->compile.release();
    }
}

CommandInterface* CommandInterpreter::interface() const {
    return d->iface.get();
}

// All three host functions are replaced at once. Stream objects that Python already holds see the
// change, because they share the Streams record.
void CommandInterpreter::setFiles(OutputFunction out, OutputFunction err, ReadlineFunction in) {
    d->streams->out = std::move(out);
    d->streams->err = std::move(err);
    d->streams->in = std::move(in);
}

void CommandInterpreter::setOutput(OutputFunction out) {
    d->streams->out = std::move(out);
}

void CommandInterpreter::setError(OutputFunction err) {
    d->streams->err = std::move(err);
}

void CommandInterpreter::setInput(ReadlineFunction in) {
    d->streams->in = std::move(in);
}

// During a run, command output goes through the current sys.stdout, so a script that reassigned it
// receives that output. The GIL is taken here because a caller such as runWithStreams may have
// released it.
void CommandInterpreter::writeOutput(const QString& text) {
    if (d->depth > 0) {
        py::gil_scoped_acquire gil;
        try {
            d->sys.attr("stdout").attr("write")(pyconvert::toPyStr(text));
            return;
        } catch (py::error_already_set&) {
            // a script left something unwritable in sys.stdout
        }
    }
    // Used outside a run, or when writing through sys.stdout raised an exception.
    OutputStream{d->streams, false}.write(text);
}

void CommandInterpreter::writeError(const QString& text) {
    if (d->depth > 0) {
        py::gil_scoped_acquire gil;
        try {
            d->sys.attr("stderr").attr("write")(pyconvert::toPyStr(text));
            return;
        } catch (py::error_already_set&) {
        }
    }
    OutputStream{d->streams, true}.write(text);
}

// Wraps fn in a Python callable that binds arguments against params the way Python would.
// Positionals fill params from the start, keywords are matched by name, and unset params take
// their defaults or raise TypeError. With params (a, b=2), calling f(1, a=3) raises "got multiple
// values for argument 'a'".
void CommandInterpreter::addCommand(const QString& name, const std::vector<Param>& params,
                                    CommandFunction fn) {
    auto call = [name, params, fn](const py::args& args, const py::kwargs& kwargs) {
        auto typeError = [&](const QString& msg) {
            return py::type_error(QString(name + QStringLiteral("() ") + msg).toStdString());
        };
        if (args.size() > params.size())
            throw typeError(QStringLiteral("takes %1 positional arguments but %2 were given")
                                .arg(params.size())
                                .arg(args.size()));
        // an argument with no literal form is refused naming it
        auto convert = [&](py::handle arg, std::size_t i) {
            try {
                return pyconvert::fromPy(arg);
            } catch (const py::type_error& e) {
                throw typeError(QStringLiteral("argument '%1': %2")
                                    .arg(params[i].name, QString::fromUtf8(e.what())));
            }
        };
        // vals has one slot per param, and the given flags record which slots the caller filled.
        ValueList vals(params.size());
        std::vector<bool> given(params.size(), false);
        for (std::size_t i = 0; i < args.size(); ++i) {
            vals[i] = convert(args[i], i);
            given[i] = true;
        }
        for (const auto& kv : kwargs) {
            const QString key = pyconvert::fromPyStr(kv.first);
            std::size_t i = 0;
            while (i < params.size() && params[i].name != key)
                ++i;
            if (i == params.size())
                throw typeError(QStringLiteral("got an unexpected keyword argument '%1'").arg(key));
            if (given[i])
                throw typeError(QStringLiteral("got multiple values for argument '%1'").arg(key));
            vals[i] = convert(kv.second, i);
            given[i] = true;
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (given[i]) continue;
            if (!params[i].defaultValue)
                throw typeError(
                    QStringLiteral("missing required argument: '%1'").arg(params[i].name));
            vals[i] = *params[i].defaultValue;
        }
        // Only fully bound and converted arguments reach fn. Its Value result is converted back to
        // a Python object.
        const Value result = guarded([&] { return fn(vals); });
        return pyconvert::toPy(result);
    };
    const QByteArray pyname = name.toUtf8();
    py::gil_scoped_acquire gil;
    CommandNamespace ns{d->globals, cmds_};
    ns.add(name, py::cpp_function(std::move(call), py::name(pyname.constData())));
}

// Compiles in "single" mode for one line, so an expression's value is echoed through
// sys.displayhook, and in "exec" mode otherwise. A compile error is reported before any suspension
// begins, so a syntax error never suspends the document. Returns false if either step raised.
bool CommandInterpreter::run(const QString& text, const QString& filename) {
    const QString src = rewriteShorthand(text, cmds_);
    // nothing to run; a lone comment would not even compile as a single line
    if (!hasCode(src)) return true;
    const QString fname = filename.isEmpty() ? QStringLiteral("<string>") : filename;

    py::gil_scoped_acquire gil;
    // The redirect also covers compilation, so syntax-error tracebacks reach our error stream.
    Private::Redirect redirect(*d);
    py::object code;
    if (!d->trapped(
            [&] { code = d->compileSource(src, fname, isSingleLine(src) ? "single" : "exec"); }))
        return false;
    return d->trapped([&] {
        Private::Suspension suspend(*d);
        evalCode(code, d->globals);
    });
}

namespace {

// The text of a script; throws CommandError when it is not UTF-8.
QString readSource(QIODevice& file, const QString& fname) {
    try {
        return decodeUtf8Strict(file.readAll());
    } catch (const Utf8Error& e) {
        throw CommandError(tr("Cannot read '%1': %2").arg(fname, QString::fromUtf8(e.what())));
    }
}

} // namespace

// The whole device is read and run as a script, without any shorthand rewriting.
void CommandInterpreter::runFile(QIODevice& file, const QString& filename) {
    const QString fname = filename.isEmpty() ? QStringLiteral("<string>") : filename;
    runSource(readSource(file, fname), fname);
}

// Compiles the whole source in "exec" mode. Compilation and evaluation share one trap, so either
// failure writes a traceback and returns false.
bool CommandInterpreter::runSource(const QString& src, const QString& fname) {
    py::gil_scoped_acquire gil;
    Private::Redirect redirect(*d);
    return d->trapped([&] {
        const py::object code = d->compileSource(src, fname, "exec");
        Private::Suspension suspend(*d);
        evalCode(code, d->globals);
    });
}

// "eval" mode accepts only an expression. On any error a traceback is written and a
// default-constructed Value is returned.
Value CommandInterpreter::evaluate(const QString& expression) {
    py::gil_scoped_acquire gil;
    Private::Redirect redirect(*d);
    Value result;
    d->trapped([&] {
        const py::object code = d->compileSource(expression, QStringLiteral("<string>"), "eval");
        Private::Suspension suspend(*d);
        result = pyconvert::fromPy(evalCode(code, d->globals));
    });
    return result;
}

// The redirect is made while holding the GIL. The GIL is then released so fn can run without it.
// Because release is destroyed first, the GIL is held again when the redirect restores sys.
void CommandInterpreter::runWithStreams(const std::function<void()>& fn) {
    {
        py::gil_scoped_acquire gil;
        Private::Redirect redirect(*d);
        // fn takes the lock itself where it needs it
        py::gil_scoped_release release;
        fn();
    }
}

// codeop.compile_command returns None while the input is still incomplete. A syntax error counts
// as complete, so the console submits the text and the error is shown when it runs. The shorthand
// is rewritten first, as run does.
bool CommandInterpreter::isCompleteStatement(const QString& text) {
    py::gil_scoped_acquire gil;
    try {
        const py::object compileCommand = py::module_::import("codeop").attr("compile_command");
        const QString src = rewriteShorthand(text, cmds_);
        return !compileCommand(pyconvert::toPyStr(src), "<console>", "single").is_none();
    } catch (py::error_already_set&) {
        return true;
    }
}

QStringList CommandInterpreter::completions(const QString& text) {
    // the word under completion: identifier characters and dots at the end
    int start = text.size();
    while (start > 0 && (text[start - 1].isLetterOrNumber() || text[start - 1] == QLatin1Char('_') ||
                         text[start - 1] == QLatin1Char('.')))
        --start;
    const QString word = text.mid(start);
    if (word.isEmpty() || word[0].isDigit()) return {};

    py::gil_scoped_acquire gil;
    Private::Redirect redirect(*d);
    QStringList found;
    try {
        // rlcompleter only evaluates dotted names, never calls
        const py::object completer =
            py::module_::import("rlcompleter").attr("Completer")(d->globals);
        const py::object pyword = pyconvert::toPyStr(word);
        // bounded: a hostile object could answer dir() without end
        for (int state = 0; state < 10000; ++state) {
            const py::object r = completer.attr("complete")(pyword, state);
            if (r.is_none()) break;
            // Each answer is one candidate name for the current state. Candidates are collected
            // until the completer returns None.
            QString name = QString::fromStdString(r.cast<std::string>());
            // rlcompleter marks callables with "(" and keywords with a space
            while (name.endsWith(QLatin1Char('(')) || name.endsWith(QLatin1Char(' ')))
                name.chop(1);
            found << name;
        }
    } catch (py::error_already_set&) {
        // an attribute lookup that raised: nothing to offer
    }
    // Duplicates are removed and the list sorted, so the same candidates always come in a stable
    // order.
    found.removeDuplicates();
    found.sort();
    return found;
}

// An hdf5 document is handed to loadDocument. Anything else is run as a script into a wiped
// document, with __file__ and the import path pointing at the script.
bool CommandInterpreter::Load(const QString& filename) {
    // Devices, pipes and directories would be read without end or not at
    // all, after the document had already been wiped.
    const QFileInfo info(filename);
    // Only a path that exists but is not a regular file is refused here. A missing path fails
    // later with the open or load error.
    if (info.exists() && !info.isFile())
        throw CommandError(tr("Cannot open document '%1': %2")
                               .arg(filename, tr("not a regular file")));
    if (documentModeForFilename(filename) == QLatin1String("hdf5")) {
        // the interpreter applies no safety check: its user already has the
        // whole language at hand
        LoadAnswers trusting;
        trusting.unsafe = [] { return true; };
        try {
            loadDocument(*document, filename, QStringLiteral("hdf5"), &trusting);
        } catch (const LoadError& e) {
            throw CommandError(e.message());
        }
        // Marks the load, so the enclosing Suspension can clear the modified flag when it ends.
        if (d->suspensions > 0) d->loadedInSuspension = true;
        return true;
    }
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw CommandError(tr("Cannot open document '%1': %2").arg(filename, file.errorString()));
    // The absolute path serves as __file__ and as the traceback filename. Its directory joins
    // importpath for the duration of the run.
    const QString absname = QFileInfo(filename).absoluteFilePath();
    const QString dir = QFileInfo(absname).absolutePath();
    const QString src = readSource(file, absname);

    py::gil_scoped_acquire gil;
    // The wipe comes after the file is opened and decoded, so an unreadable or non-UTF-8 script
    // leaves the document as it was.
    document->wipe();

    py::dict& g = d->globals;
    const py::str fileKey("__file__");
    // The previous __file__ is saved, so a Load run from inside another script restores the outer
    // value afterwards.
    py::object oldfile = g.contains(fileKey) ? py::object(g[fileKey]) : py::object();
    g[fileKey] = pyconvert::toPyStr(absname);
    QStringList& importpath = d->iface->importpath;
    importpath << dir;

    // Inside an outer run, this nests: Redirect raises depth again, and Suspension raises the
    // suspension count.
    const bool ran = runSource(src, absname);

    // lastIndexOf removes the entry added above, even when the same directory was already listed
    // earlier.
    const int at = importpath.lastIndexOf(dir);
    if (at >= 0) importpath.removeAt(at);
    if (oldfile)
        g[fileKey] = oldfile;
    else if (g.contains(fileKey))
        PyDict_DelItem(g.ptr(), fileKey.ptr());

    // The flag is driven from true to false and the history cleared, so the loaded document starts
    // unmodified with nothing to undo.
    document->filename = absname;
    document->setModified(true);
    document->setModified(false);
    document->clearHistory();
    if (d->suspensions > 0) d->loadedInSuspension = true;
    return ran;
}

// Prints COPYING from the resource directory, or a short licence note when that file cannot be
// opened.
void CommandInterpreter::GPL() {
    QFile file(QDir(resourceDirectory()).filePath(QStringLiteral("COPYING")));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        writeOutput(QString::fromUtf8(file.readAll()));
        return;
    }
    writeOutput(tr("Could not open the licence file COPYING. Orlix is licensed under the GNU "
                   "General Public Licence, version 2.\n"));
}

// Unpickles a (name, args, kwargs) tuple, calls the global with that name and returns the pickled
// result. If the call raises, the pickled exception is the reply instead. Replies larger than the
// cap become a pickled ValueError.
QByteArray CommandInterpreter::runPickle(const QByteArray& data, qint64 maxReply) {
    py::gil_scoped_acquire gil;
    Private::Redirect redirect(*d);
    py::module_ pickle = py::module_::import("pickle");
    py::object result;
    try {
        py::object call =
            pickle.attr("loads")(py::bytes(data.constData(), std::size_t(data.size())));
        if (!py::isinstance<py::tuple>(call) || py::len(call) != 3)
            throw py::value_error("A pickled call must be a tuple (name, args, kwargs)");
        const py::tuple t = call;
        py::object name = t[0];
        if (!d->globals.contains(name)) {
            // Raised through the Python error machinery, so the caller receives a genuine
            // NameError, formatted like Python's own.
            PyErr_Format(PyExc_NameError, "name '%S' is not defined", name.ptr());
            throw py::error_already_set();
        }
        py::object fn = d->globals[name];
        Private::Suspension suspend(*d);
        // If t[1] or t[2] cannot become a tuple or dict, the conversion raises a Python error,
        // which is caught below like a failing call.
        py::args args = py::tuple(t[1]);
        py::kwargs kwargs = py::dict(t[2]);
        result = fn(*args, **kwargs);
    } catch (py::error_already_set& e) {
        result = e.value();
    } catch (const py::builtin_exception& e) {
        // A pybind11 builtin exception, such as the value_error raised above, is first set as the
        // Python error. It is then fetched back as an exception object.
        e.set_error();
        result = py::error_already_set().value();
    } catch (const std::exception& e) {
        result = py::module_::import("builtins").attr("RuntimeError")(e.what());
    }
    // The caller's limit can only lower the cap, never raise it above kMaxPickleReply.
    maxReply = std::min(maxReply, kMaxPickleReply);
    auto dumps = [&](const py::object& obj) {
        const py::bytes b = pickle.attr("dumps")(obj);
        const qint64 n = PyBytes_GET_SIZE(b.ptr());
        if (n > maxReply)
            return pickledError(trctx::CommandInterpreter("The reply is too large to send (%1 bytes)").arg(n));
        return QByteArray(PyBytes_AS_STRING(b.ptr()), int(n));
    };
    try {
        return dumps(result);
    } catch (py::error_already_set& e) {
        // the result could not be pickled: the error saying so is the reply
        return dumps(e.value());
    }
}

// Works like runPickle, but takes Values in and out. Every failure becomes a CommandCallError
// carrying the Python exception type name and its message.
Value CommandInterpreter::call(const QString& name, const ValueList& args,
                               const ValueDict& kwargs) {
    py::gil_scoped_acquire gil;
    Private::Redirect redirect(*d);
    try {
        const py::str key = pyconvert::toPyStr(name);
        if (!d->globals.contains(key))
            throw CommandCallError(QStringLiteral("NameError"),
                                   QStringLiteral("name '%1' is not defined").arg(name));
        py::tuple pyargs(args.size());
        for (std::size_t i = 0; i < args.size(); ++i)
            pyargs[i] = pyconvert::toPy(args[i]);
        py::dict pykwargs;
        for (const auto& [k, v] : kwargs) {
            // Python requires string keywords, so any other key is refused with a TypeError-style
            // CommandCallError.
            if (!k.isStr())
                throw CommandCallError(QStringLiteral("TypeError"),
                                       QStringLiteral("keywords must be strings"));
            pykwargs[pyconvert::toPyStr(k.toStr())] = pyconvert::toPy(v);
        }
        const py::object fn = d->globals[key];
        Private::Suspension suspend(*d);
        const py::object result = fn(*pyargs, **pykwargs);
        return pyconvert::fromPy(result);
    } catch (py::error_already_set& e) {
        throw CommandCallError(pyconvert::strOf(e.type().attr("__name__")),
                               pyconvert::strOf(e.value()));
    } catch (const py::builtin_exception& e) {
        e.set_error();
        py::error_already_set err;
        throw CommandCallError(pyconvert::strOf(err.type().attr("__name__")),
                               pyconvert::strOf(err.value()));
    } catch (const CommandCallError&) {
        throw;
    } catch (const std::exception& e) {
        throw CommandCallError(QStringLiteral("RuntimeError"), QString::fromUtf8(e.what()));
    }
}

// Starts the runtime itself, so a pickled ValueError reply can be made even without a live
// interpreter.
QByteArray CommandInterpreter::pickledError(const QString& message) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    py::object err =
        py::module_::import("builtins").attr("ValueError")(pyconvert::toPyStr(message));
    const std::string s = py::bytes(py::module_::import("pickle").attr("dumps")(err));
    return QByteArray(s.data(), int(s.size()));
}

void CommandInterpreter::setVariable(const QString& name, const Value& value) {
    py::gil_scoped_acquire gil;
    d->globals[pyconvert::toPyStr(name)] = pyconvert::toPy(value);
}

// A name that is not in the globals yields a default-constructed Value, with no exception raised.
Value CommandInterpreter::variable(const QString& name) const {
    py::gil_scoped_acquire gil;
    const py::str key = pyconvert::toPyStr(name);
    if (!d->globals.contains(key)) return Value();
    return PyValue::fromPython(py::object(d->globals[key]).ptr());
}

// Every piece split on \n gets a newline appended, so the output always ends with one: "a" becomes
// "a\n" and "a\n" becomes "a\n\n".
QString CommandInterpreter::rewriteShorthand(const QString& text, const QSet<QString>& cmds) {
    QString out;
    out.reserve(text.size() + 8);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        out += rewriteLine(line, cmds);
        out += QLatin1Char('\n');
    }
    return out;
}
