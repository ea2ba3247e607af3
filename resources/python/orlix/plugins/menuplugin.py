"""What dataset and tools plugins have in common: a menu entry and fields."""


class MenuPlugin:
    """A plugin reached from a menu: `menu` is the submenu path followed by
    the entry's text; `fields` (set up by each instance) are what it asks
    for, in a dialog first when `has_parameters`."""
    menu = ("Base plugin",)
    name = "Base plugin"
    author = ""
    description_short = ""
    description_full = ""
    has_parameters = True

    def __init__(self):
        self.fields = []
