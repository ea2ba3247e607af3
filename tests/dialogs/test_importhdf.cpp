// The HDF5 and FITS pages of the import dialog: the contents tree of a
// file, what checking, renaming, slicing and the per-item options import
// (compared with the import commands given the same parameters), and
// damaged files.
#include "dataimport/filecontents.h"
#include "dataimport/importtestutil.h"
#include "dialogs/datasetbrowserwidget.h"
#include "dialogs/importtabhdf.h"
#include "document/linkedfile.h"
#include "scripting/importcommands.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTreeView>

#include <fitsio.h>
#include <hdf5.h>

#include <cstring>

using namespace importtest;

namespace {

// Returns the shared fixture directory under the test temp dir, creating it on every call so each
// writer can rely on it existing.
QString fixtureDir() {
    const QString d = testTempDir() + QStringLiteral("/importtabs");
    QDir().mkpath(d);
    return d;
}

// Writes the HDF5 fixture: a group with a 1D, a named 2D and a nested text
// dataset, a compound table, and a scalar (which the import skips).
QString writeHDF5(const QString& name) {
    // H5F_ACC_TRUNC overwrites any earlier file of the same name, so each run starts from the same
    // content.
    const QString path = fixtureDir() + QLatin1Char('/') + name;
    hid_t f =
        H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(f, 0);
    // Creates a dataset at path p with the given file type and shape and writes data described by
    // memtype; an empty dims gives a scalar dataspace. The caller closes the returned dataset.
    const auto array = [&](const char* p, hid_t type, std::vector<hsize_t> dims, const void* data,
                           hid_t memtype) {
        hid_t space = dims.empty() ? H5Screate(H5S_SCALAR)
                                   : H5Screate_simple(int(dims.size()), dims.data(), nullptr);
        hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        // Without intermediate groups, creating "/grp/a" or "/grp/sub/t" would fail because their
        // parent groups do not exist yet.
        H5Pset_create_intermediate_group(lcpl, 1);
        hid_t ds = H5Dcreate2(f, p, type, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
        EXPECT_GE(ds, 0);
        EXPECT_GE(H5Dwrite(ds, memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), 0);
        H5Pclose(lcpl);
        H5Sclose(space);
        return ds;
    };
    const double a[5] = {1, 2, 3, 4, 5};
    H5Dclose(array("/grp/a", H5T_IEEE_F64LE, {5}, a, H5T_NATIVE_DOUBLE));
    // Row-major 3x4: the tens digit is the row and the units digit the column, so a slice such as
    // rows 1..2 and columns 0 and 2 reads back as 10, 12, 20, 22.
    const int b[12] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
    // Stored big-endian but written from native ints, so HDF5 converts on write; the dataset stays
    // open so the name attribute can be attached before it is closed.
    hid_t ds = array("/grp/b", H5T_STD_I32BE, {3, 4}, b, H5T_NATIVE_INT);
    {
        // A fixed three-byte string attribute "orx_name" holding "bee"; the tree later shows
        // /grp/b importing as "bee", so this attribute supplies its default import name.
        hid_t st = H5Tcopy(H5T_C_S1);
        H5Tset_size(st, 3);
        hid_t sp = H5Screate(H5S_SCALAR);
        hid_t at = H5Acreate2(ds, "orx_name", st, sp, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(at, st, "bee");
        H5Aclose(at);
        H5Sclose(sp);
        H5Tclose(st);
    }
    H5Dclose(ds);
    {
        hid_t st = H5Tcopy(H5T_C_S1);
        // Variable-length strings: the data is an array of char pointers, and the same type serves
        // as file and memory type.
        H5Tset_size(st, H5T_VARIABLE);
        // With date conversion these become 86400 and 60 in the import test, their seconds after
        // 2009-01-01T00:00:00.
        const char* t[2] = {"2009-01-02T00:00:00", "2009-01-01T00:01:00"};
        H5Dclose(array("/grp/sub/t", st, {2}, t, st));
        H5Tclose(st);
    }
    {
        // A compound row; the tree lists each member of /tab as a child that can be imported on
        // its own.
        struct Row {
            double x;
            int y;
        };
        const Row rows[3] = {{0.5, 7}, {1.5, 8}, {2.5, 9}};
        // HOFFSET gives the real member offsets, padding included, so the compound type matches
        // the C struct used as the memory buffer.
        hid_t ct = H5Tcreate(H5T_COMPOUND, sizeof(Row));
        H5Tinsert(ct, "x", HOFFSET(Row, x), H5T_NATIVE_DOUBLE);
        H5Tinsert(ct, "y", HOFFSET(Row, y), H5T_NATIVE_INT);
        H5Dclose(array("/tab", ct, {3}, rows, ct));
        H5Tclose(ct);
    }
    // A scalar dataset, which the tree marks Unsupported and does not let the user check.
    const double s = 4;
    H5Dclose(array("/s", H5T_IEEE_F64LE, {}, &s, H5T_NATIVE_DOUBLE));
    H5Fclose(f);
    return path;
}

// A primary 3x2 image and a binary table "EVENTS" with a number and a
// text column.
QString writeFITS(const QString& name) {
    const QString path = fixtureDir() + QLatin1Char('/') + name;
    // fits_create_diskfile does not overwrite an existing file, so any earlier fixture is removed
    // first.
    QFile::remove(path);
    fitsfile* f = nullptr;
    // cfitsio routines do nothing once status is nonzero, so the single check after closing covers
    // the whole sequence.
    int status = 0;
    fits_create_diskfile(&f, QFile::encodeName(path).constData(), &status);
    // FITS lists the fastest axis first: NAXIS1 is 3 and NAXIS2 is 2, which the tree shows as 2×3.
    long naxes[2] = {3, 2};
    std::vector<double> img{1, 2, 3, 4, 5, 6};
    fits_create_img(f, DOUBLE_IMG, 2, naxes, &status);
    fits_write_img(f, TDOUBLE, 1, 6, img.data(), &status);
    const char* names[] = {"ENERGY", "LABEL"};
    // "D" is a double column and "8A" an eight-character string column.
    const char* forms[] = {"D", "8A"};
    const char* units[] = {"", ""};
    // Three rows and two columns; the const_casts are needed because cfitsio takes non-const char
    // arrays.
    fits_create_tbl(f, BINARY_TBL, 3, 2, const_cast<char**>(names), const_cast<char**>(forms),
                    const_cast<char**>(units), "EVENTS", &status);
    std::vector<double> e{10, 20, 30};
    // Column 1, first row 1, first element 1, three elements: FITS numbering is one-based.
    fits_write_col(f, TDOUBLE, 1, 1, 1, 3, e.data(), &status);
    const char* labels[] = {"p", "q", "r"};
    fits_write_col_str(f, 2, 1, 1, 3, const_cast<char**>(labels), &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0);
    return path;
}

// Every row of the tree, depth first: "path|type|size|import as|checkable".
QStringList rows(ImportTabHDF& tab) {
    QStringList out;
    const QStandardItemModel* m = tab.contentsModel();
    // A std::function instead of a plain lambda so the walk can call itself for child rows.
    std::function<void(const QModelIndex&, const QString&)> walk = [&](const QModelIndex& parent,
                                                                       const QString& prefix) {
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const auto at = [&](int c) { return m->index(r, c, parent); };
            // The path is built by joining column-0 names with '/', so top-level rows get a
            // leading slash and match the paths indexOfPath accepts.
            const QString path = prefix + QLatin1Char('/') + at(0).data().toString();
            // Checkability is read from the flags of column 3; columns 1, 2 and 4 give type, size
            // and import name as text.
            out << QStringList{path, at(1).data().toString(), at(2).data().toString(),
                               at(4).data().toString(),
                               (m->flags(at(3)) & Qt::ItemIsUserCheckable) ? "x" : "-"}
                       .join('|');
            walk(at(0), path);
        }
    };
    walk(QModelIndex(), QString());
    return out;
}

class ImportTabs : public ::testing::Test {
protected:
    // Each test calls the import commands by name through CommandInterface for its reference
    // document, which needs them registered.
    void SetUp() override { registerStandardImportCommands(); }

    // Sets CheckStateRole on the row's import cell as a click would; on an unknown path the ASSERT
    // fails the test and returns from this helper only.
    void check(ImportTabHDF& tab, const QString& path, bool on = true) {
        const QModelIndex i = tab.indexOfPath(path, ImportTabHDF::ImportCol);
        ASSERT_TRUE(i.isValid()) << path.toStdString();
        tab.contentsModel()->setData(i, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    // Writes text into the given column of the row at path, the same as editing the cell.
    void edit(ImportTabHDF& tab, const QString& path, int col, const QString& text) {
        tab.contentsModel()->setData(tab.indexOfPath(path, col), text);
    }
    // A request with only document and file set; tests add prefix or linked as needed.
    ImportRequest request(Document& doc, const QString& file) {
        ImportRequest r;
        r.document = &doc;
        r.filename = file;
        return r;
    }
};

TEST_F(ImportTabs, HDF5TreeListsGroupsDatasetsTypesAndSizes) {
    const QString file = writeHDF5("tree.h5");
    ImportTabHDF tab(ImportTabHDF::Format::HDF5);
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    // Column 5 is the slice column edited in later tests.
    EXPECT_EQ(tab.contentsModel()->headerData(5, Qt::Horizontal).toString(), "Slice");
    // Groups have empty type and size, /tab shows its row count 3 but no type, and the scalar /s
    // is Unsupported and the only row that cannot be checked.
    EXPECT_EQ(rows(tab), (QStringList{
                             "/grp||||x",
                             "/grp/a|Numeric|5|a|x",
                             "/grp/b|Numeric|3×4|bee|x",
                             "/grp/sub||||x",
                             "/grp/sub/t|Text|2|t|x",
                             "/s|Unsupported|||-",
                             "/tab||3||x",
                             "/tab/x|Numeric|3|x|x",
                             "/tab/y|Numeric|3|y|x",
                         }))
        << rows(tab).join('\n').toStdString();
    EXPECT_FALSE(tab.okToImport()); // nothing checked yet
    check(tab, "/grp/a");
    EXPECT_TRUE(tab.okToImport());
    // previewing the unchanged file again keeps what was checked
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    // The first parameter is the list of checked paths, so a check that survived the second
    // preview shows as ['/grp/a'].
    EXPECT_EQ(tab.itemParameters().front().second.repr(), "['/grp/a']");
    // reset drops the checked items, so the next preview of the same file starts with nothing
    // checked.
    tab.reset();
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    EXPECT_FALSE(tab.okToImport());
}

TEST_F(ImportTabs, CheckedItemsImportAsTheCommandDoes) {
    const QString file = writeHDF5("import.h5");
    ImportTabHDF tab(ImportTabHDF::Format::HDF5);
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    check(tab, "/grp/a");
    check(tab, "/grp/b");
    check(tab, "/grp/sub/t");
    check(tab, "/tab/y");
    edit(tab, "/grp/a", ImportTabHDF::ImportAsCol, "alpha");
    // One part per dimension, separated by commas; the tab stores it reformatted with a space
    // after each comma.
    edit(tab, "/grp/b", ImportTabHDF::SliceCol, "1:3,::2");
    EXPECT_EQ(tab.contentsModel()->data(tab.indexOfPath("/grp/b", ImportTabHDF::SliceCol)),
              "1:3, ::2");
    // options: 2D ranges kept only when all four are numbers; dates on text
    auto* tree = tab.findChild<QTreeView*>("contentstree");
    auto* minx = tab.findChild<QLineEdit*>("twodminx");
    ASSERT_TRUE(tree && minx);
    // Selecting a row switches the option controls to that item; the 2D range box is shown for the
    // two-dimensional /grp/b.
    tree->setCurrentIndex(tab.indexOfPath("/grp/b"));
    EXPECT_TRUE(tab.findChild<QWidget*>("twodbox")->isVisibleTo(&tab));
    const char* names[] = {"twodminx", "twodminy", "twodmaxx", "twodmaxy"};
    const char* values[] = {"0", "-1", "2", "oops"};
    // With "oops" as the last value not all four are numbers, so itemParameters leaves twodranges
    // out entirely.
    for (int i = 0; i < 4; ++i)
        tab.findChild<QLineEdit*>(names[i])->setText(values[i]);
    ValueDict p = tab.itemParameters();
    EXPECT_TRUE(
        std::none_of(p.begin(), p.end(), [](auto& kv) { return kv.first == Value("twodranges"); }));
    // All four are now numbers, 0, -1, 2, 4, which the reference call passes as twodranges (0, -1,
    // 2, 4).
    tab.findChild<QLineEdit*>("twodmaxy")->setText("4");
    tree->setCurrentIndex(tab.indexOfPath("/grp/sub/t"));
    // The one-dimensional text dataset hides the 2D box; the date option set next belongs to it.
    EXPECT_FALSE(tab.findChild<QWidget*>("twodbox")->isVisibleTo(&tab));
    tab.findChild<QComboBox*>("datecombo")->setEditText("iso");
    tree->setCurrentIndex(tab.indexOfPath("/grp/b")); // options stay with their item
    EXPECT_EQ(minx->text(), "0");

    Document doc;
    tab.doImport(request(doc, file));
    // Four checked items give four datasets.
    EXPECT_EQ(tab.statusText(), "Import complete (4 datasets)");

    Document ref;
    CommandInterface ci(&ref);
    // The reference import with the same parameters: namemap holds both the edited and the default
    // names, and each slice part becomes (start, stop, step) with None for an omitted bound, so
    // "1:3,::2" is [(1, 3, None), (None, None, 2)].
    call(ci, "ImportFileHDF5", {Value(file), strs({"/grp/a", "/grp/b", "/grp/sub/t", "/tab/y"})},
         kw({{"namemap", Value::parseLiteral(u"{'/grp/a': 'alpha', '/grp/b': 'bee', "
                                             u"'/grp/sub/t': 't', '/tab/y': 'y'}")},
             {"slices", Value::parseLiteral(u"{'/grp/b': [(1, 3, None), (None, None, 2)]}")},
             {"twodranges", Value::parseLiteral(u"{'/grp/b': (0, -1, 2, 4)}")},
             {"convert_datetime", Value::parseLiteral(u"{'/grp/sub/t': 'iso'}")}}));
    EXPECT_EQ(contents(doc), contents(ref));
    EXPECT_EQ(describeData(doc, "alpha"), "[1.0, 2.0, 3.0, 4.0, 5.0]");
    // Rows 1 and 2 (stop 3 is exclusive) and every second column, 0 and 2, give 10, 12, 20, 22;
    // the ranges (minx, miny, maxx, maxy) = (0, -1, 2, 4) give x=(0, 2) and y=(-1, 4).
    EXPECT_EQ(describeData(doc, "bee"),
              "2d 2x2 [10.0, 12.0, 20.0, 22.0] x=(0.0, 2.0) y=(-1.0, 4.0)");
    // ISO text converted to dates: one day and one minute after 2009-01-01T00:00:00.
    EXPECT_EQ(describeData(doc, "t"), "date[86400.0, 60.0]");
    EXPECT_EQ(describeData(doc, "y"), "[7.0, 8.0, 9.0]");
    // The whole import is one undo step, so a single undo empties the document.
    doc.undoOperation();
    EXPECT_EQ(contents(doc), "");
}

TEST_F(ImportTabs, GroupImportDisablesItsMembers) {
    const QString file = writeHDF5("group.h5");
    ImportTabHDF tab(ImportTabHDF::Format::HDF5);
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    const auto enabled = [&](const QString& p) {
        return bool(tab.contentsModel()->flags(tab.indexOfPath(p, ImportTabHDF::ImportCol)) &
                    Qt::ItemIsEnabled);
    };
    check(tab, "/grp/a");
    // Checking a group disables the checkboxes of its members, here /grp/sub/t.
    check(tab, "/grp/sub");
    EXPECT_FALSE(enabled("/grp/sub/t"));
    check(tab, "/grp");
    for (const char* p : {"/grp/a", "/grp/b", "/grp/sub", "/grp/sub/t"})
        EXPECT_FALSE(enabled(p)) << p;
    // Only the group path is passed; its members come with it.
    EXPECT_EQ(tab.itemParameters().front().second.repr(), "['/grp']");
    check(tab, "/grp", false);
    // the members come back, but the checked subgroup keeps its own disabled
    EXPECT_TRUE(enabled("/grp/a"));
    EXPECT_TRUE(enabled("/grp/sub"));
    EXPECT_FALSE(enabled("/grp/sub/t"));
    EXPECT_EQ(tab.itemParameters().front().second.repr(), "['/grp/a', '/grp/sub']");

    check(tab, "/grp");
    Document doc;
    ImportRequest r = request(doc, file);
    // The prefix goes in front of every dataset name, so a becomes p_a and the attribute name bee
    // becomes p_bee.
    r.prefix = "p_";
    r.linked = true;
    tab.doImport(r);
    // Only /grp is imported, so its three datasets a, b and sub/t each appear once.
    EXPECT_EQ(tab.statusText(), "Import complete (3 datasets)");
    // Without a slice b keeps its 3x4 shape; here the default ranges come out as x=(0, 4) and
    // y=(0, 3), the column and row counts.
    EXPECT_EQ(contents(doc),
              "p_a=[1.0, 2.0, 3.0, 4.0, 5.0]\n"
              "p_bee=2d 3x4 [0.0, 1.0, 2.0, 3.0, 10.0, 11.0, 12.0, 13.0, 20.0, 21.0, 22.0, 23.0] "
              "x=(0.0, 4.0) y=(0.0, 3.0)\n"
              "p_t=text['2009-01-02T00:00:00', '2009-01-01T00:01:00']");
    // linked=true ties each dataset to the file it was read from.
    ASSERT_TRUE(doc.getData("p_a")->linked);
    EXPECT_EQ(doc.getData("p_a")->linked->filename(), file);
}

TEST_F(ImportTabs, SlicesDecideWhetherAnItemCanBeImported) {
    const QString file = writeHDF5("slices.h5");
    ImportTabHDF tab(ImportTabHDF::Format::HDF5);
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    const auto checkable = [&](const QString& p) {
        return bool(tab.contentsModel()->flags(tab.indexOfPath(p, ImportTabHDF::ImportCol)) &
                    Qt::ItemIsUserCheckable);
    };
    const QModelIndex slice = tab.indexOfPath("/grp/b", ImportTabHDF::SliceCol);
    // Each case types a slice and gives the text shown afterwards and whether the item stays
    // checkable; a rejected entry keeps the previous slice, which is why the third and fourth
    // cases still show "0:2, 3", and ":, :" clears it.
    struct Case {
        const char* typed;
        const char* shown;
        bool importable;
    } cases[] = {
        {"1, 2", "1, 2", false},    // a single element: no dimension left
        {"0:2, 3", "0:2, 3", true}, // one dimension left
        {"1", "0:2, 3", true},      // wrong number of parts: not taken
        {"a:b, :", "0:2, 3", true}, // not a slice: not taken
        {":, :", "", true},         // nothing selected is no slice
    };
    // Checked first so the first case can uncheck it by leaving no dimension.
    check(tab, "/grp/b");
    for (const Case& c : cases) {
        tab.contentsModel()->setData(slice, QString::fromUtf8(c.typed));
        EXPECT_EQ(slice.data().toString(), c.shown) << c.typed;
        EXPECT_EQ(checkable("/grp/b"), c.importable) << c.typed;
    }
    tab.contentsModel()->setData(slice, "1, 2");
    // No paths are listed because the single-element slice removed the check.
    EXPECT_EQ(tab.itemParameters().front().second.repr(), "[]"); // unchecked by the slice
    tab.contentsModel()->setData(slice, "0:2, 3");
    // Checked again, since becoming uncheckable cleared the earlier check.
    check(tab, "/grp/b");
    Document doc;
    tab.doImport(request(doc, file));
    // Rows 0 and 1 of column 3 give 3 and 13.
    EXPECT_EQ(describeData(doc, "bee"), "[3.0, 13.0]");
}

TEST_F(ImportTabs, FITSTreeAndImport) {
    const QString file = writeFITS("tab.fits");
    ImportTabHDF tab(ImportTabHDF::Format::FITS);
    // FITS uses its own form file.
    EXPECT_EQ(tab.formName(), "import_fits.ui");
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    // The primary image is listed as hdu0 and shows 2×3 for the 3x2 image; the table extension
    // appears in lower case with one child per column.
    EXPECT_EQ(rows(tab), (QStringList{
                             "/hdu0|Numeric|2×3|hdu0|x",
                             "/events||||x",
                             "/events/energy|Numeric|3|energy|x",
                             "/events/label|Text|3|label|x",
                         }))
        << rows(tab).join('\n').toStdString();
    // The FITS form has no date option box.
    EXPECT_EQ(tab.findChild<QWidget*>("datebox"), nullptr);
    check(tab, "/hdu0");
    check(tab, "/events/label");
    edit(tab, "/events/label", ImportTabHDF::ImportAsCol, "names");
    Document doc;
    tab.doImport(request(doc, file));
    EXPECT_EQ(tab.statusText(), "Import complete (2 datasets)");
    Document ref;
    CommandInterface ci(&ref);
    call(ci, "ImportFileFITS", {Value(file), strs({"/hdu0", "/events/label"})},
         kw({{"namemap", Value::parseLiteral(u"{'/events/label': 'names'}")}}));
    EXPECT_EQ(contents(doc), contents(ref));
    EXPECT_EQ(describeData(doc, "names"), "text['p', 'q', 'r']");
}

TEST_F(ImportTabs, DamagedFilesShowCannotOpenAndTheTabCarriesOn) {
    const QString good = writeHDF5("good.h5");
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // cut short, bytes flipped after the signature, not HDF5 at all, absent
    QByteArray flipped = bytes;
    // Every seventh byte from offset 8 on is XORed with a fixed mask, so the file still starts
    // like HDF5 while its structure is corrupt.
    for (int i = 8; i < flipped.size(); i += 7)
        flipped[i] = char(flipped[i] ^ 0x5a);
    const std::pair<const char*, QByteArray> damaged[] = {
        {"cut.h5", bytes.left(bytes.size() / 3)},
        {"flipped.h5", flipped},
        {"text.h5", QByteArray("not an HDF5 file\n")},
    };
    ImportTabHDF tab(ImportTabHDF::Format::HDF5);
    Document doc;
    // One tab serves all damaged files, so each failed preview must leave it usable for the next.
    for (const auto& [name, content] : damaged) {
        const QString path = fixtureDir() + "/" + name;
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        const bool ok = tab.doPreview(path, "utf_8", QString());
        // A failed preview replaces the tree by a single row reading Cannot open file that cannot
        // be checked.
        if (!ok) {
            EXPECT_EQ(rows(tab), QStringList{"/Cannot open file||||-"}) << name;
        }
        // a flipped file may still list; importing everything fails cleanly
        tab.doImport(request(doc, path));
        // Either the preview worked or the import put an error in the status text; in both cases
        // doImport must return normally.
        EXPECT_TRUE(ok || tab.statusText().startsWith("Error: ")) << name;
    }
    EXPECT_FALSE(tab.doPreview(fixtureDir() + "/absent.h5", "utf_8", QString()));
    // An existing file's name with an extra character is another absent file.
    EXPECT_FALSE(tab.doPreview(good + "x", "utf_8", QString()));
    // After the failures the good file still previews with all nine rows.
    EXPECT_TRUE(tab.doPreview(good, "utf_8", QString()));
    EXPECT_EQ(rows(tab).size(), 9);
    ImportTabHDF fits(ImportTabHDF::Format::FITS);
    // A valid HDF5 file is not FITS, so the FITS tab shows the same Cannot open file row.
    EXPECT_FALSE(fits.doPreview(good, "utf_8", QString()));
    EXPECT_EQ(rows(fits), QStringList{"/Cannot open file||||-"});
}

TEST_F(ImportTabs, ListingStopsAtTheLimit) {
    const QString file = writeHDF5("limit.h5");
    // The second argument caps how many nodes are listed; all 9 fit under 100.
    const FileContents all = listHDF5Contents(file, 100);
    EXPECT_EQ(all.nodes.size(), 9u);
    EXPECT_FALSE(all.truncated);
    // With a cap of 4 the depth-first order stops after /grp, /grp/a, /grp/b and /grp/sub, and
    // truncated is set.
    const FileContents some = listHDF5Contents(file, 4);
    EXPECT_EQ(some.nodes.size(), 4u);
    EXPECT_TRUE(some.truncated);
    EXPECT_EQ(some.nodes[3].path, "/grp/sub");
    const FileContents fits = listFITSContents(writeFITS("limit.fits"), 2);
    EXPECT_EQ(fits.nodes.size(), 2u);
    EXPECT_TRUE(fits.truncated);
}

TEST_F(ImportTabs, HostileStructureIsListedWithinBounds) {
    // groups nested 400 deep, a group linked into itself, a hostile name
    const QString file = fixtureDir() + "/hostile.h5";
    hid_t f =
        H5Fcreate(QFile::encodeName(file).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    QByteArray path;
    // Builds /g, /g/g and so on, 400 levels deep, one group per step.
    for (int i = 0; i < 400; ++i) {
        path += "/g";
        H5Gclose(H5Gcreate2(f, path.constData(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    }
    // A hard link from inside /g back to /g makes a cycle for any walk that follows links.
    EXPECT_GE(H5Lcreate_hard(f, "/g", f, "/g/loop", H5P_DEFAULT, H5P_DEFAULT), 0);
    const hsize_t n = 2;
    hid_t space = H5Screate_simple(1, &n, nullptr);
    // Created without a write, so it reads back as HDF5's default fill of zeros, as the expected
    // [0.0, 0.0] shows.
    H5Dclose(H5Dcreate2(f, "/we'ird \"name\"", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT,
                        H5P_DEFAULT));
    H5Sclose(space);
    H5Fclose(f);

    // The cap is far above the node count, so any stop comes from the walk itself, as the false
    // truncated flag confirms.
    const FileContents c = listHDF5Contents(file, 100000);
    EXPECT_FALSE(c.truncated);
    // the loop is listed once and not followed; the walk stops deep down
    int loops = 0;
    for (const ContentsNode& node : c.nodes)
        loops += node.name() == "loop";
    EXPECT_EQ(loops, 1);
    // Between 200 and 300 nodes: fewer than the 400 nested groups, so the walk ends deep down
    // rather than near the top.
    EXPECT_LT(c.nodes.size(), 300u);
    EXPECT_GT(c.nodes.size(), 200u);
    ImportTabHDF tab(ImportTabHDF::Format::HDF5);
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    const QString weird = "/we'ird \"name\"";
    ASSERT_TRUE(tab.indexOfPath(weird).isValid());
    // The name with quotes and a space must survive as a tree path, an import parameter and a
    // dataset name.
    check(tab, weird);
    Document doc;
    tab.doImport(request(doc, file));
    EXPECT_EQ(tab.statusText(), "Import complete (1 datasets)");
    EXPECT_EQ(describeData(doc, "we'ird \"name\""), "[0.0, 0.0]");
}

TEST_F(ImportTabs, ReloadOfALinkedFileFromTheBrowser) {
    const QString file = writeHDF5("reload.h5");
    ImportTabHDF tab(ImportTabHDF::Format::HDF5);
    ASSERT_TRUE(tab.doPreview(file, "utf_8", QString()));
    check(tab, "/grp/a");
    Document doc;
    ImportRequest r = request(doc, file);
    r.linked = true;
    tab.doImport(r);
    ASSERT_EQ(describeData(doc, "a"), "[1.0, 2.0, 3.0, 4.0, 5.0]");

    // the file changes on disk
    hid_t f = H5Fopen(QFile::encodeName(file).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    hid_t ds = H5Dopen2(f, "/grp/a", H5P_DEFAULT);
    const double fresh[5] = {9, 8, 7, 6, 5};
    EXPECT_GE(H5Dwrite(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, fresh), 0);
    H5Dclose(ds);
    H5Fclose(f);

    DatasetBrowserWidget w(&doc);
    // Grouping by file name gives one top-level row per linked file, found below by comparing
    // fileName with the fixture path.
    w.setGrouping(BrowserGrouping::Filename);
    QModelIndex node;
    for (int row = 0; row < w.model()->rowCount(); ++row)
        if (w.model()->fileName(w.model()->index(row, 0)) == file) node = w.model()->index(row, 0);
    ASSERT_TRUE(node.isValid());
    w.view()->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    ASSERT_EQ(w.selectedFiles(), QStringList{file});
    std::unique_ptr<QMenu> menu(w.makeContextMenu(nullptr));
    ASSERT_TRUE(menu);
    QAction* reload = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Reload") reload = a;
    ASSERT_TRUE(reload);
    // With nothing connected to reloadRequested, Reload rereads the file itself and reports in a
    // message box named reloadresult.
    reload->trigger();
    EXPECT_EQ(describeData(doc, "a"), "[9.0, 8.0, 7.0, 6.0, 5.0]");
    auto* box = w.findChild<QMessageBox*>("reloadresult");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Reloaded datasets:\na");
    box->close();

    // with a reload dialog connected, the browser hands the files over
    QStringList asked;
    // The lambda records the files handed over, so the second trigger can be checked without
    // rereading anything.
    QObject::connect(&w, &DatasetBrowserWidget::reloadRequested,
                     [&](const QStringList& files) { asked = files; });
    reload->trigger();
    EXPECT_EQ(asked, QStringList{file});
}

} // namespace
