// The table models of the data editor: one per shape of selection. Values
// are read from the dataset's columns whenever the view asks, never copied,
// so a dataset of any length opens at once. Every change is one document
// operation, so it can be undone; the models follow the document's
// modification signal.
#pragma once

#include <QAbstractTableModel>
#include <QModelIndexList>
#include <QStringList>

#include <memory>

class Document;
class DatasetBase;

class DataEditModel : public QAbstractTableModel {
    Q_OBJECT
public:
    DataEditModel(Document* doc, QObject* parent = nullptr);

    // One row inserted or deleted at row; false when nothing was done.
    virtual bool insertRowAt(int row) = 0;
    virtual bool deleteRowAt(int row) = 0;
    // Writes tab/newline separated text into the table from the cell at
    // (row, col), extending datasets at their ends. Empty cells leave the
    // value under them alone. The whole block is refused (nothing changes)
    // when a cell does not convert, the block is wider than the table or
    // larger than pasteCellLimit cells or pasteCharLimit characters; the
    // reason is in lastError().
    virtual bool pasteText(int row, int col, const QString& text);
    QString lastError() const { return error_; }

    static constexpr qsizetype pasteCellLimit = 1000000;
    static constexpr qsizetype pasteCharLimit = 64 * 1024 * 1024;

protected:
    // Called after the document changed: the model re-reads its datasets.
    virtual void refresh() = 0;
    void documentModified();
    Document* doc_;
    QString error_;
};

// Copy form of the given cells: ordered by row then column, one line per
// row, cells separated by tabs, every line ended by a newline.
QString cellsAsText(const QModelIndexList& indexes);

// The model for the selected dataset names (none for an empty selection or
// one that no model shows).
std::unique_ptr<DataEditModel> makeDataEditModel(Document* doc, const QStringList& names,
                                                 QObject* parent = nullptr);

// One 1D dataset (numbers with error columns, text or dates): a column per
// column description, an extra empty last row headed "+".
class DataEditModel1D : public DataEditModel {
    Q_OBJECT
public:
    DataEditModel1D(Document* doc, const QString& name, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    bool insertRowAt(int row) override;
    bool deleteRowAt(int row) override;
    bool pasteText(int row, int col, const QString& text) override;

protected:
    void refresh() override;

private:
    QString name_;
    std::shared_ptr<DatasetBase> ds_;
    QStringList columns_, descriptions_;
    int length_ = 0;
};

// Several datasets: the existing columns of each one-dimensional dataset,
// side by side; rows up to the longest.
class DataEditModelMulti : public DataEditModel {
    Q_OBJECT
public:
    DataEditModelMulti(Document* doc, const QStringList& names, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    bool insertRowAt(int row) override;
    bool deleteRowAt(int row) override;
    bool pasteText(int row, int col, const QString& text) override;

protected:
    void refresh() override;

private:
    struct Col {
        QString name, column, descr;
        std::shared_ptr<DatasetBase> ds;
    };
    int lengthOf(const DatasetBase& ds) const;
    QStringList names_;
    std::vector<Col> cols_;
    int rows_ = 0;
};

// One 2D dataset: the grid with its last row at the top.
class DataEditModel2D : public DataEditModel {
    Q_OBJECT
public:
    DataEditModel2D(Document* doc, const QString& name, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    bool insertRowAt(int) override { return false; }
    bool deleteRowAt(int) override { return false; }
    // The block must fit in the grid, which does not grow.
    bool pasteText(int row, int col, const QString& text) override;

protected:
    void refresh() override;

private:
    QString name_;
    std::shared_ptr<DatasetBase> ds_;
    int rows_ = 0, cols_ = 0;
    std::vector<double> xedge_, yedge_, xcent_, ycent_;
};

// One N-D dataset: the flattened values in one read-only column.
class DataEditModelND : public DataEditModel {
    Q_OBJECT
public:
    DataEditModelND(Document* doc, const QString& name, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    bool insertRowAt(int) override { return false; }
    bool deleteRowAt(int) override { return false; }

protected:
    void refresh() override;

private:
    QString name_;
    std::shared_ptr<DatasetBase> ds_;
    std::vector<std::size_t> shape_;
    int rows_ = 0;
};
