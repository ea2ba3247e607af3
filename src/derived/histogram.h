// Histograms of an expression as a pair of linked datasets: the bin
// positions (with error bars spanning each bin) and the bin values. Both
// are computed by one generator, again whenever the document changes.
#pragma once

#include "datasets/dataset1d.h"
#include "derived/exprdatasets.h"
#include "document/operation.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Document;

class DatasetHistoGenerator {
public:
    struct BinParams {
        int numbins = 10;
        std::optional<double> minimum, maximum; // absent: "Auto"
        bool logarithmic = false;
    };
    enum class Method { Counts, Density, Fractions };
    enum class Cumulative { None, SmallToLarge, LargeToSmall };

    // Throws DatasetValueError for an unknown method or cumulative mode.
    DatasetHistoGenerator(Document* doc, const QString& inexpr,
                          std::optional<std::vector<double>> binmanual, const BinParams& binparams,
                          const QString& method, const QString& cumulative, bool errors);

    // What the two datasets show; all empty when there is no data.
    struct Result {
        std::vector<double> centres, centresNeg, centresPos;
        std::vector<double> values, valuesNeg, valuesPos; // errors only with `errors`
    };
    const Result& result() const;

    // The bin edges for these (finite) input values; empty when none can be
    // made.
    std::vector<double> binEdges(const std::vector<double>& values) const;

    const QString& inexpr() const { return inexpr_; }
    bool errors() const { return errors_; }
    const std::optional<std::vector<double>>& binmanual() const { return binmanual_; }
    const BinParams& binparams() const { return binparams_; }
    // The method and cumulative mode as the constructor takes them.
    QString methodName() const;
    QString cumulativeName() const;
    QString linkedInformation() const;
    // The command that makes the generator again, with the names of its two
    // datasets as they are now stored ("" for one no longer in the document).
    QString saveText() const;

    std::weak_ptr<DatasetBase> binsds, valuesds;

private:
    Document* document_;
    QString inexpr_;
    std::optional<std::vector<double>> binmanual_;
    BinParams binparams_;
    Method method_;
    Cumulative cumulative_;
    bool errors_;
    RelationCache cache_;
    mutable Result result_;
};

class DatasetHistoBase : public Dataset1DBase {
public:
    explicit DatasetHistoBase(std::shared_ptr<DatasetHistoGenerator> gen) : gen_(std::move(gen)) {
        data_ = Column(std::size_t(0));
    }
    const std::shared_ptr<DatasetHistoGenerator>& generator() const { return gen_; }
    QString dstype() const override;
    bool canUnlink() const override { return false; }

protected:
    std::shared_ptr<DatasetHistoGenerator> gen_;
    mutable quint64 changeset_ = quint64(-1);
    mutable const Document* doc_ = nullptr;
    // True when the columns must be refilled.
    bool stale() const;
};

class DatasetHistoBins : public DatasetHistoBase {
public:
    using DatasetHistoBase::DatasetHistoBase;
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

protected:
    void updateValues() const override;
};

class DatasetHistoValues : public DatasetHistoBase {
public:
    using DatasetHistoBase::DatasetHistoBase;
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

protected:
    void updateValues() const override;
};

// Makes a histogram generator and stores its datasets under the names
// given (an empty name stores nothing); undo puts back what the names held.
class OperationDatasetHistogram : public Operation {
public:
    OperationDatasetHistogram(const QString& inexpr, const QString& outbinsds,
                              const QString& outvalsds,
                              std::optional<std::vector<double>> binmanual,
                              const DatasetHistoGenerator::BinParams& binparams,
                              const QString& method, const QString& cumulative, bool errors);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString inexpr_, outbinsds_, outvalsds_;
    std::optional<std::vector<double>> binmanual_;
    DatasetHistoGenerator::BinParams binparams_;
    QString method_, cumulative_;
    bool errors_;
    std::vector<std::pair<QString, std::shared_ptr<DatasetBase>>> old_;
};
