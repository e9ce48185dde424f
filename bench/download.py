"""Benchmark: the host's runtime download pipeline (read, SHA-256, write) against the same transfer
done by curl piped to sha256sum, over loopback HTTPS from the reference service, as a ratio of
throughputs measured in one run (target: at least 0.8).

This one runs the Windows build under Wine, whose WinHTTP is known to be slower than the platform's
own, so its figure is reported, not held to the target; bench/linux_host.py measures the Linux host's
pipeline. Needs root (port 443 on 127.0.0.3, the only port the host's download speaks) and a built
build/windows:

    /usr/bin/python3 bench/download.py [--megabytes 64] [--rounds 3]
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))
from service import store  # noqa: E402
from service.dev import running  # noqa: E402
from service.server import Instance  # noqa: E402

EDITION = REPO / 'build' / 'edition'
WINDOWS = REPO / 'build' / 'windows'
ADDRESS = '127.0.0.3'  # apart from the tests' 127.0.0.1 and 127.0.0.2; the pin does not depend on it


def curl_time(url, digest):
    start = time.perf_counter()
    curl = subprocess.Popen(['curl', '-sS', '--insecure', '--output', '-', url], stdout=subprocess.PIPE)
    summed = subprocess.run(['sha256sum'], stdin=curl.stdout, capture_output=True, text=True, timeout=300).stdout
    curl.stdout.close()
    assert curl.wait(60) == 0 and summed.split()[0] == digest, summed
    return time.perf_counter() - start


def host_time(digest, folder):
    target = folder / 'download-python.zip'
    out = subprocess.run([str(REPO / 'tools' / 'wine_run'), str(WINDOWS / 'wineprefix'), str(WINDOWS / 'download_bench.exe'),
                          ADDRESS, digest, str(target)], capture_output=True, text=True, timeout=300).stdout.split()
    assert out and out[0] == '0', out
    target.unlink()
    return float(out[1]) / 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--megabytes', type=int, default=64)
    parser.add_argument('--rounds', type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temp:
        folder = Path(temp)
        part = folder / 'python.zip'
        with zipfile.ZipFile(part, 'w', zipfile.ZIP_STORED) as z:
            z.writestr('payload.bin', os.urandom(args.megabytes * 1000000))
        digest = hashlib.sha256(part.read_bytes()).hexdigest()
        size = part.stat().st_size
        store_dir = folder / 'store'
        store.publish_runtime(str(store_dir), 'python', str(part))
        server = Instance(ADDRESS, 443, str(EDITION / 'server-cert.pem'), str(EDITION / 'server-key.pem'),
                          str(store_dir), name='bench')
        with running([(server, None)]):
            url = f'https://{ADDRESS}/runtime?platform=win&part=python'
            curl = min(curl_time(url, digest) for _ in range(args.rounds))
            host = min(host_time(digest, folder) for _ in range(args.rounds))
    mb = size / 1e6
    print(f'download of {mb:.0f} MB, best of {args.rounds}:')
    print(f'  curl | sha256sum            {mb / curl:8.1f} MB/s')
    print(f'  host pipeline (under Wine)  {mb / host:8.1f} MB/s')
    print(f'  ratio {curl / host:.2f} (target at least 0.8)')


if __name__ == '__main__':
    main()
