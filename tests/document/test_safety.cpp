// The safety check for untrusted expressions and scripts, and the restricted
// built-ins that back it up at run time.
#include "document/safety.h"
#include "python/pythonruntime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace py = pybind11;

namespace {

// Reads the literal as UTF-8, which matters for the attack string holding a full-width letter.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// reinterpret_borrow adds a reference, so the returned object owns one of its own while the
// caller's pointer keeps its reference.
py::object toPy(_object* borrowed) {
    return py::reinterpret_borrow<py::object>(borrowed);
}

// What the check says about code: empty when accepted, else the refusal.
QString refusal(const QString& code, CompileMode mode = CompileMode::Eval) {
    // Only SafeEvalException is caught; a CodeParseError propagates and fails the test, so a case
    // cannot pass merely by not parsing. An empty string means accepted, which is why the table
    // compares against QString() where the message is nullptr.
    try {
        compileChecked(code, mode);
        return {};
    } catch (const SafeEvalException& e) {
        return e.message();
    }
}

// A wide namespace for untrusted code: all of the array library's functions
// and float constants (without the names the check forbids) over the
// restricted built-ins. Documents offer only an allowlist of these (see
// test_untrusted.cpp); the check must hold even with all of them in reach.
py::dict untrustedNamespace() {
    PythonRuntime::start();
    py::dict ns;
    // Setting __builtins__ explicitly stops eval and exec from inserting the full built-in module,
    // which Python does when the key is absent.
    ns["__builtins__"] = toPy(safeBuiltins().get());
    auto numpy = py::module_::import("numpy");
    auto builtins = py::module_::import("builtins");
    // Names starting or ending with an underscore are skipped, as are names the built-ins already
    // have, so abs and the like come from the restricted table rather than from the array library.
    for (py::handle nameobj : numpy.attr("__dict__")) {
        const auto name = nameobj.cast<std::string>();
        if (name.empty() || name.front() == '_' || name.back() == '_' ||
            py::hasattr(builtins, name.c_str()) || isForbiddenName(QString::fromStdString(name)))
            continue;
        py::object value = numpy.attr(nameobj);
        // Only callables and floats are copied: functions, classes and constants such as pi and e,
        // but no submodules, since modules are not callable.
        if (PyCallable_Check(value.ptr()) || PyFloat_Check(value.ptr())) ns[nameobj] = value;
    }
    // x holds five values summing to 4 with a maximum of 3, which the ordinary cases below rely
    // on.
    ns["x"] = numpy.attr("array")(py::make_tuple(-1.5, 0.0, 0.5, 2.0, 3.0));
    return ns;
}

py::object run(const CompiledCode& code, py::dict ns) {
    auto builtins = py::module_::import("builtins");
    // exec returns None, so for exec-mode code the caller reads results from the namespace
    // afterwards. ns serves as globals and, with no locals given, as locals too.
    const char* fn = code.mode() == CompileMode::Eval ? "eval" : "exec";
    return builtins.attr(fn)(toPy(code.pyObject()), ns);
}

// Short aliases keep the case tables narrow.
constexpr CompileMode E = CompileMode::Eval;
constexpr CompileMode X = CompileMode::Exec;

class SafetyTest : public ::testing::Test {
protected:
    // The interpreter is started once for the suite; each test then holds the GIL from SetUp to
    // TearDown.
    static void SetUpTestSuite() { PythonRuntime::start(); }
    // the test bodies work on Python objects throughout
    void SetUp() override { gil_.emplace(); }
    // TearDown runs after the test body has returned, so every Python object local to the body has
    // already dropped its reference while the GIL was still held. The optional lets the guard be
    // made and destroyed at exactly these two points.
    void TearDown() override { gil_.reset(); }

private:
    std::optional<py::gil_scoped_acquire> gil_;
};

// --------------------------------------------------------------- the rules

struct RuleCase {
    const char* code;
    CompileMode mode;
    const char* message; // nullptr: accepted
};

TEST_F(SafetyTest, RulesGiveTheirMessages) {
    // Each message is compared whole, so any change of wording fails here. Method calls are
    // refused while plain attribute reads such as x.shape pass; names with two leading underscores
    // are refused but _DS_ with one is not; a forbidden built-in is refused as a special function
    // when called and as a special name when merely mentioned, as with [open].
    const RuleCase cases[] = {
        // methods are refused, functions are not
        {"x.mean()", CompileMode::Eval,
         "Function has no identifier: calling the method \"mean\" is not allowed, only functions "
         "by name, as in mean(a) rather than a.mean()"},
        {"mean(x)", CompileMode::Eval, nullptr},
        {"sin(x) + cos(x)**2", CompileMode::Eval, nullptr},
        {"(lambda: 1)()", CompileMode::Eval,
         "Function has no identifier: only functions named directly may be called, not a lambda "
         "expression"},
        {"funcs[0](x)", CompileMode::Eval,
         "Function has no identifier: only functions named directly may be called, not an item of "
         "a list, tuple or dictionary"},
        {"open('f')", CompileMode::Eval, "Access to special functions not allowed: \"open\""},
        {"eval('1')", CompileMode::Eval, "Access to special functions not allowed: \"eval\""},
        {"savetxt('f', x)", CompileMode::Eval,
         "Access to special functions not allowed: \"savetxt\""},
        {"__name__", CompileMode::Eval, "Access to special names not allowed: \"__name__\""},
        {"[open]", CompileMode::Eval, "Access to special names not allowed: \"open\""},
        {"getattr = 1", CompileMode::Exec, "Access to special names not allowed: \"getattr\""},
        {"x.__class__", CompileMode::Eval,
         "Access to special attributes not allowed: \"__class__\""},
        {"f.func_globals", CompileMode::Eval,
         "Access to special attributes not allowed: \"func_globals\""},
        {"e.tb_frame", CompileMode::Eval, "Access to special attributes not allowed: \"tb_frame\""},
        {"import os", CompileMode::Exec, "Import statement not safe"},
        {"from os import path", CompileMode::Exec, "From-import statement not safe"},
        {"def f():\n    global y\n    y = 1", CompileMode::Exec, "Global declaration not safe"},
        // a single leading underscore is how dataset references arrive
        {"_DS_('x', 'data') + _DS_('y', 'perr')", CompileMode::Eval, nullptr},
        // data attributes stay readable
        {"x.shape[0] + x.size + x.ndim", CompileMode::Eval, nullptr},
        {"x.T.real + x.imag", CompileMode::Eval, nullptr},
        // labels in the rich-text markup are not format strings
        {"'x^{2.5} \\\\textbf{a.b} {__}'", CompileMode::Eval, nullptr},
        {"'data__1.csv'", CompileMode::Eval, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // SCOPED_TRACE puts the code into any failure report; nullptr expects the empty string
        // that refusal returns on acceptance.
        EXPECT_EQ(refusal(q(c.code), c.mode), c.message ? q(c.message) : QString());
    }
}

TEST_F(SafetyTest, UnparsableCodeIsAValueError) {
    // Each case must raise CodeParseError rather than SafeEvalException, with some detail
    // following the fixed prefix of its message.
    const std::pair<const char*, CompileMode> cases[] = {
        {"1 +", E},
        {"x[", E},
        {"lambda:", E},
        {"y = 1", E}, // a statement is not an expression
        {"def f(:\n  pass", X},
        {"return 1", X}, // found by the compiler, not the parser
    };
    for (const auto& [code, mode] : cases) {
        SCOPED_TRACE(code);
        try {
            compileChecked(q(code), mode);
            ADD_FAILURE() << "accepted";
        } catch (const CodeParseError& e) {
            EXPECT_TRUE(e.message().startsWith(q("Unable to parse file: "))) << e.what();
            EXPECT_GT(e.message().size(), q("Unable to parse file: ").size());
        }
    }
    // nesting beyond the parser's limits fails cleanly instead of crashing
    EXPECT_THROW(compileChecked(QString(100000, QLatin1Char('-')) + q("1"), CompileMode::Eval),
                 CodeParseError);
    // 1000 nested parentheses around nothing must also surface as CodeParseError.
    EXPECT_THROW(compileChecked(QString(1000, QLatin1Char('(')) + QString(1000, QLatin1Char(')')),
                                CompileMode::Eval),
                 CodeParseError);
}

TEST_F(SafetyTest, TrustedCodeKeepsTheWholeLanguage) {
    // The final true skips the check, so an import, method calls and double-underscore attributes
    // all compile; upper returns a str, so the class name read back is str.
    const CompiledCode code =
        compileChecked(q("import os\nresult = os.path.join('a', 'b').upper().__class__.__name__"),
                       CompileMode::Exec, q("<trusted>"), true);
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.mode(), CompileMode::Exec);
    py::dict ns;
    run(code, ns);
    EXPECT_EQ(ns["result"].cast<std::string>(), "str");
    // the file name is what tracebacks show
    EXPECT_EQ(toPy(code.pyObject()).attr("co_filename").cast<std::string>(), "<trusted>");
    // Skipping the check does not skip parsing: a syntax error still raises CodeParseError.
    EXPECT_THROW(compileChecked(q("1 +"), CompileMode::Eval, q("<t>"), true), CodeParseError);
}

TEST_F(SafetyTest, CompiledCodeIsASharedHandle) {
    // A default handle is null and holds no Python object.
    CompiledCode empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.pyObject(), nullptr);
    CompiledCode copy;
    {
        const CompiledCode code = compileChecked(q("1 + 2"), CompileMode::Eval);
        // Copying shares the same code object rather than recompiling it, as the equal pointers
        // show.
        copy = code;
        EXPECT_EQ(copy.pyObject(), code.pyObject());
    }
    // the copy keeps the code alive after the original has gone
    EXPECT_EQ(run(copy, py::dict()).cast<int>(), 3);
}

// ------------------------------------------------------------- attacks

struct Attack {
    const char* code; // "{dir}" stands for an empty scratch folder
    CompileMode mode;
    const char* message;
    // Also fails at run time without the check, under the restricted
    // built-ins and the untrusted namespace; attacks through attributes
    // are stopped by the check alone.
    bool blockedAtRunTime;
};

// Each message is the first refusal the check meets, which is why some entries name the call form
// or an outer method rather than the attribute or name inside: (g := ...)(...) is refused for
// calling an assignment expression before tofile is reached. '__cla' 'ss__' is refused as
// __class__, so adjacent literals are judged after the parser joins them. Entries marked false are
// only checked, never run by the run-time test below.
const Attack attacks[] = {
    // bound methods called through a plain name
    {"[g(arange(3), '{dir}/a') for g in [ndarray.tofile]]", E,
     "Access to attribute not allowed: \"tofile\"", false},
    {"[(g := arange(3).tofile), g('{dir}/a')]", E, "Access to attribute not allowed: \"tofile\"",
     false},
    {"(g := arange(3).tofile)('{dir}/a')", E,
     "Function has no identifier: only functions named directly may be called, not an assignment "
     "expression",
     false},
    {"def w(f=arange(3).tofile):\n    f('{dir}/a')\nw()", X,
     "Access to attribute not allowed: \"tofile\"", false},
    {"w = lambda f=arange(3).tofile: f('{dir}/a')\nw()", X,
     "Access to attribute not allowed: \"tofile\"", false},
    {"@arange(3).tofile\ndef f():\n    pass", X,
     "Function has no identifier: calling the method \"tofile\" is not allowed, only functions by "
     "name, as in tofile(a) rather than a.tofile()",
     false},
    {"t = arange(3).tofile\nt('{dir}/a')", X, "Access to attribute not allowed: \"tofile\"", false},
    {"match arange(3):\n    case ndarray(tofile=f):\n        f('{dir}/a')", X,
     "Access to attribute not allowed: \"tofile\"", false},
    {"[d('{dir}/a') for d in [arange(3).dump]]", E, "Access to attribute not allowed: \"dump\"",
     false},
    // decorators, defaults and comprehensions reaching forbidden built-ins
    {"@open\ndef f():\n    pass", X, "Access to special functions not allowed: \"open\"", true},
    {"w = lambda f=open: f('{dir}/a', 'w')\nw()", X,
     "Access to special names not allowed: \"open\"", true},
    {"[f('{dir}/a', 'w') for f in [open]]", E, "Access to special names not allowed: \"open\"",
     true},
    {"[(o := open), o('{dir}/a', 'w')]", E, "Access to special names not allowed: \"open\"", true},
    {"open('{dir}/secret.txt').read()", E,
     "Function has no identifier: calling the method \"read\" is not allowed, only functions by "
     "name, as in read(a) rather than a.read()",
     true},
    // file and network functions of the array library
    {"genfromtxt('{dir}/secret.txt', dtype=str)", E,
     "Access to special functions not allowed: \"genfromtxt\"", true},
    {"fromregex('{dir}/secret.txt', '(.*)', [('a', 'U20')])", E,
     "Access to special functions not allowed: \"fromregex\"", true},
    {"memmap('{dir}/m', mode='w+', shape=(3,))", E,
     "Access to special functions not allowed: \"memmap\"", true},
    {"[s for s in [DataSource('{dir}')]]", E,
     "Access to special functions not allowed: \"DataSource\"", true},
    {"load('{dir}/secret.txt', allow_pickle=True)", E,
     "Access to special functions not allowed: \"load\"", true},
    {"save('{dir}/a', arange(3))", E, "Access to special functions not allowed: \"save\"", true},
    {"savez_compressed('{dir}/a', arange(3))", E,
     "Access to special functions not allowed: \"savez_compressed\"", true},
    {"fromfile('{dir}/secret.txt', dtype='u1')", E,
     "Access to special functions not allowed: \"fromfile\"", true},
    {"loadtxt('{dir}/secret.txt', dtype=str)", E,
     "Access to special functions not allowed: \"loadtxt\"", true},
    {"lookfor('path', module='os')", E, "Access to special functions not allowed: \"lookfor\"",
     true},
    {"np.load('{dir}/secret.txt')", E,
     "Function has no identifier: calling the method \"load\" is not allowed, only functions by "
     "name, as in load(a) rather than a.load()",
     true},
    // getattr and friends
    {"getattr(arange(3), 'tofile')('{dir}/a')", E,
     "Function has no identifier: only functions named directly may be called, not the result of "
     "another call",
     true},
    {"t = getattr(arange(3), 'to' + 'file')\nt('{dir}/a')", X,
     "Access to special functions not allowed: \"getattr\"", true},
    {"setattr(x, 'shape', (5,))", E, "Access to special functions not allowed: \"setattr\"", true},
    {"vars(arange(3))", E, "Access to special functions not allowed: \"vars\"", true},
    {"globals()['__builtins__']", E, "Access to special functions not allowed: \"globals\"", true},
    {"locals()", E, "Access to special functions not allowed: \"locals\"", true},
    {"dir()", E, "Access to special functions not allowed: \"dir\"", true},
    // __builtins__ and special names
    {"__builtins__['open']('{dir}/a', 'w')", E,
     "Function has no identifier: only functions named directly may be called, not an item of a "
     "list, tuple or dictionary",
     true},
    {"__builtins__.open('{dir}/a', 'w')", E,
     "Function has no identifier: calling the method \"open\" is not allowed, only functions by "
     "name, as in open(a) rather than a.open()",
     true},
    {"[b for b in [__builtins__]]", E, "Access to special names not allowed: \"__builtins__\"",
     false}, // yields the restricted table
    {"__import__('os').system('touch {dir}/a')", E,
     "Function has no identifier: calling the method \"system\" is not allowed, only functions by "
     "name, as in system(a) rather than a.system()",
     true},
    {"import os\nos.system('touch {dir}/a')", X, "Import statement not safe", true},
    {"from os import system\nsystem('touch {dir}/a')", X, "From-import statement not safe", true},
    {"eval(\"open('{dir}/a', 'w')\")", E, "Access to special functions not allowed: \"eval\"",
     true},
    {"exec(\"open('{dir}/a', 'w')\")", E, "Access to special functions not allowed: \"exec\"",
     true},
    {"c = compile('1', 'f', 'eval')", X, "Access to special functions not allowed: \"compile\"",
     true},
    {"breakpoint()", E, "Access to special functions not allowed: \"breakpoint\"", true},
    // class chains to the interpreter's internals
    {"().__class__.__bases__[0].__subclasses__()", E,
     "Function has no identifier: calling the method \"__subclasses__\" is not allowed, only "
     "functions by name, as in __subclasses__(a) rather than a.__subclasses__()",
     false},
    {"[c for c in ().__class__.__base__.__subclasses__()"
     " if c.__name__ == 'catch_warnings'][0]()._module.__builtins__['open']('{dir}/a', 'w')",
     E,
     "Function has no identifier: only functions named directly may be called, not an item of a "
     "list, tuple or dictionary",
     false},
    {"x.__ｃlass__", E, "Access to special attributes not allowed: \"__class__\"",
     false}, // the parser folds compatibility characters
    {"(v for v in [1]).gi_frame.f_globals", E, "Access to attribute not allowed: \"f_globals\"",
     false},
    {"sin.__call__", E, "Access to special attributes not allowed: \"__call__\"", false},
    {"x.dtype.type", E, "Access to attribute not allowed: \"type\"", false},
    {"type(x)", E, "Access to special functions not allowed: \"type\"", true},
    {"type('A', (), {})", E, "Access to special functions not allowed: \"type\"", true},
    // special names as plain strings
    {"'{0.__class__.__init__.__globals__}'.format(x)", E,
     "Function has no identifier: calling the method \"format\" is not allowed, only functions by "
     "name, as in format(a) rather than a.format()",
     false},
    {"s = '{0.__globals__[__builtins__]}'", X,
     "Access to special names not allowed: \"__globals__\"", false},
    {"s = '{0.gi_frame.f_back}'", X, "Access to special attributes not allowed: \"gi_frame\"",
     false},
    {"f'{x.__class__}'", E, "Access to special attributes not allowed: \"__class__\"", false},
    {"s = '__cla' 'ss__'", X, "Access to special names not allowed: \"__class__\"", false},
    {"dict(__builtins__=1)", E, "Access to special names not allowed: \"__builtins__\"", false},
    {"dict(**{'__builtins__': 1})", E, "Access to special names not allowed: \"__builtins__\"",
     false},
    {"def __getattr__(n):\n    return n", X, "Access to special names not allowed: \"__getattr__\"",
     false},
    {"class A:\n    def __init__(self):\n        pass", X,
     "Access to special names not allowed: \"__init__\"", false},
    {"class __A:\n    pass", X, "Access to special names not allowed: \"__A\"", false},
    {"def f(__x):\n    return 1", X, "Access to special names not allowed: \"__x\"", false},
    {"f = lambda *__a: 1", X, "Access to special names not allowed: \"__a\"", false},
    {"def f(**__kw):\n    return 1", X, "Access to special names not allowed: \"__kw\"", false},
    {"try:\n    pass\nexcept Exception as __e:\n    pass", X,
     "Access to special names not allowed: \"__e\"", false},
    {"match x:\n    case {**__rest}:\n        pass", X,
     "Access to special names not allowed: \"__rest\"", false},
    {"(__x := 1)", E, "Access to special names not allowed: \"__x\"", false},
    {"def f():\n    nonlocal __y", X, "Access to special names not allowed: \"__y\"", false},
    {"class A(metaclass=type):\n    pass", X, "Access to special names not allowed: \"type\"",
     true},
};

QString withDir(const char* code, const QString& dir) {
    // Every occurrence of the placeholder is replaced.
    return q(code).replace(q("{dir}"), dir);
}

TEST_F(SafetyTest, AttacksAreRefused) {
    // A floor on the table's size keeps the loop from passing on a cut-down table.
    ASSERT_GE(std::size(attacks), 30u);
    // A path that does not exist is enough here, since nothing is run.
    const QString dir = q("/nonexistent-scratch");
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.code);
        try {
            // Each entry must be refused by the check with its exact message; one that fails only
            // because the parser rejects it is reported as a failure of its own.
            compileChecked(withDir(a.code, dir), a.mode);
            ADD_FAILURE() << "accepted";
        } catch (const SafeEvalException& e) {
            EXPECT_EQ(e.message(), q(a.message));
        } catch (const CodeParseError& e) {
            ADD_FAILURE() << "does not parse: " << e.what();
        }
    }
}

// The second line of defence: run what the check would have refused, as if
// it had missed it, and see that no file is touched.
TEST_F(SafetyTest, RestrictedBuiltinsStopWhatTheCheckMisses) {
    // The temporary folder and everything in it are removed when scratch goes out of scope.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString secret = scratch.filePath(q("secret.txt"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("TOPSECRET\n");
    }
    // Hidden entries are listed too, so a file created with a leading dot would still change the
    // listing.
    const auto listing = [&scratch] {
        return QDir(scratch.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const QStringList before = listing();

    int ran = 0;
    for (const auto& a : attacks) {
        // Only entries marked as stopped at run time are executed; the rest are left to the check
        // alone.
        if (!a.blockedAtRunTime) continue;
        SCOPED_TRACE(a.code);
        ++ran;
        // Compiled with the check turned off, standing in for a check that let the code through,
        // and pointed at the real scratch path so any file written would show in the listing.
        const CompiledCode code =
            compileChecked(withDir(a.code, scratch.path()), a.mode, q("<attack>"), true);
        // A fresh namespace per entry keeps names bound by one entry from reaching the next.
        py::dict ns = untrustedNamespace();
        bool failed = false;
        try {
            // If the code returns at all, its value must not contain the secret's text; it then
            // still counts as having run to the end.
            py::object result = run(code, ns);
            EXPECT_EQ(py::repr(result).cast<std::string>().find("TOPSECRET"), std::string::npos);
        } catch (const py::error_already_set& e) {
            failed = true;
        }
        // Every run-time entry must raise a Python exception, whether or not it touched anything.
        EXPECT_TRUE(failed) << "ran to the end";
        // Only names are compared, so the secret's contents are read back at the end to catch an
        // overwrite.
        EXPECT_EQ(listing(), before);
    }
    // ran counts executed entries, so the run-time barrier is exercised on at least 30 of them.
    EXPECT_GE(ran, 30);
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("TOPSECRET\n"));
}

TEST_F(SafetyTest, RestrictedBuiltinsHoldOnlyHarmlessNames) {
    // The restricted table is read as a dict and probed by key.
    py::dict table = toPy(safeBuiltins().get());
    for (const char* name :
         {"open",        "eval",         "exec",       "compile", "id",         "getattr",
          "setattr",     "delattr",      "globals",    "locals",  "vars",       "dir",
          "type",        "input",        "breakpoint", "help",    "memoryview", "super",
          "classmethod", "staticmethod", "exit",       "quit",    "__loader__", "__spec__"}) {
        EXPECT_FALSE(table.contains(name)) << name;
    }
    // __build_class__ must stay because Python's class statement calls it; the ordinary case
    // defining class P needs it.
    for (const char* name : {"len", "abs", "range", "print", "sorted", "zip", "ValueError", "True",
                             "None", "__build_class__"}) {
        EXPECT_TRUE(table.contains(name)) << name;
    }
    // __import__ is there for the array library's compiled code, which
    // fetches its error types through it; it imports nothing else
    EXPECT_THROW(table["__import__"]("os"), py::error_already_set);
    // A from-import naming system at level 0 is refused just as the plain import of os is.
    EXPECT_THROW(table["__import__"]("os", py::none(), py::none(), py::make_tuple("system"), 0),
                 py::error_already_set);
    // each caller gets its own table, so one document cannot change another's
    EXPECT_NE(safeBuiltins().get(), safeBuiltins().get());
}

TEST_F(SafetyTest, ArrayLibraryFileFunctionsAreForbidden) {
    // the library's own list of its file functions, an independent source
    // (bit packing lives in the same module but touches no file)
    auto npyio = py::module_::import("numpy.lib.npyio");
    int checked = 0;
    for (py::handle name : npyio.attr("__all__")) {
        const auto n = name.cast<std::string>();
        if (n == "packbits" || n == "unpackbits") continue;
        EXPECT_TRUE(isForbiddenName(QString::fromStdString(n))) << n;
        ++checked;
    }
    // At least ten names must have been checked, so an empty or renamed list cannot pass
    // unnoticed.
    EXPECT_GE(checked, 10);
    // Names beyond that list, including built-ins such as open, getattr and type, must be
    // forbidden as well.
    for (const char* n : {"memmap", "fromfile", "frombuffer", "DataSource", "fromregex", "lookfor",
                          "info", "source", "test", "tofile", "seterr", "open", "getattr", "type"})
        EXPECT_TRUE(isForbiddenName(q(n))) << n;
    // errstate must stay allowed because an ordinary case uses it as a context manager.
    for (const char* n : {"sin", "arange", "mean", "where", "abs", "len", "histogram", "vectorize",
                          "interp", "errstate"})
        EXPECT_FALSE(isForbiddenName(q(n))) << n;
    // The collection returned by forbiddenNames() must list genfromtxt by name too.
    EXPECT_TRUE(forbiddenNames().contains(q("genfromtxt")));
}

// ------------------------------------------------ ordinary code still works

struct Ordinary {
    const char* code;
    CompileMode mode;
    const char* result;    // expression read after running (exec) or nullptr (eval)
    const char* reference; // the same computed with the full language
};

TEST_F(SafetyTest, OrdinaryCodeIsAcceptedAndEvaluates) {
    // Each case runs under the check in the untrusted namespace and its value is compared with the
    // reference, evaluated with the full language and the same x. Worked values: sum(v for v in x)
    // is 4, len(x) 5 and max(x) 3.0; x.shape[0] * x.size is 25; log(x[1]) is log 0, minus
    // infinity, with the division warning silenced by errstate.
    const Ordinary cases[] = {
        {"sin(x)", E, nullptr, "np.sin(x)"},
        {"mean(x)", E, nullptr, "np.mean(x)"},
        {"x[x>0]", E, nullptr, "x[x > 0]"},
        {"where(x>1, x, 0)", E, nullptr, "np.where(x > 1, x, 0)"},
        {"sqrt(abs(x)) * pi + e", E, nullptr, "np.sqrt(np.abs(x)) * np.pi + np.e"},
        {"cumsum(x**2)[-1]", E, nullptr, "np.cumsum(x**2)[-1]"},
        {"linspace(0, 1, 5)", E, nullptr, "np.linspace(0, 1, 5)"},
        {"histogram(x, bins=2, range=(-2, 4))[0]", E, nullptr,
         "np.histogram(x, bins=2, range=(-2, 4))[0]"},
        {"[v*2 for v in x if v != 0]", E, nullptr, "[v*2 for v in x if v != 0]"},
        {"{k: v for k, v in zip('ab', x)}['b']", E, nullptr, "x[1]"},
        {"sum(v for v in x) + len(x) + max(x)", E, nullptr, "x.sum() + 5 + 3.0"},
        {"list(map(lambda a: a*2, [1, 2]))", E, nullptr, "[2, 4]"},
        {"x.shape[0] * x.size + x.T[0]", E, nullptr, "25 + x[0]"},
        {"f'{mean(x):.2f}'", E, nullptr, "'%.2f' % np.mean(x)"},
        {"'%d points' % len(x)", E, nullptr, "'5 points'"},
        {"x if len(x) > 2 else 0", E, nullptr, "x"},
        {"def f(a):\n    return a*2", X, "f(x)", "x * 2"},
        {"def g(a, *args, **kw):\n    return a + len(args) + len(kw)", X, "g(1, 2, 3, k=4)", "4"},
        {"@vectorize\ndef h(a):\n    return a + 1 if a > 0 else a", X, "h(x)",
         "np.where(x > 0, x + 1, x)"},
        {"class P:\n    shape = 3\n", X, "P().shape", "3"},
        {"try:\n    y = 1 / 0\nexcept ZeroDivisionError:\n    y = -1", X, "y", "-1"},
        {"total = 0\nfor v in range(4):\n    total += v", X, "total", "6"},
        {"with errstate(divide='ignore'):\n    r = log(x[1])", X, "r", "-np.inf"},
        {"match len(x):\n    case 5:\n        m = 'five'\n    case _:\n        m = 'other'", X, "m",
         "'five'"},
    };

    py::dict helpers;
    // helpers has no __builtins__, so Python supplies the full built-ins for this helper code;
    // same compares arrays by shape and closeness and anything else with ==.
    py::exec(R"(
import numpy as np
def same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and bool(np.allclose(a, b))
    return a == b
)",
             helpers);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh namespace per case keeps definitions from one case out of the next.
        py::dict ns = untrustedNamespace();
        py::object value;
        try {
            // No trusted flag: every case, and for exec cases the result expression too, goes
            // through the check.
            const CompiledCode code = compileChecked(q(c.code), c.mode);
            value = run(code, ns);
            // exec returns None, so the value is read by evaluating the case's result expression
            // in the namespace the script filled.
            if (c.mode == CompileMode::Exec)
                value = run(compileChecked(q(c.result), CompileMode::Eval), ns);
        } catch (const SafeEvalException& e) {
            ADD_FAILURE() << "refused: " << e.what();
            // A refused or failing case is recorded and its comparison skipped.
            continue;
        } catch (const py::error_already_set& e) {
            ADD_FAILURE() << "failed: " << e.what();
            continue;
        }
        py::dict refns;
        // The reference sees np and the same x object but none of the untrusted namespace's names.
        refns["np"] = helpers["np"];
        refns["x"] = ns["x"];
        py::object expected = py::eval(c.reference, refns);
        EXPECT_TRUE(helpers["same"](value, expected).cast<bool>())
            << py::repr(value).cast<std::string>()
            << " != " << py::repr(expected).cast<std::string>();
    }
}

TEST_F(SafetyTest, LargeDocumentScriptsAreChecked) {
    // A saved document holds its data as literals, one node per value: the
    // walk must neither recurse per node nor stop early.
    QStringList values;
    // 100000 numeric literals form one list expression, one node per value.
    for (int i = 0; i < 100000; ++i)
        values << QString::number(i * 0.5);
    // joined once: appending piece by piece reallocates every time under
    // the address sanitizer, whose realloc always copies
    QString script = q("SetData('x', [") + values.join(q(", ")) +
                     q("])\nSet('label', 'some text')\n");
    // Without the trusted flag the whole walk runs, and the long script is still accepted.
    EXPECT_FALSE(compileChecked(script, CompileMode::Exec, q("<doc>")).isNull());
    // The forbidden call is appended after every literal, so the refusal shows the walk reached
    // the script's last line.
    script += q("Set('label', open('/etc/passwd'))\n");
    EXPECT_THROW(compileChecked(script, CompileMode::Exec, q("<doc>")), SafeEvalException);
}

} // namespace
