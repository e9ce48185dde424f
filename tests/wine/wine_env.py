"""Running the Windows build under Wine in a virtual display, for the tests of tests/wine."""

import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
WINDOWS = REPO / 'build' / 'windows'
PREFIX = WINDOWS / 'wineprefix'
WINE_RUN = str(REPO / 'tools' / 'wine-run')


def start_display():
    """A fresh Xvfb on a free display number; returns (process, display name)."""
    for number in range(90, 140):
        if os.path.exists(f'/tmp/.X11-unix/X{number}') or os.path.exists(f'/tmp/.X{number}-lock'):
            continue
        xvfb = subprocess.Popen(['Xvfb', f':{number}', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f'/tmp/.X11-unix/X{number}'):
                return xvfb, f':{number}'
            if xvfb.poll() is not None:
                break
            time.sleep(0.05)
        xvfb.kill()
    raise RuntimeError('no free X display')


@pytest.fixture(scope='session')
def display():
    assert (WINDOWS / 'zelmora.exe').exists(), 'build/windows is not built: run the test command (tools/test)'
    assert shutil.which('Xvfb'), 'Xvfb is missing: run tools/setup'
    xvfb, name = start_display()
    subprocess.run([str(REPO / 'tools' / 'wine-prefix'), str(PREFIX)], check=True, env=dict(os.environ, DISPLAY=name))
    yield name
    xvfb.terminate()
    xvfb.wait(10)


def wine(display_name, *args, **popen):
    """Starts a Windows program (path or Wine built-in) under Wine in the build's prefix."""
    env = dict(os.environ, DISPLAY=display_name, **popen.pop('env', {}))
    return subprocess.Popen([WINE_RUN, str(PREFIX), *map(str, args)], env=env, **popen)


def dump_window(display_name):
    """The main window as setup_driver.exe dumps it: (caption, [(id, kind, enabled, text)] of the visible
    controls), or None without a window."""
    driver = wine(display_name, WINDOWS / 'setup_driver.exe', 'dump', stdout=subprocess.PIPE, text=True,
                  encoding='utf-8')
    out, _ = driver.communicate(timeout=30)
    if driver.returncode != 0:
        return None
    lines = out.splitlines()
    controls = []
    for line in lines[1:]:
        number, kind, enabled, visible, text = line.split('\t', 4)
        if visible == '1':
            controls.append((int(number), kind.lower(), enabled == '1', text))
    return lines[0], controls


def x_windows(display_name):
    """The display's top-level windows as (name, width, height)."""
    tree = subprocess.run(['xwininfo', '-root', '-children', '-display', display_name],
                          capture_output=True, text=True, timeout=10).stdout
    found = []
    for line in tree.splitlines():
        line = line.strip()
        if line.startswith('0x') and '"' in line:
            name = line.split('"')[1]
            size = line.rsplit(')', 1)[-1].strip().split('+')[0]
            width, height = map(int, size.split('x'))
            found.append((name, width, height))
    return found


def wait_for(predicate, timeout=20.0, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()
