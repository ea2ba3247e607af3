// Stylesheet and custom-definition files are scripts that run with the
// command interpreter. Such a file may come from anywhere, so before one
// runs it passes the same safety check as an untrusted document's script,
// unless the session runs in unsafe mode.
#pragma once

#include <QString>

#include <memory>

class Document;
class Operation;

// The reason the file may not run ("" when it may): unreadable, not
// parsable, or refused by the safety check.
QString scriptFileRefusal(const QString& filename);

// Runs such a file into the document through op (one undoable operation),
// after the check. Returns "" on success, else the message to show; refusal
// is the message for a refused file, with %1 the file name and %2 the reason.
QString applyScriptFile(Document& doc, const QString& filename, const QString& refusal,
                        std::unique_ptr<Operation> op);

// Puts the file first in the preference list under key (absolute names, at
// most ten), for a dialog's recent-files choice.
void rememberRecentFile(const QString& key, const QString& filename);
