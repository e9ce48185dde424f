"""A short soak in the test command: the Linux host restarting its loader (status 75) many times in a row
keeps its descriptors (a launch opens pipes) and its resident memory flat, and leaves no ended loaders
behind (the host reaps each once the next has started). bench/soak.py runs the long version on both
hosts."""

import os
import shutil
import tomllib
from pathlib import Path

from netns import EDITION
from host_driver import REPO, wait_for

RESTARTS = 12


def resources(pid):
    status = dict(line.split(':', 1) for line in Path(f'/proc/{pid}/status').read_text().splitlines())
    return len(os.listdir(f'/proc/{pid}/fd')), int(status['VmRSS'].split()[0])


def ended_children(pid):
    """The process's children that have ended and are not reaped (zombies)."""
    count = 0
    for entry in Path('/proc').iterdir():
        try:
            state, parent = (entry / 'stat').read_text().rsplit(')', 1)[1].split()[:2]
        except (OSError, ValueError):
            continue  # not a process, or gone
        count += state == 'Z' and int(parent) == pid
    return count


def test_restarts_leave_descriptors_and_memory_flat(start_host, tmp_path):
    runtime = tmp_path / 'Zelmora' / 'runtime'
    runtime.mkdir(parents=True)
    shutil.copy(REPO / 'bench' / 'soak_loader.py', runtime / 'pythonw.exe')
    for part in tomllib.loads((EDITION / 'edition.toml').read_text())['runtime_part']:
        (runtime / f'.zelmora-{part["name"]}-{part["sha256"][:16]}').write_bytes(b'')
    # Each run shows its number and waits for the test's word, then ends with 75; the last one stays.
    sections = [f'out view\\tZelmora Pro\\nitem\\ttext\\tp\\t1\\t\\tRun {run}\\nend\nhold go-{run}\nexit 75'
                for run in range(1, RESTARTS + 1)]
    (runtime / 'script.txt').write_text('\n---\n'.join(sections + ['out view\\tZelmora Pro\\nend\neof']) + '\n')
    host = start_host()
    seen, zombies = {}, {}
    for run in range(1, RESTARTS + 1):
        host.wait_state(lambda s: f'Run {run}' in [c.get('text') for c in s['controls']], timeout=30)
        seen[run] = resources(host.process.pid)
        zombies[run] = ended_children(host.process.pid)
        (runtime / f'go-{run}').write_bytes(b'')
    assert wait_for(lambda: (runtime / 'runs.txt').read_text() == str(RESTARTS + 1), 30)
    assert host.close_and_wait() == 0
    # The first runs may still grow the memory (allocator pools, Qt caches); after them it stays.
    fds = {run: fd for run, (fd, _) in seen.items()}
    assert set(fds.values()) == {fds[1]}, fds
    assert seen[RESTARTS][1] - seen[4][1] < 1024, seen
    assert set(zombies.values()) == {0}, zombies
