#include "document/operation.h"

#include "document/document.h"

OperationMultiple::OperationMultiple(std::vector<std::unique_ptr<Operation>> ops,
                                     const QString& descr)
    : operations_(std::move(ops)), descr_(descr) {}

void OperationMultiple::do_(Document& doc) {
    for (auto& op : operations_)
        op->do_(doc);
}

void OperationMultiple::undo(Document& doc) {
    for (auto it = operations_.rbegin(); it != operations_.rend(); ++it)
        (*it)->undo(doc);
}

void OperationMultiple::addOperation(std::unique_ptr<Operation> op) {
    operations_.push_back(std::move(op));
}
