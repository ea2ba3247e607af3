/*
 * Bins the finite values of a dataset expression and shows the result as two linked 1D datasets:
 * the bin positions, with error bars spanning each bin, and the bin values. One shared generator
 * holds the settings and computes a cached Result, and each dataset copies its own half of that
 * Result into its columns. The generator recomputes when the document changes, and each dataset
 * refills only when its own changeset memo is out of date. The operation builds the generator and
 * its two datasets and stores them under names, and undo puts back whatever those names held
 * before.
 */
#include "derived/histogram.h"

#include "datasets/datasetutils.h"
#include "document/datasetexpression.h"
#include "document/document.h"
#include "utils/translate.h"
#include "utils/value.h"

#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr const TrContext& tr = trctx::Datasets;

// More bins than this would only exhaust memory; such a histogram has no
// values.
constexpr int kMaxBins = 1000000;

// The order of both tables must match the Method and Cumulative enums, because parseChoice returns
// E(i) and methodName and cumulativeName index these tables by the enum value.
const char* const kMethods[] = {"counts", "density", "fractions"};
const char* const kCumulative[] = {"none", "smalltolarge", "largetosmall"};

// The match is exact and case-sensitive, and the position of the match becomes the enum value; any
// other text throws.
template <class E, std::size_t N>
E parseChoice(const QString& text, const char* const (&names)[N], const char* what) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == QLatin1String(names[i])) return E(i);
    throw DatasetValueError(tr("Invalid histogram %1 '%2'").arg(QLatin1String(what), text));
}

// An absent bound is saved as the string "Auto" so the saved command can say so.
Value boundValue(const std::optional<double>& v) {
    return v ? Value(*v) : Value(QStringLiteral("Auto"));
}

QString boundText(const std::optional<double>& v) {
    return v ? formatNumberC("%g", *v) : QStringLiteral("Auto");
}

} // namespace

// ---------------------------------------------------------------- generator

DatasetHistoGenerator::DatasetHistoGenerator(Document* doc, const QString& inexpr,
                                             std::optional<std::vector<double>> binmanual,
                                             const BinParams& binparams, const QString& method,
                                             const QString& cumulative, bool errors)
    : document_(doc), inexpr_(inexpr), binmanual_(std::move(binmanual)), binparams_(binparams),
      method_(parseChoice<Method>(method, kMethods, "method")),
      cumulative_(parseChoice<Cumulative>(cumulative, kCumulative, "cumulative mode")),
      errors_(errors) {}

// Manual edges, when given, override numbins and the bounds entirely; otherwise n equal-width bins
// are made (equal in log space when logarithmic) between the bounds or the data extremes.
std::vector<double> DatasetHistoGenerator::binEdges(const std::vector<double>& values) const {
    std::vector<double> edges;
    if (binmanual_) {
        // Non-finite edges are dropped and duplicates removed, so {3, 1, 1, NaN} becomes {1, 3},
        // which is one bin; fewer than two distinct edges give no bins.
        for (double e : *binmanual_)
            if (std::isfinite(e)) edges.push_back(e);
        // bins are found by searching the edges, which must therefore rise
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        if (edges.size() < 2) edges.clear();
        return edges;
    }
    const int n = binparams_.numbins;
    if (n < 1 || n > kMaxBins || values.empty()) return edges;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // Each unset bound falls back to the data minimum or maximum.
    double mn = binparams_.minimum.value_or(*lo);
    double mx = binparams_.maximum.value_or(*hi);
    if (binparams_.logarithmic) {
        // A logarithmic range needs positive ends, so a nonpositive or NaN bound is replaced by a
        // tiny or huge positive value.
        if (!(mn > 0)) mn = 1e-99;
        if (!(mx > 0)) mx = 1e99;
    } else if (mn == mx) {
        // a range of one value would make bins without width
        mn -= 0.5;
        mx += 0.5;
    }
    // A reversed range gives no bins, for example a minimum of 10 with a maximum of 2, as does a
    // non-finite one.
    if (!(mx > mn) || !std::isfinite(mn) || !std::isfinite(mx)) return edges;
    edges.resize(std::size_t(n) + 1);
    if (binparams_.logarithmic) {
        // The edges are spaced evenly in log space: mn 1, mx 100 and n 2 give edges 1, 10 and 100.
        const double l0 = std::log(mn), l1 = std::log(mx);
        for (int i = 0; i <= n; ++i)
            edges[std::size_t(i)] = std::exp(l0 + double(i) * (l1 - l0) / double(n));
    } else {
        // For example, mn 0, mx 2 and n 4 give a step of 0.5 and edges 0, 0.5, 1, 1.5 and 2.
        const double step = (mx - mn) / double(n);
        for (int i = 0; i <= n; ++i)
            edges[std::size_t(i)] = mn + double(i) * step;
    }
    // The ends are pinned exactly so that rounding in exp or the step cannot leave the extreme
    // data value outside the last edge.
    edges.front() = mn;
    edges.back() = mx;
    return edges;
}

QString DatasetHistoGenerator::methodName() const {
    return QLatin1String(kMethods[int(method_)]);
}

QString DatasetHistoGenerator::cumulativeName() const {
    return QLatin1String(kCumulative[int(cumulative_)]);
}

// The result stays cached until the document changes; result_ is mutable so this const call can
// refill it.
const DatasetHistoGenerator::Result& DatasetHistoGenerator::result() const {
    if (cache_.isCurrent(document_)) return result_;
    // Clearing the result first means every early return below yields an empty Result.
    result_ = Result();

    std::vector<double> values;
    // The expression must evaluate to a numeric 1D dataset; anything else yields no values.
    if (auto ds = std::dynamic_pointer_cast<Dataset1DBase>(
            evalDatasetExpression(document_, inexpr_, QStringLiteral("numeric"), 1))) {
        for (double v : ds->data())
            if (std::isfinite(v)) values.push_back(v);
    }
    if (values.empty()) return result_;
    const std::vector<double> edges = binEdges(values);
    if (edges.empty()) return result_;
    const std::size_t nbins = edges.size() - 1;

    std::vector<double> counts(nbins, 0.0);
    for (double v : values) {
        // Values outside the edges are not binned, but they still count in values.size() below.
        if (v < edges.front() || v > edges.back()) continue;
        // bins hold their left edge; the last also its right edge
        std::size_t i =
            std::size_t(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
        counts[std::min(i, nbins) - 1] += 1;
    }

    Result& r = result_;
    r.centres.resize(nbins);
    r.centresNeg.resize(nbins);
    r.centresPos.resize(nbins);
    for (std::size_t i = 0; i < nbins; ++i) {
        const double l = edges[i], h = edges[i + 1];
        // Automatic logarithmic bins use the geometric centre; l 1 and h 100 give c 10, centresNeg
        // -9 and centresPos 90. Manual bins always use the midpoint.
        const double c = binparams_.logarithmic && !binmanual_ ? std::sqrt(l * h) : 0.5 * (l + h);
        r.centres[i] = c;
        r.centresNeg[i] = l - c;
        r.centresPos[i] = h - c;
    }

    // The total is the number of values inside the edges, not all the finite values.
    double total = 0;
    for (double c : counts)
        total += c;
    r.values = counts;
    double errfactor = 1;
    switch (method_) {
    case Method::Counts:
        break;
    case Method::Density:
        for (std::size_t i = 0; i < nbins; ++i)
            r.values[i] /= total * (edges[i + 1] - edges[i]);
        errfactor = 1 / (total * (edges[1] - edges[0]));
        break;
    case Method::Fractions:
        for (double& v : r.values)
            v /= double(values.size());
        // Fractions are taken of all finite values, including those outside the edges, so they can
        // sum to less than 1.
        errfactor = 1 / double(values.size());
        break;
    }

    // For counts [1, 2, 3], SmallToLarge gives [1, 3, 6] and LargeToSmall gives [6, 5, 3].
    const auto accumulate = [this](std::vector<double>& v) {
        if (cumulative_ == Cumulative::SmallToLarge)
            std::partial_sum(v.begin(), v.end(), v.begin());
        else if (cumulative_ == Cumulative::LargeToSmall)
            std::partial_sum(v.rbegin(), v.rend(), v.rbegin());
    };
    accumulate(r.values);
    if (errors_) {
        // The raw counts are accumulated the same way so that the errors follow the cumulative
        // counts and are then scaled like the values.
        accumulate(counts);
        r.valuesNeg.resize(nbins);
        r.valuesPos.resize(nbins);
        for (std::size_t i = 0; i < nbins; ++i) {
            const double c = counts[i];
            // Gehrels' approximation to the Poisson 1-sigma limits
            r.valuesPos[i] = (1 + std::sqrt(c + 0.75)) * errfactor;
            // A count of 0 gets a lower error of 0 and an upper error of about 1.866 times
            // errfactor; a count of 1 gets about -0.866 and 2.32.
            r.valuesNeg[i] = -(c > 0 ? std::sqrt(c - 0.25) : 0.0) * errfactor;
        }
    }
    return result_;
}

// This gives, for example, "Histogram of 'x' with 10 bins from Auto to 5".
QString DatasetHistoGenerator::linkedInformation() const {
    const QString bins =
        binmanual_ ? tr("manual bins")
                   : tr("%1 bins from %2 to %3")
                         .arg(QString::number(binparams_.numbins), boundText(binparams_.minimum),
                              boundText(binparams_.maximum));
    return tr("Histogram of '%1' with %2").arg(inexpr_, bins);
}

QString DatasetHistoGenerator::saveText() const {
    // The name is found by searching the document's datasets; an expired dataset, or one not
    // stored, gives "".
    const auto nameOf = [this](const std::weak_ptr<DatasetBase>& w) {
        const auto ds = w.lock();
        if (!ds) return QString();
        for (const auto& [name, d] : document_->data())
            if (d == ds) return name;
        return QString();
    };
    Value manual;
    if (binmanual_) {
        ValueList edges;
        for (double e : *binmanual_)
            edges.emplace_back(e);
        manual = Value::list(std::move(edges));
    }
    // The tuple order is numbins, minimum, maximum, logarithmic, with absent bounds written as
    // "Auto".
    const Value params = Value::tuple({binparams_.numbins, boundValue(binparams_.minimum),
                                       boundValue(binparams_.maximum), binparams_.logarithmic});
    // The method and cumulative mode are written as their table names, which the constructor
    // parses back.
    return QStringLiteral("CreateHistogram(") + Value(inexpr_).repr() + QStringLiteral(", ") +
           Value(nameOf(binsds)).repr() + QStringLiteral(", ") + Value(nameOf(valuesds)).repr() +
           QStringLiteral(", binparams=") + params.repr() + QStringLiteral(", binmanual=") +
           manual.repr() + QStringLiteral(", method=") +
           Value(QLatin1String(kMethods[int(method_)])).repr() + QStringLiteral(", cumulative=") +
           Value(QLatin1String(kCumulative[int(cumulative_)])).repr() +
           QStringLiteral(", errors=") + Value(errors_).repr() + QStringLiteral(")\n");
}

// ---------------------------------------------------------------- datasets

QString DatasetHistoBase::dstype() const {
    return tr("Histogram");
}

// This is a per-dataset memo of the document and its changeset. The first call reports stale
// because doc_ starts null. A dataset not owned by any document never refills and keeps the empty
// column from its constructor.
bool DatasetHistoBase::stale() const {
    const Document* doc = Document::owning(this);
    if (!doc) return false;
    if (doc_ == doc && changeset_ == doc->changeset()) return false;
    doc_ = doc;
    changeset_ = doc->changeset();
    return true;
}

namespace {

// An empty error vector becomes an absent column, so the value errors disappear when errors are
// off.
Column columnOf(const std::vector<double>& v, bool optional) {
    if (optional && v.empty()) return Column();
    return Column(v);
}

} // namespace

// Both datasets share the generator, so whichever refills first computes the Result and the other
// reuses the cache.
void DatasetHistoBins::updateValues() const {
    if (!stale()) return;
    const auto& r = gen_->result();
    data_ = Column(r.centres);
    nerr_ = columnOf(r.centresNeg, true);
    perr_ = columnOf(r.centresPos, true);
}

void DatasetHistoValues::updateValues() const {
    if (!stale()) return;
    const auto& r = gen_->result();
    data_ = Column(r.values);
    nerr_ = columnOf(r.valuesNeg, true);
    perr_ = columnOf(r.valuesPos, true);
}

QString DatasetHistoBins::linkedInformation() const {
    return gen_->linkedInformation() + tr(" (bin positions)");
}

QString DatasetHistoValues::linkedInformation() const {
    return gen_->linkedInformation() + tr(" (bin values)");
}

// Only one command is needed for the pair, so the bins dataset writes it only when the values
// dataset is not stored in the document.
void DatasetHistoBins::saveDataRelationToText(QTextStream& stream, const QString&) const {
    // the values dataset writes the command while it is in the document
    const Document* doc = Document::owning(this);
    if (const auto vals = gen_->valuesds.lock(); vals && doc)
        for (const auto& kv : doc->data())
            if (kv.second == vals) return;
    stream << gen_->saveText();
}

void DatasetHistoValues::saveDataRelationToText(QTextStream& stream, const QString&) const {
    stream << gen_->saveText();
}

// ---------------------------------------------------------------- operation

OperationDatasetHistogram::OperationDatasetHistogram(
    const QString& inexpr, const QString& outbinsds, const QString& outvalsds,
    std::optional<std::vector<double>> binmanual, const DatasetHistoGenerator::BinParams& binparams,
    const QString& method, const QString& cumulative, bool errors)
    : inexpr_(inexpr), outbinsds_(outbinsds), outvalsds_(outvalsds),
      binmanual_(std::move(binmanual)), binparams_(binparams), method_(method),
      cumulative_(cumulative), errors_(errors) {}

QString OperationDatasetHistogram::descr() const {
    return trctx::Operation("make histogram");
}

// The generator keeps a raw pointer to the document. The datasets own the generator through
// shared_ptr, while it refers back to them only through weak_ptr, so they form no ownership cycle.
void OperationDatasetHistogram::do_(Document& doc) {
    auto gen = std::make_shared<DatasetHistoGenerator>(&doc, inexpr_, binmanual_, binparams_,
                                                       method_, cumulative_, errors_);
    std::shared_ptr<DatasetBase> bins = std::make_shared<DatasetHistoBins>(gen);
    std::shared_ptr<DatasetBase> vals = std::make_shared<DatasetHistoValues>(gen);
    gen->binsds = bins;
    gen->valuesds = vals;
    old_.clear();
    // The values dataset is stored before the bins dataset; undo walks old_ in reverse order.
    for (const auto& [name, ds] :
         {std::make_pair(outvalsds_, vals), std::make_pair(outbinsds_, bins)}) {
        if (name.isEmpty()) continue;
        // This records what the name held before, which is null when it held nothing, so that undo
        // can restore it.
        old_.emplace_back(name, doc.findData(name));
        doc.setData(name, ds);
    }
}

// Each new dataset is removed and the previous occupant, if any, is put back, latest first.
void OperationDatasetHistogram::undo(Document& doc) {
    for (auto it = old_.rbegin(); it != old_.rend(); ++it) {
        if (doc.hasData(it->first)) doc.deleteData(it->first);
        if (it->second) doc.setData(it->first, it->second);
    }
    old_.clear();
}
