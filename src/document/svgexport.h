// Writing one page as SVG through the program's own SVG paint device.
#pragma once

#include <QString>

class PaintHelper;
struct ExportOptions;

// The page drawn in helper (at ten times options.svgdpi) written to
// filename, in user units of 1/svgdpi inch. The file appears only when it
// is complete. Throws ExportError.
void writeSvgPage(const QString& filename, const PaintHelper& helper, const ExportOptions& options);

// The resolution at which a page for SVG is drawn: finer than the output
// units so that coordinates keep a tenth of a unit.
inline double svgDrawingDpi(double svgdpi) {
    return svgdpi / 0.1;
}
