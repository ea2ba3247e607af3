// What loading a saved document needs below the scripting layer: the error
// type, the questions a load may ask the user, and reading a document file
// as text. Running the script is done by the scripting layer
// (scripting/documentloader.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// A document could not be loaded; carries the message for the user and,
// for errors raised by the script, the formatted backtrace.
class LoadError : public std::runtime_error {
public:
    explicit LoadError(const QString& message, const QString& backtrace = QString())
        : std::runtime_error(message.toStdString()), message_(message), backtrace_(backtrace) {}
    const QString& message() const { return message_; }
    const QString& backtrace() const { return backtrace_; }

private:
    QString message_;
    QString backtrace_;
};

// An import command could not read its data file. The loader then asks for
// another file (LoadQuestions::replacementFile) and calls the command again.
class ImportFileError : public std::runtime_error {
public:
    explicit ImportFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The questions a load asks; the main window asks the user, the command
// line and tests answer them. A load without questions refuses unsafe
// content and gives up on missing files.
class LoadQuestions {
public:
    virtual ~LoadQuestions() = default;
    // The script holds unsafe code or calls an unsafe command: true allows it
    // and the document becomes trusted.
    virtual bool allowUnsafe() = 0;
    // An import could not read `filename` (`message` says why): the file to
    // read instead, or nothing to give up.
    virtual std::optional<QString> replacementFile(const QString& filename,
                                                   const QString& message) = 0;
};

// Questions answered by functions; an empty function answers no.
class LoadAnswers : public LoadQuestions {
public:
    std::function<bool()> unsafe;
    std::function<std::optional<QString>(const QString&, const QString&)> importerror;

    bool allowUnsafe() override { return unsafe && unsafe(); }
    std::optional<QString> replacementFile(const QString& filename,
                                           const QString& message) override {
        return importerror ? importerror(filename, message) : std::nullopt;
    }
};

// The load mode of a file name by its extension: "orx" for ".orx" and
// ".py", "hdf5" for ".orxh5", ".h5", ".hdf5" and ".he5" (any case), empty
// for anything else.
QString documentModeForFilename(const QString& filename);

// The whole text of a saved document. Fails with "Cannot open document
// '%s'\n\n%s" when the file cannot be read, and with "File '%s' is not a
// valid Orlix document" when it is empty, is not UTF-8 or holds NUL bytes
// (a binary file).
QString readDocumentText(const QString& filename);
// The same, as the checked UTF-8 bytes.
QByteArray readDocumentBytes(const QString& filename);
