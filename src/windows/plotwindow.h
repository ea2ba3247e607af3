// PlotWindow: the live view of one page of a document. The page is drawn
// into a paint helper on the main thread (recording only); the recording is
// replayed into an image by RenderControl's worker threads, and the newest
// finished image is shown.
#pragma once

#include "widgets/xyplotter.h"

#include <QGraphicsView>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class Document;
class PaintHelper;
class QAction;
class QActionGroup;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QMenu;
class QThread;
class QEventLoop;
class QToolBar;
class QToolButton;
class Widget;

using HelperPtr = std::shared_ptr<const PaintHelper>;

// Replays finished paint helpers into images on worker threads. Jobs are
// numbered; a job that is not the newest when a thread takes it is skipped,
// and an image older than the one last delivered is never delivered.
class RenderControl : public QObject {
    Q_OBJECT
public:
    explicit RenderControl(QObject* parent = nullptr);
    ~RenderControl() override;

    // Stops the running threads and starts n new ones. With none, jobs are
    // replayed at once on the calling thread.
    void setThreadCount(int n);
    // Stops the threads but keeps jobs queued until setThreadCount starts
    // threads again (a hidden window renders nothing).
    void pause();
    int threadCount() const { return int(threads_.size()); }
    void setAntialias(bool on) { antialias_ = on; }
    void setPageColor(const QColor& color);

    void addJob(HelperPtr helper);
    // Queued jobs not yet taken by a thread.
    int queuedJobs() const;

Q_SIGNALS:
    void signalRenderFinished(int jobnum, const QImage& image, HelperPtr helper);
    // +1 when a job is queued, -1 when one is done or skipped
    void sigQueueChange(int delta);

private:
    void processNextJob();
    void processJobReportingErrors();
    void stopThreads();

    mutable QMutex mutex_;
    QSemaphore semaphore_;
    std::vector<QThread*> threads_;
    std::atomic<bool> exit_{false};
    bool paused_ = false;
    std::atomic<bool> antialias_{true};
    std::vector<std::pair<int, HelperPtr>> jobs_;
    QColor pagecolor_{Qt::white};
    int latestAdded_ = -1;
    int latestDrawn_ = -1;
};

class PlotWindow : public QGraphicsView {
    Q_OBJECT
public:
    PlotWindow(Document* document, QWidget* parent = nullptr, QMenu* menu = nullptr);
    ~PlotWindow() override;

    // (interval in ms, menu text) in menu order; 0 disables, -1 follows
    // every document change
    static const std::vector<std::pair<int, QString>>& updateIntervals();

    Document* document() const { return document_; }
    int getPageNumber() const { return pagenumber_; }
    void setPageNumber(int page);
    double zoomFactor() const { return zoomfactor_; }
    void setZoomFactor(double zoom);
    int updatePolicy() const { return interval_; }
    void setUpdatePolicy(int interval);
    bool antialias() const { return antialias_; }
    void setAntialias(bool on);

    // Redraws when the zoom, the page or the document changed since the
    // shown page was made.
    void checkPlotUpdate();
    void actionForceUpdate();
    // Re-reads the update policy, antialiasing and thread count.
    void updatePlotSettings();

    // The helper of the page last drawn (for picking and control items);
    // it can be newer than the image on display while rendering runs.
    HelperPtr painthelper() const { return painthelper_; }
    // The image on display, in device pixels.
    QImage shownImage() const;
    RenderControl* renderControl() const { return render_; }
    int pendingJobs() const { return pending_; }

    // The value under a scene position of every drawn axis whose bounds
    // hold it, by axis name.
    QMap<QString, double> axisValuesAt(const QPointF& scenepos) const;
    // The graph modes' clicks: every drawn axis under the point gets a range
    // `factor` times narrower around it (1 recentres), or automatic ends;
    // one undoable operation each.
    void zoomAxesOnPoint(const QPointF& scenepos, double factor);
    void resetAxesAtPoint(const QPointF& scenepos);
    // Every drawn axis under the first corner takes the rectangle's extent
    // along its direction, ends rounded to the digits a pixel tells apart.
    void zoomAxesToRect(const QPointF& scene1, const QPointF& scene2);
    void setClickMode(const QString& mode);
    const QString& clickMode() const { return clickmode_; }
    // Picks the data point nearest a scene position among the plotters drawn
    // on the page; moves the crosshair there and reports it, or hides it.
    void doPick(const QPointF& scenepos);
    const std::optional<PickInfo>& pickerInfo() const { return pickerinfo_; }
    // the plotters that answered the last pick
    const std::vector<Widget*>& pickerWidgets() const { return pickerwidgets_; }

    // Waits for the next left click on the page (cross cursor) and gives,
    // for each plotter of the graph clicked and each of its axes, the axis
    // path and the value under the click; empty outside any graph.
    std::vector<std::pair<QString, double>> getClick();
    bool waitingForClick() const { return clickloop_ != nullptr; }

    // The widgets selected (in the tree, or by clicking): their control
    // items are shown over the page.
    void selectedWidgets(const std::vector<Widget*>& widgets);
    // the scene items of the control items now shown
    QList<QGraphicsItem*> controlItems() const;

    QToolBar* createToolbar(QWidget* parent, QMenu* menu = nullptr);
    void showToolbar(bool show);
    QToolBar* toolbar() const { return toolbar_; }
    // the toolbar's zoom drop-down, which repeats the zoom chosen last
    QToolButton* zoomButton() const { return zoombutton_; }
    QMenu* zoomMenu() const { return zoommenu_; }

    // action key -> action, for the main window's table
    QMap<QString, QAction*> actions;

    QSize sizeHint() const override;
    bool isFullScreenView() const { return fullscreen_; }
    // the full-screen view opened last, while it is open
    QWidget* fullScreenWindow() const { return fullscreenwindow_; }

public Q_SLOTS:
    void slotViewZoomIn();
    void slotViewZoomOut();
    void slotViewZoom11();
    void slotViewZoomWidth();
    void slotViewZoomHeight();
    void slotViewZoomPage();
    void slotViewPreviousPage();
    void slotViewNextPage();
    // Shows the page alone on the whole screen; inside that view, closes it.
    void slotFullScreen();

Q_SIGNALS:
    void sigQueueChange(int delta);
    void sigUpdatePage(int page);
    void sigAxisValuesFromMouse(const QMap<QString, double>& values);
    void sigWidgetClicked(Widget* widget, const QString& mode);
    void sigPickerEnabled(bool enabled);
    void sigPointPicked(const PickInfo& info);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void makeActions(QMenu* menu);
    // (axis, bounds) of the drawn axes holding a scene position, while the
    // current helper still matches the document
    std::vector<std::pair<class Axis*, QRectF>> axesAt(const QPointF& scenepos) const;
    void slotRenderFinished(int jobnum, const QImage& image, HelperPtr helper);
    void updatePageActions();
    double devicePixelRatioOfWindow() const;
    double screenDpi() const;
    Widget* widgetStillInDocument(Widget* widget) const;

    Document* document_;
    RenderControl* render_;
    QGraphicsScene* scene_;
    QGraphicsPixmapItem* pixmapitem_;
    QGraphicsRectItem* zoomrect_;
    QGraphicsPathItem* crosshair_;
    QGraphicsRectItem* controlroot_;
    std::vector<Widget*> lastwidgetsselected_;
    void updateControlGraphs();
    std::optional<PickInfo> pickerinfo_;
    std::vector<Widget*> pickerwidgets_;
    // the x that Up and Down keep after jumping between plotters
    std::optional<double> pickerx_;
    // Up and Down: the nearest point of another picked plotter above or below
    void pickerJump(bool up);
    QEventLoop* clickloop_ = nullptr;
    std::optional<QPointF> clickpos_;
    QMenu* zoommenu_ = nullptr;
    QToolButton* zoombutton_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QTimer updatetimer_;
    QTimer scrolltimer_;
    QActionGroup* modegroup_ = nullptr;
    HelperPtr painthelper_;
    // the document's change count when painthelper_ was drawn: its widget
    // pointers are good while the count is unchanged
    qint64 helperchangeset_ = -1;

    double zoomfactor_ = 1.0;
    int pagenumber_ = 0;
    int interval_ = -1;
    bool antialias_ = true;
    QString clickmode_ = QStringLiteral("select");
    QString currentclickmode_;
    int pending_ = 0;
    double wheelsum_ = 0;

    double lastzoom_ = -1;
    int lastpage_ = -1;
    qint64 lastchangeset_ = -100;

    bool fullscreen_ = false;
    QPointer<QWidget> fullscreenwindow_;
    QPoint grabpos_;
    QPointF grabscenepos_;
    bool scrolling_ = false;
};
