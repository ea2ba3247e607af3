// Datasets defined by a relation rather than by values: an expression of
// other datasets, a range, a function of x and y over a grid, or x, y and z
// expressions gathered into a grid. Their values are computed from the
// document's expression environment when asked for and kept until the
// document's change counter moves; a failure is written to the document log
// and the dataset reads as empty. Saved documents keep the definition.
#pragma once

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "document/datasetexpression.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

class Document;

// Grid coordinates: (minimum, maximum, step, number of grid lines). Values
// may leave grid lines out, but every spacing must be a whole multiple of
// the smallest one. Throws DatasetExpressionException with the reason.
struct GridSpacing {
    double min, max, step;
    int count;
};
GridSpacing getSpacing(const NDArray& values);

// The pieces shared by the relation datasets: the change count (and
// document and its trust) their values were computed for.
class RelationCache {
public:
    // True when the values are current; otherwise records `doc`'s counter,
    // so that a dataset met again while it is being computed reads as it
    // is instead of computing again.
    bool isCurrent(const Document* doc) const;
    // The same question without recording anything.
    bool upToDate(const Document* doc) const;
    void invalidate() const { doc_ = nullptr; }

private:
    mutable const Document* doc_ = nullptr;
    mutable quint64 changeset_ = quint64(-1);
    mutable bool secure_ = false;
};

class DatasetExpression : public Dataset1DBase {
public:
    struct Parametric {
        double t0, t1;
        int n;
    };
    // Expressions by column ("data", "serr", "nerr", "perr"); blank ones are
    // left out.
    explicit DatasetExpression(const std::map<QString, QString>& exprs,
                               std::optional<Parametric> parametric = std::nullopt);

    QString expr(const QString& column) const;
    const std::map<QString, QString>& exprs() const { return exprs_; }
    const std::optional<Parametric>& parametric() const { return parametric_; }

    // Re-evaluates if the document changed; true when every evaluated column
    // succeeded.
    bool updateEvaluation() const;
    // The expressions, naming the datasets these values come from.
    QStringList referenceTexts() const;
    const RelationCache& relationCache() const { return cache_; }

    QString dstype() const override;
    bool canUnlink() const override { return true; }
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

protected:
    void updateValues() const override { updateEvaluation(); }

private:
    bool evaluateColumn(const QString& column, Column& out) const;

    std::map<QString, QString> exprs_;
    std::optional<Parametric> parametric_;
    RelationCache cache_;
    mutable bool ok_ = false;
};

class DatasetRange : public Dataset1DBase {
public:
    using Pair = std::pair<double, double>;
    // (start, stop) by column; "data" is required. Throws DatasetValueError
    // for a negative number of steps or a missing data range.
    DatasetRange(int numsteps, const std::map<QString, Pair>& ranges);

    int numsteps() const { return numsteps_; }
    const std::map<QString, Pair>& ranges() const { return ranges_; }

    QString dstype() const override;
    bool canUnlink() const override { return true; }
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

private:
    int numsteps_;
    std::map<QString, Pair> ranges_;
};

// (minimum, maximum, step) of a grid axis.
using GridStep = std::tuple<double, double, double>;

// What the two-dimensional relation datasets share: values computed on
// demand and kept until the document's change counter moves, an empty grid
// when they fail, and the failure written to the document log.
class Dataset2DRelation : public Dataset2DBase {
public:
    bool canUnlink() const override { return true; }
    // Brings the values up to date.
    void refresh() const { updateValues(); }
    // The expressions naming the datasets these values come from.
    virtual QStringList referenceTexts() const { return {}; }
    const RelationCache& relationCache() const { return cache_; }

protected:
    void updateValues() const final;
    // The values after a failure (and before a computation).
    virtual void setFailed() const;
    // Computes the grid for doc; throws DatasetException with the text to log.
    virtual void compute(Document& doc) const = 0;

private:
    RelationCache cache_;
};

class Dataset2DXYFunc : public Dataset2DRelation {
public:
    Dataset2DXYFunc(const GridStep& xstep, const GridStep& ystep, const QString& expr);

    const GridStep& xstep() const { return xstep_; }
    const GridStep& ystep() const { return ystep_; }
    const QString& expr() const { return expr_; }

    QString dstype() const override;
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

    // The grid, computed now; throws DatasetExpressionException when the
    // expression cannot be evaluated (null when it was refused, logged).
    NDArray evaluateGrid() const;

protected:
    void setFailed() const override;
    void compute(Document& doc) const override;

private:
    GridStep xstep_, ystep_;
    QString expr_;
};

class Dataset2DExpression : public Dataset2DRelation {
public:
    explicit Dataset2DExpression(const QString& expr);

    const QString& expr() const { return expr_; }

    QString dstype() const override;
    QStringList referenceTexts() const override { return {expr_}; }
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

protected:
    void compute(Document& doc) const override;

private:
    QString expr_;
};

class Dataset2DXYZExpression : public Dataset2DRelation {
public:
    Dataset2DXYZExpression(const QString& exprx, const QString& expry, const QString& exprz);

    const QString& exprx() const { return exprx_; }
    const QString& expry() const { return expry_; }
    const QString& exprz() const { return exprz_; }

    QString dstype() const override;
    QStringList referenceTexts() const override { return {exprx_, expry_, exprz_}; }
    QString linkedInformation() const override;
    void saveDataRelationToText(QTextStream& stream, const QString& name) const override;

protected:
    void compute(Document& doc) const override;

private:
    bool evaluateGrid(Document& doc) const;

    QString exprx_, expry_, exprz_;
};
