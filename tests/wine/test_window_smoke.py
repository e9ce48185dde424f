"""zelmora.exe under Wine: it opens its window titled by the edition (560 x 400 at first, then fitted
to the setup page) and, in setup mode, ends with status 0 as soon as the window is closed."""

from wine_driver import WINDOWS, wait_for, wine, x_windows


def test_window_opens_and_closing_it_ends_the_host(display):
    host = wine(display, WINDOWS / 'zelmora.exe')
    try:
        shown = wait_for(lambda: [w for w in x_windows(display) if w[0] == 'Zelmora Pro'])
        assert shown and shown[0][1] >= 560 and shown[0][2] >= 260, x_windows(display)
        wine(display, 'taskkill', '/IM', 'zelmora.exe').wait(20)  # sends WM_CLOSE
        assert host.wait(20) == 0
    finally:
        if host.poll() is None:
            host.kill()


def test_a_second_start_brings_the_first_window_forward_and_ends_with_0(display):
    first = wine(display, WINDOWS / 'zelmora.exe', 'arguments', '--are', 'ignored')
    try:
        assert wait_for(lambda: [w for w in x_windows(display) if w[0] == 'Zelmora Pro'])
        second = wine(display, WINDOWS / 'zelmora.exe')
        assert second.wait(20) == 0
        assert len([w for w in x_windows(display) if w[0] == 'Zelmora Pro']) == 1
        assert first.poll() is None
        wine(display, 'taskkill', '/IM', 'zelmora.exe').wait(20)
        assert first.wait(20) == 0
    finally:
        if first.poll() is None:
            first.kill()
