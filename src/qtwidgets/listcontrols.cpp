/*
 * Provides editors for list-valued settings in two families. ListSetControl lays out one grid row
 * of widgets per tuple entry: Add appends a copy of the last entry (or a default tuple), and
 * Delete drops the last entry. LineSetControl and FillSetControl supply the row widgets and tie
 * each widget to one tuple field. FillBox is a popup that edits every extended-fill setting of one
 * fill row through a temporary settings group. RowEditorControl shows one editor per string item
 * with "+" and "-" buttons, and is specialised into plain text rows and editable dataset-name
 * combos. Every edit rebuilds the whole list from the setting's current value and emits it through
 * emitValue; showing a value is kept from echoing back as an edit by blocked signals or the
 * refreshing() guard.
 */
#include "qtwidgets/listcontrols.h"

#include "document/document.h"
#include "qtwidgets/controls.h"
#include "setting/collections.h"
#include "setting/settingtypes.h"
#include "utils/colors.h"
#include "utils/extendedfill.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace qtwidgets {

// ---------------------------------------------------------------- ListSet

ListSetControl::ListSetControl(Setting* s, Document* doc, Value newentry, int colorfield,
                               QWidget* parent)
    : SettingControl(s, doc, parent), newentry_(std::move(newentry)), colorfield_(colorfield) {
    auto* frame = new QGroupBox(this);
    auto* outer = new QVBoxLayout(frame);
    // Half the style's left layout margin, by integer division: a metric of 9 gives 4 pixels on
    // every side.
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin) / 2;
    outer->setContentsMargins(margin, margin, margin, margin);
    grid_ = new QGridLayout;
    // A quarter of the horizontal spacing, never below 1 pixel: 6 gives 1, and 3 gives 0, which is
    // clamped to 1.
    grid_->setSpacing(std::max(1, style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) / 4));
    outer->addLayout(grid_);
    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(tr("Add"), frame);
    delete_ = new QPushButton(tr("Delete"), frame);
    buttons->addWidget(add_);
    buttons->addWidget(delete_);
    outer->addLayout(buttons);
    setEditor(frame);
    // Add follows read-only only here; Delete's enabled state depends on the list as well, so
    // updateDisplay sets it.
    add_->setEnabled(!s->readonly);
    connect(add_, &QPushButton::clicked, this, [this] {
        ValueList list = entries();
        // The new row copies the last entry; only an empty list gets newentry_, such as (solid,
        // 1pt, black, false) for LineSetControl.
        list.push_back(list.empty() ? newentry_ : list.back());
        emitList(list);
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        ValueList list = entries();
        // Deleting from an empty list emits nothing.
        if (list.empty())
            return;
        list.pop_back();
        emitList(list);
    });
}

ValueList ListSetControl::entries() const {
    const Value v = setting()->get();
    // A non-sequence value reads as an empty list, so callers see zero rows instead of failing.
    return v.isSequence() ? v.items() : ValueList();
}

void ListSetControl::emitList(const ValueList& list) {
    emitValue(Value::list(list));
}

void ListSetControl::emitField(int row, int field, const Value& v) {
    // While refreshing, row widgets are being set from the setting, and a read-only setting must
    // not change; in either case the edit is dropped.
    if (refreshing() || readOnly())
        return;
    ValueList list = entries();
    // A row that no longer exists, for example after another edit shrank the list, is ignored.
    if (row < 0 || size_t(row) >= list.size())
        return;
    ValueList entry = list[size_t(row)].items();
    // A negative field wraps to a huge size_t and is rejected here as well.
    if (size_t(field) >= entry.size())
        return;
    entry[size_t(field)] = v;
    // Only the one field changes. With [(solid,1pt,black,false),(dash,2pt,blue,true)],
    // emitField(1, 2, "red") emits [(solid,1pt,black,false),(dash,2pt,red,true)].
    list[size_t(row)] = Value::tuple(entry);
    emitList(list);
}

void ListSetControl::updateDisplay() {
    const ValueList list = entries();
    // Rows are rebuilt only on first display or when the entry count changes; otherwise the
    // widgets are reused and just refilled. Rows are always numbered 0..n-1, so the index each
    // widget's lambdas captured still names its entry.
    if (!built_ || list.size() != rows_.size()) {
        for (auto& row : rows_)
            for (QWidget* w : row)
                delete w;
        rows_.clear();
        for (int r = 0; r < int(list.size()); ++r) {
            rows_.push_back(makeRow(r));
            int col = 0;
            for (QWidget* w : rows_.back()) {
                // The enabled state is taken from read-only only when a row is created.
                w->setEnabled(!readOnly());
                grid_->addWidget(w, r, col++);
            }
        }
        built_ = true;
    }
    // Every row, reused or new, is refilled from its entry on each update.
    for (int r = 0; r < int(list.size()); ++r)
        showRow(r, list[size_t(r)].items());
    // Delete needs at least one entry and a writable setting.
    delete_->setEnabled(!list.empty() && !readOnly());
}

QString ListSetControl::colorText(const QColor& c) {
    // An opaque red gives "#ff0000". Alpha 128 appends "80", giving "#ff000080", and alpha 5 is
    // zero-padded to "05".
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return c.name(QColor::HexRgb) + QStringLiteral("%1").arg(c.alpha(), 2, 16, QLatin1Char('0'));
}

void ListSetControl::chooseRowColor(int row, const QColor& c) {
    // QColorDialog::getColor returns an invalid colour when cancelled, so cancelling leaves the
    // entry untouched.
    if (!c.isValid())
        return;
    emitField(row, colorfield_, Value(colorText(c)));
}

QPushButton* ListSetControl::makeColorButton(int row, const QString& tooltip) {
    auto* b = new QPushButton(this);
    b->setFlat(true);
    b->setToolTip(tooltip);
    b->setIconSize(QSize(12, 12));
    connect(b, &QPushButton::clicked, this, [this, row] {
        const ValueList list = entries();
        // The list may have shrunk since this button was created.
        if (size_t(row) >= list.size())
            return;
        const QString name = list[size_t(row)][size_t(colorfield_)].str();
        // Colour names are resolved through the document when there is one, otherwise with
        // Colors::makeColor; showColor does the same.
        const QColor start = document() ? document()->lookupColor(name) : Colors::makeColor(name);
        // The alpha channel is offered, so the chosen colour can carry transparency, which
        // colorText writes as a fourth byte.
        const QColor c = QColorDialog::getColor(start, this, tr("Choose color"),
                                                QColorDialog::ShowAlphaChannel);
        chooseRowColor(row, c);
    });
    return b;
}

void ListSetControl::showColor(QWidget* button, const QString& name) {
    const QColor c = document() ? document()->lookupColor(name) : Colors::makeColor(name);
    QPixmap pix(12, 12);
    // A name that does not resolve shows as a transparent swatch.
    pix.fill(c.isValid() ? c : QColor(Qt::transparent));
    // The widget must be a button made by makeColorButton.
    static_cast<QPushButton*>(button)->setIcon(QIcon(pix));
}

namespace {

QComboBox* styleCombo(QWidget* parent, const QStringList& names, QIcon (*icon)(const QString&),
                      const QString& tooltip) {
    auto* c = new QComboBox(parent);
    for (const auto& n : names)
        c->addItem(icon(n), n);
    c->setToolTip(tooltip);
    return c;
}

void setComboText(QComboBox* c, const QString& text) {
    // blockSignals returns the previous state, which is restored afterwards so that an outer block
    // stays in force. Text not in the list makes findText return -1, which clears the selection.
    const bool b = c->blockSignals(true);
    c->setCurrentIndex(c->findText(text));
    c->blockSignals(b);
}

void setChecked(QWidget* w, bool on) {
    // The widget must be a QCheckBox. Blocking keeps toggled, and so emitField, from firing when a
    // value is only being shown.
    auto* c = static_cast<QCheckBox*>(w);
    const bool b = c->blockSignals(true);
    c->setChecked(on);
    c->blockSignals(b);
}

} // namespace

LineSetControl::LineSetControl(Setting* s, Document* doc, QWidget* parent)
    : ListSetControl(s, doc,
                     Value::tuple({Value("solid"), Value("1pt"), Value("black"), Value(false)}), 2,
                     parent) {
    // Refresh runs in the derived constructor so that any virtual call it makes reaches this
    // class's makeRow and showRow.
    refresh();
}

// The columns map to tuple fields 0 to 3: style, width, colour (through the shared colour button)
// and hide.
std::vector<QWidget*> LineSetControl::makeRow(int row) {
    auto* style = styleCombo(this, setting::LineStyle::linestyles(), lineStyleIcon,
                             tr("Line style"));
    style->setIconSize(QSize(24, 8));
    // activated fires only on a user's choice, not when showRow sets the index.
    connect(style, qOverload<int>(&QComboBox::activated), this,
            [this, row, style](int) { emitField(row, 0, Value(style->currentText())); });
    auto* width = new QLineEdit(this);
    width->setToolTip(tr("Line width"));
    connect(width, &QLineEdit::editingFinished, this, [this, row, width] {
        const QString text = width->text().trimmed();
        // An invalid width is marked with the error style and not stored, so the setting keeps its
        // old width until the text is valid.
        const bool ok = setting::Distance::isDist(text);
        width->setStyleSheet(ok ? QString() : errorStyleSheet());
        if (ok)
            emitField(row, 1, Value(text));
    });
    auto* color = makeColorButton(row, tr("Line color"));
    auto* hide = new QCheckBox(this);
    hide->setToolTip(tr("Hide line"));
    // toggled also fires on programmatic changes; showRow avoids that by going through setChecked,
    // which blocks signals.
    connect(hide, &QCheckBox::toggled, this, [this, row](bool on) { emitField(row, 3, Value(on)); });
    return {style, width, color, hide};
}

void LineSetControl::showRow(int row, const ValueList& e) {
    const auto& w = rows_[size_t(row)];
    setComboText(static_cast<QComboBox*>(w[0]), e[0].str());
    auto* width = static_cast<QLineEdit*>(w[1]);
    width->setText(e[1].str());
    // The shown text comes from the setting, so any earlier error marking is cleared.
    width->setStyleSheet(QString());
    showColor(w[2], e[2].str());
    setChecked(w[3], e[3].toBool());
}

FillSetControl::FillSetControl(Setting* s, Document* doc, QWidget* parent)
    : ListSetControl(s, doc, Value::tuple({Value("solid"), Value("black"), Value(false)}), 1,
                     parent) {
    refresh();
}

std::vector<QWidget*> FillSetControl::makeRow(int row) {
    auto* style = styleCombo(this, extFillStyles(), extFillStyleIcon, tr("Fill style"));
    style->setIconSize(QSize(12, 12));
    connect(style, qOverload<int>(&QComboBox::activated), this,
            [this, row, style](int) { emitField(row, 0, Value(style->currentText())); });
    auto* color = makeColorButton(row, tr("Fill color"));
    auto* hide = new QCheckBox(this);
    hide->setToolTip(tr("Hide fill"));
    connect(hide, &QCheckBox::toggled, this, [this, row](bool on) { emitField(row, 2, Value(on)); });
    // The box opens only when the button becomes checked; unchecking it does not close an open
    // box.
    auto* more = new DotDotButton(tr("More options"), true, this);
    connect(more, &QPushButton::toggled, this, [this, row](bool on) {
        if (on)
            openFillBox(row);
    });
    return {style, color, hide, more};
}

FillBox* FillSetControl::openFillBox(int row) {
    const ValueList list = entries();
    // The row must exist both in the setting and among the built widgets.
    if (row < 0 || size_t(row) >= list.size() || size_t(row) >= rows_.size())
        return nullptr;
    auto* button = static_cast<QPushButton*>(rows_[size_t(row)][3]);
    // The box gets its own copy of the entry. The button is passed only as a positioning anchor,
    // since FillBox has no parent.
    auto* box = new FillBox(list[size_t(row)].items(), document(), button);
    connect(box, &FillBox::entryChanged, this, [this, row](const ValueList& entry) {
        if (readOnly())
            return;
        ValueList now = entries();
        // A row that has since disappeared is ignored, and an unchanged entry is not re-emitted.
        if (size_t(row) >= now.size() || now[size_t(row)] == Value::tuple(entry))
            return;
        now[size_t(row)] = Value::tuple(entry);
        emitList(now);
    });
    // A change in entry count rebuilds the rows and deletes this button while the box may still be
    // open; QPointer turns it null then.
    QPointer<QPushButton> guard(button);
    connect(box, &FillBox::closing, this, [guard] {
        if (guard) {
            // The button is unchecked silently, so no toggled signal follows.
            const bool b = guard->blockSignals(true);
            guard->setChecked(false);
            guard->blockSignals(b);
        }
    });
    box->show();
    return box;
}

FillBox::FillBox(const ValueList& e, Document* doc, QWidget* button)
    : QWidget(nullptr, Qt::Popup), group_(std::make_unique<setting::BrushExtended>(
                                       QStringLiteral("fill"))) {
    // Closing deletes the box; closeEvent emits closing before that happens.
    setAttribute(Qt::WA_DeleteOnClose);
    // the row's fields, where they fit the group's settings
    static const char* const fields[] = {"style",     "color",          "hide",
                                         "transparency", "linewidth",  "linestyle",
                                         "patternspacing", "backcolor", "backtransparency",
                                         "backhide"};
    // Entry fields are read in tuple order, and at most ten are used. A short entry leaves the
    // remaining settings at the group's defaults, and a value a setting rejects by throwing also
    // leaves its default.
    for (size_t i = 0; i < e.size() && i < 10; ++i) {
        try {
            group_->setting(QLatin1String(fields[i]))->set(e[i]);
        } catch (const std::exception&) {
        }
    }
    auto* scroll = new QScrollArea(this);
    auto* inner = new QWidget(scroll);
    auto* form = new QFormLayout(inner);
    // One form row per setting of the group, each with the control made for that setting type.
    for (Setting* s : group_->getSettingList()) {
        SettingControl* c = makeSettingControl(s, doc, inner);
        QString label = s->usertext.isEmpty() ? s->name : s->usertext;
        // The holder wraps the control so that showing or hiding acts on a single field widget,
        // which form->labelForField can pair with its label.
        auto* holder = new QWidget(inner);
        auto* hl = new QHBoxLayout(holder);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->addWidget(c);
        form->addRow(label, holder);
        // Keyed by setting name, matching the names that sigShowHide sends.
        rows_.insert(s->name, holder);
        connect(c, &SettingControl::sigSettingChanged, this,
                [this](QWidget*, Setting* st, const Value& v) { applyEdit(st, v); });
        connect(c, &SettingControl::sigShowHide, this,
                [this, form](const QStringList& show, const QStringList& hide) {
                    auto setShown = [this, form](const QStringList& names, bool on) {
                        for (const auto& n : names) {
                            // Names with no row in this box are skipped.
                            QWidget* w = rows_.value(n);
                            if (!w)
                                continue;
                            w->setVisible(on);
                            if (QWidget* label = form->labelForField(w))
                                label->setVisible(on);
                        }
                    };
                    setShown(show, true);
                    setShown(hide, false);
                });
    }
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    resize(320, 300);
    // Placed by popupPosition relative to the row's "More options" button.
    move(popupPosition(button, size()));
}

FillBox::~FillBox() = default;

void FillBox::applyEdit(Setting* s, const Value& v) {
    try {
        // A value the setting rejects returns before entryChanged, so the row keeps its previous
        // entry.
        s->set(v);
    } catch (const std::exception&) {
        return;
    }
    Q_EMIT entryChanged(entry());
}

ValueList FillBox::entry() const {
    auto val = [this](const char* n) { return group_->setting(QLatin1String(n))->get(); };
    ValueList e{val("style"), val("color"), val("hide")};
    // A solid, opaque fill gives three fields, such as (solid, black, false). Any other style, or
    // transparency above 0 (for example a solid fill at 30), gives all ten fields, in the order
    // the constructor reads them back.
    if (val("style").str() != QLatin1String("solid") || val("transparency").toInt() > 0) {
        for (const char* n : {"transparency", "linewidth", "linestyle", "patternspacing",
                              "backcolor", "backtransparency", "backhide"})
            e.push_back(val(n));
    }
    return e;
}

void FillBox::keyPressEvent(QKeyEvent* e) {
    // Escape goes through close(), so closeEvent emits closing and the box is deleted.
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void FillBox::closeEvent(QCloseEvent* e) {
    Q_EMIT closing();
    QWidget::closeEvent(e);
}

void FillSetControl::showRow(int row, const ValueList& e) {
    // Only the first three columns are refreshed; the "More options" button keeps its state.
    const auto& w = rows_[size_t(row)];
    setComboText(static_cast<QComboBox*>(w[0]), e[0].str());
    showColor(w[1], e[1].str());
    setChecked(w[2], e[2].toBool());
}

// ---------------------------------------------------------------- row editors

RowEditorControl::RowEditorControl(Setting* s, Document* doc, QWidget* parent)
    : SettingControl(s, doc, parent) {
    auto* holder = new QWidget(this);
    // Rows are stacked with no spacing or margins, one holder per item.
    rowsLayout_ = new QVBoxLayout(holder);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    setEditor(holder);
}

QStringList RowEditorControl::items() const {
    const Value v = setting()->get();
    // A non-sequence value is treated as an empty list.
    return v.isSequence() ? v.toStringList() : QStringList();
}

void RowEditorControl::storeRow(int row, const QString& text) {
    // Edits made while refreshing or on a read-only setting are dropped, as in
    // ListSetControl::emitField.
    if (refreshing() || readOnly())
        return;
    QStringList list = items();
    // An editor whose row is past the current list is ignored.
    if (row < 0 || row >= list.size())
        return;
    list[row] = text;
    // The list is always stored as a tuple of strings.
    emitValue(Value::strings(list, Value::Type::Tuple));
}

void RowEditorControl::updateDisplay() {
    const QStringList list = items();
    // Rows are only appended or removed at the end, so row i always shows item i and the row index
    // captured by its buttons stays valid.
    while (int(rows_.size()) < list.size()) {
        const int row = int(rows_.size());
        Row r;
        r.holder = new QWidget(editor());
        auto* layout = new QHBoxLayout(r.holder);
        layout->setContentsMargins(0, 0, 0, 0);
        r.editor = makeEditor(row);
        r.add = new AddButton(r.holder);
        r.sub = new SubButton(r.holder);
        layout->addWidget(r.editor);
        layout->addWidget(r.add);
        layout->addWidget(r.sub);
        r.editor->setParent(r.holder);
        r.add->setEnabled(!readOnly());
        connect(r.add, &QPushButton::clicked, this, [this, row] {
            QStringList l = items();
            // An empty item is inserted after this row, clamped to the list length: with two
            // items, "+" on row 1 inserts at index 2.
            l.insert(std::min(row + 1, int(l.size())), QString());
            emitValue(Value::strings(l, Value::Type::Tuple));
        });
        connect(r.sub, &QPushButton::clicked, this, [this, row] {
            QStringList l = items();
            // When the row is past the list, the list is emitted unchanged.
            if (row < l.size())
                l.removeAt(row);
            emitValue(Value::strings(l, Value::Type::Tuple));
        });
        rowsLayout_->addWidget(r.holder);
        rows_.push_back(r);
    }
    while (int(rows_.size()) > list.size()) {
        // Deleting the holder also deletes its editor and buttons, which are its children.
        delete rows_.back().holder;
        rows_.pop_back();
    }
    for (int i = 0; i < list.size(); ++i) {
        showItem(rows_[size_t(i)].editor, list[i]);
        // "-" is enabled only when there are at least two items, so the buttons never empty the
        // list.
        rows_[size_t(i)].sub->setEnabled(list.size() > 1 && !readOnly());
    }
}

StringsControl::StringsControl(Setting* s, Document* doc, QWidget* parent)
    : RowEditorControl(s, doc, parent) {
    refresh();
}

QWidget* StringsControl::makeEditor(int row) {
    auto* e = new QLineEdit(this);
    e->setReadOnly(readOnly());
    // editingFinished fires on Return or on losing focus, not on setText from showItem.
    connect(e, &QLineEdit::editingFinished, this, [this, row, e] { storeRow(row, e->text()); });
    return e;
}

void StringsControl::showItem(QWidget* editor, const QString& text) {
    static_cast<QLineEdit*>(editor)->setText(text);
}

namespace {

// Stores the row when its combo loses focus.
class FocusOutFilter : public QObject {
public:
    FocusOutFilter(QObject* parent, std::function<void()> fn)
        : QObject(parent), fn_(std::move(fn)) {}
    // Returning false lets the combo handle the focus-out itself as usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusOut)
            fn_();
        return false;
    }

private:
    std::function<void()> fn_;
};

} // namespace

DatasetsControl::DatasetsControl(Setting* s, Document* doc, QWidget* parent)
    : RowEditorControl(s, doc, parent) {
    // Which dataset names fit depends on the document, so the combos are refilled whenever the
    // document is modified.
    if (doc)
        connect(doc, &Document::signalModified, this, [this] { refresh(); });
    refresh();
}

void DatasetsControl::updateDisplay() {
    auto* d = static_cast<setting::Datasets*>(setting());
    // The names are computed before the base update so that showItem fills each combo from the
    // current list. The setting must be a setting::Datasets.
    names_ = DatasetControl::fittingNames(document(), d->dimensions, d->datatype);
    RowEditorControl::updateDisplay();
}

QWidget* DatasetsControl::makeEditor(int row) {
    auto* c = new QComboBox(this);
    c->setEditable(true);
    // NoInsert keeps typed names out of the item list, so the list holds only fitting datasets.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setEnabled(!readOnly());
    // The row is stored on Return, on picking an entry and on focus loss; each time, the current
    // text is written.
    auto store = [this, row, c] { storeRow(row, c->currentText()); };
    connect(c->lineEdit(), &QLineEdit::editingFinished, this, store);
    connect(c, qOverload<int>(&QComboBox::activated), this, store);
    // The filter is a child of the combo and is deleted with it.
    c->installEventFilter(new FocusOutFilter(c, store));
    return c;
}

void DatasetsControl::showItem(QWidget* editor, const QString& text) {
    auto* c = static_cast<QComboBox*>(editor);
    // Signals stay blocked while the items are replaced, so repopulating is not taken for a user
    // pick.
    const bool b = c->blockSignals(true);
    c->setEditText(text);
    populateCombo(c, names_);
    // The text is set again after repopulating, so the combo shows the stored item whatever
    // populateCombo left in the edit field.
    c->setEditText(text);
    c->blockSignals(b);
}

} // namespace qtwidgets
