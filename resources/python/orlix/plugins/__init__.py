"""The interface that plugin files see.

A plugin file is run in a fresh namespace; it imports what it needs from
here, defines its plugin classes and appends them to one of the registries:

    from orlix.plugins import *

    class MyTool(ToolsPlugin):
        ...
    toolspluginregistry.append(MyTool)

The order of a registry is the order of its menu entries and dialog tabs.
Built-in plugins are put in first.
"""

# the three registries of plugin classes, one per family
datasetpluginregistry = []
importpluginregistry = []
toolspluginregistry = []

from .field import *          # noqa: E402,F401,F403
from .datasetplugin import *  # noqa: E402,F401,F403
from .importplugin import *   # noqa: E402,F401,F403
from .toolsplugin import *    # noqa: E402,F401,F403


def _registerBuiltins():
    # the built-in plugins of each family, in this order, before any file's
    import importlib
    for mod in ("builtin_datasets", "builtin_imports", "builtin_tools"):
        full = __name__ + "." + mod
        try:
            importlib.import_module(full)
        except ModuleNotFoundError as e:
            if e.name != full:
                raise


_registerBuiltins()
