// Private to the scripting folder: the plugin package and its classes as
// Python objects, for the code that runs plugins.
#pragma once

#include "python/pyconvert_p.h"
#include "scripting/pluginregistry.h"

namespace plugins {

// The package orlix.plugins, imported on first use. Needs the lock.
py::module_ pluginPackage();
// The class of that name in the family's registry; throws PluginError when
// there is none. Needs the lock.
py::object pluginClass(Family family, const QString& name);
// A new instance of the class; a failure in its constructor passes on as
// the interpreter's error. Needs the lock.
py::object makeInstance(const py::object& cls);

} // namespace plugins
