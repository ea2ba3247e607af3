#include "helpers/contour.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Points are named by keys, not coordinates, so that the pieces of a line or
// band outline join exactly: a crossing is (grid edge, level slot) and a grid
// node is its index after all crossing keys. Horizontal edges (r, c)-(r, c+1)
// are numbered first, then vertical edges (r, c)-(r+1, c).


ContourTracer::ContourTracer(Array1DView x, Array1DView y, Array2DView z,
                             const std::vector<unsigned char>& mask)
    : x_(x), y_(y), z_(z) {
    if (z.empty() || x.size != z.cols || y.size != z.rows || z.cols < 2 || z.rows < 2) return;
    if (!mask.empty() && mask.size() != std::size_t(z.rows) * std::size_t(z.cols)) return;
    // keys must fit the index arrays' int entries
    const double nkeys = 5.0 * double(z.rows) * double(z.cols);
    if (nkeys > 2e9) return;
    nx_ = z.cols;
    ny_ = z.rows;
    std::vector<unsigned char> nodeok(std::size_t(nx_) * ny_);
    for (int r = 0; r < ny_; ++r) {
        const double* row = z.row(r);
        for (int c = 0; c < nx_; ++c) {
            const std::size_t i = std::size_t(r) * nx_ + c;
            nodeok[i] = std::isfinite(row[c]) && std::isfinite(x[c]) && std::isfinite(y[r]) &&
                        (mask.empty() || !mask[i]);
        }
    }
    cellok_.assign(std::size_t(nx_ - 1) * (ny_ - 1), 0);
    for (int r = 0; r + 1 < ny_; ++r)
        for (int c = 0; c + 1 < nx_; ++c) {
            const std::size_t i = std::size_t(r) * nx_ + c;
            cellok_[std::size_t(r) * (nx_ - 1) + c] =
                nodeok[i] && nodeok[i + 1] && nodeok[i + nx_] && nodeok[i + nx_ + 1];
        }
}

double ContourTracer::signedArea(const QPolygonF& poly) {
    double a = 0;
    const int n = poly.size();
    for (int i = 0; i < n; ++i) {
        const QPointF& p = poly[i];
        const QPointF& q = poly[(i + 1) % n];
        a += p.x() * q.y() - q.x() * p.y();
    }
    return a / 2;
}

std::vector<std::vector<ContourTracer::Seg>>
ContourTracer::segmentsByLevel(const std::vector<double>& levels) const {
    std::vector<std::vector<Seg>> out(levels.size());
    // the levels in order, so that each cell visits only those it crosses:
    // many levels cost little more than one
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (!std::isnan(levels[i])) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return levels[a] < levels[b]; });
    std::vector<double> sorted;
    for (std::size_t i : order)
        sorted.push_back(levels[i]);
    if (sorted.empty()) return out;

    const std::uint64_t nh = std::uint64_t(ny_) * (nx_ - 1);
    for (int r = 0; r + 1 < ny_; ++r) {
        const double* lo = z_.row(r);
        const double* hi = z_.row(r + 1);
        for (int c = 0; c + 1 < nx_; ++c) {
            if (!cellValid(r, c)) continue;
            // corners anticlockwise from the bottom left
            const double v[4] = {lo[c], lo[c + 1], hi[c + 1], hi[c]};
            const double vmin = std::min({v[0], v[1], v[2], v[3]});
            const double vmax = std::max({v[0], v[1], v[2], v[3]});
            // a level crosses the cell when vmin < level <= vmax
            const auto first = std::upper_bound(sorted.begin(), sorted.end(), vmin);
            const auto last = std::upper_bound(first, sorted.end(), vmax);
            if (first == last) continue;
            // edge k runs from corner k to corner k + 1
            const std::uint64_t keys[4] = {(std::uint64_t(r) * (nx_ - 1) + c) * 2,
                                           (nh + std::uint64_t(r) * nx_ + c + 1) * 2,
                                           (std::uint64_t(r + 1) * (nx_ - 1) + c) * 2,
                                           (nh + std::uint64_t(r) * nx_ + c) * 2};
            const double mean = (v[0] + v[1] + v[2] + v[3]) / 4;
            for (auto it = first; it != last; ++it) {
                const double level = *it;
                std::vector<Seg>& dest = out[order[std::size_t(it - sorted.begin())]];
                const int h = (v[0] >= level) | (v[1] >= level) << 1 | (v[2] >= level) << 2 |
                              (v[3] >= level) << 3;
                const auto above = [h](int k) { return (h >> (k & 3)) & 1; };
                if (h == 5 || h == 10) {
                    // saddle: each exit (above to below going round) joins
                    // the next entry when the above corners connect, else
                    // the one before it
                    const bool joined = mean >= level;
                    for (int k = 0; k < 4; ++k)
                        if (above(k) && !above(k + 1))
                            dest.push_back({keys[k], keys[joined ? (k + 1) & 3 : (k + 3) & 3]});
                    continue;
                }
                int exitk = 0, entryk = 0;
                for (int k = 0; k < 4; ++k) {
                    if (above(k) && !above(k + 1)) exitk = k;
                    if (!above(k) && above(k + 1)) entryk = k;
                }
                dest.push_back({keys[exitk], keys[entryk]});
            }
        }
    }
    return out;
}

QPointF ContourTracer::keyPoint(std::uint64_t key, const double* levels) const {
    const std::uint64_t nh = std::uint64_t(ny_) * (nx_ - 1);
    const std::uint64_t nv = std::uint64_t(ny_ - 1) * nx_;
    const std::uint64_t ncross = (nh + nv) * 2;
    if (key >= ncross) {
        const std::uint64_t n = key - ncross;
        const int r = int(n / nx_), c = int(n % nx_);
        return QPointF(x_[c], y_[r]);
    }
    const double level = levels[key & 1];
    const std::uint64_t e = key >> 1;
    int r0, c0, r1, c1;
    if (e < nh) {
        r0 = r1 = int(e / (nx_ - 1));
        c0 = int(e % (nx_ - 1));
        c1 = c0 + 1;
    } else {
        r0 = int((e - nh) / nx_);
        c0 = c1 = int((e - nh) % nx_);
        r1 = r0 + 1;
    }
    const double za = z_.at(r0, c0), zb = z_.at(r1, c1);
    const double t = std::clamp((level - za) / (zb - za), 0.0, 1.0);
    return QPointF(x_[c0] + t * (x_[c1] - x_[c0]), y_[r0] + t * (y_[r1] - y_[r0]));
}

QVector<QPolygonF> ContourTracer::chain(const std::vector<Seg>& segs, const double* levels,
                                        bool closedOnly) const {
    QVector<QPolygonF> out;
    if (segs.empty()) return out;
    // Links from each key to the segments starting there live in arrays over
    // the whole key space, so joining costs a constant per segment. They are
    // made once per tracer and only the entries touched are cleared after
    // each trace, so a trace costs the scan of the grid and no more.
    const std::size_t nkeys =
        (std::size_t(ny_) * (nx_ - 1) + std::size_t(ny_ - 1) * nx_) * 2 + std::size_t(nx_) * ny_;
    if (head_.size() != nkeys) {
        head_.assign(nkeys, -1);
        hasIn_.assign(nkeys, 0);
    }
    std::vector<int> next(segs.size(), -1);
    std::vector<char> used(segs.size(), 0);
    for (int s = int(segs.size()) - 1; s >= 0; --s) {
        const std::uint64_t from = segs[std::size_t(s)].from;
        next[std::size_t(s)] = head_[from];
        head_[from] = s;
        hasIn_[segs[std::size_t(s)].to] = 1;
    }
    const auto take = [&](std::uint64_t key) {
        for (int s = head_[key]; s >= 0; s = next[std::size_t(s)])
            if (!used[std::size_t(s)]) return s;
        return -1;
    };

    const auto follow = [&](int s) {
        const std::uint64_t startkey = segs[std::size_t(s)].from;
        QPolygonF poly;
        poly << keyPoint(startkey, levels);
        std::uint64_t at = startkey;
        while (s >= 0) {
            used[std::size_t(s)] = 1;
            at = segs[std::size_t(s)].to;
            const QPointF p = keyPoint(at, levels);
            if (p != poly.back()) poly << p;
            if (at == startkey) break;
            s = take(at);
        }
        if (at == startkey) {
            // closed: lines repeat the first point, band outlines do not
            if (closedOnly && poly.size() > 1 && poly.back() == poly.front()) poly.removeLast();
            if (!closedOnly && poly.back() != poly.front()) poly << poly.front();
        }
        if (poly.size() >= (closedOnly ? 3 : 2)) out << poly;
    };

    // open lines first, from their free ends
    if (!closedOnly)
        for (std::size_t s = 0; s < segs.size(); ++s)
            if (!used[s] && !hasIn_[segs[s].from]) follow(int(s));
    for (std::size_t s = 0; s < segs.size(); ++s)
        if (!used[s]) follow(int(s));

    for (const Seg& s : segs) {
        head_[s.from] = -1;
        hasIn_[s.to] = 0;
    }
    return out;
}

QVector<QPolygonF> ContourTracer::trace(double level) const {
    return traceLines({level}).front();
}

QVector<QPolygonF> ContourTracer::traceBand(double level1, double level2) const {
    return traceBands({level1, level2}).front();
}

std::vector<QVector<QPolygonF>> ContourTracer::traceLines(const std::vector<double>& levels) const {
    std::vector<QVector<QPolygonF>> out(levels.size());
    if (!valid()) return out;
    const std::vector<std::vector<Seg>> segs = segmentsByLevel(levels);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double lv[2] = {levels[i], levels[i]};
        out[i] = chain(segs[i], lv, false);
    }
    return out;
}

std::vector<QVector<QPolygonF>> ContourTracer::traceBands(const std::vector<double>& levels) const {
    std::vector<QVector<QPolygonF>> out(levels.size() > 1 ? levels.size() - 1 : 1);
    if (!valid() || levels.size() < 2) return out;
    const std::size_t nbands = levels.size() - 1;
    const std::vector<std::vector<Seg>> bylevel = segmentsByLevel(levels);

    // the edges of the valid cells' outline (the grid's edge and the sides
    // of left-out cells), anticlockwise round the valid cells: from node
    // (rp, cp) to node (rq, cq) along grid edge `edge`
    struct Outline {
        std::uint64_t edge;
        int rp, cp, rq, cq;
    };
    std::vector<Outline> outline;
    const std::uint64_t nh = std::uint64_t(ny_) * (nx_ - 1);
    const std::uint64_t ncross = (nh + std::uint64_t(ny_ - 1) * nx_) * 2;
    const auto outside = [&](int r, int c) {
        return r < 0 || c < 0 || r + 1 >= ny_ || c + 1 >= nx_ || !cellValid(r, c);
    };
    for (int r = 0; r + 1 < ny_; ++r)
        for (int c = 0; c + 1 < nx_; ++c) {
            if (!cellValid(r, c)) continue;
            const int cr[4] = {r, r, r + 1, r + 1}, cc[4] = {c, c + 1, c + 1, c};
            const bool edgeout[4] = {outside(r - 1, c), outside(r, c + 1), outside(r + 1, c),
                                     outside(r, c - 1)};
            const std::uint64_t edge[4] = {std::uint64_t(r) * (nx_ - 1) + c,
                                           nh + std::uint64_t(r) * nx_ + c + 1,
                                           std::uint64_t(r + 1) * (nx_ - 1) + c,
                                           nh + std::uint64_t(r) * nx_ + c};
            for (int k = 0; k < 4; ++k)
                if (edgeout[k])
                    outline.push_back({edge[k], cr[k], cc[k], cr[(k + 1) & 3], cc[(k + 1) & 3]});
        }

    // with rising levels only the bands an outline edge's values reach need
    // it; otherwise every band looks at every outline edge
    const bool rising = std::is_sorted(levels.begin(), levels.end()) &&
                        std::none_of(levels.begin(), levels.end(),
                                     [](double v) { return std::isnan(v); });
    std::vector<std::vector<std::size_t>> outlineOf;
    if (rising) {
        outlineOf.resize(nbands);
        for (std::size_t e = 0; e < outline.size(); ++e) {
            const Outline& o = outline[e];
            const double za = z_.at(o.rp, o.cp), zb = z_.at(o.rq, o.cq);
            const double zmin = std::min(za, zb), zmax = std::max(za, zb);
            // bands [levels[i], levels[i+1]) that meet [zmin, zmax]
            std::size_t i = std::size_t(
                std::max<std::ptrdiff_t>(std::upper_bound(levels.begin(), levels.end(), zmin) -
                                             levels.begin() - 1,
                                         0));
            for (; i < nbands && levels[i] <= zmax; ++i)
                outlineOf[i].push_back(e);
        }
    }

    for (std::size_t b = 0; b < nbands; ++b) {
        std::size_t ilo = b, ihi = b + 1;
        if (std::isnan(levels[ilo]) || std::isnan(levels[ihi])) continue;
        if (levels[ilo] > levels[ihi]) std::swap(ilo, ihi);
        const double lo = levels[ilo], hi = levels[ihi];
        if (!(lo < hi)) continue;
        std::vector<Seg> segs = bylevel[ilo];
        segs.reserve(segs.size() + bylevel[ihi].size());
        // the upper level's lines run the other way, on slot 1
        for (const Seg& s : bylevel[ihi])
            segs.push_back({s.to | 1, s.from | 1});
        const auto state = [&](double v) { return v < lo ? 0 : v < hi ? 1 : 2; };
        const auto addOutline = [&](const Outline& o) {
            const int sp = state(z_.at(o.rp, o.cp)), sq = state(z_.at(o.rq, o.cq));
            if (sp == sq && sp != 1) return;
            const auto key = [&](int r, int c, int st) -> std::uint64_t {
                if (st == 1) return ncross + std::uint64_t(r) * nx_ + c;
                return o.edge * 2 + (st == 0 ? 0 : 1);
            };
            segs.push_back({key(o.rp, o.cp, sp), key(o.rq, o.cq, sq)});
        };
        if (rising)
            for (std::size_t e : outlineOf[b])
                addOutline(outline[e]);
        else
            for (const Outline& o : outline)
                addOutline(o);
        const double lv[2] = {lo, hi};
        out[b] = chain(segs, lv, true);
    }
    return out;
}
