// Escaping text for the program's markup; kept apart from the renderer so
// that code without the graphics libraries can link it.
#include "utils/richtext.h"

bool latexEscapable(QChar c) {
    return c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('{') ||
           c == QLatin1Char('}') || c == QLatin1Char('_') || c == QLatin1Char('^');
}

QString latexEscape(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("{\\backslash}");
        else if (latexEscapable(c))
            out += QLatin1Char('\\') + QString(c);
        else
            out += c;
    }
    return out;
}
