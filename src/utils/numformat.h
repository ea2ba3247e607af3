// Number formatting for tick labels, keys, fit results and editors: C-style
// format codes plus the "%V" family (scientific, engineering and date
// notation). Output is rich text: "^{...}" is a superscript.
#pragma once

#include <QLocale>
#include <QString>

// The text of one number under a format string. The locale supplies the
// decimal point; every "-" a directive produces becomes U+2212. Never
// throws: a directive that cannot be applied yields "FormatError" and the
// rest of the format is still processed.
QString formatNumber(double num, const QString& format, const QLocale& locale = QLocale::c());

// Supporting forms of the "%V" codes; `formatargs` are the directive's flags
// ("" for none, ".3" and so on).
QString formatSciNotation(double num, const QString& formatargs = QString(),
                          const QLocale& locale = QLocale::c());
QString formatGeneral(double num, const QString& formatargs = QString(),
                      const QLocale& locale = QLocale::c());
QString formatEngineering(double num, const QString& formatargs = QString(),
                          const QLocale& locale = QLocale::c());
// A C conversion of the types e, E, f, F, g and G with the locale's decimal
// point; `totfmt` is the whole directive such as "%.2f".
QString localeFormat(const QString& totfmt, double num, const QLocale& locale = QLocale::c());

// The text that stands for a directive that could not be applied.
inline QString formatErrorText() {
    return QStringLiteral("FormatError");
}
