// The import dialog: one tab per import kind with its parameters and a
// preview of the file, below shared controls for the file name, encoding,
// linking, prefix, suffix and tags. Import builds the kind's parameters and
// applies its import operation, so every import is undoable and, when
// linked, read again on reload.
#pragma once

#include "scripting/excepthook.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

class Document;
class ImportTab;
class QCheckBox;
class QComboBox;
class QCompleter;
class QFileSystemModel;
class QPushButton;
class QTabWidget;

class ImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportDialog(Document* doc, QWidget* parent = nullptr);
    ~ImportDialog() override;

    // How the dialog reports to the user; replaceable so that nobody has to
    // answer a box (tests, embedding). A warning has a title, a text and
    // details (may be empty).
    static std::function<void(QWidget*, const QString&, const QString&, const QString&)>&
    warningHandler();
    std::function<void(QWidget*, const ExceptHook::ExceptionInfo&)> showException;
    // title, start directory, filters, selected filter in and out
    std::function<QString(QWidget*, const QString&, const QString&, const QStringList&, QString*)>
        chooseFile;

    // The extension that decides the kind of a file, in lower case with its
    // dot, looking through trailing ".gz" and ".bz2"; empty without one.
    static QString fileExtension(const QString& filename);
    // A dataset name made of the file's base name: characters a name may
    // not hold become underscores.
    static QString cleanedBaseName(const QString& filename);

    QString filename() const;
    void setFilename(const QString& filename);
    ImportTab* currentTab() const;
    std::vector<ImportTab*> tabs() const { return tabs_; }
    bool importEnabled() const;
    // the names of the browse dialog's filters, "All files (*)" first
    QStringList browseFilters() const;

public Q_SLOTS:
    void doImport();
    void doReset();
    void browse();
    // selects the last tab that supports the file's extension
    void guessTab(const QString& filename);
    void doPreview();

private:
    void tabChanged(int index);
    void clipboardChanged();
    void setCompletionFilter();

    Document* doc_;
    QWidget* form_ = nullptr;
    QTabWidget* methodtab_ = nullptr;
    QComboBox* filenameedit_ = nullptr;
    QComboBox* encodingcombo_ = nullptr;
    QCheckBox* linkcheckbox_ = nullptr;
    QComboBox* prefixcombo_ = nullptr;
    QComboBox* suffixcombo_ = nullptr;
    QComboBox* tagcombo_ = nullptr;
    QPushButton* importbutton_ = nullptr;
    QFileSystemModel* fsmodel_ = nullptr;
    std::vector<ImportTab*> tabs_;
    bool importing_ = false;
};
