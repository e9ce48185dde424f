#!/usr/bin/python3
"""The cost of a service call, printed as ratios measured in this run.

    /usr/bin/python3 bench/loader_call.py

Two reference service instances run as child processes on 127.0.0.1 (the
configured server, given by address, so its certificate is pinned) and on
127.0.0.2 under the name api.zelmora.test (answered by an in-process resolver
stub; the service certificate is among the extra trust roots). For each, the
loader's `call('/ping')` is set against the plain request it stands for: a
fresh connection, a kept TLS context, GET "/ping", the whole reply read, the
connection closed. A third line shows, for the record, what a plain request
costs when it builds its TLS context each time.
"""

import http.client
import os
import pathlib
import socket
import ssl
import statistics
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO), str(REPO / "loader")]

import zelmora_loader as z  # noqa: E402
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from service import testing  # noqa: E402

NAME = "api.zelmora.test"
PAIRS = 300
TARGET = 1.2


def plain(host, address, port, context):
    """One request as the standard client makes it, to address under the name host."""
    conn = http.client.HTTPSConnection(host, port, context=context, timeout=30)
    conn._create_connection = lambda _, timeout, source=None: socket.create_connection(
        (address, port), timeout)
    conn.request("GET", "/ping")
    answer = conn.getresponse()
    answer.read()
    conn.close()
    if answer.status != 200:
        raise RuntimeError("/ping answered %d" % answer.status)


def typical(cases, pairs=PAIRS):
    """The median seconds per request of each case, the cases' requests taken in turn.

    Taking them in turn lets a busy moment of the machine hit every case alike.
    """
    samples = {name: [] for name in cases}
    for _ in range(pairs):
        for name, run in cases.items():
            started = time.perf_counter()
            run()
            samples[name].append(time.perf_counter() - started)
    return {name: statistics.median(times) for name, times in samples.items()}


def main():
    for variable in list(os.environ):
        if variable.lower().endswith("_proxy"):
            del os.environ[variable]
    with tempfile.TemporaryDirectory() as folder:
        setup = testing.prepare(folder)
        with testing.instance(setup, "127.0.0.1", subprocess=True) as pinned, \
                testing.instance(setup, "127.0.0.2", subprocess=True) as named:
            der = x509.load_pem_x509_certificate(setup.cert_pem.encode()).public_bytes(
                serialization.Encoding.DER)
            z.CONFIG.update(root=folder, server=pinned.url, cert=setup.cert_pem,
                            release_key=setup.public_key, platform="win")
            z.ROOT = folder
            z.BACKUP, z.CLOUDFLARE_V4, z.TRUST_ROOTS_HEX = {}, (), der.hex()
            z._resolve = lambda host, port: [(socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP,
                                              "", ("127.0.0.2" if host == NAME else host, port))]
            by_name = "https://%s:%d" % (NAME, named.port)

            kept_pinned = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            kept_pinned.check_hostname = False
            kept_pinned.load_verify_locations(cadata=setup.cert_pem)

            def domain_context():
                """What the loader trusts for names: the system's roots and the extra ones."""
                context = ssl.create_default_context()
                context.load_verify_locations(cadata=der)
                return context

            kept_domain = domain_context()

            def fresh_context():
                plain(NAME, "127.0.0.2", named.port, domain_context())

            started = time.perf_counter()
            z.call("/ping", server=by_name)
            first = time.perf_counter() - started
            best = typical({
                "call pinned": lambda: z.call("/ping"),
                "plain pinned": lambda: plain("127.0.0.1", "127.0.0.1", pinned.port, kept_pinned),
                "call by name": lambda: z.call("/ping", server=by_name),
                "plain by name": lambda: plain(NAME, "127.0.0.2", named.port, kept_domain),
            })
            fresh = typical({"fresh": fresh_context, "kept": lambda: plain(
                NAME, "127.0.0.2", named.port, kept_domain)}, 30)
    for kind in ("pinned", "by name"):
        call, baseline = best["call " + kind], best["plain " + kind]
        print("call('/ping') %-7s vs plain request with a kept context: %.2f (target <= %.1f; "
              "%.2f ms against %.2f ms)" % (kind, call / baseline, TARGET, call * 1e3, baseline * 1e3))
    print("for the record: plain request building its context each time vs kept: %.1f "
          "(%.2f ms); the loader's first call by name, context built: %.2f ms"
          % (fresh["fresh"] / fresh["kept"], fresh["fresh"] * 1e3, first * 1e3))


if __name__ == "__main__":
    main()
