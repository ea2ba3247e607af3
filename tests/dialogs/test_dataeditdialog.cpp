// The data editor dialog around its models: selection, buttons and the
// table's clipboard actions.
#include "datasets/dataset1d.h"
#include "datasets/datasettext.h"
#include "derived/exprdatasets.h"
#include "dialogs/dataeditdialog.h"
#include "dialogs/dataeditmodels.h"
#include "dialogs/datasetbrowserwidget.h"
#include "dialogs/recreateregistry.h"
#include "derived/exproperations.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>

namespace {

class DataEdit : public ::testing::Test {
protected:
    // Stores "b" before "a", so the first test's expectation that "a" is selected shows the dialog
    // opens on the browser's first row, not on the first dataset stored.
    void SetUp() override {
        for (auto [name, ds] :
             {std::pair<const char*, std::shared_ptr<DatasetBase>>{
                  "b", std::make_shared<Dataset>(std::initializer_list<double>{1, 2})},
              {"a", std::make_shared<DatasetText>(QStringList{"p", "q"})}})
            doc.applyOperation(std::make_unique<OperationDatasetSet>(name, ds));
        // Clearing the history lets each test count only the undo entries that its own actions
        // create.
        doc.clearHistory();
        // The dialog is built after the datasets exist, so its browser already lists both when it
        // is shown.
        dlg = new DataEditDialog(&doc);
        dlg->show();
    }
    void TearDown() override { dlg->close(); }
    // Looks buttons up by object name, as the tests do for the dialog's other widgets.
    QPushButton* button(const char* name) { return dlg->findChild<QPushButton*>(name); }

    Document doc;
    DataEditDialog* dlg = nullptr;
};

TEST_F(DataEdit, OpensOnTheFirstDatasetAndFollowsTheSelection) {
    EXPECT_EQ(dlg->browser()->selectedDatasets(), QStringList{"a"});
    ASSERT_TRUE(dlg->tableModel());
    // Three rows for a two-entry text dataset: the two values plus the trailing "+" row used for
    // appending.
    EXPECT_EQ(dlg->tableModel()->rowCount(), 3);
    EXPECT_EQ(dlg->findChild<QTextEdit*>("linkedlabel")->toPlainText(), "Linked file: None");
    EXPECT_FALSE(button("unlinkbutton")->isEnabled());

    dlg->browser()->selectDataset("b");
    EXPECT_TRUE(dynamic_cast<DataEditModel1D*>(dlg->tableModel()));
    // A numeric dataset gets the one-dimensional model with four columns, while the text dataset
    // below has a single column.
    EXPECT_EQ(dlg->tableModel()->columnCount(), 4);

    // replaced by a dataset of another kind: the table follows
    doc.applyOperation(std::make_unique<OperationDatasetSet>(
        "b", std::make_shared<DatasetText>(QStringList{"r"})));
    // The replacement comes through a document operation rather than a new selection, and the
    // table still switches to a model for the new kind.
    ASSERT_TRUE(dlg->tableModel());
    EXPECT_EQ(dlg->tableModel()->columnCount(), 1);
    EXPECT_EQ(dlg->tableModel()->data(dlg->tableModel()->index(0, 0)).toString(), "r");

    dlg->browser()->view()->clearSelection();
    // With nothing selected the dialog holds no table model and disables the buttons that act on a
    // dataset.
    EXPECT_FALSE(dlg->tableModel());
    EXPECT_FALSE(button("deletebutton")->isEnabled());

    // the search field filters the tree
    dlg->browser()->searchField()->setText("a");
    // The filter text "a" hides "b": a filtered-out dataset has no index, so an invalid
    // QModelIndex comes back.
    EXPECT_EQ(dlg->browser()->model()->indexOfDataset("b"), QModelIndex());
    EXPECT_TRUE(dlg->browser()->model()->indexOfDataset("a").isValid());
}

TEST_F(DataEdit, DerivedDatasetsSayHowTheyAreMade) {
    doc.applyOperation(std::make_unique<OperationDatasetCreateExpression>(
        "c", std::map<QString, QString>{{"data", "b*2"}}, true));
    dlg->browser()->selectDataset("c");
    const QString label = dlg->findChild<QTextEdit*>("linkedlabel")->toPlainText();
    EXPECT_TRUE(label.startsWith("Linked expression dataset")) << label.toStdString();
    EXPECT_TRUE(label.contains("b*2")) << label.toStdString();

    // and the browser's tool tip beside the name says the same
    const QModelIndex name = dlg->browser()->model()->indexOfDataset("c");
    ASSERT_TRUE(name.isValid());
    // The tool tip is read from the browser's last column, beside the name.
    const QString tip = name.siblingAtColumn(dlg->browser()->model()->columnCount() - 1)
                            .data(Qt::ToolTipRole)
                            .toString();
    EXPECT_TRUE(tip.contains("Linked expression dataset")) << tip.toStdString();
}

TEST_F(DataEdit, ButtonsAndClipboardActionsAreOperations) {
    dlg->browser()->selectDataset("b");
    button("duplicatebutton")->click();
    // The duplicate is named by adding "_copy" and appears in the sorted name list.
    EXPECT_EQ(doc.datasetNames(), (QStringList{"a", "b", "b_copy"}));
    // the selection stays on b through the rebuild
    EXPECT_EQ(dlg->browser()->selectedDatasets(), QStringList{"b"});

    QTableView* table = dlg->table();
    // Current cell row 0 plus an added selection of row 1: the copy has one line per row, each
    // ending in a newline.
    table->setCurrentIndex(table->model()->index(0, 0));
    table->selectionModel()->select(table->model()->index(1, 0), QItemSelectionModel::Select);
    dlg->copyCells();
    EXPECT_EQ(QApplication::clipboard()->text(), "1\n2\n");
    table->setCurrentIndex(table->model()->index(2, 0));
    // Pasting the two copied lines at row 2, the "+" row of a two-value dataset, appends them:
    // length 2 becomes 4.
    dlg->pasteCells();
    EXPECT_EQ(std::dynamic_pointer_cast<Dataset>(doc.getData("b"))->length(), 4u);
    dlg->insertRow();
    EXPECT_EQ(std::dynamic_pointer_cast<Dataset>(doc.getData("b"))->length(), 5u);
    // Three entries: duplicate, paste and insert row, each recorded as one operation.
    EXPECT_EQ(doc.undoHistory().size(), 3u);

    button("deletebutton")->click();
    EXPECT_EQ(doc.datasetNames(), (QStringList{"a", "b_copy"}));
    // Deleting the shown dataset also drops the table model.
    EXPECT_FALSE(dlg->tableModel());
    doc.undoOperation();
    EXPECT_EQ(doc.datasetNames(), (QStringList{"a", "b", "b_copy"}));
}

TEST_F(DataEdit, EditButtonOpensTheRecreationDialogOfDerivedDatasets) {
    doc.applyOperation(std::make_unique<OperationDatasetSet>(
        "twice", std::make_shared<DatasetExpression>(std::map<QString, QString>{{"data", "b*2"}})));
    QStringList opened;
    // Registers a stub that only records the names it is asked to open, and unregisters it with
    // nullptr at the end so later tests start without it.
    registerRecreateDialog(RecreateDialog::DataCreate,
                           [&](Document&, const QString& name, QWidget*) { opened << name; });
    dlg->browser()->selectDataset("b");
    // A plain numeric dataset has no recreation dialog, so the edit button stays hidden until a
    // derived dataset is selected.
    EXPECT_FALSE(button("editbutton")->isVisible());
    dlg->browser()->selectDataset("twice");
    EXPECT_TRUE(button("editbutton")->isVisible());
    button("editbutton")->click();
    EXPECT_EQ(opened, QStringList{"twice"});
    registerRecreateDialog(RecreateDialog::DataCreate, nullptr);
}

} // namespace
