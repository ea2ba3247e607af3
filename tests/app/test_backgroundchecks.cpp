/*
 * Tests the background version check and the feedback sender against a local HTTP server, running
 * each thread to its end while this thread serves the requests. Table-driven cases set preferences
 * and stored dates, then check whether a request was made, what it carried, the signals emitted
 * and what was written back. The feedback tests point UsageCounts at a per-test INI file and also
 * check how session counts merge into it and that counting from several threads adds up exactly.
 */
#include "common/testsupport.h"
#include "httptestserver.h"

#include "app/backgroundchecks.h"
#include "setting/preferences.h"
#include "utils/usagecounts.h"
#include "utils/value.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs the thread while the test server answers on this thread.
void runToEnd(QThread& t) {
    t.start();
    // Waiting by processing events is what lets the server on this thread answer the thread;
    // processEvents afterwards runs anything the thread posted before the checks.
    ASSERT_TRUE(waitUntil([&] { return t.isFinished(); }));
    t.wait();
    QCoreApplication::processEvents();
}

QDate today() {
    return QDate::currentDate();
}

// ---------------------------------------------------------------------------
// new-version check

struct VersionCase {
    const char* name;
    bool asked;
    bool disabled;
    int lastDoneDaysAgo; // negative: a date in the future
    QString storedLatest;
    QByteArray reply;
    int status;
    QString running;
    bool expectRequest;
    QString expectEmitted; // empty: no signal
    QString expectLatest;
};

class VersionCheck : public ::testing::Test {
protected:
    // Resets the four version-check settings to their defaults; the table test calls it again for
    // each case so cases do not leak into one another.
    void SetUp() override {
        for (const char* k :
             {"vercheck_disabled", "vercheck_asked_user", "vercheck_last_done", "vercheck_latest"})
            settingdb().set(k, SettingDB::defaults().value(k));
    }
};

TEST_F(VersionCheck, PreferenceRules) {
    // Read together: 6 days since the last check skips the fetch and 7 fetches; a recent check
    // reports a stored newer version without fetching; 1.9 is older than 1.10, so nothing is
    // emitted but 1.9 is stored; a server error or unparsable reply keeps the stored value.
    const std::vector<VersionCase> cases = {
        {"not asked", false, false, 30, "", "9.0", 200, "1.0", false, "", ""},
        {"refused", true, true, 30, "", "9.0", 200, "1.0", false, "", ""},
        {"checked 6 days ago", true, false, 6, "", "9.0", 200, "1.0", false, "", ""},
        {"recent check still reports a known newer version", true, false, 3, "2.0", "9.0", 200,
         "1.0", false, "2.0", "2.0"},
        {"7 days: fetch and report", true, false, 7, "", "2.5\n", 200, "1.0", true, "2.5", "2.5"},
        {"date in the future: fetch", true, false, -2, "", "1.0", 200, "1.0", true, "", "1.0"},
        {"versions compare as numbers", true, false, 30, "", "1.9", 200, "1.10", true, "", "1.9"},
        {"unparsable reply is unknown", true, false, 30, "1.2", "<html>oops</html>", 200, "1.0",
         true, "1.2", "1.2"},
        {"server error is unknown", true, false, 30, "", "3.0", 500, "1.0", true, "", ""},
        {"running an unreleased version", true, false, 30, "", "1.1", 200, "1.2", true, "", "1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        HttpTestServer server;
        server.setReply(c.status, c.reply);
        SettingDB& db = settingdb();
        db.set("vercheck_asked_user", c.asked);
        db.set("vercheck_disabled", c.disabled);
        // lastDoneDaysAgo -2 gives a date two days ahead.
        const QDate lastDone = today().addDays(-c.lastDoneDaysAgo);
        db.set("vercheck_last_done", dateToValue(lastDone));
        db.set("vercheck_latest", c.storedLatest);

        VersionCheckThread t;
        t.setUrl(server.url("/latest"));
        t.setCurrentVersion(c.running);
        QStringList emitted;
        QObject::connect(&t, &VersionCheckThread::newversion,
                         [&](const QString& v) { emitted << v; });
        runToEnd(t);

        EXPECT_EQ(server.requests().size(), c.expectRequest ? 1 : 0);
        if (c.expectRequest) {
            EXPECT_EQ(server.requests()[0].method, "GET");
            EXPECT_EQ(server.requests()[0].path, "/latest");
        }
        EXPECT_EQ(emitted,
                  c.expectEmitted.isEmpty() ? QStringList() : QStringList{c.expectEmitted});
        EXPECT_EQ(db.get("vercheck_latest").str(), c.expectLatest);
        // A request moves the last-done date to today; without one it must stay as stored.
        EXPECT_EQ(dateFromValue(db.get("vercheck_last_done")),
                  c.expectRequest ? today() : lastDone);
    }
}

// An empty URL makes no request and emits nothing even with a newer version stored, and the
// last-done date keeps its default value.
TEST_F(VersionCheck, NoEndpointMeansNoCheck) {
    settingdb().set("vercheck_asked_user", true);
    settingdb().set("vercheck_latest", "5.0");
    VersionCheckThread t;
    t.setUrl(QString());
    t.setCurrentVersion("1.0");
    int emitted = 0;
    QObject::connect(&t, &VersionCheckThread::newversion, [&] { ++emitted; });
    runToEnd(t);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(dateFromValue(settingdb().get("vercheck_last_done")), QDate(2000, 1, 1));
}

// A failed connection still sets the last-done date to today and stores no latest version.
TEST_F(VersionCheck, UnreachableServerStillRecordsTheAttempt) {
    settingdb().set("vercheck_asked_user", true);
    VersionCheckThread t;
    t.setUrl(HttpTestServer::deadUrl());
    t.setCurrentVersion("1.0");
    runToEnd(t);
    EXPECT_EQ(dateFromValue(settingdb().get("vercheck_last_done")), today());
    EXPECT_EQ(settingdb().get("vercheck_latest").str(), "");
}

// ---------------------------------------------------------------------------
// usage counts and feedback

class Feedback : public ::testing::Test {
protected:
    // Each test gets its own numbered INI file in the temp directory, opened by UsageCounts
    // through the factory; session counts start empty and feedback is allowed.
    void SetUp() override {
        static int n = 0;
        storeFile_ = QDir(testTempDir()).filePath(QStringLiteral("feedback%1.ini").arg(++n));
        const QString file = storeFile_;
        UsageCounts::setStoreFactory(
            [file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); });
        UsageCounts::clearSession();
        settingdb().set("feedback_asked_user", true);
        settingdb().set("feedback_disabled", false);
    }
    void TearDown() override {
        UsageCounts::setStoreFactory({});
        settingdb().set("feedback_asked_user", false);
    }
    // Opens the file afresh on each call so reads see what UsageCounts saved.
    QSettings store() const { return QSettings(storeFile_, QSettings::IniFormat); }
    void writeStore(const QMap<QString, QString>& entries) {
        QSettings s(storeFile_, QSettings::IniFormat);
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            s.setValue(it.key(), it.value());
    }
    static QString dateLiteral(int daysAgo) {
        return dateToValue(today().addDays(-daysAgo)).repr();
    }

    // Fixed system info that each form field of the POST is compared against.
    FeedbackSystemInfo info() const {
        FeedbackSystemInfo i;
        i.version = "1.2.3";
        i.pythonVersion = "3.11.2 (main) [GCC 12.2.0]";
        i.numpyVersion = "1.24.2";
        i.qtVersion = "5.15.8";
        i.platform = "Debian GNU/Linux 12 (bookworm)";
        i.machine = "x86_64";
        i.windowsVersion = "N/A";
        i.locale = "de_DE";
        return i;
    }

    QString storeFile_;
};

TEST_F(Feedback, SessionCountsAddToTheStoreAtExit) {
    writeStore({{"counts/widget", "{'xy': 2}"}});
    UsageCounts::countWidget("xy");
    UsageCounts::countWidget("xy");
    UsageCounts::countWidget("graph");
    UsageCounts::countExport("PDF");
    UsageCounts::saveSession();

    // Stored and session counts add per key, xy 2 + 2 = 4, new keys such as graph join, and export
    // names are stored in lower case; a kind with no counts is not written.
    EXPECT_EQ(store().value("counts/widget").toString(), "{'graph': 1, 'xy': 4}");
    EXPECT_EQ(store().value("counts/export").toString(), "{'pdf': 1}");
    EXPECT_FALSE(store().contains("counts/import"));
    EXPECT_TRUE(UsageCounts::session(UsageCounts::Kind::Widget).isEmpty());

    // a second exit adds only what was counted since
    UsageCounts::countImport("csv");
    UsageCounts::saveSession();
    EXPECT_EQ(store().value("counts/widget").toString(), "{'graph': 1, 'xy': 4}");
    EXPECT_EQ(store().value("counts/import").toString(), "{'csv': 1}");
}

TEST_F(Feedback, CountingFromManyThreadsLosesNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i)
                UsageCounts::countImport("hdf5");
        });
    for (auto& t : threads)
        t.join();
    // Four threads counting 2000 imports each must total 8000, so no concurrent increment may be
    // lost.
    EXPECT_EQ(UsageCounts::session(UsageCounts::Kind::Import).value("hdf5"), 8000);
    UsageCounts::clearSession();
}

struct FeedbackCase {
    const char* name;
    bool asked;
    bool disabled;
    QString lastAttempt; // literal, empty for none
    QString lastSent;
    QByteArray reply;
    bool expectRequest;
    QString expectInterval;
    bool expectReset;
};

TEST_F(Feedback, PreferenceAndDateRules) {
    // The cases show a request after 7 or more days since the last send, never after an attempt
    // today, and interval -1 when nothing was ever sent; only a reply whose first line is ok
    // resets the counts.
    const std::vector<FeedbackCase> cases = {
        {"not asked", false, false, "", "", "ok", false, "", false},
        {"refused", true, true, "", "", "ok", false, "", false},
        {"attempted today", true, false, dateLiteral(0), "", "ok", false, "", false},
        {"sent 6 days ago", true, false, dateLiteral(2), dateLiteral(6), "ok", false, "", false},
        {"never sent: interval -1, ok resets", true, false, "", "", "ok\nthank you", true, "-1",
         true},
        {"sent 8 days ago", true, false, dateLiteral(1), dateLiteral(8), "ok", true, "8", true},
        {"reply other than ok keeps counts", true, false, dateLiteral(3), dateLiteral(30),
         "error: try later\nok", true, "30", false},
        {"attempt date in the future does not block", true, false, dateLiteral(-5), "", "ok", true,
         "-1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QMap<QString, QString> entries = {{"counts/widget", "{'graph': 2, 'xy': 5}"},
                                          {"counts/import", "{'csv': 1}"},
                                          {"counts/export", "{'png': 3}"}};
        // Dates are written only when the case has them, so never sent means no last-sent key at
        // all.
        if (!c.lastAttempt.isEmpty()) entries.insert("last-attempt", c.lastAttempt);
        if (!c.lastSent.isEmpty()) entries.insert("last-sent", c.lastSent);
        writeStore(entries);
        settingdb().set("feedback_asked_user", c.asked);
        settingdb().set("feedback_disabled", c.disabled);

        HttpTestServer server;
        server.setReply(200, c.reply);
        FeedbackCheckThread t;
        t.setUrl(server.url("/feedback"));
        t.setSystemInfo(info());
        runToEnd(t);

        // ASSERT stops the case before requests()[0] is read when no request arrived.
        ASSERT_EQ(server.requests().size(), c.expectRequest ? 1 : 0);
        QSettings s(storeFile_, QSettings::IniFormat);
        // Without a request the store must keep its attempt date and counts as written.
        if (!c.expectRequest) {
            EXPECT_EQ(s.value("last-attempt").toString(), c.lastAttempt);
            EXPECT_EQ(s.value("counts/widget").toString(), "{'graph': 2, 'xy': 5}");
            continue;
        }
        const auto& req = server.requests()[0];
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.headers.value("content-type"), "application/x-www-form-urlencoded");
        const auto fields = HttpTestServer::formFields(req.body);
        EXPECT_EQ(fields.value("interval"), c.expectInterval);
        EXPECT_EQ(fields.value("version"), "1.2.3");
        EXPECT_EQ(fields.value("pythonversion"), "3.11.2 (main) [GCC 12.2.0]");
        EXPECT_EQ(fields.value("numpyversion"), "1.24.2");
        EXPECT_EQ(fields.value("qtversion"), "5.15.8");
        EXPECT_EQ(fields.value("platform"), "Debian GNU/Linux 12 (bookworm)");
        EXPECT_EQ(fields.value("machine"), "x86_64");
        EXPECT_EQ(fields.value("winversion"), "N/A");
        EXPECT_EQ(fields.value("locale"), "de_DE");
        // Counts are sent in the same literal form they are stored in.
        EXPECT_EQ(fields.value("widgetcts"), "{'graph': 2, 'xy': 5}");
        EXPECT_EQ(fields.value("importcts"), "{'csv': 1}");
        EXPECT_EQ(fields.value("exportcts"), "{'png': 3}");

        // Any request, whatever the reply, sets last-attempt to today.
        EXPECT_EQ(s.value("last-attempt").toString(), dateLiteral(0));
        // A reset leaves each count as an empty dictionary literal and last-sent today; otherwise
        // both keep their old values.
        if (c.expectReset) {
            for (const char* k : {"counts/widget", "counts/import", "counts/export"})
                EXPECT_EQ(s.value(k).toString(), "{}") << k;
            EXPECT_EQ(s.value("last-sent").toString(), dateLiteral(0));
        } else {
            EXPECT_EQ(s.value("counts/widget").toString(), "{'graph': 2, 'xy': 5}");
            EXPECT_EQ(s.value("last-sent").toString(), c.lastSent);
        }
    }
}

// A failed connection keeps the counts and writes no last-sent, yet still records today's attempt.
TEST_F(Feedback, NetworkFailureIsQuiet) {
    writeStore({{"counts/widget", "{'xy': 1}"}});
    FeedbackCheckThread t;
    t.setUrl(HttpTestServer::deadUrl());
    t.setSystemInfo(info());
    runToEnd(t);
    QSettings s(storeFile_, QSettings::IniFormat);
    EXPECT_EQ(s.value("counts/widget").toString(), "{'xy': 1}");
    EXPECT_EQ(s.value("last-attempt").toString(), dateLiteral(0));
    EXPECT_FALSE(s.contains("last-sent"));
}

} // namespace
