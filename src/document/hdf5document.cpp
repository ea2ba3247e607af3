/*
 * Saves a document as an HDF5 container and loads it back. writeHDF5Document writes into a
 * temporary file next to the target and renames it into place. writeContainer fills that file with
 * one group "Orlix": attributes for version, save time and format, a "Data" group of dataset
 * dumps, and a "Document" group with the tag lists and the script text. readHDF5Document walks the
 * same layout through a Reader. The Reader checks each link, object type, rank and string type,
 * and counts every allocation against a Budget sized from the file. Anything that does not fit is
 * reported as one "not a document" LoadError.
 */
#include "document/hdf5document.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "datasets/datasetutils.h"
#include "document/document.h"
#include "document/loading.h"
#include "document/saving.h"
#include "utils/resources.h"
#include "utils/translate.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "datasets/hdf5handles_p.h"

#include <hdf5.h>

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>
#include <cstring>
#include <limits>
#include <optional>

namespace {

constexpr const TrContext& tr = trctx::Document;

using hdf5::Id;
using hdf5::QuietErrors;

// ---------------------------------------------------------------- writing

[[noreturn]] void writeFailed(const QString& filename) {
    // Every HDF5 failure on the write side becomes this one SaveError, named after the target file
    // even while the temporary file is the one being written.
    throw SaveError(tr("Could not write HDF5 file '%1'").arg(filename));
}

// HDF5 calls signal failure with a negative id, so the error is thrown before wrapping, and an Id
// only ever holds a valid handle paired with the closer that releases it.
Id checked(hid_t id, herr_t (*closer)(hid_t), const QString& filename) {
    if (id < 0)
        writeFailed(filename);
    return Id(id, closer);
}

Id utf8StringType(const QString& filename) {
    // A variable-length UTF-8 string type, so a scalar attribute or the script can hold text of
    // any length without choosing a width first.
    Id type = checked(H5Tcopy(H5T_C_S1), H5Tclose, filename);
    if (H5Tset_size(type, H5T_VARIABLE) < 0 || H5Tset_cset(type, H5T_CSET_UTF8) < 0)
        writeFailed(filename);
    return type;
}

// Writes one scalar variable-length string attribute.
void writeStringAttr(hid_t obj, const char* attr, const QString& value, const QString& filename) {
    Id type = utf8StringType(filename);
    Id space = checked(H5Screate(H5S_SCALAR), H5Sclose, filename);
    Id a = checked(H5Acreate2(obj, attr, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                   filename);
    const QByteArray utf8 = value.toUtf8();
    const char* p = utf8.constData();
    // A variable-length string is written as a pointer to its characters, so the address of `p` is
    // passed; `utf8` must stay alive until this write returns.
    if (H5Awrite(a, type, &p) < 0)
        writeFailed(filename);
}

// The file stores a little-endian 64-bit integer while memory holds the native one; HDF5 converts
// between the two in H5Awrite.
void writeIntAttr(hid_t obj, const char* attr, std::int64_t value, const QString& filename) {
    Id space = checked(H5Screate(H5S_SCALAR), H5Sclose, filename);
    Id a = checked(H5Acreate2(obj, attr, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT),
                   H5Aclose, filename);
    if (H5Awrite(a, H5T_NATIVE_INT64, &value) < 0)
        writeFailed(filename);
}

Id createGroup(hid_t loc, const char* name, const QString& filename) {
    return checked(H5Gcreate2(loc, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
                   filename);
}

// A one-dimensional array of fixed-length UTF-8 byte strings.
void writeStringArray(hid_t loc, const char* member, const QStringList& texts,
                      const QString& filename) {
    // Each text is converted to UTF-8 once and kept, because the widest byte length decides the
    // fixed string size of the whole array.
    std::vector<QByteArray> utf8;
    // Starts at 1 because a string type of size zero cannot be set; an empty list or all-empty
    // texts still get a one-byte type.
    std::size_t width = 1;
    for (const auto& s : texts) {
        utf8.push_back(s.toUtf8());
        width = std::max(width, std::size_t(utf8.back().size()));
    }
    // Each element takes `width` bytes, and shorter texts are padded with zeros; for "abc" and "é"
    // the width is 3 and the buffer is "abc" then "é" plus one zero byte, 6 bytes in all.
    std::vector<char> buf(utf8.size() * width, '\0');
    for (std::size_t i = 0; i < utf8.size(); ++i)
        std::memcpy(buf.data() + i * width, utf8[i].constData(), std::size_t(utf8[i].size()));
    Id type = checked(H5Tcopy(H5T_C_S1), H5Tclose, filename);
    if (H5Tset_size(type, width) < 0 || H5Tset_strpad(type, H5T_STR_NULLPAD) < 0 ||
        H5Tset_cset(type, H5T_CSET_UTF8) < 0)
        writeFailed(filename);
    const hsize_t dims[1] = {hsize_t(utf8.size())};
    Id space = checked(H5Screate_simple(1, dims, nullptr), H5Sclose, filename);
    Id ds = checked(H5Dcreate2(loc, member, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                    H5Dclose, filename);
    // An empty list still creates a dataset with zero elements, so the tag stays present, but
    // there is nothing to write.
    if (!utf8.empty() && H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data()) < 0)
        writeFailed(filename);
}

// `path` is the file actually created, here the temporary one; `filename` is used only in error
// messages.
void writeContainer(const Document& doc, const QString& path, const QString& script,
                    const QString& filename) {
    Id file = checked(H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT,
                                H5P_DEFAULT),
                      H5Fclose, filename);
    {
        // The inner block closes every group and dataset before the file is flushed and closed
        // below.
        Id root = createGroup(file, "Orlix", filename);
        writeStringAttr(root, "orx_version", version(), filename);
        writeStringAttr(root, "orx_saved_at",
                        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), filename);
        writeIntAttr(root, "orx_format", kHDF5DocumentFormat, filename);

        Id data = createGroup(root, "Data", filename);
        // A tag maps to the names of the datasets carrying it; std::map keeps the tags in order.
        std::map<QString, QStringList> tags;
        for (const auto& [name, ds] : doc.data()) {
            // Tags are collected before the linked check, so a linked dataset keeps its tags even
            // though its values are not written.
            for (const auto& tag : ds->tags)
                tags[tag] << name;
            if (ds->linked)
                continue; // read again from its file
            try {
                ds->saveDataDumpToHDF5(data, name);
            } catch (const DatasetException& e) {
                // A dataset that cannot dump itself aborts the whole save with its own message;
                // nothing is renamed over the target.
                throw SaveError(e.message());
            }
        }

        Id document = createGroup(root, "Document", filename);
        Id taggroup = createGroup(document, "Tags", filename);
        // Each tag becomes a dataset whose member name is the escaped tag, holding the names as a
        // fixed-width string array.
        for (const auto& [tag, names] : tags) // names arrive sorted
            writeStringArray(taggroup, escapeDatasetNameForHDF5(tag).constData(), names,
                             filename);

        Id type = utf8StringType(filename);
        const hsize_t one[1] = {1};
        // The script is stored as a one-element array of one variable-length string, which the
        // reader takes back as its first string.
        Id space = checked(H5Screate_simple(1, one, nullptr), H5Sclose, filename);
        Id text = checked(
            H5Dcreate2(document, "document", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
            H5Dclose, filename);
        const QByteArray utf8 = script.toUtf8();
        const char* p = utf8.constData();
        if (H5Dwrite(text, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &p) < 0)
            writeFailed(filename);
    }
    if (H5Fflush(file, H5F_SCOPE_LOCAL) < 0)
        writeFailed(filename);
    // closed here, where its error counts
    if (H5Fclose(file.release()) < 0)
        writeFailed(filename);
}

// ---------------------------------------------------------------- reading

// What one document may make the reader allocate: its own containers hold
// no more values than bytes, but a hostile file can declare arrays of any
// size without storing them.
class Budget {
public:
    // The allowance is 64 MiB plus 16 bytes per byte of the file; a 1 MiB document may make the
    // reader allocate at most 80 MiB in all.
    explicit Budget(qint64 filesize) : left_(64LL * 1024 * 1024 + 16 * std::max<qint64>(0, filesize)) {}
    bool take(double bytes) {
        // `!(bytes >= 0)` also rejects NaN, which a product of huge dimensions cannot give but a
        // failed conversion could; a request is either granted whole or refused without changing
        // what is left.
        if (!(bytes >= 0) || bytes > double(left_))
            return false;
        left_ -= qint64(bytes);
        return true;
    }

private:
    qint64 left_;
};

// Memory for n values, not filled; large blocks in huge pages where the
// system offers them, which saves most of the cost of first touching them.
double* allocateValues(std::size_t n) {
    // At least one value is requested, so that zero values still give a non-null pointer that the
    // caller can tell from a failure.
    const std::size_t bytes = std::max<std::size_t>(1, n) * sizeof(double);
    // 2 MiB, the common huge page size; only blocks of 4 MiB or more are aligned to it, smaller
    // ones use plain malloc.
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (bytes < 2 * kHuge)
        return static_cast<double*>(std::malloc(bytes));
    void* p = nullptr;
    // Memory from posix_memalign is released with std::free like the malloc case, which lets the
    // caller use one deleter for both.
    if (posix_memalign(&p, kHuge, bytes) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<double*>(p);
}

class Reader {
public:
    // `base_` is the bare file name used in error texts; the budget is set once for the whole
    // file, so every read below draws from the same allowance.
    Reader(const QString& filename, qint64 filesize)
        : base_(QFileInfo(filename).fileName()), budget_(filesize) {}

    LoadError notDocument() const {
        return LoadError(tr("HDF5 file '%1' is not a Orlix saved document").arg(base_));
    }
    [[noreturn]] void bad() const { throw notDocument(); }

    // The member `name` of loc when it is a hard link (soft and external
    // links could lead anywhere, also into other files); invalid when absent.
    Id open(hid_t loc, const char* name, H5I_type_t want) const {
        // A negative result of H5Lexists (an error) is treated like a missing member, giving an
        // invalid Id rather than an exception.
        if (H5Lexists(loc, name, H5P_DEFAULT) <= 0)
            return Id();
        H5L_info_t info;
        if (H5Lget_info(loc, name, &info, H5P_DEFAULT) < 0 || info.type != H5L_TYPE_HARD)
            bad();
        const hid_t obj = H5Oopen(loc, name, H5P_DEFAULT);
        if (obj < 0)
            bad();
        // The handle is wrapped before the type check, so a wrong type throws with the object
        // already closed by `held`.
        Id held(obj, H5Oclose);
        if (H5Iget_type(obj) != want)
            bad();
        return held;
    }
    // Like open, but a missing member also means the file is not a document.
    Id require(hid_t loc, const char* name, H5I_type_t want) const {
        Id id = open(loc, name, want);
        if (!id)
            bad();
        return id;
    }

    // The shape of a dataspace (empty for a scalar) with its element count.
    std::vector<hsize_t> shapeOf(hid_t space, double& count) const {
        const H5S_class_t cls = H5Sget_simple_extent_type(space);
        // A scalar counts as one element with rank 0; a null dataspace or any other class is
        // rejected.
        if (cls == H5S_SCALAR) {
            count = 1;
            return {};
        }
        if (cls != H5S_SIMPLE)
            bad();
        const int rank = H5Sget_simple_extent_ndims(space);
        if (rank < 1 || rank > H5S_MAX_RANK)
            bad();
        std::vector<hsize_t> dims(std::size_t(rank), 0);
        if (H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0)
            bad();
        // The count is a double so that a product of declared dimensions cannot overflow;
        // dimensions of 1e10 by 1e10 give 1e20, which the budget then refuses.
        count = 1;
        for (hsize_t d : dims)
            count *= double(d);
        return dims;
    }

    // Numbers of an array with rank in [minrank, maxrank].
    NDArray readNumbers(hid_t ds, int minrank, int maxrank) {
        Id type(H5Dget_type(ds), H5Tclose);
        if (!type)
            bad();
        const H5T_class_t cls = H5Tget_class(type);
        // Only integer and float classes are accepted; H5Dread below converts either into native
        // doubles.
        if (cls != H5T_FLOAT && cls != H5T_INTEGER)
            bad();
        Id space(H5Dget_space(ds), H5Sclose);
        if (!space)
            bad();
        double count = 0;
        const std::vector<hsize_t> dims = shapeOf(space, count);
        if (int(dims.size()) < minrank || int(dims.size()) > maxrank)
            bad();
        // Charged before allocating, so a file declaring far more values than the budget allows
        // fails here instead of reserving the memory.
        if (!budget_.take(count * sizeof(double)))
            bad();
        // read straight into memory that nothing fills first: the arrays of
        // a document may hold hundreds of megabytes
        const std::size_t n = static_cast<std::size_t>(count);
        double* raw = allocateValues(n);
        if (!raw)
            bad();
        // The Column takes ownership with std::free as deleter, so if the read below throws, the
        // memory is released as the Column is destroyed.
        Column values = Column::adopt(raw, n, std::shared_ptr<void>(raw, std::free));
        if (n && H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw) < 0)
            bad();
        // A scalar gives an empty shape, which only "nd" datasets accept, since they are read with
        // a minimum rank of 0.
        std::vector<std::size_t> shape(dims.begin(), dims.end());
        return NDArray(std::move(values), std::move(shape));
    }

    // An absent member gives a null NDArray, which callers treat as an optional part; a member
    // that is present but malformed still throws.
    NDArray readMember(hid_t group, const char* name, int minrank, int maxrank) {
        Id ds = open(group, name, H5I_DATASET);
        if (!ds)
            return NDArray();
        return readNumbers(ds, minrank, maxrank);
    }

    // The strings of a dataset or attribute of string type, every element.
    QList<QByteArray> readStrings(hid_t obj, bool attribute, int maxrank) {
        // The same code serves attributes and datasets; `attribute` selects the matching H5A or
        // H5D calls for type, space and reading.
        Id type(attribute ? H5Aget_type(obj) : H5Dget_type(obj), H5Tclose);
        if (!type || H5Tget_class(type) != H5T_STRING)
            bad();
        Id space(attribute ? H5Aget_space(obj) : H5Dget_space(obj), H5Sclose);
        if (!space)
            bad();
        double count = 0;
        const std::vector<hsize_t> dims = shapeOf(space, count);
        if (int(dims.size()) > maxrank)
            bad();
        const std::size_t n = std::size_t(count);
        QList<QByteArray> out;
        const htri_t variable = H5Tis_variable_str(type);
        if (variable < 0)
            bad();
        const auto read = [&](hid_t memtype, void* buf) {
            return attribute ? H5Aread(obj, memtype, buf)
                             : H5Dread(obj, memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf);
        };
        if (variable) {
            // Variable-length strings are charged for the pointer array and, for datasets, for the
            // total bytes HDF5 reports it will allocate; attributes are charged for pointers only.
            if (!budget_.take(count * sizeof(char*)))
                bad();
            if (!attribute) {
                hsize_t size = 0;
                if (H5Dvlen_get_buf_size(obj, type, space, &size) < 0 || !budget_.take(double(size)))
                    bad();
            }
            Id memtype(H5Tcopy(H5T_C_S1), H5Tclose);
            // The memory type copies the file's character set, so HDF5 does not convert between
            // ASCII and UTF-8 on reading.
            if (!memtype || H5Tset_size(memtype, H5T_VARIABLE) < 0 ||
                H5Tset_cset(memtype, H5Tget_cset(type)) < 0)
                bad();
            std::vector<char*> ptrs(n, nullptr);
            if (n && read(memtype, ptrs.data()) < 0)
                bad();
            for (char* p : ptrs)
                out << (p ? QByteArray(p) : QByteArray());
            // HDF5 allocated each string during the read, and reclaiming them here releases that
            // memory after the copies are taken.
            if (n)
                H5Dvlen_reclaim(memtype, space, H5P_DEFAULT, ptrs.data());
            return out;
        }
        const std::size_t width = H5Tget_size(type);
        if (width == 0 || !budget_.take(count * double(width)))
            bad();
        Id memtype(H5Tcopy(type), H5Tclose);
        if (!memtype)
            bad();
        std::vector<char> buf(n * width, '\0');
        if (n && read(memtype, buf.data()) < 0)
            bad();
        for (std::size_t i = 0; i < n; ++i) {
            const char* p = buf.data() + i * width;
            std::size_t len = width;
            // Trailing zeros are dropped, so a width-4 element "ab\0\0" gives "ab"; an element of
            // only zeros gives an empty string.
            while (len > 0 && p[len - 1] == '\0')
                --len; // the padding of fixed-length strings
            out << QByteArray(p, int(len));
        }
        return out;
    }

    // The first string of an attribute, or nothing when it is absent.
    std::optional<QByteArray> stringAttr(hid_t obj, const char* name) {
        // A missing attribute, a non-string attribute or an empty one all give nothing rather than
        // an error; the caller decides whether that is fatal.
        if (H5Aexists(obj, name) <= 0)
            return std::nullopt;
        Id a(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
        if (!a)
            bad();
        Id type(H5Aget_type(a), H5Tclose);
        if (!type || H5Tget_class(type) != H5T_STRING)
            return std::nullopt;
        const QList<QByteArray> all = readStrings(a, true, 1);
        if (all.isEmpty())
            return std::nullopt;
        return all.front();
    }

    // The first integer of an attribute holding between 1 and 1024 values, converted to int64; any
    // other shape or type gives nothing.
    std::optional<std::int64_t> intAttr(hid_t obj, const char* name) {
        if (H5Aexists(obj, name) <= 0)
            return std::nullopt;
        Id a(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
        if (!a)
            bad();
        Id type(H5Aget_type(a), H5Tclose);
        Id space(H5Aget_space(a), H5Sclose);
        if (!type || !space || H5Tget_class(type) != H5T_INTEGER)
            return std::nullopt;
        double count = 0;
        shapeOf(space, count);
        if (count < 1 || count > 1024)
            return std::nullopt;
        std::vector<std::int64_t> v(std::size_t(count), 0);
        if (H5Aread(a, H5T_NATIVE_INT64, v.data()) < 0)
            return std::nullopt;
        return v.front();
    }

    // Names of the hard links of a group, in name order.
    std::vector<QByteArray> memberNames(hid_t group) const {
        std::vector<QByteArray> names;
        hsize_t idx = 0;
        // Only hard links are collected; soft and external links are skipped silently here,
        // whereas open rejects them when named directly.
        const auto cb = [](hid_t, const char* name, const H5L_info_t* info, void* op) -> herr_t {
            if (info->type == H5L_TYPE_HARD)
                static_cast<std::vector<QByteArray>*>(op)->push_back(QByteArray(name));
            return 0;
        };
        // The name index with increasing order gives the names sorted; the callback returns 0 so
        // the iteration always visits every link.
        if (H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &idx, cb, &names) < 0)
            bad();
        return names;
    }

    std::shared_ptr<DatasetBase> readDataset(hid_t datagroup, const QByteArray& member,
                                             const QString& name);

    QString base_;

private:
    Budget budget_;
};

// An optional range stored as two numbers: absent gives nothing, [0, 10] gives (0, 10), and any
// other length means the file is not a document.
std::optional<std::pair<double, double>> rangeOf(const NDArray& a, Reader& r) {
    if (a.isNull())
        return std::nullopt;
    if (a.size() != 2)
        r.bad();
    return std::make_pair(a.data()[0], a.data()[1]);
}

std::shared_ptr<DatasetBase> Reader::readDataset(hid_t datagroup, const QByteArray& member,
                                                 const QString& name) {
    Q_UNUSED(name);
    // Members come from memberNames, which yields only hard links, so the object is opened here
    // without a further link check.
    if (H5Lexists(datagroup, member.constData(), H5P_DEFAULT) <= 0)
        bad();
    const hid_t raw = H5Oopen(datagroup, member.constData(), H5P_DEFAULT);
    if (raw < 0)
        bad();
    Id obj(raw, H5Oclose);
    const std::optional<QByteArray> kind = stringAttr(obj, "orx_datatype");
    if (!kind)
        return nullptr; // not one of ours: left alone
    const H5I_type_t type = H5Iget_type(obj);
    // Only "nd" is stored as a bare dataset of any rank; every other kind is a group with named
    // members.
    if (*kind == "nd") {
        if (type != H5I_DATASET)
            bad();
        return std::make_shared<DatasetND>(readNumbers(obj, 0, H5S_MAX_RANK));
    }
    if (type != H5I_GROUP)
        bad();
    if (*kind == "1d") {
        const NDArray data = readMember(obj, "data", 1, 1);
        if (data.isNull())
            bad();
        // The three error arrays are optional and arrive as null NDArrays when absent; whether
        // their lengths match the data is left to the Dataset constructor.
        return std::make_shared<Dataset>(data, readMember(obj, "serr", 1, 1),
                                         readMember(obj, "nerr", 1, 1),
                                         readMember(obj, "perr", 1, 1));
    }
    if (*kind == "2d") {
        const NDArray data = readMember(obj, "data", 2, 2);
        if (data.isNull())
            bad();
        const auto xrange = rangeOf(readMember(obj, "xrange", 1, 1), *this);
        const auto yrange = rangeOf(readMember(obj, "yrange", 1, 1), *this);
        return std::make_shared<Dataset2D>(
            data, xrange, yrange, readMember(obj, "xedge", 1, 1), readMember(obj, "yedge", 1, 1),
            readMember(obj, "xcent", 1, 1), readMember(obj, "ycent", 1, 1));
    }
    if (*kind == "date") {
        const NDArray data = readMember(obj, "data", 1, 1);
        if (data.isNull())
            bad();
        return std::make_shared<DatasetDateTime>(data);
    }
    if (*kind == "text") {
        Id ds = require(obj, "data", H5I_DATASET);
        QStringList texts;
        for (const QByteArray& s : readStrings(ds, false, 1))
            texts << QString::fromUtf8(s);
        return std::make_shared<DatasetText>(texts);
    }
    // An unknown kind yields null, so the caller skips that dataset instead of failing the whole
    // load.
    return nullptr; // a kind of a later version
}

} // namespace

void writeHDF5Document(const Document& doc, const QString& filename, const QString& script) {
    // Held for the whole save, so it covers every HDF5 call in writeContainer.
    QuietErrors quiet;
    const QFileInfo target(filename);
    // a temporary file beside the target, so that moving it into place is
    // a rename within one file system
    QTemporaryFile tmp(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                       QLatin1String(".XXXXXX"));
    // The leading dot and the random suffix keep the temporary file apart from the target name.
    if (!tmp.open())
        throw SaveError(tr("Cannot write file '%1': %2").arg(filename, tmp.errorString()));
    const QString tmpname = tmp.fileName();
    // Closed right away: only its name is needed, and HDF5 then recreates the file with
    // truncation.
    tmp.close();
    // the document gets the permissions of the file it replaces, or those
    // of a new file, not the private ones of a temporary file
    if (target.exists()) {
        QFile::setPermissions(tmpname, target.permissions());
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once; with a
        // mask of 022 the new document gets 0644.
        const mode_t mask = umask(0);
        umask(mask);
        chmod(QFile::encodeName(tmpname).constData(), 0666 & ~mask);
    }
    // If writing throws, the temporary file is still set to auto-remove and disappears, leaving
    // the target untouched.
    writeContainer(doc, tmpname, script, filename);
    // A rename within one directory replaces the target in a single step, so readers see either
    // the old or the new document.
    if (std::rename(QFile::encodeName(tmpname).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        throw SaveError(tr("Cannot write file '%1': %2")
                            .arg(filename, QString::fromLocal8Bit(std::strerror(errno))));
    tmp.setAutoRemove(false); // it is the document now
}

HDF5DocumentContents readHDF5Document(const QString& filename) {
    const QString base = QFileInfo(filename).fileName();
    QFile f(filename);
    // A missing file gets its own text; for a file that exists but cannot be opened, Qt's error
    // string is shown.
    if (!QFileInfo(filename).isFile() || !f.open(QIODevice::ReadOnly))
        throw LoadError(tr("Cannot open document '%1'\n\n%2")
                            .arg(base, f.exists() ? f.errorString() : tr("No such file")));
    // The size is taken only to size the reader's budget; the file is closed again and HDF5 opens
    // it by path.
    const qint64 filesize = f.size();
    f.close();

    QuietErrors quiet;
    Reader r(filename, filesize);
    const QByteArray path = QFile::encodeName(filename);
    if (H5Fis_hdf5(path.constData()) <= 0)
        r.bad();
    Id fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // With strong close, closing the file also closes every object still open in it.
    if (!fapl || H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG) < 0)
        r.bad();
    Id file(H5Fopen(path.constData(), H5F_ACC_RDONLY, fapl), H5Fclose);
    if (!file)
        r.bad();

    Id root = r.require(file, "Orlix", H5I_GROUP);
    const std::optional<std::int64_t> format = r.intAttr(root, "orx_format");
    const std::optional<QByteArray> writer = r.stringAttr(root, "orx_version");
    if (!format || !writer)
        r.bad();
    // Only newer formats are refused, naming the writer's version; formats up to the current one
    // are all read with the same code.
    if (*format > kHDF5DocumentFormat)
        throw LoadError(tr("This document version (%1) is not supported. It was written by "
                           "Orlix %2.\nThis Orlix only supports document version %3.")
                            .arg(*format)
                            .arg(QString::fromUtf8(*writer))
                            .arg(kHDF5DocumentFormat));

    HDF5DocumentContents out;
    Id document = r.require(root, "Document", H5I_GROUP);
    {
        Id text = r.require(document, "document", H5I_DATASET);
        const QList<QByteArray> parts = r.readStrings(text, false, 1);
        // The script is the first string of "document"; a dataset with no strings means the file
        // is not a document.
        if (parts.isEmpty())
            r.bad();
        out.script = QString::fromUtf8(parts.front());
    }

    // The Data group is optional, so a document without datasets still loads.
    if (Id data = r.open(root, "Data", H5I_GROUP)) {
        for (const QByteArray& member : r.memberNames(data)) {
            const QString name = unescapeDatasetNameFromHDF5(member);
            try {
                if (auto ds = r.readDataset(data, member, name))
                    out.datasets.emplace_back(name, std::move(ds));
            } catch (const DatasetException&) {
                // A DatasetException here comes from a constructor rejecting arrays that do not
                // fit together, and such a file is treated as not a document.
                r.bad(); // arrays that do not fit together
            }
        }
    }
    // Tags are read after the datasets and are not checked against them; each member name is
    // unescaped back into its tag.
    if (Id tags = r.open(document, "Tags", H5I_GROUP)) {
        for (const QByteArray& member : r.memberNames(tags)) {
            Id ds = r.require(tags, member.constData(), H5I_DATASET);
            QStringList names;
            for (const QByteArray& n : r.readStrings(ds, false, 1))
                names << QString::fromUtf8(n);
            out.tags[unescapeDatasetNameFromHDF5(member)] = names;
        }
    }
    return out;
}
