/*
 * Turns the print dialog's choices into a list of zero-based page indices and prints them.
 * pagesToPrint limits the range to the document, can reverse it, and repeats it once per copy.
 * printDialog refuses when no page is visible, runs the dialog, builds the list, and shows any
 * exception from printPages in a message box.
 */
#include "windows/printing.h"

#include "document/document.h"
#include "document/export.h"
#include "utils/resources.h"

#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>
#include <stdexcept>

// Example: npages 5, range 2 to 9, last page first, 2 copies gives 4,3,2,1,4,3,2,1.
std::vector<int> pagesToPrint(int npages, bool useRange, int from, int to, bool lastFirst,
                              int copies) {
    std::vector<int> once;
    // A range outside the document is cut to 1..npages; from greater than to gives an empty list.
    const int lo = useRange ? std::max(1, from) : 1;
    const int hi = useRange ? std::min(npages, to) : npages;
    for (int p = lo; p <= hi; ++p)
        once.push_back(p - 1);
    if (lastFirst) std::reverse(once.begin(), once.end());
    std::vector<int> out;
    // Fewer than 1 copy still prints once; more than 1000 are capped at 1000.
    for (int c = 0; c < std::clamp(copies, 1, 1000); ++c)
        out.insert(out.end(), once.begin(), once.end());
    return out;
}

void printDialog(QWidget* parent, Document* document, const QString& filename) {
    const int npages = document->getNumberPages();
    if (document->getVisiblePages().empty()) {
        QMessageBox::warning(parent, QObject::tr("Error - Orlix"), QObject::tr("No pages to print"));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setColorMode(QPrinter::Color);
    printer.setCreator(QStringLiteral("Orlix %1").arg(version()));
    if (!filename.isEmpty()) printer.setDocName(filename);
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, npages);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::vector<int> pages = pagesToPrint(
        npages, printer.printRange() == QPrinter::PageRange, printer.fromPage(), printer.toPage(),
        printer.pageOrder() == QPrinter::LastPageFirst, printer.copyCount());
    // the printer repeats nothing itself: the list holds every copy
    printer.setCopyCount(1);
    // Print failures become a critical message here instead of leaving this function.
    try {
        printPages(document, printer, pages);
    } catch (const std::exception& e) {
        QMessageBox::critical(parent, QObject::tr("Error - Orlix"), QString::fromUtf8(e.what()));
    }
}
