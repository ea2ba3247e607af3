/*
 * Builds colour maps, looks them up by name and turns numeric data into colour images. A ColorMap
 * stores its rows as one flat vector of four ints per row, with channels in the order cubehelix
 * fills them: b, g, r, then alpha. A stepped map carries the StepMarker as its first row.
 * ColorMaps starts from the lazily built builtin list and lets resolve() make "-stepN" and
 * "cubehelix(...)" names on demand, storing stepped results under their full name. applyColorMap
 * picks a scaling function through withScaling and hands it to colorMappedImage; makeColorbarImage
 * and getColormapArray both go through applyColorMap with a one-line ramp of values.
 */
#include "utils/colormap.h"

#include "helpers/colorimage.h"
#include "helpers/qtloops.h"
#include "utils/colormaptables.h"
#include "utils/translate.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Result for values the log scaling cannot place.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

constexpr const TrContext& tr = trctx::ColorMaps;

// Reads the low byte into the first slot and the next two bytes after it, and ignores the top
// byte; alpha is always 255. For example, 0x00FF8000 gives {0x00, 0x80, 0xFF, 255}.
ColorMap fromRGBTable(const quint32 (&table)[256]) {
    std::vector<ColorMap::Row> rows;
    rows.reserve(256);
    for (quint32 c : table)
        rows.push_back({int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff), 255});
    return ColorMap(rows);
}

// Computed names offered in choice lists beside the set's own.
const QStringList& suggestedNames() {
    // None of these exists as a map until resolve() builds it; names() lists them only while they
    // are still missing, which avoids duplicates.
    static const QStringList names{QStringLiteral("cubehelix(0.5,-1.5,1,1)"),
                                   QStringLiteral("bluegreen-step"),
                                   QStringLiteral("complement-step"),
                                   QStringLiteral("grey-step5"),
                                   QStringLiteral("grey-step6"),
                                   QStringLiteral("royal-step"),
                                   QStringLiteral("spectrum-step"),
                                   QStringLiteral("transblack-step5"),
                                   QStringLiteral("green-magenta-step16"),
                                   QStringLiteral("blue-darkred-step12"),
                                   QStringLiteral("blue-darkorange-step12"),
                                   QStringLiteral("brown-blue-step12"),
                                   QStringLiteral("blue-orange-step12"),
                                   QStringLiteral("seq-step25")};
    return names;
}

// The colour rows of a map, without a step marker.
std::vector<ColorMap::Row> colourRows(const ColorMap& cmap) {
    std::vector<ColorMap::Row> rows;
    // Row 0 of a stepped map is the marker, so the loop skips it.
    for (int i = cmap.isStepped() ? 1 : 0; i < cmap.size(); ++i)
        rows.push_back(cmap.row(i));
    return rows;
}

} // namespace

ColorMap::ColorMap(std::initializer_list<Row> rows) {
    for (const Row& r : rows)
        append(r);
}

ColorMap::ColorMap(const std::vector<Row>& rows) {
    // Four ints per row.
    values_.reserve(rows.size() * 4);
    for (const Row& r : rows)
        append(r);
}

// Each packed value goes as: bits 8..15 to the first slot, 16..23 to the second, the top byte to
// the third and the low byte to alpha. For example, 0x11223344 gives {0x33, 0x22, 0x11, 0x44}.
ColorMap ColorMap::fromRGBA(const std::vector<quint32>& colors, bool stepped) {
    ColorMap m;
    if (stepped) m.append(StepMarker);
    for (quint32 c : colors)
        m.append({int((c >> 8) & 0xff), int((c >> 16) & 0xff), int(c >> 24), int(c & 0xff)});
    return m;
}

ColorMap::Row ColorMap::row(int i) const {
    // Precondition: 0 <= i < size(); the index is not checked.
    const int* v = values_.data() + size_t(i) * 4;
    return {v[0], v[1], v[2], v[3]};
}

void ColorMap::append(const Row& r) {
    values_.insert(values_.end(), r.begin(), r.end());
}

// A stepped map keeps its marker in front and reverses only the colour rows, so [M, A, B, C]
// becomes [M, C, B, A].
ColorMap ColorMap::reversed() const {
    ColorMap m;
    if (isStepped()) m.append(StepMarker);
    const int first = isStepped() ? 1 : 0;
    for (int i = size() - 1; i >= first; --i)
        m.append(row(i));
    return m;
}

ColorMap ColorMap::withTransparency(int percent) const {
    ColorMap m;
    for (int i = 0; i < size(); ++i) {
        Row r = row(i);
        // Integer scaling of alpha: 255 with percent 30 gives 255*70/100 = 178. The marker row is
        // left untouched so it still matches StepMarker.
        if (!(i == 0 && isStepped())) r[3] = r[3] * (100 - percent) / 100;
        m.append(r);
    }
    return m;
}

const QVector<QPair<QString, ColorMap>>& builtinColorMaps() {
    // Built once, on first call; a function-local static is initialised only once even with
    // several threads.
    static const QVector<QPair<QString, ColorMap>> maps = [] {
        QVector<QPair<QString, ColorMap>> out;
        for (const colormaptables::BuiltinEntry& e : colormaptables::builtinTable()) {
            ColorMap m;
            for (qint64 v : e.rgba) {
                // The table's sentinel becomes a marker row; other entries unpack as in fromRGBA.
                if (v == colormaptables::StepMarker) {
                    m.append(ColorMap::StepMarker);
                } else {
                    const auto c = quint32(v);
                    m.append(
                        {int((c >> 8) & 0xff), int((c >> 16) & 0xff), int(c >> 24), int(c & 0xff)});
                }
            }
            out.append({QString::fromLatin1(e.name), m});
        }
        using namespace colormaptables;
        // These six 256-entry tables follow the table entries, so they come last in names().
        out.append({QStringLiteral("inferno"), fromRGBTable(inferno)});
        out.append({QStringLiteral("magma"), fromRGBTable(magma)});
        out.append({QStringLiteral("plasma"), fromRGBTable(plasma)});
        out.append({QStringLiteral("viridis"), fromRGBTable(viridis)});
        out.append({QStringLiteral("parula"), fromRGBTable(parula)});
        out.append({QStringLiteral("moreland"), fromRGBTable(moreland)});
        return out;
    }();
    return maps;
}

ColorMaps::ColorMaps() {
    wipe();
}

// Drops every map added through set(), including stepped ones cached by resolve(), and restores
// the builtin list.
void ColorMaps::wipe() {
    maps_.clear();
    order_.clear();
    for (const auto& entry : builtinColorMaps())
        set(entry.first, entry.second);
}

void ColorMaps::set(const QString& name, const ColorMap& map) {
    // Order follows first insertion, so replacing a map keeps its position.
    if (!maps_.contains(name)) order_.append(name);
    maps_.insert(name, map);
}

QStringList ColorMaps::names() const {
    QStringList out = order_;
    for (const QString& n : suggestedNames())
        if (!maps_.contains(n)) out.append(n);
    return out;
}

bool ColorMaps::resolve(const QString& nameIn, ColorMap* out) {
    // Lookups and the cache key both use the trimmed name.
    const QString name = nameIn.trimmed();
    const auto found = maps_.constFind(name);
    if (found != maps_.constEnd()) {
        *out = *found;
        return true;
    }

    // The greedy base means "a-step2-step3" splits into base "a-step2" and 3 steps. The base must
    // then be a stored map or a cubehelix form, because stepping is not applied again to the base.
    static const QRegularExpression stepRe(QStringLiteral("^(.+)-step([0-9]*)$"));
    static const QRegularExpression helixRe(
        QStringLiteral("^cubehelix\\s*\\((?:\\s*(-?[0-9.]+))?(?:\\s*,\\s*(-?[0-9.]+))?"
                       "(?:\\s*,\\s*(-?[0-9.]+))?(?:\\s*,\\s*(-?[0-9.]+))?\\s*\\)$"));

    QString base = name;
    int steps = -1;
    const QRegularExpressionMatch sm = stepRe.match(name);
    if (sm.hasMatch()) {
        base = sm.captured(1);
        bool ok = false;
        // An empty count gives 0 steps. A count too large for int fails toInt and rejects the
        // name.
        steps = sm.captured(2).isEmpty() ? 0 : sm.captured(2).toInt(&ok);
        if (!sm.captured(2).isEmpty() && !ok) return false; // more digits than make sense
    }

    ColorMap basemap;
    if (maps_.contains(base)) {
        basemap = maps_.value(base);
    } else if (const QRegularExpressionMatch hm = helixRe.match(base); hm.hasMatch()) {
        const double defaults[4] = {0, 1, 1, 1};
        double args[4];
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            const double v = hm.captured(i + 1).toDouble(&ok);
            args[i] = ok ? v : defaults[i];
        }
        basemap = cubehelix(args[0], args[1], args[2], args[3]);
    } else {
        return false;
    }

    // Names without a step suffix are not cached, so a plain cubehelix map is rebuilt on each
    // call.
    if (steps < 0) {
        *out = basemap;
        return true;
    }
    *out = stepCMap(basemap, steps);
    set(name, *out);
    return true;
}

// Returns def for any name resolve() rejects; it is non-const because resolving may store a map.
ColorMap ColorMaps::get(const QString& name, const ColorMap& def) {
    ColorMap m;
    return resolve(name, &m) ? m : def;
}

ColorMap ColorMaps::operator[](const QString& name) {
    ColorMap m;
    if (!resolve(name, &m)) throw ColorMapError(tr("Invalid colormap name"));
    return m;
}

namespace {

// Calls f with the per-value scaling function for `mode`, with limits that
// are already sorted out.
template <class F> auto withScaling(const QString& mode, double minval, double maxval, F f) {
    if (minval == maxval) {
        minval = 0;
        maxval = 1;
    }
    const double range = maxval - minval;
    // With limits 10..20, a value of 15 gives 0.5.
    if (mode == QLatin1String("linear")) return f([=](double v) { return (v - minval) / range; });
    if (mode == QLatin1String("sqrt"))
        return f([=](double v) {
            const double s = (v - minval) / range;
            return s < 0 ? 0.0 : std::sqrt(s); // NaN stays NaN
        });
    if (mode == QLatin1String("log")) {
        // If minval <= 0, lmin is not finite; every result is then not finite and becomes NaN, as
        // does any v <= 0.
        const double lmin = std::log(minval), lrange = std::log(maxval) - lmin;
        return f([=](double v) {
            const double s = (std::log(v) - lmin) / lrange;
            return std::isfinite(s) ? s : NaN;
        });
    }
    if (mode == QLatin1String("squared"))
        return f([=](double v) {
            const double d = v - minval;
            // With limits 0..10, a value of 5 gives 25/100 = 0.25.
            return d < 0 ? 0.0 : (d * d) / (range * range);
        });
    // Reached only for an unknown mode, after the limits have been adjusted.
    throw ColorMapError(tr("Invalid scaling mode \"%1\"").arg(mode));
}

} // namespace

std::vector<double> applyScaling(const double* data, qint64 n, const QString& mode, double minval,
                                 double maxval) {
    return withScaling(mode, minval, maxval, [&](auto scale) {
        // A negative n gives an empty vector.
        std::vector<double> out(size_t(std::max<qint64>(n, 0)));
        for (qint64 i = 0; i < n; ++i)
            out[size_t(i)] = scale(data[i]);
        return out;
    });
}

QImage applyColorMap(const ColorMap& cmapIn, const QString& scaling, Array2DView data,
                     double minval, double maxval, int trans, Array2DView transimg) {
    ColorMap cmap = cmapIn;
    // Reversed limits are swapped and the map reversed, so high values still get the far end of
    // the original map.
    if (minval > maxval) {
        std::swap(minval, maxval);
        cmap = cmap.reversed();
    }
    // Transparency is folded into the map's alpha before mapping; the per-pixel transimg is
    // applied afterwards to the finished image.
    if (trans != 0) cmap = cmap.withTransparency(trans);
    const ColorMapper mapper(cmap.view());
    QImage img = withScaling(scaling, minval, maxval, [&](auto scale) {
        return colorMappedImage(data, mapper, !transimg.empty(), scale);
    });
    if (!transimg.empty()) applyImageTransparancy(img, transimg);
    return img;
}

QImage makeColorbarImage(double minval, double maxval, const QString& scaling, const ColorMap& cmap,
                         int transparency, const QString& direction, int barsize) {
    QString colorScaling;
    // A log bar is drawn with linear colour scaling over the same limits; any other unknown mode
    // throws before any image is made.
    if (scaling == QLatin1String("linear") || scaling == QLatin1String("sqrt") ||
        scaling == QLatin1String("squared"))
        colorScaling = scaling;
    else if (scaling == QLatin1String("log"))
        colorScaling = QStringLiteral("linear");
    else
        throw ColorMapError(tr("Invalid scaling"));

    barsize = std::max(barsize, 1);
    std::vector<double> vals(size_t(barsize), minval);
    for (int i = 0; i < barsize; ++i)
        vals[i] = barsize == 1 ? minval : minval + (maxval - minval) * i / (barsize - 1);
    const bool vertical = direction == QLatin1String("vertical");
    // The two extents swap, so a vertical bar runs along the other axis.
    const Array2DView view(vals.data(), vertical ? barsize : 1, vertical ? 1 : barsize);
    return applyColorMap(cmap, colorScaling, view, minval, maxval, transparency);
}

std::vector<std::array<int, 4>> getColormapArray(const ColorMap& cmap, int nvals) {
    std::vector<std::array<int, 4>> out;
    if (nvals <= 0) return out;
    // Samples the map through a linear 0..1 bar, one pixel per value; the results come out as red,
    // green, blue, alpha, taken from the pixel.
    const QImage img = makeColorbarImage(0, 1, QStringLiteral("linear"), cmap, 0,
                                         QStringLiteral("horizontal"), nvals);
    if (img.width() < nvals || img.height() < 1)
        throw ColorMapError(tr("Cannot sample %1 colours from a colour map").arg(nvals));
    out.reserve(size_t(nvals));
    for (int i = 0; i < nvals; ++i) {
        const QRgb p = img.pixel(i, 0);
        out.push_back({qRed(p), qGreen(p), qBlue(p), qAlpha(p)});
    }
    return out;
}

ColorMap cubehelix(double start, double rots, double hue, double gamma, int nlev) {
    ColorMap m;
    // At least one level; with nlev 1, f is 0, and for positive gamma fg and amp are 0, giving one
    // row {0, 0, 0, 255}.
    nlev = std::max(nlev, 1);
    // Clamps to 0..255 and truncates toward zero.
    auto channel = [](double v) { return int(std::clamp(v * 255, 0.0, 255.0)); };
    for (int i = 0; i < nlev; ++i) {
        const double f = nlev == 1 ? 0.0 : double(i) / (nlev - 1);
        const double angle = 2 * M_PI * (start / 3 + 1 + rots * f);
        const double fg = std::pow(f, gamma);
        const double amp = 0.5 * hue * fg * (1 - fg);
        const double c = std::cos(angle), s = std::sin(angle);
        const double r = fg + amp * (-0.14861 * c + 1.78277 * s);
        const double g = fg + amp * (-0.29227 * c - 0.90649 * s);
        const double b = fg + amp * (1.97294 * c);
        // Blue first, matching the row order used by fromRGBA and fromRGBTable.
        m.append({channel(b), channel(g), channel(r), 255});
    }
    return m;
}

ColorMap stepCMap(const ColorMap& cmap, int n) {
    // The marker of a stepped input is dropped here, so the result never carries two markers.
    const std::vector<ColorMap::Row> rows = colourRows(cmap);
    ColorMap out;
    out.append(ColorMap::StepMarker);
    // A count of zero or less, or a map with no colours, keeps every colour row unchanged behind a
    // new marker.
    if (n <= 0 || rows.empty()) {
        for (const ColorMap::Row& r : rows)
            out.append(r);
        return out;
    }
    const int last = int(rows.size()) - 1;
    for (int k = 0; k < n; ++k) {
        const double pos = n == 1 ? 0.0 : double(k) / (n - 1) * last;
        // With 3 rows (last 2) and n 5, pos runs 0, 0.5, 1, 1.5, 2; i is capped at last-1, giving
        // 0, 0, 1, 1, 1, and t is 0, 0.5, 0, 0.5, 1, so the final sample is exactly rows[2].
        const int i = std::min(int(pos), std::max(last - 1, 0));
        const double t = last == 0 ? 0.0 : pos - i;
        ColorMap::Row r;
        for (int c = 0; c < 4; ++c) {
            const int a = rows[size_t(i)][size_t(c)];
            const int b = rows[size_t(std::min(i + 1, last))][size_t(c)];
            // Linear blend per channel; int() truncates toward zero.
            r[size_t(c)] = int(a + (b - a) * t);
        }
        out.append(r);
    }
    return out;
}
