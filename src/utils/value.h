// Value: the literal values that settings hold, preferences store and saved
// documents contain: None, bool, int, float, str, bytes, tuple, list, dict and
// set, mirroring the scripting language's own literals.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QStringList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

class Value;
using ValueList = std::vector<Value>;
using ValueDict = std::vector<std::pair<Value, Value>>;

// Raised by the literal parser on text that is not a literal.
class LiteralError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Value {
public:
    enum class Type { None, Bool, Int, Float, Str, Bytes, Tuple, List, Dict, Set };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_(b) {}
    Value(int i) : m_(std::int64_t(i)) {}
    Value(long i) : m_(std::int64_t(i)) {}
    Value(long long i) : m_(std::int64_t(i)) {}
    Value(double d) : m_(d) {}
    Value(const QString& s) : m_(s) {}
    Value(const char* s) : m_(QString::fromUtf8(s)) {}
    Value(const QByteArray& b) : m_(b) {}

    static Value tuple(ValueList items = {});
    static Value list(ValueList items = {});
    static Value set(ValueList items = {});
    static Value dict(ValueDict items = {});
    static Value strings(const QStringList& items, Type seqtype = Type::List);
    static Value floats(const std::vector<double>& items, Type seqtype = Type::List);

    Type type() const { return Type(m_.index()); }
    bool isNone() const { return type() == Type::None; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isFloat() const { return type() == Type::Float; }
    // bool, int or float (Python's numbers.Real for literals)
    bool isNumber() const { return isBool() || isInt() || isFloat(); }
    bool isStr() const { return type() == Type::Str; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isTuple() const { return type() == Type::Tuple; }
    bool isList() const { return type() == Type::List; }
    bool isSet() const { return type() == Type::Set; }
    bool isDict() const { return type() == Type::Dict; }
    // tuple or list
    bool isSequence() const { return isTuple() || isList(); }

    bool toBool() const;        // Python truth value
    std::int64_t toInt() const; // bool, int; float truncated
    double toDouble() const;    // bool, int or float; throws otherwise
    const QString& toStr() const;
    const QByteArray& toBytes() const;
    const ValueList& items() const; // tuple, list or set
    const ValueDict& dictItems() const;
    std::size_t size() const; // items of a container, characters of a str
    const Value& operator[](std::size_t i) const { return items().at(i); }
    // dict lookup; nullptr when the key is absent
    const Value* find(const Value& key) const;
    QStringList toStringList() const; // sequence of str
    std::vector<double> toDoubles() const; // sequence of numbers

    // Python's repr(): the literal text, with dict keys and set members sorted.
    QString repr() const;
    // Python's str(): strings unquoted, everything else as repr.
    QString str() const;
    const char* typeName() const; // Python type name, e.g. "float"

    // Parse a literal (numbers, strings, byte strings, True/False/None, tuples,
    // lists, dicts, sets, and the float forms inf and nan). Never executes.
    static Value parseLiteral(QStringView text);

    bool operator==(const Value& o) const; // Python equality (1 == 1.0 == True)
    bool operator!=(const Value& o) const { return !(*this == o); }
    bool operator<(const Value& o) const; // Python ordering, total over kinds

    // Python repr of floats and strings, usable on their own.
    static QString floatRepr(double d);
    static QString strRepr(const QString& s);
    static QString bytesRepr(const QByteArray& b);

private:
    using Seq = std::shared_ptr<const ValueList>;
    using Map = std::shared_ptr<const ValueDict>;
    struct TupleTag { Seq v; };
    struct ListTag { Seq v; };
    struct DictTag { Map v; };
    struct SetTag { Seq v; };
    std::variant<std::monostate, bool, std::int64_t, double, QString, QByteArray, TupleTag,
                 ListTag, DictTag, SetTag>
        m_;
};

Q_DECLARE_METATYPE(Value)
