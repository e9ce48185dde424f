"""The core as the client runs it: the real loader fetches it from the reference service, checks
its signature, runs it from memory and this test plays the window.

Run it from the project clone, or from anywhere with ZELMORA_REPO naming the clone:
    /usr/bin/python3 -m pytest -q mycore/test_core.py
    ZELMORA_REPO=~/zelmora /usr/bin/python3 -m pytest -q test_core.py
"""

import os
import shutil
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
CORE = HERE / 'core'


def find_repo():
    """The project clone: ZELMORA_REPO, else the working folder or a folder above it or this file."""
    given = os.environ.get('ZELMORA_REPO')
    places = [Path(given)] if given else [Path.cwd(), *Path.cwd().parents, *HERE.parents]
    for place in places:
        if (place / 'service' / 'testing.py').is_file():
            return place.resolve()
    where = f'ZELMORA_REPO={given}' if given else f'{Path.cwd()}, {HERE} and the folders above them'
    pytest.exit(f'no Zelmora Pro project clone in {where}: run the test from inside the clone, '
                'or set ZELMORA_REPO to the clone\'s folder', returncode=2)


sys.path.insert(0, str(find_repo()))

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


def test_an_error_while_the_core_is_imported_is_reported(tmp_path):
    broken = tmp_path / 'core'
    shutil.copytree(CORE, broken)
    app_py = broken / 'zelmora_hub' / 'app.py'
    app_py.write_text('import no_such_module\n' + app_py.read_text())
    setup = testing.prepare(tmp_path / 'service', core=broken)
    with testing.instance(setup) as server, testing.app(setup, server, tmp_path / 'data') as app:
        assert app.wait() == 1
        assert "No module named 'no_such_module'" in app.stderr()
        [report] = server.control.reports()
        assert report['where'] == 'core main' and report['version'] == 'template-1'
        assert "ModuleNotFoundError: No module named 'no_such_module'" in report['error']
