"""Zelmora Pro loader.

The host streams this module into a child Python process: the boot line reads
it as the first chunk of the start-up stream and runs it as the main module.
In application mode it drives the host's window, fetches the signed core,
keeps it in memory and runs it; in run mode it runs one file of the core.

Imported as a plain module (tests do this) it reads nothing and starts nothing.

The core reaches the loader through this module (also registered as
zelmora_loader). Its public names are those in __all__, and the core may use
any of them; docs/cores.md describes the ones a core usually needs.

Lines that end in "# edition" carry values of the deployment: the build
replaces their values with the edition's before it stores the script in the
host image. The values here are the dev edition's, less its trust anchor.
"""

import atexit
import base64
import builtins
import importlib.machinery
import io
import json
import os
import re
import stat
import sys
import threading
import time
import types

# The network and archive modules, and those needed only for tracebacks, are
# imported where they are used, so that the start view does not wait for them.

__all__ = [
    # entry and modes
    "BOOT", "RESTART", "WIN", "NO_WINDOW", "SOURCE", "CONFIG", "ROOT", "ARCHIVE", "OFFICIAL_LINE",
    "app", "console", "spawn",
    # view client
    "Window",
    # service client
    "call", "Refused", "set_home", "load_home", "prepare_folder", "release_key_id", "connection",
    "system_proxy", "HOME", "HOME_SUFFIXES", "ROUTE", "BACKUP", "PREFER", "REACHED", "TRUST_ROOTS_HEX",
    "CLOUDFLARE_V4",
    # connection diagnosis and message tables
    "why_131", "server_down", "explain", "words", "NET", "NET_WORDS", "WORDS", "HELP", "SERVER_NAMES",
    "INTERNET_CHECK",
    # core delivery and the archive in memory
    "fetch_core", "unpack", "FILES", "DIRS", "LOWER",
    # in-memory imports and installation
    "install", "run_file", "Finder", "Namespaces", "Loader",
    # error reports
    "report", "private_paths",
]

# ---------------------------------------------------------------------------
# Header: constants and the start-up stream
# ---------------------------------------------------------------------------

BOOT = "import sys;r=sys.stdin.buffer;_zelmora_src=r.read(int(r.readline()));exec(compile(_zelmora_src,'zelmora','exec'))"

SERVER_NAMES = ('https://127.0.0.1', 'https://127.0.0.2')  # edition
BACKUP = {'https://127.0.0.1': 'https://127.0.0.2', 'https://127.0.0.2': 'https://127.0.0.1'}  # edition
HOME_SUFFIXES = ('zelmora.test',)  # edition
CLOUDFLARE_V4 = ('127.0.0.3', '127.0.0.4')  # edition
INTERNET_CHECK = 'https://127.0.0.5/cdn-cgi/trace'  # edition
OFFICIAL_LINE = 'Official web site and community chat: zelmora.test'  # edition
WEB_SITE = 'zelmora.test'  # edition
TRUST_ROOTS_HEX = ''  # edition
# Whether a run-mode child writes to the loader's standard error (the local loop's terminal) rather
# than to the null device; only an edition whose servers are on this machine may set it.
CHILD_STDERR = True  # edition


RESTART = 75
WIN = sys.platform == "win32"
NO_WINDOW = 0x08000000 if WIN else 0

# Every reader of standard input (the start-up chunks, the view client, the
# parent watcher) goes through this one buffered stream, so bytes buffered by
# one read are seen by the next.
_IN = getattr(sys.stdin, "buffer", None)


def _chunk():
    """One chunk of the start-up stream: a decimal byte count, a line feed, the bytes."""
    return _IN.read(int(_IN.readline()))


# The boot line leaves the script's bytes in _zelmora_src; a plain import has none.
SOURCE = globals().get("_zelmora_src") or b""

# ---------------------------------------------------------------------------
# Live state: the records that change while the loader runs
# ---------------------------------------------------------------------------

# Every other upper-case name is a constant, but for the private caches and
# locks, which stay beside the code that uses them. These records are changed
# in place, never rebound, by the loader and by the core alike, so whoever
# holds one (the core as loader.HOME, say) sees every change.

# The configuration; set_home replaces its 'server', the core may add keys.
CONFIG = json.loads(_chunk()) if SOURCE else {}
# ARCHIVE[0]: the core archive's bytes once fetched or received; spawn sends them on.
ARCHIVE = [b""]
# The home server the service moved this installation to (set_home), or empty.
HOME = {'url': ''}
# The backup server to ask first until the time 'until': it answered when the main one did not.
PREFER = {'url': '', 'until': 0}
# When the service last gave a reply of its own (one that _is_away does not dismiss).
REACHED = {'at': 0}
# The route that last carried a reply: None for direct, else the proxy's (host, port).
ROUTE = {'via': None}
# The last connection diagnosis (why_131): its kind and text, when, and each server's probe state.
NET = {'kind': '', 'text': '', 'at': 0, 'states': {}}
# The archive in memory: archive name -> bytes; directory -> child names;
# lower-cased name -> archive name (for Windows' case-blind look-ups).
FILES = {}
DIRS = {}
LOWER = {}

# ---------------------------------------------------------------------------
# Data folder
# ---------------------------------------------------------------------------

ROOT = os.path.abspath(CONFIG.get("root") or os.curdir)


def _path(*parts):
    """A file of the data folder."""
    return os.path.join(ROOT, *parts)

# ---------------------------------------------------------------------------
# View client
# ---------------------------------------------------------------------------


TITLE = "Zelmora Pro"

# Held for every view written to standard output, so views never interleave.
_out_lock = threading.Lock()


def _clean(value):
    """A field of a view line: no TAB, CR or NUL, and each line feed as backslash and n.

    The host cuts a line at its first NUL, so a NUL would drop the rest of the item."""
    if value is None:
        return ""
    return str(value).replace("\t", " ").replace("\r", "").replace("\0", "").replace("\n", "\\n")


def _options(options):
    """The options field: a list or tuple is joined by "|"; a text is already joined."""
    if isinstance(options, (list, tuple)):
        return "|".join(_clean(option).replace("|", "/") for option in options)
    return _clean(options)


class Window:
    """The host's window as the loader and the core see it: views out, events in."""

    def __init__(self):
        self.events = []
        self.cond = threading.Condition()
        self.closed = False
        self.texts = {}
        self.shown = None
        threading.Thread(target=self._read, name="view-events", daemon=True).start()

    def _read(self):
        try:
            for line in iter(_IN.readline, b""):
                fields = line.decode("utf-8", "replace").rstrip("\r\n").split("\t")
                if fields[0] == "text" and len(fields) >= 3:
                    # The host sends every input's text just before the click it
                    # belongs to; the click is queued after it, so no lock is needed.
                    self.texts[fields[1]] = fields[2]
                    continue
                with self.cond:
                    self.events.append(fields)
                    self.cond.notify_all()
        except (OSError, ValueError):
            pass  # a broken input ends like a closed one
        finally:
            # Whatever ends the reader, the owner of the window must see a close.
            with self.cond:
                self.closed = True
                self.cond.notify_all()

    def next(self, timeout=None):
        """The oldest event, ["close"] once the input has ended, or None after timeout seconds."""
        with self.cond:
            if not self.events and not self.closed:
                self.cond.wait(timeout)
            if self.events:
                return self.events.pop(0)
            return ["close"] if self.closed else None

    def show(self, title, items):
        """Write a view unless it is the one written last."""
        lines = ["view\t" + _clean(title)]
        for item in items:
            kind, ident, enabled, value, text = item[:5]
            options = _options(item[5]) if len(item) > 5 else ""
            lines.append("\t".join(("item", _clean(kind), _clean(ident), "1" if enabled else "0",
                                    _clean(value), _clean(text), options)))
        lines.append("end\n")
        view = "\n".join(lines)
        if view == self.shown:
            return
        self.shown = view
        with _out_lock:
            sys.stdout.write(view)
            sys.stdout.flush()

# ---------------------------------------------------------------------------
# Service client: transport
# ---------------------------------------------------------------------------

SETUP_SECONDS = 15
ADDRESS_SECONDS = 5
RESOLVE_SECONDS = 5

# A proxy's answers to CONNECT that refuse the tunnel itself: forbidden, and
# authentication required (407, or 401 from proxies such as tinyproxy when the
# credentials given are wrong).
TUNNEL_REFUSED = (401, 403, 407)

TUNNEL_HEAD_BYTES = 65536  # the most of a proxy's answer to CONNECT that is read


class _Away(Exception):
    """The server gave no usable reply; never leaves `call`.

    `in_the_way` is true when something between here and the server stopped
    a route: a certificate that did not verify, a proxy that refused the tunnel.
    """

    def __init__(self, server, in_the_way=False):
        super().__init__(server)
        self.in_the_way = in_the_way


def _ours(host):
    """Whether host is one of the service's own names, which the fallback addresses also serve."""
    host = (host or '').lower()
    return any(host == s or host.endswith('.' + s) for s in HOME_SUFFIXES)


def _resolve(host, port):
    """The addresses of host, from the system's resolver."""
    import socket
    return socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM)


def _address(host):
    """Whether host is an IP address rather than a name."""
    import ipaddress
    try:
        ipaddress.ip_address(host)
    except ValueError:
        return False
    return True


def _create_connection(address, timeout=None, source_address=None):
    """A direct socket to the server, so that a slow or failing name server cannot keep the user from it."""
    import socket
    host, port = address[0], address[1]
    box = {}

    def lookup():
        try:
            box['found'] = list(_resolve(host, port))
        except Exception:
            pass

    if _address(host):
        lookup()  # an address asks no name server, so there is nothing to wait for
    else:
        # A hanging resolver must not hold the request: after the wait, whatever
        # it found is used and the lookup is left to finish on its own.
        resolver = threading.Thread(target=lookup, daemon=True)
        resolver.start()
        resolver.join(RESOLVE_SECONDS)
    found = sorted(box.get('found', ()), key=lambda info: info[0] != socket.AF_INET)
    if _ours(host):
        taken = {info[4][:2] for info in found}
        for extra in CLOUDFLARE_V4:
            if (extra, port) not in taken:
                found.append((socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP, '', (extra, port)))
    error = None
    for family, kind, proto, _, sockaddr in found:
        sock = None
        try:
            sock = socket.socket(family, kind, proto)
            sock.settimeout(ADDRESS_SECONDS if timeout is None else min(ADDRESS_SECONDS, timeout))
            if source_address:
                sock.bind(source_address)
            sock.connect(sockaddr)
            sock.settimeout(timeout)
            return sock
        except OSError as exc:
            error = exc
            if sock is not None:
                sock.close()
    raise error or OSError(host + ': no address')


def connection(url, timeout, via, context):
    """An open connection to url, direct or through the proxy via, that a silent network cannot hold."""
    import http.client
    https = url.scheme == 'https'
    port = url.port or (443 if https else 80)
    # Each set-up step is capped; once connected, the reply may take the whole time-out.
    setup = SETUP_SECONDS if timeout is None else min(timeout, SETUP_SECONDS)
    extra = {'context': context} if https else {}
    opener = http.client.HTTPSConnection if https else http.client.HTTPConnection
    # The connection always names the URL's host, so TLS checks the
    # certificate for it also through a tunnel.
    conn = opener(url.hostname, port, timeout=setup, **extra)
    if via:
        conn._create_connection = lambda address, wait, source=None: _tunnel(via, address, wait)
    else:
        conn._create_connection = _create_connection
    try:
        conn.connect()
        conn.sock.settimeout(timeout)
    except BaseException:
        conn.close()
        raise
    return conn


class _NoTunnel(OSError):
    """The proxy answered the CONNECT request with another status than success."""

    def __init__(self, status):
        super().__init__('the proxy refused the tunnel: %d' % status)
        self.status = status


def _tunnel(via, address, timeout):
    """A socket to the proxy via, tunnelled to address by a CONNECT request.

    The proxy's credentials go on this request only: everything after it,
    plain or TLS, passes through the tunnel to the server unseen by the proxy.
    The exchange as a whole waits at most `timeout`, however slowly the proxy
    answers; the socket then has `timeout` afresh for the TLS handshake, which
    the TLS layer bounds as a whole.
    """
    import socket
    host, port = address[0], address[1]
    target = ('[%s]:%d' if ':' in host else '%s:%d') % (host, port)
    head = ['CONNECT %s HTTP/1.1' % target, 'Host: ' + target]
    if via in _PROXY_AUTH:
        head.append('Proxy-Authorization: ' + _PROXY_AUTH[via])
    sock = socket.create_connection(via, timeout)
    try:
        deadline = time.monotonic() + timeout
        sock.sendall(('\r\n'.join(head) + '\r\n\r\n').encode('ascii'))
        status = _tunnel_status(sock, deadline)
        if not 200 <= status < 300:
            raise _NoTunnel(status)
        sock.settimeout(timeout)
    except BaseException:
        sock.close()
        raise
    return sock


def _tunnel_status(sock, deadline):
    """The status of the proxy's answer, whose head must arrive by the deadline.

    The head is read to its blank line and no further: what follows belongs
    to the tunnel.
    """
    head = bytearray()
    while not (head.endswith(b'\n\n') or head.endswith(b'\n\r\n')):
        if len(head) >= TUNNEL_HEAD_BYTES:
            raise OSError('the proxy answered with too long a head')
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError('the proxy did not answer in time')
        sock.settimeout(left)
        byte = sock.recv(1)
        if not byte:
            raise OSError('the proxy closed the connection')
        head += byte
    line = bytes(head).split(b'\n', 1)[0].split()
    if len(line) < 2 or not line[0].startswith(b'HTTP/') or re.fullmatch(rb'[0-9]{3}', line[1]) is None:
        raise OSError('the proxy did not answer in HTTP')
    return int(line[1])


# TLS contexts, each built once and kept for the process: building one loads
# the system's trust store, which costs many times the request it serves. The
# key holds what a context trusts, so another certificate gets a context of its
# own. Connections stay fresh; only the trust settings are shared.
_CONTEXTS = {}


def _domain_context():
    """The context for servers by name: the system's roots and the six public ones, names checked."""
    key = ('domain', TRUST_ROOTS_HEX)
    if key not in _CONTEXTS:
        import ssl
        context = ssl.create_default_context()
        try:
            if TRUST_ROOTS_HEX:
                context.load_verify_locations(cadata=bytes.fromhex(TRUST_ROOTS_HEX))
        except Exception:
            pass
        _CONTEXTS.setdefault(key, context)
    return _CONTEXTS[key]


def _context():
    """The context for the configured server: pinned to its certificate when it is given by address."""
    import urllib.parse
    if not _address(urllib.parse.urlsplit(str(CONFIG.get('server') or '')).hostname or ''):
        return _domain_context()
    # A server given by address has no name to check: it must show exactly
    # the certificate that the host handed over.
    pem = CONFIG.get('cert') or ''
    key = ('pinned', pem)
    if key not in _CONTEXTS:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.check_hostname = False
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(cadata=pem)
        _CONTEXTS.setdefault(key, context)
    return _CONTEXTS[key]


# Credentials of the proxy setting, by the (host, port) that system_proxy
# returns: a Proxy-Authorization value, sent on the CONNECT request only. They
# live here and nowhere else, so no route, report, view or error text shows them.
_PROXY_AUTH = {}


def system_proxy():
    """The user's proxy as (host, port), or None; its credentials go to _PROXY_AUTH."""
    import urllib.parse
    import urllib.request
    try:
        proxies = urllib.request.getproxies()
        value = proxies.get('https') or proxies.get('http') or proxies.get('all')
        if not value:
            return None
        if '://' not in value:
            value = 'http://' + value
        parts = urllib.parse.urlsplit(value)
        if parts.scheme not in ('http', 'https') or not parts.hostname:
            return None
        via = parts.hostname, parts.port or 8080
        if parts.username is None:
            _PROXY_AUTH.pop(via, None)
        else:
            pair = (urllib.parse.unquote_to_bytes(parts.username) + b':'
                    + urllib.parse.unquote_to_bytes(parts.password or ''))
            _PROXY_AUTH[via] = 'Basic ' + base64.b64encode(pair).decode('ascii')
        return via
    except Exception:
        return None


def _routes():
    """The routes to try in order: the one that last carried a request, then the other.

    The proxy setting is looked up only once the direct route has failed: the
    look-up (the environment, on Windows the registry) costs a good part of a
    request on a fast network.
    """
    via = ROUTE['via']
    if via is not None:
        yield via
        yield None
        return
    yield None
    proxy = system_proxy()
    if proxy:
        yield proxy


def _tls_for(scheme, pinned):
    """The TLS context for a URL's scheme: none for plain HTTP."""
    if scheme == 'http':
        return None
    return _context() if pinned else _domain_context()


def _request(url, path, body, headers, timeout, pinned, most=None):
    """The first reply a route gives to one request: (status, body, headers, route).

    A route that fails in any way hands over to the next, so a stale proxy
    setting or a blocked direct path costs one attempt, not the request. The
    body is read whole, or its first `most` bytes. With no reply on any route
    this raises _Away, saying whether something stood in the way.
    """
    import ssl
    in_the_way = False
    for via in _routes():
        conn = None
        try:
            conn = connection(url, timeout, via, _tls_for(url.scheme, pinned))
            conn.request('GET' if body is None else 'POST', path or '/', body, headers or {})
            answer = conn.getresponse()
            return answer.status, answer.read(most), answer.headers, via
        except ssl.SSLCertVerificationError:
            in_the_way = True
        except _NoTunnel as refusal:
            # A proxy that answers proves the network works and stands in the way.
            in_the_way = in_the_way or refusal.status in TUNNEL_REFUSED
        except Exception:
            pass
        finally:
            if conn is not None:
                conn.close()
    raise _Away(url.geturl(), in_the_way)

# ---------------------------------------------------------------------------
# Service client: call policy
# ---------------------------------------------------------------------------

PREFER_SECONDS = 600

# Result codes that the loader raises or acts on.
CODE_UNVERIFIED = '130'    # the core archive failed verification
CODE_UNREACHED = '131'     # no API server could be reached
CODE_HOME = '150'          # the installation is moved to a home server
CODE_SERVER_FAULT = '199'  # an error reply without a usable code


class Refused(Exception):
    """A service result code. `use` exists only when a server reply produced
    the refusal; readers take a missing `use` as empty."""

    def __init__(self, code, use=None):
        super().__init__(code)
        self.code = str(code)
        if use is not None:
            self.use = use


def release_key_id():
    """The release key's short digest, which tells the service which edition asks."""
    import hashlib
    try:
        key = base64.b64decode(CONFIG.get('release_key') or '', validate=True)
    except (ValueError, TypeError):
        return ''
    return hashlib.sha256(key).hexdigest()[:16] if key else ''


def _is_away(status, data):
    """A failure reply that did not come from the service itself (its errors carry a JSON body)."""
    return status >= 500 and not data.lstrip().startswith(b'{')


def _call_one(server, path, body, headers, timeout, pinned):
    """One server's reply, or Refused with its code; _Away tells the server order to ask the other."""
    import urllib.parse
    sent = {
        'X-Platform': CONFIG.get('platform') or ('win' if WIN else 'mac'),
        'X-Release-Key': release_key_id(),
    }
    for name, value in (headers or {}).items():
        for own in [k for k in sent if k.lower() == name.lower()]:
            del sent[own]
        sent[name] = value
    status, data, answer_headers, via = _request(
        urllib.parse.urlsplit(server), path, body, sent, timeout, pinned)
    ROUTE['via'] = via  # the route carried a reply, also one that says the server is away
    if _is_away(status, data):
        raise _Away(server)
    REACHED['at'] = time.time()
    if status < 400:
        return data, answer_headers
    try:
        content = json.loads(data)
    except (ValueError, RecursionError):  # a body nested too deeply is no JSON to us either
        content = None
    if not isinstance(content, dict):
        raise Refused(CODE_SERVER_FAULT, '')
    code = str(content.get('code') or '') or CODE_SERVER_FAULT
    use = content.get('use') if code == CODE_HOME else None
    raise Refused(code, '' if use is None else use)


def _call_order(path, body, headers, timeout):
    """The reply of the first server that answers, the one that last worked first; a refusal is final."""
    main = str(CONFIG.get('server') or '').rstrip('/')
    other = None if HOME['url'] else BACKUP.get(main)
    order = [main, other] if other else [main]
    if other and PREFER['url'] == other and time.time() < PREFER['until']:
        order.reverse()
    kept = None
    for place, server in enumerate(order):
        try:
            reply = _call_one(server, path, body, headers, timeout, server == main)
        except _Away:
            continue
        except Refused as refusal:
            # A preferred backup's refusal waits: the main server's own
            # answer, if it gives one, wins.
            if server != main and main in order[place + 1:]:
                kept = refusal
                continue
            raise
        if server == main:
            PREFER['url'] = ''
            PREFER['until'] = 0
        else:
            PREFER['url'] = server
            PREFER['until'] = time.time() + PREFER_SECONDS
        return reply
    if kept is not None:
        raise kept
    raise Refused(CODE_UNREACHED)


def call(path, body=None, headers=None, timeout=30, server=None):
    """One request to the service; all go through here, so fail-over and the move home live in one place."""
    if server:
        try:
            return _call_one(server, path, body, headers, timeout, False)
        except _Away:
            raise Refused(CODE_UNREACHED) from None
    try:
        return _call_order(path, body, headers, timeout)
    except Refused as refusal:
        if refusal.code != CODE_HOME or not set_home(getattr(refusal, 'use', '')):
            raise
    return _call_order(path, body, headers, timeout)

# ---------------------------------------------------------------------------
# Service client: home server
# ---------------------------------------------------------------------------

# The home URL that the service named, kept in the data folder so that the
# next loader (either mode) starts on the home server directly.
HOME_FILE = 'home.txt'


def _home_url(value):
    """The home URL that value names, or empty text when it is not one directly under our domain."""
    if isinstance(value, (list, tuple)) and value:
        value = value[0]
    text = ('' if value is None else str(value)).strip().rstrip('/')
    for suffix in HOME_SUFFIXES:
        if re.fullmatch(r'https://[a-z0-9-]+\.' + re.escape(suffix), text):
            return text
    return ''


def _remembered_home():
    """The home URL kept by an earlier loader, or empty text."""
    try:
        with open(_path(HOME_FILE), encoding='utf-8') as stored:
            return stored.read()
    except (OSError, ValueError):
        return ''


def set_home(value):
    """Make the home server the service named the only one, for this loader and the next; False if none."""
    url = _home_url(value)
    if not url:
        return False
    changed = url != HOME['url'] or url != str(CONFIG.get('server') or '').rstrip('/')
    HOME['url'] = url
    CONFIG['server'] = url
    if changed:
        ROUTE['via'] = None
        try:
            if _remembered_home() != url:
                _write_text(HOME_FILE, url)
        except OSError:
            pass
        try:
            prepare_folder()
        except OSError:
            pass
    return True


def load_home():
    """Start on the home server that an earlier loader was moved to, if any."""
    remembered = _remembered_home()
    if remembered:
        set_home(remembered)


def _write_text(name, text):
    """Write a text file of the data folder."""
    with open(_path(name), 'w', encoding='utf-8') as out:
        out.write(text)


def prepare_folder():
    """Write the files through which the core learns its server."""
    os.makedirs(ROOT, exist_ok=True)
    if CONFIG.get('cert'):
        _write_text('server-cert.pem', CONFIG['cert'])
    servers = {'servers': [{'url': CONFIG.get('server'), 'cert': 'server-cert.pem'}]}
    if HOME['url']:
        servers['only'] = True
    _write_text('servers.json', json.dumps(servers, indent=2))
    if not os.path.exists(_path('devices.json')):
        devices = {'devices': [{'mumu': 0, 'name': 'Device 1', 'console': 8851}]}
        _write_text('devices.json', json.dumps(devices, indent=2))


# ---------------------------------------------------------------------------
# Connection diagnosis
# ---------------------------------------------------------------------------

_NET_LOCK = threading.Lock()

PROBE_SECONDS = 6.0
PROBE_WAIT_SECONDS = 15
PROBE_BYTES = 4096
REUSE_SECONDS = 60.0
DOWN_SECONDS = 600.0


def _probe(url, path='/ping', timeout=PROBE_SECONDS, pinned=False):
    """What one URL answers, as a probe state; a probe changes no route and no REACHED."""
    import urllib.parse
    target = urllib.parse.urlsplit(url + path)
    try:
        status, data, _, _ = _request(target, target.path, None, None, timeout, pinned, PROBE_BYTES)
    except _Away as away:
        return 'tls' if away.in_the_way else 'none'
    return 'away' if _is_away(status, data) else 'ok'


def _probe_all(urls, main):
    """Probe every URL at once, so a diagnosis takes as long as its slowest probe."""
    boxes = {url: {} for url in urls}

    def run(url):
        boxes[url]['state'] = _probe(url, '/ping', PROBE_SECONDS, url == main)

    threads = [threading.Thread(target=run, args=(url,), daemon=True) for url in urls]
    for thread in threads:
        thread.start()
    states = {}
    for url, thread in zip(urls, threads):
        thread.join(PROBE_WAIT_SECONDS)
        # A probe still running counts as no reply; its late result is dropped.
        states[url] = 'none' if thread.is_alive() else boxes[url].get('state', 'none')
    return states


def why_131(max_age=REUSE_SECONDS):
    """Why no server could be reached, as a diagnosis kind, so that the user is told what to do."""
    # One diagnosis at a time: a caller that waited for it finds it fresh and shares it.
    with _NET_LOCK:
        now = time.time()
        if NET['kind'] and now - NET['at'] < max_age and NET['at'] > REACHED['at']:
            return NET['kind']
        main = str(CONFIG.get('server') or '').rstrip('/')
        backup = BACKUP.get(main)
        urls = []
        for url in (main, backup) + tuple(SERVER_NAMES):
            if url and url not in urls:
                urls.append(url)
        states = _probe_all(urls, main)
        seen = set(states.values())
        if states.get(main) == 'ok':
            kind = 'blocked'
        elif backup and states.get(backup) == 'ok':
            kind = 'switched'
            PREFER['url'] = backup
            PREFER['until'] = time.time() + PREFER_SECONDS
        elif seen & {'away', 'ok'}:
            kind = 'down'
        elif 'tls' in seen:
            kind = 'in_the_way'
        elif _probe(INTERNET_CHECK, '', PROBE_SECONDS, False) in ('ok', 'away'):
            kind = 'not_reached'
        else:
            kind = 'offline'
        NET.update(kind=kind, text=NET_WORDS[kind], at=time.time(), states=states)
        return kind


def server_down(within=DOWN_SECONDS):
    """Whether a recent diagnosis found our servers down and no reply has come since."""
    return (NET['kind'] == 'down' and time.time() - NET['at'] < within
            and NET['at'] > REACHED['at'])

# ---------------------------------------------------------------------------
# Message tables
# ---------------------------------------------------------------------------

NET_WORDS = {
    'down': "Our server is down right now; we're on it. Nothing to send us: Zelmora Pro reconnects by itself.",
    'switched': 'One of our servers is down; Zelmora Pro is moving to the other one. It reconnects by itself in a few seconds.',
    'blocked': 'Our servers are up, but Zelmora Pro cannot connect to them from this computer. Check your internet, turn off VPN, or allow Zelmora Pro in your firewall / antivirus, then press Try again.',
    'in_the_way': "Something on this computer is in the way of Zelmora Pro's connection (an antivirus web shield, a VPN or a proxy). Allow Zelmora Pro in it or turn it off, then press Try again.",
    'not_reached': 'Your internet works, but our server cannot be reached from this computer. If a VPN, firewall or antivirus is on, turn it off or allow Zelmora Pro. Zelmora Pro keeps trying by itself.',
    'offline': 'This computer is not connected to the internet. Check your connection (and turn off VPN if one is on). Zelmora Pro keeps trying by itself.',
}

WORDS = {
    '116': 'Updating Zelmora Pro...',
    '117': 'Clash Royale was updated. Waiting for Zelmora Pro to be updated.',
    '118': 'Error 118: The server is full right now. Try again in a few minutes.',
    '146': 'Game is outdated. Please update Clash Royale (Google Play Store), then press Start consoles.',
    '207': 'Running a little slow right now.',
    '210': 'The game has frozen: Clash Royale lost its connection to its own servers (your internet or VPN), not Zelmora Pro. It goes on by itself when the game reconnects.',
}

HELP = {
    '114': 'The console has not checked in. Stop the consoles and start them again.',
    '116': 'Zelmora Pro is updating itself. Wait a minute.',
    '117': 'Clash Royale was updated and Zelmora Pro is being updated for it. Nothing to do: wait, we post at ' + WEB_SITE + " when it's back.",
    '118': 'The server is full right now. Try again in a few minutes.',
    '119': 'Too many decisions at once from your computer: some moves were skipped. It passes by itself.',
    '124': 'Too many downloads or starts in an hour. Wait an hour and try again.',
    '125': 'Zelmora Pro could not be downloaded right now. Try again later; ask us if it repeats.',
    '130': 'Zelmora Pro could not check the files it downloaded. Download Zelmora Pro again from ' + WEB_SITE + ' and install it over the old one; if it repeats, open a Technical issue ticket at ' + WEB_SITE + '.',
    '132': 'Python or its libraries could not be downloaded. Try again in a few minutes; if it repeats, open a Technical issue ticket at ' + WEB_SITE + '.',
    '133': 'The downloaded Python did not pass its check. Delete the runtime folder (Windows: %LOCALAPPDATA%\\Zelmora\\runtime, Mac: ~/Library/Application Support/Zelmora/runtime) and start Zelmora Pro again; if it repeats, download Zelmora Pro again.',
    '134': 'Python or its libraries could not be unpacked. You need Windows 10 version 1803 or newer and free disk space; an antivirus may be blocking it.',
    '136': 'Zelmora Pro stopped unexpectedly. Press Continue and it starts again. It was reported to us automatically: nothing to send us.',
    '146': 'Your Clash Royale is older than the version Zelmora Pro supports. Update Clash Royale from the Google Play Store in MuMu, then press Start consoles.',
    '151': "Zelmora Pro's check with the server is taking too long. It tries again by itself. Check your internet, turn off VPN or allow Zelmora Pro in your firewall; if it stays, close and reopen Zelmora Pro.",
    '199': 'Something went wrong on our server. Zelmora Pro tries again by itself; nothing to send us.',
    '201': 'Your MuMu device is not reachable (closed or restarting). Zelmora Pro reconnects by itself; if it stays like that, restart the MuMu device.',
    '202': 'Another program already reads this MuMu device. Close any other bot, console or script that uses this device.',
    '203': 'Clash Royale is not running on the device. Wait: Zelmora Pro opens the game by itself.',
    '204': 'Zelmora Pro cannot read the game right now and is reconnecting. Wait; if it stays, restart Clash Royale.',
    '205': 'The game has not answered for a few seconds (the device may be frozen). Restart the MuMu device.',
    '206': 'The reader could not start on your MuMu device. Restart the MuMu device, then press Start consoles. It was reported to us automatically: nothing to send us.',
    '207': 'Playing, but moves arrive late: the connection between this computer and our server is slow (often a VPN or a busy network). Zelmora Pro keeps playing. With a VPN, choose a server near you or turn it off.',
    '208': 'Something in this battle could not be shown to the AI. Nothing to do. It was reported to us automatically: nothing to send us.',
    '209': 'The MuMu screen is not 900 x 2000. In MuMu: Display, Custom 900 x 2000, DPI 300, then restart the device.',
    '221': 'MuMu Player is not installed. Install MuMu Player (Windows: MuMu Player 12 or newer; Mac: MuMu Player Pro), then press Start consoles.',
    '222': 'The MuMu device is not running. Open MuMu, start the device (or choose the right one under MuMu device), then press Start consoles.',
    '223': "Your MuMu device is not rooted. In MuMu, open the device's settings, turn Root permission on, restart the device, then press Start consoles.",
    '224': 'The MuMu screen is not 900 x 2000. Close Clash Royale on the device and press Start consoles (Zelmora Pro then sets the screen itself), or set it in MuMu: Display, Custom 900 x 2000, DPI 300.',
    '225': 'Clash Royale is not installed on this MuMu device. Install it from Google Play (not the MuMu App Store) and log in, then press Start consoles.',
    '226': "Zelmora Pro's tools could not be copied to the MuMu device. Restart the MuMu device, then press Start consoles.",
    '227': "A console could not start. On a Mac: tonight's update had a bug, fixed in Mac 2026.11.19.0911 - quit Zelmora Pro fully (Cmd+Q) and open it again. On Windows: press Stop consoles, quit Zelmora Pro, open it again and press Start consoles; still 227? restart the computer, open MuMu first, then Zelmora Pro.",
    '228': 'No MuMu device is ready. Fix the error shown above it, or choose a device under MuMu device.',
    '229': 'Another program already reads this MuMu device. Close it, or choose another device under MuMu device.',
    '230': 'No free port for the console. Restart the computer, then press Start consoles.',
    '231': 'MuMu did not take the new screen size. Set it by hand in MuMu: Display, Custom 900 x 2000, DPI 300, then restart the device.',
    '236': 'Starting took too long twice. Restart MuMu, then press Start consoles. It was reported to us automatically: nothing to send us.',
    '237': 'The console cannot reach the Zelmora Pro server. Check your internet, allow Zelmora Pro in your firewall or antivirus, then press Stop consoles and Start consoles.',
}


def words(code):
    """The short text of a result code."""
    code = '' if code is None else str(code)
    return WORDS.get(code, 'Error ' + code)


def explain(code):
    """The full text of a result code for an error line."""
    code = '' if code is None else str(code)
    if code == CODE_UNREACHED:
        return 'Error 131: ' + (NET['text'] if NET['kind'] else
                                'Zelmora Pro cannot reach its server. Checking why...')
    if code in HELP:
        short = WORDS.get(code, '')
        if short and not short.startswith('Error'):
            return HELP[code]
        return 'Error ' + code + ': ' + HELP[code]
    return words(code)


# ---------------------------------------------------------------------------
# Core delivery and in-memory archive
# ---------------------------------------------------------------------------


# The interpreter's own file functions, taken before the overlay replaces them.
_real = {"open": io.open, "stat": os.stat, "lstat": os.lstat, "listdir": os.listdir,
         "scandir": os.scandir, "access": os.access}

_ROOTS = {}  # ROOT -> its roots, in the form _rel compares with


def fetch_core():
    """The core archive, verified against the release key; Refused "130" when it does not verify."""
    body, headers = call("/core", timeout=300)
    try:
        manifest = base64.b64decode(headers.get("X-Manifest") or "")
        signature = base64.b64decode(headers.get("X-Signature") or "")
    except Exception:
        raise Refused(CODE_UNVERIFIED) from None
    if _core_fault(body, manifest, signature, CONFIG.get("release_key") or "", CONFIG.get("platform")):
        raise Refused(CODE_UNVERIFIED)
    return body


def _core_fault(body, manifest_bytes, signature, release_key, platform):
    """Why a core archive fails its verification, or None when it passes.

    "signature": the manifest is not signed with 'release_key' (base64 of the
    Ed25519 public key); "manifest": the manifest is not a JSON object;
    "platform": it names another platform; "archive": 'body' is not the size
    and SHA-256 it names. The release tools check a store with this too.
    """
    import hashlib
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

    try:
        key = Ed25519PublicKey.from_public_bytes(base64.b64decode(release_key))
        key.verify(signature, manifest_bytes)
    except Exception:
        return "signature"
    try:
        manifest = json.loads(manifest_bytes)
    except Exception:
        manifest = None
    if not isinstance(manifest, dict):
        return "manifest"
    if manifest.get("platform") != platform:
        return "platform"
    if manifest.get("size") != len(body) or manifest.get("sha256") != hashlib.sha256(body).hexdigest():
        return "archive"
    return None


def _stored(member, name):
    """Whether a tar member goes into the tables: regular files with plain relative names only."""
    parts = name.split("/")
    # Empty and "." parts are left out as well: no normalised path could ever
    # reach such a name, and they would show up as odd directory children.
    return (member.isreg() and "__pycache__" not in name
            and not any(part in ("", ".", "..") for part in parts))


def unpack(archive):
    """Fill FILES, DIRS and LOWER from a tar archive (plain or compressed); nothing touches the disk."""
    import tarfile
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:*") as tar:
        for member in tar:
            name = member.name.lstrip("./")
            if _stored(member, name):
                FILES[name] = tar.extractfile(member).read()
    for name in FILES:
        parts = name.split("/")
        for depth, part in enumerate(parts):
            DIRS.setdefault("/".join(parts[:depth]), set()).add(part)
    for name in list(FILES) + list(DIRS):
        LOWER[name.lower()] = name
    os.environ["ZELMORA_IN_MEMORY"] = "1"


def _root_form(root):
    """A root as _rel compares with it: the root itself and the root with a separator behind it."""
    key = root.lower() if WIN else root
    return key, key if key.endswith(os.sep) else key + os.sep


def _roots():
    """The data folder and, when links or junctions make it differ, its real path."""
    roots = _ROOTS.get(ROOT)
    if roots is None:
        base = os.path.normpath(ROOT)
        _ROOTS.clear()
        # Stored before realpath runs: once the overlay is on, realpath's own
        # lstat calls come back here and must find an answer.
        _ROOTS[ROOT] = roots = [_root_form(base)]
        real = os.path.normpath(os.path.realpath(ROOT))
        if real != base:
            roots.append(_root_form(real))
    return roots


def _rel(path):
    """The archive name of a path inside the data folder, or None."""
    # The overlay maps every path that is stat-ed or opened, so the common
    # case stays short: an absolute text path without "." or ".." parts and
    # without doubled separators is already normal.
    if WIN or path.__class__ is not str or path[:1] != "/" or "/." in path or "//" in path:
        try:
            path = os.fspath(path)
        except TypeError:
            return None
        if isinstance(path, bytes):
            path = path.decode("utf-8", "surrogateescape")
        path = os.path.abspath(path)
    key = path.lower() if WIN else path
    for root, prefix in _ROOTS.get(ROOT) or _roots():
        # A root matches only whole: ".../Zelmoras" is not inside ".../Zelmora".
        if key.startswith(prefix) or key == root:
            rest = path[len(root):].replace("\\", "/").strip("/")
            break
    else:
        return None
    if rest in FILES or rest in DIRS:
        return rest
    if WIN:
        return LOWER.get(rest.lower())
    return None


def _fake_stat(rel):
    """The status of an archive entry: a read-only file or directory, times 0."""
    if rel in FILES:
        return os.stat_result((stat.S_IFREG | 0o444, 0, 0, 1, 0, 0, len(FILES[rel]), 0, 0, 0))
    return os.stat_result((stat.S_IFDIR | 0o555, 0, 0, 1, 0, 0, 0, 0, 0, 0))


def _disk_stat(path):
    try:
        return _real["stat"](path)
    except (OSError, ValueError, TypeError):
        return None


def _on_disk(path):
    return _disk_stat(path) is not None


def _open(file, mode="r", buffering=-1, encoding=None, errors=None, newline=None,
          closefd=True, opener=None):
    """open: archive files are read from memory; everything else, and every write, goes to disk."""
    if isinstance(mode, str) and not any(flag in mode for flag in "wax+"):
        rel = _rel(file)
        if rel in FILES:
            data = io.BytesIO(FILES[rel])
            if "b" in mode:
                return data
            return io.TextIOWrapper(data, encoding or "utf-8", errors, newline)
    return _real["open"](file, mode, buffering, encoding, errors, newline, closefd, opener)


def _os_stat(path, *, dir_fd=None, follow_symlinks=True):
    """os.stat: the disk wins; an archive entry missing from the disk gets a fake status."""
    # A path relative to a directory descriptor (dir_fd, as shutil.rmtree
    # uses them) is not relative to the current folder: it stays on disk.
    if dir_fd is None:
        rel = _rel(path)
        if rel is not None and not _on_disk(path):
            return _fake_stat(rel)
        if follow_symlinks:
            return _real["stat"](path)  # the plain call: this is the overlay's busiest path
    return _real["stat"](path, dir_fd=dir_fd, follow_symlinks=follow_symlinks)


def _os_lstat(path, *, dir_fd=None):
    if dir_fd is None:
        rel = _rel(path)
        if rel is not None and not _on_disk(path):
            return _fake_stat(rel)
        return _real["lstat"](path)
    return _real["lstat"](path, dir_fd=dir_fd)


def _virtual_names(path):
    """The sorted union of the disk's and the archive's names of an archive directory, else None."""
    rel = _rel(path)
    if rel not in DIRS:
        return None
    try:
        names = set(_real["listdir"](path))
    except OSError:
        names = set()
    children = DIRS[rel]
    if isinstance(os.fspath(path), bytes):
        children = {os.fsencode(child) for child in children}
    return sorted(names | children)


def _listdir(path="."):
    names = _virtual_names(path)
    return _real["listdir"](path) if names is None else names


def _scandir(path="."):
    names = _virtual_names(path)
    if names is None:
        return _real["scandir"](path)
    base = os.fspath(path)
    return _Scan([_Entry(name, os.path.join(base, name)) for name in names])


class _Entry:
    """An entry of the overlay's scandir, answered by the overlay."""

    def __init__(self, name, path):
        self.name = name
        self.path = path

    def __fspath__(self):
        return self.path

    def __repr__(self):
        return "<_Entry %r>" % (self.name,)

    def is_dir(self, *, follow_symlinks=True):
        return _isdir(self.path)

    def is_file(self, *, follow_symlinks=True):
        return _isfile(self.path)

    def is_symlink(self):
        return False

    def is_junction(self):
        return False

    def stat(self, *, follow_symlinks=True):
        return _os_stat(self.path)

    def inode(self):
        return 0


class _Scan:
    """The overlay's scandir iterator; also a context manager, like the real one."""

    def __init__(self, entries):
        self._entries = iter(entries)

    def __iter__(self):
        return self

    def __next__(self):
        return next(self._entries)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        return None

    def close(self):
        return None


def _access(path, mode, *args, **kwargs):
    """os.access: reading an archive entry that the disk lacks is allowed; writing never is."""
    if not mode & os.W_OK and not (kwargs and kwargs.get("dir_fd") is not None):
        if _rel(path) is not None and not _on_disk(path):
            return True
    return _real["access"](path, mode, *args, **kwargs)


def _makedirs(name, mode=0o777, exist_ok=False):
    """os.makedirs that asks only the disk whether a parent exists, so archive-only folders get created."""
    head, tail = os.path.split(name)
    if not tail:
        head, tail = os.path.split(head)
    if head and tail and not _on_disk(head):
        _makedirs(head, exist_ok=True)
    try:
        os.mkdir(name, mode)
    except OSError:
        found = _disk_stat(name)
        if not exist_ok or found is None or not stat.S_ISDIR(found.st_mode):
            raise


def _exists(path):
    return _rel(path) is not None or _on_disk(path)


def _isfile(path):
    if _rel(path) in FILES:
        return True
    found = _disk_stat(path)
    return found is not None and stat.S_ISREG(found.st_mode)


def _isdir(path):
    rel = _rel(path)
    if rel in DIRS and rel not in FILES:
        return True
    found = _disk_stat(path)
    return found is not None and stat.S_ISDIR(found.st_mode)


def _getsize(path):
    rel = _rel(path)
    if rel in FILES and not _on_disk(path):
        return len(FILES[rel])
    # The real stat: an archive-only directory has no size and raises here.
    return _real["stat"](path).st_size

# ---------------------------------------------------------------------------
# Error reports
# ---------------------------------------------------------------------------

REPORT_CHARS = 6000
REPORT_SECONDS = 10
_PROFILE = {}
_HOMES = {}  # home folder -> its pattern

# The backslash that starts an escape, as texts carry it: plain, or itself
# escaped once, twice or three times (one, two, four or eight backslashes).
# The longest run that fits is kept: a text escapes all its backslashes alike,
# and long runs of backslashes stay cheap to scan.
_ESCAPE = r'\\(?>(?:\\{7}|\\{3}|\\)?)'
# A path separator as texts carry it: as JSON's escaped slash, as backslashes
# (possibly escaped, see above) or the escape \u005c or \u002f, plain, or
# URL-encoded once or twice. Each form starts with its own character, so a
# text is scanned fast.
_SEP = r'(?:\\/|' + _ESCAPE + r'(?i:u00(?:5c|2f))?|/|%(?i:(?:25)?(?:5c|2f)))'
_POSIX_SEP = r'(?:\\/|' + _ESCAPE + r'(?i:u002f)|/|%(?i:(?:25)?2f))'
# What follows a drive letter: its colon, the "|" of an old file URL or the
# "$" of an administrative share (\\localhost\D$), plain or URL-encoded.
_COLON = r'(?:[:|$]|%(?i:(?:25)?(?:3a|7c|24)))'

# An escape that stands for a character from U+00A0 up, as JSON writes a name
# (\uXXXX, surrogates included) and Python's ascii() and repr() do for text
# (\xXX, \uXXXX, \UXXXXXXXX) and for bytes (\xXX for each byte of well-formed
# UTF-8). Only these belong to a user's folder name in a profile path: any
# other backslash ends it, so C:\Users\bob\x86\lib keeps its \x86\lib.
_FROM_A0 = r'(?:00[a-f][0-9a-f]|0[1-9a-f][0-9a-f]{2}|[1-9a-f][0-9a-f]{3})'
_CONT = r'[89ab][0-9a-f]'
_UTF8 = (  # each well-formed sequence: its first byte, then the bytes that follow
    (r'(?:c[2-9a-f]|d[0-9a-f])', _CONT),
    (r'e0', r'[ab][0-9a-f]', _CONT),
    (r'e[1-9a-cef]', _CONT, _CONT),
    (r'ed', r'[89][0-9a-f]', _CONT),
    (r'f0', r'(?:9[0-9a-f]|[ab][0-9a-f])', _CONT, _CONT),
    (r'f[1-3]', _CONT, _CONT, _CONT),
    (r'f4', r'8[0-9a-f]', _CONT, _CONT),
)
_NAME_ESCAPE = (
    _ESCAPE + r'(?i:u' + _FROM_A0 + r'|U(?:0000' + _FROM_A0 + r'|000[1-9a-f][0-9a-f]{4}|0010[0-9a-f]{4})'
    + r'|x(?:' + '|'.join(first + ''.join(_ESCAPE + 'x' + byte for byte in rest) for first, *rest in _UTF8)
    + r'|[a-f][0-9a-f]))')


def _profile_pattern():
    if 'pattern' not in _PROFILE:
        blank = r'(?: |\+|%(?:25)?20)'
        _PROFILE['pattern'] = re.compile(
            r'(?:[a-z]' + _COLON + r')?' + _SEP
            + r'(?:users|documents' + blank + r'and' + blank + r'settings)' + _SEP
            + r'(?:[^\\/\r\n"\'<>|:*?%]|%(?!(?:25)?(?:5c|2f))|' + _NAME_ESCAPE + r')+'
            r'|' + _POSIX_SEP + r'(?:home' + _POSIX_SEP + r'(?:[^/\s"\'\\%]|(?!' + _POSIX_SEP + r')[\\%])+'
            r'|var' + _POSIX_SEP + r'root)',
            re.IGNORECASE)
    return _PROFILE['pattern']


def _short_path(path):
    """The 8.3 short form Windows gives a path, or None; never guessed."""
    if not WIN:
        return None
    try:
        import ctypes
        buffer = ctypes.create_unicode_buffer(32768)
        size = ctypes.windll.kernel32.GetShortPathNameW(path, buffer, len(buffer))
        return buffer.value if 0 < size < len(buffer) else None
    except Exception:
        return None


def _hex(text):
    """text with each hexadecimal letter matched in either case."""
    return re.sub(r'[a-f]', lambda letter: '[%s%s]' % (letter[0], letter[0].upper()), text)


def _spelled_char(char, windows):
    """A pattern for one character of a known name in every spelling a text may hold it in.

    Itself; URL-encoded, once or twice, as its UTF-8 bytes or, below U+0100,
    its Latin-1 byte; or escaped: \\xXX below U+0100, \\uXXXX for each UTF-16
    unit, \\UXXXXXXXX, and its UTF-8 bytes as \\xXX. In a Windows path the
    escapes of its other letter case count too.
    """
    escapes, encoded = [], []
    for form in (char, char.lower(), char.upper()) if windows else (char,):
        if len(form) != 1:
            continue
        code = ord(form)
        units = form.encode('utf-16-be', 'surrogatepass')
        escapes.append(_ESCAPE.join('u' + units[i:i + 2].hex() for i in range(0, len(units), 2)))
        escapes.append('U%08x' % code)
        if code < 0x100:
            escapes.append('x%02x' % code)
            encoded.append('%02x' % code)
        if code >= 0x80:
            utf8 = form.encode('utf-8', 'surrogatepass')
            escapes.append(_ESCAPE.join('x%02x' % byte for byte in utf8))
            encoded.append('%(?:25)?'.join('%02x' % byte for byte in utf8))
    if char == ' ':
        encoded.append('2b')  # the "+" of a form, encoded once more
    return (r'(?:' + re.escape(char) + (r'|\+' if char == ' ' else '')
            + r'|' + _ESCAPE + r'(?:' + '|'.join(map(_hex, dict.fromkeys(escapes))) + r')'
            + r'|%(?:25)?(?:' + '|'.join(map(_hex, dict.fromkeys(encoded))) + r'))')


def _spelled(path, windows):
    """A pattern for a path in every spelling a text may hold it in.

    Each name in the path may be written composed or decomposed (NFC or NFD).
    """
    import unicodedata
    parts = []
    # The drive letter is matched as itself: no spelling escapes or encodes it.
    if windows and re.match(r'[A-Za-z]:', path):
        parts.append(re.escape(path[0]))
        path = path[1:]
    for token in re.split(r'([\\/:])', path):
        if token in ('\\', '/'):
            parts.append(_SEP if windows else _POSIX_SEP)
        elif token == ':':
            parts.append(_COLON)
        elif token:
            forms = dict.fromkeys([token] + [unicodedata.normalize(form, token) for form in ('NFC', 'NFD')])
            parts.append(r'(?:' + '|'.join(''.join(_spelled_char(char, windows) for char in form)
                                          for form in forms) + r')')
    return ''.join(parts)


def _home_pattern(home):
    """The home folder and its short form; case-blind where the home is a Windows path."""
    pattern = _HOMES.get(home)
    if pattern is None:
        windows = WIN or '\\' in home or re.match(r'[A-Za-z]:', home) is not None
        forms = [home]
        short = _short_path(home)
        if short and short != home:
            forms.append(short)
        forms.sort(key=len, reverse=True)
        pattern = re.compile('|'.join(_spelled(form, windows) for form in forms),
                             re.IGNORECASE if windows else 0)
        _HOMES[home] = pattern
    return pattern


def private_paths(text):
    """Return 'text' with the user's home folder and profile paths replaced by '~'.

    The home folder is matched in every spelling a text may carry it in
    (separators and characters escaped or URL-encoded, composed or decomposed,
    and its short form on Windows). Then in any other user-profile path
    (Users\\NAME, Documents and Settings\\NAME, /home/NAME, /var/root) the
    part up to and including the user's folder name is replaced too. A 'text'
    that is not a str, or is empty, is returned unchanged.
    """
    if not isinstance(text, str) or not text:
        return text
    home = os.path.expanduser('~')
    if home and home not in ('~', '/', '\\'):
        text = _home_pattern(home).sub('~', text)
    return _profile_pattern().sub('~', text)


def report(where, text):
    """Send an error report to the service; never raise.

    'where' names the place of the failure and 'text' describes it (a
    traceback, say). Both pass through private_paths, 'text' is cut to its
    last REPORT_CHARS characters, and CONFIG['version'] goes with them. The
    report is posted to "/report" through call, with its fail-over and a
    time-out of REPORT_SECONDS. A 'text' that is not a str is not sent; a
    report that cannot be sent is dropped.
    """
    try:
        if not isinstance(text, str):
            return
        version = CONFIG.get('version')
        body = {
            'where': private_paths(where),
            'error': private_paths(text)[-REPORT_CHARS:],
            'version': '' if version is None else str(version),
        }
        call('/report', json.dumps(body).encode('utf-8'),
             {'Content-Type': 'application/json'}, REPORT_SECONDS)
    except Exception:
        pass


# ---------------------------------------------------------------------------
# In-memory imports and installation
# ---------------------------------------------------------------------------


def _archive_path(rel):
    """Where an archive name appears: inside the data folder, with the platform's separator."""
    return _path(*rel.split("/"))


class Loader:
    """Runs one archive source file as a module, compiled from memory; no bytecode is read or written."""

    def __init__(self, rel):
        self.rel = rel

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        module.__file__ = _archive_path(self.rel)
        # dont_inherit: the loader's own future imports must not reach the core.
        code = compile(FILES[self.rel], module.__file__, "exec", dont_inherit=True)
        exec(code, module.__dict__)

    def get_source(self, fullname):
        return FILES[self.rel].decode("utf-8", "replace")


class Finder:
    """Finds the core's modules and packages in the archive, ahead of every other finder."""

    @staticmethod
    def _candidates(fullname, path):
        tail = fullname.rpartition(".")[2]
        for entry in sys.path if path is None else path:
            if isinstance(entry, str):
                rel = _rel(entry)
                if rel is not None:
                    yield rel + "/" + tail if rel else tail

    def find_spec(self, fullname, path=None, target=None):
        for candidate in self._candidates(fullname, path):
            init = candidate + "/__init__.py"
            if init in FILES:
                spec = importlib.machinery.ModuleSpec(
                    fullname, Loader(init), origin=_archive_path(init), is_package=True)
                spec.submodule_search_locations = [_archive_path(candidate)]
            elif candidate + ".py" in FILES:
                source = candidate + ".py"
                spec = importlib.machinery.ModuleSpec(
                    fullname, Loader(source), origin=_archive_path(source))
            else:
                continue
            spec.has_location = True
            return spec
        return None


class Namespaces(Finder):
    """Archive directories without "__init__.py", as namespace packages, after every other finder."""

    def find_spec(self, fullname, path=None, target=None):
        for candidate in self._candidates(fullname, path):
            if candidate in DIRS and candidate not in FILES:
                spec = importlib.machinery.ModuleSpec(fullname, None, is_package=True)
                spec.submodule_search_locations = [_archive_path(candidate)]
                return spec
        return None


# What the loader imports where it is used. Once the archive's finder is in place
# its modules would take these names, so install imports them first.
_LATER_IMPORTS = ('hashlib', 'http.client', 'ipaddress', 'linecache', 'socket', 'ssl', 'subprocess',
                  'tarfile', 'traceback', 'unicodedata', 'urllib.parse', 'urllib.request')


def install():
    """Make the unpacked archive the contents of the data folder, for files and imports alike."""
    for name in _LATER_IMPORTS:
        importlib.import_module(name)
    import linecache
    _roots()
    builtins.open = io.open = _open
    os.stat, os.lstat, os.listdir, os.scandir, os.access = (
        _os_stat, _os_lstat, _listdir, _scandir, _access)
    os.makedirs = _makedirs
    os.path.exists, os.path.isfile, os.path.isdir, os.path.getsize = (
        _exists, _isfile, _isdir, _getsize)
    sys.meta_path.insert(0, Finder())
    sys.meta_path.append(Namespaces())

    disk_getlines = linecache.getlines

    def getlines(filename, module_globals=None):
        # Tracebacks show the archive's lines.
        rel = _rel(filename)
        if rel in FILES:
            return FILES[rel].decode("utf-8", "replace").splitlines(True)
        return disk_getlines(filename, module_globals)

    linecache.getlines = getlines
    os.chdir(ROOT)
    if ROOT not in sys.path:
        sys.path.insert(0, ROOT)


def run_file(rel, argv):
    """Run an archive file as the main program."""
    path = _archive_path(rel)
    main = types.ModuleType("__main__")
    main.__file__ = path
    main.__builtins__ = builtins
    sys.modules["__main__"] = main
    sys.argv = [path] + list(argv)
    sys.path.insert(0, os.path.dirname(path))
    exec(compile(FILES[rel], path, "exec", dont_inherit=True), main.__dict__)

# ---------------------------------------------------------------------------
# Modes: application start, run mode, spawn
# ---------------------------------------------------------------------------


START_VIEW = (
    ("head", "h", True, "", "Starting Zelmora Pro..."),
    ("muted", "m", True, "", "Getting everything ready. This takes a few seconds."),
)
REACHING_VIEW = (
    ("head", "h", True, "", "Starting Zelmora Pro..."),
    ("muted", "m", True, "", "Zelmora Pro cannot reach its server. Checking why..."),
)
RETRY_SWITCHED = 3  # seconds until the next attempt after a switch to the other server
RETRY_UNREACHED = 30  # seconds until the next attempt after any other diagnosis of 131


def _refusal_view(code):
    items = [("error", "e", True, "", explain(code)), ("button", "retry", True, "", "Try again")]
    if OFFICIAL_LINE:
        items += [("gap", "og", True, "", ""), ("muted", "official", True, "", OFFICIAL_LINE)]
    return items


def _wait_after_refusal(window, delay):
    """Wait for a click or for the retry delay; True when the window was closed."""
    shown = time.monotonic()
    while True:
        event = window.next(1)
        if event is not None:
            if event[0] == "close":
                return True
            if event[0] == "click":
                return False
        if delay is not None and time.monotonic() - shown >= delay:
            return False


def app():
    """Application mode: show the start, fetch and install the core, hand the window to it."""
    _detach_stdin()
    try:
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    except Exception:
        pass
    window = Window()
    load_home()
    prepare_folder()
    while True:
        window.show(TITLE, START_VIEW)
        try:
            archive = fetch_core()
            break
        except Refused as refusal:
            code = refusal.code
        delay = None
        if code == CODE_UNREACHED:
            window.show(TITLE, REACHING_VIEW)
            delay = RETRY_SWITCHED if why_131(max_age=0) == "switched" else RETRY_UNREACHED
        else:
            report("handshake", "refused " + str(code))
        window.show(TITLE, _refusal_view(code))
        if _wait_after_refusal(window, delay):
            return 0
    ARCHIVE[0] = archive
    unpack(archive)
    install()
    hub = importlib.import_module("zelmora_hub")
    return hub.main(window, sys.modules[__name__])


def console():
    """Run mode: unpack the archive from the parent and run one of its files."""
    archive = _chunk()
    _detach_stdin()
    load_home()
    started = time.monotonic()
    if CONFIG.get("numpy_first") is not False:
        try:
            importlib.import_module("numpy")
        except Exception:
            pass
    spent = time.monotonic() - started
    if spent > 5:
        report("console: numpy slow to load", "%.1f s" % spent)
    ARCHIVE[0] = archive
    unpack(archive)
    install()
    threading.Thread(target=_watch_parent, name="parent-watch", daemon=True).start()
    run_file(CONFIG.get("target"), CONFIG.get("argv") or [])
    return 0


# Windows API values for spawn and _detach_stdin.
CREATE_NEW_PROCESS_GROUP = 0x00000200
GENERIC_READ, GENERIC_WRITE = 0x80000000, 0x40000000
FILE_SHARE_READ, FILE_SHARE_WRITE = 0x1, 0x2
OPEN_EXISTING = 3
STD_INPUT_HANDLE = -10 & 0xFFFFFFFF  # as the unsigned 32-bit number that SetStdHandle takes


def spawn(rel, argv=None, env=None, archive=b""):
    """Start a run-mode child that runs the archive file rel; its input stays open."""
    import subprocess
    config = dict(CONFIG, mode="run", target=rel, argv=list(argv or []))
    python = sys.executable
    if WIN and python.lower().endswith("python.exe") and os.path.isfile(python[:-10] + "pythonw.exe"):
        python = python[:-10] + "pythonw.exe"
    environment = dict(os.environ)
    environment.update(env or {})
    child = subprocess.Popen(
        [python, "-I", "-c", BOOT], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
        stderr=None if CHILD_STDERR else subprocess.DEVNULL, cwd=ROOT, env=environment,
        creationflags=(NO_WINDOW | CREATE_NEW_PROCESS_GROUP) if WIN else 0)
    for payload in (SOURCE, json.dumps(config).encode("utf-8"), archive or ARCHIVE[0]):
        child.stdin.write(b"%d\n" % len(payload))
        child.stdin.write(payload)
    child.stdin.flush()
    return child


def _detach_stdin():
    """Give the process the null device as its standard-input handle (Windows only).

    Programs started later with their input unspecified then get the null
    device instead of a copy of the pipe from the host; _IN keeps the pipe.
    """
    if not WIN:
        return
    try:
        import ctypes
        from ctypes import wintypes

        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.CreateFileW.restype = wintypes.HANDLE
        kernel32.CreateFileW.argtypes = (wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD,
                                         wintypes.LPVOID, wintypes.DWORD, wintypes.DWORD,
                                         wintypes.HANDLE)
        kernel32.SetStdHandle.argtypes = (wintypes.DWORD, wintypes.HANDLE)
        handle = kernel32.CreateFileW("NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, None, OPEN_EXISTING, 0, None)
        if handle and handle != wintypes.HANDLE(-1).value:  # neither null nor INVALID_HANDLE_VALUE
            kernel32.SetStdHandle(STD_INPUT_HANDLE, handle)
    except Exception:
        pass


def _watch_parent():
    """End a run-mode child at once, with status 0, when its parent closes its input."""
    try:
        while _IN.read(65536):
            pass
    finally:
        os._exit(0)


def _run():
    """The chosen mode's exit status, as the interpreter would make it of an exit."""
    try:
        return console() if CONFIG.get("mode") == "run" else app()
    except SystemExit as stop:
        return stop.code
    except BaseException:
        if sys.stderr is not None:
            import traceback
            traceback.print_exc()
        return 1


def _exit(status):
    """End the process with exactly this status.

    A normal interpreter shutdown can abort while a daemon thread is blocked
    in a read of standard input (the view client, the parent watcher), and the
    process then dies by a signal; the host restarts the loader only on the
    status 75 itself. So do what a normal exit would (wait for the program's
    own threads, run exit handlers, flush), then leave at once.
    """
    if status is None:
        status = 0
    elif not isinstance(status, int):
        if sys.stderr is not None:
            print(status, file=sys.stderr)
        status = 1
    threading._shutdown()  # what the interpreter's own exit runs first: joins the program's threads
    atexit._run_exitfuncs()
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            pass
    os._exit(status)


if __name__ == "__main__" and SOURCE:
    sys.modules.setdefault("zelmora_loader", sys.modules[__name__])
    _exit(_run())
