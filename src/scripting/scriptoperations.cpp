#include "scripting/scriptoperations.h"

#include "scripting/commandinterface.h"
#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "utils/translate.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr const TrContext& tr = trctx::Operation;

// Closes the batch however the script ends.
struct BatchScope {
    BatchScope(Document& d, OperationMultiple* op) : doc(d) { doc.batchHistory(op); }
    ~BatchScope() { doc.batchHistory(nullptr); }
    Document& doc;
};

} // namespace

OperationLoadScript::OperationLoadScript(const QString& filename, const QString& descr)
    : OperationMultiple({}, descr), filename_(QFileInfo(filename).absoluteFilePath()) {}

void OperationLoadScript::do_(Document& doc) {
    QFile file(filename_);
    if (!file.open(QIODevice::ReadOnly))
        throw CommandError(tr("Unable to open file '%1': %2").arg(filename_, file.errorString()));
    // a redo runs the script again from scratch
    operations_.clear();
    errors_.clear();
    try {
        BatchScope batch(doc, this);
        CommandInterpreter interp(&doc);
        interp.setError([this](const QString& t) { errors_ += t; });
        interp.runFile(file, filename_);
    } catch (...) {
        // errors inside the script are only reported; anything that stops
        // the run itself takes back what the script had done
        undoFirst(doc, operations_.size());
        operations_.clear();
        throw;
    }
}

OperationLoadStyleSheet::OperationLoadStyleSheet(const QString& filename)
    : OperationLoadScript(filename, tr("load stylesheet")) {}

OperationLoadCustom::OperationLoadCustom(const QString& filename)
    : OperationLoadScript(filename, tr("load custom definitions")) {}
