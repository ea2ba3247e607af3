/*
 * Converts between calendar date-times and a float count of seconds from 2009-01-01, and parses
 * date texts into that float. DateTime::toMicroseconds and fromMicroseconds do the exact
 * arithmetic on 64-bit microseconds through daysFromCivil and civilFromDays; datetimeToFloat and
 * floatToDateTime add the double step at each end. Text comes in through an ISO-like regular
 * expression with a C-locale fallback, or through a user format that dateStrToRegularExpression
 * turns into a pattern and dateREMatchToDate reads back. addTimeTupleToDateTime and
 * roundDownToTimeTuple step and round date-times by seven-field tuples running from year down to
 * microsecond.
 */
#include "utils/dates.h"

#include <QStringList>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::int64_t usPerSecond = 1000000;
constexpr std::int64_t usPerDay = 86400 * usPerSecond;

// Division that rounds towards minus infinity: floorDiv(-7, 2) is -4 where C++ gives -3, and
// floorMod(-7, 2) is then 1. The remainder never has the opposite sign to the divisor.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm: exact for every year, no tables, no time zones).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, so the leap day falls at its end. era is a floor division by
    // the 400-year cycle of 146097 days.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * unsigned(m > 2 ? m - 3 : m + 9) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    // The inverse of daysFromCivil: splits the count into 400-year eras, then the year of the era,
    // then a March-based day of the year, and moves January and February into the following civil
    // year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(y + (month <= 2));
}

// Day number of the date epoch. toMicroseconds subtracts it, so 2009-01-01 00:00 is 0.
const std::int64_t epochDays = daysFromCivil(2009, 1, 1);

// Bounds of the dates that floatToDateTime gives (years 1 to 9999).
const double firstDateValue = double((daysFromCivil(1, 1, 1) - epochDays) * 86400);
const double endDateValue = double((daysFromCivil(10000, 1, 1) - epochDays) * 86400);

// What floatToDateTime returns for values outside years 1 to 9999: only the year is set, to 8000.
DateTime outOfRangeDate() {
    DateTime dt;
    dt.year = 8000;
    return dt;
}

// Microseconds of a decimal fraction's digits, truncated: exact where
// multiplying a parsed double by 1e6 is not (0.57 would give 569999).
int fractionMicroseconds(QStringView digits) {
    // Takes the first six digits and pads with zeros: "5" gives 500000, and "1234567" gives
    // 123456.
    int us = 0;
    for (int i = 0; i < 6; ++i)
        us = us * 10 + (i < digits.size() ? digits[i].digitValue() : 0);
    return us;
}

// Whole seconds and microseconds of a "ss" or "ss.fff" text.
void parseSeconds(const QString& text, int& seconds, int& microseconds) {
    // Example: "07.25" gives 7 seconds and 250000 microseconds; a trailing dot alone gives 0
    // microseconds.
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        seconds = text.toInt();
        microseconds = 0;
    } else {
        seconds = text.left(dot).toInt();
        microseconds = fractionMicroseconds(QStringView(text).mid(dot + 1));
    }
}

const QRegularExpression& isoDateRE() {
    // An optional date, one optional separator (a space, a comma or a letter such as T), then an
    // optional time with any number of fraction digits. "2009-01-02T03:04:05.5" matches in full.
    static const QRegularExpression re(
        QStringLiteral("\\A(?:([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}))?[ ,A-Za-z]?"
                       "(?:([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})(?:\\.([0-9]+))?)?\\z"));
    return re;
}

bool isoMatchHasDateOrTime(const QRegularExpressionMatch& m) {
    // The pattern also matches the empty text, so only a match with a date group or a time group
    // counts.
    return m.hasMatch() && (m.capturedStart(1) >= 0 || m.capturedStart(4) >= 0);
}

bool parseIsoDate(const QString& text, DateTime& dt) {
    const QRegularExpressionMatch m = isoDateRE().match(text);
    if (!isoMatchHasDateOrTime(m)) return false;
    // Fields that are absent from the text keep DateTime's default values.
    dt = DateTime();
    if (m.capturedStart(1) >= 0) {
        dt.year = m.captured(1).toInt();
        dt.month = m.captured(2).toInt();
        dt.day = m.captured(3).toInt();
    }
    if (m.capturedStart(4) >= 0) {
        dt.hour = m.captured(4).toInt();
        dt.minute = m.captured(5).toInt();
        dt.second = m.captured(6).toInt();
        if (m.capturedStart(7) >= 0) dt.microsecond = fractionMicroseconds(m.capturedView(7));
    }
    // A year written as 0000 is rejected here even when the other fields are valid.
    return dt.year >= 1 && dt.isValid();
}

// The C locale's "%x" (month/day/two-digit year) and "%X" (hour:minute:second)
// with the digit counts that strptime accepts.
const QString cDatePattern = QStringLiteral(
    "(?<m>1[0-2]|0[1-9]|[1-9])/(?<d>3[01]|[12][0-9]|0[1-9]|[1-9]| [1-9])/(?<y>[0-9]{2})");
const QString cTimePattern =
    QStringLiteral("(?<H>2[0-3]|[01][0-9]|[0-9]):(?<M>[0-5][0-9]|[0-9]):(?<S>[0-5][0-9]|[0-9])");

bool parseCLocaleDate(const QString& text, DateTime& dt) {
    // Compiled once and tried in this order: time then date, date then time, date alone, time
    // alone.
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral("\\A") + cTimePattern + QStringLiteral("\\s+") +
                           cDatePattern + QStringLiteral("\\z")),
        QRegularExpression(QStringLiteral("\\A") + cDatePattern + QStringLiteral("\\s+") +
                           cTimePattern + QStringLiteral("\\z")),
        QRegularExpression(QStringLiteral("\\A") + cDatePattern + QStringLiteral("\\z")),
        QRegularExpression(QStringLiteral("\\A") + cTimePattern + QStringLiteral("\\z")),
    };
    for (const QRegularExpression& re : forms) {
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch()) continue;
        dt = DateTime();
        // strptime's default date for a time alone
        dt.year = 1900;
        if (m.capturedStart(QStringLiteral("y")) >= 0) {
            const int yy = m.captured(QStringLiteral("y")).toInt();
            // Two-digit years pivot at 69: 68 gives 2068 and 69 gives 1969.
            dt.year = yy >= 69 ? 1900 + yy : 2000 + yy;
            dt.month = m.captured(QStringLiteral("m")).toInt();
            // The day may be written with a leading space, as in " 5".
            dt.day = m.captured(QStringLiteral("d")).trimmed().toInt();
        }
        if (m.capturedStart(QStringLiteral("H")) >= 0) {
            dt.hour = m.captured(QStringLiteral("H")).toInt();
            dt.minute = m.captured(QStringLiteral("M")).toInt();
            dt.second = m.captured(QStringLiteral("S")).toInt();
        }
        // A match with an impossible date such as 2/30/09 falls through to the next form, which
        // cannot match the same text, so the call returns false.
        if (dt.isValid()) return true;
    }
    return false;
}

} // namespace

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Returns 0 for a month outside 1-12, which makes isValid fail. Leap years follow the
    // Gregorian rule: 2000 is one, 1900 is not.
    if (month < 1 || month > 12) return 0;
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return days[month - 1];
}

int dayOfWeek(const DateTime& dt) {
    // the date epoch, 2009-01-01, was a Thursday
    return int(floorMod(floorDiv(dt.toMicroseconds(), usPerDay) + 4, 7));
}

int dayOfYear(const DateTime& dt) {
    // Counts the whole days from a DateTime that has only its year set, to dt's year, and adds
    // one.
    DateTime jan1;
    jan1.year = dt.year;
    return int(floorDiv(dt.toMicroseconds() - jan1.toMicroseconds(), usPerDay)) + 1;
}

bool DateTime::isValid() const {
    // The year is not checked here; callers that need years from 1 test it themselves.
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour >= 0 &&
           hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
           microsecond >= 0 && microsecond <= 999999;
}

std::int64_t DateTime::toMicroseconds() const {
    // months outside 1..12 carry into the year so arithmetic can overshoot
    const std::int64_t months0 = std::int64_t(year) * 12 + (month - 1);
    // Example: year 2009 with month 13 gives January 2010, and month 0 gives December 2008. Day,
    // hour and the rest are added as plain offsets, so day 32 also runs into the next month.
    const std::int64_t y = floorDiv(months0, 12);
    const int m = int(floorMod(months0, 12)) + 1;
    const std::int64_t days = daysFromCivil(y, m, 1) + (day - 1) - epochDays;
    const std::int64_t secs = days * 86400 + std::int64_t(hour) * 3600 + minute * 60 + second;
    return secs * usPerSecond + microsecond;
}

DateTime DateTime::fromMicroseconds(std::int64_t us) {
    DateTime dt;
    // Floor division keeps the time of day between zero and one day less a microsecond, even for
    // negative counts: -1 gives 2008-12-31 23:59:59.999999.
    const std::int64_t days = floorDiv(us, usPerDay);
    std::int64_t rest = us - days * usPerDay;
    civilFromDays(days + epochDays, dt.year, dt.month, dt.day);
    dt.hour = int(rest / (3600 * usPerSecond));
    rest -= dt.hour * 3600 * usPerSecond;
    dt.minute = int(rest / (60 * usPerSecond));
    rest -= dt.minute * 60 * usPerSecond;
    dt.second = int(rest / usPerSecond);
    dt.microsecond = int(rest - dt.second * usPerSecond);
    return dt;
}

double datetimeToFloat(const DateTime& dt) {
    const std::int64_t us = dt.toMicroseconds();
    // floorDiv keeps the fraction non-negative, so -0.5 s is -1 plus 0.5.
    const std::int64_t secs = floorDiv(us, usPerSecond);
    // whole seconds are exact in a double; only the fraction rounds
    return double(secs) + double(us - secs * usPerSecond) * 1e-6;
}

DateTime floatToDateTime(double value) {
    if (std::isnan(value)) throw std::domain_error("a missing date (NaN) has no date-time");
    // Infinities fail this range test too and give the year-8000 result.
    if (!(value >= firstDateValue && value < endDateValue)) return outOfRangeDate();
    // Days are truncated towards zero, so for negative values rest is negative and
    // fromMicroseconds normalises it. Rounding to the nearest microsecond applies only to rest.
    const double days = std::trunc(value / 86400.0);
    // exact: both terms are multiples of the value's last place
    const double rest = value - days * 86400.0;
    const std::int64_t us = std::int64_t(days) * usPerDay + std::llround(rest * 1e6);
    const DateTime dt = DateTime::fromMicroseconds(us);
    // Rounding up just below the end of the range can still reach year 10000, which this second
    // check catches.
    if (dt.year < 1 || dt.year > 9999) return outOfRangeDate();
    return dt;
}

QString dateFloatToString(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // An out-of-range value prints with year 8000, from floatToDateTime's result.
    const DateTime dt = floatToDateTime(value);
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month, dt.day,
                                     dt.hour, dt.minute, dt.second);
    // The fraction is printed only when it is nonzero, and then with six digits.
    if (dt.microsecond != 0) text += QString::asprintf(".%06d", dt.microsecond);
    return text;
}

bool isDateTime(const QString& text) {
    // Checks only the shape: "2009-13-40" passes here, although dateStringToDate gives NaN for it.
    return isoMatchHasDateOrTime(isoDateRE().match(text));
}

double dateStringToDate(const QString& text) {
    DateTime dt;
    // The ISO form is tried first, then the C-locale forms; NaN when neither parses.
    if (parseIsoDate(text, dt) || parseCLocaleDate(text, dt)) return datetimeToFloat(dt);
    return std::numeric_limits<double>::quiet_NaN();
}

DateTime tupleToDateTime(const TimeTuple& t) {
    DateTime dt;
    // Index 0 is the year through index 6, the microsecond; no field is checked.
    dt.year = t[0];
    dt.month = t[1];
    dt.day = t[2];
    dt.hour = t[3];
    dt.minute = t[4];
    dt.second = t[5];
    dt.microsecond = t[6];
    return dt;
}

TimeTuple dateTimeToTuple(const DateTime& dt) {
    return {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.microsecond};
}

DateTime addTimeTupleToDateTime(const DateTime& dt, const TimeTuple& tt) {
    // Days down to microseconds are summed into one exact offset and applied first; years and
    // months are applied afterwards to that result.
    const std::int64_t delta =
        std::int64_t(tt[2]) * usPerDay + std::int64_t(tt[3]) * 3600 * usPerSecond +
        std::int64_t(tt[4]) * 60 * usPerSecond + std::int64_t(tt[5]) * usPerSecond + tt[6];
    DateTime out = DateTime::fromMicroseconds(dt.toMicroseconds() + delta);
    // Stepping months one at a time with a carry at December/January is the
    // same as moving along a count of months.
    const std::int64_t months = (std::int64_t(out.year) + tt[0]) * 12 + (out.month - 1) + tt[1];
    // Example: year 2009, month 1 plus 13 months is 2009 * 12 + 13 months, which gives year 2010,
    // month 2.
    out.year = int(floorDiv(months, 12));
    out.month = int(floorMod(months, 12)) + 1;
    // 31 January plus a month has no 31st: stay in the month reached
    const int dim = daysInMonth(out.year, out.month);
    if (out.day > dim) out.day = dim;
    return out;
}

TimeTuple roundDownToTimeTuple(const DateTime& dt, const TimeTuple& tt) {
    // Scans fields upwards from microseconds. Each finer field with a zero step goes back to its
    // start (1 for month and day, 0 otherwise), the finest field with a nonzero step is floored to
    // a multiple of that step, and coarser fields are kept. Example: a 6-hour step turns
    // 14:37:12.5 into 12:00:00; a 3-month step turns month 5 into 4.
    TimeTuple out = dateTimeToTuple(dt);
    bool anyStep = false;
    for (int step : tt)
        anyStep = anyStep || step != 0;
    // With every step zero the date-time comes back unchanged.
    if (!anyStep) return out;
    for (int i = 6; i >= 0; --i) {
        const bool fromOne = i == 1 || i == 2; // months and days count from 1
        if (tt[i] == 0) {
            out[i] = fromOne ? 1 : 0;
            continue;
        }
        // The sign of the step is ignored.
        const std::int64_t step = std::abs(tt[i]);
        if (fromOne)
            out[i] = int(floorDiv(out[i] - 1, step) * step + 1);
        else
            out[i] = int(floorDiv(out[i], step) * step);
        break;
    }
    return out;
}

namespace {

struct DateToken {
    const char* token;
    const char* group;
};

// In the order of replacement: longer tokens before the shorter ones they
// contain. A field named by two tokens shares its group name, so a format
// using both is rejected as a duplicate group.
const DateToken dateTokens[] = {
    {"YYYY", "(?<year>[0-9]{4})"},
    {"YY", "(?<year2>[0-9]{2})"},
    {"MM", "(?<month>[0-9]{2})"},
    {"M", "(?<month>[0-9]{1,2})"},
    {"DD", "(?<day>[0-9]{2})"},
    {"D", "(?<day>[0-9]{1,2})"},
    {"hh", "(?<hour>[0-9]{2})"},
    {"h", "(?<hour>[0-9]{1,2})"},
    {"mm", "(?<minute>[0-9]{2})"},
    {"m", "(?<minute>[0-9]{1,2})"},
    {"ss", "(?<second>[0-9]{2}(?:\\.[0-9]*)?)"},
    {"s", "(?<second>[0-9]{1,2}(?:\\.[0-9]*)?)"},
};

// Private-use characters stand for tokens already replaced, so that the
// text of one group is never taken for another token.
QChar placeholder(int index) {
    return QChar(0xE000 + index);
}

} // namespace

// Each '|'-separated part of the format becomes an optional group, and the groups follow each
// other with nothing between, so separators belong inside the parts. The whole pattern is anchored
// and allows surrounding whitespace. Example: "YYYY-MM-DD| hh:mm" accepts "2009-01-02", " 03:04",
// or both together.
QRegularExpression dateStrToRegularExpression(const QString& format) {
    QString pattern = QStringLiteral("\\A\\s*");
    const QStringList parts = format.split(QLatin1Char('|'));
    const int ntokens = int(sizeof(dateTokens) / sizeof(dateTokens[0]));
    for (const QString& part : parts) {
        // Escaping first makes the literal text match itself; tokens are letters, so escaping
        // leaves them intact.
        QString p = QRegularExpression::escape(part);
        // Only the first occurrence of each token is replaced, longest first, so "MM" is taken
        // before "M" could claim half of it.
        for (int i = 0; i < ntokens; ++i) {
            const int pos = p.indexOf(QLatin1String(dateTokens[i].token));
            if (pos >= 0) p.replace(pos, int(qstrlen(dateTokens[i].token)), placeholder(i));
        }
        // The second pass expands each placeholder into its named group.
        for (int i = 0; i < ntokens; ++i) {
            const int pos = p.indexOf(placeholder(i));
            if (pos >= 0) p.replace(pos, 1, QLatin1String(dateTokens[i].group));
        }
        pattern += QStringLiteral("(?:") + p + QStringLiteral(")?");
    }
    pattern += QStringLiteral("\\s*\\z");
    return QRegularExpression(pattern);
}

double dateREMatchToDate(const QRegularExpressionMatch& match) {
    if (!match.hasMatch()) throw std::invalid_argument("date text does not match the format");

    auto has = [&](const char* name) { return match.capturedStart(QLatin1String(name)) >= 0; };
    auto value = [&](const char* name) { return match.captured(QLatin1String(name)).toInt(); };

    bool any = false;
    DateTime dt;
    // Fields the format lacks keep DateTime's default values.
    if (has("year")) {
        dt.year = value("year");
        any = true;
    }
    if (has("year2")) {
        const int yy = value("year2");
        // Two-digit years pivot at 70 here: 69 gives 2069 and 70 gives 1970. A format with both
        // YYYY and YY ends up with the YY value.
        dt.year = yy >= 70 ? 1900 + yy : 2000 + yy;
        any = true;
    }
    if (has("month")) {
        dt.month = value("month");
        any = true;
    }
    if (has("day")) {
        dt.day = value("day");
        any = true;
    }
    if (has("hour")) {
        dt.hour = value("hour");
        any = true;
    }
    if (has("minute")) {
        dt.minute = value("minute");
        any = true;
    }
    if (has("second")) {
        // Seconds may carry a fraction, which parseSeconds reads exactly.
        parseSeconds(match.captured(QLatin1String("second")), dt.second, dt.microsecond);
        any = true;
    }
    // A text of only whitespace, with every part skipped, is an error rather than a default date.
    if (!any) throw std::invalid_argument("no groups matched");
    if (dt.year < 1 || !dt.isValid()) throw std::invalid_argument("invalid date or time");
    return datetimeToFloat(dt);
}
