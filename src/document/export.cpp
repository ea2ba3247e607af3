/*
 * Writes document pages to bitmap, PDF, Postscript, SVG, EMF, picture and self-test files, and
 * prints them. AsyncExport::add checks the extension and page numbers, records each page into a
 * PaintHelper on the calling thread, and queues a job that replays those recordings into a format
 * writer on the pool. finish waits for the pool and rethrows the message that a job last stored
 * under the mutex. Writers go through QSaveFile, or through a temporary name beside the target
 * that is renamed into place. Postscript is converted from a temporary PDF by a Ghostscript
 * program found once per process. printPages draws straight onto a printer on the calling thread.
 */
#include "document/export.h"

#include "document/document.h"
#include "document/painthelper.h"
#include "document/svgexport.h"
#include "helpers/emfpaintengine.h"
#include "helpers/selftestpaintengine.h"
#include "setting/preferences.h"
#include "utils/colors.h"
#include "utils/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QPageLayout>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

namespace {

// Converts dots per inch to the dots per metre that QImage stores, so 100 dpi becomes 3937 dots
// per metre.
constexpr double inchesPerMetre = 39.370079;
// Larger bitmaps than this are refused rather than attempted.
constexpr double maxBitmapPixels = 400e6;
// add draws EMF pages at this resolution too, so pagesize divided by dpi gives the page size in
// inches that the metafile device expects.
constexpr double emfDpi = 90;
constexpr double selfTestDpi = 90;

using Helpers = std::vector<std::shared_ptr<PaintHelper>>;

// version() may throw, and then the PDF creator string carries no version rather than failing the
// export.
QString programVersion() {
    try {
        return version();
    } catch (const std::exception&) {
        return QString();
    }
}

// Every message in this file is translated under the "AsyncExport" context.
QString tr(const char* text) {
    return QCoreApplication::translate("AsyncExport", text);
}

// Writes through a temporary file beside the target; only commit() makes
// the target appear.
class TargetFile {
public:
    // With the direct-write fallback off, a directory where no temporary file can be made makes
    // open fail and throw instead of writing the target in place. A QSaveFile destroyed without
    // commit discards its temporary file, so any throw before commit leaves the old target
    // untouched.
    explicit TargetFile(const QString& filename) : file_(filename) {
        file_.setDirectWriteFallback(false);
        if (!file_.open(QIODevice::WriteOnly))
            throw ExportError(tr("Cannot write '%1': %2").arg(filename, file_.errorString()));
    }
    QSaveFile& device() { return file_; }
    // commit is the step that renames the finished temporary file onto the target; its failure is
    // reported with the file name and Qt's reason.
    void commit() {
        if (!file_.commit())
            throw ExportError(
                tr("Cannot write '%1': %2").arg(file_.fileName(), file_.errorString()));
    }

private:
    QSaveFile file_;
};

void writeBitmap(const QString& filename, const QString& ext, const PaintHelper& helper,
                 QColor background, const ExportOptions& opts) {
    // ext carries its leading dot, for example ".jpeg", which becomes "jpeg" and then "jpg" so
    // that the jpg options below also apply to it.
    QString format = ext.mid(1);
    if (format == QLatin1String("jpeg")) format = QStringLiteral("jpg");
    // PNG is the only bitmap format here that keeps an alpha channel; the others are written from
    // an opaque RGB32 image.
    const bool png = format == QLatin1String("png");

    // The helper was drawn at the bitmap resolution, so its page size is already in pixels;
    // fractions are dropped.
    const QSize size(int(helper.pagesize.width()), int(helper.pagesize.height()));
    // The product is taken in double so it cannot overflow int: 30000 x 20000 is 600e6 pixels and
    // is refused.
    if (double(size.width()) * size.height() > maxBitmapPixels)
        throw ExportError(tr("Image of %1 x %2 pixels is too large to export")
                              .arg(size.width())
                              .arg(size.height()));
    QImage image(size, png ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull())
        throw ExportError(tr("Cannot make an image of %1 x %2 pixels")
                              .arg(size.width())
                              .arg(size.height()));
    // background is this job's own copy, so forcing it opaque changes only this file. With the
    // default "#ffffff00", a JPEG gets a white background while a PNG stays transparent.
    if (!png) background.setAlpha(255);
    const int dpm = int(helper.dpi.y() * inchesPerMetre);
    image.setDotsPerMeterX(int(helper.dpi.x() * inchesPerMetre));
    image.setDotsPerMeterY(dpm);
    // A fully transparent background gives a transparent fill; any other alpha is dropped and the
    // colour is filled opaque.
    if (background.alpha() == 0)
        image.fill(Qt::transparent);
    else
        image.fill(QColor(background.red(), background.green(), background.blue()));
    {
        // The block scope ends the painter before the image is written; QImageWriter needs the
        // finished image.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, opts.antialias);
        painter.setRenderHint(QPainter::TextAntialiasing, opts.antialias);
        helper.renderToPainter(painter);
    }

    // The target is opened only after rendering, so a failure while drawing never creates a
    // temporary file.
    TargetFile target(filename);
    QImageWriter writer(&target.device(), format.toLatin1());
    // PNG ignores opts.quality and gets fixed writer settings; quality applies to the other
    // formats.
    if (png) {
        writer.setCompression(100);
        writer.setQuality(0);
    } else {
        writer.setQuality(opts.quality);
    }
    if (format == QLatin1String("tiff")) writer.setCompression(1);
    if (format == QLatin1String("jpg")) {
        writer.setOptimizedWrite(true);
        writer.setProgressiveScanWrite(true);
    }
    // A failed write throws before commit, so the temporary file is discarded and the target is
    // left as it was.
    if (!writer.write(image))
        throw ExportError(tr("Cannot write '%1': %2").arg(filename, writer.errorString()));
    target.commit();
}

// Moves a finished temporary file onto the target, replacing it in one
// step where the platform allows.
void replaceFile(const QString& tmp, const QString& target) {
#ifdef Q_OS_WIN
    // QFile::rename does not replace an existing file
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw ExportError(tr("Cannot replace '%1'").arg(target));
    // Here the old target has already been removed, so if the rename fails no file is left under
    // the target name.
    if (!QFile::rename(tmp, target)) throw ExportError(tr("Cannot write '%1'").arg(target));
#else
    // On POSIX, std::rename replaces an existing target in one step; errno then gives the reason
    // for a failure.
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0)
        throw ExportError(tr("Cannot write '%1': %2")
                              .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
#endif
}

// Qt's printer writes PDF only to a named file: it goes to a temporary
// name beside the target and is renamed into place when complete.
void writePdf(const QString& filename, const Helpers& helpers, const ExportOptions& opts) {
    // The temporary name keeps a .pdf extension, for example "out.pdf.tmp.4821.pdf", and a random
    // number separates concurrent exports to the same target.
    const QString tmp = QStringLiteral("%1.tmp.%2.pdf")
                            .arg(filename)
                            .arg(QRandomGenerator::global()->bounded(1000001));
    // The destructor removes the temporary file on every way out, including throws; after a
    // successful rename there is nothing left for it to remove.
    struct Cleanup {
        QString file;
        ~Cleanup() { QFile::remove(file); }
    } cleanup{tmp};
    {
        // Opening the temporary file here reports an unwritable location with the system's reason
        // before any page is painted.
        QFile probe(tmp);
        if (!probe.open(QIODevice::WriteOnly))
            throw ExportError(tr("Cannot write '%1': %2").arg(filename, probe.errorString()));
    }
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setResolution(int(opts.pdfdpi));
        printer.setFullPage(true);
        printer.setColorMode(opts.color ? QPrinter::Color : QPrinter::GrayScale);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(tmp);
        printer.setCreator(QStringLiteral("Orlix %1").arg(programVersion()));
        QPainter painter;
        bool first = true;
        for (const auto& helper : helpers) {
            // Each page gets its own size in inches from its pixel size and drawing resolution:
            // 1500 x 1050 pixels at 150 dpi is 10 x 7 inches.
            const QSizeF inches(helper->pagesize.width() / helper->dpi.x(),
                                helper->pagesize.height() / helper->dpi.y());
            // The layout is set before begin for the first page and before newPage for the others,
            // so every PDF page takes the size of its own document page.
            printer.setPageLayout(QPageLayout(QPageSize(inches, QPageSize::Inch),
                                              QPageLayout::Portrait, QMarginsF()));
            if (first) {
                if (!painter.begin(&printer))
                    throw ExportError(tr("Cannot write '%1'").arg(filename));
                first = false;
            } else if (!printer.newPage()) {
                throw ExportError(tr("Cannot write '%1'").arg(filename));
            }
            helper->renderToPainter(painter);
        }
        // end finishes the PDF; only after it succeeds is the file complete.
        if (!painter.end()) throw ExportError(tr("Cannot write '%1'").arg(filename));
    }
    // An empty file means the printer wrote nothing, and it is refused rather than renamed into
    // place.
    if (QFileInfo(tmp).size() == 0) throw ExportError(tr("Cannot write '%1'").arg(filename));
    replaceFile(tmp, filename);
}

// An empty program means no working Ghostscript was found; helptext is the output of "-h" and is
// searched for output device names.
struct Ghostscript {
    QString program;
    QString helptext;
};

// The static initialiser runs once per process, even when called from several worker threads. A
// later change of the preference or of the installed programs is not seen until restart.
const Ghostscript& findGhostscript() {
    static const Ghostscript gs = [] {
        Ghostscript g;
        // The preferred path is used only when it names an existing executable file; otherwise the
        // program is searched for on PATH.
        const QString pref =
            settingdb().get(QStringLiteral("external_ghostscript"), Value(QString())).str();
        QString prog;
        if (!pref.isEmpty() && QFileInfo(pref).isFile() && QFileInfo(pref).isExecutable())
            prog = pref;
        else {
#ifdef Q_OS_WIN
            prog = QStandardPaths::findExecutable(QStringLiteral("gswin64c.exe"));
            if (prog.isEmpty()) prog = QStandardPaths::findExecutable(QStringLiteral("gswin32c.exe"));
#else
            prog = QStandardPaths::findExecutable(QStringLiteral("gs"));
#endif
        }
        if (prog.isEmpty()) return g;
        // Running with "-h" both checks that the program works and lists its devices. A run that
        // does not end within 30 seconds or that crashes counts as no Ghostscript, and the process
        // is killed.
        QProcess p;
        p.start(prog, {QStringLiteral("-h")});
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
            p.kill();
            p.waitForFinished(1000);
            return g;
        }
        g.program = prog;
        g.helptext = QString::fromLocal8Bit(p.readAllStandardOutput());
        return g;
    }();
    return gs;
}

// Gives the first device named in the help text, preferring the newer device of each pair, or an
// empty string when Ghostscript or both devices are missing.
QString ghostscriptDevice(const QString& ext) {
    const Ghostscript& gs = findGhostscript();
    const bool eps = ext == QLatin1String(".eps");
    static const char* const epsdevices[] = {"eps2write", "epswrite"};
    static const char* const psdevices[] = {"ps2write", "pswrite"};
    for (const char* dev : eps ? epsdevices : psdevices) {
        // The word boundaries stop "ps2write" from matching inside "eps2write", because the "e"
        // before it is a word character.
        const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QLatin1String(dev)));
        if (word.match(gs.helptext).hasMatch()) return QLatin1String(dev);
    }
    return {};
}

void writePostscript(const QString& filename, const QString& ext, const Helpers& helpers,
                     const ExportOptions& opts) {
    const Ghostscript& gs = findGhostscript();
    if (gs.program.isEmpty())
        throw ExportError(tr("Cannot write Postscript without Ghostscript available"));
    const QString device = ghostscriptDevice(ext);
    if (device.isEmpty())
        throw ExportError(tr("Ghostscript offers no device to write %1").arg(ext));

    // One random number serves both temporary names, so the intermediate PDF and the Ghostscript
    // output sit side by side.
    const int rnd = int(QRandomGenerator::global()->bounded(1000001));
    const QString tmppdf = QStringLiteral("%1.tmp.%2.pdf").arg(filename).arg(rnd);
    const QString tmpout = QStringLiteral("%1.tmp.%2%3").arg(filename).arg(rnd).arg(ext);
    // Both temporary files are removed on every way out; the output file is already gone after a
    // successful rename.
    struct Cleanup {
        QStringList files;
        ~Cleanup() {
            for (const QString& f : files)
                QFile::remove(f);
        }
    } cleanup{{tmppdf, tmpout}};

    // The intermediate PDF is itself written under its own temporary name, so tmppdf exists only
    // once complete.
    writePdf(tmppdf, helpers, opts);
    QProcess p;
    // -dBATCH and -dNOPAUSE make Ghostscript exit without prompts, and -dSAFER restricts what the
    // interpreter may access on disk.
    p.start(gs.program, {QStringLiteral("-q"), QStringLiteral("-dNOCACHE"),
                         QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                         QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=") + device,
                         QStringLiteral("-sOutputFile=") + tmpout, tmppdf});
    // The conversion may take any time, so the wait has no limit; a nonzero exit code also counts
    // as failure.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // The reason is Qt's process error when the program could not start or crashed, otherwise
        // its trimmed stderr, otherwise the exit status.
        QString reason = p.error() != QProcess::UnknownError
                             ? p.errorString()
                             : QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        if (reason.isEmpty()) reason = tr("exit status %1").arg(p.exitCode());
        throw ExportError(tr("Could not run ghostscript: %1").arg(reason));
    }
    // A zero exit status without an output file is still refused.
    if (!QFileInfo::exists(tmpout))
        throw ExportError(tr("Ghostscript failed to create %1").arg(tmpout));
    replaceFile(tmpout, filename);
}

// Vector and picture formats replay the page clipped to its own size.
void replayClipped(QPaintDevice& device, const PaintHelper& helper, const QString& filename) {
    // The clip keeps drawing that runs past the page out of formats that would otherwise record
    // it.
    QPainter painter;
    if (!painter.begin(&device)) throw ExportError(tr("Cannot write '%1'").arg(filename));
    painter.setClipRect(QRectF(QPointF(0, 0), helper.pagesize));
    helper.renderToPainter(painter);
    if (!painter.end()) throw ExportError(tr("Cannot write '%1'").arg(filename));
}

// The device is given the page size in inches at emfDpi, which is also the resolution add drew at,
// so drawing units map one to one.
void writeEmf(const QString& filename, const PaintHelper& helper) {
    EMFPaintDevice device(helper.pagesize.width() / helper.dpi.x(),
                          helper.pagesize.height() / helper.dpi.y(), emfDpi);
    replayClipped(device, helper, filename);
    // The size check comes after replaying, since the engine knows only then whether the recording
    // fits in a metafile.
    if (device.engine()->tooLarge())
        throw ExportError(
            tr("Cannot write '%1': the page is too large for a metafile").arg(filename));
    TargetFile target(filename);
    if (!device.engine()->write(target.device()))
        throw ExportError(tr("Cannot write '%1': %2").arg(filename, target.device().errorString()));
    target.commit();
}

void writePicture(const QString& filename, const PaintHelper& helper) {
    QPicture picture;
    // the picture spans the page, not only what was drawn on it
    picture.setBoundingRect(QRect(QPoint(0, 0), helper.pagesize.toSize()));
    // The picture is replayed in memory first; the target is opened only once that succeeds.
    replayClipped(picture, helper, filename);
    TargetFile target(filename);
    if (!picture.save(&target.device()))
        throw ExportError(tr("Cannot write '%1': %2").arg(filename, target.device().errorString()));
    target.commit();
}

// The page as the self-test device sees it, at the drawing resolution.
void writeSelfTest(const QString& filename, const PaintHelper& helper) {
    // The target is opened before painting because the self-test device writes into it while the
    // page replays; a throw leaves the target uncommitted and discarded.
    TargetFile target(filename);
    SelfTestPaintDevice device(&target.device(), helper.pagesize.width() / helper.dpi.x(),
                               helper.pagesize.height() / helper.dpi.y(), helper.dpi.y());
    replayClipped(device, helper, filename);
    target.commit();
}

// ext is lower case with its leading dot, as add builds it; ".jpeg" is accepted alongside ".jpg".
bool isBitmap(const QString& ext) {
    static const QStringList l{".png", ".jpg", ".jpeg", ".bmp", ".tiff", ".xpm"};
    return l.contains(ext);
}

// NaN and infinities fail isfinite; accepted resolutions run from 1 to 100000 dpi.
bool validResolution(double dpi) {
    return std::isfinite(dpi) && dpi >= 1 && dpi <= 100000;
}

} // namespace

// Shared by the caller and the worker jobs. mutex guards error, which holds a single message, and
// pending counts jobs that have been queued but have not yet ended.
struct AsyncExport::Private {
    Document* doc;
    ExportOptions opts;
    QColor background;
    QThreadPool pool;
    std::mutex mutex;
    std::optional<QString> error;
    std::atomic<int> pending{0}; // queued or running jobs
};

AsyncExport::AsyncExport(Document* doc, const ExportOptions& options)
    : d(std::make_unique<Private>()) {
    d->doc = doc;
    d->opts = options;
    // All three resolutions are checked even when only one format will be used, so a bad setting
    // fails before any page is drawn.
    for (double dpi : {options.bitmapdpi, options.pdfdpi, options.svgdpi})
        if (!validResolution(dpi))
            throw ExportError(tr("Export resolution %1 is out of range").arg(dpi));
    if (options.quality < 0 || options.quality > 100)
        throw ExportError(tr("Export quality %1 is out of range").arg(options.quality));
    // The colour name goes through the document's colour table when there is one, so it resolves
    // like colours elsewhere in the document.
    d->background = doc->colors() ? doc->colors()->get(options.backcolor)
                                  : Colors::makeColor(options.backcolor);
    const auto threads = settingdb().get(QStringLiteral("plot_numthreads"), Value(2)).toInt();
    // The thread setting is clamped to 1 through 64: 0 gives one thread and 200 gives 64.
    d->pool.setMaxThreadCount(int(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, 64))));
}

AsyncExport::~AsyncExport() {
    // Waiting here keeps the jobs from using Private after it is freed, since they hold a raw
    // pointer to it.
    d->pool.waitForDone();
}

void AsyncExport::add(const QString& filename, const std::vector<int>& pages) {
    // QFileInfo gives the suffix without its dot; it is lower-cased and the dot added back, so
    // "Plot.PNG" gives ".png".
    const QString ext = QLatin1Char('.') + QFileInfo(filename).suffix().toLower();
    double dpi = 0;
    bool multipage = false;
    if (isBitmap(ext))
        dpi = d->opts.bitmapdpi;
    else if (ext == QLatin1String(".pdf") || ext == QLatin1String(".ps")) {
        dpi = d->opts.pdfdpi;
        multipage = true;
    } else if (ext == QLatin1String(".eps"))
        dpi = d->opts.pdfdpi;
    else if (ext == QLatin1String(".svg"))
        dpi = svgDrawingDpi(d->opts.svgdpi);
    else if (ext == QLatin1String(".emf"))
        dpi = emfDpi;
    else if (ext == QLatin1String(".pic"))
        dpi = QPicture().logicalDpiY();
    else if (ext == QLatin1String(".selftest"))
        dpi = selfTestDpi;
    else
        throw ExportError(tr("Unknown export file type"));

    // Every check runs before any drawing, so a refused call queues nothing and draws nothing.
    if (pages.empty()) throw ExportError(tr("No pages to export"));
    if (!multipage && pages.size() > 1)
        throw ExportError(tr("Only single page allowed for format"));
    const int npages = d->doc->getNumberPages();
    for (int p : pages)
        if (p < 0 || p >= npages)
            throw ExportError(tr("Page number %1 out of range").arg(p));

    // The document is read only here, on the calling thread; the jobs use nothing but the recorded
    // helpers.
    Helpers helpers;
    for (int p : pages) {
        const QSizeF size = d->doc->pageSize(p, dpi, 1.0, false);
        auto helper = std::make_shared<PaintHelper>(d->doc, size, 1, 1, QPointF(dpi, dpi));
        d->doc->paintTo(*helper, p);
        helpers.push_back(std::move(helper));
    }

    std::function<void()> job;
    const ExportOptions opts = d->opts;
    // Each lambda captures filename, helpers and options by value, so a job keeps its recordings
    // alive until it has run.
    if (isBitmap(ext)) {
        // each job has its own background: an opaque format makes it opaque
        const QColor background = d->background;
        job = [=] { writeBitmap(filename, ext, *helpers.front(), background, opts); };
    } else if (ext == QLatin1String(".svg"))
        job = [=] { writeSvgPage(filename, *helpers.front(), opts); };
    else if (ext == QLatin1String(".pdf"))
        job = [=] { writePdf(filename, helpers, opts); };
    else if (ext == QLatin1String(".emf"))
        job = [=] { writeEmf(filename, *helpers.front()); };
    else if (ext == QLatin1String(".pic"))
        job = [=] { writePicture(filename, *helpers.front()); };
    else if (ext == QLatin1String(".selftest"))
        job = [=] { writeSelfTest(filename, *helpers.front()); };
    else
        job = [=] { writePostscript(filename, ext, helpers, opts); };

    // pending is raised before the job is queued, so haveDone never reports true while a job waits
    // in the queue.
    Private* priv = d.get();
    ++d->pending;
    d->pool.start(QRunnable::create([priv, job] {
        // The destructor lowers pending on every way out of the job, including throws.
        struct Done {
            Private* priv;
            ~Done() { --priv->pending; }
        } done{priv};
        try {
            job();
        } catch (const ExportError& e) {
            std::lock_guard<std::mutex> lock(priv->mutex);
            priv->error = e.message();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(priv->mutex);
            priv->error = QString::fromLocal8Bit(e.what());
        }
    }));
}

void AsyncExport::finish() {
    d->pool.waitForDone();
    std::optional<QString> error;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Swapping empties the stored error, so a later finish does not throw the same message
        // again.
        error.swap(d->error);
    }
    if (error) throw ExportError(*error);
}

bool AsyncExport::haveDone() const {
    // A lock-free read of the atomic counter, which may be called while jobs run.
    return d->pending == 0;
}

QString AsyncExport::ghostscript() {
    return findGhostscript().program;
}

// PDF, SVG and EMF are always listed. A bitmap format is listed only if Qt has a writer for it,
// and EPS and PS only if Ghostscript has a device for them. The first call may run Ghostscript and
// wait for it.
std::vector<std::pair<QStringList, QString>> AsyncExport::getFormats() {
    std::vector<std::pair<QStringList, QString>> out{
        {{QStringLiteral("bmp")}, tr("Windows bitmap")},
        {{QStringLiteral("emf")}, tr("Windows Enhanced Metafile")},
        {{QStringLiteral("jpg")}, tr("Jpeg bitmap")},
        {{QStringLiteral("pdf")}, tr("Portable Document Format")},
        {{QStringLiteral("png")}, tr("Portable Network Graphics")},
        {{QStringLiteral("svg")}, tr("Scalable Vector Graphics")},
        {{QStringLiteral("tiff")}, tr("Tagged Image File Format bitmap")},
        {{QStringLiteral("xpm")}, tr("X Pixmap")},
    };
    // bitmap formats whose image plugin is missing cannot be written
    const auto writable = QImageWriter::supportedImageFormats();
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const auto& f) {
                                 const QString ext = f.first.front();
                                 return ext != QLatin1String("pdf") &&
                                        ext != QLatin1String("svg") &&
                                        ext != QLatin1String("emf") &&
                                        !writable.contains(ext.toLatin1());
                             }),
              out.end());
    if (!ghostscriptDevice(QStringLiteral(".eps")).isEmpty())
        out.push_back({{QStringLiteral("eps")}, tr("Encapsulated Postscript")});
    if (!ghostscriptDevice(QStringLiteral(".ps")).isEmpty())
        out.push_back({{QStringLiteral("ps")}, tr("Postscript")});
    // Sorted by the first extension of each entry, so "bmp" comes first.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first.front() < b.first.front(); });
    return out;
}

void printPages(Document* doc, QPrinter& printer, const std::vector<int>& pages, double scaling,
                bool antialias) {
    // Pages are kept in the order asked for, duplicates included, but only those the document
    // reports as visible; numbers outside the document are never in that list.
    const std::vector<int> visible = doc->getVisiblePages();
    std::vector<int> printed;
    for (int page : pages)
        if (std::find(visible.begin(), visible.end(), page) != visible.end())
            printed.push_back(page);
    // opening the printer would already give a blank sheet
    if (printed.empty()) return;

    // Pages are drawn at the printer's own logical resolution, so the page size and the drawing
    // match the device.
    const QPointF dpi(printer.logicalDpiX(), printer.logicalDpiY());
    DirectPainter painter;
    if (!painter.begin(&printer)) throw ExportError(tr("Cannot print"));
    painter.setRenderHint(QPainter::Antialiasing, antialias);
    painter.setRenderHint(QPainter::TextAntialiasing, antialias);
    for (std::size_t i = 0; i < printed.size(); ++i) {
        // newPage separates pages; when it fails the painter is ended before throwing, so the
        // printer job is closed.
        if (i > 0 && !printer.newPage()) {
            painter.end();
            throw ExportError(tr("Cannot print"));
        }
        // scaling enlarges both the page size and the drawing, so a scaled page keeps its
        // proportions on the sheet.
        PaintHelper helper(doc, doc->pageSize(printed[i], dpi.y(), scaling, false), scaling, 1,
                           dpi);
        doc->paintTo(helper, printed[i]);
        helper.renderToPainter(painter);
    }
    painter.end();
}
