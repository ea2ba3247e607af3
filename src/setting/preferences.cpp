/*
 * Keeps the user's preferences in a mutex-guarded map of Values, loaded from and saved to
 * QSettings through a storage factory. readSettings parses each stored text, keeps what parses,
 * then fills missing keys from defaults() and sets install_date. writeSettings stores each value's
 * repr and deletes stored keys no longer present. settingdb() creates and reads the process-wide
 * store on first call, and setSettingDB swaps it. TransientSettings holds session-only values in a
 * separate guarded map.
 */
#include "setting/preferences.h"

#include "utils/uilocale.h"
#include "utils/translate.h"

#include <QDate>
#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <cmath>
#include <cstdio>

namespace {

const char* kOrganisation = "orlix.org";
const char* kApplication = "orlix";

// Dates are kept as (year, month, day) tuples; ymd(2000, 1, 1) gives (2000, 1, 1) for
// vercheck_last_done.
Value ymd(int y, int m, int d) {
    return Value::tuple({Value(y), Value(m), Value(d)});
}

// An interface colour preference is a (use built-in, name) pair. With the flag true,
// SettingDB::color ignores the name, so colorPref("white") for color_page still yields the
// LightBase colour.
Value colorPref(const char* name) {
    return Value::tuple({Value(true), Value(name)});
}

std::unique_ptr<SettingDB>& globalStore() {
    static std::unique_ptr<SettingDB> db;
    return db;
}

std::mutex& globalStoreMutex() {
    static std::mutex m;
    return m;
}


} // namespace

// readSettings inserts these only for keys the storage lacks, so stored values always win.
const QMap<QString, Value>& SettingDB::defaults() {
    static const QMap<QString, Value> d = {
        {"export_DPI", 100},
        {"export_DPI_PDF", 150},
        {"export_DPI_SVG", 96},
        {"export_color", true},
        {"export_antialias", true},
        {"export_quality", 85},
        {"export_background", "#ffffff00"},
        {"export_SVG_text_as_text", false},
        {"plot_updatepolicy", -1},
        {"plot_antialias", true},
        {"plot_numthreads", 2},
        {"main_recentfiles", Value::list()},
        {"stylesheet_default", ""},
        {"custom_default", ""},
        {"color_page", colorPref("white")},
        {"color_error", colorPref("red")},
        {"color_command", colorPref("blue")},
        {"color_cntrlline", colorPref("blue")},
        {"color_cntrlcorner", colorPref("black")},
        {"colortheme_default", "default-latest"},
        {"toolbar_size", 24},
        {"ui_english", false},
        {"dirname_usecwd", false},
        {"dirname_export_location", "doc"},
        {"export_template_single", "%DOCNAME%"},
        {"export_template_multi", "%DOCNAME%_%PAGE00%"},
        {"docfile_addimportpaths", true},
        {"ask_tutorial", false},
        {"picker_to_clipboard", false},
        {"picker_to_console", true},
        {"picker_sig_figs", 5},
        {"external_pythonpath", ""},
        {"external_ghostscript", ""},
        {"translation_file", ""},
        {"vercheck_disabled", false},
        {"vercheck_asked_user", false},
        {"vercheck_last_done", ymd(2000, 1, 1)},
        {"vercheck_latest", ""},
        {"feedback_disabled", false},
        {"feedback_asked_user", false},
        {"secure_dirs", Value::list()},
    };
    return d;
}

// "LightBase" is not a Qt colour name; color() turns it into the palette's base colour, or white
// without an application instance.
const QList<QPair<QString, QString>>& SettingDB::colorDefaults() {
    static const QList<QPair<QString, QString>> c = {
        {"page", "LightBase"}, {"error", "red"},        {"command", "blue"},
        {"cntrlline", "blue"}, {"cntrlcorner", "black"},
    };
    return c;
}

QPair<QString, QString> SettingDB::colorDescription(const QString& name) {
    const TrContext& tr = trctx::MainSettings;
    if (name == QLatin1String("page"))
        return {tr("Page"), tr("Page background color")};
    if (name == QLatin1String("error"))
        return {tr("Error"), tr("Color for errors")};
    if (name == QLatin1String("command"))
        return {tr("Console command"), tr("Commands in the console window color")};
    if (name == QLatin1String("cntrlline"))
        return {tr("Control line"), tr("Color of lines controlling widgets")};
    if (name == QLatin1String("cntrlcorner"))
        return {tr("Control corner"), tr("Color of corners controlling widgets")};
    return {name, QString()};
}

// The factory is called anew for every read and write, each time giving a fresh storage object.
SettingDB::SettingDB(StorageFactory factory) : factory_(std::move(factory)) {
    if (!factory_)
        factory_ = [] { return std::make_unique<QSettings>(kOrganisation, kApplication); };
}

SettingDB::~SettingDB() = default;

// Unlike get, a missing key throws instead of returning a fallback.
Value SettingDB::operator[](const QString& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = store_.constFind(key);
    if (it == store_.constEnd())
        throw MissingPreference("missing preference: " + key.toStdString());
    return it.value();
}

Value SettingDB::get(const QString& key, const Value& def) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.value(key, def);
}

void SettingDB::set(const QString& key, const Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.insert(key, value);
}

void SettingDB::remove(const QString& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.remove(key);
}

bool SettingDB::contains(const QString& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.contains(key);
}

QStringList SettingDB::keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.keys();
}

// color_page (true, "white") takes the built-in LightBase, and a dark base (value below 127)
// becomes white. A stored (false, "#ff0000") returns red. A preference that is not a sequence or
// has fewer than two items also falls back to the built-in.
QColor SettingDB::color(const QString& name) const {
    QString builtin;
    for (const auto& c : colorDefaults())
        if (c.first == name)
            builtin = c.second;
    const Value pref = get(QStringLiteral("color_") + name);
    const bool useDefault = !pref.isSequence() || pref.size() < 2 || pref[0].toBool();
    if (!useDefault)
        return QColor(pref[1].str());
    if (builtin == QLatin1String("LightBase")) {
        QColor base = QGuiApplication::instance() ? QGuiApplication::palette().color(QPalette::Base)
                                                  : QColor(Qt::white);
        if (base.value() < 127)
            base = QColor(Qt::white);
        return base;
    }
    return QColor(builtin);
}

QString SettingDB::escapeKey(const QString& key) {
    QString k = key;
    return k.replace(QLatin1Char('/'), QLatin1String("%%%"));
}

QString SettingDB::unescapeKey(const QString& key) {
    QString k = key;
    return k.replace(QLatin1String("%%%"), QLatin1String("/"));
}

// Parsing happens before the lock. The store is then replaced whole, so in-memory changes not yet
// written are lost. An item that fails to parse is reported and dropped, and its default, if any,
// fills the gap.
void SettingDB::readSettings() {
    auto qs = factory_();
    QMap<QString, Value> loaded;
    for (const QString& name : qs->childKeys()) {
        const QString text = qs->value(name).toString();
        const QString key = unescapeKey(name);
        try {
            loaded.insert(key, Value::parseLiteral(text));
        } catch (const LiteralError&) {
            std::fprintf(stderr, "Error interpreting item \"%s\" in settings file\n",
                         key.toUtf8().constData());
        }
    }
    const QDate today = QDate::currentDate();
    std::lock_guard<std::mutex> lock(mutex_);
    store_ = loaded;
    const auto& defs = defaults();
    for (auto it = defs.constBegin(); it != defs.constEnd(); ++it)
        if (!store_.contains(it.key()))
            store_.insert(it.key(), it.value());
    // Set to today only when the storage holds none.
    if (!store_.contains(QStringLiteral("install_date")))
        store_.insert(QStringLiteral("install_date"),
                      ymd(today.year(), today.month(), today.day()));
}

// The store is copied under the lock so that storage I/O runs without holding the mutex.
void SettingDB::writeSettings() const {
    QMap<QString, Value> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = store_;
    }
    auto qs = factory_();
    QSet<QString> written;
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
        const QString name = escapeKey(it.key());
        qs->setValue(name, it.value().repr());
        written.insert(name);
    }
    // Removing stored keys absent from the copy makes remove() persist at the next write.
    for (const QString& name : qs->childKeys())
        if (!written.contains(name))
            qs->remove(name);
    qs->sync();
}

// Uses store_ under one lock, since get and set would take the non-recursive mutex again. Adding b
// to [a, b, c] gives [b, a, c]; an eleventh entry drops the oldest.
void SettingDB::addRecentFile(const QString& absPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList files = store_.value(QStringLiteral("main_recentfiles")).toStringList();
    files.removeAll(absPath);
    files.prepend(absPath);
    while (files.size() > 10)
        files.removeLast();
    store_.insert(QStringLiteral("main_recentfiles"), Value::strings(files));
}

QStringList SettingDB::splitSearchPath(const QString& path) {
    // The drive alternative is tried first: "C:\lib:/usr/lib" splits into "C:\lib" and "/usr/lib".
    // Empty pieces, as from "::", yield nothing because [^:]+ needs a character.
    static const QRegularExpression re(QStringLiteral("[A-Za-z]:[\\\\/][^:]*|[^:]+"));
    QStringList out;
    auto it = re.globalMatch(path);
    while (it.hasNext())
        out << it.next().captured(0);
    return out;
}

// Reading happens under the global mutex, so a concurrent first caller waits until the store is
// loaded. setSettingDB destroys the previous store, so references taken before it must not be
// kept.
SettingDB& settingdb() {
    std::lock_guard<std::mutex> lock(globalStoreMutex());
    auto& db = globalStore();
    if (!db) {
        db = std::make_unique<SettingDB>();
        db->readSettings();
    }
    return *db;
}

void setSettingDB(std::unique_ptr<SettingDB> db) {
    std::lock_guard<std::mutex> lock(globalStoreMutex());
    globalStore() = std::move(db);
}

Value TransientSettings::get(const QString& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.value(key);
}

void TransientSettings::set(const QString& key, const Value& v) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.insert(key, v);
}

TransientSettings& transient_settings() {
    static TransientSettings t;
    return t;
}

// Goes through settingdb(), so the first call may load the preferences; a missing ui_english
// counts as false.
void setupUiLocale() {
    const bool english = settingdb().get(QStringLiteral("ui_english"), false).toBool();
    setUiLocale(english ? QLocale::c() : QLocale::system());
}

