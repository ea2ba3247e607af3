/*
 * Writes one page as SVG. The page in the helper is painted through a QPainter onto the program's
 * SVG paint device, which writes into a QSaveFile. The target therefore changes only on commit. A
 * failure to open, begin painting, end painting or commit throws ExportError naming the file.
 */
#include "document/svgexport.h"

#include "document/export.h"
#include "document/painthelper.h"
#include "helpers/svgpaintengine.h"

#include <QCoreApplication>
#include <QPainter>
#include <QSaveFile>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("AsyncExport", text);
}
} // namespace

void writeSvgPage(const QString& filename, const PaintHelper& helper,
                  const ExportOptions& options) {
    QSaveFile file(filename);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw ExportError(tr("Cannot write '%1': %2").arg(filename, file.errorString()));
    // The page is passed in inches (pixels over dpi), and the device gets the drawing dpi times
    // 0.1; since pages are drawn at svgDrawingDpi, svgdpi 90 means drawing at 900 dpi and the
    // device receiving 90 again.
    constexpr double scale = 0.1;
    const QSizeF page = helper.pagesize;
    SVGPaintDevice device(&file, page.width() / helper.dpi.x(), page.height() / helper.dpi.y(),
                          options.svgtextastext, helper.dpi.y() * scale, scale);
    QPainter painter;
    if (!painter.begin(&device)) throw ExportError(tr("Cannot write '%1'").arg(filename));
    painter.setClipRect(QRectF(QPointF(0, 0), page));
    helper.renderToPainter(painter);
    if (!painter.end())
        throw ExportError(tr("Cannot write '%1': %2").arg(filename, file.errorString()));
    if (!file.commit())
        throw ExportError(tr("Cannot write '%1': %2").arg(filename, file.errorString()));
}
