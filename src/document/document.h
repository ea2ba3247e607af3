// Document: one open plot. It owns the widget tree, the datasets, the undo
// history and the change counter that views and caches compare against.
#pragma once

#include "datasets/datasetbase.h"
#include "document/widget.h"
#include "setting/node.h"
#include "utils/lrucache.h"

#include <QColor>
#include <QLocale>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class Colors;
class Evaluate;
class DatasetBase;
class Node;
class Operation;
class OperationMultiple;
class PaintHelper;
class Setting;
class Settings;
class Widget;

// A failed lookup of a dataset, path or page.
class DocumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Document;

// Holds back change notifications for its lifetime, also when left by an
// exception; the outermost scope notifies once if anything changed.
class DocSuspend {
public:
    explicit DocSuspend(Document& doc);
    ~DocSuspend();
    DocSuspend(const DocSuspend&) = delete;
    DocSuspend& operator=(const DocSuspend&) = delete;

private:
    Document& doc_;
};

class Document : public QObject, public DatasetOwner, public SettingContext {
    Q_OBJECT
public:
    static constexpr int maxcompatlevel = 1;
    static constexpr int historyLimit = 10;

    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    // life cycle and history
    void wipe();
    void clearHistory();
    void makeDefaultDoc(const QString& mode = QStringLiteral("graph"));
    void setCompatLevel(int level);
    int compatLevel() const { return compatlevel_; }

    // Applies op and records it; returns the applied operation, whose
    // fields carry what it produced.
    Operation* applyOperation(std::unique_ptr<Operation> op, bool redoing = false);
    template <class Op> Op* apply(std::unique_ptr<Op> op) {
        return static_cast<Op*>(applyOperation(std::move(op)));
    }
    void undoOperation();
    Operation* redoOperation();
    bool canUndo() const { return !historyundo_.empty(); }
    bool canRedo() const { return !historyredo_.empty(); }
    // Non-null pushes a batch that collects every applied operation; null pops.
    void batchHistory(OperationMultiple* batch);
    const std::vector<std::unique_ptr<Operation>>& undoHistory() const { return historyundo_; }
    const std::vector<std::unique_ptr<Operation>>& redoHistory() const { return historyredo_; }

    void suspendUpdates();
    void enableUpdates();
    DocSuspend suspend() { return DocSuspend(*this); }

    bool isBlank() const { return changeset_ == 0; }
    quint64 changeset() const { return changeset_; }
    // Only for documents that must count as blank again.
    void resetChangeset() { changeset_ = 0; }
    void setModified(bool flag = true);
    bool isModified() const { return modified_; }
    void log(const QString& message);
    // Evaluates text as an expression of this document and returns a
    // number; throws InvalidType when the text cannot be evaluated.
    double evaluateToFloat(const QString& text) const override;

    Evaluate* evaluate() const { return evaluate_; }
    Colors* colors() const;
    // Values as text: "text" unchanged, "numeric" with %Vg in the
    // document's locale, "date" as date text; throws for other types.
    QStringList formatValsWithDatatypeToText(const std::vector<double>& values,
                                             const QString& datatype) const override;

    // A colour name of this document's colour list, or a "#rrggbb[aa]" text.
    QColor lookupColor(const QString& name) const override;
    // The colour a name stands for without a document.
    static QColor defaultColor(const QString& name);

    // datasets
    void setData(const QString& name, std::shared_ptr<DatasetBase> ds);
    void deleteData(const QString& name);
    void modifiedData(const DatasetBase* ds) override;
    void renameDataset(const QString& oldname, const QString& newname);
    std::shared_ptr<DatasetBase> getData(const QString& name) const;
    std::shared_ptr<DatasetBase> findData(const QString& name) const override; // null when absent
    // The document that stores ds, or null.
    static Document* owning(const DatasetBase* ds) { return static_cast<Document*>(ds->owner); }
    std::shared_ptr<DatasetBase> evalDatasetExpression(const QString& expr,
                                                       const QString& datatype,
                                                       int dimensions) override;
    bool hasData(const QString& name) const { return data_.count(name) != 0; }
    QString datasetName(const DatasetBase* ds) const;
    QStringList datasetNames() const;
    QStringList datasetTags() const;
    const std::map<QString, std::shared_ptr<DatasetBase>>& data() const { return data_; }

    // pages and sizes
    Widget* basewidget() const { return basewidget_.get(); }
    int getNumberPages() const;
    Widget* getPage(int n) const;
    std::vector<int> getVisiblePages() const;
    // Draws page `page` into the helper; the helper is finished afterwards.
    void paintTo(PaintHelper& helper, int page);
    QSizeF pageSize(int pagenum, std::optional<double> dpi = std::nullopt, double scaling = 1.0,
                    bool integer = true) const;
    QSizeF docSize(std::optional<double> dpi = std::nullopt, double scaling = 1.0,
                   bool integer = true) const;
    // width and height settings of a page or the root, in pixels
    QSizeF widgetSize(Widget* widget, std::optional<double> dpi = std::nullopt,
                      double scaling = 1.0, bool integer = true) const;

    // paths
    Node* resolvePath(Node* fromobj, const QString& path) const;
    Widget* resolveWidgetPath(Node* fromobj, const QString& path) const override;
    Setting* resolveSettingPath(Node* fromobj, const QString& path) const;
    using NodeVisitor = std::function<void(const QString& path, Node* node)>;
    void walkNodes(const NodeVisitor& tocall, Node* root = nullptr,
                   const QStringList& nodetypes = {QStringLiteral("widget"),
                                                   QStringLiteral("setting"),
                                                   QStringLiteral("settings")}) const;

    QString filename;
    QLocale locale;

Q_SIGNALS:
    void signalModified(bool modified);
    void sigLog(const QString& message);
    void sigWiped();
    void sigAllowedImports();
    void sigSecuritySet(bool secure);

private:
    Evaluate* evaluate_;
    std::map<QString, std::shared_ptr<DatasetBase>> data_;
    std::unique_ptr<Widget> basewidget_;
    // Widgets found by absolute path, kept while no widget leaves anywhere:
    // commands deep in a tree would otherwise walk the whole path each time.
    mutable LruCache<QString, Widget*> widgetPaths_{256};
    mutable quint64 widgetPathsStamp_ = quint64(-1);
    Node* walkPath(Node* obj, const QString& path, int from) const;
    quint64 changeset_ = 0;
    int compatlevel_ = 0;
    std::vector<quint64> suspendupdates_;
    bool modified_ = false;
    std::vector<std::unique_ptr<Operation>> historyundo_;
    std::vector<std::unique_ptr<Operation>> historyredo_;
    std::vector<OperationMultiple*> historybatch_;
    // The highest change count handed out. A refused operation winds the
    // counter back, and the counts it used are never handed out again, so
    // nothing cached while it ran can pass for current later.
    quint64 lastchangeset_ = 0;

    void countChange() { changeset_ = ++lastchangeset_; }
    // Runs op; if it throws, the document, its counter and its modified
    // state are as they were and the error is passed on.
    void runOperation(Operation& op);
    Operation* recordOperation(std::unique_ptr<Operation> op, bool redoing);
};
