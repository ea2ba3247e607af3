// The text renderer's view of a page and its document: colours from the
// document's colour list and embedded expressions evaluated as dataset
// expressions of the document, so that the expressions of an untrusted
// document take the same guarded path as its datasets and never run in the
// program's own interpreter.
#pragma once

#include "utils/richtext.h"

class Document;
class PainterRoot;

TextContext makeTextContext(const PainterRoot& painter);
TextContext makeTextContext(Document* document, double pixperpt);
