// Helpers shared by the test programs.
#pragma once

#include <QString>

#include <memory>

class SettingDB;

// A folder that lives as long as the test program.
QString testTempDir();
// A preferences store backed by an INI file of the test's choosing.
std::unique_ptr<SettingDB> makeTestSettingDB(const QString& inifile);

#include <QStringList>

#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

#include "utils/value.h"

inline void PrintTo(const Value& v, std::ostream* os) {
    *os << v.repr().toStdString();
}
