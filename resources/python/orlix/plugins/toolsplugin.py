"""Tools plugins: bulk changes to a document's widgets and settings."""

__all__ = ["ToolsPlugin", "ToolsPluginException"]


class ToolsPluginException(RuntimeError):
    """A problem to report to the user."""


class ToolsPlugin:
    """Base of tools plugins.

    `apply(interface, fields)` makes the changes through the command
    interface; `fields` maps field names to values and holds
    "currentwidget", the path of the widget selected in the tree.
    """
    menu = ("Base plugin",)
    name = "Base plugin"
    author = ""
    description_short = ""
    description_full = ""
    has_parameters = True

    def __init__(self):
        self.fields = []

    def apply(self, interface, fields):
        raise NotImplementedError
