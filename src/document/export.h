// AsyncExport: writes pages of a document to files. Each page is drawn into
// a paint helper on the calling thread when its job is added; the recordings
// are then replayed into the output on a pool of worker threads. Every file
// is written under a temporary name beside the target and renamed into
// place, so a failed export never leaves a truncated file behind.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class Document;
class QPrinter;

class ExportError : public std::runtime_error {
public:
    explicit ExportError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct ExportOptions {
    bool color = true;
    double bitmapdpi = 100;
    bool antialias = true;
    int quality = 85;
    QString backcolor = QStringLiteral("#ffffff00");
    double pdfdpi = 150;
    double svgdpi = 96;
    bool svgtextastext = false;
};

class AsyncExport {
public:
    // Throws ExportError for resolutions or a quality out of range.
    AsyncExport(Document* doc, const ExportOptions& options = {});
    ~AsyncExport(); // waits for running jobs
    AsyncExport(const AsyncExport&) = delete;
    AsyncExport& operator=(const AsyncExport&) = delete;

    // Draws the pages (0-based) now and queues writing them to filename;
    // the extension chooses the format. Throws ExportError for an unknown
    // extension, pages outside the document or several pages for a format
    // that holds one.
    void add(const QString& filename, const std::vector<int>& pages);
    // Waits for every job; throws the last job error, if any, and clears it.
    void finish();
    // True when no job is running.
    bool haveDone() const;

    // (extensions, description) of the formats this build writes, sorted by
    // extension.
    static std::vector<std::pair<QStringList, QString>> getFormats();
    // The Ghostscript program found on this system, empty when none.
    static QString ghostscript();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// Prints the pages (0-based) in the order given, one printer page each, at
// the printer's resolution; pages that are hidden or not in the document
// are skipped. Throws ExportError when the printer cannot be painted on.
void printPages(Document* doc, QPrinter& printer, const std::vector<int>& pages,
                double scaling = 1.0, bool antialias = false);
