/*
 * Checks the helper that turns print-dialog choices into an ordered list of zero-based page
 * indices, then prints a small document to a PDF file through printPages and counts the page
 * objects in the output.
 */
#include "testsupport.h"

#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "document/export.h"
#include "windows/printing.h"

#include <QDir>
#include <QFile>
#include <QPrinter>

#include <gtest/gtest.h>

namespace {

TEST(Printing, PagesInOrderOncePerCopy) {
    struct Case {
        const char* name;
        int npages;
        bool range;
        int from, to;
        bool lastFirst;
        int copies;
        std::vector<int> expected;
    };
    // Ranges are one-based and inclusive, results zero-based: from 2 to 3 over five pages gives 1
    // and 2, a `to` of 9 over three pages is cut back to the last page, and from 3 to 2 gives
    // nothing. With two copies and last page first, pages 1 to 2 give 1, 0 and then the same pair
    // again.
    const std::vector<Case> cases = {
        {"all pages", 3, false, 0, 0, false, 1, {0, 1, 2}},
        {"a range", 5, true, 2, 3, false, 1, {1, 2}},
        {"a range past the end is clipped", 3, true, 2, 9, false, 1, {1, 2}},
        {"last page first", 3, false, 0, 0, true, 1, {2, 1, 0}},
        {"copies repeat the list", 2, true, 1, 2, true, 2, {1, 0, 1, 0}},
        {"an empty range", 3, true, 3, 2, false, 1, {}},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pagesToPrint(c.npages, c.range, c.from, c.to, c.lastFirst, c.copies), c.expected);
    }
}

TEST(Printing, VisiblePagesReachThePrinter) {
    Document doc;
    CommandInterpreter interp(&doc);
    // Makes three pages with the middle one hidden; To moves to the first page so the graph lands
    // there.
    ASSERT_TRUE(interp.run("Add('page'); Add('page', hide=True); Add('page')\n"
                           "To('/page1'); Add('graph')\n"));
    const QString pdf = QDir(testTempDir()).filePath("printed.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // The hidden page's index 1 is passed in as well, so skipping it is left to printPages.
    printPages(&doc, printer, {0, 1, 2});
    ASSERT_TRUE(QFile::exists(pdf));
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // page objects of the PDF (not the page tree): the hidden page is skipped
    const QByteArray bytes = f.readAll();
    // The text "/Type /Page" also occurs inside every "/Type /Pages", so the page-tree count is
    // subtracted; three pages less the hidden one should leave 2.
    EXPECT_EQ(bytes.count("/Type /Page") - bytes.count("/Type /Pages"), 2);
}

} // namespace
