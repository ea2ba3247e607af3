/*
 * Reads files for the importers into ImportText byte buffers as valid UTF-8, holds an import's
 * parameters, and applies, undoes and re-reads imports in a document. readTextFile and
 * readTextFileHead both go through readText, which resolves the encoding and reads raw bytes with
 * readRegularFile. It then cleans those bytes with keepValidUtf8, an ASCII filter or a QTextCodec.
 * ImportParamsBase merges the common fields and a kind's fields with given values and extras;
 * LinkedFile writes them back as a command line and re-imports through a fresh operation.
 * OperationDataImportBase::do_ runs readDatasets, then changes custom lists, then sets datasets,
 * recording what undo needs.
 */
#include "dataimport/importbase.h"

#include "dataimport/growbuffer_p.h"

#include "datasets/datasetbase.h"
#include "document/document.h"
#include "document/loading.h"
#include "utils/translate.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace {

constexpr const TrContext& tr = trctx::Import;

// A static None, so get can return a reference even for names it does not know.
const Value& noneValue() {
    static const Value none;
    return none;
}

// ------------------------------------------------------------ encodings

// Python's codec names to Qt's; the utf-8 family is read without Qt.
enum class Enc { Utf8, Ascii, Codec };

// Lowercases and trims, and turns underscores and spaces into dashes, so " UTF_8 " becomes "utf-8"
// and "Latin 1" becomes "latin-1".
QString normalizeEncoding(const QString& name) {
    QString n = name.trimmed().toLower();
    n.replace(QLatin1Char('_'), QLatin1Char('-'));
    n.replace(QLatin1Char(' '), QLatin1Char('-'));
    return n;
}

// Returns Utf8 or Ascii without touching codec; codec is set only when the result is Enc::Codec.
Enc encodingKind(const QString& norm, QTextCodec** codec) {
    if (norm == QLatin1String("utf-8") || norm == QLatin1String("utf8") ||
        norm == QLatin1String("u8") || norm == QLatin1String("utf") ||
        norm == QLatin1String("utf-8-sig") || norm == QLatin1String("cp65001"))
        return Enc::Utf8;
    if (norm == QLatin1String("ascii") || norm == QLatin1String("us-ascii") ||
        norm == QLatin1String("646"))
        return Enc::Ascii;
    static const std::pair<const char*, const char*> aliases[] = {
        {"latin-1", "ISO-8859-1"},
        {"latin1", "ISO-8859-1"},
        {"latin", "ISO-8859-1"},
        {"l1", "ISO-8859-1"},
        {"iso8859-1", "ISO-8859-1"},
        {"8859", "ISO-8859-1"},
        {"utf-16", "UTF-16"},
        {"utf16", "UTF-16"},
        {"utf-16-le", "UTF-16LE"},
        {"utf-16le", "UTF-16LE"},
        {"utf-16-be", "UTF-16BE"},
        {"utf-16be", "UTF-16BE"},
        {"utf-32", "UTF-32"},
        {"utf-32-le", "UTF-32LE"},
        {"utf-32-be", "UTF-32BE"},
        {"cp1252", "windows-1252"},
        {"windows-1252", "windows-1252"},
    };
    // A name missing from the table is looked up as it stands.
    QByteArray qtname = norm.toLatin1();
    for (const auto& [py, qt] : aliases)
        if (norm == QLatin1String(py)) qtname = qt;
    // "iso8859-2" becomes "ISO-8859-2" and "cp1251" (six characters) becomes "windows-1251";
    // "cp437" has five characters and stays as it is.
    if (qtname.startsWith("iso8859-"))
        qtname = "ISO-8859-" + qtname.mid(8);
    else if (qtname.startsWith("cp") && qtname.size() == 6)
        qtname = "windows-" + qtname.mid(2);
    *codec = QTextCodec::codecForName(qtname);
    // The error message shows the normalised name, not the one the user gave.
    if (!*codec) throw ImportingError(tr("Unknown encoding '%1'").arg(norm));
    return Enc::Codec;
}

// The file's bytes, or at most limit of them (then truncated tells whether
// the file holds more).
ImportText readRegularFile(const QString& filename, std::size_t limit = SIZE_MAX,
                           bool* truncated = nullptr) {
    if (truncated) *truncated = false;
    const QFileInfo info(filename);
    // The file is checked before it is opened, so a missing file, a directory or a special file
    // each get their own message.
    if (!info.exists()) throw ImportFileError(tr("File '%1' does not exist").arg(filename));
    if (info.isDir()) throw ImportFileError(tr("'%1' is a directory, not a file").arg(filename));
    if (!info.isFile()) throw ImportFileError(tr("'%1' is not a regular file").arg(filename));
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ImportFileError(tr("Cannot open file '%1': %2").arg(filename, file.errorString()));
    // the size is a hint: a file that grows while it is read is read on
    // to its end, one that shrinks is cut where it ends
    std::size_t cap = std::size_t(std::max<qint64>(file.size(), 0)) + 1;
    // One byte beyond the limit shows whether more follows. With limit 100 and a 1000-byte file,
    // cap is 101; reading 101 bytes sets truncated and keeps 100. A 100-byte file reads 100, then
    // 0, and is not truncated.
    if (limit != SIZE_MAX) cap = std::min(cap, limit + 1);
    importbuffers::Block block(cap);
    std::size_t got = 0;
    for (;;) {
        if (got > limit) {
            if (truncated) *truncated = true;
            got = limit;
            break;
        }
        if (got == cap) {
            // The buffer grows by half, but by at least 64 KiB, so a cap of 101 becomes 65637.
            cap += std::max<std::size_t>(cap / 2, 1 << 16);
            block.resize(cap, got);
        }
        const qint64 n = file.read(block.data() + got, qint64(cap - got));
        if (n < 0)
            throw ImportFileError(
                tr("Cannot read file '%1': %2").arg(filename, file.errorString()));
        // A read of 0 bytes is the end of the file.
        if (n == 0) break;
        got += std::size_t(n);
    }
    // The text holds got bytes; the block may be larger.
    return ImportText(std::move(block), got);
}

} // namespace

// ------------------------------------------------------------ UTF-8

std::size_t keepValidUtf8(char* s, std::size_t n) {
    // Removes in place every byte that does not start a well-formed UTF-8 sequence and returns the
    // new length. Overlong forms, surrogates and code points above U+10FFFF count as malformed.
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    std::size_t i = 0;
    // skip the common all-ASCII stretch eight bytes at a time
    const auto firstBad = [&](std::size_t from) -> std::size_t {
        std::size_t k = from;
        while (k < n) {
            if (k + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, b + k, 8);
                // The mask tests the top bit of all eight bytes; a result of zero means they are
                // all ASCII.
                if (!(w & 0x8080808080808080ULL)) {
                    k += 8;
                    continue;
                }
            }
            const unsigned char c = b[k];
            if (c < 0x80) {
                ++k;
                continue;
            }
            int len = 0;
            unsigned lo = 0x80, hi = 0xBF;
            // lo and hi narrow the second byte: E0 needs A0..BF, ED 80..9F, F0 90..BF and F4
            // 80..8F, which shuts out overlong forms, surrogates and values past U+10FFFF.
            if (c >= 0xC2 && c <= 0xDF)
                len = 2;
            else if (c == 0xE0) {
                len = 3;
                lo = 0xA0;
            } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
                len = 3;
            else if (c == 0xED) {
                len = 3;
                hi = 0x9F;
            } else if (c == 0xF0) {
                len = 4;
                lo = 0x90;
            } else if (c >= 0xF1 && c <= 0xF3)
                len = 4;
            else if (c == 0xF4) {
                len = 4;
                hi = 0x8F;
            } else
                return k;
            // A sequence cut off by the end of the text is bad.
            if (k + std::size_t(len) > n) return k;
            if (b[k + 1] < lo || b[k + 1] > hi) return k;
            for (int j = 2; j < len; ++j)
                if ((b[k + j] & 0xC0) != 0x80) return k;
            k += std::size_t(len);
        }
        return n;
    };
    i = firstBad(0);
    if (i == n) return n;
    // compact: copy valid runs over the bad bytes, one bad byte at a time
    std::size_t w = i;
    std::size_t r = i + 1;
    while (r < n) {
        const std::size_t bad = firstBad(r);
        if (bad > r) {
            std::memmove(s + w, s + r, bad - r);
            w += bad - r;
        }
        r = bad + 1;
    }
    // The result w is never more than n; bytes past w are left as they were.
    return w;
}

// An empty array still gets a one-byte block, because Block never allocates zero bytes.
ImportText::ImportText(const QByteArray& utf8)
    : ImportText(importbuffers::Block(std::size_t(utf8.size())), std::size_t(utf8.size())) {
    std::memcpy(data_, utf8.constData(), size_);
}

ImportText::ImportText(importbuffers::Block&& block, std::size_t size) : size_(size) {
    // The aliasing pointer points at the bytes but keeps the whole Block alive, so dropFront can
    // move data_ without freeing anything.
    auto owned = std::make_shared<importbuffers::Block>(std::move(block));
    data_ = owned->data();
    block_ = std::shared_ptr<char>(owned, data_);
}

void ImportText::dropFront(std::size_t n) {
    // An n larger than the size empties the text; only the view moves.
    n = std::min(n, size_);
    data_ += n;
    size_ -= n;
}

namespace {

ImportText readText(const QString& filename, const QString& encoding, std::size_t limit,
                    bool* truncated) {
    QTextCodec* codec = nullptr;
    // The encoding is resolved first, so an unknown name fails before any file is opened.
    const Enc kind = encodingKind(normalizeEncoding(encoding), &codec);
    if (filename == QLatin1String("{clipboard}")) {
        // The clipboard can only be read when the running application is a QGuiApplication.
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) throw ImportingError(tr("No clipboard to read from"));
        QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
        if (truncated) *truncated = std::size_t(text.size()) > limit;
        // The limit counts UTF-8 bytes. A cut inside a character leaves a broken tail, which
        // keepValidUtf8 then removes. The encoding argument is not applied to clipboard text.
        if (std::size_t(text.size()) > limit) text.truncate(int(limit));
        ImportText out(text);
        out.truncate(keepValidUtf8(out.data(), out.view().size()));
        return out;
    }
    ImportText raw = readRegularFile(filename, limit, truncated);
    switch (kind) {
    case Enc::Utf8:
        // Invalid bytes are removed before the BOM check, and the BOM is dropped only at the very
        // start, so utf-8 and utf-8-sig read alike.
        raw.truncate(keepValidUtf8(raw.data(), raw.view().size()));
        if (raw.view().substr(0, 3) == "\xEF\xBB\xBF") raw.dropFront(3);
        return raw;
    case Enc::Ascii: {
        char* p = raw.data();
        const std::size_t n = raw.view().size();
        std::size_t w = 0;
        // ASCII keeps bytes below 0x80 in their order and drops all others.
        for (std::size_t r = 0; r < n; ++r)
            if (static_cast<unsigned char>(p[r]) < 0x80) p[w++] = p[r];
        raw.truncate(w);
        return raw;
    }
    case Enc::Codec:
        break;
    }
    const std::string_view bytes = raw.view();
    // Inputs over a quarter of the largest int are refused before conversion.
    if (bytes.size() > std::size_t(std::numeric_limits<int>::max() / 4))
        throw ImportingError(tr("File '%1' is too large to read in this encoding").arg(filename));
    // Undecodable bytes become U+0000, which the remove below takes out.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QString text = codec->toUnicode(bytes.data(), int(bytes.size()), &state);
    // The raw bytes are freed before the UTF-8 copy is made, so they and the new buffer are not
    // held at the same time.
    raw = ImportText();
    text.remove(QChar(0)); // the undecodable bytes
    // A leading U+FEFF is dropped, as the UTF-8 path drops its BOM.
    if (!text.isEmpty() && text.front() == QChar(0xFEFF)) text.remove(0, 1);
    return ImportText(text.toUtf8());
}

} // namespace

// Reads the whole file.
ImportText readTextFile(const QString& filename, const QString& encoding) {
    return readText(filename, encoding, SIZE_MAX, nullptr);
}

ImportText readTextFileHead(const QString& filename, const QString& encoding,
                            std::size_t maxbytes, bool* truncated) {
    // Reads at most maxbytes of the file; truncated tells whether more was there.
    return readText(filename, encoding, maxbytes, truncated);
}

const QStringList& textEncodings() {
    // Names in underscore spelling, which normalizeEncoding turns into the dashed forms
    // encodingKind looks up.
    static const QStringList list{
        QStringLiteral("ascii"),      QStringLiteral("big5"),       QStringLiteral("cp1250"),
        QStringLiteral("cp1251"),     QStringLiteral("cp1252"),     QStringLiteral("cp1253"),
        QStringLiteral("cp1254"),     QStringLiteral("cp1255"),     QStringLiteral("cp1256"),
        QStringLiteral("cp1257"),     QStringLiteral("cp1258"),     QStringLiteral("euc_jp"),
        QStringLiteral("euc_kr"),     QStringLiteral("gb18030"),    QStringLiteral("gb2312"),
        QStringLiteral("gbk"),        QStringLiteral("iso8859_1"),  QStringLiteral("iso8859_2"),
        QStringLiteral("iso8859_3"),  QStringLiteral("iso8859_4"),  QStringLiteral("iso8859_5"),
        QStringLiteral("iso8859_6"),  QStringLiteral("iso8859_7"),  QStringLiteral("iso8859_8"),
        QStringLiteral("iso8859_9"),  QStringLiteral("iso8859_10"), QStringLiteral("iso8859_13"),
        QStringLiteral("iso8859_14"), QStringLiteral("iso8859_15"), QStringLiteral("iso8859_16"),
        QStringLiteral("koi8_r"),     QStringLiteral("koi8_u"),     QStringLiteral("latin_1"),
        QStringLiteral("shift_jis"),  QStringLiteral("utf_16"),     QStringLiteral("utf_16_be"),
        QStringLiteral("utf_16_le"),  QStringLiteral("utf_32"),     QStringLiteral("utf_32_be"),
        QStringLiteral("utf_32_le"),  QStringLiteral("utf_8"),      QStringLiteral("utf_8_sig"),
    };
    return list;
}

// ------------------------------------------------------------ parameters

const ImportFieldDefaults& ImportParamsBase::commonFields() {
    // Every kind's parameters start from these; the kind's own fields are appended after them.
    static const ImportFieldDefaults f{
        {QStringLiteral("filename"), Value()},        {QStringLiteral("linked"), Value(false)},
        {QStringLiteral("encoding"), Value("utf_8")}, {QStringLiteral("prefix"), Value("")},
        {QStringLiteral("suffix"), Value("")},        {QStringLiteral("tags"), Value()},
        {QStringLiteral("renames"), Value()},
    };
    return f;
}

ImportParamsBase::ImportParamsBase(const ImportFieldDefaults& kindfields, const ValueDict& given,
                                   const ValueDict& extras)
    : defaults_(commonFields()) {
    defaults_.insert(defaults_.end(), kindfields.begin(), kindfields.end());
    for (const auto& [name, value] : defaults_)
        values_[name] = value;
    // Each given key must name a known field, else ImportingError; a non-text key is matched by
    // its repr. Extras are taken without any check.
    for (const auto& [key, value] : given) {
        const QString name = key.isStr() ? key.toStr() : key.repr();
        if (!values_.count(name)) throw ImportingError(tr("Invalid parameter %1").arg(name));
        set(name, value);
    }
    for (const auto& [key, value] : extras)
        extras_[key.isStr() ? key.toStr() : key.repr()] = value;
}

// Looks in the fields, then in the extras, then falls back to None. renames is stored apart by
// set, so get("renames") keeps returning its default.
const Value& ImportParamsBase::get(const QString& name) const {
    auto it = values_.find(name);
    if (it != values_.end()) return it->second;
    auto ex = extras_.find(name);
    return ex != extras_.end() ? ex->second : noneValue();
}

void ImportParamsBase::set(const QString& name, const Value& value) {
    // renames is replaced as a whole: None clears it, a dict must map text to text, and anything
    // else throws.
    if (name == QLatin1String("renames")) {
        renames.clear();
        if (value.isDict()) {
            for (const auto& [k, v] : value.dictItems()) {
                if (!k.isStr() || !v.isStr())
                    throw ImportingError(tr("renames must map text to text"));
                renames[k.toStr()] = v.toStr();
            }
        } else if (!value.isNone()) {
            throw ImportingError(tr("renames must map text to text"));
        }
        return;
    }
    if (values_.count(name))
        values_[name] = value;
    else
        extras_[name] = value;
}

QString ImportParamsBase::text(const QString& name) const {
    const Value& v = get(name);
    // None gives an empty string; a non-text value throws.
    if (v.isNone()) return QString();
    if (!v.isStr()) throw ImportingError(tr("Parameter %1 must be text").arg(name));
    return v.toStr();
}

bool ImportParamsBase::flag(const QString& name) const {
    // Uses the value's truth, so 0, empty text and None all give false.
    return get(name).toBool();
}

int ImportParamsBase::integer(const QString& name) const {
    const Value& v = get(name);
    // None gives 0. Booleans are accepted, and values outside 0..INT_MAX throw, so -1 fails.
    if (v.isNone()) return 0;
    if (!v.isInt() && !v.isBool())
        throw ImportingError(tr("Parameter %1 must be an integer").arg(name));
    const std::int64_t i = v.toInt();
    if (i < 0 || i > std::numeric_limits<int>::max())
        throw ImportingError(tr("Parameter %1 is out of range").arg(name));
    return int(i);
}

QStringList ImportParamsBase::tags() const {
    const Value& v = get(QStringLiteral("tags"));
    // A single string gives one tag; a sequence or set gives its strings and skips anything else;
    // any other type gives no tags.
    if (v.isNone()) return {};
    if (v.isStr()) return {v.toStr()};
    QStringList out;
    if (v.isSequence() || v.isSet())
        for (const Value& t : v.items())
            if (t.isStr()) out << t.toStr();
    return out;
}

// ------------------------------------------------------------ command lines

QString importCommandLine(const QString& command, const ValueList& positional,
                          const std::vector<std::pair<QString, Value>>& keywords) {
    // Builds "command(p1, p2, key=value)" followed by a newline, writing every value with its
    // repr.
    QStringList args;
    for (const Value& v : positional)
        args << v.repr();
    for (const auto& [k, v] : keywords)
        args << k + QLatin1Char('=') + v.repr();
    return command + QLatin1Char('(') + args.join(QStringLiteral(", ")) + QStringLiteral(")\n");
}

void LinkedFile::saveToFile(QTextStream& out, const QString& relpath) const {
    // The positional fields come first, in order; the filename is made relative to relpath when
    // one is given.
    const QStringList positional = positionalFields();
    ValueList pos;
    for (const QString& f : positional) {
        if (f == QLatin1String("filename")) {
            QString name = params.filename();
            if (!relpath.isEmpty()) name = relativeFilename(name, relpath);
            pos.push_back(Value(name));
        } else {
            pos.push_back(params.get(f));
        }
    }
    // every field and extra in name order, under its written name
    std::map<QString, Value> all;
    // Points into params.defaults(), and is used only inside this call.
    std::map<QString, const Value*> defaults;
    for (const auto& [name, def] : params.defaults()) {
        all[name] = params.get(name);
        defaults[name] = &def;
    }
    // renames is written as a dict, and only when it is non-empty.
    if (!params.renames.empty()) {
        ValueDict d;
        for (const auto& [from, to] : params.renames)
            d.emplace_back(Value(from), Value(to));
        all[QStringLiteral("renames")] = Value::dict(std::move(d));
    }
    // Extras come after the fields and overwrite any field of the same name.
    for (const auto& [name, v] : params.extras())
        all[name] = v;
    const auto written = keywordNames();
    std::vector<std::pair<QString, Value>> keywords;
    for (const auto& [name, v] : all) {
        // Positional fields, tags and values that test false are never written as keywords.
        if (positional.contains(name) || name == QLatin1String("tags") || !v.toBool()) continue;
        auto d = defaults.find(name);
        // A value is left out only when both value and type match the default; a value that
        // compares equal but has another type is still written.
        if (d != defaults.end() && *d->second == v && d->second->type() == v.type()) continue;
        auto w = written.find(name);
        // keywordNames gives a field's written name; fields missing from it are written under
        // their own name.
        keywords.emplace_back(w != written.end() ? w->second : name, v);
    }
    out << importCommandLine(commandName(), pos, keywords);
}

ReloadResult LinkedFile::reloadLinks(Document& doc) {
    // the datasets removed below may hold the last references to this record
    const auto self = std::static_pointer_cast<LinkedFile>(shared_from_this());
    // A fresh operation re-reads the file with the same parameters.
    std::unique_ptr<OperationDataImportBase> op = createOperation();
    ReloadResult result;
    try {
        op->readDatasets();
    } catch (const std::exception& e) {
        doc.log(QString::fromUtf8(e.what()));
        for (const auto& [name, ds] : doc.data())
            if (ds->linked.get() == this) result.errors[name] = 1;
        return result;
    }
    // Tags are kept by name before deletion, so a reloaded dataset of the same name gets them
    // back.
    std::map<QString, QSet<QString>> oldtags;
    for (const auto& [name, ds] : doc.data())
        if (ds->linked.get() == this) oldtags[name] = ds->tags;
    for (const auto& [name, tags] : oldtags)
        doc.deleteData(name);
    for (auto& [name, ds] : op->outdatasets) {
        if (doc.hasData(name)) continue; // the user's own dataset, or one of another file, wins
        ds->linked = self;
        auto t = oldtags.find(name);
        if (t != oldtags.end()) ds->tags = t->second;
        doc.setData(name, ds);
        result.names << name;
    }
    // The names are sorted, and the errors are replaced by the operation's invalid counts.
    result.names.sort();
    result.errors = op->outinvalids;
    return result;
}

// ------------------------------------------------------------ operation

void OperationDataImportBase::readDatasets() {
    // Every output is cleared first, so a repeated call starts fresh before doImport fills them.
    outdatasets.clear();
    outnames.clear();
    outinvalids.clear();
    outcustoms.clear();
    doImport();
    const QStringList tags = params.tags();
    for (auto& [name, ds] : outdatasets) {
        for (const QString& t : tags)
            ds->tags.insert(t);
        // Renaming changes the entry's name in place, so two entries can end up with one name; do_
        // handles such duplicates.
        auto r = params.renames.find(name);
        if (r != params.renames.end()) name = r->second;
    }
}

void OperationDataImportBase::do_(Document& doc) {
    readDatasets();
    Evaluate* ev = doc.evaluate();
    customsChanged_ = false;
    oldcustoms_.clear();
    if (!outcustoms.empty()) {
        std::map<QString, CustomList> lists;
        // Each custom names a kind, a name and a value. A kind with no list is skipped; an entry
        // of the same name gets the new value, otherwise the entry is appended.
        for (const auto& [kind, name, value] : outcustoms) {
            QString list = Evaluate::listKind(kind);
            if (list.isEmpty()) continue;
            // Each list is fetched once, so several customs for one list build on each other.
            if (!lists.count(list)) lists[list] = ev->customList(list);
            CustomList& l = lists[list];
            auto it = std::find_if(l.begin(), l.end(),
                                   [&](const CustomEntry& e) { return e.name == name; });
            if (it != l.end())
                it->value = value;
            else
                l.append(CustomEntry{name, value});
        }
        // The old lists are saved before any change so that undo can restore them.
        for (const auto& [list, entries] : lists)
            oldcustoms_[list] = ev->customList(list);
        std::vector<QString> done;
        // If any list fails to set, the lists already set are restored and the error is passed on;
        // customsChanged_ then stays false.
        try {
            for (const auto& [list, entries] : lists) {
                ev->setCustomList(list, entries);
                done.push_back(list);
            }
        } catch (...) {
            for (const QString& list : done)
                ev->setCustomList(list, oldcustoms_[list]);
            ev->update();
            throw;
        }
        customsChanged_ = true;
        ev->update();
    }
    old_.clear();
    std::set<QString> seen;
    // For each distinct name this records the dataset it held before the import, or null. Only the
    // first occurrence counts, so undo restores the state from before the import.
    for (const auto& [name, ds] : outdatasets)
        if (seen.insert(name).second) old_.emplace_back(name, doc.findData(name));
    // With duplicate names, the later dataset wins.
    for (const auto& [name, ds] : outdatasets)
        doc.setData(name, ds);
    outnames.clear();
    // outnames holds each name once, in the set's sorted order.
    for (const QString& n : seen)
        outnames << n;
}

void OperationDataImportBase::undo(Document& doc) {
    // Entries are walked in reverse. A name that had no dataset before is deleted, if it is still
    // present.
    for (auto it = old_.rbegin(); it != old_.rend(); ++it) {
        if (it->second)
            doc.setData(it->first, it->second);
        else if (doc.hasData(it->first))
            doc.deleteData(it->first);
    }
    old_.clear();
    // Custom lists are restored only when do_ changed them.
    if (customsChanged_) {
        Evaluate* ev = doc.evaluate();
        for (const auto& [list, entries] : oldcustoms_)
            ev->setCustomList(list, entries);
        ev->update();
        customsChanged_ = false;
    }
}
