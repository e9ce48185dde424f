"""Fixtures of the loader tests: loaders booted like the host does, the network around the service
client (servers, a proxy, certificates, a resolver that never asks a name server, the reference
service), and the property tests' settings."""

import ipaddress
import json
import os
import socket
import subprocess

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from hypothesis import configuration, settings
from hypothesis.database import DirectoryBasedExampleDatabase

import zelmora_loader  # reads nothing and starts nothing when imported
from loader_env import PYTHON, REPO, SOURCE
from netfix import RELEASE_KEY, Certs, Proxy, Server
from service import testing as service_testing

# The property tests keep their failing examples and caches in the build tree, not in the work
# tree, and stay short: no deadline (the machine is shared), a bounded number of examples per test.
HYPOTHESIS_HOME = REPO / "build" / "hypothesis"
configuration.set_hypothesis_home_dir(str(HYPOTHESIS_HOME))
settings.register_profile("zelmora", database=DirectoryBasedExampleDatabase(str(HYPOTHESIS_HOME / "examples")),
                          deadline=None, max_examples=200)
settings.load_profile("zelmora")


def chunks(*payloads):
    return b"".join(b"%d\n" % len(payload) + payload for payload in payloads)


@pytest.fixture
def boot():
    """Start loaders through the real boot line; each is killed at teardown if still running.

    boot(config, *more_chunks, close=True) writes the script and the configuration
    (and any further chunks) to the child's input; with close=False the input stays open.
    """
    children = []

    def start(config, *more, close=True, cwd=None, source=SOURCE):
        child = subprocess.Popen(
            [PYTHON, "-I", "-c", zelmora_loader.BOOT], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
        children.append(child)
        child.stdin.write(chunks(source, json.dumps(config).encode(), *more))
        child.stdin.flush()
        if close:
            child.stdin.close()
        return child

    yield start
    for child in children:
        if child.poll() is None:
            child.kill()
        child.wait(10)
        for stream in (child.stdin, child.stdout, child.stderr):
            stream.close()


# --- servers, certificates and the service client ------------------------------

@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return Certs(str(tmp_path_factory.mktemp("certs")))


@pytest.fixture
def serve(certs):
    """serve(host, cert_label or None) -> a running Server, closed after the test."""
    started = []

    def start(host="127.0.0.1", cert="trusted"):
        server = Server(host, getattr(certs, cert) if cert else None)
        started.append(server)
        return server

    yield start
    for server in started:
        server.close()


@pytest.fixture
def proxy():
    running = Proxy()
    yield running
    running.close()


@pytest.fixture
def dead_url():
    """dead_url(host) -> an https URL where nothing listens: the port stays
    bound (not listening) until the test ends, so connections are refused."""
    held = []

    def make(host="127.0.0.1"):
        sock = socket.socket()
        sock.bind((host, 0))
        held.append(sock)
        return "https://%s:%d" % (host, sock.getsockname()[1])

    yield make
    for sock in held:
        sock.close()


# --- the loader with test settings ---------------------------------------------

@pytest.fixture
def names():
    """Answers for host-name look-ups: name -> list of (address, port), or a
    callable(host, port) that returns such a list or raises."""
    return {}


@pytest.fixture
def zl(monkeypatch, tmp_path, certs, names):
    """The loader module with a test configuration, fresh client state,
    no system proxy from the environment and a resolver that never asks a
    name server. Servers are pointed at with CONFIG['server'] and BACKUP."""
    z = zelmora_loader
    for variable in list(os.environ):
        if variable.lower().endswith("_proxy"):
            monkeypatch.delenv(variable)
    monkeypatch.setattr(z, "CONFIG", {"root": str(tmp_path), "server": "", "cert": certs.pinned_pem,
                                      "release_key": RELEASE_KEY, "platform": "win"})
    monkeypatch.setattr(z, "ROOT", str(tmp_path))
    monkeypatch.setattr(z, "TRUST_ROOTS_HEX", certs.roots_hex)
    monkeypatch.setattr(z, "BACKUP", {})
    monkeypatch.setattr(z, "SERVER_NAMES", ())
    monkeypatch.setattr(z, "CLOUDFLARE_V4", ())
    monkeypatch.setattr(z, "INTERNET_CHECK", "https://127.0.0.1:1/cdn-cgi/trace")
    records = ((z.HOME, {"url": ""}), (z.PREFER, {"url": "", "until": 0}),
               (z.REACHED, {"at": 0}), (z.ROUTE, {"via": None}),
               (z.NET, {"kind": "", "text": "", "at": 0, "states": {}}), (z._PROXY_AUTH, {}))
    saved = [dict(record) for record, _ in records]
    for record, fresh in records:
        record.clear()
        record.update(fresh)

    def resolve(host, port):
        try:
            ipaddress.ip_address(host)
        except ValueError:
            answer = names.get(host)
            if callable(answer):
                answer = answer(host, port)
            if not answer:
                raise socket.gaierror(socket.EAI_NONAME, "no such test name: " + host)
            return [(socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP, "", tuple(a))
                    for a in answer]
        return socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM, 0, socket.AI_NUMERICHOST)

    monkeypatch.setattr(z, "_resolve", resolve)
    yield z
    for (record, _), before in zip(records, saved):
        record.clear()
        record.update(before)


# --- the reference service -------------------------------------------------------

@pytest.fixture(scope="session")
def service_setup(tmp_path_factory):
    return service_testing.prepare(tmp_path_factory.mktemp("service"))


@pytest.fixture
def service_pair(zl, service_setup, certs):
    """The reference service's primary (127.0.0.1) and backup (127.0.0.2) with
    the loader configured for them as the host would: the primary as its
    server, the service certificate pinned and among the trust roots."""
    with service_testing.pair(service_setup) as (primary, backup):
        der = x509.load_pem_x509_certificate(service_setup.cert_pem.encode()).public_bytes(
            serialization.Encoding.DER)
        zl.CONFIG.update(server=primary.url, cert=service_setup.cert_pem,
                         release_key=service_setup.public_key)
        zl.BACKUP = {primary.url: backup.url, backup.url: primary.url}
        zl.SERVER_NAMES = (primary.url, backup.url)
        zl.TRUST_ROOTS_HEX = certs.roots_hex + der.hex()
        yield primary, backup
