"""Running the Windows build under Wine in a virtual display, for the tests of tests/wine and the benches."""

import os
import subprocess
from pathlib import Path

from display import start_display, wait_for  # noqa: F401  (the helpers the suites share)

REPO = Path(__file__).resolve().parents[2]
WINDOWS = REPO / 'build' / 'windows'
PREFIX = WINDOWS / 'wineprefix'
WINE_RUN = str(REPO / 'tools' / 'wine_run')
WINE_PREFIX = str(REPO / 'tools' / 'lib' / 'wine_prefix')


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
