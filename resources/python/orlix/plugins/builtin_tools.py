"""The built-in tools plugins, in menu order."""

import fnmatch
import random
import re

from . import toolspluginregistry
from .field import (FieldBool, FieldColor, FieldColormap, FieldDataset,
                    FieldDatasetMulti, FieldFloat, FieldText, FieldWidget)
from .toolsplugin import ToolsPlugin, ToolsPluginException

__all__ = []


def _walkSettings(start, follow):
    """The setting nodes below the widget node start (through its groups and
    child widgets), each at most once. A reference is replaced by the setting
    at its end when follow is set, and skipped otherwise."""
    seen = set()
    stack = [start]
    while stack:
        node = stack.pop()
        if node.type == "setting":
            if node.isreference:
                if not follow:
                    continue
                node = node.resolveReference()
                if node is None:
                    continue
            if node.path not in seen:
                seen.add(node.path)
                yield node
            continue
        # reversed so that the walk keeps the tree's order
        stack.extend(reversed(node.children))


def _startWidget(interface, fields):
    path = fields.get("widget") or fields.get("currentwidget") or "/"
    try:
        node = interface.Root.fromPath(path)
    except (KeyError, ValueError):
        raise ToolsPluginException("Cannot find widget '%s'" % path)
    if node.type != "widget":
        raise ToolsPluginException("'%s' is not a widget" % path)
    return node


def _plotterColorNode(node):
    """The setting that colours a plotter: the point colour of an XY
    plotter, the line colour of a function plotter."""
    if node.widgettype == "xy":
        return node.color
    return node.Line.color


def _colouredPlotters(start, doxy, dofunc):
    out = []
    for node in start.WalkWidgets():
        t = node.widgettype
        if (doxy and t == "xy") or (dofunc and t == "function"):
            out.append(node)
    return out


def _hsv(interface, color):
    h, s, v, a = interface._colorHSV(color)
    if h is None:
        raise ToolsPluginException("Invalid color '%s'" % color)
    return h, s, v


class ColorsRandomize(ToolsPlugin):
    menu = ("Colors", "Randomize")
    name = "Randomize colors"
    description_short = "Randomize the colors used in plotting"
    description_full = ("Randomize the colors used in plotting. Colors are "
                        "taken randomly between the two colors given, in "
                        "hue, saturation and value.")

    def __init__(self):
        self.fields = [
            FieldWidget("widget", descr="Start from widget", default="/"),
            FieldBool("randxy", descr="Randomize xy plotters", default=True),
            FieldBool("randfunc", descr="Randomize function plotters", default=True),
            FieldColor("color1", descr="Start of color range", default="#404040"),
            FieldColor("color2", descr="End of color range", default="#ff0004"),
        ]

    def apply(self, interface, fields):
        start = _startWidget(interface, fields)
        c1 = _hsv(interface, fields["color1"])
        c2 = _hsv(interface, fields["color2"])
        # an achromatic colour has no hue: count it as red
        c1 = (max(c1[0], 0),) + c1[1:]
        c2 = (max(c2[0], 0),) + c2[1:]

        def randomColor():
            comps = [random.randint(min(a, b), max(a, b)) for a, b in zip(c1, c2)]
            return interface._colorFromHSV(*comps)

        for node in _colouredPlotters(start, fields["randxy"], fields["randfunc"]):
            _plotterColorNode(node).val = randomColor()


class ColorsSequence(ToolsPlugin):
    menu = ("Colors", "Sequence")
    name = "Create color sequence"
    description_short = "Make widgets use sequence of colors"
    description_full = ("Give new colors to each widget in a sequence, "
                        "interpolating in hue, saturation and value between "
                        "the two colors given.")

    def __init__(self):
        self.fields = [
            FieldWidget("widget", descr="Start from widget", default="/"),
            FieldBool("randxy", descr="Color xy plotters", default=True),
            FieldBool("randfunc", descr="Color function plotters", default=True),
            FieldColor("color1", descr="Start of color range", default="#ff0000"),
            FieldColor("color2", descr="End of color range", default="#4000ff"),
        ]

    def apply(self, interface, fields):
        start = _startWidget(interface, fields)
        h1, s1, v1 = _hsv(interface, fields["color1"])
        h2, s2, v2 = _hsv(interface, fields["color2"])
        # a grey has no hue of its own: it takes the other end's
        if h1 < 0:
            h1 = max(h2, 0)
        if h2 < 0:
            h2 = h1
        nodes = _colouredPlotters(start, fields["randxy"], fields["randfunc"])
        steps = max(len(nodes) - 1, 1)
        for i, node in enumerate(nodes):
            t = i / steps
            col = interface._colorFromHSV(int(h1 + (h2 - h1) * t),
                                          int(s1 + (s2 - s1) * t),
                                          int(v1 + (v2 - v1) * t))
            _plotterColorNode(node).val = col


class ColormapSequence(ToolsPlugin):
    menu = ("Colors", "Colormap Sequence")
    name = "Create color sequence using color map"
    description_short = "Give widgets colors from a color map"
    description_full = ("Give each matching plotter a color taken evenly "
                        "from a color map, in order or at random.")

    def __init__(self):
        self.fields = [
            FieldWidget("widget", descr="Start from widget", default="/"),
            FieldBool("colorxy", descr="Color xy plotters", default=True),
            FieldBool("colorfunc", descr="Color function plotters", default=True),
            FieldText("match", descr="Names matching (e.g. xy*)", default=""),
            FieldBool("invert", descr="Invert color map", default=False),
            FieldBool("randomize", descr="Randomize order", default=False),
            FieldColormap("colormap", descr="Color map", default="grey"),
        ]

    def apply(self, interface, fields):
        start = _startWidget(interface, fields)
        pattern = fields["match"]
        nodes = [n for n in _colouredPlotters(start, fields["colorxy"], fields["colorfunc"])
                 if not pattern or fnmatch.fnmatch(n.name, pattern)]
        try:
            rows = interface.GetColormap(fields["colormap"], invert=fields["invert"],
                                         nvals=max(len(nodes), 1))
        except (KeyError, ValueError) as e:
            raise ToolsPluginException(str(e))
        colors = []
        for r, g, b, a in [tuple(int(c) for c in row) for row in rows]:
            text = "#%02x%02x%02x" % (r, g, b)
            if a != 255:
                text += "%02x" % a
            colors.append(text)
        if fields["randomize"]:
            random.shuffle(colors)
        for node, color in zip(nodes, colors):
            _plotterColorNode(node).val = color


class _ColorChange(ToolsPlugin):
    """What replacing and swapping colours share."""

    def __init__(self):
        self.fields = [
            FieldWidget("widget", descr="Start from widget", default="/"),
            FieldBool("follow", descr="Change references and defaults", default=True),
            FieldColor("color1", descr="Color 1", default="black"),
            FieldColor("color2", descr="Color 2", default="red"),
        ]

    def mapping(self, fields, rgba1, rgba2):
        """Colour (red, green, blue, alpha) -> the colour text it becomes."""
        raise NotImplementedError

    def apply(self, interface, fields):
        start = _startWidget(interface, fields)
        rgba1 = interface._colorRGBA(fields["color1"])
        rgba2 = interface._colorRGBA(fields["color2"])
        if rgba1 is None or rgba2 is None:
            raise ToolsPluginException("Invalid color")
        mapping = self.mapping(fields, rgba1, rgba2)
        for node in _walkSettings(start, fields["follow"]):
            if node.settingtype != "color":
                continue
            val = node.val
            if not isinstance(val, str):
                continue
            new = mapping.get(interface._colorRGBA(val))
            if new is not None:
                node.val = new


class ColorsReplace(_ColorChange):
    menu = ("Colors", "Replace")
    name = "Replace colors"
    description_short = "Search and replace colors"
    description_full = ("Search for a color and replace it with a different "
                        "color.")

    def mapping(self, fields, rgba1, rgba2):
        return {rgba1: fields["color2"]}


class ColorsSwap(_ColorChange):
    menu = ("Colors", "Swap")
    name = "Swap colors"
    description_short = "Swap two colors"
    description_full = "Swap two colors in the widgets below the one given."

    def mapping(self, fields, rgba1, rgba2):
        if rgba1 == rgba2:
            return {}
        return {rgba1: fields["color2"], rgba2: fields["color1"]}


class TextReplace(ToolsPlugin):
    menu = ("General", "Replace text")
    name = "Replace text"
    description_short = "Search and replace text in settings"
    description_full = ("Searches for text in the settings of widgets and "
                        "replaces it.")

    def __init__(self):
        self.fields = [
            FieldWidget("widget", descr="Start from widget", default="/"),
            FieldBool("follow", descr="Change references and defaults", default=True),
            FieldBool("onlystr", descr="Change only textual data", default=False),
            FieldText("text1", descr="Find", default=""),
            FieldText("text2", descr="Replace", default=""),
        ]

    def apply(self, interface, fields):
        start = _startWidget(interface, fields)
        text1, text2 = fields["text1"], fields["text2"]
        # every text holds the empty text everywhere: nothing to search for
        if not text1:
            return
        for node in _walkSettings(start, fields["follow"]):
            if fields["onlystr"] and node.settingtype != "str":
                continue
            val = node.val
            if not isinstance(val, str) or text1 not in val:
                continue
            try:
                node.val = val.replace(text1, text2)
            except (ValueError, KeyError, TypeError):
                # the setting refused the new text and keeps its own
                pass


_DATASET_TYPES = {"dataset", "dataset-extended", "dataset-or-floatlist", "dataset-or-str"}


class WidgetsClone(ToolsPlugin):
    menu = ("Widgets", "Clone for datasets")
    name = "Clone widgets for datasets"
    description_short = "Clones a widget for each of several datasets"
    description_full = ("Clones a widget and its children for each of a list "
                        "of datasets, replacing one or two datasets in the "
                        "copies.")

    def __init__(self):
        self.fields = [
            FieldWidget("widget", descr="Clone widget", default=""),
            FieldDataset("ds1", descr="Dataset 1 to change", default=""),
            FieldDatasetMulti("ds1repl", descr="Replacement(s) for dataset 1"),
            FieldDataset("ds2", descr="Dataset 2 to change (optional)", default=""),
            FieldDatasetMulti("ds2repl", descr="Replacement(s) for dataset 2"),
            FieldBool("names", descr="Build new names from datasets", default=True),
        ]

    @staticmethod
    def expand(interface, names):
        if isinstance(names, str):
            names = [names] if names else []
        out = []
        datasets = None
        for name in names:
            if "*" in name or "?" in name:
                if datasets is None:
                    datasets = sorted(interface.GetDatasets())
                out.extend(d for d in datasets if fnmatch.fnmatchcase(d, name))
            else:
                out.append(name)
        return out

    @staticmethod
    def pairs(list1, list2):
        count = max(len(list1), len(list2))
        for i in range(count):
            yield (list1[i % len(list1)] if list1 else "",
                   list2[i % len(list2)] if list2 else "")

    @staticmethod
    def replaceIn(clone, old, new):
        if not old:
            return
        for node in _walkSettings(clone, False):
            stype = node.settingtype
            if stype in _DATASET_TYPES:
                if node.val == old:
                    node.val = new
            elif stype == "dataset-multi":
                val = node.val
                if isinstance(val, (list, tuple)) and old in val:
                    node.val = [new if v == old else v for v in val]

    def apply(self, interface, fields):
        widget = _startWidget(interface, fields)
        if widget.path == "/":
            raise ToolsPluginException("Cannot clone the document's root")
        parent = widget.parent
        list1 = self.expand(interface, fields["ds1repl"])
        list2 = self.expand(interface, fields["ds2repl"])
        for r1, r2 in self.pairs(list1, list2):
            newname = None
            if fields["names"]:
                parts = [widget.name] + [r.replace("/", "_") for r in (r1, r2) if r]
                newname = " ".join(parts)
            clone = widget.Clone(parent, newname)
            self.replaceIn(clone, fields["ds1"], r1)
            self.replaceIn(clone, fields["ds2"], r2)


_SIZE_RE = re.compile(r"^\s*([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)\s*pt\s*$")


class FontSizeIncrease(ToolsPlugin):
    menu = ("General", "Increase font sizes")
    name = "Increase font sizes"
    description_short = "Increase font sizes"
    description_full = "Increase all font sizes by the amount given."
    sign = 1

    def __init__(self):
        self.fields = [
            FieldWidget("widget", descr="Start from widget", default="/"),
            FieldBool("follow", descr="Change references and defaults", default=True),
            FieldFloat("delta", descr="Change by", default=2),
        ]

    def apply(self, interface, fields):
        start = _startWidget(interface, fields)
        delta = fields["delta"]
        if not isinstance(delta, (int, float)):
            raise ToolsPluginException("The change in size must be a number")
        for node in _walkSettings(start, fields["follow"]):
            if node.name != "size":
                continue
            try:
                if "font" not in node.parent.childnames_settings:
                    continue
            except ValueError:
                continue
            val = node.val
            m = _SIZE_RE.match(val) if isinstance(val, str) else None
            if not m:
                continue
            size = float(m.group(1)) + self.sign * delta
            if size < 0:
                size = 0.1
            node.val = "%gpt" % size


class FontSizeDecrease(FontSizeIncrease):
    menu = ("General", "Decrease font sizes")
    name = "Decrease font sizes"
    description_short = "Decrease font sizes"
    description_full = "Decrease all font sizes by the amount given."
    sign = -1


toolspluginregistry.extend([
    ColorsRandomize,
    ColorsSequence,
    ColormapSequence,
    ColorsReplace,
    ColorsSwap,
    TextReplace,
    WidgetsClone,
    FontSizeIncrease,
    FontSizeDecrease,
])
