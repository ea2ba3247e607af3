// The commands that make datasets from expressions, ranges and functions of
// x and y.
#include "scripting/commandinterface.h"

#include "datasets/dataset2d.h"
#include "datasets/datasetutils.h"
#include "document/document.h"
#include "derived/exproperations.h"
#include "utils/translate.h"

namespace {

// Every message text in this file is looked up under the CommandInterface translation context
// through tr.
constexpr const TrContext& tr = trctx::CommandInterface;

// Texts as the interpreter prints an argument that may be None.
QString orNone(const QString& s) {
    return s.isNull() ? QStringLiteral("None") : s;
}

// Spells booleans the way Python does, so the verbose messages read like the arguments a script
// passed.
QString boolText(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// An absent range prints as None, and a present one prints as the repr of a two-item tuple of its
// two ends.
QString pairText(const std::optional<CommandInterface::RangePair>& p) {
    if (!p) return QStringLiteral("None");
    return Value::tuple({std::get<0>(*p), std::get<1>(*p)}).repr();
}

// Prints the three step values together as the repr of one tuple.
QString tripleText(const CommandInterface::StepTriple& t) {
    return Value::tuple({std::get<0>(t), std::get<1>(t), std::get<2>(t)}).repr();
}

// Only a Dataset2DBase has a shape. Any other dataset reports 0 x 0, and so does a null pointer,
// because dynamic_cast of null yields null. Otherwise the grid comes from data() and its row and
// column counts are returned.
std::pair<std::size_t, std::size_t> shapeOf(const std::shared_ptr<DatasetBase>& ds) {
    const auto* d2 = dynamic_cast<const Dataset2DBase*>(ds.get());
    if (!d2) return {0, 0};
    const NDArray grid = d2->data();
    return {grid.rows(), grid.cols()};
}

} // namespace

// Builds a map from column key to expression and applies one creation operation through the
// document. The data column is always present, even when val is empty. The message is printed only
// afterwards and only in verbose mode.
void CommandInterface::SetDataExpression(const QString& name, const QString& val,
                                         const QString& symerr, const QString& negerr,
                                         const QString& poserr, bool linked,
                                         std::optional<ParametricRange> parametric) {
    std::map<QString, QString> parts{{QStringLiteral("data"), val}};
    // Each pair holds the column key and a pointer to the matching argument. An error expression
    // is added only when it is non-empty, so both a null and an empty string leave that column
    // out.
    for (const auto& [col, e] : {std::make_pair("serr", &symerr), std::make_pair("nerr", &negerr),
                                 std::make_pair("perr", &poserr)})
        if (!e->isEmpty()) parts[QLatin1String(col)] = *e;
    document->apply(
        std::make_unique<OperationDatasetCreateExpression>(name, parts, linked, parametric));
    if (!verbose) return;
    QString text = tr("Set dataset '%1' based on expression:\n Values = %2\n Symmetric errors = "
                      "%3\n Negative errors = %4\n Positive errors = %5")
                       .arg(name, orNone(val), orNone(symerr), orNone(negerr), orNone(poserr));
    // The parametric tuple holds start, end and step count. The two ends are printed with %g and
    // the count as an integer.
    if (parametric)
        text += QLatin1Char('\n') + tr(" Where t goes form %1:%2 in %3 steps")
                                        .arg(formatNumberC("%g", std::get<0>(*parametric)),
                                             formatNumberC("%g", std::get<1>(*parametric)),
                                             QString::number(std::get<2>(*parametric)));
    text += QLatin1Char('\n') + tr(" linked to expression = %1").arg(boolText(linked));
    print(text);
}

// Works like SetDataExpression but with numeric ranges. Each given column maps to its pair of
// ends, and numsteps is passed to the operation unchanged.
void CommandInterface::SetDataRange(const QString& name, int numsteps, RangePair val,
                                    std::optional<RangePair> symerr,
                                    std::optional<RangePair> negerr,
                                    std::optional<RangePair> poserr, bool linked) {
    std::map<QString, DatasetRange::Pair> parts;
    // Wrapping val in an optional lets all four columns share one loop. The data column is
    // therefore always filled, and the error columns only when given.
    for (const auto& [col, r] :
         {std::make_pair("data", std::optional<RangePair>(val)), std::make_pair("serr", symerr),
          std::make_pair("nerr", negerr), std::make_pair("perr", poserr)})
        if (r) parts[QLatin1String(col)] = {std::get<0>(*r), std::get<1>(*r)};
    document->apply(std::make_unique<OperationDatasetCreateRange>(name, numsteps, parts, linked));
    if (verbose)
        print(tr("Set dataset '%1' based on range:\n Number of steps = %2\n Range of data = %3\n "
                 "Range of symmetric error = %4\n Range of positive error = %5\n Range of "
                 "negative error = %6")
                  .arg(name, QString::number(numsteps), pairText(val), pairText(symerr),
                       pairText(poserr), pairText(negerr)));
}

// The object that apply returns is used to reach the dataset that was just made, so its shape can
// be reported.
void CommandInterface::SetData2DExpression(const QString& name, const QString& expr, bool linked) {
    auto* op =
        document->apply(std::make_unique<OperationDataset2DCreateExpression>(name, expr, linked));
    if (!verbose) return;
    // The shape is read only when a message will be printed, so quiet calls never fetch the grid.
    const auto [rows, cols] = shapeOf(op->dataset());
    print(tr("Set 2D dataset '%1' based on expressions\n expression = %2\n linked to expression "
             "= %3\n Made a dataset (%4 x %5)")
              .arg(name, expr, boolText(linked), QString::number(rows), QString::number(cols)));
}

// Makes the dataset from separate x, y and z expressions. The reported shape is read from the
// created dataset, not from the expressions.
void CommandInterface::SetData2DExpressionXYZ(const QString& name, const QString& xexpr,
                                              const QString& yexpr, const QString& zexpr,
                                              bool linked) {
    auto* op = document->apply(
        std::make_unique<OperationDataset2DCreateExpressionXYZ>(name, xexpr, yexpr, zexpr, linked));
    if (!verbose) return;
    const auto [rows, cols] = shapeOf(op->dataset());
    print(tr("Made 2D dataset '%1' based on expressions:\n X expression = %2\n Y expression = "
             "%3\n Z expression = %4\n is linked to expression = %5\n Shape (%6 x %7)")
              .arg(name, xexpr, yexpr, zexpr, boolText(linked), QString::number(rows),
                   QString::number(cols)));
}

// Each StepTriple is passed to the operation as given and printed as a tuple. The rows and columns
// reported come from the dataset that was made.
void CommandInterface::SetData2DXYFunc(const QString& name, StepTriple xstep, StepTriple ystep,
                                       const QString& expr, bool linked) {
    auto* op = document->apply(
        std::make_unique<OperationDataset2DXYFunc>(name, xstep, ystep, expr, linked));
    if (!verbose) return;
    const auto [rows, cols] = shapeOf(op->dataset());
    print(tr("Set 2D dataset '%1' based on function of x and y\n X steps = %2\n Y steps = %3\n "
             "Expression = %4\n linked to expression = %5\n Made a dataset (%6 x %7)")
              .arg(name, tripleText(xstep), tripleText(ystep), expr, boolText(linked),
                   QString::number(rows), QString::number(cols)));
}
