// The listen window: shown unless quiet, driven by the listen commands, and
// the end of the session.
#include "testsupport.h"

#include "app/simplewindow.h"
#include "document/document.h"
#include "scripting/commandinterpreter.h"
#include "scripting/listen.h"
#include "windows/plotwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QToolBar>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Runs the same commands twice, once shown and once quiet. SCOPED_TRACE tags each failure with the
// pass it came from. The window's title and visibility follow the constructor's two arguments.
TEST(ListenWindow, ShownUnlessQuietAndDrivenByTheCommands) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        ListenSession session(QStringLiteral("My plot"), quiet);
        SimpleWindow* w = session.window();
        EXPECT_EQ(w->windowTitle(), "My plot");
        EXPECT_EQ(w->isVisible(), !quiet);

        InputListener* l = session.listener();
        // Any text passed to the second callback fails the test, so each command line below must
        // run without an error.
        l->interpreter().setFiles([](const QString&) {},
                                  [](const QString& e) { ADD_FAILURE() << e.toStdString(); });
        // The two Add lines give two pages. Zoom('page') is overridden by Zoom(2), so the zoom
        // factor reads back as 2.0. MoveToPage(2) is read back below as getPageNumber() == 1.
        for (const char* line : {"Add('page')\n", "Add('page')\n", "ResizeWindow(320, 240)\n",
                                 "EnableToolbar()\n", "Zoom('page')\n", "Zoom(2)\n",
                                 "MoveToPage(2)\n", "SetUpdateInterval(0)\n"})
            l->processLine(QString::fromLatin1(line));
        EXPECT_EQ(w->document()->getNumberPages(), 2);
        EXPECT_EQ(w->size(), QSize(320, 240));
        ASSERT_NE(w->toolbar(), nullptr);
        EXPECT_DOUBLE_EQ(w->plot()->zoomFactor(), 2.0);
        EXPECT_EQ(w->plot()->getPageNumber(), 1);
        // SetUpdateInterval(0) is read back as update policy 0.
        EXPECT_EQ(w->plot()->updatePolicy(), 0);
        // With False the toolbar is taken away again, and toolbar() returns null.
        l->processLine("EnableToolbar(False)\n");
        EXPECT_EQ(w->toolbar(), nullptr);

        // The spy is made before Quit so it counts the emission. The count is checked straight
        // after processLine, with no event loop run, so finished must be emitted during the call.
        QSignalSpy finished(&session, &ListenSession::finished);
        l->processLine("Quit()\n");
        EXPECT_EQ(finished.count(), 1);
        // Quit also hides the window, in the shown pass as well as the quiet one.
        EXPECT_FALSE(w->isVisible());
    }
}

// Each line must report an error: a negative width, a width of 10**9, an unknown zoom name and a
// NaN zoom. err is cleared first so each line's error is checked on its own.
TEST(ListenWindow, HostileWindowArgumentsAreRefused) {
    ListenSession session(QStringLiteral("t"), true);
    QString err;
    session.listener()->interpreter().setFiles([](const QString&) {},
                                               [&](const QString& e) { err += e; });
    const QSize before = session.window()->size();
    for (const char* line : {"ResizeWindow(-5, 10)\n", "ResizeWindow(10**9, 10)\n",
                             "Zoom('huge')\n", "Zoom(float('nan'))\n"}) {
        err.clear();
        session.listener()->processLine(QString::fromLatin1(line));
        EXPECT_FALSE(err.isEmpty()) << line;
    }
    // Checked after all four lines, so none of them resized the window.
    EXPECT_EQ(session.window()->size(), before);
}

// A pipe feeds one command and is then closed, which gives end of input. A quiet session finishes
// then. A shown one keeps going until its window is closed.
TEST(ListenWindow, EndOfInputEndsOnlyAQuietSession) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        int fds[2];
        // fds[0] is the read end handed to the session, and fds[1] is the write end the test
        // writes to.
        ASSERT_EQ(::pipe(fds), 0);
        ListenSession session(QStringLiteral("t"), quiet);
        session.listener()->interpreter().setFiles([](const QString&) {}, [](const QString&) {});
        QSignalSpy finished(&session, &ListenSession::finished);
        QSignalSpy ended(session.listener(), &InputListener::inputEnded);
        session.start(fds[0]);
        const char text[] = "Add('page')\n";
        // sizeof text - 1 leaves out the terminating NUL, so exactly the 12 characters of the line
        // are written.
        ASSERT_EQ(::write(fds[1], text, sizeof text - 1), ssize_t(sizeof text - 1));
        ::close(fds[1]);
        // Reading goes through the event loop, so waitFor keeps processing events until inputEnded
        // fires, for up to 20 seconds.
        ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }));
        // The line was run before the end of input was seen: one page.
        EXPECT_EQ(session.window()->document()->getNumberPages(), 1);
        EXPECT_EQ(finished.count(), quiet ? 1 : 0);
        // closing the shown window ends the session
        if (!quiet) {
            // Closing the window emits finished at once; no waiting is needed.
            session.window()->close();
            EXPECT_EQ(finished.count(), 1);
        }
        ::close(fds[0]);
    }
}

} // namespace
