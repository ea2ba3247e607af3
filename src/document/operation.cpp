#include "document/operation.h"

#include "document/document.h"

OperationMultiple::OperationMultiple(std::vector<std::unique_ptr<Operation>> ops,
                                     const QString& descr)
    : operations_(std::move(ops)), descr_(descr) {}

void OperationMultiple::do_(Document& doc) {
    std::size_t done = 0;
    try {
        for (; done < operations_.size(); ++done)
            operations_[done]->do_(doc);
    } catch (...) {
        // the failed one changed nothing; take back the ones before it
        undoFirst(doc, done);
        throw;
    }
}

void OperationMultiple::undoFirst(Document& doc, std::size_t count) {
    while (count > 0) {
        // the caller needs the error that stopped the operation, and the rest
        // can still be taken back, so a failure here is only logged
        try {
            operations_[--count]->undo(doc);
        } catch (const std::exception& e) {
            doc.log(QStringLiteral("Could not take back part of a failed operation: %1")
                        .arg(QString::fromUtf8(e.what())));
        }
    }
}

void OperationMultiple::undo(Document& doc) {
    for (auto it = operations_.rbegin(); it != operations_.rend(); ++it)
        (*it)->undo(doc);
}

void OperationMultiple::addOperation(std::unique_ptr<Operation> op) {
    operations_.push_back(std::move(op));
}
