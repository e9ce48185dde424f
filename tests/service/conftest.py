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


@pytest.fixture
def server(setup):
    """One in-process instance on 127.0.0.1 with an ephemeral port."""
    with testing.instance(setup) as running:
        yield running
