// One page of the import dialog: an import kind's parameters and a preview
// of what it would read. The dialog owns the shared controls (file name,
// encoding, linking, prefix, suffix, tags) and asks the current tab to
// preview and to import.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class Document;

// What the dialog hands a tab when importing.
struct ImportRequest {
    Document* document = nullptr;
    QString filename;          // absolute, or "{clipboard}"
    QString clipboardText;     // the clipboard's text when filename is "{clipboard}"
    bool linked = false;       // never true for the clipboard
    QString encoding;
    QString prefix;            // "$FILENAME" already replaced
    QString suffix;
    QStringList tags;
};

class ImportTab : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~ImportTab() override = default;

    // the form (resources/ui) loaded the first time the tab is shown
    virtual QString formName() const = 0;
    // extensions with their dot, e.g. ".csv"; empty when any file may do
    virtual QStringList extensions() const { return {}; }
    // the file-filter label ("CSV files"), empty for none
    virtual QString filterLabel() const { return {}; }

    // Loads the form once; tabs find their controls here.
    void ensureLoaded() {
        if (!loaded_) {
            loaded_ = true;
            loadUi();
        }
    }

    virtual void reset() = 0;
    // Fills the preview; true when an import can be attempted.
    virtual bool doPreview(const QString& filename, const QString& encoding,
                           const QString& clipboardText) = 0;
    // Imports; the result text or errors go into the tab's own display.
    virtual void doImport(const ImportRequest& request) = 0;
    virtual bool okToImport() const { return true; }
    virtual bool isFiletypeSupported(const QString& ext) const {
        return extensions().contains(ext, Qt::CaseInsensitive);
    }
    virtual void useFiletype(const QString& /*ext*/) {}

Q_SIGNALS:
    // the tab's own controls changed what a preview or Import would do
    void sigOptionsChanged();

protected:
    virtual void loadUi() = 0;

private:
    bool loaded_ = false;
};

// The tab registry: (title, factory) in tab order.
struct ImportTabEntry {
    QString title;
    std::function<ImportTab*(QWidget* parent)> make;
};
std::vector<ImportTabEntry>& importTabRegistry();
