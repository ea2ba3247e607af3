/*
 * Counts go into three in-memory maps, one per Kind indexed by its enum value, under their own
 * mutex. The settings store has a second mutex, held by each Store handle for its whole life and
 * by setStoreFactory, so the factory cannot change while a handle is open. Each kind is stored as
 * one Python-literal dict text, written with Value::repr and read with Value::parseLiteral.
 * saveSession moves the session counts out under the first lock, releases it, then merges them
 * into the store.
 */
#include "utils/usagecounts.h"

#include "utils/value.h"

#include <QSettings>

// The store's names are configuration of the build; these are the defaults.
#ifndef ORLIX_FEEDBACK_STORE_ORGANISATION
#define ORLIX_FEEDBACK_STORE_ORGANISATION "orlix.org"
#endif
#ifndef ORLIX_FEEDBACK_STORE_APPLICATION
#define ORLIX_FEEDBACK_STORE_APPLICATION "orlix-feedback"
#endif

namespace {

struct SessionCounts {
    std::mutex mutex;
    QMap<QString, qint64> counts[3];
};

SessionCounts& sessionCounts() {
    static SessionCounts s;
    return s;
}

std::mutex& storeMutex() {
    static std::mutex m;
    return m;
}

UsageCounts::StoreFactory& storeFactory() {
    static UsageCounts::StoreFactory f;
    return f;
}

} // namespace

void UsageCounts::countWidget(const QString& typeName) {
    count(Kind::Widget, typeName);
}

void UsageCounts::countImport(const QString& kind) {
    count(Kind::Import, kind);
}

void UsageCounts::countExport(const QString& extension) {
    // Extensions are lowercased, so "PDF" and "pdf" add to one entry.
    count(Kind::Export, extension.toLower());
}

void UsageCounts::count(Kind kind, const QString& name) {
    auto& s = sessionCounts();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.counts[int(kind)][name] += 1;
}

QMap<QString, qint64> UsageCounts::session(Kind kind) {
    auto& s = sessionCounts();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.counts[int(kind)];
}

void UsageCounts::clearSession() {
    auto& s = sessionCounts();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& c : s.counts)
        c.clear();
}

QString UsageCounts::storeKey(Kind kind) {
    switch (kind) {
    case Kind::Widget:
        return QStringLiteral("counts/widget");
    case Kind::Import:
        return QStringLiteral("counts/import");
    case Kind::Export:
        return QStringLiteral("counts/export");
    }
    return QString();
}

// The lock is taken before the factory is read, and the handle keeps the mutex until it is
// destroyed.
UsageCounts::Store::Store() : lock_(storeMutex()) {
    const auto& f = storeFactory();
    settings_ = f ? f()
                  : std::make_unique<QSettings>(QStringLiteral(ORLIX_FEEDBACK_STORE_ORGANISATION),
                                                QStringLiteral(ORLIX_FEEDBACK_STORE_APPLICATION));
}

UsageCounts::Store::~Store() {
    // A moved-from handle has no settings object, so only the live handle syncs.
    if (settings_) settings_->sync();
}

QMap<QString, qint64> UsageCounts::Store::counts(Kind kind) const {
    QMap<QString, qint64> out;
    const QString text = settings_->value(storeKey(kind)).toString();
    // A missing key, text that is not a dict, and entries whose key is not a string or whose value
    // is not an integer give no counts instead of an error.
    if (text.isEmpty()) return out;
    try {
        const Value v = Value::parseLiteral(text);
        if (!v.isDict()) return out;
        for (const auto& kv : v.dictItems())
            if (kv.first.isStr() && kv.second.isInt())
                out.insert(kv.first.toStr(), kv.second.toInt());
    } catch (const LiteralError&) {
        // a damaged entry starts again from nothing rather than blocking counting
    }
    return out;
}

void UsageCounts::Store::setCounts(Kind kind, const QMap<QString, qint64>& counts) {
    ValueDict items;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        items.emplace_back(Value(it.key()), Value(static_cast<long long>(it.value())));
    // The whole map of the kind is replaced, e.g. {'pdf': 5, 'png': 1} under "counts/export".
    settings_->setValue(storeKey(kind), Value::dict(std::move(items)).repr());
}

UsageCounts::Store UsageCounts::openStore() {
    return Store();
}

void UsageCounts::setStoreFactory(StoreFactory factory) {
    std::lock_guard<std::mutex> lock(storeMutex());
    storeFactory() = std::move(factory);
}

void UsageCounts::saveSession() {
    QMap<QString, qint64> session[3];
    {
        auto& s = sessionCounts();
        std::lock_guard<std::mutex> lock(s.mutex);
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            session[i] = s.counts[i];
            any = any || !s.counts[i].isEmpty();
            s.counts[i].clear();
        }
        // With nothing counted the store is never opened, so nothing is written.
        if (!any) return;
    }
    Store store = openStore();
    for (Kind kind : {Kind::Widget, Kind::Import, Kind::Export}) {
        const auto& add = session[int(kind)];
        if (add.isEmpty()) continue;
        // Example: stored {'pdf': 3} plus session pdf 2 and png 1 gives {'pdf': 5, 'png': 1}; the
        // store syncs when it goes out of scope at the end.
        QMap<QString, qint64> total = store.counts(kind);
        for (auto it = add.constBegin(); it != add.constEnd(); ++it)
            total[it.key()] += it.value();
        store.setCounts(kind, total);
    }
}
