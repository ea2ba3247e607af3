// Rotated rectangles, a tester for overlapping labels, and the placement of
// labels along lines (contour levels, for instance).
#pragma once

#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QVector>

#include <vector>

// A rectangle of width xw and height yw centred on (cx, cy), turned by
// `angle` radians (clockwise on screen, where y grows downwards).
struct RotatedRectangle {
    double cx = 0, cy = 0, xw = 0, yw = 0, angle = 0;

    RotatedRectangle() = default;
    RotatedRectangle(double cx_, double cy_, double xw_, double yw_, double angle_)
        : cx(cx_), cy(cy_), xw(xw_), yw(yw_), angle(angle_) {}

    bool isValid() const { return xw > 0 && yw > 0; }
    void rotate(double dtheta) { angle += dtheta; }
    // Turns the whole rectangle, centre included, about (0, 0).
    void rotateAboutOrigin(double dtheta);
    void translate(double dx, double dy) {
        cx += dx;
        cy += dy;
    }
    // The four corners, in order around the rectangle.
    QPolygonF makePolygon() const;
};

// Remembers placed rectangles and tells whether a new one would overlap any.
class RectangleOverlapTester {
public:
    void addRect(const RotatedRectangle& rect) { rects_.push_back(rect); }
    bool willOverlap(const RotatedRectangle& rect) const;
    void reset() { rects_.clear(); }
    int count() const { return int(rects_.size()); }

private:
    std::vector<RotatedRectangle> rects_;
};

// Places one label on each added line: on the longest visible piece, at the
// middle, else at the quarters, eighths and so on, at the first spot where
// the label lies inside the clip and clear of the labels placed so far.
// Labels follow the line's direction with `rotatelabels` (never upside down),
// else stay horizontal. A line with no such spot gets no label.
class LineLabeller {
public:
    LineLabeller(const QRectF& cliprect, bool rotatelabels);
    virtual ~LineLabeller();

    // The line is clipped to the clip rectangle at once; its pieces are the
    // line's poly set.
    void addLine(const QPolygonF& poly, const QSizeF& textsize);
    // Finds the places and calls drawAt for each label placed.
    void process();
    virtual void drawAt(int index, const RotatedRectangle& rect);

    int getNumPolySets() const { return polysets_.size(); }
    QVector<QPolygonF> getPolySet(int i) const;

private:
    bool findPlace(const QPolygonF& piece, const QSizeF& size, RotatedRectangle* out) const;

    QRectF cliprect_;
    bool rotate_;
    QVector<QVector<QPolygonF>> polysets_;
    QVector<QSizeF> textsizes_;
    RectangleOverlapTester tester_;
};
