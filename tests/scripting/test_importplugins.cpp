// Import through plugins: the "ImportFilePlugin" command and its operation
// (names, custom definitions and their undo, the link line, reload), the
// built-in readers' edge cases, and hostile files that must end in a
// message rather than a crash, a hang or a huge allocation.
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/linkedfile.h"
#include "document/saving.h"
#include "python/pyconvert_p.h"

#include "python/pythonruntime.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "scripting/documentloader.h"
#include "scripting/importcommands.h"
#include "scripting/importplugins.h"
#include "testsupport.h"
#include <pybind11/eval.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// Each value goes through Value::floatRepr, and the values are joined with ", " inside brackets;
// an empty column gives "[]", which is what an offset past the end of a file is expected to
// produce.
QString numbers(const Column& c) {
    QStringList out;
    for (double v : c)
        out << Value::floatRepr(v);
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A dataset in one line: "[1.0, 2.0] +-[0.1, 0.2]", "2d[[1.0, 2.0]]".
QString summary(const DatasetBase& ds) {
    // The casts are tried in a fixed order and the first match wins; a dataset that matches none
    // of the four kinds prints as "?", so an unexpected type shows up as a mismatch in the
    // expected string rather than a crash.
    if (auto* t = dynamic_cast<const DatasetText*>(&ds))
        return QStringLiteral("text") + Value::strings(t->data()).repr();
    if (auto* d2 = dynamic_cast<const Dataset2D*>(&ds)) {
        QStringList rows;
        const NDArray& a = d2->data();
        // Rows are printed outer and columns inner, so a.at(r, c) for r = 0 comes first; for the
        // QDP datagroup case the file's rows 1 2 and 4 5 appear here as [[1.0, 4.0], [2.0, 5.0]].
        for (std::size_t r = 0; r < a.rows(); ++r) {
            QStringList row;
            for (std::size_t c = 0; c < a.cols(); ++c)
                row << Value::floatRepr(a.at(r, c));
            rows << QLatin1Char('[') + row.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        QString s = QStringLiteral("2d[") + rows.join(QStringLiteral(", ")) + QLatin1Char(']');
        // Each axis range is optional and is appended only when set, giving for example " x=(0.0,
        // 3.0) y=(0.0, 2.0)"; a 2D dataset without ranges prints its values alone.
        for (const auto& [axis, r] : {std::pair{"x", d2->xrange()}, std::pair{"y", d2->yrange()}})
            if (r)
                s += QStringLiteral(" %1=(%2, %3)")
                         .arg(QLatin1String(axis), Value::floatRepr(r->first),
                              Value::floatRepr(r->second));
        return s;
    }
    if (auto* nd = dynamic_cast<const DatasetND*>(&ds)) {
        QStringList dims;
        // Only the shape is summarised, not the values, so numpy.zeros((1, 1, 2)) prints as "nd(1,
        // 1, 2)".
        const NDArray values = nd->data();
        for (std::size_t n : values.shape())
            dims << QString::number(n);
        return QStringLiteral("nd(") + dims.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    auto* d = dynamic_cast<const Dataset1DBase*>(&ds);
    if (!d) return QStringLiteral("?");
    // Errors follow the values in a fixed order, symmetric, then positive, then negative, each
    // only when that column exists; a QDP "read terr" line yields "[1.0, 2.0] +[0.1, 0.3] -[-0.2,
    // -0.1]", with negative errors kept as the file gives them.
    QString s = numbers(d->data());
    if (d->serr()) s += QStringLiteral(" +-") + numbers(d->serr());
    if (d->perr()) s += QStringLiteral(" +") + numbers(d->perr());
    if (d->nerr()) s += QStringLiteral(" -") + numbers(d->nerr());
    return s;
}

// The whole document becomes "name=summary" parts joined by "; " in the order doc.data() yields
// them; an empty document gives "", which the undo test relies on.
QString contents(const Document& doc) {
    QStringList out;
    for (const auto& [name, ds] : doc.data())
        out << name + QLatin1Char('=') + summary(*ds);
    return out.join(QStringLiteral("; "));
}

// All tests share this directory, so a name such as f.bin written by one test is overwritten by
// the next; mkpath also succeeds when the directory already exists.
QString dir() {
    const QString d = testTempDir() + QStringLiteral("/importplugins");
    QDir().mkpath(d);
    return d;
}

QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir() + QLatin1Char('/') + name;
    QFile f(path);
    // Truncate matters when a name is rewritten, as reload.bin is: without it a shorter write
    // would leave the old trailing bytes. A failed open is recorded as a test failure, but the
    // path is still returned.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The QFile destructor closes the file on return, so the bytes are on disk before any import
    // reads the path.
    f.write(bytes);
    return path;
}

// Runs Python with `path` bound to the file name, to write array files.
QString writeWithPython(const QString& name, const char* code) {
    // The snippet runs with a fresh globals dict holding only builtins, path and dirname, so cases
    // cannot see each other's variables; dirname lets a snippet write companion files such as
    // one.qdp, or a marker file.
    const QString path = dir() + QLatin1Char('/') + name;
    // The runtime must be started before the GIL can be taken; a Python exception raised by the
    // snippet comes out of py::exec as a C++ exception.
    PythonRuntime::start();
    py::gil_scoped_acquire gil;
    py::dict g;
    g["__builtins__"] = py::module_::import("builtins");
    g["path"] = pyconvert::toPyStr(path);
    g["dirname"] = pyconvert::toPyStr(dir());
    py::exec(code, g);
    return path;
}

// Pairs are appended in the order given, so the keyword order of a call is kept.
ValueDict kw(std::initializer_list<std::pair<const char*, Value>> items) {
    ValueDict d;
    for (const auto& [k, v] : items)
        d.emplace_back(Value(k), v);
    return d;
}

// Saving with a document file name lets the link be written relative to that file's directory, as
// 'f.bin' in LinkLineCarriesThePluginParameters; without a name the script keeps the full path,
// which is what a loader later reports as missing.
QString savedText(const Document& doc, const QString& filename = QString()) {
    QString text;
    QTextStream out(&text);
    saveDocumentText(doc, out, filename);
    // QTextStream buffers its output; without the flush the returned text could miss its end.
    out.flush();
    return text;
}

// Each test gets a fresh Document and a CommandInterface bound to it; ci is declared after doc
// because members are initialised in declaration order and ci takes &doc.
class ImportPlugins : public ::testing::Test {
protected:
    // Registration happens once for the suite, before any test calls run(), which looks the
    // command up by name.
    static void SetUpTestSuite() { registerStandardImportCommands(); }

    // The plugin name and the file go in as the two positional arguments and the options as
    // keywords; the command's return value is passed back unchanged, for some plugins a tuple of
    // the dataset names and the custom definitions.
    Value run(const QString& plugin, const QString& file, const ValueDict& kwargs = {}) {
        for (const auto& e : CommandInterface::importCommands())
            if (e.name == QLatin1String("ImportFilePlugin"))
                return e.function(ci, {Value(plugin), Value(file)}, kwargs);
        ADD_FAILURE() << "ImportFilePlugin is not registered";
        return Value();
    }
    // The error message of an import that must fail and leave the
    // document as it was.
    QString failure(const QString& plugin, const QString& file, const ValueDict& kwargs = {}) {
        // The contents and the undo history length are taken before the call and compared after
        // the exception, so a failed import may neither leave data behind nor add an undo entry.
        // If nothing is thrown, the empty string returned makes the caller's check fail as well.
        const QString before = contents(doc);
        const std::size_t history = doc.undoHistory().size();
        try {
            run(plugin, file, kwargs);
        } catch (const std::exception& e) {
            EXPECT_EQ(contents(doc), before);
            EXPECT_EQ(doc.undoHistory().size(), history);
            return QString::fromUtf8(e.what());
        }
        ADD_FAILURE() << "import did not fail: " << contents(doc).toStdString();
        return QString();
    }

    Document doc;
    CommandInterface ci{&doc};
};

// Each case clears the document first, so the expected string describes only that case's dataset,
// and a failing case's snapshot in failure() starts from an empty document.
TEST_F(ImportPlugins, BinaryBytes) {
    const QString f = writeFile("f.bin", QByteArray("\x00\x01\x00\x02", 4));
    const QString odd = writeFile("odd.bin", QByteArray("\x00\x01\x00", 3));
    struct Case {
        QString file;
        ValueDict kwargs;
        QString expected; // contents, or the start of the error message after "!"
    };
    // The extra pairs are appended after the defaults, so {"name", ""} gives a second name entry;
    // the expected error shows that the later entry is the one used.
    const auto be16 = [](std::initializer_list<std::pair<const char*, Value>> more) {
        ValueDict d = kw({{"name", "d"}, {"datatype", "int16"}, {"endian", "big"}});
        for (const auto& [k, v] : more)
            d.emplace_back(Value(k), v);
        return d;
    };
    // Worked values: bytes 00 01 00 02 read as big-endian int16 are 1 and 2; offset 2 leaves only
    // 00 02, that is 2; without "endian" they read as 256 and 512. An offset of 2^62 gives no
    // values, while a length of 2^62 is clipped to the file's two values.
    const Case cases[] = {
        {f, be16({}), "d=[1.0, 2.0]"},
        {f, be16({{"offset", 2}}), "d=[2.0]"},
        {f, be16({{"length", 1}}), "d=[1.0]"},
        {f, kw({{"name", "d"}, {"datatype", "uint8"}}), "d=[0.0, 1.0, 0.0, 2.0]"},
        {f, kw({{"name", "d"}, {"datatype", "int16"}}), "d=[256.0, 512.0]"},
        // more than the file holds is what the file holds
        {f, be16({{"offset", Value(std::int64_t(1) << 62)}}), "d=[]"},
        {f, be16({{"length", Value(std::int64_t(1) << 62)}}), "d=[1.0, 2.0]"},
        {odd, be16({}), "!Error converting data for file '" + odd + "'\n\n"},
        {f, be16({{"offset", -1}}), "!Error converting data for file"},
        {f, be16({{"name", ""}}), "!Please provide a name for the dataset"},
        {dir() + "/missing.bin", be16({}),
         "!Error while reading file '" + dir() + "/missing.bin'\n\n"},
    };
    for (const Case& c : cases) {
        doc.wipe();
        // Error cases are matched by their start, because the messages continue after "\n\n" with
        // details.
        if (c.expected.startsWith('!')) {
            EXPECT_TRUE(failure("Binary import", c.file, c.kwargs).startsWith(c.expected.mid(1)))
                << c.expected.toStdString();
        } else {
            run("Binary import", c.file, c.kwargs);
            EXPECT_EQ(contents(doc), c.expected);
        }
    }
}

TEST_F(ImportPlugins, LinkLineCarriesThePluginParameters) {
    const QString f = writeFile("f.bin", QByteArray("\x00\x01\x00\x02", 4));
    // The "prefix" option is put in front of the dataset name, so the dataset is p_d, as checked
    // below.
    run("Binary import", f,
        kw({{"datatype", "int16"}, {"linked", true}, {"name", "d"}, {"prefix", "p_"}}));
    const QString saved = savedText(doc, dir() + QStringLiteral("/doc.orx"));
    EXPECT_TRUE(saved.contains(QStringLiteral(
        "ImportFilePlugin('Binary import', 'f.bin', datatype='int16', linked=True, name='d', "
        "prefix='p_')\n")))
        << saved.toStdString();
    // The import appears once in the saved text, and its options are written in the order shown,
    // with the file name relative to doc.orx.
    EXPECT_EQ(saved.count(QStringLiteral("ImportFilePlugin")), 1);

    EXPECT_EQ(doc.getData("p_d")->linked->filename(), f);

    // loading runs the line again; a moved file is asked for, as for any import
    const QString script = savedText(doc);
    const QString moved = dir() + QStringLiteral("/moved.bin");
    QFile::remove(moved);
    // Renaming the file makes the saved path missing, so loading has to ask where the file went.
    ASSERT_TRUE(QFile::rename(f, moved));
    Document scratch;
    CommandInterpreter interpreter(&scratch);
    Document other;
    QStringList asked;
    LoadAnswers answers;
    // The callback records each missing name and answers with the new location, and the import
    // line is then run again against that file.
    answers.importerror = [&](const QString& name, const QString&) -> std::optional<QString> {
        asked << name;
        return moved;
    };
    executeScript(other, QString(), script, &answers);
    EXPECT_EQ(asked, QStringList{f});
    EXPECT_EQ(contents(other), "p_d=[256.0, 512.0]"); // little-endian, the default
    EXPECT_TRUE(other.getData("p_d")->linked);
}

TEST_F(ImportPlugins, ClipboardAndVerboseOutput) {
    // The file argument {clipboard} makes the plugin read the text set here; "4 5\n6" becomes one
    // dataset of three values, read across and then down.
    QGuiApplication::clipboard()->setText(QStringLiteral("4 5\n6"));
    QString said;
    // With verbose set, the command reports the datasets it created through ci.output.
    ci.verbose = true;
    ci.output = [&](const QString& text) { said += text; };
    run("Example plugin", QStringLiteral("{clipboard}"), kw({{"name", "c"}}));
    EXPECT_EQ(contents(doc), "c=[4.0, 5.0, 6.0]");
    EXPECT_EQ(said, "Imported datasets c\n");
    const QString f = writeFile("enc.txt", "1\n");
    // Both a bad encoding and an empty dataset name must be rejected without changing the
    // document.
    EXPECT_EQ(failure("Example plugin", f, kw({{"encoding", "nosuch"}})),
              "Unknown encoding 'nosuch'");
    EXPECT_EQ(failure("Example plugin", f, kw({{"name", ""}})),
              "The plugin returned a dataset without a name");
}

TEST_F(ImportPlugins, ReloadOfALinkedPluginImport) {
    const QString f = writeFile("reload.bin", QByteArray("\x01\x02", 2));
    run("Binary import", f, kw({{"name", "b"}, {"datatype", "uint8"}, {"linked", true}}));
    // The tag is set so the test can check that reloading replaces the values but keeps the tags
    // and the link.
    ci.TagDatasets("mine", {"b"});
    EXPECT_EQ(contents(doc), "b=[1.0, 2.0]");
    // The new file holds three bytes, so the reloaded dataset grows from two values to three.
    writeFile("reload.bin", QByteArray("\x07\x08\x09", 3));
    ReloadResult r = reloadLinkedDatasets(doc);
    EXPECT_EQ(r.names, QStringList{"b"});
    EXPECT_EQ(contents(doc), "b=[7.0, 8.0, 9.0]");
    EXPECT_TRUE(doc.getData("b")->linked);
    EXPECT_EQ(doc.getData("b")->tags, QSet<QString>{"mine"});
    // a reload the plugin refuses keeps the values
    writeFile("reload.bin", QByteArray());
    QFile::remove(f);
    // With the file gone, the reload reports one error for b and keeps the values from the
    // previous reload.
    r = reloadLinkedDatasets(doc);
    EXPECT_EQ(r.errors, (ImportErrorCounts{{"b", 1}}));
    EXPECT_EQ(contents(doc), "b=[7.0, 8.0, 9.0]");
}

TEST_F(ImportPlugins, QDPFiles) {
    struct Case {
        const char* text;
        ValueDict kwargs;
        QString expected; // contents, or "!" and the error
    };
    // In the first case, "read serr 1" gives column 1 a following error column, so row "1 0.1 5"
    // yields vec1 = 1 ± 0.1 and vec2 = 5. In the datagroup case the 2D block takes file columns 1
    // and 2, and the left-over column 3 becomes the 1D dataset vec3.
    const Case cases[] = {
        {"read serr 1\n1 0.1 5\n2 0.2 6\n", {}, "vec1=[1.0, 2.0] +-[0.1, 0.2]; vec2=[5.0, 6.0]"},
        {"skip single\n1\n2\nno\n3\n", {}, "vec1_1=[1.0, 2.0]; vec1_2=[3.0]"},
        // a single "no" is a missing row unless skipping; two end a group in double mode
        {"1\nno\n2\n", {}, "vec1=[1.0, nan, 2.0]"},
        {"skip double\n1\nno\n2\nno\nno\n3\n", {}, "vec1_1=[1.0, nan, 2.0]; vec1_2=[3.0]"},
        {"! comment\nREAD TERR 1\n1 0.1 -0.2 ! trailing\n2 -0.1 0.3\n",
         {},
         "vec1=[1.0, 2.0] +[0.1, 0.3] -[-0.2, -0.1]"},
        {"1 2 -\n3\n", kw({{"names", Value::strings({"a", "", "c"})}}),
         "a=[1.0]; c=[2.0]; vec3=[3.0]"},
        {"dg 1 1 1 2 2\nxaxis lin 0 2\n1 2 3\n4 5 6\n",
         {},
         "vec2d1=2d[[1.0, 4.0], [2.0, 5.0]] x=(-1.0, 3.0) y=(0.0, 2.0); vec3=[3.0, 6.0]"},
        {"1 x\n", {}, "!Cannot convert '1 x' to numbers"},
        {"read serr 1\n1\n", {}, "!Data line ends within the errors of vector 1"},
        {"read zerr 1\n", {}, "!read command takes terr/serr"},
        {"read serr a\n", {}, "!read command takes list of columns separated by spaces"},
        {"skip up\n", {}, "!skip command takes single/double/off"},
        {"dg 1 2\n", {}, "!invalid 2d datagroup command"},
        {"dg 1 1 1 5 5\n1 2\n", {}, "!Invalid 2D data in file"},
        {"xaxis lin a b\n", {}, "!invalid axis range"},
    };
    for (const Case& c : cases) {
        doc.wipe();
        // Every case reuses t.qdp; writeFile truncates it, and QDP errors are compared in full
        // rather than by their start.
        const QString f = writeFile("t.qdp", c.text);
        if (c.expected.startsWith('!')) {
            EXPECT_EQ(failure("QDP import", f, c.kwargs), c.expected.mid(1)) << c.text;
        } else {
            run("QDP import", f, c.kwargs);
            EXPECT_EQ(contents(doc), c.expected) << c.text;
        }
    }
}

TEST_F(ImportPlugins, QDPIncludesStopAtACycle) {
    // inc_a and inc_b include each other, so reading a must stop with an error instead of
    // recursing.
    writeFile("inc_b.qdp", "@inc_a.qdp\n2\n");
    const QString a = writeFile("inc_a.qdp", "@inc_b.qdp\n1\n");
    EXPECT_TRUE(failure("QDP import", a).startsWith("QDP file includes itself"));
    // an include that cannot be opened is left out; one that can is read in place
    writeFile("inc_c.qdp", "7\n");
    const QString d = writeFile("inc_d.qdp", "@nosuch.qdp\n@inc_c.qdp\n8\n");
    run("QDP import", d);
    // The missing include is skipped, and inc_c's value 7 is placed where its include line stands,
    // before the 8 that follows it.
    EXPECT_EQ(contents(doc), "vec1=[7.0, 8.0]");
}

TEST_F(ImportPlugins, ArrayFiles) {
    const QString npz = writeWithPython(
        "order.npz", "import numpy\nnumpy.savez(path, b=numpy.arange(2), a=numpy.ones((2, 3)))");
    Value r = run("NPZ import", npz);
    // The names come back as a then b, and the empty second list means no custom definitions.
    EXPECT_EQ(r.repr(), "(['a', 'b'], [])");
    // By default a 2D array with three columns is read as values, positive errors and negative
    // errors, one column each, so the 2x3 array of ones gives two values with errors of +1 and -1.
    EXPECT_EQ(contents(doc), "a=[1.0, 1.0] +[1.0, 1.0] -[-1.0, -1.0]; b=[0.0, 1.0]");
    doc.wipe();
    run("NPZ import", npz, kw({{"errorsin2d", false}}));
    // With errorsin2d false, the same array stays a 2D dataset whose ranges follow its shape: 3
    // columns give x=(0.0, 3.0) and 2 rows give y=(0.0, 2.0).
    EXPECT_EQ(contents(doc),
              "a=2d[[1.0, 1.0, 1.0], [1.0, 1.0, 1.0]] x=(0.0, 3.0) y=(0.0, 2.0); b=[0.0, 1.0]");

    struct Case {
        const char* code;
        QString expected;
    };
    // A two-column array is read as values and symmetric errors, byte strings become a text
    // dataset, a datetime becomes a number of seconds (60.0 here), a three-dimensional array
    // becomes an ND dataset, and complex numbers are rejected.
    const Case cases[] = {
        {"numpy.save(path, numpy.array([[1., .5], [2., .25]]))", "x=[1.0, 2.0] +-[0.5, 0.25]"},
        {"numpy.save(path, numpy.array([b'ab', b'c']))", "x=text['ab', 'c']"},
        {"numpy.save(path, numpy.array(['2009-01-01T00:01'], dtype='datetime64[s]'))", "x=[60.0]"},
        {"numpy.save(path, numpy.zeros((1, 1, 2)))", "x=nd(1, 1, 2)"},
        {"numpy.save(path, numpy.array([1+2j]))", "!Unsupported array type"},
    };
    for (const Case& c : cases) {
        doc.wipe();
        const QString f = writeWithPython(
            "case.npy", (QStringLiteral("import numpy\n") + c.code).toUtf8().constData());
        if (c.expected.startsWith('!')) {
            EXPECT_EQ(failure("NPY import", f, kw({{"name", "x"}})), c.expected.mid(1));
        } else {
            run("NPY import", f, kw({{"name", "x"}}));
            EXPECT_EQ(contents(doc), c.expected) << c.code;
        }
    }
    // NPY import needs a "name" keyword; without one it fails before touching the document.
    EXPECT_EQ(
        failure("NPY import",
                writeWithPython("blank.npy", "import numpy\nnumpy.save(path, numpy.ones(2))")),
        "Please provide a name for the dataset");
}

// Files that claim more than they hold, hold what must not be run, or
// never end: each is a message, and no more memory than the file's size.
TEST_F(ImportPlugins, HostileFilesFailCleanly) {
    struct Case {
        const char* plugin;
        const char* file;
        const char* code;
        const char* error; // start of the message
    };
    // Each message is matched by its start only; the huge.npy case expects the error to state the
    // 16 bytes the file really holds.
    const Case cases[] = {
        {"NPY import", "huge.npy",
         "h = b\"{'descr': '<f8', 'fortran_order': False, 'shape': (100000000000, 100000), }\"\n"
         "h = h.ljust(127) + b'\\n'\n"
         "open(path, 'wb').write(b'\\x93NUMPY\\x01\\x00' + len(h).to_bytes(2, 'little') + h + "
         "bytes(16))",
         "Error while reading file: the file holds 16 bytes"},
        // unpickling would run os.system and leave a marker file
        {"NPY import", "pickle.npy",
         "import numpy, os\n"
         "class Evil:\n"
         "    def __reduce__(self):\n"
         "        return (os.system, ('touch ' + dirname + '/unpickled',))\n"
         "a = numpy.empty(1, dtype=object); a[0] = Evil()\n"
         "numpy.save(path, a, allow_pickle=True)",
         "Error while reading file: arrays of Python objects are not read"},
        {"NPY import", "trunc.npy",
         "import io, numpy\nb = io.BytesIO(); numpy.save(b, numpy.arange(100.))\n"
         "open(path, 'wb').write(b.getvalue()[:-3])",
         "Error while reading file: the file holds"},
        {"NPY import", "notnpy.npy", "open(path, 'wb').write(b'hello')",
         "Error while reading file"},
        {"NPZ import", "many.npz",
         "import zipfile\n"
         "with zipfile.ZipFile(path, 'w') as z:\n"
         "    for i in range(10001): z.writestr('a%i.npy' % i, b'')",
         "File is not in NPZ format\n\ntoo many arrays (10001)"},
        // a member that declares 4 GiB
        {"NPZ import", "bomb.npz",
         "import numpy, struct\nnumpy.savez(path, a=numpy.arange(3))\n"
         "d = bytearray(open(path, 'rb').read()); i = d.find(b'PK\\x01\\x02')\n"
         "d[i + 24:i + 28] = struct.pack('<I', 0xfffffff0)\nopen(path, 'wb').write(d)",
         "File is not in NPZ format\n\narrays larger than"},
        {"NPZ import", "text.npz", "open(path, 'w').write('not a zip')",
         "File is not in NPZ format"},
        {"Gnuplot 2D data import plugin", "ragged.data",
         "open(path, 'w').write('0 0 1\\n1 0 2\\n\\n0 1 3\\n')", "Blocks of different lengths"},
        {"Gnuplot 2D data import plugin", "short.data", "open(path, 'w').write('0 0\\n')",
         "Too few columns in file"},
        {"Gnuplot 2D data import plugin", "text.data", "open(path, 'w').write('0 0 z\\n')",
         "Non-numeric data in file"},
        {"QDP import", "self.qdp", "open(path, 'w').write('@self.qdp\\n1\\n')",
         "QDP file includes itself"},
        // includes of includes could multiply without end
        {"QDP import", "fan.qdp",
         "open(dirname + '/one.qdp', 'w').write('1\\n')\n"
         "open(path, 'w').write('@one.qdp\\n' * 2000)",
         "Too many included QDP files"},
        // one long row among many short ones would pad to billions of values
        {"QDP import", "ragged.qdp",
         "open(path, 'w').write(' '.join(['1'] * 200000) + '\\n' + '1\\n' * 200000)",
         "Rows of very different lengths in QDP file"},
    };
    for (const Case& c : cases) {
        // Each file is written by its Python snippet and imported with name "x", and failure()
        // checks that the document and the undo history are unchanged.
        const QString f = writeWithPython(c.file, c.code);
        const QString msg = failure(c.plugin, f, kw({{"name", "x"}}));
        EXPECT_TRUE(msg.startsWith(QLatin1String(c.error))) << c.file << ": " << msg.toStdString();
    }
    // The marker file exists only if the object array was unpickled, so its absence shows that the
    // pickle was not run.
    EXPECT_FALSE(QFile::exists(dir() + "/unpickled"));
    // self.qdp serves here only as an existing path; the message must name the unknown plugin.
    EXPECT_TRUE(failure("No such plugin", dir() + "/self.qdp").contains("No such plugin"));
}

TEST_F(ImportPlugins, Previews) {
    // Six bytes plus 16 'z' make 22, so the dump has one full line of 16 and one line of 6; in the
    // text column the bytes 00, 20 and 80 appear as '.', while letters and '~' appear as
    // themselves.
    const QString bin = writeFile("p.bin", QByteArray("AB\x00 ~\x80", 6) + QByteArray(16, 'z'));
    const QString npz = writeWithPython(
        "p.npz", "import numpy\nnumpy.savez(path, b=numpy.arange(2), a=numpy.ones((2, 3), 'f4'))");
    const QString npy = writeWithPython("p.npy", "import numpy\nnumpy.save(path, numpy.arange(3))");
    const QString txt = writeFile("p.txt", QByteArray(5000, 'x'));
    struct Case {
        const char* plugin;
        QString file;
        QString text;
        bool ok;
    };
    // A long text file is previewed as its first 4096 characters out of 5000, and an unknown
    // plugin name gives ok false.
    const Case cases[] = {
        {"Binary import", bin,
         "File length: 22 bytes\n"
         "0000  41 42 00 20 7e 80 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a   AB..~.zzzzzzzzzz\n"
         "0010  7a 7a 7a 7a 7a 7a   zzzzzz",
         true},
        {"NPZ import", npz,
         "Name: a\n Shape: (2, 3)\n Datatype: float32 (<f4)\n\n"
         "Name: b\n Shape: (2,)\n Datatype: int64 (<i8)\n",
         true},
        {"NPZ import", txt, "File is not in NPZ format", false},
        {"NPY import", npy, "Array shape: (3,)\nArray datatype: int64 (<i8)\n[0 1 2]", true},
        {"NPY import", txt, "Not an NPY file", false},
        {"NPY import", dir() + "/none.npy", "Cannot read file", false},
        {"Example plugin", txt, QString(4096, 'x'), true},
        {"No such plugin", txt, "Unknown import plugin 'No such plugin'", false},
    };
    for (const Case& c : cases) {
        // Previews read a file without importing it; the result carries the text and an ok flag,
        // and a failure is text with ok false rather than an exception.
        const importplugins::Preview p = importplugins::preview(c.plugin, c.file, "utf_8", {});
        EXPECT_EQ(p.text, c.text) << c.plugin;
        EXPECT_EQ(p.ok, c.ok) << c.plugin;
    }
}

TEST_F(ImportPlugins, GnuplotBlocksFormAGrid) {
    // blocks in any order: points are sorted by y, then x
    const QString f = writeFile("g.data", "# x y z\n1 5 4\n0 5 3\n\n\n0 2 1\n1 2 2\n");
    // Blank lines separate the blocks. Each z is transformed as (z - 1) * 2, so 1, 2, 3, 4 become
    // 0, 2, 4, 6. Sorted by y, then x, the row for y=2 is [0.0, 2.0] and the row for y=5 is [4.0,
    // 6.0], with ranges set by the smallest and largest x and y.
    run("Gnuplot 2D data import plugin", f, kw({{"name", "g"}, {"subtract", 1.0}, {"mult", 2.0}}));
    EXPECT_EQ(contents(doc), "g=2d[[0.0, 2.0], [4.0, 6.0]] x=(0.0, 1.0) y=(2.0, 5.0)");
}

TEST_F(ImportPlugins, ExamplePluginDefinitionsAreUndoneWithTheImport) {
    const QString f = writeFile("example.txt", "skipped line\n1 2\n3\n");
    // After the skipped first line, the values 1, 2 and 3 become v * 2 - 1, that is 1, 3 and 5;
    // the subtract value is given as a string, and the suffix turns the dataset name into name_s.
    const Value r = run("Example plugin", f,
                        kw({{"skip", 1}, {"mult", 2}, {"subtract", "1"}, {"suffix", "_s"}}));
    EXPECT_EQ(r.repr(), "(['name_s'], [('constant', 'testconst', '42'), "
                        "('function', 'testfunc(x)', 'testconst*x**2')])");
    EXPECT_EQ(contents(doc), "name_s=[1.0, 3.0, 5.0]");
    const CustomList& defs = doc.evaluate()->customList(QStringLiteral("definition"));
    ASSERT_EQ(defs.size(), 2);
    EXPECT_EQ(defs[0].name, "testconst");
    EXPECT_EQ(defs[1].name, "testfunc(x)");
    EXPECT_EQ(defs[1].value, Value("testconst*x**2"));

    // A single undo removes both the dataset and the two definitions the plugin added, so they
    // belong to one undoable operation.
    doc.undoOperation();
    EXPECT_EQ(contents(doc), "");
    EXPECT_TRUE(doc.evaluate()->customList(QStringLiteral("definition")).isEmpty());
}

} // namespace
