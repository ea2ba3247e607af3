// The named symbols of the text markup.
#pragma once

#include <QHash>
#include <QString>

// The table `symbols`: backslash name without the backslash ("alpha", "{", "backslash") to the
// character it stands for; 528 entries.
const QHash<QString, QString>& textSymbols();
