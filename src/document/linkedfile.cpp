/*
 * Helpers over the linked-file records that datasets point to: they collect the distinct records,
 * reload them together, write their import lines, and make a file name relative to a directory.
 * Records are deduplicated by pointer identity, so a record shared by several datasets is reloaded
 * and written once, at the place of its first dataset in the order doc.data() yields.
 */
#include "document/linkedfile.h"

#include "datasets/datasetbase.h"
#include "document/document.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <set>

namespace {

// Splits the cleaned absolute path into components and drops the empty leading ones left by the
// root slash, so "/a/b" gives [a, b].
QStringList components(const QString& path) {
    QStringList parts = QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(QLatin1Char('/'));
    while (!parts.isEmpty() && parts.front().isEmpty())
        parts.pop_front();
    return parts;
}

} // namespace

QString relativeFilename(const QString& filename, const QString& dir) {
    const QStringList file = components(filename);
    const QStringList base = components(dir);
    // With no shared first component (for example two different drives) no relative path exists,
    // so the cleaned absolute path is returned.
    if (file.isEmpty() || base.isEmpty() || file.front() != base.front())
        return QDir::cleanPath(QFileInfo(filename).absoluteFilePath());
    int common = 0;
    // The last component of file is never counted as shared, so the result always keeps the file
    // name; example: file a/b/c.txt and dir a/d share 1 component, giving ".." for d and then
    // b/c.txt, that is "../b/c.txt".
    while (common < file.size() - 1 && common < base.size() && file[common] == base[common])
        ++common;
    QStringList out;
    for (int i = common; i < base.size(); ++i)
        out << QStringLiteral("..");
    for (int i = common; i < file.size(); ++i)
        out << file[i];
    return out.join(QLatin1Char('/'));
}

std::vector<std::shared_ptr<LinkedFileBase>>
getLinkedFiles(const Document& doc, const std::optional<QSet<QString>>& filenames) {
    std::vector<std::shared_ptr<LinkedFileBase>> out;
    std::set<const LinkedFileBase*> seen;
    for (const auto& [name, ds] : doc.data()) {
        const auto& link = ds->linked;
        // A record linked from several datasets is taken once, where its first dataset appears.
        if (!link || seen.count(link.get())) continue;
        if (filenames && !filenames->contains(link->filename())) continue;
        seen.insert(link.get());
        out.push_back(link);
    }
    return out;
}

ReloadResult reloadLinkedDatasets(Document& doc, const std::optional<QSet<QString>>& filenames) {
    ReloadResult result;
    const auto links = getLinkedFiles(doc, filenames);
    if (links.empty()) return result;
    {
        // Updates stay suspended only inside this block, so they resume before the names are
        // sorted and returned.
        DocSuspend suspend(doc);
        for (const auto& link : links) {
            ReloadResult one = link->reloadLinks(doc);
            result.names << one.names;
            for (const auto& [name, count] : one.errors)
                result.errors[name] += count;
        }
        doc.setModified(true);
    }
    // Several records may report the same name, so the list is sorted and then deduplicated.
    result.names.sort();
    result.names.removeDuplicates();
    return result;
}

void saveLinkedFilesToText(const Document& doc, QTextStream& out, const QString& relpath) {
    std::set<const LinkedFileBase*> written;
    for (const auto& [name, ds] : doc.data()) {
        const LinkedFileBase* link = ds->linked.get();
        // insert reports false for a record already written, which skips it.
        if (!link || !written.insert(link).second) continue;
        link->saveToFile(out, relpath);
    }
}
