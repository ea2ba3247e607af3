// Node objects: an object view of the document tree over the command
// interface (Root.page1.graph1.x.label.val). A node holds only its
// interface and a path, so it stays usable across changes to the document
// as long as the path names something.
#include "scripting/commandbindings_p.h"

#include "utils/translate.h"

namespace scripting {

namespace {

// The translation context used for every error message raised by the node classes.
constexpr const TrContext& tr = trctx::CommandInterface;

// Chooses the Python class of a node and decides whether it may have children or a value.
enum class NodeKind { Widget, SettingGroup, Setting };

// A node holds no document state: each operation locks iface and works by path, where "/" is the
// root and levels are joined with "/".
struct NodeObject {
    InterfaceRef iface;
    QString path;
    // The kind is fixed when the node is made and is not checked again, even if the document
    // changes under the path.
    NodeKind kind;
};
// One C++ type per node class, so that each gets its own Python class.
struct WidgetNodeObject : NodeObject {};
struct SettingGroupNodeObject : NodeObject {};
struct SettingNodeObject : NodeObject {};

// These are the Python class names registered in defineWidgetNode, defineSettingNode and
// defineNodeClasses. They are also used in error texts and repr. "Node" is only reached for a
// value outside the enum.
const char* className(NodeKind k) {
    switch (k) {
    case NodeKind::Widget:
        return "WidgetNode";
    case NodeKind::SettingGroup:
        return "SettingGroupNode";
    case NodeKind::Setting:
        return "SettingNode";
    }
    return "Node";
}

// These are the type strings that NodeChildren takes and that NodeType returns, and kindFromName
// maps them back.
QString kindName(NodeKind k) {
    switch (k) {
    case NodeKind::Widget:
        return QStringLiteral("widget");
    case NodeKind::SettingGroup:
        return QStringLiteral("settinggroup");
    case NodeKind::Setting:
        return QStringLiteral("setting");
    }
    return QString();
}

NodeKind kindFromName(const QString& t) {
    if (t == QLatin1String("widget")) return NodeKind::Widget;
    if (t == QLatin1String("settinggroup")) return NodeKind::SettingGroup;
    // Any other text, the empty string included, is read as a setting.
    return NodeKind::Setting;
}

// Each kind is cast as its own subclass, so Python's isinstance checks and the per-class methods
// work on the result.
py::object makeNode(const InterfaceRef& iface, const QString& path, NodeKind kind) {
    switch (kind) {
    case NodeKind::Widget:
        return py::cast(WidgetNodeObject{{iface, path, kind}});
    case NodeKind::SettingGroup:
        return py::cast(SettingGroupNodeObject{{iface, path, kind}});
    case NodeKind::Setting:
        return py::cast(SettingNodeObject{{iface, path, kind}});
    }
    return py::none();
}

py::object makeNode(const InterfaceRef& iface, const QString& path) {
    auto ci = iface.lock();
    // The interface decides the kind. A path that names nothing raises through guarded instead of
    // giving a node.
    const QString type = guarded([&] { return ci->NodeType(path); });
    return makeNode(iface, path, kindFromName(type));
}

// The root has no name of its own. Example: ("/", "page1") gives "/page1", and ("/page1",
// "graph1") gives "/page1/graph1".
QString joinPath(const QString& path, const QString& name) {
    if (path == QLatin1String("/")) return QLatin1Char('/') + name;
    return path + QLatin1Char('/') + name;
}

// Example: "/page1/graph1" gives "/page1". "/page1" has its slash at 0, and a path without a slash
// gives -1, so both give "/".
QString parentPath(const QString& path) {
    const int i = path.lastIndexOf(QLatin1Char('/'));
    return i <= 0 ? QStringLiteral("/") : path.left(i);
}

// The root is named "/". Example: "/page1/graph1" is named "graph1".
QString nodeName(const NodeObject& n) {
    if (n.path == QLatin1String("/")) return n.path;
    return n.path.mid(n.path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The child of that name, or null. Names that path syntax would read as
// something other than a child (".", "..", with "/") are not children, nor
// are names beginning with "__", which Python keeps for itself.
py::object findChild(const NodeObject& n, const QString& name) {
    // Settings have no children. Returning null here lets Python's own lookup of dunder names go
    // on unhindered.
    if (n.kind == NodeKind::Setting || name.isEmpty() || name.startsWith(QLatin1String("__")) ||
        name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return py::object();
    auto ci = n.iface.lock();
    const QString childpath = joinPath(n.path, name);
    QString type;
    try {
        // Any failure of the lookup counts as "no such child", so the callers can raise KeyError
        // or AttributeError, which hasattr and similar tests expect.
        type = ci->NodeType(childpath);
    } catch (const std::exception&) {
        return py::object();
    }
    return makeNode(n.iface, childpath, kindFromName(type));
}

QStringList childNames(const NodeObject& n, const char* types) {
    auto ci = n.iface.lock();
    // The types argument is "widget", "settinggroup", "setting" or "all", passed to NodeChildren
    // as it is.
    return guarded([&] { return ci->NodeChildren(n.path, QString::fromLatin1(types)); });
}

// Every child gets the kind the caller asked for, so the interface is not asked for each child's
// type.
py::list childNodes(const NodeObject& n, const char* types, NodeKind kind) {
    py::list out;
    for (const QString& name : childNames(n, types))
        out.append(makeNode(n.iface, joinPath(n.path, name), kind));
    return out;
}

// Widgets come first, then setting groups, then settings, with one NodeChildren call per kind.
py::list allChildNodes(const NodeObject& n) {
    py::list out;
    for (const auto& [types, kind] :
         {std::pair{"widget", NodeKind::Widget}, std::pair{"settinggroup", NodeKind::SettingGroup},
          std::pair{"setting", NodeKind::Setting}})
        for (const auto& c : childNodes(n, types, kind))
            out.append(c);
    return out;
}

// A depth-first walk that lists a widget before its children. An empty type matches every widget.
// Example: from "/", with type "graph", it visits "/page1", then "/page1/graph1", and keeps only
// the graph.
void walkWidgets(const NodeObject& n, CommandInterface& ci, const QString& type,
                 const QString& path, py::list& out) {
    if (type.isEmpty() || ci.WidgetType(path) == type)
        out.append(makeNode(n.iface, path, NodeKind::Widget));
    for (const QString& child : ci.GetChildren(path))
        walkWidgets(n, ci, type, joinPath(path, child), out);
}

// Only a SettingNode is accepted, so that its path is known to name a setting.
const NodeObject& requireSetting(const py::object& other) {
    if (!py::isinstance<SettingNodeObject>(other))
        throw py::value_error(tr("othernode is not a SettingNode").toStdString());
    return other.cast<const SettingNodeObject&>();
}

// Runs f on the node's interface with the commands' error types.
template <class F> auto onInterface(const NodeObject& n, F f) {
    // The lock is held for the whole call to f, which ends before the interface reference is
    // released.
    auto ci = n.iface.lock();
    return guarded([&] { return f(*ci); });
}

// Two nodes are equal when their paths match and they share the same interface. Any other Python
// object is unequal.
bool sameNode(const NodeObject& n, const py::object& other) {
    if (!py::isinstance<NodeObject>(other)) return false;
    const auto& o = other.cast<const NodeObject&>();
    return n.path == o.path && n.iface.identity() == o.iface.identity();
}

using NodeClass = py::class_<NodeObject>;

// What every node has: its place, lookup of children by name, comparison.
void defineNodeIdentity(NodeClass& node) {
    node.def_property_readonly("path", [](const NodeObject& n) { return n.path; })
        .def_property_readonly("name", &nodeName)
        .def_property_readonly("type", [](const NodeObject& n) { return kindName(n.kind); })
        .def("__getitem__",
             [](const NodeObject& n, const QString& name) {
                 // __getitem__ and __getattr__ share findChild and differ only in the exception
                 // type, so node["x"] and node.x reach the same child.
                 py::object c = findChild(n, name);
                 if (!c)
                     throw py::key_error(tr("%1 does not have key or child '%2'")
                                             .arg(QLatin1String(className(n.kind)), name)
                                             .toStdString());
                 return c;
             })
        .def("__getattr__",
             [](const NodeObject& n, const QString& name) {
                 py::object c = findChild(n, name);
                 if (!c)
                     throw py::attribute_error(tr("%1 does not have attribute or child '%2'")
                                                   .arg(QLatin1String(className(n.kind)), name)
                                                   .toStdString());
                 return c;
             })
        .def(
            "fromPath",
            [](const NodeObject& n, const QString& path) {
                // relative paths start at this node
                const QString full = path.startsWith(QLatin1Char('/')) ? path : joinPath(n.path, path);
                return makeNode(n.iface, full);
            },
            py::arg("path"))
        .def("__eq__", &sameNode)
        .def("__ne__",
             [](const NodeObject& n, const py::object& other) { return !sameNode(n, other); })
        .def("__hash__", [](const NodeObject& n) { return py::hash(pyconvert::toPyStr(n.path)); })
        .def("__repr__", [](const NodeObject& n) {
            // Gives, for example, <SettingNode at '/page1/graph1/x/label' (type setting)>, with
            // the path quoted by Value's repr.
            return QStringLiteral("<%1 at %2 (type %3)>")
                .arg(QLatin1String(className(n.kind)), Value(n.path).repr(), kindName(n.kind));
        });
}

// The tree around a node: its children, by kind or all, and its parent.
void defineNodeRelatives(NodeClass& node) {
    node.def_property_readonly("children", &allChildNodes)
        .def_property_readonly(
            "children_widgets",
            [](const NodeObject& n) { return childNodes(n, "widget", NodeKind::Widget); })
        .def_property_readonly("children_settinggroups",
                               [](const NodeObject& n) {
                                   return childNodes(n, "settinggroup", NodeKind::SettingGroup);
                               })
        .def_property_readonly(
            "children_settings",
            [](const NodeObject& n) { return childNodes(n, "setting", NodeKind::Setting); })
        .def_property_readonly("childnames",
                               [](const NodeObject& n) { return childNames(n, "all"); })
        .def_property_readonly("childnames_widgets",
                               [](const NodeObject& n) { return childNames(n, "widget"); })
        .def_property_readonly("childnames_settinggroups",
                               [](const NodeObject& n) { return childNames(n, "settinggroup"); })
        .def_property_readonly("childnames_settings",
                               [](const NodeObject& n) { return childNames(n, "setting"); })
        .def_property_readonly("parent", [](const NodeObject& n) {
            // The root has no parent. Every other node's parent is looked up again, so its kind
            // comes from the interface.
            if (n.path == QLatin1String("/"))
                throw py::value_error(tr("Cannot get parent node of root node").toStdString());
            return makeNode(n.iface, parentPath(n.path));
        });
}

// The value of a setting node, read and written through Get and Set.
void defineNodeValue(NodeClass& node) {
    node.def_property(
        "val",
        [](const NodeObject& n) {
            // Only settings have a value. Groups and widgets raise ValueError for both reading and
            // writing.
            if (n.kind != NodeKind::Setting)
                throw py::value_error(tr("Cannot get value unless is a setting").toStdString());
            return onInterface(n, [&](CommandInterface& ci) { return ci.Get(n.path); });
        },
        [](const NodeObject& n, const Value& v) {
            if (n.kind != NodeKind::Setting)
                throw py::value_error(tr("Cannot set value unless is a setting.").toStdString());
            onInterface(n, [&](CommandInterface& ci) { ci.Set(n.path, v); });
        });
}

void defineSettingNode(py::module_& m) {
    py::class_<SettingNodeObject, NodeObject>(m, "SettingNode")
        .def_property_readonly("isreference",
                               [](const SettingNodeObject& n) {
                                   // A setting is a reference when ResolveReference gives anything
                                   // other than None, so each read of this property costs one
                                   // interface call.
                                   return !onInterface(n, [&](CommandInterface& ci) {
                                               return ci.ResolveReference(n.path);
                                           }).isNone();
                               })
        .def("resolveReference",
             [](const SettingNodeObject& n) -> py::object {
                 const Value target = onInterface(
                     n, [&](CommandInterface& ci) { return ci.ResolveReference(n.path); });
                 if (target.isNone()) return py::none();
                 // The resolved target is taken to be a setting path and is not looked up again.
                 return makeNode(n.iface, target.toStr(), NodeKind::Setting);
             })
        .def(
            "setToReference",
            [](const SettingNodeObject& n, const py::object& othernode) {
                // The target must be a SettingNode, and only its path is handed on to
                // SetToReference.
                const NodeObject& target = requireSetting(othernode);
                onInterface(n,
                            [&](CommandInterface& ci) { ci.SetToReference(n.path, target.path); });
            },
            py::arg("othernode"))
        .def_property_readonly("settingtype", [](const SettingNodeObject& n) {
            return onInterface(n, [&](CommandInterface& ci) { return ci.SettingType(n.path); });
        });
}

// Widget nodes: their type, the widgets below them, and the changing
// commands applied to the widget.
void defineWidgetNode(py::module_& m) {
    py::class_<WidgetNodeObject, NodeObject>(m, "WidgetNode")
        .def_property_readonly(
            "widgettype",
            [](const WidgetNodeObject& n) {
                return onInterface(n, [&](CommandInterface& ci) { return ci.WidgetType(n.path); });
            })
        .def(
            "WalkWidgets",
            [](const WidgetNodeObject& n, const py::object& widgettype) {
                // With None, the type is empty, which walkWidgets reads as "every widget".
                const QString type =
                    widgettype.is_none() ? QString() : pyconvert::fromPyStr(widgettype);
                py::list out;
                // The whole walk runs under one lock of the interface.
                onInterface(n,
                            [&](CommandInterface& ci) { walkWidgets(n, ci, type, n.path, out); });
                return out;
            },
            py::arg("widgettype") = py::none())
        .def(
            "Add",
            [](const WidgetNodeObject& n, const QString& widgettype, const py::kwargs& kwargs) {
                ValueDict keywords = keywordsToDict(kwargs);
                // The "widget" keyword names this node as the parent, so the new widget is created
                // below it.
                keywords.emplace_back(Value("widget"), Value(n.path));
                const QString name = onInterface(
                    n, [&](CommandInterface& ci) { return ci.Add(widgettype, keywords); });
                // Add returns only the new name, which is joined to this node's path.
                return makeNode(n.iface, joinPath(n.path, name), NodeKind::Widget);
            },
            py::arg("widgettype"))
        .def(
            "Rename",
            [](WidgetNodeObject& n, const QString& newname) {
                // Renaming the root would leave no valid path.
                if (n.path == QLatin1String("/"))
                    throw py::value_error(tr("Cannot rename root widget").toStdString());
                onInterface(n, [&](CommandInterface& ci) { ci.Rename(n.path, newname); });
                // The path changes only after Rename succeeds, so this object keeps naming the
                // widget. Other node objects for the old path keep that old path.
                n.path = joinPath(parentPath(n.path), newname);
            },
            py::arg("newname"))
        .def(
            "Action",
            [](const WidgetNodeObject& n, const QString& action) {
                onInterface(n, [&](CommandInterface& ci) { ci.Action(action, n.path); });
            },
            py::arg("action"))
        .def("Remove",
             [](const WidgetNodeObject& n) {
                 onInterface(n, [&](CommandInterface& ci) { ci.Remove(n.path); });
             })
        .def(
            "Clone",
            [](const WidgetNodeObject& n, const py::object& newparent,
               const py::object& newname) -> py::object {
                // The new parent has to be a WidgetNode. With None as newname, an empty name is
                // passed on and CloneWidget chooses one.
                if (!py::isinstance<WidgetNodeObject>(newparent))
                    throw py::value_error(tr("newparent is not a WidgetNode").toStdString());
                const auto& parent = newparent.cast<const WidgetNodeObject&>();
                const QString name = newname.is_none() ? QString() : pyconvert::fromPyStr(newname);
                const QString path = onInterface(n, [&](CommandInterface& ci) {
                    return ci.CloneWidget(n.path, parent.path, name);
                });
                // CloneWidget returns the full path of the copy, so it is used as it is.
                return makeNode(n.iface, path, NodeKind::Widget);
            },
            py::arg("newparent"), py::arg("newname") = py::none());
}

} // namespace

void defineNodeClasses(py::module_& m) {
    // The base class has to be registered before the subclasses that name it as a base.
    // SettingGroupNode adds nothing to it.
    NodeClass node(m, "Node");
    defineNodeIdentity(node);
    defineNodeRelatives(node);
    defineNodeValue(node);
    py::class_<SettingGroupNodeObject, NodeObject>(m, "SettingGroupNode");
    defineSettingNode(m);
    defineWidgetNode(m);
}

py::object makeRootNode(const InterfaceRef& iface) {
    // The root is a widget node at "/".
    return makeNode(iface, QStringLiteral("/"), NodeKind::Widget);
}

} // namespace scripting
