// Dataset plugins: Python classes that make new datasets from existing ones.
// The datasets a plugin makes recompute from their inputs whenever the
// document changes, and are saved as the plugin call that made them.
#pragma once

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "derived/exprdatasets.h"
#include "document/operation.h"
#include "python/pyobjecthandle.h"
#include "utils/value.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class Document;

// A dataset plugin refused its fields or inputs; what() is the plugin's own
// message for the user.
class DatasetPluginError : public std::runtime_error {
public:
    explicit DatasetPluginError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class DatasetPluginBacked;

// One call of a dataset plugin: the plugin instance, the field values it was
// given (completed with the defaults of the fields not given), its output
// objects and the datasets made from them. The datasets share the manager;
// the manager refers back to them weakly.
class DatasetPluginManager : public std::enable_shared_from_this<DatasetPluginManager> {
public:
    // Makes an instance of the registered plugin called `plugin` and asks it
    // for its outputs. Throws std::invalid_argument "Cannot find dataset
    // plugin '%s'" for an unknown name, DatasetPluginError for the plugin's
    // own refusal (and, with raiseerrors, "Output dataset name is empty" for
    // a blank output name), std::runtime_error for other failures. `made`
    // receives the datasets, one per output, which keep the manager alive
    // (the manager refers to them weakly).
    static std::shared_ptr<DatasetPluginManager>
    create(Document* doc, const QString& plugin, const ValueDict& fields, bool raiseerrors,
           std::vector<std::shared_ptr<DatasetBase>>& made);
    ~DatasetPluginManager();

    const QString& pluginName() const { return pluginname_; }
    // The field values, every field of the plugin present, in the plugin's order.
    const ValueDict& fields() const { return fields_; }
    Document* document() const { return doc_.data(); }
    // The names the plugin gave its outputs, and the datasets made for them
    // (null for those no longer alive).
    const QStringList& outputNames() const { return names_; }
    std::vector<std::shared_ptr<DatasetBase>> datasets() const;

    // Recomputes the outputs unless the document has not changed since the
    // last time. The change counter is recorded first, so outputs read while
    // the plugin runs give their previous values. A failure empties every
    // output; it is thrown with raiseerrors (DatasetPluginError for the
    // plugin's own exception), else written to the document's log.
    void update(bool raiseerrors = false);
    // Makes the next update run whatever the counter says.
    void invalidate() { cache_.invalidate(); }

    // The values of output i as the last update left them: a plain dataset
    // of the output's kind.
    std::shared_ptr<const DatasetBase> outputValues(std::size_t i) const;

    // "DatasetPlugin(name, {fields}[, datasetnames={...}])" and a newline;
    // datasetnames maps each output no longer stored under the name the
    // plugin gave it to its current name, or None when it is gone.
    QString saveText() const;
    // The first of the datasets, in output order, that the document holds.
    const DatasetBase* firstStored() const;

private:
    DatasetPluginManager() = default;
    void makeOutputs(const ValueDict& given, bool raiseerrors);
    void emptyOutputs();

    QString pluginname_;
    QPointer<Document> doc_;
    ValueDict fields_;
    PyObjectHandle plugin_;
    std::vector<PyObjectHandle> outputs_;
    QStringList names_;
    std::vector<std::shared_ptr<const DatasetBase>> values_;
    std::vector<std::weak_ptr<DatasetBase>> datasets_;
    RelationCache cache_;
};

// What the datasets of a plugin call share: their manager and which output
// they show. Reads of their values bring the manager up to date first;
// writes are ignored; they save as the plugin call, never as values.
class DatasetPluginBacked {
public:
    DatasetPluginBacked(std::shared_ptr<DatasetPluginManager> manager, std::size_t index)
        : pluginmanager(std::move(manager)), index(index) {}
    virtual ~DatasetPluginBacked() = default;

    // "%s plugin dataset (fields %s), size %s"
    QString linkedInformation() const;

    std::shared_ptr<DatasetPluginManager> pluginmanager;
    std::size_t index;

protected:
    // The values to show, after bringing the manager up to date.
    std::shared_ptr<const DatasetBase> current() const;
    // The manager's line, written by the first of its datasets still stored.
    void writeRelation(QTextStream& stream, const DatasetBase* self) const;
    virtual QString sizeText() const = 0;
};

// A dataset of kind `Base` holding one output of a dataset plugin call: it
// cannot be edited, and reading it recomputes the call's outputs when the
// document has changed.
template <class Base>
class PluginDataset : public Base, public DatasetPluginBacked {
public:
    PluginDataset(std::shared_ptr<DatasetPluginManager> manager, std::size_t index);
    QString dstype() const override { return pluginmanager->pluginName(); }
    bool editable() const override { return false; }
    bool canUnlink() const override { return true; }
    void changeValues(const QString&, const ColumnValues&) override {}
    RowData deleteRows(int, int) override { return {}; }
    void insertRows(int, int, const RowData&) override {}
    void saveDataRelationToText(QTextStream& stream, const QString&) const override {
        writeRelation(stream, this);
    }
    void saveDataDumpToText(QTextStream&, const QString&) const override {}
    void saveDataDumpToHDF5(qint64, const QString&) const override {}
    QString linkedInformation() const override {
        return DatasetPluginBacked::linkedInformation();
    }

protected:
    void updateValues() const override;
    QString sizeText() const override { return this->userSize(); }
};

using Dataset1DPlugin = PluginDataset<Dataset1DBase>;
using DatasetDateTimePlugin = PluginDataset<DatasetDateTimeBase>;
using Dataset2DPlugin = PluginDataset<Dataset2DBase>;
using DatasetNDPlugin = PluginDataset<DatasetNDBase>;
using DatasetTextPlugin = PluginDataset<DatasetText>;

// The plugin part of a dataset made by a dataset plugin, else null.
const DatasetPluginBacked* datasetPluginBacked(const DatasetBase& ds);

// Runs a plugin and stores its outputs: names the plugin gave its outputs
// that are keys of `renames` are replaced by the value (a None value leaves
// that output out); undo deletes the outputs and puts back what the names
// held. Redo stores the same outputs again.
class OperationDatasetPlugin : public Operation {
public:
    OperationDatasetPlugin(const QString& plugin, const ValueDict& fields,
                           const ValueDict& renames = {}, bool raiseerrors = false);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;
    // Runs the first update with errors raised (DatasetPluginError for the
    // plugin's own exception). Call after do_.
    void validate();

    // The names the outputs were stored under.
    const QStringList& names() const { return stored_; }

private:
    QString plugin_;
    ValueDict fields_, renames_;
    bool raiseerrors_;
    std::shared_ptr<DatasetPluginManager> manager_;
    std::vector<std::shared_ptr<DatasetBase>> datasets_;
    QStringList stored_;
    std::vector<std::pair<QString, std::shared_ptr<DatasetBase>>> old_;
};

// Registers the "DatasetPlugin" command with the command interface.
void registerDatasetPluginCommand();

// Applies the plugin as one undoable operation; returns the names of the datasets made.
// Throws DatasetPluginError (message for the user) for the plugin's own exception, and
// std::exception for anything else. When it throws, the document is as it was before
// (the operation is undone here, nothing is left in the history to undo).
QStringList applyDatasetPlugin(Document& doc, const QString& plugin, const ValueDict& fields);

// For re-editing a dataset made by a plugin: the plugin's name and the field
// values stored with the call.
struct DatasetPluginCall {
    QString plugin;
    ValueDict fields;
};
std::optional<DatasetPluginCall> datasetPluginCall(const DatasetBase& ds);
