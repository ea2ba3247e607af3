// Expression helpers that need nothing of a document: the conversion of
// results to arrays, error texts, the text helpers of the namespace. The
// program links them through its document layer; the sealed helper links
// this file on its own (with the few lower-layer files it needs and Qt Core
// only), so that the confined process maps no graphics, network or file
// format libraries.
#include "document/datasetexpression_p.h"
#include "document/exprhelpers_p.h"
#include "document/sealedevaluation.h"
#include "datasets/datasetbase.h"
#include "python/datasetnumpy.h"
#include "python/pyconvert_p.h"
#include "utils/markers.h"
#include "utils/richtext.h"
#include "utils/translate.h"

#include <QFileInfo>

#include <pybind11/pybind11.h>

namespace py = pybind11;
using namespace pybind11::literals;

namespace datasetexpr {

static constexpr const TrContext& tr = trctx::Datasets;

// A result as an array of doubles. Made C-ordered, aligned and writable
// here, the numpy bridge takes it as it is, without importing anything. The
// one read-only kind passed on is a view of a whole column (its base is the
// capsule holding the column), which the bridge gives back as that column;
// a part of such a view (x[1:]) has the view as its base and is copied here.
NDArray floatArray(const py::handle& obj) {
    constexpr int kAligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    constexpr int kWriteable = py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    py::module_ np = pyconvert::numpyModule();
    py::object a;
    try {
        a = np.attr("asarray")(obj, "dtype"_a = "float64", "order"_a = "C");
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))
            throw DatasetValueError(tr("Could not convert data to numbers"));
        throw;
    }
    const auto arr = py::reinterpret_borrow<py::array>(a);
    const int flags = arr.flags();
    if (!(flags & kAligned) || !(flags & kWriteable)) {
        const py::object base = arr.base();
        const bool columnView = (flags & kAligned) && base && PyCapsule_CheckExact(base.ptr());
        if (!columnView)
            a = np.attr("array")(a, "dtype"_a = "float64", "order"_a = "C", "copy"_a = true);
    }
    return datasetnumpy::arrayFromNumpy(a.ptr());
}

// The message of a Python error, without type name or traceback; errors
// without a message (MemoryError) give their type name.
QString pyErrorMessage(const py::error_already_set& e) {
    try {
        QString msg = e.value() ? pyconvert::strOf(e.value()) : QString();
        if (msg.isEmpty() && e.type()) msg = pyconvert::strOf(e.type().attr("__name__"));
        return msg;
    } catch (...) {
        return QString::fromUtf8(e.what());
    }
}

py::object evalCode(const CompiledCode& cc, const py::dict& ns) {
    PyObject* r = PyEval_EvalCode(cc.pyObject(), ns.ptr(), ns.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// (data, error, ...) given as a list whose parts do not make one array:
// numbers are repeated along the data, sequences cut to the shortest.
static NDArray combineParts(const py::object& result) {
    py::module_ np = pyconvert::numpyModule();
    py::list parts(result);
    if (parts.empty() || parts.size() > 3) throw py::value_error("parts");
    py::object first = np.attr("atleast_1d")(np.attr("asarray")(parts[0], "dtype"_a = "float64"));
    if (first.attr("ndim").cast<int>() != 1) throw py::value_error("parts");
    py::list arrays;
    arrays.append(first);
    const auto n0 = py::len(first);
    std::size_t n = n0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        py::object a = np.attr("asarray")(parts[i], "dtype"_a = "float64");
        const int ndim = a.attr("ndim").cast<int>();
        if (ndim == 0)
            a = np.attr("full")(n0, a);
        else if (ndim != 1)
            throw py::value_error("parts");
        n = std::min<std::size_t>(n, py::len(a));
        arrays.append(a);
    }
    py::list cut;
    for (auto a : arrays)
        cut.append(a[py::slice(0, py::ssize_t(n), 1)]);
    py::object stacked = np.attr("vstack")(cut);
    return floatArray(stacked);
}

NDArray numericArray(const py::object& result, int dimensions) {
    const QString noarray = tr("Could not convert to array");
    NDArray a;
    try {
        a = floatArray(result);
    } catch (const std::exception&) {
        if (PyErr_Occurred()) PyErr_Clear();
        if (dimensions != 1) throw DatasetExpressionException(noarray);
        try {
            a = combineParts(result);
        } catch (const py::error_already_set&) {
            throw DatasetExpressionException(noarray);
        } catch (const std::exception&) {
            throw DatasetExpressionException(noarray);
        }
    }
    return a;
}

} // namespace datasetexpr

void exprhelpers::addTextHelpers(py::dict& ctx, const Sources& sources, bool trusted) {
    py::module_ ospath = py::module_::import("os.path");
    ctx["os_path_join"] = ospath.attr("join");
    ctx["os_path_dirname"] = ospath.attr("dirname");
    ctx["orlix_markercodes"] = py::tuple(pyconvert::toPyList(markerCodes()));
    // the environment holds keys and tokens: not for documents from elsewhere
    if (trusted)
        ctx["ENVIRON"] = py::dict(py::module_::import("os").attr("environ"));
    py::object time = py::module_::import("time");
    const auto clock = [time](const char* deffmt) {
        return py::cpp_function(
            [time, deffmt](py::object fmt) -> py::object {
                return time.attr("strftime")(fmt.is_none() ? py::str(deffmt) : fmt);
            },
            py::arg("fmt") = py::none());
    };
    ctx["DATE"] = clock("%Y-%m-%d");
    ctx["TIME"] = clock("%Y-%m-%dT%H:%M:%S");
    const auto fileName = sources.fileName;
    ctx["FILENAME"] =
        py::cpp_function([fileName]() { return latexEscape(fileName()).toStdString(); });
    ctx["BASENAME"] = py::cpp_function([fileName]() {
        return latexEscape(QFileInfo(fileName()).fileName()).toStdString();
    });
    ctx["ESCAPE"] = py::cpp_function(
        [](const std::string& text) {
            return latexEscape(QString::fromStdString(text)).toStdString();
        },
        py::arg("text"));
    const auto localeName = sources.localeName;
    ctx["LANG"] = py::cpp_function(
        [localeName](py::dict map) -> py::object {
            const QString full = localeName();
            const QString lang = full.section(QLatin1Char('_'), 0, 0);
            for (const QString& key : {full, lang, QStringLiteral("default")}) {
                py::str k(key.toStdString());
                if (map.contains(k))
                    return map[k];
            }
            return py::str(latexEscape(QStringLiteral("NOLANG:") + full).toStdString());
        },
        py::arg("map"));
    const auto setting = sources.setting;
    ctx["SETTING"] = py::cpp_function(
        [setting](const std::string& path) { return setting(QString::fromStdString(path)); },
        py::arg("path"));
}

namespace sealed {

QString dataCallColumn(const QString& part) {
    return QStringLiteral("DATA/") + part;
}

} // namespace sealed
