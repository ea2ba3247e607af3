// The embedded interpreter: Debian's Python with numpy, isolated from the
// environment, and values that agree with the interpreter's own repr.
#include "python/pythonruntime.h"
#include "utils/value.h"

#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace py = pybind11;

namespace {

// Each test runs holding the GIL: SetUp starts the embedded runtime first, since the lock can only
// be taken once an interpreter exists, and TearDown gives the lock back.
class PythonTest : public ::testing::Test {
protected:
    void SetUp() override {
        PythonRuntime::start();
        // The optional lets the acquire guard live from SetUp until TearDown instead of ending
        // with a scope; emplace constructs it in place, which takes the lock.
        gil_.emplace();
    }
    // Destroying the guard releases the lock before the next test's SetUp takes it again.
    void TearDown() override { gil_.reset(); }

private:
    // the test bodies work on Python objects throughout
    std::optional<py::gil_scoped_acquire> gil_;
};

TEST_F(PythonTest, EvaluatesNumpyExpressionAndReadsArrayBack) {
    py::dict ns;
    ns["np"] = py::module_::import("numpy");
    // np.arange(5) gives 0..4; squared that is 0, 1, 4, 9, 16, and adding one gives the expected
    // 1, 2, 5, 10, 17.
    py::object result = py::eval("np.arange(5, dtype=float) ** 2 + 1", ns);
    auto arr = result.cast<py::array_t<double>>();
    ASSERT_EQ(arr.size(), 5);
    const double expect[] = {1, 2, 5, 10, 17};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(arr.at(i), expect[i]);
}

TEST_F(PythonTest, IgnoresEnvironmentAndUsesSystemPrefix) {
    auto sys = py::module_::import("sys");
    // ignore_environment reads 1 only when the interpreter was started with the PYTHON* variables
    // disregarded.
    EXPECT_EQ(sys.attr("flags").attr("ignore_environment").cast<int>(), 1);
    EXPECT_EQ(sys.attr("prefix").cast<std::string>(), "/usr");
    EXPECT_FALSE(PythonRuntime::numpyVersion().isEmpty());
    EXPECT_NE(PythonRuntime::numpyVersion(), QStringLiteral("unavailable"));
}

TEST_F(PythonTest, ModulePathsAreAppended) {
    PythonRuntime::addModulePaths({QStringLiteral("/opt/orlix-test-path")});
    py::list path = py::module_::import("sys").attr("path");
    // The added path must be the last entry, after everything the interpreter put there itself.
    EXPECT_EQ(path[py::len(path) - 1].cast<std::string>(), "/opt/orlix-test-path");
}

// Saved documents are compared as text, so the value type's repr must be
// the interpreter's own, for floats and strings alike.
TEST_F(PythonTest, ReprAgreesWithInterpreterOnRandomValues) {
    // A fixed seed keeps any mismatch reproducible from run to run.
    std::mt19937_64 rng(12345);
    py::object pyrepr = py::module_::import("builtins").attr("repr");
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_real_distribution<double> uni(-1e6, 1e6);
    for (int i = 0; i < 3000; ++i) {
        double d;
        // Odd rounds use raw 64-bit patterns, which reach NaNs, infinities and subnormals; even
        // rounds scale a value in ±1e6 by 10^-20 up to 10^19, since rng() % 40 - 20 spans -20..19.
        if (i % 2) {
            std::uint64_t b = bits(rng);
            std::memcpy(&d, &b, sizeof d);
        } else {
            d = uni(rng) * std::pow(10.0, double(int(rng() % 40) - 20));
        }
        const std::string mine = Value(d).repr().toStdString();
        const std::string theirs = pyrepr(py::float_(d)).cast<std::string>();
        ASSERT_EQ(mine, theirs) << "bits of " << theirs;
        // Non-finite values are compared by repr only; a parsed NaN would never compare equal to
        // itself.
        if (std::isfinite(d))
            ASSERT_EQ(Value::parseLiteral(QString::fromStdString(mine)).toDouble(), d);
    }
    // strings drawn from ASCII, Latin-1, control and assorted BMP characters
    std::uniform_int_distribution<int> len(0, 12);
    const char32_t pool[] = {U'a', U'Z', U' ', U'\'', U'"', U'\\', U'\n', U'\t', U'\r', 0x01,
                             0x7f,  0x80, 0xa0, 0xe9, 0x3b1, 0x2028, 0x200b, 0x4e2d, 0xfeff,
                             0x1f600, 0xffff};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    for (int i = 0; i < 3000; ++i) {
        std::u32string s;
        const int n = len(rng);
        for (int k = 0; k < n; ++k)
            s += pool[pick(rng)];
        // fromUcs4 stores the text as UTF-16, so 0x1f600 becomes a surrogate pair inside the
        // QString.
        const QString qs = QString::fromUcs4(s.data(), int(s.size()));
        const std::string mine = Value(qs).repr().toStdString();
        // The interpreter builds its str from the UTF-8 form of the same text.
        const std::string theirs = pyrepr(py::str(qs.toStdString())).cast<std::string>();
        ASSERT_EQ(mine, theirs);
        ASSERT_EQ(Value::parseLiteral(QString::fromStdString(mine)).toStr(), qs);
    }
}

} // namespace
