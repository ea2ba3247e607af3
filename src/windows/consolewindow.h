// ConsoleWindow: the interactive prompt of a main window. Lines typed run in
// the window's command interpreter, so every command acts on its document;
// the document's log and the output of loads appear here too.
#pragma once

#include <QDockWidget>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class CommandInterpreter;
class Document;
class QLabel;
class QTextEdit;

// A line edit with a history browsed by prefix (Up and Down) and completion
// of the last word (Tab).
class ConsoleInput : public QLineEdit {
    Q_OBJECT
public:
    explicit ConsoleInput(QWidget* parent = nullptr);

    const QStringList& history() const { return history_; }
    // Completions of the last word of a text; the console asks its
    // interpreter.
    std::function<QStringList(const QString&)> completer;

Q_SIGNALS:
    void sigEnter(const QString& text);
    // Several completions fit: they are shown to the user.
    void sigCompletions(const QStringList& names);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;

private:
    void historyStep(int direction);
    void complete();

    QStringList history_;
    int pos_ = 0;             // browsing position; history_.size() is "typed text"
    QString typed_;           // text typed before browsing began
    QString shownByHistory_;  // what the last step showed
};

class ConsoleWindow : public QDockWidget {
    Q_OBJECT
public:
    explicit ConsoleWindow(Document* document, QWidget* parent = nullptr);
    ~ConsoleWindow() override;

    CommandInterpreter* interpreter() const { return interpreter_.get(); }
    ConsoleInput* input() const { return input_; }
    QTextEdit* outputView() const { return output_; }
    QString prompt() const;

    // style "error", "command" or anything else for the normal colour
    void appendOutput(const QString& text, const QString& style = QString());
    // Runs fn with the process's streams pointed at the console, inside one
    // document suspension; an error is written in the error colour.
    void runFunction(const std::function<void()>& fn);
    // As if the user entered the line.
    void enterLine(const QString& line);

public Q_SLOTS:
    void slotDocumentLog(const QString& text);

private:
    void showBriefly();

    Document* document_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    QTextEdit* output_;
    QLabel* notice_;
    QLabel* promptlabel_;
    ConsoleInput* input_;
    QString commandBuild_;
    bool pending_ = false;
    QTimer hidetimer_;
};
