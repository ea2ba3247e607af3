// The paint helper: painter requests and their nesting, layers, clips under
// scaling, the page's facts on its painters, and replay of a finished helper
// on several threads while the document's thread picks widgets.
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/recordingdevice.h"
#include "testsupport.h"
#include "utils/colors.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// The top of a tree of test widgets.
const WidgetType& testRootType() {
    // Built on the first call and kept in a function-local static, so every TestRoot shares one
    // type object and the address it hands to Widget stays the same for the whole run.
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("testroot");
        w.base = &Widget::baseType();
        w.allowedParents = QStringList{QStringLiteral("none")};
        // Reuses the base type's addSettings, so the test type gets the base widget's settings and
        // adds none of its own.
        w.addSettings = Widget::baseType().addSettings;
        return w;
    }();
    return t;
}

// Constructed with a null parent, so each instance heads its own tree; the tests keep it on the
// stack and hang boxes under it.
struct TestRoot : Widget {
    TestRoot() : Widget(testRootType(), nullptr) {}
};

// A widget that fills its bounds with a colour when drawn; its children are
// drawn inside its painter scope or after it.
class Box : public Widget {
public:
    static const WidgetType& staticType() {
        static const WidgetType t = [] {
            WidgetType w;
            w.typeName = QStringLiteral("testbox");
            w.base = &Widget::baseType();
            // Boxes may sit under the test root or under another box, which the nesting test
            // relies on to build outer, a and inner.
            w.allowedParents = QStringList{QStringLiteral("testroot"), QStringLiteral("testbox")};
            w.addSettings = Widget::baseType().addSettings;
            return w;
        }();
        return t;
    }
    Box(Widget* parent, const QString& name, QRectF r, QColor c, bool nest)
        : Widget(staticType(), parent, name), rect(r), color(c), nestChildren(nest) {}

    // The inner block closes the PainterScope before non-nesting children draw, so their requests
    // become siblings in the helper's state tree rather than children; with nestChildren set they
    // draw while the scope is open and nest under it. The first argument is unused and the
    // widget's own rect is returned as its bounds.
    QRectF draw(const QRectF&, PaintHelper& helper, const QRectF& outer) override {
        {
            PainterScope p(helper.painter(this, rect));
            p->fillRect(rect, color);
            if (nestChildren) drawChildren(helper, outer);
        }
        if (!nestChildren) drawChildren(helper, outer);
        return rect;
    }
    void drawChildren(PaintHelper& helper, const QRectF& outer) {
        // Each child receives this box's rect as its parent bounds, together with the unchanged
        // outer rect.
        for (const auto& c : childList())
            c->draw(rect, helper, outer);
    }

    QRectF rect;
    QColor color;
    bool nestChildren;
};

// addChild takes the new widget and returns it as a Widget pointer; the static_cast holds because
// the object just made is a Box.
Box* addBox(Widget* parent, const char* name, QRectF r, QColor c, bool nest = false) {
    return static_cast<Box*>(
        parent->addChild(std::make_unique<Box>(parent, QLatin1String(name), r, c, nest)));
}

QImage render(const PaintHelper& h, QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // Filling white first makes any pixel that no recorded painter touched read as white in the
    // colour checks.
    img.fill(Qt::white);
    QPainter p(&img);
    h.renderToPainter(p);
    return img;
}

} // namespace

TEST(PaintHelper, PageFactsAndSizes) {
    Document doc;
    struct Case {
        QSizeF size;
        double scaling, dpr;
        QPointF dpi;
        QSizeF pagesize;
        double pixperpt, cgscale;
    };
    // The table expects the page size to be the input size divided by scaling, each side first
    // raised to at least 1: (0, 0) gives (1, 1), and (-5, infinity), since 1e300 * 1e300
    // overflows, gives (0.25, 0.25) at scaling 4. cgscale equals scaling over the device pixel
    // ratio, 2 / 2 = 1 and 4 / 1 = 4, and pixperpt is 2 where the vertical dpi is 144, as 144 /
    // 72.
    const Case cases[] = {
        {{300, 200}, 1, 1, {100, 100}, {300, 200}, 100 / 72.0, 1},
        {{0, 0}, 1, 1, {100, 100}, {1, 1}, 100 / 72.0, 1},
        {{600, 400}, 2, 2, {72, 144}, {300, 200}, 2, 1},
        {{-5, 1e300 * 1e300}, 4, 1, {100, 100}, {0.25, 0.25}, 100 / 72.0, 4},
    };
    for (const Case& c : cases) {
        PaintHelper h(&doc, c.size, c.scaling, c.dpr, c.dpi);
        EXPECT_DOUBLE_EQ(h.pagesize.width(), c.pagesize.width());
        EXPECT_DOUBLE_EQ(h.pagesize.height(), c.pagesize.height());
        EXPECT_DOUBLE_EQ(h.pixperpt, c.pixperpt);
        EXPECT_DOUBLE_EQ(h.cgscale, c.cgscale);
        EXPECT_DOUBLE_EQ(h.maxdim(), std::max(c.pagesize.width(), c.pagesize.height()));
    }
    PaintHelper h(&doc, QSizeF(500, 300), 1, 1, QPointF(100, 50));
    // Each side is scaled by the new dpi over that axis's dpi: 500 × 200 / 100 = 1000 wide and 300
    // × 200 / 50 = 1200 high.
    EXPECT_EQ(h.sizeAtDpi(200), QSize(1000, 1200));

    // painters carry the page's facts, and their recordings its resolution
    TestRoot w;
    // The painter is taken without a PainterScope; its dpi is the helper's vertical dpi of 50,
    // while its recording device reports each axis's dpi separately and the page width of 500.
    RecordPainter* p = h.painter(&w, QRectF(0, 0, 10, 10));
    EXPECT_EQ(p->helper, &h);
    EXPECT_EQ(p->document, &doc);
    EXPECT_DOUBLE_EQ(p->dpi, 50);
    EXPECT_DOUBLE_EQ(p->maxdim, 500);
    EXPECT_EQ(p->device()->logicalDpiX(), 100);
    EXPECT_EQ(p->device()->logicalDpiY(), 50);
    EXPECT_EQ(p->device()->width(), 500);
    // The test expects auto colour 0 to map to the document's colour at index 1, and the painter
    // to share the helper's text-rectangle store by pointer.
    EXPECT_EQ(p->docColorAuto(0), doc.colors()->getIndex(1));
    EXPECT_EQ(p->textrects, h.textrects.get());
    h.finishDrawing();
}

TEST(PaintHelper, RequestsNestByScopeAndReplayInStackingOrder) {
    Document doc;
    PaintHelper h(&doc, QSizeF(100, 100));
    TestRoot root;
    // outer nests its children inside its scope; side draws them after
    Box* outer = addBox(&root, "outer", QRectF(0, 0, 100, 100), Qt::gray, true);
    Box* a = addBox(outer, "a", QRectF(10, 10, 50, 50), Qt::red);
    Box* b = addBox(outer, "b", QRectF(30, 30, 50, 50), Qt::blue);
    Box* inner = addBox(a, "inner", QRectF(0, 0, 20, 20), Qt::green);
    // Drawing outer opens the first painter, so outer becomes the root state; the TestRoot itself
    // never draws.
    outer->draw(QRectF(), h, QRectF());
    h.finishDrawing();

    const DrawState* root_ = h.rootstate();
    ASSERT_TRUE(root_);
    EXPECT_EQ(root_->widget, outer);
    ASSERT_EQ(root_->children.size(), 3u) << "a closed its scope before inner drew";
    EXPECT_EQ(root_->children[0]->widget, a);
    EXPECT_EQ(root_->children[1]->widget, inner);
    EXPECT_EQ(root_->children[2]->widget, b);

    const QImage img = render(h, QSize(100, 100));
    // b spans 30 to 80 and a 10 to 60, so (40, 40) lies in both and shows b; inner, requested
    // after a, covers (15, 15); (5, 90) lies only in outer.
    EXPECT_EQ(img.pixelColor(40, 40), QColor(Qt::blue)) << "a later sibling lies above";
    EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(5, 90), QColor(Qt::gray));

    // The bounds list follows request order, outer, a, inner, b, so inner is third; the type-name
    // filter keeps all four boxes and a type no widget has gives an empty list.
    auto bounds = h.widgetBoundsList();
    ASSERT_EQ(bounds.size(), 4u);
    EXPECT_EQ(bounds[2].first, inner);
    EXPECT_EQ(h.widgetBoundsList("testbox").size(), 4u);
    EXPECT_TRUE(h.widgetBoundsList("graph").empty());
}

TEST(PaintHelper, LayersControlsAndClipsUnderScaling) {
    Document doc;
    // A page of 200 pixels at scaling 2, so page coordinates run to 100.
    PaintHelper h(&doc, QSizeF(200, 200), 2);
    TestRoot w, other;
    {
        // All four scopes are open together and close in reverse order at the end of the block.
        // The test expects the second request for the same widget, made without a layer, to be
        // given layer 1, with no layer 2 created.
        PainterScope p0(h.painter(&w, QRectF(1, 2, 3, 4)));
        PainterScope p1(h.painter(&w, QRectF(5, 6, 7, 8)));
        // a clip of (10, 10)-(20, 20) at scaling 2 covers native (20, 20)-(40, 40)
        PainterScope c(h.painter(&w, QRectF(), QRectF(QPointF(10, 10), QPointF(20, 20)), 5));
        c->fillRect(QRectF(0, 0, 100, 100), Qt::black);
        // A negative layer is accepted; -2 is checked below along with 0, 1 and 5.
        PainterScope back(h.painter(&w, QRectF(), std::nullopt, -2));
    }
    // The control graph is attached after drawing and read back as a list of one; a widget that
    // never painted has neither a graph nor bounds.
    h.setControlGraph(&w, {std::make_shared<ControlMarginBox>(&w, QRectF(), QRectF())});
    h.finishDrawing();
    EXPECT_TRUE(h.state(&w, 0) && h.state(&w, 1) && h.state(&w, 5) && h.state(&w, -2));
    EXPECT_FALSE(h.state(&w, 2));
    EXPECT_EQ(*h.widgetBounds(&w), QRectF(1, 2, 3, 4)) << "bounds are layer 0's";
    ASSERT_TRUE(h.getControlGraph(&w));
    EXPECT_EQ(h.getControlGraph(&w)->size(), 1u);
    EXPECT_EQ(h.getControlGraph(&other), nullptr);
    EXPECT_FALSE(h.widgetBounds(&other));

    const QImage img = render(h, QSize(200, 200));
    // Black shows at 21 and 39, inside the native clip of 20 to 40, and white at 41 and 15 just
    // outside it, although the fill asked for 0 to 100.
    EXPECT_EQ(img.pixelColor(21, 21), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(39, 39), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(41, 30), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::white));

    // picking works in logical pixels of the shown page: with a device
    // pixel ratio of 2 the native point is twice as far
    PaintHelper hd(&doc, QSizeF(200, 200), 2, 2);
    {
        PainterScope c(hd.painter(&w, QRectF(), QRectF(QPointF(10, 10), QPointF(20, 20))));
        c->fillRect(QRectF(0, 0, 100, 100), Qt::black);
    }
    hd.finishDrawing();
    // The clip covers native 20 to 40; logical 15 doubles to native 30, inside it, while logical
    // 30 becomes 60, outside. NaN and huge coordinates pick nothing.
    EXPECT_EQ(hd.identifyWidgetAtPoint(15, 15), &w);
    EXPECT_EQ(hd.identifyWidgetAtPoint(30, 30), nullptr);
    EXPECT_EQ(hd.identifyWidgetAtPoint(std::nan(""), 1e300), nullptr);
}

TEST(PaintHelper, FinishedHelperReplaysOnThreadsWhilePicking) {
    Document doc;
    PaintHelper h(&doc, QSizeF(300, 200));
    TestRoot root;
    Box* outer = addBox(&root, "outer", QRectF(0, 0, 300, 200), Qt::white, true);
    Box* line = addBox(outer, "line", QRectF(0, 0, 300, 200), Qt::transparent);
    std::vector<double> xs, ys;
    // xs[10000] is 300 × 10000 / 20000 = 150, so the point picked below lies exactly on a vertex
    // of the curve.
    for (int i = 0; i < 20000; ++i) {
        xs.push_back(300.0 * i / 20000);
        ys.push_back(100 + 80 * std::sin(i * 0.01));
    }
    const SharedArray x = SharedArray::fromVector(std::move(xs));
    const SharedArray y = SharedArray::fromVector(std::move(ys));
    // outer's draw records outer and its transparent child line; the block after it makes a second
    // request for line and adds the curve, markers and text to it.
    outer->draw(QRectF(), h, QRectF());
    {
        PainterScope p(h.painter(line, QRectF(0, 0, 300, 200)));
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(Qt::darkRed, 2));
        drawClippedPolylineArrays(*p, QRectF(0, 0, 300, 200), x, y);
        p->setBrush(Qt::darkBlue);
        QPainterPath marker;
        marker.addEllipse(QPointF(), 3, 3);
        drawMarkerArrays(*p, marker, x, y);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSizeF(14);
        p->setFont(f);
        p->drawText(QPointF(20, 40), QStringLiteral("Replayed"));
    }
    h.finishDrawing();
    // The reference image is rendered once on this thread before any worker starts.
    const QImage expected = render(h, QSize(300, 200));

    // Written from several threads, so it is atomic; any render that differs from the reference
    // clears it.
    std::atomic<bool> same{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int rep = 0; rep < 4; ++rep)
                if (render(h, QSize(300, 200)) != expected) same = false;
        });
    int picked = 0;
    // Each pick that returns line adds one, so all 20 must hit the curve.
    for (int rep = 0; rep < 20; ++rep)
        picked += h.identifyWidgetAtPoint(150, 100 + 80 * std::sin(10000 * 0.01)) == line;
    // Joining before the checks keeps h and expected, which the workers capture by reference,
    // alive while they use them.
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(same);
    EXPECT_EQ(picked, 20);
}
