"""Closing zelmora.exe while a loader runs, under Wine, as far as the loader process tests leave it: a
second start during the close wait shows the hidden window again, the close still completes when the
loader ends, and the host ends with 0 whatever the loader's status. The loader is the stand-in
pythonw.exe, placed with both install markers in the runtime folder."""

import time

from wine_driver import WINDOWS, wait_for, wine
from wine_window import map_state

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


def test_a_second_start_during_the_close_shows_the_window_again(display, loader):
    runtime = loader('eof', 'sleep 4000', 'exit 3')
    host, closed = start_and_close(display)
    try:
        assert wait_for(lambda: map_state(display, 'Loader running') == 'IsUnMapped', timeout=5), 'not hidden'
        assert wait_for(lambda: (runtime / 'events-1.txt').exists() and
                        (runtime / 'events-1.txt').read_text().endswith('eof\n'), timeout=5)
        assert wine(display, WINDOWS / 'zelmora.exe').wait(20) == 0
        assert wait_for(lambda: map_state(display, 'Loader running') == 'IsViewable', timeout=5)
        assert host.wait(20) == 0
        assert 3.5 < time.monotonic() - closed < 14
        assert (runtime / 'runs.txt').read_text() == '1'
    finally:
        finish(host)
