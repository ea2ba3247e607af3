/*
 * Draws widgets placed freely in a graph or page: lines and arrows, rectangles, ellipses, image
 * and SVG pictures, and polygons, all positioned through FreePlotter::calcPosition. Lines and box
 * shapes also publish drag handles when their list settings are literal lists. Their
 * updateControlItem methods map handle moves back through calcPositionInverse into list-element
 * edits, grouped into one OperationMultiple. Picture shapes decode their file or embedded text
 * once and keep it until the name, modification time, size or text changes. They check declared
 * image sizes against a pixel budget before any pixel is decoded.
 */
#include "widgets/shapes.h"

#include "document/document.h"
#include "document/operations.h"
#include "helpers/clipping.h"
#include "setting/collections.h"
#include "utils/extendedfill.h"
#include "utils/markers.h"
#include "utils/resources.h"
#include "widgets/axis.h"
#include "widgets/layoututil.h"
#include "widgets/widgettypes.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>

using setting::Arrow;
using setting::ArrowFill;
using setting::Bool;
using setting::BrushExtended;
using setting::ChoiceSwitch;
using setting::DatasetExtended;
using setting::DistancePt;
using setting::ImageFilename;
using setting::Int;
using setting::ShapeFill;
using setting::Str;
using setting::SVGFilename;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// The filename value that means the picture lives in the embedded-data setting instead of a file.
const QString EmbeddedName = QStringLiteral("{embedded}");

using Positions = std::optional<std::pair<std::vector<double>, std::vector<double>>>;

// A number list setting's values; none when it cannot be read (a missing
// dataset, a failing expression).
std::optional<std::vector<double>> floatList(Settings& s, const QString& name, Document& doc) {
    try {
        // The static_cast assumes the named setting is a DatasetExtended. An exception from
        // reading it becomes none, so the drawing code skips the widget instead of failing.
        return static_cast<const DatasetExtended*>(s.setting(name))->getFloatArray(doc);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Positions positions(FreePlotter& w, const QRectF& bounds,
                    const QString& xs = QStringLiteral("xPos"),
                    const QString& ys = QStringLiteral("yPos")) {
    try {
        // Exceptions from calcPosition are turned into none as well, so callers see one result for
        // both a missing list or axis and an unreadable one.
        return w.calcPosition(bounds, xs, ys);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isTypedList(const Settings& s, const QString& name) {
    // True only for a literal sequence value. Handles are offered only then, because
    // setListElement edits nothing unless the value is a non-empty sequence.
    return s.value(name).isSequence();
}

// Element i of a list, a single-element list standing for all.
double at(const std::vector<double>& v, std::size_t i) {
    // When the list is longer than one, i must be within it; broadcastCount keeps it so.
    return v.size() == 1 ? v[0] : v[i];
}

// How many items lists of these lengths make when single elements repeat:
// the shortest list longer than one, or one; zero when any is empty.
std::size_t broadcastCount(std::initializer_list<std::size_t> sizes) {
    // Worked examples: sizes {3,1,5,1} give 3; the ones are skipped and min(3,5) is 3. Sizes {1,1}
    // give 1, and {2,0} give 0.
    std::size_t n = 0;
    bool any = false;
    for (std::size_t s : sizes) {
        if (s == 0) return 0;
        if (s > 1) {
            n = any ? std::min(n, s) : s;
            any = true;
        }
    }
    return any ? n : 1;
}

bool finite(std::initializer_list<double> vs) {
    return std::all_of(vs.begin(), vs.end(), [](double v) { return std::isfinite(v); });
}

std::optional<QRectF> clipIf(const Settings& s, const QRectF& bounds) {
    // With "clip" set, the painter is clipped to the widget bounds; otherwise painting is
    // unclipped.
    if (s.value(QStringLiteral("clip")).toBool()) return bounds;
    return std::nullopt;
}

void addOp(std::vector<std::unique_ptr<Operation>>& ops, std::unique_ptr<Operation> op) {
    // setListElement returns null when nothing would change, so an empty list of operations
    // afterwards means the drag changed nothing.
    if (op) ops.push_back(std::move(op));
}

} // namespace

// ------------------------------------------------------------- handles

std::unique_ptr<Operation> setListElement(const Setting* setting, int index, double value,
                                          double tolerance) {
    // The index is clamped into the list: negative becomes 0, and 7 in a three-item list becomes
    // 2. A numeric element already within tolerance of the new value gives no operation. Otherwise
    // the whole list, with one element replaced, is set in one OperationSettingSet.
    const Value v = setting->get();
    if (!v.isSequence() || v.items().empty()) return nullptr;
    ValueList items = v.items();
    const std::size_t i = std::min<std::size_t>(std::size_t(std::max(index, 0)), items.size() - 1);
    if (items[i].isNumber() && std::fabs(items[i].toDouble() - value) <= tolerance) return nullptr;
    items[i] = Value(value);
    return std::make_unique<OperationSettingSet>(setting, Value::list(std::move(items)));
}

// ---------------------------------------------------------------- line

const WidgetType& Line::staticType() {
    static const WidgetType t = [] {
        WidgetType w =
            widgetdecl::makeType("line", FreePlotter::staticType(), true, "Line or arrow",
                                 QStringList{QStringLiteral("graph"), QStringLiteral("page")});
        w.addSettings = [](Settings& s) {
            FreePlotter::staticType().addSettings(s);
            const QStringList la{QStringLiteral("length"), QStringLiteral("angle")};
            const QStringList pp{QStringLiteral("xPos2"), QStringLiteral("yPos2")};
            // The lambda maps each mode to two lists of settings: length and angle come first in
            // length-angle mode, and the second point comes first in point-to-point mode.
            add<ChoiceSwitch>(
                s, QStringLiteral("mode"), QStringList{"length-angle", "point-to-point"},
                "length-angle",
                [la, pp](const QString& v) {
                    return v == QLatin1String("length-angle") ? std::make_pair(la, pp)
                                                              : std::make_pair(pp, la);
                },
                tr("Provide line position and length,angle or provide line end points"),
                tr("Mode"));
            add<DatasetExtended>(s, QStringLiteral("length"), Value::list({0.2}),
                                 tr("List of fractional lengths or dataset"), tr("Lengths"));
            add<DatasetExtended>(s, QStringLiteral("angle"), Value::list({0.0}),
                                 tr("Angle of lines or dataset"), tr("Angles"));
            add<DatasetExtended>(s, QStringLiteral("xPos2"), Value::list({1.0}),
                                 tr("List of fractional X coordinates or dataset for point 2"),
                                 tr("X positions 2"));
            add<DatasetExtended>(s, QStringLiteral("yPos2"), Value::list({1.0}),
                                 tr("List of fractional Y coordinates or dataset for point 2"),
                                 tr("Y positions 2"));
            add<Bool>(s, QStringLiteral("clip"), false, tr("Clip line to its container"),
                      tr("Clip"), true);
            s.add(std::make_unique<setting::Line>(QStringLiteral("Line"), tr("Line style"),
                                                  tr("Line"), QStringLiteral("settings_plotline")));
            s.add(std::make_unique<ArrowFill>(QStringLiteral("Fill"), tr("Arrow fill settings"),
                                              tr("Arrow fill"),
                                              QStringLiteral("settings_plotmarkerfill")));
            add<DistancePt>(s, QStringLiteral("arrowSize"), "5pt", tr("Size of arrow to plot"),
                            tr("Arrow size"), true);
            add<Arrow>(s, QStringLiteral("arrowright"), "none", tr("Arrow to plot on right side"),
                       tr("Arrow right"), true);
            add<Arrow>(s, QStringLiteral("arrowleft"), "none", tr("Arrow to plot on left side"),
                       tr("Arrow left"), true);
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Line>(p, n);
        };
        return w;
    }();
    return t;
}

Line::Line(Widget* parent_, const QString& name_) : FreePlotter(staticType(), parent_, name_) {}

// Each segment is a start point, a length in plotter units and an angle in degrees. Length-angle
// mode scales the fractional length by the bounds width. Point-to-point mode derives both from the
// two points; for example, (0,0) to (3,4) gives length 5 and an angle of about 53.13 degrees.
// Non-finite segments are dropped but keep their list index, so handles edit the right element.
std::vector<Line::Segment> Line::segments(const QRectF& bounds) {
    std::vector<Segment> out;
    if (!document) return out;
    const auto p1 = positions(*this, bounds);
    if (!p1) return out;
    const auto& xs = p1->first;
    const auto& ys = p1->second;
    if (settings->value(QStringLiteral("mode")).toStr() == QLatin1String("length-angle")) {
        auto lengths = floatList(*settings, QStringLiteral("length"), *document);
        auto angles = floatList(*settings, QStringLiteral("angle"), *document);
        if (!lengths || !angles) return out;
        // All four lists broadcast together, so a single angle applies to every position.
        const std::size_t n =
            broadcastCount({xs.size(), ys.size(), lengths->size(), angles->size()});
        for (std::size_t i = 0; i < n; ++i) {
            const Segment s{int(i), at(xs, i), at(ys, i), at(*lengths, i) * bounds.width(),
                            at(*angles, i)};
            if (finite({s.x, s.y, s.length, s.angle})) out.push_back(s);
        }
    } else {
        const auto p2 = positions(*this, bounds, QStringLiteral("xPos2"), QStringLiteral("yPos2"));
        if (!p2) return out;
        const auto& xs2 = p2->first;
        const auto& ys2 = p2->second;
        const std::size_t n = broadcastCount({xs.size(), ys.size(), xs2.size(), ys2.size()});
        for (std::size_t i = 0; i < n; ++i) {
            const double x1 = at(xs, i), y1 = at(ys, i), x2 = at(xs2, i), y2 = at(ys2, i);
            if (!finite({x1, y1, x2, y2})) continue;
            // atan2 gives radians in (-π, π]; the product converts them to degrees, the unit
            // plotLineArrow and the angle setting use.
            out.push_back({int(i), x1, y1, std::hypot(x2 - x1, y2 - y1),
                           std::atan2(y2 - y1, x2 - x1) * 180 / M_PI});
        }
    }
    return out;
}

QRectF Line::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    (void)outerbounds;
    const QRectF bounds = computeBounds(parentr, helper);
    if (isHidden()) return bounds;
    const std::vector<Segment> segs = segments(bounds);
    if (segs.empty()) return bounds;

    const PaintScale scale = helper.paintScale();
    PainterScope painter(helper.painter(this, bounds, clipIf(*settings, bounds)));
    painter->setPen(
        static_cast<setting::Line*>(settings->group(QStringLiteral("Line")))->makeQPenWHide(scale));
    painter->setBrush(
        static_cast<setting::Brush*>(settings->group(QStringLiteral("Fill")))->makeQBrushWHide());
    const double arrowsize = layout::distance(*settings, QStringLiteral("arrowSize"), helper);
    const QString left = settings->value(QStringLiteral("arrowleft")).toStr();
    const QString right = settings->value(QStringLiteral("arrowright")).toStr();

    // Handles are offered only when every setting a drag would rewrite (the start point plus
    // length and angle, or the second point) is a literal list.
    const bool lengthangle =
        settings->value(QStringLiteral("mode")).toStr() == QLatin1String("length-angle");
    QStringList editable{QStringLiteral("xPos"), QStringLiteral("yPos")};
    editable << (lengthangle ? QStringList{QStringLiteral("length"), QStringLiteral("angle")}
                             : QStringList{QStringLiteral("xPos2"), QStringLiteral("yPos2")});
    const bool movable = std::all_of(editable.begin(), editable.end(), [this](const QString& n) {
        return isTypedList(*settings, n);
    });
    ControlItems handles;
    for (const Segment& s : segs) {
        plotLineArrow(*painter, s.x, s.y, s.length, s.angle, arrowsize, left, right);
        if (movable) {
            // The handle's far end is rebuilt from length and angle; for example, length 10 at 90
            // degrees puts it at (x, y+10).
            const double a = s.angle * M_PI / 180;
            handles.push_back(std::make_shared<ControlLine>(
                this, s.index, QPointF(s.x, s.y),
                QPointF(s.x + s.length * std::cos(a), s.y + s.length * std::sin(a)), bounds));
        }
    }
    if (!handles.empty()) helper.setControlGraph(this, std::move(handles));
    return bounds;
}

// Pixel points become setting values through calcPositionInverse against the container the handle
// was drawn in. All changed elements go into one operation, so a drag undoes as one step.
void Line::updateControlItem(const ControlLine& item, const QPointF& p1, const QPointF& p2) {
    if (!document) return;
    const QRectF& b = item.container;
    std::vector<std::unique_ptr<Operation>> ops;
    auto setPoint = [&](const QPointF& p, const char* xn, const char* yn) {
        // The inverse of the point one pixel further on gives round2delt a second value, the
        // distance one pixel spans in setting units.
        const auto now = calcPositionInverse(b, {p.x()}, {p.y()});
        const auto next = calcPositionInverse(b, {p.x() + 1}, {p.y() + 1});
        if (!now || !next) return;
        addOp(ops, setListElement(settings->setting(QLatin1String(xn)), item.index,
                                  ::Axis::round2delt(now->first[0], next->first[0])));
        addOp(ops, setListElement(settings->setting(QLatin1String(yn)), item.index,
                                  ::Axis::round2delt(now->second[0], next->second[0])));
    };
    setPoint(p1, "xPos", "yPos");
    if (settings->value(QStringLiteral("mode")).toStr() == QLatin1String("length-angle")) {
        // The length is stored as a fraction of the container width; for example, 50 pixels in a
        // width of 200 gives 0.25, and its one-pixel neighbour is 51/200 = 0.255. A zero width
        // would divide by zero, so the length is then left alone.
        const double dist = std::hypot(p2.x() - p1.x(), p2.y() - p1.y());
        if (b.width() > 0) {
            const double len = dist / b.width();
            addOp(ops, setListElement(settings->setting(QStringLiteral("length")), item.index,
                                      ::Axis::round2delt(len, (dist + 1) / b.width())));
        }
        // fmod keeps the sign of atan2, giving a value in (-180, 180]; adding 360 to negatives
        // maps it into [0, 360), so -90 becomes 270.
        double angle = std::fmod(std::atan2(p2.y() - p1.y(), p2.x() - p1.x()) * 180 / M_PI, 360.0);
        if (angle < 0) angle += 360;
        // One pixel at the line's end turns it by 180/π/dist degrees, about 1 degree at 57.3
        // pixels. A zero-length drag uses 1 degree.
        const double onepixel = dist > 0 ? 180 / M_PI / dist : 1;
        addOp(ops, setListElement(settings->setting(QStringLiteral("angle")), item.index,
                                  ::Axis::round2delt(angle, angle + onepixel)));
    } else {
        setPoint(p2, "xPos2", "yPos2");
    }
    if (ops.empty()) return;
    document->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), trctx::Operation("adjust lines")));
}

// ----------------------------------------------------------- box shapes

void BoxShape::addSettings(Settings& s) {
    FreePlotter::staticType().addSettings(s);
    s.add(std::make_unique<ShapeFill>(QStringLiteral("Fill"), tr("Shape fill"), tr("Fill"),
                                      QStringLiteral("settings_bgfill")));
    s.add(std::make_unique<setting::Line>(QStringLiteral("Border"), tr("Border line"), tr("Border"),
                                          QStringLiteral("settings_border")));
    add<Bool>(s, QStringLiteral("clip"), false, tr("Clip shape to its container"), tr("Clip"),
              true);
    add<DatasetExtended>(s, QStringLiteral("width"), Value::list({0.1}),
                         tr("List of fractional widths or dataset"), tr("Widths"));
    add<DatasetExtended>(s, QStringLiteral("height"), Value::list({0.1}),
                         tr("List of fractional heights or dataset"), tr("Heights"));
    add<DatasetExtended>(s, QStringLiteral("rotate"), Value::list({0.0}),
                         tr("Rotation angles of shape or dataset"), tr("Rotate"));
}

BoxShape::BoxShape(const WidgetType& type, Widget* parent_, const QString& name_)
    : FreePlotter(type, parent_, name_) {}

// Each box is centred on its position. Its width and height are fractions of the bounds width and
// height, and it is rotated by the rotate value in degrees. Only the position lists set the count.
// Widths, heights and angles cycle by index modulo their length; for example, three positions with
// widths {0.1, 0.2} give 0.1, 0.2 and 0.1.
QRectF BoxShape::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    (void)outerbounds;
    const QRectF bounds = computeBounds(parentr, helper);
    if (isHidden() || !document) return bounds;
    const auto pos = positions(*this, bounds);
    const auto ws = floatList(*settings, QStringLiteral("width"), *document);
    const auto hs = floatList(*settings, QStringLiteral("height"), *document);
    const auto rs = floatList(*settings, QStringLiteral("rotate"), *document);
    // Empty size or angle lists are rejected here because the modulo below would divide by zero.
    if (!pos || !ws || !hs || !rs || ws->empty() || hs->empty() || rs->empty()) return bounds;
    const std::size_t n = std::min(pos->first.size(), pos->second.size());
    if (n == 0) return bounds;

    // prepare runs before any painting so a subclass can ready its content; picture shapes load or
    // reload their picture here.
    prepare(helper);
    PainterScope painter(helper.painter(this, bounds, clipIf(*settings, bounds)));
    const bool movable = isTypedList(*settings, QStringLiteral("xPos")) &&
                         isTypedList(*settings, QStringLiteral("yPos")) &&
                         isTypedList(*settings, QStringLiteral("width")) &&
                         isTypedList(*settings, QStringLiteral("height")) &&
                         isTypedList(*settings, QStringLiteral("rotate"));
    ControlItems handles;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = pos->first[i], y = pos->second[i];
        const double w = (*ws)[i % ws->size()] * bounds.width();
        const double h = (*hs)[i % hs->size()] * bounds.height();
        const double r = (*rs)[i % rs->size()];
        if (!finite({x, y, w, h, r})) continue;
        // save and restore keep one box's translation and rotation from carrying into the next.
        painter->save();
        painter->translate(x, y);
        if (r != 0) painter->rotate(r);
        drawShape(*painter, QRectF(-w / 2, -h / 2, w, h), helper);
        painter->restore();
        if (movable)
            handles.push_back(std::make_shared<ControlResizableBox>(this, int(i), QPointF(x, y),
                                                                    QSizeF(w, h), r, bounds));
    }
    if (!handles.empty()) helper.setControlGraph(this, std::move(handles));
    return bounds;
}

// The new centre goes through calcPositionInverse, and the size becomes fractions of the
// container. fabs stores a positive fraction even when the handle reports a flipped box.
void BoxShape::updateControlItem(const ControlResizableBox& item, const QPointF& centre,
                                 const QSizeF& size, double angle) {
    if (!document) return;
    const QRectF& b = item.container;
    const auto now = calcPositionInverse(b, {centre.x()}, {centre.y()});
    // A zero-size container would make the size fractions divide by zero, so nothing is changed.
    if (!now || b.width() == 0 || b.height() == 0) return;
    std::vector<std::unique_ptr<Operation>> ops;
    auto set = [&](const char* name, double v) {
        addOp(ops, setListElement(settings->setting(QLatin1String(name)), item.index, v));
    };
    set("xPos", now->first[0]);
    set("yPos", now->second[0]);
    set("width", std::fabs(size.width() / b.width()));
    set("height", std::fabs(size.height() / b.height()));
    set("rotate", angle);
    if (ops.empty()) return;
    document->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), trctx::Operation("adjust shape")));
}

namespace {

// The border pen and the extended brush of a box shape.
struct BoxStyle {
    QPen pen;
    ExtendedBrush brush;
};

// The pen from "Border" and the extended brush from "Fill", both built at the helper's current
// paint scale.
BoxStyle boxStyle(const Settings& s, const PaintHelper& helper) {
    const PaintScale scale = helper.paintScale();
    return {
        static_cast<const setting::Line*>(s.group(QStringLiteral("Border")))->makeQPenWHide(scale),
        static_cast<const BrushExtended*>(s.group(QStringLiteral("Fill")))
            ->makeExtendedBrush(scale)};
}

// The shared type description of box shapes: a FreePlotter child of a graph or page.
WidgetType boxType(const char* tag, const char* descr) {
    return widgetdecl::makeType(tag, FreePlotter::staticType(), true, descr,
                                QStringList{QStringLiteral("graph"), QStringLiteral("page")});
}

} // namespace

const WidgetType& Rectangle::staticType() {
    static const WidgetType t = [] {
        WidgetType w = boxType("rect", "Rectangle");
        w.addSettings = [](Settings& s) {
            BoxShape::addSettings(s);
            add<Int>(s, QStringLiteral("rounding"), 0, tr("Round corners with this percentage"),
                     tr("Rounding corners"), true, false, 0, 100);
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Rectangle>(p, n);
        };
        return w;
    }();
    return t;
}

Rectangle::Rectangle(Widget* parent_, const QString& name_)
    : BoxShape(staticType(), parent_, name_) {}

void Rectangle::drawShape(PainterRoot& painter, const QRectF& rect, PaintHelper& helper) {
    const BoxStyle st = boxStyle(*settings, helper);
    const double rounding = double(settings->value(QStringLiteral("rounding")).toInt());
    QPainterPath path;
    // A rounding of zero draws a plain rectangle; any positive value draws a rounded path.
    if (rounding > 0)
        path.addRoundedRect(rect, rounding, rounding);
    else
        path.addRect(rect);
    brushExtFillPath(painter, st.brush, path, false, &st.pen);
}

const WidgetType& Ellipse::staticType() {
    static const WidgetType t = [] {
        WidgetType w = boxType("ellipse", "Ellipse");
        w.addSettings = &BoxShape::addSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Ellipse>(p, n);
        };
        return w;
    }();
    return t;
}

Ellipse::Ellipse(Widget* parent_, const QString& name_) : BoxShape(staticType(), parent_, name_) {}

void Ellipse::drawShape(PainterRoot& painter, const QRectF& rect, PaintHelper& helper) {
    const BoxStyle st = boxStyle(*settings, helper);
    QPainterPath path;
    path.addEllipse(rect);
    brushExtFillPath(painter, st.brush, path, false, &st.pen);
}

// -------------------------------------------------------------- pictures

namespace {

// Why the size an image declares is refused, or empty when it is not.
QString declaredSizeProblem(QImageReader& reader, qint64& pixelbudget) {
    // QImageReader::size reads the size from the header without decoding pixels. The size is
    // refused if it is invalid or empty, if either side exceeds MaxSide, or if its pixel count
    // exceeds what remains of the budget. An accepted size is subtracted from the budget, so
    // several images share one allowance.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QStringLiteral("the image does not declare a usable size");
    // The product is taken in 64 bits; 60000 x 60000 pixels would overflow an int.
    const qint64 pixels = qint64(size.width()) * size.height();
    if (size.width() > picturelimits::MaxSide || size.height() > picturelimits::MaxSide ||
        pixels > pixelbudget)
        return QStringLiteral("the image is too large (%1 x %2 pixels)")
            .arg(size.width())
            .arg(size.height());
    pixelbudget -= pixels;
    return QString();
}

bool isSvgFormat(const QByteArray& format) {
    return format == "svg" || format == "svgz";
}

} // namespace

QString svgPictureProblem(const QByteArray& bytes) {
    // The SVG renderer decodes every <image> as it loads, without limits, and
    // follows references to other files: check them first, within one
    // budget of pixels for the whole picture.
    qint64 budget = picturelimits::MaxPixels;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        // Only <image> start elements are examined. attributes() names are local names, so a
        // prefixed href matches too, and the last matching href counts.
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("image"))
            continue;
        QStringRef href;
        for (const QXmlStreamAttribute& a : xml.attributes())
            if (a.name() == QLatin1String("href")) href = a.value();
        const QString ref = href.toString().trimmed();
        if (ref.isEmpty()) continue;
        // Only inline data: URIs are accepted. Their payload follows the first comma and is
        // base64-decoded when the header before the comma contains ";base64".
        if (!ref.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return QStringLiteral("the SVG picture refers to another file");
        const int comma = ref.indexOf(QLatin1Char(','));
        if (comma < 0) return QStringLiteral("the SVG picture holds a malformed image");
        const QByteArray data = ref.midRef(0, comma).contains(QLatin1String(";base64"))
                                    ? QByteArray::fromBase64(ref.midRef(comma + 1).toLatin1())
                                    : ref.midRef(comma + 1).toLatin1();
        QBuffer buf;
        buf.setData(data);
        buf.open(QIODevice::ReadOnly);
        QImageReader reader(&buf);
        if (isSvgFormat(reader.format()))
            return QStringLiteral("the SVG picture nests another SVG picture");
        const QString why = declaredSizeProblem(reader, budget);
        if (!why.isEmpty()) return why;
    }
    // An XML parse error is reported only after the loop, because atEnd turns true once the reader
    // fails.
    if (xml.hasError())
        return QStringLiteral("not a readable SVG picture: %1").arg(xml.errorString());
    return QString();
}

QImage readImageLimited(QIODevice& device, QString* error) {
    // fail stores the reason when error is given and returns a null image, which is how callers
    // recognise failure.
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return QImage();
    };
    QImageReader reader(&device);
    // The format is taken from the bytes themselves rather than from a file suffix.
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return fail(QStringLiteral("not an image in a known format"));
    // the size the file declares, read from its header before any pixel
    qint64 budget = picturelimits::MaxPixels;
    const QString why = declaredSizeProblem(reader, budget);
    if (!why.isEmpty()) return fail(why);
    if (isSvgFormat(reader.format())) {
        const qint64 at = device.pos();
        // The SVG text is read from the start of the device and the position is restored
        // afterwards, so the reader decodes from where it stood.
        device.seek(0);
        const QString svgwhy = svgPictureProblem(device.read(picturelimits::MaxFileBytes));
        device.seek(at);
        if (!svgwhy.isEmpty()) return fail(svgwhy);
    }
    QImage img;
    if (!reader.read(&img) || img.isNull())
        return fail(reader.errorString().isEmpty()
                        ? QStringLiteral("the image could not be decoded")
                        : reader.errorString());
    return img;
}

PictureFileShape::PictureFileShape(const WidgetType& type, Widget* parent_, const QString& name_,
                                   const char* datasetting, const char* icon,
                                   const char* embedopdescr)
    : BoxShape(type, parent_, name_), datasetting_(datasetting), icon_(icon),
      embedop_(embedopdescr) {}

PictureFileShape::~PictureFileShape() = default;

void PictureFileShape::addPictureSettings(Settings& s, const char* filenamekind,
                                          const char* datasetting, const char* datadescr) {
    // Picture shapes add a filename, a string setting for embedded data, and "aspect". Their
    // border is hidden by default.
    BoxShape::addSettings(s);
    if (QLatin1String(filenamekind) == QLatin1String("svg"))
        add<SVGFilename>(s, QStringLiteral("filename"), "", tr("SVG file"), tr("Filename"));
    else
        add<ImageFilename>(s, QStringLiteral("filename"), "", tr("Image file"), tr("Filename"));
    add<Str>(s, QLatin1String(datasetting), "", tr(datadescr), tr("Embedded data"), false, true);
    add<Bool>(s, QStringLiteral("aspect"), true, tr("Preserve aspect ratio"), tr("Preserve aspect"),
              true);
    s.group(QStringLiteral("Border"))->setting(QStringLiteral("hide"))->newDefault(true);
}

// Decodes the picture only when its source changed. For embedded text the cache key is the text
// itself. For a file it is the name, the modification time and the size. A missing file is
// remembered by a size of -1 and no text. forget() drops the old decoding before every new
// attempt. Each failure is logged once per failkey, so repeated redraws do not repeat the message.
void PictureFileShape::prepare(PaintHelper& helper) {
    (void)helper;
    const QString filename = settings->value(QStringLiteral("filename")).toStr();
    QString failure, failkey;
    if (filename == EmbeddedName) {
        const QString text = settings->value(QLatin1String(datasetting_)).toStr();
        if (text == cachedText_ && cachedName_ == EmbeddedName) return;
        forget();
        cachedName_ = EmbeddedName;
        cachedText_ = text;
        cachedTime_ = QDateTime();
        cachedSize_ = -1;
        if (text.isEmpty()) return;
        failkey = QStringLiteral("embedded:") + QString::number(qHash(text));
        // Base64 text is four characters for every three bytes, so text longer than 4/3 of
        // MaxFileBytes plus slack for line breaks is refused before decoding.
        if (qint64(text.size()) > picturelimits::MaxFileBytes * 4 / 3 + 1024) {
            failure = QStringLiteral("embedded data is too large");
        } else {
            QString why;
            // fromBase64 skips characters outside the alphabet, so the line breaks embed() inserts
            // do not disturb decoding.
            if (!decode(QByteArray::fromBase64(text.toLatin1()), why)) failure = why;
        }
        if (failure.isEmpty()) return;
        if (failkey != loggedFailure_ && document) {
            loggedFailure_ = failkey;
            document->log(tr("Could not read embedded picture: %1").arg(failure));
        }
        return;
    }

    const QFileInfo info(filename);
    const bool exists = !filename.isEmpty() && info.exists() && info.isFile();
    if (exists) {
        if (filename == cachedName_ && info.lastModified() == cachedTime_ &&
            info.size() == cachedSize_)
            return;
        forget();
        cachedName_ = filename;
        cachedTime_ = info.lastModified();
        cachedSize_ = info.size();
        cachedText_.clear();
        // a fresh file replaces embedded data; this is no edit of the user's
        Setting* data = settings->setting(QLatin1String(datasetting_));
        if (!data->get().toStr().isEmpty()) data->setSilent(Value(QString()));
        failkey = filename + QLatin1Char('@') + QString::number(cachedTime_.toMSecsSinceEpoch()) +
                  QLatin1Char(':') + QString::number(cachedSize_);
        QFile f(filename);
        QString why;
        if (info.size() > picturelimits::MaxFileBytes)
            failure = QStringLiteral("the file is too large");
        else if (!f.open(QIODevice::ReadOnly))
            failure = f.errorString();
        else if (!decode(f.read(picturelimits::MaxFileBytes + 1), why))
            failure = why;
    } else {
        // A repeat draw of the same missing or empty name returns here, without logging again.
        if (cachedName_ == filename && cachedSize_ == -1 && cachedText_.isEmpty()) return;
        forget();
        cachedName_ = filename;
        cachedTime_ = QDateTime();
        cachedSize_ = -1;
        cachedText_.clear();
        // An empty filename is simply no picture; only a named file that is missing is logged.
        if (filename.isEmpty()) return;
        failkey = filename + QStringLiteral("@missing");
        failure = QStringLiteral("no such file");
    }
    if (failure.isEmpty() || failkey == loggedFailure_ || !document) return;
    loggedFailure_ = failkey;
    document->log(tr("Could not read picture file '%1': %2").arg(filename, failure));
}

void PictureFileShape::drawPlaceholder(PainterRoot& painter, const QRectF& rect) {
    // The placeholder renderer is made on first use and kept for later draws.
    if (!placeholder_) {
        placeholder_ = std::make_unique<QSvgRenderer>();
        placeholder_->load(iconPath(QLatin1String(icon_)));
    }
    if (placeholder_->isValid()) {
        placeholder_->render(&painter, rect);
        return;
    }
    // without the icon: a crossed box, which cannot be mistaken for a picture
    painter.save();
    painter.setPen(QPen(QColor(160, 160, 160), 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    painter.drawLine(rect.topLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomLeft());
    painter.restore();
}

// The border is stroked with no fill, then the picture or placeholder is drawn inside it.
void PictureFileShape::drawShape(PainterRoot& painter, const QRectF& rect, PaintHelper& helper) {
    const BoxStyle st = boxStyle(*settings, helper);
    painter.setPen(st.pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);

    const QSizeF psize = pictureSize();
    if (psize.isEmpty()) {
        drawPlaceholder(painter, rect);
        return;
    }
    QRectF target = rect;
    if (settings->value(QStringLiteral("aspect")).toBool()) {
        // With "aspect" set, the picture is scaled by the smaller ratio and centred. For example,
        // a 400x400 picture in a 200x100 box gets scale 0.25, a 100x100 target, and 50-pixel
        // margins left and right.
        const double scale = std::min(rect.width() / psize.width(), rect.height() / psize.height());
        const QSizeF fitted(psize.width() * scale, psize.height() * scale);
        target = QRectF(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    paintPicture(painter, target);
}

// Replaces the file reference with the file's bytes, base64 encoded, in the data setting. Messages
// go to standard output instead of the document log.
void PictureFileShape::embed() {
    const QString filename = settings->value(QStringLiteral("filename")).toStr();
    if (filename == EmbeddedName) {
        std::fputs("Data already embedded\n", stdout);
        std::fflush(stdout);
        return;
    }
    QFile f(filename);
    if (filename.isEmpty() || f.size() > picturelimits::MaxFileBytes ||
        !f.open(QIODevice::ReadOnly) || !document) {
        std::fputs("Could not find file. Not embedding.\n", stdout);
        std::fflush(stdout);
        return;
    }
    const QByteArray bytes = f.read(picturelimits::MaxFileBytes + 1);
    // The same one-extra-byte read as in prepare catches a file that grew past the limit after
    // f.size() was checked.
    if (bytes.size() > picturelimits::MaxFileBytes) {
        std::fputs("Could not find file. Not embedding.\n", stdout);
        std::fflush(stdout);
        return;
    }
    const QByteArray b64 = bytes.toBase64();
    QString text;
    // The text is cut into lines of 76 base64 characters, each ending in a newline; the reserve
    // covers the characters plus one newline per line.
    text.reserve(b64.size() + b64.size() / 76 + 1);
    for (int i = 0; i < b64.size(); i += 76) {
        text += QString::fromLatin1(b64.mid(i, 76));
        text += QLatin1Char('\n');
    }
    // Data and filename change in one OperationMultiple, so undo restores both together.
    std::vector<std::unique_ptr<Operation>> ops;
    ops.push_back(std::make_unique<OperationSettingSet>(
        settings->setting(QLatin1String(datasetting_)), Value(text)));
    ops.push_back(std::make_unique<OperationSettingSet>(
        settings->setting(QStringLiteral("filename")), Value(EmbeddedName)));
    document->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), trctx::Operation(embedop_)));
}

const WidgetType& ImageFile::staticType() {
    static const WidgetType t = [] {
        WidgetType w = boxType("imagefile", "Image file");
        w.addSettings = [](Settings& s) {
            PictureFileShape::addPictureSettings(s, "image", "embeddedImageData",
                                                 "Embedded image data");
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<ImageFile>(p, n);
        };
        return w;
    }();
    return t;
}

ImageFile::ImageFile(Widget* parent_, const QString& name_)
    : PictureFileShape(staticType(), parent_, name_, "embeddedImageData", "button_imagefile.svg",
                       "embed image") {
    addAction({QStringLiteral("embed"), [this] { embed(); }, tr("Embed image in Orlix document"),
               tr("Embed image")});
}

// Fails on oversize input or whenever readImageLimited returns a null image; error then holds the
// reason and image_ is left null.
bool ImageFile::decode(const QByteArray& bytes, QString& error) {
    if (bytes.size() > picturelimits::MaxFileBytes) {
        error = QStringLiteral("the file is too large");
        return false;
    }
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    image_ = readImageLimited(buf, &error);
    return !image_.isNull();
}

QSizeF ImageFile::pictureSize() const {
    return image_.isNull() ? QSizeF() : QSizeF(image_.size());
}

void ImageFile::paintPicture(PainterRoot& painter, const QRectF& target) {
    painter.drawImage(target, image_);
}

const WidgetType& SVGFile::staticType() {
    static const WidgetType t = [] {
        WidgetType w = boxType("svgfile", "Scalable vector graphic file");
        w.addSettings = [](Settings& s) {
            PictureFileShape::addPictureSettings(s, "svg", "embeddedSVGData", "Embedded SVG data");
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<SVGFile>(p, n);
        };
        return w;
    }();
    return t;
}

SVGFile::SVGFile(Widget* parent_, const QString& name_)
    : PictureFileShape(staticType(), parent_, name_, "embeddedSVGData", "button_svgfile.svg",
                       "embed SVG") {
    addAction({QStringLiteral("embed"), [this] { embed(); },
               tr("Embed scalable vector graphic in Orlix document to remove dependency on "
                  "external file"),
               tr("Embed SVG")});
}

SVGFile::~SVGFile() = default;

bool SVGFile::decode(const QByteArray& bytes, QString& error) {
    // The old renderer is dropped first, so any failure leaves no picture and pictureSize reports
    // empty.
    renderer_.reset();
    if (bytes.size() > picturelimits::MaxFileBytes) {
        error = QStringLiteral("the file is too large");
        return false;
    }
    error = svgPictureProblem(bytes);
    if (!error.isEmpty()) return false;
    renderer_ = std::make_unique<QSvgRenderer>();
    // An empty view box would give an empty picture size, so it counts as unusable.
    if (!renderer_->load(bytes) || !renderer_->isValid() || renderer_->viewBoxF().isEmpty()) {
        renderer_.reset();
        error = QStringLiteral("not a usable SVG picture");
        return false;
    }
    return true;
}

void SVGFile::forget() {
    renderer_.reset();
}

QSizeF SVGFile::pictureSize() const {
    return renderer_ ? renderer_->viewBoxF().size() : QSizeF();
}

void SVGFile::paintPicture(PainterRoot& painter, const QRectF& target) {
    // drawShape calls this only when pictureSize is non-empty, which requires renderer_ to exist.
    renderer_->render(&painter, target);
}

// --------------------------------------------------------------- polygon

const WidgetType& Polygon::staticType() {
    static const WidgetType t = [] {
        WidgetType w =
            widgetdecl::makeType("polygon", FreePlotter::staticType(), true, "Plot a polygon",
                                 QStringList{QStringLiteral("graph"), QStringLiteral("page")});
        w.addSettings = [](Settings& s) {
            FreePlotter::staticType().addSettings(s);
            s.add(std::make_unique<setting::Line>(QStringLiteral("Line"), tr("Line around polygon"),
                                                  tr("Line"), QStringLiteral("settings_plotline")));
            s.add(std::make_unique<BrushExtended>(QStringLiteral("Fill"), tr("Fill within polygon"),
                                                  tr("Fill"),
                                                  QStringLiteral("settings_plotfillbelow")));
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<Polygon>(p, n);
        };
        return w;
    }();
    return t;
}

Polygon::Polygon(Widget* parent_, const QString& name_)
    : FreePlotter(staticType(), parent_, name_) {}

// Points split into runs at any non-finite coordinate, and each run of two or more points is
// closed and filled as its own polygon. For example, A, B, NaN, C, D, E gives the polygons AB and
// CDE, and a run of one point is dropped. Painting is always clipped to the bounds.
QRectF Polygon::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    (void)outerbounds;
    const QRectF bounds = computeBounds(parentr, helper);
    if (isHidden() || !document) return bounds;
    const auto pos = positions(*this, bounds);
    if (!pos) return bounds;
    const std::size_t n = std::min(pos->first.size(), pos->second.size());
    if (n == 0) return bounds;

    const PaintScale scale = helper.paintScale();
    const QPen pen =
        static_cast<setting::Line*>(settings->group(QStringLiteral("Line")))->makeQPenWHide(scale);
    const ExtendedBrush brush = static_cast<BrushExtended*>(settings->group(QStringLiteral("Fill")))
                                    ->makeExtendedBrush(scale);
    // Clipping to a rectangle grown by twice the pen width puts the cut edges outside the
    // painter's clip, so strokes along them stay hidden.
    const double grow = 2 * (pen.style() == Qt::NoPen ? 0 : pen.widthF());
    const clipping::Bounds clipb(bounds.adjusted(-grow, -grow, grow, grow));

    PainterScope painter(helper.painter(this, bounds, bounds));
    auto flush = [&](QPolygonF& run) {
        if (run.size() >= 2) {
            QPolygonF clipped;
            clipping::clipPolygon(run, clipb, clipped);
            if (clipped.size() >= 2) {
                QPainterPath path;
                path.addPolygon(clipped);
                path.closeSubpath();
                brushExtFillPath(*painter, brush, path, false, &pen);
            }
        }
        run.clear();
    };
    QPolygonF run;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = pos->first[i], y = pos->second[i];
        if (std::isfinite(x) && std::isfinite(y))
            run << QPointF(x, y);
        else
            flush(run);
    }
    flush(run);
    return bounds;
}
