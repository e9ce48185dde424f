"""Fixtures of the service tests, imported by each test module by name.

Not a conftest.py: several test folders import their own conftest by name,
and a second module called "conftest" would shadow theirs.
"""

import os
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if REPO not in sys.path:
    sys.path.insert(0, REPO)

from service import testing  # noqa: E402


@pytest.fixture(scope='session')
def setup(tmp_path_factory):
    """Keys, certificate and a store with the demo core and two runtime parts."""
    return testing.prepare(tmp_path_factory.mktemp('service'))


@pytest.fixture(scope='module')
def shared_server(setup):
    with testing.instance(setup) as running:
        yield running


@pytest.fixture
def server(shared_server):
    """An in-process instance on 127.0.0.1 (ephemeral port), no faults, empty request log."""
    shared_server.control.reset()
    shared_server.control.clear_requests()
    yield shared_server
