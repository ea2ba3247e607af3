// A small HTTP server on 127.0.0.1 for tests of the web checks: it records
// each request and answers with a configured status and body. It runs on the
// main thread, so a test waits by processing events.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

class HttpTestServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names lower case
        QByteArray body;
    };

    HttpTestServer();
    ~HttpTestServer() override;

    QString url(const QString& path = QStringLiteral("/")) const;
    void setReply(int status, const QByteArray& body) {
        status_ = status;
        body_ = body;
    }
    const QList<Request>& requests() const { return requests_; }

    // Form fields of an application/x-www-form-urlencoded body.
    static QMap<QString, QString> formFields(const QByteArray& body);

    // An address on which nothing listens.
    static QString deadUrl();

private:
    void onConnection();
    void onData(QTcpSocket* socket);

    QTcpServer* server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QList<Request> requests_;
    int status_ = 200;
    QByteArray body_;
};

// Processes events until done() or the timeout; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000);
