// Extended fills: a region painted with a solid colour, one of Qt's dense
// patterns, or a hatching of lines drawn here with a chosen width, style,
// spacing and optional background, so that hatches print and export as clean
// vector lines rather than device-dependent bitmaps.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;
class QPen;

// The parameters of an extended fill, already resolved to colours and
// pixels (the extended-brush settings group fills this in).
struct ExtendedBrush {
    QColor color = Qt::black;
    QString style = QStringLiteral("solid"); // one of extFillStyles()
    bool hide = false;
    int transparency = 0;                        // percent
    double linewidth = 0.5;                      // hatch line width, pixels
    QString linestyle = QStringLiteral("solid"); // a line style name
    double patternspacing = 5;                   // hatch spacing, pixels
    QColor backcolor = Qt::white;
    int backtransparency = 0; // percent
    bool backhide = true;
};

// The 41 style names: "solid", the 33 hatches, the 7 dense patterns.
const QStringList& extFillStyles();
// Whether the style is drawn as hatch lines (as opposed to a Qt brush).
bool isHatchStyle(const QString& style);

// Sets the pen's style and dash pattern from a line style name ("solid",
// "dashed", "dot1", ...); false (pen unchanged) for an unknown name.
bool setPenLineStyle(QPen& pen, const QString& name);

// Fills `path` with the brush. A hidden brush (unless `ignorehide`) fills
// nothing. When `stroke` is given the outline is drawn with it after the
// fill, even when the fill is hidden or fully transparent.
void brushExtFillPath(QPainter& painter, const ExtendedBrush& brush, const QPainterPath& path,
                      bool ignorehide = false, const QPen* stroke = nullptr);

// The polygon clipped to `cliprect` (when given), then filled as a path.
void brushExtFillPolygon(QPainter& painter, const ExtendedBrush& brush, const QRectF* cliprect,
                         const QPolygonF& polygon, bool ignorehide = false);
