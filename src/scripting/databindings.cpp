// The dataset commands of the vocabulary: arrays arrive as numpy arrays (or
// anything numpy can read) and leave as copies, so a script never changes a
// dataset behind the document's back.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "scripting/commandbindings_p.h"
#include "python/datasetnumpy.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>

namespace scripting {

namespace {

using CI = CommandInterface;

// Dataset errors are refused values to a script.
struct DataGuarded {
    // Calls f through guarded and catches any DatasetException that still escapes, so the script
    // receives a Python ValueError with the same text and can catch it like any other refused
    // argument.
    template <class F> static auto run(F&& f) -> decltype(f()) {
        try {
            return guarded(std::forward<F>(f));
        } catch (const DatasetException& e) {
            throw py::value_error(e.what());
        }
    }
};

// None stands for an argument left out, such as a missing error column, and becomes an empty
// NDArray that the interface treats as absent; every other object goes to arrayFromNumpy.
NDArray toArray(const py::object& obj) {
    if (obj.is_none())
        return NDArray();
    return datasetnumpy::arrayFromNumpy(obj.ptr(), true);
}

// These phrases are handed to numbersArg as the expected form, so a refused argument is described
// to the script in words rather than as a bare count of numbers.
constexpr const char* rangeForm = "a pair of numbers (minimum, maximum)";
constexpr const char* startStopForm = "a pair of numbers (start, stop)";
constexpr const char* stepsForm = "three numbers (minimum, maximum, step)";
constexpr const char* parametricForm = "three numbers (minimum, maximum, count)";

// None means no range was given. Otherwise exactly two numbers are needed, the first taken as the
// minimum: (0, 10) becomes the pair 0, 10.
std::optional<std::pair<double, double>> toRange(const py::object& obj, const char* name) {
    if (obj.is_none())
        return std::nullopt;
    const auto t = numbersArg(obj, 2, name, rangeForm);
    return std::make_pair(t[0], t[1]);
}

// Unlike toRange there is no None case here, so a required val is checked by numbersArg alone.
CI::RangePair toStartStop(const py::object& obj, const char* name) {
    const auto t = numbersArg(obj, 2, name, startStopForm);
    return {t[0], t[1]};
}

// Used for the error columns of SetDataRange, where None means that column is not made at all.
std::optional<CI::RangePair> toOptionalStartStop(const py::object& obj, const char* name) {
    if (obj.is_none())
        return std::nullopt;
    return toStartStop(obj, name);
}

// The xstep and ystep of SetData2DXYFunc: (0, 1, 0.1) gives minimum 0, maximum 1 and step 0.1.
CI::StepTriple toSteps(const py::object& obj, const char* name) {
    const auto t = numbersArg(obj, 3, name, stepsForm);
    return {t[0], t[1], t[2]};
}

// The third number is the count and goes through intArgument under the name "parametric count", so
// (0, 1, 50) gives minimum 0, maximum 1 and 50 points.
std::optional<CI::ParametricRange> toParametric(const py::object& obj) {
    if (obj.is_none())
        return std::nullopt;
    const auto t = numbersArg(obj, 3, "parametric", parametricForm);
    return CI::ParametricRange{t[0], t[1],
                               CI::intArgument(Value(t[2]), QStringLiteral("parametric count"))};
}

// An error expression: None for none, anything else by its text.
QString expressionText(const py::object& o) {
    // Other objects are converted to a Value and then written out with str(), so a script may pass
    // a number such as 0.1 where an expression is expected.
    return o.is_none() ? QString() : pyconvert::fromPy(o).str();
}

// A null column gives None. columnToNumpy returns a new reference that reinterpret_steal adopts,
// and the .copy() call makes the array handed out a separate numpy array, so writes to it stay
// away from the dataset.
py::object copyOf(const Column& c) {
    if (!c)
        return py::none();
    return py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(c, false))
        .attr("copy")();
}

// Same as the column overload, for the n-dimensional data of ND and 2D datasets.
py::object copyOf(const NDArray& a) {
    if (!a)
        return py::none();
    return py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(a, false))
        .attr("copy")();
}

// An absent range becomes None; a present one becomes the tuple (minimum, maximum).
py::object rangeToPy(const std::optional<std::pair<double, double>>& r) {
    if (!r)
        return py::none();
    return py::make_tuple(r->first, r->second);
}

// Date values count seconds from the start of 2009.
py::object dateEpoch() {
    return py::module_::import("datetime").attr("datetime")(2009, 1, 1);
}

// Each value minus the epoch is a timedelta, and its total_seconds is stored: datetime(2009, 1, 2)
// becomes 86400.0. A value that cannot be subtracted from a datetime raises the Python error of
// that subtraction.
std::vector<double> datesToNumbers(const py::iterable& vals) {
    const py::object epoch = dateEpoch();
    std::vector<double> dates;
    for (const auto& v : vals)
        dates.push_back((py::reinterpret_borrow<py::object>(v) - epoch)
                            .attr("total_seconds")()
                            .cast<double>());
    return dates;
}

// This is the inverse of datesToNumbers. A finite count becomes epoch plus that many seconds (3600
// gives one in the morning of 2009-01-01), and a NaN or infinite value becomes None, so blank
// entries survive as blanks.
py::list datesToPy(const Column& vals) {
    const py::object epoch = dateEpoch();
    const py::object delta = py::module_::import("datetime").attr("timedelta");
    py::list out;
    for (double v : vals)
        out.append(std::isfinite(v) ? epoch + delta(py::arg("seconds") = v)
                                    : py::object(py::none()));
    return out;
}

// What GetData hands out for each kind of dataset: copies, never views.
py::object datasetValues(const DatasetBase& ds) {
    // The casts go from the special kinds down to the general 1D case, and the first that matches
    // decides the shape handed back. Text is a list of strings, dates are a list of datetimes, 2D
    // is (data, xrange, yrange), ND is a bare array, and 1D is (data, serr, nerr, perr).
    if (auto* t = dynamic_cast<const DatasetText*>(&ds))
        return pyconvert::toPyList(std::get<QStringList>(t->columnValues("data")));
    if (auto* d = dynamic_cast<const DatasetDateTimeBase*>(&ds))
        return datesToPy(d->data());
    if (auto* d2 = dynamic_cast<const Dataset2DBase*>(&ds))
        return py::make_tuple(copyOf(d2->data()), rangeToPy(d2->xrange()),
                              rangeToPy(d2->yrange()));
    if (auto* nd = dynamic_cast<const DatasetNDBase*>(&ds))
        return copyOf(nd->data());
    if (auto* d1 = dynamic_cast<const Dataset1DBase*>(&ds))
        return py::make_tuple(copyOf(d1->data()), copyOf(d1->serr()), copyOf(d1->nerr()),
                              copyOf(d1->perr()));
    throw py::value_error("Dataset has no values to get");
}

// Builds an N×4 integer array with one row per colour: 256 rows give shape (256, 4).
// mutable_unchecked skips the bounds checks, which is sound because both loops stay within
// rows.size() and 4.
py::object colormapArray(const std::vector<std::array<int, 4>>& rows) {
    py::array_t<int> out({py::ssize_t(rows.size()), py::ssize_t(4)});
    auto w = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int c = 0; c < 4; ++c)
            w(py::ssize_t(i), c) = rows[i][std::size_t(c)];
    return std::move(out);
}

// Datasets from values given by the script.
void bindValueCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    // Any error column the script leaves out arrives as None and goes through toArray as an empty
    // array.
    CommandTable<DataGuarded>(ns, ref)
        .add(
            "SetData",
            [](CI& ci, const QString& name, const py::object& val, const py::object& symerr,
               const py::object& negerr, const py::object& poserr) {
                ci.SetData(name, toArray(val), toArray(symerr), toArray(negerr), toArray(poserr));
            },
            py::arg("name"), py::arg("val"), py::arg("symerr") = py::none(),
            py::arg("negerr") = py::none(), py::arg("poserr") = py::none())
        .add("SetDataText", &CI::SetDataText, py::arg("name"), py::arg("val"))
        .add(
            "SetDataDateTime",
            [](CI& ci, const QString& name, const py::iterable& vals) {
                // The datetimes become seconds from the epoch before the interface sees them, so
                // the interface deals only in numbers.
                ci.SetDataDateTime(name, datesToNumbers(vals));
            },
            py::arg("name"), py::arg("vals"))
        .add(
            "SetDataND",
            [](CI& ci, const QString& name, const py::object& val) {
                ci.SetDataND(name, toArray(val));
            },
            py::arg("name"), py::arg("val"))
        .add(
            "SetData2D",
            [](CI& ci, const QString& name, const py::object& data, const py::object& xrange,
               const py::object& yrange, const py::object& xedge, const py::object& yedge,
               const py::object& xcent, const py::object& ycent) {
                // The ranges are optional pairs. The edges and centres are optional arrays, each
                // passed as an empty array when not given.
                ci.SetData2D(name, toArray(data), toRange(xrange, "xrange"),
                             toRange(yrange, "yrange"), toArray(xedge), toArray(yedge),
                             toArray(xcent), toArray(ycent));
            },
            py::arg("name"), py::arg("data"), py::arg("xrange") = py::none(),
            py::arg("yrange") = py::none(), py::arg("xedge") = py::none(),
            py::arg("yedge") = py::none(), py::arg("xcent") = py::none(),
            py::arg("ycent") = py::none());
}

// Values out: datasets and colour maps.
void bindValueQueries(CommandNamespace& ns, const InterfaceRef& ref) {
    CommandTable<DataGuarded>(ns, ref)
        .add(
            "GetData",
            [](CI& ci, const QString& name) {
                // A name that matches no dataset raises the same message as a dataset whose kind
                // datasetValues does not handle.
                const auto ds = ci.document->getData(name);
                if (!ds)
                    throw py::value_error("Dataset has no values to get");
                return datasetValues(*ds);
            },
            py::arg("name"))
        .add(
            "GetColormap",
            [](CI& ci, const QString& name, bool invert, const py::object& nvals) {
                // nvals is checked as an integer by intArg, whether it is the default 256 or a
                // value the script gave. The colours come back as an N×4 array.
                return colormapArray(ci.GetColormap(name, invert, intArg(nvals, "nvals")));
            },
            py::arg("name"), py::arg("invert") = false, py::arg("nvals") = 256);
}

// (number of bins, minimum, maximum, logarithmic), each bound a number or
// "Auto".
std::optional<CI::HistoBinParams> toBinParams(const py::object& obj) {
    // None means no bin parameters. Otherwise, for example, (10, 'Auto', 5.0, False) gives 10
    // bins, an automatic minimum, a maximum of 5 and a linear scale.
    if (obj.is_none())
        return std::nullopt;
    const auto refuse = [] {
        return py::value_error("binparams must be (number of bins, minimum or 'Auto', "
                               "maximum or 'Auto', logarithmic)");
    };
    // A string is itself a Python sequence, so without this test a four-letter string would pass
    // the size check.
    if (!py::isinstance<py::sequence>(obj) || py::isinstance<py::str>(obj))
        throw refuse();
    const auto seq = py::reinterpret_borrow<py::sequence>(obj);
    if (seq.size() != 4)
        throw refuse();
    // Only the exact text 'Auto' means an automatic bound, and any other string is refused. A
    // number is checked by putting it in a one-item tuple and passing that to numbersArg.
    const auto bound = [&](py::handle h) -> std::optional<double> {
        if (py::isinstance<py::str>(h)) {
            if (h.cast<std::string>() == "Auto")
                return std::nullopt;
            throw refuse();
        }
        return numbersArg(py::make_tuple(h), 1, "binparams", "a number or 'Auto'")[0];
    };
    // The last item goes through py::bool_, so Python truth decides it: 0, None and empty
    // containers all count as false.
    return CI::HistoBinParams{intArg(seq[0], "binparams"), bound(seq[1]), bound(seq[2]),
                              py::bool_(seq[3]).cast<bool>()};
}

// binmanual: None means no manual bins. Any other sequence except a string is passed to numbersArg
// with its own length as the count, so every item must be a number and any length is accepted.
std::optional<std::vector<double>> toNumberList(const py::object& obj, const char* name) {
    if (obj.is_none())
        return std::nullopt;
    if (!py::isinstance<py::sequence>(obj) || py::isinstance<py::str>(obj))
        throw py::value_error(std::string(name) + " must be a list of numbers");
    const auto seq = py::reinterpret_borrow<py::sequence>(obj);
    return numbersArg(seq, seq.size(), name, "a list of numbers");
}

// Datasets derived from others: filtered and histogram datasets.
void bindDerivedCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    CommandTable<DataGuarded>(ns, ref)
        .add("FilterDatasets", &CI::FilterDatasets, py::arg("filterexpr"),
             py::arg("dataset_list"), py::arg("prefix") = QString(),
             py::arg("suffix") = QString(), py::arg("invert") = false,
             py::arg("replaceblanks") = false)
        .add(
            "CreateHistogram",
            [](CI& ci, const QString& inexpr, const QString& outbinsds, const QString& outvalsds,
               const py::object& binparams, const py::object& binmanual, const QString& method,
               const QString& cumulative, bool errors) {
                // binparams and binmanual are converted here, so a malformed one is refused before
                // the histogram command runs.
                ci.CreateHistogram(inexpr, outbinsds, outvalsds, toBinParams(binparams),
                                   toNumberList(binmanual, "binmanual"), method, cumulative,
                                   errors);
            },
            py::arg("inexpr"), py::arg("outbinsds"), py::arg("outvalsds"),
            py::arg("binparams") = py::none(), py::arg("binmanual") = py::none(),
            py::arg("method") = QStringLiteral("counts"),
            py::arg("cumulative") = QStringLiteral("none"), py::arg("errors") = false);
}

// Datasets defined by relations: expressions, ranges and functions.
void bindRelationCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    CommandTable<DataGuarded>(ns, ref)
        .add(
            "SetDataExpression",
            [](CI& ci, const QString& name, const QString& val, const py::object& symerr,
               const py::object& negerr, const py::object& poserr, bool linked,
               const py::object& parametric) {
                // Each error expression is either absent (None becomes a null string) or text.
                // parametric is either absent or a (minimum, maximum, count) triple.
                ci.SetDataExpression(name, val, expressionText(symerr), expressionText(negerr),
                                     expressionText(poserr), linked, toParametric(parametric));
            },
            py::arg("name"), py::arg("val"), py::arg("symerr") = py::none(),
            py::arg("negerr") = py::none(), py::arg("poserr") = py::none(),
            py::arg("linked") = false, py::arg("parametric") = py::none())
        .add(
            "SetDataRange",
            [](CI& ci, const QString& name, const py::object& numsteps, const py::object& val,
               const py::object& symerr, const py::object& negerr, const py::object& poserr,
               bool linked) {
                // numsteps must be an integer and val a required (start, stop) pair. Each error is
                // an optional pair, with None leaving that column out.
                ci.SetDataRange(name, intArg(numsteps, "numsteps"), toStartStop(val, "val"),
                                toOptionalStartStop(symerr, "symerr"),
                                toOptionalStartStop(negerr, "negerr"),
                                toOptionalStartStop(poserr, "poserr"), linked);
            },
            py::arg("name"), py::arg("numsteps"), py::arg("val"), py::arg("symerr") = py::none(),
            py::arg("negerr") = py::none(), py::arg("poserr") = py::none(),
            py::arg("linked") = false)
        .add("SetData2DExpression", &CI::SetData2DExpression, py::arg("name"), py::arg("expr"),
             py::arg("linked") = false)
        .add("SetData2DExpressionXYZ", &CI::SetData2DExpressionXYZ, py::arg("name"),
             py::arg("xexpr"), py::arg("yexpr"), py::arg("zexpr"), py::arg("linked") = false)
        .add(
            "SetData2DXYFunc",
            [](CI& ci, const QString& name, const py::object& xstep, const py::object& ystep,
               const QString& expr, bool linked) {
                // The x and y grids are each given as a (minimum, maximum, step) triple before
                // expr is evaluated over them.
                ci.SetData2DXYFunc(name, toSteps(xstep, "xstep"), toSteps(ystep, "ystep"), expr,
                                   linked);
            },
            py::arg("name"), py::arg("xstep"), py::arg("ystep"), py::arg("expr"),
            py::arg("linked") = false);
}

} // namespace

// Adds the four groups of dataset commands to ns, all bound to the same interface reference and
// all going through DataGuarded.
void registerDataCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    bindValueCommands(ns, ref);
    bindValueQueries(ns, ref);
    bindRelationCommands(ns, ref);
    bindDerivedCommands(ns, ref);
}

} // namespace scripting
