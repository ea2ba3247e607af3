// Datasets filtered by one expression: each keeps the points of its input
// where the expression is true (or blanks the others), recomputed whenever
// the document changes. All datasets of one filter share a generator.
#pragma once

#include "datasets/dataset1d.h"
#include "derived/exprdatasets.h"
#include "document/operation.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

class Document;

class DatasetFilterGenerator {
public:
    DatasetFilterGenerator(const QString& inexpr, const QStringList& indatasets,
                           const QString& prefix, const QString& suffix, bool invert,
                           bool replaceblanks);

    // Filters the inputs if the document changed since the last time; the
    // problems found are logged on the document and returned.
    QStringList evaluateFilter(Document* doc) const;
    // The filtered plain dataset of an input; null when there is none.
    std::shared_ptr<DatasetBase> filtered(Document* doc, const QString& namein) const;

    const QString& inexpr() const { return inexpr_; }
    const QStringList& indatasets() const { return indatasets_; }
    const QString& prefix() const { return prefix_; }
    const QString& suffix() const { return suffix_; }
    bool invert() const { return invert_; }
    bool replaceblanks() const { return replaceblanks_; }

private:
    QStringList compute(Document* doc) const;

    QString inexpr_;
    QStringList indatasets_;
    QString prefix_, suffix_;
    bool invert_, replaceblanks_;
    RelationCache cache_;
    mutable std::map<QString, std::shared_ptr<DatasetBase>> results_;
};

// Everything but its type name, editing and saving is that of the current
// filtered values of its input, which may be numbers, dates or texts.
class DatasetFiltered : public Dataset1DBase {
public:
    DatasetFiltered(std::shared_ptr<DatasetFilterGenerator> gen, const QString& namein);

    const std::shared_ptr<DatasetFilterGenerator>& generator() const { return gen_; }
    const QString& namein() const { return namein_; }
    // The filtered values brought up to date (an empty dataset when there
    // are none).
    std::shared_ptr<DatasetBase> current() const;

    QString datatype() const override;
    QString displaytype() const override;
    QString dstype() const override;
    QStringList columns() const override;
    QStringList columnDescriptions() const override;
    bool canUnlink() const override { return true; }
    QString userSize() const override;
    QString description() const override;
    QString userPreview() const override;
    ColumnValues columnValues(const QString& column) const override;
    Value uiDataItemToData(const Value& value) const override;
    QString datasetAsText(const QString& fmt = QStringLiteral("%g"),
                          const QString& join = QStringLiteral("\t")) const override;
    std::shared_ptr<DatasetBase> returnCopy() const override;
    std::shared_ptr<DatasetBase> returnCopyWithNewData(const RowData& columns) const override;
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

protected:
    void updateValues() const override;

private:
    std::shared_ptr<DatasetFilterGenerator> gen_;
    QString namein_;
    mutable std::shared_ptr<DatasetBase> current_;
};

// Stores a filtered dataset for each input under prefix + name + suffix;
// undo puts back what those names held.
class OperationDatasetsFilter : public Operation {
public:
    OperationDatasetsFilter(const QString& inexpr, const QStringList& indatasets,
                            const QString& prefix, const QString& suffix, bool invert,
                            bool replaceblanks);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;
    // Filters once without storing anything; the problems found.
    QStringList check(Document& doc) const;

private:
    std::shared_ptr<DatasetFilterGenerator> makeGenerator() const;

    QString inexpr_;
    QStringList indatasets_;
    QString prefix_, suffix_;
    bool invert_, replaceblanks_;
    std::vector<std::pair<QString, std::shared_ptr<DatasetBase>>> old_;
};
