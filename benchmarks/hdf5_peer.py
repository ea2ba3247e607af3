#!/usr/bin/python3
"""HDF5 import of one large float64 array, Orlix against h5py.

Usage: benchmarks/hdf5_peer.py ORLIX [ELEMENTS]

Writes ELEMENTS (default 50,000,000) random float64 values as one
contiguous HDF5 dataset (400 MB at the default), then reads it in a
process of its own with
  orlix   `orlix --listen --quiet` running ImportFileHDF5
  h5py    f['x'][...] into a numpy array (Debian's python3-h5py, installed
          with apt-get when missing)
and prints the best of three runs of the read alone (wall time around the
one call, measured inside each process) and the ratio Orlix / h5py. The
target is a ratio of at most 2.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"
RUNS = 3


def ensure_h5py():
    if subprocess.run([PY, "-c", "import h5py"], capture_output=True).returncode == 0:
        return
    print("installing python3-h5py ...", flush=True)
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "python3-h5py"]
    if subprocess.run(apt, capture_output=True).returncode != 0:
        subprocess.run(["apt-get", "update"], capture_output=True)
        subprocess.run(apt, capture_output=True)


def write_file(folder, n):
    script = ("import h5py, numpy\n"
              "rng = numpy.random.default_rng(1)\n"
              "with h5py.File(%r, 'w') as f:\n"
              "    f.create_dataset('x', data=rng.standard_normal(%d))\n")
    path = os.path.join(folder, "big.h5")
    subprocess.run([PY, "-c", script % (path, n)], check=True)
    return path


def run(argv, script):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("PYTHONHOME", None)
    p = subprocess.run(argv, input=script.encode(), capture_output=True, env=env, timeout=900)
    out = p.stdout.decode(errors="replace").split()
    if p.returncode != 0 or not out:
        raise RuntimeError("%s failed: %s" % (argv[0], p.stderr.decode(errors="replace")[-500:]))
    return float(out[-1])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    orlix = os.path.abspath(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 50000000
    ensure_h5py()
    folder = tempfile.mkdtemp(prefix="orlix-hdf5-")
    try:
        path = write_file(folder, n)
        orlix_script = ("import time\n"
                        "t = time.perf_counter()\n"
                        "ImportFileHDF5(%r, ['/x'])\n"
                        "print(time.perf_counter() - t)\n" % path)
        h5py_script = ("import time, h5py\n"
                       "f = h5py.File(%r, 'r')\n"
                       "t = time.perf_counter()\n"
                       "a = f['x'][...]\n"
                       "print(time.perf_counter() - t)\n" % path)
        print("%d float64 values, %.0f MB; best of %d runs; load average %.1f"
              % (n, os.path.getsize(path) / 1e6, RUNS, os.getloadavg()[0]))
        best = {}
        # alternated so that both see the same state of the page cache
        for _ in range(RUNS):
            for name, argv, script in (("orlix ImportFileHDF5", [orlix, "--listen", "--quiet"],
                                        orlix_script),
                                       ("h5py read", [PY, "-"], h5py_script)):
                t = run(argv, script)
                best[name] = min(best.get(name, t), t)
        for name, t in best.items():
            print("%-22s %8.3f s" % (name, t))
        ratio = best["orlix ImportFileHDF5"] / best["h5py read"]
        print("ratio orlix / h5py: %.2f (target <= 2)" % ratio)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
