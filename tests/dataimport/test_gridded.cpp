// 2D and N-D text import: blocks, key words, orientation, grids at the
// edge, CSV mode, the messages of malformed text, and linked files.
#include "dataimport/read2d.h"
#include "document/saving.h"
#include "importtestutil.h"
#include "scripting/importcommands.h"
#include "testsupport.h"

#include <QTextStream>

using namespace importtest;

namespace {

QString griddir() {
    const QString d = testTempDir() + QStringLiteral("/grid");
    QDir().mkpath(d);
    return d;
}

QString writeText(const char* name, const QByteArray& bytes) {
    QFile f(griddir() + QLatin1Char('/') + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return f.fileName();
}

class Gridded : public ::testing::Test {
protected:
    Document doc;
    CommandInterface ci{&doc};
    void SetUp() override { registerStandardImportCommands(); }
};

// Each case pairs text and options with the one-line description of the result. The values list
// the last text row first: "1 2\n3 4" gives [3.0, 4.0, 1.0, 2.0]. With no key word or option, each
// axis spans 0 to its length.
TEST(Read2D, BlocksKeyWordsAndOrientation) {
    struct Case {
        const char* text;
        Read2DOptions options;
        const char* expected;
    };
    // Each options object sets a single field; the cases written as {} keep every default, so only
    // key words in the text change them.
    Read2DOptions gridatedge;
    gridatedge.gridatedge = true;
    Read2DOptions transposed;
    transposed.transpose = true;
    Read2DOptions ranged;
    ranged.xrange = std::make_pair(-1.0, 1.0);
    // The xcent case gives values [3.0, 2.0, 1.0] with xcent [1.0, 2.0, 4.0], so the centres are
    // sorted and the columns reordered with them. In the gridatedge case, row "1 2 3" gives x
    // centres, so x=(0.5, 3.5). Column 10, 20 gives y centres, so y=(5.0, 25.0). The 2x3 values
    // exclude both.
    const Case cases[] = {
        {"xrange 0 10\n1 2\n3 4\n", {}, "2d 2x2 [3.0, 4.0, 1.0, 2.0] x=(0.0, 10.0) y=(0.0, 2.0)"},
        {"1 2\n3 4\n", ranged, "2d 2x2 [3.0, 4.0, 1.0, 2.0] x=(-1.0, 1.0) y=(0.0, 2.0)"},
        {"xcent 4 2 1\n1 2 3\n",
         {},
         "2d 1x3 [3.0, 2.0, 1.0] x=- y=(0.0, 1.0) xcent=[1.0, 2.0, 4.0]"},
        {"yedge 0 1 3\n1\n2\n", {}, "2d 2x1 [2.0, 1.0] x=(0.0, 1.0) y=- yedge=[0.0, 1.0, 3.0]"},
        {"1 2 3\n10 5 6 7\n20 8 9 10\n", gridatedge,
         "2d 2x3 [5.0, 6.0, 7.0, 8.0, 9.0, 10.0] x=(0.5, 3.5) y=(5.0, 25.0)"},
        {"gridatedge\n1 2\n5 7 8\n", {}, "2d 1x2 [7.0, 8.0] x=(0.5, 2.5) y=- ycent=[5.0]"},
        {"invertrows\n1 2\n3 4\n", {}, "2d 2x2 [1.0, 2.0, 3.0, 4.0] x=(0.0, 2.0) y=(0.0, 2.0)"},
        {"invertcols\n1 2\n3 4\n", {}, "2d 2x2 [4.0, 3.0, 2.0, 1.0] x=(0.0, 2.0) y=(0.0, 2.0)"},
        {"1 2 3\n4 5 6\n", transposed,
         "2d 3x2 [4.0, 1.0, 5.0, 2.0, 6.0, 3.0] x=(0.0, 2.0) y=(0.0, 3.0)"},
        {"TRANSPOSE\nxedge 0 1 3\n1 2\n",
         {},
         "2d 2x1 [1.0, 2.0] x=(0.0, 1.0) y=- yedge=[0.0, 1.0, 3.0]"},
        {"# comment\n\n1 2 ; more\n", {}, "2d 1x2 [1.0, 2.0] x=(0.0, 2.0) y=(0.0, 1.0)"},
    };
    // Every case must yield exactly one dataset, under the single name "a".
    for (const Case& c : cases) {
        const NamedDatasets out = read2DText({"a"}, c.text, c.options);
        ASSERT_EQ(out.size(), 1u) << c.text;
        EXPECT_EQ(describe(*out[0].second), c.expected) << c.text;
    }
}

TEST(Read2D, Failures) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "No data could be imported for dataset"},
        {"1 2\n3\n", "Could not convert data to 2D matrix"},
        {"1 x\n", "Could not interpret number 'x'"},
        {"xrange 1\n1\n", "xrange is not two numerical values"},
        {"ycent 1 q\n1\n", "ycent is not a list of numerical values"},
        {"xedge 1 3 2\n1 2\n", "xedge are not ascending or descending"},
        {"xedge 1 2\n1 2\n", "xedge and yedge lengths must be data shape+1"},
        {"ycent 1 2\n1\n", "xcent and ycent lengths must be data shape"},
        {"gridatedge\nxcent 1 2\n1 2\n3 4 5\n", "x|y grid|cent are incompatible with gridatedge"},
    };
    // Messages are compared whole, so any rewording of an ImportingError breaks these cases;
    // ADD_FAILURE is reached only when nothing was thrown.
    for (const auto& [text, message] : cases) {
        try {
            read2DText({"a"}, text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const ImportingError& e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
    // a second name finds the second block, a third none
    const NamedDatasets two = read2DText({"a", "b"}, "1\n\n\n2 3\n");
    EXPECT_EQ(describe(*two[1].second), "2d 1x2 [2.0, 3.0] x=(0.0, 2.0) y=(0.0, 1.0)");
    EXPECT_THROW(read2DText({"a", "b", "c"}, "1\n\n2\n"), ImportingError);
}

TEST(ReadND, ShapesFromBlankLines) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::size_t>> shape;
        bool transpose;
        const char* expected; // or the message
    };
    // Blank lines between blocks add outer dimensions: one gives 2x2x2 from two 2x2 blocks, and
    // two between single values give 2x1x1x1. An explicit shape must hold exactly the value count,
    // so shape 4 over three numbers fails.
    const Case cases[] = {
        {"1 2\n3 4\n\n5 6\n7 8\n", {}, false, "nd 2x2x2 [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]"},
        {"1 2 3\n", {}, false, "nd 3 [1.0, 2.0, 3.0]"},
        {"shape 1 3\n1 2 3\n", {}, false, "nd 1x3 [1.0, 2.0, 3.0]"},
        {"1 2\n3 4\n", std::vector<std::size_t>{4}, false, "nd 4 [1.0, 2.0, 3.0, 4.0]"},
        {"\n\n1\n\n\n2\n\n\n", {}, false, "nd 2x1x1x1 [1.0, 2.0]"},
        {"1 2 3\n4 5 6\n", {}, true, "nd 3x2 [1.0, 4.0, 2.0, 5.0, 3.0, 6.0]"},
        {"transpose\n1 2\n3 4\n", {}, false, "nd 2x2 [1.0, 3.0, 2.0, 4.0]"},
        {"1 2\n3\n", {}, false, "Could not convert data to n-D matrix"},
        {"1 2\n\n3 4\n5 6\n", {}, false, "Could not convert data to n-D matrix"},
        {"shape 4\n1 2 3\n", {}, false, "Could not convert data to n-D matrix"},
        {"# nothing\n", {}, false, "Needs at least a 1D dataset"},
        {"1 z\n", {}, false, "Could not interpret number 'z'"},
    };
    // An error is turned into its message so that both outcomes compare against the one expected
    // field.
    for (const Case& c : cases) {
        QString got;
        try {
            got = describe(*readNDText(c.text, c.shape, c.transpose));
        } catch (const ImportingError& e) {
            got = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST_F(Gridded, FilesCsvModeAndLinks) {
    const QString text = writeText("grid.dat", "1 2\n3 4\n\n5 6\n");
    // The prefix is put before each name, so "a" and "b" become "pa" and "pb", and pb gets the
    // second block "5 6".
    const Value names = call(ci, "ImportFile2D", {Value(text), strs({"a", "b"})},
                             kw({{"linked", Value(true)}, {"prefix", Value("p")}}));
    EXPECT_EQ(names.toStringList(), (QStringList{"pa", "pb"}));
    EXPECT_EQ(describeData(doc, "pb"), "2d 1x2 [5.0, 6.0] x=(0.0, 2.0) y=(0.0, 1.0)");
    // Each import adds one undo entry whose description names the kind of import.
    EXPECT_EQ(doc.undoHistory().back()->descr(), "import 2D data");

    // In csv mode the empty leading cells are dropped, so ",,1,2" still gives a 2x2 matrix with
    // the usual row order.
    const QString csv = writeText("grid.csv", ",,1,2\n,,3,4\n");
    call(ci, "ImportFile2D", {Value(csv), Value("c")}, kw({{"mode", Value("csv")}}));
    EXPECT_EQ(describeData(doc, "c"), "2d 2x2 [3.0, 4.0, 1.0, 2.0] x=(0.0, 2.0) y=(0.0, 2.0)");
    // The quoted "1,5" is read as 1.5 under the de_DE locale, with ';' as the delimiter.
    const QString de = writeText("de.csv", "\"1,5\";2\n");
    call(ci, "ImportFile2D", {Value(de), Value("d")},
         kw({{"mode", Value("csv")}, {"csvdelimiter", Value(";")}, {"csvlocale", Value("de_DE")}}));
    EXPECT_EQ(describeData(doc, "d"), "2d 1x2 [1.5, 2.0] x=(0.0, 2.0) y=(0.0, 1.0)");

    const QString nd = writeText("cube.csv", "1,2\n3,4\n\n5,6\n7,8\n");
    call(ci, "ImportFileND", {Value(nd), Value("n")},
         kw({{"mode", Value("csv")}, {"linked", Value(true)}, {"transpose", Value(true)}}));
    // Transposing reverses the axis order, so the 2x2x2 values come out as [1, 5, 3, 7, 2, 6, 4,
    // 8].
    EXPECT_EQ(describeData(doc, "n"), "nd 2x2x2 [1.0, 5.0, 3.0, 7.0, 2.0, 6.0, 4.0, 8.0]");
    EXPECT_EQ(doc.undoHistory().back()->descr(), "import nD data");

    QString saved;
    QTextStream out(&saved);
    // Both expected lines give the file name relative to the document's directory and list keyword
    // arguments alphabetically.
    saveDocumentText(doc, out, griddir() + "/doc.orx");
    out.flush();
    EXPECT_TRUE(saved.contains("ImportFile2D('grid.dat', ['a', 'b'], linked=True, prefix='p')\n"))
        << saved.toStdString();
    EXPECT_TRUE(
        saved.contains("ImportFileND('cube.csv', 'n', linked=True, mode='csv', transpose=True)\n"))
        << saved.toStdString();

    // Truncating rewrite of the linked file; the reload must replace pa with the new first block
    // "9".
    writeText("grid.dat", "9\n\n8\n");
    reloadLinkedDatasets(doc);
    EXPECT_EQ(describeData(doc, "pa"), "2d 1x1 [9.0] x=(0.0, 1.0) y=(0.0, 1.0)");

    // neither a file nor a string
    ImportParams2D none({{Value("datasetnames"), strs({"z"})}});
    EXPECT_THROW(doc.applyOperation(std::make_unique<OperationDataImport2D>(none)), ImportingError);
    ImportParamsND csvString({{Value("dataset"), Value("z")},
                              {Value("datastr"), Value("1")},
                              {Value("mode"), Value("csv")}});
    EXPECT_THROW(doc.applyOperation(std::make_unique<OperationDataImportND>(csvString)),
                 ImportingError);
    EXPECT_FALSE(doc.data().count("z"));
}

} // namespace
