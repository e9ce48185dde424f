"""Boot, configuration, and run-mode children started with spawn."""

import hashlib
import importlib.util
import json
import os
import subprocess
import time

import pytest

import zelmora_loader as z
from loader_env import LOADER_DIR, PYTHON, SOURCE
from service.testing import make_tar


def test_a_plain_import_reads_nothing_and_starts_nothing(tmp_path):
    script = ("import sys, threading; sys.path.insert(0, %r); import zelmora_loader as z; "
              "print(z.SOURCE, z.CONFIG, z.ARCHIVE, threading.active_count(), "
              "'zelmora_loader' in sys.modules, sys.stdin.buffer.read())" % str(LOADER_DIR))
    done = subprocess.run([PYTHON, "-I", "-c", script], input=b"5\nhello", capture_output=True,
                          cwd=tmp_path, timeout=30)
    assert done.stdout == b"b'' {} [b''] 1 True b'5\\nhello'\n", done.stderr
    assert not os.listdir(tmp_path)


# The loader module's public names, the contract with the core: any of them may be used.
PUBLIC_NAMES = [
    "BOOT", "RESTART", "WIN", "NO_WINDOW", "SOURCE", "CONFIG", "ROOT", "ARCHIVE", "OFFICIAL_LINE",
    "app", "console", "spawn",
    "Window",
    "call", "Refused", "set_home", "load_home", "prepare_folder", "release_key_id", "connection",
    "system_proxy", "HOME", "HOME_SUFFIXES", "ROUTE", "BACKUP", "PREFER", "REACHED", "TRUST_ROOTS_HEX",
    "CLOUDFLARE_V4",
    "why_131", "server_down", "explain", "words", "NET", "NET_WORDS", "WORDS", "HELP", "SERVER_NAMES",
    "INTERNET_CHECK",
    "fetch_core", "unpack", "FILES", "DIRS", "LOWER",
    "install", "run_file", "Finder", "Namespaces", "Loader",
    "report", "private_paths",
]


def test_the_public_names_are_the_contract_and_a_star_import_gives_nothing_else():
    assert sorted(z.__all__) == sorted(PUBLIC_NAMES)
    assert [name for name in PUBLIC_NAMES if not hasattr(z, name)] == []
    namespace = {}
    exec("from zelmora_loader import *", namespace)
    assert sorted(set(namespace) - {"__builtins__"}) == sorted(PUBLIC_NAMES)


@pytest.mark.parametrize("root", [None, ""], ids=["missing", "empty"])
def test_without_a_root_the_working_folder_is_the_data_folder(boot, tmp_path, root):
    config = {"mode": "run", "target": "where.py", "numpy_first": False}
    if root is not None:
        config["root"] = root
    where = b"import os, zelmora_loader as z\nprint(z.ROOT, os.getcwd(), z._path('a', 'b'))\n"
    child = boot(config, make_tar({"where.py": where}), close=False, cwd=tmp_path)
    out = child.stdout.read().decode().split()
    child.stdin.close()
    assert child.wait(30) == 0
    assert out == [str(tmp_path), str(tmp_path), os.path.join(str(tmp_path), "a", "b")]


TASK = b'''
import hashlib, json, os, sys, time
import zelmora_loader as z
with open(os.path.join(z.ROOT, "started.json"), "w") as f:
    json.dump({"argv": sys.argv[1:], "config": z.CONFIG,
               "archive": hashlib.sha256(z.ARCHIVE[0]).hexdigest(),
               "in_memory": os.environ.get("ZELMORA_IN_MEMORY"), "extra": os.environ.get("EXTRA"),
               "cwd": os.getcwd()}, f)
if sys.argv[1:] == ["forever"]:
    while True:  # only the end of its input ends this child
        time.sleep(0.05)
'''


@pytest.fixture
def parent(monkeypatch, tmp_path):
    """This process made to look like a loader that unpacked an archive holding tasks/run.py."""
    archive = make_tar({"tasks/run.py": TASK})
    monkeypatch.setattr(z, "SOURCE", SOURCE)
    monkeypatch.setattr(z, "ROOT", str(tmp_path))
    monkeypatch.setattr(z, "ARCHIVE", [archive])
    monkeypatch.setattr(z, "CONFIG", {"root": str(tmp_path), "server": "https://127.0.0.1:9",
                                      "platform": "win", "mode": "app", "version": "core-2",
                                      "numpy_first": False})
    children = []
    yield children, archive
    for child in children:
        if child.poll() is None:
            child.kill()
        child.wait(10)
        child.stdin.close()


def _started(tmp_path, child, timeout=30):
    deadline = time.monotonic() + timeout
    path = tmp_path / "started.json"
    while not path.exists():
        assert child.poll() is None, "the child ended with %s" % child.returncode
        assert time.monotonic() < deadline, "the child did not start its file"
        time.sleep(0.02)
    time.sleep(0.05)
    return json.loads(path.read_text())


def test_a_spawned_child_runs_its_file_until_its_parent_closes_its_input(parent, tmp_path):
    children, archive = parent
    child = z.spawn("tasks/run.py", ["forever"], env={"EXTRA": "yes"})
    children.append(child)
    seen = _started(tmp_path, child)
    assert seen["argv"] == ["forever"] and seen["archive"] == hashlib.sha256(archive).hexdigest()
    assert seen["config"] == dict(z.CONFIG, mode="run", target="tasks/run.py", argv=["forever"])
    assert (seen["in_memory"], seen["extra"], seen["cwd"]) == ("1", "yes", str(tmp_path))
    assert child.poll() is None
    child.stdin.close()
    assert child.wait(10) == 0


def test_a_spawned_child_ends_with_its_file_and_takes_a_given_archive(parent, tmp_path):
    children, archive = parent
    # Both archives pad to the same tar length: only their contents tell them apart.
    other = make_tar({"tasks/run.py": TASK, "padding.bin": b"\0" * 1000})
    assert len(other) == len(archive) and other != archive
    child = z.spawn("tasks/run.py", archive=other)
    children.append(child)
    assert child.wait(30) == 0
    seen = json.loads((tmp_path / "started.json").read_text())
    assert seen["argv"] == [] and seen["archive"] == hashlib.sha256(other).hexdigest()


def test_the_exit_waits_for_the_programs_threads_and_runs_its_exit_handlers(boot, tmp_path):
    program = (b"import atexit, concurrent.futures, threading, time\n"
               b"concurrent.futures.ThreadPoolExecutor(1).submit(time.sleep, 0.1)\n"
               b"def late():\n    time.sleep(0.3)\n    print('thread done')\n"
               b"threading.Thread(target=late).start()\n"
               b"atexit.register(print, 'exit handler')\n"
               b"raise SystemExit(3)\n")
    config = {"root": str(tmp_path), "mode": "run", "target": "p.py", "numpy_first": False}
    child = boot(config, make_tar({"p.py": program}), close=False)
    out = child.stdout.read()
    child.stdin.close()
    assert child.wait(30) == 3
    assert out == b"thread done\nexit handler\n"


@pytest.mark.skipif(importlib.util.find_spec("numpy") is None,
                    reason="numpy is not installed (Debian package python3-numpy)")
@pytest.mark.parametrize("numpy_first, imported", [(None, True), (True, True), (False, False)])
def test_numpy_is_imported_first_unless_the_configuration_says_false(boot, tmp_path, numpy_first,
                                                                      imported):
    config = {"root": str(tmp_path), "mode": "run", "target": "t.py"}
    if numpy_first is not None:
        config["numpy_first"] = numpy_first
    child = boot(config, make_tar({"t.py": b"import sys\nprint('numpy' in sys.modules)\n"}),
                 close=False)
    out = child.stdout.read()
    child.stdin.close()
    assert child.wait(30) == 0
    assert out == (b"True\n" if imported else b"False\n")


@pytest.mark.parametrize("shown", [True, False])
def test_a_spawned_childs_errors_reach_the_loaders_only_where_the_edition_says(parent, capfd,
                                                                               monkeypatch, shown):
    children, _ = parent
    monkeypatch.setattr(z, "CHILD_STDERR", shown)
    child = z.spawn("err.py", archive=make_tar({"err.py": b"import sys\nsys.stderr.write('child: oops\\n')\n"}))
    children.append(child)
    assert child.wait(30) == 0
    assert ("child: oops" in capfd.readouterr().err) == shown
