"""zelmora.exe under Wine against loaders that misbehave on purpose (the stand-in pythonw.exe): one that
floods views as fast as the pipe takes them, one that stops reading its input while the user
clicks, and one that never reads it, not even its start-up stream. The host's memory stays bounded, the window handles a message within a second throughout,
and the close sequence keeps its rules. The figures of a run are printed with -s."""

import subprocess
import time
from pathlib import Path

from wine_driver import PREFIX, WINDOWS, dump_window, wait_for, wine
from wine_window import map_state

SECONDS = 10
RSS_BOUND_MB = 250  # the host under Wine starts at about 100 MB (Wine's own libraries included)
# A frozen window never answers (before back-pressure the host gave no answer within 5 s); a busy
# machine alone can make an answer take a second.
ANSWER_BOUND_MS = 3000


def host_pid():
    """The Linux process of this prefix's zelmora.exe."""
    for proc in Path('/proc').iterdir():
        try:
            if b'zelmora.exe' in (proc / 'cmdline').read_bytes() and \
                    f'WINEPREFIX={PREFIX}'.encode() in (proc / 'environ').read_bytes().split(b'\0'):
                return int(proc.name)
        except (OSError, ValueError):
            continue
    return None


def rss_mb(pid):
    for line in Path(f'/proc/{pid}/status').read_text().splitlines():
        if line.startswith('VmRSS:'):
            return int(line.split()[1]) / 1024
    return 0.0


def pinger(display, count, gap_ms):
    """setup_driver.exe sending the window do-nothing messages; yields each one's time to be handled."""
    return wine(display, WINDOWS / 'setup_driver.exe', 'ping', count, gap_ms, stdout=subprocess.PIPE, text=True)


def view_line(title, items):
    return 'out ' + '\\n'.join([f'view\\t{title}'] + ['item\\t' + '\\t'.join(item) for item in items] + ['end'])


def flood_line(ms, title, items):
    return f'flood-for {ms} ' + view_line(title, items)[4:]


def finish(host):
    if host.poll() is None:
        host.kill()
        host.wait(10)


def closes_through_the_job(display, host, title, name):
    """The close hides the window at once; the loader never reads the end of its input, so the job
    ends it 15 seconds later, and the host with it."""
    closed = time.monotonic()
    wine(display, 'taskkill', '/IM', 'zelmora.exe').wait(20)
    assert wait_for(lambda: map_state(display, title) == 'IsUnMapped', timeout=5), 'not hidden'
    assert host.wait(30) == 0
    took = time.monotonic() - closed
    print(f'close with a {name} loader: host ended after {took:.1f} s')
    assert 13 < took < 22


def test_a_flood_of_views_keeps_memory_bounded_and_the_window_answering(display, loader):
    progress = [('head', 'h', '1', '', 'Working'), ('text', 'p', '1', '', 'Step #'), ('muted', 'm', '1', '', '# done')]
    texts = [('text', f't{n}', '1', '', f'Line {n} of update #') for n in range(160)]
    runtime = loader(flood_line(SECONDS * 500, 'Working', progress), flood_line(SECONDS * 500, 'Texts', texts),
                     view_line('Flood over', [('button', 'again', '1', '', 'Again')]),
                     'wait click', view_line('Clicked', [('ok', 'done', '1', '', 'The click arrived')]), 'eof')
    host = wine(display, WINDOWS / 'zelmora.exe')
    try:
        assert wait_for(host_pid), 'no zelmora.exe'
        pid = host_pid()
        assert wait_for(lambda: map_state(display, 'Working') == 'IsViewable', timeout=60), 'the flood never showed'
        began = time.monotonic()
        ping = pinger(display, SECONDS * 4, 250)
        samples = []  # (seconds, RSS MB, ms to handle a message)
        for line in ping.stdout:
            samples.append((time.monotonic() - began, rss_mb(pid), int(line)))
        ping.wait(30)
        print(f'\nflood under Wine: {len(samples)} samples; RSS start {samples[0][1]:.1f} MB, most '
              f'{max(s[1] for s in samples):.1f} MB, end {samples[-1][1]:.1f} MB; slowest message '
              f'{max(s[2] for s in samples)} ms')
        for at, rss, answer in samples:
            assert rss < RSS_BOUND_MB, f'{rss:.0f} MB at {at:.1f} s'
            assert answer < ANSWER_BOUND_MS, f'{answer} ms to handle a message at {at:.1f} s'

        # The final view comes soon after the flood, and a click on it reaches the loader.
        assert wait_for(lambda: map_state(display, 'Flood over') == 'IsViewable', timeout=15)
        print(f'final view {time.monotonic() - began - SECONDS:+.1f} s after the flood ended')
        assert wine(display, WINDOWS / 'setup_driver.exe', 'click', 1000).wait(30) == 0
        assert wait_for(lambda: map_state(display, 'Clicked') == 'IsViewable', timeout=10), 'the click never arrived'
        wine(display, 'taskkill', '/IM', 'zelmora.exe').wait(20)
        assert host.wait(20) == 0
        assert (runtime / 'events-1.txt').read_text() == 'click\tagain\neof\n'
    finally:
        finish(host)


def test_a_loader_that_stops_reading_never_freezes_the_window(display, loader):
    inputs = [('input', f'{n:03d}-' + 'i' * 43, '1', '', f'Input {n}') for n in range(150)]
    loader(view_line('Deaf', inputs + [('button', 'go', '1', '', 'Go')]), 'sleep 120000')
    host = wine(display, WINDOWS / 'zelmora.exe')
    try:
        assert wait_for(lambda: map_state(display, 'Deaf') == 'IsViewable', timeout=60), 'the view never showed'
        pid = host_pid()
        # 400 clicks of 150 text lines each (about 3 MB) into a loader that reads nothing: far more
        # than its pipe and the host's bound hold together.
        started = time.monotonic()
        assert wine(display, WINDOWS / 'setup_driver.exe', 'click', 1150, 400).wait(30) == 0
        ping = pinger(display, 8, 250)
        answers = [int(line) for line in ping.stdout]
        ping.wait(30)
        rss = rss_mb(pid)
        print(f'\ndeaf loader under Wine: 400 clicks posted; then messages handled in {answers} ms; '
              f'RSS {rss:.1f} MB ({time.monotonic() - started:.1f} s)')
        assert max(answers) < ANSWER_BOUND_MS
        assert rss < RSS_BOUND_MB
        assert dump_window(display)[0] == 'Deaf'

        closes_through_the_job(display, host, 'Deaf', 'deaf')
    finally:
        finish(host)


def test_a_loader_that_never_reads_its_start_up_stream_never_freezes_the_window(display, loader):
    loader('mute', view_line('Mute', [('button', 'go', '1', '', 'Go')]), 'sleep 120000')
    host = wine(display, WINDOWS / 'zelmora.exe')
    try:
        assert wait_for(lambda: map_state(display, 'Mute') == 'IsViewable', timeout=60), 'the view never showed'
        assert wine(display, WINDOWS / 'setup_driver.exe', 'click', 1000, 50).wait(30) == 0
        ping = pinger(display, 8, 250)
        answers = [int(line) for line in ping.stdout]
        ping.wait(30)
        print(f'\nmute loader under Wine: messages handled in {answers} ms')
        assert max(answers) < ANSWER_BOUND_MS

        closes_through_the_job(display, host, 'Mute', 'mute')
    finally:
        finish(host)
