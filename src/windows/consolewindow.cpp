/*
 * Builds the console dock: a read-only output view, a hidden notice label and a prompt line whose
 * input runs in a command interpreter tied to the document. ConsoleInput records each entered
 * line, lets Up and Down browse that history filtered by the text typed before browsing, and on
 * Tab completes the word before the cursor through the completer callback the window installs.
 * Entered lines reach enterLine through sigEnter, which joins continuation lines until the
 * interpreter reports a complete statement and then runs it. Interpreter output, errors and the
 * document's log all go through appendOutput, which colours the text and briefly shows a hidden
 * console for anything but echoed commands.
 */
#include "windows/consolewindow.h"

#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "setting/preferences.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Longest prefix shared by every name.
QString commonPrefix(const QStringList& names) {
    if (names.isEmpty()) return QString();
    QString prefix = names.first();
    // Each name can only shorten the prefix; e.g. "plot", "plotter", "place" keeps "plot" for the
    // first two names and cuts it to "pl" at the third.
    for (const QString& n : names) {
        int i = 0;
        while (i < prefix.size() && i < n.size() && prefix[i] == n[i])
            ++i;
        prefix.truncate(i);
    }
    return prefix;
}

} // namespace

// ---------------------------------------------------------------------------
// ConsoleInput

ConsoleInput::ConsoleInput(QWidget* parent) : QLineEdit(parent) {
    setToolTip(tr("Input a python expression here and press enter"));
    // Every entered line, empty or repeated, is appended; browsing restarts at the end marker and
    // the browse prefix is forgotten, so the next Up begins a fresh search.
    connect(this, &QLineEdit::returnPressed, this, [this] {
        const QString t = text();
        clear();
        history_ << t;
        pos_ = history_.size();
        typed_.clear();
        shownByHistory_.clear();
        Q_EMIT sigEnter(t);
    });
}

bool ConsoleInput::event(QEvent* e) {
    // Tab completes instead of moving the focus on
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
        complete();
        // Consumed here, so the base class never sees the Tab and the focus stays in the line.
        return true;
    }
    return QLineEdit::event(e);
}

void ConsoleInput::keyPressEvent(QKeyEvent* e) {
    // The base handling runs first; history browsing then replaces the text for Up and Down.
    QLineEdit::keyPressEvent(e);
    if (e->key() == Qt::Key_Up)
        historyStep(-1);
    else if (e->key() == Qt::Key_Down)
        historyStep(1);
}

void ConsoleInput::historyStep(int direction) {
    // Any difference from what the last step showed counts as an edit and starts a new search with
    // the current text as prefix.
    const bool edited = text() != shownByHistory_;
    if (edited) {
        // what the user typed is the prefix of a new search from the end
        typed_ = text();
        pos_ = history_.size();
    }
    // Skips entries not starting with typed_; e.g. history "a=1", "b=2", "a+1" and typed "a": Up
    // shows "a+1", Up again skips "b=2" to "a=1", a third Up finds nothing, and Down twice returns
    // to "a+1" and then "a".
    int i = pos_ + direction;
    while (i >= 0 && i < history_.size() && !history_[i].startsWith(typed_))
        i += direction;
    if (i < 0) return; // no earlier match: unchanged
    // Past the newest entry the text typed before browsing comes back and pos_ returns to the end
    // marker.
    if (i >= history_.size()) {
        pos_ = history_.size();
        setText(typed_);
        shownByHistory_ = typed_;
        return;
    }
    pos_ = i;
    setText(history_[i]);
    shownByHistory_ = history_[i];
}

void ConsoleInput::complete() {
    if (!completer) return;
    // Only the text before the cursor goes to the completer; the text after it is kept and put
    // back after the completion.
    const QString before = text().left(cursorPosition());
    const QStringList names = completer(before);
    if (names.isEmpty()) return;
    // the word being completed ends at the cursor; the names hold the whole
    // dotted word
    int start = before.size();
    // Walks back over letters, digits, underscores and dots; e.g. before = "print(os.pa" gives
    // start 6 and word "os.pa".
    while (start > 0 && (before[start - 1].isLetterOrNumber() || before[start - 1] == QLatin1Char('_') ||
                         before[start - 1] == QLatin1Char('.')))
        --start;
    const QString word = before.mid(start);
    const QString prefix = commonPrefix(names);
    // The text changes only when the names share more than the word; e.g. "os.path" and
    // "os.pardir" share "os.pa", no longer than "os.pa", so only the list is shown.
    if (prefix.size() > word.size()) {
        const QString after = text().mid(cursorPosition());
        setText(before.left(start) + prefix + after);
        setCursorPosition(start + prefix.size());
    }
    // A single name has already been inserted in full, so only several names are listed.
    if (names.size() > 1) Q_EMIT sigCompletions(names);
}

// ---------------------------------------------------------------------------
// ConsoleWindow

ConsoleWindow::ConsoleWindow(Document* document, QWidget* parent)
    : QDockWidget(tr("Console - Orlix"), parent), document_(document),
      interpreter_(std::make_unique<CommandInterpreter>(document)) {
    setObjectName(QStringLiteral("orlixconsolewindow"));

    auto* box = new QWidget(this);
    auto* vbox = new QVBoxLayout(box);
    vbox->setContentsMargins(0, 0, 0, 0);
    output_ = new QTextEdit(box);
    output_->setReadOnly(true);
    output_->setUndoRedoEnabled(false);
    output_->setPlainText(
        tr("Welcome to Orlix\n"
           "Type commands or Python expressions below; they act on this window's document.\n"
           "Press Tab to complete a name, Up and Down to browse earlier lines.\n"));
    vbox->addWidget(output_);
    notice_ = new QLabel(box);
    notice_->setWordWrap(true);
    notice_->hide();
    vbox->addWidget(notice_);
    auto* hbox = new QHBoxLayout;
    promptlabel_ = new QLabel(QStringLiteral(">>>"), box);
    hbox->addWidget(promptlabel_);
    input_ = new ConsoleInput(box);
    hbox->addWidget(input_);
    vbox->addLayout(hbox);
    setWidget(box);
    setFocusProxy(input_);

    // Output goes to the view in the normal colour, errors in the error colour, and any attempt to
    // read input throws a runtime_error instead of waiting.
    interpreter_->setFiles(
        [this](const QString& t) { appendOutput(t); },
        [this](const QString& t) { appendOutput(t, QStringLiteral("error")); },
        [](qint64) -> QString { throw std::runtime_error("Interactive input not supported"); });
    // Set once the interpreter exists; complete() does nothing while the completer is empty.
    input_->completer = [this](const QString& t) { return interpreter_->completions(t); };
    connect(input_, &ConsoleInput::sigEnter, this, &ConsoleWindow::enterLine);
    // Several completions are listed two-space-separated in the command colour, a style that never
    // pops up a hidden console.
    connect(input_, &ConsoleInput::sigCompletions, this, [this](const QStringList& names) {
        appendOutput(names.join(QStringLiteral("  ")) + QLatin1Char('\n'),
                     QStringLiteral("command"));
    });
    connect(document_, &Document::sigLog, this, &ConsoleWindow::slotDocumentLog);

    hidetimer_.setSingleShot(true);
    connect(&hidetimer_, &QTimer::timeout, this, [this] {
        notice_->hide();
        hide();
    });
}

ConsoleWindow::~ConsoleWindow() = default;

QString ConsoleWindow::prompt() const {
    return promptlabel_->text();
}

void ConsoleWindow::appendOutput(const QString& text, const QString& style) {
    // Any other style uses the palette's text colour; "error" and "command" take colours from the
    // settings.
    QColor colour = palette().color(QPalette::Text);
    if (style == QLatin1String("error"))
        colour = settingdb().color(QStringLiteral("error"));
    else if (style == QLatin1String("command"))
        colour = settingdb().color(QStringLiteral("command"));
    // Text always goes at the end, wherever the user's cursor or selection is, and the view then
    // scrolls to the bottom.
    QTextCursor cursor(output_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat fmt;
    fmt.setForeground(colour);
    cursor.insertText(text, fmt);
    output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
    // Echoed commands and completion lists never show the console; other text does, only while it
    // is hidden.
    if (!isVisible() && style != QLatin1String("command")) showBriefly();
}

void ConsoleWindow::showBriefly() {
    // only a console inside a shown window can show itself
    if (!parentWidget() || !parentWidget()->isVisible()) return;
    notice_->setText(tr("This window will shortly disappear. You can bring it back by selecting "
                        "View, Windows, Console Window on the menu."));
    notice_->show();
    show();
    // Restarting the single-shot timer keeps the console up until five seconds after the last
    // message, then the notice and the dock hide.
    hidetimer_.start(5000);
}

void ConsoleWindow::runFunction(const std::function<void()>& fn) {
    // The suspension spans the run and any error report, ending when this function returns.
    DocSuspend suspend(*document_);
    try {
        interpreter_->runWithStreams(fn);
    } catch (const std::exception& e) {
        appendOutput(QString::fromUtf8(e.what()) + QLatin1Char('\n'), QStringLiteral("error"));
    }
}

void ConsoleWindow::slotDocumentLog(const QString& text) {
    // Document log lines use the error colour and, like other output, can pop up a hidden console.
    appendOutput(text + QLatin1Char('\n'), QStringLiteral("error"));
}

void ConsoleWindow::enterLine(const QString& line) {
    // commandBuild_ starts empty, so joined always begins with a newline, which mid(1) strips
    // before running.
    const QString joined = commandBuild_ + QLatin1Char('\n') + line;
    const bool complete = interpreter_->isCompleteStatement(joined);
    appendOutput(promptlabel_->text() + QLatin1Char(' ') + line + QLatin1Char('\n'),
                 QStringLiteral("command"));
    // An indented line keeps an open block going even when the joined text is already complete;
    // e.g. after "for i in range(3):" and "    print(i)" the prompt stays "..." until a blank line
    // runs the block.
    const bool continues = pending_ && !line.isEmpty() &&
                           (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t')));
    if (!complete || continues) {
        commandBuild_ = joined;
        pending_ = true;
        promptlabel_->setText(QStringLiteral("..."));
        return;
    }
    // The prompt returns to ">>>" before running, so anything the run prints follows the echoed
    // line.
    commandBuild_.clear();
    pending_ = false;
    promptlabel_->setText(QStringLiteral(">>>"));
    // a single line runs interactively: expression values are printed
    interpreter_->run(joined.mid(1));
}
