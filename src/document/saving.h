// Saving a document, its style sheet and its custom definitions: the text
// document (a script of commands that rebuilds the document), the HDF5
// document (the script and the raw arrays side by side), and writing files
// so that a failed save never leaves a partial file behind.
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

class Document;
class QIODevice;
class QTextStream;

// A save that could not be completed. The file that was there before is
// left as it was.
class SaveError : public std::runtime_error {
public:
    explicit SaveError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Saves the document to filename in mode "orx" (text) or "hdf5"; any other
// mode fails with "Invalid save mode". The file is written under a
// temporary name beside it and moved into place only once all of it is
// written, so a failure (full disk, no permission, file-size limit) leaves
// the earlier file untouched and throws SaveError. On success the document
// takes filename as its file name and counts as unmodified.
void saveDocument(Document& doc, const QString& filename, const QString& mode = QStringLiteral("orx"));

// The text document. filename is the file it is written to (empty when
// none): its directory is recorded as an import path.
void saveDocumentText(const Document& doc, QTextStream& out, const QString& filename = QString());
// The script kept inside an HDF5 document: no values and no tags, which
// live in the container.
QString documentScriptForHDF5(const Document& doc, const QString& filename);

// The style-sheet file (every style-sheet setting, changed or not) and the
// custom-definitions file.
void exportStyleSheet(const Document& doc, QTextStream& out);
void saveStyleSheetFile(const Document& doc, const QString& filename);
void saveCustomDefinitionsFile(const Document& doc, const QString& filename);

// Writes a text file through write(), all or nothing: the text goes to a
// temporary file beside filename that replaces it only when every byte was
// written; otherwise SaveError ("Cannot write file '%1': %2").
void writeTextFileAtomically(const QString& filename,
                             const std::function<void(QTextStream&)>& write);
