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

// Dataset errors are refused values to a script.
template <class F> auto dataGuarded(F&& f) -> decltype(f()) {
    try {
        return guarded(std::forward<F>(f));
    } catch (const DatasetException& e) {
        throw py::value_error(e.what());
    }
}

NDArray toArray(const py::object& obj) {
    if (obj.is_none())
        return NDArray();
    return datasetnumpy::arrayFromNumpy(obj.ptr(), true);
}

std::optional<std::pair<double, double>> toRange(const py::object& obj) {
    if (obj.is_none())
        return std::nullopt;
    auto t = obj.cast<std::vector<double>>();
    if (t.size() != 2)
        throw py::value_error("A range needs two values");
    return std::make_pair(t[0], t[1]);
}

py::object copyOf(const Column& c) {
    if (!c)
        return py::none();
    return py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(c, false))
        .attr("copy")();
}

py::object copyOf(const NDArray& a) {
    if (!a)
        return py::none();
    return py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(a, false))
        .attr("copy")();
}

py::object rangeToPy(const std::optional<std::pair<double, double>>& r) {
    if (!r)
        return py::none();
    return py::make_tuple(r->first, r->second);
}

// Date values count seconds from the start of 2009.
py::object dateEpoch() {
    return py::module_::import("datetime").attr("datetime")(2009, 1, 1);
}

} // namespace

void registerDataCommands(CommandNamespace& ns, const InterfaceRef& ref) {
#define IFACE auto ci = ref.lock()
    ns.add("SetData", py::cpp_function(
                          [ref](const QString& name, const py::object& val,
                                const py::object& symerr, const py::object& negerr,
                                const py::object& poserr) {
                              IFACE;
                              dataGuarded([&] {
                                  ci->SetData(name, toArray(val), toArray(symerr),
                                              toArray(negerr), toArray(poserr));
                              });
                          },
                          py::name("SetData"), py::arg("name"), py::arg("val"),
                          py::arg("symerr") = py::none(), py::arg("negerr") = py::none(),
                          py::arg("poserr") = py::none()));
    ns.add("SetDataText", py::cpp_function(
                              [ref](const QString& name, const QStringList& val) {
                                  IFACE;
                                  dataGuarded([&] { ci->SetDataText(name, val); });
                              },
                              py::name("SetDataText"), py::arg("name"), py::arg("val")));
    ns.add("SetDataDateTime",
           py::cpp_function(
               [ref](const QString& name, const py::iterable& vals) {
                   IFACE;
                   const py::object epoch = dateEpoch();
                   std::vector<double> dates;
                   for (const auto& v : vals)
                       dates.push_back(
                           (py::reinterpret_borrow<py::object>(v) - epoch)
                               .attr("total_seconds")()
                               .cast<double>());
                   dataGuarded([&] { ci->SetDataDateTime(name, dates); });
               },
               py::name("SetDataDateTime"), py::arg("name"), py::arg("vals")));
    ns.add("SetDataND", py::cpp_function(
                            [ref](const QString& name, const py::object& val) {
                                IFACE;
                                dataGuarded([&] { ci->SetDataND(name, toArray(val)); });
                            },
                            py::name("SetDataND"), py::arg("name"), py::arg("val")));
    ns.add("SetData2D",
           py::cpp_function(
               [ref](const QString& name, const py::object& data, const py::object& xrange,
                     const py::object& yrange, const py::object& xedge, const py::object& yedge,
                     const py::object& xcent, const py::object& ycent) {
                   IFACE;
                   dataGuarded([&] {
                       ci->SetData2D(name, toArray(data), toRange(xrange), toRange(yrange),
                                     toArray(xedge), toArray(yedge), toArray(xcent),
                                     toArray(ycent));
                   });
               },
               py::name("SetData2D"), py::arg("name"), py::arg("data"),
               py::arg("xrange") = py::none(), py::arg("yrange") = py::none(),
               py::arg("xedge") = py::none(), py::arg("yedge") = py::none(),
               py::arg("xcent") = py::none(), py::arg("ycent") = py::none()));
    ns.add("GetData",
           py::cpp_function(
               [ref](const QString& name) -> py::object {
                   IFACE;
                   auto ds = dataGuarded([&] { return ci->document->getData(name); });
                   if (auto* t = dynamic_cast<DatasetText*>(ds.get()))
                       return pyconvert::toPyList(std::get<QStringList>(t->columnValues("data")));
                   if (auto* d = dynamic_cast<DatasetDateTimeBase*>(ds.get())) {
                       const py::object epoch = dateEpoch();
                       const py::object delta = py::module_::import("datetime").attr("timedelta");
                       py::list out;
                       for (double v : d->data())
                           out.append(std::isfinite(v)
                                          ? epoch + delta(py::arg("seconds") = v)
                                          : py::object(py::none()));
                       return std::move(out);
                   }
                   if (auto* d2 = dynamic_cast<Dataset2DBase*>(ds.get()))
                       return py::make_tuple(copyOf(d2->data()), rangeToPy(d2->xrange()),
                                             rangeToPy(d2->yrange()));
                   if (auto* nd = dynamic_cast<DatasetNDBase*>(ds.get()))
                       return copyOf(nd->data());
                   if (auto* d1 = dynamic_cast<Dataset1DBase*>(ds.get()))
                       return py::make_tuple(copyOf(d1->data()), copyOf(d1->serr()),
                                             copyOf(d1->nerr()), copyOf(d1->perr()));
                   throw py::value_error("Dataset has no values to get");
               },
               py::name("GetData"), py::arg("name")));
    ns.add("GetColormap",
           py::cpp_function(
               [ref](const QString& name, bool invert, int nvals) -> py::object {
                   IFACE;
                   const auto rows = dataGuarded([&] { return ci->GetColormap(name, invert, nvals); });
                   py::array_t<int> out({py::ssize_t(rows.size()), py::ssize_t(4)});
                   auto w = out.mutable_unchecked<2>();
                   for (std::size_t i = 0; i < rows.size(); ++i)
                       for (int c = 0; c < 4; ++c)
                           w(py::ssize_t(i), c) = rows[i][std::size_t(c)];
                   return std::move(out);
               },
               py::name("GetColormap"), py::arg("name"), py::arg("invert") = false,
               py::arg("nvals") = 256));
    // Datasets defined by relations: expressions, ranges and functions.
    using CI = CommandInterface;
    auto text = [](const py::object& o) {
        return o.is_none() ? QString() : pyconvert::fromPy(o).str();
    };
    ns.add("SetDataExpression",
           py::cpp_function(
               [ref, text](const QString& name, const QString& val, const py::object& symerr,
                           const py::object& negerr, const py::object& poserr, bool linked,
                           std::optional<CI::ParametricRange> parametric) {
                   IFACE;
                   dataGuarded([&] {
                       ci->SetDataExpression(name, val, text(symerr), text(negerr),
                                             text(poserr), linked, parametric);
                   });
               },
               py::name("SetDataExpression"), py::arg("name"), py::arg("val"),
               py::arg("symerr") = py::none(), py::arg("negerr") = py::none(),
               py::arg("poserr") = py::none(), py::arg("linked") = false,
               py::arg("parametric") = py::none()));
    ns.add("SetDataRange",
           py::cpp_function(
               [ref](const QString& name, int numsteps, CI::RangePair val,
                     std::optional<CI::RangePair> symerr, std::optional<CI::RangePair> negerr,
                     std::optional<CI::RangePair> poserr, bool linked) {
                   IFACE;
                   dataGuarded([&] {
                       ci->SetDataRange(name, numsteps, val, symerr, negerr, poserr, linked);
                   });
               },
               py::name("SetDataRange"), py::arg("name"), py::arg("numsteps"), py::arg("val"),
               py::arg("symerr") = py::none(), py::arg("negerr") = py::none(),
               py::arg("poserr") = py::none(), py::arg("linked") = false));
    ns.add("SetData2DExpression",
           py::cpp_function(
               [ref](const QString& name, const QString& expr, bool linked) {
                   IFACE;
                   dataGuarded([&] { ci->SetData2DExpression(name, expr, linked); });
               },
               py::name("SetData2DExpression"), py::arg("name"), py::arg("expr"),
               py::arg("linked") = false));
    ns.add("SetData2DExpressionXYZ",
           py::cpp_function(
               [ref](const QString& name, const QString& xexpr, const QString& yexpr,
                     const QString& zexpr, bool linked) {
                   IFACE;
                   dataGuarded(
                       [&] { ci->SetData2DExpressionXYZ(name, xexpr, yexpr, zexpr, linked); });
               },
               py::name("SetData2DExpressionXYZ"), py::arg("name"), py::arg("xexpr"),
               py::arg("yexpr"), py::arg("zexpr"), py::arg("linked") = false));
    ns.add("SetData2DXYFunc",
           py::cpp_function(
               [ref](const QString& name, CI::StepTriple xstep, CI::StepTriple ystep,
                     const QString& expr, bool linked) {
                   IFACE;
                   dataGuarded([&] { ci->SetData2DXYFunc(name, xstep, ystep, expr, linked); });
               },
               py::name("SetData2DXYFunc"), py::arg("name"), py::arg("xstep"), py::arg("ystep"),
               py::arg("expr"), py::arg("linked") = false));
#undef IFACE
}

} // namespace scripting
