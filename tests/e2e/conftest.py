"""Fixtures of the end-to-end tests: the namespace with the reference service, hosts started in it, and a
virtual X display."""

import pytest

from host_driver import Host, start_display
from netns import EDITION, Namespace, Service


@pytest.fixture(scope='session')
def namespace():
    assert EDITION.is_dir(), 'build/edition is missing: run the test command (tools/test)'
    space = Namespace()
    yield space
    space.close()


@pytest.fixture(scope='session')
def service(namespace, tmp_path_factory):
    running = Service(namespace, tmp_path_factory.mktemp('service'))
    yield running
    running.close()


@pytest.fixture
def start_host(namespace, service, tmp_path):
    """Starts hosts in the namespace with the test's own data home; stops what is left at the end."""
    service.reset()
    started = []

    def start(data_home=tmp_path, **env):
        started.append(Host(data_home, prefix=namespace.prefix, **env))
        return started[-1]

    yield start
    for host in started:
        host.stop()


@pytest.fixture(scope='session')
def x_display():
    """A virtual X display, for the host in a real window instead of Qt's offscreen platform."""
    xvfb, name = start_display()
    yield name
    xvfb.terminate()
    xvfb.wait(10)
