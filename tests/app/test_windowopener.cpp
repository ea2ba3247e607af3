/*
 * Drives openDocumentsInWindows through fake hooks. The hooks list a set of plain widgets, report
 * each one's blank flag from the case, and record every create or openFile call as a text action.
 * Each case then compares the recorded actions, in order, with the expected list.
 */
#include "app/windowopener.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct OpenCase {
    const char* name;
    QList<bool> existing; // blank flag of each open window, oldest first
    QStringList docs;
    QStringList expected; // "new:<file>" or "open:<window index>:<file>"
};

// A blank window takes files, but an empty entry still makes a new window when no file goes to a
// blank one. With several blank windows, only the first one gets files. When every window has
// changes, each entry gets a new window.
TEST(WindowOpener, BlankWindowsAreReused) {
    const std::vector<OpenCase> cases = {
        {"nothing open, nothing given", {}, {}, {"new:"}},
        {"a blank window does not stop a new default one", {true}, {}, {"new:"}},
        {"nothing open", {}, {"a.orx", "b.orx"}, {"new:a.orx", "new:b.orx"}},
        {"empty entries give default windows", {}, {"", "a.orx"}, {"new:", "new:a.orx"}},
        {"pending files go to the blank window", {true}, {"", "f.orx"}, {"open:0:f.orx"}},
        {"first blank window takes every file",
         {false, true, true},
         {"a.orx", "b.orx"},
         {"open:1:a.orx", "open:1:b.orx"}},
        {"only changed windows", {false}, {"", "f.orx"}, {"new:", "new:f.orx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<QWidget>> windows;
        for (int i = 0; i < c.existing.size(); ++i)
            windows.push_back(std::make_unique<QWidget>());
        QStringList actions;
        MainWindowHooks hooks;
        hooks.windows = [&] {
            QList<QWidget*> out;
            for (auto& w : windows)
                out << w.get();
            return out;
        };
        // A widget that is not in the list counts as not blank.
        hooks.isBlank = [&](QWidget* w) {
            for (int i = 0; i < int(windows.size()); ++i)
                if (windows[i].get() == w) return c.existing[i];
            return false;
        };
        hooks.create = [&](const QString& f) { actions << "new:" + f; };
        // The action records the window's index in the list, oldest first.
        hooks.openFile = [&](QWidget* w, const QString& f) {
            for (int i = 0; i < int(windows.size()); ++i)
                if (windows[i].get() == w) actions << QStringLiteral("open:%1:%2").arg(i).arg(f);
        };
        // All hooks must be set before the opener is called.
        ASSERT_TRUE(hooks.isSet());
        openDocumentsInWindows(c.docs, hooks);
        EXPECT_EQ(actions, c.expected);
    }
}

} // namespace
