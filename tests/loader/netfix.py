"""Servers and certificates for the loader's service-client tests (their fixtures are in conftest.py).

Everything here listens on 127.x addresses with ports the system picks, and
nothing ever asks a real name server: host names are answered from a table.
"""

import base64
import http.server
import ipaddress
import os
import socket
import socketserver
import ssl
import threading

from cryptography import x509
from cryptography.hazmat.primitives import serialization

from service.testing import make_certificate

RELEASE_KEY = "A" * 43 + "="  # 32 zero bytes in base64
SERVICE_IPS = ("127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5")


# --- certificates ------------------------------------------------------------

class Certs:
    """Test certificates, each a (cert file, key file) pair for a server:

    `pinned`  self-signed, the configuration's certificate;
    `trusted` issued by `ca`, whose DER goes into the extra trust roots;
    `noname`  issued by `ca` for the service addresses only, no host names;
    `rogue`   self-signed and trusted by nobody (a TLS-inspecting middlebox).
    """

    def __init__(self, folder):
        root = (os.path.join(folder, "root.pem"), os.path.join(folder, "root.key"))
        root_pem = make_certificate(*root, ips=(), names=(), common_name="Zelmora Test Root", days=(-1, 30))
        self.roots_hex = x509.load_pem_x509_certificate(root_pem.encode()).public_bytes(
            serialization.Encoding.DER).hex()
        for label, signed in (("pinned", False), ("trusted", True), ("noname", True), ("rogue", False)):
            cert_file = os.path.join(folder, label + ".pem")
            key_file = os.path.join(folder, label + ".key")
            pem = make_certificate(cert_file, key_file, ips=SERVICE_IPS,
                                   names=() if label == "noname" else ("*.zelmora.test", "zelmora.test"),
                                   common_name=label, ca=not signed, issuer=root if signed else None,
                                   days=(-1, 30))
            setattr(self, label, (cert_file, key_file))
            if label == "pinned":
                self.pinned_pem = pem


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
