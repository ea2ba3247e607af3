"""Dataset plugins: datasets computed from other datasets."""

__all__ = [
    "DatasetPlugin", "DatasetPluginException",
    "Dataset1D", "Dataset2D", "DatasetND", "DatasetDateTime", "DatasetText",
    "Constant", "Function",
    "ImportDataset1D", "ImportDataset2D", "ImportDatasetText",
]


class DatasetPluginException(RuntimeError):
    """A problem with a dataset plugin's fields or data, shown to the user."""


class DatasetPlugin:
    """Base of dataset plugins.

    `getDatasets(fields)` makes and returns the (empty) output objects;
    `updateDatasets(fields, helper)` fills them from the current data.
    """
    menu = ("Base plugin",)
    name = "Base plugin"
    author = ""
    description_short = ""
    description_full = ""
    has_parameters = True

    def __init__(self):
        self.fields = []

    def getDatasets(self, fields):
        raise NotImplementedError

    def updateDatasets(self, fields, helper):
        raise NotImplementedError


class Dataset1D:
    """1D output: values with optional symmetric, negative and positive errors."""

    def __init__(self, name, data=(), serr=None, perr=None, nerr=None):
        self.name = name
        self.update(data=data, serr=serr, perr=perr, nerr=nerr)

    def update(self, data=(), serr=None, perr=None, nerr=None):
        self.data, self.serr, self.perr, self.nerr = data, serr, perr, nerr

    def _null(self):
        self.update()


class Dataset2D:
    """2D output: a grid of values with its ranges, or edges or centres."""

    def __init__(self, name, data=((),), rangex=None, rangey=None,
                 xedge=None, yedge=None, xcent=None, ycent=None):
        self.name = name
        self.update(data=data, rangex=rangex, rangey=rangey,
                    xedge=xedge, yedge=yedge, xcent=xcent, ycent=ycent)

    def update(self, data=((),), rangex=None, rangey=None,
               xedge=None, yedge=None, xcent=None, ycent=None):
        self.data, self.rangex, self.rangey = data, rangex, rangey
        self.xedge, self.yedge, self.xcent, self.ycent = xedge, yedge, xcent, ycent

    def _null(self):
        self.update(rangex=(0, 1), rangey=(0, 1))


class DatasetND:
    """N-D output: an array of any shape."""

    def __init__(self, name, data=()):
        self.name = name
        self.update(data=data)

    def update(self, data=()):
        self.data = data

    def _null(self):
        self.update()


class DatasetDateTime:
    """Date output: date values (seconds since the date epoch)."""

    def __init__(self, name, data=()):
        self.name = name
        self.update(data=data)

    def update(self, data=()):
        self.data = data

    def _null(self):
        self.update()


class DatasetText:
    """Text output: a list of texts."""

    def __init__(self, name, data=()):
        self.name = name
        self.update(data=data)

    def update(self, data=()):
        self.data = list(data)

    def _null(self):
        self.update()


class Constant:
    """A constant for the document's custom definitions (import plugins)."""

    def __init__(self, name, val):
        self.name = name
        self.val = val


class Function:
    """A function for the document's custom definitions (import plugins):
    `name` as "f(x,...)", `val` the expression."""

    def __init__(self, name, val):
        self.name = name
        self.val = val


ImportDataset1D = Dataset1D
ImportDataset2D = Dataset2D
ImportDatasetText = DatasetText
