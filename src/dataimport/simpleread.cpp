/*
 * Reads whitespace-separated text into named datasets, laid out by a descriptor string. Stream
 * walks a byte buffer one physical line at a time and yields items such as numbers, quoted strings
 * and backquoted names, dropping comments. parseDescriptor turns a descriptor into parts; each
 * part has a name, an optional type, an optional index range and a list of column roles.
 * SimpleRead::Private hands each line's items to the current parts and stores the values under
 * dataset names built from part name, range index and block number. Callers run clearState, then
 * readData, then setOutput and getInvalidConversions; OperationDataImport::doImport does exactly
 * this on text from datastr or a file.
 */
#include "dataimport/simpleread.h"

#include "dataimport/growbuffer_p.h"
#include "dataimport/numberparse_p.h"

#include "datasets/dataset1d.h"
#include "datasets/datasettext.h"
#include "utils/dates.h"
#include "utils/translate.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>

namespace {

constexpr const TrContext& tr = trctx::Import;
// Stored for items that do not convert to a number, so the columns keep their alignment.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Character classes for the table below; every other character is 0, which makes it part of an
// item.
enum : unsigned char { kSpace = 1, kComment = 2 };

struct CharTable {
    unsigned char c[256] = {};
    constexpr CharTable() {
        // The control characters 0x1c to 0x1f count as white space, so they separate items like
        // blanks do.
        for (unsigned char s : {' ', '\t', '\n', '\r', '\f', '\v', '\x1c', '\x1d', '\x1e', '\x1f'})
            c[s] = kSpace;
        for (unsigned char s : {'#', '!', '%', ';'})
            c[s] = kComment;
    }
};
constexpr CharTable kChars;

using importnumbers::fastDecimal;
using importnumbers::isDigit;

// True only for white space; comment characters return false here but true from isBreak.
inline bool isSpace(char ch) {
    return kChars.c[static_cast<unsigned char>(ch)] == kSpace;
}
inline bool isBreak(char ch) { // white space or comment character
    return kChars.c[static_cast<unsigned char>(ch)] != 0;
}

// Compares only the ten letters, so "#descriptors" also matches. The caller checks the length
// first, so memcmp never reads past end.
bool startsDescriptorWord(const char* p, const char* end) {
    static constexpr char word[] = "descriptor";
    return end - p >= 10 && std::memcmp(p, word, 10) == 0;
}

// The closing quote of a string opened at open: the first quote character
// after at least one character that is not preceded by a backslash.
const char* closingQuote(const char* open, const char* end) {
    // Starting at open + 2 means the character right after the opening quote is never taken as the
    // close. Callers handle the empty pair themselves. For "a" the search starts at index 2 and
    // finds the quote there.
    const char q = *open;
    for (const char* j = open + 2; j < end; ++j)
        if (*j == q && j[-1] != '\\') return j;
    return nullptr;
}

locale_t cLocale() {
    // Created once and reused, so strtod_l always reads '.' as the decimal point whatever the
    // process locale is.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

} // namespace

// ------------------------------------------------------------ numbers

bool parseImportNumber(std::string_view text, double& out) {
    const char* b = text.data();
    const char* const e = b + text.size();
    if (b == e) return false;
    // The fast path succeeds only when fastDecimal consumes the whole text. Anything it stops
    // short on goes to from_chars below.
    if (fastDecimal(b, e, out) == e) return true;
    // from_chars rejects a leading '+', so one is stripped here. "++1" and "+-1" stay invalid
    // instead of being read as signed numbers.
    if (*b == '+') {
        ++b;
        if (b == e || *b == '+' || *b == '-') return false;
    }
    const auto res = std::from_chars(b, e, out, std::chars_format::general);
    if (res.ptr != e) return false;
    if (res.ec == std::errc()) {
        if (std::isnan(out)) {
            if (std::memchr(b, '(', std::size_t(e - b)))
                return false; // nan(...) is not a number of the language
            // Any NaN, such as "-nan", is stored as the one quiet NaN.
            out = kNaN;
        }
        return true;
    }
    // Other errors, such as text that is not a number, fail. Only overflow and underflow continue.
    if (res.ec != std::errc::result_out_of_range) return false;
    // beyond the range of doubles: infinity or (towards) zero, as strtod
    // rounds it
    const std::string copy(text);
    // strtod_l needs a nul-terminated string, hence the copy. For example, "1e999" gives infinity
    // and "1e-999" gives zero.
    out = strtod_l(copy.c_str(), nullptr, cLocale());
    return true;
}

// ------------------------------------------------------------ stream

bool Stream::nextPhysical() {
    if (next_ >= end_) {
        // Null pointers mark the end of input, so nextColumn and peekChar see no line after this.
        p_ = lineEnd_ = nullptr;
        return false;
    }
    const auto* nl = static_cast<const char*>(std::memchr(next_, '\n', std::size_t(end_ - next_)));
    p_ = next_;
    // The line end excludes the newline. A last line without a newline ends at end_.
    lineEnd_ = nl ? nl : end_;
    next_ = nl ? nl + 1 : end_;
    return true;
}

bool Stream::newLine() {
    // Continuation lines are joined inside nextColumn, so this only moves to the next physical
    // line.
    return nextPhysical();
}

// Returns the next item of the current logical line. It returns nullopt at the end of the line or
// at a comment, and later calls also return nullopt. The loop repeats only after a dropped
// "#descriptor" comment character or a line continuation.
std::optional<StreamItem> Stream::nextColumn() {
    while (p_) {
        while (p_ < lineEnd_ && isSpace(*p_))
            ++p_;
        if (p_ >= lineEnd_) return std::nullopt;
        const char* start = p_;
        const char c = *p_;
        // A number item is any run up to white space or a comment character, so "3#x" yields "3"
        // and "1-2" yields "1-2" for the parser to reject.
        if (isDigit(c) || c == '-' || c == '.') {
            // the common item, a number: a plain run
            const char* stop = p_ + 1;
            while (stop < lineEnd_ && !isBreak(*stop))
                ++stop;
            p_ = stop;
            return StreamItem(start, std::size_t(stop - start));
        }
        if (kChars.c[static_cast<unsigned char>(c)] == kComment) {
            // A comment character directly followed by "descriptor" is dropped, so "#descriptor x
            // y" reads like the line "descriptor x y".
            if (startsDescriptorWord(p_ + 1, lineEnd_)) {
                ++p_; // the comment character alone, which is dropped
                continue;
            }
            p_ = lineEnd_;
            return std::nullopt;
        }
        const char* stop = nullptr;
        // A backquoted item runs to its closing backquote plus any characters that follow it
        // before a break. Without a closing backquote it falls back to a plain run below.
        if (c == '`') {
            const auto* close =
                static_cast<const char*>(std::memchr(p_ + 1, '`', std::size_t(lineEnd_ - p_ - 1)));
            if (close) {
                stop = close + 1;
                while (stop < lineEnd_ && !isBreak(*stop))
                    ++stop;
            }
        } else {
            const char* q = p_;
            // An optional 'u' prefix before a quote is kept as part of the item.
            if (c == 'u' && q + 1 < lineEnd_ && (q[1] == '"' || q[1] == '\'')) ++q;
            if (*q == '"' || *q == '\'') {
                // Two equal quotes in a row end the item at once, so the empty string "" is one
                // item.
                if (q + 1 < lineEnd_ && q[1] == *q)
                    stop = q + 2; // an empty pair
                else if (const char* close = closingQuote(q, lineEnd_))
                    stop = close + 1;
            }
        }
        // A plain run, which is also used for an unclosed quote.
        if (!stop) {
            stop = p_;
            while (stop < lineEnd_ && !isBreak(*stop))
                ++stop;
        }
        p_ = stop;
        // A lone backslash followed only by spaces or an ordinary comment continues on the next
        // physical line, so the items of both lines form one logical line. With no next line the
        // item list ends.
        if (stop - start == 1 && *start == '\\') {
            // a lone backslash as the last item continues the line
            const char* look = p_;
            while (look < lineEnd_ && isSpace(*look))
                ++look;
            const bool last =
                look >= lineEnd_ || (kChars.c[static_cast<unsigned char>(*look)] == kComment &&
                                     !startsDescriptorWord(look + 1, lineEnd_));
            if (last) {
                if (!nextPhysical()) return std::nullopt;
                continue;
            }
        }
        return StreamItem(start, std::size_t(stop - start));
    }
    return std::nullopt;
}

// Skips white space and returns the next character, or 0 at the end of the line or input. Comment
// characters are returned, not skipped.
char Stream::peekChar() {
    if (!p_) return 0;
    while (p_ < lineEnd_ && isSpace(*p_))
        ++p_;
    return p_ < lineEnd_ ? *p_ : 0;
}

// Returns 0 when the line ran out, 1 with a number in v, and 2 with NaN for an item that is not a
// number.
int Stream::nextNumber(double& v) {
    if (p_) {
        while (p_ < lineEnd_ && isSpace(*p_))
            ++p_;
        if (p_ < lineEnd_ && (isDigit(*p_) || *p_ == '-' || *p_ == '.')) {
            // the common case, scanned and converted in one pass
            const char* stop = fastDecimal(p_, lineEnd_, v);
            // The fast result counts only when the number ends at a break. Otherwise p_ is left at
            // the item's start and nextColumn rescans the whole item.
            if (stop && (stop == lineEnd_ || isBreak(*stop))) {
                p_ = stop;
                return 1;
            }
        }
    }
    const std::optional<StreamItem> item = nextColumn();
    if (!item) return 0;
    if (parseImportNumber(*item, v)) return 1;
    v = kNaN;
    return 2;
}

std::vector<StreamItem> Stream::allColumns() {
    std::vector<StreamItem> out;
    while (auto item = nextColumn())
        out.push_back(*item);
    return out;
}

// ------------------------------------------------------------ descriptors

namespace {

ImportType typeOfWord(const QString& w) {
    if (w == QLatin1String("float") || w == QLatin1String("numeric") ||
        w == QLatin1String("number"))
        return ImportType::Float;
    if (w == QLatin1String("text") || w == QLatin1String("string")) return ImportType::String;
    if (w == QLatin1String("date") || w == QLatin1String("time")) return ImportType::Date;
    return ImportType::Unknown;
}

// An empty side takes the default, so "[:5]" means 1 to 5 and "[2:]" means 2 to 999999999.
bool parseIndex(const QString& s, long long dflt, long long& out) {
    if (s.isEmpty()) {
        out = dflt;
        return true;
    }
    bool ok = false;
    out = s.toLongLong(&ok);
    return ok;
}

} // namespace

// Builds parts character by character. A name starts a part whose first column is Data; "+-", "+"
// and "-" add error columns; "(type)" sets the type; "[a:b]" sets a range. For "x,+- y" the result
// is x with Data and SymErr columns, then y with Data.
std::vector<DescriptorPart> parseDescriptor(const QString& descriptorIn) {
    const QString d = descriptorIn.trimmed();
    std::vector<DescriptorPart> parts;
    // Holds settings that come before the first name, such as ignored columns or a type; the first
    // part starts as a copy of it. For ",x" the leading comma gives x the columns Ignore, Data, so
    // the first item of each line is skipped.
    DescriptorPart pending; // what comes before the first name
    bool open = false;
    enum class Tok { None, Space, Comma, Other } prev = Tok::None;
    const auto current = [&]() -> DescriptorPart& { return open ? parts.back() : pending; };
    const auto startGroup = [&](const QString& name) {
        DescriptorPart p;
        if (!open) {
            p = pending;
            p.columns.push_back(DescriptorPart::Data);
        } else {
            p.columns = {DescriptorPart::Data};
        }
        p.name = name;
        parts.push_back(std::move(p));
        open = true;
        prev = Tok::Other;
    };
    QString nametext;
    const auto flushName = [&] {
        if (!nametext.isEmpty()) {
            startGroup(nametext);
            nametext.clear();
        }
    };
    const int n = d.size();
    // Once a '[' has no ']' after it, no later '[' can have one either, so the search is skipped
    // from then on.
    int noCloseAfter = n;
    for (int i = 0; i < n; ++i) {
        const QChar c = d[i];
        // A backquoted name may hold any characters, such as spaces or commas. An unclosed
        // backquote falls through and becomes part of the name text.
        if (c == QLatin1Char('`')) {
            const int close = d.indexOf(QLatin1Char('`'), i + 1);
            if (close >= 0) {
                flushName();
                startGroup(d.mid(i + 1, close - i - 1));
                i = close;
                continue;
            }
        } else if (c == QLatin1Char(' ')) {
            flushName();
            // A space right after a comma skips a column, so in "x, ,y" the blank between the
            // commas counts as one.
            if (prev == Tok::Comma) current().columns.push_back(DescriptorPart::Ignore);
            prev = Tok::Space;
            continue;
        } else if (c == QLatin1Char(',')) {
            flushName();
            if (prev == Tok::None || prev == Tok::Comma || prev == Tok::Space)
                current().columns.push_back(DescriptorPart::Ignore);
            prev = Tok::Comma;
            continue;
        } else if (c == QLatin1Char('(')) {
            // Only "(" followed by lowercase letters and ")" is special. A known type word sets
            // the type; any other word, such as "(abc)", becomes a part of that name.
            int j = i + 1;
            while (j < n && d[j] >= QLatin1Char('a') && d[j] <= QLatin1Char('z'))
                ++j;
            if (j > i + 1 && j < n && d[j] == QLatin1Char(')')) {
                const QString word = d.mid(i + 1, j - i - 1);
                const ImportType t = typeOfWord(word);
                flushName();
                if (t != ImportType::Unknown) {
                    current().datatype = t;
                    current().typegiven = true;
                    prev = Tok::Other;
                } else {
                    startGroup(d.mid(i, j - i + 1));
                }
                i = j;
                continue;
            }
        } else if (c == QLatin1Char('+') || c == QLatin1Char('-')) {
            flushName();
            DescriptorPart::Role role = DescriptorPart::NegErr;
            if (c == QLatin1Char('+')) {
                if (i + 1 < n && d[i + 1] == QLatin1Char('-')) {
                    role = DescriptorPart::SymErr;
                    ++i;
                } else {
                    role = DescriptorPart::PosErr;
                }
            }
            current().columns.push_back(role);
            prev = Tok::Other;
            continue;
        } else if (c == QLatin1Char('[') && i < noCloseAfter) {
            const int close = d.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) noCloseAfter = i; // no later "[" closes either: never search again
            if (close >= 0) {
                flushName();
                const QString inside = d.mid(i + 1, close - i - 1);
                const int colon = inside.indexOf(QLatin1Char(':'));
                long long a = 0, b = 0;
                if (colon >= 0 && parseIndex(inside.left(colon).trimmed(), 1, a) &&
                    parseIndex(inside.mid(colon + 1).trimmed(), 999999999, b) &&
                    !inside.contains(QLatin1Char(' '))) {
                    current().hasrange = true;
                    current().first = a;
                    current().last = b;
                    prev = Tok::Other;
                } else {
                    startGroup(d.mid(i, close - i + 1));
                }
                i = close;
                continue;
            }
        }
        // Any other character, including an unmatched backquote, '(' or '[', joins the name being
        // built.
        nametext += c;
    }
    flushName();
    return parts;
}

// ------------------------------------------------------------ reader

namespace {

// The values collected for one dataset name and column role.
struct Store {
    // A part's type decides which member is used. Data columns of String parts use texts; every
    // other column uses nums.
    importbuffers::DoubleBuilder nums;
    QStringList texts;
};
// data, +-, +, -
using Columns = std::array<std::unique_ptr<Store>, 4>;

// Checks the same quote rules as Stream for double quotes. A single-quoted item must also end with
// an unescaped quote, so 'a' counts as quoted and 'a\' does not.
bool isQuoted(std::string_view s) {
    if (!s.empty() && s[0] == 'u') s.remove_prefix(1);
    if (s.size() < 2) return false;
    if ((s[0] == '"' || s[0] == '\'') && s[1] == s[0]) return true; // begins with an empty pair
    if (s[0] == '"') return closingQuote(s.data(), s.data() + s.size()) != nullptr;
    return s[0] == '\'' && s.size() >= 3 && s.back() == '\'' && s[s.size() - 2] != '\\';
}

// Quoted items are decoded as string literals. If parsing fails or gives something other than a
// string, the raw text, quotes included, is kept.
QString unquote(std::string_view s) {
    const QString raw = QString::fromUtf8(s.data(), int(s.size()));
    if (!isQuoted(s)) return raw;
    try {
        const Value v = Value::parseLiteral(raw);
        if (v.isStr()) return v.toStr();
    } catch (const std::exception&) {
    }
    return raw;
}

// The order decides ties. Anything parseImportNumber accepts, such as "nan", is Float, and a
// quoted date stays String.
ImportType guessType(std::string_view s) {
    double dummy;
    if (parseImportNumber(s, dummy)) return ImportType::Float;
    if (isQuoted(s)) return ImportType::String;
    if (isDateTime(QString::fromUtf8(s.data(), int(s.size())))) return ImportType::Date;
    return ImportType::String;
}

// Gives each role's position in Columns. readPart skips Ignore columns before calling addValue, so
// the slot used is always 0 to 3.
int roleSlot(DescriptorPart::Role r) {
    switch (r) {
    case DescriptorPart::Data:
        return 0;
    case DescriptorPart::SymErr:
        return 1;
    case DescriptorPart::PosErr:
        return 2;
    case DescriptorPart::NegErr:
        return 3;
    default:
        return -1;
    }
}

} // namespace

struct SimpleRead::Private {
    // Parts from earlier descriptor lines stay here after a new descriptor replaces current, so
    // the data they read is still output.
    std::vector<DescriptorPart> parts; // every part, in order of creation
    // Indices into parts, read left to right on each line.
    std::vector<std::size_t> current;  // the parts reading lines now
    // Set when the descriptor gives no parts; columns are then created as they appear and named 1,
    // 2, 3 and so on.
    bool automatic = false;
    std::map<QString, Columns> values; // by dataset name
    std::vector<int> blocks;           // block numbers that received data
    int block = 0;                     // 0 outside block mode
    // per part, per index of its range: the stores of its column roles for
    // the current block, found once rather than by name for every value
    std::vector<std::vector<std::array<Store*, 4>>> cache;

    // For part x with range index 1 in block 3 this gives "x_1_3". With no range and block 0 the
    // name is just the part name.
    QString datasetName(const DescriptorPart& p, long long index) const {
        QString name = p.name;
        if (p.hasrange) name += QLatin1Char('_') + QString::number(index);
        if (block > 0) name += QLatin1Char('_') + QString::number(block);
        return name;
    }

    // Finds or creates the Store on first use and caches it. The limit counts distinct dataset
    // names over all parts and blocks.
    Store* store(std::size_t partno, std::size_t k, int slot) {
        if (cache.size() <= partno) cache.resize(partno + 1);
        auto& perIndex = cache[partno];
        if (perIndex.size() <= k) perIndex.resize(k + 1, std::array<Store*, 4>{});
        Store*& s = perIndex[k][std::size_t(slot)];
        if (!s) {
            const DescriptorPart& p = parts[partno];
            const QString name = datasetName(p, p.first + (long long)k);
            auto it = values.find(name);
            if (it == values.end()) {
                if (values.size() >= maxDatasets)
                    throw ImportingError(
                        tr("Too many datasets: the data would make more than %1").arg(maxDatasets));
                it = values.emplace(name, Columns{}).first;
            }
            auto& col = it->second[std::size_t(slot)];
            if (!col) col = std::make_unique<Store>();
            s = col.get();
        }
        return s;
    }

    // A part with no type takes it from its first value, and that type is kept from then on. Error
    // columns are always numeric, and only Float parts count conversion failures.
    void addValue(std::size_t partno, std::size_t k, DescriptorPart::Role role, StreamItem item) {
        DescriptorPart& p = parts[partno];
        if (p.datatype == ImportType::Unknown) p.datatype = guessType(item);
        const int slot = roleSlot(role);
        Store* s = store(partno, k, slot);
        if (p.datatype == ImportType::String && slot == 0) {
            s->texts << unquote(item);
            return;
        }
        if (p.datatype == ImportType::Date && slot == 0) {
            s->nums.push_back(dateStringToDate(QString::fromUtf8(item.data(), int(item.size()))));
            return;
        }
        double v;
        if (!parseImportNumber(item, v)) {
            v = kNaN;
            if (p.datatype == ImportType::Float) ++p.errorcount;
        }
        s->nums.push_back(v);
    }

    // Reads the part's values from the line; false when the line ran out.
    bool readPart(std::size_t partno, Stream& stream, std::optional<StreamItem> first = {}) {
        // This fast path covers a lone numeric column with no pending item. Other parts go through
        // the general loop.
        DescriptorPart& p = parts[partno];
        if (!first && !p.hasrange && p.datatype == ImportType::Float && p.columns.size() == 1 &&
            p.columns[0] == DescriptorPart::Data) {
            // the common part: one numeric column
            double v;
            const int got = stream.nextNumber(v);
            if (!got) return false;
            if (got == 2) ++p.errorcount;
            store(partno, 0, 0)->nums.push_back(v);
            return true;
        }
        // A range whose last index is below its first has no values, so the part takes no items
        // and returns true.
        const long long count = p.hasrange ? (p.last >= p.first ? p.last - p.first + 1 : 0) : 1;
        const std::size_t ncols = p.columns.size();
        for (long long k = 0; k < count; ++k) {
            for (std::size_t c = 0; c < ncols; ++c) {
                std::optional<StreamItem> item;
                // This item was already taken from the line by readLine's automatic loop.
                if (first) {
                    item = first;
                    first.reset();
                } else {
                    item = stream.nextColumn();
                }
                // Values already added for earlier columns are kept, so the columns of a part can
                // end up with different lengths. setOutput cuts them to the shortest one.
                if (!item) return false;
                const DescriptorPart::Role role = parts[partno].columns[c];
                if (role == DescriptorPart::Ignore) continue;
                addValue(partno, std::size_t(k), role, *item);
            }
        }
        return true;
    }

    void addParts(const QString& descriptor) {
        // The new parts replace the current ones for later lines but are appended to parts, so
        // earlier data is still output.
        current.clear();
        for (DescriptorPart& p : parseDescriptor(descriptor)) {
            current.push_back(parts.size());
            parts.push_back(std::move(p));
        }
    }

    // Stops at the first part whose items run out. In automatic mode, each item left over creates
    // a new part named by its position. For example, a later line with three items adds part "3"
    // after parts "1" and "2".
    void readLine(Stream& stream) {
        for (std::size_t partno : current)
            if (!readPart(partno, stream)) return;
        if (!automatic) return;
        while (auto item = stream.nextColumn()) {
            if (parts.size() >= maxDatasets)
                throw ImportingError(
                    tr("Too many datasets: the data would make more than %1").arg(maxDatasets));
            DescriptorPart p;
            p.name = QString::number(current.size() + 1);
            p.columns = {DescriptorPart::Data};
            current.push_back(parts.size());
            parts.push_back(std::move(p));
            if (!readPart(current.back(), stream, item)) return;
        }
    }
};

SimpleRead::SimpleRead(const QString& descriptor) : d(new Private) {
    d->addParts(descriptor);
    // Automatic when the descriptor yields no parts, for example when it is empty or holds only
    // commas.
    d->automatic = d->parts.empty();
}

SimpleRead::~SimpleRead() = default;

// Parts stay, including ones created in automatic mode, but their values, blocks and error counts
// are reset.
void SimpleRead::clearState() {
    d->values.clear();
    d->blocks.clear();
    d->cache.clear();
    d->block = 0;
    tail.reset();
    for (auto& p : d->parts)
        p.errorcount = 0;
}

// Once the first lines are read, room for the lines the rest of the input
// is likely to hold: a column then grows in place once, not a dozen times.
void SimpleRead::reserveFor(const Stream& stream, std::size_t lines) {
    // With nothing consumed there is no rate to scale from, and this also avoids dividing by zero.
    // If 4096 lines took 40960 of 1000000 bytes, perline is 10 and expected is 102016.
    if (!stream.consumed()) return;
    const double perline = double(stream.consumed()) / double(lines);
    const auto expected = std::size_t(double(stream.total()) / perline * 1.02) + 16;
    for (auto& [name, cols] : d->values)
        for (auto& c : cols)
            if (c && c->texts.isEmpty()) c->nums.reserve(expected);
}

// Reads every line to the end of the stream, into the current parts and stores.
void SimpleRead::readData(Stream& stream, bool useblocks, bool ignoretext) {
    d->cache.clear();
    if (useblocks) {
        // Numbering continues after blocks from earlier calls, so names are not reused.
        d->block = d->blocks.empty() ? 1 : d->blocks.back() + 1;
        bool hasdata = false;
        while (stream.newLine()) {
            const char c = stream.peekChar();
            // A line starting with a sign, digit or point goes straight to the parts without a
            // look-ahead.
            if (isDigit(c) || c == '-' || c == '.' || c == '+') { // data, quickly
                if (!hasdata) {
                    d->blocks.push_back(d->block);
                    hasdata = true;
                }
                d->readLine(stream);
                continue;
            }
            // The copy looks ahead without moving the real stream.
            Stream peek = stream;
            const std::optional<StreamItem> first = peek.nextColumn();
            // A line with no items after comments, or whose first item is "no" in any letter case,
            // ends the block. Several such lines in a row advance the number only once.
            const bool separator = !first || (first->size() == 2 && ((*first)[0] | 0x20) == 'n' &&
                                              ((*first)[1] | 0x20) == 'o');
            if (separator) {
                if (hasdata) {
                    ++d->block;
                    d->cache.clear();
                    hasdata = false;
                }
                continue;
            }
            if (!hasdata) {
                d->blocks.push_back(d->block);
                hasdata = true;
            }
            d->readLine(stream);
        }
        // Back to 0 so later dataset names carry no block suffix.
        d->block = 0;
        d->cache.clear();
        return;
    }
    std::size_t lines = 0;
    while (stream.newLine()) {
        // Reserves only once, after 4096 lines, so the byte rate is taken from a sample of that
        // size.
        if (++lines == 4096) reserveFor(stream, lines);
        // a line of data begins with a number: neither a descriptor line nor
        // text to ignore
        const char c = stream.peekChar();
        if (isDigit(c) || c == '-' || c == '.' || c == '+') {
            d->readLine(stream);
            continue;
        }
        Stream peek = stream;
        const std::optional<StreamItem> first = peek.nextColumn();
        // The words after "descriptor" are joined with spaces and parsed as a new descriptor,
        // which also ends automatic mode.
        if (first && *first == "descriptor") {
            QStringList words;
            while (auto w = peek.nextColumn())
                words << QString::fromUtf8(w->data(), int(w->size()));
            d->addParts(words.join(QLatin1Char(' ')));
            d->automatic = false;
            d->cache.clear();
            continue;
        }
        // Lines whose first item starts with a letter are skipped, except the exact lowercase
        // "inf" and "nan". This applies only when parts are set and the first current part is not
        // String, so a line of text for a String part is still read.
        if (ignoretext && first && !d->current.empty() && !first->empty() &&
            ((((*first)[0] | 0x20) >= 'a' && (((*first)[0] | 0x20) <= 'z'))) && *first != "inf" &&
            *first != "nan" && d->parts[d->current.front()].datatype != ImportType::String)
            continue;
        d->readLine(stream);
    }
}

// Writes the datasets in order of block, then part, then range index.
void SimpleRead::setOutput(NamedDatasets& out, const std::shared_ptr<LinkedFileBase>& linkedfile,
                           const QString& prefixIn, const QString& suffix) const {
    QString prefix = prefixIn;
    // Automatic parts are named by number, so they become col1, col2 and so on unless a prefix or
    // suffix is given.
    if (d->automatic && prefix.isEmpty() && suffix.isEmpty()) prefix = QStringLiteral("col");
    std::vector<int> blocks = d->blocks;
    // Without block data there is one pass, with block 0 and no suffix.
    if (blocks.empty() && d->block == 0) blocks.push_back(0);
    const bool blockmode = !d->blocks.empty();
    for (int block : blocks) {
        for (const DescriptorPart& p : d->parts) {
            if (p.datatype == ImportType::Unknown) continue;
            const long long count = p.hasrange ? (p.last >= p.first ? p.last - p.first + 1 : 0) : 1;
            for (long long k = 0; k < count; ++k) {
                QString name = p.name;
                if (p.hasrange) name += QLatin1Char('_') + QString::number(p.first + k);
                if (blockmode) name += QLatin1Char('_') + QString::number(block);
                auto it = d->values.find(name);
                Columns* cols = it != d->values.end() ? &it->second : nullptr;
                // For a range part, the first index with no data column ends that part's output.
                if (!cols || !(*cols)[0]) {
                    // a part given with a type and nothing read is an empty
                    // dataset, so an empty dataset saved as text comes back
                    if (!(p.typegiven && !p.hasrange && !blockmode)) break;
                }
                Store* data = cols ? (*cols)[0].get() : nullptr;
                const bool text = p.datatype == ImportType::String;
                // The length is the shortest of the data and error columns. With 5 data values and
                // 4 "+-" values, each column gets 4.
                std::size_t len =
                    data ? (text ? std::size_t(data->texts.size()) : data->nums.size()) : 0;
                for (int e = 1; e < 4 && cols; ++e)
                    if ((*cols)[std::size_t(e)])
                        len = std::min(len, (*cols)[std::size_t(e)]->nums.size());
                std::size_t start = 0;
                // Keeps only the last *tail rows. With len 10 and tail 3, start is 7.
                if (tail && *tail < len) start = len - *tail;
                const auto column = [&](int e) -> NDArray {
                    if (!cols || !(*cols)[std::size_t(e)]) return NDArray();
                    return NDArray((*cols)[std::size_t(e)]->nums.take(start, len - start));
                };
                const QString outname = prefix + name + suffix;
                std::shared_ptr<DatasetBase> ds;
                if (text) {
                    QStringList t =
                        data ? data->texts.mid(int(start), int(len - start)) : QStringList();
                    ds = std::make_shared<DatasetText>(t, linkedfile);
                } else if (p.datatype == ImportType::Date) {
                    ds = std::make_shared<DatasetDateTime>(column(0), linkedfile);
                } else {
                    // The error columns are passed as slot 1 ("+-"), then slot 3 ("-"), then slot
                    // 2 ("+"). A part with no data gets a zero-length array.
                    ds = std::make_shared<Dataset>(data ? column(0)
                                                        : NDArray(Column(std::size_t(0))),
                                                   column(1), column(3), column(2), linkedfile);
                }
                out.emplace_back(outname, std::move(ds));
            }
        }
    }
}

// Counts are summed by part name, so parts that share a name from different descriptor lines add
// together.
ImportErrorCounts SimpleRead::getInvalidConversions() const {
    ImportErrorCounts out;
    for (const DescriptorPart& p : d->parts)
        if (p.errorcount) out[p.name] += p.errorcount;
    return out;
}

// Dataset names here include range and block suffixes. Each count is the length of its data
// column, whether numeric or text.
std::map<QString, int> SimpleRead::getDatasetCounts() const {
    std::map<QString, int> out;
    for (const auto& [name, cols] : d->values)
        if (cols[0])
            out[name] = int(
                std::max<std::size_t>(cols[0]->nums.size(), std::size_t(cols[0]->texts.size())));
    return out;
}

// ------------------------------------------------------------ operation

const ImportFieldDefaults& ImportParamsSimple::fields() {
    static const ImportFieldDefaults f{
        {QStringLiteral("descriptor"), Value("")},
        {QStringLiteral("useblocks"), Value(false)},
        {QStringLiteral("datastr"), Value()},
        {QStringLiteral("ignoretext"), Value(false)},
    };
    return f;
}

ImportParamsSimple::ImportParamsSimple(const ValueDict& given)
    : ImportParamsBase(fields(), given) {}

OperationDataImport::OperationDataImport(const ImportParamsBase& params)
    : OperationDataImportBase(params) {
    // the descriptor is checked here, so a record of another kind fails now
    (void)this->params.text(QStringLiteral("descriptor"));
}

QString OperationDataImport::descr() const {
    return tr("import data");
}

// A string in datastr takes precedence over the file name.
void OperationDataImport::doImport() {
    SimpleRead reader(params.text(QStringLiteral("descriptor")));
    ImportText text;
    const Value& datastr = params.get(QStringLiteral("datastr"));
    if (datastr.isStr()) {
        text = ImportText(datastr.toStr().toUtf8());
    } else if (!params.get(QStringLiteral("filename")).isNone()) {
        text = readTextFile(params.filename(), params.text(QStringLiteral("encoding")));
    } else {
        throw ImportingError(tr("No filename or string"));
    }
    reader.clearState();
    // a carriage return alone ends a line too (old Mac text)
    char* p = text.data();
    const std::size_t n = text.view().size();
    for (char* cr = p ? static_cast<char*>(std::memchr(p, '\r', n)) : nullptr; cr;
         cr = static_cast<char*>(std::memchr(cr + 1, '\r', std::size_t(p + n - cr - 1)))) {
        if (cr + 1 == p + n || cr[1] != '\n') *cr = '\n';
        // Stopping at the last byte keeps the next search length from going below zero.
        if (cr + 1 == p + n) break;
    }
    Stream stream(text.view());
    reader.readData(stream, params.flag(QStringLiteral("useblocks")),
                    params.flag(QStringLiteral("ignoretext")));
    // Run after readData, since it needs every part and value that was read.
    reader.setOutput(outdatasets, linkedFile(), params.prefix(), params.suffix());
    outinvalids = reader.getInvalidConversions();
}

std::shared_ptr<LinkedFile> OperationDataImport::makeLinkedFile() const {
    return std::make_shared<LinkedFileSimple>(params);
}

std::unique_ptr<OperationDataImportBase> LinkedFileSimple::createOperation() const {
    return std::make_unique<OperationDataImport>(params);
}
