// Hostile input at the command boundary: every line below once crashed,
// hung or silently changed data. Each must now give a clear error, leave the
// document as it was, and let the next line run.
#include "common/testsupport.h"
#include "document/document.h"
#include "document/widget.h"
#include "python/pythonruntime.h"
#include "scripting/commandinterpreter.h"
#include "scripting/listen.h"
#include "utils/utf8.h"
#include "widgets/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PythonRuntime::start();
        registerBuiltinWidgets();
    }
};

QByteArray repeat(const char* piece, int n) {
    return QByteArray(piece).repeated(n);
}

TEST_F(Hostile, BadLinesGiveClearErrorsAndTheNextLineRuns) {
    const QString fifo = QDir(testTempDir()).filePath(QStringLiteral("hostile.fifo"));
    ::unlink(fifo.toUtf8().constData());
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);

    const struct {
        QByteArray line;
        const char* error; // expected on the error stream
    } cases[] = {
        // values that contain themselves or nest without end
        {"a = []; a.append(a); Set('/width', a)\n", "recursive or too deeply nested value"},
        {"d = {}; d['k'] = d; Set('/width', d)\n", "recursive or too deeply nested value"},
        {"x = []\nfor i in range(100000): x = [x]\nSet('/width', x)\n",
         "recursive or too deeply nested value"},
        // names that paths cannot tell apart from themselves or a setting
        {"Rename('/keep', '')\n", "Widget names cannot be empty"},
        {"Add('page', name='.')\n", "\".\" is not a valid widget name"},
        {"Add('page', name='..')\n", "\"..\" is not a valid widget name"},
        {"Add('page', name='width')\n", "Name \"width\" is already used by a setting of /"},
        {"Add('page', name='StyleSheet')\n", "Name \"StyleSheet\" is already used by a setting"},
        {"Rename('/keep', '..')\n", "\"..\" is not a valid widget name"},
        {"Rename('/keep', 'height')\n", "Name \"height\" is already used by a setting"},
        // files that are not documents, refused before the document goes
        {"Load('/dev/zero')\n", "not a regular file"},
        {"Load(" + QByteArray("'") + testTempDir().toUtf8() + "')\n", "not a regular file"},
        {"Load('" + fifo.toUtf8() + "')\n", "not a regular file"},
        // bytes that are not text
        {QByteArray("x = 1\0y = 2\n", 12), "source code string cannot contain null bytes"},
        {"SetData('a\xff', [1])\n", "cannot read line: invalid UTF-8 at byte 11"},
        {"SetData('a\xed\xa0\x80', [1])\n", "invalid UTF-8"},
        {"SetData('a\\ud800', [1])\n", "surrogates not allowed"},
    };

    InputListener listener;
    QString out, err;
    listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                    [&](const QString& t) { err += t; });
    listener.processLine("Add('page', name='keep')\n");
    const QString before = listener.document()->basewidget()->getSaveText();
    for (const auto& c : cases) {
        out.clear();
        err.clear();
        listener.processBytes(c.line);
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.error)))
            << c.line.left(60).toStdString() << "\n got: " << err.left(400).toStdString();
        EXPECT_EQ(listener.document()->basewidget()->getSaveText(), before)
            << c.line.left(60).toStdString();
        EXPECT_TRUE(listener.document()->datasetNames().isEmpty())
            << c.line.left(60).toStdString();
        out.clear();
        listener.processLine("print('next')\n");
        EXPECT_EQ(out, "next\n") << "after " << c.line.left(60).toStdString();
    }
    ::unlink(fifo.toUtf8().constData());
}

// Lines that once gave wrong values or changed the wrong thing without a word.
TEST_F(Hostile, AwkwardInputGivesTheRightValueOrAClearError) {
    const struct {
        QByteArray lines; // run first, each line on its own
        QByteArray query; // then this one
        const char* out;  // expected on the output stream ("" for none)
        const char* error; // expected on the error stream (null for none)
    } cases[] = {
        // the caller's array changed afterwards does not change the dataset
        {"import numpy\na = numpy.array([1., 2., 3.])\nSetData('v', a)\na[0] = 99\n",
         "print(GetData('v')[0][0])\n", "1.0\n", nullptr},
        {"import numpy\na = numpy.zeros((2, 2))\nSetData2D('g', a)\na[0, 0] = 5\n",
         "print(GetData('g')[0][0, 0])\n", "0.0\n", nullptr},
        {"import numpy\na = numpy.arange(12.).reshape(3, 4)\nSetData('w', a[1])\na[1, 0] = -1\n",
         "print(GetData('w')[0][0])\n", "4.0\n", nullptr},
        // dataset names that look like numbers, keywords or text in literals
        {"SetData('x', [3])\nSetData('2', [7])\nSetData('e', [5])\n"
         "SetDataExpression('y', \"x**2 + 1e1 + len('x') + `2`\")\n",
         "print(GetData('y')[0][0])\n", "27.0\n", nullptr},
        // N-dimensional datasets say so
        {"SetDataND('n', [[[1, 2], [3, 4]]])\n", "print(GetDataType('n'))\n", "nd\n", nullptr},
        // colour maps of absurd size are refused at once
        {"", "GetColormap('grey', nvals=10**7)\n", "", "nvals must be at most 1048576"},
        {"", "print(len(GetColormap('grey', nvals=3)))\n", "3\n", nullptr},
        // a relative path after the current widget has gone is an error
        {"Add('page', name='p')\nTo('p')\nRemove('/p')\n", "Set('width', '3cm')\n", "",
         "The current widget '/p' no longer exists"},
        {"Add('page', name='p')\nTo('p')\nRemove('/p')\n", "print(Get('/width'))\n", "15cm\n",
         nullptr},
    };
    for (const auto& c : cases) {
        InputListener listener;
        QString out, err;
        listener.interpreter().setFiles([&](const QString& t) { out += t; },
                                        [&](const QString& t) { err += t; });
        for (const QByteArray& line : c.lines.split('\n'))
            if (!line.isEmpty()) listener.processBytes(line + "\n");
        ASSERT_TRUE(err.isEmpty()) << c.lines.toStdString() << "\n got: " << err.toStdString();
        out.clear();
        listener.processBytes(c.query);
        EXPECT_EQ(out, QString::fromUtf8(c.out)) << c.query.toStdString() << err.toStdString();
        if (c.error)
            EXPECT_TRUE(err.contains(QString::fromUtf8(c.error)))
                << c.query.toStdString() << "\n got: " << err.toStdString();
        else
            EXPECT_TRUE(err.isEmpty()) << c.query.toStdString() << "\n got: " << err.toStdString();
    }
}

TEST_F(Hostile, PickledRequestsNestedWithoutEndAreRefused) {
    InputListener listener;
    QString out;
    listener.interpreter().setFiles([&](const QString& t) { out += t; }, [](const QString&) {});
    listener.processLine("Pickle()\n");
    const QByteArray lines[] = {QByteArray(repeat("[", 50000) + repeat("]", 50000)),
                                QByteArray(repeat("(", 50000) + "1" + repeat(")", 50000)),
                                QByteArray(repeat("-", 100000) + "1")};
    for (const QByteArray& line : lines) {
        out.clear();
        listener.processBytes(line + "\n");
        EXPECT_EQ(out.count('\n'), 1);
        // the reply is a pickled ValueError that names the reason
        EXPECT_TRUE(out.contains("nested too deeply")) << out.left(200).toStdString();
    }
}

TEST(StrictUtf8, RefusesWhatIsNotWellFormed) {
    const struct {
        QByteArray bytes;
        qsizetype bad;
    } cases[] = {
        {"plain", -1},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", -1},
        {QByteArray("nul\0inside", 10), -1},
        {"\xff", 0},
        {"ab\xc3", 2},                 // cut short
        {"\xc0\xaf", 0},               // overlong "/"
        {"\xe0\x80\xaf", 0},           // overlong, three bytes
        {"x\xed\xa0\x80", 1},          // a surrogate
        {"\xf4\x90\x80\x80", 0},       // above U+10FFFF
        {"\xe2\x82", 0},               // cut short
        {"ok\xe2\x28\xa1", 2},         // bad continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(invalidUtf8At(c.bytes.constData(), c.bytes.size()), c.bad)
            << c.bytes.toHex().toStdString();
    EXPECT_EQ(decodeUtf8Strict(QByteArray("a\0b", 3)).size(), 3);
    EXPECT_THROW(decodeUtf8Strict("\xff"), Utf8Error);
}

// Waits up to five seconds for cond, handling events meanwhile.
template <class F> bool waitFor(F cond) {
    QElapsedTimer timer;
    timer.start();
    while (!cond() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

TEST(StdinReaderLimits, ReadsAheadOnlyABoundedNumberOfLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StdinReader reader(fds[0]);
    QObject receiver;
    int received = 0;
    QObject::connect(&reader, &StdinReader::lineRead, &receiver, [&] { ++received; });
    reader.start();
    const QByteArray lines = QByteArray("GetDatasets()\n").repeated(1000);
    ASSERT_EQ(::write(fds[1], lines.constData(), std::size_t(lines.size())),
              ssize_t(lines.size()));
    // nobody says the lines are done: the reader stops at its bound
    ASSERT_TRUE(waitFor([&] { return received >= StdinReader::maxLinesAhead; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(received, StdinReader::maxLinesAhead);
    // each line done lets one more through
    for (int i = 0; i < 10; ++i)
        reader.lineDone();
    EXPECT_TRUE(waitFor([&] { return received == StdinReader::maxLinesAhead + 10; }));
    reader.stop();
    reader.wait();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(StdinReaderLimits, HandsOverALongLineWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StdinReader reader(fds[0]);
    QObject receiver;
    QList<QByteArray> lines;
    bool ended = false;
    QObject::connect(&reader, &StdinReader::lineRead, &receiver, [&](const QByteArray& l) {
        lines << l;
        reader.lineDone();
    });
    QObject::connect(&reader, &StdinReader::inputEnded, &receiver, [&] { ended = true; });
    reader.start();
    QByteArray longline(8 << 20, 'x');
    longline += "\nshort\n";
    // written from another thread: the pipe holds far less than the line
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < longline.size()) {
            const ssize_t n = ::write(fds[1], longline.constData() + done,
                                      std::size_t(longline.size() - done));
            if (n <= 0) break;
            done += n;
        }
        ::close(fds[1]);
    });
    EXPECT_TRUE(waitFor([&] { return ended; }));
    writer.join();
    reader.wait();
    ::close(fds[0]);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), (8 << 20) + 1);
    EXPECT_EQ(lines[1], "short\n");
}

} // namespace
