/*
 * Shows the datasets picked in a dataset browser as an editable table, with buttons and context
 * actions that change the document. The widgets come from a form file, the browser is put in the
 * splitter's first slot, and the table's model comes from makeDataEditModel for the selected
 * names. selectionChanged builds a new model only when the names differ or no model exists, and it
 * sets which buttons apply. A document change replaces the model only when the dataset's kind
 * changes, because each model also follows the document and refreshes itself. setModel and the
 * destructor both detach the view before the model it shows is freed.
 */
#include "dialogs/dataeditdialog.h"

#include "dialogs/dataeditmodels.h"
#include "dialogs/datasetbrowserwidget.h"
#include "dialogs/formloader.h"
#include "dialogs/recreateregistry.h"
#include "document/document.h"
#include "document/linkedfile.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>

#include <typeinfo>

namespace {

// Uses the "DataEditDialog" translation context, which the model file's own helper also uses.
QString tr(const char* text) {
    return QCoreApplication::translate("DataEditDialog", text);
}

// Falls back to a "None" line when linkedInformationText gives empty text, so each selected
// dataset found in the document adds one line to the info box.
QString linkedInformation(const DatasetBase& ds) {
    const QString info = linkedInformationText(ds);
    return info.isEmpty() ? tr("Linked file: None") : info;
}

} // namespace

DataEditDialog::DataEditDialog(Document* doc, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      doc_(doc) {
    // Closing destroys the dialog; hideEvent emits dialogFinished as it is hidden.
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget* form = loadForm(QStringLiteral("dataedit.ui"), this);
    auto* splitter = formChild<QSplitter>(form, "splitter");
    table_ = formChild<QTableView>(form, "datatableview");
    linked_ = formChild<QTextEdit>(form, "linkedlabel");
    delete_ = formChild<QPushButton>(form, "deletebutton");
    unlink_ = formChild<QPushButton>(form, "unlinkbutton");
    duplicate_ = formChild<QPushButton>(form, "duplicatebutton");
    edit_ = formChild<QPushButton>(form, "editbutton");
    auto* newbutton = formChild<QPushButton>(form, "newbutton");
    auto* importbutton = formChild<QPushButton>(form, "importbutton");
    auto* createbutton = formChild<QPushButton>(form, "createbutton");

    // The browser goes into slot 0 of the splitter, left of the table; stretch factors 3 and 4
    // give it about three sevenths of the width when the splitter grows.
    browser_ = new DatasetBrowserWidget(doc, splitter);
    splitter->insertWidget(0, browser_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 4);
    edit_->setVisible(false); // shown for datasets a dialog can re-create

    connect(browser_, &DatasetBrowserWidget::selectionChanged, this,
            &DataEditDialog::selectionChanged);
    // a dataset replaced by one of another kind under the same name needs
    // another model; the current one follows changes of its own kind
    connect(doc_, &Document::signalModified, this, [this] {
        // A fresh model is built for the same names and compared by dynamic type: if dataset "x"
        // is replaced by a 2D dataset, DataEditModel2D differs from DataEditModel1D and the model
        // is swapped. Two null models count as the same, so nothing is rebuilt when nothing is
        // shown.
        auto fresh = makeDataEditModel(doc_, names_);
        const bool same = fresh && model_ ? typeid(*fresh) == typeid(*model_) : !fresh && !model_;
        if (!same) setModel(std::move(fresh));
    });
    // Each button acts on names_, the names the table shows at the moment of the click.
    connect(delete_, &QPushButton::clicked, this, [this] { deleteDatasets(*doc_, names_); });
    connect(unlink_, &QPushButton::clicked, this, [this] { unlinkDatasets(*doc_, names_); });
    connect(duplicate_, &QPushButton::clicked, this, [this] { duplicateDatasets(*doc_, names_); });
    connect(edit_, &QPushButton::clicked, this, [this] { recreateDatasets(*doc_, names_, this); });
    connect(importbutton, &QPushButton::clicked, this, &DataEditDialog::importRequested);
    connect(createbutton, &QPushButton::clicked, this, &DataEditDialog::createRequested);

    // Each menu entry makes one dataset of its kind; newDataset returns an empty name when nothing
    // was made, and then the browser selection is left alone.
    auto* newmenu = new QMenu(newbutton);
    const std::pair<NewDatasetKind, const char*> kinds[] = {
        {NewDatasetKind::Numerical, "Numerical dataset"},
        {NewDatasetKind::Text, "Text dataset"},
        {NewDatasetKind::DateTime, "Date/time dataset"}};
    for (const auto& [kind, label] : kinds)
        newmenu->addAction(tr(label), this, [this, k = kind] {
            const QString name = newDataset(*doc_, k);
            if (!name.isEmpty()) browser_->selectDataset(name);
        });
    newbutton->setMenu(newmenu);

    // The actions belong to the table and use WidgetWithChildrenShortcut, so their shortcuts fire
    // only while focus is in the table; the ActionsContextMenu policy below lists the same actions
    // as its right-click menu.
    auto addAction = [this](const char* text, QKeySequence key, void (DataEditDialog::*fn)()) {
        auto* a = new QAction(tr(text), table_);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, fn);
        table_->addAction(a);
        return a;
    };
    copy_ = addAction("Copy", QKeySequence::Copy, &DataEditDialog::copyCells);
    paste_ = addAction("Paste", QKeySequence::Paste, &DataEditDialog::pasteCells);
    deleterow_ = addAction("Delete row", QKeySequence(), &DataEditDialog::deleteRow);
    insertrow_ = addAction("Insert row", QKeySequence(), &DataEditDialog::insertRow);
    table_->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Selects the alphabetically first dataset; the explicit call below covers a selection that
    // emitted no signal, and returns at once when the signal already passed these names.
    QStringList all = doc_->datasetNames();
    all.sort();
    if (!all.isEmpty()) browser_->selectDataset(all.front());
    selectionChanged(browser_->selectedDatasets());
}

DataEditDialog::~DataEditDialog() {
    // model_ is destroyed after this body but before the base destructor deletes the child table,
    // so the view is detached first to avoid holding a freed model.
    table_->setModel(nullptr);
}

void DataEditDialog::selectionChanged(const QStringList& names) {
    // a rebuild of the browser after an edit keeps the selection: keep the
    // model, which follows the document itself
    if (names == names_ && (model_ || names.isEmpty())) return;
    // Below, delete and duplicate need any selection, unlink needs one dataset that canUnlink, and
    // the edit button shows when one can be re-created; with two names "a" and "b" the info reads
    // "a: ..." and "b: ..." on separate lines.
    names_ = names;
    setModel(makeDataEditModel(doc_, names));
    const bool any = !names.isEmpty();
    delete_->setEnabled(any);
    duplicate_->setEnabled(any);
    bool canUnlink = false, recreate = false;
    QStringList info;
    for (const QString& n : names) {
        auto ds = doc_->findData(n);
        // Names no longer in the document add nothing.
        if (!ds) continue;
        canUnlink = canUnlink || ds->canUnlink();
        recreate = recreate || canRecreate(*ds);
        info.append(names.size() > 1 ? n + QStringLiteral(": ") + linkedInformation(*ds)
                                     : linkedInformation(*ds));
    }
    unlink_->setEnabled(canUnlink);
    edit_->setVisible(recreate);
    linked_->setPlainText(info.join(QLatin1Char('\n')));
}

void DataEditDialog::setModel(std::unique_ptr<DataEditModel> model) {
    // The view is detached before model_ is reassigned, so it never points at the old model while
    // that is freed; the table actions are enabled only when a model exists.
    table_->setModel(nullptr);
    model_ = std::move(model);
    table_->setModel(model_.get());
    for (QAction* a : {copy_, paste_, deleterow_, insertrow_})
        a->setEnabled(bool(model_));
}

void DataEditDialog::copyCells() {
    if (!model_) return;
    // The selected cells are joined with tabs and newlines by cellsAsText.
    QApplication::clipboard()->setText(cellsAsText(table_->selectionModel()->selectedIndexes()));
}

void DataEditDialog::pasteCells() {
    // Pasting starts at the current cell; a refused paste shows the model's lastError in a
    // warning.
    const QModelIndex at = table_->currentIndex();
    if (!model_ || !at.isValid()) return;
    if (!model_->pasteText(at.row(), at.column(), QApplication::clipboard()->text()))
        QMessageBox::warning(this, tr("Paste"), model_->lastError());
}

void DataEditDialog::deleteRow() {
    // Range and editability are checked by the model, which returns false and changes nothing when
    // they fail.
    if (model_ && table_->currentIndex().isValid())
        model_->deleteRowAt(table_->currentIndex().row());
}

void DataEditDialog::insertRow() {
    if (model_ && table_->currentIndex().isValid())
        model_->insertRowAt(table_->currentIndex().row());
}

void DataEditDialog::hideEvent(QHideEvent* ev) {
    // Emitted on every hide, not only on close.
    QDialog::hideEvent(ev);
    Q_EMIT dialogFinished();
}
