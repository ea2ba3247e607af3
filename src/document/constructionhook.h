// What the layers above run whenever a document is made: the application
// loads the plugins of the preferences from it when the first document is
// created (and again after a failure).
#pragma once

#include <functional>

class Document;

// Replaces the hook; an empty function removes it. Called at the end of
// every Document construction, on the main thread.
void setDocumentConstructionHook(std::function<void(Document*)> hook);
