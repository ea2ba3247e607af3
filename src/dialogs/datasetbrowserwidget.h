// The dataset browser as a widget: a "Group" menu button and a search field
// over the tree of the document's datasets, with the context menu of
// actions on the selected datasets and files.
#pragma once

#include "dialogs/datasetbrowser.h"

#include <QWidget>

class QLineEdit;
class QMenu;
class QTreeView;
class QToolButton;

class DatasetBrowserWidget : public QWidget {
    Q_OBJECT
public:
    explicit DatasetBrowserWidget(Document* doc, QWidget* parent = nullptr);

    DatasetBrowserModel* model() const { return model_; }
    QTreeView* view() const { return view_; }
    QLineEdit* searchField() const { return search_; }
    // Selected dataset names, sorted, each once.
    QStringList selectedDatasets() const;
    QStringList selectedFiles() const;
    void selectDataset(const QString& name);
    void setGrouping(BrowserGrouping g);
    // The context menu's Copy and Paste of datasets through the clipboard;
    // the paste returns the names the datasets got.
    void copySelected();
    QStringList pasteFromClipboard();
    // The context menu for the current selection (null when nothing is
    // selected); the caller owns it.
    QMenu* makeContextMenu(QWidget* parent);

Q_SIGNALS:
    void selectionChanged(const QStringList& names);
    // Enter, Return or a double click on a dataset.
    void itemChosen(const QString& name);
    // "Edit data" from the context menu.
    void editDataRequested(const QString& name);
    // "Reload" on file nodes; with nothing connected the browser reloads
    // the files itself and reports the result.
    void reloadRequested(const QStringList& filenames);

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void showContextMenu(const QPoint& pos);
    void reloadFiles(const QStringList& files);
    void restoreSelection();

    Document* doc_;
    DatasetBrowserModel* model_;
    QTreeView* view_;
    QLineEdit* search_;
    QToolButton* group_;
    QStringList selected_;
};

// The drop-down picker of dataset settings: a browser restricted to the
// setting's dimensions and data type in a popup, which closes itself when
// a mouse button is pressed outside it.
class DatasetBrowserPopup : public QWidget {
    Q_OBJECT
public:
    DatasetBrowserPopup(Document* doc, const QString& current, int dimensions,
                        const QString& datatype, QWidget* parent = nullptr);
    DatasetBrowserWidget* browser() const { return browser_; }

Q_SIGNALS:
    void sigDatasetClicked(const QString& name);
    void closing();

protected:
    void closeEvent(QCloseEvent* ev) override;

private:
    DatasetBrowserWidget* browser_;
};
