// The dataset classes: construction rules and their messages, coordinates
// of 2D grids, what the user is shown, editing and undoing edits, and the
// text each kind writes into a saved document.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "datasets/datasetutils.h"
#include "utils/dates.h"
#include "document/document.h"
#include "utils/value.h"

#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

// gtest looks up PrintTo for the argument type, so failing QString comparisons print as quoted
// text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Parses Python-style literal text such as "[[1, 2]]" into a Value.
Value lit(const char* text) {
    return Value::parseLiteral(QString::fromUtf8(text));
}

std::vector<double> vec(const Column& c) {
    return c.toVector();
}

// Element-wise equality with NaN equal to NaN.
::testing::AssertionResult sameAs(const Column& c, const std::vector<double>& expect) {
    if (sameValues(c, Column(expect)))
        return ::testing::AssertionSuccess();
    QStringList got;
    for (double v : c)
        got << Value::floatRepr(v);
    return ::testing::AssertionFailure() << "values are [" << got.join(", ").toStdString() << "]";
}

// The stream is flushed before the string is returned so that all written text is in it.
QString saved(const DatasetBase& ds, const QString& name) {
    QString out;
    QTextStream s(&out);
    ds.saveToFile(s, name);
    s.flush();
    return out;
}

// A stand-in for an import record: only whether `linked` is set matters here.
std::shared_ptr<LinkedFileBase> someLink() {
    // A non-null pointer with an empty owner: nothing is counted or deleted.
    static int record;
    return std::shared_ptr<LinkedFileBase>(std::shared_ptr<int>(),
                                           reinterpret_cast<LinkedFileBase*>(&record));
}

// ---------------------------------------------------------------- construction

struct BadConstruction {
    // Label shown by SCOPED_TRACE.
    const char* what;
    // Must throw when called.
    std::function<void()> make;
    // The exact message expected from the exception.
    const char* message;
    bool valueError; // raised to scripts as ValueError rather than DatasetException
};

// Every case must throw a DatasetException with the exact message. The valueError flag is checked
// by a dynamic_cast to the DatasetValueError subclass.
TEST(DatasetConstruction, RejectsBadDataWithItsMessage) {
    const BadConstruction cases[] = {
        {"1D from a nested list", [] { Dataset(NDArray(lit("[[1, 2]]"))); },
         "Only 1-dimensional arrays or lists allowed", true},
        {"1D error of another length",
         [] {
             // Two symmetric errors against three data values.
             Dataset({1, 2, 3}, {1, 2});
         },
         "Lengths of error data do not match data", false},
        {"1D negative error of another length",
         [] {
             // The third argument is the negative error, four long against three values.
             Dataset({1, 2, 3}, {}, {1, 2, 3, 4});
         },
         "Lengths of error data do not match data", false},
        {"1D single-number error for longer data",
         [] {
             // A single-number positive error is not spread over the data; it counts as length 1
             // against 2.
             Dataset({1, 2}, {}, {}, 0.5);
         },
         "Lengths of error data do not match data", false},
        {"1D error with two dimensions",
         [] {
             Dataset({1, 2}, NDArray::fromRows({{1, 2}}));
         },
         "Only 1-dimensional arrays or lists allowed", true},
        {"1D from texts", [] { Dataset(NDArray(lit("['a', 'b']"))); },
         "Could not convert data to numbers", true},
        {"1D from a ragged list", [] { Dataset(NDArray(lit("[[1, 2], [3]]"))); },
         "Could not convert data to numbers", true},
        {"date from a nested list",
         [] {
             DatasetDateTime(NDArray::fromRows({{1}, {2}}));
         },
         "Only 1-dimensional arrays or lists allowed", true},
        {"2D from one dimension",
         [] {
             Dataset2D({1, 2, 3});
         },
         "Only 2-dimensional arrays or lists allowed", true},
        {"2D from three dimensions", [] { Dataset2D(NDArray(lit("[[[1]]]"))); },
         "Only 2-dimensional arrays or lists allowed", true},
        {"2D edges of another length",
         [] {
             // Three columns need four edges, not three.
             Dataset2D(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}), {}, {}, {0, 1, 3});
         },
         "Lengths of coordinate data do not match data", false},
        {"2D centres of another length",
         [] {
             // The seventh argument holds the y centres: three of them against two rows.
             Dataset2D(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}), {}, {}, {}, {}, {}, {0, 1, 5});
         },
         "Lengths of coordinate data do not match data", false},
        {"N-D from a text", [] { DatasetND::fromValue(Value("abc")); },
         "Data cannot be converted to an N-D array", true},
        {"N-D from a number", [] { DatasetND::fromValue(Value(5)); },
         "Data cannot be converted to an N-D array", true},
        {"N-D from a ragged list", [] { DatasetND::fromValue(lit("[[1, 2], [3]]")); },
         "Data cannot be converted to an N-D array", true},
        {"literal numbers of the wrong dimension",
         [] { valsToDataset(lit("[[1, 2]]"), "numeric", 1); }, "Invalid array", false},
        {"literal texts as numbers", [] { valsToDataset(lit("['a']"), "numeric", 1); },
         "Invalid array", false},
        {"literal text that is no sequence", [] { valsToDataset(Value("abc"), "text", 1); },
         "Invalid array", false},
        {"literal of an unknown kind", [] { valsToDataset(lit("[1]"), "date", 1); },
         "Invalid array", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.make();
            ADD_FAILURE() << "no error";
        } catch (const DatasetException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            // Errors whose value is true are DatasetValueError; the rest are plain
            // DatasetException.
            EXPECT_EQ(dynamic_cast<const DatasetValueError*>(&e) != nullptr, c.valueError);
        }
    }
}

TEST(DatasetConstruction, StoresErrorsWithTheirSigns) {
    // Positive errors are stored as absolute values and negative ones as minus their absolute
    // value: {1, -1, 2} becomes {1, 1, 2} and {-1, 1, -2} becomes {-1, -1, -2}.
    const Dataset ds({1, 2, 3}, {}, {1, -1, 2}, {-1, 1, -2});
    EXPECT_TRUE(sameAs(ds.perr(), {1, 1, 2}));
    EXPECT_TRUE(sameAs(ds.nerr(), {-1, -1, -2}));
    // An empty symmetric-error argument leaves that column null.
    EXPECT_TRUE(ds.serr().isNull());

    const Dataset sym({1, 2}, {-0.5, 0.5});
    EXPECT_TRUE(sameAs(sym.serr(), {0.5, 0.5}));

    // zero negative errors are stored as -0.0, positive ones as 0.0
    const Dataset zeros({1}, {-0.0}, {0.0}, {-0.0});
    EXPECT_FALSE(std::signbit(zeros.serr()[0]));
    EXPECT_TRUE(std::signbit(zeros.nerr()[0]));
    EXPECT_FALSE(std::signbit(zeros.perr()[0]));

    // NaN errors stay NaN and mark the point invalid
    const Dataset withnan({1, 2}, {nan, 1});
    EXPECT_TRUE(std::isnan(withnan.serr()[0]));
    EXPECT_EQ(withnan.invalidDataPoints(), (std::vector<bool>{true, false}));
}

TEST(DatasetConstruction, KeepsGivenColumnsThatNeedNoChange) {
    const Column data{1, 2, 3}, serr{0.1, 0.2, 0.3}, nerr{-1, -1, -1}, bad{-1, 1, 1};
    // The given columns are kept only where they already have the required signs.
    const Dataset ds(data, serr, nerr, bad);
    EXPECT_TRUE(ds.data().sameBuffer(data));
    EXPECT_TRUE(ds.serr().sameBuffer(serr));
    EXPECT_TRUE(ds.nerr().sameBuffer(nerr));
    // a column with the wrong signs is copied, never changed under its owner
    EXPECT_FALSE(ds.perr().sameBuffer(bad));
    EXPECT_TRUE(sameAs(bad, {-1, 1, 1}));
}

TEST(DatasetConstruction, NumbersAndLiteralsBecomeArrays) {
    // A single number becomes a dataset of length 1.
    EXPECT_EQ(Dataset(5).length(), 1u);
    EXPECT_EQ(Dataset(5).data()[0], 5.0);
    // True becomes 1 in a numeric array.
    EXPECT_TRUE(sameAs(Dataset(NDArray(lit("(1, 2.5, True)"))).data(), {1, 2.5, 1}));
    EXPECT_EQ(Dataset().length(), 0u);

    const Dataset2D one(3.0);
    EXPECT_EQ(one.rows(), 1u);
    EXPECT_EQ(one.cols(), 1u);
    // Without coordinates, a 1x1 grid spans one pixel: x from 0 to 1.
    EXPECT_EQ(one.xrange(), std::make_optional(std::make_pair(0.0, 1.0)));

    const auto nd =
        DatasetND::fromValue(lit("[[[1, 2], [3, 4]], [[5, 6], [7, 8]], [[9, 10], [11, 12]]]"));
    EXPECT_EQ(nd->data().shape(), (std::vector<std::size_t>{3, 2, 2}));
    // A 3x2x2 array flattened in row-major order has 6 at index 5.
    EXPECT_EQ(nd->data().data()[5], 6.0);
    EXPECT_EQ(DatasetND(4.0).data().ndim(), 0u);
    // An empty list gives a one-dimensional array of length 0.
    EXPECT_EQ(DatasetND::fromValue(lit("[]"))->data().shape(), (std::vector<std::size_t>{0}));

    // A dimension argument of 2 gives a 2D dataset; 1 gives a 1D one.
    const auto asds = valsToDataset(lit("[[1, 2], [3, 4]]"), "numeric", 2);
    ASSERT_TRUE(std::dynamic_pointer_cast<Dataset2D>(asds));
    const auto astext =
        std::dynamic_pointer_cast<DatasetText>(valsToDataset(lit("['a', 2, 1.5]"), "text", 1));
    ASSERT_TRUE(astext);
    // The text kind turns numbers into their text: 2 becomes "2" and 1.5 becomes "1.5".
    EXPECT_EQ(astext->data(), (QStringList{"a", "2", "1.5"}));
    EXPECT_TRUE(std::dynamic_pointer_cast<Dataset>(valsToDataset(lit("[1, 2]"), "numeric", 1)));
}

TEST(DatasetClasses, DeclareTheirKind) {
    struct Row {
        std::shared_ptr<DatasetBase> ds;
        int dims;
        const char *datatype, *displaytype, *dstype;
        QStringList columns;
        bool editable;
    };
    const QStringList cols1d{"data", "serr", "nerr", "perr"};
    // Dates are numeric data shown as dates. Grids and N-D arrays have no editable columns, and
    // N-D reports -1 dimensions and cannot be edited.
    const Row rows[] = {
        {std::make_shared<Dataset>(), 1, "numeric", "numeric", "1D", cols1d, true},
        {std::make_shared<DatasetDateTime>(), 1, "numeric", "date", "Date", {"data"}, true},
        {std::make_shared<DatasetText>(), 1, "text", "text", "Text", {"data"}, true},
        {std::make_shared<Dataset2D>(), 2, "numeric", "numeric", "2D", {}, true},
        {std::make_shared<DatasetND>(), -1, "numeric", "numeric", "nD", {}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dstype);
        EXPECT_EQ(r.ds->dimensions(), r.dims);
        EXPECT_EQ(r.ds->datatype(), r.datatype);
        EXPECT_EQ(r.ds->displaytype(), r.displaytype);
        EXPECT_EQ(r.ds->dstype(), r.dstype);
        EXPECT_EQ(r.ds->columns(), r.columns);
        EXPECT_EQ(r.ds->editable(), r.editable);
        // Every class gives one description for each column it lists.
        EXPECT_EQ(r.ds->columnDescriptions().size(), r.columns.size());
    }
    EXPECT_EQ(Dataset().columnDescriptions(),
              (QStringList{"Data", "Sym. errors", "Neg. errors", "Pos. errors"}));
}

// ---------------------------------------------------------------- 2D grids

TEST(Dataset2DCoordinates, RegularEdgesAndCentresBecomeRanges) {
    // The cases use x along the three columns.
    const NDArray grid = NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}); // 2 rows, 3 columns
    using R = Dataset2DBase::Range;
    struct Case {
        const char* what;
        Dataset2D ds;
        std::optional<R> xrange;
        std::vector<double> xedge, xcent; // empty: absent
    };
    // Evenly spaced edges or centres collapse to a range: centres 0.5, 1.5, 2.5 are one apart, so
    // the range is 0 to 3. Spacing that is off by 1e-6 still counts as even; off by 1e-4 it does
    // not. A range wins over edges, and edges win over centres. Decreasing edges are kept as
    // edges.
    const Case cases[] = {
        {"regular edges", Dataset2D(grid, {}, {}, {0, 1, 2, 3}), R(0, 3), {}, {}},
        {"unequal edges", Dataset2D(grid, {}, {}, {0, 1, 3, 4}), {}, {0, 1, 3, 4}, {}},
        {"regular centres", Dataset2D(grid, {}, {}, {}, {}, {0.5, 1.5, 2.5}), R(0, 3), {}, {}},
        {"unequal centres", Dataset2D(grid, {}, {}, {}, {}, {0, 1, 3}), {}, {}, {0, 1, 3}},
        {"decreasing edges", Dataset2D(grid, {}, {}, {3, 2, 1, 0}), {}, {3, 2, 1, 0}, {}},
        {"spacing within tolerance",
         Dataset2D(grid, {}, {}, {0, 1, 2.000001, 3.000001}),
         R(0, 3.000001),
         {},
         {}},
        {"spacing beyond tolerance",
         Dataset2D(grid, {}, {}, {0, 1, 2.0001, 3}),
         {},
         {0, 1, 2.0001, 3},
         {}},
        {"a range wins over edges", Dataset2D(grid, R(-1, 1), {}, {0, 1, 3, 4}), R(-1, 1), {}, {}},
        {"edges win over centres",
         Dataset2D(grid, {}, {}, {0, 1, 3, 4}, {}, {0, 1, 3}),
         {},
         {0, 1, 3, 4},
         {}},
        {"pixel count without coordinates", Dataset2D(grid), R(0, 3), {}, {}},
        {"no data", Dataset2D(), R(0, 1), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.ds.xrange(), c.xrange);
        EXPECT_EQ(vec(c.ds.xedge()), c.xedge);
        EXPECT_EQ(vec(c.ds.xcent()), c.xcent);
        // A grid counts as linear exactly when neither edges nor centres are kept.
        EXPECT_EQ(c.ds.isLinearImage(), c.xedge.empty() && c.xcent.empty());
    }
    // y of the grid: two rows
    EXPECT_EQ(Dataset2D(grid).yrange(), std::make_optional(R(0, 2)));
}

TEST(Dataset2DCoordinates, PixelEdgesAndCentres) {
    const NDArray row3 = NDArray::fromRows({{1, 2, 3}});
    using V = std::vector<double>;

    // single centres: (0, 1) for 0, (0, 2c) otherwise
    const NDArray single = NDArray::fromRows({{7}});
    // A single centre at 0 gives edges (0, 1); a centre at 4 gives (0, 8), twice the centre.
    EXPECT_EQ(Dataset2D(single, {}, {}, {}, {}, {0}, {4}).getPixelEdges(),
              std::make_pair(V{0, 1}, V{0, 8}));

    const Dataset2D fromcent(row3, {}, {}, {}, {}, {1, 10, 100});
    // Inner edges are the midpoints 5.5 and 55. The outer ones lie half a neighbour gap beyond the
    // ends: 1 - 4.5 = -3.5 and 100 + 45 = 145.
    EXPECT_EQ(fromcent.getPixelEdges().first, (V{-3.5, 5.5, 55, 145}));
    // scaled before edges are worked out, so they fall midway on a log axis
    const auto logedges = fromcent.getPixelEdges([](double v) { return std::log10(v); }).first;
    ASSERT_EQ(logedges.size(), 4u);
    const V expect{-0.5, 0.5, 1.5, 2.5};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(logedges[i], expect[i], 1e-12);

    const Dataset2D fromedge(row3, {}, std::make_pair(10.0, 20.0), {0, 1, 3, 4});
    // The centres are the edge midpoints 0.5, 2 and 3.5. The single row of y range 10 to 20 has
    // its centre at 15.
    EXPECT_EQ(fromedge.getPixelCentres(), std::make_pair(V{0.5, 2, 3.5}, V{15}));
    // The function doubles the x edges; the empty second argument leaves y at 10 and 20.
    EXPECT_EQ(fromedge.getPixelEdges([](double v) { return 2 * v; }, {}),
              std::make_pair(V{0, 2, 6, 8}, V{10, 20}));
    EXPECT_EQ(Dataset2D(row3).getPixelCentres().first, (V{0.5, 1.5, 2.5}));
    EXPECT_EQ(Dataset2D(row3).getPixelEdges().first, (V{0, 1, 2, 3}));

    // The data ranges run from the first to the last x edge (0 to 4) and across the y range (10 to
    // 20).
    const auto [xr, yr] = fromedge.getDataRanges();
    EXPECT_EQ(xr, std::make_pair(0.0, 4.0));
    EXPECT_EQ(yr, std::make_pair(10.0, 20.0));
}

// ---------------------------------------------------------------- for the user

TEST(DatasetForUser, PreviewsSizesAndDescriptions) {
    struct Case {
        std::shared_ptr<DatasetBase> ds;
        const char *size, *description, *preview;
    };
    // More than six values preview as the first three, "..." and the last three. Values are shown
    // to three significant digits, text datasets show no preview, and the 2D description gives
    // ranges to four significant digits (123456 as 1.235e+05).
    const Case cases[] = {
        {std::make_shared<Dataset>(NDArray{1, 2, 3, 4, 5, 6, 7}), "7", "1D (length 7)",
         "1, 2, 3, ..., 5, 6, 7\nmean: 4, min: 1, max: 7"},
        {std::make_shared<Dataset>(NDArray{1.23456, nan, inf}, NDArray{1, 1, 1}), "3",
         "1D (length 3, symmetric errors)", "1.23, nan, inf\nmean: 1.23, min: 1.23, max: inf"},
        {std::make_shared<Dataset>(NDArray{nan, nan}, NDArray{}, NDArray{1, 1}), "2",
         "1D (length 2, asymmetric errors)", "nan, nan\nmean: nan, min: nan, max: nan"},
        {std::make_shared<Dataset>(NDArray{1}, NDArray{}, NDArray{}, NDArray{1}), "1",
         "1D (length 1, asymmetric errors)", "1\nmean: 1, min: 1, max: 1"},
        {std::make_shared<Dataset>(), "0", "1D (length 0)", ""},
        {std::make_shared<DatasetDateTime>(NDArray{0, 86400}), "2", "Date/time (length 2)",
         "0, 8.64e+04\nmean: 4.32e+04, min: 0, max: 8.64e+04"},
        {std::make_shared<DatasetText>(QStringList{"a", "b"}), "2", "Text (length 2)", ""},
        {std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}), std::nullopt,
                                     std::make_pair(-0.5, 123456.0)),
         "2\u00d73", "2D (2\u00d73), numeric, x=0->3, y=-0.5->1.235e+05",
         "1, 2, 3, 4, 5, 6\nmean: 3.5, min: 1, max: 6"},
        {DatasetND::fromValue(lit("[[[1, 2, 3, 4]], [[5, 6, 7, 8]]]")), "2\u00d71\u00d74",
         "ND (2\u00d71\u00d74), numeric", "1, 2, 3, ..., 6, 7, 8\nmean: 4.5, min: 1, max: 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.ds->userSize(), QString::fromUtf8(c.size));
        EXPECT_EQ(c.ds->description(), QString::fromUtf8(c.description));
        EXPECT_EQ(c.ds->userPreview(), QString::fromUtf8(c.preview));
    }
}

// Only a linked dataset can be unlinked, and a linked one cannot be renamed.
TEST(DatasetForUser, LinkingDecidesUnlinkAndRename) {
    Dataset ds({1, 2});
    EXPECT_FALSE(ds.canUnlink());
    EXPECT_TRUE(ds.renameable());
    ds.linked = someLink();
    EXPECT_TRUE(ds.canUnlink());
    EXPECT_FALSE(ds.renameable());
}

TEST(DatasetForUser, CellValuesFromAndForTheEditor) {
    const Dataset num;
    // Numeric text is parsed, and integers come back as floats.
    EXPECT_EQ(num.uiConvertToDataItem(Value("2.5")), Value(2.5));
    EXPECT_EQ(num.uiConvertToDataItem(Value(3)), Value(3.0));
    EXPECT_TRUE(num.uiConvertToDataItem(Value(3)).isFloat());
    // Text that is not a number, an empty value and a list are all rejected with the same message.
    for (const Value& bad : {Value("abc"), Value(), lit("[1]")}) {
        try {
            num.uiConvertToDataItem(bad);
            ADD_FAILURE() << "accepted " << bad.repr().toStdString();
        } catch (const DatasetValueError& e) {
            EXPECT_EQ(e.message(), "Invalid floating point number");
        }
    }
    EXPECT_EQ(num.uiDataItemToData(Value(4)), Value(4.0));

    const DatasetDateTime date;
    // Dates count seconds from 2009-01-01T00:00:00: noon on January 2 is 1.5 days, or 129600
    // seconds.
    EXPECT_EQ(date.uiConvertToDataItem(Value("2009-01-02T12:00:00")), Value(129600.0));
    EXPECT_EQ(date.uiConvertToDataItem(Value("12.5")), Value(12.5)); // a plain number
    // Unparsable text and non-text values become NaN instead of raising.
    EXPECT_TRUE(std::isnan(date.uiConvertToDataItem(Value("soon")).toDouble()));
    EXPECT_TRUE(std::isnan(date.uiConvertToDataItem(Value(5)).toDouble()));
    // The editor shows a date value as ISO text with microseconds when there is a fraction.
    EXPECT_EQ(date.uiDataItemToData(Value(0.5)), Value("2009-01-01T00:00:00.500000"));

    const DatasetText text;
    EXPECT_EQ(text.uiConvertToDataItem(Value(1.5)), Value("1.5"));
    EXPECT_EQ(text.uiDataItemToData(Value("x")), Value("x"));
}

TEST(DatasetForUser, ValuesAsTextForCopying) {
    // Each row lists data, symmetric, positive, then negative error, separated by tabs.
    EXPECT_EQ(Dataset({1, 2.5}, {0.5, 0.5}, {-1, -2}, {3, 4}).datasetAsText(),
              "1\t0.5\t3\t-1\n2.5\t0.5\t4\t-2\n");
    // The format applies to each value; the separator does not show with a single column.
    EXPECT_EQ(Dataset({1, 2}).datasetAsText("%.2f", ","), "1.00\n2.00\n");
    // Grid rows are written from the last row to the first.
    EXPECT_EQ(Dataset2D(NDArray::fromRows({{1, 2}, {3, 4}})).datasetAsText(), "3\t4\n1\t2\n");
    EXPECT_EQ(DatasetND::fromValue(lit("[[1, 2], [3, 4]]"))->datasetAsText("%g", ","),
              "1,2\n3,4\n");
    EXPECT_EQ(DatasetText({"a", "b c"}).datasetAsText(), "a\nb c\n");
    EXPECT_EQ(DatasetDateTime({0, nan}).datasetAsText(), "2009-01-01T00:00:00\nnan\n");
}

// Each format must hold exactly one conversion. %d and %i truncate toward zero (-2.7 gives -2).
// Non-finite values print as nan or inf in any conversion, in upper case for %G. %s and %r give
// the shortest repr text, and a length modifier such as l is accepted.
TEST(DatasetForUser, UserNumberFormats) {
    struct Case {
        const char* fmt;
        double v;
        const char* out;
    };
    const Case cases[] = {
        {"%g", 12.5, "12.5"}, {"%.3f", -1, "-1.000"},    {"x=%10.2e;", 1500, "x=  1.50e+03;"},
        {"%d", -2.7, "-2"},   {"%i", 2.7, "2"},          {"%%%g", 1.5, "%1.5"},
        {"%g", -nan, "nan"},  {"%e", -inf, "-inf"},      {"%+G", inf, "+INF"},
        {"%s", 3, "3.0"},     {"%r", 0.1, "0.1"},        {"%-5d|", 3, "3    |"},
        {"%d", nan, "nan"},   {"%5.1lf", 2.25, "  2.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatNumberUser(c.fmt, c.v), c.out) << c.fmt;
    // An unknown conversion, two conversions, no conversion, a lone % and %V are all rejected.
    for (const char* bad : {"%q", "%g %g", "plain", "%", "%V"})
        EXPECT_THROW(formatNumberUser(bad, 1), DatasetValueError) << bad;
}

// ---------------------------------------------------------------- plotting access

TEST(DatasetPlotting, RangesSkipInvalidValues) {
    // Point 1 is invalid for its NaN value and point 2 for its infinite positive error.
    const Dataset ds({1, nan, 3, -2}, {}, {-0.5, 0, -1, -1}, {0.25, 0, inf, 1});
    EXPECT_TRUE(ds.hasErrors());
    EXPECT_EQ(ds.invalidDataPoints(), (std::vector<bool>{false, true, true, false}));
    const auto [lo, hi] = ds.getPointRanges();
    // Low ends are data plus negative error wherever that is finite: 1 - 0.5, 3 - 1 and -2 - 1.
    // Point 2 still counts, since only its high end is infinite.
    EXPECT_EQ(lo, (std::vector<double>{0.5, 2, -3}));
    // High ends are 1 + 0.25 and -2 + 1; 3 + inf and the NaN point are left out.
    EXPECT_EQ(hi, (std::vector<double>{1.25, -1}));
    EXPECT_EQ(ds.getRange(), std::make_optional(std::make_pair(-3.0, 1.25)));
    // With no finite value there is no range.
    EXPECT_FALSE(Dataset({nan}).getRange());

    std::array<double, 2> r{0.9, 1.1};
    ds.updateRangeAuto(r, false);
    // The automatic range widens to -3 and takes the infinite high end of point 2.
    EXPECT_EQ(r, (std::array<double, 2>{-3, inf}));
    std::array<double, 2> logr{100, 100};
    ds.updateRangeAuto(logr, true);
    // On a log axis only positive values count, so the low end becomes 0.5.
    EXPECT_EQ(logr, (std::array<double, 2>{0.5, inf}));
    // nothing usable: left as it was
    std::array<double, 2> same{1, 2};
    Dataset({nan, -1}).updateRangeAuto(same, true);
    // No positive finite value is left, so the range is not touched.
    EXPECT_EQ(same, (std::array<double, 2>{1, 2}));
    // without errors, over more values than the scan's lanes
    std::vector<double> many(40);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = 0.5 * double(i) - 3; // -3 ... 16.5
    many[9] = nan;
    const Dataset plain(many);
    std::array<double, 2> pr{1, 2}, plog{1, 2};
    plain.updateRangeAuto(pr, false);
    plain.updateRangeAuto(plog, true);
    EXPECT_EQ(pr, (std::array<double, 2>{-3, 16.5}));
    // Index 6 is 0, so the smallest positive value is index 7: 0.5 * 7 - 3 = 0.5. The NaN at index
    // 9 is skipped.
    EXPECT_EQ(plog, (std::array<double, 2>{0.5, 16.5}));

    std::vector<std::vector<double>> seen;
    Dataset({1, 2}, {0.5, 1}, {-1, -1}, {2, 2}).rangeVisit([&](const Column& c) {
        seen.push_back(vec(c));
    });
    // The columns are visited in this order: data, serr, data + serr, data + nerr, data + perr.
    // For example, data + perr is {1 + 2, 2 + 2} = {3, 4}.
    EXPECT_EQ(seen, (std::vector<std::vector<double>>{{1, 2}, {0.5, 1}, {1.5, 3}, {0, 1}, {3, 4}}));
}

TEST(DatasetPlotting, SubsetsKeepTheKindAndEveryColumn) {
    const Dataset ds({1, 2, 3}, {0.1, 0.2, 0.3}, {}, {1, 2, 3});
    // The indices pick rows in the order given, and each present error column is cut along with
    // the data.
    const auto cut = std::dynamic_pointer_cast<Dataset>(ds.subset({2, 0}));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(sameAs(cut->data(), {3, 1}));
    EXPECT_TRUE(sameAs(cut->serr(), {0.3, 0.1}));
    EXPECT_TRUE(sameAs(cut->perr(), {3, 1}));
    EXPECT_TRUE(cut->nerr().isNull());
    // An index past the end throws std::out_of_range.
    EXPECT_THROW(ds.subset({3}), std::out_of_range);

    // Subsets keep the dynamic type of the dataset they came from.
    EXPECT_TRUE(std::dynamic_pointer_cast<DatasetDateTime>(DatasetDateTime({5, 6}).subset({1})));
    const auto texts =
        std::dynamic_pointer_cast<DatasetText>(DatasetText({"a", "b", "c"}).subset({1, 2}));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->data(), (QStringList{"b", "c"}));
}

TEST(DatasetPlotting, ValidPartsOfParallelDatasets) {
    using DS = std::shared_ptr<DatasetBase>;
    const DS x = std::make_shared<Dataset>(NDArray{1, nan, 3, 4});
    const DS y = std::make_shared<Dataset>(NDArray{1, 2, 3, 4});
    const auto values = [](const DatasetPartItem& item) {
        return vec(std::dynamic_pointer_cast<Dataset1DBase>(std::get<DS>(item))->data());
    };
    using V = std::vector<double>;

    // The NaN at index 1 of x splits the run into two pieces, [0] and [2, 3], and y is cut the
    // same way.
    const auto pieces = generateValidDatasetParts({x, y});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(values(pieces[0][0]), V{1});
    EXPECT_EQ(values(pieces[0][1]), V{1});
    EXPECT_EQ(values(pieces[1][0]), (V{3, 4}));
    EXPECT_EQ(values(pieces[1][1]), (V{3, 4}));

    // Passing false keeps a single piece with the invalid rows dropped.
    const auto whole = generateValidDatasetParts({x, y}, false);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(values(whole[0][0]), (V{1, 3, 4}));
    EXPECT_EQ(values(whole[0][1]), (V{1, 3, 4}));

    // a shorter dataset shortens everything; labels are cut along, absent and
    // empty items stay absent, and an invalid point at the start opens no piece
    const DS shortds = std::make_shared<Dataset>(NDArray{nan, 5, 6});
    const DS empty = std::make_shared<Dataset>();
    // Everything is cut to length 3. Row 0 is invalid in shortds and row 1 in x, so only row 2 is
    // kept: x 3, shortds 6, label "c".
    const auto mixed = generateValidDatasetParts(
        {x, shortds, QStringList{"a", "b", "c", "d"}, std::monostate(), empty});
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(values(mixed[0][0]), V{3});
    EXPECT_EQ(values(mixed[0][1]), V{6});
    EXPECT_EQ(std::get<QStringList>(mixed[0][2]), QStringList{"c"});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mixed[0][3]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mixed[0][4]));

    // nothing invalid: the very items come back once
    const auto all = generateValidDatasetParts({y, std::monostate(), QStringList{"a"}});
    ASSERT_EQ(all.size(), 1u);
    // The same pointer comes back, not a copy.
    EXPECT_EQ(std::get<DS>(all[0][0]), y);
    EXPECT_EQ(std::get<QStringList>(all[0][2]), QStringList{"a"});
}

// ---------------------------------------------------------------- editing

TEST(DatasetEditing, DeleteThenInsertRestoresEveryKind) {
    Document doc;
    struct Case {
        const char* name;
        std::shared_ptr<DatasetBase> ds;
        QStringList present;
    };
    // Each case deletes rows 1 and 2 and then inserts them back. Every edit must raise the
    // document's change counter, and the saved text must come back unchanged.
    const Case cases[] = {
        {"num",
         std::make_shared<Dataset>(NDArray{1, 2, 3, 4, 5}, NDArray{.1, .2, .3, .4, .5},
                                   NDArray{-1, -2, -3, -4, -5}, NDArray{5, 4, 3, 2, 1}),
         {"data", "serr", "nerr", "perr"}},
        {"nerronly",
         std::make_shared<Dataset>(NDArray{1, 2, 3, 4, 5}, NDArray{}, NDArray{-1, -2, -3, -4, -5}),
         {"data", "nerr"}},
        {"date", std::make_shared<DatasetDateTime>(NDArray{0, 10, 20, 30, 40}), {"data"}},
        {"text", std::make_shared<DatasetText>(QStringList{"a", "b", "c", "d", "e"}), {"data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc.setData(c.name, c.ds);
        const QString before = saved(*c.ds, c.name);
        const quint64 cs = doc.changeset();

        const RowData removed = c.ds->deleteRows(1, 2);
        EXPECT_GT(doc.changeset(), cs);
        QStringList keys;
        for (const auto& kv : removed)
            keys << kv.first;
        QStringList present = c.present;
        present.sort();
        EXPECT_EQ(keys, present);
        EXPECT_EQ(c.ds->userSize(), "3");
        EXPECT_NE(saved(*c.ds, c.name), before);

        const quint64 cs2 = doc.changeset();
        c.ds->insertRows(1, 2, removed);
        EXPECT_GT(doc.changeset(), cs2);
        EXPECT_EQ(saved(*c.ds, c.name), before);
    }
    const auto num = std::dynamic_pointer_cast<Dataset>(doc.getData("num"));
    // Deleting 10 rows from row 3 of five rows removes only rows 3 and 4, with values 4 and 5.
    const RowData removed = num->deleteRows(3, 10); // clamped to the end
    EXPECT_TRUE(sameAs(std::get<Column>(removed.at("data")), {4, 5}));
    EXPECT_TRUE(sameAs(num->data(), {1, 2, 3}));
}

TEST(DatasetEditing, InsertedRowsWithoutValuesAreBlank) {
    Dataset ds({1, 2}, {0.5, 0.5});
    // Only two rows are inserted, so 9 is dropped. serr gets zeros and the null perr stays null.
    ds.insertRows(1, 2, {{"data", Column{7, 8, 9}}}); // extra values are ignored
    EXPECT_TRUE(sameAs(ds.data(), {1, 7, 8, 2}));
    EXPECT_TRUE(sameAs(ds.serr(), {0.5, 0, 0, 0.5}));
    EXPECT_TRUE(ds.perr().isNull());

    DatasetText text({"a"});
    // An insert position past the end appends empty strings.
    text.insertRows(5, 2, {});
    EXPECT_EQ(text.data(), (QStringList{"a", "", ""}));
}

TEST(DatasetEditing, ChangeValuesChecksColumnsAndLengths) {
    Document doc;
    auto ds = std::make_shared<Dataset>(NDArray{1, 2, 3});
    doc.setData("x", ds);
    const quint64 cs = doc.changeset();
    ds->changeValues("perr", Column{-1, 1, -1});
    EXPECT_GT(doc.changeset(), cs);
    // The new perr is stored as absolute values, which turns the dataset asymmetric.
    EXPECT_TRUE(sameAs(ds->perr(), {1, 1, 1}));
    EXPECT_EQ(ds->description(), "1D (length 3, asymmetric errors)");
    // An empty column clears perr.
    ds->changeValues("perr", Column());
    EXPECT_TRUE(ds->perr().isNull());
    // No error column is left, so the data length may change from 3 to 2.
    ds->changeValues("data", Column{4, 5});
    EXPECT_TRUE(sameAs(std::get<Column>(ds->columnValues("data")), {4, 5}));

    struct Bad {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    Dataset2D grid(NDArray::fromRows({{1}}));
    DatasetText text({"a"});
    DatasetDateTime date({1});
    // Each class raises its own message for an unknown column. The last two cases first give serr
    // the current length 2, then try to set data of length 1.
    const Bad cases[] = {
        {"unknown 1D column",
         [&] {
             ds->changeValues("xerr", Column{1, 2});
         },
         "thetype does not contain an allowed value"},
        {"unknown text column", [&] { text.changeValues("serr", QStringList{"a"}); },
         "type does not contain an allowed value"},
        {"unknown date column", [&] { date.changeValues("serr", Column{1}); },
         "invalid column serr"},
        {"error of another length",
         [&] {
             ds->changeValues("serr", Column{1, 2, 3});
         },
         "Lengths of error data do not match data"},
        {"data of another length than its errors",
         [&] {
             ds->changeValues("serr", Column{1, 1});
             ds->changeValues("data", Column{1});
         },
         "Lengths of error data do not match data"},
        {"texts for numbers", [&] { ds->changeValues("data", QStringList{"a"}); }, "Invalid array"},
        {"a grid has no columns", [&] { grid.changeValues("data", Column{1}); },
         "This dataset cannot be edited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const DatasetException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(DatasetEditing, CopiesAreUnlinkedAndIndependent) {
    Dataset ds({1, 2}, {0.5, 0.5});
    ds.linked = someLink();
    ds.tags = {"t"};
    // The copy drops the link and the tags and gets its own buffers, but saves the same text as an
    // unlinked dataset.
    const auto copy = std::dynamic_pointer_cast<Dataset>(ds.returnCopy());
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->linked);
    EXPECT_TRUE(copy->tags.isEmpty());
    EXPECT_FALSE(copy->data().sameBuffer(ds.data()));
    EXPECT_EQ(saved(*copy, "x"), saved(Dataset({1, 2}, {0.5, 0.5}), "x"));

    const Dataset2D grid(NDArray::fromRows({{1, 2}}), {}, {}, {0, 1, 5});
    const auto gcopy = std::dynamic_pointer_cast<Dataset2D>(grid.returnCopy());
    ASSERT_TRUE(gcopy);
    EXPECT_EQ(saved(*gcopy, "g"), saved(grid, "g"));
    // A grid copy also owns its own coordinate arrays.
    EXPECT_FALSE(gcopy->xedge().sameBuffer(grid.xedge()));

    for (const auto& ds2 :
         std::vector<std::shared_ptr<DatasetBase>>{std::make_shared<DatasetDateTime>(NDArray{1, 2}),
                                                   std::make_shared<DatasetText>(QStringList{"a"}),
                                                   DatasetND::fromValue(lit("[[1], [2]]"))}) {
        const auto c = ds2->returnCopy();
        // The copy keeps the dynamic type of its source.
        EXPECT_EQ(typeid(*c), typeid(*ds2));
        EXPECT_EQ(saved(*c, "n"), saved(*ds2, "n"));
    }
}

// ---------------------------------------------------------------- saved text

TEST(DatasetSaving, TextOfEachKind) {
    struct Case {
        const char* what;
        std::shared_ptr<DatasetBase> ds;
        const char* name;
        const char* text;
    };
    // Names that are not plain identifiers are wrapped in backticks, and an apostrophe in the name
    // switches the outer quotes to double quotes. Numbers are written with the fewest digits that
    // still read back exactly. Error columns follow the order +-, +, -. Grid rows are written top
    // row first. Regular coordinates become a range: centres 1 and 10 lie 9 apart, which gives
    // -3.5 to 14.5. A shape line appears for 1x2x2 and for a single value, but not for 2x2x2.
    const Case cases[] = {
        {"1D with symmetric errors", std::make_shared<Dataset>(NDArray{1, 2}, NDArray{0.5, 0.25}),
         "x",
         "ImportString('x(numeric),+-','''\n"
         "1 0.5\n"
         "2 0.25\n"
         "''')\n"},
        {"1D with every error and an odd name",
         std::make_shared<Dataset>(NDArray{-1.5}, NDArray{0.1}, NDArray{0.3}, NDArray{0.2}), "a b",
         "ImportString('`a b`(numeric),+-,+,-','''\n"
         "-1.5 0.1 0.2 -0.3\n"
         "''')\n"},
        {"1D without errors, non-finite values",
         std::make_shared<Dataset>(NDArray{nan, inf, -inf, 1e300}), "it's",
         "ImportString(\"`it's`(numeric)\",'''\n"
         "nan\ninf\n-inf\n1e+300\n"
         "''')\n"},
        {"1D values that need every digit, and a negative zero",
         std::make_shared<Dataset>(NDArray{0.1 + 0.2, -0.0, 5e-324, 1.7976931348623157e308,
                                           123456789012345680.0}),
         "p",
         "ImportString('p(numeric)','''\n"
         "0.30000000000000004\n-0\n5e-324\n1.7976931348623157e+308\n123456789012345680\n"
         "''')\n"},
        {"1D named with a backtick, which no descriptor can name",
         std::make_shared<Dataset>(NDArray{1.5, nan}, NDArray{0.5, inf}), "b`q",
         "SetData('b`q', [1.5, float('nan')], symerr=[0.5, float('inf')])\n"},
        {"1D with an empty name", std::make_shared<Dataset>(NDArray{1}), "",
         "ImportString('``(numeric)','''\n1\n''')\n"},
        {"dates", std::make_shared<DatasetDateTime>(NDArray{0, 0.5, -1.5, nan, 129600}), "d",
         "ImportString('d(date)','''\n"
         "2009-01-01T00:00:00\n"
         "2009-01-01T00:00:00.500000\n"
         "2008-12-31T23:59:58.500000\n"
         "nan\n"
         "2009-01-02T12:00:00\n"
         "''')\n"},
        {"text", std::make_shared<DatasetText>(QStringList{"a", "it's", "\u00e9\n"}), "t",
         "SetDataText('t', [\n"
         "    'a',\n"
         "    \"it's\",\n"
         "    '\u00e9\\n',\n"
         "])\n"},
        {"empty text", std::make_shared<DatasetText>(), "t", "SetDataText('t', [\n])\n"},
        {"2D with a range and edges",
         std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}), std::nullopt,
                                     std::nullopt, NDArray{0, 1, 2, 3}, NDArray{0, 1, 3}),
         "img",
         "ImportString2D('img', '''\n"
         "xrange 0 3\n"
         "yedge 0 1 3\n"
         "4 5 6\n"
         "1 2 3\n"
         "''')\n"},
        {"2D with centres",
         std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2}}), std::nullopt,
                                     std::make_pair(-1.0, 1.0), NDArray{}, NDArray{},
                                     NDArray{1, 10}),
         "c",
         "ImportString2D('c', '''\n"
         "xrange -3.5 14.5\n"
         "yrange -1 1\n"
         "1 2\n"
         "''')\n"},
        {"2D with unequal centres",
         std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2, 3}}), std::nullopt, std::nullopt,
                                     NDArray{}, NDArray{}, NDArray{1, 2, 10}),
         "c",
         "ImportString2D('c', '''\n"
         "xcent 1 2 10\n"
         "yrange 0 1\n"
         "1 2 3\n"
         "''')\n"},
        {"N-D with a leading 1", DatasetND::fromValue(lit("[[[1, 2], [3, 4]]]")), "n",
         "ImportStringND('n', '''\n"
         "shape 1 2 2\n"
         "1 2\n"
         "3 4\n"
         "\n"
         "''')\n"},
        {"N-D blocks", DatasetND::fromValue(lit("[[[1, 2], [3, 4]], [[5, 6], [7, 8]]]")), "n",
         "ImportStringND('n', '''\n"
         "1 2\n"
         "3 4\n"
         "\n"
         "5 6\n"
         "7 8\n"
         "\n"
         "''')\n"},
        {"N-D of one dimension", DatasetND::fromValue(lit("[1, 2]")), "n",
         "ImportStringND('n', '''\n"
         "1 2''')\n"},
        {"N-D of one value", std::make_shared<DatasetND>(2.5), "n",
         "ImportStringND('n', '''\n"
         "shape\n"
         "2.5\n"
         "''')\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Names and texts are given as UTF-8 so that é compares correctly.
        EXPECT_EQ(saved(*c.ds, QString::fromUtf8(c.name)), QString::fromUtf8(c.text));
    }
}

TEST(DatasetSaving, LinkedDatasetsWriteNoValues) {
    Dataset ds({1});
    ds.linked = someLink();
    EXPECT_EQ(saved(ds, "x"), "");
    ds.linked.reset(); // unlinked from its file: the values are written again
    EXPECT_EQ(saved(ds, "x"), "ImportString('x(numeric)','''\n1\n''')\n");
}

TEST(DatasetSaving, TagLinesAreSorted) {
    Document doc;
    auto b = std::make_shared<Dataset>(NDArray{1});
    auto a = std::make_shared<DatasetText>(QStringList{"x"});
    auto c = std::make_shared<Dataset2D>(NDArray::fromRows({{1}}));
    b->tags = {"zeta", "alpha"};
    a->tags = {"zeta"};
    doc.setData("b", b);
    doc.setData("a", a);
    doc.setData("c", c);
    // The document's tags come back sorted with no duplicates.
    EXPECT_EQ(doc.datasetTags(), (QStringList{"alpha", "zeta"}));

    QString out;
    QTextStream s(&out);
    saveDatasetTagsToText(s, doc.data());
    s.flush();
    // There is one line per tag, listing its datasets by name; c has no tags and appears nowhere.
    EXPECT_EQ(out, "TagDatasets('alpha', ['b'])\nTagDatasets('zeta', ['a', 'b'])\n");
}

TEST(DatasetSaving, NamesInDescriptorsAndHDF5) {
    EXPECT_EQ(datasetNameToDescriptorName("x_1"), "x_1");
    // A hyphen or a non-ASCII letter makes the name need backticks.
    EXPECT_EQ(datasetNameToDescriptorName("x-1"), "`x-1`");
    EXPECT_EQ(datasetNameToDescriptorName("\u00e9"), "`\u00e9`");
    // "/" becomes "`SL", "`" becomes "`BT", and é is written as UTF-8.
    EXPECT_EQ(escapeDatasetNameForHDF5("a/`b\u00e9"), QByteArray("a`SL`BTb\xc3\xa9"));
    // The round trip holds even for names that already contain escape text such as "`SL".
    for (const QString& name : {QString("a/`b"), QString("`SL"), QString("``/"), QString("plain")})
        EXPECT_EQ(unescapeDatasetNameFromHDF5(escapeDatasetNameForHDF5(name)), name);
}

TEST(DatasetDates, IsoTextOfDateValues) {
    struct Case {
        double v;
        const char* text;
    };
    // Zero is 2009-01-01T00:00:00, and microseconds appear only when there is a fraction of a
    // second. -365 days lands on 2008-01-02 because 2008 has 366 days. Both huge values print the
    // same fixed text.
    const Case cases[] = {
        {0, "2009-01-01T00:00:00"},
        {0.5, "2009-01-01T00:00:00.500000"},
        {-1.5, "2008-12-31T23:59:58.500000"},
        {86399.999999, "2009-01-01T23:59:59.999999"},
        {-86400 * 365.0, "2008-01-02T00:00:00"},
        {nan, "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
        {1e14, "8000-01-01T00:00:00"},
        {-64e9, "8000-01-01T00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dateFloatToString(c.v), c.text) << c.v;
}

TEST(DatasetDates, DateValuesOfText) {
    struct Case {
        const char* text;
        double v;
    };
    // A time alone counts from the zero day, and month/day/year is read with the time on either
    // side. 1893369600 seconds is 21914 days, which lands on 2068-12-31, so "68" reads as 2068.
    // Bad dates, empty text and a doubled T all give NaN.
    const Case cases[] = {
        {"2009-01-01", 0},
        {"2009-01-02T12:00:00", 129600},
        {"12:00:00", 43200},
        {"2009-01-01 00:00:01.25", 1.25},
        {"2009-1-2", 86400},
        {"01/02/09 12:00:00", 129600},
        {"12:00:00 01/02/09", 129600},
        {"01/01/09", 0},
        {"01/02/09  12:00:00", 129600},
        {"12/31/68", 1893369600},
        {"2010-13-01", nan},
        {"", nan},
        {"tomorrow", nan},
        {"2009-01-01TT00:00:00", nan},
    };
    for (const auto& c : cases) {
        const double v = dateStringToDate(c.text);
        // EXPECT_DOUBLE_EQ never treats NaN as equal, so NaN expectations are checked with isnan.
        if (std::isnan(c.v))
            EXPECT_TRUE(std::isnan(v)) << c.text;
        else
            EXPECT_DOUBLE_EQ(v, c.v) << c.text;
    }
}

} // namespace
