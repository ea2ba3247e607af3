// Anonymous usage counts for the optional feedback report: how often each
// widget type was added, each import kind used and each export file extension
// written. Counting goes to memory (from any thread); at process exit the
// session's counts are added to a small settings store of their own, apart
// from the user's preferences, which the feedback thread reads and resets.
#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QSettings;

class UsageCounts {
public:
    enum class Kind { Widget, Import, Export };

    static void countWidget(const QString& typeName);
    // kind: "csv", "fits", "hdf5", "nd", "plugin", "std" or "twod"
    static void countImport(const QString& kind);
    // extension without the dot, e.g. "pdf"
    static void countExport(const QString& extension);
    static void count(Kind kind, const QString& name);

    static QMap<QString, qint64> session(Kind kind);
    static void clearSession();

    // The stored counts: opened with the store's lock held for as long as the
    // handle lives, so that the feedback thread and the exit-time update never
    // interleave. Changes are synced when the handle goes.
    class Store {
    public:
        QSettings& settings() { return *settings_; }
        QMap<QString, qint64> counts(Kind kind) const;
        void setCounts(Kind kind, const QMap<QString, qint64>& counts);
        ~Store();
        Store(Store&&) = default;

    private:
        friend class UsageCounts;
        Store();
        std::unique_lock<std::mutex> lock_;
        std::unique_ptr<QSettings> settings_;
    };
    static Store openStore();

    // Tests point the store at temporary storage; an empty factory restores
    // the default store of the build.
    using StoreFactory = std::function<std::unique_ptr<QSettings>()>;
    static void setStoreFactory(StoreFactory factory);

    // "counts/widget", "counts/import" or "counts/export"
    static QString storeKey(Kind kind);

    // Adds the session's counts to the store and clears them.
    static void saveSession();
};
