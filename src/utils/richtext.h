// The text renderer: lays out and draws every text of a plot in the
// program's LaTeX-like markup (scripts, fractions, font changes, accents,
// colours, markers, several lines, named symbols) or, when the whole text is
// one MathML document, in MathML. It measures, reports plain and rotated
// bounds, shifts itself into a box, and draws at any angle and alignment.
//
// Font sizes are points; they become pixels through the context's
// `pixperpt`, with fractional sizes, so text scales exactly with the
// resolution of the page. Bad markup never fails: unknown names print as
// they are, unbalanced braces are mended, and text nested deeper than the
// renderer follows is drawn as plain text.
#pragma once

#include "helpers/linelabel.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class QPainter;

// What the renderer needs from the page and the document.
struct TextContext {
    // Pixels per typographic point of the page being drawn.
    double pixperpt = 1.0;
    // The document's colour for a colour name; by default QColor's reading
    // of the name.
    std::function<QColor(const QString&)> color;
    // The replacement text of an embedded expression "%{{EXPR}}%" (the
    // caller formats failures, see evaluationErrorText); without it the
    // replacement is "* Evaluation not supported here *".
    std::function<QString(const QString&)> evaluate;
};

// "* Evaluation error *" for an expression refused by the safety check, or
// "* Evaluation error: MESSAGE *" (the message escaped) for one that raised.
QString evaluationErrorText(const QString& message = QString());

// The text with backslashes turned into {\backslash} and _ ^ [ ] { }
// escaped, so that it renders literally.
QString latexEscape(const QString& text);
// Whether the character takes a backslash before it to render literally.
bool latexEscapable(QChar c);

// Whether the text is one MathML document and so goes to the MathML layout.
bool isMathMLText(const QString& text);

class TextLayout;

class Renderer {
public:
    // `font` gives the family, style and size in points (a font given in
    // pixels is read as pixelSize / pixperpt points). `alignhorz`: -1 the
    // text starts at x, 0 centred, 1 ends at x. `alignvert`: -1 the text's
    // bottom at y, 0 centred, 1 its top at y. Alignment is along the
    // painter's axes. `angle` in degrees, clockwise. `usefullheight` counts
    // the descent in the height.
    Renderer(QPainter& painter, const QFont& font, double x, double y, const QString& text,
             int alignhorz = -1, int alignvert = -1, double angle = 0, bool usefullheight = false,
             TextContext context = TextContext());
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws with the painter's pen colour and returns the bounds.
    QRectF render();
    // The upright rectangle holding the rotated text box (x1, y1, x2, y2 as
    // left, top, right, bottom); computed once.
    QRectF getBounds();
    // The text box turned by the angle, centred on the bounds.
    RotatedRectangle getTightBounds();
    // (x2 - x1 + 1, y2 - y1 + 1) of the bounds.
    QSizeF getDimensions();
    // Moves the text so that its bounds lie inside the box; when it is
    // larger, the left and top limits win. `extraspace` moves the top limit
    // down by 0.2 font heights.
    void ensureInBox(double minx = -32767, double maxx = 32767, double miny = -32767,
                     double maxy = 32767, bool extraspace = false);

    // The upright rectangle that the drawn ink covers (glyph outlines, lines,
    // dots, markers), in painter coordinates. Unlike getBounds it follows
    // scripts above the ascent and descenders below the baseline.
    QRectF inkBounds();

    // The text width and height (before rotation) and the descent allowance.
    double width();
    double height();
    // An error found while reading a MathML text, else empty.
    QString errorText();

private:
    void ensureLayout();

    QPainter& painter_;
    QFont font_;
    double x_, y_;
    QString text_;
    int alignhorz_, alignvert_;
    double angle_;
    bool usefullheight_;
    TextContext ctx_;

    std::shared_ptr<const TextLayout> layout_;
    double width_ = 0, height_ = 0, dy_ = 0;
    bool haveBounds_ = false;
    QRectF bounds_;
    double xi_ = 0, yi_ = 0;
};

// Drops the cached layouts of this thread (fonts or colours changed
// underneath, or to measure a cold start).
void clearTextLayoutCache();
