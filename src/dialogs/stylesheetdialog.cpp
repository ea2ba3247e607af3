/*
 * Shows the document's stylesheet as a tree of groups beside a form of setting controls for the
 * selected group, with buttons to load and save stylesheet files. Each tree item keeps its group's
 * slash-separated path under kPathRole; selecting an item calls showGroup, which resolves that
 * path again and builds a fresh page. current_ holds the path on show and builtFrom_ the
 * stylesheet the tree came from, so a document change rebuilds only when the stylesheet object
 * itself was replaced. Load and save errors appear in a label under the splitter.
 */
#include "dialogs/stylesheetdialog.h"

#include "dialogs/scriptcheck.h"
#include "document/document.h"
#include "document/saving.h"
#include "document/widget.h"
#include "qtwidgets/settingcontrol.h"
#include "scripting/scriptoperations.h"
#include "setting/preferences.h"
#include "setting/settings.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

// Role under which each tree item stores its group path, read back by selectGroup and the
// currentItemChanged handler.
constexpr int kPathRole = Qt::UserRole + 1;

// Walks the path one part at a time; a null root, a missing part, or a part naming a setting
// rather than a group gives null. An empty path gives root itself.
Settings* groupAt(Settings* root, const QString& path) {
    Settings* g = root;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Node* n = g ? g->find(part) : nullptr;
        g = n && n->issettings() ? static_cast<Settings*>(n) : nullptr;
    }
    return g;
}

// Depth first, one item per subgroup; a group in "hide" mode is skipped together with all its
// subgroups. "PlotLine" under prefix "xy" gets path "xy/PlotLine".
void addGroups(QTreeWidgetItem* parent, QTreeWidget* tree, Settings* group, const QString& prefix) {
    for (Settings* sub : group->getSettingsList()) {
        if (sub->setnsmode == QLatin1String("hide")) continue;
        const QString path = prefix.isEmpty() ? sub->name : prefix + QLatin1Char('/') + sub->name;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, sub->usertext.isEmpty() ? sub->name : sub->usertext);
        item->setToolTip(0, sub->descr);
        item->setData(0, kPathRole, path);
        addGroups(item, tree, sub, path);
    }
}

} // namespace

StylesheetDialog::StylesheetDialog(Document* doc, QWidget* parent) : QDialog(parent), doc_(doc) {
    setWindowTitle(tr("Edit stylesheet - Orlix"));
    setObjectName(QStringLiteral("StylesheetDialog"));
    // A replaceable member, so the file prompt can be swapped out; the buttons do nothing when it
    // returns an empty name.
    chooseFile = [](QWidget* p, bool save) {
        const QString filter = tr("Orlix stylesheet (*.ost)");
        return save ? QFileDialog::getSaveFileName(p, tr("Save stylesheet"), QString(), filter)
                    : QFileDialog::getOpenFileName(p, tr("Load stylesheet"), QString(), filter);
    };

    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(this);
    tree_ = new QTreeWidget(split);
    tree_->setHeaderHidden(true);
    scroll_ = new QScrollArea(split);
    scroll_->setWidgetResizable(true);
    // Index 1 is the scroll area, so the form side gets twice the tree's stretch.
    split->setStretchFactor(1, 2);
    layout->addWidget(split);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("errorLabel"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: red"));
    error_->hide();
    layout->addWidget(error_);

    auto* filebuttons = new QHBoxLayout;
    auto* load = new QPushButton(tr("Load..."), this);
    load->setObjectName(QStringLiteral("loadButton"));
    auto* save = new QPushButton(tr("Save..."), this);
    save->setObjectName(QStringLiteral("saveButton"));
    filebuttons->addWidget(load);
    filebuttons->addWidget(save);
    filebuttons->addStretch();
    layout->addLayout(filebuttons);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(close);

    // Also fires for selections made by selectGroup; a null item, as when the tree is cleared, is
    // ignored.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item) showGroup(item->data(0, kPathRole).toString());
    });
    connect(load, &QPushButton::clicked, this, [this] {
        const QString f = chooseFile(this, false);
        if (!f.isEmpty()) loadFile(f);
    });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString f = chooseFile(this, true);
        if (!f.isEmpty()) saveFile(f);
    });
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Every modification arrives here; documentChanged decides whether the tree needs rebuilding.
    connect(doc_, &Document::signalModified, this, &StylesheetDialog::documentChanged);

    resize(700, 500);
    rebuildTree();
    // If the stylesheet has no Line group nothing is selected and the form area stays empty.
    selectGroup(QStringLiteral("Line"));
}

Settings* StylesheetDialog::styleSheet() const {
    // Null when the document has no base widget or its settings hold no StyleSheet group.
    Node* n = doc_->basewidget() ? doc_->basewidget()->settings->find(QStringLiteral("StyleSheet"))
                                 : nullptr;
    return n && n->issettings() ? static_cast<Settings*>(n) : nullptr;
}

void StylesheetDialog::rebuildTree() {
    // Blocked so that removing items does not reach the currentItemChanged handler; current_ and
    // the page on show are left unchanged.
    tree_->blockSignals(true);
    tree_->clear();
    // Recorded even when null, so a document that gains a stylesheet later compares unequal and
    // gets rebuilt.
    builtFrom_ = styleSheet();
    if (Settings* sheet = styleSheet()) addGroups(nullptr, tree_, sheet, QString());
    tree_->blockSignals(false);
}

void StylesheetDialog::documentChanged() {
    // controls follow their own settings; only a replaced stylesheet
    // (another compatibility level, a wiped document) needs new ones
    if (styleSheet() == builtFrom_) return;
    const QString keep = current_;
    rebuildTree();
    // Cleared so that selectGroup builds a new page even for the same path, since the old controls
    // belong to the replaced stylesheet.
    current_.clear();
    // Falls back to Line when the kept path no longer exists.
    if (!selectGroup(keep)) selectGroup(QStringLiteral("Line"));
}

// The first item in depth-first order with the path wins. setCurrentItem normally fires the
// handler that calls showGroup, which sets current_; the comparison then stops a second build, and
// still builds when the item was already current.
bool StylesheetDialog::selectGroup(const QString& path) {
    QTreeWidgetItemIterator it(tree_);
    for (; *it; ++it) {
        if ((*it)->data(0, kPathRole).toString() == path) {
            tree_->setCurrentItem(*it);
            if (current_ != path) showGroup(path);
            return true;
        }
    }
    return false;
}

void StylesheetDialog::showGroup(const QString& path) {
    // Set first, so selectGroup's comparison sees this path as already shown.
    current_ = path;
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    // A path that does not resolve gives an empty page rather than an error.
    if (Settings* group = groupAt(styleSheet(), path)) {
        for (Setting* s : group->getSettingList()) {
            if (s->hidden) continue;
            auto* label = new QLabel(s->usertext.isEmpty() ? s->name : s->usertext, page);
            label->setToolTip(s->descr);
            auto* control = qtwidgets::makeSettingControl(s, doc_, page);
            // Controls are named after their settings so they can be found by name.
            control->setObjectName(s->name);
            control->setToolTip(s->descr);
            qtwidgets::applyChangesToDocument(control, doc_);
            form->addRow(label, control);
        }
    }
    // the old page and its controls go once their signals are done
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The new page is owned by the scroll area and, being resizable, sized to its viewport.
    scroll_->setWidget(page);
}

QList<qtwidgets::SettingControl*> StylesheetDialog::controls() const {
    QWidget* page = scroll_->widget();
    // Only direct children of the page count, which are the controls added to the form.
    return page ? page->findChildren<qtwidgets::SettingControl*>(QString(), Qt::FindDirectChildrenOnly)
                : QList<qtwidgets::SettingControl*>();
}

QString StylesheetDialog::errorText() const {
    return error_->text();
}

void StylesheetDialog::setError(const QString& text) {
    error_->setText(text);
    // An empty text hides the label, so clearing the error also frees its space.
    error_->setVisible(!text.isEmpty());
}

bool StylesheetDialog::loadFile(const QString& filename) {
    // The file passes scriptFileRefusal before OperationLoadStyleSheet is applied; a refusal
    // message gets the file name as %1 and the reason as %2.
    const QString error = applyScriptFile(
        *doc_, filename, tr("Unable to load stylesheet '%1'\n\n%2"),
        std::make_unique<OperationLoadStyleSheet>(filename));
    // Any earlier error is replaced; success clears it.
    setError(error);
    if (!error.isEmpty()) return false;
    rememberFile(filename);
    return true;
}

bool StylesheetDialog::saveFile(const QString& filename) {
    try {
        // A write failure shows its message and the file is not added to the recent list.
        saveStyleSheetFile(*doc_, filename);
    } catch (const std::exception& e) {
        setError(QString::fromUtf8(e.what()));
        return false;
    }
    rememberFile(filename);
    setError(QString());
    return true;
}

void StylesheetDialog::rememberFile(const QString& filename) {
    // The recent list is kept in the preferences under this key, shared by every stylesheet
    // dialog.
    rememberRecentFile(QStringLiteral("stylesheetdialog_recent"), filename);
}
