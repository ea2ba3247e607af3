#!/usr/bin/python3
"""Whole-run figures for the command boundary in listen mode.

Usage: benchmarks/command_boundary.py ORLIX [ORLIX_BEFORE]

For each binary given, prints:
  compiled   peak memory after 100,000 distinct expressions, less that
             after the same expression 100,000 times
  readahead  growth of memory per second while a writer floods standard
             input with "GetDatasets()" lines
  longline   seconds to read and run one 20 MB line
  grids      seconds to nest grids 5,000 deep, and to walk down them again
"""
import os
import subprocess
import sys
import threading
import time

QUIET = ["--listen", "--quiet"]


def run(binary, text, timeout=600):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    start = time.time()
    p = subprocess.run([binary] + QUIET, input=text.encode(), capture_output=True,
                       env=env, timeout=timeout)
    return time.time() - start, p.stdout.decode(errors="replace")


PEAK = ("print([l.split()[1] for l in open('/proc/self/status') "
        "if l.startswith('VmHWM')][0])\n")


def compiled(binary):
    def peak(expr):
        text = ("SetData('x', [1., 2.])\n"
                "for i in range(100000): SetDataExpression('d', %s, linked=False)\n" % expr
                + PEAK)
        return int(run(binary, text)[1].split()[-1])
    return (peak("'x+%d' % i") - peak("'x+1'")) / 1024.0


def readahead(binary):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.Popen([binary] + QUIET, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=env)
    stop = threading.Event()

    def flood():
        chunk = b"GetDatasets()\n" * 4096
        try:
            while not stop.is_set():
                p.stdin.write(chunk)
        except (BrokenPipeError, ValueError):
            pass
    threading.Thread(target=flood, daemon=True).start()

    def rss():
        with open("/proc/%d/status" % p.pid) as f:
            for line in f:
                if line.startswith("VmRSS"):
                    return int(line.split()[1]) / 1024.0
    time.sleep(2)
    first = rss()
    time.sleep(5)
    last = rss()
    stop.set()
    p.kill()
    p.wait()
    return (last - first) / 5.0


def longline(binary):
    text = "a = '" + "x" * (20 << 20) + "'\nprint(len(a))\n"
    seconds, out = run(binary, text)
    assert out.split()[-1] == str(20 << 20), out[-200:]
    return seconds


def grids(binary, depth=5000):
    lines = ["import time", "t0 = time.time()", "Add('page', name='p'); To('p')"]
    lines += ["Add('grid', name='g', autoadd=False); To('g')"] * depth
    lines += ["t1 = time.time()", "To('/p')"]
    lines += ["To('g'); n = len(GetChildren())"] * depth
    lines += ["print(t1 - t0, time.time() - t1)"]
    out = run(binary, "\n".join(lines) + "\n")[1].split()
    return float(out[-2]), float(out[-1])


def main():
    binaries = sys.argv[1:]
    if not binaries:
        sys.exit(__doc__)
    for b in binaries:
        print(b)
        print("  compiled  %.1f MB more for 100,000 distinct expressions" % compiled(b))
        print("  readahead %.1f MB/s growth while flooded" % readahead(b))
        print("  longline  %.1f s for a 20 MB line" % longline(b))
        create, walk = grids(b)
        print("  grids     %.1f s to nest 5,000 deep, %.1f s to walk down" % (create, walk))


if __name__ == "__main__":
    main()
