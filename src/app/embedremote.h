// The remote end of the embedding interface: a process started by a Python
// program's client module that opens plot windows on request and runs the
// commands the client sends over a private socket, one at a time, on the
// main thread.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

class CommandInterpreter;
class Document;
class QSocketNotifier;
class SimpleWindow;

// One remote window: its view, the document it shows (shared with the
// windows opened as second views of it) and an interpreter on that
// document with the window commands added.
class EmbeddedClient {
public:
    static constexpr int apiVersion = 2;

    // A new window on document, or on a new document when none is given.
    EmbeddedClient(const QString& title, std::shared_ptr<Document> document, bool hidden);
    ~EmbeddedClient();
    EmbeddedClient(const EmbeddedClient&) = delete;
    EmbeddedClient& operator=(const EmbeddedClient&) = delete;

    SimpleWindow* window() const { return window_.get(); }
    CommandInterpreter& interpreter() const { return *interpreter_; }
    const std::shared_ptr<Document>& document() const { return document_; }
    // Close ran: the window goes once the reply to it has been sent.
    bool closeRequested() const { return closeRequested_; }

private:
    void addWindowCommands();

    std::shared_ptr<Document> document_;
    std::unique_ptr<SimpleWindow> window_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    bool closeRequested_ = false;
};

class EmbedApplication : public QApplication {
    Q_OBJECT
public:
    // Serves the connected stream socket fd, which it then owns.
    EmbedApplication(int& argc, char** argv);
    ~EmbedApplication() override;

    void serve(int fd);
    bool notify(QObject* receiver, QEvent* e) override;

    // The reply to one request (pickled, without its length); sets quit
    // after _Quit. Never throws.
    QByteArray handleRequest(const QByteArray& request, bool& quit);

    int windowCount() const { return int(clients_.size()); }

private:
    void onReadable();
    void finish();
    QByteArray newWindow(const QString& title, std::shared_ptr<Document> document, bool hidden);

    int socket_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::map<qint64, std::unique_ptr<EmbeddedClient>> clients_;
    qint64 clientcounter_ = 0;
    bool finished_ = false;
};

// The whole remote process: reads the connection and the token from
// standard input, answers the token on the socket and serves until the
// client quits or the connection breaks. The process exit status.
int runEmbedRemote(int& argc, char** argv);
