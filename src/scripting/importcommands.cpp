/*
 * Implements the scripting commands that import data into the document. Each command matches its
 * positional and keyword arguments against a parameter table with defaults. It builds the
 * parameter record of its import kind, with the filename resolved on the import path. It then
 * applies the import as an operation on the document and reports the dataset names in verbose
 * mode. The older ImportFITSFile form is turned into an ImportFileFITS call.
 * registerStandardImportCommands adds all of them once per process, and reloadDataCommand rereads
 * linked datasets and returns names and error counts in the same shape as ImportFile.
 */
#include "scripting/importcommands.h"

#include "dataimport/read2d.h"
#include "dataimport/readcsv.h"
#include "dataimport/readfits.h"
#include "dataimport/readhdf5.h"
#include "dataimport/simpleread.h"
#include "scripting/datasetplugins.h"
#include "document/document.h"
#include "document/linkedfile.h"
#include "scripting/commandinterface.h"
#include "scripting/importplugins.h"
#include "utils/translate.h"

#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace {

constexpr const TrContext& tr = trctx::CommandInterface;

// A command's parameters in positional order with their defaults; a
// parameter without a default is required.
struct Param {
    // The keyword name, also used as the key of the bound argument map.
    const char* name;
    // An empty optional marks a required parameter; an optional holding a None value is a default
    // of None, not a required one.
    std::optional<Value> dflt;
};

// The arguments of a call matched to the parameters, as name and value,
// defaults filled in; refuses unknown keywords, repeated and missing ones.
std::map<QString, Value> bindArguments(const QString& command, const std::vector<Param>& params,
                                       const ValueList& args, const ValueDict& kwargs) {
    // Too many positional arguments fail first, with the message of a Python call.
    if (args.size() > params.size())
        throw CommandError(tr("%1() takes at most %2 positional arguments (%3 given)")
                               .arg(command)
                               .arg(params.size())
                               .arg(args.size()));
    std::map<QString, Value> out;
    // Positional arguments fill the parameters in table order.
    for (std::size_t i = 0; i < args.size(); ++i)
        out[QLatin1String(params[i].name)] = args[i];
    for (const auto& [key, value] : kwargs) {
        // A key that is not text is shown through repr, so the unknown-keyword error below can
        // still name it.
        const QString k = key.isStr() ? key.toStr() : key.repr();
        const bool known = std::any_of(params.begin(), params.end(),
                                       [&](const Param& p) { return k == QLatin1String(p.name); });
        if (!known)
            throw CommandError(tr("%1() got an unexpected keyword argument '%2'").arg(command, k));
        // A keyword that repeats a positional argument is refused: ImportString("x",
        // descriptor="y") fails because descriptor was already given first.
        if (out.count(k))
            throw CommandError(tr("%1() got multiple values for argument '%2'").arg(command, k));
        out[k] = value;
    }
    // Every parameter still unset takes its default, or raises for a missing required one;
    // ImportString("x", "1 2") gets useblocks false.
    for (const Param& p : params) {
        const QString k = QLatin1String(p.name);
        if (out.count(k)) continue;
        if (!p.dflt) throw CommandError(tr("%1() missing required argument: '%2'").arg(command, k));
        out[k] = *p.dflt;
    }
    return out;
}

QString textArg(const std::map<QString, Value>& a, const char* name) {
    // at() throws std::out_of_range for a name not in the command's parameter table, so only table
    // names may be passed.
    const Value& v = a.at(QLatin1String(name));
    if (!v.isStr()) throw CommandError(tr("%1 must be text").arg(QLatin1String(name)));
    return v.toStr();
}


// Converts per-dataset error counts into a script dict of name to count, keeping the iteration
// order of ImportErrorCounts.
Value errorDict(const ImportErrorCounts& errors) {
    ValueDict d;
    for (const auto& [name, count] : errors)
        d.emplace_back(Value(name), Value(count));
    return Value::dict(std::move(d));
}

// Applies the import and reports it in verbose mode.
OperationDataImportBase* runImport(CommandInterface& ci,
                                   std::unique_ptr<OperationDataImportBase> op,
                                   const QString& separator = QStringLiteral(" ")) {
    // The operation is applied through the document, and the result is cast back to the import
    // type to read the names it produced and its error counts.
    auto* done = static_cast<OperationDataImportBase*>(ci.document->applyOperation(std::move(op)));
    // Names are joined with the separator only for the verbose message; ImportFile and
    // ImportString use a space, the other commands ", ".
    ci.printVerbose(tr("Imported datasets %1").arg(done->outnames.join(separator)));
    for (const auto& [name, count] : done->outinvalids)
        ci.printVerbose(tr("%1 errors encountered reading dataset %2").arg(count).arg(name));
    return done;
}

QString resolvedFilename(CommandInterface& ci, const QString& filename) {
    // The clipboard marker is passed through as is, because it names no file to search for.
    if (filename == QLatin1String("{clipboard}")) return filename;
    return ci.findFileOnImportPath(filename);
}

// Returns (dataset names, errors), and in ImportFile every bound argument, filename included, goes
// into the record. The filename is then replaced by the resolved one.
Value importFile(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportFile"),
                                 {{"filename", {}},
                                  {"descriptor", {}},
                                  {"useblocks", Value(false)},
                                  {"linked", Value(false)},
                                  {"prefix", Value("")},
                                  {"suffix", Value("")},
                                  {"ignoretext", Value(false)},
                                  {"encoding", Value("utf_8")},
                                  {"renames", Value()}},
                                 args, kwargs);
    ValueDict given;
    for (const auto& [k, v] : a)
        given.emplace_back(Value(k), v);
    ImportParamsSimple params(given);
    params.setFilename(resolvedFilename(ci, textArg(a, "filename")));
    auto* op = runImport(ci, std::make_unique<OperationDataImport>(params));
    return Value::tuple({Value::strings(op->outnames), errorDict(op->outinvalids)});
}

Value importString(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportString"),
                                 {{"descriptor", {}}, {"dstring", {}}, {"useblocks", Value(false)}},
                                 args, kwargs);
    // The script's dstring is stored under the record's datastr key, and no filename is set, since
    // the data comes in the call itself.
    ImportParamsSimple params({{Value("descriptor"), Value(textArg(a, "descriptor"))},
                               {Value("datastr"), Value(textArg(a, "dstring"))},
                               {Value("useblocks"), a.at(QStringLiteral("useblocks"))}});
    auto* op = runImport(ci, std::make_unique<OperationDataImport>(params));
    return Value::tuple({Value::strings(op->outnames), errorDict(op->outinvalids)});
}

// Returns only the names. dsprefix, dssuffix and the older prefix are kept out of the record here
// and put back below as its prefix and suffix.
Value importFileCSV(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportFileCSV"),
                                 {{"filename", {}},
                                  {"readrows", Value(false)},
                                  {"delimiter", Value(",")},
                                  {"skipwhitespace", Value(false)},
                                  {"textdelimiter", Value("\"")},
                                  {"encoding", Value("utf_8")},
                                  {"headerignore", Value(0)},
                                  {"rowsignore", Value(0)},
                                  {"blanksaredata", Value(false)},
                                  {"numericlocale", Value("en_US")},
                                  {"dateformat", Value("YYYY-MM-DD|T|hh:mm:ss")},
                                  {"headermode", Value("multi")},
                                  {"dsprefix", Value("")},
                                  {"dssuffix", Value("")},
                                  {"prefix", Value()},
                                  {"renames", Value()},
                                  {"linked", Value(false)}},
                                 args, kwargs);
    ValueDict given;
    for (const auto& [k, v] : a) {
        if (k == QLatin1String("dsprefix") || k == QLatin1String("dssuffix") ||
            k == QLatin1String("prefix"))
            continue;
        given.emplace_back(Value(k), v);
    }
    QString prefix = textArg(a, "dsprefix");
    // The older prefix wins over dsprefix and gets an underscore added: prefix="a" gives dataset
    // names starting with "a_".
    if (const Value& old = a.at(QStringLiteral("prefix")); !old.isNone()) {
        if (!old.isStr()) throw CommandError(tr("prefix must be text"));
        prefix = old.toStr() + QLatin1Char('_');
    }
    given.emplace_back(Value("prefix"), Value(prefix));
    given.emplace_back(Value("suffix"), Value(textArg(a, "dssuffix")));
    ImportParamsCSV params(given);
    params.setFilename(resolvedFilename(ci, textArg(a, "filename")));
    auto* op = runImport(ci, std::make_unique<OperationDataImportCSV>(params));
    return Value::strings(op->outnames);
}

// The bound arguments as given fields of a parameter record, leaving out
// those the record does not have.
ValueDict givenFields(const std::map<QString, Value>& a, const QStringList& skip = {}) {
    ValueDict given;
    for (const auto& [k, v] : a)
        if (!skip.contains(k))
            given.emplace_back(Value(k), v);
    return given;
}

// Requires datasetnames; an unset flag such as transpose stays None rather than false, and
// ImportParams2D reads that value.
Value importFile2D(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportFile2D"),
                                 {{"filename", {}},
                                  {"datasetnames", {}},
                                  {"xrange", Value()},
                                  {"yrange", Value()},
                                  {"invertrows", Value()},
                                  {"invertcols", Value()},
                                  {"transpose", Value()},
                                  {"gridatedge", Value()},
                                  {"mode", Value("text")},
                                  {"csvdelimiter", Value(",")},
                                  {"csvtextdelimiter", Value("\"")},
                                  {"csvlocale", Value("en_US")},
                                  {"prefix", Value("")},
                                  {"suffix", Value("")},
                                  {"encoding", Value("utf_8")},
                                  {"renames", Value()},
                                  {"linked", Value(false)}},
                                 args, kwargs);
    ImportParams2D params(givenFields(a));
    params.setFilename(resolvedFilename(ci, textArg(a, "filename")));
    auto* op = runImport(ci, std::make_unique<OperationDataImport2D>(params),
                         QStringLiteral(", "));
    return Value::strings(op->outnames);
}

Value importFileND(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportFileND"),
                                 {{"filename", {}},
                                  {"dataset", {}},
                                  {"shape", Value()},
                                  {"transpose", Value(false)},
                                  {"mode", Value("text")},
                                  {"csvdelimiter", Value(",")},
                                  {"csvtextdelimiter", Value("\"")},
                                  {"csvlocale", Value("en_US")},
                                  {"prefix", Value("")},
                                  {"suffix", Value("")},
                                  {"encoding", Value("utf_8")},
                                  {"linked", Value(false)}},
                                 args, kwargs);
    // Called only to check that dataset is text, raising CommandError if not; the value itself
    // reaches the record through givenFields.
    textArg(a, "dataset");
    ImportParamsND params(givenFields(a));
    params.setFilename(resolvedFilename(ci, textArg(a, "filename")));
    auto* op = runImport(ci, std::make_unique<OperationDataImportND>(params),
                         QStringLiteral(", "));
    return Value::strings(op->outnames);
}

// items is required; the remaining None defaults are passed to ImportParamsHDF5 unchanged.
Value importFileHDF5(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportFileHDF5"),
                                 {{"filename", {}},
                                  {"items", {}},
                                  {"namemap", Value()},
                                  {"slices", Value()},
                                  {"twodranges", Value()},
                                  {"twod_as_oned", Value()},
                                  {"convert_datetime", Value()},
                                  {"prefix", Value("")},
                                  {"suffix", Value("")},
                                  {"renames", Value()},
                                  {"linked", Value(false)}},
                                 args, kwargs);
    ImportParamsHDF5 params(givenFields(a));
    params.setFilename(resolvedFilename(ci, textArg(a, "filename")));
    auto* op = runImport(ci, std::make_unique<OperationDataImportHDF5>(params),
                         QStringLiteral(", "));
    return Value::strings(op->outnames);
}

// Has the same parameters as the HDF5 command, except that wcsmodes takes the place of
// convert_datetime.
Value importFileFITS(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportFileFITS"),
                                 {{"filename", {}},
                                  {"items", {}},
                                  {"namemap", Value()},
                                  {"slices", Value()},
                                  {"twodranges", Value()},
                                  {"twod_as_oned", Value()},
                                  {"wcsmodes", Value()},
                                  {"prefix", Value("")},
                                  {"suffix", Value("")},
                                  {"renames", Value()},
                                  {"linked", Value(false)}},
                                 args, kwargs);
    ImportParamsFITS params(givenFields(a));
    params.setFilename(resolvedFilename(ci, textArg(a, "filename")));
    auto* op = runImport(ci, std::make_unique<OperationDataImportFITS>(params),
                         QStringLiteral(", "));
    return Value::strings(op->outnames);
}

// The older form: one HDU, or one table column with its error columns,
// read into the dataset named.
Value importFITSFile(CommandInterface& ci, const ValueList& args, const ValueDict& kwargs) {
    const auto a = bindArguments(QStringLiteral("ImportFITSFile"),
                                 {{"dsname", {}},
                                  {"filename", {}},
                                  {"hdu", {}},
                                  {"datacol", Value()},
                                  {"symerrcol", Value()},
                                  {"poserrcol", Value()},
                                  {"negerrcol", Value()},
                                  {"wcsmode", Value()},
                                  {"renames", Value()},
                                  {"linked", Value(false)}},
                                 args, kwargs);
    const QString dsname = textArg(a, "dsname");
    const QString filename = resolvedFilename(ci, textArg(a, "filename"));
    // The HDU names read from the file are used to turn the hdu argument into a name.
    const QStringList hdus = fitsHduNames(filename);
    const Value& hdu = a.at(QStringLiteral("hdu"));
    QString hduname;
    // An integer picks the HDU by position, so hdu=1 gives the second name. Text matches a name
    // after lowercasing, so "EVENTS" matches only if "events" is in the list. Anything else,
    // including a negative index, raises ImportingError.
    if (hdu.isInt() && hdu.toInt() >= 0 && hdu.toInt() < hdus.size())
        hduname = hdus[int(hdu.toInt())];
    else if (hdu.isStr() && hdus.contains(hdu.toStr().toLower()))
        hduname = hdu.toStr().toLower();
    else
        throw ImportingError(tr("Cannot find HDU '%1' in FITS file").arg(hdu.str()));
    // Items are addressed as paths: "/hduname" for a whole HDU, "/hduname/column" for a table
    // column.
    const QString hpath = QLatin1Char('/') + hduname;
    ValueList items;
    ValueDict namemap;
    ValueDict wcsmodes;
    const Value& datacol = a.at(QStringLiteral("datacol"));
    // Without datacol the whole HDU is read into dsname, with wcsmode defaulting to "pixel".
    if (datacol.isNone()) {
        items.push_back(Value(hpath));
        namemap.emplace_back(Value(hpath), Value(dsname));
        const Value& mode = a.at(QStringLiteral("wcsmode"));
        wcsmodes.emplace_back(Value(hpath), mode.isNone() ? Value("pixel") : mode);
    } else {
        // Each error column becomes its own dataset named after dsname: with dsname "x", symerrcol
        // "err" gives the path hpath + "/err", named "x (+-)"; unset columns are skipped.
        const std::pair<const char*, const char*> cols[] = {
            {"datacol", ""}, {"symerrcol", " (+-)"}, {"poserrcol", " (+)"}, {"negerrcol", " (-)"}};
        for (const auto& [field, suffix] : cols) {
            const Value& col = a.at(QLatin1String(field));
            if (col.isNone())
                continue;
            if (!col.isStr())
                throw CommandError(tr("%1 must be text").arg(QLatin1String(field)));
            const QString path = hpath + QLatin1Char('/') + col.toStr().toLower();
            items.push_back(Value(path));
            namemap.emplace_back(Value(path), Value(dsname + QLatin1String(suffix)));
        }
    }
    ValueDict kw{{Value("namemap"), Value::dict(std::move(namemap))},
                 {Value("renames"), a.at(QStringLiteral("renames"))},
                 {Value("linked"), a.at(QStringLiteral("linked"))}};
    // wcsmodes is passed only in the whole-HDU case; for columns wcsmode is ignored.
    if (!wcsmodes.empty())
        kw.emplace_back(Value("wcsmodes"), Value::dict(std::move(wcsmodes)));
    // The filename passed on is already resolved; the return value is ImportFileFITS's list of
    // dataset names.
    return importFileFITS(ci, {Value(filename), Value::list(std::move(items))}, kw);
}

} // namespace

void registerStandardImportCommands() {
    // call_once makes later calls do nothing, so every command is registered only once per
    // process, even from several threads.
    static std::once_flag once;
    std::call_once(once, [] {
        CommandInterface::registerImportCommand(QStringLiteral("ImportFile"), importFile, 0);
        CommandInterface::registerImportCommand(QStringLiteral("ImportString"), importString, -1);
        CommandInterface::registerImportCommand(QStringLiteral("ImportFileCSV"), importFileCSV, 0);
        CommandInterface::registerImportCommand(QStringLiteral("ImportFile2D"), importFile2D, 0);
        CommandInterface::registerImportCommand(QStringLiteral("ImportFileND"), importFileND, 0);
        CommandInterface::registerImportCommand(QStringLiteral("ImportFileHDF5"), importFileHDF5, 0);
        CommandInterface::registerImportCommand(QStringLiteral("ImportFileFITS"), importFileFITS, 0);
        CommandInterface::registerImportCommand(QStringLiteral("ImportFITSFile"), importFITSFile, 1);
        // computes datasets rather than reading a file, but runs where the imports run
        registerDatasetPluginCommand();
        importplugins::registerCommand();
    });
}

Value reloadDataCommand(CommandInterface& ci) {
    // Rereads the linked datasets of the document and returns (names, errors), the same shape that
    // ImportFile returns.
    const ReloadResult r = reloadLinkedDatasets(*ci.document);
    return Value::tuple({Value::strings(r.names), errorDict(r.errors)});
}
