"""What the tests of zelmora.exe under Wine share: the edition and the data folder, the reference service
on the edition's addresses, and the main window as setup_driver.exe reads it."""

import contextlib
import errno
import getpass
import subprocess
import time
import tomllib

from service import keys, store
from service.dev import publish_demo, running
from service.server import Instance
from wine_driver import PREFIX, REPO, dump_window, wait_for, wine

EDITION = REPO / 'build' / 'edition'
SETTINGS = tomllib.loads((EDITION / 'edition.toml').read_text())
DIGESTS = {part['name']: part['sha256'] for part in SETTINGS['runtime_part']}
SYSTEM = PREFIX / 'drive_c' / 'windows' / 'system32'
TAR = SYSTEM / 'tar.exe'
POWERSHELL = SYSTEM / 'WindowsPowerShell' / 'v1.0' / 'powershell.exe'
DATA = PREFIX / 'drive_c' / 'users' / getpass.getuser() / 'AppData' / 'Local' / 'Zelmora'
UNINSTALL = r'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MuMuPlayer-12.0'


@contextlib.contextmanager
def serving(tmp_path, cert, key, core=False):
    """Primary and backup on port 443 with the edition's runtime parts (and with core, the demo core
    signed with the edition's release key); waits while another run of these tests holds the port."""
    folder = tmp_path / 'store'
    folder.mkdir(exist_ok=True)
    for part in DIGESTS:
        store.publish_runtime(str(folder), part, str(EDITION / 'runtime' / f'{part}.zip'))
    release_key = keys.load_private_key(str(EDITION / 'release-key.pem')) if core else None
    if core:
        publish_demo(str(folder), release_key)
    deadline = time.monotonic() + 180
    while True:
        try:
            primary = Instance('127.0.0.1', 443, str(cert), str(key), str(folder), release_key=release_key,
                               name='primary')
            try:
                backup = Instance('127.0.0.2', 443, str(cert), str(key), str(folder), release_key=release_key,
                                  name='backup')
            except BaseException:
                primary._httpd.server_close()
                raise
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(1)
    with running([(primary, None), (backup, None)]):
        yield primary, backup


def reg(display, *args):
    wine(display, 'reg', *args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(30)


def page(display):
    """The window caption and its controls as dictionaries (id, kind, enabled, text)."""
    shown = dump_window(display)
    if shown is None:
        return None
    caption, found = shown
    controls = [dict(zip(('id', 'kind', 'enabled', 'text'), control)) for control in found]
    return {'caption': caption, 'controls': controls, 'texts': [c['text'] for c in controls]}


def button(shown, text):
    found = [c for c in shown['controls'] if c['kind'] == 'button' and c['text'] == text]
    return found[0] if found else None


def wait_page(display, predicate, timeout=60):
    shown = wait_for(lambda: (lambda p: p if p and predicate(p) else None)(page(display)), timeout=timeout, step=0.2)
    assert shown, page(display)
    return shown


def enabled(shown, text):
    found = button(shown, text)
    return bool(found and found['enabled'])


def map_state(display, title):
    info = subprocess.run(['xwininfo', '-display', display, '-name', title], capture_output=True, text=True,
                          timeout=10).stdout
    return next((line.split(':', 1)[1].strip() for line in info.splitlines() if 'Map State' in line), None)
