/*
 * Settings is a named group that owns settings and subgroups in insertion order, with a parallel
 * list of their names; every method keeps the two at the same indices. Removing or destroying a
 * group raises the settings generation, so cached stylesheet references look their targets up
 * again. Groups can be copied, saved as Set lines with slash-separated names, and linked so that
 * default settings refer to the matching stylesheet entry.
 */
#include "setting/settings.h"


#include <algorithm>

Settings::Settings(const QString& name_, const QString& descr_, const QString& usertext_,
                   const QString& pixmap_, const QString& setnsmode_)
    : name(name_), descr(descr_), usertext(usertext_), pixmap(pixmap_), setnsmode(setnsmode_) {}

// Any cached reference target inside this group would dangle, so the generation moves on.
Settings::~Settings() {
    bumpSettingsGeneration();
}

// A duplicate name throws before anything changes. A negative or too large posn appends, so with 2
// entries, posn 5 makes index 2.
Node* Settings::addEntry(std::unique_ptr<Node> n, const QString& entryname, int posn) {
    if (contains(entryname))
        throw std::runtime_error("Name already in settings dictionary");
    Node* raw = n.get();
    if (posn < 0 || posn >= int(entries_.size())) {
        entries_.push_back(std::move(n));
        setnames_.append(entryname);
    } else {
        entries_.insert(entries_.begin() + posn, std::move(n));
        setnames_.insert(posn, entryname);
    }
    return raw;
}

// normalizeStored runs while the setting has no group yet; readonly can only be switched on here,
// not off.
Setting* Settings::add(std::unique_ptr<Setting> s, int posn, bool readonly, const QString&) {
    s->normalizeStored();
    s->parent = this;
    if (readonly)
        s->readonly = true;
    const QString n = s->name;
    return static_cast<Setting*>(addEntry(std::move(s), n, posn));
}

Settings* Settings::add(std::unique_ptr<Settings> g, int posn, bool, const QString& pix) {
    g->parent = this;
    if (!pix.isEmpty())
        g->pixmap = pix;
    const QString n = g->name;
    return static_cast<Settings*>(addEntry(std::move(g), n, posn));
}

// Returns null when the name is missing. Otherwise ownership passes to the caller, and the
// generation is raised because caches may point into the removed entry.
std::unique_ptr<Node> Settings::remove(const QString& entryname) {
    const int idx = setnames_.indexOf(entryname);
    if (idx < 0)
        return nullptr;
    std::unique_ptr<Node> n = std::move(entries_[std::size_t(idx)]);
    entries_.erase(entries_.begin() + idx);
    setnames_.removeAt(idx);
    bumpSettingsGeneration();
    return n;
}

Node* Settings::find(const QString& entryname) const {
    const int idx = setnames_.indexOf(entryname);
    return idx < 0 ? nullptr : entries_[std::size_t(idx)].get();
}

Node* Settings::get(const QString& entryname) const {
    Node* n = find(entryname);
    if (!n)
        throw std::out_of_range(QString("'" + entryname + "' is not a setting").toStdString());
    return n;
}

Setting* Settings::setting(const QString& entryname) const {
    Node* n = get(entryname);
    if (!n->issetting())
        throw std::out_of_range(QString("'" + entryname + "' is not a setting").toStdString());
    return static_cast<Setting*>(n);
}

Settings* Settings::group(const QString& entryname) const {
    Node* n = get(entryname);
    if (!n->issettings())
        throw std::out_of_range(QString("'" + entryname + "' is not a settings group").toStdString());
    return static_cast<Settings*>(n);
}

Value Settings::value(const QString& entryname) const {
    return setting(entryname)->get();
}

void Settings::setValue(const QString& entryname, const Value& v) {
    setting(entryname)->set(v);
}

std::vector<Node*> Settings::getList() const {
    std::vector<Node*> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.get());
    return out;
}

std::vector<Setting*> Settings::getSettingList() const {
    std::vector<Setting*> out;
    for (const auto& e : entries_)
        if (e->issetting())
            out.push_back(static_cast<Setting*>(e.get()));
    return out;
}

QStringList Settings::getSettingNames() const {
    QStringList out;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->issetting())
            out << setnames_[int(i)];
    return out;
}

std::vector<Settings*> Settings::getSettingsList() const {
    std::vector<Settings*> out;
    for (const auto& e : entries_)
        if (e->issettings())
            out.push_back(static_cast<Settings*>(e.get()));
    return out;
}

QStringList Settings::getSettingsNames() const {
    QStringList out;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->issettings())
            out << setnames_[int(i)];
    return out;
}

std::unique_ptr<Settings> Settings::cloneEmpty() const {
    return std::make_unique<Settings>(name, descr, usertext, pixmap, setnsmode);
}

std::unique_ptr<Settings> Settings::copy() const {
    auto g = cloneEmpty();
    g->name = name;
    g->descr = descr;
    g->usertext = usertext;
    g->pixmap = pixmap;
    g->setnsmode = setnsmode;
    // collections come back with their declared entries: replace each by
    // a copy of ours, keeping our order
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Node* e = entries_[i].get();
        g->remove(setnames_[int(i)]);
        if (e->issetting())
            g->add(static_cast<const Setting*>(e)->copy(), int(i));
        else
            g->add(static_cast<const Settings*>(e)->copy(), int(i));
    }
    return g;
}

// Without rootname, this group's own name is left out; its settings are written bare, and subgroup
// Line passes "Line/", giving "Set('Line/color', ...)".
QString Settings::saveText(bool saveall, const QString* rootname) const {
    const QString prefix = rootname ? *rootname + name + QLatin1Char('/') : QString();
    QString out;
    for (const auto& e : entries_) {
        if (e->issetting())
            out += static_cast<const Setting*>(e.get())->saveText(saveall, prefix);
        else
            out += static_cast<const Settings*>(e.get())->saveText(saveall, &prefix);
    }
    return out;
}

QString stylesheetPathOf(const Settings* group) {
    QStringList groups;
    const Node* obj = group;
    for (; obj && !obj->iswidget(); obj = obj->parentNode())
        groups.prepend(obj->nodeName());
    if (!obj)
        return QString();
    // groups is empty when the group given is the widget itself; then no group is removed.
    if (!groups.isEmpty())
        groups.removeFirst(); // the widget's root group
    QString path = QStringLiteral("/StyleSheet/") + static_cast<const WidgetNode*>(obj)->typeName() +
                   QLatin1Char('/');
    for (const auto& g : groups)
        path += g + QLatin1Char('/');
    return path;
}

// The tree top is found once and passed to every resolvePath. Only visible settings that hold a
// reference or their default are linked, and only when the stylesheet path resolves.
void Settings::linkToStylesheet(const QString& rootIn) {
    const QString root = rootIn.isEmpty() ? stylesheetPathOf(this) : rootIn;
    if (root.isEmpty())
        return;
    Node* top = this;
    while (top->parentNode())
        top = top->parentNode();
    for (const auto& e : entries_) {
        if (e->issettings()) {
            auto* g = static_cast<Settings*>(e.get());
            g->linkToStylesheet(root + g->name + QLatin1Char('/'));
            continue;
        }
        auto* s = static_cast<Setting*>(e.get());
        if (s->hidden || !(s->isReference() || s->isDefault()))
            continue;
        const QString path = root + s->name;
        try {
            Reference::resolvePath(s, path.split(QLatin1Char('/')), top);
        } catch (const ReferenceBase::ResolveException&) {
            continue; // no stylesheet entry: keep own default
        }
        ReferencePtr ref;
        if (s->isReference()) {
            const Value old = s->getReference()->value();
            // An existing relative link is kept as the second path: ReferenceMultiple takes the
            // stylesheet target unless the old one needs no more hops and is not default.
            if (old.isStr() && old.toStr().startsWith(QLatin1String("..")))
                ref = std::make_shared<ReferenceMultiple>(QStringList{path, old.toStr()});
        }
        if (!ref)
            ref = Reference::shared(path);
        // Makes the link both the default and the current value, which calls the listeners.
        s->newDefault(ref);
    }
}

