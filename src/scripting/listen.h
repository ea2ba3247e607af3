// Listen mode: commands read line by line from standard input, for
// pipelines and for programs in any language that drive a plot. A reader
// thread only reads; every line runs on the main thread.
#pragma once

#include "utils/value.h"

#include <QByteArray>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class CommandInterpreter;
class Document;

// Reads a file descriptor line by line and hands each line, with its
// newline, to the thread that owns the receiver of lineRead.
class StdinReader : public QThread {
    Q_OBJECT
public:
    explicit StdinReader(int fd = 0, QObject* parent = nullptr);
    ~StdinReader() override;
    // Ends the thread within a tenth of a second, also while the input
    // stays open without data; no signal is sent after it.
    void stop();
    // The receiver has dealt with one line. Only a bounded number of lines
    // is read ahead of the receiver, so a fast writer waits instead of
    // filling memory.
    void lineDone();
    static constexpr int maxLinesAhead = 64;

Q_SIGNALS:
    void lineRead(const QByteArray& line);
    void inputEnded();

protected:
    void run() override;

private:
    // Waits for room for one more line; false when stopped meanwhile.
    bool waitForRoom();

    int fd_;
    std::atomic<bool> stop_{false};
    QSemaphore room_{maxLinesAhead};
};

class InputListener : public QObject {
    Q_OBJECT
public:
    // What the window commands act on. A command whose function is empty
    // raises the interface's "not available" error.
    struct WindowHooks {
        std::function<void()> close;
        std::function<void(const Value& zoom)> setZoom;
        std::function<void(bool enable)> enableToolbar;
        std::function<void(int width, int height)> resize;
        std::function<void(int interval)> setUpdateInterval;
        std::function<void(int pagenum)> moveToPage; // counted from 1
    };

    // Drives document, or a new document of its own when none is given.
    explicit InputListener(Document* document = nullptr, WindowHooks hooks = {},
                           QObject* parent = nullptr);
    ~InputListener() override;

    Document* document() const { return document_; }
    CommandInterpreter& interpreter() { return *interpreter_; }
    bool pickleMode() const { return pickle_; }

    // Starts reading fd (standard input unless told otherwise).
    void start(int fd = 0);
    // Runs one line as read from the input, newline included.
    void processLine(const QString& line);
    // The same for the bytes of a line, which must be UTF-8 text.
    void processBytes(const QByteArray& line);

Q_SIGNALS:
    // The Quit command ran; lines still queued are dropped.
    void quitRequested();
    // The input has ended and every line read has run.
    void inputEnded();

private:
    void addListenCommands();
    void processPickleLine(const QString& line);

    Document* document_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    WindowHooks hooks_;
    StdinReader* reader_ = nullptr;
    bool pickle_ = false;
    bool quitting_ = false;
};
