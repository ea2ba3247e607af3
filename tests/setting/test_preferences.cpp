/*
 * Exercises the preferences database (SettingDB) and the locale-aware number helpers through
 * Google Test. Most tests build a database over their own INI file in the test temp directory with
 * makeTestSettingDB, then set or read values as Value objects. Where storage matters, a test calls
 * writeSettings and then checks the file twice: once with a raw QSettings to see the on-disk form,
 * and once by reloading it into a fresh database. Tests that depend on process-wide state, the
 * application palette or the UI locale, set that state themselves before checking.
 */
#include "setting/preferences.h"
#include "testsupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Puts each test's INI file inside testTempDir, so tests that use different names never share a
// file.
QString iniPath(const char* name) {
    return QDir(testTempDir()).filePath(QString::fromLatin1(name));
}

TEST(Preferences, DefaultsFilledAndInstallDateSet) {
    // The file is removed first so every key must come from the defaults table rather than an
    // earlier run.
    QFile::remove(iniPath("fresh.ini"));
    auto db = makeTestSettingDB(iniPath("fresh.ini"));
    // Every default must read back equal; the key is streamed on failure to name the mismatching
    // entry.
    for (auto it = SettingDB::defaults().begin(); it != SettingDB::defaults().end(); ++it)
        EXPECT_EQ((*db)[it.key()], it.value()) << it.key().toStdString();
    // install_date is checked only for its shape, a three-element tuple, not for a particular
    // value.
    const Value inst = (*db)[QStringLiteral("install_date")];
    ASSERT_TRUE(inst.isTuple());
    EXPECT_EQ(inst.size(), 3u);
    // operator[] throws MissingPreference for an unknown key, while get with a fallback returns
    // the fallback instead.
    EXPECT_THROW((*db)[QStringLiteral("no_such_key")], MissingPreference);
    EXPECT_EQ(db->get(QStringLiteral("no_such_key"), 5), Value(5));
}

TEST(Preferences, RoundTripThroughQSettings) {
    const QString path = iniPath("roundtrip.ini");
    QFile::remove(path);
    {
        // The inner scope ends this database before the file is inspected, so the raw QSettings
        // and the reloaded database see only what writeSettings stored.
        auto db = makeTestSettingDB(path);
        db->set(QStringLiteral("export_DPI"), 300);
        db->set(QStringLiteral("dialog/with/slash_HistoryCombo"),
                Value::strings({QStringLiteral("a'b"), QStringLiteral("c")}));
        db->set(QStringLiteral("geometry_mainwindowstate"), Value(QByteArray("\x00\x01\xff", 3)));
        db->set(QStringLiteral("temp_key"), true);
        db->writeSettings();
        // Removing after a first write and writing again checks that writeSettings also deletes
        // keys already on disk.
        db->remove(QStringLiteral("temp_key"));
        db->writeSettings();
    }
    // escaped on disk, and the deleted key is gone
    QSettings raw(path, QSettings::IniFormat);
    // Slashes in a key are stored as %%% so QSettings does not split the key into groups.
    EXPECT_TRUE(raw.contains(QStringLiteral("dialog%%%with%%%slash_HistoryCombo")));
    EXPECT_FALSE(raw.contains(QStringLiteral("temp_key")));
    EXPECT_EQ(raw.value(QStringLiteral("export_DPI")).toString(), QStringLiteral("300"));

    auto db = makeTestSettingDB(path);
    EXPECT_EQ(db->get(QStringLiteral("export_DPI")), Value(300));
    EXPECT_EQ(db->get(QStringLiteral("dialog/with/slash_HistoryCombo")),
              Value::strings({QStringLiteral("a'b"), QStringLiteral("c")}));
    EXPECT_EQ(db->get(QStringLiteral("geometry_mainwindowstate")),
              Value(QByteArray("\x00\x01\xff", 3)));
    EXPECT_FALSE(db->contains(QStringLiteral("temp_key")));
}

TEST(Preferences, BadEntrySkippedUnknownKeptOthersLoad) {
    const QString path = iniPath("bad.ini");
    QFile::remove(path);
    {
        QSettings raw(path, QSettings::IniFormat);
        // This text fails to interpret as a value: it must be reported on stderr, and the
        // export_DPI default of 100 is used instead.
        raw.setValue(QStringLiteral("export_DPI"), QStringLiteral("__import__('os')"));
        // An unknown key whose text is never interpreted must still be written back unchanged.
        raw.setValue(QStringLiteral("future_key"), QStringLiteral("{'x': [1, 2]}"));
        raw.setValue(QStringLiteral("toolbar_size"), QStringLiteral("32"));
    }
    // stderr is captured only around construction, which is when the file is read.
    testing::internal::CaptureStderr();
    auto db = makeTestSettingDB(path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error interpreting item \"export_DPI\" in settings file"), std::string::npos);
    EXPECT_EQ(db->get(QStringLiteral("export_DPI")), Value(100)); // default used
    EXPECT_EQ(db->get(QStringLiteral("toolbar_size")), Value(32));
    db->writeSettings();
    QSettings raw(path, QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("future_key")).toString(), QStringLiteral("{'x': [1, 2]}"));
    EXPECT_EQ(raw.value(QStringLiteral("export_DPI")).toString(), QStringLiteral("100"));
}

TEST(Preferences, RecentFilesCappedAndDeduplicated) {
    auto db = makeTestSettingDB(iniPath("recent.ini"));
    // Fifteen additions exceed the cap of ten, leaving /doc14 down to /doc5, newest first.
    for (int i = 0; i < 15; ++i)
        db->addRecentFile(QStringLiteral("/doc%1.orx").arg(i));
    // Re-adding /doc10 moves it to the front instead of duplicating it, giving /doc10, /doc14,
    // /doc13 and so on, still ten entries.
    db->addRecentFile(QStringLiteral("/doc10.orx"));
    const QStringList files = db->get(QStringLiteral("main_recentfiles")).toStringList();
    ASSERT_EQ(files.size(), 10);
    EXPECT_EQ(files.first(), QStringLiteral("/doc10.orx"));
    EXPECT_EQ(files.count(QStringLiteral("/doc10.orx")), 1);
    EXPECT_EQ(files[1], QStringLiteral("/doc14.orx"));
}

TEST(Preferences, InterfaceColours) {
    auto db = makeTestSettingDB(iniPath("colors.ini"));
    EXPECT_EQ(db->color(QStringLiteral("error")), QColor(Qt::red));
    // The stored form is a two-element tuple whose second element is the colour name that color()
    // then returns.
    db->set(QStringLiteral("color_error"), Value::tuple({Value(false), Value("#123456")}));
    EXPECT_EQ(db->color(QStringLiteral("error")), QColor(QStringLiteral("#123456")));
    // the page colour follows the palette's base, but never a dark one
    QPalette pal = QGuiApplication::palette();
    // A base of (20,20,20) is dark, so the page colour falls back to white; the light base set
    // below is used as is.
    pal.setColor(QPalette::Base, QColor(20, 20, 20));
    QGuiApplication::setPalette(pal);
    EXPECT_EQ(db->color(QStringLiteral("page")), QColor(Qt::white));
    pal.setColor(QPalette::Base, QColor(240, 230, 200));
    QGuiApplication::setPalette(pal);
    EXPECT_EQ(db->color(QStringLiteral("page")), QColor(240, 230, 200));
}

TEST(Preferences, SearchPathSplitKeepsDrivePaths) {
    // A single letter followed by a colon is kept as a drive prefix instead of being treated as a
    // separator.
    EXPECT_EQ(SettingDB::splitSearchPath(QStringLiteral("C:\\lib:/opt/x")),
              (QStringList{QStringLiteral("C:\\lib"), QStringLiteral("/opt/x")}));
    // The empty entry between the two colons is dropped.
    EXPECT_EQ(SettingDB::splitSearchPath(QStringLiteral("/a::/b")),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_TRUE(SettingDB::splitSearchPath(QString()).isEmpty());
}

TEST(Preferences, InterfaceNumberText) {
    // The C locale fixes '.' as the decimal separator for the table below.
    setUiLocale(QLocale::c());
    const struct {
        double v;
        const char* text;
    } cases[] = {{100000, "100000"}, {100001, "1.00001e5"}, {1.5e-7, "1.5e-7"}, {0, "0"},
                 {2e20, "2e20"},     {0.25, "0.25"},       {-3.5, "-3.5"},     {1e-4, "0.0001"},
                 {std::nan(""), "nan"}, {-HUGE_VAL, "-inf"}};
    for (const auto& c : cases)
        EXPECT_EQ(ui_floattostring(c.v).toStdString(), std::string(c.text));
    setUiLocale(QLocale(QLocale::German));
    EXPECT_EQ(ui_floattostring(0.5), QStringLiteral("0,5"));
    EXPECT_DOUBLE_EQ(ui_stringtofloat(QStringLiteral("1,5")), 1.5);
    // Text that is not a number throws invalid_argument rather than returning a value.
    EXPECT_THROW(ui_stringtofloat(QStringLiteral("abc")), std::invalid_argument);
    setUiLocale(QLocale::c());
    // A comma accepted under the German locale is rejected under the C locale.
    EXPECT_THROW(ui_stringtofloat(QStringLiteral("1,5")), std::invalid_argument);
    EXPECT_TRUE(std::isinf(ui_stringtofloat(QStringLiteral("inf"))));
}

TEST(Preferences, TransientUnsafeModeDefaultsOff) {
    // unsafe_mode reads false from the transient settings with no setup at all.
    EXPECT_EQ(transient_settings().get(QStringLiteral("unsafe_mode")), Value(false));
}

} // namespace
