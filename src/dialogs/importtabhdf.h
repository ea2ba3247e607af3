// The HDF5 and FITS pages of the import dialog: the file's contents as a
// tree in which items are checked for import, renamed and sliced, with
// per-item options (2D coordinates, 2D data read as 1D, date conversion).
#pragma once

#include "dialogs/importtab.h"
#include "utils/value.h"

#include <QModelIndex>

#include <map>

class QLabel;
class QLineEdit;
class QCheckBox;
class QComboBox;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QTreeView;
struct FileContents;

ImportTab* makeHDF5ImportTab(QWidget* parent);
ImportTab* makeFITSImportTab(QWidget* parent);

class ImportTabHDF : public ImportTab {
    Q_OBJECT
public:
    enum class Format { HDF5, FITS };
    enum Column { NameCol, TypeCol, SizeCol, ImportCol, ImportAsCol, SliceCol };
    // Most items listed: a file of more is shown cut short.
    static constexpr std::size_t listLimit = 20000;

    ImportTabHDF(Format format, QWidget* parent = nullptr);
    ~ImportTabHDF() override;

    QString formName() const override;
    QStringList extensions() const override;
    QString filterLabel() const override;
    void reset() override;
    bool doPreview(const QString& filename, const QString& encoding,
                   const QString& clipboardText) override;
    void doImport(const ImportRequest& request) override;
    bool okToImport() const override;

    // The contents tree and the row of a file path in it (column col).
    QStandardItemModel* contentsModel() const { return model_; }
    QModelIndex indexOfPath(const QString& path, int col = NameCol) const;
    // The import parameters (without the file and the shared fields) the
    // checked items and their options make.
    ValueDict itemParameters() const;
    QString statusText() const;

protected:
    void loadUi() override;

private:
    // What the user chose for one item beyond its row.
    struct ItemOptions {
        QString range[4]; // min x, min y, max x, max y as typed
        bool twodAsOned = false;
        QString dateConversion;
    };

    void fillTree(const FileContents& contents);
    void showError(const QString& row);
    void itemChanged(QStandardItem* item);
    void currentChanged(const QModelIndex& current);
    void optionEdited();
    void setMembersEnabled(QStandardItem* node, bool enabled);
    bool isImportable(QStandardItem* nameItem) const;
    bool underCheckedGroup(QStandardItem* nameItem) const;
    int dimensionsAfterSlice(QStandardItem* nameItem) const;
    void setStatus(const QString& text);

    Format format_;
    QStandardItemModel* model_;
    std::map<QString, QStandardItem*> byPath_;
    std::map<QString, ItemOptions> options_;
    QString currentPath_;
    bool filling_ = false;
    QString previewStamp_; // the file the tree shows: name, size, time
    bool previewOk_ = false;

    QTreeView* tree_ = nullptr;
    QWidget *optionsBox_ = nullptr, *twodBox_ = nullptr, *dateBox_ = nullptr;
    QLabel *noOptions_ = nullptr, *status_ = nullptr;
    QLineEdit* rangeEdits_[4] = {};
    QCheckBox* twodAsOned_ = nullptr;
    QComboBox* dateCombo_ = nullptr;
    QTimer* statusTimer_ = nullptr;
};
