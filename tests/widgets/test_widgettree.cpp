// The widget tree: names, paths, moves, default children and save text.
#include "utils/colors.h"
#include "document/document.h"
#include "setting/settingtypes.h"
#include "testsupport.h"
#include "widgets/axis.h"
#include "widgets/graph.h"
#include "document/root.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a new fixture from gtest, so every test starts from its own empty Document;
// make() forwards to the factory singleton with &doc, so every widget made here is created for
// that document.
class WidgetTree : public ::testing::Test {
protected:
    // An empty name lets the factory pick one; autoadd true lets a graph get its default x and y
    // axes; index 0 puts the new widget first among its siblings, as FactoryChecksAndDefaults
    // shows.
    Widget* make(const char* type, Widget* parent, const QString& name = QString(),
                 bool autoadd = true, int index = -1,
                 const WidgetFactory::SettingValues& values = {}) {
        return WidgetFactory::instance().makeWidget(QLatin1String(type), parent, &doc, name,
                                                    autoadd, index, values);
    }
    // The document's base widget, whose path is "/" and whose children are the pages.
    Widget* root() { return doc.basewidget(); }
    Document doc;
};

TEST_F(WidgetTree, AutomaticNamesFillGaps) {
    Widget* page = make("page", root());
    make("graph", page, "graph1");
    make("graph", page, "graph3");
    // graph1 and graph3 exist, so the lowest free number, 2, is chosen; the next call finds 1 to 3
    // taken and gives graph4.
    EXPECT_EQ(make("graph", page)->name, QStringLiteral("graph2"));
    EXPECT_EQ(make("graph", page)->name, QStringLiteral("graph4"));
    // Removing graph2 by name frees its number, so the next automatic name takes it again before
    // graph5.
    page->removeChild("graph2");
    EXPECT_EQ(make("graph", page)->name, QStringLiteral("graph2"));
    EXPECT_EQ(make("graph", page)->name, QStringLiteral("graph5"));
    // a later-added explicit name is skipped
    make("graph", page, "graph6");
    EXPECT_EQ(make("graph", page)->name, QStringLiteral("graph7"));
}

TEST_F(WidgetTree, RenameRules) {
    Widget* page = make("page", root());
    Widget* g1 = make("graph", page);
    make("graph", page);
    // Renaming to its own current name succeeds: only other siblings' names count as a clash.
    g1->rename("graph1");
    EXPECT_EQ(g1->name, QStringLiteral("graph1"));
    // graph2 is the sibling made just above, so this clashes; a '/' is refused because it
    // separates path parts; the root cannot be renamed at all.
    EXPECT_THROW(g1->rename("graph2"), std::invalid_argument);
    EXPECT_THROW(g1->rename("a/b"), std::invalid_argument);
    EXPECT_THROW(root()->rename("x"), std::invalid_argument);
    g1->rename("main");
    EXPECT_EQ(g1->path(), QStringLiteral("/page1/main"));
    // The rename to "main" freed graph1, so automatic naming fills that gap first.
    EXPECT_EQ(make("graph", page)->name, QStringLiteral("graph1"));
}

TEST_F(WidgetTree, FactoryChecksAndDefaults) {
    Widget* page = make("page", root());
    // An unknown type throws out_of_range, while a bad name or a parent that cannot hold the type
    // throws invalid_argument.
    EXPECT_THROW(make("nosuchtype", page), std::out_of_range);
    EXPECT_THROW(make("graph", page, "a/b"), std::invalid_argument);
    EXPECT_THROW(make("axis", page), std::invalid_argument); // an axis needs a graph or grid
    // None of the three failed calls leaves a child behind on the page.
    EXPECT_EQ(page->childCount(), 0);

    Widget* graph = make("graph", page);
    // With autoadd a graph gets two axes, x then y, and each one's direction follows its name.
    EXPECT_EQ(graph->childnames(), (QStringList{"x", "y"}));
    EXPECT_EQ(graph->getChild("y")->settings->value("direction"), Value("vertical"));
    EXPECT_EQ(graph->getChild("x")->settings->value("direction"), Value("horizontal"));

    // a graph inside a grid that has an x axis gets only y
    Widget* grid = make("grid", page);
    make("axis", grid, "x");
    Widget* ingrid = make("graph", grid);
    // The grid's own x axis stands in for the graph's x, so only y is added.
    EXPECT_EQ(ingrid->childnames(), QStringList{"y"});
    // Each name is looked up among the graph's own axes and then in the enclosing grid; a name
    // found nowhere maps to null, or with the second argument true is left out of the result.
    auto axes = static_cast<Graph*>(ingrid)->getAxesDict({"x", "y", "z"});
    EXPECT_EQ(axes["x"], grid->getChild("x"));
    EXPECT_EQ(axes["y"], ingrid->getChild("y"));
    EXPECT_EQ(axes["z"], nullptr);
    EXPECT_EQ(static_cast<Graph*>(ingrid)->getAxesDict({"z"}, true).count("z"), 0u);

    // axis names: x, y, then axis1
    Widget* g2 = make("graph", page, QString(), false);
    // g2 was made without autoadd, so it has no axes and naming starts at x.
    EXPECT_EQ(make("axis", g2)->name, QStringLiteral("x"));
    EXPECT_EQ(make("axis", g2)->name, QStringLiteral("y"));
    // Once x and y are taken, axes get numbered names.
    EXPECT_EQ(make("axis", g2)->name, QStringLiteral("axis1"));

    // setting values with "__" standing for "/"; index puts the widget in place
    Widget* g3 = make("graph", page, "g3", false, 0,
                      {{"leftMargin", Value("1cm")}, {"Border__width", Value("2pt")}});
    EXPECT_EQ(page->child(0), g3);
    EXPECT_EQ(doc.resolveSettingPath(g3, "Border/width")->get(), Value("2pt"));
    // An unknown setting key makes creation fail, and the half-made widget is not left in the
    // page.
    EXPECT_THROW(make("graph", page, "bad", false, -1, {{"nosuch", Value(1)}}), std::invalid_argument);
    EXPECT_FALSE(page->hasChild("bad"));
}

TEST_F(WidgetTree, SaveTextOfSmallTree) {
    Widget* page = make("page", root());
    Widget* graph = make("graph", page);
    // Only this changed label gives a Set line; every other setting of the tree is at its default.
    graph->getChild("x")->settings->setValue("label", Value("Time"));
    // Each Add carries autoadd=False and every default axis is written as its own Add, followed by
    // To into it, its Set lines and To('..') back out.
    const QString expect = QStringLiteral(
        "Add('page', name='page1', autoadd=False)\n"
        "To('page1')\n"
        "Add('graph', name='graph1', autoadd=False)\n"
        "To('graph1')\n"
        "Add('axis', name='x', autoadd=False)\n"
        "To('x')\n"
        "Set('label', 'Time')\n"
        "To('..')\n"
        "Add('axis', name='y', autoadd=False)\n"
        // an axis named y is made vertical as a value, so it is written
        "To('y')\n"
        "Set('direction', 'vertical')\n"
        "To('..')\n"
        "To('..')\n"
        "To('..')\n");
    // the root's own settings (none changed) come first, then its pages
    EXPECT_EQ(root()->getSaveText().toStdString(), expect.toStdString());
    // a child with nothing changed writes only its Add line
    Widget* page2 = make("page", root());
    // The Add line for page2 belongs to its parent's text, so a widget's own text holds only its
    // contents, which are empty here.
    EXPECT_EQ(page2->getSaveText(), QString());
}

TEST_F(WidgetTree, MovesWalkThroughEverySlot) {
    Widget* page = make("page", root());
    Widget* g1 = make("graph", page);
    Widget* g2 = make("graph", page);
    // the first child of the first graph cannot move up: no earlier slot takes an axis
    Widget* x1 = g1->getChild("x");
    // moveChild returns false and leaves the order as it was when the move finds no slot.
    EXPECT_FALSE(g1->moveChild(x1, -1));
    EXPECT_EQ(g1->childnames(), (QStringList{"x", "y"}));

    // moving the last axis of g1 down enters g2 and is renamed on a clash
    Widget* y1 = g1->getChild("y");
    // y1 was last in g1, so moving down puts it first in g2; g2 already has a y, so it is renamed
    // to the first numbered name, axis1.
    EXPECT_TRUE(g1->moveChild(y1, +1));
    EXPECT_EQ(g1->childnames(), QStringList{"x"});
    EXPECT_EQ(g2->childnames(), (QStringList{"axis1", "x", "y"}));
    EXPECT_EQ(y1->parent, g2);
    // and on down through g2
    EXPECT_TRUE(g2->moveChild(y1, +1));
    EXPECT_EQ(g2->childnames(), (QStringList{"x", "axis1", "y"}));
    EXPECT_TRUE(g2->moveChild(y1, +1));
    EXPECT_EQ(g2->childnames(), (QStringList{"x", "y", "axis1"}));
    // g2 is the last graph on the page, so there is nowhere further for an axis to go.
    EXPECT_FALSE(g2->moveChild(y1, +1)); // no later slot takes an axis
    EXPECT_EQ(g2->childnames(), (QStringList{"x", "y", "axis1"}));

    // pages move among the root's children
    Widget* p2 = make("page", root());
    // Pages sit directly under the root, so the move is a plain swap in the root's list.
    EXPECT_TRUE(root()->moveChild(p2, -1));
    EXPECT_EQ(root()->childnames(), (QStringList{"page2", "page1"}));
}

TEST_F(WidgetTree, FlatListAndSummaries) {
    Widget* page = make("page", root());
    Widget* grid = make("grid", page);
    make("graph", grid);
    std::vector<Widget*> flat;
    // The list comes out depth first, each parent before its children, starting with the root
    // itself.
    root()->buildFlatWidgetList(flat);
    QStringList paths;
    for (Widget* w : flat)
        paths << w->path();
    EXPECT_EQ(paths, (QStringList{"/", "/page1", "/page1/grid1", "/page1/grid1/graph1",
                                  "/page1/grid1/graph1/x", "/page1/grid1/graph1/y"}));
    EXPECT_EQ(grid->userdescription(), QStringLiteral("2 rows, 2 columns"));
    // flat[4] is the x axis of graph1, whose min and max are still Auto.
    EXPECT_EQ(flat[4]->userdescription(), QStringLiteral("range Auto to Auto"));
    // The note holds 72 characters, 70 a's, a space and a b, and the description breaks the line
    // at that space.
    page->settings->setValue("notes", Value(QString(70, QLatin1Char('a')) + " b"));
    EXPECT_EQ(page->userdescription(), QString(70, QLatin1Char('a')) + "\nb");
}

TEST_F(WidgetTree, PagesFollowRootSizeAndLocale) {
    Widget* page = make("page", root());
    Setting* pw = doc.resolveSettingPath(page, "width");
    // A page's width follows the root's width while it is unset, then keeps its own value once
    // set.
    EXPECT_EQ(pw->get(), Value("15cm"));
    root()->settings->setValue("width", Value("10cm"));
    EXPECT_EQ(pw->get(), Value("10cm"));
    // Following the root's value still counts as default for the page's setting.
    EXPECT_TRUE(pw->isDefault());
    pw->set(Value("5cm"));
    root()->settings->setValue("width", Value("12cm"));
    EXPECT_EQ(pw->get(), Value("5cm"));

    root()->settings->setValue("englishlocale", Value(true));
    // The root's englishlocale setting is applied to doc.locale, whose decimal point is then '.'.
    EXPECT_EQ(doc.locale.decimalPoint(), QLatin1Char('.'));
    root()->settings->setValue("colorTheme", Value("default1"));
    // The colorTheme setting of the root is passed on to the document's colour object.
    EXPECT_EQ(doc.colors()->colortheme(), QStringLiteral("default1"));
}

TEST_F(WidgetTree, AxisSettingsAndCompat) {
    Widget* graph = make("graph", make("page", root()));
    Widget* x = graph->getChild("x");
    Settings& s = *x->settings;
    EXPECT_EQ(s.getNames().mid(0, 4), (QStringList{"hide", "label", "min", "max"}));
    EXPECT_EQ(s.group("GridLines")->value("style"), Value("dotted"));
    EXPECT_EQ(s.group("GridLines")->value("hide"), Value(true));
    EXPECT_EQ(s.group("MajorTicks")->value("number"), Value(6));
    EXPECT_EQ(s.group("TickLabels")->value("format"), Value("Auto"));
    // Setting autoExtend false is turned into autoRange "exact".
    s.setValue("autoExtend", Value(false));
    EXPECT_EQ(s.value("autoRange"), Value("exact"));
    // With min and max still Auto the axis still uses an automatic range.
    EXPECT_FALSE(static_cast<Axis*>(x)->usesAutoRange() == false);
    s.setValue("min", Value(0));
    s.setValue("max", Value(10));
    // Both bounds are numbers now, so the range is no longer automatic and the description prints
    // them with one decimal.
    EXPECT_FALSE(static_cast<Axis*>(x)->usesAutoRange());
    EXPECT_EQ(x->userdescription(), QStringLiteral("range 0.0 to 10.0"));

    // bounds read and show dates on a date-time axis
    auto* mn = s.setting("min");
    EXPECT_EQ(mn->toUIText(), QStringLiteral("0"));
    s.setValue("mode", Value("datetime"));
    // In datetime mode a bound of 0 reads as 2009-01-01T00:00:00, and the next day parses as 86400
    // seconds.
    EXPECT_EQ(mn->toUIText(), QStringLiteral("2009-01-01T00:00:00"));
    EXPECT_EQ(mn->fromUIText("2009-01-02"), Value(86400.0));
    // Any case of "auto" is read back as the value "Auto".
    EXPECT_EQ(mn->fromUIText("auto"), Value("Auto"));
}

} // namespace
