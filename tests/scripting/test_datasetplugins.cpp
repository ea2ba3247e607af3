// Dataset plugins: every built-in plugin against the same computation done
// with numpy, the edge cases of the plugins, lazy recomputation once per
// document change for all outputs of a call, the save line with renamed and
// deleted outputs, loading it back, undo, hostile field values, and plugin
// calls from documents that are not trusted.
#include "common/testsupport.h"
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "derived/exproperations.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/saving.h"
#include "python/datasetnumpy.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterface.h"
#include "scripting/datasetplugins.h"
#include "scripting/documentloader.h"

#include <QDir>
#include <QTextStream>

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace py = pybind11;

namespace {

// Applies each built-in dataset plugin to the fixture datasets and compares every output column
// with the same computation in numpy. It also checks edge cases, refused calls that must leave the
// undo history and names untouched, recomputation driven by document changes, undo and redo, the
// saved DatasetPlugin line, reloading, script and command calls, deep chains of calls, and outputs
// of every dataset kind. The DatasetPlugins fixture starts Python, collects the document's log
// messages and sets shared datasets. Helpers parse field literals, compare columns with a
// tolerance, pick save lines and run the command the way a script does. NaN marks a missing value
// both in fixture data and in expected values.
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// Parses a dict literal in the same quoted syntax the saved DatasetPlugin line shows, and returns
// its items as plugin fields.
ValueDict fieldsOf(const char* literal) {
    return Value::parseLiteral(QString::fromUtf8(literal)).dictItems();
}

::testing::AssertionResult valuesAre(const Column& got, std::vector<double> want) {
    // A null column or a length mismatch makes ok false before the loop, so got is never indexed
    // past its end. A wanted NaN matches only a NaN. Other values may differ by 1e-9 times (1 +
    // |want|): for want 1000 the limit is about 1.001e-6.
    bool ok = !got.isNull() && got.size() == want.size();
    for (std::size_t i = 0; ok && i < want.size(); ++i)
        ok = std::isnan(want[i]) ? std::isnan(got[i])
                                 : std::fabs(got[i] - want[i]) <= 1e-9 * (1 + std::fabs(want[i]));
    if (ok) return ::testing::AssertionSuccess();
    // Reached only on a mismatch. Both columns are printed as lists, and a null column is printed
    // as "absent".
    QStringList g, w;
    for (double v : got)
        g << QString::number(v);
    for (double v : want)
        w << QString::number(v);
    return ::testing::AssertionFailure()
           << (got.isNull() ? std::string("absent") : "(" + g.join(", ").toStdString() + ")")
           << " instead of (" << w.join(", ").toStdString() << ")";
}

// Each test gets a fresh document and command interface, so datasets made by one test never reach
// another. Python-side registry state is the exception: it lives on for the whole process.
class DatasetPlugins : public ::testing::Test {
protected:
    // The Python runtime must be running before any plugin call. Every sigLog message is appended
    // to logs, which tests compare with an empty list or an exact list.
    void SetUp() override {
        PythonRuntime::start();
        QObject::connect(&doc, &Document::sigLog, [this](const QString& m) { logs << m; });
        // x holds symmetric errors. The numpy namespace in EveryBuiltinPluginMatchesNumpy repeats
        // these values as x and xs, so a change here must be made there too.
        ci.SetData("x", NDArray{1, 2, 3, 4, 5}, NDArray{0.1, 0.2, 0.1, 0.2, 0.1});
        // y is shorter than x and has a NaN at index 1. The third and fourth arrays are the
        // negative and positive errors, mirrored in numpy as yn and yp.
        ci.SetData("y", NDArray{4, nan_, 6, 2}, {}, NDArray{-0.25, -0.5, -0.25, -0.5},
                   NDArray{0.5, 0.5, 1, 1});
        ci.SetData("r", NDArray{1, 2, 3});
        ci.SetData("th", NDArray{0, 90, 180});
        ci.SetData("q", NDArray{1.5, 2.5, 10});
        ci.SetData("s", NDArray{0, 1, 2, 3, 4, 5});
        ci.SetDataText("t", {"b", "a", "c"});
    }

    // Returns null when no dataset has the name or when it is not one-dimensional. Several tests
    // dereference the result without checking.
    const Dataset1DBase* ds1(const QString& name) {
        return dynamic_cast<const Dataset1DBase*>(doc.findData(name).get());
    }
    // True when any collected message contains part as a substring.
    bool logged(const QString& part) const {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const QString& l) { return l.contains(part); });
    }
    // Writes the whole document as text and keeps only lines that begin with prefix. By default
    // these are the plugin call lines; one test passes "ImportString('p2" instead to find saved
    // plain values.
    QStringList saveLines(const QString& prefix = QStringLiteral("DatasetPlugin(")) {
        QString text;
        QTextStream out(&text);
        saveDocumentText(doc, out);
        out.flush();
        QStringList lines;
        for (const QString& l : text.split('\n'))
            if (l.startsWith(prefix)) lines << l;
        return lines;
    }
    // Runs the "DatasetPlugin" command as a document or script would.
    Value command(const ValueList& args, const ValueDict& kwargs = {}) {
        // Finds the DatasetPlugin entry in the command table and calls it with ci, so the call
        // takes the same path as a document or script would. If no entry is found, the test fails
        // and an empty Value is returned.
        for (const auto& e : CommandInterface::importCommands())
            if (e.name == QLatin1String("DatasetPlugin")) return e.function(ci, args, kwargs);
        ADD_FAILURE() << "DatasetPlugin is not a command";
        return Value();
    }

    // Declared before ci, because ci is built from &doc and members are initialised in declaration
    // order.
    Document doc;
    CommandInterface ci{&doc};
    QStringList logs;
};

// ------------------------------------------------------------ every plugin

// One run of a built-in plugin and, for each output, the numpy expression
// of its values (and of its error columns where given), over the fixture's
// datasets as numpy arrays: x (xs its symmetric errors), y (yp, yn), r, th,
// q, s, t. An error column without an expression is not checked; "None"
// checks that it is absent.
struct NumpyCase {
    // The registry name of the plugin, which is also the menu name compared at the end of the
    // test.
    const char* plugin;
    const char* fields;
    // Braced entries with fewer than five texts leave the remaining pointers null, which means
    // "not checked". The text "None" is evaluated in Python and demands an absent column.
    std::vector<std::array<const char*, 5>> outputs; // name, data, serr, perr, nerr
};

const std::vector<NumpyCase>& numpyCases() {
    // Built once and kept for the process. The order must follow the plugin registry, because the
    // test compares both name lists in order. In "Mean", r covers only the first three of x's five
    // points, so the averaged error is xs over [2,2,2,1,1]. In "Divide Datasets" with frac,
    // x[:3]/r - 1 gives [0,0,0]. In "Parts", the blank middle name is expected to yield no output,
    // so x splits into two parts of two and three values.
    static const std::vector<NumpyCase> cases = {
        {"Add", "{'ds_in': 'x', 'value': 2.5, 'ds_out': 'o'}", {{"o", "x+2.5", "xs"}}},
        {"Add Datasets",
         "{'ds_in': ['x', 'y'], 'ds_out': 'o'}",
         {{"o", "N.nansum(N.vstack([x, pad(y, 5)]), axis=0)", nullptr,
           "N.sqrt(xs**2 + pad(N.where(N.isfinite(y), yp, 0)**2, 5, 0))",
           "-N.sqrt(xs**2 + pad(N.where(N.isfinite(y), yn, 0)**2, 5, 0))"}}},
        {"Subtract Datasets",
         "{'ds_in1': 'x', 'ds_in2': 'y', 'ds_out': 'o'}",
         {{"o", "x[:4]-y", nullptr, "N.sqrt(xs[:4]**2 + yn**2)", "-N.sqrt(xs[:4]**2 + yp**2)"}}},
        {"Subtract Mean",
         "{'ds_in': 'x', 'divstddev': True, 'ds_out': 'o'}",
         {{"o", "(x-x.mean())/x.std()", "xs"}}},
        {"Subtract Minimum", "{'ds_in': 'y', 'ds_out': 'o'}", {{"o", "y-N.nanmin(y)"}}},
        {"Subtract Maximum", "{'ds_in': 'y', 'ds_out': 'o'}", {{"o", "y-N.nanmax(y)"}}},
        {"Multiply", "{'ds_in': 'x', 'factor': -2.0, 'ds_out': 'o'}", {{"o", "x*-2", "2*xs"}}},
        {"Multiply Datasets",
         "{'ds_in': ['x', 'r'], 'ds_out': 'o'}",
         {{"o", "N.nanprod(N.vstack([x, pad(r, 5)]), axis=0)", "N.abs(x*pad(r, 5, 1))*xs/x"}}},
        {"Divide Datasets",
         "{'ds_in1': 'x', 'ds_in2': 'r', 'frac': True, 'ds_out': 'o'}",
         {{"o", "x[:3]/r-1", "xs[:3]/r"}}},
        {"Divide Maximum",
         "{'ds_in': 'y', 'ds_out': 'o'}",
         {{"o", "y/N.nanmax(y)", nullptr, "yp/6", "yn/6"}}},
        {"Normalize", "{'ds_in': 'x', 'ds_out': 'o'}", {{"o", "x/x.sum()", "xs/x.sum()"}}},
        {"Mean",
         "{'ds_in': ['x', 'r'], 'ds_out': 'o'}",
         {{"o", "N.nanmean(N.vstack([x, pad(r, 5)]), axis=0)", "xs/N.array([2., 2, 2, 1, 1])"}}},
        {"Extremes",
         "{'ds_in': ['x', 'y'], 'ds_min': 'lo', 'ds_max': 'hi', 'ds_errorbar': 'e'}",
         {{"lo", "N.nanmin(N.vstack([x, pad(y, 5)]), axis=0)"},
          {"hi", "N.nanmax(N.vstack([x, pad(y, 5)]), axis=0)"},
          {"e", "N.nanmean(N.vstack([x, pad(y, 5)]), axis=0)", nullptr,
           "N.nanmax(N.vstack([x, pad(y, 5)]), axis=0) - N.nanmean(N.vstack([x, pad(y, 5)]), "
           "axis=0)",
           "N.nanmin(N.vstack([x, pad(y, 5)]), axis=0) - N.nanmean(N.vstack([x, pad(y, 5)]), "
           "axis=0)"}}},
        {"Cumulative",
         "{'ds_in': 'y', 'fromend': True, 'ds_out': 'o'}",
         {{"o", "N.cumsum(N.nan_to_num(y)[::-1])[::-1]", nullptr,
           "N.sqrt(N.cumsum((yp**2)[::-1])[::-1])", "-N.sqrt(N.cumsum((yn**2)[::-1])[::-1])"}}},
        {"Clip",
         "{'ds_in': 'x', 'minimum': 2.0, 'maximum': 4.0, 'ds_out': 'o'}",
         {{"o", "N.clip(x, 2, 4)", nullptr, "N.clip(x+xs, 2, 4)-N.clip(x, 2, 4)",
           "N.clip(x-xs, 2, 4)-N.clip(x, 2, 4)"}}},
        {"Logarithm",
         "{'ds_in': 'x', 'base': 2.0, 'ds_out': 'o'}",
         {{"o", "N.log2(x)", "None", "N.log2(x+xs)-N.log2(x)", "N.log2(x-xs)-N.log2(x)"}}},
        {"Exponential", "{'ds_in': 'r', 'base': 2.0, 'ds_out': 'o'}", {{"o", "2.**r"}}},
        {"Reverse", "{'ds_in': 'x', 'ds_out': 'o'}", {{"o", "x[::-1]", "xs[::-1]"}}},
        {"Concatenate",
         "{'ds_in': ['r', 'x'], 'ds_out': 'o'}",
         {{"o", "N.concatenate([r, x])", "N.concatenate([N.zeros(3), xs])"}}},
        {"Interleave",
         "{'ds_in': ['r', 'y'], 'ds_out': 'o'}",
         {{"o", "N.array([r[0], y[0], r[1], y[1], r[2], y[2], y[3]])"}}},
        {"Chop",
         "{'ds_in': 'x', 'start': 2, 'num': 3, 'ds_out': 'o'}",
         {{"o", "x[1:4]", "xs[1:4]"}}},
        {"Parts", "{'ds_in': 'x', 'ds_out': ['p1', '', 'p2']}", {{"p1", "x[:2]"}, {"p2", "x[2:]"}}},
        {"Demultiplex",
         "{'ds_in': 'x', 'ds_out': ['d1', 'd2']}",
         {{"d1", "x[0::2]"}, {"d2", "x[1::2]"}}},
        {"Thin", "{'ds_in': 'x', 'start': 1, 'interval': 2, 'ds_out': 'o'}", {{"o", "x[::2]"}}},
        {"PolarToCartesian",
         "{'r_in': 'r', 'theta_in': 'th', 'units': 'degrees', 'x_out': 'cx', 'y_out': 'cy'}",
         {{"cx", "r*N.cos(N.radians(th))"}, {"cy", "r*N.sin(N.radians(th))"}}},
        {"NumbersToText", "{'ds_in': 'q', 'ds_out': 'o'}", {{"o", "['%g' % v for v in q]"}}},
        {"Reshape",
         "{'ds_in': 's', 'shape': '3; 2', 'transpose': True, 'ds_out': 'o'}",
         {{"o", "s.reshape(3, 2).T"}}},
        {"FilterExpression",
         "{'ds_in': 'x', 'filter': 'x > 2', 'ds_out': 'o'}",
         {{"o", "x[x > 2]", "xs[x > 2]"}}},
        {"MovingAverage",
         "{'ds_in': 'x', 'width': 1, 'weighterrors': False, 'ds_out': 'o'}",
         {{"o", "N.convolve(x, N.ones(3), 'same')/N.convolve(N.ones(5), N.ones(3), 'same')"}}},
        {"LinearInterpolation",
         "{'ds_x': 'r', 'ds_y': 'x', 'ds_xprime': 'q', 'ds_out': 'o'}",
         {{"o", "N.interp(q, r, x[:3])"}}},
        {"RebinXY",
         "{'ds_y': 'x', 'ds_x': 's', 'binsize': 2, 'mode': 'average', "
         "'ds_yout': 'by', 'ds_xout': 'bx'}",
         {{"by", "N.array([x[:2].mean(), x[2:4].mean(), x[4]])",
           "N.array([N.hypot(xs[0], xs[1])/2, N.hypot(xs[2], xs[3])/2, xs[4]])"},
          {"bx", "N.array([0.5, 2.5, 4.5])", "N.array([1., 1, 1])"}}},
        {"Sort",
         "{'ds_in': 'y', 'ds_out': 'o'}",
         {{"o", "N.sort(y)", nullptr, "yp[N.argsort(y)]", "yn[N.argsort(y)]"}}},
        {"Sort Text",
         "{'ds_in': 't', 'ds_sort': 'y', 'ds_out': 'o'}",
         {{"o", "[t[i] for i in N.argsort(y[:3])]"}}},
        {"Histogram 2D",
         "{'ds_inx': 'x', 'binsx': 2, 'ds_iny': 's', 'binsy': 3, 'ds_out': 'o'}",
         {{"o", "N.histogram2d(x, s[:5], bins=(2, 3))[0].T"}}},
    };
    return cases;
}

// The values of a dataset as numbers (texts as a list of texts).
py::object valuesAsPython(const DatasetBase& ds, const char* column) {
    // Text datasets return a list of str, whatever column is asked for.
    const QString col = QLatin1String(column);
    if (const auto* t = dynamic_cast<const DatasetText*>(&ds)) {
        py::list l;
        for (const QString& s : t->data())
            l.append(py::str(s.toStdString()));
        return std::move(l);
    }
    // Two-dimensional and N-dimensional datasets return their whole data array, so the column is
    // ignored. Other kinds return the named column, and std::get throws if the column is not a
    // Column.
    NDArray a;
    if (const auto* d2 = dynamic_cast<const Dataset2DBase*>(&ds))
        a = d2->data();
    else if (const auto* nd = dynamic_cast<const DatasetNDBase*>(&ds))
        a = nd->data();
    else
        a = std::get<Column>(ds.columnValues(col));
    // A null column becomes None, which the Python helper same accepts only against None.
    if (a.isNull()) return py::none();
    // reinterpret_steal gives the new py::object ownership of the returned reference without
    // adding one.
    return py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(a.copy()));
}

TEST_F(DatasetPlugins, EveryBuiltinPluginMatchesNumpy) {
    // The GIL is held for the whole test, since it creates and evaluates Python objects
    // throughout.
    py::gil_scoped_acquire gil;
    py::dict ns;
    ns["N"] = py::module_::import("numpy");
    // These arrays mirror the fixture data. pad extends an array to length n with NaN, or with v
    // when given. same compares lists by equality and arrays by shape and allclose, with NaNs
    // treated as equal.
    py::exec(R"(
x = N.array([1., 2, 3, 4, 5]); xs = N.array([.1, .2, .1, .2, .1])
y = N.array([4., N.nan, 6, 2]); yp = N.array([.5, .5, 1, 1]); yn = -N.array([.25, .5, .25, .5])
r = N.array([1., 2, 3]); th = N.array([0., 90, 180]); q = N.array([1.5, 2.5, 10])
s = N.arange(6.); t = ['b', 'a', 'c']
def pad(a, n, v=N.nan):
    return N.concatenate([a, N.full(n - len(a), v)])
def same(got, want):
    if got is None or want is None:
        return got is None and want is None
    if isinstance(want, list):
        return got == want
    want = N.asarray(want, dtype=float)
    return got.shape == want.shape and N.allclose(got, want, equal_nan=True, atol=1e-12)
)",
             ns);

    QStringList covered;
    for (const NumpyCase& c : numpyCases()) {
        SCOPED_TRACE(c.plugin);
        // The list of names the call made must match the number of outputs in the table.
        const QStringList names = applyDatasetPlugin(doc, c.plugin, fieldsOf(c.fields));
        covered << c.plugin;
        ASSERT_EQ(names.size(), int(c.outputs.size()));
        for (const auto& out : c.outputs) {
            SCOPED_TRACE(out[0]);
            auto ds = doc.findData(out[0]);
            ASSERT_TRUE(ds);
            const char* columns[] = {"data", "serr", "perr", "nerr"};
            // Column 0 (data) is always checked. An error column is skipped when its expression is
            // null, or when the output is not one-dimensional, because valuesAsPython ignores the
            // column for other kinds.
            for (int i = 0; i < 4; ++i) {
                if (i > 0 &&
                    (!out[std::size_t(i) + 1] || !dynamic_cast<const Dataset1DBase*>(ds.get())))
                    continue;
                py::object want = py::eval(out[std::size_t(i) + 1], ns);
                py::object got = valuesAsPython(*ds, columns[i]);
                EXPECT_TRUE(ns["same"](got, want).cast<bool>())
                    << columns[i] << ": " << py::repr(got).cast<std::string>() << " instead of "
                    << py::repr(want).cast<std::string>();
            }
        }
        // Undoing each call drops its outputs, so the next case can reuse names like 'o' and
        // starts from the fixture datasets alone.
        doc.undoOperation();
    }
    // the table, in menu order, leaves no built-in plugin out (the other
    // tests add plugins of their own, named "Test ...")
    py::object registry = py::module_::import("orlix.plugins").attr("datasetpluginregistry");
    QStringList registered;
    for (py::handle cls : registry) {
        const QString name = QString::fromStdString(cls.attr("name").cast<std::string>());
        if (!name.startsWith("Test ")) registered << name;
    }
    // Compares in order, so a built-in plugin that is added, removed or moved in the registry
    // needs a matching change to the table.
    EXPECT_EQ(registered, covered);
    // No plugin may log anything while computing these cases.
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();
}

// ------------------------------------------------------------ edge cases

TEST_F(DatasetPlugins, EdgeCases) {
    // Add Datasets over a and b gives 1+10=11, then 2 (b's NaN ignored), then NaN (both missing),
    // then 5 (only b has a fourth value).
    ci.SetData("a", NDArray{1, 2, nan_});
    ci.SetData("b", NDArray{10, nan_, nan_, 5});
    // Subtracting the symmetric errors 3 and 4 combines them in quadrature: sqrt(9+16) = 5, next
    // to values 5-1 = 4.
    ci.SetData("e1", NDArray{5, 5}, NDArray{3, 3});
    ci.SetData("e2", NDArray{1, 1}, NDArray{4, 4});
    // Ten values split into three parts of 3, 3 and 4. Thin from the second value every third
    // gives 2, 5, 8, so start counts from 1. Chop from the ninth value asking for five gives only
    // the two that remain.
    ci.SetData("ten", NDArray{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ci.SetData("f", NDArray{1, 2, 3, 4});
    struct Case {
        const char* plugin;
        const char* fields;
        const char* output;
        std::vector<double> data, serr;
    };
    // The replacenan case keeps the input length and puts NaN where the filter rejects a value,
    // instead of dropping it.
    const Case cases[] = {
        {"Add Datasets", "{'ds_in': ['a', 'b'], 'ds_out': 'o'}", "o", {11, 2, nan_, 5}, {}},
        {"Subtract Datasets",
         "{'ds_in1': 'e1', 'ds_in2': 'e2', 'ds_out': 'o'}",
         "o",
         {4, 4},
         {5, 5}},
        {"Parts", "{'ds_in': 'ten', 'ds_out': ['p1', 'p2', 'p3']}", "p1", {1, 2, 3}, {}},
        {"Parts", "{'ds_in': 'ten', 'ds_out': ['p1', 'p2', 'p3']}", "p3", {7, 8, 9, 10}, {}},
        {"Thin", "{'ds_in': 'ten', 'start': 2, 'interval': 3, 'ds_out': 'o'}", "o", {2, 5, 8}, {}},
        {"Chop", "{'ds_in': 'ten', 'start': 9, 'num': 5, 'ds_out': 'o'}", "o", {9, 10}, {}},
        {"FilterExpression", "{'ds_in': 'f', 'filter': 'f>2', 'ds_out': 'o'}", "o", {3, 4}, {}},
        {"FilterExpression",
         "{'ds_in': 'f', 'filter': 'f>2', 'replacenan': True, 'ds_out': 'o'}",
         "o",
         {nan_, nan_, 3, 4},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.fields);
        applyDatasetPlugin(doc, c.plugin, fieldsOf(c.fields));
        const Dataset1DBase* ds = ds1(c.output);
        ASSERT_NE(ds, nullptr);
        EXPECT_TRUE(valuesAre(ds->data(), c.data));
        if (!c.serr.empty()) EXPECT_TRUE(valuesAre(ds->serr(), c.serr));
        // Undone so the next case's output 'o' replaces nothing.
        doc.undoOperation();
    }

    // With no sort dataset given, the texts are sorted by themselves, and reverse turns b, a, c
    // into c, b, a.
    applyDatasetPlugin(doc, "Sort Text",
                       fieldsOf("{'ds_in': 't', 'reverse': True, 'ds_out': 'o'}"));
    auto* text = dynamic_cast<const DatasetText*>(doc.findData("o").get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->data(), QStringList({"c", "b", "a"}));

    // The -1 dimension is inferred: six values with 2 rows give 3 columns. The earlier "3; 2" case
    // shows that ';' also separates sizes.
    applyDatasetPlugin(doc, "Reshape", fieldsOf("{'ds_in': 's', 'shape': '2x-1', 'ds_out': 'n'}"));
    auto* nd = dynamic_cast<const DatasetNDBase*>(doc.findData("n").get());
    ASSERT_NE(nd, nullptr);
    EXPECT_EQ(nd->data().shape(), (std::vector<std::size_t>{2, 3}));
    EXPECT_TRUE(valuesAre(nd->data().values(), {0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();
}

// ------------------------------------------------------------ updating

// A plugin with two outputs that counts its updates and reads its own first
// output while it runs.
const char* kCountingPlugin = R"(
from orlix.plugins import *
import numpy
class CountingPlugin(DatasetPlugin):
    name = 'Test Counting'
    menu = ('Test', 'Counting')
    updates = 0
    def __init__(self):
        self.fields = [FieldDataset('ds_in'), [FieldText('ds_out', default='c')]]
    def getDatasets(self, fields):
        self.a = Dataset1D(fields['ds_out'] + '_a')
        self.b = DatasetText(fields['ds_out'] + '_b')
        return [self.a, self.b]
    def updateDatasets(self, fields, helper):
        type(self).updates += 1
        before = helper.getDataset(self.a.name).data
        d = helper.getDataset(fields['ds_in']).data
        self.a.update(data=numpy.append(before, d[0]))
        self.b.update(data=['%g' % v for v in d])
if not any(c.name == 'Test Counting' for c in datasetpluginregistry):
    datasetpluginregistry.append(CountingPlugin)
)";

// Reads updates from the registered class, so the count survives any instance the document makes.
// Returns -1 when the plugin is not registered.
int countingUpdates() {
    py::gil_scoped_acquire gil;
    for (py::handle cls : py::module_::import("orlix.plugins").attr("datasetpluginregistry"))
        if (cls.attr("name").cast<std::string>() == "Test Counting")
            return cls.attr("updates").cast<int>();
    return -1;
}

TEST_F(DatasetPlugins, OutputsUpdateOncePerChangeAndSeeTheirOwnPreviousValues) {
    {
        py::gil_scoped_acquire gil;
        // Runs in an empty namespace. The plugin's own guard appends it to the registry only once,
        // even if several tests execute it.
        py::exec(kCountingPlugin, py::dict());
    }
    // The counter is a class attribute that lasts across tests, so only the difference from start
    // is checked.
    const int start = countingUpdates();
    // With ds_out left at its default 'c', the outputs take the names c_a and c_b from
    // getDatasets.
    EXPECT_EQ(applyDatasetPlugin(doc, "Test Counting", fieldsOf("{'ds_in': 'r'}")),
              QStringList({"c_a", "c_b"}));
    // the call's first update; reading both outputs runs no more
    EXPECT_EQ(countingUpdates(), start + 1);
    // During the first update the plugin reads its own output c_a as empty, so appending r[0]
    // gives just [1].
    EXPECT_TRUE(valuesAre(ds1("c_a")->data(), {1}));
    auto* b = dynamic_cast<const DatasetText*>(doc.findData("c_b").get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data(), QStringList({"1", "2", "3"}));
    EXPECT_EQ(countingUpdates(), start + 1);

    // a change of the document: one more update, in which the output read
    // itself as it was
    ci.SetData("r", NDArray{7, 8});
    EXPECT_EQ(b->data(), QStringList({"7", "8"}));
    EXPECT_TRUE(valuesAre(ds1("c_a")->data(), {1, 7}));
    EXPECT_EQ(countingUpdates(), start + 2);
    // writes to the outputs are ignored
    doc.findData("c_b")->changeValues("data", QStringList{"z"});
    EXPECT_EQ(b->data(), QStringList({"7", "8"}));
}

// Tests that deleting an input of a plugin call empties its outputs and logs the failure.
TEST_F(DatasetPlugins, DeletedInputIsLoggedAndEmptiesTheOutputs) {
    applyDatasetPlugin(doc, "PolarToCartesian",
                       fieldsOf("{'r_in': 'r', 'theta_in': 'th', 'x_out': 'cx', 'y_out': 'cy'}"));
    EXPECT_EQ(ds1("cx")->length(), 3u);
    // Deleting an input makes the next update fail. Both outputs read as empty, yet the failure is
    // logged exactly once, not once per output.
    doc.deleteData("th");
    EXPECT_EQ(ds1("cx")->length(), 0u);
    EXPECT_EQ(ds1("cy")->length(), 0u);
    EXPECT_EQ(logs, QStringList({"Unknown dataset 'th'"}));
    // a later change that lets the update succeed brings the values back
    ci.SetData("th", NDArray{0, 0, 0});
    EXPECT_TRUE(valuesAre(ds1("cx")->data(), {1, 2, 3}));
}

// ------------------------------------------------------------ operation

TEST_F(DatasetPlugins, UndoRestoresWhatTheNamesHeldAndRedoStoresTheSameOutputs) {
    // The name 'o' already holds a plain dataset, which the plugin's output replaces.
    ci.SetData("o", NDArray{42});
    const auto old = doc.findData("o");
    applyDatasetPlugin(doc, "Extremes", fieldsOf("{'ds_in': ['r'], 'ds_min': 'o', 'ds_max': 'm'}"));
    const auto made = doc.findData("o");
    EXPECT_NE(made, old);
    EXPECT_EQ(made->dstype(), "Extremes");
    doc.undoOperation();
    // Undo puts back the very object that held 'o', not a copy, and removes the new name 'm'.
    EXPECT_EQ(doc.findData("o"), old);
    EXPECT_FALSE(doc.hasData("m"));
    doc.redoOperation();
    // Redo stores the same output object again rather than making a new one. Extremes over r alone
    // gives r as its maximum.
    EXPECT_EQ(doc.findData("o"), made);
    EXPECT_TRUE(valuesAre(ds1("m")->data(), {1, 2, 3}));
}

// Tests that each refused plugin call leaves the document unchanged, and that some extreme field
// values still succeed.
TEST_F(DatasetPlugins, RefusedCallsLeaveTheDocumentAsItWas) {
    struct Case {
        const char* plugin;
        const char* fields;
        // Every error message is matched as a prefix, so messages that continue with details (such
        // as the filter error) still match.
        const char* message; // empty: the call succeeds
    };
    const Case cases[] = {
        {"Add", "{'ds_in': 'x', 'ds_out': ' '}", "Invalid output dataset name"},
        {"Add", "{'ds_in': 'x', 'ds_out': 5}", "Invalid output dataset name"},
        {"Add", "{'ds_in': 'nosuch', 'ds_out': 'o'}", "Unknown dataset 'nosuch'"},
        {"Add", "{'ds_in': 't', 'ds_out': 'o'}", "Dataset 't' is not a numerical dataset"},
        {"Add", "{'ds_in': 'x', 'value': 'abc', 'ds_out': 'o'}", "Invalid value for field 'value'"},
        {"Sort Text", "{'ds_in': 'x', 'ds_out': 'o'}", "Dataset 'x' is not a text datset"},
        {"Concatenate", "{'ds_in': [], 'ds_out': 'o'}", "Requires one or more input datasets"},
        {"Parts", "{'ds_in': 'x', 'ds_out': ['', ' ']}", "Needs at least one output dataset"},
        {"Demultiplex", "{'ds_in': 'x', 'ds_out': []}", "Requires at least one output dataset"},
        {"Extremes", "{'ds_in': ['x']}", "Provide at least one output dataset"},
        {"PolarToCartesian", "{'r_in': 'r', 'theta_in': 'th', 'x_out': 'a'}",
         "Invalid output y dataset name"},
        {"RebinXY", "{'ds_y': 'x', 'ds_x': 'r', 'ds_yout': 'a'}", "Invalid output X dataset name"},
        {"Reshape", "{'ds_in': 's', 'shape': 'two by three', 'ds_out': 'o'}",
         "Could not interpret shape text"},
        {"Reshape", "{'ds_in': 's', 'shape': '4x2', 'ds_out': 'o'}",
         "Cannot reshape: wrong number of dimensions"},
        {"FilterExpression", "{'ds_in': 'x', 'filter': 'r>1', 'ds_out': 'o'}",
         "Error filtering dataset: "},
        // hostile sizes, types and nesting
        {"Thin", "{'ds_in': 'x', 'interval': 0, 'ds_out': 'o'}",
         "Invalid value for field 'interval'"},
        {"Chop", "{'ds_in': 'x', 'start': nan, 'ds_out': 'o'}", "Invalid value for field 'start'"},
        {"Chop", "{'ds_in': 'x', 'start': [1], 'ds_out': 'o'}", "Invalid value for field 'start'"},
        {"Chop",
         "{'ds_in': 'x', 'start': 4611686018427387904, 'num': 4611686018427387904, "
         "'ds_out': 'o'}",
         ""},
        {"Thin", "{'ds_in': 'x', 'interval': 9223372036854775807, 'ds_out': 'o'}", ""},
        {"MovingAverage", "{'ds_in': 'x', 'width': 9223372036854775807, 'ds_out': 'o'}", ""},
        {"RebinXY", "{'ds_y': 'x', 'binsize': 9223372036854775807, 'ds_yout': 'o'}", ""},
        {"Reshape", "{'ds_in': 's', 'shape': '3037000500x3037000500', 'ds_out': 'o'}",
         "Cannot reshape: wrong number of dimensions"},
        {"Reshape", "{'ds_in': 's', 'shape': '99999999999999999999999x-1', 'ds_out': 'o'}",
         "Cannot reshape: wrong number of dimensions"},
        {"Reshape",
         "{'ds_in': 's', 'shape': '"
         "1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x1x6"
         "', 'ds_out': 'o'}",
         "Cannot reshape: wrong number of dimensions"},
        {"Histogram 2D",
         "{'ds_inx': 'x', 'ds_iny': 'x', 'binsx': 9999999, 'binsy': 9999999, "
         "'ds_out': 'o'}",
         "Too many bins"},
        {"Histogram 2D", "{'ds_inx': 'x', 'ds_iny': 'x', 'binsx': 1, 'ds_out': 'o'}",
         "Invalid value for field 'binsx'"},
        {"Histogram 2D", "{'ds_inx': 'x', 'ds_iny': 'x', 'minx': nan, 'maxx': inf, 'ds_out': 'o'}",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.fields);
        // The undo history size is recorded, so a refused call is shown to add no operation.
        const std::size_t history = doc.undoHistory().size();
        // An empty message marks a huge but accepted value. The call must succeed, store 'o' and
        // be undone, so later cases start from the same document.
        if (*c.message == 0) {
            EXPECT_NO_THROW(applyDatasetPlugin(doc, c.plugin, fieldsOf(c.fields)));
            EXPECT_TRUE(doc.hasData("o"));
            doc.undoOperation();
            continue;
        }
        // Only DatasetPluginError is caught here. Any other exception escapes and fails the test.
        try {
            applyDatasetPlugin(doc, c.plugin, fieldsOf(c.fields));
            ADD_FAILURE() << "no error";
        } catch (const DatasetPluginError& e) {
            EXPECT_TRUE(e.message().startsWith(c.message)) << e.what();
        }
        // 'o' and 'a' are the output names the failing cases ask for, and neither may appear after
        // a refusal.
        EXPECT_EQ(doc.undoHistory().size(), history);
        EXPECT_FALSE(doc.hasData("o"));
        EXPECT_FALSE(doc.hasData("a"));
    }

    // short fields asking for gigabytes: one dataset joined many times,
    // a long format for every value
    ci.SetData("big", NDArray(Column(std::size_t(100000), 1.0)));
    // A literal list of 400 copies of the name 'big'.
    const QString many =
        "[" + QStringList(QVector<QString>(400, "'big'").toList()).join(", ") + "]";
    for (const char* plugin : {"Concatenate", "Interleave"})
        EXPECT_THROW(
            {
                try {
                    applyDatasetPlugin(
                        doc, plugin,
                        Value::parseLiteral(QString("{'ds_in': " + many + ", 'ds_out': 'o'}"))
                            .dictItems());
                } catch (const DatasetPluginError& e) {
                    EXPECT_EQ(e.message(), "Too many values");
                    throw;
                }
            },
            DatasetPluginError)
            << plugin;
    // A format of over 20000 characters applied to each of 100000 values must be refused as "Too
    // much text".
    try {
        applyDatasetPlugin(
            doc, "NumbersToText",
            Value::parseLiteral(QString("{'ds_in': 'big', 'format': '%g" +
                                        QString("a").repeated(20000) + "', 'ds_out': 'o'}"))
                .dictItems());
        ADD_FAILURE() << "no error";
    } catch (const DatasetPluginError& e) {
        EXPECT_EQ(e.message(), "Too much text");
    }
    EXPECT_FALSE(doc.hasData("o"));

    // a field nested far deeper than any document needs
    QString deep = "'x'";
    for (int i = 0; i < 400; ++i)
        deep = "[" + deep + "]";
    EXPECT_THROW(
        applyDatasetPlugin(
            doc, "Add Datasets",
            Value::parseLiteral(QString("{'ds_in': " + deep + ", 'ds_out': 'o'}")).dictItems()),
        DatasetPluginError);
    // An unknown plugin name raises std::invalid_argument, not DatasetPluginError, and stores
    // nothing.
    EXPECT_THROW(applyDatasetPlugin(doc, "No such plugin", {}), std::invalid_argument);
    EXPECT_FALSE(doc.hasData("o"));
}

// ------------------------------------------------------------ command and saving

TEST_F(DatasetPlugins, CommandSaysWhatItMadeAndLinksTheOutputs) {
    QString printed;
    // With verbose on, the command reports what it made through ci.output, which is captured in
    // printed.
    ci.verbose = true;
    ci.output = [&](const QString& t) { printed += t; };
    command({Value("Add"), Value::dict(fieldsOf("{'ds_in': 'r', 'value': 1, 'ds_out': 'o'}"))});
    EXPECT_EQ(printed, "Used dataset plugin Add to make datasets o\n");
    auto ds = doc.findData("o");
    // A dataset made by a plugin call exposes its backing. Its linked information lists the fields
    // in the order they were given, plus the size.
    const auto* backed = datasetPluginBacked(*ds);
    ASSERT_NE(backed, nullptr);
    EXPECT_EQ(backed->linkedInformation(),
              "Add plugin dataset (fields ds_in: r, value: 1, ds_out: o), size 3");
    const auto call = datasetPluginCall(*ds);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->plugin, "Add");
    // The stored fields' repr lists the keys as ds_in, ds_out, value, unlike the call order kept
    // by linkedInformation.
    EXPECT_EQ(Value::dict(call->fields).repr(), "{'ds_in': 'r', 'ds_out': 'o', 'value': 1}");
    // A dataset set with SetData carries no plugin call.
    EXPECT_FALSE(datasetPluginCall(*doc.findData("r")));

    // An unknown plugin raises std::invalid_argument. A non-dict field argument, or a datasetnames
    // keyword that is not a mapping, raises CommandError.
    EXPECT_THROW(command({Value("Nope"), Value::dict()}), std::invalid_argument);
    EXPECT_THROW(command({Value("Add"), Value("not a dict")}), CommandError);
    EXPECT_THROW(command({Value("Add"), Value::dict()}, {{Value("datasetnames"), Value(3)}}),
                 CommandError);
}

// Tests how the saved DatasetPlugin line follows renames, deletes and unlinks of its outputs.
TEST_F(DatasetPlugins, SaveLineFollowsRenamesDeletesAndUnlinks) {
    applyDatasetPlugin(doc, "Parts", fieldsOf("{'ds_in': 'x', 'ds_out': ['p1', 'p2']}"));
    // The line keeps the fields as first given, and each change is expressed through a
    // datasetnames keyword.
    const QString call = "DatasetPlugin('Parts', {'ds_in': 'x', 'ds_out': ['p1', 'p2']}";
    struct Step {
        std::function<void()> change;
        QStringList lines;
    };
    // Each step applies after the previous ones. A rename maps the original output name to the new
    // one, a delete maps it to None, and unlinking the last linked output removes the call line
    // entirely.
    const Step steps[] = {
        {[] {}, {call + ")"}},
        {[&] { doc.apply(std::make_unique<OperationDatasetRename>("p1", "z")); },
         {call + ", datasetnames={'p1': 'z'})"}},
        {[&] { doc.apply(std::make_unique<OperationDatasetDelete>("z")); },
         {call + ", datasetnames={'p1': None})"}},
        // the last output becomes plain values: nothing of the call is left
        {[&] { doc.apply(std::make_unique<OperationDatasetUnlinkRelation>("p2")); }, {}},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(saveLines(), s.lines);
    }
    // After the unlink, p2 is saved as plain imported values holding the part of x it had.
    EXPECT_EQ(saveLines("ImportString('p2"), QStringList({"ImportString('p2(numeric),+-','''"}));
    EXPECT_TRUE(valuesAre(ds1("p2")->data(), {3, 4, 5}));
}

// Tests that a saved document loads back with the same plugin calls, renames and values.
TEST_F(DatasetPlugins, SavedDocumentLoadsBackTheSameCalls) {
    // The call's outputs are renamed and deleted before saving, so the saved line must carry
    // datasetnames that survive loading.
    applyDatasetPlugin(doc, "Parts", fieldsOf("{'ds_in': 'x', 'ds_out': ['p1', 'p2', 'p3']}"));
    doc.apply(std::make_unique<OperationDatasetRename>("p1", "first"));
    doc.apply(std::make_unique<OperationDatasetDelete>("p3"));
    applyDatasetPlugin(doc, "Histogram 2D",
                       fieldsOf("{'ds_inx': 'x', 'ds_iny': 'x', 'binsx': 3, 'ds_out': 'h'}"));
    // Drops the "# Saved at" line, whose text differs between two saves, before comparing.
    auto textOf = [](const Document& d) {
        QString text;
        QTextStream out(&text);
        saveDocumentText(d, out);
        out.flush();
        QStringList kept;
        for (const QString& l : text.split('\n'))
            if (!l.startsWith("# Saved at ")) kept << l;
        return kept;
    };

    // The same checks run for both file formats, each written under the test's temporary
    // directory.
    for (const char* mode : {"orx", "hdf5"}) {
        SCOPED_TRACE(mode);
        const QString file = QDir(testTempDir()).filePath(QStringLiteral("plugins.") + mode);
        saveDocument(doc, file, mode);
        Document loaded;
        loadDocument(loaded, file, mode);
        EXPECT_EQ(loaded.datasetNames(), doc.datasetNames());
        for (const char* name : {"first", "p2"}) {
            auto* ds = dynamic_cast<const Dataset1DBase*>(loaded.findData(name).get());
            ASSERT_NE(ds, nullptr) << name;
            EXPECT_TRUE(datasetPluginBacked(*ds));
            // Loaded outputs are still plugin-backed and recompute to the same values as the
            // original document.
            EXPECT_TRUE(valuesAre(ds->data(), ds1(name)->data().toVector()));
        }
        auto* h = dynamic_cast<const Dataset2DBase*>(loaded.findData("h").get());
        ASSERT_NE(h, nullptr);
        // With binsx 3 and binsy left at its default, the histogram has 10 rows and 3 columns. Its
        // x range spans the smallest and largest x, 1 to 5.
        EXPECT_EQ(h->data().shape(), (std::vector<std::size_t>{10, 3}));
        EXPECT_EQ(h->xrange(), (std::pair<double, double>(1, 5)));
        // saved again, the same calls with the same renames
        EXPECT_EQ(textOf(loaded), textOf(doc));
    }
}

// Tests that a script run without secure mode still performs plugin calls but refuses unsafe
// filter expressions.
TEST_F(DatasetPlugins, UntrustedDocumentRunsPluginsButNotUnsafeExpressions) {
    // Neither document is in secure mode, and the script run must not switch it on.
    ASSERT_FALSE(doc.evaluate()->inSecureMode());
    Document loaded;
    QObject::connect(&loaded, &Document::sigLog, [this](const QString& m) { logs << m; });
    ASSERT_FALSE(loaded.evaluate()->inSecureMode());
    // no question is asked: a plugin call is a data command
    executeScript(loaded, QString(),
                  "SetData('v', [1, 2, 3, 4])\n"
                  "DatasetPlugin('FilterExpression', {'ds_in': 'v', 'filter': 'v>2', "
                  "'ds_out': 'ok'})\n"
                  "DatasetPlugin('FilterExpression', {'ds_in': 'v', 'filter': "
                  "\"len(open('/etc/hostname').read()) > 0\", 'ds_out': 'bad'})\n");
    // Both calls store their outputs. Only the filter that reads a file fails, so 'bad' is empty
    // and the refusal is logged as an unsafe expression.
    auto* ok = dynamic_cast<const Dataset1DBase*>(loaded.findData("ok").get());
    auto* bad = dynamic_cast<const Dataset1DBase*>(loaded.findData("bad").get());
    ASSERT_TRUE(ok && bad);
    EXPECT_TRUE(valuesAre(ok->data(), {3, 4}));
    EXPECT_EQ(bad->length(), 0u);
    EXPECT_TRUE(logged("Unsafe expression")) << logs.join('\n').toStdString();
    EXPECT_FALSE(loaded.evaluate()->inSecureMode());
}

// Tests that a very long chain of plugin calls fails with a logged error instead of a crash.
TEST_F(DatasetPlugins, LongChainOfCallsReadsWithoutExhaustingTheStack) {
    // each output the input of the next: reading the last computes them all,
    // one inside the other
    QString script = "SetData('c0', [1, 2])\n";
    // Each output is the next call's input, so c_k holds c0 plus k, giving c100 = {101, 102}.
    const int n = 5000;
    for (int i = 1; i <= n; ++i)
        script += QString("DatasetPlugin('Add', {'ds_in': 'c%1', 'value': 1, 'ds_out': 'c%2'})\n")
                      .arg(i - 1)
                      .arg(i);
    executeScript(doc, QString(), script);
    // a chain of a hundred computes as it should
    EXPECT_TRUE(valuesAre(ds1("c100")->data(), {101, 102}));
    EXPECT_TRUE(logs.isEmpty());
    // far deeper, the interpreter's recursion limit stops it: logged, and
    // the outputs read as they can, without a crash
    const Dataset1DBase* last = ds1(QString("c%1").arg(n));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->length() == 0 || valuesAre(last->data(), {1. + n, 2. + n}));
    EXPECT_TRUE(logged("RecursionError")) << logs.join('\n').toStdString();
}

} // namespace

namespace {

// A plugin giving one output of every kind.
const char* kKindsPlugin = R"(
from orlix.plugins import *
class KindsPlugin(DatasetPlugin):
    name = 'Test Kinds'
    menu = ('Test', 'Kinds')
    def __init__(self):
        self.fields = [FieldBool('fail')]
    def getDatasets(self, fields):
        self.outs = [Dataset1D('k1'), Dataset2D('k2'), DatasetND('kn'),
                     DatasetDateTime('kd'), DatasetText('kt')]
        return self.outs
    def updateDatasets(self, fields, helper):
        if fields['fail']:
            raise DatasetPluginException('failed on purpose')
        self.outs[0].update(data=[1, 2], nerr=[0.5, 0.5])
        self.outs[1].update(data=[[1, 2, 3], [4, 5, 6]], xedge=[0, 1, 3, 7], rangey=(0, 2))
        self.outs[2].update(data=[[[1], [2]], [[3], [4]]])
        self.outs[3].update(data=[DatasetDateTime.dateStringToFloat('2009-01-02'),
                                  DatasetDateTime.datetimeToFloat(
                                      DatasetDateTime.floatToDateTime(60.))])
        self.outs[4].update(data=['p', 'q'])
if not any(c.name == 'Test Kinds' for c in datasetpluginregistry):
    datasetpluginregistry.append(KindsPlugin)
)";

// Tests that every kind of output a plugin returns becomes a plugin dataset of that kind.
TEST_F(DatasetPlugins, EveryOutputKindBecomesAPluginDatasetOfThatKind) {
    {
        py::gil_scoped_acquire gil;
        // Registers the test plugin, guarded in its own source against adding it twice.
        py::exec(kKindsPlugin, py::dict());
    }
    applyDatasetPlugin(doc, "Test Kinds", {});
    for (const char* name : {"k1", "k2", "kn", "kd", "kt"}) {
        auto ds = doc.findData(name);
        ASSERT_TRUE(ds) << name;
        EXPECT_EQ(ds->dstype(), "Test Kinds");
        // Every output takes the plugin's name as its type, can be unlinked and cannot be edited.
        EXPECT_TRUE(ds->canUnlink());
        EXPECT_FALSE(ds->editable());
    }
    auto* k1 = ds1("k1");
    // The positive 0.5 given as nerr is stored as -0.5, and serr, never given, stays null.
    EXPECT_TRUE(valuesAre(k1->nerr(), {-0.5, -0.5}));
    EXPECT_TRUE(k1->serr().isNull());
    auto* k2 = dynamic_cast<const Dataset2DBase*>(doc.findData("k2").get());
    ASSERT_NE(k2, nullptr);
    EXPECT_TRUE(valuesAre(k2->data().values(), {1, 2, 3, 4, 5, 6}));
    // The explicit x edges are kept as given, and rangey becomes the y range.
    EXPECT_TRUE(valuesAre(k2->xedge(), {0, 1, 3, 7}));
    EXPECT_EQ(k2->yrange(), (std::pair<double, double>(0, 2)));
    // Fields left out take their defaults, so fail appears as False. A two-dimensional size is
    // shown as rows×columns.
    EXPECT_EQ(datasetPluginBacked(*k2)->linkedInformation(),
              "Test Kinds plugin dataset (fields fail: False), size 2\u00d73");
    auto* kn = dynamic_cast<const DatasetNDBase*>(doc.findData("kn").get());
    ASSERT_NE(kn, nullptr);
    // The nested lists give shape 2, 2, 1.
    EXPECT_EQ(kn->data().shape(), (std::vector<std::size_t>{2, 2, 1}));
    auto* kd = dynamic_cast<const DatasetDateTimeBase*>(doc.findData("kd").get());
    ASSERT_NE(kd, nullptr);
    // Values made by the plugin's date helpers arrive as stored numbers, and 60 survives the round
    // trip through floatToDateTime unchanged.
    EXPECT_TRUE(valuesAre(kd->data(), {86400, 60}));
    auto* kt = dynamic_cast<const DatasetText*>(doc.findData("kt").get());
    ASSERT_NE(kt, nullptr);
    EXPECT_EQ(kt->data(), QStringList({"p", "q"}));
    // a copy holds plain values
    EXPECT_FALSE(datasetPluginBacked(*kt->returnCopy()));
    EXPECT_FALSE(datasetPluginBacked(*k2->returnCopy()));

    // the plugin's own exception, from the dialog: nothing is left behind
    doc.undoOperation();
    // A plugin exception from a direct call becomes a DatasetPluginError with the plugin's own
    // text, and no output is stored.
    try {
        applyDatasetPlugin(doc, "Test Kinds", fieldsOf("{'fail': True}"));
        ADD_FAILURE() << "no error";
    } catch (const DatasetPluginError& e) {
        EXPECT_EQ(e.message(), "failed on purpose");
    }
    EXPECT_FALSE(doc.hasData("k1"));
    // from a command: stored, the failure logged and every output empty
    command({Value("Test Kinds"), Value::dict(fieldsOf("{'fail': True}"))});
    EXPECT_EQ(ds1("k1")->length(), 0u);
    EXPECT_EQ(dynamic_cast<const Dataset2DBase*>(doc.findData("k2").get())->data().size(), 0u);
    EXPECT_EQ(dynamic_cast<const DatasetText*>(doc.findData("kt").get())->length(), 0u);
    EXPECT_EQ(logs, QStringList({"failed on purpose"}));
}

} // namespace
