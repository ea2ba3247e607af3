#include "setting/settingtypes.h"

#include "setting/preferences.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>

namespace {

QString tr(const char* s) {
    return QCoreApplication::translate("Setting", s);
}

} // namespace

// ---------------------------------------------------------------- Str

Str::Str(const QString& n, const Value& def, const QString& d, const QString& u, bool f, bool h)
    : Setting(n, def, d, u, f, h) {
    Setting::newDefault(def);
}

Value Str::normalize(const Value& v) const {
    if (v.isStr())
        return v;
    throw InvalidType();
}

QString Str::toUIText() const {
    return get().toStr();
}

Value Str::fromUIText(const QString& text) const {
    return Value(text);
}

// ---------------------------------------------------------------- Bool

Bool::Bool(const QString& n, const Value& def, const QString& d, const QString& u, bool f, bool h)
    : Setting(n, def, d, u, f, h) {
    Setting::newDefault(def);
}

Value Bool::normalize(const Value& v) const {
    if (v.isBool())
        return v;
    if (v.isInt())
        return Value(v.toInt() != 0);
    throw InvalidType();
}

QString Bool::toUIText() const {
    return get().toBool() ? QStringLiteral("True") : QStringLiteral("False");
}

Value Bool::fromUIText(const QString& text) const {
    const QString t = text.trimmed().toLower();
    static const QStringList yes{"true", "1", "t", "y", "yes"};
    static const QStringList no{"false", "0", "f", "n", "no"};
    if (yes.contains(t))
        return Value(true);
    if (no.contains(t))
        return Value(false);
    throw InvalidType();
}

// ---------------------------------------------------------------- Int

Int::Int(const QString& n, const Value& def, const QString& d, const QString& u, bool f, bool h,
         qint64 mn, qint64 mx)
    : Setting(n, def, d, u, f, h), minval(mn), maxval(mx) {
    Setting::newDefault(def);
}

Value Int::normalize(const Value& v) const {
    if (v.isInt() || v.isBool()) {
        const qint64 i = v.toInt();
        if (i >= minval && i <= maxval)
            return Value(i);
        throw InvalidType(tr("Out of range allowed"));
    }
    throw InvalidType();
}

QString Int::toUIText() const {
    return uilocale().toString(get().toInt());
}

Value Int::fromUIText(const QString& text) const {
    bool ok = false;
    const qint64 i = uilocale().toLongLong(text.trimmed(), &ok);
    if (!ok)
        throw InvalidType();
    return normalize(Value(i));
}

// ---------------------------------------------------------------- Float

Float::Float(const QString& n, const Value& def, const QString& d, const QString& u, bool f,
             bool h, double mn, double mx)
    : Setting(n, def, d, u, f, h), minval(mn), maxval(mx) {
    Setting::newDefault(def);
}

Value Float::normalize(const Value& v) const {
    if (!v.isNumber())
        throw InvalidType();
    const double d = v.toDouble();
    if (!std::isfinite(d))
        throw InvalidType(tr("Finite values only allowed"));
    if (d < minval || d > maxval)
        throw InvalidType(tr("Out of range allowed"));
    return Value(d);
}

QString Float::toUIText() const {
    return ui_floattostring(get().toDouble());
}

Value Float::fromUIText(const QString& text) const {
    double d;
    try {
        d = ui_stringtofloat(text);
    } catch (const std::invalid_argument&) {
        d = safeEvalHelper(text);
    }
    return normalize(Value(d));
}

// ---------------------------------------------------------------- Distance

namespace {

const QRegularExpression& distRe() {
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d*\\.?\\d+|\\d+\\.\\d*)\\s*(cm|pt|mm|inch|in|\"|%|/\\s*(\\d*\\.?\\d+|\\d+\\.\\d*)|)\\s*$"));
    return re;
}

double unitFactor(const QString& unit) {
    if (unit == QLatin1String("pt"))
        return 1.0;
    if (unit == QLatin1String("cm"))
        return 28.346456692913385;
    if (unit == QLatin1String("mm"))
        return 2.8346456692913385;
    if (unit == QLatin1String("in") || unit == QLatin1String("inch") || unit == QLatin1String("\""))
        return 72.0;
    return 0.0;
}

} // namespace

Distance::Distance(const QString& n, const Value& def, const QString& d, const QString& u, bool f,
                   bool h)
    : Setting(n, def, d, u, f, h) {
    Setting::newDefault(def);
}

bool Distance::isDist(const QString& text) {
    return distRe().match(text).hasMatch();
}

Value Distance::normalize(const Value& v) const {
    if (v.isStr() && isDist(v.toStr()))
        return v;
    throw InvalidType();
}

QString Distance::toUIText() const {
    QString t = get().toStr();
    return t.replace(QLatin1Char('.'), uilocale().decimalPoint());
}

Value Distance::fromUIText(const QString& text) const {
    QString t = text;
    t.replace(uilocale().decimalPoint(), QLatin1Char('.'));
    return normalize(Value(t));
}

double Distance::convertDistance(const PaintScale& scale, const QString& text) {
    const auto m = distRe().match(text);
    if (!m.hasMatch())
        throw std::invalid_argument(
            QString("Cannot convert distance in form '" + text + "'").toStdString());
    const double num = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    if (unit == QLatin1String("%"))
        return scale.maxdim * 0.01 * num;
    if (unit.startsWith(QLatin1Char('/'))) {
        const double den = m.captured(3).toDouble();
        return den == 0.0 ? 0.0 : scale.maxdim * num / den;
    }
    if (unit.isEmpty())
        return num > 1 ? num * scale.pixperpt : scale.maxdim * num;
    return num * unitFactor(unit) * scale.pixperpt;
}

double Distance::convert(const PaintScale& scale) const {
    return convertDistance(scale, get().toStr());
}

double Distance::convertPts(const PaintScale& scale) const {
    return convert(scale) / scale.pixperpt;
}

QString Distance::convertInverse(double pixels, const PaintScale& scale) const {
    const auto m = distRe().match(get().toStr());
    QString unit = m.hasMatch() ? m.captured(2) : QStringLiteral("cm");
    double num;
    if (unit == QLatin1String("inch") || unit == QLatin1String("\""))
        unit = QStringLiteral("in");
    const double f = unitFactor(unit);
    if (f > 0) {
        num = pixels / (f * scale.pixperpt);
    } else {
        num = 100.0 * pixels / scale.maxdim;
        unit = QStringLiteral("%");
    }
    QString t = QString::number(num, 'f', 3);
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t + unit;
}

Value DistancePhysical::fromUIText(const QString& text) const {
    QString t = text;
    t.replace(uilocale().decimalPoint(), QLatin1Char('.'));
    const auto m = distRe().match(t);
    if (!m.hasMatch() || unitFactor(m.captured(2)) == 0.0)
        throw InvalidType();
    return Value(t);
}
