// The report shown for an uncaught exception, and the dialog that sends it to
// the developers.
#pragma once

#include "scripting/excepthook.h"

#include <QDialog>
#include <QSet>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QTextEdit;

class ExceptionSendDialog : public QDialog {
    Q_OBJECT
public:
    ExceptionSendDialog(const QString& report, const QString& reportUrl, QWidget* parent = nullptr);

    // The message as sent: the e-mail line, the report and the user's account.
    static QString composeMessage(const QString& email, const QString& report,
                                  const QString& details);
    // The POST body: "message=" and the message's UTF-8 bytes in Base64.
    static QByteArray encodeMessage(const QString& message);
    static bool sendMessage(const QString& url, const QString& message);

public Q_SLOTS:
    void accept() override;

private:
    QString report_;
    QString url_;
    QLineEdit* email_ = nullptr;
    QTextEdit* details_ = nullptr;
};

class ExceptionDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExceptionDialog(const ExceptHook::ExceptionInfo& info, QWidget* parent = nullptr);

    // The endpoints of the build unless set (tests point them elsewhere).
    // Without a report endpoint the send button is hidden.
    static void setEndpoints(const QString& versionUrl, const QString& reportUrl);
    static QString versionUrl();
    static QString reportUrl();

    // Version, interpreter, library and date lines, a blank line, then the
    // backtrace and frames.
    QString reportText() const { return report_; }
    static QString reportHeader();
    // The version line; an empty latest version means the check failed.
    static QString versionMessage(const QString& latest, const QString& current);
    bool versionChecked() const { return versionChecked_; }

    // Exceptions whose formatted text the user chose to ignore for the session.
    static bool isIgnored(const ExceptHook::ExceptionInfo& info);
    static void clearIgnored();
    // Shows the dialog modally unless the exception is the IgnoreException
    // marker or is ignored for the session. One arriving while a report is
    // open is shown after it closes. Returns whether a dialog was shown.
    static bool showException(const ExceptHook::ExceptionInfo& info, QWidget* parent = nullptr);

    // Writes the report; says so in a message box and returns false on failure.
    bool saveReport(const QString& filename);

public Q_SLOTS:
    // The send button.
    void accept() override;
    void ignoreSession();
    void save();

Q_SIGNALS:
    void versionLineReady();

private:
    void startVersionQuery();
    void setVersionLine(const QString& latest);

    ExceptHook::ExceptionInfo info_;
    QString report_;
    QLabel* versionLabel_ = nullptr;
    QNetworkAccessManager* nam_ = nullptr;
    bool versionChecked_ = false;
};
