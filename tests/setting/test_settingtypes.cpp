// Value types: what each accepts, how it normalises, and what it refuses.
#include "setting/preferences.h"
#include "setting/settings.h"
#include "setting/settingtypes.h"

using namespace setting;

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// One good input for checkType: in is what gets passed to set(), and out is the value and type the
// setting must hold afterwards.
struct Accept {
    Value in;
    Value out;
};

// Adds the setting to a group (which normalises its default) and checks a
// table of accepted and rejected inputs; a rejection leaves the value.
void checkType(std::unique_ptr<Setting> made, const std::vector<Accept>& good,
               const std::vector<Value>& bad) {
    // The group owns the setting, and add() returns a plain pointer that stays valid only while g
    // lives.
    Settings g(QStringLiteral("g"));
    Setting* s = g.add(std::move(made));
    for (const auto& c : good) {
        // Good cases run in order, and each one overwrites the value the previous case left.
        s->set(c.in);
        EXPECT_EQ(s->get(), c.out) << s->typeName().toStdString() << " " << c.in.repr().toStdString()
                                   << " gave " << s->get().repr().toStdString();
        // The type is checked on its own so that a case such as Float's {1, 1.0} proves the value
        // was converted to a float, not kept as an int.
        EXPECT_EQ(s->get().type(), c.out.type()) << c.in.repr().toStdString();
    }
    // A snapshot taken after the last good case; every rejected input must leave exactly this
    // value.
    const Value before = s->get();
    for (const auto& b : bad) {
        // Each refusal must be InvalidType, and the stored value must stay unchanged.
        EXPECT_THROW(s->set(b), InvalidType) << s->typeName().toStdString() << " " << b.repr().toStdString();
        EXPECT_EQ(s->get(), before);
    }
}

// L and T build list and tuple Values; some types store one kind, so FloatList gives lists and
// Strings gives tuples.
Value L(std::initializer_list<Value> v) { return Value::list(v); }
Value T(std::initializer_list<Value> v) { return Value::tuple(v); }

TEST(SettingTypes, NormaliseAndReject) {
    checkType(std::make_unique<Str>("s", ""), {{"x", "x"}, {"", ""}}, {Value(1), Value()});
    // Bool takes numbers by truth (5 gives true), but it refuses the string "yes" and the float
    // 1.0.
    checkType(std::make_unique<Bool>("b", false), {{true, true}, {0, false}, {5, true}},
              {Value("yes"), Value(1.0)});
    // The last two arguments give the range -5..5, so 6 and -6 are refused, and true becomes the
    // int 1.
    checkType(std::make_unique<Int>("i", 0, "", "", false, false, -5, 5),
              {{3, 3}, {true, 1}}, {Value(6), Value(-6), Value(1.5), Value("1")});
    // 1e200 is kept, but 1e201, infinity and NaN are refused, so Float has a finite upper bound on
    // magnitude that lies between those two values.
    checkType(std::make_unique<Float>("f", 0),
              {{1, 1.0}, {2.5, 2.5}, {1e200, 1e200}},
              {Value(HUGE_VAL), Value(std::nan("")), Value(1e201), Value("1"), Value()});
    // " AUTO " is trimmed and folded to the spelling "Auto"; a number becomes a float, and
    // infinity is still refused.
    checkType(std::make_unique<FloatOrAuto>("fa", "Auto"),
              {{" AUTO ", "Auto"}, {3, 3.0}}, {Value("x"), Value(HUGE_VAL)});
    checkType(std::make_unique<IntOrAuto>("ia", "Auto"), {{"auto", "Auto"}, {7, 7}},
              {Value(1.5), Value("7")});
    // Distance keeps accepted text exactly as given, and allows a bare leading or trailing dot, a
    // percent, a fraction, a bare number and the inch mark; it refuses negatives, exponents, a
    // unit with no number, a half-written fraction and non-strings.
    checkType(std::make_unique<Distance>("d", "1pt"),
              {{"2.5 cm", "2.5 cm"}, {".5in", ".5in"}, {"5.", "5."}, {"10%", "10%"},
               {"1/3", "1/3"}, {"0.2", "0.2"}, {"3", "3"}, {"2\"", "2\""}},
              {Value("-1pt"), Value("1e3pt"), Value("pt"), Value("1 / "), Value(3)});
    // Unlike FloatOrAuto and IntOrAuto, DistanceOrAuto refuses the lower-case "auto".
    checkType(std::make_unique<DistanceOrAuto>("da", "Auto"), {{"Auto", "Auto"}, {"1cm", "1cm"}},
              {Value("auto")});
    checkType(std::make_unique<Choice>("c", QStringList{"a", "b"}, "a"), {{"b", "b"}},
              {Value("c"), Value(1)});
    // true and false map to "90" and "0"; "-45" is accepted and "30" refused, so only some angle
    // texts are allowed.
    checkType(std::make_unique<RotateInterval>("r", "0"), {{true, "90"}, {false, "0"}, {"-45", "-45"}},
              {Value("30")});
    // FloatChoice accepts floats outside its listed choices, but it still refuses huge magnitudes
    // and text.
    checkType(std::make_unique<FloatChoice>("fc", QStringList{"1"}, 1.0), {{2, 2.0}},
              {Value(1e301), Value("x")});
    checkType(std::make_unique<FloatDict>("fd", Value::dict()),
              {{Value::dict({{"a", 1}}), Value::dict({{"a", 1}})}},
              {Value::dict({{"a", "x"}}), L({})});
    // A tuple of mixed ints and floats comes back as a list of floats.
    checkType(std::make_unique<FloatList>("fl", L({})), {{T({1, 2.5}), L({1.0, 2.5})}},
              {L({"x"}), Value(1)});
    // A single string is wrapped in a one-element tuple, and a list of strings becomes a tuple.
    checkType(std::make_unique<Strings>("ss", T({})), {{"a", T({"a"})}, {L({"a", "b"}), T({"a", "b"})}},
              {L({1}), Value(1)});
    // An expression string is kept, while a lone number or a numeric list becomes a list of
    // floats; a list holding text is refused.
    checkType(std::make_unique<DatasetExtended>("de", ""),
              {{"x+1", "x+1"}, {5, L({5.0})}, {L({1, 2}), L({1.0, 2.0})}}, {L({"x"}), Value()});
    // Each entry is a four-element tuple whose first element must be a known line style, so
    // "wiggly" is refused, and a two-element tuple is refused too.
    checkType(std::make_unique<LineSet>("ls", L({})),
              {{L({T({"solid", "1pt", "red", false})}), L({T({"solid", "1pt", "red", false})})}},
              {L({T({"wiggly", "1pt", "red", false})}), L({T({"solid", "1pt"})})});
    // FillSet entries may have 3 or 10 elements; the refused cases below have 4 and 9.
    const Value fill3 = T({"solid", "red", false});
    const Value fill10 = T({"cross", "red", false, 50, "1pt", "dashed", "4pt", "blue", 0, true});
    checkType(std::make_unique<FillSet>("fs", L({})), {{L({fill3, fill10}), L({fill3, fill10})}},
              {L({T({"solid", "red", false, 1})}),
               L({T({"solid", "red", false, 1, "1pt", "solid", "1pt", "x", 0})})});
    // Markers, arrows and line styles each check against their own name list, so "star" is a
    // marker but not an arrow.
    checkType(std::make_unique<Marker>("m", "circle"), {{"star", "star"}, {"lineright", "lineright"}},
              {Value("blob")});
    checkType(std::make_unique<Arrow>("a", "none"), {{"lineextend", "lineextend"}}, {Value("star")});
    checkType(std::make_unique<LineStyle>("st", "solid"), {{"dashdot3", "dashdot3"}}, {Value("x")});
}

// fromUIText parses editor text without storing it; toUIText formats the current value.
TEST(SettingTypes, EditorText) {
    // The C locale makes the dot the decimal sign; the German block below swaps it for a comma.
    setUiLocale(QLocale::c());
    Settings g(QStringLiteral("g"));
    auto* b = static_cast<Bool*>(g.add(std::make_unique<Bool>("b", false)));
    // Editor text for Bool is trimmed and case-insensitive, and "f" counts as false; "2" is
    // refused, although set() accepts the int 5.
    EXPECT_EQ(b->fromUIText(" YES "), Value(true));
    EXPECT_EQ(b->fromUIText("f"), Value(false));
    EXPECT_THROW(b->fromUIText("2"), InvalidType);

    auto* i = static_cast<Int*>(g.add(std::make_unique<Int>("i", 0)));
    EXPECT_EQ(i->fromUIText("12"), Value(12));
    EXPECT_THROW(i->fromUIText("1.5"), InvalidType);
    // The default Int range is narrower than 2000000, so the text parses but is refused.
    EXPECT_THROW(i->fromUIText("2000000"), InvalidType);

    auto* fd = static_cast<FloatDict*>(g.add(std::make_unique<FloatDict>("fd", Value::dict())));
    fd->set(Value::dict({{"b", 2.0}, {"a", 1.5}}));
    // The keys come out sorted, one "key = value" per line, and 2.0 is shown as "2".
    EXPECT_EQ(fd->toUIText(), QStringLiteral("a = 1.5\nb = 2"));
    // Blank lines are skipped, and spaces around "=" are optional; a second "=" on a line is
    // refused.
    EXPECT_EQ(fd->fromUIText("x = 1\n\n y= 2.5 "), Value::dict({{"x", 1.0}, {"y", 2.5}}));
    EXPECT_THROW(fd->fromUIText("x = 1 = 2"), InvalidType);

    auto* fl = static_cast<FloatList*>(g.add(std::make_unique<FloatList>("fl", L({}))));
    // Commas, tabs and newlines all separate items.
    EXPECT_EQ(fl->fromUIText("1, 2\t3\n4"), L({1.0, 2.0, 3.0, 4.0}));
    fl->set(L({1.5, 2.0}));
    EXPECT_EQ(fl->toUIText(), QStringLiteral("1.5, 2"));

    auto* de = static_cast<DatasetExtended*>(g.add(std::make_unique<DatasetExtended>("de", "")));
    // Text made only of numbers becomes a float list; anything else is kept as a trimmed
    // expression.
    EXPECT_EQ(de->fromUIText("1 2 3"), L({1.0, 2.0, 3.0}));
    EXPECT_EQ(de->fromUIText(" x+1 "), Value("x+1"));

    auto* fa = static_cast<FloatOrAuto*>(g.add(std::make_unique<FloatOrAuto>("fa", "Auto")));
    EXPECT_EQ(fa->toUIText(), QStringLiteral("Auto"));
    EXPECT_EQ(fa->fromUIText("aUtO"), Value("Auto"));

    auto* dp = static_cast<DistancePhysical*>(g.add(std::make_unique<DistancePhysical>("dp", "1cm")));
    EXPECT_EQ(dp->fromUIText("2mm"), Value("2mm"));
    // DistancePhysical refuses the relative forms, both the percent and the bare fraction.
    EXPECT_THROW(dp->fromUIText("10%"), InvalidType);
    EXPECT_THROW(dp->fromUIText("0.5"), InvalidType);

    // a decimal comma in the interface, never in the stored value
    setUiLocale(QLocale(QLocale::German));
    // This is added after the locale switch, so the group normalises it under the German locale,
    // yet "1.5cm" is still stored with a dot.
    auto* d = static_cast<Distance*>(g.add(std::make_unique<Distance>("d", "1.5cm")));
    EXPECT_EQ(d->toUIText(), QStringLiteral("1,5cm"));
    // A comma typed in the editor is stored as a dot.
    EXPECT_EQ(d->fromUIText("2,5pt"), Value("2.5pt"));
    auto* f = static_cast<Float*>(g.add(std::make_unique<Float>("f", 0.0)));
    EXPECT_EQ(f->fromUIText("1,5"), Value(1.5));
    // Once the comma is the decimal sign, ';' separates list items, so "1,5; 2" gives two values.
    EXPECT_EQ(fl->fromUIText("1,5; 2"), L({1.5, 2.0}));
    setUiLocale(QLocale::c());
}

// convertDistance turns distance text into pixels using pixperpt and maxdim, the size that
// relative forms scale against.
TEST(SettingTypes, DistanceConversion) {
    // At 2 px per pt, 1 in = 72 pt = 144 px and 1 cm ≈ 28.35 pt ≈ 56.7 px; "10%" and "1/4" take
    // 100 and 250 of maxdim 1000, and "1/0" gives 0.
    PaintScale sc;
    sc.pixperpt = 2.0;
    sc.maxdim = 1000;
    const struct {
        const char* text;
        double px;
    } cases[] = {{"1pt", 2.0},           {"1cm", 2 * 28.346456692913385},
                 {"10mm", 2 * 28.346456692913385}, {"1in", 144},    {"1inch", 144},
                 {"1\"", 144},          {"10%", 100},               {"1/4", 250},
                 {"1/0", 0},            {"0.2", 200},               {"3", 6},
                 {"1", 1000}};
    // The bare numbers differ: "0.2" and "1" act as fractions of maxdim (200 and 1000 px), while
    // "3" acts as points (6 px).
    for (const auto& c : cases)
        EXPECT_NEAR(Distance::convertDistance(sc, QLatin1String(c.text)), c.px, 1e-9) << c.text;
    // Unreadable text raises std::invalid_argument here, not the InvalidType that set() throws.
    EXPECT_THROW(Distance::convertDistance(sc, QStringLiteral("x")), std::invalid_argument);

    Settings g(QStringLiteral("g"));
    // convertInverse answers in the unit of the setting's current value, whatever it holds.
    auto* d = static_cast<Distance*>(g.add(std::make_unique<Distance>("d", "5mm")));
    PaintScale p72;
    p72.pixperpt = 1.0;
    p72.maxdim = 400;
    // At 1 px per pt, 28.346 px is 1 cm; the current value "5mm" fixes the unit, so the result is
    // "10mm".
    EXPECT_EQ(d->convertInverse(28.3464566929, p72), QStringLiteral("10mm"));
    d->set(Value("1cm"));
    EXPECT_EQ(d->convertInverse(28.3464566929, p72), QStringLiteral("1cm"));
    d->set(Value("10%"));
    // 100 px of maxdim 400 gives 25%.
    EXPECT_EQ(d->convertInverse(100, p72), QStringLiteral("25%"));
    d->set(Value("1/4"));
    // A fraction value also comes back as a percent rather than a fraction.
    EXPECT_EQ(d->convertInverse(100, p72), QStringLiteral("25%"));
    d->set(Value("2inch"));
    // 72 px is 1 in, written "in" even though the value used "inch".
    EXPECT_EQ(d->convertInverse(72, p72), QStringLiteral("1in"));
}

// Fixes the sizes of the style, marker and arrow tables; adding or removing an entry changes these
// counts.
TEST(SettingTypes, LineStylesGiveQtPens) {
    EXPECT_EQ(LineStyle::linestyles().size(), 20);
    EXPECT_EQ(LineStyle::qtStyle("dashed").first, Qt::DashLine);
    const auto custom = LineStyle::qtStyle("dashdot2");
    EXPECT_EQ(custom.first, Qt::CustomDashLine);
    // The custom dash pattern is returned beside Qt::CustomDashLine.
    EXPECT_EQ(custom.second, (QVector<qreal>{0.1, 4, 8, 4}));
    EXPECT_EQ(FillStyle::fillstyles().size(), 14);
    EXPECT_EQ(FillStyleExtended::fillstyles().size(), 41);
    EXPECT_EQ(ErrorStyle::errorstyles().size(), 26);
    EXPECT_EQ(markerCodes().size(), 82);
    EXPECT_EQ(arrowCodes().size(), 16);
}

// copy() must carry over the constructor parameters and the current value, not only the type.
TEST(SettingTypes, CopyKeepsParametersAndState) {
    Settings g(QStringLiteral("g"));
    // Default 1, the flag later read back as formatting, and a range of -2..9.
    auto* i = static_cast<Int*>(g.add(std::make_unique<Int>("i", 1, "d", "u", true, false, -2, 9)));
    i->set(Value(4));
    auto c = i->copy();
    // copy() returns a Setting pointer, so the cast checks that the dynamic type is still Int.
    auto* ic = dynamic_cast<Int*>(c.get());
    ASSERT_NE(ic, nullptr);
    EXPECT_EQ(ic->maxval, 9);
    EXPECT_EQ(ic->get(), Value(4));
    EXPECT_EQ(ic->defaultValue(), Value(1));
    EXPECT_TRUE(ic->formatting);
    // The copied range still applies: 10 is above maxval 9.
    EXPECT_THROW(ic->set(Value(10)), InvalidType);
}

} // namespace
