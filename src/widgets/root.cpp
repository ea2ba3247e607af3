/*
 * Defines the document root widget, of type "document", with the page width and height settings
 * and no parent type but "none". It keeps a process-wide, name-keyed list of stylesheet group
 * makers. makeStylesheet builds the "StyleSheet" settings child from those makers plus one group
 * per listed widget type, each holding fresh copies of that type's settings. Calling
 * makeStylesheet again replaces the previous sheet.
 */
#include "widgets/root.h"

#include "setting/settingtypes.h"

using namespace setting;

#include "utils/translate.h"

#include <QCoreApplication>

namespace {

// Looks up translations in the "Root" context through trCached.
QString tr(const char* s) {
    return trCached("Root", s);
}

// A function-local static, built on first use, so registrations that happen during start-up never
// meet an unconstructed vector. Entries keep registration order, and each name appears once.
std::vector<std::pair<QString, Root::GroupMaker>>& globalGroups() {
    static std::vector<std::pair<QString, Root::GroupMaker>> g;
    return g;
}

} // namespace

const WidgetType& Root::staticType() {
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("document");
        w.base = &Widget::baseType();
        w.allowedParents = QStringList{QStringLiteral("none")};
        w.addSettings = [](Settings& s) {
            // the root has no hide setting
            s.add(std::make_unique<Distance>(QStringLiteral("width"), "15cm",
                                             tr("Width of the pages"), tr("Page width")));
            s.add(std::make_unique<Distance>(QStringLiteral("height"), "15cm",
                                             tr("Height of the pages"), tr("Page height")));
        };
        // The root adds no settings that depend on the compatibility level.
        w.addSettingsCompatLevel = [](Settings&, int) {};
        w.create = [](Widget* parent, const QString& name) -> std::unique_ptr<Widget> {
            return std::make_unique<Root>(parent, name);
        };
        return w;
    }();
    return t;
}

Root::Root(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {}

// Registering a name that is already present swaps in the new maker at the old position, so group
// order stays the order of first registration.
void Root::registerStylesheetGroup(const QString& name, GroupMaker maker) {
    for (auto& g : globalGroups()) {
        if (g.first == name) {
            g.second = std::move(maker);
            return;
        }
    }
    globalGroups().emplace_back(name, std::move(maker));
}

// Null when there is no "StyleSheet" child or when that child is a single setting rather than a
// group.
Settings* Root::stylesheet() const {
    Node* n = settings->find(QStringLiteral("StyleSheet"));
    return n && n->issettings() ? static_cast<Settings*>(n) : nullptr;
}

void Root::makeStylesheet(int compatlevel) {
    auto sheet = std::make_unique<Settings>(QStringLiteral("StyleSheet"),
                                            tr("Master settings for document"), tr("Style sheet"),
                                            QStringLiteral("settings_stylesheet"),
                                            QStringLiteral("stylesheet"));
    // Each maker makes a new group for this sheet, so sheets never share group objects.
    for (const auto& g : globalGroups())
        sheet->add(g.second());

    QList<const WidgetType*> types;
    // The document type is kept even if users cannot create it, so the root's own page width and
    // height get a group in the sheet.
    for (const WidgetType* t : WidgetFactory::instance().listWidgetClasses())
        if (t->allowusercreation || t->typeName == QLatin1String("document"))
            types << t;
    // Sorting by type name makes the group order independent of the order in which the factory
    // lists classes.
    std::sort(types.begin(), types.end(),
              [](const WidgetType* a, const WidgetType* b) { return a->typeName < b->typeName; });
    for (const WidgetType* t : types) {
        auto group = std::make_unique<Settings>(t->typeName, QString(), t->typeName,
                                                QStringLiteral("button_") + t->typeName);
        // The type's settings are built in a throwaway collection and then copied, so the sheet
        // holds its own nodes made with the given compat level.
        Settings scratch(QStringLiteral("scratch"));
        if (t->addSettings)
            t->addSettings(scratch);
        if (t->addSettingsCompatLevel)
            t->addSettingsCompatLevel(scratch, compatlevel);
        for (Node* n : scratch.getList()) {
            // A "StyleSheet" node added by a type is not copied, so no stylesheet nests inside
            // another.
            if (n->nodeName() == QLatin1String("StyleSheet"))
                continue;
            if (n->issetting())
                group->add(static_cast<Setting*>(n)->copy());
            else
                group->add(static_cast<Settings*>(n)->copy());
        }
        sheet->add(std::move(group));
    }
    // The old sheet is removed before the new one is added, which keeps only one child named
    // "StyleSheet".
    settings->remove(QStringLiteral("StyleSheet"));
    settings->add(std::move(sheet));
}
