"""Zelmora Pro loader.

The host streams this module into a child Python process: the boot line reads
it as the first chunk of the start-up stream and runs it as the main module.
In application mode it drives the host's window, fetches the signed core,
keeps it in memory and runs it; in run mode it runs one file of the core.

Imported as a plain module (tests do this) it reads nothing and starts nothing.

Lines that end in "# edition" carry values of the deployment: the build
replaces their values with the edition's before it stores the script in the
host image. The values here are the dev edition's, less its trust anchor.
"""

import sys

# ---------------------------------------------------------------------------
# Header: constants, start-up stream, configuration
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

# ---------------------------------------------------------------------------
# View client
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Service client
# ---------------------------------------------------------------------------

import base64
import hashlib
import http.client
import ipaddress
import json
import os
import re
import socket
import ssl
import threading
import time
import urllib.parse
import urllib.request

HOME = {'url': ''}
PREFER = {'url': '', 'until': 0}
REACHED = {'at': 0}
ROUTE = {'via': None}

PREFER_SECONDS = 600
SETUP_SECONDS = 15
ADDRESS_SECONDS = 5
RESOLVE_SECONDS = 5

# The home URL that the service named, kept in the data folder so that the
# next loader (either mode) starts on the home server directly.
HOME_FILE = 'home.txt'


class Refused(Exception):
    """A service result code. `use` exists only when a server reply produced
    the refusal; readers take a missing `use` as empty."""

    def __init__(self, code, use=None):
        super().__init__(code)
        self.code = str(code)
        if use is not None:
            self.use = use


class _Away(Exception):
    """The server gave no usable reply; never leaves `call`."""


def release_key_id():
    try:
        key = base64.b64decode(CONFIG.get('release_key') or '', validate=True)
    except (ValueError, TypeError):
        return ''
    return hashlib.sha256(key).hexdigest()[:16] if key else ''


def _ours(host):
    host = (host or '').lower()
    return any(host == s or host.endswith('.' + s) for s in HOME_SUFFIXES)


def _resolve(host, port):
    return socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM)


def _create_connection(address, timeout=None, source_address=None):
    host, port = address[0], address[1]
    box = {}

    def lookup():
        try:
            box['found'] = list(_resolve(host, port))
        except Exception:
            pass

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
    https = url.scheme == 'https'
    port = url.port or (443 if https else 80)
    setup = SETUP_SECONDS if timeout is None else min(timeout, SETUP_SECONDS)
    extra = {'context': context} if https else {}
    opener = http.client.HTTPSConnection if https else http.client.HTTPConnection
    if via:
        # The proxy tunnels plain and TLS traffic alike; TLS still names the
        # URL's host, so the certificate is checked for it.
        conn = opener(via[0], via[1], timeout=setup, **extra)
        conn.set_tunnel(url.hostname, port)
    else:
        conn = opener(url.hostname, port, timeout=setup, **extra)
        conn._create_connection = _create_connection
    try:
        conn.connect()
        conn.sock.settimeout(timeout)
    except BaseException:
        conn.close()
        raise
    return conn


def _domain_context():
    context = ssl.create_default_context()
    try:
        if TRUST_ROOTS_HEX:
            context.load_verify_locations(cadata=bytes.fromhex(TRUST_ROOTS_HEX))
    except Exception:
        pass
    return context


def _context():
    host = urllib.parse.urlsplit(str(CONFIG.get('server') or '')).hostname or ''
    try:
        ipaddress.ip_address(host)
    except ValueError:
        return _domain_context()
    # A server given by address has no name to check: it must show exactly
    # the certificate that the host handed over.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.check_hostname = False
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(cadata=CONFIG.get('cert') or '')
    return context


def system_proxy():
    try:
        proxies = urllib.request.getproxies()
        value = proxies.get('https') or proxies.get('http')
        if not value:
            return None
        if '://' not in value:
            value = 'http://' + value
        parts = urllib.parse.urlsplit(value)
        if parts.scheme not in ('http', 'https') or not parts.hostname:
            return None
        return parts.hostname, parts.port or 8080
    except Exception:
        return None


def _routes():
    via = ROUTE['via']
    if via is not None:
        return [via, None]
    proxy = system_proxy()
    return [None, proxy] if proxy else [None]


def _tls_for(scheme, pinned):
    if scheme == 'http':
        return None
    return _context() if pinned else _domain_context()


def _is_away(status, data):
    return status >= 500 and not data.lstrip().startswith(b'{')


def _call_one(server, path, body, headers, timeout, pinned):
    url = urllib.parse.urlsplit(server)
    sent = {
        'X-Platform': CONFIG.get('platform') or ('win' if WIN else 'mac'),
        'X-Release-Key': release_key_id(),
    }
    for name, value in (headers or {}).items():
        for own in [k for k in sent if k.lower() == name.lower()]:
            del sent[own]
        sent[name] = value
    reply = None
    for via in _routes():
        conn = None
        try:
            conn = connection(url, timeout, via, _tls_for(url.scheme, pinned))
            conn.request('GET' if body is None else 'POST', path or '/', body, sent)
            answer = conn.getresponse()
            reply = answer.status, answer.read(), answer.headers
        except Exception:
            continue
        finally:
            if conn is not None:
                conn.close()
        ROUTE['via'] = via
        break
    if reply is None or _is_away(reply[0], reply[1]):
        raise _Away(server)
    REACHED['at'] = time.time()
    status, data, answer_headers = reply
    if status < 400:
        return data, answer_headers
    try:
        content = json.loads(data)
    except ValueError:
        content = None
    if not isinstance(content, dict):
        raise Refused('199', '')
    code = str(content.get('code') or '') or '199'
    raise Refused(code, content.get('use', '') if code == '150' else '')


def _call_order(path, body, headers, timeout):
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
    raise Refused('131')


def call(path, body=None, headers=None, timeout=30, server=None):
    if server:
        try:
            return _call_one(server, path, body, headers, timeout, False)
        except _Away:
            raise Refused('131') from None
    try:
        return _call_order(path, body, headers, timeout)
    except Refused as refusal:
        if refusal.code != '150' or not set_home(getattr(refusal, 'use', '')):
            raise
    return _call_order(path, body, headers, timeout)


def _home_url(value):
    if isinstance(value, (list, tuple)) and value:
        value = value[0]
    text = ('' if value is None else str(value)).strip().rstrip('/')
    for suffix in HOME_SUFFIXES:
        if re.fullmatch(r'https://[a-z0-9-]+\.' + re.escape(suffix), text):
            return text
    return ''


def _remembered_home():
    try:
        with open(_path(HOME_FILE), encoding='utf-8') as stored:
            return stored.read()
    except (OSError, ValueError):
        return ''


def set_home(value):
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
    remembered = _remembered_home()
    if remembered:
        set_home(remembered)


def _write_text(name, text):
    with open(_path(name), 'w', encoding='utf-8') as out:
        out.write(text)


def prepare_folder():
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
# Connection diagnosis and message tables
# ---------------------------------------------------------------------------

NET = {'kind': '', 'text': '', 'at': 0, 'states': {}}
_NET_LOCK = threading.Lock()

PROBE_SECONDS = 6.0
PROBE_WAIT_SECONDS = 15
PROBE_BYTES = 4096
REUSE_SECONDS = 60.0
DOWN_SECONDS = 600.0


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


def _probe(url, path='/ping', timeout=PROBE_SECONDS, pinned=False):
    target = urllib.parse.urlsplit(url + path)
    tls = False
    for via in _routes():
        conn = None
        try:
            conn = connection(target, timeout, via, _tls_for(target.scheme, pinned))
            conn.request('GET', target.path or '/')
            answer = conn.getresponse()
            status, data = answer.status, answer.read(PROBE_BYTES)
        except ssl.SSLCertVerificationError:
            tls = True
            continue
        except Exception:
            continue
        finally:
            if conn is not None:
                conn.close()
        return 'away' if _is_away(status, data) else 'ok'
    return 'tls' if tls else 'none'


def _probe_all(urls, main):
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
    return (NET['kind'] == 'down' and time.time() - NET['at'] < within
            and NET['at'] > REACHED['at'])


def words(code):
    code = '' if code is None else str(code)
    return WORDS.get(code, 'Error ' + code)


def explain(code):
    code = '' if code is None else str(code)
    if code == '131':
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

# ---------------------------------------------------------------------------
# Error reports
# ---------------------------------------------------------------------------

REPORT_CHARS = 6000
REPORT_SECONDS = 10
_PROFILE = {}


def _profile_pattern():
    if 'pattern' not in _PROFILE:
        sep = r'(?:\\\\|\\|/)'
        _PROFILE['pattern'] = re.compile(
            r'(?:[a-z]:)?' + sep + r'(?:users|documents and settings)' + sep + r'[^\\/\r\n"\'<>|:*?]+'
            r'|/home/[^/\s"\']+'
            r'|/var/root',
            re.IGNORECASE)
    return _PROFILE['pattern']


def private_paths(text):
    if not isinstance(text, str) or not text:
        return text
    home = os.path.expanduser('~')
    if home and home not in ('~', '/', '\\'):
        for form in (home, home.replace('\\', '/'), home.replace('\\', '\\\\')):
            text = text.replace(form, '~')
    return _profile_pattern().sub('~', text)


def report(where, text):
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

# ---------------------------------------------------------------------------
# Modes: application start, run mode, spawn
# ---------------------------------------------------------------------------
