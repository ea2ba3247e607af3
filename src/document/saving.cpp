/*
 * Builds the saved forms of a document and writes them to disk. saveDocument picks the format by
 * mode. For "orx" it streams saveDocumentText through writeTextFileAtomically. For "hdf5" it
 * builds the script with documentScriptForHDF5 and passes it to writeHDF5Document. Both scripts
 * begin with the file header and the compat level, then may record the file's directory as an
 * import path and list linked files, and both end with the widget tree's save text. The document
 * takes the new file name and drops its modified flag only after the chosen writer returns without
 * throwing.
 */
#include "document/saving.h"

#include "datasets/datasetbase.h"
#include "datasets/datasetutils.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/hdf5document.h"
#include "document/linkedfile.h"
#include "document/widget.h"
#include "setting/preferences.h"
#include "setting/settings.h"
#include "utils/translate.h"
#include "utils/value.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace {

constexpr const TrContext& tr = trctx::Document;

// The path is made absolute before its directory is taken, so a relative name such as
// "plots/a.orx" yields the full path of the plots directory under the current directory, not the
// relative "plots".
QString absoluteDirOf(const QString& filename) {
    return QFileInfo(QFileInfo(filename).absoluteFilePath()).absolutePath();
}

void writeImportPath(QTextStream& out, const QString& filename) {
    // repr() writes the directory as a quoted, escaped literal, so a path with quotes or
    // backslashes still reads back as one string argument.
    out << "AddImportPath(" << Value(absoluteDirOf(filename)).repr()
        << ")\n";
}

void writeCompatLevel(const Document& doc, QTextStream& out) {
    out << "SetCompatLevel(" << doc.compatLevel() << ")\n";
}

Settings* styleSheetOf(const Document& doc) {
    Node* n = doc.basewidget()->settings->find(QStringLiteral("StyleSheet"));
    // A missing node, or a node that is not a settings group, gives null, and then
    // exportStyleSheet writes only the header.
    return n && n->issettings() ? static_cast<Settings*>(n) : nullptr;
}

} // namespace

void saveDocumentText(const Document& doc, QTextStream& out, const QString& filename) {
    writeFileHeader(out, QStringLiteral("saved document"));
    writeCompatLevel(doc, out);
    // The import path is written only for a named file and only while the "docfile_addimportpaths"
    // preference is on; it is on when never set.
    if (!filename.isEmpty() &&
        settingdb().get(QStringLiteral("docfile_addimportpaths"), Value(true)).toBool())
        writeImportPath(out, filename);
    // imports of linked files first: a dataset defined later may replace
    // one of the names they read
    saveLinkedFilesToText(doc, out, filename.isEmpty() ? QString() : absoluteDirOf(filename));
    // each dataset: its relation, then (unless linked to a file) its values
    for (const auto& [name, ds] : doc.data())
        ds->saveToFile(out, name);
    // Tags are written once for all datasets, after every dataset has been defined.
    saveDatasetTagsToText(out, doc.data());
    doc.evaluate()->saveCustomDefinitions(out);
    out << doc.basewidget()->getSaveText();
}

QString documentScriptForHDF5(const Document& doc, const QString& filename) {
    QString script;
    QTextStream out(&script);
    writeFileHeader(out, QStringLiteral("saved document"));
    writeCompatLevel(doc, out);
    // Unlike the text document, this checks only for a filename and ignores the import-path
    // preference.
    if (!filename.isEmpty())
        writeImportPath(out, filename);
    doc.evaluate()->saveCustomDefinitions(out);
    saveLinkedFilesToText(doc, out, filename.isEmpty() ? QString() : absoluteDirOf(filename));
    // Only relations go into the script; values and tags are left out of it.
    for (const auto& [name, ds] : doc.data())
        ds->saveDataRelationToText(out, name);
    out << doc.basewidget()->getSaveText();
    out.flush();
    return script;
}

void exportStyleSheet(const Document& doc, QTextStream& out) {
    writeFileHeader(out, QStringLiteral("exported stylesheet"));
    if (Settings* sheet = styleSheetOf(doc)) {
        const QString root;
        out << sheet->saveText(true, &root);
    }
}

void writeTextFileAtomically(const QString& filename,
                             const std::function<void(QTextStream&)>& write) {
    QSaveFile file(filename);
    // Cancelling keeps the later commit from replacing the target. The lambda returns the error
    // for the caller to throw.
    const auto failed = [&](const QString& why) {
        file.cancelWriting();
        return SaveError(tr("Cannot write file '%1': %2").arg(filename, why));
    };
    if (!file.open(QIODevice::WriteOnly))
        throw failed(file.errorString());
    QTextStream out(&file);
    out.setCodec("UTF-8");
    write(out);
    out.flush();
    // A failed write, such as a full disk, may surface only after flush, so both the stream status
    // and the device error are checked before committing.
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError)
        throw failed(file.errorString());
    // commit() moves the temporary file into place; if it fails, the earlier file is still there.
    if (!file.commit())
        throw SaveError(tr("Cannot write file '%1': %2").arg(filename, file.errorString()));
}

void saveStyleSheetFile(const Document& doc, const QString& filename) {
    writeTextFileAtomically(filename, [&](QTextStream& out) { exportStyleSheet(doc, out); });
}

void saveCustomDefinitionsFile(const Document& doc, const QString& filename) {
    writeTextFileAtomically(filename,
                            [&](QTextStream& out) { doc.evaluate()->saveCustomFile(out); });
}

void saveDocument(Document& doc, const QString& filename, const QString& mode) {
    if (mode == QLatin1String("orx")) {
        writeTextFileAtomically(filename,
                                [&](QTextStream& out) { saveDocumentText(doc, out, filename); });
    } else if (mode == QLatin1String("hdf5")) {
        writeHDF5Document(doc, filename, documentScriptForHDF5(doc, filename));
    } else {
        throw SaveError(tr("Invalid save mode"));
    }
    // This is reached only when the writer did not throw.
    doc.filename = filename;
    doc.setModified(false);
}
