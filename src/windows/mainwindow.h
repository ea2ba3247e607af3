// MainWindow: the top-level window that shows and edits one document. It owns
// the document, the plot view and the console, defines the menus, toolbars
// and shortcuts, and runs the document's file life cycle: new, open, reload,
// save, save as, export, print, close. Questions to the user go through
// MainWindowPrompts so that tests can answer them without a modal loop.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ConsoleWindow;
class DBusWindowObjects;
class CommandInterpreter;
class Document;
class PlotWindow;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class Widget;
class ExportDialog;
class DataEditDialog;
class ImportDialog;
class TreeEditDock;
class PropertiesDock;
class FormatDock;
class QDialog;
namespace plugins {
enum class Family;
}

// How the windows ask the user. Every member has a default that shows the
// real dialog; tests replace them.
struct MainWindowPrompts {
    // a message box with the given buttons; returns the button pressed
    using Question = std::function<QMessageBox::StandardButton(
        QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)>;
    // a file dialog: title, start directory, filters; the chosen filter is
    // read from and written to *filter. Empty when cancelled.
    using FileName = std::function<QString(QWidget* parent, const QString& title,
                                           const QString& dir, const QStringList& filters,
                                           QString* filter)>;
    enum class UnsafeAnswer { Allow, AddTrusted, Skip };
    // the unsafe-content box: document base name, directory, whether the
    // location may be added to the trusted ones
    using Unsafe = std::function<UnsafeAnswer(QWidget* parent, const QString& name,
                                              const QString& dir, bool canTrust)>;

    // runs a modal dialog; returns its result code
    using ExecDialog = std::function<int(QDialog* dialog)>;

    Question question;
    FileName openFileName;
    FileName saveFileName;
    Unsafe unsafe;
    ExecDialog execDialog;

    // the process-wide prompts
    static MainWindowPrompts& instance();
    // the real dialogs
    static MainWindowPrompts defaults();
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Makes and shows a window with the file loaded into it, or, without a
    // file, default content of kind mode ("graph", "polar", "ternary",
    // "graph3d").
    static MainWindow* CreateWindow(const QString& filename = QString(),
                                    const QString& mode = QStringLiteral("graph"));
    // every main window made by CreateWindow, oldest first
    static QList<MainWindow*> windows();

    Document* document() const { return document_; }
    PlotWindow* plot() const { return plot_; }
    ConsoleWindow* console() const { return console_; }
    TreeEditDock* treeedit() const { return treeedit_; }
    PropertiesDock* propertiesDock() const { return propertiesdock_; }
    FormatDock* formatDock() const { return formatdock_; }
    CommandInterpreter* interpreter() const;
    const QString& filename() const { return filename_; }
    const QString& dirname() const { return dirname_; }
    bool documentSetup() const { return documentsetup_; }
    // the window's objects on D-Bus
    const DBusWindowObjects* dbusObjects() const { return dbus_.get(); }

    // action key -> action
    QMap<QString, QAction*> oxactions;
    // menu key -> menu
    QMap<QString, QMenu*> menus;

    // Loads into this window while its document is blank, else into a new one.
    void openFile(const QString& filename);
    // Loads the file into this window; false (after telling the user) when
    // it could not be loaded.
    bool openFileInWindow(const QString& filename);
    void setupDefaultDoc(const QString& mode);
    void updateStatusbar(const QString& text);
    // What a drop does: the first ".orx" file loads here while the document
    // is blank, else in a new window, as does every further one; false when
    // the data holds no such file.
    bool openDropped(const class QMimeData* mime);

    // Save, Save as, Reload, Trust and the close question, callable without
    // the menus. Save returns false when the document was not written.
    bool slotFileSave();
    bool slotFileSaveAs();
    void slotFileReload();
    void slotFileTrust();
    void slotFileOpen();
    void slotFileExport();
    // the export dialog opened from the file menu, while it is open
    ExportDialog* exportDialog() const;
    void slotFilePrint();
    // Data > Editor: the data editor, one per window (a second request raises it)
    void slotDataEdit();
    DataEditDialog* dataEditDialog() const;
    // Data > Reload: reads the linked files again (all, or those named) and
    // returns the summary it shows
    QString slotDataReload(const std::optional<QSet<QString>>& files = std::nullopt);
    // opens the import dialog, or raises the one already open
    void slotDataImport();
    ImportDialog* importDialog() const;
    void slotEditUndo();
    void slotEditRedo();

    // A picked point as the status bar shows it: "name: x[i] = v, y[i] = v".
    static QString pickedText(const struct PickInfo& info);
    QLabel* pickerLabel() const { return pickerlabel_; }

    // refreshes undo and redo texts (done before the Edit menu opens)
    void updateEditMenu();

    // The Edit menu's dialogs: preferences (modal), custom definitions and
    // the stylesheet (non-modal, one of each per window).
    void slotEditPreferences();
    QDialog* slotEditCustom();
    QDialog* slotEditStylesheet();
    // Keeps a non-modal dialog until it finishes, shows it, emits dialogShown.
    void showDialog(QDialog* dialog);

    // The first-run questions of a new window: the tutorial offer (graph
    // windows), then the version-check and feedback questions once enough
    // days have passed since installation; then the background checks start.
    void askStartupQuestions(const QString& mode);
    void slotHelpTutorial();
    // The untrusted document wants to run its custom imports: the unsafe
    // content question, once per document; yes trusts the document.
    void askAllowImports();
    // A newer release is known: say so and offer the download action.
    void slotNewVersion(const QString& version);
    // What starts the version-check and feedback threads for a window; set
    // by the application (no checks run without it).
    using BackgroundChecks = std::function<void(MainWindow*)>;
    static void setBackgroundChecks(BackgroundChecks starter);

    // The widgets selected (in the widget tree or by clicking the page), in
    // selection order. Setting them shows their control items on the page and
    // tells the docks through sigWidgetsSelected.
    const std::vector<Widget*>& selectedWidgets() const { return selected_; }
    void setSelectedWidgets(const std::vector<Widget*>& widgets);

    // Fills Data > Operations and Tools from the dataset and tools plugin
    // registries, the first time either is needed (the plugin package is
    // imported then, not while the window starts).
    void populatePluginMenus();
    // A plugin's menu entry: runs it at once when it has no parameters,
    // else opens its dialog (returned).
    QDialog* runPluginFromMenu(plugins::Family family, const QString& name);

Q_SIGNALS:
    void dialogShown(QDialog* dialog);
    void documentOpened();
    void sigWidgetsSelected(const std::vector<Widget*>& widgets);

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QAction* addAction(const QString& key, const QString& text, const QString& tip,
                       const QString& icon = QString(), const QKeySequence& shortcut = {});
    void makeActions();
    void makeMenus();
    void makeToolbars();
    void makeStatusbar();
    void makeEditingDock();
    void makePropertyDocks();
    void populateRecentFiles();
    void addRecentFile(const QString& filename);
    void updateTitle();
    void updateTrusted();
    void slotModified(bool modified);
    void restoreGeometryFromPreferences();
    void saveGeometryToPreferences();
    // the default stylesheet or custom definitions of new documents
    void loadDefaultFile(const char* key, const QString& failure, bool stylesheet);
    bool askUnsafe();
    std::optional<QString> askReplacementFile(const QString& filename, const QString& message);
    void notYetAvailable(const QString& what);
    std::function<void()> createDialogOpener(const QString& key);
    static QStringList droppedDocuments(const class QMimeData* mime);

    Document* document_;
    PlotWindow* plot_;
    ConsoleWindow* console_;
    QString filename_;
    QString dirname_;
    bool documentsetup_ = false;
    QToolBar* maintoolbar_ = nullptr;
    QToolBar* datatoolbar_ = nullptr;
    QLabel* queuelabel_ = nullptr;
    QLabel* axisvalueslabel_ = nullptr;
    QLabel* pickerlabel_ = nullptr;
    QLabel* pagelabel_ = nullptr;
    QLabel* untrustedlabel_ = nullptr;
    int queuecount_ = 0;
    QPointer<ExportDialog> exportdialog_;
    QPointer<DataEditDialog> dataeditdialog_;
    QPointer<ImportDialog> importdialog_;
    QPointer<QDialog> customdialog_;
    QPointer<QDialog> stylesheetdialog_;
    QList<QPointer<QDialog>> dialogs_;
    bool importsAsked_ = false;
    bool pluginMenusBuilt_ = false;
    std::vector<Widget*> selected_;
    TreeEditDock* treeedit_ = nullptr;
    PropertiesDock* propertiesdock_ = nullptr;
    FormatDock* formatdock_ = nullptr;
    std::unique_ptr<DBusWindowObjects> dbus_;
};
