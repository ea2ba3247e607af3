// Operations on settings and widgets, their undo, and the command interface
// driving them.
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "document/operations.h"
#include "testsupport.h"
#include "document/widget.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The whole widget tree as save text, used to compare document states.
QString saveText(Document& doc) {
    return doc.basewidget()->getSaveText();
}

class Ops : public ::testing::Test {
protected:
    void SetUp() override {
        // Verbose messages are collected in printed.
        ci.output = [this](const QString& t) { printed += t; };
        ci.Add("page");
        // autoadd gives graph1 its x and y axes. graph2 is made with autoadd off and has no
        // children.
        ci.Add("graph", {{"widget", "/page1"}});
        ci.Add("graph", {{"widget", "/page1"}, {"autoadd", false}});
    }
    Document doc;
    CommandInterface ci{&doc};
    QString printed;
};

TEST_F(Ops, AddNamesAndUndo) {
    EXPECT_EQ(ci.GetChildren("/page1"), (QStringList{"graph1", "graph2"}));
    EXPECT_EQ(ci.GetChildren("/page1/graph1"), (QStringList{"x", "y"}));
    EXPECT_TRUE(ci.GetChildren("/page1/graph2").isEmpty());
    // Add returns the name it chose, the next free page name.
    EXPECT_EQ(ci.Add("page"), QStringLiteral("page2"));
    doc.undoOperation();
    EXPECT_EQ(ci.GetChildren("/"), QStringList{"page1"});
    doc.redoOperation();
    EXPECT_EQ(ci.GetChildren("/"), (QStringList{"page1", "page2"}));
}

TEST_F(Ops, SetGetToAndReferences) {
    // Sets the current widget, so relative paths below resolve from /page1/graph1.
    ci.To("page1/graph1");
    ci.Set("x/label", "Time");
    EXPECT_EQ(ci.Get("x/label"), Value("Time"));
    EXPECT_EQ(ci.Get("/page1/graph1/x/label"), Value("Time"));
    EXPECT_EQ(ci.CurrentPath(), QStringLiteral("/page1/graph1"));
    // A value that is not a boolean is refused, and the setting keeps its default false.
    EXPECT_THROW(ci.Set("x/log", "notabool"), std::invalid_argument);
    EXPECT_EQ(ci.Get("x/log"), Value(false));

    // The reference leads to graph1's x/label, as ResolveReference shows. A setting holding a
    // plain value resolves to an empty Value.
    ci.SetToReference("y/label", "../../x/label");
    EXPECT_EQ(ci.Get("y/label"), Value("Time"));
    EXPECT_EQ(ci.ResolveReference("y/label"), Value("/page1/graph1/x/label"));
    EXPECT_EQ(ci.ResolveReference("x/label"), Value());
    // Undo removes the reference, and y/label returns to its empty default.
    doc.undoOperation();
    EXPECT_EQ(ci.Get("y/label"), Value(""));
    EXPECT_EQ(ci.SettingType("x/min"), QStringLiteral("axis-bound"));
    EXPECT_EQ(ci.WidgetType("x"), QStringLiteral("axis"));
    // A setting path does not name a widget, so WidgetType throws.
    EXPECT_THROW(ci.WidgetType("x/label"), CommandError);
    EXPECT_EQ(ci.NodeType("x/Label"), QStringLiteral("settinggroup"));
    EXPECT_EQ(ci.NodeChildren("x", "settinggroup").first(), QStringLiteral("Line"));

    ci.SetVerbose();
    ci.Set("x/label", "T");
    // In verbose mode each Set prints one line naming the setting path and the value.
    EXPECT_EQ(printed, QStringLiteral("Set setting 'x/label' to 'T'\n"));
}

TEST_F(Ops, DeleteSeveralKeepsNestingOnUndo) {
    const QString before = saveText(doc);
    // Deletes a child and then its parent in one operation. Undo must put x back inside graph1, so
    // the save text matches exactly.
    doc.apply(std::make_unique<OperationWidgetsDelete>(
        QStringList{"/page1/graph1/x", "/page1/graph1"}));
    EXPECT_EQ(ci.GetChildren("/page1"), QStringList{"graph2"});
    doc.undoOperation();
    EXPECT_EQ(saveText(doc), before);
    EXPECT_EQ(ci.GetChildren("/page1/graph1"), (QStringList{"x", "y"}));
}

TEST_F(Ops, MoveWithinAndAcrossParents) {
    ci.Add("graph", {{"widget", "/page1"}, {"autoadd", false}});
    // The index counts among the three children: graph1 goes after graph2, giving graph2, graph1,
    // graph3.
    doc.apply(std::make_unique<OperationWidgetMove>("/page1/graph1", "/page1", 2));
    EXPECT_EQ(ci.GetChildren("/page1"), (QStringList{"graph2", "graph1", "graph3"}));
    doc.undoOperation();
    EXPECT_EQ(ci.GetChildren("/page1"), (QStringList{"graph1", "graph2", "graph3"}));

    ci.Add("page");
    ci.Add("graph", {{"widget", "/page2"}, {"name", "graph1"}, {"autoadd", false}});
    // -1 appends. page2 already has a graph1, so the moved widget arrives named graph2.
    doc.apply(std::make_unique<OperationWidgetMove>("/page1/graph1", "/page2", -1));
    EXPECT_EQ(ci.GetChildren("/page2"), (QStringList{"graph1", "graph2"}));
    doc.undoOperation();
    EXPECT_EQ(ci.GetChildren("/page1"), (QStringList{"graph1", "graph2", "graph3"}));
    EXPECT_EQ(ci.GetChildren("/page2"), QStringList{"graph1"});
}

TEST_F(Ops, PropagateToSameTypeAndUndo) {
    ci.Set("/page1/graph1/x/Line/width", "3pt");
    Setting* src = doc.resolveSettingPath(nullptr, "/page1/graph1/x/Line/width");
    // Copies x's line width to the same setting on other widgets of that type, here y's axis line.
    doc.apply(std::make_unique<OperationSettingPropagate>(src));
    EXPECT_EQ(ci.Get("/page1/graph1/y/Line/width"), Value("3pt"));
    doc.undoOperation();
    // Undo restores y's default width.
    EXPECT_EQ(ci.Get("/page1/graph1/y/Line/width"), Value("0.5pt"));
}

TEST_F(Ops, CursorFollowsDeletionAndWipe) {
    // a relative path after the current widget has gone is an error, not a
    // path from the root; absolute paths still work, and undo brings it back
    ci.To("/page1/graph1");
    const Value width = ci.Get("/width");
    ci.Remove("/page1/graph1");
    EXPECT_THROW(ci.Set("width", Value("3cm")), CommandError);
    EXPECT_THROW(ci.CurrentPath(), CommandError);
    EXPECT_EQ(ci.Get("/width"), width);
    doc.undoOperation();
    EXPECT_EQ(ci.CurrentPath(), QStringLiteral("/page1/graph1"));
    ci.To("/page1");
    // Removing the page the cursor is on leaves no current path until To("/") sets one.
    ci.Remove("/page1");
    ci.To("/");
    EXPECT_EQ(ci.CurrentPath(), QStringLiteral("/"));
    doc.undoOperation();
    ci.To("/page1/graph1");
    // wipe clears the document and returns the cursor to the root.
    doc.wipe();
    EXPECT_EQ(ci.CurrentPath(), QStringLiteral("/"));
}

// Random command sequences, each undone completely, give back the save text.
TEST_F(Ops, RandomSequencesUndoToStart) {
    // The fixed seed makes every run produce the same sequences.
    std::mt19937 rng(7);
    const QStringList settingPaths{"x/label", "y/min", "x/log", "Border/width", "aspect",
                                   "x/TickLabels/format", "leftMargin"};
    const ValueList values{Value("a"), Value(1.5), Value(true), Value("2pt"), Value("Auto"),
                           Value(3), Value("%Ve")};
    for (int round = 0; round < 200; ++round) {
        const QString before = saveText(doc);
        // With the history cleared, the undo loop below stops at this round's starting state.
        doc.clearHistory();
        int applied = 0;
        const int steps = 1 + int(rng() % 8);
        for (int i = 0; i < steps; ++i) {
            const QStringList graphs = ci.GetChildren("/page1");
            try {
                // Cases 4 and 5 both set a setting, so setting changes are twice as likely as each
                // other kind of step.
                switch (rng() % 6) {
                case 0:
                    ci.Add("graph", {{"widget", "/page1"}});
                    break;
                case 1:
                    if (!graphs.isEmpty())
                        ci.Remove("/page1/" + graphs[int(rng() % graphs.size())]);
                    else
                        continue;
                    break;
                case 2:
                    if (graphs.isEmpty())
                        continue;
                    ci.Rename("/page1/" + graphs[int(rng() % graphs.size())],
                              QStringLiteral("g%1").arg(rng() % 5));
                    break;
                case 3:
                    if (graphs.isEmpty())
                        continue;
                    // Moves one graph by one place, with the direction chosen at random.
                    doc.apply(std::make_unique<OperationWidgetMoveUpDown>(
                        "/page1/" + graphs[int(rng() % graphs.size())], rng() % 2 ? 1 : -1));
                    break;
                default: {
                    if (graphs.isEmpty())
                        continue;
                    const QString g = "/page1/" + graphs[int(rng() % graphs.size())] + "/";
                    ci.Set(g + settingPaths[int(rng() % settingPaths.size())],
                           values[rng() % values.size()]);
                    break;
                }
                }
                // Counts only commands that did not throw. Skipped cases continue past this line.
                ++applied;
            } catch (const std::exception&) {
                // refused commands change nothing and are not recorded
            }
        }
        ASSERT_LE(applied, 10);
        // Undoes every command applied in this round.
        while (doc.canUndo())
            doc.undoOperation();
        ASSERT_EQ(saveText(doc).toStdString(), before.toStdString()) << "round " << round;
    }
}

} // namespace
