"""Tools plugins: bulk changes to a document's widgets and settings."""

from .menuplugin import MenuPlugin

__all__ = ["ToolsPlugin", "ToolsPluginException"]


class ToolsPluginException(RuntimeError):
    """A problem to report to the user."""


class ToolsPlugin(MenuPlugin):
    """Base of tools plugins.

    `apply(interface, fields)` makes the changes through the command
    interface; `fields` maps field names to values and holds
    "currentwidget", the path of the widget selected in the tree.
    """

    def apply(self, interface, fields):
        raise NotImplementedError
