/*
 * Implements validation and text conversion for each setting kind. normalize checks a Value and
 * returns its stored form, throwing InvalidType when it is rejected; toUIText renders the stored
 * value for the editor in the interface locale; fromUIText parses editor text back into a Value,
 * often by way of normalize. Distances share one regular expression and become pixels through a
 * PaintScale. Reference kinds look names up through the SettingContext of the document or through
 * the owning widget tree. Line and fill sets hold rows of tuples that are turned into pens and
 * brushes, cycling the rows by data row.
 */
#include "setting/settingtypes.h"

#include "setting/preferences.h"
#include "setting/settings.h"
#include "utils/dates.h"
#include "utils/extendedfill.h"
#include "utils/markers.h"
#include "datasets/dataset1d.h"
#include "datasets/datasetbase.h"
#include "utils/colors.h"

#include "utils/translate.h"

#include <QPen>
#include <QRegularExpression>

#include <cmath>

namespace setting {

namespace {

// InvalidType messages raised below are translated in the Setting context.
constexpr const TrContext& tr = trctx::Setting;

// A colour name through the document of the setting, when it has one.
QColor colorFor(const Setting& s, const QString& name) {
    // A setting with no document context falls back to the fixed colour table, so
    // document-dependent colour names resolve only once attached.
    SettingContext* ctx = s.context();
    return ctx ? ctx->lookupColor(name) : Colors::fixedColor(name);
}

// Editor text of a number: in the interface locale, else an expression of
// the document ("2*pi").
double numberOrExpression(const Setting& s, const QString& text) {
    // The locale parse runs first; only text it rejects is evaluated as an expression, and any
    // error from that evaluation propagates to the caller.
    try {
        return ui_stringtofloat(text);
    } catch (const std::invalid_argument&) {
        return s.safeEvalHelper(text);
    }
}

} // namespace

// ---------------------------------------------------------------- Str

Value Str::normalize(const Value& v) const {
    // Only string values are kept, unchanged; every other type is rejected.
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

Value Bool::normalize(const Value& v) const {
    // Integers are accepted as booleans: 0 becomes false and any other value, such as 2, becomes
    // true.
    if (v.isBool())
        return v;
    if (v.isInt())
        return Value(v.toInt() != 0);
    throw InvalidType();
}

QString Bool::toUIText() const {
    // The capitalised words round-trip because fromUIText lowercases its input.
    return get().toBool() ? QStringLiteral("True") : QStringLiteral("False");
}

Value Bool::fromUIText(const QString& text) const {
    // Matching ignores case and surrounding spaces, so " YES " gives true; text in neither list,
    // such as "2", throws.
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
}

// Bools pass as integers, and the range is inclusive: with minval 0 and maxval 10, 10 is kept and
// 11 throws "Out of range allowed".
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
    // Text is read in the same interface locale that toUIText writes, then goes through normalize
    // so the range check also applies to typed values.
    const qint64 i = uilocale().toLongLong(text.trimmed(), &ok);
    if (!ok)
        throw InvalidType();
    return normalize(Value(i));
}

// ---------------------------------------------------------------- Float

Float::Float(const QString& n, const Value& def, const QString& d, const QString& u, bool f,
             bool h, double mn, double mx)
    : Setting(n, def, d, u, f, h), minval(mn), maxval(mx) {
}

// Any numeric Value is stored as a double, so an integer 3 is stored as 3.0; NaN and infinities
// are rejected before the inclusive range test.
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
    // Typed text may be a locale number or an expression, and either result must still pass the
    // finite and range checks.
    return normalize(Value(numberOrExpression(*this, text)));
}

// ---------------------------------------------------------------- Distance

namespace {

const QRegularExpression& distRe() {
    // Group 1 is an unsigned number such as "2", ".5" or "2."; group 2 is the unit: cm, pt, mm,
    // inch, in, a double quote, %, a "/ n" fraction or nothing; group 3 is the fraction
    // denominator. No sign is allowed, so negative distances never match.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d*\\.?\\d+|\\d+\\.\\d*)\\s*(cm|pt|mm|inch|in|\"|%|/\\s*(\\d*\\.?\\d+|\\d+\\.\\d*)|)\\s*$"));
    return re;
}

// Points per unit, with 72 points to the inch and a centimetre as 72/2.54. Relative units (%,
// fractions, bare numbers) give 0, which callers use to tell them apart from physical units.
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

// The whole string must match because the expression is anchored at both ends.
bool Distance::isDist(const QString& text) {
    return distRe().match(text).hasMatch();
}

Value Distance::normalize(const Value& v) const {
    // Valid distances are stored as text with their unit; conversion to pixels happens only when
    // drawing.
    if (v.isStr() && isDist(v.toStr()))
        return v;
    throw InvalidType();
}

QString Distance::toUIText() const {
    QString t = get().toStr();
    // Stored text always uses '.', so in a comma locale "1.5cm" is shown as "1,5cm"; fromUIText
    // swaps it back.
    return t.replace(QLatin1Char('.'), uilocale().decimalPoint());
}

Value Distance::fromUIText(const QString& text) const {
    QString t = text;
    t.replace(uilocale().decimalPoint(), QLatin1Char('.'));
    return normalize(Value(t));
}

// Converts distance text to pixels. Percent is of maxdim: "10%" with maxdim 500 gives 50. A
// fraction "1/4" gives 125, and a zero denominator gives 0. A bare number above 1 counts as
// points, "2" giving 2*pixperpt, while one at or below 1 is a fraction of maxdim, "0.1" giving 50.
// Physical units scale by points: "2cm" with pixperpt 1.5 gives 2*28.35*1.5, about 85.04.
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
    // Dividing the pixel result by pixperpt yields points for any unit, relative ones included.
    return convert(scale) / scale.pixperpt;
}

// Expresses a pixel length in the unit the setting already uses, defaulting to cm when the stored
// text does not parse; inch and quote spellings become "in", and any relative unit is written as a
// percentage of maxdim.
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
    // Three decimals with trailing zeros and a bare point removed: 2.000 becomes "2", 12.500
    // becomes "12.5", and 0.000 becomes "0". QString::number does not use the locale, so the point
    // is always '.'.
    QString t = QString::number(num, 'f', 3);
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t + unit;
}

// Only absolute units are accepted here. "%", fractions and bare numbers fail because their unit
// factor is 0, and the text is returned without going through normalize.
Value DistancePhysical::fromUIText(const QString& text) const {
    QString t = text;
    t.replace(uilocale().decimalPoint(), QLatin1Char('.'));
    const auto m = distRe().match(t);
    if (!m.hasMatch() || unitFactor(m.captured(2)) == 0.0)
        throw InvalidType();
    return Value(t);
}

// ---------------------------------------------------------------- switches

BoolSwitch::BoolSwitch(const QString& n, const Value& def, const QStringList& sfalse,
                       const QStringList& strue, const QString& d, const QString& u, bool f,
                       bool h)
    : Bool(n, def, d, u, f, h), settingsfalse(sfalse), settingstrue(strue) {}

// ---------------------------------------------------------------- auto kinds

namespace {

// Matches "auto" in any case with surrounding spaces.
bool isAutoText(const Value& v) {
    return v.isStr() && v.toStr().trimmed().toLower() == QLatin1String("auto");
}

} // namespace

FloatOrAuto::FloatOrAuto(const QString& n, const Value& def, const QString& d, const QString& u,
                         bool f, bool h, double mn, double mx)
    : Float(n, def, d, u, f, h, mn, mx) {
}

// Every spelling of auto is stored as the single form "Auto", so " AUTO " becomes "Auto"; anything
// else follows the Float rules, including the range.
Value FloatOrAuto::normalize(const Value& v) const {
    if (isAutoText(v))
        return Value("Auto");
    return Float::normalize(v);
}

QString FloatOrAuto::toUIText() const {
    const Value v = get();
    // Any stored string is displayed as "Auto"; numbers use the interface locale.
    return v.isStr() ? QStringLiteral("Auto") : ui_floattostring(v.toDouble());
}

Value FloatOrAuto::fromUIText(const QString& text) const {
    // The auto check comes first so the word is never passed to the expression evaluator in
    // Float::fromUIText.
    if (text.trimmed().toLower() == QLatin1String("auto"))
        return Value("Auto");
    return Float::fromUIText(text);
}

FloatSlider::FloatSlider(const QString& n, const Value& def, const QString& d, const QString& u,
                         bool f, bool h, double mn, double mx, double st, double tk, double sc)
    : Float(n, def, d, u, f, h, mn, mx), step(st), tick(tk), scale(sc) {}

// Integers and bools are stored as integers with no range check, and auto text in any case becomes
// "Auto".
Value IntOrAuto::normalize(const Value& v) const {
    if (v.isInt() || v.isBool())
        return Value(v.toInt());
    if (isAutoText(v))
        return Value("Auto");
    throw InvalidType();
}

QString IntOrAuto::toUIText() const {
    const Value v = get();
    return v.isStr() ? QStringLiteral("Auto") : uilocale().toString(v.toInt());
}

// Parsed integers are returned directly and not passed through normalize.
Value IntOrAuto::fromUIText(const QString& text) const {
    if (text.trimmed().toLower() == QLatin1String("auto"))
        return Value("Auto");
    bool ok = false;
    const qint64 i = uilocale().toLongLong(text.trimmed(), &ok);
    if (!ok)
        throw InvalidType();
    return Value(i);
}

DistanceOrAuto::DistanceOrAuto(const QString& n, const Value& def, const QString& d,
                               const QString& u, bool f, bool h)
    : Distance(n, def, d, u, f, h) {
}

// Only the exact spelling "Auto" is accepted here, unlike the case-insensitive check of
// FloatOrAuto.
Value DistanceOrAuto::normalize(const Value& v) const {
    if (v.isStr() && v.toStr() == QLatin1String("Auto"))
        return v;
    return Distance::normalize(v);
}

// ---------------------------------------------------------------- choices

Choice::Choice(const QString& n, const QStringList& vals, const Value& def, const QString& d,
               const QString& u, bool f, bool h, const QStringList& descs, const QStringList& ui)
    : Setting(n, def, d, u, f, h), vallist(vals), descriptions(descs), uilist(ui) {
}

// Membership is exact and case-sensitive against vallist.
Value Choice::normalize(const Value& v) const {
    if (v.isStr() && vallist.contains(v.toStr()))
        return v;
    throw InvalidType();
}

QString Choice::toUIText() const {
    return get().str();
}

Value Choice::fromUIText(const QString& text) const {
    // Typed text must equal an entry exactly; no trimming or case folding is applied.
    if (vallist.contains(text))
        return Value(text);
    throw InvalidType();
}

ChoiceSwitch::ChoiceSwitch(const QString& n, const QStringList& vals, const Value& def,
                           ShowFn fn, const QString& d, const QString& u, bool f, bool h)
    : Choice(n, vals, def, d, u, f, h), showfn(std::move(fn)) {}

// vallist here only offers suggestions: fromUIText accepts any text as it is.
ChoiceOrMore::ChoiceOrMore(const QString& n, const QStringList& vals, const Value& def,
                           const QString& d, const QString& u, bool f, bool h,
                           const QStringList& descs)
    : Setting(n, def, d, u, f, h), vallist(vals), descriptions(descs) {
}

QString ChoiceOrMore::toUIText() const {
    return get().str();
}

Value ChoiceOrMore::fromUIText(const QString& text) const {
    return Value(text);
}

FloatChoice::FloatChoice(const QString& n, const QStringList& vals, const Value& def,
                         const QString& d, const QString& u, bool f, bool h)
    : ChoiceOrMore(n, vals, def, d, u, f, h) {
}

// Any finite number of magnitude up to 1e300 is stored as a double; there are no per-setting
// bounds.
Value FloatChoice::normalize(const Value& v) const {
    if (!v.isNumber())
        throw InvalidType();
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > 1e300)
        throw InvalidType(tr("Out of range allowed"));
    return Value(d);
}

QString FloatChoice::toUIText() const {
    return ui_floattostring(get().toDouble());
}

Value FloatChoice::fromUIText(const QString& text) const {
    return normalize(Value(numberOrExpression(*this, text)));
}

// ---------------------------------------------------------------- containers

Value FloatDict::normalize(const Value& v) const {
    // Every value in the dictionary must be numeric; keys are not checked.
    if (!v.isDict())
        throw InvalidType();
    for (const auto& kv : v.dictItems())
        if (!kv.second.isNumber())
            throw InvalidType();
    return Value::dict(v.dictItems());
}

QString FloatDict::toUIText() const {
    // Entries are shown sorted by key, one "key = value" per line, such as "a = 1" then "b = 2.5".
    ValueDict items = get().dictItems();
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList lines;
    for (const auto& kv : items)
        lines << kv.first.str() + QStringLiteral(" = ") + ui_floattostring(kv.second.toDouble());
    return lines.join(QLatin1Char('\n'));
}

// Blank lines are skipped, and every other line needs exactly one '=': "x = 2" parses, while "x =
// 2 = 3" or "x" throws. Values must be plain locale numbers, since expressions are not evaluated
// here.
Value FloatDict::fromUIText(const QString& text) const {
    ValueDict out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        const QStringList parts = line.split(QLatin1Char('='));
        if (parts.size() != 2)
            throw InvalidType();
        try {
            out.emplace_back(Value(parts[0].trimmed()), Value(ui_stringtofloat(parts[1])));
        } catch (const std::invalid_argument&) {
            throw InvalidType();
        }
    }
    return Value::dict(std::move(out));
}

// Any sequence of numbers is accepted, and each item is stored as a double.
Value FloatList::normalize(const Value& v) const {
    if (!v.isSequence())
        throw InvalidType();
    ValueList out;
    for (const auto& i : v.items()) {
        if (!i.isNumber())
            throw InvalidType();
        out.emplace_back(i.toDouble());
    }
    return Value::list(std::move(out));
}

// In a comma-decimal locale items are split on semicolons and whitespace, so "1,5; 2" gives "1,5"
// and "2"; otherwise commas and whitespace split, so "1.5, 2" gives "1.5" and "2". Empty pieces
// are dropped.
QStringList FloatList::splitItems(const QString& text) {
    const bool comma = uilocale().decimalPoint() == QLatin1Char(',');
    static const QRegularExpression sepComma(QStringLiteral("[\\t\\n ,]+"));
    static const QRegularExpression sepSemi(QStringLiteral("[\\t\\n ;]+"));
    return text.split(comma ? sepSemi : sepComma, Qt::SkipEmptyParts);
}

// Separators mirror splitItems, so joined text splits back into the same items.
QString FloatList::joinNumbers(const std::vector<double>& values) {
    QStringList parts;
    for (double d : values)
        parts << ui_floattostring(d);
    const bool comma = uilocale().decimalPoint() == QLatin1Char(',');
    return parts.join(comma ? QStringLiteral("; ") : QStringLiteral(", "));
}

QString FloatList::toUIText() const {
    return joinNumbers(get().toDoubles());
}

// Each item may be a number or an expression, but spaces also separate items, so "2*pi" is one
// item while "2 * pi" is three. Empty text gives an empty list.
Value FloatList::fromUIText(const QString& text) const {
    ValueList out;
    for (const QString& item : splitItems(text))
        out.emplace_back(numberOrExpression(*this, item));
    return Value::list(std::move(out));
}

// ---------------------------------------------------------------- references by name

WidgetPath::WidgetPath(const QString& n, const Value& def, const QString& d, const QString& u,
                       bool f, bool h, bool rel, const QStringList& allowed)
    : Str(n, def, d, u, f, h), relativetoparent(rel), allowedwidgets(allowed) {}

// An empty path refers to nothing. A setting not attached to both a widget and a document cannot
// resolve a path and throws.
WidgetNode* WidgetPath::getReferredWidget(const QString& path) const {
    if (path.isEmpty())
        return nullptr;
    WidgetNode* owner = getWidget();
    SettingContext* doc = context();
    if (!owner || !doc)
        throw InvalidType();
    // Relative paths start from the parent of the owning widget when there is one, and otherwise
    // from the owner itself.
    WidgetNode* start = relativetoparent && owner->parentWidget() ? owner->parentWidget() : owner;
    WidgetNode* w = nullptr;
    try {
        w = doc->resolveWidgetPath(start, path);
    } catch (const std::invalid_argument&) {
        throw InvalidType();
    }
    // When allowedwidgets is not empty the widget must be an instance of at least one listed type.
    if (!allowedwidgets.isEmpty()) {
        bool ok = false;
        for (const auto& t : allowedwidgets)
            ok = ok || w->isInstance(t);
        if (!ok)
            throw InvalidType();
    }
    return w;
}

Dataset::Dataset(const QString& n, const Value& def, const QString& d, const QString& u, bool f,
                 bool h, const Value& dims, const QString& dtype)
    : Str(n, def, d, u, f, h), dimensions(dims), datatype(dtype) {}

bool Dataset::fits(const DatasetBase& ds, const Value& dims, const QString& dtype) {
    // The dimension value "all" accepts a dataset of any dimension count; the data type must
    // always match.
    return ds.datatype() == dtype && (dims == Value("all") || dims == Value(ds.dimensions()));
}

std::shared_ptr<DatasetBase> Dataset::getData(const SettingContext& doc) const {
    auto ds = doc.findData(get().str());
    // Null covers both an unknown name and a dataset of the wrong kind.
    return ds && fits(*ds, dimensions, datatype) ? ds : nullptr;
}

// Strings are kept as dataset names or expressions. Only a one-dimensional setting also takes
// literal numbers: 3 becomes [3.0], and a sequence must be all numeric.
Value DatasetExtended::normalize(const Value& v) const {
    if (v.isStr())
        return v;
    if (dimensions == Value(1)) {
        if (v.isNumber())
            return Value::list({Value(v.toDouble())});
        if (v.isSequence()) {
            ValueList out;
            for (const auto& i : v.items()) {
                if (!i.isNumber())
                    throw InvalidType();
                out.emplace_back(i.toDouble());
            }
            return Value::list(std::move(out));
        }
    }
    throw InvalidType();
}

QString DatasetExtended::toUIText() const {
    const Value v = get();
    if (v.isStr())
        return v.toStr();
    return FloatList::joinNumbers(v.toDoubles());
}

// Settings that are not one-dimensional keep the text. For one dimension, the text becomes a
// numeric list only if every item parses: "1 2 3" gives three numbers, while "1, 2, x" or empty
// text stay as text.
Value DatasetExtended::fromUIText(const QString& text) const {
    const QString t = text.trimmed();
    if (dimensions != Value(1))
        return Value(t);
    ValueList nums;
    const QStringList items = FloatList::splitItems(t);
    for (const QString& item : items) {
        try {
            nums.emplace_back(ui_stringtofloat(item));
        } catch (const std::invalid_argument&) {
            return Value(t);
        }
    }
    if (items.isEmpty())
        return Value(t);
    return Value::list(std::move(nums));
}

// Text is evaluated by the document as a dataset expression, using the integer dimension count or
// 1 otherwise. A literal list is copied into a new one-dimensional dataset.
std::shared_ptr<DatasetBase> DatasetExtended::getData(SettingContext& doc) const {
    const Value v = get();
    if (v.isStr()) {
        const int dims = dimensions.isInt() ? int(dimensions.toInt()) : 1;
        return doc.evalDatasetExpression(v.toStr(), datatype, dims);
    }
    const std::vector<double> vals = v.toDoubles();
    Column col(vals.size());
    std::copy(vals.begin(), vals.end(), col.data());
    return std::make_shared<::Dataset>(NDArray(col, {vals.size()}));
}

std::optional<std::vector<double>> DatasetExtended::getFloatArray(SettingContext& doc) const {
    // Yields no value when the data is missing or is not one-dimensional.
    auto ds = std::dynamic_pointer_cast<Dataset1DBase>(getData(doc));
    if (!ds)
        return std::nullopt;
    const Column data = ds->data();
    return std::vector<double>(data.begin(), data.end());
}

bool DatasetExtended::isDataset(const SettingContext& doc) const {
    const Value v = get();
    return v.isStr() && doc.findData(v.toStr()) != nullptr;
}

// Empty means an empty string or an empty literal list.
bool DatasetExtended::isEmpty() const {
    const Value v = get();
    return v.size() == 0 && (v.isStr() || v.isSequence());
}

DatasetOrStr::DatasetOrStr(const QString& n, const Value& def, const QString& d,
                           const QString& u, bool f, bool h)
    : Dataset(n, def, d, u, f, h, 1, QStringLiteral("text")) {}

// Text naming a one-dimensional dataset yields that dataset's values: text columns directly,
// numeric ones formatted by its display type. Otherwise the text itself is the single item, unless
// checknull is set and the text is empty.
std::optional<QStringList> DatasetOrStr::getData(const SettingContext& doc, bool checknull) const {
    const QString text = get().str();
    if (auto ds = doc.findData(text); ds && ds->dimensions() == 1) {
        const ColumnValues vals = ds->columnValues(QStringLiteral("data"));
        if (const auto* texts = std::get_if<QStringList>(&vals))
            return *texts;
        const Column& col = std::get<Column>(vals);
        return doc.formatValsWithDatatypeToText(std::vector<double>(col.begin(), col.end()),
                                                ds->displaytype());
    }
    if (checknull && text.isEmpty())
        return std::nullopt;
    return QStringList{text};
}

// A single string is wrapped as a one-item tuple, so "x" becomes ("x"); sequences must hold only
// strings.
Value Strings::normalize(const Value& v) const {
    if (v.isStr())
        return Value::tuple({v});
    if (v.isSequence()) {
        for (const auto& i : v.items())
            if (!i.isStr())
                throw InvalidType();
        return Value::tuple(v.items());
    }
    throw InvalidType();
}

Datasets::Datasets(const QString& n, const Value& def, const QString& d, const QString& u,
                   bool f, bool h, const Value& dims, const QString& dtype)
    : Strings(n, def, d, u, f, h), dimensions(dims), datatype(dtype) {}

// Names that are missing or do not fit the dimension and type are skipped, and the rest keep their
// order.
std::vector<std::shared_ptr<DatasetBase>> Datasets::getData(const SettingContext& doc) const {
    std::vector<std::shared_ptr<DatasetBase>> out;
    for (const QString& name : get().toStringList())
        if (auto ds = doc.findData(name); ds && Dataset::fits(*ds, dimensions, datatype))
            out.push_back(ds);
    return out;
}

// ---------------------------------------------------------------- colours and styles

Color::Color(const QString& n, const Value& def, const QString& d, const QString& u, bool f,
             bool h)
    : ChoiceOrMore(n, {}, def, d, u, f, h) {}

// "auto" in any case defers to the owning widget's automatic colour for the data index; without a
// widget the name is empty.
QString Color::colorName(int dataindex) const {
    const QString v = get().str();
    if (v.toLower() != QLatin1String("auto"))
        return v;
    WidgetNode* w = getWidget();
    return w ? w->autoColor(dataindex) : QString();
}

const QStringList& FillStyle::fillstyles() {
    // The order here must match the brush array in qtStyle, which is indexed by position in this
    // list.
    static const QStringList l{"solid",     "horizontal", "vertical",  "cross",
                               "forward diagonals", "backward diagonals", "diagonal cross",
                               "94% dense", "88% dense",  "63% dense", "50% dense",
                               "37% dense", "12% dense",  "6% dense"};
    return l;
}

FillStyle::FillStyle(const QString& n, const Value& def, const QString& d, const QString& u,
                     bool f, bool h)
    : Choice(n, fillstyles(), def, d, u, f, h) {}

Qt::BrushStyle FillStyle::qtStyle() const {
    static const Qt::BrushStyle styles[] = {
        Qt::SolidPattern,  Qt::HorPattern,    Qt::VerPattern,    Qt::CrossPattern,
        Qt::FDiagPattern,  Qt::BDiagPattern,  Qt::DiagCrossPattern, Qt::Dense1Pattern,
        Qt::Dense2Pattern, Qt::Dense3Pattern, Qt::Dense4Pattern, Qt::Dense5Pattern,
        Qt::Dense6Pattern, Qt::Dense7Pattern};
    // An unknown name falls back to a solid pattern rather than indexing out of range.
    const int i = fillstyles().indexOf(get().toStr());
    return i < 0 ? Qt::SolidPattern : styles[i];
}

const QStringList& FillStyleExtended::fillstyles() {
    return extFillStyles();
}

FillStyleExtended::FillStyleExtended(const QString& n, const Value& def, const QString& d,
                                     const QString& u, bool f, bool h)
    : ChoiceSwitch(
          n, fillstyles(), def,
          [](const QString& v) -> std::pair<QStringList, QStringList> {
              // Returns the hatch-related setting names in the first list for hatched styles and
              // in the second for solid and "dense" styles; ChoiceSwitch decides what the two
              // lists mean.
              static const QStringList hatch{"linewidth",       "linestyle", "patternspacing",
                                             "backcolor",       "backtransparency", "backhide"};
              const bool plain = v == QLatin1String("solid") || v.contains(QLatin1String("dense"));
              return plain ? std::make_pair(QStringList(), hatch)
                           : std::make_pair(hatch, QStringList());
          },
          d, u, f, h) {}

const QStringList& LineStyle::linestyles() {
    static const QStringList l{"solid",         "dashed",      "dotted",   "dash-dot",
                               "dash-dot-dot",  "dotted-fine", "dashed-fine", "dash-dot-fine",
                               "dot1",          "dot2",        "dot3",     "dot4",
                               "dash1",         "dash2",       "dash3",    "dash4",
                               "dash5",         "dashdot1",    "dashdot2", "dashdot3"};
    return l;
}

LineStyle::LineStyle(const QString& n, const Value& def, const QString& d, const QString& u,
                     bool f, bool h)
    : Choice(n, linestyles(), def, d, u, f, h) {}

std::pair<Qt::PenStyle, QVector<qreal>> LineStyle::qtStyle(const QString& name) {
    // A scratch pen is styled by the drawing code; the dash pattern is returned only for custom
    // dashes and is empty for built-in Qt styles.
    QPen pen;
    setPenLineStyle(pen, name);
    return {pen.style(), pen.style() == Qt::CustomDashLine ? pen.dashPattern() : QVector<qreal>()};
}

// The drawing code's vocabulary, so that settings offer exactly what draws.
const QStringList& markerCodes() {
    return ::markerCodes();
}

const QStringList& arrowCodes() {
    return ::arrowCodes();
}

Marker::Marker(const QString& n, const Value& def, const QString& d, const QString& u, bool f,
               bool h)
    : Choice(n, markerCodes(), def, d, u, f, h) {}

Arrow::Arrow(const QString& n, const Value& def, const QString& d, const QString& u, bool f,
             bool h)
    : Choice(n, arrowCodes(), def, d, u, f, h) {}

const QStringList& ErrorStyle::errorstyles() {
    // The space-separated string is split on single spaces, one style per word.
    static const QStringList l = QStringLiteral(
        "none bar barends box diamond curve barbox bardiamond barcurve boxfill diamondfill "
        "curvefill fillvert fillhorz linevert linehorz linevertbar linehorzbar barhi barlo "
        "barendshi barendslo linehorzlo linehorzhi linevertlo lineverthi")
                                       .split(QLatin1Char(' '));
    return l;
}

ErrorStyle::ErrorStyle(const QString& n, const Value& def, const QString& d, const QString& u,
                       bool f, bool h)
    : Choice(n, errorstyles(), def, d, u, f, h) {}

// Defines a constructor for a Choice kind whose allowed values are the fixed list given.
#define ORLIX_FIXED_CHOICE_IMPL(cls, ...)                                                      \
    cls::cls(const QString& n, const Value& def, const QString& d, const QString& u, bool f,    \
             bool h)                                                                           \
        : Choice(n, QStringList{__VA_ARGS__}, def, d, u, f, h) {}

ORLIX_FIXED_CHOICE_IMPL(AlignHorz, "left", "centre", "right")
ORLIX_FIXED_CHOICE_IMPL(AlignVert, "top", "centre", "bottom")
ORLIX_FIXED_CHOICE_IMPL(AlignHorzWManual, "left", "centre", "right", "manual")
ORLIX_FIXED_CHOICE_IMPL(AlignVertWManual, "top", "centre", "bottom", "manual")

RotateInterval::RotateInterval(const QString& n, const Value& def, const QString& d,
                               const QString& u, bool f, bool h)
    : Choice(n, {"-180", "-135", "-90", "-45", "0", "45", "90", "135", "180"}, def, d, u, f, h) {
}

// Bools map to angle text: true becomes "90", false becomes "0"; everything else must be one of
// the listed angles.
Value RotateInterval::normalize(const Value& v) const {
    if (v.isBool())
        return Value(v.toBool() ? "90" : "0");
    return Choice::normalize(v);
}

Axis::Axis(const QString& n, const Value& def, const QString& dir, const QString& d,
           const QString& u, bool f, bool h)
    : Str(n, def, d, u, f, h), direction(dir) {}

WidgetChoice::WidgetChoice(const QString& n, const Value& def, const QStringList& types,
                           const QString& d, const QString& u, bool f, bool h)
    : Str(n, def, d, u, f, h), widgettypes(types) {}

// Searches breadth-first from the parent of the owning widget. Widgets of a wanted type are
// collected and not searched further, while others are descended into, so the shallowest widget of
// each name wins. The result is then sorted by name. An owner without a parent gives an empty
// list.
std::vector<std::pair<QString, WidgetNode*>> WidgetChoice::getWidgetList() const {
    std::vector<std::pair<QString, WidgetNode*>> found; // in order of depth, then tree order
    WidgetNode* owner = getWidget();
    if (!owner || !owner->parentWidget())
        return found;
    std::vector<WidgetNode*> level{owner->parentWidget()};
    while (!level.empty()) {
        std::vector<WidgetNode*> next;
        for (WidgetNode* w : level) {
            for (WidgetNode* c : w->childWidgets()) {
                bool candidate = false;
                for (const auto& t : widgettypes)
                    candidate = candidate || c->isInstance(t);
                if (candidate) {
                    const QString cname = c->nodeName();
                    const bool known = std::any_of(found.begin(), found.end(), [&](const auto& p) {
                        return p.first == cname;
                    });
                    if (!known)
                        found.emplace_back(cname, c);
                } else {
                    next.push_back(c);
                }
            }
        }
        level = std::move(next);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

WidgetNode* WidgetChoice::findWidget() const {
    // The first listed widget whose name equals the stored text is returned, or null.
    const QString v = get().toStr();
    for (const auto& p : getWidgetList())
        if (p.first == v)
            return p.second;
    return nullptr;
}

// ---------------------------------------------------------------- line and fill sets

Value LineSet::normalize(const Value& v) const {
    if (!v.isSequence())
        throw InvalidType();
    ValueList out;
    for (const auto& e : v.items()) {
        if (!e.isSequence() || e.size() != 4)
            throw InvalidType();
        const auto& it = e.items();
        if (!it[0].isStr() || !LineStyle::linestyles().contains(it[0].toStr()))
            throw InvalidType();
        if (!it[1].isStr() || !Distance::isDist(it[1].toStr()))
            throw InvalidType();
        if (!it[2].isStr())
            throw InvalidType();
        if (!(it[3].isBool() || it[3].isInt()))
            throw InvalidType();
        out.push_back(Value::tuple(it));
    }
    return Value::list(std::move(out));
}

// Rows cycle by data row: with 3 entries, row 5 uses entry 2. An empty set or a hidden row gives
// no pen.
QPen LineSet::makePen(const PaintScale& scale, int row) const {
    const auto& entries = get().items();
    if (entries.empty())
        return QPen(Qt::NoPen);
    const auto& e = entries[std::size_t(row) % entries.size()].items();
    if (e[3].toBool())
        return QPen(Qt::NoPen);
    QPen pen(colorFor(*this, e[2].str()), Distance::convertDistance(scale, e[1].str()));
    setPenLineStyle(pen, e[0].str());
    return pen;
}

// Rows have 3 items (style, colour, hide) or 10; the long form also checks the line width, line
// style, pattern spacing and back colour fields. Items 2, 3, 8 and 9 are not type-checked here.
Value FillSet::normalize(const Value& v) const {
    if (!v.isSequence())
        throw InvalidType();
    ValueList out;
    for (const auto& e : v.items()) {
        if (!e.isSequence() || (e.size() != 3 && e.size() != 10))
            throw InvalidType();
        const auto& it = e.items();
        if (!it[0].isStr() || !FillStyleExtended::fillstyles().contains(it[0].toStr()) ||
            !it[1].isStr())
            throw InvalidType();
        if (e.size() == 10) {
            if (!it[4].isStr() || !Distance::isDist(it[4].toStr()) || !it[5].isStr() ||
                !LineStyle::linestyles().contains(it[5].toStr()) || !it[6].isStr() ||
                !Distance::isDist(it[6].toStr()) || !it[7].isStr())
                throw InvalidType();
        }
        out.push_back(Value::tuple(it));
    }
    return Value::list(std::move(out));
}

// An empty set yields a hidden brush. Rows cycle by data row as in LineSet::makePen.
ExtendedBrush FillSet::returnBrushExtended(const PaintScale& scale, int row) const {
    const auto& entries = get().items();
    ExtendedBrush b;
    if (entries.empty()) {
        b.hide = true;
        return b;
    }
    const auto& e = entries[std::size_t(row) % entries.size()].items();
    auto colour = [&](const Value& v) { return colorFor(*this, v.str()); };
    b.style = e[0].str();
    b.color = colour(e[1]);
    b.hide = e[2].toBool();
    if (e.size() == 10) {
        b.transparency = int(e[3].toInt());
        b.linewidth = Distance::convertDistance(scale, e[4].str());
        b.linestyle = e[5].str();
        b.patternspacing = Distance::convertDistance(scale, e[6].str());
        b.backcolor = colour(e[7]);
        b.backtransparency = int(e[8].toInt());
        b.backhide = e[9].toBool();
    } else {
        // Short rows take fixed defaults: a 0.5pt line, 5pt spacing and the document's
        // "background" colour behind the pattern.
        b.linewidth = Distance::convertDistance(scale, QStringLiteral("0.5pt"));
        b.patternspacing = Distance::convertDistance(scale, QStringLiteral("5pt"));
        b.backcolor = colour(Value("background"));
    }
    return b;
}

// ---------------------------------------------------------------- names of things

Value Filename::normalize(const Value& v) const {
    // On Windows backslashes are stored as forward slashes; elsewhere the text is kept as it is.
    Value n = Str::normalize(v);
#ifdef Q_OS_WIN
    QString s = n.toStr();
    return Value(s.replace(QLatin1Char('\\'), QLatin1Char('/')));
#else
    return n;
#endif
}

// Date mode means the enclosing group has a "mode" setting whose value is "datetime".
bool AxisBound::isDateMode() const {
    if (!parent)
        return false;
    Node* mode = parent->find(QStringLiteral("mode"));
    return mode && mode->issetting() &&
           static_cast<Setting*>(mode)->get() == Value("datetime");
}

QString AxisBound::toUIText() const {
    const Value v = get();
    // In date mode only finite numbers are shown as dates; "Auto" and other values use the
    // FloatOrAuto text.
    if (v.isFloat() && isDateMode() && std::isfinite(v.toDouble()))
        return dateFloatToString(v.toDouble());
    return FloatOrAuto::toUIText();
}

Value AxisBound::fromUIText(const QString& text) const {
    // In date mode a date parse is tried first, and a non-finite result falls back to numbers,
    // expressions or auto.
    if (isDateMode()) {
        const double d = dateStringToDate(text.trimmed());
        if (std::isfinite(d))
            return Value(d);
    }
    return FloatOrAuto::fromUIText(text);
}

FontStyle::FontStyle(const QString& n, const Value& def, const QString& fam, const QString& d,
                     const QString& u, bool f, bool h)
    : Str(n, def, d, u, f, h), familysetnname(fam) {}

} // namespace setting
