/*
 * Fills the errorloading.ui form with the name of the file that failed, the error message and the
 * backtrace, and wires its buttons to accept and reject; the getters read the texts back from the
 * widgets.
 */
#include "dialogs/errorloadingdialog.h"

#include "dialogs/formloader.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QStyle>
#include <QTextEdit>

ErrorLoadingDialog::ErrorLoadingDialog(const QString& filename, const QString& message,
                                       const QString& backtrace, QWidget* parent)
    : QDialog(parent) {
    QWidget* form = loadForm(QStringLiteral("errorloading.ui"), this);
    errorlabel_ = formChild<QLabel>(form, "errorlabel");
    messagelabel_ = formChild<QLabel>(form, "errormessagelabel");
    details_ = formChild<QTextEdit>(form, "errortextedit");
    auto* icon = formChild<QLabel>(form, "iconlabel");
    auto* buttons = formChild<QDialogButtonBox>(form, "buttonBox");

    // the labels are plain text: a file name or message holding markup
    // shows as it is
    errorlabel_->setTextFormat(Qt::PlainText);
    messagelabel_->setTextFormat(Qt::PlainText);
    // one substitution only, so a "%s" inside the file name stays literal
    QString text = errorlabel_->text();
    // The label text from the form is a template, and the file name goes in at its first "%s".
    const int at = text.indexOf(QStringLiteral("%s"));
    // A template without "%s" is shown unchanged, without the file name.
    if (at >= 0) text.replace(at, 2, filename);
    errorlabel_->setText(text);
    messagelabel_->setText(message);
    details_->setPlainText(backtrace);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Returns the label as shown, that is, the template with the file name substituted.
QString ErrorLoadingDialog::fileText() const {
    return errorlabel_->text();
}

QString ErrorLoadingDialog::messageText() const {
    return messagelabel_->text();
}

QString ErrorLoadingDialog::detailsText() const {
    return details_->toPlainText();
}
