// The two optional checks against the project's web endpoints: a new-version
// check and the anonymous usage feedback. Each main window starts both; each
// runs on its own thread so the interface never waits, touches only the
// preferences and the network, and does nothing unless the user has agreed
// and the build names an endpoint.
#pragma once

#include <QDate>
#include <QString>
#include <QThread>

class Value;

class VersionCheckThread : public QThread {
    Q_OBJECT
public:
    explicit VersionCheckThread(QObject* parent = nullptr);
    // Stops a running check before the object goes.
    ~VersionCheckThread() override;

    // The endpoint of the build unless set; empty switches the check off.
    void setUrl(const QString& url) { url_ = url; }
    // The running version (defaults to the program's).
    void setCurrentVersion(const QString& v) { current_ = v; }

Q_SIGNALS:
    // A released version newer than the running one is known.
    void newversion(const QString& version);

protected:
    void run() override;

private:
    void check();
    QString url_;
    QString current_;
};

// What the feedback report says about the running system. Collected on the
// main thread, since the interpreter's versions need it.
struct FeedbackSystemInfo {
    QString version;
    QString pythonVersion;
    QString numpyVersion;
    QString qtVersion;
    QString platform;
    QString machine;
    QString windowsVersion;
    QString locale;

    static FeedbackSystemInfo collect();
};

class FeedbackCheckThread : public QThread {
    Q_OBJECT
public:
    explicit FeedbackCheckThread(QObject* parent = nullptr);
    ~FeedbackCheckThread() override;

    void setUrl(const QString& url) { url_ = url; }
    void setSystemInfo(const FeedbackSystemInfo& info) { info_ = info; }

protected:
    void run() override;

private:
    void check();
    QString url_;
    FeedbackSystemInfo info_;
};

// Dates in the preferences are (year, month, day) tuples.
Value dateToValue(const QDate& date);
// An invalid date when v is not such a tuple.
QDate dateFromValue(const Value& v);
