"""What an instance keeps of its traffic: the request log and the report file."""

import collections
import json
import os
import threading

REQUEST_LOG_SIZE = 10000


class RequestLog:
    """The most recent requests (path, method, headers, ...), oldest first."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries = collections.deque(maxlen=REQUEST_LOG_SIZE)

    def record(self, entry):
        with self._lock:
            self._entries.append(entry)

    def list(self, path=None):
        with self._lock:
            return [dict(e) for e in self._entries
                    if path is None or e['path'].startswith(path)]

    def clear(self):
        with self._lock:
            self._entries.clear()


class Unwritable(ValueError):
    """A report the log cannot write: nested too deeply for the JSON encoder."""


class ReportLog:
    """A JSON Lines file of accepted reports.

    Each report is written as one line with a single append-mode write and
    synced to disk before the caller replies; the lock keeps writers of this
    process from interleaving, append mode keeps other processes from
    overwriting.
    """

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()

    def append(self, report):
        """Writes `report` as one line; Unwritable, with nothing written, where it cannot."""
        try:
            line = (json.dumps(report, ensure_ascii=True, separators=(',', ':')) + '\n').encode()
        except RecursionError:
            # json.loads can take a report a few levels deeper than json.dumps writes.
            raise Unwritable('the report is nested too deeply') from None
        with self._lock:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
            try:
                view = memoryview(line)
                while view:
                    view = view[os.write(fd, view):]
                os.fsync(fd)
            finally:
                os.close(fd)

    def read(self):
        """Every report in the file, oldest first."""
        with self._lock:
            try:
                with open(self.path, 'rb') as f:
                    return [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                return []
