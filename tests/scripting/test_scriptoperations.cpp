// Loading a stylesheet or custom definitions is one undoable step.
#include "common/testsupport.h"
#include "scripting/commandinterface.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "scripting/scriptoperations.h"
#include "setting/setting.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// Writes the text as UTF-8 into the test temp directory and returns the full path. A failed open
// is only a non-fatal expectation, so the path is still returned. The QFile closes when it goes
// out of scope, so the bytes are flushed before the caller reads the file.
QString writeFile(const char* name, const QString& text) {
    const QString path = QDir(testTempDir()).filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    return path;
}

// The page is added before clearHistory so that the stylesheet load is the only history entry.
// Four settings lines follow, one of them naming a group that does not exist.
TEST(ScriptOperations, StylesheetLoadsAsOneUndoStep) {
    Document doc;
    CommandInterface ci(&doc);
    ci.Add("page");
    doc.clearHistory();
    const QString path = writeFile("style.ost",
                                   "# Orlix exported stylesheet\n"
                                   "Set('StyleSheet/Line/width', '2pt')\n"
                                   "Set('StyleSheet/Font/size', '20pt')\n"
                                   "Set('StyleSheet/Line/color', 'red')\n"
                                   "Set('StyleSheet/nosuchgroup/x', 1)\n");
    // The operation pointer returned by apply is kept so its collected errors can be read after it
    // ran.
    auto* op = doc.apply(std::make_unique<OperationLoadStyleSheet>(path));
    // All four Set lines, including the failing one, count as a single history entry.
    EXPECT_EQ(doc.undoHistory().size(), 1u);
    EXPECT_EQ(ci.Get("/StyleSheet/Line/width"), Value("2pt"));
    EXPECT_EQ(ci.Get("/StyleSheet/Line/color"), Value("red"));
    // a failing line is reported on the error stream, not raised
    EXPECT_TRUE(op->errors().contains("nosuchgroup")) << op->errors().toStdString();
    // One undo reverts every line of the file, which brings back the defaults 0.5pt and 14pt.
    doc.undoOperation();
    EXPECT_EQ(ci.Get("/StyleSheet/Line/width"), Value("0.5pt"));
    EXPECT_EQ(ci.Get("/StyleSheet/Font/size"), Value("14pt"));
    doc.redoOperation();
    EXPECT_EQ(ci.Get("/StyleSheet/Font/size"), Value("20pt"));

    // A missing file throws CommandError out of apply instead of recording an empty step.
    EXPECT_THROW(doc.apply(std::make_unique<OperationLoadStyleSheet>("/no/such/file.ost")),
                 CommandError);
    // the batch was closed: the next operation goes to the history again
    ci.Add("page");
    // The history now holds the stylesheet load plus this page addition.
    EXPECT_EQ(doc.undoHistory().size(), 2u);
}

// The file defines a constant k of 3 and a function sq(x) = x*x, so sq(k) traces to 3*3 = 9.
TEST(ScriptOperations, CustomDefinitionsLoad) {
    Document doc;
    const QString path = writeFile("custom.orx",
                                   "AddCustom('constant', 'k', '3')\n"
                                   "AddCustom('function', 'sq(x)', 'x*x')\n");
    doc.apply(std::make_unique<OperationLoadCustom>(path));
    EXPECT_DOUBLE_EQ(doc.evaluate()->evaluateToFloat("sq(k)"), 9.0);
    doc.undoOperation();
    // Undoing the load removes the custom definitions again, leaving the definition list empty.
    EXPECT_TRUE(doc.evaluate()->customList("definition").isEmpty());
}

} // namespace
