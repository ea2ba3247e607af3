// The interface locale used by setting editors and data editors: numbers
// typed and shown in the user's own notation.
#pragma once

#include <QLocale>
#include <QString>

// C locale when the user asks for English, else the system one; group
// separators omitted. Made Qt's default locale.
const QLocale& uilocale();
void setUiLocale(const QLocale& locale);

QString ui_floattostring(double f, int maxdp = 14);
// Throws std::invalid_argument when the text is not a number.
double ui_stringtofloat(const QString& text);
