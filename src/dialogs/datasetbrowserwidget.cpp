/*
 * Builds the browser widget around a DatasetBrowserModel and a QTreeView, connects the Group menu,
 * the search field and the tree to the model, and turns the tree's selection into lists of dataset
 * and file names for the actions declared in datasetbrowser.h. Every model reset is bracketed: the
 * selected dataset names are saved before it, and after it they are selected again and the tree is
 * expanded again, so a document change keeps the selection. The context menu is built afresh on
 * each request, and its lambdas capture names, not indexes, so a later rebuild does not affect
 * them. DatasetBrowserPopup wraps one such widget, restricted to a setting's dimensions and data
 * type, and closes once a dataset is chosen.
 */
#include "dialogs/datasetbrowserwidget.h"

#include "dialogs/recreateregistry.h"
#include "document/document.h"
#include "scripting/clipboard.h"
#include "setting/preferences.h"
#include "utils/value.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Every string of this file is translated in the one "DatasetBrowser" context, so menu labels and
// dialog texts share a catalogue section.
QString tr(const char* text) {
    return QCoreApplication::translate("DatasetBrowser", text);
}

} // namespace

DatasetBrowserWidget::DatasetBrowserWidget(Document* doc, QWidget* parent)
    : QWidget(parent), doc_(doc) {
    // A missing preference reads as "filename", and an unknown stored text also falls back to
    // grouping by file name.
    const BrowserGrouping grouping = browserGroupingFromText(
        settingdb().get(QStringLiteral("navtree_grouping"), Value("filename")).str());
    model_ = new DatasetBrowserModel(doc, grouping, this);

    group_ = new QToolButton(this);
    group_->setText(tr("Group"));
    group_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(group_);
    auto* choices = new QActionGroup(menu);
    // The labels stay untranslated here and go through tr as each action is made; the QActionGroup
    // makes the entries exclusive, and the one matching the stored grouping starts checked.
    const std::pair<BrowserGrouping, const char*> groupings[] = {
        {BrowserGrouping::None, "None"},
        {BrowserGrouping::Filename, "Filename"},
        {BrowserGrouping::Type, "Type"},
        {BrowserGrouping::Size, "Size"},
        {BrowserGrouping::Tags, "Tags"}};
    for (const auto& [g, label] : groupings) {
        QAction* a = menu->addAction(tr(label));
        a->setCheckable(true);
        a->setChecked(g == grouping);
        choices->addAction(a);
        // g = g copies the structured binding into the lambda, because C++17 does not allow a
        // structured binding to be captured directly.
        connect(a, &QAction::triggered, this, [this, g = g] { setGrouping(g); });
    }
    group_->setMenu(menu);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(tr("Search"));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, model_, &DatasetBrowserModel::setFilterText);

    view_ = new QTreeView(this);
    view_->setModel(model_);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing starts only on the platform's edit key or on a click on an already selected item, so
    // a double click stays free to choose the dataset.
    view_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setUniformRowHeights(true);
    // Return and Enter on the tree are intercepted in eventFilter to choose the current dataset.
    view_->installEventFilter(this);
    connect(view_, &QWidget::customContextMenuRequested, this,
            &DatasetBrowserWidget::showContextMenu);
    // A double click on a group node gives an empty name, and nothing is chosen.
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        const QString name = model_->datasetName(i);
        if (!name.isEmpty()) Q_EMIT itemChosen(name);
    });
    // the tree is rebuilt on every change: keep it expanded and the
    // selection on the same datasets
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { selected_ = selectedDatasets(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        view_->expandAll();
        restoreSelection();
    });
    // Listeners get dataset names, not indexes; group rows in the selection are dropped by
    // selectedDatasets.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT selectionChanged(selectedDatasets()); });
    view_->expandAll();

    auto* top = new QHBoxLayout;
    top->addWidget(group_);
    top->addWidget(search_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(view_);
}

// The choice is stored before the model regroups, so the next browser that is created starts with
// it.
void DatasetBrowserWidget::setGrouping(BrowserGrouping g) {
    settingdb().set(QStringLiteral("navtree_grouping"), Value(browserGroupingText(g)));
    model_->setGrouping(g);
}

QStringList DatasetBrowserWidget::selectedDatasets() const {
    QStringList out;
    // A dataset can appear under several groups (by tag, say), so one name may come from several
    // rows; the contains check keeps each name once. For example, "x" selected under tags a and b
    // yields ["x"].
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) {
        const QString name = model_->datasetName(i);
        if (!name.isEmpty() && !out.contains(name)) out.append(name);
    }
    // Sorting gives the menu actions and the selectionChanged signal an order that does not depend
    // on click order.
    out.sort();
    return out;
}

QStringList DatasetBrowserWidget::selectedFiles() const {
    QStringList out;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) {
        // Only file group nodes give a name; the "/" group and dataset rows give an empty one and
        // are skipped.
        const QString file = model_->fileName(i);
        if (!file.isEmpty() && !out.contains(file)) out.append(file);
    }
    return out;
}

void DatasetBrowserWidget::selectDataset(const QString& name) {
    const QModelIndex i = model_->indexOfDataset(name);
    // A dataset that the grouping, the filter or the restriction hides has no index, and the
    // selection is then left as it was.
    if (!i.isValid()) return;
    view_->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
    // Making it current as well lets Return in eventFilter choose this dataset.
    view_->setCurrentIndex(i);
}

// Runs after each model reset: names that vanished or are now filtered out are simply not selected
// again, and ClearAndSelect drops whatever else was selected. selectionChanged is emitted after
// every reset, so listeners also learn when names were lost.
void DatasetBrowserWidget::restoreSelection() {
    QItemSelection sel;
    for (const QString& name : selected_) {
        const QModelIndex i = model_->indexOfDataset(name);
        // Only the index itself is added; the Rows flag below widens each one to its full row.
        if (i.isValid()) sel.select(i, i);
    }
    view_->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect |
                                             QItemSelectionModel::Rows);
    Q_EMIT selectionChanged(selectedDatasets());
}

bool DatasetBrowserWidget::eventFilter(QObject* obj, QEvent* ev) {
    // Only key presses on the tree are handled. Returning true keeps the view from also acting on
    // Return or Enter, even on a group row where nothing is chosen.
    if (obj == view_ && ev->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(ev)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QString name = model_->datasetName(view_->currentIndex());
            if (!name.isEmpty()) Q_EMIT itemChosen(name);
            return true;
        }
    }
    return QWidget::eventFilter(obj, ev);
}

void DatasetBrowserWidget::showContextMenu(const QPoint& pos) {
    // makeContextMenu returns null when there is nothing to offer; the unique_ptr deletes the menu
    // once exec has returned.
    std::unique_ptr<QMenu> menu(makeContextMenu(this));
    if (menu) menu->exec(view_->viewport()->mapToGlobal(pos));
}

QMenu* DatasetBrowserWidget::makeContextMenu(QWidget* parent) {
    const QStringList names = selectedDatasets();
    const QStringList files = selectedFiles();
    const bool canpaste = clipboard::isClipboardDataMime();
    // No menu appears when there is no dataset, no file group and nothing to paste.
    if (names.isEmpty() && files.isEmpty() && !canpaste) return nullptr;
    auto* menu = new QMenu(parent);
    QMenu* dsmenu = menu;
    QMenu* filemenu = menu;
    // When datasets and file groups are both selected, their actions go into two submenus; with
    // only one kind they sit at the top level.
    if (!names.isEmpty() && !files.isEmpty()) {
        dsmenu = menu->addMenu(tr("Datasets"));
        filemenu = menu->addMenu(tr("Files"));
    }
    if (!names.isEmpty()) {
        // A linked dataset that can be unlinked enables "Unlink file", an unlinked one that can
        // still be unlinked enables "Unlink relation", and whether datasets can be recreated
        // decides between "Edit" and "Edit data".
        bool anyLinked = false, anyRelation = false, anyRecreate = false, allRecreate = true;
        for (const QString& n : names) {
            auto ds = doc_->getData(n);
            anyLinked = anyLinked || (ds->linked && ds->canUnlink());
            anyRelation = anyRelation || (!ds->linked && ds->canUnlink());
            const bool recreate = canRecreate(*ds);
            anyRecreate = anyRecreate || recreate;
            allRecreate = allRecreate && recreate;
        }
        if (anyRecreate)
            dsmenu->addAction(tr("Edit"), this,
                              [this, names] { recreateDatasets(*doc_, names, this); });
        // With a single name, allRecreate is just whether that dataset can be recreated, so "Edit
        // data" appears only when "Edit" does not.
        if (names.size() == 1 && !allRecreate)
            dsmenu->addAction(tr("Edit data"), this,
                              [this, n = names.front()] { Q_EMIT editDataRequested(n); });
        dsmenu->addAction(tr("Delete"), this, [this, names] { deleteDatasets(*doc_, names); });
        if (anyLinked)
            dsmenu->addAction(tr("Unlink file"), this, [this, names] {
                // The names are split again when the action runs, reading the document at that
                // point, so each unlink action passes on only its own kind.
                QStringList linked;
                for (const QString& n : names)
                    if (doc_->getData(n)->linked) linked.append(n);
                unlinkDatasets(*doc_, linked);
            });
        if (anyRelation)
            dsmenu->addAction(tr("Unlink relation"), this, [this, names] {
                QStringList derived;
                for (const QString& n : names)
                    if (!doc_->getData(n)->linked) derived.append(n);
                unlinkDatasets(*doc_, derived);
            });
        QMenu* tags = dsmenu->addMenu(tr("Tags"));
        // Each existing tag is a checkable entry that is checked only when every selected dataset
        // carries it, which matches toggleTag: in that case it removes the tag from all, otherwise
        // it adds it to all.
        for (const QString& tag : doc_->datasetTags()) {
            bool all = true;
            for (const QString& n : names)
                all = all && doc_->getData(n)->tags.contains(tag);
            QAction* a =
                tags->addAction(tag, this, [this, tag, names] { toggleTag(*doc_, tag, names); });
            a->setCheckable(true);
            a->setChecked(all);
        }
        tags->addAction(tr("Add..."), this, [this, names] {
            bool ok = false;
            const QString text = QInputDialog::getText(this, tr("New tag"), tr("Enter new tag"),
                                                       QLineEdit::Normal, QString(), &ok);
            // A cancelled dialog adds nothing; an accepted text is cleaned and applied by addTag.
            if (ok) addTag(*doc_, text, names);
        });
        dsmenu->addAction(tr("Copy"), this, [this] { copySelected(); });
        // "Use as" is offered only for a single dataset, and is shown disabled when no widget
        // setting fits it.
        if (names.size() == 1) {
            const QStringList paths = datasetSettingsFitting(*doc_, names.front());
            QMenu* useas = dsmenu->addMenu(tr("Use as"));
            useas->setEnabled(!paths.isEmpty());
            for (const QString& path : paths)
                useas->addAction(path, this,
                                 [this, path, n = names.front()] { useDatasetAs(*doc_, path, n); });
        }
    }
    if (!files.isEmpty()) {
        filemenu->addAction(tr("Reload"), this, [this, files] { reloadFiles(files); });
        filemenu->addAction(tr("Unlink all"), this, [this, files] { unlinkByFile(*doc_, files); });
        filemenu->addAction(tr("Delete all"), this, [this, files] { deleteByFile(*doc_, files); });
    }
    // Paste always sits at the top level, outside the submenus.
    if (canpaste)
        menu->addAction(tr("Paste"), this, [this] { pasteFromClipboard(); });
    return menu;
}

void DatasetBrowserWidget::reloadFiles(const QStringList& files) {
    // When some object is connected to reloadRequested, the reload is left to it; otherwise the
    // browser reloads here and shows the summary.
    if (isSignalConnected(QMetaMethod::fromSignal(&DatasetBrowserWidget::reloadRequested))) {
        Q_EMIT reloadRequested(files);
        return;
    }
    // The box is modeless and deletes itself when closed; its object name makes it findable
    // through findChild.
    auto* box = new QMessageBox(
        QMessageBox::Information, tr("Reload"),
        reloadWithSummary(*doc_, QSet<QString>(files.begin(), files.end())), QMessageBox::Ok,
        this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("reloadresult"));
    box->show();
}

DatasetBrowserPopup::DatasetBrowserPopup(Document* doc, const QString& current, int dimensions,
                                         const QString& datatype, QWidget* parent)
    : QWidget(parent, Qt::Popup) {
    // As a Qt::Popup window it closes when the user presses outside it, and this attribute then
    // deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    browser_ = new DatasetBrowserWidget(doc, this);
    // The restriction is set before the current dataset is selected, so a current dataset that
    // does not fit is not found and nothing is selected.
    browser_->model()->setRestriction(dimensions, datatype);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    if (!current.isEmpty()) browser_->selectDataset(current);
    connect(browser_, &DatasetBrowserWidget::itemChosen, this, [this](const QString& name) {
        Q_EMIT sigDatasetClicked(name);
        // The choice is emitted before closing, and the close then deletes the popup.
        close();
    });
    resize(400, 300);
}

void DatasetBrowserPopup::closeEvent(QCloseEvent* ev) {
    // closing is emitted for every close, whether by a choice or by a click outside.
    Q_EMIT closing();
    QWidget::closeEvent(ev);
}

void DatasetBrowserWidget::copySelected() {
    const QStringList names = selectedDatasets();
    // An empty selection copies nothing and leaves the clipboard untouched.
    if (!names.isEmpty())
        clipboard::copyDatasets(*doc_, names);
}

QStringList DatasetBrowserWidget::pasteFromClipboard() {
    try {
        const QStringList names = clipboard::pasteDatasets(*doc_);
        // Selecting the first pasted dataset does nothing when the filter or the grouping hides
        // it.
        if (!names.isEmpty())
            selectDataset(names.front());
        return names;
    } catch (const std::exception& e) {
        // a refused paste changes nothing; say why where messages go
        doc_->log(QString::fromUtf8(e.what()));
        return {};
    }
}
