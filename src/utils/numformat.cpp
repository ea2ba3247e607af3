/*
 * Turns a number into text under a format string that mixes literal text with C-style directives
 * and "%V" codes. formatNumber scans the format, parses each directive's flags into a CSpec, and
 * dispatches on the type letter. C conversions are reproduced in the C locale through
 * std::to_chars in cFloat, cInteger and cString. %Vg, %Ve, %VE and %VD go to the general,
 * scientific, engineering and date forms. Each piece then has the locale's decimal point
 * substituted where it applies and every '-' turned into U+2212. A directive that cannot be
 * applied adds formatErrorText(), and scanning goes on.
 */
#include "utils/numformat.h"

#include "utils/dates.h"
#include "utils/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

const QChar minusSign(0x2212);
const QString timesSign = QStringLiteral("\u00d7");

// Widths and precisions beyond this are refused: a label never needs them,
// and a document must not make the program allocate gigabytes per label.
constexpr int maxFieldSize = 10000;

// The flags of a C directive: [-+ #0]* width? (.precision)?
struct CSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // -1: none given
};

// Flag characters may come in any order and may repeat. Then come an optional width and an
// optional "." with a precision, and anything left over fails the directive. For example, "08.3"
// sets zero with width 8 and precision 3, "." alone sets precision 0, and "3x" fails.
std::optional<CSpec> parseCSpec(QStringView flags) {
    CSpec spec;
    int i = 0;
    const int n = int(flags.size());
    for (; i < n; ++i) {
        const QChar c = flags[i];
        if (c == QLatin1Char('-'))
            spec.left = true;
        else if (c == QLatin1Char('+'))
            spec.plus = true;
        else if (c == QLatin1Char(' '))
            spec.space = true;
        else if (c == QLatin1Char('#'))
            spec.alt = true;
        else if (c == QLatin1Char('0'))
            spec.zero = true;
        else
            break;
    }
    // Only ASCII digits are taken, since isDigit alone accepts digits of other scripts. The read
    // fails as soon as the value passes maxFieldSize, which also keeps out * 10 well inside int.
    auto readNumber = [&](int& out) {
        out = 0;
        for (; i < n && flags[i].isDigit() && flags[i].unicode() < 128; ++i) {
            out = out * 10 + flags[i].digitValue();
            if (out > maxFieldSize) return false;
        }
        return true;
    };
    if (!readNumber(spec.width)) return std::nullopt;
    if (i < n && flags[i] == QLatin1Char('.')) {
        ++i;
        if (!readNumber(spec.precision)) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    return spec;
}

// The buffer holds precision digits plus room for the integer part of any finite double in fixed
// form (up to 309 digits), its sign and exponent. res.ptr marks where writing stopped, and the
// string is cut there.
std::string toChars(double v, std::chars_format fmt, int precision) {
    std::string buf(std::size_t(precision) + 400, '\0');
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
    buf.resize(std::size_t(res.ptr - buf.data()));
    return buf;
}

// Adds the sign flags and pads to the width, as printf does.
std::string padNumber(std::string body, bool negative, bool finite, const CSpec& spec) {
    std::string sign = negative ? "-" : (spec.plus ? "+" : (spec.space ? " " : ""));
    const std::size_t len = sign.size() + body.size();
    if (len >= std::size_t(spec.width)) return sign + body;
    const std::size_t pad = std::size_t(spec.width) - len;
    if (spec.left) return sign + body + std::string(pad, ' ');
    if (spec.zero && finite) return sign + std::string(pad, '0') + body;
    return std::string(pad, ' ') + sign + body;
}

// printf's %e, %f and %g (and upper-case forms) in the C locale whatever the
// process locale is: std::to_chars is defined as the C locale's printf.
std::string cFloat(double v, char type, const CSpec& spec) {
    if (std::isnan(v)) v = std::fabs(v); // printf writes "-nan" for a NaN with its sign bit set
    // negative is never true for a NaN, so a NaN gets no '-', though the '+' and space flags still
    // apply.
    const bool negative = std::signbit(v) && !std::isnan(v);
    const double a = std::fabs(v);
    // Upper case is applied to the whole finished body, so "inf" becomes "INF" and the exponent's
    // "e" becomes "E".
    const bool upper = type == 'E' || type == 'F' || type == 'G';
    const char lower = char(std::tolower(type));
    std::string body;
    if (!std::isfinite(a)) {
        body = std::isnan(a) ? "nan" : "inf";
    } else if (lower == 'f') {
        body = toChars(a, std::chars_format::fixed, spec.precision < 0 ? 6 : spec.precision);
        // With '#', a zero precision still keeps the point, so "%#.0f" of 3 gives "3.".
        if (spec.alt && body.find('.') == std::string::npos) body += '.';
    } else if (lower == 'e') {
        body = toChars(a, std::chars_format::scientific, spec.precision < 0 ? 6 : spec.precision);
        // With '#' in %e form the point goes after the first digit, so "%#.0e" of 3 gives
        // "3.e+00".
        if (spec.alt && body.find('.') == std::string::npos) body.insert(1, ".");
    } else {
        // In %g a precision of 0 counts as 1. The value is first written in scientific form with p
        // significant digits to learn the exponent x after rounding. Fixed form is used when -4 <=
        // x < p, with p-1-x decimals so that p significant digits remain. For example, 123.456
        // with p 6 gives x 2 and "123.456", while 1234567 gives x 6, which is not below 6, and
        // stays "1.23457e+06".
        const int p = spec.precision < 0 ? 6 : (spec.precision == 0 ? 1 : spec.precision);
        std::string sci = toChars(a, std::chars_format::scientific, p - 1);
        const int x = std::stoi(sci.substr(sci.find('e') + 1));
        if (p > x && x >= -4)
            body = toChars(a, std::chars_format::fixed, p - 1 - x);
        else
            body = sci;
        // With '#', zeros are kept and a point is added before any exponent if missing. Without
        // it, trailing mantissa zeros and a bare point are removed.
        if (spec.alt) {
            if (body.find('.') == std::string::npos) {
                const std::size_t epos = body.find('e');
                body.insert(epos == std::string::npos ? body.size() : epos, ".");
            }
        } else if (body.find('.') != std::string::npos) {
            const std::size_t epos = body.find('e');
            std::string mant = body.substr(0, epos);
            const std::string exp = epos == std::string::npos ? "" : body.substr(epos);
            while (mant.back() == '0')
                mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
            body = mant + exp;
        }
    }
    if (upper)
        for (char& c : body)
            c = char(std::toupper(c));
    return padNumber(body, negative, std::isfinite(a), spec);
}

// Decimal digits of a whole number held in a double, exactly (1e300 has
// 301 digits), as the scripting language's int() gives them.
std::string wholeNumberDigits(double a) {
    // Below 9.2e18 the value fits in uint64 and converts directly. Larger values are exactly
    // mantissa times 2^shift. frexp returns a fraction in [0.5, 1), so ldexp(frac, 53) is the
    // whole 53-bit mantissa, and shift = exp - 53 is at least 11 here.
    if (a < 9.2e18) return std::to_string(std::uint64_t(a));
    int exp = 0;
    const double frac = std::frexp(a, &exp);
    // The mantissa is held as base-1e9 limbs, least significant first.
    auto mantissa = std::uint64_t(std::ldexp(frac, 53));
    int shift = exp - 53;
    // little-endian limbs of base 1e9
    std::vector<std::uint64_t> limbs;
    while (mantissa) {
        limbs.push_back(mantissa % 1000000000u);
        mantissa /= 1000000000u;
    }
    // The number is shifted left up to 29 bits at a time. A limb below 1e9 < 2^30, shifted by 29,
    // stays under 2^59, so limb << s plus carry fits in 64 bits.
    while (shift > 0) {
        const int s = shift > 29 ? 29 : shift;
        shift -= s;
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            const std::uint64_t x = (limb << s) + carry;
            limb = x % 1000000000u;
            carry = x / 1000000000u;
        }
        while (carry) {
            limbs.push_back(carry % 1000000000u);
            carry /= 1000000000u;
        }
    }
    // The most significant limb is printed as it is, and every lower limb is padded to 9 digits,
    // so a limb of 42 adds "000000042".
    std::string out = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(limbs[i]);
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

// %d, %i and %u: the value truncated toward zero, laid out like the
// scripting language's integer formatting (a precision pads with zeros).
std::optional<std::string> cInteger(double v, const CSpec& spec) {
    // inf and nan have no integer digits, so the directive becomes FormatError.
    if (!std::isfinite(v)) return std::nullopt;
    const double t = std::trunc(v);
    const bool negative = t < 0;
    std::string digits = wholeNumberDigits(std::fabs(t));
    // A precision sets a minimum digit count: "%.3d" of 7 gives "007", and "%05d" of -3.7
    // truncates to -3 and gives "-0003".
    if (spec.precision > int(digits.size()))
        digits.insert(0, std::size_t(spec.precision) - digits.size(), '0');
    return padNumber(digits, negative, true, spec);
}

// %s and %r: the shortest text that reads back as the same number.
std::string cString(double v, const CSpec& spec) {
    // Precision counts characters of the text, not digits, so it can cut inside the number. Width
    // pads with spaces on the chosen side, and the zero and sign flags have no effect.
    std::string text = Value::floatRepr(v).toStdString();
    if (spec.precision >= 0 && std::size_t(spec.precision) < text.size())
        text.resize(std::size_t(spec.precision));
    if (text.size() < std::size_t(spec.width)) {
        const std::string pad(std::size_t(spec.width) - text.size(), ' ');
        text = spec.left ? text + pad : pad + text;
    }
    return text;
}

QString withMinusSign(QString text) {
    text.replace(QLatin1Char('-'), minusSign);
    return text;
}

// Every '.' is replaced, so this runs only on directive output and never on the literal parts of a
// format.
QString withDecimalPoint(QString text, const QLocale& locale) {
    const QChar point = locale.decimalPoint();
    if (point != QLatin1Char('.')) text.replace(QLatin1Char('.'), point);
    return text;
}

// Returns nullopt only when the flags do not parse.
std::optional<QString> cFloatText(double v, QStringView flags, char type) {
    const std::optional<CSpec> spec = parseCSpec(flags);
    if (!spec) return std::nullopt;
    return QString::fromStdString(cFloat(v, type, *spec));
}

// Scientific notation "m×10^{e}" of a C "%e" text; with cleanup the
// mantissa loses trailing zeros and a mantissa of exactly 1 is dropped.
QString sciFromCText(const QString& text, bool cleanup) {
    // The last 'e' splits mantissa from exponent, and toInt drops the exponent's '+' and leading
    // zeros. With cleanup, "1.500000e-05" becomes "1.5×10^{-5}" and "1.000000e+03" becomes
    // "10^{3}". Text without 'e', such as inf, nan or a fixed %g result, is returned unchanged.
    const int epos = text.lastIndexOf(QLatin1Char('e'));
    if (epos < 0) return text;
    QString mantissa = text.left(epos);
    const int exponent = text.mid(epos + 1).toInt();
    if (cleanup && mantissa.contains(QLatin1Char('.'))) {
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.'))) mantissa.chop(1);
    }
    QString out;
    if (!(cleanup && mantissa == QLatin1String("1"))) out = mantissa + timesSign;
    return out + QStringLiteral("10^{") + QString::number(exponent) + QStringLiteral("}");
}

// Negative infinity uses U+2212 directly, since this text never passes through withMinusSign.
QString nonFiniteText(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    return v > 0 ? QStringLiteral("inf") : QString(minusSign + QStringLiteral("inf"));
}

const char* const monthNames[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
const char* const dayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

// One strftime conversion in the C locale. Years are always four digits.
std::optional<QString> strftimeC(const DateTime& dt, QChar conv) {
    auto two = [](int v) { return QString::asprintf("%02d", v); };
    switch (conv.unicode()) {
    case 'Y':
        return QString::asprintf("%04d", dt.year);
    case 'y':
        // Kept non-negative for years before zero: year -5 gives ((-5 % 100) + 100) % 100 = 95.
        return two(((dt.year % 100) + 100) % 100);
    case 'C':
        return two(dt.year / 100);
    case 'm':
        return two(dt.month);
    case 'd':
        return two(dt.day);
    case 'e':
        return QString::asprintf("%2d", dt.day);
    case 'H':
        return two(dt.hour);
    case 'I':
        // Maps hour 0 to 12, 12 to 12 and 13 to 1.
        return two((dt.hour + 11) % 12 + 1);
    case 'M':
        return two(dt.minute);
    case 'S':
        return two(dt.second);
    case 'f':
        return QString::asprintf("%06d", dt.microsecond);
    case 'p':
        return dt.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    case 'B':
        return QString::fromLatin1(monthNames[dt.month - 1]);
    case 'b':
    case 'h':
        return QString::fromLatin1(monthNames[dt.month - 1]).left(3);
    case 'A':
        return QString::fromLatin1(dayNames[dayOfWeek(dt)]);
    case 'a':
        return QString::fromLatin1(dayNames[dayOfWeek(dt)]).left(3);
    case 'j':
        return QString::asprintf("%03d", dayOfYear(dt));
    case 'w':
        return QString::number(dayOfWeek(dt));
    case 'u':
        return QString::number(dayOfWeek(dt) == 0 ? 7 : dayOfWeek(dt));
    case 'F':
        return QString::asprintf("%04d-%02d-%02d", dt.year, dt.month, dt.day);
    case 'T':
        return QString::asprintf("%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
    case 'R':
        return QString::asprintf("%02d:%02d", dt.hour, dt.minute);
    case 'D':
    case 'x':
        return QString::asprintf("%02d/%02d/%02d", dt.month, dt.day, ((dt.year % 100) + 100) % 100);
    case 'X':
        return QString::asprintf("%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
    case 'c': {
        const QString wd = QString::fromLatin1(dayNames[dayOfWeek(dt)]).left(3);
        const QString mon = QString::fromLatin1(monthNames[dt.month - 1]).left(3);
        return wd + QLatin1Char(' ') + mon +
               QString::asprintf(" %2d %02d:%02d:%02d %04d", dt.day, dt.hour, dt.minute, dt.second,
                                 dt.year);
    }
    case '%':
        return QStringLiteral("%");
    default:
        return std::nullopt;
    }
}

// "%VDx": x is a strftime conversion, or "VS" for seconds with a fraction.
std::optional<QString> formatDate(double num, QStringView conv) {
    // NaN has no date, so the directive fails.
    if (std::isnan(num)) return std::nullopt;
    const DateTime dt = floatToDateTime(num);
    // "VS" gives seconds with their fraction in %g form with 6 significant digits, so 5 s and
    // 250000 µs give "5.25". Other conversions use only conv's first character.
    if (conv == QLatin1String("VS")) {
        CSpec spec;
        return QString::fromStdString(cFloat(dt.second + dt.microsecond * 1e-6, 'g', spec));
    }
    return strftimeC(dt, conv[0]);
}

// Digits and '.' count as flag characters, so width and precision are consumed with the flags. The
// first other character ends them and is the type.
bool isFlagChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '+' || u == '#' || u == ' ';
}

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// One C-style directive of the given type letter.
std::optional<QString> formatCDirective(double num, QStringView flags, QChar type,
                                        const QLocale& locale) {
    // Only the e, f and g forms get the locale's decimal point. %d and %s output is left as
    // written.
    const std::optional<CSpec> spec = parseCSpec(flags);
    if (!spec) return std::nullopt;
    switch (type.unicode()) {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        return withDecimalPoint(QString::fromStdString(cFloat(num, char(type.unicode()), *spec)),
                                locale);
    case 'd':
    case 'i':
    case 'u': {
        const std::optional<std::string> text = cInteger(num, *spec);
        if (!text) return std::nullopt;
        return QString::fromStdString(*text);
    }
    case 's':
    case 'r':
        return QString::fromStdString(cString(num, *spec));
    default:
        // %o, %x, %X and %c need integers, and the values formatted are floats
        return std::nullopt;
    }
}

} // namespace

// With no flags, ten decimals are written and then trimmed, so 12345 becomes "1.2345×10^{4}" and
// 1000 becomes "10^{3}". Given flags are used untrimmed, so ".2" gives "1.23×10^{4}".
QString formatSciNotation(double num, const QString& formatargs, const QLocale& locale) {
    if (!std::isfinite(num)) return nonFiniteText(num);
    const bool cleanup = formatargs.isEmpty();
    const std::optional<QString> text =
        cleanup ? cFloatText(num, u".10", 'e') : cFloatText(num, formatargs, 'e');
    if (!text) return formatErrorText();
    return withMinusSign(withDecimalPoint(sciFromCText(*text, cleanup), locale));
}

// With flags the %g result is used as it is, and only a scientific result is rewritten as
// "×10^{...}".
QString formatGeneral(double num, const QString& formatargs, const QLocale& locale) {
    if (!formatargs.isEmpty()) {
        const std::optional<QString> text = cFloatText(num, formatargs, 'g');
        if (!text) return formatErrorText();
        return withMinusSign(withDecimalPoint(sciFromCText(*text, false), locale));
    }
    const double a = std::fabs(num);
    // Without flags, magnitudes of 1e4 and above, or below 1e-2 but above 1e-110, take the trimmed
    // scientific form. For example, 12345 gives "1.2345×10^{4}". Zero, 0.05, and non-finite values
    // other than infinity go to %.10g.
    if (a >= 1e4 || (a < 1e-2 && a > 1e-110)) return formatSciNotation(num, QString(), locale);
    // The flags ".10" always parse, so the optional is never empty here.
    return withMinusSign(withDecimalPoint(*cFloatText(num, u".10", 'g'), locale));
}

// Picks a power of 1000 and a metric prefix, then prints the scaled value with %g under the given
// flags (precision 6 when there are none).
QString formatEngineering(double num, const QString& formatargs, const QLocale& locale) {
    static const char* const prefixes[] = {"y", "z", "a", "f", "p", "n", "\u03bc", "m", "",
                                           "k", "M", "G", "T", "P", "E", "Z",      "Y"};
    if (!std::isfinite(num)) return nonFiniteText(num);
    QString prefix;
    double shown = num;
    if (num != 0) {
        double k = std::log10(std::fabs(num)) / 3.0;
        // For negative k not within 1e-6 of a whole number, one is subtracted before truncation so
        // the step rounds downward. For 0.002, k = -0.9 becomes -1.9 and then -1, giving "2m". For
        // 4700, k = 1.22 gives 1 and "4.7k". For 0.001, k is a whole -1 and gives "1m".
        if (k < 0 && std::fabs(k - std::round(k)) >= 1e-6) k -= 1;
        // Steps beyond ±8 are clamped to the ends of the prefix table, and the value is scaled by
        // that power instead.
        k = std::trunc(std::max(-8.0, std::min(8.0, k)));
        prefix = QString::fromUtf8(prefixes[int(k) + 8]);
        shown = num / std::pow(10.0, 3 * k);
    }
    const std::optional<QString> text = cFloatText(shown, formatargs, 'g');
    if (!text) return formatErrorText();
    return withMinusSign(withDecimalPoint(*text, locale)) + prefix;
}

// Accepts only a lone directive whose last character is e, E, f, F, g or G, with the characters
// between '%' and the type parsed as flags. For example, "%.2f" with 3.14159 gives "3.14".
QString localeFormat(const QString& totfmt, double num, const QLocale& locale) {
    if (totfmt.size() < 2 || totfmt[0] != QLatin1Char('%')) return formatErrorText();
    const QChar type = totfmt.back();
    if (!QStringLiteral("eEfFgG").contains(type)) return formatErrorText();
    const std::optional<QString> text =
        cFloatText(num, QStringView(totfmt).mid(1, totfmt.size() - 2), char(type.unicode()));
    if (!text) return formatErrorText();
    return withMinusSign(withDecimalPoint(*text, locale));
}

// Literal text between directives is copied unchanged, so -1.5 under "x=%.2f s" gives "x=−1.50 s".
QString formatNumber(double num, const QString& format, const QLocale& locale) {
    QString out;
    const int n = int(format.size());
    int i = 0;
    while (i < n) {
        const int pct = format.indexOf(QLatin1Char('%'), i);
        if (pct < 0) {
            out += QStringView(format).mid(i);
            break;
        }
        out += QStringView(format).mid(i, pct - i);

        // j moves past the flag characters. If the format ends there, as in "%" or "%.2", one
        // error is added and scanning stops.
        int j = pct + 1;
        while (j < n && isFlagChar(format[j]))
            ++j;
        const QStringView flags = QStringView(format).mid(pct + 1, j - pct - 1);
        if (j >= n) { // "%" or "%.2" at the end: an incomplete directive
            out += formatErrorText();
            break;
        }

        const QChar type = format[j];
        std::optional<QString> piece;
        // "%%" gives "%", while "%5%" is an error because flags may not precede '%'.
        if (type == QLatin1Char('%')) {
            if (flags.isEmpty()) piece = QStringLiteral("%");
            i = j + 1;
        } else if (type == QLatin1Char('V')) {
            const QChar vtype = j + 1 < n ? format[j + 1] : QChar();
            i = std::min(n, j + 2);
            const QString vflags = flags.toString();
            if (vtype == QLatin1Char('g')) {
                piece = formatGeneral(num, vflags, locale);
            } else if (vtype == QLatin1Char('e')) {
                piece = formatSciNotation(num, vflags, locale);
            } else if (vtype == QLatin1Char('E')) {
                piece = formatEngineering(num, vflags, locale);
            } else if (vtype == QLatin1Char('D') && j + 2 < n) {
                const bool vs = QStringView(format).mid(j + 2, 2) == QLatin1String("VS");
                const QStringView conv = QStringView(format).mid(j + 2, vs ? 2 : 1);
                i = j + 2 + int(conv.size());
                const std::optional<QString> text = formatDate(num, conv);
                if (text) piece = withMinusSign(*text);
            }
        } else if (isAsciiLetter(type)) {
            i = j + 1;
            const std::optional<QString> text = formatCDirective(num, flags, type, locale);
            if (text) piece = withMinusSign(*text);
        } else {
            i = j + 1;
        }
        out += piece ? *piece : formatErrorText();
    }
    return out;
}
