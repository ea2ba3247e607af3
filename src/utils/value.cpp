/*
 * Value holds one Python-like datum: None, bool, 64-bit int, float, str, bytes, tuple, list, dict
 * or set, with containers kept as shared const vectors so copies share their items. Sets and dicts
 * are plain vectors in insertion order, deduplicated by linear search with operator==, which
 * treats bool, int and float as one kind of number. repr writes Python literal text, sorting set
 * items and dict keys with operator<, and parseLiteral reads such text back through a recursive
 * parser that throws LiteralError on bad input.
 */
#include "utils/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Returned by reference when an accessor is called on the wrong type, so callers always get a
// valid empty object.
const ValueList kEmptyList;
const ValueDict kEmptyDict;
const QString kEmptyStr;
const QByteArray kEmptyBytes;

// Ranks kinds for operator<: None first, then every number together, then str, bytes, tuple, list,
// dict and set, so a mixed list sorts as None, 3, 'a', b'a', (), [].
int kindRank(Value::Type t) {
    switch (t) {
    case Value::Type::None: return 0;
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::Float: return 1;
    case Value::Type::Str: return 2;
    case Value::Type::Bytes: return 3;
    case Value::Type::Tuple: return 4;
    case Value::Type::List: return 5;
    case Value::Type::Dict: return 6;
    case Value::Type::Set: return 7;
    }
    return 8;
}

// Compare two numbers as Python does, exactly also for large integers.
int compareNumbers(const Value& a, const Value& b) {
    // With no float on either side both are compared as 64-bit integers, so 9007199254740993 and
    // 9007199254740992 stay distinct where doubles would merge them. A NaN gives 2, which both
    // callers treat as neither less nor equal, so NaN equals nothing, not even itself.
    if (!a.isFloat() && !b.isFloat()) {
        const auto x = a.toInt(), y = b.toInt();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble(), y = b.toDouble();
    if (std::isnan(x) || std::isnan(y))
        return 2; // unordered and unequal
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Decides which non-ASCII characters strRepr writes as they are: the plain space counts as
// printable, while controls, format characters, surrogates, private-use and unassigned points and
// the other space, line and paragraph separators are escaped.
bool isPrintable(char32_t c) {
    if (c == U' ')
        return true;
    switch (QChar::category(uint(c))) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

void appendHex(QString& out, char prefix, unsigned v, int digits) {
    out += QLatin1Char('\\');
    out += QLatin1Char(prefix);
    out += QString::number(v, 16).rightJustified(digits, QLatin1Char('0'));
}

// QString::fromUcs4 drops a byte-order mark, which is a character here.
void appendCodePoint(QString& out, char32_t c) {
    // Code points above 0xFFFF become a surrogate pair, e.g. U+1F600 is written as 0xD83D 0xDE00.
    if (c > 0xffff) {
        out += QChar(QChar::highSurrogate(uint(c)));
        out += QChar(QChar::lowSurrogate(uint(c)));
    } else {
        out += QChar(char16_t(c));
    }
}

// A sorted copy for set repr, so the printed order does not depend on insertion order.
std::vector<Value> sortedItems(const ValueList& items) {
    std::vector<Value> v(items);
    std::stable_sort(v.begin(), v.end());
    return v;
}

} // namespace

// ---------------------------------------------------------------- creation

Value Value::tuple(ValueList items) {
    Value v;
    // The items go into a shared const vector and are not changed afterwards.
    v.m_ = TupleTag{std::make_shared<const ValueList>(std::move(items))};
    return v;
}

Value Value::list(ValueList items) {
    Value v;
    v.m_ = ListTag{std::make_shared<const ValueList>(std::move(items))};
    return v;
}

Value Value::set(ValueList items) {
    // Keeps the first of equal items in order; since numbers compare across types, items 1, 1.0
    // and True leave only 1. Each item is searched linearly, so building takes time quadratic in
    // the count.
    ValueList unique;
    for (auto& i : items)
        if (std::find(unique.begin(), unique.end(), i) == unique.end())
            unique.push_back(std::move(i));
    Value v;
    v.m_ = SetTag{std::make_shared<const ValueList>(std::move(unique))};
    return v;
}

Value Value::dict(ValueDict items) {
    // later duplicates replace earlier ones, as in a dict display
    ValueDict unique;
    // A repeated key keeps the position and key object of its first occurrence and the value of
    // its last: {1: 'a', 1.0: 'b'} becomes {1: 'b'}.
    for (auto& kv : items) {
        auto it = std::find_if(unique.begin(), unique.end(),
                               [&](const auto& e) { return e.first == kv.first; });
        if (it != unique.end())
            it->second = std::move(kv.second);
        else
            unique.push_back(std::move(kv));
    }
    Value v;
    v.m_ = DictTag{std::make_shared<const ValueDict>(std::move(unique))};
    return v;
}

Value Value::strings(const QStringList& items, Type seqtype) {
    ValueList v;
    v.reserve(items.size());
    for (const auto& s : items)
        v.emplace_back(s);
    // Type::Tuple gives a tuple; any other seqtype gives a list.
    return seqtype == Type::Tuple ? tuple(std::move(v)) : list(std::move(v));
}

Value Value::floats(const std::vector<double>& items, Type seqtype) {
    ValueList v(items.begin(), items.end());
    return seqtype == Type::Tuple ? tuple(std::move(v)) : list(std::move(v));
}

// ---------------------------------------------------------------- access

bool Value::toBool() const {
    // Python truthiness: None, zero, empty text, empty bytes and empty containers are false.
    switch (type()) {
    case Type::None: return false;
    case Type::Bool: return std::get<bool>(m_);
    case Type::Int: return std::get<std::int64_t>(m_) != 0;
    case Type::Float: return std::get<double>(m_) != 0.0;
    case Type::Str: return !std::get<QString>(m_).isEmpty();
    case Type::Bytes: return !std::get<QByteArray>(m_).isEmpty();
    default: return size() != 0;
    }
}

std::int64_t Value::toInt() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_) ? 1 : 0;
    case Type::Int: return std::get<std::int64_t>(m_);
    // Floats truncate toward zero: 3.9 gives 3 and -3.9 gives -3.
    case Type::Float: return std::int64_t(std::get<double>(m_));
    default: throw std::invalid_argument(std::string("not a number: ") + typeName());
    }
}

double Value::toDouble() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_) ? 1.0 : 0.0;
    case Type::Int: return double(std::get<std::int64_t>(m_));
    case Type::Float: return std::get<double>(m_);
    default: throw std::invalid_argument(std::string("not a number: ") + typeName());
    }
}

// Nothing is converted: a non-string yields the empty string; str() gives a text form of any
// value.
const QString& Value::toStr() const {
    if (auto p = std::get_if<QString>(&m_))
        return *p;
    return kEmptyStr;
}

const QByteArray& Value::toBytes() const {
    if (auto p = std::get_if<QByteArray>(&m_))
        return *p;
    return kEmptyBytes;
}

// Dicts give an empty list here; their pairs come only from dictItems.
const ValueList& Value::items() const {
    switch (type()) {
    case Type::Tuple: return *std::get<TupleTag>(m_).v;
    case Type::List: return *std::get<ListTag>(m_).v;
    case Type::Set: return *std::get<SetTag>(m_).v;
    default: return kEmptyList;
    }
}

const ValueDict& Value::dictItems() const {
    if (auto p = std::get_if<DictTag>(&m_))
        return *p->v;
    return kEmptyDict;
}

// Text length is in UTF-16 code units, so a character beyond U+FFFF counts 2; None and numbers
// fall to items() and give 0.
std::size_t Value::size() const {
    switch (type()) {
    case Type::Str: return std::size_t(toStr().size());
    case Type::Bytes: return std::size_t(toBytes().size());
    case Type::Dict: return dictItems().size();
    default: return items().size();
    }
}

// Linear search with operator==, so find(1.0) finds the key 1; a value that is not a dict has no
// pairs and gives nullptr.
const Value* Value::find(const Value& key) const {
    for (const auto& kv : dictItems())
        if (kv.first == key)
            return &kv.second;
    return nullptr;
}

QStringList Value::toStringList() const {
    QStringList out;
    // Strings go in unquoted, everything else as its repr: [1, 'a'] gives "1" and "a".
    for (const auto& i : items())
        out << (i.isStr() ? i.toStr() : i.str());
    return out;
}

std::vector<double> Value::toDoubles() const {
    std::vector<double> out;
    out.reserve(items().size());
    // Any item that is not a number throws std::invalid_argument.
    for (const auto& i : items())
        out.push_back(i.toDouble());
    return out;
}

// Python's type names, used in error messages.
const char* Value::typeName() const {
    switch (type()) {
    case Type::None: return "NoneType";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Float: return "float";
    case Type::Str: return "str";
    case Type::Bytes: return "bytes";
    case Type::Tuple: return "tuple";
    case Type::List: return "list";
    case Type::Dict: return "dict";
    case Type::Set: return "set";
    }
    return "?";
}

// ---------------------------------------------------------------- comparison

bool Value::operator==(const Value& o) const {
    // bool, int and float compare by value, so True == 1 == 1.0; any other pair of different types
    // is unequal.
    if (isNumber() && o.isNumber())
        return compareNumbers(*this, o) == 0;
    if (type() != o.type())
        return false;
    switch (type()) {
    case Type::None: return true;
    case Type::Str: return toStr() == o.toStr();
    case Type::Bytes: return toBytes() == o.toBytes();
    case Type::Tuple:
    // A tuple never equals a list, since the type check above comes first.
    case Type::List: return items() == o.items();
    // As sets hold no duplicates, equal sizes plus every item of one found in the other means the
    // same members in any order.
    case Type::Set: {
        const auto &a = items(), &b = o.items();
        if (a.size() != b.size())
            return false;
        return std::all_of(a.begin(), a.end(),
                           [&](const Value& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
    }
    // Key order does not matter; every key must map to an equal value.
    case Type::Dict: {
        const auto &a = dictItems(), &b = o.dictItems();
        if (a.size() != b.size())
            return false;
        for (const auto& kv : a) {
            const Value* other = o.find(kv.first);
            if (!other || !(*other == kv.second))
                return false;
        }
        return true;
    }
    default: return false;
    }
}

bool Value::operator<(const Value& o) const {
    // Values of different kinds are ordered by rank alone, so any number is less than any string.
    const int ra = kindRank(type()), rb = kindRank(o.type());
    if (ra != rb)
        return ra < rb;
    switch (type()) {
    case Type::None: return false;
    case Type::Bool:
    case Type::Int:
    case Type::Float: {
        const int c = compareNumbers(*this, o);
        // The NaN result 2 makes both orders false.
        return c == -1;
    }
    // Comparing code points puts U+1F600 after U+FF5E, where UTF-16 units would put it first
    // through its leading surrogate 0xD83D.
    case Type::Str: {
        // code-point order: compare UCS-4 sequences
        return toStr().toUcs4() < o.toStr().toUcs4();
    }
    case Type::Bytes: return toBytes() < o.toBytes();
    case Type::Tuple:
    case Type::List:
    // Sets compare item by item in their stored order.
    case Type::Set: {
        const auto &a = items(), &b = o.items();
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
    // Dicts order by item count only; two dicts of the same size are neither less than the other.
    case Type::Dict: return dictItems().size() < o.dictItems().size();
    }
    return false;
}

// ---------------------------------------------------------------- repr

QString Value::floatRepr(double d) {
    // Special values are handled first because the digit layout below needs a finite non-zero
    // number; zero keeps its sign as "-0.0".
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (d == 0.0)
        return std::signbit(d) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // shortest round-trip digits, then Python's layout rules
    char buf[64];
    // Without a precision std::to_chars gives the shortest digits that read back to the same
    // double, as d.ddde±XX.
    auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool neg = false;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        neg = true;
        pos = 1;
    }
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < epos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int exp10 = std::stoi(sci.substr(epos + 1));
    // decpt counts the digits before the point: for 1234.5 sci is "1.2345e+03", digits "12345" and
    // exp10 3, so decpt is 4 and nd 5, giving "1234.5".
    const int decpt = exp10 + 1;
    const int nd = int(digits.size());

    std::string out = neg ? "-" : "";
    // Plain notation covers decpt from -3 to 16: 0.0001 (decpt -3) prints as "0.0001" and 1e15
    // (decpt 16) as "1000000000000000.0", while 0.00001 and 1e16 go to exponent form.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0." + std::string(std::size_t(-decpt), '0') + digits;
        } else if (decpt >= nd) {
            out += digits + std::string(std::size_t(decpt - nd), '0') + ".0";
        } else {
            out += digits.substr(0, std::size_t(decpt)) + "." + digits.substr(std::size_t(decpt));
        }
    } else {
        // One digit before the point and at least two exponent digits: 1e16 gives "1e+16" and
        // 0.00001 gives "1e-05".
        out += digits.substr(0, 1);
        if (nd > 1)
            out += "." + digits.substr(1);
        const int e = decpt - 1;
        out += e < 0 ? "e-" : "e+";
        std::string es = std::to_string(std::abs(e));
        if (es.size() < 2)
            es = "0" + es;
        out += es;
    }
    return QString::fromLatin1(out.c_str());
}

// Double quotes are used only when the text has a single quote and no double quote; otherwise
// single quotes, and the chosen quote is escaped inside.
QString Value::strRepr(const QString& s) {
    const bool hasSingle = s.contains(QLatin1Char('\''));
    const bool hasDouble = s.contains(QLatin1Char('"'));
    const QChar quote = (hasSingle && !hasDouble) ? QLatin1Char('"') : QLatin1Char('\'');

    QString out;
    out.reserve(s.size() + 2);
    out += quote;
    const int n = s.size();
    for (int i = 0; i < n; ++i) {
        char32_t c = s.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
            ++i;
        }
        if (c == quote.unicode() || c == U'\\') {
            out += QLatin1Char('\\');
            out += QChar(char16_t(c));
        } else if (c == U'\t') {
            out += QLatin1String("\\t");
        } else if (c == U'\n') {
            out += QLatin1String("\\n");
        } else if (c == U'\r') {
            out += QLatin1String("\\r");
        } else if (c < U' ' || c == 0x7f) {
            appendHex(out, 'x', unsigned(c), 2);
        } else if (c < 0x7f) {
            out += QChar(char16_t(c));
        } else if (!isPrintable(c)) {
            if (c <= 0xff)
                appendHex(out, 'x', unsigned(c), 2);
            else if (c <= 0xffff)
                appendHex(out, 'u', unsigned(c), 4);
            else
                appendHex(out, 'U', unsigned(c), 8);
        } else {
            // Printable non-ASCII characters are written as they are.
            appendCodePoint(out, c);
        }
    }
    out += quote;
    return out;
}

// Same quote rule as strRepr behind a b prefix; apart from \t, \n and \r only bytes 0x20 to 0x7E
// appear as themselves, so 0xFF gives b'\xff'.
QString Value::bytesRepr(const QByteArray& b) {
    const bool hasSingle = b.contains('\'');
    const bool hasDouble = b.contains('"');
    const char quote = (hasSingle && !hasDouble) ? '"' : '\'';
    QString out = QStringLiteral("b");
    out += QLatin1Char(quote);
    for (char ch : b) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == quote || c == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(char(c));
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c < ' ' || c >= 0x7f) {
            appendHex(out, 'x', c, 2);
        } else {
            out += QLatin1Char(char(c));
        }
    }
    out += QLatin1Char(quote);
    return out;
}

QString Value::repr() const {
    switch (type()) {
    case Type::None: return QStringLiteral("None");
    case Type::Bool: return std::get<bool>(m_) ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Int: return QString::number(std::get<std::int64_t>(m_));
    case Type::Float: return floatRepr(std::get<double>(m_));
    case Type::Str: return strRepr(toStr());
    case Type::Bytes: return bytesRepr(toBytes());
    case Type::Tuple: {
        const auto& it = items();
        QStringList parts;
        for (const auto& i : it)
            parts << i.repr();
        // A one-item tuple needs the trailing comma, since "(1)" reads back as just 1.
        if (it.size() == 1)
            return QLatin1Char('(') + parts[0] + QLatin1String(",)");
        return QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
    }
    case Type::List: {
        QStringList parts;
        for (const auto& i : items())
            parts << i.repr();
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    // A set prints as "set([...])" with sorted items, which parseLiteral reads through its
    // set(...) form; an empty set gives "set([])".
    case Type::Set: {
        QStringList parts;
        for (const auto& i : sortedItems(items()))
            parts << i.repr();
        return QLatin1String("set([") + parts.join(QLatin1String(", ")) + QLatin1String("])");
    }
    case Type::Dict: {
        // Keys are printed sorted by operator<, ties kept in stored order.
        ValueDict kv(dictItems());
        std::stable_sort(kv.begin(), kv.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList parts;
        for (const auto& e : kv)
            parts << e.first.repr() + QLatin1String(": ") + e.second.repr();
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    }
    return QString();
}

QString Value::str() const {
    // Strings come out as their bare text, everything else as repr.
    return isStr() ? toStr() : repr();
}

// ---------------------------------------------------------------- parsing

namespace {

// Recursive-descent reader over a view of the text; p_ is the current index in UTF-16 units and
// every error throws LiteralError quoting it. The view is not copied, so the text must outlive the
// parser, as it does inside parseLiteral.
class LiteralParser {
public:
    explicit LiteralParser(QStringView t) : t_(t) {}

    Value parseAll() {
        skipSpace();
        Value v = parseTopTuple();
        skipSpace();
        // Anything left after the value fails, so "1 2" is refused with "unexpected text".
        if (p_ != t_.size())
            fail("unexpected text");
        return v;
    }

private:
    // Literals nest at most this deep (brackets and signs alike); a deeper
    // nest would exhaust the C stack of this recursive parser.
    static constexpr int kMaxDepth = 500;

    QStringView t_;
    qsizetype p_ = 0;
    int depth_ = 0;

    class Depth {
    public:
        // Each parseValue call holds one Depth for its whole run, and the destructor releases it
        // however the call ends. Past the limit the constructor undoes its own increment before
        // throwing, because no destructor runs for an object whose constructor threw.
        explicit Depth(LiteralParser& p) : p_(p) {
            if (++p_.depth_ > kMaxDepth) {
                --p_.depth_;
                p_.fail("nested too deeply");
            }
        }
        ~Depth() { --p_.depth_; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;

    private:
        LiteralParser& p_;
    };

    // The position in the message is p_ at the time of failure, counted from 0.
    [[noreturn]] void fail(const char* what) const {
        throw LiteralError(std::string("malformed literal (") + what + ") at position " +
                           std::to_string(p_));
    }
    bool atEnd() const { return p_ >= t_.size(); }
    QChar peek(qsizetype off = 0) const {
        // Past the end a null QChar comes back, so lookahead comparisons simply fail without
        // bounds checks.
        return p_ + off < t_.size() ? t_[p_ + off] : QChar();
    }
    void skipSpace() {
        while (!atEnd()) {
            const QChar c = peek();
            // Besides whitespace, a backslash directly before a newline is skipped as a line
            // continuation.
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                c == QLatin1Char('\r') || c == QLatin1Char('\f'))
                ++p_;
            else if (c == QLatin1Char('\\') && peek(1) == QLatin1Char('\n'))
                p_ += 2;
            else
                break;
        }
    }
    bool accept(char c) {
        skipSpace();
        // Space is skipped first, so callers need not skip it before punctuation.
        if (peek() == QLatin1Char(c)) {
            ++p_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!accept(c))
            fail("expected punctuation");
    }

    // a bare "a, b" at the top level is a tuple, as in Python
    Value parseTopTuple() {
        Value first = parseValue();
        skipSpace();
        if (peek() != QLatin1Char(','))
            return first;
        // A trailing comma is allowed: "1," gives the tuple (1,) and "1, 2," gives (1, 2).
        ValueList items{first};
        while (accept(',')) {
            skipSpace();
            if (atEnd())
                break;
            items.push_back(parseValue());
        }
        return Value::tuple(std::move(items));
    }

    // Reads list items up to close, allowing "[]" and a trailing comma as in "[1, 2,]".
    ValueList parseItems(char close) {
        ValueList items;
        skipSpace();
        if (accept(close))
            return items;
        for (;;) {
            items.push_back(parseValue());
            if (accept(close))
                return items;
            expect(',');
            if (accept(close))
                return items;
        }
    }

    Value parseValue() {
        // The guard counts this call toward the nesting limit.
        const Depth depth(*this);
        skipSpace();
        if (atEnd())
            fail("unexpected end");
        const QChar c = peek();
        if (c == QLatin1Char('(')) {
            ++p_;
            skipSpace();
            // "()" is the empty tuple, "(x)" is just x, and "(x,)" or "(x, y)" are tuples.
            if (accept(')'))
                return Value::tuple();
            Value first = parseValue();
            if (accept(')'))
                return first; // parentheses only group
            expect(',');
            ValueList items{first};
            if (!accept(')')) {
                for (;;) {
                    items.push_back(parseValue());
                    if (accept(')'))
                        break;
                    expect(',');
                    if (accept(')'))
                        break;
                }
            }
            return Value::tuple(std::move(items));
        }
        if (c == QLatin1Char('[')) {
            ++p_;
            return Value::list(parseItems(']'));
        }
        if (c == QLatin1Char('{')) {
            ++p_;
            return parseBrace();
        }
        if (c == QLatin1Char('-') || c == QLatin1Char('+')) {
            ++p_;
            // The sign applies to the value after it, recursing, so "--1" gives 1 and each sign
            // counts toward the depth limit. "+" turns a bool into an int, as +True gives 1; "-"
            // negates floats as doubles and the rest through toInt, so -True gives -1.
            Value v = parseValue();
            if (!v.isNumber())
                fail("sign before a non-number");
            if (c == QLatin1Char('+'))
                return v.isBool() ? Value(v.toInt()) : v;
            if (v.isFloat())
                return Value(-v.toDouble());
            return Value(-v.toInt());
        }
        // A number may start with a point, as ".5", only when a digit follows.
        if (c.isDigit() || (c == QLatin1Char('.') && peek(1).isDigit()))
            return parseNumber();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            return parseStrings();
        if (c.isLetter() || c == QLatin1Char('_'))
            return parseName();
        fail("unexpected character");
    }

    // After "{", a first value followed by ':' makes a dict, otherwise a set; "{}" is an empty
    // dict. Both allow a trailing comma, and Value::dict and Value::set resolve duplicates.
    Value parseBrace() {
        skipSpace();
        if (accept('}'))
            return Value::dict();
        Value first = parseValue();
        if (accept(':')) {
            ValueDict items;
            items.emplace_back(first, parseValue());
            while (accept(',')) {
                if (accept('}'))
                    return Value::dict(std::move(items));
                Value k = parseValue();
                expect(':');
                items.emplace_back(std::move(k), parseValue());
            }
            expect('}');
            return Value::dict(std::move(items));
        }
        ValueList items{first};
        while (accept(',')) {
            if (accept('}'))
                return Value::set(std::move(items));
            items.push_back(parseValue());
        }
        expect('}');
        return Value::set(std::move(items));
    }

    QString takeWord() {
        const qsizetype start = p_;
        while (!atEnd() && (peek().isLetterOrNumber() || peek() == QLatin1Char('_')))
            ++p_;
        return t_.mid(start, p_ - start).toString();
    }

    Value parseName() {
        const qsizetype start = p_;
        const QString w = takeWord();
        // string prefixes
        const QString lw = w.toLower();
        // b, r, u, br or rb in any case directly followed by a quote is a string prefix: the
        // position goes back to the word's start so that parseStrings reads the prefix itself.
        if ((lw == QLatin1String("b") || lw == QLatin1String("r") || lw == QLatin1String("u") ||
             lw == QLatin1String("br") || lw == QLatin1String("rb")) &&
            (peek() == QLatin1Char('\'') || peek() == QLatin1Char('"'))) {
            p_ = start;
            return parseStrings();
        }
        // These names match case-sensitively, so "none" or "INF" fail as unknown names.
        if (w == QLatin1String("None"))
            return Value();
        if (w == QLatin1String("True"))
            return Value(true);
        if (w == QLatin1String("False"))
            return Value(false);
        if (w == QLatin1String("inf"))
            return Value(std::numeric_limits<double>::infinity());
        if (w == QLatin1String("nan"))
            return Value(std::numeric_limits<double>::quiet_NaN());
        if (w == QLatin1String("float") && accept('(')) {
            Value arg = parseValue();
            expect(')');
            if (arg.isNumber())
                return Value(arg.toDouble());
            if (arg.isStr()) {
                const QString s = arg.toStr().trimmed().toLower();
                bool ok = false;
                const double d = s.toDouble(&ok);
                if (ok)
                    return Value(d);
                const bool neg = s.startsWith(QLatin1Char('-'));
                const QString body = (neg || s.startsWith(QLatin1Char('+'))) ? s.mid(1) : s;
                double r;
                if (body == QLatin1String("inf") || body == QLatin1String("infinity"))
                    r = std::numeric_limits<double>::infinity();
                else if (body == QLatin1String("nan"))
                    r = std::numeric_limits<double>::quiet_NaN();
                else
                    fail("bad float text");
                return Value(neg ? -r : r);
            }
            fail("bad float argument");
        }
        // For set, tuple and list an argument gives its items, or a dict's keys in stored order,
        // so set([1, 2, 1]) gives a set of 1 and 2; for dict the argument must be a dict or an
        // empty sequence.
        if ((w == QLatin1String("set") || w == QLatin1String("tuple") ||
             w == QLatin1String("list") || w == QLatin1String("dict")) &&
            accept('(')) {
            Value arg = accept(')') ? Value::tuple() : parseValue();
            if (!arg.isTuple() || arg.size() != 0 || w == QLatin1String("dict"))
                expect(')');
            if (w == QLatin1String("dict")) {
                if (!arg.isDict() && !(arg.isSequence() && arg.size() == 0))
                    fail("bad dict argument");
                return arg.isDict() ? arg : Value::dict();
            }
            ValueList items = arg.isDict() ? ValueList{} : arg.items();
            if (arg.isDict())
                for (const auto& kv : arg.dictItems())
                    items.push_back(kv.first);
            if (w == QLatin1String("set"))
                return Value::set(std::move(items));
            if (w == QLatin1String("tuple"))
                return Value::tuple(std::move(items));
            return Value::list(std::move(items));
        }
        fail("unknown name");
    }

    // Underscores in the digits are skipped, so "1_000" reads as 1000; signs are not read here but
    // applied by parseValue.
    Value parseNumber() {
        const qsizetype start = p_;
        std::string s;
        auto takeDigits = [&](auto isdig) {
            while (!atEnd() && (isdig(peek()) || peek() == QLatin1Char('_'))) {
                if (peek() != QLatin1Char('_'))
                    s += char(peek().unicode());
                ++p_;
            }
        };
        const auto dec = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        // 0x, 0o and 0b take the digits valid in their radix: "0x1F" collects "1F", which
        // from_chars in base 16 reads as 31. No digits, or a value beyond 64 bits, fails.
        if (peek() == QLatin1Char('0') && (peek(1).toLower() == QLatin1Char('x') ||
                                             peek(1).toLower() == QLatin1Char('o') ||
                                             peek(1).toLower() == QLatin1Char('b'))) {
            const char base = char(peek(1).toLower().unicode());
            p_ += 2;
            const int radix = base == 'x' ? 16 : (base == 'o' ? 8 : 2);
            takeDigits([&](QChar c) {
                const int d = c.isDigit() ? c.digitValue()
                              : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                                  ? c.toLower().unicode() - 'a' + 10
                                  : 99;
                return d < radix;
            });
            if (s.empty())
                fail("bad number");
            std::int64_t v = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), v, radix);
            if (r.ec != std::errc())
                fail("integer out of range");
            return Value(v);
        }
        bool isfloat = false;
        takeDigits(dec);
        if (peek() == QLatin1Char('.')) {
            isfloat = true;
            s += '.';
            ++p_;
            takeDigits(dec);
        }
        // An 'e' starts an exponent only when a digit, or a sign and a digit, follows; otherwise
        // it is left, and the letter check below refuses the number, as with "1e".
        if (peek().toLower() == QLatin1Char('e') &&
            (dec(peek(1)) || ((peek(1) == QLatin1Char('+') || peek(1) == QLatin1Char('-')) &&
                              dec(peek(2))))) {
            isfloat = true;
            s += 'e';
            ++p_;
            if (peek() == QLatin1Char('+') || peek() == QLatin1Char('-')) {
                s += char(peek().unicode());
                ++p_;
            }
            takeDigits(dec);
        }
        // A letter or underscore right after the number fails, so "12abc" is refused.
        if (!atEnd() && (peek().isLetter() || peek() == QLatin1Char('_')))
            fail("bad number");
        if (isfloat) {
            double d = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), d);
            // std::from_chars leaves d unchanged on overflow or underflow, so the result is set
            // here: a negative exponent gives 0.0 and any other gives infinity, e.g. "1e400" gives
            // inf and "1e-400" gives 0.0.
            if (r.ec == std::errc::result_out_of_range)
                d = (s.find('e') != std::string::npos && s[s.find('e') + 1] == '-')
                        ? 0.0
                        : std::numeric_limits<double>::infinity();
            else if (r.ec != std::errc())
                fail("bad float");
            return Value(d);
        }
        // A decimal integer may not start with 0 unless it is all zeros: "012" fails while "000"
        // gives 0; the position goes back to the number's start so the error points at it.
        if (s.size() > 1 && s[0] == '0' && s.find_first_not_of('0') != std::string::npos) {
            p_ = start;
            fail("leading zeros in an integer");
        }
        std::int64_t v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        // An integer too large for 64 bits becomes a float of the same magnitude, so
        // 18446744073709551616 reads as 1.8446744073709552e+19, exact only to 53 bits.
        if (r.ec == std::errc::result_out_of_range)
            return Value(std::stod(s)); // beyond 64 bits: keep the magnitude
        if (r.ec != std::errc())
            fail("bad integer");
        return Value(v);
    }

    // one or more adjacent string literals, concatenated
    Value parseStrings() {
        bool first = true, isbytes = false;
        QString text;
        QByteArray bytes;
        for (;;) {
            skipSpace();
            const qsizetype start = p_;
            bool raw = false, b = false;
            // Prefix letters r, b and u may come in any case and order. If no quote follows, the
            // position goes back: before the first literal that is an error, after it the loop
            // ends and leaves the word to the caller.
            while (!atEnd() && peek().isLetter()) {
                const QChar l = peek().toLower();
                if (l == QLatin1Char('r'))
                    raw = true;
                else if (l == QLatin1Char('b'))
                    b = true;
                else if (l != QLatin1Char('u'))
                    break;
                ++p_;
            }
            if (atEnd() || (peek() != QLatin1Char('\'') && peek() != QLatin1Char('"'))) {
                p_ = start;
                if (first)
                    fail("expected string");
                break;
            }
            // Adjacent literals join only if all are str or all bytes: 'a' "b" gives 'ab', while
            // 'a' b'b' fails.
            if (!first && b != isbytes)
                fail("cannot mix bytes and str");
            isbytes = b;
            first = false;
            const QString part = parseOneString(raw, b);
            // Bytes parts convert through Latin-1, so an escape such as \xff becomes the single
            // byte 0xFF.
            if (b)
                bytes += part.toLatin1();
            else
                text += part;
        }
        return isbytes ? Value(bytes) : Value(text);
    }

    QString parseOneString(bool raw, bool isbytes) {
        const QChar q = peek();
        // Three equal quotes open a triple-quoted string, the only kind that may hold raw
        // newlines.
        bool triple = peek(1) == q && peek(2) == q;
        p_ += triple ? 3 : 1;
        QString out;
        for (;;) {
            if (atEnd())
                fail("unterminated string");
            const QChar c = peek();
            if (c == q) {
                if (!triple) {
                    ++p_;
                    return out;
                }
                if (peek(1) == q && peek(2) == q) {
                    p_ += 3;
                    return out;
                }
            }
            if (!triple && c == QLatin1Char('\n'))
                fail("newline in string");
            // Checks the character as written in the text; escapes are decoded afterwards.
            if (isbytes && c.unicode() > 0x7f)
                fail("non-ASCII character in bytes");
            if (c != QLatin1Char('\\')) {
                out += c;
                ++p_;
                continue;
            }
            ++p_;
            if (atEnd())
                fail("unterminated string");
            const QChar e = peek();
            // A raw string keeps the backslash and the next character, so in r'\'' the escaped
            // quote neither ends the string nor loses its backslash.
            if (raw) {
                out += QLatin1Char('\\');
                out += e;
                ++p_;
                continue;
            }
            ++p_;
            switch (e.unicode()) {
            // A backslash before a newline drops both, joining the lines.
            case '\n': break;
            case '\\': out += QLatin1Char('\\'); break;
            case '\'': out += QLatin1Char('\''); break;
            case '"': out += QLatin1Char('"'); break;
            case 'a': out += QChar(7); break;
            case 'b': out += QChar(8); break;
            case 'f': out += QChar(12); break;
            case 'n': out += QChar(10); break;
            case 'r': out += QChar(13); break;
            case 't': out += QChar(9); break;
            case 'v': out += QChar(11); break;
            case 'x': out += hexChar(2); break;
            case 'u':
                if (isbytes) {
                    out += QLatin1String("\\u");
                    break;
                }
                out += hexChar(4);
                break;
            case 'U':
                if (isbytes) {
                    out += QLatin1String("\\U");
                    break;
                }
                out += hexChar(8);
                break;
            default:
                // Up to three octal digits form one character: '\101' gives 'A'.
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    unsigned v = unsigned(e.unicode() - '0');
                    for (int i = 0; i < 2 && peek() >= QLatin1Char('0') && peek() <= QLatin1Char('7'); ++i) {
                        v = v * 8 + unsigned(peek().unicode() - '0');
                        ++p_;
                    }
                    appendCodePoint(out, v);
                } else {
                    // Unknown escapes keep their backslash, so '\q' reads as the two characters
                    // \q.
                    out += QLatin1Char('\\');
                    out += e;
                }
            }
        }
    }

    // Reads exactly n hex digits at the position: '\x41' gives 'A' and '\U0001F600' one character
    // stored as a surrogate pair; too few characters left, text that is not hex, or a value above
    // 0x10FFFF fail.
    QString hexChar(int n) {
        if (p_ + n > t_.size())
            fail("truncated escape");
        bool ok = false;
        const unsigned v = t_.mid(p_, n).toString().toUInt(&ok, 16);
        if (!ok || v > 0x10ffff)
            fail("bad escape");
        p_ += n;
        QString out;
        appendCodePoint(out, v);
        return out;
    }
};

} // namespace

// The whole text must be one literal or a bare comma-separated tuple, with surrounding whitespace
// allowed; anything else throws LiteralError.
Value Value::parseLiteral(QStringView text) {
    return LiteralParser(text).parseAll();
}
