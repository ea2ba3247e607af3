/*
 * Turns the dataset expression into a per-point keep or drop mask and applies it to each named
 * input, making plain filtered copies. One DatasetFilterGenerator computes the copies for all
 * inputs of a filter and holds them in results_ until the document changes. Each DatasetFiltered
 * asks that shared generator for its own input's copy through current(), and forwards nearly every
 * query to that copy. OperationDatasetsFilter makes one generator per do_, so all of its output
 * datasets share it. The first of those outputs in the document writes the single save command for
 * all of them.
 */
#include "derived/filtered.h"

#include "datasets/datasettext.h"
#include "document/datasetexpression.h"
#include "document/document.h"
#include "utils/translate.h"
#include "utils/value.h"

#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr const TrContext& tr = trctx::Datasets;

// The column cut to n values, then reduced to the kept points or, with
// blanking, kept whole with NaN at the others.
Column filterColumn(const Column& c, const std::vector<bool>& keep, bool blank) {
    if (c.isNull()) return c;
    const std::size_t n = std::min(c.size(), keep.size());
    std::vector<double> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i])
            out.push_back(c[i]);
        else if (blank)
            out.push_back(std::numeric_limits<double>::quiet_NaN());
    }
    return Column(std::move(out));
}

} // namespace

// ---------------------------------------------------------------- generator

DatasetFilterGenerator::DatasetFilterGenerator(const QString& inexpr, const QStringList& indatasets,
                                               const QString& prefix, const QString& suffix,
                                               bool invert, bool replaceblanks)
    : inexpr_(inexpr), indatasets_(indatasets), prefix_(prefix), suffix_(suffix), invert_(invert),
      replaceblanks_(replaceblanks) {}

QStringList DatasetFilterGenerator::evaluateFilter(Document* doc) const {
    // Returns no messages and keeps results_ as it is when there is no document or when cache_
    // reports the document as current.
    if (!doc || cache_.isCurrent(doc)) return {};
    // Results are cleared before recomputing, so an input that now fails gives null from
    // filtered() rather than an outdated copy.
    results_.clear();
    const QStringList msgs = compute(doc);
    if (!msgs.isEmpty()) doc->log(msgs.join(QLatin1Char('\n')));
    return msgs;
}

std::shared_ptr<DatasetBase> DatasetFilterGenerator::filtered(Document* doc,
                                                              const QString& namein) const {
    evaluateFilter(doc);
    const auto it = results_.find(namein);
    return it == results_.end() ? nullptr : it->second;
}

QStringList DatasetFilterGenerator::compute(Document* doc) const {
    // The filter must evaluate to exactly one numeric 1D dataset; each way of failing gives a
    // single message and no results.
    const auto fds = evalDatasetExpression(doc, inexpr_, QStringLiteral("numeric"), 1);
    if (!fds) return {tr("Invalid filter expression: '%1'").arg(inexpr_)};
    if (fds->dimensions() != 1)
        return {tr("Invalid number of dimensions in filter expression '%1'").arg(inexpr_)};
    const auto* f1 = dynamic_cast<const Dataset1DBase*>(fds.get());
    if (fds->datatype() != QLatin1String("numeric") || !f1)
        return {tr("Input filter expression non-numeric: '%1'").arg(inexpr_)};

    // The mask is as long as the filter expression's values, not as long as any input.
    std::vector<bool> filter;
    for (double v : f1->data())
        filter.push_back((v != 0) != invert_); // NaN is not zero: it keeps the point

    QStringList msgs;
    for (const QString& name : indatasets_) {
        const auto ds = doc->findData(name);
        // Names with no dataset in the document are skipped without a message.
        if (!ds) continue;
        if (ds->dimensions() != 1) {
            msgs << tr("Filtered dataset '%1' has more than 1 dimension").arg(name);
            continue;
        }
        if (const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
            d1 && ds->datatype() == QLatin1String("numeric")) {
            std::vector<bool> keep = filter;
            // Each input gets its own mask cut to its length. With a filter of 10 values and an
            // input of 7, only the first 7 entries of the mask count.
            keep.resize(std::min(keep.size(), d1->length()));
            RowData cols;
            for (const QString& col : d1->columns()) {
                const Column c =
                    filterColumn(std::get<Column>(d1->columnValues(col)), keep, replaceblanks_);
                // Columns that come back null, such as absent error columns, are left out of cols,
                // so the copy has none.
                if (!c.isNull()) cols[col] = c;
            }
            // The copy comes from the input's own returnCopyWithNewData, so it keeps the input's
            // kind of 1D dataset with the filtered columns.
            results_[name] = d1->returnCopyWithNewData(cols);
        } else if (const ColumnValues vals = ds->columnValues(QStringLiteral("data"));
                   ds->datatype() == QLatin1String("text") &&
                   std::holds_alternative<QStringList>(vals)) {
            const QStringList& texts = std::get<QStringList>(vals);
            // For text inputs, dropped points are removed, or become empty strings when blanking
            // is on.
            const std::size_t n = std::min(filter.size(), std::size_t(texts.size()));
            QStringList out;
            for (std::size_t i = 0; i < n; ++i) {
                if (filter[i])
                    out << texts[int(i)];
                else if (replaceblanks_)
                    out << QString();
            }
            results_[name] = std::make_shared<DatasetText>(out);
        } else {
            msgs << tr("Could not filter dataset '%1'").arg(name);
        }
    }
    return msgs;
}

// ---------------------------------------------------------------- dataset

DatasetFiltered::DatasetFiltered(std::shared_ptr<DatasetFilterGenerator> gen, const QString& namein)
    : gen_(std::move(gen)), namein_(namein) {
    // Starts with zero length, so the dataset is empty until current() first succeeds.
    data_ = Column(std::size_t(0));
}

std::shared_ptr<DatasetBase> DatasetFiltered::current() const {
    // The generator recomputes here only if the owning document changed. A null result, meaning no
    // document or a failed input, becomes an empty plain Dataset.
    std::shared_ptr<DatasetBase> ds = gen_->filtered(Document::owning(this), namein_);
    if (!ds) ds = std::make_shared<Dataset>();
    // Compared by pointer: every recompute stores new objects, so the column members are copied
    // again only after an actual recompute.
    if (ds != current_) {
        current_ = ds;
        const auto* d1 = dynamic_cast<const Dataset1DBase*>(ds.get());
        // A non-1D result, such as the text copy, leaves data_ empty and the error columns null.
        data_ = d1 ? d1->data() : Column(std::size_t(0));
        serr_ = d1 ? d1->serr() : Column();
        perr_ = d1 ? d1->perr() : Column();
        nerr_ = d1 ? d1->nerr() : Column();
    }
    return current_;
}

void DatasetFiltered::updateValues() const {
    // current() both refreshes the cached columns and returns the copy, so calling it is all the
    // refresh needs.
    current();
}

QString DatasetFiltered::datatype() const {
    return current()->datatype();
}

QString DatasetFiltered::displaytype() const {
    return current()->displaytype();
}

QString DatasetFiltered::dstype() const {
    // The one query answered by this class itself rather than by the current copy.
    return tr("Filtered");
}

QStringList DatasetFiltered::columns() const {
    return current()->columns();
}

QStringList DatasetFiltered::columnDescriptions() const {
    return current()->columnDescriptions();
}

QString DatasetFiltered::userSize() const {
    return current()->userSize();
}

QString DatasetFiltered::description() const {
    return current()->description();
}

QString DatasetFiltered::userPreview() const {
    return current()->userPreview();
}

ColumnValues DatasetFiltered::columnValues(const QString& column) const {
    return current()->columnValues(column);
}

Value DatasetFiltered::uiDataItemToData(const Value& value) const {
    return current()->uiDataItemToData(value);
}

QString DatasetFiltered::datasetAsText(const QString& fmt, const QString& join) const {
    return current()->datasetAsText(fmt, join);
}

std::shared_ptr<DatasetBase> DatasetFiltered::returnCopy() const {
    return current()->returnCopy();
}

std::shared_ptr<DatasetBase> DatasetFiltered::returnCopyWithNewData(const RowData& columns) const {
    // A 1D copy makes the new dataset itself. Otherwise the current value is treated as the
    // DatasetText that compute makes for text inputs.
    if (const auto* d1 = dynamic_cast<const Dataset1DBase*>(current().get()))
        return d1->returnCopyWithNewData(columns);
    return static_cast<const DatasetText*>(current().get())->returnCopyWithNewData(columns);
}

QString DatasetFiltered::linkedInformation() const {
    return tr("Filtered '%1' using '%2'").arg(namein_, gen_->inexpr());
}

void DatasetFiltered::saveDataRelationToText(QTextStream& stream, const QString& name) const {
    const Document* doc = Document::owning(this);
    if (!doc) return;
    // the first of the generator's datasets in name order writes the command
    // for all of them
    QString first;
    ValueList inputs;
    // Collects the inputs of every dataset sharing this generator, in the order doc->data() yields
    // them.
    for (const auto& [n, ds] : doc->data()) {
        const auto* f = dynamic_cast<const DatasetFiltered*>(ds.get());
        if (!f || f->gen_ != gen_) continue;
        if (first.isNull()) first = n;
        inputs.emplace_back(f->namein_);
    }
    // Only the first of those datasets writes, so one filter gives one command. For outputs f_x
    // and f_y of inputs x and y, saving f_x writes the command naming both x and y, and saving f_y
    // writes nothing.
    if (first != name) return;
    QString line = QStringLiteral("FilterDatasets(") + Value(gen_->inexpr()).repr() +
                   QStringLiteral(", ") + Value::list(std::move(inputs)).repr();
    // Options are written only when they differ from their defaults of empty text and false.
    if (!gen_->prefix().isEmpty())
        line += QStringLiteral(", prefix=") + Value(gen_->prefix()).repr();
    if (!gen_->suffix().isEmpty())
        line += QStringLiteral(", suffix=") + Value(gen_->suffix()).repr();
    if (gen_->invert()) line += QStringLiteral(", invert=True");
    if (gen_->replaceblanks()) line += QStringLiteral(", replaceblanks=True");
    stream << line << QStringLiteral(")\n");
}

// ---------------------------------------------------------------- operation

OperationDatasetsFilter::OperationDatasetsFilter(const QString& inexpr,
                                                 const QStringList& indatasets,
                                                 const QString& prefix, const QString& suffix,
                                                 bool invert, bool replaceblanks)
    : inexpr_(inexpr), indatasets_(indatasets), prefix_(prefix), suffix_(suffix), invert_(invert),
      replaceblanks_(replaceblanks) {}

QString OperationDatasetsFilter::descr() const {
    return trctx::Operation("filter datasets");
}

std::shared_ptr<DatasetFilterGenerator> OperationDatasetsFilter::makeGenerator() const {
    return std::make_shared<DatasetFilterGenerator>(inexpr_, indatasets_, prefix_, suffix_, invert_,
                                                    replaceblanks_);
}

void OperationDatasetsFilter::do_(Document& doc) {
    // One generator shared by every output, so the filter is evaluated once per document change
    // for all of them.
    const auto gen = makeGenerator();
    old_.clear();
    for (const QString& name : indatasets_) {
        const QString out = prefix_ + name + suffix_;
        // The earlier dataset under the output name is recorded even when it is null, so undo
        // knows to leave the name empty.
        old_.emplace_back(out, doc.findData(out));
        doc.setData(out, std::make_shared<DatasetFiltered>(gen, name));
    }
}

void OperationDatasetsFilter::undo(Document& doc) {
    // Reverse order matters when two inputs map to the same output name. The first entry holds
    // what was there before do_, and it is restored last.
    for (auto it = old_.rbegin(); it != old_.rend(); ++it) {
        if (doc.hasData(it->first)) doc.deleteData(it->first);
        if (it->second) doc.setData(it->first, it->second);
    }
    old_.clear();
}

QStringList OperationDatasetsFilter::check(Document& doc) const {
    // A fresh generator, so the check stores nothing and leaves the stored generators' results
    // alone. Its messages are also written to the document log.
    return makeGenerator()->evaluateFilter(&doc);
}
