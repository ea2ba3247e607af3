// The dataset browser's Copy and Paste through the clipboard.
#include "datasets/dataset1d.h"
#include "dialogs/datasetbrowserwidget.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "scripting/clipboard.h"
#include "testsupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// Copies dataset x out of one document's browser and pastes it into a second document that already
// holds an x, checking the clipboard text, the new name x_2, the selection and the single undo
// step. Then it shows that plain clipboard text with no dataset MIME type, and dataset-typed data
// whose text is not values, are both refused with no change.
TEST(DatasetBrowserClipboard, CopyAndPasteBetweenDocuments) {
    Document a;
    auto x = std::make_shared<Dataset>(std::initializer_list<double>{4, 5.5, -6});
    a.applyOperation(std::make_unique<OperationDatasetSet>("x", x));
    DatasetBrowserWidget from(&a);
    from.selectDataset("x");
    ASSERT_EQ(from.selectedDatasets(), QStringList{"x"});
    from.copySelected();
    ASSERT_TRUE(clipboard::isClipboardDataMime());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), x->datasetAsText());

    Document b;
    b.applyOperation(std::make_unique<OperationDatasetSet>(
        "x", std::make_shared<Dataset>(std::initializer_list<double>{1})));
    b.clearHistory();
    DatasetBrowserWidget to(&b);
    // The name x is taken in b, so the pasted copy gets a suffix; history was cleared just before,
    // so the count of one below measures only the paste.
    EXPECT_EQ(to.pasteFromClipboard(), QStringList{"x_2"});
    EXPECT_EQ(b.getData("x_2")->datasetAsText(), x->datasetAsText());
    EXPECT_EQ(to.selectedDatasets(), QStringList{"x_2"});
    EXPECT_EQ(b.undoHistory().size(), 1u);
    b.undoOperation();
    EXPECT_FALSE(b.hasData("x_2"));

    // nothing to paste: nothing happens
    QGuiApplication::clipboard()->setText("1 2 3");
    EXPECT_TRUE(to.pasteFromClipboard().isEmpty());
    EXPECT_FALSE(b.canUndo());
    // dataset text that is not values is refused without a change
    auto* bad = new QMimeData;
    // Data under the dataset MIME type whose text is not values.
    bad->setData(clipboard::dataMimeType, "import os\n");
    QGuiApplication::clipboard()->setMimeData(bad);
    EXPECT_TRUE(to.pasteFromClipboard().isEmpty());
    EXPECT_FALSE(b.canUndo());
    EXPECT_EQ(b.datasetNames(), QStringList{"x"});
}

} // namespace
