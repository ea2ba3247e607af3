/*
 * Settings hold either a normalised plain value or a reference to another setting, found by a
 * slash-separated path through the tree of groups. get() follows reference chains down to a plain
 * value. References to stylesheet paths cache their target per tree root, and a global generation
 * counter, raised whenever a group is removed or destroyed, invalidates those caches. Change
 * listeners live in a list shared with their connections. While a setting holds a reference, each
 * listener is copied onto the reference targets and moved whenever the reference changes.
 */
#include "setting/setting.h"

#include "setting/settings.h"
#include "utils/translate.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <atomic>

namespace {

// Starts at 1 while a Reference's resolvedGeneration_ starts at 0, so an unused cache can never
// look current.
std::atomic<quint64> g_generation{1};

constexpr const TrContext& trSetting = trctx::Setting;

} // namespace

quint64 settingsGeneration() {
    return g_generation.load(std::memory_order_relaxed);
}

void bumpSettingsGeneration() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- references

Reference::Reference(const QString& path) : path_(path), parts_(path.split(QLatin1Char('/'))) {
    // A leading '/' gives an empty first part, so "/StyleSheet/line/color" splits into ["",
    // "StyleSheet", "line", "color"] and is cached; "/StyleSheet" alone has two parts and is not.
    cacheable_ = parts_.size() > 2 && parts_[1] == QLatin1String("StyleSheet");
}

// A leading empty part starts the walk at top or the tree root. '..' climbs one level but stays
// put at the root, empty parts from doubled or trailing slashes are skipped, and other parts go
// through referenceChild. For "../Line/color" from a setting in group G, the walk goes G, G's
// parent, its child Line, then setting color. Throws ResolveException if from has no group, a part
// is missing or the walk ends on a group.
Setting* Reference::resolvePath(const Setting* from, const QStringList& parts, Node* top) {
    Node* item = from->parent;
    if (!item)
        throw ResolveException("Setting is not in a settings group");
    int start = 0;
    if (!parts.isEmpty() && parts[0].isEmpty()) {
        if (top) {
            item = top;
        } else {
            while (item->parentNode())
                item = item->parentNode();
        }
        start = 1;
    }
    for (int i = start; i < parts.size(); ++i) {
        const QString& p = parts[i];
        if (p == QLatin1String("..")) {
            if (item->parentNode())
                item = item->parentNode();
        } else if (p.isEmpty()) {
            continue;
        } else {
            Node* next = item->referenceChild(p);
            if (!next)
                throw ResolveException("Cannot resolve reference path '" +
                                       parts.join(QLatin1Char('/')).toStdString() + "'");
            item = next;
        }
    }
    if (!item->issetting())
        throw ResolveException("Reference does not point to a setting");
    return static_cast<Setting*>(item);
}

// Interned objects are never removed from the table and are shared by every setting that links to
// that path, so their single cache entry is shared too; resolve therefore checks the tree root.
// The mutex guards only the table.
std::shared_ptr<Reference> Reference::shared(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')))
        return std::make_shared<Reference>(path);
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<Reference>> interned;
    QMutexLocker lock(&mutex);
    auto& r = interned[path];
    if (!r)
        r = std::make_shared<Reference>(path);
    return r;
}

// Paths that are not cacheable are resolved afresh on every call. A cached target is reused only
// under the same tree root and while the generation is unchanged; any other case resolves again
// and overwrites the cache.
Setting* Reference::resolve(const Setting* from) const {
    if (!cacheable_)
        return resolvePath(from, parts_);
    // the same stylesheet path leads to different settings in different
    // documents, so the cache remembers whose root it was found under
    const Node* root = from;
    while (root->parentNode())
        root = root->parentNode();
    if (resolved_ && resolvedRoot_ == root && resolvedGeneration_ == settingsGeneration())
        return resolved_;
    Setting* target = resolvePath(from, parts_);
    resolved_ = target;
    resolvedRoot_ = root;
    resolvedGeneration_ = settingsGeneration();
    return target;
}

std::shared_ptr<ReferenceBase> Reference::clone() const {
    return shared(path_);
}

ReferenceMultiple::ReferenceMultiple(const QStringList& paths) : paths_(paths) {
    refs_.reserve(std::size_t(paths.size()));
    for (const auto& p : paths)
        refs_.emplace_back(p);
}

// Every path is resolved, then followed through the target's own references to a plain setting,
// counting hops (1 for a direct hit); paths that fail or pass 1000 hops are skipped. The first
// success is taken, and a later one replaces it when it needs no more hops and its end setting is
// not at its default. With paths [A, B], where A takes 1 hop and B takes 2, A stays; if B took 1
// hop and was not default, B would win.
Setting* ReferenceMultiple::resolve(const Setting* from) const {
    Setting* best = nullptr;
    int bestcount = 99999;
    for (const auto& ref : refs_) {
        Setting* target = nullptr;
        int count = 1;
        try {
            target = ref.resolve(from);
            // follow the target's own references, counting jumps
            for (int guard = 0; target->isReference(); ++guard) {
                if (guard > 1000)
                    throw ResolveException("Reference loop");
                target = target->getReference()->resolve(target);
                ++count;
            }
        } catch (const ResolveException&) {
            continue;
        }
        if (!best) {
            best = target;
            bestcount = count;
        } else if (count <= bestcount && !target->isDefault()) {
            best = target;
            bestcount = count;
        }
    }
    if (!best)
        throw ResolveException("Not linked to any settings");
    return best;
}

std::shared_ptr<ReferenceBase> ReferenceMultiple::clone() const {
    return std::make_shared<ReferenceMultiple>(paths_);
}

// ---------------------------------------------------------------- setting

Setting::Setting(const QString& name_, const Value& defaultValue, const QString& descr_,
                 const QString& usertext_, bool formatting_, bool hidden_)
    : name(name_), descr(descr_), usertext(usertext_), formatting(formatting_), hidden(hidden_),
      default_(defaultValue), value_(defaultValue) {
    // The constructor stores the default as is; value types normalise their
    // own defaults in their constructors through set().
}

// Used through cloneEmpty: the copy starts outside any group, with no listeners and its own
// reference objects from clone(). For an absolute Reference path, that object is the interned one.
Setting::Setting(const Setting& o)
    : Node(), readonly(o.readonly), parent(nullptr), name(o.name), descr(o.descr),
      usertext(o.usertext), formatting(o.formatting), hidden(o.hidden), default_(o.default_),
      defaultRef_(o.defaultRef_ ? o.defaultRef_->clone() : nullptr), value_(o.value_),
      ref_(o.ref_ ? o.ref_->clone() : nullptr) {}

Node* Setting::parentNode() const {
    return parent;
}

std::unique_ptr<Setting> Setting::cloneEmpty() const {
    return std::make_unique<Setting>(name, Value(), descr, usertext, formatting, hidden);
}

// cloneEmpty keeps the concrete type and its parameters. Value, default and references are then
// copied over directly, without normalising them again.
std::unique_ptr<Setting> Setting::copy() const {
    auto s = cloneEmpty();
    s->name = name;
    s->descr = descr;
    s->usertext = usertext;
    s->formatting = formatting;
    s->hidden = hidden;
    s->readonly = readonly;
    s->default_ = default_;
    s->defaultRef_ = defaultRef_ ? defaultRef_->clone() : nullptr;
    s->value_ = value_;
    s->ref_ = ref_ ? ref_->clone() : nullptr;
    return s;
}

// Each hop resolves the next reference relative to the setting that holds it. The end setting's
// virtual get() supplies the value, so a SettingBackwardCompat at the end forwards further. More
// than 1000 hops throws ResolveException.
Value Setting::get() const {
    if (ref_) {
        const Setting* s = this;
        // follow chains iteratively so that a reference loop cannot recurse
        for (int guard = 0; s->ref_; ++guard) {
            if (guard > 1000)
                throw ReferenceBase::ResolveException("Reference loop");
            s = s->ref_->resolve(s);
        }
        return s->get();
    }
    return value_;
}

// normalize runs before anything is stored, so if it throws, the old value or reference stays.
// Dropping a reference withdraws the forwarded listener copies from the old targets before the
// listeners are called.
void Setting::set(const Value& v) {
    Value n = normalize(v);
    value_ = std::move(n);
    if (ref_) {
        ref_.reset();
        repointListeners();
    }
    emitModified();
}

// A null reference becomes an empty plain value through the virtual set, so subclass overrides
// apply. The reference itself is not normalised, and listeners move onto its targets before they
// are called.
void Setting::set(const ReferencePtr& ref) {
    if (!ref) {
        set(Value());
        return;
    }
    value_ = Value();
    ref_ = ref;
    repointListeners();
    emitModified();
}

// Like set(Value), but no listener is called; forwarded copies are still withdrawn.
void Setting::setSilent(const Value& v) {
    value_ = normalize(v);
    if (ref_) {
        ref_.reset();
        repointListeners();
    }
}

const ReferencePtr& Setting::getReference() const {
    if (!ref_)
        throw std::invalid_argument("Setting is not a reference");
    return ref_;
}

// Empty when no widget is above the setting; otherwise, for example, "/StyleSheet/<widget
// type>/Line/color" for setting color in group Line below the widget's root group.
QString Setting::getStylesheetLink() const {
    const QString group = stylesheetPathOf(parent);
    return group.isEmpty() ? QString() : group + name;
}

void Setting::linkToStylesheet() {
    set(ReferencePtr(Reference::shared(getStylesheetLink())));
}

// Compares path text only, so a ReferenceMultiple, whose value is a list, never counts as the
// default link.
bool Setting::isDefaultLink() const {
    if (!ref_)
        return false;
    const Value v = ref_->value();
    return v.isStr() && v.toStr() == getStylesheetLink();
}

QString Setting::path() const {
    // groups below the widget's root group, then the name
    QStringList parts{name};
    const Node* obj = parent;
    for (; obj && !obj->iswidget(); obj = obj->parentNode())
        parts.prepend(obj->nodeName());
    // With no widget above, the result is every group name up to the top plus the name, or just
    // the name when there is no group.
    if (!obj)
        return parts.join(QLatin1Char('/'));
    // The outermost group collected is the widget's root group and is left out: with widget path
    // "/page1/graph1" and groups [root, Line], setting color gives "/page1/graph1/Line/color".
    parts.removeFirst();
    QString wpath = static_cast<const WidgetNode*>(obj)->path();
    if (!wpath.endsWith(QLatin1Char('/')))
        wpath += QLatin1Char('/');
    return wpath + parts.join(QLatin1Char('/'));
}

QString Setting::toUIText() const {
    return QString();
}

Value Setting::fromUIText(const QString& text) const {
    return Value(text);
}

Value Setting::normalize(const Value& v) const {
    return v;
}

// A reference is written as SetToReference with its path text or list, a value as Set with its
// repr. For example, rootname "Line/" and name color give "Set('Line/color', ...)".
QString Setting::saveText(bool saveall, const QString& rootname) const {
    if (readonly)
        return QString();
    if (!saveall && isDefault())
        return QString();
    const QString fullname = rootname + name;
    if (ref_)
        return QStringLiteral("SetToReference('") + fullname + QStringLiteral("', ") +
               ref_->value().repr() + QStringLiteral(")\n");
    return QStringLiteral("Set('") + fullname + QStringLiteral("', ") + value_.repr() +
           QStringLiteral(")\n");
}

// ---------------------------------------------------------------- listeners

struct SettingListeners {
    // Ids come from nextId, which only counts up, so a stale connection's id never matches a later
    // listener.
    struct Entry {
        int id;
        Setting::Callback fn;
        // how many references were followed to get here; bounds loops
        int depth;
        // this listener's copies at the reference targets
        std::vector<SettingConnection> forwards;
    };
    std::vector<Entry> entries;
    int nextId = 1;

    Entry* find(int id) {
        for (auto& e : entries)
            if (e.id == id)
                return &e;
        return nullptr;
    }
};

namespace {

// Reference chains in documents are a few links long; a loop of references
// would otherwise forward a listener around it for ever.
constexpr int kMaxForwardDepth = 32;

} // namespace

SettingConnection::SettingConnection(SettingConnection&& o) noexcept
    : listeners_(std::move(o.listeners_)), id_(o.id_) {
    o.listeners_.reset();
}

SettingConnection& SettingConnection::operator=(SettingConnection&& o) noexcept {
    if (this != &o) {
        disconnect();
        listeners_ = std::move(o.listeners_);
        o.listeners_.reset();
        id_ = o.id_;
    }
    return *this;
}

SettingConnection::~SettingConnection() {
    disconnect();
}

// Holding l keeps the list alive until this returns. The entry moved into gone is destroyed on
// return, and its forwards' destructors then disconnect the copies at the targets, and so on down
// chains.
void SettingConnection::disconnect() {
    const std::shared_ptr<SettingListeners> l = listeners_.lock();
    listeners_.reset();
    if (!l)
        return;
    auto& v = l->entries;
    const auto it =
        std::find_if(v.begin(), v.end(), [this](const SettingListeners::Entry& e) { return e.id == id_; });
    if (it == v.end())
        return;
    // out of the list before its forwards go: removing them may reach back
    // into this list through a reference loop
    const SettingListeners::Entry gone = std::move(*it);
    v.erase(it);
}

bool SettingConnection::connected() const {
    const std::shared_ptr<SettingListeners> l = listeners_.lock();
    return l && l->find(id_);
}

// Resetting listeners_ expires the connections' weak pointers. An emitModified in progress holds
// its own pointer, finds the list empty and skips the remaining calls. The forwards in gone leave
// the targets when gone is destroyed.
Setting::~Setting() {
    if (!listeners_)
        return;
    // connections to this setting see it gone; its listeners leave the targets
    std::vector<SettingListeners::Entry> gone = std::move(listeners_->entries);
    listeners_->entries.clear();
    listeners_.reset();
}

SettingConnection Setting::setOnModified(Callback fn) {
    return addListener(std::move(fn), 0);
}

// The entry is stored before forwarding so that forwardListener can find it by id. The connection
// holds only a weak pointer to the list.
SettingConnection Setting::addListener(Callback fn, int depth) {
    if (!listeners_)
        listeners_ = std::make_shared<SettingListeners>();
    const int id = listeners_->nextId++;
    listeners_->entries.push_back({id, std::move(fn), depth, {}});
    SettingConnection conn(listeners_, id);
    forwardListener(id);
    return conn;
}

// Each path is resolved afresh, and only its direct target gets a copy; a target that holds a
// reference forwards further in its own addListener, one depth higher. A ReferenceMultiple
// forwards to every path that resolves now. A loop of two references stops at depth 32, after 32
// copies. fn, depth and ref are copied first because a loop can push onto this list and move its
// entries.
void Setting::forwardListener(int id) {
    if (!ref_)
        return;
    const SettingListeners::Entry* e = listeners_->find(id);
    if (!e || e->depth >= kMaxForwardDepth)
        return;
    const Callback fn = e->fn;
    const int depth = e->depth;
    const ReferencePtr ref = ref_;
    for (const QString& p : ref->getPaths()) {
        SettingConnection forward;
        try {
            forward = Reference(p).resolve(this)->addListener(fn, depth + 1);
        } catch (const ReferenceBase::ResolveException&) {
            continue; // not there now; the reference may resolve later
        }
        // looked up again: a reference loop may have added to this list
        if (SettingListeners::Entry* again = listeners_->find(id))
            again->forwards.push_back(std::move(forward));
    }
}

// Ids are gathered first because entries may change while forwards go and come; forwardListener
// skips ids that are no longer present.
void Setting::repointListeners() {
    if (!listeners_ || listeners_->entries.empty())
        return;
    std::vector<int> ids;
    std::vector<SettingConnection> old;
    for (auto& e : listeners_->entries) {
        ids.push_back(e.id);
        for (auto& f : e.forwards)
            old.push_back(std::move(f));
        e.forwards.clear();
    }
    // dropping the old forwards may remove entries of this list (loops)
    old.clear();
    for (int id : ids)
        forwardListener(id);
}

// Listeners added during the calls are not called in this round, since the snapshot was taken
// before any call.
void Setting::emitModified() {
    if (!listeners_ || listeners_->entries.empty())
        return;
    // A listener may add or remove listeners, or destroy this setting: call
    // copies, skip those removed meanwhile and never touch this afterwards.
    const std::shared_ptr<SettingListeners> keep = listeners_;
    std::vector<std::pair<int, Callback>> calls;
    calls.reserve(keep->entries.size());
    for (const auto& e : keep->entries)
        calls.emplace_back(e.id, e.fn);
    for (const auto& c : calls)
        if (keep->find(c.first))
            c.second();
}

// The value is set too, so listeners are told.
void Setting::newDefault(const Value& v) {
    defaultRef_.reset();
    default_ = normalize(v);
    set(v);
}

void Setting::newDefault(const ReferencePtr& ref) {
    defaultRef_ = ref;
    default_ = Value();
    set(ref);
}

// Two references count as default when their path texts match, even if they are different objects.
// A reference against a plain default, or the reverse, never does.
bool Setting::isDefault() const {
    if (ref_ && defaultRef_)
        return ref_->value() == defaultRef_->value();
    if (ref_ || defaultRef_)
        return false;
    return value_ == default_;
}

void Setting::normalizeStored() {
    if (!defaultRef_)
        default_ = normalize(default_);
    if (!ref_)
        value_ = normalize(value_);
}

WidgetNode* Setting::getWidget() const {
    return owningWidget(parent);
}

SettingContext* Setting::context() const {
    WidgetNode* w = getWidget();
    return w ? w->settingContext() : nullptr;
}

double Setting::safeEvalHelper(const QString& text) const {
    // The document's expression environment evaluates the text; without one
    // (a setting outside any document) nothing can be evaluated.
    SettingContext* ctx = context();
    if (!ctx)
        throw InvalidType(trSetting("Cannot evaluate expression outside a document"));
    return ctx->evaluateToFloat(text);
}

// ---------------------------------------------------------------- compat

SettingBackwardCompat::SettingBackwardCompat(const QString& name_, const QString& relpath_,
                                             const Value& defaultValue, Translate translate)
    : Setting(name_, defaultValue, QString(), QString(), false, true), relpath(relpath_),
      translate_(std::move(translate)) {}

std::unique_ptr<Setting> SettingBackwardCompat::cloneEmpty() const {
    return std::make_unique<SettingBackwardCompat>(name, relpath, defaultValue(), translate_);
}

// '..' goes up, '.' and empty parts stay, and other parts use pathChild. For example,
// "../Line/color" reaches setting color in the sibling group Line. Throws std::invalid_argument
// when the walk leaves the tree or ends on a group.
Setting* SettingBackwardCompat::target() const {
    Node* item = parent;
    for (const QString& p : relpath.split(QLatin1Char('/'))) {
        if (!item)
            break;
        if (p == QLatin1String(".."))
            item = item->parentNode();
        else if (!p.isEmpty() && p != QLatin1String("."))
            item = item->pathChild(p);
    }
    if (!item || !item->issetting())
        throw std::invalid_argument("Not path to setting");
    return static_cast<Setting*>(item);
}

Value SettingBackwardCompat::get() const {
    return target()->get();
}

// The translated value goes to the target's set, which calls the target's listeners, not this
// setting's.
void SettingBackwardCompat::set(const Value& v) {
    if (!parent)
        return; // still being built
    target()->set(translate_ ? translate_(v) : v);
}

bool SettingBackwardCompat::isDefault() const {
    return !parent || target()->isDefault();
}

// Settings::add calls normalizeStored before it sets parent, so stored values pass through
// unchanged at that point.
Value SettingBackwardCompat::normalize(const Value& v) const {
    if (!parent)
        return v;
    return target()->normalize(translate_ ? translate_(v) : v);
}

QString SettingBackwardCompat::toUIText() const {
    return target()->toUIText();
}

Value SettingBackwardCompat::fromUIText(const QString& text) const {
    return target()->fromUIText(text);
}
