/*
 * Moves widgets and datasets between documents through the clipboard and turns a pasted widget
 * list back into widgets. A copied list holds a count line, four header lines per widget, then
 * each widget's save commands, plus an HMAC mark under a per-process random key recording whether
 * the source document was trusted. Pasting parses the list strictly and checks that every entry
 * has a home before changing anything. It replays the lines through a command interface inside one
 * batched operation, and drops the target's trust when the mark does not vouch for the list.
 * Dataset text is accepted only as calls of fixed data commands with literal arguments, run in an
 * untrusted scratch document and copied in under free names.
 */
#include "scripting/clipboard.h"

#include "datasets/datasetbase.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/loading.h"
#include "document/operations.h"
#include "document/safety.h"
#include "python/pythonruntime.h"
#include "scripting/commandbindings_p.h"
#include "scripting/documentloader.h"
#include "utils/translate.h"
#include "utils/value.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMessageAuthenticationCode>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSet>
#include <QTextStream>

namespace py = pybind11;

namespace {

// Undo descriptions and error messages here are translated in the Operation context.
constexpr const TrContext& tr = trctx::Operation;

// Beyond these a list is refused rather than read: a clipboard can hold
// anything, and a widget tree nested without end would exhaust the stack of
// everything that walks it later.
constexpr qsizetype kMaxListChars = qsizetype(1) << 27;
// kMaxNesting caps how deep To lines may go below the pasted widget. kMaxListChars (134,217,728)
// caps both the byte size read from the clipboard and the character count of the parsed text.
constexpr int kMaxNesting = 64;

// Marks the lists this program made, and the trust of the document they
// came from, so that only those keep a trusted document trusted. The key
// lives as long as the process: lists from another process, or altered on
// the way, do not carry a valid mark.
constexpr char originMimeType[] = "application/x-vnd.orlix-origin";

const QByteArray& originKey() {
    // Made on first use from the system random generator and kept in a function-local static, so
    // every mark in this process uses the same key.
    static const QByteArray key = [] {
        // Thirty-two bytes filled as eight 32-bit words; the size must stay a multiple of four for
        // the word pointers to cover it exactly.
        QByteArray k(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(k.data()),
                                             reinterpret_cast<quint32*>(k.data() + k.size()));
        return k;
    }();
    return key;
}

QByteArray originMark(const QByteArray& payload, bool trusted) {
    // HMAC-SHA256 over a trust prefix plus the payload, returned as hex. The prefix binds trust
    // into the mark, so an untrusted mark never equals the trusted mark getWidgetMime checks
    // against, even for the same bytes.
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, originKey());
    mac.addData(trusted ? "trusted\n" : "untrusted\n");
    mac.addData(payload);
    return mac.result().toHex();
}

// ---------------------------------------------------------------- reading lists

// One command of a widget's save text.
struct SaveLine {
    // Up stands for To('..') alone and carries nothing, while Add holds a widget type in text and
    // its name in value.
    enum Kind { Set, SetReference, Add, To, Up } kind;
    QString text;  // setting path, widget type or child name
    Value value;   // value; reference path or widget name as Str
};

// One widget of the list: its decoded header lines and its save lines in order.
struct ListEntry {
    QString type, name, path;
    std::vector<SaveLine> lines;
};

// A count line: plain decimal digits, small enough to mean something.
std::optional<int> readCount(const QString& line) {
    // At most nine digits, so toInt cannot overflow: 999999999 is below 2^31. Signs, spaces and
    // empty lines are refused.
    if (line.isEmpty() || line.size() > 9)
        return std::nullopt;
    for (const QChar c : line)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return line.toInt();
}

std::optional<QString> readString(QStringView literal) {
    // Parses one literal and accepts only a string; other literal types and parse errors both give
    // nothing.
    try {
        const Value v = Value::parseLiteral(literal);
        if (v.isStr())
            return v.toStr();
    } catch (const LiteralError&) {
    }
    return std::nullopt;
}

// A name a widget may carry: no path separator, no control characters.
bool plainName(const QString& name) {
    // Empty, "." and ".." are refused, so a To line can neither stay put nor climb; DEL (0x7f)
    // counts as a control character too.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// A setting path relative to the widget and not leaving it.
bool insidePath(const QString& path) {
    if (path.isEmpty())
        return false;
    // Every slash-separated part must be non-empty and not . or ..; "a//b", "/a" and "a/../b"
    // fail, while "Line/width" passes.
    for (const QStringRef& part : path.splitRef(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

// A widget type that can be pasted at all: registered, and not the root.
bool knownType(const QString& type) {
    const WidgetType* cls = WidgetFactory::instance().getWidgetClass(type);
    // The root is recognised by an allowed-parents list of exactly ["none"]; unregistered types
    // give null and are refused.
    return cls && cls->allowedParents != QStringList{QStringLiteral("none")};
}

std::optional<SaveLine> readSaveLine(const QString& line) {
    // Returns the text between the prefix and the final ')'. Example: "To('x')" with head "To("
    // has size 7, so mid(3, 3) gives "'x'".
    const auto call = [&](QLatin1String head) -> std::optional<QStringView> {
        if (!line.startsWith(head) || !line.endsWith(QLatin1Char(')')))
            return std::nullopt;
        return QStringView(line).mid(head.size(), line.size() - head.size() - 1);
    };
    // Checked before the general To( form, because '..' would fail plainName there.
    if (line == QLatin1String("To('..')"))
        return SaveLine{SaveLine::Up, {}, {}};
    if (const auto args = call(QLatin1String("To("))) {
        const auto name = readString(*args);
        if (!name || !plainName(*name))
            return std::nullopt;
        return SaveLine{SaveLine::To, *name, {}};
    }
    // Tries Set( then SetToReference(; neither prefix starts the other, so at most one matches.
    for (const bool ref : {false, true}) {
        const auto args = call(ref ? QLatin1String("SetToReference(") : QLatin1String("Set("));
        if (!args)
            continue;
        Value pair;
        try {
            // Wraps the arguments in parentheses and parses them as one tuple, so "'a/b', 3"
            // becomes a 2-tuple. Any other arity, a non-string or escaping path, or a non-string
            // reference target is refused.
            pair = Value::parseLiteral(QString(QLatin1Char('(') + args->toString() + QLatin1Char(')')));
        } catch (const LiteralError&) {
            return std::nullopt;
        }
        if (pair.type() != Value::Type::Tuple || pair.items().size() != 2 || !pair[0].isStr() ||
            !insidePath(pair[0].toStr()) || (ref && !pair[1].isStr()))
            return std::nullopt;
        return SaveLine{ref ? SaveLine::SetReference : SaveLine::Set, pair[0].toStr(), pair[1]};
    }
    if (const auto args = call(QLatin1String("Add("))) {
        static const QLatin1String tail(", autoadd=False");
        static const QLatin1String mid(", name=");
        // Accepts only the exact shape Add(<type>, name=<name>, autoadd=False), with a registered,
        // pastable type and a plain name.
        if (!args->endsWith(tail))
            return std::nullopt;
        const QStringView inner = args->left(args->size() - tail.size());
        const auto at = inner.indexOf(mid);
        if (at < 0)
            return std::nullopt;
        const auto type = readString(inner.left(at));
        const auto name = readString(inner.mid(at + mid.size()));
        if (!type || !knownType(*type) || !name || !plainName(*name))
            return std::nullopt;
        return SaveLine{SaveLine::Add, *type, Value(*name)};
    }
    return std::nullopt;
}

// The list read in full, or nothing when any part of it breaks the rules.
std::optional<std::vector<ListEntry>> readWidgetList(const QString& text) {
    if (text.size() > kMaxListChars)
        return std::nullopt;
    QStringList lines = text.split(QLatin1Char('\n'));
    // A trailing newline leaves an empty last element, dropped so the line counts add up.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    const auto count = lines.isEmpty() ? std::nullopt : readCount(lines[0]);
    // Each entry needs four header lines after the count line, so a count of 2 needs at least 9
    // lines. Because of this check, out below can never be larger than a quarter of the line
    // count.
    if (!count || *count < 1 || qsizetype(*count) * 4 + 1 > lines.size())
        return std::nullopt;
    std::vector<ListEntry> out(static_cast<std::size_t>(*count));
    std::vector<int> linecounts;
    qsizetype total = 0;
    int pos = 1;
    for (ListEntry& e : out) {
        // Each entry's header lines are the bare type, the name literal, the path literal and its
        // save-line count.
        e.type = lines[pos];
        const auto name = readString(lines[pos + 1]);
        const auto path = readString(lines[pos + 2]);
        const auto n = readCount(lines[pos + 3]);
        pos += 4;
        if (!knownType(e.type) || !name || !plainName(*name) || !path || !n)
            return std::nullopt;
        e.name = *name;
        e.path = *path;
        linecounts.push_back(*n);
        total += *n;
    }
    // The save-line counts must cover exactly the remaining lines, no more and no fewer.
    if (total != lines.size() - pos)
        return std::nullopt;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // depth is To minus Up within one entry, starting at zero. An Up at depth zero would leave
        // the pasted widget and is refused.
        int depth = 0;
        for (int k = 0; k < linecounts[i]; ++k) {
            auto line = readSaveLine(lines[pos++]);
            if (!line)
                return std::nullopt;
            if (line->kind == SaveLine::To && ++depth > kMaxNesting)
                return std::nullopt;
            if (line->kind == SaveLine::Up && --depth < 0)
                return std::nullopt;
            out[i].lines.push_back(std::move(*line));
        }
    }
    return out;
}

// The nearest widget from parent upwards that may hold type.
Widget* homeFor(const Widget* parent, const QString& type) {
    const WidgetType* cls = WidgetFactory::instance().getWidgetClass(type);
    // Climbs from parent through its ancestors and returns the first one the type accepts. The
    // result is null when the type is unregistered or no ancestor accepts it.
    for (const Widget* w = parent; w && cls; w = w->parent)
        if (cls->willAllowParent(w))
            return const_cast<Widget*>(w);
    return nullptr;
}

// Closes the batch however the paste ends.
struct BatchScope {
    // Opens the document's history batch for op, and the destructor closes it by passing null, so
    // it closes on normal exit and while an exception unwinds.
    BatchScope(Document& d, OperationMultiple* op) : doc(d) { doc.batchHistory(op); }
    ~BatchScope() { doc.batchHistory(nullptr); }
    Document& doc;
};

// ---------------------------------------------------------------- datasets

// Dataset text may only make datasets from the values it holds: each
// statement one call of these commands with literal arguments.
const QSet<QString>& dataCommands() {
    static const QSet<QString> names{
        QStringLiteral("ImportString"),   QStringLiteral("ImportString2D"),
        QStringLiteral("ImportStringND"), QStringLiteral("SetDataText"),
        QStringLiteral("SetData"),        QStringLiteral("SetDataND"),
        QStringLiteral("SetData2D"),      QStringLiteral("SetDataDateTime")};
    return names;
}

bool onlyValueCommands(const QByteArray& script) {
    // Starts the runtime before taking the GIL, which is held for every Python call below.
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    try {
        const py::module_ ast = py::module_::import("ast");
        const py::object tree =
            ast.attr("parse")(py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                script.constData(), script.size(), "strict")));
        const py::object exprType = ast.attr("Expr"), callType = ast.attr("Call"),
                         nameType = ast.attr("Name");
        const py::object literal = ast.attr("literal_eval");
        // The text is parsed by Python's ast module, never run. Each top-level statement must be a
        // bare call of a plain name from dataCommands. A keyword with no name (**kwargs) is
        // refused.
        for (const py::handle stmt : tree.attr("body")) {
            if (!py::isinstance(stmt, exprType))
                return false;
            const py::object call = stmt.attr("value");
            if (!py::isinstance(call, callType) || !py::isinstance(call.attr("func"), nameType))
                return false;
            const QString name = QString::fromStdString(call.attr("func").attr("id").cast<std::string>());
            if (!dataCommands().contains(name))
                return false;
            for (const py::handle arg : call.attr("args"))
                literal(arg);
            for (const py::handle kw : call.attr("keywords")) {
                if (kw.attr("arg").is_none())
                    return false;
                literal(kw.attr("value"));
            }
        }
        return true;
    } catch (const py::error_already_set&) {
        // not text, not parsable, nested too deeply, or not a literal
        return false;
    }
}

QString freeDatasetName(const Document& doc, const QString& name) {
    // Keeps the name when free, otherwise tries _2, _3 and so on. Example: with "x" and "x_2"
    // taken, "x" becomes "x_3".
    if (!doc.hasData(name))
        return name;
    for (qint64 i = 2;; ++i) {
        const QString n = name + QLatin1Char('_') + QString::number(i);
        if (!doc.hasData(n))
            return n;
    }
}

} // namespace

namespace clipboard {

QString widgetListText(const std::vector<Widget*>& widgets) {
    // Writes all headers first, then all save texts. Each count is the number of newlines in a
    // widget's save text, which readWidgetList needs to add up to the lines that follow.
    QStringList header{QString::number(widgets.size())};
    QString texts;
    for (const Widget* w : widgets) {
        const QString text = w->getSaveText();
        // Name and path are written as literals through repr so that readString reads them back;
        // the type is written bare.
        header << w->typeName() << Value(w->name).repr() << Value(w->path()).repr()
               << QString::number(text.count(QLatin1Char('\n')));
        texts += text;
    }
    return header.join(QLatin1Char('\n')) + QLatin1Char('\n') + texts;
}

QMimeData* generateWidgetsMime(const std::vector<Widget*>& widgets) {
    auto* data = new QMimeData;
    const QByteArray bytes = widgetListText(widgets).toUtf8();
    // Trusted only when the list is non-empty and every widget's document is in secure mode.
    bool trusted = !widgets.empty();
    for (const Widget* w : widgets)
        trusted = trusted && w->document && w->document->evaluate()->inSecureMode();
    data->setData(QLatin1String(widgetMimeType), bytes);
    // The mark covers the exact UTF-8 bytes stored, so getWidgetMime can recompute it from what it
    // reads.
    data->setData(QLatin1String(originMimeType), originMark(bytes, trusted));
    return data;
}

QMimeData* generateDatasetsMime(const QStringList& names, const Document& document) {
    // Carries two formats: dataMimeType holds the dump commands that pasteDatasets replays, and
    // plain text holds each dataset's text form joined by newlines. Names not found are skipped.
    QString commands, text;
    QTextStream out(&commands);
    QStringList blocks;
    for (const QString& name : names) {
        const auto ds = document.findData(name);
        if (!ds)
            continue;
        const auto copy = ds->returnCopy();
        copy->saveDataDumpToText(out, name);
        blocks << copy->datasetAsText();
    }
    // QTextStream buffers its writes, so it is flushed before commands is read.
    out.flush();
    auto* data = new QMimeData;
    data->setData(QLatin1String(dataMimeType), commands.toUtf8());
    data->setText(blocks.join(QLatin1Char('\n')));
    return data;
}

bool isDataMime(const QMimeData* data) {
    return data && data->hasFormat(QLatin1String(dataMimeType));
}

bool isClipboardDataMime() {
    return isDataMime(QGuiApplication::clipboard()->mimeData());
}

std::optional<WidgetMime> getWidgetMime(const QMimeData* data) {
    if (!data || !data->hasFormat(QLatin1String(widgetMimeType)))
        return std::nullopt;
    const QByteArray bytes = data->data(QLatin1String(widgetMimeType));
    // Oversized payloads are refused before decoding.
    if (bytes.size() > kMaxListChars)
        return std::nullopt;
    const QByteArray mark = data->data(QLatin1String(originMimeType));
    // Trust needs a non-empty mark equal to the trusted mark of these exact bytes. A missing,
    // altered or untrusted mark still returns the list, marked untrusted.
    const bool trusted = !mark.isEmpty() && mark == originMark(bytes, true);
    return WidgetMime{QString::fromUtf8(bytes), trusted};
}

// The widget list of data, with images made into image widgets.
std::optional<WidgetMime> widgetsOrImage(const QMimeData* data) {
    if (!data)
        return std::nullopt;
    // A widget list takes precedence over any image format on the same data.
    if (auto list = getWidgetMime(data))
        return list;
    // the lists made here hold nothing but the image, so they are as
    // trusted as anything this program writes itself
    if (data->hasFormat(QLatin1String(svgMimeType)))
        return WidgetMime{
            convertImgtoWidgetMime(data->data(QLatin1String(svgMimeType)), QLatin1String(svgMimeType)),
            true};
    // Raster images of any format are re-encoded as PNG; a null image or failed encode gives
    // nothing.
    if (data->hasImage()) {
        const QImage img = qvariant_cast<QImage>(data->imageData());
        if (img.isNull())
            return std::nullopt;
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (!img.save(&buf, "PNG"))
            return std::nullopt;
        return WidgetMime{convertImgtoWidgetMime(png, QStringLiteral("image/png")), true};
    }
    return std::nullopt;
}

std::optional<WidgetMime> getClipboardWidgetMime() {
    return widgetsOrImage(QGuiApplication::clipboard()->mimeData());
}

QStringList getMimeWidgetTypes(const QString& list) {
    QStringList out;
    // These helpers each reparse the whole list; a list breaking any rule gives an empty result or
    // 0, never a partial one.
    if (const auto entries = readWidgetList(list))
        for (const ListEntry& e : *entries)
            out << e.type;
    return out;
}

QStringList getMimeWidgetPaths(const QString& list) {
    QStringList out;
    if (const auto entries = readWidgetList(list))
        for (const ListEntry& e : *entries)
            out << e.path;
    return out;
}

int getMimeWidgetCount(const QString& list) {
    const auto entries = readWidgetList(list);
    return entries ? int(entries->size()) : 0;
}

bool isWidgetMimePastable(const Widget* parent, const QString& list) {
    const QStringList types = getMimeWidgetTypes(list);
    // An unreadable list yields no types and so is never pastable. Each type needs a home at
    // parent or an ancestor.
    if (!parent || types.isEmpty())
        return false;
    for (const QString& t : types)
        if (!homeFor(parent, t))
            return false;
    return true;
}

bool isMimeDropable(const Widget* parent, const QString& list) {
    const QStringList types = getMimeWidgetTypes(list);
    if (!parent || types.isEmpty())
        return false;
    // Stricter than pasting: each type must accept parent itself, with no climbing. getWidgetClass
    // is non-null here because the types passed knownType in readWidgetList.
    for (const QString& t : types)
        if (!WidgetFactory::instance().getWidgetClass(t)->willAllowParent(parent))
            return false;
    return true;
}

QString convertImgtoWidgetMime(const QByteArray& bytes, const QString& type) {
    const bool svg = type == QLatin1String(svgMimeType);
    const QString wtype = svg ? QStringLiteral("svgfile") : QStringLiteral("imagefile");
    const QString name = wtype + QLatin1Char('1');
    const QString setting = svg ? QStringLiteral("embeddedSVGData")
                                : QStringLiteral("embeddedImageData");
    // Emits a one-widget list in widgetListText's layout: two save lines set filename and embed
    // the bytes as base64. Pasting places widgets by parent, not by the header path.
    const QStringList lines{
        QStringLiteral("1"),
        wtype,
        Value(name).repr(),
        Value(QStringLiteral("/page1/") + name).repr(),
        QStringLiteral("2"),
        QStringLiteral("Set('filename', ") + Value(QStringLiteral("{embedded}")).repr() +
            QLatin1Char(')'),
        QStringLiteral("Set('") + setting + QStringLiteral("', ") +
            Value(QString::fromLatin1(bytes.toBase64())).repr() + QLatin1Char(')')};
    // The trailing newline makes the last line count, matching the "2" count line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool canPaste(const QMimeData* data, const Widget* parent) {
    const auto list = widgetsOrImage(data);
    return list && isWidgetMimePastable(parent, list->text);
}

std::vector<Widget*> pasteInto(Document& document, Widget* parent, const QMimeData* data,
                               int index) {
    const auto list = widgetsOrImage(data);
    // Checked first so an unpastable list returns empty without touching history; the operation
    // checks again when applied.
    if (!list || !isWidgetMimePastable(parent, list->text))
        return {};
    auto* op = document.apply(
        std::make_unique<OperationWidgetPaste>(parent->path(), *list, index));
    return op->newWidgets();
}

std::vector<Widget*> dropInto(Document& document, Widget* parent, const QMimeData* data,
                              int index) {
    const auto list = widgetsOrImage(data);
    // Uses the stricter drop test, but the same paste operation, which still places each widget
    // through homeFor.
    if (!list || !isMimeDropable(parent, list->text))
        return {};
    auto* op = document.apply(
        std::make_unique<OperationWidgetPaste>(parent->path(), *list, index));
    return op->newWidgets();
}

void cutWidgets(Document& document, const std::vector<Widget*>& widgets) {
    if (widgets.empty())
        return;
    // Paths and the clipboard contents are taken before the delete, while the cut widgets still
    // exist.
    QStringList paths;
    for (const Widget* w : widgets)
        paths << w->path();
    QGuiApplication::clipboard()->setMimeData(generateWidgetsMime(widgets));
    document.apply(std::make_unique<OperationWidgetsDelete>(paths));
}

void copyDatasets(const Document& document, const QStringList& names) {
    QGuiApplication::clipboard()->setMimeData(generateDatasetsMime(names, document));
}

QStringList pasteDatasets(Document& document) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!isDataMime(data))
        return {};
    // The returned names may carry _N suffixes when the originals were taken.
    return document.apply(std::make_unique<OperationDataPaste>(data))->newNames();
}

} // namespace clipboard

// ---------------------------------------------------------------- operations

OperationWidgetPaste::OperationWidgetPaste(const QString& parentpath, clipboard::WidgetMime list,
                                           int index, QStringList newnames)
    : OperationMultiple({}, tr("paste widget")), parentpath_(parentpath), list_(std::move(list)),
      index_(index), newnames_(std::move(newnames)) {}

void OperationWidgetPaste::do_(Document& doc) {
    // a redo replays the list from scratch
    operations_.clear();
    newwidgets_.clear();
    errors_.clear();

    // everything is checked before anything changes
    const auto entries = readWidgetList(list_.text);
    if (!entries)
        throw CommandError(tr("Invalid widget data on the clipboard"));
    // Every entry must find a home before anything is added, so a list with one unplaceable widget
    // adds none.
    Widget* target = doc.resolveWidgetPath(nullptr, parentpath_);
    std::vector<Widget*> homes;
    for (const auto& e : *entries) {
        Widget* home = homeFor(target, e.type);
        if (!home)
            throw CommandError(tr("Cannot find suitable parent for pasting"));
        homes.push_back(home);
    }
    // the same check as the scripts of untrusted documents get, whatever
    // the document's own trust
    {
        const QStringList lines = list_.text.split(QLatin1Char('\n'));
        QString script;
        // The script is the save lines alone, starting after the header; with two entries it
        // starts at line index 9.
        const qsizetype first = 1 + 4 * qsizetype(entries->size());
        for (qsizetype i = first; i < lines.size(); ++i)
            script += lines[i] + QLatin1Char('\n');
        try {
            // Safety and parse failures both become CommandErrors here, before any widget is made.
            compileChecked(script, CompileMode::Exec, QStringLiteral("<clipboard>"), false);
        } catch (const SafeEvalException& e) {
            throw CommandError(e.message());
        } catch (const CodeParseError& e) {
            throw CommandError(e.message());
        }
    }

    try {
        // While batch lives, the applies below are gathered into this operation, whose operations_
        // the catch below undoes.
        BatchScope batch(doc, this);
        CommandInterface ci(&doc);
        // index advances after each widget so pasted widgets keep list order; a negative index is
        // left as it is.
        int index = index_;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const ListEntry& e = (*entries)[i];
            Widget* home = homes[i];
            // Names from newnames_ take precedence by position over the list's names. A name
            // already used under home, not plain, or refused by checkName is cleared before
            // OperationWidgetAdd gets it.
            QString name = i < std::size_t(newnames_.size()) ? newnames_[int(i)] : e.name;
            if (home->hasChild(name) || !plainName(name))
                name.clear();
            else if (!name.isEmpty()) {
                try {
                    Widget::checkName(home, name);
                } catch (const std::invalid_argument&) {
                    name.clear();
                }
            }
            auto* add = doc.apply(
                std::make_unique<OperationWidgetAdd>(home->path(), e.type, false, name, index));
            Widget* made = add->widget();
            newwidgets_.push_back(made);
            if (index >= 0)
                ++index;

            // Commands run relative to the new widget, which is why To and Up were checked never
            // to climb above it.
            ci.To(made->path());
            // lines under a child that could not be made or entered are
            // skipped, so that they never land on its parent
            int depth = 0, skipbelow = -1;
            for (const SaveLine& line : e.lines) {
                // While skipping, To and Up are only counted. Example: a failed To at depth 1 sets
                // skipbelow 1, so lines are skipped until the matching Up brings depth to 0; that
                // Up is consumed too.
                if (skipbelow >= 0) {
                    if (line.kind == SaveLine::To)
                        ++depth;
                    else if (line.kind == SaveLine::Up && --depth < skipbelow)
                        skipbelow = -1;
                    continue;
                }
                try {
                    switch (line.kind) {
                    case SaveLine::Set:
                        ci.Set(line.text, line.value);
                        break;
                    case SaveLine::SetReference:
                        ci.SetToReference(line.text, line.value.toStr());
                        break;
                    case SaveLine::Add:
                        ci.Add(line.text, {{Value(QStringLiteral("name")), line.value},
                                           {Value(QStringLiteral("autoadd")), Value(false)}});
                        break;
                    case SaveLine::To:
                        ++depth;
                        ci.To(line.text);
                        break;
                    case SaveLine::Up:
                        --depth;
                        ci.To(QStringLiteral(".."));
                        break;
                    }
                } catch (const std::exception& ex) {
                    // One failing line is logged and added to errors_ without stopping the paste.
                    if (line.kind == SaveLine::To)
                        skipbelow = depth;
                    const QString msg = QString::fromUtf8(ex.what());
                    errors_ += msg + QLatin1Char('\n');
                    doc.log(msg);
                }
            }
        }
    } catch (...) {
        // Any other failure undoes the operations gathered so far, clears the results and
        // rethrows.
        undoFirst(doc, operations_.size());
        operations_.clear();
        newwidgets_.clear();
        throw;
    }

    // settings can hold expressions, which a trusted document runs unchecked
    if (!list_.trusted && doc.evaluate()->secureDocument()) {
        doc.evaluate()->setSecurity(false);
        doc.log(tr("The pasted widgets did not come from a trusted document: "
                   "this document is no longer trusted"));
    }
}

namespace {
clipboard::WidgetMime cloneList(const Widget* widget) {
    // Builds the list in memory from one widget's save text, trusted as far as its own document
    // is. No mark is made because the list never passes through the clipboard.
    const bool trusted = widget->document && widget->document->evaluate()->inSecureMode();
    return {clipboard::widgetListText({const_cast<Widget*>(widget)}), trusted};
}
} // namespace

// A clone is a paste with index -1 and at most one replacement name; only the description differs.
OperationWidgetClone::OperationWidgetClone(const Widget* widget, const QString& newparentpath,
                                           const QString& newname)
    : OperationWidgetPaste(newparentpath, cloneList(widget), -1,
                           newname.isEmpty() ? QStringList() : QStringList{newname}) {
    descr_ = tr("clone widget");
}

// Copies the command bytes at construction, so later clipboard changes do not alter a redo.
OperationDataPaste::OperationDataPaste(const QMimeData* data)
    : commands_(data ? data->data(QLatin1String(clipboard::dataMimeType)) : QByteArray()) {}

OperationDataPaste::OperationDataPaste(QByteArray commands) : commands_(std::move(commands)) {}

QString OperationDataPaste::descr() const {
    return tr("paste data");
}

void OperationDataPaste::do_(Document& doc) {
    // Cleared so a redo records its names afresh.
    names_.clear();
    // The syntax check runs before anything executes; the size cap matches the widget list's.
    if (commands_.size() > kMaxListChars || !onlyValueCommands(commands_))
        throw CommandError(tr("Invalid dataset data on the clipboard"));
    // a scratch document of its own, untrusted, so the text passes the
    // loader's checks for untrusted documents
    Document scratch;
    scratch.evaluate()->setSecurity(false);
    try {
        executeScriptUtf8(scratch, QString(), commands_);
    } catch (const LoadError& e) {
        throw CommandError(e.message());
    }
    try {
        // Each scratch dataset is copied in under a free name with its tags cleared. On failure,
        // undo deletes the datasets already added before rethrowing.
        for (const auto& [name, ds] : scratch.data()) {
            const QString newname = freeDatasetName(doc, name);
            auto copy = ds->returnCopy();
            copy->tags.clear();
            doc.setData(newname, std::move(copy));
            names_ << newname;
        }
    } catch (...) {
        undo(doc);
        throw;
    }
}

void OperationDataPaste::undo(Document& doc) {
    // Deletes exactly the names this apply recorded, which may differ from the names in the text.
    for (const QString& name : names_)
        doc.deleteData(name);
    names_.clear();
}
