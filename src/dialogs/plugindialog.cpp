/*
 * Builds a dialog that lets the user set a plugin's parameters and run it on a document. Each
 * field row becomes a grid row of label and control pairs. Text, multi-line text, combo and
 * widget-chooser fields use plain Qt widgets. Every other kind gets a private Setting, parented to
 * the document root's settings and shown through a setting control. Each field carries get and set
 * closures, so fieldValues and setFieldValues need not know the kind. apply passes the collected
 * values to runPlugin, which dispatches by family and reports failures through the shared
 * reporter.
 */
#include "dialogs/plugindialog.h"

#include "dialogs/exceptiondialog.h"
#include "dialogs/recreateregistry.h"
#include "document/document.h"
#include "document/widget.h"
#include "qtwidgets/settingcontrol.h"
#include "scripting/datasetplugins.h"
#include "scripting/excepthook.h"
#include "scripting/toolsplugins.h"
#include "setting/collections.h"
#include "setting/settings.h"
#include "setting/settingtypes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using plugins::FieldInfo;
using plugins::FieldKind;

namespace {

// How long a status message stays; showStatus restarts the single-shot timer, so a new message
// always gets the full three seconds.
constexpr int statusClearMs = 3000;

// Strings come back unchanged, None becomes empty text, and any other value uses its str() form.
QString valueText(const Value& v) {
    return v.isStr() ? v.toStr() : (v.isNone() ? QString() : v.str());
}

// Non-numbers and NaN both give the fallback, so a missing or unusable bound never reaches a
// setting.
double numberOr(const Value& v, double fallback) {
    if (!v.isNumber()) return fallback;
    const double d = v.toDouble();
    return std::isnan(d) ? fallback : d;
}

// An integer bound as the setting holds it; a plugin may give any number.
qint64 intBound(const Value& v, qint64 fallback) {
    // Clamping before the cast keeps the double inside qint64's range, including infinities; a
    // plugin's maxval of 1e30 becomes 1e18.
    constexpr double limit = 1e18;
    return qint64(std::clamp(numberOr(v, double(fallback)), -limit, limit));
}

// The private setting of a setting-backed field, with the field's name,
// default and options.
std::unique_ptr<Setting> makeFieldSetting(const FieldInfo& f) {
    const QString& n = f.name;
    const Value& d = f.defaultValue;
    // A default that is not a sequence, None included, becomes an empty list.
    auto orList = [&](const Value& v) { return v.isSequence() ? v : Value::list(); };
    // A None default is replaced by a fixed value for each kind. Int bounds fall back to ±9999999
    // and Float bounds to ±1e99. Kinds not listed give nullptr.
    switch (f.kind) {
    case FieldKind::Bool:
        return std::make_unique<setting::Bool>(n, d.isNone() ? Value(false) : d);
    case FieldKind::Int:
        return std::make_unique<setting::Int>(n, d.isNone() ? Value(0) : d, f.descr, QString(), false, false,
                                     intBound(f.minval, -9999999), intBound(f.maxval, 9999999));
    case FieldKind::Float:
        return std::make_unique<setting::Float>(n, d.isNone() ? Value(0.0) : d, f.descr, QString(), false,
                                       false, numberOr(f.minval, -1e99), numberOr(f.maxval, 1e99));
    case FieldKind::FloatOrAuto:
        return std::make_unique<setting::FloatOrAuto>(n, d.isNone() ? Value("Auto") : d);
    case FieldKind::Color:
        return std::make_unique<setting::Color>(n, d.isNone() ? Value("black") : d);
    case FieldKind::FillStyle:
        return std::make_unique<setting::FillStyle>(n, d.isNone() ? Value("solid") : d);
    case FieldKind::LineStyle:
        return std::make_unique<setting::LineStyle>(n, d.isNone() ? Value("solid") : d);
    case FieldKind::Marker:
        return std::make_unique<setting::Marker>(n, d.isNone() ? Value("circle") : d);
    case FieldKind::Arrow:
        return std::make_unique<setting::Arrow>(n, d.isNone() ? Value("none") : d);
    case FieldKind::ErrorStyle:
        return std::make_unique<setting::ErrorStyle>(n, d.isNone() ? Value("bar") : d);
    case FieldKind::Distance:
        return std::make_unique<setting::Distance>(n, d.isNone() ? Value("1pt") : d);
    case FieldKind::FloatList:
        return std::make_unique<setting::FloatList>(n, orList(d));
    case FieldKind::Dataset:
        return std::make_unique<setting::Dataset>(n, d.isNone() ? Value("") : d, f.descr, QString(), false,
                                         false, f.dims, f.datatype);
    case FieldKind::TextMulti:
        return std::make_unique<setting::Strings>(n, orList(d));
    case FieldKind::DatasetMulti:
        return std::make_unique<setting::Datasets>(n, orList(d), f.descr, QString(), false, false, f.dims,
                                          f.datatype);
    case FieldKind::LineMulti:
        return std::make_unique<setting::LineSet>(n, orList(d));
    case FieldKind::FillMulti:
        return std::make_unique<setting::FillSet>(n, orList(d));
    case FieldKind::FontFamily:
        return std::make_unique<setting::FontFamily>(n, d.isNone() ? Value(setting::Text::defaultFamily()) : d);
    case FieldKind::Filename:
        return std::make_unique<setting::Filename>(n, d.isNone() ? Value("") : d);
    case FieldKind::Colormap:
        return std::make_unique<setting::Colormap>(n, d.isNone() ? Value("") : d);
    default:
        return nullptr;
    }
}

// The document's widgets in tree order with their depth, iteratively so
// that a deep tree cannot exhaust the stack.
std::vector<std::pair<Widget*, int>> widgetsInOrder(Widget* root) {
    // Children are pushed in reverse so that child 0 is popped first, which gives pre-order. With
    // root children A and B, the stack becomes [B, A], and the output is root, A, A's subtree,
    // then B.
    std::vector<std::pair<Widget*, int>> out;
    std::vector<std::pair<Widget*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [w, depth] = stack.back();
        stack.pop_back();
        out.emplace_back(w, depth);
        for (int i = w->childCount() - 1; i >= 0; --i)
            stack.emplace_back(w->child(i), depth + 1);
    }
    return out;
}

void fillWidgetCombo(QComboBox* combo, Document* doc, const QStringList& types,
                     const QString& select) {
    // Blocking signals keeps the clear-and-refill from reporting a passing selection change to
    // anything connected to the combo.
    QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [w, depth] : widgetsInOrder(doc->basewidget())) {
        if (!types.isEmpty() && !types.contains(w->typeName())) continue;
        const QString path = w->path();
        const QString name = w->name.isEmpty() ? path : w->name;
        // Each level of depth indents by two spaces. The item's data is the path, and the path is
        // also the fallback text for unnamed widgets.
        combo->addItem(QString(2 * depth, QLatin1Char(' ')) + name, path);
        combo->setItemData(combo->count() - 1, path, Qt::ToolTipRole);
    }
    const int i = combo->findData(select);
    // An unknown select falls back to the first item, or to -1 when no widget matched the types.
    combo->setCurrentIndex(i >= 0 ? i : (combo->count() > 0 ? 0 : -1));
}

} // namespace

// One entry per plugin field. setting is set only for setting-backed kinds, and get and set then
// read and write it rather than the control.
struct PluginDialog::Field {
    FieldInfo info;
    QLabel* label = nullptr;
    QWidget* control = nullptr;
    std::unique_ptr<Setting> setting;
    std::function<Value()> get;
    std::function<void(const Value&)> set;
};

// One function-local static, so every dialog and runPlugin reports through the same warning and
// exception handlers.
PluginDialog::Reporter& PluginDialog::reporter() {
    static Reporter r{[](QWidget* parent, const QString& title, const QString& text) {
                          QMessageBox::warning(parent, title, text);
                      },
                      [](QWidget* parent) {
                          ExceptionDialog::showException(ExceptHook::describeCurrentException(),
                                                         parent);
                      }};
    return r;
}

PluginDialog::PluginDialog(Document* doc, plugins::Family family, const QString& plugin,
                           const QString& currentwidget, QWidget* parent)
    : QDialog(parent), doc_(doc), family_(family), info_(plugins::findPlugin(family, plugin)),
      currentwidget_(currentwidget.isEmpty() ? QStringLiteral("/") : currentwidget) {
    rows_ = plugins::pluginFields(family, plugin);
    setWindowTitle(info_.menu.join(QStringLiteral(": ")));

    auto* layout = new QVBoxLayout(this);
    QString descr = info_.description_full;
    if (!info_.author.isEmpty())
        descr += QStringLiteral("\n ") + tr("Author: %1").arg(info_.author);
    auto* descrLabel = new QLabel(wrapText(descr), this);
    descrLabel->setObjectName(QStringLiteral("descriptionLabel"));
    layout->addWidget(descrLabel);

    fieldArea_ = new QWidget(this);
    grid_ = new QGridLayout(fieldArea_);
    grid_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fieldArea_);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLabel"));
    layout->addWidget(status_);
    statusTimer_ = new QTimer(this);
    statusTimer_->setSingleShot(true);
    connect(statusTimer_, &QTimer::timeout, status_, &QLabel::clear);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* resetButton = buttons->addButton(QDialogButtonBox::Reset);
    QPushButton* applyButton = buttons->addButton(QDialogButtonBox::Apply);
    buttons->addButton(QDialogButtonBox::Close);
    connect(resetButton, &QPushButton::clicked, this, &PluginDialog::reset);
    connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Needs fieldArea_, grid_ and doc_ in place, because setting-backed fields hang their settings
    // on the document root.
    buildControls();
    // a wiped document has a new root: the fields' settings follow it
    connect(doc_, &Document::sigWiped, this, &PluginDialog::reattachSettings);
    // the window may take its document down before this dialog
    connect(doc_, &QObject::destroyed, this, [this] {
        // Detaching keeps settings from pointing at the freed root. A null doc_ turns apply, reset
        // and widget-field set into no-ops.
        for (auto& f : fields_)
            if (f->setting) f->setting->parent = nullptr;
        doc_ = nullptr;
        setEnabled(false);
    });
}

PluginDialog::~PluginDialog() {
    // the controls go before the settings they show
    clearControls();
}

// Greedy word wrap, counting length since the last newline. For a word that holds a newline, only
// the part before it is checked against width, and len restarts after its last newline. With width
// 10, "aaaa bbbb cccc" gives "aaaa bbbb" (length 9) and then "\ncccc", because 9+1+4 exceeds 10. A
// word reaching past width at the start of a line is not broken.
QString PluginDialog::wrapText(const QString& text, int width) {
    QString out;
    int len = 0;
    bool first = true;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        const int nl = word.indexOf(QLatin1Char('\n'));
        const int head = nl >= 0 ? nl : int(word.size());
        if (!first) {
            if (len > 0 && len + 1 + head > width) {
                out += QLatin1Char('\n');
                len = 0;
            } else {
                out += QLatin1Char(' ');
                ++len;
            }
        }
        first = false;
        out += word;
        const int lastnl = word.lastIndexOf(QLatin1Char('\n'));
        len = lastnl >= 0 ? int(word.size()) - lastnl - 1 : len + int(word.size());
    }
    return out;
}

// Labels and controls are deleted explicitly before fields_.clear() destroys the settings the
// controls show.
void PluginDialog::clearControls() {
    for (auto& f : fields_) {
        delete f->label;
        delete f->control;
    }
    fields_.clear();
}

// A wipe replaces the root widget, so each setting's parent must move to the new root's settings.
void PluginDialog::reattachSettings() {
    Settings* rootSettings = doc_->basewidget()->settings.get();
    for (auto& f : fields_)
        if (f->setting) f->setting->parent = rootSettings;
}

// Each field takes two columns: the label at 2k and the control at 2k+1. A row of three fields
// uses columns 0 to 5.
void PluginDialog::buildControls() {
    clearControls();
    int row = 0;
    for (const plugins::FieldRow& fieldrow : rows_) {
        int col = 0;
        for (const FieldInfo& info : fieldrow) {
            auto f = std::make_unique<Field>();
            f->info = info;
            f->label = new QLabel(info.descr, fieldArea_);
            makeFieldControl(*f);
            grid_->addWidget(f->label, row, col);
            grid_->addWidget(f->control, row, col + 1);
            f->label->setBuddy(f->control);
            col += 2;
            fields_.push_back(std::move(f));
        }
        ++row;
    }
}

// The four plain-widget kinds return early. Every other kind falls through to a setting-backed
// control.
void PluginDialog::makeFieldControl(Field& f) {
    const FieldInfo& info = f.info;
    QWidget* parent = fieldArea_;
    switch (info.kind) {
    case FieldKind::Text: {
        auto* edit = new QLineEdit(valueText(info.defaultValue), parent);
        f.control = edit;
        f.get = [edit] { return Value(edit->text()); };
        f.set = [edit](const Value& v) { edit->setText(valueText(v)); };
        return;
    }
    case FieldKind::TextEdit: {
        auto* edit = new QPlainTextEdit(valueText(info.defaultValue), parent);
        edit->setTabStopDistance(20);
        f.control = edit;
        f.get = [edit] { return Value(edit->toPlainText()); };
        f.set = [edit](const Value& v) { edit->setPlainText(valueText(v)); };
        return;
    }
    case FieldKind::Combo: {
        auto* combo = new QComboBox(parent);
        for (const Value& item : info.items)
            combo->addItem(valueText(item));
        combo->setEditable(info.editable);
        const bool editable = info.editable;
        // A matching item is selected. Unknown text goes into the edit field only when the combo
        // is editable; otherwise the selection stays as it was.
        f.set = [combo, editable](const Value& v) {
            const QString text = valueText(v);
            const int i = combo->findText(text);
            if (i >= 0)
                combo->setCurrentIndex(i);
            else if (editable)
                combo->setEditText(text);
        };
        // Applies the default through the same path that setFieldValues uses later.
        f.set(info.defaultValue);
        f.control = combo;
        f.get = [combo] { return Value(combo->currentText()); };
        return;
    }
    case FieldKind::Widget: {
        auto* combo = new QComboBox(parent);
        const QStringList types = info.widgettypes;
        QString initial = valueText(info.defaultValue);
        // With no default, the chooser starts at the dialog's current widget.
        if (initial.isEmpty()) initial = currentwidget_;
        fillWidgetCombo(combo, doc_, types, initial);
        // the list follows the document, keeping the chosen widget
        connect(doc_, &Document::signalModified, combo, [this, combo, types] {
            fillWidgetCombo(combo, doc_, types, combo->currentData().toString());
        });
        f.control = combo;
        // The value is the widget path held as item data, not the indented display text.
        f.get = [combo] { return Value(combo->currentData().toString()); };
        f.set = [this, combo, types](const Value& v) {
            if (doc_) fillWidgetCombo(combo, doc_, types, valueText(v));
        };
        return;
    }
    default:
        break;
    }

    // Any failure in making or normalizing the setting becomes a PluginError naming the plugin and
    // the field. It leaves buildControls, and so the constructor or reset.
    try {
        f.setting = makeFieldSetting(info);
        f.setting->parent = doc_->basewidget()->settings.get();
        f.setting->normalizeStored();
    } catch (const std::exception& e) {
        throw plugins::PluginError(
            tr("Plugin '%1' has an invalid field: %2").arg(info_.name, info.name) +
            QStringLiteral("\n") + QString::fromUtf8(e.what()));
    }
    Setting* setting = f.setting.get();
    auto* control = qtwidgets::makeSettingControl(setting, doc_, parent);
    // The control's edits go straight into the private setting. A value the setting refuses is
    // left unapplied.
    connect(control, &qtwidgets::SettingControl::sigSettingChanged, this,
            [setting](QWidget*, Setting*, const Value& v) {
                try {
                    setting->set(v);
                } catch (const std::exception&) {
                    // the control marks what the setting refused
                }
            });
    f.control = control;
    f.get = [setting] { return setting->get(); };
    // Refused values are dropped, so the field keeps its previous value.
    f.set = [setting](const Value& v) {
        try {
            setting->set(v);
        } catch (const std::exception&) {
        }
    };
}

// currentwidget comes first, then each field in grid order.
ValueDict PluginDialog::fieldValues() const {
    ValueDict out;
    out.emplace_back(Value("currentwidget"), Value(currentwidget_));
    for (const auto& f : fields_)
        out.emplace_back(Value(f->info.name), f->get());
    return out;
}

// Non-string keys and names that match no field are ignored, so stored values for fields the
// plugin no longer has do no harm.
void PluginDialog::setFieldValues(const ValueDict& values) {
    for (const auto& [key, value] : values) {
        if (!key.isStr()) continue;
        for (auto& f : fields_)
            if (f->info.name == key.toStr()) f->set(value);
    }
}

QString PluginDialog::statusText() const {
    return status_->text();
}

QWidget* PluginDialog::control(const QString& field) const {
    for (const auto& f : fields_)
        if (f->info.name == field) return f->control;
    return nullptr;
}

QLabel* PluginDialog::label(const QString& field) const {
    for (const auto& f : fields_)
        if (f->info.name == field) return f->label;
    return nullptr;
}

void PluginDialog::showStatus(const QString& text) {
    status_->setText(text);
    statusTimer_->start(statusClearMs);
}

// Tools plugins get every value and report "Done". Dataset plugins get the values without
// currentwidget and report the datasets they created. Plugin errors appear as warnings with their
// own message, and any other exception goes to the exception dialog. Every failure gives nullopt.
std::optional<QString> PluginDialog::runPlugin(QWidget* parent, Document& doc,
                                               plugins::Family family, const QString& plugin,
                                               ValueDict values) {
    try {
        if (family == plugins::Family::Tools) {
            applyToolsPlugin(doc, plugin, values);
            return tr("Done");
        }
        // dataset plugins take no current widget
        values.erase(
            std::remove_if(values.begin(), values.end(),
                           [](const auto& kv) { return kv.first == Value("currentwidget"); }),
            values.end());
        const QStringList made = applyDatasetPlugin(doc, plugin, values);
        return tr("Created datasets: ") + made.join(QStringLiteral(", "));
    } catch (const ToolsPluginError& e) {
        reporter().warning(parent, tr("Error in %1").arg(plugin), e.message());
    } catch (const DatasetPluginError& e) {
        reporter().warning(parent, tr("Error in %1").arg(plugin), e.message());
    } catch (const std::exception&) {
        // the operation took back what the plugin had done before it failed
        reporter().exception(parent);
    }
    return std::nullopt;
}

// False without a document or when the plugin failed; the status line changes only on success.
bool PluginDialog::apply() {
    if (!doc_) return false;
    const auto status = runPlugin(this, *doc_, family_, info_.name, fieldValues());
    if (status) showStatus(*status);
    return bool(status);
}

// Rebuilding recreates every control and setting from rows_, so each field returns to its default.
void PluginDialog::reset() {
    if (!doc_) return;
    buildControls();
}

// Reopens the dialog for a dataset made by a dataset plugin, filled with the fields it was made
// with. Datasets that are missing or not made by a plugin are skipped. The dialog is non-modal and
// deletes itself on close. A field that cannot be built is reported as a warning instead of
// opening the dialog.
void PluginDialog::registerRecreate() {
    registerRecreateDialog(RecreateDialog::Plugin, [](Document& doc, const QString& name,
                                                      QWidget* parent) {
        const auto ds = doc.findData(name);
        const auto call = ds ? datasetPluginCall(*ds) : std::nullopt;
        if (!call) return;
        try {
            auto* dialog =
                new PluginDialog(&doc, plugins::Family::Dataset, call->plugin, QString(), parent);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFieldValues(call->fields);
            dialog->show();
            dialog->raise();
        } catch (const plugins::PluginError& e) {
            reporter().warning(parent, tr("Error in %1").arg(call->plugin), e.message());
        }
    });
}
