// The import dialog's tabs for text files: descriptor-based columns
// ("Standard"), CSV, 2D grids and N-D arrays. Previews read only the head of
// the file; imports go through the same operations as the import commands.
#pragma once

#include "dialogs/importtab.h"
#include "utils/value.h"

#include <memory>

class OperationDataImportBase;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace importtabs {

// Characters a preview shows of a text file.
constexpr int previewChars = 4096;
// Rows the CSV preview shows.
constexpr int previewRows = 10;

// The head of a file (or of the clipboard text for "{clipboard}"): at most
// maxchars characters; more tells whether the input goes on. Fails as the
// readers do when the file cannot be read.
QString readHead(const QString& filename, const QString& encoding,
                 const QString& clipboardText, int maxchars, bool* more);

// "{tab}" and "{space}" as the characters they stand for.
QString delimiterText(const QString& shown);
// The Qt locale name for a numeric-locale choice ("System", "English",
// "European"); other text is taken as a locale name.
QString localeName(const QString& shown);

// Applies the import to the request's document with its notifications held
// back; returns the operation as stored in the history.
OperationDataImportBase* applyImport(const ImportRequest& request,
                                     std::unique_ptr<OperationDataImportBase> op);
// "Imported data for datasets:", a "name: description" line per dataset in
// sorted order, and the linked file when linked.
QString resultText(const ImportRequest& request, const OperationDataImportBase& op);

} // namespace importtabs

class ImportTabStandard : public ImportTab {
    Q_OBJECT
public:
    using ImportTab::ImportTab;
    QString formName() const override { return QStringLiteral("import_standard.ui"); }
    QStringList extensions() const override;
    QString filterLabel() const override;
    void reset() override;
    bool doPreview(const QString& filename, const QString& encoding,
                   const QString& clipboardText) override;
    void doImport(const ImportRequest& request) override;

protected:
    void loadUi() override;

private:
    QLineEdit* descriptor_ = nullptr;
    QCheckBox* blocks_ = nullptr;
    QCheckBox* ignoretext_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
};

class ImportTabCSV : public ImportTab {
    Q_OBJECT
public:
    using ImportTab::ImportTab;
    QString formName() const override { return QStringLiteral("import_csv.ui"); }
    QStringList extensions() const override;
    QString filterLabel() const override;
    void reset() override;
    bool doPreview(const QString& filename, const QString& encoding,
                   const QString& clipboardText) override;
    void doImport(const ImportRequest& request) override;
    // ".tsv" files are tab-separated
    void useFiletype(const QString& ext) override;

protected:
    void loadUi() override;

private:
    QComboBox *delimiter_ = nullptr, *textdelimiter_ = nullptr, *direction_ = nullptr,
              *headermode_ = nullptr, *locale_ = nullptr, *dateformat_ = nullptr;
    QSpinBox *headerignore_ = nullptr, *rowsignore_ = nullptr;
    QCheckBox *skipwhitespace_ = nullptr, *blanksaredata_ = nullptr;
    QTableWidget* table_ = nullptr;
};

// What the 2D and N-D tabs share: the text or CSV mode with its options and
// a preview of the file's head.
class ImportTabGridded : public ImportTab {
    Q_OBJECT
public:
    using ImportTab::ImportTab;
    bool doPreview(const QString& filename, const QString& encoding,
                   const QString& clipboardText) override;

protected:
    void loadCommon(QWidget* form, const char* prefix);
    void resetCommon();
    // mode and CSV options as parameter fields; false (with the message
    // shown) when a delimiter is not one character
    bool modeFields(ValueDict& given);
    void showMessage(const QString& text);

    QComboBox *mode_ = nullptr, *delimiter_ = nullptr, *textdelimiter_ = nullptr,
              *locale_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
};

class ImportTab2D : public ImportTabGridded {
    Q_OBJECT
public:
    using ImportTabGridded::ImportTabGridded;
    QString formName() const override { return QStringLiteral("import_2d.ui"); }
    void reset() override;
    void doImport(const ImportRequest& request) override;

protected:
    void loadUi() override;

private:
    QLineEdit* datasets_ = nullptr;
    QLineEdit *xmin_ = nullptr, *xmax_ = nullptr, *ymin_ = nullptr, *ymax_ = nullptr;
    QCheckBox *invertrows_ = nullptr, *invertcols_ = nullptr, *transpose_ = nullptr,
              *gridatedge_ = nullptr;
};

class ImportTabND : public ImportTabGridded {
    Q_OBJECT
public:
    using ImportTabGridded::ImportTabGridded;
    QString formName() const override { return QStringLiteral("import_nd.ui"); }
    void reset() override;
    void doImport(const ImportRequest& request) override;

protected:
    void loadUi() override;

private:
    QLineEdit* dataset_ = nullptr;
    QComboBox* shape_ = nullptr;
    QCheckBox* transpose_ = nullptr;
};
