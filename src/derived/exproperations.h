// Operations that create datasets from ranges, expressions and functions,
// and the one that turns a relation dataset into plain values. Linked, the
// relation itself is stored and recomputed as the document changes;
// otherwise a plain dataset of the values computed once.
#pragma once

#include "datasets/datasetbase.h"
#include "derived/exprdatasets.h"
#include "document/operation.h"

#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

// A 2D dataset made for checking came out with no rows or no columns.
class CreateDatasetException : public DatasetException {
public:
    using DatasetException::DatasetException;
};

// Stores a new dataset under a name; undo deletes the name and stores back
// what was there before.
class OperationDatasetCreate : public Operation {
public:
    explicit OperationDatasetCreate(const QString& name) : name_(name) {}
    void do_(Document& doc) override;
    void undo(Document& doc) override;

    const QString& name() const { return name_; }
    // The dataset stored by the last do.
    std::shared_ptr<DatasetBase> dataset() const { return dataset_; }

protected:
    // The dataset to store, with its document set so that it can evaluate.
    virtual std::shared_ptr<DatasetBase> makeDataset(Document& doc) const = 0;

    QString name_;

private:
    std::shared_ptr<DatasetBase> dataset_, old_;
};

class OperationDatasetCreateRange : public OperationDatasetCreate {
public:
    // parts: "data" (required), "serr", "perr", "nerr", each (start, stop).
    OperationDatasetCreateRange(const QString& name, int numsteps,
                                const std::map<QString, DatasetRange::Pair>& parts,
                                bool linked = false);
    QString descr() const override;

protected:
    std::shared_ptr<DatasetBase> makeDataset(Document& doc) const override;

private:
    int numsteps_;
    std::map<QString, DatasetRange::Pair> parts_;
    bool linked_;
};

class OperationDatasetCreateExpression : public OperationDatasetCreate {
public:
    using Parametric = std::tuple<double, double, int>; // (min, max, count)
    // parts: an expression per column ("data", "serr", "nerr", "perr").
    OperationDatasetCreateExpression(const QString& name, const std::map<QString, QString>& parts,
                                     bool link,
                                     std::optional<Parametric> parametric = std::nullopt);
    QString descr() const override;

    // Builds and evaluates the dataset without storing it; false when an
    // expression failed (the reasons are on the document log).
    bool validateExpression(Document& doc) const;

protected:
    std::shared_ptr<DatasetExpression> makeRelation(Document& doc) const;
    std::shared_ptr<DatasetBase> makeDataset(Document& doc) const override;

private:
    std::map<QString, QString> parts_;
    bool link_;
    std::optional<Parametric> parametric_;
};

class OperationDatasetCreateParameteric : public OperationDatasetCreateExpression {
public:
    OperationDatasetCreateParameteric(const QString& name, double t0, double t1, int numsteps,
                                      const std::map<QString, QString>& parts, bool linked = false);
    QString descr() const override;
};

// The 2D creations: the relation dataset made by makeRelation is stored as
// it is when linked, else as a plain 2D copy of its grid and coordinates.
class OperationDataset2DCreate : public OperationDatasetCreate {
public:
    OperationDataset2DCreate(const QString& name, bool link)
        : OperationDatasetCreate(name), link_(link) {}
    // Builds and evaluates the dataset without storing it; throws
    // CreateDatasetException when the grid has no rows or no columns.
    void validateExpression(Document& doc) const;

protected:
    virtual std::shared_ptr<Dataset2DBase> makeRelation() const = 0;
    std::shared_ptr<DatasetBase> makeDataset(Document& doc) const override;

private:
    bool link_;
};

class OperationDataset2DCreateExpressionXYZ : public OperationDataset2DCreate {
public:
    OperationDataset2DCreateExpressionXYZ(const QString& name, const QString& xexpr,
                                          const QString& yexpr, const QString& zexpr, bool link);
    QString descr() const override;

protected:
    std::shared_ptr<Dataset2DBase> makeRelation() const override;

private:
    QString xexpr_, yexpr_, zexpr_;
};

class OperationDataset2DCreateExpression : public OperationDataset2DCreate {
public:
    OperationDataset2DCreateExpression(const QString& name, const QString& expr, bool link);
    QString descr() const override;

protected:
    std::shared_ptr<Dataset2DBase> makeRelation() const override;

private:
    QString expr_;
};

class OperationDataset2DXYFunc : public OperationDataset2DCreate {
public:
    OperationDataset2DXYFunc(const QString& name, const GridStep& xstep, const GridStep& ystep,
                             const QString& expr, bool link);
    QString descr() const override;

protected:
    std::shared_ptr<Dataset2DBase> makeRelation() const override;

private:
    GridStep xstep_, ystep_;
    QString expr_;
};

// Replaces a dataset by a plain copy of its current values, so that it no
// longer follows its expression or other relation.
class OperationDatasetUnlinkRelation : public Operation {
public:
    explicit OperationDatasetUnlinkRelation(const QString& name) : name_(name) {}
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString name_;
    std::shared_ptr<DatasetBase> old_;
};
