"""Network fixtures for the loader's service-client tests.

Everything here listens on 127.x addresses with ports the system picks, and
nothing ever asks a real name server: host names are answered from a table.
Import the fixtures into a test module with `from netfix import *`.
"""

import base64
import datetime
import http.server
import ipaddress
import os
import socket
import socketserver
import ssl
import sys
import threading

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "loader"))
sys.path.insert(0, REPO)

import zelmora_loader  # noqa: E402
from service import testing as service_testing  # noqa: E402

RELEASE_KEY = "A" * 43 + "="  # 32 zero bytes in base64
SERVICE_IPS = ("127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5")

__all__ = ["REPO", "RELEASE_KEY", "Server", "Proxy", "zl", "certs", "serve", "proxy",
           "dead_url", "names", "service_setup", "service_pair"]


# --- certificates ------------------------------------------------------------

def _name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def _cert(subject, key, issuer, issuer_key, sans, ca):
    """issuer None makes the certificate self-signed."""
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(_name(subject)).issuer_name(_name(issuer or subject))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   issuer_key.public_key()), False))
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


class Certs:
    """Test certificates, each a (cert file, key file) pair for a server:

    `pinned`  self-signed, the configuration's certificate;
    `trusted` issued by `ca`, whose DER goes into the extra trust roots;
    `noname`  issued by `ca` for the service addresses only, no host names;
    `rogue`   self-signed and trusted by nobody (a TLS-inspecting middlebox).
    """

    def __init__(self, folder):
        ips = [x509.IPAddress(ipaddress.ip_address(ip)) for ip in SERVICE_IPS]
        dns = [x509.DNSName("*.zelmora.test"), x509.DNSName("zelmora.test")]
        ca_key = ec.generate_private_key(ec.SECP256R1())
        ca = _cert("Zelmora Test Root", ca_key, None, ca_key, None, True)
        self.roots_hex = ca.public_bytes(serialization.Encoding.DER).hex()
        for label, signed in (("pinned", False), ("trusted", True), ("noname", True), ("rogue", False)):
            key = ec.generate_private_key(ec.SECP256R1())
            sans = ips if label == "noname" else ips + dns
            cert = _cert(label, key, "Zelmora Test Root" if signed else None,
                         ca_key if signed else key, sans, not signed)
            pem = cert.public_bytes(serialization.Encoding.PEM).decode()
            cert_file = os.path.join(folder, label + ".pem")
            key_file = os.path.join(folder, label + ".key")
            with open(cert_file, "w") as out:
                out.write(pem)
            with open(key_file, "wb") as out:
                out.write(key.private_bytes(serialization.Encoding.PEM,
                                            serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption()))
            setattr(self, label, (cert_file, key_file))
            if label == "pinned":
                self.pinned_pem = pem


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return Certs(str(tmp_path_factory.mktemp("certs")))


# --- servers -----------------------------------------------------------------

class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        server = self.server.owner
        server.requests.append({"method": self.command, "path": self.path,
                                "headers": dict(self.headers), "body": body})
        status, content, headers = server.reply(self.path)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


class _Listener(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that never completes it does not stall the accept loop.
        if self.owner.context is not None:
            request.settimeout(10)
            request = self.owner.context.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


class Server:
    """An HTTP(S) server on host:0 that records every request.

    `answers` maps a path (without query) to (status, body, headers); other
    paths get `default`. Set them before or while the test runs."""

    def __init__(self, host="127.0.0.1", cert=None):
        self.requests = []
        self.answers = {}
        self.default = (200, b"ok", {})
        self.context = None
        if cert:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(*cert)
        self._listener = _Listener((host, 0), _Handler)
        self._listener.owner = self
        self.host, self.port = host, self._listener.server_address[1]
        self.url = "%s://%s:%d" % ("https" if cert else "http", host, self.port)
        self._thread = threading.Thread(target=self._listener.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def reply(self, path):
        answer = self.answers.get(path.split("?")[0], self.default)
        return answer if len(answer) == 3 else answer + ({},)

    def paths(self):
        return [r["path"] for r in self.requests]

    def close(self):
        self._listener.shutdown()
        self._listener.server_close()
        self._thread.join(5)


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


class Proxy:
    """An HTTP CONNECT proxy on 127.0.0.1:0. Host names are looked up in
    `hosts` (name -> address); only loopback targets are ever connected.

    `refuse` set to a status answers every CONNECT with it; `password` set to
    (user, password) asks for Basic credentials (407 without the right ones).
    `heads` keeps every request head the proxy received."""

    def __init__(self):
        self.connects = []
        self.hosts = {}
        self.heads = []
        self.refuse = None
        self.password = None
        self._sock = socket.create_server(("127.0.0.1", 0))
        self._sock.settimeout(0.1)
        self.port = self._sock.getsockname()[1]
        self.via = ("127.0.0.1", self.port)
        self._open = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                client, _ = self._sock.accept()
            except OSError:
                continue
            self._open.append(client)
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            client.settimeout(10)
            head = b""
            while b"\r\n\r\n" not in head:
                piece = client.recv(4096)
                if not piece:
                    return
                head += piece
            self.heads.append(head)
            method, target = head.split(b" ")[:2]
            host, _, port = target.decode().rpartition(":")
            self.connects.append(target.decode())
            address = self.hosts.get(host, host)
            if self.password and self._authorization(head) != self.password:
                refusal = 407
            elif method != b"CONNECT" or not ipaddress.ip_address(address).is_loopback:
                refusal = 403
            else:
                refusal = self.refuse
            if refusal:
                client.sendall(b"HTTP/1.1 %d Refused\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                               b"Content-Length: 0\r\n\r\n" % refusal)
                return
            upstream = socket.create_connection((address, int(port)), timeout=5)
            self._open.append(upstream)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            threading.Thread(target=self._pipe, args=(upstream, client), daemon=True).start()
            self._pipe(client, upstream)
        except (OSError, ValueError):
            pass
        finally:
            client.close()

    @staticmethod
    def _authorization(head):
        """The (user, password) bytes of a Basic Proxy-Authorization header, or None."""
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            scheme, _, token = value.strip().partition(b" ")
            if name.strip().lower() == b"proxy-authorization" and scheme.lower() == b"basic":
                user, _, password = base64.b64decode(token).partition(b":")
                return user, password
        return None

    @staticmethod
    def _pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self._sock.close()
        for sock in self._open:
            sock.close()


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
