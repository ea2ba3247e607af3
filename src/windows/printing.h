// The print dialog: which pages to print and printing them (the drawing
// itself is printPages of the export module).
#pragma once

#include <QString>

#include <vector>

class Document;
class QPrinter;
class QWidget;

// The pages to print as the dialog chose them: the range (1-based, clipped
// to the document) or every page, in the printer's page order, the whole
// list once per copy.
std::vector<int> pagesToPrint(int npages, bool useRange, int from, int to, bool lastFirst,
                              int copies);

// The print dialog for the document and printing what it chose; messages
// go to the user.
void printDialog(QWidget* parent, Document* document, const QString& filename = QString());
