// Operations that run a script against the document: loading a stylesheet
// or a file of custom definitions. Everything the script changes lands in
// the history as this one operation.
#pragma once

#include "document/operation.h"

#include <QString>

class OperationLoadScript : public OperationMultiple {
public:
    // descr: "load stylesheet" or "load custom definitions".
    OperationLoadScript(const QString& filename, const QString& descr);
    void do_(Document& doc) override;

    // What the script wrote on its error stream during the last do.
    const QString& errors() const { return errors_; }

private:
    QString filename_;
    QString errors_;
};

class OperationLoadStyleSheet : public OperationLoadScript {
public:
    explicit OperationLoadStyleSheet(const QString& filename);
};

class OperationLoadCustom : public OperationLoadScript {
public:
    explicit OperationLoadCustom(const QString& filename);
};
