/*
 * Converts date values, given as seconds from 2009-01-01, to ISO text and reads text back into
 * such values. Reading first tries an ISO-like pattern and then four C-locale forms; both parsers
 * check the calendar date and the time fields and give NaN when no form fits. Both parsers build
 * their result with toDateValue. Writing works in whole microseconds and uses floor division, so
 * negative values fall on the day and second before the epoch.
 */
#include "datasets/datetextlocal.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

const QDate& epochDate() {
    static const QDate d(2009, 1, 1);
    return d;
}

// For example, 2009-01-02 at 12:00:00 gives 1 × 86400 + 43200 = 129600.
double toDateValue(const QDate& date, int h, int m, int s, int us) {
    const double days = double(epochDate().daysTo(date));
    return days * 86400.0 + h * 3600.0 + m * 60.0 + s + us * 1e-6;
}

bool validTime(int h, int m, int s) {
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60;
}

// The date and the time are each optional, but at least one must be present; one space, comma or
// letter such as "T" may sit between them, and a time alone is taken on the epoch date.
double parseIsoLike(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^(?:([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}))?[ ,A-Za-z]?"
                       "(?:([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})(\\.[0-9]+)?)?$"));
    const auto m = re.match(text);
    const bool hasdate = m.hasMatch() && !m.captured(1).isEmpty();
    const bool hastime = m.hasMatch() && !m.captured(4).isEmpty();
    if (!hasdate && !hastime)
        return std::numeric_limits<double>::quiet_NaN();
    QDate date = epochDate();
    if (hasdate) {
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!date.isValid())
            return std::numeric_limits<double>::quiet_NaN();
    }
    int h = 0, mi = 0, s = 0, us = 0;
    if (hastime) {
        h = m.captured(4).toInt();
        mi = m.captured(5).toInt();
        s = m.captured(6).toInt();
        if (!validTime(h, mi, s))
            return std::numeric_limits<double>::quiet_NaN();
        // The fraction is truncated to microseconds: ".1234567" gives 123456.
        const QString frac = m.captured(7);
        if (!frac.isEmpty())
            us = int(std::trunc(frac.toDouble() * 1e6));
    }
    return toDateValue(date, h, mi, s, us);
}

// The C locale's "%x" (month/day/two-digit year) and "%X" (hour:minute:second)
// forms: time then date, date then time, date alone, time alone.
double parseCLocale(const QString& text) {
    static const QString d =
        QStringLiteral("(1[0-2]|0[1-9]|[1-9])/(3[01]|[12][0-9]|0[1-9]|[1-9]| [1-9])/([0-9]{2})");
    static const QString t =
        QStringLiteral("(2[0-3]|[01][0-9]|[0-9]):([0-5][0-9]|[0-9]):(6[01]|[0-5][0-9]|[0-9])");
    struct Form {
        QRegularExpression re;
        int dategroup, timegroup; // first capture of each, 0 when absent
    };
    static const Form forms[] = {
        {QRegularExpression("^" + t + "\\s+" + d + "$"), 4, 1},
        {QRegularExpression("^" + d + "\\s+" + t + "$"), 1, 4},
        {QRegularExpression("^" + d + "$"), 1, 0},
        {QRegularExpression("^" + t + "$"), 0, 1},
    };
    for (const auto& f : forms) {
        const auto m = f.re.match(text);
        if (!m.hasMatch())
            continue;
        // A text with a time but no date is taken on 1900-01-01, not on the epoch date.
        QDate date(1900, 1, 1);
        if (f.dategroup) {
            const int yy = m.captured(f.dategroup + 2).toInt();
            // Two-digit years 69 to 99 fall in the 1900s and 00 to 68 in the 2000s; for example,
            // "3/4/09" is 2009-03-04.
            const int year = yy >= 69 ? 1900 + yy : 2000 + yy;
            // The day pattern allows a leading space, as in " 5", so the month and day captures
            // are trimmed before they are read.
            date = QDate(year, m.captured(f.dategroup).trimmed().toInt(),
                         m.captured(f.dategroup + 1).trimmed().toInt());
            if (!date.isValid())
                continue;
        }
        int h = 0, mi = 0, s = 0;
        if (f.timegroup) {
            h = m.captured(f.timegroup).toInt();
            mi = m.captured(f.timegroup + 1).toInt();
            s = m.captured(f.timegroup + 2).toInt();
            if (!validTime(h, mi, s))
                continue;
        }
        return toDateValue(date, h, mi, s, 0);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

} // namespace

QString localDateFloatToString(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");

    const QString outofrange = QStringLiteral("8000-01-01T00:00:00");
    // beyond any calendar date, and beyond what the integers below can hold
    if (std::fabs(value) > 1e15)
        return outofrange;
    // whole days toward zero, then the rest as seconds and microseconds
    const double days = std::trunc(value / 86400.0);
    // For example, -1.5 has 0 whole days, a whole part of -1 and a fraction of -0.5, which gives
    // -1500000 microseconds.
    double whole;
    const double frac = std::modf(value - days * 86400.0, &whole);
    const std::int64_t totalus = std::int64_t(days) * 86400 * 1000000 +
                                 std::int64_t(whole) * 1000000 +
                                 std::int64_t(std::nearbyint(frac * 1e6));
    std::int64_t secs = totalus / 1000000;
    std::int64_t us = totalus % 1000000;
    // The remainder takes the sign of the dividend, so both steps borrow to keep the microseconds
    // and the second of the day non-negative: -1500000 becomes second -2 with 500000 µs, and then
    // the day before, 23:59:58.
    if (us < 0) {
        us += 1000000;
        secs -= 1;
    }
    std::int64_t daydelta = secs / 86400;
    std::int64_t secofday = secs % 86400;
    if (secofday < 0) {
        secofday += 86400;
        daydelta -= 1;
    }
    const QDate date = epochDate().addDays(daydelta);
    // Years outside 1 to 9999 are written as the out-of-range text.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return outofrange;
    QString out =
        QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", date.year(), date.month(), date.day(),
                          int(secofday / 3600), int(secofday / 60 % 60), int(secofday % 60));
    if (us != 0)
        out += QString::asprintf(".%06d", int(us));
    return out;
}

double localDateStringToDate(const QString& text) {
    const double v = parseIsoLike(text);
    if (!std::isnan(v))
        return v;
    return parseCLocale(text);
}
