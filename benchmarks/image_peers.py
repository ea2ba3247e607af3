#!/usr/bin/python3
"""Whole-process image and contour plots exported to PNG, Orlix against
matplotlib.

Usage: benchmarks/image_peers.py ORLIX [IMAGE_SIDE] [CONTOUR_SIDE]

Each case is a complete process that makes a grid of sin(x) cos(y) values,
plots it and writes a PNG of 800 x 600 pixels:
  image     an IMAGE_SIDE^2 grid (default 4000) as an image through a colour
            map (Orlix: an "image" widget; matplotlib: imshow + savefig)
  contour   a CONTOUR_SIDE^2 grid (default 500) with ten levels of lines and
            filled bands (Orlix: a "contour" widget with lines and fills;
            matplotlib: contourf + contour + savefig)
Orlix reads a saved document that makes the grid with SetData2DExpression
(run with --unsafe-mode so that the expression is evaluated in-process, as
matplotlib's numpy is). Prints the best wall time of three runs of each whole
process and the ratios. Orlix writes its PNG files at zlib's highest level,
which for a smooth image costs seconds; matplotlib writes at level 6 by
default, so it is timed both ways: as it comes, and writing at level 9 like
Orlix. matplotlib is Debian's python3-matplotlib, installed with apt-get when
missing.
"""
import os
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"
RUNS = 3
# the same numpy expression makes the grid in both programs
EXPR = "sin(arange(%d.)[None, :] / %g) * cos(arange(%d.)[:, None] / %g)"


def ensure_matplotlib():
    probe = [PY, "-c", "import matplotlib"]
    if subprocess.run(probe, capture_output=True).returncode == 0:
        return True
    print("installing python3-matplotlib ...", flush=True)
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "python3-matplotlib"]
    if subprocess.run(apt, capture_output=True).returncode != 0:
        subprocess.run(["apt-get", "update"], capture_output=True)
        subprocess.run(apt, capture_output=True)
    return subprocess.run(probe, capture_output=True).returncode == 0


def orlix_document(kind, side):
    scale = side / 12.0
    lines = [
        "SetData2DExpression('z', '%s')" % (EXPR % (side, scale, side, scale)),
        "Set('width', '8in')",
        "Set('height', '6in')",
        "Add('page', name='page1', autoadd=False)",
        "To('page1')",
        "Add('graph', name='graph1', autoadd=False)",
        "To('graph1')",
        "Add('axis', name='x', autoadd=False)",
        "Add('axis', name='y', autoadd=False)",
        "To('y')",
        "Set('direction', 'vertical')",
        "To('..')",
    ]
    if kind == "image":
        lines += [
            "Add('image', name='image1', autoadd=False)",
            "To('image1')",
            "Set('data', 'z')",
            "Set('colorMap', 'viridis')",
        ]
    else:
        fills = ", ".join("('solid', '%s', False)" % c for c in
                          ("#440154", "#3b528b", "#21918c", "#5ec962", "#fde725"))
        lines += [
            "Add('contour', name='contour1', autoadd=False)",
            "To('contour1')",
            "Set('data', 'z')",
            "Set('numLevels', 10)",
            "Set('Fills/fills', [%s])" % fills,
        ]
    lines += ["To('/')", ""]
    return "\n".join(lines)


def matplotlib_script(kind, side, out, level=None):
    scale = side / 12.0
    plot = ("ax.imshow(z, origin='lower', cmap='viridis', aspect='auto')" if kind == "image" else
            "ax.contourf(z, levels=9)\nax.contour(z, levels=9, colors='black')")
    return "\n".join([
        "import matplotlib",
        "matplotlib.use('Agg')",
        "import matplotlib.pyplot as plt",
        "from numpy import arange, cos, sin",
        "z = " + EXPR % (side, scale, side, scale),
        "fig, ax = plt.subplots(figsize=(8, 6), dpi=100)",
        plot,
        "fig.savefig(%r%s)" % (out, "" if level is None else
                                ", pil_kwargs={'compress_level': %d}" % level),
        "",
    ])


def best_of(cmd, out):
    best = None
    for _ in range(RUNS):
        if os.path.exists(out):
            os.remove(out)
        t = time.perf_counter()
        res = subprocess.run(cmd, capture_output=True, text=True,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        took = time.perf_counter() - t
        if res.returncode != 0 or not os.path.exists(out):
            sys.exit("failed: %s\n%s%s" % (" ".join(cmd), res.stdout, res.stderr))
        best = took if best is None else min(best, took)
    return best


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    orlix = os.path.abspath(sys.argv[1])
    sides = {"image": int(sys.argv[2]) if len(sys.argv) > 2 else 4000,
             "contour": int(sys.argv[3]) if len(sys.argv) > 3 else 500}
    if not ensure_matplotlib():
        sys.exit("matplotlib is not available")
    with tempfile.TemporaryDirectory() as folder:
        print("%-8s %6s %9s %14s %14s" % ("case", "side", "orlix s", "mpl s (ratio)",
                                            "mpl-z9 s (ratio)"))
        for kind in ("image", "contour"):
            side = sides[kind]
            doc = os.path.join(folder, kind + ".orx")
            with open(doc, "w") as f:
                f.write(orlix_document(kind, side))
            out = os.path.join(folder, kind + ".png")
            t_orlix = best_of([orlix, "--unsafe-mode", "--export", out, doc], out)
            peers = []
            for level in (None, 9):
                script = os.path.join(folder, "%s_mpl%s.py" % (kind, level or ""))
                mplout = os.path.join(folder, "%s_mpl%s.png" % (kind, level or ""))
                with open(script, "w") as f:
                    f.write(matplotlib_script(kind, side, mplout, level))
                peers.append(best_of([PY, script], mplout))
            print("%-8s %6d %9.3f %14s %14s" % (
                kind, side, t_orlix, *("%.3f (%.1fx)" % (t, t / t_orlix) for t in peers)),
                flush=True)

if __name__ == "__main__":
    main()
