// The dataset browser: a document's datasets as a tree grouped by file,
// type, size or tag, filtered by a search text, and the actions on the
// selected datasets, each one undoable operation.
#pragma once

#include <QAbstractItemModel>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class Column;
class Document;
class QImage;
class DatasetBase;

enum class BrowserGrouping { None, Filename, Type, Size, Tags };

// The grouping as stored in the preference navtree_grouping, and back
// (an unknown text gives the default, by file name).
QString browserGroupingText(BrowserGrouping g);
BrowserGrouping browserGroupingFromText(const QString& text);

class DatasetBrowserModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class ColumnKind { Name, Size, Type, File, Select };

    DatasetBrowserModel(Document* doc, BrowserGrouping grouping = BrowserGrouping::Filename,
                        QObject* parent = nullptr);
    ~DatasetBrowserModel() override;

    void setGrouping(BrowserGrouping grouping);
    BrowserGrouping grouping() const { return grouping_; }
    void setFilterText(const QString& text);
    // Pickers show only datasets of these dimensions (0 for any) and data
    // type ("all" for any).
    void setRestriction(int dimensions, const QString& datatype);
    const std::vector<ColumnKind>& columnKinds() const { return columns_; }
    // Pickers that check several datasets get a "Select" check column.
    void setCheckable(bool checkable);
    QStringList checkedDatasets() const;
    void setCheckedDatasets(const QStringList& names);

    // The dataset under index, empty for group nodes.
    QString datasetName(const QModelIndex& index) const;
    // The file name of a file group node, empty otherwise (and for "/").
    QString fileName(const QModelIndex& index) const;
    // The first index showing the dataset (invalid when it is not shown).
    QModelIndex indexOfDataset(const QString& name) const;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Renaming through the name cell.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Re-reads the document; called on every document modification.
    void rebuild();

private:
    struct Node;
    QString cellText(const QString& name, const DatasetBase& ds, ColumnKind kind) const;
    bool accepted(const QString& name, const DatasetBase& ds) const;
    Node* nodeOf(const QModelIndex& index) const;

    Document* doc_;
    BrowserGrouping grouping_;
    QString filter_;
    int dimensions_ = 0;
    QString datatype_ = QStringLiteral("all");
    std::vector<ColumnKind> columns_;
    bool checkable_ = false;
    QSet<QString> checked_;
    std::unique_ptr<Node> root_;
};

// The 140 x 70 preview of numeric 1D values shown in the size tool tip:
// a blue polyline over every (n / 70 + 1)-th value when there are 70 or
// more, scaled to the full height, a black line at zero (at the bottom when
// zero is out of range) and a black left line.
QImage datasetPreviewImage(const Column& values);

// What a dataset is linked to, for the user: how a derived dataset is made,
// else "Linked file: %s"; empty for a dataset with neither.
QString linkedInformationText(const DatasetBase& ds);

// Whether name may name a dataset: not empty, no surrounding white space,
// no control characters.
bool isValidDatasetName(const QString& name);

// The actions of the browser and the data editor; each applies one
// operation and returns false when there was nothing to do or it failed.
bool deleteDatasets(Document& doc, const QStringList& names);
bool unlinkDatasets(Document& doc, const QStringList& names);
bool duplicateDatasets(Document& doc, const QStringList& names);
bool renameDataset(Document& doc, const QString& oldname, const QString& newname);
// Removes the tag from all when all carry it, else adds it to all.
bool toggleTag(Document& doc, const QString& tag, const QStringList& names);
// A new tag typed by the user, spaces removed, added to all.
bool addTag(Document& doc, const QString& text, const QStringList& names);
// Every dataset linked to one of the files.
bool unlinkByFile(Document& doc, const QStringList& filenames);
bool deleteByFile(Document& doc, const QStringList& filenames);
// Reads the linked files again (all, or those named; not an undo step) and
// returns the summary to show: the names read, each with its count of failed
// conversions, or that nothing was reloaded; a failure gives its reason.
QString reloadWithSummary(Document& doc,
                          const std::optional<QSet<QString>>& filenames = std::nullopt);

// "Use as": the paths of the dataset settings of the document's widgets
// (the stylesheet left out) that the dataset fits by dimensions and data
// type, in walk order; and setting one of them to the dataset's name.
QStringList datasetSettingsFitting(const Document& doc, const QString& name);
bool useDatasetAs(Document& doc, const QString& settingpath, const QString& name);

enum class NewDatasetKind { Numerical, Text, DateTime };
// Stores a new dataset under "new dataset" (or the first free
// "new dataset N"); returns its name, empty on failure.
QString newDataset(Document& doc, NewDatasetKind kind);
// The first free name among name_copy, name_copy_2, name_copy_3, ...
QString duplicateName(const Document& doc, const QString& name, const QStringList& taken = {});
