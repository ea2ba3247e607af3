/*
 * Shows one editable two-column table per kind of custom entry (functions and constants, imports,
 * colours, colour maps) and writes a table back to the document as one operation each time one of
 * its cells changes. refresh rebuilds every table from the document's lists and runs on each
 * document modification, while applyTable goes the other way. The refreshing_ flag is set around
 * programmatic table edits so that filling or reshaping a table does not fire itemChanged back
 * into applyTable. Load and save go through the replaceable chooseFile and record the file in the
 * recent list on success, and every error shows in a red plain-text label below the tabs.
 */
#include "dialogs/customdialog.h"

#include "dialogs/scriptcheck.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/operations.h"
#include "scripting/scriptoperations.h"
#include "setting/preferences.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include <set>

namespace {

// One tab's kind key with its tab title and column headings, marked with QT_TRANSLATE_NOOP so that
// tr() can look them up when the tables are built.
struct KindInfo {
    const char* kind;
    const char* title;
    const char* namecol;
    const char* valuecol;
};
// The order must match kinds(): tables_ is filled in this order, and table() finds a kind's table
// by its position in kinds().
const KindInfo kKinds[] = {
    {"definition", QT_TRANSLATE_NOOP("CustomDialog", "Functions and constants"),
     QT_TRANSLATE_NOOP("CustomDialog", "Name"), QT_TRANSLATE_NOOP("CustomDialog", "Definition")},
    {"import", QT_TRANSLATE_NOOP("CustomDialog", "Imports"),
     QT_TRANSLATE_NOOP("CustomDialog", "Module"), QT_TRANSLATE_NOOP("CustomDialog", "Symbols")},
    {"color", QT_TRANSLATE_NOOP("CustomDialog", "Colors"),
     QT_TRANSLATE_NOOP("CustomDialog", "Name"), QT_TRANSLATE_NOOP("CustomDialog", "Color")},
    {"colormap", QT_TRANSLATE_NOOP("CustomDialog", "Colormaps"),
     QT_TRANSLATE_NOOP("CustomDialog", "Name"),
     QT_TRANSLATE_NOOP("CustomDialog", "Entries (R, G, B[, A]) from 0 to 255")},
};

// What a table cell shows for a stored value: text as it is, colour maps as
// their literal.
QString cellText(const QString& kind, const Value& v) {
    // Colour maps and non-string values are shown through repr, so a colour map cell holds a
    // literal that applyTable can read back with parseLiteral; a plain string is shown unquoted.
    if (kind == QLatin1String("colormap") || !v.isStr()) return v.repr();
    return v.toStr();
}

} // namespace

// Built once, in the same order as kKinds.
const QStringList& CustomDialog::kinds() {
    static const QStringList k{QStringLiteral("definition"), QStringLiteral("import"),
                               QStringLiteral("color"), QStringLiteral("colormap")};
    return k;
}

CustomDialog::CustomDialog(Document* doc, QWidget* parent) : QDialog(parent), doc_(doc) {
    setWindowTitle(tr("Custom definitions - Orlix"));
    setObjectName(QStringLiteral("CustomDialog"));
    // chooseFile is a member that can be replaced; an empty name from it counts as cancelled, and
    // the load or save buttons then do nothing.
    chooseFile = [](QWidget* p, bool save) {
        const QString filter = tr("Orlix document (*.orx)");
        return save ? QFileDialog::getSaveFileName(p, tr("Save custom definitions"), QString(),
                                                   filter)
                    : QFileDialog::getOpenFileName(p, tr("Load custom definitions"), QString(),
                                                   filter);
    };

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    for (const KindInfo& k : kKinds) {
        auto* t = new QTableWidget(0, 2, tabs_);
        t->setObjectName(QStringLiteral("table_") + QLatin1String(k.kind));
        t->setHorizontalHeaderLabels({tr(k.namecol), tr(k.valuecol)});
        t->horizontalHeader()->setStretchLastSection(true);
        t->verticalHeader()->hide();
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        const QString kind = QLatin1String(k.kind);
        // Any edit reapplies the whole table, except while refreshing_ is set by refresh, addRow
        // or removeRows.
        connect(t, &QTableWidget::itemChanged, this, [this, kind] {
            if (!refreshing_) applyTable(kind);
        });
        tabs_->addTab(t, tr(k.title));
        tables_ << t;
    }
    layout->addWidget(tabs_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("errorLabel"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: red"));
    error_->hide();
    layout->addWidget(error_);

    auto* rowbuttons = new QHBoxLayout;
    auto* add = new QPushButton(tr("Add"), this);
    add->setObjectName(QStringLiteral("addButton"));
    auto* remove = new QPushButton(tr("Remove"), this);
    remove->setObjectName(QStringLiteral("removeButton"));
    auto* load = new QPushButton(tr("Load..."), this);
    load->setObjectName(QStringLiteral("loadButton"));
    auto* save = new QPushButton(tr("Save..."), this);
    save->setObjectName(QStringLiteral("saveButton"));
    for (QPushButton* b : {add, remove, load, save})
        rowbuttons->addWidget(b);
    rowbuttons->addStretch();
    layout->addLayout(rowbuttons);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(close);

    connect(add, &QPushButton::clicked, this, &CustomDialog::addRow);
    connect(remove, &QPushButton::clicked, this, &CustomDialog::removeRows);
    connect(load, &QPushButton::clicked, this, [this] {
        const QString f = chooseFile(this, false);
        if (!f.isEmpty()) loadFile(f);
    });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString f = chooseFile(this, true);
        if (!f.isEmpty()) saveFile(f);
    });
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // undo, redo and commands change the lists behind the tables' back
    connect(doc_, &Document::signalModified, this, &CustomDialog::refresh);

    resize(640, 420);
    refresh();
}

QTableWidget* CustomDialog::table(const QString& kind) const {
    const int i = kinds().indexOf(kind);
    return i < 0 ? nullptr : tables_.at(i);
}

QString CustomDialog::errorText() const {
    // Checking the text as well as visibility lets an error be read before the dialog is shown,
    // when isVisible is still false.
    return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString();
}

void CustomDialog::setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

// Stored entries fill the top rows in list order, and rows whose name is blank are kept as that
// many empty rows below. For example, 3 stored entries plus 1 half-typed row give 4 rows, the last
// one emptied of any value already typed.
void CustomDialog::refresh() {
    refreshing_ = true;
    for (const QString& kind : kinds()) {
        QTableWidget* t = table(kind);
        const CustomList& list = doc_->evaluate()->customList(kind);
        // rows being typed (no name yet) stay below the stored ones
        int blank = 0;
        for (int r = 0; r < t->rowCount(); ++r) {
            const QTableWidgetItem* n = t->item(r, 0);
            if (!n || n->text().trimmed().isEmpty()) ++blank;
        }
        t->setRowCount(int(list.size()) + blank);
        for (int r = 0; r < int(list.size()); ++r) {
            t->setItem(r, 0, new QTableWidgetItem(list[r].name));
            t->setItem(r, 1, new QTableWidgetItem(cellText(kind, list[r].value)));
        }
        for (int r = int(list.size()); r < t->rowCount(); ++r) {
            t->setItem(r, 0, new QTableWidgetItem);
            t->setItem(r, 1, new QTableWidgetItem);
        }
    }
    refreshing_ = false;
}

// Builds a list from the rows whose trimmed name is not empty, in row order. It stops without
// touching the document at the first duplicate name or bad colour map. Returns whether the
// document now holds this table's contents.
bool CustomDialog::applyTable(const QString& kind) {
    QTableWidget* t = table(kind);
    if (!t) return false;
    CustomList list;
    std::set<QString> seen;
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString name = t->item(r, 0) ? t->item(r, 0)->text().trimmed() : QString();
        const QString text = t->item(r, 1) ? t->item(r, 1)->text().trimmed() : QString();
        if (name.isEmpty()) continue;
        if (!seen.insert(name).second) {
            setError(tr("'%1' is defined more than once").arg(name));
            return false;
        }
        // Every kind except colormap stores the trimmed cell text as a string value.
        Value value(text);
        if (kind == QLatin1String("colormap")) {
            // only a literal is read: the text never runs
            try {
                // The literal is parsed and then checked as a colour map. Any std::exception from
                // either step becomes the error for that row's name.
                value = Value::parseLiteral(text);
                Evaluate::validateProcessColormap(value);
            } catch (const std::exception& e) {
                setError(tr("Colormap '%1': %2").arg(name, QString::fromUtf8(e.what())));
                return false;
            }
        }
        list.append({name, value});
    }
    // An unchanged list only clears the error, so applying the same table again adds no operation.
    if (list == doc_->evaluate()->customList(kind)) {
        setError(QString());
        return true;
    }
    try {
        // A failing operation leaves its message in the error label and returns false.
        doc_->applyOperation(std::make_unique<OperationSetCustom>(kind, list));
    } catch (const std::exception& e) {
        setError(QString::fromUtf8(e.what()));
        return false;
    }
    setError(QString());
    return true;
}

// The new row is stored only once it gets a name; its empty items are added under refreshing_ so
// that they trigger no apply before the name cell opens for editing.
void CustomDialog::addRow() {
    auto* t = qobject_cast<QTableWidget*>(tabs_->currentWidget());
    if (!t) return;
    refreshing_ = true;
    const int r = t->rowCount();
    t->insertRow(r);
    t->setItem(r, 0, new QTableWidgetItem);
    t->setItem(r, 1, new QTableWidgetItem);
    refreshing_ = false;
    t->setCurrentCell(r, 0);
    t->editItem(t->item(r, 0));
}

void CustomDialog::removeRows() {
    auto* t = qobject_cast<QTableWidget*>(tabs_->currentWidget());
    if (!t) return;
    // Rows are removed in descending order, so each removal leaves the indexes still to remove
    // unchanged: with rows 2 and 5, removing 5 first keeps 2 in place. The current row is used
    // when nothing is selected.
    std::set<int, std::greater<int>> rows;
    for (const QTableWidgetItem* i : t->selectedItems())
        rows.insert(i->row());
    if (rows.empty() && t->currentRow() >= 0) rows.insert(t->currentRow());
    if (rows.empty()) return;
    refreshing_ = true;
    for (int r : rows)
        t->removeRow(r);
    refreshing_ = false;
    // The table's position in tables_ gives its kind, which is then applied once for the whole
    // removal.
    applyTable(kinds().at(tables_.indexOf(t)));
}

bool CustomDialog::loadFile(const QString& filename) {
    // An empty result is taken as success; otherwise it is the message to show.
    const QString error = applyScriptFile(
        *doc_, filename, tr("Unable to load custom definitions '%1'\n\n%2"),
        std::make_unique<OperationLoadCustom>(filename));
    setError(error);
    if (!error.isEmpty()) return false;
    rememberFile(filename);
    return true;
}

bool CustomDialog::saveFile(const QString& filename) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any existing file as it was; errorString then explains the open or commit
    // failure.
    QSaveFile f(filename);
    if (f.open(QIODevice::WriteOnly)) {
        QTextStream out(&f);
        out.setCodec("UTF-8");
        doc_->evaluate()->saveCustomFile(out);
        out.flush();
        if (f.commit()) {
            rememberFile(filename);
            setError(QString());
            return true;
        }
    }
    setError(tr("Unable to save custom definitions '%1'\n\n%2").arg(filename, f.errorString()));
    return false;
}

void CustomDialog::rememberFile(const QString& filename) {
    rememberRecentFile(QStringLiteral("customdialog_recent"), filename);
}
