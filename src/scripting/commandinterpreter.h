// CommandInterpreter: runs command text (console lines, listen-mode input,
// scripts, pasted widgets) against one document in a namespace that keeps
// the user's variables from one call to the next. Errors never escape: they
// become backtraces on the interpreter's error stream.
#pragma once

#include "utils/value.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class CommandInterface;
class Document;
class QIODevice;

// What a command called through CommandInterpreter::call raised: the
// exception's type name ("ValueError") and its text.
class CommandCallError : public std::runtime_error {
public:
    CommandCallError(const QString& type, const QString& message)
        : std::runtime_error(message.toStdString()), type(type), message(message) {}
    QString type;
    QString message;
};

class CommandInterpreter {
public:
    explicit CommandInterpreter(Document* document);
    ~CommandInterpreter();
    CommandInterpreter(const CommandInterpreter&) = delete;
    CommandInterpreter& operator=(const CommandInterpreter&) = delete;

    Document* document;
    CommandInterface* interface() const;

    // The streams that stand in for standard output, error and input while
    // text runs. An empty function restores the process's own stream.
    using OutputFunction = std::function<void(const QString& text)>;
    // Returns at most maxsize characters (all of a line when negative),
    // including the newline; empty at end of input.
    using ReadlineFunction = std::function<QString(qint64 maxsize)>;
    void setFiles(OutputFunction out, OutputFunction err, ReadlineFunction in = {});
    void setOutput(OutputFunction out);
    void setError(OutputFunction err);
    void setInput(ReadlineFunction in);
    // Write to the interpreter's current standard output or error: inside a
    // run that is whatever sys.stdout is, so redirections by scripts hold.
    void writeOutput(const QString& text);
    void writeError(const QString& text);

    // A command implemented in C++. The parameters give the names and
    // defaults by which scripts pass arguments; the function receives them
    // in that order, defaults filled in.
    struct Param {
        QString name;
        std::optional<Value> defaultValue = std::nullopt;
    };
    using CommandFunction = std::function<Value(const ValueList& args)>;
    void addCommand(const QString& name, const std::vector<Param>& params, CommandFunction fn);

    // Names of every command that the shorthand syntax applies to.
    const QSet<QString>& commandNames() const { return cmds_; }

    // False when the text failed to compile or raised; the error has then
    // been written to the error stream.
    bool run(const QString& text, const QString& filename = QString());
    // Executes the whole content of file as one script, without shorthand.
    // Throws CommandError when the content is not UTF-8 text.
    void runFile(QIODevice& file, const QString& filename = QString());
    // Executes source as one script, without shorthand; false when it
    // failed to compile or raised (the error has been written).
    bool runSource(const QString& src, const QString& filename);
    // The value of expression in the namespace, or None after writing the
    // backtrace of a failure (or of a result that is no literal value).
    Value evaluate(const QString& expression);
    // Replaces the document's content with the document file. A file that
    // cannot be read (not a regular file, not UTF-8 text) throws
    // CommandError before anything changes; false when the document's script
    // raised part way (the error has been written, what ran stays).
    bool Load(const QString& filename);
    void GPL();
    // Runs one call (name, args, kwargs) in the interpreter's serialised
    // object format and returns the serialised result or error. A result
    // longer than `maxReply` bytes (at most what a byte array holds) is
    // replaced by an error saying so.
    QByteArray runPickle(const QByteArray& data, qint64 maxReply = kMaxPickleReply);
    static constexpr qint64 kMaxPickleReply = std::numeric_limits<int>::max();
    // Calls the command or function name of the namespace with the
    // arguments, as a script would, inside one document suspension. Throws
    // CommandCallError with what it raised, or when its result has no
    // literal form; nothing is written to the error stream.
    Value call(const QString& name, const ValueList& args = {}, const ValueDict& kwargs = {});
    // The serialised form of a ValueError with message, the reply to a
    // request that could not even be decoded.
    static QByteArray pickledError(const QString& message);

    // Runs fn with sys.stdout, sys.stderr and sys.stdin pointed at this
    // interpreter's streams (a document loading beside a console); whatever
    // fn throws passes on after the streams are restored.
    void runWithStreams(const std::function<void()>& fn);
    // Whether text is a whole statement as an interactive prompt sees it:
    // false while a block or bracket is still open. Text that cannot compile
    // counts as whole, so that running it reports the error.
    bool isCompleteStatement(const QString& text);
    // The names that complete the last word of text ("Se", "numpy.ar"): the
    // commands, built-ins and variables of the namespace, or the attributes
    // of the object before the last dot; sorted, without repeats.
    QStringList completions(const QString& text);

    // Sets or reads a variable of the namespace; reading one that is not
    // there gives None, one with no literal form ValueConversionError.
    void setVariable(const QString& name, const Value& value);
    Value variable(const QString& name) const;

    // The shorthand "Cmd arg1 arg2" as "Cmd(arg1,arg2)" for lines whose
    // first word is one of cmds; every line gets a newline appended.
    static QString rewriteShorthand(const QString& text, const QSet<QString>& cmds);

    struct Private;

private:
    std::unique_ptr<Private> d;
    QSet<QString> cmds_;
    friend struct Private;
};
