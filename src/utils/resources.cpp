/*
 * Resolves the resource directory from an environment variable or from the executable's location,
 * builds paths of files below it, and reads the version from its VERSION file. The directory is
 * worked out afresh on each call, so every path helper follows the current environment. version()
 * reads the file once and then keeps what it read.
 */
#include "utils/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMutex>
#include <QStringList>

#include <algorithm>

QString resourceDirectory() {
    const QByteArray env = qgetenv("ORLIX_RESOURCE_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    // the interpreter may start before the application object exists
    const QString appdir = QCoreApplication::instance()
                               ? QCoreApplication::applicationDirPath()
                               : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    // A "resources" sub-directory beside the executable takes precedence over the executable's own
    // directory.
    const QString sub = QDir(appdir).filePath(QStringLiteral("resources"));
    return QDir(sub).exists() ? sub : appdir;
}

QString examplesDirectory() {
    return QDir(resourceDirectory()).filePath(QStringLiteral("examples"));
}

QString iconPath(const QString& name) {
    return QDir(resourceDirectory()).filePath(QStringLiteral("icons/") + name);
}

QString uiFormPath(const QString& name) {
    return QDir(resourceDirectory()).filePath(QStringLiteral("ui/") + name);
}

QString version() {
    // The mutex lets only one thread read the file at a time. An empty first line is not kept, so
    // the file is read again on the next call.
    static QMutex mutex;
    static QString cached;
    QMutexLocker lock(&mutex);
    if (!cached.isEmpty())
        return cached;
    QFile f(QDir(resourceDirectory()).filePath(QStringLiteral("VERSION")));
    if (!f.open(QIODevice::ReadOnly))
        throw ResourceError("Could not find VERSION file on path " +
                            f.fileName().toStdString() +
                            "\nSet the environment variable ORLIX_RESOURCE_DIR to the directory "
                            "holding Orlix's resources (VERSION, icons, ui, examples).");
    cached = QString::fromUtf8(f.readLine()).trimmed();
    return cached;
}

QVector<int> versionToTuple(const QString& text) {
    QVector<int> out;
    for (const QString& p : text.trimmed().split(QLatin1Char('.')))
        out << p.toInt();
    return out;
}

bool versionLess(const QString& a, const QString& b) {
    const auto ta = versionToTuple(a), tb = versionToTuple(b);
    // A shorter version that is a prefix compares as less, so "2.1" is less than "2.1.0".
    return std::lexicographical_compare(ta.begin(), ta.end(), tb.begin(), tb.end());
}
