// Histogram and filtered datasets: counts against numpy's histogram, awkward
// inputs, errors and cumulative sums, the saved commands read back, undo,
// and filters over numbers, errors, texts and missing inputs.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasettext.h"
#include "derived/filtered.h"
#include "derived/histogram.h"
#include "document/document.h"
#include "document/saving.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "testsupport.h"

#include <QTextStream>

#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

::testing::AssertionResult sameAs(const Column& c, const std::vector<double>& want,
                                  double tol = 1e-12) {
    // Each value must be within tol scaled by max(1, |want|): with tol 1e-12, a wanted 1e6 allows
    // a difference of 1e-6, while a wanted 0.5 allows only 1e-12. A NaN in want matches only a
    // NaN. A null column or a length mismatch fails before any value is looked at.
    bool ok = !c.isNull() && c.size() == want.size();
    for (std::size_t i = 0; ok && i < want.size(); ++i)
        ok = std::isnan(want[i])
                 ? std::isnan(c[i])
                 : std::fabs(c[i] - want[i]) <= tol * std::max(1.0, std::fabs(want[i]));
    if (ok) return ::testing::AssertionSuccess();
    // On failure both sides are printed with 17 significant digits, so values that differ only in
    // their last bits still look different in the message.
    QStringList got, exp;
    for (double v : c)
        got << QString::number(v, 'g', 17);
    for (double v : want)
        exp << QString::number(v, 'g', 17);
    return ::testing::AssertionFailure()
           << (c.isNull() ? std::string("absent") : "(" + got.join(", ").toStdString() + ")")
           << " instead of (" << exp.join(", ").toStdString() << ")";
}

// Each test gets a fresh Document, a CommandInterface acting on it, and the list of messages the
// document logged.
class Derived : public ::testing::Test {
protected:
    void SetUp() override {
        // Every sigLog message is collected, so tests can require that nothing was logged or that
        // a given message appeared.
        QObject::connect(&doc, &Document::sigLog, [this](const QString& m) { logs << m; });
    }
    void data(const char* name, std::vector<double> v) {
        // Replacing an input this way is also how the tests make derived datasets recompute, as
        // the histogram test checks after changing x.
        doc.setData(name, std::make_shared<Dataset>(NDArray(std::move(v))));
    }
    const Dataset1DBase* ds1(const QString& name) {
        // The cast gives null when the name holds something that is not one-dimensional, and the
        // expectation then reports which name it was.
        auto* d = dynamic_cast<const Dataset1DBase*>(doc.getData(name).get());
        EXPECT_NE(d, nullptr) << name.toStdString();
        return d;
    }
    // The saved document without the time of saving.
    static QString saveText(const Document& d) {
        QString out;
        QTextStream s(&out);
        saveDocumentText(d, s);
        s.flush();
        QStringList lines;
        for (const QString& l : out.split('\n'))
            if (!l.startsWith("# Saved at")) lines << l;
        return lines.join('\n');
    }
    QString saveText() { return saveText(doc); }
    // The lines of the saved document that make derived datasets.
    QStringList derivedLines() {
        QStringList out;
        for (const QString& l : saveText().split('\n'))
            if (l.startsWith("CreateHistogram(") || l.startsWith("FilterDatasets(")) out << l;
        return out;
    }

    Document doc;
    // Declared after doc, because members are built in declaration order and ci is given doc's
    // address when it is built.
    CommandInterface ci{&doc};
    QStringList logs;
};

// numpy.histogram of the finite values: (counts, edges).
std::pair<std::vector<double>, std::vector<double>>
numpyHistogram(const std::vector<double>& values, const py::object& bins, const py::object& range,
               bool density) {
    // Any use of numpy needs the interpreter lock held.
    py::gil_scoped_acquire gil;
    py::module_ np = py::module_::import("numpy");
    py::array_t<double> a(py::ssize_t(values.size()), values.data());
    // Boolean-mask indexing with isfinite drops NaN and ±inf, which numpy.histogram would
    // otherwise reject when it works out the range itself.
    py::object finite = a[np.attr("isfinite")(a)];
    // The result is (counts, edges), with one more edge than counts; with density the counts are
    // scaled so that the sum of count times width is 1.
    py::tuple r =
        np.attr("histogram")(finite, "bins"_a = bins, "range"_a = range, "density"_a = density);
    return {r[0].cast<std::vector<double>>(), r[1].cast<std::vector<double>>()};
}

// ---------------------------------------------------------------- histograms

TEST_F(Derived, HistogramCountsAgreeWithNumpy) {
    // A fixed seed makes the 500 samples (mean 3, spread 2) the same on every run, so a failure
    // can be reproduced.
    std::mt19937 rng(7);
    std::normal_distribution<double> normal(3, 2);
    std::vector<double> gauss(500);
    for (double& v : gauss)
        v = normal(rng);
    // integers land on the edges of bins of width 0.5 and 1
    std::vector<double> ints;
    // i % 9 cycles through 0 to 8; over 60 values, 0 to 5 appear 7 times and 6 to 8 appear 6
    // times. With 16 bins over 0 to 8, each bin is 0.5 wide and every integer sits exactly on an
    // edge, 8 included in the last bin.
    for (int i = 0; i < 60; ++i)
        ints.push_back(double(i % 9));
    // The finite values are 1, 2, 2, 3, 4 and 1e-300, so the automatic range runs from 1e-300 to
    // 4.
    const std::vector<double> awkward{1, NaN, 2, Inf, 2, -Inf, 3, 4, 1e-300};

    // lo and hi are either both set or both empty, because the range built below reads *c.hi
    // whenever lo is set.
    const struct {
        const char* name;
        std::vector<double> values;
        int bins;
        std::optional<double> lo, hi;
    } cases[] = {
        {"normal, auto range", gauss, 25, {}, {}},
        {"normal, part of the range", gauss, 7, 0.0, 4.0},
        {"integers on edges", ints, 16, 0.0, 8.0},
        {"integers, auto", ints, 8, {}, {}},
        {"one bin", ints, 1, {}, {}},
        {"non-finite values", awkward, 4, {}, {}},
        {"range wider than data", awkward, 3, -10.0, 10.0},
    };
    for (const auto& c : cases) {
        for (const char* method : {"counts", "density"}) {
            SCOPED_TRACE(std::string(c.name) + " " + method);
            data("x", c.values);
            // The bin parameters are the bin count, the lower and upper limits (empty for
            // automatic) and whether the bins are logarithmic. The same output names are used in
            // every case, so each call replaces the previous results.
            ci.CreateHistogram("x", "b", "v",
                               CommandInterface::HistoBinParams{c.bins, c.lo, c.hi, false},
                               std::nullopt, method);
            py::gil_scoped_acquire gil;
            const py::object range =
                c.lo ? py::object(py::make_tuple(*c.lo, *c.hi)) : py::object(py::none());
            const auto [counts, edges] =
                numpyHistogram(c.values, py::int_(c.bins), range, std::string(method) == "density");
            std::vector<double> centres, lo, hi;
            // Bin positions carry errors that reach the edges: for edges 0 and 0.5 the centre is
            // 0.25, the negative error -0.25 and the positive error 0.25.
            for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
                centres.push_back((edges[i] + edges[i + 1]) / 2);
                lo.push_back(edges[i] - centres.back());
                hi.push_back(edges[i + 1] - centres.back());
            }
            EXPECT_TRUE(sameAs(ds1("v")->data(), counts));
            EXPECT_TRUE(sameAs(ds1("b")->data(), centres));
            EXPECT_TRUE(sameAs(ds1("b")->nerr(), lo));
            EXPECT_TRUE(sameAs(ds1("b")->perr(), hi));
            // Errors were not asked for, so the values dataset must have no error columns.
            EXPECT_TRUE(ds1("v")->nerr().isNull()) << "errors only when asked for";
        }
    }

    // manual and logarithmic edges, given to numpy as they are
    py::gil_scoped_acquire gil;
    data("x", gauss);
    const std::vector<double> manual{-1, 0.5, 2, 2.5, 7};
    // Uneven manual edges are passed to numpy as its bins argument, with no range.
    ci.CreateHistogram("x", "b", "v", std::nullopt, manual);
    EXPECT_TRUE(
        sameAs(ds1("v")->data(), numpyHistogram(gauss, py::cast(manual), py::none(), false).first));
    // Six logarithmic bins from 0.1 to 10 split log(100) into six equal steps, so each edge is
    // 10^(1/3), about 2.154, times the one before.
    ci.CreateHistogram("x", "b", "v", CommandInterface::HistoBinParams{6, 0.1, 10.0, true});
    std::vector<double> logedges;
    for (int i = 0; i <= 6; ++i)
        logedges.push_back(std::exp(std::log(0.1) + i * (std::log(10.0) - std::log(0.1)) / 6));
    EXPECT_TRUE(sameAs(ds1("v")->data(),
                       numpyHistogram(gauss, py::cast(logedges), py::none(), false).first));
    // For the first bin the geometric centre is sqrt(0.1 × 0.2154) ≈ 0.1468, where the midpoint
    // would be about 0.1577.
    EXPECT_NEAR(ds1("b")->data()[0], std::sqrt(logedges[0] * logedges[1]), 1e-12)
        << "geometric centres of logarithmic bins";
    // None of the cases above, the non-finite inputs included, may log anything.
    EXPECT_TRUE(logs.isEmpty()) << logs.join("\n").toStdString();
}

TEST_F(Derived, HistogramEdgeCases) {
    using BP = CommandInterface::HistoBinParams;
    // e0 is the upper error of an empty bin. The errors below follow 1 + sqrt(n + 0.75) above and
    // sqrt(n - 0.25) below: for n = 4 that gives 1 + sqrt(4.75) and sqrt(3.75), and for n = 0 the
    // lower error is 0.
    const double e0 = 1 + std::sqrt(0.75);
    const struct {
        const char* name;
        std::vector<double> values;
        std::optional<BP> params;
        const char* method;
        const char* cumulative;
        // In "last bin holds the maximum", the default of ten bins over 1 to 4 has width 0.3: 1
        // counts in bin 0, both 2s in bin 3, 3 in bin 6, and 4 in the closed last bin. In
        // "fractions", counts of 1 and 2 are divided by all four finite values, 30 included,
        // giving 0.25 and 0.5. For {1, 2, 2, 3} over two bins the counts are 1 and 3, so the
        // cumulative sums are {4, 3} from large to small and {1, 4} from small to large.
        std::vector<double> want, wantPos, wantNeg; // errors only when given
    } cases[] = {
        {"empty input", {}, {}, "counts", "none", {}},
        {"only NaN", {NaN, NaN}, {}, "counts", "none", {}},
        {"last bin holds the maximum",
         {1, 2, 2, 3, 4},
         {},
         "counts",
         "none",
         {1, 0, 0, 2, 0, 0, 1, 0, 0, 1}},
        {"one value widens the range", {5, 5}, BP{2, {}, {}, false}, "counts", "none", {0, 2}},
        {"fractions over the finite values",
         {1, 2, 3, 30, NaN},
         BP{2, 0.0, 4.0, false},
         "fractions",
         "none",
         {0.25, 0.5}},
        {"large to small starts at the total",
         {1, 2, 2, 3},
         BP{2, {}, {}, false},
         "counts",
         "largetosmall",
         {4, 3}},
        {"small to large", {1, 2, 2, 3}, BP{2, {}, {}, false}, "counts", "smalltolarge", {1, 4}},
        {"Gehrels errors, empty bin",
         {1, 1, 1, 1, 3},
         BP{2, 0.0, 4.0, false},
         "counts",
         "none",
         {4, 1},
         {1 + std::sqrt(4.75), 1 + std::sqrt(1.75)},
         {-std::sqrt(3.75), -std::sqrt(0.75)}},
        {"zero count",
         {3},
         BP{2, 0.0, 4.0, false},
         "counts",
         "none",
         {0, 1},
         {e0, 1 + std::sqrt(1.75)},
         {-0.0, -std::sqrt(0.75)}},
        {"errors of fractions scaled",
         {1, 3, 3, 3},
         BP{2, 0.0, 4.0, false},
         "fractions",
         "none",
         {0.25, 0.75},
         {(1 + std::sqrt(1.75)) / 4, (1 + std::sqrt(3.75)) / 4},
         {-std::sqrt(0.75) / 4, -std::sqrt(2.75) / 4}},
        {"no bins", {1, 2}, BP{0, {}, {}, false}, "counts", "none", {}},
        {"reversed range", {1, 2}, BP{3, 5.0, 1.0, false}, "counts", "none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data("x", c.values);
        // Errors are asked for exactly when a case lists expected positive errors.
        ci.CreateHistogram("x", "b", "v", c.params, std::nullopt, c.method, c.cumulative,
                           !c.wantPos.empty());
        EXPECT_TRUE(sameAs(ds1("v")->data(), c.want));
        // The positions dataset must have as many entries as the values, including the empty
        // cases, where both are empty.
        EXPECT_EQ(ds1("b")->length(), c.want.size());
        if (!c.wantPos.empty()) {
            EXPECT_TRUE(sameAs(ds1("v")->perr(), c.wantPos));
            EXPECT_TRUE(sameAs(ds1("v")->nerr(), c.wantNeg));
            // sameAs compares through fabs and cannot tell -0 from +0, so the sign of a zero lower
            // error is checked on its own.
            if (c.want[0] == 0) {
                EXPECT_TRUE(std::signbit(ds1("v")->nerr()[0])) << "the lower error of 0 is -0";
            }
        }
    }
    // An unknown method throws straight from the command rather than being logged.
    EXPECT_THROW(ci.CreateHistogram("x", "b", "v", std::nullopt, std::nullopt, "median"),
                 DatasetValueError);
}

TEST_F(Derived, HistogramFollowsItsInputSavesAndUndoes) {
    data("x", {1, 2, 2, 3});
    data("keep", {9});
    // v already holds {7} so that the undo below has something to put back.
    doc.setData("v", std::make_shared<Dataset>(NDArray{7}));
    // The lower limit is automatic and the upper is 4: edges 1, 2.5 and 4 give counts 3 (1, 2, 2)
    // and 1 (3).
    ci.CreateHistogram("x", "b", "v", CommandInterface::HistoBinParams{2, {}, 4.0, false});
    EXPECT_TRUE(sameAs(ds1("v")->data(), {3, 1}));
    // The lower limit follows the new minimum of 3: edges 3, 3.5 and 4 put one value in each bin.
    data("x", {3, 3.5});
    EXPECT_TRUE(sameAs(ds1("v")->data(), {1, 1})) << "recomputed after the input changed";
    EXPECT_EQ(ds1("v")->dstype(), "Histogram");
    // Unlike a filtered dataset, a histogram output cannot be unlinked.
    EXPECT_FALSE(doc.getData("v")->canUnlink());

    // An empty limit is saved as 'Auto'. The two outputs come from one relation, so the line is
    // written only once.
    const QString line = "CreateHistogram('x', 'b', 'v', binparams=(2, 'Auto', 4.0, False), "
                         "binmanual=None, method='counts', cumulative='none', errors=False)";
    EXPECT_EQ(derivedLines(), QStringList{line}) << "written once, by the values";

    // the saved command makes the same datasets again
    const QString text = saveText();
    Document again;
    CommandInterpreter interp(&again);
    interp.run(text);
    // Running the saved text in a new document and saving that document must give the same text
    // again.
    EXPECT_EQ(saveText(again), text);

    // without the values, the positions write the line with an empty name
    doc.deleteData("v");
    // The empty values name means the reloaded command makes only the positions dataset.
    EXPECT_EQ(derivedLines(), QStringList{QString(line).replace("'v'", "''")});
    Document reloaded;
    CommandInterpreter interp2(&reloaded);
    interp2.run(saveText());
    EXPECT_TRUE(reloaded.hasData("b"));
    EXPECT_FALSE(reloaded.hasData("v"));

    // undo puts back what the names held
    doc.undoOperation();
    ASSERT_TRUE(doc.hasData("v"));
    EXPECT_TRUE(sameAs(ds1("v")->data(), {7}));
    EXPECT_FALSE(doc.hasData("b"));
}

// ---------------------------------------------------------------- filters

TEST_F(Derived, FilteredDatasets) {
    data("x", {0, 1, 2, 3});
    // y is one element shorter than x and has symmetric errors {1, 2, 3}.
    doc.setData("y", std::make_shared<Dataset>(NDArray{10, 20, 30}, NDArray{1, 2, 3}));
    doc.setData("t", std::make_shared<DatasetText>(QStringList{"a", "b", "c", "d"}));
    // Used as a mask, NaN and 1 keep their entries and 0 drops them, so m keeps positions 0 and 2.
    data("m", {NaN, 0, 1, 0});
    const struct {
        const char* expr;
        bool invert, blanks;
        std::vector<double> x, y, yerr;
        QStringList t;
    } cases[] = {
        {"x>1", false, false, {2, 3}, {30}, {3}, {"c", "d"}},
        {"x>1", false, true, {NaN, NaN, 2, 3}, {NaN, NaN, 30}, {NaN, NaN, 3}, {"", "", "c", "d"}},
        {"x>1", true, false, {0, 1}, {10, 20}, {1, 2}, {"a", "b"}},
        {"m", false, false, {0, 2}, {10, 30}, {1, 3}, {"a", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expr) + (c.invert ? " inverted" : "") +
                     (c.blanks ? " blanked" : ""));
        // The same prefix is used in every case, so each call replaces the previous outputs.
        ci.FilterDatasets(c.expr, {"x", "y", "t"}, "f_", "", c.invert, c.blanks);
        EXPECT_TRUE(sameAs(ds1("f_x")->data(), c.x));
        EXPECT_TRUE(sameAs(ds1("f_y")->data(), c.y));
        EXPECT_TRUE(sameAs(ds1("f_y")->serr(), c.yerr));
        // columnValues returns a variant, and a text column must hold the QStringList alternative.
        const auto texts = doc.getData("f_t")->columnValues("data");
        ASSERT_TRUE(std::holds_alternative<QStringList>(texts));
        EXPECT_EQ(std::get<QStringList>(texts), c.t);
        EXPECT_EQ(doc.getData("f_t")->datatype(), "text");
    }
    EXPECT_TRUE(logs.isEmpty()) << logs.join("\n").toStdString();
    // Only the last filter is saved, once for all its outputs, with the inputs in sorted order and
    // invert and blanks left out at their defaults.
    EXPECT_EQ(derivedLines(), QStringList{"FilterDatasets('m', ['t', 'x', 'y'], prefix='f_')"});

    // the saved command makes the same datasets again
    Document again;
    CommandInterpreter interp(&again);
    interp.run(saveText());
    auto* fx = dynamic_cast<const Dataset1DBase*>(again.getData("f_x").get());
    ASSERT_TRUE(fx);
    EXPECT_TRUE(sameAs(fx->data(), {0, 2}));

    // inputs that go away leave empty datasets and come back with them
    doc.deleteData("x");
    // A filtered dataset whose input is deleted stays, but with no values; when x comes back, the
    // stored mask m gives 5 and 7 from {5, 6, 7, 8}.
    EXPECT_EQ(ds1("f_x")->length(), 0u);
    data("x", {5, 6, 7, 8});
    EXPECT_TRUE(sameAs(ds1("f_x")->data(), {5, 7}));

    // unlinking keeps the current values as a plain dataset
    EXPECT_TRUE(doc.getData("f_x")->canUnlink());
    EXPECT_TRUE(
        sameAs(std::dynamic_pointer_cast<Dataset1DBase>(doc.getData("f_x")->returnCopy())->data(),
               {5, 7}));

    // a filtered text dataset filtered again
    ci.FilterDatasets("[0, 1]", {"f_t"}, "g_");
    EXPECT_EQ(std::get<QStringList>(doc.getData("g_f_t")->columnValues("data")), QStringList{"c"});

    // With neither prefix nor suffix the command throws; through the interpreter the same refusal
    // is reported as text.
    EXPECT_THROW(ci.FilterDatasets("x>1", {"x"}), DatasetValueError);
}

TEST_F(Derived, FilterProblemsAreLoggedAndReadEmpty) {
    data("x", {1, 2, 3});
    doc.setData("two", std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2}, {3, 4}})));
    doc.setData("t", std::make_shared<DatasetText>(QStringList{"a"}));
    const struct {
        const char* expr;
        const char* input;
        const char* message;
    } cases[] = {
        {"x +* 2", "x", "Invalid filter expression: 'x +* 2'"},
        {"t", "x", "Invalid filter expression: 't'"},
        {"x>1", "two", "Filtered dataset 'two' has more than 1 dimension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        logs.clear();
        ci.FilterDatasets(c.expr, {c.input}, "", "_f");
        // Each output exists even though the filter failed, holds the variant's first alternative
        // and reads as empty.
        EXPECT_EQ(doc.getData(QString(c.input) + "_f")->columnValues("data").index(), 0u);
        EXPECT_EQ(ds1(QString(c.input) + "_f")->length(), 0u);
        EXPECT_TRUE(logs.join("\n").contains(c.message)) << logs.join("\n").toStdString();
        doc.setModified();
        // Building the operation directly lets check report the problem without applying anything;
        // it must return a non-empty message for each case.
        OperationDatasetsFilter check(c.expr, {c.input}, "", "_f", false, false);
        EXPECT_FALSE(check.check(doc).isEmpty());
    }

    // a filter of its own output neither recurses nor crashes
    ci.FilterDatasets("x_f > 1", {"x", "x_f"}, "", "_f");
    EXPECT_NO_THROW(ds1("x_f_f")->data());
    EXPECT_NO_THROW(ds1("x_f")->data());

    // undo restores what the output names held
    data("y_f", {42});
    ci.FilterDatasets("x>1", {"x", "y"}, "", "_f");
    doc.undoOperation();
    EXPECT_TRUE(sameAs(ds1("y_f")->data(), {42}));
}

} // namespace

namespace {

TEST_F(Derived, CommandsRefuseHostileArguments) {
    data("x", {1, 2, 3, 4});
    CommandInterpreter interp(&doc);
    QString err;
    // The first callback receives ordinary output and discards it; the second collects error text
    // for the checks below.
    interp.setFiles([](const QString&) {}, [&](const QString& t) { err += t; });
    const struct {
        const char* line;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"CreateHistogram('x', 'b', 'v', binparams=(3, 'Auto', 10, True))", nullptr},
        {"CreateHistogram('x', 'b', 'v', binparams=[2147483647, 0, 1, 0])", nullptr},
        {"CreateHistogram('x', 'b', 'v', binmanual=[float('nan'), 1e308, -1e308])", nullptr},
        {"CreateHistogram('x', '', '', errors=True)", nullptr},
        {"CreateHistogram('x', 'b', 'v', binparams=(10, 'auto', 1, False))", "binparams"},
        {"CreateHistogram('x', 'b', 'v', binparams='abcd')", "binparams"},
        {"CreateHistogram('x', 'b', 'v', binparams=(10, 0, 1))", "binparams"},
        {"CreateHistogram('x', 'b', 'v', binparams=(1e30, 0, 1, False))", "binparams"},
        {"CreateHistogram('x', 'b', 'v', binmanual=[1, 'a'])", "binmanual"},
        {"CreateHistogram('x', 'b', 'v', binmanual='12')", "binmanual"},
        {"CreateHistogram('x', 'b', 'v', method='sum')", "Invalid histogram method"},
        {"CreateHistogram('x', 'b', 'v', cumulative='up')", "Invalid histogram cumulative"},
        {"FilterDatasets('x>1', ['x'])", "Prefix and/or suffix must be given"},
        {"FilterDatasets('x>1', ['x', 'nothing', ''], suffix='\\n`')", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        err.clear();
        interp.run(QString(c.line) + "\n");
        if (c.error)
            EXPECT_TRUE(err.contains(c.error)) << err.toStdString();
        else
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        // After every command, accepted or not, each dataset must still read its data column
        // without throwing.
        for (const QString& name : doc.datasetNames())
            EXPECT_NO_THROW(doc.getData(name)->columnValues("data")) << name.toStdString();
    }
    // the accepted commands above left datasets that read without values
    // where no bins could be made
    interp.run("CreateHistogram('x', 'b', 'v', binparams=[2147483647, 0, 1, 0])\n");
    // With 2147483647 bins no bins are made, and the values dataset reads as empty.
    EXPECT_EQ(ds1("v")->length(), 0u);
    interp.run("CreateHistogram('x', 'b', 'v', binmanual=[float('nan'), 1e308, -1e308])\n");
    // These edges leave a single bin holding all four values of x.
    EXPECT_TRUE(sameAs(ds1("v")->data(), {4}));
}

} // namespace
