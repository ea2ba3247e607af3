/*
 * Lays out and draws rich-text labels written in a brace-and-backslash markup, or as a MathML
 * document that is converted first. splitText breaks the text into nested item lists. TreeBuilder
 * turns those into one vector of Parts linked by index, and RenderState walks that tree once,
 * emitting text runs, lines, dots and markers into a TextLayout in pixels relative to the last
 * line's baseline. Renderer builds that layout on first need, reusing a per-thread cache keyed by
 * text, base font, size and device. It turns the layout's metrics into a box, rotates and aligns
 * the box, and finally draws the stored items or measures their ink.
 */
#include "utils/richtext.h"

#include "utils/markers.h"
#include "utils/mathml.h"
#include "utils/richtextsymbols.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <tuple>
#include <vector>

// The resolution at which Qt sizes fonts that have no paint device, as for
// QPainterPath::addText.
Q_GUI_EXPORT int qt_defaultDpiY();

// ---------------------------------------------------------------------------
// Limits that keep hostile text cheap. Groups nested deeper than MaxDepth,
// and markup longer than MaxMarkupLength, are drawn as plain text; plain
// text is cut at MaxTextLength characters (nothing beyond would be on any
// page). Sizes are kept within [MinPixels, MaxPoints].
namespace {
constexpr int MaxDepth = 48;
constexpr int MaxMarkupLength = 20000;
constexpr int MaxTextLength = 100000;
constexpr double MinPixels = 0.05;
constexpr double MaxPoints = 4000;
// Also the floor for a \size result and for a Renderer's starting size in points.
constexpr double MinSizeChange = 0.1;
// Counted in entries, per thread.
constexpr int LayoutCacheSize = 4096;
constexpr int MaxCachedLength = 2000; // longer texts are laid out afresh
// Texts placed further than this from the device origin are not drawn.
constexpr double MaxDeviceCoordinate = 1e7;
} // namespace

// ---------------------------------------------------------------------------
// The laid-out text: everything to draw, in coordinates relative to the start
// of the last line's baseline, and the metrics that size the text box.
struct TextItem {
    QString text;
    QFont font;
    QPointF pos; // baseline start
    int color;   // index into colors, -1 for the caller's pen
    // The shaped glyphs, made when a layout is drawn into a raster image a
    // second time and reused after; positions relative to the baseline start.
    mutable bool shaped = false;
    mutable bool drawn = false; // shaped on the second drawing, not the first
    mutable QList<QGlyphRun> glyphs;
};
struct LineItem {
    QLineF line;
    double width;
    int color;
};
struct DotItem {
    QPointF centre;
    double radius;
    int color;
};
struct MarkerItem {
    QString name;
    QPointF centre;
    double size;
    double penwidth;
    int color;
};

// Built once per text and then shared read-only through shared_ptr by the cache and the Renderers
// using it. colors lists the \color names in order of first use, and every item refers to them by
// index. maxlines is the largest line count of any multi-line part, which is what grows the box
// height.
class TextLayout {
public:
    std::vector<TextItem> texts;
    std::vector<LineItem> lines;
    std::vector<DotItem> dots;
    std::vector<MarkerItem> markers;
    QStringList colors;
    double width = 0;
    int maxlines = 1;
    // metrics of the starting font
    double ascent = 0, descent = 0, height = 0, zeroHeight = 0;
    QString error;   // MathML reading error, drawn instead of the text
    QFont errorFont; // font for the error text
};

namespace {

// ---------------------------------------------------------------------------
// Splitting into a nested list of items.

enum class ItemKind : quint8 { Text, Name, LineBreak, Caret, Underscore, Group };

// One token of the split text. A Group refers to another list in Lists, so nesting is kept by
// index rather than by ownership.
struct Item {
    ItemKind kind;
    int group = -1; // for Group: index into Lists::groups
    QString text;   // Text: the run (symbols already replaced); Name: "\name"
    bool symbol = false;
};

struct Lists {
    std::vector<std::vector<Item>> groups; // groups[0] is the top level
};

bool isAsciiLetter(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Returns false when the text nests deeper than MaxDepth.
bool splitText(const QString& text, Lists& out) {
    const QHash<QString, QString>& symbols = textSymbols();
    out.groups.clear();
    out.groups.emplace_back();
    std::vector<int> stack{0};
    QString run;
    auto flush = [&] {
        if (!run.isEmpty()) {
            out.groups[stack.back()].push_back(Item{ItemKind::Text, -1, run, false});
            run.clear();
        }
    };
    auto add = [&](Item it) { out.groups[stack.back()].push_back(std::move(it)); };

    const int n = text.size();
    int i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < n) {
            const QChar d = text[i + 1];
            if (isAsciiLetter(d)) {
                int j = i + 1;
                while (j < n && isAsciiLetter(text[j]))
                    ++j;
                const QString name = text.mid(i + 1, j - i - 1);
                int k = j;
                // The skipped spaces stop at a newline, so a name at the end of a line never
                // swallows the line end.
                while (k < n && text[k].isSpace() && text[k] != QLatin1Char('\n'))
                    ++k;
                flush();
                const auto sym = symbols.constFind(name);
                if (sym != symbols.constEnd()) {
                    add(Item{ItemKind::Text, -1, *sym, true});
                    if (k > j) add(Item{ItemKind::Text, -1, text.mid(j, k - j), false});
                } else {
                    add(Item{ItemKind::Name, -1, QLatin1Char('\\') + name, false});
                }
                i = k;
                continue;
            }
            if (latexEscapable(d)) {
                flush();
                add(Item{ItemKind::Text, -1, QString(d), true});
                i += 2;
                continue;
            }
            if (d == QLatin1Char('\\')) {
                flush();
                add(Item{ItemKind::LineBreak});
                i += 2;
                continue;
            }
        }
        if (c == QLatin1Char('{')) {
            flush();
            // The stack includes the top level. Nesting beyond MaxDepth fails the whole split, and
            // layoutMarkup then draws the text plain.
            if (int(stack.size()) > MaxDepth) return false;
            const int g = int(out.groups.size());
            out.groups.emplace_back();
            add(Item{ItemKind::Group, g});
            stack.push_back(g);
        } else if (c == QLatin1Char('}')) {
            flush();
            if (stack.size() > 1) stack.pop_back(); // an unmatched } is ignored
        } else if (c == QLatin1Char('^')) {
            flush();
            add(Item{ItemKind::Caret});
        } else if (c == QLatin1Char('_')) {
            flush();
            add(Item{ItemKind::Underscore});
        } else {
            run += c;
        }
        ++i;
    }
    flush();
    return true;
}

// ---------------------------------------------------------------------------
// The part tree.

enum class PartKind : quint8 {
    Part,
    PartText,
    PartLines,
    PartSuperScript,
    PartSubScript,
    PartMultiScript,
    PartFrac,
    PartItalic,
    PartBold,
    PartUnderline,
    PartFont,
    PartSize,
    PartBar,
    PartHat,
    PartDot,
    PartDDot,
    PartTilde,
    PartMarker,
    PartColor
};

// A node of the part tree. Children are indices into TreeBuilder::parts, so growing that vector
// never invalidates the links.
struct Part {
    PartKind kind = PartKind::Part;
    QString text; // Text: the run; Font, Size, Color, Marker: the first argument
    std::vector<int> children;
};

// How many following items a command takes as arguments.
struct Command {
    PartKind kind;
    int nargs;
};

const QHash<QString, Command>& part_commands() {
    static const QHash<QString, Command> table{
        {QStringLiteral("\\italic"), {PartKind::PartItalic, 1}},
        {QStringLiteral("\\emph"), {PartKind::PartItalic, 1}},
        {QStringLiteral("\\textit"), {PartKind::PartItalic, 1}},
        {QStringLiteral("\\bold"), {PartKind::PartBold, 1}},
        {QStringLiteral("\\textbf"), {PartKind::PartBold, 1}},
        {QStringLiteral("\\underline"), {PartKind::PartUnderline, 1}},
        {QStringLiteral("\\font"), {PartKind::PartFont, 2}},
        {QStringLiteral("\\size"), {PartKind::PartSize, 2}},
        {QStringLiteral("\\frac"), {PartKind::PartFrac, 2}},
        {QStringLiteral("\\bar"), {PartKind::PartBar, 1}},
        {QStringLiteral("\\overline"), {PartKind::PartBar, 1}},
        {QStringLiteral("\\hat"), {PartKind::PartHat, 1}},
        {QStringLiteral("\\dot"), {PartKind::PartDot, 1}},
        {QStringLiteral("\\ddot"), {PartKind::PartDDot, 1}},
        {QStringLiteral("\\wtilde"), {PartKind::PartTilde, 1}},
        {QStringLiteral("\\marker"), {PartKind::PartMarker, 1}},
        {QStringLiteral("\\color"), {PartKind::PartColor, 2}}};
    return table;
}

// Builds the tree into a single parts vector. newPart can reallocate that vector, so parts are
// always reached again through parts[index] after new ones are made, never through a held
// reference.
class TreeBuilder {
public:
    explicit TreeBuilder(const Lists& lists) : lists_(lists) {}
    std::vector<Part> parts;

    int newPart(PartKind k) {
        parts.emplace_back();
        parts.back().kind = k;
        return int(parts.size()) - 1;
    }

    // The tree of one argument: a group's contents or a single item.
    int argTree(const Item& it) {
        if (it.kind == ItemKind::Group) return build(lists_.groups[it.group]);
        std::vector<Item> one{it};
        return build(one);
    }

    // Builds one item list, split into lines at each LineBreak. Consecutive text items merge into
    // one PartText while lastMergeable is set. A line of one part is returned as that part, a
    // longer line is wrapped in a plain Part, and several lines go under a PartLines.
    int build(const std::vector<Item>& list) {
        std::vector<std::vector<int>> lines(1);
        bool lastMergeable = false;
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            const Item& it = list[i];
            std::vector<int>& line = lines.back();
            // Text continues the previous PartText only when the item just before was also text.
            // After a group or command a fresh run is started, so each run keeps its own position.
            auto addText = [&](const QString& t) {
                if (lastMergeable && !line.empty()) {
                    parts[line.back()].text += t;
                } else {
                    const int p = newPart(PartKind::PartText);
                    parts[p].text = t;
                    lines.back().push_back(p);
                }
                lastMergeable = true;
            };
            switch (it.kind) {
            case ItemKind::LineBreak:
                lines.emplace_back();
                lastMergeable = false;
                continue;
            case ItemKind::Text:
                addText(it.text);
                continue;
            case ItemKind::Group: {
                const int p = build(lists_.groups[it.group]);
                lines.back().push_back(p);
                lastMergeable = false;
                continue;
            }
            case ItemKind::Name:
            case ItemKind::Caret:
            case ItemKind::Underscore:
                break;
            }
            // An argument is the next single item, and for plain text that is the whole run up to
            // the next special character. So "x^2y" raises "2y", while "x^{2}y" raises only "2".
            Command cmd{PartKind::Part, 0};
            if (it.kind == ItemKind::Caret) {
                cmd = {PartKind::PartSuperScript, 1};
            } else if (it.kind == ItemKind::Underscore) {
                cmd = {PartKind::PartSubScript, 1};
            } else {
                const auto c = part_commands().constFind(it.text);
                if (c == part_commands().constEnd()) {
                    addText(it.text); // an unknown name prints as it is
                    continue;
                }
                cmd = *c;
            }
            std::vector<int> args;
            // At the end of a list a command simply gets fewer arguments. Layout cases needing a
            // fixed count, such as a fraction, then lay out nothing.
            for (int a = 0; a < cmd.nargs && i + 1 < n; ++a)
                args.push_back(argTree(list[++i]));
            const int p = makeCommand(cmd.kind, args);
            std::vector<int>& cur = lines.back();
            // A superscript directly after a subscript, or the reverse, is paired into a
            // PartMultiScript. In "x_1^2" both scripts then start at the same x over the base.
            if ((cmd.kind == PartKind::PartSuperScript || cmd.kind == PartKind::PartSubScript) &&
                !cur.empty() &&
                (parts[cur.back()].kind == PartKind::PartSuperScript ||
                 parts[cur.back()].kind == PartKind::PartSubScript)) {
                const int m = newPart(PartKind::PartMultiScript);
                parts[m].children = {cur.back(), p};
                cur.back() = m;
            } else {
                cur.push_back(p);
            }
            lastMergeable = false;
        }
        auto lineTree = [&](const std::vector<int>& line) {
            if (line.size() == 1) return line.front();
            const int s = newPart(PartKind::Part);
            parts[s].children = line;
            return s;
        };
        if (lines.size() == 1) return lineTree(lines.front());
        std::vector<int> kids;
        for (const auto& l : lines)
            kids.push_back(lineTree(l));
        const int p = newPart(PartKind::PartLines);
        parts[p].children = std::move(kids);
        return p;
    }

private:
    // For font, size, colour and marker, the first argument is removed from the children. Its text
    // is kept only when it is a plain run, so "\color{red}{x}" gives text "red" and one child,
    // while a formatted first argument leaves the text empty.
    int makeCommand(PartKind kind, std::vector<int> args) {
        const int p = newPart(kind);
        const bool textArg = kind == PartKind::PartFont || kind == PartKind::PartSize ||
                             kind == PartKind::PartColor || kind == PartKind::PartMarker;
        if (textArg) {
            if (!args.empty()) {
                const Part& first = parts[args.front()];
                if (first.kind == PartKind::PartText) parts[p].text = first.text;
                args.erase(args.begin());
            }
        }
        parts[p].children = std::move(args);
        return p;
    }

    const Lists& lists_;
};

// ---------------------------------------------------------------------------
// Layout.

struct Metrics {
    double ascent, descent, height, capHeight;
};

// Walks the tree depth-first with a pen position (x, y), a font, a size in points and a colour
// index. Each case changes that state for its children and restores it afterwards, so formatting
// is inherited downward. Lengths are in device pixels: points times pixperpt.
class RenderState {
public:
    RenderState(const std::vector<Part>& parts, TextLayout& out, const QPaintDevice* device,
                double pixperpt, int alignhorz)
        : parts_(parts), out_(out), device_(device), pixperpt_(pixperpt), alignhorz_(alignhorz) {
        // With no device, or one reporting no resolution, 72 dpi is assumed, so a point equals a
        // pixel in the font conversion.
        dpiY_ = device ? device->logicalDpiY() : 72;
        if (dpiY_ <= 0) dpiY_ = 72;
    }

    QFont font; // family and style; size in pt_
    double pt = 10;
    int color = -1;
    double x = 0, y = 0;
    int maxlines = 1;

    QFont realFont() const { return realFontAt(pt); }
    // The size is clamped in pixels and then converted back to points at the device resolution, so
    // the font draws px pixels tall there. For example, 12 pt at pixperpt 2 and 96 dpi is 24 px,
    // set as 18 pt.
    QFont realFontAt(double points) const {
        QFont f = font;
        const double px = std::clamp(points * pixperpt_, MinPixels, MaxPoints * pixperpt_);
        f.setPointSizeF(px * 72.0 / dpiY_);
        return f;
    }
    Metrics metrics() const { return metricsAt(pt); }
    // Vertical metrics are read at a large reference size and scaled, since
    // font engines round them to whole pixels at the size drawn.
    Metrics metricsAt(double points) const {
        const double px = std::clamp(points * pixperpt_, MinPixels, MaxPoints * pixperpt_);
        const Metrics& r = referenceMetrics();
        // For example, a 24 px request scales the metrics measured at 1024 px by 24/1024.
        const double k = px / ReferencePixels;
        return {r.ascent * k, r.descent * k, r.height * k, r.capHeight * k};
    }
    // Measured once for each family, italic, bold and weight combination. The map belongs to this
    // RenderState, so it lasts one layout pass.
    const Metrics& referenceMetrics() const {
        const ReferenceKey key{font.family(), font.italic(), font.bold(), font.weight()};
        const auto it = reference_.find(key);
        if (it != reference_.end()) return it->second;
        QFont f = font;
        f.setPointSizeF(ReferencePixels * 72.0 / dpiY_);
        const QFontMetricsF fm(f, const_cast<QPaintDevice*>(device_));
        const Metrics m{fm.ascent(), fm.descent(), fm.height(), fm.capHeight()};
        return reference_.emplace(key, m).first->second;
    }
    // The ink height of the digit zero at the current size. ensureLayout uses it as the box height
    // for labels centred vertically.
    double zeroHeight() const {
        QFont f = font;
        f.setPointSizeF(ReferencePixels * 72.0 / dpiY_);
        const QFontMetricsF fm(f, const_cast<QPaintDevice*>(device_));
        const double px = std::clamp(pt * pixperpt_, MinPixels, MaxPoints * pixperpt_);
        return fm.boundingRect(QStringLiteral("0")).height() * px / ReferencePixels;
    }
    double advance(const QFont& f, const QString& t) const {
        return QFontMetricsF(f, const_cast<QPaintDevice*>(device_)).horizontalAdvance(t);
    }
    double px(double points) const { return points * pixperpt_; }

    // Item counts at one moment. shift() moves only the items emitted between two marks, which is
    // how fraction parts and whole lines are re-aligned once their widths are known.
    struct Mark {
        size_t t, l, d, m;
    };
    Mark mark() const {
        return {out_.texts.size(), out_.lines.size(), out_.dots.size(), out_.markers.size()};
    }
    void shift(const Mark& a, const Mark& b, double dx) {
        if (dx == 0) return;
        for (size_t i = a.t; i < b.t; ++i)
            out_.texts[i].pos.rx() += dx;
        for (size_t i = a.l; i < b.l; ++i)
            out_.lines[i].line.translate(dx, 0);
        for (size_t i = a.d; i < b.d; ++i)
            out_.dots[i].centre.rx() += dx;
        for (size_t i = a.m; i < b.m; ++i)
            out_.markers[i].centre.rx() += dx;
    }

    void addLine(double x1, double y1, double x2, double y2, double w) {
        out_.lines.push_back(LineItem{QLineF(x1, y1, x2, y2), w, color});
    }

    void children(const Part& p) {
        for (int c : p.children)
            layout(c);
    }

    void layout(int index) {
        const Part& p = parts_[index];
        switch (p.kind) {
        case PartKind::Part:
            children(p);
            break;
        // Each run becomes one TextItem at the pen position, and the pen advances by the run's
        // width in that font.
        case PartKind::PartText: {
            const QFont f = realFont();
            const double w = advance(f, p.text);
            out_.texts.push_back(TextItem{p.text, f, QPointF(x, y), color});
            x += w;
            break;
        }
        case PartKind::PartSuperScript: {
            // The raise is 0.4 of the line height at the outer size, and the script is set at 60%.
            // A script inside a script shrinks again, to 36%.
            const double raise = 0.4 * metrics().height;
            const double saved = pt;
            pt *= 0.6;
            y -= raise;
            children(p);
            y += raise;
            pt = saved;
            break;
        }
        case PartKind::PartSubScript: {
            const double saved = pt;
            pt *= 0.6;
            // The drop is the descent of the already reduced size.
            const double lower = metrics().descent;
            y += lower;
            children(p);
            y -= lower;
            pt = saved;
            break;
        }
        // Each script starts at the same x, and the pen ends after the wider of them.
        case PartKind::PartMultiScript: {
            const double start = x;
            double maxx = x;
            for (int c : p.children) {
                x = start;
                layout(c);
                maxx = std::max(maxx, x);
            }
            x = maxx;
            break;
        }
        case PartKind::PartFrac: {
            // Both halves are set at half size. The numerator's baseline sits the half size's
            // ascent plus descent above the original baseline, and the denominator stays on that
            // baseline. The narrower half is shifted right by half the width difference, and the
            // 0.5 pt rule is drawn half the outer ascent above the baseline.
            if (p.children.size() != 2) break;
            const double saved = pt, start = x, y0 = y;
            pt *= 0.5;
            const Metrics m = metrics();
            const Mark m0 = mark();
            y = y0 - (m.ascent + m.descent);
            layout(p.children[0]);
            const double wn = x - start;
            const Mark m1 = mark();
            x = start;
            y = y0;
            layout(p.children[1]);
            const double wd = x - start;
            const Mark m2 = mark();
            const double w = std::max(wn, wd);
            shift(m0, m1, (w - wn) / 2);
            shift(m1, m2, (w - wd) / 2);
            x = start + w;
            y = y0;
            pt = saved;
            const double ly = y0 - metrics().ascent / 2;
            addLine(start, ly, start + w, ly, px(0.5));
            break;
        }
        // Toggled rather than set, so \italic inside italic text turns italic off, and the second
        // toggle restores the outer state.
        case PartKind::PartItalic:
            font.setItalic(!font.italic());
            children(p);
            font.setItalic(!font.italic());
            break;
        case PartKind::PartBold:
            font.setBold(!font.bold());
            children(p);
            font.setBold(!font.bold());
            break;
        case PartKind::PartUnderline:
            font.setUnderline(!font.underline());
            children(p);
            font.setUnderline(!font.underline());
            break;
        // The family name is trimmed. The previous family is restored after the children.
        case PartKind::PartFont: {
            const QString saved = font.family();
            font.setFamily(p.text.trimmed());
            children(p);
            font.setFamily(saved);
            break;
        }
        case PartKind::PartSize: {
            const double saved = pt;
            pt = sizeFrom(p.text, pt);
            children(p);
            pt = saved;
            break;
        }
        // The rule spans the children's width and lies one line width below the ascent line.
        case PartKind::PartBar: {
            const double start = x;
            children(p);
            const double w = px(0.5);
            const double ly = y - metrics().ascent + w;
            addLine(start, ly, x, ly, w);
            break;
        }
        case PartKind::PartHat: {
            const double start = x;
            children(p);
            const double w = px(0.5);
            const Metrics m = metrics();
            // The peak height is at most half the covered width and a third of the ascent, so a
            // narrow base gets a low hat.
            const double h = std::min((x - start) / 2, m.ascent / 3);
            const double base = y - m.ascent + w, mid = (start + x) / 2;
            addLine(start, base, mid, base - h, w);
            addLine(mid, base - h, x, base, w);
            break;
        }
        case PartKind::PartDot:
        case PartKind::PartDDot: {
            const double start = x;
            children(p);
            // The dots have a 1 pt radius. A double dot puts them at a quarter and three quarters
            // of the covered width.
            const double r = px(1);
            const double cy = y - metrics().ascent + r;
            const double wc = x - start;
            if (p.kind == PartKind::PartDot) {
                out_.dots.push_back(DotItem{QPointF(start + wc / 2, cy), r, color});
            } else {
                out_.dots.push_back(DotItem{QPointF(start + wc / 4, cy), r, color});
                out_.dots.push_back(DotItem{QPointF(start + 3 * wc / 4, cy), r, color});
            }
            break;
        }
        // A '~' at 70% size is centred over the children and placed at cap height.
        case PartKind::PartTilde: {
            const double start = x;
            children(p);
            const double wc = x - start;
            const Metrics full = metrics();
            const QFont small = realFontAt(pt * 0.7);
            const QString tilde(QLatin1Char('~'));
            const double wt = advance(small, tilde);
            double tx = start + (wc - wt) / 2;
            // Over narrow italic content the tilde is set flush with the right end.
            if (font.italic() && wc < 2 * wt) tx = x - wt;
            out_.texts.push_back(TextItem{tilde, small, QPointF(tx, y - full.capHeight), color});
            break;
        }
        // A marker takes a square of side equal to the ascent. It is drawn only for a name
        // isMarkerName accepts and that is not "none", but the pen advances either way.
        case PartKind::PartMarker: {
            const double s = metrics().ascent;
            if (!p.text.isEmpty() && p.text != QLatin1String("none") && isMarkerName(p.text))
                out_.markers.push_back(
                    MarkerItem{p.text, QPointF(x + s / 2, y - s / 2), 0.3 * s, px(0.5), color});
            x += s;
            break;
        }
        // The same name always reuses its first index, so a colour is resolved once per draw
        // however often it appears.
        case PartKind::PartColor: {
            const int saved = color;
            int idx = out_.colors.indexOf(p.text);
            if (idx < 0) {
                out_.colors << p.text;
                idx = out_.colors.size() - 1;
            }
            color = idx;
            children(p);
            color = saved;
            break;
        }
        case PartKind::PartLines: {
            const double pitch = metrics().height;
            const int nl = int(p.children.size());
            const double start = x, y0 = y;
            std::vector<double> widths;
            std::vector<Mark> marks{mark()};
            for (int k = 0; k < nl; ++k) {
                x = start;
                y = y0 - (nl - 1 - k) * pitch;
                layout(p.children[k]);
                widths.push_back(x - start);
                marks.push_back(mark());
            }
            const double widest =
                widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
            // An alignment of 0 centres each line, a positive one sets it flush right, and a
            // negative one leaves it flush left.
            for (int k = 0; k < nl; ++k) {
                double dx = 0;
                if (alignhorz_ == 0)
                    dx = (widest - widths[k]) / 2;
                else if (alignhorz_ > 0)
                    dx = widest - widths[k];
                shift(marks[k], marks[k + 1], dx);
            }
            x = start + widest;
            y = y0;
            maxlines = std::max(maxlines, nl);
            break;
        }
        }
    }

    // A size argument: "N" (points) or "+N"/"-N" (a change), "pt" ignored.
    static double sizeFrom(QString arg, double current) {
        arg.remove(QStringLiteral("pt"));
        arg = arg.trimmed();
        bool ok = false;
        const double v = arg.toDouble(&ok);
        if (!ok || !std::isfinite(v) || v == 0) return current;
        double result;
        // A sign makes the value a change: from 10, "+2" gives 12 and "-20" stops at
        // MinSizeChange. "12pt" gives 12, while 0 or unparsable text keeps the current size.
        if (arg.startsWith(QLatin1Char('+')) || arg.startsWith(QLatin1Char('-')))
            result = std::max(MinSizeChange, current + v);
        else
            result = v;
        return std::clamp(result, MinSizeChange, MaxPoints);
    }

private:
    static constexpr double ReferencePixels = 1024;
    using ReferenceKey = std::tuple<QString, bool, bool, int>;
    mutable std::map<ReferenceKey, Metrics> reference_;
    const std::vector<Part>& parts_;
    TextLayout& out_;
    const QPaintDevice* device_;
    double pixperpt_;
    double dpiY_;
    int alignhorz_;
};

// ---------------------------------------------------------------------------
// Expression expansion.

QString expandExpressions(const QString& text, const TextContext& ctx) {
    // Replaces each "%{{expr}}%" with what ctx.evaluate returns, or with a notice when there is no
    // evaluator. An opener without a closer stops the expansion, and the rest is copied as it is.
    const QString open = QStringLiteral("%{{"), close = QStringLiteral("}}%");
    if (!text.contains(open)) return text;
    QString out;
    int pos = 0, copied = 0;
    while (true) {
        const int i = text.indexOf(open, pos);
        if (i < 0) break;
        const int j = text.indexOf(close, i + 4);
        if (j < 0) break;
        // An expression must not span a line end. Such a pair stays literal, and the search
        // resumes after the newline.
        const int nl = text.indexOf(QLatin1Char('\n'), i + 3);
        if (nl >= 0 && nl < j) {
            pos = nl + 1; // no expression spans a line end
            continue;
        }
        const QString expr = text.mid(i + 3, j - i - 3);
        out += text.mid(copied, i - copied);
        if (ctx.evaluate)
            out += ctx.evaluate(expr);
        else
            out += QStringLiteral("* Evaluation not supported here *");
        copied = pos = j + 3;
        // Once the output passes MaxTextLength, the rest of the text is appended without further
        // expansion.
        if (out.size() > MaxTextLength) break;
    }
    out += text.mid(copied);
    return out;
}

// ---------------------------------------------------------------------------
// The layout cache: texts are laid out once per font, resolution and device
// kind, and kept for the thread's life in least-recently-used order.

struct LayoutKey {
    // font is the base font fixed at 10 pt, and the real size travels in points. Texts differing
    // only in size therefore differ only in that field.
    QString text;
    QFont font;
    double points;
    double pixperpt;
    int dpiY;
    int devType;
    int alignhorz;
    bool operator==(const LayoutKey& o) const {
        return points == o.points && pixperpt == o.pixperpt && dpiY == o.dpiY &&
               devType == o.devType && alignhorz == o.alignhorz && text == o.text && font == o.font;
    }
};

// Combines every field that operator== compares, so equal keys always hash alike.
uint qHash(const LayoutKey& k, uint seed = 0) {
    return ::qHash(k.text, seed) ^ ::qHash(k.font, seed) ^ ::qHash(k.points, seed) ^
           ::qHash(k.pixperpt, seed) ^ uint(k.dpiY * 31 + k.devType * 7 + k.alignhorz);
}

// A least-recently-used map. The list holds entries in order of use and the hash maps keys to list
// nodes. Callers insert only after a miss, so a key is never stored twice.
class LayoutCache {
public:
    std::shared_ptr<const TextLayout> find(const LayoutKey& key) {
        const auto it = index_.constFind(key);
        if (it == index_.constEnd()) return nullptr;
        // splice moves the node to the front without invalidating the iterators stored in index_.
        entries_.splice(entries_.begin(), entries_, it.value());
        return entries_.front().second;
    }
    void insert(const LayoutKey& key, std::shared_ptr<const TextLayout> value) {
        entries_.emplace_front(key, std::move(value));
        index_.insert(key, entries_.begin());
        // The oldest entry is dropped from both structures once the count passes LayoutCacheSize.
        if (entries_.size() > LayoutCacheSize) {
            index_.remove(entries_.back().first);
            entries_.pop_back();
        }
    }
    void clear() {
        index_.clear();
        entries_.clear();
    }

private:
    using Entries = std::list<std::pair<LayoutKey, std::shared_ptr<const TextLayout>>>;
    Entries entries_;
    QHash<LayoutKey, Entries::iterator> index_;
};

// One cache per thread. clearTextLayoutCache empties only the calling thread's cache.
LayoutCache& layoutCache() {
    thread_local LayoutCache cache;
    return cache;
}

// Splits, builds and lays out one text. It records the starting font's metrics before the walk,
// then takes the pen's final x as the width.
std::shared_ptr<TextLayout> layoutMarkup(const QString& text, const QFont& font, double points,
                                         const QPaintDevice* device, double pixperpt,
                                         int alignhorz) {
    auto out = std::make_shared<TextLayout>();
    std::vector<Part> parts;
    int root = -1;
    // Text that is too long, or that splitText finds too deeply nested, leaves root at -1 and
    // falls back to a single plain run.
    if (text.size() <= MaxMarkupLength) {
        Lists lists;
        if (splitText(text, lists)) {
            TreeBuilder builder(lists);
            root = builder.build(lists.groups[0]);
            parts = std::move(builder.parts);
        }
    }
    if (root < 0) {
        // too long or too deep to follow: the text as it stands
        parts.clear();
        parts.emplace_back();
        parts[0].kind = PartKind::PartText;
        parts[0].text = text.left(MaxTextLength);
        root = 0;
    }
    RenderState lay(parts, *out, device, pixperpt, alignhorz);
    lay.font = font;
    lay.pt = points;
    // The box metrics come from the starting font and size, not from any \size inside the text.
    const Metrics m = lay.metrics();
    out->ascent = m.ascent;
    out->descent = m.descent;
    out->height = m.height;
    out->zeroHeight = lay.zeroHeight();
    lay.layout(root);
    out->width = lay.x;
    out->maxlines = lay.maxlines;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------

QString evaluationErrorText(const QString& message) {
    if (message.isEmpty()) return QStringLiteral("* Evaluation error *");
    return QStringLiteral("* Evaluation error: %1 *").arg(latexEscape(message));
}

// The trimmed text must start with "<math" and end with "</math" followed by optional spaces and
// ">".
bool isMathMLText(const QString& text) {
    // ^\s*<math.*</math\s*>\s*$ with the dot matching line ends
    int b = 0, e = text.size();
    while (b < e && text[b].isSpace())
        ++b;
    while (e > b && text[e - 1].isSpace())
        --e;
    if (!QStringView(text).mid(b, e - b).startsWith(QLatin1String("<math"))) return false;
    if (e - b < 5 || text[e - 1] != QLatin1Char('>')) return false;
    // The closing tag must begin after the opening "<math", so "<math></math>" passes while
    // "<math/>" does not.
    int k = e - 2;
    while (k > b && text[k].isSpace())
        --k;
    // text[b..k] must end with "</math" after the "<math" that opens it
    return k - 5 >= b + 5 && QStringView(text).mid(k - 5, 6) == QLatin1String("</math");
}

void clearTextLayoutCache() {
    layoutCache().clear();
}

// A non-finite angle becomes 0, and a non-positive or non-finite pixperpt becomes 1.
Renderer::Renderer(QPainter& painter, const QFont& font, double x, double y, const QString& text,
                   int alignhorz, int alignvert, double angle, bool usefullheight,
                   TextContext context)
    : painter_(painter), font_(font), x_(x), y_(y), text_(text), alignhorz_(alignhorz),
      alignvert_(alignvert), angle_(std::isfinite(angle) ? angle : 0),
      usefullheight_(usefullheight), ctx_(std::move(context)) {
    if (!(ctx_.pixperpt > 0) || !std::isfinite(ctx_.pixperpt)) ctx_.pixperpt = 1;
}

Renderer::~Renderer() = default;

// The point size comes from the font. A pixel-sized font is converted through pixperpt, and 10 pt
// is used when neither is set.
void Renderer::ensureLayout() {
    if (layout_) return;
    const QPaintDevice* device = painter_.device();
    double points = font_.pointSizeF();
    if (points <= 0) points = font_.pixelSize() > 0 ? font_.pixelSize() / ctx_.pixperpt : 10;
    points = std::clamp(points, MinSizeChange, MaxPoints);
    // the size travels separately; the last font seen is remembered, since
    // a page draws many texts in one font
    thread_local QFont lastFont, lastBase;
    thread_local bool haveLast = false;
    // The 10 pt, unhinted base font is rebuilt only when the font changes.
    if (!haveLast || !(lastFont == font_) || lastFont.family() != font_.family()) {
        lastFont = font_;
        lastBase = font_;
        lastBase.setHintingPreference(QFont::PreferNoHinting);
        lastBase.setPointSizeF(10);
        haveLast = true;
    }
    const QFont& base = lastBase;
    const int dpiY = device ? device->logicalDpiY() : 72;
    const int devType = device ? device->devType() : 0;

    // MathML layouts are built afresh and never cached. On a reading error the layout holds only
    // the message and a 1-unit box.
    if (isMathMLText(text_)) {
        auto out = std::make_shared<TextLayout>();
        const QString markup = mathmlToMarkup(text_, &out->error);
        if (out->error.isEmpty()) {
            out = layoutMarkup(markup, base, points, device, ctx_.pixperpt, alignhorz_);
        } else {
            out->errorFont = QFont();
            out->width = out->height = out->ascent = out->zeroHeight = 1;
        }
        layout_ = std::move(out);
    } else {
        const QString text = expandExpressions(text_, ctx_);
        LayoutKey key{text, base, points, ctx_.pixperpt, dpiY, devType, alignhorz_};
        if (auto hit = layoutCache().find(key)) {
            layout_ = std::move(hit);
        } else {
            auto out = layoutMarkup(text, base, points, device, ctx_.pixperpt, alignhorz_);
            // Only texts up to MaxCachedLength characters after expansion are stored, though every
            // text is looked up.
            if (text.size() <= MaxCachedLength) layoutCache().insert(key, out);
            layout_ = std::move(out);
        }
    }

    const TextLayout& L = *layout_;
    width_ = L.width;
    if (!L.error.isEmpty()) {
        width_ = height_ = 1;
        dy_ = 0;
        return;
    }
    // With full height the box is the ascent, and dy_ adds the descent below it. Otherwise centred
    // labels use the zero's height, others the ascent, and nothing goes below the baseline.
    if (usefullheight_) {
        height_ = L.ascent;
        dy_ = L.descent;
    } else {
        height_ = alignvert_ == 0 ? L.zeroHeight : L.ascent;
        dy_ = 0;
    }
    // Every extra line adds one line height: 3 lines at height 12 add 24.
    height_ += L.height * (L.maxlines - 1);
}

double Renderer::width() {
    ensureLayout();
    return width_;
}

double Renderer::height() {
    ensureLayout();
    return height_;
}

QString Renderer::errorText() {
    ensureLayout();
    return layout_->error;
}

// The box is rotated about its centre. Corners 4 and 5 add the descent below the baseline. The
// rotated corners' axis-aligned bounds are then placed at (x_, y_) by the alignment, and xi_ and
// yi_ become the drawing origin: corner 0, the start of the last baseline, after rotation. The
// result is kept until ensureInBox moves it.
QRectF Renderer::getBounds() {
    if (haveBounds_) return bounds_;
    ensureLayout();
    const double tw = width_ / 2, th = height_ / 2;
    const QPointF corners[6] = {{-tw, th},  {tw, th},        {tw, -th},
                                {-tw, -th}, {-tw, th + dy_}, {tw, th + dy_}};
    // Screen y grows downward, so corner 0 at (-tw, th) is the bottom-left of the box.
    const double a = angle_ * M_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
    QPointF pts[6];
    double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
    for (int i = 0; i < 6; ++i) {
        const QPointF& p = corners[i];
        pts[i] = QPointF(p.x() * ca - p.y() * sa, p.x() * sa + p.y() * ca);
        minx = std::min(minx, pts[i].x());
        maxx = std::max(maxx, pts[i].x());
        miny = std::min(miny, pts[i].y());
        maxy = std::max(maxy, pts[i].y());
    }
    // bw and bh are the rotated box's extent, which equals width_ and height_ plus dy_ only when
    // the angle is 0.
    const double bw = maxx - minx, bh = maxy - miny;
    double x1, y1;
    xi_ = x_;
    yi_ = y_;
    // Negative alignment puts the left edge at x_, positive the right edge, and 0 the box centre.
    if (alignhorz_ < 0) {
        x1 = x_;
        xi_ += pts[0].x() - minx;
    } else if (alignhorz_ > 0) {
        x1 = x_ - bw;
        xi_ += pts[0].x() - maxx;
    } else {
        x1 = x_ + minx;
        xi_ += pts[0].x();
    }
    // Negative alignment puts the box above y_, positive below it, and 0 the centre on y_.
    if (alignvert_ < 0) {
        y1 = y_ - bh;
        yi_ += pts[0].y() - maxy;
    } else if (alignvert_ > 0) {
        y1 = y_;
        yi_ += pts[0].y() - miny;
    } else {
        y1 = y_ + miny;
        yi_ += pts[0].y();
    }
    bounds_ = QRectF(QPointF(x1, y1), QSizeF(bw, bh));
    haveBounds_ = true;
    return bounds_;
}

// The unaligned rectangle of width and full height including descent, turned by the angle about
// the aligned bounds' centre.
RotatedRectangle Renderer::getTightBounds() {
    const QRectF b = getBounds();
    return RotatedRectangle(b.center().x(), b.center().y(), width_, height_ + dy_,
                            angle_ * M_PI / 180.0);
}

// One unit is added in each direction.
QSizeF Renderer::getDimensions() {
    const QRectF b = getBounds();
    return QSizeF(b.width() + 1, b.height() + 1);
}

// Moves the box and the drawing origin together so the box lies inside the limits.
void Renderer::ensureInBox(double minx, double maxx, double miny, double maxy, bool extraspace) {
    QRectF b = getBounds();
    // extraspace raises the top limit by a fifth of a line height.
    if (extraspace) miny += 0.2 * layout_->height;
    double dx = 0, dy = 0;
    // The right and bottom limits are applied first, so when the box is larger than the range the
    // left and top limits win.
    if (b.right() > maxx) dx = maxx - b.right();
    if (b.left() + dx < minx) dx = minx - b.left();
    if (b.bottom() > maxy) dy = maxy - b.bottom();
    if (b.top() + dy < miny) dy = miny - b.top();
    bounds_.translate(dx, dy);
    xi_ += dx;
    yi_ += dy;
}

namespace {

// Qt's raster engine puts the glyphs of unrotated (and quarter-turned) text
// on whole device pixels; placing each run there beforehand makes the ink
// bounds exact. `local` maps the renderer's drawing frame to the painter.
std::vector<QPointF> runOrigins(const TextLayout& L, const QPainter& painter,
                                const QTransform& local) {
    // Returns one origin per text item, snapped only when it can be mapped back exactly.
    std::vector<QPointF> out;
    out.reserve(L.texts.size());
    const QTransform dev = local * painter.deviceTransform();
    const bool raster =
        painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster;
    // Axis-aligned means the device transform is at most a rotation whose off-diagonal or diagonal
    // terms are zero, that is, a turn by a multiple of 90 degrees.
    const bool axisAligned = dev.type() <= QTransform::TxRotate &&
                             ((std::abs(dev.m12()) < 1e-9 && std::abs(dev.m21()) < 1e-9) ||
                              (std::abs(dev.m11()) < 1e-9 && std::abs(dev.m22()) < 1e-9));
    bool invertible = false;
    const QTransform inv = dev.inverted(&invertible);
    const bool snap = raster && axisAligned && invertible;
    for (const TextItem& t : L.texts) {
        if (!snap) {
            out.push_back(t.pos);
            continue;
        }
        const QPointF d = dev.map(t.pos);
        if (!std::isfinite(d.x()) || !std::isfinite(d.y()) || std::abs(d.x()) > 1e9 ||
            std::abs(d.y()) > 1e9) {
            out.push_back(t.pos);
            continue;
        }
        // The rounded device point is mapped back into the local frame, so drawing at it lands on
        // a whole pixel.
        out.push_back(inv.map(QPointF(std::round(d.x()), std::round(d.y()))));
    }
    return out;
}

// Shapes the run once, without wrapping, and moves the glyph positions from the top of the line to
// the baseline by subtracting the line's ascent.
void shape(const TextItem& t, QPaintDevice* device) {
    // Marked first, so a run that yields no line is not shaped again.
    t.shaped = true;
    QTextLayout layout(t.text, t.font, device);
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return;
    }
    line.setLineWidth(1e9);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const double ascent = line.ascent();
    t.glyphs = layout.glyphRuns();
    for (QGlyphRun& g : t.glyphs) {
        QVector<QPointF> pos = g.positions();
        for (QPointF& p : pos)
            p.ry() -= ascent;
        g.setPositions(pos);
    }
}

// The context's resolver is used when present, otherwise QColor's own parser. A name neither
// accepts gives black.
QColor resolveColor(const TextContext& ctx, const QString& name) {
    QColor c = ctx.color ? ctx.color(name) : QColor(name);
    return c.isValid() ? c : QColor(Qt::black);
}

} // namespace

// Draws the stored items relative to the origin from getBounds, returning the same bounds whether
// or not anything is drawn.
QRectF Renderer::render() {
    const QRectF bounds = getBounds();
    const TextLayout& L = *layout_;
    const QPointF at = painter_.deviceTransform().map(QPointF(xi_, yi_));
    // Texts whose origin maps beyond MaxDeviceCoordinate, or to a non-finite point, are not drawn.
    if (!std::isfinite(at.x()) || !std::isfinite(at.y()) ||
        std::abs(at.x()) > MaxDeviceCoordinate || std::abs(at.y()) > MaxDeviceCoordinate)
        return bounds;
    painter_.save();
    // A MathML error is drawn in red, wrapped in a 200 by 200 box at the origin.
    if (!L.error.isEmpty()) {
        painter_.setPen(QColor(Qt::red));
        painter_.setFont(L.errorFont);
        painter_.drawText(QRectF(xi_, yi_, 200, 200),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, L.error);
        painter_.restore();
        return bounds;
    }
    QPointF origin(xi_, yi_);
    // For a rotated text the painter is moved and turned, so items are drawn about (0, 0).
    if (angle_ != 0) {
        painter_.translate(xi_, yi_);
        painter_.rotate(angle_);
        origin = QPointF(0, 0);
    }
    const std::vector<QPointF> runs =
        runOrigins(L, painter_, QTransform::fromTranslate(origin.x(), origin.y()));
    const QPen basePen = painter_.pen();
    std::vector<QColor> colors;
    colors.reserve(L.colors.size());
    for (const QString& name : L.colors)
        colors.push_back(resolveColor(ctx_, name));
    // Colour index -1 means the painter's pen as it was on entry. Names are resolved on each draw,
    // not at layout.
    auto colorOf = [&](int idx) { return idx < 0 ? basePen.color() : colors[idx]; };

    const bool raster =
        painter_.paintEngine() && painter_.paintEngine()->type() == QPaintEngine::Raster;
    int curColor = -1;
    for (size_t i = 0; i < L.texts.size(); ++i) {
        const TextItem& t = L.texts[i];
        // The pen is replaced only when the colour index changes between runs.
        if (t.color != curColor) {
            QPen p = basePen;
            p.setColor(colorOf(t.color));
            painter_.setPen(p);
            curColor = t.color;
        }
        // On a raster device the first draw uses drawText and marks the run. Later draws shape the
        // run once and reuse its glyph runs, and since the layout is shared through the cache this
        // covers other Renderers of the same text too.
        if (raster && t.drawn) {
            if (!t.shaped) shape(t, painter_.device());
            for (const QGlyphRun& g : t.glyphs)
                painter_.drawGlyphRun(origin + runs[i], g);
            continue;
        }
        if (painter_.font() != t.font) painter_.setFont(t.font);
        painter_.drawText(origin + runs[i], t.text);
        t.drawn = raster;
    }
    for (const LineItem& l : L.lines) {
        // Rules use flat caps, so they end exactly at the covered width.
        QPen p(QBrush(colorOf(l.color)), l.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter_.setPen(p);
        painter_.drawLine(l.line.translated(origin));
    }
    // Dots are filled only, with no outline.
    if (!L.dots.empty()) {
        painter_.setPen(Qt::NoPen);
        for (const DotItem& d : L.dots) {
            painter_.setBrush(colorOf(d.color));
            painter_.drawEllipse(origin + d.centre, d.radius, d.radius);
        }
    }
    // Markers keep the entry pen's other settings but are always solid, at the colour and width
    // chosen at layout.
    for (const MarkerItem& m : L.markers) {
        QPen p = basePen;
        p.setColor(colorOf(m.color));
        p.setStyle(Qt::SolidLine);
        p.setWidthF(m.penwidth);
        painter_.setPen(p);
        try {
            plotMarker(painter_, origin.x() + m.centre.x(), origin.y() + m.centre.y(), m.name,
                       m.size);
        } catch (const MarkerError&) {
            // names were checked when laid out
        }
    }
    painter_.restore();
    return bounds;
}

// Measures the area the items actually cover, using the same origin, rotation and run origins as
// render, in the painter's coordinates. An error box is reported as the 200 by 200 rectangle the
// message is drawn in.
QRectF Renderer::inkBounds() {
    getBounds();
    const TextLayout& L = *layout_;
    QTransform tr;
    if (!L.error.isEmpty()) return QRectF(xi_, yi_, 200, 200);
    tr.translate(xi_, yi_);
    tr.rotate(angle_);
    QRectF ink;
    // Empty paths add nothing, so a text with no ink gives an empty rectangle.
    auto unite = [&](const QPainterPath& path) {
        if (!path.isEmpty()) ink = ink.united(tr.map(path).boundingRect());
    };
    // The snapped origins are used so the measured ink matches where render places the glyphs.
    const std::vector<QPointF> runs = runOrigins(L, painter_, tr);
    for (size_t i = 0; i < L.texts.size(); ++i) {
        const TextItem& t = L.texts[i];
        QFont f = t.font;
        // QPainterPath::addText sizes fonts at Qt's default resolution.
        const int dpiY = painter_.device() ? painter_.device()->logicalDpiY() : 72;
        // For example, on a 192 dpi device with Qt's default at 96, a 12 pt font is measured at 24
        // pt, the same pixel size it is drawn at.
        f.setPointSizeF(t.font.pointSizeF() * dpiY / qt_defaultDpiY());
        QPainterPath p;
        p.addText(runs[i], f, t.text);
        unite(p);
    }
    QPainterPathStroker stroker;
    stroker.setCapStyle(Qt::FlatCap);
    for (const LineItem& l : L.lines) {
        QPainterPath p;
        p.moveTo(l.line.p1());
        p.lineTo(l.line.p2());
        stroker.setWidth(l.width);
        unite(stroker.createStroke(p));
    }
    for (const DotItem& d : L.dots) {
        QPainterPath p;
        p.addEllipse(d.centre, d.radius, d.radius);
        unite(p);
    }
    // A marker's ink is its outline stroked at the pen width, plus its filled interior for shapes
    // that are filled.
    for (const MarkerItem& m : L.markers) {
        const MarkerShape s = getPointPainterPath(m.name, m.size, m.penwidth);
        QPainterPathStroker st;
        st.setWidth(m.penwidth);
        st.setJoinStyle(Qt::MiterJoin);
        QPainterPath p = s.path.translated(m.centre);
        unite(st.createStroke(p).united(s.fill ? p : QPainterPath()));
    }
    return ink;
}
