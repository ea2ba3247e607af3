/*
 * Listens on a free loopback port, buffers each connection's bytes until a whole request has
 * arrived, records it and answers once with the configured status and body before closing. Helpers
 * decode form bodies, find a port where nothing listens and process events until a condition
 * holds.
 */
#include "httptestserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

HttpTestServer::HttpTestServer() : server_(new QTcpServer(this)) {
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

HttpTestServer::~HttpTestServer() = default;

QString HttpTestServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_->serverPort()).arg(path);
}

void HttpTestServer::onConnection() {
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        // The buffer goes when the socket is destroyed, so a closed connection leaves no entry.
        connect(s, &QObject::destroyed, this, [this, s] { buffers_.remove(s); });
    }
}

// A request is complete once the blank line after the head and Content-Length more bytes are in: a
// head ending at 80 with length 12 needs 96 bytes. Without the header the length is 0.
void HttpTestServer::onData(QTcpSocket* s) {
    QByteArray& buf = buffers_[s];
    buf += s->readAll();
    const int headEnd = buf.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    Request r;
    const QList<QByteArray> lines = buf.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                             lines[i].mid(colon + 1).trimmed());
    }
    const int length = r.headers.value("content-length", "0").toInt();
    if (buf.size() < headEnd + 4 + length) return;
    r.body = buf.mid(headEnd + 4, length);
    buf.clear();
    requests_ << r;

    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status_) + " Status\r\n" +
                       "Content-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                       QByteArray::number(body_.size()) + "\r\n\r\n" + body_;
    s->write(reply);
    s->disconnectFromHost();
}

QMap<QString, QString> HttpTestServer::formFields(const QByteArray& body) {
    QMap<QString, QString> out;
    for (const QByteArray& pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq < 0) continue;
        QByteArray k = pair.left(eq), v = pair.mid(eq + 1);
        // '+' becomes a space before percent-decoding, so an encoded %2B stays a plus.
        k.replace('+', ' ');
        v.replace('+', ' ');
        out.insert(QUrl::fromPercentEncoding(k), QUrl::fromPercentEncoding(v));
    }
    return out;
}

// Binds a free port and closes it again, so the URL names a port just seen unused.
QString HttpTestServer::deadUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The 1 ms sleep keeps the loop from spinning at full speed.
        QThread::msleep(1);
    }
    return done();
}
