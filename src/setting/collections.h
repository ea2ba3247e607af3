// Style collections: reusable groups of line, fill and text settings that
// make Qt pens, brushes and fonts, and the stylesheet's global groups.
#pragma once

#include "setting/settings.h"
#include "utils/extendedfill.h"

#include <QBrush>
#include <QFont>
#include <QPen>

namespace setting {

// Pen-making settings group. XYPlotLine, MarkerLine and ErrorBarLine below add only constructors,
// so they use these pen makers and this cloneEmpty.
class Line : public Settings {
public:
    explicit Line(const QString& name, const QString& descr = QString(),
                  const QString& usertext = QString(), const QString& pixmap = QString());
    // Takes the PaintScale of the current painting, so a pen is built for one scale at a time;
    // makeQPenWHide takes the same scale.
    QPen makeQPen(const PaintScale& scale) const;
    QPen makeQPenWHide(const PaintScale& scale) const;

protected:
    // Overrides Settings::cloneEmpty. No Line subclass declared here overrides it, so it also
    // serves each of them.
    std::unique_ptr<Settings> cloneEmpty() const override;
};

class XYPlotLine : public Line {
public:
    explicit XYPlotLine(const QString& name, const QString& descr = QString(),
                        const QString& usertext = QString(), const QString& pixmap = QString());
};

class MarkerLine : public Line {
public:
    explicit MarkerLine(const QString& name, const QString& descr = QString(),
                        const QString& usertext = QString(), const QString& pixmap = QString());
};

class ErrorBarLine : public Line {
public:
    explicit ErrorBarLine(const QString& name, const QString& descr = QString(),
                          const QString& usertext = QString(), const QString& pixmap = QString());
};

// Plain QBrush maker. BoxPlotMarkerFillBrush and ArrowFill derive from it and therefore yield a
// QBrush, not an ExtendedBrush.
class Brush : public Settings {
public:
    explicit Brush(const QString& name, const QString& descr = QString(),
                   const QString& usertext = QString(), const QString& pixmap = QString());
    // Takes no PaintScale, unlike the pen and font makers.
    QBrush makeQBrush() const;
    QBrush makeQBrushWHide() const;

protected:
    std::unique_ptr<Settings> cloneEmpty() const override;
};

// Not derived from Brush, so a BrushExtended cannot stand where a Brush is expected. KeyBrush,
// GraphBrush, PageBrush, PlotterFill, ShapeFill and PointFill build on this class instead.
class BrushExtended : public Settings {
public:
    explicit BrushExtended(const QString& name, const QString& descr = QString(),
                           const QString& usertext = QString(), const QString& pixmap = QString());
    // The parameters the extended fill painter draws with; colours through
    // the document's colour list, distances in pixels of the scale.
    ExtendedBrush makeExtendedBrush(const PaintScale& scale, int dataindex = 0) const;

protected:
    // Serves BrushExtended and every subclass declared here, since none of them overrides it.
    std::unique_ptr<Settings> cloneEmpty() const override;
};

// Collections that only change defaults.
class KeyBrush : public BrushExtended {
public:
    explicit KeyBrush(const QString& name, const QString& descr = QString(),
                      const QString& usertext = QString(), const QString& pixmap = QString());
};
class GraphBrush : public BrushExtended {
public:
    explicit GraphBrush(const QString& name, const QString& descr = QString(),
                        const QString& usertext = QString(), const QString& pixmap = QString());
};
class PageBrush : public BrushExtended {
public:
    explicit PageBrush(const QString& name, const QString& descr = QString(),
                       const QString& usertext = QString(), const QString& pixmap = QString());
};
class PlotterFill : public BrushExtended {
public:
    explicit PlotterFill(const QString& name, const QString& descr = QString(),
                         const QString& usertext = QString(), const QString& pixmap = QString());
};
class ShapeFill : public BrushExtended {
public:
    explicit ShapeFill(const QString& name, const QString& descr = QString(),
                       const QString& usertext = QString(), const QString& pixmap = QString());
};
class PointFill : public BrushExtended {
public:
    explicit PointFill(const QString& name, const QString& descr = QString(),
                       const QString& usertext = QString(), const QString& pixmap = QString());
};
// Built on the plain Brush rather than BrushExtended, so only makeQBrush and makeQBrushWHide are
// available.
class BoxPlotMarkerFillBrush : public Brush {
public:
    explicit BoxPlotMarkerFillBrush(const QString& name, const QString& descr = QString(),
                                    const QString& usertext = QString(),
                                    const QString& pixmap = QString());
};
// Like BoxPlotMarkerFillBrush, a plain Brush, so it has no makeExtendedBrush.
class ArrowFill : public Brush {
public:
    explicit ArrowFill(const QString& name, const QString& descr = QString(),
                       const QString& usertext = QString(), const QString& pixmap = QString());
};

// Font-making settings group. PointLabel adds only a constructor and shares these makers and this
// cloneEmpty.
class Text : public Settings {
public:
    explicit Text(const QString& name, const QString& descr = QString(),
                  const QString& usertext = QString(), const QString& pixmap = QString());
    // The font depends on the PaintScale while makeQPen takes none, so a scale is needed only for
    // the font.
    QFont makeQFont(const PaintScale& scale) const;
    QPen makeQPen() const;

    // The family used where nothing else is chosen, and the families offered.
    static QString defaultFamily();
    static QStringList families();

protected:
    std::unique_ptr<Settings> cloneEmpty() const override;
};

class PointLabel : public Text {
public:
    explicit PointLabel(const QString& name, const QString& descr = QString(),
                        const QString& usertext = QString(), const QString& pixmap = QString());
};

// Declares no cloneEmpty and no maker of its own, so these come from Settings.
class DataColor : public Settings {
public:
    // Not explicit, so a QString converts implicitly to a DataColor; dimensions is a Value that
    // defaults to 1.
    DataColor(const QString& name, const Value& dimensions = 1, const QString& descr = QString(),
              const QString& usertext = QString(), const QString& pixmap = QString());
};

// Derives straight from Settings and overrides nothing; LineGrid3D and Line3DWColorMap add only
// constructors.
class Line3D : public Settings {
public:
    explicit Line3D(const QString& name, const QString& descr = QString(),
                    const QString& usertext = QString(), const QString& pixmap = QString());
};
class LineGrid3D : public Line3D {
public:
    explicit LineGrid3D(const QString& name, const QString& descr = QString(),
                        const QString& usertext = QString(), const QString& pixmap = QString());
};
class Line3DWColorMap : public Line3D {
public:
    explicit Line3DWColorMap(const QString& name, const QString& descr = QString(),
                             const QString& usertext = QString(),
                             const QString& pixmap = QString());
};
// Like Line3D, overrides nothing; Surface3DWColorMap adds only a constructor.
class Surface3D : public Settings {
public:
    explicit Surface3D(const QString& name, const QString& descr = QString(),
                       const QString& usertext = QString(), const QString& pixmap = QString());
};
class Surface3DWColorMap : public Surface3D {
public:
    explicit Surface3DWColorMap(const QString& name, const QString& descr = QString(),
                                const QString& usertext = QString(),
                                const QString& pixmap = QString());
};
// Overrides nothing from Settings.
class Lighting3D : public Settings {
public:
    explicit Lighting3D(const QString& name, const QString& descr = QString(),
                        const QString& usertext = QString(), const QString& pixmap = QString());
};

// Colour of a colour setting through its document's colour list.
QColor settingColor(const Setting* colorSetting, int dataindex = 0);

// Document-wide stylesheet groups (such as "Line" and "Font"), in order; a
// later registration under the same name replaces the maker.
using StylesheetGroupMaker = std::function<std::unique_ptr<Settings>()>;
// The maker is held as a std::function, so anything it captures by reference must stay alive for
// as long as the group may be made.
void registerStylesheetGroup(const QString& name, StylesheetGroupMaker maker);
// Registers the built-in "Line" and "Font" groups once.
void registerStylesheetGroups();
// Name and maker pairs in registration order; each call of a maker gives a new Settings group
// owned by the caller.
const std::vector<std::pair<QString, StylesheetGroupMaker>>& stylesheetGroups();

} // namespace setting
