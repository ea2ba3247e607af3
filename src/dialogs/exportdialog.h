// The export dialog: chooses a format, the pages and a file name (a template
// with page markers when several files are written) and writes them through
// AsyncExport on its worker threads, polling until they are done.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AsyncExport;
class Document;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // currentPage gives the page the plot window shows (0-based).
    ExportDialog(Document* doc, const QString& docfilename, std::function<int()> currentPage,
                 QWidget* parent = nullptr);
    ~ExportDialog() override;

    // Questions go through these so that they can be answered without a
    // person: overwrite an existing file (its base name) with Save or Cancel,
    // report an export failure, choose a file name (title, start, filters,
    // selected filter in and out) and a colour.
    std::function<QMessageBox::StandardButton(QWidget*, const QString&)> askOverwrite;
    std::function<void(QWidget*, const QString&)> showError;
    std::function<QString(QWidget*, const QString&, const QString&, const QStringList&, QString*)>
        chooseFile;
    std::function<QColor(QWidget*, const QColor&)> chooseColor;

    // Parses a page list ("1-3, 5", 1-based, both ends included) against a
    // document of npages pages into 0-based pages in the order written.
    // Empty with an error message for unreadable parts or pages outside.
    static std::optional<std::vector<int>> parsePageList(const QString& text, int npages,
                                                         QString* error);
    // The file name for a page: the page markers replaced (page is 1-based).
    static QString pageFileName(QString name, int page, const QString& pagename);

    QString format() const;
    bool exporting() const { return exporter_ != nullptr; }
    QString status() const;

public Q_SLOTS:
    void doExport();
    void browse();

private:
    void formatChanged(const QString& format);
    void pagesChanged();
    bool isMultiFile() const;
    void setStatus(const QString& text);
    void updatePageRange();
    void updateBackgroundButton();
    void checkExportDone();
    QString startDirectory() const;

    Document* doc_;
    QString docname_;
    std::function<int()> currentPage_;
    QWidget* form_ = nullptr;
    std::vector<std::pair<QString, QRadioButton*>> formatButtons_;
    QRadioButton* pageSingle_;
    QRadioButton* pageAll_;
    QRadioButton* pagePages_;
    QLineEdit* pageList_;
    QCheckBox* multiPage_;
    QCheckBox* overwrite_;
    QLineEdit* fileName_;
    QCheckBox* antialias_;
    QComboBox* dpi_;
    QComboBox* dpiPdf_;
    QComboBox* dpiSvg_;
    QPushButton* background_;
    QComboBox* color_;
    QSpinBox* quality_;
    QCheckBox* svgText_;
    QLabel* status_;
    QPushButton* exportButton_;
    QPushButton* closeButton_;
    QString docdir_;
    QString format_;
    bool multiFile_ = false;
    QTimer statusClear_;
    QTimer poll_;
    std::unique_ptr<AsyncExport> exporter_;
    QString lastFile_;
    int exportedPages_ = 0;
};
