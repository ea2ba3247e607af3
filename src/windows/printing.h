// Printing pages of a document: the print dialog and the drawing of the
// chosen pages onto the printer.
#pragma once

#include <QString>

#include <vector>

class Document;
class QPrinter;
class QWidget;

// Draws the pages (0-based) onto the printer at its resolution, skipping
// hidden ones, a new printer page between pages. Throws what drawing throws,
// and std::runtime_error when the printer cannot be opened.
void printPages(Document* document, QPrinter& printer, const std::vector<int>& pages,
                double scaling = 1.0, bool antialias = true);

// The pages to print as the dialog chose them: the range (1-based, clipped
// to the document) or every page, in the printer's page order, the whole
// list once per copy.
std::vector<int> pagesToPrint(int npages, bool useRange, int from, int to, bool lastFirst,
                              int copies);

// The print dialog for the document and printing what it chose; messages
// go to the user.
void printDialog(QWidget* parent, Document* document, const QString& filename = QString());
