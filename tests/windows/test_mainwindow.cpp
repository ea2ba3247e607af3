/*
 * Drives the main window through its console, actions, menus and simulated mouse and key events,
 * and checks the document, undo, files, plotting and dialogs. ScriptedPrompts replaces the hooks
 * of the MainWindowPrompts singleton. Questions, file dialogs, modal dialogs and unsafe-code
 * prompts are answered from queues each test fills, and each prompt is recorded in asked. The
 * Windows fixture owns one ScriptedPrompts for the whole test and closes every window in TearDown.
 * The hooks are restored only when the fixture is destroyed. The last tests check the render queue
 * of PlotWindow and RenderControl directly.
 */
#include "testsupport.h"
#include "windowtesting.h"

#include "dialogs/createdialogs.h"
#include "dialogs/dataeditdialog.h"
#include "dialogs/recreateregistry.h"
#include "dialogs/exportdialog.h"
#include "dialogs/importdialog.h"
#include "document/document.h"
#include "document/export.h"
#include "document/painthelper.h"
#include "scripting/commandinterpreter.h"
#include "setting/preferences.h"
#include "windows/consolewindow.h"
#include "windows/controlitems.h"
#include "document/widget.h"
#include "windows/mainwindow.h"
#include "windows/plotwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>

namespace {

// Answers the windows' questions from queues the test fills, and records
// what was asked. An unexpected question fails the test instead of blocking.
struct ScriptedPrompts {
    // One button is popped per question. An empty queue records a test failure and answers Cancel,
    // so an unexpected question cannot block the test.
    std::deque<QMessageBox::StandardButton> answers;
    // One path is popped per open or save dialog. When the queue is empty the hook returns an
    // empty string, which the windows treat as a cancelled dialog.
    std::deque<QString> files;
    // An empty queue answers Skip.
    std::deque<MainWindowPrompts::UnsafeAnswer> unsafe;
    QString filterChoice; // the file dialog's filter containing this, if set
    // Question entries read "title: text", modal dialogs "dialog: title" and unsafe prompts
    // "unsafe: name". Tests clear this list before the step they inspect.
    QStringList asked;

    // The hooks capture this, so this object must outlive every window that may still prompt. The
    // destructor restores the defaults.
    ScriptedPrompts() {
        auto& p = MainWindowPrompts::instance();
        p.question = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                            QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            asked << title + QStringLiteral(": ") + text;
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected question: " << text.toStdString();
                return QMessageBox::Cancel;
            }
            const auto a = answers.front();
            answers.pop_front();
            return a;
        };
        const auto file = [this](QWidget*, const QString& title, const QString&,
                                 const QStringList& filters, QString* filter) {
            asked << title;
            // An unknown current filter falls back to the first one. After that, the last filter
            // containing filterChoice wins, because the loop does not stop at the first match. A
            // choice of "(*.orx)" keeps its closing bracket so that it does not also match a
            // filter ending in "(*.orxh5)".
            if (filter && !filters.isEmpty() && !filters.contains(*filter)) *filter = filters.first();
            for (const QString& f : filters)
                if (filter && !filterChoice.isEmpty() && f.contains(filterChoice)) *filter = f;
            if (files.empty()) return QString();
            const QString f = files.front();
            files.pop_front();
            return f;
        };
        // The open and save dialogs share one queue and one filter rule, so a test pushes paths in
        // the order the dialogs appear.
        p.openFileName = file;
        p.saveFileName = file;
        // Every modal dialog is rejected at once, and only its title is recorded.
        p.execDialog = [this](QDialog* d) {
            asked << QStringLiteral("dialog: ") + d->windowTitle();
            return int(QDialog::Rejected);
        };
        p.unsafe = [this](QWidget*, const QString& name, const QString&, bool) {
            asked << QStringLiteral("unsafe: ") + name;
            if (unsafe.empty()) return MainWindowPrompts::UnsafeAnswer::Skip;
            const auto a = unsafe.front();
            unsafe.pop_front();
            return a;
        };
    }
    // Puts the singleton back to its defaults so that later tests in the same process get the
    // normal prompts.
    ~ScriptedPrompts() { MainWindowPrompts::instance() = MainWindowPrompts::defaults(); }
};

class Windows : public ::testing::Test {
protected:
    // Saved files go under the shared test temporary directory, through path().
    void SetUp() override { dir_ = QDir(testTempDir()); }
    void TearDown() override {
        // every window goes, answering "Discard" for changed documents
        closeAllWindows();
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // The ASSERT returns only from this helper, so callers continue even if the file could not be
    // opened.
    static void writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Evaluates through the window's own interpreter, so the expression sees that window's
    // document.
    static Value run(MainWindow* w, const QString& expr) {
        return w->interpreter()->evaluate(expr);
    }
    // a document with one dataset and an axis label, saved as name
    QString makeDocument(const QString& name, const QString& label) {
        // The window is closed after saving. Because the save clears the modified flag, no
        // question is asked.
        MainWindow* w = MainWindow::CreateWindow();
        w->console()->enterLine(QStringLiteral("SetData('x', [1, 2, 3])"));
        // repr() quotes the label as a literal, so a label with quotes still forms a valid
        // command.
        w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', %1)").arg(Value(label).repr()));
        prompts_.files.push_back(path(name));
        // Selects the plain document filter. The tests show that a name without an extension gets
        // ".orx" added, while the returned path keeps the name as given.
        prompts_.filterChoice = "(*.orx)";
        EXPECT_TRUE(w->slotFileSaveAs());
        prompts_.filterChoice.clear();
        w->close();
        return path(name);
    }

    ScriptedPrompts prompts_;
    QDir dir_;
};

// Reads the label back through the interpreter, giving an empty string for an unset label.
QString axisLabel(MainWindow* w) {
    return w->interpreter()->evaluate(QStringLiteral("Get('/page1/graph1/x/label')")).toStr();
}

TEST_F(Windows, ConsoleCommandsChangeTheDocumentAndUndoRedoFollow) {
    MainWindow* w = MainWindow::CreateWindow();
    // A fresh window holds a blank document with nothing to save, so Save starts disabled.
    ASSERT_TRUE(w->document()->isBlank());
    EXPECT_EQ(w->windowTitle(), "Untitled - Orlix");
    EXPECT_FALSE(w->oxactions["file.save"]->isEnabled());

    w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'volts')"));
    EXPECT_EQ(axisLabel(w), "volts");
    EXPECT_TRUE(w->document()->isModified());
    EXPECT_TRUE(w->oxactions["file.save"]->isEnabled());

    // The edit actions are read only after updateEditMenu refreshes them from the undo stack.
    w->updateEditMenu();
    EXPECT_TRUE(w->oxactions["edit.undo"]->isEnabled());
    // The Undo text carries the description of the last command after "Undo ". With nothing left
    // to undo it is plain "Undo", as the next checks show.
    EXPECT_TRUE(w->oxactions["edit.undo"]->text().startsWith("Undo "));
    EXPECT_FALSE(w->oxactions["edit.redo"]->isEnabled());

    w->oxactions["edit.undo"]->trigger();
    EXPECT_EQ(axisLabel(w), "");
    w->updateEditMenu();
    EXPECT_EQ(w->oxactions["edit.undo"]->text(), "Undo");
    EXPECT_TRUE(w->oxactions["edit.redo"]->isEnabled());

    w->oxactions["edit.redo"]->trigger();
    EXPECT_EQ(axisLabel(w), "volts");
}

TEST_F(Windows, ConsoleStatementsErrorsAndInput) {
    MainWindow* w = MainWindow::CreateWindow();
    ConsoleWindow* c = w->console();
    struct Step {
        const char* line;
        const char* promptAfter;
        const char* outputContains; // in the new output, or empty
    };
    // Each step gives the prompt expected after the line and a fragment of the new output. An
    // empty fragment always matches, because every string contains the empty string.
    const std::vector<Step> steps = {
        {"2*pi", ">>>", "6.283185307179586"},
        {"for i in range(2):", "...", ""},
        {"    print('item', i)", "...", ""},
        {"", ">>>", "item 0\nitem 1\n"},
        {"Set('/nosuch', 1)", ">>>", "Traceback"},
        {"input()", ">>>", "Interactive input not supported"},
        {"x = (1,", "...", ""},
        {"2)", ">>>", ""},
        {"x", ">>>", "(1, 2)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        // Only the text added by this line is checked, so output from earlier steps cannot satisfy
        // a later step.
        const int before = c->outputView()->toPlainText().size();
        c->enterLine(QString::fromUtf8(s.line));
        EXPECT_EQ(c->prompt(), s.promptAfter);
        const QString added = c->outputView()->toPlainText().mid(before);
        EXPECT_TRUE(added.contains(QString::fromUtf8(s.outputContains))) << added.toStdString();
    }
}

TEST_F(Windows, ConsoleHistoryByPrefixAndCompletion) {
    MainWindow* w = MainWindow::CreateWindow();
    ConsoleInput* in = w->console()->input();
    // Four lines are entered with Return, so they go through the input's own key handling and land
    // in its history.
    for (const char* line : {"Set('/page1/graph1/x/min', 1.)", "a = 1", "SetData('d', [1])", "b = 2"}) {
        in->setText(QString::fromUtf8(line));
        QTest::keyClick(in, Qt::Key_Return);
    }
    ASSERT_EQ(in->history().size(), 4);

    // Up searches back for entries starting with the typed "Se": first "SetData('d', [1])", then
    // the older Set line. The lines "a = 1" and "b = 2" are skipped.
    in->setText("Se");
    QTest::keyClick(in, Qt::Key_Up);
    EXPECT_EQ(in->text(), "SetData('d', [1])");
    QTest::keyClick(in, Qt::Key_Up);
    EXPECT_EQ(in->text(), "Set('/page1/graph1/x/min', 1.)");
    QTest::keyClick(in, Qt::Key_Up); // no earlier match
    EXPECT_EQ(in->text(), "Set('/page1/graph1/x/min', 1.)");
    QTest::keyClick(in, Qt::Key_Down);
    EXPECT_EQ(in->text(), "SetData('d', [1])");
    // Going down past the newest entry restores the text the user had typed before browsing.
    QTest::keyClick(in, Qt::Key_Down); // past the newest: the typed text
    EXPECT_EQ(in->text(), "Se");

    // completion: a unique name completes, several complete their common
    // prefix, attributes of modules complete after the dot
    struct Completion {
        const char* typed;
        const char* expected;
    };
    // Completions come from the interpreter's namespace, so the module and the variable are
    // defined first.
    w->console()->enterLine(QStringLiteral("import math"));
    w->console()->enterLine(QStringLiteral("uniquevariable_abc = 1"));
    for (const Completion& c : std::vector<Completion>{{"uniquevariable_a", "uniquevariable_abc"},
                                                       {"print(uniquevar", "print(uniquevariable_abc"},
                                                       {"math.sqr", "math.sqrt"},
                                                       {"SetDa", "SetData"},
                                                       {"zzznothing", "zzznothing"}}) {
        SCOPED_TRACE(c.typed);
        in->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(in, Qt::Key_Tab);
        EXPECT_EQ(in->text(), QString::fromUtf8(c.expected));
    }
    EXPECT_TRUE(w->interpreter()->completions("Se").contains("Set"));
}

TEST_F(Windows, SaveAsAddsTheExtensionAndOpenReusesOnlyBlankWindows) {
    // The name has no extension, so the save adds ".orx". The checks confirm that only plot.orx
    // exists on disk.
    const QString saved = makeDocument(QStringLiteral("plot"), QStringLiteral("metres"));
    EXPECT_TRUE(saved.endsWith("plot"));
    ASSERT_TRUE(QFile::exists(saved + ".orx"));
    ASSERT_FALSE(QFile::exists(saved));

    // a blank window takes the file itself
    MainWindow* blank = MainWindow::CreateWindow();
    // documentOpened must fire exactly once when the blank window loads the file into itself.
    QSignalSpy opened(blank, &MainWindow::documentOpened);
    prompts_.files.push_back(saved + ".orx");
    blank->slotFileOpen();
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(blank->filename(), saved + ".orx");
    EXPECT_EQ(blank->windowTitle(), "plot.orx - Orlix");
    EXPECT_EQ(axisLabel(blank), "metres");
    EXPECT_FALSE(blank->document()->isModified());
    const QStringList recent =
        settingdb().get("main_recentfiles", Value::list()).toStringList();
    ASSERT_FALSE(recent.isEmpty());
    EXPECT_EQ(recent.first(), QFileInfo(saved + ".orx").absoluteFilePath());

    // a window with changes opens a second window
    const int before = MainWindow::windows().size();
    blank->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'changed')"));
    // The window now has changes, so opening the file creates a new window, which is last in
    // windows(). The changed document stays as it was.
    blank->openFile(saved + ".orx");
    ASSERT_EQ(MainWindow::windows().size(), before + 1);
    EXPECT_EQ(axisLabel(MainWindow::windows().last()), "metres");
    EXPECT_EQ(axisLabel(blank), "changed");

    // Save writes back to the same file
    blank->slotFileSave();
    EXPECT_FALSE(blank->document()->isModified());
    MainWindow* again = MainWindow::CreateWindow(saved + ".orx");
    EXPECT_EQ(axisLabel(again), "changed");

    // a name with the filter's extension keeps it; HDF5 documents reopen
    for (const char* name : {"kept.orx", "binary.orxh5"}) {
        SCOPED_TRACE(name);
        // Picks the filter matching the suffix, so the HDF5 name is saved in that format and keeps
        // its own extension.
        prompts_.filterChoice = QFileInfo(name).suffix() == "orx" ? "(*.orx)" : "(*.orxh5)";
        prompts_.files.push_back(path(name));
        ASSERT_TRUE(again->slotFileSaveAs());
        EXPECT_EQ(again->filename(), path(name));
        MainWindow* reopened = MainWindow::CreateWindow(path(name));
        EXPECT_EQ(reopened->filename(), path(name));
        EXPECT_EQ(axisLabel(reopened), "changed");
    }
    prompts_.filterChoice.clear();
}

TEST_F(Windows, CloseAsksAboutUnsavedChanges) {
    struct Case {
        const char* name;
        std::vector<QMessageBox::StandardButton> answers;
        QString saveTo; // the save dialog's answer, empty to cancel it
        bool closes;
    };
    const std::vector<Case> cases = {
        {"cancel keeps the window", {QMessageBox::Cancel}, QString(), false},
        {"discard closes", {QMessageBox::Discard}, QString(), true},
        {"save, then cancel the file dialog", {QMessageBox::Save}, QString(), false},
        {"save to a file closes", {QMessageBox::Save}, QStringLiteral("closed.orx"), true},
    };
    // Only the "save to a file" case pushes a path. The other cases rely on the file hook
    // returning empty.
    prompts_.filterChoice = "(*.orx)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* w = MainWindow::CreateWindow();
        // The QPointer becomes null once the closed window is deleted. That lets the test check
        // closing even though deletion is deferred.
        QPointer<MainWindow> guard(w);
        w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'unsaved')"));
        for (auto a : c.answers)
            prompts_.answers.push_back(a);
        if (!c.saveTo.isEmpty()) prompts_.files.push_back(path(c.saveTo));
        prompts_.asked.clear();
        const bool closed = w->close();
        EXPECT_EQ(closed, c.closes);
        ASSERT_FALSE(prompts_.asked.isEmpty());
        // The first prompt is always the save question, in the "title: text" form the question
        // hook records.
        EXPECT_TRUE(prompts_.asked.first().startsWith("Save file?: Document was modified. Save first?"));
        // Every queued answer must be consumed, so a case cannot pass while asking fewer questions
        // than planned.
        EXPECT_TRUE(prompts_.answers.empty());
        // Deferred deletes are flushed so that a closed window is gone before the guard is
        // checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(guard.isNull(), c.closes);
        if (!c.saveTo.isEmpty()) {
            EXPECT_TRUE(QFile::exists(path(c.saveTo)));
        }
        // A window that stayed open keeps its changes and its modified flag. Cancelling the save
        // dialog does not drop them.
        if (guard) {
            EXPECT_TRUE(guard->document()->isModified());
            EXPECT_EQ(axisLabel(guard), "unsaved");
        }
    }
    // an unchanged document closes without a question
    MainWindow* w = MainWindow::CreateWindow();
    prompts_.asked.clear();
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(prompts_.asked.isEmpty());
}

TEST_F(Windows, UnsafeDocumentsAskTheUser) {
    const QString file = path("unsafe.orx");
    // The middle line imports a module between two data statements. With Skip the load fails, so
    // the second dataset is present only when the user allows the code.
    writeFile(file, "SetData('a', [1])\nimport os\nSetData('b', [2])\n");
    struct Case {
        MainWindowPrompts::UnsafeAnswer answer;
        bool loads;
    };
    for (const Case& c : {Case{MainWindowPrompts::UnsafeAnswer::Skip, false},
                          Case{MainWindowPrompts::UnsafeAnswer::Allow, true}}) {
        SCOPED_TRACE(c.loads);
        MainWindow* w = MainWindow::CreateWindow();
        prompts_.unsafe.push_back(c.answer);
        // A skipped load ends in an error message, answered with Ok. Allow queues no extra answer,
        // because no message follows.
        if (!c.loads) prompts_.answers.push_back(QMessageBox::Ok); // the load error
        prompts_.asked.clear();
        EXPECT_EQ(w->openFileInWindow(file), c.loads);
        ASSERT_FALSE(prompts_.asked.isEmpty());
        EXPECT_EQ(prompts_.asked.first(), "unsafe: unsafe.orx");
        EXPECT_EQ(w->document()->hasData("b"), c.loads);
        // The trust action stays visible while the document is untrusted, that is, after Skip.
        EXPECT_EQ(w->oxactions["file.trust"]->isVisible(), !c.loads);
    }
    // a file that is not a document is refused with a message
    MainWindow* w = MainWindow::CreateWindow();
    prompts_.answers.push_back(QMessageBox::Ok);
    // The ".csv" suffix is not a document type, and the refusal message is the last prompt
    // recorded.
    EXPECT_FALSE(w->openFileInWindow(path("data.csv")));
    EXPECT_TRUE(prompts_.asked.last().contains("Did not recognise file type"));
}

// The colour of a pixel over white, so that transparent and white agree.
QRgb overWhite(QRgb p) {
    // Blends the pixel over white by its alpha. For example, black at alpha 128 gives (0*128 +
    // 255*127)/255 = 127 per channel, and any fully transparent pixel gives white.
    const int a = qAlpha(p);
    auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
    return qRgb(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)));
}

TEST_F(Windows, PlotWindowShowsThePageAsExportDrawsIt) {
    MainWindow* w = MainWindow::CreateWindow();
    w->console()->enterLine(QStringLiteral("SetData('x', [1, 2, 3, 4]); SetData('y', [1, 4, 2, 3])"));
    w->console()->enterLine(QStringLiteral("To('/page1/graph1'); Add('xy', xData='x', yData='y')"));
    w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'Abscissa')"));
    PlotWindow* plot = w->plot();
    // the newest page has been replayed once no job is left and the image
    // has the helper's size
    ASSERT_TRUE(waitFor([&] {
        const HelperPtr h = plot->painthelper();
        return h && plot->pendingJobs() == 0 &&
               plot->shownImage().size() ==
                   QSize(int(h->rawpagesize.width()), int(h->rawpagesize.height()));
    }));
    QImage shown = plot->shownImage().convertToFormat(QImage::Format_ARGB32);

    const QString png = path("page.png");
    ExportOptions opts;
    // Exporting at the plot's own dpi makes the PNG the same size as the shown image, so the two
    // can be compared pixel by pixel.
    opts.bitmapdpi = plot->painthelper()->dpi.y();
    AsyncExport exporter(w->document(), opts);
    exporter.add(png, {0});
    // The PNG is read right after finish(), so the comparison needs the file written by then.
    exporter.finish();
    QImage exported(png);
    ASSERT_FALSE(exported.isNull());
    exported = exported.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), exported.size());

    int differing = 0, inked = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = overWhite(shown.pixel(x, y)), b = overWhite(exported.pixel(x, y));
            if (a != qRgb(255, 255, 255)) ++inked;
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            // A pixel differs when any channel is more than 64 apart, which leaves room for small
            // antialiasing changes.
            if (d > 64) ++differing;
        }
    EXPECT_GT(inked, 500); // the page is drawn, not blank
    // Fewer than one pixel in a thousand may differ. On a 600 by 400 page that means fewer than
    // 240 pixels.
    EXPECT_LT(differing, shown.width() * shown.height() / 1000);
}

TEST_F(Windows, PlotWindowZoomPagesAndUpdatePolicy) {
    MainWindow* w = MainWindow::CreateWindow();
    PlotWindow* plot = w->plot();
    // The zoom factor is clamped: 100 becomes 20 and 0.001 becomes 0.05.
    plot->setZoomFactor(100);
    EXPECT_EQ(plot->zoomFactor(), 20);
    plot->setZoomFactor(0.001);
    EXPECT_EQ(plot->zoomFactor(), 0.05);
    plot->slotViewZoom11();
    EXPECT_EQ(plot->zoomFactor(), 1);

    // policy 0: a change does not redraw, a zoom does
    plot->setUpdatePolicy(0);
    // Under policy 0 a document change keeps the same helper, so the page is not redrawn. A zoom
    // makes a new helper with sqrt(2) times the scaling.
    const HelperPtr before = plot->painthelper();
    w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'x')"));
    EXPECT_EQ(plot->painthelper(), before);
    plot->slotViewZoomIn();
    EXPECT_NE(plot->painthelper(), before);
    EXPECT_NEAR(plot->painthelper()->scaling, std::sqrt(2.0) * before->scaling, 1e-9);
    plot->setUpdatePolicy(-1);

    // pages: navigation stays within the document
    w->console()->enterLine(QStringLiteral("To('/'); Add('page'); Add('page')"));
    QSignalSpy pages(plot, &PlotWindow::sigUpdatePage);
    plot->slotViewNextPage();
    plot->slotViewNextPage();
    // The third step goes past the last page and stays on index 2. The next-page action is then
    // disabled.
    plot->slotViewNextPage();
    EXPECT_EQ(plot->getPageNumber(), 2);
    EXPECT_FALSE(plot->actions["view.nextpage"]->isEnabled());
    // A negative page number clamps to the first page, which disables the previous-page action.
    plot->setPageNumber(-5);
    EXPECT_EQ(plot->getPageNumber(), 0);
    EXPECT_FALSE(plot->actions["view.prevpage"]->isEnabled());
    EXPECT_GE(pages.count(), 3);

    // a page too large to show is refused by the renderer, and the window
    // goes on working
    w->console()->enterLine(QStringLiteral("Set('/page1/width', '5000cm'); Set('/page1/height', '5000cm')"));
    plot->setPageNumber(0);
    plot->setZoomFactor(20);
    ASSERT_TRUE(waitFor([&] { return plot->pendingJobs() == 0; }));
    EXPECT_LT(double(plot->shownImage().width()) * plot->shownImage().height(), 2.5e8);
    // After shrinking the page, the shown image must again match the helper's width, so rendering
    // goes on normally.
    w->console()->enterLine(QStringLiteral("Set('/page1/width', '5cm')"));
    plot->setZoomFactor(1);
    ASSERT_TRUE(waitFor([&] {
        return plot->pendingJobs() == 0 && !plot->shownImage().isNull() &&
               plot->shownImage().width() == int(plot->painthelper()->rawpagesize.width());
    }));
}

TEST_F(Windows, GraphModesChangeTheAxesUnderTheClick) {
    MainWindow* w = MainWindow::CreateWindow();
    w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/min', 0.); Set('/page1/graph1/x/max', 10.)"));
    w->console()->enterLine(QStringLiteral("Set('/page1/graph1/y/min', 0.); Set('/page1/graph1/y/max', 10.)"));
    PlotWindow* plot = w->plot();
    // Axis values can be read only from a finished page, so the test waits for a helper and an
    // empty queue.
    ASSERT_TRUE(waitFor([&] { return plot->painthelper() && plot->pendingJobs() == 0; }));
    const HelperPtr h = plot->painthelper();
    std::optional<QRectF> box;
    // The loop keeps the bounds of the last axis widget listed. Its centre maps to (5, 5), as the
    // next checks confirm.
    for (const auto& [widget, bounds] : h->widgetBoundsList(QStringLiteral("axis")))
        box = bounds;
    ASSERT_TRUE(box);
    // Widget bounds are scaled by cgscale to give scene coordinates, the space used by
    // axisValuesAt and mapFromScene.
    const QPointF centre = box->center() * h->cgscale;

    const QMap<QString, double> at = plot->axisValuesAt(centre);
    ASSERT_EQ(at.keys(), QStringList({"x", "y"}));
    EXPECT_NEAR(at["x"], 5, 0.1);
    EXPECT_NEAR(at["y"], 5, 0.1);

    auto range = [&](const char* axis) {
        const QString base = QStringLiteral("/page1/graph1/%1/").arg(QLatin1String(axis));
        return std::make_pair(run(w, "Get('" + base + "min')"), run(w, "Get('" + base + "max')"));
    };
    // clicked through the view, as the user does
    plot->setClickMode(QStringLiteral("graphzoomout"));
    const QPoint click = plot->mapFromScene(centre);
    // A click sent to the viewport goes through the view's own mouse handling, as a user's click
    // would.
    QTest::mouseClick(plot->viewport(), Qt::LeftButton, {}, click);
    for (const char* axis : {"x", "y"}) {
        SCOPED_TRACE(axis);
        const auto [lo, hi] = range(axis);
        ASSERT_TRUE(lo.isFloat() && hi.isFloat());
        // Zooming out by one step widens the 0 to 10 range to a span of 12.5 around the same
        // centre of 5.
        EXPECT_NEAR(hi.toDouble() - lo.toDouble(), 12.5, 0.01);
        EXPECT_NEAR((hi.toDouble() + lo.toDouble()) / 2, 5, 0.1);
    }
    w->updateEditMenu();
    EXPECT_EQ(w->oxactions["edit.undo"]->text(), "Undo zoom out of axes");

    // a rectangle over the middle half of the graph, drawn with the mouse
    ASSERT_TRUE(waitFor([&] { return plot->painthelper() != h; }));
    plot->setClickMode(QStringLiteral("graphzoom"));
    const HelperPtr h2 = plot->painthelper();
    const QPoint c1 = plot->mapFromScene(
        (box->topLeft() + QPointF(box->width() / 4, box->height() / 4)) * h2->cgscale);
    const QPoint c2 = plot->mapFromScene(
        (box->topLeft() + QPointF(box->width() * 3 / 4, box->height() * 3 / 4)) * h2->cgscale);
    // A press, move and release is needed: the rectangle is set by where the drag ends.
    QTest::mousePress(plot->viewport(), Qt::LeftButton, {}, c1);
    QTest::mouseMove(plot->viewport(), c2);
    QTest::mouseRelease(plot->viewport(), Qt::LeftButton, {}, c2);
    for (const char* axis : {"x", "y"}) {
        SCOPED_TRACE(axis);
        const auto [lo, hi] = range(axis);
        ASSERT_TRUE(lo.isFloat() && hi.isFloat());
        // a quarter in from each side of 12.5 around 5, to the pixel
        EXPECT_NEAR(lo.toDouble(), 5 - 12.5 / 4, 0.1);
        EXPECT_NEAR(hi.toDouble(), 5 + 12.5 / 4, 0.1);
    }
    w->updateEditMenu();
    EXPECT_EQ(w->oxactions["edit.undo"]->text(), "Undo zoom axes");

    ASSERT_TRUE(waitFor([&] { return plot->painthelper() != h2; }));
    plot->setClickMode(QStringLiteral("graphreset"));
    QTest::mouseClick(plot->viewport(), Qt::LeftButton, {}, click);
    // Reset sets both ends to Auto. One undo then brings back the zoomed minimum of 1.875.
    EXPECT_EQ(range("x").first, Value("Auto"));
    EXPECT_EQ(range("y").second, Value("Auto"));
    // one undo brings back the zoomed ranges
    w->slotEditUndo();
    EXPECT_NEAR(range("x").first.toDouble(), 5 - 12.5 / 4, 0.1);
}

TEST_F(Windows, PickingShowsTheNearestPoint) {
    // With 3 significant figures, 1.23456 is shown as 1.23. The end of the test sets the value
    // back to 5.
    settingdb().set("picker_sig_figs", 3);
    MainWindow* w = MainWindow::CreateWindow();
    w->console()->enterLine(QStringLiteral("SetData('px', [0, 1.23456, 3]); SetData('py', [0, 2, 1])"));
    w->console()->enterLine(
        QStringLiteral("To('/page1/graph1'); Add('xy', name='pts', xData='px', yData='py')"));
    PlotWindow* plot = w->plot();
    ASSERT_TRUE(waitFor([&] { return plot->painthelper() && plot->pendingJobs() == 0; }));
    // The picker label is shown only in pick mode, starting with no point chosen.
    EXPECT_FALSE(w->pickerLabel()->isVisible());
    plot->setClickMode(QStringLiteral("pick"));
    EXPECT_TRUE(w->pickerLabel()->isVisible());
    EXPECT_EQ(w->pickerLabel()->text(), "No point selected");

    // the scene position of the point (1.23456, 2): through the axes' values
    const HelperPtr h = plot->painthelper();
    std::optional<QRectF> box;
    for (const auto& [widget, bounds] : h->widgetBoundsList(QStringLiteral("axis")))
        box = bounds;
    ASSERT_TRUE(box);
    QPointF target;
    double bestd = 1e300;
    // Searches a grid of 401 by 101 scene positions for the one whose axis values lie nearest to
    // (1.23456, 2).
    for (int i = 0; i <= 400; ++i)
        for (int j = 0; j <= 400; j += 4) {
            const QPointF p = (box->topLeft() + QPointF(box->width() * i / 400, box->height() * j / 400)) *
                              h->cgscale;
            const auto v = plot->axisValuesAt(p);
            const double d = std::hypot(v.value("x") - 1.23456, v.value("y") - 2);
            if (d < bestd) bestd = d, target = p;
        }
    // The click is offset by (3, 2) scene units, so it must snap to the nearest point rather than
    // hit it exactly.
    QTest::mouseClick(plot->viewport(), Qt::LeftButton, {}, plot->mapFromScene(target + QPointF(3, 2)));
    ASSERT_TRUE(plot->pickerInfo());
    // The pick is also written to the console.
    EXPECT_EQ(w->pickerLabel()->text(), "pts: px[1] = 1.23, py[1] = 2");
    EXPECT_TRUE(w->console()->outputView()->toPlainText().contains("pts: px[1] = 1.23, py[1] = 2"));
    // the arrow keys step along the plotter's points, stopping at the ends
    for (const auto& [key, text] : std::vector<std::pair<Qt::Key, QString>>{
             {Qt::Key_Right, "pts: px[2] = 3, py[2] = 1"},
             {Qt::Key_Right, "pts: px[2] = 3, py[2] = 1"},
             {Qt::Key_Left, "pts: px[1] = 1.23, py[1] = 2"},
             {Qt::Key_Left, "pts: px[0] = 0, py[0] = 0"}}) {
        QTest::keyClick(plot, key);
        EXPECT_EQ(w->pickerLabel()->text(), text);
    }
    settingdb().set("picker_sig_figs", 5);
}

TEST_F(Windows, DroppedDocumentsOpenAndAHiddenConsoleShowsItsLog) {
    // The name already has the extension, so the saved path is used as is.
    const QString saved = makeDocument(QStringLiteral("dropped.orx"), QStringLiteral("dropped"));
    MainWindow* w = MainWindow::CreateWindow();
    w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'kept')"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(saved), QUrl::fromLocalFile(path("notadoc.csv")),
                  QUrl::fromLocalFile(saved), QUrl::fromLocalFile(saved)});
    const int before = MainWindow::windows().size();
    EXPECT_TRUE(w->openDropped(&mime));
    // three documents on a window with changes: three new windows
    ASSERT_EQ(MainWindow::windows().size(), before + 3);
    EXPECT_EQ(axisLabel(MainWindow::windows().last()), "dropped");
    EXPECT_EQ(axisLabel(w), "kept");

    ConsoleWindow* c = w->console();
    c->hide(); // the stored window state may have shown it
    ASSERT_FALSE(c->isVisible());
    // A logged message shows the hidden console and appends the text to its output.
    w->document()->log(QStringLiteral("a message for the user"));
    EXPECT_TRUE(c->isVisible());
    EXPECT_TRUE(c->outputView()->toPlainText().contains("a message for the user"));
}

TEST_F(Windows, ReloadTrustAndExportFromTheFileMenu) {
    const QString saved = makeDocument(QStringLiteral("reloaded.orx"), QStringLiteral("on disk"));
    MainWindow* w = MainWindow::CreateWindow(saved);
    // Reload is disabled while the document matches its file, and becomes enabled once it has
    // changes.
    EXPECT_FALSE(w->oxactions["file.reload"]->isEnabled());
    w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'edited')"));
    EXPECT_TRUE(w->oxactions["file.reload"]->isEnabled());

    // reload: Cancel keeps the changes, Yes goes back to the file
    for (const auto& [answer, label] :
         std::vector<std::pair<QMessageBox::StandardButton, QString>>{
             {QMessageBox::Cancel, "edited"}, {QMessageBox::Yes, "on disk"}}) {
        // Cancel keeps the edited label. Yes reloads the file, which also clears the modified
        // flag.
        prompts_.answers.push_back(answer);
        w->slotFileReload();
        EXPECT_EQ(axisLabel(w), label);
    }
    EXPECT_FALSE(w->document()->isModified());

    // trust: No leaves the document untrusted, Yes trusts it
    ASSERT_TRUE(w->oxactions["file.trust"]->isVisible());
    for (const auto& [answer, untrusted] :
         std::vector<std::pair<QMessageBox::StandardButton, bool>>{{QMessageBox::No, true},
                                                                   {QMessageBox::Yes, false}}) {
        prompts_.answers.push_back(answer);
        w->slotFileTrust();
        EXPECT_EQ(w->oxactions["file.trust"]->isVisible(), untrusted);
    }

    // export through the dialog: browsing adds the chosen filter's extension
    // and selects its format; the file is written off the main thread
    w->slotFileExport();
    ExportDialog* dialog = w->exportDialog();
    ASSERT_TRUE(dialog);
    // Browsing picks the PNG filter and the bare name "exported". The dialog then adds ".png" and
    // sets its format to match.
    prompts_.filterChoice = "(*.png";
    prompts_.files.push_back(path("exported"));
    dialog->browse();
    prompts_.filterChoice.clear();
    EXPECT_EQ(dialog->format(), "png");
    dialog->doExport();
    // Export runs off the main thread, so the test waits for it to end before reading the status
    // and the file.
    ASSERT_TRUE(waitFor([&] { return !dialog->exporting(); }));
    EXPECT_EQ(dialog->status(), "Exported 1 page(s)");
    QImage image(path("exported.png"));
    EXPECT_FALSE(image.isNull());
    // a second request raises the same dialog
    w->slotFileExport();
    // A second Export request reuses and raises the open dialog instead of making another one.
    EXPECT_EQ(w->exportDialog(), dialog);
    dialog->close();
}

TEST_F(Windows, FullScreenShowsTheSamePageAndEscapeCloses) {
    MainWindow* w = MainWindow::CreateWindow();
    w->console()->enterLine(QStringLiteral("To('/'); Add('page')"));
    // Moves to the second page first, so the full-screen view must match that page, not the first.
    w->plot()->slotViewNextPage();
    w->oxactions["view.fullscreen"]->trigger();
    QPointer<QWidget> full = w->plot()->fullScreenWindow();
    ASSERT_TRUE(full);
    auto* plot = full->findChild<PlotWindow*>();
    ASSERT_TRUE(plot);
    EXPECT_EQ(plot->getPageNumber(), 1);
    ASSERT_TRUE(waitFor([&] { return plot->painthelper() && plot->pendingJobs() == 0; }));
    // zoomed to fit: the page fills one direction of the view
    const QSizeF shown = plot->painthelper()->rawpagesize / plot->painthelper()->devicepixelratio;
    // Zoom to fit makes the page, in device-independent pixels, match the view's width or its
    // height within 2 pixels.
    EXPECT_TRUE(std::abs(shown.width() - plot->width()) < 2 || std::abs(shown.height() - plot->height()) < 2)
        << shown.width() << "x" << shown.height() << " in " << plot->width() << "x" << plot->height();
    // Escape closes the full-screen window. After deferred deletes are flushed, the QPointer is
    // null.
    QTest::keyClick(full, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(full.isNull());
}

TEST_F(Windows, DraggingAGraphCornerResizesItsMargins) {
    MainWindow* w = MainWindow::CreateWindow();
    PlotWindow* plot = w->plot();
    ASSERT_TRUE(waitFor([&] { return plot->painthelper() && plot->pendingJobs() == 0; }));
    // a click inside the graph selects it and shows its margin box
    Widget* graph = w->document()->resolveWidgetPath(nullptr, "/page1/graph1");
    ASSERT_TRUE(graph);
    const QRectF bounds = *plot->painthelper()->widgetBounds(graph);
    const double cg = plot->painthelper()->cgscale;
    // A click near the graph's centre, offset by (7, 9), selects the graph. Its margin box is then
    // the first control item.
    QTest::mouseClick(plot->viewport(), Qt::LeftButton, {},
                      plot->mapFromScene(bounds.center() * cg + QPointF(7, 9)));
    ASSERT_FALSE(plot->controlItems().isEmpty());
    auto* box = dynamic_cast<MarginBoxItem*>(plot->controlItems().first());
    ASSERT_TRUE(box);

    // the top-left corner dragged right and down, past nothing
    const QPointF from = box->handle(0)->scenePos();
    const QPointF to = from + QPointF(30, 20);
    // The event carries both local and global positions, because the scene finds items by screen
    // position.
    auto send = [&](QEvent::Type type, const QPointF& scenepos, Qt::MouseButtons buttons) {
        // the scene finds items by the screen position: give it
        const QPoint local = plot->mapFromScene(scenepos);
        const QPointF global = plot->viewport()->mapToGlobal(local);
        QMouseEvent ev(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(plot->viewport(), &ev);
    };
    const QString before = run(w, "Get('/page1/graph1/leftMargin')").toStr();
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    // The release reports no buttons still held, as a real release does.
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    // The resize is applied as an undoable command, so waiting for canUndo waits for the drag to
    // take effect.
    ASSERT_TRUE(waitFor([&] { return w->document()->canUndo(); }));
    w->updateEditMenu();
    EXPECT_EQ(w->oxactions["edit.undo"]->text(), "Undo resize margins");
    // 30 pixels more on the left at this resolution, in the unit it had
    const QString after = run(w, "Get('/page1/graph1/leftMargin')").toStr();
    const double px = plot->painthelper()->dpi.y() / 2.54;
    EXPECT_TRUE(before.endsWith("cm") && after.endsWith("cm")) << after.toStdString();
    // The 30 scene units are divided by cg and by pixels per cm. At 96 dpi that is 37.8 px/cm, so
    // with a cg of 1 the left margin grows by about 0.79 cm.
    EXPECT_NEAR(after.chopped(2).toDouble() - before.chopped(2).toDouble(), 30 / cg / px, 0.02);
}

TEST_F(Windows, DataImportOpensOneImportDialog) {
    MainWindow* w = MainWindow::CreateWindow();
    ASSERT_FALSE(w->importDialog());
    w->oxactions["data.import"]->trigger();
    ImportDialog* dlg = w->importDialog();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    // The import dialog is not modal, so the window stays usable while it is open.
    EXPECT_FALSE(dlg->isModal());
    w->oxactions["data.import"]->trigger(); // raises the open one
    EXPECT_EQ(w->importDialog(), dlg);
    // A second trigger finds the open dialog, so the window still has only one ImportDialog child.
    EXPECT_EQ(w->findChildren<ImportDialog*>().size(), 1);
    dlg->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The window's pointer to the dialog clears once the closed dialog has been deleted.
    EXPECT_FALSE(w->importDialog());
}

// Data > Editor opens one editor per window, whose Import button reaches the
// import dialog; Data > Reload reads a linked file again (not an undo step).
TEST_F(Windows, DataEditorAndReloadFromTheDataMenu) {
    MainWindow* w = MainWindow::CreateWindow();
    w->oxactions["data.edit"]->trigger();
    DataEditDialog* ed = w->dataEditDialog();
    ASSERT_TRUE(ed);
    EXPECT_TRUE(ed->isVisible());
    w->oxactions["data.edit"]->trigger();
    EXPECT_EQ(w->findChildren<DataEditDialog*>().size(), 1);
    // The editor's Import request opens the window's import dialog.
    Q_EMIT ed->importRequested();
    EXPECT_TRUE(w->importDialog());

    QTemporaryDir dir;
    // The data file goes in a temporary directory of its own, which is removed when the test ends.
    const QString file = dir.filePath(QStringLiteral("d.dat"));
    const auto write = [&](const char* text) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("1\n2\n3\n");
    // linked=True keeps the file name with the dataset, so Data > Reload can read the file again.
    w->console()->enterLine(QStringLiteral("ImportFile('%1', 'a', linked=True)").arg(file));
    ASSERT_EQ(w->document()->getData(QStringLiteral("a"))->userSize(), QStringLiteral("3"));
    write("5\n6\n7\n8\n");
    // The size of the undo history is recorded so the test can show that the reload adds no undo
    // step.
    const auto steps = w->document()->undoHistory().size();
    // Reload returns a text about what it read, and that text names the reloaded dataset.
    const QString text = w->slotDataReload();
    EXPECT_TRUE(text.contains(QLatin1String("a"))) << text.toStdString();
    EXPECT_EQ(w->document()->getData(QStringLiteral("a"))->userSize(), QStringLiteral("4"));
    // a reload is not an undo step, but it does mark the document changed
    EXPECT_EQ(w->document()->undoHistory().size(), steps);
    EXPECT_TRUE(w->document()->isModified());
    ed->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w->dataEditDialog());
}

// Data > Create, Create 2D, Filter and Histogram open one non-modal dialog
// of their kind per window; the window's dialogs also serve Edit.
TEST_F(Windows, DataCreationDialogsFromTheDataMenu) {
    MainWindow* w = MainWindow::CreateWindow();
    // Each menu key is paired with a test for the dialog type it should open.
    const std::vector<std::pair<const char*, std::function<bool(QObject*)>>> keys = {
        {"data.create", [](QObject* o) { return dynamic_cast<DataCreateDialog*>(o) != nullptr; }},
        {"data.create2d",
         [](QObject* o) { return dynamic_cast<DataCreate2DDialog*>(o) != nullptr; }},
        {"data.filter", [](QObject* o) { return dynamic_cast<DataFilterDialog*>(o) != nullptr; }},
        {"data.histogram",
         [](QObject* o) { return dynamic_cast<DataHistogramDialog*>(o) != nullptr; }},
    };
    for (const auto& [key, isKind] : keys) {
        SCOPED_TRACE(key);
        // The init-capture copies isKind, because a lambda cannot capture a structured binding
        // directly before C++20. opened() scans the window's children again on each call.
        const auto opened = [&, isKind = isKind] {
            std::vector<QDialog*> found;
            for (QDialog* d : w->findChildren<QDialog*>())
                if (isKind(d)) found.push_back(d);
            return found;
        };
        w->oxactions[QLatin1String(key)]->trigger();
        ASSERT_EQ(opened().size(), 1u);
        EXPECT_TRUE(opened().front()->isVisible());
        EXPECT_FALSE(opened().front()->isModal());
        // A second trigger raises the open dialog and does not add another.
        w->oxactions[QLatin1String(key)]->trigger();
        EXPECT_EQ(opened().size(), 1u);
        opened().front()->close();
        // Deferred deletes are flushed so that the closed dialog no longer shows up among the
        // children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(opened().empty());
    }
    w->console()->enterLine(QStringLiteral("SetData('x', [1, 2])"));
    // A linked expression dataset can be recreated, which is the kind of dataset these dialogs
    // edit again.
    w->console()->enterLine(QStringLiteral("SetDataExpression('e', 'x*2', linked=True)"));
    ASSERT_TRUE(w->document()->findData(QStringLiteral("e")));
    EXPECT_TRUE(canRecreate(*w->document()->findData(QStringLiteral("e"))));
}

TEST_F(Windows, QueueCountHoldsAJobFromTheMomentItIsQueued) {
    MainWindow* w = MainWindow::CreateWindow();
    PlotWindow* plot = w->plot();
    ASSERT_TRUE(waitFor([&] { return plot->pendingJobs() == 0 && !plot->shownImage().isNull(); }));
    int running = 0, lowest = 0;
    // Using a context object that lives on the stack ties the connection to this test, not to the
    // window.
    QObject counting; // the connection ends with this test, not with the window
    QObject::connect(plot, &PlotWindow::sigQueueChange, &counting, [&](int d) {
        running += d;
        lowest = std::min(lowest, running);
    });
    for (int i = 0; i < 6; ++i) {
        // a redraw asked for outside any event: the job it queues must be
        // counted before the event loop runs again
        w->console()->enterLine(QStringLiteral("Set('/page1/graph1/x/label', 'x%1')").arg(i));
        // The redraw is asked for directly, outside any event, so the queue count is read before
        // the event loop runs.
        plot->checkPlotUpdate();
        EXPECT_GE(plot->pendingJobs(), 1) << "change " << i;
        EXPECT_GE(running, 1) << "change " << i;
        // Odd changes wait for the queue to drain and even ones do not. The test therefore queues
        // jobs both behind a running job and on an idle queue.
        if (i % 2) ASSERT_TRUE(waitFor([&] { return plot->pendingJobs() == 0; }));
    }
    ASSERT_TRUE(waitFor([&] { return plot->pendingJobs() == 0; }));
    EXPECT_EQ(running, 0);
    // lowest stays 0 only if no decrement ever came before its increment.
    EXPECT_EQ(lowest, 0); // no job was done before it was counted
}

TEST(RenderControl, NewestJobSupersedesQueuedOnes) {
    Document doc;
    doc.makeDefaultDoc();
    RenderControl rc;
    QList<int> delivered;
    int queue = 0;
    QObject::connect(&rc, &RenderControl::signalRenderFinished, &rc,
                     [&](int job, const QImage& img, HelperPtr) {
                         EXPECT_FALSE(img.isNull());
                         delivered << job;
                     });
    QObject::connect(&rc, &RenderControl::sigQueueChange, &rc, [&](int d) { queue += d; });
    // The paused control only collects jobs. The three jobs it holds are all drawn from page 0.
    rc.pause();
    for (int i = 0; i < 3; ++i) {
        auto helper = std::make_shared<PaintHelper>(&doc, doc.pageSize(0, 96.0), 1, 1,
                                                    QPointF(96, 96));
        doc.paintTo(*helper, 0);
        rc.addJob(helper);
    }
    EXPECT_EQ(rc.queuedJobs(), 3);
    // Setting a thread count lets the queued work run. The queue count already reached 3
    // synchronously, as the jobs were added.
    rc.setThreadCount(1);
    EXPECT_EQ(queue, 3); // counted at once: the signals came on this thread
    ASSERT_TRUE(waitFor([&] { return queue == 0; }));
    // Only the newest job, 2, is delivered. The two older queued jobs are dropped without a
    // finished signal.
    EXPECT_EQ(delivered, QList<int>{2});
    EXPECT_EQ(rc.queuedJobs(), 0);
}

} // namespace
