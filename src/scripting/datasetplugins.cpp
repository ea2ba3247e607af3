/*
 * Runs Python dataset plugins and turns their outputs into document datasets that are recomputed
 * on demand. DatasetPluginManager creates the plugin class found in the plugin package's registry,
 * settles its field values and asks it for output objects, keeping one plain dataset of values for
 * each output. Each PluginDataset reads through current(): this calls update, which hands the
 * plugin a view of the document, lets it fill its outputs and copies them back.
 * OperationDatasetPlugin stores the datasets under their final names as an undoable step. saveText
 * writes the DatasetPlugin(...) call that the registered command parses back into that operation.
 */
#include "scripting/datasetplugins.h"

#include "document/document.h"
#include "document/evaluate.h"
#include "python/datasetnumpy.h"
#include "python/pyconvert_p.h"
#include "python/pythonruntime.h"
#include "python/pyvalue.h"
#include "scripting/commandinterface.h"
#include "utils/numformat.h"
#include "utils/translate.h"

#include <QTextStream>

#include <pybind11/stl.h>

#include <cstdio>
#include <type_traits>

namespace py = pybind11;

namespace {

// The translation context for every user-visible message in this file.
constexpr TrContext tr{"DatasetPlugin"};

// ---------------------------------------------------------------- Python

// The plugin package, imported on first use. The import machinery is asked
// directly rather than through the calling frame's __import__, which a
// document that is not trusted has taken away.
py::module_ pluginPackage() {
    // The runtime must be started before the GIL can be taken. Because the fromlist is not empty,
    // the import returns the plugins package itself rather than its top-level package, and it
    // loads the registry submodule along with it. A null result means a Python error is pending,
    // and error_already_set carries that error.
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    py::list fromlist;
    fromlist.append(py::str("datasetpluginregistry"));
    PyObject* mod =
        PyImport_ImportModuleLevel("orlix.plugins", nullptr, nullptr, fromlist.ptr(), 0);
    if (!mod) throw py::error_already_set();
    return py::reinterpret_steal<py::module_>(mod);
}

// The plugin class registered under that name, or None.
py::object findPluginClass(const QString& name) {
    // Looks through the registry in order and returns the first class whose name attribute equals
    // the requested name. Classes without a name attribute are skipped.
    py::module_ pkg = pluginPackage();
    const py::str key = pyconvert::toPyStr(name);
    for (py::handle cls : pkg.attr("datasetpluginregistry")) {
        if (py::hasattr(cls, "name") && py::object(cls.attr("name")).equal(key))
            return py::reinterpret_borrow<py::object>(cls);
    }
    return py::none();
}

// matches also accepts subclasses, so any exception derived from the package's
// DatasetPluginException counts as the plugin's own.
bool isPluginException(py::error_already_set& e) {
    return e.matches(pluginPackage().attr("DatasetPluginException"));
}

// The error of a Python call, as the plugin's own message or as a failure
// of another kind naming the exception.
[[noreturn]] void rethrow(py::error_already_set& e) {
    // A plugin exception keeps only its message. Any other exception is reported as "Type:
    // message", so KeyError('x') gives "KeyError: 'x'". Reading the type name or the text can
    // itself fail, so each read has its own try, with PyErr_Clear dropping the new Python error;
    // the fallbacks are "Error" and an empty message.
    if (isPluginException(e)) throw DatasetPluginError(pyconvert::strOf(e.value()));
    QString type = QStringLiteral("Error");
    try {
        type = pyconvert::strOf(py::handle(e.type()).attr("__name__"));
    } catch (const std::exception&) {
        PyErr_Clear();
    }
    QString msg;
    try {
        msg = pyconvert::strOf(e.value());
    } catch (const std::exception&) {
        PyErr_Clear();
    }
    throw std::runtime_error(QString(type + QStringLiteral(": ") + msg).toStdString());
}

// The plugin's fields, rows of fields laid side by side flattened.
void collectFields(py::handle fields, std::vector<py::object>& out, int depth = 0) {
    // Nested lists and tuples are flattened depth first, so fields laid out in rows keep their
    // reading order. Anything nested more than eight levels below the top is skipped, which also
    // bounds the recursion.
    if (depth > 8) return;
    for (py::handle f : fields) {
        if (py::isinstance<py::list>(f) || py::isinstance<py::tuple>(f))
            collectFields(f, out, depth + 1);
        else
            out.push_back(py::reinterpret_borrow<py::object>(f));
    }
}

// toPython returns a new reference, which reinterpret_steal adopts so it is released with the
// returned object.
py::object valueToPy(const Value& v) {
    return py::reinterpret_steal<py::object>(PyValue::toPython(v));
}

// Both keys and values are converted. If two keys convert to equal Python keys, the later one
// replaces the earlier in the dict.
py::dict fieldsToPy(const ValueDict& fields) {
    py::dict d;
    for (const auto& [k, v] : fields)
        d[valueToPy(k)] = valueToPy(v);
    return d;
}

// A null column becomes None, so the plugin can tell a missing error column from an empty one.
py::object columnToPy(const Column& c) {
    if (c.isNull()) return py::none();
    return py::reinterpret_steal<py::object>(datasetnumpy::columnToNumpy(c, false));
}

py::object arrayToPy(const NDArray& a) {
    if (a.isNull()) return py::none();
    return py::reinterpret_steal<py::object>(datasetnumpy::arrayToNumpy(a, false));
}

py::object rangeToPy(const std::optional<Dataset2DBase::Range>& r) {
    if (!r) return py::none();
    return py::make_tuple(r->first, r->second);
}

// None means the plugin left the attribute unset, and it becomes a null NDArray.
NDArray arrayFromPy(py::handle obj) {
    if (obj.is_none()) return {};
    return datasetnumpy::arrayFromNumpy(obj.ptr(), true);
}

// Any sequence that casts to a vector of doubles is accepted, but only with exactly two items: [0,
// 5] gives the range 0 to 5. An object that does not cast raises pybind11's cast error.
std::optional<Dataset2DBase::Range> rangeFromPy(py::handle obj) {
    if (obj.is_none()) return std::nullopt;
    const std::vector<double> v = obj.cast<std::vector<double>>();
    if (v.size() != 2) throw DatasetValueError(QStringLiteral("A range needs two values"));
    return Dataset2DBase::Range(v[0], v[1]);
}

enum class OutputKind { D1, D2, ND, DateTime, Text };

// An object that is none of the five package classes stops the call, with its repr in the message.
OutputKind outputKind(py::handle out) {
    py::module_ pkg = pluginPackage();
    // DatasetDateTime first: a plugin may derive its own classes from several
    if (py::isinstance(out, pkg.attr("DatasetDateTime"))) return OutputKind::DateTime;
    if (py::isinstance(out, pkg.attr("Dataset1D"))) return OutputKind::D1;
    if (py::isinstance(out, pkg.attr("Dataset2D"))) return OutputKind::D2;
    if (py::isinstance(out, pkg.attr("DatasetND"))) return OutputKind::ND;
    if (py::isinstance(out, pkg.attr("DatasetText"))) return OutputKind::Text;
    throw std::runtime_error(tr("Dataset plugin output is not a dataset: %1")
                                 .arg(pyconvert::strOf(py::repr(out)))
                                 .toStdString());
}

// An empty plain dataset of the kind.
std::shared_ptr<const DatasetBase> emptyOf(OutputKind kind) {
    // The placeholder an output holds before its first update or after a failure. 2D gets a 0×0
    // array with ranges 0 to 1, the same state the PluginDataset constructor sets up. The trailing
    // nullptr is only reached for a value outside the enum.
    switch (kind) {
    case OutputKind::D1:
        return std::make_shared<Dataset>();
    case OutputKind::DateTime:
        return std::make_shared<DatasetDateTime>();
    case OutputKind::D2:
        return std::make_shared<Dataset2D>(NDArray(Column(std::size_t(0)), {0, 0}),
                                           Dataset2DBase::Range(0., 1.),
                                           Dataset2DBase::Range(0., 1.));
    case OutputKind::ND:
        return std::make_shared<DatasetND>();
    case OutputKind::Text:
        return std::make_shared<DatasetText>();
    }
    return nullptr;
}

// A plain dataset of the values an output object holds now; throws for
// values that cannot make one.
std::shared_ptr<const DatasetBase> valuesOf(py::handle out, OutputKind kind) {
    // Reads the attributes the plugin has just filled. A 1D output without data, for example,
    // gives a dataset whose arrays are all null. ND data that is None gives an empty DatasetND,
    // and every text item is converted with strOf.
    switch (kind) {
    case OutputKind::D1:
        return std::make_shared<Dataset>(
            arrayFromPy(out.attr("data")), arrayFromPy(out.attr("serr")),
            arrayFromPy(out.attr("nerr")), arrayFromPy(out.attr("perr")));
    case OutputKind::DateTime:
        return std::make_shared<DatasetDateTime>(arrayFromPy(out.attr("data")));
    case OutputKind::D2:
        return std::make_shared<Dataset2D>(
            arrayFromPy(out.attr("data")), rangeFromPy(out.attr("rangex")),
            rangeFromPy(out.attr("rangey")), arrayFromPy(out.attr("xedge")),
            arrayFromPy(out.attr("yedge")), arrayFromPy(out.attr("xcent")),
            arrayFromPy(out.attr("ycent")));
    case OutputKind::ND: {
        NDArray a = arrayFromPy(out.attr("data"));
        return a.isNull() ? std::make_shared<DatasetND>() : std::make_shared<DatasetND>(a);
    }
    case OutputKind::Text: {
        QStringList texts;
        for (py::handle t : out.attr("data"))
            texts << pyconvert::strOf(t);
        return std::make_shared<DatasetText>(texts);
    }
    }
    return nullptr;
}

// Recovers an output's kind from the type of its stored values. Since values_ is only ever filled
// by emptyOf or valuesOf with that same kind, the kind stays fixed across updates. DateTime is
// tested before 1D, and anything unrecognised counts as text.
OutputKind kindOfValues(const DatasetBase& ds) {
    if (dynamic_cast<const DatasetDateTimeBase*>(&ds)) return OutputKind::DateTime;
    if (dynamic_cast<const Dataset1DBase*>(&ds)) return OutputKind::D1;
    if (dynamic_cast<const Dataset2DBase*>(&ds)) return OutputKind::D2;
    if (dynamic_cast<const DatasetNDBase*>(&ds)) return OutputKind::ND;
    return OutputKind::Text;
}

// What the helper of the plugin package reads the document through:
// names(kind), get(name), evaluate(expr, part), format(values, fmt) and
// locale. It refers to the document weakly, as a plugin may keep it.
py::object documentView(Document* document) {
    // The QPointer becomes null when the document is destroyed, and doc() checks it on each call.
    // A helper kept by the plugin after the document closes therefore raises a ValueError when
    // used.
    QPointer<Document> ptr(document);
    auto doc = [ptr]() -> Document& {
        if (!ptr) throw py::value_error("The document of this dataset plugin has been closed");
        return *ptr;
    };
    py::object ns = py::module_::import("types").attr("SimpleNamespace")();

    // kind is "1d", "2d", "text" or "datetime", and any other kind matches nothing, giving an
    // empty list. The 1D and 2D kinds exclude text datasets, while "datetime" goes by display type
    // alone.
    ns.attr("names") = py::cpp_function([doc](const std::string& kind) {
        py::list out;
        for (const auto& [name, ds] : doc().data()) {
            const bool text = ds->datatype() == QLatin1String("text");
            bool match = false;
            if (kind == "1d")
                match = !text && ds->dimensions() == 1;
            else if (kind == "2d")
                match = !text && ds->dimensions() == 2;
            else if (kind == "text")
                match = text;
            else if (kind == "datetime")
                match = ds->displaytype() == QLatin1String("date");
            if (match) out.append(pyconvert::toPyStr(name));
        }
        return out;
    });

    // Answers with a tuple whose first item names its shape: ("text", list), ("2d", data, xrange,
    // yrange, xedge, yedge, xcent, ycent), ("nd", data), ("date", data) or ("1d", data, serr,
    // perr, nerr). A name that is not a string or matches no dataset gives None.
    ns.attr("get") = py::cpp_function([doc](py::handle nameobj) -> py::object {
        if (!py::isinstance<py::str>(nameobj)) return py::none();
        const std::shared_ptr<DatasetBase> ds = doc().findData(pyconvert::fromPyStr(nameobj));
        if (!ds) return py::none();
        if (ds->datatype() == QLatin1String("text")) {
            const ColumnValues v = ds->columnValues(QStringLiteral("data"));
            // If the data column is not a list of strings, an empty list is returned instead.
            const QStringList* l = std::get_if<QStringList>(&v);
            return py::make_tuple("text", pyconvert::toPyList(l ? *l : QStringList()));
        }
        if (const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get()))
            return py::make_tuple("2d", arrayToPy(d2->data()), rangeToPy(d2->xrange()),
                                  rangeToPy(d2->yrange()), columnToPy(d2->xedge()),
                                  columnToPy(d2->yedge()), columnToPy(d2->xcent()),
                                  columnToPy(d2->ycent()));
        if (const auto* nd = dynamic_cast<const DatasetNDBase*>(ds.get()))
            return py::make_tuple("nd", arrayToPy(nd->data()));
        // A dataset with neither one dimension nor a 2D or ND type gets the shape ("nd", None).
        if (ds->dimensions() != 1) return py::make_tuple("nd", py::none());
        // 1D kinds, also those that only forward to another dataset
        auto column = [&](const char* name) -> py::object {
            if (!ds->columns().contains(QLatin1String(name))) return py::none();
            const ColumnValues v = ds->columnValues(QLatin1String(name));
            const Column* c = std::get_if<Column>(&v);
            return c ? columnToPy(*c) : py::none();
        };
        py::object data = column("data");
        // Returning an empty array in place of None guarantees that the data item of a date or 1D
        // answer is always an array.
        if (data.is_none()) data = columnToPy(Column(std::size_t(0)));
        if (ds->displaytype() == QLatin1String("date")) return py::make_tuple("date", data);
        return py::make_tuple("1d", data, column("serr"), column("perr"), column("nerr"));
    });

    ns.attr("evaluate") =
        py::cpp_function([doc](const std::string& expr, const std::string& part) -> py::object {
            // Only the four column names are allowed as part; any other part gives None, as does a
            // result that is not 1D. The returned array is built from a copy of the evaluated data
            // column.
            const QString p = QString::fromStdString(part);
            static const QStringList parts{"data", "serr", "perr", "nerr"};
            if (!parts.contains(p)) return py::none();
            // through the document's own evaluation and its safety checks
            const std::shared_ptr<DatasetBase> ds = doc().evaluate()->evalDatasetExpression(
                QString::fromStdString(expr), p, QStringLiteral("numeric"), 1);
            const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
            if (!d1) return py::none();
            return columnToPy(d1->data().copy());
        });

    ns.attr("format") =
        py::cpp_function([doc](const std::vector<double>& values, const std::string& fmt) {
            // Formats each value with the document's locale. Once the total text exceeds 2^27
            // (134,217,728) characters, the plugin package's own exception is raised, so rethrow
            // reports it as the plugin's message. The check runs after each value is appended, so
            // the total can go past the limit by one value's text.
            const QString f = QString::fromStdString(fmt);
            const QLocale& locale = doc().locale;
            QStringList out;
            // a long format repeated for many values must not fill the memory
            constexpr qint64 kMaxChars = qint64(1) << 27;
            qint64 total = 0;
            for (double v : values) {
                out << formatNumber(v, f, locale);
                total += out.last().size();
                if (total > kMaxChars) {
                    PyErr_SetString(pluginPackage().attr("DatasetPluginException").ptr(),
                                    "Too much text");
                    throw py::error_already_set();
                }
            }
            return pyconvert::toPyList(out);
        });

    // The locale name is read once, when the view is made, and stays a fixed string afterwards.
    ns.attr("locale") = pyconvert::toPyStr(document->locale.name());
    return ns;
}


} // namespace

// ---------------------------------------------------------------- manager

std::shared_ptr<DatasetPluginManager>
DatasetPluginManager::create(Document* doc, const QString& plugin, const ValueDict& fields,
                             bool raiseerrors, std::vector<std::shared_ptr<DatasetBase>>& made) {
    // If makeOutputs throws, the error passes out of create before made is touched. Otherwise made
    // is cleared and filled with one dataset per output, in output order, whose class follows the
    // kind of that output's placeholder. Each dataset holds the manager through m, while the
    // manager keeps only weak references to its datasets.
    std::shared_ptr<DatasetPluginManager> m(new DatasetPluginManager);
    m->pluginname_ = plugin;
    m->doc_ = doc;
    m->makeOutputs(fields, raiseerrors);

    made.clear();
    for (std::size_t i = 0; i < m->outputs_.size(); ++i) {
        std::shared_ptr<DatasetBase> ds;
        switch (kindOfValues(*m->values_[i])) {
        case OutputKind::D1:
            ds = std::make_shared<Dataset1DPlugin>(m, i);
            break;
        case OutputKind::DateTime:
            ds = std::make_shared<DatasetDateTimePlugin>(m, i);
            break;
        case OutputKind::D2:
            ds = std::make_shared<Dataset2DPlugin>(m, i);
            break;
        case OutputKind::ND:
            ds = std::make_shared<DatasetNDPlugin>(m, i);
            break;
        case OutputKind::Text:
            ds = std::make_shared<DatasetTextPlugin>(m, i);
            break;
        }
        m->datasets_.push_back(ds);
        made.push_back(ds);
    }
    return m;
}

DatasetPluginManager::~DatasetPluginManager() = default;

// fields_ lists the plugin's own fields in their order first, each with the given value or else
// the field's default, followed by given entries the plugin does not declare. For example, fields
// a (default 1) and b, given {b: 5, c: 7}, give [a: 1, b: 5, c: 7]. A repeated field name counts
// once, and fields without a name are skipped.
void DatasetPluginManager::makeOutputs(const ValueDict& given, bool raiseerrors) {
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    try {
        py::object cls = findPluginClass(pluginname_);
        if (cls.is_none())
            throw std::invalid_argument(
                tr("Cannot find dataset plugin '%1'").arg(pluginname_).toStdString());
        py::object plugin = cls();
        // Keeps the plugin instance alive so that update can call updateDatasets on it later.
        plugin_ = PyObjectHandle::borrow(plugin.ptr());

        // the plugin's fields in its order, each given value or its default,
        // then any other values given
        std::vector<py::object> flds;
        collectFields(plugin.attr("fields"), flds);
        fields_.clear();
        auto givenValue = [&](const QString& name) -> const Value* {
            for (const auto& [k, v] : given)
                if (k.isStr() && k.toStr() == name) return &v;
            return nullptr;
        };
        QStringList seen;
        for (const py::object& f : flds) {
            if (!py::hasattr(f, "name")) continue;
            const QString name = pyconvert::strOf(f.attr("name"));
            if (seen.contains(name)) continue;
            seen << name;
            if (const Value* v = givenValue(name)) {
                fields_.emplace_back(Value(name), *v);
            } else {
                Value dflt;
                try {
                    dflt = PyValue::fromPython(f.attr("default").ptr());
                } catch (const ValueConversionError&) {
                    // a default without a literal form is left out of the saved call
                    dflt = Value();
                }
                fields_.emplace_back(Value(name), dflt);
            }
        }
        for (const auto& [k, v] : given)
            if (!k.isStr() || !seen.contains(k.toStr())) fields_.emplace_back(k, v);

        // Only the output objects are collected here, with empty placeholders as values. An empty
        // output name is refused only when raiseerrors is set; otherwise it is kept, and do_ then
        // stores nothing under it.
        py::object outs = plugin.attr("getDatasets")(fieldsToPy(fields_));
        for (py::handle out : outs) {
            const OutputKind kind = outputKind(out);
            const py::object nameobj = out.attr("name");
            const QString name =
                py::isinstance<py::str>(nameobj) ? pyconvert::fromPyStr(nameobj) : QString();
            if (name.trimmed().isEmpty() && raiseerrors)
                throw DatasetPluginError(tr("Output dataset name is empty"));
            outputs_.push_back(PyObjectHandle::borrow(out.ptr()));
            names_ << name;
            values_.push_back(emptyOf(kind));
        }
    } catch (py::error_already_set& e) {
        rethrow(e);
    }
}

// An entry is null for a dataset that no longer exists. Positions still line up with the outputs.
std::vector<std::shared_ptr<DatasetBase>> DatasetPluginManager::datasets() const {
    std::vector<std::shared_ptr<DatasetBase>> out;
    for (const auto& w : datasets_)
        out.push_back(w.lock());
    return out;
}

std::shared_ptr<const DatasetBase> DatasetPluginManager::outputValues(std::size_t i) const {
    return values_.at(i);
}

// Puts back empty placeholders of the same kinds and asks each Python output to clear itself with
// _null. A Python error from _null is ignored.
void DatasetPluginManager::emptyOutputs() {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        values_[i] = emptyOf(kindOfValues(*values_[i]));
        try {
            py::handle(outputs_[i].get()).attr("_null")();
        } catch (py::error_already_set&) {
            // the C++ values are empty whatever the object says
        }
    }
}

// Does nothing once the document is gone or while cache_ reports it current. values_ is only
// replaced after every output has been read. Any failure instead empties all outputs, then is
// either rethrown (raiseerrors) or written to the document's log.
void DatasetPluginManager::update(bool raiseerrors) {
    Document* doc = doc_.data();
    if (!doc || cache_.isCurrent(doc)) return;
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    QString failure;
    try {
        // The inner try turns Python errors into DatasetPluginError or runtime_error through
        // rethrow, so the handlers below deal only with C++ exceptions.
        try {
            py::module_ pkg = pluginPackage();
            py::object helper = pkg.attr("DatasetPluginHelper")(documentView(doc));
            py::handle(plugin_.get()).attr("updateDatasets")(fieldsToPy(fields_), helper);
            std::vector<std::shared_ptr<const DatasetBase>> fresh;
            for (std::size_t i = 0; i < outputs_.size(); ++i)
                fresh.push_back(valuesOf(outputs_[i].get(), kindOfValues(*values_[i])));
            values_ = std::move(fresh);
            return;
        } catch (py::error_already_set& e) {
            rethrow(e);
        }
    } catch (const DatasetPluginError& e) {
        emptyOutputs();
        if (raiseerrors) throw;
        failure = e.message();
    } catch (const DatasetException& e) {
        emptyOutputs();
        if (raiseerrors) throw;
        failure = e.message();
    } catch (const std::exception& e) {
        emptyOutputs();
        if (raiseerrors) throw;
        failure = QString::fromUtf8(e.what());
    }
    doc->log(failure);
}

// The first output, in output order, that still exists and is stored in the document, or null when
// there is none.
const DatasetBase* DatasetPluginManager::firstStored() const {
    const Document* doc = doc_.data();
    if (!doc) return nullptr;
    for (const auto& w : datasets_) {
        const auto ds = w.lock();
        if (!ds) continue;
        for (const auto& kv : doc->data())
            if (kv.second == ds) return ds.get();
    }
    return nullptr;
}

// Lists under datasetnames each output whose stored name differs from the name the plugin gave it,
// with None for one that is not stored. For outputs x and y, with x stored as x2 and y removed,
// the result is DatasetPlugin('p', {...}, datasetnames={'x': 'x2', 'y': None}), which do_ reads
// back the same way.
QString DatasetPluginManager::saveText() const {
    const Document* doc = doc_.data();
    ValueDict renames;
    for (std::size_t i = 0; i < datasets_.size(); ++i) {
        const auto ds = datasets_[i].lock();
        std::optional<QString> current;
        if (ds && doc)
            for (const auto& kv : doc->data())
                if (kv.second == ds) {
                    current = kv.first;
                    break;
                }
        if (current && *current == names_[i]) continue;
        renames.emplace_back(Value(names_[i]), current ? Value(*current) : Value());
    }
    QString out = QStringLiteral("DatasetPlugin(") + Value::strRepr(pluginname_) +
                  QStringLiteral(", ") + Value::dict(fields_).repr();
    if (!renames.empty()) out += QStringLiteral(", datasetnames=") + Value::dict(renames).repr();
    return out + QStringLiteral(")\n");
}

// ---------------------------------------------------------------- datasets

QString DatasetPluginBacked::linkedInformation() const {
    QStringList fields;
    for (const auto& [k, v] : pluginmanager->fields())
        fields << k.str() + QStringLiteral(": ") + v.str();
    return tr("%1 plugin dataset (fields %2), size %3")
        .arg(pluginmanager->pluginName(), fields.join(QStringLiteral(", ")), sizeText());
}

// Passes false so that a failing plugin is logged and its outputs read as empty, rather than the
// read throwing.
std::shared_ptr<const DatasetBase> DatasetPluginBacked::current() const {
    pluginmanager->update(false);
    return pluginmanager->outputValues(index);
}

// Only the first stored output writes the call, so a plugin with several outputs is saved once and
// its outputs are made again together.
void DatasetPluginBacked::writeRelation(QTextStream& stream, const DatasetBase* self) const {
    if (pluginmanager->firstStored() == self) stream << pluginmanager->saveText();
}

// Sets up empty values of the base's kind until the first read. DatasetText is left as its
// default.
template <class Base>
PluginDataset<Base>::PluginDataset(std::shared_ptr<DatasetPluginManager> manager,
                                   std::size_t index)
    : DatasetPluginBacked(std::move(manager), index) {
    // empty until first read
    if constexpr (std::is_same_v<Base, Dataset2DBase>) {
        this->data_ = NDArray(Column(std::size_t(0)), {0, 0});
        this->x_.range = Dataset2DBase::Range(0., 1.);
        this->y_.range = Dataset2DBase::Range(0., 1.);
    } else if constexpr (std::is_same_v<Base, DatasetNDBase>) {
        this->data_ = NDArray(Column(std::size_t(0)));
    } else if constexpr (!std::is_same_v<Base, DatasetText>) {
        this->data_ = Column(std::size_t(0));
    }
}

template <>
void PluginDataset<Dataset1DBase>::updateValues() const {
    // The static cast depends on this index's values being 1D. That holds because create chose
    // this class from kindOfValues.
    const auto v = std::static_pointer_cast<const Dataset1DBase>(current());
    data_ = v->data();
    serr_ = v->serr();
    perr_ = v->perr();
    nerr_ = v->nerr();
}

template <>
void PluginDataset<DatasetDateTimeBase>::updateValues() const {
    data_ = std::static_pointer_cast<const Dataset1DBase>(current())->data();
}

template <>
void PluginDataset<Dataset2DBase>::updateValues() const {
    const auto v = std::static_pointer_cast<const Dataset2DBase>(current());
    data_ = v->data();
    x_.range = v->xrange();
    x_.edge = v->xedge();
    x_.cent = v->xcent();
    y_.range = v->yrange();
    y_.edge = v->yedge();
    y_.cent = v->ycent();
}

template <>
void PluginDataset<DatasetNDBase>::updateValues() const {
    data_ = std::static_pointer_cast<const DatasetNDBase>(current())->data();
}

template <>
void PluginDataset<DatasetText>::updateValues() const {
    data_ = std::static_pointer_cast<const DatasetText>(current())->data();
}

// The five kinds that create can make.
template class PluginDataset<Dataset1DBase>;
template class PluginDataset<DatasetDateTimeBase>;
template class PluginDataset<Dataset2DBase>;
template class PluginDataset<DatasetNDBase>;
template class PluginDataset<DatasetText>;

// Null for any dataset that is not backed by a plugin.
const DatasetPluginBacked* datasetPluginBacked(const DatasetBase& ds) {
    return dynamic_cast<const DatasetPluginBacked*>(&ds);
}

std::optional<DatasetPluginCall> datasetPluginCall(const DatasetBase& ds) {
    const DatasetPluginBacked* p = datasetPluginBacked(ds);
    if (!p) return std::nullopt;
    return DatasetPluginCall{p->pluginmanager->pluginName(), p->pluginmanager->fields()};
}

// ---------------------------------------------------------------- operation

OperationDatasetPlugin::OperationDatasetPlugin(const QString& plugin, const ValueDict& fields,
                                               const ValueDict& renames, bool raiseerrors)
    : plugin_(plugin), fields_(fields), renames_(renames), raiseerrors_(raiseerrors) {}

QString OperationDatasetPlugin::descr() const {
    return plugin_;
}

// The manager and datasets are made on the first do_ only, so a redo stores the same dataset
// objects again. The last matching rename wins, and a rename to None or an empty name leaves that
// output unstored. old_ records the dataset each name held before, only on the name's first use,
// so two outputs renamed to the same name still restore the original on undo.
void OperationDatasetPlugin::do_(Document& doc) {
    if (!manager_)
        manager_ = DatasetPluginManager::create(&doc, plugin_, fields_, raiseerrors_, datasets_);
    const QStringList names = manager_->outputNames();
    const auto& datasets = datasets_;

    // the final name of each output; a null one is not stored
    std::vector<std::pair<QString, std::shared_ptr<DatasetBase>>> store;
    for (int i = 0; i < names.size(); ++i) {
        std::optional<QString> name = names[i];
        for (const auto& [k, v] : renames_)
            if (k.isStr() && k.toStr() == names[i])
                name = v.isStr() ? std::optional<QString>(v.toStr()) : std::nullopt;
        if (!name || name->isEmpty()) continue;
        store.emplace_back(*name, datasets[std::size_t(i)]);
    }
    old_.clear();
    stored_.clear();
    for (const auto& [name, ds] : store) {
        bool seen = false;
        for (const auto& o : old_)
            seen = seen || o.first == name;
        if (!seen) old_.emplace_back(name, doc.findData(name));
        doc.setData(name, ds);
        stored_ << name;
    }
}

// Removes every stored name, then puts back the earlier datasets in reverse order. A name that
// held nothing before stays removed.
void OperationDatasetPlugin::undo(Document& doc) {
    for (const QString& name : stored_)
        if (doc.hasData(name)) doc.deleteData(name);
    for (auto it = old_.rbegin(); it != old_.rend(); ++it)
        if (it->second) doc.setData(it->first, it->second);
    old_.clear();
}

// invalidate makes update recompute even when its cache is current, and update(true) lets plugin
// errors propagate to the caller.
void OperationDatasetPlugin::validate() {
    if (!manager_) return;
    manager_->invalidate();
    manager_->update(true);
}

// ---------------------------------------------------------------- entry points

QStringList applyDatasetPlugin(Document& doc, const QString& plugin, const ValueDict& fields) {
    // The output names are taken before the first evaluation. If validation throws anything, the
    // operation is undone and the error passes on, so a failed plugin leaves the document as it
    // was.
    auto* op =
        doc.apply(std::make_unique<OperationDatasetPlugin>(plugin, fields, ValueDict{}, true));
    const QStringList names = op->names();
    try {
        op->validate();
    } catch (...) {
        doc.undoOperation();
        throw;
    }
    return names;
}

void registerDatasetPluginCommand() {
    CommandInterface::registerImportCommand(
        QStringLiteral("DatasetPlugin"),
        [](CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) -> Value {
            // The arguments are bound the way Python binds them: at most three positional, then
            // keywords by name.
            static const char* const params[] = {"pluginname", "fields", "datasetnames"};
            // datasetnames defaults to an empty dict and counts as given, so only pluginname and
            // fields are required.
            Value given[3] = {Value(), Value(), Value::dict()};
            bool have[3] = {false, false, true};
            if (args.size() > 3)
                throw CommandError(
                    tr("DatasetPlugin() takes at most 3 positional arguments (%1 given)")
                        .arg(args.size()));
            for (std::size_t i = 0; i < args.size(); ++i) {
                given[i] = args[i];
                have[i] = true;
            }
            for (const auto& [k, v] : kwargs) {
                int idx = -1;
                for (int i = 0; i < 3; ++i)
                    if (k.isStr() && k.toStr() == QLatin1String(params[i])) idx = i;
                if (idx < 0)
                    throw CommandError(
                        tr("DatasetPlugin() got an unexpected keyword argument '%1'").arg(k.str()));
                // A keyword that names a slot already filled by position is refused:
                // DatasetPlugin('p', {}, pluginname='q') fails.
                if (idx < int(args.size()))
                    throw CommandError(
                        tr("DatasetPlugin() got multiple values for argument '%1'").arg(k.str()));
                given[idx] = v;
                have[idx] = true;
            }
            for (int i = 0; i < 2; ++i)
                if (!have[i])
                    throw CommandError(tr("DatasetPlugin() missing required argument: '%1'")
                                           .arg(QLatin1String(params[i])));
            if (!given[0].isStr()) throw CommandError(tr("pluginname must be text"));
            if (!given[1].isDict()) throw CommandError(tr("fields must be a dict"));
            for (const auto& kv : given[1].dictItems())
                if (!kv.first.isStr()) throw CommandError(tr("Field names must be text"));
            // None is accepted for datasetnames and means the same as no renames.
            if (given[2].isNone()) given[2] = Value::dict();
            if (!given[2].isDict()) throw CommandError(tr("datasetnames must be a dict"));
            // A rename must be text or None. None stores that output nowhere, which is how
            // saveText records an output that was removed.
            for (const auto& [k, v] : given[2].dictItems())
                if (!k.isStr() || !(v.isStr() || v.isNone()))
                    throw CommandError(tr("datasetnames must map dataset names to names or None"));

            Document& doc = *ci.document;
            // raiseerrors is false and no validation is run, so a plugin that fails while its
            // datasets are read gets logged and leaves empty datasets instead of stopping the
            // script.
            auto* op = doc.apply(std::make_unique<OperationDatasetPlugin>(
                given[0].toStr(), given[1].dictItems(), given[2].dictItems(), false));
            const QStringList names = op->names();
            ci.printVerbose(tr("Used dataset plugin %1 to make datasets %2")
                              .arg(given[0].toStr(), names.join(QStringLiteral(", "))));
            return Value();
        },
        -1);
}
