/*
 * Registers the "image" widget type and draws a 2D dataset as a coloured image. makeImage turns
 * the dataset, or a chosen subset of its columns and image rows, into a QImage through the colour
 * map, the value range and an optional transparency dataset. dataDraw takes one of two paths. A
 * linear image on linear axes, or with "bounds" mapping, goes to drawLinearImage, which clips and
 * thins the cells before asking makeImage for only those it needs. Otherwise every pixel edge is
 * mapped through the axes and drawNonlinearImage draws boxes or resamples. The drawMode setting
 * picks rectangles, resampling or painter scaling on both paths.
 */
#include "widgets/imageplotter.h"

#include "datasets/dataset2d.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/painthelper.h"
#include "helpers/qtloops.h"
#include "utils/colormap.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"

#include <algorithm>
#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// Images smaller than this on either side are drawn cell by cell, which keeps
// them sharp on every output instead of leaving the scaling to the device.
constexpr int MinScaledImage = 30;
// Resampled images are made on the main thread; beyond this many pixels a
// side the painter scales instead.
constexpr double MaxResampleSide = 8192;

// The generic plotter settings come first. The choice strings below are the ones dataDraw and the
// drawing helpers compare against, and colorScaling is handed as text to applyColorMap.
void addImageSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    add<setting::Dataset>(s, QStringLiteral("data"), "", tr("Dataset to plot"), tr("Dataset"),
                          false, false, 2);
    add<FloatOrAuto>(s, QStringLiteral("min"), "Auto",
                     tr("Minimum value of image scale"), tr("Min. value"));
    add<FloatOrAuto>(s, QStringLiteral("max"), "Auto",
                     tr("Maximum value of image scale"), tr("Max. value"));
    add<Choice>(s, QStringLiteral("colorScaling"),
                QStringList{"linear", "sqrt", "log", "squared"}, "linear",
                tr("Scaling to transform numbers to color"), tr("Scaling"));
    add<setting::Dataset>(s, QStringLiteral("transparencyData"), "",
                          tr("Dataset to use for transparency (0 to 1)"),
                          tr("Transparent data"), false, false, 2);
    add<Choice>(s, QStringLiteral("mapping"), QStringList{"pixels", "bounds"}, "pixels",
                tr("Map image using pixels or bounds for non-linear axes"),
                tr("Non-linear mapping"));
    add<Colormap>(s, QStringLiteral("colorMap"), "grey",
                  tr("Set of colors to plot data with"), tr("Colormap"), true);
    add<Bool>(s, QStringLiteral("colorInvert"), false, tr("Invert color map"),
              tr("Invert colormap"), true);
    add<Int>(s, QStringLiteral("transparency"), 0,
             tr("Transparency percentage"), tr("Transparency"), true, false, 0, 100);
    add<Choice>(s, QStringLiteral("drawMode"),
                QStringList{"default", "resample-pixels", "resample-smooth", "rectangles"},
                "default", tr("Method for drawing output"), tr("Draw Mode"), true);
    // documents of older versions said only whether to smooth
    s.add(std::make_unique<SettingBackwardCompat>(
        QStringLiteral("smooth"), QStringLiteral("drawMode"), false, [](const Value& v) {
            // An old boolean true becomes "resample-smooth" and false becomes "default".
            return Value(v.toBool() ? "resample-smooth" : "default");
        }));
}

// Rounded for image sizes, kept within int range.
int clampInt(double v) {
    // Clamping to ±1e9 before the conversion keeps huge or infinite sizes within int; for example
    // 3e12 becomes 1000000000.
    return int(std::clamp(v, -1e9, 1e9));
}

// The image resampled to whole pixels of the target size, or the image
// itself when the target is too large to resample.
QImage resampled(const QImage& img, double w, double h, bool smooth) {
    // Sides are rounded to whole pixels. A target narrower than one pixel, or wider than
    // MaxResampleSide, returns the image unchanged, so the painter does the scaling.
    const double ws = std::round(std::abs(w)), hs = std::round(std::abs(h));
    if (ws < 1 || hs < 1 || ws > MaxResampleSide || hs > MaxResampleSide) return img;
    return img.scaled(int(ws), int(hs), Qt::IgnoreAspectRatio,
                      smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
}

// Source indices for n samples spread over [first, first + count): the
// middle of each of n equal parts.
std::vector<int> sampleIndices(int first, int count, int n) {
    // A negative or zero n gives an empty vector. Example: first 10, count 4, n 2 gives int(0.5·2)
    // = 1 and int(1.5·2) = 3, so the indices are 11 and 13. When n exceeds count, indices repeat,
    // and the min keeps every index at most first + count - 1.
    std::vector<int> out(std::size_t(std::max(n, 0)));
    for (int k = 0; k < n; ++k)
        out[std::size_t(k)] =
            first + std::min(count - 1, int((k + 0.5) * double(count) / double(n)));
    return out;
}

// Draws a linear dataset on linear axes: the cells span the plotter
// rectangle from (x0, ytop) to (x1, ybottom), either way round. `colour`
// makes the image of the cells at the given columns and image rows (image
// row 0 is the last data row). Only the cells inside the clip are coloured,
// and where the painter would scale the image down anyway, only about two
// samples per output pixel: a 4000 x 4000 grid in a plot 800 pixels wide
// colours a tenth of its cells.
template <class Colour>
void drawLinearImage(QPainter& painter, int cols, int rows, double x0, double ytop, double x1,
                     double ybottom, const QRectF& clip, const QString& mode, Colour colour) {
    const double w = std::abs(x1 - x0), h = std::abs(ybottom - ytop);
    // The negated comparison also rejects NaN sizes; images under 0.01 on a side are not drawn.
    if (!(w >= 0.01 && h >= 0.01) || !std::isfinite(w) || !std::isfinite(h)) return;
    // The signs mirror the drawing when an axis runs backwards. After the translate and scale
    // below, the image always spans (0, 0) to (w, h).
    const double sx = x1 >= x0 ? 1 : -1, sy = ybottom >= ytop ? 1 : -1;

    // the clip in the image's own frame, where it spans (0, 0) to (w, h)
    const QRectF lc = QRectF(QPointF((clip.left() - x0) * sx, (clip.top() - ytop) * sy),
                             QPointF((clip.right() - x0) * sx, (clip.bottom() - ytop) * sy))
                          .normalized();
    // Size of one cell in the image frame.
    const double pw = w / cols, ph = h / rows;
    int c0 = 0, c1 = cols, r0 = 0, r1 = rows;
    // The cell ranges are narrowed only when the clip cuts into the image. Example: w 800, cols
    // 4000, pw 0.2, clip from 100 to 300 gives c0 = 500 and c1 = 1501.
    if (lc.left() > 0 || lc.right() < w || lc.top() > 0 || lc.bottom() < h) {
        // whole pixels inside the box, and one more at the right and bottom
        c0 = std::clamp(clampInt(std::floor(lc.left() / pw)), 0, cols);
        c1 = std::clamp(clampInt(std::ceil(lc.right() / pw)) + 1, 0, cols);
        r0 = std::clamp(clampInt(std::floor(lc.top() / ph)), 0, rows);
        r1 = std::clamp(clampInt(std::ceil(lc.bottom() / ph)) + 1, 0, rows);
        if (c1 <= c0 || r1 <= r0) return;
    }
    const int nc = c1 - c0, nr = r1 - r0;
    // The target covers exactly the chosen cells, in the image frame.
    const QRectF target(c0 * pw, r0 * ph, nc * pw, nr * ph);
    // The "default" mode falls back to rectangles when fewer than MinScaledImage cells are visible
    // on either side.
    const bool rects = mode == QLatin1String("rectangles") ||
                       (mode == QLatin1String("default") &&
                        (nc < MinScaledImage || nr < MinScaledImage));
    // Thinning applies in "default" (when not drawing rectangles) and in "resample-pixels";
    // "resample-smooth" and rectangles get every cell.
    const bool sampled = !rects && mode != QLatin1String("resample-smooth");
    const auto samples = [&](int n, double size) {
        // At most two samples per output pixel and at least one; e.g. 4000 visible columns in an
        // 800-pixel target keep 1600.
        const double most = std::max(2 * std::ceil(size), 1.0);
        return sampled && n > most ? int(most) : n;
    };
    // colour receives columns and image rows, both counted in the image frame, where row 0 sits at
    // ytop.
    const QImage part = colour(sampleIndices(c0, nc, samples(nc, target.width())),
                               sampleIndices(r0, nr, samples(nr, target.height())));
    // A null image, as makeImage gives for missing data or a colour map error, draws nothing.
    if (part.isNull()) return;

    painter.save();
    // Intersecting keeps any clip the caller has already set.
    painter.setClipRect(clip, Qt::IntersectClip);
    painter.translate(x0, ytop);
    painter.scale(sx, sy);
    if (rects) {
        plotImageAsRects(painter, target, part);
    } else if (mode == QLatin1String("resample-pixels") ||
               mode == QLatin1String("resample-smooth")) {
        // The sampled part is stretched over the whole target, so each sample covers several
        // cells.
        painter.drawImage(target, resampled(part, target.width(), target.height(),
                                            mode == QLatin1String("resample-smooth")));
    } else {
        painter.drawImage(target, part);
    }
    painter.restore();
}

// Draws the image cell by cell (or resampled) between pixel edges given in
// plotter coordinates.
void drawNonlinearImage(QPainter& painter, const QImage& img, std::vector<double> xe,
                        std::vector<double> ye, const QRectF& clip, const QString& mode) {
    // A non-finite edge anywhere means nothing is drawn.
    for (double v : xe)
        if (!std::isfinite(v)) return;
    for (double v : ye)
        if (!std::isfinite(v)) return;
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    // In this path "default" always draws boxes, whatever the image size.
    if (mode == QLatin1String("default") || mode == QLatin1String("rectangles")) {
        plotNonlinearImageAsBoxes(painter, img, Array1DView(xe), Array1DView(ye));
        painter.restore();
        return;
    }
    // crop to the box, keeping one cell beyond each side, and move the outer
    // edges to the box
    const auto cropAxis = [](std::vector<double>& e, double lo, double hi, int& first,
                             int& last) {
        const int n = int(e.size()) - 1;
        first = 0;
        last = n;
        const bool rising = e.back() >= e.front();
        // A cell counts as inside when its span overlaps [lo, hi], whichever way its edges run.
        const auto inside = [&](int i) {
            const double a = std::min(e[std::size_t(i)], e[std::size_t(i) + 1]);
            const double b = std::max(e[std::size_t(i)], e[std::size_t(i) + 1]);
            return b >= lo && a <= hi;
        };
        // Cells outside the box are trimmed from both ends.
        while (first < n && !inside(first))
            ++first;
        while (last > first && !inside(last - 1))
            --last;
        // One extra cell is kept on each side, so partly visible cells at the border are drawn.
        first = std::max(first - 1, 0);
        last = std::min(last + 1, n);
        std::vector<double> cut(e.begin() + first, e.begin() + last + 1);
        const double mn = rising ? lo : hi, mx = rising ? hi : lo;
        const auto inrange = [&](double v) { return std::clamp(v, std::min(mn, mx),
                                                               std::max(mn, mx)); };
        // Only the two outer edges are clamped into [lo, hi], so the resampled area stays near the
        // clip rather than following far-off edges.
        cut.front() = inrange(cut.front());
        cut.back() = inrange(cut.back());
        e = std::move(cut);
    };
    int cx0, cx1, ry0, ry1;
    cropAxis(xe, clip.left(), clip.right(), cx0, cx1);
    cropAxis(ye, clip.top(), clip.bottom(), ry0, ry1);
    // No visible cells; restore still runs to balance the save.
    if (cx1 <= cx0 || ry1 <= ry0) {
        painter.restore();
        return;
    }
    // data row r is image row height-1-r
    const QImage part = img.copy(cx0, img.height() - ry1, cx1 - cx0, ry1 - ry0);
    const double xl = std::min(xe.front(), xe.back()), xr = std::max(xe.front(), xe.back());
    const double yt = std::min(ye.front(), ye.back()), yb = std::max(ye.front(), ye.back());
    const bool smooth = mode == QLatin1String("resample-smooth");
    // Smooth mode resamples at a quarter of the output resolution and then scales the result up
    // with smoothing; div divides every coordinate.
    const double div = smooth ? 4 : 1;
    // Resampling happens only while the reduced area stays within MaxResampleSide on both sides;
    // otherwise boxes are drawn.
    if ((xr - xl) / div <= MaxResampleSide && (yb - yt) / div <= MaxResampleSide) {
        std::vector<double> sxe(xe), sye(ye);
        for (double& v : sxe)
            v /= div;
        for (double& v : sye)
            v /= div;
        // Integer pixel bounds that enclose all the edges.
        const int x0 = clampInt(std::floor(xl / div)), x1 = clampInt(std::ceil(xr / div));
        const int y0 = clampInt(std::floor(yt / div)), y1 = clampInt(std::ceil(yb / div));
        QImage res = resampleNonlinearImage(part, x0, y0, x1, y1, Array1DView(sxe),
                                            Array1DView(sye));
        if (smooth)
            res = res.scaled(std::max(1, clampInt((x1 - x0) * div)),
                             std::max(1, clampInt((y1 - y0) * div)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        // The result is drawn back at full scale over the pixel bounds.
        painter.drawImage(QRectF(x0 * div, y0 * div, (x1 - x0) * div, (y1 - y0) * div), res);
    } else {
        plotNonlinearImageAsBoxes(painter, part, Array1DView(xe), Array1DView(ye));
    }
    painter.restore();
}

} // namespace

const WidgetType& ImagePlotter::staticType() {
    // The type is built once, on the first call.
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("image", GenericPlotter::staticType(), true,
                                            "Plot a 2d dataset as an image",
                                            QStringList{QStringLiteral("graph")});
        w.addSettings = addImageSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<ImagePlotter>(p, n);
        };
        return w;
    }();
    return t;
}

ImagePlotter::ImagePlotter(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_) {}

// Example: data "img", log scaling and the grey map give "img, log, grey"; an unset dataset is
// left out.
QString ImagePlotter::userdescription() const {
    QStringList parts;
    const QString data = settings->value(QStringLiteral("data")).toStr();
    if (!data.isEmpty()) parts << data;
    parts << settings->value(QStringLiteral("colorScaling")).toStr()
          << settings->value(QStringLiteral("colorMap")).toStr();
    return parts.join(QStringLiteral(", "));
}

std::shared_ptr<Dataset2DBase> ImagePlotter::dataset() const {
    return dataset2D(QStringLiteral("data"));
}

std::vector<std::pair<QString, QString>> ImagePlotter::affectsAxisRange() const {
    return axesOf2D();
}

void ImagePlotter::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    (void)axis;
    // The axis itself is not used; only the dependency name chooses which extent of the dataset
    // extends the range.
    extendBy2D(dataset().get(), depname, range);
}

std::pair<double, double> ImagePlotter::valueRange() const {
    return minMaxOrData(dataset().get());
}

QImage ImagePlotter::makeImage() const {
    return makeImage(nullptr, nullptr);
}

QImage ImagePlotter::makeImage(const std::vector<int>* cols,
                               const std::vector<int>* imagerows) const {
    const auto ds = dataset();
    // A null image means nothing to draw. That covers a missing dataset or document, data that is
    // not 2D or is empty, and sizes beyond int.
    if (!ds || !document) return QImage();
    const NDArray d = ds->data();
    if (d.ndim() != 2 || d.rows() == 0 || d.cols() == 0 || !d.data()) return QImage();
    if (d.rows() > std::size_t(std::numeric_limits<int>::max()) ||
        d.cols() > std::size_t(std::numeric_limits<int>::max()))
        return QImage();
    const int nrows = int(d.rows()), ncols = int(d.cols());
    const auto [lo, hi] = valueRange();
    const ColorMap cmap =
        document->evaluate()->getColormap(settings->value(QStringLiteral("colorMap")).toStr(),
                                          settings->value(QStringLiteral("colorInvert")).toBool());
    NDArray trans;
    // The transparency dataset is read through its setting; anything that is not a non-empty 2D
    // array within int range means no transparency.
    const auto tds = std::dynamic_pointer_cast<Dataset2DBase>(
        static_cast<setting::Dataset*>(settings->setting(QStringLiteral("transparencyData")))
            ->getData(*document));
    if (tds) trans = tds->data();
    const bool hastrans = trans.ndim() == 2 && trans.data() && trans.rows() > 0 &&
                          trans.cols() > 0 &&
                          trans.rows() <= std::size_t(std::numeric_limits<int>::max()) &&
                          trans.cols() <= std::size_t(std::numeric_limits<int>::max());

    // the cells wanted, in data order (row 0 lowest)
    Array2DView view(d.data(), nrows, ncols);
    Array2DView tview;
    if (hastrans) tview = Array2DView(trans.data(), int(trans.rows()), int(trans.cols()));
    std::vector<double> picked, tpicked;
    // With cells chosen, they are copied into a compact array and the view is pointed at it.
    // Without a choice the whole dataset is coloured in place.
    if (cols || imagerows) {
        std::vector<int> c, r;
        if (cols) {
            c = *cols;
        } else {
            c.resize(std::size_t(ncols));
            for (int i = 0; i < ncols; ++i)
                c[std::size_t(i)] = i;
        }
        if (imagerows) {
            // Image rows are turned into data rows and the order is reversed, so the copy stays in
            // data order. Example: nrows 100 and image rows {0, 1} give data rows {98, 99}.
            for (auto it = imagerows->rbegin(); it != imagerows->rend(); ++it)
                r.push_back(nrows - 1 - *it);
        } else {
            for (int i = 0; i < nrows; ++i)
                r.push_back(i);
        }
        // Selecting no cells gives a null image.
        if (c.empty() || r.empty()) return QImage();
        picked.resize(c.size() * r.size());
        if (hastrans) tpicked.resize(picked.size());
        double* out = picked.data();
        double* tout = tpicked.data();
        for (int row : r) {
            const double* in = view.row(row);
            for (int col : c)
                *out++ = in[col];
            if (!hastrans) continue;
            // A transparency dataset smaller than the data gives NaN for the cells it does not
            // cover.
            for (int col : c)
                *tout++ = row < tview.rows && col < tview.cols
                              ? tview.at(row, col)
                              : std::numeric_limits<double>::quiet_NaN();
        }
        // picked and tpicked stay alive until applyColorMap returns, because they are in this
        // scope.
        view = Array2DView(picked.data(), int(r.size()), int(c.size()));
        if (hastrans) tview = Array2DView(tpicked.data(), int(r.size()), int(c.size()));
    }
    try {
        return applyColorMap(cmap, settings->value(QStringLiteral("colorScaling")).toStr(), view,
                             lo, hi, int(settings->value(QStringLiteral("transparency")).toInt()),
                             tview);
    } catch (const ColorMapError&) {
        return QImage();
    }
}

PointPlotter::ColorbarParameters ImagePlotter::getColorbarParameters() const {
    const auto [lo, hi] = valueRange();
    // The colour bar uses the same range, scaling, map, transparency and inversion as the image.
    return {lo,
            hi,
            settings->value(QStringLiteral("colorScaling")).toStr(),
            settings->value(QStringLiteral("colorMap")).toStr(),
            int(settings->value(QStringLiteral("transparency")).toInt()),
            settings->value(QStringLiteral("colorInvert")).toBool()};
}

void ImagePlotter::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis,
                            const QRectF& posn, const QRectF& clip) {
    const auto ds = dataset();
    if (!ds) return;
    const NDArray d = ds->data();
    if (d.ndim() != 2 || d.rows() == 0 || d.cols() == 0 ||
        d.rows() > std::size_t(std::numeric_limits<int>::max()) ||
        d.cols() > std::size_t(std::numeric_limits<int>::max()))
        return;
    const QString mode = settings->value(QStringLiteral("drawMode")).toStr();
    const bool linearaxes = xaxis->isLinear() && yaxis->isLinear();
    // Pixel-edge drawing is used for a non-linear image, and for non-linear axes when mapping is
    // "pixels"; every other case takes the linear path.
    if (!ds->isLinearImage() ||
        (!linearaxes && settings->value(QStringLiteral("mapping")).toStr() ==
                            QLatin1String("pixels"))) {
        // every pixel edge through the axes
        xaxis->dataToPlotterCoords(posn, std::vector<double>{0});
        yaxis->dataToPlotterCoords(posn, std::vector<double>{0});
        // A data value is multiplied by the axis data scale before it becomes a plotter
        // coordinate.
        const auto fx = [xaxis](double v) { return xaxis->graphToPlotter(v * xaxis->dataScale()); };
        const auto fy = [yaxis](double v) { return yaxis->graphToPlotter(v * yaxis->dataScale()); };
        auto [xe, ye] = ds->getPixelEdges(fx, fy);
        const QImage img = makeImage();
        // There must be one more edge than image columns and image rows, or nothing is drawn.
        if (img.isNull() || int(xe.size()) != img.width() + 1 ||
            int(ye.size()) != img.height() + 1)
            return;
        drawNonlinearImage(painter, img, std::move(xe), std::move(ye), clip, mode);
        return;
    }
    // The data range ends go through the axes; py[1], the end of the y range, is where the top
    // image row is drawn.
    const auto [xr, yr] = ds->getDataRanges();
    const std::vector<double> px =
        xaxis->dataToPlotterCoords(posn, std::vector<double>{xr.first, xr.second});
    const std::vector<double> py =
        yaxis->dataToPlotterCoords(posn, std::vector<double>{yr.first, yr.second});
    // the image's top row is the last data row, at the end of the y range
    drawLinearImage(painter, int(d.cols()), int(d.rows()), px[0], py[1], px[1], py[0], clip,
                    mode, [this](const std::vector<int>& cols, const std::vector<int>& rows) {
                        return makeImage(&cols, &rows);
                    });
}
