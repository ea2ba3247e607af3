#include "scripting/datasetplugins.h"

#include "document/document.h"

QStringList applyDatasetPlugin(Document&, const QString&, const ValueDict&)
{
    throw std::runtime_error("dataset plugins: not built yet");
}
