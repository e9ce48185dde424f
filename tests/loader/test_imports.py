"""Imports from the in-memory archive, the installed overlay and run_file, in a real run-mode child.

The child runs the archive file "check.py", which asserts what the core would see
and prints "ok" at its end; its failures come back on standard error.
"""

import ast

import pytest

import zelmora_loader
from loader_env import SOURCE
from service.testing import make_tar

CHECK = b'''
import importlib, linecache, os, sys, traceback
root = os.getcwd()

# run_file made this file the main program
assert __name__ == "__main__", __name__
assert __file__ == os.path.join(root, "check.py") == sys.argv[0]
assert sys.argv[1:] == ["one", "two"]
assert sys.path[0] == root
assert sys.modules["zelmora_loader"].ROOT == root

# a package beats a module file of the same name; sub-modules come from its folder
import zelmora_hub, zelmora_hub.tasks.run as run
assert zelmora_hub.KIND == "package" and zelmora_hub.__file__ == os.path.join(root, "zelmora_hub", "__init__.py")
assert zelmora_hub.__path__ == [os.path.join(root, "zelmora_hub")]
assert run.__file__ == os.path.join(root, "zelmora_hub", "tasks", "run.py")
assert run.__spec__.origin == run.__file__

# the loader's future imports do not reach the core
assert run.division() == 0.5

# a folder without __init__.py is a namespace package; a name is matched with its case
import plain.leaf
assert plain.leaf.VALUE == 7 and plain.__file__ is None
try:
    import Plain
except ModuleNotFoundError:
    pass
else:
    raise AssertionError("a module was found under another case")

# an archive file named like a standard module not yet imported wins over it
import colorsys
assert colorsys.SHADOW is True

# the loader's own modules keep their names, also those it imports only where it uses them
import subprocess
assert not hasattr(subprocess, "SHADOW") and subprocess.__file__.endswith(".py")

# a namespace folder does not hide a module another finder knows
assert "wave" not in sys.modules
import wave
assert hasattr(wave, "open") and wave.__file__.endswith(".py")

# the archive's source lines show in tracebacks and through the loader
try:
    run.fail()
except ValueError:
    text = traceback.format_exc()
    assert 'raise ValueError("from the archive")' in text, text
assert "def fail" in run.__loader__.get_source("zelmora_hub.tasks.run")
assert linecache.getline(run.__file__, 1).startswith("from __future__")

# files: relative paths resolve inside the data folder; reads from memory, writes to disk
with open("zelmora_hub/data/words.txt") as f:
    assert f.read() == "hello"
assert os.path.isdir("zelmora_hub/data") and not os.path.exists("zelmora_hub/data/new.txt")
os.makedirs("zelmora_hub/data/out", exist_ok=True)
with open("zelmora_hub/data/out/new.txt", "w") as f:
    f.write("written")
assert sorted(os.listdir("zelmora_hub/data")) == ["out", "words.txt"]
assert [e.name for e in os.scandir("zelmora_hub")] == ["__init__.py", "data", "tasks"]
assert [sorted(files) for _, _, files in os.walk("zelmora_hub")][0] == ["__init__.py"]
assert os.environ["ZELMORA_IN_MEMORY"] == "1"
assert "__pycache__" not in str(os.listdir("zelmora_hub/tasks"))
print("ok")
'''

CORE = {
    "check.py": CHECK,
    "zelmora_hub/__init__.py": b'KIND = "package"\n',
    "zelmora_hub.py": b'KIND = "module"\n',
    "zelmora_hub/tasks/__init__.py": b"",
    "zelmora_hub/tasks/run.py": (b"from __future__ import annotations\n"
                                 b"def division():\n    return 1 / 2\n"
                                 b"def fail():\n    raise ValueError(\"from the archive\")\n"),
    "zelmora_hub/tasks/__pycache__/run.cpython-311.pyc": b"not bytecode",
    "zelmora_hub/data/words.txt": b"hello",
    "plain/leaf.py": b"VALUE = 7\n",
    "wave/readme.txt": b"a folder named like a standard module",
    "colorsys.py": b"SHADOW = True\n",
    "subprocess.py": b"SHADOW = True\n",
}


def test_a_run_mode_child_imports_and_reads_from_memory(boot, tmp_path):
    root = tmp_path / "Zelmora"
    root.mkdir()
    config = {"root": str(root), "mode": "run", "target": "check.py", "argv": ["one", "two"],
              "numpy_first": False}
    child = boot(config, make_tar(CORE), close=False)
    out, err = child.stdout.read(), child.stderr.read()
    child.stdin.close()
    assert child.wait(30) == 0, err.decode()
    assert out == b"ok\n"
    assert (root / "zelmora_hub" / "data" / "out" / "new.txt").read_text() == "written"
    assert [p.name for p in root.iterdir()] == ["zelmora_hub"]  # nothing else reached the disk


@pytest.mark.parametrize("target, files, status, stderr", [
    ("main.py", {"main.py": b"import sys\nsys.exit(75)\n"}, 75, b""),
    ("main.py", {"main.py": b"raise SystemExit('stopped')\n"}, 1, b"stopped\n"),
    ("main.py", {"main.py": b"x = 1\n"}, 0, b""),
    ("main.py", {"main.py": b"\n\nraise KeyError('boom')\n"}, 1, b"raise KeyError('boom')"),
    ("absent.py", {"main.py": b""}, 1, b"KeyError"),
], ids=["exit-75", "exit-text", "end", "exception", "no-target"])
def test_run_mode_exit_statuses(boot, tmp_path, target, files, status, stderr):
    config = {"root": str(tmp_path), "mode": "run", "target": target, "numpy_first": False}
    child = boot(config, make_tar(files), close=False)
    err = child.stderr.read()
    child.stdin.close()
    assert child.wait(30) == status
    assert stderr in err


def test_install_first_imports_what_the_loader_imports_where_it_uses_it():
    tree = ast.parse(SOURCE)
    in_functions = {alias.name for function in ast.walk(tree) if isinstance(function, ast.FunctionDef)
                    for node in ast.walk(function) if isinstance(node, ast.Import) for alias in node.names}
    # ctypes serves only _detach_stdin, which both modes call before install
    assert in_functions - {"ctypes"} == set(zelmora_loader._LATER_IMPORTS)
