// The three kinds of node in a document's tree: widgets, settings groups and
// settings. Tree walks and path resolution tell them apart through nodeKind.
#pragma once

#include <QString>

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
