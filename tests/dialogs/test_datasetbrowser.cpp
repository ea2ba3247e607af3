// The dataset browser's tree, filter and the actions on datasets.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasettext.h"
#include "derived/exprdatasets.h"
#include "dialogs/datasetbrowser.h"
#include "dialogs/datasetbrowserwidget.h"
#include "dialogs/recreateregistry.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/linkedfile.h"
#include "document/operations.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTextStream>
#include <QTreeView>

#include <functional>

namespace {

// Linked file used in the tests: it reports a fixed filename, saving and reloading do nothing, and
// it keeps an empty rename map.
class FakeLink : public LinkedFileBase {
public:
    explicit FakeLink(const QString& f) : file_(f) {}
    QString filename() const override { return file_; }
    void saveToFile(QTextStream&, const QString&) const override {}
    ReloadResult reloadLinks(Document&) override { return {}; }
    std::map<QString, QString>& renames() override { return renames_; }

private:
    QString file_;
    std::map<QString, QString> renames_;
};

// The tree as text: "group[child,child]" or "name" at the top, joined by "|".
QString tree(const DatasetBrowserModel& m) {
    QStringList top;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QModelIndex i = m.index(r, 0);
        QStringList kids;
        for (int k = 0; k < m.rowCount(i); ++k) {
            EXPECT_EQ(m.parent(m.index(k, 0, i)), i);
            kids.append(m.index(k, 0, i).data().toString());
        }
        top.append(i.data().toString() + (kids.isEmpty() ? QString() : "[" + kids.join(",") + "]"));
    }
    return top.join("|");
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        // x and y share one link to "/data/run1.csv"; labels and img are unlinked; x and labels
        // are tagged "fit".
        auto link = std::make_shared<FakeLink>("/data/run1.csv");
        auto set = [&](const QString& name, std::shared_ptr<DatasetBase> ds) {
            doc.applyOperation(std::make_unique<OperationDatasetSet>(name, std::move(ds)));
        };
        auto y = std::make_shared<Dataset>(std::initializer_list<double>{1, 2, 3});
        y->linked = link;
        auto x = std::make_shared<Dataset>(std::initializer_list<double>{4, 5, 6});
        x->linked = link;
        set("y", y);
        set("x", x);
        set("labels", std::make_shared<DatasetText>(QStringList{"a", "b"}));
        set("img", std::make_shared<Dataset2D>(NDArray::fromRows({{1, 2}, {3, 4}})));
        doc.applyOperation(std::make_unique<OperationDataTag>("fit", QStringList{"x", "labels"}));
        doc.clearHistory();
    }
    Document doc;
};

TEST_F(Browser, GroupingAndFilter) {
    struct Case {
        BrowserGrouping grouping;
        QString filter;
        int dims;
        QString type;
        QString expected;
    };
    // Groups in the expected texts: unlinked datasets go under "/", linked ones under the file's
    // base name, and untagged ones under "None"; size groups are sorted as text, so "2" comes
    // before "2×2" and "3".
    const Case cases[] = {
        {BrowserGrouping::None, "", 0, "all", "img|labels|x|y"},
        {BrowserGrouping::Filename, "", 0, "all", "/[img,labels]|run1.csv[x,y]"},
        {BrowserGrouping::Tags, "", 0, "all", "None[img,y]|fit[labels,x]"},
        {BrowserGrouping::Size, "", 0, "all", "2[labels]|2×2[img]|3[x,y]"},
        // the file is a row text only where it is a column
        {BrowserGrouping::None, "RUN1", 0, "all", "x|y"},
        {BrowserGrouping::Filename, "RUN1", 0, "all", ""},
        {BrowserGrouping::Filename, "im", 0, "all", "/[img]"},
        {BrowserGrouping::None, "fit", 0, "all", "labels|x"},
        {BrowserGrouping::None, "nothing matches", 0, "all", ""},
        {BrowserGrouping::None, "", 1, "numeric", "x|y"},
        {BrowserGrouping::None, "", 0, "text", "labels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(browserGroupingText(c.grouping) + " / " + c.filter).toStdString());
        DatasetBrowserModel m(&doc, c.grouping);
        m.setRestriction(c.dims, c.type);
        m.setFilterText(c.filter);
        EXPECT_EQ(tree(m), c.expected);
    }
    // Unknown grouping text falls back to Filename.
    EXPECT_EQ(browserGroupingFromText("tags"), BrowserGrouping::Tags);
    EXPECT_EQ(browserGroupingFromText("bogus"), BrowserGrouping::Filename);
}

TEST_F(Browser, FollowsTheDocumentAndRenamesThroughTheNameCell) {
    DatasetBrowserModel m(&doc, BrowserGrouping::None);
    // With no grouping the rows are img, labels, x and y, so row 2 is x, whose File column shows
    // the full path.
    EXPECT_EQ(m.headerData(3, Qt::Horizontal).toString(), "File");
    EXPECT_EQ(m.index(2, 3).data().toString(), "/data/run1.csv");
    // The name tool tip lists the tags, and column 1's tool tip embeds a PNG preview as a base64
    // data URL.
    EXPECT_TRUE(m.index(2, 0).data(Qt::ToolTipRole).toString().contains("Tags: fit"));
    EXPECT_TRUE(m.index(2, 1).data(Qt::ToolTipRole).toString().contains("data:image/png;base64,"));

    const QModelIndex labels = m.indexOfDataset("labels");
    // Refused names: empty, leading space, a name already taken, and a line break.
    for (const char* bad : {"", " padded", "x", "a\nb"})
        EXPECT_FALSE(m.setData(labels, QString(bad))) << bad;
    // A rename is an undoable operation, and the model follows both the rename and its undo.
    EXPECT_TRUE(m.setData(labels, "names"));
    EXPECT_EQ(tree(m), "img|names|x|y");
    doc.undoOperation();
    EXPECT_EQ(tree(m), "img|labels|x|y");
}

TEST(BrowserPreview, LinesAtZeroOrBottomAndTheValuesInBlue) {
    struct Case {
        Column values;
        int zeroRow; // where the black horizontal line is
    };
    // Values from -50000 to 49999, so zero lies near the middle of the range.
    std::vector<double> many(100000);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = double(i) - 50000;
    // All-positive values put the zero line on the bottom row, 69; ranges across zero put it near
    // the middle row, 34.
    const Case cases[] = {{Column({1, 2, 3}), 69}, {Column({-1, 1}), 34}, {Column(many), 34}};
    for (const auto& c : cases) {
        const QImage img = datasetPreviewImage(c.values);
        ASSERT_EQ(img.size(), QSize(140, 70));
        // a line at y = 34.5 may fall on either row
        EXPECT_TRUE(img.pixelColor(20, c.zeroRow) == QColor(Qt::black) ||
                    img.pixelColor(20, std::min(c.zeroRow + 1, 69)) == QColor(Qt::black));
        // The background at (20,10) is white, while the pixel at the left edge of that row is
        // black.
        EXPECT_EQ(img.pixelColor(20, 10), QColor(Qt::white));
        EXPECT_EQ(img.pixelColor(0, 10), QColor(Qt::black));
        // rising values: the line starts low at the left and ends high at the right
        int blue = 0;
        // Counts blue pixels in the rightmost column, where the highest value of a rising series
        // is drawn.
        for (int y = 0; y < 70; ++y)
            blue += img.pixelColor(139, y) == QColor(Qt::blue);
        EXPECT_GT(blue, 0);
        EXPECT_NE(img.pixelColor(139, 0), QColor(Qt::white));
    }
}

TEST_F(Browser, PickersCheckSeveralDatasets) {
    DatasetBrowserModel m(&doc, BrowserGrouping::Tags);
    EXPECT_EQ(m.columnCount(), 4);
    // Making the model checkable adds a fifth column, "Select".
    m.setCheckable(true);
    ASSERT_EQ(m.columnCount(), 5);
    EXPECT_EQ(m.headerData(4, Qt::Horizontal).toString(), "Select");
    const QModelIndex x = m.indexOfDataset("x");
    const QModelIndex xcheck = m.index(x.row(), 4, x.parent());
    EXPECT_TRUE(m.flags(xcheck) & Qt::ItemIsUserCheckable);
    // Row 0 at the top level is a tag group, which has no checkbox.
    EXPECT_FALSE(m.flags(m.index(0, 4)) & Qt::ItemIsUserCheckable); // a tag node
    EXPECT_TRUE(m.setData(xcheck, Qt::Checked, Qt::CheckStateRole));
    // Child 0 of the first group, "None", is img; checking it and x gives both names.
    EXPECT_TRUE(m.setData(m.index(0, 4, m.index(0, 0)), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(m.checkedDatasets(), (QStringList{"img", "x"}));
    // The index is looked up again, and the stored check state is read back through the model.
    const QModelIndex again = m.indexOfDataset("x");
    EXPECT_EQ(m.index(again.row(), 4, again.parent()).data(Qt::CheckStateRole).toInt(),
              Qt::Checked);
    EXPECT_TRUE(
        m.setData(m.index(again.row(), 4, again.parent()), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(m.checkedDatasets(), QStringList{"img"});
}

TEST_F(Browser, ActionsAreSingleUndoableOperations) {
    struct Case {
        const char* what;
        std::function<bool(Document&)> act;
        bool done;
        QStringList names; // afterwards
        QString descr;
    };
    const QStringList all{"img", "labels", "x", "y"};
    // All cases act on the fixture's document; each success is undone, so every case starts from
    // the same four names.
    const Case cases[] = {
        {"delete",
         [](Document& d) {
             // "missing" is skipped; the two real datasets are deleted in one operation.
             return deleteDatasets(d, {"x", "img", "missing"});
         },
         true,
         {"labels", "y"},
         "delete dataset(s)"},
        {"duplicate twice",
         [](Document& d) {
             // Naming the same dataset twice gives x_copy and then x_copy_2, in one operation.
             return duplicateDatasets(d, {"x", "x"});
         },
         true,
         {"img", "labels", "x", "x_copy", "x_copy_2", "y"},
         "duplicate dataset(s)"},
        {"delete by file",
         [](Document& d) { return deleteByFile(d, {"/data/run1.csv"}); },
         true,
         {"img", "labels"},
         "delete by file"},
        {"new dataset",
         [](Document& d) { return !newDataset(d, NewDatasetKind::Text).isEmpty(); },
         true,
         {"img", "labels", "new dataset", "x", "y"},
         "set dataset"},
        {"nothing to delete", [](Document& d) { return deleteDatasets(d, {"missing"}); }, false,
         all, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.act(doc), c.done);
        EXPECT_EQ(doc.datasetNames(), c.names);
        ASSERT_EQ(doc.undoHistory().size(), c.done ? 1u : 0u);
        // A failed action leaves no history entry, so there is nothing to undo.
        if (!c.done) continue;
        EXPECT_EQ(doc.undoHistory().back()->descr(), c.descr);
        doc.undoOperation();
        EXPECT_EQ(doc.datasetNames(), all);
    }
}

TEST_F(Browser, TagsUnlinkAndNewNames) {
    // not all carry "fit": added to all; then all carry it: removed from all
    EXPECT_TRUE(toggleTag(doc, "fit", {"x", "y"}));
    EXPECT_TRUE(doc.getData("y")->tags.contains("fit"));
    EXPECT_TRUE(toggleTag(doc, "fit", {"x", "y"}));
    EXPECT_FALSE(doc.getData("x")->tags.contains("fit"));
    EXPECT_TRUE(doc.getData("labels")->tags.contains("fit"));
    // " my tag " is stored as "mytag", with its spaces removed; a tag of only spaces is refused.
    EXPECT_TRUE(addTag(doc, " my tag ", {"img"}));
    EXPECT_TRUE(doc.getData("img")->tags.contains("mytag"));
    EXPECT_FALSE(addTag(doc, "   ", {"img"}));

    // x loses its link while y keeps it; labels was never linked.
    EXPECT_TRUE(unlinkDatasets(doc, {"x", "labels"}));
    EXPECT_FALSE(doc.getData("x")->linked);
    EXPECT_TRUE(doc.getData("y")->linked);
    EXPECT_TRUE(unlinkByFile(doc, {"/data/run1.csv"}));
    EXPECT_FALSE(doc.getData("y")->linked);
    // Two undos take back unlinkByFile and then unlinkDatasets, so x is linked again.
    doc.undoOperation();
    doc.undoOperation();
    EXPECT_TRUE(doc.getData("x")->linked);

    EXPECT_EQ(newDataset(doc, NewDatasetKind::Numerical), "new dataset");
    // "new dataset" is already taken, so the next one gets " 1" added.
    EXPECT_EQ(newDataset(doc, NewDatasetKind::DateTime), "new dataset 1");
    EXPECT_EQ(duplicateName(doc, "x"), "x_copy");
    // Names passed as taken are avoided too, so the next free name is x_copy_3.
    EXPECT_EQ(duplicateName(doc, "x", {"x_copy", "x_copy_2"}), "x_copy_3");
}

// The actions of a menu by text, submenus included, as "Sub/Action".
QStringList menuTexts(QMenu* menu, const QString& prefix = QString()) {
    // Recurses into submenus, prefixing each action with its parent's text and "/", and skips
    // separators.
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        out << prefix + a->text();
        if (a->menu()) out << menuTexts(a->menu(), prefix + a->text() + "/");
    }
    return out;
}

// Searches only the given menu's own actions, not its submenus.
QAction* findAction(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

TEST_F(Browser, UseAsOffersTheFittingDatasetSettingsOutsideTheStylesheet) {
    // Adds a page, a graph on it, and an xy and an image widget on the graph; the paths below show
    // the names page1, graph1, xy1 and image1.
    for (auto [parent, type] : {std::pair<const char*, const char*>{"/", "page"},
                                {"/page1", "graph"},
                                {"/page1/graph1", "xy"},
                                {"/page1/graph1", "image"}})
        doc.applyOperation(std::make_unique<OperationWidgetAdd>(parent, type));
    doc.clearHistory();
    // A 1D dataset fits the xy widget's xData and yData but not the image's data; the 2D img fits
    // the reverse; none of the paths lie under /StyleSheet.
    const QStringList forY = datasetSettingsFitting(doc, "y");
    EXPECT_TRUE(forY.contains("/page1/graph1/xy1/xData")) << forY.join(' ').toStdString();
    EXPECT_TRUE(forY.contains("/page1/graph1/xy1/yData"));
    EXPECT_FALSE(forY.contains("/page1/graph1/image1/data"));
    const QStringList forImg = datasetSettingsFitting(doc, "img");
    EXPECT_TRUE(forImg.contains("/page1/graph1/image1/data")) << forImg.join(' ').toStdString();
    EXPECT_FALSE(forImg.contains("/page1/graph1/xy1/yData"));
    for (const QString& p : forY + forImg)
        EXPECT_FALSE(p.startsWith("/StyleSheet")) << p.toStdString();
    EXPECT_TRUE(datasetSettingsFitting(doc, "absent").isEmpty());

    // through the browser's menu, as one undoable operation
    DatasetBrowserWidget w(&doc);
    w.setGrouping(BrowserGrouping::None);
    w.selectDataset("y");
    std::unique_ptr<QMenu> menu(w.makeContextMenu(nullptr));
    ASSERT_TRUE(menu);
    QAction* useas = findAction(menu.get(), "Use as");
    ASSERT_TRUE(useas && useas->menu());
    QAction* use = findAction(useas->menu(), "/page1/graph1/xy1/yData");
    ASSERT_TRUE(use) << menuTexts(menu.get()).join('|').toStdString();
    // The setting's repr before the change is kept so the undo can be checked against it.
    const QString before = doc.resolveSettingPath(nullptr, "/page1/graph1/xy1/yData")->get().repr();
    use->trigger();
    // After the action the setting holds the dataset name as a quoted string.
    EXPECT_EQ(doc.resolveSettingPath(nullptr, "/page1/graph1/xy1/yData")->get().repr(), "'y'");
    doc.undoOperation();
    EXPECT_EQ(doc.resolveSettingPath(nullptr, "/page1/graph1/xy1/yData")->get().repr(), before);
}

TEST_F(Browser, EditGoesToTheRegisteredRecreationDialog) {
    auto expr = std::make_shared<DatasetExpression>(std::map<QString, QString>{{"data", "x*2"}});
    doc.applyOperation(std::make_unique<OperationDatasetSet>("twice", expr));
    // Expression datasets map to the DataCreate dialog, while a plain dataset maps to no kind.
    EXPECT_EQ(recreateDialogKind(*expr), RecreateDialog::DataCreate);
    EXPECT_FALSE(recreateDialogKind(*doc.getData("x")));

    DatasetBrowserWidget w(&doc);
    w.setGrouping(BrowserGrouping::None);
    w.selectDataset("twice");
    const auto texts = [&] {
        std::unique_ptr<QMenu> menu(w.makeContextMenu(nullptr));
        return menuTexts(menu.get());
    };
    // Edit is offered only once a dialog is registered for the selected datasets' kind.
    EXPECT_FALSE(texts().contains("Edit")); // no dialog registered for it yet
    QStringList opened;
    registerRecreateDialog(RecreateDialog::DataCreate,
                           [&](Document&, const QString& name, QWidget*) { opened << name; });
    EXPECT_TRUE(canRecreate(*expr));
    EXPECT_TRUE(texts().contains("Edit"));
    EXPECT_FALSE(texts().contains("Edit data")); // all selected are re-creatable
    // Returns how many dialogs were opened: x has none, so only "twice" is opened and the count is
    // 1.
    EXPECT_EQ(recreateDatasets(doc, {"x", "twice"}, nullptr), 1);
    EXPECT_EQ(opened, QStringList{"twice"});
    registerRecreateDialog(RecreateDialog::DataCreate, nullptr);
}
TEST_F(Browser, PickerPopupOffersFittingDatasetsAndClosesOnChoice) {
    // Restricted to two dimensions of any type, so img is the only dataset listed; QPointer
    // becomes null once the popup is deleted.
    QPointer<DatasetBrowserPopup> popup = new DatasetBrowserPopup(&doc, "img", 2, "all");
    EXPECT_TRUE(popup->windowFlags() & Qt::Popup);
    popup->browser()->setGrouping(BrowserGrouping::None);
    DatasetBrowserModel* m = popup->browser()->model();
    QStringList shown;
    for (int r = 0; r < m->rowCount(); ++r)
        shown << m->datasetName(m->index(r, 0));
    EXPECT_EQ(shown, QStringList{"img"});
    QString chosen;
    bool closed = false;
    QObject::connect(popup, &DatasetBrowserPopup::sigDatasetClicked,
                     [&](const QString& n) { chosen = n; });
    QObject::connect(popup, &DatasetBrowserPopup::closing, [&] { closed = true; });
    popup->show();
    QTreeView* view = popup->browser()->view();
    view->setCurrentIndex(m->indexOfDataset("img"));
    // Return on the current item emits the chosen name and the closing signal.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(chosen, "img");
    EXPECT_TRUE(closed);
    // Runs the pending deferred deletions, so a popup scheduled for deletion when it closed is
    // destroyed now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull()); // deleted once closed
}
} // namespace
