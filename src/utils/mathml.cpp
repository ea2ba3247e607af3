/*
 * Converts one MathML document into the renderer's brace-and-backslash markup while streaming it
 * with QXmlStreamReader. Each start tag pushes an Element onto a stack, and each non-whitespace
 * character run is escaped and appended to the top element as a child. Each end tag pops its
 * element, builds markup for it with combine() from its children's markup and plain characters,
 * and appends that result to the parent. The root must be math, at most MaxMathDepth elements may
 * be open at once, and anything after the root closes is rejected. The first problem found empties
 * the result and fills the error text.
 */
#include "utils/mathml.h"

#include "utils/richtext.h"

#include <QHash>
#include <QStringList>
#include <QXmlStreamReader>

#include <vector>

namespace {

// Deeper formulas are refused rather than followed.
constexpr int MaxMathDepth = 24;

// One open element on the parse stack. children and childText grow in step, one entry per child
// element or text run, so index i of each refers to the same child. open, close and separators
// keep these defaults unless the matching attribute is present.
struct Element {
    QString name;
    QStringList children;  // markup of each child element or text run
    QStringList childText; // the plain characters of each child
    QString text;          // this element's own characters
    QString variant;       // mathvariant
    QString open = QStringLiteral("("), close = QStringLiteral(")"),
            separators = QStringLiteral(",");
};

QString group(const QString& s) {
    return QLatin1Char('{') + s + QLatin1Char('}');
}

// A missing child gives an empty string, so an msup with only one child becomes "{x}^{}" and is
// not an error.
QString arg(const QStringList& l, int i) {
    return i < l.size() ? l[i] : QString();
}

// Builds an element's markup from its children's markup. Token elements join their children's
// markup. A single-character mi with no mathvariant becomes italic, so <mi>x</mi> gives
// "\italic{x}" while <mi>sin</mi> stays "sin". Unknown elements fall through to the
// brace-per-child form at the end.
QString combine(const Element& e) {
    const QString& n = e.name;
    const QStringList& c = e.children;
    if (n == QLatin1String("mi") || n == QLatin1String("mn") || n == QLatin1String("mo") ||
        n == QLatin1String("mtext") || n == QLatin1String("ms")) {
        const QString t = c.join(QString());
        QString v = e.variant;
        // e.text holds the element's trimmed characters, so "x" has size 1 and qualifies, while
        // "sin" has size 3 and does not.
        if (v.isEmpty() && n == QLatin1String("mi") && e.text.size() == 1)
            v = QStringLiteral("italic");
        if (v == QLatin1String("italic")) return QStringLiteral("\\italic") + group(t);
        if (v == QLatin1String("bold")) return QStringLiteral("\\bold") + group(t);
        if (v == QLatin1String("bold-italic"))
            return QStringLiteral("\\bold{\\italic") + group(t) + QLatin1Char('}');
        return t;
    }
    if (n == QLatin1String("mover")) {
        // an accent over its base
        static const QHash<QString, QString> accents{
            {QStringLiteral("^"), QStringLiteral("\\hat")},
            {QStringLiteral("\u02C6"), QStringLiteral("\\hat")},
            {QStringLiteral("\u0302"), QStringLiteral("\\hat")},
            {QStringLiteral("\u00AF"), QStringLiteral("\\bar")},
            {QStringLiteral("\u203E"), QStringLiteral("\\bar")},
            {QStringLiteral("\u0305"), QStringLiteral("\\bar")},
            {QStringLiteral("_"), QStringLiteral("\\bar")},
            {QStringLiteral("."), QStringLiteral("\\dot")},
            {QStringLiteral("\u02D9"), QStringLiteral("\\dot")},
            {QStringLiteral("\u0307"), QStringLiteral("\\dot")},
            {QStringLiteral("\u00A8"), QStringLiteral("\\ddot")},
            {QStringLiteral("\u0308"), QStringLiteral("\\ddot")},
            {QStringLiteral("~"), QStringLiteral("\\wtilde")},
            {QStringLiteral("\u02DC"), QStringLiteral("\\wtilde")},
            {QStringLiteral("\u0303"), QStringLiteral("\\wtilde")}};
        // The accent is looked up in the overscript's plain characters rather than its escaped
        // markup. An mover whose over part is not in the table falls through and is drawn as a
        // superscript below.
        const auto accent = accents.constFind(e.childText.value(1).trimmed());
        if (accent != accents.constEnd()) return *accent + group(arg(c, 0));
    }
    if (n == QLatin1String("mspace")) return QStringLiteral(" ");
    // mover reaches this line only when its over part is not a known accent.
    if (n == QLatin1String("msup") || n == QLatin1String("mover"))
        return group(arg(c, 0)) + QStringLiteral("^") + group(arg(c, 1));
    // An munder is drawn as an ordinary subscript, and munderover (below) as a subscript followed
    // by a superscript.
    if (n == QLatin1String("msub") || n == QLatin1String("munder"))
        return group(arg(c, 0)) + QStringLiteral("_") + group(arg(c, 1));
    if (n == QLatin1String("msubsup") || n == QLatin1String("munderover"))
        return group(arg(c, 0)) + QStringLiteral("_") + group(arg(c, 1)) + QStringLiteral("^") +
               group(arg(c, 2));
    if (n == QLatin1String("mfrac"))
        return QStringLiteral("\\frac") + group(arg(c, 0)) + group(arg(c, 1));
    if (n == QLatin1String("msqrt"))
        return QStringLiteral("\\sqrt\\overline") + group(c.join(QString()));
    if (n == QLatin1String("mroot"))
        return QStringLiteral("{}^") + group(arg(c, 1)) + QStringLiteral("\\sqrt\\overline") +
               group(arg(c, 0));
    if (n == QLatin1String("mfenced")) {
        QString out = latexEscape(e.open);
        for (int i = 0; i < c.size(); ++i) {
            // Separator i-1 goes before child i, and the last separator repeats once they run out.
            // With separators ",;" and four children the output is open, c0 "," c1 ";" c2 ";" c3,
            // close. Spaces were removed from the attribute when it was read.
            if (i > 0 && !e.separators.isEmpty())
                out += latexEscape(
                    QString(e.separators[std::min(i - 1, int(e.separators.size()) - 1)]));
            out += group(c[i]);
        }
        return out + latexEscape(e.close);
    }
    // Cells of a table row are separated by two spaces and rows by the "\\" line break.
    // Annotations produce nothing, and semantics keeps only its first child.
    if (n == QLatin1String("mtr")) return c.join(QStringLiteral("  "));
    if (n == QLatin1String("mtable")) return c.join(QStringLiteral("\\\\"));
    if (n == QLatin1String("annotation") || n == QLatin1String("annotation-xml")) return QString();
    if (n == QLatin1String("semantics")) return arg(c, 0);
    // Any other element, including math and mrow, wraps each child in braces so that each child
    // stays a separate group.
    QString out;
    for (const QString& s : c)
        out += group(s);
    return out;
}

} // namespace

// The reader drives a single loop. Start tags are validated and pushed, end tags are combined into
// their parent, and characters are attached to the element that is open.
QString mathmlToMarkup(const QString& mathml, QString* error) {
    QXmlStreamReader xml(mathml);
    std::vector<Element> stack;
    QString result;
    QString reason;
    bool done = false;
    // The loop stops at the first reason a branch sets. The XML reader's own error is checked only
    // after the loop.
    while (!xml.atEnd() && reason.isEmpty()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            // done is set when the root closes, so a second top-level element is refused.
            if (done) {
                reason = QStringLiteral("content after the formula");
                break;
            }
            // Checked before the push, so at most MaxMathDepth elements are ever open.
            if (int(stack.size()) >= MaxMathDepth) {
                reason = QStringLiteral("elements nested too deeply");
                break;
            }
            Element e;
            e.name = xml.name().toString();
            if (stack.empty() && e.name != QLatin1String("math")) {
                reason = QStringLiteral("the document is not a math element");
                break;
            }
            const QXmlStreamAttributes a = xml.attributes();
            e.variant = a.value(QLatin1String("mathvariant")).toString();
            if (a.hasAttribute(QLatin1String("open")))
                e.open = a.value(QLatin1String("open")).toString();
            if (a.hasAttribute(QLatin1String("close")))
                e.close = a.value(QLatin1String("close")).toString();
            if (a.hasAttribute(QLatin1String("separators")))
                e.separators =
                    a.value(QLatin1String("separators")).toString().remove(QLatin1Char(' '));
            stack.push_back(std::move(e));
            break;
        }
        case QXmlStreamReader::EndElement: {
            // A rejected start tag ends the loop, so every end tag seen here matches an element
            // that was pushed.
            Element e = std::move(stack.back());
            stack.pop_back();
            const QString s = combine(e);
            if (stack.empty()) {
                result = s;
                done = true;
            } else {
                // The parent receives the child's markup and its plain characters, and adds those
                // characters to its own text. This lets mover find its accent and mi count its
                // letters.
                stack.back().children << s;
                stack.back().childText << e.text;
                stack.back().text += e.text;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Whitespace-only runs between tags are dropped. Other runs are trimmed, escaped for
            // the markup, and also kept unescaped for the accent and letter checks.
            if (!stack.empty() && !xml.isWhitespace()) {
                const QString t = xml.text().toString().trimmed();
                stack.back().children << latexEscape(t);
                stack.back().childText << t;
                stack.back().text += t;
            }
            break;
        default:
            break;
        }
    }
    if (reason.isEmpty() && xml.hasError()) reason = xml.errorString();
    // Input that ends before the root closes, for example an empty string, counts as incomplete.
    if (reason.isEmpty() && !done) reason = QStringLiteral("the formula is incomplete");
    if (!reason.isEmpty()) {
        if (error) *error = QStringLiteral("Error interpreting MathML: %1\n").arg(reason);
        return QString();
    }
    if (error) error->clear();
    return result;
}
