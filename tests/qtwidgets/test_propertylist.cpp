// Settings proxies and the property list: what they list for one widget and
// for several, edits of several widgets as one undo step, and the menu of a
// setting's label.
#include "testsupport.h"

#include "document/document.h"
#include "document/operations.h"
#include "document/widget.h"
#include "qtwidgets/controls.h"
#include "qtwidgets/propertylist.h"
#include "qtwidgets/settingsproxy.h"
#include "setting/settings.h"

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qtwidgets;

namespace {

// Fixture shared by the tests. It holds a default document with graph1 on page1 and graph2 on the
// same page. Plotters a and b sit in graph1, and c sits in graph2 under the same name "a", so menu
// actions that pick targets by sibling or by name give different results for b and c.
struct Plot {
    Document doc;
    Widget* graph;
    Widget* graph2;
    Widget* a;
    Widget* b;
    Widget* c; // in the second graph, named as a
    Plot() {
        doc.makeDefaultDoc(QStringLiteral("graph"));
        auto& f = WidgetFactory::instance();
        graph = doc.resolveWidgetPath(nullptr, QStringLiteral("/page1/graph1"));
        // Made under graph's parent so it becomes /page1/graph2, the path the label menu later
        // offers as a copy target.
        graph2 = f.makeWidget(QStringLiteral("graph"), graph->parent, &doc, QStringLiteral("graph2"));
        a = f.makeWidget(QStringLiteral("xy"), graph, &doc, QStringLiteral("a"));
        b = f.makeWidget(QStringLiteral("xy"), graph, &doc, QStringLiteral("b"));
        c = f.makeWidget(QStringLiteral("xy"), graph2, &doc, QStringLiteral("a"));
        // Building the widgets leaves undo steps; clearing them lets the tests read
        // undoHistory().size() as the number of operations their own edits made.
        doc.clearHistory();
    }
    // Joins the widget's absolute path and a relative setting path, e.g. s(a, "PlotLine/width")
    // resolves "/page1/graph1/a/PlotLine/width". Callers use the result without a null check, so
    // the path must exist.
    Setting* s(Widget* w, const QString& path) {
        return doc.resolveSettingPath(nullptr, w->path() + QLatin1Char('/') + path);
    }
    // Reads what get() returns, so the tests compare the value a setting shows, whether it is the
    // setting's own value or one taken through a link.
    Value v(Widget* w, const QString& path) { return s(w, path)->get(); }
};

// Keeps list order, so comparing against getSettingNames() checks order as well as membership.
QStringList names(const std::vector<Setting*>& l) {
    QStringList out;
    for (Setting* s : l)
        out << s->name;
    return out;
}

// The proxy counterpart of the helper above, using each proxy's name().
QStringList names(const std::vector<SettingsProxy*>& l) {
    QStringList out;
    for (SettingsProxy* p : l)
        out << p->name();
    return out;
}

// Depth-first over the menu and its submenus, returning the first action whose text matches
// exactly, or null. Because the match is on raw text(), names that hold '&' must be given in their
// escaped form.
QAction* findAction(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu())
            if (QAction* inner = findAction(a->menu(), text))
                return inner;
    }
    return nullptr;
}

// Chooses an entry the way a user would. QComboBox emits activated only on user interaction, not
// on setCurrentIndex or setEditText, so the helper emits it itself to reach the control's handler.
void pick(SettingControl* control, const QString& text) {
    auto* combo = qobject_cast<QComboBox*>(control->editor());
    // ASSERT inside a void helper returns from the helper only; the calling test goes on and fails
    // on its later checks.
    ASSERT_NE(combo, nullptr);
    if (combo->isEditable()) {
        combo->setEditText(text);
        Q_EMIT combo->activated(combo->currentIndex());
    } else {
        const int i = combo->findText(text);
        // Streams the wanted text so a missing entry is named in the failure message.
        ASSERT_GE(i, 0) << text.toStdString();
        combo->setCurrentIndex(i);
        Q_EMIT combo->activated(i);
    }
}

} // namespace

TEST(SettingsProxy, OneWidgetListsItsSettingsGroupsAndActions) {
    Plot p;
    SettingsProxySingle proxy(&p.doc, p.a->settings.get(), p.a);
    const Settings& g = *p.a->settings;
    EXPECT_EQ(names(proxy.settingList()), g.getSettingNames());
    EXPECT_EQ(names(proxy.settingsProxyList()), g.getSettingsNames());
    // entries keep the group's order, settings and groups interleaved
    QStringList order;
    // Each ProxyEntry carries either a setting or a group, so reading whichever is set rebuilds
    // one interleaved name list to compare with getNames().
    for (const ProxyEntry& e : proxy.childProxyList())
        order << (e.setting ? e.setting->name : e.group->name());
    EXPECT_EQ(order, g.getNames());

    SettingsProxy* line = proxy.settingsProxyList().at(
        std::size_t(g.getSettingsNames().indexOf(QStringLiteral("PlotLine"))));
    EXPECT_EQ(names(line->settingList()), g.group(QStringLiteral("PlotLine"))->getSettingNames());
    // The group's setnsmode is passed through the proxy unchanged.
    EXPECT_EQ(line->setnsmode(), QStringLiteral("formatting"));
    EXPECT_EQ(line->widgets(), std::vector<Widget*>{p.a});
    EXPECT_TRUE(line->actionsList().empty());

    // a grid has an action; its proxy offers it and runs it through the runner
    Widget* grid =
        WidgetFactory::instance().makeWidget(QStringLiteral("grid"), p.graph->parent, &p.doc);
    // A grid widget has actions, unlike the plotter, so its proxy is used to check how actions are
    // offered and run.
    SettingsProxySingle gp(&p.doc, grid->settings.get(), grid);
    ASSERT_EQ(gp.actionsList().size(), grid->actions.size());
    ASSERT_FALSE(grid->actions.empty());
    int ran = 0;
    // onAction gives its work to the runner instead of running it directly. This runner counts
    // each call and then runs the work, so ran shows how many times the work was handed over.
    gp.onAction(gp.actionsList().front(), [&](const std::function<void()>& fn) {
        ++ran;
        fn();
    });
    EXPECT_EQ(ran, 1);
    // over several grids the action runs for each; a plotter has none to share
    Widget* grid2 =
        WidgetFactory::instance().makeWidget(QStringLiteral("grid"), p.graph->parent, &p.doc);
    // With two grids, ran goes from 1 to 3, so the runner was called once per grid.
    SettingsProxyMulti grids(&p.doc, {grid, grid2});
    ASSERT_EQ(grids.actionsList().size(), grid->actions.size());
    grids.onAction(grids.actionsList().front(), [&](const std::function<void()>& fn) {
        ++ran;
        fn();
    });
    EXPECT_EQ(ran, 3);
    // Only actions that every selected widget has are listed; a grid and a plotter share none.
    EXPECT_TRUE(SettingsProxyMulti(&p.doc, {grid, p.a}).actionsList().empty());

    // a change applies one operation, an unchanged value none
    Setting* marker = proxy.setting(QStringLiteral("marker"));
    const std::size_t before = p.doc.undoHistory().size();
    proxy.onSettingChanged(nullptr, marker, marker->get());
    EXPECT_EQ(p.doc.undoHistory().size(), before);
    proxy.onSettingChanged(nullptr, marker, Value("square"));
    EXPECT_EQ(p.doc.undoHistory().size(), before + 1);
    EXPECT_EQ(p.v(p.a, "marker"), Value("square"));
}

TEST(SettingsProxy, SeveralWidgetsShareTheEntriesTheyHaveInCommon) {
    Plot p;
    Widget* fn = WidgetFactory::instance().makeWidget(QStringLiteral("function"), p.graph, &p.doc);
    SettingsProxyMulti mixed(&p.doc, {p.a, fn});
    const QStringList common = names(mixed.settingList());
    // in the first widget's order, only names both have
    QStringList expected;
    // Builds the expected list by walking a's setting names in order and keeping those that fn has
    // as a setting too. A name that fn holds as a group is therefore excluded.
    for (const QString& n : p.a->settings->getSettingNames())
        if (fn->settings->find(n) && fn->settings->find(n)->issetting())
            expected << n;
    EXPECT_EQ(common, expected);
    // xData belongs to the xy plotter only, while hide is common to both types.
    EXPECT_FALSE(common.contains(QStringLiteral("xData")));
    EXPECT_TRUE(common.contains(QStringLiteral("hide")));
    // groups become proxies at the extended path
    for (SettingsProxy* g : mixed.settingsProxyList()) {
        // Each group of a multi proxy is itself a multi proxy; at the top level its path is just
        // the group name, and every group exists in both widgets.
        auto* m = dynamic_cast<SettingsProxyMulti*>(g);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->path(), g->name());
        EXPECT_TRUE(fn->settings->find(g->name()));
    }

    // an edit of two plotters is one undo step on both
    SettingsProxyMulti both(&p.doc, {p.a, p.b});
    SettingsProxy* line = nullptr;
    // Scans all groups for PlotLine; with duplicate names the last match would win.
    for (SettingsProxy* g : both.settingsProxyList())
        if (g->name() == QLatin1String("PlotLine"))
            line = g;
    ASSERT_NE(line, nullptr);
    Setting* width = line->setting(QStringLiteral("width"));
    ASSERT_NE(width, nullptr);
    const Value olda = p.v(p.a, "PlotLine/width");
    // A single change through the group proxy writes every selected widget, as one "change
    // settings" step. The history was cleared by Plot, so a size of 1 means exactly one step.
    line->onSettingChanged(nullptr, width, Value("3pt"));
    EXPECT_EQ(p.v(p.a, "PlotLine/width"), Value("3pt"));
    EXPECT_EQ(p.v(p.b, "PlotLine/width"), Value("3pt"));
    ASSERT_EQ(p.doc.undoHistory().size(), 1u);
    EXPECT_EQ(p.doc.undoHistory().back()->descr(), QStringLiteral("change settings"));
    p.doc.undoOperation();
    EXPECT_EQ(p.v(p.a, "PlotLine/width"), olda);
    EXPECT_EQ(p.v(p.b, "PlotLine/width"), olda);
    // the undone settings follow the stylesheet again, as before
    EXPECT_TRUE(p.s(p.a, "PlotLine/width")->isDefault());

    // multivalued follows the values; reset puts each back in one step
    EXPECT_FALSE(both.multivalued(QStringLiteral("marker")));
    // Only b changes, so the two values differ and marker reports multivalued.
    p.doc.applyOperation(std::make_unique<OperationSettingSet>(p.s(p.b, "marker"), Value("square")));
    EXPECT_TRUE(both.multivalued(QStringLiteral("marker")));
    // Resets the marker of each widget as one "reset to default" step; undoing it returns b's own
    // square.
    both.resetToDefault(QStringLiteral("marker"));
    EXPECT_FALSE(both.multivalued(QStringLiteral("marker")));
    EXPECT_TRUE(p.s(p.b, "marker")->isDefault());
    EXPECT_EQ(p.doc.undoHistory().back()->descr(), QStringLiteral("reset to default"));
    p.doc.undoOperation();
    EXPECT_EQ(p.v(p.b, "marker"), Value("square"));
}

TEST(PropertyList, RowsFollowTheKindOfListAndSwitches) {
    Plot p;
    auto proxy = makeSelectionProxy(&p.doc, {p.a});
    PropertyList props(&p.doc);
    props.updateProperties(std::shared_ptr<SettingsProxy>(std::move(proxy)));
    // non-formatting settings only; "marker" is formatting, "xData" not
    EXPECT_NE(props.label(QStringLiteral("xData")), nullptr);
    EXPECT_EQ(props.label(QStringLiteral("marker")), nullptr);
    EXPECT_EQ(props.tabs(), nullptr);
    // the dataset colour group is a grouped row, closed until its button is pressed
    QPushButton* plus = props.groupButton(QStringLiteral("Color"));
    ASSERT_NE(plus, nullptr);
    // Rows inside a group are addressed as "Group/setting".
    ASSERT_NE(props.label(QStringLiteral("Color/points")), nullptr);
    QWidget* inner = props.control(QStringLiteral("Color/min"));
    ASSERT_NE(inner, nullptr);
    // QWidget::isVisible is true only when the widget and all its ancestors are shown, so the list
    // must be shown before visibility is checked.
    props.show();
    EXPECT_FALSE(inner->isVisible());
    // Pressing the button opens the group, shows its rows and turns the button text to "-".
    plus->click();
    EXPECT_EQ(plus->text(), QStringLiteral("-"));
    EXPECT_TRUE(inner->isVisible());

    // the formatting list of the same widget has tabs; "Main" holds the
    // widget's own formatting settings
    PropertyList fmt(&p.doc, true);
    fmt.updateProperties(makeSelectionProxy(&p.doc, {p.a}));
    ASSERT_NE(fmt.tabs(), nullptr);
    PropertyList* main = fmt.tabs()->tabList(0);
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main->label(QStringLiteral("marker")), nullptr);
    EXPECT_EQ(main->label(QStringLiteral("xData")), nullptr);
    EXPECT_EQ(fmt.tabs()->tabToolTip(0), QStringLiteral("Main formatting"));
    // one more tab per formatting group
    int groups = 0;
    for (Settings* g : p.a->settings->getSettingsList())
        groups += g->setnsmode == QLatin1String("formatting") ? 1 : 0;
    EXPECT_EQ(fmt.tabs()->count(), 1 + groups);

    // a switch shows and hides its sibling rows
    Widget* box = WidgetFactory::instance().makeWidget(QStringLiteral("boxplot"), p.graph, &p.doc);
    PropertyList boxprops(&p.doc);
    boxprops.updateProperties(makeSelectionProxy(&p.doc, {box}));
    boxprops.show();
    EXPECT_TRUE(boxprops.rowShown(QStringLiteral("whiskermode")));
    EXPECT_FALSE(boxprops.rowShown(QStringLiteral("mean")));
    auto* check = qobject_cast<QCheckBox*>(boxprops.control(QStringLiteral("calculate"))->editor());
    ASSERT_NE(check, nullptr);
    // The click writes false to the setting through an operation, and the switch then swaps which
    // rows are shown.
    check->click();
    EXPECT_EQ(p.v(box, "calculate"), Value(false));
    EXPECT_FALSE(boxprops.rowShown(QStringLiteral("whiskermode")));
    EXPECT_TRUE(boxprops.rowShown(QStringLiteral("mean")));
    // The switch hides the row's label as well as its control.
    EXPECT_FALSE(boxprops.label(QStringLiteral("whiskermode"))->isVisible());
}

TEST(PropertyList, TwoPlottersEditedThroughOneControl) {
    Plot p;
    PropertyList list(&p.doc, false, true);
    list.updateProperties(makeSelectionProxy(&p.doc, {p.a, p.b}));
    SettingLabel* label = list.label(QStringLiteral("marker"));
    SettingControl* control = list.control(QStringLiteral("marker"));
    ASSERT_TRUE(label && control);
    // As these steps show, the label turns bold once any selected widget has a non-default value,
    // and italic while the widgets' values differ.
    EXPECT_FALSE(label->isBold());
    EXPECT_FALSE(label->isItalic());

    p.doc.applyOperation(std::make_unique<OperationSettingSet>(p.s(p.b, "marker"), Value("square")));
    EXPECT_TRUE(label->isBold());
    EXPECT_TRUE(label->isItalic());

    const std::size_t before = p.doc.undoHistory().size();
    // Picking in the shared control sets both plotters in one undo step. Afterwards they agree
    // again, so the label is bold but no longer italic.
    pick(control, QStringLiteral("diamond"));
    EXPECT_EQ(p.doc.undoHistory().size(), before + 1);
    EXPECT_EQ(p.v(p.a, "marker"), Value("diamond"));
    EXPECT_EQ(p.v(p.b, "marker"), Value("diamond"));
    EXPECT_TRUE(label->isBold());
    EXPECT_FALSE(label->isItalic());

    // Undo restores each widget's own earlier value: circle, the default, for a, and square for b.
    p.doc.undoOperation();
    EXPECT_EQ(p.v(p.a, "marker"), Value("circle"));
    EXPECT_EQ(p.v(p.b, "marker"), Value("square"));
    EXPECT_TRUE(label->isItalic());
}

TEST(SettingLabel, MenuActionsAreSingleUndoableOperations) {
    Plot p;
    PropertyList list(&p.doc, false, true);
    list.updateProperties(makeSelectionProxy(&p.doc, {p.a}));
    SettingLabel* label = list.label(QStringLiteral("marker"));
    ASSERT_NE(label, nullptr);
    // Gives a a non-default marker and clears the history, so each menu action below can be
    // checked as exactly one operation.
    p.doc.applyOperation(std::make_unique<OperationSettingSet>(p.s(p.a, "marker"), Value("square")));
    p.doc.clearHistory();
    EXPECT_TRUE(label->isBold());

    // Each row names a menu action and the markers a, b and c must show after it runs. For
    // example, "'xy' siblings" reaches b in the same graph but not c, while "'xy' widgets called
    // 'a'" reaches c but not b.
    const struct {
        const char* action;
        Value a, b, c; // the markers of a, b (a's sibling) and c (a's namesake)
    } cases[] = {
        {"Reset to default", "circle", "circle", "circle"},
        {"all 'xy' widgets", "square", "square", "square"},
        {"'xy' siblings", "square", "square", "circle"},
        {"'xy' widgets called 'a'", "square", "circle", "square"},
        {"/page1/graph2/a", "square", "circle", "square"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The menu is rebuilt on every pass; the previous unique_ptr deletes the old one.
        std::unique_ptr<QMenu> menu = label->makeMenu();
        QAction* act = findAction(menu.get(), QString::fromUtf8(c.action));
        ASSERT_NE(act, nullptr);
        act->trigger();
        EXPECT_EQ(p.v(p.a, "marker"), c.a);
        EXPECT_EQ(p.v(p.b, "marker"), c.b);
        EXPECT_EQ(p.v(p.c, "marker"), c.c);
        // Exactly one operation per action. It is then undone and the history cleared, so every
        // case starts from the state checked on the next lines.
        ASSERT_EQ(p.doc.undoHistory().size(), 1u);
        p.doc.undoOperation();
        p.doc.clearHistory();
        EXPECT_EQ(p.v(p.a, "marker"), Value("square"));
        EXPECT_EQ(p.v(p.b, "marker"), Value("circle"));
        EXPECT_EQ(p.v(p.c, "marker"), Value("circle"));
        // copies went to the same setting, not to a stylesheet link
        EXPECT_TRUE(p.s(p.b, "marker")->isDefault());
    }
    std::unique_ptr<QMenu> menu = label->makeMenu();
    // A menu built for a's own value offers no unlink, since the value is not a link, and does not
    // list a's own path as a copy target.
    EXPECT_EQ(findAction(menu.get(), QStringLiteral("Unlink setting")), nullptr);
    EXPECT_EQ(findAction(menu.get(), QStringLiteral("/page1/graph1/a")), nullptr);

    // names from a document show as they are, never as shortcuts or markup
    Widget* odd = WidgetFactory::instance().makeWidget(QStringLiteral("xy"), p.graph2, &p.doc,
                                                       QStringLiteral("x&<b>y"));
    menu = label->makeMenu();
    QAction* toodd = findAction(menu.get(), QStringLiteral("/page1/graph2/x&&<b>y"));
    ASSERT_NE(toodd, nullptr);
    toodd->trigger();
    EXPECT_EQ(p.v(odd, "marker"), Value("square"));
    EXPECT_EQ(p.v(p.c, "marker"), Value("circle"));
}

TEST(SettingLabel, DefaultStyleAndUnlink) {
    Plot p;
    PropertyList list(&p.doc, true);
    auto proxy = std::shared_ptr<SettingsProxy>(makeSelectionProxy(&p.doc, {p.a}));
    SettingsProxy* line = nullptr;
    for (SettingsProxy* g : proxy->settingsProxyList())
        if (g->name() == QLatin1String("PlotLine"))
            line = g;
    ASSERT_NE(line, nullptr);
    list.updateProperties(std::shared_ptr<SettingsProxy>(proxy, line));
    SettingLabel* label = list.label(QStringLiteral("width"));
    ASSERT_NE(label, nullptr);

    // a's own width becomes the style of every plotter that has none
    p.doc.applyOperation(
        std::make_unique<OperationSettingSet>(p.s(p.a, "PlotLine/width"), Value("2.5pt")));
    p.doc.clearHistory();
    EXPECT_TRUE(label->isBold());
    std::unique_ptr<QMenu> menu = label->makeMenu();
    EXPECT_EQ(findAction(menu.get(), QStringLiteral("Unlink setting")), nullptr);
    // The action moves a's value into /StyleSheet/xy/PlotLine/width as one "make default style"
    // step. a turns back to default, and every xy widget, c in graph2 included, then reads 2.5pt.
    findAction(menu.get(), QStringLiteral("Use as default style"))->trigger();
    ASSERT_EQ(p.doc.undoHistory().size(), 1u);
    EXPECT_EQ(p.doc.undoHistory().back()->descr(), QStringLiteral("make default style"));
    EXPECT_FALSE(label->isBold());
    EXPECT_TRUE(p.s(p.a, "PlotLine/width")->isDefault());
    for (Widget* w : {p.a, p.b, p.c})
        EXPECT_EQ(p.v(w, "PlotLine/width"), Value("2.5pt"));
    EXPECT_EQ(p.doc.resolveSettingPath(nullptr, "/StyleSheet/xy/PlotLine/width")->get(),
              Value("2.5pt"));
    // Undo gives a its own 2.5pt back as a non-default value, and b returns to a different width.
    p.doc.undoOperation();
    EXPECT_EQ(p.v(p.a, "PlotLine/width"), Value("2.5pt"));
    EXPECT_FALSE(p.s(p.a, "PlotLine/width")->isDefault());
    EXPECT_NE(p.v(p.b, "PlotLine/width"), Value("2.5pt"));

    // a setting following a link can be cut loose, keeping its value
    Setting* width = p.s(p.b, "PlotLine/width");
    ASSERT_TRUE(width->isReference());
    PropertyList blist(&p.doc, true);
    auto bproxy = std::shared_ptr<SettingsProxy>(makeSelectionProxy(&p.doc, {p.b}));
    for (SettingsProxy* g : bproxy->settingsProxyList())
        if (g->name() == QLatin1String("PlotLine"))
            blist.updateProperties(std::shared_ptr<SettingsProxy>(bproxy, g));
    ASSERT_NE(blist.label(QStringLiteral("width")), nullptr);
    EXPECT_TRUE(blist.label(QStringLiteral("width"))->toolTip().contains("\nLinked to: /StyleSheet/xy/PlotLine/width"));
    const Value shown = width->get();
    menu = blist.label(QStringLiteral("width"))->makeMenu();
    QAction* unlink = findAction(menu.get(), QStringLiteral("Unlink setting"));
    ASSERT_NE(unlink, nullptr);
    // Unlinking turns the reference into a plain value equal to what was shown, and undo makes it
    // a reference again.
    unlink->trigger();
    EXPECT_FALSE(width->isReference());
    EXPECT_EQ(width->get(), shown);
    p.doc.undoOperation();
    EXPECT_TRUE(width->isReference());
    // a link of the user's own shows the link symbol; the stylesheet's does not
    SettingLabel* blabel = blist.label(QStringLiteral("width"));
    EXPECT_EQ(blabel->iconState(), QStringLiteral("blank"));
    p.doc.applyOperation(std::make_unique<OperationSettingSet>(
        width->path(), Reference::shared(QStringLiteral("/page1/graph1/a/PlotLine/width"))));
    EXPECT_EQ(blabel->iconState(), QStringLiteral("link"));
    EXPECT_TRUE(blabel->isBold());
    EXPECT_TRUE(blabel->toolTip().endsWith("\nLinked to: /page1/graph1/a/PlotLine/width"));
    p.doc.undoOperation();
    EXPECT_EQ(blabel->iconState(), QStringLiteral("blank"));

    // stylesheet settings offer neither copies nor a default style
    auto root = std::shared_ptr<SettingsProxy>(
        std::make_shared<SettingsProxySingle>(
            &p.doc, p.doc.resolveSettingPath(nullptr, "/StyleSheet/xy/PlotLine/width")->parent));
    PropertyList slist(&p.doc, true);
    slist.updateProperties(root);
    menu = slist.label(QStringLiteral("width"))->makeMenu();
    EXPECT_NE(findAction(menu.get(), QStringLiteral("Reset to default")), nullptr);
    EXPECT_EQ(findAction(menu.get(), QStringLiteral("Copy to")), nullptr);
    EXPECT_EQ(findAction(menu.get(), QStringLiteral("Use as default style")), nullptr);
}

TEST(SettingLabel, SpaceOrAClickOpensTheMenu) {
    Plot p;
    PropertyList list(&p.doc, false, true);
    list.updateProperties(makeSelectionProxy(&p.doc, {p.a}));
    list.show();
    SettingLabel* label = list.label(QStringLiteral("marker"));
    ASSERT_NE(label, nullptr);
    // Runs once with the space key and once with a left click.
    for (const bool key : {true, false}) {
        SCOPED_TRACE(key ? "space" : "click");
        QString seen;
        // The zero-delay timer fires from the event loop once the popup is open. It records the
        // label's icon state and the menu's first action text, then closes the menu so the key or
        // click returns.
        QTimer::singleShot(0, [&] {
            if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                seen = label->iconState() + QLatin1Char(':') + m->actions().value(0)->text();
                m->close();
            }
        });
        if (key)
            QTest::keyClick(label, Qt::Key_Space);
        else
            QTest::mouseClick(label, Qt::LeftButton);
        // If no popup opened, seen stays empty and the check fails; while the menu is open the
        // icon is "downarrow".
        EXPECT_EQ(seen, QStringLiteral("downarrow:Reset to default"));
    }
}

TEST(PropertyList, SettingsLinkedToNothingDoNotBreakTheList) {
    // a document may link a setting to a path that leads nowhere, or in a loop
    Plot p;
    // Links a's marker to a path that does not resolve, and links the hide settings of a and b to
    // each other in a loop.
    p.doc.applyOperation(std::make_unique<OperationSettingSet>(
        p.s(p.a, "marker")->path(), Reference::shared(QStringLiteral("/nowhere/marker"))));
    p.doc.applyOperation(std::make_unique<OperationSettingSet>(
        p.s(p.a, "hide")->path(), Reference::shared(QStringLiteral("/page1/graph1/b/hide"))));
    p.doc.applyOperation(std::make_unique<OperationSettingSet>(
        p.s(p.b, "hide")->path(), Reference::shared(QStringLiteral("/page1/graph1/a/hide"))));
    PropertyList list(&p.doc, false, true);
    list.updateProperties(makeSelectionProxy(&p.doc, {p.a, p.b}), QStringLiteral("Main"));
    list.show();
    SettingLabel* label = list.label(QStringLiteral("marker"));
    ASSERT_NE(label, nullptr);
    // The visibility button is still built although both hide settings form a loop.
    ASSERT_NE(list.visibilityButton(), nullptr);
    // Redrawing the label with a dangling link neither throws nor hides it: the label is bold and
    // the tooltip shows the broken path.
    label->updateLook();
    EXPECT_TRUE(label->isBold());
    EXPECT_TRUE(label->toolTip().contains(QStringLiteral("/nowhere/marker")));

    // nothing to copy or unlink from a value that cannot be read
    std::unique_ptr<QMenu> menu = label->makeMenu();
    const std::size_t before = p.doc.undoHistory().size();
    // Triggers whichever of these actions the menu offers. None may add an operation, and b keeps
    // its own marker.
    for (const char* text : {"all 'xy' widgets", "Use as default style", "Unlink setting"})
        if (QAction* act = findAction(menu.get(), QString::fromUtf8(text)))
            act->trigger();
    EXPECT_EQ(p.doc.undoHistory().size(), before);
    EXPECT_EQ(p.v(p.b, "marker"), Value("circle"));

    // choosing a value repairs the setting; the eye sets a value too
    pick(list.control(QStringLiteral("marker")), QStringLiteral("square"));
    EXPECT_EQ(p.v(p.a, "marker"), Value("square"));
    EXPECT_EQ(p.v(p.b, "marker"), Value("square"));
    // The eye button writes a plain hide value, so a's hide is no longer part of the loop.
    list.visibilityButton()->click();
    EXPECT_FALSE(p.s(p.a, "hide")->isReference());
}
