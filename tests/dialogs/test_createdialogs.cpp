// The dataset creation, 2D creation, filter and histogram dialogs: what they
// make against what the commands make, refusals, re-opening for Edit, undo
// and the expression safety of untrusted documents.
#include "datasets/dataset1d.h"
#include "derived/exprdatasets.h"
#include "derived/exproperations.h"
#include "dialogs/createdialogs.h"
#include "dialogs/recreateregistry.h"
#include "document/datasetoperations.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "scripting/commandinterface.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextStream>

#include <functional>

namespace {

using CI = CommandInterface;

// The three plain datasets and the grid m are made through operations, and the history is then
// cleared, so the only undoable operation in a test is the one the test makes.
void seed(Document& doc) {
    const std::vector<std::pair<QString, std::vector<double>>> values = {
        {"x", {0, 1, 0, 1}}, {"y", {0, 0, 1, 1}}, {"z", {1, 2, 3, 5}}};
    for (const auto& [name, v] : values)
        doc.applyOperation(std::make_unique<OperationDatasetSet>(
            name, std::make_shared<Dataset>(NDArray(Column(v)))));
    // m is a grid of x*y+1 with x from 0 to 1 in steps of 0.5 and y from 0 to 2 in steps of 1.
    doc.applyOperation(std::make_unique<OperationDataset2DXYFunc>(
        "m", GridStep{0, 1, 0.5}, GridStep{0, 2, 1}, "x*y+1", false));
    doc.clearHistory();
}

// How a dataset is saved: its relation and its values.
QString saved(Document& doc, const QString& name) {
    auto ds = doc.findData(name);
    // An absent dataset gives a fixed marker, so comparisons show what is missing rather than
    // failing elsewhere.
    if (!ds) return QStringLiteral("<none>");
    QString text;
    QTextStream s(&text);
    ds->saveToFile(s, name);
    s.flush();
    return text;
}

void setText(QWidget* dlg, const char* name, const QString& text) {
    // Widgets are found by object name, so these tests depend on the dialogs naming their fields
    // this way. ASSERT in a void helper returns only from the helper.
    auto* e = dlg->findChild<QLineEdit*>(QLatin1String(name));
    ASSERT_TRUE(e) << name;
    e->setText(text);
}

void check(QWidget* dlg, const char* name, bool on = true) {
    auto* b = dlg->findChild<QAbstractButton*>(QLatin1String(name));
    ASSERT_TRUE(b) << name;
    b->setChecked(on);
}

void spin(QWidget* dlg, const char* name, int v) {
    auto* s = dlg->findChild<QSpinBox*>(QLatin1String(name));
    ASSERT_TRUE(s) << name;
    s->setValue(v);
}

void chooseData(QWidget* dlg, const char* name, const QString& data) {
    auto* c = dlg->findChild<QComboBox*>(QLatin1String(name));
    ASSERT_TRUE(c) << name;
    // The match is on item data, not displayed text; a value that is not found gives -1 and clears
    // the selection.
    c->setCurrentIndex(c->findData(data));
}

using Fill = std::function<CreateDialogBase*(Document*)>;

// Each case gets a fresh dialog built on whichever document it is given, filled in by the case's
// own function.
template <class D> Fill dialog(std::function<void(D*)> fill) {
    return [fill](Document* doc) {
        auto* d = new D(doc);
        fill(d);
        return d;
    };
}

struct Case {
    const char* label;
    Fill fill;
    std::function<void(CI&)> command;
    QStringList outputs;
    // Only the last output is used for the Edit check, and cases stored as plain values expect
    // recreateDatasets to open nothing.
    bool relation = true; // stored as a relation that Edit re-opens
};

std::vector<Case> cases() {
    return {
        {"range",
         dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "r");
             check(d, "valueradio");
             spin(d, "numsteps", 5);
             setText(d, "col_data", "0:1");
             // Without the link the range is stored as values, so Edit has no relation to re-open.
             // A single error value, 0.1, becomes the pair {0.1, 0.1}.
             setText(d, "col_serr", "0.1");
         }),
         [](CI& ci) {
             ci.SetDataRange("r", 5, {0, 1}, CI::RangePair{0.1, 0.1}, std::nullopt, std::nullopt,
                             false);
         },
         {"r"},
         false},
        {"range linked",
         dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "r");
             spin(d, "numsteps", 3);
             // No method button is checked, so this relies on the dialog starting on the value
             // range. "2e1" reads as 20, giving the pair {-2, 20}.
             setText(d, "col_data", "-2:2e1");
             setText(d, "col_perr", "1:3");
             check(d, "link");
         }),
         [](CI& ci) {
             ci.SetDataRange("r", 3, {-2, 20}, std::nullopt, std::nullopt, CI::RangePair{1, 3},
                             true);
         },
         {"r"}},
        {"parametric",
         dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "p");
             check(d, "parametricradio");
             setText(d, "tstart", "0");
             setText(d, "tend", "2");
             spin(d, "tsteps", 5);
             setText(d, "col_data", "t**2");
             setText(d, "col_nerr", "t*0.5");
             check(d, "link");
         }),
         [](CI& ci) {
             ci.SetDataExpression("p", "t**2", "", "t*0.5", "", true, CI::ParametricRange{0, 2, 5});
         },
         {"p"}},
        {"expression values",
         dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "e");
             check(d, "expressionradio");
             setText(d, "col_data", "x*2+z");
         }),
         [](CI& ci) { ci.SetDataExpression("e", "x*2+z", "", "", "", false); },
         {"e"},
         false},
        {"2D from x y z",
         dialog<DataCreate2DDialog>([](DataCreate2DDialog* d) {
             setText(d, "name", "g");
             check(d, "xyzradio");
             setText(d, "xexpr", "x");
             setText(d, "yexpr", "y");
             setText(d, "zexpr", "z*2");
             check(d, "link");
         }),
         [](CI& ci) { ci.SetData2DExpressionXYZ("g", "x", "y", "z*2", true); },
         {"g"}},
        {"2D function",
         dialog<DataCreate2DDialog>([](DataCreate2DDialog* d) {
             setText(d, "name", "f");
             check(d, "functionradio");
             setText(d, "xmin", "0");
             setText(d, "xmax", "1");
             setText(d, "xstep", "0.5");
             setText(d, "ymin", "-1");
             setText(d, "ymax", "1");
             setText(d, "ystep", "0.25");
             setText(d, "funcexpr", "x+y**2");
         }),
         [](CI& ci) {
             ci.SetData2DXYFunc("f", {0, 1, 0.5}, {-1, 1, 0.25}, "x+y**2", false);
         },
         {"f"},
         false},
        {"2D function linked",
         dialog<DataCreate2DDialog>([](DataCreate2DDialog* d) {
             setText(d, "name", "f");
             check(d, "functionradio");
             // The x fields and ymin keep the dialog's defaults, which must be 0, 1, 0.1 and 0 to
             // match the command.
             setText(d, "ymax", "3");
             setText(d, "ystep", "1.5");
             setText(d, "funcexpr", "x*y");
             check(d, "link");
         }),
         [](CI& ci) {
             ci.SetData2DXYFunc("f", {0, 1, 0.1}, {0, 3, 1.5}, "x*y", true);
         },
         {"f"}},
        {"2D expression",
         dialog<DataCreate2DDialog>([](DataCreate2DDialog* d) {
             setText(d, "name", "m2");
             check(d, "expressionradio");
             setText(d, "expr2d", "m*2-1");
             check(d, "link");
         }),
         [](CI& ci) { ci.SetData2DExpression("m2", "m*2-1", true); },
         {"m2"}},
        {"filter",
         dialog<DataFilterDialog>([](DataFilterDialog* d) {
             d->setInputs({"x", "z"});
             setText(d, "filterexpr", "z > 1.5");
             setText(d, "prefix", "k_");
             // The suffix is cleared so that only the prefix names the outputs k_x and k_z.
             setText(d, "suffix", "");
             check(d, "invert");
         }),
         [](CI& ci) {
             ci.FilterDatasets("z > 1.5", {"x", "z"}, "k_", "", true, false);
         },
         {"k_x", "k_z"}},
        {"histogram",
         dialog<DataHistogramDialog>([](DataHistogramDialog* d) {
             d->findChild<QComboBox*>("input")->setCurrentText("z");
             setText(d, "outbins", "hb");
             setText(d, "outvalues", "hv");
             spin(d, "numbins", 3);
             // The maximum is left empty and reaches the command as no value, that is, an
             // automatic upper limit.
             setText(d, "minimum", "0");
             chooseData(d, "method", "density");
             chooseData(d, "cumulative", "smalltolarge");
             check(d, "errors");
         }),
         [](CI& ci) {
             ci.CreateHistogram("z", "hb", "hv", CI::HistoBinParams{3, 0.0, std::nullopt, false},
                                std::nullopt, "density", "smalltolarge", true);
         },
         {"hb", "hv"}},
        {"histogram manual bins",
         dialog<DataHistogramDialog>([](DataHistogramDialog* d) {
             d->findChild<QComboBox*>("input")->setCurrentText("z+x");
             // An empty positions name means only hv is made. The manual edges may be separated by
             // commas or spaces.
             setText(d, "outbins", "");
             setText(d, "outvalues", "hv");
             setText(d, "manual", "0, 2 4 6");
         }),
         [](CI& ci) {
             ci.CreateHistogram("z+x", "", "hv", std::nullopt, std::vector<double>{0, 2, 4, 6},
                                "counts", "none", false);
         },
         {"hv"}},
    };
}

// Top-level dialogs of the type opened since the last call, closed.
template <class D> D* openedDialog() {
    // The last visible dialog of type D in top-level order is returned, or null when there is
    // none.
    D* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<D*>(w); d && d->isVisible()) found = d;
    return found;
}

void closeAll() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<CreateDialogBase*>(w)) w->close();
    // Closing a dialog that deletes itself on close only schedules its deletion; sending the
    // deferred deletions now removes it before the next lookup.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(CreateDialogs, MakeWhatTheCommandsMakeAndUndo) {
    // Registering lets recreateDatasets open the right dialog for each kind of relation.
    registerCreateDialogs();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        Document bydialog, bycommand;
        seed(bydialog);
        seed(bycommand);
        const QStringList before = bydialog.datasetNames();

        std::unique_ptr<CreateDialogBase> dlg(c.fill(&bydialog));
        // The unique_ptr owns the dialog, so the dialog must not also delete itself on close.
        dlg->setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_TRUE(dlg->create()) << dlg->statusText().toStdString();
        CI ci(&bycommand);
        c.command(ci);

        // Equal name lists show that the dialog made no more and no fewer datasets than the
        // command.
        EXPECT_EQ(bydialog.datasetNames(), bycommand.datasetNames());
        for (const QString& out : c.outputs) {
            ASSERT_TRUE(bydialog.findData(out)) << out.toStdString();
            EXPECT_EQ(saved(bydialog, out), saved(bycommand, out));
        }

        // Edit of what the command made opens the dialog filled in: Create
        // again without changes makes the same dataset
        const QString first = c.outputs.back();
        const QString made = saved(bycommand, first);
        // The return value is the number of dialogs opened; with a null parent each one is
        // top-level, so openedDialog can find it.
        ASSERT_EQ(recreateDatasets(bycommand, {first}, nullptr), c.relation ? 1 : 0);
        if (c.relation) {
            CreateDialogBase* edit = openedDialog<CreateDialogBase>();
            ASSERT_TRUE(edit);
            EXPECT_TRUE(edit->create()) << edit->statusText().toStdString();
            EXPECT_EQ(saved(bycommand, first), made);
            closeAll();
        }

        // one operation, undone as one
        bydialog.undoOperation();
        EXPECT_EQ(bydialog.datasetNames(), before);
        EXPECT_FALSE(bydialog.canUndo());
    }
}

TEST(CreateDialogs, RefusalsShowTheReasonAndChangeNothing) {
    struct Bad {
        const char* label;
        Fill fill;
        const char* reason; // part of the status text
    };
    // "2D huge grid" uses a step of 1e-300 over the default x range, which would need an enormous
    // number of points. "2D zero step" could never reach its end.
    const std::vector<Bad> bad = {
        {"unknown name", dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "e");
             check(d, "expressionradio");
             setText(d, "col_data", "nosuchname*2");
             check(d, "link");
         }),
         "nosuchname"},
        {"syntax", dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "p");
             check(d, "parametricradio");
             setText(d, "col_data", "t +* 1");
         }),
         "invalid syntax"},
        {"deep nesting", dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "e");
             check(d, "expressionradio");
             // 5000 nested parentheses must be refused with a message rather than exhausting the
             // parser.
             setText(d, "col_data", QString(5000, '(') + "x" + QString(5000, ')'));
         }),
         "too many nested parentheses"},
        {"range of three", dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "r");
             setText(d, "col_data", "1:2:3");
         }),
         "1:2:3"},
        {"not a number", dialog<DataCreateDialog>([](DataCreateDialog* d) {
             setText(d, "name", "r");
             setText(d, "col_data", "nan");
         }),
         "not a number"},
        {"no name",
         dialog<DataCreateDialog>([](DataCreateDialog* d) { setText(d, "col_data", "1"); }),
         "name"},
        {"2D bad z", dialog<DataCreate2DDialog>([](DataCreate2DDialog* d) {
             setText(d, "name", "g");
             setText(d, "xexpr", "x");
             setText(d, "yexpr", "y");
             setText(d, "zexpr", "z +* 2");
         }),
         "invalid syntax"},
        {"2D huge grid", dialog<DataCreate2DDialog>([](DataCreate2DDialog* d) {
             setText(d, "name", "f");
             check(d, "functionradio");
             setText(d, "xstep", "1e-300");
             setText(d, "funcexpr", "x");
         }),
         "Too many"},
        {"2D zero step", dialog<DataCreate2DDialog>([](DataCreate2DDialog* d) {
             setText(d, "name", "f");
             check(d, "functionradio");
             setText(d, "ystep", "0");
             setText(d, "funcexpr", "x");
         }),
         "step"},
        {"filter no outputs", dialog<DataFilterDialog>([](DataFilterDialog* d) {
             d->setInputs({"x"});
             setText(d, "filterexpr", "x > 0");
             setText(d, "suffix", "");
         }),
         "Prefix and/or suffix must be given"},
        {"filter bad expression", dialog<DataFilterDialog>([](DataFilterDialog* d) {
             d->setInputs({"x"});
             setText(d, "filterexpr", "nosuchname > 0");
         }),
         "Invalid filter expression"},
        {"histogram bad input", dialog<DataHistogramDialog>([](DataHistogramDialog* d) {
             d->findChild<QComboBox*>("input")->setCurrentText("nosuchname+1");
             setText(d, "outvalues", "hv");
         }),
         "is not defined"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.label);
        Document doc;
        seed(doc);
        const QString x = saved(doc, "x");
        std::unique_ptr<CreateDialogBase> dlg(b.fill(&doc));
        dlg->setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_FALSE(dlg->create());
        EXPECT_TRUE(dlg->statusText().startsWith("Error: ")) << dlg->statusText().toStdString();
        EXPECT_TRUE(dlg->statusText().contains(QLatin1String(b.reason)))
            << dlg->statusText().toStdString();
        // however long the reason, the status line stays short
        EXPECT_LE(dlg->findChild<QLabel*>("status")->text().size(), 401);
        // Names are listed in sorted order, with m first although it was made last; the seed's
        // four must be all there is.
        EXPECT_EQ(doc.datasetNames(), (QStringList{"m", "x", "y", "z"}));
        EXPECT_EQ(saved(doc, "x"), x);
        EXPECT_FALSE(doc.canUndo());
    }
}

TEST(CreateDialogs, EditReplacesTheExpressionDataset) {
    registerCreateDialogs();
    Document doc;
    seed(doc);
    CI(&doc).SetDataExpression("e", "x*3", "", "", "", true);
    doc.clearHistory();
    // x is plain, so only e opens a dialog.
    ASSERT_EQ(recreateDatasets(doc, {"e", "x"}, nullptr), 1); // x is plain: nothing to re-create
    auto* dlg = openedDialog<DataCreateDialog>();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->method(), DataCreateDialog::Method::Expression);
    EXPECT_EQ(dlg->findChild<QLineEdit*>("name")->text(), "e");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("col_data")->text(), "x*3");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("col_serr")->text(), "");
    EXPECT_TRUE(dlg->findChild<QCheckBox*>("link")->isChecked());

    setText(dlg, "col_data", "x*4");
    ASSERT_TRUE(dlg->create()) << dlg->statusText().toStdString();
    // With x = {0, 1, 0, 1}, the new expression x*4 gives 4 at index 1, so the replaced dataset
    // really re-evaluated.
    auto* e = dynamic_cast<DatasetExpression*>(doc.findData("e").get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->expr("data"), "x*4");
    EXPECT_EQ(e->data().size(), 4u);
    EXPECT_DOUBLE_EQ(e->data()[1], 4.0);

    // The undo must bring back the earlier relation, x*3, not just the values.
    doc.undoOperation();
    e = dynamic_cast<DatasetExpression*>(doc.findData("e").get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->expr("data"), "x*3");
    closeAll();
}

TEST(CreateDialogs, UntrustedDocumentsRefuseWhatTheCommandsRefuse) {
    // x*0 gives the expression the length of x, and the rest is only allowed when the document's
    // evaluation permits it.
    const QString unsafe = QStringLiteral("x*0 + len(__import__('os').getcwd())");
    for (bool secure : {true, false}) {
        SCOPED_TRACE(secure ? "trusted" : "untrusted");
        Document bydialog, bycommand;
        for (Document* d : {&bydialog, &bycommand}) {
            seed(*d);
            d->evaluate()->setSecurity(secure);
        }
        DataCreateDialog dlg(&bydialog);
        dlg.setAttribute(Qt::WA_DeleteOnClose, false);
        setText(&dlg, "name", "e");
        check(&dlg, "expressionradio");
        setText(&dlg, "col_data", unsafe);
        CI(&bycommand).SetDataExpression("e", unsafe, "", "", "", false);
        // the command stores what it could evaluate: values only when the
        // expression was allowed
        const bool allowed =
            !std::dynamic_pointer_cast<Dataset1DBase>(bycommand.findData("e"))->data().empty();
        EXPECT_EQ(allowed, secure);
        // The dialog must accept and refuse exactly where the command does; a refusal names the
        // unsafe expression and makes no dataset.
        EXPECT_EQ(dlg.create(), allowed) << dlg.statusText().toStdString();
        if (allowed)
            EXPECT_EQ(saved(bydialog, "e"), saved(bycommand, "e"));
        else {
            EXPECT_TRUE(dlg.statusText().contains("Unsafe expression"))
                << dlg.statusText().toStdString();
            EXPECT_FALSE(bydialog.findData("e"));
        }
    }
}
