/*
 * Checks Document's undo and redo history, its handling of operations that throw, and the grouping
 * of change notices under DocSuspend. It also covers collecting operations into an
 * OperationMultiple batch, compatibility levels, path resolution for widgets and settings, node
 * walking and page size. Two small operations drive the history tests: OpSetWidth stores the root
 * width it overwrites so undo can put it back. OpFailing changes and marks the document, records
 * the changeset it saw, restores the height and throws. rootSetting looks up both widths and
 * heights on the document's base widget.
 */
#include "document/document.h"
#include "testsupport.h"
#include "document/operation.h"
#include "setting/settingtypes.h"
#include "document/root.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Looks a setting up by name on the base widget. Callers pass names that exist, since the result
// is dereferenced unchecked.
Setting* rootSetting(Document& doc, const char* name) {
    return doc.basewidget()->settings->setting(QLatin1String(name));
}

// Sets the root's width, remembering the old value.
class OpSetWidth : public Operation {
public:
    explicit OpSetWidth(QString v) : value_(std::move(v)) {}
    QString descr() const override { return QStringLiteral("set width"); }
    // The old value is read at every do_, so a redo after undo captures whatever width is current
    // at that time.
    void do_(Document& doc) override {
        Setting* s = rootSetting(doc, "width");
        old_ = s->get();
        s->set(Value(value_));
    }
    void undo(Document& doc) override { rootSetting(doc, "width")->set(old_); }

private:
    QString value_;
    Value old_;
};

// Changes something and counts it, then fails, taking the change back
// first as every operation must; notes the change counts it saw.
class OpFailing : public Operation {
public:
    explicit OpFailing(std::vector<quint64>* seen) : seen_(seen) {}
    QString descr() const override { return QStringLiteral("fail"); }
    // The height is put back before the throw, so the document's settings end as they began. undo
    // is therefore empty, because nothing is left to take back.
    void do_(Document& doc) override {
        Setting* height = rootSetting(doc, "height");
        const Value old = height->get();
        height->set(Value("3cm"));
        doc.setModified();
        // seen_ points at the test's vector, which must outlive the operation. It records the
        // changeset while the change was live, for comparison at the end of the test.
        seen_->push_back(doc.changeset());
        height->set(old);
        throw std::runtime_error("boom");
    }
    void undo(Document&) override {}

private:
    std::vector<quint64>* seen_;
};

// Reads the root width as text, for instance "15cm" on a new document.
QString width(Document& doc) {
    return rootSetting(doc, "width")->get().toStr();
}

TEST(Document, NewDocumentIsBlankAndUnmodified) {
    Document doc;
    // The changeset is reset first, so isModified and isBlank reflect only what this test does.
    doc.resetChangeset();
    EXPECT_TRUE(doc.isBlank());
    EXPECT_FALSE(doc.isModified());
    doc.applyOperation(std::make_unique<OpSetWidth>(QStringLiteral("1cm")));
    EXPECT_FALSE(doc.isBlank());
    EXPECT_TRUE(doc.isModified());
}

// Eleven operations but only ten history slots. Undoing all ten leaves width at 1cm, the result of
// the first operation, which can no longer be undone.
TEST(Document, HistoryKeepsTenAndUndoRestores) {
    Document doc;
    for (int i = 1; i <= 11; ++i)
        doc.applyOperation(std::make_unique<OpSetWidth>(QStringLiteral("%1cm").arg(i)));
    EXPECT_EQ(doc.undoHistory().size(), 10u);
    while (doc.canUndo())
        doc.undoOperation();
    // the first operation fell off, so its result remains
    EXPECT_EQ(width(doc), QStringLiteral("1cm"));
    EXPECT_EQ(doc.redoHistory().size(), 10u);
}

// From 3cm, two undos give 1cm and one redo gives 2cm while 3cm stays redoable. A new operation
// then clears redo, so undoing it returns to 2cm.
TEST(Document, RedoKeepsRestAndNewOperationEmptiesRedo) {
    Document doc;
    for (const char* v : {"1cm", "2cm", "3cm"})
        doc.applyOperation(std::make_unique<OpSetWidth>(QLatin1String(v)));
    doc.undoOperation();
    doc.undoOperation();
    EXPECT_EQ(width(doc), QStringLiteral("1cm"));
    doc.redoOperation();
    EXPECT_EQ(width(doc), QStringLiteral("2cm"));
    EXPECT_TRUE(doc.canRedo());
    doc.applyOperation(std::make_unique<OpSetWidth>(QStringLiteral("9cm")));
    EXPECT_FALSE(doc.canRedo());
    doc.undoOperation();
    EXPECT_EQ(width(doc), QStringLiteral("2cm"));
}

TEST(Document, FailingOperationIsNoChangeAndClosesSuspension) {
    Document doc;
    doc.applyOperation(std::make_unique<OpSetWidth>(QStringLiteral("1cm")));
    doc.undoOperation();
    doc.setModified(false);
    const QString height = rootSetting(doc, "height")->get().toStr();
    const auto before = doc.changeset();
    QSignalSpy spy(&doc, &Document::signalModified);
    std::vector<quint64> seen;
    EXPECT_THROW(doc.applyOperation(std::make_unique<OpFailing>(&seen)), std::runtime_error);
    EXPECT_EQ(doc.undoHistory().size(), 0u);
    EXPECT_EQ(doc.redoHistory().size(), 1u);
    EXPECT_EQ(rootSetting(doc, "height")->get().toStr(), height);
    // the document is as it was, so it neither counts nor looks changed
    EXPECT_EQ(doc.changeset(), before);
    EXPECT_FALSE(doc.isModified());
    EXPECT_EQ(spy.count(), 0);
    {
        // Under an open suspension the failure must still leave no pending notice, since nothing
        // is emitted even after outer closes.
        DocSuspend outer(doc);
        EXPECT_THROW(doc.applyOperation(std::make_unique<OpFailing>(&seen)), std::runtime_error);
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(doc.changeset(), before);

    // no suspension left open: a later change notifies at once
    doc.setModified(true);
    EXPECT_EQ(spy.count(), 1);
    // and takes a count never seen before, so that nothing cached while the
    // refused operations ran can pass for current
    ASSERT_EQ(seen.size(), 2u);
    // The failed operations' changesets cannot be reused. The new count exceeds both recorded
    // values.
    for (quint64 c : seen)
        EXPECT_GT(doc.changeset(), c);
}

TEST(Document, NestedSuspensionNotifiesOnce) {
    Document doc;
    QSignalSpy spy(&doc, &Document::signalModified);
    {
        // Fifty inner scopes nested in outer yield a single signal when outer closes, carrying
        // true as its argument.
        DocSuspend outer(doc);
        for (int i = 0; i < 50; ++i) {
            DocSuspend inner(doc);
            doc.applyOperation(std::make_unique<OpSetWidth>(QStringLiteral("%1cm").arg(i)));
        }
        EXPECT_EQ(spy.count(), 0);
    }
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toBool(), true);

    // a scope with no change inside says nothing
    { DocSuspend quiet(doc); }
    EXPECT_EQ(spy.count(), 0);

    // a scope left by an exception still closes
    try {
        // The scope's destructor runs during unwinding, so the pending change is still announced.
        DocSuspend scope(doc);
        doc.setModified(true);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(spy.count(), 1);
}

TEST(Document, BatchCollectsOperationsIntoOneEntry) {
    Document doc;
    auto batch = std::make_unique<OperationMultiple>();
    // While a batch is set, applied operations go into it instead of the undo history. Passing
    // nullptr ends the collection.
    doc.batchHistory(batch.get());
    doc.applyOperation(std::make_unique<OpSetWidth>(QStringLiteral("1cm")));
    doc.applyOperation(std::make_unique<OpSetWidth>(QStringLiteral("2cm")));
    doc.batchHistory(nullptr);
    EXPECT_EQ(doc.undoHistory().size(), 0u);
    EXPECT_EQ(batch->operations().size(), 2u);
    // Undoing the batch restores the width from before both operations, the 15cm default.
    batch->undo(doc);
    EXPECT_EQ(width(doc), QStringLiteral("15cm"));
}

TEST(Document, CompatibilityLevels) {
    Document doc;
    // Level 2 is rejected with invalid_argument. -1 reads back as 1, and 0 stays 0.
    EXPECT_THROW(doc.setCompatLevel(2), std::invalid_argument);
    doc.setCompatLevel(-1);
    EXPECT_EQ(doc.compatLevel(), 1);
    doc.setCompatLevel(0);
    EXPECT_EQ(doc.compatLevel(), 0);
}

TEST(Document, PathResolution) {
    Document doc;
    auto& f = WidgetFactory::instance();
    // The page gets the default name page1, which the "/page1" paths below rely on.
    Widget* page = f.makeWidget(QStringLiteral("page"), doc.basewidget(), &doc);
    EXPECT_EQ(doc.resolveWidgetPath(nullptr, QStringLiteral("/page1")), page);
    EXPECT_EQ(doc.resolveWidgetPath(page, QStringLiteral(".")), page);
    EXPECT_EQ(doc.resolveWidgetPath(page, QStringLiteral("..")), doc.basewidget());
    EXPECT_EQ(doc.resolveSettingPath(page, QStringLiteral("../width")),
              rootSetting(doc, "width"));
    EXPECT_EQ(doc.resolveSettingPath(nullptr, QStringLiteral("/page1/hide"))->path(),
              QStringLiteral("/page1/hide"));
    // a child widget may not take the name of a setting of its parent...
    EXPECT_THROW(
        f.makeWidget(QStringLiteral("page"), doc.basewidget(), &doc, QStringLiteral("width")),
        std::invalid_argument);
    // ...and where one has it anyway, the setting wins
    const WidgetType* pagetype = f.getWidgetClass(QStringLiteral("page"));
    // Building through the type's create and addChild skips the factory's name check, leaving both
    // a child and a setting named width on the root.
    doc.basewidget()->addChild(pagetype->create(doc.basewidget(), QStringLiteral("width")));
    EXPECT_TRUE(doc.resolvePath(nullptr, QStringLiteral("/width"))->issetting());

    const struct {
        const char* path;
        const char* msg;
    } errors[] = {
        {"/..", "Base graph has no parent"},
        {"/nopage", "Widget has no child nopage"},
        {"/width/x", "Item has no children"},
        {"/StyleSheet/none", "Settings has no child none"},
    };
    for (const auto& e : errors) {
        try {
            doc.resolvePath(nullptr, QLatin1String(e.path));
            ADD_FAILURE() << e.path;
        } catch (const DocumentError& err) {
            EXPECT_STREQ(err.what(), e.msg);
        }
    }
    // A widget lookup that lands on a setting throws, and so does the reverse.
    EXPECT_THROW(doc.resolveWidgetPath(nullptr, QStringLiteral("/width")), DocumentError);
    EXPECT_THROW(doc.resolveSettingPath(nullptr, QStringLiteral("/page1")), DocumentError);
}

TEST(Document, WalkNodesVisitsDepthFirstWithSortedSettings) {
    Document doc;
    WidgetFactory::instance().makeWidget(QStringLiteral("page"), doc.basewidget(), &doc);
    QStringList widgets, settings;
    // A nullptr start means the root. With the widget filter the walk gives "/" and then "/page1",
    // parent before child.
    doc.walkNodes([&](const QString& p, Node*) { widgets << p; }, nullptr,
                  {QStringLiteral("widget")});
    EXPECT_EQ(widgets, (QStringList{QStringLiteral("/"), QStringLiteral("/page1")}));
    doc.walkNodes([&](const QString& p, Node*) { settings << p; }, doc.getPage(0),
                  {QStringLiteral("setting")});
    // members in ascending name order, groups walked where they sort
    EXPECT_EQ(settings.first(), QStringLiteral("/page1/Background/backcolor"));
    // The last four settings of the page are height, hide, notes and width, in ascending order.
    // The Background group's member came first.
    EXPECT_EQ(settings.mid(settings.size() - 4),
              (QStringList{"/page1/height", "/page1/hide", "/page1/notes", "/page1/width"}));
    QStringList rootSettings;
    doc.walkNodes(
        [&](const QString& p, Node* n) {
            if (!p.startsWith(QLatin1String("/StyleSheet")) && n->issetting())
                rootSettings << p;
        },
        nullptr, {QStringLiteral("setting")});
    // The walk from the root reaches page1's settings first. Among the root's own settings,
    // /height still comes before /width.
    EXPECT_EQ(rootSettings.first(), QStringLiteral("/page1/Background/backcolor"));
    EXPECT_TRUE(rootSettings.indexOf(QStringLiteral("/height")) <
                rootSettings.indexOf(QStringLiteral("/width")));
}

TEST(Document, PageSizeFromRootDistances) {
    Document doc;
    // 15cm is 15/2.54 = 5.9055 in, which at 72 dpi is 425.197, truncated to 425.
    const QSizeF s = doc.pageSize(99, 72.0);
    // 15cm at 72 dpi is 425.19 points, truncated
    EXPECT_EQ(s, QSizeF(425, 425));
    // 144 dpi with a factor of 0.5 gives the same 425.19685 as 72 dpi, and here the value is not
    // truncated.
    const QSizeF f = doc.docSize(144.0, 0.5, false);
    EXPECT_NEAR(f.width(), 425.196850, 1e-5);
}

} // namespace
