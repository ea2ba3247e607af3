// What the window tests share.
#pragma once

#include "document/document.h"
#include "windows/mainwindow.h"

#include <QApplication>

// Closes every main window, discarding changes, and lets the closed windows
// be deleted.
inline void closeAllWindows() {
    for (MainWindow* w : MainWindow::windows()) {
        w->document()->setModified(false);
        w->close();
    }
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
