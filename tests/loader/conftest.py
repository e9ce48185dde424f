"""Shared helpers of the loader tests: the module itself, tar archives, loaders booted like the host does."""

import io
import json
import pathlib
import subprocess
import sys
import tarfile

import pytest
from hypothesis import configuration, settings
from hypothesis.database import DirectoryBasedExampleDatabase

REPO = pathlib.Path(__file__).resolve().parents[2]
LOADER_DIR = REPO / "loader"
SOURCE = (LOADER_DIR / "zelmora_loader.py").read_bytes()
PYTHON = "/usr/bin/python3"

sys.path.insert(0, str(LOADER_DIR))
import zelmora_loader  # noqa: E402  (reads nothing and starts nothing when imported)

# The property tests keep their failing examples and caches in the build tree, not in the work
# tree, and stay short: no deadline (the machine is shared), a bounded number of examples per test.
HYPOTHESIS_HOME = REPO / "build" / "hypothesis"
configuration.set_hypothesis_home_dir(str(HYPOTHESIS_HOME))
settings.register_profile("zelmora", database=DirectoryBasedExampleDatabase(str(HYPOTHESIS_HOME / "examples")),
                          deadline=None, max_examples=200)
settings.load_profile("zelmora")


def make_tar(files, mode="w"):
    """A tar archive of {name: bytes}; mode picks the compression ("w:gz", "w:xz", ...)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode) as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def chunks(*payloads):
    return b"".join(b"%d\n" % len(payload) + payload for payload in payloads)


@pytest.fixture
def boot():
    """Start loaders through the real boot line; each is killed at teardown if still running.

    boot(config, *more_chunks, close=True) writes the script and the configuration
    (and any further chunks) to the child's input; with close=False the input stays open.
    """
    children = []

    def start(config, *more, close=True, cwd=None, source=SOURCE):
        child = subprocess.Popen(
            [PYTHON, "-I", "-c", zelmora_loader.BOOT], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
        children.append(child)
        child.stdin.write(chunks(source, json.dumps(config).encode(), *more))
        child.stdin.flush()
        if close:
            child.stdin.close()
        return child

    yield start
    for child in children:
        if child.poll() is None:
            child.kill()
        child.wait(10)
        for stream in (child.stdin, child.stdout, child.stderr):
            stream.close()
