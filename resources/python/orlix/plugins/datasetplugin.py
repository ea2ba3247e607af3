"""Dataset plugins: datasets computed from other datasets.

A dataset plugin makes its (empty) output objects in `getDatasets(fields)`
and fills them in `updateDatasets(fields, helper)` whenever the document has
changed. The output objects are also what import plugins return.
"""

from .menuplugin import MenuPlugin

import datetime as _datetime

import numpy as _N

__all__ = [
    "DatasetPlugin", "DatasetPluginException", "DatasetPluginHelper",
    "Dataset1D", "Dataset2D", "DatasetND", "DatasetDateTime", "DatasetText",
    "Constant", "Function", "OneOutputDatasetPlugin", "_OneOutputDatasetPlugin",
    "ImportDataset1D", "ImportDataset2D", "ImportDatasetText",
]


class DatasetPluginException(RuntimeError):
    """A problem with a dataset plugin's fields or data, shown to the user."""


class DatasetPlugin(MenuPlugin):
    """Base of dataset plugins.

    `getDatasets(fields)` makes and returns the (empty) output objects;
    `updateDatasets(fields, helper)` fills them from the current data.
    """

    def getDatasets(self, fields):
        raise NotImplementedError

    def updateDatasets(self, fields, helper):
        raise NotImplementedError


def _floatArray(vals, ndim=None, what="data"):
    """vals as a new float64 array (None stays None); with ndim, an array of
    that many dimensions (a single number grows to fit)."""
    if vals is None:
        return None
    a = _N.array(vals, dtype=_N.float64)
    if ndim is not None:
        if a.ndim == 0:
            a = a.reshape((1,) * ndim)
        if a.ndim != ndim:
            raise DatasetPluginException(
                "Only %i-dimensional arrays or lists allowed" % ndim)
    return a


class Dataset1D:
    """1D output: values with optional symmetric, positive and negative
    errors (negative errors as negative values)."""

    def __init__(self, name, data=(), serr=None, perr=None, nerr=None):
        self.name = name
        self.update(data=data, serr=serr, perr=perr, nerr=nerr)

    def update(self, data=(), serr=None, perr=None, nerr=None):
        self.data = _floatArray(data, 1)
        self.serr = _floatArray(serr, 1)
        self.perr = _floatArray(perr, 1)
        self.nerr = _floatArray(nerr, 1)

    def _null(self):
        self.update()


class Dataset2D:
    """2D output: a grid of values (rows along y) with its ranges, or the
    edges or centres of its pixels."""

    def __init__(self, name, data=None, rangex=None, rangey=None,
                 xedge=None, yedge=None, xcent=None, ycent=None):
        self.name = name
        self.update(data=data, rangex=rangex, rangey=rangey,
                    xedge=xedge, yedge=yedge, xcent=xcent, ycent=ycent)

    def update(self, data=None, rangex=None, rangey=None,
               xedge=None, yedge=None, xcent=None, ycent=None):
        self.data = _N.zeros((0, 0)) if data is None else _floatArray(data, 2)
        self.rangex = None if rangex is None else tuple(float(v) for v in rangex)
        self.rangey = None if rangey is None else tuple(float(v) for v in rangey)
        self.xedge, self.yedge = _floatArray(xedge, 1), _floatArray(yedge, 1)
        self.xcent, self.ycent = _floatArray(xcent, 1), _floatArray(ycent, 1)

    def _null(self):
        self.update(rangex=(0., 1.), rangey=(0., 1.))


class DatasetND:
    """N-D output: an array of any shape."""

    def __init__(self, name, data=()):
        self.name = name
        self.update(data=data)

    def update(self, data=()):
        self.data = _floatArray(data)

    def _null(self):
        self.update()


# date values are seconds from this moment, without a time zone
_DATE_EPOCH = _datetime.datetime(2009, 1, 1)


class DatasetDateTime:
    """Date output: date values (seconds since 2009-01-01T00:00:00)."""

    def __init__(self, name, data=()):
        self.name = name
        self.update(data=data)

    def update(self, data=()):
        self.data = _floatArray(data, 1)

    def _null(self):
        self.update()

    @staticmethod
    def datetimeToFloat(dt):
        """A datetime (or date) as a date value."""
        if not isinstance(dt, _datetime.datetime):
            dt = _datetime.datetime(dt.year, dt.month, dt.day)
        if dt.tzinfo is not None:
            dt = dt.replace(tzinfo=None)
        return (dt - _DATE_EPOCH).total_seconds()

    @staticmethod
    def dateStringToFloat(text):
        """An ISO date text (YYYY-MM-DD, optionally with a time) as a date
        value; NaN when it is not one."""
        try:
            dt = _datetime.datetime.fromisoformat(str(text).strip())
        except ValueError:
            return _N.nan
        return DatasetDateTime.datetimeToFloat(dt)

    @staticmethod
    def floatToDateTime(val):
        """A date value as a datetime."""
        return _DATE_EPOCH + _datetime.timedelta(seconds=float(val))


class DatasetText:
    """Text output: a list of texts."""

    def __init__(self, name, data=()):
        self.name = name
        self.update(data=data)

    def update(self, data=()):
        self.data = [str(x) for x in data]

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


class DatasetPluginHelper:
    """What `updateDatasets` is given to reach the document's datasets.

    The program makes it for each update; it is valid during that update.
    """

    def __init__(self, document):
        # the program's view of the document: names(kind), get(name),
        # evaluate(expr, part), format(values, fmt) and locale
        self._doc = document

    @property
    def datasets1d(self):
        """Names of the 1D numeric datasets (date datasets included)."""
        return self._doc.names("1d")

    @property
    def datasets2d(self):
        """Names of the 2D numeric datasets."""
        return self._doc.names("2d")

    @property
    def datasetstext(self):
        """Names of the text datasets."""
        return self._doc.names("text")

    @property
    def datasetsdatetime(self):
        """Names of the date datasets."""
        return self._doc.names("datetime")

    @property
    def locale(self):
        """The name of the document's locale, as "en_GB"."""
        return self._doc.locale

    def formatNumbers(self, values, fmt):
        """Each number as text in the number format, with the document's
        locale."""
        return self._doc.format([float(v) for v in values], str(fmt))

    def evaluateExpression(self, expr, part="data"):
        """The values of a 1D dataset expression as an array (`part` is the
        column that bare dataset names stand for), or None when it cannot be
        evaluated; problems are written to the document's log."""
        return self._doc.evaluate(str(expr), str(part))

    def getDataset(self, name, dimensions=1):
        """A copy of the numeric dataset `name` as an output object.
        `dimensions` is 1, 2 or "all"."""
        got = self._doc.get(name) if isinstance(name, str) else None
        if got is None:
            raise DatasetPluginException("Unknown dataset '%s'" % (name,))
        kind = got[0]
        if kind == "text":
            raise DatasetPluginException(
                "Dataset '%s' is not a numerical dataset" % name)
        dims = {"1d": 1, "date": 1, "2d": 2, "nd": -1}[kind]
        if dimensions != "all" and dims != dimensions:
            raise DatasetPluginException(
                "Dataset '%s' does not have %s dimensions" % (name, dimensions))
        if kind == "1d":
            return Dataset1D(name, *got[1:])
        if kind == "date":
            return DatasetDateTime(name, got[1])
        if kind == "2d":
            return Dataset2D(name, *got[1:])
        return DatasetND(name, got[1])

    def getDatasets(self, names, dimensions=1):
        """getDataset for each name, as a list. A name given more than once
        gives the same copy each time."""
        got = {}
        out = []
        for n in names:
            key = n if isinstance(n, str) else id(n)
            if key not in got:
                got[key] = self.getDataset(n, dimensions=dimensions)
            out.append(got[key])
        return out

    def getTextDataset(self, name):
        """A copy of the text dataset `name` as a DatasetText."""
        got = self._doc.get(name) if isinstance(name, str) else None
        if got is None:
            raise DatasetPluginException("Unknown dataset '%s'" % (name,))
        if got[0] != "text":
            raise DatasetPluginException(
                "Dataset '%s' is not a text datset" % name)
        return DatasetText(name, got[1])


class _OneOutputDatasetPlugin(DatasetPlugin):
    """Base of plugins with one 1D output, named by the field ds_out."""

    def getDatasets(self, fields):
        name = fields["ds_out"]
        if not isinstance(name, str) or name.strip() == "":
            raise DatasetPluginException("Invalid output dataset name")
        self.dsout = Dataset1D(name)
        return [self.dsout]


OneOutputDatasetPlugin = _OneOutputDatasetPlugin
