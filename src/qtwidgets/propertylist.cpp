/*
 * Builds the property panel for a settings proxy. PropertyList lays out a two-column grid of
 * SettingLabel and control rows, plus action buttons, collapsible grouped settings, and a
 * TabbedFormatting child when formatting groups should go into tabs. TabbedFormatting makes a tab
 * for each formatting group, plus a "Main" tab for the proxy's own formatting settings, and gives
 * each tab its own PropertyList only when the tab is first shown. Control edits go to the owning
 * proxy's onSettingChanged, and each document modification refreshes labels, the visibility button
 * and the tab icons. Rows live under a body widget that clear() silences and deletes later, and
 * row connections use that body or its children as context, so rebuilding the list from inside one
 * of its own signals leaves no live link to the old rows.
 */
#include "qtwidgets/propertylist.h"

#include "document/document.h"
#include "document/widget.h"
#include "qtwidgets/controls.h"
#include "qtwidgets/settingcontrol.h"
#include "setting/setting.h"
#include "setting/settings.h"
#include "utils/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>

namespace qtwidgets {

namespace {

QString tr(const char* text) {
    // Free strings in this file are translated under the "PropertyList" context.
    return QCoreApplication::translate("PropertyList", text);
}

// An icon of the resources by name, with or without its extension; null
// when there is no such file.
// Widget names come from documents: an "&" must not turn into a shortcut.
QString menuText(QString text) {
    // Each ampersand is doubled: "A&B" becomes "A&&B", which a menu shows as "A&B".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

Setting* hideSettingOf(SettingsProxy* proxy) {
    // With no proxy there is no hide setting.
    return proxy ? proxy->setting(QStringLiteral("hide")) : nullptr;
}

// Disconnect obj and everything under it from the document and silence it:
// what it shows may be about to go away.
void detachTree(QObject* obj, Document* doc) {
    if (!obj)
        return;
    QList<QObject*> all = obj->findChildren<QObject*>();
    // The root is included so that obj itself is detached as well as its descendants.
    all.prepend(obj);
    for (QObject* o : all) {
        // Only connections from the document are removed; any others stay but are silenced by the
        // block below.
        if (doc)
            QObject::disconnect(doc, nullptr, o, nullptr);
        // Signals are never unblocked here; the objects stay silent until they are deleted.
        o->blockSignals(true);
    }
}

} // namespace

// ---------------------------------------------------------------- label

SettingLabel::SettingLabel(Setting* setting, SettingsProxy* proxy, QWidget* parent)
    : QWidget(parent), setting_(setting), proxy_(proxy), text_(new QLabel(this)),
      icon_(new QLabel(this)) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(text_, 1);
    l->addWidget(icon_);
    // A fixed size keeps the text from shifting when the icon changes between states.
    icon_->setFixedSize(16, 16);
    // StrongFocus lets Tab reach the label, so Space can open its menu from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    // Plain text keeps setting names from being read as rich text.
    text_->setTextFormat(Qt::PlainText);
    text_->setText(setting->usertext.isEmpty() ? setting->name : setting->usertext);
    updateLook();
}

bool SettingLabel::isBold() const {
    // Reports the bold state set by updateLook, meaning the setting is multivalued or not at its
    // default.
    return text_->font().bold();
}

bool SettingLabel::isItalic() const {
    return text_->font().italic();
}

void SettingLabel::updateLook() {
    QString tip = setting_->descr;
    // For a linked setting, the tooltip adds the paths it is linked to.
    if (setting_->isReference())
        tip += QStringLiteral("\nLinked to: %1")
                   .arg(setting_->getReference()->getPaths().join(QStringLiteral(", ")));
    setToolTip(tip);
    // A multivalued setting is bold and italic, a changed setting is bold, and a setting at its
    // default is plain.
    const bool multi = proxy_ && proxy_->multivalued(setting_->name);
    QFont f = text_->font();
    f.setBold(multi || !setting_->isDefault());
    f.setItalic(multi);
    text_->setFont(f);
    updateIcon();
}

void SettingLabel::updateIcon() {
    QString state = QStringLiteral("blank");
    // An arrow appears while hovered, focused or while the menu is open. Otherwise a changed
    // linked setting shows the link look, and everything else is blank.
    if (hover_ || hasFocus() || menuopen_)
        state = QStringLiteral("downarrow");
    else if (setting_->isReference() && !setting_->isDefault())
        state = QStringLiteral("link");
    // An unchanged state returns early, so hover and focus events do not keep reloading the icon.
    if (state == iconstate_)
        return;
    iconstate_ = state;
    // Each state maps to a resource icon name and a fallback text used when that resource is
    // missing.
    static const std::map<QString, std::pair<QString, QString>> looks = {
        {QStringLiteral("downarrow"), {QStringLiteral("downarrow"), QStringLiteral("\u25be")}},
        {QStringLiteral("link"), {QStringLiteral("link"), QStringLiteral("\u21c4")}},
        {QStringLiteral("blank"), {QStringLiteral("downarrow_blank"), QString()}},
    };
    const auto& look = looks.at(state);
    const QIcon icon = resourceIcon(look.first);
    // A missing resource icon clears the pixmap and shows the fallback text instead; for the blank
    // state that text is empty.
    if (!icon.isNull()) {
        icon_->setPixmap(icon.pixmap(16, 16));
    } else {
        icon_->setPixmap(QPixmap());
        icon_->setText(look.second);
    }
}

std::unique_ptr<QMenu> SettingLabel::makeMenu() {
    // The menu is built afresh each time. Its actions capture raw pointers, which holds only
    // because popupMenu runs the menu synchronously and discards it afterwards.
    auto menu = std::make_unique<QMenu>();
    Document* doc = proxy_ ? proxy_->document() : nullptr;
    SettingsProxy* proxy = proxy_;
    Setting* s = setting_;
    const QString name = s->name;
    QObject::connect(menu->addAction(tr("Reset to default")), &QAction::triggered,
                     [proxy, name] { if (proxy) proxy->resetToDefault(name); });

    Widget* w = Widget::of(s);
    // Copy and default-style entries need a widget that owns the setting and a document, and are
    // left out for settings under /StyleSheet/.
    const bool stylesheet = s->path().startsWith(QLatin1String("/StyleSheet/"));
    if (w && doc && !stylesheet) {
        QMenu* copy = menu->addMenu(tr("Copy to"));
        const QString type = menuText(w->typeName());
        // The three scoped targets share one pattern: copySettingTo with the widgets copyTargets
        // picks for that scope.
        const auto addCopy = [&](const QString& text, CopyScope scope) {
            QObject::connect(copy->addAction(text), &QAction::triggered, [doc, s, scope] {
                copySettingTo(doc, s, copyTargets(s, scope));
            });
        };
        addCopy(tr("all '%1' widgets").arg(type), CopyScope::AllOfType);
        addCopy(tr("'%1' siblings").arg(type), CopyScope::Siblings);
        addCopy(tr("'%1' widgets called '%2'").arg(type, menuText(w->name)), CopyScope::SameName);
        copy->addSeparator();
        // One action for each other widget of the same type, labelled with its path.
        for (Widget* other : otherWidgetsOfType(s)) {
            QObject::connect(copy->addAction(menuText(other->path())), &QAction::triggered,
                             [doc, s, other] { copySettingTo(doc, s, {other}); });
        }
        QAction* def = menu->addAction(tr("Use as default style"));
        // Disabled when the setting has no stylesheet counterpart to become the default.
        def->setEnabled(stylesheetCounterpart(doc, s) != nullptr);
        QObject::connect(def, &QAction::triggered, [doc, s] { makeStylesheetDefault(doc, s); });
    }
    // Unlink is offered only for linked settings when a document is present.
    if (s->isReference() && doc) {
        menu->addSeparator();
        QObject::connect(menu->addAction(tr("Unlink setting")), &QAction::triggered,
                         [doc, s] { unlinkSetting(doc, s); });
    }
    return menu;
}

void SettingLabel::popupMenu() {
    // A menu action can rebuild the property list and delete this label during exec; the guard
    // detects that afterwards.
    QPointer<SettingLabel> self(this);
    std::unique_ptr<QMenu> menu = makeMenu();
    // menuopen_ keeps the arrow visible while the pointer moves from the label into the menu.
    menuopen_ = true;
    updateIcon();
    // The menu opens at the label's lower-left corner, and exec blocks until it closes.
    menu->exec(mapToGlobal(QPoint(0, height())));
    if (!self)
        return; // the list was rebuilt by what the menu did
    menuopen_ = false;
    updateIcon();
}

void SettingLabel::mouseReleaseEvent(QMouseEvent* e) {
    // A release of any mouse button opens the menu.
    e->accept();
    popupMenu();
}

void SettingLabel::keyPressEvent(QKeyEvent* e) {
    // Space opens the menu; every other key goes to QWidget.
    if (e->key() == Qt::Key_Space) {
        e->accept();
        popupMenu();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SettingLabel::enterEvent(QEvent* e) {
    // Hover only changes the icon, through updateIcon's state priority.
    hover_ = true;
    updateIcon();
    QWidget::enterEvent(e);
}

void SettingLabel::leaveEvent(QEvent* e) {
    hover_ = false;
    updateIcon();
    QWidget::leaveEvent(e);
}

void SettingLabel::focusInEvent(QFocusEvent* e) {
    // The base handler runs first, then the icon is recomputed from the new focus state.
    QWidget::focusInEvent(e);
    updateIcon();
}

void SettingLabel::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    updateIcon();
}

// ---------------------------------------------------------------- visibility

VisibilityButton::VisibilityButton(Setting* hide, SettingsProxy* proxy, QWidget* parent)
    : QPushButton(parent), hide_(hide), proxy_(proxy) {
    setFlat(true);
    // NoFocus keeps clicks from taking focus away from the setting rows.
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(24, 12));
    connect(this, &QPushButton::clicked, this, [this] {
        // A hide setting with no readable value counts as visible, so clicking it hides.
        const std::optional<Value> v = readSetting(hide_);
        // The change goes through the proxy; the icon is updated later by
        // PropertyList::documentChanged, not here.
        proxy_->onSettingChanged(this, hide_, Value(!(v && v->toBool())));
    });
    updateLook();
}

void VisibilityButton::updateLook() {
    const std::optional<Value> v = readSetting(hide_);
    const bool hidden = v && v->toBool();
    // The greyed eye stands for hidden and the plain eye for visible.
    const QIcon icon = resourceIcon(hidden ? QStringLiteral("orlix-eye-grey")
                                           : QStringLiteral("orlix-eye"));
    setIcon(icon);
    // Text replaces the icon only when the icon resource is missing.
    setText(icon.isNull() ? (hidden ? tr("Hidden") : tr("Visible")) : QString());
    setToolTip(hidden ? tr("Hidden (click to show; set hide to False)")
                      : tr("Visible (click to hide; set hide to True)"));
}

// ---------------------------------------------------------------- tabs

TabbedFormatting::TabbedFormatting(std::shared_ptr<SettingsProxy> proxy,
                                   const ActionRunner& runner, QWidget* parent)
    : QTabWidget(parent), proxy_(std::move(proxy)), runner_(runner) {
    setUsesScrollButtons(true);
    const std::vector<Setting*> settings = proxy_->settingList();
    // A Main tab exists only when the proxy itself has at least one formatting setting.
    const bool mainformatting = std::any_of(settings.begin(), settings.end(),
                                            [](Setting* s) { return s->formatting; });
    if (mainformatting)
        tabs_.push_back({proxy_.get(), true, resourceIcon(QStringLiteral("settings_main"))});
    for (SettingsProxy* g : proxy_->settingsProxyList()) {
        const QString mode = g->setnsmode();
        // Child groups in any other mode get no tab.
        if (mode == QLatin1String("formatting") || mode == QLatin1String("widgetsettings"))
            tabs_.push_back({g, false, resourceIcon(g->pixmap())});
    }
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const Tab& t = tabs_[i];
        const QString title = t.main ? tr("Main") : t.proxy->usertext();
        const QString tip = t.main ? tr("Main formatting") : t.proxy->usertext();
        // tabs carry icons only; a group without an icon file shows its title
        const int index = addTab(new QWidget, t.icon, t.icon.isNull() ? title : QString());
        setTabToolTip(index, tip);
    }
    // Lists are built lazily, when a tab is first selected.
    connect(this, &QTabWidget::currentChanged, this, [this](int i) { fill(i); });
    // The tab that is current at construction is filled straight away.
    if (count() > 0)
        fill(currentIndex());
    if (Document* doc = proxy_->document())
        connect(doc, &Document::signalModified, this, [this] { updateIcons(); });
    updateIcons();
}

PropertyList* TabbedFormatting::tabList(int i) {
    fill(i);
    // The index is bounds-checked again because fill ignores invalid indexes; out of range gives
    // null.
    return i >= 0 && i < int(tabs_.size()) ? tabs_[std::size_t(i)].list : nullptr;
}

void TabbedFormatting::fill(int i) {
    // Out-of-range indexes and tabs already filled are left alone, so fill runs at most once per
    // tab.
    if (i < 0 || i >= int(tabs_.size()) || tabs_[std::size_t(i)].list)
        return;
    Tab& t = tabs_[std::size_t(i)];
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The Main tab lists only formatting settings, while a group tab shows formatting together
    // with the group's other settings.
    auto* list = new PropertyList(proxy_->document(), !t.main, t.main);
    list->setActionRunner(runner_);
    const QString title = t.main ? tr("Main") : t.proxy->usertext();
    const QString tip = t.main ? tr("Main formatting") : t.proxy->usertext();
    // the list keeps the whole proxy tree alive, shared with this view
    list->updateProperties(std::shared_ptr<SettingsProxy>(proxy_, t.proxy), title, tip);
    scroll->setWidget(list);
    t.list = list;
    // The placeholder's icon, text and tooltip are kept so the rebuilt tab looks the same.
    QWidget* old = widget(i);
    const QIcon icon = tabIcon(i);
    const QString text = tabText(i);
    const QString tooltip = tabToolTip(i);
    // Blocking stops removeTab and insertTab from emitting currentChanged, which would call fill
    // again partway through this swap.
    const QSignalBlocker block(this);
    const int current = currentIndex();
    removeTab(i);
    insertTab(i, scroll, icon, text);
    setTabToolTip(i, tooltip);
    // Removing a tab may move the selection, so the earlier current index is restored.
    setCurrentIndex(current);
    // QTabWidget::removeTab does not delete the page, so the placeholder is deleted here.
    delete old;
}

void TabbedFormatting::updateIcons() {
    // Once the proxy is no longer alive its settings are not read.
    if (!proxy_->alive())
        return;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const Tab& t = tabs_[i];
        // The Main tab is never dimmed; group tabs follow their own hide setting.
        Setting* hide = t.main ? nullptr : hideSettingOf(t.proxy);
        const std::optional<Value> v = hide ? readSetting(hide) : std::nullopt;
        const bool hidden = v && v->toBool();
        if (!t.icon.isNull()) {
            // A hidden group shows its icon in Disabled mode.
            setTabIcon(int(i), hidden ? QIcon(t.icon.pixmap(16, 16, QIcon::Disabled)) : t.icon);
        } else {
            // Tabs without an icon show hidden state through a disabled text colour instead.
            tabBar()->setTabTextColor(int(i), palette().color(hidden ? QPalette::Disabled
                                                                       : QPalette::Active,
                                                              QPalette::WindowText));
        }
    }
}

void TabbedFormatting::detach() {
    detachTree(this, proxy_->document());
}

// ---------------------------------------------------------------- list

PropertyList::PropertyList(Document* doc, bool showformatting, bool onlyformatting,
                           QWidget* parent)
    : QWidget(parent), doc_(doc), showformatting_(showformatting),
      onlyformatting_(onlyformatting) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Labels and the visibility button are refreshed whenever the document changes.
    if (doc_)
        connect(doc_, &Document::signalModified, this, [this] { documentChanged(); });
}

PropertyList::~PropertyList() = default;

void PropertyList::detach() {
    // Once detached, documentChanged ignores further modifications.
    detached_ = true;
    detachTree(this, doc_);
}

void PropertyList::clear() {
    if (body_) {
        // the rows may be inside a signal of their own controls: let them
        // go once it returns, deaf to everything meanwhile
        detachTree(body_, doc_);
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
    }
    // The maps point into the old body, so they are emptied together with it.
    rows_.clear();
    actions_.clear();
    groupbuttons_.clear();
    tabs_ = nullptr;
    visibility_ = nullptr;
}

void PropertyList::updateProperties(std::shared_ptr<SettingsProxy> proxy, const QString& title,
                                    const QString& tooltip) {
    // Any earlier rows are removed first, even if the new proxy turns out to be null.
    clear();
    proxy_ = std::move(proxy);
    // A null proxy leaves the list empty.
    if (!proxy_)
        return;
    SettingsProxy* p = proxy_.get();

    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* grid = new QGridLayout(body_);
    grid->setContentsMargins(4, 4, 4, 4);
    const int spacing = style()->layoutSpacing(QSizePolicy::DefaultType, QSizePolicy::DefaultType,
                                               Qt::Vertical);
    // Half the style's vertical spacing, with 6 assumed when the style reports a negative value: 6
    // or a negative value gives 3, and 9 gives 4.
    grid->setSpacing(std::max(0, (spacing < 0 ? 6 : spacing) / 2));
    int row = 0;

    if (!title.isEmpty()) {
        auto* panel = new QFrame;
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        auto* l = new QHBoxLayout(panel);
        l->setContentsMargins(2, 2, 2, 2);
        // The visibility button appears only when the proxy has a "hide" setting.
        if (Setting* hide = hideSettingOf(p)) {
            visibility_ = new VisibilityButton(hide, p);
            l->addWidget(visibility_);
        }
        auto* t = new QLabel(title);
        t->setTextFormat(Qt::PlainText);
        t->setToolTip(tooltip);
        l->addWidget(t, 1);
        // The title panel spans both columns.
        grid->addWidget(panel, row++, 0, 1, 2);
    }

    // Action buttons appear only in lists that do not show formatting.
    if (!showformatting_) {
        for (const WidgetAction* a : p->actionsList()) {
            const QString text = a->usertext.isEmpty() ? a->name : a->usertext;
            auto* label = new QLabel(text);
            label->setTextFormat(Qt::PlainText);
            grid->addWidget(label, row, 0);
            auto* button = new QPushButton(text);
            button->setToolTip(a->descr);
            // The connection ends with body_, and runner_ is read at click time, so a runner set
            // later still applies.
            connect(button, &QPushButton::clicked, body_, [this, p, a] { p->onAction(a, runner_); });
            grid->addWidget(button, row++, 1);
            // Keyed by action name, for actionButton.
            actions_[a->name] = button;
        }
    }

    const std::vector<ProxyEntry> entries = p->childProxyList();
    const bool hasgroups = std::any_of(entries.begin(), entries.end(),
                                       [](const ProxyEntry& e) { return e.group != nullptr; });
    // When formatting groups exist and formatting is wanted, they all go into tabs built over the
    // shared proxy_, in place of flat rows.
    if (hasgroups && showformatting_) {
        tabs_ = new TabbedFormatting(proxy_, runner_);
        grid->addWidget(tabs_, row++, 0, 1, 2);
    } else {
        // "hide" goes last
        std::vector<ProxyEntry> ordered;
        // Only the last entry named "hide" is kept and moved to the end of the list.
        ProxyEntry hide;
        for (const ProxyEntry& e : entries) {
            if (e.setting && e.setting->name == QLatin1String("hide"))
                hide = e;
            else
                ordered.push_back(e);
        }
        if (hide.setting)
            ordered.push_back(hide);
        for (const ProxyEntry& e : ordered) {
            if (e.group) {
                // Only groups in "groupedsetting" mode become rows, and never in an
                // only-formatting list; other groups are skipped.
                if (!onlyformatting_ && e.group->setnsmode() == QLatin1String("groupedsetting"))
                    addGroupedRow(grid, row, e.group);
                continue;
            }
            Setting* s = e.setting;
            if (s->hidden)
                continue;
            // With showformatting_ and onlyformatting_ both false, only non-formatting settings
            // appear. The Main tab (false, true) shows only formatting settings, and a group tab
            // (true, false) shows both kinds.
            const bool wanted = s->formatting ? (showformatting_ || onlyformatting_)
                                              : !onlyformatting_;
            if (wanted)
                addSettingRow(grid, row++, s, p, QString());
        }
    }
    // An empty stretch row after the last row keeps the rows at the top; column 1 takes the spare
    // width.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
}

void PropertyList::addSettingRow(QGridLayout* grid, int row, Setting* s, SettingsProxy* proxy,
                                 const QString& prefix) {
    auto* label = new SettingLabel(s, proxy);
    SettingControl* control = makeSettingControl(s, doc_);
    connect(control, &SettingControl::sigSettingChanged, body_,
            [proxy](QWidget* c, Setting* setting, const Value& v) {
                proxy->onSettingChanged(c, setting, v);
            });
    connect(control, &SettingControl::sigShowHide, body_,
            [this, prefix](const QStringList& show, const QStringList& hide) {
                // Names from the control are relative to its group, so prefix "Border/" turns
                // "style" into "Border/style", matching the rows_ keys.
                const auto prefixed = [&](const QStringList& names) {
                    QStringList out;
                    for (const QString& n : names)
                        out << prefix + n;
                    return out;
                };
                showHideSettings(prefixed(show), prefixed(hide));
            });
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1);
    // The row starts shown and is keyed by prefix plus setting name.
    rows_[prefix + s->name] = Row{label, control, false};
}

// row is advanced twice: once for the head row and once for the collapsible panel.
void PropertyList::addGroupedRow(QGridLayout* grid, int& row, SettingsProxy* group) {
    const std::vector<Setting*> settings = group->settingList();
    // A group without settings adds no rows and no button.
    if (settings.empty())
        return;
    const QString prefix = group->name() + QLatin1Char('/');
    auto* button = new QPushButton(QStringLiteral("+"));
    button->setFlat(true);
    button->setCheckable(true);
    button->setMaximumWidth(16);
    // The button is keyed by the group name without the slash.
    groupbuttons_[group->name()] = button;

    // the first setting shares the row with the button
    auto* head = new QWidget;
    auto* hl = new QHBoxLayout(head);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(button);
    auto* headgrid = new QGridLayout;
    headgrid->setContentsMargins(0, 0, 0, 0);
    hl->addLayout(headgrid, 1);
    grid->addWidget(head, row, 0);
    {
        Setting* first = settings.front();
        auto* label = new SettingLabel(first, group);
        SettingControl* control = makeSettingControl(first, doc_);
        connect(control, &SettingControl::sigSettingChanged, body_,
                [group](QWidget* c, Setting* s, const Value& v) { group->onSettingChanged(c, s, v); });
        headgrid->addWidget(label, 0, 0);
        // The first control goes straight into column 1 of the outer grid, so it lines up with
        // ungrouped controls.
        grid->addWidget(control, row, 1);
        rows_[prefix + first->name] = Row{label, control, false};
    }
    ++row;

    auto* panel = new QFrame;
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* pgrid = new QGridLayout(panel);
    pgrid->setContentsMargins(4, 4, 4, 4);
    int prow = 0;
    // The remaining settings, skipping hidden ones, go into the panel with the group prefix.
    for (std::size_t i = 1; i < settings.size(); ++i)
        if (!settings[i]->hidden)
            addSettingRow(pgrid, prow++, settings[i], group, prefix);
    pgrid->setColumnStretch(1, 1);
    // The panel starts collapsed, matching the unchecked "+".
    panel->hide();
    grid->addWidget(panel, row++, 0, 1, 2);
    connect(button, &QPushButton::toggled, panel, [button, panel](bool on) {
        // The button shows "-" while the panel is open and "+" while it is closed.
        button->setText(on ? QStringLiteral("-") : QStringLiteral("+"));
        panel->setVisible(on);
    });
}

void PropertyList::showHideSettings(const QStringList& show, const QStringList& hide) {
    const auto apply = [this](const QStringList& names, bool visible) {
        for (const QString& n : names) {
            auto it = rows_.find(n);
            if (it == rows_.end())
                continue;
            // The flag feeds rowShown, separate from the widgets' own visibility.
            it->second.hidden = !visible;
            it->second.label->setVisible(visible);
            it->second.control->setVisible(visible);
        }
    };
    apply(show, true);
    // Hiding runs after showing, so a name in both lists ends hidden.
    apply(hide, false);
}

void PropertyList::documentChanged() {
    // Nothing is refreshed once the list is detached, has no proxy, or its proxy is no longer
    // alive.
    if (detached_ || !proxy_ || !proxy_->alive())
        return;
    for (auto& r : rows_)
        r.second.label->updateLook();
    if (visibility_)
        visibility_->updateLook();
}

SettingLabel* PropertyList::label(const QString& name) const {
    // Grouped rows are found under "group/name"; unknown names give null.
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second.label;
}

SettingControl* PropertyList::control(const QString& name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second.control;
}

bool PropertyList::rowShown(const QString& name) const {
    auto it = rows_.find(name);
    // Unknown names count as not shown.
    return it != rows_.end() && !it->second.hidden;
}

QPushButton* PropertyList::actionButton(const QString& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

QPushButton* PropertyList::groupButton(const QString& name) const {
    auto it = groupbuttons_.find(name);
    return it == groupbuttons_.end() ? nullptr : it->second;
}

} // namespace qtwidgets
