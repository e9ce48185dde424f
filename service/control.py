"""The control channel of an instance: a Unix domain socket for local callers only.

The socket file is made readable and writable by its owner alone, and on
Linux every caller's user id is checked against the server's as well. The
protocol is one JSON object per line each way:

    {"op": "ping"}                                   -> {"ok": true, "name": ..., "url": ...}
    {"op": "fault", "mode": M, "path": P, "count": N, ...parameters}
                                                     -> {"ok": true, "id": rule id}
    {"op": "faults"}                                 -> {"ok": true, "faults": [rules]}
    {"op": "reset"}                                  -> every fault rule removed
    {"op": "requests", "path": prefix or null}       -> {"ok": true, "requests": [...]}
    {"op": "clear_requests"}                         -> the request log emptied
    {"op": "reports"}                                -> {"ok": true, "reports": [...]}

A failed request answers {"ok": false, "error": text}. Fault modes and their
parameters are listed in service/faults.py. Each logged request is an object
with `path` (target, query included), `method`, `headers` (names in lower
case), `client`, `at` (seconds since the epoch), `fault` (the mode used, or
null) and `status` (null when none was sent).
"""

import json
import os
import socket
import stat
import struct
import threading

MAX_LINE = 1 << 20
IDLE_TIMEOUT = 30.0


class ControlError(Exception):
    """The instance refused a control request, or could not be reached."""


class ControlServer:
    def __init__(self, instance, path):
        self.instance = instance
        self.path = path
        _clear_stale(path)
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._sock.bind(path)
            os.chmod(path, 0o600)
            self._sock.listen(16)
        except OSError:
            self._sock.close()
            raise
        self._live = set()
        self._lock = threading.Lock()
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True,
                                        name=f'{instance.name}-control')

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopped.set()
        if self._thread.is_alive():
            # A connection of our own wakes the accept loop, which then sees the flag.
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as wake:
                try:
                    wake.connect(self.path)
                except OSError:
                    pass
            self._thread.join()
        self._sock.close()
        with self._lock:
            for conn in self._live:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        try:
            os.unlink(self.path)
        except OSError:
            pass

    def _accept(self):
        while not self._stopped.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            if self._stopped.is_set():
                conn.close()
                return
            if not _same_user(conn):
                conn.close()
                continue
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with self._lock:
            self._live.add(conn)
        try:
            conn.settimeout(IDLE_TIMEOUT)
            with conn.makefile('rb') as lines:
                while True:
                    line = lines.readline(MAX_LINE + 1)
                    if not line or len(line) > MAX_LINE:
                        return
                    if line.strip():
                        conn.sendall(json.dumps(self._answer(line)).encode() + b'\n')
        except OSError:
            pass
        finally:
            with self._lock:
                self._live.discard(conn)
            conn.close()

    def _answer(self, line):
        try:
            request = json.loads(line)
            if not isinstance(request, dict):
                raise ValueError('a request is a JSON object')
            return {'ok': True, **self._do(request.pop('op', None), request)}
        except (ValueError, TypeError) as e:
            return {'ok': False, 'error': str(e)}

    def _do(self, op, args):
        inst = self.instance
        if op == 'ping':
            return {'name': inst.name, 'url': inst.url}
        if op == 'fault':
            mode = args.pop('mode', None)
            path = args.pop('path', '/')
            count = args.pop('count', None)
            return {'id': inst.set_fault(mode, path, count, **args)}
        if op == 'faults':
            return {'faults': inst.faults.describe()}
        if op == 'reset':
            inst.faults.reset()
            return {}
        if op == 'requests':
            return {'requests': inst.requests.list(args.get('path'))}
        if op == 'clear_requests':
            inst.requests.clear()
            return {}
        if op == 'reports':
            return {'reports': inst.reports.read()}
        raise ValueError(f'unknown op {op!r}')


def _same_user(conn):
    if not hasattr(socket, 'SO_PEERCRED'):
        return True  # the socket file's owner-only mode is the guard there
    creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize('3i'))
    return struct.unpack('3i', creds)[1] == os.geteuid()


def _clear_stale(path):
    """Removes a socket file left by an instance that is gone; refuses a live one."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    if not stat.S_ISSOCK(mode):
        raise OSError(f'{path}: exists and is not a socket')
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
    except OSError:
        os.unlink(path)
        return
    finally:
        probe.close()
    raise OSError(f'{path}: another instance listens there')


class Control:
    """Client of an instance's control channel, for tests and tools.

        control = Control(path)
        control.fault('away', path='/core', count=1)   # the next "/core" gets 502 HTML
        control.requests('/core')                      # what reached the instance
        control.reset()
    """

    def __init__(self, path, timeout=10.0):
        self.path = path
        self.timeout = timeout

    def ask(self, op, **args):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                sock.settimeout(self.timeout)
                sock.connect(self.path)
                sock.sendall(json.dumps({'op': op, **args}).encode() + b'\n')
                with sock.makefile('rb') as f:
                    line = f.readline()
        except OSError as e:
            raise ControlError(f'{self.path}: {e}') from None
        if not line:
            raise ControlError(f'{self.path}: no answer')
        answer = json.loads(line)
        if not answer.pop('ok', False):
            raise ControlError(answer.get('error', 'refused'))
        return answer

    def ping(self):
        return self.ask('ping')

    def fault(self, mode, path='/', count=None, **params):
        """Sets a fault rule (modes in service/faults.py); returns its id."""
        return self.ask('fault', mode=mode, path=path, count=count, **params)['id']

    def faults(self):
        return self.ask('faults')['faults']

    def reset(self):
        self.ask('reset')

    def requests(self, path=None):
        return self.ask('requests', path=path)['requests']

    def clear_requests(self):
        self.ask('clear_requests')

    def reports(self):
        return self.ask('reports')['reports']
