/*
 * Builds the TextContext the text renderer uses: a colour lookup and an evaluator for expressions
 * embedded in text. Each expression goes through the document's numeric dataset evaluator, and the
 * result becomes at most MaxValues formatted numbers joined by commas. The painter overload starts
 * from the document version and swaps in the painter's own colour lookup when it has colours or no
 * document.
 */
#include "widgets/textcontext.h"

#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "utils/numformat.h"

namespace {

// Longest replacement an expression may produce in a text.
constexpr int MaxValues = 64;

QString evaluateInDocument(Document* doc, const QString& expr) {
    // Without a document nothing is evaluated; any result that is not a one-dimensional dataset
    // also gives the error text.
    if (!doc) return evaluationErrorText();
    std::shared_ptr<DatasetBase> ds;
    try {
        ds = doc->evalDatasetExpression(expr, QStringLiteral("numeric"), 1);
    } catch (const std::exception& e) {
        return evaluationErrorText(QString::fromUtf8(e.what()));
    }
    const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
    if (!d1) return evaluationErrorText();
    const Column col = d1->data();
    QStringList parts;
    // Only the first MaxValues numbers are shown. For example, 100 values give 64 numbers followed
    // by "...".
    const std::size_t n = std::min<std::size_t>(col.size(), MaxValues);
    for (std::size_t i = 0; i < n; ++i)
        parts << formatNumber(col.data()[i], QStringLiteral("%Vg"), doc->locale);
    if (col.size() > n) parts << QStringLiteral("...");
    return parts.join(QStringLiteral(", "));
}

} // namespace

TextContext makeTextContext(Document* document, double pixperpt) {
    TextContext ctx;
    ctx.pixperpt = pixperpt;
    // The document pointer is captured, so the context must not be used after the document is
    // gone.
    ctx.color = [document](const QString& name) {
        return document ? document->lookupColor(name) : Document::defaultColor(name);
    };
    ctx.evaluate = [document](const QString& expr) { return evaluateInDocument(document, expr); };
    return ctx;
}

TextContext makeTextContext(const PainterRoot& painter) {
    TextContext ctx = makeTextContext(painter.document, painter.pixperpt);
    if (painter.colors || !painter.document) {
        // The painter is captured by address, so this context must not outlive the painter.
        const PainterRoot* p = &painter;
        ctx.color = [p](const QString& name) { return p->docColor(name); };
    }
    return ctx;
}
