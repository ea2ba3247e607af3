/*
 * Builds and edits a document's widget tree. Widget types supply settings, allowed parents and
 * naming, and WidgetFactory registers them by name and creates widgets. Each Widget owns its
 * children and its Settings, and is reached by a path of names. Whenever a child is removed, moved
 * or renamed, departure counters rise, and createUniqueName reads them to tell whether its
 * remembered next number can still be trusted. makeWidget adds a widget before applying keyword
 * settings and takes it out again if any of them fails.
 */
#include "document/widget.h"

#include "document/document.h"
#include "document/root.h"
#include "setting/settingtypes.h"

using namespace setting;

#include "utils/translate.h"


#include <algorithm>

namespace {

constexpr const TrContext& tr = trctx::Widget;

} // namespace

// ---------------------------------------------------------------- types

bool WidgetType::isSubtypeOf(const QString& tag) const {
    // Walks from this type up the base chain, so a type counts as a subtype of itself and of every
    // ancestor.
    for (const WidgetType* t = this; t; t = t->base)
        if (t->typeName == tag)
            return true;
    return false;
}

bool WidgetType::willAllowParent(const Widget* parent) const {
    // A parentless widget is allowed only when the first allowed parent is "none"; an empty list
    // refuses it.
    if (!parent)
        return !allowedParents.isEmpty() && allowedParents.first() == QLatin1String("none");
    for (const auto& p : allowedParents)
        if (parent->isInstance(p))
            return true;
    return false;
}

const WidgetType& Widget::baseType() {
    // Built once on first call; its lambdas add only the hide setting and ignore the compatibility
    // level.
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("generic");
        w.addSettings = [](Settings& s) {
            s.add(std::make_unique<Bool>(QStringLiteral("hide"), false, tr("Hide object"),
                                         tr("Hide"), true));
        };
        w.addSettingsCompatLevel = [](Settings&, int) {};
        return w;
    }();
    return t;
}

// ---------------------------------------------------------------- widget

Widget::Widget(const WidgetType& type, Widget* parent_, const QString& name_)
    : type_(&type) {
    if (parent_ && !isAllowedParent(parent_))
        throw std::invalid_argument("Widget parent is of incorrect type");
    // Same rule as willAllowParent for a missing parent: value(0) yields an empty string on an
    // empty list, which is refused.
    if (!parent_ && type.allowedParents.value(0) != QLatin1String("none"))
        throw std::invalid_argument("Widget parent is of incorrect type");
    parent = parent_;
    // A root gets no document here; makeRoot sets it after creation.
    document = parent_ ? parent_->document : nullptr;
    // Assigned after parent, since chooseName reads it.
    name = name_.isEmpty() ? chooseName() : name_;
    settings = std::make_unique<Settings>(QStringLiteral("Widget_") + type.typeName, QString(),
                                          QString(), QString(), QStringLiteral("widgetsettings"));
    settings->parent = this;
    if (type.addSettings)
        type.addSettings(*settings);
}

// Shared by all widgets; raised by every removal, move, rename and destruction anywhere in any
// tree.
quint64 Widget::departuresAnywhere_ = 0;

Widget::~Widget() {
    // a whole tree goes at once when a document is wiped or closed
    ++departuresAnywhere_;
}

void Widget::checkName(const Widget* parent, const QString& name) {
    // Paths are walked by name: "" and "." would lead back to the same
    // widget, ".." to its parent, and a name that a setting or group of the
    // parent already has would leave the widget unreachable by path.
    if (name.isEmpty())
        throw std::invalid_argument("Widget names cannot be empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        throw std::invalid_argument(
            QStringLiteral("\"%1\" is not a valid widget name").arg(name).toStdString());
    // Only settings are checked here; a clash with a sibling's name is checked by the callers,
    // rename and makeWidget.
    if (parent && parent->settings && parent->settings->find(name))
        throw std::invalid_argument(
            QStringLiteral("Name \"%1\" is already used by a setting of %2")
                .arg(name, parent->path())
                .toStdString());
}

void Widget::rename(const QString& newname) {
    if (!parent)
        throw std::invalid_argument("Cannot rename root widget");
    if (newname.contains(QLatin1Char('/')))
        throw std::invalid_argument("Names cannot contain \"/\"");
    checkName(parent, newname);
    // Keeping the current name is allowed; a rename still counts as a departure, because the old
    // name may now be free for createUniqueName.
    if (newname != name && parent->hasChild(newname))
        throw std::invalid_argument(QString("New name \"" + newname + "\" already exists").toStdString());
    name = newname;
    ++parent->departures_;
    ++departuresAnywhere_;
}

const WidgetAction* Widget::getAction(const QString& actname) const {
    for (const auto& a : actions)
        if (a.name == actname)
            return &a;
    return nullptr;
}

// Unlike WidgetType::willAllowParent, a null parent is accepted here.
bool Widget::isAllowedParent(const Widget* p) const {
    if (!p)
        return true;
    for (const auto& t : type_->allowedParents)
        if (p->isInstance(t))
            return true;
    return false;
}

Widget* Widget::addChild(std::unique_ptr<Widget> child, int index) {
    child->parent = this;
    Widget* raw = child.get();
    // An index out of range, including -1, appends at the end.
    if (index < 0 || index >= int(children_.size()))
        children_.push_back(std::move(child));
    else
        children_.insert(children_.begin() + index, std::move(child));
    return raw;
}

QString Widget::createUniqueName(const QString& prefix) const {
    // Fast path: with the same prefix and no departure since the last call, every number up to the
    // remembered one is still taken, so only the next one is tried. After "graph3" was handed out,
    // the next call tries "graph4" alone.
    if (hintPrefix_ == prefix && hintDepartures_ == departures_) {
        // no gap can have opened below the last number handed out
        const QString next = prefix + QString::number(hintNumber_ + 1);
        if (!hasChild(next)) {
            ++hintNumber_;
            return next;
        }
    }
    // The full search refreshes the remembered prefix, number and departure count; the number is
    // read from the suffix after the prefix.
    const QString n = createUniqueNameSlow(prefix);
    hintPrefix_ = prefix;
    hintNumber_ = QStringView(n).mid(prefix.size()).toULongLong();
    hintDepartures_ = departures_;
    return n;
}

// With k children at most k numbers are taken, so tracking 0..k+1 always leaves a free one. A
// suffix counts only as a plain number without a leading zero, so "graph01" does not take 1.
// Children graph1, graph2 and axis mark 1 and 2, giving graph3.
QString Widget::createUniqueNameSlow(const QString& prefix) const {
    // one pass over the children: note which numbers are taken
    std::vector<bool> taken(children_.size() + 2, false);
    for (const auto& c : children_) {
        if (!c->name.startsWith(prefix))
            continue;
        bool ok = false;
        const auto n = QStringView(c->name).mid(prefix.size()).toUInt(&ok);
        if (ok && n < taken.size() && c->name.size() > prefix.size() &&
            c->name.at(prefix.size()) != QLatin1Char('0') && c->name.at(prefix.size()).isDigit())
            taken[n] = true;
    }
    for (std::size_t i = 1;; ++i)
        if (i >= taken.size() || !taken[i])
            return prefix + QString::number(i);
}

QString Widget::chooseName() const {
    // A root is named "/"; others use the type's own chooser when it has one, else the type name
    // with the first free number.
    if (!parent)
        return QStringLiteral("/");
    if (type_->chooseName)
        return type_->chooseName(parent);
    return parent->createUniqueName(typeName());
}

Widget* Widget::getChild(const QString& childname) const {
    for (const auto& c : children_)
        if (c->name == childname)
            return c.get();
    return nullptr;
}

QStringList Widget::childnames() const {
    QStringList out;
    for (const auto& c : children_)
        out << c->name;
    return out;
}

// Hands the removed child back to the caller, and counts a departure so that cached unique names
// are checked again. Throws when no child has that name.
std::unique_ptr<Widget> Widget::removeChild(const QString& childname) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if ((*it)->name == childname) {
            std::unique_ptr<Widget> w = std::move(*it);
            children_.erase(it);
            ++departures_;
            ++departuresAnywhere_;
            return w;
        }
    }
    throw std::invalid_argument(
        QString("Cannot remove graph '" + childname + "' - does not exist").toStdString());
}

// Returns -1 when w is not a direct child.
int Widget::childIndex(const Widget* w) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == w)
            return int(i);
    return -1;
}

int Widget::widgetSiblingIndex() const {
    return parent ? parent->childIndex(this) : 0;
}

// Builds "/a/b" by prepending names up to the root; the root's own name is never part of the path.
QString Widget::path() const {
    if (!parent)
        return QStringLiteral("/");
    QStringList parts;
    for (const Widget* w = this; w->parent; w = w->parent)
        parts.prepend(w->name);
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Path lookup prefers a setting over a child of the same name; referenceChild below prefers the
// child.
Node* Widget::pathChild(const QString& n) const {
    if (Node* s = settings->find(n))
        return s;
    return getChild(n);
}

Node* Widget::referenceChild(const QString& n) const {
    if (Widget* w = getChild(n))
        return w;
    return settings->find(n);
}

// Saves as script: this widget's settings, then for each child an Add line and, when the child has
// anything to save, its text wrapped in To(name) and To('..').
QString Widget::getSaveText(bool saveall) const {
    QString text = settings->saveText(saveall);
    for (const auto& c : children_) {
        text += QStringLiteral("Add('") + c->typeName() + QStringLiteral("', name=") +
                Value(c->name).repr() + QStringLiteral(", autoadd=False)\n");
        const QString sub = c->getSaveText(saveall);
        if (!sub.isEmpty())
            text += QStringLiteral("To(") + Value(c->name).repr() + QStringLiteral(")\n") + sub +
                    QStringLiteral("To('..')\n");
    }
    return text;
}

void Widget::linkToStylesheet() {
    settings->linkToStylesheet();
}

// Pre-order: each widget comes before all its descendants.
void Widget::buildFlatWidgetList(std::vector<Widget*>& out) {
    out.push_back(this);
    for (const auto& c : children_)
        c->buildFlatWidgetList(out);
}

namespace {

using Slot = std::pair<Widget*, int>;

// Lists every insertion slot in tree order: (w, 0) before w's first child and (w, i+1) after child
// i. A root with childless children A and B gives (root,0), (A,0), (root,1), (B,0), (root,2).
void buildSlots(Widget* w, std::vector<Slot>& out) {
    out.emplace_back(w, 0);
    for (int i = 0; i < w->childCount(); ++i) {
        buildSlots(w->child(i), out);
        out.emplace_back(w, i + 1);
    }
}

} // namespace

// Moves a child direction slots through the whole tree, skipping slots whose widget would not
// accept it, so it may change parent. The child is taken out first, so the slots inside it are not
// listed. When it runs past either end, it is put back at its old index and false is returned.
bool Widget::moveChild(Widget* childw, int direction) {
    const int oldindex = childIndex(childw);
    if (oldindex < 0)
        return false;
    std::unique_ptr<Widget> taken = std::move(children_[std::size_t(oldindex)]);
    children_.erase(children_.begin() + oldindex);
    ++departures_;
    ++departuresAnywhere_;

    Widget* root = this;
    while (root->parent)
        root = root->parent;
    std::vector<Slot> slots;
    buildSlots(root, slots);

    // Slot (this, oldindex) is the gap the child left. For root children A, B, C with B moved by
    // +1, the slots are (root,0), (A,0), (root,1), (C,0), (root,2); the walk starts at (root,1)
    // and lands on (C,0), making B C's first child if C accepts it.
    auto it = std::find(slots.begin(), slots.end(), Slot(this, oldindex));
    long pos = long(it - slots.begin());
    const long n = long(slots.size());
    for (;;) {
        pos += direction;
        if (pos < 0 || pos >= n) {
            children_.insert(children_.begin() + oldindex, std::move(taken));
            return false;
        }
        if (taken->isAllowedParent(slots[std::size_t(pos)].first))
            break;
    }
    Widget* newparent = slots[std::size_t(pos)].first;
    const int newindex = slots[std::size_t(pos)].second;
    Widget* w = taken.get();
    // A clash in the new parent is settled by a fresh name built from the type name.
    if (newparent->hasChild(w->name))
        w->name = newparent->createUniqueName(w->typeName());
    newparent->addChild(std::move(taken), newindex);
    return true;
}

QString Widget::autoColor(int) const {
    return QStringLiteral("foreground");
}

QMarginsF Widget::getMargins(PaintHelper&) const {
    return QMarginsF();
}

QRectF Widget::computeBounds(const QRectF& parentr, PaintHelper& helper, bool withmargin) const {
    // Without margins the parent rectangle is returned unchanged; otherwise each side is shrunk by
    // its margin.
    if (!withmargin) return parentr;
    const QMarginsF m = getMargins(helper);
    return QRectF(QPointF(parentr.left() + m.left(), parentr.top() + m.top()),
                  QPointF(parentr.right() - m.right(), parentr.bottom() - m.bottom()));
}

bool Widget::isHidden() const {
    const Node* n = settings ? settings->find(QStringLiteral("hide")) : nullptr;
    // Hidden only when a setting named hide exists and is true; a widget without settings or
    // without that setting is shown.
    return n && n->issetting() && static_cast<const Setting*>(n)->get().toBool();
}

// Children draw from last to first inside this widget's bounds; a hidden widget draws no child but
// still returns its bounds.
QRectF Widget::draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds) {
    const QRectF bounds = computeBounds(parentr, helper);
    if (isHidden()) return bounds;
    for (int i = childCount() - 1; i >= 0; --i)
        child(i)->draw(bounds, helper, outerbounds);
    return bounds;
}

// ---------------------------------------------------------------- factory

WidgetFactory& WidgetFactory::instance() {
    // the root type is always there, so that every document can be made
    static WidgetFactory f = [] {
        WidgetFactory made;
        made.registerType(&Root::staticType());
        return made;
    }();
    return f;
}

void WidgetFactory::registerType(const WidgetType* type) {
    // Registering a name again replaces the earlier type in place, keeping its position in the
    // list.
    for (auto& t : types_) {
        if (t->typeName == type->typeName) {
            t = type;
            return;
        }
    }
    types_.push_back(type);
}

const WidgetType* WidgetFactory::getWidgetClass(const QString& tag) const {
    for (const auto* t : types_)
        if (t->typeName == tag)
            return t;
    return nullptr;
}

QStringList WidgetFactory::listWidgets() const {
    QStringList out;
    for (const auto* t : types_)
        out << t->typeName;
    // Sorted by name; listWidgetClasses keeps the order of registration.
    out.sort();
    return out;
}

std::unique_ptr<Widget> WidgetFactory::makeRoot(Document* doc) {
    // The root type must be registered as "document" with a create function. The document and the
    // compatibility-level settings are set after creation, since create receives neither.
    const WidgetType* type = getWidgetClass(QStringLiteral("document"));
    if (!type || !type->create)
        throw std::out_of_range("Unknown widget type 'document'");
    std::unique_ptr<Widget> root = type->create(nullptr, QString());
    root->document = doc;
    if (type->addSettingsCompatLevel && doc)
        type->addSettingsCompatLevel(*root->settings, doc->compatLevel());
    return root;
}

std::vector<const WidgetType*> WidgetFactory::listWidgetClasses() const {
    return types_;
}

namespace {

// Sets the setting that a keyword of a new widget names ("__" standing
// for "/"), saying which keyword and which type when that fails.
void setKeywordValue(const Document& doc, Widget* w, const QString& tag, const QString& key,
                     const Value& value) {
    // Keywords use "__" for "/": a keyword "Line__color" resolves the path "Line/color" starting
    // from the new widget.
    QString path = key;
    path.replace(QLatin1String("__"), QLatin1String("/"));
    Setting* s = nullptr;
    try {
        s = doc.resolveSettingPath(w, path);
    } catch (const DocumentError&) {
        throw DocumentError(
            tr("Widget type '%1' has no setting '%2'").arg(tag, key).toStdString());
    }
    try {
        s->set(value);
    } catch (const InvalidType& e) {
        // An InvalidType that has its own message passes on unchanged; one without a message is
        // replaced by a text naming the value, the setting and what was expected.
        if (!e.message().isEmpty())
            throw;
        throw InvalidType(refusedValueText(*s, value));
    }
}

QString shortRepr(const Value& v) {
    QString text = v.repr();
    constexpr int longest = 80;
    // A repr of 100 characters keeps its first 77 and gains "...", 80 characters in all.
    if (text.size() > longest)
        text = text.left(longest - 3) + QStringLiteral("...");
    return text;
}

} // namespace

QString refusedValueText(const Setting& s, const Value& v) {
    QString expected;
    // A Choice lists at most 12 of its values, quoted, followed by "..." when more exist; any
    // other setting names its type.
    if (const auto* choice = dynamic_cast<const Choice*>(&s)) {
        // long lists (marker codes) are cut: the start shows the idea
        constexpr int shown = 12;
        QStringList quoted;
        for (const QString& c : choice->vallist.mid(0, shown))
            quoted << Value(c).repr();
        if (choice->vallist.size() > shown)
            quoted << QStringLiteral("...");
        expected = tr("one of %1").arg(quoted.join(QStringLiteral(", ")));
    } else {
        expected = tr("a value of type '%1'").arg(s.typeName());
    }
    return tr("Invalid value %1 for setting %2: expected %3")
        .arg(shortRepr(v), s.path(), expected);
}

Widget* WidgetFactory::makeWidget(const QString& tag, Widget* parent, Document* doc,
                                  const QString& name, bool autoadd, int index,
                                  const SettingValues& values) {
    if (name.contains(QLatin1Char('/')))
        throw std::invalid_argument("name cannot contain \"/\"");
    if (!parent)
        throw std::invalid_argument("Widget parent is of incorrect type");
    const WidgetType* type = getWidgetClass(tag);
    if (!type || !type->create)
        throw std::out_of_range(QString("Unknown widget type '" + tag + "'").toStdString());
    if (!name.isEmpty())
        Widget::checkName(parent, name);
    if (!name.isEmpty() && parent->hasChild(name))
        throw std::invalid_argument(QString("New name \"" + name + "\" already exists").toStdString());
    // Added to the parent before keywords are applied, since setting paths are resolved from the
    // widget. On any failure it is removed again, and discarding the returned pointer destroys it.
    std::unique_ptr<Widget> w = type->create(parent, name);
    Widget* raw = w.get();
    raw->document = doc;
    if (type->addSettingsCompatLevel && doc)
        type->addSettingsCompatLevel(*raw->settings, doc->compatLevel());
    parent->addChild(std::move(w));
    try {
        raw->linkToStylesheet();
        for (const auto& kv : values)
            setKeywordValue(*doc, raw, tag, kv.first, kv.second);
    } catch (...) {
        parent->removeChild(raw->name);
        throw;
    }
    // Default subwidgets come only after every keyword succeeded, and are not undone by the
    // rollback above.
    if (autoadd)
        raw->addDefaultSubWidgets();
    // Placing at an index is done last, by removal and reinsertion, so a widget made with an index
    // counts one departure in its parent.
    if (index != -1 && parent) {
        std::unique_ptr<Widget> moved = parent->removeChild(raw->name);
        parent->addChild(std::move(moved), index);
    }
    return raw;
}

std::vector<WidgetNode*> Widget::childWidgets() const {
    std::vector<WidgetNode*> out;
    out.reserve(children_.size());
    // Pointers in child order; the parent keeps ownership.
    for (const auto& c : children_)
        out.push_back(c.get());
    return out;
}

SettingContext* Widget::settingContext() const {
    return document;
}
