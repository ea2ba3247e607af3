// The three kinds of node in a document's tree: widgets, settings groups and
// settings. Tree walks and path resolution tell them apart through nodeKind.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class Node {
public:
    enum class Kind { Widget, Settings, Setting };

    virtual ~Node() = default;
    virtual Kind nodeKind() const = 0;
    virtual QString nodeName() const = 0;
    virtual Node* parentNode() const = 0;
    // Child lookup for document paths (settings before child widgets) and for
    // setting references (child widgets before settings). Null when absent.
    virtual Node* pathChild(const QString& name) const = 0;
    virtual Node* referenceChild(const QString& name) const { return pathChild(name); }

    // "widget", "settings" or "setting"
    QString nodetype() const {
        switch (nodeKind()) {
        case Kind::Widget: return QStringLiteral("widget");
        case Kind::Settings: return QStringLiteral("settings");
        case Kind::Setting: return QStringLiteral("setting");
        }
        return QString();
    }
    bool iswidget() const { return nodeKind() == Kind::Widget; }
    bool issettings() const { return nodeKind() == Kind::Settings; }
    bool issetting() const { return nodeKind() == Kind::Setting; }
};

class DatasetBase;
class WidgetNode;

// What settings need from the document that owns their widget: evaluating
// text, colour names, datasets and widget paths. The document implements
// it; a setting outside a document has none.
class SettingContext {
public:
    // A number from an expression; throws InvalidType when it has none.
    virtual double evaluateToFloat(const QString& text) const = 0;
    virtual QColor lookupColor(const QString& name) const = 0;
    // The dataset of that name, or null.
    virtual std::shared_ptr<DatasetBase> findData(const QString& name) const = 0;
    // The dataset an expression stands for, or null (problems are logged).
    virtual std::shared_ptr<DatasetBase> evalDatasetExpression(const QString& expr,
                                                               const QString& datatype,
                                                               int dimensions) = 0;
    // Values as the text a text setting shows for a dataset of that type.
    virtual QStringList formatValsWithDatatypeToText(const std::vector<double>& values,
                                                     const QString& datatype) const = 0;
    // Throws std::invalid_argument for a path that leads to no widget.
    virtual WidgetNode* resolveWidgetPath(Node* from, const QString& path) const = 0;

protected:
    ~SettingContext() = default;
};

// A widget as its settings see it: the node that owns a root settings group.
class WidgetNode : public Node {
public:
    Kind nodeKind() const override { return Kind::Widget; }
    virtual QString typeName() const = 0;
    // Whether the widget's type is tag or derives from it.
    virtual bool isInstance(const QString& tag) const = 0;
    virtual QString path() const = 0;
    virtual QString autoColor(int dataindex = 0) const = 0;
    virtual WidgetNode* parentWidget() const = 0;
    virtual std::vector<WidgetNode*> childWidgets() const = 0;
    // The document of the widget, or null.
    virtual SettingContext* settingContext() const = 0;
};

// The nearest widget at or above node, or null.
inline WidgetNode* owningWidget(const Node* node) {
    for (const Node* n = node; n; n = n->parentNode())
        if (n->iswidget())
            return const_cast<WidgetNode*>(static_cast<const WidgetNode*>(n));
    return nullptr;
}
