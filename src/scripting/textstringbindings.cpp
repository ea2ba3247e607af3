// The commands that read values given as text, as saved documents carry
// them. The text reaches the reader as the UTF-8 of the script's own string
// object: a document's values may be millions of lines.
#include "dataimport/read2d.h"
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
    // Only a str object is accepted, subclasses included; bytes or any other object raise
    // TypeError naming the argument, such as "dstring must be str".
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error(QStringLiteral("%1 must be str").arg(QLatin1String(name)).toStdString());
    Py_ssize_t size = 0;
    // CPython caches the UTF-8 form inside the str object itself, so the pointer lives as long as
    // text does, and fromRawData wraps it without copying the possibly very large buffer.
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data)
        throw py::error_already_set();
    return QByteArray::fromRawData(data, int(size));
}

// Applies the import of text already held: the text goes to the reader
// without a detour through the parameter record.
QStringList run(CommandInterface& ci, std::unique_ptr<OperationDataImportBase> op) {
    // applyOperation hands back the operation it applied, and the command's result is that
    // operation's outnames list.
    auto* done = static_cast<OperationDataImportBase*>(ci.document->applyOperation(std::move(op)));
    return done->outnames;
}

Value rangeArg(const py::object& v, const char* name) {
    // None leaves the range as an empty Value, so the parameter carries no range.
    if (v.is_none())
        return Value();
    // Two numbers are read and stored as a tuple of floats, so xrange=(0, 10) becomes (0.0, 10.0).
    const std::vector<double> r = numbersArg(v, 2, name, "(start, end)");
    return Value::floats(r, Value::Type::Tuple);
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
                // A single str is one dataset name, so "a" gives ["a"]; any other object goes
                // through the generic conversion and is read as a list of names.
                if (PyUnicode_Check(datasetnames.ptr()))
                    names << pyconvert::fromPyStr(datasetnames);
                else
                    names = pyconvert::fromPy(datasetnames).toStringList();
                ImportParams2D params({{Value("datasetnames"), Value::strings(names)},
                                       {Value("xrange"), rangeArg(xrange, "xrange")},
                                       {Value("yrange"), rangeArg(yrange, "yrange")},
                                       {Value("invertrows"), Value(invertrows)},
                                       {Value("invertcols"), Value(invertcols)},
                                       {Value("transpose"), Value(transpose)}});
                // copied: undo and redo read it again
                const QByteArray text = utf8Of(dstring, "dstring");
                // A plain copy of text would still point into the str's own buffer, which can go
                // once the script drops the string; QByteArray(data, size) makes a deep copy that
                // the operation owns.
                return run(ci, std::make_unique<OperationDataImport2D>(
                                   params, QByteArray(text.constData(), text.size())));
            },
            py::arg("datasetnames"), py::arg("dstring"), py::arg("xrange") = py::none(),
            py::arg("yrange") = py::none(), py::arg("invertrows") = false,
            py::arg("invertcols") = false, py::arg("transpose") = false)
        .add(
            "ImportStringND",
            [](CommandInterface& ci, const QString& dataset, const py::object& dstring,
               const py::object& shape, bool transpose) {
                Value dims;
                // Without a shape, dims stays empty; otherwise each element is read as an integer,
                // so [3, 4] gives the tuple (3, 4).
                if (!shape.is_none()) {
                    ValueList d;
                    for (const auto& v : py::iterable(shape))
                        d.push_back(Value(std::int64_t(intArg(v, "shape"))));
                    dims = Value::tuple(std::move(d));
                }
                ImportParamsND params({{Value("dataset"), Value(dataset)},
                                       {Value("shape"), dims},
                                       {Value("transpose"), Value(transpose)}});
                const QByteArray text = utf8Of(dstring, "dstring");
                // The lambda returns nothing, so ImportStringND yields None to the script, unlike
                // ImportString2D.
                run(ci, std::make_unique<OperationDataImportND>(
                            params, QByteArray(text.constData(), text.size())));
            },
            py::arg("dataset"), py::arg("dstring"), py::arg("shape") = py::none(),
            py::arg("transpose") = false);
}

} // namespace scripting
