"""The Linux host's shell on its own: start, data folder, single instance, close."""

import subprocess

import pytest

from host_driver import ZELMORA, Host, host_env


@pytest.fixture
def host(tmp_path):
    started = []

    def start(data_home=tmp_path, **env):
        started.append(Host(data_home, **env))
        return started[-1]

    yield start
    for one in started:
        one.stop()


def test_start_shows_the_window_and_closing_ends_with_0(host, tmp_path):
    first = host()
    state = first.wait_state(lambda s: s['visible'])
    assert state['title'] == 'Zelmora Pro' and state['width'] == 560
    assert (tmp_path / 'Zelmora').is_dir()
    assert first.shot('host_start').stat().st_size > 0
    assert first.close_and_wait() == 0


def test_a_second_start_brings_the_first_window_forward_and_ends_with_0(host, tmp_path):
    first = host()
    first.wait_state(lambda s: s['visible'])
    first.command('minimize')
    first.wait_state(lambda s: s['minimized'])
    second = subprocess.run([str(ZELMORA), 'any', 'arguments'], env=host_env(tmp_path), timeout=20)
    assert second.returncode == 0
    first.wait_state(lambda s: s['visible'] and not s['minimized'])
    # Another data home is another user's set-up: it runs on its own.
    other = host(tmp_path / 'other')
    other.wait_state(lambda s: s['visible'])
    assert other.close_and_wait() == 0
    assert first.close_and_wait() == 0


def test_without_a_home_folder_the_host_ends_with_1(tmp_path):
    env = host_env(tmp_path)
    del env['XDG_DATA_HOME']
    env.pop('HOME', None)
    assert subprocess.run([str(ZELMORA)], env=env, timeout=20).returncode == 1
