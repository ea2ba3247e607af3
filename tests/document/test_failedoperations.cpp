// An operation that fails part-way leaves the document as it was: widgets,
// settings, datasets, custom definitions, change counter and history, and
// its error reaches the caller as it was raised.
#include "datasets/dataset1d.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "document/operations.h"
#include "document/widget.h"
#include "scripting/commandinterface.h"
#include "setting/setting.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>
#include <typeindex>

namespace {

// Wraps a list of doubles in an NDArray for the setup calls.
NDArray arr(std::initializer_list<double> v) {
    return NDArray(v);
}

// page1: graph1 (axes x and y), graph2, grid1 holding grid2; datasets x and
// y (tagged "old"); one custom constant; some undo and one redo entry.
struct Fixture {
    Fixture() {
        ci.Add("page");
        ci.Add("graph", {{"widget", "/page1"}});
        ci.Add("graph", {{"widget", "/page1"}, {"autoadd", false}});
        ci.Add("grid", {{"widget", "/page1"}, {"autoadd", false}});
        ci.Add("grid", {{"widget", "/page1/grid1"}, {"name", "grid2"}, {"autoadd", false}});
        ci.SetData("x", arr({1, 2, 3}), arr({0.1, 0.2, 0.3}));
        ci.SetData("y", arr({4, 5}));
        ci.TagDatasets("old", {"y"});
        ci.AddCustom("constant", "k", "3");
        ci.Set("/page1/graph1/x/label", "first");
        ci.Set("/page1/graph1/x/label", "second");
        // Undoing the second Set leaves the label at "first" and leaves that Set as the one redo
        // entry. Failed operations must keep this redo history as well.
        doc.undoOperation();
    }
    Document doc;
    CommandInterface ci{&doc};
};

struct Snapshot {
    // Widgets are captured as their save text, and custom definitions as the text they save.
    QString widgets, custom;
    QStringList datasets; // name, object, tags and saved values of each
    quint64 changeset;
    bool modified;
    // Operations are compared by address, so after a failure the history must hold the very same
    // objects.
    std::vector<const Operation*> undo, redo;
};

Snapshot snapshot(const Document& doc) {
    Snapshot s;
    s.widgets = doc.basewidget()->getSaveText();
    {
        QTextStream out(&s.custom);
        doc.evaluate()->saveCustomDefinitions(out);
    }
    for (const auto& [name, ds] : doc.data()) {
        QString text;
        {
            QTextStream out(&text);
            ds->saveToFile(out, name);
        }
        QStringList tags(ds->tags.begin(), ds->tags.end());
        tags.sort();
        // Including the dataset's address means a dataset replaced by an equal copy still counts
        // as a change.
        s.datasets << QStringLiteral("%1 %2 [%3]\n%4")
                          .arg(name)
                          .arg(quintptr(ds.get()), 0, 16)
                          .arg(tags.join(QLatin1Char(',')), text);
    }
    s.changeset = doc.changeset();
    s.modified = doc.isModified();
    for (const auto& op : doc.undoHistory())
        s.undo.push_back(op.get());
    for (const auto& op : doc.redoHistory())
        s.redo.push_back(op.get());
    return s;
}

void expectSame(const Snapshot& before, const Snapshot& after, const char* name) {
    // Converted to std::string so that gtest prints the text of a mismatch.
    EXPECT_EQ(after.widgets.toStdString(), before.widgets.toStdString()) << name;
    EXPECT_EQ(after.custom, before.custom) << name;
    EXPECT_EQ(after.datasets, before.datasets) << name;
    EXPECT_EQ(after.changeset, before.changeset) << name;
    EXPECT_EQ(after.modified, before.modified) << name;
    EXPECT_EQ(after.undo, before.undo) << name;
    EXPECT_EQ(after.redo, before.redo) << name;
}

// A widget whose default children cannot be made.
class ChildlessWidget : public Widget {
public:
    using Widget::Widget;
    // Throws while the default children are added, after the widget itself exists, so adding this
    // type fails part-way.
    void addDefaultSubWidgets() override { throw std::runtime_error("no default children"); }

    static const WidgetType& staticType() {
        // Built once, on the first call. The type may only go under a page, and it reuses the base
        // widget's settings.
        static const WidgetType t = [] {
            WidgetType w;
            w.typeName = QStringLiteral("childless");
            w.base = &Widget::baseType();
            w.allowedParents = QStringList{QStringLiteral("page")};
            w.addSettings = Widget::baseType().addSettings;
            w.create = [](Widget* p, const QString& n) -> std::unique_ptr<Widget> {
                return std::make_unique<ChildlessWidget>(staticType(), p, n);
            };
            return w;
        }();
        return t;
    }
};

// The fold expression moves each operation into the list in argument order.
template <class... Ops> std::unique_ptr<Operation> multiple(std::unique_ptr<Ops>... ops) {
    std::vector<std::unique_ptr<Operation>> list;
    (list.push_back(std::move(ops)), ...);
    return std::make_unique<OperationMultiple>(std::move(list));
}

std::unique_ptr<Operation> setting(const char* path, const Value& v) {
    return std::make_unique<OperationSettingSet>(QLatin1String(path), v);
}

TEST(FailedOperations, LeaveTheDocumentAsItWas) {
    // Registered so that one case can add the "childless" type.
    WidgetFactory::instance().registerType(&ChildlessWidget::staticType());
    using Make = std::function<std::unique_ptr<Operation>()>;
    const struct {
        const char* name;
        Make make;
        std::type_index type;
        const char* message;
    } cases[] = {
        {"delete several, a later path missing",
         [] {
             return std::make_unique<OperationWidgetsDelete>(
                 QStringList{"/page1/graph1", "/page1/nosuch"});
         },
         typeid(DocumentError), "Widget has no child nosuch"},
        {"delete several, one of them the root",
         [] {
             // "/page1/graph1/../.." climbs from graph1 to page1 and then to the root.
             return std::make_unique<OperationWidgetsDelete>(
                 QStringList{"/page1/graph2", "/page1/graph1/../.."});
         },
         typeid(std::invalid_argument), "Cannot delete the root widget"},
        {"delete several, one reached through another",
         [] {
             // graph1 is deleted first, so the second path, which reaches graph1 through
             // graph2/.., no longer resolves.
             return std::make_unique<OperationWidgetsDelete>(
                 QStringList{"/page1/graph1", "/page1/graph2/../graph1/x"});
         },
         typeid(DocumentError), "Widget has no child graph1"},
        {"move a widget into its own child",
         [] {
             // grid2 is a child of grid1, so this would place grid1 below itself.
             return std::make_unique<OperationWidgetMove>("/page1/grid1", "/page1/grid1/grid2", -1);
         },
         typeid(std::invalid_argument), "Cannot move a widget into itself"},
        {"add a widget whose default children fail",
         [] { return std::make_unique<OperationWidgetAdd>("/page1", "childless"); },
         typeid(std::runtime_error), "no default children"},
        {"rename onto a sibling",
         [] { return std::make_unique<OperationWidgetRename>("/page1/graph1", "graph2"); },
         typeid(std::invalid_argument), "New name \"graph2\" already exists"},
        {"tag several datasets, a later name missing",
         [] {
             // x is tagged before "nope" is found missing, so that tag must be taken back.
             return std::make_unique<OperationDataTag>("new", QStringList{"x", "nope", "y"});
         },
         typeid(DocumentError), "No dataset named 'nope'"},
        {"untag several datasets, a later one without the tag",
         [] {
             // y has already lost its tag when x fails.
             return std::make_unique<OperationDataUntag>("old", QStringList{"y", "x"});
         },
         typeid(DocumentError), "Dataset 'x' does not have tag 'old'"},
        {"rename a dataset onto another",
         [] { return std::make_unique<OperationDatasetRename>("x", "y"); }, typeid(DocumentError),
         "Dataset 'y' already exists"},
        {"several operations, the last with a bad path",
         [] {
             // Each step before the last changes a different part of the document: a setting, the
             // widgets, datasets, tags and custom definitions. All of them must be restored when
             // the final setting path fails.
             return multiple(
                 setting("/page1/graph1/x/label", Value("T")),
                 std::make_unique<OperationWidgetAdd>("/page1", "graph"),
                 std::make_unique<OperationDatasetDelete>("x"),
                 std::make_unique<OperationDatasetSet>("w", std::make_shared<Dataset>(arr({7, 8}))),
                 std::make_unique<OperationDataTag>("new", QStringList{"y"}),
                 std::make_unique<OperationSetCustom>("constant", CustomList{{"k", Value("4")}}),
                 setting("/page1/graph1/x/Line/nosuch", Value(1)));
         },
         typeid(DocumentError), "Settings has no child nosuch"},
        {"several operations, the last refusing a value",
         [] {
             // The rename produces the name g that the failing setting path uses, so the earlier
             // steps must have applied before the failure.
             return multiple(std::make_unique<OperationWidgetsDelete>(QStringList{"/page1/graph2"}),
                             std::make_unique<OperationWidgetRename>("/page1/graph1", "g"),
                             std::make_unique<OperationDatasetSetVal>("x", "data", 0, Value(9.0)),
                             setting("/page1/g/x/log", Value("notabool")));
         },
         typeid(InvalidType), ""},
        {"nested several operations, the inner one failing part-way",
         [] {
             // The outer row insert and the inner move have both applied when the inner delete
             // fails.
             return multiple(std::make_unique<OperationDatasetInsertRow>("x", 1, 2),
                             multiple(std::make_unique<OperationWidgetMove>(
                                          "/page1/graph2", "/page1/grid1/grid2", -1),
                                      std::make_unique<OperationWidgetsDelete>(
                                          QStringList{"/page1/graph1", "/page1/nosuch"})));
         },
         typeid(DocumentError), "Widget has no child nosuch"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Cleared so that a failure which marks the document modified shows up in the comparison.
        f.doc.setModified(false);
        const Snapshot before = snapshot(f.doc);
        // signalModified must not be emitted by an operation that failed.
        QSignalSpy spy(&f.doc, &Document::signalModified);
        try {
            f.doc.applyOperation(c.make());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::exception& e) {
            // type_index compares the exact dynamic type, so a derived exception type does not
            // match.
            EXPECT_EQ(std::type_index(typeid(e)), c.type) << c.name << ": " << e.what();
            // The message must match exactly; containing the text is not enough.
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        expectSame(before, snapshot(f.doc), c.name);
        EXPECT_EQ(spy.count(), 0) << c.name;
    }
}

TEST(FailedOperations, RedoThatFailsStaysToBeRedone) {
    Fixture f;
    Document& doc = f.doc;
    // This add discards the redo entry left by the fixture. Undoing it makes the add the only redo
    // entry.
    f.ci.Add("page", {{"name", "extra"}});
    doc.undoOperation();
    // made outside the history, so that redoing the add is refused
    WidgetFactory::instance().makeWidget("page", doc.basewidget(), &doc, "extra");
    const Snapshot before = snapshot(doc);
    // The refused redo must leave the add on the redo stack and leave everything else unchanged.
    EXPECT_THROW(doc.redoOperation(), std::invalid_argument);
    expectSame(before, snapshot(doc), "refused redo");

    doc.basewidget()->removeChild("extra");
    // With the stray page removed, the same redo now succeeds and empties the redo stack.
    doc.redoOperation();
    EXPECT_TRUE(doc.basewidget()->hasChild("extra"));
    EXPECT_FALSE(doc.canRedo());
}

} // namespace
