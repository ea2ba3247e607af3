// Contour lines and filled bands of values on a rectangular grid, traced by
// marching squares.
//
// Values are linear along each grid edge. A node counts as above a level when
// its value is >= the level; at a saddle cell (diagonal corners on the same
// side) the two corners above the level are joined through the cell when the
// mean of the four corners is >= the level, else they are cut off apart. The
// same rule decides lines and band outlines, so the bands of consecutive
// levels meet the lines exactly and tile the grid without gaps or overlaps.
//
// A cell with a non-finite or masked corner is left out: lines stop at its
// edges and bands go round it. The time of one trace is linear in the grid
// size. A tracer keeps working memory between traces: use one per thread.
#pragma once

#include "helpers/arrayview.h"

#include <QPolygonF>
#include <QVector>

#include <cstdint>
#include <vector>

class ContourTracer {
public:
    // x: the nx column centres, y: the ny row centres; z: ny rows of nx
    // values (row 0 at y[0]); mask (optional, ny x nx): non-zero leaves the
    // node out. The arrays are read during each trace and must outlive the
    // tracer. Sizes that do not fit give a tracer that traces nothing.
    ContourTracer(Array1DView x, Array1DView y, Array2DView z,
                  const std::vector<unsigned char>& mask = {});

    // The lines where the values cross `level`: each runs with the higher
    // values on its left (x to the right, y up). A closed line repeats its
    // first point at the end.
    QVector<QPolygonF> trace(double level) const;

    // The region where level1 <= value < level2 (the two are swapped when
    // given the other way round; equal levels give nothing) as closed
    // polygons, first point not repeated. Outer boundaries run anticlockwise
    // (x right, y up) and the holes inside them clockwise, so the signed
    // areas add up to the band's area and filling with either fill rule
    // shows the holes.
    QVector<QPolygonF> traceBand(double level1, double level2) const;

    // The lines of every level, and the bands between consecutive levels
    // (levels[i], levels[i+1]), in one pass over the grid each: many levels
    // cost about as much as their lines, not a grid scan each.
    std::vector<QVector<QPolygonF>> traceLines(const std::vector<double>& levels) const;
    std::vector<QVector<QPolygonF>> traceBands(const std::vector<double>& levels) const;

    // Signed area of a closed polygon, positive anticlockwise (x right, y up).
    static double signedArea(const QPolygonF& poly);

private:
    struct Seg {
        std::uint64_t from, to;
    };
    bool valid() const { return nx_ >= 2 && ny_ >= 2; }
    bool cellValid(int r, int c) const { return cellok_[std::size_t(r) * (nx_ - 1) + c] != 0; }
    // For each level, its segments in every valid cell, higher values on
    // the left, crossing keys in slot 0.
    std::vector<std::vector<Seg>> segmentsByLevel(const std::vector<double>& levels) const;
    // The point a key stands for (crossing keys for the level of their slot).
    QPointF keyPoint(std::uint64_t key, const double* levels) const;
    QVector<QPolygonF> chain(const std::vector<Seg>& segs, const double* levels,
                             bool closedOnly) const;

    Array1DView x_, y_;
    Array2DView z_;
    int nx_ = 0, ny_ = 0;
    std::vector<unsigned char> cellok_;
    // key links reused by every trace (see chain)
    mutable std::vector<int> head_;
    mutable std::vector<char> hasIn_;
};
