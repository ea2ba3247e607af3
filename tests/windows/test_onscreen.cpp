// Runs only on a real display (the CTest entry starts it under a virtual X
// server): the plot area as the screen shows it against the bitmap export of
// the same page.
#include "testsupport.h"

#include "document/document.h"
#include "document/export.h"
#include "document/widget.h"
#include "qtwidgets/propertylist.h"
#include "qtwidgets/settingcontrol.h"
#include "setting/preferences.h"
#include "windows/consolewindow.h"
#include "windows/mainwindow.h"
#include "windows/plotwindow.h"
#include "windows/propertydocks.h"
#include "windows/treeeditdock.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Difference {
    double badFraction = 1; // pixels off by more than antialiasing explains
    int compared = 0;
};

// Compares the screen grab with the exported image pixel by pixel; a pixel
// counts as bad when a channel differs by more than tolerance.
Difference compare(const QImage& screen, const QImage& exported, int tolerance = 72) {
    Difference d;
    if (screen.size() != exported.size() || exported.isNull()) return d;
    const QImage a = screen.convertToFormat(QImage::Format_RGB32);
    const QImage b = exported.convertToFormat(QImage::Format_RGB32);
    int bad = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = std::abs(qRed(pa[x]) - qRed(pb[x]));
            const int dg = std::abs(qGreen(pa[x]) - qGreen(pb[x]));
            const int db = std::abs(qBlue(pa[x]) - qBlue(pb[x]));
            if (std::max({dr, dg, db}) > tolerance) ++bad;
        }
    }
    d.compared = a.width() * a.height();
    d.badFraction = double(bad) / d.compared;
    return d;
}

// pixels of the page in the image that are not the background colour
int inkPixels(const QImage& image, QRgb background) {
    int n = 0;
    const QImage im = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if ((im.pixel(x, y) & 0xffffff) != (background & 0xffffff)) ++n;
    return n;
}

} // namespace

TEST(OnScreen, OpenedDocumentShowsItsPageAsTheExportDrawsIt) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display, platform is " << QGuiApplication::platformName().toStdString();

    // a small page with a plotted dataset and labels, saved and opened again
    const QString file = QDir(testTempDir()).filePath(QStringLiteral("onscreen.orx"));
    {
        MainWindow* maker = MainWindow::CreateWindow();
        for (const char* line :
             {"Set('/page1/width', '7cm')", "Set('/page1/height', '6cm')",
              "SetData('x', [1, 2, 3, 4, 5])", "SetData('y', [1, 4, 2, 5, 3])",
              "Add('xy', widget='/page1/graph1', name='xy1', xData='x', yData='y')",
              "Set('/page1/graph1/x/label', 'volts')", "Set('/page1/graph1/y/label', 'amps')"})
            maker->console()->enterLine(QString::fromUtf8(line));
        maker->console()->enterLine(QStringLiteral("Save(%1)").arg(Value(file).repr()));
        ASSERT_TRUE(QFile::exists(file));
        maker->document()->setModified(false);
        maker->close();
    }

    MainWindow* w = MainWindow::CreateWindow(file);
    ASSERT_NE(w, nullptr);
    w->resize(900, 800);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // no widget selected, so that no selection handles cover the page
    w->treeedit()->view()->selectionModel()->clearSelection();
    ASSERT_TRUE(w->selectedWidgets().empty());
    PlotWindow* plot = w->plot();
    plot->setZoomFactor(1.0);
    plot->actionForceUpdate();

    const QSizeF page = w->document()->pageSize(0, plot->logicalDpiY());
    const QSize pagepx(int(page.width()), int(page.height()));
    // the render threads have delivered the page at the expected size
    ASSERT_TRUE(waitFor([&] {
        return plot->pendingJobs() == 0 && plot->shownImage().size() == pagepx;
    })) << "page never shown";

    // the same page written as a bitmap on the page colour at the screen's resolution
    const QColor pagecolor = settingdb().color(QStringLiteral("page"));
    const QString png = QDir(testTempDir()).filePath(QStringLiteral("onscreen.png"));
    {
        ExportOptions opts;
        opts.bitmapdpi = plot->logicalDpiY();
        opts.backcolor = QString::asprintf("#%02x%02x%02xff", pagecolor.red(), pagecolor.green(),
                                           pagecolor.blue());
        AsyncExport exporter(w->document(), opts);
        exporter.add(png, {0});
        exporter.finish();
    }
    const QImage exported(png);
    ASSERT_EQ(exported.size(), pagepx);
    // the page has something on it, so that matching means something
    ASSERT_GT(inkPixels(exported, pagecolor.rgb()), pagepx.width() * pagepx.height() / 100);

    // where the page sits on the screen
    QScreen* screen = w->windowHandle()->screen();
    Difference diff;
    QImage grabbed;
    const bool matched = waitFor(
        [&] {
            const QPoint topleft = plot->viewport()->mapToGlobal(plot->mapFromScene(QPointF(0, 0)));
            grabbed = screen->grabWindow(0, topleft.x(), topleft.y(), pagepx.width(), pagepx.height())
                          .toImage();
            diff = compare(grabbed, exported);
            return diff.badFraction < 0.005;
        },
        10000);
    if (!matched) {
        exported.save(QStringLiteral("/tmp/onscreen-exported.png"));
        grabbed.save(QStringLiteral("/tmp/onscreen-grabbed.png"));
    }
    EXPECT_TRUE(matched) << "fraction of differing pixels " << diff.badFraction << " of "
                         << diff.compared;

    w->document()->setModified(false);
    w->close();
}

TEST(OnScreen, LineColourChosenInTheFormattingDockIsDrawn) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display, platform is " << QGuiApplication::platformName().toStdString();

    MainWindow* w = MainWindow::CreateWindow();
    for (const char* line :
         {"Set('/page1/width', '7cm')", "Set('/page1/height', '6cm')",
          "SetData('x', [1, 2, 3, 4, 5])", "SetData('y', [1, 4, 2, 5, 3])",
          "Add('xy', widget='/page1/graph1', name='xy1', xData='x', yData='y', marker='none')",
          "Set('/page1/graph1/xy1/PlotLine/width', '3pt')",
          "Set('/page1/graph1/xy1/PlotLine/color', 'blue')"})
        w->console()->enterLine(QString::fromUtf8(line));
    w->resize(1100, 800);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    PlotWindow* plot = w->plot();
    plot->setZoomFactor(1.0);
    plot->actionForceUpdate();
    const QSizeF page = w->document()->pageSize(0, plot->logicalDpiY());
    const QSize pagepx(int(page.width()), int(page.height()));
    QScreen* screen = w->windowHandle()->screen();
    const auto redPixels = [&] {
        const QPoint topleft = plot->viewport()->mapToGlobal(plot->mapFromScene(QPointF(0, 0)));
        const QImage im = screen->grabWindow(0, topleft.x(), topleft.y(), pagepx.width(),
                                             pagepx.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QRgb p = im.pixel(x, y);
                if (qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80) ++n;
            }
        return n;
    };
    ASSERT_TRUE(waitFor([&] {
        return plot->pendingJobs() == 0 && plot->shownImage().size() == pagepx;
    })) << "page never shown";
    EXPECT_LT(redPixels(), 20);

    // pick red in the colour control of the plot line tab
    w->setSelectedWidgets({w->document()->resolveWidgetPath(nullptr, "/page1/graph1/xy1")});
    qtwidgets::TabbedFormatting* tabs = w->formatDock()->tabs();
    ASSERT_NE(tabs, nullptr);
    int linetab = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabProxy(i)->name() == QLatin1String("PlotLine")) linetab = i;
    ASSERT_GE(linetab, 0);
    tabs->setCurrentIndex(linetab);
    qtwidgets::SettingControl* color = tabs->tabList(linetab)->control(QStringLiteral("color"));
    ASSERT_NE(color, nullptr);
    auto* combo = qobject_cast<QComboBox*>(color->editor());
    ASSERT_NE(combo, nullptr);
    combo->setEditText(QStringLiteral("red"));
    Q_EMIT combo->activated(combo->currentIndex());
    EXPECT_EQ(w->document()->resolveSettingPath(nullptr, "/page1/graph1/xy1/PlotLine/color")->get(),
              Value("red"));

    // the plot window redraws the line in the new colour
    EXPECT_TRUE(waitFor([&] { return redPixels() > 100; }, 10000))
        << "red pixels on screen: " << redPixels();

    w->document()->setModified(false);
    w->close();
}
