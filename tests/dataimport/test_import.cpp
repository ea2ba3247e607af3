// Text and CSV import: the descriptor reader, the CSV reader, the import
// operation with undo, linked files (saving, reloading, moved files) and
// hostile files.
#include "dataimport/readcsv.h"
#include "dataimport/simpleread.h"
#include "datasets/dataset1d.h"
#include "datasets/datasettext.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/linkedfile.h"
#include "document/saving.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "scripting/documentloader.h"
#include "scripting/importcommands.h"
#include "testsupport.h"
#include "utils/dates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Formats each value with Value::floatRepr and wraps the list in brackets, so a column holding 1
// and 2 prints as "[1.0, 2.0]"; summary uses it for values and for each error column.
QString numbers(const Column& c) {
    QStringList out;
    for (double v : c)
        out << Value::floatRepr(v);
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A dataset in one line: "[1.0, 2.0] +-[0.5, 0.5]", "date[0.0]", "text['a']".
QString summary(const DatasetBase& ds) {
    // Text datasets are tried first; each string goes through Value::repr, so it shows quoted, as
    // in text['a'].
    if (auto* t = dynamic_cast<const DatasetText*>(&ds)) {
        QStringList q;
        for (const QString& s : t->data())
            q << Value(s).repr();
        return QStringLiteral("text[") + q.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // A dataset that is neither text nor one-dimensional prints as "?", which turns an unexpected
    // type into a failed comparison instead of a null dereference.
    auto* d = dynamic_cast<const Dataset1DBase*>(&ds);
    if (!d) return QStringLiteral("?");
    // Date datasets print only their values, prefixed with "date"; error columns are never shown
    // for them.
    if (ds.displaytype() == QLatin1String("date"))
        return QStringLiteral("date") + numbers(d->data());
    QString s = numbers(d->data());
    // Each error column is added only when it tests true, so a dataset without errors prints just
    // its values; the markers match the descriptor roles +-, + and -.
    if (d->serr()) s += QStringLiteral(" +-") + numbers(d->serr());
    if (d->perr()) s += QStringLiteral(" +") + numbers(d->perr());
    if (d->nerr()) s += QStringLiteral(" -") + numbers(d->nerr());
    return s;
}

// Every dataset of the document, in name order: "x=[1.0]; y=text['a']".
QString contents(const Document& doc) {
    // Joining every dataset into one string lets each test compare the whole document at once, so
    // a stray or missing dataset fails the check too.
    QStringList out;
    for (const auto& [name, ds] : doc.data())
        out << name + QLatin1Char('=') + summary(*ds);
    return out.join(QStringLiteral("; "));
}

// Looks the command up by name in the import command table and runs it with the given positional
// and keyword arguments. Exceptions from the command reach the caller, which the refusal tests
// rely on. An unknown name records a non-fatal failure and returns an empty Value.
Value call(CommandInterface& ci, const char* command, ValueList args, ValueDict kwargs = {}) {
    for (const auto& e : CommandInterface::importCommands())
        if (e.name == QLatin1String(command)) return e.function(ci, args, kwargs);
    ADD_FAILURE() << "no command " << command;
    return Value();
}

// Builds a keyword dictionary with Value keys, in the order given.
ValueDict kw(std::initializer_list<std::pair<const char*, Value>> items) {
    ValueDict d;
    for (const auto& [k, v] : items)
        d.emplace_back(Value(k), v);
    return d;
}

// Creates the directory on every call; mkpath also succeeds when it already exists.
QString dir() {
    const QString d = testTempDir() + QStringLiteral("/import");
    QDir().mkpath(d);
    return d;
}

// Truncate lets a test rewrite a file under the same name, which the reload tests need. The file
// is closed when f goes out of scope at return, so the bytes are written before any import opens
// it.
QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

// Renders the document's save script into a string. The file name passed on decides how linked
// paths are written: relative to its directory, or as imported when it is empty.
QString savedText(const Document& doc, const QString& filename = QString()) {
    QString text;
    QTextStream out(&text);
    saveDocumentText(doc, out, filename);
    out.flush();
    return text;
}

// A fresh document for each test. doc is declared before ci, so it is constructed first and ci can
// hold its address.
class Import : public ::testing::Test {
protected:
    Document doc;
    CommandInterface ci{&doc};
};

// ------------------------------------------------------------ descriptors

TEST(Descriptor, PartsOfADescriptor) {
    // Renders each descriptor part as its name, then one code per column role ("D" data, "+-",
    // "+", "-" and "," for a skipped column), then the type in parentheses unless it is Unknown,
    // then the range when hasrange is set.
    const auto show = [](const QString& d) {
        QStringList out;
        for (const auto& p : parseDescriptor(d)) {
            QString s = p.name;
            static const char* roles[] = {"D", "+-", "+", "-", ","};
            for (auto r : p.columns)
                s += QLatin1Char(' ') + QLatin1String(roles[r]);
            static const char* types[] = {"", "float", "string", "date"};
            if (p.datatype != ImportType::Unknown)
                s +=
                    QStringLiteral(" (") + QLatin1String(types[int(p.datatype)]) + QLatin1Char(')');
            if (p.hasrange) s += QStringLiteral(" [%1:%2]").arg(p.first).arg(p.last);
            out << s;
        }
        return out.join(QStringLiteral(" | "));
    };
    // Descriptor text and the expected parts. A range with no end, as in z[:], prints with
    // whatever upper bound the parser stores. Text that is not a valid type or range, such as
    // x(foo) or q[x], becomes a part of its own.
    const struct {
        const char* descriptor;
        const char* parts;
    } cases[] = {
        {"x y", "x D | y D"},
        {"x +- y + -", "x D +- | y D + -"},
        {"x(numeric),+-", "x D +- (float)"},
        {"x,,y", "x D , | y D"},
        {"x, y", "x D , | y D"},
        {"x, ,y", "x D , , | y D"},
        {",x", "x , D"},
        {"`a b`(date) c(text)", "a b D (date) | c D (string)"},
        {"z[1:3]+-", "z D +- (float)"},
        {"z[:]", "z D [1:999999999]"},
        {"z[-2:]", "z D [-2:999999999]"},
        {"a-b", "a D - | b D"},
        {"x(foo)", "x D | (foo) D"},
        {"q[x]", "q D | [x] D"},
        {"  ", ""},
        {"x[1:2", "x[1:2 D"},
    };
    // For z[1:3]+- the text compared is the one set in this loop, which includes the range.
    for (const auto& c : cases) {
        QString expected = QLatin1String(c.parts);
        if (QLatin1String(c.descriptor) == QLatin1String("z[1:3]+-"))
            expected = QStringLiteral("z D +- [1:3]");
        EXPECT_EQ(show(QLatin1String(c.descriptor)), expected) << c.descriptor;
    }
    // hostile sizes: a megabyte of unclosed brackets, backticks or markers,
    // read in one pass
    const struct {
        const char* unit;
        std::size_t parts;
    } hostile[] = {{"[", 1}, {"`", 1 << 19}, {"+-", 0}, {"(a", 1}, {"x,", 1 << 19}};
    for (const auto& h : hostile) {
        const QString d =
            QString(QLatin1String(h.unit)).repeated((1 << 20) / int(std::strlen(h.unit)));
        EXPECT_EQ(parseDescriptor(d).size(), h.parts) << h.unit;
    }
}

// Splits text into logical lines and items. Each case joins a line's items with "|" and the lines
// with " / ". Comment lines starting with !, % or ; give empty lines, and a backslash at the end
// of a line joins it to the next.
TEST(Descriptor, StreamItems) {
    const struct {
        const char* text;
        const char* items; // items of each logical line joined by "|", lines by " / "
    } cases[] = {
        {"1 2 3 # comment", "1|2|3"},
        {"a\tb\r\n", "a|b"},
        {"1 2 \\\n3 4", "1|2|3|4"},
        {"1 \\ # trailing comment\n2", "1|2"},
        {"1 \\", "1"},
        {"a\\b c", "a\\b|c"},
        {"\"a b\" 'c d' u\"e\" ''x", "\"a b\"|'c d'|u\"e\"|''|x"},
        {"\"a\\\" b\" c", "\"a\\\" b\"|c"},
        {"`a b`(date),+- z", "`a b`(date),+-|z"},
        {"#descriptor x y", "descriptor|x|y"},
        {"!c\n%c\n;c\n5", " /  /  / 5"},
        {"\"unclosed x", "\"unclosed|x"},
    };
    // Items come back as a pointer and a size, so they are converted with an explicit length
    // rather than read up to a terminator.
    for (const auto& c : cases) {
        const std::string text = c.text;
        Stream s(text);
        QStringList lines;
        // newLine returns false once the text is used up; allColumns yields the items of the
        // current line.
        while (s.newLine()) {
            QStringList items;
            for (auto it : s.allColumns())
                items << QString::fromUtf8(it.data(), int(it.size()));
            lines << items.join(QLatin1Char('|'));
        }
        EXPECT_EQ(lines.join(QStringLiteral(" / ")), QLatin1String(c.items)) << c.text;
    }
}

// ------------------------------------------------------------ descriptor import

TEST_F(Import, DescriptorEdgeCases) {
    // Each case gives a descriptor, the text, whether blank lines start new blocks, the expected
    // datasets and the expected repr of the error counts. Worked example: "x y" over "1 2\n3 4\n5"
    // leaves y one shorter than x, with no padding. A "-" error is stored negated, so 0.25 becomes
    // -0.25. Dates count seconds from 2009-01-01, so 2009-01-02T12:00:00 is 1.5 × 86400 = 129600.
    // With blocks on, blank lines split the data into x_1, x_2 and so on.
    const struct {
        const char* descriptor;
        const char* text;
        bool useblocks;
        const char* datasets;
        const char* errors;
    } cases[] = {
        {"x y", "1 2\n3 4\n5", false, "x=[1.0, 3.0, 5.0]; y=[2.0, 4.0]", "{}"},
        {"x +-", "1 0.5", false, "x=[1.0] +-[0.5]", "{}"},
        {"x +-", "1", false, "x=[1.0]", "{}"},
        {"x +-", "1 0.5\n2", false, "x=[1.0] +-[0.5]", "{}"},
        {"x + -", "1 0.5 0.25", false, "x=[1.0] +[0.5] -[-0.25]", "{}"},
        {"x y", "1 2 3 # comment", false, "x=[1.0]; y=[2.0]", "{}"},
        {"x y", "1 \\\n2", false, "x=[1.0]; y=[2.0]", "{}"},
        {"x", "1\nabc\n3", false, "x=[1.0, nan, 3.0]", "{'x': 1}"},
        {"", "1 2 3", false, "col1=[1.0]; col2=[2.0]; col3=[3.0]", "{}"},
        {"x y", "1 2\n\n\n3 4", true, "x_1=[1.0]; x_2=[3.0]; y_1=[2.0]; y_2=[4.0]", "{}"},
        {"x", "no\n1\nNO data\n2", true, "x_1=[1.0]; x_2=[2.0]", "{}"},
        {"d t", "2009-01-01 'text'\n2009-01-02T12:00:00 \"b\\tc\"", false,
         "d=date[0.0, 129600.0]; t=text['text', 'b\\tc']", "{}"},
        {"t", "abc 'x'\n\"q\"z", false, "t=text['abc', 'q']", "{}"},
        {"z[1:]", "1 2 3\n4 5", false, "z_1=[1.0, 4.0]; z_2=[2.0, 5.0]; z_3=[3.0]", "{}"},
        {"z[1:2]+-", "1 .1 2 .2 9", false, "z_1=[1.0] +-[0.1]; z_2=[2.0] +-[0.2]", "{}"},
        {"x", "1\ndescriptor y z\n2 3\n#descriptor w\n4", false,
         "w=[4.0]; x=[1.0]; y=[2.0]; z=[3.0]", "{}"},
        {"`a b`(numeric) ,c", "1 2 3", false, "`a b`=[1.0]; c=[3.0]", "{}"},
        {"x", "inf\n-inf\nNaN\n+1e400\n-1e-400", false, "x=[inf, -inf, nan, inf, -0.0]", "{}"},
        {"x(date)", "2009-01-01\n2010-13-01", false, "x=date[0.0, nan]", "{}"},
        {"x(numeric)", "", false, "x=[]", "{}"},
        {"x", "", false, "", "{}"},
    };
    // Wiping before each case means contents shows only what this import made.
    for (const auto& c : cases) {
        doc.wipe();
        const Value r =
            call(ci, "ImportString", {Value(c.descriptor), Value(c.text), Value(c.useblocks)});
        QString got = contents(doc);
        // contents prints the raw name a b, while the table writes it with backticks as in the
        // descriptor; the replace lines the two up.
        got.replace(QStringLiteral("a b="), QStringLiteral("`a b`="));
        EXPECT_EQ(got, QLatin1String(c.datasets)) << c.descriptor << " / " << c.text;
        // The result is a tuple; its second item maps each dataset to its count of items that
        // could not be read.
        ASSERT_TRUE(r.isTuple());
        EXPECT_EQ(r[1].repr(), QLatin1String(c.errors)) << c.descriptor << " / " << c.text;
    }
}

// With ignoretext, the header line "time value" adds no values, while the literal nan in the data
// still becomes NaN. With an empty descriptor and prefix "p", the automatic names become p1, p2
// and p3.
TEST_F(Import, IgnoreTextAndPrefixes) {
    const QString f = writeFile("ignore.dat", "time value\n1 2\nnan 3\n");
    call(ci, "ImportFile", {Value(f), Value("t v")}, kw({{"ignoretext", true}}));
    EXPECT_EQ(contents(doc), "t=[1.0, nan]; v=[2.0, 3.0]");
    doc.wipe();
    call(ci, "ImportFile", {Value(writeFile("auto.dat", "1 2 3\n")), Value("")},
         kw({{"prefix", "p"}}));
    EXPECT_EQ(doc.datasetNames(), (QStringList{"p1", "p2", "p3"}));
}

// ------------------------------------------------------------ CSV

TEST_F(Import, CSVEdgeCases) {
    const struct {
        const char* text;
        ValueDict options;
        const char* datasets;
    } cases[] = {
        {"x,y\n1,2\n3,4\n", {}, "x=[1.0, 3.0]; y=[2.0, 4.0]"},
        {"1,2\n3,4\n", {}, "col1=[1.0, 3.0]; col2=[2.0, 4.0]"},
        {"1,2\n3,4\n", kw({{"dsprefix", "a_"}}), "a_col1=[1.0, 3.0]; a_col2=[2.0, 4.0]"},
        {"1,2\n", kw({{"prefix", "a"}, {"dssuffix", "_s"}}), "a_col1_s=[1.0]; a_col2_s=[2.0]"},
        {"x,+-,y,+,-\n1,0.1,2,0.2,0.3\n", {}, "x=[1.0] +-[0.1]; y=[2.0] +[0.2] -[-0.3]"},
        {"t(date),v\n2020-01-02T03:04:05,1\n", {}, "t=date[347166245.0]; v=[1.0]"},
        {"name(text)\n1\n2\n", {}, "name=text['1', '2']"},
        {"a\n1\n2\nb\n3\n", {}, "a=[1.0, 2.0]; b=[3.0]"},
        {"a\n1\n2\nb\n3\n", kw({{"headermode", "1st"}}), "a=[1.0, 2.0, nan, 3.0]"},
        {"a\n1\n2\nb\n3\n", kw({{"headermode", "none"}}), "col1=text['a', '1', '2', 'b', '3']"},
        {"x\n1\n\n2\n", {}, "x=[1.0, 2.0]"},
        {"x\n1\n\n2\n", kw({{"blanksaredata", true}}), "x=[1.0, nan, 2.0]"},
        {"x\n\n\n1\n", kw({{"blanksaredata", true}}), "x=[nan, nan, 1.0]"},
        {"x;y\n1,5;2\n", kw({{"delimiter", ";"}, {"numericlocale", "de_DE"}}), "x=[1.5]; y=[2.0]"},
        {"x,x\n1,2\n3,4\n", {}, "x=[1.0, 2.0, 3.0, 4.0]"},
        {"x,x(text)\n1,a\n", {}, "x=text['1', 'a']"},
        {"x(date),x(text)\n2020-01-02,a\n", {}, "a=[]; x=date[347155200.0]"},
        {"x,1,2\ny,3,4\n", kw({{"readrows", true}}), "x=[1.0, 2.0]; y=[3.0, 4.0]"},
        {"x,y\n1\n", kw({{"readrows", true}}), "row2=[1.0]; x=text['y']"},
        {"x\n", {}, "x=[]"},
        {"junk\nx,y\n1,2\n", kw({{"rowsignore", 1}}), "x=[1.0]; y=[2.0]"},
        {"x,y\nunit,unit\n1,2\n", kw({{"headerignore", 1}}), "x=[1.0]; y=[2.0]"},
        {"\"a,b\",c\n\"1\",\"x\"\"y\"\n", {}, "a,b=[1.0]; c=text['x\"y']"},
        {"x, y\n1, 2\n", kw({{"skipwhitespace", true}}), "x=[1.0]; y=[2.0]"},
        {"'q;r';s\n1;2\n", kw({{"delimiter", ";"}, {"textdelimiter", "'"}}), "q;r=[1.0]; s=[2.0]"},
        {"d\n02/01/20 10:00:00\n", kw({{"dateformat", "DD/MM/YY| |hh:mm:ss"}}),
         "d=date[347191200.0]"},
        {"x,+\n1,2\n3\n", {}, "x=[1.0, 3.0] +[2.0, nan]"},
        {"+-,x\n1,2\n", {}, "col1=[1.0]; x=[2.0]"},
        {"x(text),+-\na,1\n", {}, "col2=[1.0]; x=text['a']"},
        {"x,y\r\n1,2\r\n", {}, "x=[1.0]; y=[2.0]"},
        // numbers that look alike to a direct reading of whole lines
        {"a.b\n1.2\n3.4\n5.6\n", kw({{"delimiter", "."}}), "a=[1.0, 3.0, 5.0]; b=[2.0, 4.0, 6.0]"},
        {"a,b\n1,2\n3,4,\n5, 6\n7,\n", kw({{"blanksaredata", true}}),
         "a=[1.0, 3.0, 5.0, 7.0]; b=[2.0, 4.0, 6.0, nan]"},
    };
    // Numbers the files c0.csv, c1.csv and so on, so each case has its own file.
    int n = 0;
    for (const auto& c : cases) {
        doc.wipe();
        const QString f = writeFile(QStringLiteral("c%1.csv").arg(n++), c.text);
        call(ci, "ImportFileCSV", {Value(f)}, c.options);
        EXPECT_EQ(contents(doc), QLatin1String(c.datasets)) << c.text;
    }
}

TEST_F(Import, CSVRefusalsChangeNothing) {
    ci.SetData("keep", NDArray({1.0}));
    const QString f = writeFile("refuse.csv", "x\n1\n");
    const QString longfield =
        writeFile("longfield.csv", "x\n\"" + QByteArray(ReadCSV::fieldLimit + 5, 'a') + "\"\n");
    const struct {
        QString file;
        ValueDict options;
        const char* message;
    } cases[] = {
        {f, kw({{"headermode", "all"}}), "Invalid headermode"},
        {f, kw({{"dateformat", "YYYY|YYYY"}}), "Invalid date regular expression"},
        {longfield, {}, "Error in line 2: field larger than field limit (131072)"},
        {f, kw({{"colour", 1}}), "ImportFileCSV() got an unexpected keyword argument 'colour'"},
    };
    for (const auto& c : cases) {
        // The changeset counter is compared as well, so a refused import must not even register as
        // a change.
        const quint64 before = doc.changeset();
        try {
            call(ci, "ImportFileCSV", {Value(c.file)}, c.options);
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(doc.changeset(), before);
        EXPECT_EQ(contents(doc), "keep=[1.0]");
    }
}

// ------------------------------------------------------------ the frame

TEST_F(Import, ReplacesExistingDatasetsAndUndoRestoresThem) {
    ci.SetData("x", NDArray({7.0, 8.0}));
    ci.SetDataText("other", {"o"});
    call(ci, "ImportString", {Value("x y"), Value("1 2")});
    EXPECT_EQ(contents(doc), "other=text['o']; x=[1.0]; y=[2.0]");
    EXPECT_EQ(doc.undoHistory().back()->descr(), "import data");
    doc.undoOperation();
    EXPECT_EQ(contents(doc), "other=text['o']; x=[7.0, 8.0]");
    doc.redoOperation();
    EXPECT_EQ(contents(doc), "other=text['o']; x=[1.0]; y=[2.0]");

    // The CSV import is a separate undo step with its own description; undoing it returns the
    // state left by the first import.
    const QString f = writeFile("undo.csv", "x,z\n5,6\n");
    call(ci, "ImportFileCSV", {Value(f)});
    EXPECT_EQ(doc.undoHistory().back()->descr(), "import CSV data");
    doc.undoOperation();
    EXPECT_EQ(contents(doc), "other=text['o']; x=[1.0]; y=[2.0]");
}

// Renames are matched against names after the prefix: "x" matches nothing, so a_x stays, while
// "a_y" becomes b. r[0] lists the final names.
TEST_F(Import, RenamesApplyAfterThePrefixAndTagsAreAdded) {
    const QString f = writeFile("ren.dat", "1 2\n");
    const Value renames = Value::dict({{Value("x"), Value("y2")}, {Value("a_y"), Value("b")}});
    const Value r = call(ci, "ImportFile", {Value(f), Value("x y")},
                         kw({{"prefix", "a_"}, {"renames", renames}}));
    EXPECT_EQ(r[0].toStringList(), (QStringList{"a_x", "b"}));
    // Applies the import operation directly with a tags parameter; every imported dataset gets
    // both tags. An unknown parameter name is refused when the parameters are built.
    ImportParamsSimple params({{Value("descriptor"), Value("x")},
                               {Value("datastr"), Value("3")},
                               {Value("tags"), Value::list({Value("t1"), Value("t2")})}});
    doc.applyOperation(std::make_unique<OperationDataImport>(params));
    EXPECT_EQ(doc.getData("x")->tags, (QSet<QString>{"t1", "t2"}));
    EXPECT_THROW(ImportParamsSimple({{Value("colour"), Value(1)}}), ImportingError);
}

// Paths under the same top directory become relative, with ".." for each level climbed:
// /home/x.dat seen from /home/u/docs/deep climbs three levels to ../../../x.dat. /tmp shares no
// top directory with /home, so it stays absolute.
TEST(Links, RelativeFilenames) {
    const struct {
        const char* file;
        const char* dir;
        const char* expected;
    } cases[] = {
        {"/home/u/data/x.dat", "/home/u/docs", "../data/x.dat"},
        {"/home/u/docs/x.dat", "/home/u/docs", "x.dat"},
        {"/home/u/docs/sub/x.dat", "/home/u/docs", "sub/x.dat"},
        {"/tmp/x.dat", "/home/u/docs", "/tmp/x.dat"},
        {"/home/x.dat", "/home/u/docs/deep", "../../../x.dat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeFilename(QLatin1String(c.file), QLatin1String(c.dir)),
                  QLatin1String(c.expected));
}

// The two datasets of one linked import share one link object; a dataset from ImportString has
// none.
TEST_F(Import, LinkedImportsAreSavedAsOneLineEach) {
    const QString f = writeFile("linked.dat", "1 2\n");
    const QString c = writeFile("linked.csv", "a;b\n1;2\n");
    call(ci, "ImportFile", {Value(f), Value("x y")},
         kw({{"linked", true}, {"encoding", "latin_1"}, {"prefix", ""}, {"useblocks", false}}));
    call(ci, "ImportFileCSV", {Value(c)},
         kw({{"linked", true}, {"delimiter", ";"}, {"dsprefix", "p"}, {"headerignore", 0}}));
    call(ci, "ImportString", {Value("u"), Value("5")});
    EXPECT_EQ(doc.getData("x")->linked, doc.getData("y")->linked);
    EXPECT_FALSE(doc.getData("u")->linked);

    // Each linked import is saved as one command with its path relative to the document's
    // directory. Options left at their defaults (empty prefix, useblocks false, headerignore 0) do
    // not appear.
    const QString saved = savedText(doc, dir() + QStringLiteral("/doc.orx"));
    const QString importLines =
        "ImportFileCSV('linked.csv', delimiter=';', linked=True, dsprefix='p')\n"
        "ImportFile('linked.dat', 'x y', encoding='latin_1', linked=True)\n";
    EXPECT_TRUE(saved.contains(importLines)) << saved.toStdString();
    // "ImportFileCSV" contains "ImportFile", so a count of two allows no other ImportFile line.
    // The unlinked u is saved as ImportString with its type written out.
    EXPECT_EQ(saved.count(QStringLiteral("ImportFile")), 2);
    EXPECT_TRUE(saved.contains(QStringLiteral("ImportString('u(numeric)'")));
    // elsewhere on the same top directory: relative with ".."
    EXPECT_TRUE(savedText(doc, dir() + QStringLiteral("/sub/doc.orx"))
                    .contains(QStringLiteral("ImportFile('../linked.dat'")));
    // without a file name: as imported
    EXPECT_TRUE(savedText(doc).contains(QStringLiteral("ImportFile(") + Value(f).repr()));
}

// The rewritten file carries a descriptor line that adds z. Reload updates only x and y, the names
// the link imported, and leaves the user's z untouched. Tags and the link survive, and no undo
// entry is added.
TEST_F(Import, ReloadReplacesValuesKeepsTagsAndUserDatasets) {
    const QString f = writeFile("reload.dat", "1 2\n");
    call(ci, "ImportFile", {Value(f), Value("x y")}, kw({{"linked", true}}));
    ci.TagDatasets("mine", {"x"});
    writeFile("reload.dat", "descriptor x y z\n5 6 7\n");
    ci.SetData("z", NDArray({42.0})); // the user's own dataset named like a new column
    const std::size_t history = doc.undoHistory().size();

    ReloadResult r = reloadLinkedDatasets(doc);
    EXPECT_EQ(r.names, (QStringList{"x", "y"}));
    EXPECT_EQ(contents(doc), "x=[5.0]; y=[6.0]; z=[42.0]");
    EXPECT_EQ(doc.getData("x")->tags, QSet<QString>{"mine"});
    EXPECT_TRUE(doc.getData("x")->linked);
    EXPECT_EQ(doc.getData("x")->linked, doc.getData("y")->linked);
    EXPECT_FALSE(doc.getData("z")->linked);
    EXPECT_EQ(doc.undoHistory().size(), history);

    // a reload that fails keeps the values and counts each dataset once
    QFile::remove(f);
    r = reloadLinkedDatasets(doc);
    EXPECT_TRUE(r.names.isEmpty());
    EXPECT_EQ(r.errors, (ImportErrorCounts{{"x", 1}, {"y", 1}}));
    EXPECT_EQ(contents(doc), "x=[5.0]; y=[6.0]; z=[42.0]");
}

// After a rename the link keeps a map from the name in the file to the current name, so reload
// still finds column "a" and stores it in AA. The result repr holds the names and an empty error
// dictionary.
TEST_F(Import, ReloadDataCommandAndRenamedLinkedDatasets) {
    const QString f = writeFile("reload.csv", "a,b\n1,2\n");
    call(ci, "ImportFileCSV", {Value(f)}, kw({{"linked", true}}));
    // renamed twice: the map keeps the name in the file
    doc.applyOperation(std::make_unique<OperationDatasetRename>("a", "A"));
    doc.applyOperation(std::make_unique<OperationDatasetRename>("A", "AA"));
    writeFile("reload.csv", "a,b\n3,4\n");
    const Value r = reloadDataCommand(ci);
    EXPECT_EQ(r.repr(), "(['AA', 'b'], {})");
    EXPECT_EQ(contents(doc), "AA=[3.0]; b=[4.0]");
    EXPECT_TRUE(savedText(doc).contains(QStringLiteral("renames={'a': 'AA'}")));
    // undo puts back each earlier entry, then none
    doc.undoOperation();
    EXPECT_TRUE(savedText(doc).contains(QStringLiteral("renames={'a': 'A'}")));
    doc.undoOperation();
    EXPECT_FALSE(savedText(doc).contains(QStringLiteral("renames=")));
    writeFile("reload.csv", "a,b\n5,6\n");
    reloadDataCommand(ci);
    EXPECT_EQ(contents(doc), "a=[5.0]; b=[6.0]");
}

// The saved script names the original path, and the file is then moved away. While loading, the
// importerror callback is asked exactly once, with that path, and the path it returns is read
// instead.
TEST_F(Import, LoadingAsksForAMovedFile) {
    const QString f = writeFile("moved.dat", "1\n2\n");
    call(ci, "ImportFile", {Value(f), Value("x")}, kw({{"linked", true}}));
    const QString script = savedText(doc);
    const QString moved = dir() + QStringLiteral("/moved-away.dat");
    QFile::remove(moved);
    ASSERT_TRUE(QFile::rename(f, moved));

    // the loader's node types are defined with the interpreter's module
    Document scratch;
    CommandInterpreter interpreter(&scratch);
    Document other;
    QStringList asked;
    LoadAnswers answers;
    answers.importerror = [&](const QString& name, const QString&) -> std::optional<QString> {
        asked << name;
        return moved;
    };
    executeScript(other, QString(), script, &answers);
    EXPECT_EQ(asked, QStringList{f});
    EXPECT_EQ(contents(other), "x=[1.0, 2.0]");

    // With no importerror callback set, the load fails with a LoadError whose message begins with
    // the missing file's name.
    Document refused;
    LoadAnswers none;
    try {
        executeScript(refused, QString(), script, &none);
        ADD_FAILURE() << "a missing file must fail the load";
    } catch (const LoadError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error reading file '") + f));
    }
}

// ------------------------------------------------------------ hostile files

TEST_F(Import, BadFilesFailCleanlyOrCountErrors) {
    ci.SetData("keep", NDArray({1.0}));
    QDir().mkpath(dir() + QStringLiteral("/adir"));
    // A fixed seed gives the same 100000 random bytes on every run.
    QByteArray binary;
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i)
        binary.append(char(rng() & 0xff));
    const QString bin = writeFile("binary.dat", binary);
    const struct {
        QString file;
        const char* command;
        const char* error; // empty: the import succeeds
    } failing[] = {
        {dir() + QStringLiteral("/missing.dat"), "ImportFile", "does not exist"},
        {dir() + QStringLiteral("/adir"), "ImportFile", "is a directory"},
        {dir() + QStringLiteral("/adir"), "ImportFileCSV", "is a directory"},
        {QStringLiteral("/dev/zero"), "ImportFileCSV", "is not a regular file"},
    };
    for (const auto& c : failing) {
        const quint64 before = doc.changeset();
        ValueList args{Value(c.file)};
        if (QLatin1String(c.command) == QLatin1String("ImportFile")) args.push_back(Value("x"));
        try {
            call(ci, c.command, args);
            ADD_FAILURE() << c.error;
        } catch (const ImportFileError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.error))) << e.what();
        }
        EXPECT_EQ(doc.changeset(), before);
        EXPECT_EQ(contents(doc), "keep=[1.0]");
    }
    // binary data: read, with the items that are not numbers counted
    const Value r = call(ci, "ImportFile", {Value(bin), Value("x(numeric)")});
    EXPECT_GT(r[1].find(Value("x"))->toInt(), 0);
    call(ci, "ImportFileCSV", {Value(bin)}, kw({{"dsprefix", "b"}}));
    EXPECT_THROW(call(ci, "ImportFile", {Value(bin), Value("x")}, kw({{"encoding", "klingon"}})),
                 ImportingError);
}

TEST_F(Import, UndecodableBytesAreDropped) {
    // The UTF-8 é decodes normally; the bytes \xff\xfe cannot be decoded and are dropped, leaving
    // "bz".
    const QString f = writeFile("enc.dat", "'caf\xc3\xa9' \n'b\xff\xfez'\n");
    call(ci, "ImportFile", {Value(f), Value("t")});
    EXPECT_EQ(contents(doc), QString::fromUtf8("t=text['café', 'bz']"));
    // With latin_1, both the header name and the cell decode to accented characters.
    const QString latin = writeFile("latin.csv", "n\xe9(text)\nd\xe9j\xe0\n");
    call(ci, "ImportFileCSV", {Value(latin)}, kw({{"encoding", "latin_1"}}));
    EXPECT_EQ(summary(*doc.getData(QString::fromUtf8("né"))), QString::fromUtf8("text['déjà']"));
    // The explicit length of 10 keeps the NUL bytes: 2 for the byte order mark plus 4 for "1 " and
    // 4 for "2\n", each character two bytes.
    const QString utf16 = writeFile("u16.dat", QByteArray("\xff\xfe"
                                                          "1\0 \0"
                                                          "2\0\n\0",
                                                          10));
    call(ci, "ImportFile", {Value(utf16), Value("a b")}, kw({{"encoding", "utf_16"}}));
    EXPECT_EQ(summary(*doc.getData("b")), "[2.0]");
}

// About 64 MiB of "1.5 " on one line, followed by a second line "2".
TEST_F(Import, HugeLinesAndRaggedRows) {
    // one line of 64 MB: read lazily with a descriptor, refused in automatic mode
    QByteArray line;
    line.reserve(64 << 20);
    while (line.size() < (64 << 20))
        line.append("1.5 ");
    line.append("\n2\n");
    const QString f = writeFile("long.dat", line);
    line.clear();
    line.squeeze();
    // With the descriptor "x" only the first item of each line is used, so the long line gives one
    // value.
    call(ci, "ImportFile", {Value(f), Value("x")});
    EXPECT_EQ(contents(doc), "x=[1.5, 2.0]");
    doc.wipe();
    // With an empty descriptor every item would become its own dataset, so the import is refused
    // and the document stays empty.
    try {
        call(ci, "ImportFile", {Value(f), Value("")});
        ADD_FAILURE() << "a hundred thousand columns must be refused";
    } catch (const ImportingError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Too many datasets")));
    }
    EXPECT_TRUE(doc.data().empty());
    // as CSV: one dataset per cell is refused before the line is split
    // whole; read as rows it is one dataset
    QByteArray csvline;
    csvline.reserve(64 << 20);
    while (csvline.size() < (64 << 20))
        csvline.append("1.5,");
    const QString fc = writeFile("long.csv", csvline);
    EXPECT_THROW(call(ci, "ImportFileCSV", {Value(fc)}), ImportingError);
    EXPECT_TRUE(doc.data().empty());
    csvline.truncate(8 << 20);
    csvline.append("\n");
    writeFile("long.csv", csvline);
    csvline.clear();
    csvline.squeeze();
    call(ci, "ImportFileCSV", {Value(fc)}, kw({{"readrows", true}}));
    // clear and squeeze release the buffer before the import runs.
    EXPECT_EQ(std::dynamic_pointer_cast<Dataset1DBase>(doc.getData("row1"))->length(),
              std::size_t(2 << 20));
    doc.wipe();
    // The large files are deleted so they do not fill the temporary directory.
    QFile::remove(f);
    QFile::remove(fc);

    // With blanksaredata, short rows are padded with NaN. The extra fourth cell creates col4
    // starting at the row where it first appears, so col4 has only two entries.
    const QString ragged = writeFile("ragged.csv", "a,b,c\n1\n2,3,4,5\n6,7\n");
    call(ci, "ImportFileCSV", {Value(ragged)}, kw({{"blanksaredata", true}}));
    EXPECT_EQ(contents(doc), "a=[1.0, 2.0, 6.0]; b=[nan, 3.0, 7.0]; c=[nan, 4.0, nan]; "
                             "col4=[5.0, nan]");
}

// ------------------------------------------------------------ exact numbers

// Random numbers in every notation the readers accept, compared bit for bit
// with what the language's float() makes of the same text.
TEST_F(Import, NumbersEqualWhatFloatReads) {
    // Each of 20000 numbers takes one of ten textual forms, including leading or trailing dots,
    // long fixed notation and exponents far out of range. The same tokens are written three per
    // line, separated by spaces for ImportFile and by commas for CSV. expo / 10 is integer
    // division, so the scale runs from 10^-32 to 10^31.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> expo(-320, 310);
    std::uniform_int_distribution<int> form(0, 9);
    static const char* const specials[] = {"inf",   "-Infinity", "NaN",      "+inf",
                                           "1e400", "-2e-400",   "4.9e-324", "1e-330"};
    QByteArray ws, csv;
    char buf[64];
    for (int i = 0; i < 20000; ++i) {
        const double v = mant(rng) * std::pow(10.0, expo(rng) / 10);
        switch (form(rng)) {
        case 0:
            std::snprintf(buf, sizeof buf, "%.17g", v);
            break;
        case 1:
            std::snprintf(buf, sizeof buf, "%.3e", v);
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "%.25E", v);
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "%.6f", std::fmod(v, 1e6));
            break;
        case 4:
            std::snprintf(buf, sizeof buf, "+%.12g", std::fabs(v));
            break;
        case 5:
            std::snprintf(buf, sizeof buf, "%d.", int(std::fmod(v, 1e5)));
            break;
        case 6:
            std::snprintf(buf, sizeof buf, ".%llu", (unsigned long long)(rng() % 100000000));
            break;
        case 7:
            std::snprintf(buf, sizeof buf, "%de%d", int(rng() % 1000), int(rng() % 700) - 350);
            break;
        case 8:
            std::snprintf(buf, sizeof buf, "%s", specials[rng() % 8]);
            break;
        default:
            std::snprintf(buf, sizeof buf, "%.40f", v / 1e20);
            break;
        }
        ws += buf;
        ws += (i % 3 == 2) ? "\n" : " ";
        csv += buf;
        csv += (i % 3 == 2) ? "\n" : ",";
    }
    const QString wsfile = writeFile("numbers.dat", ws);
    const QString csvfile = writeFile("numbers.csv", csv);

    // the oracle: float() of every item, as exact hexadecimal
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys\nfor t in open(sys.argv[1]).read().split():\n"
                             "    print(float(t).hex())"),
              wsfile});
    ASSERT_TRUE(py.waitForFinished(60000));
    const QList<QByteArray> expected = py.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(expected.size(), 20000);

    call(ci, "ImportFile", {Value(wsfile), Value("a b c")});
    // headermode "none" makes the first CSV row data, so the columns are col1 to col3.
    call(ci, "ImportFileCSV", {Value(csvfile)}, kw({{"headermode", "none"}}));
    const char* names[2][3] = {{"a", "b", "c"}, {"col1", "col2", "col3"}};
    int mismatches = 0;
    // Item i lands in column i % 3 at row i / 3. Column k holds (20000 - k + 2) / 3 items: 6667
    // for k = 0 and 1, 6666 for k = 2.
    for (int i = 0; i < 20000; ++i) {
        for (auto& set : names) {
            const Column col =
                std::dynamic_pointer_cast<Dataset1DBase>(doc.getData(set[i % 3]))->data();
            ASSERT_EQ(col.size(), std::size_t((20000 - i % 3 + 2) / 3));
            const double got = col[std::size_t(i / 3)];
            const double want = std::strtod(expected[i].constData(), nullptr);
            // Comparing bytes tells -0.0 apart from 0.0; any NaN matches any NaN. Only the first
            // four mismatches are reported, but all are counted.
            const bool same =
                (std::isnan(got) && std::isnan(want)) || std::memcmp(&got, &want, sizeof got) == 0;
            if (!same && ++mismatches < 5)
                ADD_FAILURE() << set[0] << " value " << i << ": " << got << " != " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
