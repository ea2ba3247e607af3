// Dataset operations and the commands that store datasets from values.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "scripting/commandinterface.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Wraps a brace list in an NDArray so each command call in the tests stays on one line.
NDArray arr(std::initializer_list<double> v) {
    return NDArray(v);
}

// Copies a column's elements into a std::vector so gtest can compare them with a literal and print
// both sides when they differ.
std::vector<double> values(const Column& c) {
    return std::vector<double>(c.begin(), c.end());
}

// The dynamic cast yields null when the named dataset is not 1D, and callers dereference the
// result directly, so they only use it on 1D names.
std::shared_ptr<Dataset1DBase> ds1(Document& doc, const char* name) {
    return std::dynamic_pointer_cast<Dataset1DBase>(doc.getData(name));
}

// Each test gets a fresh Document and a CommandInterface bound to it; doc is declared first, so it
// is built before ci takes its address.
class DataOps : public ::testing::Test {
protected:
    Document doc;
    CommandInterface ci{&doc};
};

// Each SetData is its own undo step. The first undo brings back the three-value version together
// with its serr column, and the second removes x altogether.
TEST_F(DataOps, SetDataReplacesAndUndoRestores) {
    ci.SetData("x", arr({1, 2, 3}), arr({0.1, 0.1, 0.1}));
    EXPECT_EQ(ci.GetDatasets(), QStringList{"x"});
    EXPECT_EQ(ci.GetDataType("x"), Value("1d"));
    EXPECT_EQ(ci.GetDataType("nope"), Value());
    ci.SetData("x", arr({5}));
    EXPECT_EQ(values(ds1(doc, "x")->data()), std::vector<double>{5});
    doc.undoOperation();
    EXPECT_EQ(values(ds1(doc, "x")->serr()), (std::vector<double>{0.1, 0.1, 0.1}));
    doc.undoOperation();
    EXPECT_TRUE(ci.GetDatasets().isEmpty());
    // A data array of 2 values with a serr of 1 value is refused with DatasetException, and no
    // dataset is left behind under that name.
    EXPECT_THROW(ci.SetData("bad", arr({1, 2}), arr({1})), DatasetException);
    EXPECT_TRUE(ci.GetDatasets().isEmpty());
}

TEST_F(DataOps, OtherKindsAndTheirTypes) {
    ci.SetDataText("t", {"a", "b"});
    ci.SetDataDateTime("d", {0, 86400});
    ci.SetDataND("n", NDArray(Column(6, 1.0), {2, 3}));
    ci.SetData2D("z", NDArray(Column(6, 1.0), {2, 3}), std::make_pair(0.0, 3.0));
    EXPECT_EQ(ci.GetDataType("t"), Value("text"));
    EXPECT_EQ(ci.GetDataType("d"), Value("datetime"));
    EXPECT_EQ(ci.GetDataType("z"), Value("2d"));
    // The names come back sorted, d n t z, not in the order t d n z in which they were created.
    EXPECT_EQ(ci.GetDatasets(), (QStringList{"d", "n", "t", "z"}));

    const NDArray grid(Column(6, 1.0), {2, 3});
    const struct {
        NDArray xedge, yedge, xcent, ycent;
        const char* msg;
    } bad[] = {
        {arr({0, 2, 1, 3}), {}, {}, {}, "xedge and yedge must be ascending, if given"},
        {{}, {}, arr({0, 0, 1}), {}, "xcent and ycent must be ascending, if given"},
        {arr({0, 1, 2}), {}, {}, {}, "xedge and yedge lengths must be data shape+1"},
        {{}, {}, {}, arr({0, 1, 2}), "xcent and ycent lengths must be data shape"},
    };
    for (const auto& b : bad) {
        try {
            ci.SetData2D("bad", grid, std::nullopt, std::nullopt, b.xedge, b.yedge, b.xcent,
                         b.ycent);
            ADD_FAILURE() << b.msg;
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), b.msg);
        }
    }
    EXPECT_FALSE(doc.hasData("bad"));
}

TEST_F(DataOps, EditingValuesAndRows) {
    ci.SetData("x", arr({1, 2, 3}), arr({0.1, 0.2, 0.3}));
    // This writes index 1 of the "data" column, so 1,2,3 becomes 1,20,3, and one undo puts the 2
    // back.
    doc.apply(std::make_unique<OperationDatasetSetVal>("x", "data", 1, Value(20.0)));
    EXPECT_EQ(values(ds1(doc, "x")->data()), (std::vector<double>{1, 20, 3}));
    doc.undoOperation();
    EXPECT_EQ(values(ds1(doc, "x")->data()), (std::vector<double>{1, 2, 3}));

    // This removes 2 rows starting at row 0, leaving only the 3. The undo restores the serr column
    // as well as the data.
    doc.apply(std::make_unique<OperationDatasetDeleteRow>("x", 0, 2));
    EXPECT_EQ(values(ds1(doc, "x")->data()), std::vector<double>{3});
    doc.undoOperation();
    EXPECT_EQ(values(ds1(doc, "x")->serr()), (std::vector<double>{0.1, 0.2, 0.3}));

    // This inserts 2 rows at position 1, so the 3 rows become 5.
    doc.apply(std::make_unique<OperationDatasetInsertRow>("x", 1, 2));
    EXPECT_EQ(ds1(doc, "x")->length(), 5u);
    doc.undoOperation();
    EXPECT_EQ(values(ds1(doc, "x")->data()), (std::vector<double>{1, 2, 3}));
}

TEST_F(DataOps, RenameDuplicateDeleteAndTags) {
    ci.SetData("x", arr({1, 2}));
    ci.SetData("y", arr({3}));
    // Renaming onto a name that is already taken throws DocumentError. The undo after the
    // successful rename brings x back for the duplicate below.
    EXPECT_THROW(doc.apply(std::make_unique<OperationDatasetRename>("x", "y")), DocumentError);
    doc.apply(std::make_unique<OperationDatasetRename>("x", "w"));
    EXPECT_EQ(ci.GetDatasets(), (QStringList{"w", "y"}));
    doc.undoOperation();

    // Duplicating onto the existing y replaces it. Two undos, one for the SetVal and one for the
    // duplicate, restore y's single value 3.
    doc.apply(std::make_unique<OperationDatasetDuplicate>("x", "y"));
    doc.apply(std::make_unique<OperationDatasetSetVal>("y", "data", 0, Value(9.0)));
    EXPECT_EQ(values(ds1(doc, "x")->data()), (std::vector<double>{1, 2})); // independent copy
    doc.undoOperation();
    doc.undoOperation();
    EXPECT_EQ(values(ds1(doc, "y")->data()), std::vector<double>{3}); // the replaced one is back

    // y is given the tag directly, outside any operation, so the TagDatasets undo must remove the
    // tag only from x.
    doc.getData("y")->tags.insert("old");
    ci.TagDatasets("old", {"x", "y"});
    EXPECT_EQ(doc.datasetTags(), QStringList{"old"});
    doc.undoOperation();
    EXPECT_FALSE(doc.getData("x")->tags.contains("old"));
    EXPECT_TRUE(doc.getData("y")->tags.contains("old")); // it had the tag before

    // With x not carrying "old" at this point, untagging both names throws DocumentError.
    EXPECT_THROW(doc.apply(std::make_unique<OperationDataUntag>("old", QStringList{"x", "y"})),
                 DocumentError);
    doc.apply(std::make_unique<OperationDatasetDelete>("x"));
    EXPECT_FALSE(doc.hasData("x"));
    doc.undoOperation();
    EXPECT_TRUE(doc.hasData("x"));
}

TEST_F(DataOps, CellsAndColumns) {
    ci.SetData2D("z", NDArray(Column(6, 1.0), {2, 3}));
    auto z = std::dynamic_pointer_cast<Dataset2D>(doc.getData("z"));
    const NDArray before = z->data();
    // Row 1, column 2 of the 2x3 grid is flat index 1*3+2 = 5.
    doc.apply(std::make_unique<OperationDatasetSetVal2D>("z", 1, 2, 7.0));
    EXPECT_EQ(z->data().data()[5], 7.0);
    EXPECT_EQ(before.data()[5], 1.0); // the array handed out before is untouched
    doc.undoOperation();
    EXPECT_EQ(z->data().data()[5], 1.0);
    // There is no row 2 in a 2-row grid, so the write throws DatasetException.
    EXPECT_THROW(doc.apply(std::make_unique<OperationDatasetSetVal2D>("z", 2, 0, 1.0)),
                 DatasetException);

    ci.SetData("x", arr({1, 2}));
    // The new perr column gets one zero per existing value. Undo leaves the dataset with no perr
    // at all, and an unknown column name throws DatasetException.
    doc.apply(std::make_unique<OperationDatasetAddColumn>("x", "perr"));
    EXPECT_EQ(values(ds1(doc, "x")->perr()), (std::vector<double>{0, 0}));
    doc.undoOperation();
    EXPECT_FALSE(ds1(doc, "x")->perr());
    EXPECT_THROW(doc.apply(std::make_unique<OperationDatasetAddColumn>("x", "bogus")),
                 DatasetException);
}

} // namespace
