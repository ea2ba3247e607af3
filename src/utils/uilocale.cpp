/*
 * Keeps one interface locale, built on first use from the system locale, and converts numbers to
 * and from text in it. The stored locale, and any locale set later, drop group separators. Parsing
 * maps the locale's decimal point to '.' and then reads with the C locale, which refuses group
 * separators.
 */
#include "utils/uilocale.h"

#include <cmath>
#include <stdexcept>

namespace {

QLocale& localeStore() {
    static QLocale loc = [] {
        QLocale l = QLocale::system();
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    return loc;
}

} // namespace

const QLocale& uilocale() {
    return localeStore();
}

void setUiLocale(const QLocale& locale) {
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    localeStore() = l;
    QLocale::setDefault(l);
}

namespace {

// Only a number with a point loses zeros, so "100" stays whole, "2.500" becomes "2.5" and "3.000"
// becomes "3".
void stripTrailingZeros(QString& s) {
    if (!s.contains(QLatin1Char('.')))
        return;
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
}

} // namespace

QString ui_floattostring(double f, int maxdp) {
    if (std::isnan(f))
        return QStringLiteral("nan");
    if (std::isinf(f))
        return f > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    QString text;
    const double a = std::fabs(f);
    // Example with maxdp 14: 1234567 lies outside the plain range, so "%.14e" gives
    // "1.23456700000000e+06", the mantissa trims to "1.234567" and the exponent prints as 6,
    // giving "1.234567e6".
    if ((a >= 1e-4 && a <= 1e5) || f == 0.0) {
        text = QString::asprintf("%.*g", maxdp, f);
        stripTrailingZeros(text);
    } else {
        const QString e = QString::asprintf("%.*e", maxdp, f);
        const int epos = e.indexOf(QLatin1Char('e'));
        QString mant = e.left(epos);
        stripTrailingZeros(mant);
        const int expo = e.mid(epos + 1).toInt();
        text = mant + QLatin1Char('e') + QString::number(expo);
    }
    return text.replace(QLatin1Char('.'), uilocale().decimalPoint());
}

double ui_stringtofloat(const QString& text) {
    QString t = text.trimmed();
    t.replace(uilocale().decimalPoint(), QLatin1Char('.'));
    const QString low = t.toLower();
    const QString body = (low.startsWith(QLatin1Char('-')) || low.startsWith(QLatin1Char('+')))
                             ? low.mid(1)
                             : low;
    // Sign and case are ignored here, so "-Infinity" gives minus infinity and "+NaN" gives NaN.
    if (body == QLatin1String("nan"))
        return std::nan("");
    if (body == QLatin1String("inf") || body == QLatin1String("infinity"))
        return low.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL;
    static const QLocale strict = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        return c;
    }();
    bool ok = false;
    const double v = strict.toDouble(t, &ok);
    if (!ok)
        throw std::invalid_argument("could not convert string to float: " + text.toStdString());
    return v;
}
