/*
 * Declares the text label widget type, draws it, and takes back drags of its handles. draw turns
 * the xPos and yPos settings into plotter coordinates through calcPosition. For each finite
 * position it picks a text, optionally fills and borders a margin-padded box around it, renders
 * the text, and records a movable handle. A dropped handle comes back through updateControlItem,
 * which maps the anchor back through calcPositionInverse and writes both list elements in one
 * operation. Handles are offered only when both position settings are typed lists, because only
 * those take a written element.
 */
#include "widgets/label.h"

#include "document/document.h"
#include "document/operations.h"
#include "setting/collections.h"
#include "utils/extendedfill.h"
#include "utils/richtext.h"
#include "widgets/axis.h"
#include "widgets/layoututil.h"
#include "widgets/textcontext.h"
#include "widgets/widgettypes.h"

#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// Left gives -1, right gives 1, and any other text (centre) gives 0; the same codes go to the
// renderer and to the margin shift in draw.
int horzCode(const QString& a) {
    return a == QLatin1String("left") ? -1 : a == QLatin1String("right") ? 1 : 0;
}

// Top gives 1 and bottom gives -1, the reverse of the painter's downward y, so that y += va *
// margin in draw moves the anchor the right way.
int vertCode(const QString& a) {
    return a == QLatin1String("top") ? 1 : a == QLatin1String("bottom") ? -1 : 0;
}

// Whether a position list is typed in (and so can take a dragged value)
// rather than a dataset or an expression.
bool isTypedList(const Settings& s, const QString& name) {
    return s.value(name).isSequence();
}

} // namespace

const WidgetType& TextLabel::staticType() {
    static const WidgetType t = [] {
        WidgetType w =
            widgetdecl::makeType("label", FreePlotter::staticType(), true, "Text label",
                                 QStringList{QStringLiteral("graph"), QStringLiteral("page")});
        w.addSettings = [](Settings& s) {
            FreePlotter::staticType().addSettings(s);
            add<DatasetOrStr>(s, QStringLiteral("label"), "", tr("Text to show or text dataset"),
                              tr("Label"));
            add<AlignHorz>(s, QStringLiteral("alignHorz"), "left",
                           tr("Horizontal alignment of label"), tr("Horz alignment"), true);
            add<AlignVert>(s, QStringLiteral("alignVert"), "bottom",
                           tr("Vertical alignment of label"), tr("Vert alignment"), true);
            add<Float>(s, QStringLiteral("angle"), 0.0, tr("Angle of the label in degrees"),
                       tr("Angle"), true);
            add<DistancePt>(s, QStringLiteral("margin"), "4pt",
                            tr("Margin of fill and border around the text"), tr("Margin"), true);
            add<Bool>(s, QStringLiteral("clip"), false, tr("Clip text to its container"),
                      tr("Clip"), true);
            s.add(std::make_unique<setting::Text>(QStringLiteral("Text"), tr("Text settings"),
                                                  tr("Text"),
                                                  QStringLiteral("settings_axislabel")));
            s.add(std::make_unique<ShapeFill>(QStringLiteral("Background"), tr("Fill behind text"),
                                              tr("Background"), QStringLiteral("settings_bgfill")));
            auto* border = static_cast<setting::Line*>(s.add(
                std::make_unique<setting::Line>(QStringLiteral("Border"), tr("Border around text"),
                                                tr("Border"), QStringLiteral("settings_border"))));
            // The border starts hidden, so a new label shows a box only when its background fill
            // is visible.
            border->setting(QStringLiteral("hide"))->newDefault(true);
        };
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<TextLabel>(p, n);
        };
        return w;
    }();
    return t;
}

TextLabel::TextLabel(Widget* parent_, const QString& name_)
    : FreePlotter(staticType(), parent_, name_) {}

QString TextLabel::userdescription() const {
    return QStringLiteral("text='%1'").arg(settings->value(QStringLiteral("label")).str());
}

QRectF TextLabel::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    (void)outerbounds;
    // Bounds are computed before the hidden check, so a hidden label still reports the area it
    // would take.
    const QRectF bounds = computeBounds(parentr, helper);
    if (isHidden() || !document) return bounds;

    std::optional<std::pair<std::vector<double>, std::vector<double>>> pos;
    std::optional<QStringList> texts;
    // A failure while evaluating positions or texts leaves the label undrawn, but its bounds are
    // still returned.
    try {
        pos = calcPosition(bounds);
        texts = static_cast<const DatasetOrStr*>(settings->setting(QStringLiteral("label")))
                    ->getData(*document, true);
    } catch (const std::exception&) {
        return bounds;
    }
    if (!pos || !texts || texts->isEmpty()) return bounds;
    const auto& xs = pos->first;
    const auto& ys = pos->second;
    // Surplus entries of the longer list are ignored: with 3 x values and 2 y values, 2 labels are
    // drawn.
    const std::size_t n = std::min(xs.size(), ys.size());

    const bool clip = settings->value(QStringLiteral("clip")).toBool();
    PainterScope painter(
        helper.painter(this, bounds, clip ? std::optional<QRectF>(bounds) : std::nullopt));
    const PaintScale scale = helper.paintScale();
    auto* textset = static_cast<setting::Text*>(settings->group(QStringLiteral("Text")));
    const auto* bg =
        static_cast<const BrushExtended*>(settings->group(QStringLiteral("Background")));
    const auto* border =
        static_cast<const setting::Line*>(settings->group(QStringLiteral("Border")));
    const ExtendedBrush brush = bg->makeExtendedBrush(scale);
    const QPen borderpen = border->makeQPenWHide(scale);
    // When neither fill nor border shows, there is no box, and the margin moves nothing.
    const bool boxed = !brush.hide || borderpen.style() != Qt::NoPen;
    const double margin = layout::distance(*settings, QStringLiteral("margin"), helper);
    const int ha = horzCode(settings->value(QStringLiteral("alignHorz")).toStr());
    const int va = vertCode(settings->value(QStringLiteral("alignVert")).toStr());
    const double angle = settings->value(QStringLiteral("angle")).toDouble();
    const QFont font = textset->makeQFont(scale);
    const QPen textpen = textset->makeQPen();
    const bool showtext = !textset->value(QStringLiteral("hide")).toBool();
    const TextContext ctx = makeTextContext(*painter);

    // Dragging writes single list elements, so a position given by a dataset or an expression gets
    // no handles.
    const bool movable = isTypedList(*settings, QStringLiteral("xPos")) &&
                         isTypedList(*settings, QStringLiteral("yPos"));
    ControlItems handles;
    for (std::size_t i = 0; i < n; ++i) {
        double x = xs[i], y = ys[i];
        // A NaN or an infinite coordinate, for example from a dataset, skips only that label.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // Texts repeat in turn: 2 texts over 5 positions give texts 0,1,0,1,0. The isEmpty check
        // above rules out a modulo by zero.
        const QString& text = (*texts)[int(i % std::size_t(texts->size()))];
        // The anchor is pulled inward by the margin so that the padded box, not the text, meets
        // the position. For left and bottom alignment, x grows by the margin and y shrinks by it.
        // A centred axis gets no shift.
        if (boxed) {
            x -= ha * margin;
            y += va * margin;
        }
        // the renderer's codes: -1 starts at x / has its bottom at y
        Renderer r(*painter, font, x, y, text, ha, va, angle, false, ctx);
        if (boxed) {
            // Both extents of the text's tight rectangle grow by twice the margin before it is
            // filled and outlined.
            RotatedRectangle rr = r.getTightBounds();
            rr.xw += 2 * margin;
            rr.yw += 2 * margin;
            QPainterPath path;
            path.addPolygon(rr.makePolygon());
            path.closeSubpath();
            brushExtFillPath(*painter, brush, path, false, &borderpen);
        }
        if (showtext) {
            painter->setPen(textpen);
            r.render();
        }
        // The handle keeps the unshifted position and the index i, so a drop rewrites the matching
        // list element.
        if (movable)
            handles.push_back(
                std::make_shared<ControlMovableBox>(this, int(i), QPointF(xs[i], ys[i]), bounds));
    }
    if (!handles.empty()) helper.setControlGraph(this, std::move(handles));
    return bounds;
}

void TextLabel::updateControlItem(const ControlMovableBox& item, const QPointF& anchor) {
    if (!document) return;
    // The anchor and the point one pixel further on are both mapped back. Each pair goes to
    // Axis::round2delt, so the rounding can depend on what one pixel is worth in setting units.
    const auto now = calcPositionInverse(item.container, {anchor.x()}, {anchor.y()});
    const auto next = calcPositionInverse(item.container, {anchor.x() + 1}, {anchor.y() + 1});
    if (!now || !next) return;
    const double x = ::Axis::round2delt(now->first[0], next->first[0]);
    const double y = ::Axis::round2delt(now->second[0], next->second[0]);
    std::vector<std::unique_ptr<Operation>> ops;
    // setListElement may give no operation. If neither coordinate yields one, nothing is applied.
    if (auto op = setListElement(settings->setting(QStringLiteral("xPos")), item.index, x, 0))
        ops.push_back(std::move(op));
    if (auto op = setListElement(settings->setting(QStringLiteral("yPos")), item.index, y, 0))
        ops.push_back(std::move(op));
    if (ops.empty()) return;
    // Both coordinates go in as one OperationMultiple named "move label".
    document->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), trctx::Operation("move label")));
}
