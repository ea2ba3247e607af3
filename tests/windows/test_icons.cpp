/*
 * Checks that icons are present and visible at 16 and 24 pixels. The icons checked are the main
 * window's actions, the toolbar buttons of widget types, the settings pixmaps and the error-style
 * icons. The helper unseen renders an icon at both sizes and returns why it would not show, or an
 * empty string when it would. fileIcon and collectPixmaps turn names into icons loaded from the
 * resource path. The Icons fixture closes every window after each test so that later tests start
 * clean.
 */
#include "testsupport.h"

#include "document/document.h"
#include "document/widget.h"
#include "qtwidgets/controls.h"
#include "setting/settings.h"
#include "setting/settingtypes.h"
#include "utils/resources.h"
#include "windows/mainwindow.h"
#include "windows/treeeditdock.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Why icon would not show at the toolbar and menu sizes; empty when it would.
QString unseen(const QIcon& icon) {
    // A null icon has nothing to render, so it fails before any pixmap is drawn.
    if (icon.isNull()) return QStringLiteral("no icon");
    // Both sizes are checked because an icon can render well at one size and come out empty at the
    // other.
    for (const int size : {16, 24}) {
        // Converting to ARGB32 gives every pixel a real alpha channel, so qAlpha works the same
        // whatever format the pixmap came in.
        const QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (img.isNull()) return QStringLiteral("nothing drawn at %1 px").arg(size);
        // A pixel counts as ink when its alpha is above 32. At least size inked pixels are needed:
        // at 16 px a 3 by 4 mark of 12 pixels fails, while 16 pixels pass.
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 32) ++inked;
        // a mark of a few pixels is as good as nothing at this size
        if (inked < size)
            return QStringLiteral("only %1 inked pixels at %2 px").arg(inked).arg(size);
    }
    // The tests compare against QString(), so on a failure the reason string appears in the test
    // output.
    return QString();
}

// A missing file gives a null icon, which unseen then reports as "no icon" instead of rendering
// nothing.
QIcon fileIcon(const QString& name) {
    const QString path = iconPath(name + QStringLiteral(".svg"));
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

// Recurses through every nested settings list. The QSet drops pixmap names that several groups
// share.
void collectPixmaps(const Settings& s, QSet<QString>& out) {
    for (const Settings* g : s.getSettingsList()) {
        if (!g->pixmap.isEmpty()) out.insert(g->pixmap);
        collectPixmaps(*g, out);
    }
}

class Icons : public ::testing::Test {
protected:
    // Clearing the modified flag first lets close() go ahead without a save question. Processing
    // events and then flushing deferred deletes removes the windows before the next test starts.
    void TearDown() override {
        for (MainWindow* m : MainWindow::windows()) {
            m->document()->setModified(false);
            m->close();
        }
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(Icons, EveryWindowActionWithAnIconShowsIt) {
    MainWindow* w = MainWindow::CreateWindow();
    ASSERT_NE(w, nullptr);
    // the entries that are text only in menus
    const QSet<QString> textOnly = {
        QStringLiteral("file.reload"),  QStringLiteral("file.trust"),
        QStringLiteral("view.console"), QStringLiteral("view.maintool"),
        QStringLiteral("view.datatool"), QStringLiteral("view.viewtool"),
        QStringLiteral("help.update"),  QStringLiteral("help.tutorial"),
        QStringLiteral("help.home"),    QStringLiteral("help.bug"),
        QStringLiteral("edit.show"),    QStringLiteral("edit.hide"),
        QStringLiteral("view.edit"),    QStringLiteral("view.props"),
        QStringLiteral("view.format"),  QStringLiteral("view.addtool"),
        QStringLiteral("view.edittool"),
    };
    // Every exempted key must exist, so a renamed action cannot leave a stale exemption that hides
    // a missing icon.
    for (const QString& k : textOnly)
        EXPECT_TRUE(w->oxactions.contains(k)) << "no action " << k.toStdString();
    // Counts the actions that were actually checked. This stops an empty or shrunken action map
    // from passing with nothing tested.
    int checked = 0;
    for (auto it = w->oxactions.cbegin(); it != w->oxactions.cend(); ++it) {
        if (textOnly.contains(it.key())) continue;
        ++checked;
        EXPECT_EQ(unseen(it.value()->icon()), QString()) << it.key().toStdString();
    }
    // the file, edit, data, view, shape and widget actions
    EXPECT_GT(checked, 80);
    // The window's own icon must also render at both sizes.
    EXPECT_EQ(unseen(w->windowIcon()), QString());
}

TEST_F(Icons, EveryWidgetTypeHasItsTreeAndToolbarIcon) {
    // Types come from the factory list plus any extra names in TreeEditDock::addTypes, with
    // duplicates skipped.
    QStringList types = WidgetFactory::instance().listWidgets();
    for (const QString& t : TreeEditDock::addTypes)
        if (!types.contains(t)) types << t;
    ASSERT_GT(types.size(), 20);
    for (const QString& t : types) {
        // wt is null for a name that only appears in addTypes. Such a name is never skipped, so it
        // still needs a button icon.
        const WidgetType* wt = WidgetFactory::instance().getWidgetClass(t);
        // a base type that is never made has no button
        if (wt && !wt->allowusercreation && !TreeEditDock::addTypes.contains(t) &&
            t != QLatin1String("document"))
            continue;
        // Each remaining type needs a button_<type>.svg file that renders visibly.
        EXPECT_EQ(unseen(fileIcon(QStringLiteral("button_") + t)), QString()) << t.toStdString();
    }
}

TEST(IconsOfSettings, EveryGroupTabErrorStyleAndMarkHasAnIcon) {
    // Fixed names used outside the settings tree are seeded first. The pixmap names found in every
    // widget type's settings are added to them.
    QSet<QString> names = {QStringLiteral("settings_main"), QStringLiteral("orlix-eye"),
                           QStringLiteral("orlix-eye-grey"), QStringLiteral("downarrow"),
                           QStringLiteral("link")};
    for (const WidgetType* wt : WidgetFactory::instance().listWidgetClasses()) {
        // Types without an addSettings hook have no settings groups. For the others a fresh
        // Settings is filled and then walked.
        if (!wt->addSettings) continue;
        Settings s(wt->typeName);
        wt->addSettings(s);
        collectPixmaps(s, names);
    }
    // the group tabs of the plotters, axes and shapes
    EXPECT_GT(names.size(), 20);
    for (const QString& n : names)
        EXPECT_EQ(unseen(fileIcon(n)), QString()) << n.toStdString();

    const QStringList styles = setting::ErrorStyle::errorstyles();
    // Guards against an empty style list passing the loop with nothing checked.
    ASSERT_GT(styles.size(), 20);
    QSet<QByteArray> looks;
    for (const QString& s : styles) {
        const QIcon icon = qtwidgets::errorStyleIcon(s);
        EXPECT_EQ(unseen(icon), QString()) << s.toStdString();
        // The raw bytes of the 24 px image are the key, so two styles drawn identically collapse
        // into one entry of looks.
        const QImage img = icon.pixmap(24, 24).toImage();
        looks.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()),
                                int(img.sizeInBytes())));
    }
    // each style is drawn its own way
    EXPECT_EQ(looks.size(), styles.size());
}
