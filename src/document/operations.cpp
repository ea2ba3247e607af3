/*
 * Implements the undoable operations on settings, widgets and custom definitions. Each do_ finds
 * its target again from a stored path, keeps in its own fields what undo needs (old value or
 * reference, parent path and index, the removed widget, an old name), and undo resolves paths
 * again to restore them. Undo expects the document to be as its own do_ left it, and looks up the
 * paths recorded after the change. Operations touching several targets check them all before
 * changing any, or take back what they changed when one fails.
 */
#include "document/operations.h"

#include "document/document.h"
#include "utils/translate.h"
#include "document/widget.h"

#include <algorithm>

namespace {

constexpr const TrContext& tr = trctx::Operation;

} // namespace

// ---------------------------------------------------------------- settings

OperationSettingSet::OperationSettingSet(const QString& settingpath, const Value& value)
    : path_(settingpath), value_(value) {}

OperationSettingSet::OperationSettingSet(const QString& settingpath, ReferencePtr ref)
    : path_(settingpath), ref_(std::move(ref)) {}

OperationSettingSet::OperationSettingSet(const Setting* setting, const Value& value)
    : path_(setting->path()), value_(value) {}

QString OperationSettingSet::descr() const {
    return tr("change setting");
}

void OperationSettingSet::do_(Document& doc) {
    Setting* s = doc.resolveSettingPath(nullptr, path_);
    // A setting holds either a reference or a value; only the form it held is saved, and a
    // non-null oldref_ tells undo which form to restore.
    if (s->isReference()) {
        oldref_ = s->getReference();
        oldvalue_ = Value();
    } else {
        oldref_.reset();
        oldvalue_ = s->get();
    }
    if (ref_)
        s->set(ref_);
    else
        s->set(value_);
}

void OperationSettingSet::undo(Document& doc) {
    Setting* s = doc.resolveSettingPath(nullptr, path_);
    if (oldref_)
        s->set(oldref_);
    else
        s->set(oldvalue_);
}

OperationSettingPropagate::OperationSettingPropagate(const Setting* setting,
                                                     const QString& widgetname,
                                                     const Widget* root, int maxlevels)
    : value_(setting->get()), widgetname_(widgetname),
      rootpath_(root ? root->path() : QStringLiteral("/")), maxlevels_(maxlevels) {
    // groupchain_ runs from the widget's settings root down to the setting, leaving out the root
    // node itself; example: widget W, settings root R, group G, setting S gives [G, S], matching
    // the walk from w->settings in do_.
    groupchain_ << setting->name;
    for (Node* n = setting->parentNode(); n && !n->iswidget(); n = n->parentNode())
        if (n->parentNode() && !n->parentNode()->iswidget())
            groupchain_.prepend(n->nodeName());
    WidgetNode* w = setting->getWidget();
    // A setting outside any widget gets an empty type, which is then compared against each child's
    // type name.
    widgettype_ = w ? w->typeName() : QString();
}

QString OperationSettingPropagate::descr() const {
    return tr("propagate setting");
}

void OperationSettingPropagate::do_(Document& doc) {
    std::vector<Widget*> found;
    // levels counts down from maxlevels_: 1 examines only the root's direct children, and the
    // default -1 never reaches 0, so the whole subtree is searched. The root itself is never a
    // candidate.
    std::function<void(Widget*, int)> walk = [&](Widget* w, int levels) {
        if (levels == 0)
            return;
        for (const auto& c : w->childList()) {
            if ((widgetname_.isEmpty() || c->name == widgetname_) && c->typeName() == widgettype_)
                found.push_back(c.get());
            walk(c.get(), levels - 1);
        }
    };
    walk(doc.resolveWidgetPath(nullptr, rootpath_), maxlevels_);
    // every target must take the value before any is set
    std::vector<Setting*> targets;
    // A widget with no setting at the group chain, or with a non-setting node there, is skipped.
    for (Widget* w : found) {
        Node* n = w->settings.get();
        for (const QString& part : groupchain_) {
            n = n ? n->pathChild(part) : nullptr;
        }
        if (!n || !n->issetting())
            continue;
        auto* s = static_cast<Setting*>(n);
        s->normalize(value_);
        targets.push_back(s);
    }
    // restore_ is rebuilt on every do_, so a redo records the values current at that time.
    restore_.clear();
    for (Setting* s : targets) {
        restore_.emplace_back(s->path(), s->get());
        s->set(value_);
    }
}

void OperationSettingPropagate::undo(Document& doc) {
    // Each saved path is resolved again and given back its old value, last changed first.
    for (auto it = restore_.rbegin(); it != restore_.rend(); ++it)
        doc.resolveSettingPath(nullptr, it->first)->set(it->second);
}

// ---------------------------------------------------------------- widgets

OperationWidgetRename::OperationWidgetRename(const QString& widgetpath, const QString& newname)
    : path_(widgetpath), newname_(newname) {}

QString OperationWidgetRename::descr() const {
    return tr("rename");
}

void OperationWidgetRename::do_(Document& doc) {
    Widget* w = doc.resolveWidgetPath(nullptr, path_);
    oldname_ = w->name;
    w->rename(newname_);
    // Read after the rename because the path includes the name; undo must find the widget under
    // its new name.
    newpath_ = w->path();
}

void OperationWidgetRename::undo(Document& doc) {
    doc.resolveWidgetPath(nullptr, newpath_)->rename(oldname_);
}

OperationWidgetDelete::OperationWidgetDelete(const QString& widgetpath) : path_(widgetpath) {}

QString OperationWidgetDelete::descr() const {
    return tr("delete");
}

void OperationWidgetDelete::do_(Document& doc) {
    Widget* w = doc.resolveWidgetPath(nullptr, path_);
    if (!w->parent)
        throw std::invalid_argument("Cannot delete the root widget");
    parentpath_ = w->parent->path();
    // The index is taken before removal so undo puts the widget back in the same place; widget_
    // keeps ownership of the removed widget until undo.
    index_ = w->widgetSiblingIndex();
    widget_ = w->parent->removeChild(w->name);
}

void OperationWidgetDelete::undo(Document& doc) {
    doc.resolveWidgetPath(nullptr, parentpath_)->addChild(std::move(widget_), index_);
}

OperationWidgetsDelete::OperationWidgetsDelete(const QStringList& widgetpaths)
    : paths_(widgetpaths) {}

QString OperationWidgetsDelete::descr() const {
    return tr("delete");
}

void OperationWidgetsDelete::do_(Document& doc) {
    // Sorted by length (stable, so equal lengths keep their given order), then any path equal to
    // or under a kept one is dropped, since deleting the ancestor already removes it; example:
    // /page1 and /page1/graph1 keep only /page1. The trailing slash keeps /page10 from counting as
    // inside /page1.
    QStringList sorted = paths_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.size() < b.size(); });
    QStringList kept;
    for (const QString& p : sorted) {
        const bool inside = std::any_of(kept.begin(), kept.end(), [&](const QString& k) {
            return p == k || p.startsWith(k.endsWith(QLatin1Char('/')) ? k : k + QLatin1Char('/'));
        });
        if (!inside)
            kept << p;
    }
    // every path must name a widget that can go before any goes
    for (const QString& p : kept)
        if (!doc.resolveWidgetPath(nullptr, p)->parent)
            throw std::invalid_argument("Cannot delete the root widget");
    saved_.clear();
    // Each parent path and index is recorded at the moment of its own removal, after earlier
    // removals, so undo in reverse order restores the exact positions.
    try {
        for (const QString& p : kept) {
            Widget* w = doc.resolveWidgetPath(nullptr, p);
            if (!w->parent)
                throw std::invalid_argument("Cannot delete the root widget");
            Saved s;
            s.parentpath = w->parent->path();
            s.index = w->widgetSiblingIndex();
            s.widget = w->parent->removeChild(w->name);
            saved_.push_back(std::move(s));
        }
    } catch (...) {
        // a path that reached its widget through one deleted before it
        undo(doc);
        throw;
    }
}

void OperationWidgetsDelete::undo(Document& doc) {
    // Reverse order returns the last removed widget first, so each saved index is valid again when
    // its widget goes back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        doc.resolveWidgetPath(nullptr, it->parentpath)->addChild(std::move(it->widget), it->index);
    // Cleared so a second undo does nothing and a redo starts with no old entries.
    saved_.clear();
}

OperationWidgetMoveUpDown::OperationWidgetMoveUpDown(const QString& widgetpath, int direction)
    : path_(widgetpath), direction_(direction) {}

QString OperationWidgetMoveUpDown::descr() const {
    return tr("move");
}

void OperationWidgetMoveUpDown::do_(Document& doc) {
    Widget* w = doc.resolveWidgetPath(nullptr, path_);
    if (!w->parent)
        throw std::invalid_argument("Cannot move the root widget");
    // Whether a move happened is kept so undo only moves back after a real move.
    moved_ = w->parent->moveChild(w, direction_);
    newpath_ = w->path();
}

void OperationWidgetMoveUpDown::undo(Document& doc) {
    if (!moved_)
        return;
    Widget* w = doc.resolveWidgetPath(nullptr, newpath_);
    // Moving by the negated direction returns the widget to its old place.
    w->parent->moveChild(w, -direction_);
}

OperationWidgetMove::OperationWidgetMove(const QString& childpath, const QString& newparentpath,
                                         int newindex)
    : childpath_(childpath), newparentpath_(newparentpath), newindex_(newindex) {}

QString OperationWidgetMove::descr() const {
    return tr("move");
}

void OperationWidgetMove::do_(Document& doc) {
    Widget* child = doc.resolveWidgetPath(nullptr, childpath_);
    Widget* oldparent = child->parent;
    Widget* newparent = doc.resolveWidgetPath(nullptr, newparentpath_);
    if (!oldparent)
        throw std::invalid_argument("Cannot move the root widget");
    if (!child->isAllowedParent(newparent))
        throw std::invalid_argument("Widget parent is of incorrect type");
    // taken out of the tree, the widget would own its new parent
    for (const Widget* w = newparent; w; w = w->parent)
        if (w == child)
            throw std::invalid_argument("Cannot move a widget into itself");
    oldindex_ = child->widgetSiblingIndex();
    oldparentpath_ = oldparent->path();
    oldname_.clear();
    // A negative newindex_ appends after the new parent's current children.
    int index = newindex_ < 0 ? newparent->childCount() : newindex_;
    std::unique_ptr<Widget> taken = oldparent->removeChild(child->name);
    // Within one parent the index was counted with the child still present; removing it first
    // shifts later places down by one. Example: children A, B, C, D with B moved to 3 goes in at
    // 2, just before D.
    if (oldparent == newparent) {
        if (index > oldindex_)
            --index;
    } else if (newparent->hasChild(child->name)) {
        oldname_ = child->name;
        child->name = newparent->createUniqueName(child->typeName());
    }
    // The index is clamped to the child count, so one too large appends.
    index = std::min(index, newparent->childCount());
    newparent->addChild(std::move(taken), index);
    insertedindex_ = index;
    newpath_ = child->path();
}

void OperationWidgetMove::undo(Document& doc) {
    Widget* child = doc.resolveWidgetPath(nullptr, newpath_);
    Widget* oldparent = doc.resolveWidgetPath(nullptr, oldparentpath_);
    // The child is taken from wherever it is now and put back at its old index, under its old name
    // if it was renamed.
    std::unique_ptr<Widget> taken = child->parent->removeChild(child->name);
    if (!oldname_.isEmpty())
        child->name = oldname_;
    oldparent->addChild(std::move(taken), oldindex_);
}

OperationWidgetAdd::OperationWidgetAdd(const QString& parentpath, const QString& widgettype,
                                       bool autoadd, const QString& name, int index,
                                       std::vector<std::pair<QString, Value>> settings)
    : parentpath_(parentpath), type_(widgettype), name_(name), autoadd_(autoadd), index_(index),
      settings_(std::move(settings)) {}

QString OperationWidgetAdd::descr() const {
    return tr("add");
}

void OperationWidgetAdd::do_(Document& doc) {
    Widget* parent = doc.resolveWidgetPath(nullptr, parentpath_);
    // The child count before the call lets the failure path see whether a widget was left in the
    // parent.
    const int count = parent->childCount();
    try {
        widget_ = WidgetFactory::instance().makeWidget(type_, parent, &doc, name_, autoadd_, index_,
                                                       settings_);
    } catch (...) {
        // the factory takes back a widget whose settings failed, but not one
        // whose default children failed; it is still the last child then
        widget_ = nullptr;
        if (parent->childCount() > count)
            parent->removeChild(parent->child(parent->childCount() - 1)->name);
        throw;
    }
    // The factory may choose the name, so undo removes by the name actually given rather than
    // name_.
    createdname_ = widget_->name;
}

void OperationWidgetAdd::undo(Document& doc) {
    doc.resolveWidgetPath(nullptr, parentpath_)->removeChild(createdname_);
    // The removed widget is dropped with the returned pointer, so the non-owning widget_ is reset.
    widget_ = nullptr;
}

// ---------------------------------------------------------------- custom definitions

OperationSetCustom::OperationSetCustom(const QString& kind, const CustomList& list)
    : kind_(kind), list_(list) {}

QString OperationSetCustom::descr() const {
    return tr("set a custom definition");
}

void OperationSetCustom::do_(Document& doc) {
    // The current list is saved first so both undo and the failure path can put it back.
    old_ = doc.evaluate()->customList(kind_);
    try {
        doc.evaluate()->setCustomList(kind_, list_);
    } catch (...) {
        // the list is stored before the namespace is rebuilt from it
        doc.evaluate()->setCustomList(kind_, old_);
        throw;
    }
}

void OperationSetCustom::undo(Document& doc) {
    doc.evaluate()->setCustomList(kind_, old_);
}
