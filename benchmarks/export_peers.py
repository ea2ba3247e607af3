#!/usr/bin/python3
"""Whole-process export of a page with one XY plot of 1,000,000 points
(line and circle markers), Orlix against matplotlib.

Usage: benchmarks/export_peers.py ORLIX [POINTS]

ORLIX is the program (build/orlix). Each output is
made by a process of its own:
  orlix       `orlix --export out.EXT doc.orx`, the document making its data
              with SetDataRange and SetDataExpression
  matplotlib  Debian's python3-matplotlib (installed with apt-get when
              missing): the same data made with numpy, plot() with line and
              markers, savefig
for PNG (100 dpi), PDF and SVG, on a 15 x 10 cm page. Prints the best wall
time of RUNS runs, the best CPU time (user + system, which a machine shared
with other work disturbs less), the ratios matplotlib / Orlix of both, the
peak resident memory of the process (from wait4) and the size of the file
written, and checks the goals on wall time: PNG at least 6x faster and
under 150 MB, PDF and SVG at least 8x faster and each file under 10 MB.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"
RUNS = 3
FORMATS = ["png", "pdf", "svg"]
GOALS = {"png": (6, None, 150), "pdf": (8, 10, None), "svg": (8, 10, None)}

# x from 0 to 1000; a slow wave with a fast ripple, so that markers and the
# line cover a band of the graph rather than a thin curve
EXPR = "sin(x/50) + 0.2*sin(x*37.3)"

ORLIX_DOC = """\
SetDataRange('x', {n}, (0, 1000))
SetDataExpression('y', '{expr}')
Add('page', name='page1', width='15cm', height='10cm')
Add('graph', widget='/page1', name='graph1')
Add('xy', widget='/page1/graph1', name='xy1', xData='x', yData='y', marker='circle', markerSize='3pt')
"""

MPL_SCRIPT = """\
import sys, numpy
import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
from numpy import sin
x = numpy.linspace(0, 1000, {n})
y = {expr}
fig = plt.figure(figsize=(15 / 2.54, 10 / 2.54), dpi=100)
ax = fig.add_subplot(111)
ax.plot(x, y, '-o', markersize=3, linewidth=0.5)
fig.savefig(sys.argv[1], dpi=100)
"""


def ensure_matplotlib():
    if subprocess.run([PY, "-c", "import matplotlib"], capture_output=True).returncode == 0:
        return True
    print("installing python3-matplotlib ...", flush=True)
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "python3-matplotlib"]
    if subprocess.run(apt, capture_output=True).returncode != 0:
        subprocess.run(["apt-get", "update"], capture_output=True)
        subprocess.run(apt, capture_output=True)
    return subprocess.run([PY, "-c", "import matplotlib"], capture_output=True).returncode == 0


def run(argv, out):
    """Wall and CPU seconds, peak resident MB and file size of one process
    writing out."""
    if os.path.exists(out):
        os.remove(out)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("PYTHONHOME", None)
    start = time.time()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.time() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if p.returncode != 0 or not os.path.exists(out):
        raise RuntimeError("%s failed (%s): %s" % (argv[0], p.returncode, err[-800:]))
    cpu = usage.ru_utime + usage.ru_stime
    return wall, cpu, usage.ru_maxrss / 1024.0, os.path.getsize(out)


def best(argv, out):
    results = [run(argv, out) for _ in range(RUNS)]
    return (min(r[0] for r in results), min(r[1] for r in results),
            max(r[2] for r in results), results[-1][3])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    orlix = os.path.abspath(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    have_mpl = ensure_matplotlib()
    folder = tempfile.mkdtemp(prefix="orlix-export-")
    failed = []
    try:
        doc = os.path.join(folder, "plot.orx")
        with open(doc, "w") as f:
            f.write(ORLIX_DOC.format(n=n, expr=EXPR))
        script = os.path.join(folder, "plot.py")
        with open(script, "w") as f:
            f.write(MPL_SCRIPT.format(n=n, expr=EXPR.replace("x/50", "x / 50")))
        print("%d points, line and markers; best of %d runs; load average %.1f"
              % (n, RUNS, os.getloadavg()[0]))
        print("%-5s %-11s %8s %8s %8s %8s %8s %8s" % ("fmt", "program", "wall s", "cpu s",
                                                     "peak MB", "file MB", "wall x", "cpu x"))
        for fmt in FORMATS:
            out = os.path.join(folder, "orlix." + fmt)
            ow, oc, om, osz = best([orlix, "--export", out, doc], out)
            print("%-5s %-11s %8.2f %8.2f %8.1f %8.2f" % (fmt, "orlix", ow, oc, om, osz / 1e6),
                  flush=True)
            speed, maxmb, maxmem = GOALS[fmt]
            if maxmb is not None and osz / 1e6 >= maxmb:
                failed.append("%s file %.1f MB" % (fmt, osz / 1e6))
            if maxmem is not None and om >= maxmem:
                failed.append("%s peak %.0f MB" % (fmt, om))
            if not have_mpl:
                print("%-5s %-11s %s" % (fmt, "matplotlib", "(not available)"))
                continue
            out = os.path.join(folder, "mpl." + fmt)
            mw, mc, mm, msz = best([PY, script, out], out)
            ratio = mw / ow
            print("%-5s %-11s %8.2f %8.2f %8.1f %8.2f %7.1fx %7.1fx"
                  % (fmt, "matplotlib", mw, mc, mm, msz / 1e6, ratio, mc / oc), flush=True)
            if ratio < speed:
                failed.append("%s only %.1fx faster (goal %dx)" % (fmt, ratio, speed))
        print("goals met" if not failed else "goals missed: " + "; ".join(failed))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
