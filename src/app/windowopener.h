// How the application opens documents in main windows without depending on
// the main window's class: the main window module registers these hooks, and
// the rules for reusing blank windows live here.
#pragma once

#include <QList>
#include <QStringList>

#include <functional>

class QWidget;

struct MainWindowHooks {
    // the open main windows, oldest first
    std::function<QList<QWidget*>()> windows;
    // the window's document is blank (change counter 0)
    std::function<bool(QWidget*)> isBlank;
    // a new window; an empty file name gives a default document
    std::function<void(const QString& filename)> create;
    // asks a window to open a file: it loads into the window while that is
    // still blank, otherwise into a new window
    std::function<void(QWidget*, const QString& filename)> openFile;

    bool isSet() const { return windows && isBlank && create && openFile; }
};

void setMainWindowHooks(MainWindowHooks hooks);
const MainWindowHooks& mainWindowHooks();

// Opens docs (entries may be empty): with none, one new default window;
// otherwise each entry goes to the first window that was blank when the call
// began, or, without such a window, to a new one.
void openDocumentsInWindows(const QStringList& docs, const MainWindowHooks& hooks);
