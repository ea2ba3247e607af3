/*
 * Builds one page's drawing and then answers questions about it. Each painter() request creates a
 * DrawState for a (widget, layer) key, with its own recording device and RecordPainter. The new
 * state is hooked into a tree under the layer-0 state of the widget whose PainterScope is
 * innermost, or under the root. PainterScope pushes its painter's widget on the helper's widget
 * stack while it lives and ends the painter when it closes; finishDrawing ends whatever is still
 * open. Afterwards walkStates visits the tree parents first, and replay, pixel hit testing and
 * bounds searches go through it, so later states paint over earlier ones and win matches.
 */
#include "document/painthelper.h"

#include "document/document.h"
#include "document/widget.h"
#include "helpers/recordingdevice.h"
#include "utils/colors.h"

#include <QImage>

#include <cmath>

// ------------------------------------------------------------- painters

void PainterRoot::updateMetaData(PaintHelper& h) {
    // Copies the helper's values and pointers as they stand now, so a later change to the helper
    // reaches this painter only through another call.
    helper = &h;
    document = h.document;
    // With no document there is no colour set, and docColor falls back to Document::defaultColor.
    colors = document ? document->colors() : nullptr;
    scaling = h.scaling;
    pixperpt = h.pixperpt;
    dpi = h.dpi.y();
    pagesize = h.pagesize;
    // The larger page side in graph units: a 600 by 400 page gives 600.
    maxdim = h.maxdim();
    textrects = h.textrects.get();
}

QColor PainterRoot::docColor(const QString& name) const {
    return colors ? colors->get(name) : Document::defaultColor(name);
}

QString PainterRoot::docColorAuto(int index) const {
    // Without colours every index gets "foreground"; otherwise automatic index 0 asks the theme
    // for entry 1.
    if (!colors) return QStringLiteral("foreground");
    return colors->getIndex(index + 1);
}

RecordPainter::RecordPainter(Widget* widget, RecordPaintDevice* device)
    : PainterRoot(device), widget_(widget) {}

DrawState::DrawState() = default;
DrawState::~DrawState() = default;

PainterScope::PainterScope(RecordPainter* painter) : painter_(painter) {
    // The helper's painter() reads the top of this stack, so requests made while this scope lives
    // become children of this widget's layer-0 state.
    if (painter_ && painter_->helper) painter_->helper->widgetstack_.push_back(painter_->widget());
}

PainterScope::~PainterScope() {
    if (!painter_) return;
    if (painter_->helper) {
        auto& stack = painter_->helper->widgetstack_;
        // finishDrawing may already have cleared the stack while this scope was still open.
        if (!stack.empty()) stack.pop_back();
    }
    // The isActive check avoids ending a painter twice when finishDrawing ran first.
    if (painter_->isActive()) painter_->end();
}

// ---------------------------------------------------------------- helper

PaintHelper::PaintHelper(Document* doc, QSizeF size, double scaling_, double dpr, QPointF dpi_)
    : document(doc), dpi(dpi_), scaling(scaling_), devicepixelratio(dpr),
      textrects(std::make_unique<RectangleOverlapTester>()) {
    // !(x > 0) is also true for NaN, so zero, negative, NaN and infinite values all become 1.
    if (!(scaling > 0) || !std::isfinite(scaling)) scaling = 1;
    if (!(devicepixelratio > 0) || !std::isfinite(devicepixelratio)) devicepixelratio = 1;
    // Scaling 2 on a device pixel ratio of 2 gives cgscale 1.
    cgscale = scaling / devicepixelratio;
    // Points are 1/72 inch, so at 100 dpi one point is about 1.389 pixels.
    pixperpt = dpi.y() / 72.0;
    auto atLeastOne = [](double v) { return std::isfinite(v) ? std::max(v, 1.0) : 1.0; };
    rawpagesize = QSizeF(atLeastOne(size.width()), atLeastOne(size.height()));
    // Graph units: a raw page of 800 by 600 at scaling 2 gives 400 by 300.
    pagesize = rawpagesize / scaling;
}

PaintHelper::~PaintHelper() {
    finishDrawing();
}

RecordPainter* PaintHelper::painter(Widget* widget, const QRectF& bounds,
                                    const std::optional<QRectF>& clip, std::optional<int> layer) {
    int lay = 0;
    if (layer) {
        lay = *layer;
    } else {
        // Probes layers 0, 1, 2 and so on; if 0 and 1 are taken, the new state goes on 2.
        while (states_.count({widget, lay}))
            ++lay;
    }

    auto st = std::make_unique<DrawState>();
    DrawState* s = st.get();
    s->widget = widget;
    s->bounds = bounds;
    s->clip = clip;
    // Page sizes far beyond any device would overflow int: the recording
    // only needs them for its metrics.
    auto dim = [](double v) { return int(std::min(std::max(v, 1.0), 1e8)); };
    s->record = std::make_unique<RecordPaintDevice>(dim(pagesize.width()), dim(pagesize.height()),
                                                    dim(dpi.x()), dim(dpi.y()));

    auto& slot = states_[{widget, lay}];
    // Only an explicit layer can hit a used key. The old state stops being found by state(), but
    // it stays alive for the parent that lists it.
    if (slot) replaced_.push_back(std::move(slot));
    slot = std::move(st);

    if (!widgetstack_.empty()) {
        // The parent is always the layer-0 state of the innermost scope's widget. If that widget
        // has none, the new state joins the root's children, or becomes the root when there is
        // none yet.
        auto parent = states_.find({widgetstack_.back(), 0});
        if (parent != states_.end())
            parent->second->children.push_back(s);
        else
            rootstate_ ? rootstate_->children.push_back(s) : void(rootstate_ = s);
    } else {
        rootstate_ = s;
    }

    s->painter = std::make_unique<RecordPainter>(widget, s->record.get());
    RecordPainter* p = s->painter.get();
    // The clip is set before the scale transform, so it is scaled by hand: clip (10,10)-(50,50) at
    // scaling 2 becomes (20,20)-(100,100).
    if (clip) p->setClipRect(QRectF(clip->topLeft() * scaling, clip->bottomRight() * scaling));
    if (scaling != 1) p->scale(scaling, scaling);
    // Runs last, so the painter copies the helper's final values.
    p->updateMetaData(*this);
    return p;
}

void PaintHelper::finishDrawing() {
    auto end = [](DrawState& s) {
        if (s.painter && s.painter->isActive()) s.painter->end();
    };
    for (auto& kv : states_)
        end(*kv.second);
    for (auto& s : replaced_)
        end(*s);
    // Any scope still open afterwards finds an empty stack and pops nothing.
    widgetstack_.clear();
}

const DrawState* PaintHelper::state(Widget* widget, int layer) const {
    auto it = states_.find({widget, layer});
    return it == states_.end() ? nullptr : it->second.get();
}

void PaintHelper::setControlGraph(Widget* widget, ControlItems items) {
    auto it = states_.find({widget, 0});
    // Items go only to the layer-0 state; a widget that has not drawn on this page gets nothing
    // stored.
    if (it != states_.end()) it->second->cgis = std::move(items);
}

const ControlItems* PaintHelper::getControlGraph(Widget* widget) const {
    const DrawState* s = state(widget, 0);
    return s ? &s->cgis : nullptr;
}

template <class F> void PaintHelper::walkStates(F f) const {
    if (!rootstate_) return;
    // depth first, a state before its children; no recursion, so that a
    // deep tree cannot exhaust the stack
    std::vector<const DrawState*> todo{rootstate_};
    while (!todo.empty()) {
        const DrawState* s = todo.back();
        todo.pop_back();
        f(*s);
        // Children are pushed in reverse, so the first child is popped first and siblings are
        // visited in request order.
        for (auto it = s->children.rbegin(); it != s->children.rend(); ++it)
            todo.push_back(*it);
    }
}

void PaintHelper::renderToPainter(QPainter& painter) const {
    walkStates([&](const DrawState& s) { s.record->play(painter); });
}

Widget* PaintHelper::identifyWidgetAtPoint(double x, double y, bool antialias) {
    // Cleared before each hit test.
    textrects->reset();
    // Converts logical pixels to device pixels, the units the recordings replay in.
    x *= devicepixelratio;
    y *= devicepixelratio;
    // Rejects coordinates that would overflow the int conversions below.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9)
        return nullptr;
    constexpr int Box = 7;
    QImage blank(Box, Box, QImage::Format_ARGB32_Premultiplied);
    blank.fill(QColor(254, 255, 254));
    // A 7 by 7 window centred on the point: x = 100 gives columns 97 to 103.
    const QRect window(int(x) - Box / 2, int(y) - Box / 2, Box, Box);

    Widget* found = nullptr;
    walkStates([&](const DrawState& s) {
        // Each state is replayed alone onto a fresh copy, so a hit means that state itself changed
        // a pixel.
        QImage img = blank.copy();
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing, antialias);
            p.setRenderHint(QPainter::TextAntialiasing, antialias);
            p.setWindow(window);
            s.record->play(p);
        }
        // The last hit in walk order wins, which is the state painted on top.
        if (img != blank) found = s.widget;
    });
    return found;
}

Widget* PaintHelper::pointInWidgetBounds(double x, double y, const QString& widgettype) const {
    Widget* found = nullptr;
    walkStates([&](const DrawState& s) {
        if (!s.widget || !s.widget->isInstance(widgettype)) return;
        // Normalised so that a rectangle given right to left still matches; the edges count as
        // inside.
        const QRectF b = s.bounds.normalized();
        if (x >= b.left() && x <= b.right() && y >= b.top() && y <= b.bottom()) found = s.widget;
    });
    return found;
}

std::optional<QRectF> PaintHelper::widgetBounds(Widget* widget) const {
    const DrawState* s = state(widget, 0);
    if (!s) return std::nullopt;
    return s->bounds;
}

std::vector<std::pair<Widget*, QRectF>>
PaintHelper::widgetBoundsList(const QString& widgettype) const {
    std::vector<std::pair<Widget*, QRectF>> out;
    walkStates([&](const DrawState& s) {
        // An empty type keeps every state, including those with a null widget.
        if (widgettype.isEmpty() || (s.widget && s.widget->isInstance(widgettype)))
            out.emplace_back(s.widget, s.bounds);
    });
    return out;
}

int PaintHelper::autoColorIndex(const std::pair<const Widget*, int>& key) {
    auto it = autoplottermap.find(key);
    if (it != autoplottermap.end()) return it->second;
    // A new key takes the next counter value and a repeated key gets its stored one: keys A, B, A
    // give 0, 1, 0.
    const int idx = autoplottercount++;
    autoplottermap.emplace(key, idx);
    return idx;
}

QSize PaintHelper::sizeAtDpi(double d) const {
    // Page size divided by dpi gives inches, then multiplied by d: 1000 units at dpi 100 is 10
    // inches, so 3000 at d = 300.
    return QSize(int(pagesize.width() / dpi.x() * d), int(pagesize.height() / dpi.y() * d));
}
