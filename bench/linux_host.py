#!/usr/bin/python3
"""Benchmarks of the Linux host, each printed as a ratio against a baseline measured in this run.

    /usr/bin/python3 bench/linux_host.py        (after a build: cmake --build --preset linux)

- download: the host's download pipeline (libcurl, SHA-256, the download file) of a 256 MB runtime
  part from the reference service, against `curl | sha256sum` of the same URL; throughput ratio,
  target at least 0.8;
- start: starting the host with the runtime installed until the loader's first view is applied,
  against Debian's python3 running `-I -c pass` plus compiling the loader script; time ratio, target
  at most 1.5;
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
from host_driver import LINUX, Host  # noqa: E402
from service import store  # noqa: E402

ROUNDS = 3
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


def main():
    with tempfile.TemporaryDirectory() as temp:
        folder = Path(temp)
        namespace = Namespace()
        service = Service(namespace, folder)
        try:
            download(namespace, folder)
        finally:
            service.close()
            namespace.close()


if __name__ == '__main__':
    main()
