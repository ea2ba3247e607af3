"""The built-in dataset plugins, in the order of the operations menu."""

import re

import numpy as N

from . import datasetpluginregistry
from .datasetplugin import (
    DatasetPlugin, DatasetPluginException, _OneOutputDatasetPlugin,
    Dataset1D, Dataset2D, DatasetND, DatasetText)
from .field import (
    FieldBool, FieldCombo, FieldDataset, FieldDatasetMulti, FieldFloat,
    FieldFloatOrAuto, FieldInt, FieldText)

# the most cells a 2D histogram may have (128 MB of values)
MAX_GRID_CELLS = 1 << 24
# the most values a join of datasets may have: a short list naming one
# dataset many times must not ask for gigabytes
MAX_JOINED_VALUES = 1 << 25


# ------------------------------------------------------------ field values
# Saved documents and commands may give any value for a field: each is
# checked here, so that a wrong one is the plugin's own error.

def _invalid(name):
    return DatasetPluginException("Invalid value for field '%s'" % name)


def fieldInt(fields, name, minval=None, maxval=None):
    v = fields[name]
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise _invalid(name)
    if isinstance(v, float):
        if not N.isfinite(v) or v != int(v):
            raise _invalid(name)
        v = int(v)
    if (minval is not None and v < minval) or (maxval is not None and v > maxval):
        raise _invalid(name)
    return v


def fieldFloat(fields, name, minval=None):
    v = fields[name]
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise _invalid(name)
    try:
        v = float(v)
    except OverflowError:
        raise _invalid(name)
    if minval is not None and not v >= minval:
        raise _invalid(name)
    return v


def fieldBool(fields, name):
    v = fields[name]
    if not isinstance(v, (bool, int)):
        raise _invalid(name)
    return bool(v)


def fieldText(fields, name):
    v = fields[name]
    if not isinstance(v, str):
        raise _invalid(name)
    return v


def fieldNames(fields, name):
    """A list of dataset names: blank ones dropped."""
    v = fields[name]
    if isinstance(v, str):
        v = [v]
    if not isinstance(v, (list, tuple)) or not all(isinstance(x, str) for x in v):
        raise _invalid(name)
    return [x for x in v if x.strip() != ""]


def fieldFloatOrAuto(fields, name):
    """A number, or None for "Auto"."""
    v = fields[name]
    if isinstance(v, str) and v.strip().lower() == "auto":
        return None
    return fieldFloat(fields, name)


def outputName(fields, name, message="Invalid output dataset name"):
    v = fields[name]
    if not isinstance(v, str) or v.strip() == "":
        raise DatasetPluginException(message)
    return v


# ------------------------------------------------------------ helpers

def _finite(a):
    return N.isfinite(a)


def _sq(a):
    a = N.where(N.isfinite(a), a, 0.)
    return a * a


def _nanmin(a):
    a = a[N.isfinite(a)]
    return a.min() if len(a) else N.nan


def _nanmax(a):
    a = a[N.isfinite(a)]
    return a.max() if len(a) else N.nan


def errorBarType(datasets):
    """"asymmetric", "symmetric" or "none": the error bars a combination of
    the datasets has."""
    for d in datasets:
        if d.serr is None and (d.perr is not None or d.nerr is not None):
            return "asymmetric"
    for d in datasets:
        if d.serr is not None:
            return "symmetric"
    return "none"


def _cutColumns(d, sel):
    """The values and error columns of a Dataset1D, each cut by `sel`, in
    the order Dataset1D.update takes them."""
    return [None if a is None else a[sel] for a in (d.data, d.serr, d.perr, d.nerr)]


def combineAddedErrors(inds, length):
    """(serr, perr, nerr) of a sum or difference of the inputs over length
    points, errors added in squares where each input's value is finite."""
    ty = errorBarType(inds)
    if ty == "none":
        return None, None, None
    if ty == "symmetric":
        s = N.zeros(length)
        for d in inds:
            n = min(len(d.data), length)
            f = _finite(d.data[:n])
            if d.serr is not None:
                s[:n][f] += _sq(d.serr[:n])[f]
        return N.sqrt(s), None, None
    p = N.zeros(length)
    m = N.zeros(length)
    for d in inds:
        n = min(len(d.data), length)
        f = _finite(d.data[:n])
        if d.serr is not None:
            s2 = _sq(d.serr[:n])[f]
            p[:n][f] += s2
            m[:n][f] += s2
        if d.perr is not None:
            p[:n][f] += _sq(d.perr[:n])[f]
        if d.nerr is not None:
            m[:n][f] += _sq(d.nerr[:n])[f]
    return None, N.sqrt(p), -N.sqrt(m)


def combineMultipliedErrors(inds, length, out):
    """(serr, perr, nerr) of a product or ratio `out` of the inputs over
    length points: fractional errors added in squares."""
    ty = errorBarType(inds)
    if ty == "none":
        return None, None, None

    def frac(d, err, n, f):
        with N.errstate(divide="ignore", invalid="ignore"):
            return _sq(err[:n] / d.data[:n])[f]

    scale = N.abs(out[:length])
    if ty == "symmetric":
        s = N.zeros(length)
        for d in inds:
            n = min(len(d.data), length)
            f = _finite(d.data[:n])
            if d.serr is not None:
                s[:n][f] += frac(d, d.serr, n, f)
        return N.sqrt(s) * scale, None, None
    p = N.zeros(length)
    m = N.zeros(length)
    for d in inds:
        n = min(len(d.data), length)
        f = _finite(d.data[:n])
        if d.serr is not None:
            s2 = frac(d, d.serr, n, f)
            p[:n][f] += s2
            m[:n][f] += s2
        if d.perr is not None:
            p[:n][f] += frac(d, d.perr, n, f)
        if d.nerr is not None:
            m[:n][f] += frac(d, d.nerr, n, f)
    return None, N.sqrt(p) * scale, -N.sqrt(m) * scale


def _combineFinite(inds, op, start):
    """Per position op over the finite values of the inputs (each over its
    own length), NaN where none is finite; the length of the longest."""
    length = max([len(d.data) for d in inds] + [0])
    out = N.full(length, float(start))
    anyf = N.zeros(length, dtype=bool)
    for d in inds:
        n = len(d.data)
        f = _finite(d.data)
        out[:n][f] = op(out[:n][f], d.data[f])
        anyf[:n] |= f
    out[~anyf] = N.nan
    return out, anyf


def rollingAverage(data, weights, width):
    """Mean of each value with its width neighbours either side (weighted
    when weights is given); non-finite values and weights are left out, NaN
    where nothing is left."""
    n = len(data)
    width = max(int(width), 0)
    w = N.ones(n) if weights is None else N.asarray(weights, dtype=N.float64)[:n]
    if len(w) < n:
        w = N.concatenate((w, N.full(n - len(w), N.nan)))
    use = N.isfinite(data) & N.isfinite(w)
    wt = N.where(use, w, 0.)
    wv = N.where(use, w * N.where(use, data, 0.), 0.)
    sw = N.concatenate(([0.], N.cumsum(wt)))
    swv = N.concatenate(([0.], N.cumsum(wv)))
    idx = N.arange(n)
    lo = N.maximum(idx - width, 0)
    hi = N.minimum(idx + width + 1, n)
    wsum = sw[hi] - sw[lo]
    with N.errstate(divide="ignore", invalid="ignore"):
        out = (swv[hi] - swv[lo]) / wsum
    out[wsum == 0] = N.nan
    return out


def binData(data, binning, average):
    """Sums (or means) of consecutive groups of binning values, a partial
    last group kept; non-finite values left out, NaN for a group without
    any finite value."""
    n = len(data)
    if binning <= 0 or n == 0:
        return N.zeros(0)
    f = N.isfinite(data)
    vals = N.where(f, data, 0.)
    starts = N.arange(0, n, binning)
    sums = N.add.reduceat(vals, starts)
    counts = N.add.reduceat(f.astype(N.float64), starts)
    with N.errstate(divide="ignore", invalid="ignore"):
        out = sums / counts if average else sums
    out[counts == 0] = N.nan
    return out


# ------------------------------------------------------------ Add, Subtract

class AddDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Add", "Constant")
    name = "Add"
    description_short = "Add a constant to a dataset"
    description_full = ("Add a value to a dataset, "
                        "creating a new dataset. Errors are unchanged.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldFloat("value", "Add value", default=0.),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        self.dsout.update(data=d.data + fieldFloat(fields, "value"),
                          serr=d.serr, perr=d.perr, nerr=d.nerr)


class AddDatasetsPlugin(_OneOutputDatasetPlugin):
    menu = ("Add", "Datasets")
    name = "Add Datasets"
    description_short = "Add two or more datasets together"
    description_full = ("Add datasets together to make a new dataset. "
                        "Error bars are combined.")

    def __init__(self):
        self.fields = [
            FieldDatasetMulti("ds_in", "Input datasets"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        inds = helper.getDatasets(fieldNames(fields, "ds_in"))
        data, _ = _combineFinite(inds, N.add, 0.)
        serr, perr, nerr = combineAddedErrors(inds, len(data))
        self.dsout.update(data=data, serr=serr, perr=perr, nerr=nerr)


class SubtractDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Subtract", "Datasets")
    name = "Subtract Datasets"
    description_short = "Subtract two datasets"
    description_full = ("Subtract two datasets. "
                        "Combined error bars are also calculated.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in1", "Input dataset 1"),
            FieldDataset("ds_in2", "Input dataset 2"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d1 = helper.getDataset(fields["ds_in1"])
        d2 = helper.getDataset(fields["ds_in2"])
        n = min(len(d1.data), len(d2.data))
        data = d1.data[:n] - d2.data[:n]
        serr = perr = nerr = None
        ty = errorBarType([d1, d2])
        zero = N.zeros(n)

        def col(a):
            return zero if a is None else _sq(a[:n])

        if ty == "symmetric":
            serr = N.sqrt(col(d1.serr) + col(d2.serr))
        elif ty == "asymmetric":
            # symmetric errors count as both sides; the second dataset's
            # negative side raises the difference
            p1 = col(d1.perr) + col(d1.serr)
            n1 = col(d1.nerr) + col(d1.serr)
            p2 = col(d2.perr) + col(d2.serr)
            n2 = col(d2.nerr) + col(d2.serr)
            perr = N.sqrt(p1 + n2)
            nerr = -N.sqrt(n1 + p2)
        self.dsout.update(data=data, serr=serr, perr=perr, nerr=nerr)


class SubtractMeanDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Subtract", "Mean")
    name = "Subtract Mean"
    description_short = "Subtract mean from dataset"
    description_full = ("Subtract the mean of the finite values from a dataset, "
                        "optionally dividing by the standard deviation.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset 1"),
            FieldBool("divstddev", "Divide by standard deviation"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        f = _finite(d.data)
        mean = d.data[f].mean() if f.any() else N.nan
        vals = d.data - mean
        if fieldBool(fields, "divstddev"):
            g = _finite(vals)
            with N.errstate(divide="ignore", invalid="ignore"):
                vals = vals / (vals[g].std() if g.any() else N.nan)
        self.dsout.update(data=vals, serr=d.serr, perr=d.perr, nerr=d.nerr)


class _SubtractExtremePlugin(_OneOutputDatasetPlugin):
    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset 1"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        self.dsout.update(data=d.data - self.extreme(d.data),
                          serr=d.serr, perr=d.perr, nerr=d.nerr)


class SubtractMinimumDatasetPlugin(_SubtractExtremePlugin):
    menu = ("Subtract", "Minimum")
    name = "Subtract Minimum"
    description_short = "Subtract minimum from dataset"
    description_full = "Subtract the minimum of the finite values from a dataset."
    extreme = staticmethod(_nanmin)


class SubtractMaximumDatasetPlugin(_SubtractExtremePlugin):
    menu = ("Subtract", "Maximum")
    name = "Subtract Maximum"
    description_short = "Subtract maximum from dataset"
    description_full = "Subtract the maximum of the finite values from a dataset."
    extreme = staticmethod(_nanmax)


# ------------------------------------------------------------ Multiply, Divide

class MultiplyDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Multiply", "By constant")
    name = "Multiply"
    description_short = "Multiply dataset by a constant"
    description_full = ("Multiply a dataset by a factor. "
                        "Error bars are also scaled.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldFloat("factor", "Factor", default=1.),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        f = fieldFloat(fields, "factor")

        def scale(a):
            return None if a is None else a * f

        self.dsout.update(data=d.data * f, serr=scale(d.serr),
                          perr=scale(d.perr), nerr=scale(d.nerr))


class MultiplyDatasetsPlugin(_OneOutputDatasetPlugin):
    menu = ("Multiply", "Datasets")
    name = "Multiply Datasets"
    description_short = "Multiply two or more datasets"
    description_full = ("Multiply two or more datasets together. "
                        "Error bars are combined.")

    def __init__(self):
        self.fields = [
            FieldDatasetMulti("ds_in", "Input datasets"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        inds = helper.getDatasets(fieldNames(fields, "ds_in"))
        data, _ = _combineFinite(inds, N.multiply, 1.)
        serr, perr, nerr = combineMultipliedErrors(inds, len(data), data)
        self.dsout.update(data=data, serr=serr, perr=perr, nerr=nerr)


class DivideDatasetsPlugin(_OneOutputDatasetPlugin):
    menu = ("Divide", "Datasets")
    name = "Divide Datasets"
    description_short = "Compute ratio or fractional difference between two datasets"
    description_full = ("Divide or compute fractional difference between two datasets. "
                        "Error bars are combined.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in1", "Input dataset 1"),
            FieldDataset("ds_in2", "Input dataset 2"),
            FieldBool("frac", "Compute fractional difference"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d1 = helper.getDataset(fields["ds_in1"])
        d2 = helper.getDataset(fields["ds_in2"])
        n = min(len(d1.data), len(d2.data))
        with N.errstate(divide="ignore", invalid="ignore"):
            ratio = d1.data[:n] / d2.data[:n]
        serr, perr, nerr = combineMultipliedErrors([d1, d2], n, ratio)
        if fieldBool(fields, "frac"):
            ratio = ratio - 1
        self.dsout.update(data=ratio, serr=serr, perr=perr, nerr=nerr)


class _DivideByPlugin(_OneOutputDatasetPlugin):
    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        by = self.divisor(d.data)

        def div(a):
            if a is None:
                return None
            with N.errstate(divide="ignore", invalid="ignore"):
                return a / by

        self.dsout.update(data=div(d.data), serr=div(d.serr),
                          perr=div(d.perr), nerr=div(d.nerr))


class DivideMaxPlugin(_DivideByPlugin):
    menu = ("Divide", "By maximum")
    name = "Divide Maximum"
    description_short = "Divide dataset by its maximum"
    description_full = "Divide a dataset by the maximum of its finite values."
    divisor = staticmethod(_nanmax)


class DivideNormalizePlugin(_DivideByPlugin):
    menu = ("Divide", "Normalize")
    name = "Normalize"
    description_short = "Divide dataset by its sum"
    description_full = "Divide a dataset by the sum of its finite values."

    @staticmethod
    def divisor(data):
        return data[_finite(data)].sum()


# ------------------------------------------------------------ Compute

class MeanDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Compute", "Mean of datasets")
    name = "Mean"
    description_short = "Compute mean of datasets"
    description_full = ("Compute mean of two or more datasets. "
                        "Error bars are combined.")

    def __init__(self):
        self.fields = [
            FieldDatasetMulti("ds_in", "Input datasets"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        inds = helper.getDatasets(fieldNames(fields, "ds_in"))
        length = max([len(d.data) for d in inds] + [0])
        total = N.zeros(length)
        count = N.zeros(length)
        for d in inds:
            n = len(d.data)
            f = _finite(d.data)
            total[:n][f] += d.data[f]
            count[:n][f] += 1
        with N.errstate(divide="ignore", invalid="ignore"):
            mean = total / count

        ty = errorBarType(inds)
        serr = perr = nerr = None
        # an input without the error counts in n with error 0 over its length
        num = N.zeros(length)
        for d in inds:
            num[:len(d.data)] += 1
        with N.errstate(divide="ignore", invalid="ignore"):
            if ty == "symmetric":
                s = N.zeros(length)
                for d in inds:
                    if d.serr is not None:
                        s[:len(d.serr)] += _sq(d.serr[:length])
                serr = N.sqrt(s) / num
            elif ty == "asymmetric":
                p = N.zeros(length)
                m = N.zeros(length)
                for d in inds:
                    pe = d.perr if d.perr is not None else (
                        d.serr if d.nerr is None else None)
                    ne = d.nerr if d.nerr is not None else (
                        d.serr if d.perr is None else None)
                    if pe is not None:
                        p[:len(pe)] += _sq(pe[:length])
                    if ne is not None:
                        m[:len(ne)] += _sq(ne[:length])
                perr = N.sqrt(p) / num
                nerr = -N.sqrt(m) / num
        self.dsout.update(data=mean, serr=serr, perr=perr, nerr=nerr)


class ExtremesDatasetPlugin(DatasetPlugin):
    menu = ("Compute", "Dataset extremes")
    name = "Extremes"
    description_short = "Compute extreme values of input datasets"
    description_full = ("Compute the minimum and maximum of input datasets at each "
                        "position, optionally using error bars. Also gives a "
                        "dataset with the mean and the extremes as error bars.")

    def __init__(self):
        self.fields = [
            FieldDatasetMulti("ds_in", "Input datasets"),
            FieldBool("errorbars", "Include error bars"),
            FieldDataset("ds_min", "Output minimum dataset (optional)"),
            FieldDataset("ds_max", "Output maximum dataset (optional)"),
            FieldDataset("ds_errorbar", "Output range as error bars dataset (optional)"),
        ]

    def getDatasets(self, fields):
        self.dsmin = self.dsmax = self.dserr = None
        out = []
        for key in ("ds_min", "ds_max", "ds_errorbar"):
            v = fields[key]
            if not isinstance(v, str):
                raise _invalid(key)
            if v.strip() != "":
                ds = Dataset1D(v)
                setattr(self, {"ds_min": "dsmin", "ds_max": "dsmax",
                               "ds_errorbar": "dserr"}[key], ds)
                out.append(ds)
        if not out:
            raise DatasetPluginException("Provide at least one output dataset")
        return out

    def updateDatasets(self, fields, helper):
        inds = helper.getDatasets(fieldNames(fields, "ds_in"))
        errorbars = fieldBool(fields, "errorbars")
        length = max([len(d.data) for d in inds] + [0])
        lo = N.full(length, N.inf)
        hi = N.full(length, -N.inf)
        total = N.zeros(length)
        count = N.zeros(length)
        for d in inds:
            n = len(d.data)
            f = _finite(d.data)
            low = d.data.copy()
            high = d.data.copy()
            if errorbars:
                if d.serr is not None:
                    low -= d.serr
                    high += d.serr
                if d.nerr is not None:
                    low += d.nerr
                if d.perr is not None:
                    high += d.perr
            lo[:n][f] = N.fmin(lo[:n][f], low[f])
            hi[:n][f] = N.fmax(hi[:n][f], high[f])
            total[:n][f] += d.data[f]
            count[:n][f] += 1
        none = count == 0
        lo[none] = N.nan
        hi[none] = N.nan
        if self.dsmin is not None:
            self.dsmin.update(data=lo)
        if self.dsmax is not None:
            self.dsmax.update(data=hi)
        if self.dserr is not None:
            with N.errstate(divide="ignore", invalid="ignore"):
                mean = total / count
            self.dserr.update(data=mean, nerr=lo - mean, perr=hi - mean)


class CumulativePlugin(_OneOutputDatasetPlugin):
    menu = ("Compute", "Cumulative value")
    name = "Cumulative"
    description_short = "Compute the cumulative value of a dataset"
    description_full = ("Compute the cumulative value of a dataset. "
                        "Error bars are combined. Non-finite values count as zero.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldBool("fromend", "Compute cumulative value from end"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        fromend = fieldBool(fields, "fromend")

        def cum(a):
            if fromend:
                return N.cumsum(a[::-1])[::-1]
            return N.cumsum(a)

        data = cum(N.where(_finite(d.data), d.data, 0.))

        def err(a, sign=1):
            return None if a is None else sign * N.sqrt(cum(_sq(a)))

        self.dsout.update(data=data, serr=err(d.serr), perr=err(d.perr),
                          nerr=err(d.nerr, -1))


class ClipPlugin(_OneOutputDatasetPlugin):
    menu = ("Compute", "Clipped dataset")
    name = "Clip"
    description_short = "Clip data between a minimum and maximum"
    description_full = ("Clip data points to minimum and/or maximum values. "
                        "Error bars can be clipped too.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldFloat("minimum", "Minimum", default=0.),
            FieldBool("disablemin", "Disable minimum"),
            FieldFloat("maximum", "Maximum", default=1.),
            FieldBool("disablemax", "Disable maximum"),
            FieldBool("cliperrs", "Clip error bars", default=True),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        cmin = None if fieldBool(fields, "disablemin") else fieldFloat(fields, "minimum")
        cmax = None if fieldBool(fields, "disablemax") else fieldFloat(fields, "maximum")

        def clip(a):
            a = a.copy()
            if cmin is not None:
                a[a < cmin] = cmin
            if cmax is not None:
                a[a > cmax] = cmax
            return a

        data = clip(d.data)
        serr, perr, nerr = d.serr, d.perr, d.nerr
        if fieldBool(fields, "cliperrs") and (
                serr is not None or perr is not None or nerr is not None):
            if perr is not None and nerr is not None:
                p, m = perr, nerr
            else:
                s = serr if serr is not None else 0.
                p = perr if perr is not None else s
                m = nerr if nerr is not None else -s
            upper = clip(d.data + p)
            lower = clip(d.data + m)
            serr, perr, nerr = None, upper - data, lower - data
        self.dsout.update(data=data, serr=serr, perr=perr, nerr=nerr)


class LogPlugin(_OneOutputDatasetPlugin):
    menu = ("Compute", "Log")
    name = "Logarithm"
    description_short = "Compute logarithm of data"
    description_full = ("Compute logarithm of data with a given base. "
                        "Error bars are also converted.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldFloat("base", "Base", default=10., minval=1e-10),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        base = fieldFloat(fields, "base", minval=1e-10)
        with N.errstate(divide="ignore", invalid="ignore", over="ignore"):
            lb = N.log(base)

            def log(a):
                return N.log(a) / lb

            data = log(d.data)
            up = d.perr if d.perr is not None else d.serr
            down = d.nerr if d.nerr is not None else (
                None if d.serr is None else -d.serr)
            perr = None if up is None else log(d.data + up) - data
            nerr = None if down is None else log(d.data + down) - data
        self.dsout.update(data=data, perr=perr, nerr=nerr)


class ExpPlugin(_OneOutputDatasetPlugin):
    menu = ("Compute", "Exponential")
    name = "Exponential"
    description_short = "Compute exponential of data"
    description_full = ("Compute exponential of data with a given base. "
                        "Error bars are also converted.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldFloat("base", "Base", default=10., minval=1e-10),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        base = fieldFloat(fields, "base", minval=1e-10)
        with N.errstate(divide="ignore", invalid="ignore", over="ignore"):
            data = base ** d.data
            up = d.perr if d.perr is not None else d.serr
            down = d.nerr if d.nerr is not None else (
                None if d.serr is None else -d.serr)
            perr = None if up is None else base ** (d.data + up) - data
            nerr = None if down is None else base ** (d.data + down) - data
        self.dsout.update(data=data, perr=perr, nerr=nerr)


# ------------------------------------------------------------ Other, Join, Split

class ReversePlugin(_OneOutputDatasetPlugin):
    menu = ("Other", "Reverse")
    name = "Reverse"
    description_short = "Reverse dataset"
    description_full = "Reverse the order of points in a dataset."

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])

        def rev(a):
            return None if a is None else a[::-1]

        self.dsout.update(data=rev(d.data), serr=rev(d.serr),
                          perr=rev(d.perr), nerr=rev(d.nerr))


def _mergedErrors(inds):
    """Each input's (serr, perr, nerr) as they join into one dataset of the
    error-bar type of all: missing errors zero, and for asymmetric errors
    symmetric errors as both sides."""
    ty = errorBarType(inds)
    out = []
    for d in inds:
        z = N.zeros(len(d.data))
        if ty == "symmetric":
            out.append((z if d.serr is None else d.serr, None, None))
        elif ty == "asymmetric":
            p = d.perr if d.perr is not None else (z if d.serr is None else d.serr)
            m = d.nerr if d.nerr is not None else (z if d.serr is None else -d.serr)
            out.append((None, p, m))
        else:
            out.append((None, None, None))
    return out


def _checkJoinedSize(inds):
    if sum(len(d.data) for d in inds) > MAX_JOINED_VALUES:
        raise DatasetPluginException("Too many values")


def _joinColumns(inds, order=None):
    """(data, serr, perr, nerr) of the inputs one after the other, then
    rearranged by order when given."""
    errs = _mergedErrors(inds)
    cols = [N.concatenate([d.data for d in inds])]
    for i in range(3):
        parts = [e[i] for e in errs]
        cols.append(None if parts[0] is None else N.concatenate(parts))
    if order is not None:
        cols = [None if c is None else c[order] for c in cols]
    return cols


class ConcatenateDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Join", "Concatenate")
    name = "Concatenate"
    description_short = "Concatenate datasets"
    description_full = ("Concatenate datasets into single dataset. "
                        "Error bars are merged.")

    def __init__(self):
        self.fields = [
            FieldDatasetMulti("ds_in", "Input datasets"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        inds = helper.getDatasets(fieldNames(fields, "ds_in"))
        if not inds:
            raise DatasetPluginException("Requires one or more input datasets")
        _checkJoinedSize(inds)
        data, serr, perr, nerr = _joinColumns(inds)
        self.dsout.update(data=data, serr=serr, perr=perr, nerr=nerr)


class InterleaveDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Join", "Element by element")
    name = "Interleave"
    description_short = "Join datasets, interleaving element by element"
    description_full = ("Join datasets, interleaving element by element: the first "
                        "elements of each, then the second ones, and so on. "
                        "Error bars are merged.")

    def __init__(self):
        self.fields = [
            FieldDatasetMulti("ds_in", "Input datasets"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        inds = helper.getDatasets(fieldNames(fields, "ds_in"))
        if not inds:
            raise DatasetPluginException("Requires one or more input datasets")
        _checkJoinedSize(inds)
        pos = N.concatenate([N.arange(len(d.data)) for d in inds])
        which = N.concatenate([N.full(len(d.data), i) for i, d in enumerate(inds)])
        order = N.lexsort((which, pos))
        data, serr, perr, nerr = _joinColumns(inds, order)
        self.dsout.update(data=data, serr=serr, perr=perr, nerr=nerr)


class ChopDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Split", "Chop")
    name = "Chop"
    description_short = "Chop dataset part into new dataset"
    description_full = ("Chop out a section of a dataset. Give starting index "
                        "of data (starting from 1) and number of datapoints to take.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldInt("start", "Starting index (from 1)", default=1),
            FieldInt("num", "Maximum number of datapoints", default=1),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        n = len(d.data)
        # clamped to the data before slicing, so any integer will do
        start = min(max(fieldInt(fields, "start"), 1) - 1, n)
        stop = start + min(max(fieldInt(fields, "num"), 0), n)
        self.dsout.update(*_cutColumns(d, slice(start, stop)))


class _MultiOutputSplitPlugin(DatasetPlugin):
    """A plugin splitting ds_in into the outputs listed in ds_out."""
    nooutputs = ""

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldDatasetMulti("ds_out", "Output datasets"),
        ]

    def getDatasets(self, fields):
        names = fieldNames(fields, "ds_out")
        if not names:
            raise DatasetPluginException(self.nooutputs)
        self.dsout = [Dataset1D(n) for n in names]
        return self.dsout

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        for ds, sel in zip(self.dsout, self.selections(len(d.data), len(self.dsout))):
            ds.update(*_cutColumns(d, sel))


class PartsDatasetPlugin(_MultiOutputSplitPlugin):
    menu = ("Split", "Parts")
    name = "Parts"
    description_short = "Divide data into parts"
    description_full = "Divide data into parts of equal length."
    nooutputs = "Needs at least one output dataset"

    @staticmethod
    def selections(length, n):
        return [slice(int(length * i / n), int(length * (i + 1) / n)) for i in range(n)]


class DemultiplexPlugin(_MultiOutputSplitPlugin):
    menu = ("Split", "Element by element")
    name = "Demultiplex"
    description_short = "Split dataset into multiple datasets element-by-element"
    description_full = ("Split out dataset into multiple datasets "
                        "element-by-element: output i takes points i, i+n, i+2n...")
    nooutputs = "Requires at least one output dataset"

    @staticmethod
    def selections(length, n):
        return [slice(i, None, n) for i in range(n)]


class ThinDatasetPlugin(_OneOutputDatasetPlugin):
    menu = ("Split", "Thin")
    name = "Thin"
    description_short = "Select data points at intervals from dataset"
    description_full = ("Select data points at intervals from dataset "
                        "to create new dataset.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldInt("start", "Starting index (from 1)", default=1),
            FieldInt("interval", "Interval between data points", default=1),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        n = len(d.data)
        start = min(max(fieldInt(fields, "start"), 1) - 1, n)
        interval = min(fieldInt(fields, "interval", minval=1), max(n, 1))
        self.dsout.update(*_cutColumns(d, slice(start, None, interval)))


# ------------------------------------------------------------ Convert

class PolarToCartesianPlugin(DatasetPlugin):
    menu = ("Convert", "Polar to Cartesian")
    name = "PolarToCartesian"
    description_short = "Convert r,theta coordinates to x,y coordinates"
    description_full = "Convert r,theta coordinates to x,y coordinates. Error bars are ignored."

    def __init__(self):
        self.fields = [
            FieldDataset("r_in", "Input dataset (r)"),
            FieldDataset("theta_in", "Input dataset (theta)"),
            FieldCombo("units", "Angular units", items=("radians", "degrees"),
                       editable=False, default="radians"),
            FieldDataset("x_out", "Output dataset name (x)"),
            FieldDataset("y_out", "Output dataset name (y)"),
        ]

    def getDatasets(self, fields):
        self.x_out = Dataset1D(outputName(fields, "x_out", "Invalid output x dataset name"))
        self.y_out = Dataset1D(outputName(fields, "y_out", "Invalid output y dataset name"))
        return [self.x_out, self.y_out]

    def updateDatasets(self, fields, helper):
        r = helper.getDataset(fields["r_in"]).data
        theta = helper.getDataset(fields["theta_in"]).data
        n = min(len(r), len(theta))
        r, theta = r[:n], theta[:n]
        if fields["units"] == "degrees":
            theta = theta * (N.pi / 180.)
        self.x_out.update(data=r * N.cos(theta))
        self.y_out.update(data=r * N.sin(theta))


class NumbersToTextPlugin(DatasetPlugin):
    menu = ("Convert", "Numbers to Text")
    name = "NumbersToText"
    description_short = "Convert numbers to text"
    description_full = "Convert numbers to text, using a number format"

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldText("format", "Format", default="%Vg"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def getDatasets(self, fields):
        self.dsout = DatasetText(outputName(fields, "ds_out"))
        return [self.dsout]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        self.dsout.update(data=helper.formatNumbers(d.data, fieldText(fields, "format")))


def parseShape(text):
    """The integers of a shape text, separated by runs of ",", ";", "x", "*"
    or spaces."""
    parts = [p for p in re.split(r"[,;x*\s]+", text) if p != ""]
    if not parts:
        raise DatasetPluginException("Could not interpret shape text")
    try:
        return tuple(int(p) for p in parts)
    except ValueError:
        raise DatasetPluginException("Could not interpret shape text")


class ReshapePlugin(DatasetPlugin):
    menu = ("Convert", "Reshape")
    name = "Reshape"
    description_short = "Reshape dataset to different dimensions"
    description_full = ("Reshape dataset to different dimensions. "
                        "The shape is given as integers separated by commas or x, "
                        "-1 standing for the remaining length.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset", dims="all"),
            FieldText("shape", "Output shape"),
            FieldBool("transpose", "Transpose"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def getDatasets(self, fields):
        self.dsout = DatasetND(outputName(fields, "ds_out"))
        return [self.dsout]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"], dimensions="all")
        shape = parseShape(fieldText(fields, "shape"))
        # reshaping makes a view: no size can make it allocate
        try:
            out = N.reshape(d.data, shape)
        except (ValueError, TypeError, OverflowError):
            raise DatasetPluginException("Cannot reshape: wrong number of dimensions")
        if fieldBool(fields, "transpose"):
            out = out.T
        self.dsout.update(data=out)


# ------------------------------------------------------------ Filter

class FilterExpressionPlugin(_OneOutputDatasetPlugin):
    menu = ("Filter", "Expression")
    name = "FilterExpression"
    description_short = "Filter a dataset using an expression"
    description_full = ("Filter a dataset using an expression, "
                        "e.g. \"x>10\" or \"(x>1) & (y<2)\"")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldText("filter", "Filter expression"),
            FieldBool("replacenan", "Replace excluded points by NaN"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        # evaluated as the document evaluates its own expressions, with its
        # safety checks
        res = helper.evaluateExpression(fieldText(fields, "filter"))
        cols = (d.data, d.serr, d.perr, d.nerr)
        if res is None:
            keep = N.zeros(len(d.data), dtype=bool)
        else:
            keep = N.asarray(res).astype(bool)
        try:
            if fieldBool(fields, "replacenan"):
                data = d.data.copy()
                data[N.logical_not(keep)] = N.nan
                out = (data, d.serr, d.perr, d.nerr)
            else:
                out = tuple(None if a is None else a[keep] for a in cols)
        except (ValueError, IndexError) as e:
            raise DatasetPluginException("Error filtering dataset: '%s')" % str(e))
        self.dsout.update(*out)


class MovingAveragePlugin(_OneOutputDatasetPlugin):
    menu = ("Filtering", "Moving Average")
    name = "MovingAverage"
    description_short = "Compute moving average for regularly spaced data"
    description_full = ("Compute moving average for regularly spaced data. "
                        "Average is computed either side of each data point "
                        "by number of points given.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldInt("width", "Points either side of point to average", default=1, minval=0),
            FieldBool("weighterrors", "Weight by error bars", default=True),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        width = fieldInt(fields, "width", minval=0)
        weights = None
        if fieldBool(fields, "weighterrors"):
            with N.errstate(divide="ignore", invalid="ignore"):
                if d.serr is not None:
                    weights = 1. / d.serr ** 2
                elif d.perr is not None and d.nerr is not None:
                    weights = 1. / ((d.perr ** 2 + d.nerr ** 2) / 2.)
        self.dsout.update(data=rollingAverage(d.data, weights, min(width, len(d.data))))


class LinearInterpolatePlugin(_OneOutputDatasetPlugin):
    menu = ("Filtering", "Linear interpolation")
    name = "LinearInterpolation"
    description_short = "Linear interpolation of x,y data"
    description_full = ("Compute linear interpolation of x,y data.\n"
                        "Given datasets for y = f(x), compute y' = f(x'), "
                        "using linear interpolation.\n"
                        "Assumes x dataset increases in value.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_x", "Input dataset x"),
            FieldDataset("ds_y", "Input dataset y"),
            FieldDataset("ds_xprime", "Input dataset x'"),
            FieldBool("edgenan", "Use nan for values outside x range"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        x = helper.getDataset(fields["ds_x"]).data
        y = helper.getDataset(fields["ds_y"]).data
        xp = helper.getDataset(fields["ds_xprime"]).data
        n = min(len(x), len(y))
        if n == 0:
            self.dsout.update(data=N.full(len(xp), N.nan))
            return
        kw = {"left": N.nan, "right": N.nan} if fieldBool(fields, "edgenan") else {}
        self.dsout.update(data=N.interp(xp, x[:n], y[:n], **kw))


def _pointExtents(d):
    """Per point of a 1D dataset the (lower, upper) ends it covers."""
    x = d.data
    n = len(x)
    if d.serr is not None:
        return x - d.serr, x + d.serr
    if d.perr is not None or d.nerr is not None:
        lo = x + (d.nerr if d.nerr is not None else 0.)
        hi = x + (d.perr if d.perr is not None else 0.)
        return lo, hi
    # halfway to the neighbours; the ends as far out as their neighbour is
    # when there are more than two points
    lo = x.copy()
    hi = x.copy()
    if n > 1:
        mid = 0.5 * (x[1:] + x[:-1])
        lo[1:] = mid
        hi[:-1] = mid
        if n > 2:
            lo[0] = x[0] - 0.5 * (x[1] - x[0])
            hi[-1] = x[-1] + 0.5 * (x[-1] - x[-2])
    return lo, hi


class RebinXYPlugin(DatasetPlugin):
    menu = ("Filtering", "Bin X,Y")
    name = "RebinXY"
    description_short = "Bin every N datapoints"
    description_full = ("Given dataset Y (and optionally X), for every N datapoints "
                        "calculate the binned value. For dataset X, calculate the bin "
                        "range with its error bars.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_y", "Input dataset Y"),
            FieldDataset("ds_x", "Input dataset X (optional)"),
            FieldInt("binsize", "Bin size (N)", minval=1, default=2),
            FieldCombo("mode", "Mode of binning", items=("sum", "average"),
                       editable=False, default="sum"),
            FieldDataset("ds_yout", "Output Y"),
            FieldDataset("ds_xout", "Output X (optional)"),
        ]

    def getDatasets(self, fields):
        self.dsyout = Dataset1D(outputName(fields, "ds_yout", "Invalid output Y dataset name"))
        out = [self.dsyout]
        self.dsxout = None
        if fieldText(fields, "ds_x").strip() != "":
            self.dsxout = Dataset1D(
                outputName(fields, "ds_xout", "Invalid output X dataset name"))
            out.append(self.dsxout)
        return out

    def updateDatasets(self, fields, helper):
        binsize = fieldInt(fields, "binsize", minval=1)
        average = fields["mode"] == "average"
        dy = helper.getDataset(fields["ds_y"])
        binsize = min(binsize, max(len(dy.data), 1))

        def binerr(e, sign=1):
            if e is None:
                return None
            counts = binData(N.ones(len(e)), binsize, False)
            return sign * N.sqrt(binData(_sq(e), binsize, False)) / counts

        self.dsyout.update(data=binData(dy.data, binsize, average),
                           serr=binerr(dy.serr), perr=binerr(dy.perr),
                           nerr=binerr(dy.nerr, -1))
        if self.dsxout is None:
            return
        dx = helper.getDataset(fields["ds_x"])
        n = len(dx.data)
        if n == 0:
            self.dsxout.update(data=[])
            return
        lo, hi = _pointExtents(dx)
        starts = N.arange(0, n, binsize)
        ends = N.minimum(starts + binsize, n) - 1
        left = lo[starts]
        right = hi[ends]
        self.dsxout.update(data=0.5 * (left + right), serr=0.5 * N.abs(right - left))


class SortPlugin(_OneOutputDatasetPlugin):
    menu = ("Compute", "Sorted")
    name = "Sort"
    description_short = "Sort a dataset"
    description_full = "Sort a dataset, optionally using another dataset for the order."

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset"),
            FieldDataset("ds_sort", "Sort by (optional)"),
            FieldBool("reverse", "Reverse"),
            FieldDataset("ds_out", "Output dataset name"),
        ]

    def updateDatasets(self, fields, helper):
        d = helper.getDataset(fields["ds_in"])
        key = d.data
        if fieldText(fields, "ds_sort").strip() != "":
            key = helper.getDataset(fields["ds_sort"]).data
        n = min(len(d.data), len(key))
        order = N.argsort(key[:n], kind="stable")
        if fieldBool(fields, "reverse"):
            order = order[::-1]
        self.dsout.update(*[None if a is None else a[:n][order]
                            for a in (d.data, d.serr, d.perr, d.nerr)])


class SortTextPlugin(DatasetPlugin):
    menu = ("Compute", "Sorted Text")
    name = "Sort Text"
    description_short = "Sort a text dataset"
    description_full = "Sort a text dataset, optionally using a numeric dataset for the order."

    def __init__(self):
        self.fields = [
            FieldDataset("ds_in", "Input dataset", datatype="text"),
            FieldDataset("ds_sort", "Sort by (optional)"),
            FieldBool("reverse", "Reverse"),
            FieldDataset("ds_out", "Output dataset name", datatype="text"),
        ]

    def getDatasets(self, fields):
        self.dsout = DatasetText(outputName(fields, "ds_out"))
        return [self.dsout]

    def updateDatasets(self, fields, helper):
        texts = helper.getTextDataset(fields["ds_in"]).data
        if fieldText(fields, "ds_sort").strip() == "":
            out = sorted(texts)
        else:
            key = helper.getDataset(fields["ds_sort"]).data
            n = min(len(texts), len(key))
            out = [texts[i] for i in N.argsort(key[:n], kind="stable")]
        if fieldBool(fields, "reverse"):
            out.reverse()
        self.dsout.update(data=out)


class Histogram2D(DatasetPlugin):
    menu = ("Compute", "2D histogram")
    name = "Histogram 2D"
    description_short = "Compute 2D histogram"
    description_full = ("Given two 1D datasets, compute a 2D histogram. "
                        "Can optionally compute a probability distribution.")

    def __init__(self):
        self.fields = [
            FieldDataset("ds_inx", "Input dataset x"),
            FieldFloatOrAuto("minx", "Minimum value for dataset x"),
            FieldFloatOrAuto("maxx", "Maximum value for dataset x"),
            FieldInt("binsx", "Number of bins for dataset x", default=10, minval=2),
            FieldDataset("ds_iny", "Input dataset y"),
            FieldFloatOrAuto("miny", "Minimum value for dataset y"),
            FieldFloatOrAuto("maxy", "Maximum value for dataset y"),
            FieldInt("binsy", "Number of bins for dataset y", default=10, minval=2),
            FieldCombo("mode", "Mode",
                       items=("Count", "Fraction", "CumulativeProbability",
                              "CumulativeProbabilityInverse"),
                       default="Count", editable=False),
            FieldDataset("ds_out", "Output 2D dataset", dims=2),
        ]

    def getDatasets(self, fields):
        self.dsout = Dataset2D(outputName(fields, "ds_out"))
        return [self.dsout]

    @staticmethod
    def _range(vals, vmin, vmax):
        if vmin is None:
            vmin = _nanmin(vals)
        if vmax is None:
            vmax = _nanmax(vals)
        if not (N.isfinite(vmin) and N.isfinite(vmax)):
            vmin, vmax = 0., 1.
        if vmax <= vmin:
            vmin, vmax = vmin - 0.5, vmin + 0.5
        return float(vmin), float(vmax)

    def updateDatasets(self, fields, helper):
        binsx = fieldInt(fields, "binsx", minval=2)
        binsy = fieldInt(fields, "binsy", minval=2)
        if binsx * binsy > MAX_GRID_CELLS:
            raise DatasetPluginException("Too many bins")
        x = helper.getDataset(fields["ds_inx"]).data
        y = helper.getDataset(fields["ds_iny"]).data
        n = min(len(x), len(y))
        x, y = x[:n], y[:n]
        minx, maxx = self._range(x, fieldFloatOrAuto(fields, "minx"),
                                 fieldFloatOrAuto(fields, "maxx"))
        miny, maxy = self._range(y, fieldFloatOrAuto(fields, "miny"),
                                 fieldFloatOrAuto(fields, "maxy"))

        inside = ((x >= minx) & (x <= maxx) & (y >= miny) & (y <= maxy))
        x, y = x[inside], y[inside]
        with N.errstate(invalid="ignore", over="ignore"):
            ix = N.floor((x - minx) / (maxx - minx) * binsx)
            iy = N.floor((y - miny) / (maxy - miny) * binsy)
        # a value at the maximum falls in the last bin
        ix = N.clip(ix, 0, binsx - 1).astype(N.int64)
        iy = N.clip(iy, 0, binsy - 1).astype(N.int64)
        counts = N.bincount(iy * binsx + ix, minlength=binsx * binsy).astype(N.float64)
        total = counts.sum()

        mode = fields["mode"]
        if mode == "Fraction":
            counts = counts / total if total else counts
        elif mode in ("CumulativeProbability", "CumulativeProbabilityInverse"):
            # per cell: the share of all counts in cells with at most its count
            srt = N.sort(counts)
            below = N.cumsum(srt)
            idx = N.searchsorted(srt, counts, side="right") - 1
            prob = below[idx] / total if total else N.zeros(len(counts))
            counts = 1. - prob if mode == "CumulativeProbabilityInverse" else prob

        self.dsout.update(data=counts.reshape((binsy, binsx)),
                          rangex=(minx, maxx), rangey=(miny, maxy))


datasetpluginregistry.extend([
    AddDatasetPlugin,
    AddDatasetsPlugin,
    SubtractDatasetPlugin,
    SubtractMeanDatasetPlugin,
    SubtractMinimumDatasetPlugin,
    SubtractMaximumDatasetPlugin,
    MultiplyDatasetPlugin,
    MultiplyDatasetsPlugin,
    DivideDatasetsPlugin,
    DivideMaxPlugin,
    DivideNormalizePlugin,
    MeanDatasetPlugin,
    ExtremesDatasetPlugin,
    CumulativePlugin,
    ClipPlugin,
    LogPlugin,
    ExpPlugin,
    ReversePlugin,
    ConcatenateDatasetPlugin,
    InterleaveDatasetPlugin,
    ChopDatasetPlugin,
    PartsDatasetPlugin,
    DemultiplexPlugin,
    ThinDatasetPlugin,
    PolarToCartesianPlugin,
    NumbersToTextPlugin,
    ReshapePlugin,
    FilterExpressionPlugin,
    MovingAveragePlugin,
    LinearInterpolatePlugin,
    RebinXYPlugin,
    SortPlugin,
    SortTextPlugin,
    Histogram2D,
])
