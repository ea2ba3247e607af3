// The layout datasets write into the data group of an HDF5 document, read
// back with the HDF5 library itself.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "testsupport.h"
#include "utils/value.h"

#include <QDir>
#include <QTextStream>

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <limits>

namespace {

// Returns "<missing>" when the attribute cannot be opened. Otherwise it reads the string in one of
// two ways, depending on how it was stored. A variable-length string is read through a C-string
// memory type with the same character set, into a buffer the library allocates. A fixed-size
// string is read as raw bytes and cut at the first NUL, so a padded value compares equal to its
// plain text.
std::string readStringAttr(hid_t obj, const char* name) {
    const hid_t attr = H5Aopen(obj, name, H5P_DEFAULT);
    if (attr < 0)
        return "<missing>";
    const hid_t type = H5Aget_type(attr);
    std::string out;
    if (H5Tis_variable_str(type) > 0) {
        char* p = nullptr;
        const hid_t memtype = H5Tcopy(H5T_C_S1);
        // The variable size makes H5Aread hand back a char pointer allocated by the library, not
        // copy bytes into our buffer.
        H5Tset_size(memtype, H5T_VARIABLE);
        // The stored character set is copied so the read converts nothing and UTF-8 names come
        // back byte for byte.
        H5Tset_cset(memtype, H5Tget_cset(type));
        H5Aread(attr, memtype, &p);
        out = p ? p : "";
        // The buffer came from the HDF5 library, so it is released through the library's own free.
        H5free_memory(p);
        H5Tclose(memtype);
    } else {
        std::string buf(H5Tget_size(type), '\0');
        H5Aread(attr, type, buf.data());
        // Fixed-width strings are NUL-padded to the stored size, so everything from the first NUL
        // on is dropped.
        out = buf.substr(0, buf.find('\0'));
    }
    H5Tclose(type);
    H5Aclose(attr);
    return out;
}

// Reads the attribute converted to a native 64-bit integer. When the attribute cannot be opened or
// read, v keeps its starting value of -1.
std::int64_t readIntAttr(hid_t obj, const char* name) {
    const hid_t attr = H5Aopen(obj, name, H5P_DEFAULT);
    std::int64_t v = -1;
    H5Aread(attr, H5T_NATIVE_INT64, &v);
    H5Aclose(attr);
    return v;
}

// The values of an array member, and its shape.
std::pair<std::vector<double>, std::vector<hsize_t>> readDoubles(hid_t loc, const char* name) {
    // A member that cannot be opened yields an empty pair. That compares unequal to any non-empty
    // expected vector, so the test fails instead of crashing.
    const hid_t ds = H5Dopen2(loc, name, H5P_DEFAULT);
    if (ds < 0)
        return {};
    const hid_t space = H5Dget_space(ds);
    // The rank sets the length of dims, so a 2x3 grid gives dims {2, 3}.
    std::vector<hsize_t> dims(std::size_t(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    // One slot per stored point, read in row-major order, so a 2x3 grid gives six values.
    std::vector<double> values(std::size_t(H5Sget_simple_extent_npoints(space)));
    // With zero points nothing is read, so the data pointer of an empty vector is never passed to
    // the library.
    if (!values.empty())
        H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Sclose(space);
    H5Dclose(ds);
    return {values, dims};
}

// Where an object reference attribute points.
std::string refTarget(hid_t obj, const char* attrname) {
    // Reads an object reference from the attribute and dereferences it relative to obj. It then
    // asks the library for the full path of the target, such as "/Data/img/xedge". Paths longer
    // than the 256-byte buffer come back cut short.
    const hid_t attr = H5Aopen(obj, attrname, H5P_DEFAULT);
    if (attr < 0)
        return "<missing>";
    hobj_ref_t ref;
    H5Aread(attr, H5T_STD_REF_OBJ, &ref);
    H5Aclose(attr);
    const hid_t target = H5Rdereference2(obj, H5P_DEFAULT, H5R_OBJECT, &ref);
    char path[256] = {};
    H5Iget_name(target, path, sizeof path);
    H5Oclose(target);
    return path;
}

// Collects the link names of a group in increasing name order. The lambda captures nothing, so it
// converts to the C callback type; the output vector travels through the void pointer. Returning 0
// from the callback continues the iteration.
std::vector<std::string> members(hid_t group) {
    std::vector<std::string> out;
    H5Literate(
        group, H5_INDEX_NAME, H5_ITER_INC, nullptr,
        [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
            static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &out);
    return out;
}

// Each test gets a freshly truncated file with one group, "Data", which save writes into. TearDown
// closes the group before the file that holds it.
class DatasetHDF5 : public ::testing::Test {
protected:
    void SetUp() override {
        // The C API takes a byte path, so the Qt path is encoded as UTF-8.
        const QByteArray path = QDir(testTempDir()).filePath("datasets.h5").toUtf8();
        file = H5Fcreate(path.constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        // ASSERT stops the test here, so no later call runs on a negative id.
        ASSERT_GE(file, 0);
        group = H5Gcreate2(file, "Data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(group, 0);
    }
    void TearDown() override {
        H5Gclose(group);
        H5Fclose(file);
    }
    // Saves in HDF5 mode into the Data group. For the datasets saved here, the text stream must
    // stay empty.
    void save(const DatasetBase& ds, const QString& name) {
        QString text;
        QTextStream stream(&text);
        ds.saveToFile(stream, name, SaveMode::HDF5, group);
        stream.flush();
        EXPECT_EQ(text, ""); // plain datasets have no relation to write
    }

    // -1 marks a handle that was never opened.
    hid_t file = -1, group = -1;
};

TEST_F(DatasetHDF5, OneDimensionalWithErrors) {
    // The arguments are data, symmetric, negative and positive errors, so nerr is {-1, -1} and
    // perr is {2, 3}.
    save(Dataset({1, 2}, {0.5, 0.5}, {-1, -1}, {2, 3}), "x/y`");
    // The slash in the name is stored as "`SL" and the backtick as "`BT", so "x/y`" becomes
    // "x`SLy`BT".
    EXPECT_EQ(members(group), std::vector<std::string>{"x`SLy`BT"});
    const hid_t g = H5Gopen2(group, "x`SLy`BT", H5P_DEFAULT);
    ASSERT_GE(g, 0);
    EXPECT_EQ(readStringAttr(g, "orx_datatype"), "1d");
    // Name order puts "nerr" before "perr" before "serr", and no member is written for an absent
    // column.
    EXPECT_EQ(members(g), (std::vector<std::string>{"data", "nerr", "perr", "serr"}));
    const std::pair<const char*, std::vector<double>> cols[] = {
        {"data", {1, 2}}, {"serr", {0.5, 0.5}}, {"perr", {2, 3}}, {"nerr", {-1, -1}}};
    for (const auto& [member, values] : cols)
        EXPECT_EQ(readDoubles(g, member).first, values) << member;
    // orx_name keeps the unescaped name; each error member adds its own suffix to it.
    const std::pair<const char*, const char*> names[] = {
        {"data", "x/y`"}, {"serr", "x/y` (+-)"}, {"perr", "x/y` (+)"}, {"nerr", "x/y` (-)"}};
    for (const auto& [member, name] : names) {
        const hid_t ds = H5Dopen2(g, member, H5P_DEFAULT);
        EXPECT_EQ(readStringAttr(ds, "orx_name"), name);
        H5Dclose(ds);
    }
    H5Gclose(g);
}

// Unequal x edges cannot become a range, so they are stored as their own member. The y range (-1,
// 1) becomes a two-value member.
TEST_F(DatasetHDF5, GridWithReferencesToItsCoordinates) {
    save(Dataset2D(NDArray::fromRows({{1, 2, 3}, {4, 5, 6}}), std::nullopt,
                   std::make_pair(-1.0, 1.0), {0, 1, 3, 4}),
         "img");
    const hid_t g = H5Gopen2(group, "img", H5P_DEFAULT);
    ASSERT_GE(g, 0);
    EXPECT_EQ(readStringAttr(g, "orx_datatype"), "2d");
    EXPECT_EQ(members(g), (std::vector<std::string>{"data", "xedge", "yrange"}));
    const auto [values, shape] = readDoubles(g, "data");
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // The shape is rows by columns: two rows of three.
    EXPECT_EQ(shape, (std::vector<hsize_t>{2, 3}));
    EXPECT_EQ(readDoubles(g, "xedge").first, (std::vector<double>{0, 1, 3, 4}));
    EXPECT_EQ(readDoubles(g, "yrange").first, (std::vector<double>{-1, 1}));

    const hid_t data = H5Dopen2(g, "data", H5P_DEFAULT);
    EXPECT_EQ(readStringAttr(data, "orx_name"), "img");
    // Each coordinate member is linked from the data member through an object reference attribute.
    EXPECT_EQ(refTarget(data, "orx_xedge"), "/Data/img/xedge");
    EXPECT_EQ(refTarget(data, "orx_yrange"), "/Data/img/yrange");
    // H5Aexists returns 0, not a negative error, when the attribute is simply absent.
    EXPECT_EQ(H5Aexists(data, "orx_xrange"), 0);
    H5Dclose(data);
    H5Gclose(g);
}

TEST_F(DatasetHDF5, TextDatesAndArrays) {
    // The three strings are "a", "été" (two bytes for each é in UTF-8) and the empty string.
    save(DatasetText({"a", "\u00e9t\u00e9", ""}), "t");
    save(DatasetDateTime({0, std::numeric_limits<double>::quiet_NaN()}), "d");
    save(*DatasetND::fromValue(Value::parseLiteral(QStringLiteral("[[[1, 2]], [[3, 4]]]"))), "n d");
    // The members come back in name order: "d" < "n d" < "t".
    EXPECT_EQ(members(group), (std::vector<std::string>{"d", "n d", "t"}));

    const hid_t t = H5Gopen2(group, "t", H5P_DEFAULT);
    EXPECT_EQ(readStringAttr(t, "orx_datatype"), "text");
    const hid_t tdata = H5Dopen2(t, "data", H5P_DEFAULT);
    EXPECT_EQ(readStringAttr(tdata, "orx_name"), "t");
    const hid_t ttype = H5Dget_type(tdata);
    ASSERT_EQ(H5Tget_class(ttype), H5T_STRING);
    const std::size_t width = H5Tget_size(ttype);
    // "été" takes 2 + 1 + 2 = 5 bytes, which sets the width of every fixed-size element.
    EXPECT_EQ(width, 5u); // the longest string in UTF-8
    // Three elements of five bytes each: 15 bytes in all, with shorter strings NUL-padded.
    std::string buf(3 * width, '\0');
    H5Dread(tdata, ttype, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data());
    EXPECT_EQ(buf, std::string("a\0\0\0\0\xc3\xa9t\xc3\xa9\0\0\0\0\0", 15));
    H5Tclose(ttype);
    H5Dclose(tdata);
    H5Gclose(t);

    const hid_t d = H5Gopen2(group, "d", H5P_DEFAULT);
    EXPECT_EQ(readStringAttr(d, "orx_datatype"), "date");
    const hid_t ddata = H5Dopen2(d, "data", H5P_DEFAULT);
    // Date values are stored as plain numbers; this integer attribute marks them for conversion
    // back to dates.
    EXPECT_EQ(readIntAttr(ddata, "orx_convert_datetime"), 1);
    EXPECT_EQ(readStringAttr(ddata, "orx_name"), "d");
    H5Dclose(ddata);
    const auto dvalues = readDoubles(d, "data").first;
    ASSERT_EQ(dvalues.size(), 2u);
    EXPECT_EQ(dvalues[0], 0.0);
    // NaN survives the round trip as NaN.
    EXPECT_TRUE(std::isnan(dvalues[1]));
    H5Gclose(d);

    // an N-D array is a member of its own, not a group
    H5O_info_t info;
    // The info lookup must succeed before its type field is compared.
    ASSERT_GE(H5Oget_info_by_name(group, "n d", &info, H5P_DEFAULT), 0);
    EXPECT_EQ(info.type, H5O_TYPE_DATASET);
    const hid_t n = H5Dopen2(group, "n d", H5P_DEFAULT);
    EXPECT_EQ(readStringAttr(n, "orx_datatype"), "nd");
    EXPECT_EQ(readStringAttr(n, "orx_name"), "n d");
    H5Dclose(n);
    const auto [nvalues, nshape] = readDoubles(group, "n d");
    EXPECT_EQ(nvalues, (std::vector<double>{1, 2, 3, 4}));
    // [[[1, 2]], [[3, 4]]] has shape 2x1x2, and its values are stored flat in row-major order.
    EXPECT_EQ(nshape, (std::vector<hsize_t>{2, 1, 2}));
}

TEST_F(DatasetHDF5, LinkedDatasetsWriteNothing) {
    static int record;
    Dataset ds({1});
    // This uses the aliasing constructor with an empty owner. It gives a non-null pointer that
    // owns nothing, so nothing is ever deleted through it. Only whether linked is set is tested.
    ds.linked = std::shared_ptr<LinkedFileBase>(std::shared_ptr<int>(),
                                                reinterpret_cast<LinkedFileBase*>(&record));
    save(ds, "x");
    // A linked dataset adds no member to the group.
    EXPECT_TRUE(members(group).empty());
}

TEST_F(DatasetHDF5, ANameUsedTwiceIsAnError) {
    save(Dataset({1}), "x");
    // the failure is expected: keep the library's report of it off the output
    H5E_auto2_t report;
    void* reportdata;
    // The current error handler and its data are saved so they can be put back after the expected
    // failure.
    H5Eget_auto2(H5E_DEFAULT, &report, &reportdata);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    try {
        save(Dataset({2}), "x");
        // ADD_FAILURE is non-fatal, so the handler below is restored on this path too.
        ADD_FAILURE() << "wrote a second member of the same name";
    } catch (const DatasetException& e) {
        EXPECT_EQ(e.message(), "Could not write dataset 'x' to the HDF5 file");
    }
    // Restoring the handler keeps error reports on for code that runs afterwards in the same
    // process.
    H5Eset_auto2(H5E_DEFAULT, report, reportdata);
}

} // namespace
