/*
 * Runs the new-version check and the usage-feedback report, each on its own thread, and converts
 * dates to and from the (year, month, day) tuples kept in the preferences. Each check does nothing
 * unless its URL is non-empty, its "disabled" preference is unset and its "asked_user" preference
 * is set. The version check fetches at most once every 7 days and compares the stored latest
 * version on every run. The feedback report is attempted at most once a day and sent at most once
 * a week, and only a confirmed send removes the counts it carried. Each destructor asks its thread
 * to stop and then waits for it.
 */
#include "app/backgroundchecks.h"

#include "utils/webrequest.h"
#include "scripting/excepthook.h"
#include "python/pythonruntime.h"
#include "setting/preferences.h"
#include "utils/resources.h"
#include "utils/usagecounts.h"
#include "utils/value.h"

#include <QSettings>
#include <QSysInfo>

namespace {

// Stands in for a missing or unreadable date: it lies far enough back that the day count exceeds
// every limit below, so the check goes ahead.
const QDate kLongAgo(2000, 1, 1);

// version() can throw ResourceError, and this turns that into an empty string.
QString programVersion() {
    try {
        return version();
    } catch (const ResourceError&) {
        return QString();
    }
}

// The setting holds a tuple's literal text. An empty, unparsable or wrongly shaped value gives an
// invalid date.
QDate storedDate(QSettings& qs, const QString& key) {
    const QString text = qs.value(key).toString();
    if (text.isEmpty()) return QDate();
    try {
        return dateFromValue(Value::parseLiteral(text));
    } catch (const LiteralError&) {
        return QDate();
    }
}

// Produces the repr of a dict Value that maps each name to its count, in QMap's sorted key order.
QString countsLiteral(const QMap<QString, qint64>& counts) {
    ValueDict items;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        items.emplace_back(Value(it.key()), Value(static_cast<long long>(it.value())));
    return Value::dict(std::move(items)).repr();
}

} // namespace

Value dateToValue(const QDate& date) {
    return Value::tuple({Value(date.year()), Value(date.month()), Value(date.day())});
}

// Needs exactly three int items. Values of the right shape but out of range, such as a month of
// 13, still give an invalid QDate.
QDate dateFromValue(const Value& v) {
    if (!v.isSequence() || v.size() != 3) return QDate();
    for (const auto& item : v.items())
        if (!item.isInt()) return QDate();
    return QDate(int(v[0].toInt()), int(v[1].toInt()), int(v[2].toInt()));
}

VersionCheckThread::VersionCheckThread(QObject* parent)
    : QThread(parent), url_(QStringLiteral(ORLIX_VERSION_URL)), current_(programVersion()) {}

// check() never tests the interruption flag itself, so wait() may last until a request that is in
// progress returns.
VersionCheckThread::~VersionCheckThread() {
    requestInterruption();
    wait();
}

void VersionCheckThread::run() {
    ExceptHook::runGuarded([this] { check(); }, QStringLiteral("In the new-version check"));
}

void VersionCheckThread::check() {
    if (url_.isEmpty()) return;
    SettingDB& db = settingdb();
    if (db.get(QStringLiteral("vercheck_disabled"), false).toBool() ||
        !db.get(QStringLiteral("vercheck_asked_user"), false).toBool())
        return;

    const QDate today = QDate::currentDate();
    QDate last = dateFromValue(db.get(QStringLiteral("vercheck_last_done")));
    if (!last.isValid()) last = kLongAgo;
    // Three days since the last fetch gives 3, so there is no fetch, but the comparison below
    // still runs. A missing date gives a count well over 7.
    const qint64 days = last.daysTo(today);
    // negative: the clock went back, so the stored date says nothing
    if (days >= 7 || days < 0) {
        // The date is stored before the request, so a failed request is not retried for another 7
        // days.
        db.set(QStringLiteral("vercheck_last_done"), dateToValue(today));
        const WebReply reply = webGet(url_);
        // A failed or unparsable reply leaves the previously stored version in place.
        const QString latest = reply.ok ? parseVersionReply(reply.body) : QString();
        if (!latest.isEmpty()) db.set(QStringLiteral("vercheck_latest"), latest);
    }

    // The comparison uses the stored value even when no fetch happened this run. While a newer
    // version is known, every check emits the signal.
    const QString latest = db.get(QStringLiteral("vercheck_latest"), "").str();
    if (!latest.isEmpty() && versionLess(current_, latest)) Q_EMIT newversion(latest);
}

// The Python and numpy versions are asked for only when the runtime has started; otherwise they
// are "unknown". The Windows version is "N/A" on other platforms.
FeedbackSystemInfo FeedbackSystemInfo::collect() {
    FeedbackSystemInfo i;
    i.version = programVersion();
    const bool py = PythonRuntime::isStarted();
    i.pythonVersion = py ? PythonRuntime::pythonVersion() : QStringLiteral("unknown");
    i.numpyVersion = py ? PythonRuntime::numpyVersion() : QStringLiteral("unknown");
    i.qtVersion = QString::fromLatin1(qVersion());
    i.platform = QSysInfo::prettyProductName();
    i.machine = QSysInfo::currentCpuArchitecture();
#if defined(Q_OS_WIN)
    i.windowsVersion = QSysInfo::productVersion();
#else
    i.windowsVersion = QStringLiteral("N/A");
#endif
    i.locale = uilocale().name();
    return i;
}

// The info is collected here, in the constructing thread, not in run().
FeedbackCheckThread::FeedbackCheckThread(QObject* parent)
    : QThread(parent), url_(QStringLiteral(ORLIX_FEEDBACK_URL)),
      info_(FeedbackSystemInfo::collect()) {}

FeedbackCheckThread::~FeedbackCheckThread() {
    requestInterruption();
    wait();
}

void FeedbackCheckThread::run() {
    ExceptHook::runGuarded([this] { check(); }, QStringLiteral("In the usage feedback"));
}

void FeedbackCheckThread::check() {
    if (url_.isEmpty()) return;
    SettingDB& db = settingdb();
    if (db.get(QStringLiteral("feedback_disabled"), false).toBool() ||
        !db.get(QStringLiteral("feedback_asked_user"), false).toBool())
        return;

    using Kind = UsageCounts::Kind;
    const QDate today = QDate::currentDate();
    QMap<QString, qint64> sent[3];
    QByteArray body;
    {
        // The store lives only for this block, so it is released before the post, which may be
        // slow.
        UsageCounts::Store store = UsageCounts::openStore();
        QSettings& qs = store.settings();
        QDate lastAttempt = storedDate(qs, QStringLiteral("last-attempt"));
        if (!lastAttempt.isValid()) lastAttempt = kLongAgo;
        const QDate lastSent = storedDate(qs, QStringLiteral("last-sent"));
        // Dates in the future (a clock set back) do not hold the report off
        // for ever: only a date between now and the limit does.
        const qint64 sinceAttempt = lastAttempt.daysTo(today);
        // If the last attempt was today, this gives 0 and returns. Yesterday gives 1 and goes on.
        // A future date is negative and also goes on.
        if (sinceAttempt >= 0 && sinceAttempt < 1) return;
        // Never sent gives -1, which is also what the report's "interval" field carries.
        const qint64 sinceSent = lastSent.isValid() ? lastSent.daysTo(today) : -1;
        if (lastSent.isValid() && sinceSent >= 0 && sinceSent < 7) return;
        // This is recorded before the post, so a failed post is retried the next day at the
        // earliest.
        qs.setValue(QStringLiteral("last-attempt"), dateToValue(today).repr());

        for (Kind k : {Kind::Widget, Kind::Import, Kind::Export})
            sent[int(k)] = store.counts(k);
        body = encodeForm({
            {QStringLiteral("interval"), QString::number(sinceSent)},
            {QStringLiteral("version"), info_.version},
            {QStringLiteral("pythonversion"), info_.pythonVersion},
            {QStringLiteral("numpyversion"), info_.numpyVersion},
            {QStringLiteral("qtversion"), info_.qtVersion},
            {QStringLiteral("platform"), info_.platform},
            {QStringLiteral("machine"), info_.machine},
            {QStringLiteral("winversion"), info_.windowsVersion},
            {QStringLiteral("locale"), info_.locale},
            {QStringLiteral("widgetcts"), countsLiteral(sent[int(Kind::Widget)])},
            {QStringLiteral("importcts"), countsLiteral(sent[int(Kind::Import)])},
            {QStringLiteral("exportcts"), countsLiteral(sent[int(Kind::Export)])},
        });
    }

    const WebReply reply = webPostForm(url_, body);
    if (!reply.ok) return;
    // Only the trimmed first line must be "ok". Anything else keeps the counts and leaves
    // last-sent unchanged, so they are sent again next time.
    const QByteArray first = reply.body.split('\n').value(0).trimmed();
    if (first != "ok") return;

    // Take off what was sent rather than clearing: counts a closing process
    // added meanwhile stay for the next report.
    UsageCounts::Store store = UsageCounts::openStore();
    // If 5 "xy" were sent and the store now holds 7, then 2 remain. If it holds 5, the key is
    // removed.
    for (Kind k : {Kind::Widget, Kind::Import, Kind::Export}) {
        QMap<QString, qint64> now = store.counts(k);
        const auto& done = sent[int(k)];
        for (auto it = done.constBegin(); it != done.constEnd(); ++it) {
            const qint64 left = now.value(it.key()) - it.value();
            if (left > 0)
                now.insert(it.key(), left);
            else
                now.remove(it.key());
        }
        store.setCounts(k, now);
    }
    // Written only after a confirmed send, and it starts the 7-day wait.
    store.settings().setValue(QStringLiteral("last-sent"), dateToValue(today).repr());
}
