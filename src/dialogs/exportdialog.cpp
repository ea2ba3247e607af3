/*
 * Builds the export dialog from a loaded form, fills its controls from stored preferences and
 * writes the user's choices back to them, so the next dialog opens the same way. The format radio
 * buttons drive formatChanged, which shows the option controls for that format and swaps the file
 * extension. When the choice between one file and one file per page flips, pagesChanged rebuilds
 * the name from a template. doExport turns the page choice into (file, pages) jobs, queues them on
 * an AsyncExport, disables the buttons and starts a 20 ms poll. checkExportDone then finishes the
 * exporter, reports an error or a page count, and re-enables the buttons.
 */
#include "dialogs/exportdialog.h"

#include "dialogs/formloader.h"
#include "document/document.h"
#include "document/export.h"
#include "document/widget.h"
#include "setting/preferences.h"
#include "utils/usagecounts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include <set>

namespace {

// Preferences come from a file the user (or anyone) may have edited: a value
// of the wrong type counts as absent.
QString prefStr(const QString& key, const QString& def) {
    // A stored value of another type yields def; for example, an integer stored under
    // export_format gives "pdf".
    const Value v = settingdb().get(key, def);
    return v.type() == Value::Type::Str ? v.toStr() : def;
}
bool prefBool(const QString& key, bool def) {
    const Value v = settingdb().get(key, def);
    // Integers are accepted as well as booleans and converted with toBool; strings fall back to
    // def.
    return v.type() == Value::Type::Bool || v.type() == Value::Type::Int ? v.toBool() : def;
}
int prefInt(const QString& key, int def) {
    const Value v = settingdb().get(key, def);
    // Integers are clamped before narrowing so that a huge stored 64-bit value cannot overflow
    // int. Strings such as "300" are parsed, and "abc" gives def. Callers clamp again to their own
    // ranges.
    if (v.type() == Value::Type::Int) return int(std::clamp<std::int64_t>(v.toInt(), -1000000, 1000000));
    if (v.type() == Value::Type::Str) {
        bool ok = false;
        const int i = v.toStr().toInt(&ok);
        if (ok) return i;
    }
    return def;
}

// Formats that use the antialias, bitmap DPI and background controls in formatChanged.
const QStringList kBitmaps{QStringLiteral("png"), QStringLiteral("bmp"), QStringLiteral("jpg"),
                           QStringLiteral("tiff"), QStringLiteral("xpm")};
// In multi-file export at least one of these must appear in the name. In one-file export each is
// replaced by "none".
const QString kPageMarkers[] = {QStringLiteral("%PAGENAME%"), QStringLiteral("%PAGE%"),
                                QStringLiteral("%PAGE00%"), QStringLiteral("%PAGE000%")};

// Offers common resolutions but stays editable, with typed values limited to 10 to 10000. A stored
// 5 is shown as 10.
void setupDpiBox(QComboBox* box, const QString& key, int def) {
    box->clear();
    for (int d : {72, 75, 90, 96, 100, 150, 200, 300})
        box->addItem(QString::number(d));
    box->setEditable(true);
    box->setValidator(new QIntValidator(10, 10000, box));
    box->setEditText(QString::number(std::clamp(prefInt(key, def), 10, 10000)));
}

// the box's value when acceptable, else none
std::optional<int> dpiOf(const QComboBox* box) {
    // The validator still lets partial text such as "5" stand while typing, so the range is
    // checked again. An unacceptable box leaves its preference unchanged in doExport.
    bool ok = false;
    const int v = box->currentText().trimmed().toInt(&ok);
    if (!ok || v < 10 || v > 10000) return std::nullopt;
    return v;
}

} // namespace

ExportDialog::ExportDialog(Document* doc, const QString& docfilename,
                           std::function<int()> currentPage, QWidget* parent)
    : QDialog(parent), doc_(doc), currentPage_(std::move(currentPage)) {
    // Closing only hides the dialog; its owner deletes it, and the destructor then finishes any
    // running export.
    setAttribute(Qt::WA_DeleteOnClose, false);
    form_ = loadForm(QStringLiteral("export.ui"), this);

    // Cancel is the default button, so pressing Enter never overwrites a file.
    askOverwrite = [](QWidget* parent, const QString& base) {
        QMessageBox box(QMessageBox::Warning, tr("Overwrite file?"),
                        tr("The file %1 already exists").arg(base),
                        QMessageBox::Save | QMessageBox::Cancel, parent);
        box.setDefaultButton(QMessageBox::Cancel);
        return QMessageBox::StandardButton(box.exec());
    };
    showError = [](QWidget* parent, const QString& text) {
        QMessageBox::critical(parent, tr("Error - Orlix"), text);
    };
    // Overwrite confirmation is off here because doExport asks per file itself, unless the
    // overwrite box is checked.
    chooseFile = [](QWidget* parent, const QString& title, const QString& start,
                    const QStringList& filters, QString* filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filters.join(QStringLiteral(";;")),
                                            filter, QFileDialog::DontConfirmOverwrite);
    };
    // The alpha channel is offered because the default background preference is transparent white.
    chooseColor = [](QWidget* parent, const QColor& initial) {
        return QColorDialog::getColor(initial, parent, tr("Choose color"),
                                      QColorDialog::ShowAlphaChannel);
    };

    // For "/a/plot.v1.vsz" the base is "plot.v1"; an unnamed document gives "export". docdir_
    // stays empty, so startDirectory skips the "doc" choice.
    const QString base = docfilename.isEmpty() ? QString() : QFileInfo(docfilename).completeBaseName();
    docname_ = base.isEmpty() ? QStringLiteral("export") : base;
    docdir_ = docfilename.isEmpty() ? QString() : QFileInfo(docfilename).absolutePath();

    // formats: the ones this build cannot write are disabled
    std::set<QString> offered;
    for (const auto& [exts, descr] : AsyncExport::getFormats())
        for (const QString& e : exts)
            offered.insert(e);
    // Object names are built as "radioFormatPDF" etc., and the format key is the lowercase
    // extension. Buttons whose extension no AsyncExport format offers stay listed but disabled.
    for (const char* f : {"PDF", "EPS", "PS", "SVG", "EMF", "PNG", "BMP", "JPG", "TIFF", "XPM"}) {
        const QByteArray objname = QByteArray("radioFormat") + QByteArray(f);
        auto* b = formChild<QRadioButton>(form_, objname.constData());
        const QString fmt = QString::fromLatin1(f).toLower();
        b->setEnabled(offered.count(fmt) != 0);
        formatButtons_.emplace_back(fmt, b);
        // toggled fires for the button turned off too; only the one turned on reports its format.
        connect(b, &QRadioButton::toggled, this, [this, fmt](bool on) {
            if (on) formatChanged(fmt);
        });
    }
    pageSingle_ = formChild<QRadioButton>(form_, "radioPageSingle");
    pageAll_ = formChild<QRadioButton>(form_, "radioPageAll");
    pagePages_ = formChild<QRadioButton>(form_, "radioPagePages");
    pageList_ = formChild<QLineEdit>(form_, "editPagePages");
    multiPage_ = formChild<QCheckBox>(form_, "checkMultiPage");
    overwrite_ = formChild<QCheckBox>(form_, "checkOverwrite");
    fileName_ = formChild<QLineEdit>(form_, "editFileName");
    antialias_ = formChild<QCheckBox>(form_, "exportAntialias");
    dpi_ = formChild<QComboBox>(form_, "exportDPI");
    dpiPdf_ = formChild<QComboBox>(form_, "exportDPIPDF");
    dpiSvg_ = formChild<QComboBox>(form_, "exportDPISVG");
    background_ = formChild<QPushButton>(form_, "exportBackgroundButton");
    color_ = formChild<QComboBox>(form_, "exportColor");
    quality_ = formChild<QSpinBox>(form_, "exportQuality");
    svgText_ = formChild<QCheckBox>(form_, "exportSVGTextAsText");
    status_ = formChild<QLabel>(form_, "labelStatus");
    // The results are unused. formatChanged later finds these labels by name with findChild and
    // dereferences the result.
    for (const char* l : {"labelDPI", "labelBackgroundButton", "labelDPIPDF", "labelColor",
                          "labelQuality", "labelSVGTextAsText", "labelDPISVG"})
        formChild<QLabel>(form_, l);
    auto* buttons = formChild<QDialogButtonBox>(form_, "buttonBox");
    exportButton_ = buttons->button(QDialogButtonBox::Save);
    closeButton_ = buttons->button(QDialogButtonBox::Close);
    // button() returns null when the form's box lacks that standard button.
    if (!exportButton_ || !closeButton_) throw ResourceError("export form lacks Save or Close");
    exportButton_->setText(tr("Export"));
    connect(exportButton_, &QPushButton::clicked, this, &ExportDialog::doExport);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(formChild<QPushButton>(form_, "buttonBrowse"), &QPushButton::clicked, this,
            &ExportDialog::browse);

    setupDpiBox(dpi_, QStringLiteral("export_DPI"), 100);
    setupDpiBox(dpiPdf_, QStringLiteral("export_DPI_PDF"), 150);
    setupDpiBox(dpiSvg_, QStringLiteral("export_DPI_SVG"), 96);
    antialias_->setChecked(prefBool(QStringLiteral("export_antialias"), true));
    quality_->setRange(0, 100);
    quality_->setValue(std::clamp(prefInt(QStringLiteral("export_quality"), 85), 0, 100));
    svgText_->setChecked(prefBool(QStringLiteral("export_SVG_text_as_text"), false));
    // Index 0 stands for colour; doExport stores the same mapping back.
    color_->setCurrentIndex(prefBool(QStringLiteral("export_color"), true) ? 0 : 1);
    overwrite_->setChecked(prefBool(QStringLiteral("export_overwrite"), false));
    multiPage_->setChecked(prefBool(QStringLiteral("export_multipage"), true));
    updateBackgroundButton();
    connect(background_, &QPushButton::clicked, this, [this] {
        const QColor initial(prefStr(QStringLiteral("export_background"), QStringLiteral("#ffffff00")));
        const QColor c = chooseColor(this, initial.isValid() ? initial : QColor(Qt::white));
        // An invalid colour means the chooser was cancelled, and the preference is left alone. An
        // opaque colour is stored as its plain name, any other with its alpha appended.
        if (!c.isValid()) return;
        settingdb().set(QStringLiteral("export_background"),
                        c.alpha() == 255 ? c.name()
                                         : QString::asprintf("#%02x%02x%02x%02x", c.red(), c.green(),
                                                             c.blue(), c.alpha()));
        updateBackgroundButton();
    });

    // Accepts only comma-separated numbers or ranges such as "1-3, 5". Bounds are checked later by
    // parsePageList.
    pageList_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(
            "^[0-9]+(\\s*-\\s*[0-9]+)?(\\s*,\\s*[0-9]+(\\s*-\\s*[0-9]+)?)*$")),
        pageList_));
    // Resets the list to the whole document, "1-N" (at least "1-1"), now and on every document
    // change, replacing what the user typed.
    updatePageRange();
    connect(doc_, &Document::signalModified, this, [this] { updatePageRange(); });

    // Unknown stored values fall back to a single page.
    const QString page = prefStr(QStringLiteral("export_page"), QStringLiteral("single"));
    (page == QLatin1String("all") ? pageAll_ : page == QLatin1String("pages") ? pagePages_ : pageSingle_)
        ->setChecked(true);
    // format_ is still empty here, so this is only the starting point that formatChanged compares
    // against.
    multiFile_ = isMultiFile();
    // No extension yet; formatChanged appends one.
    fileName_->setText(QDir(startDirectory()).filePath(docname_));
    for (QRadioButton* b : {pageSingle_, pageAll_, pagePages_})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) pagesChanged();
        });
    connect(multiPage_, &QCheckBox::toggled, this, [this] { pagesChanged(); });

    // the stored format, or the first this build offers
    QString fmt = prefStr(QStringLiteral("export_format"), QStringLiteral("pdf")).toLower();
    // The stored format is used only if its button is enabled; otherwise the first enabled one in
    // the order listed above. If none is enabled, format_ stays "pdf" with no button checked.
    auto it = std::find_if(formatButtons_.begin(), formatButtons_.end(),
                           [&](const auto& p) { return p.first == fmt && p.second->isEnabled(); });
    if (it == formatButtons_.end())
        it = std::find_if(formatButtons_.begin(), formatButtons_.end(),
                          [](const auto& p) { return p.second->isEnabled(); });
    format_ = QStringLiteral("pdf");
    if (it != formatButtons_.end()) {
        it->second->setChecked(true);
        // Checking an already checked button emits no toggled, so formatChanged is called
        // directly. When the toggle already ran it, the second run gives the same result.
        formatChanged(it->first); // also when the button was already checked
    }
    // the template for the initial page choice
    multiFile_ = !isMultiFile();
    pagesChanged();

    statusClear_.setSingleShot(true);
    statusClear_.setInterval(3000);
    connect(&statusClear_, &QTimer::timeout, status_, &QLabel::clear);
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, &ExportDialog::checkExportDone);
}

// finish may throw, and a destructor must not let it escape.
ExportDialog::~ExportDialog() {
    if (exporter_) {
        try {
            exporter_->finish();
        } catch (const std::exception&) {
            // the dialog is gone: nobody to tell
        }
    }
}

QString ExportDialog::format() const {
    return format_;
}

QString ExportDialog::status() const {
    return status_->text();
}

void ExportDialog::setStatus(const QString& text) {
    status_->setText(text);
    // Restarting the single-shot timer gives each message its full 3 s before it is cleared.
    statusClear_.start();
}

// "doc" needs a saved document and "cwd" uses the process's directory. "previous" or any other
// value uses the directory doExport last stored, defaulting to home.
QString ExportDialog::startDirectory() const {
    const QString where = prefStr(QStringLiteral("dirname_export_location"), QStringLiteral("previous"));
    if (where == QLatin1String("doc") && !docdir_.isEmpty()) return docdir_;
    if (where == QLatin1String("cwd")) return QDir::currentPath();
    return prefStr(QStringLiteral("dirname_export"), QDir::homePath());
}

void ExportDialog::updatePageRange() {
    pageList_->setText(QStringLiteral("%1-%2").arg(1).arg(std::max(1, doc_->getNumberPages())));
}

void ExportDialog::updateBackgroundButton() {
    QColor c(prefStr(QStringLiteral("export_background"), QStringLiteral("#ffffff00")));
    if (!c.isValid()) c = QColor(255, 255, 255, 0);
    QPixmap swatch(16, 16);
    swatch.fill(c);
    background_->setIcon(QIcon(swatch));
}

void ExportDialog::formatChanged(const QString& fmt) {
    format_ = fmt;
    settingdb().set(QStringLiteral("export_format"), fmt);
    // Each option control and its label are shown only for the formats that use them. Several
    // pages in one file are possible only for pdf and ps, hence multiPage_.
    const bool bitmap = kBitmaps.contains(fmt);
    const bool pdflike = fmt == QLatin1String("pdf") || fmt == QLatin1String("ps") || fmt == QLatin1String("eps");
    const bool svg = fmt == QLatin1String("svg");
    multiPage_->setEnabled(fmt == QLatin1String("pdf") || fmt == QLatin1String("ps"));
    const auto show = [this](const char* control, const char* label, bool on) {
        form_->findChild<QWidget*>(QLatin1String(control))->setVisible(on);
        if (label) form_->findChild<QWidget*>(QLatin1String(label))->setVisible(on);
    };
    show("exportAntialias", nullptr, bitmap);
    show("exportDPI", "labelDPI", bitmap);
    show("exportBackgroundButton", "labelBackgroundButton", bitmap);
    show("exportDPIPDF", "labelDPIPDF", pdflike);
    show("exportColor", "labelColor", pdflike);
    show("exportQuality", "labelQuality", fmt == QLatin1String("jpg"));
    show("exportSVGTextAsText", "labelSVGTextAsText", svg);
    show("exportDPISVG", "labelDPISVG", svg);

    // the file name takes the format's extension
    QString name = fileName_->text();
    const QFileInfo fi(name);
    // Replaces only the last suffix: "out.png" becomes "out.svg", and "plot" becomes "plot.svg".
    if (!fi.suffix().isEmpty()) name.chop(fi.suffix().size() + 1);
    fileName_->setText(name + QLatin1Char('.') + fmt);

    // the format changes whether one file or several are written
    if (isMultiFile() != multiFile_) {
        multiFile_ = !isMultiFile();
        pagesChanged();
    }
}

bool ExportDialog::isMultiFile() const {
    // A single page is always one file; otherwise pdf or ps with multiPage_ checked gives one
    // file, and every other case one file per page.
    if (pageSingle_->isChecked()) return false;
    const bool onefile = (format_ == QLatin1String("pdf") || format_ == QLatin1String("ps")) &&
                         multiPage_->isChecked();
    return !onefile;
}

// Also called by the page buttons and multiPage_. It rebuilds the name only when the one-or-many
// decision changes, discarding a typed name but keeping its directory.
void ExportDialog::pagesChanged() {
    settingdb().set(QStringLiteral("export_page"),
                    pageAll_->isChecked()     ? QStringLiteral("all")
                    : pagePages_->isChecked() ? QStringLiteral("pages")
                                              : QStringLiteral("single"));
    settingdb().set(QStringLiteral("export_multipage"), multiPage_->isChecked());
    const bool multi = isMultiFile();
    if (multi == multiFile_) return;
    multiFile_ = multi;
    const QString tmpl =
        multi ? prefStr(QStringLiteral("export_template_multi"), QStringLiteral("%DOCNAME%_%PAGE00%"))
              : prefStr(QStringLiteral("export_template_single"), QStringLiteral("%DOCNAME%"));
    QString dir = QFileInfo(fileName_->text()).path();
    // A bare name without a directory gives "." and falls back to startDirectory.
    if (fileName_->text().isEmpty() || dir == QLatin1String(".")) dir = startDirectory();
    QString name = tmpl;
    name.replace(QStringLiteral("%DOCNAME%"), docname_);
    fileName_->setText(QDir(dir).filePath(name) + QLatin1Char('.') + format_);
}

std::optional<std::vector<int>> ExportDialog::parsePageList(const QString& text, int npages,
                                                             QString* error) {
    std::vector<int> pages;
    const auto fail = [&](const QString& message) -> std::optional<std::vector<int>> {
        if (error) *error = message;
        return std::nullopt;
    };
    // Whitespace is removed first, so each comma part must be "n" or "n-m". "1-3, 5" with npages 5
    // gives {0,1,2,4}, and duplicates such as "1,1" are kept.
    QString compact = text;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    static const QRegularExpression part(QStringLiteral("^([0-9]+)(?:-([0-9]+))?$"));
    for (const QString& p : compact.split(QLatin1Char(','))) {
        const auto m = part.match(p);
        // Empty text splits into one empty part and fails here.
        if (!m.hasMatch()) return fail(tr("Error: invalid list of pages"));
        bool ok1 = false, ok2 = true;
        const long long first = m.captured(1).toLongLong(&ok1);
        const long long last = m.captured(2).isEmpty() ? first : m.captured(2).toLongLong(&ok2);
        // toLongLong fails on numbers too long even for long long, and that is reported as out of
        // range.
        if (!ok1 || !ok2) return fail(tr("Error: pages out of range"));
        // Compared as long long before narrowing, so large values cannot wrap. With npages 0 every
        // page is out of range.
        if (first < 1 || last < 1 || first > npages || last > npages)
            return fail(tr("Error: pages out of range"));
        // "3-1" is rejected rather than reversed.
        if (last < first) return fail(tr("Error: invalid list of pages"));
        for (long long i = first; i <= last; ++i)
            pages.push_back(int(i - 1));
    }
    return pages;
}

QString ExportDialog::pageFileName(QString name, int page, const QString& pagename) {
    // Widths are minimums: page 7 gives "007" and "07", while page 123 gives "123" for both.
    name.replace(QStringLiteral("%PAGE000%"), QString::asprintf("%03d", page));
    name.replace(QStringLiteral("%PAGE00%"), QString::asprintf("%02d", page));
    name.replace(QStringLiteral("%PAGE%"), QString::number(page));
    // a page's name comes from the document: it must not lead elsewhere
    QString safe = pagename;
    // The page name is inserted last, so markers inside it stay literal. "a/b" becomes "a_b", and
    // "." or ".." becomes "_".
    safe.replace(QRegularExpression(QStringLiteral("[/\\\\:\\x00-\\x1f]")), QStringLiteral("_"));
    if (safe == QLatin1String(".") || safe == QLatin1String("..")) safe = QStringLiteral("_");
    name.replace(QStringLiteral("%PAGENAME%"), safe);
    return name;
}

void ExportDialog::browse() {
    // Filters follow AsyncExport::getFormats order, and filterExt holds each one's first
    // extension. The filter of the current format is preselected.
    QStringList filters;
    QString selected;
    std::vector<QString> filterExt;
    for (const auto& [exts, descr] : AsyncExport::getFormats()) {
        QStringList pats;
        for (const QString& e : exts)
            pats << QStringLiteral("*.") + e;
        filters << QStringLiteral("%1 (%2)").arg(descr, pats.join(QLatin1Char(' ')));
        filterExt.push_back(exts.value(0));
        if (exts.contains(format_)) selected = filters.last();
    }
    QString start = QFileInfo(fileName_->text()).path();
    if (start.isEmpty() || start == QLatin1String(".")) start = startDirectory();
    QString chosen = chooseFile(this, tr("Export page"), start, filters, &selected);
    if (chosen.isEmpty()) return;
    // A filter not in the list gives -1 and falls back to the current format.
    const int idx = int(filters.indexOf(selected));
    QString ext = idx >= 0 ? filterExt[size_t(idx)] : format_;
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    bool offeredSuffix = false;
    for (const auto& [exts, descr] : AsyncExport::getFormats())
        if (exts.contains(suffix)) offeredSuffix = true;
    const bool sameAsFilter = idx >= 0 && AsyncExport::getFormats()[size_t(idx)].first.contains(suffix);
    // A typed suffix is kept only if it belongs to the chosen filter. With the SVG filter, "a.png"
    // becomes "a.png.svg" and "a" becomes "a.svg".
    if (!offeredSuffix || !sameAsFilter) chosen += QLatin1Char('.') + ext;
    fileName_->setText(chosen);
    // Checking an enabled button for ext runs formatChanged, which applies the same extension
    // again. Without one, format_ is unchanged.
    for (const auto& [fmt, button] : formatButtons_)
        if (fmt == ext && button->isEnabled()) button->setChecked(true);
}

void ExportDialog::doExport() {
    // Nothing is started while an export is running; the buttons are disabled then as well.
    if (exporter_) return;
    const std::vector<int> visible = doc_->getVisiblePages();
    if (visible.empty()) {
        setStatus(tr("Error: no visible pages in document"));
        return;
    }
    QString filename = fileName_->text();
    const bool multi = isMultiFile();
    // Without a marker every page would be written to the same name.
    if (multi) {
        bool marked = false;
        for (const QString& m : kPageMarkers)
            marked = marked || filename.contains(m);
        if (!marked) {
            setStatus(tr("Error: page name or number must be in filename"));
            return;
        }
    }
    if (QFileInfo(filename).suffix().isEmpty()) filename += QLatin1Char('.') + format_;

    std::vector<int> pages;
    const std::set<int> visibleSet(visible.begin(), visible.end());
    if (pageSingle_->isChecked()) {
        // The shown page is taken as is, or 0 without a callback.
        pages = {currentPage_ ? currentPage_() : 0};
    } else if (pageAll_->isChecked()) {
        pages = visible;
    } else {
        QString error;
        const auto parsed = parsePageList(pageList_->text(), doc_->getNumberPages(), &error);
        if (!parsed) {
            setStatus(error);
            return;
        }
        // Listed pages are filtered to visible ones, keeping order and duplicates. With page 3
        // hidden, "1-5" gives {0,1,3,4}.
        for (int p : *parsed)
            if (visibleSet.count(p)) pages.push_back(p);
    }

    // the choices become the next defaults
    auto& db = settingdb();
    db.set(QStringLiteral("export_overwrite"), overwrite_->isChecked());
    db.set(QStringLiteral("export_antialias"), antialias_->isChecked());
    db.set(QStringLiteral("export_quality"), quality_->value());
    db.set(QStringLiteral("export_color"), color_->currentIndex() == 0);
    db.set(QStringLiteral("export_SVG_text_as_text"), svgText_->isChecked());
    // Only acceptable DPI text is stored, and the options below are read back from the preferences
    // with clamps. Unacceptable text therefore exports with the previously stored value.
    if (auto v = dpiOf(dpi_)) db.set(QStringLiteral("export_DPI"), *v);
    if (auto v = dpiOf(dpiPdf_)) db.set(QStringLiteral("export_DPI_PDF"), *v);
    if (auto v = dpiOf(dpiSvg_)) db.set(QStringLiteral("export_DPI_SVG"), *v);

    ExportOptions opts;
    opts.color = prefBool(QStringLiteral("export_color"), true);
    opts.bitmapdpi = std::clamp(prefInt(QStringLiteral("export_DPI"), 100), 10, 10000);
    opts.pdfdpi = std::clamp(prefInt(QStringLiteral("export_DPI_PDF"), 150), 10, 10000);
    opts.svgdpi = std::clamp(prefInt(QStringLiteral("export_DPI_SVG"), 96), 10, 10000);
    opts.antialias = prefBool(QStringLiteral("export_antialias"), true);
    opts.quality = std::clamp(prefInt(QStringLiteral("export_quality"), 85), 0, 100);
    opts.backcolor = prefStr(QStringLiteral("export_background"), QStringLiteral("#ffffff00"));
    opts.svgtextastext = prefBool(QStringLiteral("export_SVG_text_as_text"), false);

    // (file, pages) in the order they are written
    std::vector<std::pair<QString, std::vector<int>>> jobs;
    // One job per page when writing several files or only one page: page index 1 with
    // "/tmp/p_%PAGE%.png" gives "/tmp/p_2.png". Otherwise one file holds all pages in order.
    if (multi || pages.size() == 1) {
        for (int p : pages) {
            Widget* page = doc_->getPage(p);
            jobs.push_back({pageFileName(filename, p + 1, page ? page->name : QString()), {p}});
        }
    } else {
        QString one = filename;
        for (const QString& m : kPageMarkers)
            one.replace(m, QStringLiteral("none"));
        jobs.push_back({one, pages});
    }

    // Counts queued pages only; files the user declined to overwrite add nothing.
    exportedPages_ = 0;
    try {
        exporter_ = std::make_unique<AsyncExport>(doc_, opts);
        for (const auto& [file, jobpages] : jobs) {
            // Kept for error messages: it names the file being queued, or the last one queued.
            lastFile_ = file;
            if (QFileInfo::exists(file)) {
                if (!overwrite_->isChecked() &&
                    askOverwrite(this, QFileInfo(file).fileName()) != QMessageBox::Save)
                    continue;
                // An existing file is removed before queuing when overwriting is allowed; a
                // declined file is skipped.
                QFile::remove(file);
            }
            exporter_->add(file, jobpages);
            UsageCounts::countExport(QFileInfo(file).suffix().toLower());
            exportedPages_ += int(jobpages.size());
        }
    } catch (const std::exception& e) {
        // Work already queued is finished before the exporter is dropped. Its own failure is
        // swallowed so that the first error is shown.
        if (exporter_) {
            try {
                exporter_->finish();
            } catch (const std::exception&) {
                // the first failure is the one reported
            }
        }
        exporter_.reset();
        showError(this, tr("Error exporting to file '%1'\n\n%2").arg(lastFile_, QString::fromUtf8(e.what())));
        return;
    }
    // The last job's directory is remembered for "previous", even when that file was skipped.
    if (!jobs.empty()) db.set(QStringLiteral("dirname_export"), QFileInfo(jobs.back().first).absolutePath());
    setStatus(tr("Processing..."));
    // Both buttons stay disabled until checkExportDone sees the exporter done, so the dialog
    // cannot be closed from them mid-export.
    exportButton_->setEnabled(false);
    closeButton_->setEnabled(false);
    poll_.start();
}

void ExportDialog::checkExportDone() {
    // Runs every 20 ms until haveDone; the exporter is finished only after that.
    if (!exporter_ || !exporter_->haveDone()) return;
    poll_.stop();
    QString error;
    try {
        exporter_->finish();
    } catch (const ExportError& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    exporter_.reset();
    exportButton_->setEnabled(true);
    closeButton_->setEnabled(true);
    if (!error.isEmpty()) {
        status_->clear();
        showError(this, tr("Error exporting to file '%1'\n\n%2").arg(lastFile_, error));
    } else if (exportedPages_ > 0) {
        setStatus(tr("Exported %1 page(s)").arg(exportedPages_));
    } else {
        status_->clear();
    }
}
