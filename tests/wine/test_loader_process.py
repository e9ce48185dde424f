"""The loader process of the real zelmora.exe under Wine, with a stand-in for the runtime's pythonw.exe
(tests/wine/fake_pythonw) that records the start-up stream and plays a script: the stream byte for
byte, views and event lines, restart on 75, the setup page after any other exit, the close sequence
with a loader that ends, one that ignores the end of its input and one that closes its output but
keeps running; and the captured stream read by the real loader module in Debian's python3."""

import getpass
import json
import shutil
import subprocess
import time
import tomllib
from pathlib import Path

import pytest

from wine_driver import PREFIX, REPO, WINDOWS, dump_window, wait_for, wine

EDITION = tomllib.loads((REPO / 'build' / 'edition' / 'edition.toml').read_text())
DATA = PREFIX / 'drive_c' / 'users' / getpass.getuser() / 'AppData' / 'Local' / 'Zelmora'
WIN_DATA = f'C:\\users\\{getpass.getuser()}\\AppData\\Local\\Zelmora'
RUNTIME = DATA / 'runtime'
BLOCK = (WINDOWS / 'generated' / 'loader_block.bin').read_bytes()
BOOT = "import sys;r=sys.stdin.buffer;_zelmora_src=r.read(int(r.readline()));exec(compile(_zelmora_src,'zelmora','exec'))"


def expected_stream():
    block = EDITION['block']
    config = (f'{{"root": {json.dumps(WIN_DATA)}, "server": {json.dumps(block["service_url"])}, '
              f'"cert": {json.dumps(block["pinned_cert"])}, "release_key": {json.dumps(block["release_key"])}, '
              f'"platform": "win"}}').encode()
    return b'%d\n' % len(BLOCK) + BLOCK + b'%d\n' % len(config) + config


def fakes_left():
    """Processes of the stand-in still running in this build's prefix."""
    left = []
    for entry in Path('/proc').iterdir():
        try:
            command = (entry / 'cmdline').read_bytes()
            environment = (entry / 'environ').read_bytes()
        except OSError:
            continue
        if b'runtime\\pythonw.exe' in command and f'WINEPREFIX={PREFIX}'.encode() in environment.split(b'\0'):
            left.append(int(entry.name))
    return left


class Session:
    """zelmora.exe started over a runtime folder whose pythonw.exe plays the given script sections."""

    def __init__(self, display_name, *sections):
        self.display = display_name
        (RUNTIME / 'script.txt').write_text('\n---\n'.join(sections) + '\n')
        self.host = wine(display_name, WINDOWS / 'zelmora.exe')
        self.started = time.monotonic()

    def runs(self):
        path = RUNTIME / 'runs.txt'
        return int(path.read_text() or 0) if path.exists() else 0

    def stream(self, run):
        return (RUNTIME / f'stream-{run}.bin').read_bytes()

    def events(self, run):
        path = RUNTIME / f'events-{run}.txt'
        return path.read_text().splitlines() if path.exists() else []

    def done(self, run):
        return (RUNTIME / f'done-{run}.txt').exists()

    def window(self):
        """The caption and the visible controls as (id, kind, enabled, text), or None without a window."""
        return dump_window(self.display)

    def wait_window(self, predicate, timeout=30):
        shown = wait_for(lambda: (lambda w: w if w and predicate(*w) else None)(self.window()), timeout=timeout,
                         step=0.2)
        assert shown, self.window()
        return shown

    def shown(self, caption):
        """Whether the main window with this caption is on the screen (mapped), not hidden."""
        info = subprocess.run(['xwininfo', '-display', self.display, '-name', caption], capture_output=True,
                              text=True, timeout=30).stdout
        return 'IsViewable' in info

    def release(self, name):
        (RUNTIME / name).write_bytes(b'')

    def click(self, text):
        _, controls = self.window()
        number = [c[0] for c in controls if c[1] == 'button' and c[3] == text][0]
        wine(self.display, WINDOWS / 'setup_driver.exe', 'click', number).wait(30)

    def close(self):
        wine(self.display, 'taskkill', '/IM', 'zelmora.exe', stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL).wait(30)


@pytest.fixture
def session(display):
    shutil.rmtree(DATA, ignore_errors=True)
    RUNTIME.mkdir(parents=True)
    shutil.copyfile(WINDOWS / 'fake_pythonw' / 'pythonw.exe', RUNTIME / 'pythonw.exe')
    for part in EDITION['runtime_part']:
        (RUNTIME / f'.zelmora-{part["name"]}-{part["sha256"][:16]}').write_bytes(b'')
    sessions = []
    yield lambda *sections: sessions.append(Session(display, *sections)) or sessions[-1]
    for s in sessions:
        if s.host.poll() is None:
            s.close()
            try:
                s.host.wait(30)
            except subprocess.TimeoutExpired:
                s.host.kill()
                s.host.wait()
    # Closing the host job ends every loader; nothing of ours may outlive the host.
    assert wait_for(lambda: not fakes_left(), timeout=10), fakes_left()
    shutil.rmtree(DATA, ignore_errors=True)


FIRST_VIEW = '\n'.join([
    r'out view\tFirst',
    r'out item\thead\th\t1\t\tHello from the loader\t',
    r'out item\tinput\tname\t1\t\tYour name\t',
    r'out item\tinput\tcode\t1\t\tA code\t',
    r'out item\tbutton\tgo\t1\t\tGo\t',
    r'out end',
])


def test_stream_views_events_restart_and_setup_page(session):
    s = session(
        # Run 1: garbage first (a flood of unknown lines, NULs, CRs), then a view; a press; exit 75.
        '\n'.join([r'flood 3000 junk\tline', r'raw \0\0\r\r\n', FIRST_VIEW, 'wait click',
                   r'out view\tSecond', r'out item\ttext\tt\t1\t\tPressed\t', 'out end', 'hold go1', 'exit 75']),
        # Run 2: an empty window until the test lets it show a view, then exit 0.
        '\n'.join(['hold go2', r'out view\tAfter restart', r'out item\tok\tk\t1\t\tAgain\t', 'out end',
                   'hold go3', 'exit 0']),
        # Run 3, started by Continue: ends with 1.
        'exit 1')
    caption, controls = s.wait_window(lambda caption, controls: caption == 'First')
    assert [c[1:] for c in controls if c[1] != 'edit'] == [
        ('static', True, 'Hello from the loader'), ('button', True, 'Go')]
    assert len([c for c in controls if c[1] == 'edit']) == 2
    assert s.stream(1) == expected_stream()
    assert f'"root": "{WIN_DATA}"'.replace('\\', '\\\\').encode() in s.stream(1)

    s.click('Go')
    s.wait_window(lambda caption, controls: caption == 'Second' and [c[3] for c in controls] == ['Pressed'])
    assert s.events(1) == ['text\tname\t', 'text\tcode\t', 'click\tgo']

    # Exit 75: a fresh loader with a fresh stream; the window stays empty until its first view.
    s.release('go1')
    assert wait_for(lambda: s.runs() == 2, timeout=20)
    s.wait_window(lambda caption, controls: controls == [])
    s.release('go2')
    s.wait_window(lambda caption, controls: caption == 'After restart' and [c[3] for c in controls] == ['Again'])
    assert s.stream(2) == expected_stream()
    s.release('go3')

    # Exit 0: the setup page with the error, Continue enabled; Continue starts run 3, which exits 1.
    _, page = s.wait_window(lambda caption, controls: any(c[3] == 'Error 136' for c in controls))
    assert ('button', True, 'Continue') in [c[1:] for c in page]
    s.click('Continue')
    assert wait_for(lambda: s.done(3), timeout=20)
    s.wait_window(lambda caption, controls: any(c[3] == 'Error 136' for c in controls))
    assert s.runs() == 3
    s.close()
    assert s.host.wait(20) == 0


def test_close_hides_the_window_and_the_host_ends_with_the_loader(session):
    s = session('\n'.join([FIRST_VIEW, 'eof', 'sleep 2000', 'exit 75']))
    s.wait_window(lambda caption, controls: caption == 'First')
    assert s.shown('First')
    s.close()
    assert wait_for(lambda: s.events(1)[-1:] == ['eof'], timeout=10)
    assert wait_for(lambda: not s.shown('First'), timeout=5)
    assert s.host.poll() is None  # hidden, waiting for the loader
    assert s.host.wait(20) == 0
    assert s.done(1) and s.runs() == 1  # 75 during the close does not restart


def test_a_loader_that_ignores_the_end_of_its_input_is_ended_through_the_job(session):
    s = session('\n'.join([FIRST_VIEW, 'sleep 600000']))
    s.wait_window(lambda caption, controls: caption == 'First')
    assert fakes_left()
    closed = time.monotonic()
    s.close()
    assert s.host.wait(40) == 0
    assert 12 < time.monotonic() - closed < 30
    assert wait_for(lambda: not fakes_left(), timeout=10), fakes_left()


def test_a_loader_that_closes_its_output_but_runs_on_is_reported_after_20_seconds(session):
    s = session('\n'.join([FIRST_VIEW, 'close-out', 'sleep 600000']))
    s.wait_window(lambda caption, controls: caption == 'First')
    seen = time.monotonic()
    s.wait_window(lambda caption, controls: any(c[3] == 'Error 136' for c in controls), timeout=40)
    assert 17 < time.monotonic() - seen < 35
    assert fakes_left()  # not terminated: it stays in the host job until the host ends
    s.close()
    assert s.host.wait(20) == 0
    assert wait_for(lambda: not fakes_left(), timeout=10), fakes_left()


def test_the_captured_stream_is_read_by_the_real_loader_module(session, tmp_path):
    s = session('exit 0')
    assert wait_for(lambda: s.done(1), timeout=30)
    stream = s.stream(1)
    # The boot line as the host gives it, in a namespace that is not the main module: the script
    # reads its configuration and stops there, so its values can be looked at.
    probe = ('import json,sys;ns={"__name__":"probe"};exec(sys.argv[1],ns);'
             'print(json.dumps({"config":ns["CONFIG"],"source":len(ns["SOURCE"])}))')
    read = subprocess.run(['/usr/bin/python3', '-I', '-c', probe, BOOT], input=stream, capture_output=True,
                          timeout=60, cwd=tmp_path)
    assert read.returncode == 0, read.stderr
    seen = json.loads(read.stdout)
    block = EDITION['block']
    assert seen['source'] == len(BLOCK)
    assert list(seen['config']) == ['root', 'server', 'cert', 'release_key', 'platform']
    assert seen['config'] == {'root': WIN_DATA, 'server': block['service_url'], 'cert': block['pinned_cert'],
                              'release_key': block['release_key'], 'platform': 'win'}

    # Run as the host runs it, the loader takes both chunks and shows its start view.
    loader = subprocess.Popen(['/usr/bin/python3', '-I', '-c', BOOT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=tmp_path)
    try:
        loader.stdin.write(stream)
        loader.stdin.flush()
        first = loader.stdout.readline()
        assert first == b'view\tZelmora Pro\n', loader.stderr.read() if not first else first
    finally:
        loader.kill()
        loader.wait(10)
