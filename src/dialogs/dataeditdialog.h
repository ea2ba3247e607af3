// The data editor: the dataset browser beside a table of the selected
// datasets, and buttons that delete, unlink, duplicate and create datasets.
// Non-modal; deletes itself when closed.
#pragma once

#include <QDialog>

#include <memory>

class DataEditModel;
class DatasetBrowserWidget;
class Document;
class QAction;
class QPushButton;
class QTableView;
class QTextEdit;

class DataEditDialog : public QDialog {
    Q_OBJECT
public:
    DataEditDialog(Document* doc, QWidget* parent = nullptr);
    ~DataEditDialog() override;

    DatasetBrowserWidget* browser() const { return browser_; }
    QTableView* table() const { return table_; }
    DataEditModel* tableModel() const { return model_.get(); }

    void copyCells();
    void pasteCells();
    void deleteRow();
    void insertRow();

Q_SIGNALS:
    void dialogFinished();
    // The buttons that open the main window's dialogs.
    void importRequested();
    void createRequested();

protected:
    void hideEvent(QHideEvent* ev) override;

private:
    void selectionChanged(const QStringList& names);
    void setModel(std::unique_ptr<DataEditModel> model);

    Document* doc_;
    DatasetBrowserWidget* browser_;
    QTableView* table_;
    QTextEdit* linked_;
    QPushButton *delete_, *unlink_, *duplicate_, *edit_;
    QAction *copy_, *paste_, *deleterow_, *insertrow_;
    std::unique_ptr<DataEditModel> model_;
    QStringList names_;
};
