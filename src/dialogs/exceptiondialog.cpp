/*
 * Shows reports of uncaught exceptions. showException drops ignored reports, queues those that
 * arrive while a dialog is open, and shows them one after another. ExceptionDialog displays the
 * traceback, asks for the latest program version in the background, and offers to send, save or
 * ignore the report for the rest of the session. Sending goes through ExceptionSendDialog, which
 * adds the user's e-mail and description, Base64-encodes the whole text into one form field and
 * posts it to the report URL. The URLs, the set of ignored texts and the open-dialog flag are
 * file-level state that every dialog shares.
 */
#include "dialogs/exceptiondialog.h"

#include "utils/webrequest.h"
#include "dialogs/formloader.h"
#include "python/pythonruntime.h"
#include "utils/resources.h"
#include "utils/translate.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

constexpr const TrContext& tr = trctx::ExceptionDialog;

// Both URLs default to the build-time macros until setEndpoints replaces them.
struct Endpoints {
    QString version = QStringLiteral(ORLIX_VERSION_URL);
    QString report = QStringLiteral(ORLIX_REPORT_URL);
};

Endpoints& endpoints() {
    static Endpoints e;
    return e;
}

// Formatted exception texts the user no longer wants to see. Reports are
// shown on the main thread only, so no lock is needed.
QSet<QString>& ignoredTexts() {
    static QSet<QString> s;
    return s;
}

// True while showException's loop runs; reports that arrive meanwhile are queued instead of
// opening a second dialog.
bool g_dialogOpen = false;

// Falls back to "unknown" when the version resource cannot be read, so the report header and the
// version line still get a value.
QString programVersion() {
    try {
        return version();
    } catch (const ResourceError&) {
        return QStringLiteral("unknown");
    }
}

} // namespace

// ---------------------------------------------------------------------------

ExceptionSendDialog::ExceptionSendDialog(const QString& report, const QString& reportUrl,
                                         QWidget* parent)
    : QDialog(parent), report_(report), url_(reportUrl) {
    QWidget* form = loadForm(QStringLiteral("exceptionsend.ui"), this);
    formChild<QTextEdit>(form, "detailstosend")->setPlainText(report);
    email_ = formChild<QLineEdit>(form, "emailedit");
    details_ = formChild<QTextEdit>(form, "detailsedit");
    auto* buttons = formChild<QDialogButtonBox>(form, "buttonBox");
    connect(buttons, &QDialogButtonBox::accepted, this, &ExceptionSendDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExceptionSendDialog::reject);
}

// With email E, report R and details D the message is "Email: E", a blank line, R under an
// underlined "Error report" title, then D under a second underlined title, ending in a newline.
QString ExceptionSendDialog::composeMessage(const QString& email, const QString& report,
                                            const QString& details) {
    return QStringLiteral("Email: ") + email + QStringLiteral("\n\nError report\n------------\n") +
           report +
           QStringLiteral("\n\nWhat the user was doing before the crash\n"
                          "----------------------------------------\n") +
           details + QLatin1Char('\n');
}

QByteArray ExceptionSendDialog::encodeMessage(const QString& message) {
    // Base64 uses "+" and "/", which a form decoder would change unless escaped
    return encodeForm(
        {{QStringLiteral("message"), QString::fromLatin1(message.toUtf8().toBase64())}});
}

bool ExceptionSendDialog::sendMessage(const QString& url, const QString& message) {
    // Only the ok flag of the post result is used; the response body is not read.
    return webPostForm(url, encodeMessage(message)).ok;
}

// The dialog is disabled and the wait cursor shown during the blocking post, and both are restored
// before any message box appears. On failure the dialog stays open so the user can try again; only
// a successful send accepts it.
void ExceptionSendDialog::accept() {
    const QString message =
        composeMessage(email_->text().trimmed(), report_, details_->toPlainText());
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = sendMessage(url_, message);
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    if (!ok) {
        QMessageBox::critical(
            this, tr("Orlix"),
            tr("Failed to connect to error server to send report. Is your internet connected?"));
        return;
    }
    QMessageBox::information(this, tr("Submitted"), tr("Thank you for submitting an error report"));
    QDialog::accept();
}

// ---------------------------------------------------------------------------

ExceptionDialog::ExceptionDialog(const ExceptHook::ExceptionInfo& info, QWidget* parent)
    : QDialog(parent), info_(info) {
    // closing a report shown before any window exists must not end the program
    setAttribute(Qt::WA_QuitOnClose, false);
    QWidget* form = loadForm(QStringLiteral("exceptionlist.ui"), this);

    // The shown and saved text is the traceback and then, when frames exist, a blank line, the
    // frames and a newline; the report puts the header in front of it.
    QString text = info.traceback;
    if (!info.frames.isEmpty()) {
        if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        text += QLatin1Char('\n') + info.frames + QLatin1Char('\n');
    }
    report_ = reportHeader() + QLatin1Char('\n') + text;
    formChild<QTextEdit>(form, "errortextedit")->setPlainText(text);

    const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    formChild<QLabel>(form, "erroriconlabel")->setPixmap(icon.pixmap(32, 32));

    auto* send = formChild<QPushButton>(form, "okButton");
    // Without a report URL the send button is hidden, since there is nowhere to post.
    send->setVisible(!reportUrl().isEmpty());
    connect(send, &QPushButton::clicked, this, &ExceptionDialog::accept);
    connect(formChild<QPushButton>(form, "ignoreSessionButton"), &QPushButton::clicked, this,
            &ExceptionDialog::ignoreSession);
    connect(formChild<QPushButton>(form, "saveButton"), &QPushButton::clicked, this,
            &ExceptionDialog::save);
    // The close button is optional in the form, so it is looked up with findChild and connected
    // only when present.
    if (auto* close = form->findChild<QPushButton*>(QStringLiteral("closeButton")))
        connect(close, &QPushButton::clicked, this, &ExceptionDialog::reject);

    versionLabel_ = formChild<QLabel>(form, "orlixversionlabel");
    startVersionQuery();
}

void ExceptionDialog::setEndpoints(const QString& versionUrl, const QString& reportUrl) {
    endpoints().version = versionUrl;
    endpoints().report = reportUrl;
}

QString ExceptionDialog::versionUrl() {
    return endpoints().version;
}

QString ExceptionDialog::reportUrl() {
    return endpoints().report;
}

QString ExceptionDialog::reportHeader() {
    const bool py = PythonRuntime::isStarted();
    const QString unknown = QStringLiteral("unknown");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QStringLiteral("Orlix version: ") + programVersion() +
           QStringLiteral("\nPython version: ") + (py ? PythonRuntime::pythonVersion() : unknown) +
           QStringLiteral("\nPython platform: ") +
           (py ? PythonRuntime::pythonPlatform() : unknown) + QStringLiteral("\nNumpy version: ") +
           (py ? PythonRuntime::numpyVersion() : unknown) + QStringLiteral("\nQt version: ") +
           QString::fromLatin1(qVersion()) + QStringLiteral("\nDate: ") +
           QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) +
           QStringLiteral(" +0000\n");
}

// For example, latest "2.1" and current "2.0" give the bold notice naming 2.1, the reverse reports
// an unreleased version, equal versions report the latest release, and an empty latest means the
// check failed.
QString ExceptionDialog::versionMessage(const QString& latest, const QString& current) {
    if (latest.isEmpty()) return tr("Could not check the latest Orlix version");
    if (versionLess(current, latest))
        return QStringLiteral("<b>") +
               tr("Your current version of Orlix is old. Orlix %1 is available.")
                   .arg(latest.toHtmlEscaped()) +
               QStringLiteral("</b>");
    if (versionLess(latest, current)) return tr("You are running an unreleased Orlix version");
    return tr("You are running the latest released Orlix version");
}

void ExceptionDialog::startVersionQuery() {
    const QUrl url(versionUrl());
    // An empty or invalid URL sets the could-not-check line at once, without a network request.
    if (versionUrl().isEmpty() || !url.isValid()) {
        setVersionLine(QString());
        return;
    }
    // asynchronous, so the report is usable while the server is slow
    nam_ = new QNetworkAccessManager(this);
    QNetworkReply* reply = nam_->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // A network error or any status outside 200 to 299 counts as no answer and gives the
        // could-not-check line.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        setVersionLine(ok ? parseVersionReply(reply->readAll()) : QString());
        reply->deleteLater();
    });
    // After 30 seconds the reply is aborted, which finishes it with an error, so the line then
    // says the check failed. Because the timer is bound to the reply, it does not fire once the
    // reply has been deleted.
    QTimer::singleShot(30000, reply, &QNetworkReply::abort);
}

void ExceptionDialog::setVersionLine(const QString& latest) {
    versionLabel_->setText(versionMessage(latest, programVersion()));
    // versionChecked_ and versionLineReady mark the end of the background check, whatever its
    // result.
    versionChecked_ = true;
    Q_EMIT versionLineReady();
}

bool ExceptionDialog::isIgnored(const ExceptHook::ExceptionInfo& info) {
    // Matching uses the whole traceback text, so the same error raised with a different traceback
    // is shown again.
    return ignoredTexts().contains(info.traceback);
}

void ExceptionDialog::clearIgnored() {
    ignoredTexts().clear();
}

bool ExceptionDialog::showException(const ExceptHook::ExceptionInfo& info, QWidget* parent) {
    if (info.isIgnoreMarker() || isIgnored(info)) return false;
    // Reports arriving while one is open wait for it to close; repeats of a
    // waiting one (a failing paint handler, say) are dropped rather than
    // stacking up dialogs.
    static QList<ExceptHook::ExceptionInfo> waiting;
    // A report with the same traceback as one already waiting is dropped; others are queued in
    // arrival order.
    if (g_dialogOpen) {
        for (const auto& w : waiting)
            if (w.traceback == info.traceback) return false;
        waiting << info;
        return false;
    }
    g_dialogOpen = true;
    bool shown = false;
    ExceptHook::ExceptionInfo next = info;
    // Shows the given report, then each waiting one in turn, skipping any that were ignored
    // meanwhile. New reports raised during a dialog's exec land in the queue instead of nesting
    // dialogs.
    for (;;) {
        if (!isIgnored(next)) {
            try {
                ExceptionDialog d(next, parent);
                d.exec();
                shown = true;
            } catch (const ResourceError& e) {
                std::fprintf(stderr, "%s\n%s\n", e.what(),
                             next.traceback.toLocal8Bit().constData());
            }
        }
        if (waiting.isEmpty()) break;
        next = waiting.takeFirst();
    }
    g_dialogOpen = false;
    // True when this call showed at least one dialog, queued reports included.
    return shown;
}

void ExceptionDialog::accept() {
    ExceptionSendDialog d(report_, reportUrl(), this);
    // The report closes only when it was actually sent; cancelling the send dialog leaves it open.
    if (d.exec() == QDialog::Accepted) QDialog::accept();
}

void ExceptionDialog::ignoreSession() {
    ignoredTexts().insert(info_.traceback);
    reject();
}

void ExceptionDialog::save() {
    const QString filename = QFileDialog::getSaveFileName(this, tr("Save File"));
    if (filename.isEmpty()) return;
    // The report closes only when saving succeeds; after a failed write it stays open behind the
    // error box.
    if (saveReport(filename)) reject();
}

bool ExceptionDialog::saveReport(const QString& filename) {
    QFile f(filename);
    // Truncate replaces an existing file; a failed open or write shows the file's own error text.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(report_.toUtf8()) >= 0)
        return true;
    QMessageBox::critical(this, tr("Orlix"),
                          tr("Could not write the file \"%1\": %2").arg(filename, f.errorString()));
    return false;
}
