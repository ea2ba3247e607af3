#!/usr/bin/env python3
"""Writes the program's icon set into resources/icons.

Every icon is drawn here from plain shapes on a 24x24 grid, in one palette:
dark grey strokes, one blue accent and a light tint of it. Run again after
changing a drawing:  python3 tools/make_icons.py [outdir]
"""

import math
import os
import sys

S = "#404040"   # strokes
A = "#2a7ab0"   # accent
L = "#cfe2f0"   # light tint of the accent
G = "#a0a0a0"   # greyed out
W = "#ffffff"

ICONS = {}


def icon(name):
    def deco(fn):
        ICONS[name] = fn
        return fn
    return deco


def fmt(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


# --- primitives -----------------------------------------------------------

def line(x1, y1, x2, y2, c=S, w=1.5, dash=None, cap="round"):
    d = ' stroke-dasharray="%s"' % dash if dash else ""
    return ('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-width="%s" '
            'stroke-linecap="%s"%s/>' % (fmt(x1), fmt(y1), fmt(x2), fmt(y2), c, fmt(w), cap, d))


def rect(x, y, w, h, fill="none", c=S, sw=1.5, rx=0, dash=None):
    d = ' stroke-dasharray="%s"' % dash if dash else ""
    return ('<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="%s" stroke="%s" '
            'stroke-width="%s"%s/>' % (fmt(x), fmt(y), fmt(w), fmt(h), fmt(rx), fill, c, fmt(sw), d))


def circle(cx, cy, r, fill="none", c=S, sw=1.5, dash=None):
    d = ' stroke-dasharray="%s"' % dash if dash else ""
    return ('<circle cx="%s" cy="%s" r="%s" fill="%s" stroke="%s" stroke-width="%s"%s/>'
            % (fmt(cx), fmt(cy), fmt(r), fill, c, fmt(sw), d))


def ellipse(cx, cy, rx, ry, fill="none", c=S, sw=1.5, rot=0, dash=None):
    d = ' stroke-dasharray="%s"' % dash if dash else ""
    return ('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s" stroke="%s" stroke-width="%s" '
            'transform="rotate(%s %s %s)"%s/>' % (fmt(cx), fmt(cy), fmt(rx), fmt(ry), fill, c,
                                                 fmt(sw), fmt(rot), fmt(cx), fmt(cy), d))


def path(d, fill="none", c=S, sw=1.5, dash=None):
    da = ' stroke-dasharray="%s"' % dash if dash else ""
    return ('<path d="%s" fill="%s" stroke="%s" stroke-width="%s" stroke-linejoin="round" '
            'stroke-linecap="round"%s/>' % (d, fill, c, fmt(sw), da))


def poly(pts, fill="none", c=S, sw=1.5, closed=True, dash=None):
    d = "M" + " L".join("%s %s" % (fmt(x), fmt(y)) for x, y in pts) + (" Z" if closed else "")
    return path(d, fill, c, sw, dash)


def dot(x, y, r=1.8, c=A):
    return circle(x, y, r, fill=c, c=c, sw=0.5)


def curve(fn, x0, x1, c=A, w=1.5, n=24, dash=None):
    pts = [(x0 + (x1 - x0) * i / n, fn(x0 + (x1 - x0) * i / n)) for i in range(n + 1)]
    return poly(pts, c=c, sw=w, closed=False, dash=dash)


def arrowhead(x, y, ang, size=4, c=A):
    a = math.radians(ang)
    p1 = (x - size * math.cos(a - 0.5), y - size * math.sin(a - 0.5))
    p2 = (x - size * math.cos(a + 0.5), y - size * math.sin(a + 0.5))
    return poly([(x, y), p1, p2], fill=c, c=c, sw=1)


def arrow(x1, y1, x2, y2, c=A, w=1.8, size=4.5):
    ang = math.degrees(math.atan2(y2 - y1, x2 - x1))
    a = math.radians(ang)
    sx, sy = x2 - size * 0.7 * math.cos(a), y2 - size * 0.7 * math.sin(a)
    return line(x1, y1, sx, sy, c, w) + arrowhead(x2, y2, ang, size, c)


def block_arrow(direction):
    # a broad arrow pointing right, turned into place
    shape = poly([(4, 9.5), (12, 9.5), (12, 5), (20, 12), (12, 19), (12, 14.5), (4, 14.5)],
                 fill=A, c=A, sw=1)
    rot = {"right": 0, "down": 90, "left": 180, "up": 270}[direction]
    return '<g transform="rotate(%d 12 12)">%s</g>' % (rot, shape)


def plus(cx, cy, r=3.5, c=A, w=2):
    return line(cx - r, cy, cx + r, cy, c, w) + line(cx, cy - r, cx, cy + r, c, w)


def minus(cx, cy, r=3.5, c=A, w=2):
    return line(cx - r, cy, cx + r, cy, c, w)


def badge_plus(cx=18.5, cy=18.5):
    return circle(cx, cy, 4.5, fill=A, c=W, sw=1) + plus(cx, cy, 2.5, W, 1.6)


def doc(x=4.5, y=2.5, w=15, h=19, fill=W, c=S):
    f = 4
    return path("M%s %s h%s l%s %s v%s h%s Z M%s %s v%s h%s" % (
        fmt(x), fmt(y), fmt(w - f), fmt(f), fmt(f), fmt(h - f), fmt(-w),
        fmt(x + w - f), fmt(y), fmt(f), fmt(f)), fill=fill, c=c, sw=1.3)


def axes(x0=4, y0=20, x1=20, y1=4, c=S, w=1.5):
    return poly([(x0, y1), (x0, y0), (x1, y0)], c=c, sw=w, closed=False)


def magnifier(cx=10, cy=10, r=6, inner=""):
    hx, hy = cx + r * 0.72, cy + r * 0.72
    return (circle(cx, cy, r, fill=W, c=S, sw=1.8) + inner +
            line(hx, hy, hx + 6, hy + 6, S, 3))


def table(x=3, y=4, w=14, h=14, rows=4, cols=3, head=True):
    out = rect(x, y, w, h, fill=W, c=S, sw=1.3)
    if head:
        out += rect(x, y, w, h / rows, fill=L, c=S, sw=1.3)
    for i in range(1, rows):
        out += line(x, y + h * i / rows, x + w, y + h * i / rows, S, 1)
    for j in range(1, cols):
        out += line(x + w * j / cols, y, x + w * j / cols, y + h, S, 1)
    return out


def pencil(x=14, y=20, size=9):
    # pencil from lower-left tip towards the upper right
    return ('<g transform="translate(%s %s) rotate(-45)">' % (fmt(x), fmt(y)) +
            poly([(0, 0), (3, -1.6), (size, -1.6), (size, 1.6), (3, 1.6)], fill=A, c=S, sw=1) +
            line(3, -1.6, 3, 1.6, S, 1) + '</g>')


def cube(x=4, y=8, s=11, d=5, c=S, fill="none", w=1.3):
    front = rect(x, y, s, s, fill=fill, c=c, sw=w)
    back = poly([(x, y), (x + d, y - d), (x + s + d, y - d), (x + s + d, y + s - d),
                 (x + s, y + s), (x + s, y), (x, y)], fill=L if fill != "none" else "none",
                c=c, sw=w)
    return back + front + line(x + s, y, x + s + d, y - d, c, w)


def axes3d(ox=9, oy=15, c=S):
    return (line(ox, oy, ox, 3, c, 1.5) + line(ox, oy, 21, oy, c, 1.5) +
            line(ox, oy, 3, 21, c, 1.5))


def polar_grid(cx=12, cy=12):
    return (circle(cx, cy, 9, c=S, sw=1.3) + circle(cx, cy, 5, c=G, sw=1) +
            line(cx - 9, cy, cx + 9, cy, G, 1) + line(cx, cy - 9, cx, cy + 9, G, 1))


def triangle_grid():
    t, r, l = (12, 3), (21.5, 20), (2.5, 20)

    def at(p, q, f):
        return (p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f)

    out = poly([t, r, l], fill=W, c=S, sw=1.3)
    for f in (1 / 3, 2 / 3):
        for (a, b) in ((at(t, l, f), at(t, r, f)), (at(l, r, f), at(t, r, f)),
                       (at(r, l, f), at(t, l, f))):
            out += line(a[0], a[1], b[0], b[1], G, 0.9)
    return out


def wrap(body, size=24):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '%s\n</svg>\n' % (size, size, size, size, body))


# --- program and documents -----------------------------------------------

def mini_plot():
    return (axes(7, 17, 16, 8, S, 1.1) +
            curve(lambda x: 15.5 - 6 * ((x - 7) / 9) ** 2, 7.5, 16, A, 1.4))


@icon("orlix")
def _():
    return (rect(2, 2, 20, 20, fill=W, c=S, sw=1.5, rx=3) + axes(5.5, 18.5, 19, 5, S, 1.4) +
            curve(lambda x: 17.5 - 11 * math.sin((x - 6) / 13 * math.pi / 2), 6, 19, A, 1.8) +
            dot(9, 12.8, 1.5) + dot(13, 8.8, 1.5) + dot(17, 6.9, 1.5))


@icon("kde-document-new-graph")
def _():
    return doc() + mini_plot() + badge_plus()


@icon("kde-document-new-polar")
def _():
    return (doc() + circle(12, 12, 5, c=S, sw=1.1) + line(12, 12, 16, 8.5, A, 1.5) +
            dot(16, 8.5, 1.3) + badge_plus())


@icon("kde-document-new-ternary")
def _():
    return (doc() + poly([(12, 6), (17, 16), (7, 16)], fill=L, c=S, sw=1.1) + dot(12, 12.5, 1.3) +
            badge_plus())


@icon("kde-document-new-graph3d")
def _():
    return (doc() + line(10, 14, 10, 6.5, S, 1.1) + line(10, 14, 17, 14, S, 1.1) +
            line(10, 14, 7, 17.5, S, 1.1) + curve(lambda x: 12 - 3 * math.sin(x - 10), 10, 16.5,
                                                   A, 1.4) + badge_plus())


@icon("kde-document-open")
def _():
    return (path("M2.5 6.5 v13 h17 l2.5 -9 h-4 v-2.5 h-8 l-1.5 -2 h-6 Z", fill=L, c=S, sw=1.3) +
            path("M2.5 19.5 l3 -9 h16.5 l-2.5 9 Z", fill=W, c=S, sw=1.3) +
            arrow(14, 16.5, 14, 3.5, A, 1.8, 4))


@icon("kde-document-save")
def _():
    return (path("M3.5 3.5 h14 l3 3 v14 h-17 Z", fill=A, c=S, sw=1.3) +
            rect(7, 3.5, 9, 6, fill=W, c=S, sw=1.1) + rect(13, 4.5, 2, 4, fill=S, c=S, sw=0.5) +
            rect(6.5, 13, 11, 7.5, fill=W, c=S, sw=1.1) + line(8.5, 15.5, 15.5, 15.5, G, 1) +
            line(8.5, 18, 15.5, 18, G, 1))


@icon("kde-document-save-as")
def _():
    return (path("M2.5 2.5 h12 l2.5 2.5 v12 h-14.5 Z", fill=A, c=S, sw=1.2) +
            rect(5.5, 2.5, 7.5, 5, fill=W, c=S, sw=1) + rect(5, 10.5, 9.5, 6.5, fill=W, c=S, sw=1) +
            pencil(13, 22, 10))


@icon("kde-document-print")
def _():
    return (rect(6.5, 2.5, 11, 7, fill=W, c=S, sw=1.2) +
            rect(2.5, 8.5, 19, 9, fill=L, c=S, sw=1.3, rx=1.5) + dot(18.5, 11.5, 1, A) +
            rect(6.5, 14.5, 11, 7, fill=W, c=S, sw=1.2) + line(8.5, 17.5, 15.5, 17.5, G, 1) +
            line(8.5, 19.5, 13.5, 19.5, G, 1))


@icon("kde-document-export")
def _():
    return doc(2.5, 2.5, 13, 19) + mini_plot_small() + arrow(11, 14.5, 22, 14.5, A, 2.2, 5)


def mini_plot_small():
    return axes(5, 15, 12, 8, S, 1) + curve(lambda x: 14 - 5 * ((x - 5) / 7) ** 2, 5.5, 12, A, 1.2)


@icon("kde-window-close")
def _():
    return (rect(2.5, 3.5, 19, 17, fill=W, c=S, sw=1.3, rx=1) + rect(2.5, 3.5, 19, 4, fill=L, c=S,
                                                                    sw=1.3) +
            line(8.5, 10.5, 15.5, 17.5, A, 2.2) + line(15.5, 10.5, 8.5, 17.5, A, 2.2))


@icon("kde-application-exit")
def _():
    return (path("M13 4.5 v-2 h-9.5 v19 h9.5 v-2", c=S, sw=1.5) +
            poly([(3.5, 2.5), (10, 4.5), (10, 21.5), (3.5, 21.5)], fill=L, c=S, sw=1.3) +
            arrow(11.5, 12, 22, 12, A, 2.2, 5))


@icon("kde-edit-undo")
def _():
    return (path("M6 10 h9 a5 5 0 0 1 0 10 h-5", c=A, sw=2.4) +
            poly([(2, 10), (8, 5), (8, 15)], fill=A, c=A, sw=1))


@icon("kde-edit-redo")
def _():
    return (path("M18 10 h-9 a5 5 0 0 0 0 10 h5", c=A, sw=2.4) +
            poly([(22, 10), (16, 5), (16, 15)], fill=A, c=A, sw=1))


def sliders(knobs=(8, 15, 11)):
    out = ""
    for i, k in enumerate(knobs):
        y = 6 + 6 * i
        out += line(3, y, 21, y, S, 1.5) + rect(k - 2, y - 2.5, 4, 5, fill=A, c=S, sw=1, rx=1)
    return out


@icon("orlix-edit-prefs")
def _():
    return sliders()


@icon("settings_main")
def _():
    teeth = ""
    for i in range(8):
        a = i * math.pi / 4
        teeth += line(12 + 6 * math.cos(a), 12 + 6 * math.sin(a), 12 + 9.5 * math.cos(a),
                      12 + 9.5 * math.sin(a), S, 3.2, cap="butt")
    return teeth + circle(12, 12, 6.5, fill=L, c=S, sw=1.5) + circle(12, 12, 2.5, fill=W, c=A,
                                                                     sw=1.5)


@icon("orlix-edit-custom")
def _():
    bar = ""
    for i, col in enumerate(("#e8f1f7", L, "#8fbcd9", "#5a9cc6", A, "#1d5a82")):
        bar += rect(3 + i * 3, 17, 3, 4, fill=col, c="none", sw=0)
    return (rect(3, 17, 18, 4, c=S, sw=1) + bar + axes(3, 14, 21, 3, S, 1.3) +
            curve(lambda x: 9 - 4.5 * math.sin((x - 4) / 16 * 2 * math.pi), 4, 20.5, A, 1.8))


@icon("settings_stylesheet")
def _():
    return (doc() + line(7.5, 8, 13.5, 8, S, 0.8) + line(7.5, 12, 16.5, 12, A, 1.8) +
            line(7.5, 16, 16.5, 16, S, 1.4, dash="2 1.5") + rect(7, 18, 3, 2, fill=L, c=S, sw=0.6))


# --- data -------------------------------------------------------------------

@icon("kde-oxdata-import")
def _():
    return table(8, 5, 13.5, 15) + arrow(1.5, 12.5, 11.5, 12.5, A, 2.2, 5)


@icon("kde-edit-orlixedit")
def _():
    return table(2.5, 3, 15, 15) + pencil(11.5, 22, 11)


@icon("kde-dataset-new-orlixedit")
def _():
    return table(3, 2.5, 9, 17, rows=5, cols=1) + badge_plus(17, 17)


@icon("kde-dataset2d-new-orlixedit")
def _():
    out = ""
    shades = [[L, A, L], [W, L, A], [W, W, L]]
    for r in range(3):
        for c in range(3):
            out += rect(2.5 + c * 5, 2.5 + r * 5, 5, 5, fill=shades[r][c], c=S, sw=1)
    return out + badge_plus(18, 18)


@icon("orlix-capture-data")
def _():
    return (table(2.5, 9, 11, 12, rows=3, cols=2) + circle(17, 7, 1.6, fill=A, c=A, sw=0.5) +
            path("M13.8 3.8 a4.5 4.5 0 0 0 0 6.4", c=A, sw=1.5) +
            path("M20.2 3.8 a4.5 4.5 0 0 1 0 6.4", c=A, sw=1.5) + line(17, 9, 17, 13, S, 1.3))


@icon("kde-filter")
def _():
    return (poly([(2.5, 4), (21.5, 4), (14, 12.5), (14, 20.5), (10, 18.5), (10, 12.5)], fill=L,
                 c=S, sw=1.4) + line(5.5, 7, 18.5, 7, A, 1.5))


def bars(hs, x0=4, w=3.5, gap=1, base=20, fill=A, axis=True):
    out = ""
    for i, h in enumerate(hs):
        out += rect(x0 + i * (w + gap), base - h, w, h, fill=fill, c=S, sw=1)
    if axis:
        out += line(2.5, base, 21.5, base, S, 1.5)
    return out


@icon("button_bar")
def _():
    return bars([9, 14, 6, 11])


@icon("kde-view-refresh")
def _():
    return (path("M19 12 a7 7 0 1 1 -2.1 -5", c=A, sw=2.4) +
            poly([(19.5, 2.5), (19.5, 9), (13, 9)], fill=A, c=A, sw=1))


# --- view -------------------------------------------------------------------

@icon("kde-zoom-orlixedit")
def _():
    return magnifier(inner=circle(10, 10, 3, fill=L, c=A, sw=1))


@icon("kde-zoom-in")
def _():
    return magnifier(inner=plus(10, 10, 3.2))


@icon("kde-zoom-out")
def _():
    return magnifier(inner=minus(10, 10, 3.2))


@icon("kde-zoom-1-orlixedit")
def _():
    return magnifier(inner=rect(7.5, 7.5, 5, 5, fill=A, c=A, sw=0.5))


@icon("kde-zoom-width-orlixedit")
def _():
    return (line(3, 4, 3, 20, S, 1.8) + line(21, 4, 21, 20, S, 1.8) + rect(6, 7, 12, 10, fill=L,
                                                                          c=S, sw=1) +
            line(8, 12, 16, 12, A, 1.8) + arrowhead(5.5, 12, 180, 4.5) + arrowhead(18.5, 12, 0, 4.5))


@icon("kde-zoom-height-orlixedit")
def _():
    return (line(4, 3, 20, 3, S, 1.8) + line(4, 21, 20, 21, S, 1.8) + rect(7, 6, 10, 12, fill=L,
                                                                          c=S, sw=1) +
            line(12, 8, 12, 16, A, 1.8) + arrowhead(12, 5.5, 270, 4.5) + arrowhead(12, 18.5, 90, 4.5))


@icon("kde-zoom-page-orlixedit")
def _():
    corners = ""
    for (x, y, dx, dy) in ((3, 3, 1, 1), (21, 3, -1, 1), (3, 21, 1, -1), (21, 21, -1, -1)):
        corners += poly([(x, y + 4 * dy), (x, y), (x + 4 * dx, y)], c=A, sw=1.8, closed=False)
    return corners + doc(7.5, 6, 9, 12)


@icon("kde-go-previous")
def _():
    return block_arrow("left")


@icon("kde-go-next")
def _():
    return block_arrow("right")


@icon("kde-go-up")
def _():
    return block_arrow("up")


@icon("kde-go-down")
def _():
    return block_arrow("down")


@icon("orlix-view-fullscreen")
def _():
    out = rect(6.5, 6.5, 11, 11, fill=L, c=S, sw=1.2)
    for (x, y, dx, dy) in ((2.5, 2.5, 1, 1), (21.5, 2.5, -1, 1), (2.5, 21.5, 1, -1),
                           (21.5, 21.5, -1, -1)):
        out += line(x + 3.5 * dx, y + 3.5 * dy, x + 1 * dx, y + 1 * dy, A, 1.8)
        out += poly([(x, y), (x + 4 * dx, y), (x, y + 4 * dy)], fill=A, c=A, sw=1)
    return out


@icon("kde-mouse-pointer")
def _():
    return poly([(6, 2.5), (6, 19), (10, 15.5), (13, 21.5), (15.5, 20.5), (12.5, 14.5),
                 (18, 14)], fill=W, c=S, sw=1.5)


@icon("orlix-pick-data")
def _():
    return (axes() + curve(lambda x: 18 - 12 * ((x - 4) / 16) ** 0.7, 5, 20, G, 1.2) +
            line(13, 3, 13, 21, A, 1, dash="2 1.5") + line(3, 10.4, 21, 10.4, A, 1,
                                                            dash="2 1.5") +
            circle(13, 10.4, 2.5, fill=W, c=A, sw=1.6))


def graph_frame():
    return rect(2.5, 2.5, 19, 19, fill=W, c=S, sw=1.3)


@icon("orlix-zoom-graph")
def _():
    return (graph_frame() + rect(5.5, 5.5, 9, 7, fill=L, c=A, sw=1.2, dash="2 1.5") +
            magnifier(15, 15, 3.5, plus(15, 15, 1.8, A, 1.4)).replace('stroke-width="3"',
                                                                       'stroke-width="2.2"'))


@icon("orlix-zoom-graph-out")
def _():
    return (graph_frame() + curve(lambda x: 8 + 3 * math.sin(x / 2), 4, 20, G, 1.2) +
            magnifier(13, 13, 4.5, minus(13, 13, 2.3, A, 1.6)).replace('stroke-width="3"',
                                                                        'stroke-width="2.2"'))


@icon("orlix-zoom-graph-recenter")
def _():
    out = graph_frame() + circle(12, 12, 2, fill=A, c=A, sw=0.5)
    for ang in (0, 90, 180, 270):
        a = math.radians(ang)
        out += arrow(12 + 8 * math.cos(a), 12 + 8 * math.sin(a), 12 + 4.2 * math.cos(a),
                     12 + 4.2 * math.sin(a), A, 1.5, 3.5)
    return out


@icon("orlix-zoom-reset")
def _():
    return (graph_frame() + path("M16.5 12 a4.5 4.5 0 1 1 -1.3 -3.2", c=A, sw=1.8) +
            poly([(17, 5.5), (17, 10), (12.5, 10)], fill=A, c=A, sw=1))


# --- editing ----------------------------------------------------------------

@icon("orlix-edit-cut")
def _():
    return (line(7, 3, 15, 15.5, S, 1.8) + line(17, 3, 9, 15.5, S, 1.8) +
            circle(7, 18, 3, fill=L, c=A, sw=1.8) + circle(17, 18, 3, fill=L, c=A, sw=1.8))


@icon("kde-edit-copy")
def _():
    return (rect(3, 2.5, 12, 15, fill=W, c=S, sw=1.3) + rect(9, 6.5, 12, 15, fill=L, c=S, sw=1.3) +
            line(11.5, 11, 18.5, 11, A, 1.2) + line(11.5, 14, 18.5, 14, A, 1.2) +
            line(11.5, 17, 16, 17, A, 1.2))


@icon("kde-edit-paste")
def _():
    return (rect(3.5, 4.5, 14, 17, fill=L, c=S, sw=1.3, rx=1) + rect(7, 2.5, 7, 4, fill=S, c=S,
                                                                    sw=1, rx=1) +
            rect(10.5, 9.5, 10, 12, fill=W, c=A, sw=1.3) + line(12.5, 13, 18.5, 13, S, 1) +
            line(12.5, 16, 18.5, 16, S, 1))


@icon("kde-edit-delete")
def _():
    return (line(3.5, 6, 20.5, 6, S, 1.8) + rect(9, 2.5, 6, 3.5, c=S, sw=1.4) +
            path("M5.5 6 l1.5 15.5 h10 l1.5 -15.5", fill=L, c=S, sw=1.5) +
            line(10, 9.5, 10, 18, A, 1.5) + line(14, 9.5, 14, 18, A, 1.5))


@icon("kde-edit-rename")
def _():
    return (rect(2.5, 7.5, 19, 9, fill=W, c=S, sw=1.3, rx=1) + rect(5, 10, 7, 4, fill=L, c=L,
                                                                   sw=0.5) +
            line(14.5, 5, 14.5, 19, A, 1.6) + line(12.5, 5, 16.5, 5, A, 1.6) +
            line(12.5, 19, 16.5, 19, A, 1.6))


@icon("orlix-shape-menu")
def _():
    return (rect(2.5, 3.5, 11, 9, fill=L, c=S, sw=1.3) + ellipse(15, 15, 6.5, 5, fill=W, c=A,
                                                                 sw=1.5) +
            poly([(3, 21), (7, 14.5), (11, 21)], fill=S, c=S, sw=1))


# --- widget types -----------------------------------------------------------

@icon("button_document")
def _():
    return doc(7.5, 2.5, 13, 16, fill=L) + doc(3.5, 5.5, 13, 16)


@icon("button_page")
def _():
    return doc()


@icon("button_grid")
def _():
    out = ""
    for r in range(2):
        for c in range(2):
            x, y = 2.5 + c * 10, 2.5 + r * 10
            out += rect(x, y, 9, 9, fill=W, c=S, sw=1.2)
            out += poly([(x + 2, y + 7), (x + 4.5, y + 4), (x + 7, y + 5.5)], c=A, sw=1.2,
                        closed=False)
    return out


@icon("button_graph")
def _():
    return (rect(2.5, 2.5, 19, 19, fill=W, c=S, sw=1.3) +
            curve(lambda x: 18 - 13 * ((x - 4) / 16) ** 2, 4, 20, A, 1.8))


def ticks_axis(y=15, major=(4, 10, 16, 20), minor=()):
    out = line(3, y, 21, y, S, 1.8)
    for x in major:
        out += line(x, y, x, y - 5, S, 1.3)
    for x in minor:
        out += line(x, y, x, y - 2.5, S, 1)
    return out


@icon("button_axis")
def _():
    return ticks_axis(15, (4, 9.5, 15, 20.5), (6.75, 12.25, 17.75)) + rect(7, 18, 10, 2.5, fill=A,
                                                                           c=A, sw=0.5)


@icon("button_axis-broken")
def _():
    out = line(3, 15, 10, 15, S, 1.8) + line(14, 15, 21, 15, S, 1.8)
    for x in (4, 8, 16, 20):
        out += line(x, 15, x, 10, S, 1.3)
    return out + line(9, 18, 11, 12, A, 1.6) + line(13, 18, 15, 12, A, 1.6)


@icon("button_axis-function")
def _():
    out = line(3, 15, 21, 15, S, 1.8)
    for x in (4, 6, 9, 13, 20):
        out += line(x, 15, x, 10, S, 1.3)
    return out + curve(lambda x: 20.5 - 0.03 * (x - 3) ** 2 * 1.1, 3, 21, A, 1.4, 12)


@icon("button_xy")
def _():
    pts = [(4, 18), (8, 12), (12, 14), (16, 7), (20, 5)]
    out = poly(pts, c=S, sw=1.3, closed=False)
    for x, y in pts:
        out += circle(x, y, 2, fill=A, c=A, sw=0.5)
    return out


@icon("button_histo")
def _():
    hs = [4, 9, 15, 11, 6, 3]
    out = ""
    for i, h in enumerate(hs):
        out += rect(3 + i * 3, 20 - h, 3, h, fill=L, c=S, sw=1)
    return out + line(2, 20, 22, 20, S, 1.5) + curve(
        lambda x: 20 - 15.5 * math.exp(-((x - 11.5) / 4.5) ** 2), 3, 21, A, 1.5)


@icon("button_fit")
def _():
    out = curve(lambda x: 19 - 0.75 * (x - 3), 3, 21, A, 1.8, 2)
    for x, y in ((5, 16), (8, 16.5), (11, 12), (14, 12.5), (17, 8), (20, 7.5)):
        out += circle(x, y, 1.6, fill=W, c=S, sw=1.2)
    return out


@icon("button_function")
def _():
    return (line(2.5, 12, 21.5, 12, G, 1) + line(12, 2.5, 12, 21.5, G, 1) +
            curve(lambda x: 12 - 7 * math.sin((x - 12) / 9 * math.pi), 3, 21, A, 2, 32))


@icon("button_boxplot")
def _():
    return (line(12, 3, 12, 7, S, 1.3) + line(12, 16, 12, 21, S, 1.3) + line(9, 3, 15, 3, S, 1.5) +
            line(9, 21, 15, 21, S, 1.5) + rect(6.5, 7, 11, 9, fill=L, c=S, sw=1.3) +
            line(6.5, 11, 17.5, 11, A, 2))


@icon("button_image")
def _():
    cols = [[W, L, "#8fbcd9"], [L, "#5a9cc6", A], ["#8fbcd9", A, "#1d5a82"]]
    out = ""
    for r in range(3):
        for c in range(3):
            out += rect(3 + c * 6, 3 + r * 6, 6, 6, fill=cols[r][c], c="none", sw=0)
    return out + rect(3, 3, 18, 18, c=S, sw=1.3)


@icon("button_contour")
def _():
    return (ellipse(12, 12, 9.5, 7.5, fill=W, c=S, sw=1.2, rot=-20) +
            ellipse(12.5, 11.5, 6, 4.5, fill=L, c=S, sw=1.2, rot=-20) +
            ellipse(13, 11, 2.5, 1.8, fill=A, c=A, sw=1, rot=-20))


@icon("button_vectorfield")
def _():
    out = ""
    for r in range(3):
        for c in range(3):
            x, y = 5 + c * 7, 5 + r * 7
            ang = -30 + 30 * c + 20 * r
            a = math.radians(ang)
            out += arrow(x - 2.5 * math.cos(a), y - 2.5 * math.sin(a), x + 2.5 * math.cos(a),
                         y + 2.5 * math.sin(a), A if (r + c) % 2 == 0 else S, 1.2, 2.8)
    return out


@icon("button_key")
def _():
    return (rect(2.5, 3.5, 19, 17, fill=W, c=S, sw=1.3) + line(5, 8.5, 10, 8.5, A, 2) +
            dot(7.5, 8.5, 1.5, A) + line(12, 8.5, 19, 8.5, G, 1.5) + line(5, 15.5, 10, 15.5, S, 2,
                                                                          dash="2 1.5") +
            line(12, 15.5, 19, 15.5, G, 1.5))


@icon("button_label")
def _():
    return (path("M3 7.5 h12 l6 4.5 l-6 4.5 h-12 Z", fill=L, c=S, sw=1.4) +
            circle(15.5, 12, 1.4, fill=W, c=A, sw=1.2) + line(6, 10.5, 12, 10.5, A, 1.3) +
            line(6, 13.5, 10.5, 13.5, A, 1.3))


@icon("button_colorbar")
def _():
    out = ""
    for i, col in enumerate(("#1d5a82", A, "#5a9cc6", "#8fbcd9", L, "#e8f1f7")):
        out += rect(6, 3 + i * 3, 6, 3, fill=col, c="none", sw=0)
    out += rect(6, 3, 6, 18, c=S, sw=1.3)
    for y in (3, 9, 15, 21):
        out += line(12, y, 15, y, S, 1.2)
    return out


@icon("button_rect")
def _():
    return rect(3, 5.5, 18, 13, fill=L, c=S, sw=1.8)


@icon("button_ellipse")
def _():
    return ellipse(12, 12, 9, 6.5, fill=L, c=S, sw=1.8)


@icon("button_line")
def _():
    return arrow(4, 20, 20, 4, S, 1.8, 5) + circle(4, 20, 1.8, fill=A, c=A, sw=0.5)


@icon("button_polygon")
def _():
    return poly([(4, 18), (7, 5), (14, 9), (20, 4), (19, 19), (11, 15)], fill=L, c=S, sw=1.6)


@icon("button_imagefile")
def _():
    return (rect(2.5, 4.5, 19, 15, fill=W, c=S, sw=1.3) + circle(8, 9, 2, fill=A, c=A, sw=0.5) +
            poly([(3.5, 18.5), (9, 13), (12, 15.5), (16, 10.5), (20.5, 18.5)], fill=L, c=A,
                 sw=1.2))


@icon("button_svgfile")
def _():
    return (rect(2.5, 3.5, 19, 17, fill=W, c=S, sw=1.3) +
            path("M5 17 C7 6, 13 6, 12 12 S17 18, 19 7", c=A, sw=1.6) +
            rect(3.8, 15.8, 2.4, 2.4, fill=W, c=S, sw=1) + rect(17.8, 5.8, 2.4, 2.4, fill=W, c=S,
                                                                 sw=1) +
            rect(10.8, 10.8, 2.4, 2.4, fill=W, c=S, sw=1))


@icon("button_polar")
def _():
    return polar_grid() + curve_polar(lambda t: 3 + 5.5 * t / (2 * math.pi), 0, 2 * math.pi)


def curve_polar(rfn, t0, t1, c=A, w=1.6, n=40):
    pts = []
    for i in range(n + 1):
        t = t0 + (t1 - t0) * i / n
        r = rfn(t)
        pts.append((12 + r * math.cos(t), 12 - r * math.sin(t)))
    return poly(pts, c=c, sw=w, closed=False)


@icon("button_ternary")
def _():
    return triangle_grid() + dot(12, 14, 1.7) + dot(9, 17, 1.7) + dot(14.5, 11, 1.7)


@icon("button_nonorthpoint")
def _():
    return polar_grid() + dot(15, 8, 1.7) + dot(7, 10, 1.7) + dot(10, 16, 1.7) + dot(17, 15, 1.7)


@icon("button_nonorthfunc")
def _():
    return polar_grid() + curve_polar(lambda t: 6 + 2.5 * math.cos(3 * t), 0, 2 * math.pi)


@icon("button_covariance")
def _():
    return (ellipse(12, 12, 9, 4.5, fill=L, c=S, sw=1.3, rot=-35) +
            line(12 - 7.4, 12 + 5.2, 12 + 7.4, 12 - 5.2, A, 1.2, dash="2 1.5") +
            dot(12, 12, 1.8, A))


@icon("button_scene3d")
def _():
    return cube(3, 8.5, 12, 6, S, W)


@icon("button_graph3d")
def _():
    return cube(3, 8.5, 12, 6, G, "none", 1) + axes3d(3, 20.5)


@icon("button_function3d")
def _():
    return axes3d() + curve(lambda x: 13 - 7 * math.sin((x - 9) / 12 * math.pi), 9, 21, A, 1.8)


@icon("button_point3d")
def _():
    return axes3d() + dot(13, 8, 1.8) + dot(17, 11, 1.8) + dot(7, 19, 1.8) + dot(15, 5, 1.8)


@icon("button_axis3d")
def _():
    out = line(3, 20, 21, 5, S, 1.8)
    for i in range(1, 5):
        x, y = 3 + 18 * i / 5, 20 - 15 * i / 5
        out += line(x, y, x + 1.5, y + 3, S, 1.3)
    return out + arrowhead(21, 5, -40, 4.5, A)


@icon("button_surface3d")
def _():
    out = ""
    for i in range(4):
        out += curve(lambda x, i=i: 8 + 3 * i + 2 * math.sin(x / 3 + i), 3 + i * 1.2, 17 + i * 1.2,
                     A if i % 2 == 0 else S, 1.1)
    for j in range(4):
        x = 3 + j * 14 / 3
        out += line(x, 8 + 2 * math.sin(x / 3), x + 3.6, 17 + 2 * math.sin((x + 3.6) / 3 + 3), G,
                    0.9)
    return out


@icon("button_volume3d")
def _():
    out = cube(3, 8.5, 12, 6, S, "none")
    for (x, y) in ((3, 14.5), (9, 14.5), (9, 8.5)):
        out += rect(x, y, 6, 6, fill=L if (x + y) % 2 else A, c=S, sw=0.8)
    return out


@icon("button_freeplotter")
def _():
    return poly([(4, 19), (8, 6), (13, 13), (20, 5)], c=A, sw=1.6, closed=False) + dot(8, 6, 1.5, S)


@icon("button_genericplotter")
def _():
    return axes() + curve(lambda x: 17 - 10 * math.sin((x - 5) / 15 * math.pi), 5, 20, A, 1.8)


# --- setting groups ---------------------------------------------------------

@icon("settings_axisline")
def _():
    return line(3, 12, 21, 12, A, 3)


@icon("settings_axismajorticks")
def _():
    return ticks_axis(17, (4, 10, 16), ()) + "".join(line(x, 17, x, 11, A, 1.8) for x in (4, 10,
                                                                                           16))


@icon("settings_axisminorticks")
def _():
    return line(3, 17, 21, 17, S, 1.8) + "".join(
        line(x, 17, x, 14, A if i % 4 else S, 1.2) for i, x in enumerate(range(4, 21, 2)))


@icon("settings_axisgridlines")
def _():
    out = rect(3, 3, 18, 18, fill=W, c=S, sw=1.3)
    for v in (9, 15):
        out += line(v, 3, v, 21, A, 1.1, dash="2 1.5") + line(3, v, 21, v, A, 1.1, dash="2 1.5")
    return out


@icon("settings_axisminorgridlines")
def _():
    out = rect(3, 3, 18, 18, fill=W, c=S, sw=1.3)
    for v in (6, 9, 12, 15, 18):
        out += line(v, 3, v, 21, A, 0.6, dash="1 1") + line(3, v, 21, v, A, 0.6, dash="1 1")
    return out


@icon("settings_axislabel")
def _():
    return ticks_axis(10, (4, 12, 20)) + rect(6, 15, 12, 4, fill=A, c=A, sw=0.5, rx=1)


@icon("settings_axisticklabels")
def _():
    out = ticks_axis(10, (4, 12, 20))
    for x in (4, 12, 20):
        out += rect(x - 2, 14, 4, 4, fill=A, c=A, sw=0.5, rx=0.8)
    return out


@icon("settings_bgfill")
def _():
    return rect(3, 3, 18, 18, fill=L, c=G, sw=1) + rect(7, 7, 10, 10, fill=A, c="none", sw=0)


@icon("settings_border")
def _():
    return rect(3.5, 3.5, 17, 17, fill=W, c=A, sw=2.5)


@icon("settings_colorsettings")
def _():
    return (circle(9, 9, 5.5, fill=A, c=S, sw=1) + circle(15, 9, 5.5, fill=L, c=S, sw=1) +
            circle(12, 15, 5.5, fill=G, c=S, sw=1))


@icon("settings_contourline")
def _():
    return (ellipse(12, 12, 9, 7, c=A, sw=1.6) + ellipse(12, 12, 5, 3.5, c=A, sw=1.6) +
            ellipse(12, 12, 1.5, 1, c=A, sw=1.6))


@icon("settings_subcontourline")
def _():
    return (ellipse(12, 12, 9, 7, c=S, sw=1.3) + ellipse(12, 12, 7, 5.2, c=A, sw=1, dash="1.5 1") +
            ellipse(12, 12, 5, 3.5, c=S, sw=1.3) + ellipse(12, 12, 3, 1.8, c=A, sw=1,
                                                           dash="1.5 1"))


@icon("settings_contourfill")
def _():
    return (ellipse(12, 12, 9, 7, fill=L, c=S, sw=1) + ellipse(12, 12, 5.5, 4, fill="#8fbcd9", c=S,
                                                               sw=1) +
            ellipse(12, 12, 2.5, 1.6, fill=A, c=S, sw=1))


def data_curve(fn=lambda x: 14 - 5 * math.sin((x - 3) / 18 * math.pi * 1.5)):
    return fn


@icon("settings_plotline")
def _():
    return curve(data_curve(), 3, 21, A, 2.2)


@icon("settings_plotfillbelow")
def _():
    fn = data_curve()
    pts = [(3 + 18 * i / 24, fn(3 + 18 * i / 24)) for i in range(25)]
    return (poly(pts + [(21, 21), (3, 21)], fill=L, c="none", sw=0) +
            curve(fn, 3, 21, A, 1.8))


@icon("settings_plotfillabove")
def _():
    fn = data_curve()
    pts = [(3 + 18 * i / 24, fn(3 + 18 * i / 24)) for i in range(25)]
    return (poly(pts + [(21, 3), (3, 3)], fill=L, c="none", sw=0) +
            curve(fn, 3, 21, A, 1.8))


@icon("settings_plotmarkerfill")
def _():
    return (circle(7, 15, 3.5, fill=A, c=S, sw=1.2) + rect(13, 5, 7, 7, fill=L, c=S, sw=1.2) +
            poly([(16.5, 14), (20.5, 20.5), (12.5, 20.5)], fill=A, c=S, sw=1.2))


@icon("settings_ploterrorline")
def _():
    return (line(12, 3, 12, 21, A, 1.8) + line(3, 12, 21, 12, A, 1.8) + line(9, 3, 15, 3, A, 1.8) +
            line(9, 21, 15, 21, A, 1.8) + circle(12, 12, 2.5, fill=W, c=S, sw=1.3))


@icon("settings_whisker")
def _():
    return (line(12, 3, 12, 8, A, 1.8) + line(12, 16, 12, 21, A, 1.8) + line(8, 3, 16, 3, A, 1.8) +
            line(8, 21, 16, 21, A, 1.8) + rect(7, 8, 10, 8, fill=W, c=S, sw=1.2))


# --- small state marks --------------------------------------------------------

def eye(c, pupil):
    return (path("M2 12 Q12 3 22 12 Q12 21 2 12 Z", fill=W, c=c, sw=1.5) +
            circle(12, 12, 3.8, fill=pupil, c=c, sw=1) + circle(12, 12, 1.4, fill=S if c == S
                                                                else c, c="none", sw=0))


@icon("orlix-eye")
def _():
    return eye(S, A)


@icon("orlix-eye-grey")
def _():
    return eye(G, "#e0e0e0") + line(4, 20, 20, 4, G, 1.5)


@icon("downarrow")
def _():
    return poly([(6, 9), (18, 9), (12, 16)], fill=S, c=S, sw=1)


@icon("downarrow_blank")
def _():
    return ""


@icon("link")
def _():
    return (rect(2.5, 8.5, 11, 7, c=A, sw=2, rx=3.5) + rect(10.5, 8.5, 11, 7, c=S, sw=2, rx=3.5))


# --- error bar styles ----------------------------------------------------------
# A single point shows the bar and shape styles; three points joined by the
# data line show the line and fill styles.

def ebar(hi=True, lo=True, ends=False, c=A):
    out = ""
    if hi:
        out += line(12, 12, 12, 3.5, c, 1.6) + line(12, 12, 20.5, 12, c, 1.6)
        if ends:
            out += line(9, 3.5, 15, 3.5, c, 1.6) + line(20.5, 9, 20.5, 15, c, 1.6)
    if lo:
        out += line(12, 12, 12, 20.5, c, 1.6) + line(12, 12, 3.5, 12, c, 1.6)
        if ends:
            out += line(9, 20.5, 15, 20.5, c, 1.6) + line(3.5, 9, 3.5, 15, c, 1.6)
    return out


def eshape(kind, fill="none"):
    if kind == "box":
        return rect(6, 6, 12, 12, fill=fill, c=S, sw=1.3)
    if kind == "diamond":
        return poly([(12, 4), (20, 12), (12, 20), (4, 12)], fill=fill, c=S, sw=1.3)
    return ellipse(12, 12, 7.5, 7.5, fill=fill, c=S, sw=1.3)


def epoint():
    return circle(12, 12, 2, fill=S, c=S, sw=0.5)


SERIES = [(4, 15), (12, 10), (20, 13)]


def series_points():
    return poly(SERIES, c=S, sw=1.2, closed=False) + "".join(
        circle(x, y, 1.6, fill=S, c=S, sw=0.5) for x, y in SERIES)


def vert_lines(which, d=4.5):
    out = ""
    if which in ("both", "hi"):
        out += poly([(x, y - d) for x, y in SERIES], c=A, sw=1.5, closed=False)
    if which in ("both", "lo"):
        out += poly([(x, y + d) for x, y in SERIES], c=A, sw=1.5, closed=False)
    return out


HORZ = [(10, 3.5), (14, 12), (9, 20.5)]


def horz_points():
    return poly(HORZ, c=S, sw=1.2, closed=False) + "".join(
        circle(x, y, 1.6, fill=S, c=S, sw=0.5) for x, y in HORZ)


def horz_lines(which, d=5):
    out = ""
    if which in ("both", "hi"):
        out += poly([(x + d, y) for x, y in HORZ], c=A, sw=1.5, closed=False)
    if which in ("both", "lo"):
        out += poly([(x - d, y) for x, y in HORZ], c=A, sw=1.5, closed=False)
    return out


def vert_bars(d=4.5):
    return "".join(line(x, y - d, x, y + d, A, 1.1) for x, y in SERIES)


def horz_bars(d=5):
    return "".join(line(x - d, y, x + d, y, A, 1.1) for x, y in HORZ)


ERROR_STYLES = {
    "none": lambda: circle(12, 12, 4, fill=S, c=S, sw=0.5),
    "bar": lambda: ebar() + epoint(),
    "barends": lambda: ebar(ends=True) + epoint(),
    "box": lambda: eshape("box") + epoint(),
    "diamond": lambda: eshape("diamond") + epoint(),
    "curve": lambda: eshape("curve") + epoint(),
    "barbox": lambda: eshape("box") + ebar() + epoint(),
    "bardiamond": lambda: eshape("diamond") + ebar() + epoint(),
    "barcurve": lambda: eshape("curve") + ebar() + epoint(),
    "boxfill": lambda: eshape("box", L) + epoint(),
    "diamondfill": lambda: eshape("diamond", L) + epoint(),
    "curvefill": lambda: eshape("curve", L) + epoint(),
    "fillvert": lambda: poly([(x, y - 4.5) for x, y in SERIES] +
                             [(x, y + 4.5) for x, y in reversed(SERIES)], fill=L, c="none",
                             sw=0) + series_points(),
    "fillhorz": lambda: poly([(x + 5, y) for x, y in HORZ] +
                             [(x - 5, y) for x, y in reversed(HORZ)], fill=L, c="none",
                             sw=0) + horz_points(),
    "linevert": lambda: vert_lines("both") + series_points(),
    "linehorz": lambda: horz_lines("both") + horz_points(),
    "linevertbar": lambda: vert_lines("both") + vert_bars() + series_points(),
    "linehorzbar": lambda: horz_lines("both") + horz_bars() + horz_points(),
    "barhi": lambda: ebar(lo=False) + epoint(),
    "barlo": lambda: ebar(hi=False) + epoint(),
    "barendshi": lambda: ebar(lo=False, ends=True) + epoint(),
    "barendslo": lambda: ebar(hi=False, ends=True) + epoint(),
    "linehorzlo": lambda: horz_lines("lo") + horz_points(),
    "linehorzhi": lambda: horz_lines("hi") + horz_points(),
    "linevertlo": lambda: vert_lines("lo") + series_points(),
    "lineverthi": lambda: vert_lines("hi") + series_points(),
}

for _name, _fn in ERROR_STYLES.items():
    ICONS["error_" + _name] = _fn


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "icons")
    os.makedirs(out, exist_ok=True)
    for name, fn in sorted(ICONS.items()):
        with open(os.path.join(out, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(wrap(fn()))
    print("%d icons written to %s" % (len(ICONS), os.path.normpath(out)))


if __name__ == "__main__":
    main()
