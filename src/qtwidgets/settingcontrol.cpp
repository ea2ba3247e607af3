/*
 * Implements the behaviour shared by every setting control, the small buttons, two layout helpers
 * and the factory. A control subscribes to its setting when it is built, and each change of the
 * setting calls refresh. Refresh redraws through updateDisplay while the refreshing flag is set,
 * so emitValue stays silent for the widgets' own signals. User text goes through checkAndEmit,
 * which either marks the error or emits through emitValue. applyChangesToDocument connects a
 * control's reported values to undoable document operations.
 */
#include "qtwidgets/settingcontrol.h"

#include "document/document.h"
#include "document/operations.h"
#include "qtwidgets/controls.h"
#include "qtwidgets/listcontrols.h"
#include "setting/preferences.h"
#include "setting/settingtypes.h"
#include "utils/uilocale.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QHBoxLayout>
#include <QScreen>

namespace qtwidgets {

SettingControl::SettingControl(Setting* setting, Document* doc, QWidget* parent)
    : QWidget(parent), setting_(setting), doc_(doc) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The connection is kept so that refresh can tell whether the setting still reports changes
    // before touching it.
    conn_ = setting_->setOnModified([this] { refresh(); });
}

SettingControl::~SettingControl() = default;

void SettingControl::refresh() {
    if (!conn_.connected())
        return; // the setting has gone
    // The previous flag is saved and restored rather than cleared, so a refresh nested inside
    // updateDisplay does not end the outer refresh's silence early.
    const bool was = refreshing_;
    refreshing_ = true;
    try {
        updateDisplay();
    } catch (const std::exception&) {
        // the setting links to a path that leads nowhere or in a loop (a
        // document may say so): the control keeps what it showed until the
        // user gives a value
    }
    // This is reached after a caught exception too, so a failed redraw never leaves the control
    // muted.
    refreshing_ = was;
}

bool SettingControl::checkAndEmit(const QString& text) {
    Value v;
    try {
        // fromUIText throws InvalidType for text the setting refuses; the control is then coloured
        // and emits nothing.
        v = setting_->fromUIText(text);
    } catch (const InvalidType&) {
        setError(true);
        return false;
    }
    // The error is cleared before emitting, so text that parses to the current value still loses
    // the error colour even though emitValue drops it.
    setError(false);
    emitValue(v);
    return true;
}

void SettingControl::emitValue(const Value& v) {
    if (refreshing_ || readOnly())
        return;
    // an unchanged value is no change (focus leaving a field, say)
    if (!setting_->isReference() && setting_->get() == v && setting_->get().type() == v.type())
        return;
    Q_EMIT sigSettingChanged(this, setting_, v);
}

QString errorStyleSheet() {
    // The colour comes from the preference database under the name "error".
    return QStringLiteral("background-color: ") + settingdb().color(QStringLiteral("error")).name();
}

void SettingControl::setError(bool error) {
    error_ = error;
    // Without an editor only the flag is kept; nothing is coloured.
    if (editor_)
        editor_->setStyleSheet(error ? errorStyleSheet() : QString());
}

void SettingControl::setEditor(QWidget* w) {
    editor_ = w;
    addWidget(w);
    // Focusing the control, for example from its label, passes focus on to the editor.
    setFocusProxy(w);
}

void SettingControl::addWidget(QWidget* w) {
    layout_->addWidget(w);
}

// ---------------------------------------------------------------- buttons

DotDotButton::DotDotButton(const QString& tooltip, bool checkable, QWidget* parent)
    : QPushButton(QStringLiteral(".."), parent) {
    setFlat(true);
    setCheckable(checkable);
    setMaximumSize(16, 16);
    setStyleSheet(QStringLiteral("padding: 0px;"));
    if (!tooltip.isEmpty())
        setToolTip(tooltip);
}

AddButton::AddButton(QWidget* parent) : QPushButton(QStringLiteral("+"), parent) {
    setFlat(true);
    setFixedWidth(24);
    setStyleSheet(QStringLiteral("padding: 0px;"));
    setToolTip(tr("Add another item"));
}

SubButton::SubButton(QWidget* parent) : QPushButton(QStringLiteral("-"), parent) {
    setFlat(true);
    setFixedWidth(24);
    setStyleSheet(QStringLiteral("padding: 0px;"));
    setToolTip(tr("Remove item"));
}

void populateCombo(QComboBox* combo, const QStringList& newitems) {
    // Example: a combo holding a,b,c with current text b and new items a,c,d works on a,c,d,b,
    // because the current text is appended. Index 0 matches; at 1, c is found at 2, so b is
    // removed; d and then b are appended. b ends up selected at index 3.
    QStringList items = newitems;
    const QString current = combo->currentText();
    if (!current.isEmpty() && !items.contains(current))
        items.append(current);
    // Signals stay blocked while items move, so the control's handlers see no index changes. The
    // earlier blocking state is restored at the end.
    const bool blocked = combo->blockSignals(true);
    // walk both lists, inserting and removing only where they differ
    int i = 0;
    for (; i < items.size(); ++i) {
        if (i < combo->count() && combo->itemText(i) == items[i])
            continue;
        const int found = combo->findText(items[i], Qt::MatchExactly | Qt::MatchCaseSensitive);
        // The wanted item sits further on, so the combo entries between here and it are removed
        // and it slides to index i. When it is missing, or only found earlier, it is inserted
        // instead.
        if (found > i) {
            for (int k = found - 1; k >= i; --k)
                combo->removeItem(k);
        } else {
            combo->insertItem(i, items[i]);
        }
    }
    // Entries left past the end of items are removed from the back.
    while (combo->count() > items.size())
        combo->removeItem(combo->count() - 1);
    const int idx = items.indexOf(current);
    if (idx >= 0)
        combo->setCurrentIndex(idx);
    // An editable combo's edit text may have been replaced by the index changes, so the text it
    // had before is put back.
    if (combo->isEditable())
        combo->setEditText(current);
    combo->blockSignals(blocked);
}

QPoint popupPosition(const QWidget* button, const QSize& size) {
    const QPoint p = button->mapToGlobal(QPoint(0, 0));
    const QScreen* screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, a huge rectangle is used so that nothing counts as off-screen.
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
    int y = p.y() + 1;
    if (y + size.height() > avail.bottom())
        y = p.y() - size.height() - 1;
    int x = p.x() + button->width();
    const bool fits = x + size.width() <= avail.right();
    // Example: on a screen 1920 wide, a 20-wide button at x 1800 gives x 1820. A 300-wide popup
    // does not fit, and 1820 is not below 960, so x becomes 1800 - 300 - 1 = 1499. A button in the
    // left half keeps the popup on its right even when it overflows.
    const bool lefthalf = p.x() + button->width() < avail.left() + avail.width() / 2;
    if (!fits && !lefthalf)
        x = p.x() - size.width() - 1;
    return QPoint(x, y);
}

// ---------------------------------------------------------------- factory

namespace {

template <class T> T* as(Setting* s) {
    return dynamic_cast<T*>(s);
}

QList<QIcon> iconsFor(const QStringList& names, QIcon (*make)(const QString&)) {
    QList<QIcon> icons;
    for (const auto& n : names)
        icons.append(make(n));
    return icons;
}

} // namespace

// The tests run in this order and the first match wins. A setting that passes more than one test
// gets the control of the earliest, and anything unmatched gets a plain string control.
SettingControl* makeSettingControl(Setting* s, Document* doc, QWidget* parent) {
    using namespace setting;
    if (as<LineSet>(s))
        return new LineSetControl(s, doc, parent);
    if (as<FillSet>(s))
        return new FillSetControl(s, doc, parent);
    if (as<Datasets>(s))
        return new DatasetsControl(s, doc, parent);
    if (as<Strings>(s))
        return new StringsControl(s, doc, parent);
    if (as<Filename>(s))
        return new FilenameControl(s, doc, parent);
    if (as<WidgetChoice>(s))
        return new ListedChoiceControl(s, doc, widgetChoiceNames, parent);
    if (as<Axis>(s))
        return new ListedChoiceControl(s, doc, axisNames, parent);
    if (as<Colormap>(s))
        return new ColormapControl(s, doc, parent);
    if (as<FontFamily>(s))
        return new FontFamilyControl(s, doc, parent);
    if (as<FontStyle>(s))
        return new ListedChoiceControl(s, doc, fontStyleNames, parent);
    if (as<Dataset>(s))
        return new DatasetControl(s, doc, parent);
    if (as<Color>(s))
        return new ColorControl(s, doc, parent);
    if (auto* c = as<FloatChoice>(s)) {
        QStringList offers;
        // Offered values that parse as numbers are re-formatted for the interface; any others are
        // shown as written.
        for (const auto& v : c->vallist) {
            bool ok = false;
            const double d = v.toDouble(&ok);
            offers.append(ok ? ui_floattostring(d) : v);
        }
        return new ChoiceControl(s, doc, true, offers, {}, {}, {}, parent);
    }
    if (auto* c = as<ChoiceOrMore>(s))
        return new ChoiceControl(s, doc, true, c->vallist, {}, c->descriptions, {}, parent);
    if (auto* c = as<FillStyleExtended>(s))
        return new ChoiceControl(s, doc, false, c->vallist, iconsFor(c->vallist, extFillStyleIcon),
                                 {}, {}, parent);
    if (auto* c = as<FillStyle>(s))
        return new ChoiceControl(s, doc, false, c->vallist, iconsFor(c->vallist, fillStyleIcon),
                                 {}, {}, parent);
    if (auto* c = as<Marker>(s))
        return new ChoiceControl(s, doc, false, c->vallist, iconsFor(c->vallist, markerIcon), {},
                                 {}, parent);
    if (auto* c = as<Arrow>(s))
        return new ChoiceControl(s, doc, false, c->vallist, iconsFor(c->vallist, arrowIcon), {},
                                 {}, parent);
    if (auto* c = as<LineStyle>(s))
        return new ChoiceControl(s, doc, false, c->vallist, iconsFor(c->vallist, lineStyleIcon),
                                 {}, {}, parent);
    if (auto* c = as<ErrorStyle>(s))
        return new ChoiceControl(s, doc, false, c->vallist, iconsFor(c->vallist, errorStyleIcon),
                                 {}, {}, parent);
    if (auto* c = as<Choice>(s))
        return new ChoiceControl(s, doc, false, c->vallist, {}, c->descriptions, c->uilist,
                                 parent);
    if (as<DistancePt>(s)) {
        // A fixed ladder of point sizes is offered.
        static const QStringList sizes{
            "0pt",  "0.25pt", "0.5pt", "1pt",  "1.5pt", "2pt",  "3pt",  "4pt",  "5pt",  "6pt",
            "8pt",  "10pt",   "12pt",  "14pt", "16pt",  "18pt", "20pt", "22pt", "24pt", "26pt",
            "28pt", "30pt",   "34pt",  "40pt", "44pt",  "50pt", "60pt", "70pt"};
        return new ChoiceControl(s, doc, true, sizes, {}, {}, {}, parent);
    }
    if (as<Distance>(s))
        return new DistanceControl(s, doc, parent);
    if (as<AxisBound>(s))
        return new AxisBoundControl(s, doc, parent);
    // Both auto types offer the single choice "Auto".
    if (as<FloatOrAuto>(s) || as<IntOrAuto>(s))
        return new ChoiceControl(s, doc, true, {QStringLiteral("Auto")}, {}, {}, {}, parent);
    if (as<FloatSlider>(s))
        return new FloatSliderControl(s, doc, parent);
    if (as<Float>(s))
        return new EditControl(s, doc, parent);
    if (as<Int>(s))
        return new IntControl(s, doc, parent);
    if (as<Bool>(s))
        return new BoolControl(s, doc, parent);
    if (as<FloatDict>(s))
        return new MultiLineControl(s, doc, false, parent);
    if (as<Notes>(s))
        return new MultiLineControl(s, doc, true, parent);
    return new StringControl(s, doc, parent);
}

void applyChangesToDocument(SettingControl* control, Document* doc) {
    // The document is the context object, so the connection ends when the document is destroyed.
    QObject::connect(control, &SettingControl::sigSettingChanged, doc,
                     [doc](QWidget*, Setting* s, const Value& v) {
                         try {
                             // Each reported value becomes one OperationSettingSet, so it can be
                             // undone. If it fails, a warning naming the setting's path is logged
                             // and the change is dropped.
                             doc->applyOperation(std::make_unique<OperationSettingSet>(s, v));
                         } catch (const std::exception& e) {
                             qWarning("Setting %s not changed: %s", qPrintable(s->path()),
                                      e.what());
                         }
                     });
}

} // namespace qtwidgets
