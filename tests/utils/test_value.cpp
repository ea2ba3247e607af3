/*
 * Checks Value against Python literal rules in both directions. repr turns scalars, strings, bytes
 * and containers into literal text. parseLiteral reads such text back or throws LiteralError.
 * Equality compares across numeric kinds the way Python does. Each test walks a table of cases and
 * streams the input into the failure message, so a failing row names itself.
 */
#include "utils/value.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One expected rendering: the value, and the exact characters repr must produce for it.
struct ReprCase {
    Value value;
    const char* repr;
};

// Whole floats keep a trailing ".0" and switch to exponent form from 1e16 up and below 1e-4, so
// 1e15 prints in full while 1e16 becomes "1e+16". Strings take double quotes only when they hold a
// single quote and no double quote. Dict entries and set members print sorted, whatever order they
// were built in.
TEST(Value, ReprMatchesPythonLiterals) {
    const double inf = std::numeric_limits<double>::infinity();
    const ReprCase cases[] = {
        {Value(), "None"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(0), "0"},
        {Value(-42), "-42"},
        {Value(0.1), "0.1"},
        {Value(1.0), "1.0"},
        {Value(-0.0), "-0.0"},
        {Value(100.0), "100.0"},
        {Value(1e16), "1e+16"},
        {Value(1e15), "1000000000000000.0"},
        {Value(1e20), "1e+20"},
        {Value(1.5e-7), "1.5e-07"},
        {Value(1e-5), "1e-05"},
        {Value(0.0001), "0.0001"},
        {Value(123456789012345678.0), "1.2345678901234568e+17"},
        {Value(1e100), "1e+100"},
        {Value(inf), "inf"},
        {Value(-inf), "-inf"},
        {Value(std::nan("")), "nan"},
        {Value("abc"), "'abc'"},
        {Value("it's"), "\"it's\""},
        {Value("a'b\"c"), "'a\\'b\"c'"},
        {Value("tab\there\nnl\\"), "'tab\\there\\nnl\\\\'"},
        {Value(QString::fromUtf8("\xc3\xa9t\xc3\xa9")), "'\xc3\xa9t\xc3\xa9'"},
        {Value(QString(QChar(0x7f))), "'\\x7f'"},
        {Value(QString(QChar(0xa0))), "'\\xa0'"},
        {Value(QString(QChar(0x2028))), "'\\u2028'"},
        {Value(QByteArray("a\x01'")), "b\"a\\x01'\""},
        {Value::tuple({Value(1)}), "(1,)"},
        {Value::tuple({Value(1), Value("x")}), "(1, 'x')"},
        {Value::tuple(), "()"},
        {Value::list({Value(1.5), Value::list()}), "[1.5, []]"},
        {Value::dict({{Value("b"), Value(1)}, {Value("a"), Value(2)}}), "{'a': 2, 'b': 1}"},
        {Value::set({Value(3), Value(1), Value(2)}), "set([1, 2, 3])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.repr().toStdString(), std::string(c.repr));
}

// Every text is already in the form repr writes, so parsing and printing again must give back the
// same characters.
TEST(Value, LiteralRoundTrip) {
    const char* texts[] = {
        "None", "True", "(1,)", "[1, 2.5, 'x']", "{'a': (1, 2), 'b': [None]}", "b'\\x00\\xff'",
        "'\\u2028'", "-3", "1e+20", "(2000, 1, 1)", "set([1, 2])", "{}", "[]", "()",
        "'a\\'b\"c'", "inf", "-inf",
    };
    for (const char* t : texts) {
        const Value v = Value::parseLiteral(QString::fromUtf8(t));
        EXPECT_EQ(v.repr().toStdString(), std::string(t)) << t;
    }
}

// Spellings that repr never writes but the parser still takes: padding, hex, underscores, bare
// decimal points, adjacent strings joined, prefixes, a parenthesised single value that stays a
// scalar, and a bare comma list that becomes a tuple.
TEST(Value, ParserAcceptsPythonForms) {
    struct {
        const char* text;
        Value expect;
    } cases[] = {
        {"  42 ", Value(42)},
        {"0x1f", Value(31)},
        {"1_000", Value(1000)},
        {".5", Value(0.5)},
        {"5.", Value(5.0)},
        {"- 2.5", Value(-2.5)},
        {"'a' \"b\"", Value("ab")},
        {"r'\\n'", Value("\\n")},
        {"u'x'", Value("x")},
        {"'''multi\nline'''", Value("multi\nline")},
        {"(1)", Value(1)},
        {"1, 2", Value::tuple({Value(1), Value(2)})},
        {"[1, 2,]", Value::list({Value(1), Value(2)})},
        {"{1, 2}", Value::set({Value(1), Value(2)})},
        {"float('nan')", Value(std::nan(""))},
        {"'\\x41\\101\\u0041'", Value("AAA")},
    };
    for (const auto& c : cases) {
        const Value v = Value::parseLiteral(QString::fromUtf8(c.text));
        // NaN never equals itself, so that case checks the type and isnan instead.
        if (c.expect.isFloat() && std::isnan(c.expect.toDouble()))
            EXPECT_TRUE(v.isFloat() && std::isnan(v.toDouble())) << c.text;
        else
            EXPECT_EQ(v, c.expect) << c.text << " gave " << v.repr().toStdString();
        // Checked apart from equality, because 1 equals 1.0 here and "5." parsing to an integer
        // would otherwise pass.
        EXPECT_EQ(v.type(), c.expect.type()) << c.text;
    }
}

// Each entry, the empty string included, must throw LiteralError rather than return a value.
TEST(Value, ParserRejectsNonLiterals) {
    const char* bad[] = {"open('x')", "__import__('os')", "1 +", "[1, 2", "'unterminated",
                        "x", "1 2", "{1: }", "007", "b'\xc3\xa9'", "lambda: 0", ""};
    for (const char* t : bad)
        EXPECT_THROW(Value::parseLiteral(QString::fromUtf8(t)), LiteralError) << t;
}

// Numbers and booleans compare by value across kinds, a tuple never equals a list, and dicts
// compare by content, not insertion order.
TEST(Value, EqualityFollowsPython) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value::tuple({Value(1)}), Value::list({Value(1)}));
    EXPECT_EQ(Value::dict({{Value("a"), Value(1)}, {Value("b"), Value(2)}}),
              Value::dict({{Value("b"), Value(2)}, {Value("a"), Value(1)}}));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
}

} // namespace
