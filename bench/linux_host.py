#!/usr/bin/python3
"""Benchmarks of the Linux host, each printed as a ratio against a baseline measured in this run.

    /usr/bin/python3 bench/linux_host.py        (after a build: cmake --build --preset linux)

- download: the host's download pipeline (libcurl, SHA-256, the download file) of a 256 MB runtime
  part from the reference service, against `curl | sha256sum` of the same URL; throughput ratio,
  target at least 0.8;
- start: starting the host with the runtime installed until the loader's first view is applied,
  against Debian's python3 running `-I -c pass` plus compiling the loader script; time ratio, target
  at most 1.5; with the start of a bare Qt application measured alongside, the floor under any Qt host;
- core start: starting the host until the core's first view is applied, which is what the player
  waits for, against Debian's python3 starting isolated, importing the modules the loader holds when
  it calls the core's main, and fetching /core from the same service over TLS; time ratio, target at
  most 1.3. The module list comes from a probe run of the real host in this run;
- memory: the host's resident memory while it shows the demo core's view (reported, no target).

The service and the host run in a private network namespace on the edition's own addresses.
"""

import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tools' / 'lib'), str(REPO)]

from host_driver import LINUX, Host, host_env, wait_for  # noqa: E402
from netns import EDITION, Namespace, Service  # noqa: E402
from service import store  # noqa: E402

ROUNDS = 5
PART_MB = 256
LOADER_VIEW = 'Starting Zelmora Pro...'  # the loader's start view
CORE_VIEW = 'Zelmora Pro demo core'  # the demo core's heading
PYTHON = '/usr/bin/python3'  # what the dev runtime's interpreter runs

# Run ahead of the loader in its own interpreter: writes the names in sys.modules, one a line, when
# the core's zelmora_hub.main is called. It imports nothing: sys and os are loaded at start.
PROBE = """
import sys
def _zelmora_probe(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "main" and frame.f_globals.get("__name__") == "zelmora_hub":
        sys.setprofile(None)
        import os
        fd = os.open({out!r}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, "\\n".join(sorted(sys.modules)).encode())
        os.close(fd)
sys.setprofile(_zelmora_probe)
"""

# Which of the names a fresh isolated interpreter imports ("+"), and which it then still lacks ("-"):
# the loader's own and the core's are expected there, as they come from the start-up stream and the
# archive; the bench prints them.
IMPORTABLE = """
import sys
names = sys.stdin.read().split()
for name in names:
    try:
        __import__(name)
        print("+" + name)
    except ImportError:
        pass
print(*("-" + name for name in names if name not in sys.modules))
"""

# The floor under the core's start: the loader's modules, then one TLS request of /core. It leaves
# without the interpreter's clean-up, as the host's figure ends at a view, long before the loader's.
FLOOR = """
for name in {names!r}:
    __import__(name)
import http.client, os, ssl
context = ssl.create_default_context(cafile={cert!r})
connection = http.client.HTTPSConnection("127.0.0.1", context=context)
connection.request("GET", "/core", headers={{"X-Platform": "win"}})
reply = connection.getresponse()
os._exit(0 if reply.status == 200 and reply.read() else 1)
"""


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


def view_times(namespace, home):
    """Seconds from starting the host (runtime installed) until the loader's first view is applied, and
    until the core's first view is."""
    start = time.perf_counter()
    host = Host(home, prefix=namespace.prefix)
    try:
        host.command(f'await {LOADER_VIEW}', timeout=30)
        loader = time.perf_counter() - start
        host.command(f'await {CORE_VIEW}', timeout=30)
        core = time.perf_counter() - start
        host.close_and_wait()
        return loader, core
    finally:
        host.stop()


def loader_modules(namespace, home, folder):
    """The modules an application-mode loader holds when it calls zelmora_hub.main, found by running
    the host once with an interpreter that runs PROBE before the loader; returns (importable by a
    fresh interpreter, the others)."""
    probe_home, out = folder / 'probe-home', folder / 'modules.txt'
    shutil.copytree(home / 'Zelmora', probe_home / 'Zelmora')
    interpreter = probe_home / 'Zelmora' / 'runtime' / 'pythonw.exe'
    # The host runs the interpreter with "-I -c BOOT": the probe goes in front of the boot line.
    interpreter.write_text(f'#!/bin/sh\nexec {PYTHON} -I -c {shlex.quote(PROBE.format(out=str(out)))}"$3"\n')
    host = Host(probe_home, prefix=namespace.prefix)
    try:
        host.command(f'await {CORE_VIEW}', timeout=60)
        host.close_and_wait()
    finally:
        host.stop()
    found = subprocess.run([PYTHON, '-I', '-c', IMPORTABLE], input=out.read_text(), capture_output=True,
                           text=True, check=True).stdout.split()
    return [n[1:] for n in found if n[0] == '+'], [n[1:] for n in found if n[0] == '-']


def start(namespace, home, folder):
    loader = (REPO / 'loader' / 'zelmora_loader.py').read_text(encoding='utf-8')

    def compile_loader():
        begin = time.perf_counter()
        compile(loader, 'zelmora', 'exec')
        return time.perf_counter() - begin

    baseline = best(lambda: timed([PYTHON, '-I', '-c', 'pass'])) + best(compile_loader)
    qt = best(lambda: timed([str(LINUX / 'bench' / 'qt_start')], env=host_env(home)))
    modules, others = loader_modules(namespace, home, folder)
    floor_script = FLOOR.format(names=modules, cert=str(EDITION / 'server-cert.pem'))
    floor = best(lambda: timed([*namespace.prefix, PYTHON, '-I', '-c', floor_script]))
    runs = [view_times(namespace, home) for _ in range(ROUNDS)]
    took, core = min(run[0] for run in runs), min(run[1] for run in runs)
    print(f'start: host to the loader\'s first view {took * 1000:.0f} ms, python3 -I -c pass + compiling the '
          f'loader {baseline * 1000:.0f} ms, ratio {took / baseline:.2f} (target <= 1.5)')
    # The host is a Qt program: its start cannot be faster than Qt's own start plus the baseline.
    print(f'       a bare Qt application starts in {qt * 1000:.0f} ms: no Qt host can do better than '
          f'{(qt + baseline) / baseline:.2f}; the host takes {(took - qt - baseline) * 1000:.0f} ms beyond both')
    # What the player waits for: the core's first view.
    print(f'core start: host to the core\'s first view {core * 1000:.0f} ms, python3 -I importing the '
          f'{len(modules)} modules the loader holds when it calls the core + one TLS request of /core '
          f'{floor * 1000:.0f} ms, ratio {core / floor:.2f} (target <= 1.3)')
    print(f'       the core\'s view comes {(core - took) * 1000:.0f} ms after the loader\'s; the host takes '
          f'{(core - floor) * 1000:.0f} ms beyond the floor, a bare Qt start {qt * 1000:.0f} ms of it; '
          f'modules the floor cannot import: {" ".join(others)}')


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
            start(namespace, folder / 'home', folder)
            memory(namespace, service, folder / 'home')
            download(namespace, folder)  # last: it replaces the Python part in the store
        finally:
            service.close()
            namespace.close()


if __name__ == '__main__':
    main()
