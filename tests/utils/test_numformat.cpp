/*
 * Checks formatNumber, which turns one double and a printf-style format into text for a locale.
 * Fixed tables cover the V codes (powers of ten as ×10^{n}, engineering prefixes, date fields), C
 * conversions, locale decimal points, and the FormatError text that replaces a bad directive in
 * place. Produced minus signs are U+2212, while literal hyphens stay. Random formats check that
 * formatting always returns. Random values are compared with the embedded Python interpreter's "%"
 * operator, run through pybind11.
 */
#include "utils/numformat.h"

#include "python/pythonruntime.h"
#include "utils/dates.h"
#include "utils/value.h"

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct FormatCase {
    const char* format;
    double value;
    const char* expected; // UTF-8
};

// The C locale is the default, so expected strings use a point for decimals unless another locale
// is passed.
void checkCases(const std::vector<FormatCase>& cases, const QLocale& locale = QLocale::c()) {
    for (const FormatCase& c : cases)
        EXPECT_EQ(formatNumber(c.value, QString::fromUtf8(c.format), locale).toStdString(),
                  std::string(c.expected))
            << c.format << " of " << c.value;
}

// Values over many magnitudes and both signs, with integers, halves (the
// rounding ties) and numbers at the edges of the double range mixed in.
std::vector<double> randomValues(std::size_t n, unsigned seed) {
    // Seeded, so every run checks the same values and a failure can be reproduced.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> exp10(-30, 30), wideExp(-320, 307), kind(0, 9);
    std::uniform_int_distribution<std::uint64_t> bits;
    // Fixed values come first: both signed zeros, the ties 0.5 and 2.5, large exactly
    // representable numbers, the largest finite double, the smallest subnormal, and 0.1 and 0.3,
    // which have no exact binary form.
    std::vector<double> out = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               2.5,
                               1e16,
                               1e22,
                               1e300,
                               5e-324,
                               1.7976931348623157e308,
                               123456789012345678.0,
                               0.1,
                               0.3};
    while (out.size() < n) {
        // The random sign applies to every kind, so each kind also yields negatives.
        const double sign = (rng() & 1) ? -1.0 : 1.0;
        double v = 0;
        switch (kind(rng)) {
        // Integers within ±1,000,000.
        case 0:
            v = double(std::int64_t(rng() % 2000000) - 1000000);
            break;
        // Multiples of 1/8 up to 2500, which include exact halves.
        case 1:
            v = double(std::int64_t(rng() % 20000)) / 8;
            break;
        // A mantissa from 1 to 10 times powers from 10^-320 to 10^307, reaching subnormals and the
        // top of the range.
        case 2:
            v = mant(rng) * std::pow(10.0, wideExp(rng));
            break;
        case 3: {
            // any finite bit pattern
            const std::uint64_t b = bits(rng);
            std::memcpy(&v, &b, sizeof(v));
            // Random bits may form an infinity or NaN; those become 1, so only finite values are
            // drawn here.
            if (!std::isfinite(v)) v = 1.0;
            break;
        }
        // The remaining six of ten draws span 10^-30 to about 10^31, where most formats switch
        // notation.
        default:
            v = mant(rng) * std::pow(10.0, exp10(rng));
            break;
        }
        out.push_back(sign * v);
    }
    return out;
}

// The scripting language's own "%" operator over every format and value;
// "FormatError" where it raises.
std::vector<std::vector<std::string>> pythonFormatted(const std::vector<std::string>& formats,
                                                      const std::vector<double>& values) {
    // The runtime must be started before the GIL can be taken.
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    py::dict scope;
    scope["fmts"] = formats;
    scope["vals"] = values;
    // Each format runs over every value, and a raised exception becomes "FormatError", so the
    // table has a cell for every pair.
    py::exec(R"(
out = []
for f in fmts:
    row = []
    for v in vals:
        try:
            row.append(f % v)
        except Exception:
            row.append('FormatError')
    out.append(row)
)",
             py::globals(), scope);
    return scope["out"].cast<std::vector<std::vector<std::string>>>();
}

void compareWithPython(const std::vector<std::string>& formats, const std::vector<double>& values) {
    const auto expected = pythonFormatted(formats, values);
    for (std::size_t f = 0; f < formats.size(); ++f) {
        int failures = 0;
        const QString fmt = QString::fromStdString(formats[f]);
        // At most five failures are reported per format, so one broken format cannot flood the
        // output.
        for (std::size_t i = 0; i < values.size() && failures < 5; ++i) {
            // formatNumber writes produced minus signs, including those in exponents, as U+2212,
            // so Python's hyphens are turned into that sign before comparing.
            const QString want =
                QString::fromStdString(expected[f][i]).replace(QLatin1Char('-'), QChar(0x2212));
            const QString got = formatNumber(values[i], fmt);
            if (got != want) {
                ++failures;
                // The value is printed with floatRepr so the failing input can be read back
                // exactly.
                ADD_FAILURE() << formats[f] << " of " << Value::floatRepr(values[i]).toStdString()
                              << ": got " << got.toStdString() << ", expected "
                              << want.toStdString();
            }
        }
    }
}

} // namespace

TEST(NumFormat, ScientificAndGeneralCodes) {
    // 9999 stays plain, while 10000 becomes 10^{4} with the mantissa 1 dropped and 12345 becomes
    // 1.2345×10^{4}; %Ve keeps the power form even for 0, as 0×10^{0}.
    checkCases({
        {"%Vg", 0.5, "0.5"},
        {"%Vg", 12345, "1.2345×10^{4}"},
        {"%Vg", 0.005, "5×10^{−3}"},
        {"%Vg", 9999, "9999"},
        {"%Vg", 10000, "10^{4}"},
        {"%Vg", -20000, "−2×10^{4}"},
        {"%Vg", 0, "0"},
        {"%Vg", 0.01, "0.01"},
        {"%Vg", -0.5, "−0.5"},
        {"%Vg", 1e-111, "1e−111"}, // below 1e-110 stays in plain C notation
        {"%Vg", 1.0 / 3, "0.3333333333"},
        {"%Vg", kNaN, "nan"},
        {"%Vg", kInf, "inf"},
        {"%Vg", -kInf, "−inf"},
        {"%.4Vg", 123456, "1.235×10^{5}"},
        {"%.4Vg", 12.5, "12.5"},
        {"%.1Vg", 1000, "1×10^{3}"}, // with flags the mantissa 1 stays
        {"%Ve", 1500, "1.5×10^{3}"},
        {"%Ve", 1000, "10^{3}"},
        {"%Ve", -1000, "−1×10^{3}"},
        {"%Ve", 0, "0×10^{0}"},
        {"%Ve", 1.25e-300, "1.25×10^{−300}"},
        {"%.2Ve", 1500, "1.50×10^{3}"},
        {"%Ve", kNaN, "nan"},
        {"%Ve", -kInf, "−inf"},
    });
}

TEST(NumFormat, EngineeringCode) {
    // The value takes an SI prefix, so 1500 becomes 1.5k; past the last prefix the leftover
    // exponent stays in the number, as in 1e−06y for 1e-30 and 1e+06Y for 1e30.
    checkCases({
        {"%VE", 1500, "1.5k"},
        {"%VE", 0.0015, "1.5m"},
        {"%VE", 123456789, "123.457M"},
        {"%VE", 999.9999, "1000"},
        {"%VE", 1e-30, "1e−06y"},
        {"%VE", 0.001, "1m"},
        {"%VE", 0, "0"},
        {"%VE", -2.5e-6, "−2.5μ"},
        {"%VE", 1e30, "1e+06Y"},
        {"%VE", 1, "1"},
        {"%.2VE", 12345, "12k"},
        {"%VE", 5e-324, "4.94066e−300y"},
    });
}

TEST(NumFormat, CCodesPercentAndErrors) {
    // x, c and o are rejected, and %d of NaN or infinity is an error rather than a number.
    checkCases({
        {"%.2f", 3.14159, "3.14"},
        {"%.2f", -1, "−1.00"},
        {"%g", 12.5, "12.5"},
        {"%d", 12.7, "12"},
        {"%d", -12.7, "−12"},
        {"%s", 12.5, "12.5"},
        {"%r", 3, "3.0"},
        {"%s", -0.0, "−0.0"},
        {"100%%", 1, "100%"},
        {"%Vq", 1, "FormatError"},
        {"%k", 1, "FormatError"},
        {"%x", 3, "FormatError"},
        {"%c", 65, "FormatError"},
        {"%o", 8, "FormatError"},
        {"%d", kNaN, "FormatError"},
        {"%d", kInf, "FormatError"},
        {"%1.2.3f", 1, "FormatError"},
        {"%", 1, "FormatError"},
        {"%.3", 1, "FormatError"},
        {"%V", 1, "FormatError"},
        {"%VD", 1, "FormatError"},
        {"%99999999f", 1, "FormatError"},
        // an error leaves the rest of the format working
        {"a %k b %.1f c", 2, "a FormatError b 2.0 c"},
        // literal hyphens stay hyphen-minus, produced ones do not
        {"x-%g-", -3, "x-−3-"},
        {"%+.1e", 12345, "+1.2e+04"},
        {"% 06.1f", -2.25, "−002.2"},
        {"%F", -kInf, "−INF"},
        {"%f", -kNaN, "nan"},
    });
}

TEST(NumFormat, LiteralTextAndHyphensAreKept) {
    // Text without a directive comes back unchanged, hyphen included.
    EXPECT_EQ(formatNumber(1, QStringLiteral("a-b c")), QStringLiteral("a-b c"));
    // Value 0 read as a date falls in January 2009, and the hyphen between the two codes stays
    // literal.
    EXPECT_EQ(formatNumber(0, QStringLiteral("%VDY-%VDm")), QStringLiteral("2009-01"));
    EXPECT_EQ(formatNumber(-3, QStringLiteral("[%g]")),
              QString(QStringLiteral("[") + QChar(0x2212) + QStringLiteral("3]")));
}

TEST(NumFormat, LocaleDecimalPoint) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // The cases only mean something if this locale really uses a comma.
    ASSERT_EQ(german.decimalPoint(), QLatin1Char(','));
    checkCases(
        {
            {"%.2f", 1.5, "1,50"},
            {"%g", -0.25, "−0,25"},
            {"%Vg", 12345, "1,2345×10^{4}"},
            {"%Vg", 0.5, "0,5"},
            {"%.2Ve", 1500, "1,50×10^{3}"},
            {"%VE", 1500, "1,5k"},
            // the shortest text is the same in every locale
            {"%s", 1.5, "1.5"},
            {"%d", 1.5, "1"},
        },
        german);
}

TEST(NumFormat, DateCodes) {
    // A fixed timestamp with a quarter-second fraction, built from a tuple and turned into the
    // float time the date codes read.
    const double t = datetimeToFloat(tupleToDateTime({2023, 2, 5, 7, 8, 9, 250000}));
    checkCases({
        {"%VDY-%VDm-%VDd", 0, "2009-01-01"},
        {"%VDVS", 0.25, "0.25"},
        {"%VDVS", 59.5, "59.5"},
        {"%.1VDVS", 0.25, "0.25"}, // flags have no effect
        {"%VDH:%VDM:%VDS", t, "07:08:09"},
        {"%VDH:%VDM:%VDVS", t, "07:08:9.25"},
        {"%VDY-%VDm-%VDd\\\\%VDH:%VDM", t, "2023-02-05\\\\07:08"},
        {"%VDb %VDB %VDa %VDA", t, "Feb February Sun Sunday"},
        {"%VDj %VDw %VDu %VDy %VDI%VDp %VDf", t, "036 0 7 23 07AM 250000"},
        {"%VDF %VDT", t, "2023−02−05 07:08:09"}, // the conversion's own hyphens become minus
        {"%VDx", t, "02/05/23"},
        {"%VDY", -63366364800.0, "0001"},
        {"%VDY", 1e300, "8000"},
        {"%VDY", kNaN, "FormatError"},
        {"%VDq", 0, "FormatError"},
    });
}

// Whatever the format, formatting returns; text outside directives is
// copied.
TEST(NumFormat, RandomFormatsNeverFail) {
    // Seed 11; '%', 'V' and 'D' appear several times in the alphabet, so random strings often form
    // V and date directives.
    std::mt19937 rng(11);
    const std::string alphabet = "%%%%VVDDgeEfsrdxS.-+# 0123456789abc|";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 12);
    const std::vector<double> values = {0, -1.5, 1e300, -1e-300, kNaN, kInf, -kInf, 123456.789};
    for (int i = 0; i < 20000; ++i) {
        std::string f;
        for (std::size_t k = len(rng); k > 0; --k)
            f += alphabet[pick(rng)];
        const QString fmt = QString::fromLatin1(f.c_str());
        for (double v : values) {
            const QString out = formatNumber(v, fmt);
            // A format with no '%' must come back exactly as given, for every value.
            if (!fmt.contains(QLatin1Char('%'))) ASSERT_EQ(out, fmt);
        }
    }
}

// C conversions and the shortest round-trip text, checked against the
// scripting language's "%" operator over thousands of random values.
TEST(NumFormat, CCodesMatchScriptingLanguage) {
    // 3000 values from seed 42, the same every run.
    const std::vector<double> values = randomValues(3000, 42);
    // Python raises for %x and %c on float values, which gives FormatError, the same text
    // formatNumber writes for those codes.
    compareWithPython({"%g",      "%e",    "%E",     "%f",     "%G",      "%.3f",  "%.0f", "%#.0f",
                       "%.12g",   "%#g",   "%#.3G",  "%10.4e", "%-12.5g", "%+.2e", "% g",  "%08.3f",
                       "%-+8.2f", "%.17g", "%.0e",   "%#.0e",  "%.30f",   "%d",    "%5d",  "%-6i",
                       "%+d",     "%.3d",  "%05.3d", "% 08d",  "%u",      "%s",    "%r",   "%12s",
                       "%.4s",    "%-9r",  "%x",     "%c"},
                      values);
}

// Non-finite values are compared without zero padding, where the scripting
// language pads "inf" with zeros and C (as here) with spaces.
TEST(NumFormat, NonFiniteMatchesScriptingLanguage) {
    compareWithPython({"%g", "%E", "%F", "%+f", "% e", "%10.2f", "%-8g", "%s", "%r", "%d", "%5s"},
                      {kNaN, kInf, -kInf});
    // Non-finite values are padded with spaces even under the zero flag, so width 8 fills with
    // spaces before −inf and nan.
    checkCases({{"%08f", -kInf, "    −inf"}, {"%08.2f", kNaN, "     nan"}});
}
