/*
 * Implements the Plugins import tab. On first use it reads the plugin registry once and caches it;
 * a promoted tab keeps only its fixed plugin. It fills the chooser with plugin names and, for the
 * chosen plugin, builds one label and input control per field in a grid. The controls' values are
 * read back into a ValueDict that both the preview and the import hand to the plugin code. Import
 * adds the shared request fields and the plugin name, applies the plugin import operation to the
 * document, and writes the result, any custom definitions set, or the plugin's error message into
 * the preview box.
 */
#include "dialogs/importtabplugin.h"

#include "dialogs/formloader.h"
#include "dialogs/importtabs_text.h"
#include "document/document.h"
#include "setting/preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <climits>
#include <cmath>

namespace {

// Settings key holding the general tab's last chosen plugin; tabs fixed to one plugin neither read
// nor write it.
const QString kPluginPref = QStringLiteral("import_plugin");

// a number's text as the user would type it
QString numberText(const Value& v) {
    // Integers and bools go through toInt and show as plain digits. Floats keep 15 significant
    // digits, so 0.1 shows as "0.1" rather than a long binary expansion. Any other non-string
    // gives empty text.
    if (v.isInt() || v.isBool()) return QString::number(v.toInt());
    if (v.isFloat()) return QString::number(v.toDouble(), 'g', 15);
    return v.isStr() ? v.toStr() : QString();
}

// Turns a value into the entries of a multi-text field. A string becomes a one-entry list, and a
// sequence gives one entry per item, with non-strings shown by their repr. Any other value gives
// an empty list.
QStringList textList(const Value& v) {
    QStringList out;
    if (v.isStr()) {
        out << v.toStr();
    } else if (v.isSequence()) {
        for (const Value& i : v.items())
            out << (i.isStr() ? i.toStr() : i.repr());
    }
    return out;
}

} // namespace

// A field's label and input control.
struct ImportTabPlugin::Control {
    // Copy of the plugin's description of this field; its kind decides how value() and setValue()
    // treat a line edit.
    ImportPluginField field;
    QLabel* label = nullptr;
    QWidget* widget = nullptr;

    // Reads the control by testing the widget's actual class in turn. Anything that is not a
    // checkbox, spin box, combo or multi-line edit is taken as a QLineEdit, which buildFields
    // creates for every other field kind.
    Value value() const {
        if (auto* c = qobject_cast<QCheckBox*>(widget)) return Value(c->isChecked());
        if (auto* s = qobject_cast<QSpinBox*>(widget)) return Value(s->value());
        if (auto* c = qobject_cast<QComboBox*>(widget)) return Value(c->currentText());
        if (auto* t = qobject_cast<QPlainTextEdit*>(widget)) return Value(t->toPlainText());
        const QString text = static_cast<QLineEdit*>(widget)->text();
        // Text that does not parse, or parses to inf or nan, falls back to the field's default
        // instead of failing. A parsed number is clamped to the given limits; with maxval 10,
        // "12.5" yields 10.
        if (field.kind == QLatin1String("FieldFloat")) {
            bool ok = false;
            double d = text.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(d)) return field.defaultValue;
            if (field.minval) d = std::max(d, *field.minval);
            if (field.maxval) d = std::min(d, *field.maxval);
            return Value(d);
        }
        // Comma-separated entries are trimmed and empty ones dropped, so " a, ,b " yields ["a",
        // "b"].
        if (field.kind == QLatin1String("FieldTextMulti")) {
            QStringList items;
            for (const QString& s : text.split(QLatin1Char(',')))
                if (!s.trimmed().isEmpty()) items << s.trimmed();
            return Value::strings(items);
        }
        return Value(text);
    }

    void setValue(const Value& v) const {
        if (auto* c = qobject_cast<QCheckBox*>(widget)) {
            c->setChecked(v.toBool());
        } else if (auto* s = qobject_cast<QSpinBox*>(widget)) {
            // A non-number sets the spin box to 0. A number is clamped to the int range before the
            // cast, so a huge double cannot overflow it.
            s->setValue(v.isNumber() ? int(std::clamp<double>(v.toDouble(), INT_MIN, INT_MAX)) : 0);
        } else if (auto* c = qobject_cast<QComboBox*>(widget)) {
            const QString text = v.isStr() ? v.toStr() : numberText(v);
            // A matching item is selected. Otherwise the text is only written when the combo is
            // editable, so a non-editable combo keeps its current item.
            const int at = c->findText(text);
            if (at >= 0)
                c->setCurrentIndex(at);
            else if (c->isEditable())
                c->setEditText(text);
        } else if (auto* t = qobject_cast<QPlainTextEdit*>(widget)) {
            t->setPlainText(v.isStr() ? v.toStr() : QString());
        } else if (field.kind == QLatin1String("FieldTextMulti")) {
            static_cast<QLineEdit*>(widget)->setText(textList(v).join(QStringLiteral(", ")));
        } else {
            static_cast<QLineEdit*>(widget)->setText(v.isStr() ? v.toStr() : numberText(v));
        }
    }
};

ImportTab* makePluginImportTab(QWidget* parent) {
    // An empty fixed name makes the tab offer every plugin.
    return new ImportTabPlugin(QString(), parent);
}

std::vector<ImportTabEntry> promotedPluginImportTabs() {
    std::vector<ImportTabEntry> out;
    try {
        for (const ImportPluginInfo& info : importplugins::plugins()) {
            // Only plugins that name a promoted tab title get a tab of their own.
            if (info.promoteTab.isEmpty()) continue;
            const QString name = info.name;
            // The name is captured by value, so each factory builds a tab fixed to its own plugin
            // after the loop has ended.
            out.push_back({info.promoteTab, [name](QWidget* parent) -> ImportTab* {
                               return new ImportTabPlugin(name, parent);
                           }});
        }
    } catch (const std::exception&) {
        // a broken plugin package leaves the dialog with its built-in tabs
    }
    return out;
}

ImportTabPlugin::ImportTabPlugin(const QString& fixedPlugin, QWidget* parent)
    : ImportTab(parent), fixed_(fixedPlugin) {}

ImportTabPlugin::~ImportTabPlugin() = default;

// Reads the registry on the first call only and caches it in the mutable optional. A failing read
// leaves an empty list that is not retried. For a fixed tab, every other plugin is erased, so the
// chooser, info() and extensions() see just that one.
const std::vector<ImportPluginInfo>& ImportTabPlugin::infos() const {
    if (!infos_) {
        try {
            infos_ = importplugins::plugins();
        } catch (const std::exception&) {
            infos_.emplace();
        }
        if (!fixed_.isEmpty()) {
            auto& v = *infos_;
            v.erase(std::remove_if(v.begin(), v.end(),
                                   [&](const ImportPluginInfo& i) { return i.name != fixed_; }),
                    v.end());
        }
    }
    return *infos_;
}

const ImportPluginInfo* ImportTabPlugin::info(const QString& name) const {
    for (const ImportPluginInfo& i : infos())
        if (i.name == name) return &i;
    return nullptr;
}

QStringList ImportTabPlugin::extensions() const {
    // Union of the listed plugins' extensions in first-seen order; only exact-case duplicates are
    // dropped.
    QStringList out;
    for (const ImportPluginInfo& i : infos())
        for (const QString& e : i.extensions)
            if (!out.contains(e)) out << e;
    return out;
}

bool ImportTabPlugin::isFiletypeSupported(const QString& ext) const {
    return extensions().contains(ext, Qt::CaseInsensitive);
}

void ImportTabPlugin::useFiletype(const QString& ext) {
    // Only the general tab switches plugin by file type. The first plugin in registry order that
    // lists the extension, compared case-insensitively, is selected.
    if (!fixed_.isEmpty()) return;
    ensureLoaded();
    for (const ImportPluginInfo& i : infos())
        if (i.extensions.contains(ext, Qt::CaseInsensitive)) {
            selectPlugin(i.name);
            return;
        }
}

void ImportTabPlugin::loadUi() {
    QWidget* form = loadForm(formName(), this);
    choice_ = formChild<QComboBox>(form, "pluginchoice");
    description_ = formChild<QLabel>(form, "descriptionlabel");
    fieldsframe_ = formChild<QWidget>(form, "fieldsframe");
    preview_ = formChild<QPlainTextEdit>(form, "previewedit");
    preview_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    grid_ = new QGridLayout(fieldsframe_);
    grid_->setContentsMargins(0, 0, 0, 0);

    QStringList names;
    for (const ImportPluginInfo& i : infos())
        names << i.name;
    // The chooser lists names sorted case-insensitively, not in registry order.
    names.sort(Qt::CaseInsensitive);
    choice_->addItems(names);
    if (!fixed_.isEmpty()) {
        choice_->hide();
        formChild<QLabel>(form, "pluginchoicelabel")->hide();
    } else {
        // The stored choice is restored only if that plugin still exists; otherwise the chooser
        // keeps its first item.
        const Value last = settingdb().get(kPluginPref, QString());
        if (last.isStr() && names.contains(last.toStr())) choice_->setCurrentText(last.toStr());
    }
    // Connected after the restore, so restoring neither writes the setting back nor rebuilds the
    // fields through this handler; buildFields is called directly below.
    connect(choice_, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        if (fixed_.isEmpty()) settingdb().set(kPluginPref, Value(name));
        buildFields();
        Q_EMIT sigOptionsChanged();
    });
    buildFields();
}

QString ImportTabPlugin::currentPlugin() const {
    // Before loadUi has made the chooser, the fixed name is reported, which is empty for the
    // general tab.
    return choice_ ? choice_->currentText() : fixed_;
}

void ImportTabPlugin::selectPlugin(const QString& name) {
    ensureLoaded();
    const int at = choice_->findText(name);
    if (at >= 0) choice_->setCurrentIndex(at);
}

void ImportTabPlugin::buildFields() {
    // Deletes the previous plugin's labels and widgets before building new ones, so switching
    // plugins leaves no stale controls in the grid.
    for (Control& c : controls_) {
        delete c.label;
        delete c.widget;
    }
    controls_.clear();
    const ImportPluginInfo* plugin = info(currentPlugin());
    if (!plugin) {
        // The "none available" text appears only when the registry is empty; a name that is merely
        // unknown leaves a blank description and no fields.
        description_->setText(infos().empty() ? tr("No import plugins are available") : QString());
        return;
    }
    description_->setText(
        QStringLiteral("%1 (%2)\n%3").arg(plugin->name, plugin->author, plugin->description));

    // Fields sharing a row go left to right: the n-th field on row r takes grid columns 2n for the
    // label and 2n+1 for the control. Two fields on row 0 therefore fill columns 0 to 3.
    std::map<int, int> columns; // next column pair of each row
    for (const ImportPluginField& f : plugin->fields) {
        Control c;
        c.field = f;
        c.label = new QLabel(f.descr, fieldsframe_);
        // Edits emit sigOptionsChanged so the dialog can refresh. A line edit reports only when
        // editing finishes, and a multi-line edit is not connected at all.
        const auto changed = [this] { Q_EMIT sigOptionsChanged(); };
        if (f.kind == QLatin1String("FieldBool")) {
            auto* w = new QCheckBox(fieldsframe_);
            connect(w, &QCheckBox::toggled, this, changed);
            c.widget = w;
        } else if (f.kind == QLatin1String("FieldInt")) {
            auto* w = new QSpinBox(fieldsframe_);
            // Without limits the range is ±9999999. Given limits are first clamped to the int
            // range.
            w->setRange(int(std::clamp<double>(f.minval.value_or(-9999999), INT_MIN, INT_MAX)),
                        int(std::clamp<double>(f.maxval.value_or(9999999), INT_MIN, INT_MAX)));
            connect(w, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
            c.widget = w;
        } else if (f.kind == QLatin1String("FieldCombo")) {
            auto* w = new QComboBox(fieldsframe_);
            w->addItems(f.items);
            w->setEditable(f.editable);
            connect(w, &QComboBox::currentTextChanged, this, changed);
            c.widget = w;
        } else if (f.kind == QLatin1String("FieldTextEdit")) {
            auto* w = new QPlainTextEdit(fieldsframe_);
            w->setTabStopDistance(20);
            c.widget = w;
        } else {
            auto* w = new QLineEdit(fieldsframe_);
            connect(w, &QLineEdit::editingFinished, this, changed);
            c.widget = w;
        }
        c.label->setBuddy(c.widget);
        {
            // Signals are blocked while the default is written, so building the fields emits no
            // option change per field.
            const QSignalBlocker block(c.widget);
            c.setValue(f.defaultValue);
        }
        const int col = columns[f.row]++;
        grid_->addWidget(c.label, f.row, 2 * col);
        grid_->addWidget(c.widget, f.row, 2 * col + 1);
        controls_.push_back(std::move(c));
    }
}

ValueDict ImportTabPlugin::fieldValues() const {
    // Pairs each field's name with its control's current value, in field order. The result feeds
    // both the preview and the import.
    ValueDict out;
    for (const Control& c : controls_)
        out.emplace_back(Value(c.field.name), c.value());
    return out;
}

void ImportTabPlugin::setFieldValue(const QString& name, const Value& value) {
    // Sets every control whose field has this name; an unknown name changes nothing.
    for (const Control& c : controls_)
        if (c.field.name == name) c.setValue(value);
}

QString ImportTabPlugin::previewText() const {
    return preview_ ? preview_->toPlainText() : QString();
}

QString ImportTabPlugin::descriptionText() const {
    return description_ ? description_->text() : QString();
}

void ImportTabPlugin::reset() {
    // Rebuilding the fields returns each control to its plugin default.
    buildFields();
    preview_->clear();
}

bool ImportTabPlugin::doPreview(const QString& filename, const QString& encoding,
                                const QString& clipboardText) {
    // Without a plugin of the current name, the preview says none are available and reports
    // failure. Otherwise the plugin's preview text is shown and its ok flag returned.
    if (!info(currentPlugin())) {
        preview_->setPlainText(tr("No import plugins are available"));
        return false;
    }
    const importplugins::Preview p =
        importplugins::preview(currentPlugin(), filename, encoding, fieldValues(), clipboardText);
    preview_->setPlainText(p.text);
    return p.ok;
}

void ImportTabPlugin::doImport(const ImportRequest& request) {
    // The shared request fields plus the plugin's name; tags are added only when there are any.
    ValueDict given{
        {Value("filename"), Value(request.filename)}, {Value("linked"), Value(request.linked)},
        {Value("encoding"), Value(request.encoding)}, {Value("prefix"), Value(request.prefix)},
        {Value("suffix"), Value(request.suffix)},     {Value("plugin"), Value(currentPlugin())}};
    if (!request.tags.isEmpty()) given.emplace_back(Value("tags"), Value::strings(request.tags));
    const ImportParamsPlugin params(given, fieldValues());
    std::optional<QString> clip;
    // Clipboard text is handed over only when the filename is the clipboard marker; otherwise clip
    // stays empty.
    if (request.filename == QLatin1String("{clipboard}")) clip = request.clipboardText;

    OperationDataImportBase* op = nullptr;
    // An ImportPluginError puts the plugin's message in the preview and ends the import. Other
    // exceptions pass on to the caller.
    try {
        op = importtabs::applyImport(request,
                                     std::make_unique<OperationDataImportPlugin>(params, clip));
    } catch (const ImportPluginError& e) {
        // the plugin's own message is for the user, in the tab
        preview_->setPlainText(QString::fromUtf8(e.what()));
        return;
    }
    QStringList lines{importtabs::resultText(request, *op)};
    // Custom definitions the plugin set are listed one per line as "kind name=value", with strings
    // shown bare and other values by repr.
    if (!op->outcustoms.empty()) {
        lines << QString() << tr("Set custom definitions:");
        for (const auto& [kind, name, value] : op->outcustoms)
            lines << QStringLiteral("%1 %2=%3")
                         .arg(kind, name, value.isStr() ? value.toStr() : value.repr());
    }
    preview_->setPlainText(lines.join(QLatin1Char('\n')));
}
