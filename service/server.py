"""One API server instance: HTTPS on an address and port, serving a store folder.

Every connection carries one request (the reply says "Connection: close"),
is handled on its own thread, and has its socket time-out, so a client that
stalls ties up one thread for a bounded time and never the server.
"""

import base64
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from . import faults, journal, store

SOCKET_TIMEOUT = 30.0
MAX_REPORT = 1 << 20
# Any length this service takes fits in 19 digits; a longer one is refused before int()
# reads it, which would fail beyond Python's limit on digits converted.
MAX_LENGTH_DIGITS = 19
PIECE = 65536

# Result codes this service answers with (the client words them).
CODE_TOO_MANY = '124'       # wait before trying again
CODE_NO_CORE = '125'        # nothing to download for this platform
CODE_NO_PART = '132'        # no such runtime part
CODE_HOME = '150'           # the installation belongs to a home server
CODE_WRONG = '199'          # a request this service cannot serve
CODE_BUSY = '118'           # the server is full

ROUTES = {'/runtime': 'GET', '/core': 'GET', '/ping': 'GET', '/report': 'POST'}


class Reply:
    """A status, headers and a body held as bytes or as a file to stream."""

    def __init__(self, status, headers=(), body=b'', file=None):
        self.status, self.headers, self.body = status, list(headers), body
        # Opened now, so that the length sent is that of the bytes sent even
        # when the file is replaced by a new publication meanwhile.
        self.file = open(file, 'rb') if file else None
        self.size = os.fstat(self.file.fileno()).st_size if file else len(body)

    def pieces(self):
        if self.file is None:
            for at in range(0, len(self.body), PIECE):
                yield self.body[at:at + PIECE]
            return
        with self.file:
            yield from iter(lambda: self.file.read(PIECE), b'')


def json_reply(status, obj, headers=()):
    body = json.dumps(obj, separators=(',', ':')).encode()
    return Reply(status, [('Content-Type', 'application/json'), *headers], body)


def code_reply(status, code, message, headers=(), **extra):
    return json_reply(status, {'code': code, 'message': message, **extra}, headers)


def html_reply(status):
    body = (f'<html><head><title>{status}</title></head>'
            f'<body><h1>{status}</h1><p>The server is away.</p></body></html>\n').encode()
    return Reply(status, [('Content-Type', 'text/html; charset=utf-8')], body)


class Instance:
    """An API server serving `store`; start() runs it on a thread, stop() ends it.

    `release_key` (optional) lets the "core" fault mode sign changed manifests.
    `reports` is the ReportLog to append to (default: reports.jsonl in the store).
    """

    def __init__(self, address, port, cert, key, store_dir, release_key=None, reports=None,
                 name='server', verbose=False):
        self.store = store_dir
        self.name = name
        self.verbose = verbose
        self.release_key = release_key
        self.faults = faults.FaultTable()
        self.requests = journal.RequestLog()
        self.reports = reports or journal.ReportLog(os.path.join(store_dir, 'reports.jsonl'))
        self.stopping = threading.Event()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, key)
        self._httpd = _Server((address, port), self, context)
        self._thread = None

    @property
    def address(self):
        return self._httpd.server_address[0]

    @property
    def port(self):
        return self._httpd.server_address[1]

    @property
    def url(self):
        host = f'[{self.address}]' if ':' in self.address else self.address
        return f'https://{host}' if self.port == 443 else f'https://{host}:{self.port}'

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={'poll_interval': 0.05},
                                        name=f'{self.name}-accept', daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Stops accepting and cuts the open connections, so their threads end at once."""
        self.stopping.set()
        if self._thread:
            self._httpd.shutdown()
            self._thread.join()
        self._httpd.cut_connections()
        self._httpd.server_close()

    def set_fault(self, mode, path='/', count=None, **params):
        return self.faults.add(mode, path, count, params,
                               can_resign=self.release_key is not None)

    def log(self, text):
        if self.verbose:
            sys.stderr.write(f'{self.name}: {text}\n')
            sys.stderr.flush()

    # -- routes ----------------------------------------------------------------

    def route(self, method, target, headers, body, core_fault):
        parts = urllib.parse.urlsplit(target)
        path = parts.path
        if path not in ROUTES:
            return code_reply(404, CODE_WRONG, 'no such path')
        if method != ROUTES[path]:
            return code_reply(405, CODE_WRONG, 'method not allowed', [('Allow', ROUTES[path])])
        if path == '/runtime':
            query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
            file = store.runtime_file(self.store, query.get('platform', [''])[0],
                                      query.get('part', [''])[0])
            if file is None:
                return code_reply(404, CODE_NO_PART, 'no such runtime part')
            return Reply(200, [('Content-Type', 'application/zip')], file=file)
        if path == '/core':
            return self._core(headers.get('X-Platform') or 'win', core_fault)
        if path == '/ping':
            return json_reply(200, {'ok': True})
        return self._report(body)

    def _core(self, platform, fault):
        core = store.read_core(self.store, platform)
        if core is None:
            return code_reply(404, CODE_NO_CORE, 'no core for this platform')
        archive, manifest, signature = core
        omit = ()
        if fault:
            archive, manifest, signature = self._alter_core(archive, manifest, signature, fault)
            omit = fault.get('omit', ())
        kind = 'application/gzip' if archive[:2] == b'\x1f\x8b' else 'application/x-tar'
        headers = [('Content-Type', kind)]
        for name, value in (('X-Manifest', manifest), ('X-Signature', signature)):
            if name not in omit:
                headers.append((name, base64.b64encode(value).decode('ascii')))
        return Reply(200, headers, archive)

    def _alter_core(self, archive, manifest, signature, fault):
        changed = {k: fault[k] for k in faults.RESIGNING if k in fault}
        if changed:
            fields = json.loads(manifest)
            fields.update(changed)
            manifest, signature = store.sign(self.release_key, fields)
        if fault.get('key') == 'other':
            signature = Ed25519PrivateKey.generate().sign(manifest)
        if fault.get('tamper'):
            at = len(archive) // 2
            archive = archive[:at] + bytes([archive[at] ^ 0xFF]) + archive[at + 1:]
        return archive, manifest, signature

    def _report(self, body):
        try:
            report = json.loads(body.decode('utf-8'))
        except (UnicodeDecodeError, ValueError, RecursionError):  # RecursionError: nested too deeply
            report = None
        if not isinstance(report, dict):
            return code_reply(400, CODE_WRONG, 'the body must be a JSON object')
        try:
            self.reports.append(report)
        except journal.Unwritable:
            return code_reply(400, CODE_WRONG, 'the report cannot be written')
        return json_reply(200, {'ok': True})

    def fault_reply(self, rule):
        p = rule.params
        if rule.mode == 'too_many':
            return code_reply(429, CODE_TOO_MANY, 'too many requests')
        if rule.mode == 'away':
            return html_reply(p.get('status', 502))
        if rule.mode == 'busy':
            return code_reply(503, p.get('code', CODE_BUSY), 'the server is busy')
        if rule.mode == 'home':
            return code_reply(p.get('status', 409), CODE_HOME, 'moved to a home server',
                              use=p['use'])
        if rule.mode == 'status':
            if p.get('html'):
                return html_reply(p['status'])
            obj = {} if p.get('code') is None else {'code': p['code']}
            return json_reply(p['status'], obj)
        return None


REPLACING = ('too_many', 'away', 'busy', 'home', 'status')


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, instance, context):
        self.address_family = socket.AF_INET6 if ':' in address[0] else socket.AF_INET
        self.instance = instance
        self.context = context
        self._live = set()
        self._live_lock = threading.Lock()
        super().__init__(address, _Handler)

    def server_bind(self):
        # HTTPServer.server_bind would look the address up in the DNS; it needs no name.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, never on the
        # accepting one, so a client that stalls in it delays nobody else.
        request.settimeout(SOCKET_TIMEOUT)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.instance.log(f'{client_address[0]}: TLS handshake failed: {e}')
            return
        with self._live_lock:
            self._live.add(conn)
        try:
            _Handler(conn, client_address, self)
        finally:
            with self._live_lock:
                self._live.discard(conn)
            conn.close()

    def cut_connections(self):
        with self._live_lock:
            live = list(self._live)
        for conn in live:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        if self.instance.verbose:
            super().handle_error(request, client_address)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'ZelmoraService/1'

    def version_string(self):
        return self.server_version

    def handle(self):
        self.close_connection = True
        self.handle_one_request()

    def do_GET(self):
        self._serve()

    do_POST = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def send_error(self, code, message=None, explain=None):
        # Every error reply is a JSON object with a code, also for malformed requests.
        try:
            self._send(code_reply(code, CODE_WRONG, message or self.responses.get(code, ('',))[0]),
                       None)
        except OSError:
            pass

    def log_message(self, format, *args):
        self.server.instance.log(f'{self.client_address[0]} {format % args}')

    def _serve(self):
        instance = self.server.instance
        target = self.path
        entry = {'path': target, 'method': self.command,
                 'headers': {k.lower(): v for k, v in self.headers.items()},
                 'client': self.client_address[0], 'at': time.time(), 'fault': None,
                 'status': None}
        rule = instance.faults.take(target)
        if rule:
            entry['fault'] = rule.mode
        instance.requests.record(entry)
        try:
            body = b''
            # A body is read whenever one is announced, also where it is refused:
            # closing on unread bytes would reset the connection before the reply.
            if self.command == 'POST' or 'Content-Length' in self.headers:
                body = self._read_body()
                if isinstance(body, Reply):
                    entry['status'] = body.status
                    self._send(body, None)
                    return
            if rule and rule.mode == 'hangup':
                self._cut()
                return
            reply = instance.fault_reply(rule) if rule and rule.mode in REPLACING else None
            if reply is None:
                core_fault = rule.params if rule and rule.mode == 'core' else None
                reply = instance.route(self.command, target, self.headers, body, core_fault)
            entry['status'] = reply.status
            self._send(reply, rule)
        except OSError:
            pass  # the client went away or timed out; nothing to answer
        except Exception as e:  # a fault of ours: answer it, never take the server down
            instance.log(f'{target}: {type(e).__name__}: {e}')
            if entry['status'] is None:
                entry['status'] = 500
                try:
                    self._send(code_reply(500, CODE_WRONG, 'internal error'), None)
                except OSError:
                    pass

    def _read_body(self):
        # Where the body ends must be beyond doubt: a second length, or a length
        # next to a transfer coding, could be read otherwise by a proxy in front.
        lengths = self.headers.get_all('Content-Length') or []
        if len(lengths) > 1 or (lengths and 'Transfer-Encoding' in self.headers):
            return code_reply(400, CODE_WRONG, 'the body length is ambiguous')
        length = lengths[0].strip(' \t') if lengths else ''
        # ASCII digits only: str.isdigit also takes "²", which int() does not.
        if not (length.isascii() and length.isdigit()):
            return code_reply(411, CODE_WRONG, 'a body needs a Content-Length')
        if len(length) > MAX_LENGTH_DIGITS:
            return code_reply(400, CODE_WRONG, 'the body length has too many digits')
        length = int(length)
        if length > MAX_REPORT:
            return code_reply(413, CODE_WRONG, 'the body is too large')
        body = self.rfile.read(length)
        if len(body) != length:
            raise ConnectionError('body cut short')
        return body

    def _send(self, reply, rule):
        mode = rule.mode if rule else None
        params = rule.params if rule else {}
        stopping = self.server.instance.stopping
        if mode == 'slow' and stopping.wait(params.get('wait', 0)):
            return
        self.send_response(reply.status)
        for name, value in reply.headers:
            self.send_header(name, value)
        if mode != 'no_length' and not params.get('no_length'):
            self.send_header('Content-Length', str(reply.size))
        self.send_header('Connection', 'close')
        self.end_headers()
        if mode == 'drop':
            self._send_cut(reply, params.get('after', reply.size // 2))
        elif mode == 'slow':
            chunk, delay = params.get('chunk', 1024), params.get('delay', 0.2)
            for piece in reply.pieces():
                for at in range(0, len(piece), chunk):
                    self.wfile.write(piece[at:at + chunk])
                    if stopping.wait(delay):
                        return
        elif self.command != 'HEAD':
            for piece in reply.pieces():
                self.wfile.write(piece)

    def _send_cut(self, reply, after):
        left = after
        for piece in reply.pieces():
            if left <= 0:
                break
            self.wfile.write(piece[:left])
            left -= len(piece)
        self._cut()

    def _cut(self):
        # Close without a TLS close_notify: the client sees the connection end abruptly.
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
