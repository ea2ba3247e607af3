// Settings that name datasets, and line and fill sets.
#include "datasets/dataset1d.h"
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "setting/settings.h"
#include "setting/settingtypes.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace setting;

namespace {

TEST(SettingData, DatasetSettingsFindMatchingDatasets) {
    Document doc;
    CommandInterface ci(&doc);
    ci.SetData("x", NDArray({1.0, 2.5}));
    ci.SetDataText("t", {"a", "b"});
    ci.SetDataDateTime("d", {0.0});
    ci.SetData2D("z", NDArray(Column(4, 1.0), {2, 2}));
    Settings g("g");
    // The setting starts on x, a one-dimensional numeric dataset, so getData finds it; the next
    // two values show which kinds it turns away.
    auto* one = static_cast<setting::Dataset*>(g.add(std::make_unique<setting::Dataset>("one", "x")));
    EXPECT_TRUE(one->getData(doc));
    one->set(Value("t"));
    EXPECT_FALSE(one->getData(doc)); // text is not numeric
    one->set(Value("z"));
    EXPECT_FALSE(one->getData(doc)); // two dimensions
    // The last constructor argument, all, widens the accepted dimensions, so the same z that the
    // first setting refused is now found.
    auto* all = static_cast<setting::Dataset*>(
        g.add(std::make_unique<setting::Dataset>("all", "z", "", "", false, false, "all")));
    EXPECT_TRUE(all->getData(doc));

    auto* many = static_cast<Datasets*>(g.add(std::make_unique<Datasets>("many", Value::list())));
    // Of these five names one is missing, one is text and one is repeated; the expected count of
    // two fixes how the list filters and keeps them.
    many->set(Value::strings({"z", "x", "missing", "t", "x"}));
    EXPECT_EQ(many->getData(doc).size(), 2u);

    auto* ors = static_cast<DatasetOrStr*>(g.add(std::make_unique<DatasetOrStr>("ors", "")));
    // With the second argument true an empty value gives nullopt; without it the empty text comes
    // back as a one-item list.
    EXPECT_EQ(ors->getData(doc, true), std::nullopt);
    EXPECT_EQ(ors->getData(doc), QStringList{""});
    ors->set(Value("t"));
    EXPECT_EQ(ors->getData(doc), (QStringList{"a", "b"}));
    ors->set(Value("x"));
    // Numbers become text item by item: 2.5 keeps its fraction and 1.0 loses its point.
    EXPECT_EQ(ors->getData(doc), (QStringList{"1", "2.5"}));
    ors->set(Value("d"));
    // A date-time dataset is given as ISO date-time text, the value 0.0 mapping to the string
    // expected here.
    EXPECT_EQ(ors->getData(doc), QStringList{"2009-01-01T00:00:00"});
    ors->set(Value("just text"));
    // A value that names no dataset is returned as the literal text.
    EXPECT_EQ(ors->getData(doc), QStringList{"just text"});
}

TEST(SettingData, ExtendedDatasetsTakeExpressionsAndNumbers) {
    Document doc;
    CommandInterface ci(&doc);
    ci.SetData("x", NDArray({1.0, 2.0}));
    Settings g("g");
    auto* de = static_cast<DatasetExtended*>(g.add(std::make_unique<DatasetExtended>("de", "x")));
    // A bare dataset name counts as a dataset; the expression below does not, yet both give
    // floats.
    EXPECT_TRUE(de->isDataset(doc));
    EXPECT_EQ(de->getFloatArray(doc), (std::vector<double>{1, 2}));
    // Evaluated over x = {1, 2}: 1*10 + 1 = 11 and 2*10 + 1 = 21.
    de->set(Value("x*10 + 1"));
    EXPECT_FALSE(de->isDataset(doc));
    EXPECT_EQ(de->getFloatArray(doc), (std::vector<double>{11, 21}));
    de->set(Value::list({3, 4.5}));
    EXPECT_EQ(de->getFloatArray(doc), (std::vector<double>{3, 4.5}));
    // An expression with an unknown name gives nullopt rather than an empty array.
    de->set(Value("nosuch + 1"));
    EXPECT_EQ(de->getFloatArray(doc), std::nullopt);
}

TEST(SettingData, LineAndFillSetsCycle) {
    Settings g("g");
    auto* lines = static_cast<LineSet*>(g.add(std::make_unique<LineSet>(
        "lines", Value::list({Value::tuple({"dashed", "2pt", "#ff0000", false}),
                              Value::tuple({"solid", "1pt", "black", true})}))));
    // At two pixels per point the first entry's 2pt width becomes 4 pixels.
    PaintScale sc;
    sc.pixperpt = 2;
    // Index 2 over two entries picks entry 0, since 2 mod 2 is 0.
    const QPen p0 = lines->makePen(sc, 2); // wraps to the first entry
    EXPECT_EQ(p0.style(), Qt::DashLine);
    EXPECT_DOUBLE_EQ(p0.widthF(), 4.0);
    EXPECT_EQ(p0.color(), QColor(255, 0, 0));
    // Entry 1 has its last field true, and the pen it gives draws nothing.
    EXPECT_EQ(lines->makePen(sc, 1).style(), Qt::NoPen);
    // An empty list still gives a pen for any index, one that draws nothing.
    lines->set(Value::list());
    EXPECT_EQ(lines->makePen(sc, 0).style(), Qt::NoPen);

    auto* fills = static_cast<FillSet*>(g.add(std::make_unique<FillSet>(
        "fills", Value::list({Value::tuple({"solid", "#00ff00", false}),
                              Value::tuple({"cross", "red", false, 50, "1pt", "dashed", "4pt",
                                            "blue", 10, false})}))));
    // Index 3 over two entries picks entry 1, the cross fill; its 4pt spacing at two pixels per
    // point gives 8.
    const ExtendedBrush b1 = fills->returnBrushExtended(sc, 3);
    EXPECT_EQ(b1.style, QStringLiteral("cross"));
    EXPECT_EQ(b1.transparency, 50);
    EXPECT_DOUBLE_EQ(b1.patternspacing, 8.0);
    EXPECT_EQ(b1.backcolor, QColor(Qt::blue));
    EXPECT_FALSE(b1.backhide);
    EXPECT_EQ(fills->returnBrushExtended(sc, 0).color, QColor(0, 255, 0));
    fills->set(Value::list());
    // With no entries the brush comes back hidden instead of failing.
    EXPECT_TRUE(fills->returnBrushExtended(sc, 0).hide);
}

} // namespace
