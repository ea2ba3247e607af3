/*
 * Implements the command vocabulary on top of a Document. Most changing commands resolve their
 * paths, build one operation, hand it to document->apply and, when verbose is set, print a
 * confirmation. Relative paths start at the widget named by currentpath_, which To moves and a
 * wipe of the document resets to "/". Queries resolve paths the same way and read nodes without
 * applying anything. Refusals are thrown as CommandError carrying translated text. Import commands
 * live in one registry per process, guarded by a mutex and shared by every interface.
 */
#include "scripting/commandinterface.h"

#include "scripting/clipboard.h"

#include "datasets/datasetbase.h"
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/operations.h"
#include "setting/settings.h"
#include "utils/translate.h"
#include "document/widget.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

namespace {

// Translation context used by every user-facing message in this file.
constexpr const TrContext& tr = trctx::CommandInterface;

} // namespace

CommandInterface::CommandInterface(Document* doc, QObject* parent)
    : QObject(parent), document(doc) {
    // Default sink for print: writes UTF-8 to stdout and flushes at once, so each line appears
    // immediately even when stdout is a pipe.
    output = [](const QString& text) {
        std::fputs(text.toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
    // After the document is wiped, the old cursor path would name a widget that is gone, so the
    // cursor returns to the root.
    connect(doc, &Document::sigWiped, this, [this] { currentpath_ = QStringLiteral("/"); });
}

Widget* CommandInterface::currentwidget() const {
    // The cursor is kept as a path: the widget it named may have been
    // deleted (or renamed) since, and then relative paths mean nothing. The
    // document remembers widgets found by absolute path, so commands deep in
    // a tree do not walk the whole path each time.
    try {
        // A null start is passed because currentpath_ is always stored as an absolute path, taken
        // from Widget::path() in To or set to "/".
        return document->resolveWidgetPath(nullptr, currentpath_);
    } catch (const std::exception&) {
        // Any failure to resolve is reported as a single message naming the stale path, rather
        // than as the resolver's own error.
        throw CommandError(
            tr("The current widget '%1' no longer exists; change to another one with To()")
                .arg(currentpath_));
    }
}

// The widget relative paths start from: none for an absolute path, which
// must still work when the current widget has gone.
Widget* CommandInterface::startOf(const QString& path) const {
    // Only a leading "/" counts as absolute; "." and "a/b" both start from the current widget.
    return path.startsWith(QLatin1Char('/')) ? document->basewidget() : currentwidget();
}

void CommandInterface::print(const QString& text) const {
    // Appends a newline only when one is missing, so "x" and "x\n" both come out as a single line.
    const QString line = text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
    // Callers may clear output; stdout is then written directly instead.
    if (output) {
        output(line);
    } else {
        const QByteArray b = line.toUtf8();
        std::fwrite(b.constData(), 1, std::size_t(b.size()), stdout);
        std::fflush(stdout);
    }
}

void CommandInterface::notAvailable(const QString& command) {
    // Always throws; the command name is inserted into the message.
    throw CommandError(tr("The command %1 is not available in this version of Orlix").arg(command));
}

QString CommandInterface::intOutOfRange(const QString& name, const QString& given) {
    return tr("%1 must be an integer from %2 to %3, not %4")
        .arg(name)
        .arg(std::numeric_limits<int>::min())
        .arg(std::numeric_limits<int>::max())
        .arg(given);
}

int CommandInterface::intArgument(const Value& v, const QString& name) {
    if (v.isInt() || v.isBool()) {
        // Bools count as integers here, so True gives 1.
        const std::int64_t i = v.toInt();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
            throw CommandError(intOutOfRange(name, v.repr()));
        return int(i);
    }
    // For example, 3.0 gives 3, while 2.5 and 3e9 are refused.
    if (v.isFloat()) {
        // whole numbers written as floats are fine; fractions are refused
        // rather than truncated
        const double d = v.toDouble();
        // The trunc comparison also rejects NaN, because NaN never equals itself; infinities fail
        // the range test.
        if (d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
            d > std::numeric_limits<int>::max())
            throw CommandError(intOutOfRange(name, v.repr()));
        return int(d);
    }
    // Strings, None and every other kind of value end here.
    throw CommandError(tr("%1 must be an integer, not %2").arg(name, v.repr()));
}

Node* CommandInterface::resolve(const QString& path) const {
    return document->resolvePath(startOf(path), path);
}

Setting* CommandInterface::resolveSetting(const QString& path) const {
    return document->resolveSettingPath(startOf(path), path);
}

Widget* CommandInterface::resolveWidget(const QString& path) const {
    return document->resolveWidgetPath(startOf(path), path);
}

// ---------------------------------------------------------------- changes

void CommandInterface::Action(const QString& action, const QString& widget) {
    Widget* w = resolveWidget(widget);
    // Actions are looked up by name on the resolved widget and run directly, without building an
    // operation.
    const WidgetAction* a = w->getAction(action);
    if (!a)
        throw CommandError(tr("Widget has no action %1").arg(action));
    a->function();
}

QString CommandInterface::Add(const QString& widgettype, const ValueDict& keywords) {
    // Defaults: the new widget goes under the current widget, takes an automatic name and is
    // placed at index -1.
    QString parentpath = QStringLiteral(".");
    bool autoadd = true;
    std::optional<QString> name;
    int index = -1;
    std::vector<std::pair<QString, Value>> settings;
    for (const auto& kv : keywords) {
        // Keyword names are read as strings; every key that is not one of the four known ones is
        // passed through as a setting.
        const QString key = kv.first.str();
        if (key == QLatin1String("widget"))
            parentpath = kv.second.str();
        else if (key == QLatin1String("autoadd"))
            autoadd = kv.second.toBool();
        else if (key == QLatin1String("name"))
            // None (or no keyword) asks for an automatic name; "" is a name
            // and as such refused
            name = kv.second.isNone() ? std::optional<QString>() : kv.second.str();
        else if (key == QLatin1String("index"))
            index = intArgument(kv.second, key);
        else
            settings.emplace_back(key, kv.second);
    }
    // Both the parent and the name are checked before the operation is applied, so a refused name
    // leaves the document unchanged.
    Widget* parent = resolveWidget(parentpath);
    if (name)
        Widget::checkName(parent, *name);
    auto* op = document->apply(std::make_unique<OperationWidgetAdd>(
        parent->path(), widgettype, autoadd, name.value_or(QString()), index, std::move(settings)));
    if (verbose)
        print(tr("Added a widget of type '%1' (%2)")
                  .arg(widgettype, op->widget() ? op->widget()->userdescription() : QString()));
    // The name comes from the operation, so it reports the automatic name when none was given.
    return op->createdName();
}

void CommandInterface::AddCustom(const QString& ctype, const QString& name, const Value& val,
                                 const QString& mode) {
    static const QStringList kinds{"constant", "function", "definition",
                                   "import",   "color",    "colormap"};
    // The type is checked first, so a bad type is reported even when the value is also wrong.
    if (!kinds.contains(ctype))
        throw CommandError(tr("Invalid type"));
    Value value = val;
    // Colormap values are validated by the evaluator; every other type must be a string.
    if (ctype == QLatin1String("colormap"))
        Evaluate::validateProcessColormap(val); // raises with the message
    else if (!val.isStr())
        throw CommandError(tr("Value should be string"));
    if (mode != QLatin1String("appendalways") && mode != QLatin1String("append") &&
        mode != QLatin1String("replace"))
        throw CommandError(tr("Invalid mode"));

    CustomList list = document->evaluate()->customList(ctype);
    const CustomEntry entry{name.trimmed(), value};
    // Matches the trimmed name against existing entries; only the first match is used.
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const CustomEntry& e) { return e.name == entry.name; });
    // Example with existing entries [a, b] and a new entry a: appendalways gives [a, b, a];
    // replace gives [a', b], keeping the position; append gives [b, a'], moving the entry to the
    // end.
    if (mode == QLatin1String("appendalways")) {
        list.append(entry);
    } else if (mode == QLatin1String("replace")) {
        if (same != list.end())
            *same = entry;
        else
            list.append(entry);
    } else {
        if (same != list.end())
            list.erase(same);
        list.append(entry);
    }
    // The whole edited list is set in one operation, so the change is a single undo step.
    document->apply(std::make_unique<OperationSetCustom>(ctype, list));
}

void CommandInterface::AddImportPath(const QString& directory) {
    // Only the interface's own search list changes; nothing is applied to the document.
    importpath << directory;
}

void CommandInterface::Remove(const QString& name) {
    Widget* w = resolveWidget(name);
    document->apply(std::make_unique<OperationWidgetDelete>(w->path()));
    if (verbose)
        print(tr("Removed widget '%1'").arg(name));
}

void CommandInterface::RemoveCustom(const QString& name) {
    // Kinds are searched in this order, and only the first entry found is removed; a name present
    // in two kinds needs two calls.
    for (const char* kind : {"import", "definition", "color", "colormap"}) {
        CustomList list = document->evaluate()->customList(QLatin1String(kind));
        for (int i = 0; i < list.size(); ++i) {
            if (list[i].name == name) {
                list.removeAt(i);
                document->apply(std::make_unique<OperationSetCustom>(QLatin1String(kind), list));
                return;
            }
        }
    }
    // Reached only when none of the four kinds holds the name.
    throw CommandError(tr("Custom variable not defined"));
}

QString CommandInterface::CloneWidget(const QString& widget, const QString& newparent,
                                     const QString& newname) {
    const Widget* w = resolveWidget(widget);
    // The new parent is resolved to an absolute path before cloning, since the operation receives
    // a path rather than a widget.
    const QString parentpath = resolveWidget(newparent)->path();
    auto* op = document->apply(std::make_unique<OperationWidgetClone>(w, parentpath, newname));
    Widget* copy = op->newWidget();
    // A null copy means the clone failed, and the operation's own error text becomes the message.
    if (!copy) throw CommandError(op->errors());
    return copy->path();
}

void CommandInterface::Rename(const QString& widget, const QString& newname) {
    Widget* w = resolveWidget(widget);
    document->apply(std::make_unique<OperationWidgetRename>(w->path(), newname));
}

void CommandInterface::Set(const QString& settingpath, const Value& val) {
    Setting* s = resolveSetting(settingpath);
    // An InvalidType carrying its own message is passed on unchanged; one with an empty message is
    // replaced by a description of the setting and the refused value.
    try {
        document->apply(std::make_unique<OperationSettingSet>(s->path(), val));
    } catch (const InvalidType& e) {
        if (!e.message().isEmpty())
            throw;
        throw InvalidType(refusedValueText(*s, val));
    }
    if (verbose)
        print(tr("Set setting '%1' to %2").arg(settingpath, s->get().repr()));
}

void CommandInterface::SetCompatLevel(int level) {
    document->setCompatLevel(level);
}

void CommandInterface::SetToReference(const QString& settingpath, const QString& val) {
    Setting* s = resolveSetting(settingpath);
    // The setting is given a reference object wrapping the text, not the text itself as a value.
    document->apply(std::make_unique<OperationSettingSet>(
        s->path(), ReferencePtr(std::make_shared<Reference>(val))));
    if (verbose)
        print(tr("Set setting '%1' to %2").arg(settingpath, Value(val).repr()));
}

void CommandInterface::TagDatasets(const QString& tag, const QStringList& datasets) {
    document->apply(std::make_unique<OperationDataTag>(tag, datasets));
    if (verbose)
        print(tr("Applied tag %1 to datasets %2").arg(tag, datasets.join(QLatin1Char(' '))));
}

namespace {

// A null array prints as None; otherwise the values are copied in flat order and shown in Value's
// repr form.
QString arrayText(const NDArray& a) {
    if (!a)
        return QStringLiteral("None");
    std::vector<double> v(a.data(), a.data() + a.size());
    return Value::floats(v).repr();
}

// Strictly increasing: [1, 2, 2] fails, and any NaN fails because the comparison is false. Arrays
// with zero or one element pass.
bool ascending(const NDArray& a) {
    for (std::size_t i = 1; i < a.size(); ++i)
        if (!(a.data()[i] > a.data()[i - 1]))
            return false;
    return true;
}

} // namespace

void CommandInterface::SetData(const QString& name, const NDArray& val, const NDArray& symerr,
                               const NDArray& negerr, const NDArray& poserr) {
    // The error arrays are passed on as given; a null array leaves that kind of error out.
    auto ds = std::make_shared<Dataset>(val, symerr, negerr, poserr);
    document->apply(std::make_unique<OperationDatasetSet>(name, ds));
    if (verbose)
        print(tr("Set dataset '%1':\n Values = %2\n Symmetric errors = %3\n Negative errors = "
                 "%4\n Positive errors = %5")
                  .arg(name, arrayText(val), arrayText(symerr), arrayText(negerr),
                       arrayText(poserr)));
}

void CommandInterface::SetDataText(const QString& name, const QStringList& val) {
    document->apply(
        std::make_unique<OperationDatasetSet>(name, std::make_shared<DatasetText>(val)));
    if (verbose)
        print(tr("Set text dataset '%1'\nValues = %2")
                  .arg(name, Value::strings(val).repr()));
}

void CommandInterface::SetDataDateTime(const QString& name, const std::vector<double>& datevals) {
    // Copies the values into a fresh column and wraps it as a one-dimensional array of the same
    // length.
    Column col(datevals.size());
    std::copy(datevals.begin(), datevals.end(), col.data());
    document->apply(std::make_unique<OperationDatasetSet>(
        name, std::make_shared<DatasetDateTime>(NDArray(col, {datevals.size()}))));
    if (verbose)
        print(tr("Set dataset '%1':\n Values = %2").arg(name, Value::floats(datevals).repr()));
}

void CommandInterface::SetDataND(const QString& name, const NDArray& val) {
    document->apply(std::make_unique<OperationDatasetSet>(name, std::make_shared<DatasetND>(val)));
    if (verbose)
        print(tr("Set dataset (nD) '%1':\n Values = %2\n").arg(name, arrayText(val)));
}

void CommandInterface::SetData2D(const QString& name, const NDArray& data,
                                 std::optional<std::pair<double, double>> xrange,
                                 std::optional<std::pair<double, double>> yrange,
                                 const NDArray& xedge, const NDArray& yedge,
                                 const NDArray& xcent, const NDArray& ycent) {
    // Order is checked before length, so an array that is both unsorted and the wrong size is
    // reported as unsorted.
    if ((xedge && !ascending(xedge)) || (yedge && !ascending(yedge)))
        throw CommandError(tr("xedge and yedge must be ascending, if given"));
    if ((xcent && !ascending(xcent)) || (ycent && !ascending(ycent)))
        throw CommandError(tr("xcent and ycent must be ascending, if given"));
    // Data with other than two dimensions is treated as a single row. For 3×4 data, xedge needs 5
    // values, yedge 4, xcent 4 and ycent 3.
    const std::size_t rows = data.ndim() == 2 ? data.rows() : 1;
    const std::size_t cols = data.ndim() == 2 ? data.cols() : data.size();
    if ((xedge && xedge.size() != cols + 1) || (yedge && yedge.size() != rows + 1))
        throw CommandError(tr("xedge and yedge lengths must be data shape+1"));
    if ((xcent && xcent.size() != cols) || (ycent && ycent.size() != rows))
        throw CommandError(tr("xcent and ycent lengths must be data shape"));
    document->apply(std::make_unique<OperationDatasetSet>(
        name, std::make_shared<Dataset2D>(data, xrange, yrange, xedge, yedge, xcent, ycent)));
    if (verbose)
        print(tr("Set 2d dataset '%1'").arg(name));
}

void CommandInterface::To(const QString& where) {
    Widget* w = resolveWidget(where);
    // Stores the widget's absolute path rather than the widget, so later lookups notice when it
    // has been deleted.
    currentpath_ = w->path();
    if (verbose)
        print(tr("Changed to widget '%1'").arg(currentpath_));
}

// ---------------------------------------------------------------- queries

QString CommandInterface::CurrentPath() const {
    // Throws when the current widget has gone, instead of returning the stale path.
    return currentwidget()->path();
}

Value CommandInterface::Get(const QString& var) const {
    return resolveSetting(var)->get();
}

QStringList CommandInterface::GetChildren(const QString& where) const {
    return resolveWidget(where)->childnames();
}

Value CommandInterface::GetDataType(const QString& name) const {
    // An unknown name gives an empty Value rather than an error.
    auto ds = document->findData(name);
    if (!ds)
        return Value();
    return Value(ds->dataTypeName());
}

std::vector<std::array<int, 4>> CommandInterface::GetColormap(const QString& name, bool invert,
                                                              int nvals) const {
    // a million rows are more than any colour map holds distinct colours
    constexpr int kMaxValues = 1 << 20;
    if (nvals > kMaxValues)
        throw CommandError(tr("nvals must be at most %1, not %2").arg(kMaxValues).arg(nvals));
    // Values of nvals below the cap are passed through unchanged to getColormapArray.
    return getColormapArray(document->evaluate()->getColormap(name, invert), nvals);
}

QStringList CommandInterface::GetDatasets() const {
    return document->datasetNames();
}

void CommandInterface::List(const QString& where) const {
    Widget* w = resolveWidget(where);
    if (w->childCount() == 0) {
        // The message is right-aligned in a field 30 characters wide, as in the column layout
        // below.
        print(QStringLiteral("%1").arg(tr("No children found"), 30));
        return;
    }
    // One row per child: name and type right-aligned to 10 characters, description to 30; longer
    // text is not cut.
    for (const auto& c : w->childList())
        print(QStringLiteral("%1 %2 %3")
                  .arg(c->name, 10)
                  .arg(c->typeName(), 10)
                  .arg(c->userdescription(), 30));
}

QStringList CommandInterface::NodeChildren(const QString& path, const QString& types) const {
    Node* n = resolve(path);
    QStringList widgets, groups, settings;
    const Settings* g = nullptr;
    // A widget lists its children and also the groups and settings of its settings object; a
    // settings group lists only groups and settings; a single setting lists nothing.
    if (n->iswidget()) {
        auto* w = static_cast<Widget*>(n);
        widgets = w->childnames();
        g = w->settings.get();
    } else if (n->issettings()) {
        g = static_cast<Settings*>(n);
    }
    if (g) {
        groups = g->getSettingsNames();
        settings = g->getSettingNames();
    }
    if (types == QLatin1String("widget"))
        return widgets;
    if (types == QLatin1String("settinggroup"))
        return groups;
    if (types == QLatin1String("setting"))
        return settings;
    // Any value of types other than the three known ones returns everything, in the order widgets,
    // groups, settings.
    return widgets + groups + settings;
}

QString CommandInterface::NodeType(const QString& path) const {
    Node* n = resolve(path);
    if (n->iswidget())
        return QStringLiteral("widget");
    if (n->issettings())
        return QStringLiteral("settinggroup");
    // Whatever is neither a widget nor a settings group is reported as a setting.
    return QStringLiteral("setting");
}

Value CommandInterface::ResolveReference(const QString& setn) const {
    const Setting* s = resolveSetting(setn);
    // A setting that is not a reference gives an empty Value.
    if (!s->isReference())
        return Value();
    // Follows chains of references, such as A to B to C, and reports the final setting's path; the
    // walk stops after 1000 steps, so a loop ends with a setting that may still be a reference.
    for (int guard = 0; s->isReference() && guard < 1000; ++guard)
        s = s->getReference()->resolve(s);
    return Value(s->path());
}

QString CommandInterface::SettingType(const QString& settingpath) const {
    return resolveSetting(settingpath)->typeName();
}

QString CommandInterface::WidgetType(const QString& path) const {
    Node* n = resolve(path);
    if (!n->iswidget())
        throw CommandError(tr("Path '%1' is not a widget").arg(path));
    return static_cast<Widget*>(n)->typeName();
}

namespace {

// Function-local statics are created on first use, so registration can run during start-up without
// depending on the order in which globals are initialised.
std::mutex& importMutex() {
    static std::mutex m;
    return m;
}

std::vector<CommandInterface::ImportCommandEntry>& importRegistry() {
    static std::vector<CommandInterface::ImportCommandEntry> r;
    return r;
}

} // namespace

void CommandInterface::registerImportCommand(const QString& name, ImportCommand function,
                                             int filenamearg) {
    std::lock_guard<std::mutex> lock(importMutex());
    auto& r = importRegistry();
    // Registering a name that already exists replaces that entry in place, keeping its position in
    // the list.
    for (auto& e : r) {
        if (e.name == name) {
            e = {name, std::move(function), filenamearg};
            return;
        }
    }
    r.push_back({name, std::move(function), filenamearg});
}

std::vector<CommandInterface::ImportCommandEntry> CommandInterface::importCommands() {
    std::lock_guard<std::mutex> lock(importMutex());
    // Returns a copy taken under the lock, so callers can iterate it while other threads register
    // commands.
    return importRegistry();
}

const QStringList& CommandInterface::unsafe_commands() {
    static const QStringList l{"Export", "Print", "Save"};
    return l;
}

QString CommandInterface::findFileOnImportPath(const QString& filename) const {
    // Each directory is tried by actually opening the file, so a file that exists but cannot be
    // read is skipped.
    for (const QString& dir : importpath) {
        const QString joined = QDir(dir).filePath(filename);
        QFile f(joined);
        if (f.open(QIODevice::ReadOnly))
            return joined;
    }
    // When no directory matches, the name is returned as given, to be resolved against the working
    // directory.
    return filename;
}
