// HDF5 import: every element type in both byte orders, the layouts and
// attributes that select, name and shape items, the program's own HDF5
// documents read back as data, links, and damaged or hostile files.
#include "dataimport/readapart.h"
#include "dataimport/readhdf5.h"
#include "document/hdf5document.h"
#include "document/loading.h"
#include "document/saving.h"
#include "importtestutil.h"
#include "scripting/importcommands.h"
#include "testsupport.h"
#include "utils/dates.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <hdf5.h>

#include <cmath>
#include <cstring>

#include <unistd.h>

using namespace importtest;

namespace {

// Creates the directory on each call; mkpath also succeeds when it already exists.
QString h5dir() {
    const QString d = testTempDir() + QStringLiteral("/hdf5");
    QDir().mkpath(d);
    return d;
}

// An HDF5 object closed at the end of the scope; a failed call fails the test.
struct H {
    hid_t id;
    herr_t (*close)(hid_t);
    // A negative id only records a test failure, and the destructor skips it, so a failed create
    // is never closed.
    H(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) { EXPECT_GE(i, 0); }
    ~H() {
        if (id >= 0) close(id);
    }
    // The conversion lets an H be passed straight to any HDF5 call taking an hid_t.
    operator hid_t() const { return id; }
};

// Writes fixtures: arrays of any file type from doubles (or raw memory of
// memtype), attributes, groups and links.
class H5Writer {
public:
    // The file initializer reads path, which works because path is declared before file;
    // H5F_ACC_TRUNC replaces any earlier file of that name.
    explicit H5Writer(const QString& name)
        : path(h5dir() + QLatin1Char('/') + name),
          file(H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT,
                         H5P_DEFAULT),
               H5Fclose) {}

    // The group handle is closed at once; only the group's existence in the file matters.
    void group(const char* p) {
        H g(H5Gcreate2(file, p, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    }
    void raw(const char* p, hid_t filetype, hid_t memtype, std::vector<hsize_t> dims,
             const void* data, hid_t dcpl = H5P_DEFAULT) {
        // Empty dims make a scalar dataspace.
        H space(dims.empty() ? H5Screate(H5S_SCALAR)
                             : H5Screate_simple(int(dims.size()), dims.data(), nullptr),
                H5Sclose);
        H ds(H5Dcreate2(file, p, filetype, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose);
        // With null data the dataset is created but never written, as the empty and huge fixtures
        // need.
        if (data) EXPECT_GE(H5Dwrite(ds, memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), 0);
    }
    void array(const char* p, hid_t filetype, const std::vector<double>& v,
               std::vector<hsize_t> dims = {}, hid_t dcpl = H5P_DEFAULT) {
        // By default the dataset is one-dimensional with v.size() elements; H5Dwrite converts the
        // native doubles to filetype.
        if (dims.empty()) dims = {hsize_t(v.size())};
        raw(p, filetype, H5T_NATIVE_DOUBLE, dims, v.data(), dcpl);
    }
    // Fixed-length (width > 0) or variable-length UTF-8 strings.
    void strings(const char* p, const std::vector<const char*>& v, std::size_t width) {
        H type(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(type, width ? width : H5T_VARIABLE);
        H5Tset_cset(type, H5T_CSET_UTF8);
        if (!width) {
            // For variable length the memory buffer is the array of char pointers itself.
            raw(p, type, type, {hsize_t(v.size())}, v.data());
            return;
        }
        // Each fixed-width slot is zero-filled, and longer strings are cut to width with no
        // terminator.
        std::vector<char> buf(v.size() * width, '\0');
        for (std::size_t i = 0; i < v.size(); ++i)
            std::memcpy(buf.data() + i * width, v[i], std::min(width, std::strlen(v[i])));
        raw(p, type, type, {hsize_t(v.size())}, buf.data());
    }
    void attr(const char* obj, const char* name, const char* text) {
        H o(H5Oopen(file, obj, H5P_DEFAULT), H5Oclose);
        H type(H5Tcopy(H5T_C_S1), H5Tclose);
        // The size is at least 1, so an empty text still gets a valid string type.
        H5Tset_size(type, std::max<std::size_t>(1, std::strlen(text)));
        H space(H5Screate(H5S_SCALAR), H5Sclose);
        H a(H5Acreate2(o, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        EXPECT_GE(H5Awrite(a, type, text), 0);
    }
    void attr(const char* obj, const char* name, const std::vector<double>& v) {
        H o(H5Oopen(file, obj, H5P_DEFAULT), H5Oclose);
        const hsize_t n = v.size();
        // A single value is stored as a scalar and more values as a 1-D array, both as big-endian
        // doubles.
        H space(n == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), H5Sclose);
        H a(H5Acreate2(o, name, H5T_IEEE_F64BE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        EXPECT_GE(H5Awrite(a, H5T_NATIVE_DOUBLE, v.data()), 0);
    }
    // The id is set to -1 so the destructor does not close the file a second time; the tests call
    // this before reading the file back.
    void close() { H5Fclose(file.id), file.id = -1; }

    QString path;
    H file;
};

class HDF5Import : public ::testing::Test {
protected:
    Document doc;
    CommandInterface ci{&doc};
    void SetUp() override { registerStandardImportCommands(); }
    // Runs the import command with the file and the item list or name, plus any keyword arguments.
    Value importH5(const QString& file, const Value& items, ValueDict kwargs = {}) {
        return call(ci, "ImportFileHDF5", {Value(file), items}, std::move(kwargs));
    }
};

// ------------------------------------------------------------ element types

TEST_F(HDF5Import, EveryNumericTypeInBothByteOrders) {
    struct Case {
        const char* name;
        hid_t type;
        double extreme; // the value at the end of the type's range
    };
    const Case cases[] = {
        {"i8", H5T_STD_I8LE, -128},
        {"i8be", H5T_STD_I8BE, 127},
        {"u8", H5T_STD_U8LE, 255},
        {"u8be", H5T_STD_U8BE, 255},
        {"i16", H5T_STD_I16LE, -32768},
        {"i16be", H5T_STD_I16BE, 32767},
        {"u16", H5T_STD_U16LE, 65535},
        {"u16be", H5T_STD_U16BE, 65535},
        {"i32", H5T_STD_I32LE, -2147483648.0},
        {"i32be", H5T_STD_I32BE, 2147483647.0},
        {"u32", H5T_STD_U32LE, 4294967295.0},
        {"u32be", H5T_STD_U32BE, 4294967295.0},
        {"i64", H5T_STD_I64LE, -9223372036854775808.0},
        {"i64be", H5T_STD_I64BE, -9007199254740993.0}, // not a double: rounds like numpy
        {"u64", H5T_STD_U64LE, 18446744073709549568.0},
        {"u64be", H5T_STD_U64BE, 9223372036854775808.0},
        {"f32", H5T_IEEE_F32LE, double(0.1f)},
        {"f32be", H5T_IEEE_F32BE, double(-3.4028234663852886e38f)},
        {"f64", H5T_IEEE_F64LE, 0.1},
        {"f64be", H5T_IEEE_F64BE, 5e-324},
    };
    H5Writer w("types.h5");
    // Every dataset holds 0, 1, 100 and its type's extreme; the expected text renders the same
    // double with floatRepr.
    for (const Case& c : cases)
        w.array(c.name, c.type, {0, 1, 100, c.extreme});
    // a boolean as numpy writes it: an enum of 8-bit integers
    H boolean(H5Tenum_create(H5T_NATIVE_INT8), H5Tclose);
    const std::int8_t f = 0, t = 1;
    H5Tenum_insert(boolean, "FALSE", &f);
    H5Tenum_insert(boolean, "TRUE", &t);
    const std::int8_t flags[3] = {1, 0, 1};
    w.raw("flags", boolean, boolean, {3}, flags);
    w.close();

    // Importing "/" takes every dataset under the root, named by its last path part.
    importH5(w.path, strs({"/"}));
    for (const Case& c : cases)
        EXPECT_EQ(describeData(doc, c.name),
                  "[0.0, 1.0, 100.0, " + Value::floatRepr(c.extreme) + "]")
            << c.name;
    // The enum's stored integers come back as plain numbers.
    EXPECT_EQ(describeData(doc, "flags"), "[1.0, 0.0, 1.0]");
    EXPECT_EQ(doc.undoHistory().back()->descr(), "import HDF5 file");
}

// ------------------------------------------------------------ items and attributes

TEST_F(HDF5Import, LayoutsAttributesAndNames) {
    H5Writer w("kinds.h5");
    w.group("grp");
    std::vector<double> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = double(i) * 0.25 - 7;
    {
        // With chunks of 64 the 1000 values span 16 chunks, each shuffled and deflated at level 6.
        H dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        const hsize_t chunk = 64;
        H5Pset_chunk(dcpl, 1, &chunk);
        H5Pset_shuffle(dcpl);
        H5Pset_deflate(dcpl, 6);
        w.array("grp/zipped", H5T_IEEE_F64BE, ramp, {}, dcpl);
    }
    const double one = 4;
    // A scalar dataset; it is absent from the imported names below.
    w.raw("grp/scalar", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {}, &one);
    w.raw("grp/empty", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {0}, nullptr);
    w.array("img", H5T_STD_I16BE, {1, 2, 3, 4, 5, 6}, {2, 3});
    // The range reads as xmin, ymin, xmax, ymax: {0, 1, 10, 20} would give x=(0, 10) and y=(1,
    // 20). The expected x=(-1, 1) comes from orx_xrange.
    w.attr("img", "orx_range", {0, 1, 10, 20});
    w.attr("img", "orx_xrange", {-1, 1}); // the individual range wins over the range
    w.array("cube", H5T_IEEE_F32LE, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2});
    w.array("pairs", H5T_IEEE_F64LE, {1, 0.1, 0.2, 2, 0.3, 0.4}, {2, 3});
    // Each row becomes value, plus error, minus error. Rows (1, 0.1, 0.2) and (2, 0.3, 0.4) give
    // +[0.1, 0.3] and -[-0.2, -0.4], so the minus error is negated.
    w.attr("pairs", "orx_twod_as_oned", {1});
    std::vector<double> grid(50);
    for (std::size_t i = 0; i < grid.size(); ++i)
        grid[i] = double(i);
    w.array("sliced", H5T_STD_I32LE, grid, {10, 5});
    // Over values 0..49 in 10x5, rows 0, 2, 4, 6, 8 at column 3 give [3, 13, 23, 33, 43].
    w.attr("sliced", "orx_slice", "0:10:2, 3");
    w.array("badslice", H5T_STD_I32LE, {1, 2, 3});
    w.attr("badslice", "orx_slice", "1:2, 0"); // wrong number of dimensions: ignored
    w.array("fill", H5T_IEEE_F64LE, {1, -999, 3});
    // Elements equal to the fill value are imported as NaN.
    w.attr("fill", "_FillValue", {-999});
    w.array("secs", H5T_IEEE_F64LE, {0, 86400});
    // Seconds are mapped onto the program's date scale with floatUnixToOrlix.
    w.attr("secs", "orx_convert_datetime", "unix");
    // The expected text decodes the invalid byte the way QString::fromUtf8 does.
    w.strings("names", {"\xc3\xa9t\xc3\xa9", "b", "bad \xff byte"}, 0);
    // With the iso conversion, a parseable text becomes 86400.0 and "garbage" becomes NaN.
    w.strings("when", {"2009-01-02T00:00:00", "garbage"}, 20);
    w.group("a");
    w.group("b");
    w.array("a/x", H5T_IEEE_F64LE, {1});
    w.array("b/x", H5T_IEEE_F64LE, {2});
    // The hard link from inside /grp back to /grp makes a cycle; the walk must still end, and no
    // "loop" name appears.
    H5Lcreate_soft("/a/x", w.file, "soft", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_hard(w.file, "/grp", w.file, "/grp/loop", H5P_DEFAULT, H5P_DEFAULT);
    {
        // The other file is closed at the end of this scope, before links point into it.
        H5Writer other("secret.h5");
        other.array("data", H5T_IEEE_F64LE, {42});
    }
    // into other files: by absolute name and beside the file are followed; a
    // device or a missing file is not
    H5Lcreate_external(QFile::encodeName(h5dir() + "/secret.h5").constData(), "/data", w.file,
                       "ext", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_external("secret.h5", "/data", w.file, "extrel", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_external("/dev/zero", "/data", w.file, "extdev", H5P_DEFAULT, H5P_DEFAULT);
    // opening a pipe would wait for a writer that never comes
    ASSERT_EQ(::mkfifo(QFile::encodeName(h5dir() + "/pipe.h5").constData(), 0600), 0);
    H5Lcreate_external("pipe.h5", "/data", w.file, "extpipe", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_external("nowhere.h5", "/data", w.file, "extgone", H5P_DEFAULT, H5P_DEFAULT);
    // The memory struct has alignment padding, while the file type packs a big-endian int32 at 0,
    // a double at 4 and 4 characters at 12, 16 bytes in all. HDF5 converts between them field by
    // field.
    struct Row {
        std::int32_t a;
        double b;
        char label[4];
    };
    const Row rows[2] = {{1, 0.5, "ab"}, {-2, 1.5, "cd"}};
    H str(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(str, 4);
    H mem(H5Tcreate(H5T_COMPOUND, sizeof(Row)), H5Tclose);
    H5Tinsert(mem, "a", HOFFSET(Row, a), H5T_NATIVE_INT32);
    H5Tinsert(mem, "b", HOFFSET(Row, b), H5T_NATIVE_DOUBLE);
    H5Tinsert(mem, "label", HOFFSET(Row, label), str);
    H packed(H5Tcreate(H5T_COMPOUND, 16), H5Tclose);
    H5Tinsert(packed, "a", 0, H5T_STD_I32BE);
    H5Tinsert(packed, "b", 4, H5T_IEEE_F64LE);
    H5Tinsert(packed, "label", 12, str);
    w.raw("table", packed, mem, {2}, rows);
    // Compound members become separate datasets, named after their fields; this attribute renames
    // "a" to "alpha".
    w.attr("table", "orx_name_a", "alpha");
    w.close();

    // convert_datetime is keyed by item path.
    importH5(w.path, strs({"/"}),
             kw({{"convert_datetime", Value::dict({{Value("/when"), Value("iso")}})}}));
    QStringList names;
    for (const auto& [name, ds] : doc.data())
        names << name;
    // The expected names are in byte order. a/x keeps the short name "x" and the clashing b/x gets
    // its full path. Missing are the scalar, the device, pipe and missing-file links, the cycle
    // and the table itself.
    EXPECT_EQ(names.join(' '), "/b/x alpha b badslice cube empty ext extrel fill img label names "
                               "pairs secs sliced soft when x zipped");
    const std::pair<const char*, QString> expected[] = {
        {"zipped", numbers(Column(ramp))},
        {"empty", "[]"},
        {"img", "2d 2x3 [1.0, 2.0, 3.0, 4.0, 5.0, 6.0] x=(-1.0, 1.0) y=(1.0, 20.0)"},
        {"cube", "nd 2x2x2 [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]"},
        {"pairs", "[1.0, 2.0] +[0.1, 0.3] -[-0.2, -0.4]"},
        {"sliced", "[3.0, 13.0, 23.0, 33.0, 43.0]"},
        {"badslice", "[1.0, 2.0, 3.0]"},
        {"fill", "[1.0, nan, 3.0]"},
        {"secs", "date" + numbers(Column({floatUnixToOrlix(0), floatUnixToOrlix(86400)}))},
        {"names", "text[" + Value(QString::fromUtf8("\xc3\xa9t\xc3\xa9")).repr() + ", 'b', " +
                      Value(QString::fromUtf8("bad \xff byte")).repr() + "]"},
        {"when", "date[86400.0, nan]"},
        {"x", "[1.0]"},
        {"/b/x", "[2.0]"},
        {"soft", "[1.0]"},
        {"ext", "[42.0]"},
        {"extrel", "[42.0]"},
        {"alpha", "[1.0, -2.0]"},
        {"b", "[0.5, 1.5]"},
        {"label", "text['ab', 'cd']"},
    };
    for (const auto& [name, text] : expected)
        EXPECT_EQ(describeData(doc, name), text) << name;

    // the parameters win over the attributes; columns chosen by path
    Document doc2;
    CommandInterface ci2{&doc2};
    // The /sliced slice (-1, 1::2) takes row 9 (45..49) at columns 1 and 3, giving [46, 48]. The
    // /cube slice picks index 1 of the first axis, leaving a 2x2 image. twodranges {5, 6, 7, 8}
    // replaces the attribute ranges. Slicing /names down to one text drops it.
    call(ci2, "ImportFileHDF5",
         {Value(w.path), strs({"/sliced", "/img", "/table/b", "/pairs", "/cube", "/names"})},
         kw({{"namemap", Value::dict({{Value("/table/b"), Value("bee")}})},
             {"slices",
              Value::dict(
                  {{Value("/sliced"), Value::tuple({Value(std::int64_t(-1)),
                                                    Value::tuple({Value(std::int64_t(1)), Value(),
                                                                  Value(std::int64_t(2))})})},
                   {Value("/names"), Value::tuple({Value(std::int64_t(1))})}, // one text: skipped
                   {Value("/cube"),
                    Value::tuple({Value(std::int64_t(1)), Value::tuple({Value(), Value(), Value()}),
                                  Value::tuple({Value(), Value(), Value()})})}})},
             {"twodranges", Value::dict({{Value("/img"), Value::floats({5, 6, 7, 8})}})},
             {"prefix", Value("p_")},
             {"suffix", Value("_s")}}));
    EXPECT_EQ(contents(doc2),
              "p_bee_s=[0.5, 1.5]\n"
              "p_cube_s=2d 2x2 [5.0, 6.0, 7.0, 8.0] x=(0.0, 2.0) y=(0.0, 2.0)\n"
              "p_img_s=2d 2x3 [1.0, 2.0, 3.0, 4.0, 5.0, 6.0] x=(5.0, 7.0) y=(6.0, 8.0)\n"
              "p_pairs_s=[1.0, 2.0] +[0.1, 0.3] -[-0.2, -0.4]\n"
              "p_sliced_s=[46.0, 48.0]");
}

TEST(HDF5Slices, TextAndParameterForms) {
    struct Case {
        const char* text;
        int ndim;
        const char* printed; // "invalid" when refused
    };
    const Case cases[] = {
        {"", 2, ""},
        {": , :", 2, ""}, // selects everything: no slice
        {"0:10:2, 3", 2, "0:10:2, 3"},
        {"-1", 1, "-1"},
        {"::-1", 1, "::-1"},
        {"1:", 1, "1:"},
        {"1:2:3:4", 1, "invalid"},
        {"a", 1, "invalid"},
        {"1, 2", 1, "invalid"}, // wrong number of parts
    };
    for (const Case& c : cases) {
        // Texts that select everything print as "", and a part count unlike ndim is refused; each
        // valid slice must survive a round trip through a Value.
        const auto s = parseSliceText(c.text, c.ndim);
        if (QLatin1String(c.printed) == QLatin1String("invalid")) {
            EXPECT_FALSE(s) << c.text;
            continue;
        }
        ASSERT_TRUE(s) << c.text;
        EXPECT_EQ(sliceToText(*s), c.printed) << c.text;
        EXPECT_EQ(sliceFromValue(sliceToValue(*s)), s) << c.text;
    }
    // Python's results for arange(10)[...] and out-of-range selections
    NDArray ten(Column(std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), {10});
    // Out-of-range starts and stops are clipped as in Python, and an index past the end or a zero
    // step gives an empty result rather than an error.
    const std::pair<const char*, const char*> picks[] = {
        {"::-3", "[9.0, 6.0, 3.0, 0.0]"},
        {"-3:", "[7.0, 8.0, 9.0]"},
        {"5:100", "[5.0, 6.0, 7.0, 8.0, 9.0]"},
        {"8:2:-2", "[8.0, 6.0, 4.0]"},
        {"12", "[]"},
        {"::0", "[]"},
    };
    for (const auto& [text, values] : picks)
        EXPECT_EQ(numbers(applySlice(ten, *parseSliceText(text, 1)).values()), values) << text;
}

// ------------------------------------------------------------ documents and links

TEST_F(HDF5Import, SavedDocumentDataImportsBack) {
    Document saved;
    CommandInterface sci{&saved};
    sci.SetData("y", NDArray({1.0, 2.0}), NDArray({0.5, 0.25}));
    saved.setData(
        "e", std::make_shared<Dataset>(NDArray({3.0}), NDArray(), NDArray({0.1}), NDArray({0.2})));
    saved.setData("t", std::make_shared<DatasetText>(QStringList{"a", "b c"}));
    saved.setData("d", std::make_shared<DatasetDateTime>(NDArray({100.0})));
    saved.setData("n", std::make_shared<DatasetND>(
                           NDArray(Column({1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}), {2, 2, 2})));
    const QString file = h5dir() + "/saved.orxh5";
    // One dataset of each kind (errors, text, dates, n-D) is saved, then read back through the
    // HDF5 data importer from /Orlix/Data.
    writeHDF5Document(saved, file, QStringLiteral("# empty\n"));

    importH5(file, strs({"/Orlix/Data"}));
    for (const char* name : {"y", "e", "t", "d", "n"})
        EXPECT_EQ(describeData(doc, name), describe(*saved.getData(name))) << name;
}

TEST_F(HDF5Import, LinkedImportIsSavedReloadedAndUndone) {
    const QString file = h5dir() + "/linked.h5";
    {
        H5Writer w("linked.h5");
        w.array("v", H5T_IEEE_F64LE, {1, 2});
    }
    // The existing v is replaced by the linked import; one undo later brings back this [9.0].
    ci.SetData("v", NDArray({9.0}));
    importH5(file, strs({"/v"}), kw({{"linked", Value(true)}}));
    EXPECT_TRUE(doc.getData("v")->linked);
    QString text;
    QTextStream out(&text);
    saveDocumentText(doc, out, h5dir() + "/doc.orx");
    out.flush();
    EXPECT_TRUE(text.contains("ImportFileHDF5('linked.h5', ['/v'], linked=True)\n"))
        << text.toStdString();

    {
        H5Writer w("linked.h5");
        w.array("v", H5T_IEEE_F64LE, {3, 4, 5});
    }
    // The reload reports the names it refreshed and picks up the rewritten three values.
    const ReloadResult r = reloadLinkedDatasets(doc);
    EXPECT_EQ(r.names, QStringList{"v"});
    EXPECT_EQ(describeData(doc, "v"), "[3.0, 4.0, 5.0]");
    doc.undoOperation();
    EXPECT_EQ(describeData(doc, "v"), "[9.0]");
}

// ------------------------------------------------------------ damaged and hostile files

TEST_F(HDF5Import, DamagedAndHostileFilesFailCleanly) {
    // a well-formed file to cut short
    std::vector<double> big(200000, 1.5);
    {
        H5Writer w("whole.h5");
        w.array("big", H5T_IEEE_F64LE, big);
    }
    QFile whole(h5dir() + "/whole.h5");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const auto writeBytes = [](const char* name, const QByteArray& b) {
        QFile f(h5dir() + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
        return f.fileName();
    };
    const QString cut = writeBytes("cut.h5", bytes.left(bytes.size() / 2));
    const QString head = writeBytes("head.h5", bytes.left(600));
    const QString text = writeBytes("text.h5", "not HDF5 at all\n");
    // a declared size far beyond what the file holds: chunks never written
    {
        H5Writer w("huge.h5");
        H dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        const hsize_t chunk = 1024;
        H5Pset_chunk(dcpl, 1, &chunk);
        // 2^40 elements in chunks of 1024 are declared, but no chunk is written.
        w.raw("huge", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {hsize_t(1) << 40}, nullptr, dcpl);
    }
    // data compressed by a filter this library does not have
    {
        H5Writer w("filter.h5");
        H dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        const hsize_t chunk = 4;
        H5Pset_chunk(dcpl, 1, &chunk);
        H5Pset_filter(dcpl, H5Z_filter_t(32001), H5Z_FLAG_OPTIONAL, 0, nullptr); // blosc
        w.array("packed", H5T_IEEE_F64LE, {1, 2, 3, 4, 5, 6, 7, 8}, {}, dcpl);
    }
    struct Case {
        QString file;
        const char* item;
        const char* message; // part of the message; "" for a file error
    };
    const Case cases[] = {
        {cut, "/big", "damaged"},
        {head, "/", "damaged"},
        {text, "/", "is not an HDF5 file"},
        {h5dir() + "/nothing.h5", "/", ""},
        {h5dir() + "/huge.h5", "/", "declares more data than it holds"},
        {h5dir() + "/filter.h5", "/packed", "which is not available"},
        {h5dir() + "/whole.h5", "/big/nocolumn", "Cannot find '/big/nocolumn'"},
        {h5dir() + "/whole.h5", "/missing", "Cannot find '/missing'"},
    };
    // Every failing import must leave the datasets and the undo history exactly as before.
    ci.SetData("keep", NDArray({1.0}));
    const QString before = contents(doc);
    const std::size_t history = doc.undoHistory().size();
    for (const Case& c : cases) {
        try {
            importH5(c.file, strs({c.item}));
            ADD_FAILURE() << "no error for " << c.file.toStdString() << " " << c.item;
        } catch (const ImportingError& e) {
            // Only the missing file may raise ImportFileError; every other case must raise
            // ImportingError with its fragment in the message.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.message))) << e.what();
            EXPECT_STRNE(c.message, "");
        } catch (const ImportFileError& e) {
            EXPECT_STREQ(c.message, "") << e.what();
        }
        EXPECT_EQ(contents(doc), before);
        EXPECT_EQ(doc.undoHistory().size(), history);
    }
}

TEST_F(HDF5Import, DeepNestingAndHostileNames) {
    H5Writer w("deep.h5");
    QByteArray path;
    // Depth 4 holds "shallow"; 400 levels exceed the walk, so the "/" import skips "deepest".
    for (int i = 0; i < 400; ++i) {
        path += "/g";
        w.group(path.constData());
        if (i == 3) w.array(QByteArray(path + "/shallow").constData(), H5T_IEEE_F64LE, {1});
    }
    w.array(QByteArray(path + "/deepest").constData(), H5T_IEEE_F64LE,
            {2}); // beyond the walk: skipped
    // Quotes and a backslash must survive unchanged into the dataset name.
    w.array("/we'ird \"name\"\\", H5T_IEEE_F64LE, {3});
    w.close();
    importH5(w.path, strs({"/"}));
    EXPECT_EQ(contents(doc), "shallow=[1.0]\nwe'ird \"name\"\\=[3.0]");
    // named directly, the deep one is found
    importH5(w.path, Value(QString::fromUtf8(path) + "/deepest"));
    EXPECT_EQ(describeData(doc, "deepest"), "[2.0]");
}

// ------------------------------------------------------------ reading in a child

TEST(ReadApart, ItemsErrorsAndCrashesComeBack) {
    // The lambda builds the same items twice: once to be read in the child, once to compare
    // against.
    const auto items = [] {
        std::vector<ImportItem> out(2);
        out[0].path = "/a";
        out[0].name = QString::fromUtf8("n\xc3\xa9");
        // -0.0, the smallest denormal and NaN test that values cross the process boundary bit for
        // bit.
        out[0].values = NDArray(Column({1.5, -0.0, 5e-324, std::nan("")}), {2, 2});
        out[0].options["xrange"] = Value::floats({0.1, 2});
        out[0].options["name"] = Value("it's");
        out[1].isText = true;
        out[1].texts = QStringList{"", "x\ny", QString::fromUtf8("\xe4\xb8\xad")};
        return out;
    };
    const std::vector<ImportItem> back = readItemsApart(items, "HDF5", "f.h5");
    const std::vector<ImportItem> here = items();
    ASSERT_EQ(back.size(), here.size());
    for (std::size_t i = 0; i < here.size(); ++i) {
        EXPECT_EQ(back[i].path, here[i].path);
        EXPECT_EQ(back[i].name, here[i].name);
        EXPECT_EQ(back[i].isText, here[i].isText);
        EXPECT_EQ(back[i].texts, here[i].texts);
        EXPECT_EQ(back[i].values.shape(), here[i].values.shape());
        // bitwise, so that NaN payloads count; text items hold no values
        if (here[i].values.size() > 0)
            EXPECT_EQ(std::memcmp(back[i].values.data(), here[i].values.data(),
                                  here[i].values.size() * sizeof(double)),
                      0);
        EXPECT_EQ(back[i].options, here[i].options);
    }
    // An ImportFileError from the child is rethrown as the same type, and an ImportingError keeps
    // its message.
    EXPECT_THROW(readItemsApart([]() -> std::vector<ImportItem> { throw ImportFileError("gone"); },
                                "HDF5", "f.h5"),
                 ImportFileError);
    try {
        readItemsApart([]() -> std::vector<ImportItem> { throw ImportingError("bad item"); },
                       "FITS", "f.fits");
        ADD_FAILURE();
    } catch (const ImportingError& e) {
        EXPECT_STREQ(e.what(), "bad item");
    }
    try {
        // An abort in the child becomes a "damaged" error naming only the file's base name,
        // 'f.h5'.
        readItemsApart([]() -> std::vector<ImportItem> { std::abort(); }, "HDF5", "/x/f.h5");
        ADD_FAILURE();
    } catch (const ImportingError& e) {
        EXPECT_STREQ(e.what(), "Could not read HDF5 file 'f.h5': the file is damaged");
    }
    // a child that does not finish in the time given is stopped
    QElapsedTimer clock;
    clock.start();
    try {
        readItemsApart(
            []() -> std::vector<ImportItem> {
                for (;;)
                    pause();
            },
            "HDF5", "/x/f.h5", 1.0);
        ADD_FAILURE();
    } catch (const ImportingError& e) {
        EXPECT_STREQ(e.what(),
                     "Could not read HDF5 file 'f.h5': reading it did not finish in 1 seconds");
    }
    EXPECT_LT(clock.elapsed(), 30000);
}

} // namespace
