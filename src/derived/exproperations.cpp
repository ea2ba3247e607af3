/*
 * Builds the undoable operations that create a dataset from a range, an expression, a parametric
 * definition or one of the two-dimensional relations, plus the one that unlinks a dataset. Each
 * creating operation builds its dataset through makeDataset and stores it under the operation's
 * name. It keeps whatever dataset it replaced so that undo can put that one back. When linking is
 * off, only the plain form of the dataset is stored, so the definition is not kept.
 */
#include "derived/exproperations.h"

#include "document/document.h"
#include "utils/translate.h"

namespace {

constexpr const TrContext& tr = trctx::Operation;

} // namespace

// ---------------------------------------------------------------- common creation

void OperationDatasetCreate::do_(Document& doc) {
    // The new dataset is built before the old one is looked up or replaced. An unlinked expression
    // that names this same dataset is therefore computed from its previous values.
    std::shared_ptr<DatasetBase> ds = makeDataset(doc);
    // Null when the name held no dataset. Undo then only removes the created one.
    old_ = doc.findData(name_);
    doc.setData(name_, ds);
    dataset_ = std::move(ds);
}

void OperationDatasetCreate::undo(Document& doc) {
    // Delete first, then restore, so the name ends up holding exactly what it held before the
    // operation ran.
    if (doc.hasData(name_)) doc.deleteData(name_);
    if (old_) doc.setData(name_, old_);
    old_.reset();
}

// ---------------------------------------------------------------- range

OperationDatasetCreateRange::OperationDatasetCreateRange(
    const QString& name, int numsteps, const std::map<QString, DatasetRange::Pair>& parts,
    bool linked)
    : OperationDatasetCreate(name), numsteps_(numsteps), parts_(parts), linked_(linked) {}

QString OperationDatasetCreateRange::descr() const {
    return tr("create dataset from range");
}

std::shared_ptr<DatasetBase> OperationDatasetCreateRange::makeDataset(Document&) const {
    auto ds = std::make_shared<DatasetRange>(numsteps_, parts_);
    // With linking off, the range definition is dropped and only the resulting values are stored.
    if (!linked_) return ds->returnPlain();
    return ds;
}

// ---------------------------------------------------------------- expressions

OperationDatasetCreateExpression::OperationDatasetCreateExpression(
    const QString& name, const std::map<QString, QString>& parts, bool link,
    std::optional<Parametric> parametric)
    : OperationDatasetCreate(name), parts_(parts), link_(link), parametric_(parametric) {}

QString OperationDatasetCreateExpression::descr() const {
    return tr("create dataset from expression");
}

std::shared_ptr<DatasetExpression>
OperationDatasetCreateExpression::makeRelation(Document& doc) const {
    std::optional<DatasetExpression::Parametric> p;
    // The operation holds its range as (t0, t1, steps), and it is repacked in the same order. For
    // example, t0=0, t1=1 with 50 steps becomes {0, 1, 50}.
    if (parametric_)
        p = DatasetExpression::Parametric{std::get<0>(*parametric_), std::get<1>(*parametric_),
                                          std::get<2>(*parametric_)};
    auto ds = std::make_shared<DatasetExpression>(parts_, p);
    // The owner is set here so that evaluation can reach this document's expression environment.
    ds->owner = &doc;
    return ds;
}

std::shared_ptr<DatasetBase> OperationDatasetCreateExpression::makeDataset(Document& doc) const {
    auto ds = makeRelation(doc);
    if (link_) return ds;
    // evaluated now, against the datasets as they are before this one is stored
    ds->updateEvaluation();
    return ds->returnPlain();
}

// Builds a throwaway relation that is never stored. Returns true only when every evaluated column
// succeeded.
bool OperationDatasetCreateExpression::validateExpression(Document& doc) const {
    return makeRelation(doc)->updateEvaluation();
}

OperationDatasetCreateParameteric::OperationDatasetCreateParameteric(
    const QString& name, double t0, double t1, int numsteps,
    const std::map<QString, QString>& parts, bool linked)
    : OperationDatasetCreateExpression(name, parts, linked, Parametric{t0, t1, numsteps}) {}

QString OperationDatasetCreateParameteric::descr() const {
    return tr("create parametric dataset");
}

// ---------------------------------------------------------------- 2D

std::shared_ptr<DatasetBase> OperationDataset2DCreate::makeDataset(Document& doc) const {
    // As with the one-dimensional case, an unlinked relation is reduced to its plain values before
    // it is stored.
    std::shared_ptr<Dataset2DBase> ds = makeRelation();
    ds->owner = &doc;
    if (link_) return ds;
    return ds->returnPlain();
}

void OperationDataset2DCreate::validateExpression(Document& doc) const {
    std::shared_ptr<Dataset2DBase> ds = makeRelation();
    ds->owner = &doc;
    // Reading the data triggers the computation. A failed relation reads as an empty grid and has
    // already logged why, so zero rows or zero columns is treated as a refusal.
    const NDArray grid = ds->data();
    if (grid.rows() == 0 || grid.cols() == 0)
        throw CreateDatasetException(tr("The expression gives a dataset with no values"));
}

OperationDataset2DCreateExpressionXYZ::OperationDataset2DCreateExpressionXYZ(const QString& name,
                                                                             const QString& xexpr,
                                                                             const QString& yexpr,
                                                                             const QString& zexpr,
                                                                             bool link)
    : OperationDataset2DCreate(name, link), xexpr_(xexpr), yexpr_(yexpr), zexpr_(zexpr) {}

QString OperationDataset2DCreateExpressionXYZ::descr() const {
    return tr("create 2D dataset from x, y and z expressions");
}

std::shared_ptr<Dataset2DBase> OperationDataset2DCreateExpressionXYZ::makeRelation() const {
    return std::make_shared<Dataset2DXYZExpression>(xexpr_, yexpr_, zexpr_);
}

OperationDataset2DCreateExpression::OperationDataset2DCreateExpression(const QString& name,
                                                                       const QString& expr,
                                                                       bool link)
    : OperationDataset2DCreate(name, link), expr_(expr) {}

QString OperationDataset2DCreateExpression::descr() const {
    return tr("create 2D dataset from expression");
}

std::shared_ptr<Dataset2DBase> OperationDataset2DCreateExpression::makeRelation() const {
    return std::make_shared<Dataset2DExpression>(expr_);
}

OperationDataset2DXYFunc::OperationDataset2DXYFunc(const QString& name, const GridStep& xstep,
                                                   const GridStep& ystep, const QString& expr,
                                                   bool link)
    : OperationDataset2DCreate(name, link), xstep_(xstep), ystep_(ystep), expr_(expr) {}

QString OperationDataset2DXYFunc::descr() const {
    return tr("create 2D dataset from function of x and y");
}

std::shared_ptr<Dataset2DBase> OperationDataset2DXYFunc::makeRelation() const {
    return std::make_shared<Dataset2DXYFunc>(xstep_, ystep_, expr_);
}

// ---------------------------------------------------------------- unlink

QString OperationDatasetUnlinkRelation::descr() const {
    return tr("unlink dataset");
}

void OperationDatasetUnlinkRelation::do_(Document& doc) {
    std::shared_ptr<DatasetBase> ds = doc.getData(name_);
    // The stored copy holds the current values in place of the relation. The tags are carried over
    // by hand onto the copy.
    std::shared_ptr<DatasetBase> copy = ds->returnCopy();
    copy->tags = ds->tags;
    // The linked dataset is kept so that undo restores the relation itself, not a copy of it.
    old_ = std::move(ds);
    doc.setData(name_, copy);
}

void OperationDatasetUnlinkRelation::undo(Document& doc) {
    doc.setData(name_, old_);
    old_.reset();
}
