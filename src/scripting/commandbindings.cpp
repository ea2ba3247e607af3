// The command vocabulary as functions of the interpreter's namespace, with
// the parameter names and defaults that scripts and saved documents use as
// keywords.
#include "scripting/commandbindings_p.h"

namespace scripting {

namespace {

using pyconvert::fromPy;

ValueDict keywordsToDict(const py::kwargs& kwargs) {
    ValueDict out;
    out.reserve(kwargs.size());
    for (const auto& kv : kwargs)
        out.emplace_back(Value(pyconvert::fromPyStr(kv.first)), fromPy(kv.second));
    return out;
}

} // namespace

void CommandNamespace::addUnavailable(const char* name) {
    const QString qname = QString::fromLatin1(name);
    add(name, py::cpp_function(
                  [qname](const py::args&, const py::kwargs&) {
                      guarded([&] { CommandInterface::notAvailable(qname); });
                  },
                  py::name(name)));
}

void registerInterfaceCommands(CommandNamespace& ns, const InterfaceRef& ref) {
    // Each function locks the interface for the length of its call.
#define IFACE auto ci = ref.lock()

    // ------------------------------------------------------------ changes
    ns.add("Action", py::cpp_function(
                         [ref](const QString& action, const QString& widget) {
                             IFACE;
                             guarded([&] { ci->Action(action, widget); });
                         },
                         py::name("Action"), py::arg("action"), py::arg("widget") = "."));
    ns.add("Add", py::cpp_function(
                      [ref](const QString& widgettype, const py::kwargs& kwargs) {
                          IFACE;
                          const ValueDict keywords = keywordsToDict(kwargs);
                          return guarded([&] { return ci->Add(widgettype, keywords); });
                      },
                      py::name("Add"), py::arg("widgettype")));
    ns.add("AddCustom", py::cpp_function(
                            [ref](const QString& ctype, const QString& name, const Value& val,
                                  const QString& mode) {
                                IFACE;
                                guarded([&] { ci->AddCustom(ctype, name, val, mode); });
                            },
                            py::name("AddCustom"), py::arg("ctype"), py::arg("name"),
                            py::arg("val"), py::arg("mode") = "appendalways"));
    ns.add("AddImportPath", py::cpp_function(
                                [ref](const QString& directory) {
                                    IFACE;
                                    guarded([&] { ci->AddImportPath(directory); });
                                },
                                py::name("AddImportPath"), py::arg("directory")));
    ns.add("Remove", py::cpp_function(
                         [ref](const QString& name) {
                             IFACE;
                             guarded([&] { ci->Remove(name); });
                         },
                         py::name("Remove"), py::arg("name")));
    ns.add("RemoveCustom", py::cpp_function(
                               [ref](const QString& name) {
                                   IFACE;
                                   guarded([&] { ci->RemoveCustom(name); });
                               },
                               py::name("RemoveCustom"), py::arg("name")));
    ns.add("Rename", py::cpp_function(
                         [ref](const QString& widget, const QString& newname) {
                             IFACE;
                             guarded([&] { ci->Rename(widget, newname); });
                         },
                         py::name("Rename"), py::arg("widget"), py::arg("newname")));
    ns.add("Set", py::cpp_function(
                      [ref](const QString& setting_path, const Value& val) {
                          IFACE;
                          guarded([&] { ci->Set(setting_path, val); });
                      },
                      py::name("Set"), py::arg("setting_path"), py::arg("val")));
    ns.add("SetCompatLevel", py::cpp_function(
                                 [ref](int level) {
                                     IFACE;
                                     guarded([&] { ci->SetCompatLevel(level); });
                                 },
                                 py::name("SetCompatLevel"), py::arg("level")));
    ns.add("SetToReference",
           py::cpp_function(
               [ref](const QString& setting_path, const QString& val) {
                   IFACE;
                   guarded([&] { ci->SetToReference(setting_path, val); });
               },
               py::name("SetToReference"), py::arg("setting_path"), py::arg("val")));
    ns.add("SetVerbose", py::cpp_function(
                             [ref](const py::object& v) {
                                 IFACE;
                                 ci->SetVerbose(py::bool_(v));
                             },
                             py::name("SetVerbose"), py::arg("v") = true));
    ns.add("TagDatasets", py::cpp_function(
                              [ref](const QString& tag, const QStringList& datasets) {
                                  IFACE;
                                  guarded([&] { ci->TagDatasets(tag, datasets); });
                              },
                              py::name("TagDatasets"), py::arg("tag"), py::arg("datasets")));
    ns.add("To", py::cpp_function(
                     [ref](const QString& where) {
                         IFACE;
                         guarded([&] { ci->To(where); });
                     },
                     py::name("To"), py::arg("where")));

    // ------------------------------------------------------------ queries
    ns.add("CurrentPath", py::cpp_function(
                              [ref] {
                                  IFACE;
                                  return ci->CurrentPath();
                              },
                              py::name("CurrentPath")));
    ns.add("Get", py::cpp_function(
                      [ref](const QString& var) {
                          IFACE;
                          return guarded([&] { return ci->Get(var); });
                      },
                      py::name("Get"), py::arg("var")));
    ns.add("GetChildren", py::cpp_function(
                              [ref](const QString& where) {
                                  IFACE;
                                  return guarded([&] { return ci->GetChildren(where); });
                              },
                              py::name("GetChildren"), py::arg("where") = "."));
    ns.add("GetDataType", py::cpp_function(
                              [ref](const QString& name) {
                                  IFACE;
                                  return guarded([&] { return ci->GetDataType(name); });
                              },
                              py::name("GetDataType"), py::arg("name")));
    ns.add("GetDatasets", py::cpp_function(
                              [ref] {
                                  IFACE;
                                  return ci->GetDatasets();
                              },
                              py::name("GetDatasets")));
    ns.add("List", py::cpp_function(
                       [ref](const QString& where) {
                           IFACE;
                           guarded([&] { ci->List(where); });
                       },
                       py::name("List"), py::arg("where") = "."));
    ns.add("NodeChildren",
           py::cpp_function(
               [ref](const QString& path, const QString& types) {
                   IFACE;
                   return guarded([&] { return ci->NodeChildren(path, types); });
               },
               py::name("NodeChildren"), py::arg("path"), py::arg("types") = "all"));
    ns.add("NodeType", py::cpp_function(
                           [ref](const QString& path) {
                               IFACE;
                               return guarded([&] { return ci->NodeType(path); });
                           },
                           py::name("NodeType"), py::arg("path")));
    ns.add("ResolveReference", py::cpp_function(
                                   [ref](const QString& setn) {
                                       IFACE;
                                       return guarded([&] { return ci->ResolveReference(setn); });
                                   },
                                   py::name("ResolveReference"), py::arg("setn")));
    ns.add("SettingType", py::cpp_function(
                              [ref](const QString& setting_path) {
                                  IFACE;
                                  return guarded([&] { return ci->SettingType(setting_path); });
                              },
                              py::name("SettingType"), py::arg("setting_path")));
    ns.add("WidgetType", py::cpp_function(
                             [ref](const QString& path) {
                                 IFACE;
                                 return guarded([&] { return ci->WidgetType(path); });
                             },
                             py::name("WidgetType"), py::arg("path")));
#undef IFACE

    // Import commands registered by the import kinds: any arguments, passed
    // on as literal values.
    for (const auto& entry : CommandInterface::importCommands()) {
        const auto fn = entry.function;
        ns.add(entry.name,
               py::cpp_function([ref, fn](py::args args, py::kwargs kwargs) -> py::object {
                   auto ci = ref.lock();
                   ValueList a;
                   for (const auto& x : args)
                       a.push_back(pyconvert::fromPy(x));
                   ValueDict k;
                   for (const auto& kv : kwargs)
                       k.emplace_back(pyconvert::fromPy(kv.first), pyconvert::fromPy(kv.second));
                   return pyconvert::toPy(guarded([&] { return fn(*ci, a, k); }));
               }));
    }

    // Commands of the vocabulary whose subsystems are not built yet. The
    // dataset commands are registered by registerDataCommands.
    for (const char* name : {"CloneWidget", "CreateHistogram", "DatasetPlugin", "FilterDatasets",
                             "ReloadData", "Export", "Print", "Save"})
        ns.addUnavailable(name);
}

} // namespace scripting
