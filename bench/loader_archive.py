#!/usr/bin/python3
"""Benchmarks of the loader's in-memory archive, each printed as a ratio measured in this run.

    /usr/bin/python3 bench/loader_archive.py

On a generated core of about 300 modules (5 MB of source) and 20 MB of data files:
- unpack + install + importing every module, against extracting the same tar into a
  folder and importing the same modules from there without bytecode;
- os.stat, open and os.listdir on paths outside the data folder after install,
  against the interpreter's own functions;
- the loader's memory after unpacking, against the archive's size.
Every measurement runs in a fresh interpreter of its own (install cannot be undone).
"""

import io
import json
import os
import pathlib
import random
import subprocess
import sys
import tarfile
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]
LOADER_DIR = str(REPO / "loader")
PACKAGES, MODULES, FUNCTIONS = 10, 30, 47
DATA_FILES, DATA_SIZE = 40, 512 * 1024
ROUNDS = 5

FUNCTION = '''
def f_{n}(x, scale={n}):
    """Function {n}: a little of everything the compiler sees in real code."""
    total = x * scale + {n}
    if total % 3 == 0:
        return [i * i for i in range(total % 50) if i % 2]
    for key, value in {{"a": {n}, "b": total}}.items():
        total += len(key) + value
    return {{"total": total, "text": "value %d" % total}}
'''


def make_core(folder):
    """The generated core as tar bytes, and the names of its modules."""
    sys.path.insert(0, str(REPO))  # this process only: each measurement runs a bare interpreter
    from service.testing import make_tar
    rng = random.Random(7)
    files, names = {}, []
    for p in range(PACKAGES):
        files["bench_core/pkg%d/__init__.py" % p] = b"VALUE = %d\n" % p
        for m in range(MODULES):
            body = "".join(FUNCTION.format(n=n) for n in range(FUNCTIONS))
            files["bench_core/pkg%d/mod%d.py" % (p, m)] = body.encode()
            names.append("bench_core.pkg%d.mod%d" % (p, m))
    files["bench_core/__init__.py"] = b""
    for d in range(DATA_FILES):
        files["bench_core/data/blob%02d.bin" % d] = rng.randbytes(DATA_SIZE)
    source = sum(len(v) for k, v in files.items() if k.endswith(".py"))
    return make_tar(files), names, source


# --- what each fresh interpreter runs ----------------------------------------

def _rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def child_memory(tar_path, names_path, root):
    import gc
    import importlib
    import time
    sys.path.insert(0, LOADER_DIR)
    import zelmora_loader as z
    names = json.load(open(names_path))
    archive = open(tar_path, "rb").read()
    z.ROOT = root
    gc.collect()
    before = _rss()
    started = time.perf_counter()
    z.ARCHIVE[0] = archive
    z.unpack(archive)
    unpacked = time.perf_counter()
    after = _rss()
    resumed = time.perf_counter()
    z.install()
    for name in names:
        importlib.import_module(name)
    spent = unpacked - started + time.perf_counter() - resumed
    return {"seconds": spent, "unpacked": after - before}


def child_disk(tar_path, names_path, root):
    import importlib
    import time
    names = json.load(open(names_path))
    archive = open(tar_path, "rb").read()
    started = time.perf_counter()
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        tar.extractall(root)
    sys.path.insert(0, root)
    for name in names:
        importlib.import_module(name)
    return {"seconds": time.perf_counter() - started}


def child_overlay(tar_path, names_path, root):
    import timeit
    sys.path.insert(0, LOADER_DIR)
    import zelmora_loader as z
    z.ROOT = root
    z.unpack(open(tar_path, "rb").read())
    z.install()
    outside = tempfile.mkdtemp()
    for n in range(10):
        open(os.path.join(outside, "f%d" % n), "w").close()
    path = os.path.join(outside, "f0")
    real = z._real
    cases = {
        "os.stat": (lambda: os.stat(path), lambda: real["stat"](path), 5000),
        "open": (lambda: open(path, "rb").close(), lambda: real["open"](path, "rb").close(), 2000),
        "os.listdir": (lambda: os.listdir(outside), lambda: real["listdir"](outside), 2000),
    }
    result = {}
    for name, (overlay, plain, number) in cases.items():
        best = {"overlay": float("inf"), "real": float("inf")}
        for _ in range(40):  # short and alternated, so that the quiet moments count
            best["overlay"] = min(best["overlay"], timeit.timeit(overlay, number=number))
            best["real"] = min(best["real"], timeit.timeit(plain, number=number))
        result[name] = [best["overlay"] / number * 1e9, best["real"] / number * 1e9]
    return result


def run_child(kind, tar_path, names_path):
    with tempfile.TemporaryDirectory() as root:
        done = subprocess.run([sys.executable, "-B", __file__, kind, tar_path, names_path, root],
                              capture_output=True, check=True, timeout=120)
    return json.loads(done.stdout)


def main():
    with tempfile.TemporaryDirectory() as folder:
        archive, names, source = make_core(folder)
        tar_path, names_path = os.path.join(folder, "core.tar"), os.path.join(folder, "names.json")
        with open(tar_path, "wb") as f:
            f.write(archive)
        with open(names_path, "w") as f:
            json.dump(names, f)
        print("core: %d modules, %.1f MB of source, %.1f MB of data, archive %.1f MB" % (
            len(names), source / 1e6, DATA_FILES * DATA_SIZE / 1e6, len(archive) / 1e6))
        rounds = [(run_child("memory", tar_path, names_path), run_child("disk", tar_path, names_path))
                  for _ in range(ROUNDS)]  # alternated, so that a busy moment hits both sides
        memory = min((m for m, _ in rounds), key=lambda r: r["seconds"])
        disk = min(d["seconds"] for _, d in rounds)
        print("unpack+install+import vs disk: %.2f (target <= 1.0; %.2f s against %.2f s)" % (
            memory["seconds"] / disk, memory["seconds"], disk))
        overlay = run_child("overlay", tar_path, names_path)
        for name, (overlay_ns, real_ns) in overlay.items():
            print("%s outside the data folder, overlay vs real: %.2f (target <= 1.5; %d ns against %d ns)"
                  % (name, overlay_ns / real_ns, overlay_ns, real_ns))
        print("memory taken by unpack vs archive size: %.2f (%.1f MB for %.1f MB)" % (
            memory["unpacked"] / len(archive), memory["unpacked"] / 1e6, len(archive) / 1e6))
        # The archive's bytes stay in ARCHIVE (spawn sends them to children) besides FILES.
        print("memory held for the core (ARCHIVE and FILES) vs archive size: %.2f" % (
            (memory["unpacked"] + len(archive)) / len(archive)))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        kind, tar_path, names_path, root = sys.argv[1:5]
        print(json.dumps(globals()["child_" + kind](tar_path, names_path, root)))
    else:
        main()
