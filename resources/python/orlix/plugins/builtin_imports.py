"""The import plugins that come with the program.

The readers take files from anywhere, so each one checks what a file claims
before it believes it: array headers are checked against the bytes that
follow, archives against their member count and declared sizes, and
included files against the files already being read. Arrays are never
unpickled.
"""

import io
import os
import zipfile
from struct import error as struct_error

import numpy as np
import numpy.lib.format as npformat

from . import importpluginregistry
from .field import FieldBool, FieldCombo, FieldFloat, FieldInt, FieldText, FieldTextMulti
from .datasetplugin import (Constant, Dataset1D, Dataset2D, DatasetDateTime, DatasetND,
                            DatasetText, Function)
from .importplugin import ImportPlugin, ImportPluginException

__all__ = []

# seconds from the Unix epoch to the date epoch of date datasets
_DATE_EPOCH = np.datetime64("2009-01-01T00:00:00", "s")

# limits on what an archive may ask for
_NPZ_MAX_MEMBERS = 10000
_NPZ_MAX_BYTES = 1 << 30

# how deep and how often QDP files may include other files
_QDP_MAX_DEPTH = 32
_QDP_MAX_INCLUDES = 1000
# missing values added to short rows, beyond those of ordinary ragged files
_QDP_MAX_PADDING = 1 << 22


# ---------------------------------------------------------------- arrays

def _convertArray(name, arr, errorsin2d):
    """The output objects for one array read from an array file."""
    if not isinstance(arr, np.ndarray):
        raise ImportPluginException("Not the correct format file")
    kind = arr.dtype.kind
    if kind == "M":
        secs = arr.ravel().astype("datetime64[s]")
        out = (secs - _DATE_EPOCH).astype(np.float64)
        out[np.isnat(secs)] = np.nan
        return [DatasetDateTime(name, out)]
    if kind in "SU":
        if kind == "S":
            vals = [x.decode("utf-8", "ignore") for x in arr.ravel().tolist()]
        else:
            vals = [str(x) for x in arr.ravel().tolist()]
        return [DatasetText(name, vals)]
    if kind not in "biuf" or arr.dtype.fields is not None:
        raise ImportPluginException("Unsupported array type")
    arr = np.asarray(arr, dtype=np.float64)
    if arr.ndim <= 1:
        return [Dataset1D(name, arr.ravel())]
    if arr.ndim == 2:
        if errorsin2d and arr.shape[1] == 2:
            return [Dataset1D(name, arr[:, 0].copy(), serr=arr[:, 1].copy())]
        if errorsin2d and arr.shape[1] == 3:
            return [Dataset1D(name, arr[:, 0].copy(), perr=arr[:, 1].copy(),
                              nerr=arr[:, 2].copy())]
        return [Dataset2D(name, arr)]
    return [DatasetND(name, arr)]


def _readNPYHeader(f):
    """(shape, fortran order, dtype) of an NPY stream positioned at its
    start; ValueError when it is not one."""
    version = npformat.read_magic(f)
    if version not in ((1, 0), (2, 0), (3, 0)):
        raise ValueError("unsupported NPY version %r" % (version,))
    shape, fortran, dtype = npformat._read_array_header(f, version)
    if any(d < 0 for d in shape):
        raise ValueError("negative dimension in shape %r" % (shape,))
    return shape, fortran, dtype


def _readNPY(f, size):
    """The array of an NPY stream of size bytes, positioned at its start.
    The header must not promise more values than the stream holds."""
    start = f.tell()
    shape, fortran, dtype = _readNPYHeader(f)
    if dtype.hasobject:
        raise ValueError("arrays of Python objects are not read")
    count = 1
    for d in shape:
        count *= d
    if count and dtype.itemsize == 0:
        raise ValueError("array of empty items")
    nbytes = count * dtype.itemsize
    left = size - (f.tell() - start)
    if nbytes > left:
        raise ValueError("the file holds %i bytes of data where the header asks for %i"
                         % (max(left, 0), nbytes))
    data = f.read(nbytes)
    if len(data) != nbytes:
        raise ValueError("file ends early")
    arr = np.frombuffer(data, dtype=dtype, count=count)
    if fortran:
        return arr.reshape(shape[::-1]).transpose()
    return arr.reshape(shape)


def _dtypeText(dtype):
    return "Array datatype: %s (%s)" % (dtype.name, dtype.str)


def _blankName(params):
    name = params.field_results.get("name", "")
    if not isinstance(name, str) or not name.strip():
        raise ImportPluginException("Please provide a name for the dataset")
    return name.strip()


class ImportPluginNpy(ImportPlugin):
    name = "NPY import"
    author = "Orlix"
    description = "Reads a 1D, 2D or N-D array from a numpy NPY file"
    file_extensions = {".npy"}

    def __init__(self):
        ImportPlugin.__init__(self)
        self.fields = [
            FieldText("name", descr="Dataset name", default=""),
            FieldBool("errorsin2d", descr="Treat 2 and 3 column 2D arrays as\n"
                      "data with error bars", default=True),
        ]

    def getPreview(self, params):
        # the printout shows only the corners of a large array: map the file
        # rather than reading all of it on every preview
        try:
            with open(params.filename, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                shape, fortran, dtype = _readNPYHeader(f)
                start = f.tell()
            count = 1
            for d in shape:
                count *= d
            if dtype.hasobject or (count and dtype.itemsize == 0):
                raise ValueError("not an array of values")
            if count * dtype.itemsize > size - start:
                raise ValueError("file ends early")
            if count == 0:
                arr = np.empty(shape, dtype=dtype)
            else:
                arr = np.memmap(params.filename, dtype=dtype, mode="r", offset=start,
                                shape=shape, order="F" if fortran else "C")
        except OSError:
            return "Cannot read file", False
        except ValueError:
            return "Not an NPY file", False
        text = ["Array shape: %s" % str(arr.shape), _dtypeText(arr.dtype),
                np.array2string(arr, threshold=200)]
        return "\n".join(text), True

    def doImport(self, params):
        name = _blankName(params)
        try:
            with open(params.filename, "rb") as f:
                arr = _readNPY(f, os.fstat(f.fileno()).st_size)
        except (OSError, ValueError, MemoryError) as e:
            raise ImportPluginException("Error while reading file: %s" % e) from e
        return _convertArray(name, arr, params.field_results.get("errorsin2d", True))


def _openNpz(filename):
    """The archive, refused before its directory is read when it declares
    more members than an archive of arrays may have."""
    with open(filename, "rb") as f:
        try:
            endrec = zipfile._EndRecData(f)
        except (AttributeError, IndexError, struct_error):
            endrec = None
    if endrec and endrec[zipfile._ECD_ENTRIES_TOTAL] > _NPZ_MAX_MEMBERS:
        raise ValueError("too many arrays (%i)" % endrec[zipfile._ECD_ENTRIES_TOTAL])
    return zipfile.ZipFile(filename)


def _npzMembers(zf):
    """The NPY members of an archive by key, in sorted key order, after
    checking their count, compression and declared sizes."""
    infos = zf.infolist()
    if len(infos) > _NPZ_MAX_MEMBERS:
        raise ValueError("too many arrays (%i)" % len(infos))
    total = 0
    members = {}
    for info in infos:
        if info.is_dir():
            continue
        if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            raise ValueError("unsupported compression of %s" % info.filename)
        total += info.file_size
        if total > _NPZ_MAX_BYTES:
            raise ValueError("arrays larger than %i bytes" % _NPZ_MAX_BYTES)
        key = info.filename[:-4] if info.filename.endswith(".npy") else info.filename
        members[key] = info
    return [(k, members[k]) for k in sorted(members)]


class ImportPluginNpz(ImportPlugin):
    name = "NPZ import"
    author = "Orlix"
    description = "Reads the arrays of a numpy NPZ archive"
    file_extensions = {".npz"}

    def __init__(self):
        ImportPlugin.__init__(self)
        self.fields = [
            FieldBool("errorsin2d", descr="Treat 2 and 3 column 2D arrays as\n"
                      "data with error bars", default=True),
        ]

    def getPreview(self, params):
        text = []
        try:
            with _openNpz(params.filename) as zf:
                for key, info in _npzMembers(zf):
                    text.append("Name: %s" % key)
                    if not info.filename.endswith(".npy"):
                        text += [" Not an array", ""]
                        continue
                    with zf.open(info) as f:
                        shape, _, dtype = _readNPYHeader(f)
                    text += [" Shape: %s" % str(shape),
                             " Datatype: %s (%s)" % (dtype.name, dtype.str), ""]
        except (OSError, ValueError, zipfile.BadZipFile, EOFError, RuntimeError):
            return "File is not in NPZ format", False
        return "\n".join(text), True

    def doImport(self, params):
        errorsin2d = params.field_results.get("errorsin2d", True)
        out = []
        try:
            with _openNpz(params.filename) as zf:
                for key, info in _npzMembers(zf):
                    if not info.filename.endswith(".npy"):
                        raise ImportPluginException("Not the correct format file")
                    with zf.open(info) as f:
                        arr = _readNPY(f, info.file_size)
                    out += _convertArray(key, arr, errorsin2d)
        except (OSError, ValueError, zipfile.BadZipFile, EOFError, MemoryError,
                RuntimeError) as e:
            # RuntimeError covers encrypted members; the plugin's own
            # exception is one too and passes unchanged
            if isinstance(e, ImportPluginException):
                raise
            raise ImportPluginException("File is not in NPZ format\n\n%s" % e) from e
        return out


# ---------------------------------------------------------------- QDP

class _QDPReader:
    """Reads QDP files: vectors of numbers, optionally with errors, split
    into groups by "no" lines, and 2D groups of vectors."""

    def __init__(self, names, encoding="utf_8"):
        self.names = [n for n in names if n]
        self.encoding = encoding
        self.modes = {}            # vector index -> "serr" or "terr"
        self.skip = None           # None, "single", "double", "off"
        self.rows = []             # rows of the current group: list of values, or None
        self.pendingno = False     # a "no" line just seen in double skip mode
        self.groupnum = 1
        self.grouped = False       # a group has ended: names carry its number
        self.dgroups = []          # (number, firstrow, firstcol, lastrow, lastcol)
        self.axes = {}             # "x" or "y" -> (first pixel, pixel size)
        self.out = []
        self.includes = 0

    # --- reading lines

    def readFile(self, filename, stack=()):
        real = os.path.realpath(filename)
        if real in stack:
            raise ImportPluginException("QDP file includes itself: %s" % filename)
        if len(stack) >= _QDP_MAX_DEPTH:
            raise ImportPluginException("QDP files included too deeply: %s" % filename)
        with open(filename, "r", encoding=self.encoding, errors="ignore") as f:
            self.readLines(f, os.path.dirname(filename), stack + (real,))

    def readLines(self, f, dirname, stack):
        items = []
        for line in f:
            line = line.split("!", 1)[0]
            if not items and line.lstrip().startswith("@"):
                self.include(os.path.join(dirname, line.strip()[1:].strip()), stack)
                continue
            parts = line.lower().split()
            if parts and parts[-1].endswith("-"):
                parts[-1] = parts[-1][:-1]
                items += [p for p in parts if p]
                continue
            items += parts
            if items:
                self.handle(items)
            items = []
        if items:
            self.handle(items)

    def include(self, filename, stack):
        self.includes += 1
        if self.includes > _QDP_MAX_INCLUDES:
            raise ImportPluginException("Too many included QDP files")
        try:
            self.readFile(filename, stack)
        except OSError:
            pass  # a file that cannot be opened is left out

    def handle(self, items):
        first = items[0]
        if first[0].isdigit() or first[0] in "-.":
            self.pendingno = False
            self.dataLine(items)
        elif first == "no":
            self.noLine()
        else:
            self.pendingno = False
            self.command(items)

    # --- commands

    def command(self, items):
        cmd = items[0]
        if cmd == "read":
            if len(items) < 2 or items[1][0] not in "st":
                raise ImportPluginException("read command takes terr/serr")
            mode = "serr" if items[1][0] == "s" else "terr"
            try:
                cols = [int(i) for i in items[2:]]
            except ValueError:
                cols = [0]
            if not cols or any(c < 1 or c > 100000 for c in cols):
                raise ImportPluginException(
                    "read command takes list of columns separated by spaces")
            for c in cols:
                self.modes[c - 1] = mode
        elif cmd.startswith("sk"):
            arg = items[1][0] if len(items) > 1 else ""
            modes = {"s": "single", "d": "double", "o": "off"}
            if arg not in modes:
                raise ImportPluginException("skip command takes single/double/off")
            self.skip = modes[arg]
        elif cmd.startswith("dg"):
            try:
                vals = [int(i) for i in items[1:6]]
            except ValueError:
                vals = []
            if len(vals) != 5 or len(items) != 6:
                raise ImportPluginException("invalid 2d datagroup command")
            self.dgroups.append(tuple(vals))
        elif cmd.startswith("x") or cmd.startswith("ya"):
            try:
                first, size = float(items[2]), float(items[3])
            except (IndexError, ValueError):
                raise ImportPluginException("invalid axis range")
            self.axes["x" if cmd.startswith("x") else "y"] = (first, size)
        # other commands are about plotting

    # --- data

    def dataLine(self, items):
        nums = []
        for it in items:
            if it == "no":
                nums.append(np.nan)
                continue
            try:
                nums.append(float(it))
            except ValueError:
                raise ImportPluginException("Cannot convert '%s' to numbers" % " ".join(items))
        row = []
        i = 0
        while i < len(nums):
            vec = len(row)
            mode = self.modes.get(vec)
            n = 2 if mode == "serr" else 3 if mode == "terr" else 1
            if i + n > len(nums):
                raise ImportPluginException(
                    "Data line ends within the errors of vector %i" % (vec + 1))
            row.append(nums[i] if n == 1 else tuple(nums[i:i + n]))
            i += n
        self.rows.append(row)

    def noLine(self):
        if self.skip == "single":
            self.endGroup()
        elif self.skip == "double":
            if self.pendingno:
                self.pendingno = False
                if self.rows and self.rows[-1] is None:
                    self.rows.pop()
                self.endGroup()
            else:
                self.pendingno = True
                self.rows.append(None)
        else:
            self.rows.append(None)

    def missing(self, vec):
        mode = self.modes.get(vec)
        return (np.nan,) * (2 if mode == "serr" else 3) if mode else np.nan

    def vectorValues(self, vec):
        return [self.missing(vec) if r is None or vec >= len(r) else r[vec]
                for r in self.rows]

    def vectorName(self, vec):
        name = self.names[vec] if vec < len(self.names) else "vec%i" % (vec + 1)
        return name + ("_%i" % self.groupnum if self.grouped else "")

    def endGroup(self):
        if not any(r is not None for r in self.rows):
            self.rows = []
            return
        self.grouped = True
        self.outputGroup(with2d=False)
        self.groupnum += 1
        self.rows = []

    def outputGroup(self, with2d):
        lengths = [len(r) for r in self.rows if r is not None]
        nvec = max(lengths, default=0)
        # short rows are padded with missing values: a few very long rows
        # among many short ones would make that padding explode
        if nvec * len(self.rows) > 4 * sum(lengths) + _QDP_MAX_PADDING:
            raise ImportPluginException("Rows of very different lengths in QDP file")
        in2d = set()
        if with2d:
            for dg in self.dgroups:
                in2d |= self.output2D(dg, nvec)
        for vec in range(nvec):
            if vec in in2d:
                continue
            vals = self.vectorValues(vec)
            mode = self.modes.get(vec)
            name = self.vectorName(vec)
            if mode is None:
                self.out.append(Dataset1D(name, np.array(vals, dtype=np.float64)))
                continue
            arr = np.array(vals, dtype=np.float64).reshape(len(vals), -1)
            if mode == "serr":
                self.out.append(Dataset1D(name, arr[:, 0].copy(), serr=arr[:, 1].copy()))
            else:
                errs = arr[:, 1:3]
                self.out.append(Dataset1D(name, arr[:, 0].copy(),
                                          perr=np.nanmax(errs, axis=1) if len(errs) else errs[:, 0],
                                          nerr=np.nanmin(errs, axis=1) if len(errs) else errs[:, 0]))

    def output2D(self, dg, nvec):
        num, r1, c1, r2, c2 = dg
        if not (1 <= r1 <= r2 <= len(self.rows) and 1 <= c1 <= c2 <= nvec):
            raise ImportPluginException("Invalid 2D data in file")
        grid = []
        for vec in range(c1 - 1, c2):
            vals = self.vectorValues(vec)[r1 - 1:r2]
            grid.append([v[0] if isinstance(v, tuple) else v for v in vals])
        data = np.array(grid, dtype=np.float64)
        ranges = {}
        for axis, pixels in (("x", data.shape[1]), ("y", data.shape[0])):
            if axis in self.axes:
                first, size = self.axes[axis]
                ranges[axis] = (first - size / 2, first + (pixels - 0.5) * size)
        self.out.append(Dataset2D("vec2d%i" % num, data, rangex=ranges.get("x"),
                                  rangey=ranges.get("y")))
        return set(range(c1 - 1, c2))

    def finish(self):
        if self.grouped:
            if any(r is not None for r in self.rows):
                self.outputGroup(with2d=True)
        else:
            self.outputGroup(with2d=True)
        # 2D groups first, then the vectors
        self.out.sort(key=lambda o: not isinstance(o, Dataset2D))
        return self.out


class ImportPluginQDP(ImportPlugin):
    name = "QDP import"
    author = "Orlix"
    description = "Reads datasets from QDP files"
    file_extensions = {".qdp"}

    def __init__(self):
        ImportPlugin.__init__(self)
        self.fields = [FieldTextMulti("names", descr="Vector name list ", default=[""])]

    def doImport(self, params):
        names = params.field_results.get("names", [])
        if isinstance(names, str):
            names = [names]
        reader = _QDPReader([n.strip() for n in names if isinstance(n, str)],
                            params.encoding)
        if params.filename == "{clipboard}":
            with params.openFileWithEncoding() as f:
                reader.readLines(f, os.getcwd(), ())
        else:
            reader.readFile(params.filename)
        return reader.finish()


# ---------------------------------------------------------------- binary

_BINARY_TYPES = ("float32", "float64", "int8", "int16", "int32", "int64",
                 "uint8", "uint16", "uint32", "uint64")


def _intField(params, name, default):
    val = params.field_results.get(name, default)
    if isinstance(val, bool) or not isinstance(val, (int, float)) or val != int(val):
        raise ImportPluginException("%s must be an integer" % name)
    return int(val)


class ImportPluginBinary(ImportPlugin):
    name = "Binary import"
    author = "Orlix"
    description = "Reads numbers from a binary file"
    file_extensions = {".bin"}

    def __init__(self):
        ImportPlugin.__init__(self)
        self.fields = [
            FieldText("name", descr="Dataset name", default=""),
            FieldCombo("datatype", descr="Data type", items=_BINARY_TYPES,
                       default="float64", editable=False),
            FieldCombo("endian", descr="Endian", items=("little", "big"),
                       default="little", editable=False),
            FieldInt("offset", descr="Offset", default=0, minval=0),
            FieldInt("length", descr="Length", default=-1),
        ]

    def getPreview(self, params):
        try:
            with open(params.filename, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                data = f.read(65536)
        except OSError as e:
            return "Cannot read file\n\n%s" % e, False
        lines = ["File length: %i bytes" % size]
        for start in range(0, len(data), 16):
            chunk = data[start:start + 16]
            hexed = "".join("%02x " % b for b in chunk)
            chars = "".join("." if b <= 32 or b > 127 else chr(b) for b in chunk)
            lines.append("%04X  %s  %s" % (start, hexed, chars))
        return "\n".join(lines), True

    def doImport(self, params):
        name = _blankName(params)
        fr = params.field_results
        dtype = fr.get("datatype", "float64")
        endian = fr.get("endian", "little")
        if dtype not in _BINARY_TYPES or endian not in ("little", "big"):
            raise ImportPluginException(
                "Error converting data for file '%s'\n\nunknown data type or byte order"
                % params.filename)
        offset = _intField(params, "offset", 0)
        length = _intField(params, "length", -1)
        if offset < 0 or length < -1:
            raise ImportPluginException(
                "Error converting data for file '%s'\n\noffset and length must not be negative"
                % params.filename)
        dt = np.dtype(dtype).newbyteorder("<" if endian == "little" else ">")
        try:
            with open(params.filename, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                avail = max(0, size - offset)
                nbytes = avail if length < 0 else min(avail, length * dt.itemsize)
                f.seek(min(offset, size))
                data = f.read(nbytes)
        except OSError as e:
            raise ImportPluginException("Error while reading file '%s'\n\n%s"
                                        % (params.filename, e)) from e
        try:
            vals = np.frombuffer(data, dtype=dt).astype(np.float64)
        except ValueError as e:
            raise ImportPluginException("Error converting data for file '%s'\n\n%s"
                                        % (params.filename, e))
        return [Dataset1D(name, vals)]


# ---------------------------------------------------------------- example

class ImportPluginExample(ImportPlugin):
    """An example of an import plugin: reads numbers from a text file and
    sets two custom definitions."""

    name = "Example plugin"
    author = "Orlix"
    description = "Reads a list of numbers in a text file"

    def __init__(self):
        ImportPlugin.__init__(self)
        self.fields = [
            FieldText("name", descr="Dataset name", default="name"),
            FieldBool("invert", descr="invert values"),
            FieldFloat("mult", descr="Multiplication factor", default=1),
            FieldInt("skip", descr="Skip N lines", default=0, minval=0),
            FieldCombo("subtract", items=("0", "1", "2"), editable=False, default="0"),
        ]

    def doImport(self, params):
        fr = params.field_results
        try:
            mult = float(fr.get("mult", 1))
            subtract = float(fr.get("subtract", "0"))
        except (TypeError, ValueError):
            raise ImportPluginException("mult and subtract must be numbers")
        if fr.get("invert"):
            mult = -mult
        skip = _intField(params, "skip", 0)
        vals = []
        with params.openFileWithEncoding() as f:
            for i, line in enumerate(f):
                if i < skip:
                    continue
                for item in line.split():
                    try:
                        vals.append(float(item))
                    except ValueError:
                        raise ImportPluginException("Cannot convert '%s' to a number" % item)
        data = np.array(vals, dtype=np.float64) * mult - subtract
        return [Dataset1D(fr.get("name", "name"), data),
                Constant("testconst", "42"),
                Function("testfunc(x)", "testconst*x**2")]


# ---------------------------------------------------------------- gnuplot

class ImportPluginGnuplot2D(ImportPlugin):
    name = "Gnuplot 2D data import plugin"
    author = "Orlix"
    description = "Reads x, y, z blocks of Gnuplot 2D data into a 2D dataset"
    file_extensions = {".data", ".elbow"}

    def __init__(self):
        ImportPlugin.__init__(self)
        self.fields = [
            FieldText("name", descr="Dataset name", default="name"),
            FieldFloat("subtract", descr="Offset to subtract", default=0.0),
            FieldFloat("mult", descr="Multiplication factor", default=1),
        ]

    def doImport(self, params):
        fr = params.field_results
        try:
            subtract = float(fr.get("subtract", 0.0))
            mult = float(fr.get("mult", 1))
        except (TypeError, ValueError):
            raise ImportPluginException("subtract and mult must be numbers")
        points = []
        blocks = []
        inblock = 0
        with params.openFileWithEncoding() as f:
            for line in f:
                parts = line.split()
                if not parts:
                    if inblock:
                        blocks.append(inblock)
                    inblock = 0
                    continue
                if "#" in parts[0]:
                    continue
                if len(parts) < 3:
                    raise ImportPluginException("Too few columns in file")
                try:
                    x, y, z = float(parts[0]), float(parts[1]), float(parts[2])
                except ValueError:
                    raise ImportPluginException("Non-numeric data in file")
                points.append((y, x, (z - subtract) * mult))
                inblock += 1
        if inblock:
            blocks.append(inblock)
        if not points:
            raise ImportPluginException("No data in file")
        if any(b != blocks[0] for b in blocks):
            raise ImportPluginException(
                "Blocks of different lengths in file: the points do not form a grid")
        arr = np.array(points, dtype=np.float64)
        order = np.lexsort((arr[:, 1], arr[:, 0]))
        grid = arr[order, 2].reshape(len(blocks), blocks[0])
        return [Dataset2D(fr.get("name", "name"), grid,
                          rangex=(float(arr[:, 1].min()), float(arr[:, 1].max())),
                          rangey=(float(arr[:, 0].min()), float(arr[:, 0].max())))]


importpluginregistry += [
    ImportPluginNpy,
    ImportPluginNpz,
    ImportPluginQDP,
    ImportPluginBinary,
    ImportPluginExample,
    ImportPluginGnuplot2D,
]


# ---------------------------------------------------------------- VOTable

def _votableAvailable():
    import importlib.util
    try:
        return importlib.util.find_spec("astropy") is not None
    except (ImportError, ValueError):
        return False


class ImportPluginVoTable(ImportPlugin):
    name = "VO table import"
    author = "Orlix"
    description = "Reads the fields of the tables of a VOTable file"

    _numeric = {"float", "double", "short", "int", "unsignedByte"}
    _text = {"char", "string", "unicodeChar"}

    def _tables(self, params):
        from astropy.io.votable import parse
        url = params.field_results.get("url")
        if url:
            import urllib.request
            with urllib.request.urlopen(url) as resp:
                source = io.BytesIO(resp.read())
        else:
            source = params.filename
        return list(parse(source).iter_tables())

    def getPreview(self, params):
        try:
            tables = self._tables(params)
        except Exception as e:
            return str(e), False
        text = []
        for t in tables:
            text.append("%s:" % t.name)
            for field in t.fields:
                text.append("    %s (%s)" % (field.name, field.datatype))
        return "\n".join(text), True

    def doImport(self, params):
        out = []
        for t in self._tables(params):
            for field in t.fields:
                col = t.array[field.ID or field.name]
                if field.datatype in self._numeric:
                    out.append(Dataset1D(field.name, np.asarray(col, dtype=np.float64)))
                elif field.datatype in self._text:
                    out.append(DatasetText(field.name, [str(x) for x in col]))
                elif field.datatype in ("floatComplex", "doubleComplex"):
                    print("VO table import: skipping complex field " + field.name)
                elif field.datatype == "boolean":
                    print("VO table import: skipping boolean field " + field.name)
                else:
                    print("VO table import: unknown data type " + field.datatype +
                          " for field " + field.name)
        return out


if _votableAvailable():
    importpluginregistry.append(ImportPluginVoTable)
