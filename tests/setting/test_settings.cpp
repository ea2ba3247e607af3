// Setting base behaviour, references, groups, collections and stylesheet.
#include "document/document.h"
#include "setting/collections.h"
#include "setting/settings.h"
#include "setting/settingtypes.h"
#include "document/root.h"

using namespace setting;

#include "testsupport.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

namespace {

// Wraps one path in a single Reference so tests can pass it straight to Setting::set.
ReferencePtr ref(const QString& p) {
    return std::make_shared<Reference>(p);
}

TEST(Setting, SaveTextOnlyWhenChanged) {
    Settings g(QStringLiteral("Line"));
    Setting* w = g.add(std::make_unique<Distance>("width", "1pt"));
    // A value equal to the default gives no text; once changed, the name is prefixed with the
    // given path.
    EXPECT_EQ(w->saveText(false, "Line/"), QString());
    w->set(Value("2pt"));
    EXPECT_EQ(w->saveText(false, "Line/"), QStringLiteral("Set('Line/width', '2pt')\n"));
    // Returning to the default value makes the setting silent again, although it was changed in
    // between.
    w->set(Value("1pt"));
    EXPECT_EQ(w->saveText(false, "Line/"), QString());
    // Passing true forces output even for a default value.
    EXPECT_EQ(w->saveText(true, "Line/"), QStringLiteral("Set('Line/width', '1pt')\n"));
    w->set(ref(QStringLiteral("../color")));
    // A reference is saved as SetToReference with its path text, not the value it resolves to.
    EXPECT_EQ(w->saveText(false, ""), QStringLiteral("SetToReference('width', '../color')\n"));
    // A readonly setting gives no text even when output is forced.
    w->readonly = true;
    EXPECT_EQ(w->saveText(true, ""), QString());

    Setting* s = g.add(std::make_unique<Str>("text", ""));
    // A value containing a single quote is wrapped in double quotes.
    s->set(Value("it's"));
    EXPECT_EQ(s->saveText(false, ""), QStringLiteral("Set('text', \"it's\")\n"));
    // With both quote kinds present, the value is single-quoted and the single quote is
    // backslash-escaped.
    s->set(Value("a'b\"c"));
    EXPECT_EQ(s->saveText(false, ""), QStringLiteral("Set('text', 'a\\'b\"c')\n"));
}

TEST(Setting, NotificationOrderAndSilence) {
    Settings g(QStringLiteral("g"));
    Setting* f = g.add(std::make_unique<Float>("f", 0.0));
    int calls = 0;
    Value seen;
    // The listener reads the setting to show the new value is already stored; the Float holds 2 as
    // 2.0.
    SettingConnection conn = f->setOnModified([&] {
        ++calls;
        seen = f->get(); // the value is stored before listeners run
    });
    f->set(Value(2));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, Value(2.0));
    // setSilent stores the value without calling any listener.
    f->setSilent(Value(3));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f->get(), Value(3.0));
    // A rejected value throws InvalidType, and no listener runs.
    EXPECT_THROW(f->set(Value("x")), InvalidType);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(conn.connected());
    conn.disconnect();
    EXPECT_FALSE(conn.connected());
    f->set(Value(4));
    EXPECT_EQ(calls, 1);
    // getReference on a setting holding a plain value throws invalid_argument.
    EXPECT_THROW(f->getReference(), std::invalid_argument);
}

TEST(Setting, ReferenceChainsAndMultiple) {
    // a small tree: root group with groups A, B and a stylesheet-like group
    Settings root(QStringLiteral("root"));
    auto* a = root.add(std::make_unique<Settings>("A"));
    auto* b = root.add(std::make_unique<Settings>("B"));
    Setting* ca = a->add(std::make_unique<Color>("color", "red"));
    Setting* cb = b->add(std::make_unique<Color>("color", "blue"));
    Setting* cc = b->add(std::make_unique<Color>("other", "green"));
    // chain other -> B/color -> A/color
    cb->set(ref(QStringLiteral("../A/color")));
    cc->set(ref(QStringLiteral("color")));
    // Reads resolve the chain every time, so the change to A/color below is seen at once.
    EXPECT_EQ(cc->get(), Value("red"));
    ca->set(Value("black"));
    EXPECT_EQ(cc->get(), Value("black"));

    // more ".." than ancestors stops at the top
    Setting* far = a->add(std::make_unique<Color>("far", "x"));
    // Extra ".." beyond the root stay at the root, so this path reaches B/other and, through its
    // chain, black.
    far->set(ref(QStringLiteral("../../../../B/other")));
    EXPECT_EQ(far->get(), Value("black"));

    // dangling references fail on read, not on set
    Setting* bad = a->add(std::make_unique<Color>("bad", "x"));
    // Setting a dangling path succeeds; the ResolveException appears only when the value is read.
    bad->set(ref(QStringLiteral("../nowhere")));
    EXPECT_THROW(bad->get(), ReferenceBase::ResolveException);

    // multiple: the right-hand sibling wins once it is off its default
    Setting* sib = b->add(std::make_unique<Color>("sibling", "green"));
    Setting* m = b->add(std::make_unique<Color>("m", "x"));
    // Until sibling leaves its default, the earlier path A/color supplies black; afterwards
    // sibling's orange wins.
    m->set(ReferencePtr(std::make_shared<ReferenceMultiple>(
        QStringList{QStringLiteral("../A/color"), QStringLiteral("sibling")})));
    EXPECT_EQ(m->get(), Value("black"));
    sib->set(Value("orange"));
    EXPECT_EQ(m->get(), Value("orange"));
    // A multiple reference whose only path fails throws on read, just like a single one.
    m->set(ReferencePtr(std::make_shared<ReferenceMultiple>(QStringList{QStringLiteral("nope")})));
    EXPECT_THROW(m->get(), ReferenceBase::ResolveException);
}

TEST(Setting, ListenersFollowTheReference) {
    // C/color -> B/color -> A/color; the listener is on C
    Settings root(QStringLiteral("root"));
    Setting* a = root.add(std::make_unique<Settings>("A"))->add(std::make_unique<Color>("color", "red"));
    Setting* b = root.add(std::make_unique<Settings>("B"))->add(std::make_unique<Color>("color", "red"));
    Setting* c = root.add(std::make_unique<Settings>("C"))->add(std::make_unique<Color>("color", "red"));
    b->set(ref(QStringLiteral("../A/color")));
    c->set(ref(QStringLiteral("../B/color")));
    int calls = 0;
    // The listener sits at the start of the chain C to B to A, so it must hear changes anywhere
    // along the current chain.
    SettingConnection conn = c->setOnModified([&] { ++calls; });

    // Each step runs its action, then compares how many listener calls it caused with the expected
    // count.
    struct Step {
        const char* what;
        std::function<void()> act;
        int calls; // expected calls of the listener for this step
    };
    // Re-pointing C or turning a link into a plain value must drop the old targets; in the silent
    // and disconnected steps, the single call comes from the re-pointing.
    const Step steps[] = {
        {"end of chain changes", [&] { a->set(Value("blue")); }, 1},
        {"middle of chain changes", [&] { b->set(ref(QStringLiteral("../A/color"))); }, 1},
        {"middle becomes a value", [&] { b->set(Value("green")); }, 1},
        {"old end no longer heard", [&] { a->set(Value("black")); }, 0},
        {"middle still heard", [&] { b->set(Value("white")); }, 1},
        {"re-pointed past the middle", [&] { c->set(ref(QStringLiteral("../A/color"))); }, 1},
        {"old target no longer heard", [&] { b->set(Value("grey")); }, 0},
        {"new target heard", [&] { a->set(Value("cyan")); }, 1},
        {"own value drops the target", [&] { c->set(Value("red")); }, 1},
        {"no target left", [&] { a->set(Value("magenta")); }, 0},
        {"silent reference change", [&] { c->set(ref(QStringLiteral("../B/color"))); c->setSilent(Value("red")); }, 1},
        {"silently dropped target", [&] { b->set(Value("yellow")); }, 0},
        {"disconnected", [&] { c->set(ref(QStringLiteral("../A/color"))); conn.disconnect(); a->set(Value("red")); c->set(Value("red")); }, 1},
    };
    for (const Step& s : steps) {
        // SCOPED_TRACE names the failing step in any assertion message.
        SCOPED_TRACE(s.what);
        const int before = calls;
        s.act();
        EXPECT_EQ(calls - before, s.calls);
    }
    // nothing left anywhere once disconnected
    const int before = calls;
    // Once disconnected, setting every link, including C itself, must call nothing.
    for (Setting* s : {a, b, c})
        s->set(Value("blue"));
    EXPECT_EQ(calls, before);
}

TEST(Setting, ListenersSurviveReferenceLoopsAndDeletion) {
    Settings root(QStringLiteral("root"));
    Setting* a = root.add(std::make_unique<Color>("a", "red"));
    Setting* b = root.add(std::make_unique<Color>("b", "red"));
    // a and b reference each other; notifying a's listener must not loop around this cycle.
    a->set(ref(QStringLiteral("b")));
    b->set(ref(QStringLiteral("a")));
    int calls = 0;
    SettingConnection conn = a->setOnModified([&] { ++calls; });
    // b becoming a value ends the loop, and a still hears it because a references b.
    b->set(Value("blue")); // the loop is broken at b
    EXPECT_EQ(calls, 1);
    // a's own value drops its reference to b, so the later change to b is not heard.
    a->set(Value("green"));
    EXPECT_EQ(calls, 2);
    b->set(Value("blue")); // no longer a's target
    EXPECT_EQ(calls, 2);

    // a listener that destroys its own setting; the next one is not called
    auto owned = std::make_unique<Color>("c", "red");
    Setting* c = owned.get();
    int later = 0;
    SettingConnection first = c->setOnModified([&] { owned.reset(); });
    SettingConnection second = c->setOnModified([&] { ++later; });
    // Once the first listener destroys c, notification stops, so the second listener never runs
    // and both connections end up disconnected.
    c->set(Value("blue"));
    EXPECT_FALSE(owned);
    EXPECT_EQ(later, 0);
    EXPECT_FALSE(first.connected());
    EXPECT_FALSE(second.connected());
}

TEST(Setting, DefaultTrackingWithReferences) {
    Settings g(QStringLiteral("g"));
    Setting* s = g.add(std::make_unique<Color>("c", "red"));
    Setting* t = g.add(std::make_unique<Color>("t", "red"));
    // newDefault with a reference makes that reference the default, so the setting starts as
    // default.
    s->newDefault(ref(QStringLiteral("t")));
    EXPECT_TRUE(s->isDefault());
    // Even "red", the value t resolves to, does not count as the default.
    s->set(Value("red"));
    EXPECT_FALSE(s->isDefault()); // a value never equals a reference default
    // Setting a reference with the same path counts as default again.
    s->set(ref(QStringLiteral("t")));
    EXPECT_TRUE(s->isDefault());
    // t has the plain default red, so any reference makes it non-default.
    t->set(ref(QStringLiteral("c")));
    EXPECT_FALSE(t->isDefault()); // a reference with a plain default
}

TEST(Settings, GroupsAddListCopyAndSave) {
    Settings g(QStringLiteral("Widget_x"));
    g.add(std::make_unique<Str>("b", ""));
    // Index 0 inserts at the front, so a comes before b.
    g.add(std::make_unique<Str>("a", ""), 0);
    // Adding a second child with an existing name throws runtime_error.
    EXPECT_THROW(g.add(std::make_unique<Str>("a", "")), std::runtime_error);
    auto* line = static_cast<Line*>(g.add(std::make_unique<Line>("Line")));
    // getNames lists all children in order, getSettingNames only plain settings, and
    // getSettingsNames only groups.
    EXPECT_EQ(g.getNames(), (QStringList{"a", "b", "Line"}));
    EXPECT_EQ(g.getSettingNames(), (QStringList{"a", "b"}));
    EXPECT_EQ(g.getSettingsNames(), QStringList{"Line"});
    EXPECT_THROW(g.get(QStringLiteral("zz")), std::out_of_range);
    try {
        g.value(QStringLiteral("zz"));
    } catch (const std::out_of_range& e) {
        // The out_of_range message quotes the missing name.
        EXPECT_STREQ(e.what(), "'zz' is not a setting");
    }
    g.setValue(QStringLiteral("a"), Value("hello"));
    line->setValue(QStringLiteral("style"), Value("dashed"));
    // Group save text joins the children in order, prefixing subgroup entries with the group name,
    // and lists only changed values.
    EXPECT_EQ(g.saveText(false),
              QStringLiteral("Set('a', 'hello')\nSet('Line/style', 'dashed')\n"));

    // The copy keeps names, values and subgroup types, so the dynamic_cast to Line succeeds.
    auto c = g.copy();
    EXPECT_EQ(c->getNames(), g.getNames());
    EXPECT_EQ(c->saveText(false), g.saveText(false));
    auto* lc = dynamic_cast<Line*>(c->group(QStringLiteral("Line")));
    ASSERT_NE(lc, nullptr);
    EXPECT_EQ(lc->value(QStringLiteral("style")), Value("dashed"));
    // independent copies
    lc->setValue(QStringLiteral("style"), Value("dotted"));
    EXPECT_EQ(line->value(QStringLiteral("style")), Value("dashed"));
}

TEST(Settings, CollectionsInOrderWithBackwardCompat) {
    Settings root(QStringLiteral("root"));
    auto* xy = static_cast<XYPlotLine*>(root.add(std::make_unique<XYPlotLine>("PlotLine")));
    // XYPlotLine's own settings come before Line's, with bezierJoin last.
    EXPECT_EQ(xy->getNames(), (QStringList{"steps", "interpType", "color", "width", "style",
                                          "transparency", "hide", "bezierJoin"}));
    // bezierJoin is a backward-compatible alias: true maps to interpType loose-Bezier, reads back
    // as that, and is never saved even when forced.
    xy->setValue(QStringLiteral("bezierJoin"), Value(true));
    EXPECT_EQ(xy->value(QStringLiteral("interpType")), Value("loose-Bezier"));
    EXPECT_EQ(xy->value(QStringLiteral("bezierJoin")), Value("loose-Bezier"));
    EXPECT_EQ(xy->setting(QStringLiteral("bezierJoin"))->saveText(true, ""), QString());

    auto* ml = static_cast<MarkerLine*>(root.add(std::make_unique<MarkerLine>("MarkerLine")));
    // scaleLine sits directly before hide.
    EXPECT_EQ(ml->getNames().indexOf("scaleLine") + 1, ml->getNames().indexOf("hide"));
    auto* pf = static_cast<PointFill*>(root.add(std::make_unique<PointFill>("Fill")));
    EXPECT_EQ(pf->getNames().first(), QStringLiteral("fillto"));
    EXPECT_EQ(pf->getNames().last(), QStringLiteral("hideerror"));
    EXPECT_EQ(pf->value(QStringLiteral("color")), Value("grey"));
    EXPECT_TRUE(pf->setting(QStringLiteral("color"))->isDefault());
}

TEST(Settings, PensBrushesAndFonts) {
    Settings root(QStringLiteral("root"));
    auto* line = static_cast<Line*>(root.add(std::make_unique<Line>("Line")));
    line->setting(QStringLiteral("color"))->set(Value("#ff0000"));
    line->setting(QStringLiteral("width"))->set(Value("2pt"));
    line->setValue(QStringLiteral("style"), Value("dash1"));
    line->setValue(QStringLiteral("transparency"), Value(25));
    PaintScale sc;
    sc.pixperpt = 1.5;
    // With pixperpt 1.5, a 2pt width becomes 3.0 pixels; 25 transparency gives alpha 0.75.
    const QPen pen = line->makeQPen(sc);
    EXPECT_DOUBLE_EQ(pen.widthF(), 3.0);
    EXPECT_EQ(pen.style(), Qt::CustomDashLine);
    EXPECT_EQ(pen.color().red(), 255);
    EXPECT_NEAR(pen.color().alphaF(), 0.75, 0.01);
    EXPECT_DOUBLE_EQ(pen.miterLimit(), 4.0);
    // Transparency 100 makes makeQPenWHide return NoPen.
    line->setValue(QStringLiteral("transparency"), Value(100));
    EXPECT_EQ(line->makeQPenWHide(sc).style(), Qt::NoPen);

    auto* brush = static_cast<Brush*>(root.add(std::make_unique<Brush>("Fill")));
    brush->setValue(QStringLiteral("style"), Value("cross"));
    EXPECT_EQ(brush->makeQBrush().style(), Qt::CrossPattern);
    // The default colour, named "foreground", resolves to black here.
    EXPECT_EQ(brush->makeQBrush().color(), QColor(Qt::black)); // "foreground"
    brush->setValue(QStringLiteral("hide"), Value(true));
    // hide makes makeQBrushWHide return NoBrush.
    EXPECT_EQ(brush->makeQBrushWHide().style(), Qt::NoBrush);

    // an extended brush fills a small image with its hatch and background
    auto* ext = static_cast<BrushExtended*>(root.add(std::make_unique<BrushExtended>("Ext")));
    ext->setValue("style", Value("horizontal"));
    ext->setValue("patternspacing", Value("4pt"));
    ext->setValue("linewidth", Value("1pt"));
    ext->setValue("backhide", Value(false));
    ext->setting("backcolor")->set(Value("#00ff00"));
    PaintScale one;
    // With a default PaintScale, 4pt comes out as 4.0.
    const ExtendedBrush eb = ext->makeExtendedBrush(one);
    EXPECT_DOUBLE_EQ(eb.patternspacing, 4.0);
    EXPECT_EQ(eb.backcolor, QColor(0, 255, 0));
    QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QPainterPath path;
        path.addRect(0, 0, 20, 20);
        brushExtFillPath(p, eb, path);
    }
    int black = 0, green = 0;
    // The vertical scan down column 10 crosses the horizontal hatch, so it must meet both black
    // line pixels and green background.
    for (int y = 0; y < 20; ++y) {
        const QColor c = img.pixelColor(10, y);
        black += c == QColor(Qt::black);
        green += c == QColor(0, 255, 0);
    }
    EXPECT_GT(black, 0);
    EXPECT_GT(green, 0);
}

// A widget type of the test's own, to check linking and levels.
const WidgetType& probeType() {
    // The type is built once on first call and reused, so every registration and widget share the
    // same object.
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("probe");
        w.base = &Widget::baseType();
        w.allowusercreation = true;
        w.allowedParents = QStringList{QStringLiteral("page")};
        w.addSettings = [](Settings& s) {
            // The base widget settings go first, then the probe's own.
            Widget::baseType().addSettings(s);
            s.add(std::make_unique<Color>("color", "red"));
            s.add(std::make_unique<XYPlotLine>("PlotLine"));
            s.add(std::make_unique<Line>("FillBelow"));
            // hiddenone is the setting the stylesheet test expects never to be turned into a
            // reference.
            s.add(std::make_unique<Str>("hiddenone", "h", "", "", false, true));
        };
        w.addSettingsCompatLevel = [](Settings& s, int level) {
            // From level 1, FillBelow/color defaults to the widget's own color instead of the
            // stylesheet's.
            if (level >= 1)
                s.group(QStringLiteral("FillBelow"))
                    ->setting(QStringLiteral("color"))
                    ->newDefault(ReferencePtr(std::make_shared<Reference>(QStringLiteral("../color"))));
        };
        w.create = [](Widget* p, const QString& n) {
            // Creation goes back through probeType(), so each widget records this same type.
            return std::make_unique<Widget>(probeType(), p, n);
        };
        return w;
    }();
    return t;
}

class StylesheetTest : public ::testing::Test {
protected:
    // probe is registered with the factory before each test makes widgets of that type.
    void SetUp() override { WidgetFactory::instance().registerType(&probeType()); }
};

TEST_F(StylesheetTest, WidgetsFollowTheStylesheet) {
    Document doc;
    // Level -1 is below 1, so the FillBelow colour override in addSettingsCompatLevel is not
    // applied.
    doc.setCompatLevel(-1);
    auto& f = WidgetFactory::instance();
    Widget* page = f.makeWidget("page", doc.basewidget(), &doc);
    Widget* p1 = f.makeWidget("probe", page, &doc);
    Widget* p2 = f.makeWidget("probe", page, &doc);
    // The second widget of a type receives a numbered name.
    EXPECT_EQ(p2->name, QStringLiteral("probe2"));
    Setting* width = doc.resolveSettingPath(p1, "PlotLine/width");
    // An untouched setting is both default and a default link to the stylesheet, takes its 0.5pt
    // from there, and adds no save text.
    EXPECT_TRUE(width->isDefault());
    EXPECT_TRUE(width->isDefaultLink());
    EXPECT_EQ(width->get(), Value("0.5pt"));
    EXPECT_EQ(p1->getSaveText(), QString());

    doc.resolveSettingPath(nullptr, "/StyleSheet/probe/PlotLine/width")->set(Value("2pt"));
    EXPECT_EQ(width->get(), Value("2pt"));
    // The type-specific stylesheet value outranks the global Line one; FillBelow, with no
    // type-specific value, takes 3pt.
    doc.resolveSettingPath(nullptr, "/StyleSheet/Line/width")->set(Value("3pt"));
    EXPECT_EQ(width->get(), Value("2pt"));
    EXPECT_EQ(doc.resolveSettingPath(p1, "FillBelow/width")->get(), Value("3pt"));

    // the plot line colour follows the widget's own colour once changed
    Setting* plc = doc.resolveSettingPath(p1, "PlotLine/color");
    // The default is a multiple reference: the stylesheet entry first, then ../color, which wins
    // once the widget's colour leaves its default.
    EXPECT_EQ(plc->getReference()->value(),
              Value::strings({"/StyleSheet/probe/PlotLine/color", "../color"}));
    EXPECT_EQ(plc->get(), Value("red"));
    doc.resolveSettingPath(nullptr, "/StyleSheet/probe/color")->set(Value("green"));
    EXPECT_EQ(plc->get(), Value("green"));
    doc.resolveSettingPath(p1, "color")->set(Value("blue"));
    EXPECT_EQ(plc->get(), Value("blue"));
    // p2's colour is still default, so its plot line follows the stylesheet's green.
    EXPECT_EQ(doc.resolveSettingPath(p2, "PlotLine/color")->get(), Value("green"));

    // hidden settings are never linked; set values survive, save text shows them
    EXPECT_FALSE(doc.resolveSettingPath(p1, "hiddenone")->isReference());
    width->set(Value("7pt"));
    // Widget save text lists only changed settings; the root's lists changed stylesheet values
    // under the StyleSheet prefix.
    EXPECT_EQ(p1->getSaveText(), QStringLiteral("Set('color', 'blue')\nSet('PlotLine/width', '7pt')\n"));
    EXPECT_EQ(doc.basewidget()->settings->saveText(false),
              QStringLiteral("Set('StyleSheet/Line/width', '3pt')\n"
                             "Set('StyleSheet/probe/color', 'green')\n"
                             "Set('StyleSheet/probe/PlotLine/width', '2pt')\n"));
}

TEST_F(StylesheetTest, ListenersGoAwayWithTheirWidget) {
    Document doc;
    doc.setCompatLevel(-1);
    auto& f = WidgetFactory::instance();
    Widget* page = f.makeWidget("page", doc.basewidget(), &doc);
    Widget* probe = f.makeWidget("probe", page, &doc);
    Setting* sheet = doc.resolveSettingPath(nullptr, "/StyleSheet/probe/PlotLine/width");
    Setting* width = doc.resolveSettingPath(probe, "PlotLine/width");
    ASSERT_TRUE(width->isDefaultLink());
    int calls = 0;
    // reads through the widget's setting, as a widget's own listener would
    SettingConnection conn = width->setOnModified([&calls, width] {
        ++calls;
        (void)width->get();
    });
    sheet->set(Value("2pt"));
    EXPECT_EQ(calls, 1);

    // Removing the widget destroys its settings, which disconnects the listener.
    page->removeChild(probe->name); // the widget and its settings are gone
    EXPECT_FALSE(conn.connected());
    sheet->set(Value("3pt"));
    EXPECT_EQ(calls, 1);

    // a stylesheet rebuilt under a listening widget: nothing dangles when
    // the listener later leaves its old target
    Widget* other = f.makeWidget("probe", page, &doc);
    Setting* owidth = doc.resolveSettingPath(other, "PlotLine/width");
    SettingConnection oconn = owidth->setOnModified([&calls] { ++calls; });
    // Setting the level again rebuilds the stylesheet under a widget that is listening to it.
    doc.setCompatLevel(-1);
    // Setting its own value makes the setting leave its stylesheet target, and that step must not
    // touch anything from the rebuilt stylesheet; the set counts one call.
    owidth->set(Value("4pt"));
    EXPECT_EQ(calls, 2);
    oconn.disconnect();
}

TEST_F(StylesheetTest, CompatibilityLevelChangesDefaults) {
    Document doc;
    doc.setCompatLevel(0);
    auto& f = WidgetFactory::instance();
    Widget* page = f.makeWidget("page", doc.basewidget(), &doc);
    Widget* old = f.makeWidget("probe", page, &doc);
    Setting* sheetcolor = doc.resolveSettingPath(nullptr, "/StyleSheet/probe/FillBelow/color");
    // At level 0, the stylesheet's FillBelow colour references the global Line colour.
    EXPECT_EQ(sheetcolor->getReference()->value(), Value("/StyleSheet/Line/color"));

    doc.setCompatLevel(1);
    // The setting is looked up again because the level change rebuilt the stylesheet.
    sheetcolor = doc.resolveSettingPath(nullptr, "/StyleSheet/probe/FillBelow/color");
    EXPECT_EQ(sheetcolor->getReference()->value(), Value("../color"));
    Widget* neu = f.makeWidget("probe", page, &doc);
    doc.resolveSettingPath(neu, "color")->set(Value("purple"));
    EXPECT_EQ(doc.resolveSettingPath(neu, "FillBelow/color")->get(), Value("purple"));
    // the old widget still reads the stylesheet after it was rebuilt
    EXPECT_EQ(doc.resolveSettingPath(old, "FillBelow/width")->get(), Value("0.5pt"));
}

TEST(Settings, StylesheetHasGlobalGroupsFirst) {
    Document doc;
    auto* sheet = static_cast<Root*>(doc.basewidget())->stylesheet();
    ASSERT_NE(sheet, nullptr);
    // The global Line and Font groups come first, followed by per-type groups such as page.
    EXPECT_EQ(sheet->getNames().mid(0, 2), (QStringList{"Line", "Font"}));
    EXPECT_TRUE(sheet->getNames().contains(QStringLiteral("page")));
    EXPECT_EQ(sheet->group("Font")->value("size"), Value("14pt"));
    // The font default is Text::defaultFamily, which must not be empty.
    EXPECT_EQ(sheet->group("Font")->value("font"), Value(Text::defaultFamily()));
    EXPECT_FALSE(Text::defaultFamily().isEmpty());
    EXPECT_EQ(sheet->group("Line")->value("width"), Value("0.5pt"));
}

} // namespace
