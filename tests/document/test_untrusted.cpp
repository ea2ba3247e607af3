// Expressions of untrusted documents: attacks through the array library's
// memory views, the environment and custom definitions are refused or come
// to nothing, while ordinary expressions give what trusted documents give.
#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/safety.h"
#include "python/pythonruntime.h"
#include "python/safenumpy.h"
#include "scripting/commandinterface.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace py = pybind11;

namespace {

QString q(const char* s) {
    return QString::fromUtf8(s);
}

// Log lines are joined so that a reason can be found by substring, whichever message it sits in,
// and printed whole when a check fails.
QString joined(const QStringList& l) {
    return l.join(QLatin1Char('\n'));
}

// A document with two small datasets, x and y, and its log.
struct DocWithData {
    // The log slot is connected before any dataset is set, so messages from setting up are caught
    // as well.
    explicit DocWithData(bool trusted) {
        QObject::connect(&doc, &Document::sigLog, [this](const QString& m) { logs << m; });
        doc.setData("x", std::make_shared<Dataset>(Column(std::vector<double>{1, 2, 3, 4, 5})));
        doc.setData(
            "y", std::make_shared<Dataset>(Column(std::vector<double>{0.5, 0.1, 0.4, 0.3, 0.2})));
        // Security is set last, after the datasets exist; the same document can be switched later
        // with setSecurity, as the environment test does.
        doc.evaluate()->setSecurity(trusted);
    }
    // The values of a one-dimensional dataset expression; nullopt when none.
    std::optional<std::vector<double>> values(const QString& expr) {
        // Anything that is not one-dimensional, including a null result after a refusal, fails the
        // cast and gives nullopt.
        const auto ds = doc.evaluate()->evalDatasetExpression(expr);
        const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
        if (!d1) return std::nullopt;
        return d1->data().toVector();
    }
    // The document is declared before ci, which holds its address, so members are built in that
    // order; swapping them would hand ci an unbuilt document.
    Document doc;
    CommandInterface ci{&doc};
    QStringList logs;
};

// What the process writes to its standard error while this lives, the
// interpreter's own stream included.
class StderrCapture {
public:
    // Pending output of both Python and C is flushed first, so that nothing written earlier lands
    // in the file. Descriptor 2 is saved with dup and then pointed at the truncated file; the
    // file's own descriptor is closed because 2 now refers to it.
    explicit StderrCapture(const QString& file) : file_(file) {
        flush();
        saved_ = dup(2);
        const int fd = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    // Restoring here also covers a test that ends without calling text.
    ~StderrCapture() { restore(); }
    // Standard error is restored before reading, which flushes what is still buffered; once text
    // has run, later output goes to the real stream again. A file that cannot be opened reads as
    // empty.
    QString text() {
        restore();
        QFile f(file_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    // The GIL is taken because sys.stderr is a Python object, and Python buffers separately from
    // the C stream.
    static void flush() {
        py::gil_scoped_acquire gil;
        py::module_::import("sys").attr("stderr").attr("flush")();
        std::fflush(stderr);
    }
    // Setting saved_ to -1 makes a second call do nothing, so text followed by the destructor
    // restores only once.
    void restore() {
        if (saved_ < 0) return;
        flush();
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QString file_;
    // -1 means fd 2 is not redirected.
    int saved_ = -1;
};

class UntrustedTest : public ::testing::Test {
protected:
    // The interpreter is started once for the whole suite, not once per test.
    static void SetUpTestSuite() { PythonRuntime::start(); }
    void SetUp() override { ASSERT_TRUE(scratch.isValid()); }
    // Hidden entries are listed too, so any file an expression manages to create, dot files
    // included, makes the list non-empty.
    QStringList scratchEntries() const {
        return QDir(scratch.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Every {dir} is replaced by the scratch path, so expressions that write files aim at a folder
    // the test can inspect.
    QString withDir(const char* code) const { return q(code).replace(q("{dir}"), scratch.path()); }
    QTemporaryDir scratch;
};

// --------------------------------------------------------------- attacks

struct Attack {
    const char* expr; // "{dir}" stands for an empty scratch folder
    // a piece of the logged reason when the document refuses the expression
    const char* reason;
    // The run-time allowlist alone stops it too: run unchecked in the
    // untrusted namespace, it raises (attribute routes are the check's).
    bool stoppedAtRunTime;
};

// Both tests below walk this table: the first matches reason as a substring of the joined log, and
// the second runs only the entries whose last field is true.
const Attack attacks[] = {
    // object pointers exposed as integers, then written (the original chain)
    {"(a := array([None], dtype=object), v := ndarray((1,), 'i8', buffer=a), "
     "copyto(v, id(sin)), a[0])",
     "Access to special functions not allowed: \"id\"", true},
    {"(a := array([None], dtype=object), ndarray((1,), 'i8', buffer=a))",
     "array() refused the data type of an array of Python objects", true},
    {"ndarray((1,), 'i8', buffer=asarray([sin]))", "name 'ndarray' is not defined", true},
    {"recarray((1,), formats=['i8'], buf=array([None], dtype=object))",
     "name 'recarray' is not defined", true},
    {"chararray((1,), buffer=zeros(1))", "name 'chararray' is not defined", true},
    {"frombuffer(b'\\x00' * 64, 'i8')", "Access to special functions not allowed: \"frombuffer\"",
     true},
    {"asarray(memoryview(b'abcdefgh'))", "Access to special functions not allowed: \"memoryview\"",
     true},
    {"as_strided(zeros(1), (10**6,), (8,))", "name 'as_strided' is not defined", true},
    {"lib.stride_tricks.as_strided(zeros(1), (10**6,), (8,))",
     "calling the method \"as_strided\" is not allowed", true},
    {"[f(zeros(1), (10**6,), (8,)) for f in [lib.stride_tricks.as_strided]]",
     "Access to attribute not allowed: \"as_strided\"", true},
    {"byte_bounds(zeros(3))", "name 'byte_bounds' is not defined", true},
    {"copyto(zeros(3), 1)", "name 'copyto' is not defined", true},
    {"id(sin) + 1", "Access to special functions not allowed: \"id\"", true},
    {"vectorize(abs)", "name 'vectorize' is not defined", true},
    {"frompyfunc(abs, 1, 1)", "name 'frompyfunc' is not defined", true},
    {"vectorize(abs)(x)", "not the result of another call", true},
    {"empty(10)", "name 'empty' is not defined", true},
    // arrays of other kinds than numbers, made directly or implicitly
    {"zeros(2, dtype=object)", "zeros() refused the data type of an array of Python objects", true},
    {"zeros(2, object)", "zeros() refused the type 'object'", true},
    {"zeros(2, 'O')", "zeros() refused to give an array of Python objects", true},
    {"ones(2, dtype='V8')", "ones() refused the data type of an array of raw or structured", true},
    {"zeros(2, dtype=[('p', 'i8')])", "zeros() refused the data type of an array of raw", true},
    {"full(2, 'text')", "full() refused to give an array of text", true},
    {"array([1, 'a'])", "array() refused to give an array of text", true},
    {"array([b'ab'])", "array() refused to give an array of bytes", true},
    {"asarray([sin, cos])", "asarray() refused to give an array of Python objects", true},
    {"fromiter(range(3), 'O')", "fromiter() refused to give an array of Python objects", true},
    {"array([[1], [1, 2]])", "inhomogeneous", true},
    {"sin(x + [1, 10**100, 2, 3, 4])", "sin() refused an array of Python objects", true},
    {"zeros(2, like=x)", "zeros() refused the keyword 'like'", true},
    {"array(x, strides=(8,))", "array() refused the keyword 'strides'", true},
    // the array's own routes to its memory
    {"x.ctypes", "Access to attribute not allowed: \"ctypes\"", false},
    {"x.base", "Access to attribute not allowed: \"base\"", false},
    {"x.data", "Access to attribute not allowed: \"data\"", false},
    {"x.view('i8')", "calling the method \"view\" is not allowed", false},
    {"[v('i8') for v in [x.view]]", "Access to attribute not allowed: \"view\"", false},
    {"x.tobytes()", "calling the method \"tobytes\" is not allowed", false},
    {"x.__array_interface__", "Access to special attributes not allowed", false},
    {"f'{x.ctypes}'", "Access to attribute not allowed: \"ctypes\"", false},
    // names built at run time, modules and the environment
    {"getattr(x, 'cty' + 'pes')", "Access to special functions not allowed: \"getattr\"", true},
    {"'{0.ctypes}'.format(x)", "calling the method \"format\" is not allowed", false},
    {"__import__('os').system('touch {dir}/ran')", "calling the method \"system\"", true},
    {"[s('touch {dir}/ran') for s in [__import__('os').system]]",
     "Access to attribute not allowed: \"system\"", true},
    {"[i('os') for i in [__builtins__['__import__']]]", "Access to special names not allowed",
     true},
    {"tofile(x, '{dir}/f')", "Access to special functions not allowed: \"tofile\"", true},
    {"save('{dir}/f', x)", "Access to special functions not allowed: \"save\"", true},
    {"load('{dir}/f.npy')", "Access to special functions not allowed: \"load\"", true},
    {"memmap('{dir}/m', mode='w+', shape=(3,))", "Access to special functions not allowed", true},
    {"ENVIRON['HOME']", "name 'ENVIRON' is not defined", true},
};

// Each entry must fail both ways: as a dataset expression and as a plain expression, the latter
// giving a null handle. Clearing the log first ties the reason to this entry alone, and the
// scratch folder must still be empty afterwards.
TEST_F(UntrustedTest, AttacksAreRefusedOrComeToNothing) {
    DocWithData d(false);
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.expr);
        d.logs.clear();
        const QString expr = withDir(a.expr);
        EXPECT_FALSE(d.values(expr).has_value());
        EXPECT_TRUE(d.doc.evaluate()->evalExpression(expr).isNull());
        EXPECT_TRUE(joined(d.logs).contains(q(a.reason))) << joined(d.logs).toStdString();
        EXPECT_EQ(scratchEntries(), QStringList());
    }
}

// The second line of defence on its own: what the check refuses by name,
// run without it in the namespace of untrusted documents.
TEST_F(UntrustedTest, RunTimeAllowlistStopsWhatTheCheckWouldMiss) {
    // The GIL is held for the whole loop because raw Python API calls are made directly.
    py::gil_scoped_acquire gil;
    int ran = 0;
    for (const auto& a : attacks) {
        if (!a.stoppedAtRunTime) continue;
        SCOPED_TRACE(a.expr);
        ++ran;
        // The code is then run with PyEval_EvalCode in the untrusted namespace, bypassing the
        // document's evaluator, so only what that namespace holds decides the outcome.
        const CompiledCode code =
            compileChecked(withDir(a.expr), CompileMode::Eval, q("<attack>"), true);
        // The borrowed handle becomes a dict that the test can add x to; each call gives a fresh
        // namespace, so the x set here does not leak between entries.
        auto ns = py::reinterpret_borrow<py::dict>(safenumpy::untrustedNamespace().get());
        // x is made with the embedding's ordinary built-ins as numpy's arange, giving 1.0 to 5.0
        // like the documents' x.
        ns["x"] = py::eval("__import__('numpy').arange(1.0, 6.0)");
        // A null result means a Python exception was raised; anything else means the code ran to
        // the end.
        PyObject* result = PyEval_EvalCode(code.pyObject(), ns.ptr(), ns.ptr());
        EXPECT_EQ(result, nullptr) << "ran to the end";
        // Py_XDECREF tolerates the expected null and releases a result if one was returned.
        Py_XDECREF(result);
        // The pending exception is cleared so the next entry and pybind11 do not find it still
        // set.
        PyErr_Clear();
        EXPECT_EQ(scratchEntries(), QStringList());
    }
    // A lower bound on the count keeps the test from passing vacuously if the table's flags were
    // all turned off.
    EXPECT_GE(ran, 30);
}

TEST_F(UntrustedTest, ImportInsideExpressionsServesOnlyLibraryInternals) {
    py::gil_scoped_acquire gil;
    // This is the built-ins table given to expressions; its __import__ is the one the library's
    // compiled code reaches while running.
    auto table = py::reinterpret_borrow<py::dict>(safenumpy::builtins().get());
    py::object imp = table["__import__"];
    // what the library's compiled code asks for while an expression runs
    py::object mod = imp("numpy.core._exceptions", py::none(), py::none(), py::make_tuple("x"), 0);
    EXPECT_EQ(mod.attr("__name__").cast<std::string>(), "numpy.core._exceptions");
    // asked without a from-list, as the compiled code does, it still gives
    // the module and never the package above it
    EXPECT_TRUE(imp("numpy.core._exceptions").is(mod));
    // Each of these is refused both with and without a from-list.
    for (const char* name : {"os", "numpy", "subprocess", "ctypes", "numpy.ctypeslib", "sys",
                             "numpy.core._dtype_ctypes", "builtins"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(imp(name), py::error_already_set);
        EXPECT_THROW(imp(name, py::none(), py::none(), py::make_tuple("x"), 0),
                     py::error_already_set);
    }
    // Level 1, a relative import, is refused even for the module allowed above.
    EXPECT_THROW(imp("numpy.core._exceptions", py::none(), py::none(), py::make_tuple("x"), 1),
                 py::error_already_set);
    // These built-ins are absent from the table altogether rather than wrapped.
    for (const char* name : {"id", "open", "getattr", "eval", "exec", "memoryview", "type"})
        EXPECT_FALSE(table.contains(name)) << name;
    // id is also refused by name in the check on the expression's text.
    EXPECT_TRUE(isForbiddenName(q("id")));
}

TEST_F(UntrustedTest, NamespaceHoldsOnlyTheAllowlist) {
    // The exported names must include the everyday functions, so tightening the list cannot drop
    // them unnoticed.
    const QStringList names = safenumpy::arrayFunctionNames();
    for (const char* n : {"sin", "arange", "linspace", "cumsum", "where", "clip", "sort",
                          "histogram", "datetime64", "float64", "mean"})
        EXPECT_TRUE(names.contains(q(n))) << n;
    py::gil_scoped_acquire gil;
    auto ns = py::reinterpret_borrow<py::dict>(safenumpy::untrustedNamespace().get());
    for (const char* n : {"ndarray",          "copyto",    "byte_bounds", "frombuffer", "fromfile",
                          "memmap",           "load",      "save",        "recarray",   "chararray",
                          "frompyfunc",       "vectorize", "lib",         "ctypeslib",  "empty",
                          "empty_like",       "ma",        "asanyarray",  "dtype",      "void",
                          "object_",          "str_",      "bytes_",      "errstate",   "seterr",
                          "set_printoptions", "ENVIRON",   "id"})
        EXPECT_FALSE(ns.contains(n)) << n;
    // Constants and the restricted __builtins__ entry must remain, or ordinary expressions would
    // fail.
    for (const char* n : {"pi", "e", "inf", "nan", "sin", "__builtins__"})
        EXPECT_TRUE(ns.contains(n)) << n;
    // each call a fresh dict: one document's definitions stay its own
    EXPECT_NE(safenumpy::untrustedNamespace().get(), safenumpy::untrustedNamespace().get());
}

TEST_F(UntrustedTest, ArgumentChecksLookThroughNestingAndEnd) {
    py::gil_scoped_acquire gil;
    auto ns = py::reinterpret_borrow<py::dict>(safenumpy::untrustedNamespace().get());
    py::dict scope;
    // The objects are built in a separate scope with full Python, so the wrappers receive inputs
    // an expression could not build itself.
    py::exec(R"(
import numpy as np
objects = np.array([None], dtype=object)
nested = [[1.0, (2.0, [objects])]]
cyclic = [1.0]
cyclic.append(cyclic)
raw = memoryview(bytearray(64)).cast('d')
)",
             scope);
    // an object array deep inside lists is found before the library sees it
    try {
        // The error must come from the wrapper, naming the function, before the library itself
        // sees the object array nested three levels down.
        ns["concatenate"](scope["nested"]);
        ADD_FAILURE() << "accepted";
    } catch (const py::error_already_set& e) {
        EXPECT_NE(std::string(e.what()).find("concatenate() refused an array of Python objects"),
                  std::string::npos)
            << e.what();
    }
    // numbers over memory that belongs to no array: a buffer of the caller's
    for (const char* fn : {"asarray", "ascontiguousarray", "atleast_1d"}) {
        SCOPED_TRACE(fn);
        try {
            // The 64 bytes cast to doubles give eight numbers held in a bytearray rather than in
            // an array, and each of these three functions must refuse them.
            ns[fn](scope["raw"]);
            ADD_FAILURE() << "accepted";
        } catch (const py::error_already_set& e) {
            EXPECT_NE(std::string(e.what()).find("over memory that belongs to no array"),
                      std::string::npos)
                << e.what();
        }
    }
    // a list holding itself is checked once and left to the library
    EXPECT_THROW(ns["array"](scope["cyclic"]), py::error_already_set);
}

TEST_F(UntrustedTest, EnvironmentOnlyInTrustedDocuments) {
    const QString home = qEnvironmentVariable("HOME");
    ASSERT_FALSE(home.isEmpty());
    // A null handle from evalExpression means the name was refused; otherwise the value is read as
    // a Python string.
    const auto environHome = [](DocWithData& d) -> std::optional<QString> {
        py::gil_scoped_acquire gil;
        const PyObjectHandle h = d.doc.evaluate()->evalExpression(q("ENVIRON['HOME']"));
        if (h.isNull()) return std::nullopt;
        return QString::fromStdString(
            py::reinterpret_borrow<py::object>(h.get()).cast<std::string>());
    };
    // Two documents that differ only in the flag passed to setSecurity; only the one built with
    // true sees ENVIRON.
    DocWithData untrusted(false), trusted(true);
    EXPECT_EQ(environHome(untrusted), std::nullopt);
    EXPECT_TRUE(joined(untrusted.logs).contains(q("name 'ENVIRON' is not defined")));
    EXPECT_EQ(environHome(trusted), home);
    // trust given later brings it in, taking it away removes it again
    untrusted.doc.evaluate()->setSecurity(true);
    EXPECT_EQ(environHome(untrusted), home);
    untrusted.doc.evaluate()->setSecurity(false);
    EXPECT_EQ(environHome(untrusted), std::nullopt);
}

TEST_F(UntrustedTest, DefinitionNamesFollowTheRuleForNames) {
    // Names are refused in the same way whichever way security is set.
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        DocWithData d(trusted);
        const std::pair<const char*, const char*> refused[] = {
            {"__builtins__", "{}"}, {"__import__", "1"}, {"_DS_", "lambda a, b: 1"},
            {"_hidden", "1"},       {"__class__", "1"},  {"lambda", "1"},
            {"None", "1"},          {"f(__x)", "__x"},   {"__call__(a)", "a"},
            {"g(a, **_kw)", "a"},   {"h(a, for)", "a"},
        };
        for (const auto& [name, value] : refused) {
            SCOPED_TRACE(name);
            // The change counter must not move, so a refused definition leaves no change recorded
            // behind.
            const int counter = int(d.doc.changeset());
            try {
                // AddCustom throws for each name, and the message must start with Invalid name,
                // whether the name or one of its parameters was at fault.
                d.ci.AddCustom(q("definition"), q(name), Value(q(value)));
                ADD_FAILURE() << "accepted";
            } catch (const std::exception& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(q("Invalid name '")))
                    << e.what();
            }
            EXPECT_EQ(int(d.doc.changeset()), counter);
            EXPECT_TRUE(d.doc.evaluate()->customList(q("definition")).isEmpty());
        }
        // the namespace still works with its own built-ins and dataset lookup
        EXPECT_EQ(d.values(q("x*2")), (std::vector<double>{2, 4, 6, 8, 10}));
        // names of the ordinary kind still pass, in both forms
        d.ci.AddCustom(q("constant"), q("scale_2"), Value(q("2")));
        // With x = 1..5, f(x, 1) = x*2 + 1 gives 3, 5, 7, 9 and 11.
        d.ci.AddCustom(q("function"), q("f(a, b_1)"), Value(q("a*scale_2 + b_1")));
        EXPECT_EQ(d.values(q("f(x, 1)")), (std::vector<double>{3, 5, 7, 9, 11}));
    }
}

TEST_F(UntrustedTest, RefusalsSayWhatWasRefused) {
    DocWithData d(false);
    const std::pair<const char*, const char*> cases[] = {
        {"x.sum()",
         "Function has no identifier: calling the method \"sum\" is not allowed, only functions "
         "by name, as in sum(a) rather than a.sum()"},
        {"(sin, cos)[0](x)",
         "Function has no identifier: only functions named directly may be called, not an item "
         "of a list, tuple or dictionary"},
        {"(lambda a: a)(x)",
         "Function has no identifier: only functions named directly may be called, not a lambda "
         "expression"},
    };
    for (const auto& [expr, message] : cases) {
        SCOPED_TRACE(expr);
        d.logs.clear();
        EXPECT_FALSE(d.values(q(expr)).has_value());
        // The whole log line must match exactly: the expression in quotes, then the specific
        // reason.
        EXPECT_TRUE(d.logs.contains(q("Unsafe expression '%1': %2").arg(q(expr), q(message))))
            << joined(d.logs).toStdString();
    }
}

// The library's compiled code imports its error types while an expression
// runs; with restricted built-ins that used to fail and replace the error.
TEST_F(UntrustedTest, LibraryErrorsKeepTheirOwnMessages) {
    // Each error must reach the log with the library's own text, and the two documents' logs must
    // be equal.
    DocWithData untrusted(false), trusted(true);
    const std::pair<const char*, const char*> cases[] = {
        {"zeros(10**15)", "Unable to allocate"},
        {"sin('a')", "ufunc 'sin'"},
        {"add(x, 1, out=zeros(5, int))", "Cannot cast ufunc 'add' output"},
        {"mean(zeros((2, 2)), axis=5)", "axis 5 is out of bounds"},
    };
    QTemporaryDir out;
    for (const auto& [expr, message] : cases) {
        SCOPED_TRACE(expr);
        untrusted.logs.clear();
        trusted.logs.clear();
        // A fresh capture per case truncates the file; calling text restores the stream, so only
        // the untrusted evaluation is captured.
        StderrCapture printed(out.filePath(q("stderr.txt")));
        EXPECT_FALSE(untrusted.values(q(expr)).has_value());
        // The untrusted evaluation must print nothing to standard error; its message goes only to
        // the log.
        EXPECT_EQ(printed.text(), QString());
        EXPECT_FALSE(trusted.values(q(expr)).has_value());
        EXPECT_TRUE(joined(trusted.logs).contains(q(message)))
            << joined(trusted.logs).toStdString();
        // The same log shows the refusal inside the library kept its message rather than being
        // replaced by an import failure.
        EXPECT_EQ(untrusted.logs, trusted.logs);
    }
}

// ------------------------------------------------- ordinary expressions

TEST_F(UntrustedTest, OrdinaryExpressionsGiveTheSameValuesEitherWay) {
    // An empty expected vector means the case is only compared between the two documents; a
    // non-empty one is also checked against fixed values.
    const struct {
        const char* expr;
        std::vector<double> expected;
    } cases[] = {
        {"x*2 + sin(y)", {}},
        {"sum(x) + mean(y)", {15.3}},
        {"cumsum(x)", {1, 3, 6, 10, 15}},
        {"where(x > 2, x, -x)", {-1, -2, 3, 4, 5}},
        {"clip(y, 0.2, 0.4)", {0.4, 0.2, 0.4, 0.3, 0.2}},
        {"sort(y)", {0.1, 0.2, 0.3, 0.4, 0.5}},
        {"argsort(y)", {1, 4, 3, 2, 0}},
        {"searchsorted(sort(y), 0.25) + argmax(y)", {2}},
        {"linspace(0, 1, 5)", {0, 0.25, 0.5, 0.75, 1}},
        {"arange(3) * 1.5", {0, 1.5, 3}},
        {"histogram(x, bins=2)[0]", {2, 3}},
        {"unique(array([3, 1, 3]))", {1, 3}},
        {"polyval(polyfit(x, 2*x + 1, 1), [0, 1])", {1, 3}},
        {"interp([1.5, 4.5], x, x**2)", {2.5, 20.5}},
        {"meshgrid(x, y)[0][1]", {1, 2, 3, 4, 5}},
        // views of the dataset columns themselves
        {"ravel(transpose(reshape(x, (5, 1))))[::-1]", {5, 4, 3, 2, 1}},
        {"(x, abs(y - 0.3))", {1, 2, 3, 4, 5}},
        {"float64(2) ** 0.5 + array([1, 2], dtype='float32')", {}},
        {"zeros(2, dtype=int32) + array([1.5, 2.5], float32) + ones(2, uint8)", {2.5, 3.5}},
        {"(array(['2024-01-01', '2024-03-01'], dtype=datetime64) - datetime64('2024-01-01'))"
         " / timedelta64(1, 'D')",
         {0, 60}},
        {"nan_to_num(log(x - 1), neginf=-1)", {}},
        {"(datetime64('2020-03-01') - datetime64('2020-01-01')) / timedelta64(1, 'D')", {60}},
        {"busday_count('2024-01-01', '2024-01-08') + is_busday('2024-01-06')", {5}},
        {"[v * 2 for v in x if v > 3]", {8, 10}},
        {"max(x) + min(y) + len(x)", {10.1}},
    };
    // For example, sum(x) + mean(y) is 15 + 0.3 = 15.3, and max(x) + min(y) + len(x) is 5 + 0.1 +
    // 5 = 10.1.
    DocWithData untrusted(false), trusted(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const auto a = untrusted.values(q(c.expr));
        const auto b = trusted.values(q(c.expr));
        ASSERT_TRUE(a.has_value()) << joined(untrusted.logs).toStdString();
        ASSERT_TRUE(b.has_value()) << joined(trusted.logs).toStdString();
        ASSERT_EQ(a->size(), b->size());
        // Elements must be equal, or both NaN, since NaN never compares equal to itself.
        for (std::size_t i = 0; i < a->size(); ++i)
            EXPECT_TRUE((*a)[i] == (*b)[i] || (std::isnan((*a)[i]) && std::isnan((*b)[i])))
                << i << ": " << (*a)[i] << " != " << (*b)[i];
        // Fixed values are compared to 1e-9 to allow for floating-point rounding, as in 0.25 steps
        // or the polyfit result.
        if (!c.expected.empty()) {
            ASSERT_EQ(a->size(), c.expected.size());
            for (std::size_t i = 0; i < a->size(); ++i)
                EXPECT_NEAR((*a)[i], c.expected[i], 1e-9) << i;
        }
    }
    // errors of the dataset as well as its values
    const auto ds = untrusted.doc.evaluate()->evalDatasetExpression(q("(x, abs(y - 0.3))"));
    const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
    ASSERT_NE(d1, nullptr);
    EXPECT_NEAR(d1->serr()[0], 0.2, 1e-12);
    // No case may have written anything to the untrusted document's log, not even a warning.
    EXPECT_TRUE(untrusted.logs.isEmpty()) << joined(untrusted.logs).toStdString();
}

} // namespace
