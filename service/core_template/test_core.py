"""The core as the client runs it: the real loader fetches it from the reference service, checks
its signature, runs it from memory and this test plays the window.

Run it from the repository: /usr/bin/python3 -m pytest -q mycore/test_core.py
"""

import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
CORE = HERE / 'core'
REPO = next(p for p in HERE.parents if (p / 'service' / 'testing.py').is_file())
sys.path.insert(0, str(REPO))

from service import testing  # noqa: E402


@pytest.fixture
def setup(tmp_path):
    return testing.prepare(tmp_path / 'service', core=CORE)


def test_greets_by_the_name_typed(setup, tmp_path):
    with testing.instance(setup) as server, testing.app(setup, server, tmp_path / 'data') as app:
        assert app.view_with('greet')['result'][4] == 'Type your name and press Greet.'
        for typed, greeting in (('Ada', 'Hello, Ada!'), ('  ', 'Hello, stranger!'),
                                ('Grace', 'Hello, Grace!')):
            app.send(f'text\tname\t{typed}', 'click\tgreet')
            view = app.view_with('result', greeting)
            # The same kinds and ids as the first view: typed text survives the update.
            assert [(item[0], item[1]) for item in view.values()] == [
                ('head', 'heading'), ('input', 'name'), ('button', 'greet'), ('text', 'result')]
        app.close_window()
        assert app.wait() == 0, app.stderr()
        assert not server.control.reports()
