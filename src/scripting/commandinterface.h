// CommandInterface: the named command vocabulary that scripts, saved
// documents, the console and listen mode use to build and query a document.
// Each changing command applies one operation, so each is one undo step.
#pragma once

#include "datasets/column.h"
#include "utils/value.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

class Document;
class Node;
class Setting;
class Widget;

// A command refused with a user-facing message (the scripting layer raises
// it as a ValueError).
class CommandError : public std::invalid_argument {
public:
    explicit CommandError(const QString& msg) : std::invalid_argument(msg.toStdString()) {}
};

class CommandInterface : public QObject {
    Q_OBJECT
public:
    explicit CommandInterface(Document* document, QObject* parent = nullptr);

    Document* document;
    bool verbose = false;
    QStringList importpath;
    // Where List and verbose confirmations are printed; stdout by default.
    std::function<void(const QString&)> output;

    // The widget that relative paths start from; throws CommandError when it
    // no longer exists.
    Widget* currentwidget() const;

    // Commands that change the document.
    void Action(const QString& action, const QString& widget = QStringLiteral("."));
    // keywords: widget, autoadd, name, index; every other key is a setting
    // path relative to the new widget, "__" standing for "/".
    QString Add(const QString& widgettype, const ValueDict& keywords = {});
    void AddCustom(const QString& ctype, const QString& name, const Value& val,
                   const QString& mode = QStringLiteral("appendalways"));
    void AddImportPath(const QString& directory);
    // Copies the widget and its children under newparent; an empty newname
    // names the copy automatically. Returns the copy's path.
    QString CloneWidget(const QString& widget, const QString& newparent,
                        const QString& newname = QString());
    void Remove(const QString& name);
    void RemoveCustom(const QString& name);
    void Rename(const QString& widget, const QString& newname);
    void Set(const QString& settingpath, const Value& val);
    void SetCompatLevel(int level);
    void SetToReference(const QString& settingpath, const QString& val);
    void SetVerbose(bool v = true) { verbose = v; }
    void TagDatasets(const QString& tag, const QStringList& datasets);
    void To(const QString& where);

    // Datasets from values.
    void SetData(const QString& name, const NDArray& val, const NDArray& symerr = {},
                 const NDArray& negerr = {}, const NDArray& poserr = {});
    void SetDataText(const QString& name, const QStringList& val);
    void SetDataDateTime(const QString& name, const std::vector<double>& datevals);
    void SetDataND(const QString& name, const NDArray& val);
    void SetData2D(const QString& name, const NDArray& data,
                   std::optional<std::pair<double, double>> xrange = std::nullopt,
                   std::optional<std::pair<double, double>> yrange = std::nullopt,
                   const NDArray& xedge = {}, const NDArray& yedge = {},
                   const NDArray& xcent = {}, const NDArray& ycent = {});

    // Queries.
    QString CurrentPath() const;
    Value Get(const QString& var) const;
    QStringList GetChildren(const QString& where = QStringLiteral(".")) const;
    Value GetDataType(const QString& name) const;
    // nvals rows of (red, green, blue, alpha) sampled from a colour map.
    std::vector<std::array<int, 4>> GetColormap(const QString& name, bool invert = false,
                                                int nvals = 256) const; // None when there is no such dataset
    QStringList GetDatasets() const;
    void List(const QString& where = QStringLiteral(".")) const;
    QStringList NodeChildren(const QString& path, const QString& types = QStringLiteral("all")) const;
    QString NodeType(const QString& path) const;
    Value ResolveReference(const QString& setn) const;
    QString SettingType(const QString& settingpath) const;
    QString WidgetType(const QString& path) const;

    // Commands that make datasets from expressions, ranges and functions.
    // (declared here, defined in commandinterface_expr.cpp)
    // A null error expression or range means none; `linked` keeps the
    // relation, else the values computed now are stored.
    using RangePair = std::tuple<double, double>;            // (start, stop)
    using StepTriple = std::tuple<double, double, double>;   // (minimum, maximum, step)
    using ParametricRange = std::tuple<double, double, int>; // (t0, t1, steps)
    void SetDataExpression(const QString& name, const QString& val,
                           const QString& symerr = QString(), const QString& negerr = QString(),
                           const QString& poserr = QString(), bool linked = false,
                           std::optional<ParametricRange> parametric = std::nullopt);
    void SetDataRange(const QString& name, int numsteps, RangePair val,
                      std::optional<RangePair> symerr = std::nullopt,
                      std::optional<RangePair> negerr = std::nullopt,
                      std::optional<RangePair> poserr = std::nullopt, bool linked = false);
    void SetData2DExpression(const QString& name, const QString& expr, bool linked = false);
    void SetData2DExpressionXYZ(const QString& name, const QString& xexpr, const QString& yexpr,
                                const QString& zexpr, bool linked = false);
    void SetData2DXYFunc(const QString& name, StepTriple xstep, StepTriple ystep,
                         const QString& expr, bool linked = false);

    // Filtered and histogram datasets (commandinterface_filter.cpp).
    void FilterDatasets(const QString& filterexpr, const QStringList& dataset_list,
                        const QString& prefix = QString(), const QString& suffix = QString(),
                        bool invert = false, bool replaceblanks = false);
    // (number of bins, minimum, maximum, logarithmic); absent bounds are "Auto".
    using HistoBinParams = std::tuple<int, std::optional<double>, std::optional<double>, bool>;
    void CreateHistogram(const QString& inexpr, const QString& outbinsds, const QString& outvalsds,
                         std::optional<HistoBinParams> binparams = std::nullopt,
                         std::optional<std::vector<double>> binmanual = std::nullopt,
                         const QString& method = QStringLiteral("counts"),
                         const QString& cumulative = QStringLiteral("none"), bool errors = false);

    // The first import-path directory in which the file can be read, else
    // the name as given.
    QString findFileOnImportPath(const QString& filename) const;

    // Import commands, registered once at start-up by each import kind.
    // filenamearg is the position of the file-name argument among the
    // positional arguments, or -1 for commands that read no file.
    using ImportCommand =
        std::function<Value(CommandInterface&, const ValueList& args, const ValueDict& kwargs)>;
    struct ImportCommandEntry {
        QString name;
        ImportCommand function;
        int filenamearg;
    };
    static void registerImportCommand(const QString& name, ImportCommand function,
                                      int filenamearg = 0);
    static std::vector<ImportCommandEntry> importCommands();

    // Commands that scripts from untrusted sources may not run, because
    // they write files or print.
    static const QStringList& unsafe_commands();

    // Commands whose Parts are not built yet raise this.
    [[noreturn]] static void notAvailable(const QString& command);

    // An integer argument of a command: a whole number within the range of
    // int, else a CommandError naming the argument; never cut to fit.
    static int intArgument(const Value& v, const QString& name);
    // The refusal of an integer too large for any value, given as text.
    static QString intOutOfRange(const QString& name, const QString& given);

    Node* resolve(const QString& path) const;
    Setting* resolveSetting(const QString& path) const;
    Widget* resolveWidget(const QString& path) const;

    // A confirmation line for verbose mode (nothing unless `verbose`).
    void printVerbose(const QString& text) const {
        if (verbose) print(text);
    }

private:
    Widget* startOf(const QString& path) const;
    void print(const QString& text) const;
    QString currentpath_ = QStringLiteral("/");
};
