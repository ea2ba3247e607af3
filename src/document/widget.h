// Widget: a node of the plot tree, with a type, a name unique among its
// siblings, a root settings group and ordered children.
#pragma once

#include "setting/node.h"
#include "setting/settings.h"

#include <QMarginsF>
#include <QRectF>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class Document;
class PaintHelper;
class Widget;

// Facts about a widget type that hold without an instance.
struct WidgetType {
    QString typeName;
    const WidgetType* base = nullptr;
    bool allowusercreation = false;
    QString description;
    bool isaxis = false;
    bool isplotter = false;
    QStringList allowedParents; // type tags; {"none"} for the root
    // Declares the type's settings (the base's first).
    std::function<void(Settings&)> addSettings;
    // Adjusts declared defaults for a compatibility level.
    std::function<void(Settings&, int)> addSettingsCompatLevel;
    // Picks a name under parent when none is given; null for the usual
    // type tag plus number.
    std::function<QString(const Widget* parent)> chooseName;
    // Makes an instance under parent; null for abstract types.
    std::function<std::unique_ptr<Widget>(Widget* parent, const QString& name)> create;

    bool isSubtypeOf(const QString& tag) const;
    bool willAllowParent(const Widget* parent) const;
};

struct WidgetAction {
    QString name;
    std::function<void()> function;
    QString descr;
    QString usertext;
};

class Widget : public WidgetNode {
public:
    // Checks the parent and picks a name; the widget is not yet a child.
    Widget(const WidgetType& type, Widget* parent, const QString& name = QString());
    ~Widget() override;

    QString nodeName() const override { return name; }
    Node* parentNode() const override { return parent; }
    Node* pathChild(const QString& n) const override;
    Node* referenceChild(const QString& n) const override;

    const WidgetType& type() const { return *type_; }
    QString typeName() const override { return type_->typeName; }
    bool isInstance(const QString& tag) const override { return type_->isSubtypeOf(tag); }
    WidgetNode* parentWidget() const override { return parent; }
    std::vector<WidgetNode*> childWidgets() const override;
    SettingContext* settingContext() const override;
    // The widget a setting or group belongs to, as the widget it is.
    static Widget* of(const Node* node) { return static_cast<Widget*>(owningWidget(node)); }

    static const WidgetType& baseType();

    Document* getDocument() const { return document; }
    void rename(const QString& newname);
    // Throws std::invalid_argument for a name no widget under parent may
    // have: empty, "." or "..", or the name of one of parent's settings.
    static void checkName(const Widget* parent, const QString& name);
    virtual void addDefaultSubWidgets() {}

    void addAction(WidgetAction a) { actions.push_back(std::move(a)); }
    const WidgetAction* getAction(const QString& name) const;

    bool isAllowedParent(const Widget* p) const;

    Widget* addChild(std::unique_ptr<Widget> child, int index = -1);
    QString createUniqueName(const QString& prefix) const;
    QString createUniqueNameSlow(const QString& prefix) const;
    QString chooseName() const;
    virtual QString userdescription() const { return QString(); }
    Widget* getChild(const QString& name) const;
    bool hasChild(const QString& name) const { return getChild(name) != nullptr; }
    QStringList childnames() const;
    // Removes the first child of that name and hands it back.
    std::unique_ptr<Widget> removeChild(const QString& name);
    int widgetSiblingIndex() const;
    int childIndex(const Widget* w) const;
    QString path() const override;

    QString getSaveText(bool saveall = false) const;
    void linkToStylesheet();
    void buildFlatWidgetList(std::vector<Widget*>& out);
    bool moveChild(Widget* child, int direction);
    QString autoColor(int dataindex = 0) const override;

    // Layout and drawing. Rectangles run from (x1, y1) at the top left to
    // (x2, y2), in the helper's graph pixels.
    // The room the widget takes inside the rectangle its parent gives it.
    virtual QMarginsF getMargins(PaintHelper& helper) const;
    QRectF computeBounds(const QRectF& parentr, PaintHelper& helper, bool withmargin = true) const;
    // Draws into the helper within parentr, nothing outside outerbounds;
    // returns the bounds. The base draws the children, last first.
    virtual QRectF draw(const QRectF& parentr, PaintHelper& helper, const QRectF& outerbounds);
    // Reserves the automatic colours the widget will use, in drawing order.
    virtual void setupAutoColor(PaintHelper& helper) { (void)helper; }
    bool isHidden() const;

    // Counts, over all widgets, every child that left its parent or was
    // renamed: while it stands still, a widget found once is still there
    // under the same path.
    static quint64 departuresAnywhere() { return departuresAnywhere_; }

    const std::vector<std::unique_ptr<Widget>>& childList() const { return children_; }
    Widget* child(int i) const { return children_.at(std::size_t(i)).get(); }
    int childCount() const { return int(children_.size()); }

    Widget* parent = nullptr;
    Document* document = nullptr;
    QString name;
    std::unique_ptr<Settings> settings;
    std::vector<WidgetAction> actions;

private:
    const WidgetType* type_;
    std::vector<std::unique_ptr<Widget>> children_;
    // Speeds up naming many siblings in a row: the last automatic name
    // handed out, valid while no child has left or been renamed.
    quint64 departures_ = 0;
    static quint64 departuresAnywhere_;
    mutable QString hintPrefix_;
    mutable quint64 hintNumber_ = 0;
    mutable quint64 hintDepartures_ = 0;
};

// The registry of widget types, one for the program.
class WidgetFactory {
public:
    static WidgetFactory& instance();

    void registerType(const WidgetType* type);
    const WidgetType* getWidgetClass(const QString& tag) const; // null if unknown
    QStringList listWidgets() const;
    std::vector<const WidgetType*> listWidgetClasses() const;

    using SettingValues = std::vector<std::pair<QString, Value>>;
    // Makes a widget under parent; throws std::out_of_range for unknown
    // types and std::invalid_argument for bad names and parents, for setting
    // names the type does not have and for values its settings refuse.
    Widget* makeWidget(const QString& tag, Widget* parent, Document* doc,
                       const QString& name = QString(), bool autoadd = true, int index = -1,
                       const SettingValues& values = {});
    // The root widget of a new or wiped document.
    std::unique_ptr<Widget> makeRoot(Document* doc);

private:
    std::vector<const WidgetType*> types_;
};

// Why setting s refused v, for setting types that refuse without saying:
// which setting, the value, and what the setting takes.
QString refusedValueText(const Setting& s, const Value& v);

