// Date values: dates and times held as plain doubles counting seconds since
// 2009-01-01T00:00:00 (no time zone, NaN for a missing date), with the
// conversions, text parsing and calendar arithmetic built on them.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstdint>

// A calendar date and time with microsecond resolution in the proleptic
// Gregorian calendar. Years outside 1..9999 are allowed for intermediate
// arithmetic (rounding a year down to a 200-year step can give year 0).
struct DateTime {
    int year = 2009;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    // Field values lie within the calendar (month 1..12, day within the
    // month, and so on); the year is not checked.
    bool isValid() const;
    // Microseconds since the date epoch; a total order over date-times.
    std::int64_t toMicroseconds() const;
    static DateTime fromMicroseconds(std::int64_t us);

    bool operator==(const DateTime& o) const { return toMicroseconds() == o.toMicroseconds(); }
    bool operator!=(const DateTime& o) const { return !(*this == o); }
    bool operator<(const DateTime& o) const { return toMicroseconds() < o.toMicroseconds(); }
    bool operator<=(const DateTime& o) const { return !(o < *this); }
};

// An interval or a date-time as seven numbers: years, months, days, hours,
// minutes, seconds, microseconds.
using TimeTuple = std::array<int, 7>;

// Offset between Unix seconds and date values.
constexpr double unixEpochOffset = 1230768000.0;

// Date value of a date-time text, or NaN when it cannot be read.
double dateStringToDate(const QString& text);
// True when the text has the ISO-like form with at least a date or a time.
bool isDateTime(const QString& text);

double datetimeToFloat(const DateTime& dt);
// Infinite values and values beyond years 1..9999 give 8000-01-01.
// NaN has no date-time: callers check first (std::domain_error otherwise).
DateTime floatToDateTime(double value);
// "YYYY-MM-DDThh:mm:ss" with ".ffffff" only when the microseconds are not
// zero; "nan", "inf" or "-inf" for non-finite values.
QString dateFloatToString(double value);
inline double floatUnixToOrlix(double seconds) {
    return seconds - unixEpochOffset;
}

DateTime tupleToDateTime(const TimeTuple& t);
TimeTuple dateTimeToTuple(const DateTime& dt);
// Adds (or with negative fields subtracts) an interval. Days and smaller
// units are a plain time difference; years and months step the calendar,
// clamping the day to the length of the month reached.
DateTime addTimeTupleToDateTime(const DateTime& dt, const TimeTuple& tt);
// Rounds down to a multiple of the interval at the interval's smallest
// non-zero unit; smaller units are reset (months and days to 1, others to 0).
TimeTuple roundDownToTimeTuple(const DateTime& dt, const TimeTuple& tt);

// Regular expression for a user date format such as "YYYY-MM-DD|T|hh:mm:ss".
// A format naming one field twice gives an invalid expression (isValid()).
QRegularExpression dateStrToRegularExpression(const QString& format);
// Date value of a match of such an expression. Throws std::invalid_argument
// when there is no match, nothing was captured ("no groups matched"), or the
// fields are not a valid calendar date.
double dateREMatchToDate(const QRegularExpressionMatch& match);

// Days in a month of the proleptic Gregorian calendar.
int daysInMonth(int year, int month);
// 0 for Sunday to 6 for Saturday.
int dayOfWeek(const DateTime& dt);
// 1 for the first of January.
int dayOfYear(const DateTime& dt);
