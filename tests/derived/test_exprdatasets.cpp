// Datasets defined by expressions, ranges and functions: values, failures
// on the log, saved text, undo of their creation, caching per change count
// and datasets defined in terms of themselves.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "derived/exprdatasets.h"
#include "derived/exproperations.h"
#include "testsupport.h"

#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Quiet NaN used in expected columns; sameAs matches a NaN expectation only against a NaN value,
// because NaN never compares equal to anything.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Element-wise equality within 1e-12, NaN equal to NaN, with both sides
// printed on failure.
::testing::AssertionResult sameAs(const Column& c, const std::vector<double>& want) {
    // A null column never matches, even against an empty expectation. So sameAs(col, {}) demands a
    // present but empty column, while isNull() checks ask for an absent one.
    bool ok = !c.isNull() && c.size() == want.size();
    // The loop stops at the first mismatch. Sizes already agree at this point, so c[i] stays in
    // range.
    for (std::size_t i = 0; ok && i < want.size(); ++i)
        ok = std::isnan(want[i]) ? std::isnan(c[i]) : std::fabs(c[i] - want[i]) <= 1e-12;
    if (ok) return ::testing::AssertionSuccess();
    // On failure both sides are written with QString::number, so the message reads for example
    // "(1, 2) instead of (1, 2, 3)", or "absent" for a null column.
    QStringList got;
    for (double v : c)
        got << QString::number(v);
    QStringList exp;
    for (double v : want)
        exp << QString::number(v);
    return ::testing::AssertionFailure()
           << (c.isNull() ? std::string("absent") : ("(" + got.join(", ").toStdString() + ")"))
           << " instead of (" << exp.join(", ").toStdString() << ")";
}

::testing::AssertionResult gridIs(const NDArray& a, std::size_t rows, std::size_t cols,
                                  const std::vector<double>& want) {
    // Shape is checked first and reported on its own. A 0x0 grid must still have two dimensions to
    // pass.
    if (a.ndim() != 2 || a.rows() != rows || a.cols() != cols)
        return ::testing::AssertionFailure()
               << "shape " << a.rows() << "x" << a.cols() << " instead of " << rows << "x" << cols;
    // Values are compared in the flat order of values(), which the cases below read row by row:
    // for a 2x3 grid the first three numbers form the first row.
    return sameAs(a.values(), want);
}

// Fixture giving each test a fresh document with two one-dimensional datasets, a command interface
// acting on that document, and a record of every message the document logs.
class ExprDatasets : public ::testing::Test {
protected:
    void SetUp() override {
        // Every log message is appended to logs. Tests clear it before a step and then count or
        // search only the messages that step produced.
        QObject::connect(&doc, &Document::sigLog, [this](const QString& m) { logs << m; });
        // x with symmetric errors, y with asymmetric ones
        doc.setData("x", std::make_shared<Dataset>(NDArray{1, 2, 3}, NDArray{0.1, 0.1, 0.1}));
        // y's negative error column holds negative numbers (-0.5) and its positive one 0.25.
        // Expected values below depend on this, such as y_nerr + y_perr giving -0.25.
        doc.setData("y", std::make_shared<Dataset>(NDArray{4, 5, 6}, NDArray(),
                                                   NDArray{-0.5, -0.5, -0.5},
                                                   NDArray{0.25, 0.25, 0.25}));
    }

    // Looks a name up as a one-dimensional dataset. When the name is missing or of another kind, a
    // failure naming it is recorded and null is returned.
    const Dataset1DBase* ds1(const QString& name) {
        auto* d = dynamic_cast<const Dataset1DBase*>(doc.getData(name).get());
        EXPECT_NE(d, nullptr) << name.toStdString();
        return d;
    }
    // Same as ds1, but for two-dimensional datasets.
    const Dataset2DBase* ds2(const QString& name) {
        auto* d = dynamic_cast<const Dataset2DBase*>(doc.getData(name).get());
        EXPECT_NE(d, nullptr) << name.toStdString();
        return d;
    }
    // Matches a substring of any single message, so an expected text may be just the start of a
    // longer message.
    bool logged(const QString& text) const {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const QString& l) { return l.contains(text); });
    }
    // Joins messages with a visible separator, so failure output shows where each message ends.
    QString allLogs() const { return logs.join("\n---\n"); }
    // Returns the text the named dataset writes when the document is saved.
    QString saved(const QString& name) {
        QString out;
        QTextStream s(&out);
        doc.getData(name)->saveToFile(s, name);
        // Flushing moves the stream's buffered text into out before it is returned.
        s.flush();
        return out;
    }

    // Declared before ci, which is built from its address; members are initialized in declaration
    // order.
    Document doc;
    CommandInterface ci{&doc};
    QStringList logs;
};

// ---------------------------------------------------------------- 1D expressions

TEST_F(ExprDatasets, ExpressionsOfDatasetsLinkedAndNot) {
    // A name containing a hyphen can only be reached in backquotes, because a-b would read as a
    // subtraction.
    doc.setData("a-b", std::make_shared<Dataset>(NDArray{1, 1, 1}));
    // This name ends like an error suffix. Unquoted, q_serr would ask for the serr part of q; in
    // backquotes it picks this dataset, so `q_serr` - 1 gives 6, 7, 8.
    doc.setData("q_serr", std::make_shared<Dataset>(NDArray{7, 8, 9}));
    // Text dataset of three items, so len(t) + x is 3 + x, giving 4, 5, 6.
    doc.setData("t", std::make_shared<DatasetText>(QStringList{"p", "q", "r"}));
    const struct {
        const char* expr;
        std::vector<double> want;
    } cases[] = {
        {"x*2", {2, 4, 6}},
        {"`x`+1", {2, 3, 4}},
        {"x_data+1", {2, 3, 4}},
        {"x_serr*10", {1, 1, 1}},
        {"y_nerr + y_perr", {-0.25, -0.25, -0.25}},
        {"x+y", {5, 7, 9}},
        {"`a-b`*3", {3, 3, 3}},
        {"`q_serr` - 1", {6, 7, 8}},
        {"sqrt(x**2)[::-1]", {3, 2, 1}},
        {"len(t) + x", {4, 5, 6}},
        {"5", {5}},
        {"x[x > 1]", {2, 3}},
    };
    // Each expression runs once linked, which keeps the expression and yields a DatasetExpression,
    // and once unlinked, which stores only values. Both must give the same numbers.
    for (bool linked : {true, false}) {
        for (const auto& c : cases) {
            ci.SetDataExpression("d", c.expr, {}, {}, {}, linked);
            const Dataset1DBase* d = ds1("d");
            EXPECT_EQ(dynamic_cast<const DatasetExpression*>(d) != nullptr, linked);
            // The cases show several rules. A scalar becomes a one-point dataset, a boolean mask
            // selects points, and x*2 drops x's errors, since hasErrors is false on every result.
            EXPECT_TRUE(sameAs(d->data(), c.want)) << c.expr << " linked=" << linked;
            EXPECT_FALSE(d->hasErrors()) << c.expr;
        }
    }
    // None of these cases may log anything, in either mode.
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();
}

TEST_F(ExprDatasets, RelationsComputedInsideOtherExpressions) {
    // results that need converting, computed while another expression runs
    ci.SetDataExpression("tail", "x[1:]", {}, {}, {}, true);
    ci.SetDataExpression("ints", "[1, 2]", {}, {}, {}, true);
    ci.SetDataExpression("view", "x", {}, {}, {}, true);
    // x runs from 0 to 1 in steps of 1 and y from 0 to 0, so f is one row of two columns holding
    // x: 0, 1.
    ci.SetData2DXYFunc("f", {0, 1, 1}, {0, 0, 1}, "x", true);
    ci.SetData2DExpression("g", "f*2", true);
    ci.SetDataExpression("sum", "tail + ints + view[:2] + g[0]", {}, {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("sum")->data(), {4, 9})) << allLogs().toStdString();
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();
}

// Each failing definition must read as an empty column, log a message joining expression and
// error, and log it only once until the document changes.
TEST_F(ExprDatasets, ExpressionFailuresAreLoggedAndReadEmpty) {
    const struct {
        const char* expr;
        QString message;
    } cases[] = {
        {"`nope`+1", "Error evaluating expression: `nope`+1\nError: Dataset 'nope' is not "
                     "defined"},
        {"x_perr*2", "Error evaluating expression: x_perr*2\nError: Dataset 'x' does not have "
                     "part 'perr'"},
        {"zeros((2, 2))", "Error evaluating expression: zeros((2, 2))\nError: Number of "
                          "dimensions is not 1"},
        {"x +", "Error in expression 'x +': "},
        {"x.mean()", "Unsafe expression 'x.mean()': Function has no identifier"},
        {"nosuch(x)", "Error evaluating expression: nosuch(x)\nError: name 'nosuch' is not "
                      "defined"},
        {"'text'", "Error evaluating expression: 'text'\nError: "},
    };
    // Each case replaces d. logs is cleared first so the search and the count concern only this
    // case.
    for (const auto& c : cases) {
        logs.clear();
        ci.SetDataExpression("d", c.expr, {}, {}, {}, true);
        const auto* d = dynamic_cast<const DatasetExpression*>(ds1("d"));
        ASSERT_NE(d, nullptr);
        // updateEvaluation reports the failure with false. The data column is then empty rather
        // than absent, as the next check requires.
        EXPECT_FALSE(d->updateEvaluation()) << c.expr;
        EXPECT_TRUE(sameAs(d->data(), {})) << c.expr;
        // The syntax-error and text cases give only the start of a message; the rest of it is not
        // checked here.
        EXPECT_TRUE(logged(c.message)) << c.expr << ":\n" << allLogs().toStdString();
        // once per change of the document, not per access
        const int n = logs.size();
        // Reading data and serr again after the failure adds no new message.
        d->data();
        d->serr();
        EXPECT_EQ(logs.size(), n);
    }
    // validation before storing
    OperationDatasetCreateExpression bad("v", {{"data", "`nope`"}}, true);
    // For one-dimensional expressions validateExpression returns false rather than throwing. A
    // definition naming an unknown dataset fails and the document gains no dataset; one naming x
    // passes.
    EXPECT_FALSE(bad.validateExpression(doc));
    EXPECT_FALSE(doc.hasData("v"));
    OperationDatasetCreateExpression good("v", {{"data", "x"}}, true);
    EXPECT_TRUE(good.validateExpression(doc));
}

TEST_F(ExprDatasets, ErrorColumns) {
    // a name in an error expression stands for the same error column
    ci.SetDataExpression("d", "x", "x", {}, {}, true);
    // A bare x in the serr expression yields x's serr (0.1 each), not its data. x_data asks for
    // the data explicitly, so the next case gives 1, 2, 3.
    EXPECT_TRUE(sameAs(ds1("d")->serr(), {0.1, 0.1, 0.1}));
    ci.SetDataExpression("d", "x", "x_data", {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("d")->serr(), {1, 2, 3}));
    // Arguments run data, symmetric, negative, then positive errors. y*2 reads y's negative
    // errors, -0.5 times 2 is -1, and y alone gives the positive ones, 0.25.
    ci.SetDataExpression("d", "y", {}, "y*2", "y", true);
    EXPECT_TRUE(sameAs(ds1("d")->nerr(), {-1, -1, -1}));
    EXPECT_TRUE(sameAs(ds1("d")->perr(), {0.25, 0.25, 0.25}));

    // fitted to the data: padded with NaN, cut, or a number repeated
    ci.SetDataExpression("d", "x", "[0.5, 0.6]", "[1, 2, 3, 4, 5]", "0.3", true);
    EXPECT_TRUE(sameAs(ds1("d")->serr(), {0.5, 0.6, NaN}));
    EXPECT_TRUE(sameAs(ds1("d")->nerr(), {-1, -2, -3})); // negative errors kept negative
    EXPECT_TRUE(sameAs(ds1("d")->perr(), {0.3, 0.3, 0.3}));
    // symmetric errors are absolute values
    ci.SetDataExpression("d", "x", "-x_serr", {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("d")->serr(), {0.1, 0.1, 0.1}));

    // an error column referring to the data of its own dataset
    ci.SetDataExpression("e", "x", "e_data*0.5", {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("e")->serr(), {0.5, 1, 1.5}));
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();

    // a failing data column leaves the error columns unevaluated
    ci.SetDataExpression("f", "`nope`", "x", {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("f")->data(), {}));
    EXPECT_TRUE(ds1("f")->serr().isNull());
    // Exactly one message is logged, from the failing data column, because the error column is
    // never evaluated.
    EXPECT_EQ(logs.size(), 1) << allLogs().toStdString();
    // a failing error column is absent
    logs.clear();
    // The data still evaluates. Only the two-dimensional error column is dropped, and its failure
    // is logged.
    ci.SetDataExpression("f", "x", "zeros((2, 2))", {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("f")->data(), {1, 2, 3}));
    EXPECT_TRUE(ds1("f")->serr().isNull());
    EXPECT_TRUE(logged("Number of dimensions is not 1"));
}

TEST_F(ExprDatasets, ParametricRanges) {
    // A count n spreads t evenly from t0 to t1, so 0, 0.5, 1 squared gives 0, 0.25, 1. A count of
    // 1 or 0 gives one point at t0, so 2 squared is 4. The last case runs t through -1, -0.5, 0,
    // 0.5, 1.
    const struct {
        double t0, t1;
        int n;
        std::vector<double> want;
    } cases[] = {
        {0, 1, 3, {0, 0.25, 1}},
        {0, 1, 1, {0}},
        {2, 5, 0, {4}},
        {-1, 1, 5, {1, 0.25, 0, 0.25, 1}},
    };
    for (bool linked : {true, false}) {
        for (const auto& c : cases) {
            ci.SetDataExpression("p", "t**2", {}, {}, {}, linked,
                                 CommandInterface::ParametricRange{c.t0, c.t1, c.n});
            EXPECT_TRUE(sameAs(ds1("p")->data(), c.want)) << c.n << " linked=" << linked;
        }
    }
    // t is bound for the error columns too, and only for parametric datasets
    ci.SetDataExpression("p", "t", "t/10", {}, {}, true,
                         CommandInterface::ParametricRange{1, 3, 3});
    // Here t is 1, 2, 3, so t/10 gives errors 0.1, 0.2, 0.3.
    EXPECT_TRUE(sameAs(ds1("p")->serr(), {0.1, 0.2, 0.3}));
    // Without a parametric range, t is an unknown name, so the dataset reads empty and the name
    // error is logged.
    ci.SetDataExpression("np", "t", {}, {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("np")->data(), {}));
    EXPECT_TRUE(logged("name 't' is not defined"));
}

// ---------------------------------------------------------------- ranges

TEST_F(ExprDatasets, Ranges) {
    for (bool linked : {true, false}) {
        // Five points from 0 to 1 inclusive give a step of (1 - 0) / (5 - 1) = 0.25. userSize
        // reports the point count as text.
        ci.SetDataRange("r", 5, {0, 1}, std::nullopt, std::nullopt, std::nullopt, linked);
        EXPECT_TRUE(sameAs(ds1("r")->data(), {0, 0.25, 0.5, 0.75, 1}));
        EXPECT_FALSE(ds1("r")->hasErrors());
        EXPECT_EQ(ds1("r")->userSize(), "5");

        // Error ranges are spread over the same three points. serr -1, 0, 1 is stored as absolute
        // values 1, 0, 1. The negative range 0.1 to 0.2 gives 0.1, 0.15, 0.2, made negative. The
        // positive range 0.5 to 0.5 stays constant.
        ci.SetDataRange("r", 3, {1, 3}, CommandInterface::RangePair{-1, 1},
                        CommandInterface::RangePair{0.1, 0.2},
                        CommandInterface::RangePair{0.5, 0.5}, linked);
        EXPECT_TRUE(sameAs(ds1("r")->serr(), {1, 0, 1}));
        EXPECT_TRUE(sameAs(ds1("r")->nerr(), {-0.1, -0.15, -0.2}));
        EXPECT_TRUE(sameAs(ds1("r")->perr(), {0.5, 0.5, 0.5}));

        // A single point takes the start of the range, 7.
        ci.SetDataRange("r", 1, {7, 9}, std::nullopt, std::nullopt, std::nullopt, linked);
        EXPECT_TRUE(sameAs(ds1("r")->data(), {7}));
    }
    // A negative count throws DatasetException, and the dataset already stored under r stays as it
    // was.
    EXPECT_THROW(ci.SetDataRange("r", -1, {0, 1}), DatasetException);
    EXPECT_TRUE(sameAs(ds1("r")->data(), {7})); // nothing changed
}

// ---------------------------------------------------------------- evalDatasetExpression

TEST_F(ExprDatasets, EvalDatasetExpressionConversions) {
    // evalDatasetExpression builds a dataset object from an expression without storing it in the
    // document. With default arguments it asks for the data part of a one-dimensional numeric
    // dataset.
    Evaluate* ev = doc.evaluate();
    // A tuple means data then symmetric errors, and a scalar error is repeated per point. A
    // three-member tuple means data, positive, then negative errors, the negative made negative:
    // x*0.2 gives -0.2, -0.4, -0.6. A list of x and a two-value list yields two points.
    const struct {
        const char* expr;
        std::vector<double> data, serr, perr, nerr; // empty: absent
    } cases[] = {
        {"x*2", {2, 4, 6}, {}, {}, {}},
        {"(x, x_serr*2)", {1, 2, 3}, {0.2, 0.2, 0.2}, {}, {}},
        {"(x, 0.1)", {1, 2, 3}, {0.1, 0.1, 0.1}, {}, {}},
        {"[x, [0.5, 0.5]]", {1, 2}, {0.5, 0.5}, {}, {}},
        {"(x, x*0.1, x*0.2)", {1, 2, 3}, {}, {0.1, 0.2, 0.3}, {-0.2, -0.4, -0.6}},
        {"3", {3}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto ds = std::dynamic_pointer_cast<Dataset1DBase>(ev->evalDatasetExpression(c.expr));
        // A null result stops this test and prints the log.
        ASSERT_NE(ds, nullptr) << c.expr << "\n" << allLogs().toStdString();
        EXPECT_TRUE(sameAs(ds->data(), c.data)) << c.expr;
        for (const auto& [col, want] :
             {std::make_pair(ds->serr(), c.serr), std::make_pair(ds->perr(), c.perr),
              std::make_pair(ds->nerr(), c.nerr)}) {
            // An empty expectation means an absent column here, not an empty one.
            if (want.empty())
                EXPECT_TRUE(col.isNull()) << c.expr;
            else
                EXPECT_TRUE(sameAs(col, want)) << c.expr;
        }
    }
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();

    // Every failure returns null. Most log one message, but an empty expression, or a plain name
    // that is no dataset or part, returns null silently.
    const struct {
        const char* expr;
        int dims;
        QString message; // empty: nothing logged
    } failures[] = {
        {"", 1, {}},
        {"pi", 1, {}}, // a plain name that is no dataset
        {"zeros((2, 2, 2))", 1,
         "Error evaluating 'zeros((2, 2, 2))': Expression has wrong "
         "dimensions\n"},
        {"(x, x, x, x)", 1, "Error evaluating '(x, x, x, x)': Expression has wrong dimensions\n"},
        {"[x, zeros((2, 2))]", 1,
         "Error evaluating '[x, zeros((2, 2))]': Could not convert to "
         "array\n"},
        {"x*2", 2, "Error evaluating 'x*2': Expression has wrong dimensions\n"},
        {"`nope`*2", 1, "Error evaluating '`nope`*2': 'Dataset 'nope' is not defined'"},
        {"x_perr", 1, {}}, // a plain name again
        {"x_perr*1", 1, "Error evaluating 'x_perr*1': 'Dataset 'x' does not have part 'perr''"},
    };
    for (const auto& f : failures) {
        logs.clear();
        // The extra arguments ask for the data part, the numeric kind and the given number of
        // dimensions. Asking for two dimensions from x*2 fails as wrong dimensions.
        EXPECT_EQ(ev->evalDatasetExpression(f.expr, "data", "numeric", f.dims), nullptr) << f.expr;
        if (f.message.isEmpty())
            EXPECT_TRUE(logs.isEmpty()) << f.expr << ": " << allLogs().toStdString();
        else
            EXPECT_EQ(logs, QStringList{f.message}) << f.expr;
    }

    // the name of a dataset of the kind wanted is that dataset itself
    EXPECT_EQ(ev->evalDatasetExpression("x"), doc.getData("x"));
    // Asked for in one dimension, x comes back as the stored shared object itself. Asked for as
    // two-dimensional, the same name gives null.
    EXPECT_EQ(ev->evalDatasetExpression("x", "data", "numeric", 2), nullptr);
    // the default column follows the part asked for
    auto errs = std::dynamic_pointer_cast<Dataset1DBase>(ev->evalDatasetExpression("x*10", "serr"));
    // With serr as the part, the bare x in x*10 reads x's serr, so 0.1 times 10 gives 1 for each
    // point, returned in the data column.
    ASSERT_NE(errs, nullptr);
    EXPECT_TRUE(sameAs(errs->data(), {1, 1, 1}));

    // N-D arrays of the wanted number of dimensions
    doc.setData("nd", std::make_shared<DatasetND>(NDArray::fromRows({{1, 2}, {3, 4}})));
    auto asgrid = std::dynamic_pointer_cast<Dataset2DBase>(
        ev->evalDatasetExpression("nd", "data", "numeric", 2));
    ASSERT_NE(asgrid, nullptr);
    EXPECT_TRUE(gridIs(asgrid->data(), 2, 2, {1, 2, 3, 4}));
    EXPECT_EQ(ev->evalDatasetExpression("nd"), nullptr);

    // text
    doc.setData("t", std::make_shared<DatasetText>(QStringList{"a", "b"}));
    // For the text kind, a text dataset's name returns the dataset itself. The list expression
    // appends str of each x value, which Python writes as 1.0, 2.0, 3.0.
    EXPECT_EQ(ev->evalDatasetExpression("t", "data", "text"), doc.getData("t"));
    auto text = std::dynamic_pointer_cast<DatasetText>(
        ev->evalDatasetExpression("t + [str(v) for v in x]", "data", "text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->data(), (QStringList{"a", "b", "1.0", "2.0", "3.0"}));
}

TEST_F(ExprDatasets, EvalDatasetExpressionCachedPerChange) {
    // Results are kept per document change: the same expression and part return the very same
    // object until the document changes.
    Evaluate* ev = doc.evaluate();
    const auto first = ev->evalDatasetExpression("x*2");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ev->evalDatasetExpression("x*2"), first);
    // the key includes the part
    EXPECT_NE(ev->evalDatasetExpression("x*2", "serr"), first);
    // Any change to the document, here a new unlinked dataset z, drops the cached results. The
    // next call builds a new object with equal values.
    ci.SetDataExpression("z", "x", {}, {}, {}, false);
    const auto second = ev->evalDatasetExpression("x*2");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(sameAs(std::dynamic_pointer_cast<Dataset1DBase>(second)->data(), {2, 4, 6}));
    // failures are cached too: logged once per change
    logs.clear();
    // A failing expression is cached as null too, so asking twice before a change logs a single
    // message.
    EXPECT_EQ(ev->evalDatasetExpression("`nope`"), nullptr);
    EXPECT_EQ(ev->evalDatasetExpression("`nope`"), nullptr);
    EXPECT_EQ(logs.size(), 1);
}

// ---------------------------------------------------------------- 2D

TEST_F(ExprDatasets, FunctionOfXAndY) {
    // Linked creation gives a Dataset2DXYFunc that keeps the function; unlinked creation keeps
    // only the computed grid.
    for (bool linked : {true, false}) {
        // x steps 0, 1, 2 give three columns and y steps 0, 1 give two rows, so x+y row by row is
        // 0, 1, 2 then 1, 2, 3. Ranges reach half a step past the end points: -0.5 to 2.5 and -0.5
        // to 1.5.
        ci.SetData2DXYFunc("f", {0, 2, 1}, {0, 1, 1}, "x+y", linked);
        const Dataset2DBase* f = ds2("f");
        EXPECT_EQ(dynamic_cast<const Dataset2DXYFunc*>(f) != nullptr, linked);
        EXPECT_TRUE(gridIs(f->data(), 2, 3, {0, 1, 2, 1, 2, 3}));
        EXPECT_EQ(f->xrange(), Dataset2DBase::Range(-0.5, 2.5));
        EXPECT_EQ(f->yrange(), Dataset2DBase::Range(-0.5, 1.5));
        EXPECT_TRUE(f->xedge().isNull() && f->xcent().isNull());

        // a constant fills the grid
        ci.SetData2DXYFunc("c", {0, 1, 0.5}, {0, 1, 1}, "7", linked);
        EXPECT_TRUE(gridIs(ds2("c")->data(), 2, 3, {7, 7, 7, 7, 7, 7}));
    }
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();

    // dataset names mean nothing here; failures give an empty grid
    ci.SetData2DXYFunc("f", {0, 2, 1}, {0, 1, 1}, "x + undefinedname", true);
    EXPECT_TRUE(gridIs(ds2("f")->data(), 0, 0, {}));
    EXPECT_TRUE(logged("Error evaluating expression: x + undefinedname\nError: name "
                       "'undefinedname' is not defined"));
    ci.SetData2DXYFunc("f", {0, 2, 1}, {0, 1, 1}, "x[0, :2]", true); // cannot fill the grid
    EXPECT_TRUE(gridIs(ds2("f")->data(), 0, 0, {}));
    // a step that would make a grid larger than memory is refused before
    // numpy allocates it
    logs.clear();
    // Each axis would hold a million divided by 0.001 steps, a billion values. The grid is refused
    // with a logged message and reads as 0x0.
    ci.SetData2DXYFunc("f", {0, 1e6, 1e-3}, {0, 1e6, 1e-3}, "x", true);
    EXPECT_TRUE(gridIs(ds2("f")->data(), 0, 0, {}));
    EXPECT_TRUE(allLogs().contains("is too large")) << allLogs().toStdString();

    // For this operation validateExpression throws CreateDatasetException on an unparsable
    // function, and nothing is stored under g.
    OperationDataset2DXYFunc good("g", {0, 2, 1}, {0, 1, 1}, "x*y", true);
    EXPECT_NO_THROW(good.validateExpression(doc));
    OperationDataset2DXYFunc empty("g", {0, 2, 1}, {0, 1, 1}, "x +", true);
    EXPECT_THROW(empty.validateExpression(doc), CreateDatasetException);
    EXPECT_FALSE(doc.hasData("g"));
}

TEST_F(ExprDatasets, GridsFromXYZPoints) {
    // Worked second case: x values 0, 1, 3 share a step of 1, so four columns run from 0 to 3 and
    // the column for 2 stays empty. Points (0,0), (1,0), (3,0) and (0,1) take 1, 2, 3 and 4; every
    // other cell is NaN.
    const struct {
        const char *x, *y, *z;
        std::size_t rows, cols;
        std::vector<double> want;
        Dataset2DBase::Range xr, yr;
    } cases[] = {
        {"[0, 1, 0, 1]",
         "[0, 0, 1, 1]",
         "[1, 2, 3, 4]",
         2,
         2,
         {1, 2, 3, 4},
         {-0.5, 1.5},
         {-0.5, 1.5}},
        // gaps stay NaN
        {"[0, 1, 3, 0]",
         "[0, 0, 0, 1]",
         "[1, 2, 3, 4]",
         2,
         4,
         {1, 2, NaN, 3, 4, NaN, NaN, NaN},
         {-0.5, 3.5},
         {-0.5, 1.5}},
        // a step of 0.1 with a gap: 1.0 lies 2.999999999999998 steps from 0.7, and belongs
        // in the fourth column of four
        {"[0.7, 0.8, 1.0, 0.7]",
         "[0, 0, 0, 1]",
         "[1, 2, 3, 4]",
         2,
         4,
         {1, 2, NaN, 3, 4, NaN, NaN, NaN},
         {0.65, 1.05},
         {-0.5, 1.5}},
        // later points in a cell overwrite earlier ones; one z for all points
        {"[0, 1, 1]", "[0, 2, 2]", "[5, 6, 7]", 2, 2, {5, NaN, NaN, 7}, {-0.5, 1.5}, {-1, 3}},
        {"[0, 1]", "[0, 1]", "9", 2, 2, {9, NaN, NaN, 9}, {-0.5, 1.5}, {-0.5, 1.5}},
    };
    // In the fourth case y values 0 and 2 have a step of 2, giving two rows and a y range of -1 to
    // 3. Two points fall at (1, 2), and the later z, 7, is the one kept.
    for (bool linked : {true, false}) {
        for (const auto& c : cases) {
            ci.SetData2DExpressionXYZ("g", c.x, c.y, c.z, linked);
            const Dataset2DBase* g = ds2("g");
            EXPECT_TRUE(gridIs(g->data(), c.rows, c.cols, c.want)) << c.x << " " << c.y;
            // Ranges are optional here, so both must be set before their ends are read. They lie
            // half a step outside the extreme coordinates, for example 0.65 to 1.05 for x values
            // 0.7 to 1.0 in steps of 0.1.
            ASSERT_TRUE(g->xrange() && g->yrange());
            EXPECT_NEAR(g->xrange()->first, c.xr.first, 1e-12) << c.x;
            EXPECT_NEAR(g->xrange()->second, c.xr.second, 1e-12) << c.x;
            EXPECT_NEAR(g->yrange()->first, c.yr.first, 1e-12) << c.y;
            EXPECT_NEAR(g->yrange()->second, c.yr.second, 1e-12) << c.y;
        }
    }
    // points from datasets
    ci.SetData2DExpressionXYZ("g", "x - 1", "x*0", "y", true);
    EXPECT_TRUE(logs.isEmpty()); // nothing computed before it is read
    // x*0 makes every y 0, a single value with no step, so reading the grid logs that no delta was
    // found.
    EXPECT_TRUE(gridIs(ds2("g")->data(), 0, 0, {}));
    EXPECT_TRUE(logged("Could not identify delta"));
    logs.clear();
    doc.setData("gx", std::make_shared<Dataset>(NDArray{0, 1, 0, 1}));
    doc.setData("gy", std::make_shared<Dataset>(NDArray{0, 0, 1, 1}));
    // gx and gy place four points on a 2x2 grid, and gx + 10*gy gives 0, 1, 10, 11 in row order.
    ci.SetData2DExpressionXYZ("g", "gx", "gy", "gx + 10*gy", true);
    EXPECT_TRUE(gridIs(ds2("g")->data(), 2, 2, {0, 1, 10, 11}));
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();

    // The failure cases are: x gaps of 1 and 1.5, a constant y, a scalar x, a single y, a string,
    // three z values for two points, and an unknown dataset. Each yields a 0x0 grid with ranges 0
    // to 1 and one message starting with the given text.
    const struct {
        const char *x, *y, *z;
        QString message;
    } failures[] = {
        {"[0, 1, 2.5]", "[0, 1, 2]", "[1, 2, 3]",
         "Variable spacings not yet supported in constructing 2D datasets"},
        {"[0, 1, 2]", "[4, 4, 4]", "[1, 2, 3]", "Could not identify delta"},
        {"1", "[0, 1]", "[1, 2]", "Array is not 1D"},
        {"[0, 1]", "[1]", "[1, 2]", "Two values required to convert to 2D"},
        {"'abc'", "[0, 1]", "[1, 2]", "Expression is not an array"},
        {"[0, 1]", "[0, 1]", "[1, 2, 3]", "Shape mismatch when constructing dataset\nError: "},
        {"[0, 1]", "[0, 1]", "`nope`",
         "Error evaluating expression: `nope`\nError: Dataset "
         "'nope' is not defined"},
    };
    for (const auto& f : failures) {
        logs.clear();
        ci.SetData2DExpressionXYZ("g", f.x, f.y, f.z, true);
        const Dataset2DBase* g = ds2("g");
        EXPECT_TRUE(gridIs(g->data(), 0, 0, {})) << f.x;
        EXPECT_EQ(g->xrange(), Dataset2DBase::Range(0, 1));
        EXPECT_EQ(g->yrange(), Dataset2DBase::Range(0, 1));
        ASSERT_EQ(logs.size(), 1) << f.x << "\n" << allLogs().toStdString();
        EXPECT_TRUE(logs[0].startsWith(f.message)) << logs[0].toStdString();
        g->data(); // remembered until the document changes
        EXPECT_EQ(logs.size(), 1);
    }
    // y values 0 and 0 have no step, so validation throws and nothing is stored.
    OperationDataset2DCreateExpressionXYZ bad("h", "[0, 1]", "[0, 0]", "[1, 2]", true);
    EXPECT_THROW(bad.validateExpression(doc), CreateDatasetException);
}

// getSpacing takes coordinates in any order, duplicates included. It reports the minimum, the
// maximum, the step and the number of grid positions.
TEST_F(ExprDatasets, SpacingOfGridCoordinates) {
    const struct {
        std::vector<double> values;
        double min, max, step;
        int count;
    } cases[] = {
        {{3, 1, 2, 1}, 1, 3, 1, 3},
        {{0, 0.3, 0.1}, 0, 0.3, 0.1, 4},
        {{0, 4, 10, 2}, 0, 10, 2, 6},
        {{1, 1 + 1e-14, 2}, 1, 2, 1, 2}, // insignificant differences are one value
    };
    // Worked: 0, 4, 10, 2 sort to 0, 2, 4, 10, and every gap is a multiple of 2, so six positions
    // from 0 to 10 are counted, gaps included. 1 and 1+1e-14 count as one value, leaving two
    // positions.
    for (const auto& c : cases) {
        const GridSpacing s = getSpacing(NDArray(c.values));
        EXPECT_DOUBLE_EQ(s.min, c.min);
        EXPECT_DOUBLE_EQ(s.max, c.max);
        EXPECT_NEAR(s.step, c.step, 1e-12);
        EXPECT_EQ(s.count, c.count);
    }
    // Gaps of 1 and 1.5 share no step, so getSpacing throws DatasetExpressionException. A
    // two-dimensional input throws too.
    EXPECT_THROW(getSpacing(NDArray(std::vector<double>{0, 1, 2.5})), DatasetExpressionException);
    EXPECT_THROW(getSpacing(NDArray::fromRows({{0, 1}, {2, 3}})), DatasetExpressionException);
}

TEST_F(ExprDatasets, ExpressionOfGrids) {
    // m carries an x range of 0 to 4 and y edges 0, 1, 3 instead of default coordinates.
    doc.setData("m", std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2}, {3, 4}}),
                                                 Dataset2DBase::Range(0, 4), std::nullopt,
                                                 NDArray(), NDArray{0, 1, 3}));
    for (bool linked : {true, false}) {
        // m*2 + 1 on 1, 2, 3, 4 gives 3, 5, 7, 9. The result takes m's coordinates, linked or not.
        ci.SetData2DExpression("e", "m*2 + 1", linked);
        const Dataset2DBase* e = ds2("e");
        EXPECT_EQ(dynamic_cast<const Dataset2DExpression*>(e) != nullptr, linked);
        EXPECT_TRUE(gridIs(e->data(), 2, 2, {3, 5, 7, 9}));
        // coordinates of the grid referred to
        EXPECT_EQ(e->xrange(), Dataset2DBase::Range(0, 4));
        EXPECT_TRUE(sameAs(e->yedge(), {0, 1, 3}));
    }
    // a grid without coordinates to copy
    ci.SetData2DExpression("e", "ones((2, 3))", true);
    // ones((2, 3)) is 2 rows by 3 columns. With no referred grid to copy from, the x range here is
    // 0 to 3.
    EXPECT_TRUE(gridIs(ds2("e")->data(), 2, 3, {1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ds2("e")->xrange(), Dataset2DBase::Range(0, 3));
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();

    // A one-dimensional result has the wrong dimensions. The grid is 0x0, ranges fall back to 0 to
    // 1, no edges are set, and validating the same expression throws.
    ci.SetData2DExpression("e", "x*2", true);
    EXPECT_TRUE(gridIs(ds2("e")->data(), 0, 0, {}));
    EXPECT_EQ(ds2("e")->xrange(), Dataset2DBase::Range(0, 1));
    EXPECT_EQ(ds2("e")->yrange(), Dataset2DBase::Range(0, 1));
    EXPECT_TRUE(ds2("e")->yedge().isNull());
    EXPECT_TRUE(logged("Error evaluating 'x*2': Expression has wrong dimensions"));
    OperationDataset2DCreateExpression bad("h", "x*2", true);
    EXPECT_THROW(bad.validateExpression(doc), CreateDatasetException);
}

// ---------------------------------------------------------------- self reference

TEST_F(ExprDatasets, DatasetsDefinedInTermsOfThemselvesAreEmpty) {
    // a and b refer to each other and c refers to itself. None can be evaluated, so each reads as
    // an empty but present column.
    ci.SetDataExpression("a", "b+1", {}, {}, {}, true);
    ci.SetDataExpression("b", "a+1", {}, {}, {}, true);
    ci.SetDataExpression("c", "c*2", {}, {}, {}, true);
    ci.SetDataExpression("s", "x", "s", {}, {}, true); // its own error column
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_TRUE(sameAs(ds1(name)->data(), {})) << name;
    }
    // Only s's error column refers to s, so its data (x) still evaluates while the error column is
    // absent.
    EXPECT_TRUE(sameAs(ds1("s")->data(), {1, 2, 3}));
    EXPECT_TRUE(ds1("s")->serr().isNull());
    // The logged message names a, not b.
    EXPECT_TRUE(logged("Dataset 'a' is defined in terms of itself")) << allLogs().toStdString();
    EXPECT_TRUE(logged("Dataset 'c' is defined in terms of itself"));
    EXPECT_TRUE(logged("Dataset 's' is defined in terms of itself"));

    // 2D relations through each other and through 1D ones
    logs.clear();
    // m and n refer to themselves, p uses itself as the z of a point grid, and q and r refer to
    // each other. Each reads as 0x0, and at least four messages are logged.
    ci.SetData2DExpression("m", "m+1", true);
    ci.SetData2DExpression("n", "n", true);
    ci.SetData2DExpressionXYZ("p", "[0, 1]", "[0, 1]", "p", true);
    ci.SetData2DExpression("q", "r*2", true);
    ci.SetData2DExpression("r", "q*2", true);
    for (const char* name : {"m", "n", "p", "q", "r"})
        EXPECT_TRUE(gridIs(ds2(name)->data(), 0, 0, {})) << name;
    EXPECT_GE(logs.size(), 4) << allLogs().toStdString();

    // a long chain gives the same values whichever link is asked for first,
    // and a link asked for after a deeper one is not left empty
    doc.setData("c0", std::make_shared<Dataset>(NDArray{0}));
    // Builds c1 through c3000, each adding 1 to the one before, so ci holds i.
    for (int i = 1; i <= 3000; ++i)
        ci.SetDataExpression(QStringLiteral("c%1").arg(i), QStringLiteral("c%1+1").arg(i - 1), {},
                             {}, {}, true);
    logs.clear();
    // Reading c149 first, then a shallower link, then the deepest checks that links evaluated
    // along the way are reused correctly and none is left empty.
    EXPECT_TRUE(sameAs(ds1("c149")->data(), {149}));
    EXPECT_TRUE(sameAs(ds1("c50")->data(), {50}));
    EXPECT_TRUE(sameAs(ds1("c3000")->data(), {3000}));
    // Replacing c0 with the unlinked value 10 changes the document, so links are evaluated again:
    // c2999 becomes 10 + 2999 = 3009.
    ci.SetDataExpression("c0", "[10]", {}, {}, {}, false); // a change of the document
    EXPECT_TRUE(sameAs(ds1("c2999")->data(), {3009}));
    EXPECT_TRUE(sameAs(ds1("c1")->data(), {11}));
    EXPECT_TRUE(logs.isEmpty()) << allLogs().toStdString();

    // the same through two-dimensional links and a cycle at the end of a chain
    doc.setData("g0", std::make_shared<Dataset2D>(NDArray(Column{1, 2, 3, 4}, {2, 2})));
    for (int i = 1; i <= 500; ++i)
        ci.SetData2DExpression(QStringLiteral("g%1").arg(i), QStringLiteral("g%1+1").arg(i - 1),
                               true);
    EXPECT_TRUE(gridIs(ds2("g500")->data(), 2, 2, {501, 502, 503, 504}));
    // k0 names k400 and each k_i adds 1 to k_(i-1), closing a cycle of 401 datasets. k300 lies on
    // that cycle, so it reads empty with a self-reference message.
    ci.SetDataExpression("k0", "k400", {}, {}, {}, true);
    for (int i = 1; i <= 400; ++i)
        ci.SetDataExpression(QStringLiteral("k%1").arg(i), QStringLiteral("k%1+1").arg(i - 1), {},
                             {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("k300")->data(), {}));
    EXPECT_TRUE(logged("is defined in terms of itself")) << allLogs().toStdString();
}

// ---------------------------------------------------------------- caching

TEST_F(ExprDatasets, EvaluatedAgainOnlyAfterAChange) {
    // a function that counts its calls (attribute calls need a trusted document)
    doc.evaluate()->setSecurity(true);
    // calls is a list constant and counted appends to it before returning its argument, so
    // len(calls) counts evaluations.
    ci.AddCustom("constant", "calls", "[]");
    ci.AddCustom("function", "counted(v)", "(calls.append(1), v)[1]");
    // Reads len(calls) through the document's evaluator to count how often expressions ran.
    const auto ncalls = [&] { return int(doc.evaluateToFloat("len(calls)")); };

    // Creating the linked dataset does not evaluate it; the first data() call does.
    ci.SetDataExpression("d", "counted(x*2)", {}, {}, {}, true);
    const Dataset1DBase* d = ds1("d");
    EXPECT_EQ(ncalls(), 0); // nothing is computed until asked for
    const Column first = d->data();
    EXPECT_TRUE(sameAs(first, {2, 4, 6}));
    EXPECT_EQ(ncalls(), 1);
    // Repeated reads, including serr and description, return the same buffer and never call
    // counted again.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(d->data().sameBuffer(first));
        d->serr();
        d->description();
    }
    EXPECT_EQ(ncalls(), 1);

    // any change of the document, not only of x
    ci.Add("page");
    // Adding a page changes the document even though x is untouched. The next read evaluates again
    // into a new buffer, which later reads reuse.
    const Column second = d->data();
    EXPECT_EQ(ncalls(), 2);
    EXPECT_FALSE(second.sameBuffer(first));
    EXPECT_TRUE(d->data().sameBuffer(second));

    // the same for a function grid and a grid of points
    ci.SetData2DXYFunc("f", {0, 1, 1}, {0, 1, 1}, "counted(x*y)", true);
    ci.SetData2DExpressionXYZ("g", "[0, 1]", "[0, 1]", "counted([1, 2])", true);
    const int before = ncalls();
    const NDArray f1 = ds2("f")->data(), g1 = ds2("g")->data();
    EXPECT_EQ(ncalls(), before + 2);
    EXPECT_TRUE(ds2("f")->data().values().sameBuffer(f1.values()));
    EXPECT_TRUE(ds2("g")->data().values().sameBuffer(g1.values()));
    EXPECT_EQ(ncalls(), before + 2);

    // trusting the document lets a refused expression run, without any other change
    doc.evaluate()->setSecurity(false);
    // x.sum() is an attribute call, refused while the document is untrusted, so u reads empty.
    // Trusting the document again makes the next read evaluate it, giving the sum 6 for each
    // point.
    ci.SetDataExpression("u", "x*0 + x.sum()", {}, {}, {}, true);
    EXPECT_TRUE(sameAs(ds1("u")->data(), {}));
    doc.evaluate()->setSecurity(true);
    EXPECT_TRUE(sameAs(ds1("u")->data(), {6, 6, 6}));

    // a result that is one of the datasets referred to is not copied
    ci.SetDataExpression("same", "x", {}, {}, {}, true);
    // When the expression is just x, the result shares x's buffer.
    EXPECT_TRUE(ds1("same")->data().sameBuffer(ds1("x")->data()));
}

// ---------------------------------------------------------------- saving

TEST_F(ExprDatasets, SavedTextAndLinkInformation) {
    // Errors are symmetric x_serr, negative y, and an empty positive string. The empty one is left
    // out of the saved command, like an unset one.
    ci.SetDataExpression("e", "x*2", "x_serr", "y", "", true);
    ci.SetDataExpression("p", "cos(t)", "0.1", {}, {}, true,
                         CommandInterface::ParametricRange{0, 3.5, 10});
    // Symmetric and positive error ranges are given; the negative range is left unset.
    ci.SetDataRange("r", 5, {0, 1}, CommandInterface::RangePair{0.5, 0.5}, std::nullopt,
                    CommandInterface::RangePair{1, 2}, true);
    ci.SetData2DXYFunc("f", {0, 2, 1}, {-1, 1, 0.5}, "x*y", true);
    ci.SetData2DExpression("m", "f*2", true);
    ci.SetData2DExpressionXYZ("z", "[0, 1]", "[0, 1]", "[1, 2]", true);
    // Created unlinked, so it saves as values rather than as a command.
    ci.SetDataExpression("plain", "x*2", {}, {}, {}, false);

    const struct {
        const char* name;
        QString line;
        QString info;
    } cases[] = {
        {"e", "SetDataExpression('e', 'x*2', symerr='x_serr', negerr='y', linked=True)\n",
         "Linked expression dataset\nData: x*2\nSym. errors: x_serr\nNeg. errors: y"},
        {"p",
         "SetDataExpression('p', 'cos(t)', symerr='0.1', parametric=(0.0, 3.5, 10), "
         "linked=True)\n",
         "Linked parametric dataset\nData: cos(t)\nSym. errors: 0.1\nwhere t goes from 0:3.5 in "
         "10 steps"},
        {"r",
         "SetDataRange('r', 5, (0.0, 1.0), symerr=(0.5, 0.5), poserr=(1.0, 2.0), "
         "linked=True)\n",
         "Linked range dataset\nData: 0:1\nSym. errors: 0.5:0.5\nPos. errors: 1:2"},
        {"f", "SetData2DXYFunc('f', (0.0, 2.0, 1.0), (-1.0, 1.0, 0.5), 'x*y', linked=True)\n",
         "Linked 2D function: x=0:2:1, y=-1:1:0.5, z=x*y"},
        {"m", "SetData2DExpression('m', 'f*2', linked=True)\n", "Linked 2D expression: f*2"},
        {"z", "SetData2DExpressionXYZ('z', '[0, 1]', '[0, 1]', '[1, 2]', linked=True)\n",
         "Linked 2D function: x=[0, 1], y=[0, 1], z=[1, 2]"},
    };
    // Each linked dataset saves as the command that recreates it, with numbers written like 0.0.
    // It also describes its definition in linkedInformation, where numbers carry no trailing .0.
    for (const auto& c : cases) {
        auto ds = doc.getData(c.name);
        EXPECT_EQ(saved(c.name), c.line);
        EXPECT_TRUE(ds->canUnlink()) << c.name;
        QString info;
        // linkedInformation is read from the concrete class, trying one dynamic_cast per linked
        // kind in turn.
        if (auto* e = dynamic_cast<DatasetExpression*>(ds.get()))
            info = e->linkedInformation();
        else if (auto* r = dynamic_cast<DatasetRange*>(ds.get()))
            info = r->linkedInformation();
        else if (auto* f = dynamic_cast<Dataset2DXYFunc*>(ds.get()))
            info = f->linkedInformation();
        else if (auto* m = dynamic_cast<Dataset2DExpression*>(ds.get()))
            info = m->linkedInformation();
        else if (auto* z = dynamic_cast<Dataset2DXYZExpression*>(ds.get()))
            info = z->linkedInformation();
        // An object of none of these classes leaves info empty, which fails the comparison.
        EXPECT_EQ(info, c.info) << c.name;
    }
    // values, not the relation, for datasets made unlinked
    EXPECT_TRUE(saved("plain").startsWith("ImportString('plain(numeric)','''\n"));
}

// ---------------------------------------------------------------- undo and unlink

TEST_F(ExprDatasets, UndoOfEachCreation) {
    using Make = std::function<void(CommandInterface&)>;
    // Each case creates a dataset named n with one command, some linked and some using the
    // default.
    const struct {
        const char* what;
        Make make;
    } cases[] = {
        {"range",
         [](CommandInterface& c) {
             c.SetDataRange("n", 3, {0, 1}, {}, {}, {}, true);
         }},
        {"expression", [](CommandInterface& c) { c.SetDataExpression("n", "x*2"); }},
        {"parametric",
         [](CommandInterface& c) {
             c.SetDataExpression("n", "t", {}, {}, {}, true,
                                 CommandInterface::ParametricRange{0, 1, 2});
         }},
        {"xyz", [](CommandInterface& c) { c.SetData2DExpressionXYZ("n", "x", "x", "x", true); }},
        {"2d expression", [](CommandInterface& c) { c.SetData2DExpression("n", "ones((2,2))"); }},
        {"xy function",
         [](CommandInterface& c) {
             c.SetData2DXYFunc("n", {0, 1, 1}, {0, 1, 1}, "x", true);
         }},
    };
    for (const auto& c : cases) {
        // onto a new name, then over an existing dataset
        if (doc.hasData("n")) doc.deleteData("n");
        c.make(ci);
        ASSERT_TRUE(doc.hasData("n")) << c.what;
        const auto made = doc.getData("n");
        // Undo removes the new dataset, and redo brings back one of the same type.
        doc.undoOperation();
        EXPECT_FALSE(doc.hasData("n")) << c.what;
        doc.redoOperation();
        ASSERT_TRUE(doc.hasData("n")) << c.what;
        EXPECT_EQ(doc.getData("n")->dstype(), made->dstype()) << c.what;

        // Second pass, over an existing dataset: undo must put back that very object, compared by
        // pointer.
        auto old = std::make_shared<Dataset>(NDArray{9});
        doc.setData("n", old);
        c.make(ci);
        EXPECT_NE(doc.getData("n"), old) << c.what;
        doc.undoOperation();
        EXPECT_EQ(doc.getData("n"), old) << c.what;
    }
    // the descriptions shown in the undo menu
    const struct {
        // Each operation is built directly and only its descr() text is checked; none is applied
        // to the document.
        std::function<std::unique_ptr<Operation>()> make;
        const char* descr;
    } descrs[] = {
        {[] {
             return std::make_unique<OperationDatasetCreateRange>(
                 "n", 2, std::map<QString, DatasetRange::Pair>{{"data", {0, 1}}});
         },
         "create dataset from range"},
        {[] {
             return std::make_unique<OperationDatasetCreateParameteric>(
                 "n", 0, 1, 2, std::map<QString, QString>{{"data", "t"}});
         },
         "create parametric dataset"},
        {[] {
             return std::make_unique<OperationDatasetCreateExpression>(
                 "n", std::map<QString, QString>{{"data", "x"}}, false);
         },
         "create dataset from expression"},
        {[] {
             return std::make_unique<OperationDataset2DCreateExpressionXYZ>("n", "x", "x", "x",
                                                                            false);
         },
         "create 2D dataset from x, y and z expressions"},
        {[] { return std::make_unique<OperationDataset2DCreateExpression>("n", "x", false); },
         "create 2D dataset from expression"},
        {[] {
             return std::make_unique<OperationDataset2DXYFunc>("n", GridStep{0, 1, 1},
                                                               GridStep{0, 1, 1}, "x", false);
         },
         "create 2D dataset from function of x and y"},
        {[] { return std::make_unique<OperationDatasetUnlinkRelation>("n"); }, "unlink dataset"},
    };
    for (const auto& d : descrs)
        EXPECT_EQ(d.make()->descr(), d.descr);
}

TEST_F(ExprDatasets, UnlinkingKeepsTheCurrentValues) {
    // d gets x's symmetric errors, 0.1, through the bare x in its error expression.
    ci.SetDataExpression("d", "x*2", "x", {}, {}, true);
    ci.SetData2DXYFunc("f", {0, 1, 1}, {0, 0, 1}, "x+1", true);
    ci.SetDataRange("r", 3, {0, 1}, {}, {}, {}, true);
    // A tag on d, which unlinking must carry over to the plain dataset.
    doc.getData("d")->tags << "keep";
    for (const char* name : {"d", "f", "r"}) {
        const auto linked = doc.getData(name);
        // Unlinking replaces the dataset with a plain Dataset or Dataset2D of its current values
        // and the same tags, which saves no relation text.
        doc.apply(std::make_unique<OperationDatasetUnlinkRelation>(name));
        const auto plain = doc.getData(name);
        EXPECT_TRUE(dynamic_cast<Dataset*>(plain.get()) || dynamic_cast<Dataset2D*>(plain.get()))
            << name;
        EXPECT_EQ(plain->tags, linked->tags);
        QString text;
        QTextStream s(&text);
        plain->saveDataRelationToText(s, name);
        s.flush();
        EXPECT_TRUE(text.isEmpty()) << name;
        // Undo restores the linked object itself, and redo unlinks again, so the checks after the
        // loop see plain datasets.
        doc.undoOperation();
        EXPECT_EQ(doc.getData(name), linked) << name;
        doc.redoOperation();
    }
    EXPECT_TRUE(sameAs(ds1("d")->data(), {2, 4, 6}));
    EXPECT_TRUE(sameAs(ds1("d")->serr(), {0.1, 0.1, 0.1}));
    // f had x from 0 to 1 and y from 0 to 0, so it is one row of x+1: 1, 2.
    EXPECT_TRUE(gridIs(ds2("f")->data(), 1, 2, {1, 2}));
    // no longer follows x
    doc.setData("x", std::make_shared<Dataset>(NDArray{10, 20, 30}));
    // Replacing x leaves the unlinked d at its old values.
    EXPECT_TRUE(sameAs(ds1("d")->data(), {2, 4, 6}));

    // subscripting an expression dataset gives a plain dataset of its values
    ci.SetDataExpression("e", "x + 1", "0.5", {}, {}, true);
    // With the new x of 10, 20, 30, e holds 11, 21, 31.
    const auto* e = ds1("e");
    // Indices 2 then 0 pick 31 and 11 in that order, and the scalar error 0.5 goes with each
    // point.
    auto sub = std::dynamic_pointer_cast<Dataset>(e->subset({2, 0}));
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sameAs(sub->data(), {31, 11}));
    EXPECT_TRUE(sameAs(sub->serr(), {0.5, 0.5}));
}

// ---------------------------------------------------------------- substitution

TEST_F(ExprDatasets, SubstitutionOfNames) {
    // Names treated as existing datasets. "if", "e", "2" and "shape" check that keywords, parts of
    // numbers and attributes are not taken for dataset references.
    const auto isDs = [](const QString& n) {
        return QStringList{"x", "y", "a b", "x_serr", "2", "e", "if", "r", "shape"}.contains(n);
    };
    // A bare name takes the requested part, so y*10 asked for nerr reads y's nerr, while a _data
    // or _serr suffix overrides it. Names match whole and only outside string and number literals,
    // so 1e5 and 0x2e keep their e. A keyword stays, a name after a dot stays, and an unclosed
    // backquote is left as it is.
    const struct {
        const char *expr, *part, *out;
        QStringList names;
    } cases[] = {
        {"x*2", "data", "_DS_('x', 'data')*2", {"x"}},
        {"y*10", "nerr", "_DS_('y', 'nerr')*10", {"y"}},
        {"y_data*10", "nerr", "_DS_('y', 'data')*10", {"y"}},
        {"`a b` + x_perr", "data", "_DS_('a b', 'data') + _DS_('x', 'perr')", {"a b", "x"}},
        {"xx + x2 + f(x)", "data", "xx + x2 + f(_DS_('x', 'data'))", {"x"}},
        {"x_serr", "data", "_DS_('x', 'serr')", {"x"}}, // the suffix wins over a dataset name
        {"`x_serr`", "data", "_DS_('x_serr', 'data')", {"x_serr"}},
        {"x[y>1]", "data", "_DS_('x', 'data')[_DS_('y', 'data')>1]", {"x", "y"}},
        {"z_data", "data", "z_data", {}},
        // only whole names outside literals refer to datasets
        {"x**2", "data", "_DS_('x', 'data')**2", {"x"}},
        {"1e5 + 2j + 0x2e + .5 + 2", "data", "1e5 + 2j + 0x2e + .5 + 2", {}},
        {"e+1", "data", "_DS_('e', 'data')+1", {"e"}},
        {"x if y else 0", "data", "_DS_('x', 'data') if _DS_('y', 'data') else 0", {"x", "y"}},
        {R"('x' + "y" + r'x' + '''x y''' + b"x")", "data",
         R"('x' + "y" + r'x' + '''x y''' + b"x")", {}},
        {R"('it\'s x' + x)", "data", R"('it\'s x' + _DS_('x', 'data'))", {"x"}},
        {"r + x.shape", "data", "_DS_('r', 'data') + _DS_('x', 'data').shape", {"r", "x"}},
        {"`2`*2", "data", "_DS_('2', 'data')*2", {"2"}},
        {"'`x`' + `x", "data", "'`x`' + `x", {}},
    };
    for (const auto& c : cases) {
        // substituteDatasets returns the rewritten expression, in which each reference becomes
        // _DS_(name, part), and the referred names in order of first appearance.
        const auto [out, names] = substituteDatasets(isDs, c.expr, c.part);
        EXPECT_EQ(out, c.out) << c.expr;
        EXPECT_EQ(names, c.names) << c.expr;
    }
}

// ---------------------------------------------------------------- verbose

TEST_F(ExprDatasets, VerboseConfirmations) {
    // Verbose text goes to ci.output and is gathered in out.
    QString out;
    ci.output = [&](const QString& t) { out += t; };
    // After SetVerbose, each command writes a confirmation of what it set.
    ci.SetVerbose();
    // The point-grid case reports Shape (0 x 0) because its y values 0, 0 have no step, so its
    // grid is empty.
    const struct {
        std::function<void()> run;
        QString text;
    } cases[] = {
        {[&] { ci.SetDataExpression("d", "x*2", "0.1", {}, {}, true); },
         "Set dataset 'd' based on expression:\n Values = x*2\n Symmetric errors = 0.1\n Negative "
         "errors = None\n Positive errors = None\n linked to expression = True\n"},
        {[&] {
             ci.SetDataExpression("p", "t", {}, {}, {}, false,
                                  CommandInterface::ParametricRange{0, 1.5, 4});
         },
         "Set dataset 'p' based on expression:\n Values = t\n Symmetric errors = None\n Negative "
         "errors = None\n Positive errors = None\n Where t goes form 0:1.5 in 4 steps\n linked to "
         "expression = False\n"},
        {[&] {
             ci.SetDataRange("r", 3, {0, 1}, {}, CommandInterface::RangePair{1, 2});
         },
         "Set dataset 'r' based on range:\n Number of steps = 3\n Range of data = (0.0, 1.0)\n "
         "Range of symmetric error = None\n Range of positive error = None\n Range of negative "
         "error = (1.0, 2.0)\n"},
        {[&] { ci.SetData2DExpression("m", "ones((2, 3))", true); },
         "Set 2D dataset 'm' based on expressions\n expression = ones((2, 3))\n linked to "
         "expression = True\n Made a dataset (2 x 3)\n"},
        {[&] { ci.SetData2DExpressionXYZ("g", "[0, 1]", "[0, 0]", "[1, 2]"); },
         "Made 2D dataset 'g' based on expressions:\n X expression = [0, 1]\n Y expression = [0, "
         "0]\n Z expression = [1, 2]\n is linked to expression = False\n Shape (0 x 0)\n"},
        {[&] {
             ci.SetData2DXYFunc("f", {0, 2, 1}, {0, 1, 1}, "x+y");
         },
         "Set 2D dataset 'f' based on function of x and y\n X steps = (0.0, 2.0, 1.0)\n Y steps = "
         "(0.0, 1.0, 1.0)\n Expression = x+y\n linked to expression = False\n Made a dataset (2 x "
         "3)\n"},
    };
    for (const auto& c : cases) {
        out.clear();
        c.run();
        EXPECT_EQ(out, c.text);
    }
    // With verbose turned off, a command writes nothing to out.
    ci.SetVerbose(false);
    out.clear();
    ci.SetDataExpression("q", "x");
    EXPECT_TRUE(out.isEmpty());
}

} // namespace
