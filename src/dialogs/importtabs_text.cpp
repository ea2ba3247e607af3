/*
 * Implements the text-based import tabs: plain standard text, CSV, and 2D and N-D gridded data. It
 * also provides helpers in importtabs that the plugin tab uses too. Each tab's loadUi takes its
 * widgets from a loaded form and calls reset for the defaults. doPreview reads only the head of
 * the file or clipboard text and shows it. doImport gathers the shared request fields and the
 * tab's own options into a ValueDict, applies the matching import operation to the document, and
 * shows the datasets made or the error. The 2D and N-D tabs share mode, delimiter, locale and
 * preview handling through their gridded base.
 */
#include "dialogs/importtabs_text.h"

#include "dataimport/read2d.h"
#include "dataimport/readcsv.h"
#include "dataimport/simpleread.h"
#include "datasets/datasetbase.h"
#include "dialogs/formloader.h"
#include "dialogs/importdialog.h"
#include "document/document.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace importtabs {

namespace {

// Filename standing for the clipboard: the text then comes from the passed clipboardText, not from
// a file.
const QString kClipboard = QStringLiteral("{clipboard}");

// Bytes of a file's head the CSV preview splits: enough for ten ordinary
// rows, little enough that a file of one endless line stays cheap.
constexpr std::size_t kCsvHeadBytes = 1 << 16;
// A preview table shows at most this many columns and characters a cell.
constexpr int kMaxPreviewColumns = 512;
constexpr int kMaxCellChars = 1000;

// Text for display: NUL and other control characters (a binary file) shown
// as replacement characters so that the view keeps its lines.
QString displayable(QString text) {
    // Only characters of the Other_Control category are replaced. Newline and tab are kept so
    // lines and columns stay intact; "a\0b" shows a replacement mark between a and b.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') &&
            c != QLatin1Char('\t'))
            c = QChar(QChar::ReplacementCharacter);
    return text;
}

ValueDict commonFields(const ImportRequest& r) {
    // Fields every text import passes; tags are added only when there are any.
    ValueDict given{{Value("filename"), Value(r.filename)},
                    {Value("linked"), Value(r.linked)},
                    {Value("encoding"), Value(r.encoding)},
                    {Value("prefix"), Value(r.prefix)},
                    {Value("suffix"), Value(r.suffix)}};
    if (!r.tags.isEmpty()) given.emplace_back(Value("tags"), Value::strings(r.tags));
    return given;
}

void openHelp(QWidget* parent, const QString& form) {
    // The help dialog is modeless and deletes itself when closed, so nothing holds a pointer to
    // it. The form's button box closes it on reject.
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    QWidget* f = loadForm(form, dlg);
    QObject::connect(formChild<QDialogButtonBox>(f, "buttonBox"), &QDialogButtonBox::rejected, dlg,
                     &QDialog::close);
    dlg->show();
}

QPlainTextEdit* setupPreview(QWidget* form, const char* name) {
    auto* edit = formChild<QPlainTextEdit>(form, name);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return edit;
}

void warn(QWidget* parent, const QString& text) {
    // Warnings go through the dialog's configurable handler rather than a fixed message box.
    ImportDialog::warningHandler()(parent, QObject::tr("Orlix"), text, QString());
}

QString describe(const Document& doc, const QString& name) {
    // Gives "name: description", with an empty description when the document has no such dataset.
    auto ds = doc.findData(name);
    return QStringLiteral("%1: %2").arg(name, ds ? ds->description() : QString());
}

// the text of a range field as a finite number
std::optional<double> number(const QLineEdit* edit) {
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    // Blank or non-numeric text, or inf or nan, gives nullopt, which leaves the whole range out of
    // the import.
    if (ok && std::isfinite(v)) return v;
    return std::nullopt;
}

} // namespace

QString readHead(const QString& filename, const QString& encoding, const QString& clipboardText,
                 int maxchars, bool* more) {
    QString text;
    bool truncated = false;
    // Clipboard text is used whole and then cut. For a file, at most maxchars × 4 bytes are read.
    // With maxchars 100, up to 400 bytes are read; if they decode to 150 characters, the first 100
    // are returned and more is set. more is also set when the file read itself was cut.
    if (filename == kClipboard) {
        text = clipboardText;
    } else {
        // four bytes hold any character of the encodings offered
        const ImportText head =
            readTextFileHead(filename, encoding, std::size_t(maxchars) * 4, &truncated);
        text = QString::fromUtf8(head.view().data(), int(head.view().size()));
    }
    if (more) *more = truncated || text.size() > maxchars;
    return text.left(maxchars);
}

QString delimiterText(const QString& shown) {
    // Maps the chooser labels {tab} and {space} to their characters; any other text passes as
    // typed.
    if (shown == QLatin1String("{tab}")) return QStringLiteral("\t");
    if (shown == QLatin1String("{space}")) return QStringLiteral(" ");
    return shown;
}

QString localeName(const QString& shown) {
    // "System" gives the system locale's name; "English" and "European" map to en_US and de_DE.
    // Other text is taken as a locale name.
    if (shown == QLatin1String("System")) return QLocale::system().name();
    if (shown == QLatin1String("English")) return QStringLiteral("en_US");
    if (shown == QLatin1String("European")) return QStringLiteral("de_DE");
    return shown;
}

OperationDataImportBase* applyImport(const ImportRequest& request,
                                     std::unique_ptr<OperationDataImportBase> op) {
    // The document takes ownership of the operation. The returned pointer is cast back to the
    // import base so callers can read its outputs, such as outnames.
    return static_cast<OperationDataImportBase*>(
        request.document->applyOperation(std::move(op)));
}

QString resultText(const ImportRequest& request, const OperationDataImportBase& op) {
    // One line per dataset the operation produced, then a blank line and a note when the data were
    // linked to the file.
    QStringList lines{QObject::tr("Imported data for datasets:")};
    for (const QString& name : op.outnames)
        lines << describe(*request.document, name);
    if (request.linked)
        lines << QString() << QObject::tr("Datasets were linked to file \"%1\"").arg(request.filename);
    return lines.join(QLatin1Char('\n'));
}

} // namespace importtabs

using namespace importtabs;

// ------------------------------------------------------------ Standard

QStringList ImportTabStandard::extensions() const {
    return {QStringLiteral(".dat"), QStringLiteral(".txt")};
}

QString ImportTabStandard::filterLabel() const {
    return tr("Text data");
}

void ImportTabStandard::loadUi() {
    QWidget* form = loadForm(formName(), this);
    descriptor_ = formChild<QLineEdit>(form, "descriptoredit");
    blocks_ = formChild<QCheckBox>(form, "blockcheckbox");
    ignoretext_ = formChild<QCheckBox>(form, "ignoretextcheckbox");
    preview_ = setupPreview(form, "previewedit");
    connect(formChild<QPushButton>(form, "helpbutton"), &QPushButton::clicked, this,
            [this] { openHelp(this, QStringLiteral("importhelp.ui")); });
    // Sets the defaults: an empty descriptor, blocks off and ignore-text on.
    reset();
}

void ImportTabStandard::reset() {
    descriptor_->clear();
    blocks_->setChecked(false);
    ignoretext_->setChecked(true);
    preview_->clear();
}

bool ImportTabStandard::doPreview(const QString& filename, const QString& encoding,
                                  const QString& clipboardText) {
    // Shows previewChars characters of the head, adding "..." when there is more. Any read error
    // clears the preview and reports failure.
    try {
        bool more = false;
        QString text = readHead(filename, encoding, clipboardText, previewChars, &more);
        if (more) text += QStringLiteral("...");
        preview_->setPlainText(displayable(text));
        return true;
    } catch (const std::exception&) {
        preview_->clear();
        return false;
    }
}

void ImportTabStandard::doImport(const ImportRequest& request) {
    const QString descriptor = descriptor_->text().trimmed();
    // a descriptor that names nothing (only separators, types or error
    // markers) would read nothing; an empty name (``) no dataset can have
    const auto parts = parseDescriptor(descriptor);
    // An empty descriptor is passed on as is. Only a non-empty one that yields no parts, or a part
    // with a blank name, is refused: the message goes to the preview and nothing is imported.
    if (!descriptor.isEmpty() &&
        (parts.empty() || std::any_of(parts.begin(), parts.end(), [](const DescriptorPart& p) {
             return p.name.trimmed().isEmpty();
         }))) {
        preview_->setPlainText(tr("Cannot interpret descriptor"));
        return;
    }
    ValueDict given = commonFields(request);
    given.emplace_back(Value("descriptor"), Value(descriptor));
    given.emplace_back(Value("useblocks"), Value(blocks_->isChecked()));
    given.emplace_back(Value("ignoretext"), Value(ignoretext_->isChecked()));
    auto* op = applyImport(request, std::make_unique<OperationDataImport>(ImportParamsSimple(given)));

    QStringList lines;
    // Counts of failed conversions come first, then a blank line, then the list of datasets read.
    for (const auto& [name, count] : op->outinvalids)
        lines << tr("%1 conversions failed for dataset \"%2\"").arg(count).arg(name);
    if (!lines.isEmpty()) lines << QString();
    lines << resultText(request, *op);
    preview_->setPlainText(lines.join(QLatin1Char('\n')));
}

// ------------------------------------------------------------ CSV

QStringList ImportTabCSV::extensions() const {
    return {QStringLiteral(".csv"), QStringLiteral(".tsv")};
}

QString ImportTabCSV::filterLabel() const {
    return tr("CSV files");
}

void ImportTabCSV::loadUi() {
    QWidget* form = loadForm(formName(), this);
    delimiter_ = formChild<QComboBox>(form, "csvdelimitercombo");
    textdelimiter_ = formChild<QComboBox>(form, "csvtextdelimitercombo");
    direction_ = formChild<QComboBox>(form, "csvdirectioncombo");
    headermode_ = formChild<QComboBox>(form, "csvheadermodecombo");
    locale_ = formChild<QComboBox>(form, "csvlocalecombo");
    dateformat_ = formChild<QComboBox>(form, "csvdateformatcombo");
    headerignore_ = formChild<QSpinBox>(form, "csvignorehdrspin");
    rowsignore_ = formChild<QSpinBox>(form, "csvignoretopspin");
    skipwhitespace_ = formChild<QCheckBox>(form, "csvskipwhitespacecheck");
    blanksaredata_ = formChild<QCheckBox>(form, "csvblanksdatacheck");
    table_ = formChild<QTableWidget>(form, "csvpreviewtable");
    connect(formChild<QPushButton>(form, "csvhelpbutton"), &QPushButton::clicked, this,
            [this] { openHelp(this, QStringLiteral("importhelpcsv.ui")); });
    // reset runs before the signals are connected, so setting the defaults emits nothing. Only the
    // two delimiters and skip-whitespace trigger a preview refresh.
    reset();
    // only the splitting options change the preview
    for (QComboBox* c : {delimiter_, textdelimiter_})
        connect(c, &QComboBox::editTextChanged, this, &ImportTab::sigOptionsChanged);
    connect(skipwhitespace_, &QCheckBox::toggled, this, &ImportTab::sigOptionsChanged);
}

void ImportTabCSV::reset() {
    // The blockers keep a later reset from firing sigOptionsChanged through the three connected
    // controls.
    const QSignalBlocker b1(delimiter_), b2(textdelimiter_), b3(skipwhitespace_);
    delimiter_->setCurrentIndex(0);
    delimiter_->setEditText(QStringLiteral(","));
    textdelimiter_->setCurrentIndex(0);
    textdelimiter_->setEditText(QStringLiteral("\""));
    direction_->setCurrentIndex(0);
    headermode_->setCurrentIndex(0);
    locale_->setCurrentIndex(1); // English: what the CSV command reads by default
    dateformat_->setCurrentIndex(0);
    dateformat_->setEditText(QStringLiteral("YYYY-MM-DD|T|hh:mm:ss"));
    headerignore_->setValue(0);
    rowsignore_->setValue(0);
    skipwhitespace_->setChecked(false);
    blanksaredata_->setChecked(false);
    table_->clear();
    table_->setRowCount(0);
    table_->setColumnCount(0);
}

void ImportTabCSV::useFiletype(const QString& ext) {
    // A .tsv file switches the delimiter to tab; any other extension leaves it as it is.
    if (ext.compare(QLatin1String(".tsv"), Qt::CaseInsensitive) == 0)
        delimiter_->setEditText(QStringLiteral("{tab}"));
}

bool ImportTabCSV::doPreview(const QString& filename, const QString& encoding,
                             const QString& clipboardText) {
    // The table is emptied first, so a refused or failed preview shows nothing stale.
    table_->clear();
    table_->setRowCount(0);
    table_->setColumnCount(0);
    // Both delimiters must be one UTF-8 byte. "{tab}" becomes one byte and passes; "§" is two
    // bytes and refuses the preview.
    const QByteArray delim = delimiterText(delimiter_->currentText()).toUtf8();
    const QByteArray quote = textdelimiter_->currentText().toUtf8();
    // the reader takes single-byte delimiters only
    if (delim.size() != 1 || quote.size() != 1) return false;

    QByteArray head;
    bool truncated = false;
    try {
        if (filename == QLatin1String("{clipboard}")) {
            // converts no more of a long clipboard text than is shown
            head = clipboardText.left(int(kCsvHeadBytes)).toUtf8();
            truncated = clipboardText.size() > int(kCsvHeadBytes) ||
                        std::size_t(head.size()) > kCsvHeadBytes;
            if (truncated) head.truncate(int(kCsvHeadBytes));
        } else {
            const ImportText t = readTextFileHead(filename, encoding, kCsvHeadBytes, &truncated);
            head = QByteArray(t.view().data(), int(t.view().size()));
        }
    } catch (const std::exception&) {
        return false;
    }
    // a cut head ends with its last whole line
    if (truncated) {
        // A cut head is trimmed back to its last newline so that a partial row is not shown. With
        // no newline after the first byte, as in one endless line, the whole head is kept.
        const int nl = head.lastIndexOf('\n');
        if (nl > 0) head.truncate(nl + 1);
    }

    // Thrown from the row callback to stop splitting once enough rows are held; caught silently
    // below.
    struct Enough {};
    std::vector<QStringList> rows;
    bool more = truncated;
    bool ok = true;
    try {
        splitCSV(std::string_view(head.constData(), std::size_t(head.size())), delim[0], quote[0],
                 skipwhitespace_->isChecked(),
                 [&](const std::vector<std::string_view>& cells, int, std::size_t) {
                     // A row arriving after previewRows rows sets more and stops the split.
                     if (int(rows.size()) == previewRows) {
                         more = true;
                         throw Enough{};
                     }
                     QStringList row;
                     // Each row keeps at most kMaxPreviewColumns cells. Each cell decodes at most
                     // kMaxCellChars × 4 bytes (4000), then keeps 1000 characters, so a huge cell
                     // stays cheap.
                     for (std::size_t i = 0; i < cells.size() && int(i) < kMaxPreviewColumns; ++i)
                         row << QString::fromUtf8(cells[i].data(),
                                                  int(std::min<std::size_t>(cells[i].size(),
                                                                            kMaxCellChars * 4)))
                                    .left(kMaxCellChars);
                     rows.push_back(row);
                 });
    } catch (const Enough&) {
    } catch (const ImportingError&) {
        // broken within the head: the import would fail too (unless the
        // break is where the head was cut)
        ok = truncated;
    }

    // The column count is that of the widest row, at least 1 so the "..." row has a cell.
    int cols = 0;
    for (const QStringList& r : rows)
        cols = std::max(cols, int(r.size()));
    table_->setColumnCount(std::max(cols, 1));
    // One extra row holds "..." when more rows or bytes exist than are shown.
    table_->setRowCount(int(rows.size()) + (more ? 1 : 0));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < rows[std::size_t(r)].size(); ++c)
            table_->setItem(r, c, new QTableWidgetItem(displayable(rows[std::size_t(r)][c])));
    if (more) table_->setItem(int(rows.size()), 0, new QTableWidgetItem(QStringLiteral("...")));
    return ok;
}

void ImportTabCSV::doImport(const ImportRequest& request) {
    // Header mode combo indexes 0 to 2 map to these names; an out-of-range index is clamped.
    static const char* const modes[] = {"multi", "1st", "none"};
    ValueDict given = commonFields(request);
    // Direction index 1 means the data are read as rows.
    given.emplace_back(Value("readrows"), Value(direction_->currentIndex() == 1));
    given.emplace_back(Value("delimiter"), Value(delimiterText(delimiter_->currentText())));
    given.emplace_back(Value("skipwhitespace"), Value(skipwhitespace_->isChecked()));
    given.emplace_back(Value("textdelimiter"), Value(textdelimiter_->currentText()));
    given.emplace_back(Value("headerignore"), Value(headerignore_->value()));
    given.emplace_back(Value("rowsignore"), Value(rowsignore_->value()));
    given.emplace_back(Value("blanksaredata"), Value(blanksaredata_->isChecked()));
    given.emplace_back(Value("numericlocale"), Value(localeName(locale_->currentText())));
    given.emplace_back(Value("dateformat"), Value(dateformat_->currentText()));
    given.emplace_back(Value("headermode"),
                       Value(modes[std::clamp(headermode_->currentIndex(), 0, 2)]));
    OperationDataImportBase* op = nullptr;
    try {
        op = applyImport(request, std::make_unique<OperationDataImportCSV>(ImportParamsCSV(given)));
    } catch (const ImportingError& e) {
        warn(this, QString::fromStdString(e.what()));
        return;
    }
    // the result replaces the table, a line a row
    const QStringList lines = resultText(request, *op).split(QLatin1Char('\n'));
    table_->clear();
    table_->setColumnCount(1);
    table_->setRowCount(lines.size());
    for (int i = 0; i < lines.size(); ++i)
        table_->setItem(i, 0, new QTableWidgetItem(lines[i]));
}

// ------------------------------------------------------------ 2D and N-D

void ImportTabGridded::loadCommon(QWidget* form, const char* prefix) {
    // Widget names are prefixed: "twod_" plus "modecombo" gives "twod_modecombo". This lets the 2D
    // and N-D tabs share this code with their own forms.
    const auto child = [&](const char* name) {
        return formChild<QComboBox>(form, QByteArray(QByteArray(prefix) + name).constData());
    };
    mode_ = child("modecombo");
    delimiter_ = child("csvdelimitercombo");
    textdelimiter_ = child("csvtextdelimitercombo");
    locale_ = child("csvlocalecombo");
    preview_ = setupPreview(form, QByteArray(QByteArray(prefix) + "previewedit").constData());
}

void ImportTabGridded::resetCommon() {
    mode_->setCurrentIndex(0);
    delimiter_->setCurrentIndex(0);
    delimiter_->setEditText(QStringLiteral(","));
    textdelimiter_->setCurrentIndex(0);
    textdelimiter_->setEditText(QStringLiteral("\""));
    locale_->setCurrentIndex(1);
    preview_->clear();
}

bool ImportTabGridded::modeFields(ValueDict& given) {
    // Text mode adds only the mode. CSV mode also adds the delimiters and locale, but first
    // refuses delimiters that are not single UTF-8 bytes, showing a message and returning false so
    // the caller stops.
    const bool csv = mode_->currentText() == QLatin1String("csv");
    const QString delim = delimiterText(delimiter_->currentText());
    const QString quote = textdelimiter_->currentText();
    if (csv && (delim.toUtf8().size() != 1 || quote.toUtf8().size() != 1)) {
        showMessage(tr("Delimiters must be single characters"));
        return false;
    }
    given.emplace_back(Value("mode"), Value(csv ? "csv" : "text"));
    if (csv) {
        given.emplace_back(Value("csvdelimiter"), Value(delim));
        given.emplace_back(Value("csvtextdelimiter"), Value(quote));
        given.emplace_back(Value("csvlocale"), Value(localeName(locale_->currentText())));
    }
    return true;
}

void ImportTabGridded::showMessage(const QString& text) {
    preview_->setPlainText(text);
}

bool ImportTabGridded::doPreview(const QString& filename, const QString& encoding,
                                 const QString& clipboardText) {
    try {
        bool more = false;
        QString text = readHead(filename, encoding, clipboardText, previewChars, &more);
        if (more) text += QStringLiteral("...");
        preview_->setPlainText(displayable(text));
        return true;
    } catch (const std::exception&) {
        preview_->clear();
        return false;
    }
}

void ImportTab2D::loadUi() {
    QWidget* form = loadForm(formName(), this);
    datasets_ = formChild<QLineEdit>(form, "twod_datasetsedit");
    xmin_ = formChild<QLineEdit>(form, "twod_xminedit");
    xmax_ = formChild<QLineEdit>(form, "twod_xmaxedit");
    ymin_ = formChild<QLineEdit>(form, "twod_yminedit");
    ymax_ = formChild<QLineEdit>(form, "twod_ymaxedit");
    invertrows_ = formChild<QCheckBox>(form, "twod_invertrowscheck");
    invertcols_ = formChild<QCheckBox>(form, "twod_invertcolscheck");
    transpose_ = formChild<QCheckBox>(form, "twod_transposecheck");
    gridatedge_ = formChild<QCheckBox>(form, "twod_gridatedgecheck");
    loadCommon(form, "twod_");
    reset();
}

void ImportTab2D::reset() {
    for (QLineEdit* e : {datasets_, xmin_, xmax_, ymin_, ymax_})
        e->clear();
    for (QCheckBox* c : {invertrows_, invertcols_, transpose_, gridatedge_})
        c->setChecked(false);
    resetCommon();
}

void ImportTab2D::doImport(const ImportRequest& request) {
    // Names are split on any run of whitespace or commas: "a, b  c" gives a, b and c.
    const QStringList names =
        datasets_->text().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (names.isEmpty()) {
        showMessage(tr("At least one dataset needs to be given"));
        return;
    }
    ValueDict given = commonFields(request);
    if (!modeFields(given)) return;
    given.emplace_back(Value("datasetnames"), Value::strings(names));
    // A range is sent only when both ends are finite numbers; one blank end drops the whole range.
    const auto range = [&](const char* field, QLineEdit* lo, QLineEdit* hi) {
        const auto a = number(lo), b = number(hi);
        if (a && b) given.emplace_back(Value(field), Value::tuple({Value(*a), Value(*b)}));
    };
    range("xrange", xmin_, xmax_);
    range("yrange", ymin_, ymax_);
    given.emplace_back(Value("invertrows"), Value(invertrows_->isChecked()));
    given.emplace_back(Value("invertcols"), Value(invertcols_->isChecked()));
    given.emplace_back(Value("transpose"), Value(transpose_->isChecked()));
    given.emplace_back(Value("gridatedge"), Value(gridatedge_->isChecked()));
    try {
        auto* op = applyImport(request,
                               std::make_unique<OperationDataImport2D>(ImportParams2D(given)));
        QStringList lines{tr("Successfully read datasets:")};
        for (const QString& name : op->outnames)
            lines << describe(*request.document, name);
        showMessage(lines.join(QLatin1Char('\n')));
    } catch (const ImportingError& e) {
        // Import errors are reported in the preview box rather than in a warning dialog.
        showMessage(tr("Error importing datasets:\n %1").arg(QString::fromStdString(e.what())));
    }
}

void ImportTabND::loadUi() {
    QWidget* form = loadForm(formName(), this);
    dataset_ = formChild<QLineEdit>(form, "nd_datasetedit");
    shape_ = formChild<QComboBox>(form, "nd_shapecombo");
    transpose_ = formChild<QCheckBox>(form, "nd_transposecheck");
    loadCommon(form, "nd_");
    reset();
}

void ImportTabND::reset() {
    dataset_->clear();
    shape_->setCurrentIndex(0);
    shape_->setEditText(QStringLiteral("Auto"));
    transpose_->setChecked(false);
    resetCommon();
}

void ImportTabND::doImport(const ImportRequest& request) {
    const QString name = dataset_->text().trimmed();
    if (name.isEmpty()) {
        showMessage(tr("A dataset name should be given"));
        return;
    }
    Value shape;
    const QString shapetext = shape_->currentText().trimmed();
    // "Auto", in any case, leaves shape as a default Value. Any other text is parsed into a tuple
    // of integers.
    if (shapetext.compare(QLatin1String("Auto"), Qt::CaseInsensitive) != 0) {
        // Separators are commas, semicolons, "x", "*" and whitespace, so "3x4", "3*4" and "3, 4"
        // all give (3, 4).
        const QStringList parts = shapetext.split(QRegularExpression(QStringLiteral("[,;x*\\s]+")),
                                                  Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            showMessage(tr("No shape entries given"));
            return;
        }
        ValueList dims;
        for (const QString& p : parts) {
            bool ok = false;
            const int d = p.toInt(&ok);
            // A single entry that is not an integer refuses the whole shape and stops the import.
            if (!ok) {
                showMessage(tr("Shape entries should be integers"));
                return;
            }
            dims.push_back(Value(d));
        }
        shape = Value::tuple(std::move(dims));
    }
    ValueDict given = commonFields(request);
    if (!modeFields(given)) return;
    given.emplace_back(Value("dataset"), Value(name));
    // The shape is always passed, as the default Value when Auto was chosen.
    given.emplace_back(Value("shape"), shape);
    given.emplace_back(Value("transpose"), Value(transpose_->isChecked()));
    try {
        auto* op = applyImport(request,
                               std::make_unique<OperationDataImportND>(ImportParamsND(given)));
        QStringList lines{tr("Successfully read:")};
        for (const QString& n : op->outnames)
            lines << describe(*request.document, n);
        showMessage(lines.join(QLatin1Char('\n')));
    } catch (const ImportingError& e) {
        showMessage(tr("Error importing datasets:\n %1").arg(QString::fromStdString(e.what())));
    }
}
