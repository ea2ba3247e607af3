// Saving and loading whole documents, as text and as HDF5: what is saved
// comes back the same, the questions of a load are asked as they should be,
// a failed save leaves the earlier file alone, and files that are not
// documents are refused without harm.
#include "common/testsupport.h"
#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/hdf5document.h"
#include "document/saving.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "scripting/documentloader.h"
#include "scripting/scriptoperations.h"
#include "setting/preferences.h"
#include "widgets/registry.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

// The runtime is started and the widgets registered once for the whole suite; TearDown sets the
// transient unsafe_mode setting back to false after every test, so a document trusted in one test
// does not leave later tests trusting theirs.
class Saving : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
    void TearDown() override { transient_settings().set("unsafe_mode", Value(false)); }
};

// Every file these tests write goes under the test temporary directory.
QString tempPath(const QString& name) {
    return QDir(testTempDir()).filePath(name);
}

// A file that cannot be opened yields a marker text instead of empty bytes, so a missing file does
// not compare equal to an empty one.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Truncate replaces any earlier content; an ASSERT failure here returns only from this helper, and
// the calling test carries on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The text document without its time stamp.
QString textOf(const Document& doc, const QString& filename) {
    // The filename is passed through to saveDocumentText; every comparison in these tests uses the
    // same name, so anything that depends on it matches.
    QString text;
    QTextStream out(&text);
    saveDocumentText(doc, out, filename);
    out.flush();
    // Only the time stamp line is dropped, so two saves made at different moments compare equal
    // line for line.
    QStringList kept;
    for (const QString& l : text.split('\n'))
        if (!l.startsWith("# Saved at "))
            kept << l;
    return kept.join('\n');
}

// Only the unsafe question is answered, always with yes; any other answer keeps its default.
LoadAnswers allowing() {
    LoadAnswers a;
    a.unsafe = [] { return true; };
    return a;
}

// Every number of every dataset as its bits (NaN as such: its sign and
// payload carry nothing), texts as literals.
QString valueBits(const Document& doc) {
    // Produces one line per dataset: the name and a colon, each number as hex bits followed by a
    // space, and a bar after each array; 1.0 gives "3ff0000000000000 " and -0.0 gives
    // "8000000000000000 ", so signed zeros stay apart.
    QByteArray out;
    const auto add = [&](const double* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(p[i])) { // every NaN is the same missing value
                out += "nan ";
                continue;
            }
            quint64 bits;
            std::memcpy(&bits, p + i, sizeof bits);
            out += QByteArray::number(bits, 16) + ' ';
        }
        out += '|';
    };
    // Both documents being compared are walked the same way, so their lines line up in the same
    // order.
    for (const auto& [name, ds] : doc.data()) {
        out += name.toUtf8() + ':';
        if (auto d = std::dynamic_pointer_cast<Dataset1DBase>(ds)) {
            // The data column and the three error columns each add their numbers and a bar; a null
            // column adds the bar alone, so an empty Dataset gives four bars.
            for (const Column& c : {d->data(), d->serr(), d->perr(), d->nerr()})
                add(c.data(), c.isNull() ? 0 : c.size());
        } else if (auto d2 = std::dynamic_pointer_cast<Dataset2DBase>(ds)) {
            const NDArray a = d2->data();
            add(a.data(), a.size());
        } else if (auto nd = std::dynamic_pointer_cast<DatasetNDBase>(ds)) {
            const NDArray a = nd->data();
            add(a.data(), a.size());
            for (std::size_t s : a.shape())
                out += QByteArray::number(qulonglong(s)) + ',';
        } else if (auto t = std::dynamic_pointer_cast<DatasetText>(ds)) {
            // Text datasets are written as the repr of their string list, so quotes, newlines and
            // non-ASCII text are compared exactly.
            out += Value::strings(t->data()).repr().toUtf8();
        }
        out += '\n';
    }
    return QString::fromUtf8(out);
}

// ---------------------------------------------------------------- round trips

// Documents built by random command sequences are saved, loaded and saved
// again, through text and through HDF5, and give the same text both times.
TEST_F(Saving, RandomDocumentsComeBackTheSame) {
    // Setting ORLIX_FUZZ_SEED replays a run; otherwise a fresh seed is drawn, and the trace below
    // prints the seed of each round.
    const QByteArray given = qgetenv("ORLIX_FUZZ_SEED");
    const unsigned seed0 = given.isEmpty() ? unsigned(std::random_device{}()) : given.toUInt();
    // The names include the empty name, "." and "..", slashes, backslashes, backticks, quotes, a
    // tab, a combining accent and a 200-character name, all of which the save must escape and
    // restore.
    const QStringList names{"a", "b", "x", "a b", "\u00fc\u00df", "it's", "x/y", "a\\b",
                            "e\u0301", "q\"", "_1", "t\tab", "b`q", "", ".", "..", "long" + QString(200, 'n')};
    // Numbers are Python expressions evaluated by the interpreter, so NaN, infinities, subnormals
    // and exact fractions enter the data as the commands produce them.
    const QStringList numbers{"0.1", "-0.0", "1e308", "5e-324", "float('nan')", "float('inf')",
                              "-float('inf')", "2**60 + 1", "1/3", "-123456.789e-200",
                              "2.2250738585072014e-308", "0"};
    const QStringList texts{"'plain'", "'\u00e9\\n'", "\"it's\"", "'a\\\\b'", "''",
                            "'\\u2028x'", "'`'"};
    const QStringList settings{"width", "height", "leftMargin", "hide", "label", "min", "max",
                               "log", "Border/width", "Line/color"};
    const QStringList values{"'3cm'", "True", "False", "'\u00fc'", "0.5", "'12pt'", "-1e-300"};

    // Four rounds with consecutive seeds, each with its own document and its own files.
    for (unsigned round = 0; round < 4; ++round) {
        const unsigned seed = seed0 + round;
        SCOPED_TRACE("ORLIX_FUZZ_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto pick = [&](const QStringList& l) -> QString { return l[int(rng() % l.size())]; };
        // Names pass through Value::repr so they reach the script as Python string literals,
        // whatever characters they hold.
        const auto quoted = [](const QString& s) -> QString { return Value(s).repr(); };
        // Builds a list literal of n picked numbers, such as "[0.1, 1/3]" for n = 2.
        const auto numlist = [&](int n) -> QString {
            QStringList l;
            for (int i = 0; i < n; ++i)
                l << pick(numbers);
            return "[" + l.join(", ") + "]";
        };

        Document doc;
        doc.makeDefaultDoc();
        CommandInterpreter interp(&doc);
        QString err;
        // Command output is dropped and error text gathered in err, so a random command that fails
        // only adds text there and the remaining steps still run.
        interp.setFiles([](const QString&) {}, [&](const QString& t) { err += t; });
        for (int step = 0; step < 120; ++step) {
            // One n per step, so in case 1 the data column and the three error columns all get the
            // same length, from 1 to 5.
            const int n = int(rng() % 5) + 1;
            QString line;
            // Thirteen branches: cases 0 to 11 are listed, and the default, reached only by 12,
            // adds a setting reference.
            switch (rng() % 13) {
            case 0:
                line = "SetData(" + quoted(pick(names)) + ", " + numlist(n) + ")";
                break;
            case 1:
                line = "SetData(" + quoted(pick(names)) + ", " + numlist(n) +
                       ", symerr=" + numlist(n) + ", negerr=" + numlist(n) +
                       ", poserr=" + numlist(n) + ")";
                break;
            case 2:
                line = "SetDataText(" + quoted(pick(names)) + ", [" + pick(texts) + ", " +
                       pick(texts) + "])";
                break;
            case 3:
                line = "SetDataND(" + quoted(pick(names)) + ", " +
                       pick({"[[[1, 2]], [[3, 0.1]]]", "[[1, 2, 3]]", "[5e-324]",
                             "[[1], [2], [3]]", "[[[[1]]]]", "[]"}) + ")";
                break;
            case 4:
                line = "SetData2D(" + quoted(pick(names)) + ", [[1, 0.1], [" + pick(numbers) +
                       ", 4]], " +
                       pick({"xrange=(0, 1)", "xedge=[0, 1, 3]", "xcent=[1, 2]",
                             "yrange=(-1e300, 1e300)", "ycent=[0.1, 0.7]"}) + ")";
                break;
            case 5:
                line = "SetDataDateTime(" + quoted(pick(names)) + ", [" +
                       pick({"0", "86400.5", "-1.25", "1234567.000001", "float('nan')"}) +
                       ", 3600])";
                break;
            case 6:
                line = "SetDataExpression(" + quoted(pick(names)) + ", " +
                       quoted(pick({"a*2", "x+1", "`a b`/3"})) + ", linked=True)";
                break;
            case 7:
                line = "TagDatasets(" + quoted(pick({"tag", "t/2", "\u00e9", "a`b"})) + ", [" +
                       quoted(pick(names)) + "])";
                break;
            case 8:
                line = "AddCustom(" + pick({"'constant'", "'function'"}) + ", " +
                       pick({"'k'", "'f(x)'", "'g(a, b)'"}) + ", " +
                       quoted(pick({"1.5", "x**2", "a*b + 1"})) + ")";
                break;
            case 9:
                line = "Add(" + pick({"'page'", "'graph'", "'axis'"}) + ", name=" +
                       quoted(pick({"p", "g 2", "\u00fc", "a'b"})) + ")";
                break;
            case 10:
                line = "Set(" + quoted(pick(settings)) + ", " + pick(values) + ")";
                break;
            case 11:
                line = "To(" + pick({"'/'", "'..'", "'page1'", "'page1/graph1'"}) + ")";
                break;
            default:
                line = "SetToReference(" + quoted(pick(settings)) + ", " +
                       quoted(pick({"/page1/width", "../x/min", "/StyleSheet/axis/min"})) +
                       ")";
                break;
            }
            // With ORLIX_FUZZ_TRACE set, every command goes to stderr, so a failing sequence can
            // be read back step by step.
            if (qEnvironmentVariableIsSet("ORLIX_FUZZ_TRACE")) std::fprintf(stderr, "%d %s\n", step, qPrintable(line));
            // Each command runs as its own script, ending with a newline.
            interp.run(line + "\n");
        }

        const QString txtname = tempPath("random.orx");
        const QString h5name = tempPath("random.orxh5");
        // The reference text is taken before any save, and every later textOf uses txtname too, so
        // the file name plays no part in the comparisons.
        const QString text = textOf(doc, txtname);
        saveDocument(doc, txtname, "orx");
        saveDocument(doc, h5name, "hdf5");

        LoadAnswers yes = allowing();
        Document fromText;
        // The yes answers let any unsafe content of the saved file run; on failure the saved text
        // is printed.
        ASSERT_NO_THROW(loadDocument(fromText, txtname, "orx", &yes)) << text.toStdString();
        EXPECT_EQ(textOf(fromText, txtname), text);
        EXPECT_EQ(valueBits(fromText), valueBits(doc));

        Document fromH5;
        ASSERT_NO_THROW(loadDocument(fromH5, h5name, "hdf5", &yes));
        EXPECT_EQ(textOf(fromH5, txtname), text);
        EXPECT_EQ(valueBits(fromH5), valueBits(doc));

        // and once more through HDF5 from the loaded text document
        saveDocument(fromText, h5name, "hdf5");
        // The third trip starts from the document loaded from text, so a loaded document has to
        // save to HDF5 just as the original did.
        Document again;
        ASSERT_NO_THROW(loadDocument(again, h5name, "hdf5", &yes));
        EXPECT_EQ(textOf(again, txtname), text);
        // A freshly loaded document reports no changes and nothing to undo.
        EXPECT_FALSE(again.isModified());
        EXPECT_FALSE(again.canUndo());
    }
}

// Values that text forms lose easily come back bit for bit from both forms.
TEST_F(Saving, AwkwardValuesComeBackBitForBit) {
    // Signed zero, the smallest subnormal, the most negative finite value, a subnormal next to the
    // normal range, NaN, both infinities and values needing 17 digits, all of which a short
    // decimal form would lose.
    const std::vector<double> v{0.1 + 0.2, -0.0, 5e-324, -1.7976931348623157e308,
                                2.2250738585072009e-308, nan_, inf_, -inf_, 1.0 / 3, 1e22};
    Document doc;
    doc.makeDefaultDoc();
    // Only finite values are scaled; NaN and the infinities pass unchanged, so every column
    // carries the same special values, while -1 turns 0.1 + 0.2 into -0.30000000000000004.
    const auto col = [&](double scale) {
        std::vector<double> out;
        for (double x : v)
            out.push_back(std::isfinite(x) ? x * scale : x);
        return NDArray(out);
    };
    doc.setData("x y", std::make_shared<Dataset>(col(1), col(0.5), col(-1), col(2)));
    doc.setData("dates", std::make_shared<DatasetDateTime>(
                             NDArray{0, 1234567.123456, -86400.5, 4e9, nan_}));
    // The 10 values are laid out as a 2x5 array.
    doc.setData("img", std::make_shared<Dataset2D>(NDArray(Column(v), {2, 5}), std::nullopt,
                                                   std::make_pair(-0.0, 0.1 + 0.2)));
    // The same 10 values as a 5x1x2 cube, so the shape has to come back along with the order.
    doc.setData("cube", std::make_shared<DatasetND>(NDArray(Column(v), {5, 1, 2})));
    // An empty shape vector gives a zero-dimensional array that still holds one value.
    doc.setData("one", std::make_shared<DatasetND>(NDArray(Column(std::vector<double>{0.1}),
                                                           std::vector<std::size_t>{})));
    // A Dataset built with no arguments, so the save must cope with nothing in it.
    doc.setData("none", std::make_shared<Dataset>());
    // Texts with the empty string, triple quotes, a backslash, a newline, non-ASCII letters and a
    // line separator, each of which needs escaping in a script.
    doc.setData("t", std::make_shared<DatasetText>(
                         QStringList{"", "'''", "\\", "a\nb", "\u00e9\u4e2d", "x\u2028y"}));
    for (const char* mode : {"orx", "hdf5"}) {
        SCOPED_TRACE(mode);
        const QString file = tempPath(QStringLiteral("awkward.") + mode);
        saveDocument(doc, file, mode);
        Document back;
        // No answers are passed, so this document must load without any question being asked.
        ASSERT_NO_THROW(loadDocument(back, file, mode));
        // Names are compared as ordered lists, so a dataset lost or added on the way shows up here
        // too.
        EXPECT_EQ(back.datasetNames(), doc.datasetNames());
        EXPECT_EQ(valueBits(back), valueBits(doc));
    }
}

// In an HDF5 document the data sit under their escaped names, readable by
// other tools, and tags and the compatibility level come back.
TEST_F(Saving, HDF5LayoutNamesTagsAndCompatLevel) {
    Document doc;
    doc.makeDefaultDoc();
    // A compatibility level of 0 is set so the loads below can show it comes back.
    doc.setCompatLevel(0);
    doc.setData("x/y", std::make_shared<Dataset>(NDArray{1, 2}));
    doc.setData("a`b", std::make_shared<DatasetText>(QStringList{"p"}));
    doc.setData("..", std::make_shared<Dataset>(NDArray{3}));
    // The tag "a/b" holds a slash, so it has to be escaped just as dataset names are.
    doc.getData("x/y")->tags << "first" << "a/b";
    doc.getData("a`b")->tags << "first";
    const QString file = tempPath("layout.orxh5");
    saveDocument(doc, file, "hdf5");
    // Saving also records the file name in the document.
    EXPECT_EQ(doc.filename, file);

    // The file is opened with the HDF5 library alone, so the layout must be readable without this
    // program's loader.
    const hid_t f = H5Fopen(QFile::encodeName(file).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    // A slash in a name becomes `SL and a backtick `BT, and ".." gets a `NM prefix, so "x/y" is
    // stored as the group x`SLy holding a dataset named data.
    for (const char* path : {"/Orlix/Data/x`SLy/data", "/Orlix/Data/a`BTb/data",
                             "/Orlix/Data/`NM../data",
                             "/Orlix/Document/Tags/first", "/Orlix/Document/document"})
        EXPECT_GT(H5Lexists(f, path, H5P_DEFAULT), 0) << path;
    H5Fclose(f);

    for (const char* mode : {"orx", "hdf5"}) {
        SCOPED_TRACE(mode);
        const QString name = tempPath(QStringLiteral("level.") + mode);
        saveDocument(doc, name, mode);
        Document back;
        loadDocument(back, name, mode);
        EXPECT_EQ(back.compatLevel(), 0);
        // The names come back in byte order, "..", "a`b", "x/y", not in the order they were set.
        EXPECT_EQ(back.datasetNames(), (QStringList{"..", "a`b", "x/y"}));
        EXPECT_EQ(back.getData("x/y")->tags, (QSet<QString>{"first", "a/b"}));
        EXPECT_EQ(back.getData("a`b")->tags, QSet<QString>{"first"});
    }
}

// ---------------------------------------------------------------- questions

struct Asked {
    int unsafe = 0;
    QStringList files;
};

TEST_F(Saving, UnsafeContentIsAskedAboutOnceAndRefusalFails) {
    // The script sets a, imports a module, sets b, then saves a copy; the import and the Save are
    // the unsafe parts.
    const QString file = tempPath("unsafe.orx");
    writeBytes(file, "SetData('a', [1])\nimport os\nSetData('b', [2])\nSave('" +
                         QFile::encodeName(tempPath("unsafe-copy.orx")) + "')\n");
    // Refusal first, then consent; asked is counted afresh in each pass.
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        Document doc;
        int asked = 0;
        LoadAnswers a;
        a.unsafe = [&] {
            ++asked;
            return allow;
        };
        if (allow) {
            // With consent the whole script runs, b included.
            ASSERT_NO_THROW(loadDocument(doc, file, "orx", &a));
            // Consenting marks the document as trusted, which is why the later Save ran without
            // asking again.
            EXPECT_TRUE(doc.evaluate()->secureDocument());
            EXPECT_TRUE(doc.hasData("b"));
            // Save ran without a second question: the document was trusted
            EXPECT_TRUE(QFile::exists(tempPath("unsafe-copy.orx")));
        } else {
            // A refused load must throw LoadError; reaching the next line means the load went
            // through.
            try {
                loadDocument(doc, file, "orx", &a);
                ADD_FAILURE() << "loaded";
            } catch (const LoadError& e) {
                EXPECT_EQ(e.message(), "Unsafe command in script");
            }
            EXPECT_FALSE(doc.hasData("a")); // refused before anything ran
        }
        // Both answers follow exactly one question.
        EXPECT_EQ(asked, 1);
    }

    // an unsafe command alone is asked about when it runs
    const QString saving = tempPath("saving.orx");
    // This script has no import, only a Save between two SetData commands.
    writeBytes(saving, "SetData('a', [1])\nSave('" +
                           QFile::encodeName(tempPath("never.orx")) + "')\nSetData('b', [1])\n");
    Document doc;
    try {
        // No answers are passed, and the Save, reached while the script runs, ends the load with
        // the same error as a refusal.
        loadDocument(doc, saving, "orx");
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.message(), "Unsafe command in script");
    }
    // Commands before the Save have run and those after have not, and the Save itself wrote
    // nothing.
    EXPECT_TRUE(doc.hasData("a"));
    EXPECT_FALSE(doc.hasData("b"));
    EXPECT_FALSE(QFile::exists(tempPath("never.orx")));
}

// An import command that reads a file; registered for these tests, as each
// import kind registers its own.
Value importTestFile(CommandInterface& ci, const ValueList& args, const ValueDict&) {
    // The first argument is the file to read, looked up on the import path; the second names the
    // text dataset that receives the whole content as one string.
    const QString name = ci.findFileOnImportPath(args.at(0).toStr());
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportFileError(f.errorString());
    // An unreadable file throws ImportFileError, which is what leads the loader to the importerror
    // question.
    ci.SetDataText(args.at(1).toStr(), {QString::fromUtf8(f.readAll())});
    return Value();
}

TEST_F(Saving, MovedDataFileIsAskedForAndCancellingFails) {
    CommandInterface::registerImportCommand("ImportTestFile", importTestFile, 0);
    writeBytes(tempPath("moved.txt"), "content");
    const QString file = tempPath("moved.orx");
    writeBytes(file, "ImportTestFile('gone/missing.txt', 'd')\nSetData('after', [1])\n");

    Document doc;
    QStringList asked;
    LoadAnswers a;
    // Each question is answered with a path: first one that still does not exist, so the question
    // comes again, then the real file.
    a.importerror = [&](const QString& name, const QString&) -> std::optional<QString> {
        asked << name;
        if (asked.size() == 1)
            return tempPath("still-missing.txt");
        return tempPath("moved.txt");
    };
    ASSERT_NO_THROW(loadDocument(doc, file, "orx", &a));
    // The second question names the path given in the first answer, not the name written in the
    // script.
    EXPECT_EQ(asked, (QStringList{"gone/missing.txt", tempPath("still-missing.txt")}));
    EXPECT_EQ(std::dynamic_pointer_cast<DatasetText>(doc.getData("d"))->data(),
              QStringList{"content"});

    // Returning no path cancels the load at the first question.
    LoadAnswers cancel;
    cancel.importerror = [](const QString&, const QString&) { return std::nullopt; };
    try {
        loadDocument(doc, file, "orx", &cancel);
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
        EXPECT_TRUE(e.message().startsWith("Error reading file 'gone/missing.txt':\n\n"))
            << e.message().toStdString();
    }
    // The first load did set "after"; it is gone here, so the second load cleared the document
    // before its script ended on the cancelled import.
    EXPECT_FALSE(doc.hasData("after"));
}

TEST_F(Saving, ScriptErrorKeepsWhatWasBuilt) {
    const QString file = tempPath("halfway.orx");
    // A Python exception halfway through the script.
    writeBytes(file, "SetData('a', [1])\nraise ValueError('stop here')\nSetData('b', [2])\n");
    Document doc;
    try {
        loadDocument(doc, file, "orx");
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
        // The error's message is the exception's own text, and its backtrace names the document
        // file.
        EXPECT_EQ(e.message(), "stop here");
        EXPECT_TRUE(e.backtrace().contains("halfway.orx")) << e.backtrace().toStdString();
    }
    // What the lines before the exception built stays in the document; nothing after it ran.
    EXPECT_TRUE(doc.hasData("a"));
    EXPECT_FALSE(doc.hasData("b"));
}

// Hostile value blocks: each is refused with the reader's message, quickly,
// and never allocates what the text only declares.
TEST_F(Saving, HostileValueBlocksAreRefused) {
    // Each case gives a script, and the text that must appear in either the error's message or its
    // backtrace.
    const struct {
        const char* what;
        QByteArray script;
        const char* message;
    } cases[] = {
        {"a hundred thousand levels of empty lines",
         "ImportStringND('n', '''\n1\n" + QByteArray(100000, '\n') + "2\n''')\n",
         "Could not convert data to n-D matrix"},
        {"a declared shape of 16e18 values",
         "ImportStringND('n', '''\nshape 4000000000 4000000000\n1\n''')\n",
         "Could not convert data to n-D matrix"},
        {"more dimensions than any array has",
         "ImportStringND('n', '''\nshape " + QByteArray("1 ").repeated(40) + "\n1\n''')\n",
         "Could not convert data to n-D matrix"},
        {"blocks of unequal shape", "ImportStringND('n', '''\n1 2\n\n3\n''')\n",
         "Could not convert data to n-D matrix"},
        {"no values", "ImportStringND('n', '''\n\n''')\n", "Needs at least a 1D dataset"},
        {"a word among the numbers", "ImportString2D('a', '''\n1 2\nx 3\n''')\n",
         "Could not interpret number 'x'"},
        {"rows of unequal length", "ImportString2D('a', '''\n1 2\n3\n''')\n",
         "Could not convert data to 2D matrix"},
        {"edges neither ascending nor descending",
         "ImportString2D('a', '''\nxedge 0 1 0\n1 2\n''')\n",
         "xedge are not ascending or descending"},
        {"edges of the wrong length", "ImportString2D('a', '''\nxedge 0 1\n1 2\n''')\n",
         "xedge and yedge lengths must be data shape+1"},
        {"a range of one value", "ImportString2D('a', '''\nxrange 1\n1 2\n''')\n",
         "xrange is not two numerical values"},
        {"a second name without its block", "ImportString2D(['a', 'b'], '''\n1 2\n''')\n",
         "No data could be imported for dataset"},
        {"an unclosed descriptor name and a block never ended",
         "ImportString('`x(numeric)', '''\n1 2\n", "unterminated triple-quoted string"},
    };
    // All cases reuse one file name; writeBytes replaces the previous script each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = tempPath("hostileblock.orx");
        writeBytes(file, c.script);
        Document doc;
        try {
            loadDocument(doc, file, "orx");
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& e) {
            // Either the message or the backtrace may carry the reader's text, so either one is
            // accepted.
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message)) ||
                        e.backtrace().contains(QLatin1String(c.message)))
                << e.message().toStdString();
        }
        // No case may leave a dataset called n behind.
        EXPECT_FALSE(doc.hasData("n"));
    }
}

TEST_F(Saving, TrustedDirectoriesAreNotAskedAbout) {
    // The trusted directory is made inside the test temporary directory.
    const QString dir = tempPath("trusted");
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath("doc.orx");
    writeBytes(file, "import math\nSetData('a', [math.pi])\n");
    // Listing the directory in secure_dirs makes files in it trusted; the unsafe callback below
    // fails the test if it is ever called.
    settingdb().set("secure_dirs", Value::strings({dir}));
    Document doc;
    LoadAnswers a;
    a.unsafe = [] {
        ADD_FAILURE() << "asked";
        return false;
    };
    EXPECT_NO_THROW(loadDocument(doc, file, "orx", &a));
    // The list is emptied again before the checks, so no later test finds the directory trusted.
    settingdb().set("secure_dirs", Value::list());
    EXPECT_TRUE(doc.evaluate()->secureDocument());
    EXPECT_TRUE(doc.hasData("a"));
}

// The style sheet and the custom definitions go out to their own files and
// come back through the operations that load them.
TEST_F(Saving, StyleSheetAndCustomFilesComeBack) {
    Document doc;
    doc.makeDefaultDoc();
    CommandInterpreter interp(&doc);
    // One style sheet setting and two custom definitions, one of them using the other.
    interp.run("Set('/StyleSheet/axis/Label/size', '17pt')\n"
               "AddCustom('constant', 'k', '2.5')\nAddCustom('function', 'f(x)', 'x*k')\n");
    const QString sheet = tempPath("sheet.orxstyle"), custom = tempPath("defs.orxcustom");
    saveStyleSheetFile(doc, sheet);
    saveCustomDefinitionsFile(doc, custom);
    const QString sheetText = QString::fromUtf8(fileBytes(sheet));
    EXPECT_TRUE(sheetText.startsWith("# Orlix exported stylesheet (version "));
    // The exported line carries the setting path without a leading slash.
    EXPECT_TRUE(sheetText.contains("Set('StyleSheet/axis/Label/size', '17pt')\n"));
    EXPECT_TRUE(QString::fromUtf8(fileBytes(custom)).startsWith("# Orlix custom definitions"));

    Document other;
    other.makeDefaultDoc();
    // Loading goes through document operations, just as in the program, instead of running the
    // files as scripts.
    other.applyOperation(std::make_unique<OperationLoadStyleSheet>(sheet));
    other.applyOperation(std::make_unique<OperationLoadCustom>(custom));
    const auto body = [](const Document& d) {
        QString text;
        QTextStream out(&text);
        exportStyleSheet(d, out);
        d.evaluate()->saveCustomDefinitions(out);
        out.flush();
        // Everything from the first blank line on is kept, dropping the header lines above it,
        // which may differ between exports, such as the version line.
        return text.mid(text.indexOf("\n\n"));
    };
    EXPECT_EQ(body(other), body(doc));
}

// Value blocks are read by the commands; the same text elsewhere, inside a
// literal of the script, stays the literal it was.
TEST_F(Saving, ValueBlocksInsideOtherLiteralsStayText) {
    // A line that looks like the start of a numeric value block.
    const QByteArray inner = "ImportString('x(numeric)','''\n1\n''')\n";
    const QString file = tempPath("literal.orx");
    // The first block sits inside a Python triple-quoted string, and a second ImportString opener
    // sits in a comment; only the last ImportString is a command.
    writeBytes(file, "s = \"\"\"\n" + inner + "\"\"\"  # ImportString('y', '''\n" +
                         "SetDataText('s', [s])\nImportString('z(numeric)', '''\n2 # 3\n''')\n");
    Document doc;
    ASSERT_NO_THROW(loadDocument(doc, file, "orx"));
    // Neither x nor y exists, so neither lookalike was taken as a command.
    EXPECT_EQ(doc.datasetNames(), (QStringList{"s", "z"}));
    EXPECT_EQ(std::dynamic_pointer_cast<DatasetText>(doc.getData("s"))->data(),
              QStringList{QString::fromUtf8("\n" + inner)});
    // In the value block "2 # 3", the first value read is 2.
    EXPECT_EQ(std::dynamic_pointer_cast<Dataset>(doc.getData("z"))->data()[0], 2.0);
}

// ---------------------------------------------------------------- refused files

// Writes an HDF5 file with what make() puts into it.
template <class F> void makeHDF5(const QString& path, F make) {
    // H5F_ACC_TRUNC creates the file or empties an existing one, so each case starts from a blank
    // file.
    const hid_t f =
        H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    make(f);
    H5Fclose(f);
}

void strAttr(hid_t obj, const char* name, const char* value) {
    const hid_t t = H5Tcopy(H5T_C_S1);
    // The fixed-length string type counts the terminating zero, so a value of n characters needs n
    // + 1 bytes.
    H5Tset_size(t, std::strlen(value) + 1);
    const hid_t s = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(obj, name, t, s, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, t, value);
    H5Aclose(a);
    H5Sclose(s);
    H5Tclose(t);
}

void intAttr(hid_t obj, const char* name, long long value) {
    const hid_t s = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(obj, name, H5T_NATIVE_LLONG, s, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_LLONG, &value);
    H5Aclose(a);
    H5Sclose(s);
}

// A skeleton document whose /Orlix/Data gets what data() adds.
template <class F> void skeleton(const QString& path, long long format, F data) {
    // A minimal document: a root group carrying the format and version attributes, a Document
    // group whose dataset holds a one-line script that sets s, and a Data group that the caller
    // fills.
    makeHDF5(path, [&](hid_t f) {
        const hid_t root = H5Gcreate2(f, "Orlix", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        intAttr(root, "orx_format", format);
        // This version text reappears in the message of the format 2 case.
        strAttr(root, "orx_version", "9.9");
        const hid_t doc = H5Gcreate2(root, "Document", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t t = H5Tcopy(H5T_C_S1);
        const char script[] = "SetData('s', [1])\n";
        // sizeof counts the closing zero of the script, so the stored string keeps its terminator.
        H5Tset_size(t, sizeof script);
        const hsize_t one[1] = {1};
        const hid_t sp = H5Screate_simple(1, one, nullptr);
        const hid_t ds = H5Dcreate2(doc, "document", t, sp, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(ds, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, script);
        H5Dclose(ds);
        H5Sclose(sp);
        H5Tclose(t);
        const hid_t g = H5Gcreate2(root, "Data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        data(g);
        H5Gclose(g);
        H5Gclose(doc);
        H5Gclose(root);
    });
}

// A member group of kind `kind` holding one array `member` of the given
// type and dimensions, declared but (for big ones) never written.
void memberWith(hid_t data, const char* kind, const char* member, hid_t type,
                std::vector<hsize_t> dims) {
    // Each case gets at most one member, so the fixed group name m never clashes.
    const hid_t g = H5Gcreate2(data, "m", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    strAttr(g, "orx_datatype", kind);
    const hid_t sp = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    // Chunked storage with chunks of one element; HDF5 stores a chunk only when it is written, so
    // a declared 2^40 values take almost no space on disk.
    std::vector<hsize_t> chunk(dims.size(), 1);
    H5Pset_chunk(dcpl, int(chunk.size()), chunk.data());
    const hid_t ds = H5Dcreate2(g, member, type, sp, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(sp);
    H5Gclose(g);
}

TEST_F(Saving, WhatIsNotADocumentIsRefusedWithoutHarm) {
    // The part of the error shared by every file that is not a document.
    const QString notdoc = "is not a Orlix saved document";
    Document good;
    good.makeDefaultDoc();
    // 20000 values of 1.5 make the valid file large enough that halving it and flipping bytes from
    // offset 512 on reach its stored content.
    good.setData("x", std::make_shared<Dataset>(NDArray(Column(std::size_t(20000), 1.5))));
    const QString valid = tempPath("valid.orxh5");
    saveDocument(good, valid, "hdf5");
    // The valid file's bytes are kept, so the truncated and corrupt cases can be built from them.
    const QByteArray validBytes = fileBytes(valid);

    struct Case {
        const char* what;
        const char* mode;
        std::function<void(const QString&)> make;
        QString message; // contained in the error; empty: loads
    };
    // 2^40 doubles would be 8 TiB; a loader that allocated what is declared could not go on.
    const hsize_t huge = hsize_t(1) << 40;
    // Cases cover text files, missing files, files that are not HDF5, HDF5 files of other layouts,
    // and skeletons with one member that is wrong in a single way.
    const std::vector<Case> cases = {
        {"empty text file", "orx", [](const QString& p) { writeBytes(p, ""); },
         "is not a valid Orlix document"},
        {"binary file named .orx", "orx",
         [](const QString& p) { writeBytes(p, QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11)); },
         "is not a valid Orlix document"},
        {"invalid UTF-8", "orx", [](const QString& p) { writeBytes(p, "SetData('\xff', [1])\n"); },
         "is not a valid Orlix document"},
        {"missing file", "orx", [](const QString& p) { QFile::remove(p); },
         "Cannot open document"},
        {"text file as HDF5", "hdf5", [](const QString& p) { writeBytes(p, "SetData('a', [1])"); },
         notdoc},
        {"truncated HDF5", "hdf5",
         [&](const QString& p) { writeBytes(p, validBytes.left(validBytes.size() / 2)); }, notdoc},
        {"corrupt HDF5", "hdf5",
         [&](const QString& p) {
             QByteArray b = validBytes;
             // Every 97th byte from offset 512 on is XORed with 0x5a, spreading damage through the
             // file while leaving its first 512 bytes alone.
             for (int i = 512; i < b.size(); i += 97)
                 b[i] = char(b[i] ^ 0x5a);
             writeBytes(p, b);
         },
         notdoc},
        {"another program's HDF5", "hdf5",
         [](const QString& p) {
             makeHDF5(p, [](hid_t f) {
                 H5Gclose(H5Gcreate2(f, "results", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
             });
         },
         notdoc},
        {"format 2", "hdf5", [](const QString& p) { skeleton(p, 2, [](hid_t) {}); },
         "This document version (2) is not supported. It was written by Orlix 9.9.\n"
         "This Orlix only supports document version 1."},
        {"format attribute of the wrong type", "hdf5",
         [](const QString& p) {
             makeHDF5(p, [](hid_t f) {
                 const hid_t g = H5Gcreate2(f, "Orlix", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
                 // The format attribute is stored as a string where an integer is expected, so the
                 // file is refused as not a document.
                 strAttr(g, "orx_format", "1");
                 strAttr(g, "orx_version", "1");
                 H5Gclose(g);
             });
         },
         notdoc},
        {"huge declared array", "hdf5",
         [&](const QString& p) {
             skeleton(p, 1, [&](hid_t d) { memberWith(d, "1d", "data", H5T_NATIVE_DOUBLE, {huge}); });
         },
         notdoc},
        {"huge declared text", "hdf5",
         [&](const QString& p) {
             skeleton(p, 1, [&](hid_t d) {
                 const hid_t t = H5Tcopy(H5T_C_S1);
                 H5Tset_size(t, 1 << 20);
                 // 2^20 strings of 2^20 bytes each declare 1 TiB of text.
                 memberWith(d, "text", "data", t, {hsize_t(1) << 20});
                 H5Tclose(t);
             });
         },
         notdoc},
        {"text where numbers belong", "hdf5",
         [](const QString& p) {
             skeleton(p, 1, [](hid_t d) {
                 const hid_t t = H5Tcopy(H5T_C_S1);
                 H5Tset_size(t, 4);
                 memberWith(d, "1d", "data", t, {3});
                 H5Tclose(t);
             });
         },
         notdoc},
        {"wrong rank", "hdf5",
         [](const QString& p) {
             skeleton(p, 1, [](hid_t d) { memberWith(d, "1d", "data", H5T_NATIVE_DOUBLE, {2, 2}); });
         },
         notdoc},
        {"2D range of three values", "hdf5",
         [](const QString& p) {
             skeleton(p, 1, [](hid_t d) { memberWith(d, "2d", "xrange", H5T_NATIVE_DOUBLE, {3}); });
         },
         notdoc},
        {"member without its data", "hdf5",
         [](const QString& p) {
             // The member has an array called other but none called data, so the data it needs are
             // missing.
             skeleton(p, 1, [](hid_t d) { memberWith(d, "date", "other", H5T_NATIVE_DOUBLE, {3}); });
         },
         notdoc},
        {"deep groups, odd names and unknown kinds are left alone", "hdf5",
         [](const QString& p) {
             skeleton(p, 1, [](hid_t d) {
                 // A group name with invalid UTF-8 and a backtick, and 300 nested groups below it.
                 hid_t g = H5Gcreate2(d, "deep\xff\x01`", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
                 for (int i = 0; i < 300; ++i) {
                     const hid_t n = H5Gcreate2(g, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
                     H5Gclose(g);
                     g = n;
                 }
                 H5Gclose(g);
                 // An unknown kind with a huge declared array is skipped, not read; the case
                 // expects the load to succeed.
                 memberWith(d, "future", "data", H5T_NATIVE_DOUBLE, {huge});
             });
         },
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = tempPath(QStringLiteral("hostile.") + c.mode);
        // Removing first gives each case a clean start, and the missing file case relies on it,
        // since its make only removes.
        QFile::remove(path);
        c.make(path);
        Document doc;
        doc.makeDefaultDoc();
        // A dataset named kept marks the document's state before the load.
        doc.setData("kept", std::make_shared<Dataset>(NDArray{1}));
        try {
            // On success the message must be empty and the skeleton's script must have set s.
            loadDocument(doc, path, c.mode);
            EXPECT_TRUE(c.message.isEmpty()) << "loaded";
            EXPECT_TRUE(doc.hasData("s"));
        } catch (const LoadError& e) {
            // On failure the case must expect one, and its text must appear in the message.
            EXPECT_TRUE(!c.message.isEmpty() && e.message().contains(c.message))
                << e.message().toStdString();
            // A refused file leaves the document as it was, kept included.
            EXPECT_TRUE(doc.hasData("kept")); // refused before the document was touched
        }
    }
    try {
        Document doc;
        // An unknown mode is refused before the file is read.
        loadDocument(doc, valid, "xml");
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.message(), "Invalid load mode");
    }
}

// ---------------------------------------------------------------- failed saves

// Saves doc over an existing file in a child process limited to a file size
// too small for it; the child reports whether the save failed with an error.
bool failingSaveReported(Document& doc, const QString& file, const char* mode) {
    // The save runs in a forked child, so the file size limit and any failure stay out of the test
    // process; the parent waits for it.
    const pid_t pid = fork();
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child, so the save can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 KiB is far below the 800000 bytes that 100000 doubles need.
        rlimit lim{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        // Exit code 0 means SaveError, 1 that the save went through, 2 that any other exception
        // came out.
        int code = 1;
        try {
            saveDocument(doc, file, mode);
        } catch (const SaveError&) {
            code = 0;
        } catch (...) {
            code = 2;
        }
        // _exit ends the child without running exit handlers or static destructors copied from the
        // parent, the embedded interpreter among them.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit with code 0 counts; a crash or a signal returns false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Saving, FailedSaveLeavesTheEarlierFileAndSaysSo) {
    Document doc;
    doc.makeDefaultDoc();
    doc.setData("small", std::make_shared<Dataset>(NDArray{1, 2}));
    for (const char* mode : {"orx", "hdf5"}) {
        SCOPED_TRACE(mode);
        const QString file = tempPath(QStringLiteral("limited.") + mode);
        // The earlier file is a complete save of the small document.
        saveDocument(doc, file, mode);
        const QByteArray before = fileBytes(file);
        Document big;
        big.makeDefaultDoc();
        big.setData("big", std::make_shared<Dataset>(NDArray(Column(std::size_t(100000), 0.1))));
        EXPECT_TRUE(failingSaveReported(big, file, mode));
        // The earlier file must be byte for byte what it was, so the failed save never wrote over
        // it.
        EXPECT_EQ(fileBytes(file), before);
        // no temporary file is left beside it
        const QStringList left = QDir(testTempDir()).entryList(
            {QStringLiteral("*limited.") + mode + "*"}, QDir::Files | QDir::Hidden);
        // The file name pattern also matches hidden files, and only the saved file itself may be
        // found.
        EXPECT_EQ(left, QStringList{QStringLiteral("limited.") + mode});
    }
    try {
        // A path whose directory does not exist fails with the write error.
        saveDocument(doc, tempPath("no/such/dir/x.orx"), "orx");
        ADD_FAILURE() << "saved";
    } catch (const SaveError& e) {
        EXPECT_TRUE(e.message().startsWith("Cannot write file")) << e.message().toStdString();
    }
    // An unknown save mode throws SaveError.
    EXPECT_THROW(saveDocument(doc, tempPath("x.orx"), "xml"), SaveError);
}

// ---------------------------------------------------------------- commands

TEST_F(Saving, SaveAndLoadCommandsInBothModes) {
    Document doc;
    doc.makeDefaultDoc();
    CommandInterpreter interp(&doc);
    QString err;
    interp.setFiles([](const QString&) {}, [&](const QString& t) { err += t; });
    for (const QString& name : {tempPath("cmd.orx"), tempPath("cmd.orxh5")}) {
        SCOPED_TRACE(name.toStdString());
        // The mode follows the suffix: names ending in h5 save as HDF5.
        const QString mode = name.endsWith("h5") ? "hdf5" : "orx";
        // Both passes run in the same interpreter and document, so the second pass starts from
        // what the first one loaded.
        interp.run("SetData('v', [1.25, -0.0])\nSetDataText('t', ['a'])\nTagDatasets('g', ['v'])\n");
        // The path and the mode go in as Python literals built by Value::repr.
        interp.run("Save(" + Value(name).repr() + ", " + Value(mode).repr() + ")\n");
        EXPECT_EQ(err, "");
        // Changing v before loading shows that Load brings back the saved value.
        interp.run("SetData('v', [9])\n");
        // Load is given only the name, so the same command has to read both modes.
        interp.run("Load(" + Value(name).repr() + ")\n");
        EXPECT_EQ(err, "");
        // Exactly one dataset named t is present after the load.
        EXPECT_EQ(valueBits(doc).count("t:"), 1);
        EXPECT_EQ(std::dynamic_pointer_cast<Dataset>(doc.getData("v"))->data()[0], 1.25);
        EXPECT_TRUE(doc.getData("v")->tags.contains("g"));
        // A document just loaded by the command reports no changes.
        EXPECT_FALSE(doc.isModified());
    }
    // Through the interpreter an invalid mode becomes error text in err instead of an exception in
    // the test.
    interp.run("Save('x.orx', 'xml')\n");
    EXPECT_TRUE(err.contains("Invalid save mode")) << err.toStdString();
}

} // namespace
