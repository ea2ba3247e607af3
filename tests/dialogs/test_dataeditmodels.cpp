// The data editor's table models: what they show, editing, rows, pasting,
// and that every change is one operation that undo takes back.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "dialogs/dataeditmodels.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The texts the model shows in one column, "+" row included.
QStringList shownColumn(const QAbstractItemModel& m, int col) {
    // Walks every row, including the empty "+" row at the end, and returns the display text of the
    // given column.
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.append(m.data(m.index(r, col)).toString());
    return out;
}

// Puts a dataset in place and clears the history, so a test's undo count starts at zero.
void store(Document& doc, const QString& name, std::shared_ptr<DatasetBase> ds) {
    doc.applyOperation(std::make_unique<OperationDatasetSet>(name, std::move(ds)));
    doc.clearHistory();
}

// One edit scenario: the action, whether it should succeed, and the values and symmetric errors
// shown afterwards.
struct EditCase {
    const char* what;
    std::function<bool(DataEditModel&)> act;
    bool done;
    QStringList data, serr; // shown afterwards, "+" row included
};

TEST(DataEditModel1D, EditsRowsAndPastesAsOneUndoableOperation) {
    auto idx = [](DataEditModel& m, int r, int c) { return m.index(r, c); };
    // "before" is the three values plus the empty "+" row; "noerr" is the error column while the
    // dataset has none, shown as empty strings.
    const QStringList before{"1", "2", "3", ""}, noerr{"", "", "", ""};
    // Worked paste: "5\t0.1\r\n6\t0.2\n7\n" at row 2 overwrites 3 with 5 and appends 6 and 7;
    // "\r\n" ends a line like "\n"; the short row "7" leaves its error at 0, and the new error
    // column starts at 0 for the older rows.
    const std::vector<EditCase> cases{
        {"edit a value",
         [&](DataEditModel& m) { return m.setData(idx(m, 1, 0), "7.5"); },
         true,
         {"1", "7.5", "3", ""},
         noerr},
        {"edit the + row appends",
         [&](DataEditModel& m) { return m.setData(idx(m, 3, 0), "9"); },
         true,
         {"1", "2", "3", "9", ""},
         {"", "", "", "", ""}},
        {"edit an absent error column adds it",
         [&](DataEditModel& m) { return m.setData(idx(m, 0, 1), "0.5"); },
         true,
         before,
         {"0.5", "0", "0", ""}},
        {"not a number is refused",
         [&](DataEditModel& m) { return m.setData(idx(m, 0, 0), "abc"); }, false, before, noerr},
        {"insert row",
         [](DataEditModel& m) { return m.insertRowAt(1); },
         true,
         {"1", "0", "2", "3", ""},
         {"", "", "", "", ""}},
        {"delete row",
         [](DataEditModel& m) { return m.deleteRowAt(0); },
         true,
         {"2", "3", ""},
         {"", "", ""}},
        {"delete on the + row does nothing", [](DataEditModel& m) { return m.deleteRowAt(3); },
         false, before, noerr},
        {"paste extends the dataset, ragged rows keep values",
         [](DataEditModel& m) { return m.pasteText(2, 0, "5\t0.1\r\n6\t0.2\n7\n"); },
         true,
         {"1", "2", "5", "6", "7", ""},
         {"0", "0", "0.1", "0.2", "0", ""}},
        {"paste with empty cells keeps what is under them",
         [](DataEditModel& m) { return m.pasteText(0, 0, "\t1\n8"); },
         true,
         {"1", "8", "3", ""},
         {"1", "0", "0", ""}},
        {"paste with a non-number is refused whole",
         [](DataEditModel& m) { return m.pasteText(0, 0, "5\n6\nseven\n"); }, false, before, noerr},
        {"paste wider than the table is refused",
         [](DataEditModel& m) { return m.pasteText(0, 3, "1\t2\n"); }, false, before, noerr},
        {"empty paste is refused", [](DataEditModel& m) { return m.pasteText(0, 0, "\n"); }, false,
         before, noerr},
    };
    // Each case starts from a fresh document and model, so the cases cannot affect each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc;
        store(doc, "x", std::make_shared<Dataset>(std::initializer_list<double>{1, 2, 3}));
        DataEditModel1D m(&doc, "x");
        ASSERT_EQ(shownColumn(m, 0), before);
        // The vertical header labels the append row "+", and column 1 holds the symmetric errors.
        EXPECT_EQ(m.headerData(3, Qt::Vertical).toString(), "+");
        EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Sym. errors");

        EXPECT_EQ(c.act(m), c.done);
        EXPECT_EQ(shownColumn(m, 0), c.data);
        // The error column is compared only when the case expects errors or the row count changes.
        if (c.serr != noerr || c.data.size() != before.size()) EXPECT_EQ(shownColumn(m, 1), c.serr);
        EXPECT_EQ(doc.undoHistory().size(), c.done ? 1u : 0u);
        if (!c.done) {
            // Only failed pastes are required to leave a message in lastError.
            if (QString(c.what).contains("paste")) EXPECT_FALSE(m.lastError().isEmpty());
            continue;
        }
        // One undo must restore everything, so an error column created by the edit disappears
        // again and serr ends up null.
        doc.undoOperation();
        EXPECT_EQ(shownColumn(m, 0), before);
        EXPECT_EQ(shownColumn(m, 1), noerr);
        auto ds = std::dynamic_pointer_cast<Dataset>(doc.getData("x"));
        EXPECT_TRUE(ds->serr().isNull());
    }
}

TEST(DataEditModel1D, TextAndDateDatasets) {
    Document doc;
    store(doc, "t", std::make_shared<DatasetText>(QStringList{"a", "b"}));
    store(doc, "d", std::make_shared<DatasetDateTime>());
    DataEditModel1D text(&doc, "t");
    // Pasting "x y\n\nz" at row 1 overwrites "b" and appends "" and "z": text keeps inner spaces,
    // and a blank line past the end becomes an empty entry.
    EXPECT_TRUE(text.pasteText(1, 0, "x y\n\nz"));
    EXPECT_EQ(shownColumn(text, 0), (QStringList{"a", "x y", "", "z", ""}));
    // "12" is stored as text, not turned into a number.
    EXPECT_TRUE(text.setData(text.index(0, 0), "12"));
    EXPECT_EQ(text.data(text.index(0, 0)).toString(), "12");
    EXPECT_EQ(doc.undoHistory().size(), 2u);

    DataEditModel1D dates(&doc, "d");
    // An empty date dataset shows just the "+" row.
    EXPECT_EQ(dates.rowCount(), 1);
    EXPECT_FALSE(dates.setData(dates.index(0, 0), "not a date"));
    // One bad line refuses the whole paste, so even the valid first date is not appended.
    EXPECT_FALSE(dates.pasteText(0, 0, "2020-01-02\nnot a date\n"));
    EXPECT_EQ(dates.rowCount(), 1);
    // An ISO date-time on the "+" row appends it, giving one value and the "+" row.
    EXPECT_TRUE(dates.setData(dates.index(0, 0), "2020-01-02T03:04:05"));
    EXPECT_EQ(dates.rowCount(), 2);
    EXPECT_TRUE(dates.data(dates.index(0, 0)).toString().startsWith("2020-01-02"));
}

TEST(DataEditModel1D, HostilePastesAreRefusedWithoutChange) {
    Document doc;
    store(doc, "x", std::make_shared<Dataset>(std::initializer_list<double>{1}));
    DataEditModel1D m(&doc, "x");
    // Four inputs, each refused: one cell more than pasteCellLimit, a single row of 100000 cells,
    // an embedded NUL character, and one cell one character over pasteCharLimit.
    const QString tooMany = QString("1\n").repeated(int(DataEditModel::pasteCellLimit) + 1);
    const QString wideRow = QString("1\t").repeated(100000);
    const QString binary = QString::fromLatin1("1\0002\n", 4);
    const QString tooLong(int(DataEditModel::pasteCharLimit) + 1, QLatin1Char('7'));
    for (const QString& text : {tooMany, wideRow, binary, tooLong}) {
        EXPECT_FALSE(m.pasteText(0, 0, text));
        EXPECT_FALSE(m.lastError().isEmpty());
    }
    // Still one value plus the "+" row, and no failed paste left a history entry.
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_TRUE(doc.undoHistory().empty());
    // a large block that is within the limit goes in as one operation
    EXPECT_TRUE(m.pasteText(1, 0, QString("2.5\n").repeated(100000)));
    EXPECT_EQ(m.rowCount(), 100002);
    EXPECT_EQ(m.data(m.index(100000, 0)).toString(), "2.5");
    EXPECT_EQ(doc.undoHistory().size(), 1u);
}

TEST(DataEditModelMulti, ColumnsOfEachAndRowsActOnDatasetsLongEnough) {
    Document doc;
    store(doc, "a", std::make_shared<Dataset>(NDArray({1, 2, 3}), NDArray({0.1, 0.2, 0.3})));
    store(doc, "b", std::make_shared<DatasetText>(QStringList{"p"}));
    store(doc, "n", std::make_shared<DatasetND>(NDArray(Column({1, 2, 3, 4}), {2, 2})));
    // Given several names, the factory builds one model with columns for all of them.
    auto m = makeDataEditModel(&doc, {"a", "b", "n"});
    ASSERT_TRUE(m);
    // Three columns: a's values, a's errors and b's text; the N-dimensional "n" adds no column.
    ASSERT_EQ(m->columnCount(), 3);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "a\nSym. errors");
    // Rows follow the longest dataset, a with three values, plus the "+" row.
    EXPECT_EQ(m->rowCount(), 4);
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"p", "", "", ""}));

    // editing past b's end fills the rows between
    EXPECT_TRUE(m->setData(m->index(2, 2), "q"));
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"p", "", "q", ""}));
    doc.undoOperation();
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"p", "", "", ""}));

    // row 1: only a is long enough
    EXPECT_TRUE(m->insertRowAt(1));
    EXPECT_EQ(shownColumn(*m, 0), (QStringList{"1", "0", "2", "3", ""}));
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"p", "", "", "", ""}));
    doc.undoOperation();
    // Row 0 exists in both a and b, so both lose it in one operation described as "delete row(s)".
    EXPECT_TRUE(m->deleteRowAt(0));
    EXPECT_EQ(shownColumn(*m, 0), (QStringList{"2", "3", ""}));
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"", "", ""}));
    EXPECT_EQ(doc.undoHistory().back()->descr(), "delete row(s)");
    doc.undoOperation();
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"p", "", "", ""}));
    // A row index past the table is refused.
    EXPECT_FALSE(m->insertRowAt(7));

    // a block across datasets: each is extended from its own end
    EXPECT_FALSE(m->pasteText(0, 1, "1\tr\nx\ts\n"));
    // From row 1 and column 1: a's error at row 1 becomes 0.5; the empty cell on the next line
    // keeps 0.3; b is extended from its own end with "r" and then "s".
    EXPECT_TRUE(m->pasteText(1, 1, "0.5\tr\n\ts\n"));
    EXPECT_EQ(shownColumn(*m, 1), (QStringList{"0.1", "0.5", "0.3", ""}));
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"p", "r", "s", ""}));
    EXPECT_EQ(doc.undoHistory().back()->descr(), "paste values");
    doc.undoOperation();
    EXPECT_EQ(shownColumn(*m, 1), (QStringList{"0.1", "0.2", "0.3", ""}));
    EXPECT_EQ(shownColumn(*m, 2), (QStringList{"p", "", "", ""}));
}

TEST(DataEditModel2D, GridShownUpsideDownWithPixelHeaders) {
    Document doc;
    // Grid rows {1,2,3} and {4,5,6}, with x spanning 0 to 3 and y spanning 0 to 1.
    store(doc, "g",
          std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}),
                                      Dataset2D::Range{0, 3}, Dataset2D::Range{0, 1}));
    auto m = makeDataEditModel(&doc, {"g"});
    ASSERT_TRUE(dynamic_cast<DataEditModel2D*>(m.get()));
    // The top shown row is the grid's last row, so column 0 reads 4 and then 1.
    EXPECT_EQ(shownColumn(*m, 0), (QStringList{"4", "1"}));
    // Headers give the 1-based pixel number and its centre: three columns over 0 to 3 are one unit
    // wide, so column 0 is centred at 0.5.
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "1 (0.5)");
    // Two rows over 0 to 1 are half a unit high, so the top shown row is pixel 2, centred at 0.75,
    // and the one below is pixel 1, centred at 0.25.
    EXPECT_EQ(m->headerData(0, Qt::Vertical).toString(), "2 (0.75)");
    EXPECT_EQ(m->headerData(1, Qt::Vertical).toString(), "1 (0.25)");
    // The tool tip gives the pixel's edges, and the third column spans 2 to 3.
    EXPECT_EQ(m->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(), "2–3");
    // Shown row 0 is grid row 1, so cell (0,1) is the value 5 at data().at(1,1).
    EXPECT_TRUE(m->setData(m->index(0, 1), "50"));
    auto g = std::dynamic_pointer_cast<Dataset2D>(doc.getData("g"));
    EXPECT_EQ(g->data().at(1, 1), 50);
    // A non-number is refused without adding an operation, so one undo takes the grid back to 5.
    EXPECT_FALSE(m->setData(m->index(0, 1), "x"));
    doc.undoOperation();
    EXPECT_EQ(g->data().at(1, 1), 5);
}

TEST(DataEditModel2D, PastesABlockAsOneOperationWithinTheGrid) {
    Document doc;
    store(doc, "g", std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}})));
    auto m = makeDataEditModel(&doc, {"g"});
    // Reads the stored grid in storage order and joins the values with commas, for comparison with
    // "after".
    auto grid = [&] {
        auto g = std::dynamic_pointer_cast<Dataset2D>(doc.getData("g"));
        QStringList v;
        const auto data = g->data();
        const auto values = data.values();
        for (double x : values)
            v << QString::number(x);
        return v.join(',');
    };
    const QString before = "1,2,3,4,5,6";
    struct Case {
        const char* what;
        int row, col;
        const char* text;
        bool done;
        const char* after; // grid in storage order
    } cases[] = {
        // the top shown row is the grid's last row
        {"block at the top left", 0, 0, "7\t8\n9\t10\n", true, "9,10,3,7,8,6"},
        {"empty cells keep the value under them", 0, 1, "\t70\n90\n", true, "1,90,3,4,5,70"},
        {"one cell at the bottom right", 1, 2, "0.5", true, "1,2,0.5,4,5,6"},
        {"taller than the grid", 1, 0, "1\n2\n", false, "1,2,3,4,5,6"},
        {"wider than the grid", 0, 2, "1\t2\n", false, "1,2,3,4,5,6"},
        {"a cell that is not a number", 0, 0, "1\tx\n", false, "1,2,3,4,5,6"},
        {"only empty cells", 0, 0, "\t\n", false, "1,2,3,4,5,6"},
        {"outside the table", 2, 0, "1", false, "1,2,3,4,5,6"},
    };
    // Each case starts from the original grid, because every successful paste is undone before the
    // next case runs.
    for (const Case& c : cases) {
        const std::size_t history = doc.undoHistory().size();
        EXPECT_EQ(m->pasteText(c.row, c.col, c.text), c.done) << c.what;
        EXPECT_EQ(grid(), c.after) << c.what;
        if (!c.done) {
            EXPECT_FALSE(m->lastError().isEmpty()) << c.what;
            EXPECT_EQ(doc.undoHistory().size(), history) << c.what;
            continue;
        }
        EXPECT_EQ(doc.undoHistory().size(), history + 1) << c.what;
        EXPECT_EQ(doc.undoHistory().back()->descr(), "paste values");
        doc.undoOperation();
        EXPECT_EQ(grid(), before) << c.what;
    }
    // A single row with one cell more than pasteCellLimit is refused, and the grid is left as it
    // was.
    const QString huge = QString("1\t").repeated(int(DataEditModel::pasteCellLimit) + 1);
    EXPECT_FALSE(m->pasteText(0, 0, huge));
    EXPECT_EQ(grid(), before);
}

TEST(DataEditModelND, FlatValuesHeadedByIndices) {
    Document doc;
    // Shape 1×2×3 holds six values, shown as a single column with one row per value.
    store(doc, "n", std::make_shared<DatasetND>(NDArray(Column({1, 2, 3, 4, 5, 6}), {1, 2, 3})));
    auto m = makeDataEditModel(&doc, {"n"});
    ASSERT_TRUE(dynamic_cast<DataEditModelND*>(m.get()));
    EXPECT_EQ(m->rowCount(), 6);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Value");
    // Rows are headed by 1-based indices: flat position 4 is (0,1,1), shown as "1,2,2", and holds
    // the value 5.
    EXPECT_EQ(m->headerData(4, Qt::Vertical).toString(), "1,2,2");
    EXPECT_EQ(m->data(m->index(4, 0)).toString(), "5");
    // The N-dimensional view is read-only: no cell is editable, and setData refuses.
    EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->setData(m->index(0, 0), "3"));
}

TEST(DataEditModel, CopyIsOrderedByRowThenColumn) {
    Document doc;
    store(doc, "x", std::make_shared<Dataset>(NDArray({1, 2}), NDArray({0.5, 0.25})));
    DataEditModel1D m(&doc, "x");
    // The cells are given out of order; copying sorts them by row and then column, with tabs
    // between cells, and the empty "+" cell at row 2 adds a blank line.
    const QModelIndexList cells{m.index(1, 1), m.index(0, 1), m.index(1, 0), m.index(0, 0),
                                m.index(2, 0)};
    EXPECT_EQ(cellsAsText(cells), "1\t0.5\n2\t0.25\n\n");
    // what was copied pastes back as the same values
    EXPECT_TRUE(m.pasteText(0, 0, cellsAsText({m.index(1, 0), m.index(1, 1)})));
    EXPECT_EQ(shownColumn(m, 0), (QStringList{"2", "2", ""}));
    EXPECT_EQ(shownColumn(m, 1), (QStringList{"0.25", "0.25", ""}));
    // An empty selection copies as an empty string, and a model asked for no datasets is null.
    EXPECT_EQ(cellsAsText({}), "");
    EXPECT_FALSE(makeDataEditModel(&doc, {}));
}

} // namespace
