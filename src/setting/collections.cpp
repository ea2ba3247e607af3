/*
 * Builds the grouped setting collections that style drawing: line, fill, text, 3D and lighting
 * groups. Each constructor adds its child settings in a fixed order, and some redirect defaults to
 * stylesheet references or to a parent's setting. Paint-time helpers turn a group's current values
 * into Qt pens, brushes and fonts, resolving colour names through the setting's context when one
 * is attached. Font defaults are found once per process, and stylesheet groups live in a
 * process-wide registry that is filled on the first query. Subclasses insert settings after the
 * base constructor has run, so their position arguments depend on the base's order.
 */
#include "setting/collections.h"

#include "utils/colors.h"
#include "setting/settingtypes.h"

#include "utils/translate.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace setting {

namespace {

// Every user-visible description and label in this file is translated through this one context.
constexpr const TrContext& tr = trctx::Setting;

// Wraps a Latin-1 path in a shared Reference; both absolute "/StyleSheet/..." paths and relative
// "../..." paths are passed through it below.
ReferencePtr ref(const char* path) {
    return Reference::shared(QLatin1String(path));
}

// The static_cast relies on add returning the setting it has just taken ownership of.
template <class T> T* addS(Settings& g, std::unique_ptr<T> s) {
    return static_cast<T*>(g.add(std::move(s)));
}

// The named child must already have been added, because the result of setting() is dereferenced
// without a check.
void setDefault(Settings& g, const char* name, const Value& v) {
    g.setting(QLatin1String(name))->newDefault(v);
}

// This overload makes the child's default a link to another setting instead of a literal value.
void setDefault(Settings& g, const char* name, const ReferencePtr& r) {
    g.setting(QLatin1String(name))->newDefault(r);
}

// Reads the group's transparency percentage and converts it to alpha: t=25 gives 0.75 and t=100
// gives 0. A value of 0 or less leaves the colour's own alpha unchanged, and std::max keeps alpha
// from going below 0 when t exceeds 100.
QColor withTransparency(QColor c, const Settings& g) {
    const qint64 t = g.value(QStringLiteral("transparency")).toInt();
    if (t > 0)
        c.setAlphaF(std::max(0.0, (100.0 - double(t)) / 100.0));
    return c;
}

} // namespace

// The clone is built from the group's name, descr, usertext and pixmap only, so its children come
// from the constructor with default values, not this group's current values.
#define ORLIX_COLLECTION_CLONE(cls)                                                            \
    std::unique_ptr<Settings> cls::cloneEmpty() const {                                        \
        return std::make_unique<cls>(name, descr, usertext, pixmap);                           \
    }

// A Color setting chooses its colour name by dataindex; any other setting uses its plain string
// value. An empty name gives an invalid QColor. Otherwise the name is resolved by the setting's
// context when one is attached, and by the fixed colour table when not.
QColor settingColor(const Setting* s, int dataindex) {
    const auto* c = dynamic_cast<const Color*>(s);
    const QString name = c ? c->colorName(dataindex) : s->get().str();
    if (name.isEmpty())
        return QColor();
    if (SettingContext* ctx = s->context())
        return ctx->lookupColor(name);
    return Colors::fixedColor(name);
}

// ---------------------------------------------------------------- lines

Line::Line(const QString& n, const QString& d, const QString& u, const QString& p)
    : Settings(n, d, u, p) {
    // The child order is color, width, style, transparency, hide. MarkerLine depends on this order
    // when it inserts before hide.
    auto color = std::make_unique<Color>(QStringLiteral("color"), "black", tr("Color of line"),
                                         tr("Color"));
    // newDefault replaces the literal default with a reference to the stylesheet's line colour, so
    // the line follows the stylesheet until the user sets a value.
    color->newDefault(ref("/StyleSheet/Line/color"));
    add(std::move(color));
    auto width = std::make_unique<DistancePt>(QStringLiteral("width"), "0.5pt",
                                              tr("Width of line"), tr("Width"));
    width->newDefault(ref("/StyleSheet/Line/width"));
    add(std::move(width));
    add(std::make_unique<LineStyle>(QStringLiteral("style"), "solid", tr("Line style"),
                                    tr("Style")));
    add(std::make_unique<Int>(QStringLiteral("transparency"), 0, tr("Transparency percentage"),
                              tr("Transparency"), false, false, 0, 100));
    add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide the line"), tr("Hide")));
}

ORLIX_COLLECTION_CLONE(Line)

QPen Line::makeQPen(const PaintScale& scale) const {
    // The colour gets its alpha from this group's transparency. The width is a Distance converted
    // to device units with the given paint scale.
    QColor col = withTransparency(settingColor(setting(QStringLiteral("color"))), *this);
    const double w =
        static_cast<const Distance*>(setting(QStringLiteral("width")))->convert(scale);
    QPen pen(col, w);
    // qtStyle returns a pen style and a dash pattern. The pattern is used only for custom dashes,
    // because Qt's built-in styles carry their own.
    const auto style = LineStyle::qtStyle(value(QStringLiteral("style")).toStr());
    pen.setStyle(style.first);
    if (style.first == Qt::CustomDashLine)
        pen.setDashPattern(style.second);
    // A miter limit of 4 keeps sharp corners from producing long spikes on thick lines.
    pen.setMiterLimit(4);
    return pen;
}

// Returning Qt::NoPen when the line is hidden or fully transparent lets callers draw nothing
// without resolving the colour or width.
QPen Line::makeQPenWHide(const PaintScale& scale) const {
    if (value(QStringLiteral("hide")).toBool() ||
        value(QStringLiteral("transparency")).toInt() == 100)
        return QPen(Qt::NoPen);
    return makeQPen(scale);
}

XYPlotLine::XYPlotLine(const QString& n, const QString& d, const QString& u, const QString& p)
    : Line(n, d, u, p) {
    // Index 0 and index 1 place steps and interpType ahead of every inherited Line setting.
    add(std::make_unique<Choice>(
            QStringLiteral("steps"),
            QStringList{"off", "left", "centre", "right", "left-shift-points",
                        "right-shift-points", "vcentre"},
            "off", tr("Plot 90 degree steps instead of a line"), tr("Steps")),
        0);
    add(std::make_unique<Choice>(QStringLiteral("interpType"),
                                 QStringList{"linear", "loose-Bezier", "tight-Bezier"}, "linear",
                                 tr("Line style (linear/curved) to connect points"),
                                 tr("Interpolation")),
        1);
    // Older documents store a boolean bezierJoin. It maps onto interpType, so true becomes
    // "loose-Bezier" and false becomes "linear".
    add(std::make_unique<SettingBackwardCompat>(
        QStringLiteral("bezierJoin"), QStringLiteral("interpType"), false, [](const Value& v) {
            return Value(v.toBool() ? "loose-Bezier" : "linear");
        }));
    // The line colour defaults to the parent's color setting, not to the stylesheet line colour,
    // so a plot line matches its owner unless overridden.
    setDefault(*this, "color", ref("../color"));
}

MarkerLine::MarkerLine(const QString& n, const QString& d, const QString& u, const QString& p)
    : Line(n, d, u, p) {
    // Inserting at the current index of hide places scaleLine immediately before hide.
    add(std::make_unique<Bool>(QStringLiteral("scaleLine"), true,
                               tr("Scale line width with marker if scaling enabled"),
                               tr("Scale")),
        getNames().indexOf(QStringLiteral("hide")));
}

ErrorBarLine::ErrorBarLine(const QString& n, const QString& d, const QString& u,
                           const QString& p)
    : Line(n, d, u, p) {
    // The trailing 0.0 is the minimum, so the end size cannot be negative.
    add(std::make_unique<Float>(QStringLiteral("endsize"), 1.0,
                                tr("Scale ends of error bars by this factor"), tr("End size"),
                                false, false, 0.0));
    add(std::make_unique<Bool>(QStringLiteral("hideHorz"), false, tr("Hide horizontal errors"),
                               tr("Hide horz.")));
    add(std::make_unique<Bool>(QStringLiteral("hideVert"), false, tr("Hide vertical errors"),
                               tr("Hide vert.")));
}

// ---------------------------------------------------------------- brushes

Brush::Brush(const QString& n, const QString& d, const QString& u, const QString& p)
    : Settings(n, d, u, p) {
    // The child order is color, style, transparency, hide. BrushExtended uses a different order,
    // with hide before transparency.
    add(std::make_unique<Color>(QStringLiteral("color"), "foreground", tr("Fill colour"),
                                tr("Color")));
    add(std::make_unique<FillStyle>(QStringLiteral("style"), "solid", tr("Fill style"),
                                    tr("Style")));
    add(std::make_unique<Int>(QStringLiteral("transparency"), 0, tr("Transparency percentage"),
                              tr("Transparency"), false, false, 0, 100));
    add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide the fill"), tr("Hide")));
}

ORLIX_COLLECTION_CLONE(Brush)

QBrush Brush::makeQBrush() const {
    // This follows the same colour and alpha path as Line::makeQPen; FillStyle maps the style name
    // to a Qt brush style.
    const QColor col = withTransparency(settingColor(setting(QStringLiteral("color"))), *this);
    return QBrush(col, static_cast<const FillStyle*>(setting(QStringLiteral("style")))->qtStyle());
}

// A default-constructed QBrush has Qt::NoBrush style, so hidden or 100% transparent fills paint
// nothing.
QBrush Brush::makeQBrushWHide() const {
    if (value(QStringLiteral("hide")).toBool() ||
        value(QStringLiteral("transparency")).toInt() == 100)
        return QBrush();
    return makeQBrush();
}

// Besides the basic fill, this group holds settings for hatch or pattern lines and for a separate
// background colour with its own transparency and hide flag.
BrushExtended::BrushExtended(const QString& n, const QString& d, const QString& u,
                             const QString& p)
    : Settings(n, d, u, p) {
    add(std::make_unique<Color>(QStringLiteral("color"), "foreground", tr("Fill colour"),
                                tr("Color")));
    add(std::make_unique<FillStyleExtended>(QStringLiteral("style"), "solid", tr("Fill style"),
                                            tr("Style")));
    add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide the fill"), tr("Hide")));
    add(std::make_unique<Int>(QStringLiteral("transparency"), 0, tr("Transparency percentage"),
                              tr("Transparency"), false, false, 0, 100));
    add(std::make_unique<DistancePt>(QStringLiteral("linewidth"), "0.5pt",
                                     tr("Width of hatch or pattern line"), tr("Line width")));
    add(std::make_unique<LineStyle>(QStringLiteral("linestyle"), "solid",
                                    tr("Hatch or pattern line style"), tr("Line style")));
    add(std::make_unique<DistancePt>(QStringLiteral("patternspacing"), "5pt",
                                     tr("Hatch or pattern spacing"), tr("Spacing")));
    add(std::make_unique<Color>(QStringLiteral("backcolor"), "background",
                                tr("Hatch or pattern background color"), tr("Back color")));
    add(std::make_unique<Int>(QStringLiteral("backtransparency"), 0,
                              tr("Hatch or pattern background transparency percentage"),
                              tr("Back trans."), false, false, 0, 100));
    add(std::make_unique<Bool>(QStringLiteral("backhide"), true,
                               tr("Hide hatch or pattern background"), tr("Back hide")));
}

ORLIX_COLLECTION_CLONE(BrushExtended)

ExtendedBrush BrushExtended::makeExtendedBrush(const PaintScale& scale, int dataindex) const {
    ExtendedBrush b;
    b.color = settingColor(setting(QStringLiteral("color")), dataindex);
    b.style = value(QStringLiteral("style")).toStr();
    b.hide = value(QStringLiteral("hide")).toBool();
    b.transparency = int(value(QStringLiteral("transparency")).toInt());
    b.linewidth =
        static_cast<const Distance*>(setting(QStringLiteral("linewidth")))->convert(scale);
    b.linestyle = value(QStringLiteral("linestyle")).toStr();
    b.patternspacing =
        static_cast<const Distance*>(setting(QStringLiteral("patternspacing")))->convert(scale);
    b.backcolor = settingColor(setting(QStringLiteral("backcolor")), dataindex);
    b.backtransparency = int(value(QStringLiteral("backtransparency")).toInt());
    b.backhide = value(QStringLiteral("backhide")).toBool();
    return b;
}

KeyBrush::KeyBrush(const QString& n, const QString& d, const QString& u, const QString& p)
    : BrushExtended(n, d, u, p) {
    setDefault(*this, "color", "background");
}

GraphBrush::GraphBrush(const QString& n, const QString& d, const QString& u, const QString& p)
    : BrushExtended(n, d, u, p) {
    setDefault(*this, "color", "background");
}

// The page fill differs from the graph and key fills only in being hidden by default.
PageBrush::PageBrush(const QString& n, const QString& d, const QString& u, const QString& p)
    : BrushExtended(n, d, u, p) {
    setDefault(*this, "color", "background");
    setDefault(*this, "hide", true);
}

PlotterFill::PlotterFill(const QString& n, const QString& d, const QString& u, const QString& p)
    : BrushExtended(n, d, u, p) {
    setDefault(*this, "hide", true);
}

ShapeFill::ShapeFill(const QString& n, const QString& d, const QString& u, const QString& p)
    : BrushExtended(n, d, u, p) {
    setDefault(*this, "hide", true);
    setDefault(*this, "color", "background");
}

// The inherited hide setting is relabelled here because for this group it hides the region filled
// out to the plot edge.
PointFill::PointFill(const QString& n, const QString& d, const QString& u, const QString& p)
    : BrushExtended(n, d, u, p) {
    setDefault(*this, "hide", true);
    Setting* hide = setting(QStringLiteral("hide"));
    hide->usertext = tr("Hide edge fill");
    hide->descr = tr("Hide the filled region to the edge of the plot");
    setDefault(*this, "color", "grey");
    // Index 0 puts fillto ahead of every inherited setting; hideerror is appended at the end.
    add(std::make_unique<Choice>(QStringLiteral("fillto"),
                                 QStringList{"top", "bottom", "left", "right"}, "top",
                                 tr("Edge to fill towards"), tr("Fill to")),
        0);
    add(std::make_unique<Bool>(QStringLiteral("hideerror"), false,
                               tr("Hide the filled region inside the error bars"),
                               tr("Hide error fill")));
}

BoxPlotMarkerFillBrush::BoxPlotMarkerFillBrush(const QString& n, const QString& d,
                                               const QString& u, const QString& p)
    : Brush(n, d, u, p) {
    setDefault(*this, "color", "background");
}

ArrowFill::ArrowFill(const QString& n, const QString& d, const QString& u, const QString& p)
    : Brush(n, d, u, p) {
    setDefault(*this, "color", ref("../Line/color"));
}

// ---------------------------------------------------------------- text

namespace {

// Holds the cached choice of default family and the family list offered to users.
struct FontDefaults {
    QString family;
    QStringList families;
};

// Computed once per process under call_once. If no QGuiApplication exists yet, the list is empty,
// so the result becomes "Serif" with a one-entry list, and later calls keep that result. Otherwise
// the first preferred serif family found in the database wins. If none is present, a warning is
// printed and the system's general font family is used.
const FontDefaults& fontDefaults() {
    static std::once_flag once;
    static FontDefaults d;
    std::call_once(once, [] {
        const QStringList fams = QGuiApplication::instance() ? QFontDatabase().families()
                                                             : QStringList();
        if (fams.isEmpty()) {
            d.family = QStringLiteral("Serif");
            d.families = QStringList{d.family};
            return;
        }
        d.families = fams;
        for (const char* f : {"Times New Roman", "Bitstream Vera Serif", "Times", "Utopia", "Serif"}) {
            if (fams.contains(QLatin1String(f))) {
                d.family = QLatin1String(f);
                return;
            }
        }
        std::fprintf(stderr,
                     "Warning: did not find a default font. Choosing Qt default font.\n");
        d.family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    });
    return d;
}

} // namespace

// The first call from any place triggers font discovery.
QString Text::defaultFamily() {
    return fontDefaults().family;
}

QStringList Text::families() {
    return fontDefaults().families;
}

Text::Text(const QString& n, const QString& d, const QString& u, const QString& p)
    : Settings(n, d, u, p) {
    // The family found at run time is only the literal default; the next step replaces it with the
    // stylesheet font reference.
    auto font = std::make_unique<FontFamily>(QStringLiteral("font"), defaultFamily(),
                                             tr("Font name"), tr("Font"));
    font->newDefault(ref("/StyleSheet/Font/font"));
    add(std::move(font));
    auto size = std::make_unique<DistancePt>(QStringLiteral("size"), "14pt", tr("Font size"),
                                             tr("Size"));
    size->newDefault(ref("/StyleSheet/Font/size"));
    add(std::move(size));
    auto color = std::make_unique<Color>(QStringLiteral("color"), "foreground", tr("Font color"),
                                         tr("Color"));
    color->newDefault(ref("/StyleSheet/Font/color"));
    add(std::move(color));
    // The style starts empty. makeQFont treats an empty style as a request for a style hint, not a
    // style name.
    auto style = std::make_unique<FontStyle>(QStringLiteral("style"), "", QStringLiteral("font"),
                                             tr("Font style"), tr("Style"));
    style->newDefault(ref("/StyleSheet/Font/style"));
    add(std::move(style));
    add(std::make_unique<Bool>(QStringLiteral("italic"), false, tr("Italic font"), tr("Italic")));
    add(std::make_unique<Bool>(QStringLiteral("bold"), false, tr("Bold font"), tr("Bold")));
    add(std::make_unique<Bool>(QStringLiteral("underline"), false, tr("Underline font"),
                               tr("Underline")));
    add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide the text"), tr("Hide")));
}

ORLIX_COLLECTION_CLONE(Text)

QFont Text::makeQFont(const PaintScale& scale) const {
    // The size is converted to points with the paint scale, then truncated to whole points with a
    // floor of 1. For example, 14.7 gives 14, and 0.4 truncates to 0 and becomes 1.
    QFont f(value(QStringLiteral("font")).toStr());
    const double pts =
        static_cast<const Distance*>(setting(QStringLiteral("size")))->convertPts(scale);
    f.setPointSizeF(std::max(1.0, std::trunc(pts)));
    f.setBold(value(QStringLiteral("bold")).toBool());
    f.setItalic(value(QStringLiteral("italic")).toBool());
    f.setUnderline(value(QStringLiteral("underline")).toBool());
    // A non-empty style name selects that named face; otherwise only a Times hint is given for
    // font matching.
    const QString style = value(QStringLiteral("style")).toStr();
    if (!style.isEmpty())
        f.setStyleName(style);
    else
        f.setStyleHint(QFont::Times);
    return f;
}

// Text has no transparency child, so the resolved colour is used as it is.
QPen Text::makeQPen() const {
    return QPen(settingColor(setting(QStringLiteral("color"))));
}

PointLabel::PointLabel(const QString& n, const QString& d, const QString& u, const QString& p)
    : Text(n, d, u, p) {
    // Indices 0 to 2 put posnHorz, posnVert and angle ahead of the inherited font settings.
    add(std::make_unique<AlignHorz>(QStringLiteral("posnHorz"), "right",
                                    tr("Horizontal position of label"), tr("Horz position"),
                                    true),
        0);
    add(std::make_unique<AlignVert>(QStringLiteral("posnVert"), "centre",
                                    tr("Vertical position of label"), tr("Vert position"), true),
        1);
    add(std::make_unique<Float>(QStringLiteral("angle"), 0.0, tr("Angle of the labels in degrees"),
                                tr("Angle"), true),
        2);
}

// The dims value is forwarded only to the points dataset setting. The extra Settings argument is
// passed in place of the default the other groups use.
DataColor::DataColor(const QString& n, const Value& dims, const QString& d, const QString& u,
                     const QString& p)
    : Settings(n, d, u, p, QStringLiteral("groupedsetting")) {
    add(std::make_unique<DatasetExtended>(QStringLiteral("points"), "",
                                          tr("Use color value (0-1) in dataset"), tr("Color"),
                                          false, false, dims));
    add(std::make_unique<Float>(QStringLiteral("min"), 0.0, tr("Minimum value of color dataset"),
                                tr("Min val")));
    add(std::make_unique<Float>(QStringLiteral("max"), 1.0, tr("Maximum value of color dataset"),
                                tr("Max val")));
    add(std::make_unique<Choice>(QStringLiteral("scaling"),
                                 QStringList{"linear", "sqrt", "log", "squared"}, "linear",
                                 tr("Scaling to transform numbers to color"), tr("Scaling")));
}

// ---------------------------------------------------------------- 3D

namespace {

// The caller gives tick, scale, step, but FloatSlider receives step, tick, scale. For example, the
// Lighting3D x slider passes tick 10, scale 0.1 and step 1, ranging from -40 to 40.
std::unique_ptr<FloatSlider> slider(const char* name, double def, double mn, double mx,
                                    double tick, double scale, double step, const QString& descr,
                                    const QString& usertext) {
    return std::make_unique<FloatSlider>(QLatin1String(name), def, descr, usertext, false, false,
                                         mn, mx, step, tick, scale);
}

// Appends colour-map settings after any existing children; both the 3D line and the 3D surface
// variants share it.
void addColorMap(Settings& g) {
    g.add(std::make_unique<Colormap>(
        QStringLiteral("colorMap"), "grey",
        tr("If color markers dataset is given, use this colormap instead of the fill color"),
        tr("Color map"), true));
    g.add(std::make_unique<Bool>(QStringLiteral("colorMapInvert"), false, tr("Invert color map"),
                                 tr("Invert map"), true));
}

} // namespace

// Unlike Line, the width here is a plain Float from 0 to 1000, not a Distance. Transparency and
// reflectivity are sliders with a step of 5.
Line3D::Line3D(const QString& n, const QString& d, const QString& u, const QString& p)
    : Settings(n, d, u, p) {
    auto color = std::make_unique<Color>(QStringLiteral("color"), "black", tr("Color of line"),
                                         tr("Color"));
    color->newDefault(ref("/StyleSheet/Line/color"));
    add(std::move(color));
    add(std::make_unique<Float>(QStringLiteral("width"), 1.0, tr("Width of line"), tr("Width"),
                                false, false, 0.0, 1000.0));
    add(std::make_unique<LineStyle>(QStringLiteral("style"), "solid", tr("Line style"),
                                    tr("Style")));
    add(slider("transparency", 0, 0, 100, 20, 1, 5, tr("Transparency percentage"),
               tr("Transparency")));
    add(slider("reflectivity", 0, 0, 100, 20, 1, 5, tr("Reflectivity percentage"),
               tr("Reflectivity")));
    add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide the line"), tr("Hide")));
}

LineGrid3D::LineGrid3D(const QString& n, const QString& d, const QString& u, const QString& p)
    : Line3D(n, d, u, p) {
    add(std::make_unique<Bool>(QStringLiteral("hidehorz"), false, tr("Hide horizontal lines"),
                               tr("Hide horz.")));
    add(std::make_unique<Bool>(QStringLiteral("hidevert"), false, tr("Hide vertical lines"),
                               tr("Hide vert.")));
}

Line3DWColorMap::Line3DWColorMap(const QString& n, const QString& d, const QString& u,
                                 const QString& p)
    : Line3D(n, d, u, p) {
    addColorMap(*this);
}

// The surface sliders use a step of 1, and reflectivity starts at 50 while the 3D line's starts at
// 0.
Surface3D::Surface3D(const QString& n, const QString& d, const QString& u, const QString& p)
    : Settings(n, d, u, p) {
    add(std::make_unique<Color>(QStringLiteral("color"), "grey", tr("Color of surface"),
                                tr("Color")));
    add(slider("transparency", 0, 0, 100, 20, 1, 1, tr("Transparency percentage"),
               tr("Transparency")));
    add(slider("reflectivity", 50, 0, 100, 20, 1, 1, tr("Reflectivity percentage"),
               tr("Reflectivity")));
    add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide surface"), tr("Hide")));
}

Surface3DWColorMap::Surface3DWColorMap(const QString& n, const QString& d, const QString& u,
                                       const QString& p)
    : Surface3D(n, d, u, p) {
    addColorMap(*this);
}

// The intensity slider runs from 0 to 400 percent with a tick of 100. The x, y and z position
// sliders share a range of -40 to 40.
Lighting3D::Lighting3D(const QString& n, const QString& d, const QString& u, const QString& p)
    : Settings(n, d, u, p) {
    add(std::make_unique<Bool>(QStringLiteral("enable"), true, tr("Enable lighting"),
                               tr("Enable")));
    add(std::make_unique<Color>(QStringLiteral("color"), "white", tr("Color of lighting"),
                                tr("Color")));
    add(slider("intensity", 100, 0, 400, 100, 5, 1, tr("Light intensity percentage"),
               tr("Intensity")));
    add(slider("x", 0, -40, 40, 10, 0.1, 1, tr("X coordinate of light (positive is right)"),
               tr("X position")));
    add(slider("y", 0, -40, 40, 10, 0.1, 1, tr("Y coordinate of light (positive is below)"),
               tr("Y position")));
    add(slider("z", 0, -40, 40, 10, 0.1, 1,
               tr("Z coordinate of light (positive is towards viewer)"), tr("Z position")));
}

// ---------------------------------------------------------------- stylesheet

namespace {

// A function-local static avoids depending on the order of static initialisation. Entries keep the
// order in which they were first registered.
std::vector<std::pair<QString, StylesheetGroupMaker>>& stylesheetGroupList() {
    static std::vector<std::pair<QString, StylesheetGroupMaker>> g;
    return g;
}

} // namespace

// Registering an existing name replaces its maker in place, so the entry keeps its position in the
// list.
void registerStylesheetGroup(const QString& name, StylesheetGroupMaker maker) {
    for (auto& g : stylesheetGroupList()) {
        if (g.first == name) {
            g.second = std::move(maker);
            return;
        }
    }
    stylesheetGroupList().emplace_back(name, std::move(maker));
}

// The built-in groups are registered before the list is returned, so callers always see Line and
// Font.
const std::vector<std::pair<QString, StylesheetGroupMaker>>& stylesheetGroups() {
    registerStylesheetGroups();
    return stylesheetGroupList();
}

// call_once runs the built-in registration a single time. A Line or Font maker registered earlier
// is overwritten here, while one registered after this point overwrites the built-in.
void registerStylesheetGroups() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each maker builds a fresh Settings group on every call. Callers own the result and can
        // create it more than once.
        registerStylesheetGroup(QStringLiteral("Line"), [] {
            auto g = std::make_unique<Settings>(QStringLiteral("Line"),
                                                tr("Default line style for document"),
                                                tr("Line"), QStringLiteral("settings_plotline"));
            g->add(std::make_unique<DistancePt>(QStringLiteral("width"), "0.5pt",
                                                tr("Default line width"), tr("Width"), true));
            g->add(std::make_unique<Color>(QStringLiteral("color"), "foreground",
                                           tr("Default line color"), tr("Color"), true));
            return g;
        });
        registerStylesheetGroup(QStringLiteral("Font"), [] {
            auto g = std::make_unique<Settings>(QStringLiteral("Font"),
                                                tr("Default font for document"), tr("Font"),
                                                QStringLiteral("settings_axislabel"));
            // Calling Text::defaultFamily here runs font discovery when the maker is first used,
            // not when it is registered.
            g->add(std::make_unique<FontFamily>(QStringLiteral("font"), Text::defaultFamily(),
                                                tr("Font name"), tr("Font"), true));
            g->add(std::make_unique<DistancePt>(QStringLiteral("size"), "14pt",
                                                tr("Default font size"), tr("Size"), true));
            g->add(std::make_unique<Color>(QStringLiteral("color"), "foreground",
                                           tr("Default font color"), tr("Color"), true));
            g->add(std::make_unique<FontStyle>(QStringLiteral("style"), "", QStringLiteral("font"),
                                               tr("Default font style"), tr("Style"), true));
            return g;
        });
    });
}

} // namespace setting
