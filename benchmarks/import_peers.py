#!/usr/bin/python3
"""Whole-process import of a large numeric table, Orlix against its peers.

Usage: benchmarks/import_peers.py ORLIX [ROWS]

Writes ROWS (default 1,000,000) rows of three random numbers as CSV and as
whitespace-separated text (about 32 MB each), then reads each file in a
process of its own with
  orlix       `orlix --listen --quiet` running ImportFileCSV / ImportFile
  numpy       numpy.loadtxt
  pandas      pandas.read_csv (Debian's python3-pandas, installed with
              apt-get when missing)
and prints the best wall time of three runs of each whole process, and
the rate of the parse alone (the thread's CPU time around the one call,
measured inside each process), in MB/s of file.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"
RUNS = 3


def ensure_pandas():
    if subprocess.run([PY, "-c", "import pandas"], capture_output=True).returncode == 0:
        return True
    print("installing python3-pandas ...", flush=True)
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "python3-pandas"]
    if subprocess.run(apt, capture_output=True).returncode != 0:
        subprocess.run(["apt-get", "update"], capture_output=True)
        subprocess.run(apt, capture_output=True)
    return subprocess.run([PY, "-c", "import pandas"], capture_output=True).returncode == 0


def write_files(folder, rows):
    import numpy
    rng = numpy.random.default_rng(1)
    table = rng.standard_normal((rows, 3)) * 1000.0
    csv = os.path.join(folder, "table.csv")
    txt = os.path.join(folder, "table.dat")
    numpy.savetxt(csv, table, delimiter=",", fmt="%.6f")
    numpy.savetxt(txt, table, delimiter=" ", fmt="%.6f")
    return csv, txt


# Each peer prints the CPU seconds of its parse on its last line.
def orlix_script(command):
    return ("import time\n"
            "t = time.thread_time()\n"
            "%s\n"
            "print(time.thread_time() - t)\n" % command)


def python_script(body):
    return ("import time\n%s\n" % body)


def peers(orlix, csv, txt):
    return [
        ("orlix ImportFileCSV", csv, [orlix, "--listen", "--quiet"],
         orlix_script("ImportFileCSV(%r)" % csv)),
        ("orlix ImportFile", txt, [orlix, "--listen", "--quiet"],
         orlix_script("ImportFile(%r, 'a b c')" % txt)),
        ("numpy.loadtxt csv", csv, [PY, "-"], python_script(
            "import numpy\nt = time.thread_time()\n"
            "a = numpy.loadtxt(%r, delimiter=',')\n"
            "print(time.thread_time() - t)" % csv)),
        ("numpy.loadtxt text", txt, [PY, "-"], python_script(
            "import numpy\nt = time.thread_time()\n"
            "a = numpy.loadtxt(%r)\n"
            "print(time.thread_time() - t)" % txt)),
        ("pandas.read_csv csv", csv, [PY, "-"], python_script(
            "import pandas\nt = time.thread_time()\n"
            "a = pandas.read_csv(%r, header=None)\n"
            "print(time.thread_time() - t)" % csv)),
        ("pandas.read_csv text", txt, [PY, "-"], python_script(
            "import pandas\nt = time.thread_time()\n"
            "a = pandas.read_csv(%r, header=None, sep=' ')\n"
            "print(time.thread_time() - t)" % txt)),
    ]


def run(argv, script):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("PYTHONHOME", None)
    start = time.time()
    p = subprocess.run(argv, input=script.encode(), capture_output=True, env=env, timeout=600)
    wall = time.time() - start
    out = p.stdout.decode(errors="replace").split()
    if p.returncode != 0 or not out:
        raise RuntimeError("%s failed: %s" % (argv[0], p.stderr.decode(errors="replace")[-500:]))
    return wall, float(out[-1])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    orlix = os.path.abspath(sys.argv[1])
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    have_pandas = ensure_pandas()
    folder = tempfile.mkdtemp(prefix="orlix-import-")
    try:
        csv, txt = write_files(folder, rows)
        print("%d rows: %.1f MB CSV, %.1f MB text; best of %d runs; load average %.1f"
              % (rows, os.path.getsize(csv) / 1e6, os.path.getsize(txt) / 1e6, RUNS,
                 os.getloadavg()[0]))
        print("%-22s %10s %10s %12s" % ("reader", "process s", "parse s", "parse MB/s"))
        for name, path, argv, script in peers(orlix, csv, txt):
            if name.startswith("pandas") and not have_pandas:
                print("%-22s %s" % (name, "(pandas not available)"))
                continue
            results = [run(argv, script) for _ in range(RUNS)]
            wall = min(r[0] for r in results)
            parse = min(r[1] for r in results)
            print("%-22s %10.3f %10.3f %12.0f"
                  % (name, wall, parse, os.path.getsize(path) / 1e6 / parse), flush=True)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
