#include "windows/plotwindow.h"

#include "dialogs/exceptiondialog.h"
#include "document/document.h"
#include "document/painthelper.h"
#include "document/operation.h"
#include "document/operations.h"
#include "document/widget.h"
#include "widgets/axis.h"
#include "widgets/plotterinterface.h"
#include "qtwidgets/controls.h"
#include "setting/preferences.h"
#include "setting/settingtypes.h"
#include "utils/resources.h"
#include "windows/controlitems.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// Preferences come from a file the user can edit: a value of the wrong type
// reads as the default.
int prefInt(const char* key, int def) {
    const Value v = settingdb().get(QLatin1String(key), def);
    return v.isNumber() ? int(std::clamp<std::int64_t>(v.toInt(), -1000000, 1000000)) : def;
}
bool prefBool(const char* key, bool def) {
    const Value v = settingdb().get(QLatin1String(key), def);
    return v.isBool() ? v.toBool() : def;
}
QString prefStr(const QString& key, const QString& def) {
    const Value v = settingdb().get(key, def);
    return v.isStr() ? v.toStr() : def;
}

constexpr double minZoom = 0.05;
// A page of more pixels than this is not shown (about 1 GB of image): a page
// size setting can ask for any size.
constexpr double maxShownPixels = 2.5e8;
constexpr double maxZoom = 20.0;

const int registeredHelperType = qRegisterMetaType<HelperPtr>("HelperPtr");

} // namespace

// ---------------------------------------------------------------------------
// RenderControl

RenderControl::RenderControl(QObject* parent) : QObject(parent) {
    (void)registeredHelperType;
}

RenderControl::~RenderControl() {
    stopThreads();
}

void RenderControl::setPageColor(const QColor& color) {
    QMutexLocker lock(&mutex_);
    pagecolor_ = color;
}

void RenderControl::stopThreads() {
    if (threads_.empty()) return;
    exit_ = true;
    semaphore_.release(int(threads_.size()));
    for (QThread* t : threads_) {
        t->wait();
        delete t;
    }
    threads_.clear();
    exit_ = false;
    // the releases that stopped the threads were not jobs: the semaphore
    // counts queued jobs again, for the threads started next
    QMutexLocker lock(&mutex_);
    semaphore_.tryAcquire(semaphore_.available());
    semaphore_.release(int(jobs_.size()));
}

void RenderControl::pause() {
    stopThreads();
    paused_ = true;
}

void RenderControl::setThreadCount(int n) {
    n = std::clamp(n, 0, 64);
    stopThreads();
    paused_ = false;
    {
        // the semaphore counts the queued jobs, also those queued while
        // paused
        QMutexLocker lock(&mutex_);
        semaphore_.tryAcquire(semaphore_.available());
        if (n > 0) semaphore_.release(int(jobs_.size()));
    }
    for (int i = 0; i < n; ++i) {
        QThread* t = QThread::create([this] {
            for (;;) {
                semaphore_.acquire();
                if (exit_) return;
                processJobReportingErrors();
            }
        });
        t->start();
        threads_.push_back(t);
    }
    // jobs queued while no thread ran
    if (n == 0) {
        while (queuedJobs() > 0)
            processJobReportingErrors();
    }
}

int RenderControl::queuedJobs() const {
    QMutexLocker lock(&mutex_);
    return int(jobs_.size());
}

void RenderControl::addJob(HelperPtr helper) {
    Q_EMIT sigQueueChange(1);
    {
        QMutexLocker lock(&mutex_);
        ++latestAdded_;
        jobs_.emplace_back(latestAdded_, std::move(helper));
    }
    if (!threads_.empty())
        semaphore_.release();
    else if (!paused_)
        processJobReportingErrors();
}

void RenderControl::processJobReportingErrors() {
    try {
        processNextJob();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error in rendering thread\n%s\n", e.what());
    }
}

void RenderControl::processNextJob() {
    std::pair<int, HelperPtr> job;
    int latest;
    QColor pagecolor;
    {
        QMutexLocker lock(&mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.back());
        jobs_.pop_back();
        latest = latestAdded_;
        pagecolor = pagecolor_;
    }
    struct Done {
        RenderControl* rc;
        ~Done() { Q_EMIT rc->sigQueueChange(-1); }
    } done{this};
    // a newer job supersedes this one
    if (job.first != latest) return;

    const PaintHelper& helper = *job.second;
    // whole pixels of the page, as the bitmap export makes them
    const double w = helper.rawpagesize.width(), h = helper.rawpagesize.height();
    if (!(w * h <= maxShownPixels))
        throw std::runtime_error("page of " + std::to_string(w) + " x " + std::to_string(h) +
                                 " pixels is too large to show");
    const QSize size(std::max(1, int(w)), std::max(1, int(h)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw std::runtime_error("cannot allocate the page image");
    image.fill(pagecolor);
    {
        QPainter painter(&image);
        const bool aa = antialias_;
        painter.setRenderHint(QPainter::Antialiasing, aa);
        painter.setRenderHint(QPainter::TextAntialiasing, aa);
        helper.renderToPainter(painter);
    }
    QMutexLocker lock(&mutex_);
    if (job.first > latestDrawn_) {
        latestDrawn_ = job.first;
        Q_EMIT signalRenderFinished(job.first, image, job.second);
    }
}

// ---------------------------------------------------------------------------
// PlotWindow

const std::vector<std::pair<int, QString>>& PlotWindow::updateIntervals() {
    static const std::vector<std::pair<int, QString>> intervals{
        {0, tr("Disable")},          {-1, tr("On document change")}, {100, tr("Every 0.1s")},
        {250, tr("Every 0.25s")},    {500, tr("Every 0.5s")},        {1000, tr("Every 1s")},
        {2000, tr("Every 2s")},      {5000, tr("Every 5s")},         {10000, tr("Every 10s")}};
    return intervals;
}

PlotWindow::PlotWindow(Document* document, QWidget* parent, QMenu* menu)
    : QGraphicsView(parent), document_(document), render_(new RenderControl(this)),
      scene_(new QGraphicsScene(this)) {
    setScene(scene_);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBackgroundBrush(palette().color(QPalette::Dark));
    pixmapitem_ = scene_->addPixmap(QPixmap());
    zoomrect_ = scene_->addRect(QRectF(), QPen(Qt::DotLine));
    zoomrect_->setZValue(2);
    zoomrect_->hide();
    {
        // two squares round the point and a cross reaching 8 pixels out
        QPainterPath path;
        path.addRect(-4, -4, 8, 8);
        path.addRect(-5, -5, 10, 10);
        path.moveTo(-8, 0);
        path.lineTo(8, 0);
        path.moveTo(0, -8);
        path.lineTo(0, 8);
        crosshair_ = scene_->addPath(path, QPen(Qt::black), QBrush(Qt::black));
        crosshair_->setZValue(2);
        crosshair_->setFlag(QGraphicsItem::ItemIsFocusable);
        crosshair_->hide();
    }

    controlroot_ = scene_->addRect(QRectF(), Qt::NoPen);

    interval_ = prefInt("plot_updatepolicy", -1);
    antialias_ = prefBool("plot_antialias", true);
    render_->setAntialias(antialias_);
    render_->setPageColor(settingdb().color(QStringLiteral("page")));

    connect(render_, &RenderControl::signalRenderFinished, this, &PlotWindow::slotRenderFinished,
            Qt::QueuedConnection);
    // +1 comes from addJob on this thread and counts at once, so the count
    // is never 0 while a job just queued waits; -1 comes from the render
    // threads and arrives queued, always after the +1 of its job
    connect(render_, &RenderControl::sigQueueChange, this, [this](int delta) {
        pending_ += delta;
        Q_EMIT sigQueueChange(delta);
    });

    connect(&updatetimer_, &QTimer::timeout, this, &PlotWindow::checkPlotUpdate);
    connect(document_, &Document::signalModified, this, [this] {
        if (interval_ == -1) checkPlotUpdate();
    });
    // a wiped document may have lost the widgets the current helper names
    connect(document_, &Document::sigWiped, this, [this] { actionForceUpdate(); });

    scrolltimer_.setSingleShot(true);
    connect(&scrolltimer_, &QTimer::timeout, this, [this] {
        if (currentclickmode_ != QLatin1String("select")) return;
        scrolling_ = true;
        viewport()->setCursor(Qt::SizeAllCursor);
    });

    makeActions(menu);
    setUpdatePolicy(interval_);
    setMouseTracking(true);
    // pages replay only on the render threads, which start when the window
    // is shown: until then jobs wait
    render_->pause();
    checkPlotUpdate();
}

PlotWindow::~PlotWindow() {
    if (clickloop_) clickloop_->quit();
    // threads deliver to this window: stop them before it goes
    render_->pause();
}

void PlotWindow::makeActions(QMenu* menu) {
    struct Spec {
        const char* key;
        const char* text;
        const char* tip;
        const char* icon;
        QKeySequence shortcut;
        void (PlotWindow::*slot)();
    };
    const Spec specs[] = {
        {"view.zoomin", QT_TR_NOOP("Zoom &In"), QT_TR_NOOP("Zoom into the plot"), "kde-zoom-in",
         QKeySequence(QStringLiteral("Ctrl++")), &PlotWindow::slotViewZoomIn},
        {"view.zoomout", QT_TR_NOOP("Zoom &Out"), QT_TR_NOOP("Zoom out of the plot"),
         "kde-zoom-out", QKeySequence(QStringLiteral("Ctrl+-")), &PlotWindow::slotViewZoomOut},
        {"view.zoom11", QT_TR_NOOP("Zoom 1:1"), QT_TR_NOOP("Restore plot to natural size"),
         "kde-zoom-1-orlixedit", QKeySequence(QStringLiteral("Ctrl+1")),
         &PlotWindow::slotViewZoom11},
        {"view.zoomwidth", QT_TR_NOOP("Zoom to width"), QT_TR_NOOP("Zoom plot to show whole width"),
         "kde-zoom-width-orlixedit", QKeySequence(), &PlotWindow::slotViewZoomWidth},
        {"view.zoomheight", QT_TR_NOOP("Zoom to height"),
         QT_TR_NOOP("Zoom plot to show whole height"), "kde-zoom-height-orlixedit", QKeySequence(),
         &PlotWindow::slotViewZoomHeight},
        {"view.zoompage", QT_TR_NOOP("Zoom to page"), QT_TR_NOOP("Zoom plot to show whole page"),
         "kde-zoom-page-orlixedit", QKeySequence(QStringLiteral("Ctrl+0")),
         &PlotWindow::slotViewZoomPage},
        {"view.prevpage", QT_TR_NOOP("&Previous page"), QT_TR_NOOP("Move to the previous page"),
         "kde-go-previous", QKeySequence(QStringLiteral("Ctrl+PgUp")),
         &PlotWindow::slotViewPreviousPage},
        {"view.nextpage", QT_TR_NOOP("&Next page"), QT_TR_NOOP("Move to the next page"),
         "kde-go-next", QKeySequence(QStringLiteral("Ctrl+PgDown")),
         &PlotWindow::slotViewNextPage},
        {"view.fullscreen", QT_TR_NOOP("Full screen"), QT_TR_NOOP("View plot full screen"),
         "orlix-view-fullscreen", QKeySequence(QStringLiteral("Ctrl+F11")),
         &PlotWindow::slotFullScreen},
    };
    for (const Spec& s : specs) {
        auto* a = new QAction(qtwidgets::resourceIcon(QLatin1String(s.icon)), tr(s.text), this);
        a->setStatusTip(tr(s.tip));
        a->setToolTip(tr(s.tip));
        if (!s.shortcut.isEmpty()) a->setShortcut(s.shortcut);
        connect(a, &QAction::triggered, this, s.slot);
        actions.insert(QLatin1String(s.key), a);
    }

    struct ModeSpec {
        const char* key;
        const char* text;
        const char* tip;
        const char* icon;
    };
    const ModeSpec modes[] = {
        {"select", QT_TR_NOOP("Select items or scroll"),
         QT_TR_NOOP("Select items from the graph or scroll"), "kde-mouse-pointer"},
        {"pick", QT_TR_NOOP("Read data points"), QT_TR_NOOP("Read data points on the graph"),
         "orlix-pick-data"},
        {"graphzoom", QT_TR_NOOP("Zoom into graph"),
         QT_TR_NOOP("Click or draw a rectangle to zoom graph axes"), "orlix-zoom-graph"},
        {"graphzoomout", QT_TR_NOOP("Zoom out of graph"),
         QT_TR_NOOP("Click to zoom out of graph axes"), "orlix-zoom-graph-out"},
        {"graphrecenter", QT_TR_NOOP("Recenter graph"), QT_TR_NOOP("Click to recenter graph axes"),
         "orlix-zoom-graph-recenter"},
        {"graphreset", QT_TR_NOOP("Reset axes"), QT_TR_NOOP("Click to reset graph axes"),
         "orlix-zoom-reset"},
    };
    modegroup_ = new QActionGroup(this);
    modegroup_->setExclusive(true);
    for (const ModeSpec& m : modes) {
        auto* a = new QAction(qtwidgets::resourceIcon(QLatin1String(m.icon)), tr(m.text), this);
        a->setStatusTip(tr(m.tip));
        a->setToolTip(tr(m.tip));
        a->setCheckable(true);
        const QString mode = QLatin1String(m.key);
        a->setChecked(mode == QLatin1String("select"));
        connect(a, &QAction::triggered, this, [this, mode] { setClickMode(mode); });
        modegroup_->addAction(a);
        actions.insert(QStringLiteral("view.") + mode, a);
    }

    // the zoom drop-down: its own entries, so that only a choice made in it
    // is remembered; each repeats the zoom action of its key
    zoommenu_ = new QMenu(tr("Zoom"), this);
    for (const char* k : {"view.zoomin", "view.zoomout", "view.zoom11", "view.zoomwidth",
                          "view.zoomheight", "view.zoompage"}) {
        QAction* target = actions.value(QLatin1String(k));
        QAction* entry = zoommenu_->addAction(target->icon(), target->text());
        entry->setData(QLatin1String(k));
        entry->setToolTip(target->toolTip());
        entry->setStatusTip(target->statusTip());
        connect(entry, &QAction::triggered, target, &QAction::trigger);
    }
    {
        auto* a = zoommenu_->menuAction();
        a->setIcon(qtwidgets::resourceIcon(QStringLiteral("kde-zoom-orlixedit")));
        a->setToolTip(tr("Zoom functions menu"));
        a->setStatusTip(tr("Zoom functions menu"));
        actions.insert(QStringLiteral("view.zoommenu"), a);
    }

    if (menu) {
        for (const char* k : {"view.zoomin", "view.zoomout", "view.zoom11", "view.zoomwidth",
                              "view.zoomheight", "view.zoompage"})
            menu->addAction(actions.value(QLatin1String(k)));
        menu->addSeparator();
        menu->addAction(actions.value(QStringLiteral("view.prevpage")));
        menu->addAction(actions.value(QStringLiteral("view.nextpage")));
        menu->addAction(actions.value(QStringLiteral("view.fullscreen")));
        menu->addSeparator();
        for (QAction* a : modegroup_->actions())
            menu->addAction(a);
    }
}

void PlotWindow::setClickMode(const QString& mode) {
    QAction* a = actions.value(QStringLiteral("view.") + mode);
    if (!a || !a->isCheckable()) return;
    a->setChecked(true);
    clickmode_ = mode;
    crosshair_->hide();
    Q_EMIT sigPickerEnabled(mode == QLatin1String("pick"));
    viewport()->setCursor(mode == QLatin1String("select") ? Qt::ArrowCursor : Qt::CrossCursor);
}

QToolBar* PlotWindow::createToolbar(QWidget* parent, QMenu* menu) {
    (void)menu;
    toolbar_ = new QToolBar(tr("View toolbar - Orlix"), parent);
    toolbar_->setObjectName(QStringLiteral("orlixviewtoolbar"));
    const int size = prefInt("toolbar_size", 24);
    toolbar_->setIconSize(QSize(size, size));
    toolbar_->addAction(actions.value(QStringLiteral("view.prevpage")));
    toolbar_->addAction(actions.value(QStringLiteral("view.nextpage")));
    toolbar_->addAction(actions.value(QStringLiteral("view.fullscreen")));
    toolbar_->addSeparator();
    for (QAction* a : modegroup_->actions())
        toolbar_->addAction(a);
    toolbar_->addSeparator();

    // the zoom drop-down repeats the zoom chosen last
    zoombutton_ = new QToolButton(toolbar_);
    zoombutton_->setObjectName(QStringLiteral("view.zoommenu"));
    zoombutton_->setMenu(zoommenu_);
    zoombutton_->setPopupMode(QToolButton::MenuButtonPopup);
    const QString prefkey = QStringLiteral("menugrp_view.zoommenu");
    const QList<QAction*> entries = zoommenu_->actions();
    QAction* chosen = entries.first();
    const QString stored = prefStr(prefkey, QString());
    for (QAction* a : entries)
        if (a->data().toString() == stored) chosen = a;
    zoombutton_->setDefaultAction(chosen);
    connect(zoommenu_, &QMenu::triggered, zoombutton_, [this, prefkey](QAction* a) {
        zoombutton_->setDefaultAction(a);
        settingdb().set(prefkey, a->data().toString());
    });
    toolbar_->addWidget(zoombutton_);
    toolbar_->hide();
    return toolbar_;
}

void PlotWindow::showToolbar(bool show) {
    if (toolbar_) toolbar_->setVisible(show);
}

double PlotWindow::devicePixelRatioOfWindow() const {
    const QWidget* w = window();
    if (w && w->windowHandle()) return w->windowHandle()->devicePixelRatio();
    return 1.0;
}

double PlotWindow::screenDpi() const {
    return logicalDpiY() > 0 ? logicalDpiY() : 96.0;
}

void PlotWindow::setZoomFactor(double zoom) {
    if (!std::isfinite(zoom)) return;
    zoomfactor_ = std::clamp(zoom, minZoom, maxZoom);
    checkPlotUpdate();
}

void PlotWindow::setUpdatePolicy(int interval) {
    interval_ = interval;
    updatetimer_.stop();
    if (interval > 0) updatetimer_.start(interval);
}

void PlotWindow::setAntialias(bool on) {
    antialias_ = on;
    render_->setAntialias(on);
    settingdb().set(QStringLiteral("plot_antialias"), on);
    actionForceUpdate();
}

void PlotWindow::setPageNumber(int page) {
    if (page == pagenumber_ && qint64(document_->changeset()) == lastchangeset_) return;
    const int npages = document_->getNumberPages();
    page = std::clamp(page, 0, std::max(0, npages - 1));
    if (page != pagenumber_) {
        pagenumber_ = page;
        if (interval_ != 0) checkPlotUpdate();
        updatePageActions();
    }
}

void PlotWindow::updatePageActions() {
    const int npages = document_->getNumberPages();
    actions.value(QStringLiteral("view.prevpage"))->setEnabled(pagenumber_ > 0);
    actions.value(QStringLiteral("view.nextpage"))->setEnabled(pagenumber_ < npages - 1);
}

void PlotWindow::actionForceUpdate() {
    lastzoom_ = -1;
    lastchangeset_ = -100;
    lastpage_ = -1;
    checkPlotUpdate();
}

void PlotWindow::updatePlotSettings() {
    setUpdatePolicy(prefInt("plot_updatepolicy", -1));
    antialias_ = prefBool("plot_antialias", true);
    render_->setAntialias(antialias_);
    render_->setPageColor(settingdb().color(QStringLiteral("page")));
    if (isVisible())
        render_->setThreadCount(prefInt("plot_numthreads", 2));
    actionForceUpdate();
}

void PlotWindow::checkPlotUpdate() {
    const qint64 change = qint64(document_->changeset());
    if (zoomfactor_ == lastzoom_ && change == lastchangeset_ && pagenumber_ == lastpage_) return;

    const int npages = document_->getNumberPages();
    pagenumber_ = std::clamp(pagenumber_, 0, std::max(0, npages - 1));
    lastzoom_ = zoomfactor_;
    lastchangeset_ = change;
    lastpage_ = pagenumber_;
    crosshair_->hide();

    if (npages > 0) {
        const double dpr = devicePixelRatioOfWindow();
        const double scaling = zoomfactor_ * dpr;
        const double dpi = screenDpi();
        const QSizeF size = document_->pageSize(pagenumber_, dpi, scaling, false);
        auto helper = std::make_shared<PaintHelper>(document_, size, scaling, dpr, QPointF(dpi, dpi));
        try {
            document_->paintTo(*helper, pagenumber_);
        } catch (const std::exception& e) {
            // the change count is recorded, so the same failure is not shown
            // again until the document changes
            helper->finishDrawing();
            ExceptionDialog::showException(
                {QStringLiteral("Exception"), QString::fromUtf8(e.what()), QString(), QString()},
                this);
        }
        painthelper_ = helper;
        helperchangeset_ = change;
        render_->addJob(std::move(helper));
    } else {
        painthelper_.reset();
        pagenumber_ = 0;
        const QSizeF size = document_->docSize(screenDpi(), zoomfactor_);
        QPixmap pixmap(std::max(1, int(size.width())), std::max(1, int(size.height())));
        pixmap.fill(settingdb().color(QStringLiteral("page")));
        pixmapitem_->setPixmap(pixmap);
        scene_->setSceneRect(QRectF(QPointF(0, 0), size));
    }
    Q_EMIT sigUpdatePage(pagenumber_);
    updatePageActions();
    updateControlGraphs();
}

void PlotWindow::selectedWidgets(const std::vector<Widget*>& widgets) {
    lastwidgetsselected_ = widgets;
    updateControlGraphs();
}

QList<QGraphicsItem*> PlotWindow::controlItems() const {
    return controlroot_->childItems();
}

void PlotWindow::updateControlGraphs() {
    for (QGraphicsItem* item : controlroot_->childItems())
        delete item;
    if (!painthelper_ || helperchangeset_ != qint64(document_->changeset())) return;
    const ControlCommit commit = [this](Widget* widget, std::function<void()> update) {
        // after the scene event has finished: the update redraws and
        // rebuilds the control items, the released one included
        QTimer::singleShot(0, this, [this, widget, update] {
            if (widgetStillInDocument(widget)) update();
            // a drag that changed nothing puts the handles back
            updateControlGraphs();
        });
    };
    for (Widget* w : lastwidgetsselected_) {
        const ControlItems* items = painthelper_->getControlGraph(w);
        if (!items) continue;
        for (const auto& item : *items)
            makeControlSceneItem(controlroot_, item, *painthelper_, commit);
    }
}

void PlotWindow::slotRenderFinished(int, const QImage& image, HelperPtr helper) {
    QPixmap pixmap = QPixmap::fromImage(image);
    const double dpr = helper ? helper->devicepixelratio : 1.0;
    pixmap.setDevicePixelRatio(dpr);
    pixmapitem_->setPixmap(pixmap);
    scene_->setSceneRect(QRectF(0, 0, pixmap.width() / dpr, pixmap.height() / dpr));
}

QImage PlotWindow::shownImage() const {
    return pixmapitem_->pixmap().toImage();
}

QSize PlotWindow::sizeHint() const {
    const QPixmap pm = pixmapitem_->pixmap();
    if (!pm.isNull()) return (QSizeF(pm.size()) / pm.devicePixelRatio()).toSize() + QSize(4, 4);
    return document_->docSize(screenDpi()).toSize();
}

void PlotWindow::slotViewZoomIn() {
    setZoomFactor(zoomfactor_ * std::sqrt(2.0));
}
void PlotWindow::slotViewZoomOut() {
    setZoomFactor(zoomfactor_ / std::sqrt(2.0));
}
void PlotWindow::slotViewZoom11() {
    setZoomFactor(1.0);
}

void PlotWindow::slotViewZoomWidth() {
    const QSizeF page = sceneRect().size();
    const QSize view = viewport()->size();
    if (page.isEmpty() || view.isEmpty()) return;
    double width = view.width();
    // a page relatively taller than the window needs the vertical scroll bar
    if (double(view.width()) / view.height() > page.width() / page.height())
        width -= verticalScrollBar()->width();
    setZoomFactor(zoomfactor_ * width / page.width());
}

void PlotWindow::slotViewZoomHeight() {
    const QSizeF page = sceneRect().size();
    const QSize view = viewport()->size();
    if (page.isEmpty() || view.isEmpty()) return;
    double height = view.height();
    if (double(view.width()) / view.height() < page.width() / page.height())
        height -= horizontalScrollBar()->height();
    setZoomFactor(zoomfactor_ * height / page.height());
}

void PlotWindow::slotViewZoomPage() {
    const QSizeF page = sceneRect().size();
    const QSize view = viewport()->size();
    if (page.isEmpty() || view.isEmpty()) return;
    setZoomFactor(zoomfactor_ *
                  std::min(view.width() / page.width(), view.height() / page.height()));
}

void PlotWindow::slotViewPreviousPage() {
    setPageNumber(pagenumber_ - 1);
}
void PlotWindow::slotViewNextPage() {
    setPageNumber(pagenumber_ + 1);
}

namespace {

// The page alone on the whole screen: a toolbar above a plot window that
// zooms to fit whenever it is resized.
class FullScreenView : public QWidget {
public:
    FullScreenView(Document* doc, int page) : QWidget(nullptr, Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QToolBar(PlotWindow::tr("Full screen toolbar"), this);
        layout->addWidget(bar);
        plot = new PlotWindow(doc, this);
        plot->setProperty("fullscreen", true);
        layout->addWidget(plot);
        plot->setPageNumber(page);
        QAction* close = bar->addAction(qtwidgets::resourceIcon(QStringLiteral("kde-window-close")),
                                        PlotWindow::tr("Close"), this, &QWidget::close);
        close->setShortcut(QKeySequence(Qt::Key_Escape));
        for (const char* k : {"view.zoom11", "view.zoomin", "view.zoomout", "view.zoomwidth",
                              "view.zoomheight", "view.zoompage", "view.prevpage",
                              "view.nextpage"})
            bar->addAction(plot->actions.value(QLatin1String(k)));
        addAction(close);
    }
    PlotWindow* plot;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        const QSizeF page = plot->document()->pageSize(plot->getPageNumber(), plot->logicalDpiY());
        if (page.isEmpty()) return;
        plot->setZoomFactor(std::min(plot->width() / page.width(), plot->height() / page.height()));
    }
};

} // namespace

void PlotWindow::slotFullScreen() {
    if (property("fullscreen").toBool()) {
        window()->close();
        return;
    }
    auto* view = new FullScreenView(document_, pagenumber_);
    fullscreenwindow_ = view;
    view->showFullScreen();
}

void PlotWindow::showEvent(QShowEvent* e) {
    QGraphicsView::showEvent(e);
    render_->setThreadCount(prefInt("plot_numthreads", 2));
    // the device pixel ratio is known only once the window has a screen
    actionForceUpdate();
}

void PlotWindow::hideEvent(QHideEvent* e) {
    QGraphicsView::hideEvent(e);
    // no click can come to a hidden window
    if (clickloop_) clickloop_->quit();
    render_->pause();
}

void PlotWindow::keyPressEvent(QKeyEvent* e) {
    // with the crosshair focused, Left and Right step along the picked
    // plotter's points, Up and Down jump to another picked plotter
    const int key = e->key();
    const bool step = key == Qt::Key_Left || key == Qt::Key_Right;
    const bool jump = key == Qt::Key_Up || key == Qt::Key_Down;
    if ((!step && !jump) || !crosshair_->isVisible() || !crosshair_->hasFocus() || !pickerinfo_ ||
        !painthelper_ || helperchangeset_ != qint64(document_->changeset())) {
        QGraphicsView::keyPressEvent(e);
        return;
    }
    e->accept();
    if (jump) {
        pickerJump(key == Qt::Key_Up);
        return;
    }
    auto* plotter = dynamic_cast<PointPlotter*>(pickerinfo_->widget);
    const std::optional<QRectF> bounds = painthelper_->widgetBounds(pickerinfo_->widget);
    if (!plotter || !bounds) return;
    PickInfo info = plotter->pickIndex(
        pickerinfo_->index, key == Qt::Key_Left ? QStringLiteral("left") : QStringLiteral("right"),
        *bounds);
    if (!info.found()) return;
    pickerinfo_ = info;
    pickerx_.reset();
    crosshair_->setPos(*info.graphpos * painthelper_->cgscale);
    Q_EMIT sigPointPicked(info);
}

void PlotWindow::pickerJump(bool up) {
    const QPointF current = *pickerinfo_->graphpos;
    const double x = pickerx_ ? *pickerx_ : current.x();
    std::optional<PickInfo> best;
    for (Widget* w : pickerwidgets_) {
        auto* plotter = dynamic_cast<PointPlotter*>(w);
        const std::optional<QRectF> bounds = painthelper_->widgetBounds(w);
        if (!plotter || !bounds) continue;
        std::optional<PickInfo> info =
            plotter->pickPoint(x, current.y(), *bounds, QStringLiteral("horizontal"));
        if (!info || !info->found()) continue;
        // graph coordinates run downwards: above is a smaller y
        const double y = info->graphpos->y();
        if (up ? !(y < current.y()) : !(y > current.y())) continue;
        if (!best || (up ? y > best->graphpos->y() : y < best->graphpos->y())) best = std::move(info);
    }
    if (!best) return;
    pickerinfo_ = best;
    pickerx_ = x;
    crosshair_->setPos(*best->graphpos * painthelper_->cgscale);
    Q_EMIT sigPointPicked(*best);
}

std::vector<std::pair<QString, double>> PlotWindow::getClick() {
    std::vector<std::pair<QString, double>> out;
    // a hidden window gets no click to end the wait
    if (clickloop_ || !isVisible()) return out;
    // Only one wait can run at a time: a call made while another waits returns empty at once.
    // Otherwise this blocks in a local event loop until a left release here, hideEvent or the
    // destructor quits it. It then restores the earlier mode and cursor.
    const QString oldmode = clickmode_;
    viewport()->setCursor(Qt::CrossCursor);
    clickmode_ = QStringLiteral("getclick");
    clickpos_.reset();
    QEventLoop loop;
    clickloop_ = &loop;
    QPointer<PlotWindow> alive(this);
    loop.exec();
    if (!alive) return out;
    clickloop_ = nullptr;
    clickmode_ = oldmode;
    viewport()->setCursor(oldmode == QLatin1String("select") ? Qt::ArrowCursor : Qt::CrossCursor);

    if (!clickpos_ || !painthelper_ || helperchangeset_ != qint64(document_->changeset()))
        return out;
    const QPointF g = *clickpos_ / painthelper_->cgscale;
    Widget* graph = painthelper_->pointInWidgetBounds(g.x(), g.y(), QStringLiteral("graph"));
    if (!graph) return out;
    const std::optional<QRectF> graphbounds = painthelper_->widgetBounds(graph);
    for (int i = 0; i < graph->childCount(); ++i) {
        PlotterInterface* plotter = PlotterInterface::of(graph->child(i));
        if (!plotter) continue;
        for (const QString& name : plotter->getAxesNames()) {
            Axis* axis = plotter->lookupAxis(name);
            if (!axis) continue;
            std::optional<QRectF> bounds = painthelper_->widgetBounds(axis);
            if (!bounds) bounds = graphbounds;
            if (!bounds) continue;
            const std::vector<double> p{axis->isVertical() ? g.y() : g.x()};
            const std::vector<double> v = axis->plotterToGraphCoords(*bounds, p);
            if (v.size() == 1) out.emplace_back(axis->path(), v[0]);
        }
    }
    return out;
}

void PlotWindow::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        const QPoint delta = e->angleDelta();
        wheelsum_ += delta.x() != 0 ? delta.x() : delta.y();
        while (wheelsum_ <= -120) {
            wheelsum_ += 120;
            slotViewZoomOut();
        }
        while (wheelsum_ >= 120) {
            wheelsum_ -= 120;
            slotViewZoomIn();
        }
        e->accept();
    } else if (e->modifiers() & Qt::ShiftModifier) {
        const QPoint delta = e->pixelDelta().isNull() ? e->angleDelta() : e->pixelDelta();
        const int d = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d);
        e->accept();
    } else {
        QGraphicsView::wheelEvent(e);
    }
}

Widget* PlotWindow::widgetStillInDocument(Widget* widget) const {
    // the helper may predate a change that removed the widget
    if (!widget) return nullptr;
    Widget* found = nullptr;
    document_->walkNodes(
        [&](const QString&, Node* node) {
            if (node == widget) found = widget;
        },
        nullptr, {QStringLiteral("widget")});
    return found;
}

void PlotWindow::mousePressEvent(QMouseEvent* e) {
    const QPointF scenepos = mapToScene(e->pos());
    if (clickloop_) {
        // waiting for a click: the release ends the wait
        e->accept();
        return;
    }
    // control items take their own presses
    QGraphicsItem* under = itemAt(e->pos());
    const bool oncontrol = under && controlroot_->isAncestorOf(under);
    if (oncontrol || e->button() != Qt::LeftButton || !painthelper_ ||
        !pixmapitem_->sceneBoundingRect().contains(scenepos)) {
        QGraphicsView::mousePressEvent(e);
        return;
    }
    grabpos_ = e->pos();
    grabscenepos_ = scenepos;
    currentclickmode_ = clickmode_;
    if (currentclickmode_ == QLatin1String("select")) {
        scrolling_ = false;
        scrolltimer_.start(400);
    } else if (currentclickmode_ == QLatin1String("graphzoom")) {
        zoomrect_->setRect(QRectF(scenepos, QSizeF(0, 0)));
        zoomrect_->show();
    } else if (currentclickmode_ == QLatin1String("pick")) {
        doPick(scenepos);
    }
    e->accept();
}

void PlotWindow::mouseMoveEvent(QMouseEvent* e) {
    if (currentclickmode_ == QLatin1String("select") && scrolling_) {
        const QPoint d = e->pos() - grabpos_;
        grabpos_ = e->pos();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
    } else if (currentclickmode_ == QLatin1String("graphzoom")) {
        zoomrect_->setRect(QRectF(grabscenepos_, mapToScene(e->pos())).normalized());
    } else if (currentclickmode_ == QLatin1String("pick")) {
        doPick(mapToScene(e->pos()));
    }
    Q_EMIT sigAxisValuesFromMouse(axisValuesAt(mapToScene(e->pos())));
    QGraphicsView::mouseMoveEvent(e);
}

void PlotWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (clickloop_) {
        if (e->button() == Qt::LeftButton) {
            clickpos_ = mapToScene(e->pos());
            clickloop_->quit();
        }
        e->accept();
        return;
    }
    const QString mode = currentclickmode_;
    currentclickmode_.clear();
    if (e->button() != Qt::LeftButton || mode.isEmpty()) {
        QGraphicsView::mouseReleaseEvent(e);
        return;
    }
    const QPointF scenepos = mapToScene(e->pos());
    if (mode == QLatin1String("select")) {
        scrolltimer_.stop();
        if (scrolling_) {
            scrolling_ = false;
            viewport()->setCursor(Qt::ArrowCursor);
            return;
        }
        if (!painthelper_ || document_->getNumberPages() == 0) return;
        auto* helper = const_cast<PaintHelper*>(painthelper_.get());
        Widget* w = helper->identifyWidgetAtPoint(scenepos.x(), scenepos.y(), antialias_);
        if (helperchangeset_ != qint64(document_->changeset())) w = widgetStillInDocument(w);
        if (!w) w = document_->getPage(pagenumber_);
        QString how = QStringLiteral("new");
        if (e->modifiers() & Qt::ControlModifier)
            how = QStringLiteral("toggle");
        else if (e->modifiers() & Qt::ShiftModifier)
            how = QStringLiteral("add");
        Q_EMIT sigWidgetClicked(w, how);
    } else if (mode == QLatin1String("graphzoom")) {
        zoomrect_->hide();
        // a drag too small to be meant counts as a click
        const QPoint d = e->pos() - grabpos_;
        if (std::abs(d.x()) < 10 || std::abs(d.y()) < 10)
            zoomAxesOnPoint(grabscenepos_, 1.25);
        else
            zoomAxesToRect(grabscenepos_, scenepos);
    } else if (mode == QLatin1String("graphzoomout")) {
        zoomAxesOnPoint(scenepos, 0.8);
    } else if (mode == QLatin1String("graphrecenter")) {
        zoomAxesOnPoint(scenepos, 1.0);
    } else if (mode == QLatin1String("graphreset")) {
        resetAxesAtPoint(scenepos);
    }
    e->accept();
}

void PlotWindow::doPick(const QPointF& scenepos) {
    std::optional<PickInfo> best;
    pickerwidgets_.clear();
    if (painthelper_ && helperchangeset_ == qint64(document_->changeset())) {
        const QPointF g = scenepos / painthelper_->cgscale;
        for (const auto& [w, bounds] : painthelper_->widgetBoundsList()) {
            auto* plotter = dynamic_cast<PointPlotter*>(w);
            if (!plotter) continue;
            std::optional<PickInfo> info = plotter->pickPoint(g.x(), g.y(), bounds);
            // strictly nearer: the first of equals wins
            if (!info || !info->found()) continue;
            pickerwidgets_.push_back(w);
            if (!best || info->distance < best->distance) best = std::move(info);
        }
    }
    pickerinfo_ = best;
    pickerx_.reset();
    if (!best) {
        crosshair_->hide();
        return;
    }
    crosshair_->setPos(*best->graphpos * painthelper_->cgscale);
    crosshair_->show();
    crosshair_->setFocus();
    Q_EMIT sigPointPicked(*best);
}

std::vector<std::pair<Axis*, QRectF>> PlotWindow::axesAt(const QPointF& scenepos) const {
    std::vector<std::pair<Axis*, QRectF>> out;
    if (!painthelper_ || helperchangeset_ != qint64(document_->changeset())) return out;
    const QPointF g = scenepos / painthelper_->cgscale;
    for (const auto& [w, bounds] : painthelper_->widgetBoundsList(QStringLiteral("axis"))) {
        auto* axis = dynamic_cast<Axis*>(w);
        if (axis && bounds.contains(g)) out.emplace_back(axis, bounds);
    }
    return out;
}

QMap<QString, double> PlotWindow::axisValuesAt(const QPointF& scenepos) const {
    QMap<QString, double> values;
    if (!painthelper_) return values;
    const QPointF g = scenepos / painthelper_->cgscale;
    for (const auto& [axis, bounds] : axesAt(scenepos)) {
        const std::vector<double> p{axis->isVertical() ? g.y() : g.x()};
        const std::vector<double> v = axis->plotterToGraphCoords(bounds, p);
        if (!v.empty() && std::isfinite(v[0])) values.insert(axis->name, v[0]);
    }
    return values;
}

void PlotWindow::zoomAxesOnPoint(const QPointF& scenepos, double factor) {
    if (!painthelper_ || !(factor > 0)) return;
    const QPointF g = scenepos / painthelper_->cgscale;
    std::vector<std::unique_ptr<Operation>> ops;
    for (const auto& [axis, bounds] : axesAt(scenepos)) {
        axis->updateAxisLocation(bounds);
        const AxisGeometry& geom = axis->geometry();
        const double r = std::abs(geom.parr2 - geom.parr1);
        const double p = axis->isVertical() ? g.y() : g.x();
        const std::vector<double> ends{p - r / factor / 2, p + r / factor / 2};
        std::vector<double> v = axis->plotterToGraphCoords(bounds, ends);
        if (v.size() != 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
        if (axis->isVertical()) std::swap(v[0], v[1]);
        ops.push_back(std::make_unique<OperationSettingSet>(
            axis->settings->setting(QStringLiteral("min")), Value(v[0])));
        ops.push_back(std::make_unique<OperationSettingSet>(
            axis->settings->setting(QStringLiteral("max")), Value(v[1])));
    }
    if (ops.empty()) return;
    const QString descr = factor == 1.0  ? QStringLiteral("recenter graph")
                          : factor < 1.0 ? QStringLiteral("zoom out of axes")
                                         : QStringLiteral("zoom into axes");
    document_->applyOperation(std::make_unique<OperationMultiple>(std::move(ops), descr));
}

void PlotWindow::zoomAxesToRect(const QPointF& scene1, const QPointF& scene2) {
    if (!painthelper_) return;
    const QPointF g1 = scene1 / painthelper_->cgscale, g2 = scene2 / painthelper_->cgscale;
    std::vector<std::unique_ptr<Operation>> ops;
    for (const auto& [axis, bounds] : axesAt(scene1)) {
        const bool vertical = axis->isVertical();
        double p1 = vertical ? g1.y() : g1.x(), p2 = vertical ? g2.y() : g2.x();
        if (p1 > p2) std::swap(p1, p2);
        // each end and its neighbour one pixel inside the rectangle
        const std::vector<double> v =
            axis->plotterToGraphCoords(bounds, std::vector<double>{p1, p1 + 1, p2, p2 - 1});
        if (v.size() != 4) continue;
        double lo = Axis::round2delt(v[0], v[1]), hi = Axis::round2delt(v[2], v[3]);
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) continue;
        if (lo > hi) std::swap(lo, hi);
        const std::pair<const char*, double> ends[] = {{"min", lo}, {"max", hi}};
        for (const auto& [name, value] : ends) {
            Setting* s = axis->settings->setting(QLatin1String(name));
            if (s->get() == Value(value)) continue;
            ops.push_back(std::make_unique<OperationSettingSet>(s, Value(value)));
        }
    }
    if (ops.empty()) return;
    document_->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), QStringLiteral("zoom axes")));
}

void PlotWindow::resetAxesAtPoint(const QPointF& scenepos) {
    std::vector<std::unique_ptr<Operation>> ops;
    for (const auto& [axis, bounds] : axesAt(scenepos)) {
        for (const char* end : {"min", "max"})
            ops.push_back(std::make_unique<OperationSettingSet>(
                axis->settings->setting(QLatin1String(end)), Value(QStringLiteral("Auto"))));
    }
    if (ops.empty()) return;
    document_->applyOperation(
        std::make_unique<OperationMultiple>(std::move(ops), QStringLiteral("reset axes")));
}

void PlotWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addMenu(zoommenu_);
    menu.addSeparator();
    menu.addAction(actions.value(QStringLiteral("view.prevpage")));
    menu.addAction(actions.value(QStringLiteral("view.nextpage")));
    menu.addSeparator();
    menu.addAction(tr("Force update"), this, &PlotWindow::actionForceUpdate);
    QMenu* updates = menu.addMenu(tr("Updates"));
    auto* group = new QActionGroup(updates);
    for (const auto& [interval, text] : updateIntervals()) {
        QAction* a = updates->addAction(text);
        a->setCheckable(true);
        a->setChecked(interval == interval_);
        group->addAction(a);
        const int iv = interval;
        connect(a, &QAction::triggered, this, [this, iv] {
            setUpdatePolicy(iv);
            settingdb().set(QStringLiteral("plot_updatepolicy"), iv);
        });
    }
    menu.addSeparator();
    QAction* aa = menu.addAction(tr("Antialias"));
    aa->setCheckable(true);
    aa->setChecked(antialias_);
    connect(aa, &QAction::toggled, this, &PlotWindow::setAntialias);
    menu.exec(e->globalPos());
}
