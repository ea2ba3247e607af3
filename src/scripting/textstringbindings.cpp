// The commands that read values given as text, as saved documents carry
// them. The text reaches the reader as the UTF-8 of the script's own string
// object: a document's values may be millions of lines.
#include "dataimport/textstring.h"
#include "datasets/datasetbase.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "scripting/commandbindings_p.h"
#include "utils/translate.h"

namespace scripting {

namespace {

constexpr const TrContext& tr = trctx::CommandInterface;

// The UTF-8 of a str, valid while the object lives.
QByteArray utf8Of(const py::object& text, const char* name) {
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error(QStringLiteral("%1 must be str").arg(QLatin1String(name)).toStdString());
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data)
        throw py::error_already_set();
    return QByteArray::fromRawData(data, int(size));
}

// Stores the datasets read as one undoable step.
QStringList store(CommandInterface& ci, NamedDatasets datasets) {
    auto op = std::make_unique<OperationMultiple>(std::vector<std::unique_ptr<Operation>>{},
                                                  tr("import data"));
    QStringList names;
    for (auto& [name, ds] : datasets) {
        names << name;
        op->addOperation(std::make_unique<OperationDatasetSet>(name, std::move(ds)));
    }
    ci.document->applyOperation(std::move(op));
    return names;
}

std::optional<std::pair<double, double>> rangeArg(const py::object& v, const char* name) {
    if (v.is_none())
        return std::nullopt;
    const std::vector<double> r = numbersArg(v, 2, name, "(start, end)");
    return std::make_pair(r[0], r[1]);
}

} // namespace

void bindTextStringCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    CommandTable<>(ns, ref)
        .add(
            "ImportString2D",
            [](CommandInterface& ci, const py::object& datasetnames, const py::object& dstring,
               const py::object& xrange, const py::object& yrange, bool invertrows,
               bool invertcols, bool transpose) {
                QStringList names;
                if (PyUnicode_Check(datasetnames.ptr()))
                    names << pyconvert::fromPyStr(datasetnames);
                else
                    names = pyconvert::fromPy(datasetnames).toStringList();
                Read2DOptions opt;
                opt.xrange = rangeArg(xrange, "xrange");
                opt.yrange = rangeArg(yrange, "yrange");
                opt.invertrows = invertrows;
                opt.invertcols = invertcols;
                opt.transpose = transpose;
                return store(ci, read2DString(names, utf8Of(dstring, "dstring"), opt));
            },
            py::arg("datasetnames"), py::arg("dstring"), py::arg("xrange") = py::none(),
            py::arg("yrange") = py::none(), py::arg("invertrows") = false,
            py::arg("invertcols") = false, py::arg("transpose") = false)
        .add(
            "ImportStringND",
            [](CommandInterface& ci, const QString& dataset, const py::object& dstring,
               const py::object& shape, bool transpose) {
                std::optional<std::vector<std::size_t>> dims;
                if (!shape.is_none()) {
                    dims.emplace();
                    for (const auto& d : py::iterable(shape))
                        dims->push_back(std::size_t(intArg(d, "shape")));
                }
                store(ci, {{dataset, readNDString(utf8Of(dstring, "dstring"), dims, transpose)}});
            },
            py::arg("dataset"), py::arg("dstring"), py::arg("shape") = py::none(),
            py::arg("transpose") = false);
}

} // namespace scripting
