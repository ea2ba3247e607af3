// Setting editor controls: each shows its setting, follows changes made by
// operations, reports edits as one undoable change, and marks refused text.
#include "testsupport.h"

#include "datasets/dataset1d.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "document/operations.h"
#include "document/widget.h"
#include "qtwidgets/controls.h"
#include "qtwidgets/listcontrols.h"
#include "scripting/commandinterface.h"
#include "setting/preferences.h"
#include "setting/settingtypes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>

using namespace qtwidgets;

namespace {

// What the control shows, read from its editing widget.
QString shown(SettingControl* c) {
    // Tries each editor class in turn; qobject_cast yields null for a widget of another class, so
    // the first class that matches decides. A checkbox is rendered as "True" or "False", the
    // spelling the bool case expects and that enter() reads back.
    QWidget* e = c->editor();
    if (auto* le = qobject_cast<QLineEdit*>(e))
        return le->text();
    if (auto* cb = qobject_cast<QComboBox*>(e))
        return cb->currentText();
    if (auto* ck = qobject_cast<QCheckBox*>(e))
        return ck->isChecked() ? "True" : "False";
    if (auto* sp = qobject_cast<QSpinBox*>(e))
        return QString::number(sp->value());
    if (auto* te = qobject_cast<QPlainTextEdit*>(e))
        return te->toPlainText();
    // Reached only when no cast matches. Any comparison with an expected display then fails with
    // this readable text instead of a null dereference.
    return "<unknown editor>";
}

// Do what a user does to enter text: type and leave, or pick an item.
void enter(SettingControl* c, const QString& text) {
    // A QLineEdit does not emit editingFinished from setText, so the signal is emitted by hand to
    // stand for the user leaving the field.
    QWidget* e = c->editor();
    if (auto* le = qobject_cast<QLineEdit*>(e)) {
        le->setText(text);
        Q_EMIT le->editingFinished();
    } else if (auto* cb = qobject_cast<QComboBox*>(e)) {
        // An editable combo takes the text as edit text. setEditText does not move the current
        // index, so activated carries whatever index was already current, and the control must
        // read the edit text to see the new value.
        if (cb->isEditable()) {
            cb->setEditText(text);
            Q_EMIT cb->activated(cb->currentIndex());
        } else {
            // findText gives -1 for text that is not an item. ASSERT_GE in a void helper only
            // returns from enter, so the calling test then fails on the missing report rather than
            // here.
            const int i = cb->findText(text);
            ASSERT_GE(i, 0) << text.toStdString();
            cb->setCurrentIndex(i);
            Q_EMIT cb->activated(i);
        }
    } else if (auto* ck = qobject_cast<QCheckBox*>(e)) {
        // setChecked emits only when the state really changes, and any text other than "True"
        // unchecks. The bool case therefore types "False" after the command set true, so a change
        // is seen.
        ck->setChecked(text == "True");
    } else if (auto* sp = qobject_cast<QSpinBox*>(e)) {
        // setValue emits only for a different value, and toInt yields 0 for text that is not a
        // whole number.
        sp->setValue(text.toInt());
    } else if (auto* te = qobject_cast<QPlainTextEdit*>(e)) {
        te->setPlainText(text);
        // The plain text editor is expected to commit when it loses focus, so a FocusOut event is
        // delivered directly instead of moving real focus, which needs a shown window.
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(te, &out);
    } else {
        // FAIL returns from this helper only; the caller goes on and fails its own checks.
        FAIL() << "no way to enter text";
    }
}

// The changes a control reports.
struct Recorder {
    // Values in the order the control emitted them.
    std::vector<Value> values;
    // The connection has no context object, so it lasts as long as the control; a Recorder must
    // not be destroyed while its control can still emit.
    explicit Recorder(SettingControl* c) {
        QObject::connect(c, &SettingControl::sigSettingChanged,
                         [this](QWidget*, Setting*, const Value& v) { values.push_back(v); });
    }
};

// Each test gets a document with two numeric datasets, x and y, and one text dataset, t, plus an
// empty settings group "ctl" under the base widget; the dataset controls are expected to list only
// x and y.
struct Fixture {
    Document doc;
    Settings* group;
    Fixture() {
        doc.setData("x", std::make_shared<::Dataset>(Column(std::vector<double>{1, 2})));
        doc.setData("y", std::make_shared<::Dataset>(Column(std::vector<double>{3, 4})));
        doc.setData("t", std::make_shared<DatasetText>(QStringList{"a", "b"}));
        group = doc.basewidget()->settings->add(std::make_unique<Settings>("ctl"));
    }
    // The static_cast relies on group->add returning the very setting it was handed, so the caller
    // gets its concrete type back.
    template <class T> T* add(std::unique_ptr<T> s) {
        return static_cast<T*>(group->add(std::move(s)));
    }
};

} // namespace

TEST(SettingControls, ShowFollowEmitAndRefuse) {
    using namespace setting;
    using Make = std::function<std::unique_ptr<Setting>()>;
    // One row per setting kind. Worked example for "float": typing "2*pi" must be evaluated,
    // giving 6.283185307179586 as the reported value. For "int or auto", lower-case "auto" is
    // reported as "Auto", and "float list" shows {1, 2} as "1, 2" but accepts "3 4" with blanks.
    const struct {
        const char* name;
        Make make;
        Value fromcommand;   // set by an operation
        const char* display; // what the control then shows
        const char* typed;   // what the user enters
        Value emitted;       // the value reported
        // A null pointer skips the refusal checks for that row.
        const char* refused; // text the setting refuses, or null
    } cases[] = {
        {"float", [] { return std::make_unique<Float>("f", 1.0); }, 2.5, "2.5", "2*pi",
         6.283185307179586, "abc"},
        {"text", [] { return std::make_unique<Str>("s", "a"); }, "hello", "hello", "world",
         "world", nullptr},
        {"float list", [] { return std::make_unique<FloatList>("fl", Value::floats({1})); },
         Value::floats({1, 2}), "1, 2", "3 4", Value::floats({3, 4}), "x y"},
        {"integer", [] { return std::make_unique<Int>("i", 1); }, 7, "7", "9", 9, nullptr},
        {"bool", [] { return std::make_unique<Bool>("b", false); }, true, "True", "False", false,
         nullptr},
        {"choice", [] { return std::make_unique<AlignHorz>("ah", "left"); }, "right", "right",
         "centre", "centre", nullptr},
        {"float or auto", [] { return std::make_unique<FloatOrAuto>("fa", 1.0); }, "Auto",
         "Auto", "4", 4.0, "xyz"},
        {"int or auto", [] { return std::make_unique<IntOrAuto>("ia", "Auto"); }, 3, "3", "auto",
         "Auto", "1.5x"},
        {"distance", [] { return std::make_unique<Distance>("d", "5pt"); }, "2cm", "2cm", "1in",
         "1in", "abc"},
        {"distance or auto", [] { return std::make_unique<DistanceOrAuto>("da", "Auto"); },
         "3mm", "3mm", "Auto", "Auto", "-2pt"},
        {"point size", [] { return std::make_unique<DistancePt>("dp", "10pt"); }, "12pt", "12pt",
         "14pt", "14pt", "pt"},
        {"float dict", [] { return std::make_unique<FloatDict>("fd", Value::dict({})); },
         Value::dict({{Value("a"), Value(1.0)}}), "a = 1", "b = 2",
         Value::dict({{Value("b"), Value(2.0)}}), "a = b = c"},
        {"notes", [] { return std::make_unique<Notes>("n", ""); }, "one\ntwo", "one\ntwo",
         "three", "three", nullptr},
        {"dataset", [] { return std::make_unique<setting::Dataset>("ds", "x"); }, "y", "y", "x",
         "x", nullptr},
        {"dataset or text", [] { return std::make_unique<DatasetOrStr>("dt", ""); }, "t", "t",
         "free text", "free text", nullptr},
        {"colour", [] { return std::make_unique<Color>("c", "black"); }, "red", "red", "blue",
         "blue", nullptr},
        {"marker", [] { return std::make_unique<Marker>("m", "circle"); }, "square", "square",
         "diamond", "diamond", nullptr},
        {"line style", [] { return std::make_unique<LineStyle>("ls", "solid"); }, "dashed",
         "dashed", "dot1", "dot1", nullptr},
        {"fill style", [] { return std::make_unique<FillStyle>("fs", "solid"); }, "cross",
         "cross", "88% dense", "88% dense", nullptr},
        {"extended fill", [] { return std::make_unique<FillStyleExtended>("fe", "solid"); },
         "star", "star", "triangles 2", "triangles 2", nullptr},
        {"error style", [] { return std::make_unique<ErrorStyle>("es", "bar"); }, "box", "box",
         "curve", "curve", nullptr},
        {"arrow", [] { return std::make_unique<Arrow>("a", "none"); }, "arrow", "arrow",
         "bar", "bar", nullptr},
        {"slider", [] { return std::make_unique<FloatSlider>("sl", 10.0); }, 30.0, "30", "40",
         40.0, "lots"},
    };
    // A fresh Fixture per row keeps undo histories and settings from leaking between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Setting* s = f.add(c.make());
        std::unique_ptr<SettingControl> control(makeSettingControl(s, &f.doc));
        // Hooks the control's reports into the document as operations. Without it the undo history
        // would not grow by one after typing, and the later undo would have nothing to revert.
        applyChangesToDocument(control.get(), &f.doc);
        const QString initial = shown(control.get());
        // Before any change the control must show exactly the setting's own UI text.
        EXPECT_EQ(initial, s->toUIText());

        // A change made through an operation, not through the control, must still reach the
        // editor.
        f.doc.applyOperation(std::make_unique<OperationSettingSet>(s, c.fromcommand));
        EXPECT_EQ(shown(control.get()), c.display);

        // The recorder is attached only now, so the operation above is not counted and exactly one
        // report is expected from the typed text.
        Recorder spy(control.get());
        const size_t history = f.doc.undoHistory().size();
        enter(control.get(), c.typed);
        // ASSERT ends this row early, because indexing values[0] would be out of range with no
        // report.
        ASSERT_EQ(spy.values.size(), 1u);
        EXPECT_EQ(spy.values[0], c.emitted);
        EXPECT_EQ(s->get(), c.emitted);
        EXPECT_EQ(f.doc.undoHistory().size(), history + 1);
        EXPECT_FALSE(control->inError());

        // undo shows the command's value again
        f.doc.undoOperation();
        // Undo reverts the typed edit, so the setting returns to the command's value and the
        // control must follow it back.
        EXPECT_EQ(shown(control.get()), c.display);

        // Refused text must produce no second report, leave the value alone, and tint the editor
        // with the error colour taken from the preferences.
        if (c.refused) {
            const Value before = s->get();
            enter(control.get(), c.refused);
            EXPECT_EQ(spy.values.size(), 1u);
            EXPECT_EQ(s->get(), before);
            EXPECT_TRUE(control->inError());
            EXPECT_EQ(control->editor()->styleSheet(),
                      "background-color: " + settingdb().color("error").name());
            // accepted text clears the mark
            enter(control.get(), c.typed);
            EXPECT_FALSE(control->inError());
            EXPECT_TRUE(control->editor()->styleSheet().isEmpty());
        }
    }
}

// The trailing true passed to add marks each setting read-only, as the ASSERT below confirms. Line
// edits then stay enabled but read-only, while other editors are disabled.
TEST(SettingControls, ReadOnlySettingsCannotBeEdited) {
    using namespace setting;
    Fixture f;
    const std::vector<Setting*> settings{
        f.group->add(std::make_unique<Float>("f", 1.0), -1, true),
        f.group->add(std::make_unique<Int>("i", 1), -1, true),
        f.group->add(std::make_unique<Bool>("b", false), -1, true),
        f.group->add(std::make_unique<AlignVert>("av", "top"), -1, true),
        f.group->add(std::make_unique<Distance>("d", "1pt"), -1, true),
    };
    for (Setting* s : settings) {
        SCOPED_TRACE(s->name.toStdString());
        ASSERT_TRUE(s->readonly);
        std::unique_ptr<SettingControl> control(makeSettingControl(s, &f.doc));
        QWidget* e = control->editor();
        auto* le = qobject_cast<QLineEdit*>(e);
        EXPECT_TRUE(le ? le->isReadOnly() : !e->isEnabled());
    }
}

// Worked examples: "5pt" yields its number 5 in every unit, plus "5%" and the fraction "1/5". A
// physical distance drops the relative forms, leaving four. Allowing auto puts "Auto" first, "1/4"
// contributes the number 4, and " 2.5 cm" loses its blanks.
TEST(SettingControls, DistanceOffersEachUnit) {
    const struct {
        const char* text;
        bool physical, allowauto;
        QStringList offers;
    } cases[] = {
        {"5pt", false, false, {"5pt", "5cm", "5mm", "5in", "5%", "1/5"}},
        {"5pt", true, false, {"5pt", "5cm", "5mm", "5in"}},
        {"1/4", false, true, {"Auto", "4pt", "4cm", "4mm", "4in", "4%", "1/4"}},
        {" 2.5 cm", false, false, {"2.5pt", "2.5cm", "2.5mm", "2.5in", "2.5%", "1/2.5"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DistanceControl::offers(c.text, c.physical, c.allowauto), c.offers) << c.text;

    // the control lists them with the current text selected, an unusual
    // text put first
    using namespace setting;
    Fixture f;
    auto* s = f.add(std::make_unique<DistancePhysical>("dp", "5pt"));
    std::unique_ptr<SettingControl> control(makeSettingControl(s, &f.doc));
    auto* combo = qobject_cast<QComboBox*>(control->editor());
    ASSERT_TRUE(combo);
    // A physical distance offers four units, and "5pt" is the first of them.
    EXPECT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentIndex(), 0);
    s->set(Value("2 in"));
    // "2 in" matches the offered "2in" once blanks are removed, and "in" is fourth in pt, cm, mm,
    // in order, hence index 3.
    EXPECT_EQ(combo->currentText(), "2in"); // offered once blanks are gone
    EXPECT_EQ(combo->currentIndex(), 3);
    // "2 inch" matches no offer, so it is inserted at the front as item 0, raising the count from
    // four to five.
    s->set(Value("2 inch"));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->itemText(0), "2 inch");
    EXPECT_EQ(combo->count(), 5);
}

TEST(SettingControls, PopulateComboKeepsTheCurrentText) {
    QComboBox combo;
    combo.setEditable(true);
    combo.addItems({"a", "b", "c"});
    combo.setCurrentIndex(1);
    // The new items replace the old ones. The current text "b" is not among them, so it is
    // appended after them and stays current.
    populateCombo(&combo, {"a", "c", "d"});
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    EXPECT_EQ(items, QStringList({"a", "c", "d", "b"}));
    EXPECT_EQ(combo.currentText(), "b");
}

TEST(SettingControls, DatasetListFollowsTheDocument) {
    using namespace setting;
    Fixture f;
    auto* s = f.add(std::make_unique<setting::Dataset>("ds", ""));
    std::unique_ptr<SettingControl> control(makeSettingControl(s, &f.doc));
    auto* combo = qobject_cast<QComboBox*>(control->editor());
    ASSERT_TRUE(combo);
    auto items = [&] {
        QStringList l;
        for (int i = 0; i < combo->count(); ++i)
            l << combo->itemText(i);
        return l;
    };
    // The text dataset "t" is left out of the list.
    EXPECT_EQ(items(), QStringList({"x", "y"})); // no text dataset
    f.doc.applyOperation(std::make_unique<OperationSettingSet>(s, Value("x")));
    // The dataset is added between two operations, so the list checked after the second operation
    // proves only that a setting change refreshes it, sorted by name.
    f.doc.setData("a", std::make_shared<::Dataset>(Column(std::vector<double>{1})));
    f.doc.applyOperation(std::make_unique<OperationSettingSet>(s, Value("y")));
    EXPECT_EQ(items(), QStringList({"a", "x", "y"}));
    EXPECT_EQ(combo->currentText(), "y");
}

TEST(SettingControls, SwitchesShowAndHideSiblings) {
    using namespace setting;
    Fixture f;
    auto* b = f.add(std::make_unique<BoolSwitch>("bs", false, QStringList{"off"},
                                                 QStringList{"on"}));
    std::unique_ptr<SettingControl> bc(makeSettingControl(b, &f.doc));
    // sigShowHide carries first the names to show, then the names to hide.
    QSignalSpy bspy(bc.get(), &SettingControl::sigShowHide);
    enter(bc.get(), "True");
    ASSERT_GE(bspy.count(), 1);
    EXPECT_EQ(bspy.last().at(0).toStringList(), QStringList{"on"});
    EXPECT_EQ(bspy.last().at(1).toStringList(), QStringList{"off"});

    auto* c = f.add(std::make_unique<FillStyleExtended>("fe", "solid"));
    std::unique_ptr<SettingControl> cc(makeSettingControl(c, &f.doc));
    QSignalSpy cspy(cc.get(), &SettingControl::sigShowHide);
    // The extended fill "star" is a hatch that needs a line width, so linewidth is among the names
    // shown; returning to "solid" hides it again.
    c->set(Value("star"));
    ASSERT_GE(cspy.count(), 1);
    EXPECT_TRUE(cspy.last().at(0).toStringList().contains("linewidth"));
    c->set(Value("solid"));
    EXPECT_TRUE(cspy.last().at(1).toStringList().contains("linewidth"));
}

TEST(SettingControls, LineAndFillSets) {
    using namespace setting;
    Fixture f;
    auto* ls = f.add(std::make_unique<LineSet>("ls", Value::list({})));
    std::unique_ptr<SettingControl> lc(makeSettingControl(ls, &f.doc));
    applyChangesToDocument(lc.get(), &f.doc);
    auto* lines = dynamic_cast<ListSetControl*>(lc.get());
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->rowCount(), 0);
    EXPECT_FALSE(lines->deleteButton()->isEnabled());

    // Adding to an empty line set stores a default row of style, width, colour and hide flag.
    lines->addButton()->click();
    const Value first = Value::tuple({Value("solid"), Value("1pt"), Value("black"), Value(false)});
    EXPECT_EQ(ls->get(), Value::list({first}));
    EXPECT_EQ(lines->rowCount(), 1);
    EXPECT_TRUE(lines->deleteButton()->isEnabled());

    // a half-transparent colour keeps its alpha
    lines->chooseRowColor(0, QColor(255, 0, 0, 128));
    EXPECT_EQ(ls->get()[0][2], Value("#ff000080"));
    lines->chooseRowColor(0, QColor(0, 0, 255));
    EXPECT_EQ(ls->get()[0][2], Value("#0000ff"));

    // a width that is not a distance is marked and not stored
    auto* width = qobject_cast<QLineEdit*>(lines->rowWidgets(0)[1]);
    ASSERT_TRUE(width);
    width->setText("wide");
    Q_EMIT width->editingFinished();
    EXPECT_FALSE(width->styleSheet().isEmpty());
    EXPECT_EQ(ls->get()[0][1], Value("1pt"));
    width->setText("2pt");
    Q_EMIT width->editingFinished();
    EXPECT_EQ(ls->get()[0][1], Value("2pt"));

    // "Add" copies the last row; undo removes the row again
    lines->addButton()->click();
    EXPECT_EQ(lines->rowCount(), 2);
    EXPECT_EQ(ls->get()[1], ls->get()[0]);
    f.doc.undoOperation();
    EXPECT_EQ(lines->rowCount(), 1);
    lines->deleteButton()->click();
    EXPECT_EQ(ls->get(), Value::list({}));

    auto* fs = f.add(std::make_unique<FillSet>("fs", Value::list({})));
    std::unique_ptr<SettingControl> fc(makeSettingControl(fs, &f.doc));
    applyChangesToDocument(fc.get(), &f.doc);
    auto* fills = dynamic_cast<ListSetControl*>(fc.get());
    ASSERT_TRUE(fills);
    // A fill row starts as style, colour and hide flag. Widget 2 of the row is the hide checkbox
    // and widget 3 the toggle button for the fill box.
    fills->addButton()->click();
    EXPECT_EQ(fs->get(),
              Value::list({Value::tuple({Value("solid"), Value("black"), Value(false)})}));
    auto* hide = qobject_cast<QCheckBox*>(fills->rowWidgets(0)[2]);
    ASSERT_TRUE(hide);
    hide->setChecked(true);
    EXPECT_EQ(fs->get()[0][2], Value(true));

    // the fill box edits a temporary group; a hatch makes the row ten items
    auto* more = qobject_cast<QPushButton*>(fills->rowWidgets(0)[3]);
    ASSERT_TRUE(more);
    more->setChecked(true);
    // The box is searched among the children first, then among the top-level widgets.
    FillBox* box = fills->findChild<FillBox*>(QString(), Qt::FindChildrenRecursively);
    if (!box) // a popup has no parent
        for (QWidget* w : QApplication::topLevelWidgets())
            if ((box = qobject_cast<FillBox*>(w)))
                break;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->group()->setting("hide")->get(), Value(true));
    const size_t history = f.doc.undoHistory().size();
    box->applyEdit(box->group()->setting("style"), Value("star"));
    // Switching to the hatch "star" widens the row from three to ten items, with a default line
    // width of "0.5pt" at index 4, as one undoable step.
    ASSERT_EQ(fs->get()[0].size(), 10u);
    EXPECT_EQ(fs->get()[0][0], Value("star"));
    EXPECT_EQ(fs->get()[0][4], Value("0.5pt"));
    EXPECT_EQ(f.doc.undoHistory().size(), history + 1);
    // an edit that leaves the row as it is stores nothing
    box->applyEdit(box->group()->setting("linewidth"), Value("0.5pt"));
    EXPECT_EQ(f.doc.undoHistory().size(), history + 1);
    box->applyEdit(box->group()->setting("style"), Value("solid"));
    EXPECT_EQ(fs->get()[0].size(), 3u);
    box->close();
    // Closing only schedules deletion. Delivering DeferredDelete destroys the box, after which its
    // toggle button must read unchecked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(more->isChecked());
}

TEST(SettingControls, RowEditorsAddAndRemoveRows) {
    using namespace setting;
    Fixture f;
    auto* s = f.add(std::make_unique<Strings>("st", Value::strings({"a"}, Value::Type::Tuple)));
    std::unique_ptr<SettingControl> c(makeSettingControl(s, &f.doc));
    applyChangesToDocument(c.get(), &f.doc);
    auto* rows = dynamic_cast<RowEditorControl*>(c.get());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rowCount(), 1);
    // The remove button of a lone row is disabled, so the list cannot become empty through it.
    EXPECT_FALSE(rows->rowSub(0)->isEnabled());
    // rowAdd(0) inserts an empty string after row 0.
    rows->rowAdd(0)->click();
    EXPECT_EQ(s->get(), Value::strings({"a", ""}, Value::Type::Tuple));
    ASSERT_EQ(rows->rowCount(), 2);
    auto* edit = qobject_cast<QLineEdit*>(rows->rowEditor(1));
    ASSERT_TRUE(edit);
    edit->setText("b");
    Q_EMIT edit->editingFinished();
    EXPECT_EQ(s->get(), Value::strings({"a", "b"}, Value::Type::Tuple));
    // Removing row 0 shifts "b" up, and the row editors are rebuilt to match.
    rows->rowSub(0)->click();
    EXPECT_EQ(s->get(), Value::strings({"b"}, Value::Type::Tuple));
    EXPECT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(qobject_cast<QLineEdit*>(rows->rowEditor(0))->text(), "b");

    auto* ds = f.add(std::make_unique<Datasets>("dss", Value::strings({"x"})));
    std::unique_ptr<SettingControl> dc(makeSettingControl(ds, &f.doc));
    auto* drows = dynamic_cast<RowEditorControl*>(dc.get());
    ASSERT_TRUE(drows);
    auto* combo = qobject_cast<QComboBox*>(drows->rowEditor(0));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(), "x");
    // The combo offers "x" and "y"; the text dataset "t" is not listed.
    EXPECT_EQ(combo->count(), 2); // "x" and "y", not the text dataset
}

TEST(SettingControls, ChoicesListedFromTheDocument) {
    using namespace setting;
    Fixture f;
    // a family without styles offers only "default", which stores ""
    f.add(std::make_unique<FontFamily>("family", "NoSuchFamilyAtAll"));
    auto* style = f.add(std::make_unique<FontStyle>("style", "", "family"));
    // An unknown family has no styles of its own, so only "default" is offered.
    EXPECT_EQ(fontStyleNames(style), QStringList{"default"});
    std::unique_ptr<SettingControl> c(makeSettingControl(style, &f.doc));
    applyChangesToDocument(c.get(), &f.doc);
    f.doc.applyOperation(std::make_unique<OperationSettingSet>(style, Value("Bold")));
    // A stored style the family lacks is added to the names so that the current value stays
    // listed.
    EXPECT_EQ(fontStyleNames(style), QStringList({"default", "Bold"}));
    EXPECT_EQ(shown(c.get()), "Bold");
    Recorder rec(c.get());
    // Surrounding blanks are stripped, and "default" is stored as the empty string but shown as
    // "default".
    enter(c.get(), " default ");
    ASSERT_EQ(rec.values.size(), 1u);
    EXPECT_EQ(rec.values[0], Value(""));
    EXPECT_EQ(style->get(), Value(""));
    EXPECT_EQ(shown(c.get()), "default");

    // file names: the browse dialog asks for the kind of file
    const struct {
        std::unique_ptr<Setting> s;
        const char* title;
        int filters;
    } files[] = {
        {std::make_unique<Filename>("fn", ""), "Choose file", 1},
        {std::make_unique<ImageFilename>("im", ""), "Choose image", 2},
        {std::make_unique<SVGFilename>("sv", ""), "Choose SVG file", 2},
    };
    for (const auto& fc : files) {
        // Each kind of file name has its own dialog title and filter count, and the catch-all
        // filter always comes last.
        const auto [title, filters] = FilenameControl::dialogFilters(fc.s.get());
        EXPECT_EQ(title, fc.title);
        EXPECT_EQ(filters.size(), fc.filters);
        EXPECT_EQ(filters.last(), "All files (*)");
    }
}

TEST(SettingControls, AxisChoicesFollowTheWidgetTree) {
    Document doc;
    // Builds page1/graph1/xy1 through commands, so the graph starts with its default x and y axes
    // only.
    CommandInterface ci{&doc};
    ci.Add("page");
    ci.Add("graph", {{"widget", "/page1"}});
    ci.Add("xy", {{"widget", "/page1/graph1"}});
    Setting* xaxis = doc.resolveSettingPath(nullptr, "/page1/graph1/xy1/xAxis");
    Setting* yaxis = doc.resolveSettingPath(nullptr, "/page1/graph1/xy1/yAxis");
    std::unique_ptr<SettingControl> xc(makeSettingControl(xaxis, &doc));
    auto* combo = qobject_cast<QComboBox*>(xc->editor());
    ASSERT_TRUE(combo);
    // Only the horizontal axis "x" can serve as the xy widget's x axis.
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentText(), "x");

    // a new axis in the graph is offered by direction once it exists
    ci.Add("axis", {{"widget", "/page1/graph1"}, {"name", "top"}});
    ci.Add("axis", {{"widget", "/page1/graph1"}, {"name", "side"}, {"direction", "vertical"}});
    EXPECT_EQ(axisNames(xaxis), QStringList({"top", "x"}));
    EXPECT_EQ(axisNames(yaxis), QStringList({"side", "y"}));
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), "x");

    // an axis bound is shown again as a date when the axis mode changes
    Setting* bound = doc.resolveSettingPath(nullptr, "/page1/graph1/x/min");
    std::unique_ptr<SettingControl> bc(makeSettingControl(bound, &doc));
    ci.Set("/page1/graph1/x/min", 0.0);
    EXPECT_EQ(shown(bc.get()), "0");
    // Changing the axis mode to datetime makes the same stored 0 display as a date, so the control
    // must redraw on a change to another setting.
    ci.Set("/page1/graph1/x/mode", "datetime");
    EXPECT_EQ(shown(bc.get()), bound->toUIText());
    EXPECT_NE(shown(bc.get()), "0");
}

TEST(SettingControls, ColormapsAndSliderRanges) {
    using namespace setting;
    Fixture f;
    auto* cm = f.add(std::make_unique<Colormap>("cmap", "grey"));
    std::unique_ptr<SettingControl> c(makeSettingControl(cm, &f.doc));
    auto* combo = qobject_cast<QComboBox*>(c->editor());
    ASSERT_TRUE(combo);
    ASSERT_GT(combo->count(), 1);
    EXPECT_EQ(combo->currentText(), "grey");
    // Each name sorts strictly before the next, so the list is ordered and has no repeats.
    for (int i = 1; i < combo->count(); ++i)
        EXPECT_LT(combo->itemText(i - 1), combo->itemText(i));
    // a known map has a coloured preview, an unknown name a transparent one
    const QImage known = ColormapControl::preview(&f.doc, "grey").pixmap(32, 12).toImage();
    const QImage unknown = ColormapControl::preview(&f.doc, "no such map").pixmap(32, 12).toImage();
    // The known map's preview is opaque at its right edge and varies along its width, while an
    // unknown name gives a fully transparent image.
    EXPECT_EQ(qAlpha(known.pixel(31, 6)), 255);
    EXPECT_NE(known.pixel(0, 6), known.pixel(31, 6));
    EXPECT_EQ(qAlpha(unknown.pixel(16, 6)), 0);

    // a slider over the whole range of numbers keeps a usable range
    auto* sl = f.add(std::make_unique<FloatSlider>("wide", 0.0, "", "", false, false, -1e200, 1e200));
    std::unique_ptr<SettingControl> sc(makeSettingControl(sl, &f.doc));
    auto* slider = static_cast<FloatSliderControl*>(sc.get())->slider();
    EXPECT_LT(slider->minimum(), 0);
    EXPECT_GT(slider->maximum(), 0);
    EXPECT_EQ(slider->value(), 0);
}

TEST(SettingControls, PopupTextEditor) {
    using namespace setting;
    // Return keeps the edit without line breaks; Escape restores the text
    const struct {
        const char* name;
        Qt::Key key;
        const char* stored;
    } cases[] = {{"return", Qt::Key_Return, "ab"}, {"escape", Qt::Key_Escape, "old"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto* s = f.add(std::make_unique<Str>("s", "old"));
        std::unique_ptr<SettingControl> control(makeSettingControl(s, &f.doc));
        applyChangesToDocument(control.get(), &f.doc);
        auto* sc = dynamic_cast<StringControl*>(control.get());
        ASSERT_TRUE(sc);
        // Checking the button opens the popup EditBox as a top-level window, which is found among
        // the top-level widgets.
        sc->button()->setChecked(true);
        EditBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if ((box = qobject_cast<EditBox*>(w)))
                break;
        ASSERT_TRUE(box);
        EXPECT_EQ(box->toPlainText(), "old");
        box->setPlainText("a\nb");
        // Return stores "a\nb" with its line break removed, giving "ab", while Escape restores the
        // setting's old text. Both close the box, and once deferred deletes run the button reads
        // unchecked.
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(s->get(), Value(c.stored));
        EXPECT_EQ(shown(control.get()), c.stored);
        EXPECT_FALSE(sc->button()->isChecked());
    }
}
