// Loading saved documents: running a document script through the safety
// check in a namespace of its own, with the questions about unsafe content
// and moved data files, and reading text and HDF5 documents.
#pragma once

#include "document/loading.h"

#include <QByteArray>
#include <QString>

class Document;

// Runs a document script into a document that the caller has wiped. The
// script is checked for unsafe code unless the document is trusted or the
// session is in unsafe mode; unsafe code, and the unsafe commands (Export,
// Print, Save) of an untrusted document, run only if questions->allowUnsafe()
// agrees, which makes the document trusted. An import command that cannot
// read its file asks questions->replacementFile() and tries again with the
// answer. Failures are LoadErrors; what the script built before it failed
// stays.
void executeScript(Document& doc, const QString& filename, const QString& script,
                   LoadQuestions* questions = nullptr);
// The same for a script given as UTF-8 bytes.
void executeScriptUtf8(Document& doc, const QString& filename, const QByteArray& script,
                       LoadQuestions* questions = nullptr);

// Replaces the document's content with the document file, in mode "orx"
// (text) or "hdf5"; any other mode fails with "Invalid load mode". Nothing
// changes when the file cannot be read or is not a document. On success the
// document is unmodified, with an empty history.
void loadDocument(Document& doc, const QString& filename, const QString& mode,
                  LoadQuestions* questions = nullptr);
