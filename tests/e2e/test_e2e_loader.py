"""The whole system on one machine: the Linux host, the real loader in Debian's python3, the
reference service and the demo core, driven through the window's controls."""

import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from host_driver import SCREENSHOTS, descendants, wait_for

CORE_HEADING = 'Zelmora Pro demo core'


def texts(state):
    return [c.get('text', '') for c in state['controls']]


def has_text(text):
    return lambda state: text in texts(state)


def enabled(text):
    return lambda state: any(c.get('text') == text and c['enabled'] for c in state['controls'])


def running(pid):
    try:
        return Path(f'/proc/{pid}/stat').read_text().split(')')[-1].split()[0] != 'Z'
    except OSError:
        return False


@pytest.fixture(scope='session')
def runtime(namespace, service, tmp_path_factory):
    """Both runtime parts, installed once through the setup page; later tests copy the folder."""
    from host_driver import Host
    home = tmp_path_factory.mktemp('installed')
    host = Host(home, prefix=namespace.prefix)
    try:
        host.wait_state(enabled('Install Python'))
        host.command(f'click {host.button("Install Python")}')
        host.wait_state(enabled('Install the libraries'), timeout=120)
        host.command(f'click {host.button("Install the libraries")}')
        host.wait_state(enabled('Continue'), timeout=120)
        assert host.close_and_wait() == 0
    finally:
        host.stop()
    return home / 'Zelmora' / 'runtime'


@pytest.fixture
def core_host(start_host, runtime, tmp_path):
    """A host whose runtime is installed: it starts the loader at once."""
    def start(**env):
        shutil.copytree(runtime, tmp_path / 'Zelmora' / 'runtime', symlinks=True, dirs_exist_ok=True)
        return start_host(**env)
    return start


def test_fresh_start_installs_continues_and_reaches_the_core(start_host, service, tmp_path):
    service.primary.fault('slow', path='/core', wait=1.5)  # long enough to see the start view
    host = start_host()
    host.wait_state(enabled('Install Python'))
    host.shot('e2e_01_setup_page')
    host.command(f'click {host.button("Install Python")}')
    host.wait_state(enabled('Install the libraries'), timeout=120)
    host.command(f'click {host.button("Install the libraries")}')
    host.wait_state(enabled('Continue'), timeout=120)
    host.shot('e2e_02_installed')
    host.command(f'click {host.button("Continue")}')
    host.wait_state(has_text('Starting Zelmora Pro...'))
    host.shot('e2e_03_starting')
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    host.shot('e2e_04_core')
    assert host.close_and_wait() == 0


def test_typing_and_clicking_reach_the_core(core_host, tmp_path):
    host = core_host()
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    name = next(c['id'] for c in host.controls('QLineEdit') if c['placeholder'] == 'Your name')
    host.command(f'type {name} Zoë Ada')
    host.command(f'click {host.button("Greet")}')
    state = host.wait_state(has_text('Hello, Zoë Ada!'))
    # The core's views keep their structure, so the field keeps what was typed.
    assert [c['text'] for c in state['controls'] if c.get('placeholder') == 'Your name'] == ['Zoë Ada']
    check = host.controls('QCheckBox')[0]['id']
    host.command(f'click {check}')
    speed = host.controls('QComboBox')[0]['id']
    host.command(f'choose {speed} 2')
    host.command(f'click {host.button("Ping the server")}')
    state = host.wait_state(lambda s: any(t.startswith('Server answered:') for t in texts(s)))
    assert [c['checked'] for c in state['controls'] if c['class'] == 'QCheckBox'] == [True]
    assert [c['selected'] for c in state['controls'] if c['class'] == 'QComboBox'] == [2]
    host.command(f'click {host.button("Run a child")}')
    assert wait_for(lambda: (tmp_path / 'Zelmora' / 'demo-result.txt').exists(), 30)
    host.shot('e2e_05_core_used')
    assert host.close_and_wait() == 0


def test_the_core_in_a_real_x_window(core_host, x_display):
    """The same host on Qt's X11 platform in a virtual display, as on a user's desktop."""
    host = core_host(QT_QPA_PLATFORM='xcb', DISPLAY=x_display)
    state = host.wait_state(has_text(CORE_HEADING), timeout=60)
    assert state['visible'] and state['width'] == 560
    windows = subprocess.run(['xwininfo', '-display', x_display, '-root', '-tree'], capture_output=True, text=True,
                             timeout=10).stdout
    assert '"Zelmora Pro"' in windows
    host.command(f'click {host.button("Greet")}')
    host.wait_state(has_text('Hello, stranger!'))
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    screen = subprocess.run(['xwd', '-root', '-silent', '-display', x_display], capture_output=True, timeout=10).stdout
    subprocess.run(['/usr/bin/convert', 'xwd:-', str(SCREENSHOTS / 'e2e_05_x_window.png')], input=screen,
                   check=True, timeout=30)
    assert host.close_and_wait() == 0


def test_restart_brings_a_fresh_loader(core_host):
    host = core_host()
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    first = set(descendants(host.process.pid))
    host.command(f'click {host.button("Restart")}')
    host.wait_state(lambda s: has_text(CORE_HEADING)(s) and set(descendants(host.process.pid)) - first,
                    timeout=60)
    assert not first & set(descendants(host.process.pid))
    assert host.close_and_wait() == 0


@pytest.mark.parametrize('button', ['Quit', 'Crash'])
def test_quit_and_crash_bring_the_setup_page_with_136(core_host, button):
    host = core_host()
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    host.command(f'click {host.button(button)}')
    host.wait_state(lambda s: 'Error 136' in texts(s) and enabled('Continue')(s))
    host.shot(f'e2e_06_after_{button.lower()}')
    host.command(f'click {host.button("Continue")}')  # and the loader starts again
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    assert host.close_and_wait() == 0


def test_service_away_then_back_after_try_again(core_host, service):
    # "/ping" answers after 3 s, so that the diagnosis (and the reaching view with it) lasts long enough
    # to be seen; every other request finds both servers away.
    for control in (service.primary, service.backup):
        control.fault('slow', path='/ping', wait=3)
        control.fault('away')
    host = core_host()
    host.wait_state(has_text('Zelmora Pro cannot reach its server. Checking why...'), timeout=60)
    host.shot('e2e_07_reaching')
    state = host.wait_state(lambda s: any(t.startswith('Error 131: ') for t in texts(s)), timeout=90)
    assert 'Try again' in texts(state)
    host.shot('e2e_08_refused_131')
    service.reset()
    host.command(f'click {host.button("Try again")}')
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    assert host.close_and_wait() == 0


def test_a_tampered_core_is_refused_with_130(core_host, service):
    for control in (service.primary, service.backup):
        control.fault('core', tamper=True)
    host = core_host()
    state = host.wait_state(lambda s: any('could not check the files it downloaded' in t for t in texts(s)),
                            timeout=60)
    assert 'Try again' in texts(state)
    host.shot('e2e_09_refused_130')
    assert host.close_and_wait() == 0


def test_closing_during_the_core_leaves_no_process_behind(core_host, tmp_path):
    host = core_host()
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    host.command(f'click {host.button("Run a child")}')
    assert wait_for(lambda: (tmp_path / 'Zelmora' / 'demo-result.txt').exists(), 30)
    started = descendants(host.process.pid)
    assert started
    start = time.monotonic()
    assert host.close_and_wait() == 0
    assert time.monotonic() - start < 15
    assert wait_for(lambda: not any(running(pid) for pid in started), 10), [p for p in started if running(p)]


def test_a_killed_host_takes_its_loader_along(core_host):
    host = core_host()
    host.wait_state(has_text(CORE_HEADING), timeout=60)
    started = descendants(host.process.pid)
    assert started
    host.process.kill()
    host.process.wait(10)
    assert wait_for(lambda: not any(running(pid) for pid in started), 10), [p for p in started if running(p)]
