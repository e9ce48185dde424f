"""Fixtures of the service tests."""

import pytest

from service import testing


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
