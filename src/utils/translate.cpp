/*
 * Caches each translation under the pair of addresses of its context and source, not their text,
 * so it suits strings at fixed addresses such as literals; equal text at two addresses is cached
 * twice, and one mutex guards the shared map.
 */
#include "utils/translate.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>

namespace {

using Key = QPair<const void*, const void*>;

QMutex& cacheMutex() {
    static QMutex m;
    return m;
}

QHash<Key, QString>& cache() {
    static QHash<Key, QString> c;
    return c;
}

} // namespace

QString trCached(const char* context, const char* source) {
    const Key key(context, source);
    QMutexLocker lock(&cacheMutex());
    auto it = cache().constFind(key);
    if (it != cache().constEnd())
        return it.value();
    const QString t = QCoreApplication::translate(context, source);
    cache().insert(key, t);
    return t;
}

void clearTranslationCache() {
    QMutexLocker lock(&cacheMutex());
    cache().clear();
}
