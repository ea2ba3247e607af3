/*
 * Checks the date helpers against fixed tables and seeded random round trips. Text parses to
 * seconds after 2009-01-01 00:00, with NaN for unreadable text, and seconds format back to
 * ISO-style text. DateTime values convert both ways, and any finite value outside years 1 to 9999
 * becomes 8000-01-01. Qt's QDate serves as an independent calendar for day counts, weekday and day
 * of year. Later cases cover rounding down to an interval, adding intervals field by field, and
 * matching user format strings through generated regular expressions.
 */
#include "utils/dates.h"

#include <QDate>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace {

// NaN marks a rejected input in the case tables; the helper below compares it with isnan, since
// NaN never equals itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Fields follow the tuple order year, month, day, hour, minute, second, microsecond; the time
// fields default to zero.
DateTime makeDT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return tupleToDateTime({y, mo, d, h, mi, s, us});
}

// EXPECT_DOUBLE_EQ allows a few ulps, so fractional seconds parsed from text still compare with
// the literal values in the tables.
void expectSameDate(double actual, double expected, const QString& what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what.toStdString() << " gave " << actual;
    else
        EXPECT_DOUBLE_EQ(actual, expected) << what.toStdString();
}

} // namespace

TEST(Dates, ParsesDateText) {
    const double day = 86400;
    struct Case {
        const char* text;
        double value;
    };
    // Worked values: 2009-01-02T12:00:00 is 1.5 days, or 129600. 2008-02-29 lies 307 days before
    // the epoch, which is 366 - 59. A time with no date falls on 2009-01-01, so 12:00:00 gives
    // 43200. Digits past the sixth are cut, not rounded, so .5700009 gives 0.570000. The two-digit
    // year pivot sends 68 to 2068 and 69 to 1969.
    const Case cases[] = {
        {"2009-01-01", 0},
        {"2009-01-02T12:00:00", 129600},
        {"12:00:00", 43200},
        {"2009-1-2", day},
        {"2009-01-01 00:00:01.5", 1.5},
        {"2009-01-01,00:00:01", 1},
        {"2009-01-01T", 0},
        {"T00:01:00", 60},
        {"2009-01-011:00:00", 3600}, // the day takes two digits, the hour one
        {"2009-01-01T00:00:00.5700009", 0.570000},
        {"2008-02-29", -(366 - 59) * day},
        {"0001-01-01T00:00:00", -63366364800.0},
        // the C locale's forms: month/day/two-digit year and hour:min:sec
        {"01/02/09", day},
        {"1/2/09 12:00:00", day * 1.5},
        {"12:00:00 1/2/09", day * 1.5},
        {"12/31/68", datetimeToFloat(makeDT(2068, 12, 31))},
        {"1/1/69", datetimeToFloat(makeDT(1969, 1, 1))},
        // unreadable
        {"2010-13-01", kNaN},
        {"2009-02-29", kNaN},
        {"2009-01-01T25:00:00", kNaN},
        {"2009-01-01  12:00:00", kNaN},
        {"2009-01", kNaN},
        {"", kNaN},
        {"T", kNaN},
        {"hello", kNaN},
        {"13/01/09", kNaN},
        {"2/30/09", kNaN},
        {" 2009-01-01", kNaN},
    };
    // The source text doubles as the failure label.
    for (const Case& c : cases)
        expectSameDate(dateStringToDate(QString::fromLatin1(c.text)), c.value,
                       QString::fromLatin1(c.text));
}

// Only ISO dates or times count here, so the slash form that dateStringToDate reads is rejected,
// and so is a bare number.
TEST(Dates, IsDateTimeNeedsDateOrTime) {
    EXPECT_TRUE(isDateTime(QStringLiteral("2009-01-01")));
    EXPECT_TRUE(isDateTime(QStringLiteral("10:00:00.25")));
    EXPECT_TRUE(isDateTime(QStringLiteral("2009-01-01T10:00:00")));
    EXPECT_FALSE(isDateTime(QStringLiteral("")));
    EXPECT_FALSE(isDateTime(QStringLiteral("T")));
    EXPECT_FALSE(isDateTime(QStringLiteral("1.5")));
    EXPECT_FALSE(isDateTime(QStringLiteral("01/02/09")));
}

TEST(Dates, FloatToString) {
    struct Case {
        double value;
        const char* text;
    };
    // A fraction prints with six digits only when it is nonzero. A negative value borrows from the
    // previous day, so -1.5 gives 23:59:58.5. 2009 has 365 days, so 86400*365 lands on 2010-01-01,
    // and 3661.25 adds 1h 1m 1.25s. Non-finite values print as nan or inf. Any other value outside
    // years 1 to 9999, including one second before year 1, prints as 8000-01-01.
    const Case cases[] = {
        {0, "2009-01-01T00:00:00"},
        {0.5, "2009-01-01T00:00:00.500000"},
        {-1.5, "2008-12-31T23:59:58.500000"},
        {-0.000001, "2008-12-31T23:59:59.999999"},
        {86400 * 365 + 3661.25, "2010-01-01T01:01:01.250000"},
        {kNaN, "nan"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        // beyond years 1 to 9999
        {1e20, "8000-01-01T00:00:00"},
        {-1e20, "8000-01-01T00:00:00"},
        {-63366364800.0, "0001-01-01T00:00:00"},
        {-63366364800.0 - 1, "8000-01-01T00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateFloatToString(c.value).toStdString(), c.text) << c.value;
}

TEST(Dates, ConversionsAtTheEdges) {
    // The pair shows that the offset between Unix time and these seconds is 1230768000 in both
    // directions.
    EXPECT_EQ(floatUnixToOrlix(0), -1230768000.0);
    EXPECT_EQ(floatUnixToOrlix(1230768000.0), 0.0);
    // NaN throws, while infinity maps to the same 8000-01-01 as other out-of-range values.
    EXPECT_THROW(floatToDateTime(kNaN), std::domain_error);
    EXPECT_EQ(floatToDateTime(kInf), makeDT(8000, 1, 1));
    // the last microsecond of year 9999 rounds over the end of the calendar
    const double end = datetimeToFloat(makeDT(9999, 12, 31, 23, 59, 59));
    EXPECT_EQ(floatToDateTime(end), makeDT(9999, 12, 31, 23, 59, 59));
    // One second past the last whole second of 9999 already leaves the calendar.
    EXPECT_EQ(floatToDateTime(end + 1), makeDT(8000, 1, 1));
}

// Day counts are checked against Qt's own proleptic Gregorian calendar, and
// text and values must survive the round trip for any date of years 1-9999.
TEST(Dates, RandomDatesRoundTrip) {
    // A fixed seed makes any failing date repeat from run to run.
    std::mt19937_64 rng(20090101);
    std::uniform_int_distribution<int> year(1, 9999), month(1, 12), hour(0, 23), minsec(0, 59);
    // Subtracting this Julian day turns QDate's day numbers into days from the epoch.
    const qint64 epochJd = QDate(2009, 1, 1).toJulianDay();
    for (int i = 0; i < 5000; ++i) {
        const int y = year(rng), mo = month(rng);
        // The day is drawn within the month's real length, so every generated DateTime is valid,
        // leap days included.
        std::uniform_int_distribution<int> dayDist(1, daysInMonth(y, mo));
        const DateTime dt = makeDT(y, mo, dayDist(rng), hour(rng), minsec(rng), minsec(rng));
        ASSERT_EQ(daysInMonth(y, mo), QDate(y, mo, 1).daysInMonth());

        const double v = datetimeToFloat(dt);
        const qint64 days = QDate(dt.year, dt.month, dt.day).toJulianDay() - epochJd;
        // Exact equality holds because whole seconds across years 1 to 9999 stay far below 2^53.
        ASSERT_EQ(v, days * 86400.0 + dt.hour * 3600 + dt.minute * 60 + dt.second);
        ASSERT_EQ(floatToDateTime(v), dt);

        const QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month,
                                               dt.day, dt.hour, dt.minute, dt.second);
        ASSERT_EQ(dateFloatToString(v), text);
        ASSERT_EQ(dateStringToDate(text), v) << text.toStdString();
        // QDate numbers Monday 1 to Sunday 7, and % 7 maps Sunday to 0, which is the numbering
        // dayOfWeek is expected to use.
        ASSERT_EQ(dayOfWeek(dt), QDate(dt.year, dt.month, dt.day).dayOfWeek() % 7);
        ASSERT_EQ(dayOfYear(dt), QDate(dt.year, dt.month, dt.day).dayOfYear());
    }
}

// Near the epoch a double resolves microseconds, so they round-trip too.
TEST(Dates, MicrosecondsRoundTripNearEpoch) {
    // Years 1900 to 2100 keep values within about 3.4e9 seconds, so a microsecond is still above
    // double precision. Days stop at 28 so any month is valid, and microseconds start at 1 so the
    // text always carries six fraction digits.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> year(1900, 2100), month(1, 12), day(1, 28), us(1, 999999);
    for (int i = 0; i < 5000; ++i) {
        const DateTime dt = makeDT(year(rng), month(rng), day(rng), 13, 14, 15, us(rng));
        const double v = datetimeToFloat(dt);
        ASSERT_EQ(floatToDateTime(v), dt);
        const QString text = dateFloatToString(v);
        ASSERT_EQ(text, QString::asprintf("%04d-%02d-%02dT13:14:15.%06d", dt.year, dt.month, dt.day,
                                          dt.microsecond));
        ASSERT_EQ(dateStringToDate(text), v);
    }
}

TEST(Dates, RoundDownToInterval) {
    const DateTime dt = makeDT(2023, 5, 17, 13, 45, 30, 123456);
    struct Case {
        TimeTuple interval;
        TimeTuple expected;
    };
    // Fields are floored to multiples counted from zero, and finer fields are reset. Months count
    // from January as 0, so May is 4: it floors to 4 (May) for steps 2 and 4, and to 3 (April) for
    // step 3. Days count from the 1st as 0, so the 17th floors with step 7 to the 15th. 123456
    // microseconds floors with step 50000 to 100000.
    const Case cases[] = {
        {{0, 2, 0, 0, 0, 0, 0}, {2023, 5, 1, 0, 0, 0, 0}},
        {{0, 4, 0, 0, 0, 0, 0}, {2023, 5, 1, 0, 0, 0, 0}},
        {{0, 3, 0, 0, 0, 0, 0}, {2023, 4, 1, 0, 0, 0, 0}},
        {{200, 0, 0, 0, 0, 0, 0}, {2000, 1, 1, 0, 0, 0, 0}},
        {{5, 0, 0, 0, 0, 0, 0}, {2020, 1, 1, 0, 0, 0, 0}},
        {{0, 0, 7, 0, 0, 0, 0}, {2023, 5, 15, 0, 0, 0, 0}},
        {{0, 0, 0, 6, 0, 0, 0}, {2023, 5, 17, 12, 0, 0, 0}},
        {{0, 0, 0, 0, 15, 0, 0}, {2023, 5, 17, 13, 45, 0, 0}},
        {{0, 0, 0, 0, 0, 15, 0}, {2023, 5, 17, 13, 45, 30, 0}},
        {{0, 0, 0, 0, 0, 0, 50000}, {2023, 5, 17, 13, 45, 30, 100000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundDownToTimeTuple(dt, c.interval), c.expected) << c.interval[1];
    // early years round down to year 0, which only intermediate sums use
    EXPECT_EQ(roundDownToTimeTuple(makeDT(150, 6, 1), {200, 0, 0, 0, 0, 0, 0})[0], 0);
}

TEST(Dates, AddInterval) {
    struct Case {
        DateTime start;
        TimeTuple add;
        DateTime expected;
    };
    // Months carry into years both ways: November 2023 plus 14 months is January 2025, and March
    // 2023 minus 27 months is December 2020. With days first, 2023-12-31 plus a day is 2024-01-01.
    // The year makes it 2025-01-01, and the month makes it 2025-02-01.
    const Case cases[] = {
        {makeDT(2023, 12, 1), {0, 1, 0, 0, 0, 0, 0}, makeDT(2024, 1, 1)},
        {makeDT(2024, 1, 1), {0, -1, 0, 0, 0, 0, 0}, makeDT(2023, 12, 1)},
        {makeDT(2023, 11, 1), {0, 14, 0, 0, 0, 0, 0}, makeDT(2025, 1, 1)},
        {makeDT(2023, 3, 1), {0, -27, 0, 0, 0, 0, 0}, makeDT(2020, 12, 1)},
        {makeDT(2024, 2, 28), {0, 0, 1, 0, 0, 0, 0}, makeDT(2024, 2, 29)},
        {makeDT(2000, 1, 1), {-200, 0, 0, 0, 0, 0, 0}, makeDT(1800, 1, 1)},
        {makeDT(2009, 1, 1), {0, 0, 0, 0, 0, 0, -1}, makeDT(2008, 12, 31, 23, 59, 59, 999999)},
        {makeDT(2009, 1, 1, 23, 30), {0, 0, 0, 1, 0, 0, 0}, makeDT(2009, 1, 2, 0, 30)},
        // days first, then years, then months
        {makeDT(2023, 12, 31), {1, 1, 1, 0, 0, 0, 0}, makeDT(2025, 2, 1)},
        // a day the month reached does not have stays within that month
        {makeDT(2023, 1, 31), {0, 1, 0, 0, 0, 0, 0}, makeDT(2023, 2, 28)},
        {makeDT(2024, 2, 29), {1, 0, 0, 0, 0, 0, 0}, makeDT(2025, 2, 28)},
    };
    for (const Case& c : cases) {
        const DateTime got = addTimeTupleToDateTime(c.start, c.add);
        // Comparing tuples checks every field, microseconds included; the start is printed as text
        // when a case fails.
        EXPECT_EQ(dateTimeToTuple(got), dateTimeToTuple(c.expected))
            << dateFloatToString(datetimeToFloat(c.start)).toStdString();
    }
}

TEST(Dates, UserFormatAcceptsPartsInOrder) {
    const QRegularExpression re =
        dateStrToRegularExpression(QStringLiteral("YYYY-MM-DD|T|hh:mm:ss"));
    ASSERT_TRUE(re.isValid()) << re.errorString().toStdString();
    struct Case {
        const char* text;
        double value; // NaN: rejected
    };
    // The cases show that each |-separated part may be left out, but the parts present must keep
    // their order. A missing date falls on 2009-01-01. Surrounding spaces are allowed. Two-letter
    // fields need two digits. Seconds may carry a fraction beyond the format, cut to microseconds,
    // so .0000019 gives 1.
    const Case cases[] = {
        {"2020-01-31T10:00:05.5", datetimeToFloat(makeDT(2020, 1, 31, 10, 0, 5, 500000))},
        {"2020-01-31", datetimeToFloat(makeDT(2020, 1, 31))},
        {"  2020-01-31T10:00:05  ", datetimeToFloat(makeDT(2020, 1, 31, 10, 0, 5))},
        {"10:00:05", datetimeToFloat(makeDT(2009, 1, 1, 10, 0, 5))},
        {"2020-01-31T10:00:05.0000019", datetimeToFloat(makeDT(2020, 1, 31, 10, 0, 5, 1))},
        {"2020-1-31", kNaN},
        {"10:00:05 2020-01-31", kNaN},
        {"2020-01-31X10:00:05", kNaN},
    };
    for (const Case& c : cases) {
        const QRegularExpressionMatch m = re.match(QString::fromLatin1(c.text));
        if (std::isnan(c.value)) {
            EXPECT_FALSE(m.hasMatch()) << c.text;
            // A failed match also throws, so callers must check hasMatch or catch the exception.
            EXPECT_THROW(dateREMatchToDate(m), std::invalid_argument) << c.text;
        } else {
            ASSERT_TRUE(m.hasMatch()) << c.text;
            EXPECT_DOUBLE_EQ(dateREMatchToDate(m), c.value) << c.text;
        }
    }
}

TEST(Dates, UserFormatFieldsAndErrors) {
    // Single-letter fields take one or two digits. YY uses its own pivot: 69 gives 2069 and 70
    // gives 1970, one year later than the pivot of dateStringToDate.
    const QRegularExpression dmy = dateStrToRegularExpression(QStringLiteral("D/M/YY"));
    EXPECT_EQ(dateREMatchToDate(dmy.match(QStringLiteral("5/3/69"))),
              datetimeToFloat(makeDT(2069, 3, 5)));
    EXPECT_EQ(dateREMatchToDate(dmy.match(QStringLiteral("5/3/70"))),
              datetimeToFloat(makeDT(1970, 3, 5)));
    EXPECT_EQ(dateREMatchToDate(dmy.match(QStringLiteral("15/12/99"))),
              datetimeToFloat(makeDT(1999, 12, 15)));

    // special characters of the format are literal
    const QRegularExpression dots = dateStrToRegularExpression(QStringLiteral("DD.MM.YYYY (h)"));
    EXPECT_TRUE(dots.match(QStringLiteral("01.02.2003 (4)")).hasMatch());
    EXPECT_FALSE(dots.match(QStringLiteral("01x02x2003 (4)")).hasMatch());

    // an empty text matches with no field captured
    try {
        // The exact message is checked as well as the exception type.
        dateREMatchToDate(dmy.match(QString()));
        ADD_FAILURE() << "empty match accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "no groups matched");
    }
    // The text fits the pattern, but 30 February is no date, so the conversion rejects it.
    EXPECT_THROW(dateREMatchToDate(dmy.match(QStringLiteral("30/2/20"))), std::invalid_argument);

    // one field named twice
    for (const char* bad : {"MM-M", "YYYY|YYYY", "hh:mm|h", "ss s", "D|DD"})
        EXPECT_FALSE(dateStrToRegularExpression(QString::fromLatin1(bad)).isValid()) << bad;
    // the text of an inserted group ("month" has an h) is never taken for a
    // later token
    const QRegularExpression mh = dateStrToRegularExpression(QStringLiteral("MM h"));
    ASSERT_TRUE(mh.isValid());
    // Fields left out default to the epoch's year and to day 1.
    EXPECT_EQ(dateREMatchToDate(mh.match(QStringLiteral("12 5"))),
              datetimeToFloat(makeDT(2009, 12, 1, 5)));
}
