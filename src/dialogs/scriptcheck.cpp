/*
 * Checks a stylesheet or definitions script before it runs, applies it to the document as one
 * operation, and keeps a recent-files list in the preferences. applyScriptFile calls
 * scriptFileRefusal first, so the operation is applied only when the reason comes back empty.
 */
#include "dialogs/scriptcheck.h"

#include "document/document.h"
#include "document/operation.h"
#include "document/safety.h"
#include "setting/preferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

QString scriptFileRefusal(const QString& filename) {
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly)) return f.errorString();
    // Unsafe mode skips the size and safety checks, but only after the open succeeded, so an
    // unreadable file is still refused.
    if (transient_settings().get(QStringLiteral("unsafe_mode")).toBool()) return QString();
    // a script of Set and AddCustom lines is small; a huge file is no such script
    constexpr qint64 kMaxScript = 64 * 1024 * 1024;
    if (f.size() > kMaxScript)
        return QCoreApplication::translate("ScriptCheck", "File too large");
    const QString text = QString::fromUtf8(f.readAll());
    try {
        // The code is only compiled with the safety check, never run here; a thrown safety or
        // parse error is the refusal.
        compileChecked(text, CompileMode::Exec, filename, false);
    } catch (const SafeEvalException& e) {
        return QCoreApplication::translate("ScriptCheck", "Unsafe command in script: %1")
            .arg(e.message());
    } catch (const CodeParseError& e) {
        return e.message();
    }
    return QString();
}

QString applyScriptFile(Document& doc, const QString& filename, const QString& refusal,
                        std::unique_ptr<Operation> op) {
    if (const QString why = scriptFileRefusal(filename); !why.isEmpty())
        return refusal.arg(filename, why);
    try {
        doc.applyOperation(std::move(op));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

void rememberRecentFile(const QString& key, const QString& filename) {
    const Value v = settingdb().get(key, Value::list());
    QStringList recent = v.isSequence() ? v.toStringList() : QStringList();
    const QString abs = QFileInfo(filename).absoluteFilePath();
    recent.removeAll(abs);
    recent.prepend(abs);
    // A name already in the list moves to the front instead of appearing twice, and the oldest
    // entries fall off the end past ten.
    while (recent.size() > 10)
        recent.removeLast();
    settingdb().set(key, Value::strings(recent));
}
