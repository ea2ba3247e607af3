// Keys, text labels, lines, box shapes, pictures and polygons: where they
// land on a drawn page, how the key pours its entries into columns, and
// how picture files named by a document are read.
#include "document/document.h"
#include "document/evaluate.h"
#include "document/operation.h"
#include "document/painthelper.h"
#include "testsupport.h"
#include "widgets/axis.h"
#include "widgets/key.h"
#include "widgets/label.h"
#include "widgets/shapes.h"
#include "widgets/widgettypes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Page width and height in pixels for every render here; fractions of the page scale by it, so
// 0.25 is 100 pixels.
constexpr int Side = 400;
// Marks a missing point in position lists; the shapes and polygons skip or split at it.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The box holding every pixel darker than mid-grey.
QRect ink(const QImage& img, const QRect& within = QRect()) {
    // A null rectangle for within means the whole image is scanned.
    const QRect r = within.isNull() ? img.rect() : within;
    // Start values that any dark pixel replaces; x2 stays -1 only if none is found.
    int x1 = INT_MAX, y1 = INT_MAX, x2 = -1, y2 = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                x1 = std::min(x1, x);
                y1 = std::min(y1, y);
                x2 = std::max(x2, x);
                y2 = std::max(y2, y);
            }
    // No dark pixel gives a null QRect, which the tests read as "nothing drawn".
    return x2 < 0 ? QRect() : QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// Samples one pixel at page fractions measured from the top-left, so dark(img, 0.2, 0.2) reads
// pixel (80, 80).
bool dark(const QImage& img, double fx, double fy) {
    return qGray(img.pixel(int(fx * Side), int(fy * Side))) < 128;
}

// A plotter that only has key entries and remembers where the key asked
// it to draw their symbols.
class KeyProbe : public GenericPlotter {
public:
    // Built once, on the first call, and shared by every KeyProbe.
    static const WidgetType& staticType() {
        static const WidgetType t = widgetdecl::makeType("keyprobe", GenericPlotter::staticType(),
                                                         false, "probe", {QStringLiteral("graph")});
        return t;
    }
    KeyProbe(Widget* p, const QString& n) : GenericPlotter(staticType(), p, n) {}
    // Records the symbol's rectangle instead of painting, so the test can compare it with the
    // key's layout.
    void drawKeySymbol(int, PainterRoot&, double x, double y, double w, double h) override {
        symbols.emplace_back(x, y, w, h);
    }
    // Cleared by the test before each paint, so it holds only that paint's symbols.
    std::vector<QRectF> symbols;
};

class Annotations : public ::testing::Test {
protected:
    void SetUp() override { page = make("page", doc.basewidget()); }

    // Creates a widget of the named type under parent in this document, with the given setting
    // values applied.
    Widget* make(const char* type, Widget* parent, const WidgetFactory::SettingValues& v = {}) {
        return WidgetFactory::instance().makeWidget(QLatin1String(type), parent, &doc, QString(),
                                                    true, -1, v);
    }
    // A graph filling the page, with axes from 0 to 10 that draw nothing.
    Widget* bareGraph() {
        Widget* g = make("graph", page);
        for (const char* m : {"leftMargin", "rightMargin", "topMargin", "bottomMargin"})
            g->settings->setValue(m, "0cm");
        g->settings->group("Border")->setValue("hide", true);
        for (const char* a : {"x", "y"}) {
            Widget* ax = g->getChild(a);
            ax->settings->setValue("min", 0.0);
            ax->settings->setValue("max", 10.0);
            for (const char* grp : {"Line", "MajorTicks", "MinorTicks", "TickLabels"})
                ax->settings->group(grp)->setValue("hide", true);
        }
        return g;
    }
    // Paints page 0 at Side pixels square and hands back the helper, so tests can read its control
    // items and widget bounds.
    std::unique_ptr<PaintHelper> paint() {
        doc.setModified();
        auto h = std::make_unique<PaintHelper>(&doc, QSizeF(Side, Side));
        doc.paintTo(*h, 0);
        return h;
    }
    // Draws the helper onto a white image, which is why ink() can treat anything darker than
    // mid-grey as drawn.
    QImage render() {
        auto h = paint();
        QImage img(Side, Side, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        h->renderToPainter(p);
        return img;
    }
    // The i-th control item of widget w as a T, or nullptr when w has none, has fewer than i + 1,
    // or that item is another kind.
    template <class T> const T* handle(PaintHelper& h, Widget* w, std::size_t i = 0) {
        const ControlItems* items = h.getControlGraph(w);
        if (!items || items->size() <= i) return nullptr;
        return dynamic_cast<const T*>((*items)[i].get());
    }

    Document doc;
    Widget* page = nullptr;
};

// ------------------------------------------------------------------ key

TEST(KeyLayout, PoursColumnsThenEvensThemOut) {
    using P = std::vector<std::pair<int, int>>;
    // lines holds each entry's height in text lines, and columns is the number asked for; posn
    // pairs are (column, row) per entry.
    struct Case {
        std::vector<int> lines;
        int columns;
        int numcols, numrows;
        P posn;
    };
    // Five one-line entries in four columns pour two per column as 2, 2, 1, 0. Evening out leaves
    // 2, 1, 1, 1, so numrows is 2. Asking for more columns than entries gives only as many columns
    // as entries. With heights {3, 1} in two columns, numrows is 3, because the tallest column
    // holds three lines.
    const Case cases[] = {
        {{}, 1, 1, 0, {}},
        {{}, 3, 1, 0, {}},
        {{1}, 1, 1, 1, {{0, 0}}},
        {{1}, 3, 1, 1, {{0, 0}}},
        {{1, 1}, 1, 1, 2, {{0, 0}, {0, 1}}},
        {{1, 1}, 2, 2, 1, {{0, 0}, {1, 0}}},
        {{1, 1}, 3, 2, 1, {{0, 0}, {1, 0}}},
        {{1, 1, 1}, 1, 1, 3, {{0, 0}, {0, 1}, {0, 2}}},
        {{1, 1, 1}, 2, 2, 2, {{0, 0}, {0, 1}, {1, 0}}},
        {{1, 1, 1}, 3, 3, 1, {{0, 0}, {1, 0}, {2, 0}}},
        // the last column would stay empty: the middle one gives up an entry
        {{1, 1, 1, 1}, 3, 3, 2, {{0, 0}, {0, 1}, {1, 0}, {2, 0}}},
        {{1, 1, 1, 1, 1}, 2, 2, 3, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}},
        {{1, 1, 1, 1, 1}, 3, 3, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}},
        {{1, 1, 1, 1, 1}, 4, 4, 2, {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}}},
        {{1, 1, 1, 1, 1, 1, 1}, 3, 3, 3, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}}},
        // entries of several lines
        {{2, 1, 1}, 2, 2, 2, {{0, 0}, {1, 0}, {1, 1}}},
        {{3, 1}, 2, 2, 3, {{0, 0}, {1, 0}}},
        {{1, 3, 1}, 3, 3, 3, {{0, 0}, {1, 0}, {2, 0}}},
    };
    for (const Case& c : cases) {
        // Called on its own, with no key widget, so only the pouring rules are checked.
        const KeyLayout got = layoutKeyEntries(c.lines, c.columns);
        SCOPED_TRACE(::testing::Message()
                     << c.lines.size() << " entries, " << c.columns << " columns");
        EXPECT_EQ(got.numcols, c.numcols);
        EXPECT_EQ(got.numrows, c.numrows);
        EXPECT_EQ(got.posn, c.posn);
    }
}

TEST_F(Annotations, KeyEntriesSitInTheirColumnsAndRows) {
    struct Case {
        int columns;
        QString order, exclude;
        bool swap;
        std::vector<QString> want; // probe names in entry order
        std::vector<std::pair<int, int>> posn;
    };
    // With an order set, only listed names appear, in that order, and an unknown name is passed
    // over: "p3, nosuch,p1" gives p3 then p1 and leaves p2 out.
    const Case cases[] = {
        {1, "", "", false, {"p1", "p2", "p3"}, {{0, 0}, {0, 1}, {0, 2}}},
        {2, "", "", false, {"p1", "p2", "p3"}, {{0, 0}, {0, 1}, {1, 0}}},
        {3, "", "", false, {"p1", "p2", "p3"}, {{0, 0}, {1, 0}, {2, 0}}},
        {1, "p3, nosuch,p1", "", false, {"p3", "p1"}, {{0, 0}, {0, 1}}},
        {2, "", "p2", false, {"p1", "p3"}, {{0, 0}, {1, 0}}},
        {1, "", "", true, {"p1", "p2", "p3"}, {{0, 0}, {0, 1}, {0, 2}}},
    };
    Widget* graph = bareGraph();
    std::map<QString, KeyProbe*> probes;
    for (const char* n : {"p1", "p2", "p3"}) {
        // Added straight to the graph rather than made through the factory; the document pointer
        // is set before the child is attached.
        auto p = std::make_unique<KeyProbe>(graph, QLatin1String(n));
        p->document = &doc;
        p->settings->setValue("key", QString(QStringLiteral("entry ") + QLatin1String(n)));
        // addChild takes the probe and returns it as a Widget; the map keeps it by name so a
        // case's want list can find it.
        probes[QLatin1String(n)] = static_cast<KeyProbe*>(graph->addChild(std::move(p)));
    }
    Widget* key = make("key", graph);
    // Hidden border, so the box edges match the positions computed below.
    key->settings->group("Border")->setValue("hide", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.columns << " columns, order '" << c.order.toStdString() << "'");
        key->settings->setValue("columns", c.columns);
        key->settings->setValue("order", c.order);
        key->settings->setValue("exclude", c.exclude);
        key->settings->setValue("symbolswap", c.swap);
        // Each case's paint must be counted on its own.
        for (auto& p : probes)
            p.second->symbols.clear();
        auto h = paint();
        const auto* box = handle<ControlKey>(*h, key);
        ASSERT_TRUE(box);
        const double lh = box->lineheight;
        const double s = 100 / 2.54; // keyLength 1cm at 100 dpi
        // Columns actually used, taken from the expected positions, since the layout can use fewer
        // than were asked for.
        int nc = 1;
        for (const auto& p : c.posn)
            nc = std::max(nc, p.first + 1);
        // step between columns and where text ends, from the box's width
        const double step = (box->box.width() + lh) / nc;
        const double maxwidth = step - 2 * lh - s;
        // placed at the bottom right, one line height in from the edges
        EXPECT_NEAR(box->box.right(), box->graph.right() - lh, 1e-6);
        EXPECT_NEAR(box->box.bottom(), box->graph.bottom() - lh, 1e-6);
        // Every drawn symbol counts, so an excluded or unlisted probe that drew anyway would make
        // this total too high.
        int drawn = 0;
        for (auto& p : probes)
            drawn += int(p.second->symbols.size());
        EXPECT_EQ(drawn, int(c.want.size()));
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const auto& syms = probes[c.want[i]]->symbols;
            ASSERT_EQ(syms.size(), 1u);
            const QRectF& sym = syms[0];
            // Column start, plus the text width and a line height when swapped, which puts the
            // symbol after the text.
            const double x =
                box->box.left() + c.posn[i].first * step + (c.swap ? maxwidth + lh : 0);
            EXPECT_NEAR(sym.x(), x, 1e-6) << c.want[i].toStdString();
            // Rows are one line height apart from the box top, with no title above them.
            EXPECT_NEAR(sym.y(), box->box.top() + c.posn[i].second * lh, 1e-6);
            EXPECT_NEAR(sym.width(), s, 1e-6);
            EXPECT_NEAR(sym.height(), lh, 1e-6);
        }
    }
}

TEST_F(Annotations, KeyPlacementAndDragging) {
    Widget* graph = bareGraph();
    Widget* xy = make("xy", graph);
    xy->settings->setValue("key", "data");
    Widget* key = make("key", graph);
    struct Case {
        const char *horz, *vert;
        double hm, vm;
    };
    // Manual positions are fractions of the graph: horizontal from its left edge, vertical from
    // its bottom edge to the box's bottom.
    for (const Case& c : {Case{"left", "top", 0, 0}, Case{"centre", "centre", 0, 0},
                          Case{"right", "bottom", 0, 0}, Case{"manual", "manual", 0.25, 0.5}}) {
        key->settings->setValue("horzPosn", c.horz);
        key->settings->setValue("vertPosn", c.vert);
        key->settings->setValue("horzManual", c.hm);
        key->settings->setValue("vertManual", c.vm);
        auto h = paint();
        const auto* item = handle<ControlKey>(*h, key);
        ASSERT_TRUE(item);
        const QRectF b = item->box, g = item->graph;
        const double lh = item->lineheight;
        const QString horz = c.horz, vert = c.vert;
        const double wantx = horz == "left"     ? g.left() + lh
                             : horz == "centre" ? g.center().x() - b.width() / 2
                             : horz == "right"  ? g.right() - lh - b.width()
                                                : g.left() + c.hm * g.width();
        // With vm 0.5, the box bottom sits at the graph's vertical middle, so its top is that less
        // its height.
        const double wanty = vert == "top"      ? g.top() + lh
                             : vert == "centre" ? g.center().y() - b.height() / 2
                             : vert == "bottom" ? g.bottom() - lh - b.height()
                                                : g.bottom() - c.vm * g.height() - b.height();
        EXPECT_NEAR(b.left(), wantx, 1e-6) << c.horz;
        EXPECT_NEAR(b.top(), wanty, 1e-6) << c.vert;
    }

    // dropped near the top-left snap point, then somewhere else
    auto h = paint();
    // Copied out of the helper so the same item can be handed to both drops below.
    const ControlKey item = *handle<ControlKey>(*h, key);
    auto* k = static_cast<Key*>(key);
    // Drops 4 pixels right of and 3 above the top-left snap point at (lh, lh); close enough that
    // the key snaps back to left/top rather than going manual.
    k->updateControlItem(item,
                         item.graph.topLeft() + QPointF(item.lineheight + 4, item.lineheight - 3));
    EXPECT_EQ(key->settings->value("horzPosn").toStr(), "left");
    EXPECT_EQ(key->settings->value("vertPosn").toStr(), "top");
    // Box left at 0.3 of the width and box bottom at 0.6 of the height up, so the manual fractions
    // come out as 0.3 and 0.6.
    const QPointF drop(item.graph.left() + 0.3 * item.graph.width(),
                       item.graph.bottom() - 0.6 * item.graph.height() - item.box.height());
    k->updateControlItem(item, drop);
    EXPECT_EQ(key->settings->value("horzPosn").toStr(), "manual");
    EXPECT_NEAR(key->settings->value("horzManual").toDouble(), 0.3, 1e-9);
    EXPECT_NEAR(key->settings->value("vertManual").toDouble(), 0.6, 1e-9);
    // One undo restores both the position mode and the manual fraction, so the drop was a single
    // operation.
    doc.undoOperation();
    EXPECT_EQ(key->settings->value("horzPosn").toStr(), "left");
    EXPECT_EQ(key->settings->value("horzManual").toDouble(), 0.0);
}

TEST_F(Annotations, KeyWithoutEntriesDrawsNothingUnlessTitled) {
    Widget* graph = bareGraph();
    // A hidden plotter with key text and a plotter with none, which leaves the key with no
    // entries.
    Widget* hidden = make("xy", graph);
    hidden->settings->setValue("key", "hidden plotter");
    hidden->settings->setValue("hide", true);
    make("xy", graph); // no key text
    Widget* key = make("key", graph);
    {
        auto h = paint();
        // With nothing to show, the key registers no control items and no bounds.
        EXPECT_EQ(h->getControlGraph(key), nullptr);
        EXPECT_FALSE(h->widgetBounds(key));
    }
    key->settings->setValue("title", "Legend");
    key->settings->group("Border")->setValue("hide", true);
    auto h = paint();
    const auto* item = handle<ControlKey>(*h, key);
    ASSERT_TRUE(item);
    // no rows: only the title's height, which is more than one text line
    EXPECT_GT(item->box.height(), item->lineheight);
    // Less than three line heights, so no empty rows are reserved below the title.
    EXPECT_LT(item->box.height(), 3 * item->lineheight);
    EXPECT_GT(item->box.width(), 0);
}

// ---------------------------------------------------------------- labels

TEST_F(Annotations, LabelAlignmentAndRotation) {
    Widget* label = make("label", page);
    label->settings->setValue("label", "HIHIHIH");
    label->settings->group("Text")->setValue("size", "20pt");
    // The label's anchor lands at the page centre, pixel 200, which all the bounds below measure
    // against.
    const double a = Side / 2.0;
    struct Case {
        const char *horz, *vert;
    };
    QRect upright;
    for (const char* horz : {"left", "centre", "right"})
        for (const char* vert : {"top", "centre", "bottom"}) {
            label->settings->setValue("alignHorz", horz);
            label->settings->setValue("alignVert", vert);
            const QRect r = ink(render());
            SCOPED_TRACE(std::string(horz) + "/" + vert);
            ASSERT_FALSE(r.isNull());
            const QString hz = horz, vt = vert;
            if (hz == "left") {
                // Glyph side bearings leave the ink a few pixels inside the text box, hence the
                // one-sided slack.
                EXPECT_GE(r.left(), a - 1);
                EXPECT_LE(r.left(), a + 6);
            } else if (hz == "right") {
                EXPECT_LE(r.right(), a + 1);
                EXPECT_GE(r.right(), a - 6);
            } else {
                EXPECT_NEAR(r.center().x(), a, 3);
            }
            if (vt == "top") {
                // Wider vertical slack than horizontal, since ink starts below the text box's top
                // and ends above its bottom.
                EXPECT_GE(r.top(), a - 1);
                EXPECT_LE(r.top(), a + 12);
            } else if (vt == "bottom") {
                EXPECT_LE(r.bottom(), a + 1);
                EXPECT_GE(r.bottom(), a - 12);
            } else {
                EXPECT_NEAR(r.center().y(), a, 6);
            }
            // Kept to compare with the turned text below.
            if (hz == "centre" && vt == "centre") upright = r;
        }
    // turned a quarter, the text stands on its end about the same centre
    label->settings->setValue("angle", 90.0);
    const QRect turned = ink(render());
    EXPECT_NEAR(turned.width(), upright.height(), 3);
    EXPECT_NEAR(turned.height(), upright.width(), 3);
    EXPECT_GT(turned.height(), 2 * turned.width());
}

TEST_F(Annotations, LabelBoxStartsAtTheAnchorAndOneHandlePerLabel) {
    Widget* label = make("label", page);
    label->settings->setValue("label", "Boxed");
    label->settings->setValue("alignHorz", "left");
    label->settings->setValue("alignVert", "bottom");
    label->settings->group("Border")->setValue("hide", false);
    label->settings->group("Border")->setValue("width", "2pt");
    const QRect r = ink(render());
    // the anchor moves in by the margin and the box grows by it: the
    // border's outer edge lies on the anchor, give or take half the pen
    EXPECT_NEAR(r.left(), Side / 2.0, 2.5);
    EXPECT_NEAR(r.bottom(), Side / 2.0, 2.5);

    // Three x values but a single y value.
    label->settings->setValue("xPos", Value::list({0.1, 0.5, 0.9}));
    label->settings->setValue("yPos", Value::list({0.5}));
    auto h = paint();
    const ControlItems* items = h->getControlGraph(label);
    ASSERT_TRUE(items);
    // The label count here is one, not the length of the longer list.
    ASSERT_EQ(items->size(), 1u); // one y position: one label
    label->settings->setValue("yPos", Value::list({0.2, 0.5, 0.8}));
    h = paint();
    ASSERT_EQ(h->getControlGraph(label)->size(), 3u);
    const auto* third = handle<ControlMovableBox>(*h, label, 2);
    ASSERT_TRUE(third);
    // The third anchor uses x 0.9 and y 0.8, measured up from the bottom: 0.9 × 400 = 360 across,
    // and (1 − 0.8) × 400 = 80 down.
    EXPECT_NEAR(third->anchor.x(), 0.9 * Side, 1e-6);
    EXPECT_NEAR(third->anchor.y(), 0.2 * Side, 1e-6);
    // dragged by a pixel-exact amount: the new fractions, rounded to what a
    // pixel distinguishes, replace only that label's position
    static_cast<TextLabel*>(label)->updateControlItem(*third,
                                                      QPointF(0.25 * Side + 0.1, 0.75 * Side));
    // 100.1 / 400 = 0.25025 rounds to 0.25, and 300 pixels down gives 1 − 300 / 400 = 0.25; the
    // other two positions stay as they were.
    EXPECT_EQ(label->settings->value("xPos").toDoubles(), (std::vector<double>{0.1, 0.5, 0.25}));
    EXPECT_EQ(label->settings->value("yPos").toDoubles(), (std::vector<double>{0.2, 0.5, 0.25}));
}

TEST_F(Annotations, UntrustedLabelExpressionsStaySealed) {
    const QString marker = QDir(testTempDir()).filePath("label-expression-ran");
    QFile::remove(marker);
    // Evaluation security is switched off for the document before the label is made.
    doc.evaluate()->setSecurity(false);
    Widget* label = make("label", page);
    // The expression would create the marker file if it ran.
    label->settings->setValue(
        "label", QStringLiteral("n=%{{open(%1, 'w').write('x')}}%").arg(
                     QStringLiteral("'") + marker + QStringLiteral("'")));
    // The label must still draw some text while the marker stays absent.
    EXPECT_FALSE(ink(render()).isNull());
    EXPECT_FALSE(QFile::exists(marker));
}

// ---------------------------------------------------------------- shapes

TEST_F(Annotations, LineSegmentsFromListsThatRepeat) {
    auto* line = static_cast<Line*>(make("line", page));
    // Segments are computed against a 400 by 400 box without painting.
    const QRectF b(0, 0, Side, Side);
    struct Case {
        const char* mode;
        std::vector<double> x, y, length, angle, x2, y2;
        std::vector<std::vector<double>> want; // x, y, length, angle
    };
    // Shorter lists repeat: the first case gets y 0.5 → 200 and length 0.2 → 80 for both of its x
    // values, but only two segments, not three for the three angles. A NaN x drops that segment,
    // while the next one still takes the repeated values, giving x 0.3 → 120. An empty length list
    // gives none. Point to point, (40, 200) to x2 0.1, y2 0.25 → (40, 300) has length 100 and
    // angle 90, so angles turn clockwise on the page.
    const Case cases[] = {
        {"length-angle",
         {0.1, 0.2},
         {0.5},
         {0.2},
         {0, 45, 90},
         {1},
         {1},
         {{40, 200, 80, 0}, {80, 200, 80, 45}}},
        {"length-angle", {0.5}, {0.5}, {0.1}, {30}, {1}, {1}, {{200, 200, 40, 30}}},
        {"length-angle",
         {0.1, NaN, 0.3},
         {0.5},
         {0.2},
         {0},
         {1},
         {1},
         {{40, 200, 80, 0}, {120, 200, 80, 0}}},
        {"length-angle", {0.1}, {0.5}, {}, {0}, {1}, {1}, {}},
        {"point-to-point",
         {0.1},
         {0.5},
         {},
         {},
         {0.1, 0.6},
         {0.25, 0.5},
         {{40, 200, 100, 90}, {40, 200, 200, 0}}},
    };
    for (const Case& c : cases) {
        line->settings->setValue("mode", c.mode);
        line->settings->setValue("xPos", Value::floats(c.x));
        line->settings->setValue("yPos", Value::floats(c.y));
        line->settings->setValue("length", Value::floats(c.length));
        line->settings->setValue("angle", Value::floats(c.angle));
        line->settings->setValue("xPos2", Value::floats(c.x2));
        line->settings->setValue("yPos2", Value::floats(c.y2));
        const auto segs = line->segments(b);
        ASSERT_EQ(segs.size(), c.want.size()) << c.mode << " " << c.x.size();
        for (std::size_t i = 0; i < segs.size(); ++i) {
            EXPECT_NEAR(segs[i].x, c.want[i][0], 1e-9);
            EXPECT_NEAR(segs[i].y, c.want[i][1], 1e-9);
            EXPECT_NEAR(segs[i].length, c.want[i][2], 1e-9);
            EXPECT_NEAR(segs[i].angle, c.want[i][3], 1e-9);
        }
    }
    // a horizontal line drawn from a fifth to three fifths across
    line->settings->setValue("mode", "length-angle");
    line->settings->setValue("xPos", Value::list({0.2}));
    line->settings->setValue("yPos", Value::list({0.5}));
    line->settings->setValue("length", Value::list({0.4}));
    line->settings->setValue("angle", Value::list({0.0}));
    line->settings->group("Line")->setValue("width", "3pt");
    // 0.2 × 400 = 80 to 80 + 0.4 × 400 = 240 across, at y 200.
    const QRect r = ink(render());
    EXPECT_NEAR(r.left(), 80, 1.5);
    EXPECT_NEAR(r.right(), 240, 1.5);
    EXPECT_NEAR(r.center().y(), 200, 1.5);
}

TEST_F(Annotations, BoxShapesLandWhereTheirCoordinatesSay) {
    struct Case {
        const char* type;
        bool axes;
        double x, y, w, h, rotate;
        QRectF want; // pixels
    };
    // Positions are box centres, with y measured from the bottom. For 0.25, 0.75 with size 0.2 by
    // 0.1, the centre (100, 100) and size 80 by 40 give left 60 and top 80. Rotating 90 swaps the
    // extents about (200, 200). On axes, x 5 → 200 and y 2.5 → 300, while width and height stay
    // page fractions.
    const Case cases[] = {
        {"rect", false, 0.25, 0.75, 0.2, 0.1, 0, QRectF(60, 80, 80, 40)},
        {"rect", false, 0.5, 0.5, 0.2, 0.1, 90, QRectF(180, 160, 40, 80)},
        {"ellipse", false, 0.75, 0.25, 0.3, 0.2, 0, QRectF(240, 260, 120, 80)},
        // axes from 0 to 10 over the whole page
        {"rect", true, 5, 2.5, 0.1, 0.1, 0, QRectF(180, 280, 40, 40)},
        {"ellipse", true, 2, 8, 0.2, 0.1, 0, QRectF(40, 60, 80, 40)},
    };
    Widget* graph = bareGraph();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.type << (c.axes ? " axes " : " relative ") << c.x << "," << c.y);
        Widget* w = make(c.type, graph);
        w->settings->setValue("positioning", c.axes ? "axes" : "relative");
        w->settings->setValue("xPos", Value::list({c.x}));
        w->settings->setValue("yPos", Value::list({c.y}));
        w->settings->setValue("width", Value::list({c.w}));
        w->settings->setValue("height", Value::list({c.h}));
        w->settings->setValue("rotate", Value::list({c.rotate}));
        w->settings->group("Fill")->setValue("hide", false);
        w->settings->group("Fill")->setValue("color", "black");
        w->settings->group("Border")->setValue("hide", true);
        const QRect r = ink(render());
        EXPECT_NEAR(r.left(), c.want.left(), 1.5);
        // QRect's right and bottom are the last pixel, so one is added to compare with the
        // QRectF's far edges.
        EXPECT_NEAR(r.right() + 1, c.want.right(), 1.5);
        EXPECT_NEAR(r.top(), c.want.top(), 1.5);
        EXPECT_NEAR(r.bottom() + 1, c.want.bottom(), 1.5);
        // Removed so the next case's ink is its own shape alone.
        graph->removeChild(w->name);
    }
    // positions by axes without axes to go by draw nothing
    Widget* lost = make("rect", page);
    lost->settings->setValue("positioning", "axes");
    lost->settings->group("Fill")->setValue("hide", false);
    graph->settings->setValue("hide", true);
    EXPECT_TRUE(ink(render()).isNull());
    (void)lost;
}

TEST_F(Annotations, PolygonBreaksAtMissingPoints) {
    Widget* poly = make("polygon", page);
    // The NaN pair splits the list into two triangles: (0.1, 0.9), (0.3, 0.9), (0.2, 0.6) and
    // (0.6, 0.4), (0.9, 0.4), (0.75, 0.1).
    poly->settings->setValue("xPos", Value::floats({0.1, 0.3, 0.2, NaN, 0.6, 0.9, 0.75}));
    poly->settings->setValue("yPos", Value::floats({0.9, 0.9, 0.6, NaN, 0.4, 0.4, 0.1}));
    poly->settings->group("Line")->setValue("width", "2pt");
    const QImage img = render();
    EXPECT_TRUE(dark(img, 0.2, 0.2));  // inside the first triangle
    EXPECT_TRUE(dark(img, 0.75, 0.7)); // inside the second
    // where edges joining the two runs would pass
    EXPECT_FALSE(dark(img, 0.4, 0.5));
    EXPECT_FALSE(dark(img, 0.425, 0.5));
}

TEST_F(Annotations, DraggedHandlesWriteBackOneOperation) {
    // a line of a fifth of the width, dragged to end straight below its start
    Widget* line = make("line", page);
    line->settings->setValue("xPos", Value::list({0.1, 0.5}));
    line->settings->setValue("yPos", Value::list({0.5}));
    auto h = paint();
    const auto* item = handle<ControlLine>(*h, line, 1);
    ASSERT_TRUE(item);
    // The second line starts at 0.5 → 200 and reaches 280, so its default length is 80 pixels, a
    // fifth of the page.
    EXPECT_EQ(item->p2, QPointF(280, 200));
    // Dragged to run from (200, 200) to (200, 100): length 100 / 400 = 0.25 and angle 270,
    // pointing up the page since 90 points down.
    static_cast<Line*>(line)->updateControlItem(*item, QPointF(200, 200), QPointF(200, 100));
    EXPECT_EQ(doc.undoHistory().back()->descr(), "adjust lines");
    EXPECT_EQ(line->settings->value("length").toDoubles(), (std::vector<double>{0.25}));
    EXPECT_EQ(line->settings->value("angle").toDoubles(), (std::vector<double>{270}));
    // The start was not moved, so xPos keeps both values.
    EXPECT_EQ(line->settings->value("xPos").toDoubles(), (std::vector<double>{0.1, 0.5}));

    Widget* rect = make("rect", page);
    rect->settings->setValue("xPos", Value::list({0.2, 0.7}));
    rect->settings->setValue("yPos", Value::list({0.2, 0.7}));
    h = paint();
    const auto* box = handle<ControlResizableBox>(*h, rect, 1);
    ASSERT_TRUE(box);
    // Default width and height of 0.1 give 40 pixels each.
    EXPECT_EQ(box->size, QSizeF(40, 40));
    // New centre (100, 300) → 0.25 and 1 − 0.75 = 0.25. Width is taken from the size's magnitude,
    // 80 / 400 = 0.2; height is 20 / 400 = 0.05.
    static_cast<BoxShape*>(rect)->updateControlItem(*box, QPointF(100, 300), QSizeF(-80, 20), 30);
    EXPECT_EQ(doc.undoHistory().back()->descr(), "adjust shape");
    EXPECT_EQ(rect->settings->value("xPos").toDoubles(), (std::vector<double>{0.2, 0.25}));
    EXPECT_EQ(rect->settings->value("yPos").toDoubles(), (std::vector<double>{0.2, 0.25}));
    EXPECT_EQ(rect->settings->value("width").toDoubles(), (std::vector<double>{0.2}));
    EXPECT_EQ(rect->settings->value("height").toDoubles(), (std::vector<double>{0.05}));
    EXPECT_EQ(rect->settings->value("rotate").toDoubles(), (std::vector<double>{30}));
    // One undo puts back the positions from before the drag.
    doc.undoOperation();
    EXPECT_EQ(rect->settings->value("xPos").toDoubles(), (std::vector<double>{0.2, 0.7}));

    // positions from an expression cannot take a dragged value: no handles
    for (Widget* w : {line, rect})
        w->settings->setValue("xPos", "0.1+0.2");
    h = paint();
    for (Widget* w : {line, rect}) {
        const ControlItems* items = h->getControlGraph(w);
        ASSERT_TRUE(items); // still drawn
        EXPECT_TRUE(items->empty());
    }
}

// --------------------------------------------------------------- pictures

QByteArray pngBytes(const QSize& size, QColor color) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Bitwise CRC-32 as PNG chunks carry it. The mask 0u - (c & 1u) is all ones only when the low bit
// is set, so the polynomial is XORed in just then.
quint32 crc32(const QByteArray& b) {
    quint32 c = 0xffffffffu;
    for (char ch : b) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

void be32(QByteArray& b, quint32 v) {
    for (int s = 24; s >= 0; s -= 8)
        b.append(char((v >> s) & 0xff));
}

void le32(QByteArray& b, quint32 v) {
    for (int s = 0; s <= 24; s += 8)
        b.append(char((v >> s) & 0xff));
}

// A PNG signature and header chunk declaring the size, and nothing else.
QByteArray pngHeaderOnly(quint32 w, quint32 h) {
    // The CRC covers the chunk type and its data but not the length in front.
    QByteArray chunk("IHDR");
    be32(chunk, w);
    be32(chunk, h);
    chunk.append("\x08\x06\x00\x00\x00", 5);
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // Length of the header data that follows the type.
    be32(out, 13);
    out += chunk;
    be32(out, crc32(chunk));
    return out;
}

// A bitmap header declaring w × h, followed by only 16 zero bytes of pixel data, far fewer than
// the declared size needs.
QByteArray bmpHeaderOnly(quint32 w, quint32 h) {
    QByteArray out("BM");
    le32(out, 54 + 16);
    le32(out, 0);
    le32(out, 54);
    le32(out, 40);
    le32(out, w);
    le32(out, h);
    out.append("\x01\x00\x18\x00", 4);
    for (int i = 0; i < 6; ++i)
        le32(out, 0);
    out.append(QByteArray(16, '\0'));
    return out;
}

// Success means a non-null image and an empty reason; a refusal must give both a null image and a
// reason.
TEST(PictureReader, RefusesWhatItShouldNotDecode) {
    const QByteArray good = pngBytes(QSize(3, 2), Qt::red);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool ok;
    };
    // 40000 × 1 is refused although its area is small, so one side alone can exceed the limit. The
    // header-only PNG of 4 × 4 fails for lack of data, not for size.
    const Case cases[] = {
        {"small PNG", good, true},
        {"empty", QByteArray(), false},
        {"text", QByteArray("this is not an image, only words\n"), false},
        {"truncated PNG", good.left(good.size() / 2), false},
        {"PNG declaring 100000 x 100000", pngHeaderOnly(100000, 100000), false},
        {"PNG declaring 40000 x 1", pngHeaderOnly(40000, 1), false},
        {"BMP declaring 60000 x 60000", bmpHeaderOnly(60000, 60000), false},
        {"PNG header without data", pngHeaderOnly(4, 4), false},
    };
    for (const Case& c : cases) {
        QBuffer buf;
        buf.setData(c.bytes);
        buf.open(QIODevice::ReadOnly);
        QString why;
        const QImage img = readImageLimited(buf, &why);
        EXPECT_EQ(!img.isNull(), c.ok) << c.what << ": " << why.toStdString();
        EXPECT_EQ(why.isEmpty(), c.ok) << c.what;
    }
}

TEST(PictureReader, SvgImagesAreCheckedBeforeTheRendererDecodesThem) {
    auto svg = [](const QByteArray& body) -> QByteArray {
        return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                          "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"20\" "
                          "height=\"20\">") +
               body + "</svg>";
    };
    // Wraps the bytes as an inline base64 PNG image element.
    auto image = [](const QByteArray& bytes) -> QByteArray {
        return "<image width=\"10\" height=\"10\" xlink:href=\"data:image/png;base64," +
               bytes.toBase64() + "\"/>";
    };
    const QByteArray small = pngBytes(QSize(4, 4), Qt::green);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool ok;
    };
    // Images embedded in an SVG have their declared sizes added up. Two headers of 7000 × 4000
    // fail together, and so does a single 100000 × 100000 one.
    const Case cases[] = {
        {"plain", svg("<rect width=\"5\" height=\"5\"/>"), true},
        {"small image", svg(image(small) + image(small)), true},
        {"image declaring 100000 x 100000", svg(image(pngHeaderOnly(100000, 100000))), false},
        {"images over the budget together",
         svg(image(pngHeaderOnly(7000, 4000)) + image(pngHeaderOnly(7000, 4000))), false},
        {"reference to another file",
         svg("<image width=\"5\" height=\"5\" xlink:href=\"/etc/passwd\"/>"), false},
        {"unclosed", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect", false},
    };
    for (const Case& c : cases) {
        // An empty string means the SVG may be rendered; otherwise it holds the reason.
        const QString why = svgPictureProblem(c.bytes);
        EXPECT_EQ(why.isEmpty(), c.ok) << c.what << ": " << why.toStdString();
    }
}

TEST_F(Annotations, UnreadablePictureShowsPlaceholderAndLogsOnce) {
    const QString dir = testTempDir();
    // an entity that would expand to gigabytes if expanded without limit
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    // Each of the entities b to j is ten copies of the one before, so a is 10 characters, b 100,
    // and j, used in the text, 10^10.
    for (int i = 1; i < 10; ++i)
        bomb += QStringLiteral("<!ENTITY %1 \"%2\">\n")
                    .arg(QChar('a' + i))
                    .arg(QString("&%1;").arg(QChar('a' + i - 1)).repeated(10))
                    .toLatin1();
    bomb += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
            "<text>&j;</text></svg>\n";
    struct Case {
        const char* type;
        const char* file;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"imagefile", "notanimage.png", "GIF89a but not really"},
        {"imagefile", "huge.png", pngHeaderOnly(100000, 100000)},
        {"svgfile", "broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect"},
        {"svgfile", "bomb.svg", bomb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = QDir(dir).filePath(QLatin1String(c.file));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        QStringList logged;
        // Collects every log message the document emits while this case is rendered.
        auto conn =
            QObject::connect(&doc, &Document::sigLog, [&logged](const QString& m) { logged << m; });
        Widget* pic = make(c.type, page);
        pic->settings->setValue("filename", path);
        pic->settings->setValue("width", Value::list({0.5}));
        pic->settings->setValue("height", Value::list({0.5}));
        // Three renders with one log line below: a file that cannot be read is reported once, not
        // on every paint.
        for (int i = 0; i < 3; ++i) {
            const QRect r = ink(render());
            // the placeholder covers the shape's box and nothing else
            ASSERT_FALSE(r.isNull());
            // Half the page wide and tall about the centre gives the box (100, 100, 200, 200),
            // with a pixel of slack for antialiasing.
            EXPECT_TRUE(QRect(100, 100, 200, 200).adjusted(-1, -1, 1, 1).contains(r));
            EXPECT_GT(r.width(), 100);
        }
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(QLatin1String(c.file)));

        // a missing file is logged once too, and an empty name not at all
        pic->settings->setValue("filename", QDir(dir).filePath("nosuchfile"));
        render();
        render();
        pic->settings->setValue("filename", "");
        render();
        // One more message, for the missing file, after two renders; the empty name adds none.
        EXPECT_EQ(logged.size(), 2);
        QObject::disconnect(conn);
        page->removeChild(pic->name);
    }
}

TEST_F(Annotations, PicturesFillTheirBoxOrKeepTheirProportions) {
    const QString dir = testTempDir();
    const QString png = QDir(dir).filePath("wide.png"), svg = QDir(dir).filePath("wide.svg");
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(pngBytes(QSize(40, 20), Qt::black));
        QFile g(svg);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
        g.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\" "
                "viewBox=\"0 0 20 10\"><rect width=\"20\" height=\"10\" fill=\"black\"/></svg>");
    }
    struct Case {
        const char* type;
        QString file;
        bool aspect;
        QRect want;
    };
    // A 2:1 picture kept in proportion in the 200 × 200 box becomes 200 × 100, centred at top 150.
    // Without aspect it stretches to fill the box.
    const Case cases[] = {
        {"imagefile", png, true, QRect(100, 150, 200, 100)},
        {"imagefile", png, false, QRect(100, 100, 200, 200)},
        {"svgfile", svg, true, QRect(100, 150, 200, 100)},
        {"svgfile", svg, false, QRect(100, 100, 200, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " aspect " << c.aspect);
        Widget* pic = make(c.type, page);
        pic->settings->setValue("filename", c.file);
        pic->settings->setValue("aspect", c.aspect);
        pic->settings->setValue("width", Value::list({0.5}));
        pic->settings->setValue("height", Value::list({0.5}));
        const QRect r = ink(render());
        EXPECT_NEAR(r.left(), c.want.left(), 1);
        EXPECT_NEAR(r.top(), c.want.top(), 1);
        EXPECT_NEAR(r.right(), c.want.right(), 1);
        EXPECT_NEAR(r.bottom(), c.want.bottom(), 1);
        page->removeChild(pic->name);
    }
}

TEST_F(Annotations, PictureReloadsWhenTheFileChangesAndEmbeds) {
    const QString path = QDir(testTempDir()).filePath("picture.png");
    auto write = [&path](const QByteArray& b) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    };
    write(pngBytes(QSize(2, 2), Qt::red));
    auto* pic = static_cast<ImageFile*>(make("imagefile", page));
    pic->settings->setValue("filename", path);
    // The image is read during painting, so it is checked only after a render.
    render();
    ASSERT_FALSE(pic->image().isNull());
    EXPECT_EQ(QColor(pic->image().pixel(0, 0)), QColor(Qt::red));
    // Same path with new content; the next render must pick up the new size and colour.
    write(pngBytes(QSize(7, 3), Qt::blue));
    render();
    EXPECT_EQ(pic->image().size(), QSize(7, 3));
    EXPECT_EQ(QColor(pic->image().pixel(0, 0)), QColor(Qt::blue));

    // embedding: one operation, the file no longer needed
    pic->getAction("embed")->function();
    EXPECT_EQ(pic->settings->value("filename").toStr(), "{embedded}");
    const QString text = pic->settings->value("embeddedImageData").toStr();
    // The image data is stored as text in lines of at most 76 characters.
    EXPECT_TRUE(text.split('\n', Qt::SkipEmptyParts).size() >= 1);
    for (const QString& l : text.split('\n'))
        EXPECT_LE(l.size(), 76);
    // With the file deleted, the picture still comes from the embedded data at its 7 × 3 size.
    QFile::remove(path);
    render();
    EXPECT_EQ(pic->image().size(), QSize(7, 3));
    // One undo restores the file name and clears the data, so embedding was a single operation.
    doc.undoOperation();
    EXPECT_EQ(pic->settings->value("filename").toStr(), path);
    EXPECT_EQ(pic->settings->value("embeddedImageData").toStr(), "");
}

} // namespace
