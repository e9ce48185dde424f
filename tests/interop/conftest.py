"""Fixtures of the interoperability tests: a folder the servers' own users can read, and the private
network namespace the servers run in."""

import shutil
import tempfile
from pathlib import Path

import pytest

from interop_env import Space


@pytest.fixture(scope='module')
def folder():
    """A folder the servers' own users (proxy, tinyproxy, nobody) can read."""
    path = Path(tempfile.mkdtemp(prefix='zelmora-interop-'))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope='module')
def space(folder):  # stopped before its servers' folder goes
    inside = Space()
    yield inside
    inside.close()
