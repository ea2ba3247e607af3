/*
 * Builds the import dialog from the "import.ui" form and fills its tab widget with one ImportTab
 * per registry entry, followed by any promoted plugin tabs. Every change of file name, encoding,
 * tab option or watched clipboard goes into doPreview. doPreview asks the current tab for a
 * preview and enables Import from the answer. Browsing picks a file and lets guessTab choose the
 * tab for it. doImport builds an ImportRequest from the shared controls and hands it to the
 * current tab. Preferences keep the last tab, the last browse filter and a file history of at most
 * 50 names across runs.
 */
#include "dialogs/importdialog.h"

#include "dataimport/importbase.h"
#include "dialogs/exceptiondialog.h"
#include "dialogs/formloader.h"
#include "dialogs/importtab.h"
#include "dialogs/importtabhdf.h"
#include "dialogs/importtabplugin.h"
#include "dialogs/importtabs_text.h"
#include "document/document.h"
#include "document/loading.h"
#include "setting/preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

// Built once on first call and returned by reference. Each dialog copies it while being
// constructed, so entries added later reach only dialogs made afterwards. The order here is the
// tab order, which guessTab searches from the end.
std::vector<ImportTabEntry>& importTabRegistry() {
    static std::vector<ImportTabEntry> registry{
        {QObject::tr("&Standard"), [](QWidget* p) -> ImportTab* { return new ImportTabStandard(p); }},
        {QObject::tr("CS&V"), [](QWidget* p) -> ImportTab* { return new ImportTabCSV(p); }},
        {QObject::tr("&2D"), [](QWidget* p) -> ImportTab* { return new ImportTab2D(p); }},
        {QObject::tr("&ND"), [](QWidget* p) -> ImportTab* { return new ImportTabND(p); }},
        {QObject::tr("HDF&5"), makeHDF5ImportTab},
        {QObject::tr("FI&TS"), makeFITSImportTab},
        {QObject::tr("Plugins"), makePluginImportTab},
    };
    return registry;
}

namespace {

// The file-name text that stands for the clipboard's contents; doImport never links it and never
// adds it to the history.
const QString kClipboard = QStringLiteral("{clipboard}");
const QString kHistoryKey = QStringLiteral("ImportDialog_filenameedit_HistoryCombo");
// Caps the history both when it is read from preferences and when it is written back.
constexpr int kHistoryMax = 50;

// The directory of the last file chosen by browsing, for this run only.
QString& lastBrowseDir() {
    static QString dir;
    return dir;
}

// Preferences come from a file anyone may have edited: wrong types count
// as absent.
int prefInt(const QString& key, int def) {
    // The stored integer is clamped to -1..1000000 before narrowing to int, so a huge value cannot
    // overflow; 5000000000 becomes 1000000, which the constructor's tab-index check then rejects.
    const Value v = settingdb().get(key, def);
    return v.type() == Value::Type::Int ? int(std::clamp<std::int64_t>(v.toInt(), -1, 1000000))
                                        : def;
}
QString prefStr(const QString& key) {
    const Value v = settingdb().get(key, QString());
    return v.type() == Value::Type::Str ? v.toStr() : QString();
}
// Drops non-strings and empty strings, and stops adding at 50, so a hand-edited list of any length
// yields at most kHistoryMax names.
QStringList prefStrings(const QString& key) {
    const Value v = settingdb().get(key, Value::list());
    QStringList out;
    if (v.isSequence())
        for (const Value& s : v.items())
            if (s.isStr() && !s.toStr().isEmpty() && out.size() < kHistoryMax) out << s.toStr();
    return out;
}

// Restores the cursor however the import ends.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

std::function<void(QWidget*, const QString&, const QString&, const QString&)>&
ImportDialog::warningHandler() {
    // One handler is shared by every dialog, so replacing it changes all of them. The default is a
    // modal warning box that shows the details as informative text only when they are non-empty.
    static std::function<void(QWidget*, const QString&, const QString&, const QString&)> handler =
        [](QWidget* parent, const QString& title, const QString& text, const QString& details) {
            QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
            if (!details.isEmpty()) box.setInformativeText(details);
            box.exec();
        };
    return handler;
}

// Every control is looked up before anything is wired, so a form missing a control throws
// ResourceError before any connection exists. The hooks showException and chooseFile get their
// defaults here and may be replaced after construction.
ImportDialog::ImportDialog(Document* doc, QWidget* parent) : QDialog(parent), doc_(doc) {
    form_ = loadForm(QStringLiteral("import.ui"), this);
    methodtab_ = formChild<QTabWidget>(form_, "methodtab");
    filenameedit_ = formChild<QComboBox>(form_, "filenameedit");
    encodingcombo_ = formChild<QComboBox>(form_, "encodingcombo");
    linkcheckbox_ = formChild<QCheckBox>(form_, "linkcheckbox");
    prefixcombo_ = formChild<QComboBox>(form_, "prefixcombo");
    suffixcombo_ = formChild<QComboBox>(form_, "suffixcombo");
    tagcombo_ = formChild<QComboBox>(form_, "tagcombo");
    auto* buttons = formChild<QDialogButtonBox>(form_, "buttonBox");
    auto* browsebutton = formChild<QPushButton>(form_, "browsebutton");
    auto* clipbutton = formChild<QPushButton>(form_, "clipbutton");

    showException = [](QWidget* parent, const ExceptHook::ExceptionInfo& info) {
        ExceptionDialog::showException(info, parent);
    };
    chooseFile = [](QWidget* parent, const QString& title, const QString& start,
                    const QStringList& filters, QString* filter) {
        return QFileDialog::getOpenFileName(parent, title, start,
                                            filters.join(QStringLiteral(";;")), filter);
    };

    // Import starts disabled; only doPreview enables it, after a tab reports a usable preview.
    importbutton_ = buttons->addButton(tr("&Import"), QDialogButtonBox::ApplyRole);
    importbutton_->setEnabled(false);
    connect(importbutton_, &QPushButton::clicked, this, &ImportDialog::doImport);
    // Reset is wired only when the form's button box has a Reset button.
    if (QPushButton* reset = buttons->button(QDialogButtonBox::Reset))
        connect(reset, &QPushButton::clicked, this, &ImportDialog::doReset);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    encodingcombo_->addItems(textEncodings());
    encodingcombo_->setCurrentText(QStringLiteral("utf_8"));
    linkcheckbox_->setChecked(true);
    // The history fills the drop-down, but the edit starts empty and typed names are never
    // inserted as items; doImport alone maintains the list.
    filenameedit_->addItems(prefStrings(kHistoryKey));
    filenameedit_->setEditText(QString());
    filenameedit_->setInsertPolicy(QComboBox::NoInsert);

    // Backs path completion in the file-name edit. With name-filter disabling off, files that do
    // not match are hidden instead of greyed out. setCompletionFilter sets the filters per tab.
    fsmodel_ = new QFileSystemModel(this);
    fsmodel_->setRootPath(QString());
    fsmodel_->setNameFilterDisables(false);
    auto* completer = new QCompleter(fsmodel_, this);
    filenameedit_->setCompleter(completer);

    // Works on a copy, so adding the promoted plugin tabs leaves the shared registry untouched.
    // Each tab is parented to the tab widget, and its option changes re-run the preview.
    std::vector<ImportTabEntry> entries = importTabRegistry();
    for (ImportTabEntry& promoted : promotedPluginImportTabs())
        entries.push_back(std::move(promoted));
    for (const ImportTabEntry& entry : entries) {
        ImportTab* tab = entry.make(methodtab_);
        methodtab_->addTab(tab, entry.title);
        tabs_.push_back(tab);
        connect(tab, &ImportTab::sigOptionsChanged, this, &ImportDialog::doPreview);
    }

    connect(browsebutton, &QPushButton::clicked, this, &ImportDialog::browse);
    connect(clipbutton, &QPushButton::clicked, this, [this] { setFilename(kClipboard); });
    connect(filenameedit_, &QComboBox::editTextChanged, this, &ImportDialog::doPreview);
    connect(encodingcombo_, &QComboBox::editTextChanged, this, &ImportDialog::doPreview);
    // The clipboard is watched only when the application is a GUI application; otherwise
    // clipboardChanged is never called.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app->clipboard(), &QClipboard::dataChanged, this, &ImportDialog::clipboardChanged);

    // The saved index is used only when it lies in 0..count-1, otherwise tab 0. The blocker keeps
    // the restore from emitting currentChanged, and tabChanged is connected afterwards. The
    // explicit call then loads the first tab's form and runs exactly one initial preview.
    const int last = prefInt(QStringLiteral("import_lasttab"), 0);
    const QSignalBlocker block(methodtab_);
    methodtab_->setCurrentIndex(last >= 0 && last < methodtab_->count() ? last : 0);
    connect(methodtab_, &QTabWidget::currentChanged, this, &ImportDialog::tabChanged);
    tabChanged(methodtab_->currentIndex());
}

ImportDialog::~ImportDialog() = default;

// Strips compression suffixes one at a time from the lower-cased name. "Data.CSV.gz" gives ".csv"
// and "a.h5.bz2.gz" gives ".h5". ".bashrc", whose dot is at position 0, gives empty, and so do
// "README" and "x.gz".
QString ImportDialog::fileExtension(const QString& filename) {
    QString name = QFileInfo(filename).fileName().toLower();
    for (;;) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0) return QString(); // none, or a hidden file's name
        const QString ext = name.mid(dot);
        if (ext != QLatin1String(".gz") && ext != QLatin1String(".bz2")) return ext;
        name.truncate(dot);
    }
}

// completeBaseName drops only the last suffix, and \w with Unicode properties keeps letters,
// digits and underscores of any script. For example, "run 1.data.csv" becomes "run 1.data" and
// then "run_1_data".
QString ImportDialog::cleanedBaseName(const QString& filename) {
    QString base = QFileInfo(filename).completeBaseName();
    static const QRegularExpression bad(QStringLiteral("[^\\w]"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    base.replace(bad, QStringLiteral("_"));
    return base;
}

QString ImportDialog::filename() const {
    return filenameedit_->currentText();
}

void ImportDialog::setFilename(const QString& filename) {
    filenameedit_->setEditText(filename);
}

ImportTab* ImportDialog::currentTab() const {
    const int i = methodtab_->currentIndex();
    // Null when no tab is current (index -1) or when the index lies beyond the tabs built here.
    return i >= 0 && i < int(tabs_.size()) ? tabs_[std::size_t(i)] : nullptr;
}

bool ImportDialog::importEnabled() const {
    return importbutton_->isEnabled();
}

// Tabs with an empty label add no filter; a tab labelled "CSV files" with .csv and .tsv adds "CSV
// files (*.csv *.tsv)". browse finds the saved filter by exact text, so these strings must stay
// stable between runs.
QStringList ImportDialog::browseFilters() const {
    QStringList filters{tr("All files (*)")};
    for (const ImportTab* tab : tabs_) {
        const QString label = tab->filterLabel();
        if (label.isEmpty()) continue;
        QStringList pats;
        for (const QString& e : tab->extensions())
            pats << QLatin1Char('*') + e;
        filters << QStringLiteral("%1 (%2)").arg(label, pats.join(QLatin1Char(' ')));
    }
    return filters;
}

void ImportDialog::tabChanged(int /*index*/) {
    // The tab's form must be loaded before the completion filter and the preview use it.
    if (ImportTab* tab = currentTab()) tab->ensureLoaded();
    setCompletionFilter();
    doPreview();
}

void ImportDialog::setCompletionFilter() {
    // When the tab lists no extensions, the filters are cleared and every file completes.
    QStringList pats;
    if (ImportTab* tab = currentTab())
        for (const QString& e : tab->extensions())
            pats << QLatin1Char('*') + e;
    fsmodel_->setNameFilters(pats);
}

void ImportDialog::clipboardChanged() {
    // Only a clipboard preview depends on the clipboard's contents, so other changes are ignored.
    if (filename() == kClipboard) doPreview();
}

// Runs on each keystroke in the file name or encoding and on each tab option change, but never
// while an import is running. The current tab index is saved on every call. An empty encoding
// returns early and leaves the Import button as it was.
void ImportDialog::doPreview() {
    ImportTab* tab = currentTab();
    if (!tab || importing_) return;
    settingdb().set(QStringLiteral("import_lasttab"), methodtab_->currentIndex());
    tab->ensureLoaded();
    const QString encoding = encodingcombo_->currentText().trimmed();
    if (encoding.isEmpty()) return;
    const QString name = filename();
    QString clip;
    if (name == kClipboard) clip = QGuiApplication::clipboard()->text();
    bool ok = false;
    // Any std::exception from the tab counts as a failed preview and disables Import. The button
    // is enabled only when the preview succeeds and okToImport also agrees.
    try {
        ok = tab->doPreview(name, encoding, clip);
    } catch (const std::exception&) {
        ok = false;
    }
    importbutton_->setEnabled(ok && tab->okToImport());
}

// Searches from the last tab backwards, so later tabs such as promoted plugin tabs win an
// extension over the built-in ones. Switching the index emits currentChanged, which loads the tab
// and previews; useFiletype then runs on the chosen tab.
void ImportDialog::guessTab(const QString& filename) {
    const QString ext = fileExtension(filename);
    if (ext.isEmpty()) return;
    for (int i = int(tabs_.size()) - 1; i >= 0; --i) {
        ImportTab* tab = tabs_[std::size_t(i)];
        if (!tab->isFiletypeSupported(ext)) continue;
        methodtab_->setCurrentIndex(i);
        tab->ensureLoaded();
        tab->useFiletype(ext);
        return;
    }
}

// The saved filter is reused only if it still names one of the current filters. The start
// directory is the typed file's directory when that exists; otherwise it is the last directory
// browsed in this run.
void ImportDialog::browse() {
    const QStringList filters = browseFilters();
    QString selected = prefStr(QStringLiteral("import_filterbrowse"));
    if (!filters.contains(selected)) selected = filters.front();

    QString start = lastBrowseDir();
    const QString typed = filename();
    if (!typed.isEmpty() && typed != kClipboard) {
        const QFileInfo info(typed);
        if (info.absoluteDir().exists()) start = info.absolutePath();
    }
    const QString chosen = chooseFile(this, tr("Browse data file"), start, filters, &selected);
    // A cancelled dialog returns an empty name, and then nothing changes, not even the saved
    // filter.
    if (chosen.isEmpty()) return;
    settingdb().set(QStringLiteral("import_filterbrowse"), selected);
    lastBrowseDir() = QFileInfo(chosen).absolutePath();
    {
        // one preview, of the tab the file selects
        const QSignalBlocker block(filenameedit_);
        // The blocker stops this text change from previewing with the old tab.
        setFilename(chosen);
    }
    // If guessTab switches tabs, the switch runs the preview. If it does not, because the
    // extension is unknown or already belongs to the current tab, the explicit doPreview runs
    // instead.
    const int before = methodtab_->currentIndex();
    guessTab(chosen);
    if (methodtab_->currentIndex() == before) doPreview();
}

void ImportDialog::doReset() {
    {
        // File name and encoding change with their signals blocked, so the single doPreview at the
        // end runs only after the tab itself has been reset.
        const QSignalBlocker b1(filenameedit_), b2(encodingcombo_);
        filenameedit_->setEditText(QString());
        encodingcombo_->setCurrentText(QStringLiteral("utf_8"));
    }
    linkcheckbox_->setChecked(true);
    prefixcombo_->setEditText(QString());
    suffixcombo_->setEditText(QString());
    if (ImportTab* tab = currentTab()) {
        tab->ensureLoaded();
        tab->reset();
    }
    doPreview();
}

// Does nothing without a current tab or with an empty file name. The clipboard is never linked and
// keeps its literal name, while a file gets its absolute path.
void ImportDialog::doImport() {
    ImportTab* tab = currentTab();
    const QString name = filename();
    if (!tab || name.isEmpty()) return;
    tab->ensureLoaded();

    ImportRequest req;
    req.document = doc_;
    req.encoding = encodingcombo_->currentText().trimmed();
    const bool clip = name == kClipboard;
    req.linked = !clip && linkcheckbox_->isChecked();
    req.filename = clip ? name : QFileInfo(name).absoluteFilePath();
    if (clip) req.clipboardText = QGuiApplication::clipboard()->text();
    // Tags split on any run of whitespace, and empty parts are dropped.
    req.tags = tagcombo_->currentText().split(QRegularExpression(QStringLiteral("\\s+")),
                                              Qt::SkipEmptyParts);
    // "$FILENAME" becomes the cleaned base name; the prefix "$FILENAME_" with "/d/run 1.csv" gives
    // "run_1_", and for the clipboard the base name is "_clipboard_".
    const QString base = cleanedBaseName(name);
    req.prefix = prefixcombo_->currentText().replace(QStringLiteral("$FILENAME"), base);
    req.suffix = suffixcombo_->currentText().replace(QStringLiteral("$FILENAME"), base);

    bool done = false;
    try {
        // importing_ blocks the previews that signals fire during the import. The busy cursor and
        // the DocSuspend object live only inside the try block, so both end before any warning box
        // opens.
        importing_ = true;
        BusyCursor busy;
        DocSuspend hold(*doc_);
        tab->doImport(req);
        done = true;
    } catch (const ImportFileError& e) {
        importing_ = false;
        warningHandler()(this, tr("Orlix"), tr("Could not read file"),
                         QString::fromStdString(e.what()));
    } catch (const ImportingError& e) {
        importing_ = false;
        warningHandler()(this, tr("Orlix"), tr("Could not read file"),
                         QString::fromStdString(e.what()));
    } catch (...) {
        importing_ = false;
        showException(this, ExceptHook::describeCurrentException(tr("importing data")));
    }
    importing_ = false;

    // Only successful file imports enter the history. The name moves to the front without
    // duplicates, the list is cut to 50 and saved, and the combo's items are updated the same way.
    // The edit text is kept, and signals are blocked so no preview runs.
    if (done && !clip) {
        // the file joins the top of the history
        QStringList history = prefStrings(kHistoryKey);
        history.removeAll(name);
        history.prepend(name);
        while (history.size() > kHistoryMax)
            history.removeLast();
        settingdb().set(kHistoryKey, Value::strings(history));
        const QSignalBlocker block(filenameedit_);
        const QString text = filenameedit_->currentText();
        const int at = filenameedit_->findText(name);
        if (at >= 0) filenameedit_->removeItem(at);
        filenameedit_->insertItem(0, name);
        filenameedit_->setEditText(text);
    }
}
