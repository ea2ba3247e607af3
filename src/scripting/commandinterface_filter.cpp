// The commands that make filtered and histogram datasets.
#include "scripting/commandinterface.h"

#include "datasets/datasetbase.h"
#include "derived/filtered.h"
#include "derived/histogram.h"
#include "document/document.h"
#include "utils/translate.h"

namespace {

// Messages and the error text here use the CommandInterface translation context.
constexpr const TrContext& tr = trctx::CommandInterface;

} // namespace

// At least one of prefix and suffix must be non-empty. This is checked before anything is applied,
// so a refused call leaves the document unchanged.
void CommandInterface::FilterDatasets(const QString& filterexpr, const QStringList& dataset_list,
                                      const QString& prefix, const QString& suffix, bool invert,
                                      bool replaceblanks) {
    if (prefix.isEmpty() && suffix.isEmpty())
        throw DatasetValueError(tr("Prefix and/or suffix must be given"));
    document->apply(std::make_unique<OperationDatasetsFilter>(filterexpr, dataset_list, prefix,
                                                              suffix, invert, replaceblanks));
    if (!verbose) return;
    // The dataset names are gathered into a Value list, so the message shows them as a
    // Python-style list repr.
    ValueList names;
    for (const QString& n : dataset_list)
        names.emplace_back(n);
    print(tr("Filtered datasets %1 using expression %2. Output prefix=%3, suffix=%4")
              .arg(Value::list(std::move(names)).repr(), filterexpr, prefix, suffix));
}

// The optional bin tuple is unpacked into the generator's BinParams. When it is absent, params
// keeps its default-constructed values. The manual bin edges are moved into the operation.
void CommandInterface::CreateHistogram(const QString& inexpr, const QString& outbinsds,
                                       const QString& outvalsds,
                                       std::optional<HistoBinParams> binparams,
                                       std::optional<std::vector<double>> binmanual,
                                       const QString& method, const QString& cumulative,
                                       bool errors) {
    DatasetHistoGenerator::BinParams params;
    // The tuple order is fixed: bin count, minimum, maximum, then the logarithmic flag.
    if (binparams)
        std::tie(params.numbins, params.minimum, params.maximum, params.logarithmic) = *binparams;
    document->apply(std::make_unique<OperationDatasetHistogram>(
        inexpr, outbinsds, outvalsds, std::move(binmanual), params, method, cumulative, errors));
    if (verbose)
        print(tr("Constructed histogram of \"%1\", creating datasets \"%2\" and \"%3\"")
                  .arg(inexpr, outbinsds, outvalsds));
}
