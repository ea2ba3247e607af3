/*
 * Builds and runs one main window around its own document: the plot view in the centre, the
 * console and docks, menus, toolbars and status bar, and the file cycle of opening, saving,
 * reloading, exporting and closing. Actions are made once into the keyed table oxactions, and
 * menus, toolbars and docks then fetch them by key, so the construction steps must run in the
 * order the constructor gives. Most questions to the user go through the one shared
 * MainWindowPrompts instance, whose function members can be replaced. Preferences are read through
 * helpers that fall back to defaults on values of the wrong type, and a static list of guarded
 * pointers tracks which windows are open.
 */
#include "windows/mainwindow.h"

#include "document/document.h"
#include "document/evaluate.h"
#include "dialogs/createdialogs.h"
#include "dialogs/dataeditdialog.h"
#include "dialogs/datasetbrowser.h"
#include "dialogs/datasetbrowserwidget.h"
#include "dialogs/exportdialog.h"
#include "dialogs/plugindialog.h"
#include "dialogs/errorloadingdialog.h"
#include "dialogs/importdialog.h"
#include "dialogs/scriptcheck.h"
#include "document/export.h"
#include "document/operation.h"
#include "document/painthelper.h"
#include "document/saving.h"
#include "document/svgexport.h"
#include "qtwidgets/controls.h"
#include "scripting/clipboard.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "scripting/documentloader.h"
#include "scripting/scriptoperations.h"
#include "setting/preferences.h"
#include "setting/settings.h"
#include "setting/setting.h"
#include "utils/dates.h"
#include "utils/resources.h"
#include "widgets/xyplotter.h"
#include "windows/consolewindow.h"
#include "windows/dbusinterface.h"
#include "windows/plotwindow.h"
#include "windows/propertydocks.h"
#include "windows/printing.h"
#include "windows/treeeditdock.h"

#include <QAbstractButton>
#include <QAction>
#include <QTimer>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDesktopWidget>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QClipboard>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace {

// Preferences come from a file the user can edit: a value of the wrong type
// reads as the default.
int prefInt(const char* key, int def) {
    // def is also the fallback given to get for a missing key. A stored number is clamped to plus
    // or minus 1,000,000 before narrowing to int, so a huge stored value such as 1e12 reads as
    // 1000000 instead of wrapping round.
    const Value v = settingdb().get(QLatin1String(key), def);
    return v.isNumber() ? int(std::clamp<std::int64_t>(v.toInt(), -1000000, 1000000)) : def;
}
// Only a stored boolean counts: a number such as 1 or the string "true" reads as def.
bool prefBool(const char* key, bool def) {
    const Value v = settingdb().get(QLatin1String(key), def);
    return v.isBool() ? v.toBool() : def;
}
// A missing key, or a value that is not a sequence, gives an empty list.
QStringList prefStrings(const char* key) {
    const Value v = settingdb().get(QLatin1String(key), Value::list());
    return v.isSequence() ? v.toStringList() : QStringList();
}
// Unlike the other helpers this takes a QString key, so keys built at run time, such as the New
// button's preference key, can be passed.
QString prefStr(const QString& key, const QString& def) {
    const Value v = settingdb().get(key, def);
    return v.isStr() ? v.toStr() : def;
}

// A function-local static, so the list exists on first use. The guarded pointers turn null when a
// window is deleted; windows() skips such entries and the destructor prunes them.
QList<QPointer<MainWindow>>& windowList() {
    static QList<QPointer<MainWindow>> list;
    return list;
}

// The tool tip is the status tip wrapped at 25 characters.
QString wrapTip(const QString& tip) {
    QStringList lines;
    QString line;
    for (const QString& word : tip.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A break happens only when the current line is non-empty, so a single word longer than 25
        // characters still gets a line of its own, unbroken. For "Show or hide console window":
        // "Show or hide console" has 20 characters and adding " window" would make 27, so the
        // result is "Show or hide console", a newline, then "window".
        if (!line.isEmpty() && line.size() + 1 + word.size() > 25) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

QString extensionOfFilter(const QString& filter) {
    // "Orlix document files (*.orx)" -> "orx"
    const int star = filter.indexOf(QStringLiteral("(*."));
    if (star < 0) return QString();
    // The extension runs from just after "(*." to the first space or closing parenthesis: "(*.orx
    // *.orxh5)" gives "orx", a filter with no "(*." gives an empty string, and when neither
    // terminator follows, the rest of the string is taken.
    const int end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), star + 3);
    return filter.mid(star + 3, end < 0 ? -1 : end - star - 3);
}

// HDF5 documents are part of every build
constexpr bool hdf5Support() {
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// prompts

MainWindowPrompts MainWindowPrompts::defaults() {
    // Each default opens a modal Qt dialog with exec() and returns only when the user has
    // answered.
    MainWindowPrompts p;
    p.question = [](QWidget* parent, QMessageBox::Icon icon, const QString& title,
                    const QString& text, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton def) {
        QMessageBox box(icon, title, text, buttons, parent);
        box.setDefaultButton(def);
        return QMessageBox::StandardButton(box.exec());
    };
    p.openFileName = [](QWidget* parent, const QString& title, const QString& dir,
                        const QStringList& filters, QString* filter) {
        QFileDialog fd(parent, title, dir);
        fd.setFileMode(QFileDialog::ExistingFile);
        fd.setNameFilters(filters);
        // A requested filter is preselected only when it is one of those offered; otherwise the
        // dialog keeps its first filter.
        if (filter && filters.contains(*filter)) fd.selectNameFilter(*filter);
        // Cancelling, or accepting with nothing selected, returns an empty string and leaves
        // *filter as it was; callers treat the empty string as "no file".
        if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return QString();
        if (filter) *filter = fd.selectedNameFilter();
        return fd.selectedFiles().first();
    };
    p.saveFileName = [](QWidget* parent, const QString& title, const QString& dir,
                        const QStringList& filters, QString* filter) {
        QFileDialog fd(parent, title, dir);
        fd.setAcceptMode(QFileDialog::AcceptSave);
        fd.setFileMode(QFileDialog::AnyFile);
        fd.setNameFilters(filters);
        if (filter && filters.contains(*filter)) fd.selectNameFilter(*filter);
        if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return QString();
        if (filter) *filter = fd.selectedNameFilter();
        return fd.selectedFiles().first();
    };
    // canTrust comes from askUnsafe, which clears it for documents without a name, in the home
    // directory, or under a download or temporary location.
    p.unsafe = [](QWidget* parent, const QString& name, const QString& dir, bool canTrust) {
        // Name and directory are HTML-escaped because the box shows rich text, so a file name
        // containing "<" or "&" appears literally instead of being read as markup.
        QMessageBox box(QMessageBox::Warning,
                        MainWindow::tr("Potentially unsafe code in document"),
                        MainWindow::tr("<p><b>The document '%1' contains potentially unsafe "
                                       "code</b></p><p>Directory: '%2'</p><p>This file could "
                                       "damage your computer or data as it can contain arbitrary "
                                       "code. Please check that the file was made by you or a "
                                       "trusted source.</p>")
                            .arg(name.toHtmlEscaped(), dir.toHtmlEscaped()),
                        QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::RichText);
        QPushButton* allow = box.addButton(MainWindow::tr("Allow"), QMessageBox::YesRole);
        QPushButton* trust =
            box.addButton(MainWindow::tr("Add to trusted locations"), QMessageBox::AcceptRole);
        // The trust button is still shown when canTrust is false, only disabled.
        trust->setEnabled(canTrust);
        QPushButton* skip = box.addButton(MainWindow::tr("Skip"), QMessageBox::RejectRole);
        // Skip is both the default and the escape button, so Enter, Escape and closing the box all
        // end in Skip.
        box.setDefaultButton(skip);
        box.setEscapeButton(skip);
        box.exec();
        // Only the two named buttons give other answers; whatever else ends the box maps to Skip.
        if (box.clickedButton() == allow) return UnsafeAnswer::Allow;
        if (box.clickedButton() == trust) return UnsafeAnswer::AddTrusted;
        return UnsafeAnswer::Skip;
    };
    // Modal dialogs such as the load error dialog are run through this member, so replacing it
    // changes how they are shown.
    p.execDialog = [](QDialog* dialog) { return dialog->exec(); };
    return p;
}

// Built from defaults() once, on first use, and then shared by the whole process; assigning to its
// function members changes how every window asks from then on.
MainWindowPrompts& MainWindowPrompts::instance() {
    static MainWindowPrompts p = defaults();
    return p;
}

namespace {

MainWindowPrompts& prompts() {
    return MainWindowPrompts::instance();
}

QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton def = QMessageBox::NoButton) {
    // def defaults to NoButton, which leaves the box's own default choice in place.
    return prompts().question(parent, icon, title, text, buttons, def);
}

void critical(QWidget* parent, const QString& title, const QString& text) {
    // An error box with a single OK button; the answer is not returned because there is nothing to
    // choose.
    ask(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// The loader's questions answered by the window that loads.
class WindowQuestions : public LoadQuestions {
public:
    // Adapts two closures to the loader's LoadQuestions interface. openFileInWindow builds one per
    // load with lambdas bound to its window's askUnsafe and askReplacementFile, and it lives only
    // for that load.
    WindowQuestions(std::function<bool()> unsafe,
                    std::function<std::optional<QString>(const QString&, const QString&)> moved)
        : unsafe_(std::move(unsafe)), moved_(std::move(moved)) {}
    bool allowUnsafe() override { return unsafe_(); }
    std::optional<QString> replacementFile(const QString& filename,
                                           const QString& message) override {
        return moved_(filename, message);
    }

private:
    std::function<bool()> unsafe_;
    std::function<std::optional<QString>(const QString&, const QString&)> moved_;
};

} // namespace

// ---------------------------------------------------------------------------
// construction

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), document_(new Document(this)) {
    // With WA_DeleteOnClose an accepted close deletes the window, which runs the destructor's
    // unpublishing and list pruning.
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    setWindowIcon(qtwidgets::resourceIcon(QStringLiteral("orlix")));

    // The starting directory for file dialogs: the current directory when dirname_usecwd is set,
    // else the saved dirname, with the home directory when that is missing or not a string.
    if (prefBool("dirname_usecwd", false))
        dirname_ = QDir::currentPath();
    else
        {
        const Value d = settingdb().get(QStringLiteral("dirname"), QDir::homePath());
        dirname_ = d.isStr() ? d.toStr() : QDir::homePath();
    }

    menuBar(); // the menus come first in the window
    // The View menu is made before anything else and stored in menus; makeMenus fetches it from
    // there and places it in the menu bar.
    menus.insert(QStringLiteral("view"), new QMenu(tr("&View"), this));
    // plot_ must exist before makeActions, which copies the plot view's actions into oxactions,
    // and before makeToolbars, which adds the plot view's toolbar.
    plot_ = new PlotWindow(document_, this, nullptr);
    setCentralWidget(plot_);
    console_ = new ConsoleWindow(document_, this);
    addDockWidget(Qt::BottomDockWidgetArea, console_);
    // The console starts hidden; View > Windows shows it.
    console_->hide();

    PluginDialog::registerRecreate();
    // Order matters: the actions come first because the rest looks them up by key; the menus
    // before the docks, since makeEditingDock and makePropertyDocks insert their toggles into View
    // > Windows ahead of view.console; the status bar before updateTrusted, which shows or hides
    // its untrusted label.
    makeActions();
    makeMenus();
    makeToolbars();
    makeStatusbar();
    makeEditingDock();
    makePropertyDocks();

    connect(document_, &Document::signalModified, this, &MainWindow::slotModified);
    connect(document_, &Document::sigSecuritySet, this, [this] { updateTrusted(); });
    connect(document_, &Document::sigAllowedImports, this, &MainWindow::askAllowImports);
    // Starting from unmodified disables Save and Reload until the document first signals a change.
    slotModified(false);
    updateTitle();
    updateTrusted();
    // Runs before CreateWindow adds this window to the list, so windows() does not yet include it
    // here.
    restoreGeometryFromPreferences();
    // Made last, so a bus call can only reach a window whose members all exist.
    dbus_ = std::make_unique<DBusWindowObjects>(this);
}

MainWindow::~MainWindow() {
    // unpublished first: a call must not reach a window being taken apart
    dbus_.reset();
    // the console's interpreter and the plot view use the document, which
    // as the first child would otherwise go before them
    delete console_;
    delete plot_;
    delete propertiesdock_;
    delete formatdock_;
    // Drops this window's entry and also any entries whose windows are already gone.
    windowList().removeAll(QPointer<MainWindow>(this));
    windowList().removeAll(QPointer<MainWindow>());
}

CommandInterpreter* MainWindow::interpreter() const {
    // The interpreter is owned by the console dock, so this is only valid while console_ exists.
    return console_->interpreter();
}

// Windows in the order CreateWindow added them; entries whose windows have been deleted are
// skipped.
QList<MainWindow*> MainWindow::windows() {
    QList<MainWindow*> out;
    for (const auto& w : windowList())
        if (w) out << w.data();
    return out;
}

MainWindow* MainWindow::CreateWindow(const QString& filename, const QString& mode) {
    auto* win = new MainWindow;
    // Shown before loading, so any question the load asks appears over a visible window. On a
    // failed load the window stays open with whatever the document then holds.
    win->show();
    if (!filename.isEmpty())
        win->openFileInWindow(filename);
    else
        win->setupDefaultDoc(mode);
    win->treeedit_->doInitialWidgetSelect();
    // Added only after loading. restoreGeometryFromPreferences, run in the constructor, moves a
    // window to the saved position only while this list is empty, so only the process's first
    // window gets the saved position.
    windowList() << QPointer<MainWindow>(win);
    win->askStartupQuestions(mode);
    // the plugin actions join the action table once the window is up
    QTimer::singleShot(0, win, &MainWindow::populatePluginMenus);
    return win;
}

QAction* MainWindow::addAction(const QString& key, const QString& text, const QString& tip,
                               const QString& icon, const QKeySequence& shortcut) {
    // Registers the action in oxactions under key: the status tip is the full text and the tool
    // tip the same text wrapped by wrapTip.
    auto* a = new QAction(qtwidgets::resourceIcon(icon), text, this);
    a->setStatusTip(tip);
    a->setToolTip(wrapTip(tip));
    // An empty key sequence, as from an empty string in the tables below, sets no shortcut.
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    oxactions.insert(key, a);
    return a;
}

void MainWindow::makeActions() {
    // this is the context of every connection, so each connection ends with the window.
    auto on = [this](QAction* a, auto fn) { connect(a, &QAction::triggered, this, fn); };
    // Each New action gets its own closure holding its mode, for example "polar"; it always opens
    // a new window, whatever the current one holds.
    const auto newWindow = [](const QString& mode) {
        return [mode] { MainWindow::CreateWindow(QString(), mode); };
    };

    on(addAction(QStringLiteral("file.new.graph"), tr("&New graph document"),
                 tr("New graph document"), QStringLiteral("kde-document-new-graph"),
                 QKeySequence(QStringLiteral("Ctrl+N"))),
       newWindow(QStringLiteral("graph")));
    on(addAction(QStringLiteral("file.new.polar"), tr("New polar document"),
                 tr("New polar plot document"), QStringLiteral("kde-document-new-polar")),
       newWindow(QStringLiteral("polar")));
    on(addAction(QStringLiteral("file.new.ternary"), tr("New ternary document"),
                 tr("New ternary plot document"), QStringLiteral("kde-document-new-ternary")),
       newWindow(QStringLiteral("ternary")));
    on(addAction(QStringLiteral("file.new.graph3d"), tr("New 3D document"),
                 tr("New 3D plot document"), QStringLiteral("kde-document-new-graph3d")),
       newWindow(QStringLiteral("graph3d")));
    on(addAction(QStringLiteral("file.open"), tr("&Open..."), tr("Open a document"),
                 QStringLiteral("kde-document-open"), QKeySequence(QStringLiteral("Ctrl+O"))),
       &MainWindow::slotFileOpen);
    on(addAction(QStringLiteral("file.reload"), tr("Reload..."),
                 tr("Reload document from saved version")),
       &MainWindow::slotFileReload);
    on(addAction(QStringLiteral("file.save"), tr("&Save"), tr("Save the document"),
                 QStringLiteral("kde-document-save"), QKeySequence(QStringLiteral("Ctrl+S"))),
       [this] { slotFileSave(); });
    on(addAction(QStringLiteral("file.saveas"), tr("Save &As..."),
                 tr("Save the current document under a new name"),
                 QStringLiteral("kde-document-save-as")),
       [this] { slotFileSaveAs(); });
    on(addAction(QStringLiteral("file.trust"), tr("Trust..."), tr("Trust document contents")),
       &MainWindow::slotFileTrust);
    on(addAction(QStringLiteral("file.print"), tr("&Print..."), tr("Print the document"),
                 QStringLiteral("kde-document-print"), QKeySequence(QStringLiteral("Ctrl+P"))),
       &MainWindow::slotFilePrint);
    on(addAction(QStringLiteral("file.export"), tr("&Export..."), tr("Export to graphics formats"),
                 QStringLiteral("kde-document-export")),
       &MainWindow::slotFileExport);
    on(addAction(QStringLiteral("file.close"), tr("Close Window"), tr("Close current window"),
                 QStringLiteral("kde-window-close"), QKeySequence(QStringLiteral("Ctrl+W"))),
       [this] { close(); });
    on(addAction(QStringLiteral("file.quit"), tr("&Quit"), tr("Exit the program"),
                 QStringLiteral("kde-application-exit"), QKeySequence(QStringLiteral("Ctrl+Q"))),
       [] { QApplication::closeAllWindows(); });

    on(addAction(QStringLiteral("edit.undo"), tr("Undo"), tr("Undo the previous operation"),
                 QStringLiteral("kde-edit-undo"), QKeySequence(QStringLiteral("Ctrl+Z"))),
       &MainWindow::slotEditUndo);
    on(addAction(QStringLiteral("edit.redo"), tr("Redo"), tr("Redo the previous operation"),
                 QStringLiteral("kde-edit-redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z"))),
       &MainWindow::slotEditRedo);
    on(addAction(QStringLiteral("edit.prefs"), tr("Preferences..."), tr("Edit preferences"),
                 QStringLiteral("orlix-edit-prefs")),
       &MainWindow::slotEditPreferences);
    on(addAction(QStringLiteral("edit.custom"), tr("Custom definitions..."),
                 tr("Edit custom functions, constants, colors and colormaps"),
                 QStringLiteral("orlix-edit-custom")),
       [this] { slotEditCustom(); });
    on(addAction(QStringLiteral("edit.stylesheet"), tr("Default styles..."),
                 tr("Edit stylesheet to change default widget settings"),
                 QStringLiteral("settings_stylesheet")),
       [this] { slotEditStylesheet(); });

    struct Toggle {
        const char* key;
        const char* text;
        const char* tip;
    };
    const Toggle toggles[] = {
        {"view.console", QT_TR_NOOP("Console window"), QT_TR_NOOP("Show or hide console window")},
        {"view.maintool", QT_TR_NOOP("Main toolbar"), QT_TR_NOOP("Show or hide main toolbar")},
        {"view.datatool", QT_TR_NOOP("Data toolbar"), QT_TR_NOOP("Show or hide data toolbar")},
        {"view.viewtool", QT_TR_NOOP("View toolbar"), QT_TR_NOOP("Show or hide view toolbar")},
    };
    // The toggles are only made checkable here; makeMenus and makeToolbars connect them to the
    // console and toolbars and refresh their check marks.
    for (const Toggle& t : toggles) {
        QAction* a = addAction(QLatin1String(t.key), tr(t.text), tr(t.tip));
        a->setCheckable(true);
    }

    struct DataEntry {
        const char* key;
        const char* text;
        const char* tip;
        const char* icon;
        const char* shortcut;
    };
    const DataEntry data[] = {
        {"data.import", QT_TR_NOOP("&Import..."), QT_TR_NOOP("Import data into Orlix"),
         "kde-oxdata-import", "Ctrl+I"},
        {"data.edit", QT_TR_NOOP("&Editor..."), QT_TR_NOOP("Edit and enter new datasets"),
         "kde-edit-orlixedit", "Ctrl+E"},
        {"data.create", QT_TR_NOOP("&Create..."),
         QT_TR_NOOP("Create new datasets using ranges, parametrically or as functions of "
                    "existing datasets"),
         "kde-dataset-new-orlixedit", ""},
        {"data.create2d", QT_TR_NOOP("Create &2D..."),
         QT_TR_NOOP("Create new 2D datasets from existing datasets, or as a function of x and y"),
         "kde-dataset2d-new-orlixedit", ""},
        {"data.capture", QT_TR_NOOP("Ca&pture..."), QT_TR_NOOP("Capture remote data"),
         "orlix-capture-data", ""},
        {"data.filter", QT_TR_NOOP("&Filter..."), QT_TR_NOOP("Filter data"), "kde-filter", ""},
        {"data.histogram", QT_TR_NOOP("&Histogram..."), QT_TR_NOOP("Histogram data"),
         "button_bar", ""},
        {"data.reload", QT_TR_NOOP("&Reload"), QT_TR_NOOP("Reload linked datasets"),
         "kde-view-refresh", "F5"},
    };
    // Import, Editor and Reload have their own slots; Create, Create 2D, Filter and Histogram get
    // an opener from createDialogOpener; whatever is left, with this table only data.capture, gets
    // a not-available message.
    for (const DataEntry& d : data) {
        QAction* a = addAction(QLatin1String(d.key), tr(d.text), tr(d.tip), QLatin1String(d.icon),
                               QKeySequence(QLatin1String(d.shortcut)));
        if (QLatin1String(d.key) == QLatin1String("data.import")) {
            connect(a, &QAction::triggered, this, &MainWindow::slotDataImport);
            continue;
        }
        if (QLatin1String(d.key) == QLatin1String("data.edit")) {
            connect(a, &QAction::triggered, this, &MainWindow::slotDataEdit);
            continue;
        }
        if (QLatin1String(d.key) == QLatin1String("data.reload")) {
            connect(a, &QAction::triggered, this, [this] { slotDataReload(); });
            continue;
        }
        if (auto open = createDialogOpener(QLatin1String(d.key))) {
            connect(a, &QAction::triggered, this, open);
            continue;
        }
        // The message names the entry by its menu text without "&" and "...": "Ca&pture..."
        // becomes "Capture".
        QString what = a->text().remove(QLatin1Char('&'));
        what.remove(QStringLiteral("..."));
        connect(a, &QAction::triggered, this,
                [this, what] { notYetAvailable(tr("The data dialog \"%1\"").arg(what)); });
    }

    // pages in the desktop browser; a build without the address has no entry
    struct WebEntry {
        const char* key;
        const char* text;
        const char* tip;
        const char* url;
    };
    const WebEntry web[] = {
        {"help.home", QT_TR_NOOP("Home page"),
         QT_TR_NOOP("Go to the Orlix home page on the internet"), ORLIX_HOME_URL},
        {"help.bug", QT_TR_NOOP("Suggestions and bugs"), QT_TR_NOOP("Report a bug on the internet"),
         ORLIX_BUG_URL},
        {"help.update", QT_TR_NOOP("Download latest version"),
         QT_TR_NOOP("Download latest version"), ORLIX_DOWNLOAD_URL},
    };
    for (const WebEntry& e : web) {
        const QString url = QString::fromUtf8(e.url);
        QAction* a = addAction(QLatin1String(e.key), tr(e.text), tr(e.tip));
        on(a, [url] { QDesktopServices::openUrl(QUrl(url)); });
        // An entry whose build-time address is empty stays in the table but is hidden.
        a->setVisible(!url.isEmpty());
    }
    // the download entry shows only when a newer version is known
    oxactions.value(QStringLiteral("help.update"))->setVisible(false);
    on(addAction(QStringLiteral("help.tutorial"), tr("Tutorial"),
                 tr("An interactive Orlix tutorial")),
       &MainWindow::slotHelpTutorial);
    // Not connected through on: the triggered connection follows just below, fetching the action
    // back from the table.
    addAction(QStringLiteral("help.about"), tr("About..."),
              tr("Displays information about the program"), QStringLiteral("orlix"));
    connect(oxactions.value(QStringLiteral("help.about")), &QAction::triggered, this, [this] {
        QMessageBox::about(this, tr("About Orlix"),
                           tr("Orlix %1\nScientific plotting package").arg(version()));
    });

    // the plot view's actions join the table
    for (auto it = plot_->actions.cbegin(); it != plot_->actions.cend(); ++it)
        oxactions.insert(it.key(), it.value());
    // An action's shortcut works only while it sits on a visible widget, so every action with a
    // shortcut, the plot view's included, is also added to the window itself.
    for (QAction* a : oxactions)
        if (!a->shortcut().isEmpty()) QMainWindow::addAction(a);
}

// Data > Create, Create 2D, Filter and Histogram: one dialog of each per
// window, raised when open.
std::function<void()> MainWindow::createDialogOpener(const QString& key) {
    registerCreateDialogs();
    std::function<CreateDialogBase*()> make;
    if (key == QLatin1String("data.create"))
        make = [this] { return new DataCreateDialog(document_, this); };
    else if (key == QLatin1String("data.create2d"))
        make = [this] { return new DataCreate2DDialog(document_, this); };
    else if (key == QLatin1String("data.filter"))
        make = [this] { return new DataFilterDialog(document_, this); };
    else if (key == QLatin1String("data.histogram"))
        make = [this] { return new DataHistogramDialog(document_, this); };
    else
        return {};
    // The object name, for example "dialog_data.filter", is how an open dialog is found again.
    const QString objname = QStringLiteral("dialog_") + key;
    return [this, make, objname] {
        // Only a direct child with that name counts; once the dialog has been destroyed the next
        // click builds a new one.
        if (auto* open = findChild<QDialog*>(objname, Qt::FindDirectChildrenOnly)) {
            open->raise();
            open->activateWindow();
            return;
        }
        // make parents the dialog to this window, which is what lets findChild above find it.
        CreateDialogBase* dialog = make();
        dialog->setObjectName(objname);
        dialog->show();
    };
}

void MainWindow::notYetAvailable(const QString& what) {
    // Goes through ask, so a replaced question prompt receives this message too.
    ask(this, QMessageBox::Information, tr("Orlix"),
        tr("%1 is not available in this version of Orlix.").arg(what), QMessageBox::Ok,
        QMessageBox::Ok);
}

void MainWindow::makeMenus() {
    // act yields whatever oxactions holds under the key, so every key used here must have been
    // registered by makeActions or copied from the plot view.
    auto act = [this](const char* key) { return oxactions.value(QLatin1String(key)); };
    auto* mb = menuBar();

    QMenu* file = mb->addMenu(tr("&File"));
    menus.insert(QStringLiteral("file"), file);
    QMenu* filenew = file->addMenu(tr("New"));
    menus.insert(QStringLiteral("file.new"), filenew);
    for (const char* k : {"file.new.graph", "file.new.graph3d", "file.new.polar", "file.new.ternary"})
        filenew->addAction(act(k));
    file->addAction(act("file.open"));
    QMenu* recent = file->addMenu(tr("Open &Recent"));
    menus.insert(QStringLiteral("file.filerecent"), recent);
    // Rebuilt each time the submenu opens, so files added through the settings by other windows,
    // or deleted from disk since, show up correctly.
    connect(recent, &QMenu::aboutToShow, this, &MainWindow::populateRecentFiles);
    file->addAction(act("file.reload"));
    file->addSeparator();
    file->addAction(act("file.save"));
    file->addAction(act("file.saveas"));
    file->addAction(act("file.trust"));
    file->addSeparator();
    file->addAction(act("file.print"));
    file->addAction(act("file.export"));
    file->addSeparator();
    file->addAction(act("file.close"));
    file->addAction(act("file.quit"));
    // Filled once now as well, so the submenu's enabled state is right before it is first opened.
    populateRecentFiles();

    QMenu* edit = mb->addMenu(tr("&Edit"));
    menus.insert(QStringLiteral("edit"), edit);
    edit->addAction(act("edit.undo"));
    edit->addAction(act("edit.redo"));
    edit->addSeparator();
    menus.insert(QStringLiteral("edit.select"), edit->addMenu(tr("&Select")));
    edit->addSeparator();
    edit->addAction(act("edit.prefs"));
    edit->addAction(act("edit.stylesheet"));
    edit->addAction(act("edit.custom"));
    edit->addSeparator();
    // Undo and Redo get their text and enabled state refreshed each time the Edit menu opens.
    connect(edit, &QMenu::aboutToShow, this, &MainWindow::updateEditMenu);

    // The View menu made in the constructor joins the menu bar here, in its place after Edit.
    QMenu* view = menus.value(QStringLiteral("view"));
    mb->addMenu(view);
    QMenu* viewwindows = view->addMenu(tr("&Windows"));
    menus.insert(QStringLiteral("view.viewwindows"), viewwindows);
    viewwindows->addAction(act("view.console"));
    viewwindows->addSeparator();
    for (const char* k : {"view.maintool", "view.datatool", "view.viewtool"})
        viewwindows->addAction(act(k));
    view->addSeparator();
    // These keys come from the plot view's actions copied in makeActions.
    for (const char* k : {"view.zoomin", "view.zoomout", "view.zoom11", "view.zoomwidth",
                          "view.zoomheight", "view.zoompage"})
        view->addAction(act(k));
    view->addSeparator();
    view->addAction(act("view.prevpage"));
    view->addAction(act("view.nextpage"));
    view->addSeparator();
    for (const char* k : {"view.select", "view.pick", "view.graphzoom", "view.graphzoomout",
                          "view.graphrecenter", "view.graphreset"})
        view->addAction(act(k));

    // Only registered in menus; this function adds nothing to it.
    menus.insert(QStringLiteral("insert"), mb->addMenu(tr("&Insert")));

    QMenu* data = mb->addMenu(tr("&Data"));
    menus.insert(QStringLiteral("data"), data);
    menus.insert(QStringLiteral("data.ops"), data->addMenu(tr("&Operations")));
    for (const char* k : {"data.import", "data.edit", "data.create", "data.create2d",
                          "data.capture", "data.filter", "data.histogram", "data.reload"})
        data->addAction(act(k));

    menus.insert(QStringLiteral("tools"), mb->addMenu(tr("&Tools")));
    // the plugin entries come from the plugin package, read when first needed
    for (const char* k : {"data", "data.ops", "tools"})
        connect(menus.value(QLatin1String(k)), &QMenu::aboutToShow, this,
                &MainWindow::populatePluginMenus);

    QMenu* help = mb->addMenu(tr("&Help"));
    menus.insert(QStringLiteral("help"), help);
    help->addAction(act("help.home"));
    help->addAction(act("help.bug"));
    help->addAction(act("help.update"));
    help->addSeparator();
    help->addAction(act("help.tutorial"));
    help->addSeparator();
    QMenu* examples = help->addMenu(tr("&Example documents"));
    menus.insert(QStringLiteral("help.examples"), examples);
    QDir exdir(examplesDirectory());
    // Only *.orx files directly in the examples directory, sorted by name.
    QStringList exfiles = exdir.entryList({QStringLiteral("*.orx")}, QDir::Files, QDir::Name);
    for (const QString& f : exfiles) {
        const QString path = exdir.absoluteFilePath(f);
        // An entry is titled by the complete base name, so "fit.data.orx" shows as "fit.data".
        QAction* a = examples->addAction(QFileInfo(f).completeBaseName());
        a->setStatusTip(tr("Open %1 example document").arg(QFileInfo(f).completeBaseName()));
        // An example always opens in a new window, even when the current document is blank.
        connect(a, &QAction::triggered, this, [path] { MainWindow::CreateWindow(path); });
    }
    // With no example files the submenu is shown but disabled.
    examples->setEnabled(!exfiles.isEmpty());
    help->addSeparator();
    help->addAction(act("help.about"));

    // check marks follow the windows' visibility when the submenu opens
    connect(viewwindows, &QMenu::aboutToShow, this, [this] {
        oxactions.value(QStringLiteral("view.console"))->setChecked(console_->isVisible());
        oxactions.value(QStringLiteral("view.maintool"))->setChecked(maintoolbar_->isVisible());
        oxactions.value(QStringLiteral("view.datatool"))->setChecked(datatoolbar_->isVisible());
        // The plot view's toolbar can be null, and then the check mark is cleared.
        oxactions.value(QStringLiteral("view.viewtool"))
            ->setChecked(plot_->toolbar() && plot_->toolbar()->isVisible());
    });
    // triggered carries the action's new checked state, which becomes the console's visibility.
    connect(act("view.console"), &QAction::triggered, console_, &QWidget::setVisible);
}

void MainWindow::makeToolbars() {
    // One size in pixels for both toolbars' icons, 24 by default and already clamped by prefInt.
    const int size = prefInt("toolbar_size", 24);
    maintoolbar_ = new QToolBar(tr("Main toolbar - Orlix"), this);
    maintoolbar_->setObjectName(QStringLiteral("orlixmaintoolbar"));
    maintoolbar_->setIconSize(QSize(size, size));
    addToolBar(Qt::TopToolBarArea, maintoolbar_);

    // the New button repeats the kind of document chosen last
    auto* newbutton = new QToolButton(maintoolbar_);
    auto* newmenu = new QMenu(newbutton);
    const QStringList newkeys{QStringLiteral("file.new.graph"), QStringLiteral("file.new.graph3d"),
                              QStringLiteral("file.new.polar"), QStringLiteral("file.new.ternary")};
    for (const QString& k : newkeys)
        newmenu->addAction(oxactions.value(k));
    newbutton->setMenu(newmenu);
    newbutton->setPopupMode(QToolButton::MenuButtonPopup);
    const QString prefkey = QStringLiteral("menugrp_file.new.menu");
    // The remembered key must name one of the four New actions; a stale or edited preference falls
    // back to the graph document.
    QString chosen = prefStr(prefkey, QStringLiteral("file.new.graph"));
    if (!newkeys.contains(chosen)) chosen = QStringLiteral("file.new.graph");
    newbutton->setDefaultAction(oxactions.value(chosen));
    // Only choosing from the drop-down changes and stores the default; clicking the button itself
    // runs the current default and stores nothing. The stored value is the action's key, such as
    // "file.new.polar".
    connect(newmenu, &QMenu::triggered, newbutton, [this, newbutton, prefkey](QAction* a) {
        newbutton->setDefaultAction(a);
        settingdb().set(prefkey, oxactions.key(a));
    });
    maintoolbar_->addWidget(newbutton);
    for (const char* k : {"file.open", "file.save", "file.print", "file.export"})
        maintoolbar_->addAction(oxactions.value(QLatin1String(k)));

    datatoolbar_ = new QToolBar(tr("Data toolbar - Orlix"), this);
    datatoolbar_->setObjectName(QStringLiteral("orlixdatatoolbar"));
    datatoolbar_->setIconSize(QSize(size, size));
    addToolBar(Qt::TopToolBarArea, datatoolbar_);
    for (const char* k : {"data.import", "data.edit", "data.create", "data.capture", "data.filter",
                          "data.reload"})
        datatoolbar_->addAction(oxactions.value(QLatin1String(k)));

    addToolBar(Qt::TopToolBarArea, plot_->createToolbar(this));
    // The plot view's toolbar starts shown, whatever the toggle's check mark says before the menu
    // refreshes it.
    plot_->showToolbar(true);

    connect(oxactions.value(QStringLiteral("view.maintool")), &QAction::triggered, maintoolbar_,
            &QWidget::setVisible);
    connect(oxactions.value(QStringLiteral("view.datatool")), &QAction::triggered, datatoolbar_,
            &QWidget::setVisible);
    connect(oxactions.value(QStringLiteral("view.viewtool")), &QAction::triggered, plot_,
            &PlotWindow::showToolbar);
}

void MainWindow::makeStatusbar() {
    QStatusBar* sb = statusBar();
    // Added with addWidget on the left, where temporary status messages can cover it; the labels
    // below are permanent widgets on the right.
    queuelabel_ = new QLabel(sb);
    queuelabel_->setToolTip(tr("Number of rendering jobs remaining"));
    sb->addWidget(queuelabel_);
    pickerlabel_ = new QLabel(tr("No point selected"), sb);
    {
        QFont f = pickerlabel_->font();
        f.setBold(true);
        // The picked-point text is drawn bold and 1.2 times the normal size.
        f.setPointSizeF(f.pointSizeF() * 1.2);
        pickerlabel_->setFont(f);
    }
    // Hidden until the plot view reports that the picker is on.
    pickerlabel_->hide();
    sb->addPermanentWidget(pickerlabel_);
    axisvalueslabel_ = new QLabel(tr("No position"), sb);
    sb->addPermanentWidget(axisvalueslabel_);
    pagelabel_ = new QLabel(tr("No pages"), sb);
    sb->addPermanentWidget(pagelabel_);
    untrustedlabel_ = new QLabel(QStringLiteral("<a href=\"trust\">%1</a>").arg(tr("Untrusted mode")), sb);
    // Clicking the link runs the same confirmation as File > Trust.
    connect(untrustedlabel_, &QLabel::linkActivated, this, &MainWindow::slotFileTrust);
    sb->addPermanentWidget(untrustedlabel_);

    connect(plot_, &PlotWindow::sigQueueChange, this, [this](int delta) {
        // Jobs arrive as deltas such as +1 or -1; the count never drops below zero and is shown as
        // that many copies of one character, so three pending jobs show three marks and none an
        // empty label.
        queuecount_ = std::max(0, queuecount_ + delta);
        queuelabel_->setText(QString(queuecount_, QChar(0x2022)));
    });
    connect(plot_, &PlotWindow::sigPickerEnabled, this, [this](bool on) {
        // The text is reset both when the picker turns on and when it turns off.
        pickerlabel_->setText(tr("No point selected"));
        pickerlabel_->setVisible(on);
    });
    connect(plot_, &PlotWindow::sigPointPicked, this, [this](const PickInfo& info) {
        const QString text = pickedText(info);
        pickerlabel_->setText(text);
        // With picker_to_console, on by default, each pick is also appended to the console under
        // the "error" style.
        if (prefBool("picker_to_console", true))
            console_->appendOutput(text + QLatin1Char('\n'), QStringLiteral("error"));
    });
    connect(plot_, &PlotWindow::sigUpdatePage, this, [this](int page) {
        const int n = document_->getNumberPages();
        // page arrives counted from zero: page 0 of a three-page document shows "Page 1/3", and a
        // document without pages shows "No pages".
        pagelabel_->setText(n == 0 ? tr("No pages") : tr("Page %1/%2").arg(page + 1).arg(n));
    });
    connect(plot_, &PlotWindow::sigAxisValuesFromMouse, this,
            [this](const QMap<QString, double>& vals) {
                QStringList parts;
                for (auto it = vals.cbegin(); it != vals.cend(); ++it)
                    parts << QStringLiteral("%1=%2").arg(it.key()).arg(
                        QString::asprintf("%#.4g", it.value()));
                axisvalueslabel_->setText(parts.isEmpty() ? tr("No position")
                                                          : parts.join(QStringLiteral(", ")));
            });
}

QString MainWindow::pickedText(const PickInfo& info) {
    // Once found() holds, widget, labels and coords are dereferenced without further checks.
    if (!info.found()) return tr("No point selected");
    // The number of significant digits comes from picker_sig_figs, default 5, kept between 1 and
    // 17.
    const int sig = std::clamp(prefInt("picker_sig_figs", 5), 1, 17);
    const auto format = [sig](double v, const QString& type) {
        // A coordinate whose display type is "date" is shown as a date instead of a number.
        if (type == QLatin1String("date")) return dateFloatToString(v);
        return QString::asprintf("%.*g", sig, v);
    };
    QString index;
    // The index appears only when the pick uses one and it is set, and then it follows both
    // labels.
    if (info.index.useindex && info.index.index) index = QStringLiteral("[%1]").arg(*info.index.index);
    // With sig 5, widget "xy1", labels "x" and "y", index 3 and coordinates 1.23456 and 5 this
    // gives "xy1: x[3] = 1.2346, y[3] = 5".
    return QStringLiteral("%1: %2%3 = %4, %5%6 = %7")
        .arg(info.widget->name, info.labels->first, index,
             format(info.coords->first, info.displaytype.first), info.labels->second, index,
             format(info.coords->second, info.displaytype.second));
}

void MainWindow::updateStatusbar(const QString& text) {
    // The message disappears after two seconds.
    statusBar()->showMessage(text, 2000);
}

void MainWindow::updateTitle() {
    // Only the file name part of filename_ is shown, without its directory.
    setWindowTitle(filename_.isEmpty()
                       ? tr("Untitled - Orlix")
                       : tr("%1 - Orlix").arg(QFileInfo(filename_).fileName()));
}

void MainWindow::updateTrusted() {
    // The Trust action and the status bar link show only while the evaluator is not in secure
    // mode; slotFileTrust turns that mode on, which hides both.
    const bool untrusted = !document_->evaluate()->inSecureMode();
    oxactions.value(QStringLiteral("file.trust"))->setVisible(untrusted);
    untrustedlabel_->setVisible(untrusted);
}

void MainWindow::slotModified(bool modified) {
    oxactions.value(QStringLiteral("file.save"))->setEnabled(modified);
    // Reload needs both unsaved changes and a file to reload from.
    oxactions.value(QStringLiteral("file.reload"))->setEnabled(modified && !filename_.isEmpty());
}

void MainWindow::makePropertyDocks() {
    propertiesdock_ = new PropertiesDock(document_, this);
    formatdock_ = new FormatDock(document_, this);
    for (SelectionDock* dock : {static_cast<SelectionDock*>(propertiesdock_),
                                static_cast<SelectionDock*>(formatdock_)}) {
        // actions print into the console and show their errors there
        dock->setActionRunner([this](const std::function<void()>& fn) { console_->runFunction(fn); });
        addDockWidget(Qt::LeftDockWidgetArea, dock);
        // Every selection passed to setSelectedWidgets reaches both docks through
        // sigWidgetsSelected.
        connect(this, &MainWindow::sigWidgetsSelected, dock,
                [dock](const std::vector<Widget*>& widgets) { dock->setWidgets(widgets); });
    }
    // their entries in View > Windows, ahead of the console's
    QMenu* windows = menus.value(QStringLiteral("view.viewwindows"));
    const struct {
        const char* key;
        const char* text;
        const char* tip;
        QDockWidget* dock;
    } toggles[] = {
        {"view.props", QT_TR_NOOP("Properties window"), QT_TR_NOOP("Show or hide property window"),
         propertiesdock_},
        {"view.format", QT_TR_NOOP("Formatting window"),
         QT_TR_NOOP("Show or hide formatting window"), formatdock_},
    };
    for (const auto& t : toggles) {
        QAction* a = addAction(QLatin1String(t.key), tr(t.text), tr(t.tip));
        a->setCheckable(true);
        QDockWidget* dock = t.dock;
        // toggles whatever the check mark said last
        connect(a, &QAction::triggered, dock, [a, dock] {
            // The action flips the dock's current visibility and then sets its check mark from the
            // result, so a check mark that was stale still gives the expected toggle.
            dock->setVisible(!dock->isVisible());
            a->setChecked(dock->isVisible());
        });
        if (windows) {
            // Inserted ahead of view.console one after the other, after the Edit window entry
            // added by makeEditingDock, which gives the order Edit, Properties, Formatting,
            // Console.
            windows->insertAction(oxactions.value(QStringLiteral("view.console")), a);
            // The check mark follows the dock's visibility when the submenu opens, covering docks
            // closed by their own title bar buttons.
            connect(windows, &QMenu::aboutToShow, a, [a, dock] { a->setChecked(dock->isVisible()); });
        }
    }
}

void MainWindow::setSelectedWidgets(const std::vector<Widget*>& widgets) {
    // Stored, passed to the plot view, and then emitted, so the docks see the same list the plot
    // view shows.
    selected_ = widgets;
    plot_->selectedWidgets(widgets);
    Q_EMIT sigWidgetsSelected(selected_);
}

void MainWindow::updateEditMenu() {
    const auto label = [](const QString& base, const std::vector<std::unique_ptr<Operation>>& h) {
        // An empty history gives the plain word; otherwise the description of the last operation
        // is appended, as in "Undo " followed by that description.
        return h.empty() ? base : base + QLatin1Char(' ') + h.back()->descr();
    };
    QAction* undo = oxactions.value(QStringLiteral("edit.undo"));
    undo->setText(label(tr("Undo"), document_->undoHistory()));
    // Both actions are also disabled when nothing can be undone or redone.
    undo->setEnabled(document_->canUndo());
    QAction* redo = oxactions.value(QStringLiteral("edit.redo"));
    redo->setText(label(tr("Redo"), document_->redoHistory()));
    redo->setEnabled(document_->canRedo());
}

void MainWindow::slotEditUndo() {
    // The guard makes a shortcut press with an empty history do nothing.
    if (document_->canUndo()) document_->undoOperation();
}

void MainWindow::slotEditRedo() {
    if (document_->canRedo()) document_->redoOperation();
}

// The widget tree dock with its Insert and Edit actions, on the left. A click
// on the page selects through the tree, and the tree's selection turns the
// plot view to the selected widget's page.
namespace {

// The current page as SVG (the program's own writer) and as a bitmap at
// the screen's resolution, for pasting into other programs.
QMimeData* pageAsImageMime(Document* doc, int page) {
    // Returns null for a page out of range, including any page of a document without pages;
    // otherwise the caller owns the returned object.
    if (page < 0 || page >= doc->getNumberPages()) return nullptr;
    auto* mime = new QMimeData;
    ExportOptions options;
    // The SVG is drawn at the resolution the default export options give.
    const double dpi = svgDrawingDpi(options.svgdpi);
    PaintHelper svghelper(doc, doc->pageSize(page, dpi, 1.0, false), 1, 1, QPointF(dpi, dpi));
    doc->paintTo(svghelper, page);
    // The temporary directory and the SVG written into it are removed when dir leaves this block.
    QTemporaryDir dir;
    if (dir.isValid()) {
        const QString name = dir.filePath(QStringLiteral("page.svg"));
        // A failure while writing or reading back the SVG leaves the data with only the bitmap
        // added below.
        try {
            writeSvgPage(name, svghelper, options);
            QFile f(name);
            if (f.open(QIODevice::ReadOnly)) mime->setData(QStringLiteral("image/svg+xml"), f.readAll());
        } catch (const std::exception&) {
            // the bitmap alone is still useful
        }
    }
    // The bitmap is drawn a second time at 96 dots per inch.
    const double sdpi = 96;
    const QSizeF size = doc->pageSize(page, sdpi, 1.0, false);
    PaintHelper helper(doc, size, 1, 1, QPointF(sdpi, sdpi));
    doc->paintTo(helper, page);
    // At least one pixel each way, so a page of zero size still yields a valid image; white fill
    // lies under the drawing.
    QImage img(size.toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        helper.renderToPainter(p);
    }
    // The same object carries both forms, so the pasting program picks either one.
    mime->setImageData(img);
    return mime;
}

} // namespace

void MainWindow::makeEditingDock() {
    treeedit_ = new TreeEditDock(document_, this);
    {
        TreeEditClipboard clip;
        // The tree dock gets its clipboard behaviour as closures; copy and mimeFor build the same
        // widget data from the selected widgets.
        clip.copy = [](const std::vector<Widget*>& ws) {
            QApplication::clipboard()->setMimeData(clipboard::generateWidgetsMime(ws));
        };
        clip.cut = [this](const std::vector<Widget*>& ws) {
            clipboard::cutWidgets(*document_, ws);
        };
        clip.canPaste = [](Widget* at) {
            return clipboard::canPaste(QApplication::clipboard()->mimeData(), at);
        };
        // Returns the first widget the paste made, or null when none was made; a refused paste
        // shows its reason in the status bar for two seconds.
        clip.paste = [this](Widget* at) -> Widget* {
            try {
                const auto made =
                    clipboard::pasteInto(*document_, at, QApplication::clipboard()->mimeData());
                return made.empty() ? nullptr : made.front();
            } catch (const std::exception& e) {
                updateStatusbar(tr("Paste refused: %1").arg(QString::fromUtf8(e.what())));
                return nullptr;
            }
        };
        // Copies the page the plot view currently shows; with no such page the clipboard is left
        // unchanged. The clipboard takes ownership of the data it is given.
        clip.copyAsImage = [this] {
            if (QMimeData* mime = pageAsImageMime(document_, plot_->getPageNumber()))
                QApplication::clipboard()->setMimeData(mime);
        };
        clip.mimeFor = [](const std::vector<Widget*>& ws) {
            return clipboard::generateWidgetsMime(ws);
        };
        // A drop is offered only when the data holds widget data that the target parent accepts.
        clip.canDrop = [](const QMimeData* data, Widget* parent) {
            const auto list = clipboard::getWidgetMime(data);
            return list && clipboard::isMimeDropable(parent, list->text);
        };
        // Like paste, but inserts at row under parent; errors also go to the status bar.
        clip.drop = [this](const QMimeData* data, Widget* parent, int row) -> Widget* {
            try {
                const auto made = clipboard::dropInto(*document_, parent, data, row);
                return made.empty() ? nullptr : made.front();
            } catch (const std::exception& e) {
                updateStatusbar(tr("Drop refused: %1").arg(QString::fromUtf8(e.what())));
                return nullptr;
            }
        };
        clip.mimeFormats = QStringList(QString::fromLatin1(clipboard::widgetMimeType));
        treeedit_->setClipboard(clip);
    }
    addDockWidget(Qt::LeftDockWidgetArea, treeedit_);
    // A click on the page selects through the tree, and the tree's page signal then turns the plot
    // view.
    connect(plot_, &PlotWindow::sigWidgetClicked, treeedit_,
            [this](Widget* w, const QString& mode) { treeedit_->selectWidget(w, mode); });
    connect(treeedit_, &TreeEditDock::sigPageChanged, plot_, &PlotWindow::setPageNumber);
    // After each undo through this action the dock checks its selected widget again.
    connect(oxactions.value(QStringLiteral("edit.undo")), &QAction::triggered, treeedit_,
            &TreeEditDock::checkWidgetSelected);

    // the Windows submenu shows and hides the dock and its toolbars
    struct Toggle {
        const char* key;
        const char* text;
        const char* tip;
        QWidget* window;
    };
    const Toggle toggles[] = {
        {"view.edit", QT_TR_NOOP("Edit window"), QT_TR_NOOP("Show or hide edit window"),
         treeedit_},
        {"view.addtool", QT_TR_NOOP("Insert toolbar"), QT_TR_NOOP("Show or hide insert toolbar"),
         treeedit_->insertToolbar()},
        {"view.edittool", QT_TR_NOOP("Editing toolbar"),
         QT_TR_NOOP("Show or hide editing toolbar"), treeedit_->editToolbar()},
    };
    QMenu* viewwindows = menus.value(QStringLiteral("view.viewwindows"));
    for (const Toggle& t : toggles) {
        QAction* a = addAction(QLatin1String(t.key), tr(t.text), tr(t.tip));
        a->setCheckable(true);
        // triggered carries the new checked state, which becomes the dock or toolbar's visibility.
        connect(a, &QAction::triggered, t.window, &QWidget::setVisible);
        QWidget* window = t.window;
        connect(viewwindows, &QMenu::aboutToShow, a,
                [a, window] { a->setChecked(window->isVisible()); });
        // The Edit window's toggle goes ahead of the console's; the two toolbar toggles go at the
        // end of the submenu.
        if (t.window == treeedit_)
            viewwindows->insertAction(oxactions.value(QStringLiteral("view.console")), a);
        else
            viewwindows->addAction(a);
    }
}

// ---------------------------------------------------------------------------
// recent files and geometry

void MainWindow::populateRecentFiles() {
    QMenu* menu = menus.value(QStringLiteral("file.filerecent"));
    // Rebuilt from the stored list each time, so old entries never pile up.
    menu->clear();
    const QStringList files =
        prefStrings("main_recentfiles");
    for (const QString& f : files) {
        // Files that no longer exist are left out of the menu but stay in the stored list.
        if (!QFile::exists(f)) continue;
        QAction* a = menu->addAction(QFileInfo(f).fileName());
        a->setStatusTip(tr("Open File %1").arg(f));
        // openFile reuses this window when its document is blank and opens a new one otherwise.
        connect(a, &QAction::triggered, this, [this, f] { openFile(f); });
    }
    menu->setEnabled(!files.isEmpty());
}

void MainWindow::addRecentFile(const QString& filename) {
    // Stored as an absolute path, so the same file reached through different relative paths is one
    // entry.
    settingdb().addRecentFile(QFileInfo(filename).absoluteFilePath());
    populateRecentFiles();
}

void MainWindow::restoreGeometryFromPreferences() {
    const Value geom = settingdb().get(QStringLiteral("geometry_mainwindow"));
    // Valid only as a sequence of exactly four numbers, each below 1e6 in size; anything else is
    // treated as a first run.
    bool valid = geom.isSequence() && geom.size() == 4;
    for (int i = 0; valid && i < 4; ++i)
        valid = geom[i].isNumber() && std::abs(geom[i].toDouble()) < 1e6;
    if (!valid) {
        // first run: room for a page beside the window's furniture
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize avail = screen->availableGeometry().size();
            // Room for a page beside the docks, capped at 90 percent of the screen: an available
            // area of 1280 by 720 gives 1000 by 648.
            resize(std::min(1000, avail.width() * 9 / 10), std::min(800, avail.height() * 9 / 10));
        }
    } else {
        const int x = int(geom[0].toInt()), y = int(geom[1].toInt());
        const int w = int(geom[2].toInt()), h = int(geom[3].toInt());
        // A stored size is applied only when both sides are positive and below 100000.
        if (w > 0 && h > 0 && w < 100000 && h < 100000) resize(w, h);
        // later windows keep the system's placement
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Only the process's first window moves, and only when the saved top-left corner lies
        // inside the primary screen's available area.
        if (windows().isEmpty() && screen && screen->availableGeometry().contains(QPoint(x, y)))
            move(x, y);
    }
    const Value state = settingdb().get(QStringLiteral("geometry_mainwindowstate"));
    // The toolbar and dock layout is restored only when the stored value is a byte array.
    if (state.isBytes()) restoreState(state.toBytes());
}

void MainWindow::saveGeometryToPreferences() {
    // The dialogs' last directory is saved with the geometry, so the next start uses it unless
    // dirname_usecwd is set.
    settingdb().set(QStringLiteral("dirname"), dirname_);
    settingdb().set(QStringLiteral("geometry_mainwindow"),
                    Value::tuple({Value(x()), Value(y()), Value(width()), Value(height())}));
    settingdb().set(QStringLiteral("geometry_mainwindowstate"), Value(saveState()));
    // Written to the settings file at once rather than only held in memory.
    settingdb().writeSettings();
}

// ---------------------------------------------------------------------------
// file life cycle

void MainWindow::setupDefaultDoc(const QString& mode) {
    // Runs once per window; openFileInWindow also sets the flag, so a loaded document is never
    // replaced by a default one.
    if (documentsetup_) return;
    try {
        // A mode this build cannot make raises an error, which is shown before a graph document is
        // made instead.
        document_->makeDefaultDoc(mode);
    } catch (const std::exception& e) {
        // a kind of graph this build lacks: an empty page still works
        critical(this, tr("Error - Orlix"), QString::fromUtf8(e.what()));
        document_->wipe();
        document_->makeDefaultDoc(QStringLiteral("graph"));
    }
    const QString theme =
        prefStr(QStringLiteral("colortheme_default"), QStringLiteral("default-latest"));
    try {
        // The color theme preference, "default-latest" when unset, is set on the document's base
        // widget.
        document_->basewidget()->settings->setting(QStringLiteral("colorTheme"))->set(Value(theme));
    } catch (const std::exception&) {
        // an unknown theme name in the preferences keeps the built-in one
    }
    // The default stylesheet is applied before the custom definitions; each failure is shown as a
    // warning with the file name and reason, and the rest of the setup goes on.
    loadDefaultFile("stylesheet_default",
                    tr("Unable to load default stylesheet '%1'\n\n%2"), true);
    loadDefaultFile("custom_default", tr("Unable to load custom definitions '%1'\n\n%2"), false);
    // The defaults count as the starting state, so a fresh window is not reported as modified and
    // does not ask to save on close.
    document_->setModified(false);
    document_->resetChangeset();
    documentsetup_ = true;
    plot_->actionForceUpdate();
}

void MainWindow::loadDefaultFile(const char* key, const QString& failure, bool stylesheet) {
    // An empty or missing preference means there is nothing to load.
    const QString file = prefStr(QLatin1String(key), QString());
    if (file.isEmpty()) return;
    // A non-empty refusal from scriptFileRefusal skips loading and is reported like a load error.
    QString error = scriptFileRefusal(file);
    if (error.isEmpty()) {
        try {
            if (stylesheet)
                document_->applyOperation(std::make_unique<OperationLoadStyleSheet>(file));
            else
                document_->applyOperation(std::make_unique<OperationLoadCustom>(file));
        } catch (const std::exception& e) {
            // The exception text becomes the second argument of the failure message.
            error = QString::fromUtf8(e.what());
        }
    }
    if (!error.isEmpty())
        ask(this, QMessageBox::Warning, tr("Error - Orlix"), failure.arg(file, error),
            QMessageBox::Ok, QMessageBox::Ok);
}

bool MainWindow::askUnsafe() {
    const QString fname = document_->filename;
    const QFileInfo info(fname);
    const QString dir = fname.isEmpty() ? QString() : info.absolutePath();
    // Trusting the directory is offered only for a document with a name outside the home
    // directory.
    bool canTrust = !fname.isEmpty() && QDir(dir) != QDir::home();
    for (auto loc : {QStandardPaths::DownloadLocation, QStandardPaths::TempLocation}) {
        for (const QString& p : QStandardPaths::standardLocations(loc)) {
            const QString cp = QDir(p).canonicalPath();
            const QString cd = QDir(dir).canonicalPath();
            // Compared by canonical path, so a document inside a download or temporary location,
            // or in any folder beneath one, cannot make its directory trusted.
            if (!cp.isEmpty() && (cd == cp || cd.startsWith(cp + QLatin1Char('/')))) canTrust = false;
        }
    }
    const auto answer = prompts().unsafe(this, fname.isEmpty() ? QString() : info.fileName(),
                                         dir, canTrust);
    // Allow trusts only this load and stores nothing.
    if (answer == MainWindowPrompts::UnsafeAnswer::Allow) return true;
    // Trusting the directory needs canTrust and a second confirmation whose default is No; any
    // other answer refuses the code.
    if (answer != MainWindowPrompts::UnsafeAnswer::AddTrusted || !canTrust) return false;
    const auto sure = ask(this, QMessageBox::Warning, tr("Are you sure?"),
                          tr("Are you really sure that you want to add directory '%1' to the list "
                             "of trusted locations. Any file loaded from this directory will be "
                             "trusted.")
                              .arg(dir),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (sure != QMessageBox::Yes) return false;
    QStringList dirs = prefStrings("secure_dirs");
    // The directory is added to secure_dirs only when not already listed, then the load is
    // allowed.
    if (!dirs.contains(dir)) dirs << dir;
    settingdb().set(QStringLiteral("secure_dirs"), Value::strings(dirs));
    return true;
}

std::optional<QString> MainWindow::askReplacementFile(const QString& filename,
                                                      const QString& message) {
    const auto r = ask(this, QMessageBox::Warning, tr("Import error"),
                       tr("Could not import data from file '%1':\n\n %2").arg(filename, message) +
                           QStringLiteral("\n\n") + tr("Do you want to look for another file?"),
                       QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    // Cancelling either question, or the file dialog, returns no replacement and the loader goes
    // on with its own handling of the failed import.
    if (r != QMessageBox::Yes) return std::nullopt;
    QString filter;
    const QString chosen = prompts().openFileName(this, tr("Choose data file"),
                                                  QFileInfo(filename).absolutePath(),
                                                  {tr("All files (*)")}, &filter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

void MainWindow::openFile(const QString& filename) {
    // A blank document is replaced in this window; anything else keeps its window and the file
    // opens in a new one.
    if (document_->isBlank())
        openFileInWindow(filename);
    else
        CreateWindow(filename);
}

bool MainWindow::openFileInWindow(const QString& filename) {
    // Reset so the next document can ask about imports again.
    importsAsked_ = false; // a new document may ask again
    // An unrecognised file type stops here, before the document is touched.
    const QString mode = documentModeForFilename(filename);
    if (mode.isEmpty()) {
        critical(this, tr("Error opening %1 - Orlix").arg(QFileInfo(filename).fileName()),
                 tr("Did not recognise file type '%1'").arg(filename));
        return false;
    }
    // Both questions the loader may ask are answered by this window's prompts.
    WindowQuestions questions([this] { return askUnsafe(); },
                              [this](const QString& f, const QString& m) {
                                  return askReplacementFile(f, m);
                              });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<LoadError> failure;
    try {
        // the script's output goes to the console
        interpreter()->runWithStreams(
            [&] { loadDocument(*document_, filename, mode, &questions); });
    } catch (const LoadError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = LoadError(QString::fromUtf8(e.what()));
    }
    // The wait cursor is restored on both success and failure, before any error box appears.
    QApplication::restoreOverrideCursor();
    if (failure) {
        // A failure with a backtrace gets the full error dialog, one without a plain error box.
        if (failure->backtrace().isEmpty()) {
            critical(this, tr("Error opening %1 - Orlix").arg(QFileInfo(filename).fileName()),
                     failure->message());
        } else {
            ErrorLoadingDialog dialog(filename, failure->message(), failure->backtrace(), this);
            prompts().execDialog(&dialog);
        }
        plot_->actionForceUpdate();
        // On failure filename_, the title and the recent list stay as they were.
        return false;
    }
    documentsetup_ = true;
    addRecentFile(filename);
    filename_ = filename;
    updateTitle();
    updateTrusted();
    slotModified(document_->isModified());
    updateStatusbar(tr("Opened %1").arg(filename));
    if (!prefBool("dirname_usecwd", false))
        dirname_ = QFileInfo(filename).absolutePath();
    plot_->actionForceUpdate();
    // Emitted only after a successful load.
    Q_EMIT documentOpened();
    return true;
}

void MainWindow::slotFileOpen() {
    QStringList patterns{QStringLiteral("*.orx")};
    if (hdf5Support()) patterns << QStringLiteral("*.orxh5");
    // One filter covering both patterns, so the dialog shows .orx and .orxh5 files together.
    QString filter = tr("Orlix document files (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString chosen =
        prompts().openFileName(this, tr("Open"), dirname_, {filter}, &filter);
    if (chosen.isEmpty()) return;
    dirname_ = QFileInfo(chosen).absolutePath();
    QFile f(chosen);
    // An unreadable file is reported here, before openFile can make a new window for it.
    if (!f.open(QIODevice::ReadOnly)) {
        critical(this, tr("Error - Orlix"),
                 tr("Unable to open '%1'\n\n%2").arg(chosen, f.errorString()));
        return;
    }
    f.close();
    openFile(chosen);
}

bool MainWindow::slotFileSave() {
    // A document never saved asks for a name first.
    if (filename_.isEmpty()) return slotFileSaveAs();
    // The format follows the file name: HDF5 when the name maps to that mode, the plain format
    // otherwise.
    const QString mode = documentModeForFilename(filename_) == QLatin1String("hdf5")
                             ? QStringLiteral("hdf5")
                             : QStringLiteral("orx");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    try {
        saveDocument(*document_, filename_, mode);
    } catch (const SaveError& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QApplication::restoreOverrideCursor();
    // On failure the error is shown and the modified state is left as it was, which makes
    // closeEvent keep the window open.
    if (!error.isEmpty()) {
        critical(this, tr("Error - Orlix"),
                 tr("Unable to save document as '%1'\n\n%2").arg(filename_, error));
        return false;
    }
    slotModified(document_->isModified());
    updateStatusbar(tr("Saved to %1").arg(filename_));
    return true;
}

bool MainWindow::slotFileSaveAs() {
    QStringList filters{tr("Orlix document files (*.orx)")};
    QStringList exts{QStringLiteral("orx")};
    if (hdf5Support()) {
        filters << tr("Orlix HDF5 document files (*.orxh5)");
        exts << QStringLiteral("orxh5");
    }
    // The remembered filter is stored under a key built from the extensions,
    // "filterdefault_orx_orxh5" in this build.
    const QString prefkey = QStringLiteral("filterdefault_") + exts.join(QLatin1Char('_'));
    const Value storedFilter = settingdb().get(prefkey, filters.first());
    QString filter = storedFilter.isStr() ? storedFilter.toStr() : filters.first();
    // A stored filter the dialog does not offer falls back to the first one.
    if (!filters.contains(filter)) filter = filters.first();
    QString chosen = prompts().saveFileName(this, tr("Save as"), dirname_, filters, &filter);
    if (chosen.isEmpty()) return false;
    dirname_ = QFileInfo(chosen).absolutePath();
    const QString ext = extensionOfFilter(filter);
    // The filter's extension is added when the name lacks it: "plot" becomes "plot.orx",
    // "plot.orx" is kept and "plot.txt" becomes "plot.txt.orx".
    if (!ext.isEmpty() && QFileInfo(chosen).suffix() != ext)
        chosen += QLatin1Char('.') + ext;
    settingdb().set(prefkey, filter);
    // filename_ and the title change before the save is attempted, so they keep the new name even
    // when saving fails.
    filename_ = chosen;
    updateTitle();
    const bool saved = slotFileSave();
    // Only a successful save adds the file to the recent list.
    if (saved) addRecentFile(chosen);
    return saved;
}

void MainWindow::slotFileReload() {
    if (filename_.isEmpty()) return;
    const auto r = ask(this, QMessageBox::Warning, tr("Reload file"),
                       tr("Reload document from file, losing any changes?"),
                       QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    // The question defaults to Cancel, so only an explicit Yes reloads.
    if (r != QMessageBox::Yes) return;
    if (!QFile::exists(filename_)) {
        critical(this, tr("Reload file"), tr("File %1 no longer exists").arg(filename_));
        return;
    }
    // Reloads into this window even though its document is not blank, discarding unsaved changes.
    openFileInWindow(filename_);
}

void MainWindow::slotFileTrust() {
    const auto r = ask(this, QMessageBox::Warning, tr("Are you sure?"),
                       tr("Are you sure that you want to trust the document contents, including "
                          "any potentially dangerous code? Only trust documents with a trusted "
                          "source."),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (r != QMessageBox::Yes) return;
    // Applies only to this document's evaluator; nothing is stored in the preferences.
    document_->evaluate()->setSecurity(true);
    updateTrusted();
    // The page is redrawn so that code refused before now runs.
    plot_->actionForceUpdate();
}

ExportDialog* MainWindow::exportDialog() const {
    // Null whenever no export dialog is open.
    return exportdialog_.data();
}

void MainWindow::slotFileExport() {
    // One export dialog per window: an open one is raised instead of making another.
    if (exportdialog_) {
        exportdialog_->raise();
        exportdialog_->activateWindow();
        return;
    }
    // The page to export is asked for when needed, so it follows the plot view's current page.
    auto* dialog = new ExportDialog(document_, filename_, [this] { return plot_->getPageNumber(); }, this);
    // Deleted on close, which nulls exportdialog_ so the next call builds a new dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // its questions go the way the window's own go
    dialog->askOverwrite = [](QWidget* parent, const QString& base) {
        return ask(parent, QMessageBox::Warning, tr("Overwrite file?"),
                   tr("The file %1 already exists").arg(base), QMessageBox::Save | QMessageBox::Cancel,
                   QMessageBox::Cancel);
    };
    dialog->showError = [](QWidget* parent, const QString& text) {
        critical(parent, tr("Error - Orlix"), text);
    };
    dialog->chooseFile = [](QWidget* parent, const QString& title, const QString& start,
                            const QStringList& filters, QString* filter) {
        return prompts().saveFileName(parent, title, start, filters, filter);
    };
    exportdialog_ = dialog;
    dialog->show();
}

ImportDialog* MainWindow::importDialog() const {
    return importdialog_.data();
}

void MainWindow::slotDataImport() {
    // One import dialog per window, raised when already open.
    if (importdialog_) {
        importdialog_->raise();
        importdialog_->activateWindow();
        return;
    }
    auto* dialog = new ImportDialog(document_, this);
    // Deleted on close, which lets the next call build a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    importdialog_ = dialog;
    dialog->show();
}

DataEditDialog* MainWindow::dataEditDialog() const {
    return dataeditdialog_;
}

void MainWindow::slotDataEdit() {
    // Raised when already open, like the import dialog.
    if (dataeditdialog_) {
        dataeditdialog_->raise();
        dataeditdialog_->activateWindow();
        return;
    }
    auto* dialog = new DataEditDialog(document_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The editor's import request opens, or raises, this window's import dialog.
    connect(dialog, &DataEditDialog::importRequested, this, &MainWindow::slotDataImport);
    connect(dialog->browser(), &DatasetBrowserWidget::reloadRequested, this,
            [this](const QStringList& files) {
                // The browser sends a list of files; it is turned into a set for slotDataReload.
                slotDataReload(QSet<QString>(files.begin(), files.end()));
            });
    dataeditdialog_ = dialog;
    dialog->show();
}

QString MainWindow::slotDataReload(const std::optional<QSet<QString>>& files) {
    // With no set of files given, the choice of what to reload is left to reloadWithSummary.
    const QString text = reloadWithSummary(*document_, files);
    // The status bar gets only the first line of the summary.
    updateStatusbar(text.section(QLatin1Char('\n'), 0, 0));
    // A hidden window shows no box; the summary is still returned.
    if (isVisible()) {
        auto* box = new QMessageBox(QMessageBox::Information, tr("Reload datasets - Orlix"), text,
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Shown without blocking and deleted when closed.
        box->show();
    }
    return text;
}

void MainWindow::slotFilePrint() {
    // Printing is handed off entirely to printDialog, with the file name for the print job.
    printDialog(this, document_, filename_);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (document_->isModified()) {
        // The file name, when there is one, is inserted in quotes into the question.
        const QString name =
            filename_.isEmpty() ? QString()
                                : QStringLiteral(" '%1'").arg(QFileInfo(filename_).fileName());
        const auto r = ask(this, QMessageBox::Warning, tr("Save file?"),
                           tr("Document%1 was modified. Save first?").arg(name),
                           QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                           QMessageBox::Save);
        // Closing the question box without choosing counts as Cancel and keeps the window.
        if (r == QMessageBox::Cancel || r == QMessageBox::NoButton) {
            e->ignore();
            return;
        }
        if (r == QMessageBox::Save) {
            slotFileSave();
            // A failed or cancelled save leaves the document modified, and the window stays open.
            if (document_->isModified()) {
                e->ignore();
                return;
            }
        }
    }
    // Preferences are written only when the close goes ahead.
    saveGeometryToPreferences();
    e->accept();
}

QStringList MainWindow::droppedDocuments(const QMimeData* mime) {
    QStringList files;
    // Null data or data without URLs gives no documents.
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString f = url.toLocalFile();
        // Only local files ending in ".orx", in any letter case, count; other URLs and files are
        // skipped.
        if (QFileInfo(f).suffix().toLower() == QLatin1String("orx")) files << f;
    }
    return files;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // Drags are accepted only when they carry at least one such document.
    if (!droppedDocuments(e->mimeData()).isEmpty())
        e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    // openDropped reports whether any document was opened.
    if (openDropped(e->mimeData())) e->acceptProposedAction();
}

bool MainWindow::openDropped(const QMimeData* mime) {
    const QStringList files = droppedDocuments(mime);
    if (files.isEmpty()) return false;
    // The first document goes through openFile, replacing this window's document only when it is
    // blank; each further one gets a new window.
    openFile(files.first());
    for (int i = 1; i < files.size(); ++i)
        CreateWindow(files[i]);
    return true;
}
