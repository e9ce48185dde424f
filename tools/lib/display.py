"""A virtual X display for the hosts' windows, and waiting for what they show."""

import os
import subprocess
import time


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


def wait_for(predicate, timeout=20.0, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()
