// Small blocking HTTP requests for the background checks and error reports.
// They run a local event loop, so they may be called on a worker thread
// without an event loop of its own, or on the main thread while a dialog
// waits; a request gives up after its timeout or when the calling thread is
// asked to stop (QThread::requestInterruption).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct WebReply {
    bool ok = false; // transport succeeded and the status was 2xx
    QByteArray body;
    QString error;
};

WebReply webGet(const QString& url, int timeoutMs = 30000);
// Posts body as application/x-www-form-urlencoded.
WebReply webPostForm(const QString& url, const QByteArray& body, int timeoutMs = 30000);

// Form encoding where every value comes back byte for byte: "+", "/", "="
// and spaces are all percent-encoded.
QByteArray encodeForm(const QList<QPair<QString, QString>>& fields);

// The body of a version reply: ASCII text of dotted integers ("2.1.1"),
// surrounding white space allowed. Anything else gives an empty string.
QString parseVersionReply(const QByteArray& body);
