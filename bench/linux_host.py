#!/usr/bin/python3
"""Benchmarks of the Linux host, each printed as a ratio against a baseline measured in this run.

    /usr/bin/python3 bench/linux_host.py        (after a build: cmake --build --preset linux)

- download: the host's download pipeline (libcurl, SHA-256, the download file) of a 256 MB runtime
  part from the reference service, against `curl | sha256sum` of the same URL; throughput ratio,
  target at least 0.8;
- start: starting the host with the runtime installed until the loader's first view is applied,
  against Debian's python3 running `-I -c pass` plus compiling the loader script; time ratio, target
  at most 1.5; with the start of a bare Qt application measured alongside, the floor under any Qt host;
- memory: the host's resident memory while it shows the demo core's view (reported, no target).

The service and the host run in a private network namespace on the edition's own addresses.
"""

import os
import random
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / 'tests' / 'e2e'))
sys.path.insert(0, str(REPO))

from e2e_env import Namespace, Service  # noqa: E402
from host_driver import LINUX, Host, host_env, wait_for  # noqa: E402
from service import store  # noqa: E402

ROUNDS = 5
PART_MB = 256


def best(run):
    return min(run() for _ in range(ROUNDS))


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def download(namespace, folder):
    part = folder / 'big.zip'
    with zipfile.ZipFile(part, 'w', zipfile.ZIP_STORED) as z:
        with z.open('payload.bin', 'w') as payload:
            for _ in range(PART_MB):
                payload.write(random.randbytes(1024 * 1024))
    digest = store.publish_runtime(str(folder / 'store'), 'python', str(part))
    part.unlink()

    def host():
        out = subprocess.run([*namespace.prefix, str(LINUX / 'bench' / 'download_pipeline'), 'python', digest,
                              str(folder / 'download.zip')], capture_output=True, text=True)
        code, seconds = out.stdout.split()
        assert code == '0', out.stdout
        return float(seconds)

    url = 'https://127.0.0.1/runtime?platform=win&part=python'
    baseline = best(lambda: timed([*namespace.prefix, 'sh', '-c', f"curl -sk '{url}' | sha256sum"]))
    took = best(host)
    size = PART_MB * 1.048576
    print(f'download: host {size / took:.0f} MB/s, curl | sha256sum {size / baseline:.0f} MB/s, '
          f'ratio {baseline / took:.2f} (target >= 0.8)')


def install(namespace, home):
    """Both runtime parts, installed through the setup page."""
    host = Host(home, prefix=namespace.prefix)
    try:
        for button in ('Install Python', 'Install the libraries', 'Continue'):
            host.wait_state(lambda state: any(c.get('text') == button and c['enabled'] for c in state['controls']),
                            timeout=120)
            if button != 'Continue':
                host.command(f'click {host.button(button)}')
        assert host.close_and_wait() == 0
    finally:
        host.stop()


def first_view(namespace, home):
    """Seconds from starting the host (runtime installed) until the loader's first view is applied."""
    start = time.perf_counter()
    host = Host(home, prefix=namespace.prefix)
    try:
        host.command('await Starting Zelmora Pro...', timeout=30)
        took = time.perf_counter() - start
        host.close_and_wait()
        return took
    finally:
        host.stop()


def start(namespace, home):
    loader = (REPO / 'loader' / 'zelmora_loader.py').read_text(encoding='utf-8')

    def compile_loader():
        begin = time.perf_counter()
        compile(loader, 'zelmora', 'exec')
        return time.perf_counter() - begin

    baseline = best(lambda: timed(['/usr/bin/python3', '-I', '-c', 'pass'])) + best(compile_loader)
    qt = best(lambda: timed([str(LINUX / 'bench' / 'qt_start')], env=host_env(home)))
    took = best(lambda: first_view(namespace, home))
    print(f'start: host to the loader\'s first view {took * 1000:.0f} ms, python3 -I -c pass + compiling the '
          f'loader {baseline * 1000:.0f} ms, ratio {took / baseline:.2f} (target <= 1.5)')
    # The host is a Qt program: its start cannot be faster than Qt's own start plus the baseline.
    print(f'       a bare Qt application starts in {qt * 1000:.0f} ms: no Qt host can do better than '
          f'{(qt + baseline) / baseline:.2f}; the host takes {(took - qt - baseline) * 1000:.0f} ms beyond both')


def memory(namespace, service, home):
    """Resident memory of the real `zelmora` while it shows the demo core's view."""
    service.primary.clear_requests()
    host = subprocess.Popen([*namespace.prefix, str(LINUX / 'zelmora')], env=host_env(home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: service.primary.requests('/core'), 30), 'the loader fetched no core'
        time.sleep(2)  # the core unpacks and shows its view
        status = Path(f'/proc/{host.pid}/status').read_text()
        rss = next(int(line.split()[1]) for line in status.splitlines() if line.startswith('VmRSS:'))
        print(f'memory: the host shows the demo core\'s view with {rss / 1024:.1f} MB resident')
    finally:
        host.kill()
        host.wait(10)


def main():
    with tempfile.TemporaryDirectory() as temp:
        folder = Path(temp)
        namespace = Namespace()
        service = Service(namespace, folder)
        try:
            install(namespace, folder / 'home')
            start(namespace, folder / 'home')
            memory(namespace, service, folder / 'home')
            download(namespace, folder)  # last: it replaces the Python part in the store
        finally:
            service.close()
            namespace.close()


if __name__ == '__main__':
    main()
