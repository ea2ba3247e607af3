/*
 * Qt editors that each show one document setting and send the user's edits back. Each control's
 * constructor builds its widgets, connects their signals to checkAndEmit (for typed text) or
 * emitValue (for a ready Value), and calls refresh(); updateDisplay copies the setting's current
 * value into the widgets. Edits are ignored when readOnly() holds, and several updates block the
 * combo's signals so that filling it does not look like user input. Switch settings make
 * BoolControl and ChoiceControl emit sigShowHide with the settings to show and to hide. Free
 * functions supply the name lists that ListedChoiceControl offers and draw the small icons for
 * style choices.
 */
#include "qtwidgets/controls.h"

#include "document/document.h"
#include "document/evaluate.h"
#include "document/widget.h"
#include "setting/settingtypes.h"
#include "utils/colormap.h"
#include "utils/colors.h"
#include "utils/extendedfill.h"
#include "utils/markers.h"
#include "utils/resources.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace qtwidgets {

// ---------------------------------------------------------------- Edit

EditControl::EditControl(Setting* s, Document* doc, QWidget* parent)
    : SettingControl(s, doc, parent), edit_(new QLineEdit(this)) {
    setEditor(edit_);
    edit_->setReadOnly(s->readonly);
    // editingFinished comes on Return and on loss of focus. The readOnly() test keeps a read-only
    // setting from receiving text that was typed into the line edit.
    connect(edit_, &QLineEdit::editingFinished, this, [this] {
        if (!readOnly())
            checkAndEmit(edit_->text());
    });
    refresh();
}

void EditControl::updateDisplay() {
    edit_->setText(setting()->toUIText());
    // The text shown now comes straight from the setting, so any earlier error marking no longer
    // applies.
    setError(false);
}

// ---------------------------------------------------------------- String

StringControl::StringControl(Setting* s, Document* doc, QWidget* parent)
    : EditControl(s, doc, parent), button_(new DotDotButton(tr("Edit text"), true, this)) {
    addWidget(button_);
    connect(button_, &QPushButton::toggled, this, [this](bool on) {
        // The button is checkable. A press that checks it opens the box, and the uncheck at the
        // end of the closing handler must not open another one.
        if (!on)
            return;
        // The box has no parent and deletes itself on close (WA_DeleteOnClose in its constructor),
        // so nothing here keeps or frees it.
        auto* box = new EditBox(edit_->text(), readOnly(), button_);
        connect(box, &EditBox::closing, this, [this](const QString& text) {
            if (!readOnly()) {
                edit_->setText(text);
                checkAndEmit(text);
            }
            // Unchecking the button lets the next press open a fresh box, and it happens even when
            // the text was not taken.
            button_->setChecked(false);
        });
        box->show();
        box->setFocus();
    });
}

EditBox::EditBox(const QString& text, bool readonly, QWidget* button)
    : QPlainTextEdit(nullptr), original_(text) {
    // As a popup, the box also closes when the user clicks outside it, and that path too goes
    // through closeEvent and emits closing.
    setWindowFlags(Qt::Popup);
    setAttribute(Qt::WA_DeleteOnClose);
    setPlainText(text);
    moveCursor(QTextCursor::End);
    setReadOnly(readonly);
    const QFontMetrics fm(font());
    // The size is about 40 widths of 'x' across and three lines high in the box's own font.
    resize(fm.horizontalAdvance(QLatin1Char('x')) * 40, fm.height() * 3);
    move(popupPosition(button, size()));
}

void EditBox::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // Escape puts the starting text back before closing, so the closing signal carries the
        // unchanged value.
        setPlainText(original_);
        close();
        return;
    }
    // Return and Enter finish the edit instead of adding a line break, because the setting holds a
    // single line.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        close();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void EditBox::closeEvent(QCloseEvent* e) {
    QString text = toPlainText();
    // Line breaks that arrive by pasting are dropped as well, so "a\nb" comes out as "ab".
    text.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    // This is reached by every way of closing (Escape, Return, a click outside), so the owner
    // always hears the final text.
    Q_EMIT closing(text);
    QPlainTextEdit::closeEvent(e);
}

// ---------------------------------------------------------------- Int

namespace {

// The spin box holds ints; settings may allow wider ranges.
int spinInt(qint64 v) {
    // Limits and values are 64-bit, while QSpinBox takes int. For example, a maximum of 2^40
    // becomes 2147483647, and a minimum of -2^40 becomes -2147483648.
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

} // namespace

IntControl::IntControl(Setting* s, Document* doc, QWidget* parent)
    : SettingControl(s, doc, parent), spin_(new QSpinBox(this)) {
    setEditor(spin_);
    // Only setting::Int supplies limits. Any other setting keeps QSpinBox's default range of 0 to
    // 99.
    if (auto* i = dynamic_cast<setting::Int*>(s))
        spin_->setRange(spinInt(i->minval), spinInt(i->maxval));
    spin_->setEnabled(!s->readonly);
    // valueChanged fires for every step and every typed digit, and also when updateDisplay calls
    // setValue with a new number.
    connect(spin_, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { emitValue(Value(v)); });
    refresh();
}

void IntControl::updateDisplay() {
    spin_->setValue(spinInt(setting()->get().toInt()));
}

// ---------------------------------------------------------------- FloatSlider

namespace {

// A slider position: huge or invalid ranges must not overflow an int.
int sliderInt(double v) {
    // NaN has no order, so clamping it would give no defined position. It is given position 0
    // instead.
    if (std::isnan(v))
        return 0;
    // The limits are half of int's range, so the span between two positions still fits in an int.
    // For example, 1e12 becomes 1073741823.
    return int(std::clamp(v, double(std::numeric_limits<int>::min() / 2),
                          double(std::numeric_limits<int>::max() / 2)));
}

} // namespace

FloatSliderControl::FloatSliderControl(Setting* s, Document* doc, QWidget* parent)
    : SettingControl(s, doc, parent), slider_(new QSlider(Qt::Horizontal, this)),
      edit_(new QLineEdit(this)) {
    auto* f = static_cast<setting::FloatSlider*>(s);
    // The slider counts in steps of scale, and a zero scale is treated as 1 so that nothing is
    // divided by zero. For example, minval 0, maxval 1 and scale 0.01 give positions 0 to 100, and
    // position 37 emits 0.37.
    const double scale = f->scale != 0 ? f->scale : 1;
    slider_->setRange(sliderInt(f->minval / scale), sliderInt(f->maxval / scale));
    slider_->setPageStep(sliderInt(f->step / scale));
    slider_->setTickInterval(sliderInt(f->tick / scale));
    slider_->setTickPosition(QSlider::TicksAbove);
    slider_->setEnabled(!s->readonly);
    addWidget(slider_);
    setEditor(edit_);
    edit_->setReadOnly(s->readonly);
    connect(slider_, &QSlider::valueChanged, this,
            [this, scale](int v) { emitValue(Value(double(v) * scale)); });
    connect(edit_, &QLineEdit::editingFinished, this, [this] {
        if (!readOnly())
            checkAndEmit(edit_->text());
    });
    refresh();
}

void FloatSliderControl::updateDisplay() {
    auto* f = static_cast<setting::FloatSlider*>(setting());
    const double scale = f->scale != 0 ? f->scale : 1;
    edit_->setText(f->toUIText());
    const Value v = f->get();
    // A value that is not a number still appears as text in the edit, but the slider stays where
    // it was.
    if (v.isNumber())
        slider_->setValue(sliderInt(std::round(v.toDouble() / scale)));
    setError(false);
}

// ---------------------------------------------------------------- Bool

BoolControl::BoolControl(Setting* s, Document* doc, QWidget* parent)
    : SettingControl(s, doc, parent), check_(new QCheckBox(this)) {
    setEditor(check_);
    check_->setEnabled(!s->readonly);
    connect(check_, &QCheckBox::toggled, this, [this](bool on) {
        // toggled also fires when updateDisplay calls setChecked. The refreshing() test separates
        // those calls from real clicks, so the setting's own value is not sent back to it.
        if (refreshing())
            return;
        emitValue(Value(on));
        // Once the new value has been sent, the dependent settings are shown or hidden to match
        // the box.
        askShowHide();
    });
    refresh();
}

void BoolControl::updateDisplay() {
    check_->setChecked(setting()->get().toBool());
}

void BoolControl::showEvent(QShowEvent* e) {
    SettingControl::showEvent(e);
    // This announces the switch's state when the control appears, so the dependent settings match
    // before any click.
    askShowHide();
}

void BoolControl::askShowHide() {
    auto* sw = dynamic_cast<setting::BoolSwitch*>(setting());
    if (!sw)
        return;
    // For a BoolSwitch, checked shows settingstrue and hides settingsfalse, and unchecked does the
    // opposite. Plain bool settings emit nothing.
    if (check_->isChecked())
        Q_EMIT sigShowHide(sw->settingstrue, sw->settingsfalse);
    else
        Q_EMIT sigShowHide(sw->settingsfalse, sw->settingstrue);
}

// ---------------------------------------------------------------- Choice

ChoiceControl::ChoiceControl(Setting* s, Document* doc, bool editable, const QStringList& vallist,
                             const QList<QIcon>& icons, const QStringList& descriptions,
                             const QStringList& uilist, QWidget* parent)
    : SettingControl(s, doc, parent), combo_(new QComboBox(this)), vallist_(vallist),
      uilist_(uilist.size() == vallist.size() ? uilist : QStringList()) {
    setEditor(combo_);
    combo_->setEditable(editable);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // uilist_ was kept only when it has the same length as vallist. Otherwise the raw values are
    // what the user sees.
    const QStringList& shown = uilist_.isEmpty() ? vallist_ : uilist_;
    for (int i = 0; i < shown.size(); ++i) {
        // There may be fewer icons or descriptions than items. Items past their end get neither an
        // icon nor a tooltip.
        if (i < icons.size())
            combo_->addItem(icons[i], shown[i]);
        else
            combo_->addItem(shown[i]);
        if (i < descriptions.size())
            combo_->setItemData(i, descriptions[i], Qt::ToolTipRole);
    }
    // The icon size is taken from the first available size of the first icon, for every item.
    if (!icons.isEmpty() && !icons.first().availableSizes().isEmpty())
        combo_->setIconSize(icons.first().availableSizes().first());
    // A case-sensitive completer stops typed text from being completed to a value that differs
    // only in case.
    if (editable && combo_->completer())
        combo_->completer()->setCaseSensitivity(Qt::CaseSensitive);
    combo_->setEnabled(!s->readonly);
    // The event filter catches focus loss, so text typed into an editable combo is committed
    // without pressing Return.
    combo_->installEventFilter(this);
    // activated comes only from the user's own choice, not from setCurrentIndex, so a refresh does
    // not commit.
    connect(combo_, qOverload<int>(&QComboBox::activated), this, [this](int) { commit(); });
    refresh();
}

QString ChoiceControl::currentValueText() const {
    const QString text = combo_->currentText();
    if (!uilist_.isEmpty()) {
        // This maps a shown label back to its value. With uilist ["Left"] and vallist ["left"],
        // "Left" gives "left", while text typed outside the list is returned as it was typed.
        const int i = uilist_.indexOf(text);
        if (i >= 0)
            return vallist_[i];
    }
    return text;
}

void ChoiceControl::commit() {
    if (refreshing() || readOnly())
        return;
    // Show and hide are only re-asked when checkAndEmit reports that it took the value.
    if (checkAndEmit(currentValueText()))
        askShowHide();
}

bool ChoiceControl::eventFilter(QObject* obj, QEvent* e) {
    // The filter only watches; the event still goes on to the base filter.
    if (obj == combo_ && e->type() == QEvent::FocusOut)
        commit();
    return SettingControl::eventFilter(obj, e);
}

void ChoiceControl::updateDisplay() {
    const QString text = setting()->toUIText();
    const int vi = vallist_.indexOf(text);
    // The value is looked up in vallist_ and shown with the label at the same position. A value
    // not in the list is shown as it is.
    const QString shown = (vi >= 0 && !uilist_.isEmpty()) ? uilist_[vi] : text;
    const int i = combo_->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The match is exact and case-sensitive. When nothing matches, the current index is left
    // unchanged, and for an editable combo the edit text below still shows the value.
    if (i >= 0)
        combo_->setCurrentIndex(i);
    if (combo_->isEditable())
        combo_->setEditText(shown);
    setError(false);
    askShowHide();
}

void ChoiceControl::showEvent(QShowEvent* e) {
    SettingControl::showEvent(e);
    askShowHide();
}

void ChoiceControl::askShowHide() {
    auto* sw = dynamic_cast<setting::ChoiceSwitch*>(setting());
    if (!sw || !sw->showfn)
        return;
    // showfn maps the current value's text to a pair: the settings to show and the settings to
    // hide.
    const auto [show, hide] = sw->showfn(sw->get().str());
    Q_EMIT sigShowHide(show, hide);
}

// ---------------------------------------------------------------- MultiLine

MultiLineControl::MultiLineControl(Setting* s, Document* doc, bool wordwrap, QWidget* parent)
    : SettingControl(s, doc, parent), edit_(new QPlainTextEdit(this)) {
    setEditor(edit_);
    edit_->setWordWrapMode(wordwrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                    : QTextOption::NoWrap);
    edit_->setLineWrapMode(wordwrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Tab moves focus instead of inserting a tab character. Leaving the box then commits its text
    // through the focus-out filter.
    edit_->setTabChangesFocus(true);
    edit_->setReadOnly(s->readonly);
    edit_->installEventFilter(this);
    // The height follows the number of lines as the user types.
    connect(edit_, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
    refresh();
}

void MultiLineControl::updateDisplay() {
    edit_->setPlainText(setting()->toUIText());
    setError(false);
    fitHeight();
}

void MultiLineControl::fitHeight() {
    const QFontMetrics fm(edit_->font());
    // blockCount counts paragraphs, so wrapped lines within one paragraph do not add height. The
    // count is at least 1, so an empty box stays one line high.
    const int lines = std::max(1, edit_->document()->blockCount());
    // For example, line spacing 16, 3 blocks, frame width 1 and document margin 4 give 48 + 2 + 8
    // = 58 pixels.
    const int h = fm.lineSpacing() * lines + 2 * edit_->frameWidth() +
                  int(edit_->document()->documentMargin() * 2);
    edit_->setFixedHeight(std::clamp(h, 0, 2048));
}

bool MultiLineControl::eventFilter(QObject* obj, QEvent* e) {
    if (obj == edit_ && e->type() == QEvent::FocusOut && !readOnly())
        checkAndEmit(edit_->toPlainText());
    return SettingControl::eventFilter(obj, e);
}

// ---------------------------------------------------------------- Distance

DistanceControl::DistanceControl(Setting* s, Document* doc, QWidget* parent)
    : ChoiceControl(s, doc, true, {}, {}, {}, {}, parent),
      physical_(dynamic_cast<setting::DistancePhysical*>(s) != nullptr),
      allowauto_(dynamic_cast<setting::DistanceOrAuto*>(s) != nullptr) {
    // During the base constructor, virtual calls went to ChoiceControl's versions, and physical_
    // and allowauto_ were not yet set. Refreshing again lets this class fill the combo.
    refresh();
}

QStringList DistanceControl::offers(const QString& text, bool physical, bool allowauto) {
    static const QRegularExpression fraction(QStringLiteral("[0-9]+/"));
    static const QRegularExpression notnumber(QStringLiteral("[^0-9.,]"));
    QString n = text;
    // A leading "N/" is removed first, then every character other than digits, dots and commas.
    // For example, "1/4" becomes "4" and "2.5 cm" becomes "2.5".
    n.remove(fraction);
    n.remove(notnumber);
    QStringList out;
    // The result is ordered as Auto (if allowed), then pt, cm, mm and in, then percent and 1/n
    // (only for non-physical distances). With "2.5" and both flags set, that is Auto, 2.5pt,
    // 2.5cm, 2.5mm, 2.5in.
    if (allowauto)
        out << QStringLiteral("Auto");
    for (const char* unit : {"pt", "cm", "mm", "in"})
        out << n + QLatin1String(unit);
    if (!physical)
        out << n + QLatin1Char('%') << QStringLiteral("1/") + n;
    return out;
}

void DistanceControl::rebuild() {
    const QString text = combo_->currentText();
    QStringList items = offers(text, physical_, allowauto_);
    QString compact = text;
    // Whitespace is ignored when comparing with the offers, so "2.5 cm" matches "2.5cm".
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    int idx = items.indexOf(compact);
    // Text that is none of the offers, such as an expression, stays first in the list and
    // selected, so rebuilding never replaces what the user typed.
    if (idx < 0) {
        items.prepend(text);
        idx = 0;
    }
    // The combo's signals stay blocked while its items are replaced, and the earlier blocked state
    // is restored afterwards, so a caller that had already blocked them keeps that.
    const bool blocked = combo_->blockSignals(true);
    combo_->clear();
    combo_->addItems(items);
    combo_->setCurrentIndex(idx);
    combo_->blockSignals(blocked);
}

void DistanceControl::updateDisplay() {
    const bool blocked = combo_->blockSignals(true);
    // The setting's text goes into the edit first because rebuild builds its offers from
    // currentText.
    combo_->setEditText(setting()->toUIText());
    combo_->blockSignals(blocked);
    rebuild();
    setError(false);
}

void DistanceControl::commit() {
    if (refreshing() || readOnly())
        return;
    // After rebuild, currentText is the selected item, which is the typed text or the offer it
    // matched.
    rebuild();
    checkAndEmit(combo_->currentText());
}

// ---------------------------------------------------------------- Dataset

DatasetControl::DatasetControl(Setting* s, Document* doc, QWidget* parent)
    : ChoiceControl(s, doc, true, {}, {}, {}, {}, parent),
      button_(new DotDotButton(tr("Select using dataset browser"), true, this)) {
    if (auto* d = dynamic_cast<setting::Dataset*>(s)) {
        dimensions_ = d->dimensions;
        datatype_ = d->datatype;
    }
    // A DatasetOrStr accepts any one-dimensional dataset. Clearing the data type makes
    // fittingNames test only for one dimension.
    if (dynamic_cast<setting::DatasetOrStr*>(s)) {
        // any one-dimensional dataset, text or numbers
        dimensions_ = Value(1);
        datatype_.clear();
    }
    addWidget(button_);
    connect(button_, &QPushButton::toggled, this, [this](bool on) {
        // The browser opens only on check. The button is unchecked again when the popup is
        // destroyed.
        if (on)
            openBrowser();
    });
    if (dynamic_cast<setting::DatasetOrStr*>(s)) {
        auto* edit = new DotDotButton(tr("Edit text"), true, this);
        addWidget(edit);
        connect(edit, &QPushButton::toggled, this, [this, edit](bool on) {
            if (!on)
                return;
            // The edit box opens over the second button and starts from the combo's text, whether
            // that is a dataset name or free text.
            auto* box = new EditBox(combo_->currentText(), readOnly(), edit);
            connect(box, &EditBox::closing, this, [this, edit](const QString& text) {
                if (!readOnly()) {
                    combo_->setEditText(text);
                    checkAndEmit(text);
                }
                edit->setChecked(false);
            });
            box->show();
            box->setFocus();
        });
    }
    if (doc)
        connect(doc, &Document::signalModified, this, [this] { refresh(); });
    refresh();
}

QStringList DatasetControl::fittingNames(const Document* doc, const Value& dims,
                                         const QString& datatype) {
    QStringList names;
    // Without a document there are no names. Entries whose dataset pointer is null are skipped.
    if (!doc)
        return names;
    for (const auto& [name, ds] : doc->data()) {
        if (!ds)
            continue;
        // With an empty data type, only dimensions() == 1 decides. Otherwise
        // setting::Dataset::fits judges both the dimensions and the type.
        if (datatype.isEmpty() ? (ds->dimensions() == 1)
                               : setting::Dataset::fits(*ds, dims, datatype))
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void DatasetControl::updateDisplay() {
    const bool blocked = combo_->blockSignals(true);
    // The setting's text is set on both sides of populateCombo, so the combo shows the value
    // whatever that call does to the edit text.
    combo_->setEditText(setting()->toUIText());
    populateCombo(combo_, fittingNames(document(), dimensions_, datatype_));
    combo_->setEditText(setting()->toUIText());
    combo_->blockSignals(blocked);
    setError(false);
}

void DatasetControl::openBrowser() {
    // a filtered list of the fitting datasets; the one picked is emitted
    auto* popup = new QWidget(nullptr, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* filter = new QLineEdit(popup);
    filter->setPlaceholderText(tr("Filter"));
    auto* list = new QListWidget(popup);
    list->addItems(fittingNames(document(), dimensions_, datatype_));
    layout->addWidget(filter);
    layout->addWidget(list);
    // Items whose names do not contain the filter text, compared without case, are hidden rather
    // than removed.
    connect(filter, &QLineEdit::textChanged, list, [list](const QString& f) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setHidden(!list->item(i)->text().contains(f, Qt::CaseInsensitive));
    });
    connect(list, &QListWidget::itemActivated, this, [this, popup](QListWidgetItem* item) {
        // The name is read before close(), because closing schedules the popup, and the item with
        // it, for deletion.
        const QString name = item->text();
        popup->close();
        if (!readOnly())
            checkAndEmit(name);
    });
    // The destroyed signal covers every way of closing (a pick, Escape or a click outside), so the
    // button is always unchecked.
    connect(popup, &QObject::destroyed, this, [this] { button_->setChecked(false); });
    popup->resize(240, 280);
    popup->move(popupPosition(button_, popup->size()));
    popup->show();
    filter->setFocus();
}

// ---------------------------------------------------------------- Color

ColorControl::ColorControl(Setting* s, Document* doc, QWidget* parent)
    : ChoiceControl(s, doc, true, {}, {}, {}, {}, parent), button_(new QPushButton(this)) {
    if (doc && doc->colors())
        combo_->setModel(doc->colors()->model());
    button_->setFlat(true);
    button_->setMaximumSize(24, 24);
    button_->setEnabled(!s->readonly);
    addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &ColorControl::chooseColor);
    refresh();
}

void ColorControl::updateDisplay() {
    const QString name = setting()->toUIText();
    if (document() && document()->colors()) {
        ColorModel* model = document()->colors()->model();
        // A colour name missing from the model is appended as a new row, so the combo and its
        // swatch can show it.
        if (!model->names().contains(name)) {
            // a colour typed by the user joins the list
            const int row = model->rowCount();
            model->insertRows(row, 1);
            model->setData(model->index(row), name);
        }
        button_->setIcon(QIcon(model->swatch(name)));
    }
    const int i = combo_->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        combo_->setCurrentIndex(i);
    // The edit text carries the name even when findText found no item.
    combo_->setEditText(name);
    setError(false);
}

void ColorControl::chooseColor() {
    if (readOnly())
        return;
    // With a document, the start colour comes from the document's own colour lookup. Without one,
    // only Colors::fixedColor can resolve the name.
    QColor start = document() ? document()->lookupColor(setting()->get().str())
                              : Colors::fixedColor(setting()->get().str());
    const QColor c = QColorDialog::getColor(start, this);
    // A cancelled dialog gives an invalid colour and emits nothing. A chosen colour is sent as its
    // name, in the form "#rrggbb".
    if (c.isValid())
        emitValue(Value(c.name()));
}

// ---------------------------------------------------------------- AxisBound

AxisBoundControl::AxisBoundControl(Setting* s, Document* doc, QWidget* parent)
    : ChoiceControl(s, doc, true, {QStringLiteral("Auto")}, {}, {}, {}, parent) {
    // The sibling setting "mode", under the same parent, changes what this bound may hold. A
    // change to it refreshes the control, and the connection is kept in modeConn_.
    Node* mode = s->parent ? s->parent->find(QStringLiteral("mode")) : nullptr;
    if (mode && mode->nodeKind() == Node::Kind::Setting)
        modeConn_ = static_cast<Setting*>(mode)->setOnModified([this] { refresh(); });
}

// ---------------------------------------------------------------- Filename

FilenameControl::FilenameControl(Setting* s, Document* doc, QWidget* parent)
    : EditControl(s, doc, parent), button_(new DotDotButton(tr("Browse for file"), false, this)) {
    auto* completer = new QCompleter(this);
    auto* model = new QFileSystemModel(completer);
    // An empty root path gives the completer the whole file system, so paths are suggested while
    // they are typed.
    model->setRootPath(QString());
    completer->setModel(model);
    edit_->setCompleter(completer);
    addWidget(button_);
    button_->setEnabled(!s->readonly);
    connect(button_, &QPushButton::clicked, this, [this] {
        const auto [title, filters] = dialogFilters(setting());
        // The dialog opens at the path in the edit. An empty result means the user cancelled, and
        // nothing is sent.
        const QString name = QFileDialog::getOpenFileName(this, title, edit_->text(),
                                                          filters.join(QStringLiteral(";;")));
        if (!name.isEmpty())
            checkAndEmit(name);
    });
}

std::pair<QString, QStringList> FilenameControl::dialogFilters(const Setting* s) {
    // The first matching type decides the title and the filters, and anything else gets only "All
    // files".
    if (dynamic_cast<const setting::ImageFilename*>(s))
        return {tr("Choose image"),
                {QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.svg *.tiff *.tif *.gif "
                                "*.xbm *.xpm)"),
                 QStringLiteral("All files (*)")}};
    if (dynamic_cast<const setting::SVGFilename*>(s))
        return {tr("Choose SVG file"),
                {QStringLiteral("Images (*.svg)"), QStringLiteral("All files (*)")}};
    return {tr("Choose file"), {QStringLiteral("All files (*)")}};
}

// ---------------------------------------------------------------- listed choices

ListedChoiceControl::ListedChoiceControl(Setting* s, Document* doc, Lister lister,
                                         QWidget* parent)
    : ChoiceControl(s, doc, true, {}, {}, {}, {}, parent), lister_(std::move(lister)) {
    if (doc)
        connect(doc, &Document::signalModified, this, [this] { refresh(); });
    refresh();
}

void ListedChoiceControl::updateDisplay() {
    if (!lister_)
        return; // still being built
    const bool blocked = combo_->blockSignals(true);
    const QString text = setting()->toUIText();
    const bool fontstyle = dynamic_cast<setting::FontStyle*>(setting()) != nullptr;
    // An empty font style is shown as "default". commit turns "default" back into an empty value,
    // so the two directions match.
    const QString shown = (fontstyle && text.isEmpty()) ? QStringLiteral("default") : text;
    combo_->setEditText(shown);
    populateCombo(combo_, lister_(setting()));
    combo_->setEditText(shown);
    combo_->blockSignals(blocked);
    setError(false);
}

void ListedChoiceControl::commit() {
    if (refreshing() || readOnly())
        return;
    QString text = combo_->currentText();
    if (dynamic_cast<setting::FontStyle*>(setting())) {
        text = text.trimmed();
        if (text == QLatin1String("default"))
            text.clear();
    }
    checkAndEmit(text);
}

FontFamilyControl::FontFamilyControl(Setting* s, Document* doc, QWidget* parent)
    : SettingControl(s, doc, parent) {
    auto* fc = new QFontComboBox(this);
    // Only scalable fonts are offered.
    fc->setFontFilters(QFontComboBox::ScalableFonts);
    combo_ = fc;
    setEditor(combo_);
    combo_->setEnabled(!s->readonly);
    combo_->installEventFilter(this);
    connect(combo_, qOverload<int>(&QComboBox::activated), this, [this](int) { commit(); });
    refresh();
}

void FontFamilyControl::updateDisplay() {
    const bool blocked = combo_->blockSignals(true);
    // The signals are blocked so that setting the font from the setting does not look like the
    // user choosing one.
    static_cast<QFontComboBox*>(combo_)->setCurrentFont(QFont(setting()->get().str()));
    combo_->blockSignals(blocked);
    setError(false);
}

void FontFamilyControl::commit() {
    if (!refreshing() && !readOnly())
        checkAndEmit(combo_->currentText());
}

bool FontFamilyControl::eventFilter(QObject* obj, QEvent* e) {
    if (obj == combo_ && e->type() == QEvent::FocusOut)
        commit();
    return SettingControl::eventFilter(obj, e);
}

ColormapControl::ColormapControl(Setting* s, Document* doc, QWidget* parent)
    : ListedChoiceControl(
          s, doc,
          [doc](const Setting*) {
              QStringList names;
              // Without a document or evaluator the list is empty. Duplicate names are removed and
              // the rest sorted.
              if (doc && doc->evaluate())
                  names = doc->evaluate()->colormaps().names();
              names.removeDuplicates();
              std::sort(names.begin(), names.end());
              return names;
          },
          parent) {
    // The item icons have the 32 by 12 size of the previews drawn by preview().
    combo_->setIconSize(QSize(32, 12));
    refresh();
}

QIcon ColormapControl::preview(Document* doc, const QString& name) {
    // cached by name: the maps of a name seldom change while a list is shown
    static QHash<QString, QIcon> cache;
    auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QPixmap pix(32, 12);
    // A name that is unknown or fails to draw leaves a transparent icon, and that blank icon is
    // cached too.
    pix.fill(Qt::transparent);
    if (doc && doc->evaluate() && doc->evaluate()->colormaps().contains(name)) {
        // The ramp is one row of 32 values, 0 to 31. Mapped with the range 0 to 31, each pixel
        // column gets one step of the colour map.
        double ramp[32];
        for (int i = 0; i < 32; ++i)
            ramp[i] = i;
        try {
            const ColorMap map = doc->evaluate()->colormaps()[name];
            const QImage img =
                applyColorMap(map, QStringLiteral("linear"), Array2DView(ramp, 1, 32), 0, 31, 0);
            // The 32 by 1 image is stretched to 12 pixels high.
            pix = QPixmap::fromImage(img.scaled(32, 12));
        } catch (const std::exception&) {
        }
    }
    QIcon icon(pix);
    cache.insert(name, icon);
    return icon;
}

void ColormapControl::updateDisplay() {
    ListedChoiceControl::updateDisplay();
    // Icons are added after the base class has filled the combo, one preview for each item's name.
    for (int i = 0; i < combo_->count(); ++i)
        combo_->setItemIcon(i, preview(document(), combo_->itemText(i)));
}

QStringList widgetChoiceNames(const Setting* s) {
    QStringList names;
    // Any other kind of setting gives an empty list.
    if (auto* w = dynamic_cast<const setting::WidgetChoice*>(s))
        for (const auto& [name, widget] : w->getWidgetList())
            names.append(name);
    std::sort(names.begin(), names.end());
    return names;
}

QStringList axisNames(const Setting* s) {
    auto* a = dynamic_cast<const setting::Axis*>(s);
    QStringList names;
    if (!a)
        return names;
    // The walk starts at the setting's widget and climbs through its ancestors, taking the axis
    // children at each level. So axes of a graph and axes of the page that holds it are both
    // offered.
    for (WidgetNode* w = s->getWidget(); w; w = w->parentWidget()) {
        for (WidgetNode* c : w->childWidgets()) {
            if (!c->isInstance(QStringLiteral("axis")))
                continue;
            auto* cw = static_cast<Widget*>(c);
            // When the setting asks for a single direction, axes whose "direction" setting
            // differs, or have none, are left out.
            if (a->direction != QLatin1String("both")) {
                Node* dir = cw->settings->find(QStringLiteral("direction"));
                if (!dir || dir->nodeKind() != Node::Kind::Setting ||
                    static_cast<Setting*>(dir)->get().str() != a->direction)
                    continue;
            }
            names.append(cw->name);
        }
    }
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

QStringList fontStyleNames(const Setting* s) {
    QStringList styles;
    auto* fs = dynamic_cast<const setting::FontStyle*>(s);
    if (fs && fs->parent) {
        // The family is read from the sibling setting named by familysetnname, and its styles come
        // from the font database.
        Node* fam = fs->parent->find(fs->familysetnname);
        if (fam && fam->nodeKind() == Node::Kind::Setting)
            styles = QFontDatabase().styles(static_cast<Setting*>(fam)->get().str());
    }
    std::sort(styles.begin(), styles.end());
    styles.prepend(QStringLiteral("default"));
    const QString value = s->get().str();
    // A current value that the family does not list is still added, so the combo can show it.
    if (!value.isEmpty() && !styles.contains(value))
        styles.append(value);
    return styles;
}

// ---------------------------------------------------------------- icons

namespace {

QPixmap blank(int w, int h) {
    QPixmap pix(w, h);
    pix.fill(Qt::transparent);
    return pix;
}

} // namespace

QIcon fillStyleIcon(const QString& name) {
    QPixmap pix = blank(12, 12);
    QPainter p(&pix);
    // The brush style comes from a throwaway FillStyle built with the name.
    setting::FillStyle probe(QStringLiteral("probe"), name);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(Qt::darkGray, probe.qtStyle()));
    p.drawRect(0, 0, 12, 12);
    p.end();
    return QIcon(pix);
}

QIcon extFillStyleIcon(const QString& name) {
    QPixmap pix = blank(12, 12);
    QPainter p(&pix);
    ExtendedBrush b;
    b.style = name;
    b.color = Qt::black;
    // "5pt" spacing and "0.5pt" lines at the screen's resolution
    const double pixperpt = pix.logicalDpiY() / 72.0;
    b.patternspacing = 5 * pixperpt;
    b.linewidth = 0.5 * pixperpt;
    QPainterPath path;
    path.addRect(0, 0, 12, 12);
    brushExtFillPath(p, b, path);
    p.end();
    return QIcon(pix);
}

QIcon markerIcon(const QString& name) {
    QPixmap pix = blank(16, 16);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::darkGray);
    try {
        // The marker is drawn at the centre, 5.28 pixels in size. A name plotMarker rejects leaves
        // an empty icon rather than an error.
        plotMarker(p, 8, 8, name, 0.33 * 16);
    } catch (const std::exception&) {
    }
    p.end();
    return QIcon(pix);
}

QIcon arrowIcon(const QString& name) {
    QPixmap pix = blank(16, 16);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::black);
    plotLineArrow(p, 6.4, 8, 32, 0, 3.2, name, name);
    p.end();
    return QIcon(pix);
}

QIcon lineStyleIcon(const QString& name) {
    QPixmap pix = blank(24, 8);
    QPainter p(&pix);
    // The pen is one point wide at the screen's resolution.
    QPen pen(Qt::black, pix.logicalDpiY() / 72.0);
    const auto [style, dashes] = setting::LineStyle::qtStyle(name);
    if (style == Qt::CustomDashLine)
        pen.setDashPattern(dashes);
    else
        pen.setStyle(style);
    p.setPen(pen);
    // The line runs from 10% to 90% of the 24-pixel width, which is 2.4 to 21.6, along the middle
    // row.
    p.drawLine(QPointF(24 * 0.1, 4), QPointF(24 * 0.9, 4));
    p.end();
    return QIcon(pix);
}

QIcon resourceIcon(const QString& name) {
    if (name.isEmpty()) return QIcon();
    QStringList candidates;
    // A name with a dot is taken as a file name. Otherwise "foo" is tried as "foo.svg" and then
    // "foo.png", and the first existing file wins; if none exists, the icon is null.
    if (name.contains(QLatin1Char('.')))
        candidates << name;
    else
        candidates << name + QStringLiteral(".svg") << name + QStringLiteral(".png");
    for (const QString& c : candidates) {
        const QString path = iconPath(c);
        if (!path.isEmpty() && QFile::exists(path)) return QIcon(path);
    }
    return QIcon();
}

QIcon errorStyleIcon(const QString& name) {
    // "bar" looks for "error_bar", that is "error_bar.svg" and then "error_bar.png".
    return resourceIcon(QStringLiteral("error_") + name);
}

} // namespace qtwidgets
