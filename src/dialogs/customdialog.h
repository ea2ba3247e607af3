// The custom-definitions dialog: the document's custom functions and
// constants, imports, colours and colour maps, one table each. Every edit
// that changes a list is one undoable operation on the document; the tables
// follow the document, so undo shows at once.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class Document;
class QLabel;
class QTableWidget;
class QTabWidget;

class CustomDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomDialog(Document* doc, QWidget* parent = nullptr);

    // The tables in tab order: "definition", "import", "color", "colormap".
    static const QStringList& kinds();
    QTableWidget* table(const QString& kind) const;
    QTabWidget* tabs() const { return tabs_; }
    // The last problem with what was typed ("" when none).
    QString errorText() const;

    // Rows of the table as the list of that kind; rows without a name are
    // left out. Returns false (and says why) when a value does not parse.
    bool applyTable(const QString& kind);
    // Loads a file of custom definitions as one operation; saves the
    // document's definitions to a file. False, with the reason shown, on
    // failure.
    bool loadFile(const QString& filename);
    bool saveFile(const QString& filename);

    // Chooses a file to load (save false) or save to; empty when cancelled.
    std::function<QString(QWidget* parent, bool save)> chooseFile;

private:
    void refresh();
    void addRow();
    void removeRows();
    void setError(const QString& text);
    void rememberFile(const QString& filename);

    Document* doc_;
    QTabWidget* tabs_ = nullptr;
    QList<QTableWidget*> tables_;
    QLabel* error_ = nullptr;
    bool refreshing_ = false;
};
