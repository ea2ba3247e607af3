// FITS import: HDU names, images of every pixel type with their WCS
// ranges, binary and ASCII table columns, "ORLIX" cards, the older
// ImportFITSFile command, and damaged files.
#include "dataimport/readfits.h"
#include "document/loading.h"
#include "importtestutil.h"
#include "scripting/importcommands.h"
#include "testsupport.h"

#include <fitsio.h>

#include <cmath>

using namespace importtest;

namespace {

// The folder is created on every call, so any helper may be called first.
QString fitsdir() {
    const QString d = testTempDir() + QStringLiteral("/fits");
    QDir().mkpath(d);
    return d;
}

// Writes a FITS file HDU by HDU; every call must succeed.
class FitsWriter {
public:
    // cfitsio will not create a file over an existing one, so a file left by an earlier run is
    // removed first.
    explicit FitsWriter(const QString& name) : path(fitsdir() + QLatin1Char('/') + name) {
        QFile::remove(path);
        fits_create_diskfile(&f, QFile::encodeName(path).constData(), &status);
        EXPECT_EQ(status, 0);
    }
    // The destructor closes only if close() was not called, because close() sets f to null.
    ~FitsWriter() { close(); }
    void close() {
        // cfitsio routines do nothing when status is already non-zero, so a single failure carries
        // through to every later check.
        if (f) fits_close_file(f, &status);
        f = nullptr;
        EXPECT_EQ(status, 0);
    }
    // Each call appends a new HDU, and the first one is the primary. Pixels are passed as doubles
    // and cfitsio converts them to bitpix. With no values, no data is written.
    void image(int bitpix, std::vector<long> naxes, const std::vector<double>& v) {
        fits_create_img(f, bitpix, int(naxes.size()), naxes.data(), &status);
        if (!v.empty())
            fits_write_img(f, TDOUBLE, 1, LONGLONG(v.size()), const_cast<double*>(v.data()),
                           &status);
        EXPECT_EQ(status, 0);
    }
    // Key calls act on the HDU created last.
    void key(const char* k, double v) {
        fits_update_key(f, TDOUBLE, k, &v, nullptr, &status);
        EXPECT_EQ(status, 0);
    }
    void keyInt(const char* k, long v) {
        fits_update_key(f, TLONG, k, &v, nullptr, &status);
        EXPECT_EQ(status, 0);
    }
    // fits_write_key appends a card, unlike fits_update_key, so repeated ORLIX cards are all kept.
    void keyText(const char* k, const char* v) {
        fits_write_key(f, TSTRING, k, const_cast<char*>(v), nullptr, &status);
        EXPECT_EQ(status, 0);
    }
    // Appends a table HDU of the given kind with rows rows. names, forms and units need one entry
    // per column.
    void table(int kind, const char* extname, long rows, std::vector<const char*> names,
               std::vector<const char*> forms, std::vector<const char*> units) {
        fits_create_tbl(f, kind, rows, int(names.size()), const_cast<char**>(names.data()),
                        const_cast<char**>(forms.data()), const_cast<char**>(units.data()), extname,
                        &status);
        EXPECT_EQ(status, 0);
    }
    // Columns count from 1. The values are written from row 1 on, filling vector cells in turn.
    void column(int col, const std::vector<double>& v) {
        fits_write_col(f, TDOUBLE, col, 1, 1, LONGLONG(v.size()), const_cast<double*>(v.data()),
                       &status);
        EXPECT_EQ(status, 0);
    }
    void texts(int col, std::vector<const char*> v) {
        fits_write_col_str(f, col, 1, 1, LONGLONG(v.size()), const_cast<char**>(v.data()), &status);
        EXPECT_EQ(status, 0);
    }
    // Writes each row's bits with its own call.
    void bits(int col, std::vector<std::vector<char>> rows) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            fits_write_col_bit(f, col, LONGLONG(r + 1), 1, long(rows[r].size()), rows[r].data(),
                               &status);
        EXPECT_EQ(status, 0);
    }
    void logicals(int col, std::vector<char> v) {
        fits_write_col(f, TLOGICAL, col, 1, 1, LONGLONG(v.size()), v.data(), &status);
        EXPECT_EQ(status, 0);
    }

    QString path;
    fitsfile* f = nullptr;
    int status = 0;
};

// Each test gets a new document and registers the standard import commands.
class FITSImport : public ::testing::Test {
protected:
    Document doc;
    CommandInterface ci{&doc};
    void SetUp() override { registerStandardImportCommands(); }
};

// The file most tests read: a primary image with WCS keywords, two tables
// of one name, a named table with a version, an unnamed image extension
// and an ASCII table.
QString sampleFile() {
    // The primary image has 200 columns and 3 rows, and pixel i holds i.
    FitsWriter w("sample.fits");
    std::vector<double> pixels(3 * 200);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = double(i);
    w.image(FLOAT_IMG, {200, 3}, pixels);
    // x centres are 0 + (p - 100.5) * 0.1, so pixel 1 is -9.95 and pixel 200 is 9.95, giving edges
    // (-10, 10). y centres 5, 7, 9 give edges (4, 10).
    w.key("CRVAL1", 0);
    w.key("CRPIX1", 100.5);
    w.key("CDELT1", 0.1);
    w.key("CRVAL2", 5);
    w.key("CRPIX2", 1);
    w.key("CDELT2", 2);
    // Forms: D double, J 32-bit integer, L logical, 8A text, 3E three floats per row, B byte, K
    // 64-bit integer and 3X three bits per row.
    w.table(BINARY_TBL, "EVENTS", 3,
            {"E", "N", "FLAG", "NAME", "VEC", "E_ERR", "BYTE", "BIG", "BITS"},
            {"D", "J", "L", "8A", "3E", "D", "B", "K", "3X"},
            {"keV", "", "", "", "m", "keV", "", "", ""});
    w.column(1, {1.5, 2.5, -3.25});
    w.column(2, {-2147483648.0, 0, 2147483647.0});
    w.logicals(3, {1, 0, 1});
    w.texts(4, {"alpha", "b", ""});
    // Nine values fill the three cells of each of the three rows.
    w.column(5, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    w.column(6, {0.1, 0.2, 0.3});
    w.column(7, {0, 255, 7});
    // The extremes are -2^63 and 2^53, both exact as doubles.
    w.column(8, {-9223372036854775808.0, 1, 9007199254740992.0});
    w.bits(9, {{1, 0, 1}, {0, 0, 1}, {1, 1, 0}});
    // These cards rename E to "energy" and name E_ERR "energy (+-)", which the expected results
    // show as energy's symmetric error. The vec card turns each row's three values into value,
    // plus and minus.
    w.keyText("ORLIX", "E: name=energy");
    w.keyText("ORLIX", "E_ERR: name='energy (+-)'");
    w.keyText("ORLIX", "vec: twod_as_oned=True");
    // A second table with the same name, listed as "events2".
    w.table(BINARY_TBL, "EVENTS", 1, {"E"}, {"E"}, {""});
    w.column(1, {7});
    w.table(BINARY_TBL, "SPEC", 2, {"CH"}, {"I"}, {""});
    // The EXTVER of 2 names this table "spec2", and the reversed slice gives [20, 10].
    w.keyText("ORLIX", "ch: slice='::-1'");
    w.keyInt("EXTVER", 2);
    w.column(1, {10, 20});
    // An unnamed image extension, listed as "hdu4". Its cards ask for fraction ranges and the name
    // "small".
    w.image(SHORT_IMG, {2, 2}, {1, 2, 3, 4});
    w.keyText("ORLIX", "wcsmode=fraction");
    w.keyText("ORLIX", "name=small");
    w.table(ASCII_TBL, "ASC", 2, {"X", "LABEL"}, {"F8.3", "A5"}, {"s", ""});
    w.column(1, {1.25, -2.5});
    w.texts(2, {"one", "two"});
    w.close();
    return w.path;
}

TEST(FITSNames, HduNamesAndColumnFormats) {
    // Names are lower case. A repeated name gets "2", EXTVER is appended, and an HDU with no name
    // gets "hdu" and its index.
    EXPECT_EQ(fitsHduNames(sampleFile()),
              (QStringList{"hdu0", "events", "events2", "spec2", "hdu4", "asc"}));
    struct Case {
        const char* tform;
        bool valid, text;
        int count;
        char code;
    };
    // A repeat count applies to numbers and bits, but text counts as 1 whatever its width. Complex
    // and variable-length forms, an empty form and "20A10" are not valid.
    const Case cases[] = {
        {"D", true, false, 1, 'D'},       {"3E", true, false, 3, 'E'},
        {"16A", true, true, 1, 'A'},      {"A", true, true, 1, 'A'},
        {"1J", true, false, 1, 'J'},      {"L", true, false, 1, 'L'},
        {"8X", true, false, 8, 'X'},      {"C", false, false, 1, 'C'},
        {"1PE(5)", false, false, 1, 'P'}, {"", false, false, 1, 0},
        {"20A10", false, false, 1, 0},
    };
    for (const Case& c : cases) {
        const FitsColumnFormat f = classifyFitsFormat(QLatin1String(c.tform));
        EXPECT_EQ(f.valid, c.valid) << c.tform;
        // The fields of a form that is not valid are not checked.
        if (!c.valid) continue;
        EXPECT_EQ(f.text, c.text) << c.tform;
        EXPECT_EQ(f.count, c.count) << c.tform;
        EXPECT_EQ(f.code, c.code) << c.tform;
    }
}

TEST_F(FITSImport, WholeFileWithCardsAndWcs) {
    // The item "/" imports every HDU of the file.
    call(ci, "ImportFileFITS", {Value(sampleFile()), strs({"/"})});
    QStringList firstRow;
    for (int i = 0; i < 200; ++i)
        firstRow << Value::floatRepr(double(i));
    const std::pair<const char*, QString> expected[] = {
        // CRPIX1 = 100.5, CDELT1 = 0.1 over 200 columns: (-10, 10)
        {"hdu0", "x=(-10.0, 10.0) y=(4.0, 10.0)"},
        {"energy", "[1.5, 2.5, -3.25] +-[0.1, 0.2, 0.3]"},
        {"n", "[-2147483648.0, 0.0, 2147483647.0]"},
        {"flag", "[1.0, 0.0, 1.0]"},
        {"name", "text['alpha', 'b', '']"},
        {"vec", "[1.0, 4.0, 7.0] +[2.0, 5.0, 8.0] -[-3.0, -6.0, -9.0]"},
        {"byte", "[0.0, 255.0, 7.0]"},
        {"big", "[-9.223372036854776e+18, 1.0, 9007199254740992.0]"},
        {"bits", "2d 3x3 [1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.0] x=(0.0, 3.0) y=(0.0, 3.0)"},
        {"e", "[7.0]"},
        {"ch", "[20.0, 10.0]"},
        {"small", "2d 2x2 [1.0, 2.0, 3.0, 4.0] x=(0.0, 1.0) y=(0.0, 1.0)"},
        {"x", "[1.25, -2.5]"},
        {"label", "text['one', 'two']"},
    };
    for (const auto& [name, text] : expected) {
        const QString got = describeData(doc, name);
        // hdu0 is too long to list, so only its first row of 200 values and its ranges are
        // compared.
        if (QLatin1String(name) == QLatin1String("hdu0"))
            EXPECT_TRUE(got.startsWith("2d 3x200 [" + firstRow.join(", ")) && got.endsWith(text))
                << got.left(60).toStdString() << " ... " << got.right(40).toStdString();
        else
            EXPECT_EQ(got, text) << name;
    }
    // No other datasets were made; E_ERR does not appear on its own.
    EXPECT_EQ(doc.data().size(), std::size(expected));
    // The whole import is one undo step.
    EXPECT_EQ(doc.undoHistory().back()->descr(), "import FITS file");
}

TEST_F(FITSImport, WcsModes) {
    FitsWriter w("wcs.fits");
    w.image(DOUBLE_IMG, {4, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    // x centres are 10 + (p - 2) * 3, so 7 to 16, giving edges (5.5, 17.5). y centres -1 and -0.5
    // give edges (-1.25, -0.25).
    for (const auto& [k, v] : {std::pair<const char*, double>{"CRVAL1", 10},
                               {"CRPIX1", 2},
                               {"CDELT1", 3},
                               {"CRVAL2", -1},
                               {"CRPIX2", 1},
                               {"CDELT2", 0.5}})
        w.key(k, v);
    // With no WCS keywords, linear_wcs gives the same ranges as pixel mode.
    w.image(DOUBLE_IMG, {2, 2}, {1, 2, 3, 4}); // no WCS keywords
    w.close();
    struct Case {
        const char* hdu;
        const char* mode; // nullptr: the default
        const char* ranges;
    };
    const Case cases[] = {
        {"/hdu0", nullptr, "x=(5.5, 17.5) y=(-1.25, -0.25)"},
        {"/hdu0", "linear_wcs", "x=(5.5, 17.5) y=(-1.25, -0.25)"},
        {"/hdu0", "pixel_wcs", "x=(2.0, -2.0) y=(-1.0, 1.0)"},
        {"/hdu0", "fraction", "x=(0.0, 1.0) y=(0.0, 1.0)"},
        {"/hdu0", "pixel", "x=(0.0, 4.0) y=(0.0, 2.0)"},
        {"/hdu1", "linear_wcs", "x=(0.0, 2.0) y=(0.0, 2.0)"},
        {"/hdu1", "fraction", "x=(0.0, 1.0) y=(0.0, 1.0)"},
    };
    for (const Case& c : cases) {
        ValueDict k;
        // Modes are keyed by the item path, so each case sets only its own HDU.
        if (c.mode) k = kw({{"wcsmodes", Value::dict({{Value(c.hdu), Value(c.mode)}})}});
        call(ci, "ImportFileFITS", {Value(w.path), strs({c.hdu})}, k);
        // The dataset takes the HDU's name, without the leading slash.
        const QString got = describeData(doc, QString(c.hdu).mid(1));
        EXPECT_TRUE(got.endsWith(c.ranges))
            << c.hdu << " " << (c.mode ? c.mode : "-") << ": " << got.toStdString();
    }
    // An unknown mode name is refused with ImportingError.
    EXPECT_THROW(call(ci, "ImportFileFITS", {Value(w.path), strs({"/hdu0"})},
                      kw({{"wcsmodes", Value::dict({{Value("/hdu0"), Value("bogus")}})}})),
                 ImportingError);
}

TEST_F(FITSImport, OlderCommandColumnsWithErrors) {
    const QString file = sampleFile();
    // The column names are matched whatever their case. symerrcol adds e_err as the symmetric
    // error, and linked marks the dataset as linked.
    call(ci, "ImportFITSFile", {Value("en"), Value(file), Value("EVENTS")},
         kw({{"datacol", Value("E")}, {"symerrcol", Value("e_err")}, {"linked", Value(true)}}));
    EXPECT_EQ(describeData(doc, "en"), "[1.5, 2.5, -3.25] +-[0.1, 0.2, 0.3]");
    EXPECT_TRUE(doc.getData("en")->linked);
    // HDU 4 is chosen by index. Its ranges here are in pixels, not the fraction its ORLIX card
    // asks for.
    call(ci, "ImportFITSFile", {Value("pic"), Value(file), Value(std::int64_t(4))});
    EXPECT_EQ(describeData(doc, "pic"),
              "2d 2x2 [1.0, 2.0, 3.0, 4.0] x=(0.0, 2.0) y=(0.0, 2.0)"); // pixel mode
    // There is no HDU 9, since the file has six.
    EXPECT_THROW(call(ci, "ImportFITSFile", {Value("z"), Value(file), Value(std::int64_t(9))}),
                 ImportingError);
}

TEST_F(FITSImport, BadItemsAndDamagedFilesFailCleanly) {
    const QString file = sampleFile();
    QFile whole(file);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const auto writeBytes = [](const char* name, const QByteArray& b) {
        QFile f(fitsdir() + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
        return f.fileName();
    };
    // a header that declares a huge image the file does not hold
    QByteArray huge;
    // Each card is padded to 80 characters and the header to one 2880-byte block. It declares 10^6
    // by 10^6 doubles with no data after it.
    for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                  -64",
                             "NAXIS   =                    2", "NAXIS1  =              1000000",
                             "NAXIS2  =              1000000", "END"})
        huge += QByteArray(card).leftJustified(80, ' ');
    huge = huge.leftJustified(2880, ' ');
    struct Case {
        QString file;
        const char* item;
        const char* message; // "" for a file error
    };
    // Cut files stop 100 bytes into the first data block, or 8 bytes short of the end of it. The
    // text file is not FITS at all. A file that does not exist must raise ImportFileError, shown
    // here by the empty message.
    const Case cases[] = {
        {file, "/nosuch", "Cannot find HDU 'nosuch' in FITS file"},
        {file, "/events/e/x", "Too many parts in FITS dataset name"},
        {file, "/events/nosuch", "Cannot find column"},
        {writeBytes("cut.fits", bytes.left(2880 + 100)), "/", "Could not read FITS file"},
        {writeBytes("cutdata.fits", bytes.left(2880 * 2 - 8)), "/hdu0", "Could not read FITS file"},
        {writeBytes("text.fits", "hello\n"), "/", "Could not read FITS file"},
        {writeBytes("huge.fits", huge), "/", "declares more data than it holds"},
        {fitsdir() + "/nothing.fits", "/", ""},
    };
    // The dataset makes the contents non-empty, so a failed import that cleared the document would
    // be caught.
    ci.SetData("keep", NDArray({1.0}));
    const QString before = contents(doc);
    for (const Case& c : cases) {
        try {
            call(ci, "ImportFileFITS", {Value(c.file), strs({c.item})});
            ADD_FAILURE() << "no error for " << c.item << " " << c.file.toStdString();
        } catch (const ImportingError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.message)))
                << c.item << ": " << e.what();
            // An ImportingError is expected only in cases that give a message.
            EXPECT_STRNE(c.message, "");
        } catch (const ImportFileError& e) {
            EXPECT_STREQ(c.message, "") << e.what();
        }
        // Every failure must leave the document exactly as it was.
        EXPECT_EQ(contents(doc), before);
    }
}

} // namespace
