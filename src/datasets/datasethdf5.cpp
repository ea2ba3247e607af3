// The layout each dataset kind writes into the data group of an HDF5
// document. The same attributes are read by the HDF5 importer, so a saved
// document's data can also be imported as a data file.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "datasets/datasetutils.h"
#include "utils/translate.h"


#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

// The public save methods pass HDF5 identifiers as qint64, so this only compiles where hid_t is
// exactly a signed 64-bit integer, letting ids pass through unchanged.
static_assert(std::is_same_v<hid_t, std::int64_t>, "hid_t is passed around as qint64");

namespace {

constexpr const TrContext& tr = trctx::Datasets;

// Every HDF5 failure in this file ends here with one user-facing message that names the dataset,
// not the HDF5 error.
[[noreturn]] void fail(const QString& name) {
    throw DatasetException(tr("Could not write dataset '%1' to the HDF5 file").arg(name));
}

// Closes an HDF5 object when it goes out of scope.
class H5Handle {
public:
    // A negative id is HDF5's failure value and throws at once, so a constructed handle always
    // holds an id its destructor can close. The closer must match the object kind, such as
    // H5Tclose for types and H5Sclose for spaces.
    H5Handle(hid_t id, herr_t (*closer)(hid_t), const QString& name) : id_(id), close_(closer) {
        if (id_ < 0)
            fail(name);
    }
    ~H5Handle() { close_(id_); }
    H5Handle(const H5Handle&) = delete;
    H5Handle& operator=(const H5Handle&) = delete;
    operator hid_t() const { return id_; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

void check(herr_t status, const QString& name) {
    if (status < 0)
        fail(name);
}

// What the dataset's name is reported as in error messages.
struct Target {
    hid_t loc;
    QString name;
};

// For a variable-length string type, H5Awrite takes the address of a char pointer rather than the
// characters, hence &p. The utf8 buffer must stay alive until the write.
void writeAttrUtf8(const Target& t, hid_t obj, const char* attr, const QString& value) {
    H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose, t.name);
    check(H5Tset_size(type, H5T_VARIABLE), t.name);
    check(H5Tset_cset(type, H5T_CSET_UTF8), t.name);
    H5Handle space(H5Screate(H5S_SCALAR), H5Sclose, t.name);
    H5Handle a(H5Acreate2(obj, attr, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose, t.name);
    const QByteArray utf8 = value.toUtf8();
    const char* p = utf8.constData();
    check(H5Awrite(a, type, &p), t.name);
}

// A fixed-length byte string, as the name attributes are stored.
void writeAttrBytes(const Target& t, hid_t obj, const char* attr, const QByteArray& value) {
    H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose, t.name);
    // HDF5 rejects a string type of size zero, so an empty value gets a one-byte type, and null
    // padding lets it read back as empty. For "abc" the type is exactly 3 bytes with no
    // terminator.
    check(H5Tset_size(type, std::max<std::size_t>(1, std::size_t(value.size()))), t.name);
    check(H5Tset_strpad(type, H5T_STR_NULLPAD), t.name);
    H5Handle space(H5Screate(H5S_SCALAR), H5Sclose, t.name);
    H5Handle a(H5Acreate2(obj, attr, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose, t.name);
    QByteArray buf = value;
    // This matches the size-1 type above, so the write reads exactly one byte from buf.
    if (buf.isEmpty())
        buf = QByteArray(1, '\0');
    check(H5Awrite(a, type, buf.constData()), t.name);
}

void writeAttrInt(const Target& t, hid_t obj, const char* attr, std::int64_t value) {
    H5Handle space(H5Screate(H5S_SCALAR), H5Sclose, t.name);
    H5Handle a(H5Acreate2(obj, attr, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
               t.name);
    // The value is stored as little-endian 64-bit in the file but handed over in native layout;
    // HDF5 converts between the two.
    check(H5Awrite(a, H5T_NATIVE_INT64, &value), t.name);
}

void writeAttrRef(const Target& t, hid_t obj, const char* attr, hid_t group, const char* member) {
    hobj_ref_t ref;
    // An object reference to the member named in group. The -1 is the dataspace argument, which
    // object references do not use. The member must already exist when the reference is made.
    check(H5Rcreate(&ref, group, member, H5R_OBJECT, -1), t.name);
    H5Handle space(H5Screate(H5S_SCALAR), H5Sclose, t.name);
    H5Handle a(H5Acreate2(obj, attr, H5T_STD_REF_OBJ, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
               t.name);
    check(H5Awrite(a, H5T_STD_REF_OBJ, &ref), t.name);
}

// A new array member of doubles; the caller closes it.
hid_t createDoubles(const Target& t, hid_t loc, const char* member, const double* values,
                    const std::vector<std::size_t>& shape) {
    // An empty shape gives a scalar dataspace holding one value, and otherwise one dimension per
    // entry.
    std::vector<hsize_t> dims(shape.begin(), shape.end());
    H5Handle space(dims.empty() ? H5Screate(H5S_SCALAR)
                                : H5Screate_simple(int(dims.size()), dims.data(), nullptr),
                   H5Sclose, t.name);
    // every value is written at once: filling the array first would write
    // it twice
    H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, t.name);
    check(H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER), t.name);
    const hid_t ds =
        H5Dcreate2(loc, member, H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (ds < 0)
        fail(t.name);
    // Count starts at 1, so a scalar counts one value. Any zero dimension makes it 0, and the
    // write is then skipped because there is nothing to write.
    std::size_t count = 1;
    for (std::size_t d : shape)
        count *= d;
    if (count && H5Dwrite(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0) {
        // ds is not yet wrapped in an H5Handle (the caller wraps the returned id), so it has to be
        // closed by hand before throwing.
        H5Dclose(ds);
        fail(t.name);
    }
    return ds;
}

void writeColumn(const Target& t, hid_t group, const char* member, const Column& c,
                 const QString& orxname) {
    // Written as a one-dimensional array of c.size() doubles. The orx_name attribute carries the
    // display name, such as the dataset name with " (+-)" appended for symmetric errors.
    H5Handle ds(createDoubles(t, group, member, c.data(), {c.size()}), H5Dclose, t.name);
    writeAttrBytes(t, ds, "orx_name", orxname.toUtf8());
}

hid_t createGroup(const Target& t, const char* datatype) {
    const QByteArray member = escapeDatasetNameForHDF5(t.name);
    // The group is created directly under t.loc with the escaped dataset name as its member name.
    const hid_t g = H5Gcreate2(t.loc, member.constData(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (g < 0)
        fail(t.name);
    // If the datatype attribute fails, the bare group id is closed before rethrowing, because no
    // caller holds it yet.
    try {
        writeAttrUtf8(t, g, "orx_datatype", QString::fromLatin1(datatype));
    } catch (...) {
        H5Gclose(g);
        throw;
    }
    return g;
}

} // namespace

// Layout for 1d: a group typed "1d" with member "data", plus one member for each non-null error
// column ("serr", "perr", "nerr"). Each member is named after the dataset with its suffix.
void Dataset::saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const {
    const Target t{hdfgroup, name};
    H5Handle group(createGroup(t, "1d"), H5Gclose, name);
    writeColumn(t, group, "data", data_, name);
    if (serr_)
        writeColumn(t, group, "serr", serr_, name + QLatin1String(" (+-)"));
    if (perr_)
        writeColumn(t, group, "perr", perr_, name + QLatin1String(" (+)"));
    if (nerr_)
        writeColumn(t, group, "nerr", nerr_, name + QLatin1String(" (-)"));
}

void DatasetDateTime::saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const {
    const Target t{hdfgroup, name};
    H5Handle group(createGroup(t, "date"), H5Gclose, name);
    H5Handle ds(createDoubles(t, group, "data", data_.data(), {data_.size()}), H5Dclose, name);
    // The values are stored as doubles exactly as in a 1d dataset. Apart from the "date" group
    // type, only the integer attribute orx_convert_datetime = 1 sets them apart.
    writeAttrInt(t, ds, "orx_convert_datetime", 1);
    writeAttrBytes(t, ds, "orx_name", name.toUtf8());
}

void DatasetText::saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const {
    const Target t{hdfgroup, name};
    H5Handle group(createGroup(t, "text"), H5Gclose, name);
    std::vector<QByteArray> utf8;
    // Strings are stored fixed-width, and the width is the longest UTF-8 byte length, never below
    // 1. Each string is copied into its own slot with shorter ones NUL-padded. For "a" and
    // "héllo", the width is 6 (é takes two bytes) and the buffer is 12 bytes.
    std::size_t width = 1;
    for (const auto& s : data_) {
        utf8.push_back(s.toUtf8());
        width = std::max(width, std::size_t(utf8.back().size()));
    }
    std::vector<char> buf(utf8.size() * width, '\0');
    for (std::size_t i = 0; i < utf8.size(); ++i)
        std::memcpy(buf.data() + i * width, utf8[i].constData(), std::size_t(utf8[i].size()));

    H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose, name);
    check(H5Tset_size(type, width), name);
    check(H5Tset_strpad(type, H5T_STR_NULLPAD), name);
    const hsize_t dims[1] = {hsize_t(utf8.size())};
    H5Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose, name);
    H5Handle ds(H5Dcreate2(group, "data", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                H5Dclose, name);
    // An empty list still creates a zero-length "data" member but writes nothing.
    if (!utf8.empty())
        check(H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data()), name);
    writeAttrBytes(t, ds, "orx_name", name.toUtf8());
}

void Dataset2D::saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const {
    const Target t{hdfgroup, name};
    H5Handle group(createGroup(t, "2d"), H5Gclose, name);
    H5Handle ds(createDoubles(t, group, "data", data_.data(), data_.shape()), H5Dclose, name);

    // Records each member in creation order: for x and then y, its centres, edges and range, only
    // where present. Every reference is attached after all members exist, because a reference
    // needs its target. A grid with an xrange and y edges gets orx_xrange and orx_yedge on "data".
    std::vector<const char*> members;
    const auto put = [&](const char* member, const double* v, std::size_t n) {
        H5Handle m(createDoubles(t, group, member, v, {n}), H5Dclose, name);
        members.push_back(member);
    };
    // Each pair is a pointer to the Axis and whether it is the x axis, which picks the member
    // names.
    for (const auto& [axis, isx] : {std::make_pair(&x_, true), std::make_pair(&y_, false)}) {
        if (axis->cent)
            put(isx ? "xcent" : "ycent", axis->cent.data(), axis->cent.size());
        if (axis->edge)
            put(isx ? "xedge" : "yedge", axis->edge.data(), axis->edge.size());
        if (axis->range) {
            // A range is stored as a two-value array (first, second).
            const double r[2] = {axis->range->first, axis->range->second};
            put(isx ? "xrange" : "yrange", r, 2);
        }
    }
    // Each attribute name is "orx_" followed by the member name, such as "orx_xcent".
    for (const char* member : members)
        writeAttrRef(t, ds, QByteArray(QByteArray("orx_") + member).constData(), group, member);
    writeAttrBytes(t, ds, "orx_name", name.toUtf8());
}

// An N-D array gets no group. It is a single dataset member named after the escaped name, placed
// directly in hdfgroup, and carries orx_datatype itself.
void DatasetND::saveDataDumpToHDF5(qint64 hdfgroup, const QString& name) const {
    const Target t{hdfgroup, name};
    const QByteArray member = escapeDatasetNameForHDF5(name);
    H5Handle ds(createDoubles(t, hdfgroup, member.constData(), data_.data(), data_.shape()),
                H5Dclose, name);
    writeAttrUtf8(t, ds, "orx_datatype", QStringLiteral("nd"));
    writeAttrBytes(t, ds, "orx_name", name.toUtf8());
}
