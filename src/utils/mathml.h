// MathML texts: a formula written as one MathML document is read into the
// text markup (scripts, fractions, roots, fences, italic identifiers) and
// laid out by the text renderer like any other text.
#pragma once

#include <QString>

// The markup for a MathML document. On a reading error the result is empty
// and `error` holds "Error interpreting MathML: REASON\n".
QString mathmlToMarkup(const QString& mathml, QString* error);
