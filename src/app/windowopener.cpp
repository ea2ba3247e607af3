/*
 * Holds the single registered set of main-window hooks in a function-local static and opens lists
 * of documents through them.
 */
#include "app/windowopener.h"

namespace {

MainWindowHooks& hookStore() {
    static MainWindowHooks h;
    return h;
}

} // namespace

void setMainWindowHooks(MainWindowHooks hooks) {
    hookStore() = std::move(hooks);
}

const MainWindowHooks& mainWindowHooks() {
    return hookStore();
}

void openDocumentsInWindows(const QStringList& docs, const MainWindowHooks& hooks) {
    // The blank windows are taken before any window is made, so windows created below are never
    // reused. Empty entries are skipped while a blank window exists.
    QList<QWidget*> blank;
    for (QWidget* w : hooks.windows())
        if (hooks.isBlank(w)) blank << w;

    if (docs.isEmpty()) {
        hooks.create(QString());
        return;
    }
    for (const QString& doc : docs) {
        if (blank.isEmpty())
            hooks.create(doc);
        else if (!doc.isEmpty())
            hooks.openFile(blank.first(), doc);
    }
}
