// SimpleWindow: a plain window around a plot view, with an optional zoom
// toolbar; the window of listen mode.
#pragma once

#include <QMainWindow>

#include "utils/value.h"

class Document;
class PlotWindow;
class QCloseEvent;
class QToolBar;

class SimpleWindow : public QMainWindow {
    Q_OBJECT
public:
    // Shows document, or a new document of its own when none is given.
    explicit SimpleWindow(const QString& title, Document* document = nullptr,
                          QWidget* parent = nullptr);
    ~SimpleWindow() override;

    Document* document() const { return document_; }
    PlotWindow* plot() const { return plot_; }
    // the zoom toolbar, while enabled
    QToolBar* toolbar() const;

    void enableToolbar(bool enable = true);
    // "page", "width" or "height" fit the view; a number is a zoom factor.
    void setZoom(const Value& zoom);
    void setAntiAliasing(bool on);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    Document* document_;
    PlotWindow* plot_;
    QToolBar* toolbar_ = nullptr;
};

class InputListener;

// Listen mode: the window, and a listener that runs the lines of standard
// input on its document. The window shows unless quiet.
class ListenSession : public QObject {
    Q_OBJECT
public:
    ListenSession(const QString& title, bool quiet, QObject* parent = nullptr);
    ~ListenSession() override;

    SimpleWindow* window() const { return window_; }
    InputListener* listener() const { return listener_; }
    // Starts reading the file descriptor (standard input by default).
    void start(int fd = 0);

Q_SIGNALS:
    // Quit ran, the window was closed, or (quiet, with no window to look
    // at) the input ended.
    void finished();

private:
    SimpleWindow* window_;
    InputListener* listener_;
};
