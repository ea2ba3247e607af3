// Operation: the only way a document changes. Each one can be undone and
// holds paths and names rather than references to objects.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <vector>

class Document;

class Operation {
public:
    virtual ~Operation() = default;
    // Translated one-line description shown in the undo menu.
    virtual QString descr() const = 0;
    // Makes the change. Operations keep what undo needs in their own fields.
    virtual void do_(Document& doc) = 0;
    virtual void undo(Document& doc) = 0;
};

// Several operations applied as one; undone in reverse order. When one
// fails, the ones before it are undone and its error is passed on.
class OperationMultiple : public Operation {
public:
    explicit OperationMultiple(std::vector<std::unique_ptr<Operation>> ops = {},
                               const QString& descr = QString());
    QString descr() const override { return descr_; }
    void do_(Document& doc) override;
    void undo(Document& doc) override;
    void addOperation(std::unique_ptr<Operation> op);
    const std::vector<std::unique_ptr<Operation>>& operations() const { return operations_; }

protected:
    // Undoes the first count operations, last first, as when a later one failed.
    void undoFirst(Document& doc, std::size_t count);

    std::vector<std::unique_ptr<Operation>> operations_;
    QString descr_;
};
