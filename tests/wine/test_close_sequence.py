"""Closing zelmora.exe while a loader runs, under Wine: the window hides at once, the loader sees the
end of its input, and the host ends when the loader ends or 15 seconds after the close, with status
0 whatever the loader's status; the host job then ends a loader that is still running. The loader is
the stand-in pythonw.exe, placed with both install markers in the runtime folder."""

import getpass
import os
import shutil
import subprocess
import time
import tomllib

import pytest

from wine_env import PREFIX, REPO, WINDOWS, display, wait_for, wine  # noqa: F401 (fixture)

EDITION = REPO / 'build' / 'edition'
STAND_IN = WINDOWS / 'fake_pythonw' / 'pythonw.exe'
RUNTIME = PREFIX / 'drive_c' / 'users' / getpass.getuser() / 'AppData' / 'Local' / 'Zelmora' / 'runtime'
VIEW = ['out view\\tLoader running', 'out item\\ttext\\tp\\t1\\t\\tThe loader shows its view', 'out end']


@pytest.fixture
def loader():
    """Installs the stand-in loader with a script; returns the runtime folder."""
    if not STAND_IN.exists():
        pytest.skip('no stand-in pythonw.exe in this build')
    digests = {part['name']: part['sha256'] for part in tomllib.loads((EDITION / 'edition.toml').read_text())['runtime_part']}
    shutil.rmtree(RUNTIME, ignore_errors=True)
    RUNTIME.mkdir(parents=True)
    shutil.copy(STAND_IN, RUNTIME / 'pythonw.exe')
    for part in ('python', 'libs'):
        (RUNTIME / f'.zelmora-{part}-{digests[part][:16]}').touch()

    def install(*lines):
        (RUNTIME / 'script.txt').write_text('\n'.join(VIEW + list(lines)) + '\n')
        return RUNTIME

    yield install
    shutil.rmtree(RUNTIME, ignore_errors=True)


def map_state(display, title):
    info = subprocess.run(['xwininfo', '-display', display, '-name', title], capture_output=True, text=True,
                          timeout=10).stdout
    return next((line.split(':', 1)[1].strip() for line in info.splitlines() if 'Map State' in line), None)


def loaders_alive():
    """Stand-in loaders of this prefix that still run."""
    alive = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            command = open(f'/proc/{pid}/cmdline', 'rb').read()
            environment = open(f'/proc/{pid}/environ', 'rb').read()
        except OSError:
            continue
        if b'pythonw.exe' in command and f'WINEPREFIX={PREFIX}'.encode() in environment.split(b'\0'):
            alive.append(pid)
    return alive


def start_and_close(display):
    """Starts the host, waits for the loader's view and closes the window; returns (host, close time)."""
    host = wine(display, WINDOWS / 'zelmora.exe')
    assert wait_for(lambda: map_state(display, 'Loader running') == 'IsViewable'), 'the loader view never showed'
    closed = time.monotonic()
    wine(display, 'taskkill', '/IM', 'zelmora.exe').wait(20)  # WM_CLOSE
    return host, closed


def finish(host):
    if host.poll() is None:
        host.kill()


def test_the_host_ends_when_the_loader_ends_after_the_close(display, loader):
    runtime = loader('eof', 'sleep 2000', 'exit 3')
    host, closed = start_and_close(display)
    try:
        assert wait_for(lambda: map_state(display, 'Loader running') == 'IsUnMapped', timeout=5), 'not hidden'
        assert host.poll() is None
        assert wait_for(lambda: (runtime / 'events-1.txt').exists() and
                        (runtime / 'events-1.txt').read_text().endswith('eof\n'), timeout=5)
        assert host.wait(20) == 0
        assert 1.5 < time.monotonic() - closed < 10
        assert (runtime / 'runs.txt').read_text() == '1'
    finally:
        finish(host)


def test_after_15_seconds_the_host_ends_and_its_job_ends_the_loader(display, loader):
    runtime = loader('eof', 'sleep 60000', 'exit 0')
    host, closed = start_and_close(display)
    try:
        assert host.wait(40) == 0
        assert 14 < time.monotonic() - closed < 30
        assert wait_for(lambda: not loaders_alive(), timeout=10), loaders_alive()
        assert not (runtime / 'done-1.txt').exists()
    finally:
        finish(host)


def test_a_restart_status_during_the_close_ends_the_host(display, loader):
    runtime = loader('eof', 'exit 75')
    host, _ = start_and_close(display)
    try:
        assert host.wait(20) == 0
        assert (runtime / 'runs.txt').read_text() == '1'
    finally:
        finish(host)


def test_a_second_start_during_the_close_shows_the_window_again(display, loader):
    loader('eof', 'sleep 4000', 'exit 0')
    host, closed = start_and_close(display)
    try:
        assert wait_for(lambda: map_state(display, 'Loader running') == 'IsUnMapped', timeout=5)
        assert wine(display, WINDOWS / 'zelmora.exe').wait(20) == 0
        assert wait_for(lambda: map_state(display, 'Loader running') == 'IsViewable', timeout=5)
        assert host.wait(20) == 0
        assert time.monotonic() - closed > 3.5
    finally:
        finish(host)
