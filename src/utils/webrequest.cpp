/*
 * Sends blocking HTTP GET and form POST requests by running a local event loop until the reply
 * finishes, the deadline timer aborts it, or the calling thread is asked to stop. Results come
 * back as a WebReply holding the ok flag, body and error text. The file also builds urlencoded
 * form bodies and checks version replies.
 */
#include "utils/webrequest.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

WebReply runRequest(const QString& url, const QByteArray* postBody, int timeoutMs) {
    WebReply out;
    const QUrl qurl(url);
    // An empty or invalid address returns at once, with no network traffic.
    if (url.isEmpty() || !qurl.isValid()) {
        out.error = QStringLiteral("invalid address");
        return out;
    }
    QNetworkAccessManager nam;
    QNetworkRequest req(qurl);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Orlix"));

    QNetworkReply* reply;
    if (postBody) {
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
        reply = nam.post(req, *postBody);
    } else {
        reply = nam.get(req);
    }

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(timeoutMs);
    // lets the owner of a worker thread stop it promptly at exit
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, reply, [reply] {
        if (QThread::currentThread()->isInterruptionRequested()) reply->abort();
    });
    poll.start(100);
    // Skipping exec when the reply has already finished keeps the loop from waiting for a finished
    // signal that will not come again.
    if (!reply->isFinished()) loop.exec();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Both a timeout abort and an interruption abort set an error, so ok is false; a status
    // outside 200–299 (for example 0 or 404) also gives false.
    out.ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    out.body = reply->readAll();
    out.error = reply->errorString();
    delete reply;
    return out;
}

} // namespace

WebReply webGet(const QString& url, int timeoutMs) {
    return runRequest(url, nullptr, timeoutMs);
}

WebReply webPostForm(const QString& url, const QByteArray& body, int timeoutMs) {
    return runRequest(url, &body, timeoutMs);
}

QByteArray encodeForm(const QList<QPair<QString, QString>>& fields) {
    QByteArray out;
    for (const auto& f : fields) {
        // Fields ("a","1 2"),("b","x") give "a=1%202&b=x".
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(f.first) + '=' + QUrl::toPercentEncoding(f.second);
    }
    return out;
}

QString parseVersionReply(const QByteArray& body) {
    static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    const QString text = QString::fromLatin1(body).trimmed();
    // "1.2.3\n" is trimmed and returned; "1.2-beta" or an empty body yields an empty string.
    return re.match(text).hasMatch() ? text : QString();
}
