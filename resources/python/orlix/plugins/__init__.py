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


# the built-in plugins of each family, before any plugin file's
from . import builtin_datasets  # noqa: E402,F401
from . import builtin_imports   # noqa: E402,F401
from . import builtin_tools     # noqa: E402,F401
