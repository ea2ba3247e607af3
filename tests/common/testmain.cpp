// Test programs share this main: an offscreen application, preferences in a
// temporary folder (never the user's own), the built-in widget types, and
// the interpreter started on demand and stopped at the end.
#include "testsupport.h"

#include "document/sealedevaluator.h"
#include "python/pythonruntime.h"
#include "scripting/importcommands.h"
#include "setting/preferences.h"
#include "widgets/registry.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
QTemporaryDir* g_tmp = nullptr;
}

QString testTempDir() {
    return g_tmp->path();
}

QByteArray pdfStreams(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray pdf = f.readAll();
    QByteArray out;
    for (int at = 0; (at = pdf.indexOf("stream", at)) >= 0;) {
        const int start = pdf.indexOf('\n', at) + 1;
        const int end = pdf.indexOf("endstream", start);
        if (start <= 0 || end < 0) break;
        // qUncompress wants the expected length first; it grows past it
        out += qUncompress(QByteArray::fromHex("00100000") + pdf.mid(start, end - start));
        at = end + 9;
    }
    return out;
}

std::unique_ptr<SettingDB> makeTestSettingDB(const QString& inifile) {
    auto db = std::make_unique<SettingDB>(
        [inifile] { return std::make_unique<QSettings>(inifile, QSettings::IniFormat); });
    db->readSettings();
    return db;
}

int main(int argc, char** argv) {
    // windows stay off the screen unless a test run asks for the display
    if (!qEnvironmentVariableIsSet("ORLIX_TEST_ON_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    g_tmp = &tmp;
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    qputenv("HOME", tmp.path().toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp.path());

    QApplication app(argc, argv);
    setSettingDB(makeTestSettingDB(tmp.filePath(QStringLiteral("prefs.ini"))));
    // the tutorial offer of the first graph window is answered already;
    // the tests of the first-run questions set it back
    settingdb().set(QStringLiteral("ask_tutorial"), Value(true));
    // as the program does at start-up, before any document is made
    registerBuiltinWidgets();
    registerStandardImportCommands();
    // untrusted documents evaluate in the helper of this build tree
    sealed::SealedEvaluator::instance().setProgram(QStringLiteral(ORLIX_SEALED_BINARY));

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    PythonRuntime::stop();
    return rc;
}
