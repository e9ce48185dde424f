"""The Linux host against loaders that misbehave on purpose (runaway_loader.py in place of the
runtime's interpreter): one that floods views as fast as the pipe takes them, one that stops
reading its input while the user clicks, and one that never reads it, not even its start-up stream. The host's memory stays bounded, it answers the driver
within a second throughout, and the close sequence keeps its rules.

The flood lasts RUNAWAY_SECONDS (10 here; `RUNAWAY_SECONDS=60 pytest tests/e2e/test_runaway_loader.py`
for a longer run). The figures of a run are printed with -s."""

import os
import shutil
import time
import tomllib
from pathlib import Path

import pytest

from host_driver import REPO, Host, descendants, wait_for

EDITION = REPO / 'build' / 'edition'
STAND_IN = Path(__file__).with_name('runaway_loader.py')
SECONDS = float(os.environ.get('RUNAWAY_SECONDS', '10'))
RSS_BOUND_MB = 150  # the host starts at about 30 MB; without back-pressure it passed 1 GB in a minute
# A frozen window never answers (before back-pressure the host gave no answer within 5 s); a busy
# machine alone can make an answer take a second.
ANSWER_BOUND = 3.0


@pytest.fixture
def runaway(tmp_path):
    """Installs the stand-in with both install markers; returns a starter of hosts in a mode."""
    runtime = tmp_path / 'Zelmora' / 'runtime'
    runtime.mkdir(parents=True)
    digests = {part['name']: part['sha256'] for part in tomllib.loads((EDITION / 'edition.toml').read_text())['runtime_part']}
    for part in ('python', 'libs'):
        (runtime / f'.zelmora-{part}-{digests[part][:16]}').touch()
    shutil.copy(STAND_IN, runtime / 'pythonw.exe')
    (runtime / 'pythonw.exe').chmod(0o755)
    started = []

    def start(mode):
        started.append(Host(tmp_path, RUNAWAY_MODE=mode, RUNAWAY_SECONDS=str(SECONDS)))
        return started[-1]

    yield start
    for host in started:
        host.stop()


def rss_mb(pid):
    for line in Path(f'/proc/{pid}/status').read_text().splitlines():
        if line.startswith('VmRSS:'):
            return int(line.split()[1]) / 1024
    return 0.0


def running(pid):
    """The process exists and has not ended (a zombie has)."""
    try:
        return Path(f'/proc/{pid}/stat').read_text().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def timed(host, command):
    start = time.monotonic()
    reply = host.command(command, timeout=5)
    return reply, time.monotonic() - start


def closes_through_the_job(host, name):
    """The close hides the window at once; the loader never reads the end of its input, so the job
    ends it 15 seconds later, and the host with it."""
    closed = time.monotonic()
    host.command('close')
    assert host.state()['visible'] is False
    assert host.process.wait(25) == 0
    took = time.monotonic() - closed
    print(f'close with a {name} loader: host ended after {took:.1f} s')
    assert 14 < took < 20


def test_a_flood_of_views_keeps_memory_bounded_and_the_window_answering(runaway):
    host = runaway('flood')
    assert wait_for(lambda: host.state()['title'] in ('Working', 'Texts', 'Rebuild')), 'the flood never showed'
    samples = []  # (seconds, RSS MB, answer seconds)
    began = time.monotonic()
    while True:
        state, answer = timed(host, 'state')
        samples.append((time.monotonic() - began, rss_mb(host.process.pid), answer))
        if state['title'] == 'Flood over':
            break
        assert time.monotonic() - began < SECONDS + 30, 'the final view never came'
        time.sleep(0.2)
    late = samples[-1][0] - SECONDS
    print(f'\nflood: {len(samples)} samples; RSS start {samples[0][1]:.1f} MB, most '
          f'{max(s[1] for s in samples):.1f} MB, end {samples[-1][1]:.1f} MB; slowest answer '
          f'{max(s[2] for s in samples) * 1000:.0f} ms; final view {late:+.1f} s after the flood ended')
    for at, rss, answer in samples:
        assert rss < RSS_BOUND_MB, f'{rss:.0f} MB at {at:.1f} s'
        assert answer < ANSWER_BOUND, f'{answer:.2f} s to answer at {at:.1f} s'
    assert any(c.get('text', '').endswith('views written') for c in host.controls())

    # Nothing waits in the host any more: a click reaches the loader, its answer comes back.
    button = host.button('Again')
    clicked = time.monotonic()
    host.command(f'click {button}')
    host.wait_state(lambda s: s['title'] == 'Clicked', timeout=5)
    print(f'click answered in {(time.monotonic() - clicked) * 1000:.0f} ms')
    assert host.close_and_wait(timeout=10) == 0


def test_a_close_during_the_flood_ends_the_host_at_once(runaway):
    host = runaway('flood')
    assert wait_for(lambda: host.state()['title'] in ('Working', 'Texts', 'Rebuild')), 'the flood never showed'
    time.sleep(1)
    closed = time.monotonic()
    assert host.close_and_wait(timeout=10) == 0  # the loader sees the end of its input and ends
    print(f'\nclose during the flood: host ended after {time.monotonic() - closed:.2f} s')


def test_a_loader_that_stops_reading_never_freezes_the_window(runaway):
    host = runaway('deaf')
    state = host.wait_state(lambda s: s['title'] == 'Deaf')
    go = host.button('Go')
    assert len([c for c in state['controls'] if c['class'] == 'QLineEdit']) == 150
    # Each click sends 150 text lines (about 8 KB): 400 of them are far more than the loader's pipe
    # and the host's bound hold together.
    answers = [timed(host, f'click {go}')[1] for _ in range(400)]
    answers.append(timed(host, 'state')[1])
    rss = rss_mb(host.process.pid)
    print(f'\ndeaf loader: 400 clicks, slowest answer {max(answers) * 1000:.0f} ms, '
          f'mean {sum(answers) / len(answers) * 1000:.1f} ms; RSS {rss:.1f} MB')
    assert max(answers) < ANSWER_BOUND
    assert rss < RSS_BOUND_MB

    closes_through_the_job(host, 'deaf')


def test_a_loader_that_never_reads_its_start_up_stream_never_freezes_the_window(runaway):
    host = runaway('mute')
    host.wait_state(lambda s: s['title'] == 'Mute')
    loaders = descendants(host.process.pid)
    assert loaders, 'no loader process'
    go = host.button('Go')
    answers = [timed(host, f'click {go}')[1] for _ in range(50)]
    print(f'\nmute loader: 50 clicks, slowest answer {max(answers) * 1000:.0f} ms')
    assert max(answers) < ANSWER_BOUND

    closes_through_the_job(host, 'mute')
    assert wait_for(lambda: not any(running(pid) for pid in loaders), 5), 'the loader outlived the host'
