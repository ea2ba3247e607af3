// The user's persistent preferences (settingdb), the transient settings that
// are never stored, and the interface locale used by setting editors.
#pragma once

#include "utils/uilocale.h"
#include "utils/value.h"

#include <QColor>
#include <QLocale>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

class QSettings;

// Looking up a preference that is neither a default nor known to be written.
class MissingPreference : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

class SettingDB {
public:
    using StorageFactory = std::function<std::unique_ptr<QSettings>()>;

    // The factory opens the platform storage; the default is the user's
    // native settings of the application "orlix".
    explicit SettingDB(StorageFactory factory = {});
    ~SettingDB();

    // Look up; throws MissingPreference when absent.
    Value operator[](const QString& key) const;
    Value get(const QString& key, const Value& def = Value()) const;
    void set(const QString& key, const Value& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    QStringList keys() const;

    // One of the interface colours: page, error, command, cntrlline, cntrlcorner.
    QColor color(const QString& name) const;

    void readSettings();
    void writeSettings() const;

    // Move a document to the front of the recent files (at most 10, no repeats).
    void addRecentFile(const QString& absPath);

    static const QMap<QString, Value>& defaults();
    // Interface colour names in order, with their built-in defaults.
    static const QList<QPair<QString, QString>>& colorDefaults();
    // The user-visible label and tooltip of an interface colour.
    static QPair<QString, QString> colorDescription(const QString& name);

    // "/" cannot stand in a QSettings key at top level.
    static QString escapeKey(const QString& key);
    static QString unescapeKey(const QString& key);

    // Split an external module path at ":" keeping Windows drive paths whole.
    static QStringList splitSearchPath(const QString& path);

private:
    mutable std::mutex mutex_;
    QMap<QString, Value> store_;
    StorageFactory factory_;
};

// The process-wide store, created and read on first use.
SettingDB& settingdb();
// Replace the process-wide store (tests point it at temporary storage).
void setSettingDB(std::unique_ptr<SettingDB> db);

// Values that live for the session only (unsafe_mode).
class TransientSettings {
public:
    Value get(const QString& key) const;
    void set(const QString& key, const Value& v);

private:
    mutable std::mutex mutex_;
    QMap<QString, Value> values_{{QStringLiteral("unsafe_mode"), Value(false)}};
};
TransientSettings& transient_settings();

// Interface locale from the ui_english preference (see utils/uilocale.h).
void setupUiLocale();
