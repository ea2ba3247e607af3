/*
 * Wraps a document's plot view in a plain main window and builds listen mode on top of it.
 * ListenSession creates the window first, then an InputListener whose window hooks are lambdas
 * that call that window. The session emits finished on Quit, when the window is closed or, when
 * quiet, when the input ends. It deletes the listener before the window, because the listener
 * works on the window's document.
 */
#include "app/simplewindow.h"

#include "document/document.h"
#include "scripting/listen.h"
#include "windows/plotwindow.h"

#include <QCloseEvent>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <stdexcept>

SimpleWindow::SimpleWindow(const QString& title, Document* document, QWidget* parent)
    : QMainWindow(parent), document_(document ? document : new Document(this)) {
    setWindowTitle(title);
    setObjectName(QStringLiteral("SimpleWindow"));
    plot_ = new PlotWindow(document_, this, nullptr);
    setCentralWidget(plot_);
    // The plot's size hint, grown to at least 480 by 360.
    resize(plot_->sizeHint().expandedTo(QSize(480, 360)));
}

SimpleWindow::~SimpleWindow() {
    // the view uses the document, which (when ours) would go first
    delete plot_;
}

QToolBar* SimpleWindow::toolbar() const {
    // Returns null both before the first enable and while the toolbar is disabled.
    return toolbar_ && !toolbar_->isHidden() ? toolbar_ : nullptr;
}

void SimpleWindow::enableToolbar(bool enable) {
    if (enable && !toolbar_) {
        // The toolbar is made on the first enable only; later calls just show or hide it.
        toolbar_ = plot_->createToolbar(this);
        addToolBar(Qt::TopToolBarArea, toolbar_);
    }
    // the view keeps its toolbar; a disabled one is hidden, not deleted
    if (toolbar_) toolbar_->setVisible(enable);
}

void SimpleWindow::setZoom(const Value& zoom) {
    if (zoom.isStr()) {
        const QString z = zoom.toStr();
        if (z == QLatin1String("page"))
            plot_->slotViewZoomPage();
        else if (z == QLatin1String("width"))
            plot_->slotViewZoomWidth();
        else if (z == QLatin1String("height"))
            plot_->slotViewZoomHeight();
        else
            throw std::invalid_argument("Invalid zoom '" + z.toStdString() + "'");
        return;
    }
    // Zero, negative, NaN and infinite factors throw; other factors are clamped, so 250 becomes
    // 100 and 0.001 becomes 0.01.
    if (!zoom.isNumber() || !std::isfinite(zoom.toDouble()) || zoom.toDouble() <= 0)
        throw std::invalid_argument("Zoom factor must be a positive number");
    // a factor far out of range would make a huge image
    plot_->setZoomFactor(std::clamp(zoom.toDouble(), 0.01, 100.0));
}

void SimpleWindow::setAntiAliasing(bool on) {
    plot_->setAntialias(on);
    plot_->actionForceUpdate();
}

void SimpleWindow::closeEvent(QCloseEvent* e) {
    // The close is always accepted; closed lets a session end.
    e->accept();
    Q_EMIT closed();
}

ListenSession::ListenSession(const QString& title, bool quiet, QObject* parent)
    : QObject(parent), window_(new SimpleWindow(title)) {
    SimpleWindow* w = window_;
    InputListener::WindowHooks hooks;
    // Quit itself ends the session (quitRequested)
    hooks.close = [w] { w->hide(); };
    hooks.setZoom = [w](const Value& z) { w->setZoom(z); };
    hooks.enableToolbar = [w](bool on) { w->enableToolbar(on); };
    hooks.resize = [w](int width, int height) {
        // Each side must be from 1 to 100000, so a size of 0 by 600 throws.
        if (width <= 0 || height <= 0 || width > 100000 || height > 100000)
            throw std::invalid_argument("Invalid window size");
        w->resize(width, height);
    };
    hooks.setUpdateInterval = [w](int interval) { w->plot()->setUpdatePolicy(interval); };
    // Hook pages count from 1 and the view's from 0, so page 3 becomes 2.
    hooks.moveToPage = [w](int page) { w->plot()->setPageNumber(page - 1); };
    listener_ = new InputListener(w->document(), std::move(hooks), this);

    connect(listener_, &InputListener::quitRequested, this, &ListenSession::finished);
    connect(window_, &SimpleWindow::closed, this, &ListenSession::finished);
    // a shown window stays for the user to look at when the input ends
    if (quiet)
        connect(listener_, &InputListener::inputEnded, this, &ListenSession::finished);
    else
        window_->show();
}

ListenSession::~ListenSession() {
    // the listener's interpreter works on the window's document
    delete listener_;
    // The window was made without a parent, so only this delete frees it.
    delete window_;
}

void ListenSession::start(int fd) {
    listener_->start(fd);
}
