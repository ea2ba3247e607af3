/*
 * Maps a dataset to the kind of dialog that can rebuild it and keeps at most one opener callback
 * per kind in one process-wide map. Dialog code registers its openers; canRecreate and
 * recreateDatasets look up a dataset's kind and then that kind's opener.
 */
#include "dialogs/recreateregistry.h"

#include "derived/exprdatasets.h"
#include "derived/filtered.h"
#include "derived/histogram.h"
#include "document/document.h"
#include "scripting/datasetplugins.h"

#include <map>

namespace {

std::map<RecreateDialog, RecreateOpener>& openers() {
    static std::map<RecreateDialog, RecreateOpener> m;
    return m;
}

} // namespace

// The tests run in order and the first match decides; the plugin call is checked last.
std::optional<RecreateDialog> recreateDialogKind(const DatasetBase& ds) {
    if (dynamic_cast<const DatasetExpression*>(&ds) || dynamic_cast<const DatasetRange*>(&ds))
        return RecreateDialog::DataCreate;
    if (dynamic_cast<const Dataset2DExpression*>(&ds) ||
        dynamic_cast<const Dataset2DXYZExpression*>(&ds) ||
        dynamic_cast<const Dataset2DXYFunc*>(&ds))
        return RecreateDialog::DataCreate2D;
    if (dynamic_cast<const DatasetHistoBase*>(&ds)) return RecreateDialog::Histogram;
    if (dynamic_cast<const DatasetFiltered*>(&ds)) return RecreateDialog::Filter;
    if (datasetPluginCall(ds)) return RecreateDialog::Plugin;
    return std::nullopt;
}

void registerRecreateDialog(RecreateDialog kind, RecreateOpener open) {
    // An empty opener unregisters the kind, and registering again replaces the earlier opener.
    if (open)
        openers()[kind] = std::move(open);
    else
        openers().erase(kind);
}

bool canRecreate(const DatasetBase& ds) {
    const std::optional<RecreateDialog> kind = recreateDialogKind(ds);
    return kind && openers().count(*kind);
}

int recreateDatasets(Document& doc, const QStringList& names, QWidget* parent) {
    int opened = 0;
    // Names that are missing, of no recreatable kind or without a registered opener are skipped
    // without notice; the count is of openers actually called.
    for (const QString& name : names) {
        auto ds = doc.findData(name);
        if (!ds) continue;
        const std::optional<RecreateDialog> kind = recreateDialogKind(*ds);
        if (!kind) continue;
        auto f = openers().find(*kind);
        if (f == openers().end()) continue;
        f->second(doc, name, parent);
        ++opened;
    }
    return opened;
}
