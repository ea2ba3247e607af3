// Helpers shared by the test programs.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class SettingDB;

// A folder that lives as long as the test program.
QString testTempDir();
// The streams of a PDF file that Qt's printer wrote, inflated and joined:
// the page content as text.
QByteArray pdfStreams(const QString& file);
// A preferences store backed by an INI file of the test's choosing.
std::unique_ptr<SettingDB> makeTestSettingDB(const QString& inifile);

// Runs the event loop until done() holds; false after timeoutMs.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        if (t.elapsed() > timeoutMs) return false;
        QThread::msleep(5);
    }
}

#include <QStringList>

#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

#include "utils/value.h"

inline void PrintTo(const Value& v, std::ostream* os) {
    *os << v.repr().toStdString();
}
