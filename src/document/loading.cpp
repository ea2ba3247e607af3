/*
 * Chooses how a document file is loaded from its extension, and reads a script document into
 * memory. Only a regular, readable file of non-empty, NUL-free, valid UTF-8 is accepted.
 * readDocumentText decodes the bytes that readDocumentBytes has already checked, so both fail with
 * the same errors.
 */
#include "document/loading.h"

#include "utils/translate.h"
#include "utils/utf8.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

constexpr const TrContext& tr = trctx::Document;

} // namespace

QString documentModeForFilename(const QString& filename) {
    const QString ext = QFileInfo(filename).suffix().toLower();
    if (ext == QLatin1String("orx") || ext == QLatin1String("py"))
        return QStringLiteral("orx");
    if (ext == QLatin1String("orxh5") || ext == QLatin1String("h5") ||
        ext == QLatin1String("hdf5") || ext == QLatin1String("he5"))
        return QStringLiteral("hdf5");
    return QString();
}

QString readDocumentText(const QString& filename) {
    const QByteArray bytes = readDocumentBytes(filename);
    // The bytes were already checked as valid UTF-8, so decoding them replaces nothing.
    return QString::fromUtf8(bytes.constData(), int(bytes.size()));
}

QByteArray readDocumentBytes(const QString& filename) {
    const QFileInfo info(filename);
    const QString base = info.fileName();
    QFile file(filename);
    // devices and pipes would be read without end, directories not at all
    if (info.exists() && !info.isFile())
        throw LoadError(tr("Cannot open document '%1'\n\n%2").arg(base, tr("Not a regular file")));
    // A missing file fails here, and Qt's error string becomes the second part of the message.
    if (!file.open(QIODevice::ReadOnly))
        throw LoadError(tr("Cannot open document '%1'\n\n%2").arg(base, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll does not report failure by itself, so the device error is checked to tell a failed
    // read from a short file.
    if (file.error() != QFileDevice::NoError)
        throw LoadError(tr("Cannot open document '%1'\n\n%2").arg(base, file.errorString()));
    // One error object is shared by both content checks below.
    const LoadError invalid(tr("File '%1' is not a valid Orlix document").arg(base));
    // An empty file, or one with any NUL byte, is refused as not a document.
    if (bytes.isEmpty() || std::memchr(bytes.constData(), 0, std::size_t(bytes.size())))
        throw invalid;
    // A non-negative result is the offset of the first invalid sequence.
    if (invalidUtf8At(bytes.constData(), bytes.size()) >= 0)
        throw invalid;
    return bytes;
}
