/*
 * Reads HDF5 files into import items, and lists their contents for the dialogs. A Reader is built
 * per call: open checks the file, sets a memory budget from its size and a link-access policy, and
 * must run before anything is read. run resolves each requested path to a dataset, a compound
 * column or a group, and walkGroup visits the datasets under a group. addDataset checks storage
 * and filters and gathers "orx_" attribute options, then addArray reads through readArray, applies
 * slices and missing values and names the item. list walks the same tree without reading data, and
 * take charges every allocation against the budget.
 */
#include "dataimport/readhdf5.h"

#include "dataimport/filecontents.h"
#include "dataimport/readapart.h"

#include "document/loading.h" // ImportFileError
#include "utils/translate.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include "datasets/hdf5handles_p.h"

#include <hdf5.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include <sys/mman.h>

namespace {

constexpr const TrContext& tr = trctx::Import;

using hdf5::Id;
using hdf5::QuietErrors;

// A compound memory type holding only the member `name` of type `type`:
// reading through it picks one column of a compound dataset.
Id memberType(const QByteArray& name, hid_t type) {
    // The compound type is as large as the member type and holds the member at offset 0, so HDF5
    // matches the file's field by name and converts only it; a failed insert gives an empty Id,
    // which callers treat as damage.
    Id t(H5Tcreate(H5T_COMPOUND, H5Tget_size(type)), H5Tclose);
    if (t && H5Tinsert(t, name.constData(), 0, type) < 0) return Id();
    return t;
}

// Memory for n doubles, not filled; large blocks in huge pages where the
// system offers them, which saves most of the cost of first touching them.
double* allocateValues(std::size_t n) {
    // At least one double's worth, so n = 0 still asks for 8 bytes; e.g. n = 524288 doubles is 4
    // MiB, exactly 2 * kHuge, and takes the aligned path, while anything smaller uses plain
    // malloc.
    const std::size_t bytes = std::max<std::size_t>(1, n) * sizeof(double);
    // 2 MiB, the huge-page size and alignment used below.
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (bytes < 2 * kHuge) return static_cast<double*>(std::malloc(bytes));
    void* p = nullptr;
    // A failure gives nullptr, on which readArray throws bad_alloc; memory from either path is
    // released with std::free.
    if (posix_memalign(&p, kHuge, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice to the kernel: its result is ignored and the memory is usable either way.
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<double*>(p);
}

// Signed or unsigned integers of 1, 2, 4 or 8 bytes to doubles.
bool integersToDoubles(const unsigned char* in, std::size_t size, bool isSigned, std::size_t n,
                       double* out) {
    // Elements are packed, so the input pointer steps by the element size.
    for (std::size_t i = 0; i < n; ++i, in += size) {
        switch (size) {
        case 1:
            out[i] = isSigned ? double(*reinterpret_cast<const std::int8_t*>(in)) : double(*in);
            break;
        case 2: {
            std::uint16_t v;
            // Copied out rather than cast because the byte buffer need not be aligned for the
            // wider type.
            std::memcpy(&v, in, 2);
            // The same bits read both ways: 0xFFFF gives -1 when signed and 65535 when not.
            out[i] = isSigned ? double(std::int16_t(v)) : double(v);
            break;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, in, 4);
            out[i] = isSigned ? double(std::int32_t(v)) : double(v);
            break;
        }
        case 8: {
            std::uint64_t v;
            std::memcpy(&v, in, 8);
            // Magnitudes above 2^53 do not all fit a double exactly and are rounded.
            out[i] = isSigned ? double(std::int64_t(v)) : double(v);
            break;
        }
        // Any other width makes readArray drop the whole array.
        default:
            return false;
        }
    }
    return true;
}

// The option keys the file may set per dataset ("orx_" + key) or per
// compound column ("orx_" + key + "_" + column).
const char* const kOptionKeys[] = {"name",   "slice",        "range",           "xrange",
                                   "yrange", "xcent",        "ycent",           "xedge",
                                   "yedge",  "twod_as_oned", "convert_datetime"};

// The most elements a text attribute may have and still be read.
constexpr double kMaxAttrTexts = 16;

// Values of an array read from the file: numbers or texts, with its shape.
struct RawArray {
    // Chooses which of values and texts holds the data; the other stays empty.
    bool isText = false;
    NDArray values;
    QStringList texts;
};

// Holds one open file and everything one run or list collects; run and list each call open first.
class Reader {
public:
    // Params are kept by reference, so they must outlive the Reader.
    Reader(const ImportParamsBase& params) : params_(params) {}

    std::vector<ImportItem> run();
    // The contents (groups, datasets, compound columns) as items, at most
    // limit + 1 of them.
    std::vector<ImportItem> list(std::size_t limit);

private:
    const ImportParamsBase& params_;
    QString base_; // the file name for messages
    // lapl_ is passed to every link lookup and open, so the external-link check set in open
    // applies to all of them.
    Id file_, lapl_;
    // Bytes the reader may still allocate: set in open, raised in addDataset for filtered
    // datasets, lowered by take.
    qint64 budget_ = 0;
    qint64 fileSize_ = 0;
    // Filled by addArray and moved out by run.
    std::vector<ImportItem> items_;
    // Names already handed out, passed to chooseItemName with each new item.
    std::set<QString> taken_;

    // Marked noreturn so callers can use it where a value or return would otherwise be needed.
    [[noreturn]] void damaged() const {
        throw ImportingError(tr("Could not read HDF5 file '%1': the file is damaged").arg(base_));
    }
    // Memory the reader may still allocate: a hostile file can declare
    // arrays of any size without storing them, so what it may make the
    // reader allocate is tied to its size.
    void take(double bytes) {
        // The negated test also refuses NaN, and an infinite request always exceeds the budget;
        // e.g. a 10-million-element numeric dataset costs 80 MB, which a 1 MB file's budget of 64
        // MiB + 16 MB refuses.
        if (!(bytes >= 0) || bytes > double(budget_))
            throw ImportingError(
                tr("Could not read HDF5 file '%1': it declares more data than it holds")
                    .arg(base_));
        budget_ -= qint64(bytes);
    }

    void open();
    void item(const QString& path);
    // Called for each member found; false stops the walk.
    using Visit = std::function<bool(hid_t obj, const QString& path, bool isGroup)>;
    void walkGroup(Id group, const QString& path, const Visit& visit);
    void listDataset(hid_t ds, const QString& path, std::vector<ImportItem>& out,
                     std::size_t limit);
    void addDataset(hid_t ds, const QString& path, const QStringList& columns);
    // Options come by value because they are moved into the item at the end.
    void addArray(hid_t ds, hid_t elemtype, const QByteArray& member, const QString& path,
                  std::map<QString, Value> options, std::optional<double> missing);

    // attribute chooses the H5A or H5D calls, member (when not empty) picks one compound column,
    // and arrays of more than maxrank dimensions give nothing.
    std::optional<RawArray> readArray(hid_t obj, bool attribute, hid_t elemtype,
                                      const QByteArray& member, int maxrank);
    std::optional<Value> readAttr(hid_t obj, const QByteArray& name);
    // The element count comes back as a double so a product of huge extents cannot wrap around.
    std::vector<hsize_t> shapeOf(hid_t space, double& count) const;
};

// A scalar has rank 0, so it yields no extents and a count of 1; e.g. extents {2^40, 2^40} give
// about 1.2e24, which any later take refuses.
std::vector<hsize_t> Reader::shapeOf(hid_t space, double& count) const {
    count = 1;
    const int rank = H5Sget_simple_extent_ndims(space);
    // The rank is bounded before it sizes the vector.
    if (rank < 0 || rank > H5S_MAX_RANK) damaged();
    std::vector<hsize_t> dims(std::size_t(rank), 0);
    if (rank > 0 && H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0) damaged();
    for (hsize_t d : dims)
        count *= double(d);
    return dims;
}

// Reads a whole dataset (or attribute), or one column of a compound one,
// as numbers or texts. Nothing for kinds that are not read (references,
// arrays, nested compounds, text of more than one dimension) and for
// scalars and empty dataspaces.
std::optional<RawArray> Reader::readArray(hid_t obj, bool attribute, hid_t elemtype,
                                          const QByteArray& member, int maxrank) {
    Id space(attribute ? H5Aget_space(obj) : H5Dget_space(obj), H5Sclose);
    if (!space) damaged();
    const H5S_class_t scls = H5Sget_simple_extent_type(space);
    // A null dataspace has no elements; a scalar one passes here with rank 0.
    if (scls == H5S_NULL || scls == H5S_NO_CLASS) return std::nullopt;
    double count = 0;
    const std::vector<hsize_t> dims = shapeOf(space, count);
    // Attributes come with maxrank 1, datasets with H5S_MAX_RANK.
    if (int(dims.size()) > maxrank) return std::nullopt;
    // Attributes are read for options: a few texts, or numbers such as
    // pixel centres. Texts are capped hard because each element of a
    // variable-length one may point at the same large object in the file.
    if (attribute && (count > double(1 << 20) ||
                      (H5Tget_class(elemtype) == H5T_STRING && count > kMaxAttrTexts)))
        return std::nullopt;
    // Numeric and text branches call take before using n to size anything.
    const std::size_t n = std::size_t(count);
    std::vector<std::size_t> shape(dims.begin(), dims.end());
    // Skipped for empty arrays, which leaves the buffers as allocated; with a member, the memory
    // type is wrapped so the read fills only that column.
    const auto read = [&](hid_t memtype, void* buf) {
        if (n == 0) return;
        Id mt;
        if (!member.isEmpty()) {
            mt = memberType(member, memtype);
            if (!mt) damaged();
            memtype = mt;
        }
        // H5S_ALL reads the whole dataspace in one call.
        const herr_t st = attribute ? H5Aread(obj, memtype, buf)
                                    : H5Dread(obj, memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf);
        if (st < 0)
            throw ImportingError(
                tr("Could not read HDF5 file '%1': the data are damaged or cut short").arg(base_));
    };

    RawArray out;
    const H5T_class_t cls = H5Tget_class(elemtype);
    if (cls == H5T_INTEGER || cls == H5T_FLOAT) {
        // e.g. 1,000,000 elements cost 8,000,000 bytes of budget before anything is allocated.
        take(count * sizeof(double));
        double* raw = allocateValues(n);
        if (!raw) throw std::bad_alloc();
        // The column adopts the buffer with free as its deleter before the read, so a throw from
        // read still releases it.
        Column values = Column::adopt(raw, n, std::shared_ptr<void>(raw, std::free));
        // HDF5 converts every integer and float width to native double during the read.
        read(H5T_NATIVE_DOUBLE, raw);
        out.values = NDArray(std::move(values), std::move(shape));
        return out;
    }
    if (cls == H5T_ENUM) { // booleans are enums of small integers
        // Only enums whose base type is an integer are read; their values go through
        // integersToDoubles.
        Id native(H5Tget_native_type(elemtype, H5T_DIR_ASCEND), H5Tclose);
        Id super(native ? H5Tget_super(native) : -1, H5Tclose);
        if (!super || H5Tget_class(super) != H5T_INTEGER) return std::nullopt;
        const std::size_t size = H5Tget_size(native);
        if (size == 0 || size > 8) return std::nullopt;
        // Charges both the raw element buffer and the doubles made from it.
        take(count * double(size + sizeof(double)));
        std::vector<unsigned char> buf(n * size);
        read(native, buf.data());
        std::vector<double> v(n);
        // H5T_SGN_2 marks a two's-complement signed base type.
        if (!integersToDoubles(buf.data(), size, H5Tget_sign(super) == H5T_SGN_2, n, v.data()))
            return std::nullopt;
        out.values = NDArray(Column(std::move(v)), std::move(shape));
        return out;
    }
    // Dataset texts must be one-dimensional; attribute texts may also be scalar.
    if (cls != H5T_STRING || dims.size() > 1 || (!attribute && dims.size() != 1))
        return std::nullopt;
    out.isText = true;
    const htri_t variable = H5Tis_variable_str(elemtype);
    if (variable < 0) damaged();
    if (variable) {
        // A variable-length C string type in the file's character set, so the read returns one
        // char pointer per element.
        Id memtype(H5Tcopy(H5T_C_S1), H5Tclose);
        if (!memtype || H5Tset_size(memtype, H5T_VARIABLE) < 0 ||
            H5Tset_cset(memtype, H5Tget_cset(elemtype)) < 0)
            damaged();
        take(count * sizeof(char*));
        if (!attribute && n) {
            // each element takes 16 bytes in the file, and may point at an
            // object of any size: the sizes are summed block by block so
            // that a hostile file is refused before it costs much
            if (count * 16 > double(fileSize_) + 4096)
                take(std::numeric_limits<double>::infinity());
            Id mt = member.isEmpty() ? Id() : memberType(member, memtype);
            const hid_t vtype = member.isEmpty() ? hid_t(memtype) : hid_t(mt);
            Id block(H5Scopy(space), H5Sclose);
            constexpr hsize_t kBlock = 4096;
            // Blocks of 4096 elements: each block's string bytes are asked of HDF5 and charged
            // before the next block.
            for (hsize_t start = 0; start < hsize_t(n); start += kBlock) {
                const hsize_t len = std::min<hsize_t>(kBlock, hsize_t(n) - start);
                hsize_t size = 0;
                if (!block ||
                    H5Sselect_hyperslab(block, H5S_SELECT_SET, &start, nullptr, &len, nullptr) <
                        0 ||
                    H5Dvlen_get_buf_size(obj, vtype, block, &size) < 0)
                    damaged();
                take(double(size) * 3); // bytes, then as text
            }
        }
        // Null-initialised, and a null pointer becomes an empty text.
        std::vector<char*> ptrs(n, nullptr);
        read(memtype, ptrs.data());
        for (char* p : ptrs)
            out.texts << (p ? QString::fromUtf8(p) : QString());
        // Frees the strings HDF5 allocated in the read, with the same memory type; skipped when n
        // is 0 because no read ran.
        if (n) {
            Id mt = member.isEmpty() ? Id() : memberType(member, memtype);
            H5Dvlen_reclaim(member.isEmpty() ? hid_t(memtype) : hid_t(mt), space, H5P_DEFAULT,
                            ptrs.data());
        }
        return out;
    }
    // Fixed-length texts take exactly width bytes each.
    const std::size_t width = H5Tget_size(elemtype);
    if (width == 0) damaged();
    take(count * double(width) * 3);
    Id memtype(H5Tcopy(elemtype), H5Tclose);
    if (!memtype) damaged();
    std::vector<char> buf(n * width, '\0');
    read(memtype, buf.data());
    // A text ends at its first NUL, or at its full width if it has none; space-padded ones also
    // lose trailing spaces, so width 8 holding "abc     " gives "abc".
    const bool spacepad = H5Tget_strpad(elemtype) == H5T_STR_SPACEPAD;
    for (std::size_t i = 0; i < n; ++i) {
        const char* p = buf.data() + i * width;
        const void* nul = std::memchr(p, '\0', width);
        std::size_t len = nul ? std::size_t(static_cast<const char*>(nul) - p) : width;
        while (spacepad && len > 0 && p[len - 1] == ' ')
            --len;
        out.texts << QString::fromUtf8(p, int(len));
    }
    return out;
}

// An attribute as a literal: a text, a number, or a list of them; an
// object reference stands for the values of the dataset it refers to.
std::optional<Value> Reader::readAttr(hid_t obj, const QByteArray& name) {
    // A failed existence check counts as absent.
    if (H5Aexists(obj, name.constData()) <= 0) return std::nullopt;
    Id a(H5Aopen(obj, name.constData(), H5P_DEFAULT), H5Aclose);
    Id type(a ? H5Aget_type(a) : -1, H5Tclose);
    if (!type) return std::nullopt;
    std::optional<RawArray> raw;
    // Only a single object reference is followed, to a dataset, which is read as a one-dimensional
    // dataset so the dataset checks and limits apply to it.
    if (H5Tget_class(type) == H5T_REFERENCE) {
        if (H5Tequal(type, H5T_STD_REF_OBJ) <= 0) return std::nullopt;
        Id space(H5Aget_space(a), H5Sclose);
        if (!space || H5Sget_simple_extent_npoints(space) != 1) return std::nullopt;
        hobj_ref_t ref = 0;
        if (H5Aread(a, H5T_STD_REF_OBJ, &ref) < 0) return std::nullopt;
        Id target(H5Rdereference2(obj, H5P_DEFAULT, H5R_OBJECT, &ref), H5Oclose);
        if (!target || H5Iget_type(target) != H5I_DATASET) return std::nullopt;
        Id ttype(H5Dget_type(target), H5Tclose);
        if (!ttype) return std::nullopt;
        raw = readArray(target, false, ttype, QByteArray(), 1);
    } else {
        raw = readArray(a, true, type, QByteArray(), 1);
    }
    if (!raw) return std::nullopt;
    Id space(H5Aget_space(a), H5Sclose);
    // A reference never counts as scalar, so its numbers always come back as a list.
    const bool scalar = space && H5Sget_simple_extent_type(space) == H5S_SCALAR &&
                        H5Tget_class(type) != H5T_REFERENCE;
    if (raw->isText) {
        // A one-element text list becomes a single text even when not scalar.
        if (scalar || raw->texts.size() == 1)
            return raw->texts.isEmpty() ? Value(QString()) : Value(raw->texts.front());
        return Value::strings(raw->texts);
    }
    const Column& c = raw->values.values();
    std::vector<double> v(c.begin(), c.end());
    // Scalars become one number: a double for float types, else an integer, which covers enums.
    if (scalar && v.size() == 1) {
        if (H5Tget_class(type) == H5T_FLOAT) return Value(v[0]);
        return Value(std::int64_t(v[0]));
    }
    // Everything else, including a one-element one-dimensional attribute, is a list of floats.
    return Value::floats(v);
}

// Missing, non-regular and unopenable files throw ImportFileError; files that are not HDF5 or fail
// to open as such throw ImportingError.
void Reader::open() {
    const QString filename = params_.filename();
    base_ = QFileInfo(filename).fileName();
    const QFileInfo info(filename);
    if (!info.exists()) throw ImportFileError(tr("File '%1' does not exist").arg(filename));
    if (!info.isFile()) throw ImportFileError(tr("'%1' is not a regular file").arg(filename));
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportFileError(tr("Cannot open file '%1': %2").arg(filename, f.errorString()));
    fileSize_ = std::max<qint64>(0, f.size());
    // e.g. a 10 MB file gives 64 MiB + 160 MB of budget.
    budget_ = 64LL * 1024 * 1024 + 16 * fileSize_;
    f.close();

    const QByteArray path = QFile::encodeName(filename);
    if (H5Fis_hdf5(path.constData()) <= 0)
        throw ImportingError(tr("'%1' is not an HDF5 file").arg(base_));
    Id fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // With the strong close degree, closing the file also closes every object still open in it.
    if (!fapl || H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG) < 0) damaged();
    file_ = Id(H5Fopen(path.constData(), H5F_ACC_RDONLY, fapl), H5Fclose);
    if (!file_) damaged();
    // Links into other files are followed (files made by other programs
    // use them), read-only and only to regular files found beside the file
    // that holds the link or under an absolute name: a link cannot make the
    // reader open a device, a pipe or a file found through the working
    // directory.
    lapl_ = Id(H5Pcreate(H5P_LINK_ACCESS), H5Pclose);
    // Returning -1 refuses the traversal; otherwise the child file is opened read-only whatever
    // flags were asked.
    const auto onlyRegularFiles = [](const char* parentFile, const char*, const char* childFile,
                                     const char*, unsigned* flags, hid_t, void*) -> herr_t {
        const QString child = QFile::decodeName(childFile);
        // Relative names are resolved against the directory of the file holding the link.
        const QFileInfo target(QFileInfo(child).isAbsolute()
                                   ? child
                                   : QFileInfo(QFile::decodeName(parentFile)).dir().filePath(child));
        // isFile() is false for devices, pipes and sockets
        if (!target.isFile()) return -1;
        *flags = H5F_ACC_RDONLY;
        return 0;
    };
    // At most 32 soft or external links are followed in one lookup.
    if (!lapl_ || H5Pset_elink_cb(lapl_, onlyRegularFiles, nullptr) < 0 ||
        H5Pset_nlinks(lapl_, 32) < 0)
        damaged();
}

// The items parameter is one text or a sequence or set of them; other entries are ignored, and
// with none the result is empty.
std::vector<ImportItem> Reader::run() {
    QuietErrors quiet;
    open();
    const Value& items = params_.get(QStringLiteral("items"));
    QStringList paths;
    if (items.isStr())
        paths << items.toStr();
    else if (items.isSequence() || items.isSet())
        for (const Value& v : items.items())
            if (v.isStr()) paths << v.toStr();
    for (const QString& p : paths)
        item(p);
    return std::move(items_);
}

void Reader::item(const QString& path) {
    // Empty parts are dropped, so "//a/" means "a" and an empty path means the whole file.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Id cur(H5Oopen(file_, "/", lapl_), H5Oclose);
    if (!cur) damaged();
    QString here;
    const auto notFound = [&]() {
        return ImportingError(tr("Cannot find '%1' in HDF5 file '%2'").arg(path, base_));
    };
    // Each part is looked up in the current group; any missing link, unopenable object or object
    // that is neither group nor dataset throws notFound.
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray name = parts[i].toUtf8();
        H5L_info_t info;
        if (H5Lexists(cur, name.constData(), lapl_) <= 0 ||
            H5Lget_info(cur, name.constData(), &info, lapl_) < 0)
            throw notFound();
        Id next(H5Oopen(cur, name.constData(), lapl_), H5Oclose);
        if (!next) throw notFound();
        here += QLatin1Char('/') + parts[i];
        const H5I_type_t t = H5Iget_type(next);
        // A dataset ends the walk, and the remaining parts name its columns: "/tab/x" with "tab" a
        // dataset selects column "x".
        if (t == H5I_DATASET) {
            addDataset(next, here, parts.mid(i + 1));
            return;
        }
        if (t != H5I_GROUP) throw notFound();
        cur = std::move(next);
    }
    // A path ending at a group imports every dataset under it.
    walkGroup(std::move(cur), here, [this](hid_t obj, const QString& p, bool isGroup) {
        if (!isGroup) addDataset(obj, p, {});
        return true;
    });
}

// Every dataset under a group, depth first with the members of each group
// in name order. Without recursion, and each group once: a file can nest
// groups deeply or link a group into itself.
void Reader::walkGroup(Id group, const QString& path, const Visit& visit) {
    struct Entry {
        // Shared so a group stays open while any of its members are still pending.
        std::shared_ptr<Id> parent;
        QByteArray member;
        QString path;
        int depth;
    };
    constexpr int kMaxDepth = 256;
    // Groups seen, keyed by file number and address, so a group reached twice or through a cycle
    // is expanded once.
    std::set<std::pair<unsigned long, haddr_t>> seen;
    const auto firstVisit = [&](hid_t g) {
#if H5_VERSION_GE(1, 12, 0)
        H5O_info2_t oi;
        if (H5Oget_info3(g, &oi, H5O_INFO_BASIC) < 0) return false;
        haddr_t addr = 0;
        // The address is taken from the object token for the newer library interface.
        std::memcpy(&addr, &oi.token, std::min(sizeof addr, sizeof oi.token));
        return seen.insert({oi.fileno, addr}).second;
#else
        H5O_info_t oi;
        if (H5Oget_info2(g, &oi, H5O_INFO_BASIC) < 0) return false;
        return seen.insert({oi.fileno, oi.addr}).second;
#endif
    };
    std::vector<Entry> stack;
    const auto expand = [&](std::shared_ptr<Id> g, const QString& gpath, int depth) {
        // Groups past the depth limit, or whose info cannot be read, are not expanded and give no
        // error.
        if (!firstVisit(*g) || depth > kMaxDepth) return;
        std::vector<QByteArray> names;
        hsize_t idx = 0;
        const auto cb = [](hid_t, const char* name, const H5L_info_t* info, void* op) -> herr_t {
            // Hard, soft and external links are kept; links of any other type are skipped.
            if (info->type == H5L_TYPE_HARD || info->type == H5L_TYPE_SOFT ||
                info->type == H5L_TYPE_EXTERNAL)
                static_cast<std::vector<QByteArray>*>(op)->push_back(QByteArray(name));
            return 0;
        };
        if (H5Literate(*g, H5_INDEX_NAME, H5_ITER_INC, &idx, cb, &names) < 0) damaged();
        // Caps pending entries at 16 * kMaxImportItems, so a file with huge groups fails early.
        if (stack.size() + names.size() > 16 * kMaxImportItems)
            throw ImportingError(tr("Too many datasets in HDF5 file '%1'").arg(base_));
        std::sort(names.begin(), names.end()); // byte order, whatever the file's index says
        // Pushed in reverse so the smallest name is popped first.
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            stack.push_back({g, *it, gpath + QLatin1Char('/') + QString::fromUtf8(*it), depth + 1});
    };
    expand(std::make_shared<Id>(std::move(group)), path, 0);
    while (!stack.empty()) {
        Entry e = std::move(stack.back());
        stack.pop_back();
        Id obj(H5Oopen(*e.parent, e.member.constData(), lapl_), H5Oclose);
        if (!obj) continue; // a dangling soft link
        const H5I_type_t t = H5Iget_type(obj);
        if (t == H5I_GROUP) {
            // A false return from visit ends the whole walk.
            if (!visit(obj, e.path, true)) return;
            expand(std::make_shared<Id>(std::move(obj)), e.path, e.depth);
        } else if (t == H5I_DATASET) {
            if (!visit(obj, e.path, false)) return;
        }
    }
}

void Reader::addDataset(hid_t ds, const QString& path, const QStringList& columns) {
    Id dcpl(H5Dget_create_plist(ds), H5Pclose);
    if (!dcpl) damaged();
    // raw data kept in other files is not read (see readHDF5Items)
    if (H5Pget_external_count(dcpl) > 0 || H5Pget_layout(dcpl) == H5D_VIRTUAL) return;
    const int nfilters = H5Pget_nfilters(dcpl);
    for (int i = 0; i < nfilters; ++i) {
        unsigned flags = 0, config = 0;
        std::size_t nelmts = 0;
        char name[64] = {0};
        const H5Z_filter_t id =
            H5Pget_filter2(dcpl, unsigned(i), &flags, &nelmts, nullptr, sizeof name, name, &config);
        if (id < 0) damaged();
        // An unavailable filter fails the whole import, naming the filter and its number.
        if (H5Zfilter_avail(id) <= 0)
            throw ImportingError(tr("Cannot read '%1' of HDF5 file '%2': its data are compressed "
                                    "by the filter '%3' (%4), which is not available")
                                     .arg(path, base_, QString::fromUtf8(name))
                                     .arg(int(id)));
    }
    // e.g. 1 MB of compressed storage raises the budget by 1.1 GB; the cap is 1e15 bytes.
    if (nfilters > 0) // compressed data may be far larger than the file
        budget_ += qint64(std::min<double>(double(H5Dget_storage_size(ds)) * 1100, 1e15));

    Id type(H5Dget_type(ds), H5Tclose);
    if (!type) damaged();
    std::optional<double> missing;
    // _FillValue wins over missing_data, and only numeric values count.
    for (const char* key : {"_FillValue", "missing_data"})
        if (!missing)
            if (auto v = readAttr(ds, key); v && v->isNumber()) missing = v->toDouble();
    // Suffix empty for the dataset, "_" + column for a column: "orx_slice_x" sets the slice of
    // column "x".
    const auto optionsOf = [&](const QByteArray& suffix) {
        std::map<QString, Value> opts;
        for (const char* key : kOptionKeys)
            if (auto v = readAttr(ds, QByteArray("orx_") + key + suffix))
                opts[QLatin1String(key)] = *v;
        return opts;
    };
    // Column parts after a dataset that is not compound cannot match.
    if (H5Tget_class(type) != H5T_COMPOUND) {
        if (!columns.isEmpty())
            throw ImportingError(
                tr("Cannot find '%1' in HDF5 file '%2'")
                    .arg(path + QLatin1Char('/') + columns.join(QLatin1Char('/')), base_));
        addArray(ds, type, QByteArray(), path, optionsOf(QByteArray()), missing);
        return;
    }
    const int nmembers = H5Tget_nmembers(type);
    if (nmembers < 0) damaged();
    for (int i = 0; i < nmembers; ++i) {
        char* cname = H5Tget_member_name(type, unsigned(i));
        if (!cname) damaged();
        const QByteArray member(cname);
        H5free_memory(cname);
        const QString column = QString::fromUtf8(member);
        // Requested names that match no member produce nothing.
        if (!columns.isEmpty() && !columns.contains(column)) continue;
        Id mtype(H5Tget_member_type(type, unsigned(i)), H5Tclose);
        if (!mtype) damaged();
        addArray(ds, mtype, member, path + QLatin1Char('/') + column,
                 optionsOf(QByteArray("_") + member), missing);
    }
}

void Reader::addArray(hid_t ds, hid_t elemtype, const QByteArray& member, const QString& path,
                      std::map<QString, Value> options, std::optional<double> missing) {
    std::optional<RawArray> raw = readArray(ds, false, elemtype, member, H5S_MAX_RANK);
    if (!raw) return;
    const std::size_t ndim = raw->isText ? 1 : raw->values.ndim();
    // Scalar datasets are not imported.
    if (ndim == 0) return;
    std::optional<ImportSlice> slice;
    // A slice from the slices parameter wins over the file's "orx_slice" text, which is parsed for
    // the array's rank.
    if (const Value* v = paramEntry(params_, "slices", path)) slice = sliceFromValue(*v);
    if (!slice)
        if (auto o = options.find(QStringLiteral("slice")); o != options.end() && o->second.isStr())
            slice = parseSliceText(o->second.toStr(), int(ndim));
    ImportItem it;
    it.path = path;
    if (raw->isText) {
        it.isText = true;
        if (slice && sliceRemovesAllDimensions(*slice)) return; // a single text
        it.texts = slice ? applySlice(raw->texts, *slice) : raw->texts;
    } else {
        it.values = slice ? applySlice(raw->values, *slice) : raw->values;
        // A slice that removes every dimension leaves no item.
        if (it.values.ndim() == 0) return;
        if (missing) markMissing(it.values, *missing);
    }
    // Checked before naming, so the item past the limit throws instead of being dropped.
    if (items_.size() >= kMaxImportItems)
        throw ImportingError(tr("Too many datasets in HDF5 file '%1'").arg(base_));
    auto nameopt = options.find(QStringLiteral("name"));
    // The name comes from the path, the namemap parameter and any "orx_name" option, avoiding
    // those in taken_.
    it.name = chooseItemName(path, params_.get(QStringLiteral("namemap")),
                             nameopt == options.end() ? nullptr : &nameopt->second, taken_);
    it.options = std::move(options);
    items_.push_back(std::move(it));
}

// How the dialogs classify an element type: numbers (integers, floats,
// booleans), one-dimensional text, or something the import skips.
ContentsNode::Type elementKind(hid_t type, std::size_t rank) {
    // Scalars are unsupported, matching addArray, which drops them.
    if (rank == 0) return ContentsNode::Type::Unsupported;
    switch (H5Tget_class(type)) {
    case H5T_INTEGER:
    case H5T_FLOAT:
        return ContentsNode::Type::Numeric;
    case H5T_ENUM: {
        Id super(H5Tget_super(type), H5Tclose);
        return super && H5Tget_class(super) == H5T_INTEGER ? ContentsNode::Type::Numeric
                                                           : ContentsNode::Type::Unsupported;
    }
    case H5T_STRING:
        return rank == 1 ? ContentsNode::Type::Text : ContentsNode::Type::Unsupported;
    default:
        return ContentsNode::Type::Unsupported;
    }
}

// Groups become group nodes and datasets are described by listDataset; the walk stops once out
// holds more than limit items.
std::vector<ImportItem> Reader::list(std::size_t limit) {
    QuietErrors quiet;
    open();
    std::vector<ImportItem> out;
    Id root(H5Oopen(file_, "/", lapl_), H5Oclose);
    if (!root) damaged();
    walkGroup(std::move(root), QString(), [&](hid_t obj, const QString& path, bool isGroup) {
        if (isGroup) {
            ContentsNode n;
            n.path = path;
            n.kind = ContentsNode::Kind::Group;
            out.push_back(contentsNodeToItem(n));
        } else {
            listDataset(obj, path, out, limit);
        }
        return out.size() <= limit;
    });
    return out;
}

void Reader::listDataset(hid_t ds, const QString& path, std::vector<ImportItem>& out,
                         std::size_t limit) {
    // No data are read here: a dataset whose type or space cannot be read is listed as
    // unsupported.
    Id type(H5Dget_type(ds), H5Tclose);
    Id space(H5Dget_space(ds), H5Sclose);
    ContentsNode n;
    n.path = path;
    if (!type || !space) {
        n.type = ContentsNode::Type::Unsupported;
        out.push_back(contentsNodeToItem(n));
        return;
    }
    double count = 0;
    // Only simple dataspaces have a shape; scalar and null ones list with none and so as
    // unsupported.
    const std::vector<hsize_t> dims = H5Sget_simple_extent_type(space) == H5S_SIMPLE
                                          ? shapeOf(space, count)
                                          : std::vector<hsize_t>();
    for (hsize_t d : dims)
        n.shape.push_back(
            qint64(std::min<hsize_t>(d, hsize_t(std::numeric_limits<qint64>::max()))));
    const auto storedName = [&](const QByteArray& attr) {
        const std::optional<Value> v = readAttr(ds, attr);
        return v && v->isStr() ? v->toStr() : QString();
    };
    n.storedName = storedName("orx_name");
    if (H5Tget_class(type) != H5T_COMPOUND) {
        n.type = elementKind(type, dims.size());
        out.push_back(contentsNodeToItem(n));
        return;
    }
    // a compound dataset is a table: imported whole or by column
    out.push_back(contentsNodeToItem(n));
    const int nmembers = H5Tget_nmembers(type);
    for (int i = 0; i < nmembers && out.size() <= limit; ++i) {
        char* cname = H5Tget_member_name(type, unsigned(i));
        if (!cname) damaged();
        const QByteArray member(cname);
        H5free_memory(cname);
        Id mtype(H5Tget_member_type(type, unsigned(i)), H5Tclose);
        ContentsNode c;
        c.path = path + QLatin1Char('/') + QString::fromUtf8(member);
        c.kind = ContentsNode::Kind::Column;
        c.shape = n.shape;
        c.type = mtype ? elementKind(mtype, dims.size()) : ContentsNode::Type::Unsupported;
        c.storedName = storedName("orx_name_" + member);
        out.push_back(contentsNodeToItem(c));
    }
}

} // namespace

// Runs the listing through readItemsApart with kListingSeconds, using parameters that hold only
// the file name.
FileContents listHDF5Contents(const QString& filename, std::size_t limit) {
    const std::vector<ImportItem> items = readItemsApart(
        [&] {
            ImportParamsHDF5 params;
            params.setFilename(filename);
            return Reader(params).list(limit);
        },
        QStringLiteral("HDF5"), filename, kListingSeconds);
    return contentsFromItems(items, limit);
}

// The parameter names this import accepts; every default is an empty Value.
const ImportFieldDefaults& ImportParamsHDF5::fields() {
    static const ImportFieldDefaults f{
        {QStringLiteral("items"), Value()},        {QStringLiteral("namemap"), Value()},
        {QStringLiteral("slices"), Value()},       {QStringLiteral("twodranges"), Value()},
        {QStringLiteral("twod_as_oned"), Value()}, {QStringLiteral("convert_datetime"), Value()},
    };
    return f;
}

ImportParamsHDF5::ImportParamsHDF5(const ValueDict& given) : ImportParamsBase(fields(), given) {}

std::vector<ImportItem> readHDF5Items(const ImportParamsBase& params) {
    return Reader(params).run();
}

OperationDataImportHDF5::OperationDataImportHDF5(const ImportParamsBase& params)
    : OperationDataImportBase(params) {}

QString OperationDataImportHDF5::descr() const {
    return tr("import HDF5 file");
}

// The read runs through readItemsApart; the resulting items are turned into the output datasets
// with this operation's linked file.
void OperationDataImportHDF5::doImport() {
    std::vector<ImportItem> items = readItemsApart([this] { return readHDF5Items(params); },
                                                   QStringLiteral("HDF5"), params.filename());
    outdatasets = buildImportDatasets(items, params, true, linkedFile());
}

// The linked file and the operation each rebuild the other from the same parameters.
std::shared_ptr<LinkedFile> OperationDataImportHDF5::makeLinkedFile() const {
    return std::make_shared<LinkedFileHDF5>(params);
}

std::unique_ptr<OperationDataImportBase> LinkedFileHDF5::createOperation() const {
    return std::make_unique<OperationDataImportHDF5>(params);
}
