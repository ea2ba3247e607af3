// The dialog that tells the user a document failed to load: the file, the
// error message and, for the details, the backtrace of the failing command.
#pragma once

#include <QDialog>

class QLabel;
class QTextEdit;

class ErrorLoadingDialog : public QDialog {
    Q_OBJECT
public:
    ErrorLoadingDialog(const QString& filename, const QString& message, const QString& backtrace,
                       QWidget* parent = nullptr);

    QString fileText() const;
    QString messageText() const;
    QString detailsText() const;

private:
    QLabel* errorlabel_ = nullptr;
    QLabel* messagelabel_ = nullptr;
    QTextEdit* details_ = nullptr;
};
