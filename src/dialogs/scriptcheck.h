// Stylesheet and custom-definition files are scripts that run with the
// command interpreter. Such a file may come from anywhere, so before one
// runs it passes the same safety check as an untrusted document's script,
// unless the session runs in unsafe mode.
#pragma once

#include <QString>

// The reason the file may not run ("" when it may): unreadable, not
// parsable, or refused by the safety check.
QString scriptFileRefusal(const QString& filename);
