/*
 * Registers the covariance plotter's settings and type, and turns its x and y data, plus optional
 * covariance matrix datasets, into ellipses drawn as filled, outlined polygons. ellipses() does
 * the shared computation and caches it by the document's changeset, so outlines(), getRange() and
 * dataDraw() reuse one result per document change. When all four matrix settings are blank, a
 * single ellipse comes from the mean and sample covariance of the finite x/y pairs; otherwise
 * there is one ellipse per row of the datasets. Each ellipse is sampled by ellipsePoints() from
 * the eigenvalues and eigenvectors of its matrix.
 */
#include "widgets/covariance.h"

#include "datasets/dataset1d.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "helpers/qtloops.h"
#include "utils/translate.h"
#include "widgets/axis.h"
#include "widgets/widgettypes.h"

#include <cmath>

using namespace setting;
using widgetdecl::add;

namespace {

constexpr const TrContext& tr = trctx::Widget;

// A line settings group with an extra "steps" setting, which outlines() reads as the number of
// points per ellipse.
class EllipseLine : public setting::Line {
public:
    EllipseLine(const QString& n, const QString& d, const QString& u, const QString& p)
        : Line(n, d, u, p) {
        add(std::make_unique<Int>(QStringLiteral("steps"), 25,
                                  tr("Number of steps to draw the ellipse"), tr("Steps"), false,
                                  false, 4));
        setting(QStringLiteral("color"))->newDefault(Value("auto"));
    }
};

// The line group must be named "Line", because outlines() and dataDraw() look it up by that name.
void addCovarianceSettings(Settings& s) {
    GenericPlotter::staticType().addSettings(s);
    add<DatasetExtended>(s, QStringLiteral("xData"), "x", tr("X data"), tr("X data"));
    add<DatasetExtended>(s, QStringLiteral("yData"), "y", tr("Y data"), tr("Y data"));
    // All four entries default to blank, which is what ellipses() checks to choose the from-data
    // path.
    for (const char* n : {"covxx", "covxy", "covyx", "covyy"})
        add<DatasetExtended>(s, QLatin1String(n), "",
                             tr("Covariance matrix entry [computed from data if blank]"),
                             QString::fromLatin1(n));
    s.add(std::make_unique<EllipseLine>(QStringLiteral("Line"), tr("Ellipse line"),
                                        tr("Ellipse line"), QStringLiteral("settings_plotline")));
    s.add(std::make_unique<PlotterFill>(QStringLiteral("Fill"), tr("Ellipse fill"),
                                        tr("Ellipse fill"),
                                        QStringLiteral("settings_plotfillbelow")));
}

// A failed evaluation is treated like a blank setting: an exception from getFloatArray gives
// nullopt, as do an empty setting and a widget with no document.
std::optional<std::vector<double>> values(const Widget& w, const char* name) {
    auto* s = static_cast<DatasetExtended*>(w.settings->setting(QLatin1String(name)));
    if (s->isEmpty() || !w.document) return std::nullopt;
    try {
        return s->getFloatArray(*w.document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isEmptySetting(const Widget& w, const char* name) {
    return static_cast<DatasetExtended*>(w.settings->setting(QLatin1String(name)))->isEmpty();
}

} // namespace

const WidgetType& CovariancePlotter::staticType() {
    static const WidgetType t = [] {
        WidgetType w = widgetdecl::makeType("covariance", GenericPlotter::staticType(), true,
                                            "Plot covariance ellipses",
                                            QStringList{QStringLiteral("graph")});
        w.addSettings = addCovarianceSettings;
        w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
            return std::make_unique<CovariancePlotter>(p, n);
        };
        return w;
    }();
    return t;
}

CovariancePlotter::CovariancePlotter(Widget* parent_, const QString& name_)
    : GenericPlotter(staticType(), parent_, name_) {}

// The changeset is stored before any early return, so an empty result from missing data is also
// kept until the document changes. The optional tells "never computed" apart from changeset 0,
// which is used when there is no document.
const std::vector<CovariancePlotter::Ellipse>& CovariancePlotter::ellipses() const {
    const quint64 now = document ? document->changeset() : 0;
    if (cachedAt_ && *cachedAt_ == now) return cache_;
    cachedAt_ = now;
    cache_.clear();
    const auto x = values(*this, "xData"), y = values(*this, "yData");
    if (!x || !y) return cache_;
    const bool fromdata = isEmptySetting(*this, "covxx") && isEmptySetting(*this, "covxy") &&
                          isEmptySetting(*this, "covyx") && isEmptySetting(*this, "covyy");
    if (fromdata) {
        std::vector<double> fx, fy;
        // Pairs only up to the shorter dataset, and drops a pair when either value is not finite.
        for (std::size_t i = 0, n = std::min(x->size(), y->size()); i < n; ++i)
            if (std::isfinite((*x)[i]) && std::isfinite((*y)[i])) {
                fx.push_back((*x)[i]);
                fy.push_back((*y)[i]);
            }
        if (fx.empty()) return cache_;
        const double n = double(fx.size());
        double mx = 0, my = 0;
        for (std::size_t i = 0; i < fx.size(); ++i) {
            mx += fx[i];
            my += fy[i];
        }
        mx /= n;
        my /= n;
        double sxx = 0, sxy = 0, syy = 0;
        // With a single point the covariance stays zero, so the ellipse collapses to the mean.
        // Otherwise the sums are divided by n - 1; for points (0,0) and (2,2) the mean is (1,1)
        // and sxx = sxy = syy = 2.
        if (fx.size() >= 2) {
            for (std::size_t i = 0; i < fx.size(); ++i) {
                sxx += (fx[i] - mx) * (fx[i] - mx);
                sxy += (fx[i] - mx) * (fy[i] - my);
                syy += (fy[i] - my) * (fy[i] - my);
            }
            sxx /= n - 1;
            sxy /= n - 1;
            syy /= n - 1;
        }
        cache_.push_back({mx, my, {sxx, sxy, sxy, syy}});
        return cache_;
    }
    const auto xx = values(*this, "covxx"), xy = values(*this, "covxy"),
               yx = values(*this, "covyx"), yy = values(*this, "covyy");
    // Any matrix setting that is blank or fails to evaluate gives no ellipses here, including when
    // only some of the four are blank.
    if (!xx || !xy || !yx || !yy) return cache_;
    const std::size_t n = std::min({x->size(), y->size(), xx->size(), xy->size(), yx->size(),
                                    yy->size()});
    for (std::size_t i = 0; i < n; ++i) {
        const Ellipse e{(*x)[i], (*y)[i], {(*xx)[i], (*xy)[i], (*yx)[i], (*yy)[i]}};
        // A row is dropped if its centre or any matrix entry is not finite.
        bool ok = std::isfinite(e.cx) && std::isfinite(e.cy);
        for (double v : e.cov)
            ok = ok && std::isfinite(v);
        if (ok) cache_.push_back(e);
    }
    return cache_;
}

// The eigenvalues of [[a, b], [c, d]] are half ± sqrt(diff² + bc). For a = 4, d = 1 and b = c = 0:
// half = 2.5, diff = 1.5, root = 1.5, so l = {4, 1}, the vectors are (1,0) and (0,1), and the
// semi-axes are 2 and 1.
std::optional<QPolygonF> CovariancePlotter::ellipsePoints(const Ellipse& e, int steps) {
    const double a = e.cov[0], b = e.cov[1], c = e.cov[2], d = e.cov[3];
    const double half = (a + d) / 2, diff = (a - d) / 2;
    const double disc = diff * diff + b * c;
    // A negative discriminant means complex eigenvalues, and no real ellipse exists.
    if (disc < 0) return std::nullopt;
    const double root = std::sqrt(disc);
    const double l[2] = {half + root, half - root};
    QPointF v[2];
    for (int k = 0; k < 2; ++k) {
        QPointF vec;
        // The eigenvector comes from the first row when b is nonzero, otherwise from the second
        // row. For a diagonal matrix the larger entry's axis goes with l[0], the larger
        // eigenvalue.
        if (b != 0)
            vec = QPointF(b, l[k] - a);
        else if (c != 0)
            vec = QPointF(l[k] - d, c);
        else
            vec = k == 0 ? (a >= d ? QPointF(1, 0) : QPointF(0, 1))
                         : (a >= d ? QPointF(0, 1) : QPointF(1, 0));
        const double len = std::hypot(vec.x(), vec.y());
        // The vectors are normalised so that the semi-axis lengths come only from the square roots
        // of the eigenvalues.
        v[k] = len > 0 ? vec / len : QPointF(k == 0 ? 1 : 0, k == 0 ? 0 : 1);
    }
    const double s1 = std::sqrt(l[0]), s2 = std::sqrt(l[1]);
    QPolygonF out;
    out.reserve(steps);
    // The points are not closed back to t = 0; dataDraw closes the path instead.
    for (int j = 0; j < steps; ++j) {
        const double t = 2 * M_PI * j / steps;
        out << QPointF(e.cx, e.cy) + s1 * std::cos(t) * v[0] + s2 * std::sin(t) * v[1];
    }
    return out;
}

// One ellipse with complex eigenvalues empties the whole result, so nothing is drawn and the axes
// are not widened. The steps value is raised to at least 4.
std::vector<QPolygonF> CovariancePlotter::outlines() const {
    std::vector<QPolygonF> out;
    const int steps =
        int(settings->group(QStringLiteral("Line"))->value(QStringLiteral("steps")).toInt());
    for (const Ellipse& e : ellipses()) {
        const auto pts = ellipsePoints(e, std::max(steps, 4));
        if (!pts) return {};
        out.push_back(*pts);
    }
    return out;
}

std::vector<std::pair<QString, QString>> CovariancePlotter::affectsAxisRange() const {
    return {{settings->value(QStringLiteral("xAxis")).toStr(), QStringLiteral("sx")},
            {settings->value(QStringLiteral("yAxis")).toStr(), QStringLiteral("sy")}};
}

// Only widens the range, using every finite outline vertex in the coordinate named by depname
// ("sx" or "sy", as affectsAxisRange gives them).
void CovariancePlotter::getRange(::Axis* axis, const QString& depname, AxisRange& range) const {
    (void)axis;
    const bool isx = depname == QLatin1String("sx");
    for (const QPolygonF& p : outlines())
        for (const QPointF& q : p) {
            const double v = isx ? q.x() : q.y();
            if (!std::isfinite(v)) continue;
            range[0] = std::min(range[0], v);
            range[1] = std::max(range[1], v);
        }
}

void CovariancePlotter::dataDraw(PainterRoot& painter, ::Axis* xaxis, ::Axis* yaxis,
                                 const QRectF& posn, const QRectF& clip) {
    const std::vector<QPolygonF> polys = outlines();
    if (polys.empty()) return;
    const PaintScale scale = painter.paintScale();
    auto* line = static_cast<setting::Line*>(settings->group(QStringLiteral("Line")));
    const QPen pen = line->makeQPenWHide(scale);
    const ExtendedBrush fill =
        static_cast<BrushExtended*>(settings->group(QStringLiteral("Fill")))
            ->makeExtendedBrush(scale);
    // The clip box is grown by twice the pen width, so an outline near the edge is not cut where
    // the clipped polygon meets the box. A hidden pen adds nothing.
    const double w = pen.style() == Qt::NoPen ? 0 : pen.widthF();
    const QRectF box = clip.adjusted(-2 * w, -2 * w, 2 * w, 2 * w);
    const bool xlog = xaxis->plottedLog(), ylog = yaxis->plottedLog();
    for (const QPolygonF& poly : polys) {
        std::vector<double> x, y;
        for (const QPointF& p : poly) {
            // On log axes the values are clamped to [1e-99, 1e99], so non-positive coordinates
            // still map to finite plotter positions.
            x.push_back(xlog ? std::clamp(p.x(), 1e-99, 1e99) : p.x());
            y.push_back(ylog ? std::clamp(p.y(), 1e-99, 1e99) : p.y());
        }
        const std::vector<double> px = xaxis->dataToPlotterCoords(posn, Array1DView(x));
        const std::vector<double> py = yaxis->dataToPlotterCoords(posn, Array1DView(y));
        QPolygonF plotted;
        for (std::size_t i = 0; i < px.size(); ++i)
            plotted << QPointF(px[i], py[i]);
        QPolygonF clipped;
        polygonClip(plotted, box, clipped);
        // A clipped result with fewer than two points encloses nothing and is skipped.
        if (clipped.size() < 2) continue;
        QPainterPath path;
        path.addPolygon(clipped);
        path.closeSubpath();
        brushExtFillPath(painter, fill, path, false, &pen);
    }
}
