/*
 * Reads FITS files through cfitsio and turns images into N-dimensional arrays and table columns
 * into numeric arrays or lists of text. FitsFile opens the file, gives each HDU a unique
 * lower-case name once at open time, and charges every allocation sized from header values against
 * a byte budget. cfitsio keeps one current HDU, so each read must be preceded by moveTo. Walker
 * turns the "items" parameter into HDU and column paths, merges options from "ORLIX" header cards,
 * applies slices and WCS ranges, and names the items; listContents walks the same structure
 * without reading data.
 */
#include "dataimport/readfits.h"

#include "dataimport/filecontents.h"
#include "dataimport/readapart.h"

#include "document/loading.h" // ImportFileError
#include "utils/translate.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fitsio.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {

constexpr const TrContext& tr = trctx::Import;
// Passed to cfitsio as the null value, so undefined pixels and numeric cells come back as NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Hdu {
    // Zero-based; moveTo adds 1 because cfitsio numbers HDUs from 1.
    int number = 0; // 0 for the primary
    int type = IMAGE_HDU;
    // Unique within the file, because listHdus checks each new name against every earlier one.
    QString name; // import name
};

class FitsFile {
public:
    // Existence, file type and readability are checked with Qt first, so those cases give specific
    // ImportFileError messages instead of a cfitsio status text.
    explicit FitsFile(const QString& filename) : base_(QFileInfo(filename).fileName()) {
        const QFileInfo info(filename);
        if (!info.exists()) throw ImportFileError(tr("File '%1' does not exist").arg(filename));
        if (!info.isFile()) throw ImportFileError(tr("'%1' is not a regular file").arg(filename));
        QFile f(filename);
        if (!f.open(QIODevice::ReadOnly))
            throw ImportFileError(tr("Cannot open file '%1': %2").arg(filename, f.errorString()));
        // Budget of 64 MiB plus sixteen bytes per file byte; a 1,000,000-byte file allows
        // 67,108,864 + 16,000,000 bytes in total across all reads, so a header that claims huge
        // dimensions fails in take before anything is allocated.
        budget_ = 64LL * 1024 * 1024 + 16 * std::max<qint64>(0, f.size());
        f.close();
        int status = 0;
        // the disk-file form takes the name as it stands: the general one
        // reads brackets, "!", "-" and URLs in it as instructions
        if (fits_open_diskfile(&f_, QFile::encodeName(filename).constData(), READONLY, &status))
            throw ImportingError(
                tr("Could not read FITS file '%1': %2").arg(base_, errorText(status)));
        listHdus();
    }
    ~FitsFile() {
        int status = 0;
        // The close status is discarded because a destructor cannot throw.
        if (f_) fits_close_file(f_, &status);
    }
    // Copying is deleted because the object owns the cfitsio handle, and two copies would close it
    // twice.
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;

    const std::vector<Hdu>& hdus() const { return hdus_; }

    // Also clears cfitsio's error-message stack, so messages from this failure do not linger into
    // later calls.
    static QString errorText(int status) {
        char text[FLEN_STATUS] = {0};
        fits_get_errstatus(status, text);
        fits_clear_errmsg();
        return QString::fromLatin1(text);
    }
    void check(int status) const {
        if (status)
            throw ImportingError(
                tr("Could not read FITS file '%1': %2").arg(base_, errorText(status)));
    }
    void take(double bytes) {
        // The negated comparison also rejects NaN; the budget only shrinks, so the limit covers
        // the sum of all reads, not each one.
        if (!(bytes >= 0) || bytes > double(budget_))
            throw ImportingError(
                tr("Could not read FITS file '%1': it declares more data than it holds")
                    .arg(base_));
        budget_ -= qint64(bytes);
    }
    int moveTo(const Hdu& h) {
        int status = 0, type = 0;
        // Returns the HDU type (IMAGE_HDU, ASCII_TBL or BINARY_TBL); all later key, image and
        // column reads apply to this HDU.
        fits_movabs_hdu(f_, h.number + 1, &type, &status);
        check(status);
        return type;
    }
    std::optional<double> keyDouble(const char* key) {
        double v = 0;
        int status = 0;
        // A missing key or one that cannot be converted gives nullopt, and the error stack is
        // cleared so the failure leaves no trace.
        if (fits_read_key(f_, TDOUBLE, key, &v, nullptr, &status)) {
            fits_clear_errmsg();
            return std::nullopt;
        }
        return v;
    }
    std::optional<QString> keyString(const char* key) {
        char v[FLEN_VALUE] = {0};
        int status = 0;
        if (fits_read_key(f_, TSTRING, key, v, nullptr, &status)) {
            fits_clear_errmsg();
            return std::nullopt;
        }
        return QString::fromLatin1(v).trimmed();
    }

    // "ORLIX" cards of the current HDU: options of the HDU, and of columns
    // ("COLUMN: KEY=VALUE"), lower-case keys.
    void readCards(std::map<QString, Value>& hdu,
                   std::map<QString, std::map<QString, Value>>& cols);

    std::optional<ImportItem> readImage(const QString& path);
    std::optional<ImportItem> readColumn(int col, const QString& path);
    // Lower-case column names of the current table, numbered from 1.
    QStringList columnNames();

    // Public because listContents calls cfitsio on the handle directly.
    fitsfile* f_ = nullptr;
    // File name without its directory, used in every error message.
    QString base_;

private:
    qint64 budget_ = 0;
    std::vector<Hdu> hdus_;
    void listHdus();
};

void FitsFile::listHdus() {
    int status = 0, n = 0;
    fits_get_num_hdus(f_, &n, &status);
    check(status);
    std::set<QString> taken;
    for (int i = 0; i < n; ++i) {
        Hdu h;
        h.number = i;
        h.type = moveTo(h);
        // Names: HDU 0 without EXTNAME becomes "hdu0"; two extensions with EXTNAME "EVENTS" and no
        // EXTVER become "events" and "events2"; with EXTVER 1 the first is "events1".
        const std::optional<QString> extname = keyString("EXTNAME");
        if (!extname || extname->isEmpty()) {
            h.name = QStringLiteral("hdu%1").arg(i);
            // Only an earlier extension whose EXTNAME lower-cases to "hduN" can collide here, and
            // the name is then extended with "~".
            while (taken.count(h.name))
                h.name += QLatin1Char('~');
        } else {
            QString base = extname->toLower();
            long ver = 0;
            int st = 0;
            // EXTVER is read as an integer first and as text otherwise; the failed attempt leaves
            // messages on the stack, so it is cleared below.
            if (fits_read_key(f_, TLONG, "EXTVER", &ver, nullptr, &st) == 0)
                base += QString::number(ver);
            else if (const std::optional<QString> text = keyString("EXTVER"))
                base += *text;
            fits_clear_errmsg();
            h.name = base;
            for (int k = 2; taken.count(h.name); ++k)
                h.name = base + QString::number(k);
        }
        taken.insert(h.name);
        hdus_.push_back(h);
    }
}

Value cardValue(const QString& text) {
    // Text the literal parser accepts becomes a typed value; anything it rejects is kept as the
    // raw string.
    try {
        return Value::parseLiteral(text);
    } catch (const std::exception&) {
        return Value(text);
    }
}

// A card's string value without its quotes, doubled quotes made single and
// the trailing blanks that pad it dropped.
QString unquoted(const QString& value) {
    if (!value.startsWith(QLatin1Char('\''))) return value.trimmed();
    QString out;
    // Starts after the opening quote and stops at the first single quote; "'a''b   '" gives "a'b".
    for (int i = 1; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\'')) {
            if (i + 1 < value.size() && value[i + 1] == QLatin1Char('\'')) {
                out += QLatin1Char('\'');
                ++i;
                continue;
            }
            break;
        }
        out += value[i];
    }
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

void FitsFile::readCards(std::map<QString, Value>& hdu,
                         std::map<QString, std::map<QString, Value>>& cols) {
    int status = 0, nkeys = 0, more = 0;
    fits_get_hdrspace(f_, &nkeys, &more, &status);
    check(status);
    // Later cards with the same key overwrite earlier ones; cards with another keyword or without
    // "=" are ignored.
    for (int k = 1; k <= nkeys; ++k) {
        char key[FLEN_KEYWORD] = {0}, value[FLEN_VALUE] = {0}, comment[FLEN_COMMENT] = {0};
        if (fits_read_keyn(f_, k, key, value, comment, &status)) check(status);
        if (std::strcmp(key, "ORLIX") != 0) continue;
        const QString card = unquoted(QString::fromLatin1(value));
        const int eq = card.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        QString left = card.left(eq);
        const Value v = cardValue(card.mid(eq + 1).trimmed());
        const int colon = left.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            cols[left.left(colon).trimmed().toLower()][left.mid(colon + 1).trimmed().toLower()] = v;
        else
            hdu[left.trimmed().toLower()] = v;
    }
}

std::optional<ImportItem> FitsFile::readImage(const QString& path) {
    int status = 0, bitpix = 0, naxis = 0;
    LONGLONG naxes[9] = {0};
    fits_get_img_paramll(f_, 9, &bitpix, &naxis, naxes, &status);
    check(status);
    // Images with more than nine axes, and headers with no data axes, give no item.
    if (naxis <= 0 || naxis > 9) return std::nullopt;
    double count = 1;
    std::vector<std::size_t> shape;
    // Axes are reversed so NAXIS1, which varies fastest in the file, becomes the last dimension:
    // NAXIS1=100, NAXIS2=50 gives shape {50, 100}.
    for (int d = naxis; d-- > 0;) { // the first FITS axis varies fastest
        // A negative axis length raises cfitsio's BAD_NAXES error through check.
        if (naxes[d] < 0) check(BAD_NAXES);
        // The product is kept as a double so a huge declared size cannot wrap around before take
        // rejects it.
        count *= double(naxes[d]);
        shape.push_back(std::size_t(naxes[d]));
    }
    // An image with a zero-length axis gives no item.
    if (count == 0) return std::nullopt;
    take(count * sizeof(double));
    std::vector<double> v(static_cast<std::size_t>(count));
    double nulval = kNaN;
    int anynul = 0;
    fits_read_img(f_, TDOUBLE, 1, LONGLONG(count), &nulval, v.data(), &anynul, &status);
    check(status);
    ImportItem it;
    it.path = path;
    it.values = NDArray(Column(std::move(v)), std::move(shape));
    return it;
}

// Index c of the returned list is cfitsio column c + 1.
QStringList FitsFile::columnNames() {
    int status = 0, ncols = 0;
    fits_get_num_cols(f_, &ncols, &status);
    check(status);
    QStringList out;
    for (int c = 1; c <= ncols; ++c) {
        const QByteArray key = "TTYPE" + QByteArray::number(c);
        const std::optional<QString> name = keyString(key.constData());
        out << (name && !name->isEmpty() ? name->toLower() : QStringLiteral("col%1").arg(c));
    }
    return out;
}

std::optional<ImportItem> FitsFile::readColumn(int col, const QString& path) {
    int status = 0, typecode = 0;
    LONGLONG repeat = 0, width = 0, nrows = 0;
    fits_get_coltypell(f_, col, &typecode, &repeat, &width, &status);
    // Both calls share one status; cfitsio routines do nothing when it is already nonzero, so one
    // check covers both.
    fits_get_num_rowsll(f_, &nrows, &status);
    check(status);
    // A negative type code marks a variable-length array column, which is not read.
    if (typecode < 0 || repeat < 0 || nrows < 0) return std::nullopt; // variable-length arrays
    ImportItem it;
    it.path = path;
    if (typecode == TSTRING) {
        int hdutype = 0;
        fits_get_hdu_type(f_, &hdutype, &status);
        // In a binary table a string field's length is its repeat count, in an ASCII table its
        // width; "20A" in a binary table gives 21 bytes per row with the terminator.
        const LONGLONG len = std::max(width, hdutype == ASCII_TBL ? width : repeat);
        // A binary format such as "20A5" holds several strings per cell and is skipped.
        if (hdutype == BINARY_TBL && width < repeat) return std::nullopt; // several texts in a cell
        // Charged at three times the buffer size.
        take(double(nrows) * double(len + 1) * 3);
        std::vector<char> buf(std::size_t(nrows) * std::size_t(len + 1), '\0');
        std::vector<char*> ptrs(static_cast<std::size_t>(nrows));
        for (LONGLONG r = 0; r < nrows; ++r)
            ptrs[std::size_t(r)] = buf.data() + r * (len + 1);
        int anynul = 0;
        char nul[] = "";
        // With no rows the read is skipped and texts stays empty.
        if (nrows) fits_read_col_str(f_, col, 1, 1, nrows, nul, ptrs.data(), &anynul, &status);
        check(status);
        it.isText = true;
        for (char* p : ptrs) // trailing blanks are padding in FITS
            it.texts << QString::fromUtf8(p).remove(QRegularExpression(QStringLiteral(" +$")));
        return it;
    }
    if (typecode == TCOMPLEX || typecode == TDBLCOMPLEX) return std::nullopt;
    const double count = double(nrows) * double(repeat);
    // Nine bytes per value: eight for the double and one for the char buffers of bit and logical
    // columns.
    take(count * (sizeof(double) + 1));
    std::vector<double> v(static_cast<std::size_t>(count));
    int anynul = 0;
    if (count > 0) {
        // Read row by row; a "16X" column gives 16 values per row, stored at r * 16 + b, and the
        // loop stops at the first error.
        if (typecode == TBIT) { // one value, 0 or 1, per bit
            std::vector<char> bits(static_cast<std::size_t>(repeat));
            for (LONGLONG r = 0; r < nrows && !status && repeat > 0; ++r) {
                fits_read_col_bit(f_, col, r + 1, 1, repeat, bits.data(), &status);
                for (LONGLONG b = 0; b < repeat; ++b)
                    v[std::size_t(r * repeat + b)] = bits[std::size_t(b)] ? 1.0 : 0.0;
            }
        } else if (typecode == TLOGICAL) {
            std::vector<char> b(v.size());
            char nul = 0;
            fits_read_col(f_, TLOGICAL, col, 1, 1, LONGLONG(count), &nul, b.data(), &anynul,
                          &status);
            for (std::size_t i = 0; i < b.size(); ++i)
                v[i] = b[i] ? 1.0 : 0.0;
        } else {
            // Every other numeric type is converted to double by cfitsio.
            double nulval = kNaN;
            fits_read_col(f_, TDOUBLE, col, 1, 1, LONGLONG(count), &nulval, v.data(), &anynul,
                          &status);
        }
    }
    check(status);
    std::vector<std::size_t> shape{std::size_t(nrows)};
    // Scalar columns have shape {nrows}; vector columns add the repeat count, so 100 rows of "3E"
    // give {100, 3}.
    if (repeat != 1) shape.push_back(std::size_t(repeat));
    it.values = NDArray(Column(std::move(v)), std::move(shape));
    return it;
}

// The x and y ranges of a 2D image in a WCS mode, when it gives them.
void imageRanges(FitsFile& f, const QString& mode, std::size_t nx, std::size_t ny,
                 std::map<QString, Value>& options) {
    // "pixel" sets no range and "fraction" spans 0 to 1; other modes containing "wcs" set nothing,
    // and any other mode is an error.
    if (mode == QLatin1String("pixel")) return;
    if (mode == QLatin1String("fraction")) {
        options[QStringLiteral("xrange")] = Value::floats({0, 1});
        options[QStringLiteral("yrange")] = Value::floats({0, 1});
        return;
    }
    if (mode != QLatin1String("pixel_wcs") && mode != QLatin1String("linear_wcs")) {
        if (mode.contains(QLatin1String("wcs"))) return;
        throw ImportingError(tr("Invalid WCS mode"));
    }
    double k[6];
    const char* names[6] = {"CRVAL1", "CRPIX1", "CDELT1", "CRVAL2", "CRPIX2", "CDELT2"};
    for (int i = 0; i < 6; ++i) {
        const std::optional<double> v = f.keyDouble(names[i]);
        // If any of the six keys is missing or not numeric, no range is set.
        if (!v) return;
        k[i] = *v;
    }
    const double X = double(nx), Y = double(ny);
    if (mode == QLatin1String("pixel_wcs")) {
        // With nx = 100 and CRPIX1 = 50 this gives xrange {50, -50}.
        options[QStringLiteral("xrange")] = Value::floats({X - k[1], -k[1]});
        options[QStringLiteral("yrange")] = Value::floats({-k[4], Y - k[4]});
    } else {
        // Pixel edges at 0.5 and N + 0.5 are mapped linearly: CRVAL1 = 10, CRPIX1 = 1, CDELT1 = 2
        // and nx = 100 give xrange {9, 209}.
        options[QStringLiteral("xrange")] =
            Value::floats({(0.5 - k[1]) * k[2] + k[0], (X + 0.5 - k[1]) * k[2] + k[0]});
        options[QStringLiteral("yrange")] =
            Value::floats({(0.5 - k[4]) * k[5] + k[3], (Y + 0.5 - k[4]) * k[5] + k[3]});
    }
}

// Collects items for one import; taken_ holds the names already given, so chooseItemName can keep
// item names distinct.
class Walker {
public:
    // Opening the file here lists its HDUs before any path is resolved.
    Walker(const ImportParamsBase& params) : params_(params), file_(params.filename()) {}

    std::vector<ImportItem> run() {
        const Value& items = params_.get(QStringLiteral("items"));
        QStringList paths;
        // "items" may be a string or a sequence or set of strings; other elements are ignored, and
        // any other value gives no paths and so no items.
        if (items.isStr())
            paths << items.toStr();
        else if (items.isSequence() || items.isSet())
            for (const Value& v : items.items())
                if (v.isStr()) paths << v.toStr();
        for (const QString& p : paths)
            item(p);
        return std::move(items_);
    }

private:
    const ImportParamsBase& params_;
    FitsFile file_;
    std::vector<ImportItem> items_;
    std::set<QString> taken_;

    void item(const QString& path) {
        // Paths are lower-cased and split on "/" with empty parts dropped: "" or "/" imports every
        // HDU, "/events" one HDU, "/events/energy" one column.
        const QStringList parts = path.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() > 2) throw ImportingError(tr("Too many parts in FITS dataset name"));
        if (parts.isEmpty()) {
            for (const Hdu& h : file_.hdus())
                hdu(h, QString());
            return;
        }
        for (const Hdu& h : file_.hdus())
            if (h.name == parts[0]) {
                hdu(h, parts.size() > 1 ? parts[1] : QString());
                return;
            }
        throw ImportingError(tr("Cannot find HDU '%1' in FITS file").arg(parts[0]));
    }

    void hdu(const Hdu& h, const QString& column) {
        // Moving first is required: readCards, readImage and columnNames all read the current HDU.
        const int type = file_.moveTo(h);
        std::map<QString, Value> hopts;
        std::map<QString, std::map<QString, Value>> copts;
        file_.readCards(hopts, copts);
        const QString hpath = QLatin1Char('/') + h.name;
        if (type == IMAGE_HDU) {
            if (!column.isEmpty())
                throw ImportingError(
                    tr("Cannot find column '%1' in FITS HDU '%2'").arg(column, h.name));
            if (std::optional<ImportItem> it = file_.readImage(hpath))
                add(std::move(*it), hopts, hpath);
            return;
        }
        const QStringList names = file_.columnNames();
        if (!column.isEmpty() && !names.contains(column))
            throw ImportingError(
                tr("Cannot find column '%1' in FITS HDU '%2'").arg(column, h.name));
        for (int c = 0; c < names.size(); ++c) {
            if (!column.isEmpty() && names[c] != column) continue;
            const QString path = hpath + QLatin1Char('/') + names[c];
            std::optional<ImportItem> it = file_.readColumn(c + 1, path);
            if (!it) continue;
            // Column cards override HDU cards key by key.
            std::map<QString, Value> opts = hopts;
            if (auto f = copts.find(names[c]); f != copts.end())
                for (const auto& [k, v] : f->second)
                    opts[k] = v;
            add(std::move(*it), std::move(opts), hpath);
        }
    }

    void add(ImportItem it, std::map<QString, Value> opts, const QString& hpath) {
        std::optional<ImportSlice> slice;
        // A "slices" parameter entry for the item path takes precedence over a "slice" card, which
        // is parsed as text for the item's number of dimensions.
        if (const Value* v = paramEntry(params_, "slices", it.path)) slice = sliceFromValue(*v);
        const int ndim = it.isText ? 1 : int(it.values.ndim());
        if (!slice)
            if (auto o = opts.find(QStringLiteral("slice")); o != opts.end() && o->second.isStr())
                slice = parseSliceText(o->second.toStr(), ndim);
        if (slice) {
            if (it.isText) {
                // A slice that removes every dimension of a text list drops the item.
                if (sliceRemovesAllDimensions(*slice)) return; // a single text
                it.texts = applySlice(it.texts, *slice);
            } else
                it.values = applySlice(it.values, *slice);
        }
        if (!it.isText && it.values.ndim() == 0) return;
        // Only whole 2D images get WCS ranges (table column paths carry a column suffix), and only
        // when no range option is already set.
        if (!it.isText && it.values.ndim() == 2 && it.path == hpath &&
            !opts.count(QStringLiteral("xrange")) && !opts.count(QStringLiteral("yrange")) &&
            !opts.count(QStringLiteral("range"))) {
            QString mode = QStringLiteral("linear_wcs");
            // The "wcsmodes" parameter wins over a "wcsmode" card; non-string values are used in
            // their repr form, and the default is "linear_wcs".
            if (const Value* m = paramEntry(params_, "wcsmodes", hpath))
                mode = m->isStr() ? m->toStr() : m->repr();
            else if (auto o = opts.find(QStringLiteral("wcsmode")); o != opts.end())
                mode = o->second.isStr() ? o->second.toStr() : o->second.repr();
            // cols() is passed as the x size and rows() as the y size.
            imageRanges(file_, mode, it.values.cols(), it.values.rows(), opts);
        }
        // Checked before each item is added, so at most kMaxImportItems items are collected.
        if (items_.size() >= kMaxImportItems)
            throw ImportingError(tr("Too many datasets in FITS file '%1'").arg(file_.base_));
        auto nameopt = opts.find(QStringLiteral("name"));
        it.name = chooseItemName(it.path, params_.get(QStringLiteral("namemap")),
                                 nameopt == opts.end() ? nullptr : &nameopt->second, taken_);
        it.options = std::move(opts);
        items_.push_back(std::move(it));
    }
};

// Every HDU with data, and the columns of tables, as contents items: at
// most limit + 1 of them.
std::vector<ImportItem> listContents(const QString& filename, std::size_t limit) {
    FitsFile f(filename);
    std::vector<ImportItem> out;
    const auto nameOf = [](const std::map<QString, Value>& opts) {
        auto n = opts.find(QStringLiteral("name"));
        return n != opts.end() && n->second.isStr() ? n->second.toStr() : QString();
    };
    for (const Hdu& h : f.hdus()) {
        // Checked before each HDU and before each column, so output can exceed the limit by one.
        if (out.size() > limit) break;
        const int type = f.moveTo(h);
        std::map<QString, Value> hopts;
        std::map<QString, std::map<QString, Value>> copts;
        f.readCards(hopts, copts);
        ContentsNode n;
        n.path = QLatin1Char('/') + h.name;
        n.storedName = nameOf(hopts);
        int status = 0;
        if (type == IMAGE_HDU) {
            int bitpix = 0, naxis = 0;
            LONGLONG naxes[9] = {0};
            fits_get_img_paramll(f.f_, 9, &bitpix, &naxis, naxes, &status);
            f.check(status);
            // No data axes, as in a primary header without an image.
            if (naxis <= 0) continue; // no data
            for (int d = std::min(naxis, 9); d-- > 0;)
                n.shape.push_back(std::max<LONGLONG>(0, naxes[d]));
            // Shapes keep at most nine axes; deeper images are listed as unsupported, matching
            // readImage, which skips them.
            n.type = naxis > 9 ? ContentsNode::Type::Unsupported : ContentsNode::Type::Numeric;
            out.push_back(contentsNodeToItem(n));
            continue;
        }
        LONGLONG nrows = 0;
        fits_get_num_rowsll(f.f_, &nrows, &status);
        f.check(status);
        // A table is listed as a group entry followed by one entry per column.
        n.kind = ContentsNode::Kind::Group;
        out.push_back(contentsNodeToItem(n));
        const QStringList names = f.columnNames();
        for (int c = 0; c < names.size() && out.size() <= limit; ++c) {
            ContentsNode col;
            col.path = n.path + QLatin1Char('/') + names[c];
            col.kind = ContentsNode::Kind::Column;
            int typecode = 0;
            LONGLONG repeat = 0, width = 0;
            status = 0;
            fits_get_coltypell(f.f_, c + 1, &typecode, &repeat, &width, &status);
            f.check(status);
            // Text columns have shape {nrows}; numeric vector columns add the repeat count.
            col.shape.push_back(std::max<LONGLONG>(0, nrows));
            if (typecode < 0 || typecode == TCOMPLEX || typecode == TDBLCOMPLEX) {
                col.type = ContentsNode::Type::Unsupported;
            } else if (typecode == TSTRING) {
                int hdutype = 0;
                fits_get_hdu_type(f.f_, &hdutype, &status);
                col.type = hdutype == BINARY_TBL && width < repeat ? ContentsNode::Type::Unsupported
                                                                   : ContentsNode::Type::Text;
            } else {
                col.type = ContentsNode::Type::Numeric;
                if (repeat != 1) col.shape.push_back(std::max<LONGLONG>(0, repeat));
            }
            auto co = copts.find(names[c]);
            col.storedName = co != copts.end() ? nameOf(co->second) : QString();
            // A column with no "name" card inherits the HDU's stored name.
            if (col.storedName.isEmpty()) col.storedName = n.storedName;
            out.push_back(contentsNodeToItem(col));
        }
    }
    return out;
}

} // namespace

FileContents listFITSContents(const QString& filename, std::size_t limit) {
    // The listing runs through readItemsApart with kListingSeconds, and the limit is passed on to
    // contentsFromItems.
    return contentsFromItems(readItemsApart([&] { return listContents(filename, limit); },
                                            QStringLiteral("FITS"), filename, kListingSeconds),
                             limit);
}

const ImportFieldDefaults& ImportParamsFITS::fields() {
    // Parameter names accepted for FITS imports, each with an empty default.
    static const ImportFieldDefaults f{
        {QStringLiteral("items"), Value()},        {QStringLiteral("namemap"), Value()},
        {QStringLiteral("slices"), Value()},       {QStringLiteral("twodranges"), Value()},
        {QStringLiteral("twod_as_oned"), Value()}, {QStringLiteral("wcsmodes"), Value()},
    };
    return f;
}

ImportParamsFITS::ImportParamsFITS(const ValueDict& given) : ImportParamsBase(fields(), given) {}

QStringList fitsHduNames(const QString& filename) {
    // Returns the unique HDU names in file order, each carried in the path of a text item.
    const std::vector<ImportItem> names = readItemsApart(
        [&] {
            FitsFile f(filename);
            std::vector<ImportItem> out;
            for (const Hdu& h : f.hdus()) {
                out.emplace_back();
                out.back().path = h.name;
                out.back().isText = true;
            }
            return out;
        },
        QStringLiteral("FITS"), filename);
    QStringList out;
    for (const ImportItem& it : names)
        out << it.path;
    return out;
}

FitsColumnFormat classifyFitsFormat(const QString& tform) {
    // A TFORM is an optional repeat count, one letter code and optional trailing digits;
    // lower-case letters are accepted through toUpper.
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]*)([A-Za-z])([0-9]*)\\s*$"));
    const QRegularExpressionMatch m = re.match(tform);
    FitsColumnFormat out;
    if (!m.hasMatch()) return out;
    bool ok = true;
    // No count means 1; a count toInt cannot read, such as one that overflows, gives the default
    // invalid result.
    out.count = m.captured(1).isEmpty() ? 1 : m.captured(1).toInt(&ok);
    if (!ok) return FitsColumnFormat{};
    out.code = char(m.captured(2).at(0).toUpper().toLatin1());
    if (out.code == 'A') {
        // "20A" is valid text with count reset to 1; "20A5" is rejected.
        if (!m.captured(3).isEmpty()) return FitsColumnFormat{};
        out.valid = out.text = true;
        out.count = 1;
        return out;
    }
    // Only the codes L, X, B, I, J, K, E and D are valid numeric formats, so "3J" is valid with
    // count 3 and "2C" is not.
    out.valid = QByteArray("LXBIJKED").contains(out.code);
    return out;
}

std::vector<ImportItem> readFITSItems(const ImportParamsBase& params) {
    return Walker(params).run();
}

OperationDataImportFITS::OperationDataImportFITS(const ImportParamsBase& params)
    : OperationDataImportBase(params) {}

QString OperationDataImportFITS::descr() const {
    return tr("import FITS file");
}

void OperationDataImportFITS::doImport() {
    // Items are read through readItemsApart and then built into datasets tied to this operation's
    // linked file.
    std::vector<ImportItem> items = readItemsApart([this] { return readFITSItems(params); },
                                                   QStringLiteral("FITS"), params.filename());
    outdatasets = buildImportDatasets(items, params, false, linkedFile());
}

std::shared_ptr<LinkedFile> OperationDataImportFITS::makeLinkedFile() const {
    // Pairs with createOperation below, so the linked file can run the import again with the same
    // parameters.
    return std::make_shared<LinkedFileFITS>(params);
}

std::unique_ptr<OperationDataImportBase> LinkedFileFITS::createOperation() const {
    return std::make_unique<OperationDataImportFITS>(params);
}
