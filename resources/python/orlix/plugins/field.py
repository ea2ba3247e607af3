"""Input fields of plugins.

A field describes one value that a plugin asks for: its key (`name`), its
label (`descr`, the name when not given) and its `default`. The program
turns each field into a label and a control in the plugin dialog, and into
a keyword of the plugin commands. Options that only some kinds take are
plain attributes of the field object.
"""

__all__ = [
    "Field", "FieldText", "FieldTextEdit", "FieldCombo", "FieldWidget",
    "FieldBool", "FieldInt", "FieldFloat", "FieldFloatOrAuto", "FieldColor",
    "FieldFillStyle", "FieldLineStyle", "FieldMarker", "FieldArrow",
    "FieldErrorStyle", "FieldDistance", "FieldFloatList", "FieldDataset",
    "FieldTextMulti", "FieldDatasetMulti", "FieldLineMulti", "FieldFillMulti",
    "FieldFontFamily", "FieldFilename", "FieldColormap",
    # names kept for import plugins
    "ImportField", "ImportFieldCheck", "ImportFieldText", "ImportFieldFloat",
    "ImportFieldInt", "ImportFieldCombo",
]


class Field:
    """A value a plugin asks for."""

    default_value = None

    def __init__(self, name, descr=None, default=None):
        self.name = name
        self.descr = name if descr is None else descr
        self.default = self.default_value if default is None else default

    def __repr__(self):
        return "%s(%r)" % (type(self).__name__, self.name)


class FieldText(Field):
    """One line of text."""
    default_value = ""


class FieldTextEdit(Field):
    """Several lines of plain text."""
    default_value = ""


class FieldCombo(Field):
    """A choice from `items`; with `editable` another text may be typed."""
    default_value = ""

    def __init__(self, name, descr=None, default=None, items=(), editable=True):
        Field.__init__(self, name, descr=descr, default=default)
        self.items = list(items)
        self.editable = bool(editable)


class FieldWidget(Field):
    """A widget path, chosen from the document's widgets whose type is in
    `widgettypes` (all widgets when empty). A default of "" means the widget
    selected in the tree."""
    default_value = "/"

    def __init__(self, name, descr=None, default="/", widgettypes=()):
        Field.__init__(self, name, descr=descr, default=default)
        self.widgettypes = set(widgettypes)


class FieldBool(Field):
    default_value = False


class FieldInt(Field):
    default_value = 0

    def __init__(self, name, descr=None, default=None, minval=-9999999, maxval=9999999):
        Field.__init__(self, name, descr=descr, default=default)
        self.minval = minval
        self.maxval = maxval


class FieldFloat(Field):
    default_value = None

    def __init__(self, name, descr=None, default=None, minval=-1e99, maxval=1e99):
        Field.__init__(self, name, descr=descr, default=default)
        self.minval = minval
        self.maxval = maxval


class FieldFloatOrAuto(Field):
    default_value = "Auto"


class FieldColor(Field):
    default_value = "black"


class FieldFillStyle(Field):
    default_value = "solid"


class FieldLineStyle(Field):
    default_value = "solid"


class FieldMarker(Field):
    default_value = "circle"


class FieldArrow(Field):
    default_value = "none"


class FieldErrorStyle(Field):
    default_value = "bar"


class FieldDistance(Field):
    default_value = "1pt"


class FieldFloatList(Field):
    def __init__(self, name, descr=None, default=None):
        Field.__init__(self, name, descr=descr, default=[] if default is None else default)


class FieldDataset(Field):
    """A dataset name (may be blank; not checked) of datasets with `dims`
    dimensions (1, 2, ... or "all") and `datatype` ("numeric", "text" or
    "all")."""
    default_value = ""

    def __init__(self, name, descr=None, default=None, dims=1, datatype="numeric"):
        Field.__init__(self, name, descr=descr, default=default)
        self.dims = dims
        self.datatype = datatype


class FieldTextMulti(Field):
    default_value = ""


class FieldDatasetMulti(Field):
    default_value = ""

    def __init__(self, name, descr=None, default=None, dims=1, datatype="numeric"):
        Field.__init__(self, name, descr=descr, default=default)
        self.dims = dims
        self.datatype = datatype


class FieldLineMulti(Field):
    def __init__(self, name, descr=None, default=None):
        Field.__init__(self, name, descr=descr,
                       default=[("solid", "1pt", "black", False)] if default is None else default)


class FieldFillMulti(Field):
    def __init__(self, name, descr=None, default=None):
        Field.__init__(self, name, descr=descr, default=[] if default is None else default)


class FieldFontFamily(Field):
    """A font family; the default (None) stands for the default family of
    text settings, filled in by the program."""
    default_value = None


class FieldFilename(Field):
    default_value = ""


class FieldColormap(Field):
    default_value = ""


ImportField = Field
ImportFieldCheck = FieldBool
ImportFieldText = FieldText
ImportFieldFloat = FieldFloat
ImportFieldInt = FieldInt
ImportFieldCombo = FieldCombo
