/*
 * Fills the controls of the loaded preferences form from the setting store, keeps colour picks and
 * the toolbar size live while the dialog is open, and writes every control back to the store on
 * OK. The constructor loads the form and installs the default file and colour choosers. It then
 * runs one setup step per part of the form; each step reads its keys through the pref helpers
 * below, so a stored value of the wrong type shows as the default. Colour rows live in colors_,
 * keyed by colour name, and are shared by the setup, swatch and write steps. accept() assigns and
 * writes everything, while reject() only restores the toolbar size it announced.
 */
#include "dialogs/preferencesdialog.h"

#include "dialogs/formloader.h"
#include "setting/preferences.h"
#include "utils/colors.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>

namespace {

// The store is read from a file anyone may have edited: a value of the wrong
// type shows as the default.
bool prefBool(const char* key, bool def) {
    // get falls back to def when the key is absent, and the type test then catches a present value
    // of the wrong type; ints pass as bools, so a stored 0 reads as false.
    const Value v = settingdb().get(QLatin1String(key), def);
    return v.isBool() || v.isInt() ? v.toBool() : def;
}
int prefInt(const char* key, int def) {
    const Value v = settingdb().get(QLatin1String(key), def);
    // Bools pass as ints (true reads as 1), and every value is clamped to plus or minus one
    // million before narrowing, so a huge stored number cannot overflow int; e.g. 5000000000 shows
    // as 1000000.
    return v.isInt() || v.isBool() ? int(std::clamp<std::int64_t>(v.toInt(), -1000000, 1000000))
                                   : def;
}
QString prefStr(const char* key, const QString& def = QString()) {
    const Value v = settingdb().get(QLatin1String(key), def);
    return v.isStr() ? v.toStr() : def;
}
QStringList prefStrings(const char* key) {
    // A non-sequence yields an empty list; inside a sequence each non-string entry is dropped on
    // its own, so ["a", 3, "b"] gives a and b.
    const Value v = settingdb().get(QLatin1String(key), Value::list());
    if (!v.isSequence()) return {};
    QStringList out;
    for (std::size_t i = 0; i < std::size_t(v.size()); ++i)
        if (v[i].isStr()) out << v[i].toStr();
    return out;
}

// Values stored in plot_updatepolicy, index-aligned with kIntervalTexts: the combo index picks the
// value, so both arrays must keep the same order and length; from 100 on they are milliseconds,
// e.g. 250 pairs with "Every 0.25s".
const int kIntervals[] = {0, -1, 100, 250, 500, 1000, 2000, 5000, 10000};
// Only marked for translation here; tr() translates each text when setupView fills the combo.
const char* const kIntervalTexts[] = {
    QT_TRANSLATE_NOOP("PreferencesDialog", "Disable"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "On document change"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "Every 0.1s"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "Every 0.25s"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "Every 0.5s"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "Every 1s"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "Every 2s"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "Every 5s"),
    QT_TRANSLATE_NOOP("PreferencesDialog", "Every 10s")};
// Icon sizes offered in the toolbar combo; a stored size not among them is added as one extra
// entry.
const int kIconSizes[] = {12, 16, 20, 24, 32, 48, 64};

QStringList listItems(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// An empty URL macro marks the feature as absent from the build: setupExternal then disables its
// check box, and writePreferences leaves its stored key untouched.
bool versionChecksInBuild() {
    return !QStringLiteral(ORLIX_VERSION_URL).isEmpty();
}
bool feedbackInBuild() {
    return !QStringLiteral(ORLIX_FEEDBACK_URL).isEmpty();
}

} // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
    form_ = loadForm(QStringLiteral("preferences.ui"), this);
    // Default file chooser: an empty filter asks for a directory, any other for an existing file.
    // The button lambdas call the member at click time, so a replacement made after construction
    // is the one used.
    chooseFile = [](QWidget* p, const QString& title, const QString& filter) {
        if (filter.isEmpty()) return QFileDialog::getExistingDirectory(p, title);
        return QFileDialog::getOpenFileName(p, title, QString(), filter);
    };
    chooseColor = [](QWidget* p, const QColor& initial) {
        return QColorDialog::getColor(initial, p);
    };

    // Each step fills one part of the form and connects that part's buttons; the picker controls
    // below have no step of their own.
    setupView();
    setupFiles();
    setupColors();
    setupPlugins();
    setupExternal();
    setupSecurity();

    auto* picker = formChild<QCheckBox>(form_, "pickerToConsoleCheck");
    picker->setChecked(prefBool("picker_to_console", true));
    formChild<QCheckBox>(form_, "pickerToClipboardCheck")
        ->setChecked(prefBool("picker_to_clipboard", false));
    // The stored figure count is clamped to 1..17 before the spin box sees it, so a stored 0 shows
    // as 1 and 40 as 17.
    formChild<QSpinBox>(form_, "pickerSigFigs")
        ->setValue(std::clamp(prefInt("picker_sig_figs", 5), 1, 17));

    auto* buttons = formChild<QDialogButtonBox>(form_, "buttonBox");
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
}

void PreferencesDialog::setupView() {
    formChild<QCheckBox>(form_, "antialiasCheck")->setChecked(prefBool("plot_antialias", true));
    formChild<QCheckBox>(form_, "englishCheck")->setChecked(prefBool("ui_english", false));

    auto* interval = formChild<QComboBox>(form_, "intervalCombo");
    for (const char* t : kIntervalTexts)
        interval->addItem(tr(t));
    // A policy not found in kIntervals, e.g. 300, falls back to index 1, which is also where the
    // default -1 lands.
    const int policy = prefInt("plot_updatepolicy", -1);
    const auto found = std::find(std::begin(kIntervals), std::end(kIntervals), policy);
    interval->setCurrentIndex(found == std::end(kIntervals) ? 1 : int(found - std::begin(kIntervals)));

    auto* threads = formChild<QSpinBox>(form_, "threadSpinBox");
    // At least one thread is shown, so a stored 0 or negative count shows as 1.
    threads->setValue(std::max(1, prefInt("plot_numthreads", 2)));
    // Qt 5.15 draws text on any thread on every platform it supports, so
    // the thread count is always offered
    auto* icons = formChild<QComboBox>(form_, "iconSizeCombo");
    // Remembered so reject() can undo size changes announced while the dialog was open.
    initialToolbarSize_ = prefInt("toolbar_size", 24);
    for (int s : kIconSizes)
        icons->addItem(QString::number(s), s);
    // A stored size outside kIconSizes, e.g. 40, is appended, so findData below always finds it
    // and the index is never -1.
    if (icons->findData(initialToolbarSize_) < 0)
        icons->addItem(QString::number(initialToolbarSize_), initialToolbarSize_);
    icons->setCurrentIndex(icons->findData(initialToolbarSize_));
    // Each change is announced at once, before OK, so the window resizes its toolbars live;
    // reject() sends the old size back.
    connect(icons, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, icons](int) { Q_EMIT toolbarSizeChanged(icons->currentData().toInt()); });

    auto* theme = formChild<QComboBox>(form_, "colorThemeDefCombo");
    QStringList themes = Colors::colorThemes();
    themes.sort();
    theme->addItems(themes);
    const QString current = prefStr("colortheme_default", QStringLiteral("default-latest"));
    // A stored theme no longer in the list gives -1 from findText, which is clamped to the first
    // sorted entry.
    theme->setCurrentIndex(std::max(0, theme->findText(current)));

    formChild<QLineEdit>(form_, "translationEdit")->setText(prefStr("translation_file"));
    connect(formChild<QPushButton>(form_, "translationBrowseButton"), &QPushButton::clicked, this,
            [this] {
                browseInto("translationEdit", tr("Choose translation file"),
                           tr("Translation file (*.qm)"));
            });
}

void PreferencesDialog::setupFiles() {
    // The two document-directory radios mirror one bool, so exactly one of them starts checked.
    const bool cwd = prefBool("dirname_usecwd", false);
    formChild<QRadioButton>(form_, "dirDocCWDRadio")->setChecked(cwd);
    formChild<QRadioButton>(form_, "dirDocPrevRadio")->setChecked(!cwd);
    const QString exportloc = prefStr("dirname_export_location", QStringLiteral("doc"));
    formChild<QRadioButton>(form_, "dirExportCWDRadio")->setChecked(exportloc == QLatin1String("cwd"));
    formChild<QRadioButton>(form_, "dirExportPrevRadio")
        ->setChecked(exportloc == QLatin1String("prev"));
    // Any value other than cwd or prev, including an unknown one, checks the document radio, which
    // writePreferences stores back as doc.
    formChild<QRadioButton>(form_, "dirExportDocRadio")
        ->setChecked(exportloc != QLatin1String("cwd") && exportloc != QLatin1String("prev"));

    formChild<QCheckBox>(form_, "docFileAddImportPaths")
        ->setChecked(prefBool("docfile_addimportpaths", true));
    formChild<QLineEdit>(form_, "exportTemplSingleEdit")
        ->setText(prefStr("export_template_single", QStringLiteral("%DOCNAME%")));
    formChild<QLineEdit>(form_, "exportTemplMultiEdit")
        ->setText(prefStr("export_template_multi", QStringLiteral("%DOCNAME%_%PAGE00%")));

    formChild<QLineEdit>(form_, "styleLineEdit")->setText(prefStr("stylesheet_default"));
    connect(formChild<QPushButton>(form_, "styleBrowseButton"), &QPushButton::clicked, this, [this] {
        browseInto("styleLineEdit", tr("Choose stylesheet"), tr("Orlix stylesheet (*.ost)"));
    });
    formChild<QLineEdit>(form_, "customLineEdit")->setText(prefStr("custom_default"));
    connect(formChild<QPushButton>(form_, "customBrowseButton"), &QPushButton::clicked, this,
            [this] {
                browseInto("customLineEdit", tr("Choose custom definitions"),
                           tr("Orlix document (*.orx)"));
            });
}

void PreferencesDialog::setupColors() {
    auto* group = formChild<QGroupBox>(form_, "colorGroup");
    // Uses the grid the form gave the group when there is one; otherwise the group gets a new
    // grid.
    auto* grid = qobject_cast<QGridLayout*>(group->layout());
    if (!grid) grid = new QGridLayout(group);
    int row = 0;
    // One row per colour default: label in column 0, Default box in column 1, swatch in column 2,
    // rows counting from 0. The object names carry the colour name so each row can be found by
    // name.
    for (const auto& entry : SettingDB::colorDefaults()) {
        const QString& name = entry.first;
        const auto descr = SettingDB::colorDescription(name);
        auto* label = new QLabel(descr.first, group);
        label->setToolTip(descr.second);
        ColorRow r;
        r.useDefault = new QCheckBox(tr("Default"), group);
        r.useDefault->setObjectName(QStringLiteral("colorDefault_") + name);
        r.useDefault->setToolTip(tr("Use the default color instead of the one chosen here"));
        r.button = new QPushButton(group);
        r.button->setObjectName(QStringLiteral("colorButton_") + name);
        r.button->setIconSize(QSize(16, 16));

        // (use-default flag, colour name); anything else shows the default
        const Value v = settingdb().get(QStringLiteral("color_") + name);
        // Anything but a two-item sequence of a bool and a string keeps usedefault true and the
        // name empty.
        bool usedefault = true;
        QString colorname;
        if (v.isSequence() && v.size() == 2 && v[0].isBool() && v[1].isStr()) {
            usedefault = v[0].toBool();
            colorname = v[1].toStr();
        }
        r.useDefault->setChecked(usedefault);
        r.color = QColor(colorname);
        // An empty or unparsable name gives an invalid QColor, so the swatch then starts from the
        // store's colour for that name.
        if (!r.color.isValid()) r.color = settingdb().color(name);
        colors_.insert(name, r);
        updateSwatch(name);

        // The lambda looks the row up by name when clicked, so it starts from the colour of
        // earlier picks; a cancelled chooser returns an invalid colour and nothing changes.
        connect(r.button, &QPushButton::clicked, this, [this, name] {
            const QColor c = chooseColor(this, colors_[name].color);
            if (c.isValid()) setChosenColor(name, c);
        });
        grid->addWidget(label, row, 0);
        grid->addWidget(r.useDefault, row, 1);
        grid->addWidget(r.button, row, 2);
        ++row;
    }
}

void PreferencesDialog::setupPlugins() {
    auto* list = formChild<QListWidget>(form_, "pluginList");
    list->addItems(prefStrings("plugins"));
    connect(formChild<QPushButton>(form_, "pluginAddButton"), &QPushButton::clicked, this,
            [this, list] {
                const QString f =
                    chooseFile(this, tr("Choose plugin"), tr("Python scripts (*.py)"));
                // New plugins go to the top of the list; writePreferences stores the list in its
                // shown order.
                if (!f.isEmpty()) list->insertItem(0, f);
            });
    connect(formChild<QPushButton>(form_, "pluginRemoveButton"), &QPushButton::clicked, this,
            [list] { delete list->currentItem(); });
}

void PreferencesDialog::setupExternal() {
    formChild<QLineEdit>(form_, "externalPythonPath")->setText(prefStr("external_pythonpath"));
    formChild<QLineEdit>(form_, "externalGhostscript")->setText(prefStr("external_ghostscript"));
    connect(formChild<QPushButton>(form_, "externalGhostscriptBrowse"), &QPushButton::clicked, this,
            [this] {
                browseInto("externalGhostscript", tr("Choose Ghostscript program"),
                           tr("All files (*)"));
            });
    auto* ver = formChild<QCheckBox>(form_, "externalNewVerCheck");
    // Both boxes show the opposite of their stored disabled flag, and a disabled box still shows
    // the stored answer.
    ver->setChecked(!prefBool("vercheck_disabled", false));
    ver->setEnabled(versionChecksInBuild());
    auto* feedback = formChild<QCheckBox>(form_, "externalFeedbackCheck");
    feedback->setChecked(!prefBool("feedback_disabled", false));
    feedback->setEnabled(feedbackInBuild());
}

void PreferencesDialog::setupSecurity() {
    auto* list = formChild<QListWidget>(form_, "securityDirList");
    list->addItems(prefStrings("secure_dirs"));
    auto* add = formChild<QPushButton>(form_, "securityDirAdd");
    auto* remove = formChild<QPushButton>(form_, "securityDirRemove");
    // Remove starts disabled and follows the selection, so it can only act when rows are selected.
    remove->setEnabled(false);
    connect(list, &QListWidget::itemSelectionChanged, this,
            [list, remove] { remove->setEnabled(!list->selectedItems().isEmpty()); });
    connect(add, &QPushButton::clicked, this, [this, list] {
        const QString d = chooseFile(this, tr("Choose secure directory to add"), QString());
        // The empty filter makes chooseFile ask for a directory; a directory already listed with
        // exactly the same text is not added twice.
        if (!d.isEmpty() && list->findItems(d, Qt::MatchExactly).isEmpty()) list->addItem(d);
    });
    connect(remove, &QPushButton::clicked, this, [list] { qDeleteAll(list->selectedItems()); });
}

void PreferencesDialog::browseInto(const char* edit, const QString& title, const QString& filter) {
    const QString f = chooseFile(this, title, filter);
    // A cancelled chooser returns empty and the edit keeps its text.
    if (!f.isEmpty()) formChild<QLineEdit>(form_, edit)->setText(f);
}

QCheckBox* PreferencesDialog::colorDefaultCheck(const QString& name) const {
    // An unknown name gives a default ColorRow, so both getters return null for it.
    return colors_.value(name).useDefault;
}

QPushButton* PreferencesDialog::colorButton(const QString& name) const {
    return colors_.value(name).button;
}

void PreferencesDialog::setChosenColor(const QString& name, const QColor& c) {
    // Unknown names and invalid colours are ignored; a pick unchecks Default so the chosen colour
    // is the one that takes effect.
    if (!colors_.contains(name) || !c.isValid()) return;
    colors_[name].color = c;
    colors_[name].useDefault->setChecked(false);
    updateSwatch(name);
}

void PreferencesDialog::updateSwatch(const QString& name) {
    // A plain 16 by 16 pixmap filled with the colour, matching the icon size set on each button in
    // setupColors.
    QPixmap pix(16, 16);
    pix.fill(colors_[name].color);
    colors_[name].button->setIcon(QIcon(pix));
}

void PreferencesDialog::writePreferences() {
    SettingDB& db = settingdb();
    const auto checked = [this](const char* name) {
        return formChild<QAbstractButton>(form_, name)->isChecked();
    };
    const auto text = [this](const char* name) { return formChild<QLineEdit>(form_, name)->text(); };

    db.set(QStringLiteral("plot_antialias"), Value(checked("antialiasCheck")));
    db.set(QStringLiteral("ui_english"), Value(checked("englishCheck")));
    const int idx = formChild<QComboBox>(form_, "intervalCombo")->currentIndex();
    // The index is clamped to 0..8, the bounds of kIntervals, so an out-of-range index such as -1
    // stores kIntervals[0].
    db.set(QStringLiteral("plot_updatepolicy"), Value(kIntervals[std::clamp(idx, 0, 8)]));
    db.set(QStringLiteral("plot_numthreads"),
           Value(formChild<QSpinBox>(form_, "threadSpinBox")->value()));
    db.set(QStringLiteral("translation_file"), Value(text("translationEdit").trimmed()));
    db.set(QStringLiteral("dirname_usecwd"), Value(checked("dirDocCWDRadio")));
    db.set(QStringLiteral("docfile_addimportpaths"), Value(checked("docFileAddImportPaths")));
    // CWD wins over Prev, and doc is written when neither is checked.
    const char* exportloc = checked("dirExportCWDRadio")    ? "cwd"
                            : checked("dirExportPrevRadio") ? "prev"
                                                            : "doc";
    db.set(QStringLiteral("dirname_export_location"), Value(QString::fromLatin1(exportloc)));
    db.set(QStringLiteral("export_template_single"), Value(text("exportTemplSingleEdit").trimmed()));
    db.set(QStringLiteral("export_template_multi"), Value(text("exportTemplMultiEdit").trimmed()));
    db.set(QStringLiteral("toolbar_size"),
           Value(formChild<QComboBox>(form_, "iconSizeCombo")->currentData().toInt()));
    db.set(QStringLiteral("stylesheet_default"), Value(text("styleLineEdit").trimmed()));
    db.set(QStringLiteral("custom_default"), Value(text("customLineEdit").trimmed()));
    db.set(QStringLiteral("plugins"),
           Value::strings(listItems(formChild<QListWidget>(form_, "pluginList"))));
    db.set(QStringLiteral("colortheme_default"),
           Value(formChild<QComboBox>(form_, "colorThemeDefCombo")->currentText()));
    // Each colour is stored as (use-default flag, #rrggbb name), the shape setupColors reads back;
    // e.g. an unchecked pure red row stores (false, "#ff0000").
    for (auto it = colors_.cbegin(); it != colors_.cend(); ++it)
        db.set(QStringLiteral("color_") + it.key(),
               Value::tuple({Value(it->useDefault->isChecked()),
                             Value(it->color.name(QColor::HexRgb))}));
    db.set(QStringLiteral("picker_to_console"), Value(checked("pickerToConsoleCheck")));
    db.set(QStringLiteral("picker_to_clipboard"), Value(checked("pickerToClipboardCheck")));
    db.set(QStringLiteral("picker_sig_figs"),
           Value(formChild<QSpinBox>(form_, "pickerSigFigs")->value()));
    // Unlike the other path edits, these two texts are stored untrimmed.
    db.set(QStringLiteral("external_pythonpath"), Value(text("externalPythonPath")));
    db.set(QStringLiteral("external_ghostscript"), Value(text("externalGhostscript")));
    // a switch the build turned off keeps the stored answer
    if (formChild<QCheckBox>(form_, "externalNewVerCheck")->isEnabled())
        db.set(QStringLiteral("vercheck_disabled"), Value(!checked("externalNewVerCheck")));
    if (formChild<QCheckBox>(form_, "externalFeedbackCheck")->isEnabled())
        db.set(QStringLiteral("feedback_disabled"), Value(!checked("externalFeedbackCheck")));
    db.set(QStringLiteral("secure_dirs"),
           Value::strings(listItems(formChild<QListWidget>(form_, "securityDirList"))));
}

void PreferencesDialog::accept() {
    writePreferences();
    // Values are assigned first, so writing the store out saves them.
    settingdb().writeSettings();
    QDialog::accept();
}

void PreferencesDialog::reject() {
    // Cancel only has to undo the toolbar size, since nothing reaches the store before OK; the
    // signal fires only when the shown size differs from the one at opening.
    const int shown = formChild<QComboBox>(form_, "iconSizeCombo")->currentData().toInt();
    if (shown != initialToolbarSize_) Q_EMIT toolbarSizeChanged(initialToolbarSize_);
    QDialog::reject();
}
