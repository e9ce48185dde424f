"""tools/run --core: a core author's loop with the real client, loader and service. Without a display it
shows the core's first view once; with --watch (here on Qt's offscreen platform) each saved change is
checked, published and run by a restarted client, and a broken save leaves the loop waiting for a fix."""

import io
import os
import queue
import re
import shutil
import signal
import subprocess
import tarfile
import threading
import time
from pathlib import Path

import pytest

from host_driver import REPO

TEMPLATE = REPO / 'service' / 'core_template' / 'core'
WAIT = 60


def run_env(run, **extra):
    env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM')}
    env.update(ZELMORA_RUN_DIR=str(run), **extra)
    return env


class Output:
    """The merged output of a running command, line by line."""

    def __init__(self, process):
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.rstrip('\n'))
        self.lines.put(None)

    def wait_for(self, pattern):
        """The first line from here on that matches pattern (a regular expression)."""
        return self.wait_for_each(pattern)[0]

    def wait_for_each(self, *patterns):
        """Reads on until each pattern has matched a line, in any order: lines from the client and
        from the service's journal may come either way round. The matches, in the patterns' order."""
        found = [None] * len(patterns)
        deadline = time.monotonic() + WAIT
        while None in found:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            assert line is not None, '\n'.join(self.seen)
            self.seen.append(line)
            for i, pattern in enumerate(patterns):
                if found[i] is None:
                    found[i] = re.search(pattern, line)
        return found


def save(path, text):
    path.write_text(text)
    os.utime(path, ns=(time.time_ns(), time.time_ns()))


def test_offscreen_first_view_then_the_watch_loop(tmp_path):
    core = tmp_path / 'mycore'
    shutil.copytree(TEMPLATE, core)
    init, app = core / 'zelmora_hub' / '__init__.py', core / 'zelmora_hub' / 'app.py'
    template, app_template = init.read_text(), app.read_text()
    # A text with a line break still makes one summary line.
    save(app, app_template.replace("'My core'", "'My\\ncore'"))
    run = tmp_path / 'run'
    once = subprocess.run([str(REPO / 'tools' / 'run'), '--core', str(core)], env=run_env(run),
                          capture_output=True, text=True, timeout=600)
    assert once.returncode == 0, once.stdout + once.stderr
    assert '[run] first view: My core | Your name | Greet | Type your name and press Greet.\n' in once.stdout
    shot = run / 'screenshots' / 'core.png'
    assert shot.read_bytes().startswith(b'\x89PNG')

    # Each version says it started through the service's report journal, which tools/run shows.
    started = template.replace("        from . import app\n",
                               "        loader.report('test', 'started ' + VERSION)\n        from . import app\n")
    assert started != template
    save(init, started)
    save(app, app_template)
    watch = subprocess.Popen([str(REPO / 'tools' / 'run'), '--core', str(core), '--watch'],
                             env=run_env(run, QT_QPA_PLATFORM='offscreen'), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, start_new_session=True)
    out = Output(watch)
    clients = []
    try:
        out.wait_for(r'^\[run\] watching .*; Ctrl-C to stop$')
        clients.append(int(out.wait_for(r'^\[run\] client started \(pid (\d+)\)').group(1)))
        out.wait_for_each(r'report \(test, version template-1\): started template-1$',
                          r'^\[run\] first view: My core \| ', r'^\[run\] screenshot: ')

        # A change that fails at run time: the new client runs it, the traceback names the file and line.
        save(init, started.replace("VERSION = 'template-1'", "VERSION = 'template-2'"))
        save(app, app_template.replace("    result = 'Type", "    result = 1 / 0\n    result = 'Type"))
        out.wait_for(r'^\[run\] published ')
        clients.append(int(out.wait_for(r'^\[run\] client started \(pid (\d+)\)').group(1)))
        line = app_template.splitlines().index("    result = 'Type your name and press Greet.'") + 1
        out.wait_for_each(re.escape(f'File "{app}", line {line}, in run'),
                          re.escape(f'(core main, version template-2): File "{app}", line {line}, in run')
                          + '.*ZeroDivisionError', r'^\[run\] the core did not start')
        assert not shot.exists()  # no screenshot of an earlier run stands for this one

        # A syntax error is not published: the check names file and line, and the loop waits.
        save(app, app_template.replace("def greet(name):", "def greet(name:"))
        bad = app_template.splitlines().index('def greet(name):') + 1
        out.wait_for(re.escape(f'{app}:{bad}: error: '))
        out.wait_for(r'not published: the client keeps the last good core')

        save(init, started.replace("VERSION = 'template-1'", "VERSION = 'template-3'"))
        save(app, app_template)
        clients.append(int(out.wait_for(r'^\[run\] client started \(pid (\d+)\)').group(1)))
        out.wait_for_each(r'report \(test, version template-3\): started template-3$',
                          r'^\[run\] first view: My core \| ')
        assert shot.read_bytes().startswith(b'\x89PNG')
    finally:
        if watch.poll() is None:
            watch.send_signal(signal.SIGTERM)
        status = watch.wait(30)
    assert status == 143
    assert not [pid for pid in clients if os.path.exists(f'/proc/{pid}') and
                open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()[0] != 'Z']


# name, whether the watch loop ignores it (and a published folder leaves it out)
WATCH_NAMES = [
    ('app.py', False), ('data.json', False), ('.env', False), ('#', False), ('##', False),
    ('app.py~', True), ('.app.py.swp', True), ('.app.py.swx', True), ('#app.py#', True),
    ('.#app.py', True), ('4913', True), ('app.pyc', True), ('__pycache__', True), ('.DS_Store', True),
]


def test_the_watch_loop_and_publishing_leave_out_the_same_editor_files(tmp_path):
    import run_core
    from service import archive
    assert [(name, run_core.ignored(name)) for name, _ in WATCH_NAMES] == WATCH_NAMES
    core = tmp_path / 'core'
    (core / 'zelmora_hub').mkdir(parents=True)
    for name, _ in WATCH_NAMES:
        if name != '__pycache__':
            (core / 'zelmora_hub' / name).write_bytes(b'')
    os.symlink('me@host.1234:1', core / 'zelmora_hub' / '.#lock')  # Emacs' lock link, dangling
    with tarfile.open(fileobj=io.BytesIO(archive.tar_folder(core))) as tar:
        published = sorted(name.rpartition('/')[2] for name in tar.getnames())
    editor = {name for name, _ in WATCH_NAMES if archive.editor_file(name)}
    assert published == sorted(name for name, left_out in WATCH_NAMES
                               if name not in editor and name not in ('app.pyc', '__pycache__'))

    watcher = run_core.Watcher(core)
    for name in ('.new.py.swp', '.new.py.swx', '#new.py#', '.#new.py', 'new.py~', '4913'):
        (core / 'zelmora_hub' / name).write_bytes(b'x')  # each also changes the folder's time
    (core / 'zelmora_hub' / 'empty').mkdir()
    assert not watcher.changed()
    (core / 'zelmora_hub' / 'new.py').write_bytes(b'x')
    assert watcher.changed()


# where the clone sits: HOME, the run folder, the run folder as the loader's scrub sends it
CLONES = [
    ('/home/me', '/home/me/zelmora/build/run', '~/zelmora/build/run'),
    ('/root', '/root/zelmora/build/run', '~/zelmora/build/run'),
    ('/home/me', '/srv/users/ann/zelmora/build/run', '/srv~/zelmora/build/run'),
    ('/home/me', '/opt/zelmora/build/run', '/opt/zelmora/build/run'),
]


@pytest.mark.parametrize('home,run,scrubbed', CLONES)
def test_a_reports_paths_are_shown_as_the_core_folders_files(monkeypatch, home, run, scrubbed):
    import run_core
    monkeypatch.setenv('HOME', home)
    core = '/work/mycore/core'
    data = f'{run}/data/Zelmora'
    traceback = (f'Traceback (most recent call last):\n'
                 f'  File "{data}/zelmora_hub/__init__.py", line 19, in main\n    return app.run(window, loader)\n'
                 f'  File "{data}/zelmora_hub/app.py", line 7, in run\n    open("missing.txt")\n'
                 f'  File "zelmora", line 930, in _open\n'
                 f"FileNotFoundError: [Errno 2] No such file or directory: 'missing.txt'\n")
    report = {'where': 'core main', 'version': 'v1', 'error': run_core.private_paths(traceback)}
    assert f'File "{scrubbed}/data/Zelmora/zelmora_hub/app.py"' in report['error']
    line = run_core.describe_report(report, run_core.Sources(Path(run), Path(core)))
    assert line == ('the service received a report (core main, version v1): '
                    f'File "{core}/zelmora_hub/app.py", line 7, in run / '
                    "FileNotFoundError: [Errno 2] No such file or directory: 'missing.txt'")
