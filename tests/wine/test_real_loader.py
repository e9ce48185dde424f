"""The Windows product end to end: the real zelmora.exe under Wine installs both runtime parts from the
reference service on the edition's addresses (WinHTTP, the pinned certificate), then runs the real loader
and the demo core. Debian's python3 is the interpreter, reached through the loader bridge
(tests/wine/loader_bridge) put over the installed pythonw.exe. Screenshots of every step go to
build/windows/screenshots/walk-*.png."""

import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from wine_driver import PREFIX, WINDOWS, wait_for, wine
from wine_window import DATA, EDITION, UNINSTALL, enabled, page, reg, serving, wait_page

SHOTS = WINDOWS / 'screenshots'
BRIDGE = WINDOWS / 'loader_bridge' / 'pythonw.exe'
BRIDGE_SCRIPT = Path(__file__).parent / 'loader_bridge' / 'loader_bridge.py'
RUNTIME = DATA / 'runtime'
HEADING = 'Zelmora Pro demo core'
BOOT_MARK = b'_zelmora_src=r.read'


def ours():
    """Every process of this walk still running: the host and the bridge in this prefix, the bridge's
    Unix half and every loader or run-mode child (their folder is the data folder)."""
    found = {}
    data, prefix = str(DATA), f'WINEPREFIX={PREFIX}'.encode()
    for entry in Path('/proc').iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / 'cmdline').read_bytes()
            cwd = os.readlink(entry / 'cwd')
            state = (entry / 'stat').read_text().rsplit(')', 1)[1].split()[0]
            windows = (b'zelmora.exe' in command or b'pythonw.exe' in command) and \
                prefix in (entry / 'environ').read_bytes().split(b'\0')
        except OSError:
            continue
        if state != 'Z' and (windows or str(RUNTIME).encode() in command or cwd == data
                             or cwd.startswith(data + '/')):
            found[int(entry.name)] = command.replace(b'\0', b' ').decode(errors='replace')[:120]
    return found


def loaders():
    """Debian's python3 running the loader (the bridge's command line holds the boot line too)."""
    return {pid for pid, command in ours().items() if command.startswith('/usr/bin/python3 -I -c ')}


class Walk:
    def __init__(self, display_name):
        self.display = display_name
        self.host = None
        self.step = 0

    def start(self):
        self.host = wine(self.display, WINDOWS / 'zelmora.exe')
        assert wait_for(lambda: page(self.display), timeout=30), 'no main window'

    def controls(self):
        return page(self.display)['controls']

    def wait(self, predicate, timeout=60):
        return wait_page(self.display, predicate, timeout=timeout)

    def wait_text(self, test, timeout=60):
        return self.wait(lambda p: any(test(t) for t in p['texts']), timeout)

    def control(self, kind, text=None, index=0):
        found = [c for c in self.controls() if c['kind'] == kind and (text is None or c['text'] == text)]
        assert len(found) > index, (kind, text, self.controls())
        return found[index]

    def click(self, text):
        target = self.control('button', text)
        assert target['enabled'], target
        wine(self.display, WINDOWS / 'setup_driver.exe', 'click', target['id']).wait(30)

    def type(self, index, text):
        field = self.control('edit', index=index)
        assert wine(self.display, WINDOWS / 'setup_driver.exe', 'type', field['id'], text).wait(30) == 0

    def shot(self, name):
        self.step += 1
        geometry = subprocess.run(['xwininfo', '-display', self.display, '-name', 'Zelmora Pro'],
                                  capture_output=True, text=True, timeout=30).stdout
        value = {k.strip(): v.strip() for k, _, v in (line.partition(':') for line in geometry.splitlines())}
        crop = (f"{value['Width']}x{value['Height']}+{value['Absolute upper-left X']}"
                f"+{value['Absolute upper-left Y']}")
        image = subprocess.run(['xwd', '-root', '-display', self.display, '-silent'], capture_output=True,
                               timeout=30, check=True).stdout
        SHOTS.mkdir(exist_ok=True)
        subprocess.run(['/usr/bin/convert', 'xwd:-', '-crop', crop, '+repage',
                        f'png:{SHOTS / f"walk-{self.step:02d}-{name}.png"}'], input=image, timeout=30, check=True)

    def close(self):
        wine(self.display, 'taskkill', '/IM', 'zelmora.exe', stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL).wait(30)
        return self.host.wait(30)


def put_bridge():
    """The bridge over the installed interpreter; the markers and the digests stay as installed."""
    shutil.copyfile(BRIDGE, RUNTIME / 'pythonw.exe')
    shutil.copy(BRIDGE_SCRIPT, RUNTIME / BRIDGE_SCRIPT.name)


@pytest.fixture
def walk(display, tools, tmp_path):
    shutil.rmtree(DATA, ignore_errors=True)
    with serving(tmp_path, EDITION / 'server-cert.pem', EDITION / 'server-key.pem', core=True) as service:
        walker = Walk(display)
        walker.service = service
        try:
            yield walker
        finally:
            if walker.host and walker.host.poll() is None:
                walker.host.kill()
                walker.host.wait(30)
            left = wait_for(lambda: not ours(), timeout=10) or ours()
            for pid in left if left is not True else ():
                os.kill(pid, signal.SIGKILL)
            reg(display, 'delete', UNINSTALL, '/f')
            shutil.rmtree(DATA, ignore_errors=True)


@pytest.mark.parametrize('path,unix', [
    (r'C:\users\ada\AppData\Local\Zelmora', '{prefix}/drive_c/users/ada/AppData/Local/Zelmora'),
    (r'c:\users\Zoë/Zelmora\\', '{prefix}/drive_c/users/Zoë/Zelmora'),
    ('C:\\', '{prefix}/drive_c'),
    (r'Z:\tmp\data', '/tmp/data'),
    ('/already/unix', '/already/unix'),
])
def test_the_bridge_maps_the_data_folder_through_the_drive_links(tmp_path, path, unix):
    sys.path.insert(0, str(BRIDGE_SCRIPT.parent))
    from loader_bridge import unix_path
    prefix = tmp_path / 'prefix'
    (prefix / 'drive_c').mkdir(parents=True)
    (prefix / 'dosdevices').mkdir()
    (prefix / 'dosdevices' / 'c:').symlink_to('../drive_c')
    (prefix / 'dosdevices' / 'z:').symlink_to('/')
    assert unix_path(path, str(prefix)) == unix.format(prefix=prefix)


def core_requests(instance):
    return [r for r in instance.requests.list() if r['path'] == '/core']


def test_install_then_the_demo_core_in_the_real_window(walk):
    primary, backup = walk.service
    walk.start()
    walk.wait(lambda p: enabled(p, 'Install Python'))
    walk.shot('setup-page')
    walk.click('Install Python')
    walk.wait(lambda p: enabled(p, 'Install the libraries'), timeout=120)
    walk.click('Install the libraries')
    walk.wait(lambda p: enabled(p, 'Continue'), timeout=120)
    assert [r['path'] for r in primary.requests.list()] == [f'/runtime?platform=win&part={p}' for p in ('python', 'libs')]
    walk.shot('installed')
    put_bridge()

    walk.click('Continue')
    walk.wait_text(lambda t: t == HEADING)
    walk.shot('core')
    assert page(walk.display)['caption'] == 'Zelmora Pro'
    assert len(core_requests(primary)) == 1 and core_requests(primary)[0]['headers']['x-platform'] == 'win'

    # Typing, then Greet: the view is updated in place, so the typed name stays in its field.
    walk.type(0, 'Zoë Ada')
    walk.click('Greet')
    walk.wait_text(lambda t: t == 'Hello, Zoë Ada!')
    assert walk.control('edit', index=0)['text'] == 'Zoë Ada'
    walk.shot('greet')
    walk.click('Ping the server')
    walk.wait_text(lambda t: t.startswith('Server answered: '))
    walk.shot('ping')
    walk.click('Run a child')  # the run-mode child writes into the data folder, seen from Windows
    walk.wait_text(lambda t: t.startswith('child ') and t.endswith('(in memory: yes)'))
    assert (DATA / 'demo-result.txt').read_text().startswith('child ')
    walk.shot('child')
    walk.click('Read my files')
    walk.wait_text(lambda t: t == 'Greetings from the archive. (data: greeting.txt, notes.txt)')
    walk.shot('files')

    # Restart (75): a fresh loader and a fresh /core request.
    first = loaders()
    assert len(first) == 1, ours()
    walk.click('Restart')
    walk.wait(lambda p: HEADING in p['texts'] and 'Press a button.' in p['texts'] and len(core_requests(primary)) == 2)
    assert wait_for(lambda: len(loaders()) == 1 and not loaders() & first), ours()
    walk.shot('restarted')

    # Quit and Crash end the loader with 0 and 1: the setup page with "Error 136", and Continue again.
    for button in ('Quit', 'Crash'):
        walk.click(button)
        walk.wait(lambda p: 'Error 136' in p['texts'] and enabled(p, 'Continue'))
        walk.shot(f'after-{button.lower()}')
        walk.click('Continue')
        walk.wait_text(lambda t: t == HEADING)
    assert b'RuntimeError: demo core: the crash button was pressed' in (RUNTIME / 'loader-stderr.log').read_bytes()

    # Closing during the core: exit status 0 and nothing left running, a run-mode child included.
    walk.click('Run a child')
    walk.wait_text(lambda t: t.startswith('child '))
    walk.shot('before-closing')
    assert walk.close() == 0
    assert wait_for(lambda: not ours(), timeout=15), ours()

    # The host killed hard while the core runs: its job ends the bridge, the bridge's end the loader.
    walk.start()
    walk.wait_text(lambda t: t == HEADING)
    assert loaders()
    walk.shot('before-the-kill')
    walk.host.send_signal(signal.SIGKILL)
    walk.host.wait(30)
    assert wait_for(lambda: not ours(), timeout=15), ours()
