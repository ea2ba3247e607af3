// What the expression benchmarks share: the expression x*2 + sin(y) over
// two 1-million-point datasets, and the peer that runs it directly with
// numpy over views of the same columns.
#pragma once

#include "datasets/dataset1d.h"
#include "document/document.h"
#include "python/datasetnumpy.h"

#include <QObject>

#include <pybind11/pybind11.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace exprbench {

constexpr std::size_t kPoints = 1'000'000;
inline const char* const kExpr = "x*2 + sin(y)";

// Puts the datasets x and y into doc and writes its log to stderr.
inline void addXY(Document& doc) {
    std::vector<double> x(kPoints), y(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
        x[i] = double(i) * 1e-3;
        y[i] = double(i) * 2e-3;
    }
    doc.setData("x", std::make_shared<Dataset>(Column(std::move(x))));
    doc.setData("y", std::make_shared<Dataset>(Column(std::move(y))));
    QObject::connect(&doc, &Document::sigLog, [](const QString& m) {
        std::fprintf(stderr, "log: %s\n", m.toUtf8().constData());
    });
}

// The expression in a namespace holding numpy's sin and views of doc's x
// and y, compiled once. Hidden like pybind11's own types that it holds.
struct __attribute__((visibility("hidden"))) NumpyPeer {
    explicit NumpyPeer(const Document& doc) {
        namespace py = pybind11;
        ns["sin"] = py::module_::import("numpy").attr("sin");
        for (const char* n : {"x", "y"}) {
            const auto* ds = dynamic_cast<const Dataset1DBase*>(doc.getData(n).get());
            ns[n] = py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(ds->data()));
        }
        code = py::reinterpret_steal<py::object>(Py_CompileString(kExpr, "<peer>", Py_eval_input));
    }
    pybind11::object run() const {
        PyObject* r = PyEval_EvalCode(code.ptr(), ns.ptr(), ns.ptr());
        if (!r) throw pybind11::error_already_set();
        return pybind11::reinterpret_steal<pybind11::object>(r);
    }
    pybind11::dict ns;
    pybind11::object code;
};

} // namespace exprbench
