"""The demo core's behaviour, driven through stand-ins for the window and the loader."""

import ast
import importlib.util
import os
import re
import subprocess
import sys
import types

import pytest

from service import dev

DEMO = dev.DEMO_CORE


def load_demo(name='demo_core_under_test'):
    # Loaded under a name of its own: a "zelmora_hub" in sys.modules would
    # shadow the archives that other suites import in this process.
    folder = os.path.join(DEMO, 'zelmora_hub')
    spec = importlib.util.spec_from_file_location(
        name, os.path.join(folder, '__init__.py'), submodule_search_locations=[folder])
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


zelmora_hub = load_demo()
actions = zelmora_hub.actions

KINDS = {'head', 'text', 'muted', 'ok', 'warn', 'error', 'gap', 'button', 'check', 'choice',
         'input'}


class FakeWindow:
    def __init__(self, events, texts=None):
        self.events = list(events)
        self.texts = dict(texts or {})
        self.views = []

    def show(self, title, items):
        self.views.append((title, [tuple(i) for i in items]))

    def next(self, timeout):
        return self.events.pop(0) if self.events else ['close']

    def item(self, ident):
        return next(i for i in self.views[-1][1] if i[1] == ident)


class Refused(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def fake_loader(root, call=None):
    """The loader module's names the demo core uses; spawn runs the target for real."""
    loader = types.SimpleNamespace(
        CONFIG={}, ROOT=str(root), RESTART=75, Refused=Refused, reports=[],
        explain=lambda code: f'explained {code}', words=lambda code: f'words {code}')
    loader.call = call or (lambda path: (b'{"ok":true}', {}))
    loader.report = lambda where, text: loader.reports.append((where, text))

    def spawn(rel, argv=None):
        # A stand-in for a run-mode child: the target runs as __main__ with a
        # zelmora_loader module that names the data folder.
        code = ('import runpy, sys, types; '
                'sys.modules["zelmora_loader"] = types.SimpleNamespace(ROOT=sys.argv[1]); '
                'sys.argv = sys.argv[2:]; runpy.run_path(sys.argv[0], run_name="__main__")')
        return subprocess.Popen([sys.executable, '-c', code, str(root),
                                 os.path.join(DEMO, rel), *(argv or [])],
                                stdin=subprocess.PIPE, cwd=str(root))
    loader.spawn = spawn
    return loader


def run(events, tmp_path, texts=None, **loader_args):
    window = FakeWindow(events, texts)
    loader = fake_loader(tmp_path, **loader_args)
    return zelmora_hub.main(window, loader), window, loader


def test_home_view_uses_every_kind_with_unique_documented_ids(tmp_path):
    status, window, loader = run([], tmp_path)
    assert status == 0
    title, items = window.views[0]
    assert title == 'Zelmora Pro'
    assert {i[0] for i in items} == KINDS
    ids = [i[1] for i in items]
    assert len(ids) == len(set(ids))
    doc = zelmora_hub.__doc__
    assert all(re.search(rf'^ +\S+ +{ident}\b', doc, re.M) for ident in ids + ['detail'])
    assert loader.CONFIG['version'] == zelmora_hub.VERSION == dev.demo_version()


@pytest.mark.parametrize('button,status', [('restart', 75), ('quit', 0)])
def test_exit_buttons(tmp_path, button, status):
    assert run([['click', button]], tmp_path)[0] == status


def test_crash_button_raises(tmp_path):
    with pytest.raises(RuntimeError):
        run([['click', 'crash']], tmp_path)


def test_check_and_choice_stay_as_the_user_set_them(tmp_path):
    _, window, _ = run([['check', 'remember', '1'], ['choice', 'speed', '2'],
                        ['choice', 'speed', 'x']], tmp_path)
    assert window.item('remember')[3] == '1'
    assert window.item('speed')[3] == '2'


@pytest.mark.parametrize('button,texts,text,detail', [
    ('greet', {'name': ' Ada '}, 'Hello, Ada!', ''),
    ('greet', {}, 'Hello, stranger!', ''),
    ('ping', {}, 'Server answered: {"ok":true}', ''),
    ('explain', {'code': '118'}, 'explained 118', 'words 118'),
    ('explain', {'code': ''}, 'Failed: Type a result code first.', ''),
    ('report', {}, 'Report sent.', ''),
    ('files', {}, 'Greetings from the archive. (data: greeting.txt, notes.txt)', ''),
])
def test_buttons_show_their_result(tmp_path, button, texts, text, detail):
    _, window, loader = run([['click', button]], tmp_path, texts)
    assert window.item('result')[4] == text
    assert window.item('detail')[4] == detail
    if button == 'report':
        assert loader.reports == [('demo core', 'The report button was pressed.')]


def test_ping_refused_is_explained(tmp_path):
    def refuse(path):
        raise Refused('131')
    _, window, _ = run([['click', 'ping']], tmp_path, call=refuse)
    assert window.item('result')[4] == 'Failed: explained 131'


def test_every_view_keeps_the_structure_so_typed_text_survives(tmp_path):
    # Same kinds and ids in the same order: the host updates the view in place.
    events = [['check', 'remember', '1'], ['choice', 'speed', '0'], ['click', 'explain'],
              ['click', 'greet'], ['click', 'ping'], ['click', 'report'], ['click', 'files'],
              ['click', 'spawn'], ['click', 'explain']]
    _, window, _ = run(events, tmp_path, {'code': '118'})
    structures = {tuple((i[0], i[1]) for i in items) for _, items in window.views}
    assert len(window.views) > len(events) and len(structures) == 1
    assert {i[4] for _, items in window.views for i in items if i[1] == 'detail'} == {'', 'words 118'}


def test_spawn_child_writes_the_result_file(tmp_path):
    _, window, _ = run([['click', 'spawn']], tmp_path)
    text = window.item('result')[4]
    assert text.startswith('child ') and 'Greetings from the archive.' in text
    assert (tmp_path / actions.RESULT_FILE).read_text().strip() == text


def test_demo_core_sources_use_nothing_newer_than_python_3_11():
    for top, _, names in os.walk(DEMO):
        for name in names:
            if name.endswith('.py'):
                with open(os.path.join(top, name), encoding='utf-8') as f:
                    ast.parse(f.read(), feature_version=(3, 11))
